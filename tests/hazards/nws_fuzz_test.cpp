// Damaged warning texts: random byte changes and truncations of the real products are read without
// faults (run under the address and undefined-behaviour sanitizers too).
#include "nws_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

// The text up to and including the first `passage`.
std::string CutAfter(const std::string &text, const std::string &passage) {
    return text.substr(0, text.find(passage) + passage.size());
}

// The real products, and real products cut where failed transfers were seen to cut them.
std::vector<std::string> AllFixtureTexts() {
    std::vector<std::string> texts;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(nwstest::FixturePath("")))
        if (entry.is_regular_file())
            texts.push_back(
                nwstest::ReadFixture(std::filesystem::relative(entry.path(), nwstest::FixturePath("")).string()));
    const std::string emergency = nwstest::ReadFixture("pyiem/warnings/TORE_SVS_E.txt");
    texts.push_back(CutAfter(emergency, "TORNADO...RADAR INDICATE"));
    texts.push_back(CutAfter(emergency, "Hardin IA-Marshall"));
    const std::string tor = nwstest::ReadFixture("pyiem/warnings/TORtag.txt");
    texts.push_back(tor.substr(0, tor.find("LAT...LON ")) + "LAT...LON 3791 8399 3790 83");
    texts.push_back(
        CutAfter(nwstest::ReadFixture("pyiem/warnings/SVR_SVRPSR_IBW1.txt"), "HAIL THREAT...RADAR INDICATE"));
    texts.push_back(CutAfter(nwstest::ReadFixture("pyiem/spc/SAW-replaces.txt"), "REPLACES WW 1"));
    // A product of many segments (each read once, not once per segment).
    const size_t ugc = tor.find("IAC117-"), end = tor.find("$$") + 2;
    std::string many = tor.substr(0, ugc);
    for (int k = 0; k < 200; ++k)
        many += tor.substr(ugc, end - ugc) + "\n\n";
    texts.push_back(many);
    return texts;
}

// Everything that reads a text: products, segments, their parts, watches and the warning events.
size_t ReadEverything(const std::string &text) {
    size_t seen = 0;
    TNWSTextAdvisoryFile file;
    file.Tokens = nws::ParseWarningFileText(nws::DecodeTextFileBytes(text));
    for (const TNWSTextAdvisoryCommands &p : file.Tokens) {
        for (size_t k = 0; k < p.commands.size(); ++k) {
            const TNWSTextAdvisoryCommand &seg = p.commands[k];
            seen += nws::ExpandUGC(seg.UGCStr).codes.size();
            const std::vector<TWordPoint> polygon = nws::MakePolygonShape(seg).vertices;
            seen += polygon.size();
            // Whole coordinate groups only: a cut or damaged one is never read as a shorter number.
            for (const TWordPoint &v : polygon)
                EXPECT_TRUE(v.X >= 1000 && v.Y >= 1000);
            EXPECT_TRUE(polygon.empty() || polygon.size() >= 3);
            EXPECT_TRUE(seg.complete || !p.complete);
            TNWSWarningTrackingInfo motion;
            const TDateTime ref = seg.VTECHeaders.empty() ? p.msgTimeStamp : seg.VTECHeaders[0].zStart;
            if (nws::ReadTrackingInfo(seg.eventStr, ref, motion))
                seen += motion.tracking_vertices.size();
            seen += nws::ReadImpactTags(nws::SegmentText(p, k)).values.size();
            seen += nws::IsEmergency(p, k);
        }
    }
    nws::TWatchSummary watch;
    seen += nws::ReadWatchSummary(text, watch);
    seen += nws::BuildWarningEvents({&file}, nullptr).size();
    return seen;
}

TEST(DamagedTexts, ByteChangesNeverFault) {
    std::mt19937 random(20210606);
    // Bytes that steer the parsers: framing, line ends, separators, digits and letters of tags.
    const std::string steering = std::string("\x01\x03\r\n$-./>#ZTGK0123456789 ", 24) + "LATONMWIDHS";
    // VIZ4_FUZZ_ROUNDS raises the rounds per fixture for a longer run by hand.
    const char *env = std::getenv("VIZ4_FUZZ_ROUNDS");
    const int rounds = env ? std::max(1, std::atoi(env)) : 40;
    size_t texts = 0;
    for (const std::string &original : AllFixtureTexts()) {
        for (int round = 0; round < rounds; ++round) {
            std::string text = original;
            const int changes = 1 + static_cast<int>(random() % 12);
            for (int c = 0; c < changes && !text.empty(); ++c) {
                const size_t at = random() % text.size();
                text[at] = random() % 2 ? steering[random() % steering.size()] : static_cast<char>(random() % 256);
            }
            ReadEverything(text);
            ++texts;
        }
    }
    EXPECT_GE(texts, 40u * static_cast<size_t>(rounds));
}

TEST(DamagedTexts, TruncationsNeverFault) {
    for (const std::string &original : AllFixtureTexts()) {
        const size_t step = std::max<size_t>(1, original.size() / 97);
        for (size_t cut = 0; cut < original.size(); cut += step) {
            ReadEverything(original.substr(0, cut));
            // The cut product followed by a whole one.
            ReadEverything(original.substr(0, cut) + "\x01" + original);
        }
    }
}

TEST(DamagedTexts, OddHeadersAndNumbers) {
    // Huge or odd numbers where the parsers expect small ones.
    TNWSTextAdvisoryCommands p;
    const std::string tor = nwstest::ReadFixture("pyiem/warnings/TORtag.txt");
    ASSERT_TRUE(p.Parse(nwstest::Replaced(tor, "4126 9289", "-4126 999999999999")));
    EXPECT_TRUE(nws::ReadWordPoints("41 -92 x 99999999 1").empty());
    EXPECT_TRUE(nws::ExpandUGC("IAC999>001-IAC001>999-123-999999999-").codes.size() == 999u + 1u);
    TNWSVTECHeader h;
    EXPECT_TRUE(ParseVTECLine("/O.NEW.KDMX.TO.W.99999999999.240603T1830Z-", h, 0));
    EXPECT_EQ(h.ETN, 0);
    EXPECT_TRUE(ParseVTECLine("/O.NEW.KDMX.TO.W.-5.240603T1830Z-240603T1915Z/", h, 0));
    EXPECT_EQ(h.identStr, "-0005TOKDM");
}

} // namespace
