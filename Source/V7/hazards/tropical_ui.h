// The tropical page of the side bar: the ten tropical layer switches, the list of active systems
// with the key values of the selected one, the advisory and discussion texts of a storm, and the
// styles and options of the tropical products.
#pragma once

#include <QFrame>
#include <QTimer>

#include <atomic>
#include <string>
#include <thread>

class QCheckBox;
class QLabel;
class QListWidget;
class QMenu;
class QToolButton;

// Fetches a storm's advisory or latest discussion and hands the text to the frame's timer.
class TTropicalSystemTextProductDisplayThread {
public:
    TTropicalSystemTextProductDisplayThread(bool discussion, int32_t stormIndex);
    ~TTropicalSystemTextProductDisplayThread();
    TTropicalSystemTextProductDisplayThread(const TTropicalSystemTextProductDisplayThread &) = delete;
    TTropicalSystemTextProductDisplayThread &operator=(const TTropicalSystemTextProductDisplayThread &) = delete;

    void Start(class TTropicalLayersFrame *frame);
    bool Finished() const { return executionFinished.load(); }

    bool lDiscussion;
    int32_t StormIndex;
    std::atomic<bool> executionFinished{false};

private:
    void Execute(class TTropicalLayersFrame *frame);
    std::thread thread_;
};

// The text the last text thread fetched and its caption (handed to the UI thread by the timer).
extern std::string TropicalTextProductText;
extern std::string TropicalTextProductCaption;

class TTropicalLayersFrame : public QFrame {
public:
    explicit TTropicalLayersFrame(QWidget *parent);
    ~TTropicalLayersFrame() override;

    void UpdateMapControlsFromSettings();
    void UpdateActiveList();
    void UpdateListSelection();

    // Layer switches (the sliders are ON/OFF boxes).
    QCheckBox *sSlider1, *sSlider2, *sSlider3, *sSlider4, *sSlider5;
    QCheckBox *sCheckBox1, *sCheckBox2, *sCheckBox5, *sCheckBox6, *sCheckBox7;
    QCheckBox *sCheckBox3, *sCheckBox4; // invest systems, filter to selected
    QListWidget *ActiveSystems;
    QLabel *sLabelFX5, *sLabelFX8, *sLabelFX9;
    QToolButton *sSpeedButton1, *sSpeedButton2; // advisory, discussion
    QToolButton *sSpeedButton3, *sSpeedButton4, *sSpeedButton5, *sSpeedButton6, *sSpeedButton7, *sSpeedButton8,
        *sSpeedButton9;
    QMenu *ModelMenu, *RadiiMenu, *OutlookMenu, *WatchWarningMenu;
    QTimer *TextProductDisplayTimer;

    // The loading marker: set while UpdateMapControlsFromSettings sets the sliders.
    bool Loading() const;
    // The text thread's end: both buttons back (UI thread).
    void TextThreadEnded(bool gotText);

private:
    void LayerSwitchChanged();
    void ActiveSystemsClick();
    void TextButtonClick(int tag);
    void TextProductDisplayTimerTimer();
    void SetTextButtonsEnabled(bool enabled);

    TTropicalSystemTextProductDisplayThread *textThread_ = nullptr;
};

// The frame the main window made (nil before).
extern TTropicalLayersFrame *TropicalUIFrame;
