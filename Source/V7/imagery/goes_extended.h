// The "Extended GOES-R Imagery Data" window: satellite, sector, a single ABI band or a user RGB
// product for the extended GOES-R group, the loop options, the band palette and the transparency.
// Every choice goes into the product status record, which is saved at once, and the group's
// products are made again.
#pragma once

#include <QWidget>

#include <array>
#include <functional>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace imagery {

// A bar of items of which one is open (the window's satellite, sector and product-kind choices).
class TFrameBar : public QWidget {
public:
    TFrameBar(const std::vector<const char *> &items, QWidget *parent);
    int OpenedItem() const;
    // Opens an item without reporting it (-1: none).
    void OpenItem(int index);
    int Count() const { return static_cast<int>(items_.size()); }
    QPushButton *Item(int index) const { return items_[size_t(index)]; }
    // Called after the user opened an item, with its index.
    std::function<void(int index)> onItemOpened;

private:
    std::vector<QPushButton *> items_;
    QButtonGroup *group_;
};

} // namespace imagery

class TFrmGOESExtended : public QWidget {
public:
    explicit TFrmGOESExtended(QWidget *parent = nullptr);

    imagery::TFrameBar *sf1, *sf2, *sf3;
    QGroupBox *sRadioGroup1;
    std::array<QRadioButton *, 16> bandButtons{};
    QGroupBox *sGroupBox1;
    QComboBox *sComboBox1;
    QPushButton *ConfigureButton;
    QCheckBox *sCheckBox1, *sCheckBox2, *sCheckBox3;
    QPushButton *sSpeedButton7, *sSpeedButton31, *sSpeedButton32, *sBadgeBtn1;
    QProgressBar *sArcPreloader2;

    // Satellite (0 GOES-16, 1 GOES-17, 2 GOES-18, 3 GOES-19, 4 Off), sector (0-3), product kind (0 single
    // band, 1 RGB).
    std::array<int, 3> ExtendedGOESSelection{-1, -1, -1};
    bool ExtendedGOESFormFilling = false;

    // Fills the controls from the product status and the settings.
    void FormShow();
    void UpdateRGBMultispectralProducts();
    void FrameBarItemSelected(int item, int element);
    void SelectionChange();
    void CheckBoxClick();
    void LoopButtonClick();
    int RadioGroupIndex() const;
    // The spinner of the group's downloads.
    void ShowDownloadStatus(bool updating);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void UpdateLoopCaption();
    int LoopHours() const;
};

// The window, created hidden on first use and kept.
TFrmGOESExtended *FrmGOESExtended(QWidget *parent = nullptr);
TFrmGOESExtended *FrmGOESExtendedIfCreated();
