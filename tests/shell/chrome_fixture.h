// A main window with its bars in a temporary data folder whose two settings files are open, for the
// tests of the header, title and side bars, the menus and the placefile timer. Dialogs answer from
// the test; the product framework's calls are counted.
#pragma once

#include "core/basic_products.h"
#include "core/globals_files.h"
#include "core/settings.h"
#include "radar/nexrad_engine.h"
#include "render/render.h"
#include "render/render_interaction.h"
#include "render/render_map_icons.h"
#include "shell/layer_controls.h"
#include "shell/map.h"
#include "shell/map_chrome.h"
#include "shell/viewpoint_panels.h"
#include "support/widget_grab.h"

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace chrometest {

namespace fs = std::filesystem;

inline std::string Slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The row of a site code in the radar site table, -1 when absent.
inline int SiteIndex(const std::string &code) {
    for (int i = 0; i < NEXRADRadarSiteCount; ++i)
        if (code == NEXRADRadarSites[size_t(i)].id)
            return i;
    return -1;
}

class ChromeTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        root_ = fs::temp_directory_path() / ("viz4_chrome_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "VIZ4");
        core::SetDataFolderPaths(root_.string());
        // Nothing of a test may reach an outside host.
        std::ofstream(root_ / "VIZ4" / "VIZ4ConfigurationSettings.ini")
            << "[ServiceHosts]\nProductWebSite=http://127.0.0.1:9\n";
        ReadConfigurationSettingsINI(DataFolder);
        ReadSettingsINI(DataFolder);
        savedStatus_ = ProductsStatus;
        shell::ChromeHooks = {};
        shell::ChromeDialogs = {};
        shell::ChromeDialogs.Inform = [this](const QString &t) { informed_.push_back(t.toStdString()); };
        shell::ChromeDialogs.AskYesNo = [this](const QString &, const QString &t) {
            asked_.push_back(t.toStdString());
            return answerYes_;
        };
        shell::ChromeDialogs.OpenURL = [this](const QString &u) { opened_.push_back(u.toStdString()); };
        shell::ProductCalls = {};
        shell::ProductCalls.SaveProductStatus = [this] { ++saves_; };
        shell::ProductCalls.StartProductLoaders = [] {};
        shell::ProductCalls.ForceRefreshAllProducts = [this] { ++refreshes_; };
        shell::ProductCalls.RenderFrame = [] {};
        map_ = std::make_unique<TFrmMap>();
        // Laid out and "shown" without a window on the shared display, so that the full-screen and
        // large windows of these tests never cover the windows that other tests read back.
        map_->setAttribute(Qt::WA_DontShowOnScreen);
    }
    void TearDown() override {
        map_.reset();
        // A change of the product status starts the product scheduler and loaders, as in the program;
        // they end with the test that started them, before its data folder goes.
        for (core::TLoaderSlot *slot : core::LoaderSlots())
            slot->Free();
        core::FreeMainEventTimer();
        shell::ChromeHooks = {};
        shell::ChromeDialogs = {};
        shell::ProductCalls = {};
        shell::TextPrompt = nullptr;
        ProductsStatus = savedStatus_;
        PointMarkers.Clear();
        ProbeMarkers.Clear();
        render::MapInteractionMode = render::mimInteract;
        core::FreeSettingsObjects();
        core::SetDataFolderPaths("");
        fs::remove_all(root_);
    }
    std::string SettingsFile() const { return Slurp(root_ / "VIZ4" / "VIZ4Settings.ini"); }
    std::string ConfigurationFile() const { return Slurp(root_ / "VIZ4" / "VIZ4ConfigurationSettings.ini"); }
    TMapChrome &C() { return *map_->Chrome; }

    fs::path root_;
    std::unique_ptr<TFrmMap> map_;
    TZRK4TimelineProductsStatus savedStatus_;
    std::vector<std::string> informed_, asked_, opened_;
    bool answerYes_ = true;
    int saves_ = 0, refreshes_ = 0;
};

} // namespace chrometest
