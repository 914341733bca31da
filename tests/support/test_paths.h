// Where the tests find the repository, the build, the real-data fixtures and the programs they run.
// The folders differ from one checkout to the next, so they live in one source the build generates
// (test_paths.cpp in the build folder), not on every test's compile line: a test object is then the
// same in every checkout and a fresh clone takes it from the compiler cache. Included into every
// test and benchmark source by the build.
#pragma once

namespace viz4_test_paths {
const char* Fixtures();
const char* SourceDir();
const char* BinaryDir();
const char* ProgramExe();
const char* NetCDFDecoder();
const char* CMakeCommand();
} // namespace viz4_test_paths

#define VIZ4_FIXTURES (::viz4_test_paths::Fixtures())
#define VIZ4_SOURCE_DIR (::viz4_test_paths::SourceDir())
#define VIZ4_BINARY_DIR (::viz4_test_paths::BinaryDir())
#define VIZ4_EXE (::viz4_test_paths::ProgramExe())
#define VIZ4_NCDECODE (::viz4_test_paths::NetCDFDecoder())
#define VIZ4_CMAKE (::viz4_test_paths::CMakeCommand())
