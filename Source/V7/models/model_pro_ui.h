// The forecast-model frame of the map window's side bar: the model, a forecast hour or a loop of
// hours, up to four products (fill, vector, contour, fill 2), the download's status lines, and the
// user's own GRIB file ("Custom GRIB", the last model). Every choice is stored in the product status
// and saved at once; a user's click asks the download manager for a pass.
#pragma once

#include "core/globals.h"

#include <QFrame>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimer;
class QToolButton;

class TModelLayersProFrame : public QFrame {
public:
    explicit TModelLayersProFrame(QWidget *parent = nullptr);

    // Fills the model list once (when it is empty) from the model table and the stored selection.
    void UpdateMapControlsFromSettings();
    void UpdateModelSelection();
    // slot: 0 fill, 1 vector, 2 contour, 3 fill 2.
    void FillModelProductList(int slot, QListWidget *list);
    void FillModelHourCombo(QComboBox *list);
    int ModelHourOfCombo(const QComboBox *list) const;
    void ResetLoop();
    void GenerateCustomGribInventory();

    // Handlers; sender null: called by the frame itself, not by a user's click.
    void fillProdClick(QObject *sender);
    void sComboBox1Change(QObject *sender);
    void sUpDown1ChangingEx(bool up);
    void sButton1Click(QObject *sender);
    void sListBox1Click();
    void sSpeedButton6Click();
    void sSpeedButton7Click(QObject *sender);
    void sButton2Click();
    void sButton3Click();
    void sButton4Click();
    void sCheckBox4Click();
    void sCheckBox5Click();
    void ModelBaseTimeUpdaterTimer();
    void ModelStatusTextTimer();

    QLabel *sLabel1;
    QPushButton *sSpeedButton6, *sSpeedButton7;
    QFrame *sPanel1;
    QLineEdit *sFilenameEdit1;
    QToolButton *sFilenameBrowse;
    QPushButton *sButton2, *sButton3, *sButton4;
    QCheckBox *sCheckBox4, *sCheckBox5;
    QListWidget *sListBox1;
    QTabWidget *sPageControl1;
    QSpinBox *sUpDown1;
    QComboBox *sComboBox1, *sComboBox2, *sComboBox3;
    QPushButton *sButton1;
    QTabWidget *sPageControl2;
    QListWidget *fillProd, *vectorProd, *contourProd, *fill2Prod;
    QPlainTextEdit *sMemo1;
    QTimer *ModelBaseTimeUpdater, *ModelStatusText;

    // Opens a text file in the desktop's editor (tests put in their own).
    static std::function<void(const std::string &path)> OpenInEditor;

protected:
    // The frame fills the header bar's frame host, which has no layout of its own.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Sets the filled controls from the product status and settings, firing no handler.
    void ShowProductStatus();
    // "Current run: " + the hour of the run the map draws (of cycle before any is drawn); empty for a
    // user's own file.
    void ShowCurrentRun(TDateTime cycle, bool custom);
    QListWidget *ProductList(int slot) const;
    // Per product list: the product index of each item (item 0, "None (layer disabled)": -1).
    std::vector<int> productMaps_[4];
    int upDownValue_ = 0;
    TDateTime customRefTimeShown_ = 0; // the Custom GRIB reference time the hour lists show
    TDateTime customValidShown_ = 0;   // the file's valid time and forecast hour they count from
    long customHourShown_ = 0;
};

extern TModelLayersProFrame *ModelLayersProFrame;
