// The four things degrib does for the program: inventory, decode to a float grid file, grid
// metadata and point probes. Each returns the process exit code; errors are printed on standard
// output as "ERROR: ..." lines (the program reads only standard output), and no output file is
// left behind by a failed run. A file whose last message is cut off is the one partial answer: the
// inventory and the decode of every message give what the whole messages hold, name the cut one
// on an error line and exit with kExitFailure.
#pragma once

#include <string>

namespace degrib {

enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

struct Options {
    std::string gribFile;
    bool inventory = false; // -I
    bool data = false;      // -Data
    bool convert = false;   // -C
    bool meta = false;      // -Met
    bool probe = false;     // -P
    bool version = false;   // -V
    bool noLabel = false;   // -nLabel
    std::string out;        // -out
    std::string index;      // -Index
    std::string msg;        // -msg: "all", "0" or a message number from 1
    std::string pointFile;  // -pntFile
    std::string interp;     // -Interp
    std::string cells;      // -cells
    std::string pointStyle; // -pntStyle
};

// Parses argv; on a usage error returns false and sets `error`.
bool ParseOptions(int argc, char **argv, Options &options, std::string &error);

int RunInventory(const Options &options);
int RunDecode(const Options &options);
int RunMetadata(const Options &options);
int RunProbe(const Options &options);
int RunVersion();

// Prints "ERROR: " + message on standard output.
void PrintError(const std::string &message);

// Removes, from the folder of `path`, the temporary files ("name.part<pid>") that runs which
// ended without renaming them left behind: those whose process no longer exists.
void ClearDeadTemporaries(const std::string &path);

// Writes `bytes` to `path` through a temporary file in the same folder renamed into place, so that
// readers never see a partial file. Returns false and sets `error` on failure (nothing left behind).
bool WriteFileAtomically(const std::string &path, const void *bytes, size_t size, std::string &error);

} // namespace degrib
