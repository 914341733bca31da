// Saved viewpoints (viewpoints.dat.v3, the defaults file and the one-time migration of the older
// 88-byte layout), the camera flight starters and the viewpoint play-through.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QTimer;
class TViewsPlaythroughPanel;

// One saved view, 96 bytes in the files (little-endian): a length-prefixed name of at most 64
// characters, 3 unused bytes, then seven Singles.
struct TCustomViewPoint {
    uint8_t name[65] = {}; // byte 0 the length, then the characters
    uint8_t unused[3] = {};
    float X = 0; // longitude, degrees
    float Y = 0; // latitude, degrees
    float Z = 0; // camera distance
    float Tilt = 0;
    float Swivel = 0;
    float LookAtYZ = 0;
    float LookAtX = 0;

    // The name; a length byte above 64 reads as 64.
    std::string Name() const;
    // Cut to 64 characters.
    void SetName(const std::string &text);
};
static_assert(sizeof(TCustomViewPoint) == 96);

// Viewpoint N is element N - 1; number 0 is the configured default view.
extern std::vector<TCustomViewPoint> Viewpoints;

// Loads viewpoints (blank name: the data folder's viewpoints.dat.v3, or viewpoints_default.dat when
// that does not exist), migrating name + ".new" when the file holds no whole 96-byte records. Never
// raises; what was loaded before an error is kept.
void LoadViewpoints(bool clear, const std::string &fileName);
// Writes Viewpoints, without the element at skippedIndex (-1: none), to fileName + ".v3" (blank name:
// the data folder's viewpoints.dat, so viewpoints.dat.v3), through a temporary file and a rename.
// Raises core::EFileError.
void SaveViewpoints(const std::string &fileName, int32_t skippedIndex);
// Starts a flight to a geographic point; a negative duration is the configured flight duration.
void FlyCameraToLatLon(int32_t durationMs, float lon, float lat, float ZPos, float Tilt, float Swivel, float LookAtYZ,
                       float LookAtX);

// Play-through state.
extern bool ViewpointsPlaying;
extern int32_t ViewpointsPlayIndex; // viewpoint shown last by the play-through or picked in the panel
extern bool ViewpointsPlayControlsUpdating;
// The last status text of the play-through ("Paused." or "Playing\r\n(i/n, p%)").
extern QString ViewpointsPlayStatus;

// Time spent on the current viewpoint: a stopwatch that can be stopped and resumed.
class TViewpointsStopwatch {
public:
    void Start();   // resumes; the elapsed time continues
    void Stop();    // holds the elapsed time
    void Restart(); // from 0, running
    double ElapsedSeconds() const;
    bool Running() const { return running_; }

private:
    bool running_ = false;
    double startedAt_ = 0; // clock seconds at the last start
    double held_ = 0;      // seconds gathered before it
};
extern TViewpointsStopwatch ViewpointsPlayStopwatch;

// Applies ViewpointsPlaying: starts or stops the play-through, then runs one tick at once. Nothing
// without the main window.
void StartStopViewpointPlay();
// One tick of the 100 ms ViewPlay timer.
void ViewPlayTimer();

namespace shell {

// The ViewPlay timer (100 ms, owned by the main window; made with it on first use).
QTimer *ViewPlay();
// The seconds clock of the play-through stopwatch; empty: a steady clock. Tests set their own.
extern std::function<double()> ViewpointsClock;
// The "Play Viewpoints" panel once the side bar has made it (the status text goes there).
extern TViewsPlaythroughPanel *PlayViewpointsPanel;

} // namespace shell
