// The Placefile Manager window under Xvfb: duplicates refused ignoring case, the path field
// cleared by a click, titles in the list, deletion of a loading layer asks first, the parser
// messages shown, and the provider domain's placefiles not refreshed by hand.
#include "gis/placefiles/placefile_manager.h"

#include "placefile_test_support.h"
#include "support/loopback_http.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace placefiletest;

namespace {

// The hooks installed in SetUp append here in place of real dialogs: gMessages takes plain
// notices, gQuestions the yes/no prompts, gLarge the second argument of the large text display.
// SetUp empties them, so a test can compare whole lists.
std::vector<std::string> gMessages, gQuestions, gLarge;
// What the AskYesNo hook answers. SetUp leaves it alone, so a test that reaches a prompt sets it
// beforehand.
bool gAnswer = false;

// Qt allows one application object per process, so an existing one is reused. argc and argv are
// static because QApplication goes on referring to them after its constructor returns.
QApplication &App() {
    static int argc = 1;
    static char name[] = "viz4_gis_tests";
    static char *argv[] = {name, nullptr};
    static QApplication *app = QCoreApplication::instance() ? static_cast<QApplication *>(QCoreApplication::instance())
                                                            : new QApplication(argc, argv);
    return *app;
}

class PlacefileManagerWindow : public ::testing::Test {
protected:
    gistest::TempDataFolder data;
    std::unique_ptr<TFrmPlacefiles> window;

    void SetUp() override {
        App();
        gMessages.clear();
        gQuestions.clear();
        gLarge.clear();
        // Installed before the window is built, so that anything raised during construction is
        // captured too instead of blocking the run on a dialog.
        gis::PlacefileManagerHooks.ShowMessage = [](const std::string &t) { gMessages.push_back(t); };
        gis::PlacefileManagerHooks.AskYesNo = [](const std::string &t) {
            gQuestions.push_back(t);
            return gAnswer;
        };
        gis::PlacefileManagerHooks.DisplayLargeString = [](const std::string &, const std::string &t) {
            gLarge.push_back(t);
        };
        PlacefileLocations.clear();
        window = std::make_unique<TFrmPlacefiles>();
    }
    void TearDown() override {
        // The window goes before the layers and locations it lists are released, and the hooks are
        // reset once it is gone.
        window.reset();
        FreeAllPlacefileLayers();
        PlacefileLocations.clear();
        gis::PlacefileManagerHooks = gis::TPlacefileManagerHooks{};
        gis::PlacefileProviderDomain.clear();
    }
    // A layer parsed from text, in the next slot, saved under location.
    std::shared_ptr<TMapPlacefileLayer> AddLayer(const std::string &location, const std::string &text) {
        // The number of saved locations names the file: l0.txt for the first layer of a test,
        // l1.txt for the second.
        const fs::path path = data.Root() / ("l" + std::to_string(PlacefileLocations.size()) + ".txt");
        gistest::WriteText(path, text);
        auto layer = std::make_shared<TMapPlacefileLayer>(location);
        // Reserved before the layer is stored, because uniqueId is the index into PlacefileLayers
        // below.
        layer->uniqueId = ReservePlacefileLayerSlot();
        layer->Parse(path.string());
        {
            // Held just for the store; the scope ends before SavePlacefileList runs.
            std::lock_guard lock(PlacefileLayersLock);
            PlacefileLayers[static_cast<size_t>(layer->uniqueId.load())] = layer;
        }
        PlacefileLocations.push_back(location);
        SavePlacefileList("");
        return layer;
    }
};

TEST_F(PlacefileManagerWindow, RefusesASavedLocationIgnoringCaseAndClearsThePathOnClick) {
    AddLayer("/data/Storms.txt", "Title: Storm Reports\n");
    window->show();
    // Differs from the saved location in case and in the blanks around it, and must still count as
    // the same placefile.
    window->plPath->setText("  /DATA/storms.TXT ");
    window->sBitBtn1->click();
    EXPECT_EQ(gMessages, std::vector<std::string>{"Placefile already loaded"});
    EXPECT_EQ(PlacefileLocations.size(), 1u);

    // sendEvent delivers the press synchronously, so the field can be checked on the next line
    // without running an event loop.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(window->plPath, &press);
    EXPECT_TRUE(window->plPath->text().isEmpty());
}

// Enter (main keyboard or keypad) in the address box loads as the Load button does.
TEST_F(PlacefileManagerWindow, EnterInTheAddressBoxLoads) {
    AddLayer("/data/Storms.txt", "Title: Storm Reports\n");
    window->show();
    // Qt gives the two keys different codes, and the keypad one also carries KeypadModifier, so a
    // handler that tests for one code would miss the other.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Emptied on each pass so that the second key has to produce its own message.
        gMessages.clear();
        window->plPath->setText("/data/storms.txt");
        QKeyEvent press(QEvent::KeyPress, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QCoreApplication::sendEvent(window->plPath, &press);
        EXPECT_EQ(gMessages, std::vector<std::string>{"Placefile already loaded"}) << key;
    }
}

TEST_F(PlacefileManagerWindow, ListShowsTitlesAndTheLastUpdate) {
    AddLayer("/data/Storms.txt", "Title: Storm Reports\n");
    // A saved location with no layer behind it: it still gets a row, but one without an update
    // time, offering Load instead of Refresh.
    PlacefileLocations.push_back("/data/never-loaded.txt");
    window->UpdatePlacefileList();
    ASSERT_EQ(window->sListBox1->count(), 2);
    EXPECT_EQ(window->sListBox1->item(0)->text().toStdString(), "Storm Reports");
    window->sListBox1->setCurrentRow(0);
    EXPECT_NE(window->sLabelFX3->text().toStdString(), "-");
    EXPECT_EQ(window->sButton2->text().toStdString(), "Refresh");
    EXPECT_TRUE(window->sButton3->isEnabled());
    window->sListBox1->setCurrentRow(1);
    EXPECT_EQ(window->sLabelFX3->text().toStdString(), "-");
    EXPECT_EQ(window->sButton2->text().toStdString(), "Load");
    EXPECT_FALSE(window->sButton4->isEnabled());
}

TEST_F(PlacefileManagerWindow, DeletingALoadingLayerAsksFirst) {
    auto layer = AddLayer("/data/a.txt", "Title: A\n");
    // Set by hand to imitate a running download; no loader is started.
    layer->Downloading = true;
    window->UpdatePlacefileList();
    window->sListBox1->setCurrentRow(0);
    gAnswer = false;
    window->sButton1->click();
    EXPECT_EQ(gQuestions, std::vector<std::string>{"Placefile currently loading. Delete anyways?"});
    // Answering no must leave both the layer and its saved location as they were.
    EXPECT_FALSE(layer->freeFlag.load());
    EXPECT_EQ(PlacefileLocations.size(), 1u);
    gAnswer = true;
    window->sListBox1->setCurrentRow(0);
    window->sButton1->click();
    // Deletion marks the layer through freeFlag; the local shared_ptr keeps the object alive for
    // this check.
    EXPECT_TRUE(layer->freeFlag.load());
    EXPECT_TRUE(PlacefileLocations.empty());
}

TEST_F(PlacefileManagerWindow, ParserMessagesAndHideShow) {
    auto layer = AddLayer("/data/b.txt", "Title: B\nThreshold: far\n");
    AddLayer("/data/c.txt", "Title: C\n");
    window->UpdatePlacefileList();
    window->sListBox1->setCurrentRow(0);
    window->sButton4->click();
    ASSERT_EQ(gLarge.size(), 1u);
    EXPECT_NE(gLarge[0].find("Error: Threshold - bad data section. (Line 2)"), std::string::npos);
    window->sButton3->click();
    EXPECT_FALSE(layer->Visible.load());
    EXPECT_EQ(window->sButton3->text().toStdString(), "Show");
    // Layer C parsed without complaint, so the button gives a plain notice instead of the large
    // text.
    window->sListBox1->setCurrentRow(1);
    window->sButton4->click();
    EXPECT_EQ(gMessages, std::vector<std::string>{"No Placefile parsing errors or messages."});
}

TEST_F(PlacefileManagerWindow, PlacefileAnswering404ShowsTheFailureAndNoUpdate) {
    testsupport::TLoopbackServer server;
    server.ServeStatus("/missing.txt", 404, "<html>not here</html>");
    window->show();
    window->plPath->setText(QString::fromStdString(server.URL("/missing.txt")));
    window->sBitBtn1->click();
    // The loader has to finish before its result is read. Events it may have posted are then
    // processed, and the window's timer handler is called directly rather than waited for.
    ASSERT_TRUE(gis::WaitForPlacefileLoaders(20000));
    QApplication::processEvents();
    window->placeUITimer();
    ASSERT_EQ(window->sListBox1->count(), 1);
    window->sListBox1->setCurrentRow(0);
    EXPECT_EQ(window->sLabelFX3->text().toStdString(), "Download failed: HTTP 404 Not Found\nLast good update: none");
    window->sButton4->click();
    ASSERT_EQ(gLarge.size(), 1u);
    EXPECT_NE(gLarge[0].find("Error: Placefile download failed - HTTP 404 Not Found."), std::string::npos);
    EXPECT_TRUE(gMessages.empty());
}

TEST_F(PlacefileManagerWindow, ProviderDomainCannotBeRefreshedByHand) {
    // The address is just the saved location here; the text is parsed from a local file and
    // nothing is requested.
    AddLayer("https://placefiles.example.com/x.txt", "Title: Provider\n");
    gis::PlacefileProviderDomain = "placefiles.example.com";
    window->UpdatePlacefileList();
    window->sListBox1->setCurrentRow(0);
    EXPECT_EQ(window->sButton2->text().toStdString(), "Refresh");
    // The button still reads Refresh because a layer exists; the match with the provider domain is
    // what disables it.
    EXPECT_FALSE(window->sButton2->isEnabled());
}

} // namespace
