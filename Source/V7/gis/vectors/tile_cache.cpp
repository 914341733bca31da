// The vector tile cache of a layer: the two geometry buffers, the draw calls, the tile references
// and the sign sets, each in a file of its own under geodata/TileBuffers named by the shapefile's
// MD5, appended to as tiles are built and read whole when the layer loads. The files come from the
// disk like any other input: a file that does not hold together is deleted and rebuilt.
#include "gis/vectors/vector_tiles.h"

#include "gis/shapefiles/shapefile_manager.h"

#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

constexpr size_t CallRecordSize = 28;
constexpr size_t RefRecordSize = 32;
constexpr size_t SignRecordSize = 17;
const char *const CacheExtensions[] = {".vb0", ".ib0", ".vb1", ".ib1", ".tiles", ".trefs"};

uintmax_t FileSize(const std::string &path) {
    std::error_code ec;
    const uintmax_t n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

bool ReadWhole(const std::string &path, std::vector<uint8_t> &out) {
    out.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff n = in.tellg();
    if (n < 0 || static_cast<uintmax_t>(n) > static_cast<uintmax_t>(std::numeric_limits<int32_t>::max()))
        return false;
    in.seekg(0);
    out.resize(static_cast<size_t>(n));
    return static_cast<bool>(in.read(reinterpret_cast<char *>(out.data()), n)) || n == 0;
}

template <class T> T Get(const uint8_t *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T> void Put(std::vector<uint8_t> &out, T v) {
    const size_t at = out.size();
    out.resize(at + sizeof v);
    std::memcpy(out.data() + at, &v, sizeof v);
}

// Writes bytes at an offset of a file, creating it when missing.
bool WriteAt(const std::string &path, uintmax_t offset, const uint8_t *data, size_t size) {
    if (!fs::exists(path)) {
        std::ofstream create(path, std::ios::binary);
        if (!create)
            return false;
    }
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!f)
        return false;
    f.seekp(static_cast<std::streamoff>(offset));
    if (size)
        f.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(f);
}

} // namespace

namespace gis {

// The cache read back, checked as a whole: every call inside its buffer on its stride and its
// indices inside its vertices, every reference's calls and sign set in range, every sign inside the
// file. False: the cache is not usable.
bool DecodeTileCache(const std::array<std::vector<uint8_t>, 6> &files, const std::vector<uint8_t> &rs,
                     std::vector<TVectorShapefileLayerTiledCall> &calls,
                     std::vector<TVectorShapefileManagerTileIDRef> &refs,
                     std::vector<std::unique_ptr<TVectorRoadShapefileHighwaySignLabels>> &signs) {
    calls.clear(), refs.clear(), signs.clear();
    const auto &tiles = files[4], &trefs = files[5];
    if (!((!files[0].empty() && !files[1].empty()) || (!files[2].empty() && !files[3].empty())))
        return false;
    if (tiles.empty() || tiles.size() % CallRecordSize || trefs.empty() || trefs.size() % RefRecordSize)
        return false;
    // Sign sets first: the references name them.
    if (rs.size() > 4) {
        size_t at = 0;
        const int32_t S = Get<int32_t>(rs.data());
        at = 4;
        if (S < 0 || static_cast<size_t>(S) > (rs.size() - 4) / 12)
            return false;
        for (int32_t k = 0; k < S; ++k) {
            auto set = std::make_unique<TVectorRoadShapefileHighwaySignLabels>();
            for (uint8_t kind = 0; kind < 3; ++kind) {
                if (rs.size() - at < 4)
                    return false;
                const int32_t n = Get<int32_t>(rs.data() + at);
                at += 4;
                if (n < 0 || static_cast<size_t>(n) > (rs.size() - at) / SignRecordSize)
                    return false;
                auto &labels = *set->GetLabelArray(kind);
                for (int32_t i = 0; i < n; ++i, at += SignRecordSize) {
                    TVectorRoadShapefileHighwaySignLabel l;
                    std::memcpy(&l, rs.data() + at, SignRecordSize);
                    if (l.TextLength > 7)
                        return false;
                    labels.push_back(l);
                }
                set->GetLabelTimeArray(kind)->resize(static_cast<size_t>(n));
            }
            signs.push_back(std::move(set));
        }
    }
    for (size_t at = 0; at < tiles.size(); at += CallRecordSize) {
        const uint8_t *p = tiles.data() + at;
        TVectorShapefileLayerTiledCall c;
        c.Topology = Get<int32_t>(p);
        c.TileID = Get<uint32_t>(p + 8);
        c.VBDataStart = Get<int32_t>(p + 12);
        c.VBLength = Get<int32_t>(p + 16);
        c.IBDataStart = Get<int32_t>(p + 20);
        c.IBLength = Get<int32_t>(p + 24);
        if (c.Topology < TileTopologyLineStrip || c.Topology > TileTopologyTriangleStrip)
            return false;
        const bool lines = c.Topology == TileTopologyLineStrip;
        const auto &vb = files[lines ? 0 : 2], &ib = files[lines ? 1 : 3];
        const int64_t stride = lines ? 12 : 16, istride = lines ? 4 : 2;
        if (c.VBDataStart < 0 || c.VBLength <= 0 || c.VBDataStart % stride || c.VBLength % stride ||
            static_cast<int64_t>(c.VBDataStart) + c.VBLength > static_cast<int64_t>(vb.size()))
            return false;
        if (c.IBDataStart < 0 || c.IBLength <= 0 || c.IBDataStart % istride || c.IBLength % istride ||
            static_cast<int64_t>(c.IBDataStart) + c.IBLength > static_cast<int64_t>(ib.size()))
            return false;
        if (c.TileID >= trefs.size() / RefRecordSize)
            return false;
        const int64_t vertices = c.VBLength / stride;
        for (int32_t i = c.IBDataStart; i < c.IBDataStart + c.IBLength; i += static_cast<int32_t>(istride)) {
            const int64_t index = lines ? static_cast<int64_t>(Get<uint32_t>(ib.data() + i))
                                        : static_cast<int64_t>(Get<uint16_t>(ib.data() + i));
            if (index >= vertices && !(lines && index == 0xFFFFFFFFll))
                return false;
        }
        calls.push_back(c);
    }
    for (size_t at = 0; at < trefs.size(); at += RefRecordSize) {
        const uint8_t *p = trefs.data() + at;
        TVectorShapefileManagerTileIDRef r;
        r.FRect = {Get<float>(p), Get<float>(p + 4), Get<float>(p + 8), Get<float>(p + 12)};
        r.CallIdx1 = Get<int32_t>(p + 16);
        r.CallIdx2 = Get<int32_t>(p + 20);
        r.CallIdx3 = Get<int32_t>(p + 24);
        r.RoadSignIdx = Get<int32_t>(p + 28);
        for (int32_t ci : {r.CallIdx1, r.CallIdx2, r.CallIdx3})
            if (ci < -1 || (ci >= 0 && static_cast<size_t>(ci) >= calls.size()))
                return false;
        if (r.RoadSignIdx < -1 || (r.RoadSignIdx >= 0 && static_cast<size_t>(r.RoadSignIdx) >= signs.size()))
            return false;
        refs.push_back(r);
    }
    return true;
}

void EncodeCalls(const std::vector<TVectorShapefileLayerTiledCall> &calls, size_t from, std::vector<uint8_t> &out) {
    for (size_t i = from; i < calls.size(); ++i) {
        const auto &c = calls[i];
        Put<int32_t>(out, c.Topology);
        Put<uint32_t>(out, 0); // the mark and padding: no meaning on disk
        Put<uint32_t>(out, c.TileID);
        Put<int32_t>(out, c.VBDataStart);
        Put<int32_t>(out, c.VBLength);
        Put<int32_t>(out, c.IBDataStart);
        Put<int32_t>(out, c.IBLength);
    }
}

void EncodeRefs(const std::vector<TVectorShapefileManagerTileIDRef> &refs, size_t from, std::vector<uint8_t> &out) {
    for (size_t i = from; i < refs.size(); ++i) {
        const auto &r = refs[i];
        for (float f : {r.FRect.Left, r.FRect.Top, r.FRect.Right, r.FRect.Bottom})
            Put<float>(out, f);
        for (int32_t v : {r.CallIdx1, r.CallIdx2, r.CallIdx3, r.RoadSignIdx})
            Put<int32_t>(out, v);
    }
}

} // namespace gis

std::string TVectorShapefileLayer::CacheBase() const {
    if (Shapefile.VFileBase.empty())
        return {};
    return DataFolder + "geodata/TileBuffers/" + Shapefile.VFileBase;
}

void TVectorShapefileLayer::LoadFromDisk(TVectorObjectSettings *masterSettings) {
    PMasterSettings = masterSettings;
    if (masterSettings) {
        SetSettings(*masterSettings);
    } else {
        TVectorObjectSettings s;
        s.InitializeFull(true, fs::path(Shapefile.path.empty() ? Path : Shapefile.path).filename().string(), 0, 0, 0, 0,
                         "", "");
        SetSettings(s);
    }
    const std::string base = CacheBase();
    if (base.empty())
        return;
    std::array<std::vector<uint8_t>, 6> files;
    for (size_t i = 0; i < files.size(); ++i)
        ReadWhole(base + CacheExtensions[i], files[i]);
    std::vector<uint8_t> rs;
    if (FileSize(base + ".rs") > 4)
        ReadWhole(base + ".rs", rs);
    std::vector<TVectorShapefileLayerTiledCall> calls;
    std::vector<TVectorShapefileManagerTileIDRef> refs;
    std::vector<std::unique_ptr<TVectorRoadShapefileHighwaySignLabels>> signs;
    if (!gis::DecodeTileCache(files, rs, calls, refs, signs)) {
        DeleteTileBuffers(true);
        return;
    }
    for (size_t k = 0; k < 2; ++k) {
        TVectorShapefileGeometryBuffer &b = GeometryBuffers[k];
        std::lock_guard lock(b.DataLock);
        b.VBData = std::move(files[k * 2]);
        b.IBData = std::move(files[k * 2 + 1]);
        b.VBSizeWritten = static_cast<int32_t>(b.VBData.size());
        b.IBSizeWritten = static_cast<int32_t>(b.IBData.size());
        b.VBBufferSize = b.IBBufferSize = 0;
    }
    {
        std::lock_guard lock(TileDataLock);
        TiledCalls = std::move(calls);
        TileIDRefs = std::move(refs);
        RoadSigns = std::move(signs);
    }
    LastBufferUpdate = 0;
    UpdateStyleLayerBuffers();
}

void TVectorShapefileLayer::SaveToDisk() {
    const uint32_t now = FrameTick.load();
    if (LastDiskSave != 0 && now - LastDiskSave < 801)
        return;
    RequestDiskWrite = false;
    const std::string base = CacheBase();
    if (base.empty()) {
        LastDiskSave = now;
        return;
    }
    for (size_t k = 0; k < 2; ++k) {
        TVectorShapefileGeometryBuffer &b = GeometryBuffers[k];
        const std::string vbPath = base + ".vb" + std::to_string(k), ibPath = base + ".ib" + std::to_string(k);
        std::lock_guard lock(b.DataLock);
        const uintmax_t vs = FileSize(vbPath), is = FileSize(ibPath);
        const auto vEnd = static_cast<uintmax_t>(b.VBSizeWritten), iEnd = static_cast<uintmax_t>(b.IBSizeWritten);
        WriteAt(vbPath, vs < vEnd ? vs : vEnd, b.VBData.data() + (vs < vEnd ? vs : vEnd), vs < vEnd ? vEnd - vs : 0);
        WriteAt(ibPath, is < iEnd ? is : iEnd, b.IBData.data() + (is < iEnd ? is : iEnd), is < iEnd ? iEnd - is : 0);
    }
    std::vector<uint8_t> calls, refs, rs;
    const std::string tilesPath = base + ".tiles", trefsPath = base + ".trefs";
    uintmax_t ts = FileSize(tilesPath), rsz = FileSize(trefsPath);
    {
        std::lock_guard lock(TileDataLock);
        if (ts % CallRecordSize)
            ts = 0;
        if (rsz % RefRecordSize)
            rsz = 0;
        if (ts / CallRecordSize < TiledCalls.size())
            gis::EncodeCalls(TiledCalls, static_cast<size_t>(ts / CallRecordSize), calls);
        if (rsz / RefRecordSize < TileIDRefs.size())
            gis::EncodeRefs(TileIDRefs, static_cast<size_t>(rsz / RefRecordSize), refs);
    }
    WriteAt(tilesPath, calls.empty() ? 0 : ts, calls.data(), calls.size());
    WriteAt(trefsPath, refs.empty() ? 0 : rsz, refs.data(), refs.size());
    // The sign sets are rewritten whole while the builder leaves them alone.
    bool signsHeld = !RoadSignLock.exchange(true);
    if (signsHeld) {
        {
            std::lock_guard lock(TileDataLock);
            if (!RoadSigns.empty()) {
                Put<int32_t>(rs, static_cast<int32_t>(RoadSigns.size()));
                for (const auto &set : RoadSigns)
                    for (uint8_t kind = 0; kind < 3; ++kind) {
                        const auto &labels = *set->GetLabelArray(kind);
                        Put<int32_t>(rs, static_cast<int32_t>(labels.size()));
                        for (const auto &l : labels) {
                            const size_t at = rs.size();
                            rs.resize(at + SignRecordSize);
                            std::memcpy(rs.data() + at, &l, SignRecordSize);
                        }
                    }
            }
        }
        RoadSignLock = false;
    }
    if (!rs.empty())
        WriteAt(base + ".rs", 0, rs.data(), rs.size());
    LastDiskSave = now;
}

void TVectorShapefileLayer::DeleteTileBuffers(bool keepGeometry) {
    const std::string base = CacheBase();
    if (!base.empty())
        for (const char *ext : CacheExtensions) {
            std::error_code ec;
            fs::remove(base + ext, ec);
        }
    if (!keepGeometry) {
        ReleaseGeometry();
        ShapefileManager.Refresh();
    }
}
