// Main-menu tools and the header's capture buttons: the paint-brush canvas (telestration), the
// output-size dialogs and the size button, image and video capture, the diagnostics ("Diagnostic
// log...", "Test DEGRIB communication", "Recompile shaders") and the web pages of the menus.
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class QToolButton;
class TFrmMap;

namespace shell {

// Dialogs of the tools; tests answer with their own. Empty members use Qt's dialogs.
struct TMenuToolsDialogs {
    // A save dialog; the chosen path, or empty when cancelled. The filter is in Qt's form.
    std::function<QString(const QString &caption, const QString &filter, const QString &defaultSuffix,
                          const QString &proposal)>
        SaveFile;
    // A Yes/No question with the question icon.
    std::function<bool(const QString &caption, const QString &text)> AskQuestion;
    // The large text window.
    std::function<void(const QString &caption, const QString &text)> DisplayLargeString;
    std::function<void(const QString &text)> Message;
    // The shell's "open" verb on a file; false when no program opened it.
    std::function<bool(const QString &path)> OpenFile;
    // An open dialog; the chosen path, or empty when cancelled. The filter is in Qt's form.
    std::function<QString(const QString &caption, const QString &filter)> OpenFileName;
};
extern TMenuToolsDialogs MenuToolsDialogs;

// ---- telestration

// The paint-brush canvas: one byte a pixel (0 clear, 255 painted), the draw target's size. The UI
// thread paints it; the rendering thread copies it into its texture.
extern QImage TelestrateBitmap;
extern std::mutex TelestrateBitmapLock;
// Empties the canvas and asks for its texture again.
void ClearTelestration();
// "Start paint brush (Ctrl+T)" / "Finish paint brush (Ctrl+T)": starting makes a fresh canvas of the
// draw target's size.
void TelestrationToggleClick(TFrmMap &map);
// The mouse on the draw target while the brush is on: a press puts the pen down, a move draws a line
// to the cursor in the configured width.
void TelestrationPenDown(int32_t X, int32_t Y);
void TelestrationStroke(int32_t X, int32_t Y);
// The renderer's copy of the canvas.
bool TelestrationBitmapPixels(std::vector<uint8_t> &pixels, int32_t &width, int32_t &height);

// ---- output size and capture buttons

// "Set output size...": width and height of the draw panel, asked one after the other; an answer
// that is not a whole number leaves its side as it is.
void OutputSizeClick(TFrmMap &map);
// The size button: the client area's size with videoWholeWindow, else the output size dialog.
void SizeButtonClick(TFrmMap &map);
// The size button's caption, width "x" height of the client area (videoWholeWindow) or of the draw panel.
void UpdateWindowSizeButtonDims(TFrmMap &map);
// "Image Capture": the back buffer into a picture file, the format by the extension.
void ImageCaptureClick(TFrmMap &map);
// "Video Capture": starts a capture, or ends the running one.
void VideoCaptureClick(TFrmMap &map);
// The shutdown's step: a running video capture is finished through the button's action.
void FinishRunningVideoCapture();
// The proposal of the video file name: month, day and year - 2000, two digits each.
QString VideoFileProposal(int year, int month, int day);
// Where the back buffer is saved; empty: the renderer's SaveScreenshot.
extern std::function<bool(const std::string &path)> SaveScreenshotHook;

// ---- diagnostics

// The "Diagnostic log..." text, or empty without InitializationLog.txt in the data folder.
std::string DiagnosticLogText(int32_t viewportW, int32_t viewportH, int32_t panelW, int32_t panelH);
// The "DEGRIB Test" report (runs the decoder program four times).
std::string DegribTestReport();
// "Generate projection file from GRIB2...": a GRIB file chosen in an open dialog gets its projection
// file in the data folder; its path and the file's metadata are shown and the path is put on the
// clipboard.
void GenerateProjectionFileClick();
// "Recompile shaders": the rendering thread rebuilds every shader before its next frame.
void RecompileShadersClick();
// The NWS point-forecast page of a cursor position.
QString PointForecastURL(float longitude, float latitude);

// The settings dialog ("VIZ4 Configuration"), made on first use, on the named tab (empty: as it
// was). Filled by the dialog's unit; empty: the tool window "TFrmSettings".
extern std::function<void(const std::string &tab)> ShowSettingsWindow;
void ShowSettingsOnTab(const std::string &tab);

// The menu items and capture buttons of the tools, added to the main window's menus and header.
void BuildMenuTools(TFrmMap &map);
// Fills the renderer's canvas question and the bars' canvas clearing.
void InstallMenuToolsHooks();

} // namespace shell
