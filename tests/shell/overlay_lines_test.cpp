// The overlay's time-stamp lines that the map window feeds, with the program's hooks installed: the
// RAM notice from the working set the memory timer measured, and the cursor's latitude and longitude
// line from the last mouse move over the draw target.
#include "core/settings.h"
#include "platform/os/mem_ini_file.h"
#include "render/render.h"
#include "render/render_font.h"
#include "render/render_overlay.h"
#include "shell/map.h"
#include "shell/map_interaction.h"
#include "shell/map_statusbar.h"
#include "startup_hooks_scope.h"

#include "support/test_camera.h"
#include "support/widget_grab.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint64_t MiB = 1048576;

std::vector<std::string> Lines;

class OverlayLines : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        TMemIniFile empty("");
        core::ReadSettingsFrom(empty, Settings);
        core::ReadConfigurationFrom(empty, Configuration);
        Configuration.generalShowMapTimestamp = false;
        Configuration.generalShowPerfMetrics = false;
        hooks_.emplace();
        render::ResetOverlayState();
        Lines.clear();
        render::OverlayHooks.DrawTimestampLine = [](const std::string &text, float, float, float, bool) {
            Lines.push_back(text);
        };
        font_ = std::make_unique<TDirect3DFont>(nullptr, "", "", 0.0f, 0.0f, uint8_t(0), uint8_t(0), false, false);
        font_->CharHeight = 20;
        TimestampFont = font_.get();
    }
    void TearDown() override {
        TimestampFont = nullptr;
        render::ProcessMemoryMB = 0;
        CursorLatLonText = "";
        hooks_.reset();
    }
    static bool Shown(const std::string &line) {
        for (const std::string &l : Lines)
            if (l == line)
                return true;
        return false;
    }
    std::unique_ptr<TDirect3DFont> font_;
    std::optional<shelltest::TStartupHooksScope> hooks_;
};

TEST_F(OverlayLines, RamNoticeFollowsTheMeasuredWorkingSet) {
    const std::string notice = "RAM Usage Critically High\r\nDisable layers to avoid instability";
    uint64_t bytes = 0;
    shell::MemoryTimerHooks.ReadWorkingSet = [&] { return bytes; };
    for (auto [mb, shown] : {std::pair{2750u, false}, {2751u, true}, {900u, false}}) {
        SCOPED_TRACE(mb);
        bytes = mb * MiB;
        shell::memUpdateTimer();
        EXPECT_EQ(render::ProcessMemoryMB.load(), mb);
        Lines.clear();
        render::RenderOverlays(false);
        EXPECT_EQ(Shown(notice), shown);
    }
}

TEST_F(OverlayLines, CursorPositionLineFollowsTheMouse) {
    testsupport::UseFullHDViewport();
    testsupport::LookStraightDownAt(-90, 35, 165.5);
    RebuildCamera(MapCamera);
    Configuration.generalShowLatLonText = true;
    TDrawPanelActionWrapper mouse;
    mouse.DrawPanelMouseMove(Qt::NoButton, Qt::NoModifier, 960, 540);
    render::RenderOverlays(false);
    ASSERT_EQ(Lines.size(), 1u);
    float lat = 0, lon = 0;
    ASSERT_EQ(std::sscanf(Lines[0].c_str(), "%f %f", &lat, &lon), 2) << Lines[0];
    EXPECT_NEAR(lat, 35, 0.01);
    EXPECT_NEAR(lon, -90, 0.01);

    Configuration.generalShowLatLonText = false;
    Lines.clear();
    render::RenderOverlays(false);
    EXPECT_TRUE(Lines.empty());
}

} // namespace
