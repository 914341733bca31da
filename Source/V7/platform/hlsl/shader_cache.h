// Compiled copies of shader sources, kept beside each source as "<source>.cso".
//
// A copy is used when it is at least as new as its source and its key (source text, entry point,
// stage, compiler version) matches; otherwise the source is compiled and the copy replaced
// atomically (temporary file + rename). A copy whose source is gone is used as it is. A source with
// more than one entry point keeps the copy of the first in "<source>.cso" and each other's in
// "<source>.<entry point>.cso", so that the entry points do not replace each other's copy at every
// start.
//
// Shader text made by the program (a template with its options filled in) has no file of its own:
// its copies are kept in a folder, named by their key.
#pragma once

#include "platform/hlsl/hlsl_compiler.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::hlsl {

enum class CacheOutcome {
    LoadedFromCache, // the compiled copy was used
    Compiled,        // the source was compiled (and the copy written when possible)
    Missing,         // neither source nor compiled copy exists
    CompileFailed,   // the source did not compile; errors holds the compiler's text
    Unreadable,      // only a compiled copy exists and it cannot be used
};

struct CacheResult {
    CacheOutcome outcome = CacheOutcome::Missing;
    std::vector<uint8_t> blob;
    std::string errors;
};

std::filesystem::path CompiledCopyPath(const std::filesystem::path &source);
// The copy of an entry point that is not the one of "<source>.cso".
std::filesystem::path CompiledCopyPath(const std::filesystem::path &source, std::string_view entryPoint);

CacheResult LoadOrCompile(const std::filesystem::path &source, std::string_view entryPoint, Stage stage);

// The same for shader text made by the program; the copies go to `folder` (made when missing). A
// folder that cannot be written only costs a compile each time.
CacheResult LoadOrCompileText(std::string_view text, std::string_view entryPoint, Stage stage,
                              const std::filesystem::path &folder);

// Reads a shader source as 8-bit text: a UTF-8 byte-order mark is dropped, UTF-16 text (by its
// mark) becomes UTF-8. False when the file cannot be read.
bool ReadShaderSource(const std::filesystem::path &path, std::string &text);

// Writes bytes to path through a temporary file in the same folder and a rename.
bool WriteFileAtomically(const std::filesystem::path &path, const std::vector<uint8_t> &bytes);

// Counters of this process, for tests and the benchmark.
struct CacheCounters {
    std::atomic<uint64_t> compiled{0};
    std::atomic<uint64_t> loaded{0};
};
CacheCounters &Counters();

} // namespace platform::hlsl
