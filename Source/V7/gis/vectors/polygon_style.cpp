// Polygon style levels, the ".polystyle" file format and the two polygon style libraries.
#include "gis/vectors/polygon_style.h"

#include "platform/os/mem_ini_file.h"
#include "render/render.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

TVectorPolygonStyleArray GISPolygonStyles;
TVectorPolygonStyleArray MapObjectPolygonStyles;

TVector4 TVectorPolygonStyleLevel::GetColor() const {
    const float f =
        gis::AnimationFactor(Animation, AnimationNonLinear, AnimationInterval, Animation ? render::AnimationTick() : 0);
    return Color + (Color2 - Color) * f;
}

void InitDefaultPolygonStyleLevel(TVectorPolygonStyleLevel &Level) {
    Level = TVectorPolygonStyleLevel{};
    Level.Zoom = 0.001f;
    Level.Color = TVector4(100, 0, 255, 220) / 255.0f;
    Level.Color2 = Level.Color;
    Level.PatternColor = TVector4(255, 255, 255, 140) / 255.0f;
    Level.PatternSpeed = 80;
    Level.PatternSize = 20;
    Level.PatternType = 2;
    Level.TextureSpeed = 30;
    Level.TextureSize = 100;
    Level.TextureMode = 1;
}

void TVectorPolygonStyle::LoadFromFile(const std::string &sfPath) {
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
        TVectorPolygonStyleLevel &l = Levels[n];
        const std::string s = "Level" + std::to_string(n);
        auto single = [&](const char *key, double def) { return static_cast<float>(ini.ReadFloat(s, key, def)); };
        auto byte = [&](const char *key, int32_t def) { return static_cast<uint8_t>(ini.ReadInteger(s, key, def)); };
        l.BlendMode = byte("BlendMode", 0);
        l.Zoom = single("Zoom", 0.01);
        l.Color = gis::ReadStyleColor(ini, s, "Color", "1,1,1,1");
        l.Color2 = gis::ReadStyleColor(ini, s, "Color2", "1,1,1,1");
        l.AnimationInterval = single("AnimationInterval", 1.0);
        l.Animation = ini.ReadBool(s, "Animation", false);
        l.AnimationNonLinear = ini.ReadBool(s, "AnimationNonLinear", false);
        l.Pattern = ini.ReadBool(s, "Pattern", false);
        l.PatternFixed = ini.ReadBool(s, "PatternFixed", false);
        l.PatternColor = gis::ReadStyleColor(ini, s, "PatternColor", "0,0,1,1");
        l.PatternType = byte("PatternType", 2);
        l.PatternSpeed = single("PatternSpeed", 80.0);
        l.PatternSize = single("PatternSize", 20.0);
        l.Texture = ini.ReadBool(s, "Texture", false);
        // The key is spelled this way in every style file.
        l.TextureSourcePath = ini.ReadString(s, "TextureSourchPath", "");
        l.TextureAlpha = single("TextureIntensity", 1.0);
        l.TextureMode = byte("TextureType", 1);
        l.TextureSpeed = single("TextureSpeed", 30.0);
        l.TextureSize = single("TextureSize", 100.0);
    }
}

void TVectorPolygonStyle::SaveToFile(const std::string &StyleBase) const {
    TMemIniFile ini = gis::NewStyleFile("PolygonStyles", StyleBase, Name, ".polystyle", HardTransitions,
                                        InterpolateAttributes, Levels.size());
    for (size_t n = 0; n < Levels.size(); ++n) {
        const TVectorPolygonStyleLevel &l = Levels[n];
        const std::string s = "Level" + std::to_string(n);
        ini.WriteInteger(s, "BlendMode", l.BlendMode);
        ini.WriteSingle(s, "Zoom", l.Zoom);
        gis::WriteStyleColor(ini, s, "Color", l.Color);
        gis::WriteStyleColor(ini, s, "Color2", l.Color2);
        ini.WriteSingle(s, "AnimationInterval", l.AnimationInterval);
        ini.WriteBool(s, "Animation", l.Animation);
        ini.WriteBool(s, "AnimationNonLinear", l.AnimationNonLinear);
        ini.WriteBool(s, "Pattern", l.Pattern);
        ini.WriteBool(s, "PatternFixed", l.PatternFixed);
        gis::WriteStyleColor(ini, s, "PatternColor", l.PatternColor);
        ini.WriteInteger(s, "PatternType", l.PatternType);
        ini.WriteSingle(s, "PatternSpeed", l.PatternSpeed);
        ini.WriteSingle(s, "PatternSize", l.PatternSize);
        ini.WriteBool(s, "Texture", l.Texture);
        ini.WriteString(s, "TextureSourchPath", l.TextureSourcePath);
        ini.WriteSingle(s, "TextureIntensity", l.TextureAlpha);
        ini.WriteInteger(s, "TextureType", l.TextureMode);
        ini.WriteSingle(s, "TextureSpeed", l.TextureSpeed);
        ini.WriteSingle(s, "TextureSize", l.TextureSize);
    }
    ini.UpdateFile();
}

void LoadPolygonStyleSet(TVectorPolygonStyleArray &Styles, const std::string &SetName) {
    gis::LoadStyleSet(Styles, "PolygonStyles", SetName, ".polystyle", InitDefaultPolygonStyleLevel);
}

void LoadPolygonStyleSets() {
    LoadPolygonStyleSet(GISPolygonStyles, "GIS");
    LoadPolygonStyleSet(MapObjectPolygonStyles, "MapObjects");
}

TVectorPolygonStyle *FindGISPolygonStyle(const std::string &Name) {
    const int32_t i = gis::FindStyleIndex(GISPolygonStyles, Name);
    return i < 0 ? nullptr : &GISPolygonStyles[size_t(i)];
}
