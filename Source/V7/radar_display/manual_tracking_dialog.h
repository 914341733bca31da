// "Manual Storm Tracking": the small tool window that starts and clears the manual storm track and
// edits its settings. Changing what shapes the track (extrapolation, interval, extrusion colours,
// alphas, steps, inner gradient) clears the track; the other controls keep it. Filling the controls
// from the settings writes nothing.
#pragma once

#include <QColor>
#include <QPushButton>
#include <QWidget>

#include <functional>

class QCheckBox;
class QSpinBox;
class QTabWidget;

namespace radar_display {

// A colour button: a click opens the colour dialog; a new colour calls onChange.
class TColorSelect : public QPushButton {
public:
    TColorSelect(const QString &caption, QWidget *parent);
    QColor ColorValue() const { return colour_; }
    // From code: no onChange.
    void SetColorSilently(const QColor &colour);
    // As the user's choice: onChange runs.
    void SetColor(const QColor &colour);
    std::function<void()> onChange;

private:
    void ShowSwatch();
    QColor colour_{Qt::white};
};

// What the window asks of the main window; an empty member is skipped.
struct TManualTracksHooks {
    std::function<void(int &key, Qt::KeyboardModifiers shift)> MainWindowKeyDown;
};
extern TManualTracksHooks ManualTracksHooks;

class TFrmManualTracksControl : public QWidget {
public:
    explicit TFrmManualTracksControl(QWidget *parent = nullptr);

    QPushButton *BarSpeedButton, *sBitBtn1, *sBitBtn2;
    QTabWidget *sPageControl1;
    QSpinBox *sSpinEdit1, *sSpinEdit2, *sSpinEdit3, *sSpinEdit4, *sSpinEdit5, *sSpinEdit6, *sSpinEdit7;
    QCheckBox *sCheckBox1, *sCheckBox2, *sCheckBox3, *sCheckBox4, *sCheckBox5, *sCheckBox6, *sCheckBox7, *sCheckBox9,
        *sCheckBox10, *sCheckBox11;
    TColorSelect *sColorSelect1, *sColorSelect2, *sColorSelect3;

    void UpdateControls();
    void BarSpeedButtonClick();
    void sBitBtn1Click();
    void sBitBtn2Click();
    // Clears the track, then stores the settings.
    void sSpinEdit3Change();
    // Stores every control's setting and writes the keys.
    void sSpinEdit2Change();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool updating_ = false;
};

// Created on first use (nil before).
extern TFrmManualTracksControl *FrmManualTracksControl;
void ShowManualTracksControl();
void FreeManualTracksControl();
// The map window finished the track: the draw button is released.
void RaiseManualTrackDrawButton();

} // namespace radar_display
