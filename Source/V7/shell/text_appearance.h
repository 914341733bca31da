// The "Text Appearance" window: edits one map font's appearance record. The controls are read on
// the UI thread only; every change copies them into an edited copy of the record that is handed to
// the rendering thread, which applies it at its next frame. Closing saves the appearance section.
#pragma once

#include "render/render_font.h"

#include <QPushButton>
#include <QWidget>

class QCheckBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QSlider;
class QSpinBox;
class QTabWidget;

// A colour picker: a swatch button holding red, green and blue; a click opens the colour dialog.
class TColorPicker : public QPushButton {
public:
    explicit TColorPicker(QWidget *parent);
    void SetColor(uint8_t r, uint8_t g, uint8_t b);
    QColor Color() const { return color_; }
    std::function<void()> OnChange;

private:
    QColor color_;
};

class TFrmTextAppearance : public QWidget {
public:
    explicit TFrmTextAppearance(QWidget *parent = nullptr);

    // Switches the window to a record and shows it.
    void EditTextAppearance(TDirect3DFontTextAppearance *PTAppearance);
    // Copies the controls into the edited copy and hands it to the rendering thread.
    void ApplyTextAppearanceUpdate();

    TDirect3DFontTextAppearance *EditedRecord() const { return record_; }
    const TDirect3DFontTextAppearance &EditedCopy() const { return edited_; }

    // The controls, for tests.
    QCheckBox *FlashingCheck() const { return flashing_; }
    QDoubleSpinBox *ExponentSpin() const { return exponent_; }
    QLabel *ExponentLabel() const { return exponentLabel_; }
    QSlider *KerningSlider() const { return kerning_; }
    QLabel *KerningLabel() const { return kerningLabel_; }
    QSlider *OuterSizeSlider() const { return outerSize_; }
    QSpinBox *PrimaryAlpha() const { return alpha_[0]; }
    TColorPicker *PrimaryPicker() const { return pickers_[0]; }
    QGroupBox *BoxGroup() const { return boxGroup_; }
    QTabWidget *Pages() const { return pages_; }

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void UpdateExponentEnabled();

    TDirect3DFontTextAppearance *record_ = nullptr;
    TDirect3DFontTextAppearance edited_;
    bool filling_ = false;
    // Primary, gradient, stroke, outer effect, box primary, box gradient.
    TColorPicker *pickers_[6];
    QSpinBox *alpha_[6];
    QCheckBox *doGradient_, *doOuterEffect_, *doBoxGradient_, *flashing_;
    QGroupBox *boxGroup_;
    QSlider *kerning_, *outerSize_, *shadowVsGlow_, *gradientWidth_, *gradientPos_;
    QLabel *kerningLabel_, *exponentLabel_;
    QDoubleSpinBox *exponent_;
    QSpinBox *offsetX_, *offsetY_, *paddingX_, *paddingY_;
    QTabWidget *pages_;
};

TFrmTextAppearance *FrmTextAppearance();
// The appearance section the window saves a record into; empty for records it does not save.
std::string TextAppearanceSection(const TDirect3DFontTextAppearance *record);
