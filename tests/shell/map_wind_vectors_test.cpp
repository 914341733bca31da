// The 10 m wind layer in the real map window: the product loaders started as the program starts them,
// one wind pass against a loopback NOMADS host serving a grid-221 U/V message through the built
// decoder, the vector panel's "Barbs" rebuilding the field at the next frame, and barbs over the US in
// the frame read back from the renderer.
#include "core/basic_products.h"
#include "core/settings.h"
#include "hazards/vector_display.h"
#include "models/vectorfield.h"
#include "render/render.h"
#include "shell/map.h"
#include "shell/map_chrome.h"
#include "shell/side_bar_panels.h"

#include <QImage>
#include <QRadioButton>
#include <gtest/gtest.h>

#include "drawn_frames.h"
#include "map_window_fixture.h"
#include "models/grid221_support.h"
#include "program_process.h"
#include "support/event_loop.h"
#include "support/loopback_http.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using testsupport::RunEventsUntil;

namespace {

// Pixels in the rectangle near the wind palette's colour of 33.6 mph (between its 25 and 35 steps).
int WindColouredPixels(const QImage &frame, QRect area) {
    area &= frame.rect();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = frame.pixel(x, y);
            if (qRed(p) > 150 && qGreen(p) > 180 && qBlue(p) < 110)
                ++n;
        }
    return n;
}

class MapWindVectors : public maptest::MapWindowTest {
protected:
    void SetUp() override {
        MapWindowTest::SetUp();
        const fs::path data = root_ / "user" / "VIZ4";
        // A west wind of 15 m/s over the whole grid, U and V in one message as the inventory lists them.
        const std::string u = grid221::WindComponent(data.string(), 2, 15);
        const std::string v = grid221::WindComponent(data.string(), 3, 0);
        ASSERT_FALSE(u.empty() || v.empty());
        message_ = grid221::CombinedMessage(grid221::Read(u), grid221::Read(v));
        server_.HandlePrefix("/pub/data/nccf/com/rap/prod/", [this](const auto &req, auto &out) {
            const bool inventory = req.Path.size() > 4 && req.Path.substr(req.Path.size() - 4) == ".idx";
            testsupport::TLoopbackFile file;
            file.Body = inventory ? std::string("1.1:0:d=2024050109:UGRD:10 m above ground:1 hour fcst:\n"
                                                "1.2:0:d=2024050109:VGRD:10 m above ground:1 hour fcst:\n")
                                  : message_;
            testsupport::TLoopbackServer::FileHandler(file)(req, out);
        });
        // The built decoder, the RAP 32 km table and the barb sheet, as installing leaves them.
        fs::copy_file(fs::path(VIZ4_BINARY_DIR) / "tools/degrib", data / "degrib",
                      fs::copy_options::overwrite_existing);
        ::chmod((data / "degrib").c_str(), 0755);
        fs::copy_file(fs::path(VIZ4_SOURCE_DIR) / "geodata/RAP32KMProjection.dat", data / "RAP32KMProjection.dat");
        fs::create_directories(root_ / "Art");
        for (const char *art : {"WindBarbSheet3.png", "Vector.png", "Vector3.png", "TextBg.png"})
            fs::copy_file(fs::path(VIZ4_SOURCE_DIR) / "Art" / art, root_ / "Art" / art);
        // Every host on a closed port but NOMADS; the wind layer on.
        std::string hosts = programtest::LoopbackServiceHosts();
        const size_t at = hosts.find("NOMADS=");
        hosts.replace(at, hosts.find('\n', at) - at, "NOMADS=" + server_.URL(""));
        std::ofstream(data / "VIZ4ConfigurationSettings.ini", std::ios::binary)
            << hosts
            << "[Video]\nDefaultOutputSizeX=640\nDefaultOutputSizeY=360\n[GISLayers]\nShowComplimentDownloader=0\n";
        std::ofstream(data / "VIZ4ProductStatus.ini", std::ios::binary) << "[ProductStatus]\n10mWindVectorsOn=1\n";
        // The program's own loader start, not the fixture's stand-in.
        render::Hooks.StartProductLoaders = nullptr;
        VectorFieldGlobals = TVectorFieldGlobals{};
    }
    void TearDown() override {
        for (core::TLoaderSlot *slot : core::LoaderSlots())
            slot->Free();
        core::FreeMainEventTimer();
        VectorFieldGlobals = TVectorFieldGlobals{};
        ProductsStatus.saWindVectorsOn = false;
        MapWindowTest::TearDown();
    }
    testsupport::TLoopbackServer server_;
    std::string message_;
};

} // namespace

TEST_F(MapWindVectors, OneWindPassDrawsBarbsOverTheUS) {
    TFrmMap map;
    if (!OpenStill(map, -97, 38, 163.7))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    ASSERT_TRUE(ProductsStatus.saWindVectorsOn);
    // The side bar's vector panel shows the field's style; its "Barbs" asks for a rebuild that the next
    // frame makes with the barb sheet.
    shell::OpenSideBarSection(map, 1);
    auto *panel = dynamic_cast<shell::TVectorBarPanel *>(shell::SideBarPanel(map, 1));
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->sRadioButton8->isChecked()) << "Vectors 2";
    maptest::RunEventsForFrames(3);
    panel->sRadioButton5->click();
    EXPECT_EQ(VectorFieldGlobals.VectorFieldStyle, 3);
    maptest::RunEventsForFrames(3);
    EXPECT_FALSE(VectorFieldRebuildRequested);
    EXPECT_EQ(VectorSpriteTexture.Width, 192);

    // The scheduler's first pass fetches the newest RAP hour from the loopback host; once its frame is
    // drawn the middle of the view holds barbs in the wind palette's colour.
    QImage frame;
    const QRect middle(160, 90, 320, 180);
    RunEventsUntil(
        [&] {
            maptest::RunEventsForFrames(1);
            frame = maptest::ReadDrawnFrame();
            return !frame.isNull() && WindColouredPixels(frame, middle) > 300;
        },
        90000);
    if (const char *dir = std::getenv("VIZ4_SAVE_FRAMES"))
        frame.save(QString::fromStdString(std::string(dir) + "/map_wind_barbs.png"));
    EXPECT_GT(WindColouredPixels(frame, middle), 300);
    bool rangeAsked = false;
    for (const auto &r : server_.Requests())
        rangeAsked = rangeAsked || r.Header("Range") == "bytes=0-";
    EXPECT_TRUE(rangeAsked) << "the wind message by its byte range";
    map.close();
}
