// Mesoscale and precipitation discussions cut by a failed transfer or damaged: every discussion a cut
// text reads is the whole text's, but for the last of a text that says it is not complete; text
// stopping inside a line, or after a discussion's heading and before its coordinate list, never says
// it is complete; whole real products ending with their coordinate list read whole.
#include "core/loader_status.h"
#include "core/settings.h"
#include "gis/gis_test_support.h"
#include "hazards/nws_products_spc.h"
#include "support/cut_cases.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

struct TDiscussionFile {
    const char *path;
    TDateTime now; // within the discussions' valid times
};

std::string Discussion(const nws::TMesoscaleDiscussion &d) {
    std::string text = std::to_string(d.category) + " " + std::to_string(d.start) + " " + std::to_string(d.end);
    for (const auto &[lon, lat] : d.points)
        text += " " + std::to_string(lon) + "," + std::to_string(lat);
    return text;
}

// Whether the text's last discussion heading ("Mesoscale Discussion 2250", "Mesoscale Precipitation
// Discussion 0011" or its "Concerning..." line) has no "LAT...LON" line after it.
bool HeadingWithoutItsList(std::string_view text) {
    size_t heading = std::string_view::npos, list = std::string_view::npos;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string line(text.substr(at, end - at));
        for (char &c : line)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        if (line.starts_with("MESOSCALE DISCUSSION") || line.starts_with("MESOSCALE PRECIPITATION DISCUSSION") ||
            line.starts_with("CONCERNING..."))
            heading = at;
        if (line.starts_with("LAT...LON"))
            list = at;
        at = end + 1;
    }
    return heading != std::string_view::npos && (list == std::string_view::npos || list < heading);
}

class DiscussionCut : public ::testing::TestWithParam<TDiscussionFile> {};

TEST_P(DiscussionCut, ACutTextReadsOnlyTheWholeTextsDiscussions) {
    const std::string whole = cutcases::ReadBytes(GetParam().path);
    const TDateTime now = GetParam().now;
    const nws::TMesoscaleDiscussionRead all = nws::ReadMesoscaleDiscussionText(whole, now, {true, true, true});
    ASSERT_TRUE(all.complete);
    ASSERT_FALSE(all.discussions.empty());
    for (size_t n : cutcases::CutLengths(whole)) {
        const std::string_view cut = std::string_view(whole).substr(0, n);
        const nws::TMesoscaleDiscussionRead read = nws::ReadMesoscaleDiscussionText(cut, now, {true, true, true});
        ASSERT_LE(read.discussions.size(), all.discussions.size()) << "cut at " << n;
        // Only the last discussion of a read that is not complete may be short.
        const size_t held = read.discussions.size() - (read.complete || read.discussions.empty() ? 0 : 1);
        for (size_t i = 0; i < held; ++i)
            EXPECT_EQ(Discussion(read.discussions[i]), Discussion(all.discussions[i])) << "cut at " << n;
        EXPECT_TRUE((!cut.empty() && cut.back() == '\n') || !read.complete) << "cut at " << n;
        // A discussion whose heading was read but whose text stops before its coordinate list is cut.
        EXPECT_TRUE(!HeadingWithoutItsList(cut) || !read.complete) << "cut at " << n;
    }
}

TEST_P(DiscussionCut, DamagedTextsRead) {
    for (const auto &[what, copy] : cutcases::DamagedCopies(cutcases::ReadBytes(GetParam().path)))
        EXPECT_LE(nws::ReadMesoscaleDiscussionText(copy, GetParam().now, {true, true, true}).discussions.size(), 4u)
            << what;
}

INSTANTIATE_TEST_SUITE_P(
    RealDiscussions, DiscussionCut,
    ::testing::Values(
        TDiscussionFile{"tests/hazards/data/spc-md/md0006-0008-20250105.txt", core::EncodeDateTime(2025, 1, 5, 15)},
        TDiscussionFile{"tests/hazards/data/spc-md/md0428-0425-20250406.txt", core::EncodeDateTime(2025, 4, 6, 21)},
        TDiscussionFile{"tests/hazards/data/spc-md/md0684-20250504.txt", core::EncodeDateTime(2025, 5, 4, 21)},
        TDiscussionFile{"tests/hazards/data/spc-md/md2250-20241205.txt", core::EncodeDateTime(2024, 12, 5, 15)},
        TDiscussionFile{"tests/hazards/data/spc-md/pyiem-SWOMCDconcerning.txt", core::EncodeDateTime(2020, 3, 24, 9)},
        TDiscussionFile{"tests/hazards/data/spc-md/pyiem-MPD_noconfidence.txt", core::EncodeDateTime(2022, 1, 3, 10)},
        TDiscussionFile{"tests/hazards/data/spc-md/pyiem-SWOMCD_301.txt", core::EncodeDateTime(2024, 3, 25, 20)},
        TDiscussionFile{"nws-text/pyiem/spc/MPD.txt", core::EncodeDateTime(2013, 6, 10, 6)}));

// The ten real products of pyIEM's examples, whole, each ending with its coordinate list and a line
// end (two with lines after it): each reads whole with its one discussion, its first point and its
// points as listed (the ring closed when the list does not close it).
TEST(DiscussionWhole, RealProductsEndingWithTheirCoordinateListReadWhole) {
    struct TProduct {
        const char *path;
        TDateTime now;
        float firstLat, firstLon;
        size_t listed;
        bool closed; // the list repeats its first point
    };
    const char *const md = "tests/hazards/data/spc-md/";
    const TProduct products[] = {
        {"nws-text/pyiem/spc/MPD.txt", core::EncodeDateTime(2013, 6, 10, 6), 37.90f, -78.22f, 9, true},
        {"pyiem-MPD_noconfidence.txt", core::EncodeDateTime(2022, 1, 3, 10), 44.71f, -123.96f, 17, false},
        {"nws-text/pyiem/spc/SWOMCD.txt", core::EncodeDateTime(2013, 7, 26, 3), 44.73f, -87.86f, 8, true},
        {"pyiem-SWOMCD_2010.txt", core::EncodeDateTime(2010, 6, 29, 16), 44.71f, -70.93f, 12, true},
        {"pyiem-SWOMCD_301.txt", core::EncodeDateTime(2024, 3, 25, 20), 41.43f, -96.29f, 14, true},
        {"pyiem-SWOMCD_301_COR.txt", core::EncodeDateTime(2024, 3, 25, 20), 40.27f, -95.53f, 14, true},
        {"pyiem-SWOMCD_sep1.txt", core::EncodeDateTime(2020, 9, 1, 0, 30), 31.79f, -99.86f, 9, true},
        {"pyiem-SWOMCD_tags.txt", core::EncodeDateTime(2024, 11, 19, 6), 30.19f, -92.64f, 5, true},
        {"pyiem-SWOMCDconcerning.txt", core::EncodeDateTime(2020, 3, 24, 9), 37.48f, -97.78f, 35, true},
        {"nws-text/pyiem/spc/SWOMCDprob.txt", core::EncodeDateTime(2013, 8, 9, 18), 41.60f, -74.15f, 13, true},
    };
    for (const TProduct &p : products) {
        const std::string path = std::string(p.path).starts_with("pyiem-") ? md + std::string(p.path) : p.path;
        SCOPED_TRACE(path);
        const nws::TMesoscaleDiscussionRead read =
            nws::ReadMesoscaleDiscussionText(cutcases::ReadBytes(path), p.now, {true, true, true});
        EXPECT_TRUE(read.complete);
        ASSERT_EQ(read.discussions.size(), 1u);
        const nws::TMesoscaleDiscussion &d = read.discussions[0];
        ASSERT_EQ(d.points.size(), p.listed + (p.closed ? 0 : 1));
        EXPECT_FLOAT_EQ(d.points.front().first, p.firstLon);
        EXPECT_FLOAT_EQ(d.points.front().second, p.firstLat);
        EXPECT_EQ(d.points.back(), d.points.front());
    }
}

// The layer draws the real three-discussion feed; a download of it cut inside its third discussion,
// or one of no bytes, keeps the three drawn, and the status line names the feed, its host and the cut
// until a whole feed comes again. Without a whole feed before it, nothing of the cut one is drawn, and
// it says so.
class DiscussionLayer : public ::testing::Test {
protected:
    gistest::TempDataFolder data;
    testsupport::TFakeClock clock{core::EncodeDateTime(2025, 1, 5, 15)};
    TZRK4TimelineProductsStatus savedStatus = ProductsStatus;
    std::string savedHost = Configuration.serviceHosts.SPC.load();
    const std::array<bool, 3> savedKinds = {Settings.NWSMesoscaleDiscussionShowSevere,
                                            Settings.NWSMesoscaleDiscussionShowWinter,
                                            Settings.NWSMesoscaleDiscussionShowHeavyRainfall};
    void SetUp() override {
        clock.Install();
        Configuration.serviceHosts.SPC = "http://127.0.0.1:9";
        ProductsStatus.NWSMesoscaleDiscussionsOn = true;
        Settings.NWSMesoscaleDiscussionShowSevere = true;
        Settings.NWSMesoscaleDiscussionShowWinter = true;
        Settings.NWSMesoscaleDiscussionShowHeavyRainfall = true;
        nws::ResetSPCLoaderState();
        net::ResetLoaderStatus();
    }
    void TearDown() override {
        nws::ResetSPCLoaderState();
        net::ResetLoaderStatus();
        nws::MesoscaleDiscussionObjects.Free();
        ProductsStatus = savedStatus;
        Configuration.serviceHosts.SPC = savedHost;
        Settings.NWSMesoscaleDiscussionShowSevere = savedKinds[0];
        Settings.NWSMesoscaleDiscussionShowWinter = savedKinds[1];
        Settings.NWSMesoscaleDiscussionShowHeavyRainfall = savedKinds[2];
    }
    // Parses the feed as the loader does and gives the status line the next frame shows.
    std::string Parse(const std::string &feed) {
        gistest::WriteText(nws::SPCDiscussionFile(), feed);
        ParseMesoscaleDiscussions();
        nws::RefreshDiscussionStatusLines(ProductsStatus.NWSMesoscaleDiscussionsOn);
        return net::LoaderStatusLine("SPCDiscussions");
    }
    // The discussions drawn, by the caption each has at its centre.
    static std::vector<std::string> Drawn() {
        nws::MesoscaleDiscussionCaptions.Take();
        std::vector<std::string> captions;
        for (const TNWSProductTextLabel &c : nws::MesoscaleDiscussionCaptions.Rendered)
            captions.push_back(std::to_string(c.cvX) + " " + std::to_string(c.cvY) + " " + std::to_string(c.cvTopPx));
        EXPECT_EQ(captions.size(), nws::MesoscaleDiscussionObjects.PRenderVecArr->size());
        return captions;
    }
};

TEST_F(DiscussionLayer, ACutFeedKeepsTheDiscussionsDrawnAndSaysSo) {
    const std::string whole = cutcases::ReadBytes("tests/hazards/data/spc-md/md0006-0008-20250105.txt");
    const std::string cut = whole.substr(0, whole.find("Valid", whole.find("Mesoscale Discussion 0006")) + 40);
    const std::string line = "Mesoscale discussions: missing spcmdrss.xml (cut short: the last whole one stays "
                             "drawn) from [ServiceHosts] SPC (http://127.0.0.1:9) since 15:00:00 UTC";

    EXPECT_EQ(Parse(whole), "");
    const std::vector<std::string> drawn = Drawn();
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(Parse(cut), line);
    EXPECT_EQ(Drawn(), drawn);
    // Switched off, the line goes; on again, it is back while the feed stays cut.
    nws::RefreshDiscussionStatusLines(false);
    EXPECT_EQ(net::LoaderStatusLine("SPCDiscussions"), "");
    nws::RefreshDiscussionStatusLines(true);
    EXPECT_EQ(net::LoaderStatusLine("SPCDiscussions"), line);
    EXPECT_EQ(Parse(whole), "");
    EXPECT_EQ(Drawn(), drawn);

    nws::ForgetDiscussionTexts();
    EXPECT_EQ(Parse(cut), "Mesoscale discussions: missing spcmdrss.xml (cut short: nothing of it is drawn) from "
                          "[ServiceHosts] SPC (http://127.0.0.1:9) since 15:00:00 UTC");
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(DiscussionLayer, AnEmptyFeedKeepsTheDiscussionsDrawnAndSaysSo) {
    const std::string whole = cutcases::ReadBytes("tests/hazards/data/spc-md/md0006-0008-20250105.txt");
    EXPECT_FALSE(nws::ReadMesoscaleDiscussionText("", clock.UTC(), {true, true, true}).complete);
    EXPECT_EQ(Parse(whole), "");
    const std::vector<std::string> drawn = Drawn();
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(Parse(""), "Mesoscale discussions: missing spcmdrss.xml (empty: the last whole one stays drawn) from "
                         "[ServiceHosts] SPC (http://127.0.0.1:9) since 15:00:00 UTC");
    EXPECT_EQ(Drawn(), drawn);
    EXPECT_EQ(Parse(whole), "");
}

} // namespace
