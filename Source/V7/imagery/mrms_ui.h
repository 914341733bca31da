// The MRMS layer's side-bar frame: the layer switch, the product chosen by category, smoothing,
// legend, precipitation-type colouring of the reflectivity products and the timeline wrap, the
// palette and transparency pickers and the loader's status line. Every control writes its setting at
// once; layer and product changes save the product status.
#pragma once

#include <QFrame>
#include <QPoint>

#include <functional>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;
class QToolButton;

namespace mrms {

// What the frame calls in the program's windows; empty members do nothing.
struct TFrameHooks {
    std::function<void(int channel, QPoint at)> ShowPaletteSelector;
    std::function<void(int layer, QPoint at)> ShowAlphaSelector;
    std::function<void(QPoint at)> ShowPrecipTypingControl;
};
extern TFrameHooks FrameHooks;

} // namespace mrms

class TMRMSLayersFrame : public QFrame {
public:
    explicit TMRMSLayersFrame(QWidget *parent = nullptr);
    ~TMRMSLayersFrame() override;

    QLabel *sLabelFX1, *sLabelFX2;
    QCheckBox *sSlider1; // "ON" / "OFF"
    QPushButton *sSpeedButton2, *sSpeedButton1;
    QWidget *MRMSSelector;        // the six category items
    QListWidget *MRMSProductsUI;  // the products of the open category (item data: the product row)
    QCheckBox *sCheckBox1, *sCheckBox2;
    QPushButton *mapMode0, *sBitBtn1;
    QTimer *statusTextUpdate;

    void UpdateMapControlsFromSettings();
    // A category item opens: its products fill the list, the selected one active.
    void MRMSSelectorCreateFrame(int category);
    // A product item opens.
    void MRMSSelectorClick(int product);
    void sSlider1SliderChange();
    void sSpeedButton2Click();
    void sSpeedButton1Click();
    void sCheckBox1Click();
    void sCheckBox2Click();
    void mapMode0Click();
    void sBitBtn1Click();
    void statusTextUpdateTimer();
    // The category item of a category (nil past the six).
    QToolButton *CategoryItem(int category) const;
    int OpenCategory() const { return openCategory_; }

private:
    void BuildControls();
    bool filling_ = false;
    int openCategory_ = -1;
};

// The one frame, created by the main window at start-up (nil before and after).
extern TMRMSLayersFrame *MRMSLayersFrame;
