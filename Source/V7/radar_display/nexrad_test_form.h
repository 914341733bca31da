// "FrmNEXRADL2": the developer's window of the run-length Level II engine. It loads the volume
// series on a worker thread, lists the tilts and moments found, picks a moment and tilt from lists,
// with sliders or on a tilt-against-time panel, fills the render series of the choice and hands it
// to the rendering thread, and shows the engine's log lines and texture counts.
//
// Nothing in the program opens it; while one exists the engine reaches it through the series'
// test-form hooks, which the form fills when it is created and empties when it goes.
#pragma once

#include <QPoint>
#include <QWidget>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QStatusBar;
class QTabWidget;

class TFrmNEXRADL2 : public QWidget {
public:
    explicit TFrmNEXRADL2(QWidget *parent = nullptr);
    ~TFrmNEXRADL2() override;

    QPushButton *sButton3; // "Load"
    QPushButton *sButton1; // "Free"
    QLineEdit *sEdit2;     // a volume name, not read by the load
    QCheckBox *sCheckBox3; // "Smoothing"
    QTabWidget *L2PageCtrl;
    QComboBox *tiltsList, *prodList;
    QSlider *momentSlider, *tiltSlider;
    QLabel *sLabelFX1, *sLabelFX2;
    QLabel *sptPanel; // tilt by height, time by width
    QWidget *sptPt;   // the circle marker
    QPlainTextEdit *infoMemo;
    QStatusBar *statusBar;
    QLabel *statusPanels[3];

    // Spatiotemporal drag state.
    bool sptSel = false;
    QPoint sptMin, sptMax;

    // Adds a line to the memo; callable from any thread (queued to the form's thread).
    void Log(const std::string &text);
    void UpdateUI();
    void LoadLevel2Product(bool reqSwitch);

    void FormShow();
    void sButton3Click();
    void sButton1Click();
    void tiltsListChange();
    void tiltSliderChange();
    void L2PageCtrlChange();
    void sCheckBox1Click();
    void sptPanelMouseDown(int X, int Y);
    void sptPanelMouseMove(int X, int Y);
    void sptPanelMouseUp();

    // Loads started by the form and not yet finished.
    int LoadsRunning() const { return loadsRunning_.load(); }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::vector<std::thread> loads_;
    std::atomic<int> loadsRunning_{0};
};
