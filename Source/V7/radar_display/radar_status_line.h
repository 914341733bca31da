// The radar frame's status line: a coloured status text, the time of the newest ray (Level 2) or of
// the displayed product (Level 3), the live sweep indicator and its gauge, and the resets of the
// scan-strategy labels. Rebuilt ten times a second from engine state; it keeps nothing of its own.
//
// The engine state is read once per tick into a plain record (`GatherRadarStatusInput`), and the
// texts are made from that record alone (`BuildRadarStatusLine`), so each tick shows one consistent
// reading of every item.
#pragma once

#include "core/basic_products.h"

#include <cstdint>
#include <optional>
#include <string>

namespace radar_display {

// A download's progress as the status line needs it.
struct TRadarRequestProgress {
    bool active = false;
    std::optional<std::string> percentage; // the progress text, when known
};

struct TRadarStatusInput {
    // Selection and settings.
    bool level2 = false;
    std::string site;
    uint8_t l2DataSource = 0;
    int volumeCountMemory = 0;
    bool timelineLive = true;
    // Clocks.
    TDateTime nowUTC = 0;
    TDateTime nowLocal = 0;
    int localUTCOffsetHours = 0;
    std::string zone;
    // Level 2 engine.
    bool liveSlotSet = false;
    bool previousSlotSet = false;
    bool volumeListNotEmpty = false;
    bool liveVolumeFinished = false;
    bool listWorking = false;   // the live download thread exists and fetches the listing
    std::string listingProblem; // why the site's last listing gave no volume, "" if it gave some
    std::string hostProblem;    // why the host of the site's volumes fails, "" while it answers
    std::string fallbackHost;   // the host listing the site's volumes in place of the chosen source, or ""
    std::string productProblem; // why the shown product could not be built from the volume, "" if it was
    std::string volumeProblem;  // why the live volume shows nothing at all (legacy radials only), or ""
    TDateTime newestTime = 0;   // UTC start of the newest listed volume
    // The live slot holds a volume (of the site: the slots are emptied when the site changes).
    bool liveVolumeShown = false;
    TDateTime liveSweepTime = 0;
    bool rayfrontMode = false;
    bool currentPartialScan = false;
    TRadarRequestProgress newestScan, lastFullScan, loopVolume;
    int loopDownloadIndex = 0;
    int chunkCount = 0;
    int chunkIndex = -1;
    // Live beam.
    uint8_t beamState = 255;
    float beamAzimuth = 0, beamTilt = 0, beamProgress = 0;
    std::string beamScanType;
    // Level 3 engine.
    uint8_t level3State = 0;
    std::string level3StatusText;
    TDateTime level3StatusTime = 0; // local
    TDateTime level3NextUpdate = 0; // local, 0 = unset
    TDateTime displayedFrameTime = 0;
};

constexpr uint32_t RadarStatusCream = 0xFFFBF0;
constexpr uint32_t RadarStatusRed = 0xFF0000;
constexpr uint32_t RadarStatusLime = 0x00FF00;

// What a tick writes; an empty optional leaves that control as it is.
struct TRadarStatusLine {
    std::string status;                  // sLabelFX12
    uint32_t colour = RadarStatusCream;  // its font colour, RGB
    std::optional<std::string> timeText; // sLabelFX13
    std::string sweepText;               // sLabelFX10
    int gauge = 360;                     // sGauge1, 0..360
    std::optional<std::string> vcpText;  // sLabelFX6
    bool resetAVSET = false;             // sLabel1 := "AVSET"
    bool greyScanLabels = false;         // sLabel1 and sLabel2 in the window-frame colour
};

TRadarStatusLine BuildRadarStatusLine(const TRadarStatusInput &in);
// One reading of the engine state, the settings and the clocks.
TRadarStatusInput GatherRadarStatusInput();
// "M/d/yyyy h:mm:ss AM" (padHour: "hh").
std::string RadarDateTimeText(TDateTime t, bool padHour);

} // namespace radar_display
