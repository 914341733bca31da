// Placefile drawing off-screen: lines, triangles, images and polygons on the globe; time ranges
// against the map time, thresholds against the view width, hover reach, the alpha correction of
// icon sheets and the placing of texts and places, recorded through the drawing hooks.
#include "placefile_test_support.h"

#include "core/globals_time.h"
#include "gis/shapefiles/shapefile_utils.h"
#include "render/frame_test_support.h"
#include "render/render_overlay.h"
#include "support/test_camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

using namespace placefiletest;
using testsupport::TRGBA;

namespace {

constexpr uint32_t kW = 320, kH = 240;

struct TRecorded {
    std::string text;
    uint32_t color;
    float x, y;
};
std::vector<TRecorded> gTexts;
std::vector<std::string> gHovers;
int gIcons = 0;
std::vector<std::vector<uint8_t>> gSheets;

class PlacefileDraw : public frametest::FrameEnv {
protected:
    void SetUp() override {
        FrameEnv::SetUp();
        UseDrawTarget(kW, kH);
        Configuration.starField = false;
        dx11::Hooks.CreateLineShaders = CreateLineShaders;
        dx11::Hooks.CreateBasicLineShaders = CreateBasicLineShaders;
        render::Hooks.RenderDataLayers = [](int32_t pass) {
            if (pass == 0)
                DrawPlacefiles();
        };
        gTexts.clear();
        gHovers.clear();
        gIcons = 0;
        gSheets.clear();
        gis::PlacefileDrawHooks.SheetCorrected = [](const std::vector<uint8_t> &rgba, int32_t, int32_t) {
            gSheets.push_back(rgba);
        };
        ASSERT_TRUE(Start());
        testsupport::LookStraightDownAt(-95, 39, 163.7);
        gis::ResetPlacefileViewWidth();
    }
    void TearDown() override {
        FreeAllPlacefileLayers();
        CursorScreenPos.OnDrawTarget = false;
        gis::PlacefileDrawHooks = gis::TPlacefileDrawHooks{};
        Configuration.placefileUseThreshold = false;
        FreeLineShaders();
        FreeBasicLineShaders();
        FrameEnv::TearDown();
    }
    void Record() {
        gis::PlacefileDrawHooks.DrawText = [](const std::string &text, uint32_t color, TMapPlacefileFont *, bool,
                                              float x, float y) {
            gTexts.push_back({text, color, x, y});
        };
        gis::PlacefileDrawHooks.BatchIcon = [](const TMapPlacefileDrawingCommand_Icon &) { ++gIcons; };
        gis::PlacefileDrawHooks.DrawHover = [](const std::string &text, float, float) { gHovers.push_back(text); };
    }
    // Parses the text into a layer in the next slot, ready to draw.
    void AddLayer(const std::string &text) {
        const fs::path path = Root() / ("pf" + std::to_string(PlacefileLayers.size()) + ".txt");
        gistest::WriteText(path, text);
        auto layer = std::make_shared<TMapPlacefileLayer>(path.string());
        layer->uniqueId = ReservePlacefileLayerSlot();
        layer->Parse(path.string());
        std::lock_guard lock(PlacefileLayersLock);
        PlacefileLayers[static_cast<size_t>(layer->uniqueId.load())] = layer;
    }
    static std::shared_ptr<TMapPlacefileLayer> Slot(size_t i) {
        std::lock_guard lock(PlacefileLayersLock);
        return PlacefileLayers.at(i);
    }
    bool Frame() { return DrawAndRead(pixels_, kW, kH); }
    // One draw of the layers at a map time (after a frame has set the camera).
    void DrawAt(TDateTime time) {
        gTexts.clear();
        gHovers.clear();
        gIcons = 0;
        MapTime = time;
        DrawPlacefiles();
    }
    glm::vec3 Screen(float lon, float lat) const { return testsupport::ScreenPoint(lon, lat); }
    TRGBA At(float lon, float lat) {
        const glm::vec3 s = Screen(lon, lat);
        return Pixel(pixels_, kW, static_cast<uint32_t>(std::lround(s.x)), static_cast<uint32_t>(std::lround(s.y)));
    }
    std::vector<uint8_t> pixels_;
};

TEST_F(PlacefileDraw, LinesTrianglesImagesAndPolygonsOnTheGlobe) {
    const fs::path image = Root() / "img.png";
    {
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(QColor(255, 255, 0));
        img.save(QString::fromStdString(image.string()), "PNG");
    }
    const fs::path sheet = Root() / "magenta.png";
    {
        QImage img(32, 32, QImage::Format_RGB32);
        img.fill(QColor(255, 0, 255));
        img.save(QString::fromStdString(sheet.string()), "PNG");
    }
    AddLayer("IconFile: 1, 32, 32, 16, 16, \"" + sheet.string() +
             "\"\nIcon: 42, -90, 0, 1, 1, hover\n"
             "Font: 1, 12, 1, DejaVu Sans\nText: 44, -99, 1, \"Label\", \"hover\"\nPlace: 44, -91, Town\n"
             "Color: 0 255 0\nLine: 6, 0\n35, -101\n43, -101\nEnd:\n"
             "Triangles:\n38,-98,255,0,0\n38,-96,255,0,0\n40,-97,255,0,0\nEnd:\n"
             "Image: \"" +
             image.string() +
             "\"\n38,-94,0,0\n38,-92,1,0\n40,-92,1,1\n38,-94,0,0\n40,-92,1,1\n40,-94,0,1\nEnd:\n"
             "Polygon:\n35,-97,0,0,255\n35,-95\n37,-95\n37,-97\n35,-97\nEnd:\n");
    ASSERT_TRUE(PlacefileLayers[0]->eMessages.empty()) << PlacefileLayers[0]->eMessages;
    ASSERT_TRUE(Frame());
    ASSERT_TRUE(Frame()); // the icon sheet is ready from the first frame on
    const TRGBA icon = At(-90, 42);
    EXPECT_TRUE(icon.r > 200 && icon.b > 200 && icon.g < 60) << icon;
    const TRGBA line = At(-101, 39), tri = At(-97, 38.7f), img = At(-93, 39), poly = At(-96, 36), ground = At(-90, 44);
    EXPECT_TRUE(line.g > 200 && line.r < 60 && line.b < 60) << line;
    EXPECT_TRUE(tri.r > 200 && tri.g < 60 && tri.b < 60) << tri;
    EXPECT_TRUE(img.r > 200 && img.g > 200 && img.b < 60) << img;
    EXPECT_TRUE(poly.b > 200 && poly.r < 60 && poly.g < 60) << poly;
    EXPECT_FALSE(ground.r > 200 || ground.g > 200) << ground;
}

// The saved placefiles are read at start while the renderer is still making its device: a file
// read without a device draws its lines, triangles, images and polygons once the device is there.
TEST_F(PlacefileDraw, AFileReadBeforeTheDeviceDrawsOnceItIsThere) {
    const fs::path image = Root() / "yellow.png";
    {
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(QColor(255, 255, 0));
        img.save(QString::fromStdString(image.string()), "PNG");
    }
    gpu::Ref<gpu::Device> device = D3DDevice;
    D3DDevice = nullptr;
    AddLayer("Color: 0 255 0\nLine: 6, 0\n35, -101\n43, -101\nEnd:\n"
             "Triangles:\n38,-98,255,0,0\n38,-96,255,0,0\n40,-97,255,0,0\nEnd:\n"
             "Image: \"" +
             image.string() +
             "\"\n38,-94,0,0\n38,-92,1,0\n40,-92,1,1\n38,-94,0,0\n40,-92,1,1\n40,-94,0,1\nEnd:\n"
             "Polygon:\n35,-97,0,0,255\n35,-95\n37,-95\n37,-97\n35,-97\nEnd:\n");
    D3DDevice = device;
    ASSERT_TRUE(PlacefileLayers[0]->eMessages.empty()) << PlacefileLayers[0]->eMessages;
    ASSERT_TRUE(Frame());
    ASSERT_TRUE(Frame());
    const TRGBA line = At(-101, 39), tri = At(-97, 38.7f), img = At(-93, 39), poly = At(-96, 36);
    EXPECT_TRUE(line.g > 200 && line.r < 60 && line.b < 60) << line;
    EXPECT_TRUE(tri.r > 200 && tri.g < 60 && tri.b < 60) << tri;
    EXPECT_TRUE(img.r > 200 && img.g > 200 && img.b < 60) << img;
    EXPECT_TRUE(poly.b > 200 && poly.r < 60 && poly.g < 60) << poly;
}

TEST_F(PlacefileDraw, TimeRangesIncludeBothEnds) {
    Record();
    AddLayer("Font: 1, 10, 1, DejaVu Sans\nTimeRange: 2024-05-01T12:00:00Z 2024-05-01T13:00:00Z\n"
             "Text: 39, -95, 1, inside\nColor: 255 0 0\nPlace: 39, -95, place\n");
    ASSERT_TRUE(Frame());
    for (const auto &[minute, shown] : {std::pair{0, true}, {60, true}, {61, false}, {-1, false}}) {
        DrawAt(core::EncodeDateTime(2024, 5, 1, 12, 0, 0) + minute / 1440.0);
        EXPECT_EQ(gTexts.size(), shown ? 3u : 0u) << minute; // shadow, text, place
    }
    DrawAt(core::EncodeDateTime(2024, 5, 1, 12, 30, 0));
    // Places draw in the first pass, texts (shadow first) in the second.
    ASSERT_EQ(gTexts.size(), 3u);
    EXPECT_EQ(gTexts[0].text, "place");
    EXPECT_EQ(gTexts[0].color, 0xFFFF0000u);
    EXPECT_EQ(gTexts[1].color, 0xFF000000u); // the shadow
    EXPECT_EQ(gTexts[2].color, 0xFFFFFFFFu); // white before the first Color
    EXPECT_NEAR(gTexts[2].x, kW / 2.0f, 1.5f);
    EXPECT_NEAR(gTexts[1].x, gTexts[2].x + 1, 1e-4f);
}

TEST_F(PlacefileDraw, ThresholdsAgainstTheViewWidth) {
    Record();
    AddLayer("Font: 1, 10, 1, DejaVu Sans\nThreshold: 100\nPlace: 39, -95, near\nThreshold: 99999\n"
             "Place: 39, -95, far\n");
    ASSERT_TRUE(Frame());
    const float width = PlacefileViewWidth();
    EXPECT_GT(width, 100);
    EXPECT_LT(width, 7000);
    DrawAt(0);
    EXPECT_EQ(gTexts.size(), 2u);
    Configuration.placefileUseThreshold = true;
    DrawAt(0);
    ASSERT_EQ(gTexts.size(), 1u);
    EXPECT_EQ(gTexts[0].text, "far");

    // Far out, the middle of the screen's edges misses the globe.
    testsupport::LookStraightDownAt(-95, 39, 2000);
    ASSERT_TRUE(Frame());
    gis::ResetPlacefileViewWidth();
    EXPECT_EQ(PlacefileViewWidth(), 7000);
}

TEST_F(PlacefileDraw, HoverReachesSevenPixels) {
    Record();
    AddLayer("Font: 1, 10, 1, DejaVu Sans\nText: 39, -95, 1, x, \"first\"\nText: 39, -95, 1, y, \"second\"\n");
    ASSERT_TRUE(Frame());
    DrawAt(0);
    ASSERT_EQ(gTexts.size(), 4u);
    const float tx = gTexts[1].x, ty = gTexts[1].y; // the first text, not its shadow
    // The cursor is in whole pixels: 3 to the right and 7 (then 8) below, at most, of the text.
    CursorScreenPos.OnDrawTarget = true;
    for (const auto &[dy, hovered] : {std::pair{7, true}, {8, false}, {-7, true}}) {
        CursorScreenPos.X = static_cast<int32_t>(std::floor(tx)) + 3;
        CursorScreenPos.Y = static_cast<int32_t>(dy > 0 ? std::floor(ty) : std::ceil(ty)) + dy;
        DrawAt(0);
        EXPECT_EQ(gHovers, hovered ? std::vector<std::string>{"first"} : std::vector<std::string>{}) << dy;
    }
    // The cursor left the map where it was over the text: the hover text ends.
    CursorScreenPos.OnDrawTarget = false;
    DrawAt(0);
    EXPECT_TRUE(gHovers.empty());
    // A hidden placefile has no hover; shown again, it hovers while the cursor is on it.
    CursorScreenPos.OnDrawTarget = true;
    Slot(0)->Visible = false;
    DrawAt(0);
    EXPECT_TRUE(gHovers.empty());
    Slot(0)->Visible = true;
    DrawAt(0);
    EXPECT_EQ(gHovers, std::vector<std::string>{"first"});
}

// A text whose font number no Font: statement defined (real placefiles often have none) is drawn in
// the default font, like the places, shadow first.
TEST_F(PlacefileDraw, TextWithoutAFontStatementIsDrawnInTheDefaultFont) {
    Record();
    static std::vector<TMapPlacefileFont *> gFontSlots;
    gFontSlots.clear();
    gis::PlacefileDrawHooks.DrawText = [](const std::string &text, uint32_t color, TMapPlacefileFont *slot, bool,
                                          float x, float y) {
        gTexts.push_back({text, color, x, y});
        gFontSlots.push_back(slot);
    };
    AddLayer("Color: 255 255 0\nText: 39, -95, 1, \"KTLX 2.3 in\", \"hail\"\nText: 39, -95, 3, other\n");
    ASSERT_TRUE(PlacefileLayers[0]->eMessages.empty()) << PlacefileLayers[0]->eMessages;
    ASSERT_TRUE(Frame());
    gFontSlots.clear();
    DrawAt(0);
    ASSERT_EQ(gTexts.size(), 4u);
    EXPECT_EQ(gTexts[0].text, "KTLX 2.3 in");
    EXPECT_EQ(gTexts[0].color, 0xFF000000u); // the shadow
    EXPECT_EQ(gTexts[1].color, 0xFFFFFF00u);
    EXPECT_NEAR(gTexts[1].x, kW / 2.0f, 1.5f);
    EXPECT_EQ(gTexts[3].text, "other");
    EXPECT_EQ(gFontSlots, std::vector<TMapPlacefileFont *>(4, nullptr)) << "the default font";
}

// A real station-plot placefile: inside an object the first offset goes to the right and the second
// upwards, so each station's temperature stands upper left of it and its dew point lower left,
// relative humidity upper right and gust lower right (the values as its hover text gives them).
TEST_F(PlacefileDraw, StationPlotTextsStandWhereTheRealFilePutsThem) {
    Record();
    std::ifstream in(std::string(VIZ4_SOURCE_DIR) + "/tests/gis/data/ne_cwop_station_plots.txt", std::ios::binary);
    ASSERT_TRUE(in) << "the placefile";
    AddLayer(std::string(std::istreambuf_iterator<char>(in), {}));
    testsupport::LookStraightDownAt(-98.457f, 42.33633f, 100.0);
    ASSERT_TRUE(Frame());
    DrawAt(0);
    // The first station, WA0SOP Inman: "T: 70.0F / D: 54.48F / RH: 58.0%, Wind: 7 G 14 mph".
    const glm::vec3 station = Screen(-98.457f, 42.33633f);
    struct Case {
        const char *text, *what;
        float dx, dy; // from the station, screen pixels (y down)
    } cases[] = {{"70", "temperature, upper left", -14, -12},
                 {"54", "dew point, lower left", -14, 12},
                 {"58", "relative humidity, upper right", 14, -12}};
    for (const Case &c : cases) {
        const auto it = std::find_if(gTexts.begin(), gTexts.end(), [&](const TRecorded &t) {
            return t.text == c.text && t.color == 0xFFFFFFFFu;
        });
        ASSERT_NE(it, gTexts.end()) << c.what;
        EXPECT_NEAR(it->x - station.x, c.dx, 0.5f) << c.what;
        EXPECT_NEAR(it->y - station.y, c.dy, 0.5f) << c.what;
    }
}

// Without the test's hover hook, the hover text goes to the overlay pass with every layer's.
TEST_F(PlacefileDraw, HoverTextGoesToTheOverlayPass) {
    AddLayer("Font: 1, 10, 1, DejaVu Sans\nText: 39, -95, 1, x, \"first\"\n");
    ASSERT_TRUE(Frame());
    const glm::vec3 s = Screen(-95, 39);
    CursorScreenPos.OnDrawTarget = true;
    CursorScreenPos.X = static_cast<int32_t>(std::lround(s.x));
    CursorScreenPos.Y = static_cast<int32_t>(std::lround(s.y));
    render::RolloverText = "Storm Cell";
    DrawAt(0);
    EXPECT_EQ(render::RolloverText, "Storm Cell\r\n------------------------\r\nfirst");
    render::RolloverText.clear();
}

TEST_F(PlacefileDraw, OpaqueSheetsLoseTheirBlackAndAlphaSheetsKeepIt) {
    Record();
    const fs::path opaque = Root() / "opaque.png", alpha = Root() / "alpha.png";
    WriteSheet(opaque, 64, 32, false);
    WriteSheet(alpha, 64, 32, true);
    AddLayer("IconFile: 1, 32, 32, 16, 16, \"" + opaque.string() + "\"\nIconFile: 2, 32, 32, 0, 0, \"" +
             alpha.string() + "\"\nIcon: 39, -95, 0, 1, 1\nIcon: 39, -95, 0, 2, 2\n");
    ASSERT_TRUE(Frame());
    ASSERT_EQ(gSheets.size(), 2u);
    EXPECT_EQ(gSheets[0][3], 255);     // the white pixel
    EXPECT_EQ(gSheets[0][4 + 3], 0);   // black became transparent
    EXPECT_EQ(gSheets[1][4 + 3], 128); // the sheet's own alpha stays
    EXPECT_TRUE(PlacefileLayers[0]->Icons[1].Texture.Ready());
    DrawAt(0);
    EXPECT_EQ(gIcons, 2);
}

TEST_F(PlacefileDraw, IconTransformPutsTheHotSpotOnTheAnchor) {
    TMapPlacefileDrawingCommand_Icon icon;
    LatLonToGlobe(icon.pt, -95, 39);
    ASSERT_TRUE(Frame());
    const glm::vec3 s = Screen(-95, 39);
    icon.iOffset = TD3DXVECTOR3(-16, -16, 0); // hot spot (0, 0) of a 32 x 32 cell
    icon.UpdateTransform(nullptr);
    EXPECT_NEAR(icon.vecPos.x, s.x + 16, 1e-3f);
    EXPECT_NEAR(icon.vecPos.y, s.y + 16, 1e-3f);
    const TD3DXVECTOR3 anchor = icon.pt;
    icon.pt = TD3DXVECTOR3(5, 7, 0);
    icon.iOffset = TD3DXVECTOR3(0.0f);
    icon.UpdateTransform(&anchor);
    EXPECT_NEAR(icon.vecPos.x, s.x + 5, 1e-3f);
    EXPECT_NEAR(icon.vecPos.y, s.y + 7, 1e-3f);
}

// Icons turned by their angle stay on their anchor: one with its hot spot in the middle of its cell
// keeps its centre there, one with the hot spot at its top-left corner swings about that corner
// (clockwise on the screen: 90 degrees lays the cell to the left of and below the anchor).
TEST_F(PlacefileDraw, RotatedIconsTurnAboutTheirHotSpot) {
    const fs::path sheet = Root() / "magenta.png";
    {
        QImage img(32, 32, QImage::Format_RGB32);
        img.fill(QColor(255, 0, 255));
        img.save(QString::fromStdString(sheet.string()), "PNG");
    }
    struct Case {
        int hot;
        int angle;
        float dx, dy; // centre of the drawn cell from the anchor
    } cases[] = {{16, 0, 0, 0}, {16, 45, 0, 0}, {16, 200, 0, 0}, {0, 90, -16, 16}, {0, 180, -16, -16}};
    for (const Case &c : cases) {
        FreeAllPlacefileLayers();
        const std::string hot = std::to_string(c.hot);
        AddLayer("IconFile: 1, 32, 32, " + hot + ", " + hot + ", \"" + sheet.string() + "\"\nIcon: 39, -95, " +
                 std::to_string(c.angle) + ", 1, 1\n");
        ASSERT_TRUE(Frame());
        ASSERT_TRUE(Frame()); // the sheet is ready from the first frame on
        const glm::vec3 anchor = Screen(-95, 39);
        double sx = 0, sy = 0;
        int n = 0;
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) {
                const TRGBA p = Pixel(pixels_, kW, x, y);
                if (p.r > 200 && p.b > 200 && p.g < 60) {
                    sx += x + 0.5;
                    sy += y + 0.5;
                    ++n;
                }
            }
        ASSERT_GT(n, 600) << "angle " << c.angle;
        EXPECT_NEAR(sx / n, anchor.x + c.dx, 1.5) << "hot spot " << c.hot << ", angle " << c.angle;
        EXPECT_NEAR(sy / n, anchor.y + c.dy, 1.5) << "hot spot " << c.hot << ", angle " << c.angle;
    }
}

TEST_F(PlacefileDraw, LoadersAppendWhileTheFrameWalksAndFrees) {
    Record();
    AddLayer("Place: 39, -95, base\n");
    std::atomic<bool> stop{false};
    std::thread loader([&] {
        for (int i = 0; i < 200 && !stop; ++i) {
            const int32_t n = ReservePlacefileLayerSlot();
            auto layer = std::make_shared<TMapPlacefileLayer>("x");
            layer->uniqueId = n;
            {
                std::lock_guard lock(PlacefileLayersLock);
                PlacefileLayers[static_cast<size_t>(n)] = layer;
            }
            layer->Renderable = true;
            layer->Visible = true;
            RequestPlacefileLayerFree(n - 1);
        }
    });
    for (int i = 0; i < 100; ++i)
        DrawAt(0);
    stop = true;
    loader.join();
    DrawAt(0);
    size_t live = 0;
    for (const auto &l : PlacefileLayers)
        live += l != nullptr;
    EXPECT_LE(live, 2u);
}

} // namespace
