// Child processes of the program and the GRIB decoder runner.
//
// Gridded products are decoded by the decoder program "degrib" in the data folder (DegribPath),
// run as a child process. Command lines are argument lists: the program path, then each argument
// as one item, never one string for a shell, so paths with blanks or quotes in them stay whole.
// Two runners serve all callers: one returns what the child printed (inventories, metadata and
// probe runs, whose answers are read from the text), the other only waits (decodes whose results
// the child writes to files). Both end the child after a time-out and when the program closes.
#pragma once

#include "core/globals.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// A child's command line: program path first, then the arguments.
using TProcessCommandLine = std::vector<std::string>;

// The decoder's command line with the given arguments: DegribPath, then Args.
TProcessCommandLine DegribCommandLine(std::initializer_list<std::string> Args);
TProcessCommandLine DegribCommandLine(const std::vector<std::string> &Args);

// Runs the command line without a window, with WorkingFolder as its folder (empty: the data
// folder), and returns everything the child wrote to its standard output and standard error once
// it has ended. Output is empty when the child could not be started.
void RunProcessCaptureOutput(const TProcessCommandLine &CommandLine, const std::string &WorkingFolder,
                             std::string &Output);
// Runs the command line in the program's folder, discards its output and returns when it has ended.
void RunHiddenProcessAndWait(const TProcessCommandLine &CommandLine);

// When EndOffset > StartOffset and the source holds at least EndOffset bytes: creates DestFile
// (replacing it) with the source's bytes from StartOffset up to, not including, EndOffset, copied in
// 1 MiB blocks; otherwise does nothing. The copy is written to a temporary name and renamed.
void CopyFileByteRange(const std::string &SourceFile, const std::string &DestFile, int64_t StartOffset,
                       int64_t EndOffset);

namespace core {

// Longest a child may run before it is killed, in milliseconds (both runners).
extern std::atomic<uint32_t> ChildProcessTimeoutMs;

// Ends every running child (the runners then return); called when the program shuts down.
void KillChildProcesses();

} // namespace core
