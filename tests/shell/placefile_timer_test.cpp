// The placefile timer with a stand-in refresh pass over fake layers and a fake clock: the start-up
// load, blank locations, refresh intervals, loads still under way, and a minimised window.
#include "chrome_fixture.h"

#include "core/globals.h"
#include "shell/placefile_timer.h"

#include <QTimer>

namespace {

using chrometest::ChromeTest;
namespace fs = std::filesystem;

struct FakeLayer {
    int32_t Refresh = -1, RefreshSeconds = -1;
    TDateTime LastUpdated = 0;
    bool Downloading = false;
    std::string Location;
};

// The placefile unit's pass as this test stands it in: the layers, the saved locations, the loads
// it starts, and the local time now.
struct StandIn {
    std::vector<FakeLayer> Layers;
    std::vector<std::string> Locations;
    std::vector<std::pair<std::string, int>> Loads;
    TDateTime Now = 45000.5;
};
StandIn *Pass = nullptr;

bool StandInRefreshPass() {
    StandIn &p = *Pass;
    if (shell::LoadPlacefilesPending.exchange(false)) {
        shell::EmptyPlacefileCache(DataFolder + "placefile");
        for (const std::string &location : p.Locations)
            if (!core::TrimBlanks(location).empty())
                p.Loads.emplace_back(location, -1);
    }
    bool refreshing = false;
    for (size_t i = 0; i < p.Layers.size(); ++i) {
        FakeLayer &l = p.Layers[i];
        const int seconds = (l.Refresh >= 0 ? l.Refresh * 60 : 0) + (l.RefreshSeconds >= 0 ? l.RefreshSeconds : 0);
        refreshing = refreshing || l.Refresh >= 0 || l.RefreshSeconds >= 0;
        if (seconds >= 1 && !l.Downloading && p.Now >= l.LastUpdated + seconds / 86400.0) {
            l.Downloading = true;
            p.Loads.emplace_back(l.Location, static_cast<int>(i));
        }
    }
    return refreshing;
}

class PlacefileTimer : public ChromeTest {
protected:
    void SetUp() override {
        ChromeTest::SetUp();
        Pass = &pass_;
        shell::PlacefileTimerHooks.RefreshPass = StandInRefreshPass;
        shell::LoadPlacefilesPending = false;
        fs::create_directories(root_ / "VIZ4" / "placefile" / "sub");
        std::ofstream(root_ / "VIZ4" / "placefile" / "sub" / "a.txt") << "cached";
        map_->placefileTimer->start();
    }
    void TearDown() override {
        shell::PlacefileTimerHooks = {};
        shell::LoadPlacefilesPending = false;
        Pass = nullptr;
        ChromeTest::TearDown();
    }
    void Tick() { shell::PlacefileTimerTick(*map_); }
    void AdvanceSeconds(double s) { pass_.Now += s / 86400.0; }
    StandIn pass_;
};

TEST_F(PlacefileTimer, StartUpLoadEmptiesTheCacheAndSkipsBlankLocations) {
    pass_.Locations = {"http://127.0.0.1:9/a.txt", "   ", "/home/user/b.txt"};
    Configuration.placefileLoadAtStart = false;
    map_->StartMapChrome();
    Tick();
    EXPECT_TRUE(pass_.Loads.empty());
    EXPECT_TRUE(fs::exists(root_ / "VIZ4" / "placefile" / "sub" / "a.txt"));

    Configuration.placefileLoadAtStart = true;
    map_->StartMapChrome();
    Tick();
    EXPECT_FALSE(shell::LoadPlacefilesPending.load());
    const std::vector<std::pair<std::string, int>> expected = {{"http://127.0.0.1:9/a.txt", -1},
                                                               {"/home/user/b.txt", -1}};
    EXPECT_EQ(pass_.Loads, expected);
    EXPECT_FALSE(fs::exists(root_ / "VIZ4" / "placefile" / "sub" / "a.txt"));
}

TEST_F(PlacefileTimer, AMinuteIntervalReloadsEverySixtySecondsAndNoneStopsTheTimer) {
    pass_.Layers = {{1, -1, pass_.Now, false, "one"}};
    AdvanceSeconds(59);
    Tick();
    EXPECT_TRUE(pass_.Loads.empty());
    AdvanceSeconds(1);
    Tick();
    ASSERT_EQ(pass_.Loads.size(), 1u);
    EXPECT_EQ(pass_.Loads[0], std::make_pair(std::string("one"), 0));
    EXPECT_TRUE(map_->placefileTimer->isActive());

    pass_.Layers = {{-1, -1, 0, false, "never"}};
    Tick();
    EXPECT_EQ(pass_.Loads.size(), 1u);
    EXPECT_FALSE(map_->placefileTimer->isActive());
}

TEST_F(PlacefileTimer, AZeroIntervalKeepsTheTimerButNeverReloads) {
    pass_.Layers = {{0, 0, 0, false, "zero"}};
    AdvanceSeconds(3600);
    Tick();
    EXPECT_TRUE(pass_.Loads.empty());
    EXPECT_TRUE(map_->placefileTimer->isActive());
}

TEST_F(PlacefileTimer, ALoadUnderWayStartsNoSecondOne) {
    pass_.Layers = {{-1, 5, 0, false, "five"}};
    Tick();
    AdvanceSeconds(30);
    Tick();
    EXPECT_EQ(pass_.Loads.size(), 1u);
    pass_.Layers[0].Downloading = false; // the loader finished
    pass_.Layers[0].LastUpdated = pass_.Now;
    AdvanceSeconds(5);
    Tick();
    EXPECT_EQ(pass_.Loads.size(), 2u);
}

TEST_F(PlacefileTimer, AMinimisedWindowWaitsUnlessTheMapHasItsOwnMonitor) {
    pass_.Layers = {{-1, 5, 0, false, "five"}};
    map_->show();
    map_->showMinimized();
    ASSERT_TRUE(map_->isMinimized());
    Configuration.dualmActivated = false;
    Tick();
    EXPECT_TRUE(pass_.Loads.empty());
    EXPECT_TRUE(map_->placefileTimer->isActive());
    Configuration.dualmActivated = true;
    Tick();
    EXPECT_EQ(pass_.Loads.size(), 1u);
    Configuration.dualmActivated = false;
}

TEST(PlacefileCache, EmptyingFollowsNoLinkAndCreatesAMissingFolder) {
    const fs::path root = fs::temp_directory_path() / ("viz4_placefile_cache_" + std::to_string(::getpid()));
    fs::remove_all(root);
    const std::string oldData = DataFolder;
    DataFolder = (root / "").string();
    fs::create_directories(root / "cache" / "deep");
    fs::create_directories(root / "elsewhere");
    std::ofstream(root / "cache" / "deep" / "a.txt") << "a";
    std::ofstream(root / "elsewhere" / "keep.txt") << "k";
    fs::create_directory_symlink(root / "elsewhere", root / "cache" / "link");
    shell::EmptyPlacefileCache((root / "cache").string());
    EXPECT_FALSE(fs::exists(root / "cache" / "deep" / "a.txt"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "cache" / "link")));
    EXPECT_TRUE(fs::exists(root / "elsewhere" / "keep.txt"));
    shell::EmptyPlacefileCache((root / "missing").string());
    EXPECT_TRUE(fs::is_directory(root / "missing"));
    // Nothing outside the data folder is emptied.
    DataFolder = (root / "cache" / "").string();
    shell::EmptyPlacefileCache((root / "elsewhere").string());
    EXPECT_TRUE(fs::exists(root / "elsewhere" / "keep.txt"));
    DataFolder = oldData;
    fs::remove_all(root);
}

} // namespace
