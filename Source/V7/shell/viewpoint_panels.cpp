// The "Viewpoints" and "Play Viewpoints" side-bar panels.
#include "shell/viewpoint_panels.h"

#include "core/settings.h"
#include "render/render.h"
#include "shell/map.h"
#include "shell/map_viewpoints.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace shell {

std::function<bool(const QString &, const QString &, QString &)> TextPrompt;

namespace {
bool AskText(const QString &caption, const QString &prompt, QString &value) {
    if (TextPrompt)
        return TextPrompt(caption, prompt, value);
    bool ok = false;
    const QString answer = QInputDialog::getText(nullptr, caption, prompt, QLineEdit::Normal, value, &ok);
    if (ok)
        value = answer;
    return ok;
}
} // namespace

} // namespace shell

// ---------------------------------------------------------------------------------------------
// Viewpoints

TPresetViewsPanel::TPresetViewsPanel(QWidget *parent)
    : QWidget(parent), sViews(new QListWidget(this)), NewButton(new QPushButton("New", this)),
      DeleteButton(new QPushButton("Delete", this)) {
    setObjectName("PresetViewsPanel");
    sViews->setObjectName("sViews");
    DeleteButton->setCheckable(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(sViews, 1);
    auto *row = new QHBoxLayout;
    row->addWidget(NewButton);
    row->addWidget(DeleteButton);
    layout->addLayout(row);
    connect(sViews, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { ItemClicked(item); });
    connect(NewButton, &QPushButton::clicked, this, [this] { NewClick(); });
    UpdateViewList();
}

void TPresetViewsPanel::UpdateViewList() {
    sViews->clear();
    auto add = [this](const QString &caption, int tag) {
        auto *item = new QListWidgetItem(caption, sViews);
        item->setData(Qt::UserRole, tag);
    };
    add("Default View", 0);
    for (size_t i = 0; i < Viewpoints.size(); ++i)
        add(QString::fromLatin1(Viewpoints[i].Name().c_str()), static_cast<int>(i + 1));
}

void TPresetViewsPanel::ItemClicked(QListWidgetItem *item) {
    if (!item)
        return;
    const int tag = item->data(Qt::UserRole).toInt();
    try {
        if (DeleteButton->isChecked()) {
            if (tag == 0)
                return; // the default view cannot be deleted
            SaveViewpoints("", tag - 1);
            LoadViewpoints(true, "");
            UpdateViewList();
        } else {
            ViewpointsPlayIndex = tag;
            GoToViewpoint(tag, -1);
        }
    } catch (...) {
        // A failed save leaves the list as it was.
    }
}

void TPresetViewsPanel::NewClick() {
    QString name = "View #" + QString::number(Viewpoints.size() + 1);
    if (shell::AskText("New custom view...", "Name:", name) && !name.isEmpty()) {
        TCustomViewPoint v;
        v.SetName(name.toLatin1().toStdString());
        glm::vec2 lonLat;
        CameraRotToLonLat(lonLat, CurrentCameraPoint.XRot, CurrentCameraPoint.YRot);
        v.X = lonLat.x;
        v.Y = lonLat.y;
        v.Z = static_cast<float>(CurrentCameraPoint.ZPos);
        v.Tilt = CurrentCameraPoint.Tilt;
        v.Swivel = CurrentCameraPoint.Swivel;
        v.LookAtYZ = CurrentCameraPoint.LookAtYZ;
        v.LookAtX = CurrentCameraPoint.LookAtX;
        Viewpoints.push_back(v);
        try {
            SaveViewpoints("", -1);
        } catch (...) {
        }
        UpdateViewList();
    }
    DeleteButton->setChecked(false);
}

// ---------------------------------------------------------------------------------------------
// Play Viewpoints

TViewsPlaythroughPanel::TViewsPlaythroughPanel(QWidget *parent)
    : QWidget(parent), PlayButton(new QToolButton(this)), IntervalEdit(new QDoubleSpinBox(this)),
      StatusLabel(new QLabel("Paused.", this)) {
    setObjectName("ViewsPlaythroughPanel");
    IntervalEdit->setMinimum(0.5);
    IntervalEdit->setMaximum(3600.0);
    IntervalEdit->setSingleStep(0.5);
    IntervalEdit->setDecimals(1);
    IntervalEdit->setValue(5.0);
    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    row->addWidget(PlayButton);
    row->addWidget(new QLabel("Interval (s):", this));
    row->addWidget(IntervalEdit, 1);
    layout->addLayout(row);
    layout->addWidget(StatusLabel);
    StatusLabel->setMinimumHeight(2 * StatusLabel->fontMetrics().lineSpacing() + 4); // "Playing" and the counts
    // The status stays under the controls however tall the side bar's section is.
    layout->addStretch(1);
    SetImage(0);
    connect(PlayButton, &QToolButton::clicked, this, [this] { PlayClick(); });
    connect(IntervalEdit, &QDoubleSpinBox::valueChanged, this, [this](double v) { IntervalChange(v); });
    shell::PlayViewpointsPanel = this;
}

TViewsPlaythroughPanel::~TViewsPlaythroughPanel() {
    if (shell::PlayViewpointsPanel == this)
        shell::PlayViewpointsPanel = nullptr;
}

void TViewsPlaythroughPanel::SetImage(int index) {
    imageIndex_ = index;
    // Drawn in the button's own text colour (with the chrome's style applied), so the play and pause
    // images stand out on any chrome.
    PlayButton->ensurePolished();
    const int size = 16;
    QPixmap image(size, size);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(PlayButton->palette().color(QPalette::ButtonText));
    if (index == 1) {
        painter.drawRect(QRectF(3, 2, 3.5, 12));
        painter.drawRect(QRectF(9.5, 2, 3.5, 12));
    } else {
        const QPointF triangle[3] = {{4, 2}, {14, 8}, {4, 14}};
        painter.drawPolygon(triangle, 3);
    }
    painter.end();
    PlayButton->setIcon(QIcon(image));
    PlayButton->setToolTip(index == 1 ? "Pause" : "Play");
}

void TViewsPlaythroughPanel::UpdateControls() {
    ViewpointsPlayControlsUpdating = true;
    if (ViewpointsPlaying)
        SetImage(1);
    Configuration.generalViewPlayInterval = std::max(Configuration.generalViewPlayInterval.load(), 0.5);
    IntervalEdit->setValue(Configuration.generalViewPlayInterval);
    ViewpointsPlayControlsUpdating = false;
}

void TViewsPlaythroughPanel::ShowStatus(const QString &text) {
    StatusLabel->setText(text);
}

void TViewsPlaythroughPanel::PlayClick() {
    if (!FrmMap)
        return;
    SetImage(imageIndex_ == 0 ? 1 : 0);
    ViewpointsPlaying = imageIndex_ == 1;
    StartStopViewpointPlay();
}

void TViewsPlaythroughPanel::IntervalChange(double value) {
    if (ViewpointsPlayControlsUpdating)
        return;
    core::SetSetting(Configuration.generalViewPlayInterval, value);
}
