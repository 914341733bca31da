// What the GIS editor windows share: the user-facing calls that tests replace, the colour button,
// and the zoom level list of the line and polygon style editors.
#pragma once

#include "gis/editors/style_editor_guard.h"
#include "gis/vectors/polygon_style.h"
#include "gis/vectors/vector_style.h"

#include <QColor>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "platform/ui/dialogs.h"

class QLabel;
class QVBoxLayout;

namespace gis {

// The dialogs (empty members: message boxes and an input dialog on the active window), and:
struct TGISEditorHooks : platform::ui::TDialogHooks {
    // Re-derives the per-advisory styles from the style "NWSAdvisories"; empty: nothing to derive.
    std::function<void()> UpdateNWSAdvisoryStyles;
    // Opens the road control window for the road marker row of the layer list; empty: nothing.
    std::function<void()> ShowRoadsControl;
    // Selects a map mode as the title bar does (mode 2 starts the GIS layer manager, which reads the
    // layer list again); empty: nothing.
    std::function<void(int mode)> SelectMapMode;
};
extern TGISEditorHooks GISEditorHooks;

void EditorMessage(const std::string &text);
bool EditorAskYesNo(const std::string &text);
std::optional<std::string> EditorInputQuery(const std::string &caption, const std::string &prompt,
                                            const std::string &value);

// A button showing a colour; a click offers the colour dialog. colorChanged follows every change
// made by the user, not by setColor.
class TColorSelect : public QPushButton {
    Q_OBJECT
public:
    explicit TColorSelect(QWidget *parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor &c);
    // A user's choice: sets the colour and signals it.
    void chooseColor(const QColor &c);
signals:
    void colorChanged();

private:
    QColor color_{Qt::white};
};

// The left column of both style editors: the level list, the buttons "New zoom level style" and
// "Delete zoom level" and the map zoom label, added to a new column of owner.
struct TZoomLevelColumn {
    QVBoxLayout *layout = nullptr;
    QListWidget *list = nullptr;
    QPushButton *newLevel = nullptr, *deleteLevel = nullptr;
    QLabel *zoom = nullptr;
};
TZoomLevelColumn AddZoomLevelColumn(QWidget *owner);

// A zoom value as the editors show it.
inline int32_t ShownZoom(float zoom) {
    return static_cast<int32_t>(std::lround(double(zoom) * 100000.0));
}

// The items of a level list: "All zooms" for a single level, else "<=" first, ">=" last.
template <class Levels> QStringList ZoomLevelCaptions(const Levels &levels) {
    QStringList items;
    const size_t n = levels.size();
    if (n == 1)
        return {"All zooms"};
    for (size_t i = 0; i < n; ++i) {
        const QString z = QString::number(ShownZoom(levels[i].Zoom));
        items << (i == 0 ? "<=" + z : i + 1 == n ? ">=" + z : z);
    }
    return items;
}

// Refills the level list and selects newSelIdx (the first item when negative).
template <class Levels> void RefillZoomLevelList(QListWidget *list, const Levels &levels, int32_t newSelIdx) {
    list->clear();
    list->addItems(ZoomLevelCaptions(levels));
    list->setCurrentRow(newSelIdx < 0 ? 0 : newSelIdx);
}

// Where a new level at map scale Z comes from: Copy >= 0 copies that level; else the
// interpolation from level Lower to Lower + 1 at t.
struct TNewLevelSource {
    int32_t Copy = -1;
    int32_t Lower = -1;
    float t = 0;
};
template <class Levels> TNewLevelSource NewLevelSource(const Levels &levels, float Z) {
    TNewLevelSource s;
    const int32_t n = static_cast<int32_t>(levels.size());
    if (n == 1 || Z < levels[0].Zoom) {
        s.Copy = 0;
        return s;
    }
    if (Z >= levels[size_t(n - 1)].Zoom) {
        s.Copy = n - 1;
        return s;
    }
    for (int32_t i = 0; i + 1 < n; ++i) {
        const float a = levels[size_t(i)].Zoom, b = levels[size_t(i + 1)].Zoom;
        if (a <= Z && Z <= b) {
            s.Lower = i;
            s.t = b > a ? (Z - a) / (b - a) : 0.0f;
            return s;
        }
    }
    s.Copy = n - 1; // levels out of order: take the last
    return s;
}

// Appends the level at Z, sorts by zoom (equal zooms keep their order) and returns the index of
// the first level shown with Z's value. The caller holds the exclusive edit lock.
template <class Levels, class Level> int32_t InsertZoomLevel(Levels &levels, Level &&level, float Z) {
    level.Zoom = Z;
    levels.push_back(std::forward<Level>(level));
    std::stable_sort(levels.begin(), levels.end(), [](const auto &a, const auto &b) { return a.Zoom < b.Zoom; });
    for (size_t i = 0; i < levels.size(); ++i)
        if (ShownZoom(levels[i].Zoom) == ShownZoom(Z))
            return static_cast<int32_t>(i);
    return 0;
}

// Removes level sel when more than one is left; the selection afterwards (the level now at the
// same position, else the first), or -1 when nothing was removed. retire(level) runs first. The
// caller holds the exclusive edit lock.
template <class Levels, class Retire> int32_t DeleteZoomLevel(Levels &levels, int32_t sel, Retire retire) {
    if (levels.size() <= 1 || sel < 0 || static_cast<size_t>(sel) >= levels.size())
        return -1;
    retire(levels[size_t(sel)]);
    levels.erase(levels.begin() + sel);
    return static_cast<size_t>(sel) < levels.size() ? sel : 0;
}

template <class T> T Lerp(const T &a, const T &b, float t) {
    return a + (b - a) * t;
}

// A copy of a fill level without its loaded texture: the copy loads its own on its first draw, so
// no texture is shared between two levels.
TVectorPolygonStyleLevel CopyLevelWithoutTexture(const TVectorPolygonStyleLevel &from);

// A colour in memory (0..1) as RGB 0..255 and its alpha 0..255.
QColor ShownColor(const TVector4 &c);
int ShownAlpha(const TVector4 &c);
// RGB of the button and alpha 0..255 back to 0..1.
TVector4 StoredColor(const QColor &rgb, int alpha);

// The editors' 200 ms tick: shows the map zoom in the label and, after a change, writes the style
// file of the set and re-derives the advisory styles from "NWSAdvisories". Clears changed.
void ShowCurrentMapZoom(QWidget *label);
template <class Style> void WriteEditedStyle(const Style *style, const std::string &styleBase, bool &changed) {
    if (!changed || !style)
        return;
    changed = false;
    try {
        style->SaveToFile(styleBase);
    } catch (const std::exception &) {
        // A file that cannot be written is tried again with the next change.
    }
    if (style->Name == "NWSAdvisories" && GISEditorHooks.UpdateNWSAdvisoryStyles)
        GISEditorHooks.UpdateNWSAdvisoryStyles();
}

} // namespace gis
