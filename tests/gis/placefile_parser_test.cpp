// The placefile parser: keywords and their messages, comments, blocks, splitting, wrapping, and
// hostile input (every prefix and byte-flipped copies of a placefile that uses every keyword).
#include "placefile_test_support.h"

#include "core/globals_time.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace placefiletest;

namespace {

// Tests hand placefile text to Parse, which writes it under Dir() and returns the parsed layer;
// they then look at the layer's fields, its Commands filtered by kind through CommandsOf, and its
// messages through Messages. Sheet makes the images that icon and image statements refer to.
class PlacefileParser : public ::testing::Test {
protected:
    gistest::TempDataFolder data;
    fs::path Dir() const { return data.Root() / "pf"; }
    // Repeated calls reuse test.txt, so a test may hold several layers but the file has the last
    // text. With remote set, the layer is treated as one that came from elsewhere, which decides
    // whether local resource paths may be read.
    std::unique_ptr<TMapPlacefileLayer> Parse(const std::string &text, bool remote = false) {
        return ParseAt(Dir() / "test.txt", text, remote);
    }
    // Size and alpha are part of the name, so sheets of different shape can coexist in a test: 64
    // by 32 gives sheet64x32.png, 16 by 16 with alpha gives sheet16x16a.png.
    std::string Sheet(int w, int h, bool alpha = false) {
        const fs::path p =
            Dir() / ("sheet" + std::to_string(w) + "x" + std::to_string(h) + (alpha ? "a" : "") + ".png");
        WriteSheet(p, w, h, alpha);
        return p.string();
    }
};

TEST_F(PlacefileParser, TitleKeywordIgnoresCaseButNotSpaceBeforeColon) {
    EXPECT_EQ(Parse("title: My Layer\n")->Title, "My Layer");
    EXPECT_EQ(Parse("TITLE: My Layer\n")->Title, "My Layer");
    // With a space before the colon the line is no longer a Title statement, so the title stays
    // empty.
    EXPECT_EQ(Parse("Title : My Layer\n")->Title, "");
    // Quotes and the colon inside them belong to the title; the trailing blank does not.
    EXPECT_EQ(Parse("Title: \"Quoted: yes\" \n")->Title, "\"Quoted: yes\"");
}

TEST_F(PlacefileParser, ColorFormsGiveOpaqueColoursAndIgnoreAlpha) {
    struct Case {
        const char *line;
        // Alpha sits in the top byte, then red, green and blue. A fourth component of 128 still
        // gives FF on top. Fractions round half to even: 10.5 becomes 10 (0A) and 11.5 becomes 12
        // (0C).
        uint32_t value;
    } cases[] = {{"Color: 255 0 0", 0xFFFF0000u},
                 {"Color: 255,0,0", 0xFFFF0000u},
                 {"Color: 255 0 0 128", 0xFFFF0000u},
                 {"color:   0  128   255", 0xFF0080FFu},
                 {"Color: 10.5 11.5 0", 0xFF0A0C00u}};
    for (const Case &c : cases) {
        auto layer = Parse(std::string(c.line) + "\n");
        const auto colors = CommandsOf<TMapPlacefileDrawingCommand_Color>(*layer, TPlacefileCommandKind::Color);
        ASSERT_EQ(colors.size(), 1u) << c.line;
        EXPECT_EQ(colors[0]->value, c.value) << c.line;
        EXPECT_TRUE(layer->eMessages.empty()) << c.line;
    }
    // Two components are too few, and the statement is refused with a message.
    EXPECT_EQ(Messages(*Parse("Color: 255 0\n")),
              std::vector<std::string>{"Error: Color - bad data section. (Line 1)"});
}

TEST_F(PlacefileParser, SemicolonStartsACommentEvenInsideQuotes) {
    // The comment is cut before the fields are split, so what remains is an unclosed quote holding
    // before, and the hover field is lost with the rest.
    auto layer = Parse("Text: 35, -97, 1, \"before;after\", \"hover\"\n");
    const auto texts = CommandsOf<TMapPlacefileDrawingCommand_Text>(*layer, TPlacefileCommandKind::Text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0]->text.find("after"), std::string::npos);
    EXPECT_NE(texts[0]->text.find("before"), std::string::npos);
    EXPECT_TRUE(texts[0]->hoverText.empty());
}

TEST_F(PlacefileParser, StatementMessagesCarryTheEditorLineNumber) {
    struct Case {
        std::string text;
        std::vector<std::string> messages;
    } cases[] = {
        {"Title: x\n\nThreshold: far\n", {"Error: Threshold - bad data section. (Line 3)"}},
        {"TimeRange: 2024-05-01T12:00:00Z  2024-05-01T13:00:00Z\n", {"Error: TimeRange - bad section. (Line 1)"}},
        {"TimeRange: \n", {"Error: TimeRange - bad section. (Line 1)"}},
        {"TimeRange: 2024-05-01T12:00:00Z\n", {"Error: TimeRange - bad section. (Line 1)"}},
        {"Refresh: abc\n", {"Error: Refresh - bad data section. (Line 1)"}},
        {"RefreshSeconds: 1e99\n", {"Error: RefreshSeconds - bad data section. (Line 1)"}},
        {"End:\n", {"Warning: Apparently extraneous End: statement. (Line 1)"}},
        {"Object: 35\n", {"Error: Object - error parsing statment. (Line 1)"}},
        {"Place: 35, x, Town\n", {"Error: Place - bad data section. (Line 1)"}},
        {"Line: wide, 0\nEnd:\n", {"Error: Line - bad data header. (Line 1)"}},
        {"Line: 2, 0\n35, x\nEnd:\n", {"Error: Line - bad content datum. (Line 2)"}},
        {"Triangles:\n35, -97, 1, 2, x\nEnd:\n", {"Error: Triangle - bad content datum. (Line 2)"}},
        {"Polygon:\n35, y\nEnd:\n", {"Error: Polygon - bad content datum. (Line 2)"}},
        {"Font: 1, big, 1, Arial\n", {"Error: Font - error assembling font. (Line 1)"}},
        {"Text: 35, -97, one, x\n", {"Error: Text - bad data section. (Line 1)"}},
        {"Image: missing.png\nEnd:\n",
         {"Missing resource: \"missing.png\" (Line 1)", "Warning: Apparently extraneous End: statement. (Line 2)"}},
        {"IconFile: 1, 32, 32, 16, 16, \"nowhere.png\"\n", {"Missing resource: \"nowhere.png\" (Line 1)"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Messages(*Parse(c.text)), c.messages) << c.text;
    // A statement that fails on its own content carries no system error of an earlier line.
    const std::string messages = Parse("Image: missing.png\nRefresh: abc\n")->eMessages;
    // eMessages is read directly because Messages leaves out the bracketed code and line break
    // that end the raw text. The substr skips the earlier missing-image message; if the Refresh
    // error were absent, find would give npos and substr would throw.
    EXPECT_EQ(messages.substr(messages.find("Error: Refresh")), "Error: Refresh - bad data section. (Line 2) [0]\r\n");
}

TEST_F(PlacefileParser, TimeRangeReadsIsoTimesAsUtc) {
    // The second time carries an offset of four hours behind UTC, so 09:00 must come out as 13:00.
    auto layer = Parse("TimeRange: 2024-05-01T12:00:00Z 2024-05-01T09:00:00-04:00\n");
    const auto ranges = CommandsOf<TMapPlacefileDrawingCommand_TimeRange>(*layer, TPlacefileCommandKind::TimeRange);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0]->times_specified, 2);
    EXPECT_NEAR(ranges[0]->times[0], core::EncodeDateTime(2024, 5, 1, 12, 0, 0), 1e-9);
    EXPECT_NEAR(ranges[0]->times[1], core::EncodeDateTime(2024, 5, 1, 13, 0, 0), 1e-9);
}

TEST_F(PlacefileParser, RefreshIntervalsAndTheirFailure) {
    auto layer = Parse("Refresh: 2\nRefreshSeconds: 30\n");
    EXPECT_EQ(layer->Refresh.load(), 2);
    EXPECT_EQ(layer->RefreshSeconds.load(), 30);
    auto bad = Parse("Refresh: abc\n");
    // A refused interval leaves -1, which sets it apart from any interval read successfully here.
    EXPECT_EQ(bad->Refresh.load(), -1);
    EXPECT_EQ(Parse("Refresh: 2.5\n")->Refresh.load(), 2); // halves go to the even neighbour
}

TEST_F(PlacefileParser, IconFilesIconsAndTheirCells) {
    const std::string sheet = Sheet(128, 64);
    // An Icon before its IconFile is ignored without a message.
    auto early = Parse("Icon: 35, -97, 0, 3, 1\nIconFile: 3, 32, 32, 16, 16, \"" + sheet + "\"\n");
    // Icon file 3 is not loaded yet when the Icon line is read, and loading it later does not
    // bring the icon back.
    EXPECT_TRUE(CommandsOf<TMapPlacefileDrawingCommand_Icon>(*early, TPlacefileCommandKind::Icon).empty());
    EXPECT_TRUE(early->eMessages.empty());

    auto clamp = Parse("IconFile: 1, 30, 30, 40, 10, \"" + sheet + "\"\n");
    // The hot spot is limited to the cell: 40 in a cell 30 wide becomes 30, while 10 fits and is
    // kept.
    EXPECT_EQ(clamp->Icons[1].hotX, 30);
    EXPECT_EQ(clamp->Icons[1].hotY, 10);

    auto layer = Parse("IconFile: 1, 32, 32, 16, 16, \"" + sheet + "\"\nIcon: 35, -97, 90, 1, 6, \"a\\nb\"\n");
    const auto icons = CommandsOf<TMapPlacefileDrawingCommand_Icon>(*layer, TPlacefileCommandKind::Icon);
    ASSERT_EQ(icons.size(), 1u);
    // Icons are numbered from 1, along the rows. A 128 by 64 sheet holds four 32-pixel cells
    // across and two down, so icon 6 has index 5: row 1, column 1, and its cell starts at 32, 32.
    EXPECT_EQ(icons[0]->iRect.left, 32);
    EXPECT_EQ(icons[0]->iRect.top, 32);
    EXPECT_EQ(icons[0]->iRect.right, 64);
    EXPECT_EQ(icons[0]->iRect.bottom, 64);
    // The file gives degrees and the command keeps radians.
    EXPECT_NEAR(icons[0]->iAngle, M_PI / 2, 1e-6);
    // The backslash and n typed in the file are two characters, and come out as a real line break.
    EXPECT_EQ(icons[0]->hoverText, "a\r\nb");
    // A hot spot of 16, 16 is the centre of a 32-pixel cell, so there is nothing to shift.
    EXPECT_EQ(icons[0]->iOffset, TD3DXVECTOR3(0.0f));
    EXPECT_FALSE(icons[0]->eCoord);
    // Outside an Object the latitude and longitude become a point on a sphere of radius 90.
    EXPECT_NEAR(glm::length(icons[0]->pt), 90.0f, 1e-3f);
}

TEST_F(PlacefileParser, FontSlotsAndWrapping) {
    auto layer = Parse("Font: 2, 12, 1, \"Arial\"\n");
    ASSERT_TRUE(layer->Fonts[2]);
    EXPECT_EQ(layer->Fonts[2]->name, "Arial");
    EXPECT_EQ(layer->Fonts[2]->size, 19);
    EXPECT_TRUE(layer->Fonts[2]->CreateFlag.load());

    // Both strings are 100 characters long. This one has no blank to break at and must stay whole,
    // while the one of twenty words has to be wrapped.
    const std::string solid(100, 'x');
    std::string spaced;
    for (int i = 0; i < 20; ++i)
        spaced += "word ";
    auto texts = Parse("Text: 35, -97, 1, \"" + solid + "\"\nText: 35, -97, 1, \"" + spaced + "\", \"\"\"\"\n");
    const auto t = CommandsOf<TMapPlacefileDrawingCommand_Text>(*texts, TPlacefileCommandKind::Text);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0]->text, solid);
    EXPECT_NE(t[1]->text.find("\r\n"), std::string::npos);
    size_t start = 0;
    // Walks the pieces between line breaks. Trailing blanks are dropped before measuring, since a
    // break may leave one at the end of a line. Past the last piece, start becomes size + 2 and
    // the loop ends.
    while (start < t[1]->text.size()) {
        size_t end = t[1]->text.find("\r\n", start);
        if (end == std::string::npos)
            end = t[1]->text.size();
        std::string line = t[1]->text.substr(start, end - start);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        EXPECT_LE(line.size(), 45u);
        start = end + 2;
    }
}

TEST_F(PlacefileParser, SplittingAndBlankQuotes) {
    // A comma inside quotes does not split, and the quotes stay in the field.
    EXPECT_EQ(SplitPlacefileFields("a,\"b,c\",d", -1), (TExplodeArray{"a", "\"b,c\"", "d"}));
    // With a limit of 2, the field at index 2 takes the whole rest of the line, yet the later
    // pieces y and z still follow it. Code that uses a limit must therefore read the rest from
    // that index and not rely on the number of fields.
    EXPECT_EQ(SplitPlacefileFields("1,2,x,y,z", 2), (TExplodeArray{"1", "2", "x,y,z", "y", "z"}));
    // A trailing comma adds no empty field but stays attached to the last one.
    EXPECT_EQ(SplitPlacefileFields("a,b,", -1), (TExplodeArray{"a", "b,"}));
    EXPECT_EQ(SplitPlacefileFields("", -1), (TExplodeArray{""}));
    // A field that is just a pair of quotes, with blanks or a comma around it, counts as empty;
    // quotes with content are left untouched.
    EXPECT_EQ(BlankEmptyQuotes(" \"\" "), "");
    EXPECT_EQ(BlankEmptyQuotes("\"\","), "");
    EXPECT_EQ(BlankEmptyQuotes("\"x\""), "\"x\"");
}

TEST_F(PlacefileParser, LineTriangleAndPolygonBlocks) {
    // The polygon's fourth vertex repeats its first and so closes a ring; the next vertex, 40,-90,
    // begins a second ring in the same block.
    auto layer = Parse("Line: 3, 0, \"Route\"\n35.0, -97.0\n36, -98\nEnd:\n"
                       "Triangles:\n35,-97\n36,-97\n36,-98\n37,-98\nEnd:\n"
                       "Polygon:\n35,-97\n35,-96\n36,-96\n35,-97\n40,-90\n40,-89\n41,-89\n40,-90\nEnd:\n");
    EXPECT_TRUE(layer->eMessages.empty()) << layer->eMessages;
    const auto lines = CommandsOf<TMapPlacefileDrawingCommand_Line>(*layer, TPlacefileCommandKind::Line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]->width, 3);
    EXPECT_EQ(lines[0]->hoverText, "Route");
    ASSERT_EQ(lines[0]->TempVertices.size(), 2u);
    // The file gives latitude first, but the vertex keeps longitude as x and latitude as y.
    EXPECT_EQ(lines[0]->TempVertices[0], TD3DXVECTOR2(-97.0f, 35.0f));
    ASSERT_EQ(lines[0]->LineStyle.Levels.size(), 1u);
    EXPECT_EQ(lines[0]->LineStyle.Levels[0].InteriorLineEffect.Width, 3.0f);
    const auto tris = CommandsOf<TMapPlacefileDrawingCommand_Triangle>(*layer, TPlacefileCommandKind::Triangle);
    ASSERT_EQ(tris.size(), 1u);
    EXPECT_EQ(tris[0]->VertexCount, 4); // one triangle and a vertex left over
    const auto polys = CommandsOf<TMapPlacefileDrawingCommand_Polygon>(*layer, TPlacefileCommandKind::Polygon);
    ASSERT_EQ(polys.size(), 1u);
    // ABC and DEF with their closing copies, each ring filled as a polygon of its own.
    EXPECT_EQ(polys[0]->Polygon.vbDataSize, 8 * 16);
    EXPECT_GE(polys[0]->Polygon.vCount * 3 + polys[0]->Polygon.vCount2, 2);
    EXPECT_TRUE(polys[0]->buffer.empty());
}

TEST_F(PlacefileParser, PolygonColourCarriesForwardAndRingsClose) {
    // The rings as the block builds them (a block still open when the file ends is dropped, so they are
    // looked at through the parse of a file that closes it, right before its End: line).
    const std::string text = "Color: 0 0 255\nPolygon:\n35,-97\n35,-96,255,0,0\n36,-96\n35,-97\n37,-97,0,255,0,128\n";
    std::vector<std::vector<TCustomVertex>> rings;
    // The callback holds a reference to the local rings, so it is removed straight after the
    // parse; left in place it would write to a dead vector in a later test.
    gis::PlacefilePolygonRingsSeen = [&](const std::vector<std::vector<TCustomVertex>> &r) { rings = r; };
    auto closed = Parse(text + "End:\n");
    gis::PlacefilePolygonRingsSeen = nullptr;
    ASSERT_EQ(rings.size(), 2u);
    const auto &ring = rings[0];
    ASSERT_EQ(ring.size(), 4u);
    EXPECT_EQ(ring[0].color, 0xFF0000FFu);
    EXPECT_EQ(ring[1].color, 0xFFFF0000u);
    EXPECT_EQ(ring[2].color, 0xFFFF0000u);
    EXPECT_EQ(ring[3].color, 0xFF0000FFu); // the closing copy keeps the first vertex's colour
    EXPECT_EQ(rings[1][0].color, 0x8000FF00u);
    // Both rings are filled: the first with its closing copy, the second of one vertex.
    const auto filled = CommandsOf<TMapPlacefileDrawingCommand_Polygon>(*closed, TPlacefileCommandKind::Polygon);
    ASSERT_EQ(filled.size(), 1u);
    // Four vertices of the closed ring and the single one of the open ring, at 16 bytes each.
    EXPECT_EQ(filled[0]->Polygon.vbDataSize, 5 * 16);
}

TEST_F(PlacefileParser, ObjectsPlaceTextsByPixelOffsets) {
    // The same numbers are read in two ways: inside the Object 10 and 20 are pixel offsets, and
    // after its End: they are a latitude and a longitude.
    auto layer = Parse("Object: 35, -97\nText: 10, 20, 1, x\nEnd:\nText: 10, 20, 1, y\n");
    const auto texts = CommandsOf<TMapPlacefileDrawingCommand_Text>(*layer, TPlacefileCommandKind::Text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(texts[0]->eCoord);
    // Offsets as real placefiles give them: x to the right, y upwards; kept in screen pixels (y down).
    EXPECT_EQ(texts[0]->pt, TD3DXVECTOR3(10.0f, -20.0f, 0.0f));
    // Back outside the Object, the text is placed on the sphere again.
    EXPECT_FALSE(texts[1]->eCoord);
    EXPECT_NEAR(glm::length(texts[1]->pt), 90.0f, 1e-3f);

    // After an extraneous End:, the next Object only brings the depth back to 0.
    auto extra = Parse("End:\nObject: 35, -97\nText: 10, 20, 1, x\nEnd:\n");
    EXPECT_EQ(Messages(*extra), (std::vector<std::string>{"Warning: Apparently extraneous End: statement. (Line 1)",
                                                          "Warning: Apparently extraneous End: statement. (Line 4)"}));
    const auto t2 = CommandsOf<TMapPlacefileDrawingCommand_Text>(*extra, TPlacefileCommandKind::Text);
    ASSERT_EQ(t2.size(), 1u);
    // At depth 0 the text counts as outside an object, so 10, 20 is read as a position although an
    // Object line precedes it.
    EXPECT_FALSE(t2[0]->eCoord);
    // An extraneous End: warns but still adds its ObjectEnd command.
    EXPECT_EQ(CommandsOf<TMapPlacefileDrawingCommand_ObjectEnd>(*extra, TPlacefileCommandKind::ObjectEnd).size(), 2u);
}

TEST_F(PlacefileParser, StatementsInsideABlockAreIgnored) {
    // The Line statement must neither start a line of its own nor be reported as a bad polygon
    // vertex.
    auto layer = Parse("Polygon:\nLine: 2\n35,-97\n35,-96\n36,-96\nEnd:\n");
    EXPECT_TRUE(CommandsOf<TMapPlacefileDrawingCommand_Line>(*layer, TPlacefileCommandKind::Line).empty());
    EXPECT_TRUE(layer->eMessages.empty());
}

TEST_F(PlacefileParser, EmptyCommentOnlyAndMissingFilesGiveEmptyRenderableLayers) {
    // Files with no statement at all still give a finished layer with an update time, not a failed
    // one.
    for (const std::string text : {"", "; only a comment\n;; and another\n", "\r\n\r\n"}) {
        auto layer = Parse(text);
        EXPECT_TRUE(layer->Renderable.load());
        EXPECT_TRUE(layer->Visible.load());
        EXPECT_TRUE(layer->Commands.empty());
        EXPECT_TRUE(layer->eMessages.empty());
        EXPECT_GT(layer->LastUpdated.load(), 0);
    }
    TMapPlacefileLayer missing("nowhere");
    // A file that does not exist ends the same way, renderable and without commands.
    missing.Parse((Dir() / "nowhere.txt").string());
    EXPECT_TRUE(missing.Renderable.load());
    EXPECT_TRUE(missing.Commands.empty());
}

TEST_F(PlacefileParser, LineEndingsOfEveryKind) {
    // One text mixes a lone CR, a CRLF and a lone LF. If the CR did not end its line, the Color
    // statement would become part of the title.
    auto layer = Parse("Title: a\rColor: 1 2 3\r\nPlace: 35,-97,x\n");
    EXPECT_EQ(layer->Title, "a");
    // Color and Place each add a command; Title sets a field of the layer instead.
    EXPECT_EQ(layer->Commands.size(), 2u);
}

TEST_F(PlacefileParser, AFreeRequestStopsTheParse) {
    gistest::WriteText(Dir() / "f.txt", "Title: x\nPlace: 35,-97,x\n");
    TMapPlacefileLayer layer("f");
    // The layer is built by hand because the flag has to be set before Parse starts, which the
    // fixture's Parse gives no chance to do.
    layer.freeFlag = true;
    layer.Parse((Dir() / "f.txt").string());
    // A stopped parse must not announce the layer as ready to draw.
    EXPECT_FALSE(layer.Renderable.load());
    EXPECT_TRUE(layer.Commands.empty());
}

// ---------------------------------------------------------------------------------------------
// Untrusted input

TEST_F(PlacefileParser, IconFileAndFontNumbersOutsideTheSlotsAreRefused) {
    const std::string sheet = Sheet(64, 32);
    auto layer = Parse("IconFile: 0, 32, 32, 0, 0, \"" + sheet + "\"\nIconFile: 9, 32, 32, 0, 0, \"" + sheet +
                       "\"\nIcon: 35, -97, 0, 9, 1\nFont: 0, 10, 1, Arial\nFont: 9, 10, 1, Arial\n"
                       "Text: 35, -97, 9, x\n");
    EXPECT_EQ(Messages(*layer), (std::vector<std::string>{"Error: IconFile - icon file number outside 1-8. (Line 1)",
                                                          "Error: IconFile - icon file number outside 1-8. (Line 2)",
                                                          "Error: Font - font number outside 1-8. (Line 4)",
                                                          "Error: Font - font number outside 1-8. (Line 5)",
                                                          "Error: Text - font number outside 1-8. (Line 6)"}));
    EXPECT_TRUE(layer->Commands.empty());
}

TEST_F(PlacefileParser, IconCellsNeverLeaveTheSheet) {
    const std::string sheet = Sheet(64, 32);
    // Cells of 32 by 32 divide the 64 by 32 sheet into icons 1 and 2, so 3 is the first number
    // past the end. The largest 32-bit value checks that the cell arithmetic does not overflow
    // into a valid cell. Cell sizes of zero would otherwise be divisors when counting columns or
    // rows.
    struct Case {
        std::string iconFile, icon;
    } cases[] = {
        {"IconFile: 1, 0, 32, 0, 0", "Icon: 35, -97, 0, 1, 1"},   // zero-width cells
        {"IconFile: 1, 32, 0, 0, 0", "Icon: 35, -97, 0, 1, 1"},   // zero-height cells
        {"IconFile: 1, 128, 32, 0, 0", "Icon: 35, -97, 0, 1, 1"}, // sheet narrower than one cell
        {"IconFile: 1, 32, 32, 0, 0", "Icon: 35, -97, 0, 1, 0"},  // icon number 0
        {"IconFile: 1, 32, 32, 0, 0", "Icon: 35, -97, 0, 1, -5"},
        {"IconFile: 1, 32, 32, 0, 0", "Icon: 35, -97, 0, 1, 3"}, // below the sheet
        {"IconFile: 1, 32, 32, 0, 0", "Icon: 35, -97, 0, 1, 2147483647"},
    };
    for (const Case &c : cases) {
        auto layer = Parse(c.iconFile + ", \"" + sheet + "\"\n" + c.icon + "\n");
        // The IconFile line itself is accepted in these cases; the complaint comes at the Icon
        // line, where the cell is worked out.
        EXPECT_EQ(Messages(*layer), std::vector<std::string>{"Error: Icon - bad data section. (Line 2)"}) << c.icon;
        for (auto *icon : CommandsOf<TMapPlacefileDrawingCommand_Icon>(*layer, TPlacefileCommandKind::Icon)) {
            EXPECT_GE(icon->iRect.left, 0);
            EXPECT_GE(icon->iRect.top, 0);
        }
    }
}

TEST_F(PlacefileParser, HugeAndUndecodableImagesAreRefused) {
    // One row of 8193 pixels: a tiny image in bytes, refused for its width.
    const std::string huge = Sheet(8193, 1);
    const fs::path junk = Dir() / "junk.png";
    // Starts with a genuine PNG signature, so the refusal has to come from decoding and not from
    // the file's name or first bytes.
    gistest::WriteText(junk, "\x89PNG\r\n\x1a\n not really a png");
    auto layer = Parse("IconFile: 1, 1, 1, 0, 0, \"" + huge + "\"\nIconFile: 2, 1, 1, 0, 0, \"" + junk.string() +
                       "\"\nImage: \"" + huge + "\"\nEnd:\nImage: \"" + junk.string() + "\"\nEnd:\n");
    EXPECT_EQ(Messages(*layer), (std::vector<std::string>{"Error: IconFile - error assembling icon file. (Line 1)",
                                                          "Error: IconFile - error assembling icon file. (Line 2)",
                                                          "Error: Image - error assembling image. (Line 3)",
                                                          "Error: Image - error assembling image. (Line 5)"}));
    EXPECT_FALSE(layer->Icons[1].HasSheet());
}

TEST_F(PlacefileParser, RemotePlacefilesNeverReadLocalPaths) {
    const std::string sheet = Sheet(64, 32);
    // The sheet exists on disk, yet a remote placefile must get the same answer as for a missing
    // file, so that it cannot reach into the user's folders.
    auto remote = Parse("IconFile: 1, 32, 32, 0, 0, \"" + sheet + "\"\nImage: " + sheet + "\nEnd:\n", true);
    EXPECT_EQ(Messages(*remote), (std::vector<std::string>{"Missing resource: \"" + sheet + "\" (Line 1)",
                                                           "Missing resource: \"" + sheet + "\" (Line 2)",
                                                           "Warning: Apparently extraneous End: statement. (Line 3)"}));
    EXPECT_FALSE(remote->Icons[1].HasSheet());
    // The same statement in a local placefile loads the sheet, which shows that the path was good
    // and the remote flag made the difference.
    auto local = Parse("IconFile: 1, 32, 32, 0, 0, \"" + sheet + "\"\n");
    EXPECT_TRUE(local->Icons[1].HasSheet());
}

// A placefile using every keyword, with its resources.
std::string EveryKeyword(const std::string &sheet, const std::string &image) {
    return "Title: Every keyword ; comment\nRefresh: 1\nRefreshSeconds: 30\nThreshold: 999\n"
           "Color: 200 100 50\nTimeRange: 2024-05-01T12:00:00Z 2024-05-01T13:00:00Z\n"
           "IconFile: 1, 32, 32, 16, 16, \"" +
           sheet +
           "\"\nFont: 1, 12, 1, \"DejaVu Sans\"\nIcon: 35.5, -97.5, 45, 1, 2, \"Hover\\nText\"\n"
           "Object: 35, -97\nIcon: 5, 5, 0, 1, 1\nText: 10, 20, 1, \"Inside\", \"hover\"\nEnd:\n"
           "Text: 35, -97, 1, \"Outside text\"\nPlace: 35, -96, Somewhere\n"
           "Line: 2, 0, \"A line\"\n35, -97\n36, -98\n37, -97\nEnd:\n"
           "Triangles:\n35, -97, 255, 0, 0, 128\n36, -97, 0, 255, 0\n36, -98\nEnd:\n"
           "Image: \"" +
           image +
           "\"\n35, -97, 0, 0\n36, -97, 1, 0\n36, -98, 1, 1\nEnd:\n"
           "Polygon:\n35, -97, 0, 0, 255\n35, -96\n36, -96\n35, -97\nEnd:\n";
}

TEST_F(PlacefileParser, EveryKeywordParsesWithoutMessages) {
    auto layer = Parse(EveryKeyword(Sheet(64, 32), Sheet(16, 16, true)));
    EXPECT_EQ(layer->eMessages, "");
    EXPECT_EQ(layer->Title, "Every keyword");
    // Title, the two refresh intervals, IconFile and Font fill fields of the layer. The remaining
    // statements give one command each, with the End: of the Object among them, while a block
    // counts once whatever its number of vertices.
    EXPECT_EQ(layer->Commands.size(), 14u);
}

TEST_F(PlacefileParser, EveryPrefixAndByteFlipParsesSafely) {
    const std::string text = EveryKeyword(Sheet(64, 32), Sheet(16, 16, true));
    const fs::path path = Dir() / "hostile.txt";
    // Runs from the empty text to the whole one, so the file ends once at each position: inside a
    // keyword, a number, a quote or an open block. The layer must still be finished and
    // renderable.
    for (size_t n = 0; n <= text.size(); ++n) {
        auto layer = ParseAt(path, text.substr(0, n));
        ASSERT_TRUE(layer->Renderable.load()) << n;
    }
    // Separators, quotes, a sign, a digit, control characters and a byte that is not valid UTF-8.
    // The braces add no terminator, so sizeof gives exactly the ten entries.
    const char flips[] = {'\0', ';', ':', ',', '"', '\n', '\x1c', '\xff', '-', '9'};
    // Every byte once, with the replacement bytes taken in turn.
    for (size_t i = 0; i < text.size(); ++i) {
        {
            // Copied anew from the good text, so damage does not add up and a failure at i points
            // to one byte.
            std::string copy = text;
            // Byte 0 becomes NUL, byte 1 a semicolon, and byte 10 NUL again.
            copy[i] = flips[i % sizeof flips];
            auto layer = ParseAt(path, copy);
            ASSERT_TRUE(layer->Renderable.load()) << i;
            // A flipped digit or sign can change a cell size or an icon number, so any icon that
            // survives must still start inside the sheet's left and top edges.
            for (auto *icon : CommandsOf<TMapPlacefileDrawingCommand_Icon>(*layer, TPlacefileCommandKind::Icon)) {
                ASSERT_GE(icon->iRect.left, 0);
                ASSERT_GE(icon->iRect.top, 0);
            }
        }
    }
}

} // namespace
