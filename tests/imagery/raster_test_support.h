// Shared pieces of the raster engine tests: a temporary data folder with the static data host on a
// loopback server, frame names around now, JPEG and zip makers, and waiting for an update to end.
#pragma once

#include "core/globals.h"
#include "core/resource_update.h"
#include "core/settings.h"
#include "imagery/raster_engine.h"
#include "platform/os/mem_ini_file.h"
#include "render/render.h"
#include "render/render_dx11_test_support.h"
#include "support/loopback_http.h"
#include "support/tile_images.h"

#include <gtest/gtest.h>

#include <zip.h>

#include <glm/mat4x4.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace rastertest {

namespace fs = std::filesystem;

using dx11test::ReadFile;
using dx11test::WriteFile;

using testsupport::MakeJPEG;

inline std::string FlatJPEG(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    return MakeJPEG(width, height, [=](int, int) { return std::array<uint8_t, 3>{r, g, b}; });
}

// A zip archive of (member name, bytes).
inline std::string MakeZip(const fs::path &where, const std::vector<std::pair<std::string, std::string>> &members) {
    int error = 0;
    zip_t *z = zip_open(where.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const auto &[name, bytes] : members) {
        zip_source_t *src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
        zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
    }
    zip_close(z);
    return ReadFile(where);
}

// Unix seconds of now, rounded down to a minute.
inline int64_t NowUnixMinute() {
    const auto s = static_cast<int64_t>(std::floor(core::DateTimeToUnix(NowUTC())));
    return s - s % 60;
}

// The YYYYMMDDHH name of the hour `hoursAgo` hours before now.
inline std::string HourName(int hoursAgo) {
    const core::TDateTimeParts p = core::DecodeDateTime(NowUTC() - hoursAgo / 24.0);
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d", p.Year, p.Month, p.Day, p.Hour);
    return text;
}

// Every setting at its default, the data folder below a temporary folder and the static data host
// on a loopback server with no routes yet; helpers to make products and wait for their updates.
template <class Base> class TRasterFixture : public Base {
protected:
    void PrepareRaster(const fs::path &root) {
        rasterRoot_ = root;
        TMemIniFile empty("");
        core::ReadSettingsFrom(empty, Settings);
        core::ReadConfigurationFrom(empty, Configuration);
        core::SetDataFolderPaths(root.string());
        Configuration.serviceHosts.StaticData = server_.URL("");
        raster::ResetHooks();
        raster::Clock = {};
        core::ResetResourceUpdateChecks();
        render::Hooks = render::THooks{};
        ProductsStatus.loopLength = 2.0f;
    }

    void ClearRaster() {
        render::Hooks = render::THooks{};
        raster::ResetHooks();
        raster::Clock = {};
        core::SetDataFolderPaths("");
    }

    // A product of projection mode 0 over (-20, -20)-(20, 20); it starts updating at once.
    std::shared_ptr<TZRK4RasterObject> MakeObject(const std::string &base, int32_t dimX, int32_t dimY,
                                                  const std::string &ext = "jpg", bool multi = false, uint8_t mode = 0,
                                                  int32_t bits = 8) {
        return std::make_shared<TZRK4RasterObject>(base, mode, -20.0f, -20.0f, 20.0f, 20.0f, 100.0f, 0.0f, dimX, dimY,
                                                   bits, nullptr, nullptr, nullptr, nullptr, 10, "", ext, multi);
    }

    // An orthographic view straight down at longitude 0, latitude 0: 30 globe units to the edge,
    // depth 0.5 at the surface.
    static void LookDownAtOrigin() {
        glm::mat4 m(1.0f);
        m[0][0] = 1.0f / 30;
        m[1][1] = 1.0f / 30;
        m[2][2] = -1.0f / 20;
        m[3][2] = 5.0f;
        TextureVSConstantData.viewProj = m;
        TextureVSConstantData.world = glm::mat4(1.0f);
    }

    // Runs `draw` with alpha blending over a black back buffer (device fixtures only); the back
    // buffer's pixels, rows from the top.
    std::vector<uint8_t> DrawOverBlack(const std::function<void()> &draw, uint32_t &width, uint32_t &height) {
        auto ctx = GetDeviceContext();
        SetRenderTarget(&BackBufferRTV);
        ctx->RSSetViewports(1, &ScreenViewport);
        const float black[4] = {0, 0, 0, 1};
        ctx->ClearRenderTargetView(BackBufferRTV, black);
        ctx->OMSetBlendState(BlendStateAlpha, BlendFactor, 0xFFFFFFFF);
        draw();
        return this->ReadBackBuffer(width, height);
    }

    // The centre pixel of a draw looking straight down at (0, 0).
    testsupport::TRGBA CentreLookingDown(const std::function<void()> &draw) {
        LookDownAtOrigin();
        uint32_t width = 0, height = 0;
        const std::vector<uint8_t> pixels = DrawOverBlack(draw, width, height);
        return pixels.empty() ? testsupport::TRGBA{} : this->Pixel(pixels, width, width / 2, height / 2);
    }

    static bool WaitIdle(const TZRK4RasterObject &o) {
        return testsupport::WaitUntil([&] { return !o.Updating.load(); }, std::chrono::seconds(30));
    }

    fs::path Cache(const std::string &base) const { return rasterRoot_ / "VIZ4" / "Raster" / base; }

    // Requests whose path begins with the prefix.
    size_t RequestsUnder(const std::string &prefix) const {
        size_t n = 0;
        for (const auto &r : server_.Requests())
            if (r.Path.rfind(prefix, 0) == 0)
                ++n;
        return n;
    }

    fs::path rasterRoot_;
    testsupport::TLoopbackServer server_;
};

class RasterEnv : public TRasterFixture<::testing::Test> {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("viz4_raster_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "VIZ4");
        PrepareRaster(root_);
    }

    void TearDown() override {
        ClearRaster();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path root_;
};

} // namespace rastertest
