/*
 * Gives the style editors shared dialogs, controls and colour conversions. Message, question and
 * input dialogs go through GISEditorHooks. Colours pass between the 0 to 1 floats of a style and
 * the 0 to 255 values of the controls, and a user's pick in TColorSelect runs through chooseColor
 * and setColor to the colorChanged signal.
 */
#include "gis/editors/style_editor_support.h"

#include "platform/ui/window_placement.h"
#include "render/render.h"

#include <QApplication>
#include <QInputDialog>
#include <QColorDialog>
#include <QLabel>
#include <QVBoxLayout>

namespace gis {

TGISEditorHooks GISEditorHooks;

void EditorMessage(const std::string &text) {
    platform::ui::ShowDialogMessage(GISEditorHooks, text);
}

bool EditorAskYesNo(const std::string &text) {
    return platform::ui::AskDialogYesNo(GISEditorHooks, text);
}

std::optional<std::string> EditorInputQuery(const std::string &caption, const std::string &prompt,
                                            const std::string &value) {
    return platform::ui::DialogInputQuery(GISEditorHooks, caption, prompt, value);
}

TZoomLevelColumn AddZoomLevelColumn(QWidget *owner) {
    TZoomLevelColumn c;
    c.layout = new QVBoxLayout;
    c.list = new QListWidget(owner);
    c.newLevel = new QPushButton("New zoom level style", owner);
    c.deleteLevel = new QPushButton("Delete\r\nzoom level", owner);
    c.zoom = new QLabel(owner);
    for (QWidget *w : std::initializer_list<QWidget *>{c.list, c.newLevel, c.deleteLevel, c.zoom})
        c.layout->addWidget(w);
    return c;
}

TColorSelect::TColorSelect(QWidget *parent) : QPushButton(parent) {
    setColor(color_);
    connect(this, &QPushButton::clicked, this, [this] {
        const QColor c = platform::ui::ChooseColor(color_, this);
        if (c.isValid())
            chooseColor(c);
    });
}

// Emits no signal, so a colour can be loaded from a style without looking like a user's change.
// Alpha is dropped.
void TColorSelect::setColor(const QColor &c) {
    color_ = QColor(c.red(), c.green(), c.blue());
    setStyleSheet(QString("background-color: %1").arg(color_.name()));
}

void TColorSelect::chooseColor(const QColor &c) {
    setColor(c);
    emit colorChanged();
}

void ShowCurrentMapZoom(QWidget *label) {
    if (auto *l = qobject_cast<QLabel *>(label))
        l->setText(QString("Current map zoom:\r\n%1").arg(ShownZoom(MapScale[0])));
}

TVectorPolygonStyleLevel CopyLevelWithoutTexture(const TVectorPolygonStyleLevel &from) {
    TVectorPolygonStyleLevel l = from;
    l.TextureObject = TDirect3DManagedTexture{};
    return l;
}

// Rounds, then clamps: 0.5 gives 127.5 and so 128, while 1.2 gives 306 and so 255.
QColor ShownColor(const TVector4 &c) {
    auto ch = [](float v) { return std::clamp(static_cast<int>(std::lround(v * 255.0f)), 0, 255); };
    return QColor(ch(c.r), ch(c.g), ch(c.b));
}

int ShownAlpha(const TVector4 &c) {
    return std::clamp(static_cast<int>(std::lround(c.a * 255.0f)), 0, 255);
}

// Reverses ShownColor and ShownAlpha: 128 is stored as about 0.502, which shows as 128 again.
TVector4 StoredColor(const QColor &rgb, int alpha) {
    return TVector4(float(rgb.red()), float(rgb.green()), float(rgb.blue()), float(alpha)) / 255.0f;
}

} // namespace gis
