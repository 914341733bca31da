/*
 * Builds the forecast-model controls and keeps them in step with the shared product status, which
 * the handlers write and save. Choosing a model runs through UpdateModelSelection: it stores the
 * model index, refills the product and hour lists from that model, stores what they now select and
 * ends with a single download request. The list fillers read the model index from the product
 * status, so the index has to be stored before they run. A reapplied status takes the other way,
 * ShowProductStatus, which sets the controls without writing anything back. Two timers refresh the
 * model cycles and carry status text and run times from the loading side into the controls.
 */
#include "models/model_pro_ui.h"

#include "core/basic_products.h"
#include "core/globals_process.h"
#include "core/globals_time.h"
#include "core/settings.h"
#include "models/model_pro_products.h"
#include "render/render.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>

namespace fs = std::filesystem;

// Set at the end of the constructor. The abort hook tests it for null, so the hook does nothing
// before a frame exists.
TModelLayersProFrame *ModelLayersProFrame = nullptr;

// The path is turned into a file URL first, so a drive letter such as "C:" is not read as a URL
// scheme.
std::function<void(const std::string &)> TModelLayersProFrame::OpenInEditor = [](const std::string &path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
};

namespace {

const char *const NoneCaption = "None (layer disabled)";
const char *const AwaitingText = "Awaiting user model data load task...";

// A copy of the selected model (its hours, cycle, products) taken under the table's lock.
bool ModelAt(int index, TModelConfiguration &model, bool &custom, int &count) {
    // The shared lock ends with this function, so callers fill widgets from their own copy without
    // holding up a writer of the table.
    std::shared_lock lock(ModelConfigurationsLock);
    count = static_cast<int>(ModelConfigurations.size());
    // On a bad index, count is set but model and custom stay as the caller initialised them.
    // Several callers ignore the result and rely on this: they go on with a default-constructed
    // model.
    if (index < 0 || index >= count)
        return false;
    model = ModelConfigurations[size_t(index)];
    // The user's own file is by position the last model: with 6 models, index 5 is custom and
    // index 4 is not.
    custom = index + 1 == count;
    return true;
}

QDateTime ToQDateTime(TDateTime t) {
    // A TDateTime counts days, and day 25569 is the Unix epoch. For example 25569.5 gives 0.5 *
    // 86400000 = 43200000 ms, which is 1970-01-01 12:00 UTC. Rounding keeps a fraction just short
    // of a whole millisecond from dropping to the one before.
    const auto ms = static_cast<qint64>(std::llround((t - 25569.0) * 86400000.0));
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

void Save() {
    SaveProductStatus();
}

} // namespace

// Creates the controls first and connects their signals last, so setting ranges, texts and tabs
// here runs no handler. The model, product and hour lists stay empty until
// UpdateMapControlsFromSettings is called.
TModelLayersProFrame::TModelLayersProFrame(QWidget *parent) : QFrame(parent) {
    setObjectName("ModelProUIFrame");
    // Columns, as the header bar is wide and low: the run and the models; smoothing, blending, the
    // hours and the two buttons; the product lists; the user's file (for Custom GRIB); the status memo.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    auto *column1 = new QVBoxLayout, *column2 = new QVBoxLayout, *column4 = new QVBoxLayout;
    for (QVBoxLayout *c : {column1, column2, column4}) {
        c->setSpacing(2);
        c->setContentsMargins(0, 0, 0, 0);
    }

    auto *top = new QHBoxLayout;
    sLabel1 = new QLabel(this);
    sLabel1->setObjectName("sLabel1");
    sSpeedButton6 = new QPushButton("Abort download", this);
    sSpeedButton6->setObjectName("sSpeedButton6");
    // Enabled through the EnableAbortDownload hook set at the end of this constructor, and
    // disabled again by the click itself.
    sSpeedButton6->setEnabled(false);
    sSpeedButton7 = new QPushButton("Clear All", this);
    sSpeedButton7->setObjectName("sSpeedButton7");
    column1->addWidget(sLabel1);
    top->addWidget(sSpeedButton6);
    top->addWidget(sSpeedButton7);

    sPanel1 = new QFrame(this);
    sPanel1->setObjectName("sPanel1");
    auto *custom = new QVBoxLayout(sPanel1);
    custom->setContentsMargins(0, 0, 0, 0);
    custom->setSpacing(2);
    // The caption beside the file name and the buttons one above the other, in a column of their own
    // beside the status memo: stacked over the memo in the header's height, the buttons were squashed
    // to a few pixels.
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel("Custom GRIB File:", sPanel1));
    sFilenameEdit1 = new QLineEdit(sPanel1);
    sFilenameEdit1->setObjectName("sFilenameEdit1");
    sFilenameBrowse = new QToolButton(sPanel1);
    sFilenameBrowse->setText("...");
    fileRow->addWidget(sFilenameEdit1, 1);
    fileRow->addWidget(sFilenameBrowse);
    custom->addLayout(fileRow);
    sButton2 = new QPushButton("Load GRIB2 + Index File", sPanel1);
    sButton2->setObjectName("sButton2");
    sButton3 = new QPushButton("Edit Integration Index File", sPanel1);
    sButton3->setObjectName("sButton3");
    sButton4 = new QPushButton("Generate/View WGRIB Inventory File", sPanel1);
    sButton4->setObjectName("sButton4");
    // One above the other: side by side in the frame's last column their captions were cut.
    auto *customButtons = new QVBoxLayout;
    customButtons->setSpacing(1);
    for (QPushButton *b : {sButton2, sButton3, sButton4}) {
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        customButtons->addWidget(b);
    }
    custom->addLayout(customButtons);
    custom->addStretch(1);
    // Shown again by UpdateModelSelection or ShowProductStatus when the selected model is the
    // user's own file.
    sPanel1->hide();

    auto *checks = new QHBoxLayout;
    sCheckBox4 = new QCheckBox("Smoothing", this);
    sCheckBox4->setObjectName("sCheckBox4");
    sCheckBox5 = new QCheckBox("Blend frames", this);
    sCheckBox5->setObjectName("sCheckBox5");
    checks->addWidget(sCheckBox4);
    checks->addWidget(sCheckBox5);
    checks->addStretch(1);
    column2->addLayout(checks);

    sListBox1 = new QListWidget(this);
    sListBox1->setObjectName("sListBox1");
    column1->addWidget(sListBox1, 1);
    sPageControl1 = new QTabWidget(this);
    sPageControl1->setObjectName("sPageControl1");
    auto *single = new QWidget(sPageControl1);
    auto *singleRow = new QHBoxLayout(single);
    singleRow->setContentsMargins(2, 2, 2, 2);
    singleRow->addWidget(new QLabel("Model Hour:", single));
    sComboBox1 = new QComboBox(single);
    sComboBox1->setObjectName("sComboBox1");
    sUpDown1 = new QSpinBox(single);
    sUpDown1->setObjectName("sUpDown1");
    // The spin box serves as a pair of arrows: its number has no meaning, only the direction of a
    // change counts. The range is wide so that neither arrow stops at an end, and the narrow width
    // below leaves little but the arrows.
    sUpDown1->setRange(-1000000, 1000000);
    sUpDown1->setFixedWidth(18);
    singleRow->addWidget(sComboBox1, 1);
    singleRow->addWidget(sUpDown1);
    auto *loop = new QWidget(sPageControl1);
    auto *loopRow = new QHBoxLayout(loop);
    loopRow->setContentsMargins(2, 2, 2, 2);
    sComboBox2 = new QComboBox(loop);
    sComboBox2->setObjectName("sComboBox2");
    sComboBox3 = new QComboBox(loop);
    sComboBox3->setObjectName("sComboBox3");
    sButton1 = new QPushButton("Load Loop", loop);
    sButton1->setObjectName("sButton1");
    loopRow->addWidget(sComboBox2, 1);
    loopRow->addWidget(sComboBox3, 1);
    loopRow->addWidget(sButton1);
    sPageControl1->addTab(single, "Single Frame");
    sPageControl1->addTab(loop, "Loop (Start/End)");
    sPageControl1->setDocumentMode(true);
    sPageControl1->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    column2->addWidget(sPageControl1);
    column2->addLayout(top);
    column2->addStretch(1);

    sPageControl2 = new QTabWidget(this);
    sPageControl2->setObjectName("sPageControl2");
    // The tabs follow the slot order, so tab 0 is the fill list, which sButton2Click brings to the
    // front.
    auto makeList = [this](const char *name, const char *tab) {
        auto *list = new QListWidget(sPageControl2);
        list->setObjectName(name);
        sPageControl2->addTab(list, tab);
        return list;
    };
    fillProd = makeList("fillProd", "Fill");
    vectorProd = makeList("vectorProd", "Vector");
    contourProd = makeList("contourProd", "Contour");
    fill2Prod = makeList("fill2Prod", "Fill 2");

    sMemo1 = new QPlainTextEdit(this);
    sMemo1->setObjectName("sMemo1");
    sMemo1->setReadOnly(true);
    sMemo1->setPlainText(AwaitingText);
    column4->addWidget(sMemo1, 1);
    // The lists and the memo take the width they are given, not their contents'.
    for (QWidget *w : std::initializer_list<QWidget *>{sListBox1, sPageControl2, sMemo1})
        w->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    // The file's column is as wide as its buttons' captions, the other columns share the rest.
    sPanel1->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    for (QComboBox *c : {sComboBox1, sComboBox2, sComboBox3}) {
        // Sizes the combo by a fixed number of characters instead of its longest entry; the hour
        // captions with date and zone would otherwise widen the column.
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        c->setMinimumContentsLength(8);
    }
    sPageControl1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Maximum);
    sPageControl2->setDocumentMode(true);
    layout->addLayout(column1, 2);
    layout->addLayout(column2, 3);
    layout->addWidget(sPageControl2, 3);
    layout->addWidget(sPanel1);
    layout->addLayout(column4, 3);

    ModelBaseTimeUpdater = new QTimer(this);
    ModelBaseTimeUpdater->setObjectName("ModelBaseTimeUpdater");
    // Three minutes between refreshes of the model cycles.
    ModelBaseTimeUpdater->setInterval(180000);
    ModelStatusText = new QTimer(this);
    ModelStatusText->setObjectName("ModelStatusText");
    // Five polls a second, so status lines from a load appear with little delay.
    ModelStatusText->setInterval(200);

    connect(sSpeedButton6, &QPushButton::clicked, this, [this] { sSpeedButton6Click(); });
    // Passing the button as sender marks a user's click. The frame's own calls pass null, which
    // leaves out the steps meant for a click alone.
    connect(sSpeedButton7, &QPushButton::clicked, this, [this] { sSpeedButton7Click(sSpeedButton7); });
    connect(sButton1, &QPushButton::clicked, this, [this] { sButton1Click(sButton1); });
    connect(sButton2, &QPushButton::clicked, this, [this] { sButton2Click(); });
    connect(sButton3, &QPushButton::clicked, this, [this] { sButton3Click(); });
    connect(sButton4, &QPushButton::clicked, this, [this] { sButton4Click(); });
    connect(sFilenameBrowse, &QToolButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, QString(), sFilenameEdit1->text(),
                                                          "GRIB2 Files (*.grib2);;GRIB1 Files (*.grib)");
        if (!file.isEmpty())
            sFilenameEdit1->setText(file);
    });
    // The signals from here to the combo box answer to the user's action, not to setChecked,
    // setCurrentRow or setCurrentIndex. Code that fills the controls therefore does not come back
    // through these handlers.
    connect(sCheckBox4, &QCheckBox::clicked, this, [this] { sCheckBox4Click(); });
    connect(sCheckBox5, &QCheckBox::clicked, this, [this] { sCheckBox5Click(); });
    connect(sListBox1, &QListWidget::itemClicked, this, [this] { sListBox1Click(); });
    connect(sComboBox1, &QComboBox::activated, this, [this] { sComboBox1Change(sComboBox1); });
    // The signal carries only the new value, so the direction comes from the one kept from last
    // time: 0 to 1 is up, 1 back to 0 is down.
    connect(sUpDown1, &QSpinBox::valueChanged, this, [this](int v) {
        const bool up = v > upDownValue_;
        upDownValue_ = v;
        sUpDown1ChangingEx(up);
    });
    for (QListWidget *list : {fillProd, vectorProd, contourProd, fill2Prod})
        connect(list, &QListWidget::itemClicked, this, [this, list] { fillProdClick(list); });
    connect(ModelBaseTimeUpdater, &QTimer::timeout, this, [this] { ModelBaseTimeUpdaterTimer(); });
    connect(ModelStatusText, &QTimer::timeout, this, [this] { ModelStatusTextTimer(); });
    ModelBaseTimeUpdater->start();
    ModelStatusText->start();
    // The hook captures nothing and looks the frame up through the global pointer at the time of
    // the call.
    models::Hooks.EnableAbortDownload = [](bool enabled) {
        if (ModelLayersProFrame)
            ModelLayersProFrame->sSpeedButton6->setEnabled(enabled);
    };
    ModelLayersProFrame = this;
    if (parent) {
        // With no layout in the parent, the frame has to follow the parent's size itself: once
        // here, then on each resize in eventFilter.
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
}

bool TModelLayersProFrame::eventFilter(QObject *watched, QEvent *event) {
    // Watches without consuming: the event still goes to the base class, so the parent handles its
    // own resize as usual.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QFrame::eventFilter(watched, event);
}

// Any slot other than the first three gives the Fill 2 list, so the result is not null for an
// unexpected number.
QListWidget *TModelLayersProFrame::ProductList(int slot) const {
    switch (slot) {
    case ModelSlotFill:
        return fillProd;
    case ModelSlotVector:
        return vectorProd;
    case ModelSlotContour:
        return contourProd;
    default:
        return fill2Prod;
    }
}

void TModelLayersProFrame::UpdateMapControlsFromSettings() {
    // The table has to be loaded before the list is built from it.
    LoadModelConfigurations(false);
    if (sListBox1->count() > 0) {
        ShowProductStatus();
        return;
    }
    {
        std::shared_lock lock(ModelConfigurationsLock);
        for (const TModelConfiguration &m : ModelConfigurations)
            sListBox1->addItem(QString::fromStdString(m.Caption));
    }
    const int idx = ProductsStatus.modelProIdx;
    // A stored index past the end falls back to the first model: index 7 with 5 models selects row
    // 0. UpdateModelSelection then sees a row that differs from the stored index and clears the
    // stored products, as they belonged to another model. When the index is valid the two agree
    // and the stored products survive.
    sListBox1->setCurrentRow(idx < sListBox1->count() ? idx : 0);
    {
        const QSignalBlocker b4(sCheckBox4), b5(sCheckBox5);
        sCheckBox4->setChecked(Settings.modelFillSmoothing);
        sCheckBox5->setChecked(Settings.modelContinuousInterpolation);
    }
    UpdateModelSelection();
}

void TModelLayersProFrame::ShowProductStatus() {
    // The list is filled already, yet the product status may have changed under it (a layer preset
    // applied): the controls show what the map draws, without the side effects of a user's click.
    const int idx = ProductsStatus.modelProIdx;
    // The list may be shorter than the stored index expects; the controls then stay as they were.
    if (idx < 0 || idx >= sListBox1->count())
        return;
    {
        const QSignalBlocker b(sListBox1), b4(sCheckBox4), b5(sCheckBox5);
        sListBox1->setCurrentRow(idx);
        sCheckBox4->setChecked(Settings.modelFillSmoothing);
        sCheckBox5->setChecked(Settings.modelContinuousInterpolation);
    }
    TModelConfiguration model;
    bool custom = false;
    int count = 0;
    if (!ModelAt(idx, model, custom, count))
        return;
    sPanel1->setVisible(custom);
    for (int slot = 0; slot < ModelSlotCount; ++slot) {
        QListWidget *list = ProductList(slot);
        {
            const QSignalBlocker b(list);
            list->setCurrentRow(-1); // the stored product chooses, not the caption shown before
        }
        // With no current item there is no caption to carry over, so the fill falls through to the
        // product index in the status.
        FillModelProductList(slot, list);
        const QSignalBlocker b(list);
        // Nothing is selected when the stored index is -1 or the model does not offer that product
        // in this list.
        if (!list->currentItem() && list->count() > 0)
            list->setCurrentRow(0); // "None (layer disabled)"
    }
    for (QComboBox *c : {sComboBox1, sComboBox2, sComboBox3})
        FillModelHourCombo(c);
    ShowCurrentRun(model.CurrentCycle, custom);
}

// Makes the selected row the active model. The order matters: old products are cleared, the new
// index is stored, the lists are refilled from it, and their selections are written back. The
// helpers are called with a null sender so that they store without asking for a download, and one
// request at the end covers all the changes.
void TModelLayersProFrame::UpdateModelSelection() {
    if (sListBox1->currentRow() < 0 && sListBox1->count() > 0)
        sListBox1->setCurrentRow(0);
    const int sel = sListBox1->currentRow();
    if (sel < 0)
        return;
    TModelConfiguration model;
    bool custom = false;
    int count = 0;
    if (!ModelAt(sel, model, custom, count))
        return;
    sPanel1->setVisible(custom);
    if (sel != ProductsStatus.modelProIdx) {
        // Product indices count within one model's table and mean something else in the next, so
        // they are set to -1 before the index changes. The null sender leaves the list rows alone:
        // their captions are still needed to find the same products in the new model.
        sSpeedButton7Click(nullptr);
        ResetLoop();
    }
    // Has to come before the fills below, which look the model up by this index.
    ProductsStatus.modelProIdx = static_cast<uint16_t>(sel);
    for (int slot = 0; slot < ModelSlotCount; ++slot)
        FillModelProductList(slot, ProductList(slot));
    // Writes the refilled rows back as product indices. A caption found at index 2 in the old
    // model may sit at index 5 in the new one, and 5 is what gets stored. A list whose caption was
    // not found goes to its first row, which means no product.
    fillProdClick(nullptr);
    for (QComboBox *c : {sComboBox1, sComboBox2, sComboBox3})
        FillModelHourCombo(c);
    // Storing the hour also sets the loop end to -1, so choosing a model returns to a single
    // frame.
    sComboBox1Change(nullptr);
    ShowCurrentRun(model.CurrentCycle, custom);
    RequestModelDataDownload();
}

void TModelLayersProFrame::ShowCurrentRun(TDateTime cycle, bool custom) {
    if (custom) {
        sLabel1->clear();
        return;
    }
    // The run of the field the map draws, which stays the previous run until the new run's hours are
    // loaded (for as long as the model host fails); the current cycle before anything is drawn.
    const TDateTime shown = ModelShownRun();
    const QString text = QString("Current run: %1Z").arg(core::DecodeDateTime(shown > 0 ? shown : cycle).Hour);
    // The status timer comes through here five times a second, so the label is written only when
    // its text differs.
    if (sLabel1->text() != text)
        sLabel1->setText(text);
}

// Rebuilds one list and its row-to-product map together. The selection is found by the caption
// shown before, or by the stored product index if nothing was selected. It may end with no current
// item; the callers then choose the first row.
void TModelLayersProFrame::FillModelProductList(int slot, QListWidget *list) {
    const QString previous = list->currentItem() ? list->currentItem()->text() : QString();
    TModelConfiguration model;
    bool custom = false;
    int count = 0;
    ModelAt(ProductsStatus.modelProIdx, model, custom, count);
    // Fill and Fill 2 share flag 0, so they offer the same products; vector uses flag 1 and
    // contour flag 2.
    const size_t flag = slot == ModelSlotVector ? 1 : slot == ModelSlotContour ? 2 : 0;
    std::vector<int> &map = productMaps_[slot];
    const QSignalBlocker blocker(list);
    list->clear();
    // The map runs parallel to the list, with one entry per row. If products 0, 3 and 4 are
    // enabled it becomes {-1, 0, 3, 4}, and row 2 stands for product 3. An item added to the list
    // without an entry here would shift the rows after it.
    map.assign(1, -1);
    list->addItem(NoneCaption);
    for (size_t p = 0; p < model.Products.size(); ++p)
        if (model.Products[p].Enabled[flag]) {
            list->addItem(QString::fromStdString(model.Products[p].Caption));
            map.push_back(static_cast<int>(p));
        }
    // A caption shown before wins over the stored index, so a choice outlasts a change of model.
    // If the new model lacks it, the selection is left empty and the stored index is not tried.
    if (!previous.isEmpty() && list->count() > 0) {
        const auto found = list->findItems(previous, Qt::MatchExactly);
        list->setCurrentItem(found.isEmpty() ? nullptr : found.first());
        return;
    }
    const int stored = ProductsStatus.modelProProdIndices[size_t(slot)];
    // Turns the product index back into a row: with the map {-1, 0, 3, 4}, stored 3 selects row 2.
    if (stored >= 0)
        for (size_t i = 0; i < map.size(); ++i)
            if (map[i] == stored)
                list->setCurrentRow(static_cast<int>(i));
}

// Fills one hour list with an entry per model hour, in the order of model.Hours. ModelHourOfCombo
// depends on that order, since it reads the position and not the caption.
void TModelLayersProFrame::FillModelHourCombo(QComboBox *list) {
    TModelConfiguration model;
    bool custom = false;
    int count = 0;
    ModelAt(ProductsStatus.modelProIdx, model, custom, count);
    const QSignalBlocker blocker(list);
    list->clear();
    const int offset = LocalUTCOffsetHours();
    const QString zone = QString::fromStdString(LocalTimeZoneAbbrev());
    const QLocale locale = QLocale::system();
    // A user's own file has no cycle: its hours count from its reference time once the load has read
    // it, and show alone before. Its field is valid at the file's own forecast hour (the end of an
    // accumulation): that hour and its valid time are shown, not the run's time.
    const TDateTime base = custom ? CustomGribMeta.refTime : model.CurrentCycle;
    // The file's own valid time is preferred; without one it is the reference time plus the
    // forecast hour as a fraction of a day, so hour 6 adds 0.25.
    const TDateTime valid =
        CustomGribMeta.validTime > 0 ? CustomGribMeta.validTime : base + CustomGribMeta.fTime / 24.0;
    // The difference in days becomes whole hours: 0.25 * 24 = 6. It is rounded because day
    // fractions are inexact, and truncation could turn 5.9999 into 5. It stays 0 for the other
    // models and while no reference time is known.
    const int fileHour = custom && base > 0 ? static_cast<int>(std::lround((valid - base) * 24.0)) : 0;
    // Records what the captions are based on. ModelStatusTextTimer compares these values with the
    // current ones and refills the lists when they differ.
    if (custom) {
        customRefTimeShown_ = base;
        customValidShown_ = CustomGribMeta.validTime;
        customHourShown_ = std::lround(CustomGribMeta.fTime);
    }
    int selected = 0;
    for (size_t i = 0; i < model.Hours.size(); ++i) {
        const int hour = model.Hours[i];
        // The zone offset is added to the time itself, and the result is still marked UTC so that
        // formatting does not shift it again. A 12Z base with hour 3 and offset -5 reads 10:00,
        // and the zone name is added as text.
        const QDateTime local = ToQDateTime(base + (fileHour + hour + offset) / 24.0);
        if (base > 0 || !custom)
            list->addItem(
                QString("%1hr - %2 %3").arg(fileHour + hour).arg(locale.toString(local, QLocale::ShortFormat), zone));
        else
            list->addItem(QString("%1hr").arg(hour));
        // If the stored hour is not among this model's hours, the first entry stays selected.
        if (hour == ProductsStatus.modelProHour)
            selected = static_cast<int>(i);
    }
    list->setCurrentIndex(list->count() > 0 ? selected : -1);
}

// Gives the model hour behind the selected entry. For a user's file this can differ from the
// caption: a file at hour 6 shows "6hr" for model hour 0, and 0 is returned.
int TModelLayersProFrame::ModelHourOfCombo(const QComboBox *list) const {
    TModelConfiguration model;
    bool custom = false;
    int count = 0;
    ModelAt(ProductsStatus.modelProIdx, model, custom, count);
    const int i = list->currentIndex();
    // More entries than hours means the list was filled for a different set of hours, so its
    // positions cannot be trusted. That case, no selection and a position past the end all give
    // hour 3.
    if (list->count() > static_cast<int>(model.Hours.size()) || i < 0 || static_cast<size_t>(i) >= model.Hours.size())
        return 3;
    return model.Hours[size_t(i)];
}

void TModelLayersProFrame::ResetLoop() {
    // -1 stands for no loop end, so modelProHour alone is shown.
    ProductsStatus.modelProHour2 = -1;
    sPageControl1->setCurrentIndex(0);
    sMemo1->setPlainText(AwaitingText);
    PauseModelLoop();
}

// Goes through all four lists whichever one was clicked and stores their rows as product indices.
// That is why UpdateModelSelection can call it with a null sender to store every slot at once.
void TModelLayersProFrame::fillProdClick(QObject *sender) {
    for (int slot = 0; slot < ModelSlotCount; ++slot) {
        QListWidget *list = ProductList(slot);
        if (list->count() == 0)
            continue;
        if (list->currentRow() < 0) {
            const QSignalBlocker blocker(list);
            list->setCurrentRow(0);
        }
        const int row = list->currentRow();
        if (row == 0) {
            {
                // The first row disables the layer, so the slot's last load command is cleared
                // under its lock.
                std::lock_guard lock(ModelLastCommandsLock);
                ModelLastCommands[size_t(slot)].Clear();
            }
            if (slot == ModelSlotVector)
                VectorFieldRebuildRequested = true;
        }
        const std::vector<int> &map = productMaps_[slot];
        // A row without a map entry counts as no product.
        const int product = row >= 0 && static_cast<size_t>(row) < map.size() ? map[size_t(row)] : -1;
        // Compared before the new value is stored. A change in any slot ends the loop and puts the
        // waiting text back into the memo.
        if (product != ProductsStatus.modelProProdIndices[size_t(slot)])
            ResetLoop();
        ProductsStatus.modelProProdIndices[size_t(slot)] = static_cast<int16_t>(product);
    }
    // Only a click in the Fill list asks for a new legend here; Fill 2 does not.
    if (sender == fillProd)
        LegendRebuildRequested = true;
    Save();
    if (sender)
        RequestModelDataDownload();
}

void TModelLayersProFrame::sComboBox1Change(QObject *sender) {
    // Picking a single hour ends a loop.
    ProductsStatus.modelProHour2 = -1;
    ProductsStatus.modelProHour = static_cast<uint16_t>(ModelHourOfCombo(sComboBox1));
    Save();
    if (sender)
        RequestModelDataDownload();
}

// Moves one entry along the hour list. At either end nothing changes and no download is asked for.
void TModelLayersProFrame::sUpDown1ChangingEx(bool up) {
    const int i = sComboBox1->currentIndex();
    if (!up && i > 0) {
        sComboBox1->setCurrentIndex(i - 1);
        // Setting the index from code does not emit activated, so the handler is called directly
        // to store the hour and request the data.
        sComboBox1Change(sComboBox1);
    } else if (up && i + 1 < sComboBox1->count()) {
        sComboBox1->setCurrentIndex(i + 1);
        sComboBox1Change(sComboBox1);
    }
    sComboBox1->update();
}

void TModelLayersProFrame::sButton1Click(QObject *sender) {
    const int a = ModelHourOfCombo(sComboBox2), b = ModelHourOfCombo(sComboBox3);
    // The two ends may be picked in either order: 12 and 6 store hour 6 with loop end 12. Equal
    // ends store -1 as the loop end and show a single frame.
    const int low = std::min(a, b), high = std::max(a, b);
    ProductsStatus.modelProHour = static_cast<uint16_t>(low);
    if (low == high) {
        ProductsStatus.modelProHour2 = -1;
    } else {
        ProductsStatus.modelProHour2 = static_cast<int16_t>(high);
        // Called after both hours are stored, so the loop starts from the new range.
        core::CallHook(models::Hooks.StartModelTimelineLoop);
    }
    Save();
    if (sender)
        RequestModelDataDownload();
}

void TModelLayersProFrame::sListBox1Click() {
    UpdateModelSelection();
}

void TModelLayersProFrame::sSpeedButton6Click() {
    AbortModelDataDownload();
    sMemo1->appendPlainText("Aborting model download...");
    sSpeedButton6->setEnabled(false);
}

// Clears frames, load commands, product choices and what is shown for the whole model layer. With
// a null sender the lists and the memo are left alone, because UpdateModelSelection still needs
// the rows.
void TModelLayersProFrame::sSpeedButton7Click(QObject *sender) {
    // Frames are only marked here: the rendering thread frees them at the start of its next frame,
    // never while a loader or the renderer holds them.
    {
        std::shared_lock lock(ModelDataFramesLock);
        for (TModelDataFrame &f : ModelDataFrames)
            f.ClearAll();
    }
    {
        std::lock_guard lock(ModelLastCommandsLock);
        for (TModelDataLoadCommand &c : ModelLastCommands)
            c.Clear();
    }
    for (auto &p : ProductsStatus.modelProProdIndices)
        p = -1;
    ForgetModelShownFields();
    VectorFieldRebuildRequested = true;
    // The fill legend goes with the fill.
    LegendRebuildRequested = true;
    ResetModelRasterProjection(-1);
    if (sender) {
        for (int slot = 0; slot < ModelSlotCount; ++slot) {
            // All four lists go to the row that means no product, matching the -1 values stored
            // above.
            const QSignalBlocker blocker(ProductList(slot));
            ProductList(slot)->setCurrentRow(0);
        }
        sMemo1->setPlainText("Model data cleared");
    }
    Save();
}

// Loads the user's file afresh: drops the files and metadata kept for the previous one, clears the
// layer, reloads the model table and selects again. The clear puts the lists on their first row,
// so products have to be picked after each load.
void TModelLayersProFrame::sButton2Click() {
    CustomGribFile = sFilenameEdit1->text().toStdString();
    int count = 0;
    {
        std::shared_lock lock(ModelConfigurationsLock);
        count = static_cast<int>(ModelConfigurations.size());
    }
    // Files of the user's model start with its index: with 6 models the prefix is "5_". An empty
    // table gives "0_".
    const std::string prefix = std::to_string(std::max(0, count - 1)) + "_";
    std::error_code ec;
    // With the error code a missing folder gives an empty loop instead of an exception. The search
    // is tied to position 0, so "5_" does not match a name beginning with "15_".
    for (const auto &entry : fs::directory_iterator(DataFolder + "Model", ec))
        if (entry.is_regular_file(ec) && entry.path().filename().string().rfind(prefix, 0) == 0)
            fs::remove(entry.path(), ec);
    // With no reference time the hour captions show bare hours until the load has read the new
    // one.
    CustomGribMeta = {};
    ResetModelRasterProjection(-1);
    sSpeedButton7Click(sSpeedButton7);
    LoadModelConfigurations(true);
    sPageControl2->setCurrentIndex(0);
    UpdateModelSelection();
}

void TModelLayersProFrame::sButton3Click() {
    OpenInEditor(DataFolder + "ModelConfigs/CUSTOMGRIB.dat");
}

void TModelLayersProFrame::sButton4Click() {
    const std::string file = sFilenameEdit1->text().toStdString();
    std::error_code ec;
    if (file.empty() || !fs::exists(file, ec))
        return;
    // The one inventory the download reads, beside the file and named after it.
    const std::string idx = CustomGribInventoryPath(file);
    // An inventory that exists and is not empty is opened as it is; one is generated only when it
    // is missing or has zero length.
    if (!fs::exists(idx, ec) || fs::file_size(idx, ec) == 0)
        GenerateCustomGribInventory();
    OpenInEditor(idx);
}

// The leading :: in the body selects the free function; the bare name would find this member
// instead.
void TModelLayersProFrame::GenerateCustomGribInventory() {
    ::GenerateCustomGribInventory(sFilenameEdit1->text().toStdString());
}

void TModelLayersProFrame::sCheckBox4Click() {
    core::SetSetting(Settings.modelFillSmoothing, sCheckBox4->isChecked());
    // What the fill shows changes: the probe reads it again.
    core::CallHook(core::ProductHooks.ScheduleProbeRelease);
}

void TModelLayersProFrame::sCheckBox5Click() {
    core::SetSetting(Settings.modelContinuousInterpolation, sCheckBox5->isChecked());
    core::CallHook(core::ProductHooks.ScheduleProbeRelease);
}

void TModelLayersProFrame::ModelBaseTimeUpdaterTimer() {
    // Exclusive, unlike the shared locks elsewhere here, because GetCurrentCycle runs on the
    // table's own entries and not on copies.
    std::unique_lock lock(ModelConfigurationsLock);
    for (TModelConfiguration &m : ModelConfigurations)
        m.GetCurrentCycle();
}

void TModelLayersProFrame::ModelStatusTextTimer() {
    // The hour lists of a user's file follow its reference time as the load reads it.
    bool custom = false;
    TDateTime cycle = 0;
    {
        std::shared_lock lock(ModelConfigurationsLock);
        const size_t idx = ProductsStatus.modelProIdx;
        custom = !ModelConfigurations.empty() && idx + 1 == ModelConfigurations.size();
        // With the stored index outside the table the cycle stays 0.
        if (idx < ModelConfigurations.size())
            cycle = ModelConfigurations[idx].CurrentCycle;
    }
    // The run label follows the run drawn as its hours load.
    ShowCurrentRun(cycle, custom);
    // The first refill updates the remembered values, yet the loop still goes through all three
    // lists, as the test is made once before it.
    if (custom && (CustomGribMeta.refTime != customRefTimeShown_ || CustomGribMeta.validTime != customValidShown_ ||
                   std::lround(CustomGribMeta.fTime) != customHourShown_)) {
        for (QComboBox *c : {sComboBox1, sComboBox2, sComboBox3}) {
            const int at = c->currentIndex();
            FillModelHourCombo(c);
            const QSignalBlocker quiet(c);
            // The refill selects the stored hour, which would discard loop ends picked but not yet
            // loaded. The earlier position is put back if the list still has it.
            c->setCurrentIndex(at < c->count() ? at : c->currentIndex());
        }
    }
    std::string text;
    {
        std::lock_guard lock(ModelStatusTextLock);
        // Swapping empties the shared text as it is taken, so a message is shown once and the lock
        // is not held during widget work. The :: is needed because the member of the same name is
        // the timer.
        text.swap(::ModelStatusText);
    }
    if (text.empty())
        return;
    sMemo1->appendPlainText(QString::fromStdString(text).trimmed());
    const QString all = sMemo1->toPlainText().trimmed();
    sMemo1->setPlainText(all);
    // Replacing the whole text puts the cursor at the start, so it is moved to the end to keep the
    // latest line in view.
    sMemo1->moveCursor(QTextCursor::End);
}
