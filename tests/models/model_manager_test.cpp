// The model data download manager against a loopback mirror serving the real GFS 2.5 degree file:
// load commands and their file names, repeated selections, loop ranges, empty inventories, the
// abort button, a user's own GRIB file and an unreachable host.
#include "models/model_pro_products.h"

#include "core/basic_products.h"
#include "core/loader_status.h"
#include "model_run_support.h"
#include "models/model_pro_ui.h"
#include "support/loader_lines.h"
#include "support/widget_grab.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using modelstest::kHeight;
using modelstest::kTemperature;
using modelstest::kWind;

namespace {

class ModelManagerTest : public modelstest::ModelRunFixture {
protected:
    // One manager pass over the selection, then its loaders.
    void Pass() {
        TModelDataDownloadManager manager;
        manager.Pass();
        WaitForModelDataThreads();
    }
    // The map's status lines that name the model host.
    std::vector<std::string> HostLines() const {
        std::vector<std::string> lines;
        for (const std::string &line : net::LoaderStatusLines())
            if (line.find(Server.URL("")) != std::string::npos)
                lines.push_back(line);
        return lines;
    }
};

TModelDataLoadCommand Command(uint8_t slot, uint16_t hour, uint16_t product, TDateTime run) {
    TModelDataLoadCommand c;
    c.TypeIdx = slot;
    c.ModelIdx = 0;
    c.ModelHour = hour;
    c.ModelProduct = product;
    c.RunHour = run;
    return c;
}

} // namespace

TEST(ModelLoadCommandTest, NamesSlotsAndEquality) {
    const TDateTime run = core::EncodeDateTime(2024, 5, 1, 12);
    TModelDataLoadCommand c = Command(ModelSlotVector, 3, 7, run);
    c.ModelIdx = 2;
    EXPECT_EQ(c.GetFileName(1, false, false), "2_003_7_1_2024050112.grib2");
    EXPECT_EQ(c.GetFileName(1, true, false), "2_VEC_003_7_1_2024050112.grib2");
    c.TypeIdx = ModelSlotFill;
    EXPECT_EQ(c.GetFileName(0, true, false), "2_003_7_0_2024050112.grib2") << "the fill slot has no slot text";
    c.TypeIdx = ModelSlotFill2;
    EXPECT_EQ(c.GetFileName(0, true, true), DataFolder + "Model/2_FILL_003_7_0_2024050112.grib2");
    EXPECT_EQ(ModelSlotText(ModelSlotContour), "CON");
    // The fields text and the hour index do not count; cycle, hour, product, slot and model do.
    TModelDataLoadCommand d = c;
    d.GRIBFields = "other";
    d.ModelHourIdx = 9;
    EXPECT_TRUE(c.CompareEquals(d));
    for (auto change :
         {+[](TModelDataLoadCommand &x) { x.RunHour += 0.25; }, +[](TModelDataLoadCommand &x) { x.ModelHour = 6; },
          +[](TModelDataLoadCommand &x) { x.ModelProduct = 1; }, +[](TModelDataLoadCommand &x) { x.TypeIdx = 0; },
          +[](TModelDataLoadCommand &x) { x.ModelIdx = 0; }}) {
        TModelDataLoadCommand e = c;
        change(e);
        EXPECT_FALSE(c.CompareEquals(e));
    }
    d.Clear();
    EXPECT_TRUE(d.GRIBFields.empty());
    EXPECT_EQ(d.RunHour, 0);
    EXPECT_EQ(d.ModelProduct, 0);
}

TEST_F(ModelManagerTest, FetchesThroughTheConfiguredMirrorAndARepeatedSelectionIssuesNoCommand) {
    ProductsStatus.modelProProdIndices[ModelSlotFill] = kTemperature;
    Pass();
    // The cycle of 12:07 with no delay is 12Z; the mirror address goes to the loopback host.
    ASSERT_EQ(RequestsForHour(0, true), 1u);
    const std::string file = DataFolder + "Model/0_000_0_0_2024050112.grib2";
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::exists(DataFolder + "Model/0_000_2024050112.idx"));
    const std::string status = TakeStatus();
    EXPECT_NE(status.find("Downloading product (FILL hr 0)...\r\n"), std::string::npos) << status;
    EXPECT_NE(status.find("Starting product load (FILL hr 0)...\r\n"), std::string::npos) << status;
    EXPECT_NE(status.find("Finished product load (FILL hr 0).\r\n"), std::string::npos) << status;
    EXPECT_EQ(ModelLastCommands[ModelSlotFill].GetFileName(0, false, false), "0_000_0_0_2024050112.grib2");
    EXPECT_EQ(ModelDataFrames.at(0).ProductIndices[ModelSlotFill].at(0), kTemperature);
    EXPECT_EQ(ModelLoop.StartIndex, 0);
    EXPECT_EQ(ModelLoop.EndIndex, 0);
    EXPECT_NEAR(ModelLoop.EndTime, core::EncodeDateTime(2024, 5, 1, 12), 1e-9);

    // The same selection again: no command, no request, no load.
    const size_t requests = Server.Requests().size();
    Pass();
    EXPECT_EQ(Server.Requests().size(), requests);
    EXPECT_EQ(TakeStatus(), "");
    // Another product of the slot is a new command; the other slots typed copies of their own.
    ProductsStatus.modelProProdIndices[ModelSlotContour] = kHeight;
    Pass();
    EXPECT_TRUE(fs::exists(DataFolder + "Model/0_CON_000_2_0_2024050112.grib2"));
    EXPECT_TRUE(fs::exists(DataFolder + "Model/0_000_2_0_2024050112.grib2"));
    EXPECT_NE(TakeStatus().find("Finished product load (CON hr 0)."), std::string::npos);
}

TEST_F(ModelManagerTest, LoopRangesAndSingleFrames) {
    ProductsStatus.modelProProdIndices[ModelSlotFill] = kTemperature;
    std::vector<bool> abortButton;
    models::Hooks.EnableAbortDownload = [&](bool on) { abortButton.push_back(on); };
    // A loop from hour 6 back to hour 3 downloads nothing.
    ProductsStatus.modelProHour = 6;
    ProductsStatus.modelProHour2 = 3;
    Pass();
    EXPECT_TRUE(Server.Requests().empty());
    EXPECT_EQ(abortButton, (std::vector<bool>{true, false}));
    // A loop end hour of 0 is one frame.
    ProductsStatus.modelProHour = 3;
    ProductsStatus.modelProHour2 = 0;
    Pass();
    EXPECT_EQ(RequestsForHour(3, true), 1u);
    EXPECT_EQ(Server.Requests().size(), 2u) << "the inventory and one range";
    EXPECT_EQ(ModelLoop.StartIndex, 1);
    EXPECT_EQ(ModelLoop.EndIndex, 1);
    // A loop of hours 0 to 6 fetches each and grows the loop to its end.
    ProductsStatus.modelProHour = 0;
    ProductsStatus.modelProHour2 = 6;
    Pass();
    EXPECT_EQ(RequestsForHour(0, true), 1u);
    EXPECT_EQ(RequestsForHour(6, true), 1u);
    EXPECT_EQ(ModelLoop.StartIndex, 0);
    EXPECT_EQ(ModelLoop.EndIndex, 2);
    EXPECT_NEAR(ModelLoop.EndTime - ModelLoop.StartTime, 0.25, 1e-9);
    for (int h = 0; h < 3; ++h)
        EXPECT_EQ(ModelDataFrames.at(0).ProductIndices[ModelSlotFill].at(size_t(h)), kTemperature) << h;
    models::Hooks = models::THooks{};
}

TEST_F(ModelManagerTest, EmptyInventoryEndsTheSlotWithoutALoader) {
    ProductsStatus.modelProProdIndices[ModelSlotFill] = kTemperature;
    EmptyInventories.insert(InventoryPath(0));
    Pass();
    const std::string status = TakeStatus();
    EXPECT_NE(status.find("Error: Model hour 0 not finished.\r\n"), std::string::npos) << status;
    EXPECT_EQ(status.find("Starting product load"), std::string::npos) << status;
    EXPECT_FALSE(fs::exists(DataFolder + "Model/0_000_2024050112.idx"));
}

TEST_F(ModelManagerTest, AbortStopsAfterTheCurrentHourAndDropsARepeat) {
    core::ProductHooks.DeviceExists = [] { return true; };
    ProductsStatus.modelProProdIndices[ModelSlotFill] = kTemperature;
    ProductsStatus.modelProHour = 0;
    ProductsStatus.modelProHour2 = 6;
    // While hour 0's inventory is fetched the user presses "Abort download", and another request comes.
    Server.Handle(InventoryPath(0), [this](const auto &req, auto &out) {
        AbortModelDataDownload();
        RequestModelDataDownload();
        testsupport::TLoopbackServer::FileHandler({.Body = Idx})(req, out);
    });
    RequestModelDataDownload();
    WaitForModelDataThreads();
    EXPECT_EQ(RequestsForHour(0, true), 1u) << "no second pass";
    EXPECT_EQ(RequestsForHour(3, true), 0u);
    EXPECT_EQ(RequestsForHour(6, true), 0u);
    EXPECT_NE(TakeStatus().find("Finished product load (FILL hr 0)."), std::string::npos);
    core::ProductHooks.DeviceExists = nullptr;
}

TEST_F(ModelManagerTest, UsersGribFileGetsItsInventoryBesideIt) {
    const std::string folder = DataFolder + "user files/";
    const std::string grib = folder + "my file.grib";
    modelstest::WriteBytes(grib, Grib);
    CustomGribFile = grib;
    CustomGribMeta = TGribMeta{};
    ProductsStatus.modelProIdx = 1; // the Custom GRIB entry, always last
    ProductsStatus.modelProProdIndices[ModelSlotFill] = 0;
    Pass();
    EXPECT_TRUE(fs::exists(grib + ".idx"));
    EXPECT_FALSE(fs::exists(folder + "my file.grib2.idx"));
    EXPECT_EQ(CustomGribMeta.nx, 144);
    const std::string status = TakeStatus();
    EXPECT_NE(status.find("Finished product load (FILL hr 0)."), std::string::npos) << status;
    EXPECT_EQ(ModelDataFrames.at(1).ProductIndices[ModelSlotFill].at(0), 0);
    CustomGribFile = "";
    CustomGribMeta = TGribMeta{};
}

// A model host that is down (nothing listening, or answering 503) is named on the status line with its
// error, unlike a field the inventory lacks; the hour is asked for again at a model check after a
// growing wait (a minute, then 2, 4, at most 5 minutes, rather than every minute), and loads once the
// host answers, which ends the waits.
TEST_F(ModelManagerTest, AFailedHostIsNamedAndTheHourAskedAgainAfterGrowingWaits) {
    ModelHostRetry.Succeeded();
    testsupport::TLoopbackServer down;
    down.HandlePrefix("/", [](const auto &, auto &out) { out.Send(503, "Service Unavailable"); });
    struct Case {
        std::string host, error;
        int minutes;
    };
    for (const Case &c :
         {Case{"http://127.0.0.1:9", "Couldn't connect to server", 1}, Case{down.URL(""), "HTTP 503", 2},
          Case{down.URL(""), "HTTP 503", 4}, Case{down.URL(""), "HTTP 503", 5}, Case{down.URL(""), "HTTP 503", 5}}) {
        SCOPED_TRACE(c.host);
        models::SetModelDataMirrorHosts(c.host, c.host, c.host);
        ProductsStatus.modelProProdIndices[ModelSlotFill] = kTemperature;
        ModelDataLastUpdate = 0;
        Pass();
        const std::string status = TakeStatus();
        EXPECT_NE(status.find("Downloading product (FILL hr 0)..."), std::string::npos) << status;
        EXPECT_NE(status.find("Error: model host " + c.host + " failed: " + c.error), std::string::npos) << status;
        EXPECT_NE(status.find(" (FILL hr 0); asked again in " + std::to_string(c.minutes) + " min."), std::string::npos)
            << status;
        EXPECT_EQ(status.find("no data for"), std::string::npos) << status;
        // Nothing was loaded; the slot's command is forgotten and the scheduler's hourly model check
        // (more than 60 minutes after its stamp) comes after the wait.
        EXPECT_EQ(ModelDataFrames.at(0).ProductIndices[ModelSlotFill].at(0), -1);
        EXPECT_EQ(ModelLastCommands[ModelSlotFill].GRIBFields, "");
        EXPECT_NEAR((core::ProductClock.NowLocal() - ModelDataLastUpdate.load()) * 1440, 60 - c.minutes, 1e-3);
    }
    models::SetModelDataMirrorHosts(Server.URL(""), Server.URL(""), Server.URL(""));
    Pass();
    EXPECT_EQ(RequestsForHour(0, true), 1u);
    EXPECT_EQ(ModelDataFrames.at(0).ProductIndices[ModelSlotFill].at(0), kTemperature);
    EXPECT_EQ(ModelHostRetry.Current.count(), 0) << "the host's answer ends the waits";
}

// A field drawn from the model host stays on the map when the host fails at a later run: the map names
// the host's key and address, its error and the age of the run still drawn, one line for the model
// whatever the slots, until the host answers again. A slot set to None takes its field out of the
// line; with none left (the layer off) the line goes, whether the host still fails or not.
TEST_F(ModelManagerTest, AHostFailingAfterItsFieldsAreDrawnIsNamedOnTheMap) {
    net::ResetLoaderStatus();
    ForgetModelShownFields();
    const std::string host = Server.URL("");
    ProductsStatus.modelProProdIndices[ModelSlotFill] = kTemperature;
    ProductsStatus.modelProProdIndices[ModelSlotVector] = kWind;
    Pass();
    ASSERT_EQ(ModelDataFrames.at(0).ProductIndices[ModelSlotFill].at(0), kTemperature);
    ASSERT_EQ(ModelDataFrames.at(0).ProductIndices[ModelSlotVector].at(0), kWind);
    EXPECT_TRUE(HostLines().empty()) << "the host answers";
    testsupport::NoteAnotherFeedFailing(host);
    EXPECT_TRUE(HostLines().empty()) << "another feed of the host fails";

    // The 18 UTC run is due and the host answers 503: the 12 UTC fields stay drawn.
    HostDown = true;
    clock_.SetUTC(core::EncodeDateTime(2024, 5, 1, 18, 7, 30));
    Pass();
    std::vector<std::string> lines = HostLines();
    ASSERT_EQ(lines.size(), 1u);
    // The run's folder is named.
    const std::string run18 = host + "/pub/data/nccf/com/gfs/prod/gfs.20240501/18/atmos";
    EXPECT_EQ(lines[0].rfind("Test GFS 2m Temperature, 10m Wind: [ServiceHosts] NOMADS (" + run18 +
                                 ") failing since 18:07:30 UTC (HTTP 503",
                             0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find("); still showing data of 12:00 UTC, 6 h 07 min old"), std::string::npos) << lines[0];

    ProductsStatus.modelProProdIndices[ModelSlotFill] = -1;
    Pass();
    lines = HostLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Test GFS 10m Wind: [ServiceHosts] NOMADS (" + run18 + ") failing since 18:07:30 UTC", 0),
              0u)
        << lines[0];

    // The host answers again: the 18 UTC wind comes and the line goes.
    HostDown = false;
    Pass();
    EXPECT_NE(TakeStatus().find("Finished product load (VEC hr 0)."), std::string::npos);
    EXPECT_TRUE(HostLines().empty());

    // Down again at the next run: the 18 UTC run is the one still drawn; the layer switched off takes
    // the line away while the host still fails.
    HostDown = true;
    clock_.SetUTC(core::EncodeDateTime(2024, 5, 2, 0, 7, 30));
    Pass();
    lines = HostLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("HTTP 503"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("still showing data of 18:00 UTC, 6 h 07 min old"), std::string::npos) << lines[0];
    for (auto &p : ProductsStatus.modelProProdIndices)
        p = -1;
    Pass();
    EXPECT_TRUE(HostLines().empty());
    TDateTime since = 0;
    std::string error;
    EXPECT_TRUE(net::HostFailing(host, since, error));
}

// The map's line names what the model layer draws. With the host failing, picking hour 3 (never loaded)
// draws nothing of the model: the line says that nothing of hour 3 came, not that hour 0's run is still
// shown. Back at hour 0, its field is drawn again and the line names it with the age of its run.
TEST_F(ModelManagerTest, AFailingHostsLineNamesWhatIsDrawnOrThatNothingIs) {
    net::ResetLoaderStatus();
    ForgetModelShownFields();
    // The folder of the 12 UTC run.
    const std::string run12 = Server.URL("/pub/data/nccf/com/gfs/prod/gfs.20240501/12/atmos");
    ProductsStatus.modelProProdIndices[ModelSlotFill] = kTemperature;
    Pass();
    ASSERT_EQ(ModelDataFrames.at(0).ProductIndices[ModelSlotFill].at(0), kTemperature);

    HostDown = true;
    ProductsStatus.modelProHour = 3;
    Pass();
    std::vector<std::string> lines = HostLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("still showing"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].rfind(
                  "Test GFS 2m Temperature hr 3: nothing received yet from [ServiceHosts] NOMADS (" + run12 + ")", 0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find("HTTP 503"), std::string::npos) << lines[0];

    ProductsStatus.modelProHour = 0;
    Pass();
    lines = HostLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Test GFS 2m Temperature: [ServiceHosts] NOMADS (" + run12 + ") failing since", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find("still showing data of 12:00 UTC"), std::string::npos) << lines[0];
}

// The map's model stamp is the valid time of the field drawn, and the model frame names the run drawn:
// while the host fails at a new run, the last run's hour 3 stays on the map with its own time (12 UTC +
// 3 h) rather than the new run's; once the host answers, the new run's field brings its time and run.
TEST_F(ModelManagerTest, TheStampAndTheRunLabelNameTheRunDrawnAcrossAnOutage) {
    testsupport::EnsureApplication();
    ModelLoop.Playing = false;
    ModelLoop.CurrentTime = 0;
    ProductsStatus.modelProHour = 3;
    ProductsStatus.modelProProdIndices[ModelSlotFill] = kTemperature;
    ProductsStatus.modelProProdIndices[ModelSlotVector] = kWind;
    const auto stamp = [] {
        ModelLoop.Reselect = true; // as every layer pass of the renderer
        SelectModelLoopFrame(ModelSlotFill);
        return ModelFrameTime();
    };
    Pass();
    ASSERT_EQ(ModelDataFrames.at(0).ProductIndices[ModelSlotFill].at(1), kTemperature);
    EXPECT_NEAR(stamp(), core::EncodeDateTime(2024, 5, 1, 15), 1e-9);
    TModelLayersProFrame frame;
    frame.UpdateMapControlsFromSettings();
    EXPECT_EQ(frame.sLabel1->text().toStdString(), "Current run: 12Z");

    // The 18 UTC run is due; the host answers 503 and the 12 UTC field stays drawn.
    HostDown = true;
    clock_.SetUTC(core::EncodeDateTime(2024, 5, 1, 18, 7, 30));
    Pass();
    ASSERT_EQ(ModelDataFrames.at(0).ProductIndices[ModelSlotFill].at(1), kTemperature);
    EXPECT_NEAR(stamp(), core::EncodeDateTime(2024, 5, 1, 15), 1e-9) << "not 21 UTC: the 18 UTC run is not drawn";
    frame.ModelStatusTextTimer();
    EXPECT_EQ(frame.sLabel1->text().toStdString(), "Current run: 12Z");
    // The model's selection worked out again (as at a click in the model list) names the same run.
    frame.UpdateModelSelection();
    EXPECT_EQ(frame.sLabel1->text().toStdString(), "Current run: 12Z");

    // The host answers: the 18 UTC run's hour 3 is drawn.
    HostDown = false;
    Pass();
    EXPECT_NE(TakeStatus().find("Finished product load (FILL hr 3)."), std::string::npos);
    EXPECT_NEAR(stamp(), core::EncodeDateTime(2024, 5, 1, 21), 1e-9);
    frame.ModelStatusTextTimer();
    EXPECT_EQ(frame.sLabel1->text().toStdString(), "Current run: 18Z");
}

// A field the model's inventory does not list is said as such: the host answered.
TEST_F(ModelManagerTest, AFieldTheInventoryLacksIsSaidAsSuch) {
    Idx = [this] {
        std::istringstream lines(Idx);
        std::string kept, line;
        while (std::getline(lines, line))
            if (line.find(":TMP:2 m above ground:") == std::string::npos)
                kept += line + "\n";
        return kept;
    }();
    ProductsStatus.modelProProdIndices[ModelSlotFill] = kTemperature;
    Pass();
    const std::string status = TakeStatus();
    EXPECT_NE(status.find("Error: no data for :TMP:2 m above ground: (FILL hr 0); hour not loaded."), std::string::npos)
        << status;
    EXPECT_EQ(status.find("model host"), std::string::npos) << status;
}
