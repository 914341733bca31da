// Shutdown's order: the product threads are stopped and waited for before the settings objects they
// read are freed; one that does not end within the bound keeps them, and a second shutdown frees them
// once it has ended.
#include "core/basic_products.h"
#include "core/globals_test_support.h"
#include "core/settings.h"
#include "shell/map.h"
#include "support/widget_grab.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A loader that finishes a pass of its own once the program closes: it reads the settings at its end
// (a stamp, a status line), as the real loaders do.
class TClosingLoader final : public TZRK4ProductLoaderThread {
public:
    static inline std::atomic<int> settingsSeenAtEnd{-1}; // 1: SettingsINI still there at the loader's end
    static inline std::mutex lock;
    static inline std::condition_variable wake;
    static inline bool released = false; // the pass may end; false: it stays until released

protected:
    void Execute() override {
        while (!ApplicationClosing)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The pass under way when the program closed takes its time (a decode, a file written).
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::unique_lock guard(lock);
        wake.wait(guard, [] { return released; });
        settingsSeenAtEnd = SettingsINI != nullptr ? 1 : 0;
    }
};

class ShutdownOrder : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        ApplicationClosing = false;
        ReadSettingsINI(temp_.path() + "/");
        ReadConfigurationSettingsINI(temp_.path() + "/");
        TClosingLoader::settingsSeenAtEnd = -1;
        core::ProductHooks.CreateMETARLoader = [] { return new TClosingLoader; };
        ASSERT_TRUE(core::METARLoader.CreateIfMissing(false));
    }
    void TearDown() override {
        Release();
        ApplicationClosing = true;
        core::METARLoader.Free();
        core::ResetProductHooks();
        core::FreeSettingsObjects();
        ShutdownThreadWait = savedWait_;
        ApplicationClosing = false;
    }
    static void Release() {
        {
            const std::lock_guard guard(TClosingLoader::lock);
            TClosingLoader::released = true;
        }
        TClosingLoader::wake.notify_all();
    }

    globalstest::TempFolder temp_;
    std::chrono::milliseconds savedWait_ = ShutdownThreadWait;
};

TEST_F(ShutdownOrder, TheSettingsAreFreedOnlyOnceTheLoadersHaveEnded) {
    TClosingLoader::released = true; // its pass ends by itself, half a second after the close
    ShutdownApplication();
    EXPECT_EQ(TClosingLoader::settingsSeenAtEnd.load(), 1) << "the loader ended after the settings were freed";
    EXPECT_EQ(SettingsINI, nullptr);
    EXPECT_EQ(core::METARLoader.Loader(), nullptr) << "the ended loader was freed";
}

TEST_F(ShutdownOrder, ALoaderThatDoesNotEndKeepsWhatItReadsUntilASecondShutdown) {
    TClosingLoader::released = false;
    ShutdownThreadWait = std::chrono::milliseconds(200);
    ShutdownApplication();
    EXPECT_NE(SettingsINI, nullptr) << "freed under a loader still running";
    EXPECT_EQ(TClosingLoader::settingsSeenAtEnd.load(), -1);

    Release();
    ShutdownThreadWait = std::chrono::seconds(60);
    ShutdownApplication();
    EXPECT_EQ(TClosingLoader::settingsSeenAtEnd.load(), 1);
    EXPECT_EQ(SettingsINI, nullptr);
}

} // namespace
