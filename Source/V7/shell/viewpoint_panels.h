// The side bar's "Viewpoints" panel (saved views: fly to one, add, delete) and its "Play Viewpoints"
// panel (play-through with its interval and status).
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QToolButton;

class TPresetViewsPanel : public QWidget {
public:
    explicit TPresetViewsPanel(QWidget *parent = nullptr);
    // "Default View" (tag 0), then one item per viewpoint tagged with its number.
    void UpdateViewList();

    QListWidget *sViews;
    QPushButton *NewButton;
    QPushButton *DeleteButton; // toggles: while down a click on an item deletes it

private:
    void ItemClicked(QListWidgetItem *item);
    void NewClick();
};

class TViewsPlaythroughPanel : public QWidget {
public:
    explicit TViewsPlaythroughPanel(QWidget *parent = nullptr);
    ~TViewsPlaythroughPanel() override;
    // Shows the play-through state and the configured interval (at least 0.5 s).
    void UpdateControls();
    void ShowStatus(const QString &text);
    int ImageIndex() const { return imageIndex_; } // 0 play, 1 pause

    QToolButton *PlayButton;
    QDoubleSpinBox *IntervalEdit;
    QLabel *StatusLabel;

private:
    void SetImage(int index);
    void PlayClick();
    void IntervalChange(double value);
    int imageIndex_ = 0;
};

namespace shell {

// The one-line name prompt (caption, prompt, proposal in and answer out); False when cancelled.
// Empty: an input dialog. Tests answer with their own.
extern std::function<bool(const QString &caption, const QString &prompt, QString &value)> TextPrompt;

} // namespace shell
