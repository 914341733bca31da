// The radar tools in the program: the radar control dialog, the manual storm track with its window,
// the storm track stems of the warning captions and boxes, and the impacted-city lists of the storm
// cell tracking mode, with what the map window, the keyboard, the side bar and the radar engine ask
// of them.
#pragma once

namespace shell {

void InstallRadarToolHooks();
// Program end: the two windows go.
void FreeRadarToolWindows();

} // namespace shell
