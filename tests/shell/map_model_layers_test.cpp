// The forecast-model layers in the real map window: the "Model" tab shows the model frame, and a
// fill product chosen there is fetched from a loopback NOMADS host serving the real GFS 2.5 degree
// file, decoded by the built decoder and drawn over the US in the frame read back from the renderer.
#include "core/basic_products.h"
#include "core/settings.h"
#include "models/model_pro_products.h"
#include "models/model_pro_ui.h"
#include "shell/map.h"
#include "shell/map_chrome.h"

#include <QImage>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "drawn_frames.h"
#include "map_window_fixture.h"
#include "models/models_test_support.h"
#include "program_process.h"
#include "support/event_loop.h"
#include "support/loopback_http.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using testsupport::RunEventsUntil;

namespace {

// Pixels of the rectangle that differ from the other frame by more than 40 in a channel.
int ChangedPixels(const QImage &a, const QImage &b, QRect area) {
    area &= a.rect() & b.rect();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 40 || std::abs(qGreen(p) - qGreen(q)) > 40 ||
                std::abs(qBlue(p) - qBlue(q)) > 40)
                ++n;
        }
    return n;
}

class MapModelLayers : public maptest::MapWindowTest {
protected:
    void SetUp() override {
        MapWindowTest::SetUp();
        const fs::path data = root_ / "user" / "VIZ4";
        grib_ = modelstest::ReadBytes(modelstest::GfsFixture());
        const fs::path degrib = fs::path(VIZ4_BINARY_DIR) / "tools/degrib";
        idx_ = modelstest::ServerInventory(
            platform::os::RunProcess({degrib.string(), modelstest::GfsFixture(), "-I"}).output);
        ASSERT_FALSE(idx_.empty());
        // Every forecast hour of every cycle is the one file, on the paths of each mirror.
        for (const char *prefix : {"/data/nccf/com/gfs/prod/", "/pub/data/nccf/com/gfs/prod/"})
            server_.HandlePrefix(prefix, [this](const auto &req, auto &out) {
                const bool inventory = req.Path.size() > 4 && req.Path.substr(req.Path.size() - 4) == ".idx";
                testsupport::TLoopbackFile file;
                file.Body = inventory ? idx_ : grib_;
                testsupport::TLoopbackServer::FileHandler(file)(req, out);
            });
        // The built decoder, as installing leaves it, and the test model as the only definition.
        fs::copy_file(degrib, data / "degrib", fs::copy_options::overwrite_existing);
        ::chmod((data / "degrib").c_str(), 0755);
        fs::create_directories(data / "ModelConfigs");
        std::ofstream(data / "ModelConfigs" / "TESTGFS.config", std::ios::binary) << modelstest::kTestGfsConfig;
        // Every host on a closed port but the three model data mirrors.
        std::string hosts = programtest::LoopbackServiceHosts();
        for (const std::string key : {"NCEPFTP=", "NCEPFTPPRD=", "NOMADS="}) {
            const size_t at = hosts.find("\n" + key) + 1;
            hosts.replace(at, hosts.find('\n', at) - at, key + server_.URL(""));
        }
        std::ofstream(data / "VIZ4ConfigurationSettings.ini", std::ios::binary)
            << hosts
            << "[Video]\nDefaultOutputSizeX=640\nDefaultOutputSizeY=360\n[GISLayers]\nShowComplimentDownloader=0\n";
        // The program's own loader start, not the fixture's stand-in.
        render::Hooks.StartProductLoaders = nullptr;
    }
    void TearDown() override {
        WaitForModelDataThreads();
        for (core::TLoaderSlot *slot : core::LoaderSlots())
            slot->Free();
        core::FreeMainEventTimer();
        for (auto &p : ProductsStatus.modelProProdIndices)
            p = -1;
        MapWindowTest::TearDown();
    }
    testsupport::TLoopbackServer server_;
    std::string grib_, idx_;
};

} // namespace

TEST_F(MapModelLayers, TheModelTabShowsTheFrameAndAGfsFillIsDrawn) {
    TFrmMap map;
    if (!OpenStill(map, -97, 38, 163.7))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    maptest::RunEventsForFrames(2);
    const QImage globe = maptest::ReadDrawnFrame();
    ASSERT_FALSE(globe.isNull());

    QTest::mouseClick(map.Chrome->TitleItems[6], Qt::LeftButton);
    ASSERT_NE(ModelLayersProFrame, nullptr);
    EXPECT_TRUE(ModelLayersProFrame->isVisible());
    EXPECT_EQ(ModelLayersProFrame->sListBox1->item(0)->text(), "Test GFS");

    // "2m Temperature" as the fill: the download manager fetches hour 0 from the loopback host, its
    // loader decodes it, and the next frames draw it.
    QListWidget *fill = ModelLayersProFrame->fillProd;
    QListWidgetItem *temperature = fill->findItems("2m Temperature", Qt::MatchExactly).value(0);
    ASSERT_NE(temperature, nullptr);
    fill->scrollToItem(temperature);
    QTest::mouseClick(fill->viewport(), Qt::LeftButton, {}, fill->visualItemRect(temperature).center());
    EXPECT_EQ(ProductsStatus.modelProProdIndices[ModelSlotFill], modelstest::kTemperature);

    QImage frame;
    const QRect middle(160, 90, 320, 180);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    do {
        maptest::RunEventsForFrames(1);
        frame = maptest::ReadDrawnFrame();
    } while ((frame.isNull() || ChangedPixels(frame, globe, middle) <= middle.width() * middle.height() / 2) &&
             std::chrono::steady_clock::now() < deadline);
    if (const char *dir = std::getenv("VIZ4_SAVE_FRAMES"))
        frame.save(QString::fromStdString(std::string(dir) + "/map_model_fill.png"));
    EXPECT_GT(ChangedPixels(frame, globe, middle), middle.width() * middle.height() / 2)
        << ModelLayersProFrame->sMemo1->toPlainText().toStdString() << "\n"
        << server_.Requests().size() << " requests";
    // The memo takes the loader's last line at its next drain.
    RunEventsUntil([] { return ModelLayersProFrame->sMemo1->toPlainText().contains("Finished product load"); }, 2000);
    EXPECT_TRUE(ModelLayersProFrame->sMemo1->toPlainText().contains("Finished product load"))
        << ModelLayersProFrame->sMemo1->toPlainText().toStdString();
    map.close();
}
