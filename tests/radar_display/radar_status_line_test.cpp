// The radar status line made from one reading of engine state: every case is a made-up reading and
// the texts, colour, time label and gauge the tick writes.
#include "radar_display/radar_status_line.h"

#include "radar/level2_load_test_support.h"

#include "core/globals_time.h"

#include <gtest/gtest.h>

#include <functional>

using namespace radar_display;

namespace {

// TDateTime counts in days, so a number of seconds is multiplied by this before it is added to a
// time.
constexpr TDateTime kSecond = 1.0 / core::SecondsPerDay;
// A fixed clock, so that ages and countdowns in the cases come out to the exact second on every
// run.
const TDateTime kNow = core::EncodeDateTime(2021, 7, 29, 13, 0, 0);

// A running Level 2 display: both slots set, nothing downloading, no beam.
TRadarStatusInput Level2() {
    TRadarStatusInput in;
    in.level2 = true;
    in.site = "KLOT";
    in.nowUTC = in.nowLocal = kNow;
    in.liveSlotSet = in.previousSlotSet = in.volumeListNotEmpty = true;
    // One minute old, well inside the 20 minutes after which a site counts as down; cases about
    // age overwrite it.
    in.newestTime = kNow - 60 * kSecond;
    // The loop volume case relies on this count for the "of 5" in its text.
    in.volumeCountMemory = 5;
    return in;
}

// A Level 3 display in state 2, with level2 left at its default. The status text and next update
// time stay unset, and each case fills in what it needs.
TRadarStatusInput Level3() {
    TRadarStatusInput in;
    in.site = "KLOT";
    in.nowUTC = in.nowLocal = kNow;
    in.level3State = 2;
    return in;
}

// A request in progress. Passing nullptr leaves the percentage at its default, which is how a case
// asks for the text without a figure in brackets.
TRadarRequestProgress Active(const char *percentage) {
    TRadarRequestProgress p;
    p.active = true;
    if (percentage)
        p.percentage = percentage;
    return p;
}

TEST(RadarStatusLine, TextsAndColoursFollowTheEngineState) {
    // One reading and what the line must show for it. The defaults describe the common result,
    // cream text, a dashed sweep and a full gauge of 360, so a row names only what differs. The
    // input is a function, so each reading is built when its case runs.
    struct TCase {
        const char *name;
        std::function<TRadarStatusInput()> input;
        std::string status;
        uint32_t colour = RadarStatusCream;
        std::string sweep = "--°/--°";
        int gauge = 360;
    };
    const TCase cases[] = {
        {"nothing loaded",
         [] {
             TRadarStatusInput in = Level2();
             in.liveSlotSet = in.previousSlotSet = false;
             return in;
         },
         "Status: Awaiting activation (L2)..."},
        {"listing",
         [] {
             TRadarStatusInput in = Level2();
             in.liveSlotSet = in.previousSlotSet = false;
             // A listing under way takes the place of the activation text that the same empty
             // slots gave in the case before.
             in.listWorking = true;
             return in;
         },
         "Retrieving Level 2 index..."},
        {"a listing without volumes stays told",
         [] {
             TRadarStatusInput in = Level2();
             in.liveSlotSet = in.previousSlotSet = false;
             in.listingProblem = "No Level 2 data for KTBW.";
             return in;
         },
         "No Level 2 data for KTBW.", RadarStatusRed},
        {"a site switched to without volumes: its slots stand empty",
         [] {
             TRadarStatusInput in = Level2();
             // A time of zero means no volume is known. The listing problem must win here, or the
             // zero would be taken for a volume of enormous age.
             in.newestTime = 0;
             in.listingProblem = "No Level 2 data for KTBW.";
             return in;
         },
         "No Level 2 data for KTBW.", RadarStatusRed},
        {"20 min old is not down",
         [] {
             TRadarStatusInput in = Level2();
             // Exactly 1200 seconds still passes, so the limit itself belongs to the working side.
             in.newestTime = kNow - 1200 * kSecond;
             return in;
         },
         "Status: Awaiting next scan..."},
        {"20 min 1 s old is down",
         [] {
             TRadarStatusInput in = Level2();
             // 1201 / 3600 is 0.33 hours, shown with one decimal as 0.3.
             in.newestTime = kNow - 1201 * kSecond;
             return in;
         },
         "Site down. Last volume 0.3hrs ago.", RadarStatusRed},
        {"90 min old",
         [] {
             TRadarStatusInput in = Level2();
             in.newestTime = kNow - 5400 * kSecond;
             return in;
         },
         "Site down. Last volume 1.5hrs ago.", RadarStatusRed},
        {"Rayfront during a download",
         [] {
             TRadarStatusInput in = Level2();
             in.rayfrontMode = in.currentPartialScan = true;
             // The same request that reads "Updating newest scan" on a plain display is worded for
             // Rayfront here, and the text turns lime.
             in.newestScan = Active("40");
             return in;
         },
         "Rayfront newest rays (40%)...", RadarStatusLime},
        {"Rayfront idle",
         [] {
             TRadarStatusInput in = Level2();
             in.rayfrontMode = in.currentPartialScan = true;
             return in;
         },
         "Rayfront active...", RadarStatusLime},
        {"chunk beats percentages",
         [] {
             TRadarStatusInput in = Level2();
             // Source 3 with a chunk count selects the chunk text. Both percentages are set as
             // well, to prove that they lose, and index 4 is printed as it stands.
             in.l2DataSource = 3;
             in.chunkCount = 9;
             in.chunkIndex = 4;
             in.newestScan = Active("40");
             in.lastFullScan = Active("70");
             return in;
         },
         "Updating newest scan (chunk 4)"},
        {"newest scan",
         [] {
             TRadarStatusInput in = Level2();
             in.newestScan = Active("12");
             return in;
         },
         "Updating newest scan (12%)..."},
        {"last full scan without percentage",
         [] {
             TRadarStatusInput in = Level2();
             in.lastFullScan = Active(nullptr);
             return in;
         },
         "Loading last full scan..."},
        {"loop volume",
         [] {
             TRadarStatusInput in = Level2();
             in.timelineLive = false;
             in.loopVolume = Active("5");
             // Index 1 with five volumes in memory must read as volume 3 of 5: the number shown is
             // not the index itself.
             in.loopDownloadIndex = 1;
             return in;
         },
         "Loading volume 3 of 5 (5%)..."},
        {"finished volume",
         [] {
             TRadarStatusInput in = Level2();
             in.liveVolumeFinished = true;
             return in;
         },
         "Status: Awaiting new volume..."},
        {"the live volume's host fails: said over the waiting",
         [] {
             TRadarStatusInput in = Level2();
             in.liveVolumeFinished = true;
             in.liveVolumeShown = true;
             in.fallbackHost = "nomads.ncep.noaa.gov";
             // The host problem replaces the whole waiting text, so the fallback host set above
             // must not be appended to it either.
             in.hostProblem = "Level 2 host http://127.0.0.1:9 failing (HTTP 503 Service Unavailable); asking again "
                              "at 12:59:52 UTC.";
             return in;
         },
         "Level 2 host http://127.0.0.1:9 failing (HTTP 503 Service Unavailable); asking again at 12:59:52 UTC.",
         RadarStatusRed},
        {"volumes from the production host in place of the radar index",
         [] {
             TRadarStatusInput in = Level2();
             in.liveVolumeFinished = true;
             // With no problem to report, the fallback host is only added in brackets after the
             // usual text, and the colour stays cream.
             in.fallbackHost = "nomads.ncep.noaa.gov";
             return in;
         },
         "Status: Awaiting new volume... (from nomads.ncep.noaa.gov)"},
        {"beam in a sweep",
         [] {
             TRadarStatusInput in = Level2();
             in.beamState = 0;
             // Shown with one decimal, so 123.44 becomes 123.4. The gauge is the progress in
             // degrees: 0.25 * 360 = 90.
             in.beamAzimuth = 123.44f;
             in.beamTilt = 0.5f;
             in.beamProgress = 0.25f;
             in.beamScanType = "CS";
             return in;
         },
         "Status: Awaiting next scan...", RadarStatusCream, "123.4°/0.5° CS", 90},
        {"beam between sweeps",
         [] {
             TRadarStatusInput in = Level2();
             in.beamState = 0;
             // The azimuth is left at its default, which marks the gap between sweeps. The gauge
             // then stays full at 360, although a progress of 0.5 would otherwise give 180.
             in.beamTilt = 1.3f;
             in.beamProgress = 0.5f;
             return in;
         },
         "Status: Awaiting next scan...", RadarStatusCream, "1.3° Done...", 360},
        {"Level 3 inactive",
         [] {
             TRadarStatusInput in = Level3();
             in.level3State = 0;
             return in;
         },
         "Status: Awaiting activation (L3)..."},
        {"Level 3 awaiting",
         [] {
             TRadarStatusInput in = Level3();
             in.level3StatusText = "Awaiting next product...";
             // The countdown is in minutes and seconds, 90 s giving 1:30, and takes the place of
             // the engine's own waiting text.
             in.level3NextUpdate = kNow + 90 * kSecond;
             return in;
         },
         "Awaiting next update (1:30)..."},
        {"Level 3 overdue, refreshed 5 s ago",
         [] {
             TRadarStatusInput in = Level3();
             in.level3StatusText = "Awaiting next product...";
             in.level3NextUpdate = kNow - 30 * kSecond;
             // Once the update is overdue the countdown runs from the last refresh over 20
             // seconds: 20 - 5 leaves 15.
             in.level3StatusTime = kNow - 5 * kSecond;
             return in;
         },
         "Re-attempting update (15s)..."},
        {"Level 3 overdue, refreshed 21 s ago",
         [] {
             TRadarStatusInput in = Level3();
             in.level3StatusText = "Awaiting next product...";
             in.level3NextUpdate = kNow - 30 * kSecond;
             // 21 seconds is past the 20 of the retry, so the text drops the countdown rather than
             // show a negative one.
             in.level3StatusTime = kNow - 21 * kSecond;
             return in;
         },
         "Re-attempting update..."},
        {"Level 3 downloading",
         [] {
             TRadarStatusInput in = Level3();
             // Only the waiting text is turned into a countdown or a retry; this one passes
             // through unchanged although the update is overdue.
             in.level3StatusText = "Downloading frames...";
             in.level3NextUpdate = kNow - 30 * kSecond;
             return in;
         },
         "Downloading frames..."},
        {"Level 3 without a listing, overdue",
         [] {
             TRadarStatusInput in = Level3();
             in.level3StatusText = "No Level 3 data for KTBW (no listing of Base Reflectivity).";
             in.level3NextUpdate = kNow - 30 * kSecond;
             return in;
         },
         "No Level 3 data for KTBW (no listing of Base Reflectivity)."},
        {"TDWR",
         [] {
             TRadarStatusInput in = Level3();
             in.site = "TBOS";
             return in;
         },
         "TDWR Level 3 data not yet supported."},
        {"TJUA is no TDWR",
         [] {
             TRadarStatusInput in = Level3();
             // Starts with T just as TBOS does, so the first letter alone must not decide that a
             // site is a TDWR.
             in.site = "TJUA";
             in.level3StatusText = "Idle";
             return in;
         },
         "Idle"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The line depends on nothing but the reading passed in, so the cases need no engine and
        // may run in any order.
        const TRadarStatusLine line = BuildRadarStatusLine(c.input());
        EXPECT_EQ(line.status, c.status);
        EXPECT_EQ(line.colour, c.colour);
        EXPECT_EQ(line.sweepText, c.sweep);
        EXPECT_EQ(line.gauge, c.gauge);
    }
}

TEST(RadarStatusLine, TimeLabelsAndScanLabelResets) {
    TRadarStatusInput in = Level2();
    in.liveSweepTime = core::EncodeDateTime(2021, 7, 29, 12, 38, 48);
    // The sweep time is in UTC: 12:38:48 less five hours is 7:38:48 AM, and the zone name is
    // appended as given.
    in.localUTCOffsetHours = -5;
    in.zone = "CDT";
    TRadarStatusLine line = BuildRadarStatusLine(in);
    // An absent text means the tick leaves the label alone. Here value_or turns it into an empty
    // string, so a missing label fails the comparison instead of throwing.
    EXPECT_EQ(line.timeText.value_or(""), "NRT: 7/29/2021 7:38:48 AM CDT");
    EXPECT_FALSE(line.vcpText); // the engine writes the pattern while data are shown
    EXPECT_TRUE(line.resetAVSET);
    EXPECT_FALSE(line.greyScanLabels);

    // A site switched to without data: the slots still hold the old site's volume; its time is
    // not shown as the new site's.
    in.listingProblem = "No Level 2 data for KTBW.";
    // The sweep time is still set in the reading; the listing problem alone must hide it while
    // liveVolumeShown is false.
    EXPECT_EQ(BuildRadarStatusLine(in).timeText.value_or(""), "NRT: ---");
    // The site's own live volume, shown while its listing or its host fails, keeps its time.
    in.liveVolumeShown = true;
    in.listingProblem = "Level 2 index of KLOT could not be fetched from http://127.0.0.1:9/KLOT/dir.list (HTTP 503 "
                        "Service Unavailable); asking again at 12:59:52 UTC.";
    EXPECT_EQ(BuildRadarStatusLine(in).timeText.value_or(""), "NRT: 7/29/2021 7:38:48 AM CDT");
    in.listingProblem.clear();
    in.hostProblem = "Level 2 host http://127.0.0.1:9 failing (no answer); asking again at 12:59:52 UTC.";
    EXPECT_EQ(BuildRadarStatusLine(in).timeText.value_or(""), "NRT: 7/29/2021 7:38:48 AM CDT");
    // Both marks are cleared again so that the next block sees only the effect of the empty slots.
    in.hostProblem.clear();
    in.liveVolumeShown = false;

    // With neither slot set the line itself writes the dashed time and pattern and greys the scan
    // labels, which it left alone while data were shown.
    in.liveSlotSet = in.previousSlotSet = false;
    line = BuildRadarStatusLine(in);
    EXPECT_EQ(line.timeText.value_or(""), "NRT: ---");
    EXPECT_EQ(line.vcpText.value_or(""), "VCP: --");
    EXPECT_TRUE(line.greyScanLabels);

    TRadarStatusInput l3 = Level3();
    // Level 3 takes its time from the displayed frame under its own PRDT prefix, with a two-digit
    // hour: 14:05:09 reads 02:05:09 PM, where the Level 2 label has 7:38:48.
    l3.displayedFrameTime = core::EncodeDateTime(2021, 7, 29, 14, 5, 9);
    l3.zone = "UTC";
    line = BuildRadarStatusLine(l3);
    EXPECT_EQ(line.timeText.value_or(""), "PRDT: 7/29/2021 02:05:09 PM UTC");
    EXPECT_FALSE(line.resetAVSET);
}

// The default path, the radar index listing nothing for KABR, takes the site's volumes from the
// production host: its newest is a volume of before 2008 (KABR's real volume of 2005-01-01, listed
// under a recent name). It holds legacy radials only, which are not drawn: the map stays empty, and
// the status line says why rather than that it awaits the next scan.
class RadarStatusLineEngine : public level2_load_test::EngineTest {};

TEST_F(RadarStatusLineEngine, ALegacyOnlyVolumeOnTheDefaultPathSaysWhyNothingIsDrawn) {
    Settings.nexradSite = "KABR";
    // The site is kept both as a name and as an index, so the two must be changed together.
    Settings.nexradSiteIdx = uint8_t(*nexrad_engine::SiteIndexOf("KABR"));
    // Two minutes before the real clock, because the engine is not run on kNow; this keeps the
    // listed time within the 20 minute limit, so age is no reason for the text.
    const core::TDateTimeParts p = core::DecodeDateTime(NowUTC() - 120 * kSecond);
    char name[32];
    // Zero padding keeps the date and time at fixed widths; the name takes 20 characters and fits
    // the buffer with its terminator.
    std::snprintf(name, sizeof name, "KABR_%04d%02d%02d_%02d%02d%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                  p.Second);
    const std::string volume = level2_load_test::ReadFixture("nexrad-l2/KABR20050101_000745.gz");
    const std::string base = "/data/nccf/radar/nexrad_level2/KABR/";
    // Each listing line is a size, a space and a name. The size is that of the body served below,
    // and both files must be in place before ApplyNEXRADRadarState sets the engine going.
    service_.Server().ServeFile(base + "dir.list", {.Body = std::to_string(volume.size()) + " " + name + "\r\n"});
    service_.Server().ServeFile(base + name, {.Body = volume});
    ApplyNEXRADRadarState();
    // Nothing may be read from the live slot until the engine has finished its work.
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(Settings.nexradL2DataSource, 1);
    const TNEXRADLevel2FactoryRef live = nexrad_engine::FactoryOf(nexrad_engine::LiveSlot());
    ASSERT_TRUE(live);
    {
        // The volume is read under its factory's lock, and the block releases it before the status
        // input is gathered.
        std::shared_lock lock(live->VolumeLock);
        ASSERT_TRUE(live->InternalVolume);
        EXPECT_TRUE(live->InternalVolume->messageGroups.empty());
        // Together with the empty message groups this shows that the file was fetched and decoded,
        // and that legacy radials are all it holds, not that the load failed.
        EXPECT_GT(live->InternalVolume->legacyRadials, 1000);
    }
    // Unlike the cases above, the reading comes from the running engine, so this also covers
    // GatherRadarStatusInput.
    const TRadarStatusLine line = BuildRadarStatusLine(GatherRadarStatusInput());
    EXPECT_EQ(line.status, "The volume " + std::string(name) +
                               " holds only legacy radials (message 1, volumes before 2008), which are not drawn: "
                               "nothing to show for it");
    EXPECT_EQ(line.colour, RadarStatusRed);
}

} // namespace
