// Warning products split into segments, over the real products of the fixtures.
#include "nws_test_support.h"

#include <gtest/gtest.h>

using nwstest::Iso;
using nwstest::ParseFixture;
using nwstest::ReadFixture;
using nwstest::Replaced;

namespace {

// One fixture file and what its single segment must read as. The rows fill this struct by
// position, so a field added, removed or moved here has to be changed in the same place in each
// row, or later values land in the wrong fields.
struct ProductCase {
    const char *file;
    const char *wmo;
    const char *issued;
    int action;
    const char *ident;
    // begin and end are UTC times in the form Iso() prints, compared as text with the zStart and
    // zEnd of the segment's first P-VTEC header.
    const char *begin;
    const char *end;
    // The codes after expansion, in the order the product lists them. The comparison is on the
    // whole vector, so order and count matter as well as content.
    std::vector<std::string> ugc;
    size_t vertices;
    // Longitude comes first here although the product writes latitude first. Both are hundredths
    // of a degree, so {9289, 4126} is 92.89 and 41.26 and stands in the text as 4126 9289.
    TWordPoint firstVertex;
    const char *motionTime; // "" when the segment has no readable motion
    // Direction in degrees and speed in knots. Together with motionPoint they are compared only
    // when motionTime is not empty, so the zeros in rows without motion are placeholders and not
    // expected results.
    int motionDir;
    int motionSpeed;
    TWordPoint motionPoint;
    const char *hail;   // hailImpactStr
    // The older combined tag arrives here whole: the SVRLMK row expects "HAIL 60MPH 1.00IN" in
    // this field and an empty hail field, even though the tag also names a hail size.
    const char *wind;   // windImpactStr
    const char *damage; // damageImpactStr
    bool emergency;
};

// The parameterised test runs under the name Fixtures/Products, while the plain TEST(Products,
// ...) cases below form a suite called Products. A gtest filter of Products.* therefore selects
// only the plain ones.
class Products : public ::testing::TestWithParam<ProductCase> {};

// Checks reading in two stages. Parse fills the product and its segments, then the nws:: readers
// are run on the raw strings the segment keeps (UGCStr, latLonStr, eventStr), so a failure shows
// which stage went wrong.
TEST_P(Products, FirstSegment) {
    const ProductCase &c = GetParam();
    const TNWSTextAdvisoryCommands p = ParseFixture(c.file);
    // Exactly one segment is part of the expectation, also for products such as TORSVS that cancel
    // one part and continue another. ASSERT ends the test here, before commands[0] could be read
    // from an empty vector.
    ASSERT_EQ(p.commands.size(), 1u);
    EXPECT_EQ(p.WMOHeader, c.wmo);
    EXPECT_EQ(Iso(p.msgTimeStamp), c.issued);
    const TNWSTextAdvisoryCommand &seg = p.commands[0];
    ASSERT_FALSE(seg.VTECHeaders.empty());
    const TNWSVTECHeader &h = seg.VTECHeaders[0];
    // The action is held as a number. Judging by the products in these tests, a NEW line gives 1,
    // a continuation 2, a cancellation 3 and an extension to more area 6.
    EXPECT_EQ(h.VTEC_Code, c.action);
    // The identifier joins the four-digit event number, the phenomenon and the office:
    // /O.NEW.KDMX.TO.W.0057. gives 0057TOKDMX. The significance letter, W here, is not part of it.
    EXPECT_EQ(h.identStr, c.ident);
    EXPECT_EQ(Iso(h.zStart), c.begin);
    EXPECT_EQ(Iso(h.zEnd), c.end);
    EXPECT_EQ(nws::ExpandUGC(seg.UGCStr).codes, c.ugc);

    // The polygon is kept as text in the segment and turned into points only here, after the
    // surrounding whitespace is trimmed. The vertex count is asserted first because polygon[0] is
    // read right after it.
    const std::vector<TWordPoint> polygon = nws::ReadWordPoints(nws::TrimView(seg.latLonStr));
    ASSERT_EQ(polygon.size(), c.vertices);
    EXPECT_EQ(polygon[0].Y, c.firstVertex.Y);
    EXPECT_EQ(polygon[0].X, c.firstVertex.X);

    TNWSWarningTrackingInfo motion;
    // The motion line carries only an hour and minute, so the segment's begin is passed in to
    // supply the date. The call must return true for rows without motion too: no usable motion is
    // success with an empty vertex list, while false is kept for damaged text.
    ASSERT_TRUE(nws::ReadTrackingInfo(seg.eventStr, h.zStart, motion));
    // Tests the first character, so a row without motion needs an empty literal here; a null
    // pointer would be dereferenced.
    if (*c.motionTime) {
        EXPECT_EQ(Iso(motion.tracking_time), c.motionTime);
        EXPECT_EQ(motion.tracking_dir, c.motionDir);
        EXPECT_EQ(motion.tracking_speed, c.motionSpeed);
        ASSERT_FALSE(motion.tracking_vertices.empty());
        EXPECT_EQ(motion.tracking_vertices[0].Y, c.motionPoint.Y);
        EXPECT_EQ(motion.tracking_vertices[0].X, c.motionPoint.X);
    } else {
        EXPECT_TRUE(motion.tracking_vertices.empty());
    }
    EXPECT_EQ(seg.hailImpactStr, c.hail);
    EXPECT_EQ(seg.windImpactStr, c.wind);
    EXPECT_EQ(seg.damageImpactStr, c.damage);
    // The flag is asked of the whole product plus a segment index, not of the segment alone.
    EXPECT_EQ(nws::IsEmergency(p, 0), c.emergency);
}

// Each row becomes one FirstSegment test numbered by its position, so a row inserted in the middle
// renumbers those after it. The motion time may lie before the begin: TOROAX_2 starts at 22:43Z
// with a motion of 22:36Z, and SMWLWX at 19:51Z with one of 19:49Z. The two TORE_SVS rows share
// the identifier 0043TOKDMX and still differ in the emergency flag.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, Products,
    ::testing::Values(ProductCase{"pyiem/warnings/TORtag.txt",
                                  "WFUS53 KDMX 070436",
                                  "2011-08-07T04:36:00Z",
                                  1,
                                  "0057TOKDMX",
                                  "2011-08-07T04:36:00Z",
                                  "2011-08-07T05:15:00Z",
                                  {"IAC117", "IAC125", "IAC135"},
                                  4,
                                  {9289, 4126},
                                  "2011-08-07T04:36:00Z",
                                  245,
                                  39,
                                  {9312, 4108},
                                  "2.75IN",
                                  "",
                                  "SIGNIFICANT",
                                  false},
                      // Pacific office: longitudes east as written; local date 25 Oct is 24 Oct UTC.
                      ProductCase{"pyiem/warnings/FFW_FFW_tags.txt",
                                  "WGMY50 PGUM 242023",
                                  "2018-10-24T20:23:00Z",
                                  1,
                                  "0014FFPGUM",
                                  "2018-10-24T20:23:00Z",
                                  "2018-10-25T00:15:00Z",
                                  {"GUC100", "GUC110", "GUC120"},
                                  16,
                                  {14580, 1516},
                                  "",
                                  0,
                                  0,
                                  {},
                                  "",
                                  "",
                                  "CATASTROPHIC",
                                  true},
                      ProductCase{"pyiem/warnings/SVR_SVRPSR_IBW1.txt",
                                  "WUUS55 KPSR 090029",
                                  "2020-09-09T00:29:00Z",
                                  1,
                                  "0043SVKPSR",
                                  "2020-09-09T00:29:00Z",
                                  "2020-09-09T01:00:00Z",
                                  {"AZC013", "AZC021"},
                                  4,
                                  {11199, 3310},
                                  "2020-09-09T00:29:00Z",
                                  275,
                                  29,
                                  {11183, 3319},
                                  "1.00\"",
                                  "70 MPH",
                                  "CONSIDERABLE",
                                  false},
                      // A zero hail size is no hail.
                      ProductCase{"pyiem/warnings/SMWLWX.txt",
                                  "WHUS51 KLWX 131951",
                                  "2016-05-13T19:51:00Z",
                                  1,
                                  "0035MAKLWX",
                                  "2016-05-13T19:51:00Z",
                                  "2016-05-13T21:15:00Z",
                                  {"ANZ537"},
                                  18,
                                  {7641, 3797},
                                  "2016-05-13T19:49:00Z",
                                  302,
                                  18,
                                  {7679, 3816},
                                  "",
                                  ">34KTS",
                                  "",
                                  false},
                      // An old motion line without its direction group gives no positions.
                      ProductCase{"pyiem/warnings/SVRLMK.txt",
                                  "WUUS53 KLMK 052147",
                                  "2010-04-05T21:47:00Z",
                                  1,
                                  "0012SVKLMK",
                                  "2010-04-05T21:47:00Z",
                                  "2010-04-05T22:15:00Z",
                                  {"INC019", "KYC103", "KYC185", "KYC223"},
                                  8,
                                  {8538, 3865},
                                  "",
                                  0,
                                  0,
                                  {},
                                  "",
                                  "HAIL 60MPH 1.00IN",
                                  "",
                                  false},
                      // Cancels part and continues the rest: read as the continuation.
                      ProductCase{"pyiem/warnings/TORSVS.txt",
                                  "WWUS53 KDMX 070201",
                                  "2014-07-07T02:01:00Z",
                                  2,
                                  "0051TOKDMX",
                                  "2014-07-07T02:01:00Z",
                                  "2014-07-07T02:15:00Z",
                                  {"IAC121"},
                                  5,
                                  {9414, 4136},
                                  "2014-07-07T02:01:00Z",
                                  314,
                                  25,
                                  {9395, 4136},
                                  "<.75IN",
                                  "",
                                  "",
                                  false},
                      ProductCase{"pyiem/warnings/TORE_SVS_E.txt",
                                  "WWUS53 KDMX 192105",
                                  "2018-07-19T21:05:00Z",
                                  2,
                                  "0043TOKDMX",
                                  "2018-07-19T21:05:00Z",
                                  "2018-07-19T21:45:00Z",
                                  {"IAC127"},
                                  4,
                                  {9323, 4204},
                                  "2018-07-19T21:04:00Z",
                                  269,
                                  22,
                                  {9318, 4215},
                                  "<.75IN",
                                  "",
                                  "",
                                  true},
                      ProductCase{"pyiem/warnings/TORE_SVS_F.txt",
                                  "WWUS53 KDMX 192131",
                                  "2018-07-19T21:31:00Z",
                                  2,
                                  "0043TOKDMX",
                                  "2018-07-19T21:31:00Z",
                                  "2018-07-19T21:45:00Z",
                                  {"IAC127"},
                                  4,
                                  {9312, 4202},
                                  "2018-07-19T21:31:00Z",
                                  288,
                                  28,
                                  {9295, 4207},
                                  "1.25IN",
                                  "",
                                  "",
                                  false},
                      ProductCase{"pyiem/warnings/TOROAX_2.txt",
                                  "WWUS53 KOAX 262243 CCA",
                                  "2024-04-26T22:43:00Z",
                                  4,
                                  "0038TOKOAX",
                                  "2024-04-26T22:43:00Z",
                                  "2024-04-26T23:00:00Z",
                                  {"IAC155"},
                                  4,
                                  {9555, 4135},
                                  "2024-04-26T22:36:00Z",
                                  208,
                                  32,
                                  {9558, 4141},
                                  "1.75\"",
                                  "",
                                  "CATASTROPHIC",
                                  true},
                      ProductCase{"pyiem/warnings/SQW_SQWBTV.txt",
                                  "WWUS51 KBTV 272244",
                                  "2022-02-27T22:44:00Z",
                                  1,
                                  "0016SQKBTV",
                                  "2022-02-27T22:44:00Z",
                                  "2022-02-27T23:30:00Z",
                                  {"VTC021", "VTC027"},
                                  18,
                                  {7282, 4325},
                                  "2022-02-27T22:42:00Z",
                                  334,
                                  32,
                                  {7198, 4374},
                                  "",
                                  "",
                                  "",
                                  false},
                      // A line of storms: the motion's positions continue on the next line.
                      ProductCase{"pyiem/warnings/SVSMOB.txt",
                                  "WWUS54 KMOB 260505",
                                  "2012-12-26T05:05:00Z",
                                  2,
                                  "0241SVKMOB",
                                  "2012-12-26T05:05:00Z",
                                  "2012-12-26T05:15:00Z",
                                  {"ALC039", "FLC091"},
                                  15,
                                  {8677, 3042},
                                  "2012-12-26T05:05:00Z",
                                  277,
                                  29,
                                  {8621, 3108},
                                  "",
                                  "",
                                  "",
                                  false}));

TEST(Products, PolygonAndLineOfStorms) {
    const TNWSTextAdvisoryCommands p = ParseFixture("pyiem/warnings/SVSMOB.txt");
    TNWSWarningTrackingInfo motion;
    ASSERT_TRUE(nws::ReadTrackingInfo(p.commands[0].eventStr, p.commands[0].VTECHeaders[0].zStart, motion));
    // The fixture row for this product checks only the first position. The full count of four, and
    // the last point below, fail if reading stops at the end of the first motion line.
    ASSERT_EQ(motion.tracking_vertices.size(), 4u);
    EXPECT_EQ(motion.tracking_vertices[3].Y, 3038);
    EXPECT_EQ(motion.tracking_vertices[3].X, 8664);
}

TEST(Products, MotionTimes) {
    // Ten minutes past midnight UTC, so that a motion time shortly before the begin falls on the
    // previous date and one shortly after it on the same date.
    const TDateTime begin = core::EncodeDateTime(2024, 6, 4, 0, 10);
    TNWSWarningTrackingInfo m;
    // Before midnight of a segment that begins after it: the day before.
    ASSERT_TRUE(nws::ReadTrackingInfo("2355Z 253DEG 37KT 3893 9098 ", begin, m));
    // 23:55 on 4 June would lie almost a whole day after the begin of 00:10, while on 3 June it is
    // 15 minutes before it, so the date steps back.
    EXPECT_EQ(Iso(m.tracking_time), "2024-06-03T23:55:00Z");
    ASSERT_TRUE(nws::ReadTrackingInfo("0025Z 253DEG 7KT 3893 9098 3880 9113 ", begin, m));
    // Also later than the begin, but by only 15 minutes, so it keeps the begin's date. Being after
    // the begin is not in itself enough to move a time to the day before.
    EXPECT_EQ(Iso(m.tracking_time), "2024-06-04T00:25:00Z");
    EXPECT_EQ(m.tracking_speed, 7);
    // The same struct already held one position from the call before. Two and not three shows that
    // a new reading replaces the old positions instead of adding to them.
    ASSERT_EQ(m.tracking_vertices.size(), 2u);
    EXPECT_EQ(m.tracking_vertices[1].X, 9113);
    // Letters where the time, direction or speed belong: no report.
    EXPECT_FALSE(nws::ReadTrackingInfo("23X5Z 253DEG 37KT 3893 9098 ", begin, m));
    // A single letter among the digits rejects the whole report; the reader does not go on with
    // the parts that are still readable.
    EXPECT_FALSE(nws::ReadTrackingInfo("2355Z 2A3DEG 37KT 3893 9098 ", begin, m));
    EXPECT_FALSE(nws::ReadTrackingInfo("2355Z 253DEG 3XKT 3893 9098 ", begin, m));
}

TEST(Products, TagsOfTheSegmentText) {
    const TNWSTextAdvisoryCommands tor = ParseFixture("pyiem/warnings/TORtag.txt");
    // Tags are read from the segment's own text, not from the impactStr that Parse stored. Worded
    // tags go to values as key and text pairs in order, while sizes and speeds go to numeric
    // fields, which is why the 2.75 inch hail is missing from the list below.
    const nws::TImpactTags t = nws::ReadImpactTags(nws::SegmentText(tor, 0));
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(t.values, (std::vector<Pair>{{"tornado", "OBSERVED"}, {"damage", "SIGNIFICANT"}}));
    EXPECT_DOUBLE_EQ(t.hailSizeIn, 2.75);

    const TNWSTextAdvisoryCommands svr = ParseFixture("pyiem/warnings/SVR_SVRPSR_IBW1.txt");
    const nws::TImpactTags s = nws::ReadImpactTags(nws::SegmentText(svr, 0));
    EXPECT_EQ(s.values, (std::vector<Pair>{{"tornado", "POSSIBLE"},
                                           {"damage", "CONSIDERABLE"},
                                           {"hail_threat", "RADAR INDICATED"},
                                           {"wind_threat", "OBSERVED"}}));
    // MAX HAIL SIZE...1.00 IN and MAX WIND GUST...70 MPH end up only as numbers; the pairs above
    // hold how each threat is known, such as RADAR INDICATED or OBSERVED.
    EXPECT_DOUBLE_EQ(s.hailSizeIn, 1.00);
    EXPECT_DOUBLE_EQ(s.windMph, 70);
    // The impact text keeps the recognised lines in order.
    EXPECT_EQ(svr.commands[0].impactStr, "TORNADO...POSSIBLE\r\nTHUNDERSTORM DAMAGE THREAT...CONSIDERABLE\r\n"
                                         "HAIL THREAT...RADAR INDICATED\r\nMAX HAIL SIZE...1.00 IN\r\n"
                                         "WIND THREAT...OBSERVED\r\nMAX WIND GUST...70 MPH\r\n");

    const TNWSTextAdvisoryCommands ffw = ParseFixture("pyiem/warnings/FFW_FFW_tags.txt");
    const nws::TImpactTags f = nws::ReadImpactTags(nws::SegmentText(ffw, 0));
    EXPECT_EQ(f.values, (std::vector<Pair>{{"flash_flood", "OBSERVED"},
                                           {"damage", "CATASTROPHIC"},
                                           {"dam_failure", "IMMINENT"},
                                           {"expected_rainfall", "2-3 INCHES IN 60 MINUTES"}}));
    // The stored impact text is narrower than the tags: flash_flood is among the values read
    // above, but no flash flood line appears here. Code that needs that tag has to use
    // ReadImpactTags.
    EXPECT_EQ(ffw.commands[0].impactStr, "DAMAGE THREAT...CATASTROPHIC\r\nDAM FAILURE...IMMINENT\r\n"
                                         "EXPECTED RAINFALL...2-3 INCHES IN 60 MINUTES\r\n");

    // The parsed product is a temporary that lives until the end of this statement, long enough
    // for both calls. The tags are used afterwards, so they must hold copies of their text and not
    // views into the product.
    const nws::TImpactTags m = nws::ReadImpactTags(nws::SegmentText(ParseFixture("pyiem/warnings/SMWLWX.txt"), 0));
    // Knots have a field of their own and are not converted to miles per hour. The tag >34KTS
    // gives 34, without its sign.
    EXPECT_DOUBLE_EQ(m.windKt, 34);
    EXPECT_DOUBLE_EQ(m.hailSizeIn, 0.0);

    const nws::TImpactTags old = nws::ReadImpactTags(nws::SegmentText(ParseFixture("pyiem/warnings/SVRLMK.txt"), 0));
    // The combined tag HAIL 60MPH 1.00IN is split here into 1.00 inch and 60 mph, although the
    // segment keeps it whole as its wind string.
    EXPECT_DOUBLE_EQ(old.hailSizeIn, 1.00);
    EXPECT_DOUBLE_EQ(old.windMph, 60);
}

TEST(Products, ImpactedLocations) {
    // The list keeps the product's own letter case and separators and ends with a period and a
    // space, so callers that show it have to expect that tail.
    EXPECT_EQ(ParseFixture("pyiem/warnings/TORtag.txt").commands[0].locationsStr,
              "MARYSVILLE...LOVILIA...HAMILTON AND BUSSEY. ");
    EXPECT_EQ(ParseFixture("scwx/warnings_20210606_22-08.txt").commands[0].locationsStr, "New Raymer. ");
}

TEST(Products, EditedImpactText) {
    TNWSTextAdvisoryCommand seg;
    seg.impactStr = "TORNADO...OBSERVED\r\nMAX HAIL SIZE...1.00 IN\r\nMAX WIND GUST...60 MPH\r\n";
    // Each line's dots become a colon, words get a leading capital, and the inch unit becomes a
    // quote mark while MPH stays as it is. Lines are joined by CRLF with none after the last, so
    // the result is shorter than the input by its final line break.
    EXPECT_EQ(nws::EditImpactText(seg.impactStr),
              "Tornado: Observed\r\nMax Hail Size: 1.00\"\r\nMax Wind Gust: 60 MPH");
    EXPECT_EQ(nws::EditImpactText("MAX HAIL SIZE...1.00 IN\r\n"), "Max Hail Size: 1.00\"");
}

// The flag belongs to the product at hand and does not stick to the event: TORE_SVS_E and
// TORE_SVS_F carry the same event number, yet the first is an emergency and the second is not.
// Each call gets only its own product, so no state passes between them.
TEST(Products, EmergencyFollowsTheChain) {
    EXPECT_FALSE(nws::IsEmergency(ParseFixture("pyiem/warnings/TORE_TOR.txt"), 0));
    EXPECT_TRUE(nws::IsEmergency(ParseFixture("pyiem/warnings/TORE_SVS_E.txt"), 0));
    EXPECT_FALSE(nws::IsEmergency(ParseFixture("pyiem/warnings/TORE_SVS_F.txt"), 0));
    EXPECT_FALSE(nws::IsEmergency(ParseFixture("pyiem/warnings/TOROAX_0.txt"), 0));
    EXPECT_TRUE(nws::IsEmergency(ParseFixture("pyiem/warnings/TOROAX_2.txt"), 0));
}

TEST(Products, MultipleSegmentsAcrossTheYear) {
    // Non-polygon products keep their earlier segments; only the last (the tail) is checked for a polygon.
    const TNWSTextAdvisoryCommands p = ParseFixture("pyiem/warnings/vtec_crosses_1.txt");
    ASSERT_EQ(p.commands.size(), 2u);
    EXPECT_EQ(Iso(p.msgTimeStamp), "2018-01-01T15:59:00Z");
    EXPECT_EQ(p.commands[0].VTECHeaders.at(0).VTEC_Code, 6);
    EXPECT_EQ(p.commands[1].VTECHeaders.at(0).VTEC_Code, 2);
    // This begin is almost a day before the issuance of 2018-01-01T15:59Z and in the previous
    // year. A begin in the past is kept and not raised to the issue time.
    EXPECT_EQ(Iso(p.commands[1].VTECHeaders[0].zStart), "2017-12-31T16:00:00Z");
    EXPECT_EQ(Iso(p.commands[1].VTECHeaders[0].zEnd), "2018-01-01T23:00:00Z");
    EXPECT_EQ(nws::ExpandUGC(p.commands[1].UGCStr).codes.size(), 22u);

    const TNWSTextAdvisoryCommands c = ParseFixture("pyiem/warnings/vtec_crosses_2.txt");
    ASSERT_FALSE(c.commands.empty());
    const TNWSVTECHeader &h = c.commands[0].VTECHeaders.at(0);
    EXPECT_EQ(h.identStr, "9999WIKDMX");
    EXPECT_EQ(Iso(h.zStart), Iso(c.msgTimeStamp));
    EXPECT_EQ(Iso(h.zEnd), "2018-01-01T23:00:00Z");

    // Twelve P-VTEC lines in several segments.
    const TNWSTextAdvisoryCommands m = ParseFixture("pyiem/warnings/vtec_multiple.txt");
    size_t lines = 0;
    for (const TNWSTextAdvisoryCommand &seg : m.commands)
        lines += seg.VTECHeaders.size();
    // These two checks are lower bounds, not exact counts: they show that several segments survive
    // and that headers are collected across all of them.
    EXPECT_GT(m.commands.size(), 1u);
    EXPECT_GE(lines, 9u);
    // A range includes both ends, so NVZ030>032 gives 030, 031 and 032. The bare 035 takes over
    // the prefix before it, NVZ001 states its own, and the six-digit 091000 is the expiry and
    // yields no code. The result keeps the written order and is not sorted, hence 001 last.
    EXPECT_EQ(nws::ExpandUGC("NVZ030>032-035-NVZ001-091000-").codes,
              (std::vector<std::string>{"NVZ030", "NVZ031", "NVZ032", "NVZ035", "NVZ001"}));
}

// Only a cancellation of the event a product continues is read as the continuation: Boston's statement
// cancelling high wind warning 3 and extending wind advisory 14 to one more zone, then continuing the
// advisory elsewhere, and Des Moines' message cancelling freezing rain advisory 1 and continuing winter
// storm warning 1, keep both segments; Des Moines' statement cancelling tornado warning 51 for one county
// and continuing it for another is the continuation.
TEST(Products, OnlyTheSameEventsCancellationGoesBeforeItsContinuation) {
    // The expected list holds one string per segment that must remain, so its length is also the
    // expected number of segments.
    struct TCase {
        std::string text;
        std::vector<std::string> firstHeaders; // "action phenomenon.significance number" of each segment's headers
    } cases[] = {
        {nwstest::ReadTestData("warnings/pyiem-NPWBOX_06.txt"), {"3 HW.W 3, 6 WI.Y 14", "2 WI.Y 14"}},
        {nwstest::ReadTestData("warnings/pyiem-WSWDMX_08.txt"), {"3 ZR.Y 1", "2 WS.W 1"}},
        {ReadFixture("pyiem/warnings/TORSVS.txt"), {"2 TO.W 51"}},
    };
    for (const TCase &c : cases) {
        // An empty text is reported here as such, so it is not mistaken for a product that Parse
        // rejected.
        ASSERT_FALSE(c.text.empty());
        TNWSTextAdvisoryCommands p;
        ASSERT_TRUE(p.Parse(c.text));
        std::vector<std::string> segments;
        for (const TNWSTextAdvisoryCommand &seg : p.commands) {
            std::string headers;
            // Builds one line per segment, with a comma only between headers. The event number is
            // printed as an integer and loses its leading zeros, so event 0051 appears as 51.
            for (const TNWSVTECHeader &h : seg.VTECHeaders)
                headers += (headers.empty() ? "" : ", ") + std::to_string(h.VTEC_Code) + " " + h.pp + "." + h.s + " " +
                           std::to_string(h.ETN);
            segments.push_back(headers);
        }
        EXPECT_EQ(segments, c.firstHeaders) << p.WMOHeader;
    }
}

// A begin written as the start of Unix time (700101T0000Z) is no begin: the event is in force from the
// product's issuance, not from 2070.
TEST(Products, ABeginOf1970IsNoBegin) {
    TNWSTextAdvisoryCommands p;
    ASSERT_TRUE(p.Parse(nwstest::ReadTestData("warnings/pyiem-FLSSEW_vtec1970.txt")));
    EXPECT_EQ(Iso(p.msgTimeStamp), "2020-01-08T01:42:00Z");
    ASSERT_FALSE(p.commands.empty());
    // at(0) throws when the segment has no header, which gtest reports as a failed test; plain
    // indexing would be undefined behaviour.
    const TNWSVTECHeader &h = p.commands[0].VTECHeaders.at(0);
    EXPECT_EQ(h.VTEC_Code, 7);
    EXPECT_EQ(h.identStr, "0005FLKSEW");
    EXPECT_EQ(Iso(h.zStart), "2020-01-08T01:42:00Z");
    EXPECT_EQ(Iso(h.zEnd), "2020-01-08T12:30:00Z");
}

// Two replacement lines for one real product and the issue time they must give together. An empty
// issued means that Parse has to reject the whole text, not merely leave the time unset.
struct IssuanceCase {
    const char *heading;
    const char *line;
    const char *issued; // "" = the line does not read
};

class IssuanceLines : public ::testing::TestWithParam<IssuanceCase> {};

// The issuance line of a real product replaced: the UTC month and year come from the local line.
TEST_P(IssuanceLines, MonthAndYear) {
    const IssuanceCase &c = GetParam();
    std::string text = ReadFixture("pyiem/warnings/TORtag.txt");
    // Only these two lines change. The P-VTEC line keeps its times of August 2011 whatever date a
    // case sets, so the test compares msgTimeStamp and leaves the event's begin and end alone.
    text = Replaced(text, "WFUS53 KDMX 070436", c.heading);
    text = Replaced(text, "1136 PM CDT SAT AUG 6 2011", c.line);
    TNWSTextAdvisoryCommands p;
    const bool kept = p.Parse(text);
    // The first character of issued decides whether the text is expected to parse; the time itself
    // is compared only when it did.
    EXPECT_EQ(kept, *c.issued != 0);
    if (kept) {
        EXPECT_EQ(Iso(p.msgTimeStamp), c.issued);
    }
}

// The heading gives day, hour and minute, the local line month and year. Day 01 with a local date
// of MAY 31 means 1 June, and day 01 with DEC 31 2017 means 1 January 2018, so both month and year
// can roll over. The third row is the unchanged product. The last three fail on an unknown month,
// a letter in the year and a heading group of seven digits.
INSTANTIATE_TEST_SUITE_P(
    Variants, IssuanceLines,
    ::testing::Values(IssuanceCase{"WFUS53 KDMX 010505", "1205 AM CDT FRI MAY 31 2024", "2024-06-01T05:05:00Z"},
                      IssuanceCase{"WFUS53 KDMX 010436", "1036 PM CST SUN DEC 31 2017", "2018-01-01T04:36:00Z"},
                      IssuanceCase{"WFUS53 KDMX 070436", "1136 PM CDT SAT AUG 6 2011", "2011-08-07T04:36:00Z"},
                      IssuanceCase{"WFUS53 KDMX 070436", "1136 PM CDT SAT XYZ 6 2011", ""},
                      IssuanceCase{"WFUS53 KDMX 070436", "1136 PM CDT SAT AUG 6 20X1", ""},
                      IssuanceCase{"WFUS53 KDMX 0704366", "1136 PM CDT SAT AUG 6 2011", ""}));

TEST(Products, ShortAndIncompleteTexts) {
    TNWSTextAdvisoryCommands p;
    // An arbitrary mark: if Parse stored a time before deciding to reject the text, the 7 would be
    // gone afterwards.
    p.msgTimeStamp = 7;
    // The heading, the UGC line and a complete P-VTEC line are present, but there is no local
    // issuance line to give month and year, and no polygon.
    EXPECT_FALSE(
        p.Parse("WFUS53 KDMX 070436\nTORDMX\nIAC117-070515-\n/O.NEW.KDMX.TO.W.0057.110807T0436Z-110807T0515Z/"));
    EXPECT_EQ(p.msgTimeStamp, 7);
    EXPECT_TRUE(p.commands.empty());
    EXPECT_TRUE(p.fullText.empty());

    // The only segment has a polygon but no P-VTEC line.
    const std::string tor = ReadFixture("pyiem/warnings/TORtag.txt");
    TNWSTextAdvisoryCommands noVtec;
    // Cutting at the first $$ leaves just the warning segment, so what follows the marker cannot
    // affect the result.
    const std::string untilTail = tor.substr(0, tor.find("$$"));
    EXPECT_FALSE(noVtec.Parse(Replaced(untilTail, "/O.NEW.KDMX.TO.W.0057.110807T0436Z-110807T0515Z/", "")));
    // An end of all zeros: until further notice, not 30 minutes after the begin.
    TNWSTextAdvisoryCommands open;
    ASSERT_TRUE(open.Parse(Replaced(tor, "110807T0436Z-110807T0515Z", "110807T0436Z-000000T0000Z")));
    // An open end is a special value to be tested with IsOpenEnd, not an ordinary time to compare
    // or print as an expiry.
    EXPECT_TRUE(nws::IsOpenEnd(open.commands[0].VTECHeaders[0].zEnd)) << Iso(open.commands[0].VTECHeaders[0].zEnd);
    // An end cut short: 30 minutes after the begin.
    TNWSTextAdvisoryCommands cut;
    ASSERT_TRUE(cut.Parse(Replaced(tor, "110807T0436Z-110807T0515Z", "110807T0436Z-1108")));
    // The begin is 04:36Z, and 30 minutes later is 05:06Z. The unaltered line would have given
    // 05:15Z, so the two cannot be confused.
    EXPECT_EQ(Iso(cut.commands[0].VTECHeaders[0].zEnd), "2011-08-07T05:06:00Z");
    // An unreadable begin drops that segment only.
    TNWSTextAdvisoryCommands bad;
    // The year group holds a letter O in place of a zero. Unlike an end, a begin that cannot be
    // read has no substitute, and as this was the only segment nothing is left and Parse fails.
    EXPECT_FALSE(bad.Parse(Replaced(tor, "110807T0436Z-110807T0515Z", "11O807T0436Z-110807T0515Z")));
    const std::string svs = ReadFixture("pyiem/warnings/SVSMOB.txt");
    TNWSTextAdvisoryCommands half;
    // The cancellation's begin gets a letter among its digits. All zeros in that place would be
    // valid, so the damage has to be a character that is not a digit.
    ASSERT_TRUE(half.Parse(Replaced(svs, "/O.CAN.KMOB.SV.W.0241.000000T0000Z-121226T0515Z/",
                                    "/O.CAN.KMOB.SV.W.0241.1212X6T0000Z-121226T0515Z/")));
    ASSERT_EQ(half.commands.size(), 1u);
    EXPECT_EQ(half.commands[0].VTECHeaders[0].VTEC_Code, 2);
}

TEST(Products, UGCExpiryEndsAWarningWithoutEnd) {
    // P-VTEC before the UGC line with an unreadable end: the UGC expiry group gives the end. An end of all
    // zeros is no missing end but one until further notice: the product's expiry does not end the event.
    const std::string text = "000 \nWWUS53 KDMX 192105\nSVSDMX\n\nSevere Weather Statement\n"
                             "405 PM CDT THU JUL 19 2018\n\n/O.CON.KDMX.TO.W.0043.000000T0000Z-1807/\n"
                             "IAC127-200015-\n\nLAT...LON 4204 9323 4225 9323 4229 9279 4195 9278\n\n$$\n";
    TNWSTextAdvisoryCommands p;
    ASSERT_TRUE(p.Parse(text));
    // The group 200015 is day 20 at 00:15, with month and year from the issuance of 19 July 2018.
    // The begin is all zeros and so becomes the issue time, 21:05Z; the 30-minute rule would have
    // ended the event at 21:35Z instead.
    EXPECT_EQ(Iso(p.commands[0].VTECHeaders[0].zEnd), "2018-07-20T00:15:00Z");
    // The stored string keeps the expiry group and the closing hyphen, so whoever wants only the
    // codes has to go through ExpandUGC.
    EXPECT_EQ(p.commands[0].UGCStr, "IAC127-200015-");
    TNWSTextAdvisoryCommands open;
    ASSERT_TRUE(open.Parse(Replaced(text, "-1807/", "-000000T0000Z/")));
    EXPECT_TRUE(nws::IsOpenEnd(open.commands[0].VTECHeaders[0].zEnd));
}

// Special weather statements without P-VTEC get a header of their own.
std::string Statement(const std::string &through) {
    // The argument goes into the headline just before its closing dots, so it has to bring its own
    // leading space. The rest is fixed: issued 2030Z, which is 330 PM CDT, with a UGC expiry of
    // 2115Z.
    return "000 \nWWUS83 KLSX 032030\nSPSLSX\n\nMOZ018-019-032115-\n\nSpecial Weather Statement\n"
           "National Weather Service St Louis MO\n330 PM CDT MON JUN 3 2024\n\n"
           "...STRONG THUNDERSTORM OVER CENTRAL MISSOURI" +
           through +
           "...\n\nAt 329 PM CDT, Doppler radar was tracking a strong thunderstorm.\n\n"
           "LAT...LON 3893 9098 3880 9113 3870 9100 3890 9080\nTIME...MOT...LOC 2029Z 253DEG 37KT 3885 9100\n\n"
           "MAX HAIL SIZE...0.75 IN\nMAX WIND GUST...40 MPH\n\n$$\n\nSMITH\n";
}

// The end comes from the headline's THROUGH phrase. Without one it is 30 minutes after the 20:30Z
// begin, so 21:00Z, and not the UGC expiry of 21:15Z. 415 PM CDT is 21:15Z, and MIDNIGHT CDT is
// the coming midnight, 05:00Z on 4 June. The zone in the phrase counts: 4 PM MDT is 22:00Z, where
// CDT would give 21:00Z.
TEST(Products, SpecialWeatherStatements) {
    struct Case {
        const char *through;
        const char *end;
    } cases[] = {{"", "2024-06-03T21:00:00Z"},
                 {" THROUGH 415 PM CDT", "2024-06-03T21:15:00Z"},
                 {" THROUGH MIDNIGHT CDT", "2024-06-04T05:00:00Z"},
                 {" THROUGH 4 PM MDT", "2024-06-03T22:00:00Z"}};
    for (const Case &c : cases) {
        TNWSTextAdvisoryCommands p;
        ASSERT_TRUE(p.Parse(Statement(c.through))) << c.through;
        ASSERT_EQ(p.commands.size(), 1u);
        const TNWSVTECHeader &h = p.commands[0].VTECHeaders.at(0);
        // The made-up header acts as a new event, so code that works on headers can treat the
        // statement like a warning.
        EXPECT_EQ(h.VTEC_Code, 1);
        EXPECT_EQ(h.pp, "SS");
        EXPECT_EQ(h.cccc, "KLSX");
        // There is no event number to build an identifier from, so it stays empty, and statements
        // cannot be told apart or matched to one another by it.
        EXPECT_EQ(h.identStr, "");
        EXPECT_EQ(Iso(h.zStart), "2024-06-03T20:30:00Z");
        EXPECT_EQ(Iso(h.zEnd), c.end) << c.through;
        // The unit IN is stored as a quote mark, the same form as the 1.00" expected in the
        // SVR_SVRPSR_IBW1 row.
        EXPECT_EQ(p.commands[0].hailImpactStr, "0.75\"");
    }
}

} // namespace
