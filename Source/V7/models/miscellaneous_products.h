// The point and area products of the miscellaneous frame: earthquakes of the last day from the USGS
// summary feed, satellite fire detections of the last 24 hours (MODIS and VIIRS I-band), and the
// drought monitor's intensity areas.
//
// Earthquakes and fires each have a one-load thread started by StartProductLoaders, a work list the
// loader fills and a render list the rendering thread copies it into when the new-list flag is set;
// both draw as sprites in layer id 3. The drought monitor is generic product 1, loaded on a pool
// task and drawn in the generic-products layers.
#pragma once

#include "core/basic_products.h"
#include "core/shared_value.h"
#include "gis/vectors/polygon_style.h"
#include "gis/vectors/vector_engine.h"
#include "gis/vectors/vector_style.h"
#include "render/render_dx11.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Earthquakes

struct TUSGSEarthquake {
    float x = 0, y = 0;    // longitude, latitude
    gpu::Rect iRect{};     // the icon's cell in the icon sheet
    uint8_t color[3] = {}; // age colour: blue, green, red
    std::string text;      // hover block
    TDateTime time = 0;    // the event's time (UTC), which its age colour follows
};

class TEarthquakesLoaderThread : public TZRK4ProductLoaderThread {
public:
    ~TEarthquakesLoaderThread() override { WaitFor(); }

protected:
    void Execute() override;
};

extern std::vector<TUSGSEarthquake> EarthquakesWork;   // loader, while the flag is clear
extern std::vector<TUSGSEarthquake> EarthquakesRender; // rendering thread
extern std::atomic<bool> EarthquakesNewList;

void RenderEarthquakes();

// ---------------------------------------------------------------------------------------------
// Fire detections

struct TFireDetection {
    float x = 0, y = 0;
    uint8_t source = 0; // 0 VIIRS I-band, 1 MODIS Terra, 2 MODIS Aqua
    std::string text;
};

class TFireDetectionsLoaderThread : public TZRK4ProductLoaderThread {
public:
    ~TFireDetectionsLoaderThread() override { WaitFor(); }

protected:
    void Execute() override;
};

extern std::vector<TFireDetection> FireDetectionsWork;
extern std::vector<TFireDetection> FireDetectionsRender;
extern std::atomic<bool> FireDetectionsNewList;

// The first "*.dbf" of the folder a zip was extracted into; empty when there is none.
std::string FindFireDetectionTable(const std::string &folder);
// Appends the detections of the last 24 hours of a table to FireDetectionsWork.
void ReadFireDetectionTable(const std::string &path, bool VIIRS);
// The detections of a table within 24 hours of now as ReadFireDetectionTable appends them; complete
// is false when the table does not open or is not whole (damage says why). A FIRMS table is read by
// its field names, an older daily table by field position; a table in neither layout (a field name
// damaged in transfer) gives no detection, is not whole and names its fields in unreadableFields
// ("" otherwise) and in its damage.
struct TFireDetectionRead {
    std::vector<TFireDetection> detections;
    bool complete = true;
    std::string damage;
    std::string unreadableFields;
};
TFireDetectionRead ReadFireDetections(const std::string &path, bool VIIRS, TDateTime now);
void RenderFireDetections();

// ---------------------------------------------------------------------------------------------
// Drought monitor

class TZRK4DroughtMonitorProduct : public TZRK4GenericProduct {
public:
    TThreadSafeVectorObjects Outlook;

    explicit TZRK4DroughtMonitorProduct(TDateTime updateRate) : TZRK4GenericProduct(updateRate) {}
    ~TZRK4DroughtMonitorProduct() override;

    void Load() override;
    bool Enabled() override;
    bool Changed() override;
    void Clear() override;
    void Render() override;
    void ReadProdStatusINI(TMemIniFile &ini, std::string_view section) override;
    void WriteProdStatusINI(TMemIniFile &ini, std::string_view section) override;
    static void ReadStatus(TMemIniFile &ini, std::string_view section);
    static void WriteStatus(TMemIniFile &ini, std::string_view section);

    // The five line and polygon styles (D0..D4) of each object array: an array's styles are rebuilt
    // only while it is the work array, so the drawn objects never point at freed styles.
    struct TStyles {
        std::array<TVectorLineStyle, 5> Lines;
        std::array<TVectorPolygonStyle, 5> Polygons;
    };
    std::array<TStyles, 2> Styles;
    // Why the last load drew nothing of a downloaded archive ("the archive does not unzip", the
    // shapefile's damage), or empty.
    core::TLockedValue<std::string> LoadFailure;

private:
    // The last load read areas before the map's device existed (a status restored at start): their
    // objects have nothing to draw with, and the first frame asks for the load again.
    std::atomic<bool> builtWithoutDevice_{false};
};

// Builds the five D0..D4 styles.
void BuildDroughtMonitorStyles(TZRK4DroughtMonitorProduct::TStyles &styles);
// The drought class of each shape read: the "DM" value when the table has that column, else the
// position in the read order (the rest from the fifth on drawn as D4).
std::vector<int> DroughtMonitorClasses(const std::vector<int> &dmValues, bool hasDMColumn);
// The drought monitor shapefile as the layer reads it: its areas (shapes of 4 or more vertices, in
// drawing order: by class, D0 first, when the table has its "DM" column) each with its class, and what
// kept the file from being read whole (empty when nothing did: then it gave no areas).
struct TDroughtArea {
    TPaths paths;
    int dmClass = 0;
};
struct TDroughtMonitorRead {
    std::string shpPath;
    std::vector<TDroughtArea> areas;
    std::string damage;
};
TDroughtMonitorRead ReadDroughtMonitorShapefile(const std::string &shpPath);
// The monitor's archive unzipped into its own folder (its path without ".zip") and read; an archive
// that does not unzip or holds no shapefile gives no areas and says so.
TDroughtMonitorRead ReadDroughtMonitorZip(const std::string &zipPath);

namespace models {

// Addresses on the configured hosts ([ServiceHosts] Earthquakes, FireDetections, DroughtMonitor).
std::string EarthquakeFeedURL();
std::string FireDetectionURL(bool VIIRS, TDateTime nowUTC);
std::string DroughtMonitorURL();
// Data-folder files.
std::string EarthquakeFeedFile(); // Text/earthquakes.dat
std::string FireDetectionZip(bool VIIRS);

// The earthquakes of a feed text (its first line the header). A line too short or with a bad number
// is skipped; the lines after it are read.
std::vector<TUSGSEarthquake> ParseEarthquakeFeed(std::string_view text, TDateTime nowUTC);
// The same with whether the text reached its end: the feed is served with a line end after every
// line, its header line also when it lists no quake, so an empty text or one stopping inside a line
// was cut in transfer.
struct TEarthquakeFeedRead {
    std::vector<TUSGSEarthquake> earthquakes;
    bool complete = true;
};
TEarthquakeFeedRead ReadEarthquakeFeed(std::string_view text, TDateTime nowUTC);
// The icon cell of a magnitude, shrunk for the small ones.
gpu::Rect EarthquakeIconCell(double magnitude);
// The colour of an event's age at nowUTC: up to 2 hours, 8, 16, older.
void SetEarthquakeAgeColor(TUSGSEarthquake &quake, TDateTime nowUTC);

// One load of each (also callable without the thread, for tests).
void RunEarthquakesLoad();
void RunFireDetectionsLoad();

// The state lines of the three products for the miscellaneous frame, with the lines of the frame's
// other layers after them (none when empty).
std::string MiscellaneousStatusText(const std::string &otherLine = {});

// The loaders' makers, generic product 1 and the layer routines of id 3 (fires, then earthquakes).
void InstallMiscellaneousProducts();
// Rendering thread: releases the icon textures.
void FreeMiscellaneousTextures();

} // namespace models
