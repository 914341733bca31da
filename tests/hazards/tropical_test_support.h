// Tropical test data written in the documented column layouts: storm index (tcvitals) lines and
// reconnaissance (HDOB) bulletins, and the state the tropical tests put back afterwards.
#pragma once

#include "hazards/tropical_products.h"

#include "core/basic_products.h"
#include "core/settings.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace tropicaltest {

// Writes text at a column (counted from 1) of a line, widening it with blanks.
inline void Put(std::string &line, size_t column, const std::string &text) {
    if (line.size() < column - 1 + text.size())
        line.resize(column - 1 + text.size(), ' ');
    line.replace(column - 1, text.size(), text);
}

inline std::string Printf(const char *format, int value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// The whole lines of a tcvitals file of the test data (tests/hazards/data) that hold the text, in the
// file's order, each with its line end.
inline std::string IndexLinesHolding(const std::string &file, const std::string &text) {
    std::ifstream in(std::string(VIZ4_SOURCE_DIR) + "/tests/hazards/data/" + file);
    std::string lines;
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos)
            lines += line + "\n";
    return lines;
}

// One storm index line; the defaults are a hurricane of the hurricane centre.
struct TTcvitals {
    std::string centre = "NHC";
    int number = 9;
    char basin = 'L';
    std::string name = "IAN";
    int year = 2022, month = 9, day = 28, hour = 12, minute = 0;
    int latTenths = 258; // with ns
    char ns = 'N';
    int lonTenths = 826; // with ew
    char ew = 'W';
    int dir = 20, speed = 36, pressure = 947, wind = 64;
    std::array<int, 12> radii{222, 222, 222, 167, 130, 130, 111, 93, 60, 60, 50, 40}; // 15, 26, 33 m/s
    size_t length = 149;                                                              // the line's length
    std::string windText;                                                             // replaces the wind

    std::string Line() const {
        std::string l;
        Put(l, 1, centre);
        Put(l, 6, Printf("%02d", number));
        Put(l, 8, std::string(1, basin));
        std::string n = name;
        n.resize(9, ' ');
        Put(l, 10, n);
        Put(l, 20, Printf("%04d", year) + Printf("%02d", month) + Printf("%02d", day));
        Put(l, 29, Printf("%02d", hour) + Printf("%02d", minute));
        Put(l, 34, Printf("%03d", latTenths) + ns);
        Put(l, 39, Printf("%04d", lonTenths) + ew);
        Put(l, 45, Printf("%03d", dir));
        Put(l, 49, Printf("%03d", speed));
        Put(l, 53, Printf("%04d", pressure));
        Put(l, 58, "1006 0444");
        Put(l, 68, windText.empty() ? Printf("%02d", wind) : windText);
        Put(l, 71, "028");
        const size_t columns[12] = {75, 80, 85, 90, 97, 102, 107, 112, 131, 136, 141, 146};
        for (size_t i = 0; i < 12; ++i)
            Put(l, columns[i], Printf("%04d", radii[i]));
        Put(l, 95, "D");
        Put(l, 117, "72 410N 0000W");
        l.resize(length, ' ');
        return l;
    }
};

// One observation line of a bulletin; the defaults are a real-looking 30-second fix.
struct THDOBLine {
    std::string time = "173330", lat = "2520N", lon = "08218W", pressure = "6967", height = "03155", surface = "9923",
                temp = "+093", dew = "+088", wind = "218092", peak = "093", sfmr = "087", rain = "008", flags = "00";

    std::string Line() const {
        return time + " " + lat + " " + lon + " " + pressure + " " + height + " " + surface + " " + temp + " " + dew +
               " " + wind + " " + peak + " " + sfmr + " " + rain + " " + flags;
    }
};

inline const std::string HDOBHeading = "URNT15 KNHC 281743";
inline const std::string HDOBDateLine = "AF307 2609A IAN                HDOB 29 20220928"; // date at column 40

// A bulletin: the heading, the date line, the observations and a closing line.
inline std::string HDOBBulletin(const std::vector<std::string> &observations,
                                const std::string &dateLine = HDOBDateLine) {
    std::string text = HDOBHeading + "\r\n" + dateLine + "\r\n";
    for (const std::string &o : observations)
        text += o + "\r\n";
    return text + "$$\r\n;\r\n";
}

// Empties what the products loader built: the track and wind-field sets, the decks, the model tracks.
inline void ForgetTropicalProducts() {
    for (TThreadSafeVectorObjects *set : {&TropicalBestTrackObjects, &TropicalForecastTrackObjects,
                                          &TropicalWindRadiiObjects, &TropicalForecastRadiiObjects})
        set->FreeRenderObjects();
    TropicalBDeckLines.Clear();
    TropicalADeckLines.Clear();
    TropicalModelTrackBytes = 0;
    TropicalModelTrackReady = false;
    TakeTropicalModelTrackBlock();
    Settings.tropicalForecastModelTypeIdx = 0;
}

// Puts the tropical globals, switches and the setting back as at start.
inline void ResetTropicalState() {
    TropicalSystems.Clear();
    HDOBRecords.Clear();
    GTWOPoints.Clear();
    TropicalSelectedSystemFilter = -1;
    TropicalStormIndexBusy = false;
    for (TShared<bool> *on : {&ProductsStatus.tropicalSystemsOn, &ProductsStatus.tropicalBestTrackOn,
                              &ProductsStatus.tropicalOfficialForecastOn, &ProductsStatus.tropicalNHCForecastConeOn,
                              &ProductsStatus.tropicalForecastModelsOn, &ProductsStatus.tropicalWindRadiiOn,
                              &ProductsStatus.tropicalForecastRadiiOn, &ProductsStatus.tropicalReconDataOn,
                              &ProductsStatus.tropicalWatchesWarningsOn, &ProductsStatus.tropicalFormationProbsOn})
        *on = false;
    Settings.tropicalExtrapolateCenters = true;
}

} // namespace tropicaltest
