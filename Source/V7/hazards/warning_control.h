// The warning display settings: the "Severe Warnings" window, the custom phrase styles with their
// file NWSSeverePolygonsCustomTextStyleStrings.dat, and the full-text history of a warning.
#pragma once

#include "core/shared_value.h"
#include "gis/vectors/vector_engine.h"
#include "hazards/nws_products.h"

#include <QWidget>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTimer;

// One phrase of the lookup list: the upper-case phrase, its style name and slot.
struct TNWSWarningPhraseEntry {
    std::string phrase;
    std::string styleName; // "Custom" + type code + slot number from 1
    int slot = 0;
};

// The custom phrase styles. The builder (warnings loader) and the window (UI thread) share it under
// Lock; the style records stay where they are for the whole run (map objects point at them).
class TNWSWarningStyling {
public:
    using TPhrases = std::vector<std::string>;

    // Per type, per slot: the style record (grows as slots are added; the first n are the slots').
    std::array<std::vector<std::unique_ptr<TVectorObjectSettings>>, NWSSevereAdvisoryTypeCount> WarningCustomStyles;
    // Per type, per slot, the trigger phrases as typed.
    std::array<std::vector<TPhrases>, NWSSevereAdvisoryTypeCount> CustomSettings;
    std::array<std::vector<TNWSWarningPhraseEntry>, NWSSevereAdvisoryTypeCount> CustomSettingsDict;
    // Slots in use per type (WarningCustomStyles may hold more records).
    std::array<size_t, NWSSevereAdvisoryTypeCount> StyleCount{};
    bool CustomSettingsLoaded = false;
    mutable std::recursive_mutex Lock;

    void CheckLoad();
    void Load();
    // Writes the phrases through a temporary file; False when it could not be written.
    bool Save() const;
    void Update();
    // The file's path in the data folder.
    static std::string FileName();

    // The custom style for a warning state's product text (upper case), or nullptr with its name and
    // slot: the first lookup entry found in the text whose slot has a record.
    TVectorObjectSettings *MatchStyle(uint8_t type, const std::string &upperText, std::string &styleName) const;
    // Whether the type has any phrases.
    bool HasPhrases(uint8_t type) const;
};

extern TNWSWarningStyling NWSWarningStyling;

namespace hazards {

// The phrase file's values: integers 2/3/4 and strings 6/12/18/20 of the VCL value stream.
std::string
EncodeWarningPhrases(const std::array<std::vector<TNWSWarningStyling::TPhrases>, NWSSevereAdvisoryTypeCount> &p);
// Reads what the bytes hold whole (at most seven types); False when they end early or hold a value of
// another kind. Counts and lengths are checked against the bytes left before anything is allocated.
bool DecodeWarningPhrases(std::string_view bytes,
                          std::array<std::vector<TNWSWarningStyling::TPhrases>, NWSSevereAdvisoryTypeCount> &p);

// The history window's title and text.
std::string WarningTextHistoryCaption(const TNWSPolygonWarning &warning);
std::string WarningTextHistory(const TNWSPolygonWarning &warning, bool newestFirst);

} // namespace hazards

// The warning's texts in the large text window (nothing without texts); the caller holds
// PolygonWarningsBusy.
void ShowWarningTextHistory(const TNWSPolygonWarning &warning);

// "Severe Warnings".
class TFrmWarningControl : public QWidget {
public:
    explicit TFrmWarningControl(QWidget *parent = nullptr);

    QTabWidget *Tabs;
    // Styles
    QComboBox *sComboBox1; // type
    QPushButton *sButtonDefaultStyle, *sButtonEditStyle, *sButtonAdd, *sButtonRemove;
    QListWidget *sListBox1; // slots
    QPlainTextEdit *sMemo1; // phrases
    // Captions
    QGroupBox *sGroupCaptions;
    QCheckBox *sCheckExpiration, *sCheckWarningType, *sCheckCountdown, *sCheckAbbreviated, *sCheckWindImpact,
        *sCheckHailImpact, *sCheckDamageImpact;
    QPushButton *sButtonFont, *sButtonTextAppearance;
    // Info box
    QCheckBox *sCheckInfoBoxLine, *sCheckTypeCaption, *sCheckIssued, *sCheckExpirationTime, *sCheckStormMotion,
        *sCheckImpactFields, *sCheckLocations;
    QSpinBox *sSpinWrapWidth;
    // Data
    QRadioButton *sRadioSource0, *sRadioSource1, *sRadioSource2;
    QLineEdit *sEditServer;
    // Misc
    QRadioButton *sRadioOldestFirst, *sRadioNewestFirst;
    QCheckBox *sCheckShowTracking, *sCheckPushNotification;
    QPushButton *sButtonWarningsList;
    QTimer *RefreshTimer; // 200 ms, one shot

    // Fills the controls from the settings (the handlers do nothing meanwhile).
    void FormShow();
    void RefreshStyleTab();
    int SelectedType() const;
    int SelectedSlot() const;
    void AddSlot();
    void RemoveSlot();
    void PhrasesEdited();
    void RefreshTimerTimer();

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The check boxes with their settings: group 0 captions, 1 info box, 2 the others.
    struct TBoxSetting {
        QCheckBox *box;
        core::TShared<bool> *setting;
        int group;
    };
    std::vector<TBoxSetting> BoxSettings() const;
    void StoreBoxes(int group);
    void StoreCaptionBoxes();
    void StoreInfoBoxes();
    bool loading_ = false;
};

TFrmWarningControl *FrmWarningControl(QWidget *parent = nullptr);
