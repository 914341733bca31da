// The map window's camera moves: pans and zooms computed from the camera at the last press, the
// clamp of the camera distance, tilt and swivel changes through the status-bar camera bars or the
// smoothed moves, the flight into a zoom box and the zoom towards the cursor. All run on the UI
// thread; the rendering thread steps the flights and smoothed moves they start.
#pragma once

#include "core/globals.h"

#include <atomic>
#include <cstdint>
#include <functional>

class QObject;

// The camera at the last press on the draw target, its distance clamped; pans and zooms start from it.
extern TCameraFloatPoint PressCamera;
// FrameTick at the last user pan or zoom (the terrain background waits for the user to stop).
extern std::atomic<uint32_t> UserInteractionTick;

double ClampCameraDistance(double distance);
void StartSmoothPan(double xRot, double yRot);
void StartSmoothZoom(double zPos);
void AdjustTiltSwivelByDrag(float tiltDelta, float swivelDelta);
void AdjustTiltSwivelByTouch(float swivelDelta, float tiltDelta);
// Ends the zoom box and flies to frame it: its middle in the middle of the view, the camera as
// near as shows the whole box (the tilt and swivel kept, the look-at offsets back to 0).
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
// The look-at drag (Shift with the left button): the ground point under the press follows the
// cursor, one pixel of the map for one pixel of the drag, through the look-at offsets (their bars,
// or their smoothed moves when those are on), clamped to their ranges.
void LookAtDragCamera(int32_t pressX, int32_t pressY, int32_t x, int32_t y);
// A zoom by steps from PressCamera's distance into target (nil: CurrentCameraPoint); positive is
// farther. Each step scales the view's ground span by the same factor (45 steps: 1.67); `scaled`
// is kept for the callers and changes nothing.
void ZoomCamera(int32_t steps, TCameraFloatPoint *target, bool scaled);
// A 350 ms flight centring the point under the cursor, zoomed in or out; nothing off the globe.
void ZoomToCursor(bool zoomOut);
// The zoom-in and zoom-out steps of the header's zoom buttons (the wheel and keys pass no sender):
// 45 steps each way, so a step out undoes a step in.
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
