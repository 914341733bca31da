// The default map lines drawn off-screen by the real layer manager from a new data folder's
// GISLayers.dat, each style given a colour of its own: over Kansas the 40 degrees north line in the
// state colour, county lines in the county colour and the globe inside a county; a Lake Michigan
// shore in the lake colour; the border between France and Spain in the border colour.
#include "default_map_support.h"

#include "gis/shapefiles/shapefile_manager.h"
#include "gis/shapefiles/shapefile_utils.h"
#include "gis/vectors/vector_engine.h"
#include "gis/vectors/vector_style.h"
#include "render/frame_test_support.h"
#include "render/render_layers.h"
#include "support/test_camera.h"

#include <glm/trigonometric.hpp>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace {

using defaultmap::TRecord;
using testsupport::TRGBA;

// As wide as a map window: the tiles, and so the thinning of the lines, follow the map scale, which
// counts pixels of a window 1000 pixels wide.
constexpr uint32_t kW = 1280, kH = 720;
// About two and a half degrees of latitude from the top of the picture to its bottom.
constexpr double kRegionZoom = 163.40;

struct TTestColour {
    const char *style;
    uint8_t r, g, b;
};
constexpr TTestColour State{"StateLines", 255, 0, 0}, County{"CountyLines", 0, 255, 0},
    Shore{"Coastlines", 255, 255, 0}, Border{"CountryBorders", 255, 0, 255};

bool Is(const TRGBA &c, const TTestColour &t) {
    return std::abs(int(c.r) - t.r) < 40 && std::abs(int(c.g) - t.g) < 40 && std::abs(int(c.b) - t.b) < 40;
}

class DefaultMapPicture : public frametest::FrameEnv {
protected:
    void SetUp() override {
        FrameEnv::SetUp();
        UseDrawTarget(kW, kH);
        dx11::Hooks.CreateLineShaders = CreateLineShaders;
        dx11::Hooks.CreateBasicLineShaders = CreateBasicLineShaders;
        Configuration.starField = false;
        // A new data folder as the set-up leaves it, its line styles in the test colours.
        defaultmap::CopyIntoDataFolder(Root() / "VIZ4");
        for (const TTestColour &t : {State, County, Shore, Border}) {
            TVectorLineStyle style;
            style.LoadFromFile(DataFolder + "geodata/LineStyles/GIS/" + t.style + ".linestyle");
            ASSERT_EQ(style.Name, t.style);
            TVectorLineStylePass &line = style.Levels.at(0).InteriorLineEffect;
            line.Color = line.Color2 = TVector4(t.r, t.g, t.b, 255) / 255.0f;
            line.Width = line.Width2 = 3;
            style.SaveToFile("GIS");
        }
        LoadLineStyleSets();
        render::UseDefaultLayerOrder();
        render::Hooks.RenderDataLayers = RenderDataLayers;
        gis::InstallGISLayerHooks();
        ASSERT_TRUE(Start());
        StartShapefileManager();
        for (int i = 0; i < 600 && !ShapefileManager.Initialized; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(ShapefileManager.Initialized.load());
    }

    void TearDown() override {
        gis::ShutdownShapefileManager();
        render::LayerRoutines = render::TLayerRoutines{};
        FreeLineShaders();
        FreeBasicLineShaders();
        GISLineStyles.clear();
        FrameEnv::TearDown();
    }

    bool Frame() { return DrawAndRead(pixels_, kW, kH); }

    // Frames, each as after a camera move, until `done` holds of the picture and the picture no
    // longer changes: the management thread builds the tiles the frames' walks ask for in its own
    // time, coarse ones first. False when that takes more than about a minute.
    bool DrawUntil(const std::function<bool()> &done) {
        std::vector<uint8_t> previous;
        int unchanged = 0;
        for (int i = 0; i < 600; ++i) {
            frametest::FakeNow += 100;
            LastViewChangeTick = frametest::FakeNow.load();
            if (!Frame())
                return false;
            unchanged = pixels_ == previous ? unchanged + 1 : 0;
            if (unchanged >= 5 && done())
                return true;
            previous = pixels_;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    static glm::vec3 Screen(double lon, double lat) {
        return testsupport::ScreenPoint(static_cast<float>(lon), static_cast<float>(lat));
    }
    TRGBA At(double lon, double lat, int dx = 0, int dy = 0) const {
        const glm::vec3 s = Screen(lon, lat);
        const long x = std::lround(s.x) + dx, y = std::lround(s.y) + dy;
        if (x < 0 || y < 0 || x >= long(kW) || y >= long(kH))
            return {};
        const size_t i = (size_t(y) * kW + size_t(x)) * 4;
        return {pixels_[i], pixels_[i + 1], pixels_[i + 2], pixels_[i + 3]};
    }
    // Whether a pixel within 3 pixels of the place has the colour: a line thinned for its tile
    // passes a vertex at most a few pixels off.
    bool Near(double lon, double lat, const TTestColour &colour) const {
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                if (Is(At(lon, lat, dx, dy), colour))
                    return true;
        return false;
    }

    static std::vector<TRecord> Layer(const char *relative, const std::vector<std::string> &columns = {}) {
        return defaultmap::ReadRecords(defaultmap::BuiltFolder() / relative, columns);
    }

    std::vector<uint8_t> pixels_;
};

// The first vertex of the records that `pick` accepts; NaN when none.
std::pair<double, double> FirstVertex(const std::vector<const TRecord *> &records,
                                      const std::function<bool(double, double)> &pick) {
    for (const TRecord *r : records)
        for (const auto &part : r->parts)
            for (auto [lon, lat] : part)
                if (pick(lon, lat))
                    return {lon, lat};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan};
}

// Distance in degrees (longitude scaled by the cosine of the latitude) from a point to the
// nearest segment of the records.
double DistanceToLines(const std::vector<const TRecord *> &records, double lon, double lat) {
    const double k = std::cos(glm::radians(lat));
    double best = std::numeric_limits<double>::max();
    for (const TRecord *r : records)
        for (const auto &part : r->parts)
            for (size_t i = 1; i < part.size(); ++i) {
                const double ax = (part[i - 1].first - lon) * k, ay = part[i - 1].second - lat;
                const double bx = (part[i].first - lon) * k, by = part[i].second - lat;
                const double dx = bx - ax, dy = by - ay, len = dx * dx + dy * dy;
                const double t = len > 0 ? std::clamp(-(ax * dx + ay * dy) / len, 0.0, 1.0) : 0.0;
                best = std::min(best, std::hypot(ax + t * dx, ay + t * dy));
            }
    return best;
}

TEST_F(DefaultMapPicture, StateCountyLakeAndBorderLinesInTheirColours) {
    const std::vector<TRecord> states = Layer("geodata/GISComplement/s_11au16", {"FIPS"});
    const std::vector<TRecord> counties = Layer("geodata/GISComplement/c_11au16", {"FIPS"});
    const std::vector<TRecord> lakes = Layer("geodata/GISComplement/ne_10m_lakes");
    const std::vector<TRecord> borders = Layer("geodata/10m/ne_10m_admin_0_boundary_lines_land");
    const TRecord *kansas = defaultmap::WithCode(states, "20");
    ASSERT_TRUE(kansas && counties.size() > 3000 && !lakes.empty() && !borders.empty());

    // Kansas: a vertex of its line with Nebraska, a county corner inside the state, and the
    // middle of the county round (-98.5, 39).
    testsupport::LookStraightDownAt(-98.5f, 39.0f, kRegionZoom);
    const auto onFortieth = FirstVertex(
        {kansas}, [](double lon, double lat) { return std::fabs(lat - 40.0) <= 0.01 && lon > -99.5 && lon < -97.5; });
    std::vector<const TRecord *> kansasCounties;
    const TRecord *middle = nullptr;
    for (const TRecord &c : counties)
        if (c.texts[0].starts_with("20")) {
            kansasCounties.push_back(&c);
            if (defaultmap::Inside(c, -98.5, 39.0))
                middle = &c;
        }
    const auto corner = FirstVertex(
        kansasCounties, [](double lon, double lat) { return lat > 38.3 && lat < 39.6 && lon > -99.6 && lon < -97.4; });
    ASSERT_TRUE(!std::isnan(onFortieth.first) && !std::isnan(corner.first) && middle);
    double west = 180, east = -180, south = 90, north = -90;
    for (const auto &part : middle->parts)
        for (auto [lon, lat] : part) {
            west = std::min(west, lon), east = std::max(east, lon);
            south = std::min(south, lat), north = std::max(north, lat);
        }
    const double midLon = (west + east) / 2, midLat = (south + north) / 2;
    ASSERT_TRUE(defaultmap::Inside(*middle, midLon, midLat));
    EXPECT_TRUE(DrawUntil([&] {
        return Near(onFortieth.first, onFortieth.second, State) && Near(corner.first, corner.second, County);
    })) << "40N "
        << At(onFortieth.first, onFortieth.second) << ", county corner " << At(corner.first, corner.second);
    // The view is as close as meant: the county spans many pixels.
    EXPECT_GT(Screen(east, midLat).x - Screen(west, midLat).x, 60) << "county width in pixels";
    const TRGBA inside = At(midLon, midLat);
    for (const TTestColour &t : {State, County, Shore, Border})
        EXPECT_FALSE(Is(inside, t)) << t.style << " " << inside;
    EXPECT_GT(inside.b, inside.r) << "the globe: " << inside;

    // Lake Michigan: the shore vertex of the lake round (-87, 44) (one water with Lake Huron) west
    // of the Straits farthest from the state lines, which follow the same shore from another source
    // and are drawn over it.
    const TRecord *michigan = nullptr;
    for (const TRecord &l : lakes)
        if (defaultmap::Inside(l, -87, 44))
            michigan = &l;
    ASSERT_NE(michigan, nullptr);
    std::vector<const TRecord *> lakeStates;
    for (const char *fips : {"17", "18", "26", "55"})
        lakeStates.push_back(defaultmap::WithCode(states, fips));
    std::pair<double, double> shore{0, 0};
    double farthest = 0;
    for (const auto &part : michigan->parts)
        for (auto [lon, lat] : part)
            if (lat > 42.5 && lat < 44.5 && lon < -85.9)
                if (const double d = DistanceToLines(lakeStates, lon, lat); d > farthest)
                    farthest = d, shore = {lon, lat};
    EXPECT_GT(farthest, 0.05);
    testsupport::LookStraightDownAt(float(shore.first), float(shore.second), kRegionZoom);
    EXPECT_TRUE(DrawUntil([&] { return Near(shore.first, shore.second, Shore); }))
        << shore.first << "," << shore.second << ": " << At(shore.first, shore.second);

    // The Pyrenees.
    std::vector<const TRecord *> borderLines;
    for (const TRecord &r : borders)
        borderLines.push_back(&r);
    const auto pyrenees = FirstVertex(
        borderLines, [](double lon, double lat) { return lon > -0.5 && lon < 1.2 && lat > 42.5 && lat < 43.0; });
    ASSERT_FALSE(std::isnan(pyrenees.first));
    testsupport::LookStraightDownAt(float(pyrenees.first), float(pyrenees.second), kRegionZoom);
    EXPECT_TRUE(DrawUntil([&] { return Near(pyrenees.first, pyrenees.second, Border); }))
        << pyrenees.first << "," << pyrenees.second << ": " << At(pyrenees.first, pyrenees.second);
}

} // namespace
