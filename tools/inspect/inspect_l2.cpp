// viz4-inspect l2 [--time] FILE_OR_CHUNK_FOLDER...: what the Level II decoder makes of Archive II
// files (or of a folder of real-time chunks joined in name order), one JSON line per input; with
// --time, how many milliseconds the whole decode took.
#include "inspect_registry.h"

#include "core/byte_reader.h"
#include "radar/nexrad_level2.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace {

namespace fs = std::filesystem;

constexpr int kSampleGates[] = {0, 50, 100, 200};

struct Moment {
    std::string name;
    int gates = 0;
    int firstGate = 0;
    int spacing = 0;
    double scale = 0;
    double offset = 0;
    std::vector<uint16_t> codes; // radial 0
};

struct Sweep {
    double elevation = 0;
    std::optional<double> vcpElevation;
    int radials = 0;
    double firstAzimuth = 0;
    int elevNum = 0;
    int lastStatus = -1; // radial status of the last radial
    int lastNumber = 0;  // its radial number within the sweep
    std::vector<Moment> moments;
};

std::string Num(double v) {
    if (!std::isfinite(v))
        return "null";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

std::string IsoTime(uint32_t day, uint32_t ms) {
    std::time_t t = static_cast<std::time_t>(day - 1) * 86400 + ms / 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

bool ReadBytes(const fs::path &path, std::vector<uint8_t> &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The bytes of one message, from its first byte to the end of the piece of stream holding it.
std::span<const uint8_t> MessageBytes(const TNEXRADLevel2MessageStream &stream, const TNEXRADLevel2Record &r) {
    std::span<const uint8_t> piece;
    int64_t start = 0;
    if (!stream.PieceAt(r.message_offset, piece, start))
        return {};
    return piece.subspan(static_cast<size_t>(r.message_offset - start));
}

// Moment blocks of a message 31 radial the volume does not keep (CFP), read from the message.
std::optional<Moment> ReadExtraMoment(std::span<const uint8_t> message, const TNEXRADLevel2Record &r, const char *key) {
    const auto &h = r.dataHeader31;
    const size_t body = NEXRADLevel2MessageBodyOffset;
    const auto stream = message.first(std::min<size_t>(message.size(), static_cast<size_t>(r.MessageLength())));
    std::vector<uint32_t> pointers(h.moment_ptr.begin(), h.moment_ptr.end());
    if (h.data_block_count > 9) {
        TByteReader extra(stream);
        extra.seek(body + 68);
        pointers.push_back(extra.u32be());
    }
    for (uint32_t p : pointers) {
        if (p == 0)
            continue;
        TByteReader b(stream);
        if (!b.seek(body + p) || b.text(4) != std::string("D") + key)
            continue;
        Moment m;
        m.name = key;
        b.skip(4);
        m.gates = b.u16be();
        m.firstGate = b.i16be();
        m.spacing = b.i16be();
        b.skip(4);
        b.u8();
        const int bits = b.u8();
        m.scale = b.f32be();
        m.offset = b.f32be();
        for (int g = 0; g < m.gates && b.ok(); ++g)
            m.codes.push_back(bits == 16 ? b.u16be() : b.u8());
        if (b.failed())
            return std::nullopt;
        return m;
    }
    return std::nullopt;
}

std::vector<Moment> Message31Moments(const TNEXRADLevel2MessageStream &stream, const TNEXRADLevel2Record &r) {
    static const char *const names[] = {"REF", "VEL", "SW", "ZDR", "PHI", "RHO"};
    std::vector<Moment> out;
    for (int k = 0; k < NEXRADMomentCount; ++k) {
        if (!r.HasMoment(k))
            continue;
        const auto &h = r.MomentHeader(k);
        Moment m;
        m.name = names[k];
        m.gates = h.gate_count;
        m.firstGate = h.first_gate;
        m.spacing = h.gate_size;
        m.scale = h.scale;
        m.offset = h.addoffset;
        if (!r.ReadRawCodes(stream, 5 + k, m.codes))
            m.codes.clear();
        out.push_back(std::move(m));
    }
    if (auto cfp = ReadExtraMoment(MessageBytes(stream, r), r, "CFP"))
        out.push_back(std::move(*cfp));
    return out;
}

std::vector<Moment> Message1Moments(const TNEXRADLevel2MessageStream &stream, const TNEXRADLevel2Record &r) {
    const auto &h = r.dataHeader1;
    std::vector<Moment> out;
    auto add = [&](const char *name, int datatype, int first, int spacing, double scale, double offset) {
        Moment m;
        m.name = name;
        m.gates = r.GetGateCount(datatype);
        m.firstGate = static_cast<int16_t>(first);
        m.spacing = static_cast<int16_t>(spacing);
        m.scale = scale;
        m.offset = offset;
        if (!r.ReadRawCodes(stream, datatype, m.codes))
            m.codes.clear();
        out.push_back(std::move(m));
    };
    // value = (code - offset) / scale: reflectivity code / 2 - 33 dBZ, velocity in 0.5 or 1 m/s.
    if (h.num_refl > 0 && h.refl_ptr > 0)
        add("REF", 1, h.refl_rng, h.refl_size, 2, 66);
    if (h.num_dop > 0 && h.vel_ptr > 0)
        add("VEL", h.vel_res == 4 ? 4 : 2, h.dop_rng, h.dop_size, h.vel_res == 4 ? 1 : 2, 129);
    if (h.num_dop > 0 && h.spc_ptr > 0)
        add("SW", 3, h.dop_rng, h.dop_size, 2, 129);
    return out;
}

std::string MomentJson(const Moment &m) {
    std::ostringstream o;
    o << "{\"gates\":" << m.gates << ",\"first_gate_m\":" << m.firstGate << ",\"gate_spacing_m\":" << m.spacing
      << ",\"scale\":" << Num(m.scale) << ",\"offset\":" << Num(m.offset) << ",\"raw\":[";
    std::string values;
    bool first = true;
    for (int g : kSampleGates) {
        o << (first ? "" : ",");
        values += first ? "" : ",";
        first = false;
        if (g >= static_cast<int>(m.codes.size())) {
            o << "null";
            values += "null";
            continue;
        }
        const uint16_t c = m.codes[g];
        o << c;
        values += c < 2 || m.scale == 0 ? "null" : Num((c - m.offset) / m.scale);
    }
    o << "],\"values\":[" << values << "]}";
    return o.str();
}

// The bytes of an archive file, or of a folder of real-time chunks joined in name order.
bool ReadInput(const std::string &input, std::vector<uint8_t> &bytes, std::string &error) {
    const fs::path path(input);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        std::vector<fs::path> chunks;
        for (const auto &e : fs::directory_iterator(path, ec))
            if (e.is_regular_file())
                chunks.push_back(e.path());
        std::sort(chunks.begin(), chunks.end());
        for (const auto &c : chunks)
            if (!ReadBytes(c, bytes)) {
                error = "cannot read " + c.filename().string();
                return false;
            }
        return true;
    }
    if (!ReadBytes(path, bytes)) {
        error = "cannot read the file";
        return false;
    }
    return true;
}

// A volume decoded from archive bytes, with the legacy (message 1) radials the volume does not
// keep walked with the same framing.
struct Decoded {
    std::unique_ptr<TNEXRADLevel2Volume> volume;
    std::vector<TNEXRADLevel2Record> legacy;
    TArchiveIIVolumeHeader header;
    bool hasHeader = false;
};

bool Decode(const std::vector<uint8_t> &bytes, Decoded &d) {
    auto stream = DecompressArchiveRecords(bytes, "", false, false);
    if (!stream || stream->size() <= 4)
        return false;
    // The archive header: from the input, or from the archive inside a gzip file (whatever its
    // records are).
    const auto inflated = nexrad_level2::InflateWhole(bytes, NEXRADLevel2VolumeHeaderSize);
    d.hasHeader = (IsArchiveIIVolumeHeader(bytes) && ReadArchiveIIVolumeHeader(bytes, d.header)) ||
                  (IsArchiveIIVolumeHeader(inflated.bytes()) && ReadArchiveIIVolumeHeader(inflated.bytes(), d.header));
    d.volume = std::make_unique<TNEXRADLevel2Volume>(std::move(stream), "");
    if (d.volume->messageGroups.empty()) {
        int64_t offset31 = 0;
        for (int frame = 0;; ++frame) {
            TNEXRADLevel2Record r;
            if (!r.Create(d.volume->Stream(), offset31, frame))
                break;
            if (r.header.msg_type == 31)
                offset31 += r.MessageLength() - NEXRADLevel2FrameSize;
            if (r.header.msg_type == 1 && (r.hasReflectData || r.hasDopplerData))
                d.legacy.push_back(std::move(r));
        }
    }
    return true;
}

// Reads every moment of every radial as the program draws it (converted for display).
size_t ReadEveryMoment(const Decoded &d) {
    const auto &v = *d.volume;
    const auto &radials = v.messageGroups.empty() ? d.legacy : v.messageGroups;
    std::vector<size_t> sizes(radials.size());
    nexrad_level2::ParallelFor(radials.size(), [&](size_t i) {
        thread_local std::vector<uint8_t> data;
        const auto &r = radials[i];
        for (int datatype = 1; datatype <= 10; ++datatype) {
            const bool zdr16 = datatype == 8 && r.MomentHeader(NEXRADMomentZDR).datasize_bits == 16;
            if (r.GetGateCount(datatype) > 0) {
                const int n = r.ReadData(v.Stream(), datatype, zdr16, data);
                sizes[i] += n > 0 ? static_cast<size_t>(n) : 0;
            }
        }
    });
    size_t total = 0;
    for (size_t n : sizes)
        total += n;
    return total;
}

// Milliseconds from the file's bytes to a fully decoded volume: decompression, radial parsing, the
// product list and every moment of every radial read; reading the file is not counted.
std::string TimeDecode(const std::string &input, bool &ok) {
    std::vector<uint8_t> bytes;
    std::string error;
    ok = ReadInput(input, bytes, error);
    if (!ok)
        return "error: " + error;
    const auto t0 = std::chrono::steady_clock::now();
    Decoded d;
    ok = Decode(bytes, d);
    if (ok) {
        d.volume->ReinterpretVolumeProducts(-1);
        volatile size_t sink = ReadEveryMoment(d);
        (void)sink;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!ok)
        return "error: no Level II messages";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.3f", ms);
    return buf;
}

// ok is false when the input does not decode or its volume is not whole.
std::string Inspect(const std::string &input, bool &ok) {
    ok = false;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadInput(input, bytes, error))
        return "\"error\":" + inspect::JsonString(error);
    Decoded d;
    if (!Decode(bytes, d))
        return "\"error\":\"no Level II messages\"";
    const auto &volume = *d.volume;
    const auto &header = d.header;
    const bool hasHeader = d.hasHeader;
    const auto &s = volume.Stream();

    // Radials in stream order: the volume's (message 31), or the legacy ones (message 1).
    const auto &radials = volume.messageGroups.empty() ? d.legacy : volume.messageGroups;
    if (radials.empty())
        return "\"error\":\"no radials\",\"complete\":false,\"ended\":" + inspect::JsonString(volume.EndedReason());
    const bool m31 = !volume.messageGroups.empty();

    std::vector<Sweep> sweeps;
    int lastElev = -1;
    for (const auto &r : radials) {
        const int elevNum = m31 ? r.dataHeader31.elev_num : r.dataHeader1.elev_num;
        if (elevNum != lastElev || sweeps.empty()) {
            Sweep sw;
            sw.elevNum = elevNum;
            sw.elevation = m31 ? r.dataHeader31.elev : r.dataHeader1.elev * 180.0 / 32768.0;
            sw.firstAzimuth = m31 ? r.dataHeader31.azm : r.dataHeader1.azm * 180.0 / 32768.0;
            if (elevNum >= 1 && elevNum <= static_cast<int>(volume.vcp_structure.size()))
                sw.vcpElevation = volume.vcp_structure[elevNum - 1].cut_elev;
            sw.moments = m31 ? Message31Moments(s, r) : Message1Moments(s, r);
            sweeps.push_back(std::move(sw));
            lastElev = elevNum;
        }
        auto &sw = sweeps.back();
        ++sw.radials;
        sw.lastStatus = m31 ? r.dataHeader31.radial_status : r.dataHeader1.ray_status;
        sw.lastNumber = m31 ? r.dataHeader31.azm_num : r.dataHeader1.ray_num;
    }

    std::ostringstream o;
    std::string site = hasHeader ? header.ICAO : std::string();
    const bool siteOk = site.size() == 4 && std::all_of(site.begin(), site.end(), [](char c) {
                            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                        });
    o << "\"site\":" << (siteOk ? inspect::JsonString(site) : "null");
    o << ",\"volume_time\":"
      << (hasHeader && header.date_julian > 0 ? "\"" + IsoTime(header.date_julian, header.time_ms_mid) + "\"" : "null");
    const int vcp = m31 ? radials.front().vcp : radials.front().dataHeader1.vol_cpat;
    o << ",\"vcp\":" << vcp << ",\"complete\":" << (volume.Complete() ? "true" : "false")
      << ",\"ended\":" << inspect::JsonString(volume.EndedReason()) << ",\"sweeps\":[";
    for (size_t i = 0; i < sweeps.size(); ++i) {
        const auto &sw = sweeps[i];
        // A sweep is whole when it ends with its end-of-elevation (or end-of-volume) radial and no
        // radial number is missing before it.
        const bool whole = (sw.lastStatus == 2 || sw.lastStatus == 4) && sw.lastNumber == sw.radials;
        o << (i ? "," : "") << "{\"elevation\":" << Num(sw.elevation)
          << ",\"vcp_elevation\":" << (sw.vcpElevation ? Num(*sw.vcpElevation) : "null")
          << ",\"radials\":" << sw.radials << ",\"partial\":" << (whole ? "false" : "true")
          << ",\"first_azimuth\":" << Num(sw.firstAzimuth) << ",\"moments\":{";
        for (size_t k = 0; k < sw.moments.size(); ++k)
            o << (k ? "," : "") << inspect::JsonString(sw.moments[k].name) << ":" << MomentJson(sw.moments[k]);
        o << "}}";
    }
    o << "]";
    ok = volume.Complete();
    return o.str();
}

// viz4-inspect l2 [--time] FILE...: one JSON line per input, or with --time the decode time in
// milliseconds, one number per line.
int InspectLevel2(const std::vector<std::string> &args) {
    const bool time = !args.empty() && args.front() == "--time";
    int status = 0;
    for (size_t i = time ? 1 : 0; i < args.size(); ++i) {
        const std::string &f = args[i];
        bool ok = false;
        if (time) {
            const std::string ms = TimeDecode(f, ok);
            std::fprintf(ok ? stdout : stderr, "%s\n", ms.c_str());
        } else {
            std::string body = Inspect(f, ok);
            std::printf("{\"file\":%s,%s}\n", inspect::JsonString(f).c_str(), body.c_str());
        }
        if (!ok)
            status = 1;
    }
    return status;
}

inspect::Register reg("l2", InspectLevel2);

} // namespace
