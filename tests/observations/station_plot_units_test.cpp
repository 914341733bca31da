// Every plotted METAR and buoy value is coloured in the unit of its palette: the default palette of
// each parameter names on its "Units:" line the unit the plot converts to, and a real report's value
// reaches the palette as that report's own number in that unit (a buoy gust of 7.0 m/s as 13.6 knots,
// not as its 15.7 mph).
#include "core/basic_products.h"
#include "core/settings.h"
#include "metar_test_support.h"
#include "ndbc_test_support.h"
#include "observations/marine_products.h"
#include "observations/metar_plots.h"
#include "observations/station_plot_units.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

namespace fs = std::filesystem;

constexpr double KnotsPerMps = 1.943844;
constexpr double FeetPerMetre = 3.28084;

// The "Units:" line of the shipped palette of that name; a note when there is none.
std::string ShippedPaletteUnits(const std::string &name) {
    for (const auto &entry : fs::directory_iterator(std::string(VIZ4_SOURCE_DIR) + "/palettes")) {
        std::istringstream lines(ndbctest::ReadFile(entry.path().string()));
        std::string first, line;
        std::getline(lines, first);
        if (core::TrimBlanks(first) != name)
            continue;
        while (std::getline(lines, line))
            if (line.rfind("Units:", 0) == 0)
                return core::TrimBlanks(line.substr(6));
        return "(no units line)";
    }
    return "(no palette " + name + ")";
}

std::string DefaultOf(const char *section, const char *key) {
    for (const core::TSettingsKey &k : core::SettingsKeys())
        if (std::string(k.section) == section && std::string(k.key) == key)
            return k.def;
    return "(no key)";
}

TMETARReport Report(const std::string &text) {
    TMETARReportArray list;
    EXPECT_TRUE(DecodeMETARReport(text, list, metartest::At(2020, 1, 6, 0, 10))) << text;
    return list.empty() ? TMETARReport{} : list.back();
}

TEST(StationPlotUnits, EveryMETARValueIsColouredInItsPalettesUnit) {
    // Reports of 6 Jan 2020 00Z (bulletins 598 and 262): KWHP 31014G25KT 21/M08, KSAW 21005KT M03/M04.
    const TMETARReport whp = Report("KWHP 052350Z 31014G25KT 10SM SKC 21/M08 A3023");
    const TMETARReport saw = Report("KSAW 052346Z 21005KT 5SM -SN OVC012 M03/M04 A2960");
    const struct {
        int parameter;
        const char *key;
        const TMETARReport &report;
        double expected; // the report's own number in the palette's unit
    } cases[] = {
        {metar::mpTemp, "TempColorPalette", whp, 21 * 1.8 + 32},
        {metar::mpDewPt, "DewPTColorPalette", whp, -8 * 1.8 + 32},
        {metar::mpWind, "WindColorPalette", whp, 14},
        {metar::mpGust, "GustColorPalette", whp, 25},
        {metar::mpRH, "RHColorPalette", whp, double(whp.dRH)},
        {metar::mpWindChill, "WindChillColorPalette", saw, double(saw.dWChill)},
        {metar::mpHeatIndex, "HeatIndexColorPalette", whp, double(whp.dHIndex)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        const obs::TPlotUnits units = obs::METARPlotUnits(c.parameter);
        EXPECT_EQ(ShippedPaletteUnits(DefaultOf("METAR", c.key)), obs::PlotUnitWords(units.palette));
        const double shown = metar::METARPlotValue(c.report, c.parameter);
        ASSERT_NE(shown, metar::MissingPlotValue);
        EXPECT_NEAR(obs::PaletteValue(shown, units), c.expected, 0.01);
    }
    // The weather icons and the altimeter text have no palette.
    EXPECT_EQ(obs::METARPlotUnits(metar::mpWeather).palette, obs::TPlotUnit::None);
    EXPECT_EQ(obs::METARPlotUnits(metar::mpAlti).palette, obs::TPlotUnit::None);
}

class MarinePlotUnits : public ndbctest::TNDBCTest {};

TEST_F(MarinePlotUnits, EveryBuoyValueIsColouredInItsPalettesUnit) {
    LoadInstalledStations();
    // 41008 in latest_obs.txt (2018-07-30 20:50): WDIR 150, WSPD 6.0, GST 7.0, WVHT 0.8, DPD 8, APD 4.4,
    // PRES 1015.9, ATMP 27.9, WTMP 29.6, DEWP 24.1.
    std::string line;
    for (const std::string &l : ndbctest::Lines(ndbctest::ReadFixture("latest_obs.txt")))
        if (l.rfind("41008 ", 0) == 0)
            line = l;
    TNDBCStdMetObservation met;
    ASSERT_TRUE(marine::ParseBuoyLine(line, 2, met)) << line;
    // 41008.cwind, its first row (14:50): WSPD 6.0, GST 9.0.
    const std::string cwindLine =
        ndbctest::Lines(ndbctest::HourlyContWindFromRealtime("41008", ndbctest::ReadFixture("41008.cwind"), 1))[2];
    TNDBCContinuousWindObservation cwind;
    ASSERT_TRUE(marine::ParseContinuousWindLine(cwindLine, cwind)) << cwindLine;
    const struct {
        int obsIdx;
        const char *key;
        bool continuous;
        double expected;
    } cases[] = {
        {0, "WindColorPalette", true, 6.0 * KnotsPerMps},
        {1, "GustColorPalette", true, 9.0 * KnotsPerMps},
        {2, "WindColorPalette", false, 6.0 * KnotsPerMps},
        {3, "GustColorPalette", false, 7.0 * KnotsPerMps},
        {4, "TempColorPalette", false, 27.9 * 1.8 + 32},
        {5, "WaterTempColorPalette", false, 29.6 * 1.8 + 32},
        {6, "DewPTColorPalette", false, 24.1 * 1.8 + 32},
        {8, "WaveHtColorPalette", false, 0.8 * FeetPerMetre},
        {9, "WavePdColorPalette", false, 4.4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key + std::string(" ") + std::to_string(c.obsIdx));
        const obs::TPlotUnits units = obs::MarinePlotUnits(c.obsIdx);
        EXPECT_EQ(ShippedPaletteUnits(DefaultOf("MarineObservations", c.key)), obs::PlotUnitWords(units.palette));
        const float shown =
            c.continuous ? marine::ContWindPlotValue(cwind, c.obsIdx) : marine::StdMetPlotValue(met, c.obsIdx);
        ASSERT_NE(shown, marine::MissingPlotValue);
        EXPECT_NEAR(obs::PaletteValue(shown, units), c.expected, 0.01);
    }
    // The pressure is drawn as text without a palette.
    EXPECT_EQ(obs::MarinePlotUnits(7).palette, obs::TPlotUnit::None);
}

} // namespace
