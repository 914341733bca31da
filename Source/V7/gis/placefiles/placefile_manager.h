// The "Placefile Manager" window: adds placefile locations, loads, refreshes, hides and deletes
// them, shows their parser messages and switches the zoom thresholds of all placefiles.
#pragma once

#include <QWidget>

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

class TFrmPlacefiles : public QWidget {
    Q_OBJECT
public:
    explicit TFrmPlacefiles(QWidget *parent = nullptr);
    ~TFrmPlacefiles() override;

    void UpdatePlacefileList();

    // The handlers, named after the controls.
    void FormShow();
    void placeUITimer();
    void plPathClick();
    void sBitBtn1Click();
    void sButton1Click();
    void sButton2Click();
    void sButton3Click();
    void sButton4Click();
    void sCheckBox1Click();
    void sCheckBox2Click();
    void sListBox1Click();

    QLineEdit *plPath = nullptr;
    QPushButton *sBitBtn1 = nullptr;
    QListWidget *sListBox1 = nullptr;
    QPushButton *sButton2 = nullptr, *sButton1 = nullptr, *sButton3 = nullptr, *sButton4 = nullptr;
    QLabel *sLabelFX3 = nullptr;
    QCheckBox *sCheckBox1 = nullptr, *sCheckBox2 = nullptr;
    QTimer *placeUI = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
};

namespace gis {

// The domain of the placefile provider whose placefiles cannot be refreshed by hand; empty: none.
extern std::string PlacefileProviderDomain;

// The user-facing calls of the window; tests replace them. Empty: message boxes.
struct TPlacefileManagerHooks {
    void (*ShowMessage)(const std::string &text) = nullptr;
    bool (*AskYesNo)(const std::string &text) = nullptr;
    void (*DisplayLargeString)(const std::string &caption, const std::string &text) = nullptr;
};
extern TPlacefileManagerHooks PlacefileManagerHooks;

// The window, created hidden on first use; the menu command "Placefile manager..." shows it.
TFrmPlacefiles *PlacefileManager(QWidget *parent);
void ShowPlacefileManager(QWidget *parent);

} // namespace gis
