// "Configure Multispectral RGB Products": the editor of the user's multispectral RGB products. Every
// change of a field rewrites the product's section of the INI file at once.
#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSlider;

class TFrmGOESMultispectralRGB : public QWidget {
public:
    explicit TFrmGOESMultispectralRGB(QWidget *parent = nullptr);

    QComboBox *sComboBox1, *sComboBox2;
    QListWidget *sCheckListBox1;
    QLabel *sLabel1;
    QPlainTextEdit *sMemo1;
    QCheckBox *sCheckBox1, *sCheckBox2, *sCheckBox3, *sCheckBox4;
    QSlider *sTrackBar1, *sTrackBar2;
    QPushButton *AddButton, *DeleteButton, *RestoreButton, *CheckButton;

    void FormShow();
    void ProductChange();
    void ChannelChange();
    void AddNewClick();
    void DeleteSelectedClick();
    void RestoreDefaultsClick();
    void CheckClick();

protected:
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void ChannelChecksChanged();
    void BandChange();
    void PaletteBoxClick();
    void FieldsChanged();
    // The selected product and channel; -1 when there is none.
    int Product() const;
    int Channel() const;
    void RefreshChannelText(int c);
};

// The editor, created on first use and kept.
TFrmGOESMultispectralRGB *FrmGOESMultispectralRGB(QWidget *parent = nullptr);
TFrmGOESMultispectralRGB *FrmGOESMultispectralRGBIfCreated();
