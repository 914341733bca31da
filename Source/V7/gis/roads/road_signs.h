// Highway sign labels of the road layers: one sign set per vector tile with the interstate, US
// route and state route shields placed along the roads, the placement's collision test, the
// density thinning and the fade-in of signs coming into view.
#pragma once

#include "core/globals.h"
#include "render/render_sprite.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

// One sign, 17 bytes as the tile cache stores it: longitude, latitude, the route number as a short
// string (length byte and up to 7 characters) and the thinning rank.
#pragma pack(push, 1)
struct TVectorRoadShapefileHighwaySignLabel {
    float X = 0; // longitude
    float Y = 0; // latitude
    uint8_t TextLength = 0;
    std::array<char, 7> TextChars{};
    uint8_t DensityFlag = 0; // lower ranks survive lower densities

    std::string Text() const { return std::string(TextChars.data(), std::min<size_t>(TextLength, 7)); }
    void SetText(const std::string &text);
};
#pragma pack(pop)
static_assert(sizeof(TVectorRoadShapefileHighwaySignLabel) == 17);

struct TVectorRoadShapefileHighwaySignLabelTime {
    uint32_t VisibleTime = 0; // FrameTick when the sign came into view; 0 once its fade-in is over
    uint32_t LastRender = 0;  // FrameTick when it was last drawn
};

using TVectorRoadShapefileHighwaySignLabelArray = std::vector<TVectorRoadShapefileHighwaySignLabel>;
using TVectorRoadShapefileHighwaySignLabelTimeArray = std::vector<TVectorRoadShapefileHighwaySignLabelTime>;

// One tile's signs. Kinds: 0 interstate, 1 US route, 2 state route.
struct TVectorRoadShapefileHighwaySignLabels {
    bool Visible = false; // marked by the tile walk (rendering thread)
    uint32_t ChangedTime = 0;
    uint32_t LastBufferUpdate = 0;
    TVectorRoadShapefileHighwaySignLabelArray RS1, RS2, RS3;
    TVectorRoadShapefileHighwaySignLabelTimeArray RS1T, RS2T, RS3T;
    std::vector<TFloatRect> BRects; // accepted signs in degrees, Top < Bottom
    TDirect3DSprite RSB;            // the shields
    TDirect3DSprite GlowS;          // the flashes

    TVectorRoadShapefileHighwaySignLabelArray *GetLabelArray(uint8_t SType);
    TVectorRoadShapefileHighwaySignLabelTimeArray *GetLabelTimeArray(uint8_t SType);
    // Whether a sign at (X, Y) may go into the tile FRect (Top north of Bottom); records its
    // rectangle when it may. Wide: a route number of 3 or more characters.
    bool PassCollisionDetection(float X, float Y, const TFloatRect &FRect, bool Wide, uint8_t RType);
    // Draws the set's shields, flashes and numbers (rendering thread).
    void Draw();
};

// The shield sheet "Art/RoadSignSheet.png": six cells of 128 x 80 texels stacked downwards.
extern TDirect3DManagedTexture RoadSignSheet;
extern std::array<gpu::Rect, 6> RoadSignCells;
void LoadRoadSignSheet();

namespace gis {

// Whether a density setting (0 light, 1 normal, 2 heavy) shows a sign of the rank.
bool SignDensityAdmits(int32_t density, uint8_t densityFlag);
// The shield cell of the sign sheet for a kind and a text.
int32_t RoadSignCell(uint8_t kind, const std::string &text);
// Steps a sign's fade-in for a frame at tick now: returns f, 0..1 (1 = fully shown).
float StepSignFade(TVectorRoadShapefileHighwaySignLabelTime &t, uint32_t now, bool flashEffect);
// The flash of a sign at fade f: its alpha factor (0 = none) and its scale.
void SignFlash(float f, float &alphaFactor, float &scale);

} // namespace gis
