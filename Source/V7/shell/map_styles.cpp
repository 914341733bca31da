/*
 * Stores looks of the map background as INI files with an embedded thumbnail and offers them in a
 * small window. Loading fills the global MapStyles list, and the window shows each style that has
 * a readable picture, tagging the item with its index in that list. A double click reads the
 * style's settings into the configuration, has the renderer rebuild what depends on them and saves
 * the configuration. Saving goes the other way and then reloads the list, which renumbers the
 * styles, so the window must be redrawn after any reload.
 */
#include "shell/map_styles.h"

#include "core/basic_products.h"
#include "core/globals_files.h"
#include "core/settings.h"
#include "gis/terrain/terrain_draw.h"
#include "platform/os/mem_ini_file.h"
#include "render/render.h"
#include "render/render_overlay_capture.h"
#include "shell/layer_presets.h"

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

std::vector<std::unique_ptr<TMemIniFile>> MapStyles;
TFrmMapModes *FrmMapModes = nullptr;

namespace shell {

TMapStyleHooks MapStyleHooks;

void InstallMapStyleHooks() {
    TMapStyleHooks &h = MapStyleHooks;
    h.RenderThumbnail = [](int32_t w, int32_t hgt, std::vector<uint8_t> &bmp) {
        return RenderThumbnailToMemory(w, hgt, bmp);
    };
    // The renderer's own hook is looked up when this one is called, not when it is installed, so
    // the renderer may fill it later; until then the call does nothing.
    h.CreateTerrainPixelShaders = [] {
        if (dx11::Hooks.CreateTerrainShaders)
            dx11::Hooks.CreateTerrainShaders(true);
    };
    h.UpdateHypsometricTexture = [] { ::UpdateHypsometricTexture(); };
}

std::string MapStyleFileName(const std::string &answer) {
    std::string name = answer;
    // Removes the space character only, so "Dark Sea" becomes "DarkSea"; other unsuitable
    // characters are left to MakeSafeFileName.
    std::erase(name, ' ');
    return MakeSafeFileName(name);
}

} // namespace shell

namespace {

std::string StylesFolder() {
    return (fs::path(DataFolder) / "map_styles").string();
}

// The thumbnail of a style; a null image when it has none or its bytes are no picture.
QImage StyleThumbnail(const TMemIniFile &style) {
    const std::optional<std::vector<uint8_t>> bytes = style.ReadBinaryStream("Thumbnail", "Data");
    if (!bytes || bytes->empty())
        return {};
    return QImage::fromData(bytes->data(), static_cast<int>(bytes->size()), "BMP");
}

} // namespace

// Leaves the list empty, which also makes the window read the folder again the next time it is
// shown.
void FreeMapStyles() {
    MapStyles.clear();
}

void LoadMapStyles() {
    FreeMapStyles();
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing: the loop ends and
    // the list holds what was found so far. Each entry has its own error code below, so one file
    // that cannot be examined is passed over without ending the scan.
    for (fs::directory_iterator it(StylesFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code one;
        if (it->path().extension() == ".viz4map" && it->is_regular_file(one))
            MapStyles.push_back(std::make_unique<TMemIniFile>(it->path().string()));
    }
}

// Renders the thumbnail first, before the folder or file is touched, so a failed rendering leaves
// the disk and the loaded list as they were. An existing file of the same name is not checked for
// here; SaveClick does that.
bool SaveMapStyle(const std::string &name, std::string *failure) {
    const auto fail = [failure](const std::string &why) {
        if (failure)
            *failure = why;
        return false;
    };
    std::vector<uint8_t> bmp;
    if (!shell::MapStyleHooks.RenderThumbnail || !shell::MapStyleHooks.RenderThumbnail(64, 64, bmp) || bmp.empty())
        return fail("The map style thumbnail could not be rendered. The style " + name + " was not saved.");
    std::error_code ec;
    fs::create_directories(StylesFolder(), ec);
    bool written = false;
    {
        TMemIniFile style((fs::path(StylesFolder()) / (name + ".viz4map")).string());
        WriteBackgroundSettingsINI(style);
        style.WriteBinaryStream("Thumbnail", "Data", bmp.data(), bmp.size());
        written = style.UpdateFile();
    }
    // Reloads even after a failed write, so the list reflects what is in the folder. The old style
    // objects are destroyed here, and pointers to them or indices taken earlier no longer hold.
    LoadMapStyles();
    return written || fail("Could not write the style " + name + ".");
}

TFrmMapModes::TFrmMapModes(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), mapStyles(new QListWidget(this)),
      SaveButton(new QPushButton("Save current to new Map Style", this)) {
    setObjectName("TFrmMapModes");
    setWindowTitle("Map Styles");
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Double-click style to apply to map:", this));
    mapStyles->setObjectName("mapStyles");
    mapStyles->setViewMode(QListView::IconMode);
    mapStyles->setIconSize(QSize(64, 64));
    mapStyles->setMovement(QListView::Static);
    mapStyles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(mapStyles, 1);
    layout->addWidget(SaveButton);
    resize(420, 320);
    connect(mapStyles, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem *item) { ApplyStyle(mapStyles->row(item)); });
    connect(SaveButton, &QPushButton::clicked, this, [this] { SaveClick(); });
}

void TFrmMapModes::showEvent(QShowEvent *event) {
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    // The folder is read only while the list is empty, so a file added by hand during the session
    // shows up after the next save, which reloads.
    if (MapStyles.empty())
        LoadMapStyles();
    DisplayMapStyles();
    QWidget::showEvent(event);
}

void TFrmMapModes::DisplayMapStyles() {
    mapStyles->clear();
    for (size_t i = 0; i < MapStyles.size(); ++i) {
        const QImage thumbnail = StyleThumbnail(*MapStyles[i]);
        // Skipped styles make list rows and MapStyles indices differ: with three files of which
        // the second has no picture, rows 0 and 1 carry the indices 0 and 2. This is why
        // ApplyStyle takes the index from the item.
        if (thumbnail.isNull())
            continue;
        const QString caption = QString::fromStdString(fs::path(MapStyles[i]->FileName()).stem().string());
        auto *item = new QListWidgetItem(QIcon(QPixmap::fromImage(thumbnail)), caption, mapStyles);
        item->setData(Qt::UserRole, static_cast<qulonglong>(i)); // bound to its own style file
    }
}

void TFrmMapModes::ApplyStyle(int row) {
    const QListWidgetItem *item = mapStyles->item(row);
    if (!item)
        return;
    const size_t index = item->data(Qt::UserRole).toULongLong();
    // The list may have been reloaded with fewer styles since the items were made.
    if (index >= MapStyles.size())
        return;
    // The settings must be in place before the two hooks run, so that the shaders and the texture
    // are rebuilt for the new style.
    ReadBackgroundSettingsINI(*MapStyles[index]);
    LastInteractionTick = FrameTick.load();
    core::CallHook(shell::MapStyleHooks.CreateTerrainPixelShaders);
    core::CallHook(shell::MapStyleHooks.UpdateHypsometricTexture);
    WriteConfigurationSettingsINI();
}

void TFrmMapModes::SaveClick() {
    // The checks that need no input come before the prompt, so the user does not type a name for a
    // save that would be turned down.
    if (ThreadedRendering) {
        shell::ShowPresetMessage("Function not allowed with Threaded Rendering enabled.\r\nRelaunch program after "
                                 "disabling Threaded Rendering in Settings->Graphics in order to save new map style "
                                 "(thumbnail rendering limitation).",
                                 this);
        return;
    }
    const int mode = Settings.generalMappingMode.load();
    if (mode == 1 || mode == 3) {
        shell::ShowPresetMessage("Please activate Geo background layer for creating Map Styles", this);
        return;
    }
    QString answer;
    if (!shell::PromptText("New map style...",
                           "Enter new style name (illegal filename characters like spaces will be removed)", answer,
                           this))
        return;
    const std::string name = shell::MapStyleFileName(answer.toStdString());
    if (name.empty()) {
        shell::ShowPresetMessage("No valid style name entered", this);
        return;
    }
    std::error_code ec;
    // The guard against overwriting: SaveMapStyle would write into the existing file.
    if (fs::exists(fs::path(StylesFolder()) / (name + ".viz4map"), ec)) {
        shell::ShowPresetMessage("A style with this name already exists.", this);
        return;
    }
    std::string failure;
    if (!SaveMapStyle(name, &failure))
        shell::ShowPresetMessage(QString::fromStdString(failure), this);
    // Needed after a failed write too, since SaveMapStyle may have reloaded the list and the items
    // must point at the new indices.
    DisplayMapStyles();
}

TFrmMapModes *ShowMapStyles() {
    // Made once without a parent and kept, so closing the window hides it and a later call shows
    // the same one, with showEvent rebuilding its items.
    if (!FrmMapModes)
        FrmMapModes = new TFrmMapModes;
    FrmMapModes->show();
    FrmMapModes->raise();
    return FrmMapModes;
}
