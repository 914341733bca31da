// Forecast-model definitions, GRIB fields fetched by inventory byte ranges, and model projections.
//
// Every model (name, forecast hours, cycle timing, grid projection and size, download URL pattern,
// inventory extension, product list) is described by a "*.config" file in the data folder's
// "ModelConfigs" folder; the table `ModelConfigurations` holds the valid ones and, always last, the
// "Custom GRIB" entry whose products come from "ModelConfigs/CUSTOMGRIB.dat".
//
// GRIB2 fields are fetched one message at a time: the file's inventory (one line per message with
// its byte offset) gives the byte range of each wanted line, fetched with an HTTP range request or
// copied out of a local file. Decoded grids are drawn on a 64 x 64 mesh built from a projection
// file: the latitude and longitude of 64 x 64 evenly spaced points of the grid, which the decoder
// program computes for a user's own GRIB file.
#pragma once

#include "core/globals.h"
#include "render/render_dx11.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Model definition files

// One product: one line of a Parameters section (or of CUSTOMGRIB.dat).
struct TModelProductRecord {
    std::array<bool, 3> Enabled{}; // offered as fill [0], vector [1], contour [2]
    std::string Caption;
    std::string GRIBIdx;  // inventory texts of its GRIB fields, separated by ";"
    std::string ColorPal; // palette name; empty when the line names none
    std::string GRIBUnit; // unit shown with the fill legend
};

// Values of CullMode.
constexpr uint8_t ModelCullNone = 0, ModelCullTrue = 1, ModelCullFalse = 2;

struct TModelConfiguration {
    std::string Caption;
    std::string FileName;     // Caption without blanks
    std::string InvExt;       // appended to an hour's download URL to give its inventory URL
    std::string ProjFile;     // projection file name, or "GFS" for the global latitude/longitude grid
    std::string ProjFilePath; // where the projection file was found
    std::string URLFormat;    // download URL with its date and forecast-hour tokens
    std::vector<TModelProductRecord> Products;
    uint8_t CullMode = ModelCullNone;
    std::array<int32_t, 2> Dims{}; // columns, rows
    TDateTime CurrentCycle = 0;
    std::vector<uint16_t> Hours; // ascending
    uint16_t StartHour = 0;
    uint16_t CycleInterval = 0;
    uint16_t MinsToNewCycle = 0;
    bool Loaded = false;

    void Clear();
    // The newest cycle whose data are expected to be available now (NowUTC); stored in
    // CurrentCycle. The Custom GRIB entry (no cycle interval) answers now and stores nothing.
    TDateTime GetCurrentCycle();
    TDateTime GetCurrentCycleAt(TDateTime Now);
    // URL of one forecast hour's GRIB2 file of the current cycle.
    std::string GetDownloadURL(int ForecastHour) const;
};

// The model table; the last entry is always "Custom GRIB". Rebuilt as a whole by
// LoadModelConfigurations under the exclusive lock; readers on other threads take it shared.
extern std::vector<TModelConfiguration> ModelConfigurations;
extern std::shared_mutex ModelConfigurationsLock;
// Collected error lines of the last load (CR LF ended); empty when every file was valid.
extern std::string ModelConfigErrors;
extern std::atomic<bool> ModelConfigurationsLoaded;

// Reads every "*.config" of the data folder's ModelConfigs folder (unless the table is loaded and
// Reload is false), appends the Custom GRIB entry and computes every model's current cycle.
void LoadModelConfigurations(bool Reload);
// Appends one error line: with a line number n >= 0 "Error: " + Message + " in Line n, " + FilePath,
// without one "Error: " + Message + " in " + FilePath, without either just "Error: " + Message.
// MarkSectionInvalid marks the section being read invalid (only while a file is being read).
void AddModelConfigError(const std::string &Message, const std::string &FilePath, int LineNumber,
                         bool MarkSectionInvalid);
// Reads the Custom GRIB product list; lines that do not make a product are skipped silently and a
// missing file gives an empty list.
void LoadCustomGribProducts(const std::string &FilePath, std::vector<TModelProductRecord> &Products);

// ---------------------------------------------------------------------------------------------
// GRIB fields by inventory byte ranges

// Fetches the GRIB2 messages of the inventory lines that contain FieldText into the file
// Names[Index] (see the model data folder "Model"). Sources[Index] is the inventory URL (the GRIB2
// URL plus a 4-character extension) or a local GRIB file whose inventory the caller wrote.
// Separator: ":" for server inventories, ", " for the decoder's. Folder empty: the data folder's
// "Model/"; InventoryName empty: Names[Index] + ".idx". False when the inventory is missing or
// empty, or an error occurred; true otherwise, also when no line matched.
bool DownloadGRIBFieldsByIndex(int Index, const std::vector<std::string> &Sources,
                               const std::vector<std::string> &Names, const std::string &Separator,
                               const std::string &Folder, const std::string &InventoryName,
                               const std::string &FieldText);

namespace models {

// The three base addresses of the NCEP model data service (FTP web server, its production mirror,
// NOMADS), selected by Settings.modelDataSource 0..2; hosts are settings, tests point them at
// loopback servers.
extern std::array<std::string, 3> ModelDataMirrorPrefixes;

// Milliseconds to wait before a range request when `RequestsThisMinute` requests were made in
// the current UTC minute already: none up to 25, then growing to at most 1500.
uint32_t GRIBRequestThrottleDelay(uint32_t RequestsThisMinute);
// Sets the throttle's state (tests).
void ResetGRIBRequestThrottle();

// The largest byte range taken for an open last inventory line.
extern uint64_t MaxOpenRangeBytes;

// The lines of a text file (CR LF or LF ended); Ok tells whether it could be opened.
std::vector<std::string> ReadTextLines(const std::string &Path, bool *Ok = nullptr);

// Called after every load of the model table (under no lock) so that the frames of the models can
// be sized to it.
void SetModelConfigurationsLoadedHook(std::function<void()> Hook);

} // namespace models

// Status lines of the model download for the model frame, CR LF ended; drained by the frame.
extern std::string ModelStatusText;
extern std::mutex ModelStatusTextLock;
void AddModelStatusText(const std::string &Text);

// ---------------------------------------------------------------------------------------------
// Model projections and GRIB metadata

constexpr int ModelProjectionSide = 64;
constexpr size_t ModelProjectionFileSize = 32768; // 64 x 64 x (latitude, longitude) float32

// 64 x 64 (longitude, latitude) pairs, rows first: 65,536 bytes.
using TModelProjectionTable = std::array<std::array<T2DFloatPoint, ModelProjectionSide>, ModelProjectionSide>;
static_assert(sizeof(TModelProjectionTable) == 65536);

// One vertex of a projection mesh: globe position and texture coordinates (20 bytes).
struct TProjectionVertex {
    float x = 0, y = 0, z = 0, u = 0, v = 0;
};
static_assert(sizeof(TProjectionVertex) == 20);

struct TModelRasterProjectionControl {
    TDirect3DManagedVertexBuffer ModelRasterVB;
    int8_t ModelCurrentProjectionIdx = -1;
};
extern TModelRasterProjectionControl ModelRasterProjection;

// Metadata of one GRIB2 grid as the decoder describes it.
struct TGribMeta {
    std::string projection; // path of its projection file
    std::string MetaString; // the whole metadata text
    int16_t nx = 0, ny = 0;
    uint32_t projHash = 0;
    std::string dUnit;     // unit of the decoded values
    std::string bkUnitStr; // parameter and unit text (at most 255 characters)
    TDateTime refTime = 0;
    bool hZeroVal = false; // missing-value management in use
    bool equirectangular = false;
    bool splitFlag = false; // longitudes forced to -180..180
    bool rfOn = false;
    bool dxyExact = false; // Dx is given in metres
    TFloatPoint minPt, maxPt;
    float fTime = 0;
    float lat1 = 0, lon1 = 0, zeroVal = 0, lat2 = 0, lon2 = 0, dx = 0, dy = 0, fMin = 0, fMax = 0, rfMin = 0, rfMax = 0;
};
extern TGribMeta CustomGribMeta;

// Reads a 32,768-byte projection file into the table ((latitude, longitude) on file become
// (longitude, latitude)); leaves the table alone and answers false for any other size.
bool ReadModelProjectionTable(TModelProjectionTable &Table, const std::string &FileName);
// The 64 x 64 mesh vertices: node [r][c] at the table's point with u = c/63 * scale u and
// v = r/63 * scale v. With scale u = -1 the nodes come from RAPTable (the RAP 32 km grid, 349 x 277)
// at row 10 + 240 r/63 and column 30 + 290 c/63, with the texture window of the pressure analysis.
std::vector<TProjectionVertex> BuildProjectionMeshVertices(const T2DFloatPoint &Scale,
                                                           const TModelProjectionTable &Table);
// (Re)creates Buffer from the table, or, when Table is null, from the projection file.
void CreateProjectionVertexBuffer(TDirect3DManagedVertexBuffer &Buffer, const T2DFloatPoint &Scale,
                                  const std::string &FileName, const TModelProjectionTable *Table);
// Vertices of a latitude/longitude patch: (n + 2) x (n + 2) nodes between the corners with
// n = round(longitude span / step); corner texture coordinates as given.
std::vector<TProjectionVertex> BuildLatLonPatchVertices(double Lon1, double Lat1, double Lon2, double Lat2,
                                                        const std::array<T2DFloatPoint, 4> &CornerUV,
                                                        double StepDegrees);
void SetModelRasterProjection(int ConfigIndex);
void ResetModelRasterProjection(int Index);

// Reads the decoder's metadata text into Meta (see the key table of the projection files).
void ParseGribMeta(TGribMeta &Meta, const std::string &Text);
// Turns the decoder's probe output of the 4,096 points of "pf.dat" into a 32,768-byte projection
// file; false (and no file) when the probe output does not hold 64 whole rows.
bool ConvertProbeToProjection(const std::string &ProbeFile, const std::string &ProjectionFile);
// The point file of the probe: 4,096 lines "k,Y,X" with Y = r/63 * ny and X = c/63 * nx.
std::string ProjectionPointFileText(int Nx, int Ny);
// Fills Meta from the decoder (when its nx is 0) and makes sure the grid's projection file exists
// in the data folder (named by the grid's hash); returns its path in ProjectionPath and Meta.projection.
void LoadGribMetaAndProjection(const std::string &GribFile, TGribMeta &Meta, std::string &ProjectionPath);
