// The hourly analyses in the program: precipitation typing (its manager, the typing textures the
// radar display, the national radar and the MRMS overlay read, the radar site it is built around)
// and the RAP analyses (severe parameters, mesoanalysis and difference fields with their layers,
// legends, probe ranges and palette pickers).
#pragma once

namespace shell {

void InstallAnalysisHooks();
// Ends the analysis managers at the program's end.
void FreeAnalysisManagers();

} // namespace shell
