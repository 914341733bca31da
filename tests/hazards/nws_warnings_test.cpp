// Hourly warning files and the warning events built from them and from pushed products.
#include "nws_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <unistd.h>

using nwstest::FixturePath;
using nwstest::Iso;
using nwstest::ReadFixture;
using nwstest::Replaced;

namespace {

// Hourly file objects with their products set directly.
struct TFiles {
    std::vector<TNWSTextAdvisoryFile> files;

    void Add(const std::vector<std::string> &texts) {
        std::string joined;
        for (const std::string &t : texts)
            joined += "\x01" + t;
        TNWSTextAdvisoryFile f;
        f.Tokens = nws::ParseWarningFileText(joined);
        files.push_back(std::move(f));
    }
    std::vector<const TNWSTextAdvisoryFile *> Pointers() const {
        std::vector<const TNWSTextAdvisoryFile *> out;
        for (const TNWSTextAdvisoryFile &f : files)
            out.push_back(&f);
        return out;
    }
};

std::vector<TNWSPolygonWarning> Build(const TFiles &files,
                                      const std::vector<std::pair<std::string, TDateTime>> &pushed = {}) {
    std::vector<TNWSTextAdvisoryCommands> products;
    for (const auto &[text, time] : pushed) {
        products.emplace_back();
        products.back().Parse(text);
    }
    return nws::BuildWarningEvents(files.Pointers(), [&](const nws::TPushedProductVisitor &visit) {
        for (size_t i = 0; i < products.size(); ++i)
            visit(products[i], pushed[i].second);
    });
}

std::string Warn(const char *name) {
    return ReadFixture(std::string("pyiem/warnings/") + name);
}

TNWSTextAdvisoryCommands ParseOne(const std::string &text) {
    TNWSTextAdvisoryCommands product;
    product.Parse(text);
    return product;
}

TEST(WarningFiles, SplitAndSorted) {
    // Products end at SOH characters and at "####" lines; the older comes first.
    const std::string tor = Warn("TORE_TOR.txt"), svs = Warn("TORE_SVS_F.txt");
    const std::string text = svs + "####\n" + tor + "####\r\n\n";
    EXPECT_EQ(nws::SplitWarningFileText(text).size(), 2u);
    const std::vector<TNWSTextAdvisoryCommands> tokens = nws::ParseWarningFileText(text);
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].WMOHeader, "WFUS53 KDMX 192054");
    EXPECT_EQ(tokens[1].WMOHeader, "WWUS53 KDMX 192131");
    // A UTF-8 byte-order mark and UTF-16 text read alike.
    EXPECT_EQ(nws::DecodeTextFileBytes("\xEF\xBB\xBFWWUS"), "WWUS");
    EXPECT_EQ(nws::DecodeTextFileBytes(std::string("\xFF\xFEW\0W\0", 6)), "WW");
}

TEST(WarningFiles, NamesAndSources) {
    nws::TWarningServices saved = nws::WarningServices();
    nws::WarningServices().dataFolder = [] { return std::string("/data/VIZ4/"); };
    const TDateTime hour = core::EncodeDateTime(2024, 6, 3, 18);
    struct Case {
        int mode;
        const char *override_;
        const char *remote;
    } cases[] = {{0, "", "https://static.example/warnings_nwws/warnings_20240603_18.txt"},
                 {1, "", "https://static.example/warnings/warnings_20240603_18.txt"},
                 {2, "ftp.example/w", "https://static.example/warnings_nwws/warnings_20240603_18.txt"},
                 {2, "https://warn.example/w", "https://warn.example/w/warnings_20240603_18.txt"}};
    for (const Case &c : cases) {
        nws::SetWarningSourceSettings({c.mode, c.override_, "static.example"});
        const TNWSTextAdvisoryFile f(hour);
        EXPECT_EQ(f.remotePath, c.remote);
        EXPECT_EQ(f.localPath, "/data/VIZ4/Text/warnings_20240603_18.txt");
    }
    // The override gained its "/" in the settings too.
    EXPECT_EQ(nws::GetWarningSourceSettings().dataSourceServerOverride, "https://warn.example/w/");
    nws::SetWarningSourceSettings({});
    nws::WarningServices() = saved;
}

// One hour's file growing through the three live snapshots of 2021-06-06 22 UTC.
TEST(WarningFiles, LiveSnapshotsInOrder) {
    const std::string folder = ::testing::TempDir() + "nws_live_" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(folder);
    const char *snapshots[] = {"warnings_20210606_22-08.txt", "warnings_20210606_22-19.txt",
                               "warnings_20210606_22-59.txt"};
    size_t next = 0, requests = 0;
    TDateTime now = core::EncodeDateTime(2021, 6, 6, 22, 59);
    nws::TWarningServices saved = nws::WarningServices();
    nws::WarningServices().nowUTC = [&] { return now; };
    nws::WarningServices().dataFolder = [&] { return folder; };
    nws::WarningServices().downloadFileIfModified = [&](const std::string &url, const std::string &path,
                                                        const std::string &label) {
        ++requests;
        EXPECT_EQ(label, "SevereWarnings_Hour22");
        EXPECT_TRUE(url.ends_with("/warnings_nwws/warnings_20210606_22.txt"));
        std::filesystem::copy_file(FixturePath(std::string("scwx/") + snapshots[next++]), path,
                                   std::filesystem::copy_options::overwrite_existing);
        return true;
    };

    TNWSTextAdvisoryFile file(core::EncodeDateTime(2021, 6, 6, 22));
    const size_t products[] = {2, 4, 13};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(file.Update());
        // Within 30 seconds of the last try nothing is fetched.
        now += 20 * nws::kSecond;
        EXPECT_FALSE(file.Update());
        file.Parse();
        EXPECT_EQ(nws::SplitWarningFileText(ReadFixture(std::string("scwx/") + snapshots[i])).size(), products[i]);
        EXPECT_EQ(file.Tokens.size(), products[i]);
        EXPECT_TRUE(std::is_sorted(file.Tokens.begin(), file.Tokens.end(),
                                   [](const auto &a, const auto &b) { return a.msgTimeStamp < b.msgTimeStamp; }));
        now += 20 * nws::kSecond;
    }
    EXPECT_EQ(requests, 3u);
    // Nothing new arrived: the size did not change since the parse.
    nws::WarningServices().downloadFileIfModified = [](auto &&...) { return false; };
    now += 60 * nws::kSecond;
    EXPECT_FALSE(file.Update());
    // A download of the same bytes: no new size, nothing to parse.
    nws::WarningServices().downloadFileIfModified = [&](const std::string &, const std::string &path, auto &&) {
        std::filesystem::copy_file(FixturePath("scwx/warnings_20210606_22-59.txt"), path,
                                   std::filesystem::copy_options::overwrite_existing);
        return true;
    };
    now += 60 * nws::kSecond;
    EXPECT_FALSE(file.Update());

    // The events of the hour: five warnings issued in it, and three issued earlier whose continuations
    // (with their polygons) are the first products of them held: Norman's and Greenville-Spartanburg's
    // flash flood warnings and New Orleans' marine warning 300. The marine weather statement without
    // P-VTEC is left out.
    TFiles files;
    files.files.push_back(file);
    const std::vector<TNWSPolygonWarning> w = Build(files);
    ASSERT_EQ(w.size(), 8u);
    EXPECT_EQ(w[0].ETN, 60);
    EXPECT_EQ(w[0].wtype, swtSevereThunderstormAdvisory);
    EXPECT_EQ(w[0].fullText.size(), 2u); // NEW and EXP
    ASSERT_EQ(w[0].polyStates.size(), 1u);
    EXPECT_EQ(Iso(w[0].polyStates[0].tEnd), "2021-06-06T22:30:00Z");
    ASSERT_EQ(w[0].trackingStates.size(), 2u);
    EXPECT_EQ(Iso(w[0].trackingStates[1].tracking_time), "2021-06-06T22:25:00Z");
    EXPECT_EQ(w[2].cccc, "KTBW");
    EXPECT_EQ(w[2].wtype, swtSpecialMarineWarning);
    EXPECT_EQ(w[3].cccc + " " + std::to_string(w[3].ETN), "KOUN 26");
    EXPECT_EQ(w[3].wtype, swtFlashFloodAdvisory);
    EXPECT_EQ(w[5].cccc + " " + std::to_string(w[5].ETN), "KGSP 4");
    EXPECT_EQ(w[7].ETN, 141);
    EXPECT_EQ(w[7].trackingStates.at(0).tracking_vertices.size(), 3u);

    nws::WarningServices() = saved;
    std::filesystem::remove_all(folder);
}

// The Omaha office's tornado warning 38 of 2024-04-26: issued 21:59 until 23:00, narrowed at 22:18
// by a statement that cancels Mills County and continues Pottawattamie, corrected at 22:43 by a
// tornado emergency for Minden (a smaller polygon, a catastrophic damage threat, 1.75 inch hail),
// then left to expire.
TEST(WarningEvents, NewContinueCorrectExpire) {
    TFiles files;
    files.Add({Warn("TOROAX_0.txt"), Warn("TOROAX_1.txt")});
    files.Add({Warn("TOROAX_2.txt"), Warn("TOROAX_3.txt")});
    const std::vector<TNWSPolygonWarning> w = Build(files);
    ASSERT_EQ(w.size(), 1u);
    const TNWSPolygonWarning &t = w[0];
    EXPECT_EQ(t.cccc, "KOAX");
    EXPECT_EQ(t.ETN, 38);
    EXPECT_EQ(t.wtype, swtTornadoAdvisory);
    EXPECT_EQ(t.WMOHeader, "WFUS53 KOAX 262159 RRA");
    EXPECT_EQ(t.issuanceTimestamp, 0);
    EXPECT_EQ(t.fullText.size(), 4u);
    // The continuation redrew the polygon; the correction replaced the continuation's state from its
    // own issuance on; the expiry changes no state.
    ASSERT_EQ(t.polyStates.size(), 3u);
    EXPECT_EQ(Iso(t.polyStates[0].tStart), "2024-04-26T21:59:00Z");
    EXPECT_EQ(Iso(t.polyStates[0].tEnd), "2024-04-26T22:18:00Z");
    EXPECT_EQ(t.polyStates[0].llStr, "4100 9578 4105 9585 4151 9568 4150 9541");
    EXPECT_EQ(t.polyStates[0].vertices.size(), 4u);
    EXPECT_EQ(t.polyStates[0].ftStartIdx, 0);
    EXPECT_EQ(Iso(t.polyStates[1].tStart), "2024-04-26T22:18:00Z");
    EXPECT_EQ(Iso(t.polyStates[1].tEnd), "2024-04-26T22:43:00Z");
    EXPECT_EQ(t.polyStates[1].ftStartIdx, 1);
    EXPECT_EQ(t.polyStates[1].impactStr, "Tornado: Observed\r\nMax Hail Size: 1.50\"");
    const TNWSPolygonWarningShape &corrected = t.polyStates[2];
    EXPECT_EQ(Iso(corrected.tStart), "2024-04-26T22:43:00Z");
    EXPECT_EQ(Iso(corrected.tEnd), "2024-04-26T23:00:00Z");
    EXPECT_EQ(corrected.ftStartIdx, 2);
    EXPECT_EQ(corrected.llStr, "4135 9555 4136 9565 4151 9560 4150 9542");
    EXPECT_EQ(corrected.vertices.size(), 4u);
    EXPECT_EQ(corrected.hailImpactStr, "1.75\"");
    EXPECT_EQ(corrected.damageImpactStr, "CATASTROPHIC");
    EXPECT_EQ(corrected.impactStr, "Tornado: Observed\r\nTornado Damage Threat: Catastrophic\r\nMax Hail Size: 1.75\"");
    ASSERT_EQ(t.trackingStates.size(), 4u);
    const char *times[] = {"2024-04-26T21:58:00Z", "2024-04-26T22:17:00Z", "2024-04-26T22:36:00Z",
                           "2024-04-26T22:54:00Z"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(Iso(t.trackingStates[i].tracking_time), times[i]);
    EXPECT_EQ(t.trackingStates[2].tracking_dir, 208);
    EXPECT_EQ(t.trackingStates[3].tracking_dir, 208);
    EXPECT_EQ(t.trackingStates[3].tracking_speed, 32);
}

// A correction does what the product it corrects did, with the corrected texts, from its own begin
// on: Des Moines' tornado warning 43 (issued 20:54 until 21:45, hail under 3/4 inch) corrected at
// 20:59 as a new warning would read (hail 1 inch, until 22:00), and the Omaha correction of 22:43
// sent again at 22:44 with the same texts (real products with their headings and actions changed).
TEST(WarningEvents, ACorrectionActsAsTheProductItCorrects) {
    const std::string tor = Warn("TORE_TOR.txt");
    const std::string corrected = Replaced(
        Replaced(
            Replaced(Replaced(tor, "WFUS53 KDMX 192054", "WFUS53 KDMX 192059 CCA"), "354 PM CDT THU", "359 PM CDT THU"),
            "/O.NEW.KDMX.TO.W.0043.180719T2054Z-180719T2145Z/", "/O.COR.KDMX.TO.W.0043.000000T0000Z-180719T2200Z/"),
        "HAIL...<.75IN", "HAIL...1.00IN");
    TFiles files;
    files.Add({tor, corrected});
    const std::vector<TNWSPolygonWarning> w = Build(files);
    ASSERT_EQ(w.size(), 1u);
    ASSERT_EQ(w[0].polyStates.size(), 2u);
    EXPECT_EQ(Iso(w[0].polyStates[0].tEnd), "2018-07-19T20:59:00Z");
    EXPECT_EQ(w[0].polyStates[0].hailImpactStr, "<.75IN");
    EXPECT_EQ(Iso(w[0].polyStates[1].tStart), "2018-07-19T20:59:00Z");
    EXPECT_EQ(Iso(w[0].polyStates[1].tEnd), "2018-07-19T22:00:00Z");
    EXPECT_EQ(w[0].polyStates[1].llStr, w[0].polyStates[0].llStr);
    EXPECT_EQ(w[0].polyStates[1].hailImpactStr, "1.00IN");
    EXPECT_EQ(w[0].polyStates[1].ftStartIdx, 1);
    // The corrected report of 20:54 stands in for the first one.
    EXPECT_EQ(w[0].trackingStates.size(), 1u);

    TFiles same;
    same.Add({Warn("TOROAX_0.txt"), Warn("TOROAX_1.txt"), Warn("TOROAX_2.txt"),
              Replaced(Warn("TOROAX_2.txt"), "WWUS53 KOAX 262243 CCA", "WWUS53 KOAX 262244 CCB")});
    const std::vector<TNWSPolygonWarning> s = Build(same);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].fullText.size(), 4u);
    ASSERT_EQ(s[0].polyStates.size(), 3u);
    EXPECT_EQ(Iso(s[0].polyStates[2].tStart), "2024-04-26T22:43:00Z");
    EXPECT_EQ(Iso(s[0].polyStates[2].tEnd), "2024-04-26T23:00:00Z");
    EXPECT_EQ(s[0].polyStates[2].ftStartIdx, 2);
}

TEST(WarningEvents, CancelAndExtend) {
    // NEW until 02:45, cancelled at 02:30.
    TFiles cancelled;
    cancelled.Add({Warn("vtec_TORFWD_0.txt"), Warn("vtec_TORFWD_1.txt")});
    const std::vector<TNWSPolygonWarning> c = Build(cancelled);
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(c[0].polyStates.size(), 1u);
    EXPECT_EQ(Iso(c[0].polyStates[0].tEnd), "2018-01-22T02:30:00Z");

    // NEW, a continuation with a new polygon, then an extension (a real statement with its action changed).
    const std::string ext = Replaced(Replaced(Warn("TORE_SVS_F.txt"), "WWUS53 KDMX 192131", "WWUS53 KDMX 192140"),
                                     "/O.CON.KDMX.TO.W.0043.000000T0000Z-180719T2145Z/",
                                     "/O.EXT.KDMX.TO.W.0043.000000T0000Z-180719T2230Z/");
    TFiles files;
    files.Add({Warn("TORE_TOR.txt"), Warn("TORE_SVS_E.txt"), Warn("TORE_SVS_F.txt"), ext});
    const std::vector<TNWSPolygonWarning> w = Build(files);
    ASSERT_EQ(w.size(), 1u);
    ASSERT_EQ(w[0].polyStates.size(), 3u);
    EXPECT_EQ(Iso(w[0].polyStates[0].tEnd), "2018-07-19T21:05:00Z");
    EXPECT_EQ(Iso(w[0].polyStates[1].tStart), "2018-07-19T21:05:00Z");
    EXPECT_EQ(Iso(w[0].polyStates[1].tEnd), "2018-07-19T21:31:00Z");
    EXPECT_EQ(Iso(w[0].polyStates[2].tEnd), "2018-07-19T22:30:00Z");
    EXPECT_EQ(w[0].fullText.size(), 4u);
    // The extension repeats the last motion report: no new report.
    EXPECT_EQ(w[0].trackingStates.size(), 3u);

    // A continuation with the same polygon adds a text but no state.
    TFiles same;
    same.Add({Warn("TORE_TOR.txt"), Warn("TORE_SVS_E.txt"),
              Replaced(Warn("TORE_SVS_E.txt"), "WWUS53 KDMX 192105", "WWUS53 KDMX 192110")});
    const std::vector<TNWSPolygonWarning> s = Build(same);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].polyStates.size(), 2u);
    EXPECT_EQ(s[0].fullText.size(), 3u);
}

// A warning whose first product in the kept hours is a continuation or an extension (a long flash
// flood warning issued more than 25 hours ago) is shown from that product on: the hour of 15 UTC holds
// the extension of Jackson's flash flood warning 23, whose issuance lies in an hour not held.
TEST(WarningEvents, AWarningFirstSeenInAContinuationIsShown) {
    TFiles files;
    files.files.emplace_back();
    files.files.back().Tokens = nws::ParseWarningFileText(ReadFixture("scwx/warnings_20210606_15.txt"));
    const std::vector<TNWSPolygonWarning> w = Build(files);
    const auto ff = std::find_if(w.begin(), w.end(), [](const TNWSPolygonWarning &e) {
        return e.cccc == "KJAN" && e.ETN == 23 && e.wtype == swtFlashFloodAdvisory;
    });
    ASSERT_NE(ff, w.end());
    ASSERT_EQ(ff->polyStates.size(), 1u);
    EXPECT_FALSE(ff->polyStates[0].vertices.empty());
    EXPECT_LT(ff->polyStates[0].tStart, ff->polyStates[0].tEnd);
    EXPECT_EQ(ff->fullText.size(), 1u);
    // The tornado warning's follow-ups still join the warning its issuance made.
    EXPECT_EQ(std::count_if(w.begin(), w.end(), [](const TNWSPolygonWarning &e) { return e.ETN == 32; }), 1);
}

TEST(WarningEvents, PushedProductsMergeOnce) {
    TFiles files;
    files.Add({Warn("TORE_TOR.txt")});
    const TDateTime pushedAt = core::EncodeDateTime(2018, 7, 19, 21, 5, 30);
    // The same product from the file and the push channel, then a pushed follow-up.
    const std::vector<TNWSPolygonWarning> w =
        Build(files, {{Warn("TORE_TOR.txt"), pushedAt - nws::kMinute * 11}, {Warn("TORE_SVS_E.txt"), pushedAt}});
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].issuanceTimestamp, 0);
    EXPECT_EQ(w[0].fullText.size(), 2u);
    EXPECT_EQ(w[0].polyStates.size(), 2u);
    const nws::TPushNotification n = nws::PushNotification();
    EXPECT_EQ(n.text, "New NWS Push product:\r\nWWUS53 KDMX 192105");
    EXPECT_EQ(Iso(n.time), Iso(pushedAt));

    // Created over the push channel only: the push time is kept.
    const std::vector<TNWSPolygonWarning> p = Build(TFiles(), {{Warn("TORtag.txt"), pushedAt}});
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(Iso(p[0].issuanceTimestamp), Iso(pushedAt));
}

TEST(WarningEvents, StatementsNumberedInBuildOrder) {
    const std::string sps = "000 \nWWUS83 KLSX 032030\nSPSLSX\n\nMOZ018-019-032115-\n\nSpecial Weather Statement\n"
                            "National Weather Service St Louis MO\n330 PM CDT MON JUN 3 2024\n\n"
                            "LAT...LON 3893 9098 3880 9113 3870 9100 3890 9080\n"
                            "TIME...MOT...LOC 2029Z 253DEG 37KT 3885 9100\n\n$$\n";
    TFiles files;
    files.Add({sps, Replaced(Replaced(sps, "032030", "032040"), "330 PM", "340 PM"), Warn("TORtag.txt")});
    const std::vector<TNWSPolygonWarning> w = Build(files);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[1].wtype, swtSpecialWeatherStatement);
    EXPECT_EQ(w[1].ETN, 0);
    EXPECT_EQ(w[2].ETN, 1);
    EXPECT_EQ(w[2].cccc, "KLSX");
}

// A dust storm warning and a river flood warning as sent: each named by its own phenomenon and
// significance and numbered by its own event number; the flood warning's end of zeros leaves it in force
// until further notice, until a later product gives it an end.
TEST(WarningEvents, OtherPhenomenaKeepTheirNamesNumbersAndOpenEnds) {
    const std::string dust = nwstest::ReadTestData("warnings/pyiem-DSW.txt"),
                      flood = nwstest::ReadTestData("warnings/pyiem-FLWMOB.txt");
    ASSERT_FALSE(dust.empty());
    ASSERT_FALSE(flood.empty());
    TFiles files;
    files.Add({dust, flood});
    const std::vector<TNWSPolygonWarning> w = Build(files);
    ASSERT_EQ(w.size(), 2u);
    struct TExpected {
        const char *name, *office;
        int etn;
        const char *begin, *end;
    };
    const TExpected expected[] = {{"Dust Storm Warning", "KPSR", 1, "2016-11-30T17:49:00Z", "2016-11-30T18:15:00Z"},
                                  {"Flood Warning", "KMOB", 57, "2018-12-29T03:41:00Z", ""}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(w[i].wtype, swtUnlistedPhenomenon);
        EXPECT_EQ(nws::WarningTypeName(w[i]), expected[i].name);
        EXPECT_EQ(w[i].cccc, expected[i].office);
        EXPECT_EQ(w[i].ETN, expected[i].etn);
        ASSERT_FALSE(w[i].polyStates.empty());
        EXPECT_EQ(Iso(w[i].polyStates[0].tStart), expected[i].begin);
        if (*expected[i].end)
            EXPECT_EQ(Iso(w[i].polyStates[0].tEnd), expected[i].end);
        else
            EXPECT_TRUE(nws::IsOpenEnd(w[i].polyStates[0].tEnd)) << Iso(w[i].polyStates[0].tEnd);
    }

    // The office later sets the flood warning's end.
    const std::string extended = Replaced(Replaced(flood, "WGUS44 KMOB 280341", "WGUS44 KMOB 281500"),
                                          "/O.NEW.KMOB.FL.W.0057.181229T0341Z-000000T0000Z/",
                                          "/O.EXT.KMOB.FL.W.0057.000000T0000Z-190102T1800Z/");
    files.Add({extended});
    const std::vector<TNWSPolygonWarning> e = Build(files);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(Iso(e[1].polyStates.back().tEnd), "2019-01-02T18:00:00Z");
}

// Indianapolis' flood warning product of eight river points: eight warnings, each with its own times
// and polygon, issued with the product and beginning when its river is forecast to flood; the next
// day's statement continues or extends seven of them (twelve segments, five of warnings issued in
// between and not held here).
TEST(WarningEvents, EveryPVTECSegmentIsItsOwnEvent) {
    const std::string issued = nwstest::ReadTestData("warnings/pyiem-FLSIND_0.txt"),
                      statement = nwstest::ReadTestData("warnings/pyiem-FLSIND_3.txt");
    ASSERT_FALSE(issued.empty());
    ASSERT_FALSE(statement.empty());
    TFiles files;
    files.Add({issued});
    const std::vector<TNWSPolygonWarning> w = Build(files);
    ASSERT_EQ(w.size(), 8u);
    const char *begins[] = {"2014-12-09T06:00:00Z", "2014-12-09T16:45:00Z", "2014-12-08T10:47:00Z",
                            "2014-12-09T06:00:00Z", "2014-12-11T00:00:00Z", "2014-12-07T19:30:00Z",
                            "2014-12-07T16:36:00Z", "2014-12-08T00:00:00Z"};
    for (size_t i = 0; i < w.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(w[i].cccc, "KIND");
        EXPECT_EQ(w[i].ETN, static_cast<int>(212 + i));
        EXPECT_EQ(nws::WarningTypeName(w[i]), "Flood Warning");
        EXPECT_EQ(Iso(w[i].productIssued), "2014-12-05T16:54:00Z");
        ASSERT_EQ(w[i].polyStates.size(), 1u);
        EXPECT_EQ(Iso(w[i].polyStates[0].tStart), begins[i]);
        EXPECT_GE(w[i].polyStates[0].vertices.size(), 4u);
    }
    EXPECT_EQ(w[0].polyStates[0].llStr.substr(0, 19), "3906 8587 3893 8604");
    EXPECT_EQ(w[7].polyStates[0].llStr.substr(0, 19), "3913 8767 3898 8759");
    EXPECT_EQ(Iso(w[6].polyStates[0].tEnd), "2014-12-11T07:30:00Z");

    files.Add({statement});
    const std::vector<TNWSPolygonWarning> f = Build(files);
    ASSERT_EQ(f.size(), 13u) << "the five continued warnings not issued here start from the statement";
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(f[i].fullText.size(), i == 5 ? 1u : 2u) << "event " << f[i].ETN; // 217 is not in the statement
    EXPECT_EQ(Iso(f[0].polyStates.back().tEnd), "2014-12-11T11:08:00Z") << "extended";
    EXPECT_EQ(Iso(f[1].polyStates.back().tEnd), "2014-12-11T11:14:00Z") << "continued";
}

// Only warnings are warning events: the watch county notification of severe thunderstorm watch 399 is no
// severe thunderstorm warning, and an areal flood advisory with its polygon is no warning.
TEST(WarningEvents, WatchesAndAdvisoriesAreNoWarnings) {
    TFiles files;
    files.Add({nwstest::ReadTestData("warnings/pyiem-WCNMPX.txt"), Warn("TORtag.txt"),
               nwstest::ReadTestData("warnings/pyiem-FLSTWC.txt")});
    const std::vector<TNWSPolygonWarning> w = Build(files);
    std::vector<std::string> events;
    for (const TNWSPolygonWarning &e : w)
        events.push_back(e.cccc + " " + nws::WarningTypeName(e) + " " + std::to_string(e.ETN));
    EXPECT_EQ(events, (std::vector<std::string>{"KDMX Tornado Warning 57"}));
}

// Products one after another without SOH/ETX framing: each product from its WMO heading, with its own
// issuance time and polygon.
TEST(WarningFiles, UnframedProductsSplitAtTheirHeadings) {
    const std::string tor = Warn("TORE_TOR.txt"), svs = Warn("TORE_SVS_E.txt"), more = Warn("TORE_SVS_F.txt");
    const std::string text = tor + svs + "\n" + more;
    const std::vector<std::string> pieces = nws::SplitWarningFileText(text);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], tor);
    EXPECT_EQ(pieces[1], svs + "\n");
    EXPECT_EQ(pieces[2], more);
    const std::vector<TNWSTextAdvisoryCommands> products = nws::ParseWarningFileText(text);
    ASSERT_EQ(products.size(), 3u);
    EXPECT_EQ(products[1].WMOHeader, "WWUS53 KDMX 192105");
    EXPECT_EQ(Iso(products[1].msgTimeStamp), "2018-07-19T21:05:00Z");
    ASSERT_EQ(products[1].commands.size(), 1u);
    EXPECT_EQ(products[1].commands[0].latLonStr, ParseOne(svs).commands.at(0).latLonStr);
    TFiles files;
    files.files.emplace_back();
    files.files.back().Tokens = products;
    const std::vector<TNWSPolygonWarning> w = Build(files);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].polyStates.size(), 3u);
    EXPECT_EQ(Iso(w[0].polyStates[1].tStart), "2018-07-19T21:05:00Z");
    // A framed file is split at its framing only.
    EXPECT_EQ(nws::SplitWarningFileText("\x01" + tor + "\x03\x01" + svs + more + "\x03").size(), 2u);
}

TEST(WarningEvents, UnreadableMotionSkipsTheReport) {
    TFiles files;
    files.Add({Warn("TOROAX_0.txt"), Replaced(Warn("TOROAX_1.txt"), "TIME...MOT...LOC 2217Z 200DEG 39KT",
                                              "TIME...MOT...LOC 22l7Z 200DEG 39KT")});
    const std::vector<TNWSPolygonWarning> w = Build(files);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].polyStates.size(), 2u);
    EXPECT_EQ(w[0].trackingStates.size(), 1u);
}

TEST(WarningEvents, GlobalListAndBusyFlag) {
    TFiles files;
    files.Add({Warn("TORtag.txt")});
    nws::TWarningSources saved = nws::WarningSources();
    nws::WarningSources().hourlyFiles = [&] { return files.Pointers(); };
    ASSERT_TRUE(nws::AcquirePolygonWarnings(10));
    EXPECT_FALSE(nws::TryBuildPolygonWarnings());
    nws::ReleasePolygonWarnings();
    BuildPolygonWarnings();
    EXPECT_FALSE(PolygonWarningsBusy.load());
    ASSERT_EQ(PolygonWarnings.size(), 1u);
    EXPECT_EQ(PolygonWarnings[0].ETN, 57);
    nws::WarningSources() = saved;
}

} // namespace
