// The whole content of a file as text, for tests that compare what a program wrote; and a copy of a
// shared fixture in a folder of the test's own.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// Empty when the file cannot be read.
inline std::string Slurp(const std::filesystem::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The file copied into folder (made if missing; a copy already there is kept), its path; the file's
// own path when it cannot be copied. The loaders take a file only while no other process has it
// open, and tests running beside each other load the same fixtures: a test that loads a fixture many
// times loads its own copy.
inline std::filesystem::path OwnCopy(const std::filesystem::path &file, const std::filesystem::path &folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path copy = folder / file.filename();
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::skip_existing, ec);
    return !ec && std::filesystem::exists(copy, ec) ? copy : file;
}

} // namespace testsupport
