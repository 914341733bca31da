// Splitting bulletins into report texts, and the record and text parser threads.
#include "metar_test_support.h"

#include <random>

namespace {

using metartest::At;
using metartest::TestNow;
using metartest::TMETARTest;

using Texts = std::vector<std::string>;

TEST(METARSplit, ContinuationKeepsOneBlank) {
    EXPECT_EQ(metar::SplitBulletinText("####018####\r\nMETAR KABC 121853Z 27010KT 10SM CLR 12/08 A2992\r\n"
                                       "     RMK AO2\r\n"),
              (Texts{"KABC 121853Z 27010KT 10SM CLR 12/08 A2992 RMK AO2", "!"}));
    // Indented by one blank only, and a report line ending in a blank.
    EXPECT_EQ(metar::SplitBulletinText("METAR HRYR 032100Z 18005KT 9999 21/16 Q1021\r\r\n NOSIG=\r\r\n"
                                       "SPECI KDEF 121853Z 27010KT 22/15 \n     A2979=\n"),
              (Texts{"HRYR 032100Z 18005KT 9999 21/16 Q1021 NOSIG=", "KDEF 121853Z 27010KT 22/15 A2979=", "!"}));
}

TEST(METARSplit, StationLinesAfterAKeywordLine) {
    EXPECT_EQ(metar::SplitBulletinText("METAR\nKABC 121853Z 27010KT\nKDEF 121853Z 27012KT\nSAUS70 KWBC 081400\n"),
              (Texts{"KABC 121853Z 27010KT", "KDEF 121853Z 27012KT", "!"}));
    // Before any keyword, and after "####", station lines are not reports.
    EXPECT_EQ(metar::SplitBulletinText("KABC 121853Z 27010KT\nMETAR\n####018####\nKDEF 121853Z 27012KT\n"),
              (Texts{"!"}));
    // The old SA format has no keyword lines at all.
    EXPECT_EQ(metar::SplitBulletinText(metartest::ReadFixture("sa.txt")), (Texts{"!"}));
}

using METARParsers = TMETARTest;

const std::string Bulletin = "\x01\r\r\n123 \r\r\nSAUS70 KWBC 140200\r\r\nMETAR\r\r\n"
                             "KAAA 140210Z 27010KT 10SM CLR 12/08 A2992\r\r\n"
                             "KBBB 140150Z 27010KT 10SM CLR 12/08 A2992 RMK AO2\r\r\n\x03";

void WriteBulletin(int number, const std::string &text = Bulletin) {
    metartest::WriteFile(metar::BulletinFileName(number), text);
}

TEST_F(METARParsers, NonNumericEntryEndsTheRecordParser) {
    WriteBulletin(12);
    WriteBulletin(13);
    TMETARRecordParser parser;
    for (const char *entry : {"12", "abc", "13"})
        ASSERT_TRUE(parser.PushString(entry));
    parser.Start();
    parser.WaitFor();
    EXPECT_TRUE(parser.ThreadFinished);
    EXPECT_EQ(METARParseTimes[12], TestNow().load());
    EXPECT_EQ(METARParseTimes[13], 0.0);
    // A parser that has stopped refuses work, so nothing is left in its queue.
    EXPECT_FALSE(parser.PushString("13"));
    ASSERT_TRUE(metar::WaitForMETARParsers(10000));
    EXPECT_EQ(HourFile("1402Z.metar").size(), 1u);
    EXPECT_EQ(HourFile("1401Z.metar").size(), 1u);
}

TEST_F(METARParsers, NumbersOutsideTheRingAreSkipped) {
    WriteBulletin(0);
    WriteBulletin(750);
    TMETARRecordParser parser;
    parser.PushStrings(Texts{"-1", "751", "750", "0"});
    parser.Start();
    parser.WaitFor();
    EXPECT_NE(METARParseTimes[750], 0.0);
    EXPECT_NE(METARParseTimes[0], 0.0);
}

TEST_F(METARParsers, BulletinsAreSplitOnceADay) {
    for (int n : {5, 6, 7, 8})
        WriteBulletin(n);
    METARParseTimes[5] = TestNow() - 23 / 24.0;
    METARParseTimes[6] = TestNow() - 25 / 24.0;
    SaveMETARParserLog(); // the parser reads the log on its first start
    METARParseTimes.fill(0);
    std::filesystem::remove(metar::BulletinFileName(8)); // missing: not stamped, tried again later
    TMETARRecordParser parser;
    parser.PushStrings(Texts{"5", "6", "8"});
    parser.Start();
    parser.WaitFor();
    EXPECT_EQ(METARParseTimes[5], TestNow() - 23 / 24.0);
    EXPECT_EQ(METARParseTimes[6], TestNow().load());
    EXPECT_EQ(METARParseTimes[8], 0.0);
    // The log was written back at the end.
    METARParseTimes.fill(0);
    LoadMETARParserLog();
    EXPECT_EQ(METARParseTimes[6], TestNow().load());
}

TEST_F(METARParsers, BulletinWithoutReportsCountsAsSplit) {
    metartest::WriteFile(metar::BulletinFileName(3), metartest::ReadFixture("sa.txt"));
    EXPECT_TRUE(SplitMETARBulletin(3));
    EXPECT_EQ(metar::TextParserInSlot(0), nullptr);
    EXPECT_FALSE(SplitMETARBulletin(4));
}

TEST_F(METARParsers, TextParsersAreUsedInTurn) {
    std::array<TMETARTextParser *, 4> first{};
    for (int i = 0; i < 4; ++i) {
        StartMETARTextParser(Texts{"KAAA 140210Z 27010KT 10SM CLR 12/08 A2992", "!"});
        first[i] = metar::TextParserInSlot(i);
        ASSERT_NE(first[i], nullptr);
    }
    StartMETARTextParser(Texts{"KBBB 140210Z 27010KT 10SM CLR 12/08 A2992", "!"});
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(metar::TextParserInSlot(i), first[i]);
    ASSERT_NE(metar::TextParserInSlot(0), nullptr);
    ASSERT_TRUE(metar::WaitForMETARParsers(10000));
    // Every report was filed, whether the fifth list joined the first parser's queue or a new parser.
    EXPECT_EQ(HourFile("1402Z.metar").size(), 5u);
    EXPECT_EQ(metar::RunningTextParsers(), 0);
    EXPECT_EQ(METAROpenHourFiles.OpenCount(), 0u); // the last parser closed the hour files
}

TEST_F(METARParsers, ShortTextsAreNotDecoded) {
    StartMETARTextParser(Texts{"KAAA 140210Z 27010KT 10S", "KAAA 140210Z 27010KT 10", "!"});
    ASSERT_TRUE(metar::WaitForMETARParsers(10000));
    EXPECT_EQ(HourFile("1402Z.metar").size(), 1u);
}

TEST(METARParserQueue, EmptyQueueStopsTakingWork) {
    TMETARTextParser parser; // never started
    EXPECT_TRUE(parser.PushString("a"));
    EXPECT_EQ(parser.PopString(), "a");
    EXPECT_EQ(parser.PopString(), "");
    EXPECT_FALSE(parser.Accepting());
    EXPECT_FALSE(parser.PushStrings(Texts{"b", "c"}));
    EXPECT_TRUE(parser.Queue.empty());
}

// The real collective through the whole chain: the loader's hand-off, the record parser, a text parser
// and the hour files (its "report" of a station "1QQQ" is none).
TEST_F(METARParsers, CollectiveEndToEnd) {
    TestNow() = At(2024, 5, 8, 14, 30);
    metartest::WriteFile(metar::BulletinFileName(100), metartest::ReadFixture("collective.txt"));
    QueueMETARFile(100);
    ASSERT_TRUE(metar::WaitForMETARParsers(10000));
    EXPECT_EQ(HourFile("0813Z.metar").size(), 9u);
    const TMETARReportArray current = HourFile("0814Z.metar");
    ASSERT_EQ(current.size(), 2u);
    EXPECT_EQ(current[0].cccc.view(), "KMIA");
    EXPECT_EQ(current[0].wxType, 43);

    // Queued again within the day: not split again.
    QueueMETARFile(100);
    ASSERT_TRUE(metar::WaitForMETARParsers(10000));
    EXPECT_EQ(HourFile("0813Z.metar").size(), 9u);

    LoadMETARHourlyBuckets(4);
    ASSERT_NE(METARFrontBuckets.load(), nullptr);
    EXPECT_EQ((*METARFrontBuckets.load())[0].size(), 2u);
    EXPECT_EQ((*METARFrontBuckets.load())[1].size(), 9u);
}

// Numbers queued while the record parser is finishing are never lost: each is split by the running
// parser or by a new one.
TEST_F(METARParsers, NumbersQueuedWhileTheParserEndsAreSplit) {
    constexpr int count = 60;
    for (int n = 0; n < count; ++n)
        WriteBulletin(n);
    std::mt19937 random(12345);
    for (int n = 0; n < count; ++n) {
        QueueMETARFile(n);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
    }
    ASSERT_TRUE(metar::WaitForMETARParsers(30000));
    for (int n = 0; n < count; ++n)
        EXPECT_NE(METARParseTimes[n], 0.0) << n;
    EXPECT_EQ(HourFile("1402Z.metar").size(), static_cast<size_t>(count));
}

} // namespace
