// The style binding record: defaults, the seven-line settings file and name matching.
#include "gis/vectors/vector_engine.h"

#include "core/basic_products.h"
#include "core/globals.h"
#include "gis/editors/style_editor_guard.h"
#include "gis/vectors/polygon_style.h"
#include "gis/vectors/vector_style.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace gis {

std::string VectorSettingsPath(const std::string &settingsName, bool gisLayer) {
    const std::string name = MakeSafeFileName(settingsName);
    // "." and ".." would name the folder itself or its parent.
    if (name.empty() || name.find_first_not_of('.') == std::string::npos)
        return {};
    return DataFolder + (gisLayer ? "geodata/GISSettings/" : "geodata/MapObjectSettings/") + name;
}

} // namespace gis

namespace {

std::vector<std::string> ReadLines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

int32_t IntegerOrZero(const std::string &text) {
    try {
        return AnsiStrToInt(core::TrimBlanks(text));
    } catch (const core::EConvertError &) {
        return 0;
    }
}

void ReadSingle(const std::string &text, float &value) {
    float v;
    if (TryAnsiStrToSingle(core::TrimBlanks(text), v))
        value = v;
}

// "-1"/"0" as written, any other integer as non-zero, and "true"/"false".
void ReadBoolean(const std::string &text, bool &value) {
    const std::string t = core::TrimBlanks(text);
    if (core::SameTextAscii(t, "true")) {
        value = true;
        return;
    }
    if (core::SameTextAscii(t, "false")) {
        value = false;
        return;
    }
    try {
        value = AnsiStrToInt(t) != 0;
    } catch (const core::EConvertError &) {
    }
}

// A style a binding names but the library lacks: a thin grey line, a faint grey fill, added to the
// library under that name for this run, so the object never borrows another layer's style.
void MakeNeutral(TVectorLineStyle &style, const std::string &name) {
    style.Name = name;
    TVectorLineStyleLevel &level = style.Levels.emplace_back();
    InitDefaultLineStyleLevel(level);
    level.InteriorLineEffect.Color = level.InteriorLineEffect.Color2 = TVector4(160, 160, 160, 255) / 255.0f;
    level.InteriorLineEffect.Width = level.InteriorLineEffect.Width2 = 1.5f;
}

void MakeNeutral(TVectorPolygonStyle &style, const std::string &name) {
    style.Name = name;
    TVectorPolygonStyleLevel &level = style.Levels.emplace_back();
    InitDefaultPolygonStyleLevel(level);
    level.Color = level.Color2 = TVector4(160, 160, 160, 60) / 255.0f;
}

template <class Styles>
int32_t StyleIndexOrNeutral(Styles &styles, const std::string &name, const char *kind, bool gisLayer) {
    if (const int32_t i = gis::FindStyleIndex(styles, name); i >= 0)
        return i;
    std::unique_lock edit(gis::StyleEditLock());
    if (const int32_t i = gis::FindStyleIndex(styles, name); i >= 0)
        return i;
    MakeNeutral(styles.emplace_back(), name);
    core::CallHook(core::ProductHooks.LogError, std::string(gisLayer ? "GIS " : "Map-object ") + kind + " style \"" +
                                                    name + "\" is missing: drawn in a neutral grey");
    return static_cast<int32_t>(styles.size() - 1);
}

} // namespace

void TVectorObjectSettings::InitializeFull(bool GISLayer, const std::string &SettingsName, float DefaultMinZoom,
                                           float DefaultMaxZoom, int32_t DefaultFilterAdjust, int32_t DefaultShapeType,
                                           const std::string &DefaultLineStyle, const std::string &DefaultPolyStyle) {
    Name = SettingsName;
    if (!Load(SettingsName, GISLayer)) {
        ShapeType = DefaultShapeType;
        LineStyleName = DefaultLineStyle;
        PolygonStyleName = DefaultPolyStyle;
        MinZoom = DefaultMinZoom;
        MaxZoom = DefaultMaxZoom;
        FilterWidthAdjust = DefaultFilterAdjust;
        MatchStyleNames(GISLayer);
        Initialized = true;
    }
}

void TVectorObjectSettings::Initialize(const std::string &SettingsName, int32_t DefaultShapeType,
                                       const std::string &DefaultLineStyle, const std::string &DefaultPolyStyle) {
    InitializeFull(false, SettingsName, 0, 0, 0, DefaultShapeType, DefaultLineStyle, DefaultPolyStyle);
}

bool TVectorObjectSettings::Load(const std::string &SettingsName, bool GISLayer) {
    Name = SettingsName;
    GIS = GISLayer;
    if (SettingsName.empty())
        return false;
    const std::string path = gis::VectorSettingsPath(SettingsName, GISLayer);
    std::string bytes;
    if (path.empty() || !core::ReadFileBytes(path, bytes) || bytes.size() < 12)
        return false;
    const std::vector<std::string> lines = ReadLines(bytes);
    auto line = [&](size_t n) { return n <= lines.size() ? lines[n - 1] : std::string(); };
    ShapeType = IntegerOrZero(line(1));
    LineStyleName = line(2);
    PolygonStyleName = line(3);
    if (lines.size() > 3) {
        FilterWidthAdjust = IntegerOrZero(line(4));
        ReadSingle(line(5), MinZoom);
        ReadSingle(line(6), MaxZoom);
        ReadBoolean(line(7), Invisible);
    } else {
        FilterWidthAdjust = 0;
    }
    MatchStyleNames(GISLayer);
    Initialized = true;
    return true;
}

void TVectorObjectSettings::Save() const {
    const std::string path = gis::VectorSettingsPath(Name, GIS);
    if (path.empty())
        return;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const std::string text = std::to_string(ShapeType) + "\r\n" + LineStyleName + "\r\n" + PolygonStyleName + "\r\n" +
                             std::to_string(FilterWidthAdjust) + "\r\n" + core::SingleToText(MinZoom) + "\r\n" +
                             core::SingleToText(MaxZoom) + "\r\n" + (Invisible ? "-1" : "0") + "\r\n";
    core::WriteFileAtomically(path, text);
}

void TVectorObjectSettings::MatchStyleNames(bool GISLayer) {
    TVectorLineStyleArray &lines = GISLayer ? GISLineStyles : MapObjectLineStyles;
    TVectorPolygonStyleArray &polygons = GISLayer ? GISPolygonStyles : MapObjectPolygonStyles;
    const int32_t sign = GISLayer ? 1 : -1;
    if (!LineStyleName.empty())
        LineStyle = sign * StyleIndexOrNeutral(lines, LineStyleName, "line", GISLayer);
    if (!PolygonStyleName.empty())
        PolygonStyle = sign * StyleIndexOrNeutral(polygons, PolygonStyleName, "polygon", GISLayer);
}

TVector4 TVectorObjectSettings::GetPrimaryColor() const {
    const TVector4 white(1.0f);
    if (LineStyle > 0 || static_cast<size_t>(-static_cast<int64_t>(LineStyle)) >= MapObjectLineStyles.size())
        return white;
    const TVectorLineStyle &style = MapObjectLineStyles[static_cast<size_t>(-static_cast<int64_t>(LineStyle))];
    if (style.Levels.empty())
        return white;
    const TVectorLineStyleLevel &level = style.Levels[0];
    for (uint8_t p = 0; p < LineStylePassCount; ++p)
        if (*level.PEffectsVisible(p))
            return level.PEffects(p)->Color;
    return white;
}
