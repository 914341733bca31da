#include "radar_display/nexrad_test_form.h"

#include "platform/ui/queued_call.h"
#include "radar/nexrad_engine.h"
#include "radar/nexrad_level2_load_series.h"
#include "render/render.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

QString TiltText(float tilt) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", double(tilt));
    return QString::fromUtf8(text) + QChar(0x00B0);
}

QString DateTimeText(TDateTime t) {
    return QString::fromStdString(render::FormatDateTimePattern("c", t));
}

} // namespace

TFrmNEXRADL2::TFrmNEXRADL2(QWidget *parent) : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
    setWindowTitle("FrmNEXRADL2");
    auto *v = new QVBoxLayout(this);

    auto *top = new QHBoxLayout;
    sButton3 = new QPushButton("Load", this);
    sButton1 = new QPushButton("Free", this);
    sEdit2 = new QLineEdit("KBOX20220823_185230_V06", this);
    sCheckBox3 = new QCheckBox("Smoothing", this);
    sCheckBox3->setChecked(Level2Settings.Smoothing); // before its handler is connected
    top->addWidget(sButton3);
    top->addWidget(sButton1);
    top->addWidget(sEdit2, 1);
    top->addWidget(sCheckBox3);
    v->addLayout(top);

    L2PageCtrl = new QTabWidget(this);
    auto *traditional = new QWidget(L2PageCtrl);
    auto *t = new QHBoxLayout(traditional);
    tiltsList = new QComboBox(traditional);
    prodList = new QComboBox(traditional);
    prodList->addItems({"REF", "VEL", "SW", "ZDR", "PHI", "RHO"});
    t->addWidget(tiltsList);
    t->addWidget(prodList);
    L2PageCtrl->addTab(traditional, "Traditional");

    auto *sliders = new QWidget(L2PageCtrl);
    auto *s = new QVBoxLayout(sliders);
    momentSlider = new QSlider(Qt::Horizontal, sliders);
    momentSlider->setRange(0, 6);
    tiltSlider = new QSlider(Qt::Horizontal, sliders);
    tiltSlider->setRange(0, 0);
    sLabelFX1 = new QLabel("REF - Reflectivity", sliders);
    sLabelFX2 = new QLabel(QString("0.5") + QChar(0x00B0) + " Tilt", sliders);
    s->addWidget(sLabelFX1);
    s->addWidget(momentSlider);
    s->addWidget(sLabelFX2);
    s->addWidget(tiltSlider);
    L2PageCtrl->addTab(sliders, "Sliders");

    auto *spatiotemporal = new QWidget(L2PageCtrl);
    auto *p = new QVBoxLayout(spatiotemporal);
    sptPanel = new QLabel("0.5 / 9:00PM", spatiotemporal);
    sptPanel->setAlignment(Qt::AlignCenter);
    sptPanel->setMinimumSize(200, 120);
    sptPanel->setFrameShape(QFrame::Panel);
    sptPanel->installEventFilter(this);
    sptPt = new QWidget(sptPanel);
    sptPt->setFixedSize(9, 9);
    sptPt->setStyleSheet("background: white; border: 1px solid black; border-radius: 4px;");
    sptPt->setAttribute(Qt::WA_TransparentForMouseEvents);
    p->addWidget(sptPanel);
    L2PageCtrl->addTab(spatiotemporal, "Spatiotemporal");
    v->addWidget(L2PageCtrl);

    infoMemo = new QPlainTextEdit(this);
    infoMemo->setReadOnly(true);
    v->addWidget(infoMemo, 1);
    statusBar = new QStatusBar(this);
    for (int i = 0; i < 3; ++i) {
        statusPanels[i] = new QLabel(i == 0 ? "# Textures:" : "", statusBar);
        statusBar->addWidget(statusPanels[i], 1);
    }
    v->addWidget(statusBar);

    connect(sButton3, &QPushButton::clicked, this, [this] { sButton3Click(); });
    connect(sButton1, &QPushButton::clicked, this, [this] { sButton1Click(); });
    connect(sCheckBox3, &QCheckBox::toggled, this, [this] { sCheckBox1Click(); });
    // The user's choices only: the form's own changes of the lists and sliders run no handler.
    connect(tiltsList, &QComboBox::activated, this, [this] { tiltsListChange(); });
    connect(prodList, &QComboBox::activated, this, [this] { tiltsListChange(); });
    connect(momentSlider, &QSlider::valueChanged, this, [this] { tiltSliderChange(); });
    connect(tiltSlider, &QSlider::valueChanged, this, [this] { tiltSliderChange(); });
    connect(L2PageCtrl, &QTabWidget::currentChanged, this, [this] { L2PageCtrlChange(); });

    // The engine's calls, each queued to this form's thread; Qt drops those still queued when the
    // form is destroyed, and the destructor empties the hooks before anything else.
    TNEXRADLevel2TestFormHooks hooks;
    hooks.Log = [this](const std::string &text) { Log(text); };
    hooks.UpdateUI = [this] { platform::ui::QueueCall(this, [this] { UpdateUI(); }); };
    hooks.LoadLevel2Product = [this](bool reqSwitch) {
        platform::ui::QueueCall(this, [this, reqSwitch] { LoadLevel2Product(reqSwitch); });
    };
    hooks.Status = [this](const std::string &panel0, const std::string &panel1) {
        platform::ui::QueueCall(this, [this, a = QString::fromStdString(panel0), b = QString::fromStdString(panel1)] {
            statusPanels[0]->setText(a);
            statusPanels[1]->setText(b);
        });
    };
    SetNEXRADLevel2TestFormHooks(std::move(hooks));
}

TFrmNEXRADL2::~TFrmNEXRADL2() {
    SetNEXRADLevel2TestFormHooks({});
    for (std::thread &t : loads_)
        if (t.joinable())
            t.join();
}

void TFrmNEXRADL2::Log(const std::string &text) {
    platform::ui::QueueCall(this, [this, line = QString::fromStdString(text)] { infoMemo->appendPlainText(line); });
}

void TFrmNEXRADL2::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TFrmNEXRADL2::FormShow() {
    sButton3Click();
}

void TFrmNEXRADL2::sButton3Click() {
    // The volumes of the Level II cache, loaded and summed up on a thread of their own.
    Level2VolumeSeries.SetFiles(ListLevel2ArchiveFiles(nexrad_engine::Level2Folder()));
    ++loadsRunning_;
    loads_.emplace_back([this] {
        Level2VolumeSeries.Construct();
        Level2VolumeSeries.UpdateCollectionInfo();
        --loadsRunning_;
    });
}

void TFrmNEXRADL2::sButton1Click() {
    Level2VolumeSeries.Free();
}

void TFrmNEXRADL2::UpdateUI() {
    std::vector<float> tilts;
    std::pair<TDateTime, TDateTime> range;
    Level2VolumeSeries.GetCollectionInfo(tilts, range);
    {
        const QSignalBlocker block(tiltsList);
        tiltsList->clear();
        for (float tilt : tilts)
            tiltsList->addItem(TiltText(tilt));
    }
    if (!tilts.empty()) {
        // The tilt nearest the one selected before.
        std::vector<std::pair<float, int>> nearest;
        for (size_t i = 0; i < tilts.size(); ++i)
            nearest.emplace_back(std::fabs(tilts[i] - Level2Settings.Tilt), int(i));
        std::stable_sort(nearest.begin(), nearest.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        const QSignalBlocker block(tiltsList);
        tiltsList->setCurrentIndex(nearest.front().second);
        Level2Settings.Tilt = tilts[size_t(nearest.front().second)];
    }
    {
        const QSignalBlocker block(tiltSlider);
        tiltSlider->setMaximum(std::max(int(tilts.size()) - 1, 0));
    }
    if (prodList->count() != Level2MomentCount) {
        const QSignalBlocker block(prodList);
        prodList->clear();
        for (const char *name : MomentNames)
            if (*name)
                prodList->addItem(name);
        {
            const QSignalBlocker sliderBlock(momentSlider);
            momentSlider->setMaximum(6);
        }
        Level2Settings.ProductIdx = uint8_t(std::min<int>(prodList->count() - 1, Level2Settings.ProductIdx));
        prodList->setCurrentIndex(Level2Settings.ProductIdx);
    }
    Log("Range: " + DateTimeText(range.first).toStdString() + " - " + DateTimeText(range.second).toStdString());
}

void TFrmNEXRADL2::LoadLevel2Product(bool reqSwitch) {
    std::vector<float> tilts;
    std::pair<TDateTime, TDateTime> range;
    Level2VolumeSeries.GetCollectionInfo(tilts, range);
    const int index = tiltsList->currentIndex();
    if (tilts.empty() || index < 0 || size_t(index) >= tilts.size()) {
        Log("LL2P Abort");
        return;
    }
    const uint8_t moment = TZRK4NEXRADLevel2Volume::GetMomentIdxFromMomentStr(prodList->currentText().toStdString());
    // A fill the renderer has not taken yet is replaced, never written while it is taken.
    Level2SweepAlternator.WithdrawSwitch();
    Level2VolumeSeries.FillSweepRenderSeries(Level2SweepAlternator.pWork.load(), moment, Level2Settings.Tilt);
    if (reqSwitch)
        Level2SweepAlternator.RequestSwitch();
}

void TFrmNEXRADL2::tiltsListChange() {
    std::vector<float> tilts;
    std::pair<TDateTime, TDateTime> range;
    Level2VolumeSeries.GetCollectionInfo(tilts, range);
    const int index = tiltsList->currentIndex();
    if (index >= 0 && size_t(index) < tilts.size())
        Level2Settings.Tilt = tilts[size_t(index)];
    LoadLevel2Product(true);
}

void TFrmNEXRADL2::tiltSliderChange() {
    std::vector<float> tilts;
    std::pair<TDateTime, TDateTime> range;
    Level2VolumeSeries.GetCollectionInfo(tilts, range);
    const int current = tiltsList->currentIndex();
    if (current < 0 || size_t(current) >= tilts.size())
        return;
    const int tilt = std::min(tiltSlider->value(), int(tilts.size()) - 1);
    {
        const QSignalBlocker a(prodList), b(tiltsList);
        prodList->setCurrentIndex(momentSlider->value());
        tiltsList->setCurrentIndex(tilt);
    }
    Level2Settings.Tilt = tilts[size_t(tilt)];
    sLabelFX1->setText(prodList->currentText());
    sLabelFX2->setText(tiltsList->currentText() + " Tilt");
    LoadLevel2Product(true);
}

void TFrmNEXRADL2::L2PageCtrlChange() {
    const uint8_t mode = L2PageCtrl->currentIndex() == 2 ? 1 : 0;
    const bool changed = mode != Level2Settings.ViewMode;
    Level2Settings.ViewMode = mode;
    if (changed)
        LoadLevel2Product(true);
}

void TFrmNEXRADL2::sCheckBox1Click() {
    Level2Settings.Smoothing = sCheckBox3->isChecked();
}

bool TFrmNEXRADL2::eventFilter(QObject *watched, QEvent *event) {
    if (watched == sptPanel) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const QPoint at = static_cast<QMouseEvent *>(event)->position().toPoint();
            sptPanelMouseDown(at.x(), at.y());
            return true;
        }
        case QEvent::MouseMove: {
            const QPoint at = static_cast<QMouseEvent *>(event)->position().toPoint();
            sptPanelMouseMove(at.x(), at.y());
            return true;
        }
        case QEvent::MouseButtonRelease:
            sptPanelMouseUp();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TFrmNEXRADL2::sptPanelMouseDown(int X, int Y) {
    sptSel = true;
    const QSize size = sptPanel->contentsRect().size();
    sptMin = QPoint(int(std::nearbyint(size.width() * 0.1)), int(std::nearbyint(size.height() * 0.1)));
    sptMax = QPoint(int(std::nearbyint(size.width() * 0.9)), int(std::nearbyint(size.height() * 0.8)));
    sptPanelMouseMove(X, Y);
}

void TFrmNEXRADL2::sptPanelMouseMove(int X, int Y) {
    if (!sptSel)
        return;
    sptPt->move(X - 4, Y - 4);
    const double fx = std::clamp(double(X - sptMin.x()) / std::max(sptMax.x() - sptMin.x(), 1), 0.0, 1.0);
    const double fy = std::clamp(1.0 - double(Y - sptMin.y()) / std::max(sptMax.y() - sptMin.y(), 1), 0.0, 1.0);
    std::vector<float> tilts;
    std::pair<TDateTime, TDateTime> range;
    Level2VolumeSeries.GetCollectionInfo(tilts, range);
    const int index = int(std::nearbyint((double(tilts.size()) - 1) * fy)); // halves to even
    if (tilts.empty() || index < 0 || index >= tiltsList->count())
        return;
    const TDateTime time = range.first + (range.second - range.first) * fx;
    if (index == tiltsList->currentIndex()) {
        Level2SweepAlternator.pRender.load()->SetRenderIdxFromDateTime(time);
    } else {
        {
            const QSignalBlocker block(tiltsList);
            tiltsList->setCurrentIndex(index);
        }
        Level2Settings.Tilt = tilts[std::min(size_t(index), tilts.size() - 1)];
        LoadLevel2Product(false);
        Level2SweepAlternator.pWork.load()->SetRenderIdxFromDateTime(time);
        Level2SweepAlternator.RequestSwitch();
    }
    sptPanel->setText(tiltsList->currentText() + " / " +
                      QString::fromStdString(render::FormatDateTimePattern("h:nnAMPM", time)));
}

void TFrmNEXRADL2::sptPanelMouseUp() {
    sptSel = false;
}
