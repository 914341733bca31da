// The palette selector: one shared borderless window in which a layer picks the colour palette of
// one palette channel (a number naming the setting that holds the layer's palette name). The current
// palette shows as a gradient glyph with its name; a menu of all loaded palettes and wrapping arrows
// choose another, and every choice is written at once into the setting, its key or keys, and the
// layer is told to look its palette up again.
#pragma once

#include <QImage>
#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

class TFrmPaletteSelector : public QWidget {
public:
    explicit TFrmPaletteSelector(QWidget *parent = nullptr);

    // Ends the channel being edited and opens the window on objectIdx's palette ("BW" when the
    // setting names no loaded palette); nothing more when neither exists.
    void SelectPalette(int objectIdx);
    // Below 0: rebuilds the glyphs of the loaded palettes; otherwise rebuilds the palette menu.
    void UpdatePaletteGlyphs(int mUpdate);
    // Writes the palette's name into the channel's setting and keys and tells its layer.
    void ApplyPaletteToChannel(const std::string &paletteName);
    // The arrows: +1 the next palette in the loaded order, -1 the previous one, both wrapping.
    void StepPalette(int direction);
    // "Done": no channel any more, the window closes.
    void Done();

    int Channel() const { return channel_; }
    const std::string &CurrentPalette() const { return current_; }
    QPushButton *PaletteButton() const { return button_; }
    QLabel *CurrentLabel() const { return label_; }
    QMenu *PaletteMenu() const { return menu_; }
    QToolButton *UpArrow() const { return up_; }
    QToolButton *DownArrow() const { return down_; }
    // The glyph of a palette by name; a null image when it has none.
    QImage Glyph(const std::string &paletteName) const;
    size_t GlyphCount() const { return glyphs_.size(); }

private:
    struct TGlyph {
        std::string name;
        QImage image; // 100 x 25, 24-bit
    };
    void ShowCurrent();

    int channel_ = -1;
    std::string current_;
    std::vector<TGlyph> glyphs_;
    QPushButton *button_;
    QLabel *label_;
    QMenu *menu_;
    QToolButton *up_, *down_;
};

// The window, created on first use and kept; nullptr before that (PaletteSelectorIfCreated).
TFrmPaletteSelector *FrmPaletteSelector();
TFrmPaletteSelector *PaletteSelectorIfCreated();
// Moves the selector to (Left, Top) in screen pixels and opens it for the channel.
void ShowPaletteSelector(int Left, int Top, int Channel);
// The 100 x 25 glyph of a palette's steps: pixel k of a row takes the colour at v0 + (v1 - v0) k / 99.
QImage PaletteGlyph(const struct TMapColorPalette &palette);
