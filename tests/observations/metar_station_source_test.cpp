/*
 * Checks the METAR station table from the text list to the file a user ends up with. Short made-up
 * sections go straight to the parser; the table written by the build is compared with one a Python
 * script makes from the same installed list. ReadTable then decodes the built bytes so that single
 * stations can be looked up by name. The install check runs in the temporary data folder of
 * TMETARTest.
 */
#include "metar_test_support.h"
#include "observations/metar_station_source.h"
#include "platform/os/process.h"

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;
using metartest::ReadFile;

namespace {

const std::string WeatherStations = "/usr/share/weather-util/stations.gz";
const std::string BuiltTable = std::string(VIZ4_BINARY_DIR) + "/Source/V7/geodata/METARStations.dat";

std::vector<TMETARStation> ReadTable(const std::string &bytes) {
    TByteReader reader(bytes);
    std::vector<TMETARStation> table;
    TMETARStation s;
    while (TMETARStation::Read(reader, s))
        table.push_back(s);
    return table;
}

} // namespace

// Left out are KDEF (no tuple), KGHI (x is no number) and the nine-letter id. KJKL has another
// parenthesised value before its location and no newline at the end, and must still be found.
TEST(METARStationSource, SectionsWithoutAUsablePositionAreLeftOut) {
    const std::string text = "# comment\n\n[kabc]\ndescription = A\nlocation = (0.5, -1.5)\n"
                             "[kdef]\nlocation = None\n"
                             "[kghi]\nlocation = (x, 1)\n"
                             "[toolongid]\nlocation = (0.1, 0.1)\n"
                             "[kjkl]\nzone = ('x', 1)\nlocation = (-0.25, 3.0)";
    const std::vector<TMETARStation> table = metar::ParseWeatherUtilStations(text);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].name.view(), "KABC");
    // The list gives radians, the table holds degrees: 0.5 becomes about 28.648 and -1.5 about
    // -85.944.
    EXPECT_NEAR(table[0].lat, 0.5 * 180 / M_PI, 1e-4);
    EXPECT_NEAR(table[0].lon, -1.5 * 180 / M_PI, 1e-4);
    EXPECT_EQ(table[0].prominence, 0);
    EXPECT_EQ(table[1].name.view(), "KJKL");
}

// The table the build writes from the installed station list, against one written by a Python reader.
TEST(METARStationSource, BuiltTableMatchesTheListByteForByte) {
    ASSERT_TRUE(fs::is_regular_file(WeatherStations));
    const std::string built = ReadFile(BuiltTable);
    ASSERT_FALSE(built.empty()) << BuiltTable;
    const std::string expected = (fs::temp_directory_path() / "viz4-metar-stations-oracle.dat").string();
    const platform::os::ProcessResult oracle = platform::os::RunProcess(
        {"/usr/bin/python3", std::string(VIZ4_SOURCE_DIR) + "/tests/observations/metar_stations_oracle.py",
         WeatherStations, expected});
    ASSERT_EQ(oracle.exitCode, 0) << oracle.error;
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes instead of both binary
    // tables.
    EXPECT_TRUE(built == ReadFile(expected)) << built.size() << " bytes against " << ReadFile(expected).size();
    fs::remove(expected);

    const std::vector<TMETARStation> table = ReadTable(built);
    // ReadTable stops silently at the first read that fails, so only this product shows that no
    // bytes were left over.
    EXPECT_EQ(table.size() * TMETARStation::RecordSize, built.size());
    struct Case {
        const char *id;
        double lat, lon;
    };
    for (const Case &c : {Case{"KSPS", 33.9833, -98.5}, Case{"KMIA", 25.7833, -80.3167}, Case{"KALO", 42.55, -92.4},
                          Case{"KAMW", 41.9833, -93.6167}, Case{"KEST", 43.4, -94.75}}) {
        const auto it =
            std::find_if(table.begin(), table.end(), [&](const TMETARStation &s) { return s.name.view() == c.id; });
        ASSERT_NE(it, table.end()) << c.id;
        EXPECT_NEAR(it->lat, c.lat, 0.001) << c.id;
        EXPECT_NEAR(it->lon, c.lon, 0.001) << c.id;
    }
    // Listed without a position.
    EXPECT_TRUE(
        std::none_of(table.begin(), table.end(), [](const TMETARStation &s) { return s.name.view() == "AGGG"; }));
}

class METARStationInstall : public metartest::TMETARTest {};

// The copy into a fresh data folder is checked on the installed program; a table of the user's stays.
TEST_F(METARStationInstall, ATableInTheDataFolderIsKept) {
    const std::string target = DataFolder + "METARStations.dat";
    // Four bytes that are no station table: the file is kept because it exists, whatever it holds.
    metartest::WriteFile(target, "mine");
    metar::InstallDefaultMETARStations();
    EXPECT_EQ(ReadFile(target), "mine");
}
