// The layer controls of the basic-layers and surface-observations frames and the main window's
// loop-length spin, kept in step with ProductsStatus. The frames plug in by object name
// ("BasicLayersFrame", "SurfaceUIFrame" under the main window) and their controls are found by
// their own object names (sRadioButton1, sCheckBox28, ...).
#pragma once

#include <functional>

// True while UpdateLayerControlsFromProductStatus sets controls: clicks it raises write nothing back.
extern bool UpdatingLayerControls;

// Sets the controls from ProductsStatus (nothing without the basic-layers frame).
void UpdateLayerControlsFromProductStatus();
// Reads the controls back into ProductsStatus, saves it, starts the loaders and asks the METAR
// display for the reload the change needs.
void ReadProductStatusFromLayerControls();
// Shows the open side-bar tab again after a bulk change.
void RefreshHeaderTabs();

namespace shell {

// The product framework's routines as the layer controls and the timeline bar call them; an empty
// member calls the framework's own. Tests put in spies.
struct TProductCalls {
    std::function<void()> SaveProductStatus;
    std::function<void()> StartProductLoaders;
    std::function<void()> ForceRefreshAllProducts;
    std::function<void()> RenderFrame; // one frame now
    // The header's tab refresh (UpdateHeaderTabUI with the current tab) and the extended satellite
    // window's re-read; empty until those windows exist.
    std::function<void()> UpdateHeaderTabUI;
    std::function<void()> RefreshExtendedSatelliteWindow;
};
extern TProductCalls ProductCalls;

void CallSaveProductStatus();
void CallStartProductLoaders();
void CallForceRefreshAllProducts();
void CallRenderFrame();

} // namespace shell
