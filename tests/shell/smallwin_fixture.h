// A temporary data folder with both settings files open, for the tests of the small windows
// (pickers, text window, about box, text annotations, GPS). The files are read back from disk.
#pragma once

#include "core/globals_files.h"
#include "core/settings.h"
#include "platform/os/mem_ini_file.h"
#include "support/file_text.h"
#include "support/widget_grab.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace smallwin {

namespace fs = std::filesystem;

using testsupport::Slurp;

class SmallWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        ASSERT_TRUE(testsupport::UseDejaVuSans());
        root_ = fs::temp_directory_path() / ("viz4_smallwin_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "VIZ4");
        core::SetDataFolderPaths(root_.string());
        std::ofstream(root_ / "VIZ4" / "VIZ4ConfigurationSettings.ini")
            << "[ServiceHosts]\nProductWebSite=http://127.0.0.1:9/site/\n";
        ReadConfigurationSettingsINI(DataFolder);
        ReadSettingsINI(DataFolder);
    }
    void TearDown() override {
        core::FreeSettingsObjects();
        core::SetDataFolderPaths("");
        fs::remove_all(root_);
    }
    // The settings and configuration files as they are on disk now.
    TMemIniFile SettingsOnDisk() const { return TMemIniFile((root_ / "VIZ4" / "VIZ4Settings.ini").string()); }
    TMemIniFile ConfigurationOnDisk() const {
        return TMemIniFile((root_ / "VIZ4" / "VIZ4ConfigurationSettings.ini").string());
    }
    fs::path DataPath(const std::string &name) const { return root_ / "VIZ4" / name; }

    fs::path root_;
};

} // namespace smallwin
