// The styles the warning, watch and excessive rainfall map objects are drawn in when the user has made
// none: written into the data folder's "MapObjects" style libraries when a style of that name is
// missing there, so that a new data folder draws each warning type in the colour its readers know.
#include "hazards/vector_display.h"

#include "core/globals.h"
#include "gis/vectors/polygon_style.h"
#include "gis/vectors/vector_style.h"

namespace hazards {

namespace {

struct TDefaultHazardStyle {
    const char *name;
    uint8_t r, g, b;
    float width;  // of the coloured line, pixels
    uint8_t fill; // the polygon style's alpha, 0: no polygon style
};

// Tornado red, severe thunderstorm orange, flash flood dark red, special marine orange-brown,
// snow squall violet-red, special weather statement light tan, extreme wind dark orange; tornado
// watches yellow, severe thunderstorm watches pale violet-red, their particularly dangerous
// situation forms stronger. Every warning type has its fill too, though only tornado warnings are
// filled unless the user chooses otherwise: the type's style editor and its phrase styles offer it.
constexpr TDefaultHazardStyle DefaultHazardStyles[] = {
    {"TORWarn", 255, 0, 0, 3.0f, 60},
    {"SVRWarn", 255, 165, 0, 2.5f, 40},
    {"FFWarn", 139, 0, 0, 2.5f, 40},
    {"SMWarn", 255, 140, 60, 2.0f, 40},
    {"SQWarn", 199, 21, 133, 2.5f, 40},
    {"SWSWarn", 255, 228, 181, 2.0f, 40},
    {"EWWarn", 255, 140, 0, 3.0f, 40},
    // Other warnings drawn in the NWS's colours: dust storm bisque, flood (areal and river) lime.
    {"DSWarn", 255, 228, 196, 2.5f, 40},
    {"FLWarn", 0, 255, 0, 2.5f, 40},
    {"TORWatch", 255, 255, 0, 2.0f, 40},
    {"SVRWatch", 219, 112, 147, 2.0f, 40},
    {"TORPDSWatch", 255, 0, 255, 2.5f, 50},
    {"SVRPDSWatch", 255, 105, 180, 2.5f, 50},
    {"TORAVWatch", 255, 255, 0, 1.5f, 0},
    {"SVRAVWatch", 219, 112, 147, 1.5f, 0},
    // The excessive rainfall risks: marginal green, slight yellow, moderate red, high magenta.
    {"EROMRGL", 0, 190, 0, 2.0f, 60},
    {"EROSLGT", 255, 225, 0, 2.0f, 60},
    {"EROMDT", 230, 0, 0, 2.5f, 70},
    {"EROHIGH", 255, 0, 255, 2.5f, 80},
};

TVector4 Rgba(const TDefaultHazardStyle &s, uint8_t alpha) {
    return TVector4(s.r, s.g, s.b, alpha) / 255.0f;
}

TVectorLineStyle LineStyleOf(const TDefaultHazardStyle &s) {
    TVectorLineStyle style;
    style.Name = s.name;
    TVectorLineStyleLevel &level = style.Levels.emplace_back();
    level.Zoom = 0.001f;
    // The coloured line over a dark border, readable over radar colours and the ground alike.
    level.InteriorLine = true;
    level.InteriorLineEffect.Width = level.InteriorLineEffect.Width2 = s.width;
    level.InteriorLineEffect.Color = level.InteriorLineEffect.Color2 = Rgba(s, 255);
    level.LineBorder1 = true;
    level.LineBorder1Effect.Width = level.LineBorder1Effect.Width2 = s.width + 2.0f;
    level.LineBorder1Effect.Color = level.LineBorder1Effect.Color2 = TVector4(0, 0, 0, 200) / 255.0f;
    return style;
}

TVectorPolygonStyle PolygonStyleOf(const TDefaultHazardStyle &s) {
    TVectorPolygonStyle style;
    style.Name = s.name;
    TVectorPolygonStyleLevel &level = style.Levels.emplace_back();
    InitDefaultPolygonStyleLevel(level);
    level.Color = level.Color2 = Rgba(s, s.fill);
    return style;
}

} // namespace

bool DefaultHazardStyleColor(const std::string &name, uint8_t &r, uint8_t &g, uint8_t &b) {
    for (const TDefaultHazardStyle &s : DefaultHazardStyles)
        if (name == s.name) {
            r = s.r;
            g = s.g;
            b = s.b;
            return true;
        }
    return false;
}

void InstallDefaultHazardStyles() {
    for (const TDefaultHazardStyle &s : DefaultHazardStyles) {
        try {
            if (!gis::StyleFileExists(gis::StyleSetFolder("LineStyles", "MapObjects") +
                                      gis::StyleFileName(s.name, ".linestyle")))
                LineStyleOf(s).SaveToFile("MapObjects");
            if (s.fill > 0 && !gis::StyleFileExists(gis::StyleSetFolder("PolygonStyles", "MapObjects") +
                                                    gis::StyleFileName(s.name, ".polystyle")))
                PolygonStyleOf(s).SaveToFile("MapObjects");
        } catch (const core::EFileError &) {
            // A style that cannot be written is drawn in the library's default style.
        }
    }
}

} // namespace hazards
