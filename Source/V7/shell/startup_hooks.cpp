// The hook tables that lower libraries declare, filled with the program's routines at start-up.
#include "shell/map.h"

#include "core/basic_products.h"
#include "core/networking.h"
#include "core/settings.h"
#include "hazards/nws_products.h"
#include "observations/metar_retrieval.h"
#include "platform/os/crash_report.h"
#include "radar/nexrad_engine.h"
#include "render/render.h"
#include "render/render_dx11.h"
#include "render/render_layers.h"
#include "shell/layerorderspanel.h"

#include <QApplication>
#include <QMetaObject>
#include <QScreen>
#include <QStatusBar>
#include <QThread>

namespace shell {

namespace {

void RunOnUIThread(std::function<void()> fn, bool blocking) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), blocking ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

void ShowStatusText(const std::string &text) {
    if (FrmMap)
        FrmMap->statusBar()->showMessage(QString::fromStdString(text));
}

} // namespace

void InstallStartupHooks() {
    core::TProductHooks &p = core::ProductHooks;
    p.DeviceExists = [] { return D3DDevice != nullptr; };
    p.MainWindowMinimised = [] { return !FrmMap || FrmMap->isMinimized(); };
    metar::FillProductHooks(p);

    net::TNetworkUIHooks &ui = net::UIHooks();
    ui.RunOnUIThread = RunOnUIThread;
    ui.ShowActiveDownloads = [](const std::string &text, int64_t, int64_t) {
        RunOnUIThread([text] { ShowStatusText(text); }, false);
    };

    nws::InstallPushedProductParser();
    platform::os::SetProductStatusTextHook(core::ProductStatusSectionText);

    core::NEXRADSiteIndexOf = [](std::string_view code) { return nexrad_engine::SiteIndexOf(code).value_or(-1); };
    core::PrimaryScreenHeight = [] {
        QScreen *screen = QGuiApplication::primaryScreen();
        return screen ? screen->geometry().height() : 0;
    };

    render::THooks &r = render::Hooks;
    r.LoadLayerOrders = LoadLayerOrders;
    r.UseDefaultLayerOrder = render::UseDefaultLayerOrder;
    r.ShowBackground = [] { return ::ShowBackground; };
    r.ShowGISLayers = [] { return ::ShowGISLayers; };
    r.RenderDataLayers = RenderDataLayers;
    r.ShowDrawPanelCaption = [](const std::string &text) { RunOnUIThread([text] { ShowStatusText(text); }, false); };
}

} // namespace shell
