/*
 * Three hourly layers built from RAP one-hour forecasts (STP/SCP, single mesoanalysis fields and
 * differences between two hours) are fetched, decoded, encoded as 16-bit textures and drawn
 * through palette textures on one shared mesh. A Request routine hands a pass to its layer's
 * manager; the pass fills the newest hour first and then walks back through the loop. The Render
 * routines hold the list's mutex, pick the frame or pair of frames at the map time and draw only
 * when textures, palette and mesh are ready. Each frame also has an atomic flag that marks its
 * texture as being replaced, so a loader and the renderer do not use it together. Palette rebuilds
 * are only flagged by loaders and settings, and carried out at the next draw.
 * InstallRAPAnalysisHooks connects all of this to the rest of the program.
 */
#include "models/rap_analyses.h"

#include "core/globals_files.h"
#include "core/networking.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "models/model_pro_products.h"
#include "render/render.h"
#include "render/render_contours.h"
#include "render/render_layers.h"
#include "render/render_legend.h"
#include "render/render_overlay_framebuffer.h"
#include "render/render_probe.h"
#include "render/render_raster_shaders.h"
#include "render/render_timeline.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

using core::ReadFileBytes;
using core::WriteFileAtomically;

namespace fs = std::filesystem;

// The severe frames live behind pointers, so the pass can keep a reference to one while the list
// grows or loses its oldest entry.
std::vector<std::unique_ptr<TSevereParameterFrame>> SevereParameterFrames;
std::mutex SevereParameterFramesLock;
std::atomic<bool> SevereParameterPaletteRebuild{true};

// These lists hold their frames by value: growing past the capacity would move them under a loader
// that holds a reference, so RunRasterAnalysisPass reserves the room first.
TRasterProductFrameArray MesoanalysisFrames;
TRasterProductFrameArray DifferenceFrames;
std::mutex MesoanalysisFramesLock, DifferenceFramesLock;

// Each field is encoded in the unit of its default palette, and its legend and probe say that unit:
// winds and gusts in knots, 850 and 700 mb temperatures in degrees C, vertical velocity in microbars
// per second, vorticity in 10^-5 per second (its unit set apart from the value: " x10^-5/s"), echo tops in
// thousands of feet.
// clang-format off
const std::array<TMesoanalysisProduct, MesoanalysisProductCount> MesoanalysisProducts{{
    {"Wind Gust", "GUST:surface", "kt", 0, 150},
    {"Surface Visibility", "VIS:surface", "miles", 0, 100},
    {"Surface CAPE", "CAPE:surface", "J/kg", 0, 6000},
    {"Surface CINH", "CIN:surface", "J/kg", -2500, 100},
    {"90mb-0 CAPE", "CAPE:90-0 mb above ground", "J/kg", 0, 10000},
    {"90mb-0 CINH", "CIN:90-0 mb above ground", "J/kg", -2500, 100},
    {"3-0km SRH", "HLCY:3000-0 m above ground", "m2/s2", -1000, 3000},
    {"500-1000mb SLI", "LFTX:500-1000 mb", "C", -20, 50},
    {"Echo Top Height", "RETOP:entire atmosphere", "kft", 0, 70},
    {"850mb Height", "HGT:850 mb", "m", 300, 2500},
    {"850mb Wind", "VGRD:850 mb", "kt", 0, 200},
    {"850mb Temp", "TMP:850 mb", "C", -50, 50},
    {"850mb Rel. Hum.", "RH:850 mb", "%", 0, 100},
    {"850mb Vert. Vel.", "VVEL:850 mb", "ubar/s", -50, 50},
    {"700mb Height", "HGT:700 mb", "m", 1400, 4200},
    {"700mb Wind", "VGRD:700 mb", "kt", 0, 200},
    {"700mb Temp", "TMP:700 mb", "C", -50, 30},
    {"700mb Vert. Vel.", "VVEL:700 mb", "ubar/s", -50, 50},
    {"500mb Height", "HGT:500 mb", "m", 4000, 7000},
    {"500mb Wind", "VGRD:500 mb", "kt", 0, 200},
    {"500mb ABSV", "ABSV:500 mb", " x10^-5/s", -20, 60},
    {"EHI", "", "EHI", -10, 10},
}};
// The position in this table is the quantity number: EncodeDifferenceCell treats number 2 as a
// pressure in Pa. The range of -100 to 100 is also written out in that encoder, in the palette
// build and in the legend, so all of them have to change together.
const std::array<TDifferenceQuantity, 3> DifferenceQuantities{{
    {"TMP:2 m above ground:1 hour fcst", -100, 100, "\u00b0F"},
    {"DPT:2 m above ground:1 hour fcst", -100, 100, "\u00b0F"},
    {"MSLMA:mean sea level", -100, 100, "mb"},
}};
// clang-format on

namespace {

// The match text selects the message in the GRIB inventory. The position of an entry is also its
// plane number in LoadSevereParameterFrame, which hands the planes to ComputeSevereParameters by
// number, so new entries belong at the end.
struct TSevereField {
    const char *match;
    const char *name; // local file name before the date
};
// The 0-6 km shear's two components are fetched on their own: NCEP's post-processor writes them as
// two messages (VUCSH, VVCSH), other files as one message of two fields.
const std::array<TSevereField, 8> SevereFields{{{"CAPE:surface", "SA_CAP_"},
                                                {"HLCY:1000-0 m above", "SA_HLC_"},
                                                {"VUCSH:0-6000 m", "SA_VUC_"},
                                                {"DPT:2 m", "SA_2MD_"},
                                                {"TMP:2 m", "SA_2MT_"},
                                                {"PRES:surface", "SA_PRE_"},
                                                {"HLCY:3000-0 m", "SA_HLCY3KM_"},
                                                {"VVCSH:0-6000 m", "SA_VVC_"}}};
// These two planes are read by parameter name instead of by position, so the numbers must follow
// the table above.
constexpr size_t SevereShearU = 2, SevereShearV = 7;

// Each layer has its own manager, so a slow download for one does not hold up the others.
analysis::THourlyManager SevereManager("SevereParamLoaderThread");
analysis::THourlyManager MesoManager("MesoLoaderThread");
analysis::THourlyManager DifferenceManager("DifferenceLoaderThread");
// The index the next severe pass builds textures for. A request sets it only while the manager is
// idle; otherwise it is read afresh from the status when the running pass ends.
std::atomic<bool> severeSTPLoad{true};
// The product the current or last pass works on, -1 before the first pass. It can differ from the
// selected product while a pass is still busy with the previous one.
std::atomic<int> mesoWorkProduct{-1}, differenceWorkProduct{-1};

TDirect3DManagedTexture STPPaletteTexture, SCPPaletteTexture, MesoPaletteTexture, DifferencePaletteTexture;
// Two flags per layer lead to the same palette build but are tested at different points of a draw:
// one before the frames are picked, the other only once a frame is ready to be drawn.
std::atomic<bool> mesoProductRequest{true}, mesoPaletteRequest{true};
std::atomic<bool> differenceLoaderRequest{true}, differencePickerRequest{true};
// The product the mesoanalysis palette was built for; -1 matches no product, so the first draw
// builds one.
std::atomic<int> mesoPaletteProduct{-1};

// The exchange returns the earlier value, so of several threads trying at once just one gets true.
// Nothing releases the flag by itself: whoever takes it must store false on every way out.
bool TryTake(std::atomic<bool> &lock) {
    return !lock.exchange(true);
}

// The name holds the hour of the run but not its day, and f01 is the one-hour forecast. That is
// why the loaders ask for the run one hour before the valid time: data for 12:00 come from the 11Z
// run.
std::string RAPInventoryName(TDateTime run) {
    return "rap.t" + analysis::Hh(run) + "z.awp130pgrbf01.grib2.idx";
}

std::string RAPInventoryURL(TDateTime run) {
    return net::ServiceHostBase(Configuration.serviceHosts.NOMADS.load()) + "/pub/data/nccf/com/rap/prod/rap." +
           analysis::Yyyymmdd(run) + "/" + RAPInventoryName(run);
}

// Fetches one RAP field of the run into Name (folder "Model/"); the path. A file that failed earlier
// in the pass is not asked for again.
std::string FetchRAPField(int slot, std::vector<std::string> &urls, std::vector<std::string> &names, TDateTime run,
                          const std::string &match, analysis::TPassMissing &missing) {
    // The local inventory copy gets the date in front, since the 11Z inventories of two days would
    // otherwise share one name.
    const std::string url = RAPInventoryURL(run), cache = analysis::Yyyymmdd(run) + RAPInventoryName(run);
    urls[size_t(slot)] = url;
    const std::string file = DataFolder + "Model/" + names[size_t(slot)];
    if (!missing.Asked(url))
        missing.Note(DownloadGRIBFieldsByIndex(slot, urls, names, ":", "", cache, match), url,
                     DataFolder + "Model/" + cache, file, match);
    // The path comes back whether or not the download worked, so callers test that the file exists
    // before they decode it.
    return file;
}

// The status lines of the three RAP layers: a line per layer that misses files, after each pass.
enum TRAPLayer { rlSevere, rlMesoanalysis, rlDifference };
// Indexed by TRAPLayer, so the order must be that of the enumeration.
constexpr const char *kRAPLoaderIds[] = {"STP/SCP", "Mesoanalysis", "Difference fields"};

bool RAPLayerOn(TRAPLayer layer) {
    switch (layer) {
    case rlSevere:
        return ProductsStatus.SevereParameterOn.load() != 0;
    case rlMesoanalysis:
        return ProductsStatus.mesoanalysisOn.load();
    case rlDifference:
        return ProductsStatus.misc2mtDifferenceOn.load();
    }
    return false;
}

// A pass that ends after its layer went off shows nothing: the line of a layer that is off goes.
void ShowPassMissing(TRAPLayer layer, const analysis::TPassMissing &missing) {
    if (!RAPLayerOn(layer)) {
        net::SetLoaderWait(kRAPLoaderIds[layer], std::nullopt);
        return;
    }
    net::SetLoaderWait(
        kRAPLoaderIds[layer],
        missing.Wait(kRAPLoaderIds[layer], net::ServiceHostBase(Configuration.serviceHosts.NOMADS.load())));
}

bool ProbePass() {
    return render::ProbeRenderActive();
}

double TimeOfMap() {
    return MapTime.load();
}

// Draws one frame (or the blend of two) of a 16-bit RAP texture through Palette on the RAP mesh.
void DrawRAPTextures(TDirect3DManagedTexture &first, TDirect3DManagedTexture *second, float blend,
                     TDirect3DManagedTexture &palette, float alpha, bool smooth, bool paletteLinear) {
    SetInputLayout(&TextureInputLayout);
    SetRasterizerState(&RasterizerCullNone);
    SetVertexShader(&TextureVertexShader);
    first.PSBind(0);
    // In a probe pass the encoding texture takes the palette's slot, so the same shaders write out
    // values that can be read back instead of colours.
    if (ProbePass()) {
        render::EnsureProbeEncodingTexture();
        ProbeEncodingTexture.PSBind(1);
    } else {
        palette.PSBind(1);
    }
    UnbindPSTexture(3);
    // The palette in slot 1 is filtered separately from the data in slots 0 and 2: smoothing the
    // field and blending between palette entries are separate choices.
    SetPSSamplerLinear(1, paletteLinear);
    SetPSSamplerLinear(0, smooth);
    SetPSSamplerLinear(2, smooth);
    // Without a second texture the static shader draws the frame alone; with one, slot 2 and the
    // blend fraction feed the interpolating shader.
    if (!second) {
        RasterStaticShader.constants.alpha = alpha;
        RasterStaticShader.constants.flash = 0;
        SetPixelShader(&RasterStaticShader.PS);
    } else {
        second->PSBind(2);
        auto &c = RasterInterpolationShader.constants;
        c.blend = blend;
        c.alpha = alpha;
        c.flash = 0;
        SetPixelShader(&RasterInterpolationShader.PS);
    }
    UpdateRasterShaderConstants(1.0f, 0.0f);
    RAPMesh.RenderIndexedAuto(gpu::PrimitiveTopology::TRIANGLELIST);
}

// Only looks at the lock without taking it. Null means that a loader is replacing the texture or
// that none has been made yet, and PickFrames then draws nothing for that moment.
TDirect3DManagedTexture *Ready(TRasterProductFrame &f) {
    if (f.TextureLock || !f.Texture.Exists())
        return nullptr;
    TDirect3DManagedTexture *t = f.Texture.Get();
    return t && t->Ready() ? t : nullptr;
}

// The palette texture over low..high; hole: a texel left transparent (-1 none).
bool PaletteOf(const std::string &name, TDirect3DManagedTexture &texture, double low, double high, bool clamp,
               int32_t hole = -1) {
    // The old texture goes first, so an unknown palette name leaves an empty texture and false,
    // and the layer stays undrawn instead of showing the previous colours.
    texture.Free();
    const TMapColorPalette *p = FindColorPalette(name);
    // CreateMapPaletteTexture takes the high end before the low one, the reverse of this
    // function's own parameters.
    if (p)
        CreateMapPaletteTexture(p, texture, false, high, low, hole, clamp);
    return texture.Ready();
}

// ---- Severe parameters ----

void ResetSevereFrame(TSevereParameterFrame &f) {
    f.Loaded = false;
    f.TextureDataLock = false;
    f.Texture.Free();
}

// Reads one index of the frame's hour and sets Loaded on success. As a loaded frame is refused, a
// caller that wants both indices has to clear Loaded between the two calls.
bool LoadSevereParameterFromCache(TSevereParameterFrame &f, bool stp) {
    const TDateTime ts = f.Timestamp;
    if (f.Loaded || ts <= 0)
        return false;
    const std::string file = SevereParameterCacheFile(stp, ts);
    std::string bytes;
    // The file is a bare array of grid values without a header, so its exact size is the only
    // check of its content. The size is tested again after reading, as the file may have changed
    // in between.
    if (GetFileSizeOrZero(file) != int64_t(RAP13GridBytes) || !IsFileUnlocked(file) || !ReadFileBytes(file, bytes) ||
        bytes.size() != RAP13GridBytes)
        return false;
    TRAPFrameData &grid = stp ? f.STP : f.SCP;
    grid.resize(RAP13GridPoints);
    std::memcpy(grid.data(), bytes.data(), RAP13GridBytes);
    f.Loaded = true;
    return true;
}

// The cache only saves work later: a grid of the wrong size is not written, an existing file is
// kept, and a failed write is ignored because the frame already holds its values.
void SaveSevereParameterCache(const TRAPFrameData &grid, const std::string &file) {
    if (grid.size() != RAP13GridPoints || fs::exists(file))
        return;
    try {
        WriteFileAtomically(file, std::string_view(reinterpret_cast<const char *>(grid.data()), RAP13GridBytes));
    } catch (...) {
    }
}

// Encodes the chosen index of a loaded frame into its texture. It waits up to 400 ms for another
// holder of the lock and then gives up; the frame simply stays without a texture, and a later pass
// tries again.
void BuildSevereParameterTexture(TSevereParameterFrame &f, bool stp) {
    for (uint32_t waited = 0; f.TextureDataLock && waited < 400 && !ApplicationClosing; waited += 20)
        core::ProductClock.Sleep(20);
    if (!f.Loaded || !TryTake(f.TextureDataLock))
        return;
    f.Texture.Free();
    const TRAPFrameData &grid = stp ? f.STP : f.SCP;
    if (grid.size() == RAP13GridPoints) {
        std::vector<uint16_t> words(RAP13GridPoints);
        // One 16-bit word per grid point; points without a value are NaN in the grid and become
        // code 0.
        for (size_t k = 0; k < RAP13GridPoints; ++k)
            words[k] = stp ? EncodeSTP(grid[k]) : EncodeSCP(grid[k]);
        CreateTextureFromPixels(&f.Texture, words.data(), RAP13Columns, RAP13Rows, 2);
        // RenderSevereParameters chooses the palette by this flag, so it has to name the index the
        // words were encoded for.
        f.STPLoaded = stp;
    }
    f.TextureDataLock = false;
    // The probe reads the new frame too, not what it read before it came.
    core::CallHook(core::ProductHooks.ScheduleProbeRelease);
}

// STP and SCP come from the same eight fields, so both grids are computed and cached together.
// Switching between them later needs a new texture but no download.
void LoadSevereParameterFrame(TSevereParameterFrame &f, bool stp, analysis::TPassMissing &missing) {
    if (!f.Loaded) {
        CreateRAPMesh();
        // Both cache files must be there. The comma expression clears Loaded after the STP grid
        // was read, since the second call would otherwise refuse the frame; if only one file is
        // found, everything is computed anew.
        const bool cached = LoadSevereParameterFromCache(f, true) && ((f.Loaded = false), true) &&
                            LoadSevereParameterFromCache(f, false);
        if (!cached) {
            f.Loaded = false;
            const TDateTime ts = f.Timestamp, run = ts - analysis::OneHour;
            std::vector<std::string> urls(SevereFields.size()), names;
            for (const TSevereField &field : SevereFields)
                names.push_back(std::string(field.name) + analysis::Yyyymmdd(ts) + "_" + analysis::Hhmm(ts) + ".grib2");
            std::vector<std::string> files;
            for (size_t k = 0; k < SevereFields.size(); ++k)
                files.push_back(FetchRAPField(int(k), urls, names, run, SevereFields[k].match, missing));
            for (const std::string &file : files)
                if (fs::exists(file))
                    analysis::DecodeGRIBFile(file);
            // CAPE and the 0-1 km helicity are tested up front; a failure in any of the other
            // fields shows up in the reads below and equally leaves the frame unloaded for a later
            // pass.
            if (fs::exists(files[0]) && fs::exists(files[1])) {
                TRAPFrameDataArray planes(SevereFields.size());
                bool read = true;
                for (size_t k = 0; k < SevereFields.size(); ++k) {
                    const std::string dat = analysis::WithExtension(files[k], ".dat");
                    if (k == SevereShearU || k == SevereShearV) {
                        const bool shear = ReadRAPParameterGrid(planes[k], dat, k == SevereShearU ? "VUCSH" : "VVCSH");
                        // Reported only when the file did arrive but held no such grid; a file
                        // that never came was already noted by the fetch.
                        if (!shear && fs::exists(files[k]))
                            missing.Unbuilt(SevereFields[k].match,
                                            "no " + std::string(k == SevereShearU ? "VUCSH" : "VVCSH") +
                                                " grid decoded from " + names[k]);
                        // The read comes first and the earlier result second, here and in the
                        // other branch, so one failure does not stop the remaining fields from
                        // being read and reported.
                        read = shear && read;
                    } else {
                        read = ReadRAPGridFile(planes, dat, k, nullptr, true) && read;
                    }
                }
                if (read) {
                    f.STP.resize(RAP13GridPoints);
                    f.SCP.resize(RAP13GridPoints);
                    for (size_t c = 0; c < RAP13GridPoints; ++c)
                        ComputeSevereParameters(planes[0][c], planes[1][c], planes[SevereShearU][c],
                                                planes[SevereShearV][c], planes[3][c], planes[4][c], planes[5][c],
                                                planes[6][c], f.STP[c], f.SCP[c]);
                    // Set only after both grids are complete, as BuildSevereParameterTexture takes
                    // it as permission to encode them.
                    f.Loaded = true;
                    SaveSevereParameterCache(f.STP, SevereParameterCacheFile(true, ts));
                    SaveSevereParameterCache(f.SCP, SevereParameterCacheFile(false, ts));
                }
            }
        }
    }
    // Also reached by frames that were loaded before: the pass frees their textures when it
    // starts, and the grids kept in memory are encoded again here.
    if (!f.Texture.Ready() && !f.TextureDataLock)
        BuildSevereParameterTexture(f, stp);
}

// Signed, so that loops can count down to -1 and subtract from the count without wrapping round.
template <class TFrame> int32_t Count(const std::vector<std::unique_ptr<TFrame>> &frames) {
    return static_cast<int32_t>(frames.size());
}

// The ranges of 0 to 10 and 0 to 50 are those EncodeSTP and EncodeSCP scale by; a different range
// here would shift every colour against its value.
void BuildSeverePalettes() {
    PaletteOf(Settings.stpPalette.load(), STPPaletteTexture, 0, 10, false);
    PaletteOf(Settings.scpPalette.load(), SCPPaletteTexture, 0, 50, false);
    LegendRebuildRequested = true;
}

// ---- Mesoanalysis and difference fields ----

// The frame list of one raster analysis and how it loads an hour.
struct TRasterAnalysis {
    TRasterProductFrameArray &frames;
    std::mutex &lock;
    // Where the pass publishes its product number for MesoanalysisWorkProductIdx and
    // DifferenceWorkProductIdx.
    std::atomic<int> &work;
    // Loads one hour. Once repeat is set during the work, the result is dropped and the frame
    // stays unloaded.
    void (*load)(TRasterProductFrame &frame, int work, const std::atomic<bool> &repeat,
                 analysis::TPassMissing &missing);
};

// One pass over a raster list: make sure the slots exist, append the newest analysis hour if it is
// new, load it, then fill the earlier hours of the loop from new to old. The product number is
// fixed for the whole pass, so its frames do not mix products.
void RunRasterAnalysisPass(TRasterAnalysis a, int work, analysis::THourlyManager &manager,
                           analysis::TPassMissing &missing) {
    a.work = work;
    const TDateTime t = analysis::NewestRAPAnalysisTime(core::ProductClock.NowUTC());
    {
        std::lock_guard guard(a.lock);
        // Room for the bound: appending then never moves the frames.
        if (a.frames.capacity() < size_t(analysis::FrameBound() + 1))
            a.frames.reserve(size_t(analysis::FrameBound() + 1));
        // A new list starts with empty slots of time 0; the last one receives the newest hour, and
        // the walk below gives the others their times.
        if (static_cast<int32_t>(a.frames.size()) < analysis::InitialFrameCount) {
            a.frames.resize(size_t(analysis::InitialFrameCount));
            for (int i = 0; i < analysis::InitialFrameCount; ++i) {
                a.frames[size_t(i)].Timestamp = 0;
                ResetRasterProductFrame(i, a.frames);
            }
        }
    }
    InvalidateRasterProductFrames(true, a.frames, false);
    // Times are in days, so the margin of 1e-9 (under 0.1 ms) only absorbs rounding and an hour
    // already present is not added twice.
    if (t > a.frames.back().Timestamp.load() + 1e-9) {
        std::lock_guard guard(a.lock);
        // A last slot of time 0 has never been used and takes the new hour itself; only a used one
        // calls for another frame.
        if (a.frames.back().Timestamp.load() != 0) {
            // At the bound the oldest frame leaves; the reserved capacity keeps the others in place.
            if (static_cast<int32_t>(a.frames.size()) >= analysis::FrameBound()) {
                a.frames.front().Texture.Free();
                a.frames.erase(a.frames.begin());
            }
            a.frames.emplace_back();
        }
        a.frames.back().Timestamp = t;
        ResetRasterProductFrame(static_cast<int>(a.frames.size()) - 1, a.frames);
    }
    // This reference is used outside the mutex for the whole download, so nothing may change the
    // shape of the list until the load returns.
    TRasterProductFrame &last = a.frames.back();
    if (!last.Loaded)
        a.load(last, work, manager.repeatFlag, missing);
    // Live mode shows the newest hour only, so the loop hours are not fetched.
    if (!TimelineLiveMode) {
        // The loop length is in hours and times are in days. With the newest hour at 12:00 and a
        // loop of 3 hours the cutoff is 09:00: the walk loads 11:00 and 10:00 and stops at 09:00,
        // which is not loaded.
        const TDateTime cutoff = t - ProductsStatus.loopLength.load() / 24.0;
        for (int32_t i = static_cast<int32_t>(a.frames.size()) - 2; i >= 0 && !ApplicationClosing; --i) {
            // Each time is derived from the next newer slot, so after hours without a pass the
            // slots are renumbered into an unbroken hourly row.
            const TDateTime candidate = a.frames[size_t(i) + 1].Timestamp.load() - analysis::OneHour;
            if (candidate <= cutoff + 1e-9)
                break;
            TRasterProductFrame &f = a.frames[size_t(i)];
            // A slot that held another hour gets the new time and is loaded again; 1e-6 days is
            // just under 0.1 s, far below the hourly step.
            if (std::fabs(f.Timestamp.load() - candidate) > 1e-6) {
                f.Timestamp = candidate;
                f.Loaded = false;
            }
            if (!f.Loaded)
                a.load(f, work, manager.repeatFlag, missing);
        }
    }
}

// Waits up to 100 ms for a frame's texture lock; True when it could be taken.
bool TakeFrameTexture(TRasterProductFrame &f) {
    for (uint32_t waited = 0; f.TextureLock && waited < 100; waited += 10)
        core::ProductClock.Sleep(10);
    return TryTake(f.TextureLock);
}

// The caller must hold the frame's TextureLock, which is released here on both paths.
void PublishFrameTexture(TRasterProductFrame &f, const std::vector<uint16_t> &words, int work,
                         const std::atomic<bool> &repeat, std::atomic<bool> &paletteRequest,
                         const TDirect3DManagedTexture &palette) {
    f.ProductIdx = static_cast<uint8_t>(work);
    // When a repeat was asked for meanwhile, the words may belong to a product no longer wanted:
    // nothing is uploaded, and Loaded stays false so that the next pass loads the frame anew.
    if (!repeat) {
        // The palette is only requested here and is built when the layer is next drawn.
        if (!palette.Ready())
            paletteRequest = true;
        if (TDirect3DManagedTexture *t = f.Texture.Get())
            CreateTextureFromPixels(t, words.data(), RAP13Columns, RAP13Rows, 2);
        core::CallHook(core::ProductHooks.ScheduleProbeRelease);
    }
    f.TextureLock = false;
    f.Loaded = !repeat;
}

// Downloads and decodes one hour of a product, converts it cell by cell and publishes the texture.
// Whatever fails leaves Loaded false, so a later pass tries the hour again.
void LoadMesoanalysisFrame(TRasterProductFrame &f, int work, const std::atomic<bool> &repeat,
                           analysis::TPassMissing &missing) {
    if (f.Loaded || work < 0 || work >= MesoanalysisProductCount)
        return;
    const TDateTime ts = f.Timestamp, run = ts - analysis::OneHour;
    const bool ehi = work == 21, wind = IsMesoanalysisWind(work);
    // EHI takes CAPE and helicity; a wind takes its U and V components, each fetched on its own
    // (one message of two fields or two messages: each file then holds the grid of its parameter).
    const int slots = ehi || wind ? 2 : 1;
    std::vector<std::string> urls(2), names(2), files;
    for (int s = 0; s < slots; ++s) {
        // EHI has no message of its own: its slots take table entries 4 (90 mb CAPE) and 6 (0-3 km
        // helicity), under the same file names those products use.
        const int field = ehi ? (s == 0 ? 4 : 6) : work;
        std::string match = MesoanalysisProducts[size_t(field)].match;
        if (wind && s == 0)
            match[0] = 'U'; // "UGRD:850 mb" beside "VGRD:850 mb"
        names[size_t(s)] = "RAP_" + analysis::Yyyymmdd(ts) + "_" + analysis::Hhmm(ts) + "_" + std::to_string(field) +
                           (wind ? (s == 0 ? "U" : "V") : "") + ".grib2";
        files.push_back(FetchRAPField(s, urls, names, run, match, missing));
    }
    // A product of two fields needs both; with one missing, the frame is left as it was.
    for (const std::string &file : files)
        if (!fs::exists(file))
            return;
    for (const std::string &file : files)
        analysis::DecodeGRIBFile(file);
    TRAPFrameDataArray planes(slots);
    // Taken only after the slow download and decoding, so the renderer loses the old texture just
    // for the encoding and upload.
    if (!TakeFrameTexture(f))
        return;
    bool read = true;
    if (wind) {
        for (int s = 0; s < 2; ++s) {
            const char *parameter = s == 0 ? "UGRD" : "VGRD";
            if (!ReadRAPParameterGrid(planes[size_t(s)], analysis::WithExtension(files[size_t(s)], ".dat"),
                                      parameter)) {
                missing.Unbuilt(MesoanalysisProducts[size_t(work)].caption,
                                "no " + std::string(parameter) + " grid decoded from " + names[size_t(s)]);
                read = false;
            }
        }
    } else {
        read = ReadRAPGridFile(planes, analysis::WithExtension(files[0], ".dat"), 0, nullptr, true);
        if (slots == 2)
            read = ReadRAPGridFile(planes, analysis::WithExtension(files[1], ".dat"), 1, nullptr, true) && read;
    }
    const bool two = slots == 2;
    // The lock is held here, so it must be given back before leaving, or the frame could never be
    // drawn or loaded again.
    if (!read || (two && planes[1].size() != RAP13GridPoints)) {
        f.TextureLock = false;
        f.ProductIdx = static_cast<uint8_t>(work);
        return;
    }
    std::vector<uint16_t> words(RAP13GridPoints);
    for (size_t c = 0; c < RAP13GridPoints; ++c)
        words[c] = EncodeMesoanalysisCell(work, planes[0][c], two ? planes[1][c] : 0.0f);
    PublishFrameTexture(f, words, work, repeat, mesoProductRequest, MesoPaletteTexture);
    // The Render routines draw nothing until the mesh exists, so each loader makes sure of it.
    CreateRAPMesh();
}

// Loads the same quantity for the frame's hour and for an hour some way back, and encodes the
// later value minus the earlier one.
void LoadDifferenceFrame(TRasterProductFrame &f, int work, const std::atomic<bool> &repeat,
                         analysis::TPassMissing &missing) {
    if (f.Loaded || work < 0 || work > 2)
        return;
    const int hours = std::clamp<int>(ProductsStatus.misc2mtDifferenceHours.load(), 1, 24);
    const TDateTime ts = f.Timestamp;
    // With 3 hours and a frame at 12:00 the runs are 11Z and 08Z, whose one-hour forecasts are
    // valid at 12:00 and 09:00.
    const TDateTime runs[2] = {ts - analysis::OneHour, ts - (hours + 1) * analysis::OneHour};
    std::vector<std::string> urls(2), names(2), files;
    for (int s = 0; s < 2; ++s) {
        const TDateTime valid = runs[s] + analysis::OneHour;
        names[size_t(s)] = "RAP_" + analysis::Yyyymmdd(valid) + "_" + analysis::Hhmm(valid) + "_DIFF_" +
                           std::to_string(work) + ".grib2";
        files.push_back(FetchRAPField(s, urls, names, runs[s], DifferenceQuantities[size_t(work)].match, missing));
    }
    // A difference needs both hours; with one missing, the frame waits for a later pass.
    if (!fs::exists(files[0]) || !fs::exists(files[1]))
        return;
    for (const std::string &file : files)
        analysis::DecodeGRIBFile(file);
    if (!TakeFrameTexture(f))
        return;
    TRAPFrameDataArray current(1), earlier(1);
    // The single & makes both reads happen even when the first fails, where && would skip the
    // second.
    const bool read = ReadRAPGridFile(current, analysis::WithExtension(files[0], ".dat"), 0, nullptr, true) &
                      ReadRAPGridFile(earlier, analysis::WithExtension(files[1], ".dat"), 0, nullptr, true);
    if (!read) {
        f.TextureLock = false;
        return;
    }
    std::vector<uint16_t> words(RAP13GridPoints);
    for (size_t c = 0; c < RAP13GridPoints; ++c)
        words[c] = EncodeDifferenceCell(work, current[0][c], earlier[0][c]);
    PublishFrameTexture(f, words, work, repeat, differenceLoaderRequest, DifferencePaletteTexture);
    CreateRAPMesh();
}

// Builds the palette for the selected product, either from its colour table or, for heights, from
// one band per contour interval.
void BuildMesoanalysisPaletteTexture(bool heights) {
    // Cleared before the build, so a request that arrives while it runs survives and causes
    // another build.
    mesoProductRequest = false;
    mesoPaletteRequest = false;
    MesoPaletteTexture.Free();
    const int p = std::min<int>(ProductsStatus.mesoanalysisProdIdx.load(), MesoanalysisProductCount - 1);
    const TMesoanalysisProduct &q = MesoanalysisProducts[size_t(p)];
    if (heights) {
        // At least 1, so the division below cannot be by zero. For the 500 mb height, 4000 to 7000
        // m at an interval of 60 gives 50 steps counted up from 4000.
        const double step = std::max(1, Settings.generalHeightContourInterval.load());
        std::vector<double> levels;
        BuildContourLevels(levels, static_cast<int32_t>(std::nearbyint((q.high - q.low) / step)), std::nearbyint(q.low),
                           step);
        TMapColorPalette palette;
        BuildContourPalette(levels, palette);
        CreatePaletteTexture(palette, MesoPaletteTexture, q.high, q.low);
    } else {
        PaletteOf(Settings.mesoanalysisPalettes[size_t(p)].load(), MesoPaletteTexture, q.low, q.high, false);
    }
    mesoPaletteProduct = p;
    LegendRebuildRequested = true;
}

// Texel 0 is left transparent because EncodeDifferenceCell keeps code 0 for points without a
// value.
void BuildDifferencePaletteTexture() {
    differenceLoaderRequest = false;
    differencePickerRequest = false;
    PaletteOf(Settings.misc2mtDiffPalette.load(), DifferencePaletteTexture, -100, 100, true, 0);
    LegendRebuildRequested = true;
}

// The frame of the map time in a list, and the next one when blending; False when nothing is drawn.
bool PickFrames(TRasterProductFrameArray &frames, TDirect3DManagedTexture *&first, TDirect3DManagedTexture *&second,
                float &blend) {
    // The whole part of the index is the frame and the fraction the way to the next one: 3.25
    // means frames 3 and 4 with a blend of 0.25. The pointers handed back lie inside the list, so
    // the caller must hold its mutex until the draw is done.
    const double e = analysis::FrameIndexAtTime(
        static_cast<int32_t>(frames.size()), [&](int32_t i) { return frames[size_t(i)].Timestamp.load(); },
        TimeOfMap());
    if (e < 0)
        return false;
    const auto k = static_cast<size_t>(e);
    first = Ready(frames[k]);
    blend = static_cast<float>(e - std::floor(e));
    second = nullptr;
    if (!first)
        return false;
    // If the second frame is not ready, nothing is drawn, rather than the first one alone at a
    // time it does not belong to.
    if (blend > 0) {
        second = k + 1 < frames.size() ? Ready(frames[k + 1]) : nullptr;
        if (!second)
            return false;
    }
    return true;
}

// STP or SCP over its palette range, under the mesoanalysis frame's legend switch (both layers are
// switched in that frame).
bool SevereLegend(std::vector<render::TLegendRequest> &requests) {
    const int on = ProductsStatus.SevereParameterOn.load();
    if (on == 0 || !Settings.mesoanalysisFillLegend)
        return false;
    render::TLegendRequest q;
    q.palette = on == 1 ? Settings.stpPalette.load() : Settings.scpPalette.load();
    if (!FindColorPalette(q.palette))
        return false;
    q.unit = on == 1 ? "STP" : "SCP";
    q.paletteRange = false;
    q.min = 0;
    // The same upper ends as in the encoders, so a colour in the legend stands for the value drawn
    // on the map.
    q.max = on == 1 ? 10 : 50;
    requests.push_back(q);
    return true;
}

bool MesoanalysisLegend(std::vector<render::TLegendRequest> &requests) {
    if (!ProductsStatus.mesoanalysisOn || !Settings.mesoanalysisFillLegend)
        return false;
    const int p = std::min<int>(ProductsStatus.mesoanalysisProdIdx.load(), MesoanalysisProductCount - 1);
    // Heights are shown as contour lines, so there is no fill to explain.
    if (IsMesoanalysisHeight(p))
        return false;
    render::TLegendRequest q;
    q.palette = Settings.mesoanalysisPalettes[size_t(p)].load();
    if (!FindColorPalette(q.palette))
        return false;
    q.unit = analysis::MapUnitText(MesoanalysisProducts[size_t(p)].unit);
    q.paletteRange = false;
    q.min = MesoanalysisProducts[size_t(p)].low;
    q.max = MesoanalysisProducts[size_t(p)].high;
    requests.push_back(q);
    return true;
}

bool DifferenceLegend(std::vector<render::TLegendRequest> &requests) {
    if (!ProductsStatus.misc2mtDifferenceOn || !Settings.misc2mtDiffLegend)
        return false;
    const int p = std::min<int>(ProductsStatus.misc2mtDifferenceIdx.load(), 2);
    render::TLegendRequest q;
    q.palette = Settings.misc2mtDiffPalette.load();
    if (!FindColorPalette(q.palette))
        return false;
    q.unit = analysis::MapUnitText(DifferenceQuantities[size_t(p)].unit);
    q.paletteRange = false;
    q.min = -100;
    q.max = 100;
    requests.push_back(q);
    return true;
}

} // namespace

// ---- Public routines ----

uint16_t EncodeSTP(double stp) {
    // Written as a negation so that NaN, which fails every comparison, also gives 0, the code of
    // no data. Negative values end there too.
    if (!(stp >= 0))
        return 0;
    // The range of 0 to 10 is spread over 16 bits: an STP of 2 becomes 13107. Values of 10 and
    // more share 65534.
    return stp < 10 ? static_cast<uint16_t>(std::nearbyint(stp / 10 * 65535)) : 65534;
}

uint16_t EncodeSCP(double scp) {
    if (!(scp >= 0))
        return 0;
    // As for STP but over 0 to 50: an SCP of 10 becomes 13107, and 50 or more gives 65534.
    return scp < 50 ? static_cast<uint16_t>(std::nearbyint(scp / 50 * 65535)) : 65534;
}

void ComputeSevereParameters(double cape, double srh1, double u, double v, double td, double t, double p, double srh3,
                             float &stp, float &scp) {
    // A point where any field has no value (the decoder's 9999) has neither index: not a number, the
    // code of no data.
    for (const double x : {cape, srh1, u, v, td, t, p, srh3})
        if (IsModelMissingValue(static_cast<float>(x))) {
            // The NaN is also what the cache file stores, so the gap survives a restart and the
            // encoders still turn it into code 0.
            stp = scp = std::numeric_limits<float>::quiet_NaN();
            return;
        }
    // The length of the shear vector from its two components: 3 and 4 give 5.
    const long double S = std::sqrt(static_cast<long double>(u) * u + static_cast<long double>(v) * v);
    // Temperature and dew point arrive in degrees F and are needed in kelvin: 68 F becomes 293.15
    // K.
    const long double TK = (t - 32.0L) / 1.8L + 273.15L, TdK = (td - 32.0L) / 1.8L + 273.15L;
    // The temperature at the lifting condensation level by Bolton's formula, left in degrees C.
    const long double TL = 1.0L / (1.0L / (TdK - 56.0L) + std::log(TK / TdK) / 800.0L) + 56.0L - 273.16L;
    // The pressure at that level, from the dry adiabatic relation between temperature and
    // pressure. The offset removed in the line above is added back first, and the division by 100
    // turns Pa into hPa.
    const long double P = std::pow((TL + 273.16L) / TK, 3.5L) * p / 100.0L;
    // The helicity counts by its size alone, so a negative one raises STP as much as a positive
    // one, unlike in SCP below.
    stp = static_cast<float>(((2000.0L - P) / 1000.0L) * (cape / 1500.0L) * (std::fabs(srh1) / 150.0L) * (S / 20.0L));
    // With a CAPE of 2000, a shear of 20 and a helicity of 100 this gives 2 x 1 x 2 = 4. A
    // negative helicity makes SCP negative, and EncodeSCP turns that into 0.
    scp = static_cast<float>((cape / 1000.0L) * (S / 20.0L) * (srh3 / 50.0L));
}

// The name goes down to the hour, giving one file per index and valid hour.
std::string SevereParameterCacheFile(bool stp, TDateTime validTime) {
    return DataFolder + (stp ? "Model/STP" : "Model/SCP") + analysis::Yyyymmddhh(validTime);
}

// These numbers are positions in MesoanalysisProducts, as in the two functions below, so inserting
// a row in the middle of that table would give products the wrong units and drawing style.
bool IsMesoanalysisHeight(int32_t product) {
    return product == 9 || product == 14 || product == 18;
}

bool IsMesoanalysisWind(int32_t product) {
    return product == 10 || product == 15 || product == 19;
}

// Converts the decoded value to the unit its table row states and scales it over that row's range.
// The second value counts only for EHI and winds; product must be a valid row number, which
// LoadMesoanalysisFrame checks beforehand.
uint16_t EncodeMesoanalysisCell(int32_t product, float first, float second) {
    // A point without a value in a plane the field is made of is no data (0), not a value of 0: drawn
    // as nothing and probed as nothing.
    if (IsModelMissingValue(first) || ((product == 21 || IsMesoanalysisWind(product)) && IsModelMissingValue(second)))
        return 0;
    double v = first;
    // The decoder gives gusts in knots, temperatures in degrees F, wind components in m/s, vertical
    // velocity in Pa/s, vorticity in 1/s and echo tops in metres.
    if (product == 21) {
        // A CAPE of 3200 with a helicity of 100 gives an EHI of 2.
        v = v * second / 160000.0;
    } else if (IsMesoanalysisWind(product)) {
        const double w = second;
        // Components of 3 and 4 m/s make 5 m/s, or about 9.7 kt.
        v = std::sqrt(v * v + w * w) * 1.943844; // m/s to knots
    } else if (product == 11 || product == 16) {
        // 50 degrees F becomes 10 degrees C.
        v = (v - 32.0) / 1.8;
    } else if (product == 13 || product == 17) {
        v *= 10.0; // 1 Pa = 10 microbars
    } else if (product == 20) {
        v *= 1e5;
    } else if (product == 8) {
        v /= 304.8; // metres to thousands of feet
    }
    const TMesoanalysisProduct &q = MesoanalysisProducts[size_t(product)];
    return analysis::EncodeRangeWord(v, q.low, q.high);
}

uint16_t EncodeDifferenceCell(int32_t quantity, float current, float earlier) {
    // A point without a value in either hour has no difference: the code of no data, left undrawn.
    if (IsModelMissingValue(current) || IsModelMissingValue(earlier))
        return 0;
    double a = current, b = earlier;
    if (quantity == 2) {
        a /= 100; // Pa to hPa
        b /= 100;
    }
    // Moves -100..100 onto the 16-bit range, so no change lies in the middle. Pressures of 101300
    // and 100800 Pa differ by 5 hPa: 105 x 65535 / 200 is 34405.9, coded as 34406.
    const double w = ((a - b) + 100.0) * 65535.0 / 200.0;
    // Differences beyond +-100 stay inside the code: 1 is the lowest, 65534 the highest.
    if (!(w >= 1))
        return 1;
    if (w >= 65534)
        return 65534;
    return static_cast<uint16_t>(std::nearbyint(w));
}

// Switching between STP and SCP shows at once: textures of the other index are dropped here,
// before the manager has built new ones from the grids in memory.
void RequestSevereParameterUpdate() {
    const int on = ProductsStatus.SevereParameterOn.load();
    if (on == 0) {
        net::SetLoaderWait(kRAPLoaderIds[rlSevere], std::nullopt);
        return;
    }
    const bool stp = on == 1;
    {
        std::lock_guard guard(SevereParameterFramesLock);
        for (auto &f : SevereParameterFrames) {
            // A frame whose lock is taken is being rebuilt by the loader and is passed over rather
            // than waited for, since the caller also holds the list's mutex.
            if (f->STPLoaded != stp && TryTake(f->TextureDataLock)) {
                f->Texture.Free();
                f->TextureDataLock = false;
            }
            f->STPLoaded = stp;
        }
    }
    // A running pass keeps the index it began with; the line after the pass picks up the selection
    // for a repeat.
    if (!SevereManager.Running())
        severeSTPLoad = stp;
    SevereManager.Request([](analysis::THourlyManager &) {
        analysis::RunSeverePass(severeSTPLoad);
        severeSTPLoad = ProductsStatus.SevereParameterOn.load() == 1;
    });
}

void RequestMesoanalysisUpdate() {
    if (ProductsStatus.mesoanalysisOn)
        MesoManager.Request([](analysis::THourlyManager &) { analysis::RunMesoanalysisPass(); });
    else
        net::SetLoaderWait(kRAPLoaderIds[rlMesoanalysis], std::nullopt);
}

void RequestDifferenceProductUpdate() {
    if (ProductsStatus.misc2mtDifferenceOn)
        DifferenceManager.Request([](analysis::THourlyManager &) { analysis::RunDifferencePass(); });
    else
        net::SetLoaderWait(kRAPLoaderIds[rlDifference], std::nullopt);
}

// Nothing while the manager is idle, because the stored number then only tells what the last pass
// worked on.
std::optional<int> MesoanalysisWorkProductIdx() {
    return MesoManager.Running() ? std::optional<int>(mesoWorkProduct.load()) : std::nullopt;
}

std::optional<int> DifferenceWorkProductIdx() {
    return DifferenceManager.Running() ? std::optional<int>(differenceWorkProduct.load()) : std::nullopt;
}

// Only sets the flag; the next draw that has a frame ready rebuilds the texture.
void RebuildMesoanalysisPalette() {
    mesoProductRequest = true;
}

void RebuildDifferencePalette() {
    differencePickerRequest = true;
}

void RenderSevereParameters() {
    const int on = ProductsStatus.SevereParameterOn.load();
    if (on == 0)
        return;
    // Held until the draw is done, so the pass cannot remove a frame whose texture is in use.
    std::lock_guard guard(SevereParameterFramesLock);
    auto &frames = SevereParameterFrames;
    if (frames.empty())
        return;
    const double e = analysis::FrameIndexAtTime(
        Count(frames), [&](int32_t i) { return frames[size_t(i)]->Timestamp.load(); }, TimeOfMap());
    if (e < 0)
        return;
    // The exchange reads and clears the request in one step, so one that arrives during the build
    // is kept for the next draw.
    if (SevereParameterPaletteRebuild.exchange(false) || !STPPaletteTexture.Ready() || !SCPPaletteTexture.Ready())
        BuildSeverePalettes();
    const auto k = static_cast<size_t>(e);
    TSevereParameterFrame &f = *frames[k];
    // Chosen by what the frame holds, not by the current selection.
    TDirect3DManagedTexture &palette = f.STPLoaded ? STPPaletteTexture : SCPPaletteTexture;
    if (!RAPMeshCreated || !RAPMesh.Ready() || !palette.Ready() || f.TextureDataLock || !f.Texture.Ready())
        return;
    const float blend = static_cast<float>(e - std::floor(e));
    TDirect3DManagedTexture *second = nullptr;
    // Between two hours both textures must be ready; otherwise the layer pauses, as in PickFrames.
    if (blend > 0) {
        if (k + 1 >= frames.size() || frames[k + 1]->TextureDataLock || !frames[k + 1]->Texture.Ready())
            return;
        second = &frames[k + 1]->Texture;
    }
    DrawRAPTextures(f.Texture, second, blend, palette, 1.0f, true, true);
}

// Heights take two routes. The normal layer draw only asks for the contour lines, and the height
// field itself is drawn when this is called with contourPass set, which is how ContourSourceHooks
// can reach it.
void RenderMesoanalysis(bool contourPass) {
    if (!ProductsStatus.mesoanalysisOn)
        return;
    std::lock_guard guard(MesoanalysisFramesLock);
    if (MesoanalysisFrames.empty())
        return;
    const int p = std::min<int>(ProductsStatus.mesoanalysisProdIdx.load(), MesoanalysisProductCount - 1);
    const bool heights = IsMesoanalysisHeight(p);
    if (heights && !contourPass) {
        // Contour lines carry no values to read back, so a probe pass leaves them out.
        if (!ProbePass())
            RenderContourLines();
        return;
    }
    // A change of product rebuilds the palette before any frame is looked at, so codes of one
    // product are never coloured with the range of another.
    if (mesoPaletteRequest || mesoPaletteProduct != p)
        BuildMesoanalysisPaletteTexture(heights);
    TDirect3DManagedTexture *first = nullptr, *second = nullptr;
    float blend = 0;
    if (!PickFrames(MesoanalysisFrames, first, second, blend))
        return;
    if (mesoProductRequest)
        BuildMesoanalysisPaletteTexture(heights);
    if (!RAPMeshCreated || !RAPMesh.Ready() || !MesoPaletteTexture.Ready())
        return;
    // The user's opacity applies to visible fills only. Probe values and the height field behind
    // the contours are data, and blending them with the background would alter them.
    const float alpha =
        ProbePass() || heights ? 1.0f : static_cast<float>(Settings.mesoanalysisFillAlpha.load()) / 255.0f;
    // Heights are smoothed between grid points while their palette is read without filtering,
    // which keeps each contour band at a single level with sharp edges.
    DrawRAPTextures(*first, second, blend, MesoPaletteTexture, alpha,
                    heights || Settings.mesoanalysisFillSmoothing.load(), !heights);
}

void RenderDifferenceProduct() {
    if (!ProductsStatus.misc2mtDifferenceOn)
        return;
    std::lock_guard guard(DifferenceFramesLock);
    if (DifferenceFrames.empty())
        return;
    if (differencePickerRequest)
        BuildDifferencePaletteTexture();
    TDirect3DManagedTexture *first = nullptr, *second = nullptr;
    float blend = 0;
    if (!PickFrames(DifferenceFrames, first, second, blend))
        return;
    if (differenceLoaderRequest)
        BuildDifferencePaletteTexture();
    if (!RAPMeshCreated || !RAPMesh.Ready() || !DifferencePaletteTexture.Ready())
        return;
    DrawRAPTextures(*first, second, blend, DifferencePaletteTexture,
                    static_cast<float>(Settings.misc2mtDiffAlpha.load()) / 255.0f, Settings.misc2mtDiffSmoothing, true);
}

namespace analysis {

// A pass over the severe frames, in the same order as RunRasterAnalysisPass: newest hour, then
// back through the loop. It also rebuilds all textures, so one pass serves both new data and a
// change of index.
void RunSeverePass(bool stp) {
    core::ProductClock.Sleep(20);
    TPassMissing missing;
    // The destructor reports the missing files however the pass ends, including the early return
    // in live mode. It refers to missing, so it must be declared after it to be destroyed first.
    struct TShow {
        const TPassMissing &missing;
        ~TShow() { ShowPassMissing(rlSevere, missing); }
    } show{missing};
    auto &frames = SevereParameterFrames;
    {
        std::lock_guard guard(SevereParameterFramesLock);
        if (Count(frames) < InitialFrameCount) {
            while (Count(frames) < InitialFrameCount)
                frames.push_back(std::make_unique<TSevereParameterFrame>());
            for (auto &f : frames) {
                f->Timestamp = 0;
                f->Loaded = false;
                f->STPLoaded = stp;
            }
        }
    }
    // Textures are freed from the newest frame back to the first empty slot, beyond which no frame
    // has been filled. The grids stay in memory, and the loads below encode them again.
    for (int32_t i = Count(frames) - 1; i >= 0; --i) {
        TSevereParameterFrame &f = *frames[size_t(i)];
        if (f.Timestamp == 0)
            break;
        if (TryTake(f.TextureDataLock)) {
            f.Texture.Free();
            f.TextureDataLock = false;
        }
    }
    const TDateTime t = NewestSevereTime(core::ProductClock.NowUTC());
    TSevereParameterFrame *last = frames.back().get();
    if (t > last->Timestamp + 1e-9) {
        if (last->Timestamp != 0) {
            auto added = std::make_unique<TSevereParameterFrame>();
            added->STPLoaded = stp;
            // The plain pointer is taken before the frame moves into the list; it stays valid
            // because the list moves only the owning pointers.
            last = added.get();
            std::lock_guard guard(SevereParameterFramesLock);
            frames.push_back(std::move(added));
            // The oldest frames leave past the bound; frames live behind pointers and never move.
            while (Count(frames) > FrameBound())
                frames.erase(frames.begin());
        }
        last->Timestamp = t;
        ResetSevereFrame(*last);
        LoadSevereParameterFrame(*last, stp, missing);
    }
    // Reached again if the load just above failed, and in later passes for an hour that was not
    // available yet. Files already noted as failed in this pass are not requested twice.
    if (!last->Loaded)
        LoadSevereParameterFrame(*last, stp, missing);
    // Covers a newest hour loaded by an earlier pass, whose texture was freed above.
    if (!last->Texture.Ready() && !last->TextureDataLock)
        BuildSevereParameterTexture(*last, stp);
    if (TimelineLiveMode)
        return;
    const TDateTime cutoff = t - ProductsStatus.loopLength.load() / 24.0;
    for (int32_t i = Count(frames) - 2; i >= 0 && !ApplicationClosing; --i) {
        const TDateTime candidate = frames[size_t(i) + 1]->Timestamp - OneHour;
        if (candidate <= cutoff + 1e-9)
            break;
        TSevereParameterFrame &f = *frames[size_t(i)];
        if (std::fabs(f.Timestamp - candidate) > 1e-6) {
            f.Timestamp = candidate;
            f.Loaded = false;
        }
        // Called for loaded frames too, unlike in the raster pass, because their textures still
        // have to be rebuilt.
        LoadSevereParameterFrame(f, stp, missing);
    }
}

void RunMesoanalysisPass() {
    TPassMissing missing;
    RunRasterAnalysisPass({MesoanalysisFrames, MesoanalysisFramesLock, mesoWorkProduct, LoadMesoanalysisFrame},
                          ProductsStatus.mesoanalysisProdIdx.load(), MesoManager, missing);
    ShowPassMissing(rlMesoanalysis, missing);
}

void RunDifferencePass() {
    // Frames of other hours hold other differences: all are rebuilt.
    static int lastHours = -1;
    const int hours = ProductsStatus.misc2mtDifferenceHours.load();
    // lastHours is -1 before the first pass, when no frame can hold differences over another span.
    if (lastHours >= 0 && hours != lastHours)
        InvalidateRasterProductFrames(true, DifferenceFrames, true);
    lastHours = hours;
    TPassMissing missing;
    RunRasterAnalysisPass({DifferenceFrames, DifferenceFramesLock, differenceWorkProduct, LoadDifferenceFrame},
                          ProductsStatus.misc2mtDifferenceIdx.load(), DifferenceManager, missing);
    ShowPassMissing(rlDifference, missing);
}

// Each repeat flag is cleared before its Join, so that a pending request does not keep the thread
// at work while the program waits for it.
void JoinRAPAnalysisManagers() {
    for (THourlyManager *m : {&SevereManager, &MesoManager, &DifferenceManager}) {
        m->repeatFlag = false;
        m->Join();
    }
}

// The managers must have ended before the lists are cleared, because a pass uses references to
// frames without holding the mutex.
void FreeRAPAnalyses() {
    JoinRAPAnalysisManagers();
    {
        std::lock_guard guard(SevereParameterFramesLock);
        SevereParameterFrames.clear();
    }
    {
        std::lock_guard guard(MesoanalysisFramesLock);
        MesoanalysisFrames.clear();
    }
    std::lock_guard guard(DifferenceFramesLock);
    DifferenceFrames.clear();
}

// Turns a unit text into what the map fonts can draw: the two UTF-8 bytes of the degree sign
// become the single byte 127 and other characters outside ASCII are dropped, so a degree sign and
// F come out as two bytes.
std::string MapUnitText(std::string_view utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0xB0) {
            out += '\x7f'; // the map fonts draw the degree sign at 127
            ++i;
        } else if (c < 127) {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The value range behind the codes of a probed layer, which has to be the range they were encoded
// with. For other targets the result is false and the outputs stay untouched.
bool AnalysisProbeRange(int32_t target, double &low, double &high, std::string &unit) {
    if (target == 5) {
        const int p = std::min<int>(ProductsStatus.mesoanalysisProdIdx.load(), MesoanalysisProductCount - 1);
        low = MesoanalysisProducts[size_t(p)].low;
        high = MesoanalysisProducts[size_t(p)].high;
        unit = MapUnitText(MesoanalysisProducts[size_t(p)].unit);
        return true;
    }
    if (target == 7) {
        const int p = std::min<int>(ProductsStatus.misc2mtDifferenceIdx.load(), 2);
        low = DifferenceQuantities[size_t(p)].low;
        high = DifferenceQuantities[size_t(p)].high;
        unit = MapUnitText(DifferenceQuantities[size_t(p)].unit);
        return true;
    }
    return false;
}

// Until this has run, the layer table, the legend and the product hooks have no way into these
// layers, so it belongs before the first frame is drawn.
void InstallRAPAnalysisHooks() {
    core::TProductHooks &p = core::ProductHooks;
    p.RequestSevereParameterUpdate = ::RequestSevereParameterUpdate;
    p.RequestMesoanalysisUpdate = ::RequestMesoanalysisUpdate;
    p.RequestDifferenceProductUpdate = ::RequestDifferenceProductUpdate;
    // Hands out the list itself, not a copy, so whoever uses it must hold MesoanalysisFramesLock
    // while a pass may change it.
    p.MesoanalysisFrames = [] { return &MesoanalysisFrames; };
    p.RebuildMesoanalysisPalette = ::RebuildMesoanalysisPalette;
    p.MesoanalysisWorkProductIdx = ::MesoanalysisWorkProductIdx;
    p.DifferenceWorkProductIdx = ::DifferenceWorkProductIdx;
    render::LayerRoutines.Draw[38] = [](int32_t) { RenderDifferenceProduct(); };
    render::LayerRoutines.Draw[40] = [](int32_t) { RenderSevereParameters(); };
    // The layer table draws with contourPass off; the contour code gets the function itself and
    // passes its own value.
    render::LayerRoutines.Draw[41] = [](int32_t) { RenderMesoanalysis(false); };
    render::ContourSourceHooks.RenderMesoanalysis = RenderMesoanalysis;
    render::LegendSources[render::lrMesoanalysis] = MesoanalysisLegend;
    render::LegendSources[render::lrSevereParameters] = SevereLegend;
    render::LegendSources[render::lrDifference] = DifferenceLegend;
}

} // namespace analysis
