// The decoder runners and the byte-range copy.
#include "core/globals_files.h"
#include "core/globals_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class GlobalsProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = fs::temp_directory_path() /
              ("viz4_process_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(Dir);
        fs::create_directories(Dir);
    }
    void TearDown() override { fs::remove_all(Dir); }
    std::string Write(const std::string &name, const std::string &bytes) {
        const std::string path = (Dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string Read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path Dir;
};

} // namespace

TEST_F(GlobalsProcessTest, CopyFileByteRangeCopiesTheHalfOpenRange) {
    const std::string src = Write("src.bin", "0123456789");
    const std::string dst = (Dir / "dst.bin").string();
    CopyFileByteRange(src, dst, 2, 7);
    EXPECT_EQ(Read(dst), "23456");
    CopyFileByteRange(src, dst, 0, 10); // the whole file replaces the earlier copy
    EXPECT_EQ(Read(dst), "0123456789");
}

TEST_F(GlobalsProcessTest, CopyFileByteRangeWritesNothingForBadRanges) {
    const std::string src = Write("src.bin", "0123456789");
    struct Case {
        int64_t start, end;
    };
    for (Case c : {Case{3, 11}, Case{5, 5}, Case{6, 2}, Case{-1, 4}}) {
        const std::string dst = (Dir / ("dst" + std::to_string(c.start) + "_" + std::to_string(c.end))).string();
        CopyFileByteRange(src, dst, c.start, c.end);
        EXPECT_FALSE(fs::exists(dst)) << c.start << ".." << c.end;
    }
    CopyFileByteRange((Dir / "missing").string(), (Dir / "out").string(), 0, 1);
    EXPECT_FALSE(fs::exists(Dir / "out"));
    // Only the destination itself appears: no temporary is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);
}

TEST_F(GlobalsProcessTest, DecoderCommandLineStartsWithTheDecoderPath) {
    const std::string saved = DegribPath;
    DegribPath = "/data folder/VIZ4/degrib";
    const TProcessCommandLine line = DegribCommandLine({"/a b/file.grib2", "-I"});
    DegribPath = saved;
    EXPECT_EQ(line, (TProcessCommandLine{"/data folder/VIZ4/degrib", "/a b/file.grib2", "-I"}));
}

TEST_F(GlobalsProcessTest, CaptureRunnerReturnsOutputAndRunsInTheGivenFolder) {
    std::string output;
    RunProcessCaptureOutput({"/bin/sh", "-c", "pwd -P; echo err 1>&2"}, Dir.string(), output);
    EXPECT_EQ(output, fs::canonical(Dir).string() + "\nerr\n");
    RunProcessCaptureOutput({(Dir / "no-such-decoder").string(), "-V"}, Dir.string(), output);
    EXPECT_EQ(output, "");
}

TEST_F(GlobalsProcessTest, WaitingRunnerDiscardsOutputAndReturnsForMissingPrograms) {
    const std::string marker = (Dir / "done").string();
    RunHiddenProcessAndWait({"/bin/sh", "-c", "head -c 5000000 /dev/zero; echo > \"$0\"", marker});
    EXPECT_TRUE(fs::exists(marker));
    RunHiddenProcessAndWait({(Dir / "no-such-decoder").string()});
}

TEST_F(GlobalsProcessTest, RunnersEndTheChildWhenTheProgramCloses) {
    ApplicationClosing = true;
    const auto start = std::chrono::steady_clock::now();
    RunHiddenProcessAndWait({"sleep", "30"});
    std::string output;
    RunProcessCaptureOutput({"/bin/sh", "-c", "echo started; sleep 30"}, Dir.string(), output);
    ApplicationClosing = false;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(GlobalsProcessTest, HungChildIsKilledAfterTheTimeOut) {
    const uint32_t saved = core::ChildProcessTimeoutMs;
    core::ChildProcessTimeoutMs = 200;
    std::string output;
    RunProcessCaptureOutput({"/bin/sh", "-c", "echo partial; sleep 30"}, Dir.string(), output);
    core::ChildProcessTimeoutMs = saved;
    EXPECT_EQ(output, "partial\n");
}
