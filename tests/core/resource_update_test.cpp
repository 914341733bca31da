#include "core/resource_update.h"

#include "core/globals_files.h"
#include "core/globals_time.h"
#include "globals_test_support.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using globalstest::TempFolder;
using globalstest::WriteTestFile;

namespace {

class ResourceChecks : public ::testing::Test {
protected:
    void SetUp() override {
        core::ResetResourceUpdateChecks();
        clock.Install();
    }
    void TearDown() override { core::ResetResourceUpdateChecks(); }
    testsupport::TFakeClock clock{core::EncodeDateTime(2024, 5, 1, 12, 0, 0), -5};
};

} // namespace

TEST_F(ResourceChecks, DueOnceThenAfterItsMinutes) {
    EXPECT_EQ(GetResourceUpdateTime("p"), 0);
    EXPECT_TRUE(IsResourceUpdateDue("p", 30));
    EXPECT_EQ(GetResourceUpdateTime("p"), clock.Local());
    EXPECT_FALSE(IsResourceUpdateDue("p", 30));
    clock.Advance(29 * 60 + 59);
    EXPECT_FALSE(IsResourceUpdateDue("p", 30));
    clock.Advance(1);
    EXPECT_TRUE(IsResourceUpdateDue("p", 30));
    EXPECT_FALSE(IsResourceUpdateDue("p", 30));
    // Keys match whole: another path has its own time.
    EXPECT_EQ(GetResourceUpdateTime("p2"), 0);
    EXPECT_EQ(GetResourceUpdateTime(""), 0);
}

TEST_F(ResourceChecks, StampSetsOrAddsInOrderOfFirstStamp) {
    StampResourceUpdateCheck("b");
    clock.Advance(60);
    StampResourceUpdateCheck("a");
    StampResourceUpdateCheck("b");
    ASSERT_EQ(ResourceUpdateChecks.size(), 2u);
    EXPECT_EQ(ResourceUpdateChecks[0].dfPath, "b");
    EXPECT_EQ(ResourceUpdateChecks[0].dfLastUpdate, clock.Local());
    EXPECT_EQ(ResourceUpdateChecks[1].dfPath, "a");
}

TEST_F(ResourceChecks, OnlyOneOfManyCallersIsAnsweredDue) {
    std::atomic<int> dueAnswers{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (IsResourceUpdateDue("shared", 5))
                    ++dueAnswers;
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(dueAnswers.load(), 1);
}

TEST(ResourceHashes, FNV1aOfTexts) {
    EXPECT_EQ(core::HashFNV1a(""), 2166136261u);
    EXPECT_EQ(core::HashFNV1a("a"), 3826002220u);
    EXPECT_EQ(core::HashFNV1a("foobar"), 0xbf9cf968u);
}

namespace {

class ShapefileMD5 : public ::testing::Test {
protected:
    void SetUp() override {
        core::SetDataFolderPaths(root.path());
        fs::create_directories(DataFolder);
    }
    void TearDown() override { core::SetDataFolderPaths(""); }

    std::string Cache() const { return DataFolder + "GISShapefileMD5Cache.dat"; }
    std::string CacheText() const {
        std::string text;
        core::ReadFileBytes(Cache(), text);
        return text;
    }
    std::string MD5Of(const std::string &file) {
        std::string md5 = "stale";
        GetCachedShapefileMD5(file, md5);
        return md5;
    }

    TempFolder root;
};

// A pattern file of 300000 bytes whose digest md5sum gives.
std::string PatternBytes() {
    std::string bytes(300000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) % 251);
    return bytes;
}

} // namespace

TEST_F(ShapefileMD5, DigestsAreMD5OfTheFileBytes) {
    struct Case {
        std::string bytes, md5;
    };
    const std::vector<Case> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {PatternBytes(), "6e03b8d0406076d7cf3e4c5e88b377f4"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string file = root / ("f" + std::to_string(i) + ".shp");
        WriteTestFile(file, cases[i].bytes);
        EXPECT_EQ(MD5Of(file), cases[i].md5) << i;
        EXPECT_EQ(core::FileMD5(file), cases[i].md5) << i;
    }
    EXPECT_THROW(MD5Of(root / "missing.shp"), core::EFileError);
}

TEST_F(ShapefileMD5, CachedByPathAndSizeAndRewrittenInPlace) {
    const std::string a = root / "a.shp", b = root / "b.shp";
    WriteTestFile(a, "abc");
    WriteTestFile(b, "message digest");
    EXPECT_EQ(MD5Of(a), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(MD5Of(b), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(CacheText(),
              a + ",3,900150983cd24fb0d6963f7d28e17f72\r\n" + b + ",14,f96b697d7cb7938d525a2f31aaf161d0\r\n");

    // Same size, other bytes: the cached digest stands (the size is the only check).
    WriteTestFile(a, "abd");
    EXPECT_EQ(MD5Of(a), "900150983cd24fb0d6963f7d28e17f72");
    // Another size: hashed again and its line replaced where it was.
    WriteTestFile(a, "");
    EXPECT_EQ(MD5Of(a), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(CacheText(),
              a + ",0,d41d8cd98f00b204e9800998ecf8427e\r\n" + b + ",14,f96b697d7cb7938d525a2f31aaf161d0\r\n");
    EXPECT_FALSE(fs::exists(Cache() + ".tmp"));
}

TEST_F(ShapefileMD5, WholePathsAndSizesBeyond32BitsAndDamagedLines) {
    // Relative names, so that one is a substring of the other.
    WriteTestFile(root / "xa.shp", "abc");
    WriteTestFile(root / "a.shp", "message digest");
    const fs::path old = fs::current_path();
    fs::current_path(root.path());
    EXPECT_EQ(MD5Of("xa.shp"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(MD5Of("a.shp"), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(MD5Of("xa.shp"), "900150983cd24fb0d6963f7d28e17f72");
    fs::current_path(old);

    // A size that agrees only in its low 32 bits, a damaged size and a short line: all hashed again.
    const std::string c = root / "c,d.shp";
    WriteTestFile(c, "abc");
    for (const std::string &line : {c + ",4294967299,00000000000000000000000000000000", c + ",x3,0123",
                                    c + ",00000000000000000000000000000000"}) {
        WriteTestFile(Cache(), line + "\r\n");
        EXPECT_EQ(MD5Of(c), "900150983cd24fb0d6963f7d28e17f72") << line;
    }
    EXPECT_EQ(CacheText(), c + ",00000000000000000000000000000000\r\n" + c + ",3,900150983cd24fb0d6963f7d28e17f72\r\n");
}
