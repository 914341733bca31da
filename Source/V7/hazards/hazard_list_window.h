// The frame shared by the warnings and watches list windows: a tool window with two buttons over a
// report-style list of coloured rows, sorted by a clicked column, refreshed by a one-shot timer.
#pragma once

#include "core/globals.h"

#include <QColor>
#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace hazards {

struct TListRow {
    std::vector<std::string> cells;    // caption, then the sub-items
    int image = 0;                     // the type's image index
    std::string office;                // warnings: the issuing office
    int number = 0;                    // warnings: ETN; watches: the watch number
    TDateTime issued = 0, expires = 0; // as shown (local time)
    QColor background, text;
    bool onMap = true; // drawn on the map: the second button (the flight to it) is offered
};

class TListWindow : public QWidget {
public:
    TListWindow(QWidget *parent, const QString &caption, const QStringList &columns, const QString &button1,
                const QString &button2, bool descending);

    QPushButton *sSpeedButton1, *sSpeedButton2;
    QTreeWidget *wListView;
    QTimer *UpdateTimer; // 5000 ms, one shot, off at start
    // Under the list while it is empty: what was received, from where, or why nothing was.
    QLabel *StatusLine;

    // Refills the rows from the shared list; while its flag stays taken the rows are kept and the timer
    // runs again. The selected warning or watch stays selected wherever its row goes (none when it is
    // gone), and the list stays scrolled where it was.
    void UpdateList();
    // The sort column's header toggles the order; another column sorts by it ascending.
    void wListViewColumnClick(int column);
    int SortColumn() const { return sortColumn_; }
    bool SortDescending() const { return descending_; }
    // The rows in display order; the selected one (none: nullptr).
    const std::vector<TListRow> &Rows() const { return rows_; }
    const TListRow *SelectedRow() const;
    int SelectedIndex() const;
    void SelectIndex(int index);

    // Longest wait for the list's flag.
    int flagWaitMs = 1000;

protected:
    // The rows of the shared list in list order; False when its flag could not be taken.
    virtual bool CollectRows(std::vector<TListRow> &rows) = 0;
    // Below zero when a sorts before b in the column, ascending.
    virtual int Compare(const TListRow &a, const TListRow &b, int column) const = 0;
    virtual void ShowFullText() = 0;
    // The line shown while the list has no rows.
    virtual std::string EmptyListText() const = 0;
    void showEvent(QShowEvent *event) override;

private:
    // Sorts the rows; the new position of the row at keepSelected (-1: none).
    int SortRows(int keepSelected);
    void FillView(int selected);
    // The flight is offered for a row drawn on the map (and while none is selected).
    void OfferFlight();
    // The window widens (within the screen) until every column shows whole; it never narrows.
    void ShowEveryColumn();

    std::vector<TListRow> rows_;
    int sortColumn_ = 0;
    bool descending_;
};

// The time of a list: shifted from UTC by the local offset, date and time, a blank and the zone.
std::string ListTimeText(TDateTime local);
TDateTime ListLocalTime(TDateTime utc);
// Three-way comparisons for the list columns.
int CompareNumbers(double a, double b);
// Text readable on a row background: white only when the background is dark both by the mean of its
// red, green and blue and by its luminance (so bright green and magenta rows get black text).
QColor ReadableTextColor(const QColor &background);

} // namespace hazards
