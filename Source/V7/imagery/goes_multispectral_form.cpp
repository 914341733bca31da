// The multispectral RGB product editor.
#include "imagery/goes_multispectral_form.h"

#include "core/globals_files.h"
#include "imagery/goes16_products.h"
#include "imagery/goes_extended.h"
#include "imagery/goes_multispectral.h"
#include "imagery/goes_windows.h"
#include "platform/os/mem_ini_file.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QPointer<TFrmGOESMultispectralRGB> gEditor;

const char *const kCodeHint =
    "This is the actual Pixel Shader program which computes the color value from the inputs.\n"
    "The input channels are the floats ch1, ch2, ch3 and ch4.\n"
    "Bands 7-16 are automatically converted to Celsius.\n"
    "Bands 1-6 have original radiances as decimal from 0.0 to 1.0.\n"
    "If you make a syntax error, it won't compile and the RGB product will be invisible.\n"
    "Out.color is a float4 containing the output color.\n"
    "Its members r, g, b and a can be accessed one by one.\n"
    "See HLSL language specification for complete info on available operations.";
const char *const kPaletteHint = "Some RGB products might make use of the regular single-band color palette.\n"
                                 "You can only have one channel use a color palette.\n"
                                 "For example, this is necessary for IR/VIS Sandwich products.\n"
                                 "The palette is loaded into the shader object tex8.\n"
                                 "See built-in IR Sandwich product(s) for example.";
const char *const kChannelHint = "Choose which ABI Band (1-16) will be loaded into this channel.\n"
                                 "Maximum 4 channels.\n"
                                 "Used channels must be checked in the box to the left.\n"
                                 "Unused channels left unchecked.";

// A label with its hint, repeated on an "i" badge beside it.
QWidget *Hinted(QWidget *control, const char *hint, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    control->setParent(row);
    control->setToolTip(hint);
    auto *badge = new QPushButton("i", row);
    badge->setFixedWidth(22);
    badge->setToolTip(hint);
    layout->addWidget(control);
    layout->addWidget(badge);
    layout->addStretch();
    return row;
}

TMultispectralRGBProductDefinition *ProductAt(int index) {
    if (index < 0 || static_cast<size_t>(index) >= MultispectralRGBProducts.size())
        return nullptr;
    return MultispectralRGBProducts[size_t(index)].get();
}

void RefreshExtendedList() {
    if (TFrmGOESExtended *w = FrmGOESExtendedIfCreated())
        w->UpdateRGBMultispectralProducts();
}

} // namespace

TFrmGOESMultispectralRGB *FrmGOESMultispectralRGB(QWidget *parent) {
    if (!gEditor)
        gEditor = new TFrmGOESMultispectralRGB(parent);
    return gEditor;
}

TFrmGOESMultispectralRGB *FrmGOESMultispectralRGBIfCreated() {
    return gEditor;
}

TFrmGOESMultispectralRGB::TFrmGOESMultispectralRGB(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName("FrmGOESMultispectralRGB");
    setWindowTitle("Configure Multispectral RGB Products");
    auto *layout = new QVBoxLayout(this);
    sComboBox1 = new QComboBox(this);
    sComboBox1->setObjectName("sComboBox1");
    layout->addWidget(sComboBox1);

    auto *channels = new QHBoxLayout;
    sCheckListBox1 = new QListWidget(this);
    sCheckListBox1->setObjectName("sCheckListBox1");
    for (const char *item : {"Ch. 1 (Band 1)", "Ch. 2 (Band 2)", "Ch. 3 (Band 3)", "Ch. 4 (Band 14)"}) {
        auto *entry = new QListWidgetItem(item, sCheckListBox1);
        entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
        entry->setCheckState(Qt::Unchecked);
    }
    sCheckListBox1->setMaximumHeight(90);
    channels->addWidget(sCheckListBox1);
    auto *bandColumn = new QVBoxLayout;
    bandColumn->addWidget(Hinted(new QLabel("Select channel to configure band"), kChannelHint, this));
    auto *bandRow = new QHBoxLayout;
    sLabel1 = new QLabel("Ch. 1 Band:", this);
    sComboBox2 = new QComboBox(this);
    sComboBox2->setObjectName("sComboBox2");
    for (int band = 1; band <= 16; ++band)
        sComboBox2->addItem(QString("Band %1").arg(band));
    bandRow->addWidget(sLabel1);
    bandRow->addWidget(sComboBox2);
    bandColumn->addLayout(bandRow);
    sCheckBox1 = new QCheckBox("Send color palette");
    bandColumn->addWidget(Hinted(sCheckBox1, kPaletteHint, this));
    channels->addLayout(bandColumn);
    layout->addLayout(channels);

    layout->addWidget(Hinted(new QLabel("HLSL Pixel Shader Code:"), kCodeHint, this));
    sMemo1 = new QPlainTextEdit(this);
    sMemo1->setObjectName("sMemo1");
    sMemo1->setPlainText("//Airmass RGB    Uses Bands 8,10,12,13\n"
                         "Out.color.r = (ch1-ch2+35)/40;\n"
                         "Out.color.g = (ch3-ch4+5)/45;\n"
                         "Out.color.b = 1-(ch1+65)/(40);");
    sMemo1->setMinimumSize(420, 140);
    layout->addWidget(sMemo1);

    auto *options = new QGridLayout;
    sCheckBox2 = new QCheckBox("Apply contrast:", this);
    sCheckBox3 = new QCheckBox("Correct gamma:", this);
    sCheckBox4 = new QCheckBox("Additive blending", this);
    sTrackBar1 = new QSlider(Qt::Horizontal, this);
    sTrackBar2 = new QSlider(Qt::Horizontal, this);
    for (QSlider *s : {sTrackBar1, sTrackBar2})
        s->setRange(0, 100);
    options->addWidget(sCheckBox2, 0, 0);
    options->addWidget(sTrackBar1, 0, 1);
    options->addWidget(sCheckBox3, 1, 0);
    options->addWidget(sTrackBar2, 1, 1);
    options->addWidget(sCheckBox4, 2, 0);
    layout->addLayout(options);

    auto *buttons = new QGridLayout;
    AddButton = new QPushButton("Add New...", this);
    DeleteButton = new QPushButton("Delete Selected", this);
    RestoreButton = new QPushButton("Restore Defaults", this);
    CheckButton = new QPushButton("Check for HLSL syntax errors and apply changes", this);
    buttons->addWidget(AddButton, 0, 0);
    buttons->addWidget(DeleteButton, 0, 1);
    buttons->addWidget(RestoreButton, 0, 2);
    buttons->addWidget(CheckButton, 1, 0, 1, 3);
    layout->addLayout(buttons);

    connect(sComboBox1, &QComboBox::currentIndexChanged, this, [this](int) { ProductChange(); });
    connect(sCheckListBox1, &QListWidget::currentRowChanged, this, [this](int) { ChannelChange(); });
    connect(sCheckListBox1, &QListWidget::itemChanged, this, [this](QListWidgetItem *) { ChannelChecksChanged(); });
    connect(sComboBox2, &QComboBox::currentIndexChanged, this, [this](int) { BandChange(); });
    connect(sCheckBox1, &QCheckBox::clicked, this, [this] { PaletteBoxClick(); });
    for (QCheckBox *box : {sCheckBox2, sCheckBox3, sCheckBox4})
        connect(box, &QCheckBox::clicked, this, [this] { FieldsChanged(); });
    for (QSlider *s : {sTrackBar1, sTrackBar2})
        connect(s, &QSlider::valueChanged, this, [this](int) { FieldsChanged(); });
    connect(AddButton, &QPushButton::clicked, this, [this] { AddNewClick(); });
    connect(DeleteButton, &QPushButton::clicked, this, [this] { DeleteSelectedClick(); });
    connect(RestoreButton, &QPushButton::clicked, this, [this] { RestoreDefaultsClick(); });
    connect(CheckButton, &QPushButton::clicked, this, [this] { CheckClick(); });

    LoadMultispectralRGBProducts();
}

void TFrmGOESMultispectralRGB::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    FormShow();
}

void TFrmGOESMultispectralRGB::mousePressEvent(QMouseEvent *event) {
    if (event->modifiers() & Qt::ControlModifier)
        imagery::ShowWindowMessage(MultispectralRGBDiagnostics);
    QWidget::mousePressEvent(event);
}

int TFrmGOESMultispectralRGB::Product() const {
    const int index = sComboBox1->currentIndex();
    return ProductAt(index) ? index : -1;
}

int TFrmGOESMultispectralRGB::Channel() const {
    const int c = sCheckListBox1->currentRow();
    return c >= 0 && c <= 3 ? c : -1;
}

void TFrmGOESMultispectralRGB::FormShow() {
    const QSignalBlocker quiet(sComboBox1);
    if (MultispectralRGBProducts.empty()) {
        sComboBox1->clear();
        return;
    }
    if (sComboBox1->count() == static_cast<int>(MultispectralRGBProducts.size()))
        return;
    // A refilled list has no selection of its own: the last product is selected.
    sComboBox1->clear();
    for (const TMultispectralRGBProductDefinitionRef &d : MultispectralRGBProducts)
        sComboBox1->addItem(QString::fromStdString(d->Name.load()));
    sComboBox1->setCurrentIndex(sComboBox1->count() - 1);
    ProductChange();
}

void TFrmGOESMultispectralRGB::RefreshChannelText(int c) {
    const TMultispectralRGBProductDefinition *d = ProductAt(sComboBox1->currentIndex());
    QListWidgetItem *item = sCheckListBox1->item(c);
    if (!d || !item)
        return;
    item->setText(QString("Ch. %1 (Band %2)").arg(c + 1).arg(d->Bands[size_t(c)] + 1));
}

void TFrmGOESMultispectralRGB::ProductChange() {
    const int index = sComboBox1->currentIndex();
    TMultispectralRGBProductDefinition *d = ProductAt(index);
    if (!d) {
        if (index >= 0) {
            const QSignalBlocker quiet(sComboBox1);
            sComboBox1->clear();
        }
        return;
    }
    MultispectralRGBEditorFilling = true;
    {
        const QSignalBlocker quiet(sCheckListBox1);
        for (int c = 0; c < 4; ++c) {
            RefreshChannelText(c);
            sCheckListBox1->item(c)->setCheckState(d->BandsEnabled[size_t(c)] ? Qt::Checked : Qt::Unchecked);
        }
        if (sCheckListBox1->currentRow() < 0)
            sCheckListBox1->setCurrentRow(0);
    }
    std::string text;
    for (const std::string &line : d->HLSL())
        text += (text.empty() ? "" : "\n") + line;
    sMemo1->setPlainText(QString::fromStdString(text));
    sCheckBox2->setChecked(d->DoContrast);
    sCheckBox3->setChecked(d->DoGamma);
    sCheckBox4->setChecked(d->Additive);
    sTrackBar1->setValue(d->Contrast);
    sTrackBar2->setValue(d->Gamma);
    ChannelChange();
    MultispectralRGBEditorFilling = false;
}

void TFrmGOESMultispectralRGB::ChannelChange() {
    TMultispectralRGBProductDefinition *d = ProductAt(sComboBox1->currentIndex());
    const int c = Channel();
    if (!d || c < 0)
        return;
    const bool filling = MultispectralRGBEditorFilling;
    MultispectralRGBEditorFilling = true;
    sLabel1->setText(QString("Ch. %1 Band:").arg(c + 1));
    sComboBox2->setCurrentIndex(d->Bands[size_t(c)]);
    sCheckBox1->setChecked(d->Bands[size_t(c)] == d->BandCPal);
    d->Update();
    MultispectralRGBEditorFilling = filling;
}

void TFrmGOESMultispectralRGB::ChannelChecksChanged() {
    TMultispectralRGBProductDefinition *d = ProductAt(Product());
    if (MultispectralRGBEditorFilling || !d)
        return;
    for (int c = 0; c < 4; ++c)
        d->BandsEnabled[size_t(c)] = sCheckListBox1->item(c)->checkState() == Qt::Checked;
    d->Update();
}

void TFrmGOESMultispectralRGB::BandChange() {
    TMultispectralRGBProductDefinition *d = ProductAt(Product());
    const int c = Channel();
    if (MultispectralRGBEditorFilling || !d || c < 0 || sComboBox2->currentIndex() < 0)
        return;
    d->Bands[size_t(c)] = static_cast<uint8_t>(sComboBox2->currentIndex());
    {
        const QSignalBlocker quiet(sCheckListBox1);
        RefreshChannelText(c);
    }
    d->Update();
}

void TFrmGOESMultispectralRGB::PaletteBoxClick() {
    TMultispectralRGBProductDefinition *d = ProductAt(Product());
    if (MultispectralRGBEditorFilling || !d || Channel() < 0)
        return;
    d->BandCPal = sCheckBox1->isChecked() ? sComboBox2->currentIndex() : -1;
    d->Update();
}

void TFrmGOESMultispectralRGB::FieldsChanged() {
    TMultispectralRGBProductDefinition *d = ProductAt(Product());
    if (MultispectralRGBEditorFilling || !d)
        return;
    d->DoContrast = sCheckBox2->isChecked();
    d->DoGamma = sCheckBox3->isChecked();
    d->Additive = sCheckBox4->isChecked();
    d->Contrast = sTrackBar1->value();
    d->Gamma = sTrackBar2->value();
    d->Update();
}

void TFrmGOESMultispectralRGB::AddNewClick() {
    const std::optional<std::string> answer = imagery::WindowInputQuery(
        "New RGB Multispectral product",
        "Enter product name:", "Custom RGB #" + std::to_string(MultispectralRGBProducts.size() + 1));
    if (!answer)
        return;
    const QString name = QString::fromStdString(*answer).trimmed();
    if (name.isEmpty())
        return;
    auto d = std::make_shared<TMultispectralRGBProductDefinition>();
    d->Name = name.toStdString();
    d->SetHLSL({"Out.color = float4(1,1,1,0.5); //Compute RGB here"});
    const uint8_t bands[4] = {0, 1, 2, 13};
    for (size_t c = 0; c < 4; ++c)
        d->Bands[c] = bands[c];
    d->BandCPal = 0;
    d->UpdateINI();
    MultispectralRGBProducts.push_back(std::move(d));
    PublishMultispectralRGBProducts();
    FormShow();
    RefreshExtendedList();
}

void TFrmGOESMultispectralRGB::DeleteSelectedClick() {
    const int index = Product();
    if (index < 0)
        return;
    MultispectralRGBProducts.erase(MultispectralRGBProducts.begin() + index);
    PublishMultispectralRGBProducts();
    OpenMultispectralRGBINI();
    MultispectralRGBINI->Clear();
    for (const TMultispectralRGBProductDefinitionRef &d : MultispectralRGBProducts)
        d->UpdateINI();
    MultispectralRGBINI->UpdateFile();
    FormShow();
    RefreshExtendedList();
}

void TFrmGOESMultispectralRGB::RestoreDefaultsClick() {
    if (!imagery::AskWindowYesNo("Are you sure? This will delete all saved user additions and adjustments to the "
                                 "RGB multispectral products list."))
        return;
    try {
        DeleteFileIfExists(DataFolder + "GOESMultispectralRGBProducts.ini");
    } catch (const std::exception &) {
        // A file that cannot be removed is read again as it is.
    }
    FreeMultispectralRGBINI();
    FreeMultispectralRGBProducts();
    LoadMultispectralRGBProducts();
    FormShow();
    RefreshExtendedList();
}

void TFrmGOESMultispectralRGB::CheckClick() {
    TMultispectralRGBProductDefinition *d = ProductAt(Product());
    if (!d)
        return;
    if (std::any_of(d->BandsEnabled.begin(), d->BandsEnabled.end(), [](const auto &on) { return on.load(); })) {
        std::vector<std::string> lines;
        for (const QString &line : sMemo1->toPlainText().split('\n'))
            lines.push_back(line.toStdString());
        d->CompileMultispectralShader(true, &lines);
    } else {
        imagery::ShowWindowMessage("User error: You have not enabled any of the four possible satellite imagery Band "
                                   "channels. Check the boxes of the channels you wish to enable for this "
                                   "multispectral product.");
    }
    ApplyExtendedGOESProducts();
}
