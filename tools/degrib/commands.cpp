#include "commands.h"

#include "grib_reader.h"

#include <eccodes.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace degrib {
namespace {

const char *const kInventoryHeader =
    "MsgNum, Byte, GRIB-Version, elem, level, reference(UTC), valid(UTC), Proj(hr), field";

std::string Format(const char *fmt, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

std::string Trim(const std::string &s) {
    const auto begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const auto end = s.find_last_not_of(" \t\r\n");
    return s.substr(begin, end - begin + 1);
}

// Removes an earlier run's output (never a folder of that name, nor the GRIB file itself).
void RemoveOutput(const std::string &path, const Options &options) {
    std::error_code ec;
    if (!path.empty() && !std::filesystem::equivalent(path, options.gribFile, ec))
        ::unlink(path.c_str());
}

std::string PassedOverText(const std::string &gribFile, const PassedOver &p) {
    return gribFile + ": the message at byte " + std::to_string(p.offset) +
           (p.cut ? " is cut off by the end of the file" : " is damaged") + " and left out (" + p.reason + ")";
}

// Prints every message start that holds no complete message; true when there was one.
bool ReportPassedOver(const std::string &gribFile, const std::vector<PassedOver> &passedOver) {
    for (const PassedOver &p : passedOver)
        PrintError(PassedOverText(gribFile, p));
    return !passedOver.empty();
}

// A damaged message before the chosen one (before `end`, a byte offset) would shift the numbers
// of the messages after it, so their grids would be taken for other messages: the run is refused.
// The cut end of a file is no such damage: the messages before it keep their numbers.
bool DamagedBefore(const std::string &gribFile, const std::vector<PassedOver> &passedOver, uint64_t end) {
    for (const PassedOver &p : passedOver) {
        if (!p.cut && p.offset < end) {
            PrintError(PassedOverText(gribFile, p));
            return true;
        }
    }
    return false;
}

// The GRIB file and the fields a run needs, read once per run.
struct Input {
    GribFile file;
    std::vector<std::unique_ptr<GribField>> fields;
    std::vector<PassedOver> passedOver;
    int messageCount = 0;

    // Reads the fields of message `only` (0: all); false after printing the error.
    bool Load(const Options &options, int only, bool keepHandles = true) {
        std::string error;
        if (!file.Open(options.gribFile, error)) {
            PrintError(options.gribFile + ": " + error);
            return false;
        }
        if (!ReadFields(file, fields, messageCount, error, only, keepHandles, &passedOver)) {
            PrintError(options.gribFile + ": " + error);
            ReportPassedOver(options.gribFile, passedOver);
            return false;
        }
        if (only > messageCount) {
            PrintError("message " + std::to_string(only) + " not found: the file holds " +
                       std::to_string(messageCount) + " message(s)");
            ReportPassedOver(options.gribFile, passedOver);
            return false;
        }
        return true;
    }
};

// Message chosen by -msg: 0 means every message ("all" and "0" alike), otherwise its number;
// `fallback` when -msg is not given.
bool SelectMessage(const std::string &msg, int fallback, int &selected) {
    if (msg.empty()) {
        selected = fallback;
        return true;
    }
    if (msg == "all") {
        selected = 0;
        return true;
    }
    char *end = nullptr;
    const long n = std::strtol(msg.c_str(), &end, 10);
    if (end == msg.c_str() || *end != '\0' || n < 0 || n > 1000000) {
        PrintError("bad message number \"" + msg + "\"");
        return false;
    }
    selected = static_cast<int>(n);
    return true;
}

// First field of the message named by -msg (message 1 for "0", "all" or nothing), decoded.
const GribField *DecodeSingleField(const Options &options, Input &in, std::vector<float> &values) {
    int selected = 1;
    if (!SelectMessage(options.msg, 1, selected))
        return nullptr;
    if (selected == 0)
        selected = 1;
    if (!in.Load(options, selected) || DamagedBefore(options.gribFile, in.passedOver, in.fields.front()->offset()))
        return nullptr;
    const GribField *f = in.fields.front().get();
    std::string error;
    if (!f->Decode(values, error)) {
        PrintError(options.gribFile + ": " + error);
        return nullptr;
    }
    return f;
}

std::string ElementText(const GribField &f) {
    return f.parameter().abbrev + "[" + f.outputUnit() + "]";
}

const char *ProjectionName(const GridInfo &g) {
    switch (g.kind) {
    case ProjectionKind::LatLon:
        return "0 (Latitude/Longitude)";
    case ProjectionKind::Mercator:
        return "10 (Mercator)";
    case ProjectionKind::Polar:
        return "20 (Polar Stereographic)";
    case ProjectionKind::Lambert:
        return "30 (Lambert Conformal)";
    case ProjectionKind::Gaussian:
        return "40 (Gaussian Latitude/Longitude)";
    case ProjectionKind::RotatedLatLon:
        return "32769 (Rotated Latitude/Longitude)";
    case ProjectionKind::Other:
        break;
    }
    return nullptr;
}

void MinMax(const std::vector<float> &values, double &lo, double &hi) {
    lo = hi = kMissingValue;
    bool any = false;
    for (float v : values) {
        if (v == kMissingValue)
            continue;
        if (!any) {
            lo = hi = v;
            any = true;
        } else {
            lo = std::min<double>(lo, v);
            hi = std::max<double>(hi, v);
        }
    }
}

std::string MetadataText(const GribField &f, const std::vector<float> &values, const std::string &gribFile) {
    const GridInfo &g = f.grid();
    std::ostringstream m;
    auto line = [&m](const char *section, const std::string &key, const std::string &value) {
        m << section << " | " << key << " | " << value << "\n";
    };
    m << "GRIB" << f.edition() << " metadata of message " << f.messageNumber() << "." << f.subNumber() << " of "
      << gribFile << "\n";
    line("GDS", "Number of Points", std::to_string(static_cast<long long>(g.nx) * g.ny));
    const char *projection = ProjectionName(g);
    line("GDS", "Projection Type",
         projection ? std::string(projection) : std::to_string(g.templateNumber) + " (" + g.gridType + ")");
    line("GDS", "Shape of Earth", std::to_string(g.shapeOfEarth));
    line("GDS", "Nx (Number of points on parallel)", std::to_string(g.nx));
    line("GDS", "Ny (Number of points on meridian)", std::to_string(g.ny));
    if (g.kind == ProjectionKind::LatLon || g.kind == ProjectionKind::Gaussian) {
        // Corners as the output grid holds them: Lat1/Lon1 north-west (last row, first point),
        // Lat2/Lon2 south-east (first row, last point), whatever the encoded scan order.
        const double north = std::max(g.lat1, g.lat2), south = std::min(g.lat1, g.lat2);
        const double west = g.iNegative ? g.lon2 : g.lon1, east = g.iNegative ? g.lon1 : g.lon2;
        line("GDS", "Lat1", Format("%f", north));
        line("GDS", "Lon1", Format("%f", west));
        line("GDS", "Lat2", Format("%f", south));
        line("GDS", "Lon2", Format("%f", east));
        line("GDS", "Dx", Format("%f", g.dx) + " (degrees)");
        line("GDS", "Dy", Format("%f", g.dy) + " (degrees)");
    } else {
        line("GDS", "Lat1", Format("%f", g.lat1));
        line("GDS", "Lon1", Format("%f", g.lon1));
        if (g.kind == ProjectionKind::Mercator || g.kind == ProjectionKind::RotatedLatLon) {
            line("GDS", "Lat2", Format("%f", g.lat2));
            line("GDS", "Lon2", Format("%f", g.lon2));
        }
        const char *unit =
            g.kind == ProjectionKind::RotatedLatLon || g.kind == ProjectionKind::Other ? " (degrees)" : " (m)";
        line("GDS", "Dx", Format("%f", g.dx) + unit);
        line("GDS", "Dy", Format("%f", g.dy) + unit);
        if (g.kind == ProjectionKind::Lambert || g.kind == ProjectionKind::Polar)
            line("GDS", "Orientation Lon (LoV)", Format("%f", g.lov));
        if (g.kind == ProjectionKind::Lambert) {
            line("GDS", "Tangent Lat1 (Latin1)", Format("%f", g.latin1));
            line("GDS", "Tangent Lat2 (Latin2)", Format("%f", g.latin2));
        }
        if (g.kind == ProjectionKind::Mercator || g.kind == ProjectionKind::Polar)
            line("GDS", "Latitude where Dx applies (LatD)", Format("%f", g.latD));
        if (g.kind == ProjectionKind::RotatedLatLon) {
            line("GDS", "Centre Lat", Format("%f", g.centreLat));
            line("GDS", "Centre Lon", Format("%f", g.centreLon));
        }
    }
    line("GDS", "Vector components",
         g.uvRelativeToGrid ? "grid-relative (along the grid's x and y)" : "earth-relative (east and north)");
    line("GDS", "Input scan mode", std::to_string(g.scanningMode));
    line("GDS", "Output scan mode", "64 (rows south to north, points west to east)");
    line("PDS-S1", "Originating center", std::to_string(f.centre()));
    line("PDS-S1", "Reference Time", FormatLong(f.referenceTime()) + " UTC");
    const ParameterInfo &p = f.parameter();
    line("PDS-S4", "Indicator of parameter and units", p.abbrev + " (" + p.longName + " [" + p.unit + "])");
    line("PDS-S4", "Output grid, (COMPUTED) english unit is", "[" + f.outputUnit() + "]");
    line("PDS-S4", "Level", f.level().shortForm + " (" + f.level().longForm + ")");
    line("PDS-S4", "Product template", std::to_string(f.productTemplate()));
    line("PDS-S4", "Forecast time in hours", Format("%f", f.forecastHours()));
    line("PDS-S4", "Valid Time", FormatLong(f.validTime()) + " UTC");
    bool anyMissing = std::find(values.begin(), values.end(), kMissingValue) != values.end();
    if (f.hasMissingManagement() || anyMissing) {
        line("Info", "Missing value management", "1 (Primary missing values included within the data field)");
        line("Info", "Primary missing value", Format("%f", kMissingValue));
    } else {
        line("Info", "Missing value management", "0 (No missing values)");
    }
    double lo, hi;
    MinMax(values, lo, hi);
    line("Info", "Field minimum value", Format("%f", lo));
    line("Info", "Field maximum value", Format("%f", hi));
    return m.str();
}

struct ProbePoint {
    std::string label;
    double x = 0, y = 0; // cell positions: column and row, rows counted from the south
};

bool ReadPointFile(const std::string &path, std::vector<ProbePoint> &points) {
    std::ifstream in(path);
    if (!in) {
        PrintError("cannot open point file " + path);
        return false;
    }
    std::string text;
    int lineNumber = 0;
    while (std::getline(in, text)) {
        ++lineNumber;
        text = Trim(text);
        if (text.empty() || text[0] == '#')
            continue;
        std::vector<std::string> items;
        std::stringstream ss(text);
        std::string item;
        while (std::getline(ss, item, ','))
            items.push_back(Trim(item));
        char *endY = nullptr;
        char *endX = nullptr;
        ProbePoint p;
        if (items.size() >= 3) {
            p.label = items[0];
            p.y = std::strtod(items[1].c_str(), &endY);
            p.x = std::strtod(items[2].c_str(), &endX);
        }
        if (items.size() < 3 || !endY || *endY || !endX || *endX || items[1].empty() || items[2].empty()) {
            PrintError("point file line " + std::to_string(lineNumber) + " is not \"label,Y,X\"");
            return false;
        }
        points.push_back(p);
    }
    return true;
}

// Interpolation weights along one axis of n points; positions outside the grid extrapolate from
// the two outermost points.
void AxisWeights(double position, long n, long &i0, long &i1, double &f) {
    if (n <= 1) {
        i0 = i1 = 0;
        f = 0;
        return;
    }
    i0 = std::clamp(static_cast<long>(std::floor(position)), 0L, n - 2);
    i1 = i0 + 1;
    f = position - static_cast<double>(i0);
}

// The four grid points around each probe point and its weights: a position P of an axis with N
// cells names the fraction P/N of the grid's extent: 0 is the outer edge of the first cell, N that
// of the last; cell k (from 0) is centred on k + 0.5. This is where texture coordinate P/N samples
// the decoded grid.
struct ProbeCorners {
    double x = 0, y = 0, fx = 0, fy = 0;
    std::array<size_t, 4> k{}; // (i0,j0), (i1,j0), (i0,j1), (i1,j1) as indices of Decode's output
};

ProbeCorners CornersOf(const GridInfo &g, const ProbePoint &p) {
    ProbeCorners c;
    c.x = p.x - 0.5;
    c.y = p.y - 0.5;
    long i0, i1, j0, j1;
    AxisWeights(c.x, g.nx, i0, i1, c.fx);
    AxisWeights(c.y, g.ny, j0, j1, c.fy);
    auto at = [&g](long i, long j) { return static_cast<size_t>(j) * g.nx + i; };
    c.k = {at(i0, j0), at(i1, j0), at(i0, j1), at(i1, j1)};
    return c;
}

// The probe lines; lats and lons hold the coordinates of each corner, four a point in point order.
std::string ProbeText(const GribField &f, const std::vector<float> &values, const std::vector<ProbeCorners> &corners,
                      const std::vector<double> &lats, const std::vector<double> &lons,
                      const std::vector<ProbePoint> &points) {
    const GridInfo &g = f.grid();
    const std::string element = ElementText(f);
    const std::string ref = FormatShort(f.referenceTime());
    const std::string valid = FormatShort(f.validTime());
    std::string out = "Location, Element[Unit], refTime, validTime, Value\n";
    char buf[256];
    for (size_t n = 0; n < points.size(); ++n) {
        const ProbePoint &p = points[n];
        const ProbeCorners &c = corners[n];
        const double x = c.x, y = c.y, fx = c.fx, fy = c.fy;
        const size_t q = 4 * n; // this point's corners in lats and lons
        auto blend = [&](double a, double b, double cc, double d) {
            return (1 - fy) * ((1 - fx) * a + fx * b) + fy * ((1 - fx) * cc + fx * d);
        };
        double lat = std::clamp(blend(lats[q], lats[q + 1], lats[q + 2], lats[q + 3]), -90.0, 90.0);
        // Longitudes are blended on one side of the date line, relative to the first corner.
        auto near = [&](double lon) {
            while (lon - lons[q] > 180)
                lon -= 360;
            while (lon - lons[q] < -180)
                lon += 360;
            return lon;
        };
        double lon = blend(lons[q], near(lons[q + 1]), near(lons[q + 2]), near(lons[q + 3]));
        lon = std::fmod(lon + 540.0, 360.0) - 180.0;

        double value = kMissingValue;
        const bool inside = x >= -0.5 && y >= -0.5 && x <= g.nx - 0.5 && y <= g.ny - 0.5;
        if (inside) {
            const float a = values[c.k[0]], b = values[c.k[1]], cv = values[c.k[2]], d = values[c.k[3]];
            const double cx = std::clamp(fx, 0.0, 1.0), cy = std::clamp(fy, 0.0, 1.0);
            if (a != kMissingValue && b != kMissingValue && cv != kMissingValue && d != kMissingValue) {
                value = (1 - cy) * ((1 - cx) * a + cx * b) + cy * ((1 - cx) * cv + cx * d);
            } else {
                const long ni = std::clamp(static_cast<long>(std::lround(x)), 0L, g.nx - 1);
                const long nj = std::clamp(static_cast<long>(std::lround(y)), 0L, g.ny - 1);
                value = values[static_cast<size_t>(nj) * g.nx + ni];
            }
        }
        std::snprintf(buf, sizeof buf, "(%.4f,%.4f,%.6f,%.6f), %s, %s, %s, %.4f\n", p.x, p.y, lat, lon, element.c_str(),
                      ref.c_str(), valid.c_str(), value);
        out += buf;
    }
    return out;
}

} // namespace

void ClearDeadTemporaries(const std::string &path) {
    namespace fs = std::filesystem;
    if (path.empty())
        return;
    const fs::path parent = fs::path(path).parent_path();
    const fs::path folder = parent.empty() ? fs::path(".") : parent;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const size_t mark = name.rfind(".part");
        if (mark == std::string::npos || mark == 0)
            continue;
        const std::string digits = name.substr(mark + 5);
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long pid = std::stol(digits);
        // kill with signal 0 only asks whether the process exists.
        if (pid <= 0 || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        std::error_code ignored;
        if (fs::is_regular_file(it->symlink_status(ignored)))
            fs::remove(it->path(), ignored);
    }
}

void PrintError(const std::string &message) {
    std::fprintf(stdout, "ERROR: %s\n", message.c_str());
    std::fflush(stdout);
}

bool WriteFileAtomically(const std::string &path, const void *bytes, size_t size, std::string &error) {
    const std::string temp = path + ".part" + std::to_string(::getpid());
    std::FILE *f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        error = "cannot create " + path + " (" + std::strerror(errno) + ")";
        return false;
    }
    const bool written = size == 0 || std::fwrite(bytes, 1, size, f) == size;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + " (" + std::strerror(errno) + ")";
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool ParseOptions(int argc, char **argv, Options &o, std::string &error) {
    auto needsValue = [](const std::string &a) {
        return a == "-out" || a == "-Index" || a == "-msg" || a == "-pntFile" || a == "-Interp" || a == "-cells" ||
               a == "-pntStyle";
    };
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        if (needsValue(a)) {
            if (k + 1 >= argc) {
                error = "option " + a + " needs a value";
                return false;
            }
            const std::string v = argv[++k];
            if (a == "-out")
                o.out = v;
            else if (a == "-Index")
                o.index = v;
            else if (a == "-msg")
                o.msg = v;
            else if (a == "-pntFile")
                o.pointFile = v;
            else if (a == "-Interp")
                o.interp = v;
            else if (a == "-cells")
                o.cells = v;
            else
                o.pointStyle = v;
        } else if (a == "-I")
            o.inventory = true;
        else if (a == "-Data")
            o.data = true;
        else if (a == "-C")
            o.convert = true;
        else if (a == "-Met")
            o.meta = true;
        else if (a == "-P")
            o.probe = true;
        else if (a == "-V")
            o.version = true;
        else if (a == "-nLabel")
            o.noLabel = true;
        else if (!a.empty() && a[0] == '-') {
            error = "unknown option " + a;
            return false;
        } else if (o.gribFile.empty()) {
            o.gribFile = a;
        } else {
            error = "more than one input file (" + o.gribFile + ", " + a + ")";
            return false;
        }
    }
    if (!o.version && o.gribFile.empty()) {
        error = "no GRIB file given";
        return false;
    }
    if ((o.data || o.meta || o.probe) && !o.inventory && o.out.empty()) {
        error = "-out is required";
        return false;
    }
    return true;
}

int RunVersion() {
    long v = codes_get_api_version();
    std::printf("degrib (VIZ4 GRIB decoder on ecCodes %ld.%ld.%ld)\n", v / 10000, v / 100 % 100, v % 100);
    return kExitOk;
}

int RunInventory(const Options &options) {
    Input in;
    if (!in.Load(options, 0, false))
        return kExitFailure;
    std::string out = std::string(kInventoryHeader) + "\r\n";
    for (const auto &f : in.fields) {
        const ParameterInfo &p = f->parameter();
        char proj[32];
        std::snprintf(proj, sizeof proj, "%.2f", f->forecastHours());
        out += std::to_string(f->messageNumber()) + "." + std::to_string(f->subNumber()) + ", " +
               std::to_string(f->offset()) + ", " + std::to_string(f->edition()) + ", " + p.abbrev + "=\"" +
               p.longName + " [" + f->outputUnit() + "]\", " + f->level().shortForm + ", " +
               FormatShort(f->referenceTime()) + ", " + FormatShort(f->validTime()) + ", " + proj + ", " + p.abbrev +
               ":" + f->level().longForm + ":" + f->timeText() + "\r\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    // The complete messages stay listed; what is missing follows them on error lines, after the
    // message lines, so that the header and the message lines keep their places for the readers.
    return ReportPassedOver(options.gribFile, in.passedOver) ? kExitFailure : kExitOk;
}

int RunDecode(const Options &options) {
    int selected = 0;
    GribFile file;
    std::string error;
    if (!SelectMessage(options.msg, 0, selected))
        return kExitFailure;
    if (!file.Open(options.gribFile, error)) {
        PrintError(options.gribFile + ": " + error);
        return kExitFailure;
    }
    // Neither an earlier run's grid nor its index may stay under the names this run writes: a
    // failed run leaves nothing to read, and a run killed between the two renames never leaves a
    // new grid beside an old index (the grid is renamed into place first, the index last).
    RemoveOutput(options.index, options);
    RemoveOutput(options.out, options);
    // Fields are decoded one at a time as they are read, so that a file of many messages never
    // holds more than one message in ecCodes at once.
    std::vector<float> all, grid;
    std::vector<PassedOver> passedOver;
    std::string index, decodeError;
    int gridNumber = 0, messageCount = 0;
    const bool read = ForEachField(
        file, selected,
        [&](GribField &f) {
            if (DamagedBefore(options.gribFile, passedOver, f.offset() + 1)) {
                decodeError = "a damaged message comes before message " + std::to_string(f.messageNumber());
                return false;
            }
            if (!f.Decode(grid, decodeError))
                return false;
            index += "grid " + std::to_string(gridNumber++) + ": message " + std::to_string(f.messageNumber()) + "." +
                     std::to_string(f.subNumber()) + ", " + f.parameter().abbrev + ", " + f.level().shortForm + ", " +
                     std::to_string(f.grid().nx) + " x " + std::to_string(f.grid().ny) + ", byte " +
                     std::to_string(all.size() * sizeof(float)) +
                     (f.grid().uvRelativeToGrid ? ", winds grid" : ", winds earth") + "\n";
            all.insert(all.end(), grid.begin(), grid.end());
            return true;
        },
        messageCount, error, &passedOver);
    if (!read || !decodeError.empty()) {
        PrintError(options.gribFile + ": " + (decodeError.empty() ? error : decodeError));
        if (messageCount == 0)
            ReportPassedOver(options.gribFile, passedOver);
        return kExitFailure;
    }
    // With every message asked for, damage after the last complete one leaves messages out too.
    if (selected == 0 && DamagedBefore(options.gribFile, passedOver, UINT64_MAX))
        return kExitFailure;
    if (selected > messageCount) {
        PrintError("message " + std::to_string(selected) + " not found: the file holds " +
                   std::to_string(messageCount) + " message(s)");
        ReportPassedOver(options.gribFile, passedOver);
        return kExitFailure;
    }
    static_assert(sizeof(float) == 4);
    // The grid file holds little-endian floats; this program is built for little-endian machines.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    if (!WriteFileAtomically(options.out, all.data(), all.size() * sizeof(float), error)) {
        PrintError(error);
        return kExitFailure;
    }
    if (!options.index.empty() && !WriteFileAtomically(options.index, index.data(), index.size(), error)) {
        std::remove(options.out.c_str());
        PrintError(error);
        return kExitFailure;
    }
    // The grids of the whole messages are written; a message cut off by the end of the file is
    // named in the words of the inventory, and the run does not pass for the whole file's.
    if (selected == 0 && ReportPassedOver(options.gribFile, passedOver))
        return kExitFailure;
    return kExitOk;
}

int RunMetadata(const Options &options) {
    RemoveOutput(options.out, options); // a failed run leaves no earlier answer to be read as its own
    Input in;
    std::vector<float> values;
    const GribField *f = DecodeSingleField(options, in, values);
    if (!f)
        return kExitFailure;
    const std::string text = MetadataText(*f, values, options.gribFile);
    std::string error;
    if (!WriteFileAtomically(options.out, text.data(), text.size(), error)) {
        PrintError(error);
        return kExitFailure;
    }
    return kExitOk;
}

int RunProbe(const Options &options) {
    if (options.pointFile.empty()) {
        PrintError("-P needs -pntFile");
        return kExitUsage;
    }
    if (options.cells != "true") {
        PrintError("only cell positions (-cells true) are supported in point files");
        return kExitUsage;
    }
    RemoveOutput(options.out, options); // a failed run leaves no earlier answer to be read as its own
    std::vector<ProbePoint> points;
    if (!ReadPointFile(options.pointFile, points))
        return kExitFailure;
    Input in;
    std::vector<float> values;
    const GribField *f = DecodeSingleField(options, in, values);
    if (!f)
        return kExitFailure;
    // Only the corners of the asked points are located: a national mosaic has tens of millions of
    // grid points, whose coordinates would take far more memory than the grid itself.
    std::vector<ProbeCorners> corners;
    std::vector<size_t> cornerIndices;
    for (const ProbePoint &p : points) {
        corners.push_back(CornersOf(f->grid(), p));
        cornerIndices.insert(cornerIndices.end(), corners.back().k.begin(), corners.back().k.end());
    }
    std::vector<double> lats, lons;
    std::string error;
    if (!f->PointLocations(cornerIndices, lats, lons, error)) {
        PrintError(options.gribFile + ": " + error);
        return kExitFailure;
    }
    const std::string text = ProbeText(*f, values, corners, lats, lons, points);
    if (!WriteFileAtomically(options.out, text.data(), text.size(), error)) {
        PrintError(error);
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace degrib
