/*
 * Builds the MRMS side-bar frame and passes its clicks on to the rest of the program through
 * shared state. A handler stores the new value in Settings or ProductsStatus, raises the rebuild
 * flags the change needs, and for a layer or product change calls RequestMRMSUpdate, which reads
 * the values just stored. The loader answers through MRMSStatusText, which a timer polls into the
 * status label. In the other direction, UpdateMapControlsFromSettings copies the stored values
 * into the controls; its first call also creates the category buttons, so it has to run before a
 * category can be picked.
 */
#include "imagery/mrms_ui.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "imagery/mrms_products.h"
#include "platform/ui/silent_setters.h"
#include "render/render.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace mrms {
TFrameHooks FrameHooks;
}

TMRMSLayersFrame *MRMSLayersFrame = nullptr;

namespace {

// The palette channel of the MRMS palettes and the transparency layer of the MRMS fill.
constexpr int kPaletteChannel = 32;
// Passed to the transparency selector to say which layer it edits.
constexpr int kAlphaLayer = 12;

// The parent owns the returned button and deletes it; the object name makes it possible to find
// the button by name.
QPushButton *Toggle(const QString &caption, QWidget *parent, const char *name) {
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setCheckable(true);
    return b;
}

} // namespace

TMRMSLayersFrame::TMRMSLayersFrame(QWidget *parent) : QFrame(parent) {
    setObjectName("MRMSUIFrame");
    BuildControls();
}

TMRMSLayersFrame::~TMRMSLayersFrame() {
    // Only the registered frame clears the global pointer, so destroying another instance leaves
    // it intact.
    if (MRMSLayersFrame == this)
        MRMSLayersFrame = nullptr;
}

// Every widget gets this frame or one of its children as parent, so Qt deletes them with the frame
// and the destructor needs no deletes.
void TMRMSLayersFrame::BuildControls() {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(8);

    // Switch, pickers and status.
    auto *left = new QVBoxLayout;
    sLabelFX1 = new QLabel("MRMS Data", this);
    sLabelFX1->setObjectName("sLabelFX1");
    QFont title = sLabelFX1->font();
    title.setBold(true);
    sLabelFX1->setFont(title);
    sSlider1 = new QCheckBox("OFF", this);
    sSlider1->setObjectName("sSlider1");
    auto *pickers = new QHBoxLayout;
    sSpeedButton2 = new QPushButton("Palette", this);
    sSpeedButton2->setObjectName("sSpeedButton2");
    sSpeedButton1 = new QPushButton("Alpha", this);
    sSpeedButton1->setObjectName("sSpeedButton1");
    pickers->addWidget(sSpeedButton2);
    pickers->addWidget(sSpeedButton1);
    sLabelFX2 = new QLabel("Status: Awaiting activation...", this);
    sLabelFX2->setObjectName("sLabelFX2");
    sLabelFX2->setWordWrap(true);
    sLabelFX2->setMinimumWidth(230);
    sLabelFX2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto *head = new QHBoxLayout;
    head->addWidget(sLabelFX1);
    head->addWidget(sSlider1);
    head->addStretch(1);
    left->addLayout(head);
    left->addLayout(pickers);
    left->addWidget(sLabelFX2);
    left->addStretch(1);
    row->addLayout(left);

    // Categories and the products of the open one.
    MRMSSelector = new QWidget(this);
    MRMSSelector->setObjectName("MRMSSelector");
    // Stays empty here. UpdateMapControlsFromSettings casts this layout back to QGridLayout when
    // it adds the buttons, so the type must stay the same.
    auto *categories = new QGridLayout(MRMSSelector);
    categories->setContentsMargins(0, 0, 0, 0);
    categories->setSpacing(1);
    row->addWidget(MRMSSelector, 0, Qt::AlignTop);
    MRMSProductsUI = new QListWidget(this);
    MRMSProductsUI->setObjectName("MRMSProductsUI");
    MRMSProductsUI->setMinimumWidth(160);
    row->addWidget(MRMSProductsUI, 1);

    // Display options.
    auto *right = new QVBoxLayout;
    sCheckBox1 = new QCheckBox("Smoothing", this);
    sCheckBox1->setObjectName("sCheckBox1");
    sCheckBox1->setChecked(true);
    sCheckBox2 = new QCheckBox("Map Legend", this);
    sCheckBox2->setObjectName("sCheckBox2");
    sCheckBox2->setChecked(true);
    mapMode0 = Toggle("Precipitation Type Reflectivity", this, "mapMode0");
    sBitBtn1 = Toggle("Wrap timeline\nto MRMS loop", this, "sBitBtn1");
    right->addWidget(sCheckBox1);
    right->addWidget(sCheckBox2);
    right->addWidget(mapMode0);
    right->addWidget(sBitBtn1);
    right->addStretch(1);
    row->addLayout(right);

    // The loader runs on its own thread and widgets may only be touched on the GUI thread, so the
    // label is refreshed by polling every 350 ms.
    statusTextUpdate = new QTimer(this);
    statusTextUpdate->setObjectName("statusTextUpdate");
    statusTextUpdate->setInterval(350);
    statusTextUpdate->start();

    // clicked is emitted for user clicks but not for setChecked, so setting these controls from
    // code does not run the handlers.
    connect(sSlider1, &QCheckBox::clicked, this, [this] { sSlider1SliderChange(); });
    connect(sSpeedButton2, &QPushButton::clicked, this, [this] { sSpeedButton2Click(); });
    connect(sSpeedButton1, &QPushButton::clicked, this, [this] { sSpeedButton1Click(); });
    connect(sCheckBox1, &QCheckBox::clicked, this, [this] { sCheckBox1Click(); });
    connect(sCheckBox2, &QCheckBox::clicked, this, [this] { sCheckBox2Click(); });
    connect(mapMode0, &QPushButton::clicked, this, [this] { mapMode0Click(); });
    connect(sBitBtn1, &QPushButton::clicked, this, [this] { sBitBtn1Click(); });
    connect(statusTextUpdate, &QTimer::timeout, this, [this] { statusTextUpdateTimer(); });
    // itemClicked, not a change of the current row, triggers the load, so highlighting a product
    // from code requests nothing. The item's data holds the product number, because its row in the
    // list depends on the category.
    connect(MRMSProductsUI, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { MRMSSelectorClick(item->data(Qt::UserRole).toInt()); });
}

QToolButton *TMRMSLayersFrame::CategoryItem(int category) const {
    // Found by object name, so this pattern must match the one used when the buttons are created.
    // An unknown number gives null, which also tells whether the buttons exist yet.
    return MRMSSelector->findChild<QToolButton *>(QString("MRMSCategory%1").arg(category));
}

void TMRMSLayersFrame::UpdateMapControlsFromSettings() {
    // While this is set, the handlers that test it return at once, so filling the controls cannot
    // write settings back or start a load.
    filling_ = true;
    SetCheckedSilently(sBitBtn1, Settings.mrmsTimelineConstrain);
    SetCheckBoxSilently(sSlider1, ProductsStatus.mrmsOn);
    sSlider1->setText(ProductsStatus.mrmsOn ? "ON" : "OFF");
    SetCheckBoxSilently(sCheckBox1, Settings.mrmsFillSmoothing);
    SetCheckBoxSilently(sCheckBox2, Settings.mrmsLegend);
    SetCheckedSilently(mapMode0, Settings.mrmsPrecipTyping);
    mapMode0->setStyleSheet(Settings.mrmsPrecipTyping ? "" : "color: grey;");
    filling_ = false;

    // The buttons are created once, on the first call; later calls find category 0 and skip this.
    if (!CategoryItem(0)) {
        auto *grid = static_cast<QGridLayout *>(MRMSSelector->layout());
        auto *group = new QButtonGroup(MRMSSelector);
        group->setExclusive(true);
        for (int c = 0; c < MRMSCategoryCount; ++c) {
            auto *item = new QToolButton(MRMSSelector);
            item->setObjectName(QString("MRMSCategory%1").arg(c));
            item->setProperty("tag", c);
            item->setText(MRMSCategoryNames[size_t(c)]);
            item->setCheckable(true);
            item->setFixedHeight(18);
            item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            group->addButton(item);
            // Fills columns of three from top to bottom: category 4 goes to row 1, column 1.
            grid->addWidget(item, c % 3, c / 3);
            // The number is captured by value, since the loop variable is gone when the click
            // arrives.
            connect(item, &QToolButton::clicked, this, [this, c] { MRMSSelectorCreateFrame(c); });
        }
    }
    const int product = std::min<int>(ProductsStatus.mrmsProduct, MRMSProductCount - 1);
    const int category = MRMSProductTable[size_t(product)].category;
    // The open category starts at -1, so the first call fills the list. When the category is
    // unchanged the list is kept, and the loop below only moves the highlight.
    if (openCategory_ != category)
        MRMSSelectorCreateFrame(category);
    for (int i = 0; i < MRMSProductsUI->count(); ++i)
        if (MRMSProductsUI->item(i)->data(Qt::UserRole).toInt() == product)
            MRMSProductsUI->setCurrentRow(i);
}

void TMRMSLayersFrame::MRMSSelectorCreateFrame(int category) {
    if (category < 0 || category >= MRMSCategoryCount)
        return;
    // Only the display changes here; the selected product stays until an item of the list is
    // clicked.
    openCategory_ = category;
    if (QToolButton *item = CategoryItem(category))
        item->setChecked(true);
    MRMSProductsUI->clear();
    for (int p = 0; p < MRMSProductCount; ++p) {
        if (MRMSProductTable[size_t(p)].category != category)
            continue;
        auto *item = new QListWidgetItem(QString::fromStdString(MRMSProductTable[size_t(p)].caption), MRMSProductsUI);
        item->setData(Qt::UserRole, p);
        // When the selected product belongs to another category, no item matches and none is
        // highlighted here.
        if (p == ProductsStatus.mrmsProduct)
            MRMSProductsUI->setCurrentItem(item);
    }
}

void TMRMSLayersFrame::MRMSSelectorClick(int product) {
    if (product < 0 || product >= MRMSProductCount)
        return;
    // Compared before the new value is stored. Clicking the current product again keeps its frames
    // but still rebuilds the palette and requests an update.
    const bool changed = ProductsStatus.mrmsProduct != product;
    ProductsStatus.mrmsProduct = static_cast<uint8_t>(product);
    if (changed) {
        std::lock_guard lock(MRMSFramesLock);
        InvalidateRasterProductFrames(false, MRMSFrames, false);
    }
    MRMSPaletteRebuild = true;
    // Comes after the product is stored and the old frames are invalidated, because the loader
    // reads the product number at the start of its round.
    RequestMRMSUpdate();
    SaveProductStatus();
}

void TMRMSLayersFrame::sSlider1SliderChange() {
    if (filling_)
        return;
    const bool on = sSlider1->isChecked();
    sSlider1->setText(on ? "ON" : "OFF");
    // Stored before the request below, which reads it to choose between starting the loader and
    // only invalidating the frames.
    ProductsStatus.mrmsOn = on;
    if (!on) {
        std::lock_guard lock(MRMSFramesLock);
        InvalidateRasterProductFrames(true, MRMSFrames, false);
    }
    LegendRebuildRequested = true;
    RequestMRMSUpdate();
    SaveProductStatus();
    // Shows the new state at once instead of at the next timer tick.
    statusTextUpdateTimer();
}

void TMRMSLayersFrame::sSpeedButton2Click() {
    const QPoint at = QCursor::pos();
    // With precipitation typing on, products 0 to 2 have their own colour control, so the ordinary
    // palette selector is not opened for them.
    if (ProductsStatus.mrmsProduct <= 2 && Settings.mrmsPrecipTyping) {
        core::CallHook(mrms::FrameHooks.ShowPrecipTypingControl, at);
        return;
    }
    core::CallHook(mrms::FrameHooks.ShowPaletteSelector, kPaletteChannel, at);
}

void TMRMSLayersFrame::sSpeedButton1Click() {
    core::CallHook(mrms::FrameHooks.ShowAlphaSelector, kAlphaLayer, QCursor::pos());
}

void TMRMSLayersFrame::sCheckBox1Click() {
    Settings.mrmsFillSmoothing = sCheckBox1->isChecked();
    // The setting is identified by the address of its field, so the pointer must be to the member
    // of Settings itself, not to a copy.
    WriteSettingKey(&Settings.mrmsFillSmoothing);
}

void TMRMSLayersFrame::sCheckBox2Click() {
    if (filling_)
        return;
    Settings.mrmsLegend = sCheckBox2->isChecked();
    LegendRebuildRequested = true;
    WriteSettingKey(&Settings.mrmsLegend);
}

void TMRMSLayersFrame::mapMode0Click() {
    if (filling_)
        return;
    const bool on = mapMode0->isChecked();
    mapMode0->setStyleSheet(on ? "" : "color: grey;");
    Settings.mrmsPrecipTyping = on;
    // Asks for the typing data right away; otherwise the request would wait for the loader's next
    // pass, which makes it only when no typing frames are held.
    if (on)
        core::CallHook(core::ProductHooks.RequestPrecipTypingUpdate);
    LegendRebuildRequested = true;
    WriteSettingKey(&Settings.mrmsPrecipTyping);
}

void TMRMSLayersFrame::sBitBtn1Click() {
    if (filling_)
        return;
    Settings.mrmsTimelineConstrain = sBitBtn1->isChecked();
    WriteSettingKey(&Settings.mrmsTimelineConstrain);
}

void TMRMSLayersFrame::statusTextUpdateTimer() {
    // With the layer off, the loader's last text is ignored, so an old "Loaded." does not stay on
    // display.
    if (!ProductsStatus.mrmsOn) {
        sLabelFX2->setText("Status: Awaiting activation...");
        return;
    }
    // load() takes a copy of the text, which the loader thread may replace at any moment.
    QString status = QString::fromStdString(MRMSStatusText.load());
    status.replace("\r\n", "\n");
    // The index fetch's text carries its own prefix.
    sLabelFX2->setText(status.startsWith("Status: ") ? status : "Status: " + status);
}
