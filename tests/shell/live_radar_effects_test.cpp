// The live radar effects in the started map window: the KLOT real-time run served on loopback, the
// radar on Level II with Rayfront on, chunks arriving one after another; the update beam sweeps over
// the growing sweep in the frames the render thread draws.
#include "radar/level2_load_test_support.h"

#include "core/settings.h"
#include "gis/editors/style_editor_guard.h"
#include "gis/vectors/vector_style.h"
#include "radar/nexrad_engine.h"
#include "radar/nexrad_level2_load.h"
#include "radar_display/radar_ui_frame.h"
#include "shell/map.h"

#include <QImage>
#include <QPushButton>
#include <gtest/gtest.h>

#include "support/event_loop.h"

#include "drawn_frames.h"
#include "map_window_fixture.h"

namespace {

using testsupport::RunEventsUntil;

bool Level2Idle() {
    return !nexrad_engine::LiveDownloadWorking() && !nexrad_engine::ArchiveDownloadWorking() &&
           !nexrad_engine::LoaderWorking() && !nexrad_engine::TertiaryLoaderWorking();
}

// The update beam's style in a colour the radar palette and the globe show nowhere: black, without a
// border.
void BlackUpdateBeam() {
    std::unique_lock edit(gis::StyleEditLock());
    TVectorLineStyle &style = MapObjectLineStyles.emplace_back();
    style.Name = "NEXRADUpdateBeam";
    TVectorLineStyleLevel &level = style.Levels.emplace_back();
    InitDefaultLineStyleLevel(level);
    level.LineBorder1 = level.LineBorder2 = level.LineBevel = level.Glow1 = level.Glow2 = false;
    level.InteriorLineEffect.Width = level.InteriorLineEffect.Width2 = 4;
    level.InteriorLineEffect.Color = level.InteriorLineEffect.Color2 = TVector4(0, 0, 0, 1);
}

// Black pixels below the legend. The atmosphere's haze over the layers lifts black a little (to
// about 13, 21, 40 over this view); the live beam's half-dark border stays far brighter.
int BlackPixels(const QImage &shot) {
    int n = 0;
    for (int y = 60; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            n += c.red() < 30 && c.green() < 40 && c.blue() < 60;
        }
    return n;
}

class MapLiveRadar : public maptest::MapWindowTest {
protected:
    void SetUp() override {
        MapWindowTest::SetUp();
        // The radar engine from the beginning, as in a new program: a map window closed before in
        // this process leaves it stopped.
        nexrad_engine::FreeEngine();
    }
    void TearDown() override {
        ProductsStatus.nexradOn = false;
        nexrad_engine::FreeEngine();
        nexrad_engine::Level2RenderSlots.RayfrontMode = false;
        ProductsStatus.nexradLevel2 = saved_.level2;
        ProductsStatus.nexradL2Product = saved_.product;
        Settings.nexradL2DataSource = saved_.source;
        Settings.nexradSite = saved_.site;
        Settings.nexradSiteIdx = saved_.siteIdx;
        Settings.nexradLevel2ShowSplitCuts = saved_.splitCuts;
        Settings.nexradUpdateSweepEffectDuration = saved_.revealSeconds;
        {
            std::unique_lock edit(gis::StyleEditLock());
            std::erase_if(MapObjectLineStyles, [](const TVectorLineStyle &s) { return s.Name == "NEXRADUpdateBeam"; });
        }
        MapWindowTest::TearDown();
    }
    level2_load_test::TRadarService service_;
    // What the test changes, put back for the tests after it.
    struct {
        bool level2 = ProductsStatus.nexradLevel2, splitCuts = Settings.nexradLevel2ShowSplitCuts;
        uint8_t product = ProductsStatus.nexradL2Product;
        int32_t source = Settings.nexradL2DataSource;
        std::string site = Settings.nexradSite;
        uint8_t siteIdx = Settings.nexradSiteIdx;
        float revealSeconds = Settings.nexradUpdateSweepEffectDuration;
    } saved_;
};

} // namespace

TEST_F(MapLiveRadar, TheUpdateBeamShowsOverTheGrowingSweep) {
    service_.SetArchives({"KLOT"}, {{"20210729_123301", "nexrad-l2/KDMX20250101_225441_V06"}});
    service_.StartLiveVolume({"KLOT"}, 230, "20210729-123848-");
    service_.Publish(2);
    std::ofstream(root_ / "user" / "VIZ4" / "VIZ4ConfigurationSettings.ini", std::ios::binary)
        << "[ServiceHosts]\nTimeServer=127.0.0.1\nStaticData=http://127.0.0.1:9\nProductWebSite=http://127.0.0.1:9\n"
        << "RadarIndex=" << service_.Host() << "\nNEXRADArchiveBucket=" << service_.ArchiveBucket()
        << "\nNEXRADChunksBucket=" << service_.ChunkBucket() << "\nNCEPFTPPRD=" << service_.Host()
        << "\n[Video]\nDefaultOutputSizeX=640\nDefaultOutputSizeY=360\n[GISLayers]\nShowComplimentDownloader=0\n";

    TFrmMap map;
    const TNEXRADRadarSite &klot = NEXRADRadarSites[85];
    ASSERT_STREQ(klot.id, "KLOT");
    if (!OpenStill(map, klot.longitude, klot.latitude, 163.3628f + 0.133f))
        GTEST_SKIP() << "no OpenGL 4.5 core context on this display";
    BlackUpdateBeam();
    Settings.nexradL2DataSource = 3;
    Settings.nexradSite = "KLOT";
    Settings.nexradSiteIdx = 85;
    Settings.nexradLevel2ShowSplitCuts = false;
    Settings.nexradUpdateSweepEffectDuration = 30; // each new piece of the sweep is revealed slowly
    ProductsStatus.nexradOn = true;
    ProductsStatus.nexradLevel2 = true;
    ProductsStatus.nexradL2Product = 0;
    ApplyNEXRADRadarState(); // the scheduler's pass: Level II starts for the site
    RunEventsUntil([] { return nexrad_engine::Level2State() == 3 && Level2Idle(); }, 60000);
    ASSERT_EQ(nexrad_engine::Level2State(), 3);
    radar_display::TRadarUIFrame *frame = radar_display::RadarUIFrame;
    ASSERT_NE(frame, nullptr);
    frame->mapMode0->click(); // "Activate Rayfront": the live volume is followed ray by ray
    ASSERT_TRUE(nexrad_engine::Level2RenderSlots.RayfrontMode.load());

    int beam = 0;
    for (size_t n = 3; n <= 9 && beam == 0; ++n) {
        service_.Publish(n);
        StartNEXRADLiveDownloadThread();
        RunEventsUntil(Level2Idle, 60000);
        maptest::RunEventsForFrames(3);
        beam = BlackPixels(maptest::ReadDrawnFrame());
    }
    EXPECT_GT(beam, 40) << "no update beam drawn";
    map.close();
}
