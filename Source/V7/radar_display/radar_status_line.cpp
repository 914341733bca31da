/*
 * Turns one reading of the radar engine, the settings and the clocks into the texts, colour and
 * gauge value of the status line. GatherRadarStatusInput fills the record, and
 * BuildRadarStatusLine hands it to the Level 2 or the Level 3 path. Both paths are ladders of
 * early returns, so the order of the tests is the order of precedence: the first condition that
 * holds decides the status text. Controls that a path has no news for stay unset in the result,
 * which leaves them to the engine's own label updates.
 */
#include "radar_display/radar_status_line.h"

#include "radar/nexrad_engine.h"
#include "radar/nexrad_level2_load.h"
#include "radar/nexrad_rayfront.h"
#include "radar_display/nexrad_render.h"

#include "core/globals_time.h"
#include "core/settings.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace radar_display {

namespace {

// Seconds of a date-time span, to the nearest millisecond (so that whole seconds stay whole).
double Seconds(TDateTime span) {
    // A span is counted in days. 20 seconds become 20000 ms and then exactly 20.0; a raw product a
    // hair below 20 would make the floor() calls in Level3Path count one second wrong.
    return static_cast<double>(std::llround(span * core::MillisecondsPerDay)) / 1000.0;
}

std::string Fixed1(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// The percentage stays empty when the request gives no progress text, and the texts below then
// leave out the brackets.
TRadarRequestProgress ProgressOf(const TZRK4HTTPRequestStatus &status) {
    TRadarRequestProgress p;
    p.active = status.IsActive();
    std::string text;
    if (status.GetProgressPercentageStr(&text))
        p.percentage = text;
    return p;
}

// "Name (12%)..." when the percentage is known, else "Name...".
std::string WithPercentage(const std::string &name, const TRadarRequestProgress &p) {
    return p.percentage ? name + " (" + *p.percentage + "%)..." : name + "...";
}

// The time, sweep text and gauge are set first, so they stand beside whichever problem ends the
// ladder. With a slot set, vcpText stays empty, and the label keeps what the engine last wrote
// there.
void Level2Path(const TRadarStatusInput &in, TRadarStatusLine &out) {
    out.resetAVSET = true;
    // One slot is enough to go on, so the rest of the function must cope with an empty live slot.
    if (!in.liveSlotSet && !in.previousSlotSet) {
        // A listing without volumes, or one that failed, says so; the line stays on it until a
        // later listing gives a volume.
        if (in.listWorking) {
            out.status = "Retrieving Level 2 index...";
        } else if (!in.listingProblem.empty()) {
            out.status = in.listingProblem;
            out.colour = RadarStatusRed;
        } else {
            out.status = "Status: Awaiting activation (L2)...";
        }
        out.sweepText = "--°/--°";
        out.gauge = 360;
        out.vcpText = "VCP: --";
        out.timeText = "NRT: ---";
        out.greyScanLabels = true;
        return;
    }
    // The sweep time is UTC in days, so the offset is added as a fraction of a day: -6 hours is
    // -0.25.
    out.timeText =
        in.liveSweepTime == 0
            ? std::string("NRT: ---")
            : "NRT: " + RadarDateTimeText(in.liveSweepTime + in.localUTCOffsetHours / 24.0, false) + " " + in.zone;
    // 255 is also the record's default beam state, so an unread beam shows dashes and a full
    // gauge. An empty scan type shows the tilt as done. Otherwise the progress is a fraction of a
    // turn: 0.25 sets the gauge to 90.
    if (in.beamState == 255) {
        out.sweepText = "--°/--°";
        out.gauge = 360;
    } else if (in.beamScanType.empty()) {
        out.sweepText = Fixed1(in.beamTilt) + "° Done...";
        out.gauge = 360;
    } else {
        out.sweepText = Fixed1(in.beamAzimuth) + "°/" + Fixed1(in.beamTilt) + "° " + in.beamScanType;
        out.gauge = static_cast<int>(std::lround(in.beamProgress * 360.0));
    }
    // The site's listing failed or lists nothing. With no volume of the site received, the time of
    // what the slots held before is no time of this site's; a live volume still shown keeps its time.
    if (!in.listingProblem.empty() && !in.listWorking) {
        out.colour = RadarStatusRed;
        out.status = in.listingProblem;
        if (!in.liveVolumeShown)
            out.timeText = "NRT: ---";
        return;
    }
    // The host of the live volume fails: the line says so, and when it is asked again, over the
    // volume still shown.
    if (!in.hostProblem.empty()) {
        out.colour = RadarStatusRed;
        out.status = in.hostProblem;
        return;
    }
    // The volume is there but holds nothing of the kind drawn, or the shown product could not be
    // made from it: the map shows nothing for it, and this says why.
    if (!in.volumeProblem.empty()) {
        out.colour = RadarStatusRed;
        out.status = in.volumeProblem;
        return;
    }
    if (!in.productProblem.empty()) {
        out.colour = RadarStatusRed;
        out.status = in.productProblem;
        return;
    }
    // A newest time of 0 means none is known and skips the test. A volume 90 minutes old gives
    // 5400 s, above the limit of 1200 s, and reads "1.5hrs ago". Standing here, the test outranks
    // Rayfront and the download texts.
    if (in.newestTime > 0 && Seconds(in.nowUTC - in.newestTime) > 20 * 60) {
        out.colour = RadarStatusRed;
        out.status = "Site down. Last volume " + Fixed1(Seconds(in.nowUTC - in.newestTime) / 3600.0) + "hrs ago.";
        return;
    }
    if (in.currentPartialScan && in.rayfrontMode) {
        out.colour = RadarStatusLime;
        out.status = in.newestScan.active && in.newestScan.percentage
                         ? "Rayfront newest rays (" + *in.newestScan.percentage + "%)..."
                         : "Rayfront active...";
        return;
    }
    // The chunk index is -1 by default, which rules the chunk text out. The newest scan goes
    // before the last full scan, and loop volumes are named only while the timeline is not live.
    // Loop index 0 with 6 volumes reads "Loading volume 2 of 6".
    if (in.l2DataSource == 3 && in.chunkCount > 0 && in.chunkIndex >= 0)
        out.status = "Updating newest scan (chunk " + std::to_string(in.chunkIndex) + ")";
    else if (in.newestScan.active)
        out.status = WithPercentage("Updating newest scan", in.newestScan);
    else if (in.lastFullScan.active)
        out.status = WithPercentage("Loading last full scan", in.lastFullScan);
    else if (!in.timelineLive && in.loopVolume.active)
        out.status = "Loading volume " + std::to_string(in.loopDownloadIndex + 2) + " of " +
                     std::to_string(in.volumeCountMemory) +
                     (in.loopVolume.percentage ? " (" + *in.loopVolume.percentage + "%)..." : std::string());
    else if (in.liveSlotSet && in.volumeListNotEmpty && in.liveVolumeFinished)
        out.status = "Status: Awaiting new volume...";
    else
        out.status = "Status: Awaiting next scan...";
}

// The sweep indicator is put to rest here, as the beam belongs to Level 2. In the ordinary case
// the VCP text and the AVSET reset stay unset, so the labels written by the engine survive each
// tick.
void Level3Path(const TRadarStatusInput &in, TRadarStatusLine &out) {
    out.sweepText = "--°/--°";
    out.gauge = 360;
    if (IsTDWRSite(in.site)) {
        out.status = "TDWR Level 3 data not yet supported.";
        out.resetAVSET = true;
        out.vcpText = "VCP: --";
        out.timeText = "PRDT: ---";
        return;
    }
    if (in.level3State == 0) {
        out.status = "Status: Awaiting activation (L3)...";
        out.resetAVSET = true;
        out.vcpText = "VCP: --";
        out.timeText = "PRDT: ---";
        out.greyScanLabels = true;
        return;
    }
    const std::string &text = in.level3StatusText;
    // A floor for believable update times: an unset time of 0 lies below it and so does not pass
    // for an overdue update.
    const TDateTime set = core::EncodeDate(2013, 7, 17);
    const double sinceStatus = Seconds(in.nowLocal - in.level3StatusTime);
    // "No current product available." and "No Level 3 data for ..." stay until the engine has news.
    if (text.rfind("No ", 0) != 0 && text.find("Downloading") == std::string::npos && in.level3NextUpdate > set &&
        in.level3NextUpdate < in.nowLocal) {
        // The countdown runs from the age of the status text: at 7.4 s the floor is 7 and the line
        // shows 13s. Beyond 20 s the number is dropped, so it never goes negative.
        out.status = sinceStatus > 20 ? std::string("Re-attempting update...")
                                      : "Re-attempting update (" +
                                            std::to_string(20 - static_cast<int>(std::floor(sinceStatus))) + "s)...";
    } else if (text.find("Awaiting next") != std::string::npos && in.level3NextUpdate > in.nowLocal) {
        // 125.9 s left floor to 125 and show as "2:05". Minutes are not folded into hours: 3700 s
        // show as "61:40".
        const int remaining = static_cast<int>(std::floor(Seconds(in.level3NextUpdate - in.nowLocal)));
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d:%02d", remaining / 60, remaining % 60);
        out.status = "Awaiting next update (" + std::string(buf) + ")...";
    } else {
        out.status = text;
    }
    out.timeText =
        in.displayedFrameTime > 0
            ? "PRDT: " + RadarDateTimeText(in.displayedFrameTime + in.localUTCOffsetHours / 24.0, true) + " " + in.zone
            : std::string("PRDT: ---");
}

} // namespace

// Hours 0 and 12 both show as 12, and 13 shows as 1; AM or PM comes from the 24-hour value. Both
// formats take the same arguments in the same order, so a change to one must be made in the other.
std::string RadarDateTimeText(TDateTime t, bool padHour) {
    const core::TDateTimeParts p = core::DecodeDateTime(t);
    const int hour12 = p.Hour % 12 == 0 ? 12 : p.Hour % 12;
    char buf[64];
    std::snprintf(buf, sizeof buf, padHour ? "%d/%d/%04d %02d:%02d:%02d %s" : "%d/%d/%04d %d:%02d:%02d %s", p.Month,
                  p.Day, p.Year, hour12, p.Minute, p.Second, p.Hour < 12 ? "AM" : "PM");
    return buf;
}

TRadarStatusLine BuildRadarStatusLine(const TRadarStatusInput &in) {
    TRadarStatusLine out;
    if (in.level2) {
        Level2Path(in, out);
        // The chosen source gave no index for the site: the line says where the volumes come from.
        if (!in.fallbackHost.empty() && out.colour != RadarStatusRed)
            out.status += " (from " + in.fallbackHost + ")";
    } else
        Level3Path(in, out);
    return out;
}

// The fields are read one after another from engine state, so this belongs in one call per tick,
// before any text is made.
TRadarStatusInput GatherRadarStatusInput() {
    using namespace nexrad_engine;
    TRadarStatusInput in;
    in.level2 = ProductsStatus.nexradLevel2;
    in.site = Settings.nexradSite;
    in.l2DataSource = Settings.nexradL2DataSource;
    in.volumeCountMemory = Settings.nexradLevel2VolumeCountMemory;
    // Without a timeline hook the display counts as live, which keeps the loop volume text away.
    in.timelineLive = core::AskHook(nexrad_engine::Hooks.TimelineLiveMode, true);
    in.nowUTC = NowUTCTime();
    in.nowLocal = NowLocalTime();
    in.localUTCOffsetHours = LocalUTCOffsetHours();
    in.zone = LocalTimeZoneAbbrev();
    // This may be empty; the finished flag and the legacy-radial test check it first and then stay
    // false or blank.
    const TNEXRADLevel2FactoryRef live = FactoryOf(LiveSlot());
    in.liveSlotSet = LiveSlot() != nullptr;
    in.previousSlotSet = PreviousSlot() != nullptr;
    in.volumeListNotEmpty = VolumeSlotCount() > 0;
    in.liveVolumeFinished = live && live->volumeFinished;
    in.listWorking = LiveListWorking();
    in.listingProblem = Level2ListingProblem(SelectedSiteID());
    in.hostProblem = Level2HostProblem(SelectedSiteID());
    in.liveVolumeShown = HasVolume(live.get());
    in.fallbackHost = Level2FallbackHost();
    in.productProblem = NEXRADLevel2ProductProblem(ProductsStatus.nexradL2Product);
    if (live && live->HoldsOnlyLegacyRadials())
        in.volumeProblem = TNEXRADLevel2VolumeFactory::LegacyOnlyText(
            "The volume " + std::filesystem::path(live->filePath).filename().string());
    in.newestTime = NEXRADLevel2NewestTime;
    in.liveSweepTime = NEXRADLiveSweepTime;
    in.rayfrontMode = Level2RenderSlots.RayfrontMode;
    in.currentPartialScan = Level2RenderSlots.CurrentPartialScan;
    in.newestScan = ProgressOf(NEXRADLevel2NewestScanStatus);
    in.lastFullScan = ProgressOf(NEXRADLevel2LastFullScanStatus);
    in.loopVolume = ProgressOf(NEXRADLevel2LoopVolumeStatus);
    in.loopDownloadIndex = NEXRADLevel2LoopDownloadIndex;
    in.chunkCount = NEXRADLevel2ChunkCount;
    in.chunkIndex = NEXRADLevel2ChunkIndex;
    // Fetched once, so that the beam fields below come from the same object.
    const PNEXRADLiveBeam beam = NEXRADLiveBeam();
    in.beamState = beam->state;
    in.beamAzimuth = beam->azimuth;
    in.beamTilt = beam->tilt;
    in.beamProgress = beam->progress;
    in.beamScanType = beam->scanType;
    in.level3State = Level3State();
    in.level3StatusText = Level3StatusText();
    in.level3StatusTime = NEXRADLevel3StatusTime;
    // Without the hook the time is 0, which Level3Path treats as unset.
    in.level3NextUpdate = core::AskHook(nexrad_engine::Hooks.Level3NextUpdate, TDateTime(0));
    in.displayedFrameTime = RadarDisplayedFrameTime;
    return in;
}

} // namespace radar_display
