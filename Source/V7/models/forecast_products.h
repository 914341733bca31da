// Forecast products: one loader thread for the WPC winter accumulation percentiles, the WPC QPF,
// excessive rainfall and winter weather outlooks and the NDFD forecast grids; the NDFD frame
// timeline with its decoding and drawing; the winter accumulation grid with its drawing.
//
// The loader runs only when asked (the scheduler once, then the frames and status changes); each
// pass fetches what is switched on, in a fixed order, throttled by per-file check times, and hands
// the files to the outlook builders (through Hooks) and to the NDFD and accumulation decoders here.
// Grids are kept as 16-bit normalised values over each product's range (0 = missing) and coloured
// by a palette texture over the same range in the raster pixel shaders.
#pragma once

#include "core/basic_products.h"
#include "core/globals.h"
#include "core/shared_value.h"
#include "gis/vectors/vector_engine.h"
#include "models/product_text_label.h"
#include "render/render_dx11.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct TMapColorPalette;
class QPoint;

// ---------------------------------------------------------------------------------------------
// Loader

class TForecastDataLoader : public TZRK4ProductLoaderThread {
public:
    TForecastDataLoader() = default;
    ~TForecastDataLoader() override { WaitFor(); }
    // Steps 3 to 7 of one pass (also without the thread, for tests); an error ends the pass.
    void Pass();

protected:
    void Execute() override;
};

extern std::unique_ptr<TForecastDataLoader> ForecastDataLoader;

// Starts a loader (freeing a finished one) or asks the running one for one more pass; nothing when
// every forecast layer is off.
void RequestForecastDataUpdate();
// The status lines of the switched-on forecast products that have nothing on disk yet, naming the
// host setting each comes from, a line per host; empty when every one has its file. The text is the
// one the last refresh left.
std::string ForecastStatusText();
// Sets the loader's lines after each pass, and takes them off once nothing is missing.
void RefreshForecastStatusLine();
// Frees the drawn outlook objects so that the next pass rebuilds them, and requests a pass.
void ClearWPCProductObjects();
// Waits until the loader has ended (tests; the program never waits).
void WaitForForecastDataLoader();

struct TWPCUpdateCheck {
    std::string dfPath;
    TDateTime dfLastUpdate = 0; // local time
};
using TWPCUpdateChecks = std::vector<TWPCUpdateCheck>;
extern TWPCUpdateChecks WPCUpdateChecks; // loader thread only
TDateTime GetWPCUpdateCheckTime(const std::string &Path);
void StampWPCUpdateCheck(const std::string &Path);

// Files whose objects or grid are built (loader thread only).
extern std::string LastWinterAccumFile, LastQPFFolder, LastEROFolder, LastWinterOutlookFolder;

// Hand-over flags between the loader, the decoders and the rendering thread.
extern std::atomic<bool> NDFDTimelineReset, NDFDPaletteChanged, NDFDNewFrameData, WinterAccumDecoded,
    WinterPaletteChanged, WinterAccumBusy;

// The QPF archive names below "/shapefiles/qpf/" and their captions, by wpcQPFIdx.
extern const std::array<const char *, 7> WPCQPFArchives;
extern const std::array<const char *, 7> WPCQPFCaptions;
extern const std::array<const char *, 4> WPCWinterOutlookCaptions;

// The WPC outlook object sets the builders fill.
extern TThreadSafeVectorObjects WPCQPFObjects, WPCEROObjects, WPCWinterOutlookObjects;

// ---------------------------------------------------------------------------------------------
// NDFD grids

constexpr int NDFDRegionCount = 19, NDFDProductCount = 33, NDFDAlaskaProductCount = 18, NDFDAlaskaRegion = 18;

struct TNDFDValueRange {
    float low, high;
};

extern const std::array<const char *, NDFDRegionCount> NDFDRegionCodes;
extern const std::array<const char *, NDFDRegionCount> NDFDRegionCaptions;
extern const std::array<std::array<int32_t, 2>, NDFDRegionCount> NDFDRegionGridSizes; // columns, rows
extern const std::array<const char *, NDFDProductCount> NDFDProductFiles;
extern const std::array<const char *, NDFDProductCount> NDFDProductCaptions;
extern const std::array<TNDFDValueRange, NDFDProductCount> NDFDProductValueRanges;
extern const std::array<const char *, NDFDAlaskaProductCount> NDFDAlaskaProductFiles;
extern const std::array<const char *, NDFDAlaskaProductCount> NDFDAlaskaProductCaptions;
extern const std::array<TNDFDValueRange, NDFDAlaskaProductCount> NDFDAlaskaValueRanges;

// The forecast hours of each product (line n of "indices/NDFDHours.dat"); -d labels "Day d".
// Loaded on the loader thread, read by the renderer's time label: both under NDFDHoursLock.
extern std::vector<std::vector<int16_t>> NDFDHours;
extern std::mutex NDFDHoursLock;
void LoadNDFDHours();
// The table of a file in that form (empty when the file cannot be read).
std::vector<std::vector<int16_t>> ReadNDFDHoursFile(const std::string &Path);

struct TNDFDDataTimelineFrame {
    std::vector<uint16_t> textureData; // columns x rows, row by row; written under textureLock
    int32_t columns = 0, rows = 0;     // size of textureData's grid
    std::atomic<bool> textureLock{false};
    std::atomic<bool> textureLoad{false};
    std::atomic<bool> hasTexture{false}; // mirrors texture for the loader thread
    TDirect3DManagedTexture texture;     // rendering thread
};

struct TNDFDDataTimeline {
    std::atomic<TDateTime> base_time{0};  // valid time of the first grid
    std::atomic<TDateTime> valid_time{0}; // reference (issue) time
    std::atomic<uint8_t> regionIdx{255};
    std::atomic<uint8_t> prodIdx{0};
    std::array<std::atomic<int32_t>, 2> gDim{}; // columns, rows of the grid on file
    std::atomic<bool> frameLock{false};
    TDirect3DManagedVertexBuffer NDFDProjectionVB;
    std::vector<std::unique_ptr<TNDFDDataTimelineFrame>> frames; // structure changes under frameLock

    bool TryLockFrames() { return !frameLock.exchange(true); }
};
extern TNDFDDataTimeline NDFDTimeline;

// The selected product's value range (the Alaska table for region 18) and file name.
TNDFDValueRange NDFDProductRange(int Region, int Product);
std::string NDFDProductFile(int Region, int Product);
// Data folder + "NDFD/" + region code + "_" + product file without dots.
std::string NDFDLocalFile(int Region, int Product);
// Its address on the gateway ([ServiceHosts] NWSGateway).
std::string NDFDURL(int Region, int Product);
// The NDFD step of a loader pass.
void NDFDLoaderStep(const TForecastDataLoader *Loader);
// Frames h, h + 1, h + 2 and, from h = 2, h - 1, in decoding order.
std::vector<int> NDFDFramesToDecode(int32_t TimeIdx);
void DecodeNDFDFrame(int FrameIdx, const TForecastDataLoader *Loader);
// The product file's times from the decoder's inventory: reference and first valid time, and the valid
// time of every grid (NDFDFrameValidTime).
void ReadNDFDTimes(const std::string &File);
bool ReadNDFDGridFrame(int FrameIdx, const std::string &DatPath, std::vector<float> &Grid, int32_t Columns,
                       int32_t Rows);
// Reference and first valid time from the decoder's inventory (fields 6 and 7 of its first message
// line); false when the text has no such line.
bool ParseInventoryTimes(const std::string &Inventory, TDateTime &Reference, TDateTime &Valid);
// The valid time of every field line of the decoder's inventory, in file order.
std::vector<TDateTime> ParseInventoryValidTimes(const std::string &Inventory);
// The valid time of the grid frame Frame of the timeline draws, once the product's inventory is read.
bool NDFDFrameValidTime(size_t Frame, TDateTime &Valid);
// How many grids the current file holds (0 before its times are read).
size_t NDFDFileFrameCount();
// v -> 0 (no data) for a point without a value (9999, -9999), else (v - low) * 65535 / (high - low) kept
// within 1..65534.
uint16_t EncodeGridValue(float Value, float Low, float High);
void ClearNDFDTimeline(TNDFDDataTimeline &Timeline); // rendering thread

// ---------------------------------------------------------------------------------------------
// NDFD drawing

extern TMapColorPalette *NDFDPalette;
extern TDirect3DManagedTexture NDFDPaletteTexture;
// The palette-name setting of the selected product; nullptr for an Alaska index without one.
core::TSharedText *GetNDFDProductPalette();
// The unit of the selected product's values.
std::string NDFDProductUnit();
void UpdateNDFDPaletteTexture();
void UploadNDFDFrame(int FrameIdx);
void RenderNDFD();
// The selected frame's time: "Day d", "Hour h" before the times are read, else the local time of the
// grid the frame draws.
std::string NDFDFrameTimeLabel();
// The frame's "Forecast Valid: " line: the valid time of the grid the selected frame draws (the
// product's first grid before a frame's is known), "-" before the product's times are read.
std::string NDFDForecastValidLabel();
// A UTC time plus Hours as local time "m/d/y h:nn AM/PM" and the zone abbreviation.
std::string FormatNDFDLocalTime(TDateTime UTC, double Hours = 0);

// ---------------------------------------------------------------------------------------------
// Winter accumulations

constexpr int32_t WinterAccumColumns = 2145, WinterAccumRows = 1377;
constexpr float WinterAccumTop = 70;

extern TDirect3DManagedVertexBuffer WPCProjectionVB;
extern TDirect3DManagedTexture WinterAccumTexture;
extern std::atomic<TDateTime> WinterAccumValidTime;
extern std::array<TMapColorPalette *, 2> WinterPalettes;
extern std::array<TDirect3DManagedTexture, 2> WinterPaletteTextures;

void DecodeWinterAccumulations(const std::string &GribFile);
bool ReadWPCAccumulationGrid(const std::string &DatPath, std::vector<float> &Grid);
void UpdateWinterPaletteTexture();
void RenderWinterAccumulations();

// ---------------------------------------------------------------------------------------------
// WPC outlooks (QPF, excessive rainfall, winter weather) and CPC outlooks

// Line and fill styles made from a palette, one per step, that a build's objects point into.
struct TOutlookStyles {
    std::vector<TVectorLineStyle> Lines;
    std::vector<TVectorPolygonStyle> Fills;
};

// The styles of one object set. Every build makes new styles; they replace the published ones only
// once their objects are published, so the objects being drawn never point at replaced styles.
class TOutlookStyleHandOver {
public:
    // The empty styles of the next build.
    TOutlookStyles &Begin();
    // Publishes the set's work array and, with it, the styles of the build.
    void Publish(TThreadSafeVectorObjects &Set);
    // The published styles (tests).
    std::shared_ptr<const TOutlookStyles> Published() const;

private:
    std::shared_ptr<TOutlookStyles> work_, published_;
    mutable std::mutex lock_;
};

// Sizes both arrays to the palette's steps: step i gives line style i (one level, interior line in the
// step's first colour at LineWidth) and polygon style i (one level in that colour). Nothing without a
// palette or an array.
void BuildStylesFromPalette(const TMapColorPalette *Palette, std::vector<TVectorLineStyle> *LineStyles,
                            std::vector<TVectorPolygonStyle> *PolygonStyles, float LineWidth);

// The excessive rainfall risk categories: Marginal, Slight, Moderate, High.
extern const std::array<const char *, 4> ERORiskCodes;
extern std::array<TVectorObjectSettings, 4> EROStyleSettings;
// The category labels of the ERO and winter outlook builders, taken by their label passes.
extern TNWSProductLabelHandOver EROLabels, WinterOutlookLabels;
extern std::atomic<bool> &EROLabelsNew;
extern std::atomic<bool> &WinterOutlookLabelsNew;
// Set while a QPF build runs (taken by test-and-set).
extern std::atomic<bool> QPFBuildBusy;
extern TOutlookStyleHandOver QPFStyles, WinterOutlookStyles;
// "Art/WPCProbabilityLabels.png": 64 x 19 cells; ERO rows 0, 19, 38, 57, winter outlook rows from 76.
extern TProductLabelSheet WPCLabelSheet;
constexpr int32_t WPCLabelWidth = 64, WPCLabelHeight = 19, WinterOutlookFirstLabelRow = 76;

// The ERO category of an attribute text (case-sensitive words; none gives Marginal) and the winter
// outlook category (Slight, Moderate, High; none gives Slight).
int EROCategoryOf(const std::string &Text);
int WinterOutlookCategoryOf(const std::string &Text);
// The index of the first palette step within 0.0001 of Value; -1 for none.
int QPFStepOf(const TMapColorPalette &Palette, double Value);

// The WPC outlook shapefiles as their builders read them.
enum class TWPCOutlookKind { QPF, ERO, Winter };
// One shape of the file, object i being record i: its paths (degrees x 1 000 000, one per part; none
// for a shape without vertices), its category (ERO: the risk of attribute 2; winter outlook: the
// probability word of attribute 3; QPF: 0) and its value (QPF: the amount of attribute 3; else 0).
struct TWPCOutlookArea {
    TPaths paths;
    int category = 0;
    double value = 0;
};
// The shapefile read (empty when there was none), its areas, and what kept it from being read whole
// (empty when nothing did: then it gave no areas).
struct TWPCOutlookRead {
    std::string shpPath;
    std::vector<TWPCOutlookArea> areas;
    std::string damage;
};
// Reads the first "*.shp" of the folder (by name) with the .dbf beside it; an excessive rainfall or
// winter outlook file of at most 290 bytes holds no area and is not read, unless it is shorter than
// its header gives (then it is cut).
TWPCOutlookRead ReadWPCOutlookFolder(const std::string &Folder, TWPCOutlookKind Kind);
// The excessive rainfall outlook archive unzipped into its own folder (its path without ".zip"), the
// members of an earlier archive gone first, and read; an archive that does not unzip gives no areas
// and says so.
TWPCOutlookRead ReadEROArchive(const std::string &ZipPath);
// Why the excessive rainfall outlook last built could not be drawn (the earlier areas stay); empty
// after a build that drew its archive.
std::string EROReadFailure();
// A shapefile of no more bytes holds no area.
constexpr int64_t SmallestOutlookFile = 290;

// Loader thread: each builds from the first "*.shp" in the folder.
void BuildWPCQPFObjects(const std::string &Folder);
void BuildWPCEROObjects(const std::string &Folder);
void BuildWPCWinterOutlookObjects(const std::string &Folder);
// Rendering thread.
void RenderWPCQPF();
void RenderWPCERO(bool LabelPass);
void RenderWPCWinterOutlook(bool LabelPass);

// The CPC outlook archives below the CPC host, by outlook index (precipitation even, temperature odd;
// 6-10 day, 8-14 day, monthly).
extern const std::array<const char *, 6> CPCOutlookURLs;

// The CPC outlooks, generic product 0: one outlook at a time, loaded as a pool task.
class TZRK4CPCOutlooksProduct : public TZRK4GenericProduct {
public:
    std::atomic<int32_t> CPCIdx{0};
    TThreadSafeVectorObjects Outlook;
    TOutlookStyleHandOver CPCOutlookStyles; // CPCOutlookLines and CPCOutlookFills of each load

    explicit TZRK4CPCOutlooksProduct(TDateTime UpdateRate) : TZRK4GenericProduct(UpdateRate) {}
    ~TZRK4CPCOutlooksProduct() override;

    void Load() override;
    bool Enabled() override;
    bool Changed() override;
    void Clear() override;
    void Render() override;
    void ReadProdStatusINI(TMemIniFile &ini, std::string_view section) override;
    void WriteProdStatusINI(TMemIniFile &ini, std::string_view section) override;
    // The legend is rebuilt; the forecast frame's label reads "Loaded Outlook: " + Text.
    void UpdateUI(const std::string &Text);

    static void ReadStatus(TMemIniFile &ini, std::string_view section);
    static void WriteStatus(TMemIniFile &ini, std::string_view section);
};

// A CPC outlook shapefile as the outlook load reads it: the areas drawn (shapes of 4 or more
// vertices whose category is not "EC"), each with its signed value (the probability, negative for
// Below, 0 for Normal), the period of the first shape read (monthly outlooks: attribute 1; the others
// attributes 1 and 2, the period's first and last day), and what kept the file from being read whole
// (empty when nothing did: then it gave no areas and no period).
struct TCPCOutlookArea {
    TPaths paths;
    double value = 0;
};
struct TCPCOutlookRead {
    std::string shpPath;
    std::vector<TCPCOutlookArea> areas;
    std::string period, ending;
    std::string damage;
};
TCPCOutlookRead ReadCPCOutlookShapefile(const std::string &ShpPath, bool Monthly);
// The shapefile of a zipped set as the zipped-shapefile download picks it in its extraction folder:
// of the "*.shp" files by name, the only one or the shorter name of the first two; empty for none.
std::string PickZippedShapefile(const std::string &Folder);
// The archive unzipped into its own folder (its path without ".zip"), the members of an earlier
// archive gone first; false when it does not unzip whole.
bool UnzipIntoOwnFolder(const std::string &ZipPath);
// The archive unzipped so and the shapefile picked from it; empty, with the reason in Damage, when the
// archive does not unzip or holds no shapefile.
std::string UnzippedShapefile(const std::string &ZipPath, std::string &Damage);
// A CPC outlook archive unzipped into its own folder and read; an archive that does not unzip or holds
// no shapefile gives no areas and says so.
TCPCOutlookRead ReadCPCOutlookZip(const std::string &ZipPath, bool Monthly);

// The palette step a CPC value takes: the last step whose value is at most Value; -1 below the first.
int CPCStepOf(const TMapColorPalette &Palette, double Value);
// The text of the forecast frame's outlook label ("Loaded Outlook: N/A" at start).
std::string CPCOutlookLabelText();

namespace forecast {

// Calls from the forecast loader into the units above it; empty hooks are skipped.
struct THooks {
    // The outlook builders, each given the unpacked folder (filled by the outlook layers).
    std::function<void(const std::string &folder)> BuildWPCQPFObjects;
    std::function<void(const std::string &folder)> BuildWPCEROObjects;
    std::function<void(const std::string &folder)> BuildWPCWinterOutlookObjects;
    // The NDFD frame's hour labels are refreshed (its hrUpdate timer; filled by the NDFD frame).
    std::function<void()> NDFDTimesRead;
    // The pickers of the frames (filled by the shell): alpha layers 9 and 11, palette channels 20, 77
    // and 78.
    std::function<void(int layer, const QPoint &at)> ShowAlphaSelector;
    std::function<void(int channel, const QPoint &at)> ShowPaletteSelector;
    // Runs a call on the UI thread (filled by the shell; empty: called at once).
    std::function<void(std::function<void()> call, bool blocking)> RunOnUIThread;
    // The forecast frame shows the loaded CPC outlook's label text (UI thread; filled by the frame).
    std::function<void(const std::string &text)> ShowLoadedOutlook;
};
// The CPC outlooks as generic product 0 (part of InstallOutlookLayers).
void InstallCPCOutlooks();
extern THooks Hooks;

// Fills the scheduler's request, the legend, time and probe rows, and chains layer slots 36 and
// 39. Called once at start-up.
void InstallForecastHooks();
// Fills the loader's outlook builder hooks, makes the CPC outlooks generic product 0 and chains the
// outlook layer slots (9 and 46 QPF, 10 and 45 ERO, 11 and 44 winter outlook, labels in 2). Once.
void InstallOutlookLayers();

} // namespace forecast
