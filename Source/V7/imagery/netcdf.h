// GOES-R ABI Level 2 Cloud and Moisture Imagery files (netCDF) that the user imports: one file is one
// frame of one band on the imager's fixed grid or on a Lambert conformal grid. The file is read
// through the netCDF library linked into the program; every shape and size is checked against the
// file's own declarations before anything is read into memory.
#pragma once

#include "core/globals.h"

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

// Reads one file into the record; a file that cannot be used leaves its reason in error_str.
void LoadGOESNetCDF(const std::string &file, TGOESNetCDF &record);
// The description the loader window shows.
std::vector<std::string> GOESNetCDFInfoLines(const TGOESNetCDF &record);
// Spherical Lambert conformal conic, inverse: (x, y) metres on a sphere of radius R to degrees.
void LambertConformalToLatLon(double R, double x, double y, double lon0, double lat1, double lat2, double &lon,
                              double &lat);
