// "GIS Complement Download": runs the chain that fetches the forecast zones and the detailed
// boundaries through the resource downloader and then the national primary roads on a worker of its
// own, restores the default layer list, and holds the start-up switch of the window.
#pragma once

#include "gis/downloads/gis_download_worker.h"

#include <QWidget>

#include <array>
#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

class TFrmGISDownload : public QWidget {
public:
    explicit TFrmGISDownload(QWidget *parent = nullptr);

    void FormShow();
    // "Download GIS Complement": starts the chain.
    void DownloadClick();
    void RestoreClick();
    // The start-up switch, stored and flushed at once.
    void ShowCheckClick();
    // The 50 ms tick: takes a step the resource downloader asked for.
    void TimerTick();
    // The download button from the completeness test's result; left alone while the roads download.
    void ShowComplete(bool complete);
    bool RoadsBusy() const { return worker_.Busy(); }

    std::array<QLabel *, 4> Labels{};
    QPushButton *DownloadButton = nullptr;
    QPushButton *RestoreButton = nullptr;
    QCheckBox *ShowCheck = nullptr;
    QTimer *StepTimer = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void SetCaption(const char *text);
    void QueueArchive(const char *urlPath, const char *localFile, const char *caption);
    gis::TFormWorker worker_{this};
};

namespace gis {

// The resource downloader, filled by the shell: queues an address to a local file with a caption.
// Empty: nothing is queued and the chain waits.
struct TGISDownloadHooks {
    std::function<void(const std::string &url, const std::string &path, const std::string &caption)> DownloadURL;
};
extern TGISDownloadHooks GISDownloadHooks;

// Creates the window on first use and shows it centred on the screen.
TFrmGISDownload *ShowGISDownload();
TFrmGISDownload *GISDownloadIfCreated();
// The start-up check: with the switch on and the complement incomplete, shows the window.
void ShowGISDownloadIfIncomplete();

} // namespace gis
