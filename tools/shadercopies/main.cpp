// viz4-shadercopies <shader folder> <output folder> <entry point list>
//
// Compiles every shader file and entry point of the list (tools/shadercopies/entry_points.txt) into
// the compiled copy the program reads beside the source: "<file>.cso" for the first entry point the
// list gives a file, "<file>.<entry point>.cso" for each other. The copies are written under the
// output folder with the files' own relative paths, for the install to lay beside the sources.
// A template of the list (a line with a fourth word) is filled as the device fills it with the
// settings of a new installation, and its copy written into the output's Generated/ folder under the
// key of the filled text, where the program looks for the copy of the text it made.
#include "core/globals_files.h"
#include "core/settings.h"
#include "gis/terrain/terrain_draw.h"
#include "imagery/goes16_products.h"
#include "imagery/goes_multispectral.h"
#include "platform/hlsl/hlsl_compiler.h"
#include "platform/hlsl/shader_cache.h"
#include "platform/os/mem_ini_file.h"
#include "render/render_dx11.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
namespace hlsl = platform::hlsl;

namespace {

// The template's texts as the program fills it at start (reading the file as the program does), or
// false for a filling this tool does not know.
bool FillTemplate(const fs::path &file, const std::string &filling, std::vector<std::string> &texts) {
    texts.clear();
    if (filling == "precip-typing") {
        texts.push_back(PreprocessPrecipTypeShader(ReadAllTextAnsi(file.string()), false));
    } else if (filling == "goes-built-in-rgb") {
        // The satellite layer's two built-in composites, "True Color" the default one.
        const std::string source = ReadAllTextAnsi(file.string());
        for (const auto &d : MakeBuiltInMultispectralRGBProducts())
            texts.push_back(FillMultispectralRGBTemplate(source, *d, d->HLSL()));
    } else if (filling == "terrain" || filling == "terrain-ocean") {
        std::ifstream in(file, std::ios::binary);
        const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The land shader takes the options of lines drawn over the ocean only; the ocean shader not.
        texts.push_back(ApplyTerrainShaderTemplate(raw, filling == "terrain"));
    }
    return !texts.empty();
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <shader folder> <output folder> <entry point list>\n", argv[0]);
        return 2;
    }
    const fs::path sources = argv[1], output = argv[2];
    std::ifstream list(argv[3]);
    if (!list) {
        std::fprintf(stderr, "viz4-shadercopies: cannot read %s\n", argv[3]);
        return 1;
    }
    // The settings and configuration of a new installation, which fill the templates.
    const TMemIniFile empty("");
    core::ReadSettingsFrom(empty, Settings);
    core::ReadConfigurationFrom(empty, Configuration);
    // The copies of filled templates are named by their text: those of earlier fillings go.
    const fs::path generated = output / "Generated";
    std::error_code removed;
    fs::remove_all(generated, removed);
    fs::create_directories(generated, removed);
    std::set<std::string> seen; // files whose "<file>.cso" is taken
    int made = 0, lineNumber = 0;
    for (std::string line; std::getline(list, line);) {
        ++lineNumber;
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string file, entry, profile, filling;
        hlsl::Stage stage;
        if (!(words >> file >> entry >> profile) || !hlsl::StageFromProfile(profile, stage)) {
            std::fprintf(stderr, "viz4-shadercopies: line %d is not <file> <entry point> <profile>: %s\n", lineNumber,
                         line.c_str());
            return 1;
        }
        if (words >> filling) {
            std::vector<std::string> texts;
            if (!fs::is_regular_file(sources / file) || !FillTemplate(sources / file, filling, texts)) {
                std::fprintf(stderr, "viz4-shadercopies: line %d: cannot fill %s as '%s'\n", lineNumber, file.c_str(),
                             filling.c_str());
                return 1;
            }
            for (const std::string &text : texts) {
                const hlsl::CacheResult r = hlsl::LoadOrCompileText(text, entry, stage, generated);
                if (r.outcome != hlsl::CacheOutcome::Compiled && r.outcome != hlsl::CacheOutcome::LoadedFromCache) {
                    std::fprintf(stderr, "viz4-shadercopies: %s (%s, filled as '%s') does not compile:\n%s\n",
                                 file.c_str(), entry.c_str(), filling.c_str(), r.errors.c_str());
                    return 1;
                }
                ++made;
            }
            continue;
        }
        std::string text;
        if (!hlsl::ReadShaderSource(sources / file, text)) {
            std::fprintf(stderr, "viz4-shadercopies: cannot read %s\n", (sources / file).c_str());
            return 1;
        }
        std::vector<uint8_t> blob;
        std::string errors;
        if (!hlsl::CompileToBlob(text, entry, stage, blob, errors)) {
            std::fprintf(stderr, "viz4-shadercopies: %s (%s) does not compile:\n%s\n", file.c_str(), entry.c_str(),
                         errors.c_str());
            return 1;
        }
        const fs::path target = output / file;
        const fs::path copy =
            seen.insert(file).second ? hlsl::CompiledCopyPath(target) : hlsl::CompiledCopyPath(target, entry);
        std::error_code ec;
        fs::create_directories(copy.parent_path(), ec);
        if (!hlsl::WriteFileAtomically(copy, blob)) {
            std::fprintf(stderr, "viz4-shadercopies: cannot write %s\n", copy.c_str());
            return 1;
        }
        ++made;
    }
    std::printf("viz4-shadercopies: %d compiled copies in %s\n", made, output.c_str());
    return 0;
}
