// ATCF deck lines: every line of the real decks (AL01 2019 a-deck and b-deck, AL06 1976 archive
// decks, the AL09 2022 best track with its landfall fixes) compared with a split of the line at its
// commas, then the codes, thresholds, hemisphere
// letters and line lengths the parser tells apart, the quadrant layout of the radii and the names of
// the development levels.
#include "hazards/tropical_products.h"

#include "core/globals.h"
#include "gis/gis_test_support.h"
#include "render/render.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A deck of the shared fixtures by name, or of this repository's test data by its path.
std::vector<std::string> DeckLines(const std::string &name, const fs::path &scratch) {
    // A name without a slash is looked up in the "atcf" folder of the shared fixtures. One with a
    // slash, such as "tests/hazards/data/bal092022.dat", is taken from the source root.
    fs::path file = name.find('/') == std::string::npos ? fs::path(VIZ4_FIXTURES) / "atcf" / name
                                                        : fs::path(VIZ4_SOURCE_DIR) / name;
    // A packed deck is unpacked under its stem, so "aal012019.dat.gz" is read from "aal012019.dat"
    // in the scratch folder.
    if (file.extension() == ".gz") {
        const fs::path plain = scratch / file.stem();
        GunzipFile(file.string(), plain.string());
        file = plain;
    }
    std::vector<std::string> lines;
    std::istringstream in(gistest::ReadText(file));
    for (std::string line; std::getline(in, line);) {
        // The carriage return goes before the line is tested for being empty and before its length
        // counts: Expected reads the last two numbers only past 117 characters, and a leftover
        // '\r' would shift that limit by one.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// The oracle: a deck line split at its commas, each field stripped of blanks.
std::vector<std::string> SplitFields(const std::string &line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    // A blank field between two commas stays as an empty string, so later fields keep their index.
    // Nothing is added after a comma that ends the line, so the number of fields varies and the
    // readers below check it.
    for (std::string f; std::getline(in, f, ',');)
        fields.push_back(core::TrimBlanks(f));
    return fields;
}

std::optional<int> Whole(const std::vector<std::string> &f, size_t i) {
    // A missing field and a blank one both give nothing here; Optional is what tells them apart.
    if (i >= f.size() || f[i].empty())
        return std::nullopt;
    size_t used = 0;
    try {
        const int v = std::stoi(f[i], &used);
        // std::stoi stops at the first character that is no digit, so "10x6" would pass as 10.
        // Comparing the characters used with the field's length rejects it. Text without digits or
        // out of range throws and ends as nothing too.
        return used == f[i].size() ? std::optional<int>(v) : std::nullopt;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Degrees from "262N" or "611W"; nothing when the text is not tenths and a letter.
std::optional<float> Degrees(const std::vector<std::string> &f, size_t i) {
    if (i >= f.size() || f[i].size() < 2)
        return std::nullopt;
    // The text without its letter is wrapped as a one-field list so that Whole applies the same
    // strict check to it.
    const std::vector<std::string> digits{f[i].substr(0, f[i].size() - 1)};
    const std::optional<int> tenths = Whole(digits, 0);
    if (!tenths)
        return std::nullopt;
    const char h = f[i].back();
    // "680W" becomes 680 tenths and then -68.0; a letter other than S or W leaves the value
    // positive. Same compares positions with !=, so this must give exactly the float the parser
    // gives, not just a close one.
    return (h == 'S' || h == 'W' ? -1.0f : 1.0f) * static_cast<float>(*tenths) / 10.0f;
}

// A field that may be left blank (archive decks leave the pressure, the radii, the radius of maximum
// wind and the gusts empty): blank is 0, anything else must be a number.
std::optional<int> Optional(const std::vector<std::string> &f, size_t i) {
    // Only a field that is present and blank counts as 0. One past the end of the line goes to
    // Whole and gives nothing, so a line cut short does not pass as a line with blanks.
    return i < f.size() && f[i].empty() ? std::optional<int>(0) : Whole(f, i);
}

// What the parser must make of a line, from the split fields: the fields in the order the parser
// reads them, up to the first that is not a number. Returns whether every field read converts.
bool Expected(const std::string &line, TATCFDataLine &e) {
    // Fields 0, 2, 4 and 10 are used below without a check of their number, and the date without a
    // check of its digits. This holds for whole deck lines, not for arbitrary text.
    const std::vector<std::string> f = SplitFields(line);
    e.StormBasin = f[0];
    const auto id = Whole(f, 1);
    // Each early return leaves in the record what was read before it. Same is run on incomplete
    // lines as well, so the order of the steps here is part of what is compared.
    if (!id)
        return false;
    e.StormID = static_cast<uint8_t>(*id);
    const std::string &t = f[2];
    e.Technique = f[4];
    // A best-track fix between the synoptic hours (a landfall) gives its minutes in the fourth field.
    const int minutes = e.Technique == "BEST" ? Whole(f, 3).value_or(0) : 0;
    // The date is cut by position: "2019051912" gives 2019, 05, 19 and 12 hours.
    e.Timestamp = core::EncodeDateTime(std::stoi(t.substr(0, 4)), std::stoi(t.substr(4, 2)), std::stoi(t.substr(6, 2)),
                                       std::stoi(t.substr(8, 2)), minutes);
    e.OFCL = e.Technique == "OFCL";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "AP17" is a member of the ensemble, "AC00" is not.
    e.GFSEnsemble = e.Technique.rfind("AP", 0) == 0;
    const auto lat = Degrees(f, 6);
    if (!lat)
        return false;
    e.Position.Y = *lat;
    const auto lon = Degrees(f, 7);
    if (!lon)
        return false;
    e.Position.X = *lon;
    LatLonToGlobe(e.ProjPosition, e.Position.X, e.Position.Y);
    // The three are converted together but checked and stored one at a time, so a bad pressure
    // still leaves the period and the wind set. The wind uses Whole because a blank wind makes the
    // line incomplete, while a blank period or pressure is 0.
    const auto tau = Optional(f, 5), wind = Whole(f, 8), mslp = Optional(f, 9);
    if (!tau)
        return false;
    e.Period = static_cast<int16_t>(*tau);
    if (!wind)
        return false;
    e.MaxWind = static_cast<uint8_t>(*wind);
    if (!mslp)
        return false;
    e.MSLP = static_cast<uint16_t>(*mslp);
    e.DevelopmentLevel = f[10];
    const auto threshold = Whole(f, 11);
    // An empty optional equals no number, so a blank or unreadable threshold gives index 0, as 35
    // does, and does not make the line incomplete.
    e.RadiusIdx = threshold == 34 ? 1 : threshold == 50 ? 2 : threshold == 64 ? 3 : 0;
    const std::vector<std::string> codes{"NEQ", "SEQ", "SWQ", "NWQ", "NNQ", "EEQ", "SSQ", "WWQ"};
    const auto code = std::find(codes.begin(), codes.end(), f.size() > 12 ? f[12] : "");
    // The code is the place in the list plus one: NEQ is 1, NWQ 4, NNQ 5 and WWQ 8. The match
    // heeds case, so "neq" gives 0, as does a line without this field.
    e.RadiusCode = code == codes.end() ? 0 : static_cast<uint8_t>(code - codes.begin() + 1);
    uint16_t *radii[4] = {&e.Rad1, &e.Rad2, &e.Rad3, &e.Rad4};
    for (size_t q = 0; q < 4; ++q) {
        // The radii are fields 13 to 16. Each is stored before the next is read, so a bad third
        // one leaves the first two in the record.
        const auto r = Optional(f, 13 + q);
        if (!r)
            return false;
        *radii[q] = static_cast<uint16_t>(*r);
    }
    if (line.size() > 117) {
        // Fields 17 and 18 lie between the radii and these two and are passed over.
        const auto rmw = Optional(f, 19), gust = Optional(f, 20);
        if (!rmw)
            return false;
        e.MaxWindRad = static_cast<uint16_t>(*rmw);
        if (!gust)
            return false;
        e.MaxWindGust = static_cast<uint16_t>(*gust);
    }
    return true;
}

::testing::AssertionResult Same(const TATCFDataLine &a, const TATCFDataLine &e) {
    const auto fail = [](const char *field) { return ::testing::AssertionFailure() << field << " differs"; };
    // The parser's text may still carry padding, while the oracle's fields are already stripped,
    // so only the parser's side is trimmed.
    if (core::TrimBlanks(a.StormBasin) != e.StormBasin)
        return fail("basin");
    if (a.StormID != e.StormID)
        return fail("number");
    if (a.Timestamp != e.Timestamp)
        return fail("time");
    if (core::TrimBlanks(a.Technique) != e.Technique || a.OFCL != e.OFCL || a.GFSEnsemble != e.GFSEnsemble)
        return fail("technique");
    if (a.Position.X != e.Position.X || a.Position.Y != e.Position.Y || a.ProjPosition != e.ProjPosition)
        return fail("position");
    if (a.Period != e.Period)
        return fail("tau");
    if (a.MaxWind != e.MaxWind || a.MSLP != e.MSLP)
        return fail("wind or pressure");
    if (core::TrimBlanks(a.DevelopmentLevel) != e.DevelopmentLevel)
        return fail("level");
    if (a.RadiusIdx != e.RadiusIdx || a.RadiusCode != e.RadiusCode)
        return fail("threshold or quadrant code");
    if (a.Rad1 != e.Rad1 || a.Rad2 != e.Rad2 || a.Rad3 != e.Rad3 || a.Rad4 != e.Rad4)
        return fail("radii");
    if (a.MaxWindRad != e.MaxWindRad || a.MaxWindGust != e.MaxWindGust)
        return fail("radius of maximum wind or gusts");
    return ::testing::AssertionSuccess();
}

TEST(ATCFDeckLines, EveryLineOfTheRealDecksAgreesWithTheCommaSplit) {
    gistest::TempDataFolder scratch;
    struct Deck {
        const char *name;
        // The number of non-empty lines in the deck, and how many of them convert completely.
        size_t lines, read;
    } decks[] = {{"aal012019.dat.gz", 5407, 5407},
                 {"bal012019.dat", 13, 13},
                 {"aal061976.dat.gz", 323, 323},
                 {"bal061976.dat.gz", 37, 37}, // the archive's best track leaves the radii empty
                 {"tests/hazards/data/bal092022.dat", 89, 89}};
    for (const Deck &d : decks) {
        const std::vector<std::string> lines = DeckLines(d.name, scratch.Root());
        ASSERT_EQ(lines.size(), d.lines) << d.name;
        size_t read = 0;
        for (const std::string &line : lines) {
            TATCFDataLine parsed, expected;
            const bool complete = Expected(line, expected);
            EXPECT_EQ(ParseATCFLine(line, parsed), complete) << line;
            EXPECT_TRUE(Same(parsed, expected)) << line;
            read += complete;
        }
        // The parser and the oracle could agree in rejecting a line; the fixed count shows that
        // too.
        EXPECT_EQ(read, d.read) << d.name;
    }
}

TEST(ATCFDeckLines, TheRealDecksHoldTheOfficialForecastAndTheEnsemble) {
    gistest::TempDataFolder scratch;
    size_t official = 0, ofci = 0, ensemble = 0, ac00 = 0;
    // Both ends start outside the deck's range, so the first official line sets them both.
    TDateTime firstCycle = 1e9, lastCycle = 0;
    for (const std::string &line : DeckLines("aal012019.dat.gz", scratch.Root())) {
        TATCFDataLine r;
        ASSERT_TRUE(ParseATCFLine(line, r));
        if (r.OFCL) {
            ++official;
            firstCycle = std::min(firstCycle, r.Timestamp);
            lastCycle = std::max(lastCycle, r.Timestamp);
        }
        // Counted only while the official flag is off: a parser that took "OFCI" for "OFCL" would
        // bring this below 14. The AC00 count guards the ensemble flag in the same way.
        ofci += r.Technique == "OFCI" && !r.OFCL;
        ensemble += r.GFSEnsemble;
        ac00 += r.Technique == "AC00" && !r.GFSEnsemble;
    }
    EXPECT_EQ(official, 23u);
    EXPECT_EQ(ofci, 14u);
    EXPECT_EQ(ac00, 76u);
    EXPECT_GT(ensemble, 0u);
    EXPECT_EQ(firstCycle, core::EncodeDateTime(2019, 5, 20, 18));
    EXPECT_EQ(lastCycle, core::EncodeDateTime(2019, 5, 21, 18));
}

// A full-length line of the 2019 a-deck (164 characters) with columns replaced.
const std::string CarqLine =
    "AL, 01, 2019051912, 01, CARQ,   0, 240N,  680W,  20, 1016, DB,  34, NEQ,    0,    0,    0,"
    "    0, 1017,  120,  90,   0,   0,   L,   0,   X, 270,   3,     INVEST, S, ";

std::string With(std::string line, size_t column, const std::string &text) {
    // Columns count from 1. As many characters are replaced as are put in, so the line keeps its
    // length and the later columns stay in place, provided the text fits within the line.
    line.replace(column - 1, text.size(), text);
    return line;
}

TEST(ATCFDeckLines, ColumnsCodesAndLengths) {
    struct Case {
        std::string line;
        bool ok;
        std::function<void(const TATCFDataLine &)> check;
    } cases[] = {
        {CarqLine.substr(0, 117), true,
         [](const TATCFDataLine &r) {
             // The 90 is already there in columns 111 and 112, but at 117 characters the line
             // lacks the comma in column 118 that ends the gusts, so neither value is read and the
             // line still counts as complete. The next case has that one character more.
             EXPECT_EQ(r.MaxWindRad, 0);
             EXPECT_EQ(r.MaxWindGust, 0);
         }},
        {With(CarqLine.substr(0, 118), 110, " 90,  25"), true,
         [](const TATCFDataLine &r) {
             EXPECT_EQ(r.MaxWindRad, 90);
             EXPECT_EQ(r.MaxWindGust, 25);
         }},
        {With(CarqLine, 25, "OFCI"), true, [](const TATCFDataLine &r) { EXPECT_FALSE(r.OFCL); }},
        {With(CarqLine, 25, "OFCL"), true, [](const TATCFDataLine &r) { EXPECT_TRUE(r.OFCL); }},
        {With(CarqLine, 25, "AP17"), true, [](const TATCFDataLine &r) { EXPECT_TRUE(r.GFSEnsemble); }},
        {With(CarqLine, 25, "AC00"), true, [](const TATCFDataLine &r) { EXPECT_FALSE(r.GFSEnsemble); }},
        {With(CarqLine, 65, "35"), true, [](const TATCFDataLine &r) { EXPECT_EQ(r.RadiusIdx, 0); }},
        {With(CarqLine, 65, "64"), true, [](const TATCFDataLine &r) { EXPECT_EQ(r.RadiusIdx, 3); }},
        {With(With(CarqLine, 69, "neq"), 74, "  40,   30,   20,   10"), true,
         [](const TATCFDataLine &r) {
             EXPECT_EQ(r.RadiusCode, 0);
             // Without a known quadrant code the first radius holds for the whole circle and the
             // other three are ignored.
             EXPECT_EQ(ATCFQuadrantRadii(r), (std::array<uint16_t, 4>{40, 40, 40, 40}));
         }},
        {With(With(CarqLine, 36, "275N"), 42, "0826W"), true,
         [](const TATCFDataLine &r) {
             EXPECT_FLOAT_EQ(r.Position.X, -82.6f);
             EXPECT_FLOAT_EQ(r.Position.Y, 27.5f);
         }},
        {With(With(CarqLine, 36, "125S"), 42, "1301E"), true,
         [](const TATCFDataLine &r) {
             EXPECT_FLOAT_EQ(r.Position.X, 130.1f);
             EXPECT_FLOAT_EQ(r.Position.Y, -12.5f);
         }},
        {With(CarqLine, 60, "XX"), true,
         [](const TATCFDataLine &r) { EXPECT_EQ(DevelopmentLevelName(r.DevelopmentLevel), ""); }},
        {With(CarqLine, 60, "TS"), true,
         [](const TATCFDataLine &r) { EXPECT_EQ(DevelopmentLevelName(r.DevelopmentLevel), "Tropical storm"); }},
        {With(CarqLine, 13, "13"), false, [](const TATCFDataLine &r) { EXPECT_EQ(r.StormID, 1); }},
        {With(CarqLine, 54, "10x6"), false,
         [](const TATCFDataLine &r) {
             EXPECT_EQ(r.MaxWind, 20); // read before the pressure
             // The level comes after the pressure, so it keeps its empty default.
             EXPECT_EQ(r.DevelopmentLevel, "");
         }},
        {With(CarqLine, 74, "  40,   30,   20,   10").substr(0, 94), false,
         [](const TATCFDataLine &r) { EXPECT_EQ(r.Rad3, 20); }},
        {"", false, [](const TATCFDataLine &r) { EXPECT_EQ(r.StormBasin, ""); }},
    };
    for (const Case &c : cases) {
        TATCFDataLine r;
        EXPECT_EQ(ParseATCFLine(c.line, r), c.ok) << c.line;
        // The check runs for rejected lines as well, since several cases state what such a line
        // leaves in the record.
        c.check(r);
    }
}

TEST(ATCFDeckLines, QuadrantRadiiFollowTheCode) {
    // The row is the quadrant code, the columns are NE, SE, SW and NW. Codes 1 to 4 name the
    // quadrant of the first radius, and the rest follow clockwise: for SEQ (2) the first radius
    // goes to SE and the fourth to NE, giving 4, 1, 2, 3. Codes 5 to 8 split the circle in halves:
    // for NNQ (5) the first radius covers NE and NW, the second SE and SW.
    const std::array<std::array<uint16_t, 4>, 9> expected{{{1, 1, 1, 1},
                                                           {1, 2, 3, 4},
                                                           {4, 1, 2, 3},
                                                           {3, 4, 1, 2},
                                                           {2, 3, 4, 1},
                                                           {1, 2, 2, 1},
                                                           {1, 1, 2, 2},
                                                           {2, 1, 1, 2},
                                                           {2, 2, 1, 1}}};
    TATCFDataLine r;
    // Four different values, so each result shows which radius it was taken from.
    r.Rad1 = 1, r.Rad2 = 2, r.Rad3 = 3, r.Rad4 = 4;
    for (uint8_t code = 0; code < 9; ++code) {
        r.RadiusCode = code;
        EXPECT_EQ(ATCFQuadrantRadii(r), expected[code]) << int(code);
    }
}

TEST(ATCFDeckLines, DevelopmentLevelNamesAreBuiltOnceForAllThreads) {
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and the names are read after the joins, so the test
    // needs no lock of its own.
    std::array<std::string, 8> names;
    for (size_t i = 0; i < names.size(); ++i)
        threads.emplace_back([&names, i] { names[i] = DevelopmentLevelName(i % 2 ? "HU" : "WV"); });
    for (std::thread &t : threads)
        t.join();
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(names[i], i % 2 ? "Hurricane" : "Tropical wave");
    // Building the names again by hand must leave the lookup working.
    InitDevelopmentLevelNames();
    EXPECT_EQ(DevelopmentLevelName("ET"), "Extrapolated");
    // The lookup heeds case, and an unknown level gives an empty name.
    EXPECT_EQ(DevelopmentLevelName("hu"), "");
}

} // namespace
