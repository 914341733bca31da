// The RAP-based hourly analyses: the significant tornado and supercell composite parameters, the 22
// mesoanalysis fields and the N-hour difference fields, each kept as one 16-bit texture an hour on
// the RAP 13 km mesh and drawn through its palette, neighbouring hours blended.
#pragma once

#include "core/basic_products.h"
#include "models/hourly_analysis.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---- Severe parameters (STP, SCP) ----

struct TSevereParameterFrame {
    std::atomic<TDateTime> Timestamp{0};
    TRAPFrameData STP, SCP;
    std::atomic<bool> STPLoaded{false}; // the texture holds STP (else SCP)
    std::atomic<bool> Loaded{false};
    std::atomic<bool> TextureDataLock{false};
    TDirect3DManagedTexture Texture;
};
extern std::vector<std::unique_ptr<TSevereParameterFrame>> SevereParameterFrames;
extern std::mutex SevereParameterFramesLock;
extern std::atomic<bool> SevereParameterPaletteRebuild;

void RequestSevereParameterUpdate();
void RenderSevereParameters();
uint16_t EncodeSTP(double stp);
uint16_t EncodeSCP(double scp);
// Both indices of one cell from CAPE, 0-1 km helicity, the shear components, 2 m dew point and
// temperature (deg F), surface pressure (Pa) and 0-3 km helicity; neither (not a number) where one of them
// has no value.
void ComputeSevereParameters(double cape, double srh1, double u, double v, double td, double t, double p, double srh3,
                             float &stp, float &scp);
std::string SevereParameterCacheFile(bool stp, TDateTime validTime);

// ---- Mesoanalysis and difference fields ----

constexpr int32_t MesoanalysisProductCount = 22;
struct TMesoanalysisProduct {
    const char *caption;
    const char *match; // RAP inventory match string (none for EHI)
    const char *unit;
    float low, high;
};
extern const std::array<TMesoanalysisProduct, MesoanalysisProductCount> MesoanalysisProducts;
struct TDifferenceQuantity {
    const char *match;
    int32_t low, high;
    const char *unit;
};
extern const std::array<TDifferenceQuantity, 3> DifferenceQuantities;

extern TRasterProductFrameArray MesoanalysisFrames;
extern TRasterProductFrameArray DifferenceFrames;
extern std::mutex MesoanalysisFramesLock, DifferenceFramesLock;

bool IsMesoanalysisHeight(int32_t product);
bool IsMesoanalysisWind(int32_t product);
// The 16-bit word of one cell: first, second: the plane values (second unused for one-plane fields);
// 0 (no data) where a plane it uses has no value.
uint16_t EncodeMesoanalysisCell(int32_t product, float first, float second);
// The word of the difference current - earlier; 0 (no data, left undrawn) where either has no value.
uint16_t EncodeDifferenceCell(int32_t quantity, float current, float earlier);

void RequestMesoanalysisUpdate();
void RequestDifferenceProductUpdate();
void RenderMesoanalysis(bool contourPass);
void RenderDifferenceProduct();
// Frees the palette texture and asks for a rebuild (product or interval changes).
void RebuildMesoanalysisPalette();
void RebuildDifferencePalette();
std::optional<int> MesoanalysisWorkProductIdx();
std::optional<int> DifferenceWorkProductIdx();

namespace analysis {

// One pass of each manager (tests).
void RunSeverePass(bool stp);
void RunMesoanalysisPass();
void RunDifferencePass();
// Waits for the running managers to end their passes.
void JoinRAPAnalysisManagers();
// Ends the managers and frees the frames (program end, tests).
void FreeRAPAnalyses();
// Fills the scheduler's hooks, the layer routines 38, 40, 41, the contour source and the legends.
void InstallRAPAnalysisHooks();
// A UTF-8 unit as the map fonts draw it (degree sign at 127, other non-ASCII left out).
std::string MapUnitText(std::string_view utf8);
// The unit and value range of probe targets 5 (mesoanalysis) and 7 (difference).
bool AnalysisProbeRange(int32_t target, double &low, double &high, std::string &unit);

} // namespace analysis
