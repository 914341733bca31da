// "SCIT Control": the storm cell list. A sortable table of the storm cells of the newest Level III
// storm tracking product with their motion, reflectivity, TVS, MESO and hail attributes, coloured by
// configurable thresholds, and a filter panel. The same unit computes the storm cell hide mask the
// overlays apply; it runs on the UI thread for the controls and on the overlay loader's thread after
// new frames, which reads a copy of the ticked rows the UI thread keeps.
#pragma once

#include "radar/nexrad_decode.h"

#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QDoubleSpinBox;
class QFrame;
class QGroupBox;
class QPushButton;
class QSpinBox;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace radar_display {

// One row: the cell index and the texts of columns 1..9 (ID, Direction, Speed, Max dBz, TVS, MESO,
// POH, POSH, MEHS); column 0 is the row's check box.
struct TSCITRow {
    int index = 0;
    std::array<std::string, 9> texts;
};
// The rows of the present storm cells; a null table is an absent product.
std::vector<TSCITRow> BuildSCITRows(const TNEXRADLevel3NonRadialMessage *cells,
                                    const TNEXRADLevel3NonRadialMessage *hail,
                                    const TNEXRADLevel3NonRadialMessage *meso,
                                    const TNEXRADLevel3NonRadialMessage *tvs);
// Order of two texts of a column (1..9): negative, 0 or positive; "-" always last.
int CompareSCITTexts(int column, const std::string &a, const std::string &b, bool descending);
// The value a column's text is sorted and coloured by.
double SCITTextValue(int column, const std::string &text);
// 0 normal, 1 moderate, 2 high, 3 highest colours for a column's text.
int SCITThresholdLevel(int column, const std::string &text);

// The filters of the panel.
struct TStormCellFilters {
    bool reflectivityOn = false;
    uint16_t reflectivity = 0; // dBZ
    bool mehsOn = false;
    float mehs = 0; // inches
    bool mesoOn = false;
    bool tvsOn = false;
};
TStormCellFilters StormCellFiltersFromSettings();
// 1 for every cell to leave out; `ticked` (nil: no manual marks) hides the ticked rows' cells.
std::array<uint8_t, 260>
ComputeStormCellFilterMask(const TNEXRADLevel3NonRadialMessage *cells, const TNEXRADLevel3NonRadialMessage *hail,
                           const TNEXRADLevel3NonRadialMessage *meso, const TNEXRADLevel3NonRadialMessage *tvs,
                           const std::array<uint8_t, 260> *ticked, const TStormCellFilters &filters);
// Computes and publishes StormCellHideMask from the newest frames; nothing when the frames are
// being replaced.
void ApplyStormCellFilters();

// What the list asks of the rest of the program; an empty member is skipped.
struct TSCITHooks {
    std::function<void(int32_t durationMs, float lon, float lat, float ZPos, float Tilt, float Swivel, float LookAtYZ,
                       float LookAtX)>
        FlyCameraToLatLon;
    std::function<void()> ToggleStormCellTrackingMode;
    // The main window's key handler (key set to 0 when it swallowed the key).
    std::function<void(int &key, Qt::KeyboardModifiers shift)> MainWindowKeyDown;
};
extern TSCITHooks SCITHooks;

class TFrmSCITControl : public QWidget {
public:
    explicit TFrmSCITControl(QWidget *parent = nullptr);
    ~TFrmSCITControl() override;

    QTreeWidget *sListView1;
    QPushButton *BarSpeedButton;
    QFrame *sPanel1;
    QPushButton *sBitBtn3;
    QGroupBox *sGroupBox1;
    QCheckBox *sCheckBox1, *sCheckBox2, *sCheckBox3, *sCheckBox4, *sCheckBox5;
    QDoubleSpinBox *sSpinEdit1;
    QSpinBox *sSpinEdit2;
    QTimer *ListUpdateTimer;
    int ListUpdateTimerTag = 0;

    void UpdateSCITList();
    void ClearSCITChecks();
    void UpdateControls();
    void sListView1ColumnClick(int column);
    void sListView1DblClick();
    void sSpinEdit2Change();
    void sBitBtn3Click();
    void BarSpeedButtonClick();
    void ListUpdateTimerTimer();
    // Selects the row of a cell (the map's click on a track).
    void SelectCell(int index);
    // The cell index of a row.
    static int CellOf(const QTreeWidgetItem *item);
    int SortColumn() const { return sortColumn_; }
    bool SortDescending() const { return descending_; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void SortList();
    void ApplyRowColours(QTreeWidgetItem *item);
    void RecordTicks();
    std::string listKey_;
    int sortColumn_ = 7;
    bool descending_ = true;
    bool updating_ = false;
    bool rebuilding_ = false;
};

// The form, created on first use (nil before).
extern TFrmSCITControl *FrmSCITControl;
// Switches the four cell overlays on when one is off, then shows the list.
void ShowSCITControl();
// The map's click selected a track: its row is selected (when the list exists).
void SelectStormCellTableRow(int index);
// The overlay loader stored new frames (its thread): the mask, and the list's rebuild on the UI thread.
void StormCellFramesLoaded();
// Closes and frees the form (program end and tests).
void FreeSCITControl();

} // namespace radar_display
