// "Custom Radar Integration": switch custom radar on and off, choose its site, product, palette and
// opacity, edit the server list, reload the site table, set polling, animation and memory limits,
// pick the tilt and the storm motion, and watch the engine's status log and running downloads.
// Created on first use, hidden rather than destroyed; every control writes its setting at once.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTimer;
class QTreeWidget;

namespace radar_display {

class TTiltTabs;

class TFrmCustomRadar : public QWidget {
public:
    explicit TFrmCustomRadar(QWidget *parent = nullptr);

    QPushButton *sSlider2, *sSpeedButton2, *sSpeedButton1, *sSpeedButton5, *sSpeedButton3;
    QLabel *sLabelFX2, *sLabel1, *sLabel2, *sLabel6, *sLabelFX1, *sLabelFX3, *sLabelFX4, *sLabelFX5;
    QComboBox *sComboBox2;
    QCheckBox *sCheckBox1, *sCheckBox3;
    QTabWidget *sPageControl1;
    TTiltTabs *tiltSelect;
    QRadioButton *sRadioButton1, *sRadioButton2, *sRadioButton3, *sRadioButton4;
    QSpinBox *sSpinEdit1, *sSpinEdit2, *sSpinEdit3;
    QDoubleSpinBox *sDecimalSpinEdit1, *sDecimalSpinEdit2, *sDecimalSpinEdit3;
    QListWidget *sListBox1;
    QPushButton *sButton1, *sButton2, *sButton3, *sButton4, *sButton5, *sButton6;
    QPlainTextEdit *sMemo1;
    QTreeWidget *sListView1;
    QMenu *CRProds;
    QTimer *Timer1, *SRVUpdate, *VectorUpdate;

    bool CustomRadarFormUpdating = false;
    uint32_t CustomRadarLimitEditTick = 0;

    void FormShow();
    void RefreshServerList();
    void RefreshSiteList();
    void sSlider2SliderChange();
    void sComboBox2Change();
    void ProductClick(int product);
    void sSpeedButton2Click();
    void sButton1Click();
    void sButton2Click();
    void MoveServer(int step); // Up (-1) and Down (+1)
    void sListBox1Click();
    void sButton5Click();
    void sButton6Click();
    void sSpeedButton3Click();
    void tiltSelectChange();
    void sRadioButton3Click();
    void sDecimalSpinEdit3Change();
    void SRVUpdateTimer();
    void VectorUpdateTimer();
    void Timer1Timer();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void LimitEdited();
    void WriteKey(const void *field);
    int timerTag_ = 0;
};

// The "Site List" tab's text: where the site table is (the data folder's real path), whether it is
// there yet, and how a site is written in it.
std::string CustomRadarSiteTableHelp(const std::string &dataFolder, bool exists);

// Created on first use (nil before).
extern TFrmCustomRadar *FrmCustomRadar;
void ShowCustomRadarDialog();

// What the dialog asks of the shell; an empty member falls back to a plain Qt dialog or nothing.
struct TCustomRadarDialogHooks {
    std::function<void(int channel, QPoint at)> ShowPaletteSelector;
    std::function<bool()> PaletteSelectorVisible;
    std::function<void()> HidePaletteSelector;
    std::function<void(int layer, QPoint at)> ShowAlphaSelector;
    std::function<void()> ShowPrecipTypingControl;
    // The answer, or nothing when cancelled.
    std::function<std::optional<std::string>(const std::string &title, const std::string &prompt)> InputQuery;
    std::function<void(const std::string &text)> ShowMessage;
    std::function<uint32_t()> TickCount; // ms; empty: a steady clock
};
extern TCustomRadarDialogHooks CustomRadarDialogHooks;

} // namespace radar_display
