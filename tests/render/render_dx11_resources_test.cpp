// The managed GPU records, the shared grid index buffers, constant buffers and the state setters.
#include "render_dx11_test_support.h"

#include <QImage>

#include <cstring>
#include <thread>

using namespace dx11test;
using testsupport::Near;

namespace {

// Fixture that starts the device and sets up the colour pipeline with an identity matrix, so
// vertex positions are already clip coordinates and a quad from -1 to 1 fills the whole target.
// The tests draw such quads and read pixels back, or read descriptions and contents of the objects
// they made.
class ManagedRecords : public DX11Env {
protected:
    void SetUp() override {
        DX11Env::SetUp();
        // A skip raised in SetUp leaves it at once and keeps the test body from running, so the
        // tests use the device without asking again.
        if (!Init())
            GTEST_SKIP();
        glm::mat4 identity(1.0f);
        UseColorShaders();
        SetColorShaderConstants(&identity, false);
    }

    // Copies the buffer into a staging one and maps that, since the CPU cannot map an ordinary GPU
    // buffer for reading. The description is taken from the source because CopyResource needs
    // equal sizes; a staging resource may have no bind flags, hence the 0.
    std::vector<uint8_t> ReadBuffer(const gpu::Ref<gpu::Buffer> &buffer) {
        gpu::BufferDesc d;
        buffer->GetDesc(&d);
        d.Usage = gpu::Usage::STAGING;
        d.BindFlags = 0;
        d.CPUAccessFlags = gpu::CpuAccess::READ;
        gpu::Ref<gpu::Buffer> staging;
        EXPECT_TRUE(gpu::Succeeded(D3DDevice->CreateBuffer(&d, nullptr, &staging)));
        D3DDeviceContext->CopyResource(staging, buffer);
        gpu::MappedSubresource m;
        EXPECT_TRUE(gpu::Succeeded(D3DDeviceContext->Map(staging, 0, gpu::MapType::READ, 0, &m)));
        const auto *p = static_cast<const uint8_t *>(m.pData);
        // The bytes move into a vector of their own, so the result does not depend on the staging
        // buffer, which goes away on return.
        return {p, p + d.ByteWidth};
    }

    // A white full-screen quad in the colour pipeline, drawn with or without the grid indices.
    void ClearBlack() {
        const float black[4] = {0, 0, 0, 1};
        D3DDeviceContext->ClearRenderTargetView(BackBufferRTV, black);
    }
    // The quads drawn before this are white on black, so one channel is enough: 255 means drawn, 0
    // means not.
    uint8_t CentreRed() {
        uint32_t w = 0, h = 0;
        const auto px = ReadBackBuffer(w, h);
        return Pixel(px, w, w / 2, h / 2).r;
    }
};

TEST_F(ManagedRecords, VertexBufferWithoutDataIsEmptyOfTheGivenUsage) {
    for (uint32_t usage : {0u, 2u}) {
        TDirect3DManagedVertexBuffer vb;
        // 256 bytes at a stride of 16 make 16 vertices. The last two arguments ask for grid
        // indices and sphere culling; 16 vertices would form a 4 x 4 grid, but without data
        // neither is set up, and the fields below stay at -1 and false.
        vb.Initialize(nullptr, 256, 16, usage, true, true);
        ASSERT_TRUE(vb.Ready());
        gpu::BufferDesc d;
        vb.FVertexBuffer->GetDesc(&d);
        EXPECT_EQ(d.ByteWidth, 256u);
        // Code 2 gives a buffer the CPU can rewrite, which needs both DYNAMIC usage and write
        // access; code 0 gives DEFAULT usage with no CPU access.
        EXPECT_EQ(d.Usage, usage == 2 ? gpu::Usage::DYNAMIC : gpu::Usage::DEFAULT);
        EXPECT_EQ(d.CPUAccessFlags, usage == 2 ? gpu::CpuAccess::WRITE : 0u);
        EXPECT_EQ(vb.FVertexCount, 16);
        EXPECT_EQ(vb.FIndexBuffer, -1);
        EXPECT_EQ(vb.FIndexCount, -1);
        EXPECT_FALSE(vb.FSphereCull);
    }
}

TEST_F(ManagedRecords, TileIndexedBuffersShareTheGridOfTheirSide) {
    // 4225 = 65 x 65 vertices of three floats, 12 bytes each. The side of the grid is worked out
    // from the vertex count.
    std::vector<float> grid(4225 * 3, 0.0f);
    TDirect3DManagedVertexBuffer a, b;
    a.Initialize(grid.data(), static_cast<uint32_t>(grid.size() * 4), 12, 1, true, false);
    b.Initialize(grid.data(), static_cast<uint32_t>(grid.size() * 4), 12, 1, true, false);
    // 64 rows of 65 cells with six indices each: 64 x 65 x 6 = 24960.
    EXPECT_EQ(a.FIndexCount, 24960);
    // FIndexBuffer is a position in the shared list, not a buffer of its own, so equal sides give
    // equal numbers.
    EXPECT_EQ(a.FIndexBuffer, b.FIndexBuffer);
    EXPECT_EQ(GridIndexBuffers.size(), 1u);
    EXPECT_EQ(GridIndexBuffers[0].vbNumPoints, 65);
    // Sides beyond 16-bit indices get no grid.
    EXPECT_EQ(GetGridIndexBuffer(257), -1);
}

TEST_F(ManagedRecords, GridIndicesFormTwoTrianglesPerCell) {
    gpu::Ref<gpu::Buffer> buffer;
    CreateGridIndexBuffer(buffer, 3);
    ASSERT_TRUE(buffer);
    const auto bytes = ReadBuffer(buffer);
    // Has to stop the test on a mismatch, because the copy below writes as many bytes as were read
    // into room for exactly 36 indices.
    ASSERT_EQ(bytes.size(), 36u * 2);
    std::vector<uint16_t> idx(36);
    std::memcpy(idx.data(), bytes.data(), bytes.size());
    // With v = row x 3 + column, a cell is v+1, v, v+3 and v+1, v+3, v+4; the second cell, v = 1,
    // gives 2, 1, 4, 2, 4, 5. The last column has no neighbour to the right, so its six indices
    // are 0 and draw nothing, but they keep every row the same length.
    const std::vector<uint16_t> expected = {1, 0, 3, 1, 3, 4, 2, 1, 4, 2, 4, 5, 0, 0, 0, 0, 0, 0,
                                            4, 3, 6, 4, 6, 7, 5, 4, 7, 5, 7, 8, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(idx, expected);
}

TEST_F(ManagedRecords, GridListGrownFromWorkersKeepsOneEntryPerSide) {
    std::vector<std::thread> workers;
    // -2 is neither a list position nor the -1 for no grid, so a worker that wrote nothing would
    // show. Each worker writes only its own element, which needs no lock.
    std::vector<int32_t> positions(8, -2);
    for (int i = 0; i < 8; ++i)
        workers.emplace_back([&, i] { positions[i] = GetGridIndexBuffer(i % 2 ? 17 : 33); });
    for (auto &t : workers)
        t.join();
    EXPECT_EQ(GridIndexBuffers.size(), 2u);
    // Even workers asked for side 33 and odd ones for 17, so each must agree with worker 0 or
    // worker 1.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(positions[i], positions[i % 2]);
}

TEST_F(ManagedRecords, IndexedDrawUsesTheBoundGridAndAPositionPastTheListUnbinds) {
    // A 2x2 grid covering the screen, white.
    const uint32_t white = PackColorARGB(255, 255, 255, 255);
    const TCustomVertex quad[] = {{-1, 1, 0, white}, {1, 1, 0, white}, {-1, -1, 0, white}, {1, -1, 0, white}};
    TDirect3DManagedVertexBuffer vb;
    vb.Initialize(quad, sizeof quad, sizeof(TCustomVertex), 1, true, false);
    ASSERT_EQ(vb.FIndexCount, 12); // (n - 1) x n cells of six, the last column degenerate
    GetGridIndexBuffer(3);
    GetGridIndexBuffer(4);
    // Side 2 came from Initialize, sides 3 and 4 from the calls above. The extra entries make the
    // draw depend on picking the right grid out of several.
    ASSERT_EQ(GridIndexBuffers.size(), 3u);
    ClearBlack();
    vb.RenderIndexedAuto(gpu::PrimitiveTopology::TRIANGLELIST);
    EXPECT_EQ(CentreRed(), 255);
    ClearBlack();
    // The list has positions 0 to 2, so 5 unbinds the index buffer instead of leaving the last
    // grid in place; the indexed draw after it then has nothing to draw from.
    BindGridIndexBuffer(5);
    vb.RenderIndexed(gpu::PrimitiveTopology::TRIANGLELIST, 12, 0);
    EXPECT_EQ(CentreRed(), 0);
}

TEST_F(ManagedRecords, SphereCullingSkipsBuffersOutsideTheView) {
    const uint32_t white = PackColorARGB(255, 255, 255, 255);
    const TCustomVertex quad[] = {{-1, 1, 0, white}, {1, 1, 0, white}, {-1, -1, 0, white}, {1, -1, 0, white}};
    TDirect3DManagedVertexBuffer vb;
    vb.Initialize(quad, sizeof quad, sizeof(TCustomVertex), 1, false, true);
    EXPECT_TRUE(vb.FSphereCull);
    EXPECT_FLOAT_EQ(vb.FSphereCenter.x, 0.0f);
    // The centre is the middle of the quad and the radius reaches its corners: sqrt(1 + 1) =
    // 1.414.
    EXPECT_FLOAT_EQ(vb.FSphereRadius, std::sqrt(2.0f));
    static bool visible;
    // The hook gives the answer in place of a real view test. The quad itself never moves, so a
    // black centre can come only from Render asking the hook and leaving out the draw.
    dx11::Hooks.SphereInFrustum = [](const glm::vec3 &, float) { return visible; };
    for (bool v : {false, true}) {
        visible = v;
        ClearBlack();
        vb.Render(gpu::PrimitiveTopology::TRIANGLESTRIP);
        EXPECT_EQ(CentreRed(), v ? 255 : 0);
    }
}

TEST_F(ManagedRecords, ConstantBuffersRoundUpToSixteenBytes) {
    // Direct3D 11 wants constant buffer sizes in multiples of 16: 24 becomes 32, 120 becomes 128,
    // and 128 stays. Size 0 still gets 16 bytes, so a buffer exists in that case too.
    for (auto [size, expected] : {std::pair{0u, 16u}, {4u, 16u}, {24u, 32u}, {120u, 128u}, {128u, 128u}}) {
        gpu::Ref<gpu::Buffer> b;
        CreateConstantBuffer(size, b);
        ASSERT_TRUE(b);
        gpu::BufferDesc d;
        b->GetDesc(&d);
        EXPECT_EQ(d.ByteWidth, expected) << size;
        EXPECT_EQ(d.Usage, gpu::Usage::DYNAMIC);
        EXPECT_EQ(d.BindFlags, gpu::BindFlag::CONSTANT_BUFFER);
    }
}

TEST_F(ManagedRecords, TexturesFromPixelsTakeTheirFormatAndPitchFromTheElementCode) {
    struct Case {
        int32_t code;
        gpu::Format format;
    } cases[] = {{-4, gpu::Format::R32_FLOAT},
                 {4, gpu::Format::R8G8B8A8_UNORM},
                 {2, gpu::Format::R16_UNORM},
                 {1, gpu::Format::R8_UNORM},
                 {3, gpu::Format::R8_UNORM}};
    for (const Case &c : cases) {
        // The sign of the code only selects the format; its absolute value is the bytes per texel,
        // so -4 and 4 both need 16 bytes for 2 x 2 texels.
        std::vector<uint8_t> data(size_t(std::abs(c.code)) * 2 * 2);
        // Each byte tells where it came from: 10 for the first row or 20 for the second, plus its
        // place in the row. With code 3 a row has six bytes, so byte 1 is 11 and byte 7 is 21.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(10 * (i / (std::abs(c.code) * 2)) + 10 + i % (std::abs(c.code) * 2));
        TDirect3DManagedTexture t;
        CreateTextureFromPixels(&t, data.data(), 2, 2, c.code);
        ASSERT_TRUE(t.Ready()) << c.code;
        gpu::Texture2DDesc d;
        t.Texture->GetDesc(&d);
        EXPECT_EQ(d.Format, c.format) << c.code;
        EXPECT_EQ(d.Usage, gpu::Usage::IMMUTABLE);
        if (c.code == 3) {
            // Rows three bytes per texel apart: row 0 starts at byte 0, row 1 at byte 6.
            uint32_t pitch = 0;
            // The mapped rows may be padded, so the second row is found through the returned pitch
            // and not through the width.
            const auto texels = ReadTexture(t.Texture, pitch);
            EXPECT_EQ(texels[0], 10);
            EXPECT_EQ(texels[1], 11);
            EXPECT_EQ(texels[pitch], 20);
            EXPECT_EQ(texels[pitch + 1], 21);
        }
    }
    TDirect3DManagedTexture untouched;
    // Null pixels leave the record as it was, here nil.
    CreateTextureFromPixels(&untouched, nullptr, 2, 2, 4);
    EXPECT_TRUE(untouched.IsNil());
}

TEST_F(ManagedRecords, TextureFilesLoadAsRgbaAndShortRawFilesAreRefused) {
    QImage img(2, 2, QImage::Format_RGBA8888);
    img.fill(QColor(10, 20, 30, 255));
    // One texel differs, so that order shows: texel 1 starts at byte 4 and must give red 200,
    // where swapped channels would give 50.
    img.setPixelColor(1, 0, QColor(200, 100, 50, 255));
    const std::string png = (Root() / "icon.png").string();
    ASSERT_TRUE(img.save(QString::fromStdString(png)));
    TDirect3DManagedTexture t;
    t.LoadFromFile(png, false, -3);
    ASSERT_TRUE(t.Ready());
    EXPECT_EQ(t.Width, 2);
    uint32_t pitch = 0;
    const auto texels = ReadTexture(t.Texture, pitch);
    EXPECT_EQ(texels[4], 200);
    EXPECT_EQ(texels[0], 10);

    TDirect3DManagedTexture staged;
    // With true the picture ends up in a texture without a shader view, so it cannot be bound for
    // drawing.
    staged.LoadFromFile(png, true, -3);
    EXPECT_TRUE(staged.Texture && !staged.SRV);

    TDirect3DManagedTexture missing;
    missing.LoadFromFile((Root() / "none.png").string(), false, -3);
    EXPECT_TRUE(missing.IsNil());
    EXPECT_EQ(missing.Width, 0);

    // A 4 x 4 texture with one byte per texel needs 16 bytes. 15 is one short and must be refused;
    // the same record then takes the full file, so a refusal leaves it usable.
    WriteFile(Root() / "raw.bin", std::string(15, '\x7f'));
    gpu::Texture2DDesc d;
    d.Width = 4;
    d.Height = 4;
    d.Format = gpu::Format::R8_UNORM;
    d.Usage = gpu::Usage::IMMUTABLE;
    d.BindFlags = gpu::BindFlag::SHADER_RESOURCE;
    TDirect3DManagedTexture raw;
    EXPECT_FALSE(raw.Create2DFromFile(d, (Root() / "raw.bin").string(), 4));
    WriteFile(Root() / "raw.bin", std::string(16, '\x7f'));
    EXPECT_TRUE(raw.Create2DFromFile(d, (Root() / "raw.bin").string(), 4));
}

TEST_F(ManagedRecords, RenderTargetIsReusedForTheSameViewportAndRestoresThePrevious) {
    gpu::Viewport vp{0, 0, 32, 16, 0, 1};
    TDirect3DManagedRenderToTexture rt;
    ASSERT_TRUE(rt.CreateOrEnter(&vp, gpu::Format::R8G8B8A8_UNORM, false, false));
    const auto first = rt.Texture;
    EXPECT_EQ(rt.TexWidth, 32);
    EXPECT_EQ(CurrentRenderTarget, &rt.RTV);
    // Targets are remembered as addresses of the variables holding the views, not as the views
    // themselves.
    EXPECT_EQ(rt.pOldRTV, &BackBufferRTV);
    rt.Exit();
    EXPECT_EQ(CurrentRenderTarget, &BackBufferRTV);

    ASSERT_TRUE(rt.CreateOrEnter(&vp, gpu::Format::R8G8B8A8_UNORM, false, true));
    EXPECT_EQ(rt.Texture, first);
    EXPECT_EQ(CurrentRenderTarget, &rt.RTV); // entered whatever NoEnter says
    rt.Exit();

    gpu::Viewport bigger{0, 0, 40, 20, 0, 1};
    ASSERT_TRUE(rt.CreateOrEnter(&bigger, gpu::Format::R8G8B8A8_UNORM, false, false));
    // 40 x 20 no longer matches the texture made for 32 x 16, so a new one has to take its place.
    EXPECT_NE(rt.Texture, first);
    gpu::Texture2DDesc d;
    rt.Texture->GetDesc(&d);
    EXPECT_EQ(d.Width, 40u);
    EXPECT_EQ(d.Height, 20u);

    // Drawing while entered lands in the texture.
    const uint32_t green = PackColorARGB(255, 0, 255, 0);
    const TCustomVertex quad[] = {{-1, 1, 0, green}, {1, 1, 0, green}, {-1, -1, 0, green}, {1, -1, 0, green}};
    TDirect3DManagedVertexBuffer vb;
    vb.Initialize(quad, sizeof quad, sizeof(TCustomVertex), 1, false, false);
    vb.Render(gpu::PrimitiveTopology::TRIANGLESTRIP);
    rt.Exit();
    uint32_t pitch = 0;
    const auto texels = ReadTexture(rt.Texture, pitch);
    // Byte 1 is the green of the first texel. The quad was drawn between entering and Exit, so it
    // has to be in this texture.
    EXPECT_EQ(texels[1], 255);
}

TEST_F(ManagedRecords, SetterRebindsAVariableWhoseObjectWasReplaced) {
    gpu::Viewport vp{0, 0, 8, 8, 0, 1};
    TDirect3DManagedRenderToTexture rt;
    ASSERT_TRUE(rt.CreateAndEnter(&vp, gpu::Format::R8G8B8A8_UNORM, false, false));
    rt.Exit();
    // The setter now knows the address of rt.RTV. Freeing and creating again puts another view at
    // the same address, so a setter that compared addresses alone would take the second call for a
    // repeat and leave the old view bound.
    SetRenderTarget(&rt.RTV);
    rt.Free();
    // Created without entering, so the SetRenderTarget call that follows is what has to bind the
    // new view; the viewport is set by hand for the same reason.
    ASSERT_TRUE(rt.CreateAndEnter(&vp, gpu::Format::R8G8B8A8_UNORM, false, true)); // same variable, new view
    SetRenderTarget(&rt.RTV);
    D3DDeviceContext->RSSetViewports(1, &vp);
    const uint32_t red = PackColorARGB(255, 255, 0, 0);
    const TCustomVertex quad[] = {{-1, 1, 0, red}, {1, 1, 0, red}, {-1, -1, 0, red}, {1, -1, 0, red}};
    TDirect3DManagedVertexBuffer vb;
    vb.Initialize(quad, sizeof quad, sizeof(TCustomVertex), 1, false, false);
    vb.Render(gpu::PrimitiveTopology::TRIANGLESTRIP);
    uint32_t pitch = 0;
    EXPECT_EQ(ReadTexture(rt.Texture, pitch)[0], 255);
}

TEST(ColourPacking, ArgbRgbaAndAbgr) {
    EXPECT_EQ(PackColorARGB(0x11, 0x22, 0x33, 0x44), 0x11223344u);
    // The first two functions give the same layout, alpha in the top byte and then red, green,
    // blue, and differ only in the order of their arguments. PackColorABGR takes its arguments as
    // the first one does but swaps red and blue in the result.
    EXPECT_EQ(PackColorRGBA(0x22, 0x33, 0x44, 0x11), 0x11223344u);
    EXPECT_EQ(PackColorABGR(0x11, 0x22, 0x33, 0x44), 0x11443322u);
    const auto c = MakeColorF(0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_FLOAT_EQ(c[3], 0.4f);
    const auto s = MakeSubresourceData(&c, 16);
    // The record points at the caller's memory and copies nothing, so c has to live until the data
    // has been used.
    EXPECT_EQ(s.pSysMem, &c);
    EXPECT_EQ(s.SysMemPitch, 16u);
    EXPECT_EQ(s.SysMemSlicePitch, 0u);
}

} // namespace
