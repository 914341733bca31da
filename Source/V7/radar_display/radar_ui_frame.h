// The radar layer's side-bar frame: radar off / Level 3 / Level 2, the Level 2 product and tilt, the
// Level 3 overlays and storm-track options, site labels, live beam, smoothing, the Rayfront button,
// the Tiltmerge indicator and the status line.
//
// The frame loads nothing itself: its controls write the product status or the settings and call the
// radar engine; the engine reports back through state that the frame's timers poll and through the
// engine hooks the program fills, which queue their work onto the UI thread.
#pragma once

#include "core/basic_products.h"

#include <QFrame>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QAction;
class QEvent;
class QListWidget;
class QCheckBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QTimer;

namespace radar_display {

// The tilt tabs: one button per tilt, five to a row, the active one bold and blue.
class TTiltTabs : public QWidget {
public:
    explicit TTiltTabs(QWidget *parent);
    int count() const { return static_cast<int>(tabs_.size()); }
    int currentIndex() const { return current_; }
    void setCurrentIndex(int index);
    QString tabText(int index) const;
    void setTabText(int index, const QString &text);
    void addTab(const QString &text);
    void removeTab(int index);
    QPushButton *tab(int index) const { return tabs_[size_t(index)]; }
    // Called after a click on a tab.
    std::function<void()> onUserChange;

private:
    void Layout();
    std::vector<QPushButton *> tabs_;
    int current_ = -1;
};

// What the frame calls outside the radar libraries; empty members do nothing (the radar control
// dialog and the Level III selector come with their own forms).
struct TRadarFrameHooks {
    std::function<bool()> RadarControlExists;
    std::function<void()> ShowRadarControl;
    std::function<void()> RadarControlTiltmergeRefresh; // the dialog's sBitBtn5Click
    std::function<void(bool precipTyping)> SetRadarControlPaletteCaption;
    std::function<void()> ClearMeltingLayerFrames; // the 130 frames of the melting-layer slot
    std::function<void()> CreateL3ProductSelectorItems;
    // An input box: the answer, or nothing when cancelled. Empty: a modal dialog.
    std::function<std::optional<std::string>(const std::string &title, const std::string &prompt,
                                             const std::string &value)>
        InputQuery;
};
extern TRadarFrameHooks RadarFrameHooks;

// The 17 short names of the Level 2 products.
extern const char *const Level2ProductShortNames[17];

class TRadarUIFrame : public QFrame {
public:
    explicit TRadarUIFrame(QWidget *parent = nullptr);
    ~TRadarUIFrame() override;

    QRadioButton *sRadioButton1, *sRadioButton2, *sRadioButton3;
    QFrame *sPanel1;
    QLabel *sLabel3, *rSiteHeader, *rSiteCaption;
    QPushButton *sBadgeBtn1;
    QPushButton *sSpeedButton5;
    TTiltTabs *tiltSelect;
    QPushButton *mapMode0;
    QLabel *sLabelFX9, *sLabelFX10;
    QProgressBar *sGauge1;
    QCheckBox *sCheckBox4;
    QLabel *sLabelFX12, *sLabelFX13, *sLabelFX6, *sLabel1, *sLabel2;
    QCheckBox *sCheckBox10, *sCheckBox5, *sCheckBox11, *sCheckBox9, *sCheckBox1;
    QPushButton *sSpeedButton3, *sSpeedButton4, *sSpeedButton2, *sSpeedButton1;
    QCheckBox *sSlider1, *sCheckBox3;
    QWidget *L3ProductSelector;
    QScrollArea *L3ProductSelectorScroll; // holds L3ProductSelector
    QFrame *tiltmergeIndicator;
    QPushButton *sBitBtn3;
    QTimer *TiltUpdate, *SweepUpdate, *ApplyNEXRADProdStatusTimer;
    QMenu *tracksPopup, *mlPopup, *L2Prods;
    // The 13 check items of tracksPopup in menu order, and the three alpha items.
    std::vector<QAction *> trackChecks;
    QAction *C5, *C6, *D1;
    std::vector<QAction *> mlItems; // tag + 1 = melting-layer elevation index
    std::vector<QAction *> l2Items; // product items, tag = product index

    void UpdateMapControlsFromSettings();
    void SetRadarSiteSelection();
    void SetL2SelectionUI();
    void SetTiltmergeUI();
    void ConvertUI(bool toLevel2);
    void mapMode0Click(QObject *Sender);
    void sBitBtn3Click(QObject *Sender);
    void TiltUpdateTimer(QObject *Sender);
    void tiltSelectChange(QObject *Sender);
    void SweepUpdateTimer();
    void ApplyNEXRADProdStatusTimerTimer();
    void sRadioButton1ValueChanged();
    void R1Click(int tag);
    void sCheckBox10Click();
    void mlt1Click(int tag);
    void C1Click();
    void AlphaClick(QAction *item);
    void sSlider1Click(QObject *Sender);
    void sCheckBox3Click();
    void ShowLevel3Labels(const std::string &avset, bool avsetHighlight, bool sails, const std::string &vcp);
    void ShowLevel2Labels(const std::string &nrt, const std::string &vcp, bool sails, bool avset);
    // The Level III product selector: eight category items, each opening a list of its products.
    void CreateL3ProductSelectorItems();
    QWidget *Level3ProductSelectorCreateFrame(QAbstractButton *item);
    void Level3ProductSelectorClick(QListWidget *list);
    // A category's item (nil past the eight) and its open list (nil while closed).
    QAbstractButton *L3CategoryItem(int category) const;
    QListWidget *L3CategoryList(int category) const;
    // tracksPopup's tag: 1 while the frame loads the storm-track items.
    int tracksPopupTag = 0;

protected:
    // The frame sits in the header without a layout of its own parent: it takes the size its columns
    // ask for whenever they change (the Level 3 selector for the tilt tabs, new tilts).
    bool event(QEvent *e) override;

private:
    void BuildControls();
    void BuildMenus();
    void ApplyStatusLine();
    bool l3ItemsCreated_ = false;
};

// The one frame, created by the main window at start-up (nil before and after).
extern TRadarUIFrame *RadarUIFrame;
// Its address for other threads: set once the frame exists, cleared when it goes.
extern std::atomic<TRadarUIFrame *> PRadarFrame;

// Clamps an input-box answer for an alpha value: nothing for a non-integer, else 0..255.
std::optional<uint8_t> AlphaFromAnswer(const std::string &answer);
// The site header texts of a site index (nothing for an index past the table).
bool RadarSiteHeaderTexts(int siteIdx, std::string &header, std::string &caption);
// Height of the tilt tabs for a tab count: five to a row, 37 pixels a row.
int TiltTabsHeight(int count);

} // namespace radar_display
