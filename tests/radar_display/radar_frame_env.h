// The radar layer drawn by the whole frame routine on a headless surface: the palettes from the
// source tree, the frame's layer walk and the radar display installed, its hooks on the test's
// clock, and the sweep laid flat and unsmoothed so that screen points map straight to the data.
#pragma once

#include "core/palettes.h"
#include "core/settings.h"
#include "radar_display/nexrad_render.h"
#include "render/frame_test_support.h"
#include "render/render_layers.h"

#include <filesystem>

namespace radarframetest {

constexpr uint32_t kW = 512, kH = 512;

class RadarFrameEnv : public frametest::FrameEnv {
protected:
    void SetUp() override {
        FrameEnv::SetUp();
        surface_ = gpu::CreateHeadlessSurface(kW, kH);
        DrawTargetSize = {int32_t(kW), int32_t(kH)};
        core::PaletteFolder = (std::filesystem::path(VIZ4_SOURCE_DIR) / "palettes").string();
        LoadColorPalettes();
        render::Hooks.RenderDataLayers = RenderDataLayers;
        render::UseDefaultLayerOrder();
        InstallNEXRADRadarDisplay();
        radar_display::Hooks = {};
        radar_display::Hooks.FrameClock = [] { return frametest::FakeNow.load(); };
        Settings.nexrad3DTilt = false;
        Settings.nexradSmoothing = false;
    }
};

} // namespace radarframetest
