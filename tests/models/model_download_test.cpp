// GRIB2 messages by inventory byte ranges, against a loopback server holding a real GFS file.
#include "models/model_pro_products.h"

#include "models_test_support.h"
#include "support/loopback_http.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using modelstest::DataFolderFixture;
using modelstest::Fixture;
namespace fs = std::filesystem;

namespace {

class ModelDownloadTest : public DataFolderFixture {
protected:
    void SetUp() override {
        DataFolderFixture::SetUp();
        Grib = modelstest::ReadBytes(Fixture("gfs.t12z.pgrbf120.2p5deg.grib2"));
        Idx = modelstest::ServerInventory(Degrib({Fixture("gfs.t12z.pgrbf120.2p5deg.grib2"), "-I"}), &Offsets);
        Server.ServeFile("/gfs.grib2", {.Body = Grib});
        Server.ServeFile("/gfs.grib2.idx", {.Body = Idx});
        models::ResetGRIBRequestThrottle();
    }

    bool Fetch(const std::string &field, const std::string &name, const std::string &url = "/gfs.grib2.idx") {
        return DownloadGRIBFieldsByIndex(0, {Server.URL(url)}, {name}, ":", "", "", field);
    }
    std::vector<std::string> RangesAsked(const std::string &path = "/gfs.grib2") const {
        std::vector<std::string> ranges;
        for (const auto &r : Server.RequestsTo(path))
            ranges.push_back(r.Header("Range"));
        return ranges;
    }
    // The decoded grids of a GRIB file, or of one message of the whole fixture.
    std::vector<float> Decode(const std::string &file, const std::string &msg) {
        const std::string dat = DataFolder + "decoded.dat";
        const std::string out = Degrib({file, "-Data", "-out", dat, "-Index", DataFolder + "decoded.ind", "-msg", msg});
        EXPECT_EQ(out, "");
        std::vector<float> values = modelstest::ReadFloats(dat);
        fs::remove(dat);
        return values;
    }

    testsupport::TLoopbackServer Server;
    std::string Grib, Idx;
    std::vector<int64_t> Offsets;
};

} // namespace

TEST_F(ModelDownloadTest, RangeIsExactlyTheMessageAndTheMessageDecodes) {
    ASSERT_EQ(Offsets.size(), 343u);
    ASSERT_TRUE(Fetch(":TMP:10 mb:", "tmp.grib2"));
    // The inventory is fetched once and kept under its default name.
    EXPECT_EQ(Server.RequestsTo("/gfs.grib2.idx").size(), 1u);
    EXPECT_EQ(modelstest::ReadBytes(DataFolder + "Model/tmp.grib2.idx"), Idx);
    // The message starts at 16299 and the next one at 23482: its last byte is 23481.
    EXPECT_EQ(RangesAsked(), std::vector<std::string>{"bytes=16299-23481"});
    const std::string file = DataFolder + "Model/tmp.grib2";
    EXPECT_EQ(modelstest::ReadBytes(file), Grib.substr(16299, 23482 - 16299));
    EXPECT_EQ(Decode(file, "0"), Decode(Fixture("gfs.t12z.pgrbf120.2p5deg.grib2"), "2"));

    // A complete file is not fetched again.
    ASSERT_TRUE(Fetch(":TMP:10 mb:", "tmp.grib2"));
    EXPECT_EQ(RangesAsked().size(), 1u);
}

TEST_F(ModelDownloadTest, LastLineAsksAnOpenRange) {
    const int64_t last = Offsets.back();
    ASSERT_TRUE(Fetch(":5WAVA:500 mb:", "last.grib2"));
    EXPECT_EQ(RangesAsked(), std::vector<std::string>{"bytes=" + std::to_string(last) + "-"});
    EXPECT_EQ(modelstest::ReadBytes(DataFolder + "Model/last.grib2"), Grib.substr(last));
}

TEST_F(ModelDownloadTest, FieldsOfOneMessageEachGetTheWholeMessage) {
    // UGRD and VGRD at 10 mb share the message at 25975; the next message starts at 42316.
    ASSERT_TRUE(Fetch(":UGRD:10 mb:", "u.grib2"));
    ASSERT_TRUE(Fetch(":VGRD:10 mb:", "v.grib2"));
    EXPECT_EQ(RangesAsked(), (std::vector<std::string>{"bytes=25975-42315", "bytes=25975-42315"}));
    const std::string message = Grib.substr(25975, 42316 - 25975);
    EXPECT_EQ(modelstest::ReadBytes(DataFolder + "Model/u.grib2"), message);
    EXPECT_EQ(modelstest::ReadBytes(DataFolder + "Model/v.grib2"), message);
    // Each decodes to the u grid, then the v grid.
    EXPECT_EQ(Decode(DataFolder + "Model/u.grib2", "all"), Decode(Fixture("gfs.t12z.pgrbf120.2p5deg.grib2"), "4"));
}

TEST_F(ModelDownloadTest, WholeFileAnswerIsNeverStoredAsAMessage) {
    Server.ServeFile("/gfs.grib2", {.Body = Grib, .HonourRanges = false});
    EXPECT_FALSE(Fetch(":TMP:10 mb:", "tmp.grib2"));
    EXPECT_EQ(RangesAsked(), std::vector<std::string>{"bytes=16299-23481"});
    EXPECT_FALSE(fs::exists(DataFolder + "Model/tmp.grib2"));
    // Nothing but the inventory is left in the folder (no partial download either).
    EXPECT_EQ(std::distance(fs::directory_iterator(DataFolder + "Model"), fs::directory_iterator()), 1);
}

TEST_F(ModelDownloadTest, ErrorPagesAreNeverStored) {
    Server.ServeStatus("/gfs.grib2", 404, "<html>Not Found</html>");
    EXPECT_FALSE(Fetch(":TMP:10 mb:", "tmp.grib2"));
    EXPECT_FALSE(fs::exists(DataFolder + "Model/tmp.grib2"));
    // A 200 page answering a range request that does not start at 0 is no message either.
    Server.ServeStatus("/gfs.grib2", 200, std::string(23482 - 16299, 'x'));
    EXPECT_FALSE(Fetch(":TMP:10 mb:", "tmp.grib2"));
    EXPECT_FALSE(fs::exists(DataFolder + "Model/tmp.grib2"));
}

TEST_F(ModelDownloadTest, MissingOrShortInventoryLines) {
    Server.ServeStatus("/missing.grib2.idx", 404);
    EXPECT_FALSE(Fetch(":TMP:10 mb:", "a.grib2", "/missing.grib2.idx"));
    EXPECT_FALSE(fs::exists(DataFolder + "Model/a.grib2.idx"));

    // Lines of at most 35 characters are no message lines: no ranges, and still true.
    Server.ServeFile("/short.grib2.idx", {.Body = "1:0:d=2011011012:TMP:10 mb:anl:\n2:16299:d=2011:TMP:x:\n"});
    EXPECT_TRUE(Fetch(":TMP:", "b.grib2", "/short.grib2.idx"));
    EXPECT_TRUE(RangesAsked("/short.grib2").empty());

    // Names are plain file names in the Model folder.
    EXPECT_FALSE(DownloadGRIBFieldsByIndex(0, {Server.URL("/gfs.grib2.idx")}, {"../x.grib2"}, ":", "", "", ":TMP:"));
    EXPECT_FALSE(fs::exists(DataFolder + "x.grib2"));
}

TEST_F(ModelDownloadTest, LocalFileCopiesTheInventoryRanges) {
    // A user's own file with the decoder's inventory (separator ", ").
    const std::string grib = Root + "/mine/user file.grib2";
    modelstest::WriteBytes(grib, Grib);
    modelstest::WriteBytes(grib + ".idx", Degrib({grib, "-I"}));
    auto copy = [&](const std::string &field, const std::string &name) {
        return DownloadGRIBFieldsByIndex(0, {grib}, {name}, ", ", Root + "/mine/", "user file.grib2.idx", field);
    };
    EXPECT_TRUE(copy(", TMP:10 mb:", "t.grib2"));
    EXPECT_EQ(modelstest::ReadBytes(DataFolder + "Model/t.grib2"), Grib.substr(16299, 23482 - 16299));
    // A field sharing its message with the next line takes the whole message, as the next line does.
    EXPECT_TRUE(copy(", UGRD:10 mb:", "u.grib2"));
    EXPECT_EQ(modelstest::ReadBytes(DataFolder + "Model/u.grib2"), Grib.substr(25975, 42316 - 25975));
    EXPECT_TRUE(copy(", 5WAVA:500 mb:", "p.grib2"));
    EXPECT_EQ(modelstest::ReadBytes(DataFolder + "Model/p.grib2"), Grib.substr(Offsets.back()));
}

TEST(GRIBRequestThrottleTest, DelayGrowsAfterTwentyFiveRequestsAMinute) {
    struct Case {
        uint32_t before, delay;
    };
    for (Case c : {Case{0, 0}, Case{25, 0}, Case{26, 22}, Case{30, 111}, Case{70, 1000}, Case{92, 1489}, Case{93, 1500},
                   Case{500, 1500}})
        EXPECT_EQ(models::GRIBRequestThrottleDelay(c.before), c.delay) << c.before;
}
