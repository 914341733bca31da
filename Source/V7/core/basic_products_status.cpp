// The product status record, its keys in VIZ4ProductStatus.ini and the reloads after bulk changes.
#include "core/basic_products.h"

#include "platform/os/mem_ini_file.h"

#include <type_traits>

TZRK4TimelineProductsStatus ProductsStatus;
std::unique_ptr<TMemIniFile> ProductStatusINI;

namespace core {

namespace {

using R = TZRK4TimelineProductsStatus;

template <class T> constexpr TStatusKind KindOf() {
    if constexpr (std::is_same_v<T, TShared<bool>>)
        return TStatusKind::Bool;
    else if constexpr (std::is_same_v<T, TShared<uint8_t>>)
        return TStatusKind::Byte;
    else if constexpr (std::is_same_v<T, TShared<uint16_t>>)
        return TStatusKind::Word;
    else if constexpr (std::is_same_v<T, TShared<int16_t>>)
        return TStatusKind::SmallInt;
    else if constexpr (std::is_same_v<T, TShared<int32_t>>)
        return TStatusKind::Integer;
    else if constexpr (std::is_same_v<T, TShared<float>>)
        return TStatusKind::Single;
    else {
        static_assert(std::is_same_v<T, std::string>, "a product status field of an unknown kind");
        return TStatusKind::Text;
    }
}

#define STATUS_KEY(name, member, def)                                                                                  \
    TProductStatusKey {                                                                                                \
        name, KindOf<std::remove_cvref_t<decltype(std::declval<R &>().member)>>(),                                     \
            [](R &s) -> void * { return &s.member; }, def, true                                                        \
    }
#define WRITE_ONLY_KEY(name, member, def)                                                                              \
    TProductStatusKey {                                                                                                \
        name, KindOf<std::remove_cvref_t<decltype(std::declval<R &>().member)>>(),                                     \
            [](R &s) -> void * { return &s.member; }, def, false                                                       \
    }

// In the order the file shows them.
const TProductStatusKey Keys[] = {
    STATUS_KEY("NationalRadarOn", nationalRadarOn, 1),
    STATUS_KEY("NationalRadarIdx", nrIndex, 0),
    STATUS_KEY("SatelliteOn", satelliteOn, 1),
    STATUS_KEY("SatelliteProductIndex", satelliteIndex, 7),
    STATUS_KEY("ExtendedSatelliteProductIndex", extendedSatelliteIdx, 1),
    STATUS_KEY("ExtendedSatelliteMultiIndex", extendedSatelliteMultiIdx, 0),
    STATUS_KEY("ExtendedSatelliteOn", extendedSatelliteOn, 0),
    STATUS_KEY("ExtendedSatelliteUseMulti", extendedSatelliteUseMulti, 0),
    STATUS_KEY("METAROn", METAROn, 0),
    STATUS_KEY("TORWarningsOn", TOROn, 1),
    STATUS_KEY("SVRWarningsOn", SVROn, 1),
    STATUS_KEY("FFWWarningsOn", FFOn, 1),
    STATUS_KEY("SMWarningsOn", SMOn, 1),
    STATUS_KEY("SQWarningsOn", SQOn, 1),
    STATUS_KEY("SWSWarningsOn", SWSOn, 1),
    STATUS_KEY("EWWarningsOn", EWWOn, 1),
    STATUS_KEY("SevereWatchesOn", SVRWatchesOn, 1),
    STATUS_KEY("FrontsOn", saFrontsOn, 0),
    STATUS_KEY("CentersOn", saCentersOn, 0),
    STATUS_KEY("MSLPOn", saMSLPOn, 1),
    STATUS_KEY("10mWindVectorsOn", saWindVectorsOn, 0),
    STATUS_KEY("saFillOn", saFillOn, 0),
    STATUS_KEY("saFillIdx", saFillIdx, 0),
    STATUS_KEY("NationalRadarPrecipTyped", nationalRadarPTyped, 1),
    STATUS_KEY("METARFieldIndex", metarIndex, 0),
    STATUS_KEY("METARTemporalInterpolation", interpMETAR, 1),
    STATUS_KEY("RasterDataTemporalInterpolation", interpFrames, 1),
    STATUS_KEY("CustomRadarOn", customRadarOn, 0),
    STATUS_KEY("CustomRadarProduct", customRadarProduct, 0),
    STATUS_KEY("CustomRadarSite", customRadarSite, 0),
    STATUS_KEY("NEXRADOn", nexradOn, 0),
    STATUS_KEY("NEXRADLevel2", nexradLevel2, 0),
    STATUS_KEY("NEXRADLevel2Product", nexradL2Product, 0),
    STATUS_KEY("NEXRADLevel3Product", nexradL3Product, 0),
    STATUS_KEY("LoopLength", loopLength, 3.0),
    STATUS_KEY("NEXRADStormTracksOn", nexradTracks, 0),
    STATUS_KEY("NEXRADMeltingLayerOn", nexradMeltingLayer, 0),
    STATUS_KEY("NEXRADTVSIconsOn", nexradTVSIcons, 0),
    STATUS_KEY("NEXRADHAILIconsOn", nexradHAILIcons, 0),
    STATUS_KEY("NEXRADMESOIconsOn", nexradMESOIcons, 0),
    STATUS_KEY("NEXRADMeltingLayerElevation", nexradMeltingLayerElevationIdx, 1),
    STATUS_KEY("TropicalActiveSystemsOn", tropicalSystemsOn, 0),
    STATUS_KEY("TropicalBestTrackOn", tropicalBestTrackOn, 0),
    STATUS_KEY("TropicalOfficialForecastOn", tropicalOfficialForecastOn, 0),
    STATUS_KEY("TropicalNHCForecastConeOn", tropicalNHCForecastConeOn, 0),
    STATUS_KEY("TropicalForecastModelsOn", tropicalForecastModelsOn, 0),
    STATUS_KEY("TropicalWindRadiiOn", tropicalWindRadiiOn, 0),
    STATUS_KEY("TropicalForecastRadiiOn", tropicalForecastRadiiOn, 0),
    STATUS_KEY("TropicalReconDataOn", tropicalReconDataOn, 0),
    STATUS_KEY("TropicalWatchesWarningsOn", tropicalWatchesWarningsOn, 0),
    STATUS_KEY("TropicalFormationProbabilitiesOn", tropicalFormationProbsOn, 0),
    STATUS_KEY("NWSAdvisoriesOn", NWSAdvisoriesOn, 0),
    STATUS_KEY("NWSConvectiveOutlooksOn", NWSConvectiveOutlooksOn, 0),
    STATUS_KEY("NWSMesoscaleDiscussionsOn", NWSMesoscaleDiscussionsOn, 0),
    STATUS_KEY("NWSLocalStormReportsOn", NWSLocalStormReportsOn, 1),
    STATUS_KEY("NWSConvectiveOutlooksDayIdx", NWSConvectiveOutlooksDayIdx, 0),
    STATUS_KEY("NWSConvectiveOutlooksTypeIdx", NWSConvectiveOutlooksTypeIdx, 0),
    STATUS_KEY("ModelDataColorFillIdx", modelProProdIndices[0], -1),
    STATUS_KEY("ModelDataVectorsIdx", modelProProdIndices[1], -1),
    STATUS_KEY("ModelDataContoursIdx", modelProProdIndices[2], -1),
    STATUS_KEY("ModelDataColorFill2Idx", modelProProdIndices[3], -1),
    STATUS_KEY("ModelIdx", modelProIdx, 0),
    STATUS_KEY("ModelHourIdx", modelProHour, 0),
    WRITE_ONLY_KEY("ModelHourIdx2", modelProHour2, 0),
    STATUS_KEY("MesoanalysisDataOn", mesoanalysisOn, 0),
    STATUS_KEY("MesoanalysisProductIdx", mesoanalysisProdIdx, 0),
    STATUS_KEY("NDFDOn", ndfdOn, 0),
    STATUS_KEY("NDFDRegionIdx", ndfdRegionIdx, 0),
    STATUS_KEY("NDFDProductIdx", ndfdProdIdx, 12),
    STATUS_KEY("NDFDTimeIdx", ndfdTimeIdx, 0),
    STATUS_KEY("WPCQPFOn", wpcQPFOn, 0),
    STATUS_KEY("WPCExcessiveRainfallOutlookOn", wpcEROOn, 0),
    STATUS_KEY("WPCWinterPrecipitationProbabilitiesOn", wpcWWOn, 0),
    STATUS_KEY("WPCEROIdx", wpcEROIdx, 0),
    STATUS_KEY("WPCQPFIdx", wpcQPFIdx, 0),
    STATUS_KEY("WPCWinterProductDayIdx", wpcWWDayIdx, 0),
    STATUS_KEY("WPCWinterProductIdx", wpcWWIdx, 0),
    STATUS_KEY("Misc2MTDifferenceOn", misc2mtDifferenceOn, 0),
    STATUS_KEY("Misc2MTDifferenceIdx", misc2mtDifferenceIdx, 0),
    STATUS_KEY("Misc2MTDifferenceHours", misc2mtDifferenceHours, 24),
    STATUS_KEY("SevereParameterOn", SevereParameterOn, 0),
    STATUS_KEY("EarthquakesOn", EarthquakesOn, 0),
    STATUS_KEY("NWSRiverObservationsOn", NWSRiverObservationsOn, 0),
    STATUS_KEY("NWSRiverObservationsIdx", NWSRiverObservationsIdx, 0),
    STATUS_KEY("WinterAccumulationsOn", winterAccumulationsOn, 0),
    STATUS_KEY("WinterSnowAccumulationsVsIce", winterAccumulationsUseSnow, 1),
    STATUS_KEY("WinterProbabilityLevel", winterAccumulationsProbLevel, 50),
    STATUS_KEY("WinterIntervalLengthHours", winterAccumulationsIntervalLength, 24),
    STATUS_KEY("WinterIntervalEndHour", winterAccumulationsIntervalEnd, 72),
    STATUS_KEY("NWSFireOutlooksOn", NWSFireOutlooksOn, 0),
    STATUS_KEY("NWSFireOutlooksDayIdx", NWSFireOutlooksDayIdx, 0),
    STATUS_KEY("FireMODISDetectionsOn", fireMODISDetectionsOn, 0),
    STATUS_KEY("FireVIIRSDetectionsOn", fireVIIRSDetectionsOn, 0),
    STATUS_KEY("MarineBuoyObservationsOn", marineBuoyObsOn, 0),
    STATUS_KEY("MarineShipObservationsOn", marineShipObsOn, 0),
    STATUS_KEY("MarineObservationIdx", marineObsIdx, 2),
    STATUS_KEY("MRMSOn", mrmsOn, 0),
    STATUS_KEY("MRMSProdIdx", mrmsProduct, 1),
    STATUS_KEY("LightningOn", lightningOn, 0),
    STATUS_KEY("LightningIdx", lightningIdx, 1),
};

#undef STATUS_KEY
#undef WRITE_ONLY_KEY

constexpr float MaxLoopLengthHours = 6.0f;

template <class T> void StoreInteger(void *field, int32_t value) {
    *static_cast<TShared<T> *>(field) = static_cast<T>(value); // kept by its low bits, as the field's width
}

void ReadKey(const TMemIniFile &ini, std::string_view section, const TProductStatusKey &key, R &record) {
    void *field = key.field(record);
    const auto integer = [&] { return ini.ReadInteger(section, key.key, static_cast<int32_t>(key.def)); };
    switch (key.kind) {
    case TStatusKind::Bool:
        *static_cast<TShared<bool> *>(field) = ini.ReadBool(section, key.key, key.def != 0);
        break;
    case TStatusKind::Byte:
        StoreInteger<uint8_t>(field, integer());
        break;
    case TStatusKind::Word:
        StoreInteger<uint16_t>(field, integer());
        break;
    case TStatusKind::SmallInt:
        StoreInteger<int16_t>(field, integer());
        break;
    case TStatusKind::Integer:
        StoreInteger<int32_t>(field, integer());
        break;
    case TStatusKind::Single:
        *static_cast<TShared<float> *>(field) = static_cast<float>(ini.ReadFloat(section, key.key, key.def));
        break;
    case TStatusKind::Text:
        *static_cast<std::string *>(field) = ini.ReadString(section, key.key, "");
        break;
    }
}

void WriteKey(TMemIniFile &ini, std::string_view section, const TProductStatusKey &key, R &record) {
    void *field = key.field(record);
    switch (key.kind) {
    case TStatusKind::Bool:
        ini.WriteBool(section, key.key, *static_cast<TShared<bool> *>(field));
        break;
    case TStatusKind::Byte:
        ini.WriteInteger(section, key.key, static_cast<uint8_t>(*static_cast<TShared<uint8_t> *>(field)));
        break;
    case TStatusKind::Word:
        ini.WriteInteger(section, key.key, static_cast<uint16_t>(*static_cast<TShared<uint16_t> *>(field)));
        break;
    case TStatusKind::SmallInt:
        ini.WriteInteger(section, key.key, static_cast<int16_t>(*static_cast<TShared<int16_t> *>(field)));
        break;
    case TStatusKind::Integer:
        ini.WriteInteger(section, key.key, static_cast<int32_t>(*static_cast<TShared<int32_t> *>(field)));
        break;
    case TStatusKind::Single:
        ini.WriteSingle(section, key.key, *static_cast<TShared<float> *>(field));
        break;
    case TStatusKind::Text:
        ini.WriteString(section, key.key, *static_cast<std::string *>(field));
        break;
    }
}

// The generic products' keys when no product class is there to handle them.
void ReadGenericKeysDirectly(int index, const TMemIniFile &ini, std::string_view section, R &record) {
    if (index == 0) {
        record.CPCOn = ini.ReadBool(section, "CPCOn", false);
        record.cpcIndex = ini.ReadInteger(section, "CPCIdx", 0);
    } else {
        record.DMOn = ini.ReadBool(section, "DMOn", false);
    }
}

void WriteGenericKeysDirectly(int index, TMemIniFile &ini, std::string_view section, const R &record) {
    if (index == 0) {
        ini.WriteBool(section, "CPCOn", record.CPCOn);
        ini.WriteInteger(section, "CPCIdx", static_cast<int32_t>(record.cpcIndex));
    } else {
        ini.WriteBool(section, "DMOn", record.DMOn);
    }
}

void WriteRecord(TMemIniFile &ini, std::string_view section, R &record) {
    for (const TProductStatusKey &key : Keys)
        WriteKey(ini, section, key, record);
}

} // namespace

std::span<const TProductStatusKey> ProductStatusKeys() { return Keys; }

std::string ProductStatusSectionText() {
    R copy = ProductsStatus;
    TMemIniFile ini("");
    WriteRecord(ini, "ProductStatus", copy);
    for (int index = 0; index < 2; ++index)
        WriteGenericKeysDirectly(index, ini, "ProductStatus", copy);
    std::string text;
    for (const auto &[key, value] : ini.ReadSectionValues("ProductStatus"))
        text += key + "=" + value + "\r\n";
    return text;
}

} // namespace core

void WriteProductStatus(TMemIniFile *ini, std::string_view section) {
    if (!ini)
        return;
    core::WriteRecord(*ini, section, ProductsStatus);
    for (int index = 0; index < 2; ++index) {
        const auto &writer = core::ProductHooks.GenericProductClasses[index].WriteProdStatusINI;
        if (writer)
            writer(*ini, section);
        else
            core::WriteGenericKeysDirectly(index, *ini, section, ProductsStatus);
    }
}

void ReadProductStatus(TMemIniFile *ini, std::string_view section) {
    if (!ini)
        return;
    for (const core::TProductStatusKey &key : core::ProductStatusKeys())
        if (key.readBack)
            core::ReadKey(*ini, section, key, ProductsStatus);
    if (ProductsStatus.loopLength > core::MaxLoopLengthHours)
        ProductsStatus.loopLength = core::MaxLoopLengthHours;
    for (int index = 0; index < 2; ++index) {
        const auto &reader = core::ProductHooks.GenericProductClasses[index].ReadProdStatusINI;
        if (reader)
            reader(*ini, section);
        else
            core::ReadGenericKeysDirectly(index, *ini, section, ProductsStatus);
    }
}

void SaveProductStatus() {
    if (!ProductStatusINI)
        return;
    WriteProductStatus(ProductStatusINI.get(), "ProductStatus");
    core::CallHook(core::ProductHooks.ScheduleProbeRelease);
    ProductStatusINI->UpdateFile();
}

void LoadProductStatus() {
    if (!ProductStatusINI)
        ProductStatusINI = std::make_unique<TMemIniFile>(DataFolder + "VIZ4ProductStatus.ini");
    ReadProductStatus(ProductStatusINI.get(), "ProductStatus");
}

void FreeProductStatusINI() { ProductStatusINI.reset(); }

bool ProductStatusLoadersChanged(const TZRK4TimelineProductsStatus &saved) {
    const TZRK4TimelineProductsStatus &s = ProductsStatus;
    return s.nationalRadarOn != saved.nationalRadarOn || s.satelliteOn != saved.satelliteOn ||
           s.METAROn != saved.METAROn || s.TOROn != saved.TOROn || s.SVROn != saved.SVROn || s.FFOn != saved.FFOn ||
           s.SMOn != saved.SMOn || s.SQOn != saved.SQOn || s.SWSOn != saved.SWSOn || s.EWWOn != saved.EWWOn ||
           s.SVRWatchesOn != saved.SVRWatchesOn || s.saFrontsOn != saved.saFrontsOn ||
           s.saCentersOn != saved.saCentersOn || s.saMSLPOn != saved.saMSLPOn ||
           s.saWindVectorsOn != saved.saWindVectorsOn || s.saFillOn != saved.saFillOn ||
           s.satelliteIndex != saved.satelliteIndex || s.extendedSatelliteOn != saved.extendedSatelliteOn ||
           s.extendedSatelliteUseMulti != saved.extendedSatelliteUseMulti ||
           s.nationalRadarPTyped != saved.nationalRadarPTyped || s.extendedSatelliteIdx != saved.extendedSatelliteIdx ||
           s.extendedSatelliteMultiIdx != saved.extendedSatelliteMultiIdx || s.nrIndex != saved.nrIndex ||
           s.saFillIdx != saved.saFillIdx || s.EarthquakesOn != saved.EarthquakesOn ||
           s.fireMODISDetectionsOn != saved.fireMODISDetectionsOn ||
           s.fireVIIRSDetectionsOn != saved.fireVIIRSDetectionsOn;
}

void ApplyProductStatusChanges(const TZRK4TimelineProductsStatus *saved) {
    if (!saved)
        return;
    const TZRK4TimelineProductsStatus &s = ProductsStatus;
    const TZRK4TimelineProductsStatus &o = *saved;
    const auto &h = core::ProductHooks;
    using core::CallHook;

    if (ProductStatusLoadersChanged(o))
        StartProductLoaders();
    if (s.NWSAdvisoriesOn != o.NWSAdvisoriesOn)
        CallHook(h.UpdateCounties);
    if (s.metarIndex != o.metarIndex)
        CallHook(h.SetMETARReloadRequest, 1);
    if (s.nexradOn != o.nexradOn || s.nexradLevel2 != o.nexradLevel2 || s.nexradL2Product != o.nexradL2Product ||
        s.nexradL3Product != o.nexradL3Product)
        CallHook(h.RequestNEXRADLoaderUpdate, false);
    if (s.nexradTracks != o.nexradTracks || s.nexradMeltingLayer != o.nexradMeltingLayer ||
        s.nexradTVSIcons != o.nexradTVSIcons || s.nexradHAILIcons != o.nexradHAILIcons ||
        s.nexradMESOIcons != o.nexradMESOIcons || s.nexradMeltingLayerElevationIdx != o.nexradMeltingLayerElevationIdx)
        CallHook(h.RequestNEXRADLevel3NonRadialUpdate, false);
    if (s.tropicalSystemsOn != o.tropicalSystemsOn || s.tropicalBestTrackOn != o.tropicalBestTrackOn ||
        s.tropicalOfficialForecastOn != o.tropicalOfficialForecastOn ||
        s.tropicalNHCForecastConeOn != o.tropicalNHCForecastConeOn ||
        s.tropicalForecastModelsOn != o.tropicalForecastModelsOn || s.tropicalWindRadiiOn != o.tropicalWindRadiiOn ||
        s.tropicalForecastRadiiOn != o.tropicalForecastRadiiOn || s.tropicalReconDataOn != o.tropicalReconDataOn ||
        s.tropicalWatchesWarningsOn != o.tropicalWatchesWarningsOn ||
        s.tropicalFormationProbsOn != o.tropicalFormationProbsOn)
        CallHook(h.StartTropicalProductsLoader);
    if (s.NWSAdvisoriesOn != o.NWSAdvisoriesOn)
        CallHook(h.StartNWSAdvisoryLoader);
    if (s.NWSConvectiveOutlooksOn != o.NWSConvectiveOutlooksOn ||
        s.NWSMesoscaleDiscussionsOn != o.NWSMesoscaleDiscussionsOn ||
        s.NWSLocalStormReportsOn != o.NWSLocalStormReportsOn || s.NWSFireOutlooksOn != o.NWSFireOutlooksOn ||
        s.NWSConvectiveOutlooksDayIdx != o.NWSConvectiveOutlooksDayIdx ||
        s.NWSConvectiveOutlooksTypeIdx != o.NWSConvectiveOutlooksTypeIdx ||
        s.NWSFireOutlooksDayIdx != o.NWSFireOutlooksDayIdx)
        CallHook(h.StartSPCProductLoader, true);
    if (s.NWSRiverObservationsOn != o.NWSRiverObservationsOn ||
        s.NWSRiverObservationsIdx != o.NWSRiverObservationsIdx)
        CallHook(h.StartHydroProductLoader, false);
    if (s.winterAccumulationsOn != o.winterAccumulationsOn ||
        s.winterAccumulationsUseSnow != o.winterAccumulationsUseSnow ||
        s.winterAccumulationsProbLevel != o.winterAccumulationsProbLevel ||
        s.winterAccumulationsIntervalLength != o.winterAccumulationsIntervalLength ||
        s.winterAccumulationsIntervalEnd != o.winterAccumulationsIntervalEnd || s.ndfdOn != o.ndfdOn ||
        s.ndfdRegionIdx != o.ndfdRegionIdx || s.ndfdProdIdx != o.ndfdProdIdx || s.ndfdTimeIdx != o.ndfdTimeIdx ||
        s.wpcQPFOn != o.wpcQPFOn || s.wpcEROOn != o.wpcEROOn || s.wpcWWOn != o.wpcWWOn || s.wpcEROIdx != o.wpcEROIdx ||
        s.wpcQPFIdx != o.wpcQPFIdx || s.wpcWWDayIdx != o.wpcWWDayIdx || s.wpcWWIdx != o.wpcWWIdx)
        CallHook(h.RequestForecastDataUpdate);
    if (s.SevereParameterOn != o.SevereParameterOn)
        CallHook(h.RequestSevereParameterUpdate);
    if (s.mesoanalysisOn != o.mesoanalysisOn || s.mesoanalysisProdIdx != o.mesoanalysisProdIdx) {
        if (s.mesoanalysisProdIdx != o.mesoanalysisProdIdx) {
            if (TRasterProductFrameArray *frames = core::AskHook<TRasterProductFrameArray *>(h.MesoanalysisFrames, nullptr))
                InvalidateRasterProductFrames(false, *frames, false);
            CallHook(h.RebuildMesoanalysisPalette);
        }
        CallHook(h.RequestMesoanalysisUpdate);
    }
    bool modelChanged = s.modelProIdx != o.modelProIdx || s.modelProHour != o.modelProHour ||
                        s.modelProHour2 != o.modelProHour2;
    for (size_t i = 0; i < s.modelProProdIndices.size(); ++i)
        modelChanged = modelChanged || s.modelProProdIndices[i] != o.modelProProdIndices[i];
    if (modelChanged)
        CallHook(h.RequestModelDataDownload);
    if (s.misc2mtDifferenceOn != o.misc2mtDifferenceOn || s.misc2mtDifferenceHours != o.misc2mtDifferenceHours ||
        s.misc2mtDifferenceIdx != o.misc2mtDifferenceIdx)
        CallHook(h.RequestDifferenceProductUpdate);
    if (s.marineBuoyObsOn != o.marineBuoyObsOn || s.marineShipObsOn != o.marineShipObsOn ||
        s.marineObsIdx != o.marineObsIdx)
        CallHook(h.ReloadMarineObservations, false);
    if (s.mrmsOn != o.mrmsOn || s.mrmsProduct != o.mrmsProduct) {
        if (s.mrmsProduct != o.mrmsProduct) {
            if (TRasterProductFrameArray *frames = core::AskHook<TRasterProductFrameArray *>(h.MRMSFrames, nullptr)) {
                std::unique_lock<std::mutex> guard;
                if (h.LockMRMSFrames)
                    guard = h.LockMRMSFrames();
                InvalidateRasterProductFrames(false, *frames, false);
            }
            CallHook(h.RebuildMRMSPalette);
        }
        CallHook(h.RequestMRMSUpdate);
    }
    if (s.lightningOn != o.lightningOn || s.lightningIdx != o.lightningIdx)
        CallHook(h.RequestGLMUpdate);
    if (s.customRadarOn != o.customRadarOn || s.customRadarSite != o.customRadarSite)
        CallHook(h.RequestCustomRadarUpdate, false);
    if (s.CPCOn != o.CPCOn || s.cpcIndex != o.cpcIndex)
        UpdateGenericProduct(0, true);
    if (s.DMOn != o.DMOn)
        UpdateGenericProduct(1, true);
    if (s.metarIndex != o.metarIndex)
        CallHook(h.SetMETARReloadRequest, 1);
    if (s.loopLength != o.loopLength)
        CallHook(h.SetMETARReloadRequest, 2);
}
