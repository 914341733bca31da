// The default map lines viz4-gisbase writes: the TopoJSON reader on a small topology and on text
// that is none, and the built files read back with shapelib: states and counties with their FIPS
// codes and names, the Kansas-Nebraska line on 40 degrees north, Lake Michigan, coastlines without
// the map's edges, the Pyrenees among the borders, lines cut at the 180th meridian so that no segment
// reaches round the globe, the styles, settings and layer list, and a data folder holding them keeps
// its GIS complement.
#include "base_layers.h"
#include "default_map_support.h"
#include "topojson.h"

#include "gis/downloads/gis_complement.h"
#include "gis/vectors/vector_engine.h"
#include "gis/vectors/vector_style.h"

#include <QFile>

#include <cmath>

namespace {

namespace fs = std::filesystem;
using defaultmap::TRecord;

// The small topology is traced by hand. Each position after the first in an arc is a step from the
// one before, so arc 0 runs through the grid points (0,0), (4,0), (4,4). Scale and translate then
// turn (4,4) into 4 * 0.5 - 100 = -98 and 4 * 0.25 + 30 = 31.
TEST(TopoJSON, QuantisedArcsAreDeltaDecodedAndWalkedBackwardsForNegativeIndices) {
    const QByteArray text = R"({"type":"Topology","transform":{"scale":[0.5,0.25],"translate":[-100,30]},
        "arcs":[[[0,0],[4,0],[0,4]],[[4,4],[-4,0],[0,-4]]],
        "objects":{"a":{"type":"GeometryCollection","geometries":[
          {"type":"Polygon","id":7,"properties":{"name":"Square"},"arcs":[[0,1]]},
          {"type":"MultiPolygon","id":"08","arcs":[[[-2,-1]]]}]}}})";
    std::string error;
    const std::optional<gisbase::TTopology> t = gisbase::ReadTopology(text, error);
    ASSERT_TRUE(t) << error;
    using P = gisbase::TLonLat;
    EXPECT_EQ(t->arcs[0], (gisbase::TLine{P{-100, 30}, P{-98, 30}, P{-98, 31}}));
    const std::vector<gisbase::TTopoGeometry> &g = t->objects.at("a");
    ASSERT_EQ(g.size(), 2u);
    // The id is compared as text whichever JSON type it had: the number 7 reads back as "7", and
    // the string "08" keeps its leading zero, which a trip through a number would lose.
    EXPECT_EQ(g[0].id, "7");
    EXPECT_EQ(g[0].name, "Square");
    EXPECT_EQ(g[1].id, "08");
    // A geometry without properties is still accepted, with an empty name.
    EXPECT_EQ(g[1].name, "");
    ASSERT_EQ(g[0].polygons.size(), 1u);
    // Arc 0 ends where arc 1 starts, at (-98, 31). The joined ring holds that point once, so two
    // arcs of three points give five points, the last equal to the first.
    EXPECT_EQ(g[0].polygons[0][0], (gisbase::TLine{P{-100, 30}, P{-98, 30}, P{-98, 31}, P{-100, 31}, P{-100, 30}}));
    ASSERT_EQ(g[1].polygons.size(), 1u);
    // A negative index i stands for arc -i - 1 walked backwards: -2 is arc 1 and -1 is arc 0. The
    // same square therefore comes out in the opposite direction, from the same starting corner.
    EXPECT_EQ(g[1].polygons[0][0], (gisbase::TLine{P{-100, 30}, P{-100, 31}, P{-98, 31}, P{-98, 30}, P{-100, 30}}));
    // The geometry also keeps its arcs in walking order with the direction stripped, so [-2,-1] is
    // recorded as 1, 0.
    EXPECT_EQ(g[1].arcs, (std::vector<size_t>{1, 0}));
}

TEST(TopoJSON, TextThatIsNoTopologyIsRefusedWithItsReason) {
    QFile real(QString(VIZ4_SOURCE_DIR) + "/tools/gisbase/data/counties-10m.json");
    ASSERT_TRUE(real.open(QIODevice::ReadOnly));
    // The real file serves twice: its first half is the text that breaks off, and at the end the
    // whole of it has to be accepted.
    const QByteArray whole = real.readAll();
    // Wraps the given arcs and one geometry in an otherwise valid topology with scale 1 and no
    // shift, so that a row differs from good input only in the part it is about.
    const auto topology = [](const char *arcs, const char *geometry) {
        return QByteArray(R"({"type":"Topology","transform":{"scale":[1,1],"translate":[0,0]},"arcs":)") + arcs +
               R"(,"objects":{"a":{"type":"GeometryCollection","geometries":[)" + geometry + "]}}}";
    };
    const char *square = R"({"type":"Polygon","arcs":[[0]]})";
    const struct {
        QByteArray text;
        // A fragment of the expected message. With one arc only the indices 0 and -1 exist, so 1
        // and -3 (arc 2 backwards) are both refused. In the overflow row each step is 2^53 by
        // itself, and it is their sum that goes beyond it.
        const char *reason;
    } rows[] = {
        {whole.left(whole.size() / 2), "not JSON"},
        {R"({"type":"FeatureCollection","features":[]})", "not a TopoJSON topology"},
        {topology("[[[0,0],[1,0],[0,1],[-1,-1]]]", R"({"type":"Polygon","arcs":[[0,1]]})"), "outside the 1 arcs"},
        {topology("[[[0,0],[1,0],[0,1],[-1,-1]]]", R"({"type":"Polygon","arcs":[[-3]]})"), "outside the 1 arcs"},
        {topology("[[[0,0],[1],[0,1],[-1,-1]]]", square), "not two numbers"},
        {topology("[[[0,0],[0.5,0],[0,1],[-0.5,-1]]]", square), "not two integers"},
        {topology("[[]]", square), "no position"},
        {topology("[[[0,0],[9007199254740992,0],[9007199254740992,0],[0,1]]]", square), "beyond 2^53"},
        {topology("[[[0,0],[1,1]]]", R"({"type":"LineString","arcs":[0]})"), "not a polygon"},
    };
    for (const auto &row : rows) {
        std::string error;
        EXPECT_FALSE(gisbase::ReadTopology(row.text, error)) << row.reason;
        // Looking for the fragment shows that the text was refused for the fault the row carries
        // and not for some other one.
        EXPECT_NE(error.find(row.reason), std::string::npos) << error;
    }
    std::string error;
    EXPECT_TRUE(gisbase::ReadTopology(whole, error)) << error;
}

// Holds no state: each test reads the built files it needs from disk again, so the tests can run
// in any order.
class BuiltMapLines : public ::testing::Test {
protected:
    static fs::path File(const std::string &relative) { return defaultmap::BuiltFolder() / relative; }
    static std::vector<TRecord> Read(const std::string &relative, int expectedType,
                                     const std::vector<std::string> &columns = {}) {
        // ReadRecords leaves this at 0 when the shapefile does not open, so the type check below
        // then fails and names the file. A missing column still sets the type and shows only as an
        // empty result.
        int type = 0;
        std::vector<TRecord> records = defaultmap::ReadRecords(File(relative), columns, &type);
        EXPECT_EQ(type, expectedType) << relative;
        return records;
    }
};

// Twice the signed area in the longitude-latitude plane: negative for clockwise rings.
double SignedArea(const defaultmap::TPart &ring) {
    double sum = 0;
    // Sums the cross products of neighbouring points, without an edge from the last point back to
    // the first, so the ring has to be closed. The clockwise square (0,0), (0,1), (1,1), (1,0),
    // (0,0) gives 0 - 1 - 1 + 0 = -2.
    for (size_t i = 0; i + 1 < ring.size(); ++i)
        sum += ring[i].first * ring[i + 1].second - ring[i + 1].first * ring[i].second;
    return sum;
}

TEST_F(BuiltMapLines, StatesAndCountiesWithTheirCodesAndTheKansasNebraskaLine) {
    const std::vector<TRecord> states = Read("geodata/GISComplement/s_11au16", SHPT_POLYGON, {"FIPS", "NAME"});
    const std::vector<TRecord> counties = Read("geodata/GISComplement/c_11au16", SHPT_POLYGON, {"FIPS", "NAME"});
    EXPECT_EQ(states.size(), 56u);
    ASSERT_EQ(counties.size(), 3231u);
    for (const TRecord &c : counties)
        EXPECT_TRUE(c.texts[0].size() == 5 && c.texts[0].find_first_not_of("0123456789") == std::string::npos &&
                    !c.texts[1].empty())
            << c.texts[0] << " " << c.texts[1];
    // WithCode compares the first column asked for, which is why FIPS is named before NAME. The
    // code begins with a zero, so it is found only if the table kept it as text.
    const TRecord *sanBenito = defaultmap::WithCode(counties, "06069");
    ASSERT_NE(sanBenito, nullptr);
    EXPECT_EQ(sanBenito->texts[1], "San Benito");

    const TRecord *kansas = defaultmap::WithCode(states, "20"), *nebraska = defaultmap::WithCode(states, "31");
    ASSERT_TRUE(kansas && nebraska);
    EXPECT_EQ(kansas->texts[1], "Kansas");
    EXPECT_EQ(nebraska->texts[1], "Nebraska");
    EXPECT_TRUE(defaultmap::Inside(*kansas, -98.0, 38.5));
    EXPECT_FALSE(defaultmap::Inside(*nebraska, -98.0, 38.5));
    EXPECT_LT(SignedArea(kansas->parts[0]), 0) << "an exterior ring runs clockwise";
    for (const TRecord *state : {kansas, nebraska}) {
        // Looks for a vertex, not a crossing segment, within 0.01 degrees of the parallel and
        // inside the longitudes given. Both states must have one, as they share this line.
        bool onTheLine = false;
        for (const auto &part : state->parts)
            for (auto [lon, lat] : part)
                onTheLine |= std::fabs(lat - 40.0) <= 0.01 && lon >= -101.9 && lon <= -95.4;
        EXPECT_TRUE(onTheLine) << state->texts[1];
    }

    // The watch outlines' county file holds the same counties under the same codes.
    const std::vector<TRecord> watchCounties = Read("geodata/UScounties/UScounties", SHPT_POLYGON, {"FIPS"});
    // Stops here on different counts, because the loop below uses one index for both lists. It
    // also requires the two files to hold their records in the same order.
    ASSERT_EQ(watchCounties.size(), counties.size());
    for (size_t i = 0; i < counties.size(); ++i)
        EXPECT_EQ(watchCounties[i].texts[0], counties[i].texts[0]);
}

TEST_F(BuiltMapLines, LakesCoastlinesAndBorders) {
    const std::vector<TRecord> lakes = Read("geodata/GISComplement/ne_10m_lakes", SHPT_POLYGON);
    EXPECT_TRUE(std::any_of(lakes.begin(), lakes.end(), [](const TRecord &r) {
        return defaultmap::Inside(r, -87, 44);
    })) << "Lake Michigan";

    const std::vector<TRecord> coast = Read("geodata/10m/ne_10m_coastline", SHPT_ARC);
    // Also keeps the edge count below from passing on an empty list.
    EXPECT_GT(coast.size(), 1000u);
    size_t edges = 0;
    for (const TRecord &r : coast)
        for (const auto &part : r.parts)
            for (size_t i = 1; i < part.size(); ++i) {
                const auto [x0, y0] = part[i - 1];
                const auto [x1, y1] = part[i];
                // Adds one for a segment with both ends on the same side of the 180th meridian,
                // such as (180, 5) to (180, 6), or with both ends at 89.99 degrees south or
                // beyond. A segment that merely touches the meridian with one end is not counted.
                edges += (std::fabs(x0) == 180 && x0 == x1) || (y0 <= -89.99 && y1 <= -89.99);
            }
    EXPECT_EQ(edges, 0u) << "segments along the 180th meridian or round the pole";

    const std::vector<TRecord> borders = Read("geodata/10m/ne_10m_admin_0_boundary_lines_land", SHPT_ARC);
    bool pyrenees = false;
    for (const TRecord &r : borders)
        for (const auto &part : r.parts)
            for (auto [lon, lat] : part)
                pyrenees |= lon > -1.5 && lon < 3.0 && lat > 42.3 && lat < 43.0;
    EXPECT_TRUE(pyrenees);
}

// A line going on at the other edge of the map is cut there: it ends on the meridian and starts
// again on its other side, the latitude of the crossing shared.
TEST(MapLineSplit, LinesAreCutWhereTheyCrossThe180thMeridian) {
    using P = gisbase::TLonLat;
    const std::vector<gisbase::TLine> lines = {
        {P{179, 10}, P{-179, 12}, P{-178, 13}},    // eastwards across
        {P{-179, -20}, P{-180, -21}, P{179, -22}}, // westwards, through a point on the meridian
        {P{-180, 5}, P{180, 5}, P{179, 6}},        // along the map's edge to its other side
        {P{10, 0}, P{20, 0}}};                     // no crossing
    const std::vector<gisbase::TLine> split = gisbase::SplitAtAntimeridian(lines);
    // From 179 to -179 is two degrees the short way, so the first line meets the meridian halfway,
    // at latitude 11. The second has a vertex there, which ends one piece and, as 180, starts the
    // next. The third would leave a piece of the single point (-180, 5), which is dropped.
    const std::vector<gisbase::TLine> expected = {{P{179, 10}, P{180, 11}},     {P{-180, 11}, P{-179, 12}, P{-178, 13}},
                                                  {P{-179, -20}, P{-180, -21}}, {P{180, -21}, P{179, -22}},
                                                  {P{180, 5}, P{179, 6}},       {P{10, 0}, P{20, 0}}};
    ASSERT_EQ(split.size(), expected.size());
    for (size_t i = 0; i < split.size(); ++i) {
        ASSERT_EQ(split[i].size(), expected[i].size()) << i;
        for (size_t k = 0; k < split[i].size(); ++k) {
            // Longitudes must match to within rounding in the last digits, while latitudes get a
            // small tolerance because a crossing's latitude is interpolated.
            EXPECT_DOUBLE_EQ(split[i][k].lon, expected[i][k].lon) << i << " " << k;
            EXPECT_NEAR(split[i][k].lat, expected[i][k].lat, 1e-9) << i << " " << k;
        }
    }
}

// No built layer draws a straight line across the globe: every segment of every line and outline
// steps less than half the globe in longitude.
TEST_F(BuiltMapLines, NoSegmentReachesRoundTheGlobe) {
    for (const char *layer : {"geodata/GISComplement/s_11au16", "geodata/GISComplement/c_11au16",
                              "geodata/GISComplement/ne_10m_lakes", "geodata/10m/ne_10m_coastline",
                              "geodata/10m/ne_10m_admin_0_boundary_lines_land", "geodata/UScounties/UScounties"}) {
        const std::vector<TRecord> records = defaultmap::ReadRecords(File(layer));
        // A layer that could not be read has no segments and so no jumps; this check keeps it from
        // passing.
        EXPECT_FALSE(records.empty()) << layer;
        size_t jumps = 0;
        for (const TRecord &r : records)
            for (const auto &part : r.parts)
                for (size_t i = 1; i < part.size(); ++i)
                    jumps += std::fabs(part[i].first - part[i - 1].first) > 180;
        EXPECT_EQ(jumps, 0u) << layer;
    }
}

TEST_F(BuiltMapLines, StylesSettingsAndTheLayerListOfANewDataFolder) {
    gistest::TempDataFolder data;
    defaultmap::CopyIntoDataFolder(data.Data());
    const std::string d = "%APPDATA%/geodata/";
    // Compares the whole text, so the order of the layers, the CRLF line ends and the unexpanded
    // %APPDATA% all matter.
    EXPECT_EQ(gistest::ReadText(data.Data() / "GISLayers.dat"),
              d + "GISComplement/s_11au16.shp\r\nROAD LAYERS\r\n" + d + "GISComplement/c_11au16.shp\r\n" + d +
                  "GISComplement/ne_10m_lakes.shp\r\n" + d + "10m/ne_10m_coastline.shp\r\n" + d +
                  "10m/ne_10m_admin_0_boundary_lines_land.shp\r\n");

    // Has to follow the copy, which brings the style files into the data folder.
    LoadLineStyleSets();
    const struct {
        const char *layer, *style;
    } rows[] = {{"s_11au16.shp", "StateLines"},
                {"c_11au16.shp", "CountyLines"},
                {"ne_10m_lakes.shp", "Coastlines"},
                {"ne_10m_coastline.shp", "Coastlines"},
                {"ne_10m_admin_0_boundary_lines_land.shp", "CountryBorders"}};
    for (const auto &row : rows) {
        TVectorObjectSettings s;
        ASSERT_TRUE(s.Load(row.layer, true)) << row.layer;
        EXPECT_EQ(s.ShapeType, 0) << row.layer;
        EXPECT_EQ(s.LineStyleName, row.style);
        // Guards the cast below: a negative index would turn into a huge size_t and read outside
        // the list.
        ASSERT_GE(s.LineStyle, 0);
        EXPECT_EQ(GISLineStyles[static_cast<size_t>(s.LineStyle)].Name, row.style);
    }
    const TVectorLineStylePass &state = FindGISLineStyle("StateLines")->Levels.at(0).InteriorLineEffect;
    const TVectorLineStylePass &county = FindGISLineStyle("CountyLines")->Levels.at(0).InteriorLineEffect;
    EXPECT_GT(state.Width, county.Width);
    EXPECT_GT(state.Color.a, county.Color.a);
    // The road layers' styles are there before their files are downloaded, ranked by width.
    float wider = 100;
    for (const char *road : {"Interstates", "USHighways", "StateHighways", "Ramps", "LocalStreets"}) {
        const TVectorLineStyle *style = FindGISLineStyle(road);
        ASSERT_NE(style, nullptr) << road;
        EXPECT_LT(style->Levels.at(0).InteriorLineEffect.Width, wider) << road;
        // Each style must be strictly narrower than the one before it, so the order of the names
        // in the loop is part of the test: widths of 4, 3, 3 would fail at the third.
        wider = style->Levels.at(0).InteriorLineEffect.Width;
    }
    // The style list is global, so it is emptied for the tests that follow.
    GISLineStyles.clear();

    // Zones and roads are still missing, and only they are removed.
    EXPECT_FALSE(CheckGISComplement());
    EXPECT_TRUE(gis::ComplementComplete());
    // Runs after the check above, so it shows that the call left these files in place, the
    // counties' table as well as their shapes.
    for (const char *f : {"s_11au16.shp", "c_11au16.shp", "ne_10m_lakes.shp", "c_11au16.dbf"})
        EXPECT_TRUE(fs::exists(data.Data() / "geodata/GISComplement" / f)) << f;
}

} // namespace
