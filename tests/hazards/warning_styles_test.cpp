// The custom phrase styles: the phrase file in the VCL value encoding, the lookup list, the builder's
// choice of style, and the "Severe Warnings" window that edits them.
#include "hazards/warning_control.h"

#include "core/settings.h"
#include "gis/gis_test_support.h"
#include "hazards/vector_display.h"
#include "nws_test_support.h"
#include "support/widget_grab.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace {

using TPhraseTable = std::array<std::vector<TNWSWarningStyling::TPhrases>, NWSSevereAdvisoryTypeCount>;

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int v : values)
        out += static_cast<char>(v);
    return out;
}

class PhraseStyles : public ::testing::Test {
protected:
    gistest::TempDataFolder data;
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        std::lock_guard guard(NWSWarningStyling.Lock);
        for (auto &s : NWSWarningStyling.CustomSettings)
            s.clear();
        NWSWarningStyling.CustomSettingsLoaded = false;
        NWSWarningStyling.Update();
    }
};

TEST(PhraseFile, RoundTripsByteExactly) {
    TPhraseTable table;
    table[0] = {{"TORNADO EMERGENCY", std::string(300, 'x')}, {}, {"Gefährlich", "雷雨"}};
    table[3] = {{""}};
    table[6] = {{"EXTREME"}};
    const std::string bytes = hazards::EncodeWarningPhrases(table);
    TPhraseTable back;
    ASSERT_TRUE(hazards::DecodeWarningPhrases(bytes, back));
    EXPECT_EQ(back, table);
    EXPECT_EQ(hazards::EncodeWarningPhrases(back), bytes);
    // The kinds chosen: short ASCII 6, long ASCII 12, non-ASCII UTF-8 20, the empty string 18.
    EXPECT_EQ(bytes.substr(0, 6), Bytes({2, 7, 2, 3, 2, 2}));
    EXPECT_EQ(bytes.substr(6, 2), Bytes({6, 17}));
    EXPECT_EQ(static_cast<uint8_t>(bytes[6 + 2 + 17]), 12);
    EXPECT_NE(bytes.find(Bytes({20, 11, 0, 0, 0}) + "Gefährlich"), std::string::npos);
    EXPECT_NE(bytes.find(Bytes({18, 0, 0, 0, 0})), std::string::npos);
}

// Values written by hand in the other integer and string kinds the reader accepts.
TEST(PhraseFile, ReadsTheOtherIntegerAndStringKinds) {
    std::string bytes = Bytes({3, 7, 0});                     // 7 types as a 16-bit value
    bytes += Bytes({4, 1, 0, 0, 0});                          // TOR: one slot, 32-bit
    bytes += Bytes({2, 2});                                   // two phrases
    bytes += Bytes({18, 3, 0, 0, 0, 'P', 0, 'D', 0, 'S', 0}); // UTF-16
    bytes += Bytes({12, 2, 0, 0, 0, 'o', 'k'});
    for (int t = 1; t < 7; ++t)
        bytes += Bytes({2, 0});
    TPhraseTable table;
    ASSERT_TRUE(hazards::DecodeWarningPhrases(bytes, table));
    ASSERT_EQ(table[0].size(), 1u);
    EXPECT_EQ(table[0][0], (TNWSWarningStyling::TPhrases{"PDS", "ok"}));
}

// Cut and damaged files end the reading cleanly; a huge count allocates nothing.
TEST(PhraseFile, CutAndDamagedFilesAreReadSafely) {
    TPhraseTable table;
    table[0] = {{"TORNADO EMERGENCY", "PARTICULARLY DANGEROUS"}, {"CONFIRMED"}};
    table[1] = {{std::string(400, 'h'), "Ünïcode"}};
    const std::string good = hazards::EncodeWarningPhrases(table);
    TPhraseTable out;
    for (size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_FALSE(hazards::DecodeWarningPhrases(std::string_view(good).substr(0, cut), out)) << cut;
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
        std::string bad = good;
        bad[random() % bad.size()] ^= static_cast<char>(1 << (random() % 8));
        hazards::DecodeWarningPhrases(bad, out);
    }
    const std::string huge = Bytes({2, 7, 4, 0, 0, 0, 0x80}) + Bytes({4, 0xFF, 0xFF, 0xFF, 0x7F});
    EXPECT_FALSE(hazards::DecodeWarningPhrases(huge, out));
    EXPECT_FALSE(hazards::DecodeWarningPhrases(Bytes({2, 7, 2, 1, 2, 1, 12, 0xFF, 0xFF, 0xFF, 0xFF}), out));
}

TEST_F(PhraseStyles, MoreThanSevenTypesAreReadForTheFirstSeven) {
    std::string bytes = Bytes({2, 9});
    for (int t = 0; t < 9; ++t)
        bytes += Bytes({2, 1, 2, 1, 6, 1, static_cast<int>('A' + t)});
    {
        std::ofstream f(TNWSWarningStyling::FileName(), std::ios::binary);
        f << bytes;
    }
    NWSWarningStyling.CheckLoad();
    EXPECT_TRUE(NWSWarningStyling.CustomSettingsLoaded);
    EXPECT_EQ(NWSWarningStyling.CustomSettings[6][0][0], "G");
    EXPECT_EQ(NWSWarningStyling.CustomSettingsDict[6][0].styleName, "CustomEWW1");
}

// Matching on upper case: the first lookup entry found whose slot has a record wins.
TEST_F(PhraseStyles, TheFirstPhraseFoundWhoseSlotExistsWins) {
    {
        std::lock_guard guard(NWSWarningStyling.Lock);
        NWSWarningStyling.CustomSettings[0] = {{"tornado emergency"}, {"confirmed", "observed"}};
        NWSWarningStyling.Update();
        // A phrase of a slot beyond the type's style records (as a list edited but not yet updated).
        NWSWarningStyling.CustomSettingsDict[0].insert(NWSWarningStyling.CustomSettingsDict[0].begin(),
                                                       {"RADAR", "CustomTOR5", 4});
    }
    const struct {
        const char *text;
        const char *style; // "" none
    } cases[] = {
        {"...TORNADO OBSERVED... TORNADO EMERGENCY FOR EUREKA", "CustomTOR1"},
        {"TORNADO...OBSERVED", "CustomTOR2"},
        {"TORNADO...RADAR INDICATED", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        std::string name;
        TVectorObjectSettings *record = NWSWarningStyling.MatchStyle(0, c.text, name);
        EXPECT_EQ(record != nullptr, *c.style != 0) << c.text;
        if (record) {
            EXPECT_EQ(name, c.style) << c.text;
        }
    }
    std::string name;
    EXPECT_EQ(NWSWarningStyling.MatchStyle(1, "TORNADO EMERGENCY", name), nullptr);
}

// The builder gives a state the style of the phrase in the product that made it; with phrases for the
// type, a warning without text is left out.
TEST_F(PhraseStyles, TheBuilderUsesThePhraseStyleOfTheStatesProduct) {
    {
        std::lock_guard guard(NWSWarningStyling.Lock);
        NWSWarningStyling.CustomSettings[0] = {{"emergency"}};
        NWSWarningStyling.CustomSettingsLoaded = true;
        NWSWarningStyling.Update();
    }
    TNWSPolygonWarning w;
    w.cccc = "KLSX";
    w.ETN = 45;
    w.fullText = {"Tornado warning", "Tornado emergency for Eureka"};
    w.polyStates.resize(2);
    for (size_t i = 0; i < 2; ++i) {
        w.polyStates[i].vertices = {{9060, 3850}, {9050, 3850}, {9050, 3860}};
        w.polyStates[i].ftStartIdx = static_cast<int32_t>(i);
    }
    std::array<TMapVectorObject, 2> objects;
    for (size_t i = 0; i < 2; ++i) {
        hazards::MakeWarningObject(w, i, objects[i]);
        EXPECT_TRUE(hazards::ApplyPhraseStyle(w, i, objects[i]));
    }
    EXPECT_EQ(objects[0].VecObj.PSettingsObject, &hazards::WarningSettings[0]);
    EXPECT_EQ(objects[1].VecObj.PSettingsObject, NWSWarningStyling.WarningCustomStyles[0][0].get());
    EXPECT_EQ(objects[1].VecObj.PSettingsObject->Name, "CustomTOR1");
    EXPECT_EQ(w.fullTextUpper[1], "TORNADO EMERGENCY FOR EUREKA");
    w.fullText.clear();
    w.fullTextUpper.clear();
    TMapVectorObject none;
    EXPECT_FALSE(hazards::ApplyPhraseStyle(w, 0, none));
}

// A new phrase style starts from the type's own warning style, not from whatever style heads the
// library (an outlook style).
TEST_F(PhraseStyles, ANewPhraseStyleStartsFromTheTypesWarningStyle) {
    {
        std::lock_guard guard(NWSWarningStyling.Lock);
        NWSWarningStyling.CustomSettings[swtSnowSquallWarning] = {{"snow squall"}};
        NWSWarningStyling.CustomSettingsLoaded = true;
        NWSWarningStyling.Update();
    }
    TNWSPolygonWarning w;
    w.cccc = "KBTV";
    w.ETN = 16;
    w.wtype = swtSnowSquallWarning;
    w.fullText = {nwstest::ReadFixture("pyiem/warnings/SQW_SQWBTV.txt")};
    w.polyStates.resize(1);
    w.polyStates[0].vertices = {{7320, 4450}, {7300, 4450}, {7300, 4470}};
    TMapVectorObject object;
    hazards::MakeWarningObject(w, 0, object);
    ASSERT_TRUE(hazards::ApplyPhraseStyle(w, 0, object));
    const TVectorObjectSettings *custom = object.VecObj.PSettingsObject;
    ASSERT_EQ(custom, NWSWarningStyling.WarningCustomStyles[swtSnowSquallWarning][0].get());
    EXPECT_EQ(custom->Name, "CustomSQW1");
    EXPECT_EQ(custom->LineStyleName, "SQWarn");
    EXPECT_EQ(custom->PolygonStyleName, "SQWarn") << "the fill the style editor offers first";
}

// Every tab of the window in view (no scroll arrows), its wrap width box labelled, and the Data
// tab's advice naming the data folder the program uses.
TEST_F(PhraseStyles, TheWindowShowsItsTabsAndSaysWhatItsControlsAre) {
    testsupport::EnsureApplication();
    TFrmWarningControl window;
    window.show();
    QApplication::processEvents();
    const QTabBar *tabs = window.Tabs->tabBar();
    EXPECT_LE(tabs->tabRect(tabs->count() - 1).right(), tabs->width()) << "the Misc tab in view";
    for (const QToolButton *arrow : tabs->findChildren<QToolButton *>())
        EXPECT_FALSE(arrow->isVisible());
    const QLabel *wrapLabel = nullptr;
    for (const QLabel *label : window.findChildren<QLabel *>())
        if (label->buddy() == window.sSpinWrapWidth)
            wrapLabel = label;
    ASSERT_NE(wrapLabel, nullptr);
    EXPECT_EQ(wrapLabel->text(), "Wrap width (characters):");
    const std::string tip = window.sEditServer->toolTip().toStdString();
    EXPECT_EQ(tip.find("%APPDATA%"), std::string::npos) << tip;
    EXPECT_NE(tip.find(DataFolder + "Text"), std::string::npos) << tip;
    testsupport::GrabWidget(window, "warning_control_tabs");
}

TEST_F(PhraseStyles, TheWindowAddsEditsAndRemovesSlots) {
    testsupport::EnsureApplication();
    TFrmWarningControl window;
    window.show();
    EXPECT_EQ(window.windowTitle(), "Severe Warnings");
    ASSERT_EQ(window.Tabs->count(), 5);
    const char *tabs[] = {"Styles", "Captions", "Info Box", "Data", "Misc"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(window.Tabs->tabText(i), tabs[i]);
    EXPECT_EQ(window.sButtonDefaultStyle->text(), "Default TOR style...");
    for (int i = 0; i < 3; ++i)
        window.sButtonAdd->click();
    ASSERT_EQ(window.sListBox1->count(), 3);
    EXPECT_EQ(window.sListBox1->item(2)->text(), "Style 3");
    EXPECT_EQ(window.sButtonEditStyle->text(), "Edit TOR Style #3...");
    // Phrases typed into slots 1 to 3, stored after the 200 ms timer.
    for (int i = 0; i < 3; ++i) {
        window.sListBox1->setCurrentRow(i);
        window.sMemo1->setPlainText(QString("phrase %1\nsecond %1").arg(i + 1));
    }
    EXPECT_TRUE(window.RefreshTimer->isActive());
    window.RefreshTimerTimer();
    ASSERT_EQ(NWSWarningStyling.CustomSettings[0].size(), 3u);
    EXPECT_EQ(NWSWarningStyling.CustomSettings[0][1], (TNWSWarningStyling::TPhrases{"phrase 2", "second 2"}));
    testsupport::GrabWidget(window, "warning_control_styles");
    // Removing slot 1: the others follow the positions and names.
    window.sListBox1->setCurrentRow(0);
    window.sButtonRemove->click();
    ASSERT_EQ(NWSWarningStyling.CustomSettings[0].size(), 2u);
    EXPECT_EQ(NWSWarningStyling.CustomSettings[0][0][0], "phrase 2");
    const auto &dict = NWSWarningStyling.CustomSettingsDict[0];
    ASSERT_EQ(dict.size(), 4u);
    EXPECT_EQ(dict[0].phrase, "PHRASE 2");
    EXPECT_EQ(dict[0].styleName, "CustomTOR1");
    EXPECT_EQ(dict[2].styleName, "CustomTOR2");
    // The file holds what the window shows.
    TNWSWarningStyling reread;
    reread.Load();
    EXPECT_EQ(reread.CustomSettings, NWSWarningStyling.CustomSettings);
    window.sComboBox1->setCurrentIndex(2);
    EXPECT_EQ(window.sButtonDefaultStyle->text(), "Default FFW style...");
    EXPECT_EQ(window.sListBox1->count(), 0);
}

} // namespace
