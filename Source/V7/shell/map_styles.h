// Map styles: saved looks of the globe's background (the grid, terrain and imagery settings of the
// configuration) with a 64 x 64 thumbnail, one INI file each in the data folder's map_styles folder.
// The "Map Styles" window lists them as thumbnails, applies one on a double click and saves the
// current look as a new style.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QListWidget;
class QPushButton;
class TMemIniFile;

// The style files found, each open as an INI object, in the folder listing's order.
extern std::vector<std::unique_ptr<TMemIniFile>> MapStyles;
void FreeMapStyles();
// Frees the list and opens every "*.viz4map" of DataFolder + "map_styles/".
void LoadMapStyles();
// Writes the background settings and a new thumbnail into the named style file, then reloads the
// list. A style is never written without its thumbnail (it could not be listed): False, with the
// reason in failure, when the thumbnail could not be rendered or the file could not be written.
bool SaveMapStyle(const std::string &name, std::string *failure = nullptr);

namespace shell {

// What a style's apply and save ask of the renderer and the terrain; tests fill them with spies.
struct TMapStyleHooks {
    // The thumbnail's BMP bytes; False when none could be rendered.
    std::function<bool(int32_t width, int32_t height, std::vector<uint8_t> &bmp)> RenderThumbnail;
    std::function<void()> CreateTerrainPixelShaders;
    std::function<void()> UpdateHypsometricTexture;
};
extern TMapStyleHooks MapStyleHooks;
// Fills the hooks with the renderer's and the terrain's routines.
void InstallMapStyleHooks();

// The style name the user typed made into a file name: blanks removed, then the characters a file
// name cannot hold made blanks and the ends trimmed. Empty when nothing is left.
std::string MapStyleFileName(const std::string &answer);

} // namespace shell

class TFrmMapModes : public QWidget {
public:
    explicit TFrmMapModes(QWidget *parent = nullptr);
    // Rebuilds the thumbnails from MapStyles; a style whose thumbnail is missing or unreadable is not
    // listed.
    void DisplayMapStyles();
    // Applies the style of a list item.
    void ApplyStyle(int row);
    void SaveClick();

    QListWidget *mapStyles;
    QPushButton *SaveButton;

protected:
    void showEvent(QShowEvent *event) override;
};
extern TFrmMapModes *FrmMapModes;
// Creates the window on first use and shows it (the header's "Map Style" button, "Map styles...").
TFrmMapModes *ShowMapStyles();
