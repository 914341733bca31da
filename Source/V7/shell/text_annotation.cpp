/*
 * Keeps a list of texts with pixel positions, edits it from a window, saves it to two parallel
 * files and draws it over the map. A new text goes from NewAnnotation to AddTextAnnotation, which
 * marks it as being placed; DrawTextAnnotations then moves it with the cursor until
 * EndTextAnnotationPlacement fixes the spot. Adding, deleting and ending a placement each rewrite
 * the files under the same lock that guards the list. LoadTextAnnotations has to run before the
 * first addition, because it does nothing once a list is held.
 */
#include "shell/text_annotation.h"

#include "core/globals_files.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_font.h"
#include "render/render_overlay.h"
#include "shell/font_control.h"
#include "shell/text_appearance.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>

// An index into gAnnotations, so the functions here change it only while holding gLock, in step
// with the list. Being atomic, it can also be read without the lock.
std::atomic<int32_t> PlacingTextAnnotation{-1};
bool (*TextAnnotationPrompt)(std::string &utf8Text) = nullptr;

namespace {

// Guards gAnnotations and its pairing with PlacingTextAnnotation. The mutex is not recursive: a
// function holding it must call SaveLocked, since SaveTextAnnotations would lock it again.
std::mutex gLock;
// Nothing held until the first load or the first new annotation.
std::optional<std::vector<TTextAnnotation>> gAnnotations;

const char *kStringsFile = "TextAnnotationStrings.dat";
const char *kPositionsFile = "TextAnnotationPositions.dat";

// Integer division drops the remainder: a 1000 x 700 target gives (333, 233).
core::TIntPoint DefaultPosition() {
    return {DrawTargetSize.Width / 3, DrawTargetSize.Height / 3};
}

std::string TrimLine(std::string line) {
    // The files are read in binary mode with "\r\n" endings, and getline removes only the "\n", so
    // the "\r" has to be cut here.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return line;
}

// Accepts one decimal integer with spaces around it. On failure v keeps its old value.
bool ParseInt(std::string_view s, int32_t &v) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    // from_chars understands a leading minus but not a plus, so the plus is stepped over.
    const char *first = s.data() + (!s.empty() && s.front() == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(first, s.data() + s.size(), v);
    // Parsing must reach the end of the text, which rejects "12a"; a number too large for 32 bits,
    // such as 3000000000, fails through ec.
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// "X,Y" with two decimal integers; False for anything else.
bool ParsePosition(const std::string &line, core::TIntPoint &p) {
    const size_t comma = line.find(',');
    // Exactly one comma is allowed, so "1,2,3" is rejected as well as "12".
    if (comma == std::string::npos || line.find(',', comma + 1) != std::string::npos)
        return false;
    // X is stored before Y is parsed, so "12,abc" returns false with p.X already 12. The caller
    // has to reset the point after a failure.
    return ParseInt(std::string_view(line).substr(0, comma), p.X) &&
           ParseInt(std::string_view(line).substr(comma + 1), p.Y);
}

// The code points 0x80..0x9F of Windows-1252 (0: no character there); the rest are Latin-1's.
constexpr char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The caller must hold gLock. No list means nothing is written, while an empty list writes two
// empty files, which is how deleting the last annotation reaches the disk.
void SaveLocked() {
    if (!gAnnotations)
        return;
    std::ostringstream strings, positions;
    for (const TTextAnnotation &a : *gAnnotations) {
        strings << a.Text << "\r\n";
        positions << a.Position.X << ',' << a.Position.Y << "\r\n";
    }
    // Each file is replaced whole; one that cannot be written keeps its last contents.
    try {
        // Both texts are built in full before the first write. An EFileError here also skips the
        // positions file.
        core::WriteFileAtomically(DataFolder + kStringsFile, strings.view());
        core::WriteFileAtomically(DataFolder + kPositionsFile, positions.view());
    } catch (const core::EFileError &) {
    }
}

} // namespace

std::string Utf8ToWindows1252(const std::string &utf8) {
    std::string out;
    // Iterating over UCS-4 makes a character outside the basic plane, such as an emoji, one "?"
    // instead of one for each surrogate.
    for (const char32_t ch : QString::fromStdString(utf8).toUcs4()) {
        if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) {
            out += static_cast<char>(ch);
            continue;
        }
        char replacement = '?';
        // The table index is the byte's offset from 0x80: the left double quote 0x201C stands at
        // index 19 and becomes byte 0x93. Zero entries are skipped, so those bytes are never
        // produced.
        for (int i = 0; i < 32; ++i)
            if (kCp1252High[i] != 0 && kCp1252High[i] == ch)
                replacement = static_cast<char>(0x80 + i);
        out += replacement;
    }
    return out;
}

std::string Windows1252ToUtf8(const std::string &ansi) {
    QString s;
    for (const char raw : ansi) {
        // Plain char may be signed; without this cast byte 0xE9 could turn negative, and both the
        // range test and the table index would go wrong.
        const auto b = static_cast<unsigned char>(raw);
        const char16_t ch = b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b);
        s += QChar(ch ? ch : u'?');
    }
    return s.toStdString();
}

std::string TextAnnotationListText(const std::string &ansiText) {
    // Counts bytes, which equal characters in this single-byte code page. Cutting after conversion
    // to UTF-8 could split a character. A text of exactly 20 characters stays whole but still gets
    // the dots.
    return ansiText.size() >= 20 ? ansiText.substr(0, 20) + "..." : ansiText;
}

std::optional<std::vector<TTextAnnotation>> TextAnnotationsSnapshot() {
    std::lock_guard lock(gLock);
    return gAnnotations;
}

void LoadTextAnnotations() {
    std::lock_guard lock(gLock);
    // A list already held wins over the files, so a repeated call cannot discard changes made
    // since.
    if (gAnnotations)
        return;
    std::ifstream strings(DataFolder + kStringsFile, std::ios::binary);
    std::ifstream positions(DataFolder + kPositionsFile, std::ios::binary);
    // The list stays absent when either file cannot be opened, so a later call tries again.
    if (!strings || !positions)
        return;
    gAnnotations.emplace();
    std::string text, position;
    // The texts decide how many annotations there are; surplus position lines are ignored.
    while (std::getline(strings, text)) {
        TTextAnnotation a{TrimLine(text), DefaultPosition()};
        // The position of the same line; a missing or bad one leaves the default.
        if (std::getline(positions, position) && !ParsePosition(TrimLine(position), a.Position))
            a.Position = DefaultPosition();
        gAnnotations->push_back(std::move(a));
    }
}

void SaveTextAnnotations() {
    std::lock_guard lock(gLock);
    SaveLocked();
}

void FreeTextAnnotations() {
    std::lock_guard lock(gLock);
    // Nothing is saved here. Resetting to no list, not to an empty one, lets LoadTextAnnotations
    // read the files again.
    gAnnotations.reset();
    PlacingTextAnnotation = -1;
}

void AddTextAnnotation(const std::string &ansiText) {
    std::lock_guard lock(gLock);
    if (!gAnnotations)
        gAnnotations.emplace();
    gAnnotations->push_back({ansiText, DefaultPosition()});
    // The new text is last, so the third annotation gets index 2. This replaces any placement
    // still running, and the earlier text stays at its latest position.
    PlacingTextAnnotation = static_cast<int32_t>(gAnnotations->size()) - 1;
    SaveLocked();
}

bool DeleteTextAnnotation(int index) {
    std::lock_guard lock(gLock);
    if (!gAnnotations || index < 0 || size_t(index) >= gAnnotations->size())
        return false;
    // Erasing shifts the later indices down by one, so a kept placement index could point at
    // another text. Any running placement therefore ends, even that of a different annotation.
    PlacingTextAnnotation = -1;
    gAnnotations->erase(gAnnotations->begin() + index);
    SaveLocked();
    return true;
}

bool EndTextAnnotationPlacement() {
    std::lock_guard lock(gLock);
    // Reads and clears the index in one step. It is checked against the list before use, yet the
    // result reports a placement whenever the index was not -1.
    const int32_t placing = PlacingTextAnnotation.exchange(-1);
    if (gAnnotations && placing >= 0 && size_t(placing) < gAnnotations->size())
        (*gAnnotations)[size_t(placing)].Position = {CursorScreenPos.X, CursorScreenPos.Y};
    SaveLocked();
    return placing >= 0;
}

void DrawTextAnnotations() {
    std::vector<TTextAnnotation> annotations;
    int32_t placing = -1;
    {
        std::lock_guard lock(gLock);
        if (!gAnnotations || gAnnotations->empty())
            return;
        // The one being placed follows the mouse.
        if (const int32_t i = PlacingTextAnnotation; i >= 0 && size_t(i) < gAnnotations->size()) {
            placing = i;
            (*gAnnotations)[size_t(i)].Position = {CursorScreenPos.X, CursorScreenPos.Y};
        }
        // Drawing works on this copy, so the lock is released before the font is created and the
        // texts are queued.
        annotations = *gAnnotations;
    }
    // The font is made by the first draw that has annotations and a device; without one, this pass
    // draws nothing.
    if (!TextAnnotationFont && D3DDevice)
        render::CreateTextAnnotationFont();
    if (!TextAnnotationFont)
        return;
    // Applied on every draw, so edits made in the appearance window show up in the next one.
    ApplyTextAppearance(&TextAnnotationFontAppearance, TextAnnotationFont);
    ClearManagedTexts();
    // The crosshair through the cursor is drawn at once; the queued texts come over it at the flush.
    if (placing >= 0 && render::OverlayHooks.DrawProbeCrosshair)
        render::OverlayHooks.DrawProbeCrosshair();
    for (const TTextAnnotation &a : annotations)
        QueueManagedText(TextAnnotationFont, a.Text, TextAnnotationFontAppearance.DoOuterEffect,
                         static_cast<float>(a.Position.X), static_cast<float>(a.Position.Y), 1.0f, taLeftJustify);
    FlushManagedTexts();
}

TFrmTextAnnotation::TFrmTextAnnotation(QWidget *parent) : QWidget(parent, Qt::Tool) {
    setObjectName("FrmTextAnnotation");
    setWindowTitle("Text Annotations");
    auto *layout = new QVBoxLayout(this);
    list_ = new QListWidget(this);
    list_->setObjectName("ListBox1");
    layout->addWidget(list_);
    auto *row = new QHBoxLayout;
    // Buttons join the row in the order of the calls below, from left to right.
    auto button = [&](const char *name, const char *caption) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(name);
        row->addWidget(b);
        return b;
    };
    new_ = button("sSpeedButton3", "New");
    delete_ = button("sSpeedButton4", "Delete");
    font_ = button("sSpeedButton1", "Edit font...");
    appearance_ = button("sSpeedButton2", "Edit text appearance...");
    layout->addLayout(row);
    connect(new_, &QPushButton::clicked, this, [this] { NewAnnotation(); });
    connect(delete_, &QPushButton::clicked, this, [this] { DeleteSelected(); });
    connect(list_, &QListWidget::currentRowChanged, this,
            [this](int row) { delete_->setEnabled(row >= 0 && row < list_->count()); });
    // The font is looked up at click time, because it may not exist until annotations have been
    // drawn. Until then the button does nothing.
    connect(font_, &QPushButton::clicked, this, [] {
        if (TextAnnotationFont)
            FrmFontControl()->EditFont(TextAnnotationFont);
    });
    connect(appearance_, &QPushButton::clicked, this,
            [] { FrmTextAppearance()->EditTextAppearance(&TextAnnotationFontAppearance); });
}

void TFrmTextAnnotation::showEvent(QShowEvent *event) {
    // The list may have been loaded or changed while the window was hidden, so it is rebuilt on
    // each show.
    UpdateList();
    QWidget::showEvent(event);
}

void TFrmTextAnnotation::UpdateList() {
    // Read before clear(), which resets the current row. After deleting the last of three rows,
    // previous is 2 but only two rows remain, so row 1 is selected instead.
    const int previous = list_->currentRow();
    list_->clear();
    if (const auto annotations = TextAnnotationsSnapshot())
        for (const TTextAnnotation &a : *annotations)
            list_->addItem(QString::fromStdString(Windows1252ToUtf8(TextAnnotationListText(a.Text))));
    if (previous >= 0 && previous < list_->count())
        list_->setCurrentRow(previous);
    else if (list_->count() > 0)
        list_->setCurrentRow(list_->count() - 1);
    delete_->setEnabled(list_->currentRow() >= 0);
    font_->setEnabled(list_->count() > 0);
    appearance_->setEnabled(list_->count() > 0);
}

void TFrmTextAnnotation::NewAnnotation() {
    std::string answer;
    bool ok = false;
    if (TextAnnotationPrompt) {
        ok = TextAnnotationPrompt(answer);
    } else {
        const QString text =
            QInputDialog::getText(this, "New Annotation", "Enter annotation text:", QLineEdit::Normal, QString(), &ok);
        answer = text.toStdString();
    }
    // Blank input counts as cancelling, and surrounding spaces are not stored.
    const QString trimmed = QString::fromStdString(answer).trimmed();
    if (!ok || trimmed.isEmpty())
        return;
    for (const char32_t ch : trimmed.toUcs4())
        if (ch < 32 || ch > 126)
            core::ShowMessage(
                "Unicode characters not supported. Converting to ASCII, which may product undesirable text");
    const std::string ansi = Utf8ToWindows1252(trimmed.toStdString());
    if (ansi.empty())
        return;
    // Has to come before UpdateList, which rebuilds the rows from the stored annotations.
    AddTextAnnotation(ansi);
    UpdateList();
}

void TFrmTextAnnotation::DeleteSelected() {
    // The row number serves as the annotation index, because UpdateList adds the rows in list
    // order. Sorting or filtering the list widget would break this.
    const int row = list_->currentRow();
    if (row >= 0 && DeleteTextAnnotation(row))
        UpdateList();
}

TFrmTextAnnotation *FrmTextAnnotation() {
    // Created without a parent and never deleted, so the returned pointer stays valid after the
    // window is closed.
    static TFrmTextAnnotation *window = new TFrmTextAnnotation;
    return window;
}
