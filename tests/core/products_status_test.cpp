// The product status record in VIZ4ProductStatus.ini and the reloads that follow a bulk change.
#include "products_test_support.h"

#include <set>

using namespace productstest;

namespace {

class ProductStatusTest : public ProductsTest {
protected:
    std::string FilePath() const { return data / "VIZ4ProductStatus.ini"; }
    // The value of a key as the file holds it.
    std::string Stored(const std::string &key) const {
        return TMemIniFile(FilePath()).ReadString("ProductStatus", key, "<missing>");
    }

    TTempDataFolder data;
};

template <class T> T &FieldOf(const core::TProductStatusKey &key, TZRK4TimelineProductsStatus &record) {
    return *static_cast<T *>(key.field(record));
}

// A value unlike the key's default, of the key's kind.
void SetUnlikeDefault(const core::TProductStatusKey &key, TZRK4TimelineProductsStatus &record) {
    switch (key.kind) {
    case core::TStatusKind::Bool:
        FieldOf<TShared<bool>>(key, record) = key.def == 0;
        break;
    case core::TStatusKind::Byte:
        FieldOf<TShared<uint8_t>>(key, record) = static_cast<uint8_t>(key.def + 7);
        break;
    case core::TStatusKind::Word:
        FieldOf<TShared<uint16_t>>(key, record) = static_cast<uint16_t>(key.def + 300);
        break;
    case core::TStatusKind::SmallInt:
        FieldOf<TShared<int16_t>>(key, record) = static_cast<int16_t>(key.def + 5);
        break;
    case core::TStatusKind::Integer:
        FieldOf<TShared<int32_t>>(key, record) = static_cast<int32_t>(key.def + 123456);
        break;
    case core::TStatusKind::Single:
        FieldOf<TShared<float>>(key, record) = 2.5f;
        break;
    case core::TStatusKind::Text:
        FieldOf<std::string>(key, record) = "KTLX";
        break;
    }
}

TEST_F(ProductStatusTest, MissingFileGivesTheDefaults) {
    ProductsStatus = TZRK4TimelineProductsStatus{};
    LoadProductStatus();
    const TZRK4TimelineProductsStatus &s = ProductsStatus;
    const std::set<std::string> onByDefault = {
        "NationalRadarOn", "SatelliteOn",      "TORWarningsOn",          "SVRWarningsOn",
        "FFWWarningsOn",   "SMWarningsOn",     "SQWarningsOn",           "SWSWarningsOn",
        "EWWarningsOn",    "SevereWatchesOn",  "MSLPOn",                 "NationalRadarPrecipTyped",
        "NWSLocalStormReportsOn", "METARTemporalInterpolation", "RasterDataTemporalInterpolation",
        "WinterSnowAccumulationsVsIce"};
    for (const core::TProductStatusKey &key : core::ProductStatusKeys())
        if (key.kind == core::TStatusKind::Bool) {
            EXPECT_EQ(bool(FieldOf<TShared<bool>>(key, ProductsStatus)), onByDefault.count(key.key) == 1) << key.key;
        }
    EXPECT_FALSE(s.CPCOn);
    EXPECT_FALSE(s.DMOn);
    EXPECT_EQ(s.satelliteIndex, 7);
    EXPECT_EQ(s.loopLength, 3.0f);
    EXPECT_EQ(s.extendedSatelliteIdx, 1);
    EXPECT_EQ(s.nexradMeltingLayerElevationIdx, 1);
    EXPECT_EQ(s.ndfdProdIdx, 12);
    EXPECT_EQ(s.winterAccumulationsProbLevel, 50);
    EXPECT_EQ(s.winterAccumulationsIntervalLength, 24);
    EXPECT_EQ(s.winterAccumulationsIntervalEnd, 72);
    EXPECT_EQ(s.misc2mtDifferenceHours, 24);
    EXPECT_EQ(s.marineObsIdx, 2);
    EXPECT_EQ(s.mrmsProduct, 1);
    EXPECT_EQ(s.lightningIdx, 1);
    for (const auto &index : s.modelProProdIndices)
        EXPECT_EQ(index, -1);
    EXPECT_EQ(s.customRadarSite, "");
}

TEST_F(ProductStatusTest, LoopLengthAboveSixHoursReadsAsSix) {
    for (auto [stored, read] : {std::pair{"10", 6.0f}, {"6", 6.0f}, {"0.25", 0.25f}, {"2.5", 2.5f}}) {
        TMemIniFile ini("");
        ini.WriteString("ProductStatus", "LoopLength", stored);
        ReadProductStatus(&ini, "ProductStatus");
        EXPECT_EQ(ProductsStatus.loopLength, read) << stored;
    }
}

TEST_F(ProductStatusTest, EveryKeyReadsBackWhatWasSaved) {
    LoadProductStatus();
    for (const core::TProductStatusKey &key : core::ProductStatusKeys())
        SetUnlikeDefault(key, ProductsStatus);
    ProductsStatus.CPCOn = true;
    ProductsStatus.cpcIndex = 9;
    ProductsStatus.DMOn = true;
    const TZRK4TimelineProductsStatus saved = ProductsStatus;
    RecordCalls();
    SaveProductStatus();
    EXPECT_EQ(log.Count("ScheduleProbeRelease"), 1);

    FreeProductStatusINI();
    ProductsStatus = TZRK4TimelineProductsStatus{};
    LoadProductStatus();
    TMemIniFile expected(""), actual("");
    TZRK4TimelineProductsStatus copy = saved;
    std::swap(copy, ProductsStatus);
    WriteProductStatus(&expected, "ProductStatus");
    std::swap(copy, ProductsStatus);
    ProductsStatus.modelProHour2 = saved.modelProHour2; // written only
    WriteProductStatus(&actual, "ProductStatus");
    EXPECT_EQ(actual.GetText(), expected.GetText());

    // The file's forms: Booleans as 1/0, numbers in decimal, the loop length with a point.
    EXPECT_EQ(Stored("NationalRadarOn"), "0");
    EXPECT_EQ(Stored("METAROn"), "1");
    EXPECT_EQ(Stored("SatelliteProductIndex"), "14");
    EXPECT_EQ(Stored("ModelDataVectorsIdx"), "4");
    EXPECT_EQ(Stored("NDFDTimeIdx"), "123456");
    EXPECT_EQ(Stored("LoopLength"), "2.5");
    EXPECT_EQ(Stored("CustomRadarSite"), "KTLX");
    EXPECT_EQ(Stored("CPCIdx"), "9");
    EXPECT_EQ(Stored("DMOn"), "1");
    EXPECT_EQ(Stored("MADISOn"), "<missing>");
}

TEST_F(ProductStatusTest, KeysAreWrittenInTheFileOrder) {
    TMemIniFile ini("");
    WriteProductStatus(&ini, "ProductStatus");
    const std::vector<std::string> keys = ini.ReadSection("ProductStatus");
    ASSERT_GE(keys.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 8),
              (std::vector<std::string>{"NationalRadarOn", "NationalRadarIdx", "SatelliteOn", "SatelliteProductIndex",
                                        "ExtendedSatelliteProductIndex", "ExtendedSatelliteMultiIndex",
                                        "ExtendedSatelliteOn", "ExtendedSatelliteUseMulti"}));
    EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
              (std::vector<std::string>{"CPCOn", "CPCIdx", "DMOn"}));
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
    EXPECT_EQ(keys.size(), core::ProductStatusKeys().size() + 3);
}

TEST_F(ProductStatusTest, ModelHourTwoIsWrittenButNeverRead) {
    TMemIniFile ini("");
    ProductsStatus.modelProHour2 = 17;
    WriteProductStatus(&ini, "ProductStatus");
    EXPECT_EQ(ini.ReadString("ProductStatus", "ModelHourIdx2", ""), "17");
    ini.WriteInteger("ProductStatus", "ModelHourIdx2", 3);
    ReadProductStatus(&ini, "ProductStatus");
    EXPECT_EQ(ProductsStatus.modelProHour2, 17);
}

TEST_F(ProductStatusTest, GenericProductKeysGoThroughTheirClasses) {
    for (int index = 0; index < 2; ++index) {
        auto &cls = core::ProductHooks.GenericProductClasses[index];
        const std::string name = "Generic" + std::to_string(index);
        cls.ReadProdStatusINI = [this, name](TMemIniFile &, std::string_view section) {
            log.Add(name + " read " + std::string(section));
        };
        cls.WriteProdStatusINI = [this, name](TMemIniFile &ini, std::string_view section) {
            log.Add(name + " write " + std::string(section));
            ini.WriteString(section, name, "x");
        };
    }
    TMemIniFile ini("");
    WriteProductStatus(&ini, "Preset");
    ReadProductStatus(&ini, "Preset");
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"Generic0 write Preset", "Generic1 write Preset",
                                                       "Generic0 read Preset", "Generic1 read Preset"}));
    EXPECT_FALSE(ini.ValueExists("Preset", "CPCOn"));
    EXPECT_EQ(ini.ReadString("Preset", "Generic1", ""), "x");
}

TEST_F(ProductStatusTest, CrashReportSectionComesFromTheRecord) {
    ProductsStatus.customRadarSite = "KOUN";
    const std::string text = core::ProductStatusSectionText();
    EXPECT_NE(text.find("NationalRadarOn=1\r\n"), std::string::npos);
    EXPECT_NE(text.find("CustomRadarSite=KOUN\r\n"), std::string::npos);
    EXPECT_NE(text.find("DMOn=0\r\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Reloads after a bulk change

struct ChangeCase {
    const char *name;
    std::function<void(TZRK4TimelineProductsStatus &)> change;
    std::vector<std::string> calls;
};

// StartProductLoaders shows itself by re-applying the raster groups and the surface observations.
const std::vector<std::string> Loaders = {"ApplyBasicRasterProducts(0)", "UpdateSurfaceObservations"};
const std::vector<std::string> Nothing = {};

const ChangeCase ChangeCases[] = {
    {"LoopLengthOnly", [](auto &s) { s.loopLength = 5.0f; }, {"SetMETARReloadRequest(2)"}},
    {"SatelliteIndex", [](auto &s) { s.satelliteIndex = 3; }, Loaders},
    {"SurfaceFillIndex", [](auto &s) { s.saFillIdx = 2; }, Loaders},
    {"FireMODIS", [](auto &s) { s.fireMODISDetectionsOn = true; }, Loaders},
    {"FireVIIRS", [](auto &s) { s.fireVIIRSDetectionsOn = true; }, Loaders},
    {"Earthquakes", [](auto &s) { s.EarthquakesOn = true; }, Loaders},
    {"Advisories", [](auto &s) { s.NWSAdvisoriesOn = true; }, {"UpdateCounties", "StartNWSAdvisoryLoader"}},
    {"MetarField", [](auto &s) { s.metarIndex = 4; }, {"SetMETARReloadRequest(1)", "SetMETARReloadRequest(1)"}},
    {"MetarFieldAndLoopLength",
     [](auto &s) {
         s.metarIndex = 4;
         s.loopLength = 1.0f;
     },
     {"SetMETARReloadRequest(1)", "SetMETARReloadRequest(1)", "SetMETARReloadRequest(2)"}},
    {"RadarProduct", [](auto &s) { s.nexradL3Product = 2; }, {"RequestNEXRADLoaderUpdate(0)"}},
    {"MeltingLayerElevation", [](auto &s) { s.nexradMeltingLayerElevationIdx = 3; },
     {"RequestNEXRADLevel3NonRadialUpdate(0)"}},
    {"TropicalRecon", [](auto &s) { s.tropicalReconDataOn = true; }, {"StartTropicalProductsLoader"}},
    {"FireOutlookDay", [](auto &s) { s.NWSFireOutlooksDayIdx = 1; }, {"StartSPCProductLoader(1)"}},
    {"LocalStormReports", [](auto &s) { s.NWSLocalStormReportsOn = false; }, {"StartSPCProductLoader(1)"}},
    {"RiverIndex", [](auto &s) { s.NWSRiverObservationsIdx = 1; }, {"StartHydroProductLoader(0)"}},
    {"WinterEndHour", [](auto &s) { s.winterAccumulationsIntervalEnd = 48; }, {"RequestForecastDataUpdate"}},
    {"NDFDTime", [](auto &s) { s.ndfdTimeIdx = 5; }, {"RequestForecastDataUpdate"}},
    {"WPCWinterProduct", [](auto &s) { s.wpcWWIdx = 1; }, {"RequestForecastDataUpdate"}},
    {"SevereParameter", [](auto &s) { s.SevereParameterOn = 2; }, {"RequestSevereParameterUpdate"}},
    {"MesoanalysisSwitch", [](auto &s) { s.mesoanalysisOn = true; }, {"RequestMesoanalysisUpdate"}},
    {"MesoanalysisProduct", [](auto &s) { s.mesoanalysisProdIdx = 3; },
     {"RebuildMesoanalysisPalette", "RequestMesoanalysisUpdate"}},
    {"ModelHourTwo", [](auto &s) { s.modelProHour2 = 6; }, {"RequestModelDataDownload"}},
    {"SecondColourFill", [](auto &s) { s.modelProProdIndices[3] = 2; }, {"RequestModelDataDownload"}},
    {"DifferenceHours", [](auto &s) { s.misc2mtDifferenceHours = 12; }, {"RequestDifferenceProductUpdate"}},
    {"MarineIndex", [](auto &s) { s.marineObsIdx = 0; }, {"ReloadMarineObservations(0)"}},
    {"MRMSSwitch", [](auto &s) { s.mrmsOn = true; }, {"RequestMRMSUpdate"}},
    {"MRMSProduct", [](auto &s) { s.mrmsProduct = 4; }, {"RebuildMRMSPalette", "RequestMRMSUpdate"}},
    {"LightningIndex", [](auto &s) { s.lightningIdx = 0; }, {"RequestGLMUpdate"}},
    {"CustomRadarSite", [](auto &s) { s.customRadarSite = "KFWS"; }, {"RequestCustomRadarUpdate(0)"}},
    {"Outlooks", [](auto &s) { s.cpcIndex = 2; }, {"Create generic 0"}},
    {"DroughtMonitor", [](auto &s) { s.DMOn = true; }, {"Create generic 1"}},
    {"CustomRadarProductHasNoAction", [](auto &s) { s.customRadarProduct = 3; }, Nothing},
    {"InterpolationHasNoAction", [](auto &s) { s.interpMETAR = false; }, Nothing},
    {"MADISHasNoAction", [](auto &s) { s.madisOn = true; }, Nothing},
};

// A generic product that is never switched on: creating it is all that shows.
class TIdleGenericProduct : public TZRK4GenericProduct {
public:
    using TZRK4GenericProduct::TZRK4GenericProduct;
    void Load() override {}
    bool Enabled() override { return false; }
    bool Changed() override { return false; }
    void Render() override {}
    void ReadProdStatusINI(TMemIniFile &, std::string_view) override {}
    void WriteProdStatusINI(TMemIniFile &, std::string_view) override {}
};

class ApplyChangesTest : public ProductsTest, public ::testing::WithParamInterface<ChangeCase> {
protected:
    void SetUp() override {
        ProductsTest::SetUp();
        IdleScheduler();
        RecordCalls();
        for (int index = 0; index < 2; ++index)
            core::ProductHooks.GenericProductClasses[index].Create = [this, index](TDateTime interval) {
                log.Add("Create generic " + std::to_string(index));
                return new TIdleGenericProduct(interval);
            };
    }
};

TEST_P(ApplyChangesTest, ReloadsExactlyTheGroupsThatChanged) {
    const TZRK4TimelineProductsStatus saved = ProductsStatus;
    GetParam().change(ProductsStatus);
    ApplyProductStatusChanges(&saved);
    EXPECT_EQ(log.Entries(), GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(Fields, ApplyChangesTest, ::testing::ValuesIn(ChangeCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ProductStatusTest, ApplyWithoutASavedCopyDoesNothing) {
    RecordCalls();
    ProductsStatus.mrmsOn = true;
    ApplyProductStatusChanges(nullptr);
    EXPECT_TRUE(log.Entries().empty());
}

TEST_F(ProductStatusTest, NoChangeReloadsNothing) {
    RecordCalls();
    const TZRK4TimelineProductsStatus saved = ProductsStatus;
    ApplyProductStatusChanges(&saved);
    EXPECT_TRUE(log.Entries().empty());
}

} // namespace
