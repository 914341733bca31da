#include "platform/ui/window_placement.h"

#include <QApplication>
#include <QColorDialog>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace platform::ui {

namespace {

// The windows that are fitted: framed application windows, dialogs and tool windows.
bool Fitted(const QWidget *w) {
    if (!w->isWindow() || (w->windowFlags() & Qt::FramelessWindowHint))
        return false;
    const Qt::WindowType type = w->windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Tool;
}

class TWindowFitter : public QObject {
public:
    QPointer<QWidget> Anchor;

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto *w = static_cast<QWidget *>(watched);
        if (!Anchor || w == Anchor || !Fitted(w))
            return false;
        // After the window's own placement on showing (centred on its owner or the screen).
        QTimer::singleShot(0, w, [this, w] {
            if (Anchor && w->isVisible())
                if (const QScreen *screen = Anchor->screen())
                    FitWindowInto(w, screen->availableGeometry());
        });
        return false;
    }
};

TWindowFitter *Fitter = nullptr;

} // namespace

void KeepWindowsOnScreen(QWidget *anchor) {
    if (!Fitter && anchor && QCoreApplication::instance()) {
        Fitter = new TWindowFitter;
        Fitter->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(Fitter);
    }
    if (Fitter)
        Fitter->Anchor = anchor;
}

void FitWindowInto(QWidget *window, const QRect &area) {
    if (!window || area.isEmpty())
        return;
    const QRect inner = window->geometry();
    const QRect frame = window->frameGeometry();
    int left = inner.left() - frame.left(), top = inner.top() - frame.top();
    int right = frame.right() - inner.right(), bottom = frame.bottom() - inner.bottom();
    if (frame == inner && !(window->windowFlags() & Qt::FramelessWindowHint)) {
        // Not framed yet: the window manager will add a title bar and borders.
        top = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window) + 4;
        left = right = bottom = 4;
    }
    QSize size = inner.size();
    const QSize room(area.width() - left - right, area.height() - top - bottom);
    if (size.width() > room.width() || size.height() > room.height()) {
        size = size.boundedTo(room).expandedTo(window->minimumSize());
        window->resize(size);
    }
    const int x = std::clamp(inner.x(), area.left() + left,
                             std::max(area.left() + left, area.right() + 1 - right - size.width()));
    const int y =
        std::clamp(inner.y(), area.top() + top, std::max(area.top() + top, area.bottom() + 1 - bottom - size.height()));
    if (x != inner.x() || y != inner.y())
        window->move(window->pos() + QPoint(x - inner.x(), y - inner.y()));
}

QColor ChooseColor(const QColor &initial, QWidget *control, const QString &title) {
    QColorDialog dialog(initial, control ? control->window() : nullptr);
    if (!title.isEmpty())
        dialog.setWindowTitle(title);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedColor() : QColor();
}

} // namespace platform::ui
