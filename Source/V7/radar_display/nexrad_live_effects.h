// Live radar effects while a live Level II volume is followed ray by ray: the update beam (a line
// that sweeps with the reveal of newly arrived rays, trailed by a fading wedge), the live beam (the
// line where the antenna is predicted to point now), the data-age badge beside the update beam that
// counts the seconds since the newest ray, and the flash over the region the live composite's last
// merged tilt changed.
//
// The beams are drawn by the radial renderer in the radar layer; the badge and the flash in the
// frame's screen pass. Everything here runs on the rendering thread; the clock is the radar layer's
// frame clock.
#pragma once

#include "radar_display/nexrad_render.h"

#include <array>
#include <cstdint>
#include <functional>

#include <glm/vec2.hpp>

// The update-beam point: one tenth of the way from the radar to the end of the update beam
// (X longitude, Y latitude); written by DrawUpdateBeam, read by the badge.
extern T2DFloatPointSingle NEXRADUpdateBeamPoint;

// The data-age badge's life: shown while fading in or fully visible, visible while drawn at all,
// the hide request that every frame sets and the radar layer clears while live data are young, the
// start of the fade in and of the fade out (frame clock, ms), and the new-sweep flag the screen pass
// takes when the badge appears.
struct TRayfrontBadge {
    bool shown = false;
    bool visible = false;
    bool hideRequest = true;
    bool newSweep = false;
    uint32_t fadeInStart = 0;
    uint32_t fadeOutStart = 0;
};
extern TRayfrontBadge RayfrontBadge;

// The two-point line from the radar along the azimuth and the point one tenth along it (degrees).
void ComputeBeamLine(const TNEXRADRenderControl &control, std::array<glm::vec2, 2> &vertices,
                     T2DFloatPointSingle &point, float azimuth);
// The fade-trail wedge of four coloured vertices (colour 0xAARRGGBB); false when it could not be made.
bool BuildUpdateBeamQuad(const TNEXRADRenderControl &control, uint32_t colour, float azimuth);
// The update beam of the frame's update-beam azimuth (-1 when no sweep is animating).
void DrawUpdateBeam(TNEXRADRenderControl &control, float azimuth);
// The live beam at the predicted azimuth, or pulsing where it was last drawn.
void DrawLiveBeam();
// Screen pass: the data-age badge.
void DrawRayfrontDelayIndicator();
// Screen pass: the flash over the composite's last merged region.
void DrawTiltmergeUpdateEffect();

// Fills the overlay pass's hooks, the frame pacing question and the composite's region hand-over.
void InstallNEXRADLiveEffects();
// Releases the effects' GPU objects and forgets their state (program end, tests).
void FinalizeNEXRADLiveEffects();

namespace radar_display {

// Steps 1 to 3 of the update beam at frame clock now: its movement start and stop, and its alpha
// (a 600 ms triangle pulse while moving, falling to 0 within 400 ms once stopped). False when the
// beam is idle and nothing is drawn.
bool StepUpdateBeam(TNEXRADRenderUpdateBeam &beam, float azimuth, uint32_t now);
// The live beam's idle pulse ms after it started: 0 to 0.75 and back every 400 ms.
float LiveBeamPulse(uint32_t elapsed);
// The badge cell for data age seconds: tenths from 1.0 s (cells 1..91), whole seconds from 10 s
// (91..109), 0 below a second; -1 from 29 s on (no badge).
int RayfrontDelayCell(double ageSeconds);
// The badge's alpha 0..255 at now, from its life; -1 once a fade out has ended.
int RayfrontBadgeAlpha(const TRayfrontBadge &badge, uint32_t now);
// The radar layer's part of the badge life (step 6 of the update beam): live data younger than
// 120 s clear the hide request, and a badge not shown starts fading in.
void KeepRayfrontBadge(uint32_t now);
// The screen pass's part: a hide request still set fades a shown badge out. True while it is drawn.
bool AdvanceRayfrontBadge(uint32_t now);

// The flash's pipeline alpha ms after the effect started; over is set (and 0 returned) once it ended.
float TiltmergeFlashAlpha(uint32_t elapsed, float speedMultiplier, int32_t repetitions, float lowAlpha, bool &over);

// Seconds from the newest ray of the live volume to now (UTC); a large value without one.
double LiveDataAgeSeconds();

// The default line styles of the two beams, created in the map objects' style library when missing.
void EnsureBeamLineStyles();

// Observer of the badge as drawn (tests): its cell, alpha and screen point.
extern std::function<void(int cell, int alpha, float x, float y)> BadgeDrawn;

} // namespace radar_display
