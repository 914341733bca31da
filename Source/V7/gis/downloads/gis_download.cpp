#include "gis/downloads/gis_download.h"

#include "core/globals.h"
#include "core/globals_files.h"
#include "core/settings.h"
#include "gis/downloads/gis_complement.h"
#include "gis/roads/road_control.h"
#include "gis/roads/roads_control_form.h"
#include "platform/os/mem_ini_file.h"
#include "platform/ui/silent_setters.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace gis {
TGISDownloadHooks GISDownloadHooks;
}

TFrmGISDownload::TFrmGISDownload(QWidget *parent) : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
    // A tool window: closing the main window still ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setObjectName("FrmGISDownload");
    setWindowTitle("GIS Complement Download");
    auto *layout = new QVBoxLayout(this);
    const char *texts[4] = {"1. NWS Public Forecast Zones", "2. Detailed State/County lines + Lakes",
                            "3. National Interstate Roads", "Relaunch VIZ4 after GIS Complement installed."};
    for (size_t i = 0; i < Labels.size(); ++i) {
        Labels[i] = new QLabel(texts[i], this);
        layout->addWidget(Labels[i]);
        if (i == 2) {
            DownloadButton = new QPushButton("Download GIS Complement", this);
            layout->addWidget(DownloadButton);
        }
    }
    RestoreButton = new QPushButton("Restore default GIS layers", this);
    ShowCheck = new QCheckBox("Show on startup if GIS Complement missing/incomplete", this);
    layout->addWidget(RestoreButton);
    layout->addWidget(ShowCheck);
    // Its own way out, also where no window manager draws a title bar.
    auto *closeButton = new QPushButton("Close", this);
    closeButton->setObjectName("CloseButton");
    layout->addWidget(closeButton, 0, Qt::AlignRight);
    connect(closeButton, &QPushButton::clicked, this, [this] { close(); });
    connect(DownloadButton, &QPushButton::clicked, this, [this] { DownloadClick(); });
    connect(RestoreButton, &QPushButton::clicked, this, [this] { RestoreClick(); });
    connect(ShowCheck, &QCheckBox::toggled, this, [this] { ShowCheckClick(); });
    // The chain's steps are taken on this timer for as long as the window exists.
    StepTimer = new QTimer(this);
    StepTimer->setInterval(50);
    connect(StepTimer, &QTimer::timeout, this, [this] { TimerTick(); });
    StepTimer->start();
    setFixedSize(sizeHint());
}

void TFrmGISDownload::showEvent(QShowEvent *event) {
    FormShow();
    QWidget::showEvent(event);
}

void TFrmGISDownload::FormShow() {
    SetCheckBoxSilently(ShowCheck, Configuration.geoShowDownloader.load());
    CheckGISComplement();
}

void TFrmGISDownload::ShowComplete(bool complete) {
    if (worker_.Busy())
        return;
    DownloadButton->setText(complete ? "GIS Complement Downloaded." : "Download GIS Complement");
    DownloadButton->setEnabled(!complete);
}

void TFrmGISDownload::SetCaption(const char *text) {
    DownloadButton->setText(text);
    DownloadButton->repaint();
}

void TFrmGISDownload::QueueArchive(const char *urlPath, const char *localFile, const char *caption) {
    if (gis::GISDownloadHooks.DownloadURL)
        gis::GISDownloadHooks.DownloadURL(std::string(Configuration.serviceHosts.StaticData.load()) + urlPath,
                                          DataFolder + localFile, caption);
}

void TFrmGISDownload::DownloadClick() {
    DownloadButton->setEnabled(false);
    SetCaption("Downloading Item #1...");
    if (!gis::ZonesComplete())
        QueueArchive("/PFZones2022.zip", "geodata/PFZones2022.zip", "NWS Public Forecast Zones");
    else
        GISDownloadStep = gis::ComplementComplete() ? 2 : 1;
}

void TFrmGISDownload::TimerTick() {
    // The step is taken once: it returns to 0 as it is acted on.
    uint8_t step = GISDownloadStep.load();
    if (step == 0 || (step == 2 && worker_.Busy()) || !GISDownloadStep.compare_exchange_strong(step, 0))
        return;
    if (step == 1) {
        SetCaption("Downloading Item #2...");
        QueueArchive("/GISComplement.zip", "geodata/GISComplement.zip", "State/County lines + Lakes");
    } else if (step == 2) {
        SetCaption("Downloading Item #3...");
        auto error = std::make_shared<std::string>();
        worker_.Start([error] { return gis::FetchPrimaryRoads(nullptr, error.get()); },
                      [error](bool splitNew) {
                          if (splitNew)
                              gis::TellLayerManagerRoadsChanged();
                          // The check gives the button back for another try when the roads are missing.
                          if (CheckGISComplement())
                              RestoreDefaultGISLayers();
                          else if (!error->empty())
                              core::ShowMessage(*error);
                      });
    }
}

void TFrmGISDownload::RestoreClick() {
    RestoreDefaultGISLayers();
}

void TFrmGISDownload::ShowCheckClick() {
    Configuration.geoShowDownloader = ShowCheck->isChecked();
    if (!ConfigurationINI)
        return;
    ConfigurationINI->WriteBool("GISLayers", "ShowComplimentDownloader", Configuration.geoShowDownloader.load());
    ConfigurationINI->UpdateFile();
}

namespace gis {

namespace {
TFrmGISDownload *DownloadForm = nullptr;
}

TFrmGISDownload *ShowGISDownload() {
    return ShowCreatedOnce(DownloadForm, nullptr);
}

TFrmGISDownload *GISDownloadIfCreated() {
    return DownloadForm;
}

void ShowGISDownloadIfIncomplete() {
    if (Configuration.geoShowDownloader && !CheckGISComplement())
        ShowGISDownload();
}

} // namespace gis
