// The keyboard commands of the map window. A key-preview filter hands every key of the main window
// (its widgets and the draw target's window) to FormKeyDown before the focused control sees it, and
// the characters that follow to FormKeyPress. ALT+F1 to ALT+F24 are system-wide hot keys that apply
// the scene presets: an X11 key grab where X runs, otherwise shortcuts of this application only.
#pragma once

#include <QObject>
#include <Qt>

#include <array>
#include <functional>
#include <string>

class QString;
class QWidget;
class QWindow;

namespace shell {

// Work that other windows of the program own, reached from the keys. Each is filled by its owner
// (the settings dialog, the capture tools, the radar windows) or by a test; an empty member is
// skipped and an empty question answers as noted.
struct TKeyboardHooks {
    std::function<void()> ShowSettingsDialog; // Ctrl+O
    std::function<void()> CaptureImage;       // Ctrl+S
    std::function<void()> RecompileShaders;   // Ctrl+R
    std::function<void()> TogglePaintBrush;   // Ctrl+T
    // The settings dialog's HDR-lighting box (when the dialog exists) and its atmosphere group
    // (when it is visible), set without their click actions.
    std::function<void(bool on)> SettingsHDRLightingBox;
    std::function<void(bool on)> SettingsAtmosphereBox;
    // The surface frame's buoy-sites box, set silently (when the frame exists).
    std::function<void(bool on)> SurfaceBuoySitesBox;
    // The radar control window's "Radial measure tool" button (when the window exists).
    std::function<void(bool down)> RadarControlMeasureButton;
    std::function<void()> ToggleStormCellTrackingMode;
    // The radar header frame: whether it exists (empty: False), its map controls, its Level II
    // selection, its Level II product button caption, its live-sweep button, its live-beam and
    // radar-sites boxes set silently.
    std::function<bool()> RadarFrameExists;
    std::function<void()> RadarUpdateMapControls;
    std::function<void()> RadarSetL2SelectionUI;
    std::function<void(const std::string &caption)> RadarL2ProductCaption;
    std::function<void()> RadarLiveSweepClick;
    std::function<void(bool on)> RadarLiveBeamBox;
    std::function<void(bool on)> RadarSitesBox;
    std::function<void(bool refreshFrame)> RequestNEXRADLoaderUpdate;
    // Whether the draw target has the input focus (empty: Qt's focus widget or focus window).
    std::function<bool()> DrawPanelHasFocus;
    // Ends the message loop once the shutdown has run (empty: QCoreApplication::quit).
    std::function<void()> Quit;
};
extern TKeyboardHooks KeyboardHooks;

// The Level II product names, index 0 to 16.
extern const std::array<const char *, 17> Level2ProductNames;

// The main window's key-down handler: `Key` is a Qt key code, set to 0 to swallow the key; `Shift`
// the event's modifiers. "Held" modifiers and letters come from the keys held down.
void FormKeyDown(int &Key, Qt::KeyboardModifiers Shift);
// The main window's key-press handler for the character a key produced (control characters for
// Ctrl+letter, 9 for Tab).
void FormKeyPress(char Key);
// The hot key with identifier 0..23 (ALT+F1 .. ALT+F24).
void WMHotKey(int id);
// The render window's key press: Ctrl+R brings the main window to the front.
void DrawFormKeyPress(char Key);
// The character a key event produces for the key-press handlers, 0 for none.
char KeyPressChar(int key, Qt::KeyboardModifiers modifiers);
// The keys a text field edits with: printable characters, Space, the arrows, and Ctrl+A/C/V/X/Z.
// While a text field has the focus the key preview leaves these to it.
bool IsTextEditingKey(int key, Qt::KeyboardModifiers modifiers, const QString &text);

// The key preview: installed on the application once, it acts on the key events that reach the main
// window's native window, the draw target's window and the render window.
class TKeyPreviewFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override;
};
// Fills the hooks whose owners exist already and installs the key preview (once).
void InstallKeyboardHooks();

// ALT+F1 .. ALT+F24: grabbed on the X server's root window, so they act while another program has
// the focus; where no X server answers they act only while this program has it. Registered at
// start-up, released at shutdown.
void RegisterHotKeys();
void UnregisterHotKeys();
// True while the keys are grabbed system-wide.
bool HotKeysGlobal();
// True while hot key `id` is grabbed by this program (not held by another one).
bool HotKeyGrabbed(int id);
// True while they are registered as keys of this program only (no X server).
bool HotKeysAppWide();

} // namespace shell
