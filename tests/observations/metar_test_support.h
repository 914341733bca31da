// Shared pieces of the METAR tests: the real bulletins, a temporary data folder with the METAR unit
// reset around each test, and a settable clock for the product threads.
#pragma once

#include "core/basic_products.h"
#include "core/byte_reader.h"
#include "observations/metar_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace metartest {

inline std::string FixturePath(const std::string &name) { return std::string(VIZ4_FIXTURES) + "/metar/pyiem/" + name; }

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline std::string ReadFixture(const std::string &name) { return ReadFile(FixturePath(name)); }

inline void WriteFile(const std::string &path, const std::string &bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline TDateTime At(int year, int month, int day, int hour, int minute, int second = 0) {
    return core::EncodeDateTime(year, month, day, hour, minute, second);
}

// The clock of the product threads during a test: UTC and local time are the same.
inline std::atomic<double> &TestNow() {
    static std::atomic<double> now{0};
    return now;
}

// A data folder in a temporary folder (XDG_DATA_HOME points there), the METAR unit emptied before and
// after, the product clock set to TestNow.
class TMETARTest : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override {
        namespace fs = std::filesystem;
        char pattern[] = "/tmp/viz4-metar-XXXXXX";
        root = mkdtemp(pattern);
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        core::SetDataFolderPaths(root);
        fs::create_directories(metar::METARFolder());
        TestNow() = At(2024, 5, 14, 2, 30);
        core::ProductClock.NowUTC = [] { return TestNow().load(); };
        core::ProductClock.NowLocal = [] { return TestNow().load(); };
        metar::FreeMETARParsers();
        metar::ResetMETARStore();
    }

    void TearDown() override {
        metar::FreeMETARParsers();
        metar::ResetMETARStore();
        core::ResetProductClock();
        core::SetDataFolderPaths("");
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    std::string MetarFile(const std::string &name) const { return metar::METARFolder() + name; }

    // The records of an hour file.
    TMETARReportArray HourFile(const std::string &name) const {
        const std::string bytes = ReadFile(MetarFile(name));
        TByteReader reader(bytes);
        TMETARReportArray records;
        TMETARReport record;
        while (TMETARReport::Read(reader, record))
            records.push_back(record);
        return records;
    }
};

} // namespace metartest
