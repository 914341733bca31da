/*
 * Exercises an in-memory INI store from text parsing through typed reads and writes to saving on
 * disk. Tests up to the file ones build a TMemIniFile with an empty path, fill it by SetText or a
 * Write call, and check what the Read calls return. The typed calls share one text value per key,
 * so a value written through one type can be inspected through ReadString. The last two tests work
 * in a throwaway folder, where UpdateFile is the step that brings the memory content to disk. One
 * of them forks a child and kills it in the middle of a save.
 */
#include "platform/os/mem_ini_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Gives one test a folder of its own and removes it with all its content when the test's scope
// ends, including the early return of a failed ASSERT.
class TempFolder {
public:
    TempFolder() {
        std::string tmpl = (fs::temp_directory_path() / "viz4-ini-XXXXXX").string();
        // mkdtemp overwrites the six X characters in the buffer it is given, so it needs a
        // writable string; path_ copies the result before tmpl goes away.
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempFolder() { fs::remove_all(path_); }
    std::string file(const std::string &name) const { return (path_ / name).string(); }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

// Binary mode keeps line ends as they are, so comparisons are byte for byte. A file that cannot be
// opened reads as an empty string.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, so it is flushed and closed at the end of this statement and the file
// is complete when the function returns.
void writeFile(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

TEST(MemIniFile, ParsesSectionsAndKeysWithoutRegardToCaseKeepingOrder) {
    TMemIniFile ini("");
    // The input mixes a UTF-8 byte order mark, CRLF and bare LF line ends, a key before the first
    // section, a repeated key and a section that returns in another case.
    ini.SetText("\xEF\xBB\xBF"
                "stray=ignored\r\n"
                "; a comment\r\n"
                "[General]\r\n"
                "  Zeta = last one  \r\n"
                "Alpha=1\r\n"
                "alpha=2\r\n"
                "no equals sign\r\n"
                "[NEXRAD]\n"
                "Site=KTLX\n"
                "[general]\n"
                "Beta=b\n");
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"General", "NEXRAD"}));
    // The later [general] adds to the first section instead of opening a second one, so Beta
    // follows Alpha. Alpha is listed once although it occurs twice, and the line without an equals
    // sign gives no key.
    EXPECT_EQ(ini.ReadSection("GENERAL"), (std::vector<std::string>{"Zeta", "Alpha", "Beta"}));
    EXPECT_EQ(ini.ReadString("general", "ZETA", "-"), "last one");
    EXPECT_EQ(ini.ReadInteger("General", "Alpha", 0), 1) << "the first of repeated keys is read";
    EXPECT_EQ(ini.ReadString("nexrad", "site", ""), "KTLX");
    EXPECT_FALSE(ini.ValueExists("General", "stray"));
    EXPECT_TRUE(ini.ValueExists("GENERAL", "beta"));
    EXPECT_FALSE(ini.SectionExists("Missing"));

    // Writing an existing key keeps its place and spelling; a new key goes last.
    ini.WriteString("GENERAL", "ALPHA", "3");
    ini.WriteString("Nexrad", "DataSource", "4");
    // The text is rebuilt from the parsed data: the comment, the stray key, the second alpha and
    // the blanks around the equals sign are gone, line ends are LF, and a blank line closes each
    // section.
    EXPECT_EQ(ini.GetText(), "[General]\nZeta=last one\nAlpha=3\nBeta=b\n\n[NEXRAD]\nSite=KTLX\nDataSource=4\n\n");
}

TEST(MemIniFile, IntegerAndBooleanEncodings) {
    struct Case {
        const char *text;
        int32_t expected;
    };
    // Hexadecimal text may fill 32 bits and is then taken as signed, so $FFFFFFFF is -1, while
    // decimal 2147483648 is one past the largest value and gives the default. The default -99 is
    // the value of none of the valid texts, so it marks a rejected one.
    const Case cases[] = {
        {"140", 140},
        {" -5 ", -5},
        {"+7", 7},
        {"$1F", 31},
        {"0x1f", 31},
        {"0X1F", 31},
        {"-$10", -16},
        {"$FFFFFFFF", -1},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", -99},
        {"abc", -99},
        {"", -99},
        {"1.5", -99},
        {"$", -99},
        {"12 3", -99},
        {"$123456789", -99},
    };
    TMemIniFile ini("");
    for (const Case &c : cases) {
        // Writing the same key again replaces its value, so the read below sees only the current
        // case.
        ini.WriteString("S", "K", c.text);
        EXPECT_EQ(ini.ReadInteger("S", "K", -99), c.expected) << '"' << c.text << '"';
    }
    EXPECT_EQ(ini.ReadInteger("S", "Missing", 300), 300);

    const std::pair<const char *, bool> bools[] = {{"1", true}, {"0", false}, {"2", true}, {"-1", true}, {"$0", false}};
    for (const auto &[text, expected] : bools) {
        ini.WriteString("S", "B", text);
        // The default passed is the opposite of the expected value, so falling back to it would
        // fail the test.
        EXPECT_EQ(ini.ReadBool("S", "B", !expected), expected) << text;
    }
    ini.WriteString("S", "B", "yes");
    // Text that is not a number leaves the decision to the default, which is why both defaults are
    // tried.
    EXPECT_TRUE(ini.ReadBool("S", "B", true));
    EXPECT_FALSE(ini.ReadBool("S", "B", false));
    ini.WriteBool("S", "B", true);
    EXPECT_EQ(ini.ReadString("S", "B", ""), "1");
    ini.WriteBool("S", "B", false);
    EXPECT_EQ(ini.ReadString("S", "B", ""), "0");
}

TEST(MemIniFile, FloatEncodings) {
    struct Case {
        const char *text;
        double expected;
    };
    // Rejected texts give -1: a decimal comma, the names of non-finite values, hexadecimal, and
    // 1e999, which is beyond the range of a double.
    const Case cases[] = {
        {"0.6", 0.6}, {"-40", -40},  {"1e3", 1000}, {".5", 0.5}, {"+2.5", 2.5}, {" 163.7557226 ", 163.7557226},
        {"abc", -1},  {"1,5", -1},   {"nan", -1},   {"inf", -1}, {"-inf", -1},  {"", -1},
        {"0x10", -1}, {"1e999", -1},
    };
    TMemIniFile ini("");
    for (const Case &c : cases) {
        ini.WriteString("S", "F", c.text);
        // The comparison is exact, so a text such as 0.6 must give the same double as the
        // compiler's literal.
        EXPECT_EQ(ini.ReadFloat("S", "F", -1), c.expected) << '"' << c.text << '"';
    }
    // Singles are written with the shortest text of their own precision, doubles of theirs.
    ini.WriteSingle("S", "F", 0.6f);
    // 0.6f widened to double is about 0.6000000238, so writing it with double precision would give
    // a longer text.
    EXPECT_EQ(ini.ReadString("S", "F", ""), "0.6");
    // The text 0.6 reads as the double nearest to 0.6, which differs from the widened float;
    // narrowing it restores the float exactly.
    EXPECT_EQ(static_cast<float>(ini.ReadFloat("S", "F", 0)), 0.6f);
    ini.WriteFloat("S", "F", 163.7557226);
    EXPECT_EQ(ini.ReadString("S", "F", ""), "163.7557226");
    ini.WriteFloat("S", "F", -0.67);
    EXPECT_EQ(ini.ReadFloat("S", "F", 0), -0.67);
}

TEST(MemIniFile, DateTimeEncoding) {
    using platform::os::FormatIniDateTime;
    using platform::os::ParseIniDateTime;
    // 2022-04-12 15:40 is day 44663 and 40/60+15 hours of the date-time scale.
    const double stamp = 44663.0 + (15 * 60 + 40) / 1440.0;
    // A value without a fraction is written as a date alone, with no midnight time.
    EXPECT_EQ(FormatIniDateTime(0), "12/30/1899");
    EXPECT_EQ(FormatIniDateTime(stamp), "4/12/2022 3:40:00 PM");
    // 0.5/24 of a day is 30 minutes after midnight, and hour 0 is written as 12 AM.
    EXPECT_EQ(FormatIniDateTime(44663.0 + 0.5 / 24), "4/12/2022 12:30:00 AM");
    // For negative values the whole part counts days backwards but the fraction still runs
    // forward: -1 is 12/29/1899, and .25 of a day after its midnight is 6 AM.
    EXPECT_EQ(FormatIniDateTime(-1.25), "12/29/1899 6:00:00 AM");
    EXPECT_DOUBLE_EQ(*ParseIniDateTime("4/12/2022 3:40:00 PM"), stamp);
    EXPECT_DOUBLE_EQ(*ParseIniDateTime("4/12/2022 15:40"), stamp);
    EXPECT_DOUBLE_EQ(*ParseIniDateTime("12/29/1899 6:00:00 AM"), -1.25);
    EXPECT_EQ(*ParseIniDateTime("12/30/1899"), 0.0);
    // Beyond plain garbage these cover a leap day in a common year, month 13, hour 25, a 24-hour
    // time with PM, an unknown day-half marker and year-first order.
    for (const char *bad : {"", "garbage", "2/29/2021", "13/1/2022", "4/12/2022 25:00", "4/12/2022 13:00 PM",
                            "4/12/2022 3:40 XM", "2022-04-12"})
        EXPECT_FALSE(ParseIniDateTime(bad)) << bad;

    TMemIniFile ini("");
    ini.WriteDateTime("General", "LastCacheClear", stamp);
    // Equality is exact: a stamp on a whole second comes back as the same double.
    EXPECT_EQ(ini.ReadDateTime("General", "LastCacheClear", -1), stamp);
    ini.WriteString("General", "LastCacheClear", "not a date");
    EXPECT_EQ(ini.ReadDateTime("General", "LastCacheClear", -1), -1);
}

TEST(MemIniFile, BinaryValuesAreHexadecimalDigits) {
    TMemIniFile ini("");
    const uint8_t bytes[] = {0x00, 0x01, 0xAB, 0xFF, 0x42};
    ini.WriteBinaryStream("Thumbnail", "Data", bytes, sizeof bytes);
    // Two digits per byte with no separators; the leading 00 must stay, or the length would be
    // lost.
    EXPECT_EQ(ini.ReadString("Thumbnail", "Data", ""), "0001ABFF42");
    EXPECT_EQ(*ini.ReadBinaryStream("thumbnail", "data"), std::vector<uint8_t>(bytes, bytes + sizeof bytes));
    ini.WriteString("Thumbnail", "Data", "00ab");
    EXPECT_EQ(*ini.ReadBinaryStream("Thumbnail", "Data"), (std::vector<uint8_t>{0x00, 0xAB}));
    // An odd number of digits or one character outside 0-F rejects the whole value; no partial
    // bytes are returned.
    for (const char *bad : {"0", "0G", "ABC"}) {
        ini.WriteString("Thumbnail", "Data", bad);
        EXPECT_FALSE(ini.ReadBinaryStream("Thumbnail", "Data")) << bad;
    }
    EXPECT_FALSE(ini.ReadBinaryStream("Thumbnail", "Missing"));
}

TEST(MemIniFile, DeleteEraseAndClear) {
    TMemIniFile ini("");
    ini.SetText("[A]\nx=1\ny=2\nz=3\n[B]\nq=1\n[C]\nr=1\n");
    ini.DeleteKey("a", "Y");
    EXPECT_EQ(ini.ReadSection("A"), (std::vector<std::string>{"x", "z"}));
    // z stood behind the removed key, so this checks that later keys are still found under their
    // own names. The read from C does the same for sections.
    EXPECT_EQ(ini.ReadInteger("A", "z", 0), 3);
    ini.EraseSection("b");
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(ini.ReadInteger("C", "r", 0), 1);
    ini.Clear();
    EXPECT_TRUE(ini.ReadSections().empty());
}

TEST(MemIniFile, UpdateFileWritesWholeFileAndMissingFileGivesEmptyObject) {
    TempFolder folder;
    const std::string path = folder.file("VIZ4Settings.ini");
    {
        // The file does not exist yet; that is an empty store, not an error.
        TMemIniFile ini(path);
        EXPECT_TRUE(ini.ReadSections().empty());
        ini.WriteBool("NationalRadar", "Legend", false);
        ini.WriteInteger("NationalRadar", "Alpha", 200);
        ASSERT_TRUE(ini.UpdateFile());
    }
    EXPECT_EQ(readFile(path), "[NationalRadar]\nLegend=0\nAlpha=200\n\n");
    TMemIniFile again(path);
    EXPECT_EQ(again.ReadInteger("NATIONALRADAR", "alpha", 0), 200);
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

    // Saving does not create the missing parent folder; UpdateFile reports the failure by
    // returning false.
    TMemIniFile nowhere(folder.file("missing-folder/x.ini"));
    nowhere.WriteString("A", "b", "c");
    EXPECT_FALSE(nowhere.UpdateFile());
}

// A writer killed after writing its temporary file but before the rename leaves the previous file
// whole: readers see either the old content or the new, never a part of either.
TEST(MemIniFile, WriterKilledBeforeRenameLeavesPreviousFileWhole) {
    TempFolder folder;
    const std::string path = folder.file("VIZ4ConfigurationSettings.ini");
    const std::string oldText = "[HelpFile]\nURL=old\n\n";
    writeFile(path, oldText);

    // The pipe lets the child say when it has reached the point between writing and renaming, so
    // the kill does not depend on timing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        TMemIniFile ini(path);
        // Keys are appended in order, so Key4999 stands last in the file and finding it later
        // shows that the end was written.
        for (int i = 0; i < 5000; ++i)
            ini.WriteInteger("Big", "Key" + std::to_string(i), i);
        // The hook is set after the fork and so exists only in the child; the parent's own
        // UpdateFile at the end does not stop in it.
        platform::os::SetIniUpdateFileHook([&](const std::string &) {
            (void)!::write(ready[1], "w", 1); // written and synced: now wait to be killed
            // pause returns after a handled signal, so the loop keeps the child here until SIGKILL
            // ends it.
            for (;;)
                ::pause();
        });
        ini.UpdateFile();
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    // Blocks until the hook has run. The parent has closed its own write end, so a child that dies
    // early gives end of file and a failed assertion instead of a hang.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Death by signal proves that the child never got past the hook to its normal exit.
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(readFile(path), oldText);
    // The finished temporary file is beside it, complete, and never mistaken for the file itself.
    size_t temps = 0;
    // The suffix after .tmp- is not fixed here, so the file is found by its prefix; rfind with
    // position 0 matches only at the start of the name.
    for (const auto &entry : fs::directory_iterator(folder.path()))
        if (entry.path().filename().string().rfind("VIZ4ConfigurationSettings.ini.tmp-", 0) == 0) {
            ++temps;
            EXPECT_EQ(TMemIniFile(entry.path().string()).ReadInteger("Big", "Key4999", -1), 4999);
        }
    EXPECT_EQ(temps, 1u);

    // The next writer replaces the file in one step.
    TMemIniFile ini(path);
    // This object was loaded from the surviving old file, and the leftover temporary file does not
    // hinder its save.
    ini.WriteString("HelpFile", "URL", "new");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(readFile(path), "[HelpFile]\nURL=new\n\n");
}
