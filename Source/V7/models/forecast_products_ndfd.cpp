// NDFD forecast grids: region and product tables, the NDFD step of the forecast loader, the frame
// timeline and the decoding of single forecast-hour frames into 16-bit grids.
#include "models/forecast_products.h"

#include "core/globals_files.h"
#include "core/globals_process.h"
#include "core/globals_time.h"
#include "core/networking.h"
#include "core/settings.h"
#include "models/model_pro_products.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

// The region tables here share one order: a region index picks its server code, caption and grid
// size at the same position, so a region must be added, removed or moved in all of them together.
// The codes also become part of the download URL, the local file name and the projection table's
// file name, so changing one orphans files already on disk.
const std::array<const char *, NDFDRegionCount> NDFDRegionCodes = {
    "neast",    "midatlan", "seast",    "crgrlake", "ergrlake", "umissvly", "crmissvy",
    "smissvly", "nplains",  "crplains", "splains",  "nrockies", "srockies", "pacnwest",
    "pacswest", "puertori", "hawaii",   "guam",     "alaska"};
const std::array<const char *, NDFDRegionCount> NDFDRegionCaptions = {"New England",
                                                                      "Mid Atlantic",
                                                                      "South East",
                                                                      "Central Great Lakes",
                                                                      "Eastern Great Lakes",
                                                                      "Upper Miss. Valley",
                                                                      "Central Miss. Valley",
                                                                      "Southern Miss. Valley",
                                                                      "Northern Plains",
                                                                      "Central Plains",
                                                                      "Southern Plains",
                                                                      "Northern Rockies",
                                                                      "Southern Rockies",
                                                                      "Pacific NW",
                                                                      "Pacific SW",
                                                                      "Puerto Rico",
                                                                      "Hawaii",
                                                                      "Guam",
                                                                      "Alaska"};
// Each pair is columns first, then rows, matching gDim[0] and gDim[1]. These are starting values:
// ReadGridSize replaces them with the size found in the downloaded file. A frame takes columns x
// rows x 4 bytes in the decoded file, so the last entry, 825 x 553, needs 1,824,900 bytes.
const std::array<std::array<int32_t, 2>, NDFDRegionCount> NDFDRegionGridSizes = {{{187, 229},
                                                                                  {194, 200},
                                                                                  {243, 201},
                                                                                  {173, 219},
                                                                                  {187, 192},
                                                                                  {245, 270},
                                                                                  {197, 187},
                                                                                  {199, 184},
                                                                                  {252, 239},
                                                                                  {223, 187},
                                                                                  {314, 275},
                                                                                  {306, 228},
                                                                                  {267, 190},
                                                                                  {313, 212},
                                                                                  {312, 252},
                                                                                  {339, 225},
                                                                                  {321, 225},
                                                                                  {193, 193},
                                                                                  {825, 553}}};
// The file names, captions and value ranges of the products outside Alaska are parallel tables
// indexed by product number. ProductDisplayUnit compares these exact names, so a renamed file also
// needs its unit rule changed.
const std::array<const char *, NDFDProductCount> NDFDProductFiles = {
    "ds.tcwspdabv34i.bin", "ds.tcwspdabv34c.bin", "ds.tcwspdabv50i.bin", "ds.tcwspdabv50c.bin", "ds.tcwspdabv64i.bin",
    "ds.tcwspdabv64c.bin", "ds.sky.bin",          "ds.wdir.bin",         "ds.wspd.bin",         "ds.pop12.bin",
    "ds.temp.bin",         "ds.td.bin",           "ds.maxt.bin",         "ds.mint.bin",         "ds.qpf.bin",
    "ds.wx.bin",           "ds.waveh.bin",        "ds.rhm.bin",          "ds.snow.bin",         "ds.apt.bin",
    "ds.wgust.bin",        "ds.wwa.bin",          "ds.ptornado.bin",     "ds.phail.bin",        "ds.ptstmwinds.bin",
    "ds.pxtornado.bin",    "ds.pxhail.bin",       "ds.pxtstmwinds.bin",  "ds.ptotsvrtstm.bin",  "ds.ptotxsvrtstm.bin",
    "ds.conhazo.bin",      "ds.critfireo.bin",    "ds.dryfireo.bin"};
const std::array<const char *, NDFDProductCount> NDFDProductCaptions = {">34kt Prob Tropical Sfc Wind inc.",
                                                                        ">34kt Prob Tropical Sfc Wind cum.",
                                                                        ">50kt Prob Tropical Sfc Wind inc.",
                                                                        ">50kt Prob Tropical Sfc Wind cum.",
                                                                        ">64kt Prob Tropical Sfc Wind inc.",
                                                                        ">64kt Prob Tropical Sfc Wind cum.",
                                                                        "Sky Cover",
                                                                        "Wind Direction",
                                                                        "Wind Speed",
                                                                        "12-hr Precip Prob",
                                                                        "Temperature",
                                                                        "Dewpoint",
                                                                        "Maximum Temperature",
                                                                        "Minimum Temperature",
                                                                        "Quantitative Precipitation Forecast",
                                                                        "Weather",
                                                                        "Significant Wave Height",
                                                                        "Relative Humidity",
                                                                        "Snow Amount",
                                                                        "Apparent Temperature",
                                                                        "Wind Gust Speed",
                                                                        "Hazards",
                                                                        "Prob of Tornadoes",
                                                                        "Prob of Hail",
                                                                        "Prob of Damaging Thunderstorm Winds",
                                                                        "Prob of Extreme Tornadoes",
                                                                        "Prob of Extreme Hail",
                                                                        "Prob of Extreme Thunderstorm Winds",
                                                                        "Total Prob of Severe Thunderstorms",
                                                                        "Total Prob of Extreme Svr Thunderstorms",
                                                                        "Convective Hazard Outlook",
                                                                        "Critical/Extreme-Critical Risk Fire Outlook",
                                                                        "Dry Lightning T-Storm Risk Fire Outlook"};
// Low and high ends used by EncodeGridValue to spread a product over 16 bits. A narrower range
// gives finer steps but pins values outside it to the ends. With -100..130 one step is about
// 0.0035 of a degree.
const std::array<TNDFDValueRange, NDFDProductCount> NDFDProductValueRanges = {
    {{0, 100}, {0, 100},    {0, 100},    {0, 100},    {0, 100},    {0, 100}, {0, 100}, {0, 360}, {0, 240},
     {0, 100}, {-100, 130}, {-100, 130}, {-100, 130}, {-100, 130}, {0, 30},  {0, 255}, {0, 100}, {0, 100},
     {0, 100}, {-100, 130}, {0, 240},    {0, 255},    {0, 100},    {0, 100}, {0, 100}, {0, 100}, {0, 100},
     {0, 100}, {0, 100},    {0, 100},    {0, 8},      {0, 100},    {0, 100}}};
// Alaska has its own product list in its own order, so a product index means nothing without its
// region: index 10 is ds.temp.bin elsewhere but ds.td.bin here. The Alaska captions and ranges
// follow this order.
const std::array<const char *, NDFDAlaskaProductCount> NDFDAlaskaProductFiles = {
    "ds.apt.bin",   "ds.maxrh.bin", "ds.maxt.bin",  "ds.minrh.bin", "ds.mint.bin", "ds.pop12.bin",
    "ds.qpf.bin",   "ds.rhm.bin",   "ds.sky.bin",   "ds.snow.bin",  "ds.td.bin",   "ds.temp.bin",
    "ds.waveh.bin", "ds.wdir.bin",  "ds.wgust.bin", "ds.wspd.bin",  "ds.wwa.bin",  "ds.wx.bin"};
const std::array<const char *, NDFDAlaskaProductCount> NDFDAlaskaProductCaptions = {
    "Apparent Temperature",
    "Maximum Relative Humidity",
    "Maximum Temperature",
    "Minimum Relative Humidity",
    "Minimum Temperature",
    "12-hr Precip Prob",
    "Quantitative Precipitation Forecast",
    "Relative Humidity",
    "Sky Cover",
    "Snow Amount",
    "Dew-point",
    "Temperature",
    "Wave Height",
    "Wind Direction",
    "Wind Gust Speed",
    "Wind Speed",
    "Hazards",
    "Weather"};
// Each row carries its own element's range: minimum temperature -100..130, 12-hr PoP 0..100,
// QPF 0..30 and relative humidity 0..100, so that cold or humid cells are not clipped.
const std::array<TNDFDValueRange, NDFDAlaskaProductCount> NDFDAlaskaValueRanges = {{{-100, 130},
                                                                                    {0, 100},
                                                                                    {-100, 130},
                                                                                    {0, 100},
                                                                                    {-100, 130},
                                                                                    {0, 100},
                                                                                    {0, 30},
                                                                                    {0, 100},
                                                                                    {0, 100},
                                                                                    {0, 100},
                                                                                    {-100, 130},
                                                                                    {-100, 130},
                                                                                    {0, 100},
                                                                                    {0, 360},
                                                                                    {0, 255},
                                                                                    {0, 255},
                                                                                    {0, 100},
                                                                                    {0, 100}}};

// One row for each line of the hours file, addressed by product index. NDFDLoaderStep uses a row's
// length as the number of frames in the timeline. Hold NDFDHoursLock while touching it.
std::vector<std::vector<int16_t>> NDFDHours;
std::mutex NDFDHoursLock;
TNDFDDataTimeline NDFDTimeline;

namespace {

std::mutex gridMismatchLogged; // guards the set below
std::vector<std::string> loggedMismatches;

// Reports a file whose grid size differs from the table. The file name is remembered for the life
// of the process, so a file that is read again on later timeline switches does not fill the log.
// The mutex stays held while the hook runs, so the hook must not come back into this function.
void LogGridMismatchOnce(const std::string &file, int32_t nx, int32_t ny, int32_t cols, int32_t rows) {
    std::lock_guard lock(gridMismatchLogged);
    if (std::find(loggedMismatches.begin(), loggedMismatches.end(), file) != loggedMismatches.end())
        return;
    loggedMismatches.push_back(file);
    core::CallHook(core::ProductHooks.LogError, "NDFD grid " + file + " is " + std::to_string(nx) + " x " +
                                                    std::to_string(ny) + ", expected " + std::to_string(cols) + " x " +
                                                    std::to_string(rows));
}

// Uses the error_code overload, so an unreadable path or a missing folder gives false instead of
// an exception. A directory gives false too.
bool FileExists(const std::string &path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) {
    return std::max(lo, std::min(v, hi));
}

// The loader's wait for the renderer's frame lock: 10 ms steps, up to Limit ms.
bool WaitForFrameLock(const TForecastDataLoader *loader, uint32_t limit) {
    // This only watches the lock and does not take it. A limit of 200 allows at most 20 sleeps.
    // Closing the application or a raised repeatFlag ends the wait early, and the result is then
    // whatever state the lock has at that moment.
    for (uint32_t waited = 0; NDFDTimeline.frameLock && waited < limit; waited += 10) {
        if (ApplicationClosing || (loader && loader->repeatFlag))
            break;
        core::ProductClock.Sleep(10);
    }
    return !NDFDTimeline.frameLock;
}

// Grid size of the downloaded file, once per timeline; the table's size until the file answers.
std::atomic<bool> gridSizeRead{false};

// Corrects gDim from the downloaded file and, where needed, installs the region's projection
// table. Region indexes the tables unchecked, so it must already be in range. The work is done
// once until gridSizeRead is cleared, which happens after a new download and on a timeline switch.
void ReadGridSize(const std::string &file, int region) {
    if (gridSizeRead || !FileExists(file))
        return;
    TGribMeta meta;
    std::string projection;
    LoadGribMetaAndProjection(file, meta, projection);
    // Without a usable size the flag stays false and gDim keeps the table's values, so the next
    // decoded frame tries again.
    if (meta.nx <= 0 || meta.ny <= 0)
        return;
    const auto &size = NDFDRegionGridSizes[static_cast<size_t>(region)];
    if (meta.nx != size[0] || meta.ny != size[1])
        LogGridMismatchOnce(file, meta.nx, meta.ny, size[0], size[1]);
    NDFDTimeline.gDim[0] = meta.nx;
    NDFDTimeline.gDim[1] = meta.ny;
    gridSizeRead = true;
    // A region without an installed projection table takes the one made from its first file.
    const std::string table = DataFolder + "NDFDProjections/" + NDFDRegionCodes[static_cast<size_t>(region)] + ".dat";
    std::string bytes;
    // An existing table is never overwritten, and a generated one is accepted only at exactly
    // ModelProjectionFileSize bytes, so a partial projection does not become the region's
    // permanent table. A failed write is swallowed: the grid size is already set by then, and
    // decoding does not depend on the table.
    if (!FileExists(table) && !projection.empty() && core::ReadFileBytes(projection, bytes) &&
        bytes.size() == ModelProjectionFileSize) {
        std::error_code ec;
        std::filesystem::create_directories(DataFolder + "NDFDProjections", ec);
        try {
            core::WriteFileAtomically(table, bytes);
        } catch (const std::exception &) {
        }
    }
}

// The unit is chosen by file name and not by index, because the Alaska list numbers its products
// differently. Names not matched below fall through to percent.
std::string ProductDisplayUnit(int region, int product) {
    const std::string file = NDFDProductFile(region, product);
    // The degree sign is the character 0x7F. The literal is split in two because a hex escape
    // takes every hex digit that follows, and F is one: joined, it would be read as the single
    // escape 7FF.
    if (file == "ds.temp.bin" || file == "ds.td.bin" || file == "ds.maxt.bin" || file == "ds.mint.bin" ||
        file == "ds.apt.bin")
        return "\x7F"
               "F";
    if (file == "ds.wspd.bin" || file == "ds.wgust.bin")
        return "kt";
    if (file == "ds.qpf.bin" || file == "ds.snow.bin")
        return "in";
    if (file == "ds.waveh.bin")
        return "ft";
    if (file == "ds.wdir.bin")
        return "\x7F";
    // Weather, hazards and the convective outlook carry category codes, so they get no unit
    // instead of the percent default.
    if (file == "ds.wx.bin" || file == "ds.wwa.bin" || file == "ds.conhazo.bin")
        return "";
    return "%";
}

} // namespace

// An out-of-range product is clamped to the nearest end of the region's list, so the lookup cannot
// leave the table. NDFDProductFile clamps in the same way, which keeps the range and the file name
// on the same product.
TNDFDValueRange NDFDProductRange(int Region, int Product) {
    if (Region == NDFDAlaskaRegion)
        return NDFDAlaskaValueRanges[static_cast<size_t>(Clamp(Product, 0, NDFDAlaskaProductCount - 1))];
    return NDFDProductValueRanges[static_cast<size_t>(Clamp(Product, 0, NDFDProductCount - 1))];
}

std::string NDFDProductFile(int Region, int Product) {
    if (Region == NDFDAlaskaRegion)
        return NDFDAlaskaProductFiles[static_cast<size_t>(Clamp(Product, 0, NDFDAlaskaProductCount - 1))];
    return NDFDProductFiles[static_cast<size_t>(Clamp(Product, 0, NDFDProductCount - 1))];
}

// Builds the path on which the .dat and .ind names are based. All dots are removed from the name,
// so region 0 with product 10 gives NDFD/neast_dstempbin under the data folder, and the decoder's
// output becomes neast_dstempbin.dat.
std::string NDFDLocalFile(int Region, int Product) {
    std::string name = std::string(NDFDRegionCodes[static_cast<size_t>(Clamp(Region, 0, NDFDRegionCount - 1))]) + "_" +
                       NDFDProductFile(Region, Product);
    name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
    return DataFolder + "NDFD/" + name;
}

std::string NDFDURL(int Region, int Product) {
    // Every region, Alaska included, is in the operational tree of the gateway.
    const int r = Clamp(Region, 0, NDFDRegionCount - 1);
    return net::ServiceHostBase(Configuration.serviceHosts.NWSGateway) + "/SL.us008001/ST.opnl/DF.gr2/DC.ndfd/AR." +
           NDFDRegionCodes[static_cast<size_t>(r)] + "/VP.001-003/" + NDFDProductFile(r, Product);
}

std::string NDFDProductUnit() {
    return ProductDisplayUnit(ProductsStatus.ndfdRegionIdx, ProductsStatus.ndfdProdIdx);
}

// Called on every loader step, but the file is read only while the table is empty. If the file is
// absent the table stays empty and the next step tries again.
void LoadNDFDHours() {
    std::lock_guard lock(NDFDHoursLock);
    if (NDFDHours.empty())
        NDFDHours = ReadNDFDHoursFile(core::ProgramFolder() + "/indices/NDFDHours.dat");
}

// Parses one comma-separated row of hours per line. A file that cannot be opened gives an empty
// table.
std::vector<std::vector<int16_t>> ReadNDFDHoursFile(const std::string &Path) {
    std::vector<std::vector<int16_t>> table;
    std::ifstream in(Path);
    if (!in)
        return table;
    std::string line;
    while (std::getline(in, line)) {
        // Files with Windows line ends leave a carriage return at the end of each line, which is
        // dropped here.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<int16_t> hours;
        std::stringstream items(line);
        std::string item;
        while (std::getline(items, item, ',')) {
            int value = 0;
            // A bad item or one outside 16 bits becomes 0 instead of being skipped, because the
            // row's length is what counts the frames: "12,x,24" gives 12, 0, 24 and still three
            // frames.
            if (std::sscanf(item.c_str(), "%d", &value) != 1 || value < -32768 || value > 32767)
                value = 0;
            hours.push_back(static_cast<int16_t>(value));
        }
        // An empty line is stored as an empty row. Leaving it out would shift the later rows onto
        // the wrong products.
        table.push_back(std::move(hours));
    }
    return table;
}

// Maps Low..High linearly onto 16 bits, with 0 reserved for missing cells. High must be greater
// than Low, since the difference is the divisor. For -100..130, a value of 50 gives 150 x 65535 /
// 230 = 42740.
uint16_t EncodeGridValue(float Value, float Low, float High) {
    if (IsModelMissingValue(Value))
        return 0;
    const double v = (static_cast<double>(Value) - Low) * 65535.0 / (static_cast<double>(High) - Low);
    // The clamp starts at 1 so that a real value at or below Low is not mistaken for a missing
    // cell. A temperature of -100 scales to 0 and is stored as 1, and anything at or above High is
    // stored as 65534.
    return static_cast<uint16_t>(std::lround(std::clamp(v, 1.0, 65534.0)));
}

namespace {

// The lines of the decoder's inventory, its header first; empty when the text is no inventory.
std::vector<std::string> InventoryLines(const std::string &Inventory) {
    std::vector<std::string> lines;
    // The column header serves as the signature of an inventory, so an error message or empty
    // output from the decoder yields no lines and the callers report failure.
    if (Inventory.find("MsgNum, Byte, GRIB-Version") == std::string::npos)
        return lines;
    std::stringstream in(Inventory);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The reference and valid times of one field line (its sixth and seventh fields).
bool InventoryLineTimes(std::string line, TDateTime &Reference, TDateTime &Valid) {
    // Commas inside the quoted element name are not separators.
    bool quoted = false;
    // Each such comma is overwritten with a space in this function's own copy of the line.
    // Otherwise a quoted name containing one comma would push the times from fields 5 and 6 to 6
    // and 7.
    for (char &c : line) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && quoted)
            c = ' ';
    }
    const TExplodeArray fields = Explode(",", line);
    if (fields.size() < 7)
        return false;
    // The two erases also cope with a field of blanks only: the first search finds nothing and the
    // whole string is removed, and the second then works on an empty string.
    auto trim = [](std::string s) {
        s.erase(0, s.find_first_not_of(' '));
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    };
    // Both times are parsed into locals first, so Reference and Valid are left untouched unless
    // both succeed.
    TDateTime reference = 0, valid = 0;
    if (!core::TryStrToDateTime(trim(fields[5]), reference) || !core::TryStrToDateTime(trim(fields[6]), valid))
        return false;
    Reference = reference;
    Valid = valid;
    return true;
}

// The valid time of each grid of the product file, in the order its grids are decoded into frames.
std::mutex frameTimesLock;
std::vector<TDateTime> frameTimes;

} // namespace

// Takes the times of the first grid only, from the line right after the header. It returns false
// when there is no such line or its times cannot be read.
bool ParseInventoryTimes(const std::string &Inventory, TDateTime &Reference, TDateTime &Valid) {
    const std::vector<std::string> lines = InventoryLines(Inventory);
    return lines.size() >= 2 && InventoryLineTimes(lines[1], Reference, Valid);
}

// Returns one time per grid, in file order, so that position i belongs to frame i. It stops at the
// first line that does not parse instead of skipping it, since a skipped line would shift all
// later times by one frame.
std::vector<TDateTime> ParseInventoryValidTimes(const std::string &Inventory) {
    std::vector<TDateTime> times;
    const std::vector<std::string> lines = InventoryLines(Inventory);
    // Field lines only: the lines the decoder adds after them about damaged messages end the list.
    for (size_t i = 1; i < lines.size(); ++i) {
        TDateTime reference = 0, valid = 0;
        if (!InventoryLineTimes(lines[i], reference, valid))
            break;
        times.push_back(valid);
    }
    return times;
}

// Returns false and leaves Valid unchanged when the frame has no grid in the inventory. That can
// happen because the number of frames comes from the hour table while the times come from the
// file.
bool NDFDFrameValidTime(size_t Frame, TDateTime &Valid) {
    std::lock_guard lock(frameTimesLock);
    if (Frame >= frameTimes.size())
        return false;
    Valid = frameTimes[Frame];
    return true;
}

// The number of grids whose times were read from the inventory, which may differ from the size of
// the timeline's frames list. It is 0 until ReadNDFDTimes succeeds and again after the shared
// timeline is cleared.
size_t NDFDFileFrameCount() {
    std::lock_guard lock(frameTimesLock);
    return frameTimes.size();
}

// TimeIdx counts hundredths of a frame, so the whole part is the frame in view. The current frame
// comes first, then the two ahead, and the one behind last: 250 gives 2, 3, 4, 1, and 150 gives 1,
// 2, 3. Indexes past the end are not filtered here; DecodeNDFDFrame ignores them.
std::vector<int> NDFDFramesToDecode(int32_t TimeIdx) {
    const int h = TimeIdx / 100;
    std::vector<int> frames = {h, h + 1, h + 2};
    if (h >= 2)
        frames.push_back(h - 1);
    return frames;
}

// The decoded file holds the grids back to back as 4-byte floats without headers, so a frame is
// found by multiplication alone. Grid may already have been resized when a failed read returns
// false, so its contents count only on true.
bool ReadNDFDGridFrame(int FrameIdx, const std::string &DatPath, std::vector<float> &Grid, int32_t Columns,
                       int32_t Rows) {
    // Computed in 64 bits so that large offsets do not overflow. With 187 x 229 cells a grid is
    // 171,292 bytes, so frame 2 starts at 342,584 and the file must hold at least 513,876 bytes.
    const int64_t gridBytes = static_cast<int64_t>(Columns) * Rows * 4;
    if (FrameIdx < 0 || gridBytes <= 0 || GetFileSizeOrZero(DatPath) < (FrameIdx + 1) * gridBytes)
        return false;
    std::ifstream in(DatPath, std::ios::binary);
    in.seekg(FrameIdx * gridBytes);
    Grid.resize(static_cast<size_t>(Columns) * static_cast<size_t>(Rows));
    if (!in.read(reinterpret_cast<char *>(Grid.data()), gridBytes))
        return false;
    in.close();
    // Swaps the four characters of the .dat ending for .ind to delete the index file written by
    // the decoding run. DatPath must therefore end in a four-character extension.
    std::remove((DatPath.substr(0, DatPath.size() - 4) + ".ind").c_str());
    return true;
}

// Runs the decoder in inventory mode and captures its text. When the text cannot be parsed,
// base_time stays 0 and DecodeNDFDFrame asks again with the next frame. The hook is called either
// way, and after frameTimesLock is released, so it may call NDFDFrameValidTime without deadlock.
void ReadNDFDTimes(const std::string &File) {
    std::string output;
    RunProcessCaptureOutput(DegribCommandLine({File, "-I"}), "", output);
    TDateTime reference = 0, valid = 0;
    if (ParseInventoryTimes(output, reference, valid)) {
        // Frame i draws grid i of the file: its time is that grid's own valid time, whatever the
        // spacing of the file's grids (the hour table only counts and names the frames).
        {
            std::lock_guard lock(frameTimesLock);
            frameTimes = ParseInventoryValidTimes(output);
        }
        NDFDTimeline.valid_time = reference;
        NDFDTimeline.base_time = valid;
    }
    core::CallHook(forecast::Hooks.NDFDTimesRead);
}

// Brings one frame from the product file to 16-bit data that waits to become a texture. It can be
// called repeatedly for the same frame, and it returns quietly whenever something is not ready,
// leaving the frame for a later loader step.
void DecodeNDFDFrame(int FrameIdx, const TForecastDataLoader *Loader) {
    if (!WaitForFrameLock(Loader, 200) || FrameIdx < 0 || FrameIdx >= static_cast<int>(NDFDTimeline.frames.size()))
        return;
    TNDFDDataTimelineFrame &frame = *NDFDTimeline.frames[static_cast<size_t>(FrameIdx)];
    // The order of the tests matters: textureLock is taken by the exchange only when the frame has
    // neither a texture nor data waiting. If the exchange finds it already set, another holder is
    // at work and must keep it.
    if (frame.hasTexture || frame.textureLoad || frame.textureLock.exchange(true))
        return;
    // Releases the frame's lock on every return below, including the early ones. Without it, a
    // failed decode would leave the frame locked and it would not be tried again.
    struct TUnlock {
        std::atomic<bool> &flag;
        ~TUnlock() { flag = false; }
    } unlock{frame.textureLock};

    // The timeline's own region and product are used, not the current selection, so the data fits
    // the frames it is stored in even when the user has just switched.
    const int region = NDFDTimeline.regionIdx, product = NDFDTimeline.prodIdx;
    const std::string F = NDFDLocalFile(region, product);
    ReadGridSize(F, region);
    const int32_t columns = NDFDTimeline.gDim[0], rows = NDFDTimeline.gDim[1];

    // A base_time of 0 marks times not yet read, so the inventory normally runs once per timeline
    // and not once per frame.
    if (NDFDTimeline.base_time == 0)
        ReadNDFDTimes(F);
    const std::string dat = F + ".dat";
    // A file shorter than one grid is absent or cut off, so it is removed and the whole product is
    // decoded again. One run writes the grids for all frames, and later calls just read from the
    // result. Whether a particular frame is in it is checked in ReadNDFDGridFrame.
    if (GetFileSizeOrZero(dat) < static_cast<int64_t>(columns) * rows * 4) {
        std::remove(dat.c_str());
        if (FileExists(F))
            RunHiddenProcessAndWait(DegribCommandLine({F, "-Data", "-out", dat, "-Index", F + ".ind", "-msg", "0"}));
    }
    std::vector<float> grid;
    if (!FileExists(dat) || !ReadNDFDGridFrame(FrameIdx, dat, grid, columns, rows))
        return;
    const TNDFDValueRange range = NDFDProductRange(region, product);
    std::vector<uint16_t> data(grid.size());
    std::transform(grid.begin(), grid.end(), data.begin(),
                   [&](float v) { return EncodeGridValue(v, range.low, range.high); });
    // A raised repeatFlag means the loader has been asked to start over, so the finished data is
    // dropped before the frame is touched.
    if (Loader && Loader->repeatFlag)
        return;
    frame.textureData = std::move(data);
    frame.columns = columns;
    frame.rows = rows;
    NDFDNewFrameData = true;
    // Set last, after the data and its dimensions are in place, because this flag announces the
    // frame as ready. It also keeps the frame from being decoded again while the data waits.
    frame.textureLoad = true;
}

// One pass of the loader: refresh the product file if its last check is old, rebuild the timeline
// if the selection changed, then decode the frames around the current time. A pass that gets stuck
// anywhere gives up, and the next one picks up from the state left behind.
void NDFDLoaderStep(const TForecastDataLoader *Loader) {
    LoadNDFDHours();
    const int r = std::min<int>(ProductsStatus.ndfdRegionIdx, NDFDRegionCount - 1);
    // The product index is limited by the list of the chosen region, since Alaska has fewer
    // products. An index kept from another region would otherwise run past its end.
    const int maxProduct = r == NDFDAlaskaRegion ? NDFDAlaskaProductCount - 1 : NDFDProductCount - 1;
    const int p = std::min<int>(ProductsStatus.ndfdProdIdx, maxProduct);
    const int32_t timeIdx = std::max<int32_t>(ProductsStatus.ndfdTimeIdx, 0);
    const std::string F = NDFDLocalFile(r, p);

    const TDateTime now = core::ProductClock.NowLocal ? core::ProductClock.NowLocal() : NowLocal();
    // Times are in days, so 5.0 / (24 * 60) is five minutes. A missing file is fetched regardless
    // of the last check.
    if (!FileExists(F) || now - GetWPCUpdateCheckTime(F) > 5.0 / (24 * 60)) {
        // Stamped before the download, so a failed attempt counts as a check too, and a file
        // already on disk is not requested again for five minutes.
        StampWPCUpdateCheck(F);
        const std::string url = NDFDURL(r, p);
        std::error_code ec;
        std::filesystem::create_directories(DataFolder + "NDFD", ec);
        const std::string name = F.substr(F.find_last_of('/') + 1);
        // A new product file makes the old decoded grids stale, so they are deleted to force
        // another decoding run, and the grid size is read afresh.
        if (DownloadFileIfModified(url, F, "NDFD_" + name)) {
            std::remove((F + ".dat").c_str());
            gridSizeRead = false;
        }
    }
    if (Loader && Loader->repeatFlag)
        return;

    // A cleared timeline has region 255, which no real region index equals, so it always comes
    // through here and is rebuilt.
    if (NDFDTimeline.regionIdx != r || NDFDTimeline.prodIdx != p) {
        NDFDTimelineReset = true;
        // Nothing in this function clears the flag: the wait lasts until another thread has done
        // so, the application closes or the product is switched off. In the last two cases the
        // flag is still set and the test below skips the rebuild.
        while (NDFDTimelineReset && !ApplicationClosing && ProductsStatus.ndfdOn)
            core::ProductClock.Sleep(10);
        WaitForFrameLock(Loader, 500);
        // If the frame lock cannot be had, the old region and product stay in the timeline, so the
        // next step sees the mismatch and tries again.
        if (!NDFDTimelineReset && NDFDTimeline.TryLockFrames()) {
            // Gives the frame lock back at the end of this block, before the decoding loop.
            // DecodeNDFDFrame waits for that lock to be free and would give up on each frame if it
            // were still held.
            struct TUnlock {
                std::atomic<bool> &flag;
                ~TUnlock() { flag = false; }
            } unlock{NDFDTimeline.frameLock};
            const std::string table =
                DataFolder + "NDFDProjections/" + NDFDRegionCodes[static_cast<size_t>(r)] + ".dat";
            // The order counts here. The flag must be cleared or ReadGridSize returns at once, and
            // the table's size must be set before the call or it would overwrite the size read
            // from the file.
            gridSizeRead = false;
            NDFDTimeline.gDim[0] = NDFDRegionGridSizes[static_cast<size_t>(r)][0];
            NDFDTimeline.gDim[1] = NDFDRegionGridSizes[static_cast<size_t>(r)][1];
            ReadGridSize(F, r);
            // Tested after ReadGridSize, because that call may just have created the table for a
            // region that had none.
            if (FileExists(table)) {
                NDFDTimeline.NDFDProjectionVB.Uninitialize();
                CreateProjectionVertexBuffer(NDFDTimeline.NDFDProjectionVB, {1.0f, 1.0f}, table, nullptr);
            }
            size_t count = 0;
            {
                std::lock_guard lock(NDFDHoursLock);
                // A product without a row in the hour table gets no frames, and the decoding loop
                // below then finds nothing to do.
                if (static_cast<size_t>(p) < NDFDHours.size())
                    count = NDFDHours[static_cast<size_t>(p)].size();
            }
            NDFDTimeline.frames.clear();
            for (size_t i = 0; i < count; ++i)
                NDFDTimeline.frames.push_back(std::make_unique<TNDFDDataTimelineFrame>());
            // Stored once the frames exist. From here on the selection matches, and later steps go
            // straight to decoding.
            NDFDTimeline.regionIdx = static_cast<uint8_t>(r);
            NDFDTimeline.prodIdx = static_cast<uint8_t>(p);
        }
    }
    // The requested frames are decoded one after another, the one in view first, so it appears
    // before its neighbours.
    for (int i : NDFDFramesToDecode(timeIdx))
        DecodeNDFDFrame(i, Loader);
}

// Returns a timeline to its unloaded state and frees its textures and projection buffer. The
// region value 255 makes the next loader step rebuild it, and the zero base_time makes the decoder
// read the times again.
void ClearNDFDTimeline(TNDFDDataTimeline &Timeline) {
    Timeline.regionIdx = 255;
    Timeline.prodIdx = 0;
    Timeline.base_time = 0;
    Timeline.valid_time = 0;
    // The list of grid times belongs to the shared timeline alone, so clearing some other timeline
    // object must not wipe it.
    if (&Timeline == &NDFDTimeline) {
        std::lock_guard lock(frameTimesLock);
        frameTimes.clear();
    }
    Timeline.NDFDProjectionVB.Uninitialize();
    for (auto &frame : Timeline.frames) {
        frame->texture.Free();
        frame->hasTexture = false;
        frame->textureData.clear();
        frame->textureLoad = false;
        frame->textureLock = false;
    }
    Timeline.frames.clear();
    // Released last, once the frames are gone, so that a loader waiting for the lock does not go
    // on while they are being destroyed.
    Timeline.frameLock = false;
}
