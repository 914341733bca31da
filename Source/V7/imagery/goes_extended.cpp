// The extended GOES-R window.
#include "imagery/goes_extended.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "imagery/goes16_products.h"
#include "imagery/goes_multispectral.h"
#include "imagery/goes_multispectral_form.h"
#include "imagery/goes_windows.h"
#include "platform/ui/silent_setters.h"
#include "render/render_timeline.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// The pointer clears itself when the window is destroyed, for instance along with its parent, so
// FrmGOESExtended then builds a new window instead of handing out a dangling one.
QPointer<TFrmGOESExtended> gExtended;

// The satellites of the first frame bar; its next item is "Off".
constexpr int GOESExtendedSatellites = GOESExtendedProductCount / 64;

// The position is the band index: it becomes the radio button's id and the low four bits of
// extendedSatelliteIdx, so the order must stay that of the ABI bands 1 to 16.
const char *const kBandNames[16] = {
    "1 - Visible (Blue)", "2 - Visible (Red)",     "3 - Veggie",           "4 - Cirrus",
    "5 - Snow/Ice",       "6 - Cloud Ptcl. Size",  "7 - Shortwave",        "8 - WV (Upper)",
    "9 - WV (Mid)",       "10 - WV (Lower)",       "11 - Cloud Top Phase", "12 - Ozone",
    "13 - IR (Clean)",    "14 - IR (Traditional)", "15 - IR (Dirty)",      "16 - CO2",
};

const char *const kDataHint =
    "GOES-R Satellite imagery is highly data-intensive and should be activated with 1) short loop duration, 2) fast "
    "internet connection, and 3) and user patience while downloading in background.";

} // namespace

// ---------------------------------------------------------------------------------------------
// Frame bars

namespace imagery {

// Each button's id is its position in the caption list, so OpenedItem, OpenItem and onItemOpened
// share one numbering, and inserting a caption in the middle shifts the selection numbers after
// it.
TFrameBar::TFrameBar(const std::vector<const char *> &items, QWidget *parent) : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    for (const char *caption : items) {
        auto *item = new QPushButton(caption, this);
        item->setCheckable(true);
        group_->addButton(item, static_cast<int>(items_.size()));
        layout->addWidget(item);
        items_.push_back(item);
    }
    // idClicked comes from clicks and not from setChecked, which is why OpenItem does not report.
    // A click on the item that is already open is reported again.
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
        if (onItemOpened)
            onItemOpened(id);
    });
}

// Gives -1 while no item is open.
int TFrameBar::OpenedItem() const {
    return group_->checkedId();
}

// An index outside the bar, not just -1, closes whatever item is open.
void TFrameBar::OpenItem(int index) {
    const QSignalBlocker quiet(group_);
    if (index >= 0 && index < Count()) {
        items_[size_t(index)]->setChecked(true);
        return;
    }
    // No item open: the exclusive group lets go of its checked button only while not exclusive.
    group_->setExclusive(false);
    for (QPushButton *item : items_)
        item->setChecked(false);
    // Exclusive again, so that the next click closes the item opened before it.
    group_->setExclusive(true);
}

} // namespace imagery

// ---------------------------------------------------------------------------------------------
// The window

TFrmGOESExtended *FrmGOESExtended(QWidget *parent) {
    // The parent counts only in the call that creates the window; later calls get the existing
    // window whatever they pass.
    if (!gExtended)
        gExtended = new TFrmGOESExtended(parent);
    return gExtended;
}

// Null before the first FrmGOESExtended call and after the window was destroyed, so callers have
// to test it.
TFrmGOESExtended *FrmGOESExtendedIfCreated() {
    return gExtended;
}

// Builds the controls and connects them, but fills in no state: the selection stays at -1 until
// showEvent runs FormShow.
TFrmGOESExtended::TFrmGOESExtended(QWidget *parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName("FrmGOESExtended");
    setWindowTitle("Extended GOES-R Imagery Data");
    auto *layout = new QVBoxLayout(this);
    auto *bars = new QHBoxLayout;
    auto column = [&](const char *caption, imagery::TFrameBar *bar) {
        auto *c = new QVBoxLayout;
        auto *label = new QLabel(caption, this);
        label->setToolTip(kDataHint);
        c->addWidget(label);
        c->addWidget(bar);
        c->addStretch();
        bars->addLayout(c);
    };
    // GOES-16 and GOES-17 keep their places and selection numbers; GOES-18 (GOES-West since 2023)
    // and GOES-19 (GOES-East since 2025) follow them.
    sf1 = new imagery::TFrameBar({"GOES-16", "GOES-17", "GOES-18", "GOES-19", "Off"}, this);
    // The item order is the sector number 0 to 3 that SelectionChange multiplies by 16.
    sf2 = new imagery::TFrameBar({"CONUS", "Full Disk", "Rapid Mesoscale 1", "Rapid Mesoscale 2"}, this);
    sf3 = new imagery::TFrameBar({"Single Band", "Derived RGB"}, this);
    column("GOES-R ABI ", sf1);
    column("Domain", sf2);
    column("Product", sf3);
    layout->addLayout(bars);

    sRadioGroup1 = new QGroupBox("Single Band", this);
    sRadioGroup1->setToolTip(
        "GOES-R ABI L2+ Cloud and Moisture Imagery hosted and processed on private ingest server for fast loading.");
    auto *grid = new QGridLayout(sRadioGroup1);
    // The ids 0 to 15 are band indexes, one below the ABI band number.
    auto *bandGroup = new QButtonGroup(sRadioGroup1);
    for (int b = 0; b < 16; ++b) {
        bandButtons[size_t(b)] = new QRadioButton(kBandNames[b], sRadioGroup1);
        bandGroup->addButton(bandButtons[size_t(b)], b);
        // Two columns of eight, filled downwards: index 9 (band 10) lands in row 1 of column 1.
        grid->addWidget(bandButtons[size_t(b)], b % 8, b / 8);
    }
    layout->addWidget(sRadioGroup1);

    sGroupBox1 = new QGroupBox("Derived Multispectral RGB Product", this);
    sGroupBox1->setToolTip("RGB imagery products derived from multiple GOES-R Cloud and Moisture Imagery bands, "
                           "natively rendered in real-time using GPU fragment shader hardware (not prerendered).");
    auto *rgb = new QHBoxLayout(sGroupBox1);
    sComboBox1 = new QComboBox(sGroupBox1);
    sComboBox1->setObjectName("sComboBox1");
    ConfigureButton = new QPushButton("Configure Multispectral ", sGroupBox1);
    rgb->addWidget(sComboBox1, 1);
    rgb->addWidget(ConfigureButton);
    layout->addWidget(sGroupBox1);

    const char *fpsHint = "Default still-map framerate setting (30fps) limits the visual perceptibility of the "
                          "ultra-high-temporal-respolution GOES-R Rapid Scan imagery.";
    auto *fpsRow = new QHBoxLayout;
    sCheckBox1 = new QCheckBox("60fps override during rapid-scan loop", this);
    sCheckBox1->setToolTip(fpsHint);
    sBadgeBtn1 = new QPushButton("i", this);
    sBadgeBtn1->setFixedWidth(22);
    sBadgeBtn1->setToolTip("Default still-map framerate setting (30fps) limts the visual perceptibility of the "
                           "ultra-high-temporal-respolution GOES-R Rapid Scan imagery.");
    fpsRow->addWidget(sCheckBox1);
    fpsRow->addWidget(sBadgeBtn1);
    fpsRow->addStretch();
    layout->addLayout(fpsRow);
    sCheckBox2 = new QCheckBox("3-min Mesoscale Mode (6hr loop. Less RAM/net use)", this);
    sCheckBox3 = new QCheckBox("15-min CONUS Mode (Less RAM/net use)", this);
    layout->addWidget(sCheckBox2);
    layout->addWidget(sCheckBox3);

    auto *buttons = new QHBoxLayout;
    sSpeedButton7 = new QPushButton("Set max 2hr loop", this);
    sSpeedButton31 = new QPushButton("Band Palette", this);
    sSpeedButton32 = new QPushButton("Alpha", this);
    sArcPreloader2 = new QProgressBar(this);
    // An empty range makes Qt show a busy indicator without a percentage.
    sArcPreloader2->setRange(0, 0);
    sArcPreloader2->setMaximumWidth(60);
    sArcPreloader2->hide();
    for (QWidget *w : std::initializer_list<QWidget *>{sSpeedButton7, sSpeedButton31, sSpeedButton32, sArcPreloader2})
        buttons->addWidget(w);
    layout->addLayout(buttons);
    layout->addWidget(new QLabel("Warning: This service permits loading an extreme amount of imagery\n"
                                 "data. Monitor RAM usage limts and restrain loop length accordingly.",
                                 this));

    // The second argument is the bar's place in ExtendedGOESSelection: satellite, sector, product
    // kind.
    sf1->onItemOpened = [this](int item) { FrameBarItemSelected(item, 0); };
    sf2->onItemOpened = [this](int item) { FrameBarItemSelected(item, 1); };
    sf3->onItemOpened = [this](int item) { FrameBarItemSelected(item, 2); };
    connect(bandGroup, &QButtonGroup::idClicked, this, [this](int) { SelectionChange(); });
    // Unlike the clicked signals, this one also fires when code changes the index, so refilling
    // the list needs a signal blocker or the ExtendedGOESFormFilling flag.
    connect(sComboBox1, &QComboBox::currentIndexChanged, this, [this](int) { SelectionChange(); });
    for (QCheckBox *box : {sCheckBox1, sCheckBox2, sCheckBox3})
        connect(box, &QCheckBox::clicked, this, [this] { CheckBoxClick(); });
    connect(sSpeedButton7, &QPushButton::clicked, this, [this] { LoopButtonClick(); });
    // The selector number comes from the product status, not from the radio buttons: a band index
    // of 12 (band 13) gives 60 + 12 + 1 = 73.
    connect(sSpeedButton31, &QPushButton::clicked, this, [] {
        if (imagery::WindowHooks.ShowPaletteSelector)
            imagery::WindowHooks.ShowPaletteSelector(60 + ProductsStatus.extendedSatelliteIdx % 16 + 1, QCursor::pos());
    });
    connect(sSpeedButton32, &QPushButton::clicked, this, [] {
        if (imagery::WindowHooks.ShowAlphaSelector)
            imagery::WindowHooks.ShowAlphaSelector(15, QCursor::pos());
    });
    connect(ConfigureButton, &QPushButton::clicked, this, [this] {
        TFrmGOESMultispectralRGB *editor = FrmGOESMultispectralRGB(this);
        editor->show();
        editor->raise();
        const int index = sComboBox1->currentIndex();
        // The two lists are matched by position, so an index the editor's list does not have is
        // skipped. ProductChange is called directly because setCurrentIndex emits no change signal
        // when that index is already current.
        if (index >= 0 && index < editor->sComboBox1->count()) {
            editor->sComboBox1->setCurrentIndex(index);
            editor->ProductChange();
        }
    });
}

// Refills the controls at every showing, so status or settings changed while the window was hidden
// appear in it.
void TFrmGOESExtended::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    FormShow();
}

// Gives -1 when no band is checked; SelectionChange then takes band index 0.
int TFrmGOESExtended::RadioGroupIndex() const {
    for (size_t b = 0; b < bandButtons.size(); ++b)
        if (bandButtons[b]->isChecked())
            return static_cast<int>(b);
    return -1;
}

// CONUS and Full Disk get 6 hours. The mesoscale sectors get 2, or 6 with the 3-minute mode on. A
// sector still at -1 counts like a mesoscale one.
int TFrmGOESExtended::LoopHours() const {
    const int sector = ExtendedGOESSelection[1];
    return sector == 0 || sector == 1 || Settings.goesMesoThird ? 6 : 2;
}

// Has to run after each change of the sector or of goesMesoThird, since LoopHours depends on both.
void TFrmGOESExtended::UpdateLoopCaption() {
    sSpeedButton7->setText(QString("Set max %1hr loop").arg(LoopHours()));
}

// The filling flag stays up for the whole method, so a change signal that gets through ends in
// SelectionChange's early return and a half-filled window is not written back to the status.
void TFrmGOESExtended::FormShow() {
    ExtendedGOESFormFilling = true;
    TZRK4TimelineProductsStatus &p = ProductsStatus;
    SetCheckBoxSilently(sCheckBox1, Settings.goesExtendedForce60fps);
    SetCheckBoxSilently(sCheckBox2, Settings.goesMesoThird);
    SetCheckBoxSilently(sCheckBox3, Settings.goesCONUSThird);
    // Every selection byte names a product of the group (four satellites x 64).
    const int idx = p.extendedSatelliteIdx;
    // Takes the product number apart: 157 = 2 x 64 + 1 x 16 + 13 is GOES-18, Full Disk, band 14.
    // When the group is off the satellite bar shows "Off", while sector and band still come from
    // the stored number.
    ExtendedGOESSelection = {p.extendedSatelliteOn ? idx / 64 : GOESExtendedSatellites, (idx / 16) % 4,
                             p.extendedSatelliteUseMulti ? 1 : 0};
    sf1->OpenItem(ExtendedGOESSelection[0]);
    sf2->OpenItem(ExtendedGOESSelection[1]);
    sf3->OpenItem(ExtendedGOESSelection[2]);
    {
        const QSignalBlocker quiet(bandButtons[size_t(idx % 16)]);
        bandButtons[size_t(idx % 16)]->setChecked(true);
    }
    // The list must be filled before the stored RGB index is checked against its count and
    // selected.
    UpdateRGBMultispectralProducts();
    {
        const QSignalBlocker quiet(sComboBox1);
        // A stored index past the end of the list selects nothing, and SelectionChange then leaves
        // the stored index as it is.
        const int index = p.extendedSatelliteMultiIdx;
        sComboBox1->setCurrentIndex(index < sComboBox1->count() ? index : -1);
    }
    UpdateLoopCaption();
    ExtendedGOESFormFilling = false;
}

// Refills the list and finds the former choice again by its name, because its position may have
// changed. If the name is gone the first entry is taken, and an empty list stays without a
// selection.
void TFrmGOESExtended::UpdateRGBMultispectralProducts() {
    const QSignalBlocker quiet(sComboBox1);
    // Must be read before clear, which empties the current text.
    const QString selected = sComboBox1->currentText();
    sComboBox1->clear();
    for (const TMultispectralRGBProductDefinitionRef &d : MultispectralRGBProducts)
        sComboBox1->addItem(QString::fromStdString(d->Name.load()));
    const int again = sComboBox1->findText(selected);
    if (again >= 0 && !selected.isEmpty())
        sComboBox1->setCurrentIndex(again);
    else if (sComboBox1->count() > 0)
        sComboBox1->setCurrentIndex(0);
}

// The item is stored unchecked; SelectionChange decides whether the three choices together name a
// product.
void TFrmGOESExtended::FrameBarItemSelected(int item, int element) {
    if (element < 0 || element > 2)
        return;
    ExtendedGOESSelection[size_t(element)] = item;
    SelectionChange();
}

// The path from the satellite, sector, kind, band and RGB controls to the imagery: it writes the
// choices into the product status, remakes the group's products and saves the status.
void TFrmGOESExtended::SelectionChange() {
    if (ExtendedGOESFormFilling)
        return;
    TZRK4TimelineProductsStatus &p = ProductsStatus;
    const auto &s = ExtendedGOESSelection;
    // Item 4 of the satellite bar is "Off", and -1 means a bar without an open item. Either one
    // clears only the on flag, so the last product number survives being switched off.
    if (s[0] < 0 || s[0] >= GOESExtendedSatellites || s[1] < 0 || s[2] < 0) {
        p.extendedSatelliteOn = false;
    } else {
        p.extendedSatelliteOn = true;
        // GOES-17, Rapid Mesoscale 1, band 7 gives 1 x 64 + 2 x 16 + 6 = 102. The largest number,
        // 3 x 64 + 3 x 16 + 15 = 255, just fits the byte, so a fifth satellite would need a wider
        // field.
        p.extendedSatelliteIdx = static_cast<uint8_t>(s[0] * 64 + s[1] * 16 + std::max(RadioGroupIndex(), 0));
        p.extendedSatelliteUseMulti = s[2] == 1;
        // Without this test the combo box's -1 would be stored as 255.
        if (sComboBox1->currentIndex() >= 0)
            p.extendedSatelliteMultiIdx = static_cast<uint8_t>(sComboBox1->currentIndex());
        UpdateLoopCaption();
    }
    // Also reached when the group was just switched off, so that the change is applied and saved
    // too.
    ApplyExtendedGOESProducts();
    SaveProductStatus();
}

// Stores all three boxes whichever was clicked. The caption follows because goesMesoThird changes
// the loop hours.
void TFrmGOESExtended::CheckBoxClick() {
    TZRK4Settings &s = Settings;
    s.goesExtendedForce60fps = sCheckBox1->isChecked();
    s.goesMesoThird = sCheckBox2->isChecked();
    s.goesCONUSThird = sCheckBox3->isChecked();
    WriteSettingKey(&s.goesExtendedForce60fps, false);
    WriteSettingKey(&s.goesMesoThird, false);
    WriteSettingKey(&s.goesCONUSThird, true);
    UpdateLoopCaption();
}

void TFrmGOESExtended::LoopButtonClick() {
    // The length is set before the hooks are called, so they already find the new value in the
    // status.
    ProductsStatus.loopLength = static_cast<float>(LoopHours());
    // A timeline that is neither live nor paused is left as it is; only the new length applies to
    // it.
    if (core::AskHook(imagery::WindowHooks.MainWindowExists, false) && (TimelineLiveMode || TimelinePaused))
        core::CallHook(imagery::WindowHooks.TimelinePlayPause);
    core::CallHook(imagery::WindowHooks.UpdateLayerControlsFromProductStatus);
}

// Calls are not counted: the latest one decides whether the spinner shows.
void TFrmGOESExtended::ShowDownloadStatus(bool updating) {
    sArcPreloader2->setVisible(updating);
}
