// What the started program wires for the warnings: the severe panel's "Watch list..." button, the
// "Severe Warnings" window by its class name, the map click's info text and the overlay's box text.
#include "core/settings.h"
#include "hazards/nws_products_infotext.h"
#include "hazards/warning_control.h"
#include "hazards/watches_list.h"
#include "klix_warning.h"
#include "render/render_overlay.h"
#include "shell/map_chrome.h"
#include "shell/map_interaction.h"
#include "startup_hooks_scope.h"
#include "support/widget_grab.h"

#include <gtest/gtest.h>

TEST(WarningWindowHooks, TheProgramOpensTheWarningWindowsAndFillsTheInfoBox) {
    testsupport::EnsureApplication();
    shelltest::TStartupHooksScope hooks;
    // The info box's lines as a first start reads them, whether or not an earlier test read settings.
    for (auto *line : {&Settings.severeWarningsInfoBoxTextWarningType, &Settings.severeWarningsInfoBoxTextIssued,
                       &Settings.severeWarningsInfoBoxTextExpiration, &Settings.severeWarningsInfoBoxTextStormMotion,
                       &Settings.severeWarningsInfoBoxTextImpactFields})
        *line = true;
    Settings.severeWarningsInfoBoxTextLocations = false;
    ASSERT_TRUE(shell::ChromeHooks.ShowWatchesList);
    shell::ChromeHooks.ShowWatchesList();
    ASSERT_NE(FrmWatchesListIfCreated(), nullptr);
    EXPECT_TRUE(FrmWatchesListIfCreated()->isVisible());
    EXPECT_EQ(FrmWatchesListIfCreated()->windowTitle(), "Severe Watches List");
    shell::ChromeHooks.ShowToolWindow("TFrmWarningControl");
    TFrmWarningControl *control = FrmWarningControl();
    EXPECT_TRUE(control->isVisible());
    EXPECT_EQ(control->windowTitle(), "Severe Warnings");
    testsupport::GrabWidget(*control, "warning_control_shown");

    // The click's info text, read by the overlay pass as box 2, and cleared with the selection.
    const auto warnings = maptest::FixtureHourWarnings();
    const auto klix = std::find_if(warnings.begin(), warnings.end(), maptest::IsKlixTornadoWarning32);
    ASSERT_NE(klix, warnings.end());
    ASSERT_TRUE(shell::MapInteractionHooks.BuildWarningInfoText);
    shell::MapInteractionHooks.BuildWarningInfoText(*klix);
    ASSERT_TRUE(render::OverlayHooks.InfoBoxText);
    MapTime = core::EncodeDateTime(2021, 6, 6, 15, 10);
    const std::string box = render::OverlayHooks.InfoBoxText(2);
    EXPECT_EQ(box.rfind("Tornado Warning\r\nIssued: ", 0), 0u) << box;
    EXPECT_NE(box.find("Storm Motion: N (8\x7f) at 16 MPH"), std::string::npos) << box;
    shell::MapInteractionHooks.ClearWarningInfoText();
    EXPECT_EQ(render::OverlayHooks.InfoBoxText(2), "");
    delete FrmWatchesListIfCreated();
    delete control;
}
