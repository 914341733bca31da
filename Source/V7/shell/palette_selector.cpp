/*
 * Lets the user pick a colour palette for one numbered channel and carries the choice through to
 * the settings and the layer that draws with it. PaletteChannel turns the number into a setting,
 * the keys to write and a follow-up, and both opening the window and applying a choice go through
 * it. ShowPaletteSelector places the window, makes the glyphs if there are none, rebuilds the menu
 * and then selects the channel, in that order. A menu entry or an arrow changes current_,
 * refreshes the button and ends in ApplyPaletteToChannel. The window is created once and reused,
 * so its glyphs outlast a "Done" while the channel does not.
 */
#include "shell/palette_selector.h"

#include "core/basic_products.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "gis/terrain/terrain_draw.h"
#include "hazards/vector_display.h"
#include "imagery/mrms_products.h"
#include "imagery/raster_engine.h"
#include "models/forecast_products.h"
#include "models/rap_analyses.h"
#include "radar/custom_radar.h"
#include "radar/nexrad_level2_load.h"
#include "radar_display/nexrad_render.h"
#include "render/render.h"
#include "shell/map_chrome.h"
#include "shell/ptype_control.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace {

using TPaletteField = TSharedText TZRK4Settings::*;

// The Level II palettes of the radar products, NEXRAD's and the custom radar's, and the Level III
// ones of NEXRAD: a choice for one product rewrites every key of its group.
constexpr TPaletteField kNEXRADPalettes[] = {
    &TZRK4Settings::nexradLevel2GUSTPalette,
    &TZRK4Settings::nexradLevel2ReflectivityPalette,
    &TZRK4Settings::nexradLevel2BaseVelocityPalette,
    &TZRK4Settings::nexradLevel2SpectrumWidthPalette,
    &TZRK4Settings::nexradLevel2ZDRPalette,
    &TZRK4Settings::nexradLevel2CCPalette,
    &TZRK4Settings::nexradLevel2PHIPalette,
    &TZRK4Settings::nexradLevel2ShearPalette,
    &TZRK4Settings::nexradLevel2G2GShearPalette,
    &TZRK4Settings::nexradLevel2KDPPalette,
    &TZRK4Settings::nexradLevel2StormRelativeVelocityPalette,
    &TZRK4Settings::nexradLevel2MEHSPalette,
    &TZRK4Settings::nexradLevel2POSHPalette,
    &TZRK4Settings::nexradLevel2VILDPalette,
    &TZRK4Settings::nexradLevel2VILPalette,
    &TZRK4Settings::nexradLevel2ETPalette,
    &TZRK4Settings::nexradLevel3ReflectivityPalette,
    &TZRK4Settings::nexradLevel3BaseVelocityPalette,
    &TZRK4Settings::nexradLevel3StormRelativeVelocityPalette,
    &TZRK4Settings::nexradLevel3SpectrumWidthPalette,
    &TZRK4Settings::nexradLevel3ZDRPalette,
    &TZRK4Settings::nexradLevel3CCPalette,
    &TZRK4Settings::nexradLevel3KDPPalette,
    &TZRK4Settings::nexradLevel3EchoTopsPalette,
    &TZRK4Settings::nexradLevel3StormTotalPrecipPalette,
    &TZRK4Settings::nexradLevel3PrecipPalette,
    &TZRK4Settings::nexradLevel3PrecipDifferencePalette,
    &TZRK4Settings::nexradLevel3VILPalette,
};
// The same sixteen Level II products as at the head of the NEXRAD table, with no Level III part.
// Channel 55 writes these keys, channel 14 those of the other table.
constexpr TPaletteField kCustomRadarPalettes[] = {
    &TZRK4Settings::customRadarLevel2GUSTPalette,
    &TZRK4Settings::customRadarLevel2ReflectivityPalette,
    &TZRK4Settings::customRadarLevel2BaseVelocityPalette,
    &TZRK4Settings::customRadarLevel2SpectrumWidthPalette,
    &TZRK4Settings::customRadarLevel2ZDRPalette,
    &TZRK4Settings::customRadarLevel2CCPalette,
    &TZRK4Settings::customRadarLevel2PHIPalette,
    &TZRK4Settings::customRadarLevel2ShearPalette,
    &TZRK4Settings::customRadarLevel2G2GShearPalette,
    &TZRK4Settings::customRadarLevel2KDPPalette,
    &TZRK4Settings::customRadarLevel2StormRelativeVelocityPalette,
    &TZRK4Settings::customRadarLevel2MEHSPalette,
    &TZRK4Settings::customRadarLevel2POSHPalette,
    &TZRK4Settings::customRadarLevel2VILDPalette,
    &TZRK4Settings::customRadarLevel2VILPalette,
    &TZRK4Settings::customRadarLevel2ETPalette,
};

// Does nothing while no raster manager exists. PaletteChannel uses group 0 for the national radar,
// 1 for the surface analysis fill, 2 for the GOES bands and 3 for the extended GOES bands.
void ResetRasterPaletteGroup(int group) {
    if (TZRK4RasterObjectManager *m = RasterObjectManager.load())
        m->ResetPaletteGroup(group);
}

// The precipitation-type palettes: their textures are released on the rendering thread (rebuilt at
// their next use), the national radar's typed layer looks its palettes up again and the MRMS layer
// is drawn anew.
void ResetPrecipTypePalettes() {
    // Raised whatever is on show, because the textures may be cached for a layer that is off; the
    // two steps below concern layers that are in use at the moment.
    PrecipTypePalettesResetRequested = true;
    if (ProductsStatus.nationalRadarPTyped)
        ResetRasterPaletteGroup(0);
    if (ProductsStatus.mrmsOn)
        MRMSPaletteRebuild = true;
}

// The MRMS palettes: a choice for one product rewrites every key of section "MRMS".
constexpr TPaletteField kMRMSPalettes[] = {
    &TZRK4Settings::mrmsReflectivityPalette,  &TZRK4Settings::mrms1HrPrecipPalette,
    &TZRK4Settings::mrms6HrPrecipPalette,     &TZRK4Settings::mrms24HrPrecipPalette,
    &TZRK4Settings::mrmsVILPalette,           &TZRK4Settings::mrmsETPalette,
    &TZRK4Settings::mrmsVILDPalette,          &TZRK4Settings::mrmsLightningDensityPalette,
    &TZRK4Settings::mrmsLightningProbPalette, &TZRK4Settings::mrmsAzimuthalShearPalette,
    &TZRK4Settings::mrmsROTTracksPalette,     &TZRK4Settings::mrmsPrecipRatePalette,
    &TZRK4Settings::mrmsMEHSPalette,          &TZRK4Settings::mrmsPOSHPalette,
};

// One palette channel: the setting holding the palette name, the fields whose keys a choice
// writes (empty: the setting's own key) and what follows.
struct TPaletteChannel {
    TPaletteChannel() = default;
    TPaletteChannel(TSharedText *s, std::vector<const void *> k = {}, std::function<void()> t = {}, bool c = false)
        : setting(s), keys(std::move(k)), then(std::move(t)), configuration(c) {}
    // Null marks a channel without a palette: SelectPalette then keeps the palette on show and
    // ApplyPaletteToChannel writes nothing.
    TSharedText *setting = nullptr;
    std::vector<const void *> keys;
    std::function<void()> then;
    bool configuration = false; // the setting lives in the configuration file
};

// Turns the member pointers of a table into addresses inside the global Settings, the form
// WriteSettingKey takes to find a key. N is deduced from the table, so a line added there is
// written without a change here.
template <size_t N> std::vector<const void *> Fields(const TPaletteField (&fields)[N]) {
    std::vector<const void *> out;
    for (TPaletteField f : fields)
        out.push_back(&(Settings.*f));
    return out;
}
// The counterpart of Fields for settings that are arrays: the address of each element, again
// pointing into the settings themselves and not at copies.
template <class A> std::vector<const void *> Elements(A &array, size_t first = 0) {
    std::vector<const void *> out;
    for (size_t i = first; i < array.size(); ++i)
        out.push_back(&array[i]);
    return out;
}

// Built anew for each call, because channels 14, 19, 20, 32 and 55 depend on the product chosen at
// that moment; a result kept across a product change would write the wrong setting. The numbers
// are a contract with the callers: the METAR panel counts up from 4 and the buoy panel from 24, so
// a case moved here must move there too.
TPaletteChannel PaletteChannel(int channel) {
    TZRK4Settings &s = Settings;
    // Returns a callback that holds its own copy of n, so it can still be called after
    // PaletteChannel has returned.
    const auto group = [](int n) { return [n] { ResetRasterPaletteGroup(n); }; };
    const auto metarPalette = [] { core::CallHook(core::PaletteHooks.ResetMETARPalette); };
    switch (channel) {
    case 0:
        return {&s.nrColorPalette, {}, group(0)};
    case 4:
        return {&s.metarTempColorPalette, {}, metarPalette};
    case 5:
        return {&s.metarDewPTColorPalette, {}, metarPalette};
    case 6:
        return {&s.metarWindColorPalette, {}, metarPalette};
    case 7:
        return {&s.metarGustColorPalette, {}, metarPalette};
    case 8:
        return {&s.metarRHColorPalette, {}, metarPalette};
    case 9:
        return {&s.metarWindChillColorPalette, {}, metarPalette};
    case 10:
        return {&s.metarHeatIndexColorPalette, {}, metarPalette};
    case 11:
        return {&s.saWindPalette, {}, hazards::ResetSurfaceWindPalette};
    case 14:
        return {GetNEXRADPaletteName(), Fields(kNEXRADPalettes),
                [] { nexrad_engine::Level2RenderSlots.FreeRadarPaletteTextureFlag = true; }};
    case 16:
        return {&s.generalPrecipTypingRainPalette, {}, ResetPrecipTypePalettes};
    case 17:
        return {&s.generalPrecipTypingSnowPalette, {}, ResetPrecipTypePalettes};
    case 18:
        return {&s.generalPrecipTypingFRPalette, {}, ResetPrecipTypePalettes};
    // The index is loaded once, so the value checked is the value used. Beyond the array the
    // channel comes back empty and nothing is written.
    case 19: {
        const size_t i = ProductsStatus.mesoanalysisProdIdx.load();
        if (i >= s.mesoanalysisPalettes.size())
            return {};
        return {&s.mesoanalysisPalettes[i], Elements(s.mesoanalysisPalettes),
                [] { core::CallHook(shell::ChromeHooks.RequestMesoanalysisRebuild); }};
    }
    case 20:
        return {GetNDFDProductPalette(), Elements(s.ndfdPalettes), [] { NDFDPaletteChanged = true; }};
    case 21:
        return {&s.misc2mtDiffPalette, {}, RebuildDifferencePalette};
    case 22:
        return {&s.stpPalette, {}, [] { SevereParameterPaletteRebuild = true; }};
    // Channels 24 to 30 have no follow-up: a choice writes the setting's own key and asks for the
    // legends to be rebuilt.
    case 24:
        return {&s.ndbcTempColorPalette};
    case 25:
        return {&s.ndbcDewPTColorPalette};
    case 26:
        return {&s.ndbcWindColorPalette};
    case 27:
        return {&s.ndbcGustColorPalette};
    case 28:
        return {&s.ndbcWaveHtColorPalette};
    case 29:
        return {&s.ndbcWavePdColorPalette};
    case 30:
        return {&s.ndbcWaterTempColorPalette};
    // The one channel whose setting belongs to Configuration; the final true sends
    // ApplyPaletteToChannel down its separate write path, without FlushSettingsINI.
    case 31:
        return {&Configuration.terrainHypsometricTintPalette, {}, RequestHypsometricTextureUpdate, true};
    case 32:
        return {&GetMRMSProductPalette(), Fields(kMRMSPalettes), [] { MRMSPaletteRebuild = true; }};
    case 33:
        return {&s.generalPrecipTypingSleetPalette, {}, ResetPrecipTypePalettes};
    case 34:
        return {&s.lightningRenderingPalette, {}, [] { core::CallHook(core::PaletteHooks.ResetLightningPalette); }};
    case 35:
        return {&s.nexradL2PrecipTypingRainPalette, {}, ResetPrecipTypePalettes};
    case 36:
        return {&s.nexradL2PrecipTypingSnowPalette, {}, ResetPrecipTypePalettes};
    case 37:
        return {&s.nexradL2PrecipTypingFRPalette, {}, ResetPrecipTypePalettes};
    case 38:
        return {&s.nexradL2PrecipTypingSleetPalette, {}, ResetPrecipTypePalettes};
    case 55:
        return {GetCustomRadarPaletteName(), Fields(kCustomRadarPalettes),
                [] { nexrad_engine::CustomRadarRenderSlots.FreeRadarPaletteTextureFlag = true; }};
    // Channel 77 is element 0 and 78 is element 1; a choice for either writes the keys of the
    // whole array.
    case 77:
    case 78:
        return {&s.wpcWinterColorPalette[size_t(channel - 77)], Elements(s.wpcWinterColorPalette),
                [] { WinterPaletteChanged = true; }};
    default:
        break;
    }
    // Band n of the settings is element n (1..16), the band the key names.
    if (channel >= 39 && channel <= 54)
        return {&s.goesBandPals[size_t(channel - 38)], {}, group(2)};
    // Counts from element 0, unlike the GOES bands: the surface analysis panel opens 56 +
    // saFillIdx, so fill 3 is channel 59 and element 3.
    if (channel >= 56 && channel <= 60)
        return {&s.saFillPalettes[size_t(channel - 56)], Elements(s.saFillPalettes), group(1)};
    // Counts from element 1 like channels 39 to 54: 61 is element 1 and 76 is element 16. Only the
    // chosen band's key is written.
    if (channel >= 61 && channel <= 76)
        return {&s.goesExtendedBandPals[size_t(channel - 60)], {}, group(3)};
    // Numbers that no case or range covers, such as 1 or 12, end here with a null setting.
    return {};
}

bool PaletteLoaded(const std::string &name) {
    return !name.empty() && FindColorPalette(name) != nullptr;
}

// Set by the constructor, so that PaletteSelectorIfCreated can answer without creating the window.
TFrmPaletteSelector *gWindow = nullptr;

} // namespace

// A palette without steps gives a null image, and the test must come before front() and back(),
// which need at least one step.
QImage PaletteGlyph(const TMapColorPalette &palette) {
    const std::vector<TColorMapping> &steps = palette.colorPalette.colors;
    QImage glyph(100, 25, QImage::Format_RGB888);
    if (steps.empty())
        return {};
    // The ends of the gradient are the first and last step. Dividing by 99 lets column 99 reach v1
    // exactly: from -30 to 69, column 0 is -30, column 50 is 20 and column 99 is 69. A single step
    // gives one even colour.
    const float v0 = steps.front().value, v1 = steps.back().value;
    for (int k = 0; k < 100; ++k) {
        const uint32_t c = ColorMappingLookup(steps, true, v0 + (v1 - v0) * static_cast<float>(k) / 99.0f);
        // The looked-up colour carries red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7,
        // so 0xFF8000 becomes 255, 128, 0. Higher bits are dropped, as the glyph has no alpha.
        const QRgb rgb = qRgb(int((c >> 16) & 255), int((c >> 8) & 255), int(c & 255));
        for (int y = 0; y < 25; ++y)
            glyph.setPixel(k, y, rgb);
    }
    return glyph;
}

// Builds the controls and connects them, but stays hidden: SelectPalette shows the window. Closing
// it only hides it, since it is not set to delete itself on close.
TFrmPaletteSelector::TFrmPaletteSelector(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("FrmPaletteSelector");
    setWindowTitle("Palette Selector");
    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    button_ = new QPushButton("Layer empty", this);
    button_->setObjectName("sPalBtn");
    // Stays disabled until ShowCurrent has a palette to display.
    button_->setEnabled(false);
    button_->setIconSize(QSize(100, 25));
    up_ = new QToolButton(this);
    up_->setObjectName("sUpDown1Up");
    up_->setArrowType(Qt::UpArrow);
    down_ = new QToolButton(this);
    down_->setObjectName("sUpDown1Down");
    down_->setArrowType(Qt::DownArrow);
    auto *arrows = new QVBoxLayout;
    arrows->addWidget(up_);
    arrows->addWidget(down_);
    row->addWidget(button_, 1);
    row->addLayout(arrows);
    layout->addLayout(row);
    auto *bottom = new QHBoxLayout;
    label_ = new QLabel("Current: ", this);
    label_->setObjectName("sLabelFX1");
    auto *done = new QPushButton("Done", this);
    done->setObjectName("sSpeedButton1");
    bottom->addWidget(label_, 1);
    bottom->addWidget(done);
    layout->addLayout(bottom);
    menu_ = new QMenu(this);
    menu_->setObjectName("C1");
    gWindow = this;

    // The menu opens where the mouse was let go on the button.
    connect(button_, &QPushButton::released, this,
            [this] { menu_->popup(button_->mapToGlobal(button_->mapFromGlobal(QCursor::pos()))); });
    connect(up_, &QToolButton::clicked, this, [this] { StepPalette(-1); });
    connect(down_, &QToolButton::clicked, this, [this] { StepPalette(+1); });
    connect(done, &QPushButton::clicked, this, [this] { Done(); });
}

// Compares names exactly and takes the first match. UpdatePaletteGlyphs also uses the null result
// as its test for a palette without a glyph.
QImage TFrmPaletteSelector::Glyph(const std::string &paletteName) const {
    for (const TGlyph &g : glyphs_)
        if (g.name == paletteName)
            return g.image;
    return {};
}

void TFrmPaletteSelector::UpdatePaletteGlyphs(int mUpdate) {
    if (mUpdate < 0) {
        glyphs_.clear();
        // Held while the glyphs are drawn, since PaletteGlyph reads the steps of the shared list
        // directly. The menu is built later from the copies in glyphs_ and needs no lock.
        std::shared_lock lock(ColorPalettesLock);
        // Palettes without steps get no glyph, so neither the menu nor the arrows offer them.
        for (const TMapColorPalette &p : ColorPalettes)
            if (!p.colorPalette.colors.empty())
                glyphs_.push_back({p.name, PaletteGlyph(p)});
        return;
    }
    menu_->clear();
    auto *group = new QActionGroup(menu_);
    group->setExclusive(true);
    for (const TGlyph &g : glyphs_) {
        QAction *a = menu_->addAction(QIcon(QPixmap::fromImage(g.image)), QString::fromStdString(g.name));
        a->setCheckable(true);
        a->setChecked(g.name == current_);
        group->addAction(a);
        // The name is captured by value, because glyphs_ may be rebuilt while the action lives.
        // current_ is set first, as ShowCurrent reads it.
        connect(a, &QAction::triggered, this, [this, name = g.name] {
            current_ = name;
            ShowCurrent();
            ApplyPaletteToChannel(name);
        });
    }
    // On the first opening current_ is still empty and has no glyph, so the button is left alone
    // until SelectPalette picks a name.
    if (!Glyph(current_).isNull())
        ShowCurrent();
}

void TFrmPaletteSelector::ShowCurrent() {
    button_->setEnabled(true);
    button_->setText(QString::fromStdString(current_));
    button_->setIcon(QIcon(QPixmap::fromImage(Glyph(current_))));
    // The check marks are matched by menu text, so an action's text must remain the bare palette
    // name. setChecked does not emit triggered, so this does not apply the palette a second time.
    for (QAction *a : menu_->actions())
        a->setChecked(a->text().toStdString() == current_);
}

void TFrmPaletteSelector::SelectPalette(int objectIdx) {
    // The previous channel ends as with "Done": what it chose is written already.
    channel_ = objectIdx;
    const TPaletteChannel c = PaletteChannel(channel_);
    // A product without a palette setting keeps the palette on show.
    const std::string name = c.setting ? c.setting->load() : current_;
    // The fallback to "BW" changes only what the window shows; the setting keeps its name until
    // the user chooses a palette.
    if (PaletteLoaded(name))
        current_ = name;
    else if (PaletteLoaded("BW"))
        current_ = "BW";
    else
        return;
    label_->setText(QString::fromStdString("Current: " + current_));
    ShowCurrent();
    show();
    raise();
}

void TFrmPaletteSelector::StepPalette(int direction) {
    // Also keeps the remainder below from dividing by zero.
    if (glyphs_.empty())
        return;
    const auto it =
        std::find_if(glyphs_.begin(), glyphs_.end(), [this](const TGlyph &g) { return g.name == current_; });
    const int n = static_cast<int>(glyphs_.size());
    // A current palette without a glyph counts as position 0, so +1 leads to the second glyph and
    // -1 to the last.
    const int at = it == glyphs_.end() ? 0 : static_cast<int>(it - glyphs_.begin());
    // In C++ the remainder of a negative number is negative, hence the added n: with 5 glyphs, -1
    // from position 0 gives (-1 + 5) % 5 = 4, and +1 from position 4 gives 0.
    current_ = glyphs_[size_t(((at + direction) % n + n) % n)].name;
    ShowCurrent();
    ApplyPaletteToChannel(current_);
}

// Stores the name before the keys are written and before the follow-up runs, since both work from
// the setting. After "Done" channel_ is -1 and the call has no effect.
void TFrmPaletteSelector::ApplyPaletteToChannel(const std::string &paletteName) {
    if (paletteName.empty() || channel_ < 0)
        return;
    // Looked up again instead of kept from SelectPalette, so a choice goes to the product that is
    // current now, even if it changed while the window was open.
    const TPaletteChannel c = PaletteChannel(channel_);
    if (!c.setting)
        return;
    *c.setting = paletteName;
    if (c.configuration) {
        core::WriteSettingKey(c.setting);
    } else {
        // An empty list stands for the setting's own key. A group writes each of its keys, 14 for
        // MRMS, and the file is flushed once after them all.
        if (c.keys.empty())
            core::WriteSettingKey(c.setting, false);
        for (const void *field : c.keys)
            core::WriteSettingKey(field, false);
        FlushSettingsINI();
    }
    // Calling an empty std::function would throw, and the buoy channels have none.
    if (c.then)
        c.then();
    // The colour legends show the layers' palettes: they are built again with the new one.
    LegendRebuildRequested = true;
    label_->setText(QString::fromStdString("Current: " + paletteName));
}

void TFrmPaletteSelector::Done() {
    channel_ = -1;
    close();
}

// Created without a parent and kept for the rest of the run. As a widget it has to be created on
// the GUI thread, after the application object.
TFrmPaletteSelector *FrmPaletteSelector() {
    static TFrmPaletteSelector *window = new TFrmPaletteSelector;
    return window;
}

TFrmPaletteSelector *PaletteSelectorIfCreated() {
    return gWindow;
}

void ShowPaletteSelector(int Left, int Top, int Channel) {
    TFrmPaletteSelector *w = FrmPaletteSelector();
    w->move(Left, Top);
    // The glyphs are made only while there are none; palettes loaded later appear after another
    // UpdatePaletteGlyphs(-1).
    if (w->GlyphCount() == 0)
        w->UpdatePaletteGlyphs(-1);
    // Has to precede SelectPalette, whose ShowCurrent sets the check marks on the actions made
    // here.
    w->UpdatePaletteGlyphs(0);
    w->SelectPalette(Channel);
}
