// The layer transparency picker: a borderless slider (0..255) that a layer frame opens beside its
// button for one transparency channel. Every move is stored into the channel's setting and key at
// once; the file is written when the user lets go of the slider.
#pragma once

#include <QWidget>

class QLabel;
class QSlider;

class TFrmAlphaSelector : public QWidget {
public:
    explicit TFrmAlphaSelector(QWidget *parent = nullptr);

    // Ends the channel being edited, switches to objectIdx and shows the window on its value.
    void SelectAlpha(int objectIdx);
    // "Done": no channel any more, the window closes.
    void Done();

    int Channel() const { return channel_; }
    QSlider *Slider() const { return slider_; }
    QLabel *AlphaLabel() const { return label_; }

private:
    void alphaSliderChange(int position);
    void alphaSliderUserChanged();

    int channel_ = -1;
    bool selecting_ = false;
    QSlider *slider_;
    QLabel *label_;
};

// The window, created on first use and kept.
TFrmAlphaSelector *FrmAlphaSelector();
// Moves the picker to (Left, Top) in screen pixels and opens it for the channel.
void ShowAlphaSelector(int Left, int Top, int Channel);
