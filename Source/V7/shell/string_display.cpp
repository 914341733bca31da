/*
 * Shows one long text at a time in a single shared window. DisplayLargeString gets the window from
 * FrmStringDisplay and hands the text to DisplayString2, which replaces the previous text, title
 * and counts before bringing the window to the front. The call returns without waiting for the
 * user, so a second text overwrites the first even if it is still open.
 */
#include "shell/string_display.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFrmStringDisplay::TFrmStringDisplay(QWidget *parent) : QWidget(parent, Qt::Window) {
    setObjectName("FrmStringDisplay");
    setWindowTitle("Large String Display");
    resize(640, 480);
    auto *layout = new QVBoxLayout(this);
    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName("Memo1");
    layout->addWidget(memo_);
    auto *row = new QHBoxLayout;
    characters_ = new QLabel("Character Count: 0", this);
    characters_->setObjectName("CharacterCount");
    lines_ = new QLabel("Line Count: 0", this);
    lines_->setObjectName("LineCount");
    auto *close = new QPushButton("Close", this);
    close->setObjectName("CloseButton");
    row->addWidget(characters_);
    row->addWidget(lines_);
    row->addStretch(1);
    row->addWidget(close);
    layout->addLayout(row);
    // Closing only hides the window: delete-on-close is not set, so the pointer kept by
    // FrmStringDisplay stays valid.
    connect(close, &QPushButton::clicked, this, &QWidget::close);
}

void TFrmStringDisplay::DisplayString2(const std::string &txt, const std::string &title) {
    const QString text = QString::fromStdString(txt);
    memo_->setPlainText(text);
    const QString caption = QString::fromStdString(title);
    setWindowTitle(caption.trimmed().isEmpty() ? QString("Large String Display") : caption);
    // Characters, not bytes: an accented letter of the UTF-8 text counts once.
    characters_->setText("Character Count: " + QString::number(text.toUcs4().size()));
    // Counts paragraphs, not wrapped screen lines, so the text must already be in the memo. "a\nb"
    // gives 2, and an empty text gives 1 because an empty document still has one block.
    lines_->setText("Line Count: " + QString::number(memo_->document()->blockCount()));
    show();
    raise();
}

TFrmStringDisplay *FrmStringDisplay() {
    static TFrmStringDisplay *window = new TFrmStringDisplay;
    return window;
}

void DisplayLargeString(const std::string &Text, const std::string &Title) {
    FrmStringDisplay()->DisplayString2(Text, Title);
}
