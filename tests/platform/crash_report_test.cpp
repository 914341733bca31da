// Local crash reports from fatal signals, uncaught exceptions and caught errors.
#include "platform/os/crash_report.h"

#include "core/globals_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> ReportTexts(const std::string& folder) {
    std::vector<std::string> texts;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        texts.push_back(text.str());
    }
    return texts;
}

void AddStatus(platform::os::CrashReport& report, bool& handled) {
    handled = false;
    report.SetHeaderField("process id", "");
    if (auto hook = platform::os::ProductStatusTextHook())
        report.SetSection("ProductStatus", hook());
}

std::string StatusText() { return "[ProductStatus]\rnexradEnabled=1\rNEXRADSite=KTLX\rlivestate=1"; }

void HandleEverything(platform::os::CrashReport&, bool& handled) { handled = true; }

class CrashReports : public ::testing::Test {
protected:
    void SetUp() override {
        // The child is forked, not started afresh, so it writes into this test's folder.
        GTEST_FLAG_SET(death_test_style, "fast");
        platform::os::SetCrashReportFolder(temp.path());
    }
    void TearDown() override {
        platform::os::SetCrashReportFolder("");
        platform::os::SetCrashReportCallback(nullptr);
        platform::os::SetProductStatusTextHook(nullptr);
    }
    globalstest::TempFolder temp;
};

TEST_F(CrashReports, FatalSignalWritesAReportWithTheProductStatus) {
    EXPECT_EXIT(
        {
            platform::os::SetProductStatusTextHook(StatusText);
            platform::os::InstallCrashReporter(AddStatus);
            std::raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    const auto texts = ReportTexts(temp.path());
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("exception message: SIGSEGV"), std::string::npos);
    EXPECT_NE(texts[0].find("[ProductStatus]\n[ProductStatus]\rnexradEnabled=1\rNEXRADSite=KTLX"), std::string::npos);
    EXPECT_EQ(texts[0].find("process id"), std::string::npos); // emptied by the callback
    EXPECT_NE(texts[0].find("[call stack]"), std::string::npos);
}

TEST_F(CrashReports, UncaughtExceptionWritesOneReport) {
    EXPECT_EXIT(
        {
            platform::os::InstallCrashReporter(AddStatus);
            std::thread([] { throw std::runtime_error("bad volume"); }).join();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    const auto texts = ReportTexts(temp.path());
    ASSERT_EQ(texts.size(), 1u); // the abort that follows adds no second report
    EXPECT_NE(texts[0].find("uncaught exception: bad volume"), std::string::npos);
    EXPECT_EQ(texts[0].find("[ProductStatus]"), std::string::npos); // no product status yet
}

TEST_F(CrashReports, HandledReportsAreNotKept) {
    EXPECT_EXIT(
        {
            platform::os::InstallCrashReporter(HandleEverything);
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_TRUE(ReportTexts(temp.path()).empty());

    platform::os::SetCrashReportCallback(HandleEverything);
    EXPECT_EQ(platform::os::ReportError("caught"), "");
    platform::os::SetCrashReportCallback(nullptr);
    const std::string file = platform::os::ReportError("caught in the frame loop");
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(ReportTexts(temp.path()).size(), 1u);
    EXPECT_NE(ReportTexts(temp.path())[0].find("caught in the frame loop"), std::string::npos);
}

TEST(CrashReport, SectionsAreReplacedAndEmptyFieldsLeftOut) {
    platform::os::CrashReport report;
    report.SetHeaderField("a", "1");
    report.SetHeaderField("b", "2");
    report.SetHeaderField("a", "");
    report.SetSection("ProductStatus", "x");
    report.SetSection("ProductStatus", "y");
    EXPECT_EQ(report.Text(), "VIZ4 crash report\nb: 2\n\n[ProductStatus]\ny\n");
    ASSERT_NE(report.Section("ProductStatus"), nullptr);
    EXPECT_EQ(report.Section("missing"), nullptr);
}

} // namespace
