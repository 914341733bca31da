// The custom radar dialog in the program: the menu item that opens it and the pickers it calls.
#pragma once

namespace shell {

void InstallCustomRadarHooks();

} // namespace shell
