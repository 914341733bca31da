// Polygon (fill) styles: zoom levels with a fill colour, an optional animated pattern and an
// optional texture, the ".polystyle" files under geodata/PolygonStyles/<set>/, and the two
// polygon style libraries "GIS" and "MapObjects".
#pragma once

#include "gis/vectors/vector_style.h"
#include "render/render_dx11.h"

#include <cstdint>
#include <deque>
#include <string>

struct TVectorPolygonStyleLevel {
    float Zoom = 0;
    TVector4 Color{0.0f};
    TVector4 Color2{0.0f};
    TVector4 PatternColor{0.0f};
    bool Animation = false;
    bool AnimationNonLinear = false;
    bool Pattern = false;
    bool PatternFixed = false;
    bool Texture = false;
    float AnimationInterval = 0; // seconds
    float PatternSpeed = 0;      // 0 still
    float PatternSize = 0;
    float TextureSize = 0; // percent
    float TextureSpeed = 0;
    float TextureAlpha = 0; // key "TextureIntensity"
    uint8_t BlendMode = 0;  // 0..2
    uint8_t PatternType = 0;
    uint8_t TextureMode = 0; // key "TextureType"
    std::string TextureSourcePath;
    TDirect3DManagedTexture TextureObject; // loaded on first draw, not stored

    // The fill colour at the current frame tick, animated when asked.
    TVector4 GetColor() const;
    // Loads the polygon constants for this level alone (drawing unit).
    void SetShaderConstants();
    // Records the level as start (true) or end (false) of an interpolation.
    void SubmitInterpolateConstants(bool startFlag);
};

struct TVectorPolygonStyle {
    std::string Name;
    bool HardTransitions = false;
    bool InterpolateAttributes = false; // stored, not used in drawing
    std::deque<TVectorPolygonStyleLevel> Levels;

    void LoadFromFile(const std::string &sfPath);
    // Writes DataFolder + "geodata/PolygonStyles/" + StyleBase + "/" + <safe name> + ".polystyle".
    void SaveToFile(const std::string &StyleBase) const;
    // Chooses the level(s) for MapScale and loads the constants; whether anything is drawn
    // (drawing unit).
    bool EnterPolygonEffect(float modAlpha);
};

using PVectorPolygonStyle = TVectorPolygonStyle *;
using TVectorPolygonStyleArray = std::deque<TVectorPolygonStyle>;

extern TVectorPolygonStyleArray GISPolygonStyles;
extern TVectorPolygonStyleArray MapObjectPolygonStyles;

void InitDefaultPolygonStyleLevel(TVectorPolygonStyleLevel &Level);
void LoadPolygonStyleSet(TVectorPolygonStyleArray &Styles, const std::string &SetName);
void LoadPolygonStyleSets();
TVectorPolygonStyle *FindGISPolygonStyle(const std::string &Name);
