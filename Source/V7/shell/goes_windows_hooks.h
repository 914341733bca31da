// The GOES-R windows of the imagery library in the program: their calls into the map window, the
// pickers and the large text window, the menu and frame commands that open them, the extended
// window's download spinner and its refresh after a product status change.
#pragma once

namespace shell {

void InstallGOESWindowHooks();

} // namespace shell
