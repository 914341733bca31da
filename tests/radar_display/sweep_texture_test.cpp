// The rendering-thread side of a sweep: upload into the idle texture and switch, the factory's
// load and free flags, and what one sweep draw gives the radial shader.
#include "core/basic_products.h"
#include "core/settings.h"
#include "platform/os/mem_ini_file.h"
#include "radar_display/nexrad_render.h"
#include "render/render_dx11_test_support.h"

#include <cstring>
#include <memory>

namespace {

// Makes a sweep look as it does once a builder has finished it: sized, filled and marked ready for
// upload. The bytes climb by 7 from the seed and wrap at 256, so seed 3 gives 3, 10, 17 and, at
// index 37, 6. Different seeds therefore give payloads and checksums that can be told apart.
void FillSweep(TNEXRADRadarSweep &s, uint16_t gates, uint16_t rows, uint32_t format, uint8_t seed) {
    // Any format but R8 is counted as two bytes a gate, so 1192 gates by 12 rows in R16 take 28608
    // bytes.
    const size_t bpp = format == NEXRADSweepFormatR8 ? 1 : 2;
    s.productChecksum = "sweep " + std::to_string(seed);
    s.sweepRange = gates;
    s.sweepAzimuth = rows;
    s.sweepDataType = format;
    s.sweepData.resize(size_t(gates) * rows * bpp);
    for (size_t i = 0; i < s.sweepData.size(); ++i)
        s.sweepData[i] = uint8_t(seed + i * 7);
    s.sweepDataSize = int(s.sweepData.size());
    s.rangeScale = 1;
    s.sweepProgressPRE = 1;
    // The span is 359.5 degrees, half a degree short of a circle, which the coverage tests rely
    // on.
    s.sweepAzmCorrelationRangePRE = {0.25, 359.75};
    // Raised here so that the upload test can see it lowered again.
    s.sweepTimeLockFlag = true;
    s.sweepDataReady = true;
}

class SweepTexture : public dx11test::DX11Env {
protected:
    void SetUp() override {
        DX11Env::SetUp();
        // Settings and ProductsStatus are globals shared with other tests, so both are set again
        // before each test.
        TMemIniFile empty("");
        core::ReadSettingsFrom(empty, Settings);
        ProductsStatus.nexradL2Product = 0;
        radar_display::Hooks = {};
        // The clock reads the member at each call, so a test moves time simply by changing now_.
        radar_display::Hooks.FrameClock = [this] { return now_; };
        radar_display::Hooks.SweepDrawn = [this](const radar_display::TSweepDrawRecord &r) { drawn_.push_back(r); };
        control_ = std::make_unique<TNEXRADRenderControl>();
        // Matches the product index set above, so an ordinary upload finds the palette in step and
        // asks for no new one.
        control_->PaletteTextureProductIdx = 0;
    }
    void TearDown() override {
        control_.reset();
        // Frame.control is a plain pointer to the control just destroyed, so it is dropped before
        // the display is finalized.
        radar_display::Frame = {};
        FinalizeNEXRADRadarDisplay();
        // The hooks capture this fixture and must not outlive it.
        radar_display::Hooks = {};
        DX11Env::TearDown();
    }

    // A frame's drawing state around a single DrawRadarSweep.
    void BeginFrame() {
        // The whole frame state is replaced, so a test that needs a probe pass or a typing
        // analysis has to set it after this call.
        radar_display::Frame = {};
        radar_display::Frame.control = control_.get();
        radar_display::Frame.now = now_;
        drawn_.clear();
    }

    // Reads a texture back as tightly packed rows. The rows read back are pitch bytes apart, which
    // may be more than the data needs, so only the first rowBytes of each are kept: with a pitch
    // of 2048 and 1832 gates in R8, row 2 starts at byte 4096 and its last 216 bytes are skipped.
    std::vector<uint8_t> TextureBytes(TDirect3DManagedTexture &t, size_t rowBytes) {
        uint32_t pitch = 0;
        const std::vector<uint8_t> raw = ReadTexture(t.Texture, pitch);
        std::vector<uint8_t> out;
        for (int y = 0; y < t.Height; ++y)
            out.insert(out.end(), raw.begin() + size_t(y) * pitch, raw.begin() + size_t(y) * pitch + rowBytes);
        return out;
    }

    // Milliseconds. It is not zero, so a recorded switch time differs from the 0 that stands for
    // no fade.
    uint32_t now_ = 70000;
    std::unique_ptr<TNEXRADRenderControl> control_;
    std::vector<radar_display::TSweepDrawRecord> drawn_;
};

} // namespace

// Takes one sweep per format through its whole life: first upload, replacement, an upload refused
// by the lock, and the final free.
TEST_F(SweepTexture, UploadGoesToTheIdleTextureWhichThenBecomesCurrent) {
    if (!Init())
        return;
    struct Case {
        uint32_t format;
        uint16_t gates, rows;
        gpu::Format texture;
        // Zero at 1832 gates; for 1192 gates 1 - 1832 / 1192 is about -0.537.
        float rangeCoefficient;
    };
    const Case cases[] = {{NEXRADSweepFormatR8, 1832, 10, gpu::Format::R8_UNORM, 0.0f},
                          {NEXRADSweepFormatR16, 1192, 12, gpu::Format::R16_UNORM, 1.0f - 1832.0f / 1192.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gates);
        TNEXRADRadarSweep s;
        FillSweep(s, c.gates, c.rows, c.format, 3);
        // Copied beforehand because the upload empties sweepData.
        const std::vector<uint8_t> rows = s.sweepData;
        UpdateRadarSweepTexture(s, true, *control_);
        ASSERT_NE(s.sweepTexture, nullptr);
        // sweepTexture owns nothing; it points at whichever of the two owned textures is current.
        EXPECT_EQ(s.sweepTexture, s.sweepTexture1.get());
        EXPECT_EQ(s.sweepTexture2, nullptr);
        ASSERT_TRUE(s.sweepTexture->Ready());
        gpu::Texture2DDesc d;
        s.sweepTexture->Texture->GetDesc(&d);
        EXPECT_EQ(d.Format, c.texture);
        EXPECT_EQ(s.tDim.X, c.gates);
        EXPECT_EQ(s.tDim.Y, c.rows);
        EXPECT_EQ(TextureBytes(*s.sweepTexture, rows.size() / c.rows), rows) << "rows at their exact pitch";
        EXPECT_FLOAT_EQ(s.rangeWidthCoefficient, c.rangeCoefficient);
        // A row's centre lies at (index + 0.5) / rows, so the range runs from the centre of the
        // second row to that of the last but one: 0.15 to 0.85 for 10 rows.
        EXPECT_DOUBLE_EQ(s.sweepTexScaleRangePRE.X, 1.5 / c.rows);
        EXPECT_DOUBLE_EQ(s.sweepTexScaleRangePRE.Y, (c.rows - 1.5) / c.rows);
        EXPECT_TRUE(s.sweepData.empty());
        EXPECT_EQ(s.sweepDataSize, 0);
        EXPECT_FALSE(s.sweepDataReady);
        EXPECT_FALSE(s.sweepSwitchTexture);
        EXPECT_FALSE(s.sweepTimeLockFlag);
        EXPECT_EQ(s.sweepSwitchTime, 0u) << "no fade";

        // The next upload fills the other texture, switches to it and frees the old one.
        FillSweep(s, c.gates, c.rows, c.format, 9);
        // FillSweep does not touch sweepFade, so the fade is asked for separately.
        s.sweepFade = true;
        UpdateRadarSweepTexture(s, false, *control_);
        EXPECT_EQ(s.sweepTexture, s.sweepTexture2.get());
        EXPECT_EQ(s.sweepTexture1, nullptr);
        EXPECT_EQ(s.sweepSwitchTime, now_) << "an animated switch starts now";
        EXPECT_EQ(s.sweepYUpdateScale, c.rows);

        // A sweep the builder is writing is left alone.
        FillSweep(s, c.gates, c.rows, c.format, 11);
        s.sweepDataLockFlag = true;
        UpdateRadarSweepTexture(s, true, *control_);
        // The ready flag stays up, so the payload is still waiting once the lock is lifted.
        EXPECT_TRUE(s.sweepDataReady);
        EXPECT_EQ(s.sweepTexture, s.sweepTexture2.get());
        s.sweepDataLockFlag = false;
        // The free has to clear the third payload too, which was filled but never uploaded.
        FreeNEXRADRadarSweep(s);
        EXPECT_TRUE(s.productChecksum.empty());
        EXPECT_EQ(s.sweepTexture, nullptr);
        EXPECT_EQ(s.sweepTexture2, nullptr);
        EXPECT_TRUE(s.sweepData.empty());
    }
}

TEST_F(SweepTexture, FactoryFlagsUploadShortenAndFree) {
    if (!Init())
        return;
    // The factory is given this variable's address, so it is declared first and outlives the
    // factory.
    uint8_t status = 1;
    auto factory = std::make_shared<TNEXRADLevel2VolumeFactory>(false, true, "", &status, true);
    for (uint8_t i = 0; i < 5; ++i)
        FillSweep(factory->Sweeps.emplace_back(), 8, 6, NEXRADSweepFormatR8, i);
    auto slot = std::make_shared<TNEXRADVolumeSlot>();
    slot->Set(factory);

    // More sweeps in use than allocated: retried next frame.
    factory->SweepCount = 6;
    factory->LoadSweepsFlag = true;
    ProcessFactorySweepFlags(slot, *control_, true);
    EXPECT_TRUE(factory->LoadSweepsFlag);
    EXPECT_EQ(factory->Sweeps[0].sweepTexture, nullptr);

    // Three in use of five: those three uploaded, the other two freed and dropped.
    factory->SweepCount = 3;
    // LoadSweepsFlag is not raised again here: it is still up from the call before, and only the
    // count has changed.
    ProcessFactorySweepFlags(slot, *control_, true);
    EXPECT_FALSE(factory->LoadSweepsFlag);
    ASSERT_EQ(factory->Sweeps.size(), 3u);
    for (const TNEXRADRadarSweep &s : factory->Sweeps)
        EXPECT_TRUE(s.sweepTexture && s.sweepTexture->Ready());

    // The flag on the sweep picks what to free, and the flag on the factory makes the pass look
    // for it. Both are lowered afterwards, and the freed sweep keeps its place in the vector, so
    // its neighbours' indices hold.
    factory->Sweeps[1].freeRequest = true;
    factory->FreeSweepsFlag = true;
    ProcessFactorySweepFlags(slot, *control_, true);
    EXPECT_FALSE(factory->FreeSweepsFlag);
    EXPECT_TRUE(factory->Sweeps[1].productChecksum.empty());
    EXPECT_EQ(factory->Sweeps[1].sweepTexture, nullptr);
    EXPECT_FALSE(factory->Sweeps[1].freeRequest);
    EXPECT_TRUE(factory->Sweeps[0].sweepTexture && factory->Sweeps[2].sweepTexture);

    // A sweep without gates gets no texture and draws nothing.
    TNEXRADRadarSweep empty;
    FillSweep(empty, 0, 6, NEXRADSweepFormatR8, 1);
    // Zero gates make an empty payload, so one byte is put in to keep the vector from being empty
    // as well.
    empty.sweepData.assign(1, 0);
    UpdateRadarSweepTexture(empty, true, *control_);
    EXPECT_FALSE(SelectSweepTexture(empty));

    // Nothing for an empty slot or none.
    ProcessFactorySweepFlags(nullptr, *control_, true);
    // Nothing is checked after these two calls; the test only needs them to return.
    ProcessFactorySweepFlags(std::make_shared<TNEXRADVolumeSlot>(), *control_, true);
}

TEST_F(SweepTexture, WhatOneSweepDrawGivesTheRadialShader) {
    if (!Init())
        return;
    // This test installs no shader hook for the device creation, so the shaders are loaded by hand
    // once the device is there.
    LoadNEXRADShaders();
    BuildRadialSweepGeometry(true, 120, 90, *control_);
    struct Case {
        const char *what;
        uint16_t rows;
        T2DFloatPoint azimuths;
        bool animated;
        float duration; // UpdateSweepEffectDuration
        uint32_t after; // ms since the switch
        bool drawn;
        float coverage;
    };
    // The first case wraps past north: 98.75 - 99.25 + 360 is 359.5 degrees. The sliver spans only
    // 5 degrees, yet a sweep that is not animated is expected to cover the circle. For animated
    // ones the coverage is the elapsed time over the duration, 250 of 1000 ms being 0.25, until
    // the duration has passed.
    const Case cases[] = {
        {"a full sweep", 722, {99.25, 98.75}, false, 1, 0, true, 359.5f / 360},
        {"two rays or fewer draw nothing", 2, {10, 11}, false, 1, 0, false, 0},
        {"a complete sweep of a sliver is a full circle", 10, {10, 15}, false, 1, 0, true, 1},
        {"an update a quarter through its second", 722, {0.25, 359.75}, true, 1, 250, true, 0.25f},
        {"a zero effect duration counts as one second", 722, {0.25, 359.75}, true, 0, 500, true, 0.5f},
        {"an update past its duration is whole", 722, {0.25, 359.75}, true, 1, 1500, true, 359.5f / 360},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TNEXRADRadarSweep s;
        FillSweep(s, 16, c.rows, NEXRADSweepFormatR8, 1);
        // Has to follow FillSweep, which writes azimuths of its own.
        s.sweepAzmCorrelationRangePRE = c.azimuths;
        s.sweepFade = c.animated;
        control_->UpdateSweepEffectDuration = c.duration;
        UpdateRadarSweepTexture(s, false, *control_);
        // The upload has stamped the switch with the old time, so the advance is exactly the
        // elapsed time. It must come before BeginFrame, which copies now_ into the frame. The
        // clock runs on from case to case, as only the difference counts.
        now_ += c.after;
        BeginFrame();
        DrawRadarSweep(&s, 0, false, false, -1, 0, 0.5f);
        ASSERT_EQ(drawn_.size(), c.drawn ? 1u : 0u);
        if (!c.drawn)
            continue;
        // 359.5 / 360 is 0.9986, about 0.0014 short of 1, so this tolerance still tells it from a
        // full circle.
        EXPECT_NEAR(drawn_[0].coverage, c.coverage, 1e-3);
        EXPECT_NEAR(NEXRADRadialShader.constants.coverage, c.coverage, 1e-3);
        EXPECT_FLOAT_EQ(NEXRADRadialShader.constants.alpha, 0.5f);
        // The full 1832 gates over the 16 of this sweep, 114.5.
        EXPECT_FLOAT_EQ(NEXRADRadialShader.constants.rangeFill, 1832.0f / 16);
        EXPECT_NEAR(NEXRADRadialShader.constants.azimuthOffset, std::fmod(c.azimuths.X, 360.0) / 360, 1e-6);
        EXPECT_NEAR(NEXRADRadialShader.constants.rowStart, 1.5 / c.rows, 1e-6);
    }
}

TEST_F(SweepTexture, AnUploadForAnotherProductAsksForANewPalette) {
    if (!Init())
        return;
    TNEXRADRadarSweep s;
    FillSweep(s, 8, 6, NEXRADSweepFormatR8, 1);
    UpdateRadarSweepTexture(s, true, *control_);
    EXPECT_FALSE(control_->Slots().FreeRadarPaletteTextureFlag);
    // The control's palette still belongs to product 0, so the next upload finds a mismatch and
    // raises the flag.
    ProductsStatus.nexradL2Product = 1;
    FillSweep(s, 8, 6, NEXRADSweepFormatR8, 2);
    UpdateRadarSweepTexture(s, true, *control_);
    EXPECT_TRUE(control_->Slots().FreeRadarPaletteTextureFlag);
    ProductsStatus.nexradL2Product = 0;
}

TEST_F(SweepTexture, TheDeviceCreationLoadsTheRadarShadersWithTheirConstantLayouts) {
    // Set before Init, because the device creation is what calls it.
    dx11::Hooks.LoadNEXRADShaders = LoadNEXRADShaders;
    if (!Init())
        return;
    EXPECT_TRUE(NEXRADRadialShader.PS && NEXRADL2InterpolationShader.PS && NEXRADL3InterpolationShader.PS);
    EXPECT_TRUE(NEXRADRadialPTShader.PS && NEXRADL2InterpolationPTShader.PS && NEXRADL3InterpolationPTShader.PS);
    for (const gpu::Ref<gpu::Buffer> *b :
         {&NEXRADRadialShader.constantsBuf, &NEXRADL2InterpolationShader.constantsBuf,
          &NEXRADL3InterpolationShader.constantsBuf, &NEXRADRadialPTShader.constantsBuf,
          &NEXRADL2InterpolationPTShader.constantsBuf, &NEXRADL3InterpolationPTShader.constantsBuf})
        EXPECT_TRUE(*b != nullptr);
    EXPECT_EQ(StartupErrorLog.find("NEXRAD"), std::string::npos) << StartupErrorLog;

    // Each shader mode binds its shader, or its typing variant.
    const struct {
        uint8_t mode;
        // Addresses of the global holders, since CurrentPixelShader points at a holder and not at
        // the compiled shader inside it.
        gpu::Ref<gpu::PixelShader> *plain, *typing;
    } modes[] = {{0, &NEXRADRadialShader.PS, &NEXRADRadialPTShader.PS},
                 {1, &NEXRADL2InterpolationShader.PS, &NEXRADL2InterpolationPTShader.PS},
                 {2, &NEXRADL3InterpolationShader.PS, &NEXRADL3InterpolationPTShader.PS}};
    for (const auto &m : modes) {
        radar_display::Frame.shaderMode = m.mode;
        SelectRadarPixelShader(true);
        EXPECT_EQ(CurrentPixelShader, m.typing) << int(m.mode);
        SelectRadarPixelShader(false);
        EXPECT_EQ(CurrentPixelShader, m.plain) << int(m.mode);
    }

    // The constants go to the bound radar shader only.
    radar_display::Frame.shaderMode = 1;
    SelectRadarPixelShader(false);
    EXPECT_EQ(CurrentPixelShader, &NEXRADL2InterpolationShader.PS);
    UpdateRadarShaderConstants();
    SetPixelShader(&TexturePixelShader);
    UpdateRadarShaderConstants(); // another shader bound: nothing
    EXPECT_EQ(CurrentPixelShader, &TexturePixelShader);
}

TEST_F(SweepTexture, ABrokenTypingTemplateIsReportedAndItsSweepsKeepThePlainPalette) {
    // One template goes missing and another cannot compile, which covers both kinds of load error.
    // Both are spoilt before Init, which loads them.
    std::filesystem::remove(Root() / "shaders/NEXRAD/RadialPT.ps");
    dx11test::WriteFile(Root() / "shaders/NEXRAD/L3InterpolationPT.ps", "float4 PS_main() : SV_Target { $ALPHA }");
    dx11::Hooks.LoadNEXRADShaders = LoadNEXRADShaders;
    if (!Init())
        return;
    EXPECT_NE(StartupErrorLog.find("Shader load error: Non-existent shader shaders/NEXRAD/RadialPT.ps"),
              std::string::npos)
        << StartupErrorLog;
    EXPECT_NE(StartupErrorLog.find("Shader compile error / PS_main / shaders/NEXRAD/L3InterpolationPT.ps: "),
              std::string::npos)
        << StartupErrorLog;
    // the other radar shaders and all six constant buffers are there
    EXPECT_FALSE(NEXRADRadialPTShader.PS || NEXRADL3InterpolationPTShader.PS);
    EXPECT_TRUE(NEXRADL2InterpolationPTShader.PS && NEXRADRadialShader.PS && NEXRADL2InterpolationShader.PS &&
                NEXRADL3InterpolationShader.PS);
    // The constant buffers do not depend on their pixel shader having loaded.
    EXPECT_TRUE(NEXRADRadialPTShader.constantsBuf && NEXRADL3InterpolationPTShader.constantsBuf);

    // With an analysis at hand a lone sweep still draws, through the plain shader.
    BuildRadialSweepGeometry(true, 120, 90, *control_);
    TNEXRADRadarSweep s;
    FillSweep(s, 16, 10, NEXRADSweepFormatR8, 1);
    UpdateRadarSweepTexture(s, true, *control_);
    const uint8_t snow[4] = {0, 255, 0, 0};
    TDirect3DManagedTexture analysis;
    ASSERT_TRUE(analysis.Create2DSimple(1, 1, gpu::Format::R8G8B8A8_UNORM, snow, 4));
    BeginFrame();
    // Set after BeginFrame, which would clear it.
    radar_display::Frame.typingAnalysis = &analysis;
    DrawRadarSweep(&s, 0, false, false, -1, 0, 1);
    ASSERT_EQ(drawn_.size(), 1u);
    EXPECT_FALSE(drawn_[0].typing);
    EXPECT_EQ(CurrentPixelShader, &NEXRADRadialShader.PS);
    // The analysis texture is local to this test, so the global frame must let go of it before it
    // is destroyed.
    radar_display::Frame.typingAnalysis = nullptr;

    // Mended templates take effect through "Recompile shaders", without a restart.
    for (const char *name : {"RadialPT.ps", "L3InterpolationPT.ps"})
        std::filesystem::copy_file(std::filesystem::path(VIZ4_SOURCE_DIR) / "shaders/NEXRAD" / name,
                                   Root() / "shaders/NEXRAD" / name, std::filesystem::copy_options::overwrite_existing);
    RecompileShaders();
    EXPECT_TRUE(NEXRADRadialPTShader.PS && NEXRADL3InterpolationPTShader.PS);
}

// In the probe pass a sweep's values go through the probe palette, so the surface holds their
// codes; outside it (or with no probe palette) through the product's palette.
TEST_F(SweepTexture, TheProbePassColoursThroughTheProbePalette) {
    if (!Init())
        return;
    LoadNEXRADShaders();
    BuildRadialSweepGeometry(true, 120, 90, *control_);
    TDirect3DManagedTexture probePalette;
    int asked = 0;
    // Counts the requests; the texture handed out is never created, as the test checks only
    // whether it is asked for.
    radar_display::Hooks.ProbePaletteTexture = [&] {
        ++asked;
        return &probePalette;
    };
    TNEXRADRadarSweep s;
    FillSweep(s, 16, 722, NEXRADSweepFormatR8, 1);
    // One upload serves both cases, since drawing leaves the sweep's texture in place.
    UpdateRadarSweepTexture(s, false, *control_);
    struct Case {
        const char *what;
        bool probe;
        int asked;
    };
    const Case cases[] = {{"probe pass", true, 1}, {"ordinary frame", false, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        asked = 0;
        BeginFrame();
        radar_display::Frame.probe = c.probe;
        DrawRadarSweep(&s, 0, false, false, -1, 0, 0.5f);
        ASSERT_EQ(drawn_.size(), 1u);
        EXPECT_EQ(asked, c.asked);
        // The probe pass draws opaque whatever the layer's alpha.
        EXPECT_FLOAT_EQ(NEXRADRadialShader.constants.alpha, c.probe ? 1.0f : 0.5f);
    }
}
