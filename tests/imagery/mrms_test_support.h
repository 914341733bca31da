// Shared pieces of the MRMS tests: an MRMS-shaped GRIB2 on a small grid made with grib_filter, its
// values as grib_get_data prints them, listing pages, and a fixture with a device, the MRMS host on a
// loopback server and the loader's hooks.
#pragma once

#include "core/globals_files.h"
#include "core/globals_process.h"
#include "core/globals_time.h"
#include "core/settings.h"
#include "imagery/mrms_products.h"
#include "platform/os/mem_ini_file.h"
#include "render/render.h"
#include "render/render_dx11_test_support.h"
#include "support/loopback_http.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace mrmstest {

namespace fs = std::filesystem;
using dx11test::ReadFile;
using dx11test::WriteFile;

// The small grid the tests decode: 8 columns x 4 rows over the MRMS box, north row first in the file.
constexpr int32_t Columns = 8, Rows = 4;

// Values north row first, as written into the GRIB2 message.
inline std::vector<float> NorthFirstValues() {
    return {0,   10,  20,   30,    40,   50, 60, 70, 5,  15, 25, 35, 45, 55, 65, 75,
            -999, 1,  2,    3,     4,    5,  6,  7,  100, 120, 99.5f, 50.25f, 12.5f, 33, 44, 88};
}

inline std::string RunTool(const std::vector<std::string> &argv, const std::string &folder) {
    std::string out;
    RunProcessCaptureOutput(argv, folder, out);
    return out;
}

// Writes the small GRIB2 message with grib_filter into folder/name; its bytes.
inline std::string MakeGrib(const fs::path &folder, const std::string &name) {
    std::ostringstream rules;
    rules << "set discipline = 0;\nset parameterCategory = 16;\nset parameterNumber = 5;\n"
          << "set Ni = " << Columns << ";\nset Nj = " << Rows << ";\n"
          << "set latitudeOfFirstGridPointInDegrees = 54.995;\nset longitudeOfFirstGridPointInDegrees = 230.005;\n"
          << "set latitudeOfLastGridPointInDegrees = 19.995;\nset longitudeOfLastGridPointInDegrees = 300.005;\n"
          << "set iDirectionIncrementInDegrees = 10;\nset jDirectionIncrementInDegrees = 11.666667;\n"
          << "set bitsPerValue = 16;\nset values = {";
    const std::vector<float> v = NorthFirstValues();
    for (size_t i = 0; i < v.size(); ++i)
        rules << (i ? "," : "") << v[i];
    rules << "};\nwrite \"" << (folder / name).string() << "\";\n";
    const fs::path rulesFile = folder / (name + ".rules");
    WriteFile(rulesFile, rules.str());
    RunTool({"/usr/bin/grib_filter", rulesFile.string(), "/usr/share/eccodes/samples/regular_ll_sfc_grib2.tmpl"},
            folder.string());
    return ReadFile(folder / name);
}

// The grid as grib_get_data prints it, rearranged south row first (the decoder's order).
inline std::vector<double> OracleSouthFirst(const fs::path &grib) {
    const std::string text = RunTool({"/usr/bin/grib_get_data", "-F", "%.6f", grib.string()}, grib.parent_path());
    std::istringstream in(text);
    std::string header;
    std::getline(in, header);
    std::vector<double> northFirst;
    double lat = 0, lon = 0, value = 0;
    while (in >> lat >> lon >> value)
        northFirst.push_back(value);
    std::vector<double> out;
    for (int r = Rows - 1; r >= 0 && northFirst.size() == size_t(Rows * Columns); --r)
        out.insert(out.end(), northFirst.begin() + r * Columns, northFirst.begin() + (r + 1) * Columns);
    return out;
}

// A gzip stream of the bytes (the MRMS server's ".grib2.gz").
inline std::string Gzip(const fs::path &scratch, const std::string &bytes) {
    WriteFile(scratch, bytes);
    RunTool({"/usr/bin/gzip", "-kf", scratch.string()}, scratch.parent_path().string());
    return ReadFile(scratch.string() + ".gz");
}

// A listing page naming the files "<prefix><stamp>.grib2.gz" (stamps YYYYMMDD-HHMMSS), after nine
// lines of page head, with a ".latest" line.
inline std::string ListingPage(const std::string &prefix, const std::vector<std::string> &stamps) {
    std::string page = "<html>\n<head>\n<title>Index</title>\n</head>\n<body>\n<h1>Index</h1>\n<table>\n"
                       "<tr><th>Name</th><th>Last modified</th><th>Size</th></tr>\n<tr><td></td></tr>\n";
    page += "<tr><td><a href=\"" + prefix + "latest.grib2.gz\">" + prefix +
            ".latest.grib2.gz</a></td><td>2024-05-01 12:00</td><td>1.0K</td></tr>\n";
    for (const std::string &s : stamps)
        page += "<tr><td><a href=\"" + prefix + s + ".grib2.gz\">" + prefix + s +
                ".grib2.gz</a></td><td>2024-05-01 12:00</td><td>1.0K</td></tr>\n";
    return page + "</table>\n</body>\n</html>\n";
}

// Time stamps n minutes apart ending at 2024-05-01 12:34:00, oldest first.
inline std::vector<std::string> Stamps(int count, int minutesApart) {
    std::vector<std::string> out;
    for (int i = count - 1; i >= 0; --i) {
        const core::TDateTimeParts p = core::DecodeDateTime(core::EncodeDateTime(2024, 5, 1, 12, 34) -
                                                            i * minutesApart / 1440.0);
        char text[32];
        std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                      p.Second);
        out.push_back(text);
    }
    return out;
}

inline bool LiveFlag = false;
inline bool TimelineLive() {
    return LiveFlag;
}

// A device, settings at their defaults, the data folder and the MRMS host on a loopback server, the
// loader's hooks, and the small grid.
class MRMSEnv : public dx11test::DX11Env {
protected:
    void SetUp() override {
        DX11Env::SetUp();
        TMemIniFile empty("");
        core::ReadSettingsFrom(empty, Settings);
        core::ReadConfigurationFrom(empty, Configuration);
        core::SetDataFolderPaths(Root().string());
        fs::create_directories(DataFolder + "MRMS");
        Configuration.serviceHosts.MRMS = server_.URL("");
        DegribPath = std::string(VIZ4_BINARY_DIR) + "/tools/degrib";
        core::ResetProductHooks();
        mrms::InstallMRMSHooks();
        core::ProductHooks.DeviceExists = [] { return true; };
        core::ProductHooks.CreateFrameTexture = [] { return new TDirect3DManagedTexture; };
        core::ProductHooks.FreeFrameTexture = [](TDirect3DManagedTexture *t) { t->Free(); };
        core::ProductHooks.DestroyFrameTexture = [](TDirect3DManagedTexture *t) { delete t; };
        render::Hooks = render::THooks{};
        LiveFlag = false;
        render::Hooks.TimelineLiveMode = TimelineLive;
        mrms::GridSizeOverride = [](int32_t) { return std::pair<int32_t, int32_t>(Columns, Rows); };
        ProductsStatus.mrmsOn = true;
        ProductsStatus.mrmsProduct = 0;
        ProductsStatus.loopLength = 2.0f;
        for (TMRMSProductIndex &index : MRMSProductIndices)
            index = {};
        MRMSStatusText = "Initiating...";
    }

    void TearDown() override {
        mrms::FreeMRMSFrames();
        mrms::GridSizeOverride = nullptr;
        core::ResetProductHooks();
        render::Hooks = render::THooks{};
        ProductsStatus.mrmsOn = false;
        ProductsStatus.mrmsProduct = 0;
        core::SetDataFolderPaths("");
        DX11Env::TearDown();
    }

    // One loader run to its end.
    static void RunLoader() {
        RequestMRMSUpdate();
        if (TMRMSProductLoader *l = mrms::CurrentLoader())
            l->WaitFor();
    }

    // Serves product w's listing of the stamps, each file the gzip of the GRIB bytes.
    void ServeProduct(int32_t w, const std::vector<std::string> &stamps, const std::string &gz) {
        const TMRMSProductDefinition &p = MRMSProductTable[size_t(w)];
        server_.ServeFile("/" + p.directory, {.Body = ListingPage(p.prefix, stamps)});
        for (const std::string &s : stamps)
            server_.ServeFile("/" + p.directory + p.prefix + s + ".grib2.gz", {.Body = gz});
    }

    size_t FileRequests() const {
        size_t n = 0;
        for (const auto &r : server_.Requests())
            n += r.Path.find(".grib2.gz") != std::string::npos;
        return n;
    }

    testsupport::TLoopbackServer server_;
};

} // namespace mrmstest
