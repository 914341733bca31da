// NDBC text files into their caches: the buoy, ship and continuous-wind lines, the record layouts
// byte for byte against hand-checked tables, the files the parser skips or empties, and the one
// parser thread with its queue.
#include "ndbc_test_support.h"

#include "core/byte_reader.h"
#include "support/fake_clock.h"

#include <cstring>
#include <mutex>
#include <thread>

namespace {

using ndbctest::At;
using ndbctest::TNDBCTest;

// ---- records packed by hand, field by field at the documented offsets (little-endian host)

template <class T> void Put(std::string &bytes, size_t offset, T v) {
    // memcpy allows offsets that are not aligned for T. The string must already reach offset +
    // sizeof v, as nothing grows here.
    std::memcpy(bytes.data() + offset, &v, sizeof v);
}

// The members stand in the order of the rows written in the tests, not in file order; Pack alone
// decides the offsets.
struct TStdMetRow {
    int32_t stn;
    TDateTime time;
    uint16_t dir;
    float speed, gust, wvht, mslp, air, water, dew, apd;
};

std::string Pack(const TStdMetRow &r) {
    // A record has 56 bytes. The zero fill also settles the gaps at 4 to 7, 18 to 19 and 52 to 55,
    // which the comparison of whole caches includes.
    std::string b(56, '\0');
    Put(b, 0, r.stn);
    Put(b, 8, r.time);
    Put(b, 16, r.dir);
    Put(b, 20, r.speed);
    Put(b, 24, r.gust);
    Put(b, 28, r.wvht);
    Put(b, 32, r.mslp);
    Put(b, 36, r.air);
    Put(b, 40, r.water);
    Put(b, 44, r.dew);
    Put(b, 48, r.apd);
    return b;
}

// Here the directions follow the speeds, unlike in the buoy row.
struct TContWindRow {
    int32_t stn;
    TDateTime time;
    float speed, gust;
    uint16_t dir, gustDir, gustTime;
};

std::string Pack(const TContWindRow &r) {
    // 32 bytes, with zero gaps at 4 to 7, before the 8-byte time, and at 30 to 31.
    std::string b(32, '\0');
    Put(b, 0, r.stn);
    Put(b, 8, r.time);
    Put(b, 16, r.speed);
    Put(b, 20, r.gust);
    Put(b, 24, r.dir);
    Put(b, 26, r.gustDir);
    Put(b, 28, r.gustTime);
    return b;
}

// A ship carries its own position, x the longitude and y the latitude, because it has no entry in
// the station table.
struct TShipRow {
    int32_t station;
    TDateTime time;
    float x, y, speed, gust, wvht, mslp, air, water, dew, apd;
    uint16_t dir;
};

std::string Pack(const TShipRow &r) {
    // 64 bytes; the direction comes last at 56 and leaves a zero tail from 58 to 63.
    std::string b(64, '\0');
    Put(b, 0, r.station);
    Put(b, 8, r.time);
    Put(b, 16, r.x);
    Put(b, 20, r.y);
    Put(b, 24, r.speed);
    Put(b, 28, r.gust);
    Put(b, 32, r.wvht);
    Put(b, 36, r.mslp);
    Put(b, 40, r.air);
    Put(b, 44, r.water);
    Put(b, 48, r.dew);
    Put(b, 52, r.apd);
    Put(b, 56, r.dir);
    return b;
}

template <class Row> std::string PackAll(std::initializer_list<Row> rows) {
    std::string bytes;
    // The row type picks the Pack overload. Records follow each other with no header or count, so
    // a cache's size is a multiple of its record size.
    for (const Row &r : rows)
        bytes += Pack(r);
    return bytes;
}

class NDBCParse : public TNDBCTest {
protected:
    void SetUp() override {
        TNDBCTest::SetUp();
        LoadInstalledStations();
        // The tests name stations by index, such as 10 for 41004 and 11 for 41008, which holds
        // only for this table.
        ASSERT_EQ(NDBCStations.size(), 840u);
    }
    // Writes the file, parses it on this thread and answers its cache.
    std::string ParseFile(const std::string &name, const std::string &text) {
        // The ending of the name selects the kind of parser, so tests choose names with care. If
        // the parser skips the file, the answer is whatever cache stood there before.
        const std::string path = TextFile(name);
        ndbctest::WriteFile(path, text);
        marine::ParseNDBCTextFile(path);
        return ndbctest::ReadFile(path + ".parsed");
    }
};

TEST_F(NDBCParse, LatestObservationsRowTenIsStation41004) {
    const std::vector<std::string> lines = ndbctest::Lines(ndbctest::ReadFixture("latest_obs.txt"));
    TNDBCStdMetObservation o;
    ASSERT_TRUE(marine::ParseBuoyLine(lines[2 + 10], 2, o));
    // stn_id is the index into NDBCStations, not the number of the buoy.
    ASSERT_EQ(o.stn_id, 10);
    EXPECT_EQ(NDBCStations[10].id, "41004");
    EXPECT_EQ(o.timestamp, At(2018, 7, 30, 21, 10));
    EXPECT_EQ(o.wind_dir, 200);
    EXPECT_FLOAT_EQ(o.wind_speed, 5.0f);
    EXPECT_FLOAT_EQ(o.wind_gust_speed, 7.0f);
    EXPECT_FLOAT_EQ(o.mslp, 1016.9f);
    EXPECT_FLOAT_EQ(o.air_temp, 28.1f);
    EXPECT_FLOAT_EQ(o.water_temp, 28.8f);
    EXPECT_FLOAT_EQ(o.dew_pt, 25.9f);
    // Missing waves, winds and pressures become -1, but missing temperatures 9999, since -1 degree
    // is a real reading.
    EXPECT_FLOAT_EQ(o.wvht, -1.0f); // MM
    EXPECT_FLOAT_EQ(o.apd, -1.0f);
}

TEST_F(NDBCParse, LatestObservationsCacheMatchesTheHandCheckedRows) {
    // The two header lines and rows 9 to 11 of the real file (41002, 41004, 41008).
    const std::vector<std::string> lines = ndbctest::Lines(ndbctest::ReadFixture("latest_obs.txt"));
    std::string text = lines[0] + "\n" + lines[1] + "\n";
    for (int row : {9, 10, 11})
        text += lines[2 + row] + "\n";
    const std::string cache = ParseFile("BuoyLatest.stdmet", text);
    const std::string expected = PackAll<TStdMetRow>({
        {9, At(2018, 7, 30, 21, 10), 190, 4.0f, 6.0f, -1, 1019.8f, 9999, 27.8f, 9999, -1},
        {10, At(2018, 7, 30, 21, 10), 200, 5.0f, 7.0f, -1, 1016.9f, 28.1f, 28.8f, 25.9f, -1},
        {11, At(2018, 7, 30, 20, 50), 150, 6.0f, 7.0f, 0.8f, 1015.9f, 27.9f, 29.6f, 24.1f, 4.4f},
    });
    // Comparing the strings whole checks the order, the gaps and the length, 3 x 56 = 168 bytes,
    // at once.
    EXPECT_EQ(cache, expected);
}

TEST_F(NDBCParse, HourlyStandardAndContinuousWindCachesMatchTheHandCheckedRows) {
    // 41002's realtime rows 1 and 2 as an hourly file: +0.6 tendency, then the first complete wave row.
    const std::string realtime = ndbctest::ReadFixture("41002.txt");
    const std::vector<std::string> lines = ndbctest::Lines(realtime);
    // lines[2], the newest row, is left out on purpose; rows are counted from 0 after the two
    // header lines.
    const std::string hourly = ndbctest::HourlyFromRealtime(
        "41002", lines[0] + "\n" + lines[1] + "\n" + lines[3] + "\n" + lines[4] + "\n", 10);
    EXPECT_EQ(ParseFile("BuoyHour15.stdmet", hourly),
              PackAll<TStdMetRow>({
                  {9, At(2018, 8, 1, 15, 0), 150, 7.0f, 8.0f, -1, 1023.0f, 9999, 28.0f, 9999, -1},
                  {9, At(2018, 8, 1, 14, 50), 150, 7.0f, 8.0f, 1.2f, 1023.0f, 9999, 28.0f, 9999, 4.5f},
              }));
    // 41008's first two continuous-wind rows: a gust at 14:49, then none (999, 99.0, 9999).
    const std::string cwind = ndbctest::HourlyContWindFromRealtime("41008", ndbctest::ReadFixture("41008.cwind"), 2);
    // A gust that was not measured gives speed -1 and 65535 for both its direction and its time.
    EXPECT_EQ(ParseFile("BuoyHour14.cwind", cwind), PackAll<TContWindRow>({
                                                        {11, At(2018, 8, 1, 14, 50), 6.0f, 9.0f, 158, 150, 1449},
                                                        {11, At(2018, 8, 1, 14, 40), 5.9f, -1, 147, 65535, 65535},
                                                    }));
}

TEST_F(NDBCParse, ShipReportsAndTheirIdentifiers) {
    ndbctest::TShipLine ship{.id = "SHIP"};
    // Ship records keep the number itself, 41001, where buoy records hold a table index.
    ndbctest::TShipLine buoy{.id = "41001"};
    // A variable direction is stored as 65534, one below the 65535 of a missing one.
    buoy.wdir = "VRB";
    buoy.gst = "7.5";
    buoy.dewp = "MM";
    // Digits are read up to the first other character: 4100X gives 4100, while SHIP and WDC6923
    // start with a letter and give 0.
    ndbctest::TShipLine lettered{.id = "4100X"};
    lettered.wdir = "MM";
    lettered.pres = "MM";
    ndbctest::TShipLine named{.id = "WDC6923"};
    // Cut to 100 characters, this line yields no record: five reports go in and four come out.
    ndbctest::TShipLine shortLine{.id = "SHIP"};
    const std::string text = "#ID header\n#units\n" + ship.Text() + "\n" + buoy.Text() + "\n" + lettered.Text() + "\n" +
                             named.Text() + "\n" + shortLine.Text().substr(0, 100) + "\n";
    const TDateTime t = At(2018, 8, 1, 15, 0);
    EXPECT_EQ(ParseFile("SHIPS.stdmet", text),
              PackAll<TShipRow>({
                  {0, t, -67.1f, 43.4f, 5.0f, -1, 1.5f, 1015.2f, 21.0f, 19.5f, 15.1f, 6.0f, 200},
                  {41001, t, -67.1f, 43.4f, 5.0f, 7.5f, 1.5f, 1015.2f, 21.0f, 19.5f, 9999, 6.0f, 65534},
                  {4100, t, -67.1f, 43.4f, 5.0f, -1, 1.5f, -1, 21.0f, 19.5f, 15.1f, 6.0f, 65535},
                  {0, t, -67.1f, 43.4f, 5.0f, -1, 1.5f, 1015.2f, 21.0f, 19.5f, 15.1f, 6.0f, 200},
              }));
}

TEST_F(NDBCParse, ContinuousWindCodes) {
    // For lines that are not kept the last three members are fillers that the loop does not
    // compare.
    struct Case {
        const char *line;
        bool kept;
        uint16_t dir;
        float speed;
        uint16_t gustTime;
    } cases[] = {
        {"41008   2018 08 01 14 50 VRB  6.0 150  9.0 1449", true, 65534, 6.0f, 1449},
        {"41008   2018 08 01 14 50 999 99.0 999 99.0 9999", true, 65535, -1, 65535},
        {"41008   2018 08 01 14 50 158   MM 150  9.0 1449", false, 0, 0, 0}, // MM is not a number here
        {"41008   2018 13 01 14 50 158  6.0 150  9.0 1449", false, 0, 0, 0}, // no 13th month
        {"99999   2018 08 01 14 50 158  6.0 150  9.0 1449", false, 0, 0, 0}, // unknown station
        {"41008   2018 08 01 14 50 158  6.0 150  9.0 1", false, 0, 0, 0},    // 44 characters
    };
    for (const Case &c : cases) {
        TNDBCContinuousWindObservation o;
        // Printing the line in each message shows which case failed, as all of them share these
        // checks.
        ASSERT_EQ(marine::ParseContinuousWindLine(c.line, o), c.kept) << c.line;
        if (!c.kept)
            continue;
        EXPECT_EQ(o.wind_dir, c.dir) << c.line;
        EXPECT_FLOAT_EQ(o.wind_speed, c.speed) << c.line;
        EXPECT_EQ(o.gust_time, c.gustTime) << c.line;
    }
}

TEST_F(NDBCParse, ABadBuoyLineIsSkippedAndTheLaterOnesKept) {
    const std::vector<std::string> lines = ndbctest::Lines(ndbctest::ReadFixture("latest_obs.txt"));
    // Three copies of one good row, each broken in a single column. The replacements are as long
    // as what they replace, so the length cannot be the reason a line is dropped.
    std::string badDate = lines[2 + 10], badDirection = lines[2 + 10], unknown = lines[2 + 10];
    badDate.replace(28, 2, "13");       // month 13
    badDirection.replace(40, 3, "ABC"); // WDIR
    unknown.replace(0, 5, "ZZZZZ");     // no such station
    // The bad lines stand first, so the good row proves that parsing goes on after them. The last
    // line is a good row cut to 89 characters.
    const std::string text = lines[0] + "\n" + lines[1] + "\n" + badDate + "\n" + badDirection + "\n" + unknown + "\n" +
                             lines[2 + 11] + "\n" + lines[2 + 10].substr(0, 89) + "\n";
    const std::string cache = ParseFile("BuoyLatest.stdmet", text);
    // Exactly one 56-byte record out of five lines.
    ASSERT_EQ(cache.size(), 56u);
    TByteReader reader(cache);
    TNDBCStdMetObservation o;
    ASSERT_TRUE(TNDBCStdMetObservation::Read(reader, o));
    EXPECT_EQ(o.stn_id, 11); // 41008, after the three dropped lines; the 89-character line too
}

TEST_F(NDBCParse, SkippedFilesKeepTheirCacheAndUnknownEndingsGiveAnEmptyOne) {
    // Only the two header lines: an existing, empty cache.
    EXPECT_EQ(ParseFile("BuoyLatest.stdmet", "#STN\n#text\n"), "");
    // Shows that the cache was written with no bytes in it, in contrast to the skipped file below.
    EXPECT_TRUE(std::filesystem::exists(TextFile("BuoyLatest.stdmet.parsed")));
    // An empty file is skipped: its old cache stays.
    ndbctest::WriteFile(TextFile("BuoyHour3.stdmet.parsed"), "old");
    // The old text is not a valid record, so finding it unchanged means the parser did not touch
    // the cache.
    EXPECT_EQ(ParseFile("BuoyHour3.stdmet", ""), "old");
    // A name with none of the three endings.
    EXPECT_EQ(ParseFile("Something.txt", ndbctest::ReadFixture("latest_obs.txt")), "");
}

TEST_F(NDBCParse, WithoutTheStationIndexEveryBuoyLineIsDropped) {
    marine::ResetNDBCStations();
    // Loading from a missing path still creates the identifier lookup, only with nothing in it.
    // Each line is then parsed as usual and dropped because its station is unknown.
    marine::LoadNDBCStationsFrom(root + "/missing.dat");
    EXPECT_TRUE(NDBCStations.empty());
    ASSERT_TRUE(NDBCStationIds);
    EXPECT_EQ(ParseFile("BuoyLatest.stdmet", ndbctest::ReadFixture("latest_obs.txt")), "");
}

TEST_F(NDBCParse, TokensAfterTheEndReadAsMissing) {
    // 90 characters whose last pieces are missing: the values default, the date still reads.
    std::string line = "41004 2018 07 30 21 10 200   5.0   7.0";
    // The padding brings the line to a length the parser accepts: 90 characters pass, while the 89
    // of an earlier test do not.
    line.resize(90, ' ');
    TNDBCStdMetObservation o;
    ASSERT_TRUE(marine::ParseBuoyLine(line, 0, o));
    EXPECT_FLOAT_EQ(o.mslp, -1);
    EXPECT_FLOAT_EQ(o.dew_pt, 9999);
    // Three spaces make four pieces, and the empty ones move to the end. A token's index therefore
    // does not depend on how many spaces pad the columns.
    EXPECT_EQ(SplitOnSpaces("a  b "), (std::vector<std::string>{"a", "b", "", ""}));
    // A leading plus is accepted, but text after a number is not: 1.2.3 gives the default and not
    // 1.2.
    EXPECT_FLOAT_EQ(ParseFloatOrDefault("+0.6", -1), 0.6f);
    EXPECT_FLOAT_EQ(ParseFloatOrDefault("MM", -1), -1);
    EXPECT_FLOAT_EQ(ParseFloatOrDefault("1.2.3", 9999), 9999);
}

TEST_F(NDBCParse, CachesAreReadInWholeRecords) {
    const std::string rows =
        PackAll<TContWindRow>({{1, 45000.5, 3, 4, 10, 20, 1234}, {2, 45000.6, 5, 6, 30, 40, 65535}});
    // Two records of 32 bytes and 20 bytes of a third make 84; the incomplete tail is ignored.
    ndbctest::WriteFile(TextFile("BuoyHour1.cwind.parsed"), rows + rows.substr(0, 20));
    const auto records = marine::ReadCache<TNDBCContinuousWindObservation>(TextFile("BuoyHour1.cwind.parsed"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].stn_id, 2);
    EXPECT_EQ(records[1].gust_time, 65535);
    // A cache that does not exist reads as no records.
    EXPECT_TRUE(marine::ReadCache<TNDBCContinuousWindObservation>(TextFile("none.parsed")).empty());
}

// ---- the parser thread

class NDBCParserThread : public NDBCParse {
protected:
    void SetUp() override {
        NDBCParse::SetUp();
        clock.Install();
    }
    void TearDown() override {
        // The hook refers to a mutex local to a test that has already returned, so it goes before
        // the parser is ended.
        clock.OnSleep({});
        marine::FreeNDBCTextFileParser();
        NDBCParse::TearDown();
    }
    std::string Write(const std::string &name) {
        const std::string path = TextFile(name);
        ndbctest::WriteFile(path, ndbctest::ReadFixture("latest_obs.txt"));
        return path;
    }
    // Tells only that the cache exists. A test that reads the contents waits for the parser to end
    // first.
    static bool Parsed(const std::string &path) { return std::filesystem::exists(path + ".parsed"); }
    testsupport::TFakeClock clock{At(2018, 7, 30, 21, 30)};
};

TEST_F(NDBCParserThread, APathQueuedWhileTheParserWaitsJoinsItsQueueAndOneQueuedAfterItEndedStartsANewOne) {
    // The parser's idle wait is held until the test has queued the second path.
    std::mutex gate;
    // Held by the test from the start, so the parser blocks in its first 500 ms wait.
    gate.lock();
    clock.OnSleep([&](uint32_t ms) {
        if (ms == 500) {
            // The lock is released at once: it serves as a gate to pass, not to protect data.
            std::lock_guard wait(gate);
        }
    });
    // The counter runs on across tests, so only differences from this value mean anything.
    const int before = marine::NDBCParsersStarted();
    const std::string a = Write("BuoyHour1.stdmet"), b = Write("BuoyHour2.stdmet"), c = Write("BuoyHour3.stdmet");
    QueueNDBCTextFile(a);
    // With the first cache there, that path has been taken from the queue and the parser can get
    // no further than the held wait.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Parsed(a); }));
    QueueNDBCTextFile(b);
    // The wait ends now, and the parser has to look at its queue again before it stops, or the
    // second path would be left behind.
    gate.unlock();
    ASSERT_TRUE(testsupport::WaitUntil([] { return !marine::NDBCParserRunning(); }));
    EXPECT_TRUE(Parsed(b));
    // One start has served both paths; the third path, queued after the end, needs another.
    EXPECT_EQ(marine::NDBCParsersStarted(), before + 1);
    QueueNDBCTextFile(c);
    ASSERT_TRUE(testsupport::WaitUntil([] { return !marine::NDBCParserRunning(); }));
    EXPECT_TRUE(Parsed(c));
    EXPECT_EQ(marine::NDBCParsersStarted(), before + 2);
}

TEST_F(NDBCParserThread, NoPathIsLostWhileParsersEndAndStart) {
    // Two feeders queue paths while parsers keep ending (their idle wait is short on the fake clock).
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i)
        paths.push_back(TextFile("BuoyHour" + std::to_string(i) + ".cwind"));
    for (const std::string &p : paths)
        ndbctest::WriteFile(p, ndbctest::HourlyContWindFromRealtime("41008", ndbctest::ReadFixture("41008.cwind"), 3));
    const auto feed = [&](size_t from) {
        // Steps of two give one feeder the even paths and the other the odd ones, so each path is
        // queued once.
        for (size_t i = from; i < paths.size(); i += 2) {
            QueueNDBCTextFile(paths[i]);
            // A real pause, not one on the fake clock, gives parsers time to run dry between two
            // paths.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    };
    std::thread one(feed, 0), two(feed, 1);
    // Both feeders must be done first; before that, a parser that is not running could simply be
    // between two paths.
    one.join();
    two.join();
    ASSERT_TRUE(testsupport::WaitUntil([] { return !marine::NDBCParserRunning(); }));
    for (const std::string &p : paths)
        EXPECT_EQ(ndbctest::ReadFile(p + ".parsed").size(), 3 * TNDBCContinuousWindObservation::RecordSize) << p;
}

} // namespace
