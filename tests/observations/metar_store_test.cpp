// The station table, filing reports into the hour files, loading the hourly buckets and the parse log.
#include "metar_test_support.h"

#include <cmath>

namespace {

using metartest::At;
using metartest::TestNow;
using metartest::TMETARTest;

TMETARReport ReportAt(const char *station, TDateTime time) {
    TMETARReport r;
    r.cccc.assign(station);
    r.time = time;
    r.wxType = metar::MissingByte;
    return r;
}

// One station as the 20 bytes it takes in the table file; joining two results gives a file of two
// records.
std::string StationBytes(const char *name, float lat, float lon) {
    TMETARStation s;
    s.name.assign(name);
    s.lat = lat;
    s.lon = lon;
    std::array<uint8_t, 20> bytes{};
    s.Write(bytes);
    return std::string(bytes.begin(), bytes.end());
}

using METARStore = TMETARTest;

TEST_F(METARStore, StationTableSizes) {
    const std::string path = DataFolder + "METARStations.dat";
    // Missing: an empty table, no error; the next call reads again.
    EXPECT_NO_THROW(LoadMETARStations());
    EXPECT_TRUE(METARStations.empty());
    // The flag stays false after a failed load, which is what lets the later calls in this test
    // read the file again.
    EXPECT_FALSE(METARStationsLoaded);

    const std::string two = StationBytes("KOKC", 35.39f, -97.6f) + StationBytes("EGLL", 0.0f, 90.0f);
    // One byte short of two records: the whole table is refused, the complete first record
    // included.
    metartest::WriteFile(path, two.substr(0, 39));
    LoadMETARStations();
    EXPECT_TRUE(METARStations.empty());

    metartest::WriteFile(path, two);
    LoadMETARStations();
    EXPECT_TRUE(METARStationsLoaded);
    ASSERT_EQ(METARStations.size(), 2u);
    EXPECT_EQ(METARStations[0].name.view(), "KOKC");
    EXPECT_FLOAT_EQ(METARStations[0].lon, -97.6f);
    ASSERT_EQ(METARStationVectors.size(), 2u);
    EXPECT_NEAR(METARStationVectors[1].X, 90.0f, 1e-4);
    EXPECT_NEAR(METARStationVectors[1].Y, 0.0f, 1e-4);
    EXPECT_NEAR(METARStationVectors[1].Z, 0.0f, 1e-4);

    // A loaded table is kept.
    metartest::WriteFile(path, two.substr(0, 20));
    LoadMETARStations();
    // The file now holds a single record, so a second reading would have given 1.
    EXPECT_EQ(METARStations.size(), 2u);
}

struct BucketCase {
    TDateTime time;
    int bucket;
};

TEST_F(METARStore, BucketsCountBackFromTheParseStartHour) {
    // Whole clock hours are counted, not elapsed time: from 02:30, a report of 01:59 is in bucket
    // 1 and one of 02:00 in bucket 0. Later hours such as 03:30 are held at 0. The 13th at 01:00
    // gives 25, the last bucket; 00:30 would be 26 and gives -1.
    const TDateTime start = At(2024, 5, 14, 2, 30);
    const BucketCase cases[] = {
        {At(2024, 5, 14, 0, 10), 2},  {At(2024, 5, 14, 1, 0), 1},  {At(2024, 5, 14, 2, 5), 0},
        {At(2024, 5, 14, 3, 30), 0},  {At(2024, 5, 14, 2, 0), 0},  {At(2024, 5, 13, 1, 0), 25},
        {At(2024, 5, 13, 0, 30), -1}, {At(2024, 5, 13, 1, 1), 25}, {At(2024, 5, 14, 1, 59), 1},
    };
    for (const BucketCase &c : cases)
        EXPECT_EQ(metar::BucketOfReport(c.time, start), c.bucket) << core::DecodeDateTime(c.time).Hour;
}

TEST_F(METARStore, FlushFilesEachReportInTheFileOfItsHour) {
    TMETARReportArray reports = {ReportAt("KAAA", At(2024, 5, 14, 0, 10)), ReportAt("KBBB", At(2024, 5, 14, 1, 0)),
                                 ReportAt("KCCC", At(2024, 5, 14, 2, 5)),  ReportAt("KDDD", At(2024, 5, 14, 4, 0)),
                                 ReportAt("KEEE", At(2024, 5, 13, 1, 0)),  ReportAt("KFFF", At(2024, 5, 13, 0, 30))};
    // Cleared first, so that the 2 found afterwards must come from the flush.
    METARReloadRequest = 0;
    FlushMETARReports(reports, At(2024, 5, 14, 2, 30));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(METARReloadRequest, 2);
    EXPECT_FALSE(METARStoreBusy);

    EXPECT_EQ(HourFile("1400Z.metar").size(), 1u);
    EXPECT_EQ(HourFile("1401Z.metar").at(0).cccc.view(), "KBBB");
    const TMETARReportArray current = HourFile("1402Z.metar");
    ASSERT_EQ(current.size(), 2u); // 02:05 and the one dated after the parse start hour
    EXPECT_EQ(current[1].cccc.view(), "KDDD");
    EXPECT_EQ(HourFile("1301Z.metar").at(0).cccc.view(), "KEEE"); // exactly 25 hours old
    EXPECT_TRUE(HourFile("1300Z.metar").empty());                 // 26 hours old: dropped

    // A later parser in the next hour: its current hour is another file, although the files of the
    // first parser are still open.
    TMETARReportArray later = {ReportAt("KGGG", At(2024, 5, 14, 3, 5)), ReportAt("KHHH", At(2024, 5, 14, 2, 50))};
    FlushMETARReports(later, At(2024, 5, 14, 3, 10));
    EXPECT_EQ(HourFile("1403Z.metar").at(0).cccc.view(), "KGGG");
    // Seen from 03:10, the report of 02:50 is one bucket back, and is appended behind the two
    // reports the first flush put in that file.
    ASSERT_EQ(HourFile("1402Z.metar").size(), 3u);
    EXPECT_EQ(HourFile("1402Z.metar")[2].cccc.view(), "KHHH");
}

TEST_F(METARStore, FlushThatCannotWriteReleasesTheStore) {
    // SetUp has created the folder; a plain file in its place makes opening any hour file below it
    // fail.
    std::filesystem::remove_all(metar::METARFolder());
    metartest::WriteFile(DataFolder + "METAR", "a file where the folder belongs");
    TMETARReportArray reports = {ReportAt("KAAA", At(2024, 5, 14, 2, 10))};
    EXPECT_THROW(FlushMETARReports(reports, At(2024, 5, 14, 2, 30)), core::EFileError);
    // The busy flag has to be released on the way out of the exception too, as a flag left set
    // makes bucket loads wait and then give up. The batch is emptied as well, so its reports are
    // not filed by a later flush.
    EXPECT_FALSE(METARStoreBusy);
    EXPECT_TRUE(reports.empty());
}

TEST_F(METARStore, LoadingBucketsReadsTheCurrentHourAndTheOnesBefore) {
    TestNow() = At(2024, 5, 14, 2, 30);
    TMETARReportArray reports;
    // The hour k back gets k + 1 reports, so the size of a bucket tells which hour was loaded into
    // it: three hours back, 23:10 on the 13th, has four.
    for (int k = 0; k <= 6; ++k)
        for (int i = 0; i <= k; ++i)
            reports.push_back(ReportAt("KAAA", At(2024, 5, 14, 2, 10) - k / 24.0));
    FlushMETARReports(reports, TestNow());

    // The argument is the last bucket to load, not a count: 4 fills slots 0 to 4, and slot 5 stays
    // empty although its hour file exists.
    LoadMETARHourlyBuckets(4);
    // With no front set yet, the first load publishes set A itself and leaves no swap pending.
    ASSERT_EQ(METARFrontBuckets.load(), &METARBucketsA);
    EXPECT_FALSE(METARNewBuckets);
    for (int k = 0; k <= 4; ++k)
        EXPECT_EQ(METARBucketsA[k].size(), static_cast<size_t>(k + 1)) << k;
    EXPECT_TRUE(METARBucketsA[5].empty());
    EXPECT_NEAR(METARBucketsA[3][0].time, At(2024, 5, 13, 23, 10), 1e-9);

    // The next load fills the other set and waits for the renderer's swap. An hour without a file
    // leaves its slot empty.
    TestNow() = At(2024, 5, 14, 3, 1);
    LoadMETARHourlyBuckets(30);
    EXPECT_EQ(METARFrontBuckets.load(), &METARBucketsA);
    EXPECT_TRUE(METARNewBuckets);
    EXPECT_TRUE(METARBucketsB[0].empty());
    // At 03:01 each hour has moved one slot back: the single report of 02:10 is now in slot 1, and
    // the seven of 20:10 are in slot 7.
    EXPECT_EQ(METARBucketsB[1].size(), 1u);
    EXPECT_EQ(METARBucketsB[7].size(), 7u);
    EXPECT_FALSE(METARStoreBusy);
}

TEST_F(METARStore, LoadingBucketsGivesUpWhileTheStoreStaysBusy) {
    TMETARReportArray reports = {ReportAt("KAAA", At(2024, 5, 14, 2, 10))};
    FlushMETARReports(reports, TestNow());
    // Set by hand to stand for a filing that does not end.
    METARStoreBusy = true;
    // Measured from a frame that started 1.4 s ago: one more sleep, then the load is skipped.
    LoadMETARHourlyBuckets(4, metar::SteadyTickMs() - 1400);
    // Still null: a skipped load publishes nothing, not even empty buckets.
    EXPECT_EQ(METARFrontBuckets.load(), nullptr);
    METARStoreBusy = false;
    LoadMETARHourlyBuckets(4);
    EXPECT_EQ(METARBucketsA[0].size(), 1u);
}

TEST_F(METARStore, ParseLogRoundTrip) {
    LoadMETARParserLog();
    EXPECT_EQ(METARParseTimes[12], 0.0);
    METARParseTimes[0] = At(2024, 5, 14, 1, 0);
    METARParseTimes[750] = At(2024, 5, 14, 2, 0);
    SaveMETARParserLog();
    // 751 times of 8 bytes each, one for each collective number from 0 to 750.
    EXPECT_EQ(std::filesystem::file_size(MetarFile("METARParserLog.dat")), 6008u);
    // Wiped in memory, so that the times checked next can only come from the file.
    METARParseTimes.fill(0);
    LoadMETARParserLog();
    EXPECT_EQ(METARParseTimes[0], At(2024, 5, 14, 1, 0));
    EXPECT_EQ(METARParseTimes[750], At(2024, 5, 14, 2, 0));

    // A short log is not read.
    metartest::WriteFile(MetarFile("METARParserLog.dat"), std::string(6000, '\x11'));
    // 6000 bytes are 750 times, one too few. The times loaded before are reset to zero rather than
    // kept.
    LoadMETARParserLog();
    EXPECT_EQ(METARParseTimes[0], 0.0);
}

TEST(METARStoreNames, HourFileNames) {
    EXPECT_EQ(metar::HourFileName(At(2024, 5, 13, 14, 0)), "1314Z.metar");
    EXPECT_EQ(metar::HourFileName(At(2024, 5, 13, 14, 59, 59)), "1314Z.metar");
    // An hour before 1 May is 23:00 on 30 April. The name carries only day and hour, so the step
    // across the month shows in the day alone.
    EXPECT_EQ(metar::HourFileName(At(2024, 5, 1, 0, 0) - 1.0 / 24), "3023Z.metar");
}

} // namespace
