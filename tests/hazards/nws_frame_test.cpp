// The NWS page of the side bar driven with Qt Test: the outlook day and type boxes, the storm report
// filters and their keys, the alert switch without the forecast zones, the text product thread, and
// filling from the settings without side effects.
#include "hazards/nws_ui.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "gis/gis_test_support.h"
#include "hazards/hazard_ui_hooks.h"
#include "hazards/nws_products_advisories.h"
#include "hazards/nws_products_spc.h"
#include "support/loopback_http.h"
#include "support/widget_grab.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using hazards::TNWSLayersFrame;

// Runs the real frame with its calls to the outside replaced by recorders. `calls` holds what it
// asked for, in order, and `shown` the caption and text of each thing shown to the user. Tests
// compare the whole of `calls`, so an extra, missing or reordered call fails; they clear it
// between steps.
class NWSFrame : public ::testing::Test {
protected:
    gistest::TempDataFolder data;
    TZRK4TimelineProductsStatus savedStatus = ProductsStatus;
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::string>> shown;
    bool browser = true; // a web browser opens addresses
    std::unique_ptr<TNWSLayersFrame> frame;

    void SetUp() override {
        // Drops the settings of an earlier test before reading, so every test begins from the same
        // state.
        core::FreeSettingsObjects();
        ReadSettingsINI(DataFolder);
        // The recorders must be in place before the frame is constructed and filled, as both may
        // already call them. Whatever that records is cleared at the end of SetUp.
        hazards::TNWSFrameCalls &c = hazards::NWSFrameCalls;
        c.StartNWSAdvisoryLoader = [this] {
            calls.push_back("start alerts");
            return false;
        };
        // The force flag becomes part of the recorded text, so a test can tell a forced start from
        // an ordinary one.
        c.StartSPCProductLoader = [this](bool force) { calls.push_back(force ? "start SPC forced" : "start SPC"); };
        c.UpdateCounties = [this] { calls.push_back("zones"); };
        c.SaveProductStatus = [this] { calls.push_back("save status"); };
        c.ReloadConvectiveOutlook = [this] { calls.push_back("reload outlook"); };
        hazards::HazardUIHooks.ShowMessage = [this](const std::string &text) { shown.push_back({"message", text}); };
        hazards::HazardUIHooks.DisplayLargeString = [this](const std::string &text, const std::string &caption) {
            shown.push_back({caption, text});
        };
        hazards::HazardUIHooks.OpenURL = [this](const std::string &url) {
            shown.push_back({"browser", url});
            return browser;
        };
        nws::ResetSPCLoaderState();
        frame = std::make_unique<TNWSLayersFrame>();
        frame->UpdateMapControlsFromSettings();
        // The flags are lowered and the path gets a marker after the frame is filled. A test can
        // then see what a control did: an empty path means the outlook is to be parsed anew,
        // "parsed.zip" that it was left alone.
        nws::SPCLoaderState().ReportsChanged = false;
        nws::SPCLoaderState().DiscussionsChanged = false;
        nws::SPCLoaderState().ConvectiveParsedPath.store("parsed.zip");
        calls.clear();
    }
    void TearDown() override {
        // The frame goes first, while the hooks it may call are still set; they write into this
        // fixture.
        frame.reset();
        hazards::NWSFrameCalls = {};
        hazards::HazardUIHooks = {};
        nws::ResetSPCLoaderState();
        ProductsStatus = savedStatus;
        core::FreeSettingsObjects();
        std::unique_lock lock(NWSAdvisoryTypesLock());
        NWSAdvisoryTypes.clear();
    }
    // Reads the file anew at each call, so the tests see what was really saved and not the
    // settings in memory.
    std::string SettingsText() const { return gistest::ReadText(data.Data() / "VIZ4Settings.ini"); }
    std::vector<std::string> Items(QComboBox *box) const {
        std::vector<std::string> items;
        for (int i = 0; i < box->count(); ++i)
            items.push_back(box->itemText(i).toStdString());
        return items;
    }
};

// The values are chosen to differ from a fresh frame, so filling has to move many controls, each
// of which would save or start a loader if its handler took the change for the user's.
TEST_F(NWSFrame, FillingFromTheSettingsFiresNothing) {
    TZRK4TimelineProductsStatus &p = ProductsStatus;
    p.NWSAdvisoriesOn = true;
    p.NWSConvectiveOutlooksOn = true;
    p.NWSMesoscaleDiscussionsOn = true;
    p.NWSLocalStormReportsOn = true;
    p.NWSConvectiveOutlooksDayIdx = 3;
    // Day index 3 offers a single outlook type, so the stored type 5 cannot stand and must come
    // back as 0.
    p.NWSConvectiveOutlooksTypeIdx = 5;
    // One character for each of the 18 storm report types, in the order of the list: here items 0,
    // 1 and 17 are on.
    Settings.NWSLSRTypeFilter = "110000000000000001";
    Settings.NWSLSRMagnitudeFilter = true;
    Settings.NWSLSRMagnitudeFilterValue = 75;
    Settings.NWSMesoscaleDiscussionShowWinter = false;
    gistest::WriteText(data.Data() / "NWSAdvisories.dat",
                       "Wind Advisory|1|210,180,140,255|\r\nGale Warning|0|1,2,3,255|\r\n");
    LoadNWSAdvisoryTypes();
    // Lets events still waiting from the set-up run out before the file is read, so that a late
    // write is not blamed on the filling.
    QApplication::processEvents();
    const std::string before = SettingsText();
    frame->UpdateMapControlsFromSettings();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(SettingsText(), before);
    EXPECT_FALSE(nws::SPCLoaderState().ReportsChanged.load());
    EXPECT_EQ(nws::SPCLoaderState().ConvectiveParsedPath.load(), "parsed.zip");
    EXPECT_TRUE(frame->sSlider1->isChecked() && frame->sSlider2->isChecked() && frame->sSlider3->isChecked() &&
                frame->sCheckBox8->isChecked());
    EXPECT_EQ(frame->sComboBox1->currentIndex(), 3);
    EXPECT_EQ(Items(frame->sComboBox2), (std::vector<std::string>{"Probabilistic"}));
    EXPECT_EQ(p.NWSConvectiveOutlooksTypeIdx.load(), 0) << "clamped to the last item";
    EXPECT_EQ(frame->LSRMagnitudeValue->value(), 75);
    EXPECT_TRUE(frame->LSRMagnitudeFilter->isChecked());
    EXPECT_FALSE(frame->MDWinter->isChecked());
    EXPECT_EQ(frame->lsrTypes->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(frame->lsrTypes->item(2)->checkState(), Qt::Unchecked);
    EXPECT_EQ(frame->lsrTypes->item(17)->checkState(), Qt::Checked);
    ASSERT_EQ(frame->AdvTree->count(), 2);
    EXPECT_EQ(frame->AdvTree->item(1)->checkState(), Qt::Unchecked);
    EXPECT_EQ(frame->sSlider1->property("Tag").toInt(), 0) << "the loading marker is cleared";
}

// Both boxes count from 0, so index 3 is day 4. A new type only asks for the outlook to be
// reloaded, while a new day also empties the parsed path and forces the loader.
TEST_F(NWSFrame, OutlookTypesFollowTheDay) {
    // setCurrentIndex emits the change signal just as a choice by the user does.
    frame->sComboBox2->setCurrentIndex(6); // "Sig. (Wind)" of day 1
    EXPECT_EQ(calls, (std::vector<std::string>{"save status", "reload outlook"}));
    EXPECT_EQ(ProductsStatus.NWSConvectiveOutlooksTypeIdx.load(), 6);
    calls.clear();
    frame->sComboBox1->setCurrentIndex(3); // day 4
    EXPECT_EQ(Items(frame->sComboBox2), (std::vector<std::string>{"Probabilistic"}));
    EXPECT_EQ(frame->sComboBox2->currentIndex(), 0);
    EXPECT_EQ(ProductsStatus.NWSConvectiveOutlooksDayIdx.load(), 3);
    EXPECT_EQ(ProductsStatus.NWSConvectiveOutlooksTypeIdx.load(), 0);
    // One save only, although the type went from 6 to 0 as well: refilling the type box must not
    // act like a second choice.
    EXPECT_EQ(calls, (std::vector<std::string>{"save status", "start SPC forced"}));
    EXPECT_EQ(nws::SPCLoaderState().ConvectiveParsedPath.load(), "") << "the outlook is parsed anew";

    // Index 1 exists for day 1 and for day 3, so it is kept, though it now stands for
    // "Probabilistic" and no longer for "Prob. (Tornado)".
    frame->sComboBox1->setCurrentIndex(0);
    frame->sComboBox2->setCurrentIndex(1); // "Prob. (Tornado)"
    frame->sComboBox1->setCurrentIndex(2); // day 3
    EXPECT_EQ(Items(frame->sComboBox2), (std::vector<std::string>{"Categorical", "Probabilistic"}));
    EXPECT_EQ(frame->sComboBox2->currentIndex(), 1);
    EXPECT_EQ(ProductsStatus.NWSConvectiveOutlooksTypeIdx.load(), 1);
}

TEST_F(NWSFrame, StormReportFilters) {
    // The button changes all 18 items, yet one forced start is expected, not one for each item.
    QTest::mouseClick(frame->LSRHideAll, Qt::LeftButton);
    EXPECT_EQ(Settings.NWSLSRTypeFilter.load(), std::string(18, '0'));
    EXPECT_NE(SettingsText().find("TypeFilter=000000000000000000"), std::string::npos);
    EXPECT_EQ(frame->lsrTypes->item(0)->checkState(), Qt::Unchecked);
    EXPECT_TRUE(nws::SPCLoaderState().ReportsChanged.load());
    EXPECT_EQ(calls, (std::vector<std::string>{"start SPC forced"}));

    calls.clear();
    // The item's row is its place in the filter string: row 3 sets the fourth character and leaves
    // the others at 0.
    frame->lsrTypes->item(3)->setCheckState(Qt::Checked); // the user checks "Hail"
    EXPECT_EQ(Settings.NWSLSRTypeFilter.load(), "000100000000000000");

    // Typing changes the stored value at once; the reports are rebuilt only when the edit is left.
    nws::SPCLoaderState().ReportsChanged = false;
    calls.clear();
    // The keys have to go to the line edit inside the spin box, which is a child widget of it.
    QLineEdit *edit = frame->LSRMagnitudeValue->findChild<QLineEdit *>();
    ASSERT_NE(edit, nullptr);
    // With the old number selected, the typed digits replace it; otherwise they would be added to
    // it.
    frame->LSRMagnitudeValue->selectAll();
    QTest::keyClicks(edit, "65");
    EXPECT_FLOAT_EQ(Settings.NWSLSRMagnitudeFilterValue.load(), 65);
    EXPECT_NE(SettingsText().find("MagnitudeFilterValue=65"), std::string::npos);
    EXPECT_FALSE(nws::SPCLoaderState().ReportsChanged.load());
    EXPECT_TRUE(calls.empty());
    // Return ends the edit, and only now is the rebuild asked for, once for both digits.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(nws::SPCLoaderState().ReportsChanged.load());
    EXPECT_EQ(calls, (std::vector<std::string>{"start SPC forced"}));

    calls.clear();
    QTest::mouseClick(frame->LSRMagnitudeFilter, Qt::LeftButton);
    EXPECT_TRUE(Settings.NWSLSRMagnitudeFilter.load());
    // The search text cannot match the other key by mistake: in "MagnitudeFilterValue=65" the word
    // "Value" stands before the equals sign.
    EXPECT_NE(SettingsText().find("MagnitudeFilter=1"), std::string::npos);
    EXPECT_EQ(calls, (std::vector<std::string>{"start SPC forced"}));
}

TEST_F(NWSFrame, SwitchesAndDiscussionKinds) {
    QTest::mouseClick(frame->sSlider1, Qt::LeftButton);
    EXPECT_TRUE(ProductsStatus.NWSAdvisoriesOn.load());
    // The missing zones bring up a message but do not stop the switch: the status is saved, and
    // the loader and the zone layers are still called.
    ASSERT_EQ(shown.size(), 1u) << "no forecast zones in the data folder";
    EXPECT_EQ(shown[0].second,
              "GIS Complement must be downloaded and installed for this layer. See Settings->GIS System");
    EXPECT_EQ(calls, (std::vector<std::string>{"save status", "start alerts", "zones"}));

    calls.clear();
    QTest::mouseClick(frame->sSlider2, Qt::LeftButton);
    EXPECT_TRUE(ProductsStatus.NWSConvectiveOutlooksOn.load());
    EXPECT_EQ(nws::SPCLoaderState().ConvectiveParsedPath.load(), "");
    EXPECT_EQ(calls, (std::vector<std::string>{"save status", "start SPC forced"}));

    calls.clear();
    // The step before emptied the path, so the marker is set again to show that a change of the
    // discussion kinds leaves the outlook alone.
    nws::SPCLoaderState().ConvectiveParsedPath.store("parsed.zip");
    QTest::mouseClick(frame->MDWinter, Qt::LeftButton);
    // The box is compared with the setting and not with a fixed value, so the test holds whichever
    // way the default is set.
    EXPECT_EQ(frame->MDWinter->isChecked(), Settings.NWSMesoscaleDiscussionShowWinter.load());
    EXPECT_TRUE(nws::SPCLoaderState().DiscussionsChanged.load());
    EXPECT_EQ(nws::SPCLoaderState().ConvectiveParsedPath.load(), "parsed.zip");
    EXPECT_NE(SettingsText().find("ShowWinterMDs="), std::string::npos);
    EXPECT_EQ(calls, (std::vector<std::string>{"start SPC forced"}));

    QTest::mouseClick(frame->AdvLineStyle, Qt::LeftButton);
    EXPECT_EQ(shown.back().second, "Line style \"NWSAdvisories\" not found: please reinstall.");
    QTest::mouseClick(frame->MDText, Qt::LeftButton);
    // `shown` is not cleared between the steps of this test, so the newest entry is the one to
    // look at.
    EXPECT_EQ(shown.back().first, "browser");
    EXPECT_EQ(shown.back().second, Configuration.serviceHosts.SPC.load() + "/products/spcmdrss.xml");
}

TEST_F(NWSFrame, OutlookTextShownThroughTheOneShotTimer) {
    testsupport::TLoopbackServer server;
    // The outlook texts as the NWS gateway files them, named by WMO heading and AWIPS identifier.
    const std::string day48 = "/data/raw/ac/acus48.kwns.swo.d48.txt";
    // The text is served with bare line feeds, and the window must get it with CRLF.
    server.Handle(day48, [](const auto &, auto &out) { out.Send(200, "DAY 4-8 OUTLOOK\nLINE TWO\n"); });
    const std::string savedHost = Configuration.serviceHosts.NWSTextProducts.load();
    Configuration.serviceHosts.NWSTextProducts = server.URL("");
    // Index 5 is day 6, which has no text of its own: it shares the one for days 4 to 8, hence
    // SWOD48.
    ProductsStatus.NWSConvectiveOutlooksDayIdx = 5;
    QTest::mouseClick(frame->OutlookText, Qt::LeftButton);
    QElapsedTimer t;
    t.start();
    // The text is handed over by a timer on this thread, which fires only while events are
    // processed; a plain sleep would hold it up. After 10 seconds the loop gives up, and the count
    // below reports the failure.
    while (shown.size() < 2 && t.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // Put back before the assertion, which leaves the test at once when it fails.
    Configuration.serviceHosts.NWSTextProducts = savedHost;
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].first, "NWS Text Product: SWOD48");
    EXPECT_EQ(shown[0].second, "Loading " + server.URL(day48) + "...") << "the window opens at once";
    EXPECT_EQ(shown[1].first, "NWS Text Product: SWOD48");
    EXPECT_EQ(shown[1].second, "DAY 4-8 OUTLOOK\r\nLINE TWO\r\n");
    EXPECT_FALSE(frame->TextProductDisplayTimer->isActive());
    const std::string host = Configuration.serviceHosts.NWSTextProducts.load();
    // Days 1 to 3 have one address each, which differ in both the heading number and the day.
    EXPECT_EQ(hazards::OutlookTextURL(0), host + "/data/raw/ac/acus01.kwns.swo.dy1.txt");
    EXPECT_EQ(hazards::OutlookTextURL(1), host + "/data/raw/ac/acus02.kwns.swo.dy2.txt");
    EXPECT_EQ(hazards::OutlookTextURL(2), host + "/data/raw/ac/acus03.kwns.swo.dy3.txt");
}

// "Read text product..." from a host that answers 404 or is closed says so in the text window, with the
// address asked.
TEST_F(NWSFrame, OutlookTextThatCannotBeFetchedSaysWhy) {
    testsupport::TLoopbackServer server;
    const std::string savedHost = Configuration.serviceHosts.NWSTextProducts.load();
    // A server is started only to get an address and is gone when the lambda returns, so nothing
    // listens on that port any more and the connection fails.
    const std::string closed = [] {
        testsupport::TLoopbackServer gone;
        return gone.URL("");
    }();
    struct TCase {
        std::string host, why;
    };
    // The first host runs but has nothing registered for the path, which gives the 404; the second
    // cannot be reached at all.
    for (const TCase &c : {TCase{server.URL(""), "HTTP 404 Not Found"}, TCase{closed, "Couldn't connect to server"}}) {
        // The wait below counts to two entries, the loading notice and the result, so each case
        // must begin with none.
        shown.clear();
        Configuration.serviceHosts.NWSTextProducts = c.host;
        ProductsStatus.NWSConvectiveOutlooksDayIdx = 0;
        QTest::mouseClick(frame->OutlookText, Qt::LeftButton);
        QElapsedTimer t;
        t.start();
        while (shown.size() < 2 && t.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_EQ(shown.size(), 2u) << c.host;
        EXPECT_EQ(shown[1].first, "NWS Text Product: SWODY1");
        EXPECT_EQ(shown[1].second, "Could not load " + c.host + "/data/raw/ac/acus01.kwns.swo.dy1.txt: " + c.why);
    }
    Configuration.serviceHosts.NWSTextProducts = savedHost;
}

// The discussion feed without a web browser to open it: the user is told, with its address.
TEST_F(NWSFrame, DiscussionFeedWithoutABrowserSaysSo) {
    browser = false;
    QTest::mouseClick(frame->MDText, Qt::LeftButton);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].first, "browser");
    EXPECT_EQ(shown[1].first, "message");
    EXPECT_EQ(shown[1].second, "No web browser opened " + Configuration.serviceHosts.SPC.load() +
                                   "/products/spcmdrss.xml: open it in a browser to read the discussions.");
}

// How many hours of storm reports are drawn: its control beside the filters, written at once.
TEST_F(NWSFrame, StormReportHoursHaveTheirControl) {
    QSpinBox *hours = frame->findChild<QSpinBox *>("LSRWithinHours");
    ASSERT_NE(hours, nullptr);
    EXPECT_EQ(hours->value(), 2) << "the setting's default";
    // Changed behind the frame's back, so the spin box shows 6 only if filling reads the setting.
    Settings.NWSLSRShowReportsWithinHours = 6;
    frame->UpdateMapControlsFromSettings();
    EXPECT_EQ(hours->value(), 6);
    calls.clear();
    hours->setValue(24);
    EXPECT_FLOAT_EQ(Settings.NWSLSRShowReportsWithinHours.load(), 24);
    EXPECT_NE(SettingsText().find("ShowReportsWithinHours=24"), std::string::npos);
    EXPECT_TRUE(calls.empty()) << "the reports are drawn by the hours at once; nothing is loaded";
}

// The alert types and storm report types are shown whole.
TEST_F(NWSFrame, ListsShowTheirNamesWhole) {
    gistest::WriteText(data.Data() / "NWSAdvisories.dat",
                       "Hurricane Force Wind Warning|1|205,92,92,255|\r\nSmall Craft Advisory|1|216,191,216,255|\r\n"
                       "Lakeshore Flood Advisory|1|124,252,0,255|\r\nWinter Weather Advisory|1|123,104,238,255|\r\n");
    LoadNWSAdvisoryTypes();
    frame->UpdateMapControlsFromSettings();
    // The lists get their real width only when the frame is laid out, which showing it brings
    // about.
    frame->show();
    for (QListWidget *list : {frame->AdvTree, frame->lsrTypes})
        EXPECT_GE(list->viewport()->width(), list->sizeHintForColumn(0)) << list->objectName().toStdString();
}

TEST_F(NWSFrame, FrameAsShown) {
    // Sets the font first, as the text would otherwise be drawn with whatever the machine offers.
    ASSERT_TRUE(testsupport::UseDejaVuSans());
    gistest::WriteText(
        data.Data() / "NWSAdvisories.dat",
        "Tornado Warning|1|255,0,0,255|\r\nWind Advisory|1|210,180,140,255|\r\nGale Warning|0|221,160,221,255|\r\n");
    LoadNWSAdvisoryTypes();
    frame->UpdateMapControlsFromSettings();
    frame->resize(1000, 160);
    frame->show();
    const QImage image = testsupport::GrabWidget(*frame, "nws_ui_frame");
    ASSERT_FALSE(image.isNull());
    // A rough check and no comparison of pixels: an empty or single-coloured picture would have
    // far fewer colours.
    EXPECT_GT(testsupport::DistinctColours(image), 8);
}

} // namespace
