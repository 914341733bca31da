// The WPC outlook builders (QPF contours, excessive rainfall and winter weather outlook areas with
// their category labels) and their layer routines.
#include "models/forecast_products.h"

#include "core/globals_files.h"
#include "core/globals_geo.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "core/shared_value.h"
#include "gis/shapefiles/shapefile_load.h"
#include "gis/shapefiles/shapefile_utils.h"
#include "render/render_layers.h"

#include <shapefil.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

const std::array<const char *, 4> ERORiskCodes = {"MRGL", "SLGT", "MDT", "HIGH"};
std::array<TVectorObjectSettings, 4> EROStyleSettings;
TNWSProductLabelHandOver EROLabels, WinterOutlookLabels;
std::atomic<bool> &EROLabelsNew = EROLabels.Ready;
std::atomic<bool> &WinterOutlookLabelsNew = WinterOutlookLabels.Ready;
std::atomic<bool> QPFBuildBusy{false};
TOutlookStyleHandOver QPFStyles, WinterOutlookStyles;
TProductLabelSheet WPCLabelSheet{"WPCProbabilityLabels.png", {}, false};

// ---------------------------------------------------------------------------------------------
// Styles

TOutlookStyles &TOutlookStyleHandOver::Begin() {
    std::lock_guard guard(lock_);
    work_ = std::make_shared<TOutlookStyles>();
    return *work_;
}

void TOutlookStyleHandOver::Publish(TThreadSafeVectorObjects &Set) {
    std::shared_ptr<TOutlookStyles> previous;
    Set.FlushNewArrays();
    // The objects of the previous set are gone with the flush; their styles may go now.
    std::lock_guard guard(lock_);
    if (work_) {
        previous = std::move(published_);
        published_ = std::move(work_);
    }
}

std::shared_ptr<const TOutlookStyles> TOutlookStyleHandOver::Published() const {
    std::lock_guard guard(lock_);
    return published_;
}

void BuildStylesFromPalette(const TMapColorPalette *Palette, std::vector<TVectorLineStyle> *LineStyles,
                            std::vector<TVectorPolygonStyle> *PolygonStyles, float LineWidth) {
    if (!Palette || !LineStyles || !PolygonStyles)
        return;
    const size_t n = Palette->colorPalette.colors.size();
    LineStyles->assign(n, TVectorLineStyle{});
    PolygonStyles->assign(n, TVectorPolygonStyle{});
    for (size_t i = 0; i < n; ++i) {
        const uint32_t c = Palette->colorPalette.colors[i].color;
        const D3DXCOLOR d = PixelToD3DColor(TRGBQuad{static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                                                     static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 24)});
        const TVector4 colour(d.r, d.g, d.b, d.a);
        TVectorLineStyleLevel &line = (*LineStyles)[i].Levels.emplace_back();
        InitDefaultLineStyleLevel(line);
        line.InteriorLine = true;
        line.InteriorLineEffect.Width = line.InteriorLineEffect.Width2 = LineWidth;
        line.InteriorLineEffect.Color = line.InteriorLineEffect.Color2 = colour;
        TVectorPolygonStyleLevel &fill = (*PolygonStyles)[i].Levels.emplace_back();
        InitDefaultPolygonStyleLevel(fill);
        fill.Color = fill.Color2 = colour;
    }
}

int EROCategoryOf(const std::string &Text) {
    static const char *const words[] = {"Marginal", "Slight", "Moderate", "High"};
    for (int c = 0; c < 4; ++c)
        if (Text.find(words[c]) != std::string::npos)
            return c;
    return 0;
}

int WinterOutlookCategoryOf(const std::string &Text) {
    static const char *const words[] = {"Slight", "Moderate", "High"};
    for (int c = 0; c < 3; ++c)
        if (Text.find(words[c]) != std::string::npos)
            return c;
    return 0;
}

int QPFStepOf(const TMapColorPalette &Palette, double Value) {
    const auto &steps = Palette.colorPalette.colors;
    for (size_t j = 0; j < steps.size(); ++j)
        // A value a whole ten-thousandth away (0.2501 against 0.25) is another contour, although its
        // binary fraction lies a hair inside the distance.
        if (std::fabs(steps[j].value - Value) < 0.0001 - 1e-9)
            return static_cast<int>(j);
    return -1;
}

namespace {

constexpr float OutlookLineWidth = 2.7f;

std::string FirstShapefile(const std::string &folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && it->path().extension() == ".shp")
            names.push_back(it->path().string());
    std::sort(names.begin(), names.end());
    return names.empty() ? std::string() : names.front();
}

int64_t FileBytes(const std::string &path) {
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    return ec ? 0 : static_cast<int64_t>(n);
}

const char *const ShapefilesBusy = "the shapefiles stayed busy";

// The shapefile and its table open read-only; both closed when it goes.
struct TOpenShapefile {
    SHPHandle shp = nullptr;
    DBFHandle dbf = nullptr;
    int count = 0;

    explicit TOpenShapefile(const std::string &path) {
        shp = SHPOpen(path.c_str(), "rb");
        dbf = DBFOpen((path.substr(0, path.size() - 4) + ".dbf").c_str(), "rb");
        if (shp)
            SHPGetInfo(shp, &count, nullptr, nullptr, nullptr);
    }
    ~TOpenShapefile() {
        if (dbf)
            DBFClose(dbf);
        if (shp)
            SHPClose(shp);
    }
    TOpenShapefile(const TOpenShapefile &) = delete;
    TOpenShapefile &operator=(const TOpenShapefile &) = delete;
    bool Open() const { return shp && dbf; }
    std::string Text(int record, int field) const {
        if (record >= DBFGetRecordCount(dbf) || field >= DBFGetFieldCount(dbf))
            return {};
        const char *t = DBFReadStringAttribute(dbf, record, field);
        return t ? t : "";
    }
    double Number(int record, int field) const {
        if (record >= DBFGetRecordCount(dbf) || field >= DBFGetFieldCount(dbf))
            return 0;
        return DBFReadDoubleAttribute(dbf, record, field);
    }
    // The shape's paths (one per part, degrees x 1 000 000).
    TPaths Paths(int i) const {
        TPaths paths;
        if (SHPObject *o = SHPReadObject(shp, i)) {
            SHPObjectToPaths(paths, o);
            SHPDestroyObject(o);
        }
        return paths;
    }
};

uint32_t ShapeTypeOf(bool filled) {
    return filled ? VectorShapeOutlinedPolygon : VectorShapeLines;
}

// Object i from its paths (a shape without vertices still makes its object).
void MakeObject(TVectorObject &o, TPaths paths, uint32_t shapeType) {
    o.CreateVectorObjectPaths(&paths, true, shapeType, false, false, VectorWindingNonZero);
}

// A label at a vertex taken at random among the first half of the first path's vertices; nothing for
// a shape without vertices.
void AddLabel(TNWSProductLabelHandOver &labels, const TPaths &paths, uint32_t colour, int32_t row) {
    if (paths.empty() || paths.front().empty())
        return;
    static thread_local std::mt19937 random(std::random_device{}());
    const TPath &ring = paths.front();
    const size_t half = ring.size() / 2;
    const TIntPoint &p = ring[half > 0 ? random() % half : 0];
    labels.Add({static_cast<float>(p.X / 1e6), static_cast<float>(p.Y / 1e6), colour, static_cast<uint8_t>(row)});
}

struct TFlagRelease {
    std::atomic<bool> &flag;
    ~TFlagRelease() { flag = false; }
};

bool HoldsNoArea(const TWPCOutlookRead &read) {
    return read.shpPath.empty() || FileBytes(read.shpPath) <= SmallestOutlookFile;
}

core::TLockedValue<std::string> eroFailure;

} // namespace

TWPCOutlookRead ReadWPCOutlookFolder(const std::string &Folder, TWPCOutlookKind Kind) {
    TWPCOutlookRead read;
    read.shpPath = FirstShapefile(Folder);
    if (read.shpPath.empty()) {
        read.damage = "the archive holds no shapefile";
        return read;
    }
    // A file this small holds no area, unless it is one cut short of the length its header gives.
    if (Kind != TWPCOutlookKind::QPF && FileBytes(read.shpPath) <= SmallestOutlookFile) {
        read.damage = ShapefileHeaderDamage(read.shpPath);
        return read;
    }
    const gis::TShapefileAccess access;
    if (!access.Held()) {
        read.damage = ShapefilesBusy;
        return read;
    }
    // The shapefile library skips a record it cannot read: a cut file would pass for a shorter one.
    read.damage = ShapefileDamage(read.shpPath, true);
    const TOpenShapefile file(read.shpPath);
    if (!read.damage.empty() || !file.Open()) {
        if (read.damage.empty())
            read.damage = "the shapefile does not open";
        return read;
    }
    read.areas.resize(static_cast<size_t>(file.count));
    for (int i = 0; i < file.count; ++i) {
        TWPCOutlookArea &area = read.areas[static_cast<size_t>(i)];
        area.paths = file.Paths(i);
        if (Kind == TWPCOutlookKind::QPF)
            area.value = file.Number(i, 3);
        else if (Kind == TWPCOutlookKind::ERO)
            area.category = EROCategoryOf(file.Text(i, 2));
        else
            area.category = WinterOutlookCategoryOf(file.Text(i, 3));
    }
    return read;
}

bool UnzipIntoOwnFolder(const std::string &ZipPath) {
    if (ZipPath.size() <= 4 || ZipPath.compare(ZipPath.size() - 4, 4, ".zip") != 0)
        return false;
    std::error_code ec;
    fs::remove_all(ZipPath.substr(0, ZipPath.size() - 4), ec);
    return UnzipToSubfolder(ZipPath, {});
}

TWPCOutlookRead ReadEROArchive(const std::string &ZipPath) {
    // Members an earlier archive left in the folder are never read for this one's.
    if (!UnzipIntoOwnFolder(ZipPath))
        return {{}, {}, "the archive does not unzip"};
    return ReadWPCOutlookFolder(ZipPath.substr(0, ZipPath.size() - 4), TWPCOutlookKind::ERO);
}

std::string EROReadFailure() {
    return eroFailure.load();
}

void BuildWPCQPFObjects(const std::string &Folder) {
    if (QPFBuildBusy.exchange(true))
        return;
    TFlagRelease release{QPFBuildBusy};
    WPCQPFObjects.Initialize();
    const TMapColorPalette *palette = FindColorPalette("QPF");
    if (!palette)
        return;
    const TWPCOutlookRead read = ReadWPCOutlookFolder(Folder, TWPCOutlookKind::QPF);
    // A missing or damaged shapefile leaves the contours drawn as they are.
    if (read.shpPath.empty() || (!read.damage.empty() && read.damage != ShapefilesBusy))
        return;
    TOutlookStyles &styles = QPFStyles.Begin();
    BuildStylesFromPalette(palette, &styles.Lines, &styles.Fills, OutlookLineWidth);
    TVectorObjectArray &work = *WPCQPFObjects.PWorkVecArr;
    work.resize(read.areas.size());
    const uint32_t type = ShapeTypeOf(Settings.wpcFilled);
    for (size_t i = 0; i < read.areas.size(); ++i) {
        TVectorObject &o = work[i];
        MakeObject(o, read.areas[i].paths, type);
        const int step = QPFStepOf(*palette, read.areas[i].value);
        if (step >= 0) {
            o.Line.PCustomStyle = &styles.Lines[static_cast<size_t>(step)];
            o.Polygon.PCustomStyle = &styles.Fills[static_cast<size_t>(step)];
        }
    }
    QPFStyles.Publish(WPCQPFObjects);
}

void BuildWPCEROObjects(const std::string &Folder) {
    WPCEROObjects.Initialize();
    EROLabels.Begin();
    const TWPCOutlookRead read = ReadEROArchive(Folder + ".zip");
    EROLabelsNew = false;
    // An archive that does not unzip, or a shapefile that is not whole, is not drawn: the previous
    // areas stay and the loader's status line says why.
    eroFailure.store(read.damage == ShapefilesBusy ? std::string() : read.damage);
    if (HoldsNoArea(read) || !read.damage.empty())
        return; // the previous objects stay drawn
    TVectorObjectArray &work = *WPCEROObjects.PWorkVecArr;
    work.resize(read.areas.size());
    for (size_t i = 0; i < read.areas.size(); ++i) {
        const int c = read.areas[i].category;
        const std::string code = ERORiskCodes[static_cast<size_t>(c)];
        TVectorObject &o = work[i];
        o.ConnectSettings(&EROStyleSettings[static_cast<size_t>(c)], "EROSettings" + code, VectorShapeOutlinedPolygon,
                          "ERO" + code, "ERO" + code);
        MakeObject(o, read.areas[i].paths, ShapeTypeOf(Settings.wpcFilled));
        const uint32_t colour = o.PSettingsObject ? nws::LabelColor(o.PSettingsObject->GetPrimaryColor()) : 0;
        AddLabel(EROLabels, read.areas[i].paths, colour, c * WPCLabelHeight);
    }
    WPCEROObjects.FlushNewArrays();
    EROLabels.Publish();
}

void BuildWPCWinterOutlookObjects(const std::string &Folder) {
    WPCWinterOutlookObjects.Initialize();
    WinterOutlookLabels.Begin();
    WinterOutlookLabelsNew = false;
    const TWPCOutlookRead read = ReadWPCOutlookFolder(Folder, TWPCOutlookKind::Winter);
    TOutlookStyles &styles = WinterOutlookStyles.Begin();
    // A missing, tiny or damaged shapefile publishes an empty set.
    if (!HoldsNoArea(read) && read.damage.empty()) {
        // Slight light blue, Moderate blue, High red; the fills translucent.
        static const std::array<TVector4, 3> lines = {TVector4(155 / 255.0f, 155 / 255.0f, 1, 1), TVector4(0, 0, 1, 1),
                                                      TVector4(1, 0, 0, 1)};
        static const std::array<float, 3> fillAlpha = {100 / 255.0f, 100 / 255.0f, 180 / 255.0f};
        styles.Lines.resize(3);
        styles.Fills.resize(3);
        for (size_t c = 0; c < 3; ++c) {
            TVectorLineStyleLevel &line = styles.Lines[c].Levels.emplace_back();
            InitDefaultLineStyleLevel(line);
            line.InteriorLine = true;
            line.InteriorLineEffect.Width = line.InteriorLineEffect.Width2 = OutlookLineWidth;
            line.InteriorLineEffect.Color = line.InteriorLineEffect.Color2 = lines[c];
            TVectorPolygonStyleLevel &fill = styles.Fills[c].Levels.emplace_back();
            InitDefaultPolygonStyleLevel(fill);
            fill.Color = fill.Color2 = TVector4(lines[c].r, lines[c].g, lines[c].b, fillAlpha[c]);
        }
        TVectorObjectArray &work = *WPCWinterOutlookObjects.PWorkVecArr;
        work.resize(read.areas.size());
        for (size_t i = 0; i < read.areas.size(); ++i) {
            const size_t c = static_cast<size_t>(read.areas[i].category);
            TVectorObject &o = work[i];
            MakeObject(o, read.areas[i].paths, ShapeTypeOf(Settings.wpcFilled));
            o.Line.PCustomStyle = &styles.Lines[c];
            o.Polygon.PCustomStyle = &styles.Fills[c];
            const TVector4 &l = lines[c];
            AddLabel(WinterOutlookLabels, read.areas[i].paths, D3DColorToARGB(D3DXCOLOR{l.r, l.g, l.b, l.a}),
                     WinterOutlookFirstLabelRow + static_cast<int>(c) * WPCLabelHeight);
        }
    }
    WinterOutlookStyles.Publish(WPCWinterOutlookObjects);
    WinterOutlookLabels.Publish();
}

// ---------------------------------------------------------------------------------------------
// Drawing

namespace {

void LabelPass(TNWSProductLabelHandOver &labels) {
    labels.Take();
    if (Settings.wpcShowLabels && !labels.Rendered.empty())
        DrawProductTextLabels(labels.Rendered, WPCLabelSheet, WPCLabelWidth, WPCLabelHeight);
}

void QPFLayer(int32_t) {
    RenderWPCQPF();
}
void EROLayer(int32_t) {
    RenderWPCERO(false);
}
void WinterOutlookLayer(int32_t) {
    RenderWPCWinterOutlook(false);
}
void WPCLabels(int32_t) {
    RenderWPCERO(true);
    RenderWPCWinterOutlook(true);
}

} // namespace

void RenderWPCQPF() {
    if (ProductsStatus.wpcQPFOn)
        WPCQPFObjects.Render();
}

void RenderWPCERO(bool LabelPassFlag) {
    if (!ProductsStatus.wpcEROOn)
        return;
    if (LabelPassFlag)
        LabelPass(EROLabels);
    else
        WPCEROObjects.Render();
}

void RenderWPCWinterOutlook(bool LabelPassFlag) {
    if (!ProductsStatus.wpcWWOn)
        return;
    if (LabelPassFlag)
        LabelPass(WinterOutlookLabels);
    else
        WPCWinterOutlookObjects.Render();
}

namespace forecast {

void InstallOutlookLayers() {
    Hooks.BuildWPCQPFObjects = BuildWPCQPFObjects;
    Hooks.BuildWPCEROObjects = BuildWPCEROObjects;
    Hooks.BuildWPCWinterOutlookObjects = BuildWPCWinterOutlookObjects;
    render::TChainedLayerRoutine<9, QPFLayer>::Install();
    render::TChainedLayerRoutine<46, QPFLayer>::Install();
    render::TChainedLayerRoutine<10, EROLayer>::Install();
    render::TChainedLayerRoutine<45, EROLayer>::Install();
    render::TChainedLayerRoutine<11, WinterOutlookLayer>::Install();
    render::TChainedLayerRoutine<44, WinterOutlookLayer>::Install();
    render::TChainedLayerRoutine<2, WPCLabels>::Install();
    InstallCPCOutlooks();
}

} // namespace forecast
