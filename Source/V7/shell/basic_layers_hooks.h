// The basic layers frame and the lightning layer in the program: the frame's calls into the main
// window (read-back of the layer controls, option panels, tool windows, the palette buttons), the
// warnings layer's counts it shows, the download spinners of raster groups 0 to 2, and the
// lightning loader, layer and windows.
#pragma once

namespace shell {

void InstallBasicLayersHooks();

} // namespace shell
