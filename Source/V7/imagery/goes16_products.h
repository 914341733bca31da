// The basic raster product groups and the GOES-R products on the raster engine.
//
// Group 0 is the national radar mosaic, 1 the surface-analysis fill, 2 GOES-16 CONUS (seven band
// products, two of the choices being RGB composites of them), 3 the extended GOES-R group (four
// satellites x four sectors x sixteen bands, single bands or a user RGB). ApplyBasicRasterProducts
// turns the product status record into raster objects; RenderGOESRasterGroups draws groups 2 and 3
// and the imported netCDF frames in the GOES layer.
//
// The two product sets and the built-in RGB definitions are published snapshots: the UI thread
// replaces them, the renderer reads whole ones.
#pragma once

#include "imagery/goes_multispectral.h"
#include "imagery/raster_engine.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Value range of an ABI band: minimum and maximum (reflectance for bands 1-6, kelvin for 7-16).
std::pair<float, float> GOESBandValueRange(int32_t band);
// The unit a band's values are shown in, by its legend and the probe alike, and the factor that brings
// the band's own values (reflectance factor, kelvin) into it: reflectance in percent, brightness
// temperature in kelvin.
struct TGOESBandUnit {
    const char *unit;
    double scale;
};
TGOESBandUnit GOESBandDisplayUnit(int32_t band);

// The bands of the GOES-16 CONUS products 0..6.
extern const std::array<int32_t, 7> GOES16CONUSBands;
// The sector codes of the extended group's sectors 0..3.
extern const std::array<const char *, 4> GOESSectorCodes;
// The extended group's products: satellite s x 64 + sector x 16 + band index, with the satellites
// 0 GOES-16, 1 GOES-17, 2 GOES-18 and 3 GOES-19 (the product path's number is 16 + s).
constexpr int32_t GOESExtendedProductCount = 256;

// The band products of one RGB: product index in the group, the band key of its range and palette,
// and the RGB channel (0..3) it feeds.
struct TGOESRMultispectralRGBProductSet {
    std::vector<int32_t> ProdBands;
    std::vector<int32_t> ProdBandsY;
    std::vector<int32_t> ProdCh;
};
using TGOESRMultispectralRGBProductSetRef = std::shared_ptr<const TGOESRMultispectralRGBProductSet>;

// The current sets of groups 2 and 3 and the two built-in RGB definitions ("True Color" and
// "IR/VIS Multiplicative Sandwich"; an empty list until the first need).
TGOESRMultispectralRGBProductSetRef CONUSMultispectralSet();
TGOESRMultispectralRGBProductSetRef ExtendedMultispectralSet();
TMultispectralRGBProductListRef BuiltInMultispectralRGBProducts();

// The built-in definitions, their shaders not compiled yet.
TMultispectralRGBProductList MakeBuiltInMultispectralRGBProducts();
// Fills the built-in definitions and compiles both shaders.
void CreateBuiltInMultispectralRGBProducts();
// Turns the product status into raster objects (UpdateOnly: every group only updates).
void ApplyBasicRasterProducts(bool UpdateOnly);
// (Re)creates the extended group's products for the current selection.
void ApplyExtendedGOESProducts();
// Draws one RGB of a group's products; True only when it drew.
bool RenderMultispectralRGB(const TGOESRMultispectralRGBProductSet &set,
                            const TMultispectralRGBProductList &definitions, int32_t group, int32_t index);
// The GOES layer (layer id 34): groups 2 and 3, then the imported netCDF frames.
void RenderGOESRasterGroups();
// A 16-bit probe sample of group 2 as a brightness temperature in kelvin (0 for other choices).
float GOESProbeBrightnessTemperature(float sample);
// The same for a sample of the extended group's single band 7 to 16; not a number for any other
// choice of that group (reflectance, RGB, off).
float GOESExtendedProbeBrightnessTemperature(float sample);
// Frees the product sets and the built-in definitions (the unit's end; tests).
void FreeGOESProducts();

namespace imagery {
// The constants of the last RGB draw (rendering thread; tests).
TMultispectralRGBConstants LastMultispectralRGBConstants();
} // namespace imagery

namespace raster {

// Everything TZRK4RasterObject's constructor takes, for one product of a basic group.
struct TRasterProductArgs {
    std::string Base;
    uint8_t Mode = 0;
    float X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
    float B1 = 0, B2 = 0; // value at the top sample, value at sample 0
    int32_t DimX = 0, DimY = 0, Bits = 8;
    uint32_t FramesPerHour = 0;
    std::string SrcExt;
    bool UseMulti = false;
    core::TShared<uint8_t> *Alpha = nullptr;
    core::TSharedText *Palette = nullptr;
    core::TShared<bool> *Smoothing = nullptr;
    core::TShared<bool> *BlendFrames = nullptr;
    // The fixed-grid vertex file of mode 2 (the data folder's root); empty for other modes.
    std::string CustomProj;
    // Followed by SetInternalSettings(255, "", True, True).
    bool InternalSettings = false;
};

// The arguments of product `product` of basic group `group`; False when there is no such product.
bool BasicRasterProductArgs(int32_t group, int32_t product, TRasterProductArgs &args);
// Creates the product into the slot; nothing (False) when its fixed-grid file is missing or has
// another size than 327,680 bytes.
bool CreateBasicRasterProduct(PZRK4RasterObject slot, const TRasterProductArgs &args);

// Makes a set the one the renderer draws group 2 or 3 with.
void PublishMultispectralSet(int32_t group, TGOESRMultispectralRGBProductSet set);

} // namespace raster
