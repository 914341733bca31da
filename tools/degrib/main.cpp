// degrib: the GRIB decoder program the workstation runs as a child process.
//
//   degrib FILE -I                                          inventory on standard output
//   degrib FILE -Data -out D -Index I -msg 0|all|N          grids as little-endian float32
//   degrib FILE -C -msg 1 -Met -Interp 1 -out M             grid metadata ("SECTION | KEY | VALUE")
//   degrib FILE -out O -P -msg 1 -pntFile F -Interp bilinear -nLabel -cells true -pntStyle 1
//   degrib -V                                               version
#include "commands.h"

#include <cstdio>
#include <exception>

int main(int argc, char **argv) {
    using namespace degrib;
    try {
        Options options;
        std::string error;
        if (!ParseOptions(argc, argv, options, error)) {
            PrintError(error);
            return kExitUsage;
        }
        if (options.version)
            return RunVersion();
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
