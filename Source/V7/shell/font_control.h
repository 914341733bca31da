// The "Font Control" window: edits one map font's construction. Its controls are read on the UI
// thread only; every change copies them into a definition handed over to the rendering thread,
// which rebuilds the glyph atlas at its next frame. Closing saves the font's construction section.
#pragma once

#include "render/render_font.h"

#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QListWidget;
class QRadioButton;
class QSpinBox;

class TFrmFontControl : public QWidget {
public:
    explicit TFrmFontControl(QWidget *parent = nullptr);

    // Switches the window to a font and shows it; nothing for nil.
    void EditFont(TDirect3DFont *PFont);
    // Copies the controls into a definition and hands it to the rendering thread.
    void ApplyFontUpdate();

    TDirect3DFont *EditedFont() const { return font_; }
    const TDirect3DFontDefinition &EditedDefinition() const { return definition_; }

    QListWidget *FamilyList() const { return families_; }
    QSpinBox *SizeSpin() const { return size_; }
    QDoubleSpinBox *StrokeSpin() const { return stroke_; }
    QCheckBox *BoldCheck() const { return bold_; }
    QCheckBox *ItalicCheck() const { return italic_; }
    QComboBox *CornerList() const { return corner_; }
    QRadioButton *GlowRadio(int passes) const; // 1, 2, 3

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    TDirect3DFont *font_ = nullptr;
    TDirect3DFontDefinition definition_;
    bool filling_ = false;
    QListWidget *families_;
    QSpinBox *size_;
    QDoubleSpinBox *stroke_;
    QCheckBox *bold_, *italic_;
    QComboBox *corner_;
    QButtonGroup *glow_;
};

// The window, created on first use and kept.
TFrmFontControl *FrmFontControl();
// The construction section the window saves a font into; empty for fonts it does not save.
std::string FontConstructionSection(const TDirect3DFont *font);
