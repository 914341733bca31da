// Text annotations: free texts pinned to pixel positions of the draw target (they do not move with
// the globe), kept in two files of the data folder ("TextAnnotationStrings.dat", one text a line, and
// "TextAnnotationPositions.dat", one "X,Y" a line) and managed in the "Text Annotations" window.
//
// Texts and positions live together under one lock: the window changes them on the UI thread, the
// overlay pass draws a copy of both on the rendering thread, so it never sees a text without its
// position. The texts are held as the files hold them, in the Windows-1252 code page.
#pragma once

#include "core/settings.h"

#include <QWidget>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

class QListWidget;
class QPushButton;

struct TTextAnnotation {
    std::string Text; // Windows-1252
    core::TIntPoint Position;
};

// Index of the annotation that follows the mouse until the next click on the map, -1 when none.
extern std::atomic<int32_t> PlacingTextAnnotation;

// A copy of the annotations; nothing before the first load or the first new annotation.
std::optional<std::vector<TTextAnnotation>> TextAnnotationsSnapshot();
// Reads both files when no annotations are held yet and both files exist. Positions pair with
// texts line by line; a line that is no "X,Y" pair gives its text the default position (a third
// of the draw target's width and height).
void LoadTextAnnotations();
// Rewrites both files from the annotations; nothing before the first load or new annotation.
void SaveTextAnnotations();
// Forgets the annotations (shutdown; tests).
void FreeTextAnnotations();
// Appends an annotation at (width div 3, height div 3) of the draw target and starts its placement.
void AddTextAnnotation(const std::string &ansiText);
// Deletes the annotation at the index; False when there is none.
bool DeleteTextAnnotation(int index);
// The map window's mouse-up: the annotation being placed stays where the cursor is, and the files
// are written. True when a placement ended.
bool EndTextAnnotationPlacement();
// Rendering thread: draws the annotations with the annotation font (the overlay pass's step).
void DrawTextAnnotations();

// Windows-1252 from UTF-8 (a character without a place there becomes "?"), and back.
std::string Utf8ToWindows1252(const std::string &utf8);
std::string Windows1252ToUtf8(const std::string &ansi);
// The list's text of an annotation: a text of 20 or more characters is cut to 20 and "..." added.
std::string TextAnnotationListText(const std::string &ansiText);

class TFrmTextAnnotation : public QWidget {
public:
    explicit TFrmTextAnnotation(QWidget *parent = nullptr);

    void UpdateList();
    // "New": asks for the text (through TextAnnotationPrompt when set) and adds it.
    void NewAnnotation();
    void DeleteSelected();

    QListWidget *List() const { return list_; }
    QPushButton *NewButton() const { return new_; }
    QPushButton *DeleteButton() const { return delete_; }
    QPushButton *FontButton() const { return font_; }
    QPushButton *AppearanceButton() const { return appearance_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QListWidget *list_;
    QPushButton *new_, *delete_, *font_, *appearance_;
};

// The window, created on first use and kept.
TFrmTextAnnotation *FrmTextAnnotation();
// The "New Annotation" input box; tests answer with their own. False: cancelled.
extern bool (*TextAnnotationPrompt)(std::string &utf8Text);
