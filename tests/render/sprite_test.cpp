// Sprites: the packed records, the batch and its transforms, the immutable batches, the build
// array, and instanced draws from structured buffers that put the sprites on their pixels.
#include "render_dx11_test_support.h"

#include "platform/gpu/gpu_counters.h"
#include "render/render.h"
#include "render/render_sprite.h"
#include "support/test_camera.h"

#include <glm/gtc/matrix_transform.hpp>

using namespace dx11test;
using testsupport::Near;
using testsupport::TRGBA;

namespace {

// Both pairs are packed as x * 65535 + y, not with a shift by 16 bits. The 24 by 24 rectangle
// shows the difference: 24 * 65535 + 24 = 1572864, which a split at bit 16 would read as 24 by 0.
// Unpacking has to divide by the same factor. A null rectangle means the whole texture, with
// origin 0.
TEST(SpriteRecords, SizeAndOriginPackWithTheFactor65535) {
    TDirect3DSprite batch;
    const gpu::Rect rect{72, 5, 96, 29}; // 24 x 24 at (72, 5)
    batch.BatchSpriteInternal(256, 128, 1.5f, 2.5f, &rect, 0xFF102030u, nullptr, 0.75f);
    batch.BatchSpriteInternal(256, 128, 0, 0, nullptr, 0xFFFFFFFFu, nullptr, 1);
    ASSERT_EQ(batch.SpriteCount, 2);
    const TSpriteVertex &v = batch.spriteVertices[0];
    EXPECT_EQ(v.SizeXY, 1572864u);
    EXPECT_EQ(v.TexOriginXY, 72u * 65535u + 5u);
    EXPECT_EQ(v.Color, 0xFF102030u);
    EXPECT_FLOAT_EQ(v.Scale, 0.75f);
    EXPECT_EQ(batch.spriteVertices[1].SizeXY, 256u * 65535u + 128u); // the whole texture
    EXPECT_EQ(batch.spriteVertices[1].TexOriginXY, 0u);
}

// Ct is the room in the array and Idx the number of entries handed out. The third entry doesn't
// fit into 2, so the room doubles to 4 and the two earlier entries are carried over.
TEST(SpriteBuildArray, GetNextDoublesAFullArray) {
    TSpriteArr<TSpriteVertex> arr;
    arr.StartBuild(2);
    EXPECT_EQ(arr.Ct, 2);
    arr.GetNext()->X = 1;
    arr.GetNext()->X = 2;
    TSpriteVertex *third = arr.GetNext();
    third->X = 3;
    EXPECT_EQ(arr.Ct, 4);
    EXPECT_EQ(arr.Idx, 3);
    EXPECT_EQ(arr.A[1].X, 2);
    EXPECT_EQ(arr.A[2].X, 3);
    // A new build keeps the grown array.
    arr.StartBuild(2);
    // Asking for less room than there is only resets Idx, so repeated builds settle at the largest
    // size and stop allocating.
    EXPECT_EQ(arr.Idx, 0);
    EXPECT_EQ(arr.Ct, 4);
}

class SpriteDraw : public DX11Env {
protected:
    // Called by each test after the base set-up; the comparison with the empty log shows the text
    // of a shader failure before the plain false does.
    bool Start() {
        if (!Init())
            return false;
        CreateSpriteShaders();
        EXPECT_EQ(StartupErrorLog, "");
        return SpriteScreenShader.VS && SpriteShader.VS && SpriteMinShader.VS && SpriteMinColorScaleProjShader.VS &&
               SpritePentecostalShader.VS && SpritePixelShader;
    }
    // Everything made on the device is released before the base class ends its part.
    void TearDown() override {
        FreeSpriteResources();
        texture_.Free();
        DX11Env::TearDown();
    }
    // 8 x 4 texels: the left half white, the right half green.
    void MakeAtlas() {
        // The two halves differ in red and blue, so a draw that takes the wrong rectangle shows in
        // the colour.
        std::vector<uint8_t> texels(8 * 4 * 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                uint8_t *p = &texels[(y * 8 + x) * 4];
                p[0] = x < 4 ? 255 : 0;
                p[1] = 255;
                p[2] = x < 4 ? 255 : 0;
                p[3] = 255;
            }
        CreateTextureFromPixels(&texture_, texels.data(), 8, 4, 4);
        ASSERT_TRUE(texture_.Ready());
    }
    // Called before each draw whose picture is compared, so that pixels of an earlier draw cannot
    // pass for new ones.
    void ClearBack() {
        const float black[4] = {0, 0, 0, 1};
        D3DDeviceContext->ClearRenderTargetView(BackBufferRTV, black);
    }
    TDirect3DManagedTexture texture_;
};

TEST_F(SpriteDraw, FiveShadersLoadWithTheirConstantRecords) {
    ASSERT_TRUE(Start());
    EXPECT_TRUE(SpriteShader.constantsBuf);
    EXPECT_TRUE(SpritePentecostalShader.constantsBuf);
}

// A sprite is centred on its position: 4 texels at (10, 10) cover the pixels 8 to 11, so 8 and 11
// are red and 12 is black. At scale 2 the sprite at (50, 38) covers 46 to 53 across, and 54 is
// black. The colour multiplies the texel, which turns white into the tint.
TEST_F(SpriteDraw, InstancedScreenSpritesLandOnTheirPixels) {
    ASSERT_TRUE(Start());
    MakeAtlas();
    ClearBack();
    const gpu::Rect left{0, 0, 4, 4}, right{4, 0, 8, 4};
    TDirect3DSprite batch;
    batch.BatchSprite(&texture_, &left, 10, 10, 0xFFFF0000u, nullptr, 1);  // white texels tinted red
    batch.BatchSprite(&texture_, &right, 50, 10, 0xFFFFFFFFu, nullptr, 1); // green texels
    batch.BatchSprite(&texture_, &left, 10, 38, 0xFF0000FFu, nullptr, 1);  // tinted blue
    batch.BatchSprite(&texture_, &left, 50, 38, 0xFFFFFFFFu, nullptr, 2);  // white, twice the size
    RenderSpriteBatch(batch, &texture_, true, false);
    EXPECT_TRUE(batch.sBufferSRV);
    // No sprite has a transform, so the second buffer isn't made.
    EXPECT_FALSE(batch.sBuffer2SRV);

    uint32_t w = 0, h = 0;
    const auto px = ReadBackBuffer(w, h);
    ASSERT_EQ(w, 64u);
    struct Case {
        uint32_t x, y;
        TRGBA want;
    };
    const Case cases[] = {
        {10, 10, {255, 0, 0, 255}},     {8, 8, {255, 0, 0, 255}},       {11, 11, {255, 0, 0, 255}},
        {12, 10, {0, 0, 0, 255}},       {10, 7, {0, 0, 0, 255}},        {50, 10, {0, 255, 0, 255}},
        {10, 38, {0, 0, 255, 255}},     {50, 38, {255, 255, 255, 255}}, {46, 34, {255, 255, 255, 255}},
        {53, 41, {255, 255, 255, 255}}, {54, 38, {0, 0, 0, 255}},       {30, 24, {0, 0, 0, 255}},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(Near(Pixel(px, w, c.x, c.y), c.want, 2)) << "at " << c.x << "," << c.y;
}

// The shader would read a transform for each sprite by its index, so a batch with one missing is
// drawn with none at all. Whether a transform was passed is what counts, not its value: the matrix
// here moves nothing.
TEST_F(SpriteDraw, TransformsGoUpOnlyWhenEverySpriteHasOne) {
    ASSERT_TRUE(Start());
    MakeAtlas();
    const glm::mat4 shift = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f));
    TDirect3DSprite partial;
    partial.BatchSprite(&texture_, nullptr, 10, 10, 0xFFFFFFFFu, nullptr, 1);
    partial.BatchSprite(&texture_, nullptr, 20, 10, 0xFFFFFFFFu, &shift, 1);
    partial.CreateBuffer();
    EXPECT_TRUE(partial.sBufferSRV);
    EXPECT_FALSE(partial.sBuffer2SRV);
    EXPECT_FALSE(partial.HasTransforms());

    TDirect3DSprite whole;
    whole.BatchSprite(&texture_, nullptr, 10, 10, 0xFFFFFFFFu, &shift, 1);
    whole.BatchSprite(&texture_, nullptr, 20, 10, 0xFFFFFFFFu, &shift, 1);
    whole.CreateBuffer();
    EXPECT_TRUE(whole.sBuffer2SRV);
    // Free drops the sprites as well as the buffers.
    whole.Free();
    EXPECT_EQ(whole.SpriteCount, 0);
    EXPECT_FALSE(whole.sBufferSRV);
}

// The transform is applied on top of the sprite's position, so 10 + 20 puts it at x = 30 and
// leaves its old place black.
TEST_F(SpriteDraw, ATransformMovesTheSpriteCorners) {
    ASSERT_TRUE(Start());
    MakeAtlas();
    ClearBack();
    // Row-vector matrix: the translation sits in the last row, 20 pixels right.
    glm::mat4 m(1.0f);
    m[3] = glm::vec4(20, 0, 0, 1);
    const gpu::Rect left{0, 0, 4, 4};
    TDirect3DSprite batch;
    batch.BatchSprite(&texture_, &left, 10, 10, 0xFFFFFFFFu, &m, 1);
    RenderSpriteBatch(batch, &texture_, true, false);
    uint32_t w = 0, h = 0;
    const auto px = ReadBackBuffer(w, h);
    EXPECT_TRUE(Near(Pixel(px, w, 30, 10), TRGBA{255, 255, 255, 255}, 2));
    EXPECT_TRUE(Near(Pixel(px, w, 10, 10), TRGBA{0, 0, 0, 255}, 2));
}

// A count of 4 for an array of 3 would read past its end, so the call is ignored and the earlier
// buffer stays; a count of 0 is ignored too.
TEST_F(SpriteDraw, SpriteMinKeepsItsBufferWhenTheCountExceedsTheArray) {
    ASSERT_TRUE(Start());
    std::vector<TSpriteMinColorScaleProjVertex> points(3);
    TDirect3DSpriteMin<TSpriteMinColorScaleProjVertex> batch;
    batch.CreateBuffer(points, 3);
    ASSERT_TRUE(batch.SRV);
    const auto *before = batch.SRV.get();
    batch.CreateBuffer(points, 4);
    EXPECT_EQ(batch.SRV.get(), before);
    EXPECT_EQ(batch.numSprites, 3);
    batch.CreateBuffer(points, 0);
    EXPECT_EQ(batch.SRV.get(), before);
    batch.Free();
    EXPECT_FALSE(batch.SRV);
    // Free releases the view but leaves the count, so a caller has to look at SRV, not at
    // numSprites, to know whether there is something to draw.
    EXPECT_EQ(batch.numSprites, 3);
}

// With the third argument of RenderSpriteBatch false, x and y are longitude and latitude and the
// camera places the sprite. The pixel checked comes from ProjectToScreen, so this also holds the
// shader's projection and the CPU's together.
TEST_F(SpriteDraw, WorldSpriteSitsOnItsProjectedPoint) {
    ASSERT_TRUE(Start());
    MakeAtlas();
    InitCamera(MapCamera);
    testsupport::LookStraightDownAt(-90, 35, 165.5);
    ResetProjectionOnResize(MapCamera);
    RebuildCamera(MapCamera);
    glm::vec3 globe, screen;
    LatLonToGlobe(globe, -88, 36);
    ProjectToScreen(MapCamera, screen, globe);
    // The limits keep the sprite and the probe 4 pixels to its right inside the picture of 64 by
    // 48.
    ASSERT_GT(screen.x, 4);
    ASSERT_LT(screen.x, 60);
    ASSERT_GT(screen.y, 4);
    ASSERT_LT(screen.y, 44);
    ClearBack();
    const gpu::Rect left{0, 0, 4, 4};
    TDirect3DSprite batch;
    batch.BatchSprite(&texture_, &left, -88, 36, 0xFFFFFFFFu, nullptr, 1);
    RenderSpriteBatch(batch, &texture_, false, false);
    uint32_t w = 0, h = 0;
    const auto px = ReadBackBuffer(w, h);
    const auto x = static_cast<uint32_t>(screen.x), y = static_cast<uint32_t>(screen.y);
    EXPECT_TRUE(Near(Pixel(px, w, x, y), TRGBA{255, 255, 255, 255}, 2)) << x << "," << y;
    EXPECT_TRUE(Near(Pixel(px, w, x + 4, y), TRGBA{0, 0, 0, 255}, 2));
}

// The quad indices are shared by all batches and kept between draws. The capacity counts sprites,
// so a batch of kept + 1 is the smallest that has to make the buffer grow.
TEST_F(SpriteDraw, ABatchBeyondTheKeptQuadIndicesGrowsThemAndDrawsItsLastSprite) {
    ASSERT_TRUE(Start());
    MakeAtlas();
    const gpu::Rect left{0, 0, 4, 4};
    TDirect3DSprite small;
    // Drawn first so that the index buffer exists and its capacity can be read.
    small.BatchSprite(&texture_, &left, 10, 10, 0xFFFFFFFFu, nullptr, 1);
    RenderSpriteBatch(small, &texture_, true, false);
    ASSERT_TRUE(SpriteQuadIndexBuffer);
    const uint32_t kept = SpriteQuadIndexCapacity;
    ASSERT_GT(kept, 0u);

    // Every sprite but the last lies off the target; the last one needs indices past the kept ones.
    ClearBack();
    TDirect3DSprite large;
    for (uint32_t i = 0; i < kept; ++i)
        large.BatchSprite(&texture_, &left, -100, -100, 0xFFFFFFFFu, nullptr, 1);
    large.BatchSprite(&texture_, &left, 30, 20, 0xFFFF0000u, nullptr, 1);
    RenderSpriteBatch(large, &texture_, true, false);
    EXPECT_GT(SpriteQuadIndexCapacity, kept);
    uint32_t w = 0, h = 0;
    auto px = ReadBackBuffer(w, h);
    // Only the last sprite is on the target; with too few indices this pixel would stay black.
    EXPECT_TRUE(Near(Pixel(px, w, 30, 20), TRGBA{255, 0, 0, 255}, 2));

    // A smaller batch afterwards draws from the grown buffer without making another.
    const gpu::Buffer *grown = SpriteQuadIndexBuffer.get();
    ClearBack();
    RenderSpriteBatch(small, &texture_, true, false);
    EXPECT_EQ(SpriteQuadIndexBuffer.get(), grown);
    px = ReadBackBuffer(w, h);
    EXPECT_TRUE(Near(Pixel(px, w, 10, 10), TRGBA{255, 255, 255, 255}, 2));
    EXPECT_TRUE(Near(Pixel(px, w, 30, 20), TRGBA{0, 0, 0, 255}, 2));
}

// The loop adds one sprite less than a submission holds, so the red one fills the first part and
// the blue and green ones open the second. A wrong start of the second part would lose or repeat a
// sprite at the seam.
TEST_F(SpriteDraw, ABatchSubmittedInPartsDrawsTheSpritesEitherSideOfAPart) {
    ASSERT_TRUE(Start());
    MakeAtlas();
    ClearBack();
    const gpu::Rect left{0, 0, 4, 4};
    TDirect3DSprite batch;
    for (uint32_t i = 0; i + 1 < render::kSpritesPerSubmission; ++i)
        batch.BatchSprite(&texture_, &left, -100, -100, 0xFFFFFFFFu, nullptr, 1);
    batch.BatchSprite(&texture_, &left, 10, 10, 0xFFFF0000u, nullptr, 1); // the last of the first part
    batch.BatchSprite(&texture_, &left, 30, 20, 0xFF0000FFu, nullptr, 1); // the first of the second
    batch.BatchSprite(&texture_, &left, 30, 20, 0xFF00FF00u, nullptr, 1); // drawn over it, in order
    RenderSpriteBatch(batch, &texture_, true, false);
    uint32_t w = 0, h = 0;
    const auto px = ReadBackBuffer(w, h);
    EXPECT_TRUE(Near(Pixel(px, w, 10, 10), TRGBA{255, 0, 0, 255}, 2));
    // Blue and green share a place, so green proves that the order is kept within the second part.
    EXPECT_TRUE(Near(Pixel(px, w, 30, 20), TRGBA{0, 255, 0, 255}, 2));
}

// A kept batch is refilled with four contents and each picture is compared in full with that of a
// new batch. The sprite count falls from three to two and one, and transforms come and go, so
// leftover records or an old transform buffer would show as a difference.
TEST_F(SpriteDraw, AClearedBatchKeepsItsBuffersAndDrawsEachNewContentAsAFreshBatchDoes) {
    ASSERT_TRUE(Start());
    MakeAtlas();
    glm::mat4 shift(1.0f);
    shift[3] = glm::vec4(6, 3, 0, 1);
    const gpu::Rect left{0, 0, 4, 4}, right{4, 0, 8, 4};
    struct Sprite {
        float x, y;
        const gpu::Rect *rect;
        uint32_t color;
        const glm::mat4 *transform;
        float scale;
    };
    // Contents one after another: fewer sprites, other places and colours, transforms, none again.
    const std::vector<std::vector<Sprite>> contents = {
        {{10, 10, &left, 0xFFFF0000u, nullptr, 1},
         {30, 10, &right, 0xFFFFFFFFu, nullptr, 2},
         {50, 30, nullptr, 0x80FFFFFFu, nullptr, 1}},
        {{12, 30, &right, 0xFFFFFFFFu, nullptr, 1}, {40, 20, &left, 0xFF0000FFu, nullptr, 3}},
        {{12, 30, &left, 0xFFFFFFFFu, &shift, 1}, {40, 20, &left, 0xFF00FF00u, &shift, 1}},
        {{20, 20, &left, 0xFFFFFFFFu, nullptr, 1}},
    };
    auto fill = [&](TDirect3DSprite &batch, const std::vector<Sprite> &content) {
        for (const Sprite &sp : content)
            batch.BatchSprite(&texture_, sp.rect, sp.x, sp.y, sp.color, sp.transform, sp.scale);
    };
    TDirect3DSprite kept;
    const gpu::Buffer *keptBuffer = nullptr;
    std::vector<uint8_t> previous;
    for (size_t i = 0; i < contents.size(); ++i) {
        kept.Clear();
        fill(kept, contents[i]);
        ClearBack();
        RenderSpriteBatch(kept, &texture_, true, false);
        uint32_t w = 0, h = 0;
        const auto drawn = ReadBackBuffer(w, h);
        if (i == 0)
            keptBuffer = kept.sBuffer.get();
        // No later content is larger than the first, so the same buffer has to serve them all.
        EXPECT_EQ(kept.sBuffer.get(), keptBuffer) << "content " << i;

        TDirect3DSprite fresh;
        fill(fresh, contents[i]);
        ClearBack();
        RenderSpriteBatch(fresh, &texture_, true, false);
        EXPECT_EQ(drawn, ReadBackBuffer(w, h)) << "content " << i;
        // Consecutive pictures must differ, or a draw that still showed the old content could go
        // unnoticed.
        EXPECT_NE(drawn, previous) << "content " << i;
        previous = drawn;
    }
}

// The place 50 - x, 40 - y is that of the other round: (10, 10) and (40, 30) swap. Black there
// shows that the second call did not draw with the first call's position.
TEST_F(SpriteDraw, ASingleSpriteDrawsWhereTheLatestCallPutsIt) {
    ASSERT_TRUE(Start());
    MakeAtlas();
    const gpu::Rect left{0, 0, 4, 4};
    for (const auto &[x, y] : {std::pair{10.0f, 10.0f}, std::pair{40.0f, 30.0f}}) {
        ClearBack();
        SetupSpriteScreenShader(&texture_, false, false);
        DrawSingleSprite(&texture_, &left, 0xFFFFFFFFu, x, y, nullptr);
        uint32_t w = 0, h = 0;
        const auto px = ReadBackBuffer(w, h);
        EXPECT_TRUE(Near(Pixel(px, w, uint32_t(x), uint32_t(y)), TRGBA{255, 255, 255, 255}, 2));
        EXPECT_TRUE(Near(Pixel(px, w, uint32_t(50 - x), uint32_t(40 - y)), TRGBA{0, 0, 0, 255}, 2));
    }
}

} // namespace

// Freed buffers are kept as spares and handed out again from a later FrameTick on. The test first
// draws the wanted picture with a separate batch, then frees a buffer of three records and lets a
// batch of two take it.
TEST_F(SpriteDraw, AFreedBatchsBufferIsTakenUpByABatchOfALaterFrameThatFitsInIt) {
    ASSERT_TRUE(Start());
    MakeAtlas();
    const gpu::Rect left{0, 0, 4, 4}, right{4, 0, 8, 4};
    auto second = [&](TDirect3DSprite &batch) {
        batch.BatchSprite(&texture_, &right, 40, 20, 0xFFFFFFFFu, nullptr, 2);
        batch.BatchSprite(&texture_, &left, 12, 30, 0xFF0000FFu, nullptr, 1);
    };
    FrameTick = 1000;
    // The second content drawn by a batch that makes its own buffer.
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> wanted;
    {
        TDirect3DSprite fresh;
        second(fresh);
        ClearBack();
        RenderSpriteBatch(fresh, &texture_, true, false);
        wanted = ReadBackBuffer(w, h);
    }

    TDirect3DSprite first;
    for (int i = 0; i < 3; ++i)
        first.BatchSprite(&texture_, &left, 10.0f + 20.0f * float(i), 10, 0xFFFF0000u, nullptr, 1);
    RenderSpriteBatch(first, &texture_, true, false);
    // Kept for comparing addresses only; after Free the batch no longer owns the buffer.
    const gpu::Buffer *freed = first.sBuffer.get();
    ASSERT_TRUE(freed);
    first.Free();
    EXPECT_FALSE(first.sBufferSRV);

    // Not in the frame that freed it: the draws of that frame may still read it.
    TDirect3DSprite same;
    // The tick is still 1000, so this batch has to make a buffer of its own. It stays alive to the
    // end of the test and so adds no spare.
    second(same);
    same.CreateBuffer();
    EXPECT_NE(same.sBuffer.get(), freed);

    // A later frame takes it up without making a buffer, and draws only its own records.
    FrameTick = 1040;
    const uint64_t made = platform::gpu::ResourceCreationCount();
    TDirect3DSprite later;
    second(later);
    ClearBack();
    RenderSpriteBatch(later, &texture_, true, false);
    // Checked before the picture is read back, so that nothing made for the reading can be
    // counted.
    EXPECT_EQ(platform::gpu::ResourceCreationCount(), made);
    EXPECT_EQ(later.sBuffer.get(), freed);
    // The taken buffer has room for a third record from its former use; a red sprite at (50, 10)
    // would show that more than the batch's own two were drawn.
    EXPECT_EQ(ReadBackBuffer(w, h), wanted);

    // A batch larger than every spare makes its own.
    TDirect3DSprite larger;
    // Far more records than the spares of one to three sprites can hold, so a new buffer has to be
    // made.
    for (int i = 0; i < 64; ++i)
        larger.BatchSprite(&texture_, &left, float(i), 10, 0xFFFFFFFFu, nullptr, 1);
    larger.CreateBuffer();
    EXPECT_GT(platform::gpu::ResourceCreationCount(), made);
    EXPECT_TRUE(larger.sBufferSRV);
}
