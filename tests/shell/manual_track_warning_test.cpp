// A manual storm track made from a warning's tracking arrow: the New Orleans office's tornado warning
// of 2021-06-06 15:01 (TIME...MOT...LOC 1501Z 188DEG 14KT 2933 8963, decoded by the warnings' own
// reader) gives a track from the storm's point along its motion, finished by the next frame; a
// second click on an arrow clears it.
#include "klix_warning.h"

#include "hazards/vector_display_tracking.h"
#include "radar_display/manual_tracking.h"
#include "render/render.h"
#include "render/render_interaction.h"
#include "shell/map_interaction.h"
#include "shell/radar_tools_hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

TEST(ManualTrackFromWarning, KLIXTornadoWarningMotion) {
    const std::vector<TNWSPolygonWarning> warnings = maptest::FixtureHourWarnings();
    const auto klix = std::find_if(warnings.begin(), warnings.end(), maptest::IsKlixTornadoWarning32);
    ASSERT_NE(klix, warnings.end());
    ASSERT_FALSE(klix->trackingStates.empty());
    const TNWSWarningTrackingInfo &info = klix->trackingStates.front();
    EXPECT_EQ(info.tracking_speed, 14);
    EXPECT_EQ(info.tracking_dir, 188);
    ASSERT_EQ(info.tracking_vertices.size(), 1u);

    // The warning layer's tracking object of this report (longitudes west are negative on the map).
    TSevereWarningTrackingAndImpactData o;
    o.IDString = "TOKLIX321501";
    o.tStart = info.tracking_time;
    o.trackingPt = glm::vec2(-info.tracking_vertices[0].X / 100.0f, info.tracking_vertices[0].Y / 100.0f);
    o.trackingSpeed = uint16_t(info.tracking_speed);
    o.trackingDir = uint16_t(info.tracking_dir);
    o.trackingVertices = {o.trackingPt};
    hazards::TTrackingObjectSetPair &pair = hazards::WarningTrackingObjectSets;
    pair.Sets[0] = {o};
    pair.Rendered = &pair.Sets[0];

    shell::InstallRadarToolHooks();
    Settings.nexradManualTracksExtrapolationTime = 60;
    radar_display::FinalizeManualStormTracking();
    ASSERT_TRUE(shell::MapInteractionHooks.ManualTrackFromWarningTrack(0));
    EXPECT_EQ(render::ManualStormTrackState.load(), 2);
    EXPECT_EQ(render::ManualTrackPoints.load(), std::vector<glm::vec2>{o.trackingPt});
    EXPECT_TRUE(ManualStormTrackPlacementPending.exchange(false));
    // The frame's placement draws from the storm's point to where it is in an hour, and finishes.
    PlaceManualStormTrack();
    EXPECT_EQ(render::ManualStormTrackState.load(), 3);
    const TManualStormTrackMotion m = ManualStormTrackMotion.load();
    EXPECT_EQ(m.timeOrigin, info.tracking_time);
    EXPECT_EQ(m.warningIndex, 0);
    EXPECT_EQ(m.start, o.trackingPt);
    // Moving towards 8 degrees (from 188) at 14 knots: 16.1 statute miles in the hour. The flat
    // longitude/latitude bearing at 29 N differs a little from the great-circle one.
    EXPECT_NEAR(m.distance, 14 * 1.15078, 0.05);
    EXPECT_NEAR(m.heading,
                std::atan2(std::sin(8 * M_PI / 180) / std::cos(29.33 * M_PI / 180), std::cos(8 * M_PI / 180)) * 180 /
                    M_PI,
                0.2);
    // A click on an arrow while the warning's track is on show clears it.
    ASSERT_TRUE(shell::MapInteractionHooks.ManualTrackFromWarningTrack(0));
    EXPECT_EQ(render::ManualStormTrackState.load(), 0);
    EXPECT_EQ(hazards::WarningTrackSelectedIndex.load(), -1);
    radar_display::FinalizeManualStormTracking();
    pair.Reset();
}
