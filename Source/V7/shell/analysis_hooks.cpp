#include "shell/analysis_hooks.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "imagery/raster_engine.h"
#include "models/ptype_frames.h"
#include "models/rap_analyses.h"
#include "radar/nexrad_engine.h"
#include "radar_display/nexrad_render.h"
#include "shell/map_chrome.h"

namespace shell {

void InstallAnalysisHooks() {
    core::ProductHooks.RequestPrecipTypingUpdate = RequestPrecipTypingUpdate;
    analysis::InstallRAPAnalysisHooks();

    ptype::Hooks.SelectedRadarSite = [](int32_t &index, std::string &id, float &latitude, float &longitude) {
        const size_t i = Settings.nexradSiteIdx.load();
        if (i >= NEXRADRadarSites.size())
            return false;
        index = static_cast<int32_t>(i);
        id = NEXRADRadarSites[i].id;
        latitude = NEXRADRadarSites[i].latitude;
        longitude = NEXRADRadarSites[i].longitude;
        return true;
    };
    radar_display::Hooks.PrecipTypeAnalysis = ptype::PrecipTypeAnalysis;

    raster::THooks &r = raster::Hooks;
    r.PrecipTypingAvailable = [] { return PrecipTypingAnyLoaded.load(); };
    r.PrecipTypingFrameIndexAtTime = PrecipTypingFrameIndexAtTime;
    r.PrecipTypingFrameCount = ptype::PrecipTypingFrameCount;
    r.PrecipTypingTexture = ptype::PrecipTypingTexture;
    r.PrecipTypingFrameTime = ptype::PrecipTypingFrameTime;
    r.SamplePrecipTypingFrame = [](int32_t index, const TFloatRect &box, int32_t width, bool flip, int32_t height) {
        return SamplePrecipTypingFrame(index, box, width, height, flip);
    };

    TChromeHooks &c = ChromeHooks;
    c.ReleasePrecipTypingSiteTextures = ReleasePrecipTypingSiteTextures;
    c.RequestPrecipTypingUpdate = RequestPrecipTypingUpdate;
    c.RequestMesoanalysisRebuild = RebuildMesoanalysisPalette;
}

void FreeAnalysisManagers() {
    FreePrecipTypingManager();
    analysis::FreeRAPAnalyses();
}

} // namespace shell
