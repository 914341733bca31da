// degrib: the GRIB decoder program the workstation runs as a child process.
//
//   degrib FILE -I                                          inventory on standard output
//   degrib FILE -Data -out D -Index I -msg 0|all|N          grids as little-endian float32
//   degrib FILE -C -msg 1 -Met -Interp 1 -out M             grid metadata ("SECTION | KEY | VALUE")
//   degrib FILE -out O -P -msg 1 -pntFile F -Interp bilinear -nLabel -cells true -pntStyle 1
//   degrib -V                                               version
#include "commands.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

// Packed data are checked against their sections before ecCodes unpacks them; should a fault get
// through all the same, it ends only this run, as a failed one: an error line and exit code 1,
// with no output file written (outputs are renamed into place only when complete). Tests set
// DEGRIB_NO_FAULT_HANDLER so that such a fault shows as the crash it is.
void FaultWhileDecoding(int) {
    static const char line[] = "ERROR: damaged GRIB data (invalid memory access while decoding)\n";
    [[maybe_unused]] const auto written = ::write(1, line, sizeof line - 1);
    ::_exit(1);
}

void CatchDecodingFaults() {
    const char *off = std::getenv("DEGRIB_NO_FAULT_HANDLER");
    if (off && *off && std::strcmp(off, "0") != 0)
        return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = FaultWhileDecoding;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        sigaction(signal, &action, nullptr);
}

} // namespace

int main(int argc, char **argv) {
    using namespace degrib;
    CatchDecodingFaults();
    try {
        Options options;
        std::string error;
        if (!ParseOptions(argc, argv, options, error)) {
            PrintError(error);
            return kExitUsage;
        }
        if (options.version)
            return RunVersion();
        if (options.data || options.meta || options.probe) {
            ClearDeadTemporaries(options.out);
            ClearDeadTemporaries(options.index);
        }
        if (options.inventory)
            return RunInventory(options);
        if (options.probe)
            return RunProbe(options);
        if (options.meta)
            return RunMetadata(options);
        if (options.data)
            return RunDecode(options);
        PrintError("nothing to do: give -I, -Data, -C -Met or -P");
        return kExitUsage;
    } catch (const std::exception &e) {
        PrintError(e.what());
        return kExitFailure;
    }
}
