// GOES-R ABI Level 2 Cloud and Moisture Imagery files (netCDF) that the user imports: one file is one
// frame of one band on the imager's fixed grid or on a Lambert conformal grid. Files come from
// anywhere, and the netCDF and HDF5 libraries can crash, loop or damage memory on a damaged one, so
// the program never opens them itself: the decoder program "viz4-ncdecode" reads each file in a
// child process with a time limit and a memory cap and hands back only the decoded record. Every
// shape and size is checked against the file's own declarations before anything is read into memory.
#pragma once

#include "core/globals.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct TGOESNetCDF {
    std::string error_str; // empty, or the load error text
    bool LambertProj = false;
    uint32_t XDim = 0, YDim = 0;
    TDateTime timestamp = 0; // UTC
    uint8_t BandId = 0;
    int32_t BandId_id = -1; // variable id of "band_id"; -1 absent, -2 a multiband file
    float ArrScaleFactor = 0, ArrOffset = 0;
    float XScale = 0, XOffset = 0, YScale = 0, YOffset = 0;
    float LatOrigin = 0, LonOrigin = 0;
    float SParallel = 0;
    std::vector<uint16_t> GOES_DATA;               // YDim x XDim samples, rows of y, rescaled
    std::vector<uint16_t> XCoords, YCoords;        // Lambert files only
    double MaxVal = 0, MinVal = 0, AvgVal = 0;     // physical units
    std::vector<float> XCoordsFloat, YCoordsFloat; // metres, Lambert files only
};

// Largest grid side accepted: the ABI's finest full-disk grid (0.5 km, 21,696 samples).
constexpr uint32_t GOESNetCDFMaxSide = 21696;

// Frame samples: 0 is no-data (the palette's first texel is transparent); data take the codes from
// GOESNetCDFLowestCode up, the first one that samples the palette past its transparent texel.
constexpr uint16_t GOESNetCDFNoData = 0;
constexpr uint16_t GOESNetCDFLowestCode = 65;

// Reads one file into the record through the decoder program; a file that cannot be used leaves its
// reason in error_str, and one the decoder could not read (a crash, a hang, memory beyond its cap)
// says "this file could not be read" with the reason. GOESPerspectiveHeightKm takes the file's.
void LoadGOESNetCDF(const std::string &file, TGOESNetCDF &record);
// The error text of a file that could not be read, with the reason.
std::string GOESNetCDFUnreadable(const std::string &reason);

// The decoder program: empty finds "viz4-ncdecode" in the data folder, then beside this program.
extern std::string NetCDFDecoderProgram;
// How long the decoder may take for one file, in milliseconds.
extern std::atomic<uint32_t> NetCDFDecodeTimeoutMs;
// The address space the decoder may map beyond its own at start: a 0.5 km full disk (21,696 x 21,696
// samples) is 0.9 GB once read.
extern std::atomic<uint32_t> NetCDFDecodeMemoryMiB;

// The decoder program's side. Reads the file in this process (sets GOESPerspectiveHeightKm).
void DecodeGOESNetCDF(const std::string &file, TGOESNetCDF &record);
// The decoded record as the decoder hands it back, and reading it: False for anything but a whole,
// consistent record. `height` is GOESPerspectiveHeightKm after the read.
bool WriteGOESNetCDFRecord(const std::string &path, const TGOESNetCDF &record, double height);
bool ReadGOESNetCDFRecord(const std::string &path, TGOESNetCDF &record, double &height);
// The description the loader window shows.
std::vector<std::string> GOESNetCDFInfoLines(const TGOESNetCDF &record);
// Spherical Lambert conformal conic, inverse: (x, y) metres on a sphere of radius R to degrees.
void LambertConformalToLatLon(double R, double x, double y, double lon0, double lat1, double lat2, double &lon,
                              double &lat);
