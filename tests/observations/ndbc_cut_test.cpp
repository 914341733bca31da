// NDBC files cut inside their last line by a failed transfer: the cut line gives no record (never one
// with the missing values or the short gust time of its cut fields), the whole lines before it do.
#include "ndbc_test_support.h"

namespace {

class NDBCCutFiles : public ndbctest::TNDBCTest {
protected:
    void SetUp() override {
        TNDBCTest::SetUp();
        LoadInstalledStations();
        ASSERT_FALSE(NDBCStations.empty());
    }
    std::string ParseFile(const std::string &name, const std::string &text) {
        const std::string path = TextFile(name);
        ndbctest::WriteFile(path, text);
        marine::ParseNDBCTextFile(path);
        return ndbctest::ReadFile(path + ".parsed");
    }
};

// The header lines and the first `rows` data lines of a text, each with its line end.
std::string Head(const std::string &text, size_t rows) {
    const std::vector<std::string> lines = ndbctest::Lines(text);
    std::string out;
    for (size_t i = 0; i < 2 + rows && i < lines.size(); ++i)
        out += lines[i] + "\n";
    return out;
}

TEST_F(NDBCCutFiles, ACutLastLineGivesNoRecord) {
    const std::string latest = ndbctest::ReadFixture("latest_obs.txt");
    const std::string cwind = ndbctest::HourlyContWindFromRealtime("41008", ndbctest::ReadFixture("41008.cwind"), 2);
    struct TCase {
        const char *what, *file;
        std::string whole; // ends with the line that is cut
        size_t keep;       // characters kept of that line
    } cases[] = {
        // Row 10 is 41004: cut at column 92, after its air temperature, before its water temperature 28.8
        // and dew point 25.9.
        {"latest observations cut at column 92", "BuoyLatest.stdmet", Head(latest, 11), 92},
        // The second row's gust time "9999" cut to "99".
        {"continuous winds cut inside the gust time", "BuoyHour14.cwind", cwind,
         cwind.size() - Head(cwind, 1).size() - 3},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t lastLine = c.whole.rfind('\n', c.whole.size() - 2) + 1;
        const std::string before = c.whole.substr(0, lastLine);
        const std::string cut = c.whole.substr(0, lastLine + c.keep);
        ASSERT_LT(cut.size(), c.whole.size() - 1);
        const std::string withLine = ParseFile(c.file, c.whole);
        const std::string withoutLine = ParseFile(c.file, before);
        ASSERT_NE(withLine, withoutLine); // the whole line gives a record
        EXPECT_EQ(ParseFile(c.file, cut), withoutLine);
        // The whole line without its line end (the file's last byte lost) still reads.
        EXPECT_EQ(ParseFile(c.file, c.whole.substr(0, c.whole.size() - 1)), withLine);
    }
}

TEST_F(NDBCCutFiles, TheStationIndexTakesNoPositionFromACutLine) {
    const std::string latest = Head(ndbctest::ReadFixture("latest_obs.txt"), 11);
    const size_t lastLine = latest.rfind('\n', latest.size() - 2) + 1;
    ASSERT_EQ(latest.compare(lastLine, 5, "41004"), 0);
    // "41004  32.501  -79.0": the longitude -79.099 cut to -79.0.
    const std::string index = marine::StationIndexFromLatestObs(latest.substr(0, lastLine + 20), "test");
    EXPECT_EQ(index, marine::StationIndexFromLatestObs(latest.substr(0, lastLine), "test"));
    EXPECT_NE(marine::StationIndexFromLatestObs(latest, "test").find("41004"), std::string::npos);
}

} // namespace
