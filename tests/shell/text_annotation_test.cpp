// Text annotations: the "Text Annotations" window driven with Qt Test (New, Delete, the list's
// texts, the code-page message), the two files read back, the pairing of texts and positions at
// load, and the placement that ends with the map window's mouse-up.
#include "render/render.h"
#include "render/render_dx11.h"
#include "shell/text_annotation.h"
#include "smallwin_fixture.h"

#include <QListWidget>
#include <QPushButton>

namespace {

using smallwin::Slurp;
using smallwin::SmallWindowTest;
namespace fs = std::filesystem;

// Drives the annotation window with real clicks and checks the outcome in three places: the list,
// the shared annotation state and the two files on disk. The text prompt and the message box are
// replaced by hooks, so a click on New takes its text from Answer() and messages collect in
// Shown() without a dialog waiting for input. That state is global, so the fixture frees the
// annotations before and after each test and puts the draw size back.
std::vector<std::string> &Shown() {
    static std::vector<std::string> shown;
    return shown;
}
std::string &Answer() {
    static std::string answer;
    return answer;
}

class TextAnnotations : public SmallWindowTest {
protected:
    void SetUp() override {
        SmallWindowTest::SetUp();
        FreeTextAnnotations();
        savedSize_ = DrawTargetSize;
        // A new annotation starts at a third of the draw size, so 900 x 600 gives the 300,200 the
        // tests expect.
        DrawTargetSize = {900, 600};
        Shown().clear();
        core::SetShowMessageHook([](const std::string &t) { Shown().push_back(t); });
        TextAnnotationPrompt = [](std::string &text) {
            text = Answer();
            return true;
        };
    }
    void TearDown() override {
        FrmTextAnnotation()->hide();
        FreeTextAnnotations();
        TextAnnotationPrompt = nullptr;
        core::SetShowMessageHook(nullptr);
        DrawTargetSize = savedSize_;
        SmallWindowTest::TearDown();
    }
    std::string Strings() const { return Slurp(DataPath("TextAnnotationStrings.dat")); }
    std::string Positions() const { return Slurp(DataPath("TextAnnotationPositions.dat")); }
    // The answer is set before the click because the click is delivered synchronously and the
    // prompt reads Answer() while it runs.
    TFrmTextAnnotation *NewVia(const std::string &text) {
        TFrmTextAnnotation *w = FrmTextAnnotation();
        Answer() = text;
        QTest::mouseClick(w->NewButton(), Qt::LeftButton);
        return w;
    }

    TDrawTargetSize savedSize_;
};

TEST_F(TextAnnotations, NewIsPlacedAtAThirdThenWhereTheMouseIsReleased) {
    TFrmTextAnnotation *w = FrmTextAnnotation();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_FALSE(w->DeleteButton()->isEnabled());
    EXPECT_FALSE(w->FontButton()->isEnabled());
    NewVia("  Storm shelter open  ");
    // New leaves the fresh annotation, index 0, in placement; -1 means that none is being placed.
    EXPECT_EQ(PlacingTextAnnotation, 0);
    // The outer spaces are trimmed before the text is stored, and each record ends in CRLF.
    EXPECT_EQ(Strings(), "Storm shelter open\r\n");
    EXPECT_EQ(Positions(), "300,200\r\n");
    ASSERT_EQ(w->List()->count(), 1);
    EXPECT_EQ(w->List()->currentRow(), 0);
    EXPECT_TRUE(w->DeleteButton()->isEnabled());
    EXPECT_TRUE(w->AppearanceButton()->isEnabled());
    testsupport::GrabWidget(*w, "text_annotations");

    CursorScreenPos.X = 120;
    CursorScreenPos.Y = 45;
    // Ending the placement takes the cursor position and rewrites the positions file at once,
    // replacing 300,200 with 120,45.
    EXPECT_TRUE(EndTextAnnotationPlacement());
    EXPECT_EQ(PlacingTextAnnotation, -1);
    EXPECT_EQ(Positions(), "120,45\r\n");
    EXPECT_FALSE(EndTextAnnotationPlacement()); // nothing being placed any more
}

TEST_F(TextAnnotations, ListCutsLongTexts) {
    TFrmTextAnnotation *w = FrmTextAnnotation();
    NewVia("abcdefghijklmnopqrstuvwxy"); // 25
    // Exactly 20 letters also get the dots, although none is cut, so the 20-letter and 25-letter
    // texts look alike in the list.
    NewVia("abcdefghijklmnopqrst");      // 20
    NewVia("short");
    ASSERT_EQ(w->List()->count(), 3);
    EXPECT_EQ(w->List()->item(0)->text(), "abcdefghijklmnopqrst...");
    EXPECT_EQ(w->List()->item(1)->text(), "abcdefghijklmnopqrst...");
    EXPECT_EQ(w->List()->item(2)->text(), "short");
    EXPECT_EQ(w->List()->currentRow(), 0); // the selection stays while it is in range
    // A cancelled or blank answer adds nothing.
    NewVia("   ");
    EXPECT_EQ(w->List()->count(), 3);
}

TEST_F(TextAnnotations, AccentedLettersAreToldAndStoredInTheCodePage) {
    TFrmTextAnnotation *w = FrmTextAnnotation();
    NewVia("Caf\xC3\xA9 M\xC3\xBCller");
    ASSERT_EQ(Shown().size(), 2u);
    EXPECT_EQ(Shown()[0], "Unicode characters not supported. Converting to ASCII, which may product undesirable text");
    // Each accented letter is two bytes in UTF-8 but one in the file: C3 A9 becomes E9.
    EXPECT_EQ(Strings(), "Caf\xE9 M\xFCller\r\n");
    EXPECT_EQ(w->List()->item(0)->text(), QString::fromUtf8("Caf\xC3\xA9 M\xC3\xBCller"));
    // The euro sign has a place in Windows-1252, at 80 hex; the Chinese character has none and
    // becomes a question mark.
    EXPECT_EQ(Utf8ToWindows1252("\xE2\x82\xAC \xE4\xB8\xAD"), "\x80 ?");
}

TEST_F(TextAnnotations, DeletingTheOnlyOneEmptiesBothFiles) {
    TFrmTextAnnotation *w = NewVia("first");
    QTest::mouseClick(w->DeleteButton(), Qt::LeftButton);
    EXPECT_EQ(w->List()->count(), 0);
    // The annotation was still being placed when it was deleted, so deleting must end the
    // placement too.
    EXPECT_EQ(PlacingTextAnnotation, -1);
    EXPECT_TRUE(fs::exists(DataPath("TextAnnotationStrings.dat")));
    EXPECT_EQ(Strings(), "");
    EXPECT_EQ(Positions(), "");
    NewVia("second");
    EXPECT_EQ(Strings(), "second\r\n");
    EXPECT_EQ(Positions(), "300,200\r\n");
}

TEST_F(TextAnnotations, BadPositionLinesKeepTheOthersInStep) {
    // Each temporary stream closes at the end of its statement, so the files are complete before
    // the load reads them.
    std::ofstream(DataPath("TextAnnotationStrings.dat"), std::ios::binary) << "one\r\ntwo\r\nthree\r\nfour\r\n";
    std::ofstream(DataPath("TextAnnotationPositions.dat"), std::ios::binary)
        << "10,20\r\n30;40\r\n50,60,70\r\n80,90\r\n";
    LoadTextAnnotations();
    const auto a = TextAnnotationsSnapshot();
    ASSERT_TRUE(a);
    ASSERT_EQ(a->size(), 4u);
    // The second line lacks a comma and the third has a number too many. Both fall back to a third
    // of 900 x 600 instead of being skipped, so "four" still pairs with 80,90.
    const std::pair<int, int> expected[] = {{10, 20}, {300, 200}, {300, 200}, {80, 90}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*a)[i].Position.X, expected[i].first);
        EXPECT_EQ((*a)[i].Position.Y, expected[i].second);
    }
    EXPECT_EQ((*a)[3].Text, "four");
    // A second load keeps what is held.
    std::ofstream(DataPath("TextAnnotationStrings.dat"), std::ios::binary) << "other\r\n";
    // The strings file now holds one line, so a count of four shows that it was not read again.
    LoadTextAnnotations();
    EXPECT_EQ(TextAnnotationsSnapshot()->size(), 4u);
}

TEST_F(TextAnnotations, NothingLoadsWithoutThePositionsFile) {
    std::ofstream(DataPath("TextAnnotationStrings.dat"), std::ios::binary) << "one\r\n";
    LoadTextAnnotations();
    // The snapshot is null here, not an empty list, and UpdateList must cope with that.
    EXPECT_FALSE(TextAnnotationsSnapshot());
    FrmTextAnnotation()->UpdateList();
    EXPECT_EQ(FrmTextAnnotation()->List()->count(), 0);
}

} // namespace
