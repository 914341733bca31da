#include "radar_display/custom_radar_dialog.h"
#include "radar_display/custom_radar_display.h"
#include "radar_display/radar_ui_frame.h"

#include "core/basic_products.h"
#include "core/globals.h"
#include "core/globals_files.h"
#include "core/globals_time.h"
#include "core/networking.h"
#include "core/settings.h"
#include "platform/ui/silent_setters.h"
#include "radar/custom_radar.h"
#include "radar/nexrad_common.h"
#include "radar/nexrad_engine.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

namespace radar_display {

TFrmCustomRadar *FrmCustomRadar = nullptr;
TCustomRadarDialogHooks CustomRadarDialogHooks;

namespace {

constexpr int CustomRadarPaletteChannel = 55;
constexpr int CustomRadarAlphaLayer = 14;

uint32_t TickCount() {
    if (CustomRadarDialogHooks.TickCount)
        return CustomRadarDialogHooks.TickCount();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::string Fixed1(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// A one-decimal spin edit that hides a zero decimal ("1" rather than "1.0").
class TTrimmedSpin : public QDoubleSpinBox {
public:
    using QDoubleSpinBox::QDoubleSpinBox;
    QString textFromValue(double value) const override {
        QString t = QString::number(value, 'f', 1);
        return t.endsWith(".0") ? t.chopped(2) : t;
    }
};

// The "Resource" cell of a running download: a navy track with a cyan fill of the row's percentage.
class TDownloadBarDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        if (index.column() == 1) {
            const QRect r = option.rect.adjusted(1, 1, -1, -1);
            const double fraction =
                std::clamp(index.siblingAtColumn(0).data(Qt::UserRole).toDouble() / 100.0, 0.0, 1.0);
            painter->save();
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor(0, 0, 128));
            painter->drawRoundedRect(r, 3, 3);
            const int w = static_cast<int>(std::lround(r.width() * fraction));
            if (w > 0) {
                painter->setBrush(QColor(0, 255, 255));
                painter->drawRoundedRect(QRect(r.left(), r.top(), w, r.height()), 3, 3);
                if (w > 3)
                    painter->drawRect(QRect(r.left() + w - 3, r.top(), 3, r.height())); // the fill ends square
            }
            painter->restore();
        }
        QStyledItemDelegate::paint(painter, option, index);
    }
};

QSpinBox *IntSpin(QWidget *parent, int low, int high) {
    auto *s = new QSpinBox(parent);
    s->setRange(low, high);
    return s;
}

QDoubleSpinBox *DecimalSpin(QWidget *parent, double low, double high, double step) {
    auto *s = new TTrimmedSpin(parent);
    s->setDecimals(1);
    s->setRange(low, high);
    s->setSingleStep(step);
    return s;
}

std::vector<std::string> ServerList() {
    LoadCustomRadarServerList();
    return CustomRadarServerURLSnapshot();
}

int FindText(const std::vector<std::string> &list, const std::string &text) {
    for (size_t i = 0; i < list.size(); ++i)
        if (core::SameTextAscii(list[i], text))
            return static_cast<int>(i);
    return -1;
}

void RequestUpdate(bool force) {
    core::CallHook(core::ProductHooks.RequestCustomRadarUpdate, force);
}

} // namespace

TFrmCustomRadar::TFrmCustomRadar(QWidget *parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setWindowTitle("Custom Radar Integration");
    setObjectName("FrmCustomRadar");
    resize(353, 440);
    auto *v = new QVBoxLayout(this);

    auto *top = new QGridLayout;
    sLabelFX2 = new QLabel("Custom Radar\r\nRadial Data", this);
    sSlider2 = new QPushButton("OFF", this);
    sSlider2->setCheckable(true);
    sSpeedButton2 = new QPushButton("Color Palette", this);
    sSpeedButton1 = new QPushButton("Alpha", this);
    sLabel2 = new QLabel("Product:", this);
    sSpeedButton5 = new QPushButton(Level2ProductShortNames[0], this);
    sLabel1 = new QLabel("Site:", this);
    sComboBox2 = new QComboBox(this);
    sCheckBox1 = new QCheckBox("Show sites", this);
    sCheckBox3 = new QCheckBox("Smoothing", this);
    top->addWidget(sLabelFX2, 0, 0);
    top->addWidget(sSlider2, 0, 1);
    top->addWidget(sSpeedButton2, 0, 2);
    top->addWidget(sSpeedButton1, 0, 3);
    top->addWidget(sLabel2, 1, 0);
    top->addWidget(sSpeedButton5, 1, 1, 1, 3);
    top->addWidget(sLabel1, 2, 0);
    top->addWidget(sComboBox2, 2, 1);
    top->addWidget(sCheckBox1, 2, 2);
    top->addWidget(sCheckBox3, 2, 3);
    v->addLayout(top);

    sPageControl1 = new QTabWidget(this);
    // Tilts
    auto *tilts = new QWidget;
    auto *tl = new QVBoxLayout(tilts);
    tiltSelect = new TTiltTabs(tilts);
    tl->addWidget(tiltSelect);
    tl->addStretch();
    sPageControl1->addTab(tilts, "Tilts");
    // Settings
    auto *settings = new QWidget;
    auto *sg = new QGridLayout(settings);
    sRadioButton1 = new QRadioButton("None", settings);
    sRadioButton2 = new QRadioButton("Sweep", settings);
    sSpinEdit1 = IntSpin(settings, 10, 600);
    sDecimalSpinEdit1 = DecimalSpin(settings, 0.1, 600.0, 1.0);
    sSpinEdit2 = IntSpin(settings, 3, 50);
    sSpinEdit3 = IntSpin(settings, 10, 100);
    sg->addWidget(new QLabel("Update effect:", settings), 0, 0);
    sg->addWidget(sRadioButton1, 0, 1);
    sg->addWidget(sRadioButton2, 0, 2);
    sg->addWidget(new QLabel("Polling interval (seconds):", settings), 1, 0);
    sg->addWidget(sSpinEdit1, 1, 1);
    sg->addWidget(new QLabel("Sweep duration (seconds):", settings), 2, 0);
    sg->addWidget(sDecimalSpinEdit1, 2, 1);
    sg->addWidget(new QLabel("Max download volumes:", settings), 3, 0);
    sg->addWidget(sSpinEdit2, 3, 1);
    sg->addWidget(new QLabel("Max volumes in memory:", settings), 4, 0);
    sg->addWidget(sSpinEdit3, 4, 1);
    sPageControl1->addTab(settings, "Settings");
    // Data Servers
    auto *servers = new QWidget;
    auto *dl = new QHBoxLayout(servers);
    sListBox1 = new QListWidget(servers);
    auto *buttons = new QVBoxLayout;
    sButton1 = new QPushButton("New", servers);
    sButton2 = new QPushButton("Delete", servers);
    sButton3 = new QPushButton("Up", servers);
    sButton4 = new QPushButton("Down", servers);
    for (QPushButton *b : {sButton1, sButton2, sButton3, sButton4})
        buttons->addWidget(b);
    buttons->addStretch();
    for (QPushButton *b : {sButton2, sButton3, sButton4})
        b->setEnabled(false);
    dl->addWidget(sListBox1);
    dl->addLayout(buttons);
    sPageControl1->addTab(servers, "Data Servers");
    // Site List
    auto *siteList = new QWidget;
    auto *sl = new QVBoxLayout(siteList);
    sLabel6 = new QLabel(siteList); // says where the table is: filled by RefreshSiteList
    sLabel6->setWordWrap(true);
    sLabel6->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sButton6 = new QPushButton("Open data folder", siteList);
    sButton5 = new QPushButton("Refresh sites from \"customradars.gis\"", siteList);
    sl->addWidget(sLabel6);
    sl->addWidget(sButton6);
    sl->addWidget(sButton5);
    sl->addStretch();
    sPageControl1->addTab(siteList, "Site List");
    // SMV
    auto *smv = new QWidget;
    auto *ml = new QGridLayout(smv);
    sLabelFX1 = new QLabel("Storm Motion Vector", smv);
    sRadioButton3 = new QRadioButton("Obtain automatically (uses nearest NEXRAD Level 3 SRV)", smv);
    sRadioButton4 = new QRadioButton("Manual vector:", smv);
    // The tops are checked in the change handler, so that a typed value past them is set back there.
    sDecimalSpinEdit2 = DecimalSpin(smv, 0, 1800, 0.1);
    sLabelFX3 = new QLabel("knots ", smv);
    sDecimalSpinEdit3 = DecimalSpin(smv, 0, 3600, 0.1);
    sLabelFX4 = new QLabel("\xC2\xB0 (W)", smv);
    sLabelFX5 = new QLabel("Status: Retrieving...", smv);
    ml->addWidget(sLabelFX1, 0, 0, 1, 5);
    ml->addWidget(sRadioButton3, 1, 0, 1, 5);
    ml->addWidget(sRadioButton4, 2, 0);
    ml->addWidget(sDecimalSpinEdit2, 2, 1);
    ml->addWidget(sLabelFX3, 2, 2);
    ml->addWidget(sDecimalSpinEdit3, 2, 3);
    ml->addWidget(sLabelFX4, 2, 4);
    ml->addWidget(sLabelFX5, 3, 0, 1, 5);
    sPageControl1->addTab(smv, "SMV");
    // Status
    auto *status = new QWidget;
    auto *stl = new QVBoxLayout(status);
    sMemo1 = new QPlainTextEdit(status);
    sMemo1->setReadOnly(true);
    sSpeedButton3 = new QPushButton("Copy status log to clipboard", status);
    stl->addWidget(sMemo1);
    stl->addWidget(sSpeedButton3);
    sPageControl1->addTab(status, "Status");
    sPageControl1->setCurrentIndex(1);
    v->addWidget(sPageControl1, 1);

    sListView1 = new QTreeWidget(this);
    sListView1->setColumnCount(2);
    sListView1->setHeaderLabels({"Downloaded (%)", "Resource"});
    sListView1->setRootIsDecorated(false);
    sListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    sListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sListView1->header()->resizeSection(0, 80);
    sListView1->header()->setMinimumSectionSize(80);
    sListView1->setItemDelegate(new TDownloadBarDelegate(sListView1));
    QFont small = sListView1->font();
    small.setPixelSize(11);
    sListView1->setFont(small);
    sListView1->setMaximumHeight(90);
    v->addWidget(sListView1);

    CRProds = new QMenu(this);
    auto header = [this](const char *text) {
        QAction *a = CRProds->addAction(text);
        a->setEnabled(false);
        QFont f = a->font();
        f.setBold(true);
        a->setFont(f);
    };
    header("Base Products");
    for (int p = 0; p < 8; ++p) {
        if (p == 6)
            header("Derived Products");
        QAction *a = CRProds->addAction(QString::fromStdString(NEXRADLevel2ProductName(p)));
        a->setCheckable(true);
        a->setData(p);
        connect(a, &QAction::triggered, this, [this, p] { ProductClick(p); });
    }

    Timer1 = new QTimer(this);
    Timer1->setInterval(50);
    SRVUpdate = new QTimer(this);
    SRVUpdate->setInterval(1000);
    VectorUpdate = new QTimer(this);
    VectorUpdate->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(SRVUpdate, &QTimer::timeout, this, [this] { SRVUpdateTimer(); });
    connect(VectorUpdate, &QTimer::timeout, this, [this] { VectorUpdateTimer(); });

    connect(sSlider2, &QPushButton::toggled, this, [this](bool on) {
        sSlider2->setText(on ? "ON" : "OFF");
        sSlider2SliderChange();
    });
    connect(sSpeedButton2, &QPushButton::clicked, this, [this] { sSpeedButton2Click(); });
    connect(sSpeedButton1, &QPushButton::clicked, this, [] {
        if (CustomRadarDialogHooks.ShowAlphaSelector)
            CustomRadarDialogHooks.ShowAlphaSelector(CustomRadarAlphaLayer, QCursor::pos());
    });
    connect(sSpeedButton5, &QPushButton::clicked, this,
            [this] { CRProds->popup(mapToGlobal(sSpeedButton5->geometry().bottomLeft())); });
    connect(sComboBox2, &QComboBox::currentIndexChanged, this, [this] { sComboBox2Change(); });
    // A setting control writes its field and key at once, except while the form fills it.
    auto store = [this](auto &field, auto value) {
        if (CustomRadarFormUpdating)
            return false;
        field = value;
        WriteKey(&field);
        return true;
    };
    connect(sCheckBox1, &QCheckBox::toggled, this, [store](bool on) { store(Settings.customRadarSitesOn, on); });
    connect(sCheckBox3, &QCheckBox::toggled, this, [store](bool on) { store(Settings.customRadarSmoothing, on); });
    for (QRadioButton *r : {sRadioButton1, sRadioButton2})
        connect(r, &QRadioButton::toggled, this, [this, store](bool on) {
            if (on)
                store(Settings.customRadarUpdateEffect, uint8_t(sRadioButton1->isChecked() ? 0 : 1));
        });
    connect(sSpinEdit1, &QSpinBox::valueChanged, this,
            [store](int value) { store(Settings.customRadarPollingInterval, value); });
    connect(sDecimalSpinEdit1, &QDoubleSpinBox::valueChanged, this,
            [store](double value) { store(Settings.customRadarSweepDuration, float(value)); });
    connect(sSpinEdit2, &QSpinBox::valueChanged, this, [this, store](int value) {
        if (store(Settings.customRadarMaxDownloadVolumes, value))
            LimitEdited();
    });
    connect(sSpinEdit3, &QSpinBox::valueChanged, this, [this, store](int value) {
        if (store(Settings.customRadarMaxMemoryVolumes, value))
            LimitEdited();
    });
    connect(sListBox1, &QListWidget::currentRowChanged, this, [this] { sListBox1Click(); });
    connect(sButton1, &QPushButton::clicked, this, [this] { sButton1Click(); });
    connect(sButton2, &QPushButton::clicked, this, [this] { sButton2Click(); });
    connect(sButton3, &QPushButton::clicked, this, [this] { MoveServer(-1); });
    connect(sButton4, &QPushButton::clicked, this, [this] { MoveServer(1); });
    connect(sButton5, &QPushButton::clicked, this, [this] { sButton5Click(); });
    connect(sButton6, &QPushButton::clicked, this, [this] { sButton6Click(); });
    connect(sSpeedButton3, &QPushButton::clicked, this, [this] { sSpeedButton3Click(); });
    tiltSelect->onUserChange = [this] { tiltSelectChange(); };
    for (QRadioButton *r : {sRadioButton3, sRadioButton4})
        connect(r, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                sRadioButton3Click();
        });
    connect(sDecimalSpinEdit2, &QDoubleSpinBox::valueChanged, this, [this] { sDecimalSpinEdit3Change(); });
    connect(sDecimalSpinEdit3, &QDoubleSpinBox::valueChanged, this, [this] { sDecimalSpinEdit3Change(); });

    // FormCreate
    LoadCustomRadarSites();
    CustomRadarLimitEditTick = 0;
    Timer1->start();
    SRVUpdate->start();
    VectorUpdate->start();
}

void TFrmCustomRadar::WriteKey(const void *field) {
    core::WriteSettingKey(field);
}

std::string CustomRadarSiteTableHelp(const std::string &dataFolder, bool exists) {
    std::string text =
        "To add or edit custom radar sites, edit \"customradars.gis\" in a text editor. \r\nThis file is "
        "located in " +
        dataFolder;
    if (!exists)
        text += " (there is none yet: create it there)";
    return text + ".\r\nOne site a line, eight fields separated by commas: ID, (unused), latitude, longitude, "
                  "elevation, (unused), state, place; for example:\r\nKLOT,,41.6044,-88.0847,663,,IL,Romeoville";
}

void TFrmCustomRadar::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    FormShow();
}

void TFrmCustomRadar::FormShow() {
    RefreshServerList();
    CustomRadarFormUpdating = true;
    struct TDone {
        bool &flag;
        ~TDone() { flag = false; }
    } done{CustomRadarFormUpdating};
    RefreshSiteList();
    const bool on = ProductsStatus.customRadarOn;
    sSlider2->setChecked(on);
    sSlider2->setText(on ? "ON" : "OFF");
    sCheckBox1->setChecked(Settings.customRadarSitesOn);
    sCheckBox3->setChecked(Settings.customRadarSmoothing);
    sSpinEdit1->setValue(Settings.customRadarPollingInterval);
    sDecimalSpinEdit1->setValue(Settings.customRadarSweepDuration);
    sSpinEdit2->setValue(Settings.customRadarMaxDownloadVolumes);
    sSpinEdit3->setValue(Settings.customRadarMaxMemoryVolumes);
    sDecimalSpinEdit2->setValue(Settings.customRadarStormMotionSpeed);
    sDecimalSpinEdit3->setValue(Settings.customRadarStormMotionAzimuth);
    SetCheckedSilently(Settings.customRadarStormMotionCustom ? sRadioButton4 : sRadioButton3, true);
    const int product = std::min<int>(ProductsStatus.customRadarProduct, 7);
    sSpeedButton5->setText(Level2ProductShortNames[product]);
    (Settings.customRadarUpdateEffect != 0 ? sRadioButton2 : sRadioButton1)->setChecked(true);
    for (QAction *a : CRProds->actions())
        if (a->isCheckable())
            a->setChecked(a->data().toInt() == ProductsStatus.customRadarProduct);
}

void TFrmCustomRadar::RefreshServerList() {
    const QString selected = sListBox1->currentItem() ? sListBox1->currentItem()->text() : QString();
    sListBox1->clear();
    for (const std::string &u : ServerList())
        sListBox1->addItem(QString::fromStdString(u));
    if (!selected.isEmpty()) {
        const auto found = sListBox1->findItems(selected, Qt::MatchExactly);
        if (!found.isEmpty())
            sListBox1->setCurrentItem(found.front());
    }
    sListBox1Click();
}

void TFrmCustomRadar::RefreshSiteList() {
    LoadCustomRadarSites();
    std::error_code ec;
    sLabel6->setText(QString::fromStdString(
        CustomRadarSiteTableHelp(DataFolder, std::filesystem::exists(DataFolder + "customradars.gis", ec))));
    const std::shared_ptr<const TCustomRadarSiteArray> sites = CustomRadarSiteSnapshot();
    const QString remembered = sComboBox2->currentText();
    const bool wasUpdating = CustomRadarFormUpdating;
    CustomRadarFormUpdating = true;
    if (sComboBox2->count() != static_cast<int>(sites->size())) {
        sComboBox2->clear();
        for (const TCustomRadarSite &s : *sites)
            sComboBox2->addItem(QString::fromStdString(s.name));
    }
    if (sComboBox2->count() > 0) {
        // a freshly filled box selects its first row by itself: nothing is selected until chosen
        const std::string &site = ProductsStatus.customRadarSite;
        sComboBox2->setCurrentIndex(site.empty() ? -1 : sComboBox2->findText(QString::fromStdString(site)));
        if (!remembered.isEmpty() && sComboBox2->currentIndex() < 0)
            sComboBox2->setCurrentIndex(sComboBox2->findText(remembered));
    }
    CustomRadarFormUpdating = wasUpdating;
}

void TFrmCustomRadar::sSlider2SliderChange() {
    if (CustomRadarFormUpdating)
        return;
    ProductsStatus.customRadarOn = sSlider2->isChecked();
    if (ProductsStatus.customRadarOn)
        CustomRadarTilt = -1.0f;
    RequestUpdate(false);
    SaveProductStatus();
}

void TFrmCustomRadar::sComboBox2Change() {
    if (CustomRadarFormUpdating || sComboBox2->currentIndex() < 0)
        return;
    ProductsStatus.customRadarSite = sComboBox2->currentText().toStdString();
    SetCustomRadarSelectedSite(ProductsStatus.customRadarSite);
    CustomRadarSiteIndex = sComboBox2->currentIndex();
    CustomRadarTilt = -1.0f;
    SaveProductStatus();
    CustomRadarLastUpdate =
        nexrad_engine::NowUTCTime() - (Settings.customRadarPollingInterval - 2) / core::SecondsPerDay;
    RequestUpdate(true);
}

void TFrmCustomRadar::ProductClick(int product) {
    ProductsStatus.customRadarProduct = static_cast<uint8_t>(product);
    sSpeedButton5->setText(Level2ProductShortNames[product]);
    for (QAction *a : CRProds->actions())
        if (a->isCheckable())
            a->setChecked(a->data().toInt() == product);
    ApplyCustomRadarSelection();
    SaveProductStatus();
}

void TFrmCustomRadar::sSpeedButton2Click() {
    const TCustomRadarDialogHooks &h = CustomRadarDialogHooks;
    if (Settings.nexradPrecipitationTyping && ProductsStatus.customRadarProduct == 0) {
        if (h.ShowPrecipTypingControl)
            h.ShowPrecipTypingControl();
    } else if (h.PaletteSelectorVisible && h.PaletteSelectorVisible()) {
        if (h.HidePaletteSelector)
            h.HidePaletteSelector();
    } else if (h.ShowPaletteSelector) {
        h.ShowPaletteSelector(CustomRadarPaletteChannel, QCursor::pos() + QPoint(1, 1));
    }
}

void TFrmCustomRadar::sButton1Click() {
    std::optional<std::string> answer;
    if (CustomRadarDialogHooks.InputQuery) {
        answer = CustomRadarDialogHooks.InputQuery("New custom radar data server...",
                                                   "Please enter the radar data source HTTP link");
    } else {
        bool ok = false;
        const QString text =
            QInputDialog::getText(this, "New custom radar data server...",
                                  "Please enter the radar data source HTTP link", QLineEdit::Normal, QString(), &ok);
        if (ok)
            answer = text.toStdString();
    }
    const std::string url = answer ? core::TrimBlanks(*answer) : std::string();
    if (url.find("http://") == std::string::npos && url.find("https://") == std::string::npos) {
        const std::string message = "Invalid URL. Must contain \"http://\" or \"https://\"";
        if (CustomRadarDialogHooks.ShowMessage)
            CustomRadarDialogHooks.ShowMessage(message);
        else
            QMessageBox::information(this, windowTitle(), QString::fromStdString(message));
        return;
    }
    std::vector<std::string> list = ServerList();
    if (FindText(list, url) >= 0)
        return;
    list.push_back(url);
    SaveCustomRadarServerList(list);
    RefreshServerList();
    sListBox1->setCurrentRow(sListBox1->count() - 1);
    sListBox1Click();
}

void TFrmCustomRadar::sButton2Click() {
    if (!sListBox1->currentItem())
        return;
    std::vector<std::string> list = ServerList();
    const int at = FindText(list, sListBox1->currentItem()->text().toStdString());
    if (at < 0)
        return;
    list.erase(list.begin() + at);
    SaveCustomRadarServerList(list);
    RefreshServerList();
    if (sListBox1->count() > 0 && sListBox1->currentRow() < 0)
        sListBox1->setCurrentRow(0);
    sListBox1Click();
}

void TFrmCustomRadar::MoveServer(int step) {
    if (!sListBox1->currentItem())
        return;
    std::vector<std::string> list = ServerList();
    const int a = FindText(list, sListBox1->currentItem()->text().toStdString());
    const int b = a + step;
    if (a < 0 || b < 0 || b >= static_cast<int>(list.size()))
        return;
    std::swap(list[size_t(a)], list[size_t(b)]);
    SaveCustomRadarServerList(list);
    RefreshServerList();
    sListBox1->setCurrentRow(b);
    sListBox1Click();
}

void TFrmCustomRadar::sListBox1Click() {
    const int row = sListBox1->currentRow();
    sButton2->setEnabled(row >= 0);
    sButton3->setEnabled(row > 0);
    sButton4->setEnabled(row >= 0 && row < sListBox1->count() - 1);
}

void TFrmCustomRadar::sButton5Click() {
    ClearCustomRadarSites();
    RefreshSiteList();
}

void TFrmCustomRadar::sButton6Click() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(DataFolder)));
}

void TFrmCustomRadar::sSpeedButton3Click() {
    QApplication::clipboard()->setText(sMemo1->toPlainText());
}

void TFrmCustomRadar::tiltSelectChange() {
    const int i = tiltSelect->currentIndex();
    QString caption = i >= 0 ? tiltSelect->tabText(i) : QString();
    bool ok = false;
    float tilt = -1.0f;
    if (!caption.isEmpty()) {
        caption.chop(1); // the degree sign
        tilt = caption.toFloat(&ok);
    }
    CustomRadarTilt = ok ? tilt : -1.0f;
    if (ok)
        ApplyCustomRadarSelection();
}

void TFrmCustomRadar::sRadioButton3Click() {
    Settings.customRadarStormMotionCustom = sRadioButton4->isChecked();
    WriteKey(&Settings.customRadarStormMotionCustom);
    SRVUpdate->start();
}

void TFrmCustomRadar::sDecimalSpinEdit3Change() {
    if (CustomRadarFormUpdating)
        return;
    CustomRadarFormUpdating = true; // setting a value back must not come round again
    if (sDecimalSpinEdit2->value() > 180)
        sDecimalSpinEdit2->setValue(180);
    if (sDecimalSpinEdit3->value() > 360)
        sDecimalSpinEdit3->setValue(360);
    CustomRadarFormUpdating = false;
    Settings.customRadarStormMotionSpeed = static_cast<float>(sDecimalSpinEdit2->value());
    Settings.customRadarStormMotionAzimuth = static_cast<float>(sDecimalSpinEdit3->value());
    core::WriteSettingKey(&Settings.customRadarStormMotionSpeed, false);
    core::WriteSettingKey(&Settings.customRadarStormMotionAzimuth, false);
    FlushSettingsINI();
    sLabelFX3->setText(sDecimalSpinEdit2->text() == "1" ? "knot" : "knots");
    sLabelFX4->setText(QString::fromStdString(
        "\xC2\xB0 (" + DirectionToCompassText(static_cast<int>(std::lround(sDecimalSpinEdit3->value())), false) + ")"));
    SRVUpdate->start();
}

void TFrmCustomRadar::SRVUpdateTimer() {
    SRVUpdate->stop();
    InvalidateCustomRadarSRVSweeps();
}

void TFrmCustomRadar::VectorUpdateTimer() {
    if (!isVisible())
        return;
    const TNEXRADStormMotionState state = CustomRadarStormMotion.Get();
    std::string text = "Status: Retrieving...";
    if (state.StormMotionVectorStatus == 1) {
        text = "Status: No current Level 3 vector available; using manual.";
    } else if (state.StormMotionVectorStatus == 2) {
        const double toward = std::fmod(state.StormMotionVector.Y + 180, 360.0);
        text = "Status: Storm Motion retrieved from " + state.CSite + " (" + Fixed1(state.StormMotionVector.X) +
               "kts, " + Fixed1(toward) + "\xC2\xB0 - " +
               DirectionToCompassText(static_cast<int>(std::lround(toward)), false) + ")";
    }
    sLabelFX5->setText(QString::fromStdString(text));
}

void TFrmCustomRadar::LimitEdited() {
    CustomRadarLimitEditTick = TickCount();
    if (CustomRadarLimitEditTick == 0)
        CustomRadarLimitEditTick = 1; // 0 means none pending
}

void TFrmCustomRadar::Timer1Timer() {
    if (std::string line; PopCustomRadarStatusLine(line))
        sMemo1->appendPlainText(QString::fromStdString(line));
    if (sMemo1->document()->blockCount() > 400) {
        QTextCursor c(sMemo1->document()->findBlockByNumber(0));
        c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, 200);
        c.removeSelectedText();
    }
    if (CustomRadarLimitEditTick != 0 && TickCount() - CustomRadarLimitEditTick > 3000) {
        CustomRadarLimitEditTick = 0;
        RequestUpdate(true);
    }
    std::shared_lock lock(TrackedHTTPRequestsLock, std::try_to_lock);
    if (lock.owns_lock()) {
        sListView1->clear();
        for (const auto &r : TrackedHTTPRequests) {
            if (!r || r->TrackingID.rfind("CR_", 0) != 0)
                continue;
            const int64_t length = r->LastContentLength, read = r->LastReadCount;
            // a download whose length is not known yet shows 0 %
            const int p =
                length > 0 && read > 0 ? static_cast<int>(std::lround(double(read) * 100.0 / double(length))) : 0;
            auto *item = new QTreeWidgetItem;
            item->setText(0, QString::number(p) + "%");
            item->setData(0, Qt::UserRole, p);
            const std::string &url = r->URL;
            item->setText(1, QString::fromStdString("..." + (url.size() > 40 ? url.substr(url.size() - 40) : url)));
            sListView1->insertTopLevelItem(0, item);
        }
        lock.unlock();
    } else if (sListView1->topLevelItemCount() > 0) {
        sListView1->clear();
    }
    timerTag_ ^= 1;
    if (timerTag_ == 1) {
        const std::vector<float> tilts = CustomRadarCurrentTilts();
        for (size_t i = 0; i < tilts.size(); ++i) {
            const QString caption = QString::fromStdString(Fixed1(tilts[i])) + QString::fromUtf8("\xC2\xB0");
            if (static_cast<int>(i) < tiltSelect->count())
                tiltSelect->setTabText(static_cast<int>(i), caption);
            else
                tiltSelect->addTab(caption);
        }
        while (tiltSelect->count() > static_cast<int>(tilts.size()))
            tiltSelect->removeTab(tiltSelect->count() - 1);
    }
}

void ShowCustomRadarDialog() {
    if (!FrmCustomRadar)
        FrmCustomRadar = new TFrmCustomRadar;
    FrmCustomRadar->show();
    FrmCustomRadar->raise();
}

} // namespace radar_display
