// Reading GOES-R Cloud and Moisture Imagery netCDF files for the manual import.
#include "imagery/netcdf.h"

#include "imagery/netcdf_chunks.h"
#include "imagery/raster_engine.h"
#include "platform/os/mem_ini_file.h"
#include "render/render_overlay.h"

#include <netcdf.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <limits>
#include <numbers>

namespace {

const char *const kInvalid = "GOES NetCDF load error: Invalid NetCDF file";
// Attributes read here hold one number; a longer list is taken as a damaged file.
constexpr size_t kMaxAttributeValues = 64;
// The J2000 epoch of the files' times, 2000-01-01 12:00:00 UTC.
constexpr TDateTime kEpoch = 36526.5;

class TNetCDFFile {
public:
    explicit TNetCDFFile(const std::string &file) { Open(file); }
    void Open(const std::string &file) {
        Close();
        status = nc_open(file.c_str(), NC_NOWRITE, &id);
        if (status != NC_NOERR)
            id = -1;
    }
    ~TNetCDFFile() { Close(); }
    void Close() {
        if (status == NC_NOERR && id >= 0)
            nc_close(id);
        id = -1;
    }
    TNetCDFFile(const TNetCDFFile &) = delete;
    TNetCDFFile &operator=(const TNetCDFFile &) = delete;
    int id = -1;
    int status = NC_NOERR;
};

// The lengths of a variable's dimensions; False when they cannot be read.
bool VariableShape(int nc, int var, std::vector<size_t> &lengths) {
    int ndims = 0;
    if (nc_inq_varndims(nc, var, &ndims) != NC_NOERR || ndims < 0 || ndims > NC_MAX_VAR_DIMS)
        return false;
    std::vector<int> dims(static_cast<size_t>(ndims));
    if (ndims > 0 && nc_inq_vardimid(nc, var, dims.data()) != NC_NOERR)
        return false;
    lengths.assign(dims.size(), 0);
    for (size_t i = 0; i < dims.size(); ++i)
        if (nc_inq_dimlen(nc, dims[i], &lengths[i]) != NC_NOERR)
            return false;
    return true;
}

// A variable holding exactly one value (a scalar, or every dimension of length 1).
bool SingleValue(int nc, int var) {
    std::vector<size_t> lengths;
    if (!VariableShape(nc, var, lengths))
        return false;
    for (size_t n : lengths)
        if (n != 1)
            return false;
    return true;
}

// The first value of a numeric attribute; False when it is missing, not a finite number or too long.
bool AttributeFloat(int nc, int var, const char *name, float &value) {
    nc_type type = NC_NAT;
    size_t length = 0;
    if (nc_inq_att(nc, var, name, &type, &length) != NC_NOERR || length == 0 || length > kMaxAttributeValues ||
        type == NC_CHAR || type == NC_STRING)
        return false;
    std::vector<float> values(length);
    if (nc_get_att_float(nc, var, name, values.data()) != NC_NOERR)
        return false;
    value = values[0];
    return std::isfinite(value);
}

// A one-dimensional coordinate variable of exactly `length` 16-bit values.
bool ReadCoordinates(int nc, int var, size_t length, std::vector<uint16_t> &out) {
    std::vector<size_t> lengths;
    if (!VariableShape(nc, var, lengths) || lengths.size() != 1 || lengths[0] != length)
        return false;
    std::vector<short> raw(length);
    if (nc_get_var_short(nc, var, raw.data()) != NC_NOERR)
        return false;
    out.resize(length);
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<uint16_t>(raw[i]);
    return true;
}

bool Contains(const std::string &text, const char *part) {
    return text.find(part) != std::string::npos;
}

// A text attribute (characters or one string), its printable characters only and at most 200 of
// them; empty when it is missing or of another type.
std::string AttributeText(int nc, int var, const char *name) {
    constexpr size_t kMaxLength = 200;
    nc_type type = NC_NAT;
    size_t length = 0;
    if (nc_inq_att(nc, var, name, &type, &length) != NC_NOERR || length == 0)
        return {};
    std::string raw;
    if (type == NC_CHAR && length <= 4096) {
        raw.resize(length);
        if (nc_get_att_text(nc, var, name, raw.data()) != NC_NOERR)
            return {};
    } else if (type == NC_STRING && length == 1) {
        char *value = nullptr;
        if (nc_get_att_string(nc, var, name, &value) != NC_NOERR)
            return {};
        if (value)
            raw = value;
        nc_free_string(1, &value);
    } else {
        return {};
    }
    std::string out;
    for (const char c : raw)
        if (c >= ' ' && c <= '~' && out.size() < kMaxLength && (c != ' ' || !out.empty()))
            out += c;
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// The refusal of a sound GOES-R product that holds no imagery band (fire detections, gridded
// lightning, cloud products): it is named by the title it gives itself. Empty when the file gives
// none, or names itself Cloud and Moisture Imagery (such a file without its data is damaged).
std::string OtherProductRefusal(int nc) {
    const std::string title = AttributeText(nc, NC_GLOBAL, "title");
    if (title.empty() || Contains(title, "Cloud and Moisture Imagery"))
        return {};
    return "GOES NetCDF load error: This file is \"" + title +
           "\", not Cloud and Moisture Imagery. Only CMI (Cloud and Moisture Imagery) files supported.";
}

// The single value of an integer attribute taken as the 16-bit sample it describes.
bool AttributeSamples(int nc, int var, const char *name, size_t count, uint16_t *values) {
    nc_type type = NC_NAT;
    size_t length = 0;
    if (nc_inq_att(nc, var, name, &type, &length) != NC_NOERR || length != count || type == NC_CHAR ||
        type == NC_STRING || type == NC_FLOAT || type == NC_DOUBLE)
        return false;
    int read[2] = {};
    if (nc_get_att_int(nc, var, name, read) != NC_NOERR)
        return false;
    for (size_t i = 0; i < count; ++i)
        values[i] = static_cast<uint16_t>(read[i] & 0xFFFF);
    return true;
}

// The header of a classic-format file (CDF-1, CDF-2 and CDF-5) names the offset of every variable's
// data. The library reads whatever lies there and gives zeros past the end of a file cut short, so
// the end of the data the header declares is checked against the file's length.
class TClassicLayout {
public:
    explicit TClassicLayout(const std::vector<uint8_t> &bytes) : b_(bytes) {}
    // The end of the last variable's data; False when the header does not read from these bytes.
    bool DataEnd(uint64_t &end);

private:
    const std::vector<uint8_t> &b_;
    size_t at_ = 0;
    int version_ = 0;
    bool ok_ = true;
    uint64_t Big(size_t n) {
        if (!ok_ || b_.size() - at_ < n) {
            ok_ = false;
            return 0;
        }
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i)
            v = v << 8 | b_[at_ + i];
        at_ += n;
        return v;
    }
    uint64_t Count() { return Big(version_ == 5 ? 8 : 4); }
    void Skip(uint64_t n) {
        if (!ok_ || n > b_.size() - at_)
            ok_ = false;
        else
            at_ += n;
    }
    static uint64_t Padded(uint64_t n) { return n > std::numeric_limits<uint64_t>::max() - 3 ? n : (n + 3) & ~3ull; }
    static uint64_t TypeSize(uint64_t type) {
        switch (type) {
        case NC_BYTE:
        case NC_CHAR:
        case NC_UBYTE:
            return 1;
        case NC_SHORT:
        case NC_USHORT:
            return 2;
        case NC_INT:
        case NC_FLOAT:
        case NC_UINT:
            return 4;
        case NC_DOUBLE:
        case NC_INT64:
        case NC_UINT64:
            return 8;
        default:
            return 0;
        }
    }
    void Name() { Skip(Padded(Count())); }
    // An absent list is two zero words; otherwise its tag and the number of entries.
    uint64_t List(uint64_t tag) {
        const uint64_t t = Big(4), n = Count();
        if (t == 0 && n == 0)
            return 0;
        if (t != tag)
            ok_ = false;
        return ok_ ? n : 0;
    }
    void Attributes() {
        const uint64_t n = List(0x0C);
        for (uint64_t i = 0; i < n && ok_; ++i) {
            Name();
            const uint64_t size = TypeSize(Big(4)), count = Count();
            if (size == 0 || count > (b_.size() - at_) / size)
                ok_ = false;
            else
                Skip(Padded(count * size));
        }
    }
};

bool TClassicLayout::DataEnd(uint64_t &end) {
    end = 0;
    if (Big(3) != 0x434446) // "CDF"
        return false;
    version_ = static_cast<int>(Big(1));
    if (version_ != 1 && version_ != 2 && version_ != 5)
        return false;
    const uint64_t records = Count();
    std::vector<uint64_t> lengths;
    for (uint64_t i = 0, n = List(0x0A); i < n && ok_; ++i) {
        Name();
        lengths.push_back(Count());
    }
    Attributes();
    struct TRecordVariable {
        uint64_t begin, bytes;
    };
    std::vector<TRecordVariable> recordVariables;
    uint64_t recordSize = 0;
    constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();
    for (uint64_t i = 0, n = List(0x0B); i < n && ok_; ++i) {
        Name();
        const uint64_t rank = Count();
        bool record = false;
        uint64_t elements = 1;
        for (uint64_t d = 0; d < rank && ok_; ++d) {
            const uint64_t id = Count();
            if (id >= lengths.size()) {
                ok_ = false;
                break;
            }
            if (lengths[id] == 0 && d == 0)
                record = true;
            else if (__builtin_mul_overflow(elements, lengths[id], &elements))
                elements = kHuge;
        }
        Attributes();
        const uint64_t size = TypeSize(Big(4));
        Count(); // vsize: the padded size, recomputed from the shape
        const uint64_t begin = Big(version_ == 1 ? 4 : 8);
        uint64_t bytes = 0;
        if (size == 0 || __builtin_mul_overflow(elements, size, &bytes))
            bytes = kHuge;
        if (record) {
            recordVariables.push_back({begin, bytes});
            recordSize = recordSize > kHuge - Padded(bytes) ? kHuge : recordSize + Padded(bytes);
        } else {
            end = std::max(end, begin > kHuge - bytes ? kHuge : begin + bytes);
        }
    }
    if (!ok_)
        return false;
    // One record variable alone is stored without padding between its records.
    if (recordVariables.size() == 1)
        recordSize = recordVariables.front().bytes;
    const bool streaming = records == (version_ == 5 ? kHuge : 0xFFFFFFFFull);
    if (records > 0 && !streaming)
        for (const TRecordVariable &v : recordVariables) {
            uint64_t last = 0;
            if (__builtin_mul_overflow(records - 1, recordSize, &last) || last > kHuge - v.begin - v.bytes ||
                v.begin > kHuge - v.bytes)
                end = kHuge;
            else
                end = std::max(end, v.begin + last + v.bytes);
        }
    return true;
}

// For a classic-format file: False when the file ends before the data its header declares (or its
// header does not read); `have` and `need` are then the file's length and the declared end.
bool ClassicFileWhole(int nc, const std::string &file, uint64_t &have, uint64_t &need) {
    int format = 0;
    if (nc_inq_format(nc, &format) != NC_NOERR ||
        (format != NC_FORMAT_CLASSIC && format != NC_FORMAT_64BIT_OFFSET && format != NC_FORMAT_CDF5))
        return true;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return true;
    have = static_cast<uint64_t>(st.st_size);
    // Headers name a few dozen variables; one beyond 16 MiB is not looked at.
    const size_t read = static_cast<size_t>(std::min<uint64_t>(have, 16u << 20));
    std::vector<uint8_t> bytes(read);
    std::FILE *in = std::fopen(file.c_str(), "rb");
    if (!in)
        return true;
    const size_t got = std::fread(bytes.data(), 1, read, in);
    std::fclose(in);
    bytes.resize(got);
    TClassicLayout layout(bytes);
    if (!layout.DataEnd(need)) {
        need = 0;
        return read < have; // a header cut inside itself
    }
    return need <= have;
}

// How the samples of the data variable become the frame's: no-data for fill and out-of-range samples,
// else the texture's 16 bits over 0..2 (reflectance) or 0..5000 (kelvin). The samples are 16-bit
// codes: every code's frame sample is worked out once, and the statistics are taken from a count of
// the codes met.
struct TRescale {
    bool hasFill = false, hasRange = false;
    uint16_t fill = 0, low = 0, high = 0;
    double scale = 0, offset = 0, span = 1;
    std::vector<uint16_t> codes; // frame sample of each raw code

    void Prepare() {
        codes.resize(65536);
        for (uint32_t v = 0; v < 65536; ++v) {
            // Space and unscanned pixels hold the data's _FillValue; samples outside valid_range are not
            // measurements either. Both become no-data: transparent, and left out of the statistics.
            if ((hasFill && v == fill) || (hasRange && (v < low || v > high))) {
                codes[v] = GOESNetCDFNoData;
                continue;
            }
            // Physical values below the lowest code (and anything not a number) store the lowest code.
            double s = (v * scale + offset) * 65535.0 / span;
            s = s > GOESNetCDFLowestCode ? std::min(s, 65535.0) : double(GOESNetCDFLowestCode);
            codes[v] = static_cast<uint16_t>(std::nearbyint(s));
        }
    }
};
// How often each raw code was met.
struct TSampleCounts {
    std::vector<uint64_t> n = std::vector<uint64_t>(65536, 0);
};

void Rescale(const TRescale &k, uint16_t *samples, size_t count, TSampleCounts &counts) {
    const uint16_t *codes = k.codes.data();
    uint64_t *n = counts.n.data();
    for (size_t i = 0; i < count; ++i) {
        const uint16_t v = samples[i];
        ++n[v];
        samples[i] = codes[v];
    }
}

// Reads everything after the classification but the samples; False: the file is refused as invalid.
bool ReadClassified(int nc, int tVar, int xVar, int yVar, int dataVar, int projVar, TGOESNetCDF &r, TRescale &k) {
    double t = 0;
    if (!SingleValue(nc, tVar) || nc_get_var_double(nc, tVar, &t) != NC_NOERR || !std::isfinite(t) ||
        std::fabs(t) > 1e11)
        return false;
    r.timestamp = kEpoch + std::nearbyint(t) / 86400.0;

    if (!AttributeFloat(nc, xVar, "scale_factor", r.XScale) || !AttributeFloat(nc, xVar, "add_offset", r.XOffset) ||
        !AttributeFloat(nc, yVar, "scale_factor", r.YScale) || !AttributeFloat(nc, yVar, "add_offset", r.YOffset) ||
        !AttributeFloat(nc, dataVar, "scale_factor", r.ArrScaleFactor) ||
        !AttributeFloat(nc, dataVar, "add_offset", r.ArrOffset))
        return false;
    unsigned char band = 0;
    if (!SingleValue(nc, r.BandId_id) || nc_get_var_uchar(nc, r.BandId_id, &band) != NC_NOERR)
        return false;
    r.BandId = band;

    // The grid is the data variable's own: rows by its first dimension, columns by its second.
    std::vector<size_t> shape;
    if (!VariableShape(nc, dataVar, shape) || shape.size() != 2)
        return false;
    if (shape[0] == 0 || shape[1] == 0 || shape[0] > GOESNetCDFMaxSide || shape[1] > GOESNetCDFMaxSide)
        return false;
    r.YDim = static_cast<uint32_t>(shape[0]);
    r.XDim = static_cast<uint32_t>(shape[1]);

    if (!r.LambertProj) {
        float pph = 0;
        if (!AttributeFloat(nc, projVar, "latitude_of_projection_origin", r.LatOrigin) ||
            !AttributeFloat(nc, projVar, "longitude_of_projection_origin", r.LonOrigin) ||
            !AttributeFloat(nc, projVar, "perspective_point_height", pph))
            return false;
        GOESPerspectiveHeightKm = pph / 1000.0 + 6378.137;
    } else {
        if (!AttributeFloat(nc, projVar, "standard_parallel", r.SParallel) ||
            !AttributeFloat(nc, projVar, "longitude_of_central_meridian", r.LonOrigin) ||
            !AttributeFloat(nc, projVar, "latitude_of_projection_origin", r.LatOrigin))
            return false;
        if (!ReadCoordinates(nc, xVar, r.XDim, r.XCoords) || !ReadCoordinates(nc, yVar, r.YDim, r.YCoords))
            return false;
        r.XCoordsFloat.resize(r.XDim);
        for (size_t i = 0; i < r.XDim; ++i)
            r.XCoordsFloat[i] = static_cast<float>(r.XCoords[i] * static_cast<double>(r.XScale) + r.XOffset);
        r.YCoordsFloat.resize(r.YDim);
        for (size_t i = 0; i < r.YDim; ++i)
            r.YCoordsFloat[i] = static_cast<float>(r.YCoords[i] * static_cast<double>(r.YScale) + r.YOffset);
    }

    uint16_t range[2] = {0, 0};
    k.hasFill = AttributeSamples(nc, dataVar, "_FillValue", 1, &k.fill);
    k.hasRange = AttributeSamples(nc, dataVar, "valid_range", 2, range) && range[0] <= range[1];
    k.low = range[0];
    k.high = range[1];
    k.scale = r.ArrScaleFactor;
    k.offset = r.ArrOffset;
    k.span = GOESNetCDFFrameSpan(r.BandId);
    k.Prepare();
    return true;
}

// The data variable's samples, read a band of whole rows at a time by the netCDF library.
bool ReadRowBands(int nc, int dataVar, const TGOESNetCDF &r, uint32_t bandRows, std::vector<uint16_t> &band,
                  const std::function<bool(uint16_t *samples, size_t count)> &rows) {
    static_assert(sizeof(short) == sizeof(uint16_t));
    for (uint32_t row = 0; row < r.YDim; row += bandRows) {
        const size_t start[2] = {row, 0}, count[2] = {std::min(bandRows, r.YDim - row), r.XDim};
        band.resize(count[0] * count[1]);
        if (nc_get_vara_short(nc, dataVar, start, count, reinterpret_cast<short *>(band.data())) != NC_NOERR ||
            !rows(band.data(), band.size()))
            return false;
    }
    return true;
}

} // namespace

std::string GOESNetCDFUnreadable(const std::string &reason) {
    return "GOES NetCDF load error: this file could not be read (" + reason + ")";
}

void DecodeGOESNetCDF(const std::string &file, TGOESNetCDF &r, TGOESNetCDFSink *sink, unsigned threads) {
    r = TGOESNetCDF{};
    TNetCDFFile f(file);
    if (f.status != NC_NOERR) {
        r.error_str = GOESNetCDFUnreadable(nc_strerror(f.status));
        return;
    }
    uint64_t have = 0, need = 0;
    if (!ClassicFileWhole(f.id, file, have, need)) {
        r.error_str =
            GOESNetCDFUnreadable(need ? "it ends at byte " + std::to_string(have) +
                                            ", before the end of its variables at byte " + std::to_string(need)
                                      : "its header is cut short");
        return;
    }
    int nvars = 0;
    if (nc_inq(f.id, nullptr, &nvars, nullptr, nullptr) != NC_NOERR)
        nvars = 0;
    int tVar = -1, xVar = -1, yVar = -1, dataVar = -1, imagerVar = -1, lambertVar = -1;
    bool lightning = false;
    for (int v = 0; v < nvars; ++v) {
        char buffer[NC_MAX_NAME + 1] = {};
        if (nc_inq_varname(f.id, v, buffer) != NC_NOERR)
            continue;
        const std::string name = buffer;
        if (name == "t")
            tVar = v;
        else if (name == "x")
            xVar = v;
        else if (name == "y")
            yVar = v;
        else if (name == "band_id")
            r.BandId_id = v;
        else if (name == "goes_imager_projection")
            imagerVar = v;
        else if (name == "Sectorized_CMI")
            dataVar = v;
        else if (name == "Rad")
            dataVar = -2;
        else if (name == "CMI")
            dataVar = v;
        else if (Contains(name, "CMI_C"))
            r.BandId_id = -2;
        else if (name == "lambert_projection") {
            lambertVar = v;
            r.LambertProj = true;
        } else if (name == "flash_lat" || name == "event_lat" || name == "group_lat")
            lightning = true; // the Geostationary Lightning Mapper's events, groups and flashes
    }
    const bool usable =
        xVar >= 0 && tVar >= 0 && yVar >= 0 && r.BandId_id >= 0 && dataVar >= 0 && (imagerVar >= 0 || lambertVar >= 0);
    if (!usable) {
        if (dataVar == -2)
            r.error_str = "GOES NetCDF load error: This is a Radiances file. Only CMI (Cloud and Moisture Imagery) "
                          "files supported.";
        else if (r.BandId_id == -2)
            r.error_str = "GOES NetCDF load error: Multispectral files not supported. Please download and import a "
                          "single-channel file.";
        else if (lightning)
            r.error_str = "GOES NetCDF load error: This is a GLM lightning file, not an image. Only CMI (Cloud and "
                          "Moisture Imagery) files supported.";
        else if (dataVar < 0)
            r.error_str = OtherProductRefusal(f.id);
        if (r.error_str.empty())
            r.error_str = kInvalid;
        return;
    }
    auto refuse = [&r] {
        const bool lambert = r.LambertProj;
        const int32_t bandVar = r.BandId_id;
        r = TGOESNetCDF{};
        r.LambertProj = lambert;
        r.BandId_id = bandVar;
        r.error_str = kInvalid;
    };
    TRescale rescale;
    if (!ReadClassified(f.id, tVar, xVar, yVar, dataVar, r.LambertProj ? lambertVar : imagerVar, r, rescale)) {
        refuse();
        return;
    }

    // The samples: a netCDF-4 variable in compressed chunks straight from its chunks, anything else
    // through the library, a band of whole rows at a time either way. Nothing of the whole grid is held
    // here but what goes into the record (without a sink) or the band being read (with one).
    int format = 0;
    char dataName[NC_MAX_NAME + 1] = {};
    const bool netCDF4 = nc_inq_format(f.id, &format) == NC_NOERR && format == NC_FORMAT_NETCDF4 &&
                         nc_inq_varname(f.id, dataVar, dataName) == NC_NOERR;
    imagery::TChunkedSamples chunked;
    if (netCDF4) {
        // The library lets go of the file first: HDF5 opens it again for the chunks' places.
        f.Close();
        if (!chunked.Open(file, dataName, r.YDim, r.XDim, threads)) {
            if (chunked.Damaged()) {
                refuse();
                return;
            }
            f.Open(file);
            if (f.status != NC_NOERR) {
                refuse();
                return;
            }
        }
    }
    const bool byChunks = f.id < 0;
    if (sink && !sink->Header(r))
        return;
    if (!sink)
        r.GOES_DATA.reserve(size_t(r.XDim) * r.YDim);
    std::vector<TSampleCounts> counts(byChunks ? chunked.Threads() : 1);
    auto deliver = [&](const uint16_t *samples, size_t count) {
        if (sink)
            return sink->Rows(samples, count);
        r.GOES_DATA.insert(r.GOES_DATA.end(), samples, samples + count);
        return true;
    };
    bool read = true;
    if (byChunks) {
        // Two bands: the next is inflated while the last one goes to the sink.
        std::vector<uint16_t> bands[2];
        std::future<bool> delivered;
        uint32_t b = 0;
        for (uint32_t row = 0; row < r.YDim && read; row += chunked.BandRows(), ++b) {
            std::vector<uint16_t> &band = bands[b % 2];
            band.resize(size_t(chunked.BandRows()) * r.XDim);
            read = chunked.ReadBand(row, band.data(), [&](uint16_t *samples, size_t count, unsigned worker) {
                Rescale(rescale, samples, count, counts[worker]);
            });
            if (delivered.valid())
                read = delivered.get() && read;
            const size_t count = size_t(std::min(chunked.BandRows(), r.YDim - row)) * r.XDim;
            if (read)
                delivered =
                    std::async(std::launch::async, [&deliver, &band, count] { return deliver(band.data(), count); });
        }
        if (delivered.valid())
            read = delivered.get() && read;
    } else {
        // Bands of about 16 MB.
        std::vector<uint16_t> band;
        const uint32_t bandRows = std::max<uint32_t>(1, uint32_t((uint64_t(8) << 20) / r.XDim));
        read = ReadRowBands(f.id, dataVar, r, bandRows, band, [&](uint16_t *samples, size_t count) {
            Rescale(rescale, samples, count, counts[0]);
            return deliver(samples, count);
        });
    }
    if (!read) {
        refuse();
        return;
    }
    // The statistics in physical units, over the samples that are data.
    double sum = 0, low = 0, high = 0;
    uint64_t valid = 0;
    for (uint32_t v = 0; v < 65536; ++v) {
        uint64_t n = 0;
        for (const TSampleCounts &c : counts)
            n += c.n[v];
        if (n == 0 || rescale.codes[v] == GOESNetCDFNoData)
            continue;
        low = valid == 0 ? v : low;
        high = v;
        valid += n;
        sum += double(v) * double(n);
    }
    if (valid == 0)
        return; // nothing but no-data: the statistics stay 0
    r.MaxVal = high * rescale.scale + rescale.offset;
    r.MinVal = low * rescale.scale + rescale.offset;
    r.AvgVal = sum / static_cast<double>(valid) * rescale.scale + rescale.offset;
}

std::vector<std::string> GOESNetCDFInfoLines(const TGOESNetCDF &r) {
    if (!r.error_str.empty())
        return {"Error: " + r.error_str};
    using render::FormatFloat;
    std::vector<std::string> lines;
    lines.push_back("Time: " + platform::os::FormatIniDateTime(r.timestamp) + " UTC");
    // Scan-angle steps and offsets (radians: tens of microradians, tenths of a radian) and the samples'
    // scale factors keep six significant digits; metres of a Lambert grid keep one decimal.
    auto digits = [](double v) {
        const double magnitude = v == 0 ? 0 : std::floor(std::log10(std::fabs(v)));
        const int decimals = std::clamp(5 - static_cast<int>(magnitude), 1, 12);
        std::string text = FormatFloat("0." + std::string(static_cast<size_t>(decimals), '0'), v);
        while (text.back() == '0' && text[text.size() - 2] != '.')
            text.pop_back();
        return text;
    };
    lines.push_back("XScale: " + digits(r.XScale) + " XOffset: " + digits(r.XOffset) + " YScale: " + digits(r.YScale) +
                    " YOffset: " + digits(r.YOffset));
    lines.push_back("Data scale_factor/add_offset: " + digits(r.ArrScaleFactor) + " / " + digits(r.ArrOffset));
    if (r.LambertProj) {
        lines.push_back("Projection: Lambert");
        lines.push_back("Stand. Parallel: " + FormatFloat("0.0", r.SParallel) + " Lon. of central merid.: " +
                        FormatFloat("0.0", r.LonOrigin) + " Lat. of proj origin: " + FormatFloat("0.0", r.LatOrigin));
    } else {
        lines.push_back("Projection: GOES Imager Projection");
        lines.push_back("Proj. Origin Lat/Lon: " + FormatFloat("0.0", r.LatOrigin) + " / " +
                        FormatFloat("0.0", r.LonOrigin));
        lines.push_back("Perspective point height: " + FormatFloat("0.0", GOESPerspectiveHeightKm.load()));
    }
    lines.push_back("Band/Channel: " + std::to_string(r.BandId) + " Band variable ID: " + std::to_string(r.BandId_id));
    lines.push_back(" X: " + std::to_string(r.XDim) + " Y: " + std::to_string(r.YDim));
    lines.push_back("MaxVal: " + FormatFloat("0.0", r.MaxVal) + " MinVal: " + FormatFloat("0.0", r.MinVal) +
                    " AvgVal: " + FormatFloat("0.0", r.AvgVal));
    return lines;
}

void LambertConformalToLatLon(double R, double x, double y, double lon0, double lat1, double lat2, double &lon,
                              double &lat) {
    constexpr double pi = std::numbers::pi;
    constexpr double deg = 180.0 / pi, rad = pi / 180.0;
    const double p1 = lat1 * rad, p2 = lat2 * rad;
    const double X = x / R, Y = y / R;
    const double n = p1 == p2 ? std::sin(p1)
                              : std::log(std::cos(p1) / std::cos(p2)) /
                                    std::log(std::tan(pi / 4 + p2 / 2) / std::tan(pi / 4 + p1 / 2));
    const double F = std::cos(p1) * std::pow(std::tan(pi / 4 + p1 / 2), n) / n;
    const double rho0 = F * std::pow(std::tan(pi / 4 + p1 / 2), -n);
    const double theta = std::atan(X / (rho0 - Y));
    lon = theta / n * deg + lon0;
    const double rho = (n < 0 ? -1.0 : 1.0) * std::sqrt(X * X + (rho0 - Y) * (rho0 - Y));
    lat = (2 * std::atan(std::pow(F / rho, 1 / n)) - pi / 2) * deg;
}
