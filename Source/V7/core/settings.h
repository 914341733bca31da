// The two settings records and their INI files.
//
// `Settings` (TZRK4Settings) holds the layer, product and display settings of VIZ4Settings.ini, one
// section per layer or product; `Configuration` (TZRK4ConfigurationSettings) holds the program
// configuration of VIZ4ConfigurationSettings.ini. Both files live in the data folder and are held
// open for the whole run as in-memory INI objects, `SettingsINI` and `ConfigurationINI`.
//
// Write conventions:
//   - A control that changes a field of `Settings` sets the field, writes its key and flushes the
//     file at once: `SetSetting(Settings.nrAlpha, v)`, or `WriteSettingKey(&Settings.nrAlpha)` after
//     setting it. A dialog that changes several writes each with flush = false, then flushes once.
//   - VIZ4ConfigurationSettings.ini is written whole by `WriteConfigurationSettingsINI`; the few
//     keys that their own controls write (box positions, road and radar-site label options, zoom
//     level, play interval, cache stamp) go through the same `SetSetting`/`WriteSettingKey`.
//   - Shutdown writes neither file.
//
// Every key is described once in a table (section, key, encoding, field, default) that the reader,
// the writers and the tests share; see `SettingsKeys` and `ConfigurationKeys`.
#pragma once

#include "core/globals.h"
#include "core/globals_geo.h"
#include "platform/os/mem_ini_file.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace core {

// A point of two 32-bit integers (screen positions, offsets, sizes).
struct TIntPoint {
    int32_t X = 0, Y = 0;
};

} // namespace core

// Layer, product and display settings (VIZ4Settings.ini). Every field is filled by ReadSettingsINI.
// Palette fields hold colour palette names; opacities are 0..255 unless a Single.
struct TZRK4Settings {
    TDateTime generalLastUpdateCheck{};
    int32_t generalMSLPContourInterval{};
    int32_t generalHeightContourInterval{};
    std::string generalPrecipTypingRainPalette;
    std::string generalPrecipTypingSnowPalette;
    std::string generalPrecipTypingFRPalette;
    std::string generalPrecipTypingSleetPalette;
    bool generalPrecipTypingProbabilityRendering{};
    bool generalPrecipTypingSleetEnabled{};
    bool generalPrecipTypingHideFRLegend{};
    bool generalPrecipTypingHideSleetLegend{};
    bool generalPrecipTypingHideSnowLegend{};
    uint8_t generalPrecipTypingRainSnowLineGradientWidth{};
    float generalContourWidth{};
    float generalContourAlpha{};
    float generalContourKernel{};
    TRGBTriple generalContourColor{};
    TRGBTriple generalContourBorderColor{};
    bool generalContourBorders{};
    bool generalProbeModeCrosshair{};
    bool generalDisableAnimatedPalettes{};
    bool generalZoomMessage{};
    bool generalShowExceptions{};
    uint8_t generalAnisotropicFiltering{};
    uint8_t generalMappingMode{};
    int32_t generalLoopSpeedLevel2FrameTime{};
    int32_t generalLoopSpeedLevel3FrameTime{};
    int32_t generalLoopSpeedFrameTime{};
    int32_t generalLoopSpeedMaxLoopTime{};
    int32_t generalLoopSpeedMinLoopTime{};
    int32_t generalLoopSpeedEndDelay{};
    uint8_t raster3DLightMode{};
    float raster3DLightAzimuth{};
    float raster3DLightZenith{};
    std::string nrColorPalette;
    bool nrLegend{};
    bool nrSmoothing{};
    bool nrBlendFrames{};
    uint8_t nrAlpha{};
    bool atmosphereOn{};
    float atmosphereHeight{};
    float atmosphereSunIntensity{};
    uint8_t atmosphereInnerLimiting{};
    std::array<std::string, 2> wpcWinterColorPalette{};
    uint8_t wpcWinterAlpha{};
    bool wpcWinterShowLegend{};
    bool wpcWinterShowTimestamp{};
    std::array<std::string, 17> goesBandPals{};
    std::array<std::string, 17> goesExtendedBandPals{};
    bool goesLegend{};
    bool goesBlendFrames{};
    bool goesExtendedForce60fps{};
    bool goesMesoThird{};
    bool goesCONUSThird{};
    uint8_t goesAlpha{};
    uint8_t goesManualAlpha{};
    uint8_t goesExtendedAlpha{};
    uint8_t ndbcAlpha{};
    uint16_t ndbcSpacing{};
    bool ndbcSitesOn{};
    bool ndbcLargeFont{};
    bool ndbcHideDeadBuoys{};
    std::string ndbcTempColorPalette;
    std::string ndbcWaterTempColorPalette;
    std::string ndbcDewPTColorPalette;
    std::string ndbcWindColorPalette;
    std::string ndbcGustColorPalette;
    std::string ndbcWaveHtColorPalette;
    std::string ndbcWavePdColorPalette;
    uint8_t metarProductIndex{};
    uint8_t metarAlpha{};
    uint16_t metarSpacing{};
    bool metarLargeFont{};
    std::string metarTempColorPalette;
    std::string metarDewPTColorPalette;
    std::string metarWindColorPalette;
    std::string metarGustColorPalette;
    std::string metarRHColorPalette;
    std::string metarWindChillColorPalette;
    std::string metarHeatIndexColorPalette;
    std::string severeWarningsServerOverride;
    bool severeWarningsInfoBoxLine{};
    bool severeWarningsRightClickFullText{};
    bool severeWarningsShowPushNotification{};
    bool severeWarningsLeftClickInfoBox{};
    bool severeWarningsShowTracking{};
    bool severeWarningsTitleCaptionAbbreviated{};
    bool severeWarningsExpirationCaptionCountdown{};
    bool severeWarningsShowCaptions{};
    bool severeWarningsShowWindImpactCaption{};
    bool severeWarningsShowHailImpactCaption{};
    bool severeWarningsShowDamageImpactCaption{};
    bool severeWarningsShowTitleCaption{};
    bool severeWarningsShowExpirationCaption{};
    bool severeWarningsMessageOrderNewestFirst{};
    bool severeWarningsInfoBoxTextIssued{};
    bool severeWarningsInfoBoxTextExpiration{};
    bool severeWarningsInfoBoxTextWarningType{};
    bool severeWarningsInfoBoxTextStormMotion{};
    bool severeWarningsInfoBoxTextImpactFields{};
    bool severeWarningsInfoBoxTextLocations{};
    bool severeTORAviationWatch{};
    bool severeSVRAviationWatch{};
    int32_t severeWarningsDataSourceMode{};
    int32_t severeWarningsInfoBoxTextWrappingMaxCharWidth{};
    std::string stpPalette;
    std::string scpPalette;
    std::string saWindPalette;
    std::array<std::string, 5> saFillPalettes{};
    uint8_t saWindAlpha{};
    uint8_t saFillAlpha{};
    uint8_t saCentersAlpha{};
    bool saLegend{};
    bool customRadarSitesOn{};
    bool customRadarSmoothing{};
    bool customRadarStormMotionCustom{};
    uint8_t customRadarUpdateEffect{};
    uint8_t customRadarDataAlpha{};
    int32_t customRadarPollingInterval{};
    int32_t customRadarMaxDownloadVolumes{};
    int32_t customRadarMaxMemoryVolumes{};
    float customRadarSweepDuration{};
    std::string customRadarLevel2ReflectivityPalette;
    std::string customRadarLevel2G2GShearPalette;
    std::string customRadarLevel2ShearPalette;
    std::string customRadarLevel2GUSTPalette;
    std::string customRadarLevel2KDPPalette;
    std::string customRadarLevel2BaseVelocityPalette;
    std::string customRadarLevel2StormRelativeVelocityPalette;
    std::string customRadarLevel2SpectrumWidthPalette;
    std::string customRadarLevel2ZDRPalette;
    std::string customRadarLevel2CCPalette;
    std::string customRadarLevel2PHIPalette;
    std::string customRadarLevel2MEHSPalette;
    std::string customRadarLevel2VILDPalette;
    std::string customRadarLevel2POSHPalette;
    std::string customRadarLevel2VILPalette;
    std::string customRadarLevel2ETPalette;
    float customRadarStormMotionSpeed{};
    float customRadarStormMotionAzimuth{};
    bool nexradSitesOn{};
    bool nexradTimelineConstrain{};
    bool nexradSmoothing{};
    bool nexradMapLegend{};
    bool nexradPrecipitationTyping{};
    std::string nexradSite; // at most 4 characters
    int32_t nexradL2DataSource{};
    std::string nexradL2CustomDataSource;
    bool nexradLevel2ShowSplitCuts{};
    std::string nexradL2PrecipTypingRainPalette;
    std::string nexradL2PrecipTypingSnowPalette;
    std::string nexradL2PrecipTypingFRPalette;
    std::string nexradL2PrecipTypingSleetPalette;
    int32_t nexradLevel2TiltmergeCAPPIBase{};
    int32_t nexradLevel2TiltmergeCAPPITop{};
    bool nexradLevel2TiltmergeSelectiveMaximum{};
    bool nexradLevel2TiltmergeUpdateEffect{};
    float nexradLevel2TiltmergeUpdateEffectHighAlpha{};
    float nexradLevel2TiltmergeUpdateEffectLowAlpha{};
    float nexradLevel2TiltmergeUpdateEffectSpeedMultiplier{};
    int32_t nexradLevel2TiltmergeUpdateEffectFlashRepetitions{};
    float nexradAlgorithmHailZLower{};
    float nexradAlgorithmHailZUpper{};
    float nexradAlgorithmHailPOHZThreshold{};
    float nexradAlgorithmETZThreshold{};
    float nexradAlgorithmHailIsotherm0CCustom{};
    float nexradAlgorithmHailIsothermM20CCustom{};
    bool nexradAlgorithmHailIsothermCustom{};
    bool nexradAlgorithmGust1991{};
    bool nexradUseWindDataDealiasing{};
    bool nexradQualityDealiasing{};
    uint8_t nexradSiteIdx = 0; // row of nexradSite in the radar site table; no key of its own
    uint8_t nexradLatestUpdateMode{};
    uint8_t nexradDataAlpha{};
    uint8_t nexradScanTransitionMode{};
    uint8_t nexradLevel2VolumeCountMemory{};
    uint8_t nexradLevel2MaxVolumeDownloadCount{};
    uint8_t nexradLevel3MaxFrameCount{};
    float nexradFadeOlderSweepLowerAlpha{};
    float nexradFadeOlderSweepUpperAlpha{};
    float nexradShadowAzmOffsetDegrees{};
    int8_t nexrad3DTiltExaggeration{};
    bool nexradManualTracksShowIntervalLines{};
    bool nexradManualTracksHideAllCaptions{};
    bool nexradManualTracksImpactedCityListCountdown{};
    bool nexradManualTracksImpactedCityListCountdownShowPast{};
    bool nexradManualTracksRolloverTracking{};
    bool nexradManualTracksShowImpactedCities{};
    int32_t nexradManualTracksExtrapolationTime{};
    int32_t nexradManualTracksImpactedCitiesMaxCount{};
    int32_t nexradManualTracksExtrusionFlashUpperPercent{};
    int32_t nexradManualTracksExtrusionIntervals{};
    int32_t nexradManualTracksIntervalMinutes{};
    TRGBQuad nexradManualTracksExtrusionColor{};
    TRGBQuad nexradManualTracksExtrusionFadeColor{};
    TRGBTriple nexradManualTracksColor{};
    bool nexradManualTracksExtrusionInnerGradient{};
    bool nexradManualTracksTimePoints3D{};
    bool nexradManualTracksShowTimePoints{};
    bool nexradManualTracksExtrusionFlashUpper{};
    std::string nexradManualTracksTimeFormat;
    int32_t nexradTracksTimePoints3DHeight{};
    int32_t nexradManualTracksTimePoints3DHeight{};
    bool nexradTrackingModeRolloverETAOnly{};
    bool nexradTracksShowImpactedCities{};
    TRGBQuad nexradTracksCellPtColor{};
    TRGBTriple nexradTracksColor{};
    TRGBTriple nexradMeltingLayerColor1{};
    TRGBTriple nexradMeltingLayerColor2{};
    TRGBTriple nexradMeltingLayerColor3{};
    TRGBTriple nexradMeltingLayerColor4{};
    bool nexradTracksCellPtColorByReflectivityPalette{};
    bool nexradTracksShowCellPts{};
    bool nexradTracksShowCellPtsTrackingMode{};
    bool nexradTracksShowTimePoints{};
    bool nexradTracksShowIntervalLines{};
    bool nexradTracksTimePoints3D{};
    bool nexradTracksInterpolate{};
    bool nexradTracksPulsateMESO{};
    bool nexradTracksFillFlash{};
    bool nexradTracksColorByReflectivityPalette{};
    bool nexradTracksFillOnly{};
    bool nexradLiveBeam{};
    bool nexradUpdateBeam{};
    bool nexradUpdateBeamFadeTrail{};
    bool nexradRayfrontDataAgeIndicatorLegacy{};
    bool nexradRayfrontDataAgeIndicator{};
    bool nexrad3DTilt{};
    bool nexrad3DTiltShadow{};
    float nexradUpdateSweepEffectDuration{};
    int32_t nexradTracksFillFlashTime{};
    uint8_t nexradTracksFillAlphaOuter{};
    uint8_t nexradTracksFillAlpha{};
    uint8_t nexradTracksFillFlashAlpha{};
    uint16_t nexradUpdateBeamFadeTrailWidthDegrees{};
    uint16_t nexradTracksExtrapolateMinutes{};
    uint16_t nexradTracksExtrapolateInterval{};
    uint16_t nexradTracksReflectivityFilter{};
    bool nexradTracksReflectivityFilterOn{};
    bool nexradTracksMEHSFilterOn{};
    bool nexradTracksGlobalFilterOn{};
    bool nexradTracksManualFilterOn{};
    bool nexradTracksMESOFilterOn{};
    bool nexradTracksTVSFilterOn{};
    float nexradTracksMEHSFilter{};
    std::string nexradLevel2ReflectivityPalette;
    std::string nexradLevel2G2GShearPalette;
    std::string nexradLevel2ShearPalette;
    std::string nexradLevel2GUSTPalette;
    std::string nexradLevel2KDPPalette;
    std::string nexradLevel2BaseVelocityPalette;
    std::string nexradLevel2StormRelativeVelocityPalette;
    std::string nexradLevel2SpectrumWidthPalette;
    std::string nexradLevel2ZDRPalette;
    std::string nexradLevel2CCPalette;
    std::string nexradLevel2PHIPalette;
    std::string nexradLevel2MEHSPalette;
    std::string nexradLevel2VILDPalette;
    std::string nexradLevel2POSHPalette;
    std::string nexradLevel2VILPalette;
    std::string nexradLevel2ETPalette;
    std::string nexradLevel3EchoTopsPalette;
    std::string nexradLevel3VILPalette;
    std::string nexradLevel3PrecipPalette;
    std::string nexradLevel3PrecipDifferencePalette;
    std::string nexradLevel3StormTotalPrecipPalette;
    std::string nexradLevel3ReflectivityPalette;
    std::string nexradLevel3BaseVelocityPalette;
    std::string nexradLevel3StormRelativeVelocityPalette;
    std::string nexradLevel3SpectrumWidthPalette;
    std::string nexradLevel3ZDRPalette;
    std::string nexradLevel3CCPalette;
    std::string nexradLevel3KDPPalette;
    float nexradStormMotionSpeed{};
    float nexradStormMotionAzimuth{};
    bool nexradMeltingLayerInterpolate{};
    bool nexradStormMotionCustom{};
    bool tropicalShowInvestSystems{};
    bool tropicalExtrapolateCenters{};
    bool tropicalInterpolateWindRadii{};
    uint8_t tropicalForecastModelTypeIdx{};
    bool NWSAdvisoriesNoBorders{};
    bool NWSAdvisoriesNoLines{};
    bool NWSConvectiveOutlooksShowLabels{};
    bool NWSLSRMagnitudeFilter{};
    int32_t NWSAdvisoriesResolution{};
    std::string NWSLSRTypeFilter; // at most 18 characters
    float NWSLSRMagnitudeFilterValue{};
    float NWSLSRShowReportsWithinHours{};
    bool NWSMesoscaleDiscussionShowLabels{};
    bool NWSMesoscaleDiscussionShowWinter{};
    bool NWSMesoscaleDiscussionShowSevere{};
    bool NWSMesoscaleDiscussionShowHeavyRainfall{};
    uint8_t modelFillAlpha{};
    bool modelFillSmoothing{};
    bool modelContinuousInterpolation{};
    bool modelFillLegend{};
    bool modelTimestamp{};
    int32_t modelDataSource{};
    int32_t modelLoopBase{};
    int32_t modelLoopPerFrame{};
    int32_t modelLoopEndDelay{};
    std::array<std::string, 22> mesoanalysisPalettes{};
    uint8_t mesoanalysisFillAlpha{};
    bool mesoanalysisFillSmoothing{};
    bool mesoanalysisFillLegend{};
    bool mrmsFillSmoothing{};
    bool mrmsLegend{};
    bool mrmsPrecipTyping{};
    bool mrmsTimelineConstrain{};
    uint8_t mrmsFillAlpha{};
    uint8_t mrmsFrames{};
    int32_t mrmsFrameTime{};
    std::string mrmsReflectivityPalette;
    std::string mrms1HrPrecipPalette;
    std::string mrms6HrPrecipPalette;
    std::string mrms24HrPrecipPalette;
    std::string mrmsVILPalette;
    std::string mrmsETPalette;
    std::string mrmsVILDPalette;
    std::string mrmsLightningDensityPalette;
    std::string mrmsLightningProbPalette;
    std::string mrmsAzimuthalShearPalette;
    std::string mrmsROTTracksPalette;
    std::string mrmsPrecipRatePalette;
    std::string mrmsMEHSPalette;
    std::string mrmsPOSHPalette;
    bool lightningRenderingGlow{};
    bool lightningIconAdditive{};
    bool lightningRenderingScaleByAlpha{};
    bool lightningRenderingScaleByEnergy{};
    bool lightningRenderingFlashCountBox{};
    bool lightningRendering3D{};
    bool lightningRenderingMinEnergyFilter{};
    bool lightningRenderingTwinkle{};
    bool lightningRenderingFlashEffect{};
    bool lightningRenderingRollover{};
    float lightningRenderingAlpha{};
    float lightningRenderingBoltSize{};
    float lightningRenderingMinutes{};
    int32_t lightningRenderingIconIdx{};
    int32_t lightningRenderingEnergyFilterValue{};
    std::string lightningRenderingPalette;
    bool lightningRendering3DScaleAlpha{};
    bool lightningRendering3DAdditive{};
    bool lightningRendering3DAnimate{};
    bool lightningRendering3DUnderneath{};
    float lightningRendering3DHeight{};
    float lightningRendering3DWidth{};
    float lightningRendering3DSpeed{};
    float lightningRendering3DRepeat{};
    uint8_t ndfdAlpha{};
    bool ndfdSmoothing{};
    bool ndfdLegend{};
    bool ndfdTimeLabel{};
    bool ndfdInterpolate{};
    std::array<std::string, 33> ndfdPalettes{};
    bool wpcFilled{};
    bool wpcShowLabels{};
    bool cpcFilled{};
    bool cpcLegend{};
    bool dmFilled{};
    std::string misc2mtDiffPalette;
    bool misc2mtDiffSmoothing{};
    bool misc2mtDiffLegend{};
    uint8_t misc2mtDiffAlpha{};
};

// Swap chain and frame presentation (section Graphics).
struct TZRK4ConfigurationGraphicsSwapchain {
    uint8_t SwapMode{};        // 0 legacy discard, 1 flip sequential, 2 flip discard
    uint8_t Backbuffers{};     // 1..3
    uint8_t SyncInterval{};    // 0 or 1
    uint8_t MaxFrameLatency{}; // 1..3
    bool ThreadedRender{};
    bool WaitForVBLANK{};
    bool WaitableSwapchain{};
};

// Radar-site labels on the map (section RadarSiteLabels).
struct TZRK4ConfigurationRadarSites {
    TRGBTriple SitesColor, CurrentSiteColor, OfflineSiteColor;
    bool ShowOfflineSites{}, NewSiteSelectionCenter{}, NewSiteSelectionZoomTo{}, MouseProximityAlpha{},
        MouseProximityScale{}, CurrentShowAlways{}, CurrentClickRecenter{}, UnselectedSitesPointOnly{}, HideTDWRs{};
    float Scale{}, Alpha{}, FadeOutAlpha{};
    int32_t OfflineSiteVolumeAgeMins{};
};

// Base addresses (scheme and host, no trailing "/") of the data hosts and services the program
// talks to (section ServiceHosts); tests point them at servers on 127.0.0.1.
struct TZRK4ConfigurationServiceHosts {
    std::string StaticData;          // the product's static data host: raster frames, warning files, radar status
    std::string Tiles;               // elevation and imagery tiles of the background
    std::string RadarIndex;          // Level II volume and live-chunk index service
    std::string WarningsPush;        // server-sent-events push server of warnings
    std::string MADISRelay;          // relay of MADIS station tables and hourly files
    std::string ProductWebSite;      // update check ("VERSION") and download page
    std::string TimeServer;          // SNTP time server (host name only)
    std::string NCEPFTP;             // NCEP first host
    std::string NCEPFTPPRD;          // NCEP production host
    std::string NOMADS;              // NOMADS model and radar server
    std::string NEXRADArchiveBucket; // open-data bucket of Level II volumes
    std::string NEXRADChunksBucket;  // open-data bucket of live Level II chunks
    std::string NWSGateway;          // NWS telecommunication gateway: METAR, Level III, NDFD, text products
    std::string NWSAlerts;           // NWS alert feeds
    std::string SPC;                 // Storm Prediction Center web host
    std::string WPC;                 // Weather Prediction Center web host
    std::string CPC;                 // Climate Prediction Center web host
    std::string NHC;                 // National Hurricane Center web host
    std::string NHCFTP;              // National Hurricane Center ATCF files
    std::string NDBC;                // buoy and ship observations
    std::string MRMS;                // MRMS mosaics
    std::string AHPS;                // river gauges
    std::string Earthquakes;         // earthquake feed
    std::string DroughtMonitor;      // drought monitor shapefiles
    std::string FireDetections;      // active-fire detections
    std::string Soundings;           // RAP sounding service
    std::string PointForecast;       // NWS point-forecast page
    std::string NaturalEarth;        // Natural Earth downloads
    std::string TIGER;               // TIGER/Line road archives
    std::string OrthoImageryWMS;     // ortho-imagery WMS
};

// Program configuration (VIZ4ConfigurationSettings.ini).
struct TZRK4ConfigurationSettings {
    TZRK4ConfigurationGraphicsSwapchain graphicsSwapchain;
    TZRK4ConfigurationRadarSites radarSites;
    bool generalShowPerfMetrics{};
    std::array<bool, 8> presetsSaveReproduce{};
    uint8_t roadLabelMode{};
    bool roadLabelWorld{};
    bool distanceMeasureImperial{};
    bool overlayActive{};
    std::string overlayPath;
    core::TIntPoint overlayPt;
    std::string helpURL;
    std::string pointMarkers;
    TRGBTriple telestrateColor{};
    uint8_t telestrateWidth{};
    std::string gpsCOMPort;
    bool classicUIStyle{};
    bool sidebarOnLaunch{};
    core::TIntPoint videoDefaultSize;
    bool dualmActivated{};
    int8_t dualmIdx{};
    bool timeOverride{};
    int8_t timeOverrideZ{};
    std::string timeOverrideN; // at most 7 characters
    uint8_t videoCompression{};
    bool videoWatchAfter{};
    bool videoWholeWindow{};
    bool video60FPSOut{};
    bool videoMPEGPart10{};
    bool videoGDIWindowHandle{};
    bool videoGDIBox{};
    bool videoGDICursor{};
    bool videoDisableRAMPunishments{};
    TRGBTriple vfDefaultColor{};
    TCameraFloatPoint defaultCameraPt;
    uint8_t performanceMode{};
    bool latlonLinesOn{};
    bool latlonLinesOceanOnly{};
    bool latlonLinesSecondary{};
    bool latlonLinesColorAdd{};
    TRGBTriple latlonLinesColor{};
    float latlonLinesAlpha{};
    float latlonLinesWidth{};
    int32_t latlonLinesDensity{};
    bool terrain3DSurface{};
    bool terrainMotionReduceDensity{};
    bool terrainDXTOptimize{};
    bool terrainFixedZenith{};
    bool terrainHypsometricTintingBeforeLighting{};
    bool terrainHypsometricDynamicRange{};
    bool terrainHypsometricTinting{};
    bool terrainFixedLight{};
    bool terrainOcean{};
    uint8_t terrainCoastlineShadowMode{};
    uint8_t terrainOceanMode{};
    uint8_t terrainMotionReduceDensityAmount{};
    int8_t terrainOceanOnlyHeight{};
    float terrainHeight{};
    float terrainAlpha{};
    float terrainFixedLightAzimuth{};
    float terrainFixedLightZenith{};
    float terrainCoastlineShadowExponent{};
    float terrainGlossiness{};
    bool terrainOceanConstrainWaterToLight{};
    bool terrainOceanConstrainWaterToLightInverse{};
    bool terrainOceanPerformanceWater{};
    bool terrainOceanWaterLightWave{};
    TRGBTriple terrainCoastlineShadowColor{};
    TRGBTriple terrainOceanColor{};
    float terrainOceanCoefficient{};
    float terrainOceanLightingHighlight{};
    int32_t terrainShading{};
    int32_t terrainHypsometricDynamicRangeRescaleSpeed{};
    std::string terrainHypsometricTintPalette;
    uint8_t bgNationalMode{};
    uint8_t bgRegionalMode{};
    uint8_t bgLocalMode{};
    bool bgHDRGlobeLighting{};
    bool bgAutoScaleSpecular{};
    bool bgLightCenter{};
    bool bgLightCenterZoomForce{};
    float bgLightPointX{};
    float bgLightPointY{};
    float bgLightCenterZoomForceLevel{};
    int32_t bgTileDensity{};
    float bgDiffuseExp{};
    float bgDiffuseIntensity{};
    float bgSpecularRadius{};
    float bgSpecularExp{};
    float bgSpecularIntensity{};
    float bgHDRDivisor{};
    float bgBrightness{};
    float bgContrast{};
    float bgSaturation{};
    float bgWELDBrightness{};
    float bgWELDContrast{};
    float bgWELDSaturation{};
    float bgNAIPBrightness{};
    float bgNAIPContrast{};
    float bgNAIPSaturation{};
    bool bgCustom{};
    bool noLegend{};
    bool labelOnTop{};
    bool geoShowDownloader{};
    bool geoRoadsInterstates{};
    bool geoRoadsSecondary{};
    bool geoRoadsLocal{};
    bool geoTextNotification{};
    bool geoInterstateLabels{};
    bool geoUSRouteLabels{};
    bool geoStateRouteLabels{};
    bool geoInterstateLabelsEffect{};
    float geoInterstateLabelsAlpha{};
    float geoUSRouteLabelsAlpha{};
    float geoStateRouteLabelsAlpha{};
    uint8_t geoInterstateLabelsDensity{};
    uint8_t geoUSRouteLabelsDensity{};
    uint8_t geoStateRouteLabelsDensity{};
    bool generalLaunchMaximized{};
    core::TIntPoint guiStormCellInfoTextPosition;
    core::TIntPoint guiCityListTextPosition;
    core::TIntPoint guiSevereWarningsTextPosition;
    core::TIntPoint guiSevereWatchTextPosition;
    core::TIntPoint guiLightningCountPosition;
    uint8_t clickZoom{};
    bool rightSide{};
    std::string bgCustomPath;          // at most 255 characters
    std::string bgCustomPathWorldFile; // at most 255 characters
    bool citylabelRFilterOn{};
    uint8_t citylabelSpacing{};
    uint8_t citylabelRFilter{};
    bool citylabels{};
    bool citylabelFilter{};
    bool citylabelCaps{};
    bool citylabelPopIn{};
    bool citylabelFadeIn{};
    int32_t citylabelFadeTime{};
    int16_t vfCustomIdx{};
    std::string vfRoundFmt; // at most 8 characters
    uint32_t mbgColor{};
    bool starField{};
    bool logoCustom{};
    std::string logoPath; // at most 255 characters
    uint8_t logoCorner{};
    core::TIntPoint logoOffset;
    core::TIntPoint labelOffset;
    bool labelTimeZone{};
    bool labelFasten{};
    std::string labelTimeFmt; // at most 40 characters
    uint8_t labelIncTimestamp{};
    bool placefileUseThreshold{};
    bool placefileLoadAtStart{};
    bool playViewpointsAtStart{};
    TDateTime lastCacheClear{};
    bool cameraSmoothPan{};
    bool cameraSmoothZoom{};
    bool cameraSmoothTilt{};
    bool cameraSmoothSwivel{};
    bool cameraSmoothLookAtX{};
    bool cameraSmoothLookAtYZ{};
    int32_t cameraSmoothingAmount{};
    uint8_t generalRestingFPS{};
    uint8_t generalRestingFPSLoop{};
    uint8_t generalActiveFPS{};
    bool generalShowLatLonText{};
    bool generalShowMapTimestamp{};
    bool generalRadarVelocityMPHForce{};
    bool generalRadarVelocityDirectionText{};
    float generalCameraPanSensitivity{};
    float generalCameraZoomSensitivity{};
    float generalCameraFlyEndSmoothing{};
    float generalCameraFlyJerk{};
    uint16_t generalCameraFlyDuration{};
    uint16_t generalZoomBoxCameraFlyDuration{};
    double generalViewPlayInterval{};
    bool generalCameraDisableTiltSwivel{};
    bool generalCameraFlyNonLinear{};
    uint8_t generalMapMode{};
    uint8_t generalVectorFadeMode{};
    float generalSphereMeshSpacing{};
    std::string generalProbeRoundingFormat;
    bool generalFramebufferEffects{};
    double generalCtrlZZoomLevel{};
    bool generalLaunchFullscreen{};
    TRGBTriple scitListNormalThresholdBgColor{};
    TRGBTriple scitListNormalThresholdFontColor{};
    TRGBTriple scitListModerateThresholdBgColor{};
    TRGBTriple scitListModerateThresholdFontColor{};
    TRGBTriple scitListHighThresholdBgColor{};
    TRGBTriple scitListHighThresholdFontColor{};
    TRGBTriple scitListHighestThresholdBgColor{};
    TRGBTriple scitListHighestThresholdFontColor{};
    uint8_t scitListMESOModerateThreshold{};
    uint8_t scitListMESOHighThreshold{};
    uint8_t scitListMESOHighestThreshold{};
    uint8_t scitListMaxDBzModerateThreshold{};
    uint8_t scitListMaxDBzHighThreshold{};
    uint8_t scitListMaxDBzHighestThreshold{};
    uint8_t scitListPOHModerateThreshold{};
    uint8_t scitListPOHHighThreshold{};
    uint8_t scitListPOHHighestThreshold{};
    uint8_t scitListPOSHModerateThreshold{};
    uint8_t scitListPOSHHighThreshold{};
    uint8_t scitListPOSHHighestThreshold{};
    float scitListMEHSModerateThreshold{};
    float scitListMEHSHighThreshold{};
    float scitListMEHSHighestThreshold{};
    // Our own addition after the specified fields: the hosts and services of the program.
    TZRK4ConfigurationServiceHosts serviceHosts;
};

extern TZRK4Settings Settings;
extern TZRK4ConfigurationSettings Configuration;
// The open INI objects of the two files; empty until their first read, freed at shutdown unwritten.
extern std::unique_ptr<TMemIniFile> SettingsINI;
extern std::unique_ptr<TMemIniFile> ConfigurationINI;

// VIZ4Settings.ini. ReadSettingsINI creates SettingsINI for the data folder when it is empty, then
// fills every field of Settings from it (again from memory, not the file, on later calls).
void ReadSettingsINI();
void ReadSettingsINI(const std::string &dataFolder);
// Writes SettingsINI to its file when it exists.
void FlushSettingsINI();

// VIZ4ConfigurationSettings.ini. The read does nothing for an empty data folder; a file without
// HelpFile/URL is new and is written whole at once, so the first start writes every default.
void ReadConfigurationSettingsINI();
void ReadConfigurationSettingsINI(const std::string &dataFolder);
// Writes every key of the configuration that no control owns, then flushes the file.
void WriteConfigurationSettingsINI();

// The globe grid, terrain and background block (sections LatLonLines, Terrain, Background), shared
// by the configuration and the map-style files. Neither routine flushes.
void ReadBackgroundSettingsINI(const TMemIniFile &ini, TZRK4ConfigurationSettings &config = Configuration);
void WriteBackgroundSettingsINI(TMemIniFile &ini, const TZRK4ConfigurationSettings &config = Configuration);

// Stores a camera into a section of any INI object: X and Y (the longitude and latitude the
// camera's rotations point at, worked out by the caller), Tilt, Swivel, ZPos, LookAtX and LookAtYZ.
// Nothing happens without an object; nothing is flushed.
void WriteCameraViewpoint(TMemIniFile *ini, std::string_view section, const TCameraFloatPoint &camera, float lonDeg,
                          float latDeg);

namespace core {

// Write-through: writes the key of a field of Settings or Configuration from the field's current
// value into its INI object and, unless told otherwise, flushes that file. False when the address
// is no keyed field or the INI object does not exist yet.
bool WriteSettingKey(const void *field, bool flush = true);

// Sets a field of Settings or Configuration and writes it through.
template <class T, class V> bool SetSetting(T &field, const V &value) {
    field = static_cast<T>(value);
    return WriteSettingKey(&field);
}

// Frees both INI objects without writing them (shutdown; tests between runs).
void FreeSettingsObjects();

// Hooks filled by the program at start-up (tests fill them with their own):
// the row (0..203) of a four-letter code in the radar site table, or -1 when no row matches;
extern int (*NEXRADSiteIndexOf)(std::string_view code);
// the height in pixels of the screen the program starts on (0 = unknown).
extern int (*PrimaryScreenHeight)();

// How a key's text is kept in its field.
enum class TIniKind : uint8_t {
    Bool, // "1"/"0"
    Byte, // integers, kept in the field's width by their low bits
    ShortInt,
    Word,
    SmallInt,
    Integer,
    Single, // "." decimal floats
    Double,
    DateTime,    // "M/d/yyyy h:mm:ss AM"
    Text,        // as is; short strings keep `capacity` leading characters
    ColorRGB,    // "R,G,B" into an RGB triple
    ColorRGBA,   // "R,G,B,A" into an ARGB quad; fewer than four parts give 0
    ColorOpaque, // "R,G,B" into an opaque packed ARGB value
};

// Who writes a key: the configuration's whole writer, the control that owns it, or nobody.
enum class TIniWriter : uint8_t { Whole, Control, FileOnly };

// One key of a settings file and the field it fills.
template <class R> struct TIniKey {
    const char *section;
    const char *key;
    TIniKind kind;
    void *(*field)(R &);
    const char *def;  // the default as the file would hold it
    uint8_t capacity; // characters kept of a short string; 0 = any length
    TIniWriter writer;
    const char *legacyKey = nullptr;      // read instead when `key` is missing (older files)
    std::string (*defaultFn)() = nullptr; // a default that depends on the machine
};

using TSettingsKey = TIniKey<TZRK4Settings>;
using TConfigurationKey = TIniKey<TZRK4ConfigurationSettings>;

// The keys of VIZ4Settings.ini in reading order, and of VIZ4ConfigurationSettings.ini in the order
// of the whole writer; the background block is a part of the latter.
std::span<const TSettingsKey> SettingsKeys();
std::span<const TConfigurationKey> ConfigurationKeys();
std::span<const TConfigurationKey> BackgroundBlockKeys();

// Reading and writing one key. The reader falls back on the default for a missing or unparsable
// text; a colour text with too few parts or a part that is no number keeps the key's default
// (except an RGBA text of fewer than four parts, which gives 0).
template <class R> void ReadIniKey(const TMemIniFile &ini, const TIniKey<R> &key, R &record);
template <class R> void WriteIniKey(TMemIniFile &ini, const TIniKey<R> &key, const R &record);
// The text the writer would write for the field, and the key's default text.
template <class R> std::string IniKeyText(const TIniKey<R> &key, const R &record);
template <class R> std::string IniKeyDefault(const TIniKey<R> &key);

// The field-by-field work of the two readers, on any INI object and record.
void ReadSettingsFrom(const TMemIniFile &ini, TZRK4Settings &settings);
void ReadConfigurationFrom(const TMemIniFile &ini, TZRK4ConfigurationSettings &config);

} // namespace core
