/*
 * Runs the window that downloads, lists and removes TIGER/Line road shapefiles and holds the road
 * class switches and the style and sign buttons. Downloads go through StartDownload, which gives a
 * single worker a fetch function and a completion step, while a timer polls the progress and
 * cancel_ with the tracking ID serves to stop the transfer. UpdateButtons derives what the buttons
 * offer from the files on disk, the selections and the worker's state. While updating_ is set the
 * selection handlers do nothing, so code that refills a list calls UpdateButtons afterwards.
 */
#include "gis/roads/roads_control_form.h"

#include "core/networking.h"
#include "core/settings.h"
#include "gis/editors/style_editor.h"
#include "gis/roads/road_control.h"
#include "gis/roads/road_signs_form.h"
#include "gis/shapefiles/shapefile_manager.h"
#include "platform/os/mem_ini_file.h"
#include "platform/ui/silent_setters.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

// The five road classes: button caption, settings record and its name.
struct TRoadStyle {
    const char *Caption;
    TVectorObjectSettings *Settings;
    const char *Name;
};
// Same order and length as StyleButtons. The captions must stay distinct, because RoadStyleClick
// finds the record by the button's text.
const TRoadStyle RoadStyles[5] = {
    {"Interstates", &InterstatesSettings, "InterstatesSettings"},
    {"U.S. Highways", &USRoutesSettings, "USRoutesSettings"},
    {"State Highways", &StateRoutesSettings, "StateRoutesSettings"},
    {"Streets", &LocalStreetsSettings, "LocalStreetsSettings"},
    {"Ramps", &RampsSettings, "RampsSettings"},
};

// The downloaded files the two lists show.
constexpr const char *StateFilesSuffix = "prisecroads.shp";
// The underscore keeps the two lists apart: a name ending in "prisecroads.shp" has a "c" before
// "roads.shp" and so does not match here.
constexpr const char *CountyFilesSuffix = "_roads.shp";

// Takes the name without folder or extension. An empty name, as for no selected county, counts as
// missing, and so does a file whose check fails, since the error_code overload returns false
// instead of throwing.
bool RoadFileExists(const std::string &name) {
    std::error_code ec;
    return !name.empty() && fs::exists(gis::RoadFolder() + name + ".shp", ec);
}

// A download button: "Download" while its file is missing, else "Downloaded" and disabled.
void ShowDownloadState(QPushButton *button, bool exists, bool allowed) {
    button->setText(exists ? "Downloaded" : "Download");
    button->setEnabled(!exists && allowed);
}

// Entries keep the order of TIGERStateNames, so a box's current index serves directly as the state
// index in the gis functions.
QComboBox *StateComboBox(QWidget *parent) {
    auto *combo = new QComboBox(parent);
    for (const char *name : gis::TIGERStateNames)
        combo->addItem(name);
    return combo;
}

} // namespace

TFrmRoadsControl::TFrmRoadsControl(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), CountyTableFile(gis::CountyTablePath()) {
    // A tool window: closing the main window still ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setObjectName("FrmRoadsControl");
    setWindowTitle("GIS Road Control");
    auto *top = new QVBoxLayout(this);
    TitleLabel = new QLabel(QString::fromUtf8("TIGER/Line\u00AE 2021 USA Road Data"), this);
    QFont bold = TitleLabel->font();
    bold.setBold(true);
    TitleLabel->setFont(bold);
    top->addWidget(TitleLabel);

    auto *national = new QHBoxLayout;
    PrimaryCheck = new QCheckBox("US Primary Roads", this);
    PrimaryDownload = new QPushButton("Download", this);
    national->addWidget(PrimaryCheck);
    national->addStretch();
    national->addWidget(PrimaryDownload);
    top->addLayout(national);

    auto *areas = new QHBoxLayout;
    auto *stateBox = new QGroupBox("States", this);
    auto *stateGrid = new QGridLayout(stateBox);
    StateSelect = StateComboBox(stateBox);
    StateDownload = new QPushButton("Download", stateBox);
    StateFiles = new QListWidget(stateBox);
    StateRemove = new QPushButton("Remove", stateBox);
    SecondaryCheck = new QCheckBox("State Secondary Roads", stateBox);
    stateGrid->addWidget(StateSelect, 0, 0);
    stateGrid->addWidget(StateDownload, 0, 1);
    stateGrid->addWidget(StateFiles, 1, 0, 1, 2);
    stateGrid->addWidget(SecondaryCheck, 2, 0);
    stateGrid->addWidget(StateRemove, 2, 1);
    areas->addWidget(stateBox);

    auto *countyBox = new QGroupBox("Counties", this);
    auto *countyGrid = new QGridLayout(countyBox);
    CountyStateSelect = StateComboBox(countyBox);
    CountySelect = new QComboBox(countyBox);
    CountyDownload = new QPushButton("Download", countyBox);
    CountyFiles = new QListWidget(countyBox);
    CountyRemove = new QPushButton("Remove", countyBox);
    LocalCheck = new QCheckBox("County Local Streets", countyBox);
    countyGrid->addWidget(CountyStateSelect, 0, 0, 1, 2);
    countyGrid->addWidget(CountySelect, 1, 0);
    countyGrid->addWidget(CountyDownload, 1, 1);
    countyGrid->addWidget(CountyFiles, 2, 0, 1, 2);
    countyGrid->addWidget(LocalCheck, 3, 0);
    countyGrid->addWidget(CountyRemove, 3, 1);
    areas->addWidget(countyBox);
    top->addLayout(areas);

    auto *styleBox = new QGroupBox("Road Styles", this);
    auto *styleRow = new QHBoxLayout(styleBox);
    for (size_t i = 0; i < StyleButtons.size(); ++i) {
        StyleButtons[i] = new QPushButton(RoadStyles[i].Caption, styleBox);
        styleRow->addWidget(StyleButtons[i]);
        connect(StyleButtons[i], &QPushButton::clicked, this,
                [this, b = StyleButtons[i]] { RoadStyleClick(b->text()); });
    }
    top->addWidget(styleBox);
    RoadSignsButton = new QPushButton("Road Sign Labels...", this);
    top->addWidget(RoadSignsButton, 0, Qt::AlignLeft);

    auto *progressRow = new QHBoxLayout;
    Progress = new QProgressBar(this);
    Progress->setRange(0, 100);
    Progress->setValue(0);
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setEnabled(false);
    progressRow->addWidget(Progress);
    progressRow->addWidget(CancelButton);
    top->addLayout(progressRow);
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName("StatusLabel");
    StatusLabel->setWordWrap(true);
    StatusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    StatusLabel->setMinimumHeight(3 * StatusLabel->fontMetrics().lineSpacing()); // room for a wrapped reason
    top->addWidget(StatusLabel);

    // Connected only after the state boxes are filled, so that filling them calls no handler on a
    // half-built window; FormShow does the first update of lists and buttons.
    connect(PrimaryDownload, &QPushButton::clicked, this, [this] { PrimaryDownloadClick(); });
    connect(StateDownload, &QPushButton::clicked, this, [this] { StateDownloadClick(); });
    connect(CountyDownload, &QPushButton::clicked, this, [this] { CountyDownloadClick(); });
    connect(StateRemove, &QPushButton::clicked, this, [this] { StateRemoveClick(); });
    connect(CountyRemove, &QPushButton::clicked, this, [this] { CountyRemoveClick(); });
    for (QCheckBox *box : {PrimaryCheck, SecondaryCheck, LocalCheck})
        connect(box, &QCheckBox::toggled, this, [this] { RoadClassCheckClick(); });
    connect(CountyStateSelect, &QComboBox::currentIndexChanged, this, [this] { CountyStateChange(); });
    for (QComboBox *combo : {StateSelect, CountySelect})
        connect(combo, &QComboBox::currentIndexChanged, this, [this] { UpdateButtons(); });
    for (QListWidget *list : {StateFiles, CountyFiles})
        connect(list, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
    connect(RoadSignsButton, &QPushButton::clicked, this, [this] { RoadSignLabelsClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelClick(); });
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(200);
    connect(progressTimer_, &QTimer::timeout, this, [this] { ProgressTick(); });
    // Measured while the file and county lists are still empty, so long names added later do not
    // change the window's size.
    setFixedSize(sizeHint());
}

TFrmRoadsControl::~TFrmRoadsControl() {
    // A transfer in progress is cut short rather than waited for.
    if (worker_.Busy())
        CancelClick();
}

void TFrmRoadsControl::showEvent(QShowEvent *event) {
    FormShow();
    QWidget::showEvent(event);
}

// Runs on every show and so picks up files that came or went while the window was hidden. The
// boxes are set silently because RoadClassCheckClick stores all three at once: a signal from the
// first would overwrite the settings of the other two with outdated box states.
void TFrmRoadsControl::FormShow() {
    FillFileLists();
    FillCountyList();
    SetCheckBoxSilently(PrimaryCheck, Configuration.geoRoadsInterstates.load());
    SetCheckBoxSilently(SecondaryCheck, Configuration.geoRoadsSecondary.load());
    SetCheckBoxSilently(LocalCheck, Configuration.geoRoadsLocal.load());
    UpdateButtons();
}

// Lists the road folder's files that end in suffix, sorted by name, and selects the one equal to
// select, or the first when there is no such file. It leaves the buttons alone; the caller updates
// them afterwards.
void TFrmRoadsControl::FillFileList(QListWidget *list, const std::string &suffix, const std::string &select) {
    // The former value is put back at the end, not false, so a caller that has already muted the
    // handlers keeps them muted.
    const bool was = updating_;
    updating_ = true;
    list->clear();
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms do not throw: a missing folder gives an empty list, and an error on the
    // way ends the loop with the names found so far.
    for (fs::directory_iterator it(gis::RoadFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The length is tested first because the unsigned subtraction would wrap around for a
        // shorter name. For "a_roads.shp" (11 characters) and a suffix of 10 the comparison starts
        // at position 1.
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    // Row -1 means no selection, which is what keeps the Remove button disabled for an empty list.
    int selected = names.empty() ? -1 : 0;
    for (size_t i = 0; i < names.size(); ++i) {
        list->addItem(QString::fromStdString(names[i]));
        if (names[i] == select)
            selected = static_cast<int>(i);
    }
    list->setCurrentRow(selected);
    updating_ = was;
}

void TFrmRoadsControl::FillFileLists() {
    FillFileList(StateFiles, StateFilesSuffix, {});
    FillFileList(CountyFiles, CountyFilesSuffix, {});
}

// Refills CountySelect and CountyCodes in step: the code of entry i is CountyCodes[i], so the two
// must be cleared and extended together. The handlers are muted because clearing and adding
// entries moves the current index while the two are still out of step.
void TFrmRoadsControl::FillCountyList() {
    const bool was = updating_;
    updating_ = true;
    const int state = CountyStateSelect->currentIndex();
    CountySelect->clear();
    CountyCodes.clear();
    if (state >= 0)
        for (const gis::TCountyCode &c : gis::ReadCountyTable(CountyTableFile, gis::TIGERStateNames[state])) {
            CountySelect->addItem(QString::fromStdString(c.Name));
            CountyCodes.push_back(c.Code);
        }
    if (CountySelect->currentIndex() < 0 && CountySelect->count() > 0)
        CountySelect->setCurrentIndex(0);
    updating_ = was;
}

void TFrmRoadsControl::CountyStateChange() {
    if (updating_)
        return;
    FillCountyList();
    // Needed here since the index changes of CountySelect were muted during the refill.
    UpdateButtons();
}

void TFrmRoadsControl::UpdateButtons() {
    if (updating_)
        return;
    const bool idle = !worker_.Busy();
    const bool primary = RoadFileExists(gis::PrimaryRoadsName);
    // The national roads can be switched only while their file exists; the check mark itself is
    // left as it is.
    PrimaryCheck->setEnabled(primary);
    const size_t state = size_t(std::max(StateSelect->currentIndex(), 0));
    const int county = CountySelect->currentIndex();
    const size_t countyState = size_t(std::max(CountyStateSelect->currentIndex(), 0));
    // Without a valid county the name stays empty, which below yields a disabled "Download"
    // button.
    const std::string countyName = county >= 0 && size_t(county) < CountyCodes.size()
                                       ? gis::CountyRoadsName(countyState, CountyCodes[size_t(county)])
                                       : std::string();
    // The button of a running download keeps its "Retrieving..." caption until it ends.
    if (idle) {
        ShowDownloadState(PrimaryDownload, primary, true);
        ShowDownloadState(StateDownload, RoadFileExists(gis::StateRoadsName(state)), true);
        ShowDownloadState(CountyDownload, RoadFileExists(countyName), !countyName.empty());
    } else {
        for (QPushButton *b : {PrimaryDownload, StateDownload, CountyDownload})
            b->setEnabled(false);
    }
    StateRemove->setEnabled(idle && StateFiles->currentRow() >= 0);
    CountyRemove->setEnabled(idle && CountyFiles->currentRow() >= 0);
    CancelButton->setEnabled(!idle);
}

// Runs one download at a time; a call while the worker is busy is ignored. fetch runs on the
// worker and gets the cancel flag and a string for its failure reason. after runs once it has
// ended, whether it succeeded or not, so it must check the result for itself.
void TFrmRoadsControl::StartDownload(QPushButton *button, const std::string &zipPath, const std::string &trackingID,
                                     std::function<bool(const std::atomic<bool> *, std::string *)> fetch,
                                     std::function<void()> after) {
    if (worker_.Busy())
        return;
    std::error_code ec;
    // An archive already on disk need not be retrieved, so the caption stays as it is.
    if (!fs::exists(zipPath, ec))
        button->setText("Retrieving...");
    // Reset before the worker starts: a flag left set by an earlier cancelled run would be seen by
    // the new fetch.
    cancel_ = false;
    tracker_ = trackingID;
    StatusLabel->clear();
    Progress->setRange(0, 0); // busy until the transfer reports its length
    // The worker's reason for a failure, read on this thread once it has ended.
    auto error = std::make_shared<std::string>();
    // Both functions hold the shared string, so it outlives this method and stays valid from the
    // worker's write to the read in the end handler. fetch and after are moved into them for the
    // same reason.
    const bool started = worker_.Start([this, fetch = std::move(fetch), error] { return fetch(&cancel_, error.get()); },
                                       [this, after = std::move(after), error](bool splitNew) {
                                           progressTimer_->stop();
                                           Progress->setRange(0, 100);
                                           Progress->setValue(splitNew ? 100 : 0);
                                           // A failure ends the download state with its reason shown;
                                           // the buttons let the user try again.
                                           StatusLabel->setText(QString::fromStdString(*error));
                                           // Only a successful run has new data for the layers to
                                           // pick up.
                                           if (splitNew)
                                               gis::TellLayerManagerRoadsChanged();
                                           // Called after a failure or a cancel too. The steps
                                           // passed in by this window call UpdateButtons, which
                                           // replaces the "Retrieving..." caption.
                                           after();
                                       });
    if (started)
        progressTimer_->start();
    // Locks the download and remove buttons and enables Cancel while the worker runs. If it did
    // not start and is idle, this takes back the caption set above.
    UpdateButtons();
}

void TFrmRoadsControl::ProgressTick() {
    if (cancel_) {
        // Asked again each tick: the request may have been registered after the first ask.
        AbortDownloadsByPrefix(tracker_, true);
        return;
    }
    int64_t read = -1, length = -1;
    GetTrackedRequestProgress(tracker_, read, length);
    // Until bytes read and a positive length are both known, the bar keeps the moving busy display
    // that the range 0 to 0 gives.
    if (read < 0 || length <= 0)
        return;
    // The bar counts in int: large sizes in coarser steps.
    const int64_t step = length / INT_MAX + 1;
    // For 5,000,000,000 bytes the step is 2 + 1 = 3 and the range ends at 1,666,666,666, which
    // fits an int. Lengths below INT_MAX get step 1 and count single bytes.
    Progress->setRange(0, static_cast<int>(length / step));
    // Limited to the length, since a value outside the range would be ignored by the bar.
    Progress->setValue(static_cast<int>(std::min(read, length) / step));
}

// Only asks for the stop and does not wait; the end handler in StartDownload resets the bar and
// buttons. The flag is set before the abort, so fetch finds it set when the aborted request
// returns to it. ProgressTick repeats the abort while the timer runs.
void TFrmRoadsControl::CancelClick() {
    if (!worker_.Busy())
        return;
    cancel_ = true;
    AbortDownloadsByPrefix(tracker_, true);
}

void TFrmRoadsControl::PrimaryDownloadClick() {
    const std::string zip = gis::RoadFolder() + gis::PrimaryRoadsName + ".zip";
    StartDownload(PrimaryDownload, zip, gis::PrimaryRoadsTrackingID, gis::FetchPrimaryRoads, [this] {
        // Must come first, as it enables the check box once the file is there. The file is tested
        // again because this step also runs after a failed download. Checking a box that was off
        // emits toggled, so RoadClassCheckClick stores the new state.
        UpdateButtons();
        if (RoadFileExists(gis::PrimaryRoadsName))
            PrimaryCheck->setChecked(true);
    });
}

// Serves both kinds of area: an empty countyCode means the whole state. The same choice then picks
// the list, suffix, button and archive name.
void TFrmRoadsControl::AreaDownload(size_t state, const std::string &countyCode) {
    const bool county = !countyCode.empty();
    const std::string name = county ? gis::CountyRoadsName(state, countyCode) : gis::StateRoadsName(state);
    if (name.empty() || worker_.Busy())
        return;
    // Captures by value because it usually runs long after this method has returned. Refilling
    // with the area's name selects its file, so a following Remove applies to it.
    const auto after = [this, county, name] {
        FillFileList(county ? CountyFiles : StateFiles, county ? CountyFilesSuffix : StateFilesSuffix, name + ".shp");
        UpdateButtons();
    };
    // An area whose shapefile exists is neither fetched nor split again.
    if (RoadFileExists(name)) {
        after();
        return;
    }
    // The fetch function takes copies of state and countyCode, as the worker must not depend on
    // this method's arguments or on selections the user may change meanwhile.
    StartDownload(
        county ? CountyDownload : StateDownload, gis::RoadFolder() + name + ".zip",
        gis::AreaRoadsTrackingID(state, countyCode),
        [state, countyCode](const std::atomic<bool> *cancel, std::string *error) {
            return gis::FetchAreaRoads(state, countyCode, cancel, error);
        },
        after);
}

void TFrmRoadsControl::StateDownloadClick() {
    AreaDownload(size_t(std::max(StateSelect->currentIndex(), 0)), {});
}

void TFrmRoadsControl::CountyDownloadClick() {
    const int county = CountySelect->currentIndex();
    // Checks against CountyCodes, not the box, since that is the vector being indexed.
    if (county >= 0 && size_t(county) < CountyCodes.size())
        AreaDownload(size_t(std::max(CountyStateSelect->currentIndex(), 0)), CountyCodes[size_t(county)]);
}

// Shared by both Remove buttons. It does nothing without a selected file or while a download runs,
// so files are not deleted while the worker may be writing them.
void TFrmRoadsControl::RemoveSelected(QListWidget *files, const char *suffix, uint8_t first, uint8_t last) {
    QListWidgetItem *item = files->currentItem();
    if (!item || worker_.Busy())
        return;
    // The item's text must be read before FillFileList, whose clear() deletes the item. After the
    // refill the first remaining file is selected.
    DeleteTIGERRoadFiles(gis::RoadFolder() + item->text().toStdString(), first, last);
    ShapefileManager.UpdateRoads(-1);
    FillFileList(files, suffix, {});
    UpdateButtons();
}

void TFrmRoadsControl::StateRemoveClick() {
    RemoveSelected(StateFiles, StateFilesSuffix, 0, 1);
}

void TFrmRoadsControl::CountyRemoveClick() {
    RemoveSelected(CountyFiles, CountyFilesSuffix, 2, 3);
}

// Stores all three switches whichever one changed; this relies on FormShow having brought the
// boxes in line with the settings. Without a configuration file the change lasts only in memory.
void TFrmRoadsControl::RoadClassCheckClick() {
    TZRK4ConfigurationSettings &c = Configuration;
    c.geoRoadsInterstates = PrimaryCheck->isChecked();
    c.geoRoadsSecondary = SecondaryCheck->isChecked();
    c.geoRoadsLocal = LocalCheck->isChecked();
    if (!ConfigurationINI)
        return;
    TMemIniFile &ini = *ConfigurationINI;
    ini.WriteBool("GISLayers", "RoadsInterstatesOn", c.geoRoadsInterstates.load());
    ini.WriteBool("GISLayers", "RoadSecondaryOn", c.geoRoadsSecondary.load());
    ini.WriteBool("GISLayers", "RoadsLocalOn", c.geoRoadsLocal.load());
    ini.UpdateFile();
}

void TFrmRoadsControl::RoadStyleClick(const QString &caption) {
    // A caption found in no entry opens nothing.
    for (const TRoadStyle &s : RoadStyles)
        if (caption == s.Caption)
            EditVectorObjectStyle(s.Settings, s.Name, 0, "", "");
}

void TFrmRoadsControl::RoadSignLabelsClick() {
    // Created once and kept; as a child of this window it is deleted with it.
    if (!RoadSigns)
        RoadSigns = new TFrmRoadSigns(this);
    // A widget with a parent would otherwise appear inside this window instead of as one of its
    // own. Changing the flag can hide the widget, so show() has to follow.
    RoadSigns->setWindowFlag(Qt::Window);
    RoadSigns->show();
    RoadSigns->raise();
}

namespace gis {

namespace {
// Null until the first ShowRoadsControl, which has ShowCreatedOnce fill it through a reference.
TFrmRoadsControl *RoadsForm = nullptr;
}

// Centres on the other window's frame, or on the primary screen's available area when over is
// null. An area of 1000 x 800 at the origin has its centre at (499, 399), so a window of 400 x 300
// moves to (299, 249). With neither a window nor a screen the area is invalid and the window stays
// where it is.
void CentreWindowOn(QWidget *window, QWidget *over) {
    QRect area;
    if (over)
        area = over->frameGeometry();
    else if (QScreen *screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid())
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

// Later calls reuse the window but centre it again, even if the user has moved it.
TFrmRoadsControl *ShowRoadsControl(QWidget *over) {
    return ShowCreatedOnce(RoadsForm, over);
}

// Never creates the window, so callers must expect null.
TFrmRoadsControl *RoadsControlIfCreated() {
    return RoadsForm;
}

} // namespace gis
