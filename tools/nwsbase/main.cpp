// viz4-nwsbase: writes what a new data folder needs to draw the NWS alert zones, the SPC/WPC and the
// tropical products before the user has styled anything, laid out below OUTPUT as the data folder holds it:
//   - the map-object line and polygon styles of the outlook categories ("COCatTSTM" ...), the fire
//     weather outlook categories ("FOElevated" ...) and the three discussion kinds ("MDSevere" ...);
//   - the tropical styles: best and forecast track, forecast cone, the four coastal watch and warning
//     kinds, the three formation-chance classes and the 34, 50 and 64 kt wind fields; and the zoom
//     box of the map tools;
//   - the GIS styles "NWSAdvisories" from which each alert type's styles are derived;
//   - NWSAdvisories.dat, the alert types of the public alert feeds with a colour each, all shown.
// The colours are our own choice. Usage: viz4-nwsbase OUTPUT
#include "core/globals.h"
#include "core/globals_files.h"
#include "gis/vectors/polygon_style.h"
#include "gis/vectors/vector_style.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

namespace {

struct TStyle {
    const char *name;
    uint8_t r, g, b;
};

// Outlook and discussion styles: an outline of the colour over a light fill of it.
const TStyle MapObjectStyles[] = {
    {"COCatTSTM", 180, 225, 180}, {"COCatMRGL", 60, 160, 60},   {"COCatSLGT", 240, 220, 60},
    {"COCatENH", 240, 150, 40},   {"COCatMDT", 225, 40, 40},    {"COCatHIGH", 225, 60, 225},
    {"COTorn2", 60, 150, 60},     {"COTorn5", 140, 100, 60},    {"COTorn10", 245, 205, 40},
    {"COTorn15", 235, 40, 40},    {"COTorn30", 225, 60, 225},   {"COTorn45", 150, 80, 210},
    {"COTorn60", 30, 80, 160},    {"COWH5", 140, 100, 60},      {"COWH15", 245, 205, 40},
    {"COWH30", 235, 40, 40},      {"COWH45", 225, 60, 225},     {"COWH60", 150, 80, 210},
    {"COSigTorn", 20, 20, 20},    {"COSigHail", 20, 20, 20},    {"COSigWind", 20, 20, 20},
    {"FOElevated", 240, 160, 60}, {"FOCritical", 225, 40, 40},  {"FOExtreme", 225, 60, 225},
    {"FOIsoDryT", 170, 120, 60},  {"FOScatDryT", 200, 50, 40},  {"MDSevere", 40, 90, 235},
    {"MDWinter", 70, 200, 235},   {"MDHeavyRain", 40, 170, 70},
};

// Tropical styles in the hurricane centre's usual colours: tropical storm watch yellow, warning blue,
// hurricane watch pink, warning red; formation chances of 20, 50 and 70 % yellow, orange and red; the
// 34, 50 and 64 kt wind fields yellow, orange and red. Lines wear a thin border (black, or white
// under the black forecast track) so that they read over ocean, land and radar alike.
struct TLineStyle {
    const char *name;
    uint8_t r, g, b;
    float width;
    bool lightBorder;  // a white border instead of a black one
    uint8_t fillAlpha; // of the polygon style; 0: a line style only
};
const TLineStyle TropicalStyles[] = {
    {"TropBestTrack", 255, 255, 255, 2.0f, false, 0},
    {"TropForecastTrack", 0, 0, 0, 2.5f, true, 0},
    {"NHCCone", 255, 255, 255, 1.5f, false, 60},
    {"NHCTSWatch", 255, 255, 0, 4.0f, false, 0},
    {"NHCTSWarn", 0, 0, 255, 4.0f, false, 0},
    {"NHCHurWatch", 255, 130, 200, 4.0f, false, 0},
    {"NHCHurWarn", 255, 0, 0, 4.0f, false, 0},
    {"GTwo0", 255, 255, 0, 2.0f, false, 70},
    {"GTwo1", 255, 165, 0, 2.0f, false, 70},
    {"GTwo2", 255, 0, 0, 2.0f, false, 70},
    {"WindRadii34Kt", 255, 220, 0, 1.5f, false, 50},
    {"WindRadii50Kt", 255, 140, 0, 1.5f, false, 60},
    {"WindRadii64Kt", 220, 0, 0, 1.5f, false, 70},
    // The map tools' zoom box.
    {"ZoomBox", 255, 255, 255, 1.5f, false, 30},
};

// The public alert feeds' event names, in the order the NWS frame lists them.
const TStyle AlertTypes[] = {
    {"Tornado Warning", 255, 0, 0},
    {"Severe Thunderstorm Warning", 255, 165, 0},
    {"Flash Flood Warning", 139, 0, 0},
    {"Flood Warning", 0, 255, 0},
    {"Snow Squall Warning", 199, 21, 133},
    {"Extreme Wind Warning", 255, 140, 0},
    {"Special Marine Warning", 255, 165, 0},
    {"Hurricane Warning", 220, 20, 60},
    {"Hurricane Watch", 255, 0, 255},
    {"Tropical Storm Warning", 178, 34, 34},
    {"Tropical Storm Watch", 240, 128, 128},
    {"Storm Surge Warning", 181, 36, 247},
    {"Storm Surge Watch", 219, 127, 247},
    {"Tornado Watch", 255, 255, 0},
    {"Severe Thunderstorm Watch", 219, 112, 147},
    {"Flash Flood Watch", 46, 139, 87},
    {"Flood Watch", 46, 139, 87},
    {"Flood Advisory", 0, 255, 127},
    {"Blizzard Warning", 255, 69, 0},
    {"Winter Storm Warning", 255, 105, 180},
    {"Winter Storm Watch", 70, 130, 180},
    {"Ice Storm Warning", 139, 0, 139},
    {"Lake Effect Snow Warning", 0, 139, 139},
    {"Lake Effect Snow Watch", 135, 206, 250},
    {"Winter Weather Advisory", 123, 104, 238},
    {"High Wind Warning", 218, 165, 32},
    {"High Wind Watch", 184, 134, 11},
    {"Wind Advisory", 210, 180, 140},
    {"Lake Wind Advisory", 210, 180, 140},
    {"Dust Storm Warning", 255, 228, 196},
    {"Blowing Dust Advisory", 189, 183, 107},
    {"Excessive Heat Warning", 199, 21, 133},
    {"Excessive Heat Watch", 128, 0, 0},
    {"Heat Advisory", 255, 127, 80},
    {"Extreme Cold Warning", 0, 0, 255},
    {"Extreme Cold Watch", 95, 158, 160},
    {"Wind Chill Warning", 176, 196, 222},
    {"Wind Chill Watch", 95, 158, 160},
    {"Wind Chill Advisory", 175, 238, 238},
    {"Cold Weather Advisory", 175, 238, 238},
    {"Hard Freeze Warning", 148, 0, 211},
    {"Hard Freeze Watch", 65, 105, 225},
    {"Freeze Warning", 72, 61, 139},
    {"Freeze Watch", 0, 255, 255},
    {"Frost Advisory", 100, 149, 237},
    {"Red Flag Warning", 255, 20, 147},
    {"Fire Weather Watch", 255, 222, 173},
    {"Dense Fog Advisory", 112, 128, 144},
    {"Dense Smoke Advisory", 240, 230, 140},
    {"Freezing Fog Advisory", 0, 128, 128},
    {"Air Quality Alert", 128, 128, 128},
    {"Air Stagnation Advisory", 128, 128, 128},
    {"Ashfall Advisory", 105, 105, 105},
    {"Coastal Flood Warning", 34, 139, 34},
    {"Coastal Flood Watch", 102, 205, 170},
    {"Coastal Flood Advisory", 124, 252, 0},
    {"Coastal Flood Statement", 107, 142, 35},
    {"Lakeshore Flood Warning", 34, 139, 34},
    {"Lakeshore Flood Watch", 102, 205, 170},
    {"Lakeshore Flood Advisory", 124, 252, 0},
    {"High Surf Warning", 34, 139, 34},
    {"High Surf Advisory", 186, 85, 211},
    {"Rip Current Statement", 64, 224, 208},
    {"Beach Hazards Statement", 64, 224, 208},
    {"Hurricane Force Wind Warning", 205, 92, 92},
    {"Hurricane Force Wind Watch", 153, 50, 204},
    {"Storm Warning", 148, 0, 211},
    {"Storm Watch", 255, 228, 181},
    {"Gale Warning", 221, 160, 221},
    {"Gale Watch", 255, 192, 203},
    {"Heavy Freezing Spray Warning", 0, 191, 255},
    {"Freezing Spray Advisory", 0, 191, 255},
    {"Small Craft Advisory", 216, 191, 216},
    {"Brisk Wind Advisory", 216, 191, 216},
    {"Hazardous Seas Warning", 216, 191, 216},
    {"Low Water Advisory", 165, 42, 42},
    {"Marine Weather Statement", 255, 239, 213},
    {"Special Weather Statement", 255, 228, 181},
    {"Hydrologic Outlook", 144, 238, 144},
    {"Hazardous Weather Outlook", 238, 232, 170},
    {"Tsunami Warning", 253, 99, 71},
    {"Tsunami Watch", 255, 0, 255},
    {"Tsunami Advisory", 210, 105, 30},
    {"Avalanche Warning", 30, 144, 255},
    {"Avalanche Watch", 244, 164, 96},
    {"Earthquake Warning", 139, 69, 19},
};

TVector4 Color(const TStyle &s, float alpha) {
    return {s.r / 255.0f, s.g / 255.0f, s.b / 255.0f, alpha};
}

void WriteStyles(const TStyle &s, const std::string &set, float lineWidth, float fillAlpha) {
    TVectorLineStyle line;
    line.Name = s.name;
    TVectorLineStyleLevel &l = line.Levels.emplace_back();
    InitDefaultLineStyleLevel(l);
    l.InteriorLineEffect.Color = l.InteriorLineEffect.Color2 = Color(s, 1);
    l.InteriorLineEffect.Width = l.InteriorLineEffect.Width2 = lineWidth;
    line.SaveToFile(set);
    TVectorPolygonStyle polygon;
    polygon.Name = s.name;
    TVectorPolygonStyleLevel &p = polygon.Levels.emplace_back();
    InitDefaultPolygonStyleLevel(p);
    p.Color = p.Color2 = Color(s, fillAlpha);
    polygon.SaveToFile(set);
}

void WriteBorderedStyles(const TLineStyle &s) {
    TVectorLineStyle line;
    line.Name = s.name;
    TVectorLineStyleLevel &l = line.Levels.emplace_back();
    InitDefaultLineStyleLevel(l);
    l.InteriorLineEffect.Color = l.InteriorLineEffect.Color2 = TVector4(s.r, s.g, s.b, 255) / 255.0f;
    l.InteriorLineEffect.Width = l.InteriorLineEffect.Width2 = s.width;
    l.LineBorder1 = true;
    l.LineBorder1Effect.Color = l.LineBorder1Effect.Color2 =
        s.lightBorder ? TVector4(255, 255, 255, 220) / 255.0f : TVector4(0, 0, 0, 200) / 255.0f;
    l.LineBorder1Effect.Width = l.LineBorder1Effect.Width2 = s.width + 2.0f;
    line.SaveToFile("MapObjects");
    if (s.fillAlpha == 0)
        return;
    TVectorPolygonStyle polygon;
    polygon.Name = s.name;
    TVectorPolygonStyleLevel &p = polygon.Levels.emplace_back();
    InitDefaultPolygonStyleLevel(p);
    p.Color = p.Color2 = TVector4(s.r, s.g, s.b, s.fillAlpha) / 255.0f;
    polygon.SaveToFile("MapObjects");
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: viz4-nwsbase OUTPUT\n");
        return 2;
    }
    DataFolder = std::string(argv[1]) + "/";
    try {
        for (const TStyle &s : MapObjectStyles)
            WriteStyles(s, "MapObjects", 2.0f, std::string(s.name).rfind("MD", 0) == 0 ? 0.2f : 0.3f);
        for (const TLineStyle &s : TropicalStyles)
            WriteBorderedStyles(s);
        // The alert types take the red, green and blue of their own colour and these alphas.
        WriteStyles({"NWSAdvisories", 255, 255, 255}, "GIS", 1.5f, 0.35f);
        std::string types;
        for (const TStyle &t : AlertTypes)
            types += std::string(t.name) + "|1|" + std::to_string(t.r) + "," + std::to_string(t.g) + "," +
                     std::to_string(t.b) + ",255|\r\n";
        core::WriteFileAtomically(DataFolder + "NWSAdvisories.dat", types);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "viz4-nwsbase: %s\n", e.what());
        return 1;
    }
    return 0;
}
