// Program start: single instance, crash reports, the application object and the main window.
#pragma once

int VIZ4Main(int argc, char** argv);
