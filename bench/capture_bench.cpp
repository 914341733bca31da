// Video capture at 60 frames a second, 1920 x 1080: how many grabs the encoder could not take in
// time (dropped) against those grabbed, for H.264 and MPEG-4 Part 2. The X server's screen is
// grabbed where DISPLAY is set (run under xvfb-run), else a moving test picture is fed instead.
#include "platform/capture/screen_encoder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::capture::ScreenEncoder;

void BM_Capture1080p60(benchmark::State &state) {
    const bool h264 = state.range(0) == 1;
    const fs::path out = fs::temp_directory_path() / ("viz4_capture_bench_" + std::to_string(::getpid()) + ".mp4");
    uint64_t grabbed = 0, dropped = 0, written = 0;
    for (auto _ : state) {
        ScreenEncoder e;
        e.RegisterInputDevices();
        int frame = 0;
        e.FrameSource = [&frame](platform::capture::SourceFrame &f) {
            f.width = 1920;
            f.height = 1080;
            f.bgra.resize(size_t(1920) * 1080 * 4);
            // A bar that moves each frame, so the encoder has real work.
            for (size_t y = 0; y < 1080; ++y)
                for (size_t x = 0; x < 1920; ++x)
                    f.bgra[(y * 1920 + x) * 4 + 1] = uint8_t((x + size_t(frame) * 8) % 256);
            ++frame;
            return true;
        };
        const int task = e.AddTask("video=0", "-f gdicapture -framerate 60 -capture_offset 0,0 -capture_flags "
                                              "-showframe+client-cursor -s 1920,1080");
        const std::string codec = h264 ? "h264" : "mpeg4";
        if (task < 0 || e.SetOutputFile(task, out.string(), "-r 60 -c:v " + codec + " -s 1920x1080 -q:v 5") < 0 ||
            !e.Start()) {
            state.SkipWithError(e.LastError().c_str());
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        e.Stop();
        const auto c = e.Counters();
        grabbed += c.grabbed;
        dropped += c.dropped;
        written += c.written;
    }
    state.counters["grabbed"] = double(grabbed);
    state.counters["dropped"] = double(dropped);
    state.counters["written"] = double(written);
    state.counters["dropped_pct"] = grabbed ? 100.0 * double(dropped) / double(grabbed) : 0.0;
    std::error_code ec;
    fs::remove(out, ec);
}
BENCHMARK(BM_Capture1080p60)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
