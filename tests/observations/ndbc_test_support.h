// Shared pieces of the NDBC tests: the real NDBC files, a temporary data folder with the station
// table, the observation sets and the update checks reset around each test, and the files in the
// layouts NDBC serves that the fixtures do not hold (hourly files, ship reports, station tables).
#pragma once

#include "core/basic_products.h"
#include "core/resource_update.h"
#include "core/settings.h"
#include "observations/buoy_explorer.h"
#include "observations/marine_products.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ndbctest {

inline std::string FixturePath(const std::string &name) {
    return std::string(VIZ4_FIXTURES) + "/ndbc/" + name;
}
// The station index the program installs (made from the latest_obs.txt fixture: index 10 is 41004).
inline std::string InstalledIndexPath() {
    return std::string(VIZ4_SOURCE_DIR) + "/indices/NDBC.dat";
}

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline std::string ReadFixture(const std::string &name) {
    return ReadFile(FixturePath(name));
}

inline void WriteFile(const std::string &path, const std::string &bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline TDateTime At(int year, int month, int day, int hour, int minute) {
    return core::EncodeDateTime(year, month, day, hour, minute);
}

// The lines of a text without their line ends.
inline std::vector<std::string> Lines(const std::string &text) {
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

// An hourly standard file of one station from its realtime file: each data line with the identifier
// in front and the pressure tendency moved after the pressure (YY MM DD hh mm WDIR WSPD GST WVHT
// DPD APD MWD PRES ATMP WTMP DEWP VIS PTDY TIDE becomes ... PRES PTDY ATMP WTMP DEWP VIS TIDE).
inline std::string HourlyFromRealtime(const std::string &id, const std::string &realtime, size_t maxLines) {
    std::string out =
        "#STN  YY  MM DD hh mm WDIR WSPD GST  WVHT   DPD   APD MWD   PRES  PTDY  ATMP  WTMP  DEWP  VIS  TIDE\n"
        "#text yr  mo dy hr mn degT m/s  m/s     m   sec   sec degT   hPa   hPa  degC  degC  degC  nmi    ft\n";
    const std::vector<std::string> lines = Lines(realtime);
    for (size_t i = 2; i < lines.size() && i - 2 < maxLines; ++i) {
        std::istringstream in(lines[i]);
        std::vector<std::string> t;
        std::string token;
        while (in >> token)
            t.push_back(token);
        if (t.size() != 19)
            continue;
        char line[160];
        std::snprintf(line, sizeof line,
                      "%-5s %4s %2s %2s %2s %2s %4s %4s %4s %5s %5s %5s %3s %6s %5s %5s %5s %5s %4s %5s\n", id.c_str(),
                      t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str(), t[5].c_str(), t[6].c_str(),
                      t[7].c_str(), t[8].c_str(), t[9].c_str(), t[10].c_str(), t[11].c_str(), t[12].c_str(),
                      t[17].c_str(), t[13].c_str(), t[14].c_str(), t[15].c_str(), t[16].c_str(), t[18].c_str());
        out += line;
    }
    return out;
}

// An hourly continuous-wind file of one station: its realtime lines (from data row `skip` on) behind an
// 8-column prefix.
inline std::string HourlyContWindFromRealtime(const std::string &id, const std::string &realtime, size_t maxLines,
                                              size_t skip = 0) {
    std::string out =
        "#STN    YY  MM DD hh mm WDIR WSPD GDR GST GTIME\n#text   yr  mo dy hr mn degT m/s degT m/s hhmm\n";
    const std::vector<std::string> lines = Lines(realtime);
    for (size_t i = 2 + skip; i < lines.size() && i - 2 - skip < maxLines; ++i) {
        std::string prefix = id;
        prefix.resize(8, ' ');
        out += prefix + lines[i] + "\n";
    }
    return out;
}

// One ship report in the fixed columns of ship_obs.txt (columns from 1): identifier 1-9, date 10-22,
// position 24-35, wind 37-49, waves 52-67, pressure 73-78, temperatures 81-96, then visibility and
// more to make the line longer than 100 characters. Values are written as given ("MM" for missing).
struct TShipLine {
    std::string id, date = "2018 08 01 15", lat = "43.4", lon = "-67.1", wdir = "200", wspd = "5.0", gst = "MM",
                    wvht = "1.5", apd = "6.0", pres = "1015.2", atmp = "21.0", wtmp = "19.5", dewp = "15.1";
    std::string Text() const {
        std::string l(110, ' ');
        const auto put = [&](size_t first, size_t last, const std::string &v) { // right-aligned in first..last
            const size_t width = last - first + 1;
            const std::string s = v.size() >= width ? v.substr(0, width) : std::string(width - v.size(), ' ') + v;
            l.replace(first - 1, width, s);
        };
        l.replace(0, id.size() < 9 ? id.size() : 9, id.substr(0, 9));
        l.replace(9, 13, date);
        put(24, 28, lat);
        put(30, 35, lon);
        put(37, 39, wdir);
        put(41, 44, wspd);
        put(46, 49, gst);
        put(52, 55, wvht);
        put(58, 61, "MM");
        put(64, 67, apd);
        put(69, 71, "MM");
        put(73, 78, pres);
        put(81, 84, atmp);
        put(87, 90, wtmp);
        put(93, 96, dewp);
        put(98, 101, "MM");
        put(103, 108, "MM");
        return l;
    }
};

// A data folder in a temporary folder, the NDBC units emptied before and after, the host restored.
class TNDBCTest : public ::testing::Test {
protected:
    std::string root;
    std::string savedHost;

    void SetUp() override {
        char pattern[] = "/tmp/viz4-ndbc-XXXXXX";
        root = mkdtemp(pattern);
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        core::SetDataFolderPaths(root);
        std::filesystem::create_directories(marine::TextFolder());
        savedHost = Configuration.serviceHosts.NDBC.load();
        Configuration.serviceHosts.NDBC = "http://127.0.0.1:1"; // nothing answers there
        ApplicationClosing = false;
        Reset();
    }

    void TearDown() override {
        Reset();
        Configuration.serviceHosts.NDBC = savedHost;
        core::ResetProductClock();
        core::SetDataFolderPaths("");
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    static void Reset() {
        marine::ResetNDBCStations();
        marine::ResetMarineObservationSets();
        marine::BuoyExplorerHooks = {};
        ExplorerStationIndex = -1;
        core::ResetResourceUpdateChecks();
    }

    // The station table from an index text written into the temporary folder.
    void LoadStations(const std::string &indexText) {
        const std::string path = root + "/NDBC.dat";
        WriteFile(path, indexText);
        marine::LoadNDBCStationsFrom(path);
    }
    // The installed station index.
    static void LoadInstalledStations() { marine::LoadNDBCStationsFrom(InstalledIndexPath()); }

    std::string TextFile(const std::string &name) const { return marine::TextFolder() + name; }
};

} // namespace ndbctest
