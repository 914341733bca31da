// The advisories window of a clicked zone, driven as the map window drives it, with the alerts' CAP
// documents served by a loopback alert host.
#include "hazards/advisory_display.h"

#include "core/settings.h"
#include "gis/gis_test_support.h"
#include "support/loopback_http.h"
#include "support/widget_grab.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

std::string CAP(const std::string &event, const std::string &description, const std::string &area) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<alert xmlns=\"urn:oasis:names:tc:emergency:cap:1.2\">\n"
           "<identifier>x</identifier>\n<info>\n<language>en-US</language>\n<category>Met</category>\n<event>" +
           event +
           "</event>\n<urgency>Expected</urgency>\n<severity>Moderate</severity>\n<certainty>Likely</certainty>\n"
           "<effective>2024-03-05T10:00:00-06:00</effective>\n<expires>2024-03-05T18:00:00-06:00</expires>\n"
           "<description>" +
           description + "</description>\n<area>\n<areaDesc>" + area + "</areaDesc>\n</area>\n</info>\n</alert>\n";
}

class AdvisoriesWindow : public ::testing::Test {
protected:
    gistest::TempDataFolder data;
    testsupport::TLoopbackServer server;
    const std::string savedHost = Configuration.serviceHosts.NWSAlerts.load();
    const std::string savedFormat = Configuration.labelTimeFmt.load();
    const uint8_t savedStamp = Configuration.labelIncTimestamp;
    const bool savedZone = Configuration.labelTimeZone;
    std::unique_ptr<TFrmAdvisories> window;

    void SetUp() override {
        // Times shown in UTC with the zone's name.
        Configuration.labelTimeFmt = "M/d/yyyy hh:mm:ss AMPM";
        Configuration.labelIncTimestamp = 1;
        Configuration.labelTimeZone = true;
        fs::create_directories(data.Data() / "Text");
        Configuration.serviceHosts.NWSAlerts = server.URL("");
        server.Handle("/cap", [](const testsupport::TLoopbackRequest &req, auto &out) {
            if (req.Target.find("x=A") != std::string::npos)
                out.Send(200, CAP("Wind Advisory", "* WHAT...South winds 25 to 35 mph.\n\n* WHERE...Franklin County.",
                                  "Franklin; Gasconade"));
            else
                out.Send(200, CAP("Flood Watch", "Heavy rain.", "Franklin"));
        });
        window = std::make_unique<TFrmAdvisories>();
    }
    void TearDown() override {
        window.reset();
        ActiveNWSAdvisories.store(std::make_shared<const TNWSAdvisoryList>());
        Configuration.serviceHosts.NWSAlerts = savedHost;
        Configuration.labelTimeFmt = savedFormat;
        Configuration.labelIncTimestamp = savedStamp;
        Configuration.labelTimeZone = savedZone;
    }
    void Alerts(const std::vector<std::pair<std::string, std::string>> &linksAndEvents) {
        auto list = std::make_shared<TNWSAdvisoryList>();
        for (const auto &[link, event] : linksAndEvents) {
            TNWSAdvisory &a = list->emplace_back();
            a.link = link;
            a.advTypeString = event;
            a.cUGC = {"MO061", "MO062"};
        }
        TNWSAdvisory &other = list->emplace_back();
        other.link = server.URL("/cap?x=Other");
        other.advTypeString = "Gale Warning";
        other.cUGC = {"AM630"};
        ActiveNWSAdvisories.store(std::move(list));
    }
    // Clicks the zone and lets the loader's hand-overs reach the window.
    bool Click(const std::string &zone) {
        window->LoadAdvisoriesFromPFZone(zone);
        QElapsedTimer t;
        t.start();
        while (window->LoaderRunning() || !window->isVisible()) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            if (t.elapsed() > 10000)
                return false;
        }
        QApplication::processEvents();
        return true;
    }
    std::vector<std::string> Tabs() const {
        std::vector<std::string> tabs;
        for (int i = 0; i < window->sTabControl1->count(); ++i)
            tabs.push_back(window->sTabControl1->tabText(i).toStdString());
        return tabs;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (QLabel *l :
             {window->sLabelFX1, window->sLabelFX3, window->sLabelFX8, window->sLabelFX10, window->sLabelFX11})
            texts.push_back(l->text().toStdString());
        return texts;
    }
};

TEST_F(AdvisoriesWindow, AZoneWithoutAlertsShowsTheLoadingTexts) {
    Alerts({{server.URL("/cap?x=A"), "Wind Advisory"}});
    ASSERT_TRUE(Click("MO099"));
    EXPECT_EQ(window->windowTitle().toStdString(), "NWS Advisories Explorer");
    EXPECT_TRUE(Tabs().empty());
    EXPECT_EQ(Texts(), (std::vector<std::string>{"NWS Advisory loading...", "Loading...", "-", "-", "-"}));
    EXPECT_EQ(window->DescriptionText(), "LOADING...");
    EXPECT_EQ(window->sLabelFX5->text().toStdString(), "-");
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(AdvisoriesWindow, TwoAlertsGiveTwoTabsTheFirstShown) {
    Alerts({{server.URL("/cap?x=A"), "Wind Advisory"}, {server.URL("/cap?x=B"), "Flood Watch"}});
    ASSERT_TRUE(Click("MO061"));
    EXPECT_EQ(Tabs(), (std::vector<std::string>{"Wind Advisory", "Flood Watch"}));
    EXPECT_EQ(window->sTabControl1->currentIndex(), 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Wind Advisory", "For: Franklin; Gasconade", "Expected", "Moderate",
                                                 "Likely"}));
    EXPECT_EQ(window->DescriptionText(), "* WHAT...South winds 25 to 35 mph.\r\n\r\n* WHERE...Franklin County.")
        << "line feeds shown as CR LF";
    EXPECT_EQ(window->sLabelFX5->text().toStdString(), "3/5/2024 16:00:00 UTC");
    EXPECT_EQ(window->sLabelFX6->text().toStdString(), "3/6/2024 00:00:00 UTC");
    EXPECT_EQ(server.RequestsTo("/cap").size(), 2u);

    QTest::mouseClick(window->sTabControl1, Qt::LeftButton, {}, window->sTabControl1->tabRect(1).center());
    EXPECT_EQ(window->sTabControl1->currentIndex(), 1);
    EXPECT_EQ(window->sLabelFX1->text().toStdString(), "Flood Watch");
    EXPECT_EQ(window->sLabelFX3->text().toStdString(), "For: Franklin");
    testsupport::GrabWidget(*window, "advisories_window");
}

TEST_F(AdvisoriesWindow, ALinkWithoutKeyGivesATabButChangesNoLabel) {
    Alerts({{server.URL("/cap?x=A"), "Wind Advisory"}, {server.URL("/alerts/urn:oid:2.49.0.1.840"), "Flood Watch"}});
    ASSERT_TRUE(Click("MO062"));
    EXPECT_EQ(Tabs().size(), 2u);
    const std::vector<std::string> before = Texts();
    window->sTabControl1->setCurrentIndex(1);
    EXPECT_EQ(Texts(), before);
    EXPECT_EQ(server.RequestsTo("/cap").size(), 1u);
    EXPECT_TRUE(server.RequestsTo("/alerts/urn:oid:2.49.0.1.840").empty());
}

// The key after "?x=" is text of the feed: it names no file. Only the alert host is asked.
TEST_F(AdvisoriesWindow, FeedTextNamesNoFileAndOtherHostsAreNotFetched) {
    testsupport::TLoopbackServer elsewhere;
    elsewhere.Handle("/cap", [](const auto &, auto &out) { out.Send(200, CAP("Gale Warning", "x", "y")); });
    Alerts({{server.URL("/cap?x=../../x"), "Wind Advisory"},
            {elsewhere.URL("/cap?x=B"), "Flood Watch"},
            {"file:///etc/passwd?x=C", "Gale Watch"}});
    ASSERT_TRUE(Click("MO061"));
    EXPECT_EQ(Tabs().size(), 3u);
    EXPECT_EQ(server.RequestsTo("/cap").size(), 1u);
    EXPECT_TRUE(elsewhere.Requests().empty());
    std::vector<std::string> written;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(data.Root()))
        if (e.is_regular_file())
            written.push_back(fs::relative(e.path(), data.Data()).string());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], fs::relative(nws::CAPDocumentFile(server.URL("/cap?x=../../x")), data.Data()).string());
    EXPECT_EQ(written[0].rfind("Text/CAP_", 0), 0u) << written[0];
    EXPECT_EQ(window->sLabelFX1->text().toStdString(), "Flood Watch") << "the document fetched under its hash";

    EXPECT_FALSE(nws::LinkOnAlertsHost("https://" + server.URL("").substr(7) + "/cap?x=A")) << "another scheme";
    EXPECT_FALSE(nws::LinkOnAlertsHost("http://127.0.0.1/cap?x=A")) << "another port";
    EXPECT_TRUE(nws::LinkOnAlertsHost(server.URL("/cap?x=A")));
}

} // namespace
