// The decoder program's output for a real NDFD file (four 339 x 224 grids) cut short and with its
// index cut or changed: the whole-output check names what is wrong, and the loaders' readers take no
// grid that the .dat does not hold whole.
#include "models_test_support.h"

#include "core/globals_process.h"
#include "models/forecast_products.h"
#include "models/model_pro_products.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

std::string Replaced(std::string text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(DegribOutputCut, CutAndChangedOutputOfARealFile) {
    const fs::path folder = fs::temp_directory_path() / ("viz4_degrib_output_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string dat = (folder / "out.dat").string(), ind = (folder / "out.ind").string();
    std::string printed;
    RunProcessCaptureOutput({modelstest::DegribProgram(), modelstest::Fixture("dspr.temp.bin"), "-Data", "-out", dat,
                             "-Index", ind, "-msg", "0"},
                            folder.string(), printed);
    const std::string wholeDat = modelstest::ReadBytes(dat), wholeInd = modelstest::ReadBytes(ind);
    const size_t grid = 339 * 224 * 4;
    ASSERT_EQ(wholeDat.size(), 4 * grid) << printed;

    struct Case {
        std::string name, dat, ind;
        std::string damage; // empty for the whole output
        int wholeGrids;     // frames the NDFD reader takes
    };
    std::vector<Case> cases = {{"whole", wholeDat, wholeInd, "", 4}};
    for (const size_t at : {size_t(0), size_t(1000), grid - 1, grid, 2 * grid + 7, 4 * grid - 4, 4 * grid - 1})
        cases.push_back({".dat cut at " + std::to_string(at), wholeDat.substr(0, at), wholeInd,
                         "the grids take 1214976 bytes, the .dat file holds " + std::to_string(at), int(at / grid)});
    cases.push_back({".dat with more", wholeDat + "xxxx", wholeInd,
                     "the grids take 1214976 bytes, the .dat file holds 1214980", 4});
    const size_t secondLine = wholeInd.find('\n') + 1;
    cases.push_back({".ind cut inside a line", wholeDat, wholeInd.substr(0, secondLine + 30),
                     "index line 2 is not a whole grid line", 4});
    cases.push_back({".ind cut before its last newline", wholeDat, wholeInd.substr(0, wholeInd.size() - 1),
                     "index line 4 is not a whole grid line", 4});
    cases.push_back({".ind one line short", wholeDat, wholeInd.substr(0, secondLine),
                     "the grids take 303744 bytes, the .dat file holds 1214976", 4});
    cases.push_back({"a grid size changed", wholeDat,
                     Replaced(wholeInd, "339 x 224, byte 303744", "339 x 225, byte 303744"),
                     "grid 2 starts at byte 607488, the grids before it end at 608844", 4});
    cases.push_back({"a grid place changed", wholeDat, Replaced(wholeInd, "byte 607488", "byte 607489"),
                     "grid 2 starts at byte 607489, the grids before it end at 607488", 4});
    cases.push_back({"no index", wholeDat, "", "the index lists no grid", 4});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        modelstest::WriteBytes(dat, c.dat);
        std::string damage;
        models::ReadDecodedGridPlaces(c.ind, c.dat.size(), damage);
        EXPECT_EQ(damage, c.damage);
        // The model loader takes grids only when the .dat holds as many whole ones as the index lists.
        const auto listed = models::ReadDecodedGridIndex(c.ind);
        if (c.dat.size() != wholeDat.size()) {
            EXPECT_NE(c.dat.size(), listed.size() * grid);
        }
        // The NDFD loader reads a frame only when the .dat holds it whole.
        for (int k = 0; k < 4; ++k) {
            std::vector<float> values;
            modelstest::WriteBytes(dat, c.dat);
            EXPECT_EQ(ReadNDFDGridFrame(k, dat, values, 339, 224), k < c.wholeGrids) << k;
        }
    }
    fs::remove_all(folder);
}

} // namespace
