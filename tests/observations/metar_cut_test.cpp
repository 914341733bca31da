// METAR bulletins cut by a failed transfer: a group cut short is no value, never a shorter number. Every
// cut of a real bulletin decodes each report as the whole bulletin does, or with values missing. A
// bulletin that is not whole (empty, or cut before its end) says so, and the loader files none of it
// until a whole copy came.
#include "metar_test_support.h"

#include "core/loader_status.h"
#include "core/settings.h"
#include "observations/metar_retrieval.h"
#include "support/cut_cases.h"
#include "support/loader_lines.h"
#include "support/loopback_http.h"

#include <algorithm>
#include <map>

namespace {

using metartest::At;

// The reports a bulletin decodes to, by the position of their text in the bulletin.
std::map<size_t, TMETARReport> DecodeBulletin(const std::string &bulletin, TDateTime parseStart) {
    std::map<size_t, TMETARReport> out;
    const std::vector<std::string> texts = metar::SplitBulletinText(bulletin);
    for (size_t k = 0; k < texts.size(); ++k) {
        TMETARReportArray list;
        if (texts[k].size() > 23 && DecodeMETARReport(texts[k], list, parseStart))
            out[k] = list.back();
    }
    return out;
}

// Each field of the cut report is the whole report's value or missing.
void ExpectHeld(const TMETARReport &cut, const TMETARReport &whole, const std::string &where) {
    EXPECT_EQ(cut.cccc.view(), whole.cccc.view()) << where;
    EXPECT_EQ(cut.time, whole.time) << where;
    auto held = [&](auto c, auto w, auto missing, const char *field) {
        EXPECT_TRUE(c == w || c == missing) << where << " " << field << " " << +c << " whole " << +w;
    };
    held(cut.wDir, whole.wDir, metar::MissingDirection, "wDir");
    held(cut.wspeed, whole.wspeed, metar::MissingByte, "wspeed");
    held(cut.wgust, whole.wgust, metar::MissingByte, "wgust");
    held(cut.temp, whole.temp, metar::MissingTemperature, "temp");
    held(cut.dewpt, whole.dewpt, metar::MissingTemperature, "dewpt");
    held(cut.alti, whole.alti, 0.0f, "alti");
    held(cut.wxType, whole.wxType, metar::MissingByte, "wxType");
    held(cut.dRH, whole.dRH, metar::MissingByte, "dRH");
    held(cut.dHIndex, whole.dHIndex, metar::MissingTemperature, "dHIndex");
    held(cut.dWChill, whole.dWChill, metar::MissingTemperature, "dWChill");
}

class CutBulletins : public ::testing::TestWithParam<const char *> {};

// Cut at every byte: every sixteenth of the file and inside every group of every report.
TEST_P(CutBulletins, ReportsHoldOnlyWholeValues) {
    const std::string bulletin = metartest::ReadFixture(GetParam());
    const TDateTime parseStart = At(2024, 8, 31, 23, 59);
    const std::map<size_t, TMETARReport> whole = DecodeBulletin(bulletin, parseStart);
    ASSERT_FALSE(whole.empty());
    size_t compared = 0;
    for (size_t at = 0; at <= bulletin.size(); ++at) {
        for (const auto &[k, report] : DecodeBulletin(bulletin.substr(0, at), parseStart)) {
            const auto w = whole.find(k);
            ASSERT_NE(w, whole.end()) << GetParam() << " cut at " << at << ": report " << k << " is not in the whole";
            ExpectHeld(report, w->second, std::string(GetParam()) + " cut at " + std::to_string(at));
            ++compared;
        }
    }
    EXPECT_GT(compared, whole.size());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CutBulletins, ::testing::Values("collective.txt", "first.txt", "badchars.txt"));

struct CutGroupCase {
    const char *groups; // after "KALO 010001Z AUTO "
    int direction, speed, gust;
    int temp, dew;
    float alti;
};

// Groups cut short at the end of a report, and the whole groups they come from.
TEST(CutBulletins, GroupsCutShort) {
    const float kA2979 = static_cast<float>(2979 / 100.0 * 33.8638866667183);
    constexpr int M = metar::MissingTemperature;
    const CutGroupCase cases[] = {
        {"17027G37KT 10SM FEW030 19/16 A2979", 170, 27, 37, 19, 16, kA2979},
        {"17027G3", 65535, 255, 255, M, M, 0},
        {"17027G37", 65535, 255, 255, M, M, 0},
        {"17027G37K", 65535, 255, 255, M, M, 0},
        {"17027G", 65535, 255, 255, M, M, 0},
        {"1702", 65535, 255, 255, M, M, 0},
        {"17027K", 65535, 255, 255, M, M, 0},
        {"17027G37KT 10SM FEW030 25/1", 170, 27, 37, 25, M, 0},
        {"17027G37KT 10SM FEW030 25/", 170, 27, 37, 25, M, 0},
        {"17027G37KT 10SM FEW030 M04/M0", 170, 27, 37, -4, M, 0},
        {"17027G37KT 10SM FEW030 M04/M07 A297", 170, 27, 37, -4, -7, 0},
        {"17027G37KT 10SM FEW030 M04/M07 Q100", 170, 27, 37, -4, -7, 0},
        {"17027G37KT 1 1/2SM R27/P60 -SN BKN02", 170, 27, 37, M, M, 0},
        // Damaged groups: one digit too many or too few is no value either.
        {"170270G3KT 10SM 5/M2 A2979", 65535, 255, 255, M, M, kA2979},
        // A damaged temperature group is no temperature; the whole altimeter after it still counts.
        {"1702700KT 10SM 125/M12 A2979", 65535, 255, 255, M, M, kA2979},
        {"17027G9999KT", 65535, 255, 255, M, M, 0},
    };
    for (const CutGroupCase &c : cases) {
        TMETARReportArray list;
        ASSERT_TRUE(DecodeMETARReport(std::string("KALO 010001Z AUTO ") + c.groups, list, At(2024, 8, 1, 0, 30)))
            << c.groups;
        const TMETARReport &r = list.back();
        EXPECT_EQ(r.wDir, c.direction) << c.groups;
        EXPECT_EQ(r.wspeed, c.speed) << c.groups;
        EXPECT_EQ(r.wgust, c.gust) << c.groups;
        EXPECT_EQ(r.temp, c.temp) << c.groups;
        EXPECT_EQ(r.dewpt, c.dew) << c.groups;
        EXPECT_FLOAT_EQ(r.alti, c.alti) << c.groups;
    }
}

// Which cuts of a real bulletin are whole: the framed collective (SOH ... ETX) only with its ETX, also
// when it stops right after a report's "="; an unframed one (MetPy's stored copy) where a report's "="
// ends it; no text is no bulletin.
TEST(CutBulletins, OnlyABulletinThatReachedItsEndIsWhole) {
    const std::string framed = metartest::ReadFixture("collective.txt");
    const size_t etx = framed.rfind('\x03');
    ASSERT_NE(etx, std::string::npos);
    EXPECT_EQ(metar::BulletinDamage(framed), "");
    EXPECT_EQ(metar::BulletinDamage(""), "the bulletin is empty");
    EXPECT_EQ(metar::BulletinDamage("\r\r\n"), "the bulletin is empty");
    // Cut before its last line "1QQQ ...", which is no report: every report whole, the ETX lost.
    const std::string beforeLast = framed.substr(0, framed.rfind("1QQQ"));
    EXPECT_EQ(metar::BulletinDamage(beforeLast), "the bulletin is cut off after a report, before its ETX");
    for (size_t n = 0; n < framed.size(); ++n)
        EXPECT_EQ(metar::BulletinDamage(framed.substr(0, n)).empty(), n > etx) << "collective cut at " << n;

    const std::string unframed = cutcases::ReadBytes("tests/observations/data/metar_20190701_12z.txt");
    ASSERT_EQ(unframed.find('\x01'), std::string::npos);
    EXPECT_EQ(metar::BulletinDamage(unframed), "");
    for (size_t n = 0; n < unframed.size(); ++n) {
        const std::string cut = unframed.substr(0, n);
        const size_t last = cut.find_last_not_of(" \r\n");
        EXPECT_EQ(metar::BulletinDamage(cut).empty(), last != std::string::npos && cut[last] == '=')
            << "unframed cut at " << n;
    }
}

// A "report" whose station starts with a digit is none (location indicators start with their region's
// letter); US stations written "K" and three letters or digits are.
TEST(CutBulletins, AStationStartingWithADigitIsNoReport) {
    const TDateTime parseStart = At(2024, 8, 31, 23, 59);
    TMETARReportArray list;
    EXPECT_FALSE(DecodeMETARReport("1QQQ 081354Z AUTO 17027G37KT=", list, parseStart));
    ASSERT_TRUE(DecodeMETARReport("K2C8 011155Z AUTO 00000KT 10SM CLR 16/13 A3000 RMK AO2=", list, parseStart));
    EXPECT_EQ(list.back().cccc.view(), "K2C8");
    std::vector<std::string> stations;
    for (const auto &[k, report] : DecodeBulletin(metartest::ReadFixture("collective.txt"), parseStart))
        stations.emplace_back(report.cccc.view());
    EXPECT_EQ(stations.size(), 11u);
    EXPECT_EQ(std::count(stations.begin(), stations.end(), "1QQQ"), 0);
}

// The loader against a loopback gateway whose newest collective is the real one cut before its last
// report, then whole: the cut copy files nothing, is named on the map and fetched again; the whole
// copy is filed and the line goes.
class CutCollectives : public metartest::TMETARTest {};

TEST_F(CutCollectives, ACutCollectiveIsFetchedAgainAndFiledOnlyWhole) {
    net::ResetLoaderStatus();
    metartest::TestNow() = At(2024, 5, 8, 14, 32);
    const bool savedOn = ProductsStatus.METAROn;
    const float savedLoop = ProductsStatus.loopLength;
    ProductsStatus.METAROn = true;
    ProductsStatus.loopLength = 0;
    metar::METARGatewayRetries.Clear();
    testsupport::TLoopbackServer server;
    const std::string saved = Configuration.serviceHosts.NWSGateway;
    Configuration.serviceHosts.NWSGateway = server.URL("");
    const std::string folder(metar::GatewayFolder);
    // The listing puts the ring start at 10:00: the newest collective of 14:30 is number 54.
    std::string listing = "-rw-r--r--    1 ftp      ftp         14620";
    listing.resize(45, ' ');
    server.ServeFile(folder + "ls-l", {.Body = listing + "May  8 10:00 sn.0000.txt\n"});
    const std::string whole = metartest::ReadFixture("collective.txt");
    const std::string name = folder + "sn.0054.txt";
    server.ServeFile(name, {.Body = whole.substr(0, whole.rfind("1QQQ"))});
    TMETARLoaderThread loader;
    loader.QueueFile = QueueMETARFile;

    loader.Pass();
    ASSERT_TRUE(metar::WaitForMETARParsers(10000));
    EXPECT_FALSE(std::filesystem::exists(MetarFile("0813Z.metar"))) << "nothing of the cut copy is filed";
    EXPECT_FALSE(std::filesystem::exists(MetarFile("sn.0054.txt")));
    EXPECT_EQ(METARParseTimes[54], 0.0);
    loader.Pass();
    ASSERT_TRUE(metar::WaitForMETARParsers(10000));
    EXPECT_EQ(server.RequestsTo(name).size(), 2u) << "the cut copy is asked for again";
    const std::string line = net::LoaderStatusLine("METARFile");
    EXPECT_TRUE(line.starts_with("METAR observations: the collective sn.0054.txt from [ServiceHosts] NWSGateway (" +
                                 server.URL("") + ") is not whole since "))
        << line;
    EXPECT_NE(line.find(" (the bulletin is cut off after a report, before its ETX); "), std::string::npos) << line;

    server.ServeFile(name, {.Body = whole});
    loader.Pass();
    ASSERT_TRUE(metar::WaitForMETARParsers(10000));
    EXPECT_EQ(HourFile("0813Z.metar").size(), 9u);
    EXPECT_EQ(HourFile("0814Z.metar").size(), 2u);
    EXPECT_NE(METARParseTimes[54], 0.0);
    loader.Pass();
    EXPECT_EQ(net::LoaderStatusLine("METARFile"), "") << "a whole copy came";

    Configuration.serviceHosts.NWSGateway = saved;
    ProductsStatus.METAROn = savedOn;
    ProductsStatus.loopLength = savedLoop;
    net::ResetLoaderStatus();
}

} // namespace
