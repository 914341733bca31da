// The CPC temperature and precipitation outlooks: generic product 0, one outlook archive at a time
// from the CPC host, its probability areas coloured by the outlook palettes.
#include "models/forecast_products.h"

#include "core/globals.h"
#include "core/loader_status.h"
#include "core/networking.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "gis/shapefiles/shapefile_load.h"
#include "gis/shapefiles/shapefile_utils.h"
#include "platform/os/mem_ini_file.h"
#include "render/render.h"
#include "render/render_legend.h"

#include <shapefil.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

const std::array<const char *, 6> CPCOutlookURLs = {"/GIS/us_tempprcpfcst/610prcp_latest.zip",
                                                    "/GIS/us_tempprcpfcst/610temp_latest.zip",
                                                    "/GIS/us_tempprcpfcst/814prcp_latest.zip",
                                                    "/GIS/us_tempprcpfcst/814temp_latest.zip",
                                                    "/GIS/us_tempprcpfcst/monthlyupdate/monthupd_prcp_latest.zip",
                                                    "/GIS/us_tempprcpfcst/monthlyupdate/monthupd_temp_latest.zip"};

namespace {

// The palette load the published styles were built from (0: built without their palette), and the
// palette load a new load was last asked for.
std::atomic<uint32_t> styledGeneration{0}, restyleAsked{0};

std::mutex labelLock;
std::string labelText = "Loaded Outlook: N/A";

std::string Trimmed(const std::string &s) {
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The map's status line of the layer: nothing (drawn, or switched off), nothing received from the
// host yet, or the archive that came and why it drew nothing.
void SetCPCStatus(int32_t Idx, bool Drawn, const std::string &Failure) {
    if (Drawn || !ProductsStatus.CPCOn) {
        net::SetLoaderWait("CPC", std::nullopt);
        return;
    }
    const std::string path = CPCOutlookURLs[size_t(Idx)];
    net::SetLoaderWait(
        "CPC", net::TLoaderWait{"CPC outlook", "CPC", net::ServiceHostBase(Configuration.serviceHosts.CPC),
                                Failure.empty() ? std::string()
                                                : path.substr(path.find_last_of('/') + 1) + " (" + Failure + ")"});
}

std::string Field(DBFHandle dbf, int record, int field) {
    if (record >= DBFGetRecordCount(dbf) || field >= DBFGetFieldCount(dbf))
        return {};
    const char *t = DBFReadStringAttribute(dbf, record, field);
    return t ? t : "";
}

double Number(DBFHandle dbf, int record, int field) {
    if (record >= DBFGetRecordCount(dbf) || field >= DBFGetFieldCount(dbf))
        return 0;
    return DBFReadDoubleAttribute(dbf, record, field);
}

} // namespace

int CPCStepOf(const TMapColorPalette &Palette, double Value) {
    const auto &steps = Palette.colorPalette.colors;
    for (size_t j = 0; j < steps.size(); ++j)
        if (steps[j].value <= Value && (j + 1 == steps.size() || Value < steps[j + 1].value))
            return static_cast<int>(j);
    return -1;
}

std::string CPCOutlookLabelText() {
    std::lock_guard guard(labelLock);
    return labelText;
}

TZRK4CPCOutlooksProduct::~TZRK4CPCOutlooksProduct() {
    WaitForLoad();
    Outlook.Free();
}

bool TZRK4CPCOutlooksProduct::Enabled() {
    return ProductsStatus.CPCOn;
}

bool TZRK4CPCOutlooksProduct::Changed() {
    return !((Loaded || Updating) == ProductsStatus.CPCOn && CPCIdx == ProductsStatus.cpcIndex);
}

void TZRK4CPCOutlooksProduct::Clear() {
    TZRK4GenericProduct::Clear();
    UpdateUI("N/A");
    Outlook.Free();
    net::SetLoaderWait("CPC", std::nullopt);
}

void TZRK4CPCOutlooksProduct::Render() {
    if (!Enabled() || !Loaded)
        return;
    // A start-up load can run before the first frame has read the palettes: once they are read, the
    // outlook is loaded again (once per palette load) to take its colours.
    const uint32_t generation = ColorPaletteGeneration;
    if (!Updating && styledGeneration != generation && restyleAsked.exchange(generation) != generation &&
        !Outlook.IsRenderEmpty())
        Update(true);
    Outlook.Render();
}

void TZRK4CPCOutlooksProduct::ReadStatus(TMemIniFile &ini, std::string_view section) {
    ProductsStatus.CPCOn = ini.ReadBool(section, "CPCOn", false);
    ProductsStatus.cpcIndex = ini.ReadInteger(section, "CPCIdx", 0);
    if (ProductsStatus.CPCOn)
        UpdateGenericProduct(0, true);
}

void TZRK4CPCOutlooksProduct::WriteStatus(TMemIniFile &ini, std::string_view section) {
    ini.WriteBool(section, "CPCOn", ProductsStatus.CPCOn);
    ini.WriteInteger(section, "CPCIdx", ProductsStatus.cpcIndex);
}

void TZRK4CPCOutlooksProduct::ReadProdStatusINI(TMemIniFile &ini, std::string_view section) {
    ReadStatus(ini, section);
}

void TZRK4CPCOutlooksProduct::WriteProdStatusINI(TMemIniFile &ini, std::string_view section) {
    WriteStatus(ini, section);
}

void TZRK4CPCOutlooksProduct::UpdateUI(const std::string &Text) {
    LegendRebuildRequested = true;
    {
        std::lock_guard guard(labelLock);
        labelText = "Loaded Outlook: " + Text;
    }
    // Queued, never waited for: the UI thread may itself be waiting for this load to end.
    auto show = [Text] { core::CallHook(forecast::Hooks.ShowLoadedOutlook, Text); };
    if (forecast::Hooks.RunOnUIThread)
        forecast::Hooks.RunOnUIThread(show, false);
    else
        show();
}

void TZRK4CPCOutlooksProduct::Load() {
    const int32_t idx = std::clamp<int32_t>(ProductsStatus.cpcIndex, 0, 5);
    CPCIdx = idx;
    // The work array is published and the product marked loaded on every way out. The label names
    // the period of what is published: "N/A" when a failed download or an archive without a readable
    // outlook left nothing, never the dates of an earlier outlook.
    // Why nothing is drawn goes to the map's status lines: an archive that came but could not be read,
    // with the reason, or nothing received from the host at all.
    std::string label = "N/A", failure;
    struct TPublish {
        TZRK4CPCOutlooksProduct &self;
        const std::string &label, &failure;
        int32_t idx;
        ~TPublish() {
            self.CPCOutlookStyles.Publish(self.Outlook);
            self.Loaded = true;
            self.UpdateUI(label);
            SetCPCStatus(idx, !self.Outlook.IsRenderEmpty(), failure);
        }
    } publish{*this, label, failure, idx};
    const std::string url = net::ServiceHostBase(Configuration.serviceHosts.CPC) + CPCOutlookURLs[size_t(idx)];
    const std::string shp = DownloadShapefileZip(
        DataFolder + "Long/", DataFolder + "Long/CPCOutlook" + std::to_string(idx), url, "*.shp", "*", &failure);
    Outlook.Initialize();
    TOutlookStyles &styles = CPCOutlookStyles.Begin();
    if (shp.empty())
        return;
    const bool monthly = idx >= 4;
    // A shapefile that is not whole (a cut download) draws nothing and names no period.
    TCPCOutlookRead read = ReadCPCOutlookShapefile(shp, monthly);
    failure = read.damage;
    if (!read.damage.empty())
        return;
    const TMapColorPalette *palette = FindColorPalette(idx % 2 != 0 ? "CPCTempOutlook" : "CPCPrecipOutlook");
    BuildStylesFromPalette(palette, &styles.Lines, &styles.Fills, 2.7f);
    styledGeneration = palette ? ColorPaletteGeneration.load() : 0;
    Outlook.Initialize();
    TVectorObjectArray &work = *Outlook.PWorkVecArr;
    for (size_t i = 0; i < read.areas.size() && Enabled(); ++i) {
        TVectorObject &object = work.emplace_back();
        object.CreateVectorObjectPaths(&read.areas[i].paths, true,
                                       Settings.cpcFilled ? VectorShapeFilledPolygon : VectorShapeLines, false, false,
                                       VectorWindingNonZero);
        const int step = palette ? CPCStepOf(*palette, read.areas[i].value) : -1;
        if (step >= 0 && static_cast<size_t>(step) < styles.Lines.size()) {
            object.Line.PCustomStyle = &styles.Lines[size_t(step)];
            object.Polygon.PCustomStyle = &styles.Fills[size_t(step)];
        }
    }
    if (!read.period.empty())
        label = monthly ? read.period : read.period + " to " + read.ending;
}

TCPCOutlookRead ReadCPCOutlookShapefile(const std::string &ShpPath, bool Monthly) {
    TCPCOutlookRead read;
    read.shpPath = ShpPath;
    const gis::TShapefileAccess access;
    if (!access.Held()) {
        read.damage = "the shapefiles stayed busy";
        return read;
    }
    // The shapefile library skips a record it cannot read: a cut file would pass for a shorter one.
    read.damage = ShapefileDamage(ShpPath, true);
    if (!read.damage.empty())
        return read;
    SHPHandle file = SHPOpen(ShpPath.c_str(), "rb");
    DBFHandle table = DBFOpen((ShpPath.substr(0, ShpPath.size() - 4) + ".dbf").c_str(), "rb");
    struct TClose {
        SHPHandle shp;
        DBFHandle dbf;
        ~TClose() {
            if (dbf)
                DBFClose(dbf);
            if (shp)
                SHPClose(shp);
        }
    } close{file, table};
    if (!file || !table) {
        read.damage = "the shapefile does not open";
        return read;
    }
    int count = 0;
    SHPGetInfo(file, &count, nullptr, nullptr, nullptr);
    for (int i = 0; i < count; ++i) {
        TPaths paths;
        {
            SHPObject *o = SHPReadObject(file, i);
            if (!o)
                continue;
            if (o->nVertices < 4) {
                SHPDestroyObject(o);
                continue;
            }
            SHPObjectToPaths(paths, o);
            SHPDestroyObject(o);
        }
        if (read.period.empty()) {
            read.period = Field(table, i, 1);
            if (!Monthly)
                read.ending = Field(table, i, 2);
        }
        const double probability = Number(table, i, Monthly ? 2 : 3);
        const std::string category = Trimmed(Field(table, i, Monthly ? 3 : 4));
        if (category == "EC")
            continue;
        const double value = category == "Normal" ? 0 : category == "Below" ? -probability : probability;
        if (paths.empty() || paths.front().size() <= 2)
            continue;
        read.areas.push_back({std::move(paths), value});
    }
    return read;
}

std::string PickZippedShapefile(const std::string &Folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file(ec) && name.size() > 4 && name.compare(name.size() - 4, 4, ".shp") == 0)
            found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    if (found.size() < 2)
        return found.empty() ? std::string() : found[0];
    return found[0].size() < found[1].size() ? found[0] : found[1];
}

std::string UnzippedShapefile(const std::string &ZipPath, std::string &Damage) {
    if (!UnzipIntoOwnFolder(ZipPath)) {
        Damage = "the archive does not unzip";
        return {};
    }
    const std::string shp = PickZippedShapefile(ZipPath.substr(0, ZipPath.size() - 4));
    if (shp.empty())
        Damage = "the archive holds no shapefile";
    return shp;
}

TCPCOutlookRead ReadCPCOutlookZip(const std::string &ZipPath, bool Monthly) {
    TCPCOutlookRead read;
    const std::string shp = UnzippedShapefile(ZipPath, read.damage);
    return shp.empty() ? read : ReadCPCOutlookShapefile(shp, Monthly);
}

namespace forecast {

void InstallCPCOutlooks() {
    // The legend belongs to an outlook on the map: none while nothing is drawn.
    render::LegendSources[render::lrCPCOutlook] = [](std::vector<render::TLegendRequest> &r) {
        auto *product = dynamic_cast<TZRK4CPCOutlooksProduct *>(GenericProducts[0].load());
        if (!ProductsStatus.CPCOn || !Settings.cpcLegend || !product || !product->Loaded ||
            product->Outlook.IsRenderEmpty())
            return false;
        render::TLegendRequest q;
        q.palette = ProductsStatus.cpcIndex % 2 != 0 ? "CPCTempOutlook" : "CPCPrecipOutlook";
        q.unit = "%";
        q.min = -90;
        q.max = 90;
        r.push_back(q);
        return true;
    };
    core::TGenericProductClass &cls = core::ProductHooks.GenericProductClasses[0];
    cls.Create = [](TDateTime interval) -> TZRK4GenericProduct * { return new TZRK4CPCOutlooksProduct(interval); };
    cls.ReadProdStatusINI = TZRK4CPCOutlooksProduct::ReadStatus;
    cls.WriteProdStatusINI = TZRK4CPCOutlooksProduct::WriteStatus;
}

} // namespace forecast
