// Reading GRIB files through ecCodes: the complete messages of a file, the fields inside them
// (a GRIB2 message may carry several), each field's description and its values as a grid whose
// row 0 is the southernmost row and whose rows run west to east.
#pragma once

#include "grib_tables.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct grib_handle;

namespace degrib {

// The value written for points without data.
constexpr float kMissingValue = 9999.0f;

// A whole GRIB file held in memory.
class GribFile {
public:
    // Reads the file; on failure returns false and sets `error`.
    bool Open(const std::string &path, std::string &error);
    const uint8_t *data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

// Where one complete message lies in the file. A message is complete when its stated length fits
// in the file and it ends with "7777"; anything else (a cut-off message, bytes of a next message
// fetched by a byte range, leading headers) is skipped.
struct MessageSpan {
    uint64_t offset = 0;
    uint64_t length = 0;
    int edition = 0;
};

// A place where a message starts ("GRIB") but no complete message lies: the file ends inside it
// (`cut`), or its length, sections or end mark do not hold.
struct PassedOver {
    uint64_t offset = 0;
    bool cut = false;
    std::string reason;
};

// The complete messages in file order; when `passedOver` is given, also the message starts that
// were passed over. A single trailing byte (the first byte of the next message that a range
// download brings) is no message start.
std::vector<MessageSpan> FindMessages(const uint8_t *data, size_t size, std::vector<PassedOver> *passedOver = nullptr);

struct DateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Adds whole minutes to a UTC date-time.
DateTime AddMinutes(const DateTime &t, long long minutes);
// Whole minutes from one date-time to another.
long long MinutesBetween(const DateTime &from, const DateTime &to);
// "MM/DD/YYYY HH:MM"
std::string FormatShort(const DateTime &t);
// "MM/DD/YYYY HH:MM:SS"
std::string FormatLong(const DateTime &t);

// Map projection of a grid as the metadata names it.
enum class ProjectionKind { LatLon, Mercator, Polar, Lambert, Gaussian, RotatedLatLon, Other };

struct GridInfo {
    ProjectionKind kind = ProjectionKind::Other;
    long templateNumber = -1; // GRIB2 grid template, or the GRIB1 data representation type
    std::string gridType;     // ecCodes' name ("regular_ll", "lambert", ...)
    long nx = 0, ny = 0;
    bool iNegative = false, jPositive = false, jConsecutive = false, alternativeRows = false;
    long scanningMode = 0;
    double lat1 = 0, lon1 = 0; // first grid point as encoded
    double lat2 = 0, lon2 = 0; // last grid point as encoded (lat/lon and Mercator grids)
    double dx = 0, dy = 0;     // degrees (lat/lon) or metres (projected)
    double lov = 0, latin1 = 0, latin2 = 0, latD = 0;
    double southPoleLat = 0, southPoleLon = 0;
    // Rotated grids of template 32769: centre of the rotation and the last point as encoded.
    double centreLat = 0, centreLon = 0;
    double rotatedLat1 = 0, rotatedLon1 = 0; // first point in rotated coordinates; dx, dy rotated degrees
    long shapeOfEarth = -1;
    // The resolution and component flag: vector components along the grid's own x and y axes
    // (true) rather than toward east and north.
    bool uvRelativeToGrid = false;
};

// One field: a decodable grid with its parameter, level and times.
class GribField {
public:
    GribField(grib_handle *handle, int messageNumber, int subNumber, const MessageSpan &span);
    ~GribField();
    GribField(GribField &&other) noexcept;
    GribField(const GribField &) = delete;
    GribField &operator=(const GribField &) = delete;

    int messageNumber() const { return messageNumber_; } // from 1
    int subNumber() const { return subNumber_; }         // from 0 inside a message
    uint64_t offset() const { return span_.offset; }
    int edition() const { return span_.edition; }

    const ParameterInfo &parameter() const { return parameter_; }
    std::string outputUnit() const { return ConvertedUnit(parameter_); }
    const LevelText &level() const { return level_; }
    const DateTime &referenceTime() const { return reference_; }
    const DateTime &validTime() const { return valid_; }
    double forecastHours() const { return forecastHours_; }
    // "anl", "5 hour fcst", "4-5 hour max fcst": the time part of a model inventory line.
    const std::string &timeText() const { return timeText_; }
    long productTemplate() const { return productTemplate_; }
    bool isProbability() const { return productTemplate_ == 5 || productTemplate_ == 9; }
    long centre() const { return centre_; }

    const GridInfo &grid() const { return grid_; }

    // Decodes the values into `out` (nx * ny floats, row 0 south, rows west to east, converted
    // to the program's units, kMissingValue where there is no data). Returns false and sets
    // `error` when the field cannot be decoded.
    bool Decode(std::vector<float> &out, std::string &error) const;
    // Marks the field as one whose packed data do not fit its sections: Decode refuses it.
    void SetPackingProblem(std::string problem) { packingProblem_ = std::move(problem); }
    // Whether the message marks missing points (bitmap or missing-value substitution).
    bool hasMissingManagement() const { return missingManagement_; }

    // Latitude and longitude of the grid points at the given indices of Decode's output (j * nx + i),
    // in the order asked, from ecCodes' geography (or the rotation of template 32769); the other
    // points' coordinates are never held. False when the grid has none.
    bool PointLocations(const std::vector<size_t> &points, std::vector<double> &lats, std::vector<double> &lons,
                        std::string &error) const;

    // Frees the ecCodes handle; the description stays, decoding is no longer possible.
    void ReleaseHandle();

    // Index into the encoded value order of the grid point at column i, row j of the output.
    size_t ScanIndex(long i, long j) const;

private:
    void Describe();
    // A complex-packed GRIB2 field of 0 bits per value (and no missing-value management) is
    // constant: fills Values with its reference value, or the decoder's missing value where its bit
    // map has none. False for any other field.
    bool ConstantField(std::vector<double> &Values) const;
    std::string PackingName() const;

    grib_handle *handle_;
    int messageNumber_, subNumber_;
    MessageSpan span_;
    ParameterInfo parameter_;
    LevelText level_;
    DateTime reference_, valid_;
    double forecastHours_ = 0;
    std::string timeText_;
    long productTemplate_ = 0;
    long centre_ = 0;
    bool missingManagement_ = false;
    std::string packingProblem_;
    GridInfo grid_;
};

// Calls `visit` with every field of the complete messages in file order (only message onlyMessage's
// when above 0); the field and its ecCodes handle live for the call. Stops when visit answers
// false. Returns false with `error` when the file holds no complete message or one cannot be read.
// `passedOver`, when given, receives the message starts that hold no complete message.
bool ForEachField(const GribFile &file, int onlyMessage, const std::function<bool(GribField &)> &visit,
                  int &messageCount, std::string &error, std::vector<PassedOver> *passedOver = nullptr);

// The fields of the complete messages, in file order: every message's, or with onlyMessage > 0
// only that message's. messageCount is the number of complete messages. Without keepHandles the
// fields are described and their ecCodes handles released at once (inventories of large files).
// Returns false with `error` when the file holds no complete GRIB message.
bool ReadFields(const GribFile &file, std::vector<std::unique_ptr<GribField>> &fields, int &messageCount,
                std::string &error, int onlyMessage = 0, bool keepHandles = true,
                std::vector<PassedOver> *passedOver = nullptr);

} // namespace degrib
