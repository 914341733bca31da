#include "shell/font_control.h"

#include "core/settings.h"
#include "platform/os/mem_ini_file.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The fonts the window saves, with their construction sections.
struct TSavedFont {
    TDirect3DFont **font;
    const char *section;
};
const TSavedFont kSavedFonts[] = {
    {&CityFont, "CityFontConstruction"},
    {&TimestampFont, "TimestampFontConstruction"},
    {&TextAnnotationFont, "TextAnnotationFontConstruction"},
    {&ProbeFont, "ProbeFontConstruction"},
    {&BoxFont, "BoxFontConstruction"},
    {&MapAnnotationFont, "MapAnnotationFontConstruction"},
    {&DragLabelFont, "DragLabelFontConstruction"},
};

} // namespace

std::string FontConstructionSection(const TDirect3DFont *font) {
    for (const TSavedFont &s : kSavedFonts)
        if (font && *s.font == font)
            return s.section;
    return {};
}

TFrmFontControl::TFrmFontControl(QWidget *parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName("FrmFontControl");
    setWindowTitle("Font Control");
    families_ = new QListWidget(this);
    for (const QString &family : QFontDatabase::families())
        if (QFontDatabase::isScalable(family))
            families_->addItem(family);
    families_->setMinimumHeight(180);
    size_ = new QSpinBox(this);
    size_->setRange(2, 200);
    size_->setSingleStep(2);
    size_->setValue(20);
    stroke_ = new QDoubleSpinBox(this);
    stroke_->setRange(0, 180);
    stroke_->setSingleStep(0.3);
    stroke_->setDecimals(1);
    stroke_->setValue(3.2);
    bold_ = new QCheckBox("Bold", this);
    italic_ = new QCheckBox("Italic", this);
    corner_ = new QComboBox(this);
    corner_->addItems({"Miter", "Bevel", "Round", "Miter Clipped"});
    glow_ = new QButtonGroup(this);
    auto *glowBox = new QVBoxLayout;
    int id = 1;
    for (const char *caption : {"Single pass for glow", "Double pass for glow", "Triple pass for glow"}) {
        auto *radio = new QRadioButton(caption, this);
        glow_->addButton(radio, id++);
        glowBox->addWidget(radio);
    }
    glow_->button(1)->setChecked(true);

    auto *form = new QFormLayout;
    form->addRow("Size:", size_);
    form->addRow("Stroke Width:", stroke_);
    form->addRow(bold_, italic_);
    form->addRow("Corner Style:", corner_);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(families_);
    layout->addLayout(form);
    layout->addLayout(glowBox);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Every change asks for a rebuild.
    connect(families_, &QListWidget::currentRowChanged, this, [this] { ApplyFontUpdate(); });
    connect(size_, &QSpinBox::valueChanged, this, [this] { ApplyFontUpdate(); });
    connect(stroke_, &QDoubleSpinBox::valueChanged, this, [this] { ApplyFontUpdate(); });
    connect(bold_, &QCheckBox::toggled, this, [this] { ApplyFontUpdate(); });
    connect(italic_, &QCheckBox::toggled, this, [this] { ApplyFontUpdate(); });
    connect(corner_, &QComboBox::currentIndexChanged, this, [this] { ApplyFontUpdate(); });
    connect(glow_, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on)
            ApplyFontUpdate();
    });
}

QRadioButton *TFrmFontControl::GlowRadio(int passes) const {
    return static_cast<QRadioButton *>(glow_->button(passes));
}

void TFrmFontControl::EditFont(TDirect3DFont *PFont) {
    if (!PFont)
        return;
    filling_ = true;
    font_ = PFont;
    definition_ = render::SnapshotFontDefinition(PFont);
    const auto found = families_->findItems(QString::fromStdString(definition_.name), Qt::MatchExactly);
    const auto arial = families_->findItems("Arial", Qt::MatchExactly);
    families_->setCurrentItem(!found.isEmpty() ? found.first() : !arial.isEmpty() ? arial.first() : nullptr);
    size_->setValue(static_cast<int>(std::lround(definition_.size)));
    stroke_->setValue(definition_.strokeWidth);
    bold_->setChecked(definition_.bold);
    italic_->setChecked(definition_.italic);
    corner_->setCurrentIndex(std::min<int>(definition_.cornerStyle, 3));
    glow_->button(definition_.glowPasses == 2 || definition_.glowPasses == 3 ? definition_.glowPasses : 1)
        ->setChecked(true);
    filling_ = false;
    show();
    raise();
}

void TFrmFontControl::ApplyFontUpdate() {
    if (filling_ || !font_)
        return;
    const QListWidgetItem *family = families_->currentItem();
    definition_.name = family ? family->text().toStdString() : "Arial";
    definition_.size = static_cast<float>(size_->value());
    definition_.strokeWidth = static_cast<float>(stroke_->value());
    definition_.bold = bold_->isChecked();
    definition_.italic = italic_->isChecked();
    definition_.cornerStyle = static_cast<uint8_t>(std::max(0, corner_->currentIndex()));
    definition_.glowPasses = static_cast<uint8_t>(std::max(1, glow_->checkedId()));
    render::HandOverFontDefinition(font_, definition_);
}

void TFrmFontControl::closeEvent(QCloseEvent *event) {
    const std::string section = FontConstructionSection(font_);
    if (!section.empty() && ConfigurationINI)
        WriteFontDefinition(definition_, *ConfigurationINI, section);
    font_ = nullptr;
    event->accept();
}

TFrmFontControl *FrmFontControl() {
    static TFrmFontControl *window = new TFrmFontControl;
    return window;
}
