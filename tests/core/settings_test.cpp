// VIZ4Settings.ini: every key through the reader and the write-through path, and the encodings.
#include "settings_test_support.h"

#include <atomic>
#include <filesystem>
#include <thread>

using namespace settingstest;

namespace {

// Every key set to a value other than its default.
void writeOtherValues(TMemIniFile &ini) {
    for (const core::TSettingsKey &key : core::SettingsKeys())
        ini.WriteString(key.section, key.key, otherValue(key));
}

// The radar site table in short: rows 0..2.
int siteRow(std::string_view code) {
    const std::string_view rows[] = {"KABR", "KBOX", "KTLX"};
    for (int i = 0; i < 3; ++i)
        if (rows[i] == code)
            return i;
    return -1;
}

} // namespace

TEST_F(SettingsTest, KeyTableCoversEveryFieldOnce) {
    const auto keys = core::SettingsKeys();
    EXPECT_EQ(keys.size(), 453u); // 421 keys of the tables and 32 band palettes
    expectOneKeyPerField(keys, Settings);
}

TEST_F(SettingsTest, EmptyFolderGivesEveryDefaultAndWritesNothing) {
    // Start from other values everywhere, so a key the reader missed would show.
    TMemIniFile other("");
    writeOtherValues(other);
    core::ReadSettingsFrom(other, Settings);

    ReadSettingsINI(folder.path());
    for (const auto &key : core::SettingsKeys())
        EXPECT_EQ(core::IniKeyText(key, Settings), key.def) << key.section << '/' << key.key;
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

    // A few defaults spelled out as the record holds them.
    EXPECT_TRUE(Settings.generalShowExceptions);
    EXPECT_EQ(Settings.generalMappingMode, 2);
    EXPECT_EQ(Settings.generalLoopSpeedMaxLoopTime, 100000);
    EXPECT_EQ(Settings.generalLastUpdateCheck, 0.0);
    EXPECT_EQ(Settings.generalContourAlpha, 0.6f);
    const TRGBTriple border = Settings.generalContourBorderColor;
    EXPECT_EQ(std::vector<int>({border.Red, border.Green, border.Blue}), std::vector<int>({162, 196, 255}));
    EXPECT_EQ(Settings.raster3DLightAzimuth, -40.0f);
    EXPECT_EQ(Settings.goesBandPals[7], "GOESRBand7");
    EXPECT_EQ(Settings.goesExtendedBandPals[16], "GOESRBand16");
    EXPECT_EQ(Settings.wpcWinterColorPalette[1], "DefaultSnowDepth");
    EXPECT_EQ(Settings.nexradSite, "KBOX");
    EXPECT_EQ(Settings.nexradL2DataSource, 3);
    const std::string source = Settings.nexradL2CustomDataSource;
    EXPECT_EQ(source.substr(0, 8), "https://");
    EXPECT_EQ(source.substr(source.size() - 12), "/level2/raw/");
    EXPECT_EQ(Settings.nexradUpdateSweepEffectDuration, 2.8f);
    EXPECT_EQ(Settings.nexradManualTracksTimeFormat, "hh:nn am/pm");
    const TRGBQuad extrusion = Settings.nexradManualTracksExtrusionColor;
    EXPECT_EQ(std::vector<int>({extrusion.Red, extrusion.Green, extrusion.Blue, extrusion.Alpha}),
              std::vector<int>({255, 0, 0, 220}));
    EXPECT_EQ(Settings.nexradMeltingLayerColor1.load().Blue, 255);
    EXPECT_EQ(Settings.severeWarningsInfoBoxTextWrappingMaxCharWidth, 35);
    EXPECT_EQ(Settings.NWSLSRTypeFilter, "111111111111111111");
    EXPECT_EQ(Settings.saFillPalettes[0], "M_2MTGLOBAL");
    EXPECT_EQ(Settings.mesoanalysisPalettes[21], "EHI");
    EXPECT_EQ(Settings.ndfdPalettes[15], "DefaultPrecip"); // WXPalette
    EXPECT_EQ(Settings.ndfdPalettes[21], "DefaultPrecip"); // HazardsPalette
    EXPECT_EQ(Settings.ndfdPalettes[32], "DefaultPrecip");
    EXPECT_EQ(Settings.mrmsFrames, 11);
    EXPECT_EQ(Settings.lightningRenderingBoltSize, 0.02f);
    EXPECT_EQ(Settings.lightningRenderingPalette, "GLMStrikes25min");
}

TEST_F(SettingsTest, FileWithEveryKeySetReadsBackEveryValue) {
    TMemIniFile file(settingsPath());
    writeOtherValues(file);
    ASSERT_TRUE(file.UpdateFile());

    ReadSettingsINI(folder.path());
    for (const auto &key : core::SettingsKeys()) {
        EXPECT_EQ(core::IniKeyText(key, Settings), otherValue(key)) << key.section << '/' << key.key;
        EXPECT_NE(otherValue(key), key.def) << key.section << '/' << key.key;
    }
    EXPECT_EQ(Settings.nrAlpha, 254);
    EXPECT_FALSE(Settings.nrLegend);
    EXPECT_EQ(Settings.goesBandPals[3], "GOESRBandx");
}

TEST_F(SettingsTest, WriteThroughFlushAndReadIsIdentityForEveryKey) {
    ReadSettingsINI(folder.path()); // defaults, empty object
    TMemIniFile other("");
    writeOtherValues(other);
    TZRK4Settings changed;
    core::ReadSettingsFrom(other, changed);

    // As the controls do: set each field, write its key; one flush at the end.
    Settings = changed;
    for (const auto &key : core::SettingsKeys())
        ASSERT_TRUE(core::WriteSettingKey(key.field(Settings), false)) << key.key;
    FlushSettingsINI();

    core::FreeSettingsObjects();
    Settings = TZRK4Settings{};
    ReadSettingsINI(folder.path());
    for (const auto &key : core::SettingsKeys())
        EXPECT_EQ(core::IniKeyText(key, Settings), core::IniKeyText(key, changed)) << key.section << '/' << key.key;
    const TMemIniFile onDisk(settingsPath());
    size_t keys = 0;
    for (const auto &section : onDisk.ReadSections())
        keys += onDisk.ReadSection(section).size();
    EXPECT_EQ(onDisk.ReadSections().size(), 26u);
    EXPECT_EQ(keys, core::SettingsKeys().size());
}

TEST_F(SettingsTest, ControlChangeIsOnDiskAtOnce) {
    ReadSettingsINI(folder.path());
    EXPECT_TRUE(core::SetSetting(Settings.nrAlpha, 100));
    EXPECT_EQ(Settings.nrAlpha, 100);
    EXPECT_EQ(readFile(settingsPath()), "[NationalRadar]\nAlpha=100\n\n");
    EXPECT_TRUE(core::SetSetting(Settings.goesBandPals[13], "Clean IR"));
    EXPECT_TRUE(core::SetSetting(Settings.nexradManualTracksColor, TRGBTriple{3, 2, 1}));
    TMemIniFile onDisk(settingsPath());
    EXPECT_EQ(onDisk.ReadString("GOESSatellite", "Band13ColorPalette", ""), "Clean IR");
    EXPECT_EQ(onDisk.ReadString("NEXRAD", "ManualTracksColor", ""), "1,2,3");

    int notAField = 0;
    EXPECT_FALSE(core::WriteSettingKey(&notAField));
    EXPECT_FALSE(core::WriteSettingKey(&Settings.nexradSiteIdx)); // kept in memory only
}

// Encodings and clamps: one row per case, each key's own default in force.
TEST_F(SettingsTest, EncodingsAndEdgeCases) {
    struct Case {
        const char *section;
        const char *key;
        const char *text;
        const char *expected; // the field as the writer writes it
    };
    const Case cases[] = {
        {"NationalRadar", "Alpha", "300", "44"},                     // a Byte keeps the low bits
        {"General", "MappingModeIndex", "258", "2"},                 //
        {"NEXRAD", "3DTiltExaggeration", "200", "-56"},              // ShortInt
        {"NEXRAD", "StormTracksExtrapolationTime", "70000", "4464"}, // Word
        {"NEXRAD", "DataSource", "7", "7"},                          //
        {"NEXRAD", "DataSource", "$1F", "31"},                       // hexadecimal
        {"NEXRAD", "DataSource", "0x20", "32"},                      //
        {"General", "LoopSpeedMaxLoopTime", "abc", "100000"},        // no number: the default
        {"NationalRadar", "Legend", "yes", "1"},                     //
        {"NationalRadar", "Legend", "0", "0"},                       //
        {"NationalRadar", "Smoothing", "-1", "1"},                   // any non-zero integer is true
        {"General", "ContourAlpha", "0,5", "0.6"},                   // "." is the decimal separator
        {"General", "ContourAlpha", "0.25", "0.25"},                 //
        {"General", "LastUpdateCheck", "44663.5", "44663.5"},        //
        {"NEXRAD", "UpdateSweepEffectDuration", "-3.5", "3.5"},      // absolute value
        {"NEXRAD", "Site", "KTLX123", "KTLX"},                       // four characters kept
        {"NWSLocalStormReports", "TypeFilter", "10101010101010101011", "101010101010101010"},
        {"NEXRAD", "StormTracksCellPtColor", "255,255,255", "0,0,0,0"},     // RGBA needs four parts
        {"NEXRAD", "StormTracksCellPtColor", "1, 2 ,3,4", "1,2,3,4"},       //
        {"NEXRAD", "StormTracksCellPtColor", "1,x,3,4", "255,255,255,220"}, // a bad part: the default
        {"NEXRAD", "ManualTracksColor", "300,2,3", "44,2,3"},               //
        {"NEXRAD", "ManualTracksColor", "9,8", "255,255,255"},              // too few parts: the default
        {"General", "ContourColor", "86,abc,86", "86,86,86"},               // a bad part: the default
        {"General", "ContourColor", "1,2,3,4", "1,2,3"},                    // extra parts are ignored
        {"NEXRAD", "CustomDataSource", "http://mesonet-nexrad.agron.iastate.edu/level2/raw/",
         "https://mesonet-nexrad.agron.iastate.edu/level2/raw/"},
        {"NEXRAD", "CustomDataSource", "http://127.0.0.1:8080/l2/", "http://127.0.0.1:8080/l2/"},
        {"SevereAdvisories", "DataSourceServerOverride", "http://127.0.0.1:9000/", "http://127.0.0.1:9000/"},
    };
    for (const Case &c : cases) {
        TMemIniFile ini("");
        ini.WriteString(c.section, c.key, c.text);
        TZRK4Settings s;
        core::ReadSettingsFrom(ini, s);
        const core::TSettingsKey *key = nullptr;
        for (const auto &k : core::SettingsKeys())
            if (std::string_view(k.section) == c.section && std::string_view(k.key) == c.key)
                key = &k;
        ASSERT_TRUE(key) << c.key;
        EXPECT_EQ(core::IniKeyText(*key, s), c.expected) << c.section << '/' << c.key << '=' << c.text;
    }
}

TEST_F(SettingsTest, SiteCodeSelectsItsRowAndUnknownCodeKeepsTheIndex) {
    core::NEXRADSiteIndexOf = siteRow;
    TMemIniFile ini("");
    ini.WriteString("NEXRAD", "Site", "KTLX123");
    core::ReadSettingsFrom(ini, Settings);
    EXPECT_EQ(Settings.nexradSite, "KTLX");
    EXPECT_EQ(Settings.nexradSiteIdx, 2);

    ini.WriteString("NEXRAD", "Site", "kbox"); // codes compare exactly
    core::ReadSettingsFrom(ini, Settings);
    EXPECT_EQ(Settings.nexradSiteIdx, 2);
    ini.DeleteKey("NEXRAD", "Site"); // the default KBOX
    core::ReadSettingsFrom(ini, Settings);
    EXPECT_EQ(Settings.nexradSiteIdx, 1);
}

TEST_F(SettingsTest, ReadingAgainReadsMemoryNotTheFile) {
    ReadSettingsINI(folder.path());
    TMemIniFile file(settingsPath());
    file.WriteInteger("NationalRadar", "Alpha", 10);
    ASSERT_TRUE(file.UpdateFile());
    ReadSettingsINI(folder.path());
    EXPECT_EQ(Settings.nrAlpha, 255);
    SettingsINI->Clear(); // "restore defaults" empties the object and reads again
    Settings.nrAlpha = 1;
    ReadSettingsINI(folder.path());
    EXPECT_EQ(Settings.nrAlpha, 255);
}

// The UI thread changes fields while a worker reads them, as the loaders, the scheduler and the
// renderer do: every read sees one whole value that was written, never a mix (and the
// thread-sanitizer build sees no race).
TEST_F(SettingsTest, FieldsChangedOnOneThreadReadWholeOnAnother) {
    const TRGBTriple colors[2] = {{1, 2, 3}, {200, 100, 50}};
    const char *sites[2] = {"KTLX", "KBOX"};
    std::atomic<bool> done{false};
    int reads = 0, mixed = 0;
    std::thread worker([&] {
        do {
            [[maybe_unused]] const bool tracking = Settings.severeWarningsShowTracking;
            const int32_t interval = Settings.customRadarPollingInterval;
            [[maybe_unused]] const bool dual = Configuration.dualmActivated;
            const TRGBTriple color = Settings.nexradTracksColor;
            const std::string site = Settings.nexradSite;
            const std::string host = Configuration.serviceHosts.RadarIndex;
            const auto is = [&](const TRGBTriple &c) {
                return color.Red == c.Red && color.Green == c.Green && color.Blue == c.Blue;
            };
            const bool colorWhole = is(TRGBTriple{}) || is(colors[0]) || is(colors[1]);
            const bool siteWhole = site.empty() || site == sites[0] || site == sites[1];
            const bool hostWhole = host.empty() || host == "http://127.0.0.1:1" || host == "http://127.0.0.1:22";
            const bool numbersWhole = interval == 0 || interval == 30 || interval == 60;
            mixed += !colorWhole || !siteWhole || !hostWhole || !numbersWhole;
            ++reads;
        } while (!done.load());
    });
    for (int i = 0; i < 5000; ++i) {
        const int k = i % 2;
        Settings.severeWarningsShowTracking = k == 0;
        Settings.customRadarPollingInterval = 30 + 30 * k;
        Configuration.dualmActivated = k == 1;
        Settings.nexradTracksColor = colors[k];
        Settings.nexradSite = sites[k];
        Configuration.serviceHosts.RadarIndex = k ? "http://127.0.0.1:1" : "http://127.0.0.1:22";
    }
    done = true;
    worker.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(mixed, 0);
}
