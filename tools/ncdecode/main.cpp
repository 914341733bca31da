// viz4-ncdecode: reads one imported netCDF file for the program, as its child process.
//
//   viz4-ncdecode --memory-mib M --seconds S FILE RECORD
//
// Decodes FILE as the GOES-R manual import reads it and writes the decoded record to RECORD as it
// reads: the program passes its pipe ("/dev/fd/3") and takes the samples straight into its frame, so
// the grid is never held here whole nor written to disk. A RECORD that names a file is written
// through a temporary name, so that it exists only whole. A file the import refuses is a record with
// its error text. The netCDF and HDF5 libraries run here, with M MiB of address space beyond what the
// process maps when it starts and S seconds of the reading's time (its processor time, summed over
// the threads that inflate the samples, is held to S for each of them), so a damaged file that makes
// them loop, allocate without end or damage their heap ends this process only. Exit status: 0 with a
// record, 3 when the reading needed more memory than the cap, 2 for a wrong command line, 1 when the
// record could not be written.
#include "imagery/netcdf.h"
#include "imagery/raster_engine.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

namespace {

void Limit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit limit{soft, hard};
    setrlimit(resource, &limit);
}

// The address space this process maps now: the program and its libraries, and under the sanitizers
// their shadow memory of terabytes; the cap is set above it.
rlim_t MappedBytes() {
    unsigned long pages = 0;
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm) {
        if (std::fscanf(statm, "%lu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    return rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE));
}

bool Number(const char *text, unsigned long &value) {
    char *end = nullptr;
    value = std::strtoul(text, &end, 10);
    return end && *end == 0 && end != text && value > 0;
}

} // namespace

int main(int argc, char **argv) {
    unsigned long memoryMiB = 0, seconds = 0;
    if (argc != 7 || std::strcmp(argv[1], "--memory-mib") != 0 || !Number(argv[2], memoryMiB) ||
        std::strcmp(argv[3], "--seconds") != 0 || !Number(argv[4], seconds)) {
        std::fputs("usage: viz4-ncdecode --memory-mib M --seconds S FILE RECORD\n", stderr);
        return 2;
    }
    const std::string file = argv[5], record = argv[6];
    // A few threads inflate the compressed samples; each adds its processor time to the limit's.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    const rlim_t space = MappedBytes() + (rlim_t(memoryMiB) << 20);
    Limit(RLIMIT_AS, space, space);
    Limit(RLIMIT_CPU, seconds * threads, seconds * threads + 1);
    Limit(RLIMIT_CORE, 0, 0);

    const bool pipe = record.rfind("/dev/fd/", 0) == 0;
    const std::string target = pipe ? record : record + ".part";
    std::FILE *out = std::fopen(target.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "viz4-ncdecode: cannot write %s\n", record.c_str());
        return 1;
    }
    GOESPerspectiveHeightKm = NAN; // set only by a file whose imager projection is read
    bool written = false;
    try {
        written = StreamGOESNetCDF(file, out, threads);
    } catch (const std::bad_alloc &) {
        std::fclose(out);
        if (!pipe)
            std::remove(target.c_str());
        return 3;
    }
    written = std::fclose(out) == 0 && written;
    if (!written || (!pipe && std::rename(target.c_str(), record.c_str()) != 0)) {
        if (!pipe)
            std::remove(target.c_str());
        std::fprintf(stderr, "viz4-ncdecode: cannot write %s\n", record.c_str());
        return 1;
    }
    return 0;
}
