// P-VTEC lines and warning types.
#include "nws_test_support.h"

#include <gtest/gtest.h>

using nwstest::Iso;

namespace {

struct VTECCase {
    const char *line;
    const char *messageTime; // ISO, or "" for none
    int action;
    const char *office;
    const char *phenomenon;
    const char *significance;
    int etn;
    const char *ident;
    const char *begin; // ISO; "" = 0
    const char *end;   // ISO; "" = 0
};

TDateTime FromIso(const char *iso) {
    if (!*iso)
        return 0;
    int y, mo, d, h, mi;
    std::sscanf(iso, "%d-%d-%dT%d:%d", &y, &mo, &d, &h, &mi);
    return core::EncodeDateTime(y, mo, d, h, mi);
}

class VTECLines : public ::testing::TestWithParam<VTECCase> {};

TEST_P(VTECLines, FieldsAndTimes) {
    const VTECCase &c = GetParam();
    TNWSVTECHeader h;
    EXPECT_TRUE(ParseVTECLine(c.line, h, FromIso(c.messageTime)));
    EXPECT_EQ(h.VTEC_Code, c.action);
    EXPECT_EQ(h.cccc, c.office);
    EXPECT_EQ(h.pp, c.phenomenon);
    EXPECT_EQ(h.s, c.significance);
    EXPECT_EQ(h.ETN, c.etn);
    EXPECT_EQ(h.identStr, c.ident);
    EXPECT_EQ(h.zStart == 0 ? "" : Iso(h.zStart), std::string(c.begin).empty() ? "" : std::string(c.begin) + ":00Z");
    EXPECT_EQ(h.zEnd == 0 ? "" : Iso(h.zEnd), std::string(c.end).empty() ? "" : std::string(c.end) + ":00Z");
}

// Strings from the public VTEC examples and the fixture products (supercell-wx and pyIEM tests).
INSTANTIATE_TEST_SUITE_P(
    Examples, VTECLines,
    ::testing::Values(VTECCase{"/O.NEW.KLSX.TO.W.0045.240603T1830Z-240603T1915Z/", "", 1, "KLSX", "TO", "W", 45,
                               "0045TOKLSX", "2024-06-03T18:30", "2024-06-03T19:15"},
                      // Already in effect: the message time stands in for the begin.
                      VTECCase{"/O.CON.KLSX.SV.W.0123.000000T0000Z-240603T2000Z/", "2024-06-03T19:02", 2, "KLSX", "SV",
                               "W", 123, "0123SVKLSX", "2024-06-03T19:02", "2024-06-03T20:00"},
                      VTECCase{"/O.EXT.KJAN.FF.W.0023.000000T0000Z-210606T1700Z/", "", 7, "KJAN", "FF", "W", 23,
                               "0023FFKJAN", "", "2021-06-06T17:00"},
                      VTECCase{"/O.NEW.KLIX.TO.W.0032.210606T1501Z-210606T1600Z/", "", 1, "KLIX", "TO", "W", 32,
                               "0032TOKLIX", "2021-06-06T15:01", "2021-06-06T16:00"},
                      VTECCase{"/O.CON.KLIX.TO.W.0032.000000T0000Z-210606T1600Z/", "2021-06-06T15:20", 2, "KLIX", "TO",
                               "W", 32, "0032TOKLIX", "2021-06-06T15:20", "2021-06-06T16:00"},
                      // Across the new year.
                      VTECCase{"/O.CON.KDMX.WI.Y.9999.171231T1600Z-180101T2300Z/", "", 2, "KDMX", "WI", "Y", 9999,
                               "9999WIKDMX", "2017-12-31T16:00", "2018-01-01T23:00"},
                      // An end of all zeros: until further notice; lower-case actions count.
                      VTECCase{"/O.new.KBOU.SV.W.0060.210606T2202Z-000000T0000Z/", "", 1, "KBOU", "SV", "W", 60,
                               "0060SVKBOU", "2021-06-06T22:02", "9999-12-31T00:00"},
                      // A begin at the start of Unix time is no begin: the event is in force.
                      VTECCase{"/O.EXT.KSEW.FL.W.0005.700101T0000Z-200108T1230Z/", "2020-01-08T01:42", 7, "KSEW", "FL",
                               "W", 5, "0005FLKSEW", "2020-01-08T01:42", "2020-01-08T12:30"},
                      // Unknown action: the header stays as it was.
                      VTECCase{"/O.UPG.KLSX.SV.A.0456.000000T0000Z-240604T0100Z/", "2024-06-03T19:00", 0, "", "", "", 0,
                               "", "", ""},
                      VTECCase{"/O.NEW.KLSX.TO", "", 0, "", "", "", 0, "", "", ""}));

TEST(VTEC, UnreadableBeginIsReported) {
    TNWSVTECHeader h;
    EXPECT_FALSE(ParseVTECLine("/O.NEW.KLSX.TO.W.0045.24O603T1830Z-240603T1915Z/", h, 0));
    EXPECT_FALSE(ParseVTECLine("/O.NEW.KLSX.TO.W.0045.241303T1830Z-240603T1915Z/", h, 0));
    // An unreadable end is not an error.
    TNWSVTECHeader e;
    EXPECT_TRUE(ParseVTECLine("/O.NEW.KLSX.TO.W.0045.240603T1830Z-2406", e, 0));
    EXPECT_EQ(e.zEnd, 0);
}

TEST(VTEC, PhenomenaToTypes) {
    EXPECT_EQ(VTECPhenomenonToAdvisoryType("TO"), swtTornadoAdvisory);
    EXPECT_EQ(VTECPhenomenonToAdvisoryType("MA"), swtSpecialMarineWarning);
    EXPECT_EQ(VTECPhenomenonToAdvisoryType("ma"), swtSpecialMarineWarning);
    EXPECT_EQ(VTECPhenomenonToAdvisoryType("EW"), swtExtremeWindWarning);
    EXPECT_STREQ(SevereAdvisoryTypeCodes[swtSnowSquallWarning], "SQW");
    EXPECT_STREQ(SevereAdvisoryTypeNames[swtFlashFloodAdvisory], "Flash Flood Warning");
}

// Another phenomenon is not a special weather statement: it keeps its own name, and a P-VTEC "SS" with a
// significance is a storm surge product.
TEST(VTEC, OtherPhenomenaNamedByTheirOwnCodes) {
    EXPECT_EQ(VTECPhenomenonToAdvisoryType("FL"), swtUnlistedPhenomenon);
    EXPECT_EQ(VTECPhenomenonToAdvisoryType("DS"), swtUnlistedPhenomenon);
    const std::pair<const char *, const char *> codes[] = {{"DS", "W"}, {"FL", "W"}, {"SS", "W"}, {"FW", "W"},
                                                           {"SS", ""},  {"XX", "W"}, {"DS", "Q"}};
    std::vector<std::string> names;
    for (const auto &[pp, s] : codes)
        names.push_back(nws::VTECEventName(pp, s));
    EXPECT_EQ(names, (std::vector<std::string>{"Dust Storm Warning", "Flood Warning", "Storm Surge Warning",
                                               "Red Flag Warning", "Special Weather Statement", "XX.W", "DS.Q"}));
    TNWSVTECHeader surge;
    ASSERT_TRUE(ParseVTECLine("/O.NEW.KMOB.SS.W.1009.200916T0100Z-000000T0000Z/", surge, 0));
    EXPECT_EQ(nws::WarningTypeOfHeader(surge), swtUnlistedPhenomenon);
    EXPECT_TRUE(nws::IsOpenEnd(surge.zEnd)) << "an end of zeros is until further notice";
    TNWSVTECHeader statement;
    statement.pp = "SS";
    EXPECT_EQ(nws::WarningTypeOfHeader(statement), swtSpecialWeatherStatement);
}

// The significance decides what is a warning: the phenomenon-significance pairs of real NWS products (watch
// county notifications, flood and winter products, marine statements, non-precipitation warnings). Only a
// warning has a warning type; a watch, an advisory or a statement has none, whatever its phenomenon.
TEST(VTEC, TheSignificanceDecidesWhatIsAWarning) {
    struct TCase {
        const char *pp, *s;
        int type; // -1: not a warning
    } cases[] = {
        {"TO", "W", swtTornadoAdvisory},
        {"TO", "A", -1},
        {"SV", "W", swtSevereThunderstormAdvisory},
        {"SV", "A", -1},
        {"FF", "W", swtFlashFloodAdvisory},
        {"FF", "A", -1},
        {"FF", "S", -1},
        {"MA", "W", swtSpecialMarineWarning},
        {"MA", "S", -1},
        {"MA", "A", -1},
        {"SQ", "W", swtSnowSquallWarning},
        {"EW", "W", swtExtremeWindWarning},
        {"SS", "", swtSpecialWeatherStatement},
        {"SS", "W", swtUnlistedPhenomenon},
        {"SS", "A", -1},
        {"DS", "W", swtUnlistedPhenomenon},
        {"DS", "Y", -1},
        {"FA", "W", swtUnlistedPhenomenon},
        {"FA", "Y", -1},
        {"FA", "A", -1},
        {"FL", "W", swtUnlistedPhenomenon},
        {"FL", "A", -1},
        {"FL", "Y", -1},
        {"HY", "S", -1},
        {"HW", "W", swtUnlistedPhenomenon},
        {"WI", "Y", -1},
        {"WS", "W", swtUnlistedPhenomenon},
        {"ZR", "Y", -1},
        {"SC", "Y", -1},
        {"GL", "W", swtUnlistedPhenomenon},
        {"to", "w", swtTornadoAdvisory},
    };
    for (const TCase &c : cases) {
        TNWSVTECHeader h;
        h.pp = c.pp;
        h.s = c.s;
        SCOPED_TRACE(std::string(c.pp) + "." + c.s);
        EXPECT_EQ(nws::IsWarningHeader(h), c.type >= 0);
        EXPECT_EQ(nws::WarningTypeOfHeader(h), c.type >= 0 ? c.type : swtUnlistedPhenomenon);
    }
}

TEST(VTEC, EndRollsOverToTheNextDay) {
    TNWSVTECHeader h;
    h.zStart = core::EncodeDateTime(2024, 6, 3, 23, 50);
    h.zEnd = core::EncodeDateTime(2024, 6, 3, 0, 15);
    h.CheckCorrectEndDay();
    EXPECT_EQ(Iso(h.zEnd), "2024-06-04T00:15:00Z");
    h.zStart = core::EncodeDateTime(2024, 6, 3, 18, 0);
    h.zEnd = core::EncodeDateTime(2024, 6, 3, 17, 30);
    h.CheckCorrectEndDay();
    EXPECT_EQ(Iso(h.zEnd), "2024-06-03T17:30:00Z");
    // Across the year.
    h.zStart = core::EncodeDateTime(2017, 12, 31, 23, 40);
    h.zEnd = core::EncodeDateTime(2017, 12, 31, 0, 30);
    h.CheckCorrectEndDay();
    EXPECT_EQ(Iso(h.zEnd), "2018-01-01T00:30:00Z");
}

} // namespace
