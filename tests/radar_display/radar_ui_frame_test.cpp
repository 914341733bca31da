// The radar side-bar frame under Xvfb: tilt tabs rebuilt from the engine's tilt list, the product
// button and the tabs it allows, the storm-track alpha inputs, the site header, the radar level
// buttons and Tiltmerge, the deferred re-application timer, and a look at the whole frame.
#include "radar_display/radar_ui_frame.h"
#include "render/render.h"

#include "radar/nexrad_engine.h"
#include "radar/nexrad_level2_load.h"

#include "core/settings.h"
#include "platform/ui/silent_setters.h"
#include "support/fake_clock.h"
#include "support/widget_grab.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <unistd.h>

using namespace radar_display;

namespace {

class RadarUIFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        nexrad_engine::ResetHooks();
        RadarFrameHooks = {};
        // Nothing the state control might start may leave this machine.
        Configuration.serviceHosts.StaticData = "http://127.0.0.1:9";
        Configuration.serviceHosts.RadarIndex = "http://127.0.0.1:9";
        Configuration.serviceHosts.NEXRADArchiveBucket = "http://127.0.0.1:9";
        Configuration.serviceHosts.NEXRADChunksBucket = "http://127.0.0.1:9";
        ProductsStatus.nexradOn = false;
        ProductsStatus.nexradLevel2 = false;
        ProductsStatus.nexradL2Product = 0;
        host_ = std::make_unique<QWidget>();
        host_->setObjectName("SideBar");
        host_->resize(240, 760);
        frame_ = new TRadarUIFrame(host_.get());
        frame_->resize(240, 760);
        RadarUIFrame = frame_;
    }
    void TearDown() override {
        host_.reset();
        // The engine is freed only once the threads the frame's requests started are idle.
        testsupport::WaitUntil(
            [] {
                return !nexrad_engine::LiveDownloadWorking() && !nexrad_engine::ArchiveDownloadWorking() &&
                       !nexrad_engine::LoaderWorking() && !nexrad_engine::TertiaryLoaderWorking();
            },
            30000);
        nexrad_engine::FreeEngine();
        nexrad_engine::ResetHooks();
        RadarFrameHooks = {};
        NEXRADTiltmergeOn = false;
    }
    // Hands the frame a new tilt list and lets it rebuild its tabs.
    void NewTilts(const std::string &text) {
        {
            std::lock_guard lock(NEXRADLevel2TiltsLock);
            NEXRADTiltListText = text;
        }
        frame_->TiltUpdateTimer(frame_->TiltUpdate);
    }
    static std::string Tilts(int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += (i ? ";" : "") + std::to_string(i) + ".5°";
        return text;
    }

    void Show() {
        host_->show();
        frame_->show();
        QApplication::processEvents();
    }

    std::unique_ptr<QWidget> host_;
    TRadarUIFrame *frame_ = nullptr;
};

TEST_F(RadarUIFrameTest, FirstShowingBuildsTheFourteenStartingTabs) {
    frame_->UpdateMapControlsFromSettings();
    ASSERT_EQ(frame_->tiltSelect->count(), 14);
    EXPECT_EQ(frame_->tiltSelect->tabText(0), "0.5°");
    EXPECT_EQ(frame_->tiltSelect->tabText(13), "19.5°");
    EXPECT_EQ(frame_->tiltSelect->height(), 111);
    std::lock_guard lock(NEXRADLevel2TiltsLock);
    EXPECT_TRUE(NEXRADTiltListText.empty()); // consumed
}

TEST_F(RadarUIFrameTest, TiltTabsFollowTheListAndKeepTheNearestTilt) {
    struct {
        std::string before; // tabs shown first
        int active;         // tab chosen among them
        std::string after;
        int count, expectActive;
    } cases[] = {
        {"", -1, "0.5°;0.9°;1.3°", 3, 0},
        {"0.5°;0.9°;1.3°", 2, "0.5°;0.9°;1.3°;1.8°", 4, 2},
        {"0.5°;1.0°;2.0°", 1, "0.5°;1.5°", 2, 0},
        {"0.5°;0.9°;1.3°;1.8°", 3, "2.4°", 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.after);
        if (!c.before.empty()) {
            NewTilts(c.before);
            frame_->tiltSelect->setCurrentIndex(c.active);
        }
        NewTilts(c.after);
        EXPECT_EQ(frame_->tiltSelect->count(), c.count);
        EXPECT_EQ(frame_->tiltSelect->currentIndex(), c.expectActive);
        EXPECT_EQ(NEXRADTiltIndex.load(), c.expectActive);
    }
    for (auto [tilts, height] : {std::pair{5, 37}, {6, 74}, {11, 111}}) {
        NewTilts(Tilts(tilts));
        EXPECT_EQ(frame_->tiltSelect->height(), height) << tilts;
        EXPECT_EQ(TiltTabsHeight(tilts), height);
    }
    // A click on a tab selects its tilt.
    Show();
    QTest::mouseClick(frame_->tiltSelect->tab(3), Qt::LeftButton);
    EXPECT_EQ(NEXRADTiltIndex.load(), 3);
    EXPECT_TRUE(frame_->tiltSelect->tab(3)->font().bold());
}

// A site change frees the volumes (the engine's reset): the tabs of the site left (TSTL's TDWR
// tilts) give way to the starting list, also when the next site's volume lists no tilts (a legacy
// volume, KABR 2005).
TEST_F(RadarUIFrameTest, ASiteChangeTakesTheOldSitesTiltTabsAway) {
    frame_->UpdateMapControlsFromSettings();
    NewTilts("0.3°;0.6°;1.0°;1.6°;2.5°");
    ASSERT_EQ(frame_->tiltSelect->count(), 5);
    ResetNEXRADRadarState();
    frame_->TiltUpdateTimer(frame_->TiltUpdate);
    ASSERT_EQ(frame_->tiltSelect->count(), 14);
    EXPECT_EQ(frame_->tiltSelect->tabText(0), "0.5°");
    EXPECT_EQ(frame_->tiltSelect->tabText(13), "19.5°");

    // A site's fifteen tabs, then a site change whose first volume lists no tilt (KABR's legacy
    // volume) is loaded before the frame's tilt timer fires (the reset's list and the volume's come
    // in one go): the starting list, not the tabs of the site left.
    NewTilts("0.5°;0.9°;1.3°;1.8°;2.4°;3.1°;4.0°;5.1°;6.4°;8.0°;10.0°;12.5°;15.6°;19.5°;0.6°");
    ASSERT_EQ(frame_->tiltSelect->count(), 15);
    ResetNEXRADRadarState();
    RebuildNEXRADLevel2TiltList(); // no volume with tilts in the slots
    frame_->TiltUpdateTimer(frame_->TiltUpdate);
    ASSERT_EQ(frame_->tiltSelect->count(), 14);
    EXPECT_EQ(frame_->tiltSelect->tabText(1), "1.5°");
}

TEST_F(RadarUIFrameTest, ColumnProductsDisableTheTiltTabs) {
    SetCheckedSilently(frame_->sRadioButton3, true);
    for (auto [product, enabled] : {std::pair{10, true}, {11, false}, {16, false}, {0, true}}) {
        frame_->R1Click(product);
        EXPECT_EQ(ProductsStatus.nexradL2Product.load(), product);
        EXPECT_EQ(frame_->tiltSelect->isEnabled(), enabled) << product;
        EXPECT_EQ(frame_->sSpeedButton5->text().toStdString(), Level2ProductShortNames[product]);
    }
    // With Level 3 selected the product stays.
    SetCheckedSilently(frame_->sRadioButton2, true);
    frame_->R1Click(5);
    EXPECT_EQ(ProductsStatus.nexradL2Product.load(), 0);
}

TEST_F(RadarUIFrameTest, AlphaAnswersAreClampedAndNonNumbersIgnored) {
    std::string answer;
    std::string askedTitle;
    RadarFrameHooks.InputQuery = [&](const std::string &title, const std::string &prompt, const std::string &) {
        askedTitle = title;
        EXPECT_EQ(prompt, "New alpha transparency (0-255):");
        return std::optional<std::string>(answer);
    };
    Settings.nexradTracksFillAlpha = 110;
    struct {
        std::string answer;
        int stored;
    } cases[] = {{"300", 255}, {"-5", 0}, {"x", 0}, {"42", 42}, {"", 42}, {"12.5", 42}};
    for (const auto &c : cases) {
        answer = c.answer;
        frame_->AlphaClick(frame_->C5);
        EXPECT_EQ(int(Settings.nexradTracksFillAlpha.load()), c.stored) << c.answer;
    }
    EXPECT_EQ(askedTitle, "Storm tracks fill alpha...");
    answer = "7";
    frame_->AlphaClick(frame_->D1);
    EXPECT_EQ(askedTitle, "Storm tracks fill flash low alpha...");
    EXPECT_EQ(int(Settings.nexradTracksFillFlashAlpha.load()), 7);
}

TEST_F(RadarUIFrameTest, SiteHeaderNamesNEXRADAndTDWRSites) {
    auto index = [](const char *id) { return nexrad_engine::SiteIndexOf(id).value_or(-1); };
    int norfolk = -1, tdwr = -1;
    for (int i = 0; i < NEXRADRadarSiteCount; ++i) {
        if (std::strstr(NEXRADRadarSitePlaces[size_t(i)], "Norfolk"))
            norfolk = i;
        if (NEXRADRadarSites[size_t(i)].id[0] == 'T' && std::strcmp(NEXRADRadarSites[size_t(i)].id, "TJUA") != 0)
            tdwr = i;
    }
    ASSERT_GE(norfolk, 0);
    ASSERT_GE(tdwr, 0);
    struct {
        int site;
        std::string header, caption;
    } cases[] = {
        {index("KBOX"), "KBOX NEXRAD", "Boston, MA / Elev. 118'"},
        {index("TJUA"), "TJUA NEXRAD", ""},
        {tdwr, std::string(NEXRADRadarSites[size_t(tdwr)].id) + " TDWR", ""},
        {norfolk, std::string(NEXRADRadarSites[size_t(norfolk)].id) + " NEXRAD", "Norfolk/Richmond, VA / 112'"},
    };
    for (const auto &c : cases) {
        Settings.nexradSiteIdx = c.site;
        frame_->SetRadarSiteSelection();
        EXPECT_EQ(frame_->rSiteHeader->text().toStdString(), c.header);
        if (!c.caption.empty()) {
            EXPECT_EQ(frame_->rSiteCaption->text().toStdString(), c.caption);
        }
    }
    Settings.nexradSiteIdx = 204; // past the table: unchanged
    frame_->SetRadarSiteSelection();
    EXPECT_EQ(frame_->rSiteHeader->text().toStdString(), cases[3].header);
}

TEST_F(RadarUIFrameTest, LeavingLevel2ForLevel3TurnsTiltmergeOff) {
    int refreshes = 0;
    RadarFrameHooks.RadarControlExists = [] { return true; };
    RadarFrameHooks.RadarControlTiltmergeRefresh = [&] { ++refreshes; };
    ProductsStatus.nexradOn = true;
    ProductsStatus.nexradLevel2 = true;
    Show();
    frame_->UpdateMapControlsFromSettings();
    ASSERT_TRUE(frame_->sRadioButton3->isChecked());
    NEXRADTiltmergeOn = true;
    frame_->SetTiltmergeUI();
    EXPECT_TRUE(frame_->tiltmergeIndicator->isVisible());
    EXPECT_FALSE(frame_->sSpeedButton5->isVisible());

    QTest::mouseClick(frame_->sRadioButton2, Qt::LeftButton);
    EXPECT_TRUE(ProductsStatus.nexradOn.load());
    EXPECT_FALSE(ProductsStatus.nexradLevel2.load());
    EXPECT_FALSE(NEXRADTiltmergeOn.load());
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(frame_->tiltmergeIndicator->isVisible());
    EXPECT_FALSE(frame_->tiltSelect->isVisible());
    EXPECT_FALSE(frame_->mapMode0->isEnabled());
    EXPECT_TRUE(frame_->SweepUpdate->isActive());
}

// "Radar Off" takes the NEXRAD legend away at the next frame (a custom radar may still draw).
TEST_F(RadarUIFrameTest, RadarOffRebuildsTheLegend) {
    ProductsStatus.nexradOn = true;
    ProductsStatus.nexradLevel2 = true;
    Show();
    frame_->UpdateMapControlsFromSettings();
    LegendRebuildRequested = false;
    QTest::mouseClick(frame_->sRadioButton1, Qt::LeftButton);
    EXPECT_FALSE(ProductsStatus.nexradOn.load());
    EXPECT_TRUE(LegendRebuildRequested.exchange(false));
}

TEST_F(RadarUIFrameTest, DeferredReapplicationFiresTwiceThenStops) {
    QTimer *t = frame_->ApplyNEXRADProdStatusTimer;
    t->start();
    EXPECT_EQ(t->interval(), 2500);
    frame_->ApplyNEXRADProdStatusTimerTimer(); // after 2.5 s
    EXPECT_TRUE(t->isActive());
    EXPECT_EQ(t->interval(), 2800);
    frame_->ApplyNEXRADProdStatusTimerTimer(); // 2.8 s later
    EXPECT_FALSE(t->isActive());
    EXPECT_EQ(t->interval(), 2500);
}

TEST_F(RadarUIFrameTest, RayfrontButtonTogglesTheLiveSweepMode) {
    // The radar is off, so applying the state starts nothing that would put the switch back.
    Show();
    QTest::mouseClick(frame_->mapMode0, Qt::LeftButton);
    EXPECT_TRUE(nexrad_engine::Level2RenderSlots.RayfrontMode.load());
    EXPECT_EQ(frame_->mapMode0->text(), "Rayfront Activated");
    frame_->mapMode0Click(nullptr); // the keyboard shortcut
    EXPECT_FALSE(nexrad_engine::Level2RenderSlots.RayfrontMode.load());
    EXPECT_EQ(frame_->mapMode0->text(), "Activate Rayfront");
}

TEST_F(RadarUIFrameTest, StormTrackItemsWriteTheirKeysUnlessLoading) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("viz4_tracks_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    core::FreeSettingsObjects();
    ReadSettingsINI(folder.string() + "/");
    auto text = [&] {
        std::ifstream in(folder / "VIZ4Settings.ini", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    frame_->UpdateMapControlsFromSettings();
    const std::string loaded = text();
    ASSERT_EQ(frame_->trackChecks.size(), 13u);
    EXPECT_EQ(frame_->trackChecks[10]->text(), "Storm cell tracking mode path rollover show ETA only");

    frame_->tracksPopupTag = 1; // loading: the shared handler does nothing
    frame_->trackChecks[10]->trigger();
    EXPECT_FALSE(Settings.nexradTrackingModeRolloverETAOnly.load());
    frame_->tracksPopupTag = 0;
    frame_->trackChecks[4]->trigger(); // "Fill only"
    EXPECT_TRUE(Settings.nexradTracksFillOnly.load());
    EXPECT_TRUE(Settings.nexradTrackingModeRolloverETAOnly.load()); // every item is copied
    EXPECT_NE(text(), loaded);
    EXPECT_NE(text().find("StormTrackingModeRollverETAOnly=1"), std::string::npos); // the stored spelling
    EXPECT_NE(text().find("StormTracksFillOnly=1"), std::string::npos);
    core::FreeSettingsObjects();
    fs::remove_all(folder);
}

// The program's style sheet gives every widget its text colour; a status the frame colours (a
// listing that failed, in red) is still drawn in its own colour under it.
TEST_F(RadarUIFrameTest, AStatusInRedIsDrawnRedUnderTheProgramsStyleSheet) {
    const QString sheet = qApp->styleSheet();
    qApp->setStyleSheet("QWidget { background-color: #1f2125; color: #e4e6ea; }");
    ProductsStatus.nexradOn = true;
    ProductsStatus.nexradLevel2 = true;
    Settings.nexradSiteIdx = nexrad_engine::SiteIndexOf("KBOX").value_or(0);
    SetLevel2ListingProblem("KBOX", "No Level 2 volumes of KBOX listed");
    Show();
    frame_->SweepUpdateTimer();
    ASSERT_EQ(frame_->sLabelFX12->text().toStdString(), "No Level 2 volumes of KBOX listed");
    const QImage image = frame_->sLabelFX12->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int red = 0, cream = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            red += c.red() > 180 && c.green() < 80 && c.blue() < 80;
            cream += c.red() > 180 && c.green() > 180 && c.blue() > 180;
        }
    SetLevel2ListingProblem("KBOX", "");
    qApp->setStyleSheet(sheet);
    EXPECT_GT(red, 20);
    EXPECT_EQ(cream, 0);
}

TEST_F(RadarUIFrameTest, FrameAsShown) {
    ASSERT_TRUE(testsupport::UseDejaVuSans());
    ProductsStatus.nexradOn = true;
    ProductsStatus.nexradLevel2 = true;
    Settings.nexradSiteIdx = nexrad_engine::SiteIndexOf("KBOX").value_or(0);
    frame_->UpdateMapControlsFromSettings();
    NewTilts("0.5°;0.9°;1.3°;1.8°;2.4°;3.1°;4.0°");
    Show();
    const QImage image = testsupport::GrabWidget(*frame_, "radar_ui_frame");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), frame_->width());
}

} // namespace
