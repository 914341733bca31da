// The "Large String Display" window: a long text (warning and product texts, error lists,
// diagnostics) with its character and line counts. Made on first use and kept; it holds its last
// text until the next one arrives.
#pragma once

#include <QWidget>

#include <string>

class QLabel;
class QPlainTextEdit;

class TFrmStringDisplay : public QWidget {
public:
    explicit TFrmStringDisplay(QWidget *parent = nullptr);

    // Shows the text under the title ("Large String Display" when the title is blank), with its
    // counts, without modal state.
    void DisplayString2(const std::string &txt, const std::string &title);

    QPlainTextEdit *Memo() const { return memo_; }
    QLabel *CharacterCountLabel() const { return characters_; }
    QLabel *LineCountLabel() const { return lines_; }

private:
    QPlainTextEdit *memo_;
    QLabel *characters_, *lines_;
};

// The window, created on first use and kept.
TFrmStringDisplay *FrmStringDisplay();
// Shows a text in the window.
void DisplayLargeString(const std::string &Text, const std::string &Title);
