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
//
// A user's selection (model, forecast hour or hour range, up to four products) is turned into
// GRIB2 files and frames by the download manager thread: one load command per hour and product
// slot, its fields fetched into the data folder's "Model" folder and decoded by a product loader
// thread each, one decode at a time. Frames hold per model and forecast hour the value textures of
// the fill, contour and second fill products and the packed speed and direction cells of the vector
// product; the renderer draws and frees them on its own thread.
#pragma once

#include "core/basic_products.h"
#include "core/globals.h"
#include "core/networking.h"
#include "core/shared_value.h"
#include "render/render_dx11.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <semaphore.h>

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
// Names[Index] (see the model data folder "Model"): exactly each message's bytes, up to the next
// message's start; the lines of the fields of one message each take that whole message.
// Sources[Index] is the inventory URL (the GRIB2 URL plus a 4-character extension) or a local GRIB
// file whose inventory the caller wrote. Separator: ":" for server inventories, ", " for the
// decoder's. Folder empty: the data folder's "Model/"; InventoryName empty: Names[Index] + ".idx".
// False when the inventory is missing or empty, or an error occurred; true otherwise, also when no
// line matched.
bool DownloadGRIBFieldsByIndex(int Index, const std::vector<std::string> &Sources,
                               const std::vector<std::string> &Names, const std::string &Separator,
                               const std::string &Folder, const std::string &InventoryName,
                               const std::string &FieldText);

namespace models {

// The three base addresses of the NCEP model data service (FTP web server, its production mirror,
// NOMADS) as model definition files name them; a download URL that starts with any of them goes to
// the mirror Settings.modelDataSource selects, on its configured host (SetModelDataMirrorHosts).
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
    // The mesh is a latitude/longitude patch of our own (a global grid or a user's latitude/longitude
    // file), whose triangles face outwards: its far side is culled whatever the model's CullMode.
    std::atomic<bool> LatLonPatch{false};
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
    TDateTime validTime = 0; // the time the grid is valid for (the end of an accumulation)
    bool hZeroVal = false;   // missing-value management in use
    bool equirectangular = false;
    bool splitFlag = false; // longitudes forced to -180..180
    bool rfOn = false;
    bool dxyExact = false; // Dx is given in metres
    TFloatPoint minPt, maxPt;
    float fTime = 0;
    float lat1 = 0, lon1 = 0, zeroVal = 0, lat2 = 0, lon2 = 0, dx = 0, dy = 0, fMin = 0, fMax = 0, rfMin = 0, rfMax = 0;
    // Longitude of the decoded grid's first column: lon1 before a grid wrapping the globe is given
    // as -180..180 (the texture still starts at this column).
    float gridLon1 = 0;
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
// Corner texture coordinates of the 0..360 E, -90..90 patch for a global latitude/longitude grid
// of Columns x Rows points, so that every texel centre lies on its grid point: the texture is
// Columns + 1 texels wide, its last column the first again at 360 E.
std::array<T2DFloatPoint, 4> GlobalGridCornerUV(int Columns, int Rows);
// The patch of a custom latitude/longitude grid (decoded rows from the south, points from the west):
// every texel centre on its grid point, from the first column's longitude eastwards, a grid that
// wraps the globe over a full turn (its texture then one column wider, LatLonGridWrapsGlobe).
std::vector<TProjectionVertex> CustomLatLonPatchVertices(const TGribMeta &Meta, double StepDegrees);
void SetModelRasterProjection(int ConfigIndex);
void ResetModelRasterProjection(int Index);
// Whether a latitude/longitude grid's columns go round the globe: its last column plus one step reaches
// its first again (within a thousandth of a step, for increments that are not exact binary fractions).
bool LatLonGridWrapsGlobe(const TGribMeta &Meta);
// Whether the configuration's grid goes round the globe: "GFS" (0 to 360 E), or the user's own
// latitude/longitude file when it does. Its value textures then carry the wrap column (WithWrapColumn).
bool ModelGridWrapsGlobe(size_t ConfigIndex);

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

// ---------------------------------------------------------------------------------------------
// Model data downloads

// The four product slots of a selection, in the order of ProductsStatus.modelProProdIndices.
constexpr uint8_t ModelSlotFill = 0, ModelSlotVector = 1, ModelSlotContour = 2, ModelSlotFill2 = 3;
constexpr int ModelSlotCount = 4;

// The slot's text in file names and status lines: "VEC" (vector), "CON" (contour), "FILL" otherwise.
std::string ModelSlotText(uint8_t TypeIdx);

// One forecast hour of one product slot, as the download manager hands it to a product loader.
struct TModelDataLoadCommand {
    std::string GRIBFields; // the product's GRIBIdx: inventory texts separated by ";"
    uint8_t TypeIdx = 0;    // product slot
    uint8_t ModelIdx = 0;   // index into ModelConfigurations
    uint16_t ModelHourIdx = 0;
    uint16_t ModelHour = 0;    // forecast hour
    uint16_t ModelProduct = 0; // index into the model's Products
    TDateTime RunHour = 0;     // the model's cycle when the command was made (UTC)

    // Empties the text and sets every number to 0.
    void Clear();
    // Same model, slot, forecast hour, product and cycle (the fields text and hour index are not compared).
    bool CompareEquals(const TModelDataLoadCommand &Other) const;
    // [data folder + "Model/"] + ModelIdx [+ "_" + slot text, with type for slots other than fill] + "_" +
    // hour "000" + "_" + product + "_" + field number + "_" + cycle "yyyymmddhh" + ".grib2".
    std::string GetFileName(int FieldNumber, bool WithType, bool WithFolder) const;
};

namespace models {
// The field identifiers of a product's GRIBIdx (none for an empty text).
std::vector<std::string> SplitGRIBFields(const std::string &GRIBFields);
// Slot text and forecast hour as status lines name a command: "VEC hr 6".
std::string SlotHourText(const TModelDataLoadCommand &Command);
} // namespace models

// The last command issued per slot; a command equal to it is not issued again. Shared by the
// manager, the loaders (which clear an entry whose load failed) and the model frame.
extern std::array<TModelDataLoadCommand, ModelSlotCount> ModelLastCommands;
extern std::mutex ModelLastCommandsLock;
// Clears the slot's entry when it still holds this command, so that the next pass fetches it again.
void ForgetModelLastCommand(int Slot, const TModelDataLoadCommand &Command);
// The wait before a model host that failed is asked again: a minute after its first failure, doubled
// at each further one up to 5 minutes (rather than every minute for as long as it fails); an answer of
// the host ends it. Guarded by ModelLastCommandsLock.
extern net::TRetryBackoff ModelHostRetry;

// The model fields on the map and the host they came from. A loader that has drawn a field notes it
// (NoteModelFieldShown); while that field is still selected and held by the frames, the map names its
// model host when the host fails, with the age of the run still drawn: one line for the model,
// naming the fields of every slot that draws. RefreshModelShownLine works it out again from the
// selection (each download pass; a slot set to None or the layer off takes its field out), and
// ForgetModelShownFields drops every field ("Clear": the frames are freed).
void NoteModelFieldShown(const TModelDataLoadCommand &Command);
void RefreshModelShownLine();
void ForgetModelShownFields();

// The user's own GRIB file, the source of the Custom GRIB model (set by the model frame).
extern core::TSharedText CustomGribFile;
// The decoder's inventory of a user's GRIB file lies beside it, named after the whole file: "x.grb.idx",
// "x.grib2.idx". The model frame shows and the download reads this one file.
std::string CustomGribInventoryPath(const std::string &GribFile);
// Writes the decoder's inventory of the file to CustomGribInventoryPath; false (with a status line)
// when it cannot be written.
bool GenerateCustomGribInventory(const std::string &GribFile);

// The download manager: walks the selected forecast hours, issues the load commands and fetches their
// fields. One instance at most; a request while it works makes it run one more pass.
class TModelDataDownloadManager : public TZRK4ProductLoaderThread {
public:
    // Set by "Abort download": the hour loop ends after the current hour and a pending repeat is dropped.
    std::atomic<bool> LoadAbortFlag{false};

    TModelDataDownloadManager() = default;
    ~TModelDataDownloadManager() override { WaitFor(); }
    // One pass over the selection (steps 2 to 4 of the thread's loop; also without the thread, for tests).
    void Pass();

protected:
    void Execute() override;
};

// Starts the manager, or asks the running one for one more pass; nothing before the device exists.
void RequestModelDataDownload();
// The frame's "Abort download" button.
void AbortModelDataDownload();
// Waits until the manager and every product loader have ended (tests; the program never waits).
void WaitForModelDataThreads();
// Issues the commands of one forecast hour of the selected model (its index in the model's Hours).
void DownloadModelHour(int HourIdx);
// Fetches (or copies out of the user's file) the command's fields, then starts its loader.
void FetchModelHourSlot(int Slot, const TModelDataLoadCommand &Command);
// A product loader for the slot and command, started at once; finished loaders are freed here.
void StartModelProductLoader(int Slot, const TModelDataLoadCommand &Command);

// ---------------------------------------------------------------------------------------------
// Model loop

// The forecast hours shown as a loop. The download manager initialises it on every pass and grows its
// end hour by hour; the loop player and the model layers (rendering and UI threads) read and move it.
// Every field is a shared value: writers on one thread, readers on others, no lock.
struct TModelLoopState {
    core::TShared<TDateTime> CurrentTime;        // loop time while paused or dragged
    core::TShared<TDateTime> StartTime, EndTime; // valid times of the first and last loaded hour
    core::TShared<int32_t> StartIndex, EndIndex; // hour indices of the loop ends
    core::TShared<int64_t> ClockOffset;          // added to the frame clock while playing
    core::TShared<bool> Playing;
    core::TShared<bool> Reselect;              // the frame pair must be worked out again
    core::TShared<double> Position;            // fractional hour index of this frame
    core::TShared<int32_t> FrameA, FrameB{-1}; // hour indices drawn; B is -1 when A is drawn alone
    core::TShared<TDateTime> ShownValidTime;   // valid time displayed for the model layers: its run + hour
    core::TShared<TDateTime> ShownRun;         // the run of the data of hour A; 0 when it holds none
};
extern TModelLoopState ModelLoop;
// Sets the loop's ends and zeroes its clock offset.
void InitModelLoop(int32_t StartIndex, int32_t EndIndex, TDateTime StartTime, TDateTime EndTime);

// The loop player. Times are valid times; the frame clock is the renderer's (render::FrameClockNow).
// round(hours from start to end * per-hour time + base time) ms.
int64_t ModelLoopDuration();
// The loop time of the playing loop: a run over the duration, then a rest of the end delay.
TDateTime CurrentModelLoopTime();
void PlayModelLoop();
void PauseModelLoop();
// Pause, then one forecast hour back or ahead (or to the loop's start or end).
void StepModelLoopBackward(bool ToStart);
void StepModelLoopForward(bool ToEnd);
// The fractional hour index of the loop time (whole hours without frame blending).
double ModelLoopFramePosition();
// Works out the hours to draw (frame A, frame B, the blend position) once a frame and answers whether
// hour A is within the slot's frames.
bool SelectModelLoopFrame(int Slot);

// ---------------------------------------------------------------------------------------------
// Model frames

// The model engine's own counting semaphore over an unnamed system semaphore (not the platform's
// named ones). Create and Acquire raise std::system_error when the system call fails.
class TSemaphore {
public:
    TSemaphore(int32_t InitialCount, int32_t MaximumCount);
    ~TSemaphore();
    TSemaphore(const TSemaphore &) = delete;
    TSemaphore &operator=(const TSemaphore &) = delete;
    void Acquire();
    // Releases Count and returns the count before; raises when the maximum would be passed.
    int32_t Release(int32_t Count);
    void Release();

private:
    sem_t handle_;
    int32_t maximum_;
    std::mutex releaseLock_;
};
// One decode at a time in the model engine (initial and maximum count 1).
extern TSemaphore ModelLoadSemaphore;

// Packed speed and direction cells of one forecast hour of a vector product, rows from the south.
// A cell holds round(knots) * 360 + round(direction the wind comes from, 0..359), 0 when missing; a
// scalar product (one field) holds round(value + 16384), clamped to 1..65535.
struct TModelVectorCells {
    int32_t Columns = 0, Rows = 0;
    std::vector<uint16_t> Cells; // row after row

    bool Empty() const { return Cells.empty(); }
    // The cell, 0 outside the grid.
    uint16_t At(int32_t Column, int32_t Row) const;
    void Free();
};

// One hour's vector product. The loader writes TempVecArr and sets ModelWindArrReload; the renderer
// adopts it into VecArr. Both hold ModelVectorRenderLock (taken by test-and-set) while they touch the
// arrays.
struct TModelVectorFrame {
    std::atomic<bool> ModelVectorRenderLock{false};
    std::atomic<bool> ModelWindArrReload{false};
    std::atomic<bool> ScalarOnly{false};
    TModelVectorCells VecArr;     // drawn (rendering thread)
    TModelVectorCells TempVecArr; // freshly loaded

    // Takes the lock; false when it is held.
    bool TryLock() { return !ModelVectorRenderLock.exchange(true); }
    void Unlock() { ModelVectorRenderLock = false; }
};

// Textures of one forecast hour.
enum TModelFrameTexture : int { mftFill = 0, mftFillPType = 1, mftContour = 2, mftFill2 = 3, mftFill2PType = 4 };

// The lowest and highest value a fill, contour or fill 2 field holds (its points without a value left
// out); Valued is false while the hour holds no such field.
struct TModelValueRange {
    float Low = 0, High = 0;
    bool Valued = false;
};

// The frames of one model, one element per forecast hour.
struct TModelDataFrame {
    std::vector<TModelVectorFrame> VecFrames;
    std::atomic<bool> ClearFlag{false};
    core::TShared<bool> ContourMSLP; // the contour product is sea-level pressure (Pa), not a height (m)
    std::array<core::TShared<bool>, 2> PTypeActive;
    core::TShared<float> ContourLow, ContourHigh;
    // Product index last loaded into each hour per slot (fill, vector, contour, fill 2); -1 unloaded.
    std::array<std::vector<core::TShared<int32_t>>, ModelSlotCount> ProductIndices;
    // The run (cycle, UTC) that product came from, 0 when none: an hour keeps the previous run's field
    // until the new run's hour is loaded, for as long as its host fails.
    std::array<std::vector<core::TShared<TDateTime>>, ModelSlotCount> ProductRuns;
    std::vector<std::array<TDirect3DManagedTexture, 5>> Frames;
    // The value range of each hour's field per slot (the vector slot's stays empty); written with the
    // field's texture under ModelDataFramesLock held exclusively.
    std::array<std::vector<TModelValueRange>, ModelSlotCount> ValueRanges;

    void ClearAll() { ClearFlag = true; }
    // When ClearFlag is set: frees every hour's textures and vector cells and forgets the products
    // they held (rendering thread). A vector frame whose lock a loader holds keeps its cells, and the
    // flag stays set for the next frame.
    void PerformClear();
};

// The frames of every model, in the order of ModelConfigurations. Resized only by a load of the model
// table (SizeModelDataFrames) under ModelDataFramesLock held exclusively; loaders publish textures
// under it exclusively too. Whoever reads the frames (the rendering thread, the loaders) holds it
// shared for as long as it uses them.
extern std::vector<TModelDataFrame> ModelDataFrames;
extern std::shared_mutex ModelDataFramesLock;
// One frame set per model and one hour per forecast hour of the model table; every frame cleared.
void SizeModelDataFrames();
// PerformClear on every model's frames and a reselection of the loop's frames (rendering thread,
// at the start of every layer pass).
void PerformModelFrameClears();

// Requests that the model layers consume on the rendering thread: the palette reloads of the fill
// [0] and fill 2 [1] layers, the contour palette rebuild, and the precipitation-type shader values.
extern std::array<std::atomic<bool>, 2> ModelFillPaletteReloadRequested;
extern std::atomic<bool> ModelContourPaletteRebuildRequested;
extern std::array<core::TShared<float>, 4> ModelPTypeShaderParams;

// Decodes one command's fields into its hour's frame. Started by StartModelProductLoader; makes one pass.
class TModelDataProductLoader : public TZRK4ProductLoaderThread {
public:
    int32_t IngestPrIdx = 0; // product slot
    TModelDataLoadCommand IngestCommand;

    TModelDataProductLoader() = default;
    ~TModelDataProductLoader() override { WaitFor(); }
    // One load (also without the thread, for tests).
    void Load();

protected:
    void Execute() override;
};

// The decoded grids of a command: one per field, ny rows of nx values, row 0 southernmost. 9999 and
// -9999 are missing values (the decoder's marks of the points a field's bitmap leaves without a value);
// a value grid made from them holds not a number there.
using TModelGrids = std::vector<std::vector<float>>;
constexpr bool IsModelMissingValue(float v) {
    return v == 9999.0f || v == -9999.0f || v != v;
}
// Whether the grid holds a value at any point.
bool AnyModelValue(const std::vector<float> &Grid);

// Decodes field Field of the command into its grid of Grids (nx * ny values); false when its file is
// missing, locked, not decodable or holds no whole grids of this size. A file holding one message of
// several fields (U and V of a wind) gives the grid of the field's own parameter. GridRelative tells
// whether the message's vector components lie along the grid's axes rather than east and north.
bool DecodeModelField(const TModelDataLoadCommand &Command, const std::vector<std::string> &Fields, size_t Field,
                      int32_t Nx, int32_t Ny, TModelGrids &Grids, bool &GridRelative);

namespace models {
// One line of the decoder's grid index ("grid 0: message 1.1, UGRD, 10-HTGL, 93 x 65, byte 0, winds grid").
struct TDecodedGridIndex {
    std::string Parameter;
    bool GridRelativeWinds = false;
};
std::vector<TDecodedGridIndex> ReadDecodedGridIndex(const std::string &Text);
// One grid of the decoder's index in full: "grid 1: message 1.1, VGRD, 10-HTGL, 93 x 65, byte 24180,
// winds grid" (its grids follow one another in the .dat, nx x ny 4-byte floats each).
struct TDecodedGridPlace {
    std::string Message, Parameter, Level;
    int64_t Nx = 0, Ny = 0;
    uint64_t Byte = 0;
    bool GridRelativeWinds = false;
};
// The grids the index lists, and in Damage what keeps a .dat of DatBytes from holding them whole
// (empty when nothing does): a line that is not a whole grid line, a grid that does not start where
// the one before it ends, a .dat of another size.
std::vector<TDecodedGridPlace> ReadDecodedGridPlaces(const std::string &Text, uint64_t DatBytes, std::string &Damage);
// The parameter a field text names: "UGRD" of ":UGRD:10 m above ground:", ", UGRD:..." or "UGRD:...".
std::string FieldParameterName(const std::string &FieldText);
// The bearing of a projected grid's rows (its y axis) from true north at each node of its table,
// radians clockwise: the grid's convergence.
std::array<std::array<double, ModelProjectionSide>, ModelProjectionSide>
GridNorthTurns(const TModelProjectionTable &Table);
// Turns wind components along a projected grid's x and y axes (rows from the south, Nx x Ny) into
// components toward east and north, by the grid's convergence at each point (node (r, c) of the table
// at row r/63 (Ny - 1), column c/63 (Nx - 1)). Missing values stay.
void RotateGridRelativeWinds(std::vector<float> &U, std::vector<float> &V, int32_t Nx, int32_t Ny,
                             const TModelProjectionTable &Table);
} // namespace models
// The value grid a fill, contour or fill 2 product shows: wind speed in knots from two components
// ("GRD"), "var139" divided by 1000, else grid 0; a point without a value (9999 or -9999 in either
// grid used) holds a quiet not-a-number, which the raster shaders leave undrawn.
std::vector<float> ModelFillValues(const TModelDataLoadCommand &Command, const TModelGrids &Grids);
// The grid's values with its first column repeated after its last (Nx + 1 columns), for a grid whose
// columns go round the globe: the texture then holds both neighbours of the wrap, so that the fill and
// the contours go across it as between any two columns. Cells of Channels values each.
template <class T>
std::vector<T> WithWrapColumn(const std::vector<T> &Grid, int32_t Nx, int32_t Ny, int32_t Channels = 1) {
    std::vector<T> out;
    if (Nx <= 0 || Ny <= 0 || Grid.size() < size_t(Nx) * size_t(Ny) * size_t(Channels))
        return Grid;
    out.reserve(size_t(Nx + 1) * size_t(Ny) * size_t(Channels));
    for (int32_t r = 0; r < Ny; ++r) {
        const auto row = Grid.begin() + std::ptrdiff_t(size_t(r) * size_t(Nx) * size_t(Channels));
        out.insert(out.end(), row, row + std::ptrdiff_t(size_t(Nx) * size_t(Channels)));
        out.insert(out.end(), row, row + Channels);
    }
    return out;
}
// The value range of a value grid (its points without a value left out).
TModelValueRange ModelValueRangeOf(const std::vector<float> &Values);
// The contour palette range of a contour product ("MSL": 90000..107000 Pa; "HGT:" level "mb": the
// level's height range); false when the fields name neither (the range stays as it was).
bool ModelContourRange(const std::string &GRIBFields, bool &MSLP, float &Low, float &High);
// One vector cell of components U and V (m/s), or of a scalar value (V ignored).
uint16_t EncodeModelVectorCell(float U, float V, bool Scalar);
void BuildModelFillFrame(const TModelDataLoadCommand &Command, const TModelGrids &Grids, int32_t Nx, int32_t Ny);
// GridRelative: the components lie along the grid's axes and are turned to east and north first.
void BuildModelVectorFrame(const TModelDataLoadCommand &Command, const TModelGrids &Grids, int32_t Nx, int32_t Ny,
                           bool GridRelative = false);

// ---------------------------------------------------------------------------------------------
// Model layers (rendering thread)

// Layers of RenderModelRasterLayer.
constexpr int ModelLayerFill = 0, ModelLayerContour = 1, ModelLayerFill2 = 2;
// Palette textures of the fill, contour and fill 2 layers.
extern std::array<TDirect3DManagedTexture, 3> ModelPaletteTextures;
// Set to 0 when a contour interval changes (initially 255); the contour palette is then rebuilt.
extern std::atomic<uint8_t> ModelContourMarker;

void RenderModelRasterLayer(int Layer);
// Layer 37: fill 2, then fill over it.
void RenderModelFills();
// The contour values into the contour source (false) or the contour lines (true, layer 28).
void RenderModelContours(bool Lines);
// Layer 26: the vector product's symbols at the loop position.
void RenderModelVectorLayer();
// The unit of the selected fill product; empty when none.
std::string GetModelFillUnit();
// The shown valid time when a model product is selected and a frame is drawn, else 0: the valid time
// of the data drawn (the run each shown hour holds + its forecast hour), not of the model's newest cycle.
TDateTime ModelFrameTime();
// The run of the data drawn when a model product is selected and a frame is drawn, else 0.
TDateTime ModelShownRun();
// A new contour interval: the contour palette is built again.
void ResetModelContourMarker();
// Frees the palette textures (device release).
void FreeModelLayerResources();

namespace models {

// Calls from the model engine into the units above it; empty hooks are skipped.
struct THooks {
    // Runs fn on the UI thread; blocking waits for it. Empty: runs it at once. (Filled by the shell.)
    std::function<void(std::function<void()> fn, bool blocking)> RunOnUIThread;
    // The model frame's "Abort download" button enabled or disabled (UI thread; filled by the model frame).
    std::function<void(bool enabled)> EnableAbortDownload;
    // The side bar's vector panel shows the vector style of VectorFieldGlobals and updates its size and
    // scale controls, when the panel exists (UI thread; filled by the shell).
    std::function<void()> SyncVectorPanel;
    // The map window's model timeline: the play button shows the play image (the loop paused), the
    // slider moves to a position 0..100, and the timeline selector switches to the model timeline and
    // starts its loop (UI thread; filled by the shell).
    std::function<void()> ShowModelLoopPaused;
    std::function<void(int position)> SetModelLoopSlider;
    std::function<void()> StartModelTimelineLoop;
};
extern THooks Hooks;
// Runs fn through Hooks.RunOnUIThread (queued), or at once without it.
void RunOnUIThread(std::function<void()> fn);

// The selected mirror's base address per Settings.modelDataSource (0 NCEP FTP web server, 1 its
// production mirror, 2 NOMADS), built from the configured hosts; GetDownloadURL rewrites any of the
// fixed ModelDataMirrorPrefixes to it. Until set, the fixed prefixes themselves.
void SetModelDataMirrorHosts(const std::string &NCEPFTP, const std::string &NCEPFTPPRD, const std::string &NOMADS);
std::string ModelDataMirrorTarget(int Source);

// Fills the scheduler's model download, the probe release, the frames' sizing on a table load, the
// frame clears of the layer pass and the renderer's vector-field hooks. Called once at start-up.
void InstallModelHooks();
// Fills the layer slots 26 (vector), 28 (contour lines) and 37 (fills), chained after what is there,
// the contour source's model field, the overlay's model time, the fill legend and the probe's model
// unit and scale. Called once at start-up, after the hazard layers.
void InstallModelLayers();

} // namespace models
