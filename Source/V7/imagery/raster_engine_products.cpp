// The basic raster product groups: what each product of groups 0 to 3 is (server path, projection,
// size, sample depth, frame rate, settings), how the product status becomes raster objects, and the
// status line of groups that are on but have received nothing.
#include "imagery/goes16_products.h"

#include "core/basic_products.h"
#include "core/loader_status.h"
#include "core/settings.h"
#include "imagery/goes_multispectral.h"
#include "render/render_overlay.h"

#include <mutex>

const std::array<int32_t, 7> GOES16CONUSBands = {1, 2, 4, 8, 10, 14, 3};
const std::array<const char *, 4> GOESSectorCodes = {"c", "f", "m1", "m2"};

namespace raster {

namespace {

constexpr int64_t FixedGridFileBytes = 327680;

const char *const kNationalRadarPaths[] = {"bref2", "cref2", "hsr2"};
const char *const kSurfaceFillPaths[] = {"sa2mt", "sa2md", "scape", "mucape", "mlcape"};

void SetBandRange(TRasterProductArgs &a, int32_t band) {
    const auto [low, high] = GOESBandValueRange(band);
    a.B1 = high;
    a.B2 = low;
}

} // namespace

bool BasicRasterProductArgs(int32_t group, int32_t product, TRasterProductArgs &a) {
    a = TRasterProductArgs{};
    TZRK4Settings &s = Settings;
    switch (group) {
    case 0:
        if (product < 0 || product > 2)
            return false;
        a.Base = kNationalRadarPaths[product];
        a.Mode = 0;
        a.X1 = -130;
        a.Y1 = 20;
        a.X2 = -60;
        a.Y2 = 55;
        a.B1 = 100;
        a.B2 = 0;
        a.DimX = 3500;
        a.DimY = 1750;
        a.FramesPerHour = 10;
        a.SrcExt = "jpg";
        a.UseMulti = true;
        a.Alpha = &s.nrAlpha;
        a.Palette = &s.nrColorPalette;
        a.Smoothing = &s.nrSmoothing;
        a.BlendFrames = &s.nrBlendFrames;
        return true;
    case 1: {
        if (product < 0 || product > 4)
            return false;
        a.Base = kSurfaceFillPaths[product];
        a.Mode = 1;
        const bool temperature = product < 2;
        a.B1 = temperature ? 145 : 7000;
        a.B2 = temperature ? -110 : 0;
        a.DimX = temperature ? 1799 : 900;
        a.DimY = temperature ? 1059 : -530;
        a.Bits = temperature ? 8 : 16;
        a.FramesPerHour = 1;
        a.SrcExt = "gz";
        a.Alpha = &s.saFillAlpha;
        a.Palette = &s.saFillPalettes[size_t(product)];
        a.InternalSettings = true;
        return true;
    }
    case 2: {
        if (product < 0 || product >= static_cast<int32_t>(GOES16CONUSBands.size()))
            return false;
        const int32_t band = GOES16CONUSBands[size_t(product)];
        a.Base = "goes_r/16/c/" + std::to_string(band);
        a.Mode = 2;
        SetBandRange(a, band);
        a.DimX = 2500;
        a.DimY = 1500;
        a.FramesPerHour = 20;
        a.SrcExt = "jpg";
        a.UseMulti = true;
        a.Alpha = &s.goesAlpha;
        // Band n's palette is element n of the record (element 0 is unused).
        a.Palette = &s.goesBandPals[size_t(band)];
        a.BlendFrames = &s.goesBlendFrames;
        a.CustomProj = "G16CMIPCProj.dat";
        a.InternalSettings = true;
        return true;
    }
    case 3: {
        if (product < 0 || product >= GOESExtendedProductCount)
            return false;
        const int32_t satellite = product / 64, sector = (product / 16) % 4, band = product % 16 + 1;
        a.Base = "goes_r/" + std::to_string(16 + satellite) + "/" + GOESSectorCodes[size_t(sector)] + "/" +
                 std::to_string(band);
        SetBandRange(a, band);
        a.Bits = 8;
        a.SrcExt = "jpg";
        a.Alpha = &s.goesExtendedAlpha;
        a.Palette = &s.goesExtendedBandPals[size_t(band)];
        a.BlendFrames = &s.goesBlendFrames;
        a.InternalSettings = true;
        // GOES-18 replaced GOES-17 as GOES-West (137.2 W) and GOES-19 replaced GOES-16 as GOES-East
        // (75.2 W): a sector of a position has the same fixed grid whichever satellite scans it.
        const std::string satelliteName = satellite == 0 || satellite == 3 ? "G16" : "G17";
        if (sector == 0) {
            a.Mode = 2;
            a.DimX = 2500;
            a.DimY = 1500;
            a.FramesPerHour = 10;
            a.UseMulti = true;
            a.CustomProj = satelliteName + "CMIPCProj.dat";
        } else if (sector == 1) {
            a.Mode = 2;
            a.DimX = a.DimY = band <= 4 ? 2712 : 1356;
            a.FramesPerHour = 10;
            a.UseMulti = true;
            a.CustomProj = satelliteName + "CMIPFProj.dat";
        } else {
            a.Mode = 3;
            a.DimX = a.DimY = band == 2 ? 2000 : band == 1 || band == 3 || band == 5 ? 1000 : 500;
            a.FramesPerHour = 60;
            a.UseMulti = band <= 7;
        }
        return true;
    }
    default:
        return false;
    }
}

bool CreateBasicRasterProduct(PZRK4RasterObject slot, const TRasterProductArgs &a) {
    if (!slot)
        return false;
    if (a.Mode == 2 && GetFileSizeOrZero(DataFolder + a.CustomProj) != FixedGridFileBytes)
        return false;
    auto object = std::make_shared<TZRK4RasterObject>(a.Base, a.Mode, a.X1, a.Y1, a.X2, a.Y2, a.B1, a.B2, a.DimX,
                                                      a.DimY, a.Bits, a.Alpha, a.Palette, a.Smoothing, a.BlendFrames,
                                                      a.FramesPerHour, a.CustomProj, a.SrcExt, a.UseMulti);
    if (a.InternalSettings)
        object->SetInternalSettings(255, "", true, true);
    slot->Set(std::move(object));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Status line

namespace {

const char *const kGroupNames[] = {"National radar", "Surface analysis", "GOES-16 CONUS", "Extended GOES-R"};

// The RGB product a satellite group shows, when its code does not compile: the product's name and
// the compiler's first line.
std::string RGBCompileErrorText() {
    const TZRK4TimelineProductsStatus &p = ProductsStatus;
    std::string text;
    auto check = [&](const char *group, const TMultispectralRGBProductList &list, size_t index) {
        if (index >= list.size() || list[index]->PS())
            return;
        const std::string error = list[index]->CompileError();
        if (error.empty())
            return;
        text += (text.empty() ? "" : "; ") + std::string(group) + ": \"" + list[index]->Name.load() +
                "\" does not compile: " + error;
    };
    if (p.satelliteOn && p.satelliteIndex >= 6)
        check(kGroupNames[2], *BuiltInMultispectralRGBProducts(), size_t(p.satelliteIndex - 6));
    if (p.extendedSatelliteOn && p.extendedSatelliteUseMulti)
        check(kGroupNames[3], *PublishedMultispectralRGBProducts(), size_t(p.extendedSatelliteMultiIdx));
    return text;
}

// The ABI band of product i of a satellite group.
int32_t SatelliteBand(int32_t group, int32_t i) {
    if (group == 2)
        return i >= 0 && i < static_cast<int32_t>(GOES16CONUSBands.size()) ? GOES16CONUSBands[size_t(i)] : 0;
    return i % 16 + 1;
}

// The objects a switched-on group shows, each with its product index (-1: the group's current one);
// nothing for a group that is off.
std::vector<std::pair<int32_t, TZRK4RasterObjectRef>> GroupShownObjects(const TZRK4RasterObjectManager *m, int32_t g) {
    std::vector<std::pair<int32_t, TZRK4RasterObjectRef>> shown;
    if (!m->ROEnabled[size_t(g)] || !m->ROEnabled[size_t(g)]->load())
        return shown;
    if (m->GroupManualMode(g)) {
        for (int32_t i : m->GroupManualIndices(g))
            shown.emplace_back(i, m->RasterObjects[size_t(g)][size_t(i)].Get());
    } else {
        shown.emplace_back(-1, m->GetGroupCurrentObject(g));
    }
    return shown;
}

// The longest run of whole path segments two folders share ("goes_r/16/c" of "goes_r/16/c/2" and
// "goes_r/16/c/13").
std::string SharedFolder(const std::string &a, const std::string &b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n])
        ++n;
    if (n == a.size() && n == b.size())
        return a;
    if ((n == a.size() && b[n] == '/') || (n == b.size() && a[n] == '/'))
        return a.substr(0, n);
    const size_t slash = a.rfind('/', n);
    return slash == std::string::npos ? std::string() : a.substr(0, slash);
}

// A switched-on group that shows frames already received: its name, the folder its frames come from
// (for an RGB of several bands, the folder they share) and the time of the oldest of its products'
// newest frames. While that folder fails after answering, the map says what is still shown.
std::optional<net::TLoaderShown> ShownGroup(const TZRK4RasterObjectManager *m, int32_t g) {
    net::TLoaderShown note{kGroupNames[g], "StaticData", ""};
    bool any = false;
    std::string folder;
    for (const auto &[i, o] : GroupShownObjects(m, g))
        if (o && o->FrameCount > 0) {
            folder = any ? SharedFolder(folder, o->BaseStr) : o->BaseStr;
            any = true;
            const TDateTime newest = o->FrameTimestamp(int32_t(o->FrameCount) - 1);
            note.DataTime = note.DataTime == 0 ? newest : std::min(note.DataTime, newest);
        }
    if (!any)
        return std::nullopt;
    note.Address = StaticDataHost() + (folder.empty() ? "" : "/" + folder);
    return note;
}

// The lines of the groups shown, one per group: each group's frames come from a folder of its own.
void NoteShownGroups() {
    const TZRK4RasterObjectManager *m = RasterObjectManager.load();
    for (int32_t g = 0; g < 4; ++g)
        net::SetLoaderShown("RasterShown" + std::to_string(g),
                            m && g < m->GroupCount() ? ShownGroup(m, g) : std::nullopt);
}

// The switched-on groups that have tried and have nothing to show, by name ("" when none).
std::string WaitingGroups() {
    const TZRK4RasterObjectManager *m = RasterObjectManager.load();
    if (!m)
        return {};
    std::string waiting;
    for (int32_t g = 0; g < std::min<int32_t>(m->GroupCount(), 4); ++g) {
        const std::vector<std::pair<int32_t, TZRK4RasterObjectRef>> shown = GroupShownObjects(m, g);
        if (shown.empty())
            continue;
        bool empty = false, tried = false;
        std::vector<int32_t> missingBands; // the bands an RGB lacks
        for (const auto &[i, o] : shown) {
            if (!o)
                continue;
            empty = empty || o->FrameCount == 0;
            tried = tried || o->LastUpdated != 0;
            if (o->FrameCount == 0 && i >= 0 && g >= 2)
                missingBands.push_back(SatelliteBand(g, i));
        }
        if (!empty || !tried)
            continue;
        std::string name = kGroupNames[g];
        if (!missingBands.empty() && missingBands.size() < shown.size()) {
            name += missingBands.size() == 1 ? " (band " : " (bands ";
            for (size_t k = 0; k < missingBands.size(); ++k)
                name += (k ? ", " : "") + std::to_string(missingBands[k]);
            name += ")";
        }
        waiting += (waiting.empty() ? "" : ", ") + name;
    }
    return waiting;
}

} // namespace

std::string RasterStatusText() {
    const std::string compile = RGBCompileErrorText();
    if (!compile.empty())
        return compile;
    const std::string waiting = net::LoaderStatusLine("Raster");
    if (!waiting.empty())
        return waiting;
    // The groups whose folders fail, a line each.
    std::string failing;
    for (int32_t g = 0; g < 4; ++g)
        if (const std::string line = net::LoaderStatusLine("RasterShown" + std::to_string(g)); !line.empty())
            failing += (failing.empty() ? "" : "\r\n") + line;
    return failing;
}

void RefreshRasterStatusLine() {
    // An RGB product whose code does not compile is said on the first status line while it is shown;
    // the line is taken back only while it still holds that text.
    static std::mutex compileLock;
    static std::string compileWritten;
    {
        const std::string compile = RGBCompileErrorText();
        std::lock_guard guard(compileLock);
        if (!compile.empty()) {
            render::StatusLine1 = compile;
            compileWritten = compile;
        } else if (!compileWritten.empty()) {
            if (render::StatusLine1.load() == compileWritten)
                render::StatusLine1 = "";
            compileWritten.clear();
        }
    }
    const std::string waiting = WaitingGroups();
    net::SetLoaderWait("Raster", waiting.empty()
                                     ? std::nullopt
                                     : std::optional(net::TLoaderWait{waiting, "StaticData", StaticDataHost()}));
    NoteShownGroups();
}

} // namespace raster

// ---------------------------------------------------------------------------------------------
// Creation

void ApplyBasicRasterProducts(bool UpdateOnly) {
    TZRK4RasterObjectManager *m = RasterObjectManager.load();
    if (!m || m->GroupCount() < 3)
        return;
    if (UpdateOnly) {
        m->UpdateGroups();
        return;
    }
    const TZRK4TimelineProductsStatus &p = ProductsStatus;
    raster::TRasterProductArgs args;
    if (PZRK4RasterObject slot = m->ApplyCreateRasterProduct(0);
        slot && raster::BasicRasterProductArgs(0, p.nrIndex, args))
        raster::CreateBasicRasterProduct(slot, args);
    if (PZRK4RasterObject slot = m->ApplyCreateRasterProduct(1);
        slot && raster::BasicRasterProductArgs(1, p.saFillIdx, args))
        raster::CreateBasicRasterProduct(slot, args);

    if (p.satelliteOn)
        LoadMultispectralRGBProducts();
    const int32_t choice = p.satelliteIndex;
    std::vector<PZRK4RasterObject> targets;
    std::vector<int32_t> products;
    if (choice <= 5) {
        targets = {m->ApplyCreateRasterProduct(2)};
        products = {choice};
    } else if (choice <= 7) {
        if (BuiltInMultispectralRGBProducts()->empty())
            CreateBuiltInMultispectralRGBProducts();
        TGOESRMultispectralRGBProductSet set;
        if (choice == 6)
            set = {{0, 1, 6}, {1, 2, 7}, {0, 1, 2}}; // "True Color"
        else
            set = {{1, 5}, {2, 6}, {0, 1}}; // the IR/VIS sandwich
        targets = m->ApplyCreateMultiRasterProduct(2, set.ProdBands, products);
        raster::PublishMultispectralSet(2, std::move(set));
    }
    for (size_t i = 0; i < targets.size(); ++i)
        if (targets[i] && raster::BasicRasterProductArgs(2, products[i], args))
            raster::CreateBasicRasterProduct(targets[i], args);

    ApplyExtendedGOESProducts();
    raster::RefreshRasterStatusLine();
}
