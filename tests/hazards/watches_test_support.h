// Watch text files for the watch tests: a temporary folder, SPC products framed as in the watch file,
// and county notifications written from their parts.
#pragma once

#include "hazards/nws_watches.h"
#include "nws_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace watchtest {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "viz4-watches-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    std::string File(const std::string &name) const { return (std::filesystem::path(path_) / name).string(); }

private:
    std::string path_;
};

inline void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// One product as the watch file holds it: SOH, the text with CR LF line ends, ETX.
inline std::string Framed(const std::string &text) {
    std::string crlf;
    for (char c : text) {
        if (c == '\r')
            continue;
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    return "\x01\r\r\n" + crlf + "\r\r\n\x03";
}

inline std::string FixtureProduct(const std::string &spcFile) {
    return Framed(nwstest::ReadFixture("pyiem/spc/" + spcFile));
}

struct Segment {
    std::string ugc;  // UGC lines, each ending in a line feed
    std::string vtec; // the P-VTEC line(s), each ending in a line feed
};

// A county notification of the Storm Prediction Center.
inline std::string CountyNotification(const std::string &ddhhmm, const std::string &title, const std::string &issued,
                                      const std::vector<Segment> &segments) {
    std::string text = "123 \nWOUS64 KWNS " + ddhhmm + "\nWOU3  \n\nBULLETIN - IMMEDIATE BROADCAST REQUESTED\n" +
                       title + "\nNWS STORM PREDICTION CENTER NORMAN OK\n" + issued + "\n\n";
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i > 0)
            text += "\n";
        text += segments[i].ugc + segments[i].vtec + "\nTHE WATCH INCLUDES THE FOLLOWING COUNTIES\n\n$$\n";
    }
    return Framed(text + "\nATTN...WFO...OUN\n");
}

// Clears the shared watch state around each test.
class WatchState : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        WatchOutlineMessages.clear();
        SevereWatches.clear();
        WatchesBusy = false;
    }
    // Both parsers over one watch file, as the loader runs them.
    void Parse(const std::string &text) {
        WriteFile(file_, text);
        WatchOutlineMessages.clear();
        ParseWOU64(file_);
        ParseWatchSAWAndWWP(file_);
    }
    static const TNWSSevereWatch *Find(int id) {
        for (const TNWSSevereWatch &w : SevereWatches)
            if (w.id == id)
                return &w;
        return nullptr;
    }

    TempFolder folder_;
    std::string file_ = folder_.File("WATCH.TXT");
};

} // namespace watchtest
