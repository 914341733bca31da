// A device made by DX11Init on a headless surface, with a temporary data folder and a copy of
// the program's shaders (so the compiled copies are written there).
#pragma once

#include "core/globals.h"
#include "core/settings.h"
#include "render/render_dx11.h"
#include "support/offscreen_gl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dx11test {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const fs::path &p, const std::string &text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Lines of a CR LF text.
inline std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

class DX11Env : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("viz4_dx11_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "VIZ4");
        DataFolder = (root_ / "VIZ4").string() + "/";
        fs::copy(fs::path(VIZ4_SOURCE_DIR) / "shaders", root_ / "shaders", fs::copy_options::recursive);
        dx11::ShaderRoot = root_.string();
        // The device starts bare, whatever a window test before left in its hooks: objects those
        // hooks made would outlive this device, which TearDown releases alone.
        dx11::Hooks = dx11::THooks{};
        dx11::SetMainThread();
        StartupErrorLog.clear();
        Configuration.graphicsSwapchain = TZRK4ConfigurationGraphicsSwapchain{0, 3, 0, 1, false, true, true};
        ThreadedRendering = false;
        RenderThreadId = std::thread::id{};
        DrawTargetSize = {64, 48};
        surface_ = gpu::CreateHeadlessSurface(64, 48);
    }

    void TearDown() override {
        dx11::ReleaseDevice();
        gpu::fault_injection::Reset();
        dx11::Hooks = dx11::THooks{};
        dx11::ShaderRoot.clear();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Creates the device; skips the test when this machine gives no GL 4.5 core context.
    bool Init() {
        DX11Init(surface_.get());
        if (!D3DDevice) {
            const std::string log = ReadFile(dx11::InitializationLogPath());
            ADD_FAILURE() << "no device:\n" << log << StartupErrorLog;
            return false;
        }
        return true;
    }

    std::string Log() const { return ReadFile(dx11::InitializationLogPath()); }
    fs::path Root() const { return root_; }

    // Reads a texture's first level through a staging copy, rows from the top.
    std::vector<uint8_t> ReadTexture(const gpu::Ref<gpu::Texture2D> &texture, uint32_t &rowPitch) {
        gpu::Texture2DDesc d;
        texture->GetDesc(&d);
        d.Usage = gpu::Usage::STAGING;
        d.BindFlags = 0;
        d.CPUAccessFlags = gpu::CpuAccess::READ;
        gpu::Ref<gpu::Texture2D> staging;
        EXPECT_TRUE(gpu::Succeeded(D3DDevice->CreateTexture2D(&d, nullptr, &staging)));
        D3DDeviceContext->CopyResource(staging, texture);
        gpu::MappedSubresource m;
        EXPECT_TRUE(gpu::Succeeded(D3DDeviceContext->Map(staging, 0, gpu::MapType::READ, 0, &m)));
        rowPitch = m.RowPitch;
        const auto *p = static_cast<const uint8_t *>(m.pData);
        return {p, p + size_t(m.RowPitch) * d.Height};
    }

    // Reads the back buffer, rows from the top, four bytes per pixel.
    std::vector<uint8_t> ReadBackBuffer(uint32_t &width, uint32_t &height) {
        gpu::Ref<gpu::Texture2D> back;
        DXGISwapChain->GetBuffer(0, &back);
        gpu::Texture2DDesc d;
        back->GetDesc(&d);
        width = d.Width;
        height = d.Height;
        uint32_t pitch = 0;
        return ReadTexture(back, pitch);
    }

    testsupport::TRGBA Pixel(const std::vector<uint8_t> &rgba, uint32_t width, uint32_t x, uint32_t y) {
        const size_t i = (size_t(y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }

    fs::path root_;
    gpu::Ref<gpu::HeadlessSurface> surface_;
};

} // namespace dx11test
