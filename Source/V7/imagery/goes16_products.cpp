// GOES-R products: band value ranges, the extended group's creation, the multispectral RGB draw of a
// group's band products, the GOES layer and the probe's brightness temperature.
#include "imagery/goes16_products.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "imagery/goes_loader.h"
#include "render/render_probe.h"
#include "render/render_raster_shaders.h"
#include "render/render_timeline.h"

#include <algorithm>
#include <limits>

namespace {

std::atomic<std::shared_ptr<const TGOESRMultispectralRGBProductSet>> conusSet{
    std::make_shared<const TGOESRMultispectralRGBProductSet>()};
std::atomic<std::shared_ptr<const TGOESRMultispectralRGBProductSet>> extendedSet{
    std::make_shared<const TGOESRMultispectralRGBProductSet>()};
std::atomic<std::shared_ptr<const TMultispectralRGBProductList>> builtIns{
    std::make_shared<const TMultispectralRGBProductList>()};

// The channels' constants of the RGB draws (rendering thread); a channel a draw does not feed keeps
// its values.
imagery::TMultispectralRGBConstants rgbConstants;
// The shader of the draw, held here so that the state cache sees one variable.
gpu::Ref<gpu::PixelShader> rgbShader;

bool ProbePass() {
    return render::Hooks.ProbeRenderActive && render::Hooks.ProbeRenderActive();
}

} // namespace

std::pair<float, float> GOESBandValueRange(int32_t band) {
    // Single-precision constants: 1.2999986 is the stored single of the reflectance maximum.
    static const std::pair<float, float> kelvin[] = {
        {197.31f, 354.46417f},    {199.10104f, 266.9543f},  {198.88002f, 266.87662f}, {198.99988f, 279.12192f},
        {182.14955f, 316.1597f},  {197.18779f, 292.10663f}, {168.58751f, 301.81833f}, {173.09822f, 302.85464f},
        {173.91565f, 303.04352f}, {163.47977f, 282.8965f},
    };
    if (band >= 1 && band <= 6)
        return {0.0f, 1.2999986f};
    if (band >= 7 && band <= 16)
        return kelvin[band - 7];
    return {0.0f, 100.0f};
}

TGOESBandUnit GOESBandDisplayUnit(int32_t band) {
    return band < 7 ? TGOESBandUnit{"%", 100} : TGOESBandUnit{"K", 1};
}

TGOESRMultispectralRGBProductSetRef CONUSMultispectralSet() {
    return conusSet.load();
}

TGOESRMultispectralRGBProductSetRef ExtendedMultispectralSet() {
    return extendedSet.load();
}

TMultispectralRGBProductListRef BuiltInMultispectralRGBProducts() {
    return builtIns.load();
}

imagery::TMultispectralRGBConstants imagery::LastMultispectralRGBConstants() {
    return rgbConstants;
}

void raster::PublishMultispectralSet(int32_t group, TGOESRMultispectralRGBProductSet set) {
    auto published = std::make_shared<const TGOESRMultispectralRGBProductSet>(std::move(set));
    (group == 2 ? conusSet : extendedSet).store(std::move(published));
}

TMultispectralRGBProductList MakeBuiltInMultispectralRGBProducts() {
    struct TBuiltIn {
        const char *name;
        std::array<bool, 4> enabled;
        std::array<uint8_t, 4> bands;
        int32_t palette;
        const char *hlsl;
    };
    static const TBuiltIn kBuiltIns[] = {
        {"True Color",
         {true, true, true, false},
         {0, 1, 2, 0},
         0,
         "Out.color = float4(ch2, ch3*0.2+ch1*0.4+ch2*0.4, ch1, 1); Out.color.rgb = pow(Out.color.rgb, 1/2.2); "
         "Out.color.rgb = (Out.color.rgb-0.5)*1.7+0.5; Out.color.a = (ch1+ch2+ch3)/0.2f;"},
        {"IR/VIS Multiplicative Sandwich",
         {true, true, false, false},
         {1, 13, 0, 0},
         5,
         "float4 vis = float4(ch1*2,ch1*2,ch1*2,ch1/0.25); float4 ir  = tex8.Sample(Sample1, ch2); Out.color.a = "
         "vis.a; Out.color.rgb = vis.rgb*ir.rgb;"},
    };
    TMultispectralRGBProductList list;
    for (const TBuiltIn &b : kBuiltIns) {
        auto d = std::make_shared<TMultispectralRGBProductDefinition>();
        d->Name = b.name;
        for (size_t c = 0; c < 4; ++c) {
            d->BandsEnabled[c] = b.enabled[c];
            d->Bands[c] = b.bands[c];
        }
        d->BandCPal = b.palette;
        d->SetHLSL({b.hlsl});
        list.push_back(std::move(d));
    }
    return list;
}

void CreateBuiltInMultispectralRGBProducts() {
    TMultispectralRGBProductList list = MakeBuiltInMultispectralRGBProducts();
    for (const auto &d : list)
        d->CompileMultispectralShader(false, nullptr);
    builtIns.store(std::make_shared<const TMultispectralRGBProductList>(std::move(list)));
}

void FreeGOESProducts() {
    conusSet.store(std::make_shared<const TGOESRMultispectralRGBProductSet>());
    extendedSet.store(std::make_shared<const TGOESRMultispectralRGBProductSet>());
    builtIns.store(std::make_shared<const TMultispectralRGBProductList>());
    rgbShader.reset();
}

// ---------------------------------------------------------------------------------------------
// The extended group

void ApplyExtendedGOESProducts() {
    TZRK4RasterObjectManager *m = RasterObjectManager.load();
    const TZRK4TimelineProductsStatus &p = ProductsStatus;
    if (p.extendedSatelliteOn && p.extendedSatelliteUseMulti)
        LoadMultispectralRGBProducts();
    if (!m || m->GroupCount() < 4)
        return;
    const int32_t selection = p.extendedSatelliteIdx;
    std::vector<PZRK4RasterObject> targets;
    std::vector<int32_t> products;
    if (p.extendedSatelliteUseMulti) {
        const size_t index = p.extendedSatelliteMultiIdx;
        if (index < MultispectralRGBProducts.size()) {
            TMultispectralRGBProductDefinition &d = *MultispectralRGBProducts[index];
            // Compiled now, so that a product whose code fails is named in the status line below.
            if (!d.PS() && !d.PSTryCompile())
                d.CompileMultispectralShader(false, nullptr);
            TGOESRMultispectralRGBProductSet set;
            std::vector<int32_t> bands;
            for (int32_t c = 0; c < 4; ++c) {
                if (!d.BandsEnabled[size_t(c)])
                    continue;
                const int32_t n = d.Bands[size_t(c)] + 1;
                // A band another enabled channel already reads gets no entry of its own.
                if (std::find(bands.begin(), bands.end(), n) != bands.end())
                    continue;
                bands.push_back(n);
                set.ProdCh.push_back(c);
            }
            for (int32_t n : bands) {
                set.ProdBands.push_back(selection / 16 * 16 + n - 1);
                set.ProdBandsY.push_back(n);
            }
            targets = m->ApplyCreateMultiRasterProduct(3, set.ProdBands, products);
            raster::PublishMultispectralSet(3, std::move(set));
        }
    } else {
        targets = {m->ApplyCreateRasterProduct(3)};
        products = {selection};
    }
    raster::TRasterProductArgs args;
    for (size_t i = 0; i < targets.size(); ++i)
        if (targets[i] && raster::BasicRasterProductArgs(3, products[i], args))
            raster::CreateBasicRasterProduct(targets[i], args);
    raster::RefreshRasterStatusLine();
}

// ---------------------------------------------------------------------------------------------
// Drawing

bool RenderMultispectralRGB(const TGOESRMultispectralRGBProductSet &set,
                            const TMultispectralRGBProductList &definitions, int32_t group, int32_t index) {
    TZRK4RasterObjectManager *m = RasterObjectManager.load();
    if (!m || group < 0 || group >= m->GroupCount() || index < 0 || index >= static_cast<int32_t>(definitions.size()))
        return false;
    TMultispectralRGBProductDefinition &d = *definitions[size_t(index)];
    if (!d.PS() && !d.PSTryCompile() && !d.CompileMultispectralShader(false, nullptr))
        raster::RefreshRasterStatusLine();
    gpu::Ref<gpu::PixelShader> shader = d.PS();
    if (!shader)
        return false;

    const size_t n = set.ProdBands.size();
    if (n == 0 || set.ProdCh.size() < n || set.ProdBandsY.size() < n)
        return false;
    const auto &targets = m->RasterObjects[size_t(group)];
    std::vector<TZRK4RasterObjectRef> products;
    for (size_t i = 0; i < n; ++i) {
        const int32_t k = set.ProdBands[i];
        const int32_t ch = set.ProdCh[i];
        if (k < 0 || k >= static_cast<int32_t>(targets.size()) || ch < 0 || ch > 3)
            return false;
        TZRK4RasterObjectRef object = targets[size_t(k)].Get();
        if (!object)
            return false;
        products.push_back(std::move(object));
    }
    const std::shared_ptr<TDirect3DManagedVertexBuffer> VB = products.front()->GetProjectionVB();
    if (!VB || !VB->Ready())
        return false;
    auto ctx = GetDeviceContext();
    if (!ctx || !RasterMultispectralConstants)
        return false;

    SetInputLayout(&TextureInputLayout);
    SetRasterizerState(&RasterizerCullBack);
    SetVertexShader(&TextureVertexShader);
    SetPSSamplerLinear(0, true);
    rgbShader = std::move(shader);
    SetPixelShader(&rgbShader);
    for (uint32_t slot = 0; slot <= 8; ++slot)
        UnbindPSTexture(slot);

    TDateTime drawTime = MapTime.load();
    if (!raster::TimelineLiveMode() &&
        std::any_of(products.begin(), products.end(), [](const auto &o) { return o->FrameCount < 2; }))
        drawTime = raster::Now();

    imagery::TMultispectralRGBConstants &c = rgbConstants;
    for (size_t i = 0; i < n; ++i) {
        TZRK4RasterObject &object = *products[i];
        if (!object.SetLoopMap())
            return false;
        const int32_t ch = set.ProdCh[i];
        core::TIntPoint dfIdx;
        float fIdx = 0;
        object.BindFrameTextures(2 * ch, 2 * ch + 1, false, dfIdx, fIdx, drawTime);
        c.ChannelBlend[ch] = fIdx;
        const int32_t key = set.ProdBandsY[i];
        if (key == d.BandCPal + 1) {
            object.SetPaletteTexture(8);
            c.ChannelMin[ch] = 0;
            c.ChannelMax[ch] = 1;
        } else {
            auto [low, high] = GOESBandValueRange(key);
            // Brightness temperatures reach the product code in degrees Celsius.
            if ((group == 2 && key >= 6) || (group == 3 && key >= 7)) {
                low -= 273.15f;
                high -= 273.15f;
            }
            c.ChannelMin[ch] = low;
            c.ChannelMax[ch] = high;
        }
    }
    c.Contrast = d.DoContrast ? static_cast<float>(d.Contrast.load()) / 50.0f : 0.0f;
    c.Gamma = d.DoGamma ? static_cast<float>(d.Gamma.load()) / 50.0f : 0.0f;
    c.Alpha = static_cast<float>(Settings.goesExtendedAlpha.load()) / 255.0f;
    SetTextureShaderConstants(false);
    UpdateConstantBuffer(RasterMultispectralConstants, &c, sizeof c);
    ctx->PSSetConstantBuffers(0, 1, &RasterMultispectralConstants);

    if (d.Additive)
        ctx->OMSetBlendState(BlendStateAdditive, BlendFactor, 0xFFFFFFFF);
    VB->RenderIndexedAuto(gpu::PrimitiveTopology::TRIANGLELIST);
    ctx->OMSetBlendState(BlendStateAlpha, BlendFactor, 0xFFFFFFFF);
    return true;
}

void RenderGOESRasterGroups() {
    TZRK4RasterObjectManager *m = RasterObjectManager.load();
    // The probe surfaces carry one value a pixel: RGB composites, whose colours are no such value, stay
    // out of them, and so do the CONUS group's reflectance bands, whose samples the probe does not read.
    const bool probe = ProbePass();
    if (m) {
        try {
            const TZRK4TimelineProductsStatus &p = ProductsStatus;
            if (p.satelliteOn) {
                const int32_t choice = p.satelliteIndex;
                if (choice < 6 ? !probe || choice > 2
                               : !probe && !RenderMultispectralRGB(*CONUSMultispectralSet(),
                                                                   *BuiltInMultispectralRGBProducts(), 2, choice - 6))
                    m->RenderGroup(2);
            }
            if (p.extendedSatelliteOn) {
                // In the probe surface the extended group's pixels are marked as its own: its band is
                // not the GOES-16 CONUS band under it.
                struct TMark {
                    explicit TMark(bool on) { render::ProbeSecondSource = on; }
                    ~TMark() { render::ProbeSecondSource = false; }
                } mark(probe);
                if (!p.extendedSatelliteUseMulti ||
                    (!probe &&
                     !RenderMultispectralRGB(*ExtendedMultispectralSet(), *PublishedMultispectralRGBProducts(), 3,
                                             p.extendedSatelliteMultiIdx)))
                    m->RenderGroup(3);
            }
        } catch (const std::exception &) {
            // This frame's GOES groups are lost; the imported frames are still drawn.
        }
    }
    // The imported frames, on top as on the map, with their values in the probe pass.
    RenderManualGOESFrame(false);
}

float GOESExtendedProbeBrightnessTemperature(float sample) {
    // The extended group's single bands 7 to 16 code the brightness temperature over the band's range
    // as the group-2 bands do; reflectance bands and RGB composites carry none.
    const TZRK4TimelineProductsStatus &p = ProductsStatus;
    const int32_t band = p.extendedSatelliteIdx % 16 + 1;
    if (!p.extendedSatelliteOn || p.extendedSatelliteUseMulti || band < 7)
        return std::numeric_limits<float>::quiet_NaN();
    auto [low, high] = GOESBandValueRange(band);
    if (const TZRK4RasterObjectManager *m = RasterObjectManager.load(); m && m->GroupCount() > 3)
        if (const TZRK4RasterObjectRef o = m->GetGroupCurrentObject(3)) {
            high = static_cast<float>(o->BinDepthRange.X);
            low = static_cast<float>(o->BinDepthRange.Y);
        }
    return static_cast<float>(low + sample / 65535.0 * (high - low));
}

float GOESProbeBrightnessTemperature(float sample) {
    // satelliteIndex 3, 4, 5: bands 8, 10, 14. Their frames code the brightness temperature over the
    // band's value range, low to high, as the palette and the legend read it: the probe inverts the
    // same coding, taken from the frame when one is shown.
    const int32_t choice = ProductsStatus.satelliteIndex;
    if (choice < 3 || choice > 5)
        return 0;
    auto [low, high] = GOESBandValueRange(GOES16CONUSBands[size_t(choice)]);
    if (const TZRK4RasterObjectManager *m = RasterObjectManager.load(); m && m->GroupCount() > 2)
        if (const TZRK4RasterObjectRef o = m->GetGroupCurrentObject(2)) {
            high = static_cast<float>(o->BinDepthRange.X);
            low = static_cast<float>(o->BinDepthRange.Y);
        }
    return static_cast<float>(low + sample / 65535.0 * (high - low));
}
