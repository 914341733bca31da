// The buoy explorer window: a station's recent history from its four realtime files, on up to four
// tabs (standard meteorological data, continuous winds, spectral wave data, oceanographic data), with
// four unit lists that last while the program runs. Opened by a click on a station marker.
#pragma once

#include <QWidget>

#include <atomic>
#include <string>

class QComboBox;
class QLabel;
class QSlider;
class QTabWidget;
class QTreeWidget;

// The unit factors applied to the history's values (m/s, degrees C, hPa, m).
extern double ExplorerSpeedFactor, ExplorerTempFactor, ExplorerTempOffset, ExplorerPressureFactor,
    ExplorerDistanceFactor;

enum TExplorerValueKind { evTemperature, evSpeed, evPressure, evDistance, evPlain, evPeriod, evTendency };

class TFrmBuoyExplorer : public QWidget {
public:
    TFrmBuoyExplorer();

    QLabel *sLabel1;
    QTabWidget *sPageControl1;
    QWidget *sTabSheet1, *sTabSheet2, *sTabSheet3, *sTabSheet4;
    QLabel *Label13, *sLabel3, *sLabel2; // tab headers
    QSlider *TrackBar1, *sTrackBar2, *sTrackBar1;
    QTreeWidget *ListView1;
    QComboBox *ComboBox1, *ComboBox2, *ComboBox3, *ComboBox4;

    // Sender nil: only the factors (the call of the opening); else every visible tab is redrawn.
    void ComboBox1Change(QObject *Sender);
    void ShowStandardMeteorologicalData();
    void ShowContinuousWinds();
    void ShowSpectralWaveData();
    void ShowOceanographicData();
    void ShowNoRecentData();
    // A value label by name (tests).
    QLabel *ValueLabel(const QString &name) const;
    // The loader asks this from its own thread.
    bool Shown() const { return shown_.load(); }
    // Tabs redrawn so far (tests).
    int redraws[4] = {0, 0, 0, 0};

    std::string FormatExplorerValue(TExplorerValueKind kind, double x) const;

protected:
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private:
    void ShowTab(QWidget *tab);
    std::atomic<bool> shown_{false};
};

// The window (created on first use and kept; nil before).
extern TFrmBuoyExplorer *FrmBuoyExplorer;

// Opens the window for a station table index and starts the history loader.
void ShowBuoyExplorer(int32_t stationIndex);
// Frees the window (shutdown, tests).
void FreeBuoyExplorer();
