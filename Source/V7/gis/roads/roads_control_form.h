// "GIS Road Control": downloads TIGER/Line road data per state, per county and for the nation,
// removes downloaded areas, switches the road classes on or off and opens the road style and sign
// windows. Downloads, unpacking and splitting run on a worker while the window stays responsive; the
// window shows the transfer's progress and can cancel it, and applies the result on the UI thread.
#pragma once

#include "gis/downloads/gis_download_worker.h"

#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;
class TFrmRoadSigns;

class TFrmRoadsControl : public QWidget {
public:
    explicit TFrmRoadsControl(QWidget *parent = nullptr);
    ~TFrmRoadsControl() override;

    void FormShow();
    void PrimaryDownloadClick();
    void StateDownloadClick();
    void CountyDownloadClick();
    void StateRemoveClick();
    void CountyRemoveClick();
    // The three road class switches (one handler).
    void RoadClassCheckClick();
    void CountyStateChange();
    // Any of the five "Road Styles" buttons, chosen by caption.
    void RoadStyleClick(const QString &caption);
    void RoadSignLabelsClick();
    // Stops the running download; what was fetched in part is not kept.
    void CancelClick();
    void UpdateButtons();
    bool DownloadBusy() const { return worker_.Busy(); }

    // The county table (lines "state,county,SS,CCC").
    std::string CountyTableFile;
    // The codes of CountySelect's entries, in its order.
    std::vector<std::string> CountyCodes;

    QLabel *TitleLabel = nullptr;
    QCheckBox *PrimaryCheck = nullptr; // "US Primary Roads"
    QPushButton *PrimaryDownload = nullptr;
    QComboBox *StateSelect = nullptr;
    QPushButton *StateDownload = nullptr;
    QListWidget *StateFiles = nullptr;
    QPushButton *StateRemove = nullptr;
    QCheckBox *SecondaryCheck = nullptr; // "State Secondary Roads"
    QComboBox *CountyStateSelect = nullptr;
    QComboBox *CountySelect = nullptr;
    QPushButton *CountyDownload = nullptr;
    QListWidget *CountyFiles = nullptr;
    QPushButton *CountyRemove = nullptr;
    QCheckBox *LocalCheck = nullptr; // "County Local Streets"
    std::array<QPushButton *, 5> StyleButtons{};
    QPushButton *RoadSignsButton = nullptr;
    QProgressBar *Progress = nullptr;
    QPushButton *CancelButton = nullptr;
    // Why the last download failed; empty while one runs and after one that succeeded.
    QLabel *StatusLabel = nullptr;
    TFrmRoadSigns *RoadSigns = nullptr; // created by the first "Road Sign Labels..."

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FillFileList(QListWidget *list, const std::string &suffix, const std::string &select);
    void FillFileLists();
    void FillCountyList();
    // Starts an area or national download on the worker; button shows "Retrieving..." while the
    // archive is fetched.
    void StartDownload(QPushButton *button, const std::string &zipPath, const std::string &trackingID,
                       std::function<bool(const std::atomic<bool> *, std::string *)> fetch,
                       std::function<void()> after);
    void ProgressTick();
    // State (county code empty) or county download, then the list shows the area's file.
    void AreaDownload(size_t state, const std::string &countyCode);
    void RemoveSelected(QListWidget *files, const char *suffix, uint8_t first, uint8_t last);

    bool updating_ = false;
    gis::TFormWorker worker_{this};
    std::atomic<bool> cancel_{false};
    std::string tracker_;
    QTimer *progressTimer_ = nullptr;
};

namespace gis {
// Creates the window on first use and shows it, centred on over (the screen when null).
TFrmRoadsControl *ShowRoadsControl(QWidget *over = nullptr);
TFrmRoadsControl *RoadsControlIfCreated();
// Centres a window on another (or on the screen).
void CentreWindowOn(QWidget *window, QWidget *over);
// Creates form on first use (kept afterwards), centres it on over and shows it in front.
template <class Form> Form *ShowCreatedOnce(Form *&form, QWidget *over) {
    if (!form)
        form = new Form;
    CentreWindowOn(form, over);
    form->show();
    form->raise();
    return form;
}
} // namespace gis
