/*
 * Builds the radar controls of the header bar and carries their changes to the engine. The
 * handlers write to the shared ProductsStatus and Settings and then ask the loader, the renderer
 * or a hook to follow; timers and the label methods bring the engine's state back to the controls.
 * Tilt captions arrive as one text under a lock and become tabs in TiltUpdateTimer, which keeps
 * the nearest tilt chosen. UpdateMapControlsFromSettings sets the controls from stored state, and
 * its order matters, because one of the handlers it calls writes settings back. Level 3 product
 * lists are built when their category opens and deleted when it closes.
 */
#include "radar_display/radar_ui_frame.h"

#include "radar/nexrad_engine.h"
#include "radar/nexrad_level2_load.h"
#include "radar/nexrad_level3_load.h"
#include "radar/nexrad_rayfront.h"
#include "radar_display/radar_site_labels_form.h"
#include "radar_display/radar_status_line.h"
#include "render/render.h"

#include "core/settings.h"
#include "platform/ui/silent_setters.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <mutex>

namespace radar_display {

TRadarFrameHooks RadarFrameHooks;
TRadarUIFrame *RadarUIFrame = nullptr;
// Atomic, so that another thread can test whether a frame exists. The frame itself is a Qt widget
// and may be used on the GUI thread only.
std::atomic<TRadarUIFrame *> PRadarFrame{nullptr};

// Indexed by the stored Level 2 product number. The order must match the numbers BuildMenus gives
// its items: 0 to 5 for the base products, 6 to 16 for the derived ones.
const char *const Level2ProductShortNames[17] = {
    "Reflectivity", "Velocity", "Spectrum Width", "ZDR",  "PHI", "CC",   "Dealiased BV", "SRV",           "Wind Shear",
    "G2G Shear",    "KDP",      "MEHS",           "POSH", "VIL", "VILD", "ET",           "Gust Potential"};

namespace {

// Lies outside the product numbers 0 to 16, so a header row is never taken for the current
// product.
constexpr int kHeaderTag = 101;

QString TabFontFamily() {
    return QFontDatabase::hasFamily("Roboto Condensed") ? "Roboto Condensed" : "Tahoma";
}

// Sizes are in pixels, not points, so the captions keep fitting the tilt tabs, whose size is also
// fixed in pixels.
QFont PixelFont(const QString &family, int pixels, bool bold) {
    QFont f(family);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// The program's style sheet sets every widget's text colour, over any palette: a colour of the
// frame's own (a status in red, greyed scan labels) goes into the widget's own style sheet.
void SetFontColour(QWidget *w, const QColor &c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
    const QString sheet = QString("color: %1;").arg(c.name());
    // Setting a style sheet makes Qt restyle the widget, and ApplyStatusLine comes here on every
    // sweep tick, so an unchanged colour is skipped. The call replaces whatever sheet the widget
    // had of its own.
    if (w->styleSheet() != sheet)
        w->setStyleSheet(sheet);
}

QColor Highlight() {
    return QApplication::palette().color(QPalette::Highlight);
}
QColor WindowFrame() {
    return QApplication::palette().color(QPalette::Mid);
}

// The Level 2 product menu, drawn by the frame: headers on dark blue, the current product marked.
class TL2ProdMenu : public QMenu {
public:
    using QMenu::QMenu;

protected:
    // The base painting is not called, so check marks, separators and icons would not appear
    // unless drawn here. Row geometry and mouse handling still come from QMenu.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        const QString family = TabFontFamily();
        for (QAction *a : actions()) {
            const QRect r = actionGeometry(a);
            const bool header = a->data().toInt() == kHeaderTag;
            QFont f(header ? (QFontDatabase::hasFamily("Roboto Condensed") ? "Roboto Condensed" : "Arial Black")
                           : family,
                    11);
            f.setBold(header);
            QColor back = Qt::black, text = Qt::white;
            // The order sets precedence: a header keeps its look under the mouse, and the row
            // under the mouse hides the mark of the current product.
            if (header) {
                back = QColor(0, 0, 30);
                text = QColor(239, 239, 240);
            } else if (a == activeAction()) {
                back = QColor(40, 40, 70);
            } else if (a->data().toInt() == int(ProductsStatus.nexradL2Product.load())) {
                back = QColor(30, 30, 80);
            }
            p.fillRect(r, back);
            p.setFont(f);
            p.setPen(text);
            const QFontMetrics m(f);
            // The ampersand marks a shortcut key in action texts and would be painted as it
            // stands. A caption 90 pixels wide in a row of 150 starts 30 pixels in; one wider than
            // the row starts 3 pixels in and loses its end.
            const QString caption = a->text().remove('&');
            const int w = m.horizontalAdvance(caption);
            const int x = w > r.width() ? r.left() + 3 : r.left() + (r.width() - w) / 2;
            const int y = r.top() + (r.height() - m.height()) / 2 + m.ascent();
            p.drawText(x, y, caption);
        }
    }
};

QPushButton *Button(const QString &text, QWidget *parent, const QString &hint = {}) {
    auto *b = new QPushButton(text, parent);
    b->setToolTip(hint);
    return b;
}

QCheckBox *Check(const QString &text, QWidget *parent, const QString &hint = {}) {
    auto *c = new QCheckBox(text, parent);
    c->setToolTip(hint);
    return c;
}

const char *const kSiteHint = "To change NEXRAD site, click on corresponding on-map Radar Site Label. Ensure Interact "
                              "mode is selected and that \"Radar Site Labels\" are turned on.";
const char *const kCellsHint = "NEXRAD Level 3 storm cell identifications; clickable as expanded storm path tracks in "
                               "Storm Cell Tracking Mode (see \"Radar Control\" dialog)";
const char *const kMLHint = "NEXRAD Level 3 Melting Layer (ML) isolines";
const char *const kLabelsHint = "Keyboard \"R\" key toggles radar site labels.";

// The 13 check items of the storm-track menu: caption and settings field, in menu order.
struct TTrackItem {
    const char *caption;
    // Points into the global Settings, so a write through it changes the live setting at once,
    // before any key is written to the file.
    core::TShared<bool> *field;
};
// The position of an entry ties it to the menu action at the same index of trackChecks. BuildMenus
// also places the alpha items by index 10, so an entry added before that one moves them unless the
// index is changed too.
std::vector<TTrackItem> TrackItems() {
    return {{"Continuous", &Settings.nexradTracksInterpolate},
            {"Show track interval lines", &Settings.nexradTracksShowIntervalLines},
            {"Show track interval times", &Settings.nexradTracksShowTimePoints},
            {"Use 3D track interval times", &Settings.nexradTracksTimePoints3D},
            {"Fill only", &Settings.nexradTracksFillOnly},
            {"Flash track fill", &Settings.nexradTracksFillFlash},
            {"Color tracks by reflectivity", &Settings.nexradTracksColorByReflectivityPalette},
            {"Show cell points with tracks", &Settings.nexradTracksShowCellPts},
            {"Show non-hail cells in Storm Cell Tracking Mode", &Settings.nexradTracksShowCellPtsTrackingMode},
            {"Color cell points by reflectivity", &Settings.nexradTracksCellPtColorByReflectivityPalette},
            {"Storm cell tracking mode path rollover show ETA only", &Settings.nexradTrackingModeRolloverETAOnly},
            {"Storm cell tracking mode show city ETA list", &Settings.nexradTracksShowImpactedCities},
            {"Pulsate MESO icons", &Settings.nexradTracksPulsateMESO}};
}

// The order in which the storm-track keys are written.
std::vector<const void *> TrackKeyOrder() {
    // Keys are named by the address of their setting. This list holds the same 13 settings as
    // TrackItems; one added there but not here would change in memory and never have its key
    // written by C1Click.
    return {&Settings.nexradTracksShowIntervalLines,
            &Settings.nexradTracksTimePoints3D,
            &Settings.nexradTracksShowTimePoints,
            &Settings.nexradTrackingModeRolloverETAOnly,
            &Settings.nexradTracksFillFlash,
            &Settings.nexradTracksColorByReflectivityPalette,
            &Settings.nexradTracksFillOnly,
            &Settings.nexradTracksInterpolate,
            &Settings.nexradTracksCellPtColorByReflectivityPalette,
            &Settings.nexradTracksShowCellPts,
            &Settings.nexradTracksShowCellPtsTrackingMode,
            &Settings.nexradTracksPulsateMESO,
            &Settings.nexradTracksShowImpactedCities};
}

// The whole text has to be a number with a decimal point: "1.3" parses, while "1.3/1.5" and an
// empty text give no value.
std::optional<double> ParseNumber(const QString &text) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

// A caption without its last character ("1.3°" → 1.3).
std::optional<double> TiltOf(const QString &caption) {
    // The last character is dropped without a look at what it is, so a caption must end in its
    // degree sign. "~2.5°" gives no value because of the leading sign.
    return caption.isEmpty() ? std::nullopt : ParseNumber(caption.left(caption.size() - 1));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Helpers

std::optional<uint8_t> AlphaFromAnswer(const std::string &answer) {
    // The whole answer must be an integer: "12a", " 12", an empty text and a number too long for
    // 64 bits are refused. A readable number out of range is clamped, so "300" gives 255 and "-5"
    // gives 0.
    long long v = 0;
    const char *b = answer.data(), *e = answer.data() + answer.size();
    const auto r = std::from_chars(b, e, v);
    if (answer.empty() || r.ec != std::errc() || r.ptr != e)
        return std::nullopt;
    return static_cast<uint8_t>(std::clamp<long long>(v, 0, 255));
}

// For an index outside the site table the result is false and both texts stay untouched.
bool RadarSiteHeaderTexts(int siteIdx, std::string &header, std::string &caption) {
    if (siteIdx < 0 || siteIdx >= NEXRADRadarSiteCount)
        return false;
    std::string code = NEXRADRadarSites[size_t(siteIdx)].id;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (char &c : code)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    header = code + (IsTDWRSite(code) ? " TDWR" : " NEXRAD");
    caption = std::string(NEXRADRadarSitePlaces[size_t(siteIdx)]) + " / Elev. " +
              std::to_string(NEXRADRadarSites[size_t(siteIdx)].elevation) + "'";
    // Long captions lose the word but keep the number: "Oklahoma City, OK / Elev. 1277'" has 31
    // characters and becomes "Oklahoma City, OK / 1277'" with 25. The slash stays as the
    // separator.
    if (caption.size() > 25)
        for (size_t at; (at = caption.find(" Elev.")) != std::string::npos;)
            caption.erase(at, 6);
    return true;
}

// Five tabs to a row of 37 pixels: 1 to 5 tabs give 37, 6 give 74 and 14 give 111. No tabs still
// give one row, since -1 / 5 is 0. The 5 must match the grid in TTiltTabs::Layout.
int TiltTabsHeight(int count) {
    return ((count - 1) / 5 + 1) * 37;
}

// ---------------------------------------------------------------------------------------------
// Tilt tabs

TTiltTabs::TTiltTabs(QWidget *parent) : QWidget(parent) {
    setLayout(new QGridLayout);
    layout()->setContentsMargins(0, 0, 0, 0);
    layout()->setSpacing(2);
}

// An index out of range means no tab is chosen, stored as -1. Every button is set again, because a
// click on the current tab has just unchecked it. onUserChange is not called, so code can select a
// tab without starting a load.
void TTiltTabs::setCurrentIndex(int index) {
    current_ = index >= 0 && index < count() ? index : -1;
    for (int i = 0; i < count(); ++i)
        tabs_[size_t(i)]->setChecked(i == current_);
}

// There is no range check: the index must be from 0 to count() - 1, so callers test currentIndex()
// for -1 first.
QString TTiltTabs::tabText(int index) const {
    return tabs_[size_t(index)]->text();
}

void TTiltTabs::setTabText(int index, const QString &text) {
    tabs_[size_t(index)]->setText(text);
}

void TTiltTabs::addTab(const QString &text) {
    auto *b = new QPushButton(text, this);
    b->setCheckable(true);
    b->setFixedSize(37, 21);
    QPalette p = b->palette();
    p.setColor(QPalette::ButtonText, Qt::white);
    b->setPalette(p);
    b->setFont(PixelFont(TabFontFamily(), 16, false));
    // The tab is looked up by its button at the time of the click. A captured index would go wrong
    // once removeTab has shifted the tabs behind the removed one.
    connect(b, &QPushButton::clicked, this, [this, b] {
        for (int i = 0; i < count(); ++i)
            if (tabs_[size_t(i)] == b)
                setCurrentIndex(i);
        if (onUserChange)
            onUserChange();
    });
    tabs_.push_back(b);
    // The first tab added becomes the current one, without a call to onUserChange.
    if (current_ < 0)
        setCurrentIndex(0);
    Layout();
}

void TTiltTabs::removeTab(int index) {
    // The button is deleted at once and leaves the grid with it, so this must not run from that
    // button's own click handler. The current index keeps its number unless it now lies past the
    // end: with five tabs and 4 current, removing the last gives 3, and an empty row gives -1.
    delete tabs_[size_t(index)];
    tabs_.erase(tabs_.begin() + index);
    if (current_ >= count())
        current_ = count() - 1;
    setCurrentIndex(current_);
    Layout();
}

void TTiltTabs::Layout() {
    auto *grid = static_cast<QGridLayout *>(layout());
    // Column 5 lies beyond the five in use and takes the spare width, which keeps the tabs
    // together on the left. Adding a button that is already in the grid moves it to its new cell;
    // index 7 goes to row 1, column 2.
    grid->setColumnStretch(5, 1);
    for (int i = 0; i < count(); ++i)
        grid->addWidget(tabs_[size_t(i)], i / 5, i % 5, Qt::AlignLeft | Qt::AlignTop);
}

// ---------------------------------------------------------------------------------------------
// Frame

TRadarUIFrame::TRadarUIFrame(QWidget *parent) : QFrame(parent) {
    setObjectName("RadarUIFrame");
    BuildControls();
    BuildMenus();
    // Published last, so whoever finds the pointer finds a frame with its controls and menus
    // built.
    PRadarFrame = this;
}

TRadarUIFrame::~TRadarUIFrame() {
    // Withdrawn before the child widgets go, which happens later in the base class destructor. The
    // plain global is cleared only if it still names this frame.
    PRadarFrame = nullptr;
    if (RadarUIFrame == this)
        RadarUIFrame = nullptr;
}

bool TRadarUIFrame::event(QEvent *e) {
    // The base class handles the request first; then the frame takes the size its layout now asks
    // for. This makes it follow controls that are shown or hidden, such as the tabs and the Level
    // 3 selector.
    const bool handled = QFrame::event(e);
    if (e->type() == QEvent::LayoutRequest)
        adjustSize();
    return handled;
}

void TRadarUIFrame::BuildControls() {
    // The frame lives in the header bar, 130 pixels high: its controls stand in columns side by side,
    // each column no taller than the header.
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(10);
    const auto column = [row] {
        auto *c = new QVBoxLayout;
        c->setSpacing(2);
        row->addLayout(c);
        return c;
    };
    QVBoxLayout *v = column();
    auto *radios = new QHBoxLayout;
    sRadioButton1 = new QRadioButton("Radar\nOff", this);
    sRadioButton1->setToolTip(
        "Disable/turn-off local radar site radial sweep data. NEXRAD Level 3 non-radial products (such as storm "
        "cell/TVS/Hail icons) can still be activated. Turn-off NEXRAD radar layers and use National Radar mosaic "
        "(Basic Layers) instead for large-scale/national monitoring or for long-duration radar loops.");
    // Checked before the toggled signals are connected below, so building the frame does not write
    // "Radar Off" into the product status.
    sRadioButton1->setChecked(true);
    sRadioButton2 = new QRadioButton("Level 3", this);
    sRadioButton2->setToolTip(
        "Fast-downloading, lightweight, efficient, quality-controlled local NEXRAD site radial radar data using "
        "scientifically established NWS algorithms to remove artifacts inherent in low-level Level 2 radar data. "
        "Somewhat lesser spatial resolution than Level 2 radar data, but preferable for many purposes. For detailed "
        "information on NEXRAD Level 3 data, refer to government publications \"ICD for the RPG to Class 1 User\" and "
        "\"ICD for the Product Specification\" (WSR-88D ROC).");
    sRadioButton3 = new QRadioButton("Level 2", this);
    sRadioButton3->setToolTip(
        "Full-resolution, heavy, slower downloading, raw NEXRAD Level 2 radial radar data. Offers higher spatial "
        "resolution than Level 3 radar data but consumes far more memory, bandwidth, and system resources. Unlike "
        "Level 3 radar data, Level 2 data is not quality-controlled with post-processing algorithms. Number of Level 2 "
        "volumes for animated loops is limited more than with Level 3. For detailed information, see government "
        "publication \"ICD for RDA/RPG\" (WSR-88D ROC).");
    for (QRadioButton *r : {sRadioButton1, sRadioButton2, sRadioButton3}) {
        radios->addWidget(r);
        // A change of level toggles two buttons, one off and one on. Acting on the one that goes
        // on gives a single call per change.
        connect(r, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                sRadioButton1ValueChanged();
        });
    }
    v->addLayout(radios);

    sLabel3 = new QLabel("Current Radar Site:", this);
    sLabel3->setToolTip(kSiteHint);
    v->addWidget(sLabel3);
    sPanel1 = new QFrame(this);
    sPanel1->setToolTip(kSiteHint);
    sPanel1->setFrameShape(QFrame::StyledPanel);
    auto *site = new QGridLayout(sPanel1);
    site->setContentsMargins(4, 2, 4, 2);
    rSiteHeader = new QLabel("KBOX NEXRAD", sPanel1);
    rSiteHeader->setToolTip(QString(kSiteHint).replace("To change NEXRAD site", "To select radar site"));
    QFont bold = rSiteHeader->font();
    bold.setBold(true);
    rSiteHeader->setFont(bold);
    rSiteCaption = new QLabel("Boston, MA / Elev 118'", sPanel1);
    rSiteCaption->setToolTip(kSiteHint);
    sBadgeBtn1 = Button("i", sPanel1, kSiteHint);
    sBadgeBtn1->setFixedWidth(20);
    site->addWidget(rSiteHeader, 0, 0);
    site->addWidget(sBadgeBtn1, 0, 1);
    site->addWidget(rSiteCaption, 1, 0, 1, 2);
    v->addWidget(sPanel1);
    v->addStretch(1);

    v = column();
    // The product button and the tilt tabs; the Level 3 selector and the Tiltmerge indicator take
    // their place when shown.
    sSpeedButton5 = Button("Reflectivity", this);
    // The menu is made later, in BuildMenus; the handler reads the member at the click, so that
    // order does no harm.
    connect(sSpeedButton5, &QPushButton::clicked, this, [this] { L2Prods->popup(QCursor::pos()); });
    v->addWidget(sSpeedButton5);
    tiltSelect = new TTiltTabs(this);
    // Passing a sender marks the change as the user's, which is what makes tiltSelectChange ask
    // the loader for data.
    tiltSelect->onUserChange = [this] { tiltSelectChange(tiltSelect); };
    v->addWidget(tiltSelect);
    L3ProductSelector = new QWidget(this);
    L3ProductSelector->setObjectName("L3ProductSelector");
    new QVBoxLayout(L3ProductSelector);
    L3ProductSelector->layout()->setContentsMargins(0, 0, 0, 0);
    L3ProductSelector->layout()->setSpacing(1);
    // The category list with its opened product lists outgrows the header: it scrolls.
    L3ProductSelectorScroll = new QScrollArea(this);
    L3ProductSelectorScroll->setObjectName("L3ProductSelectorScroll");
    L3ProductSelectorScroll->setWidgetResizable(true);
    L3ProductSelectorScroll->setFrameShape(QFrame::NoFrame);
    L3ProductSelectorScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Nor does it scroll sideways: with its scroll bar shown, a category title wider than the room
    // left let it scroll right whenever an opened list was brought into view, and every name lost
    // its start ("~2.5°" read "-2.5°"). A long title loses its end instead.
    QScrollBar *sideways = L3ProductSelectorScroll->horizontalScrollBar();
    connect(sideways, &QScrollBar::valueChanged, sideways, [sideways](int value) {
        if (value != 0)
            sideways->setValue(0);
    });
    // as tall as the header's column lets it be, a few rows at least
    // as wide as the header's column (160 px at the least), so that the names show whole
    L3ProductSelectorScroll->setMinimumWidth(160);
    L3ProductSelectorScroll->setMinimumHeight(96);
    L3ProductSelectorScroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    L3ProductSelectorScroll->setWidget(L3ProductSelector);
    L3ProductSelectorScroll->hide();
    v->addWidget(L3ProductSelectorScroll, 1);
    tiltmergeIndicator = new QFrame(this);
    tiltmergeIndicator->setFrameShape(QFrame::StyledPanel);
    auto *tm = new QVBoxLayout(tiltmergeIndicator);
    tm->addWidget(new QLabel("\n\nTiltmerge™ Activated", tiltmergeIndicator));
    sBitBtn3 = Button("Deactivate", tiltmergeIndicator);
    connect(sBitBtn3, &QPushButton::clicked, this, [this] { sBitBtn3Click(sBitBtn3); });
    tm->addWidget(sBitBtn3);
    tiltmergeIndicator->hide();
    v->addWidget(tiltmergeIndicator);
    v->addStretch(1);

    v = column();

    mapMode0 = Button("Activate Rayfront", this,
                      "(Level 2 only) Activates exclusive Rayfront feature on in-progress NEXRAD Level 2 radar sweeps. "
                      "The user must have selected a tilt and radar product currently being scanned by the radar in "
                      "order for Rayfront to operate. The live sweep indicator to the right estiamtes the radar's "
                      "current beam position and tilt/sweep type.");
    mapMode0->setCheckable(true);
    connect(mapMode0, &QPushButton::clicked, this, [this] { mapMode0Click(mapMode0); });
    v->addWidget(mapMode0);
    auto *live = new QGridLayout;
    sLabelFX9 = new QLabel("Live sweep:", this);
    sLabelFX10 = new QLabel("--°/--°", this);
    sCheckBox4 = Check("", this);
    sCheckBox4->setChecked(true);
    // The live sweep switch shares its handler with the site label switch; that handler stores
    // both.
    connect(sCheckBox4, &QCheckBox::clicked, this, [this] { sSlider1Click(sCheckBox4); });
    sGauge1 = new QProgressBar(this);
    // The range is that of the gauge value in the status line, and a full bar is the resting
    // state.
    sGauge1->setRange(0, 360);
    sGauge1->setValue(360);
    sGauge1->setFormat("%p%");
    live->addWidget(sCheckBox4, 0, 0);
    live->addWidget(sLabelFX9, 0, 1);
    live->addWidget(sLabelFX10, 0, 2);
    live->addWidget(sGauge1, 1, 0, 1, 3);
    v->addLayout(live);
    v->addStretch(1);

    v = column();
    sLabelFX12 = new QLabel("Status: Awaiting activation (L2)...", this);
    sLabelFX12->setObjectName("sLabelFX12");
    sLabelFX12->setWordWrap(true);
    // The text changes while data loads. A fixed width with wrapping keeps the columns to the
    // right from moving with it.
    sLabelFX12->setFixedWidth(170);
    sLabelFX13 = new QLabel("NRT: ---", this);
    auto *scan = new QHBoxLayout;
    sLabelFX6 = new QLabel("VCP: --", this);
    sLabel1 = new QLabel("AVSET", this);
    sLabel2 = new QLabel("SAILS", this);
    scan->addWidget(sLabelFX6);
    scan->addWidget(sLabel1);
    scan->addWidget(sLabel2);
    v->addWidget(sLabelFX12);
    v->addWidget(sLabelFX13);
    v->addLayout(scan);
    v->addStretch(1);

    v = column();
    auto *overlays = new QGridLayout;
    overlays->setVerticalSpacing(2);
    sCheckBox10 = Check("", this, kCellsHint);
    sSpeedButton3 = Button("Cells", this, kCellsHint);
    sCheckBox5 = Check("", this, kMLHint);
    sSpeedButton4 = Button("ML", this, kMLHint);
    sCheckBox11 = Check("TVS", this, "NEXRAD Level 3 Tornado Vortex Signature (TVS) detection icons");
    sCheckBox9 = Check("Hail", this, "NEXRAD Level 3 Hail size detection icons");
    sCheckBox1 = Check("MESO", this, "NEXRAD Level 3 Mesocyclone detection icons");
    overlays->addWidget(sCheckBox10, 0, 0);
    overlays->addWidget(sSpeedButton3, 0, 1);
    overlays->addWidget(sCheckBox5, 0, 2);
    overlays->addWidget(sSpeedButton4, 0, 3);
    overlays->addWidget(sCheckBox11, 1, 0, 1, 2);
    overlays->addWidget(sCheckBox9, 1, 2);
    overlays->addWidget(sCheckBox1, 1, 3);
    v->addLayout(overlays);
    // Connected to clicked rather than toggled, so setting a box from code does not write the
    // status or start a request.
    for (QCheckBox *c : {sCheckBox10, sCheckBox5, sCheckBox11, sCheckBox9, sCheckBox1})
        connect(c, &QCheckBox::clicked, this, [this] { sCheckBox10Click(); });
    connect(sSpeedButton3, &QPushButton::clicked, this, [this] { tracksPopup->popup(QCursor::pos()); });
    connect(sSpeedButton4, &QPushButton::clicked, this, [this] {
        // The marks are set afresh each time the menu opens. The items are independent check
        // items, so a click toggles just its own mark and would otherwise leave two tilts marked.
        // The stored number counts from 1, the items from 0.
        for (size_t i = 0; i < mlItems.size(); ++i)
            mlItems[i]->setChecked(int(i) + 1 == ProductsStatus.nexradMeltingLayerElevationIdx.load());
        mlPopup->popup(QCursor::pos());
    });

    // Under the overlay switches: the radar control, the site labels and the smoothing.
    auto *bottom = new QGridLayout;
    bottom->setVerticalSpacing(2);
    sSpeedButton2 = Button("Radar Control", this);
    connect(sSpeedButton2, &QPushButton::clicked, this, [] { core::CallHook(RadarFrameHooks.ShowRadarControl); });
    sSlider1 = Check("", this, kLabelsHint);
    connect(sSlider1, &QCheckBox::clicked, this, [this] { sSlider1Click(sSlider1); });
    sSpeedButton1 = Button("Site Labels", this, kLabelsHint);
    connect(sSpeedButton1, &QPushButton::clicked, this, [] { ShowRadarSiteLabelSettings(); });
    sCheckBox3 = Check("Smoothing", this,
                       "Applies spatial smoothing (bilinear intepolation) to applicable radar data moments (most "
                       "commonly used for Reflectivity).");
    sCheckBox3->setChecked(true);
    connect(sCheckBox3, &QCheckBox::clicked, this, [this] { sCheckBox3Click(); });
    bottom->addWidget(sSpeedButton2, 0, 0);
    bottom->addWidget(sSlider1, 0, 1);
    bottom->addWidget(sSpeedButton1, 0, 2);
    bottom->addWidget(sCheckBox3, 1, 0, 1, 3);
    v->addLayout(bottom);
    v->addStretch(1);
    row->addStretch(1);

    // None of the three timers is started here. TiltUpdate stops itself at its first tick and so
    // acts once per start, ApplyNEXRADProdStatusTimer stops after its second, and SweepUpdate
    // starts when the level changes and keeps running.
    TiltUpdate = new QTimer(this);
    TiltUpdate->setInterval(1);
    connect(TiltUpdate, &QTimer::timeout, this, [this] { TiltUpdateTimer(TiltUpdate); });
    SweepUpdate = new QTimer(this);
    SweepUpdate->setInterval(100);
    connect(SweepUpdate, &QTimer::timeout, this, [this] { SweepUpdateTimer(); });
    ApplyNEXRADProdStatusTimer = new QTimer(this);
    ApplyNEXRADProdStatusTimer->setInterval(2500);
    connect(ApplyNEXRADProdStatusTimer, &QTimer::timeout, this, [this] { ApplyNEXRADProdStatusTimerTimer(); });
}

void TRadarUIFrame::BuildMenus() {
    tracksPopup = new QMenu(this);
    for (const TTrackItem &item : TrackItems()) {
        QAction *a = tracksPopup->addAction(item.caption);
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this] { C1Click(); });
        // Only the check items go into this list, so its indices still match TrackItems after the
        // alpha items have been put into the menu.
        trackChecks.push_back(a);
    }
    // The alpha items follow "Color cell points by reflectivity".
    QAction *before = trackChecks[10];
    C5 = new QAction("Change track fill alpha...", tracksPopup);
    C6 = new QAction("Change track fill outer alpha...", tracksPopup);
    D1 = new QAction("Change track fill flash low alpha...", tracksPopup);
    for (QAction *a : {C5, C6, D1}) {
        // Each goes in front of the same item, so they end up in the order of this loop.
        tracksPopup->insertAction(before, a);
        connect(a, &QAction::triggered, this, [this, a] { AlphaClick(a); });
    }

    mlPopup = new QMenu(this);
    int tag = 0;
    for (const char *caption :
         {"0.5° Tilt", "0.9° Tilt", "1.3°/1.5° Tilt", "1.8° Tilt", "2.4°/2.5° Tilt", "3.1°/3.4°/3.5° Tilt"}) {
        QAction *a = mlPopup->addAction(caption);
        a->setCheckable(true);
        // The tag is captured by value, so each item keeps its own number from 0 to 5 while the
        // counter moves on.
        connect(a, &QAction::triggered, this, [this, tag] { mlt1Click(tag); });
        mlItems.push_back(a);
        ++tag;
    }

    L2Prods = new TL2ProdMenu(this);
    // Headers have no handler connected, so choosing one changes no product.
    auto header = [this](const char *caption) {
        QAction *a = L2Prods->addAction(caption);
        a->setData(kHeaderTag);
        return a;
    };
    // The index is both the item's data, which the menu's painting compares with the current
    // product, and the number R1Click stores.
    auto product = [this](const char *caption, int index) {
        QAction *a = L2Prods->addAction(caption);
        a->setData(index);
        connect(a, &QAction::triggered, this, [this, index] { R1Click(index); });
        l2Items.push_back(a);
    };
    header("Base Level 2 Products");
    // One counter runs through both groups: the base products take 0 to 5 and the derived ones go
    // on from 6 to 16. Inserting a caption renumbers those after it, and with them the meaning of
    // a stored product.
    int index = 0;
    for (const char *caption : {"Reflectivity", "Base Velocity", "Spectrum Width", "ZDR", "PHI", "CC"})
        product(caption, index++);
    header("Derived Level 2 Products")->setEnabled(false);
    for (const char *caption :
         {"Base Velocity (Dealiased)", "Storm-Relative Velocity (Dealiased)", "Wind Shear (Azimuthal)",
          "Gate-to-Gate Shear", "KDP (Specific Differential Phase)", "MEHS (Mean Estimated Hail Size)",
          "POSH (Probability of Severe Hail)", "VIL (Vertically Integrated Liquid)", "VILD (VIL Density)",
          "ET (Echo Tops)", "Downdraft Gust Potential"})
        product(caption, index++);
}

// ---- Radar level ----

void TRadarUIFrame::sRadioButton1ValueChanged() {
    // The earlier state is read before it is overwritten; the tests below need both.
    const bool wasOn = ProductsStatus.nexradOn, wasLevel2 = ProductsStatus.nexradLevel2;
    ProductsStatus.nexradLevel2 = sRadioButton3->isChecked();
    ProductsStatus.nexradOn = !sRadioButton1->isChecked();
    // This holds when Level 2 is chosen from "Radar Off". Coming from Level 3 the radar was on
    // already, and no restart is asked for.
    if (ProductsStatus.nexradLevel2 && ProductsStatus.nexradOn != wasOn)
        NEXRADLevel2Restart = true;
    // Tiltmerge does not outlive a change to Level 3. The Radar Control dialog shows the same
    // state, so it is refreshed if it exists.
    if (ProductsStatus.nexradOn && !ProductsStatus.nexradLevel2 && NEXRADTiltmergeOn) {
        NEXRADTiltmergeOn = false;
        SetTiltmergeUI();
        if (core::AskHook(RadarFrameHooks.RadarControlExists, false))
            core::CallHook(RadarFrameHooks.RadarControlTiltmergeRefresh);
    }
    // The new state is in ProductsStatus before it is saved and applied, and the loader is asked
    // after that, so it works from the new choice.
    SaveProductStatus();
    ApplyNEXRADRadarState();
    RequestNEXRADLoaderUpdate(false);
    // The legend follows at the next frame: "Radar Off" takes the NEXRAD legend away.
    LegendRebuildRequested = true;
    // "Radar Off" counts as not Level 2: going there from Level 2 brings up the Level 3 controls,
    // while going there from Level 3 converts nothing.
    if (ProductsStatus.nexradLevel2 != wasLevel2) {
        ConvertUI(ProductsStatus.nexradLevel2);
        SweepUpdate->start();
    }
}

// Switches the middle column between the Level 2 tabs and the Level 3 selector. Every call also
// ends Tiltmerge, including those from UpdateMapControlsFromSettings.
void TRadarUIFrame::ConvertUI(bool toLevel2) {
    NEXRADTiltmergeOn = false;
    SetTiltmergeUI();
    // SetTiltmergeUI has just judged the tabs by the selector's earlier state, so their visibility
    // is settled here, after it.
    tiltSelect->setVisible(toLevel2);
    mapMode0->setEnabled(toLevel2);
    sGauge1->setEnabled(toLevel2);
    sCheckBox4->setEnabled(toLevel2);
    L3ProductSelector->setVisible(!toLevel2);
    L3ProductSelectorScroll->setVisible(!toLevel2);
    sSpeedButton5->setEnabled(toLevel2);
    SetL2SelectionUI();
    // Swaps the level in the waiting text at once, "(L2)" for "(L3)" or back, instead of leaving
    // it to the next status tick. Other texts are left alone.
    QString status = sLabelFX12->text();
    if (status.contains("Awaiting activation")) {
        status.replace(toLevel2 ? "L3" : "L2", toLevel2 ? "L2" : "L3");
        sLabelFX12->setText(status);
    }
}

// ---- Level 2 product and tilts ----

void TRadarUIFrame::R1Click(int tag) {
    // The product changes only while Level 2 is selected; the save and the requests below run
    // either way.
    if (sRadioButton3->isChecked())
        ProductsStatus.nexradL2Product = static_cast<uint8_t>(tag);
    SaveProductStatus();
    RequestNEXRADLoaderUpdate(false);
    SetL2SelectionUI();
}

void TRadarUIFrame::SetL2SelectionUI() {
    const int p = ProductsStatus.nexradL2Product;
    // The product button names the product shown: the Level III one in Level III mode.
    const int p3 = ProductsStatus.nexradL3Product;
    // The Level 3 name needs both the stored status and the radio button to be off Level 2. A
    // product number outside its table leaves the caption as it was.
    if (!ProductsStatus.nexradLevel2 && !sRadioButton3->isChecked() && p3 >= 0 && p3 < NEXRADLevel3ProductCount)
        sSpeedButton5->setText(QString::fromUtf8(NEXRADLevel3Products[size_t(p3)].name));
    else if (p >= 0 && p < 17)
        sSpeedButton5->setText(Level2ProductShortNames[p]);
    // The tabs work for products 0 to 10, Reflectivity to KDP. From 11 on, MEHS to Gust Potential,
    // they are greyed.
    tiltSelect->setEnabled(p <= 10);
}

// Reads NEXRADTiltmergeOn and changes nothing but the controls, so it can be called again at any
// time. The selector is asked with isHidden(), which tells its own state even while the frame
// around it is not on screen.
void TRadarUIFrame::SetTiltmergeUI() {
    const bool on = NEXRADTiltmergeOn;
    tiltmergeIndicator->setVisible(on);
    sSpeedButton5->setVisible(!on);
    // The Level 3 selector stands where the tabs would be.
    tiltSelect->setVisible(!on && L3ProductSelector->isHidden());
    SetL2SelectionUI();
}

// Rebuilds the tabs from the caption text the engine left, a list separated by semicolons. It runs
// as a timer tick and is also called directly when the controls are loaded; with no text waiting
// it changes nothing.
void TRadarUIFrame::TiltUpdateTimer(QObject *) {
    TiltUpdate->stop();
    std::string text;
    {
        std::lock_guard lock(NEXRADLevel2TiltsLock);
        // The swap takes the text and leaves the shared one empty, so each list is used once. The
        // lock covers just the swap and is not held during the widget work.
        text.swap(NEXRADTiltListText);
    }
    if (text.empty())
        return;
    double previous = -1;
    // The chosen tilt is remembered by its angle, since the same index can mean another tilt in
    // the new list. -1 stands for no tab or an unreadable caption.
    if (tiltSelect->currentIndex() >= 0)
        previous = ParseNumber(tiltSelect->tabText(tiltSelect->currentIndex()).remove("°")).value_or(-1);
    const QStringList captions = QString::fromStdString(text).split(';');
    setUpdatesEnabled(false);
    // Existing tabs are renamed and only the difference in number is added or removed. Updates are
    // off meanwhile, so the half-changed row is not painted.
    for (int i = 0; i < captions.size(); ++i) {
        if (i < tiltSelect->count())
            tiltSelect->setTabText(i, captions[i]);
        else
            tiltSelect->addTab(captions[i]);
    }
    while (tiltSelect->count() > captions.size())
        tiltSelect->removeTab(int(captions.size()));
    if (tiltSelect->count() == 1) {
        tiltSelect->setCurrentIndex(0);
    } else if (tiltSelect->count() > 1 && previous > -1) {
        // Picks the tilt nearest to the earlier one: with 1.3 before and 0.5, 0.9 and 1.5 now, the
        // differences are 0.8, 0.4 and 0.2, so index 2 wins. On a tie the earlier tab stays. A
        // caption that is not a number ends the search and chooses the first tab.
        int best = 0;
        double bestDiff = 0;
        for (int i = 0; i < tiltSelect->count(); ++i) {
            const std::optional<double> t = TiltOf(tiltSelect->tabText(i));
            if (!t) {
                best = 0;
                break;
            }
            const double d = std::fabs(*t - previous);
            if (i == 0 || d < bestDiff) {
                best = i;
                bestDiff = d;
            }
        }
        tiltSelect->setCurrentIndex(best);
        NEXRADTiltIndex = static_cast<int8_t>(best);
    }
    tiltSelect->setFixedHeight(TiltTabsHeight(tiltSelect->count()));
    setUpdatesEnabled(true);
    // Without a sender this restyles the tabs and stores the index but asks for no load.
    tiltSelectChange(nullptr);
}

void TRadarUIFrame::tiltSelectChange(QObject *Sender) {
    const QString family = TabFontFamily();
    for (int i = 0; i < tiltSelect->count(); ++i) {
        const bool active = i == tiltSelect->currentIndex();
        QPushButton *t = tiltSelect->tab(i);
        t->setFont(PixelFont(family, active ? 18 : 16, active));
        // Tabs drawn as dark buttons so that the white captions read.
        t->setStyleSheet(QString("QPushButton { background: rgb(28, 28, 40); border: 1px solid rgb(70, 70, 90); "
                                 "padding: 0px; color: %1; }")
                             .arg(active ? "rgb(0, 90, 255)" : "white"));
    }
    // Stored as a signed byte, so -1 for "no tab" comes through unchanged.
    NEXRADTiltIndex = static_cast<int8_t>(tiltSelect->currentIndex());
    if (Sender)
        RequestNEXRADLoaderUpdate(false);
}

// ---- Rayfront and Tiltmerge ----

void TRadarUIFrame::mapMode0Click(QObject *Sender) {
    // A click has toggled the button already; a call without one toggles it here.
    if (Sender != mapMode0)
        mapMode0->setChecked(!mapMode0->isChecked());
    const bool down = mapMode0->isChecked();
    // The status line reads this flag too, and with a partial scan it turns to the Rayfront text.
    nexrad_engine::Level2RenderSlots.RayfrontMode = down;
    QFont f = mapMode0->font();
    f.setBold(down);
    mapMode0->setFont(f);
    mapMode0->setText(down ? "Rayfront Activated" : "Activate Rayfront");
    ApplyNEXRADRadarState();
}

void TRadarUIFrame::sBitBtn3Click(QObject *) {
    NEXRADTiltmergeOn = false;
    SetTiltmergeUI();
    if (core::AskHook(RadarFrameHooks.RadarControlExists, false))
        core::CallHook(RadarFrameHooks.RadarControlTiltmergeRefresh);
    RequestNEXRADLoaderUpdate(false);
}

// Applies the product status twice after one start, at about 2.5 s and again 2.8 s later. The
// interval itself remembers which tick this is: 2500 means the first, and the second stops the
// timer and puts 2500 back for the next start. The starting interval in BuildControls must
// therefore stay at or below 2500.
void TRadarUIFrame::ApplyNEXRADProdStatusTimerTimer() {
    if (RadarUIFrame)
        RadarUIFrame->SetTiltmergeUI();
    if (ApplyNEXRADProdStatusTimer->interval() <= 2500) {
        ApplyNEXRADProdStatusTimer->setInterval(2800);
    } else {
        ApplyNEXRADProdStatusTimer->stop();
        ApplyNEXRADProdStatusTimer->setInterval(2500);
    }
    ApplyNEXRADRadarState();
    RequestNEXRADLoaderUpdate(false);
}

// ---- Overlays and storm-track options ----

void TRadarUIFrame::sCheckBox10Click() {
    ProductsStatus.nexradTracks = sCheckBox10->isChecked();
    ProductsStatus.nexradMeltingLayer = sCheckBox5->isChecked();
    ProductsStatus.nexradMESOIcons = sCheckBox1->isChecked();
    ProductsStatus.nexradTVSIcons = sCheckBox11->isChecked();
    ProductsStatus.nexradHAILIcons = sCheckBox9->isChecked();
    SaveProductStatus();
    core::CallHook(core::ProductHooks.RequestNEXRADLevel3NonRadialUpdate, false);
}

void TRadarUIFrame::mlt1Click(int tag) {
    // The menu counts tilts from 0 and the status from 1, so "0.5° Tilt" is stored as 1. The
    // frames on hand are cleared before the request, so isolines of the earlier tilt do not stay
    // among the new ones.
    ProductsStatus.nexradMeltingLayerElevationIdx = static_cast<uint8_t>(tag + 1);
    core::CallHook(RadarFrameHooks.ClearMeltingLayerFrames);
    core::CallHook(core::ProductHooks.RequestNEXRADLevel3NonRadialUpdate, false);
}

void TRadarUIFrame::C1Click() {
    // The tag is nonzero while UpdateMapControlsFromSettings fills the checks. Storing then would
    // write marks not yet loaded over the settings.
    if (tracksPopupTag != 0)
        return;
    const std::vector<TTrackItem> items = TrackItems();
    for (size_t i = 0; i < items.size(); ++i)
        *items[i].field = trackChecks[i]->isChecked();
    // All fields are set before the first key is written, and the file is flushed once after the
    // last.
    for (const void *field : TrackKeyOrder())
        core::WriteSettingKey(field, false);
    FlushSettingsINI();
}

// Serves the three alpha items. The action picks the setting and the title, and any action other
// than C5 and C6 is taken for the flash alpha, so a fourth item needs its own case in both
// choices.
void TRadarUIFrame::AlphaClick(QAction *item) {
    core::TShared<uint8_t> &field = item == C5   ? Settings.nexradTracksFillAlpha
                                    : item == C6 ? Settings.nexradTracksFillAlphaOuter
                                                 : Settings.nexradTracksFillFlashAlpha;
    const std::string title = item == C5   ? "Storm tracks fill alpha..."
                              : item == C6 ? "Storm tracks fill outer alpha..."
                                           : "Storm tracks fill flash low alpha...";
    const std::string current = std::to_string(int(field.load()));
    std::optional<std::string> answer;
    // A hook, when set, answers in place of the dialog. Both ways leave the answer empty when the
    // user cancels.
    if (RadarFrameHooks.InputQuery) {
        answer = RadarFrameHooks.InputQuery(title, "New alpha transparency (0-255):", current);
    } else {
        bool ok = false;
        const QString text = QInputDialog::getText(this, QString::fromStdString(title),
                                                   "New alpha transparency (0-255):", QLineEdit::Normal,
                                                   QString::fromStdString(current), &ok);
        if (ok)
            answer = text.toStdString();
    }
    if (!answer)
        return;
    // An answer that is not an integer is dropped and the old value stays; one out of range is
    // stored clamped.
    if (const std::optional<uint8_t> alpha = AlphaFromAnswer(*answer))
        core::SetSetting(field, *alpha);
}

// ---- Site labels, live beam, smoothing ----

void TRadarUIFrame::sSlider1Click(QObject *Sender) {
    // The sender is tested for null and otherwise not used: both switches are stored whichever was
    // clicked. Both must therefore show their settings before this runs.
    if (!Sender)
        return;
    Settings.nexradSitesOn = sSlider1->isChecked();
    core::WriteSettingKey(&Settings.nexradSitesOn, false);
    Settings.nexradLiveBeam = sCheckBox4->isChecked();
    core::WriteSettingKey(&Settings.nexradLiveBeam, false);
    FlushSettingsINI();
}

void TRadarUIFrame::sCheckBox3Click() {
    core::SetSetting(Settings.nexradSmoothing, sCheckBox3->isChecked());
}

// ---- Site header and settings ----

void TRadarUIFrame::SetRadarSiteSelection() {
    std::string header, caption;
    // With a site index outside the table the panel keeps the texts it had.
    if (!RadarSiteHeaderTexts(Settings.nexradSiteIdx, header, caption))
        return;
    rSiteHeader->setText(QString::fromStdString(header));
    rSiteCaption->setText(QString::fromStdString(caption));
}

// Loads every control from the stored settings and product status. It may run repeatedly; the
// Level 3 selector is built the first time only.
void TRadarUIFrame::UpdateMapControlsFromSettings() {
    SetRadarSiteSelection();
    sSlider1->setVisible(parentWidget() &&
                         (parentWidget()->objectName() == "FramePanel" || parentWidget()->objectName() == "SideBar"));
    if (core::AskHook(RadarFrameHooks.RadarControlExists, false) && RadarFrameHooks.SetRadarControlPaletteCaption)
        RadarFrameHooks.SetRadarControlPaletteCaption(Settings.nexradPrecipitationTyping);
    // The flag also keeps the hook from being called a second time, which the check inside
    // CreateL3ProductSelectorItems would not do.
    if (!l3ItemsCreated_) {
        ConvertUI(ProductsStatus.nexradLevel2);
        CreateL3ProductSelectorItems();
        core::CallHook(RadarFrameHooks.CreateL3ProductSelectorItems);
        l3ItemsCreated_ = true;
    }
    SetL2SelectionUI();
    SetCheckBoxSilently(sCheckBox3, Settings.nexradSmoothing);
    // This has to come before the call of sSlider1Click below, which writes the state of this box
    // to the settings. In the other order the box's old state would overwrite the stored value.
    SetCheckBoxSilently(sCheckBox4, Settings.nexradLiveBeam);
    sSlider1->setChecked(Settings.nexradSitesOn);
    sSlider1Click(sSlider1);
    // Set silently, because the toggled signal would run sRadioButton1ValueChanged, which saves
    // the status and asks for a load. The matching change of controls is made by ConvertUI at the
    // end.
    SetCheckedSilently(!ProductsStatus.nexradOn      ? sRadioButton1
                       : ProductsStatus.nexradLevel2 ? sRadioButton3
                                                     : sRadioButton2,
                       true);
    SetCheckBoxSilently(sCheckBox10, ProductsStatus.nexradTracks);
    SetCheckBoxSilently(sCheckBox5, ProductsStatus.nexradMeltingLayer);
    SetCheckBoxSilently(sCheckBox11, ProductsStatus.nexradTVSIcons);
    SetCheckBoxSilently(sCheckBox9, ProductsStatus.nexradHAILIcons);
    SetCheckBoxSilently(sCheckBox1, ProductsStatus.nexradMESOIcons);
    // Takes over a tilt list that is already waiting, without a timer tick.
    TiltUpdateTimer(nullptr);
    // Raised around the loop to hold C1Click back, and lowered straight after it.
    tracksPopupTag = 1;
    const std::vector<TTrackItem> items = TrackItems();
    for (size_t i = 0; i < items.size(); ++i)
        trackChecks[i]->setChecked(items[i].field->load());
    tracksPopupTag = 0;
    SetL2SelectionUI();
    ConvertUI(ProductsStatus.nexradLevel2);
}

// ---- Engine labels and the status line ----

void TRadarUIFrame::ShowLevel2Labels(const std::string &nrt, const std::string &vcp, bool sails, bool avset) {
    sLabelFX13->setText(QString::fromStdString(nrt));
    if (!vcp.empty())
        sLabelFX6->setText(QString::fromStdString(vcp));
    SetFontColour(sLabel2, sails ? Highlight() : WindowFrame());
    SetFontColour(sLabel1, avset ? Highlight() : WindowFrame());
}

// Unlike the Level 2 call, this replaces the text of the AVSET label as well. The status line puts
// "AVSET" back on its next tick in Level 2 mode.
void TRadarUIFrame::ShowLevel3Labels(const std::string &avset, bool avsetHighlight, bool sails,
                                     const std::string &vcp) {
    sLabel1->setText(QString::fromStdString(avset));
    SetFontColour(sLabel1, avsetHighlight ? Highlight() : WindowFrame());
    SetFontColour(sLabel2, sails ? Highlight() : WindowFrame());
    sLabelFX6->setText(QString::fromStdString(vcp));
}

void TRadarUIFrame::SweepUpdateTimer() {
    // Times are in days, so the difference is scaled to seconds. The prediction is renewed once it
    // is more than 5 s old, while the position is worked out on every tick.
    if ((nexrad_engine::NowLocalTime() - NEXRADRayfrontPredictionTime.load()) * core::SecondsPerDay > 5)
        UpdateRayfrontBeamPredictions();
    // Comes before the status line, which reads the beam for its sweep text and gauge; the other
    // way round they would lag by one tick.
    ComputeRayfrontBeamPosition();
    ApplyStatusLine();
}

// Optional texts that are unset leave their labels alone. With a Level 2 volume loaded, for
// example, the VCP label keeps what ShowLevel2Labels wrote.
void TRadarUIFrame::ApplyStatusLine() {
    const TRadarStatusLine line = BuildRadarStatusLine(GatherRadarStatusInput());
    sLabelFX12->setText(QString::fromStdString(line.status));
    // The constants hold red, green and blue with a zero top byte; fromRgb ignores that byte and
    // makes the colour opaque.
    SetFontColour(sLabelFX12, QColor::fromRgb(line.colour));
    if (line.timeText)
        sLabelFX13->setText(QString::fromStdString(*line.timeText));
    sLabelFX10->setText(QString::fromStdString(line.sweepText));
    sGauge1->setValue(line.gauge);
    if (line.vcpText)
        sLabelFX6->setText(QString::fromStdString(*line.vcpText));
    if (line.resetAVSET)
        sLabel1->setText("AVSET");
    if (line.greyScanLabels) {
        SetFontColour(sLabel1, WindowFrame());
        SetFontColour(sLabel2, WindowFrame());
    }
}

} // namespace radar_display

// ---- Level III product selector ----

namespace radar_display {

namespace {

// Serves both the row height the delegate reports and the list height computed from the number of
// rows, so the two stay in step.
constexpr int L3ItemHeight = 17;

// The product lists' items: Roboto Condensed 10, the chosen one bold light on dark blue, the others
// grey on black.
class TLevel3ItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Draws the whole row without the base class, so the style adds no focus frame or selection
    // colour of its own.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const bool selected = option.state & QStyle::State_Selected;
        QFont font("Roboto Condensed", 10);
        font.setBold(selected);
        // The view uses one painter for its rows, so the clip, font and pen set here have to be
        // undone.
        painter->save();
        painter->fillRect(option.rect, selected ? QColor(0, 0, 160) : QColor(0, 0, 0));
        painter->setFont(font);
        painter->setPen(selected ? QColor(190, 206, 210) : QColor(128, 128, 128));
        painter->setClipRect(option.rect);
        // A name too long for the list keeps its start (the elevation that tells 0.5 from 0.9
        // degrees) and loses its end; the tool tip holds it whole.
        const QRect room = option.rect.adjusted(3, 0, 0, 0);
        const QString text = QFontMetrics(font).elidedText(index.data().toString(), Qt::ElideRight, room.width());
        painter->drawText(room, Qt::AlignLeft | Qt::AlignTop, text);
        painter->restore();
    }
    // As wide as the list shows: the list never scrolls sideways (scrolled to a long name's end it
    // cut every name's start).
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override {
        const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
        return {view ? view->viewport()->width() : 0, L3ItemHeight};
    }
};

// The product lists are as tall as their items and never scroll themselves: the wheel over one
// scrolls the box that holds them, as it does over the category titles.
class TWheelScrollsBox : public QObject {
public:
    TWheelScrollsBox(QScrollArea *box, QObject *parent) : QObject(parent), box_(box) {}

protected:
    // Hands the wheel to the box's scroll bar and reports the event as dealt with, so the watched
    // widget does not act on it too. Other events pass through, as does the wheel once the box is
    // gone.
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() != QEvent::Wheel || !box_)
            return false;
        QApplication::sendEvent(box_->verticalScrollBar(), event);
        return true;
    }

private:
    // Turns null by itself when the scroll area is destroyed before the filter.
    QPointer<QScrollArea> box_;
};

// The first table row of a category (-1 when none).
int FirstRowOfCategory(int category) {
    // The rows of a category must stand together in the table, because Level3ProductSelectorClick
    // adds the clicked list row to this first row.
    for (int row = 0; row < NEXRADLevel3ProductCount; ++row)
        if (NEXRADLevel3Products[size_t(row)].group == category)
            return row;
    return -1;
}

} // namespace

void TRadarUIFrame::CreateL3ProductSelectorItems() {
    // The categories are made together, so finding the first means they are there, and a second
    // call adds none.
    if (L3CategoryItem(0))
        return;
    for (int i = 0; i < static_cast<int>(NEXRADLevel3ProductGroups.size()); ++i) {
        auto *item = new QToolButton(L3ProductSelector);
        // The names carry the lookups: the frame opened under "L3Category3" is "L3Category3Frame"
        // and its list "L3Category3List". L3CategoryItem, L3CategoryList and the toggle handler
        // below depend on this pattern.
        item->setObjectName(QString("L3Category%1").arg(i));
        item->setProperty("tag", i);
        item->setText(QString::fromUtf8(NEXRADLevel3ProductGroups[size_t(i)]));
        item->setCheckable(true);
        item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The wheel over a title scrolls the box too (and never opens or closes the category).
        item->installEventFilter(new TWheelScrollsBox(L3ProductSelectorScroll, item));
        L3ProductSelector->layout()->addWidget(item);
        // Every category opens and closes on its own; all may be closed at once.
        connect(item, &QToolButton::toggled, this, [this, item](bool open) {
            // Any old frame goes first, on closing and on opening alike; deleting null does
            // nothing. As the list is built anew at each opening, it marks the product chosen by
            // then.
            QWidget *frame = L3ProductSelector->findChild<QWidget *>(item->objectName() + "Frame");
            delete frame;
            if (!open)
                return;
            QWidget *created = Level3ProductSelectorCreateFrame(item);
            auto *layout = static_cast<QVBoxLayout *>(L3ProductSelector->layout());
            layout->insertWidget(layout->indexOf(item) + 1, created);
            // the opened list comes into view, its title with it
            QTimer::singleShot(0, this, [this, item, list = QPointer<QWidget>(created)] {
                // This runs on the next turn of the event loop, when the new frame can have its
                // place in the layout. The category may have been closed by then, which leaves the
                // pointer null.
                if (!list)
                    return;
                // The list goes first and the title last, so when both do not fit in the box the
                // title is the one sure to show.
                L3ProductSelectorScroll->ensureWidgetVisible(list, 0, 0);
                L3ProductSelectorScroll->ensureWidgetVisible(item, 0, 0);
            });
        });
    }
}

// Builds the product list of one category, with the category number taken from the button's tag. A
// null button or a tag outside the table gives null; the buttons made in
// CreateL3ProductSelectorItems carry valid tags.
QWidget *TRadarUIFrame::Level3ProductSelectorCreateFrame(QAbstractButton *item) {
    const int category = item ? item->property("tag").toInt() : -1;
    if (category < 0 || category >= static_cast<int>(NEXRADLevel3ProductGroups.size()))
        return nullptr;
    auto *frame = new QWidget(L3ProductSelector);
    frame->setObjectName(item->objectName() + "Frame");
    auto *list = new QListWidget(frame);
    list->setObjectName(item->objectName() + "List");
    list->setProperty("tag", category);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setUniformItemSizes(true);
    list->setItemDelegate(new TLevel3ItemDelegate(list));
    list->setStyleSheet("QListWidget { background: black; border: 0; }");
    const int chosen = ProductsStatus.nexradL3Product;
    for (int row = 0; row < NEXRADLevel3ProductCount; ++row) {
        // Skipping the other groups keeps the list in table order, which the click handler needs
        // to turn a list row back into a table row.
        if (NEXRADLevel3Products[size_t(row)].group != category)
            continue;
        list->addItem(QString::fromUtf8(NEXRADLevel3Products[size_t(row)].name));
        list->item(list->count() - 1)->setToolTip(list->item(list->count() - 1)->text());
        // Marks the stored product if it belongs to this category. The click handler listens to
        // itemClicked, so this selection does not count as a choice.
        if (row == chosen)
            list->setCurrentRow(list->count() - 1);
    }
    // Six products give 17 * 6 + 4 = 106 pixels, room for the rows without a scroll bar of the
    // list's own.
    const int height = L3ItemHeight * list->count() + 4;
    list->setFixedHeight(height);
    frame->setFixedHeight(height);
    list->setGeometry(0, 0, frame->width(), height);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list, 0, Qt::AlignTop);
    connect(list, &QListWidget::itemClicked, this, [this, list] { Level3ProductSelectorClick(list); });
    // Wheel events over a list arrive at its viewport, so the filter has to sit there and not on
    // the list itself. It belongs to the list and goes with it.
    list->viewport()->installEventFilter(new TWheelScrollsBox(L3ProductSelectorScroll, list));
    return frame;
}

void TRadarUIFrame::Level3ProductSelectorClick(QListWidget *list) {
    // Nothing is stored unless a row is both current and selected, so a click that leaves the row
    // unselected changes no product.
    if (!list || list->currentRow() < 0 || !list->currentItem() || !list->currentItem()->isSelected())
        return;
    const int first = FirstRowOfCategory(list->property("tag").toInt());
    if (first < 0)
        return;
    // If the category starts at table row 12 and the third entry is clicked, list row 2, product
    // 14 is stored.
    ProductsStatus.nexradL3Product = static_cast<uint8_t>(first + list->currentRow());
    SaveProductStatus();
    RequestNEXRADLoaderUpdate(false);
    // In Level 3 mode this writes the new product's name on the product button.
    SetL2SelectionUI();
}

QAbstractButton *TRadarUIFrame::L3CategoryItem(int category) const {
    return L3ProductSelector->findChild<QAbstractButton *>(QString("L3Category%1").arg(category));
}

// The list exists only while its category is open, so callers must expect null for a closed one.
QListWidget *TRadarUIFrame::L3CategoryList(int category) const {
    return L3ProductSelector->findChild<QListWidget *>(QString("L3Category%1List").arg(category));
}

} // namespace radar_display
