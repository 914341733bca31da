// The 10 m wind analysis drawn as wind symbols: the renderer's copy of the loader's hourly frames,
// the frame position of the map time and the symbol passes at the vector field's positions.
#include "hazards/vector_display.h"

#include "core/basic_products.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "models/vectorfield.h"
#include "render/render.h"

#include <cmath>

std::vector<TSurfaceAnalysis10mWindFrame> SurfaceAnalysis10mWindFrames;

namespace {

// The analysis speeds are mph; the barbs count knots.
constexpr float KnotsPerMph = 1.0f / 1.1501f;
// The newest frame stands for this long after its time.
constexpr double NewestFrameSeconds = 5400;

models::TCachedPalette WindPalette;

// Takes over the loader's frames (oldest first there, newest first here) when it has new ones.
void AdoptNewFrames() {
    if (!SurfaceAnalysis10mWindFramesNew.load() || SurfaceAnalysis10mWindFramesBusy.exchange(true))
        return;
    SurfaceAnalysis10mWindFramesNew = false;
    const std::vector<TSurfaceAnalysis10mWindFrame> &work = SurfaceAnalysis10mWindFramesWork;
    SurfaceAnalysis10mWindFrames.assign(work.rbegin(), work.rend());
    SurfaceAnalysis10mWindFramesBusy = false;
}

TWindSource SurfaceSource(const TMapColorPalette *palette) {
    TWindSource source;
    source.Palette = palette;
    source.Value = SurfaceWindGridValue;
    source.KnotsPerUnit = KnotsPerMph;
    return source;
}

} // namespace

uint16_t SurfaceWindGridValue(int32_t frame, int32_t column, int32_t row) {
    if (frame < 0 || static_cast<size_t>(frame) >= SurfaceAnalysis10mWindFrames.size() || column < 0 || row < 0 ||
        column >= RAPGridColumns || row >= RAPGridRows)
        return 0;
    const std::vector<uint16_t> &data = SurfaceAnalysis10mWindFrames[size_t(frame)].data;
    const size_t at = size_t(row) * RAPGridColumns + size_t(column);
    return at < data.size() ? data[at] : 0;
}

double SurfaceWindFrameIndexAt(TDateTime mapTime) {
    const std::vector<TSurfaceAnalysis10mWindFrame> &f = SurfaceAnalysis10mWindFrames;
    const size_t count = f.size();
    if (count == 0)
        return 0;
    if (f[count - 1].timestamp > mapTime)
        return static_cast<double>(count - 1);
    if (mapTime >= f[0].timestamp + NewestFrameSeconds / core::SecondsPerDay || f[0].timestamp <= mapTime)
        return 0;
    // Between two frames: the first pair that brackets the time (frames may be missing in between).
    for (size_t k = 0; k + 1 < count; ++k) {
        const TDateTime older = f[k + 1].timestamp;
        if (older == mapTime)
            return static_cast<double>(k + 1);
        if (older < mapTime)
            return static_cast<double>(k + 1) - (mapTime - older) / (f[k].timestamp - older);
    }
    return 0;
}

void DrawSurfaceWindVectors(bool drawFlag, double frameIndex) {
    if (!drawFlag)
        return;
    DrawWindVectorPasses(SurfaceSource(WindPalette.Find(Settings.saWindPalette.load())), frameIndex);
}

void RenderSurfaceAnalysisWindVectors() {
    if (!ProductsStatus.saWindVectorsOn || IsModelVectorFieldActive())
        return;
    const TMapColorPalette *palette = WindPalette.Find(Settings.saWindPalette.load());
    AdoptNewFrames();
    if (SurfaceAnalysis10mWindFramesBusy.load() || SurfaceAnalysis10mWindFrames.empty() || !palette)
        return;
    const double i = SurfaceWindFrameIndexAt(MapTime.load());
    if (i <= static_cast<double>(SurfaceAnalysis10mWindFrames.size() - 1))
        DrawSurfaceWindVectors(true, i);
}

namespace hazards {

void ResetSurfaceWindPalette() {
    WindPalette.Forget();
}

} // namespace hazards
