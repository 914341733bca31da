// The "Road Sign Labels" window: the sign switches, opacities and densities and the flash effect,
// written to section "GISLayers" of the configuration file on every change.
#pragma once

#include <QWidget>

#include <array>

class QCheckBox;
class QComboBox;
class QSlider;

class TFrmRoadSigns : public QWidget {
public:
    explicit TFrmRoadSigns(QWidget *parent = nullptr);

    // Copies the settings into the controls.
    void FormShow();
    // Copies the controls into the settings and writes all ten keys (any control's change).
    void sCheckBox1Click();

    QCheckBox *FlashCheck() const { return flash_; }
    QCheckBox *LabelsCheck(int kind) const { return labels_[static_cast<size_t>(kind)]; }
    QSlider *AlphaTrack(int kind) const { return alphas_[static_cast<size_t>(kind)]; }
    QComboBox *DensityCombo(int kind) const { return densities_[static_cast<size_t>(kind)]; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool updating_ = false;
    QCheckBox *flash_ = nullptr;
    std::array<QCheckBox *, 3> labels_{};
    std::array<QSlider *, 3> alphas_{};
    std::array<QComboBox *, 3> densities_{};
};
