// The data folder rule, path and file routines, archive extraction and the start-up error log.
#include "core/globals.h"

#include "core/globals_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

namespace fs = std::filesystem;
using globalstest::EnvOverride;
using globalstest::TempFolder;
using globalstest::WriteTestFile;

namespace {

// Returns the file's bytes. A failed read is recorded as a test failure, but the test goes on.
std::string ReadText(const std::string& path) {
    std::string bytes;
    EXPECT_TRUE(core::ReadFileBytes(path, bytes)) << path;
    return bytes;
}

// Lays out an application-data root; with the decoder program it is a complete one.
void MakeRoot(const std::string& root, bool withDecoder) {
    fs::create_directories(root + "/VIZ4");
    if (withDecoder)
        WriteTestFile(root + "/VIZ4/degrib", "#!/bin/sh\n");
}

// Points both application-data locations into one temporary folder through the XDG variables.
// Member order matters: the paths are built from temp and the overrides from the paths, and
// members are initialised in the order they are declared.
class DataFolderRule : public ::testing::Test {
protected:
    TempFolder temp;
    std::string perUser = temp / "home/.local/share";
    std::string allUsers = temp / "usr/share";
    EnvOverride dataHome{"XDG_DATA_HOME", perUser};
    // The variable is a colon-separated list; the tests expect its first entry to be taken as the
    // all-users folder.
    EnvOverride dataDirs{"XDG_DATA_DIRS", allUsers + ":" + temp.path() + "/other"};

    // Clears the global paths so that a later test does not inherit this test's temporary folder.
    void TearDown() override { core::SetDataFolderPaths(""); }
};

// Both roots are complete here, so the order of preference alone decides. The other folders must
// then all be derived from the chosen root.
TEST_F(DataFolderRule, PerUserFolderWithTheDecoderWins) {
    MakeRoot(perUser, true);
    MakeRoot(allUsers, true);
    std::string message;
    ASSERT_TRUE(core::ChooseDataFolder(message));
    EXPECT_EQ(AppDataRoot, perUser);
    EXPECT_EQ(DataFolder, perUser + "/VIZ4/");
    EXPECT_EQ(DegribPath, perUser + "/VIZ4/degrib");
    // The command form carries quotes, so a path containing blanks remains one word.
    EXPECT_EQ(DegribCommand, "\"" + perUser + "/VIZ4/degrib\"");
    EXPECT_EQ(RasterFolder, perUser + "/VIZ4/Raster/");
    EXPECT_EQ(MiscFolder, perUser + "/VIZ4/Misc/");
    EXPECT_EQ(BackgroundCacheFolder, perUser + "/VIZ4/background_cache/");
}

// Having a VIZ4 folder is not enough: without the decoder file the per-user root is passed over.
TEST_F(DataFolderRule, AllUsersFolderWhenThePerUserOneLacksTheDecoder) {
    MakeRoot(perUser, false);
    WriteTestFile(perUser + "/VIZ4/degrib.exe", "old"); // the Windows name does not count
    MakeRoot(allUsers, true);
    std::string message;
    ASSERT_TRUE(core::ChooseDataFolder(message));
    EXPECT_EQ(AppDataRoot, allUsers);
    EXPECT_EQ(DataFolder, allUsers + "/VIZ4/");
    EXPECT_EQ(DegribPath, allUsers + "/VIZ4/degrib");
}

TEST_F(DataFolderRule, NeitherFolderGivesTheMessageNamingTheAllUsersFolder) {
    MakeRoot(perUser, false);
    fs::create_directories(allUsers + "/VIZ4/degrib"); // a folder of that name is no decoder
    std::string message;
    EXPECT_FALSE(core::ChooseDataFolder(message));
    EXPECT_EQ(message, "VIZ4 startup failed because the expected application data directory (" + allUsers +
                           "/VIZ4) was not correctly installed.");
    // A failed choice leaves the data folder empty rather than pointing at an incomplete root.
    EXPECT_EQ(DataFolder, "");
}

TEST_F(DataFolderRule, SpecialFolders) {
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA), perUser);
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_COMMON_APPDATA), allUsers);
    // A number that is neither of the two known folder constants gives an empty path.
    EXPECT_EQ(GetSpecialFolderPath(5), "");
}

// The two results are separate: for "Missing" the sibling path is still recorded, but the cache
// stays in the program's own folder because the sibling does not exist. Names with a separator or
// ".." record no sibling at all.
TEST(GlobalsPaths, SiblingBackgroundCacheIsTakenOnlyWhenItExists) {
    TempFolder temp;
    const std::string root = temp.path();
    fs::create_directories(root + "/Other/data/background_cache");
    const struct {
        const char *name;
        std::string sibling, cache;
    } cases[] = {
        {"", "", root + "/VIZ4/background_cache/"},
        {"Other", root + "/Other/data/background_cache/", root + "/Other/data/background_cache/"},
        {"Missing", root + "/Missing/data/background_cache/", root + "/VIZ4/background_cache/"},
        // Only a single folder name below the application-data folder counts.
        {"../Other", "", root + "/VIZ4/background_cache/"},
        {"a/b", "", root + "/VIZ4/background_cache/"},
        {"..", "", root + "/VIZ4/background_cache/"},
    };
    for (const auto &c : cases) {
        // Laying out the paths again for each case keeps the cache chosen for "Other" from
        // carrying over into "Missing".
        core::SetDataFolderPaths(root);
        core::ChooseBackgroundCacheFolder(c.name);
        EXPECT_EQ(SiblingBackgroundCacheFolder, c.sibling) << c.name;
        EXPECT_EQ(BackgroundCacheFolder, c.cache) << c.name;
    }
    core::SetDataFolderPaths("");
    SiblingBackgroundCacheFolder.clear();
}

TEST(GlobalsPaths, ExpandResolveAndSafeNames) {
    core::SetDataFolderPaths("/data");
    // The macro stands for the VIZ4 folder below the root, not the root itself, and backslashes
    // after it become slashes.
    EXPECT_EQ(ExpandDataFolderMacro("%APPDATA%/geodata/x.shp"), "/data/VIZ4/geodata/x.shp");
    EXPECT_EQ(ExpandDataFolderMacro("%APPDATA%\\geodata\\x.shp"), "/data/VIZ4/geodata/x.shp");
    EXPECT_EQ(ExpandDataFolderMacro("%appdata%/x"), "%appdata%/x"); // exact case only
    core::SetDataFolderPaths("");

    // The base loses its file name first, then each ".." removes one folder: /pf/ with
    // ../icons/a.png gives /icons/a.png. On a web base, surplus ".." steps stop at the host, so
    // four of them from /pf/ still stay on h.org. Absolute paths and full addresses ignore the
    // base's folder.
    const std::pair<std::pair<std::string, std::string>, std::string> resolve[] = {
        {{"/pf/storms.txt", "../icons/a.png"}, "/icons/a.png"},
        {{"/pf/storms.txt", "icons\\a.png"}, "/pf/icons/a.png"},
        {{"/pf/storms.txt", "/abs/b.png"}, "/abs/b.png"},
        {{"/pf/storms.txt", "https://x.org/a.png"}, "https://x.org/a.png"},
        {{"https://h.org/pf/list.txt", "../icons/a.png"}, "https://h.org/icons/a.png"},
        {{"https://h.org/pf/list.txt", "../../../../etc/passwd"}, "https://h.org/etc/passwd"},
        {{"https://h.org/pf/list.txt", "/root.png"}, "https://h.org/root.png"},
    };
    for (const auto& [in, out] : resolve)
        EXPECT_EQ(ResolveRelativePath(in.first, in.second), out) << in.second;

    // Forbidden characters become blanks, runs of blanks shrink to one and the ends are trimmed.
    // That is why "*?" in the next case leaves a single blank.
    EXPECT_EQ(MakeSafeFileName("  My: style / 2 "), "My style 2");
    EXPECT_EQ(MakeSafeFileName("a*?b|c"), "a b c");
    EXPECT_TRUE(IsWebAddress("http://a"));
    EXPECT_TRUE(IsWebAddress("FTP://a"));
    EXPECT_TRUE(IsWebAddress("HttpS://a"));
    EXPECT_FALSE(IsWebAddress("/http"));
}

// Runs the queries first on a missing file, where they must return zero or false instead of
// throwing, and then on a small tree with known sizes.
TEST(GlobalsFiles, QueriesNeverRaise) {
    TempFolder temp;
    const std::string file = temp / "a.dat";
    EXPECT_EQ(GetFileSizeOrZero(file), 0);
    EXPECT_EQ(FileLastWriteTime(file), 0.0);
    EXPECT_EQ(FileCreationTime(file), 0.0);
    // A missing file counts as not unlocked, so a true result also tells the caller that the file
    // exists.
    EXPECT_FALSE(IsFileUnlocked(file));
    EXPECT_NO_THROW(DeleteFileIfExists(file));

    WriteTestFile(file, "12345");
    WriteTestFile(temp / "b.dat", "123");
    WriteTestFile(temp / "sub/c.dat", "1234567");
    // Its ten bytes must turn up in none of the sums below, because hidden folders are skipped.
    WriteTestFile(temp / ".hidden/d.dat", "1234567890");
    EXPECT_EQ(GetFileSizeOrZero(file), 5);
    EXPECT_NEAR(FileLastWriteTime(file), NowLocal(), 60.0 / 86400);
    // Only a.dat and b.dat lie directly in the folder; the file in sub is not counted.
    EXPECT_EQ(CountFilesInFolder(temp.path()), 2);
    EXPECT_EQ(FolderSize(temp.path(), false), 8);
    // The flat sum is 5 + 3 = 8 and the recursive one adds 7 from sub for 15. A trailing slash on
    // the folder changes nothing.
    EXPECT_EQ(FolderSize(temp.path() + "/", true), 15);
    DeleteFileIfExists(file);
    EXPECT_FALSE(fs::exists(file));
}

TEST(GlobalsFiles, UnlockedOnlyWhenNobodyHoldsTheFile) {
    TempFolder temp;
    const std::string file = temp / "cache.dat";
    WriteTestFile(file, "x");
    EXPECT_TRUE(IsFileUnlocked(file));
    {
        // No lock is taken here: the open descriptor alone must make the file count as in use.
        const int reader = open(file.c_str(), O_RDONLY);
        EXPECT_FALSE(IsFileUnlocked(file)); // even a read-only handle of ours counts
        close(reader);
    }
    EXPECT_TRUE(IsFileUnlocked(file));
    // Another process's lock.
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(file.c_str(), O_RDONLY);
        flock(fd, LOCK_SH);
        // The sleep caps the child's life at 30 seconds should the parent die before killing it.
        // _exit then ends it without running the test program's own exit handlers.
        sleep(30);
        _exit(0);
    }
    bool sawLock = false;
    // Nothing signals when the child has its lock, so the parent polls up to 500 times at 10 ms,
    // about five seconds.
    for (int i = 0; i < 500 && !sawLock; ++i) {
        sawLock = !IsFileUnlocked(file);
        usleep(10000);
    }
    // The child is killed and reaped before the result is checked, so a failure leaves no process
    // behind.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(sawLock);
}

// Another process holding `how` (LOCK_SH or LOCK_EX) on the file through a descriptor opened with `mode`,
// until the object goes.
class LockHolder {
public:
    // Forks the holder and returns only after the child has reported through the pipe, so the
    // caller can test the lock at once without polling.
    LockHolder(const std::string& file, int mode, int how) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid_ = fork();
        if (pid_ == 0) {
            // A writer that opened the file before it became read-only.
            struct stat info {};
            stat(file.c_str(), &info);
            // Write permission is added just long enough to open the file: 0444 becomes 0644 and
            // then 0444 again. A descriptor keeps the access it was opened with, so the child
            // remains a writer of a read-only file.
            chmod(file.c_str(), info.st_mode | S_IWUSR);
            const int fd = open(file.c_str(), mode);
            chmod(file.c_str(), info.st_mode);
            // Becomes 1 only when both the open and the lock succeeded; the parent fails the test
            // on 0.
            const char locked = fd >= 0 && flock(fd, how) == 0;
            [[maybe_unused]] auto n = write(ready[1], &locked, 1);
            // The lock lives as long as the descriptor, so the child must stay alive until it is
            // killed.
            pause();
            _exit(0);
        }
        char locked = 0;
        EXPECT_EQ(read(ready[0], &locked, 1), 1);
        EXPECT_TRUE(locked);
        close(ready[0]);
        close(ready[1]);
    }
    // Killing the child closes its descriptor and so drops the lock. Waiting for it ensures that
    // the lock is gone before the next check runs.
    ~LockHolder() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_;
};

// IsFileUnlocked as a user who may read the file but not write it (root may write any file, so a
// root caller asks from a child that has become an ordinary user).
bool UnlockedForReader(const std::string& file) {
    if (geteuid() != 0)
        return IsFileUnlocked(file);
    // Giving up root cannot be undone within the process, so a child does it and hands the answer
    // back as its exit code.
    const pid_t child = fork();
    if (child == 0) {
        // The group is changed first, because after setuid the process may no longer change it.
        // The access check then confirms that the file really cannot be written.
        const bool dropped = setgid(65534) == 0 && setuid(65534) == 0 && access(file.c_str(), W_OK) != 0;
        // Exit codes: 0 for unlocked, 1 for in use, 2 when the child could not become an ordinary
        // user. Keeping 2 apart stops a failed setup from passing as a locked file.
        _exit(!dropped ? 2 : IsFileUnlocked(file) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not become an ordinary user";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A read-only file (a cache copy the user may only read, such as Text/WATCH.TXT) is free to read unless
// another process holds a lock on it, whether a writer's or a reader's.
TEST(GlobalsFiles, ReadOnlyFileIsUnlockedUntilAnotherProcessLocksIt) {
    TempFolder temp;
    const std::string file = temp / "WATCH.TXT";
    WriteTestFile(file, "\x01WOUS64 KWNS\x03");
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    // The ordinary user must be able to pass through the temporary folder, or it could not reach
    // the file at all.
    ASSERT_EQ(chmod(temp.path().c_str(), 0755), 0);
    EXPECT_TRUE(UnlockedForReader(file));
    const struct { int mode, how; } holders[] = {{O_WRONLY, LOCK_EX}, {O_RDONLY, LOCK_EX}, {O_RDONLY, LOCK_SH}};
    for (const auto& h : holders) {
        // The holder lives for one pass of the loop, so each lock is released before the next is
        // taken.
        LockHolder holder(file, h.mode, h.how);
        EXPECT_FALSE(UnlockedForReader(file)) << h.mode << " " << h.how;
    }
    EXPECT_TRUE(UnlockedForReader(file));
}

TEST(GlobalsFiles, ReadAllTextAnsiAndAssign) {
    TempFolder temp;
    WriteTestFile(temp / "bom.txt", "\xEF\xBB\xBFplain");
    // The length is given because the text contains zero bytes, at which a plain C string would
    // end. After the FF FE mark come "h" and the degree sign as little-endian UTF-16; the sign
    // comes back as the UTF-8 bytes C2 B0.
    WriteTestFile(temp / "utf16.txt", std::string("\xFF\xFEh\0\xB0\0", 6));
    EXPECT_EQ(ReadAllTextAnsi(temp / "bom.txt"), "plain");
    EXPECT_EQ(ReadAllTextAnsi(temp / "utf16.txt"), "h\xC2\xB0");
    EXPECT_THROW(ReadAllTextAnsi(temp / "missing.txt"), core::EFileError);

    // Being static, the string can be used in a lambda without a capture.
    static std::string shown;
    core::SetShowMessageHook([](const std::string& text) { shown = text; });
    std::ifstream in;
    EXPECT_FALSE(AssignExistingTextFile(in, temp / "missing.txt", true));
    EXPECT_EQ(shown, "File: \"" + (temp / "missing.txt") + "\" not found.");
    // Emptied so that the next check can tell silence from the message left by the first call.
    shown.clear();
    EXPECT_FALSE(AssignExistingTextFile(in, temp / "missing.txt", false));
    EXPECT_EQ(shown, "");
    ASSERT_TRUE(AssignExistingTextFile(in, temp / "bom.txt", true));
    core::SetShowMessageHook(nullptr);
}

// Each refusal is checked by what is still on disk, since DeleteFolder is not asked for a result.
TEST(GlobalsFiles, DeleteFolderStaysBelowTheDataFolderAndNeverFollowsLinks) {
    TempFolder temp;
    const std::string outside = temp / "outside";
    WriteTestFile(outside + "/keep.txt", "keep");
    core::SetDataFolderPaths(temp / "root");
    const std::string tree = DataFolder + "Level2/KTLX";
    WriteTestFile(tree + "/a.dat", "a");
    // One link to a folder and one to a file sit inside the tree. Deletion that followed either
    // would destroy keep.txt.
    fs::create_symlink(outside, tree + "/link");
    fs::create_symlink(outside + "/keep.txt", tree + "/file-link");

    DeleteFolder(tree);
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_EQ(ReadText(outside + "/keep.txt"), "keep");

    // A folder outside, the data folder itself, and a way out through ".." are left alone.
    DeleteFolder(outside);
    DeleteFolder(DataFolder);
    // The text begins with the data folder, but the three ".." steps climb from Level2 through
    // VIZ4 and root to temp, ending in the outside folder. Comparing prefixes alone would let it
    // through.
    DeleteFolder(DataFolder + "Level2/../../../outside");
    EXPECT_TRUE(fs::exists(outside + "/keep.txt"));
    // Level2 still being there shows two things: deleting the data folder was refused, and
    // deleting KTLX did not take its parent along.
    EXPECT_TRUE(fs::exists(DataFolder + "Level2"));
    // A link below the data folder that points outside: the link goes, its target stays.
    fs::create_symlink(outside, DataFolder + "Level2/linked");
    DeleteFolder(DataFolder + "Level2/linked");
    // symlink_status looks at the link itself; a plain exists would follow it and report the
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(DataFolder + "Level2/linked")));
    EXPECT_TRUE(fs::exists(outside + "/keep.txt"));
    core::SetDataFolderPaths("");
}

// Builds a zip archive; Members are (name, content, unix mode or 0).
void MakeZip(const std::string& path, const std::vector<std::tuple<std::string, std::string, unsigned>>& members) {
    int error = 0;
    // ZIP_TRUNCATE replaces an existing archive, so a test can build several in turn under one
    // path.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, content, mode] : members) {
        // libzip does not copy this buffer and reads it only in zip_close, so the members must
        // stay alive until then.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << name;
        // Unix modes sit in the upper 16 bits of a zip member's external attributes. This is how a
        // member is marked as a link or a device; mode 0 leaves the attributes alone.
        if (mode)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode << 16);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

TEST(GlobalsArchives, UnzipExtractsEveryMemberIntoItsFolders) {
    TempFolder temp;
    const std::string zip = temp / "x/archive.zip";
    fs::create_directories(temp / "x");
    MakeZip(zip, {{"a.txt", "alpha", 0}, {"sub/b.txt", "beta", 0}, {"empty/", "", 0}});
    std::string folder;
    ASSERT_TRUE(UnzipToSubfolderGetPath(zip, "*.shp", folder)); // the mask does not narrow it
    // The target folder is named after the archive without its extension, beside it, and is
    // returned with a trailing slash.
    EXPECT_EQ(folder, temp / "x/archive/");
    EXPECT_EQ(ReadText(folder + "a.txt"), "alpha");
    EXPECT_EQ(ReadText(folder + "sub/b.txt"), "beta");
    EXPECT_TRUE(fs::is_directory(folder + "empty"));

    // The old text is longer than "alpha", so overwriting without truncation would leave its tail
    // behind.
    WriteTestFile(folder + "a.txt", "old content that is longer");
    ASSERT_TRUE(UnzipFile(zip, folder));
    EXPECT_EQ(ReadText(folder + "a.txt"), "alpha");

    // In place means the archive's own folder, so b.txt lands in x/sub and not in x/archive/sub.
    ASSERT_TRUE(UnzipInPlace(zip, "*"));
    EXPECT_EQ(ReadText(temp / "x/sub/b.txt"), "beta");

    // A missing or damaged archive is reported by a false result, not by an exception.
    EXPECT_FALSE(UnzipFile(temp / "missing.zip", temp / "out"));
    WriteTestFile(temp / "bad.zip", "PK\x03\x04 not really");
    EXPECT_FALSE(UnzipFile(temp / "bad.zip", temp / "out"));
}

// Most archives begin with a harmless ok.txt. It must not appear either, so all members have to be
// checked before the first one is written.
TEST(GlobalsArchives, UnsafeZipMembersExtractNothing) {
    const std::vector<std::tuple<std::string, std::string, unsigned>> unsafe[] = {
        {{"ok.txt", "fine", 0}, {"../x", "escaped", 0}},
        {{"ok.txt", "fine", 0}, {"sub/../../x", "escaped", 0}},
        {{"ok.txt", "fine", 0}, {"..\\x", "escaped", 0}},
        {{"/tmp/viz4-abs-member", "escaped", 0}},
        {{"ok.txt", "fine", 0}, {"link", "/etc/passwd", S_IFLNK | 0777}},
        {{"ok.txt", "fine", 0}, {"device", "", S_IFCHR | 0600}},
    };
    for (const auto& members : unsafe) {
        TempFolder temp;
        const std::string zip = temp / "in/evil.zip";
        fs::create_directories(temp / "in");
        MakeZip(zip, members);
        EXPECT_FALSE(UnzipFile(zip, temp / "in/out"));
        // From in/out, "../x" and "sub/../../x" both lead to in/x. The folder above is checked as
        // well, in case a step too many is taken.
        EXPECT_FALSE(fs::exists(temp / "x"));
        EXPECT_FALSE(fs::exists(temp / "in/x"));
        EXPECT_FALSE(fs::exists(temp / "in/out/ok.txt"));
        EXPECT_FALSE(fs::exists(temp / "in/out/link"));
    }
    EXPECT_FALSE(fs::exists("/tmp/viz4-abs-member"));
}

// Separates two kinds of link in the target folder: one in the place of the file itself is
// replaced, while one standing for a parent folder makes the extraction fail.
TEST(GlobalsArchives, ExtractionNeverWritesThroughLinksOrPastTheLimit) {
    TempFolder temp;
    WriteTestFile(temp / "outside/target.txt", "keep");
    fs::create_directories(temp / "out");
    fs::create_symlink(temp / "outside", temp / "out/sub");
    fs::create_symlink(temp / "outside/target.txt", temp / "out/file.txt");
    const std::string zip = temp / "a.zip";
    MakeZip(zip, {{"file.txt", "new", 0}});
    ASSERT_TRUE(UnzipFile(zip, temp / "out"));
    EXPECT_EQ(ReadText(temp / "outside/target.txt"), "keep"); // the link was replaced, not followed
    EXPECT_EQ(ReadText(temp / "out/file.txt"), "new");

    MakeZip(zip, {{"sub/inner.txt", "new", 0}});
    EXPECT_FALSE(UnzipFile(zip, temp / "out"));
    EXPECT_FALSE(fs::exists(temp / "outside/inner.txt"));

    const uint64_t limit = core::MaxExtractedBytes;
    // Each member has 600 bytes and is under the limit alone; together they make 1200, so the
    // limit must apply to the running total. It is a global and is put back afterwards.
    core::MaxExtractedBytes = 1000;
    MakeZip(zip, {{"big.bin", std::string(600, 'a'), 0}, {"big2.bin", std::string(600, 'b'), 0}});
    EXPECT_FALSE(UnzipFile(zip, temp / "capped"));
    EXPECT_FALSE(fs::exists(temp / "capped/big2.bin"));
    core::MaxExtractedBytes = limit;
}

TEST(GlobalsArchives, GunzipRealFileAndDamagedOnes) {
    TempFolder temp;
    const std::string fixture = std::string(VIZ4_FIXTURES) + "/atcf/aal061976.dat.gz";
    GunzipFile(fixture, temp / "aal061976.dat");
    const std::string text = ReadText(temp / "aal061976.dat");
    EXPECT_EQ(text.size(), 32538u);
    EXPECT_EQ(text.substr(0, 18), "AL, 06, 1976072818");

    std::string bytes;
    ASSERT_TRUE(core::ReadFileBytes(fixture, bytes));
    // Half of the file keeps a valid gzip header but ends in the middle of the stream, so the
    // fault shows only while inflating.
    WriteTestFile(temp / "cut.gz", bytes.substr(0, bytes.size() / 2));
    EXPECT_THROW(GunzipFile(temp / "cut.gz", temp / "cut.dat"), core::EFileError);
    WriteTestFile(temp / "plain.txt", "not gzip");
    EXPECT_THROW(GunzipFile(temp / "plain.txt", temp / "plain.dat"), core::EFileError);
    EXPECT_THROW(GunzipFile(temp / "missing.gz", temp / "missing.dat"), core::EFileError);

    std::string inflated;
    // The limit of 1 << 20 is 1048576 bytes, well above the 32538 expected; the limit of 1000
    // further down is below it and must give false.
    EXPECT_TRUE(core::InflateBytes(bytes, inflated, 1 << 20));
    EXPECT_EQ(inflated, text);
    EXPECT_FALSE(core::InflateBytes(bytes, inflated, 1000)); // past the limit
    EXPECT_TRUE(core::InflateBytes(core::DeflateBytes(text), inflated, 1 << 20));
    EXPECT_EQ(inflated, text);
}

// One tar member: a ustar header and its data blocks.
std::string TarMember(const std::string& name, const std::string& content, char type = '0') {
    // Filling with zeros ends each text field, so the name needs no terminator of its own but must
    // fit in its 100 bytes.
    std::string header(512, '\0');
    std::copy(name.begin(), name.end(), header.begin());
    std::snprintf(&header[100], 8, "%07o", 0644);
    std::snprintf(&header[108], 8, "%07o", 0);
    std::snprintf(&header[116], 8, "%07o", 0);
    // Sizes are octal text: 700 bytes are written as 00000001274.
    std::snprintf(&header[124], 12, "%011o", static_cast<unsigned>(content.size()));
    std::snprintf(&header[136], 12, "%011o", 0);
    header[156] = type;
    // Type '2' is a symbolic link, which carries its target in the field after the type instead of
    // in data blocks.
    if (type == '2')
        std::copy_n("/etc", 4, header.begin() + 157);
    std::copy_n("ustar\0" "00", 8, header.begin() + 257);
    // The checksum is defined with its own eight bytes counted as blanks, so they are set before
    // summing and overwritten last. Any header field changed after the sum would make the member
    // invalid.
    std::fill_n(header.begin() + 148, 8, ' ');
    unsigned sum = 0;
    for (unsigned char c : header)
        sum += c;
    std::snprintf(&header[148], 8, "%06o", sum);
    std::string data = content;
    // Data fills whole 512-byte blocks: 700 bytes grow to 1024, 3 bytes to 512, and empty content
    // adds none.
    data.resize((content.size() + 511) / 512 * 512, '\0');
    return header + data;
}

TEST(GlobalsArchives, UntarIntoTheFolderNamedAfterTheArchive) {
    TempFolder temp;
    const std::string tar = temp / "shapes.tar";
    // The 1024 zero bytes are the two empty blocks that end a tar archive. The 700-byte member
    // spans two blocks, so reading b.txt correctly depends on skipping the padding.
    WriteTestFile(tar, TarMember("dir/", "", '5') + TarMember("dir/a.txt", std::string(700, 'a')) +
                           TarMember("b.txt", "bee") + std::string(1024, '\0'));
    UntarFile(tar);
    EXPECT_EQ(ReadText(temp / "shapes/dir/a.txt"), std::string(700, 'a'));
    EXPECT_EQ(ReadText(temp / "shapes/b.txt"), "bee");

    WriteTestFile(temp / "empty.tar", "");
    // An empty file is no error: nothing is thrown and no folder is made.
    UntarFile(temp / "empty.tar");
    EXPECT_FALSE(fs::exists(temp / "empty"));

    const std::string unsafe[] = {
        TarMember("ok.txt", "ok") + TarMember("../x", "escaped"),
        TarMember("ok.txt", "ok") + TarMember("/tmp/viz4-abs-tar", "escaped"),
        TarMember("ok.txt", "ok") + TarMember("link", "", '2'),
        TarMember("ok.txt", "ok") + TarMember("dev", "", '3'),
    };
    // Here too ok.txt comes first and must not be written. Unlike the zip routines, a refused tar
    // throws.
    for (const std::string& bytes : unsafe) {
        WriteTestFile(temp / "evil.tar", bytes + std::string(1024, '\0'));
        EXPECT_THROW(UntarFile(temp / "evil.tar"), core::EFileError);
        EXPECT_FALSE(fs::exists(temp / "evil/ok.txt"));
        EXPECT_FALSE(fs::exists(temp / "x"));
    }
    EXPECT_FALSE(fs::exists("/tmp/viz4-abs-tar"));
}

TEST(GlobalsStartup, ErrorLogCollectsLinesAndShowsThemOnce) {
    static std::vector<std::string> shown;
    core::SetShowMessageHook([](const std::string& text) { shown.push_back(text); });
    // The log is a global, so lines left by earlier code would upset the exact comparison below.
    StartupErrorLog.clear();
    // With an empty log no message may appear.
    ShowStartupErrorLog();
    EXPECT_TRUE(shown.empty());
    AddStartupError("Shader load error: Non-existent shader shaders/x.ps");
    AddStartupError("second");
    // Each entry ends with CR LF, the last one included.
    EXPECT_EQ(StartupErrorLog, "Shader load error: Non-existent shader shaders/x.ps\r\nsecond\r\n");
    ShowStartupErrorLog();
    // Both lines arrive in a single message behind one prefix, not one message per error.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Startup error log: Shader load error: Non-existent shader shaders/x.ps\r\nsecond\r\n");
    core::SetShowMessageHook(nullptr);
    StartupErrorLog.clear();
}

} // namespace
