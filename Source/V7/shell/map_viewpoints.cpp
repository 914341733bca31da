// Saved viewpoints and their files, the camera flight starters and the viewpoint play-through.
#include "shell/map_viewpoints.h"

#include "core/byte_reader.h"
#include "core/globals_files.h"
#include "core/settings.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "shell/map.h"
#include "shell/viewpoint_panels.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

std::vector<TCustomViewPoint> Viewpoints;
bool ViewpointsPlaying = false;
int32_t ViewpointsPlayIndex = 1;
bool ViewpointsPlayControlsUpdating = false;
QString ViewpointsPlayStatus;
TViewpointsStopwatch ViewpointsPlayStopwatch;

namespace shell {

std::function<double()> ViewpointsClock;
TViewsPlaythroughPanel *PlayViewpointsPanel = nullptr;

namespace {
// The main window owns the timer; QPointer turns null when that window deletes it, so ViewPlay can
// make a new one for a new window instead of returning a dangling pointer.
QPointer<QTimer> gViewPlay;
} // namespace

QTimer *ViewPlay() {
    // Without a main window there is no timer and the result is null, so callers must test it.
    if (!gViewPlay && FrmMap) {
        gViewPlay = new QTimer(FrmMap);
        gViewPlay->setInterval(100);
        QObject::connect(gViewPlay, &QTimer::timeout, gViewPlay, [] { ViewPlayTimer(); });
    }
    return gViewPlay;
}

} // namespace shell

namespace {

// 300 pi of XRot is one turn of the globe: the target is brought within half a turn of the camera.
constexpr float kHalfTurn = 471.238898038469f;
constexpr float kTurn = 942.477796076938f;
// 65 name bytes, 3 unused bytes and seven 4-byte floats: 65 + 3 + 28 = 96.
constexpr size_t kRecordSize = 96;
// The same 68 bytes at the front, then 20 bytes of which three floats are used: X, Y and, after a
// gap of 4, Z.
constexpr size_t kLegacyRecordSize = 88;
constexpr uint8_t kMaxNameLength = 64;

// Expects TargetCameraPoint to be filled in and CameraLock to be held by the caller. It shifts the
// target by one turn when that is the shorter way round: from 400 to -400 is 800 apart, so the
// target becomes about 542.5 and the flight covers 142.5. One shift suffices while the two are at
// most one and a half turns apart.
void StartFlightFromCurrent(uint32_t durationMs) {
    TCameraFloatPoint &target = TargetCameraPoint;
    const float current = CurrentCameraPoint.XRot;
    if (target.XRot - current > kHalfTurn)
        target.XRot -= kTurn;
    if (current - target.XRot > kHalfTurn)
        target.XRot += kTurn;
    CameraFlightStart = CurrentCameraPoint;
    CameraFlightDuration = durationMs;
    CameraFlightStartTick = static_cast<int64_t>(FrameTick.load()); // last: the frame starts the flight on it
}

int32_t ResolveDuration(int32_t durationMs) {
    return durationMs < 0 ? static_cast<int32_t>(Configuration.generalCameraFlyDuration) : durationMs;
}

// The same path SaveViewpoints builds for a blank name, so a migrated list is found by the next
// load.
std::string DefaultFile() {
    return DataFolder + "viewpoints.dat.v3";
}

// The name field of both layouts: a length byte (above 64 read as 64) and 64 characters.
void ReadName(TByteReader &r, TCustomViewPoint &v) {
    const auto bytes = r.bytes(65);
    if (bytes.size() == 65)
        std::copy(bytes.begin(), bytes.end(), v.name);
    // Limits the length to the 64 bytes that follow it, so a damaged length byte cannot lead a
    // reader past the array.
    v.name[0] = std::min(v.name[0], kMaxNameLength);
}

bool ReadRecord(TByteReader &r, TCustomViewPoint &v) {
    ReadName(r, v);
    r.skip(3);
    // The field order is the file layout and must stay the same as in SaveViewpoints.
    for (float *f : {&v.X, &v.Y, &v.Z, &v.Tilt, &v.Swivel, &v.LookAtYZ, &v.LookAtX})
        *f = r.f32le();
    return r.ok();
}

// The older layout gives no tilt, swivel or look-at values to the view, so these keep their
// default of 0.
bool ReadLegacyRecord(TByteReader &r, TCustomViewPoint &v) {
    ReadName(r, v);
    r.skip(3);
    v.X = r.f32le();
    v.Y = r.f32le();
    r.skip(4);
    v.Z = r.f32le();
    r.skip(4);
    return r.ok();
}

// Appends the lowest byte first whatever the machine's byte order: 1.0f has the bits 3F800000 and
// is written as 00 00 80 3F.
void PutFloat(std::string &out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

} // namespace

std::string TCustomViewPoint::Name() const {
    return std::string(reinterpret_cast<const char *>(name + 1), std::min(name[0], kMaxNameLength));
}

void TCustomViewPoint::SetName(const std::string &text) {
    const size_t n = std::min<size_t>(text.size(), kMaxNameLength);
    // Clears the whole field first, so the rest of a longer earlier name is not written to the
    // file.
    std::fill(std::begin(name), std::end(name), 0);
    name[0] = static_cast<uint8_t>(n);
    std::copy_n(text.begin(), n, name + 1);
}

void LoadViewpoints(bool clear, const std::string &fileName) {
    // Emptied before anything is read, so a file that cannot be read leaves no viewpoints; without
    // clear the loaded ones are added to the end.
    if (clear)
        Viewpoints.clear();
    try {
        std::string path = fileName;
        const bool blank = std::all_of(path.begin(), path.end(), [](unsigned char c) { return std::isspace(c); });
        if (blank)
            path = DefaultFile();
        std::error_code ec;
        // The defaults also stand in for a file that was asked for by name and does not exist.
        if (!fs::exists(path, ec))
            path = DataFolder + "viewpoints_default.dat";
        std::string bytes;
        if (!core::ReadFileBytes(path, bytes))
            return;
        // The size alone tells the layouts apart: 288 bytes are three records, while an empty file
        // or a size such as 200 goes on to the migration.
        if (!bytes.empty() && bytes.size() % kRecordSize == 0) {
            TByteReader r(bytes);
            for (size_t i = 0; i < bytes.size() / kRecordSize; ++i) {
                TCustomViewPoint v;
                if (ReadRecord(r, v))
                    Viewpoints.push_back(v);
            }
            return;
        }
        std::string legacy;
        if (!fs::exists(path + ".new", ec) || !core::ReadFileBytes(path + ".new", legacy))
            return;
        TByteReader r(legacy);
        // Whole records only: 200 bytes give two, and the remaining 24 are ignored.
        for (size_t i = 0; i < legacy.size() / kLegacyRecordSize; ++i) {
            TCustomViewPoint v;
            if (ReadLegacyRecord(r, v))
                Viewpoints.push_back(v);
        }
        // Writes the entire list to the default file, whatever file name was asked for, including
        // viewpoints already present when clear was false. An error raised by the save ends in the
        // catch below and the list stays in memory.
        SaveViewpoints("", -1);
    } catch (...) {
        // Loading never raises: what was read so far stays.
    }
}

// The suffix is added to a given name too, so "a.dat" is written as "a.dat.v3", and that full name
// is what LoadViewpoints needs. Skipping an element affects the file only; Viewpoints itself is
// unchanged.
void SaveViewpoints(const std::string &fileName, int32_t skippedIndex) {
    const bool blank = std::all_of(fileName.begin(), fileName.end(), [](unsigned char c) { return std::isspace(c); });
    const std::string path = (blank ? DataFolder + "viewpoints.dat" : fileName) + ".v3";
    std::string out;
    out.reserve(Viewpoints.size() * kRecordSize);
    for (size_t i = 0; i < Viewpoints.size(); ++i) {
        if (static_cast<int64_t>(i) == skippedIndex)
            continue;
        const TCustomViewPoint &v = Viewpoints[i];
        out.append(reinterpret_cast<const char *>(v.name), 65);
        out.append(reinterpret_cast<const char *>(v.unused), 3);
        for (float f : {v.X, v.Y, v.Z, v.Tilt, v.Swivel, v.LookAtYZ, v.LookAtX})
            PutFloat(out, f);
    }
    // Through a temporary and a rename: an interrupted save leaves the old file whole.
    core::WriteFileAtomically(path, out);
}

// Takes camera units, not degrees. A negative duration counts as 0 here; the configured duration
// is filled in by FlyCameraToLatLon and GoToViewpoint before they start a flight.
void SetCameraFlight(int32_t durationMs, float XRot, float YRot, float ZPos, float Tilt, float Swivel, float LookAtYZ,
                     float LookAtX) {
    const std::lock_guard lock(CameraLock); // the rendering thread steps the flight under it
    TCameraFloatPoint &t = TargetCameraPoint;
    t.XRot = XRot;
    t.YRot = YRot;
    t.ZPos = ZPos;
    t.Tilt = Tilt;
    t.Swivel = Swivel;
    t.LookAtYZ = LookAtYZ;
    t.LookAtX = LookAtX;
    StartFlightFromCurrent(static_cast<uint32_t>(std::max(durationMs, 0)));
}

void FlyCameraToLatLon(int32_t durationMs, float lon, float lat, float ZPos, float Tilt, float Swivel, float LookAtYZ,
                       float LookAtX) {
    SetCameraFlight(ResolveDuration(durationMs), LonToCameraXRot(lon), LatToCameraYRot(lat), ZPos, Tilt, Swivel,
                    LookAtYZ, LookAtX);
}

void GoToViewpoint(int32_t N, int32_t durationMs) {
    durationMs = ResolveDuration(durationMs);
    // Numbers outside the list are ignored without a message, which also covers play-through with
    // an empty list.
    if (N != 0 && (N < 1 || N > static_cast<int32_t>(Viewpoints.size())))
        return;
    const std::lock_guard lock(CameraLock);
    // Brings the camera's own rotation back into range first, because the single-turn shift in
    // StartFlightFromCurrent relies on the two being close enough.
    WrapCameraRotation();
    if (N == 0) {
        TargetCameraPoint = Configuration.defaultCameraPt;
    } else {
        const TCustomViewPoint &v = Viewpoints[static_cast<size_t>(N - 1)];
        TCameraFloatPoint &t = TargetCameraPoint;
        t.Tilt = v.Tilt;
        t.Swivel = v.Swivel;
        t.LookAtYZ = v.LookAtYZ;
        t.LookAtX = v.LookAtX;
        t.XRot = LonToCameraXRot(v.X);
        t.YRot = LatToCameraYRot(v.Y);
        t.ZPos = v.Z;
    }
    StartFlightFromCurrent(static_cast<uint32_t>(std::max(durationMs, 0)));
}

// ---------------------------------------------------------------------------------------------
// Play-through

namespace {
double ClockSeconds() {
    if (shell::ViewpointsClock)
        return shell::ViewpointsClock();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

void TViewpointsStopwatch::Start() {
    // A second Start while running must not move startedAt_, or the time since the first one would
    // be lost.
    if (running_)
        return;
    startedAt_ = ClockSeconds();
    running_ = true;
}

void TViewpointsStopwatch::Stop() {
    if (!running_)
        return;
    // Adds the finished stretch to the sum: started at 10 and stopped at 13 holds 3, and when
    // started again at 20 the elapsed time at 22 is 5.
    held_ += ClockSeconds() - startedAt_;
    running_ = false;
}

void TViewpointsStopwatch::Restart() {
    held_ = 0;
    // Cleared first, since Start returns at once on a running stopwatch and startedAt_ would stay
    // at the old time.
    running_ = false;
    Start();
}

double TViewpointsStopwatch::ElapsedSeconds() const {
    return held_ + (running_ ? ClockSeconds() - startedAt_ : 0.0);
}

// The caller sets ViewpointsPlaying first. Resuming flies back to the current viewpoint, in case
// the camera was moved during the pause, and the time already spent there still counts.
void StartStopViewpointPlay() {
    if (!FrmMap)
        return;
    if (ViewpointsPlaying) {
        if (QTimer *t = shell::ViewPlay())
            t->start();
        GoToViewpoint(ViewpointsPlayIndex, -1);
        ViewpointsPlayStopwatch.Start();
    } else {
        ViewpointsPlayStopwatch.Stop();
    }
    // Shows the new status without waiting for the timer; after a pause this call is also what
    // stops the timer.
    ViewPlayTimer();
}

void ViewPlayTimer() {
    // The floor of half a second keeps the division below away from zero and limits how fast the
    // views can change.
    const double interval = std::max(Configuration.generalViewPlayInterval.load(), 0.5);
    if (!ViewpointsPlaying) {
        ViewpointsPlayStatus = "Paused.";
        if (QTimer *t = shell::ViewPlay())
            t->stop();
    } else {
        // The stopwatch restarts as the flight begins, so the interval includes flying time. With
        // 3 viewpoints, index 3 goes to 4 and wraps to 1.
        if (ViewpointsPlayStopwatch.ElapsedSeconds() > interval) {
            ViewpointsPlayIndex += 1;
            if (ViewpointsPlayIndex > static_cast<int32_t>(Viewpoints.size()))
                ViewpointsPlayIndex = 1;
            GoToViewpoint(ViewpointsPlayIndex, -1);
            ViewpointsPlayStopwatch.Restart();
        }
        // Reads the stopwatch again, so a tick that has just moved on shows about 0%; 2 seconds of
        // an 8-second interval give 25%.
        const long percent = std::lround(ViewpointsPlayStopwatch.ElapsedSeconds() * 100.0 / interval);
        ViewpointsPlayStatus = QString("Playing\n(%1/%2, %3%)")
                                   .arg(ViewpointsPlayIndex)
                                   .arg(static_cast<qsizetype>(Viewpoints.size()))
                                   .arg(percent);
    }
    if (shell::PlayViewpointsPanel)
        shell::PlayViewpointsPanel->ShowStatus(ViewpointsPlayStatus);
}
