// The NWS page of the side bar: switches for all NWS alerts, SPC convective outlooks, mesoscale
// discussions and local storm reports; the outlook day and type; the discussion kinds and the storm
// report filters; the colours, visibility and styles of the alert types and of the outlook categories;
// the SPC outlook and discussion texts; and a status line of the layers.
//
// The frame loads nothing itself: it writes the switches and settings and asks the loaders to run.
#pragma once

#include <QFrame>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QSpinBox;
class QTimer;

namespace gis {
class TColorSelect;
}

namespace hazards {

// What the frame starts and saves; tests put recorders in their place. Empty members call the
// program's routines.
struct TNWSFrameCalls {
    std::function<bool()> StartNWSAdvisoryLoader;
    std::function<void(bool force)> StartSPCProductLoader;
    std::function<void()> UpdateCounties; // the zone layers follow the alerts and their types
    std::function<void()> SaveProductStatus;
    std::function<void()> ReloadConvectiveOutlook;
};
extern TNWSFrameCalls NWSFrameCalls;

// The items of the outlook type box for a day (1..8).
QStringList ConvectiveOutlookTypeItems(int day);
// The address of the SPC outlook text of a day index (0 = day 1) on the NWS text host.
std::string OutlookTextURL(int dayIndex);

class TNWSLayersFrame;
extern TNWSLayersFrame *NWSUIFrame;

class TNWSLayersFrame : public QFrame {
public:
    explicit TNWSLayersFrame(QWidget *parent = nullptr);
    ~TNWSLayersFrame() override;

    // Layer switches.
    QCheckBox *sSlider1, *sSlider2, *sSlider3, *sCheckBox8;
    // Outlook day and type.
    QComboBox *sComboBox1, *sComboBox2;
    // Alert types.
    QListWidget *AdvTree;
    gis::TColorSelect *AdvColor;
    QPushButton *AdvShowAll, *AdvHideAll, *AdvLineStyle, *AdvFillStyle;
    QCheckBox *AdvNoFill;
    // Discussions.
    QCheckBox *MDSevere, *MDWinter, *MDHeavyRainfall;
    QPushButton *OutlookMore, *MDMore, *OutlookText, *MDText;
    QMenu *OutlookMenu, *MDMenu;
    // Storm reports.
    QListWidget *lsrTypes;
    QPushButton *LSRShowAll, *LSRHideAll;
    QCheckBox *LSRMagnitudeFilter;
    QSpinBox *LSRMagnitudeValue;
    QSpinBox *LSRWithinHours; // "ShowReportsWithinHours": the reports of the last hours drawn
    // The one-shot hand-over of a fetched text, and the status line with its refresh.
    QTimer *TextProductDisplayTimer, *StatusTimer;
    QLabel *StatusLine;

    void UpdateAdvList();
    void UpdateMapControlsFromSettings();
    // The status line from the loaders' state.
    void RefreshStatusLine();

    // Handlers (public for the tests, which drive them as the controls do).
    void SwitchAdvisories();
    void SwitchSPCProducts(QObject *sender);
    void DayChange(bool fromUser);
    void TypeChange();
    void AdvTreeRowClick();
    void AdvTreeChecks();
    void AdvColorChange();
    void AdvShowAllClick(bool visible);
    void AdvStyleClick(bool line);
    void DiscussionKindsClick();
    void StormReportTypesChange();
    void StormReportTypesAll(bool shown);
    void MagnitudeFilterClick();
    void MagnitudeValueChange(int value);
    void MagnitudeValueLeave();
    void ReadOutlookText();
    void ReadDiscussionFeed();
    void TextProductDisplayTimerTimer();

private:
    bool Loading() const;
    void RebuildTypeItems(int day);
    void StartSPCForced();
    void UpdateReportChecks(const std::string &filter);
    std::string ReportFilterFromChecks() const;
};

} // namespace hazards
