// Line style levels and passes, the ".linestyle" file format and the two line style libraries.
#include "gis/vectors/vector_style.h"

#include "core/globals.h"
#include "platform/os/mem_ini_file.h"
#include "render/render.h"
#include "render/render_dx11.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

TVectorLineStyleArray GISLineStyles;
TVectorLineStyleArray MapObjectLineStyles;

const char *const LineStylePassNames[LineStylePassCount] = {"InteriorLine", "LineBorder1", "LineBorder2",
                                                            "LineBevel",    "GlowShadow1", "GlowShadow2"};

namespace gis {

namespace fs = std::filesystem;

std::string StyleSetFolder(const std::string &kind, const std::string &setName) {
    return DataFolder + "geodata/" + kind + "/" + setName + "/";
}

std::vector<std::string> ListStyleFiles(const std::string &folder, const std::string &extension) {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        const fs::path &p = it->path();
        if (p.extension().string() == extension)
            files.push_back(p.string());
    }
    // The listing order of a folder is not defined; the style indices follow the names.
    std::sort(files.begin(), files.end());
    return files;
}

TMemIniFile NewStyleFile(const std::string &kind, const std::string &setName, const std::string &styleName,
                         const std::string &extension, bool hardTransitions, bool interpolate, size_t levelCount) {
    const std::string folder = StyleSetFolder(kind, setName);
    std::error_code ec;
    fs::create_directories(folder, ec);
    TMemIniFile ini(folder + StyleFileName(styleName, extension));
    ini.Clear();
    ini.WriteString("Main", "Name", styleName);
    ini.WriteBool("Main", "HardTransitions", hardTransitions);
    ini.WriteBool("Main", "InterpolateInvisibleAttributes", interpolate);
    ini.WriteInteger("Main", "LevelsCount", static_cast<int64_t>(levelCount));
    return ini;
}

bool StyleFileExists(const std::string &path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::string StyleFileName(const std::string &styleName, const std::string &extension) {
    std::string name = MakeSafeFileName(styleName);
    // "." and ".." are folders, not file names.
    if (name.empty() || name.find_first_not_of('.') == std::string::npos)
        name = "DefaultStyle";
    return name + extension;
}

TVector4 ReadStyleColor(const TMemIniFile &ini, const std::string &section, const std::string &key,
                        const std::string &def) {
    const D3DXCOLOR c = ParseD3DColorText(ini.ReadString(section, key, def));
    return {c.r, c.g, c.b, c.a};
}

void WriteStyleColor(TMemIniFile &ini, const std::string &section, const std::string &key, const TVector4 &color) {
    ini.WriteString(section, key, D3DColorToText(D3DXCOLOR{color.r, color.g, color.b, color.a}));
}

float AnimationFactor(bool animation, bool nonLinear, float intervalSeconds, uint32_t tick) {
    if (!animation)
        return 0;
    const double half = std::nearbyint(double(intervalSeconds) * 500.0);
    if (!(half >= 1) || half > 1e9)
        return 0;
    const uint64_t p = static_cast<uint64_t>(half);
    const double k = double(tick % (2 * p)) - double(p);
    double f = std::fabs(k) / double(p);
    if (nonLinear)
        f = 1 - f * f;
    return static_cast<float>(f);
}

} // namespace gis

// ---------------------------------------------------------------------------------------------
// Passes and levels

TVector4 TVectorLineStylePass::GetColor() const {
    const float f =
        gis::AnimationFactor(Animation, AnimationNonLinear, AnimationInterval, Animation ? render::AnimationTick() : 0);
    return Color + (Color2 - Color) * f;
}

float TVectorLineStylePass::GetWidth() const {
    const float f =
        gis::AnimationFactor(Animation, AnimationNonLinear, AnimationInterval, Animation ? render::AnimationTick() : 0);
    return Width + (Width2 - Width) * f;
}

TVectorLineStylePass *TVectorLineStyleLevel::PEffects(uint8_t EffectIdx) {
    return const_cast<TVectorLineStylePass *>(std::as_const(*this).PEffects(EffectIdx));
}

const TVectorLineStylePass *TVectorLineStyleLevel::PEffects(uint8_t EffectIdx) const {
    switch (EffectIdx) {
    case 0:
        return &InteriorLineEffect;
    case 1:
        return &LineBorder1Effect;
    case 2:
        return &LineBorder2Effect;
    case 3:
        return &LineBevelEffect;
    case 4:
        return &Glow1Effect;
    default:
        return &Glow2Effect;
    }
}

bool *TVectorLineStyleLevel::PEffectsVisible(uint8_t EffectIdx) {
    return const_cast<bool *>(std::as_const(*this).PEffectsVisible(EffectIdx));
}

const bool *TVectorLineStyleLevel::PEffectsVisible(uint8_t EffectIdx) const {
    switch (EffectIdx) {
    case 0:
        return &InteriorLine;
    case 1:
        return &LineBorder1;
    case 2:
        return &LineBorder2;
    case 3:
        return &LineBevel;
    case 4:
        return &Glow1;
    default:
        return &Glow2;
    }
}

void InitDefaultLineStyleLevel(TVectorLineStyleLevel &Level) {
    Level = TVectorLineStyleLevel{};
    Level.Zoom = 0.001f;
    Level.InteriorLine = true;
    struct Row {
        float width, width2;
        TVector4 color, color2;
        uint8_t blend;
        TVector2 offset;
    };
    auto rgba = [](float r, float g, float b, float a) { return TVector4(r, g, b, a) / 255.0f; };
    const Row rows[LineStylePassCount] = {
        {2.1f, 3.0f, rgba(0, 0, 0, 255), rgba(255, 255, 255, 255), 0, {0, 0}},
        {3.2f, 4.0f, rgba(255, 0, 0, 255), rgba(255, 0, 0, 255), 0, {0, 0}},
        {4.0f, 5.0f, rgba(0, 0, 255, 255), rgba(0, 0, 255, 255), 0, {0, 0}},
        {4.0f, 4.0f, rgba(255, 255, 255, 100), rgba(255, 255, 255, 220), 1, {-3, -3}},
        {10.0f, 15.0f, rgba(0, 100, 200, 60), rgba(0, 100, 200, 60), 2, {0, 0}},
        {20.0f, 30.0f, rgba(100, 0, 200, 30), rgba(100, 0, 200, 30), 2, {0, 0}},
    };
    for (uint8_t i = 0; i < LineStylePassCount; ++i) {
        TVectorLineStylePass &p = *Level.PEffects(i);
        p.Width = rows[i].width;
        p.Width2 = rows[i].width2;
        p.Color = rows[i].color;
        p.Color2 = rows[i].color2;
        p.BlendMode = rows[i].blend;
        p.Offset = rows[i].offset;
    }
}

// ---------------------------------------------------------------------------------------------
// The ".linestyle" file

namespace {

std::string LevelSection(size_t level) {
    return "Level" + std::to_string(level);
}

void ReadPass(const TMemIniFile &ini, const std::string &s, TVectorLineStylePass &p) {
    p.Width = static_cast<float>(ini.ReadFloat(s, "Width", 2.0));
    p.Width2 = static_cast<float>(ini.ReadFloat(s, "Width2", 2.0));
    p.AnimationInterval = static_cast<float>(ini.ReadFloat(s, "AnimationInterval", 1.0));
    p.DashSpeed = static_cast<float>(ini.ReadFloat(s, "DashSpeed", 10.0));
    p.DashSize = static_cast<float>(ini.ReadFloat(s, "DashSize", 2.5));
    p.Color = gis::ReadStyleColor(ini, s, "Color", "0,0,0,1");
    p.Color2 = gis::ReadStyleColor(ini, s, "Color2", "0,0,0,1");
    p.Animation = ini.ReadBool(s, "Animation", false);
    p.AnimationNonLinear = ini.ReadBool(s, "AnimationNonLinear", false);
    p.PerformanceMode = ini.ReadBool(s, "PerformanceMode", false);
    p.LineMode = static_cast<uint8_t>(ini.ReadInteger(s, "LineMode", 0));
    p.BlendMode = static_cast<uint8_t>(ini.ReadInteger(s, "BlendMode", 0));
    p.Offset.x = static_cast<float>(ini.ReadFloat(s, "OffsetX", 0));
    p.Offset.y = static_cast<float>(ini.ReadFloat(s, "OffsetY", 0));
}

void WritePass(TMemIniFile &ini, const std::string &s, const TVectorLineStylePass &p) {
    ini.WriteSingle(s, "Width", p.Width);
    ini.WriteSingle(s, "Width2", p.Width2);
    ini.WriteSingle(s, "AnimationInterval", p.AnimationInterval);
    ini.WriteSingle(s, "DashSpeed", p.DashSpeed);
    ini.WriteSingle(s, "DashSize", p.DashSize);
    gis::WriteStyleColor(ini, s, "Color", p.Color);
    gis::WriteStyleColor(ini, s, "Color2", p.Color2);
    ini.WriteBool(s, "Animation", p.Animation);
    ini.WriteBool(s, "AnimationNonLinear", p.AnimationNonLinear);
    ini.WriteBool(s, "PerformanceMode", p.PerformanceMode);
    ini.WriteInteger(s, "LineMode", p.LineMode);
    ini.WriteInteger(s, "BlendMode", p.BlendMode);
    ini.WriteInteger(s, "OffsetX", static_cast<int64_t>(std::nearbyint(p.Offset.x)));
    ini.WriteInteger(s, "OffsetY", static_cast<int64_t>(std::nearbyint(p.Offset.y)));
}

} // namespace

void TVectorLineStyle::LoadFromFile(const std::string &sfPath) {
    if (!gis::StyleFileExists(sfPath))
        return;
    const TMemIniFile ini(sfPath);
    Levels.clear();
    Name = ini.ReadString("Main", "Name", "Default");
    HardTransitions = ini.ReadBool("Main", "HardTransitions", false);
    InterpolateAttributes = ini.ReadBool("Main", "InterpolateInvisibleAttributes", false);
    const int32_t count = std::max(0, ini.ReadInteger("Main", "LevelsCount", 0));
    Levels.resize(static_cast<size_t>(count));
    for (size_t n = 0; n < Levels.size(); ++n) {
        TVectorLineStyleLevel &level = Levels[n];
        const std::string s = LevelSection(n);
        level.Zoom = static_cast<float>(ini.ReadFloat(s, "Zoom", 0.01));
        for (uint8_t p = 0; p < LineStylePassCount; ++p) {
            *level.PEffectsVisible(p) = ini.ReadBool(s, std::string(LineStylePassNames[p]) + "Visible", false);
            ReadPass(ini, s + LineStylePassNames[p], *level.PEffects(p));
        }
    }
}

void TVectorLineStyle::SaveToFile(const std::string &StyleBase) const {
    TMemIniFile ini = gis::NewStyleFile("LineStyles", StyleBase, Name, ".linestyle", HardTransitions,
                                        InterpolateAttributes, Levels.size());
    for (size_t n = 0; n < Levels.size(); ++n) {
        const TVectorLineStyleLevel &level = Levels[n];
        const std::string s = LevelSection(n);
        ini.WriteSingle(s, "Zoom", level.Zoom);
        for (uint8_t p = 0; p < LineStylePassCount; ++p)
            ini.WriteBool(s, std::string(LineStylePassNames[p]) + "Visible", *level.PEffectsVisible(p));
        for (uint8_t p = 0; p < LineStylePassCount; ++p)
            WritePass(ini, s + LineStylePassNames[p], *level.PEffects(p));
    }
    ini.UpdateFile();
}

// ---------------------------------------------------------------------------------------------
// Libraries

void LoadLineStyleSet(TVectorLineStyleArray &Styles, const std::string &SetName) {
    gis::LoadStyleSet(Styles, "LineStyles", SetName, ".linestyle", InitDefaultLineStyleLevel);
}

void LoadLineStyleSets() {
    LoadLineStyleSet(GISLineStyles, "GIS");
    LoadLineStyleSet(MapObjectLineStyles, "MapObjects");
}

TVectorLineStyle *FindGISLineStyle(const std::string &Name) {
    const int32_t i = gis::FindStyleIndex(GISLineStyles, Name);
    return i < 0 ? nullptr : &GISLineStyles[size_t(i)];
}
