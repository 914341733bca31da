// The "GOES-R Manual Loader" window: examines, loads and clears GOES-R netCDF files.
#include "core/basic_products.h"
#include "imagery/goes_loader.h"
#include "imagery/goes_windows.h"
#include "imagery/raster_engine.h"
#include "platform/os/mem_ini_file.h"
#include "render/render_overlay.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Drives the import of GOES-R files from a single window held in gLoader. Its handlers reach the
// renderer through the ManualGOES atomics and through whole frame sets handed to
// PublishManualGOESFrames. A load runs in a fixed order: the old grid is withdrawn, files are
// picked, several files are checked against the first and sorted by time, the embed state is
// settled, and then frames are made and published. Because gLoader is a QPointer, it turns null
// when a parent deletes the window, and the next FrmGOESLoader call builds a new one.
QPointer<TFrmGOESLoader> gLoader;

const char *const kLoadCaption = "Load GOES-R *.nc file(s)";

// A set OpenNetCDFFiles hook replaces both file dialogs. A cancelled dialog gives an empty list,
// which the callers take as "do nothing".
std::vector<std::string> PickFiles(QWidget *parent, bool multiple) {
    if (imagery::WindowHooks.OpenNetCDFFiles)
        return imagery::WindowHooks.OpenNetCDFFiles(multiple);
    std::vector<std::string> files;
    const QString filter = "GOES-R NetCDF (*.nc);;All files (*)";
    if (multiple) {
        for (const QString &f : QFileDialog::getOpenFileNames(parent, "Load GOES-R *.nc file(s)", {}, filter))
            files.push_back(f.toStdString());
    } else if (const QString f = QFileDialog::getOpenFileName(parent, "Examine GOES-R *.nc file", {}, filter);
               !f.isEmpty()) {
        files.push_back(f.toStdString());
    }
    return files;
}

void AppendLines(QPlainTextEdit *memo, const std::vector<std::string> &lines) {
    for (const std::string &line : lines)
        memo->appendPlainText(QString::fromStdString(line));
}

std::string Quoted(const std::string &file) {
    return "\"" + file + "\"";
}

// The first difference of a later file from the first one, as the check reports it; empty: alike.
std::string Incoherence(const TGOESNetCDF &first, const TGOESNetCDF &current) {
    const std::string tail = " than the first file. User must load analogous and like GOES NetCDF files for "
                             "multi-file animated visualization, or else result would make no sense.";
    if (current.BandId != first.BandId)
        return ": This has a different BandId" + tail;
    // A difference in projection kind decides at once; past that test both files are of the same
    // kind, so looking at the first one's LambertProj is enough. SParallel counts for Lambert
    // files only. The comparisons are exact, with no tolerance.
    const bool projection =
        current.LambertProj != first.LambertProj ||
        (first.LambertProj ? current.SParallel != first.SParallel || current.LatOrigin != first.LatOrigin ||
                                 current.LonOrigin != first.LonOrigin
                           : current.LatOrigin != first.LatOrigin || current.LonOrigin != first.LonOrigin);
    if (projection)
        return ": This has a different projection" + tail;
    if (current.XDim != first.XDim || current.YDim != first.YDim)
        return ": This has different X/Y dataset dimensions" + tail;
    // Equal dimensions are not enough: all frames are drawn on the first file's grid, so another
    // scale or offset would put the samples in the wrong place.
    if (current.XScale != first.XScale || current.YScale != first.YScale || current.XOffset != first.XOffset ||
        current.YOffset != first.YOffset)
        return ": This has a different projection" + tail;
    return {};
}

} // namespace

// The parent matters only to the call that creates the window; later calls return the existing one
// and ignore the argument.
TFrmGOESLoader *FrmGOESLoader(QWidget *parent) {
    if (!gLoader)
        gLoader = new TFrmGOESLoader(parent);
    return gLoader;
}

TFrmGOESLoader *FrmGOESLoaderIfCreated() {
    return gLoader;
}

TFrmGOESLoader::TFrmGOESLoader(QWidget *parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName("FrmGOESLoader");
    setWindowTitle("GOES-R Manual Loader");
    auto *layout = new QVBoxLayout(this);
    ExamineButton = new QPushButton("Examine GOES-R *.nc file(s)", this);
    LoadButton = new QPushButton(kLoadCaption, this);
    ClearButton = new QPushButton("Clear loaded GOES-R *.nc file(s)", this);
    for (QPushButton *b : {ExamineButton, LoadButton, ClearButton})
        layout->addWidget(b);
    sMemo1 = new QPlainTextEdit(this);
    sMemo1->setObjectName("sMemo1");
    sMemo1->setReadOnly(true);
    sMemo1->setMinimumSize(420, 160);
    layout->addWidget(sMemo1);

    auto *paletteRow = new QHBoxLayout;
    sComboBox1 = new QComboBox(this);
    sComboBox1->setObjectName("sComboBox1");
    for (int band = 1; band <= 16; ++band)
        sComboBox1->addItem(QString("Band %1 Color Palette").arg(band));
    sComboBox1->setCurrentIndex(0);
    SelectButton = new QPushButton("Select", this);
    AlphaButton = new QPushButton("Alpha", this);
    paletteRow->addWidget(sComboBox1, 1);
    paletteRow->addWidget(SelectButton);
    paletteRow->addWidget(AlphaButton);
    layout->addLayout(paletteRow);

    LoopGroup = new QGroupBox("Multi-file animation/loop", this);
    auto *loopLayout = new QVBoxLayout(LoopGroup);
    auto *frameRow = new QHBoxLayout;
    frameRow->addWidget(new QLabel("Frame:", LoopGroup));
    sTrackBar1 = new QSlider(Qt::Horizontal, LoopGroup);
    sTrackBar1->setObjectName("sTrackBar1");
    sTrackBar1->setRange(0, 0);
    frameRow->addWidget(sTrackBar1, 1);
    loopLayout->addLayout(frameRow);
    LoopBox = new QCheckBox("Loop", LoopGroup);
    LoopBox->setChecked(true);
    EmbedBox = new QCheckBox("Embed into main timeline", LoopGroup);
    loopLayout->addWidget(LoopBox);
    loopLayout->addWidget(EmbedBox);
    layout->addWidget(LoopGroup);
    TimestampBox = new QCheckBox("GOES-R visible frame valid timestamp", this);
    TimestampBox->setChecked(true);
    layout->addWidget(TimestampBox);
    // Matches LoopBox, which starts checked: the slider can be moved only while the loop is off.
    sTrackBar1->setEnabled(false);

    connect(ExamineButton, &QPushButton::clicked, this, [this] { ExamineClick(); });
    connect(LoadButton, &QPushButton::clicked, this, [this] { LoadClick(); });
    connect(ClearButton, &QPushButton::clicked, this, [this] { ClearClick(); });
    // Uses clicked, which Qt emits for user clicks but not for setChecked, so only the user
    // changes the loop flag here.
    connect(LoopBox, &QCheckBox::clicked, this, [this] {
        ManualGOESLoop = LoopBox->isChecked();
        sTrackBar1->setEnabled(!LoopBox->isChecked());
    });
    // Uses toggled, which also fires when code changes the box. LoadClick relies on this to run
    // EmbedClick when it unchecks the box itself.
    connect(EmbedBox, &QCheckBox::toggled, this, [this] { EmbedClick(); });
    connect(TimestampBox, &QCheckBox::clicked, this, [this] { ManualGOESShowTimestamp = TimestampBox->isChecked(); });
    // Lowering the slider's maximum also lands here when Qt has to pull the value back: at
    // position 9, a new maximum of 3 sets the frame index to 3.
    connect(sTrackBar1, &QSlider::valueChanged, this, [](int value) { ManualGOESFrameIndex = value; });
    connect(AlphaButton, &QPushButton::clicked, this, [] {
        if (imagery::WindowHooks.ShowAlphaSelector)
            imagery::WindowHooks.ShowAlphaSelector(16, QCursor::pos());
    });
    connect(SelectButton, &QPushButton::clicked, this, [this] {
        // Palette numbers for the 16 bands start at 39, so item 0 (Band 1) asks for 39 and item 15
        // (Band 16) for 54. The max covers an index of -1, which Qt gives when no item is
        // selected.
        if (imagery::WindowHooks.ShowPaletteSelector)
            imagery::WindowHooks.ShowPaletteSelector(39 + std::max(sComboBox1->currentIndex(), 0), QCursor::pos());
    });
}

// Bands count from 1 and the box items from 0: band 13 selects item 12, and the Select button then
// asks for palette 51.
void TFrmGOESLoader::ShowBandPalette(const TGOESNetCDF &record) {
    // A refused file names no band: the palette box keeps the one it showed.
    if (record.error_str.empty() && record.BandId >= 1 && record.BandId <= 16)
        sComboBox1->setCurrentIndex(record.BandId - 1);
}

// Reads one file for its information only; the published frames are left alone. The memo is
// cleared after the pick, so a cancelled dialog keeps the earlier text.
void TFrmGOESLoader::ExamineClick() {
    const std::vector<std::string> files = PickFiles(this, false);
    if (files.empty())
        return;
    TGOESNetCDF record;
    LoadGOESNetCDF(files.front(), record);
    ShowBandPalette(record);
    sMemo1->clear();
    AppendLines(sMemo1, GOESNetCDFInfoLines(record));
}

// Publishes an empty set in place of the old one, so a renderer still holding the previous set can
// finish with it.
void TFrmGOESLoader::ClearClick() {
    PublishManualGOESFrames({});
    ManualGOESNewestTime = 0;
}

// Depends on the current time and loop length as well as on the files, so it is worked out again
// at each load and each embed click rather than kept from the load.
void TFrmGOESLoader::RecomputeEmbeddable() {
    ManualGOESEmbeddable = ManualGOESWithinLoop(ManualGOESNewestTime, raster::Now(), ProductsStatus.loopLength);
}

// With no frame set the box changes nothing else. Otherwise the embed flag follows the box if the
// newest frame is recent enough; if not, the box is unchecked, the flag cleared and the reason
// shown.
void TFrmGOESLoader::EmbedClick() {
    if (ManualGOESFrames()->Textures.empty())
        return;
    RecomputeEmbeddable();
    if (ManualGOESEmbeddable) {
        ManualGOESEmbed = EmbedBox->isChecked();
        // While the frames follow the main timeline their own loop has no say, so its box is
        // locked until embedding ends.
        LoopBox->setEnabled(!EmbedBox->isChecked());
        return;
    }
    {
        // Without the blocker, unchecking the box would emit toggled, enter this handler again and
        // show the message twice.
        const QSignalBlocker quiet(EmbedBox);
        EmbedBox->setChecked(false);
    }
    ManualGOESEmbed = false;
    LoopBox->setEnabled(true);
    imagery::ShowWindowMessage(
        "The user, not VIZ4, has erred. The timestamp of the most recent GOES-R NetCDF file loaded by the user is " +
        platform::os::FormatIniDateTime(ManualGOESNewestTime) +
        " UTC. This time is not within the main program loop timespan, currently set to " +
        render::FormatFloat("0.0", ProductsStatus.loopLength) +
        " hours in the past up to the present time. The user cannot therefore embed the GOES-R frame(s) into the "
        "main timeline loop, because the two cover completely different timespans.");
}

void TFrmGOESLoader::LoadClick() {
    // Clears the loading flag on every way out of the method, including the early return after a
    // cancelled dialog.
    struct TLoading {
        TLoading() { ManualGOESLoading = true; }
        ~TLoading() { ManualGOESLoading = false; }
    } loading;
    // The grid goes first: earlier frames stay undrawn, also when the dialog is cancelled.
    {
        // The published set is const and may be in use by the renderer, so a copy is changed and
        // published. The copy shares the textures through their pointers.
        TManualGOESFrameSet kept = *ManualGOESFrames();
        kept.Projection.reset();
        PublishManualGOESFrames(std::move(kept));
    }
    const std::vector<std::string> files = PickFiles(this, true);
    if (files.empty())
        return;
    const auto n = static_cast<int32_t>(files.size());
    TManualGOESFrameSet set;
    set.Textures.resize(size_t(n));
    set.Times.resize(size_t(n));
    // Starts from 0 so that the maximum taken below covers this load only.
    ManualGOESNewestTime = 0;
    sTrackBar1->setMaximum(n);
    sMemo1->clear();
    bool ok = true;

    TGOESNetCDF single;
    if (n > 1) {
        // Two records serve the whole check: the first file stays in `first` and each later one
        // overwrites `current`. Full data of many files is thus never held at once, at the price
        // of reading each file again when its frame is made.
        TGOESNetCDF first, current;
        for (int32_t i = 0; i < n && ok; ++i) {
            TGOESNetCDF &r = i == 0 ? first : current;
            const std::string &file = files[size_t(i)];
            LoadGOESNetCDF(file, r);
            set.Times[size_t(i)] = {r.timestamp, i};
            ManualGOESNewestTime = std::max<TDateTime>(ManualGOESNewestTime, r.timestamp);
            std::string problem;
            if (!r.error_str.empty())
                problem = "Error loading " + Quoted(file) + ": " + r.error_str;
            else if (i >= 1) {
                if (const std::string what = Incoherence(first, current); !what.empty())
                    problem = "Incoherent GOES file detecting while loading " + Quoted(file) + what;
            }
            if (!problem.empty()) {
                sMemo1->appendPlainText(QString::fromStdString(problem));
                ok = false;
            }
        }
        // Sorts times together with the file indexes. Files picked as 12:10, 12:00, 12:05 end up
        // with indexes 1, 2, 0, and the frame loop reads them in that order. Equal times keep the
        // order of selection.
        std::stable_sort(set.Times.begin(), set.Times.end(),
                         [](const TTimeIntCouplet &a, const TTimeIntCouplet &b) { return a.d < b.d; });
    } else {
        // A lone file has nothing to be compared with. Its record is kept and used again below,
        // which saves a second read.
        LoadGOESNetCDF(files.front(), single);
        ManualGOESNewestTime = single.timestamp;
    }

    RecomputeEmbeddable();
    // The set must be published before the box is unchecked: EmbedClick returns early on an empty
    // texture list, and this set already has n nil entries, so the explanation is shown. A copy is
    // published because `set` is still to be filled.
    if (!ManualGOESEmbeddable) {
        // The box's own handler runs (and explains) when it was checked.
        PublishManualGOESFrames(set);
        EmbedBox->setChecked(false);
        ManualGOESEmbed = false;
        LoopBox->setEnabled(true);
    }

    if (ok) {
        for (int32_t i = 0; i < n; ++i) {
            // The loop occupies the UI thread, so the progress text needs the explicit repaint and
            // the event processing to appear.
            LoadButton->setText(QString("Loading GOES File %1 of %2").arg(i + 1).arg(n));
            LoadButton->repaint();
            QApplication::processEvents();
            TGOESNetCDF loaded;
            TGOESNetCDF &r = n >= 2 ? loaded : single;
            if (n >= 2)
                LoadGOESNetCDF(files[size_t(set.Times[size_t(i)].i)], r);
            ShowBandPalette(r);
            CreateManualGOESFrame(set, i, r);
            // For a single file this is where its time first enters the set, since the check that
            // fills Times ran only for several files.
            set.Times[size_t(i)].d = r.timestamp;
            AppendLines(sMemo1, GOESNetCDFInfoLines(r));
            if (const uint32_t factor = r.error_str.empty() ? ManualGOESReduction(r.XDim, r.YDim) : 1; factor > 1)
                sMemo1->appendPlainText(QString("Shown at 1/%1 of its resolution: the largest image the graphics card "
                                                "takes is %2 samples a side.")
                                            .arg(factor)
                                            .arg(ManualGOESMaxTextureSide));
        }
        // A single frame has nothing to loop through, so the whole group is disabled for it.
        LoopGroup->setEnabled(n > 1);
        sTrackBar1->setMaximum(n - 1);
    }
    // Also reached when the check failed: the set then holds only nil textures and no grid, and
    // still replaces the earlier frames.
    PublishManualGOESFrames(std::move(set));
    LoadButton->setText(kLoadCaption);
}
