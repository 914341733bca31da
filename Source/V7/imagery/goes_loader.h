// GOES-R netCDF files imported by the user ("GOES-R Manual Loader"): each file becomes one 16-bit
// frame texture; all frames of a load share one projection grid, the imager's fixed grid or a
// Lambert conformal grid, built from the first file. The frames are drawn with the band's palette
// as the last step of the GOES layer, looping by themselves, following the main timeline or showing
// the frame the user picks, with a "GOES: " line on the map's time-stamp stack.
//
// Threads: the window loads on the UI thread and publishes a whole frame set at once; the renderer
// draws from the published set, so it never sees one half built.
#pragma once

#include "imagery/netcdf.h"
#include "render/render.h"
#include "render/render_dx11.h"

#include <QWidget>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QPlainTextEdit;
class QPushButton;
class QSlider;

// The time of a frame and the index of its file in the user's selection.
struct TTimeIntCouplet {
    TDateTime d = 0;
    int32_t i = 0;
};

// One load's frames: the textures in time order (nil where a file gave no frame), their times, the
// projection grid of all of them and the band of the last frame made.
struct TManualGOESFrameSet {
    std::vector<std::shared_ptr<TDirect3DManagedTexture>> Textures;
    std::vector<TTimeIntCouplet> Times;
    std::shared_ptr<TDirect3DManagedVertexBuffer> Projection;
    bool ProjectionSouthFirst = false; // rows run south to north: the grid winds the other way
    int32_t BandId = 1;
    // The physical span of the frames' data (kelvin, or reflectance factor for bands 1 to 6), over
    // which the probe codes their samples; none before a frame is made.
    bool HasValues = false;
    double ValueLow = 0, ValueHigh = 0;
};
using TManualGOESFrameSetRef = std::shared_ptr<const TManualGOESFrameSet>;

TManualGOESFrameSetRef ManualGOESFrames();
void PublishManualGOESFrames(TManualGOESFrameSet set);

extern std::atomic<bool> ManualGOESLoading;
extern std::atomic<bool> ManualGOESLoop;
extern std::atomic<bool> ManualGOESShowTimestamp;
extern std::atomic<int32_t> ManualGOESFrameIndex;
extern std::atomic<bool> ManualGOESEmbeddable;
extern std::atomic<bool> ManualGOESEmbed;
extern std::atomic<TDateTime> ManualGOESNewestTime;
// Set by every new frame: the palette texture is built again at the next draw.
extern std::atomic<bool> ManualGOESPaletteRefresh;

// Frame `index` of the set from a read file (nothing for a record with an error text), and the
// set's projection grid when it has none yet.
void CreateManualGOESFrame(TManualGOESFrameSet &set, int32_t index, const TGOESNetCDF &record);
// The largest texture side the GPU takes (Direct3D 11's and our layer's): 16,384.
constexpr uint32_t ManualGOESMaxTextureSide = 16384;
// The factor a frame's grid is reduced by to fit that side: 1 for every grid but the 0.5 km full disk
// (21,696 samples a side, 2).
uint32_t ManualGOESReduction(uint32_t XDim, uint32_t YDim, uint32_t maxSide = ManualGOESMaxTextureSide);
// The grid reduced by `factor`: each sample the mean of the data samples of its factor x factor block
// (blocks at the edges are smaller), no-data where the block holds none. Columns and rows come back in
// XOut and YOut.
std::vector<uint16_t> ReduceGOESSamples(const std::vector<uint16_t> &samples, uint32_t XDim, uint32_t YDim,
                                        uint32_t factor, uint32_t &XOut, uint32_t &YOut);
// The 64 x 64 Lambert mesh: x and y interpolated in the coordinate lists at u XDim and v YDim.
std::vector<TBackgroundVertex> BuildLambertVertices(const std::vector<float> &XCoordsFloat,
                                                    const std::vector<float> &YCoordsFloat, uint32_t XDim,
                                                    uint32_t YDim, float SParallel, float LonOrigin);
void BuildLambertVertexBuffer(const std::vector<float> &XCoordsFloat, const std::vector<float> &YCoordsFloat,
                              uint32_t XDim, uint32_t YDim, TDirect3DManagedVertexBuffer &buffer, float SParallel,
                              float LonOrigin);
// The frame to show now out of n (n > 0), by the loop, the main timeline or the chosen index.
int32_t ManualGOESFrameToShow(const TManualGOESFrameSet &set, TDateTime mapTime, uint32_t frameTick);
// The raster shader's value scale and offset that bring a frame sample of the set onto the probe
// encoding of the imported frames: no-data below its first data texel, the set's data span over the
// texels from there to the last.
void ManualGOESProbeScaleOffset(const TManualGOESFrameSet &set, float &scale, float &offset);
// The value a probe sample drawn with that scale and offset stands for; False for none (no-data).
bool ManualGOESProbeValue(const TManualGOESFrameSet &set, uint16_t raw, double &value, std::string &unit);
// Draws frame `index` in its band's palette, or, in the probe pass, its values into the GOES layer's
// probe surface.
void DrawManualGOESFrame(int32_t index);
// Draw pass (False) or the time-stamp pass (True) of the imported frames; rendering thread.
void RenderManualGOESFrame(bool timestampPass);
// The newest frame lies within the main loop's span before now.
bool ManualGOESWithinLoop(TDateTime newest, TDateTime now, double loopHours);
// Releases the frames and the palette (the unit's end; tests).
void FreeManualGOESFrames();

// The "GOES-R Manual Loader" window.
class TFrmGOESLoader : public QWidget {
public:
    explicit TFrmGOESLoader(QWidget *parent = nullptr);

    QPushButton *ExamineButton, *LoadButton, *ClearButton;
    QPlainTextEdit *sMemo1;
    QComboBox *sComboBox1;
    QPushButton *SelectButton, *AlphaButton;
    QGroupBox *LoopGroup;
    QSlider *sTrackBar1;
    QCheckBox *LoopBox, *EmbedBox, *TimestampBox;

    void ExamineClick();
    // The palette box at a read file's band.
    void ShowBandPalette(const TGOESNetCDF &record);
    void LoadClick();
    void ClearClick();
    void EmbedClick();

private:
    void RecomputeEmbeddable();
};

// The window, created on first use.
TFrmGOESLoader *FrmGOESLoader(QWidget *parent = nullptr);
TFrmGOESLoader *FrmGOESLoaderIfCreated();
