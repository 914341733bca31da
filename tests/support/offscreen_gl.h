// An off-screen GL fixture for drawing tests: a headless device (EGL surfaceless, no X server), a
// colour target bound with its viewport, shader helpers and pixel read-back.
//
//   testsupport::TOffscreenGL gl(64, 64);
//   if (!gl.Ready()) GTEST_SKIP() << gl.Why();
//   gl.Clear(0, 0, 0, 1);
//   auto vs = gl.VertexShader(kSource);            // entry point VS_main
//   ... draw through gl.Context() ...
//   gl.ReadBack();
//   EXPECT_NEAR(gl.At(10, 20).r, 255, 2);          // (x, y) from the top-left corner
#pragma once

#include "platform/gpu/gpu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

namespace gpu = platform::gpu;

struct TRGBA {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

class TOffscreenGL {
public:
    // Creates the device on the calling thread, which becomes its rendering thread.
    explicit TOffscreenGL(uint32_t width = 64, uint32_t height = 64, gpu::Format format = gpu::Format::R8G8B8A8_UNORM);
    ~TOffscreenGL();

    bool Ready() const { return device_ != nullptr; }
    const std::string &Why() const { return why_; }

    const gpu::Ref<gpu::Device> &Device() const { return device_; }
    const gpu::Ref<gpu::DeviceContext> &Context() const { return context_; }
    const gpu::Ref<gpu::Texture2D> &Target() const { return target_; }
    const gpu::Ref<gpu::RenderTargetView> &TargetView() const { return rtv_; }
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }

    // Binds the colour target and a viewport covering it.
    void Bind();
    void Clear(float r, float g, float b, float a);

    // Compiled forms (throw std::runtime_error with the compiler's text on failure).
    static std::vector<uint8_t> Compile(std::string_view source, std::string_view entryPoint, std::string_view profile);
    gpu::Ref<gpu::VertexShader> VertexShader(std::string_view source, std::string_view entryPoint = "VS_main");
    gpu::Ref<gpu::PixelShader> PixelShader(std::string_view source, std::string_view entryPoint = "PS_main");
    gpu::Ref<gpu::GeometryShader> GeometryShader(std::string_view source, std::string_view entryPoint = "GS_main");

    gpu::Ref<gpu::Buffer> MakeBuffer(const void *data, uint32_t size, uint32_t bindFlags,
                                     gpu::Usage usage = gpu::Usage::IMMUTABLE);
    gpu::Ref<gpu::ShaderResourceView> MakeTexture(uint32_t width, uint32_t height, gpu::Format format, const void *data,
                                                  uint32_t pitch);

    // Reads a texture (default: the target) through a staging copy, rows from the top.
    std::vector<uint8_t> ReadTexture(const gpu::Ref<gpu::Texture2D> &texture);
    // Reads the target into the pixel buffer behind At().
    // Draws the texture over the whole target, point-sampled, through the given vertex shader (input:
    // float3 POSITION, float2 TEXCOORD0) and pixel shader (texture t0, sampler s0); false when a
    // shader, the input layout or the sampler cannot be made.
    bool DrawTextureQuad(std::string_view vsSource, std::string_view psSource,
                         const gpu::Ref<gpu::ShaderResourceView> &texture);
    void ReadBack();
    TRGBA At(uint32_t x, uint32_t y) const;
    const std::vector<uint8_t> &Pixels() const { return pixels_; }
    // Writes the last read-back as a PNG (for looking at a failing case).
    bool SavePng(const std::string &path) const;

private:
    uint32_t width_, height_;
    std::string why_;
    gpu::Ref<gpu::Device> device_;
    gpu::Ref<gpu::DeviceContext> context_;
    gpu::Ref<gpu::Texture2D> target_;
    gpu::Ref<gpu::RenderTargetView> rtv_;
    std::vector<uint8_t> pixels_;
};

// Success when two pixels differ by at most tol in every channel; the message names both.
::testing::AssertionResult Near(const TRGBA &actual, const TRGBA &expected, int tol);
std::ostream &operator<<(std::ostream &os, const TRGBA &c);

} // namespace testsupport
