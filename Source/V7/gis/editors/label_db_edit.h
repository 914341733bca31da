// "Edit City Label Database....": the city label table as a list to search, edit, extend and
// delete from, saved sorted by population as the user's edited copy (geodata/CityDBV2Edit.dat),
// which the map then reads; "Restore to default DB" deletes that copy.
#pragma once

#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class TFrmLabelDBEdit : public QWidget {
public:
    enum TColumn { colFixed = 0, colName, colPopulation, colX, colY, colZoom1, colZoom2, colCount };

    explicit TFrmLabelDBEdit(QWidget *owner = nullptr);

    void LoadDatabaseClick();
    void DeleteSelectedClick();
    void SearchClick();
    void NextResultClick();
    void EditSelectedClick();
    void NewClick();
    void SetLowZoomClick();
    void SetHighZoomClick();
    void SaveClick();
    void RestoreClick();
    void ZoomInfoClick();

    // The search answer (empty: cancelled) and the six values of the edit dialog, in the column
    // order Name ... Zoom #2. Empty: the program's dialogs; tests answer in their place.
    std::function<std::optional<std::string>()> AskSearchText;
    std::function<void(std::array<std::string, 6> &values)> AskLabelFields;

    QTreeWidget *List() const { return list_; }
    QPushButton *Button(const QString &caption) const;
    QPushButton *LoadButton() const { return load_; }
    QPushButton *NextButton() const { return next_; }
    QPushButton *SaveButton() const { return save_; }
    QPushButton *RestoreButton() const { return restore_; }
    QLabel *ResultsLabel() const { return results_; }

private:
    QPushButton *AddButton(const QString &caption, void (TFrmLabelDBEdit::*click)());
    void AddRow(bool fixed, const std::array<std::string, 6> &texts);
    void ForgetSearch();
    void UpdateButtons(bool includingNew);
    void SetCurrentRow(QTreeWidgetItem *item);
    void SetZoomText(int column);
    void ReloadTable(const std::string &removedFile, QPushButton *button, const QString &caption);

    QTreeWidget *list_ = nullptr;
    QPushButton *load_ = nullptr, *delete_ = nullptr, *search_ = nullptr, *edit_ = nullptr, *next_ = nullptr,
                *new_ = nullptr, *zoom1_ = nullptr, *zoom2_ = nullptr, *save_ = nullptr, *restore_ = nullptr,
                *info_ = nullptr;
    QLabel *results_ = nullptr;
    std::vector<QTreeWidgetItem *> found_;
    size_t cursor_ = 0;
};
