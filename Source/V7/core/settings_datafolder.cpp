// The start-up forms of the two readers: the files of the data folder.
#include "core/globals_files.h"
#include "core/settings.h"

void ReadSettingsINI() {
    ReadSettingsINI(DataFolder);
}

void ReadConfigurationSettingsINI() {
    ReadConfigurationSettingsINI(DataFolder);
}
