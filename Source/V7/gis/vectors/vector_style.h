// Line styles: zoom levels of six stacked passes (interior line, two borders, a bevel and two glow
// or shadow passes), the ".linestyle" files under geodata/LineStyles/<set>/, and the two line
// style libraries "GIS" (shapefile layers) and "MapObjects" (program overlays).
//
// Colours are four singles 0..1 (red, green, blue, alpha); the files store them as four
// comma-separated numbers 0..255. Zoom values are map scales (degrees per pixel x 1000).
#pragma once

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class TMemIniFile;

using TVector4 = glm::vec4;
using TVector2 = glm::vec2;
using TD3DXVECTOR2 = glm::vec2;
using TD3DXVECTOR3 = glm::vec3;

// One pass of a line style level.
struct TVectorLineStylePass {
    float Width = 0;             // pixels
    float Alpha = 0;             // not used by drawing or files
    float Width2 = 0;            // second width of the width animation
    float AnimationInterval = 0; // seconds
    float DashSpeed = 0;
    float DashSize = 0;
    TVector4 Color{0.0f};
    TVector4 Color2{0.0f};
    bool Animation = false;
    bool AnimationNonLinear = false;
    bool PerformanceMode = false; // thin lines without round end caps
    uint8_t LineMode = 0;         // 0 solid, 1 stretch dash, 2 round dash, 3 hard dash
    uint8_t BlendMode = 0;        // 0..3
    TVector2 Offset{0.0f};        // screen pixels

    // The colour and width at the current frame tick, animated when asked.
    TVector4 GetColor() const;
    float GetWidth() const;
    // Loads the line constants for this pass alone (drawing unit).
    void SetShaderConstants() const;
    // Fills one end of a level interpolation: start flag 0 (or 3) end 0, 1 end 1; with 3 the end
    // is copied into end 1 with the opposite visibility.
    void SubmitInterpolateConstants(uint8_t startFlag, bool passVisible) const;
};

constexpr int LineStylePassCount = 6;

struct TVectorLineStyleLevel {
    float Zoom = 0;
    bool InteriorLine = false;
    bool LineBorder1 = false;
    bool LineBorder2 = false;
    bool LineBevel = false;
    bool Glow1 = false;
    bool Glow2 = false;
    TVectorLineStylePass InteriorLineEffect;
    TVectorLineStylePass LineBorder1Effect;
    TVectorLineStylePass LineBorder2Effect;
    TVectorLineStylePass LineBevelEffect;
    TVectorLineStylePass Glow1Effect;
    TVectorLineStylePass Glow2Effect;

    // The pass and its switch by index 0..5; an index above 4 gives pass 5.
    TVectorLineStylePass *PEffects(uint8_t EffectIdx);
    const TVectorLineStylePass *PEffects(uint8_t EffectIdx) const;
    bool *PEffectsVisible(uint8_t EffectIdx);
    const bool *PEffectsVisible(uint8_t EffectIdx) const;
};

// Names of the passes in files, by index.
extern const char *const LineStylePassNames[LineStylePassCount];

struct TVectorLineStyle {
    std::string Name;
    bool HardTransitions = false;       // no interpolation between levels
    bool InterpolateAttributes = false; // interpolate a pass that is on at one level only
    std::deque<TVectorLineStyleLevel> Levels; // ascending Zoom

    // Reads a ".linestyle" file; nothing when it is missing.
    void LoadFromFile(const std::string &sfPath);
    // Writes DataFolder + "geodata/LineStyles/" + StyleBase + "/" + <safe name> + ".linestyle".
    void SaveToFile(const std::string &StyleBase) const;
    // Chooses the level(s) for MapScale and loads the constants of one pass; whether it is drawn
    // (drawing unit).
    bool EnterLineEffect(uint8_t EffectIdx, float modAlpha, float modWidth) const;
};

using PVectorLineStyle = TVectorLineStyle *;
// Entries are only appended while the program runs, so pointers into a library stay valid.
using TVectorLineStyleArray = std::deque<TVectorLineStyle>;

extern TVectorLineStyleArray GISLineStyles;
extern TVectorLineStyleArray MapObjectLineStyles;

void InitDefaultLineStyleLevel(TVectorLineStyleLevel &Level);
void LoadLineStyleSet(TVectorLineStyleArray &Styles, const std::string &SetName);
void LoadLineStyleSets();
TVectorLineStyle *FindGISLineStyle(const std::string &Name);

namespace gis {

// The folder of a style set: DataFolder + "geodata/" + kind + "/" + set + "/".
std::string StyleSetFolder(const std::string &kind, const std::string &setName);
// The files with the extension directly in a folder, sorted by name.
std::vector<std::string> ListStyleFiles(const std::string &folder, const std::string &extension);
// The file name a style is saved under: its name through MakeSafeFileName; "DefaultStyle" when
// nothing usable is left.
std::string StyleFileName(const std::string &styleName, const std::string &extension);

// Loads every style file of a set in name order, then appends "DefaultStyle" with one default
// level unless the folder has a file of that name (so the entry always exists).
bool StyleFileExists(const std::string &path);
template <class Styles, class InitLevel>
void LoadStyleSet(Styles &styles, const std::string &kind, const std::string &setName, const std::string &extension,
                  InitLevel initLevel) {
    const std::string folder = StyleSetFolder(kind, setName);
    const std::vector<std::string> files = ListStyleFiles(folder, extension);
    styles.clear();
    styles.resize(files.size());
    for (size_t i = 0; i < files.size(); ++i)
        styles[i].LoadFromFile(files[i]);
    if (!StyleFileExists(folder + "DefaultStyle" + extension)) {
        auto &d = styles.emplace_back();
        d.Name = "DefaultStyle";
        initLevel(d.Levels.emplace_back());
    }
}

// The index of the first style of a library with the name (case-sensitive), or -1.
template <class Styles> int32_t FindStyleIndex(const Styles &styles, const std::string &name) {
    for (size_t i = 0; i < styles.size(); ++i)
        if (styles[i].Name == name)
            return static_cast<int32_t>(i);
    return -1;
}

// Opens a set's style file empty and writes its [Main] section; the caller adds the levels and
// writes the file.
TMemIniFile NewStyleFile(const std::string &kind, const std::string &setName, const std::string &styleName,
                         const std::string &extension, bool hardTransitions, bool interpolate, size_t levelCount);

// Colour keys: four numbers 0..255 in the files, 0..1 in memory; text that does not parse gives
// opaque white.
TVector4 ReadStyleColor(const TMemIniFile &ini, const std::string &section, const std::string &key,
                        const std::string &def);
void WriteStyleColor(TMemIniFile &ini, const std::string &section, const std::string &key, const TVector4 &color);

// The level or the two levels that a map scale falls on. Next < 0: the single level Level; else
// the interpolation from Level to Next at t (0..1).
struct TStyleLevelChoice {
    int32_t Level = -1;
    int32_t Next = -1;
    float t = 0;
    bool Single() const { return Next < 0; }
};
// Levels in ascending zoom; a map scale exactly on a level's zoom selects that level alone;
// HardTransitions or a zero span between the two levels selects the lower one.
template <class Levels> TStyleLevelChoice ChooseStyleLevels(const Levels &levels, float mapScale, bool hard) {
    TStyleLevelChoice c;
    const int32_t n = static_cast<int32_t>(levels.size());
    if (n == 0)
        return c;
    if (n == 1 || mapScale <= levels[0].Zoom) {
        c.Level = 0;
        return c;
    }
    if (mapScale >= levels[n - 1].Zoom) {
        c.Level = n - 1;
        return c;
    }
    int32_t i = 0;
    while (i + 1 < n - 1 && !(mapScale < levels[i + 1].Zoom))
        ++i;
    c.Level = i;
    const float span = levels[i + 1].Zoom - levels[i].Zoom;
    if (hard || span <= 0 || mapScale == levels[i].Zoom)
        return c;
    c.Next = i + 1;
    c.t = (mapScale - levels[i].Zoom) / span;
    return c;
}

// The animation factor at a frame tick: 1 at the start of a period, 0 in its middle (eased with
// nonLinear); 0 when the half period Round(interval x 500) ms is below 1 or animation is off.
float AnimationFactor(bool animation, bool nonLinear, float intervalSeconds, uint32_t tick);

} // namespace gis
