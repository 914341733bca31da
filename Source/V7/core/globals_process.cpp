#include "core/globals_process.h"

#include "core/globals_files.h"
#include "platform/os/process.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace core {

// Five minutes: far beyond the longest decode of a national mosaic, short enough that a hung
// child does not hold a loader for the rest of the run.
std::atomic<uint32_t> ChildProcessTimeoutMs{300000};

void KillChildProcesses() {
    platform::os::KillAllChildProcesses();
}

} // namespace core

namespace {

platform::os::ProcessOptions ChildOptions() {
    platform::os::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(core::ChildProcessTimeoutMs.load());
    options.cancel = [] { return ApplicationClosing.load(); };
    return options;
}

} // namespace

TProcessCommandLine DegribCommandLine(std::initializer_list<std::string> Args) {
    return DegribCommandLine(std::vector<std::string>(Args));
}

TProcessCommandLine DegribCommandLine(const std::vector<std::string> &Args) {
    TProcessCommandLine line;
    line.reserve(Args.size() + 1);
    line.push_back(DegribPath);
    line.insert(line.end(), Args.begin(), Args.end());
    return line;
}

void RunProcessCaptureOutput(const TProcessCommandLine &CommandLine, const std::string &WorkingFolder,
                             std::string &Output) {
    Output.clear();
    platform::os::ProcessOptions options = ChildOptions();
    options.workingFolder = WorkingFolder.empty() ? DataFolder : WorkingFolder;
    options.captureOutput = true;
    platform::os::ProcessResult result = platform::os::RunProcess(CommandLine, options);
    if (result.started)
        Output = std::move(result.output);
}

void RunHiddenProcessAndWait(const TProcessCommandLine &CommandLine) {
    platform::os::ProcessOptions options = ChildOptions();
    options.captureOutput = false;
    platform::os::RunProcess(CommandLine, options);
}

void CopyFileByteRange(const std::string &SourceFile, const std::string &DestFile, int64_t StartOffset,
                       int64_t EndOffset) {
    if (StartOffset < 0 || EndOffset <= StartOffset)
        return;
    std::ifstream in(SourceFile, std::ios::binary);
    if (!in)
        return;
    in.seekg(0, std::ios::end);
    if (static_cast<int64_t>(in.tellg()) < EndOffset)
        return;
    in.seekg(StartOffset, std::ios::beg);
    const std::string temp = DestFile + ".part" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return;
        std::vector<char> block(1 << 20);
        int64_t left = EndOffset - StartOffset;
        while (left > 0) {
            const std::streamsize n = static_cast<std::streamsize>(std::min<int64_t>(left, block.size()));
            if (!in.read(block.data(), n) || !out.write(block.data(), n)) {
                out.close();
                std::remove(temp.c_str());
                return;
            }
            left -= n;
        }
        if (!out.flush()) {
            out.close();
            std::remove(temp.c_str());
            return;
        }
    }
    if (std::rename(temp.c_str(), DestFile.c_str()) != 0)
        std::remove(temp.c_str());
}
