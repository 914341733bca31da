// The map window's camera moves: pans and zooms computed from the camera at the last press, the
// clamp of the camera distance, tilt and swivel changes through the status-bar camera bars or the
// smoothed moves, the flight into a zoom box and the zoom towards the cursor. All run on the UI
// thread; the rendering thread steps the flights and smoothed moves they start.
#pragma once

#include "core/globals.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

class QObject;

// The camera at the last press on the draw target, its distance clamped; pans and zooms start from it.
extern TCameraFloatPoint PressCamera;
// FrameTick at the last user pan or zoom (the terrain background waits for the user to stop).
extern std::atomic<uint32_t> UserInteractionTick;

// 73 rows of (camera distance, zoom-box size): the size falls from the first row to the last, the
// distance with it.
extern const std::array<std::pair<double, double>, 73> ZoomDistanceTable;
// The camera distance that shows a zoom box of this size.
float ZoomBoxDistance(float size);

double ClampCameraDistance(double distance);
void StartSmoothPan(double xRot, double yRot);
void StartSmoothZoom(double zPos);
void AdjustTiltSwivelByDrag(float tiltDelta, float swivelDelta);
void AdjustTiltSwivelByTouch(float swivelDelta, float tiltDelta);
void FlyToZoomBox();

// A pan by screen pixels (already scaled by the pan sensitivity) from PressCamera: (dx, dy) is where
// the press lies from the cursor, right and down positive, and the view moves that way (the Up key's
// (0, -50) moves it north).
void PanCamera(bool asFlight, float dx, float dy);
// The grab pan of a drag: the press keeps the ground point under it (from PressCamera); each move
// turns the globe so that this point lies under the cursor (with the pan sensitivity as the share
// of the cursor's way it follows). False when the press was off the globe.
void BeginGrabPan(int32_t pressX, int32_t pressY);
bool GrabPanCamera(int32_t pressX, int32_t pressY, int32_t x, int32_t y);
// A zoom by steps from PressCamera's distance into target (nil: CurrentCameraPoint); positive is
// farther. Each step scales the view's ground span by the same factor (45 steps: 1.67); `scaled`
// is kept for the callers and changes nothing.
void ZoomCamera(int32_t steps, TCameraFloatPoint *target, bool scaled);
// A 350 ms flight centring the point under the cursor, zoomed in or out; nothing off the globe.
void ZoomToCursor(bool zoomOut);
// The zoom-in and zoom-out steps of the header's zoom buttons; the wheel and keys pass no sender.
void sSpeedButton3Click(QObject *Sender);
void sSpeedButton4Click(QObject *Sender);

namespace shell {

// The four status-bar camera bars: tilt x 1000, swivel, look-at YZ offset, look-at X offset.
enum TCameraBar : int { cbTilt = 0, cbSwivel, cbLookAtYZ, cbLookAtX, cbCount };
// The bar of a track-bar number as the renderer names them (3, 5, 6, 8); -1 for any other.
int CameraBarOfTrackBar(int32_t trackBar);
int32_t CameraBarPosition(int bar);
// The position at the last press: the origin of the drags.
int32_t CameraBarTag(int bar);
void StoreCameraBarTags();
// Sets a bar (clamped to its range) and runs its change handler, which writes the camera field.
void SetCameraBarPosition(int bar, int32_t position);
// Shows a position without writing the camera (the camera already holds it).
void ShowCameraBarPosition(int bar, int32_t position);
// Sets the four bars from CurrentCameraPoint (each writes its rounded value back).
void SetCameraBarsFromCamera();
// The status bar shows each change of a bar's position.
void SetCameraBarView(std::function<void(int bar, int32_t position)> view);

} // namespace shell
