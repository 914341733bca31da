// A surface-analysis fill drawn off-screen on the mesh of its model grid (projection mode 1, the HRRR
// projection table of the data folder): the fill lies over the states and not beyond the grid.
#include "core/palettes.h"
#include "models/model_pro_products.h"
#include "raster_test_support.h"
#include "render/render_raster_shaders.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>

using namespace rastertest;

// Draws one served model frame through the raster shaders and reads pixels back at known places.
// SetUp puts a palette and the projection table on disk. The test waits for the object to load its
// frame, renders it over black and finds each place with the same matrix the drawing used.
// Palettes and shaders are shared globals, so TearDown clears them after dropping the object.
class GOESSurfaceFill : public TRasterFixture<dx11test::DX11Env> {
protected:
    void SetUp() override {
        DX11Env::SetUp();
        PrepareRaster(Root());
        render::Hooks.TimelineLiveMode = [] { return true; };
        raster::Hooks.CreateProjectionVertexBuffer = [](TDirect3DManagedVertexBuffer &buffer,
                                                        const T2DFloatPoint &extent, const std::string &file) {
            CreateProjectionVertexBuffer(buffer, extent, file, nullptr);
        };
        dx11::Hooks.CreateRasterShaders = CreateRasterShaders;
        ASSERT_TRUE(Init());
        // Both stops are pure red, so values from -110 to 145 share one colour and the test need
        // only read the red channel. The file has to exist before LoadColorPalettes runs.
        WriteFile(Root() / "palettes" / "fill.zrpal", "Fill\n255,0,0|-110\n255,0,0|145\n");
        core::PaletteFolder = (Root() / "palettes").string();
        LoadColorPalettes();
        fs::copy_file(fs::path(VIZ4_SOURCE_DIR) / "ModelConfigs" / "HRRRProjection.dat",
                      Root() / "VIZ4" / "HRRRProjection2.dat");
    }
    void TearDown() override {
        object_.reset();
        ReleaseRasterShaders();
        core::PaletteFolder.clear();
        ColorPalettes.clear();
        ClearRaster();
        DX11Env::TearDown();
    }
    std::shared_ptr<TZRK4RasterObject> object_;
};

TEST_F(GOESSurfaceFill, AFillDrawsOverItsGridsStates) {
    // One 2 m temperature frame of 1799 x 1059 samples, gzip-compressed, valid this hour.
    const std::string name = HourName(0) + ".gz";
    server_.ServeFile("/sa2mt/ls", {.Body = name + "\n"});
    server_.ServeFile("/sa2mt/" + name, {.Body = core::DeflateBytes(std::string(1799 * 1059, char(200)))});
    object_ = std::make_shared<TZRK4RasterObject>("sa2mt", 1, 0.0f, 0.0f, 0.0f, 0.0f, 145.0f, -110.0f, 1799, 1059, 8,
                                                  nullptr, nullptr, nullptr, nullptr, 1, "", "gz", false);
    object_->SetInternalSettings(255, "Fill", false, true);
    ASSERT_TRUE(WaitIdle(*object_));
    ASSERT_EQ(object_->FrameCount, 1u);
    ASSERT_TRUE(object_->GetProjectionVB() && object_->GetProjectionVB()->Ready());

    // Looking down at 38 N 98 W from far enough to see 40 degrees around it.
    glm::vec3 centre;
    // Longitude comes before latitude here, despite the function's name.
    LatLonToGlobe(centre, -98.0f, 38.0f);
    // The eye lies on the line from the origin through the target, at three times its distance, so
    // the view runs straight down.
    const glm::mat4 view = glm::lookAt(centre * 3.0f, centre, glm::vec3(0, 1, 0));
    const float half = 60, aspect = static_cast<float>(DrawTargetSize.Height) / DrawTargetSize.Width;
    const glm::mat4 projection = glm::orthoRH_ZO(-half, half, -half * aspect, half * aspect, 1.0f, 400.0f);
    TextureVSConstantData.viewProj = projection * view;
    // redAt leaves the world matrix out of its projection, which holds only while this is the
    // identity.
    TextureVSConstantData.world = glm::mat4(1.0f);
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> pixels = DrawOverBlack([this] { object_->Render(); }, width, height);

    auto redAt = [&](float lon, float lat) {
        glm::vec3 p;
        LatLonToGlobe(p, lon, lat);
        const glm::vec4 clip = TextureVSConstantData.viewProj * glm::vec4(p, 1);
        const auto x = static_cast<uint32_t>((clip.x / clip.w + 1) / 2 * width);
        // Clip y points up while pixel rows count down, hence the flip: 1 maps to row 0 and 0 to
        // the middle row.
        const auto y = static_cast<uint32_t>((1 - clip.y / clip.w) / 2 * height);
        // A clip x of exactly 1 gives x = width, one past the last column, so it is pulled back.
        return Pixel(pixels, width, std::min(x, width - 1), std::min(y, height - 1)).r;
    };
    struct Place {
        const char *name;
        float lon, lat;
        bool inside;
    };
    // The two outside points share the camera target's longitude, 26 degrees south and 24 north of
    // it, so latitude alone takes them off the grid.
    const Place places[] = {
        {"Kansas", -98, 38, true},
        {"Colorado", -105.5f, 39, true},
        {"Ohio", -82.8f, 40.2f, true},
        {"Texas", -99, 31.5f, true},
        {"Minnesota", -94.5f, 46, true},
        {"south of the grid", -98, 12, false},
        {"north of the grid", -98, 62, false},
    };
    for (const Place &p : places)
        EXPECT_EQ(redAt(p.lon, p.lat) > 200, p.inside) << p.name;
}
