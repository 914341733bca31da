// The storm cell list "SCIT Control": the row texts, the order of each column with "-" last, the
// threshold colours, the filter mask, the filter panel writing its keys, the double-click on a cell,
// a rebuild that meets frames being replaced, and the loader, a drawing renderer and the list at work
// together.
#include "radar_display/nexrad_render.h"
#include "radar_display/nexrad_render_overlays.h"
#include "radar_display/scit_system.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "radar/nexrad_engine.h"
#include "radar/nexrad_level3_overlays.h"
#include "render/render.h"
#include "render/render_interaction.h"
#include "support/widget_grab.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace radar_display;
namespace fs = std::filesystem;

namespace {

constexpr int kNewest = NEXRADLevel3NonRadialFrameCount - 1;

// A decoded table of a product made by hand.
template <typename Entry> struct TTable {
    TNEXRADLevel3NonRadialMessage table;
    explicit TTable(uint8_t code, int count = 260) {
        table.code = code;
        table.timestamp = 45000;
        table.decodedDataLength = int32_t(count * sizeof(Entry));
        table.decodedData = std::make_unique<uint8_t[]>(size_t(table.decodedDataLength));
        table.dataSafe = true;
    }
    Entry &operator[](int i) { return reinterpret_cast<Entry *>(table.decodedData.get())[i]; }
    const TNEXRADLevel3NonRadialMessage *get() const { return &table; }
};

TNEXRADLevel3StormCellEntry Cell(uint16_t direction, uint16_t speed, uint8_t dbz, uint16_t height = 65535) {
    return TNEXRADLevel3StormCellEntry{true, -90.5f, 38.6f, direction, speed, dbz, height};
}

TNEXRADLevel3HailEntry Hail(uint8_t poh, uint8_t posh, uint8_t size) {
    return TNEXRADLevel3HailEntry{true, -90.5f, 38.6f, poh, posh, size};
}

const TSCITRow *RowOf(const std::vector<TSCITRow> &rows, int index) {
    for (const TSCITRow &r : rows)
        if (r.index == index)
            return &r;
    return nullptr;
}

TEST(SCITRows, Texts) {
    TTable<TNEXRADLevel3StormCellEntry> cells(58);
    cells[0] = Cell(225, 20, 58, 123);
    cells[9] = Cell(135, 65535, 58);
    cells[10] = Cell(65535, 65535, 40);
    cells[259] = Cell(0, 0, 30);
    TTable<TNEXRADLevel3HailEntry> hail(59);
    hail[0] = Hail(0, 0, 0);
    hail[9] = Hail(60, 20, 255);
    hail[10] = Hail(100, 50, 7);
    TTable<TNEXRADLevel3MesocycloneEntry> meso(141);
    meso[9] = TNEXRADLevel3MesocycloneEntry{true, 0, 0, 12, 30, 4, 10, false, false};
    TTable<TNEXRADLevel3TVSEntry> tvs(61, 1);
    tvs[0] = TNEXRADLevel3TVSEntry{true, 259, 0, 0, 40, 60, 20, false, {}};
    const std::vector<TSCITRow> rows = BuildSCITRows(cells.get(), hail.get(), meso.get(), tvs.get());
    ASSERT_EQ(rows.size(), 4u);
    using T = std::array<std::string, 9>;
    EXPECT_EQ(RowOf(rows, 0)->texts, (T{"A0", "NE, 45\u00B0", "23mph", "58/12.3 kft", "-", "-", "-", "-", "<0.50in"}));
    EXPECT_EQ(RowOf(rows, 9)->texts, (T{"A9", "NW, 315\u00B0", "-", "58", "-", "12", "60%", "20%", "-"}));
    EXPECT_EQ(RowOf(rows, 10)->texts, (T{"B0", "-", "-", "40", "-", "-", "100%", "50%", "1.75in"}));
    EXPECT_EQ(RowOf(rows, 259)->texts, (T{"Z9", "S, 180\u00B0", "0mph", "30", "YES", "-", "-", "-", "-"}));
    // Without the storm cell product there are no rows.
    EXPECT_TRUE(BuildSCITRows(nullptr, hail.get(), meso.get(), tvs.get()).empty());
}

TEST(SCITRows, OrderOfEachColumnWithNoValueLast) {
    const auto sorted = [](int column, std::vector<std::string> texts, bool descending) {
        std::stable_sort(texts.begin(), texts.end(), [&](const std::string &a, const std::string &b) {
            return CompareSCITTexts(column, a, b, descending) < 0;
        });
        return texts;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(sorted(9, {"1.75in", "-", "<0.50in", "2.00in", "-"}, true), (V{"2.00in", "1.75in", "<0.50in", "-", "-"}));
    EXPECT_EQ(sorted(9, {"1.75in", "-", "<0.50in", "0.50in"}, false), (V{"<0.50in", "0.50in", "1.75in", "-"}));
    EXPECT_EQ(sorted(1, {"B3", "A0", "Z9", "A9"}, false), (V{"A0", "A9", "B3", "Z9"}));
    EXPECT_EQ(sorted(3, {"23mph", "-", "115mph", "8mph"}, false), (V{"8mph", "23mph", "115mph", "-"}));
    EXPECT_EQ(sorted(4, {"58/12.3 kft", "61", "40/3.0 kft"}, true), (V{"61", "58/12.3 kft", "40/3.0 kft"}));
    EXPECT_EQ(sorted(5, {"-", "YES", "-"}, false), (V{"YES", "-", "-"}));
    EXPECT_EQ(sorted(7, {"100%", "-", "60%", "8%"}, true), (V{"100%", "60%", "8%", "-"}));
}

TEST(SCITRows, ThresholdLevels) {
    // The default thresholds: Max dBz 55/65/75, MESO 5/12/15, POH and POSH 20/50/80, MEHS 0.75/1.75/3.0 in.
    auto &k = Configuration;
    k.scitListMaxDBzModerateThreshold = 55, k.scitListMaxDBzHighThreshold = 65, k.scitListMaxDBzHighestThreshold = 75;
    k.scitListMESOModerateThreshold = 5, k.scitListMESOHighThreshold = 12, k.scitListMESOHighestThreshold = 15;
    k.scitListPOHModerateThreshold = 20, k.scitListPOHHighThreshold = 50, k.scitListPOHHighestThreshold = 80;
    k.scitListPOSHModerateThreshold = 20, k.scitListPOSHHighThreshold = 50, k.scitListPOSHHighestThreshold = 80;
    k.scitListMEHSModerateThreshold = 0.75f, k.scitListMEHSHighThreshold = 1.75f, k.scitListMEHSHighestThreshold = 3.0f;
    struct Case {
        int column;
        const char *text;
        int level;
    };
    for (const Case c : {Case{4, "54/3.0 kft", 0}, Case{4, "55", 1}, Case{4, "70", 2}, Case{4, "75", 3},
                         Case{5, "YES", 3}, Case{5, "-", 0}, Case{6, "12", 2}, Case{7, "80%", 3}, Case{8, "19%", 0},
                         Case{9, "<0.50in", 0}, Case{9, "1.75in", 2}, Case{9, "3.00in", 3}, Case{9, "-", 0}})
        EXPECT_EQ(SCITThresholdLevel(c.column, c.text), c.level) << c.column << " " << c.text;
}

TEST(SCITFilters, TheMaskFollowsTheFilters) {
    TTable<TNEXRADLevel3StormCellEntry> cells(58);
    for (int i = 0; i < 5; ++i)
        cells[i] = Cell(200, 30, uint8_t(54 + i)); // 54 .. 58 dBZ
    TTable<TNEXRADLevel3HailEntry> hail(59);
    hail[0] = Hail(50, 10, 3); // 0.75 in
    hail[1] = Hail(50, 10, 4); // 1.00 in
    hail[2] = Hail(50, 10, 255);
    TTable<TNEXRADLevel3TVSEntry> tvs(61, 2);
    tvs[0] = TNEXRADLevel3TVSEntry{true, 3, 0, 0, 40, 60, 20, false, {}};
    const auto hidden = [](const std::array<uint8_t, 260> &mask) {
        std::vector<int> out;
        for (int i = 0; i < 5; ++i)
            if (mask[size_t(i)])
                out.push_back(i);
        return out;
    };
    using V = std::vector<int>;
    TStormCellFilters f;
    f.reflectivityOn = true;
    f.reflectivity = 55;
    EXPECT_EQ(hidden(ComputeStormCellFilterMask(cells.get(), hail.get(), nullptr, tvs.get(), nullptr, f)), V{0});
    f = {};
    f.mehsOn = true;
    f.mehs = 1.0f;
    EXPECT_EQ(hidden(ComputeStormCellFilterMask(cells.get(), hail.get(), nullptr, tvs.get(), nullptr, f)), (V{0, 2}));
    f = {};
    f.tvsOn = true;
    EXPECT_EQ(hidden(ComputeStormCellFilterMask(cells.get(), hail.get(), nullptr, tvs.get(), nullptr, f)),
              (V{0, 1, 2, 4}));
    EXPECT_EQ(hidden(ComputeStormCellFilterMask(cells.get(), hail.get(), nullptr, nullptr, nullptr, f)),
              (V{0, 1, 2, 3, 4}));
    f = {};
    f.mesoOn = true;
    EXPECT_EQ(hidden(ComputeStormCellFilterMask(cells.get(), hail.get(), nullptr, tvs.get(), nullptr, f)),
              (V{0, 1, 2, 3, 4}));
    std::array<uint8_t, 260> ticked{};
    ticked[4] = 1;
    EXPECT_EQ(
        hidden(ComputeStormCellFilterMask(cells.get(), hail.get(), nullptr, tvs.get(), &ticked, TStormCellFilters{})),
        V{4});
    // Without the storm cell product only the ticked rows count.
    f.reflectivityOn = true;
    f.reflectivity = 90;
    EXPECT_EQ(hidden(ComputeStormCellFilterMask(nullptr, hail.get(), nullptr, tvs.get(), &ticked, f)), V{4});
}

// The list over frames put into the overlay table, with a settings file of its own.
class SCITControl : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        folder_ = fs::temp_directory_path() /
                  ("viz4_scit_" + std::to_string(::getpid()) + "_" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
        core::FreeSettingsObjects();
        ReadSettingsINI(folder_.string() + "/");
        ReadConfigurationSettingsINI(folder_.string() + "/");
        nexrad_overlays::Reset();
        ResetNEXRADLevel3Overlays();
        ProductsStatus.nexradTracks = ProductsStatus.nexradHAILIcons = false;
        ProductsStatus.nexradMESOIcons = ProductsStatus.nexradTVSIcons = false;
        for (auto &s : render::StormTrackSelection)
            s = 0;
        render::StormCellTrackingMode = false;
        SCITHooks = {};
    }
    void TearDown() override {
        FreeSCITControl();
        SCITHooks = {};
        nexrad_overlays::Hooks = {};
        radar_display::Hooks = {};
        nexrad_overlays::Reset();
        ResetNEXRADLevel3Overlays();
        nexrad_engine::ResetHooks();
        ProductsStatus.nexradTracks = ProductsStatus.nexradHAILIcons = false;
        ProductsStatus.nexradMESOIcons = ProductsStatus.nexradTVSIcons = false;
        for (auto &s : render::StormTrackSelection)
            s = 0;
        render::StormCellTrackingMode = false;
        core::FreeSettingsObjects();
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    static void Load(int slot, const std::string &file) {
        const std::string path = (fs::path(VIZ4_FIXTURES) / "nexrad-l3" / file).string();
        ASSERT_TRUE(LoadNEXRADLevel3NonRadialFrame(path, slot, kNewest)) << file;
        std::unique_lock lock(NEXRADLevel3NonRadialBusy);
        NEXRADLevel3NonRadialProducts[size_t(slot)][kNewest].Site = "KLSX";
    }
    static std::vector<std::string> Column(const QTreeWidget *list, int column) {
        std::vector<std::string> out;
        for (int r = 0; r < list->topLevelItemCount(); ++r)
            out.push_back(list->topLevelItem(r)->text(column).toStdString());
        return out;
    }
    std::string SettingsText() const {
        std::ifstream in(folder_ / "VIZ4Settings.ini", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path folder_;
};

TEST_F(SCITControl, ShowingSwitchesTheCellOverlaysOnAndListsTheNewestCells) {
    Load(0, "KLSX_SDUS33_NSTLSX_202112110215");
    Load(4, "KLSX_SDUS63_NHILSX_202112110152");
    Load(3, "KLSX_SDUS63_NTVLSX_202112110238");
    ShowSCITControl();
    ASSERT_NE(FrmSCITControl, nullptr);
    EXPECT_TRUE(ProductsStatus.nexradTracks && ProductsStatus.nexradHAILIcons && ProductsStatus.nexradMESOIcons &&
                ProductsStatus.nexradTVSIcons);
    EXPECT_EQ(FrmSCITControl->windowTitle(), "SCIT Control");
    QTreeWidget *list = FrmSCITControl->sListView1;
    EXPECT_EQ(list->topLevelItemCount(), 34);
    // Sorted by POH, highest first; every "-" at the end.
    const std::vector<std::string> poh = Column(list, 7);
    EXPECT_EQ(poh.front(), "100%");
    EXPECT_EQ(poh.back(), "-");
    // M9 has the site's only TVS: its TVS cell uses the highest colours in bold.
    for (int r = 0; r < list->topLevelItemCount(); ++r) {
        QTreeWidgetItem *item = list->topLevelItem(r);
        if (item->text(1) != "M9")
            continue;
        EXPECT_EQ(item->text(5), "YES");
        EXPECT_TRUE(item->font(5).bold());
        EXPECT_EQ(item->background(5).color(), QColor(225, 0, 205));
        EXPECT_EQ(item->text(4), "62/6.3 kft");
        EXPECT_EQ(item->background(4).color(), QColor(0, 0, 0)); // 62 dBZ: moderate
        EXPECT_EQ(item->foreground(4).color(), QColor(0, 255, 0));
    }
    // Clicking the ID column sorts it ascending, a second click descending.
    FrmSCITControl->sListView1ColumnClick(1);
    EXPECT_EQ(Column(list, 1).front(), "B7");
    FrmSCITControl->sListView1ColumnClick(1);
    EXPECT_EQ(Column(list, 1).front(), "Z7");
    testsupport::GrabWidget(*FrmSCITControl, "scit_control");
}

TEST_F(SCITControl, TheFilterPanelWritesItsKeysAndTheMask) {
    Load(0, "KLSX_SDUS33_NSTLSX_202112110215");
    ShowSCITControl();
    TFrmSCITControl &form = *FrmSCITControl;
    form.sSpinEdit2->setValue(55);
    form.sCheckBox4->setChecked(true);
    EXPECT_TRUE(Settings.nexradTracksReflectivityFilterOn);
    EXPECT_EQ(Settings.nexradTracksReflectivityFilter, 55);
    const std::string text = SettingsText();
    EXPECT_NE(text.find("StormTracksStormTracksReflectivityFilterOn=1"), std::string::npos);
    EXPECT_NE(text.find("StormTracksReflectivityFilter=55"), std::string::npos);
    // D7 (55 dBZ) stays, B7 (56) stays, L6 (45) goes.
    EXPECT_EQ(StormCellHideMask[size_t(nexrad_l3::StormIndexOf("D7"))], 0);
    EXPECT_EQ(StormCellHideMask[size_t(nexrad_l3::StormIndexOf("L6"))], 1);
    // A ticked row hides its cell while "Manual" is on.
    form.sCheckBox4->setChecked(false);
    form.sCheckBox1->setChecked(true);
    QTreeWidget *list = form.sListView1;
    for (int r = 0; r < list->topLevelItemCount(); ++r)
        if (list->topLevelItem(r)->text(1) == "D7")
            list->topLevelItem(r)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(StormCellHideMask[size_t(nexrad_l3::StormIndexOf("D7"))], 1);
    EXPECT_EQ(StormCellHideMask[size_t(nexrad_l3::StormIndexOf("L6"))], 0);
    form.ClearSCITChecks();
    form.sSpinEdit2Change();
    EXPECT_EQ(StormCellHideMask[size_t(nexrad_l3::StormIndexOf("D7"))], 0);
    // The panel folds away and back.
    form.BarSpeedButtonClick();
    EXPECT_TRUE(form.sPanel1->isHidden());
    EXPECT_EQ(form.BarSpeedButton->text(), "\\/ \\/ \\/");
    form.BarSpeedButtonClick();
    EXPECT_FALSE(form.sPanel1->isHidden());
}

TEST_F(SCITControl, DoubleClickFliesToAMovingCellAndSelectsIt) {
    Load(0, "KLSX_SDUS33_NSTLSX_202112110215");
    ShowSCITControl();
    std::vector<std::pair<float, float>> flights;
    int toggles = 0;
    SCITHooks.FlyCameraToLatLon = [&](int32_t, float lon, float lat, float zoom, float, float, float, float) {
        flights.emplace_back(lon, lat);
        EXPECT_FLOAT_EQ(zoom, 163.371f);
    };
    SCITHooks.ToggleStormCellTrackingMode = [&] {
        ++toggles;
        render::StormCellTrackingMode = !render::StormCellTrackingMode;
    };
    TFrmSCITControl &form = *FrmSCITControl;
    const auto pick = [&](const char *id) {
        for (int r = 0; r < form.sListView1->topLevelItemCount(); ++r)
            if (form.sListView1->topLevelItem(r)->text(1) == id)
                form.sListView1->setCurrentItem(form.sListView1->topLevelItem(r));
        form.sListView1DblClick();
    };
    // O7 is new (no motion): nothing happens.
    pick("O7");
    EXPECT_TRUE(flights.empty());
    EXPECT_EQ(toggles, 0);
    const int h3 = nexrad_l3::StormIndexOf("H3"), c7 = nexrad_l3::StormIndexOf("C7");
    render::StormTrackSelection[size_t(c7)] = 2;
    pick("H3");
    ASSERT_EQ(flights.size(), 1u);
    EXPECT_NEAR(flights[0].first, -90.137, 1e-3);
    EXPECT_NEAR(flights[0].second, 39.121, 1e-3);
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(render::StormTrackSelection[size_t(h3)], 2);
    EXPECT_EQ(render::StormTrackSelection[size_t(c7)], 0);
}

TEST_F(SCITControl, ARebuildMeetingFramesBeingReplacedSkipsWithoutWaiting) {
    Load(0, "KLSX_SDUS33_NSTLSX_202112110215");
    ShowSCITControl();
    const int rows = FrmSCITControl->sListView1->topLevelItemCount();
    ASSERT_GT(rows, 0);
    {
        std::unique_lock lock(NEXRADLevel3NonRadialBusy);
        NEXRADLevel3NonRadialProducts[0][kNewest].Site = "KOKX"; // a new key
    }
    StormCellHideMask[0] = 1;
    // Another thread holds the table while it swaps frames in.
    std::atomic<bool> held{false}, release{false};
    std::thread loader([&] {
        std::unique_lock lock(NEXRADLevel3NonRadialBusy);
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    FrmSCITControl->sListView1->clear();
    FrmSCITControl->UpdateSCITList();
    ApplyStormCellFilters();
    release = true;
    loader.join();
    // Nothing was rebuilt or published while the table was held.
    EXPECT_EQ(FrmSCITControl->sListView1->topLevelItemCount(), 0);
    EXPECT_EQ(StormCellHideMask[0], 1);
    FrmSCITControl->UpdateSCITList();
    ApplyStormCellFilters();
    EXPECT_EQ(FrmSCITControl->sListView1->topLevelItemCount(), rows);
    EXPECT_EQ(StormCellHideMask[0], 0);
}

// 200 loader passes swapping frames in, a thread drawing the overlays and the list rebuilding on
// the UI thread all at once (run under the thread sanitizer too). The calls the loader hands to the
// UI thread go through a queue under a plain mutex, which the sanitizer sees, rather than Qt's
// posted events, whose locks it cannot see.
TEST_F(SCITControl, LoaderRendererAndListTogether) {
    std::mutex uiLock;
    std::vector<std::function<void()>> uiCalls;
    nexrad_engine::Hooks.RunOnUIThread = [&](std::function<void()> fn, bool) {
        std::lock_guard guard(uiLock);
        uiCalls.push_back(std::move(fn));
    };
    const auto runUICalls = [&] {
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard guard(uiLock);
            calls.swap(uiCalls);
        }
        for (const auto &fn : calls)
            fn();
        QApplication::processEvents();
    };
    nexrad_overlays::Hooks.FramesLoaded = StormCellFramesLoaded;
    radar_display::Hooks = {};
    radar_display::Hooks.TimelineLiveMode = [] { return true; };
    radar_display::Hooks.TimelineTime = [] { return core::EncodeDateTime(2021, 12, 11, 2, 20); };
    radar_display::Hooks.FrameClock = [] { return uint32_t(1000); };
    Load(0, "KLSX_SDUS33_NSTLSX_202112110215");
    ShowSCITControl();
    std::atomic<bool> stop{false};
    std::thread renderer([&] {
        while (!stop)
            for (uint8_t mode : {2, 0, 4, 5, 3})
                DrawNEXRADLevel3Overlays(mode);
    });
    std::thread loader([&] {
        const std::string dir = (fs::path(VIZ4_FIXTURES) / "nexrad-l3").string() + "/";
        const char *files[] = {"KLSX_SDUS33_NSTLSX_202112110215", "jjhelmus/KOKX_SDUS31_NSTOKX_201108280702"};
        for (int pass = 0; pass < 200; ++pass) {
            LoadNEXRADLevel3NonRadialFrame(dir + files[pass % 2], 0, kNewest);
            LoadNEXRADLevel3NonRadialFrame(dir + "KLSX_SDUS63_NHILSX_202112110152", 4, kNewest - pass % 3);
            {
                std::unique_lock lock(NEXRADLevel3NonRadialBusy);
                NEXRADLevel3NonRadialProducts[0][kNewest].Site = pass % 2 ? "KOKX" : "KLSX";
            }
            StormCellFramesLoaded();
        }
        stop = true;
    });
    while (!stop) {
        runUICalls();
        FrmSCITControl->UpdateSCITList();
    }
    loader.join();
    renderer.join();
    runUICalls();
    EXPECT_GT(FrmSCITControl->sListView1->topLevelItemCount(), 0);
}

} // namespace
