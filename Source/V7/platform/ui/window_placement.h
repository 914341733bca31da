// Where windows open and how standard dialogs look.
//
// Every window the program opens lies wholly on the screen that holds the main window: a window
// placed partly off it (centred on a tall owner, or taller than the screen) is moved, and shrunk
// when it cannot fit. The windows stay above the main window, not above other programs. A window
// shown for the first time opens over the map, below the main window's menus and header controls,
// each new one a step right and down of the last (never on the spot of another open window); shown
// again, it comes back where it was last, also when it was made anew. Standard dialogs (the colour picker) are owned by
// the window of the control that opens them, never by the control itself, so the colours a control or a dark panel sets
// on itself do not cascade into the dialog.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>

#include <functional>

class QWidget;

namespace platform::ui {

// From now on every window of the application that is shown (the anchor itself, frameless windows
// and pop-ups excepted) is fitted into the available area of the anchor's screen. A later call
// replaces the anchor; nullptr stops the fitting.
void KeepWindowsOnScreen(QWidget *anchor);
// The part of the anchor's window, in screen coordinates, that new windows open over (the map): they
// cascade from its top-left corner, and keep clear of the anchor's window above it (its menus and
// header). Empty or unset: the anchor's whole window, nothing kept clear.
void SetToolWindowArea(std::function<QRect()> area);
// Moves window so that its frame lies inside area, and shrinks it (not below its minimum size) when
// it is larger. Before the window manager has framed the window, a title bar is allowed for.
void FitWindowInto(QWidget *window, const QRect &area);
// The standard colour picker for a control: owned by the control's window; an invalid colour when
// the user cancels.
QColor ChooseColor(const QColor &initial, QWidget *control, const QString &title = QString());

} // namespace platform::ui
