// Placefiles cut by a failed transfer: what the parser says and keeps of a block the cut left open.
#include "placefile_test_support.h"

#include <gtest/gtest.h>

using namespace placefiletest;

namespace {

class PlacefileCut : public ::testing::Test {
protected:
    gistest::TempDataFolder data;
    fs::path Dir() const { return data.Root() / "pf"; }
    std::unique_ptr<TMapPlacefileLayer> Parse(const std::string &text) { return ParseAt(Dir() / "cut.txt", text); }
    std::string Sheet(int w, int h) {
        const fs::path p = Dir() / ("sheet" + std::to_string(w) + "x" + std::to_string(h) + ".png");
        WriteSheet(p, w, h, false);
        return p.string();
    }
};

// A placefile cut by a failed transfer inside a block: the parser-errors window says so with the line
// where the block began, and the unclosed block is left out (an object with all it holds); the whole
// blocks before it stay.
TEST_F(PlacefileCut, AFileEndingInsideABlockSaysSoAndDropsTheBlock) {
    const std::string sheet = Sheet(4, 4);
    const std::string whole = "Title: cut\nColor: 255 0 0\nLine: 2, 0, \"first\"\n35,-97\n35,-96\nEnd:\n"
                              "Place: 35, -97, KTLX\n";
    struct TCase {
        std::string tail;
        const char *message;
        TPlacefileCommandKind kind; // the kind of the unclosed block
        size_t whole;               // commands of that kind the whole blocks give
    } cases[] = {
        {"Line: 3, 0, \"second\"\n36,-97\n36,-96\n", "file ends inside a Line: block (Line 8)",
         TPlacefileCommandKind::Line, 1},
        {"Triangles:\n36,-97\n36,-96\n37,-96", "file ends inside a Triangles: block (Line 8)",
         TPlacefileCommandKind::Triangle, 0},
        {"Polygon:\n36,-97\n36,-96\n37,-96\n", "file ends inside a Polygon: block (Line 8)",
         TPlacefileCommandKind::Polygon, 0},
        {"Image: " + sheet + "\n36,-97,0,0\n36,-96,1,0\n", "file ends inside an Image: block (Line 8)",
         TPlacefileCommandKind::Image, 0},
        // Three Object: statements, two End: statements.
        {"Object: 35, -97\nText: 1, 2, 1, a\nEnd:\nObject: 36, -97\nEnd:\nObject: 37, -97\nText: 1, 2, 1, b\n",
         "file ends inside an Object: block (Line 13)", TPlacefileCommandKind::ObjectBegin, 2},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.message);
        const auto layer = Parse(whole + c.tail);
        EXPECT_EQ(Messages(*layer), std::vector<std::string>{c.message});
        EXPECT_TRUE(layer->Renderable);
        EXPECT_EQ(CommandsOf<TMapPlacefileDrawingCommand>(*layer, c.kind).size(), c.whole);
        EXPECT_EQ(CommandsOf<TMapPlacefileDrawingCommand_Place>(*layer, TPlacefileCommandKind::Place).size(), 1u);
        // Closed, the same block gives no message and stays.
        const auto closed = Parse(whole + c.tail + "\nEnd:\n");
        EXPECT_TRUE(closed->eMessages.empty()) << closed->eMessages;
        EXPECT_EQ(CommandsOf<TMapPlacefileDrawingCommand>(*closed, c.kind).size(), c.whole + 1);
    }
    // The texts of the closed object stay, the one of the unclosed object goes.
    const auto objects = Parse(whole + cases[4].tail);
    const auto texts = CommandsOf<TMapPlacefileDrawingCommand_Text>(*objects, TPlacefileCommandKind::Text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0]->text, "a");
}

} // namespace
