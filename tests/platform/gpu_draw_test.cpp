// Drawing through the GPU layer on an off-screen target, checked pixel by pixel.
#include "support/offscreen_gl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace gpu = platform::gpu;
using testsupport::Near;
using testsupport::TOffscreenGL;
using testsupport::TRGBA;

namespace {

struct PosTex {
    float x, y, z, u, v;
};

// A quad covering the whole target as a triangle strip; texture v runs from the top.
const PosTex kQuad[] = {{-1, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {-1, -1, 0, 0, 1}, {1, -1, 0, 1, 1}};

constexpr const char *kTexturedVS = R"(
struct VSIn { float3 pos : POSITION; float2 uv : TEXCOORD0; };
struct VSOut { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
VSOut VS_main(VSIn i) { VSOut o; o.pos = float4(i.pos, 1); o.uv = i.uv; return o; }
)";

constexpr const char *kTintedPS = R"(
Texture2D tex : register(t0);
SamplerState samp : register(s0);
cbuffer Tint : register(b0) { float4 tint; };
struct PSIn { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
float4 PS_main(PSIn i) : SV_Target { return tex.Sample(samp, i.uv) * tint; }
)";

constexpr const char *kPositionVS = R"(
struct VSOut { float4 pos : SV_Position; };
VSOut VS_main(float3 pos : POSITION) { VSOut o; o.pos = float4(pos, 1); return o; }
)";

// Shows single-channel textures in red, green and blue as sampled.
constexpr const char *kChannelsPS = R"(
Texture2D tex : register(t0);
SamplerState samp : register(s0);
struct PSIn { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
float4 PS_main(PSIn i) : SV_Target { float4 c = tex.Sample(samp, i.uv); return float4(c.rgb, 1); }
)";

class GpuDraw : public ::testing::Test {
protected:
    void SetUp() override {
        gl = std::make_unique<TOffscreenGL>(64, 64);
        if (!gl->Ready())
            GTEST_SKIP() << gl->Why();
        dev = gl->Device();
        ctx = gl->Context();
    }

    gpu::Ref<gpu::InputLayout> PosTexLayout(const std::vector<uint8_t> &vsBlob) {
        const gpu::InputElementDesc el[] = {
            {"POSITION", 0, gpu::Format::R32G32B32_FLOAT, 0, 0},
            {"TEXCOORD", 0, gpu::Format::R32G32_FLOAT, 0, gpu::kAppendAlignedElement},
        };
        gpu::Ref<gpu::InputLayout> layout;
        EXPECT_TRUE(gpu::Succeeded(dev->CreateInputLayout(el, 2, vsBlob.data(), vsBlob.size(), &layout)))
            << dev->LastErrorText();
        return layout;
    }

    gpu::Ref<gpu::SamplerState> PointSampler() {
        gpu::SamplerDesc sd;
        sd.Filter = gpu::Filter::MIN_MAG_MIP_POINT;
        gpu::Ref<gpu::SamplerState> s;
        EXPECT_TRUE(gpu::Succeeded(dev->CreateSamplerState(&sd, &s)));
        return s;
    }

    // Binds positions (three floats each) with a pass-through vertex shader.
    void BindPositions(const float *xyz, uint32_t bytes, gpu::PrimitiveTopology topology) {
        const auto vsBlob = TOffscreenGL::Compile(kPositionVS, "VS_main", "vs_5_0");
        gpu::Ref<gpu::VertexShader> vs;
        ASSERT_TRUE(gpu::Succeeded(dev->CreateVertexShader(vsBlob.data(), vsBlob.size(), &vs)));
        const gpu::InputElementDesc el[] = {{"POSITION", 0, gpu::Format::R32G32B32_FLOAT, 0, 0}};
        gpu::Ref<gpu::InputLayout> layout;
        ASSERT_TRUE(gpu::Succeeded(dev->CreateInputLayout(el, 1, vsBlob.data(), vsBlob.size(), &layout)));
        auto vb = gl->MakeBuffer(xyz, bytes, gpu::BindFlag::VERTEX_BUFFER);
        const uint32_t stride = 12, offset = 0;
        ctx->IASetInputLayout(layout);
        ctx->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
        ctx->IASetPrimitiveTopology(topology);
        ctx->VSSetShader(vs);
    }

    // Draws the full-target quad with the textured vertex shader and the given pixel shader.
    void DrawQuad(const gpu::Ref<gpu::PixelShader> &ps, const gpu::Ref<gpu::ShaderResourceView> &srv) {
        const auto vsBlob = TOffscreenGL::Compile(kTexturedVS, "VS_main", "vs_5_0");
        gpu::Ref<gpu::VertexShader> vs;
        ASSERT_TRUE(gpu::Succeeded(dev->CreateVertexShader(vsBlob.data(), vsBlob.size(), &vs)));
        auto layout = PosTexLayout(vsBlob);
        auto vb = gl->MakeBuffer(kQuad, sizeof kQuad, gpu::BindFlag::VERTEX_BUFFER);
        const uint32_t stride = sizeof(PosTex), offset = 0;
        ctx->IASetInputLayout(layout);
        ctx->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
        ctx->IASetPrimitiveTopology(gpu::PrimitiveTopology::TRIANGLESTRIP);
        ctx->VSSetShader(vs);
        ctx->PSSetShader(ps);
        auto samp = PointSampler();
        ctx->PSSetSamplers(0, 1, &samp);
        ctx->PSSetShaderResources(0, 1, &srv);
        ctx->Draw(4, 0);
        EXPECT_EQ(dev->LastErrorText(), "");
    }

    std::unique_ptr<TOffscreenGL> gl;
    gpu::Ref<gpu::Device> dev;
    gpu::Ref<gpu::DeviceContext> ctx;
};

TEST_F(GpuDraw, DeviceIsOpenGL45Core) {
    EXPECT_NE(dev->Description().find("4.5"), std::string::npos) << dev->Description();
    EXPECT_EQ(dev->GetFeatureLevel(), gpu::FeatureLevel::LEVEL_11_0);
}

TEST_F(GpuDraw, ClearReadsBackTheColour) {
    gl->Clear(1.0f, 0.5f, 0.0f, 1.0f);
    gl->ReadBack();
    EXPECT_TRUE(Near(gl->At(0, 0), {255, 128, 0, 255}, 1));
    EXPECT_TRUE(Near(gl->At(63, 63), {255, 128, 0, 255}, 1));
}

TEST_F(GpuDraw, TexturedTintedQuadKeepsTopRowOnTop) {
    // 2x2 texture: red, green on the first row; blue, white on the second.
    const uint8_t texels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    auto srv = gl->MakeTexture(2, 2, gpu::Format::R8G8B8A8_UNORM, texels, 8);
    const float tint[4] = {1.0f, 0.5f, 1.0f, 1.0f};
    auto cb = gl->MakeBuffer(tint, sizeof tint, gpu::BindFlag::CONSTANT_BUFFER);
    ctx->PSSetConstantBuffers(0, 1, &cb);
    gl->Clear(0, 0, 0, 1);
    DrawQuad(gl->PixelShader(kTintedPS), srv);
    gl->ReadBack();
    EXPECT_TRUE(Near(gl->At(10, 10), {255, 0, 0, 255}, 1));
    EXPECT_TRUE(Near(gl->At(50, 10), {0, 128, 0, 255}, 1));
    EXPECT_TRUE(Near(gl->At(10, 50), {0, 0, 255, 255}, 1));
    EXPECT_TRUE(Near(gl->At(50, 50), {255, 128, 255, 255}, 1));
}

struct SingleChannelCase {
    const char *name;
    gpu::Format format;
    std::vector<uint8_t> texels; // 2x1
    uint32_t pitch;
    TRGBA left, right;
};

TEST_F(GpuDraw, SingleChannelAndPairFormatsSampleAsUnorm) {
    const SingleChannelCase cases[] = {
        {"R8", gpu::Format::R8_UNORM, {0, 255}, 2, {0, 0, 0, 255}, {255, 0, 0, 255}},
        {"R16", gpu::Format::R16_UNORM, {0x00, 0x80, 0xFF, 0xFF}, 4, {128, 0, 0, 255}, {255, 0, 0, 255}},
        {"RG16",
         gpu::Format::R16G16_UNORM,
         {0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF},
         8,
         {255, 0, 0, 255},
         {0, 255, 0, 255}},
        {"RG8", gpu::Format::R8G8_UNORM, {64, 0, 0, 192}, 4, {64, 0, 0, 255}, {0, 192, 0, 255}},
    };
    auto ps = gl->PixelShader(kChannelsPS);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto srv = gl->MakeTexture(2, 1, c.format, c.texels.data(), c.pitch);
        gl->Clear(0, 0, 1, 1);
        DrawQuad(ps, srv);
        gl->ReadBack();
        EXPECT_TRUE(Near(gl->At(5, 30), c.left, 1));
        EXPECT_TRUE(Near(gl->At(60, 30), c.right, 1));
    }
}

TEST_F(GpuDraw, BlockCompressedTexturesDecodeOnTheGpu) {
    // BC4: endpoints 200 and 40; row 0 takes endpoint 0, rows 1-3 endpoint 1 (3-bit indices).
    uint8_t bc4[8] = {200, 40, 0, 0, 0, 0, 0, 0};
    uint64_t bits = 0;
    for (int i = 4; i < 16; ++i)
        bits |= uint64_t(1) << (3 * i);
    for (int b = 0; b < 6; ++b)
        bc4[2 + b] = static_cast<uint8_t>(bits >> (8 * b));
    // BC1: colour 0 pure red, colour 1 pure blue (565); rows 0-1 index 0, rows 2-3 index 1.
    const uint8_t bc1[8] = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x00, 0x55, 0x55};

    TOffscreenGL small(4, 4);
    ASSERT_TRUE(small.Ready());
    auto &d = small.Device();
    auto &c = small.Context();
    const auto vsBlob = TOffscreenGL::Compile(kTexturedVS, "VS_main", "vs_5_0");
    gpu::Ref<gpu::VertexShader> vs;
    ASSERT_TRUE(gpu::Succeeded(d->CreateVertexShader(vsBlob.data(), vsBlob.size(), &vs)));
    const gpu::InputElementDesc el[] = {{"POSITION", 0, gpu::Format::R32G32B32_FLOAT, 0, 0},
                                        {"TEXCOORD", 0, gpu::Format::R32G32_FLOAT, 0, 12}};
    gpu::Ref<gpu::InputLayout> layout;
    ASSERT_TRUE(gpu::Succeeded(d->CreateInputLayout(el, 2, vsBlob.data(), vsBlob.size(), &layout)));
    auto vb = small.MakeBuffer(kQuad, sizeof kQuad, gpu::BindFlag::VERTEX_BUFFER);
    const uint32_t stride = sizeof(PosTex), offset = 0;
    c->IASetInputLayout(layout);
    c->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
    c->IASetPrimitiveTopology(gpu::PrimitiveTopology::TRIANGLESTRIP);
    c->VSSetShader(vs);
    c->PSSetShader(small.PixelShader(kChannelsPS));
    gpu::SamplerDesc sd;
    sd.Filter = gpu::Filter::MIN_MAG_MIP_POINT;
    gpu::Ref<gpu::SamplerState> samp;
    ASSERT_TRUE(gpu::Succeeded(d->CreateSamplerState(&sd, &samp)));
    c->PSSetSamplers(0, 1, &samp);

    auto bc4View = small.MakeTexture(4, 4, gpu::Format::BC4_UNORM, bc4, 8);
    c->PSSetShaderResources(0, 1, &bc4View);
    c->Draw(4, 0);
    small.ReadBack();
    for (uint32_t x = 0; x < 4; ++x) {
        EXPECT_TRUE(Near(small.At(x, 0), {200, 0, 0, 255}, 1)) << x;
        EXPECT_TRUE(Near(small.At(x, 3), {40, 0, 0, 255}, 1)) << x;
    }

    auto bc1View = small.MakeTexture(4, 4, gpu::Format::BC1_UNORM, bc1, 8);
    c->PSSetShaderResources(0, 1, &bc1View);
    c->Draw(4, 0);
    small.ReadBack();
    EXPECT_TRUE(Near(small.At(1, 1), {255, 0, 0, 255}, 1));
    EXPECT_TRUE(Near(small.At(2, 3), {0, 0, 255, 255}, 1));
}

TEST_F(GpuDraw, GeometryShaderExpandsPointsIntoSquares) {
    const char *gsSrc = R"(
cbuffer Size : register(b0) { float2 halfSize; float2 pad; };
struct GSIn { float4 pos : SV_Position; };
struct GSOut { float4 pos : SV_Position; float4 col : COLOR0; };
[maxvertexcount(4)]
void GS_main(point GSIn p[1], inout TriangleStream<GSOut> stream) {
    const float2 corners[4] = { float2(-1, 1), float2(1, 1), float2(-1, -1), float2(1, -1) };
    for (int k = 0; k < 4; ++k) {
        GSOut o;
        o.pos = float4(p[0].pos.xy + corners[k] * halfSize, 0, 1);
        o.col = float4(1, 1, 0, 1);
        stream.Append(o);
    }
}
)";
    const char *psSrc = R"(
struct PSIn { float4 pos : SV_Position; float4 col : COLOR0; };
float4 PS_main(PSIn i) : SV_Target { return i.col; }
)";
    const float points[] = {-0.5f, 0.5f, 0, 0.5f, -0.5f, 0};
    const float half[4] = {0.125f, 0.125f, 0, 0}; // 4 pixels of 64 each way
    auto cb = gl->MakeBuffer(half, sizeof half, gpu::BindFlag::CONSTANT_BUFFER);
    gl->Clear(0, 0, 0, 1);
    BindPositions(points, sizeof points, gpu::PrimitiveTopology::POINTLIST);
    ctx->GSSetShader(gl->GeometryShader(gsSrc));
    ctx->GSSetConstantBuffers(0, 1, &cb);
    ctx->PSSetShader(gl->PixelShader(psSrc));
    ctx->Draw(2, 0);
    ctx->GSSetShader(nullptr);
    gl->ReadBack();
    // Point (-0.5, 0.5) is pixel (16, 16); (0.5, -0.5) is (48, 48); each square spans 8 pixels.
    EXPECT_TRUE(Near(gl->At(16, 16), {255, 255, 0, 255}, 0));
    EXPECT_TRUE(Near(gl->At(13, 19), {255, 255, 0, 255}, 0));
    EXPECT_TRUE(Near(gl->At(48, 48), {255, 255, 0, 255}, 0));
    EXPECT_TRUE(Near(gl->At(16, 48), {0, 0, 0, 255}, 0));
    EXPECT_TRUE(Near(gl->At(21, 16), {0, 0, 0, 255}, 0));
}

TEST_F(GpuDraw, FrontFacesFollowTheScreenWinding) {
    const char *psSrc = "float4 PS_main(float4 pos : SV_Position) : SV_Target { return float4(0, 1, 0, 1); }";
    // Top-left, top-right, bottom-left: clockwise as seen on the screen.
    const float cw[] = {-1, 1, 0, 1, 1, 0, -1, -1, 0};
    BindPositions(cw, sizeof cw, gpu::PrimitiveTopology::TRIANGLELIST);
    ctx->PSSetShader(gl->PixelShader(psSrc));
    struct Case {
        bool frontCcw;
        gpu::CullMode cull;
        bool drawn;
    } cases[] = {{false, gpu::CullMode::BACK, true},
                 {true, gpu::CullMode::BACK, false},
                 {true, gpu::CullMode::FRONT, true},
                 {false, gpu::CullMode::FRONT, false}};
    for (const Case &c : cases) {
        gpu::RasterizerDesc rd;
        rd.CullMode = c.cull;
        rd.FrontCounterClockwise = c.frontCcw;
        gpu::Ref<gpu::RasterizerState> rs;
        ASSERT_TRUE(gpu::Succeeded(dev->CreateRasterizerState(&rd, &rs)));
        ctx->RSSetState(rs);
        gl->Clear(0, 0, 0, 1);
        ctx->Draw(3, 0);
        gl->ReadBack();
        EXPECT_EQ(gl->At(8, 8).g, c.drawn ? 255 : 0) << c.frontCcw << " " << static_cast<int>(c.cull);
    }
}

TEST_F(GpuDraw, TextureCreatedOnAWorkerIsDrawnByTheRenderingThread) {
    gpu::Ref<gpu::ShaderResourceView> srv;
    gpu::Ref<gpu::Buffer> tint;
    std::thread worker([&] {
        const uint8_t texels[] = {10, 20, 30, 255};
        gpu::Texture2DDesc d;
        d.Width = d.Height = 1;
        d.Format = gpu::Format::R8G8B8A8_UNORM;
        d.Usage = gpu::Usage::IMMUTABLE;
        d.BindFlags = gpu::BindFlag::SHADER_RESOURCE;
        gpu::SubresourceData init{texels, 4, 0};
        gpu::Ref<gpu::Texture2D> tex;
        ASSERT_TRUE(gpu::Succeeded(dev->CreateTexture2D(&d, &init, &tex)));
        ASSERT_TRUE(gpu::Succeeded(dev->CreateShaderResourceView(tex, nullptr, &srv)));
        const float white[4] = {1, 1, 1, 1};
        gpu::BufferDesc bd;
        bd.ByteWidth = 16;
        bd.BindFlags = gpu::BindFlag::CONSTANT_BUFFER;
        gpu::SubresourceData binit{white, 0, 0};
        ASSERT_TRUE(gpu::Succeeded(dev->CreateBuffer(&bd, &binit, &tint)));
        // A texture made and dropped on the worker is freed later on the rendering thread.
        gpu::Ref<gpu::Texture2D> dropped;
        ASSERT_TRUE(gpu::Succeeded(dev->CreateTexture2D(&d, &init, &dropped)));
    });
    worker.join();
    ASSERT_TRUE(srv && tint);
    ctx->PSSetConstantBuffers(0, 1, &tint);
    gl->Clear(0, 0, 0, 1);
    DrawQuad(gl->PixelShader(kTintedPS), srv);
    gl->ReadBack();
    EXPECT_TRUE(Near(gl->At(32, 32), {10, 20, 30, 255}, 1));
}

TEST_F(GpuDraw, DynamicConstantBufferIsRewrittenBetweenDraws) {
    const uint8_t white[] = {255, 255, 255, 255};
    auto srv = gl->MakeTexture(1, 1, gpu::Format::R8G8B8A8_UNORM, white, 4);
    auto cb = gl->MakeBuffer(nullptr, 16, gpu::BindFlag::CONSTANT_BUFFER, gpu::Usage::DYNAMIC);
    ctx->PSSetConstantBuffers(0, 1, &cb);
    auto ps = gl->PixelShader(kTintedPS);
    for (float g : {0.25f, 0.75f}) {
        gpu::MappedSubresource m;
        ASSERT_TRUE(gpu::Succeeded(ctx->Map(cb, 0, gpu::MapType::WRITE_DISCARD, 0, &m)));
        const float tint[4] = {0, g, 0, 1};
        std::memcpy(m.pData, tint, sizeof tint);
        ctx->Unmap(cb, 0);
        DrawQuad(ps, srv);
        gl->ReadBack();
        EXPECT_NEAR(gl->At(32, 32).g, g * 255, 1);
    }
}

TEST_F(GpuDraw, ObjectsMadeAfterDeletionsAreBoundAfresh) {
    // GL hands a deleted object's name to the next one; bindings cached by name must not survive.
    const float white[4] = {1, 1, 1, 1};
    auto tint = gl->MakeBuffer(white, sizeof white, gpu::BindFlag::CONSTANT_BUFFER);
    ctx->PSSetConstantBuffers(0, 1, &tint);
    auto ps = gl->PixelShader(kTintedPS);
    const uint8_t colours[3][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    for (const auto &c : colours) {
        auto srv = gl->MakeTexture(1, 1, gpu::Format::R8G8B8A8_UNORM, c, 4);
        DrawQuad(ps, srv);
        gl->ReadBack();
        EXPECT_TRUE(Near(gl->At(32, 32), {c[0], c[1], c[2], 255}, 0));
        ctx->PSSetShaderResources(0, 1, nullptr);
        ctx->IASetVertexBuffers(0, 1, nullptr, nullptr, nullptr);
    }
}

TEST_F(GpuDraw, InputLayoutMustCoverTheVertexShaderInputs) {
    const auto vsBlob = TOffscreenGL::Compile(kTexturedVS, "VS_main", "vs_5_0");
    const gpu::InputElementDesc el[] = {{"POSITION", 0, gpu::Format::R32G32B32_FLOAT, 0, 0}};
    gpu::Ref<gpu::InputLayout> layout;
    EXPECT_TRUE(gpu::Failed(dev->CreateInputLayout(el, 1, vsBlob.data(), vsBlob.size(), &layout)));
    EXPECT_NE(dev->LastErrorText().find("TEXCOORD0"), std::string::npos) << dev->LastErrorText();
}

} // namespace
