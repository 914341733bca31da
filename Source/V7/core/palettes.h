// Colour palettes: named tables of value steps with colours, read from the "*.zrpal" files of the
// program's palettes folder, optionally with a flashing second table that the renderer blends in
// and out. Every data layer, legend and palette picker looks its palette up here by name.
//
// File format: the first line is the palette name; every further line with at least two fields
// separated by "|" is a step "colour|value[|unique]", where the colour is "R,G,B" or "R,G,B,A", or
// two colours "R,G,B,A;R,G,B,A" of a step with its own gradient. A line "@period|curve" switches
// the following steps to the flashing table. Lines with fewer than two fields are ignored.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

// One step: colours are packed 0xAARRGGBB (bytes in memory blue, green, red, alpha).
struct TColorMapping {
    uint32_t color = 0;
    uint32_t color2 = 0; // equals color for a one-colour step
    bool unique = false; // the step carries its own gradient from color to color2
    int32_t tag = 0;     // free for the users of the table
    float value = 0;
};

// The steps in file order (ascending values are expected; nothing sorts them).
struct TColorPalette {
    std::vector<TColorMapping> colors;
};

struct TMapColorPalette {
    std::string name;
    TColorPalette colorPalette;
    TColorPalette flashPalette;  // empty when the file has no flash section
    int32_t animateTime = -1;    // flash period in ms; -1 without a flash section, 400 by default in one
    bool animateNonLinear = true; // the flash curve is squared
    float HighValue = 0;          // value of the last step of colorPalette
    float LowValue = 0;           // value of the first step
    float ValueRange = 0;         // HighValue - LowValue
};
using PMapColorPalette = TMapColorPalette *;

// Rebuilt whole by each LoadColorPalettes; pointers from FindColorPalette become invalid then, so
// holders look their palette up again after a reload. The reload is swapped in under
// ColorPalettesLock (exclusive); FindColorPalette takes it shared.
extern std::vector<TMapColorPalette> ColorPalettes;
extern std::shared_mutex ColorPalettesLock;
// Counts the loads; a holder of a palette pointer looks it up again when the count has moved on.
extern std::atomic<uint32_t> ColorPaletteGeneration;
// Parse errors of the last load, each message followed by CR LF; empty when every file parsed.
extern std::string ColorPaletteErrors;
// Caption of the start-up report of ColorPaletteErrors.
inline constexpr const char *ColorPaletteErrorsCaption = "Color Palette Loading Errors";

// Parses every "*.zrpal" file directly inside the palettes folder, in name order, keeping those
// that parse; collects the errors of all files in ColorPaletteErrors.
void LoadColorPalettes();
// True when the file exists, has a name, has at least one step and produced no error.
bool ParseColorPaletteFile(const std::string &FileName, TMapColorPalette &Palette);
// The first palette whose name equals Name exactly (case-sensitive), or nullptr.
PMapColorPalette FindColorPalette(std::string_view Name);
// Blend weight of the flashing table: 0.25 .. 0.75 over the palette's period; 1 for no palette.
float GetPaletteFlashAlpha(const TMapColorPalette *Palette);
// The colour (0xAARRGGBB) at Value; 0 for an empty table.
uint32_t ColorMappingLookup(const std::vector<TColorMapping> &Colors, bool Interpolate, float Value);
// The same with red and blue exchanged (0xAABBGGRR: bytes in memory red, green, blue, alpha).
uint32_t ColorMappingLookupBGR(const std::vector<TColorMapping> &Colors, bool Interpolate, float Value);

// A reload asked for on the UI thread ("Refresh color palettes from directory") is only flagged
// here; the rendering thread carries it out at the start of its next frame, while it holds no
// palette pointer of its own.
void RequestColorPaletteReload();
// Runs LoadColorPalettes when a reload was asked for; True when it ran. Rendering thread only.
bool ReloadColorPalettesIfRequested();

namespace core {

// Calls from the palette unit into the units above it; an empty hook is skipped.
struct TPaletteHooks {
    // The start time of the current frame in ms (the flash phase); empty: 0.
    uint32_t (*FrameTick)() = nullptr;
    // The lightning layer forgets its cached palette pointer.
    void (*ResetLightningPalette)() = nullptr;
    // The METAR layer looks its palette up again (after a reload, or a palette chosen for it).
    void (*ResetMETARPalette)() = nullptr;
    // The palette selector window, when it exists, redraws the glyphs of its entries.
    void (*UpdatePaletteGlyphs)() = nullptr;
};
extern TPaletteHooks PaletteHooks;

// The folder the palettes are read from; empty: "palettes" in the program folder (the current
// folder once the program has started).
extern std::string PaletteFolder;
std::string ColorPaletteFolder();

// The start-up report: True with its caption and text when palette files failed to parse.
bool ColorPaletteErrorReport(std::string &caption, std::string &text);

} // namespace core
