// The start-up time line: with VIZ4_STARTUP_TIMES=1 in the environment the program prints, once each,
// the moments of its start (splash shown, main window shown, first frame, first frame with map lines,
// each loader's first request, each layer's first drawing) as milliseconds since the process began,
// one line each on its standard output:
//   VIZ4 start-up: 1234 ms first frame
// Without the variable nothing is recorded and each call returns at once.
#pragma once

#include <cstdint>
#include <string>

namespace core {

// Whether the time line was asked for (read once, at the first call).
bool StartupTimelineOn();

// Milliseconds since the process began (its start as the system recorded it, before any library
// was loaded).
int64_t MillisecondsSinceProcessStart();

// Prints the moment `what` the first time it is marked; later marks of the same text print nothing.
void MarkStartupMoment(const std::string &what);

// The first request of the calling thread (named after the loader it runs): marks "first request
// <thread> <address path>".
void MarkFirstRequestOfThread(const std::string &url);

} // namespace core
