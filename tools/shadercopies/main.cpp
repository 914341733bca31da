// viz4-shadercopies <shader folder> <output folder> <entry point list>
//
// Compiles every shader file and entry point of the list (tools/shadercopies/entry_points.txt) into
// the compiled copy the program reads beside the source: "<file>.cso" for the first entry point the
// list gives a file, "<file>.<entry point>.cso" for each other. The copies are written under the
// output folder with the files' own relative paths, for the install to lay beside the sources.
#include "platform/hlsl/hlsl_compiler.h"
#include "platform/hlsl/shader_cache.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
namespace hlsl = platform::hlsl;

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
    std::set<std::string> seen; // files whose "<file>.cso" is taken
    int made = 0, lineNumber = 0;
    for (std::string line; std::getline(list, line);) {
        ++lineNumber;
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string file, entry, profile;
        hlsl::Stage stage;
        if (!(words >> file >> entry >> profile) || !hlsl::StageFromProfile(profile, stage)) {
            std::fprintf(stderr, "viz4-shadercopies: line %d is not <file> <entry point> <profile>: %s\n",
                         lineNumber, line.c_str());
            return 1;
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
