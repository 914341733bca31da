// The "Terrain Engine" window.
#include "gis/terrain/terrain_form.h"

#include "core/settings.h"
#include "gis/terrain/terrain_draw.h"
#include "gis/terrain/terrain_sources.h"
#include "platform/ui/window_placement.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <mutex>

// Builds the terrain settings window and keeps its controls, the shared Configuration and the
// settings file in step. FillFromConfiguration copies the settings into the controls, and
// ReadControls copies the controls back. Most edits go through sTrackBar1Change, which reads the
// controls, marks the view as changed and saves the keys; some handlers add a pixel shader rebuild
// or a tile manager update on top. The flag filling_ keeps those handlers quiet during a fill, so
// a fill must come before the user can edit anything. A one-second timer also refreshes a note
// that explains why the latitude/longitude lines may not be visible.
TFrmTerrain *FrmTerrain = nullptr;
// Hook behind the terrain palette button. While it is null, a click on the button does nothing.
void (*ShowTerrainPalettePicker)() = nullptr;

namespace {

// Returns the same pointer with its concrete type, so a control can be created, named and assigned
// to its member in one expression.
template <class W> W *Named(W *w, const char *name) {
    w->setObjectName(name);
    return w;
}

// Sliders hold whole numbers only. Fractional settings are therefore scaled on the way in and out:
// FillFromConfiguration multiplies and ReadControls divides by the same factor, and the range
// given here is in slider steps.
QSlider *Track(const char *name, int lo, int hi) {
    auto *s = Named(new QSlider(Qt::Horizontal), name);
    s->setRange(lo, hi);
    return s;
}

// With two decimals the box rounds what it is given, so a setting with finer digits comes back
// rounded the next time ReadControls runs.
QDoubleSpinBox *Decimal(const char *name, double lo, double hi, double step) {
    auto *s = Named(new QDoubleSpinBox, name);
    s->setRange(lo, hi);
    s->setSingleStep(step);
    s->setDecimals(2);
    return s;
}

// For the status, ocean and coastline boxes the item index itself is the stored setting, so
// reordering or inserting items changes the meaning of saved values.
QComboBox *Combo(const char *name, const QStringList &items) {
    auto *c = Named(new QComboBox, name);
    c->addItems(items);
    return c;
}

QColor ToColor(const TRGBTriple &c) {
    return QColor(c.Red, c.Green, c.Blue);
}
// The initializer lists blue first because the triple is filled in blue, green, red order, while
// ToColor reads it by field name. Swapping the order here would exchange red and blue on each
// round trip.
TRGBTriple ToTriple(const QColor &c) {
    return TRGBTriple{static_cast<uint8_t>(c.blue()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.red())};
}
// The "color" property is the value that Swatch and ReadControls read back; the style sheet only
// displays it. Both are set here so that the button never shows one colour and stores another.
void SetSwatch(QPushButton *b, const QColor &c) {
    b->setProperty("color", c);
    b->setStyleSheet(QString("background-color: %1").arg(c.name()));
}
// Before the first SetSwatch the property does not exist, and the result is an invalid colour
// whose components read as 0, that is black. FillFromConfiguration sets all three swatches before
// ReadControls uses them.
QColor Swatch(const QPushButton *b) {
    return b->property("color").value<QColor>();
}

// Every field the window edits, written into the configuration file.
void WriteTerrainKeys() {
    const auto &c = Configuration;
    // Settings are identified by the address of their field, so c has to be a reference to
    // Configuration; a copy would have other addresses. A new control needs an entry here as well
    // as a line in FillFromConfiguration and one in ReadControls.
    const std::initializer_list<const void *> fields{&c.terrainDXTOptimize,
                                                     &c.terrainOceanOnlyHeight,
                                                     &c.latlonLinesOn,
                                                     &c.latlonLinesColor,
                                                     &c.latlonLinesWidth,
                                                     &c.latlonLinesDensity,
                                                     &c.latlonLinesAlpha,
                                                     &c.latlonLinesSecondary,
                                                     &c.latlonLinesOceanOnly,
                                                     &c.latlonLinesColorAdd,
                                                     &c.terrainHeight,
                                                     &c.terrainFixedLightAzimuth,
                                                     &c.terrainFixedZenith,
                                                     &c.terrainFixedLightZenith,
                                                     &c.terrainShading,
                                                     &c.terrainGlossiness,
                                                     &c.terrainHypsometricTinting,
                                                     &c.terrainHypsometricTintingBeforeLighting,
                                                     &c.terrainHypsometricDynamicRange,
                                                     &c.terrainHypsometricDynamicRangeRescaleSpeed,
                                                     &c.terrainOcean,
                                                     &c.terrainOceanMode,
                                                     &c.terrainOceanColor,
                                                     &c.terrainOceanLightingHighlight,
                                                     &c.terrainCoastlineShadowMode,
                                                     &c.terrainCoastlineShadowColor,
                                                     &c.terrainCoastlineShadowExponent,
                                                     &c.terrainOceanCoefficient,
                                                     &c.terrainOceanWaterLightWave,
                                                     &c.terrainOceanPerformanceWater,
                                                     &c.terrainOceanConstrainWaterToLightInverse,
                                                     &c.terrainOceanConstrainWaterToLight};
    // The keys are handed over one by one, and the configuration is written out once after the
    // loop rather than once per field.
    for (const void *field : fields)
        core::WriteSettingKey(field, false);
    WriteConfigurationSettingsINI();
}

} // namespace

// Creates all controls first and connects the handlers last, so the ranges and start values set
// along the way trigger no save. The controls do not show the real settings until
// FillFromConfiguration runs. Widgets made without a parent get one when they are added to a
// layout or tab, and are then owned by the window.
TFrmTerrain::TFrmTerrain(QWidget *parent) : QWidget(parent, Qt::Window) {
    setObjectName("FrmTerrain");
    setWindowTitle("Terrain Engine");
    auto *tabs = Named(new QTabWidget, "sPageControl1");
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tabs);

    // General
    auto *general = new QWidget;
    auto *g = new QFormLayout(general);
    sCheckBox2 = Named(new QCheckBox("DXT compression (higher CPU usage)"), "sCheckBox2");
    sSpeedButton1 = Named(new QPushButton("?"), "sSpeedButton1");
    g->addRow(sCheckBox2, sSpeedButton1);
    sCheckBox11 = Named(new QCheckBox(QString::fromUtf8("Ocean only for tiles above (\u00b0):")), "sCheckBox11");
    sSpinEdit1 = Named(new QSpinBox, "sSpinEdit1");
    // The upper limit of 64 also keeps the value within the int8_t that ReadControls casts it to.
    sSpinEdit1->setRange(1, 64);
    sSpinEdit1->setValue(4);
    g->addRow(sCheckBox11, sSpinEdit1);
    sGroupBox3 = Named(new QGroupBox("Latitude/Longitude Lines"), "sGroupBox3");
    // The check mark in the group's title is the on/off setting of the lines, and Qt disables the
    // controls inside the group while it is unchecked.
    sGroupBox3->setCheckable(true);
    auto *lines = new QFormLayout(sGroupBox3);
    sColorSelect3 = Named(new QPushButton("Color"), "sColorSelect3");
    lines->addRow(sColorSelect3);
    sDecimalSpinEdit2 = Decimal("sDecimalSpinEdit2", 0, 50, 0.05);
    lines->addRow("Width:", sDecimalSpinEdit2);
    sSpinEdit2 = Named(new QSpinBox, "sSpinEdit2");
    sSpinEdit2->setRange(1, 1000);
    lines->addRow("Density:", sSpinEdit2);
    sDecimalSpinEdit1 = Decimal("sDecimalSpinEdit1", 0, 1, 0.01);
    lines->addRow("Alpha:", sDecimalSpinEdit1);
    sCheckBox10 = Named(new QCheckBox("Secondary grid"), "sCheckBox10");
    sCheckBox12 = Named(new QCheckBox("Ocean only (if activated)"), "sCheckBox12");
    // These two exclude each other because they share the group box as parent, which is why a fill
    // only needs to check one of them. The zenith pair on the relief page works the same way.
    sRadioButton3 = Named(new QRadioButton("+ Color"), "sRadioButton3");
    sRadioButton4 = Named(new QRadioButton("- Color"), "sRadioButton4");
    lines->addRow(sCheckBox10, sCheckBox12);
    lines->addRow(sRadioButton3, sRadioButton4);
    LatLonNote = Named(new QLabel, "LatLonNote");
    LatLonNote->setWordWrap(true);
    LatLonNote->hide();
    lines->addRow(LatLonNote);
    g->addRow(sGroupBox3);
    tabs->addTab(general, "General");

    // Shaded relief
    auto *relief = new QWidget;
    auto *r = new QFormLayout(relief);
    // Steps of a hundredth: 0 to 1000 stands for a depth of 0 to 10, so position 250 is stored as
    // 2.5.
    sTrackBar1 = Track("sTrackBar1", 0, 1000);
    r->addRow("Depth (low - high):", sTrackBar1);
    sTrackBar2 = Track("sTrackBar2", 0, 360);
    r->addRow("Light azimuth:", sTrackBar2);
    sRadioButton1 = Named(new QRadioButton("Dynamic zenith from light position"), "sRadioButton1");
    sRadioButton2 = Named(new QRadioButton("Fixed light zenith (forced in Performance mode):"), "sRadioButton2");
    r->addRow(sRadioButton1);
    // Steps of a tenth: 0 to 900 stands for a zenith of 0 to 90, so position 455 is stored as
    // 45.5.
    sTrackBar3 = Track("sTrackBar3", 0, 900);
    r->addRow(sRadioButton2, sTrackBar3);
    sComboBox1 = Combo("sComboBox1", {"Off", "On - Normal", "On - Mask layer"});
    r->addRow("Status:", sComboBox1);
    sTrackBar5 = Track("sTrackBar5", 0, 1000);
    r->addRow("Highlight brightness:", sTrackBar5);
    tabs->addTab(relief, "Shaded Relief");

    // Hypsometric tinting
    auto *tint = new QWidget;
    auto *t = new QFormLayout(tint);
    sSpeedButton2 = Named(new QPushButton("Terrain palette..."), "sSpeedButton2");
    sCheckBox4 = Named(new QCheckBox("Activate\nHypsometric Tinting"), "sCheckBox4");
    sCheckBox1 = Named(new QCheckBox("Apply lighting on top of hypsometric tint "), "sCheckBox1");
    sCheckBox5 = Named(new QCheckBox("Real-time dynamic range rescaling\n(absolute elevations won't match palette)"),
                       "sCheckBox5");
    // The left end, 1, lies under the "Fast rescale" label, so larger numbers mean a more gradual
    // rescale. Zero cannot be chosen.
    sTrackBar4 = Track("sTrackBar4", 1, 100);
    t->addRow(sSpeedButton2);
    t->addRow(sCheckBox4);
    t->addRow(sCheckBox1);
    t->addRow(sCheckBox5);
    t->addRow(new QLabel("Fast rescale         -         Gradual rescale"));
    t->addRow(sTrackBar4);
    tabs->addTab(tint, "Hypsometric Tinting");

    // Ocean
    auto *ocean = new QWidget;
    auto *o = new QFormLayout(ocean);
    sCheckBox3 = Named(new QCheckBox("Activate Ocean"), "sCheckBox3");
    sComboBox2 = Combo("sComboBox2",
                       {"Solid color only (fast)", "Lighting + color (fast)", "Water/waves", "Water/waves + lighting"});
    sColorSelect2 = Named(new QPushButton("Ocean Color"), "sColorSelect2");
    sDecimalSpinEdit4 = Decimal("sDecimalSpinEdit4", 0, 10, 0.05);
    o->addRow(sCheckBox3, sComboBox2);
    o->addRow(sColorSelect2);
    o->addRow("Lighting highlight:", sDecimalSpinEdit4);
    auto *coast = Named(new QGroupBox("Coastline Shadow"), "sGroupBox1");
    auto *cl = new QFormLayout(coast);
    sComboBox3 = Combo("sComboBox3", {"Off", "Smooth", "Sharp"});
    sColorSelect1 = Named(new QPushButton("Color"), "sColorSelect1");
    sDecimalSpinEdit3 = Decimal("sDecimalSpinEdit3", 0, 20, 0.05);
    cl->addRow(sComboBox3, sColorSelect1);
    cl->addRow("Exponent:", sDecimalSpinEdit3);
    o->addRow(coast);
    auto *water = Named(new QGroupBox("Water/waves"), "sGroupBox2");
    auto *wl = new QFormLayout(water);
    sDecimalSpinEdit5 = Decimal("sDecimalSpinEdit5", 0, 10, 0.05);
    sCheckBox8 = Named(new QCheckBox("Light-wave effect"), "sCheckBox8");
    sCheckBox7 = Named(new QCheckBox("Performance water"), "sCheckBox7");
    sCheckBox9 = Named(new QCheckBox("Inverse light constraint"), "sCheckBox9");
    sCheckBox6 = Named(new QCheckBox("Constrain water to light"), "sCheckBox6");
    wl->addRow("Water coefficient:", sDecimalSpinEdit5);
    wl->addRow(sCheckBox8, sCheckBox7);
    wl->addRow(sCheckBox6, sCheckBox9);
    o->addRow(water);
    tabs->addTab(ocean, "Ocean");

    // Handlers: the common one, the template one, and the special ones.
    for (QSlider *s : {sTrackBar1, sTrackBar2, sTrackBar3, sTrackBar5})
        connect(s, &QSlider::valueChanged, this, &TFrmTerrain::sTrackBar1Change);
    // Switching from one radio button to the other toggles both, so the handler runs once for
    // each.
    for (QRadioButton *b : {sRadioButton1, sRadioButton2})
        connect(b, &QRadioButton::toggled, this, &TFrmTerrain::sTrackBar1Change);
    connect(sComboBox1, &QComboBox::currentIndexChanged, this, &TFrmTerrain::sTrackBar1Change);
    for (QCheckBox *b : {sCheckBox1, sCheckBox2, sCheckBox4, sCheckBox5, sCheckBox11})
        connect(b, &QCheckBox::toggled, this, &TFrmTerrain::sTrackBar1Change);
    for (QSpinBox *s : {sSpinEdit1, sSpinEdit2})
        connect(s, &QSpinBox::valueChanged, this, &TFrmTerrain::sTrackBar1Change);
    // The width, like the density above, goes to the common handler and does not rebuild shaders,
    // whereas the alpha of the lines is in the group below that does.
    connect(sDecimalSpinEdit2, &QDoubleSpinBox::valueChanged, this, &TFrmTerrain::sTrackBar1Change);

    // The controls from here to the group box use the handler that also rebuilds the pixel
    // shaders. A setting that selects or fills something in the shader templates belongs here;
    // with the common handler it would be saved, but the shaders in use would keep the old value.
    connect(sComboBox2, &QComboBox::currentIndexChanged, this, &TFrmTerrain::sComboBox2Change);
    for (QDoubleSpinBox *s : {sDecimalSpinEdit1, sDecimalSpinEdit3, sDecimalSpinEdit4, sDecimalSpinEdit5})
        connect(s, &QDoubleSpinBox::valueChanged, this, &TFrmTerrain::sComboBox2Change);
    for (QCheckBox *b : {sCheckBox6, sCheckBox7, sCheckBox8, sCheckBox9, sCheckBox10, sCheckBox12})
        connect(b, &QCheckBox::toggled, this, &TFrmTerrain::sComboBox2Change);
    for (QRadioButton *b : {sRadioButton3, sRadioButton4})
        connect(b, &QRadioButton::toggled, this, &TFrmTerrain::sComboBox2Change);
    connect(sGroupBox3, &QGroupBox::toggled, this, &TFrmTerrain::sComboBox2Change);
    connect(sGroupBox3, &QGroupBox::toggled, this, &TFrmTerrain::UpdateLatLonNote);
    // Tiles arrive (or the map mode changes) while the window is open.
    auto *noteTimer = new QTimer(this);
    noteTimer->setInterval(1000);
    connect(noteTimer, &QTimer::timeout, this, [this] {
        // Closing only hides the window and the timer keeps running, so this check spares a hidden
        // window the engine lock and the label update.
        if (isVisible())
            UpdateLatLonNote();
    });
    noteTimer->start();
    for (QPushButton *b : {sColorSelect1, sColorSelect2, sColorSelect3})
        connect(b, &QPushButton::clicked, this, [this, b] {
            const QColor chosen = platform::ui::ChooseColor(Swatch(b), this);
            // An invalid colour means that the dialog was cancelled; the swatch and the settings
            // stay as they were.
            if (!chosen.isValid())
                return;
            // The swatch must be set before the handler runs, because ReadControls takes the new
            // colour from the button.
            SetSwatch(b, chosen);
            sComboBox2Change();
        });

    connect(sComboBox3, &QComboBox::currentIndexChanged, this, &TFrmTerrain::sComboBox3Change);
    connect(sCheckBox3, &QCheckBox::toggled, this, &TFrmTerrain::sCheckBox3Click);
    // This slider has its own handler, which neither saves nor marks a view change at every step.
    connect(sTrackBar4, &QSlider::valueChanged, this, &TFrmTerrain::sTrackBar4Change);
    connect(sSpeedButton1, &QPushButton::clicked, this, &TFrmTerrain::sSpeedButton1Click);
    connect(sSpeedButton2, &QPushButton::clicked, this, &TFrmTerrain::sSpeedButton2Click);
}

// Loads every control from the current settings. Values outside a control's range are clamped to
// it, so a later edit stores the clamped value, since ReadControls reads all controls and not just
// the edited one.
void TFrmTerrain::FillFromConfiguration() {
    // Setting a control fires its change signal. Without this flag the first change would run
    // ReadControls and overwrite the settings not yet loaded with whatever the other controls
    // still hold.
    filling_ = true;
    const auto &c = Configuration;
    sCheckBox2->setChecked(c.terrainDXTOptimize.load());
    const int8_t oceanOnly = c.terrainOceanOnlyHeight.load();
    sCheckBox11->setChecked(oceanOnly > 0);
    // When the limit is off, the stored value is not a usable height, so the spin box keeps its
    // previous number, 4 in a new window, ready for when the option is switched on.
    if (oceanOnly > 0)
        sSpinEdit1->setValue(oceanOnly);
    sGroupBox3->setChecked(c.latlonLinesOn.load());
    SetSwatch(sColorSelect3, ToColor(c.latlonLinesColor.load()));
    sDecimalSpinEdit2->setValue(c.latlonLinesWidth.load());
    sSpinEdit2->setValue(c.latlonLinesDensity.load());
    sDecimalSpinEdit1->setValue(c.latlonLinesAlpha.load());
    sCheckBox10->setChecked(c.latlonLinesSecondary.load());
    sCheckBox12->setChecked(c.latlonLinesOceanOnly.load());
    (c.latlonLinesColorAdd.load() ? sRadioButton3 : sRadioButton4)->setChecked(true);
    // Rounds instead of truncating, so that a product just below a whole number does not drop the
    // slider by one step. A stored 1.25 gives position 125, which ReadControls turns back into
    // 1.25.
    sTrackBar1->setValue(static_cast<int>(std::lround(c.terrainHeight.load() * 100)));
    sTrackBar2->setValue(static_cast<int>(std::lround(c.terrainFixedLightAzimuth.load())));
    (c.terrainFixedZenith.load() ? sRadioButton2 : sRadioButton1)->setChecked(true);
    sTrackBar3->setValue(static_cast<int>(std::lround(c.terrainFixedLightZenith.load() * 10)));
    sComboBox1->setCurrentIndex(c.terrainShading.load());
    sTrackBar5->setValue(static_cast<int>(std::lround(c.terrainGlossiness.load() * 100)));
    sCheckBox4->setChecked(c.terrainHypsometricTinting.load());
    sCheckBox1->setChecked(c.terrainHypsometricTintingBeforeLighting.load());
    sCheckBox5->setChecked(c.terrainHypsometricDynamicRange.load());
    sTrackBar4->setValue(c.terrainHypsometricDynamicRangeRescaleSpeed.load());
    sCheckBox3->setChecked(c.terrainOcean.load());
    sComboBox2->setCurrentIndex(c.terrainOceanMode.load());
    SetSwatch(sColorSelect2, ToColor(c.terrainOceanColor.load()));
    sDecimalSpinEdit4->setValue(c.terrainOceanLightingHighlight.load());
    sComboBox3->setCurrentIndex(c.terrainCoastlineShadowMode.load());
    SetSwatch(sColorSelect1, ToColor(c.terrainCoastlineShadowColor.load()));
    sDecimalSpinEdit3->setValue(c.terrainCoastlineShadowExponent.load());
    sDecimalSpinEdit5->setValue(c.terrainOceanCoefficient.load());
    sCheckBox8->setChecked(c.terrainOceanWaterLightWave.load());
    sCheckBox7->setChecked(c.terrainOceanPerformanceWater.load());
    sCheckBox9->setChecked(c.terrainOceanConstrainWaterToLightInverse.load());
    sCheckBox6->setChecked(c.terrainOceanConstrainWaterToLight.load());
    filling_ = false;
}

// The reverse of FillFromConfiguration, with the same scale factors. Every setting is stored on
// every call, whichever control changed, so it relies on a completed fill. The fields are stored
// one after another, so a thread reading them meanwhile may see new values next to old ones.
void TFrmTerrain::ReadControls() {
    auto &c = Configuration;
    c.terrainDXTOptimize = sCheckBox2->isChecked();
    // One field holds both the check box and the number: checked with 4 stores 4, unchecked stores
    // -1, which the fill recognises as off because it is not above 0.
    c.terrainOceanOnlyHeight = static_cast<int8_t>(sCheckBox11->isChecked() ? sSpinEdit1->value() : -1);
    c.latlonLinesOn = sGroupBox3->isChecked();
    c.latlonLinesColor = ToTriple(Swatch(sColorSelect3));
    c.latlonLinesWidth = static_cast<float>(sDecimalSpinEdit2->value());
    c.latlonLinesDensity = sSpinEdit2->value();
    c.latlonLinesAlpha = static_cast<float>(sDecimalSpinEdit1->value());
    c.latlonLinesSecondary = sCheckBox10->isChecked();
    c.latlonLinesOceanOnly = sCheckBox12->isChecked();
    c.latlonLinesColorAdd = sRadioButton3->isChecked();
    c.terrainHeight = sTrackBar1->value() / 100.0f;
    c.terrainFixedLightAzimuth = static_cast<float>(sTrackBar2->value());
    // One flag covers both radio buttons: dynamic zenith checked gives false, anything else gives
    // true.
    c.terrainFixedZenith = !sRadioButton1->isChecked();
    c.terrainFixedLightZenith = sTrackBar3->value() / 10.0f;
    c.terrainShading = sComboBox1->currentIndex();
    c.terrainGlossiness = sTrackBar5->value() / 100.0f;
    c.terrainHypsometricTinting = sCheckBox4->isChecked();
    c.terrainHypsometricTintingBeforeLighting = sCheckBox1->isChecked();
    c.terrainHypsometricDynamicRange = sCheckBox5->isChecked();
    c.terrainHypsometricDynamicRangeRescaleSpeed = sTrackBar4->value();
    c.terrainOcean = sCheckBox3->isChecked();
    // A combo box without a selection reports -1, which the cast would turn into 255; the lower
    // bound makes it 0, the first item.
    c.terrainOceanMode = static_cast<uint8_t>(std::max(0, sComboBox2->currentIndex()));
    c.terrainOceanColor = ToTriple(Swatch(sColorSelect2));
    c.terrainOceanLightingHighlight = static_cast<float>(sDecimalSpinEdit4->value());
    c.terrainCoastlineShadowMode = static_cast<uint8_t>(std::max(0, sComboBox3->currentIndex()));
    c.terrainCoastlineShadowColor = ToTriple(Swatch(sColorSelect1));
    c.terrainCoastlineShadowExponent = static_cast<float>(sDecimalSpinEdit3->value());
    c.terrainOceanCoefficient = static_cast<float>(sDecimalSpinEdit5->value());
    c.terrainOceanWaterLightWave = sCheckBox8->isChecked();
    c.terrainOceanPerformanceWater = sCheckBox7->isChecked();
    c.terrainOceanConstrainWaterToLightInverse = sCheckBox9->isChecked();
    c.terrainOceanConstrainWaterToLight = sCheckBox6->isChecked();
}

// The common handler, also called first by the more specific ones. It runs on each slider step, so
// dragging applies and saves the settings continuously.
void TFrmTerrain::sTrackBar1Change() {
    if (filling_)
        return;
    ReadControls();
    // The terrain cache state is worked out from the time of the last view change, so a settings
    // edit is stamped like a movement of the map. Otherwise a cached picture could stay on screen
    // with the old settings.
    LastViewChangeTick = FrameTick.load();
    WriteTerrainKeys();
}

// Saves first and rebuilds second, because the shader templates are filled from the configuration
// and would otherwise get the previous values. The flag is tested again here since the early
// return in sTrackBar1Change does not end this method. The argument limits the rebuild to the
// pixel shaders.
void TFrmTerrain::sComboBox2Change() {
    sTrackBar1Change();
    if (!filling_)
        CreateTerrainShaders(true);
}

void TFrmTerrain::sComboBox3Change() {
    sTrackBar1Change();
    // The next frame loads the land-proximity file of the new mode.
    if (!filling_)
        CreateTerrainShaders(true);
}

// Switching the ocean on or off also raises the tile manager's settings counter, after the new
// value has been stored. There may be no tile manager yet, hence the null check.
void TFrmTerrain::sCheckBox3Click() {
    sTrackBar1Change();
    if (!filling_ && TileManager)
        ++TileManager->LevelSettingsBump;
}

// Changes the setting in memory only. It reaches the file with the next edit that goes through the
// common handler, or when the window closes.
void TFrmTerrain::sTrackBar4Change() {
    if (!filling_)
        Configuration.terrainHypsometricDynamicRangeRescaleSpeed = sTrackBar4->value();
}

void TFrmTerrain::sSpeedButton1Click() {
    QMessageBox::information(
        this, windowTitle(),
        "Activating this setting will, in Performance mode terrain, temporarily use more CPU when moving the map and "
        "loading new tiles in order to compress the render-to-texture terrain tile for potential render speed "
        "increases and lighter GPU load. Results will vary by hardware.");
}

void TFrmTerrain::sSpeedButton2Click() {
    if (ShowTerrainPalettePicker)
        ShowTerrainPalettePicker();
}

// Chooses at most one explanation, the most basic obstacle first: a hidden background is reported
// before missing tiles, since tiles would not help while the map mode hides them. With the lines
// switched off the note stays empty.
void TFrmTerrain::UpdateLatLonNote() {
    QString note;
    if (sGroupBox3->isChecked()) {
        bool tiles = false;
        {
            // The lock covers only the look at the root tile, so that the tile cannot be replaced
            // between the null test and the reads. It is released before the hook is called and
            // the label is changed.
            std::lock_guard engine(TerrainEngineLock);
            // The west root tile stands for the whole terrain here: one ready texture, image or
            // elevation, is enough to count as tiles having arrived.
            tiles = RootTileWest && (RootTileWest->ImageTexReady.load() || RootTileWest->ElevTexReady.load());
        }
        // An unset hook counts as a hidden background.
        if (!TerrainBackgroundOn || !TerrainBackgroundOn())
            note = "The lines are drawn on the terrain background, which the map mode hides: choose "
                   "\"Background\" or \"Both\" to see them.";
        else if (!TerrainEngineRunning.load() || !tiles)
            note = "The lines are drawn on the terrain tiles, and none has arrived from the tile host yet: "
                   "they show once the tiles do.";
    }
    LatLonNote->setText(note);
    LatLonNote->setVisible(!note.isEmpty());
}

// Updates the note before the window appears, instead of leaving an outdated one until the timer's
// next tick.
void TFrmTerrain::showEvent(QShowEvent *event) {
    UpdateLatLonNote();
    QWidget::showEvent(event);
}

// Catches changes that have not been saved yet, namely those of the rescale speed slider.
void TFrmTerrain::closeEvent(QCloseEvent *event) {
    WriteTerrainKeys();
    QWidget::closeEvent(event);
}

// The window is created on the first call and reused afterwards, as closing does not destroy it.
void ShowTerrainForm() {
    if (!FrmTerrain)
        FrmTerrain = new TFrmTerrain;
    // Refilled on every call, also when the window already exists, so that settings changed
    // elsewhere since the last time are shown and not overwritten by the next edit.
    FrmTerrain->FillFromConfiguration();
    FrmTerrain->show();
}
