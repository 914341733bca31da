// Model definition files: the installed definitions, each malformed section with its error line,
// product lines, current cycles and download URLs; the units of the shipped palettes the model and
// mesoanalysis fields use.
#include "models/model_pro_products.h"

#include "core/settings.h"
#include "models/rap_analyses.h"
#include "models_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using modelstest::DataFolderFixture;
namespace fs = std::filesystem;

namespace {

// A valid definition; the tests replace one of its lines.
const std::vector<std::string> GoodLines = {
    "; test model",
    "Caption: Test Model",
    "ForecastTiming: 6,0,3",
    "CycleTiming: 0,6,90",
    "ProjectionFile: GFS",
    "Dimensions: 1440,721",
    "DownloadURL: https://example.invalid/m.YYYYMMDD/m.tHHz.fFFF",
    "InventoryExt: .idx",
    "Parameters:",
    "1,0,0,F,2m Temperature,M_2MTGLOBAL,:TMP:2 m above ground:",
};

// Every line, the last one too, ends in CR LF. Element k of the vector therefore becomes line k +
// 1 of the file, which is how the tests below work out the line numbers they expect in error
// messages.
std::string Join(const std::vector<std::string> &lines) {
    std::string text;
    for (const auto &l : lines)
        text += l + "\r\n";
    return text;
}

// DataFolder is joined to the subfolder name directly, so it has to end in a separator. The loader
// reports full paths in its errors, and ConfigPath builds the same spelling so that messages can
// be compared as whole strings.
class ModelConfigsTest : public DataFolderFixture {
protected:
    void WriteConfig(const std::string &name, const std::vector<std::string> &lines) {
        modelstest::WriteBytes(DataFolder + "ModelConfigs/" + name, Join(lines));
    }
    std::string ConfigPath(const std::string &name) { return DataFolder + "ModelConfigs/" + name; }
    // Works on a copy, so GoodLines stays intact for the next case. The rfind call with position 0
    // is a starts-with test. The replacement takes the place of the old line, so the other line
    // numbers do not shift; a prefix that matches nothing returns the good definition unchanged.
    std::vector<std::string> WithLine(const std::string &prefix, const std::string &replacement) {
        std::vector<std::string> lines = GoodLines;
        for (auto &l : lines)
            if (l.rfind(prefix, 0) == 0)
                l = replacement;
        return lines;
    }
};

} // namespace

TEST_F(ModelConfigsTest, InstalledDefinitionsLoadWithoutErrors) {
    // copy_file throws when the target already exists, so this relies on a data folder that does
    // not hold these files yet. Projection files come along with the definitions; the HRRR path
    // checked below points at the copy.
    for (const auto &entry : fs::directory_iterator(modelstest::SourceModelConfigs()))
        fs::copy_file(entry.path(), DataFolder + "ModelConfigs/" + entry.path().filename().string());
    LoadModelConfigurations(true);
    EXPECT_EQ(ModelConfigErrors, "");
    // NAM was retired in November 2026 (its files are no longer made): it is not among the defaults.
    ASSERT_EQ(ModelConfigurations.size(), 4u);
    std::vector<std::string> captions;
    for (const auto &c : ModelConfigurations)
        captions.push_back(c.Caption);
    // The order counts as well as the names: the lookups below take HRRR by index 1 and the custom
    // entry as the last element.
    EXPECT_EQ(captions, (std::vector<std::string>{"GFS 0.25 Degree", "HRRR", "RAP 13 km", "Custom GRIB"}));
    const TModelConfiguration &hrrr = ModelConfigurations[1];
    EXPECT_EQ(hrrr.Dims, (std::array<int32_t, 2>{1799, 1059}));
    EXPECT_EQ(hrrr.ProjFilePath, DataFolder + "ModelConfigs/HRRRProjection.dat");
    EXPECT_EQ(hrrr.Hours.size(), 19u);
    // The custom entry is not tied to a forecast schedule: it holds the single hour 0, and its
    // products come from the copied folder.
    const TModelConfiguration &custom = ModelConfigurations.back();
    EXPECT_EQ(custom.Hours, std::vector<uint16_t>{0});
    EXPECT_FALSE(custom.Products.empty());
    // Commas separate the fields of a product line, so an inventory string that needs a comma has
    // to carry it as @. The leading comma expected here is the result of that replacement, which
    // ProductLines checks on its own.
    EXPECT_EQ(custom.Products[0].GRIBIdx, ", TMP:2 m above ground:");
}

namespace {

// One place where the program colours values of a unit with a palette it ships.
struct TPaletteUse {
    // The first member only labels a failure message. The palette is looked up by its name, and
    // the unit is the short form that UnitWords translates.
    std::string where, palette, unit;
};

// The "Units:" line of a shipped palette (found by the name on its first line); empty when there is
// no such palette.
std::string ShippedPaletteUnits(const std::string &name) {
    // The name comes from inside the file, not from the file name, so every palette may have to be
    // opened. Directory order is unspecified; if two palettes had the same name, whichever came
    // first would decide the result.
    for (const auto &entry : fs::directory_iterator(std::string(VIZ4_SOURCE_DIR) + "/palettes")) {
        std::istringstream lines(modelstest::ReadBytes(entry.path().string()));
        std::string first, line;
        std::getline(lines, first);
        if (core::TrimBlanks(first) != name)
            continue;
        // The first line is already consumed, so the search starts at the second. The first line
        // beginning with "Units:" wins, and substr(6) cuts off exactly those six characters.
        while (std::getline(lines, line))
            if (line.rfind("Units:", 0) == 0)
                return core::TrimBlanks(line.substr(6));
        // A palette without units gives a different result from a missing palette, which gives an
        // empty string. UnitWords returns neither of them, so both cases fail the comparison and
        // the message tells which one it was.
        return "(no units line)";
    }
    return {};
}

// The words a palette's units line uses for a value unit.
std::string UnitWords(const std::string &unit) {
    // The match is exact, including the leading blank of " x10^-5/s". Both "mi" and "miles" lead
    // to the same words, because either spelling may arrive as a value unit. A new unit in a
    // definition needs a row here.
    static const std::vector<std::pair<std::string, std::string>> words = {
        {"F", "degrees F"},
        {"C", "degrees C"},
        {"kt", "knots"},
        {"%", "percent"},
        {"in", "inches"},
        {"mi", "miles"},
        {"J/kg", "J per kg"},
        {"dBZ", "dBZ"},
        {"m", "metres"},
        {"m2/s2", "square metres per square second"},
        {"ft", "feet"},
        {"miles", "miles"},
        {"kft", "thousands of feet"},
        {"ubar/s", "microbars per second (negative rising)"},
        {" x10^-5/s", "0.00001 per second"},
        {"EHI", "energy-helicity index"},
        {"STP", "significant tornado parameter"},
        {"SCP", "supercell composite parameter"}};
    for (const auto &w : words)
        if (w.first == unit)
            return w.second;
    // Returning the unit inside a text, instead of an empty string, keeps a missing table row from
    // matching a missing palette, which also gives an empty string.
    return "(unknown unit " + unit + ")";
}

} // namespace

// Every product of the installed model definitions and of CUSTOMGRIB.dat that is drawn with a
// palette (fill or vector colours) names a shipped palette in the unit of its values: a
// Fahrenheit field in a Fahrenheit palette. Other layers' default palettes join the table as rows.
TEST_F(ModelConfigsTest, ShippedPalettesAreInTheUnitsOfTheirValues) {
    for (const auto &entry : fs::directory_iterator(modelstest::SourceModelConfigs()))
        fs::copy_file(entry.path(), DataFolder + "ModelConfigs/" + entry.path().filename().string());
    LoadModelConfigurations(true);
    std::vector<TPaletteUse> uses;
    // Flags 0 and 1 select the palette-drawn products. Flag 2 stands for contours, so a product
    // with only that flag is left out and its palette name is not checked.
    for (const TModelConfiguration &m : ModelConfigurations)
        for (const TModelProductRecord &p : m.Products)
            if (p.Enabled[0] || p.Enabled[1])
                uses.push_back({m.Caption + " / " + p.Caption, p.ColorPal, p.GRIBUnit});
    // Without this check a load that produced no products would let the product part of the test
    // pass with nothing compared.
    ASSERT_FALSE(uses.empty());
    // Station plots: METAR and buoy values are plotted in degrees F, percent and mph, and their wind
    // palettes are read in knots.
    struct TDefault {
        // Section and key identify a setting whose default value is a palette name; the unit is
        // the one its values are read in.
        std::string section, key, unit;
    };
    std::vector<TDefault> defaults = {
        {"METAR", "TempColorPalette", "F"},
        {"METAR", "DewPTColorPalette", "F"},
        {"METAR", "WindColorPalette", "kt"},
        {"METAR", "GustColorPalette", "kt"},
        {"METAR", "RHColorPalette", "%"},
        {"METAR", "WindChillColorPalette", "F"},
        {"METAR", "HeatIndexColorPalette", "F"},
        {"MarineObservations", "TempColorPalette", "F"},
        {"MarineObservations", "WaterTempColorPalette", "F"},
        {"MarineObservations", "DewPTColorPalette", "F"},
        {"MarineObservations", "WindColorPalette", "kt"},
        {"MarineObservations", "GustColorPalette", "kt"},
        {"MarineObservations", "WaveHtColorPalette", "ft"},
    };
    // The mesoanalysis fields (their palette keys in product order; the three heights are drawn as
    // contour lines, with no palette) and the severe parameters.
    std::vector<std::string> mesoKeys;
    // Picks the keys that end in the seven letters "Palette". The size test must come first: for a
    // shorter key, size() - 7 would wrap around to a huge position and compare would throw. The
    // STP and SCP keys have no matching product and are added by hand below.
    for (const core::TSettingsKey &k : core::SettingsKeys()) {
        const std::string key = k.key;
        if (std::string(k.section) == "MesoanalysisData" && key.size() > 7 &&
            key.compare(key.size() - 7, 7, "Palette") == 0 && key != "STPPalette" && key != "SCPPalette")
            mesoKeys.push_back(key);
    }
    // Keys and products are paired by position only, so the counts must agree before mesoKeys[p]
    // is used. Equal counts do not prove equal order: a new field has to be put at the same
    // position in both tables.
    ASSERT_EQ(mesoKeys.size(), MesoanalysisProducts.size());
    // Heights are skipped here and not while collecting the keys. Their keys still occupy a
    // position in mesoKeys, so dropping them earlier would shift each later field onto the wrong
    // palette.
    for (size_t p = 0; p < MesoanalysisProducts.size(); ++p)
        if (!IsMesoanalysisHeight(static_cast<int32_t>(p)))
            defaults.push_back({"MesoanalysisData", mesoKeys[p], MesoanalysisProducts[p].unit});
    defaults.push_back({"MesoanalysisData", "STPPalette", "STP"});
    defaults.push_back({"MesoanalysisData", "SCPPalette", "SCP"});
    for (const auto &d : defaults) {
        // The pointer is used after the loop that sets it, so SettingsKeys() has to hand out a
        // lasting table and not a temporary copy.
        const core::TSettingsKey *key = nullptr;
        for (const core::TSettingsKey &k : core::SettingsKeys())
            if (k.section == d.section && k.key == d.key)
                key = &k;
        // This has to be an ASSERT: it leaves the test before the null pointer would be
        // dereferenced for its default value.
        ASSERT_NE(key, nullptr) << d.section << "/" << d.key;
        uses.push_back({d.section + " / " + d.key, key->def, d.unit});
    }
    // EXPECT lets the loop go on after a mismatch, so one run lists every palette with the wrong
    // unit.
    for (const TPaletteUse &u : uses)
        EXPECT_EQ(ShippedPaletteUnits(u.palette), UnitWords(u.unit)) << u.where << ": palette \"" << u.palette << "\"";
}

TEST_F(ModelConfigsTest, GoodDefinitionFillsTheRecord) {
    WriteConfig("a.config", GoodLines);
    LoadModelConfigurations(true);
    ASSERT_EQ(ModelConfigErrors, "");
    // One entry for a.config and one for "Custom GRIB", which is added last even when it has no
    // products. A count of 1 in the tests below therefore means that no definition file was
    // accepted.
    ASSERT_EQ(ModelConfigurations.size(), 2u);
    const TModelConfiguration &m = ModelConfigurations[0];
    EXPECT_EQ(m.Caption, "Test Model");
    // The name is made from the caption with its blank removed, not from the name of the
    // definition file, which is a.config here.
    EXPECT_EQ(m.FileName, "TestModel");
    // The definition lists 6,0,3, so this shows that the hours are sorted while loading.
    EXPECT_EQ(m.Hours, (std::vector<uint16_t>{0, 3, 6}));
    EXPECT_EQ(m.StartHour, 0);
    EXPECT_EQ(m.CycleInterval, 6);
    EXPECT_EQ(m.MinsToNewCycle, 90);
    EXPECT_EQ(m.ProjFile, "GFS");
    EXPECT_EQ(m.CullMode, ModelCullNone);
    EXPECT_EQ(m.InvExt, ".idx");
    ASSERT_EQ(m.Products.size(), 1u);
    EXPECT_EQ(m.Products[0].Caption, "2m Temperature");
    EXPECT_EQ(m.Products[0].ColorPal, "M_2MTGLOBAL");
    EXPECT_EQ(m.Products[0].GRIBUnit, "F");
    // The cycle is worked out at load time from the current clock, so only the fact that it was
    // set can be checked. ModelCycleTest checks the values with fixed times.
    EXPECT_NE(m.CurrentCycle, 0.0);
    EXPECT_EQ(ModelConfigurations.back().Caption, "Custom GRIB");
    EXPECT_TRUE(ModelConfigurations.back().Products.empty()); // no CUSTOMGRIB.dat here

    // Without the reload flag a loaded table stays as it is.
    fs::remove(ConfigPath("a.config"));
    // The file is already gone, so a count still at 2 proves that the folder was not read again.
    // The reload after it drops the model and keeps only the custom entry.
    LoadModelConfigurations(false);
    EXPECT_EQ(ModelConfigurations.size(), 2u);
    LoadModelConfigurations(true);
    EXPECT_EQ(ModelConfigurations.size(), 1u);
}

// Each malformed section gives its specified error line (with the line number of the section's
// line) and leaves the model out.
TEST_F(ModelConfigsTest, EachMalformedSectionGivesItsErrorLine) {
    // The prefix picks the line of GoodLines to replace, error is the text of the first message,
    // and section is the name used in the second one.
    struct Case {
        std::string prefix, replacement, error, section;
    };
    // Each case breaks one rule and leaves the other sections valid, so only that section's
    // messages may appear. Start hours 24 and 25 are both refused, which puts the upper limit at
    // 23. A cycle interval of 0 is refused too, and a lone forecast hour is not accepted because a
    // comma is required.
    const std::vector<Case> cases = {
        {"Caption:", "Caption:   ", "Caption not specified", "Caption"},
        {"ForecastTiming:", "ForecastTiming: 6", "No comma-separated forecast hours provided in ForecastTiming section",
         "ForecastTiming"},
        {"ForecastTiming:", "ForecastTiming: 0,3,x", "Non-numeric value encountered in ForecastTiming section",
         "ForecastTiming"},
        {"CycleTiming:", "CycleTiming: 0", "No comma-separated integers provided in CycleTiming section",
         "CycleTiming"},
        {"CycleTiming:", "CycleTiming: 0,6", "Insufficient comma-separated integers provided in CycleTiming section",
         "CycleTiming"},
        {"CycleTiming:", "CycleTiming: 25,6,90",
         "Invalid or non-numeric start hour integer provided in CycleTiming section", "CycleTiming"},
        {"CycleTiming:", "CycleTiming: 24,6,90",
         "Invalid or non-numeric start hour integer provided in CycleTiming section", "CycleTiming"},
        {"CycleTiming:", "CycleTiming: 0,0,90",
         "Invalid or non-numeric cycle interval (hours) integer provided in CycleTiming section", "CycleTiming"},
        {"CycleTiming:", "CycleTiming: 0,6,soon",
         "Invalid or non-numeric mins-until-cycle-available integer provided in CycleTiming section", "CycleTiming"},
        {"ProjectionFile:", "ProjectionFile: ,TRUE", "Projection file name not specified", "ProjectionFile"},
        {"ProjectionFile:", "ProjectionFile: Missing.dat",
         "Specified projection file Missing.dat does not exist in either %APPDATA%/VIZ4 or the ModelConfigs "
         "subdirectory",
         "ProjectionFile"},
        {"ProjectionFile:", "ProjectionFile: Short.dat",
         "The provided projection file is not a valid VIZ4 model projection file. These can be generated from "
         "Menu->Advanced->Model Tab",
         "ProjectionFile"},
        {"Dimensions:", "Dimensions: 1440", "No comma-separated forecast hours provided in Dimensions section",
         "Dimensions"},
        {"Dimensions:", "Dimensions: 1440,abc", "Non-numeric value encountered in Dimensions section", "Dimensions"},
        {"DownloadURL:", "DownloadURL:", "Download URL not specified", "DownloadURL"},
        {"DownloadURL:", "DownloadURL: ftp://example.invalid/fFFF",
         "Download URL must begin with either http:// or https://", "DownloadURL"},
        {"InventoryExt:", "InventoryExt:", "Inventory Extension not specified", "InventoryExt"},
    };
    modelstest::WriteBytes(DataFolder + "ModelConfigs/Short.dat", std::string(1000, '\0'));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.replacement);
        // Clears what the previous case left behind. It takes Short.dat with it, so that file is
        // written again for the case that needs a projection file that exists but has invalid
        // content.
        fs::remove_all(DataFolder + "ModelConfigs");
        modelstest::WriteBytes(DataFolder + "ModelConfigs/Short.dat", std::string(1000, '\0'));
        std::vector<std::string> lines = WithLine(c.prefix, c.replacement);
        int lineNumber = 0;
        for (size_t k = 0; k < lines.size(); ++k)
            if (lines[k] == c.replacement)
                lineNumber = static_cast<int>(k) + 1;
        WriteConfig("bad.config", lines);
        LoadModelConfigurations(true);
        const std::string path = ConfigPath("bad.config");
        // A bad value gives two messages: one where the line is read, with its number, and one
        // after reading, because the section still counts as missing. The whole text is compared,
        // so an extra message from another section also fails the case.
        EXPECT_EQ(ModelConfigErrors, "Error: " + c.error + " in Line " + std::to_string(lineNumber) + ", " + path +
                                         "\r\nError: No valid " + c.section + " section provided in " + path + "\r\n");
        EXPECT_EQ(ModelConfigurations.size(), 1u);
    }
}

TEST_F(ModelConfigsTest, FileLevelChecks) {
    // Several hours need a forecast-hour token in the URL.
    WriteConfig("nof.config", WithLine("DownloadURL:", "DownloadURL: https://example.invalid/model.grib2"));
    // The URL has no capital F while GoodLines asks for three hours. This depends on two sections
    // together, so the message carries no line number, and the URL section is then reported as
    // missing as well.
    LoadModelConfigurations(true);
    const std::string path = ConfigPath("nof.config");
    EXPECT_EQ(ModelConfigErrors,
              "Error: Multiple forecast hours provided, but no corresponding capital F or FF or FFF string provided in "
              "DownloadURL section to differentiate GRIB2 hourly files in " +
                  path + "\r\nError: No valid DownloadURL section provided in " + path + "\r\n");

    // A Caption after "Parameters:" is a parameter line (without a comma: skipped silently).
    std::vector<std::string> late = GoodLines;
    // Index 1 is the Caption line. Removing it and appending another at the end leaves the file
    // with a caption only behind the parameters, where it is no longer read as a section.
    late.erase(late.begin() + 1);
    late.push_back("Caption: Late");
    WriteConfig("late.config", late);
    // Without this the earlier definition would be loaded again and add its messages. The exact
    // comparison below also shows that a reload starts with an empty error text.
    fs::remove(path);
    LoadModelConfigurations(true);
    EXPECT_EQ(ModelConfigErrors, "Error: No valid Caption section provided in " + ConfigPath("late.config") + "\r\n");
    EXPECT_EQ(ModelConfigurations.size(), 1u);
}

TEST_F(ModelConfigsTest, ParametersLineAndProductErrors) {
    std::vector<std::string> lines = GoodLines;
    lines[8] = "Parameters: 1,0,0,F,x,y";
    lines.push_back("1,0,0,F,Short line");
    WriteConfig("p.config", lines);
    LoadModelConfigurations(true);
    const std::string path = ConfigPath("p.config");
    EXPECT_EQ(ModelConfigErrors,
              "Error: Parameters section starting identifier \"Parameters:\" must be immediately followed by newline "
              "(parameter liistings start on the line after \"Parameters:\") in Line 9, " +
                  path + "\r\nError: Insufficient comma-separated values provided for parameter  in Line 11, " + path +
                  "\r\n");
    // The model itself is valid: one product was accepted.
    EXPECT_EQ(ModelConfigurations.size(), 2u);
}

TEST_F(ModelConfigsTest, ProductLines) {
    // Of these eight lines three are dropped: the comment, the one without a comma and the one
    // with five fields. Six fields are the minimum. The last literal is split after \x82 because a
    // hex escape takes in all hex digits that follow, and F is one.
    modelstest::WriteBytes(DataFolder + "ModelConfigs/CUSTOMGRIB.dat",
                           "; comment\n"
                           "no comma here\n"
                           "1,0,0,F,five\n"
                           "1,1,0,kt,Six Items,UGRD@ 10 m;VGRD@ 10 m\n"
                           "0,0,1,m,Eight,Pal,HGT:500 mb,ignored\n"
                           "0,0,1,F,Contour On Temperature,Pal,TMP:2 m above ground\n"
                           "0,0,1,Pa,Pressure,Pal,PRMSL:mean sea level\n"
                           "1,0,0,\xC3\x82"
                           "F,Odd Byte,Pal,TMP\n");
    std::vector<TModelProductRecord> products;
    LoadCustomGribProducts(DataFolder + "ModelConfigs/CUSTOMGRIB.dat", products);
    ASSERT_EQ(products.size(), 5u);
    // With six fields there is no palette and the sixth is the inventory string. With seven, the
    // sixth is the palette and the inventory string moves to the seventh, as products[1] shows;
    // its eighth field is ignored.
    EXPECT_EQ(products[0].ColorPal, "");
    EXPECT_EQ(products[0].GRIBIdx, "UGRD, 10 m;VGRD, 10 m");
    EXPECT_TRUE(products[0].Enabled[0] && products[0].Enabled[1] && !products[0].Enabled[2]);
    EXPECT_EQ(products[1].ColorPal, "Pal");
    EXPECT_EQ(products[1].GRIBIdx, "HGT:500 mb");
    EXPECT_TRUE(products[1].Enabled[2]);
    EXPECT_FALSE(products[2].Enabled[2]); // contours only for sea-level pressure and heights
    EXPECT_TRUE(products[3].Enabled[2]);
    // The two bytes in front of the F in the file are stripped from the unit; left in, the unit
    // would match no known one.
    EXPECT_EQ(products[4].GRIBUnit, "F");
    // The vector still holds five products here, so a file that cannot be found must empty it and
    // not leave the old list in place.
    LoadCustomGribProducts(DataFolder + "missing.dat", products);
    EXPECT_TRUE(products.empty());
}

TEST(ModelCycleTest, CurrentCycleTable) {
    // The first two members are the time of day asked for, the next three the model's timing with
    // the delay in minutes, and the last two the expected cycle as a day offset and an hour.
    struct Case {
        int hour, minute;
        uint16_t start, interval, delay;
        int cycleDayOffset, cycleHour;
    };
    // The expected cycle is the latest one whose start plus delay has been reached, with the exact
    // minute included. With a delay of 90, 07:30 reaches back to 06:00 and gives 06Z, while 07:20
    // reaches back to 05:50 and gives 00Z. With a delay of 75, 10:14 reaches back to 08:59 and
    // gives 08Z.
    const Case cases[] = {
        {7, 30, 0, 6, 90, 0, 6},   // 06Z of the same day
        {7, 20, 0, 6, 90, 0, 0},   // 00Z
        {0, 30, 0, 6, 90, -1, 18}, // before the first cycle of the day is ready
        {1, 29, 0, 6, 90, -1, 18}, {1, 30, 0, 6, 90, 0, 0},
        {23, 59, 0, 6, 90, 0, 18}, {10, 14, 0, 1, 75, 0, 8}, // hourly cycles
        {10, 15, 0, 1, 75, 0, 9},  {5, 0, 3, 12, 0, 0, 3},   // cycles at 03Z and 15Z
        {2, 59, 3, 12, 0, -1, 15},
    };
    for (const Case &c : cases) {
        TModelConfiguration m;
        m.StartHour = c.start;
        m.CycleInterval = c.interval;
        m.MinsToNewCycle = c.delay;
        const TDateTime now = core::EncodeDateTime(2024, 3, 1, c.hour, c.minute);
        // Dates count in days, so a day offset is added as it is and an hour as a 24th. The date
        // also tests a month boundary: offset -1 from 1 March 2024 lands on 29 February.
        const TDateTime expected = core::EncodeDate(2024, 3, 1) + c.cycleDayOffset + c.cycleHour / 24.0;
        // Hours as fractions of a day are not exact in floating point, hence the tolerance; 1e-9
        // of a day is less than a tenth of a millisecond.
        EXPECT_NEAR(m.GetCurrentCycleAt(now), expected, 1e-9) << c.hour << ":" << c.minute;
        // The call above also stores its result in the model, so this check depends on coming
        // after it.
        EXPECT_NEAR(m.CurrentCycle, expected, 1e-9);
    }
    TModelConfiguration custom; // no cycle interval: answers now, keeps its cycle
    custom.CurrentCycle = 5;
    // Without an interval there is no cycle to compute, and the given time comes back unchanged,
    // so an exact comparison is right here.
    EXPECT_EQ(custom.GetCurrentCycleAt(45000.25), 45000.25);
    EXPECT_EQ(custom.CurrentCycle, 5);
}

TEST(ModelURLTest, DownloadURLTokensAndMirrors) {
    TModelConfiguration m;
    m.URLFormat =
        "https://nomads.ncep.noaa.gov/pub/data/nccf/com/gfs/prod/gfs.YYYYMMDD/HH/Forecasts/gfs.tHHz.pgrb2.0p25.fFFF";
    m.CurrentCycle = core::EncodeDateTime(2024, 3, 1, 6);
    // The data source is a global setting that other tests may read, so it is put back near the
    // end. The checks in between are EXPECTs, which do not leave the test early and skip that
    // step.
    const int32_t saved = Settings.modelDataSource;
    struct Case {
        int source;
        std::string prefix;
    };
    // Sources 0, 1 and 2 are the known choices; 7 stands for a value outside them, which must
    // still give a usable address.
    for (const Case &c : {Case{2, "https://nomads.ncep.noaa.gov/pub/data/nccf/"},
                          Case{1, "https://nomads.ncep.noaa.gov/pub/data/nccf/"},
                          Case{0, "https://nomads.ncep.noaa.gov/pub/data/nccf/"},
                          Case{7, "https://nomads.ncep.noaa.gov/pub/data/nccf/"}}) {
        Settings.modelDataSource = c.source;
        // The capital F of an earlier segment stays; the date and hour tokens change everywhere.
        EXPECT_EQ(m.GetDownloadURL(3), c.prefix + "com/gfs/prod/gfs.20240301/06/Forecasts/gfs.t06z.pgrb2.0p25.f003");
    }
    // On configured hosts: any of the fixed addresses goes to the selected mirror there.
    models::SetModelDataMirrorHosts("http://127.0.0.1:1/", "http://127.0.0.1:2", "http://127.0.0.1:3");
    // Source 0 takes the first host, 1 the second and 2 the third. The trailing slash given with
    // the first host must not be doubled. Only the third gets "/pub" added, so for the other two
    // it has to be part of the configured host if it is wanted.
    for (const Case &c : {Case{2, "http://127.0.0.1:3/pub/data/nccf/"}, Case{1, "http://127.0.0.1:2/data/nccf/"},
                          Case{0, "http://127.0.0.1:1/data/nccf/"}}) {
        Settings.modelDataSource = c.source;
        EXPECT_EQ(m.GetDownloadURL(3), c.prefix + "com/gfs/prod/gfs.20240301/06/Forecasts/gfs.t06z.pgrb2.0p25.f003");
    }
    // The file hosts' keys at their defaults (NOMADS under /pub): every source asks NOMADS, and a
    // definition naming a closed file host goes there too.
    models::SetModelDataMirrorHosts("https://nomads.ncep.noaa.gov/pub", "https://nomads.ncep.noaa.gov/pub",
                                    "https://nomads.ncep.noaa.gov");
    for (const int source : {0, 1, 2}) {
        Settings.modelDataSource = source;
        EXPECT_EQ(m.GetDownloadURL(3), "https://nomads.ncep.noaa.gov/pub/data/nccf/com/gfs/prod/gfs.20240301/06/"
                                       "Forecasts/gfs.t06z.pgrb2.0p25.f003");
    }
    // This address starts with another of the fixed hosts and has no "/pub", so the whole
    // beginning has to be exchanged, not just the host name. Its two F characters give the hour as
    // 03.
    TModelConfiguration old;
    old.CurrentCycle = m.CurrentCycle;
    old.URLFormat = "https://ftpprd.ncep.noaa.gov/data/nccf/com/rap/prod/rap.YYYYMMDD/rap.tHHz.awp130pgrbfFF.grib2";
    Settings.modelDataSource = 1;
    EXPECT_EQ(old.GetDownloadURL(3),
              "https://nomads.ncep.noaa.gov/pub/data/nccf/com/rap/prod/rap.20240301/rap.t06z.awp130pgrbf03.grib2");
    Settings.modelDataSource = saved;
    // Minutes use NN because MM is the month. The number of F characters is a minimum width: hour
    // 7 becomes 07 for FF and 7 for F, while 120 is written in full for both. The host is not one
    // of the fixed addresses, so it stays whatever the source setting is.
    m.URLFormat = "http://h/YYYY-MM-DD_HHNNSS/x.fFF.gF";
    m.CurrentCycle = core::EncodeDateTime(2024, 12, 31, 18);
    EXPECT_EQ(m.GetDownloadURL(120), "http://h/2024-12-31_180000/x.f120.g120");
    EXPECT_EQ(m.GetDownloadURL(7), "http://h/2024-12-31_180000/x.f07.g7");
}
