// A temporary data folder with the decoder program, and the real GRIB fixtures, for the model tests.
#pragma once

#include "core/globals.h"
#include "core/globals_process.h"
#include "models/model_pro_products.h"
#include "platform/os/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <shared_mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace modelstest {

namespace fs = std::filesystem;

inline std::string Fixture(const std::string &name) {
    return std::string(VIZ4_FIXTURES) + "/grib2/pygrib/" + name;
}
inline std::string IdxFixture(const std::string &name) {
    return std::string(VIZ4_FIXTURES) + "/grib2/idx/" + name;
}
inline std::string DegribProgram() {
    return std::string(VIZ4_BINARY_DIR) + "/tools/degrib";
}
inline std::string GfsFixture() {
    return Fixture("gfs.t12z.pgrbf120.2p5deg.grib2");
}
inline std::string SourceModelConfigs() {
    return std::string(VIZ4_SOURCE_DIR) + "/ModelConfigs";
}

inline std::string ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string &path, const std::string &bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::vector<float> ReadFloats(const std::string &path) {
    const std::string bytes = ReadBytes(path);
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

// A server-style inventory ("n[.s]:offset:d=cycle:NAME:level:time:") from the decoder's own
// inventory text (whose offsets the oracle test holds to ecCodes'), and the offset of each line.
inline std::string ServerInventory(const std::string &decoderInventory, std::vector<int64_t> *offsets = nullptr) {
    std::istringstream lines(decoderInventory);
    std::string line, idx;
    std::getline(lines, line); // header
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const TExplodeArray items = Explode(", ", line);
        if (items.size() < 9)
            continue;
        std::string number = items[0];
        if (number.size() > 2 && number.substr(number.size() - 2) == ".0")
            number.resize(number.size() - 2);
        if (offsets)
            offsets->push_back(std::stoll(items[1]));
        idx += number + ":" + items[1] + ":d=2011011012:" + items[8] + ":\n";
    }
    return idx;
}

// A WPC 2.5 km grid of one value made from ecCodes' GRIB2 sample, valid 2024-01-10 12Z.
inline std::string MakeWPCGrid(const std::string &folder, double value) {
    std::string sample;
    RunProcessCaptureOutput({"/usr/bin/codes_info", "-s"}, "", sample);
    sample.erase(sample.find_last_not_of(" \r\n") + 1);
    const std::string rules = folder + "wpc.rules", plain = folder + "wpc-plain.grib2", grib = folder + "wpc.grib2";
    WriteBytes(rules, "set gridDefinitionTemplateNumber = 30;\nset shapeOfTheEarth = 6;\n"
                      "set Nx = 2145;\nset Ny = 1377;\nset latitudeOfFirstGridPointInDegrees = 20.192;\n"
                      "set longitudeOfFirstGridPointInDegrees = 238.446;\nset LaDInDegrees = 25;\n"
                      "set LoVInDegrees = 265;\nset DxInMetres = 2539.703;\nset DyInMetres = 2539.703;\n"
                      "set Latin1InDegrees = 25;\nset Latin2InDegrees = 25;\nset scanningMode = 64;\n"
                      "set numberOfValues = 2953665;\nset numberOfDataPoints = 2953665;\n"
                      "set parameterCategory = 1;\nset parameterNumber = 1;\n"
                      "set dataDate = 20240110;\nset dataTime = 1200;\nwrite;\n");
    std::string output;
    RunProcessCaptureOutput({"/usr/bin/grib_filter", "-o", plain, rules, sample + "/GRIB2.tmpl"}, "", output);
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    RunProcessCaptureOutput({"/usr/bin/grib_set", "-d", text, plain, grib}, "", output);
    return grib;
}

// ecCodes' values of the field of the GFS fixture that the "-w" conditions pick (rows from the north,
// as the file holds them); 9999 where the field's bitmap has no value.
inline std::vector<double> EcCodesValuesWhere(const std::string &where) {
    auto r = platform::os::RunProcess({"grib_get_data", "-m", "9999", "-w", where, "-F", "%.6f", GfsFixture()});
    std::vector<double> values;
    std::istringstream lines(r.output);
    std::string header;
    std::getline(lines, header);
    double lat = 0, lon = 0, v = 0;
    while (lines >> lat >> lon >> v)
        values.push_back(v);
    return values;
}
inline std::vector<double> EcCodesValues(const std::string &shortName) {
    return EcCodesValuesWhere("shortName=" + shortName);
}

// The value of the decoder's 144 x 73 GFS grid (row 0 south) at row r, column c from ecCodes'
// north-first values.
inline double NorthFirst(const std::vector<double> &v, int r, int c) {
    return v.at(size_t(72 - r) * 144 + size_t(c));
}

// The bytes a server-style inventory gives a field of the file: its message up to the next
// message's start.
inline std::string MessageOf(const std::string &grib, const std::string &idx, const std::string &field) {
    std::istringstream lines(idx);
    std::string line;
    int64_t start = -1;
    while (std::getline(lines, line)) {
        const int64_t offset = std::stoll(Explode(":", line)[1]);
        if (start >= 0 && offset != start)
            return grib.substr(size_t(start), size_t(offset - start));
        if (start < 0 && line.find(field) != std::string::npos)
            start = offset;
    }
    return start >= 0 ? grib.substr(size_t(start)) : std::string();
}

// Puts the command's field files where the loader reads them: each field's whole message (the
// two wind components of one message each get that message).
inline void PlaceFields(const TModelDataLoadCommand &c, const std::string &grib, const std::string &idx) {
    const std::vector<std::string> fields = models::SplitGRIBFields(c.GRIBFields);
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string bytes = MessageOf(grib, idx, fields[i]);
        ASSERT_FALSE(bytes.empty()) << fields[i];
        WriteBytes(c.GetFileName(int(i), true, true), bytes);
    }
}

// One load of the command by a product loader, on this thread.
inline void LoadCommand(const TModelDataLoadCommand &c) {
    TModelDataProductLoader loader;
    loader.IngestPrIdx = c.TypeIdx;
    loader.IngestCommand = c;
    loader.Load();
}

// The test model: the GFS 2.5 degree grid, hours 0, 3 and 6, with its product indices below. The soil
// temperature (0-10 cm) has no value over water: its message carries a bitmap (6919 of 10512 points
// missing).
constexpr int kTemperature = 0, kWind = 1, kHeight = 2, kPressure = 3, kSoilTemperature = 4;
// ecCodes' selection of the soil temperature's message in the GFS fixture.
inline const char *const kSoilTemperatureMessage = "count=207";
inline const char *const kTestGfsConfig =
    "Caption: Test GFS\nForecastTiming: 0,3,6\nCycleTiming: 0,6,0\nProjectionFile: GFS\n"
    "Dimensions: 144,73\n"
    "DownloadURL: https://nomads.ncep.noaa.gov/pub/data/nccf/com/gfs/prod/gfs.YYYYMMDD/HH/atmos/"
    "gfs.tHHz.pgrb2.2p5.fFFF\nInventoryExt: .idx\nParameters:\n"
    "1,0,0,F,2m Temperature,M_2MTGLOBAL,:TMP:2 m above ground:\n"
    "1,1,0,kt,10m Wind,surfacewind,:UGRD:10 m above ground:;:VGRD:10 m above ground:\n"
    "1,0,1,m,500mb Height,SnowDepth,HGT:500 mb\n"
    "0,0,1,Pa,Sea Level Pressure,,:PRMSL:mean sea level:\n"
    "1,0,0,F,Soil Temperature,M_2MTGLOBAL,:TMP:0-0.1 m below ground:\n";

// The command of a product of the test model at forecast hour index 0 of the 2024-05-01 12 UTC cycle.
inline TModelDataLoadCommand TestGfsCommand(uint8_t slot, int product) {
    TModelDataLoadCommand c;
    c.TypeIdx = slot;
    c.ModelIdx = 0;
    c.ModelProduct = static_cast<uint16_t>(product);
    c.RunHour = core::EncodeDateTime(2024, 5, 1, 12);
    std::shared_lock lock(ModelConfigurationsLock);
    c.GRIBFields = ModelConfigurations[0].Products[size_t(product)].GRIBIdx;
    return c;
}

// A data folder below a fresh temporary application-data root, set as the program's data folder
// (with its Model and ModelConfigs folders) for the life of the object; the decoder path names the
// program built beside the tests.
class DataFolderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "viz4-models-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary folder");
        Root = pattern;
        setenv("XDG_DATA_HOME", Root.c_str(), 1);
        core::SetDataFolderPaths(Root);
        fs::create_directories(DataFolder + "Model");
        fs::create_directories(DataFolder + "ModelConfigs");
        DegribPath = DegribProgram();
    }
    void TearDown() override {
        core::SetDataFolderPaths("");
        std::error_code ec;
        fs::remove_all(Root, ec);
    }
    // Runs the decoder with the arguments; returns what it printed.
    static std::string Degrib(const std::vector<std::string> &args) {
        std::string output;
        RunProcessCaptureOutput(DegribCommandLine(args), DataFolder, output);
        return output;
    }
    std::string Root;
};

} // namespace modelstest
