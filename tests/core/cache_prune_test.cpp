/*
 * Checks what cache pruning removes, and when, using real files in a temporary data folder and a
 * fake clock that starts at noon on 1 May 2024. Each test backdates files against that clock, runs
 * one pruning entry point and then looks at what is left on disk. The data folder paths, the
 * configuration, its INI object and the UI hooks are globals, so the fixture sets them before each
 * test and puts the paths, INI object and hooks back afterwards. The timed check also crosses
 * threads: its stamp goes through a hook that the test holds back with a promise.
 */
#include "core/cache_prune.h"

#include "core/globals_files.h"
#include "core/globals_time.h"
#include "core/networking.h"
#include "core/settings.h"
#include "globals_test_support.h"
#include "platform/os/mem_ini_file.h"
#include "platform/os/thread_pool.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <future>
#include <thread>

namespace fs = std::filesystem;
using globalstest::TempFolder;
using globalstest::WriteTestFile;

namespace {

class CachePruning : public ::testing::Test {
protected:
    void SetUp() override {
        clock.Install();
        core::SetDataFolderPaths(root.path());
        fs::create_directories(DataFolder);
        // Starting from null lets a test read a later non-null pointer as proof that stamping
        // created the object.
        ConfigurationINI.reset();
        savedHooks = net::UIHooks();
    }
    void TearDown() override {
        // A test's hook captures its local variables by reference, so it must not outlive that
        // test.
        net::UIHooks() = savedHooks;
        ConfigurationINI.reset();
        core::SetDataFolderPaths("");
    }

    // Writes a file (or with Target, a link) whose last write lies Hours before the local time now.
    std::string Aged(const std::string &relative, double hours, const std::string &target = "") {
        const std::string path = DataFolder + relative;
        if (target.empty()) {
            WriteTestFile(path, "x");
        } else {
            // Unlike a test file, a link gets no help with its parent folder, which must exist
            // before the link is made.
            fs::create_directories(fs::path(path).parent_path());
            fs::create_symlink(target, path);
        }
        // TDateTime counts days, so 6.5 hours become about 0.27. The age is taken from local time
        // and then converted, because file times are kept in UTC.
        const TDateTime utc = core::LocalToUTC(clock.Local() - hours / 24.0);
        const double unixSeconds = core::DateTimeToUnix(utc);
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(std::floor(unixSeconds));
        times[0].tv_nsec = times[1].tv_nsec = 0;
        // AT_SYMLINK_NOFOLLOW ages the link itself; without it the target would be backdated and
        // the link would stay new.
        EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
        return path;
    }

    testsupport::TFakeClock clock{core::EncodeDateTime(2024, 5, 1, 12, 0, 0)};
    TempFolder root;
    net::TNetworkUIHooks savedHooks;
};

// Looks at the entry itself, so a link whose target is gone still counts as existing.
bool Exists(const std::string &path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

} // namespace

TEST_F(CachePruning, OldFilesGoByTheirFoldersLimits) {
    TempFolder outside;
    const std::string target = outside / "keep.dat";
    WriteTestFile(target, "outside");
    struct Case {
        std::string path;
        double hours;
        bool kept;
        std::string linkTarget = "";
    };
    // Ages lie close to the limits: Level2 must cut between 5.9 and 6.5 hours, Level3 between 9.5
    // and 10.5. The 839 hours in Long are one short of 35 days. Hidden files and links age like
    // others, while geodata is kept even at 10000 hours.
    const std::vector<Case> cases = {
        {"Level2/old.ar2v", 6.5, false},
        {"Level2/new.ar2v", 5.9, true},
        {"Level3/a/b/deep.nids", 10.5, false},
        {"Level3/a/fresh.nids", 9.5, true},
        {"MRMS/.hidden", 2.5, false},
        {"Long/month.dat", 839, true},
        {"Tropical/link.dat", 151, false, target},
        {"geodata/not_a_cache.dat", 10000, true},
    };
    for (const Case &c : cases)
        Aged(c.path, c.hours, c.linkTarget);
    DeleteCacheFiles();
    for (const Case &c : cases)
        EXPECT_EQ(Exists(DataFolder + c.path), c.kept) << c.path;
    // Folders stay, a link's target stays, and absent cache folders were passed over.
    EXPECT_TRUE(fs::is_directory(DataFolder + "Level3/a/b"));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_FALSE(fs::exists(DataFolder + "NDFD"));
}

TEST_F(CachePruning, MaskSelectsInTheTopFolderOnlyAndNothingOutsideIsTouched) {
    Aged("Raster/old.dat", 20);
    Aged("Raster/old.txt", 20);
    Aged("Raster/sub/old.txt", 20);
    Aged("Raster/new.dat", 1);
    // The limit is in hours, so 20 is over it and 1 is under. The mask holds back old.txt at the
    // top, but the same name in sub goes.
    DeleteOldFiles(DataFolder + "Raster", "*.dat", 10);
    EXPECT_FALSE(Exists(DataFolder + "Raster/old.dat"));
    EXPECT_TRUE(Exists(DataFolder + "Raster/old.txt"));
    EXPECT_FALSE(Exists(DataFolder + "Raster/sub/old.txt"));
    EXPECT_TRUE(Exists(DataFolder + "Raster/new.dat"));

    // A folder outside the data folder, or reached through a linked folder, is left alone.
    TempFolder outside;
    const std::string far = outside / "old.dat";
    WriteTestFile(far, "x");
    // Dating the file to 1970 rules out its age as the reason it survives.
    timespec past[2] = {{0, 0}, {0, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, far.c_str(), past, 0), 0);
    DeleteOldFiles(outside.path(), "*", 1);
    fs::create_symlink(outside.path(), DataFolder + "Obs");
    DeleteOldFiles(DataFolder + "Obs", "*", 1);
    // With a trailing slash the path resolves to the linked folder instead of the link, so both
    // spellings are tried.
    DeleteOldFiles(DataFolder + "Obs/", "*", 1);
    EXPECT_TRUE(fs::exists(far));
}

TEST_F(CachePruning, AStampBeyondSixHoursStartsOnePassStampedOnTheUIThread) {
    std::atomic<int> blockingCalls{0};
    std::thread::id stampThread;
    // The program's UI thread runs the stamp only after the tick that started the pass has returned:
    // the stamp waits here until the test thread's next tick has been checked.
    std::promise<void> ticked;
    std::shared_future<void> tickedDone = ticked.get_future().share();
    // Stands in for the UI thread by running the function on the calling thread. It blocks until
    // the promise is set, so the stamp cannot land before the next tick is checked.
    net::UIHooks().RunOnUIThread = [&, tickedDone](std::function<void()> fn, bool blocking) {
        blockingCalls += blocking ? 1 : 0;
        stampThread = std::this_thread::get_id();
        tickedDone.wait();
        fn();
    };
    Aged("METAR/old.txt", 41);

    Configuration.lastCacheClear = clock.UTC() - 5.9 / 24;
    EXPECT_EQ(VIZ4CheckCacheClear(), nullptr);
    // The clock set back: a stamp 7 hours ahead also starts a pass, and only one.
    Configuration.lastCacheClear = clock.UTC() + 7.0 / 24;
    const auto task = VIZ4CheckCacheClear();
    ASSERT_NE(task, nullptr);
    // The old stamp is still 7 hours off here, so only the pass already under way can explain the
    // null result.
    EXPECT_EQ(VIZ4CheckCacheClear(), nullptr);
    ticked.set_value();
    // Waiting also makes it valid to read stampThread, a plain variable written by the other
    // thread.
    ASSERT_TRUE(task->Wait());

    EXPECT_FALSE(Exists(DataFolder + "METAR/old.txt"));
    EXPECT_EQ(blockingCalls.load(), 1);
    EXPECT_NE(stampThread, std::this_thread::get_id());
    ASSERT_NE(ConfigurationINI, nullptr);
    EXPECT_EQ(Configuration.lastCacheClear.load(), clock.UTC());
    TMemIniFile written(DataFolder + "VIZ4ConfigurationSettings.ini");
    EXPECT_NEAR(written.ReadDateTime("General", "LastCacheClear", 0), clock.UTC(), 1.0 / 86400);
}

TEST_F(CachePruning, ManualClearPrunesAndStampsWithoutADataFolderNothingIsStamped) {
    Aged("Misc/old.txt", 51);
    // The stamp is already current, so a timed check would start nothing; the manual clear must
    // prune regardless.
    Configuration.lastCacheClear = clock.UTC();
    core::ManualCacheClear();
    EXPECT_FALSE(Exists(DataFolder + "Misc/old.txt"));
    TMemIniFile written(DataFolder + "VIZ4ConfigurationSettings.ini");
    EXPECT_NEAR(written.ReadDateTime("General", "LastCacheClear", 0), clock.UTC(), 1.0 / 86400);

    // With the INI object gone and no data folder, stamping must neither create the object nor
    // move the value from 1.
    ConfigurationINI.reset();
    core::SetDataFolderPaths("");
    Configuration.lastCacheClear = 1;
    StampCacheClear();
    EXPECT_EQ(ConfigurationINI, nullptr);
    EXPECT_EQ(Configuration.lastCacheClear.load(), 1);
}

TEST_F(CachePruning, SizeSumIsSixtyFourBitAndSkipsTheUncountedFolders) {
    int64_t counted = 0;
    for (const core::TCacheAgeLimit &row : core::CacheAgeLimits) {
        const std::string file = DataFolder + row.Folder + "/sub/f.bin";
        WriteTestFile(file, "");
        const bool isCounted = std::string(row.Folder) != "CustomRadar" && std::string(row.Folder) != "MRMS" &&
                               std::string(row.Folder) != "Obs" && std::string(row.Folder) != "Long";
        // Sparse files: sizes beyond 32 bits cost nothing.
        const int64_t size = (int64_t(1) << 31) + 1048576;
        // Each file is 2^31 + 1048576 bytes, which is 2049 MB, so a single one already overflows a
        // signed 32-bit sum.
        fs::resize_file(file, static_cast<uintmax_t>(size));
        counted += isCounted ? size : 0;
    }
    EXPECT_EQ(core::CacheFilesSize(), counted);
    // The size is a whole number of megabytes, so the division loses nothing: two counted folders
    // would give 4098MB.
    EXPECT_EQ(core::CacheSizeText(), std::to_string(counted / 1048576) + "MB");
}
