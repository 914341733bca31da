// The city database: which file is read, the record counts, the Boston correction, the one-time
// conversion of the older layout, atomic writes, the name length guard and the always-on rule.
#include "core/globals.h"
#include "core/globals_files.h"
#include "render/city_database.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

TCityLabel Label(const std::string &name, int32_t population, float x = -71.06f, float y = 42.36f) {
    TCityLabel l;
    l.SetName(name);
    l.population = population;
    l.x = x;
    l.y = y;
    return l;
}

// A record of the older layout: 44-byte short string, x, y, population.
std::string LegacyRecord(const std::string &name, float x, float y, int32_t population) {
    std::string r(56, '\0');
    r[0] = static_cast<char>(name.size());
    std::memcpy(&r[1], name.data(), name.size());
    std::memcpy(&r[44], &x, 4);
    std::memcpy(&r[48], &y, 4);
    std::memcpy(&r[52], &population, 4);
    return r;
}

std::string Slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class CityDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("viz4_city_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "VIZ4" / "geodata");
        DataFolder = (root_ / "VIZ4").string() + "/";
        CityLabels.clear();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path Geo(const std::string &name) const { return root_ / "VIZ4" / "geodata" / name; }
    void WriteRaw(const std::string &name, const std::string &bytes) {
        std::ofstream(Geo(name), std::ios::binary) << bytes;
    }
    fs::path root_;
};

TEST_F(CityDatabase, TheEditedCopyIsReadFirst) {
    SaveCityDatabase({Label("Installed", 10)}, Geo("CityDBV2.dat").string());
    SaveCityDatabase({Label("Edited", 20), Label("Second", 30)}, "");
    LoadCityDatabase();
    ASSERT_EQ(CityLabels.size(), 2u);
    EXPECT_EQ(CityLabels[0].Name(), "Edited");
    EXPECT_FALSE(CityDatabaseLoading);
}

TEST_F(CityDatabase, BostonIsCorrectedOnlyAmongTheFirst101Records) {
    struct Case {
        size_t bostonIndex;
        int32_t want;
    } cases[] = {{0, 5000}, {100, 5000}, {101, 1000}};
    for (const Case &c : cases) {
        std::vector<TCityLabel> labels;
        for (size_t i = 0; i < 110; ++i)
            labels.push_back(i == c.bostonIndex ? Label("Boston", 1000) : Label("Town" + std::to_string(i), 7));
        SaveCityDatabase(labels, Geo("CityDBV2.dat").string());
        LoadCityDatabase();
        ASSERT_EQ(CityLabels.size(), 110u);
        EXPECT_EQ(CityLabels[c.bostonIndex].population, c.want) << "record " << c.bostonIndex + 1;
        EXPECT_EQ(CityLabels[3 == c.bostonIndex ? 4 : 3].population, 7);
    }
    // The file keeps the value it holds.
    EXPECT_EQ(render::ParseCityRecords(Slurp(Geo("CityDBV2.dat")))[101].population, 1000);
}

TEST_F(CityDatabase, OnlyTheFirstBostonIsCorrected) {
    SaveCityDatabase({Label("Boston", 100), Label("Boston", 100), Label("Bostonia", 100)},
                     Geo("CityDBV2.dat").string());
    LoadCityDatabase();
    ASSERT_EQ(CityLabels.size(), 3u);
    EXPECT_EQ(CityLabels[0].population, 500);
    EXPECT_EQ(CityLabels[1].population, 100);
    EXPECT_EQ(CityLabels[2].population, 100);
}

TEST_F(CityDatabase, RecordCountIsTheFileSizeIn64ByteRecords) {
    struct Case {
        size_t bytes, records;
    } cases[] = {{120, 1}, {60, 0}, {128, 2}, {0, 0}};
    for (const Case &c : cases) {
        WriteRaw("CityDBV2.dat", std::string(c.bytes, '\0'));
        LoadCityDatabase();
        EXPECT_EQ(CityLabels.size(), c.records) << c.bytes << " bytes";
    }
}

TEST_F(CityDatabase, TheOlderLayoutIsConvertedOnce) {
    const std::string long43(43, 'N');
    WriteRaw("CityDB.dat", LegacyRecord(long43, -90.5f, 30.25f, 1234) + LegacyRecord("Boston", -71, 42, 600) +
                               LegacyRecord("Nowhere", 1, 2, 3) + std::string(20, 'x'));
    WriteRaw("CityDBEdit.dat", LegacyRecord(long43, -90.5f, 30.25f, 1234) + LegacyRecord("Boston", -71, 42, 600));
    LoadCityDatabase();
    ASSERT_EQ(CityLabels.size(), 2u); // the edited legacy file
    EXPECT_EQ(CityLabels[0].Name(), std::string(40, 'N'));
    EXPECT_FLOAT_EQ(CityLabels[0].x, -90.5f);
    EXPECT_FLOAT_EQ(CityLabels[0].y, 30.25f);
    EXPECT_EQ(CityLabels[0].population, 1234);
    EXPECT_EQ(CityLabels[0].zoom1, 0.0f);
    EXPECT_EQ(CityLabels[0].zoom2, 0.0f);
    EXPECT_EQ(CityLabels[1].population, 3000);
    // The converted file keeps the population read from the older one.
    const auto saved = render::ParseCityRecords(Slurp(Geo("CityDBV2.dat")));
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1].population, 600);
    EXPECT_EQ(saved[0].Name(), std::string(40, 'N'));
    // The next start reads the current layout.
    fs::remove(Geo("CityDBEdit.dat"));
    fs::remove(Geo("CityDB.dat"));
    LoadCityDatabase();
    EXPECT_EQ(CityLabels.size(), 2u);
}

TEST_F(CityDatabase, AFailedConversionLeavesNoDatabaseBehind) {
    WriteRaw("CityDB.dat", LegacyRecord("Boston", -71, 42, 600));
    // The converted file cannot be put in place: a folder stands at its name.
    fs::create_directories(Geo("CityDBV2.dat") / "blocked");
    LoadCityDatabase();
    EXPECT_FALSE(CityDatabaseLoading);
    EXPECT_TRUE(fs::is_directory(Geo("CityDBV2.dat")));
    for (const auto &e : fs::directory_iterator(Geo("")))
        EXPECT_TRUE(e.path().filename() == "CityDB.dat" || e.path().filename() == "CityDBV2.dat")
            << e.path().filename();
}

TEST_F(CityDatabase, NoFileGivesNoLabels) {
    // A set drawn from the previous table keeps that table, so its names stay readable after a load
    // replaced it.
    const TCityLabel stale = Label("Stale", 1);
    WriteRaw("CityDBV2.dat", std::string(reinterpret_cast<const char *>(&stale), sizeof stale));
    LoadCityDatabase();
    TCityLabelArray set;
    set.table = CityLabelTable();
    ASSERT_EQ(set.table->size(), 1u);
    set.pLabels.push_back(&(*set.table)[0]);
    fs::remove(Geo("CityDBV2.dat"));
    LoadCityDatabase();
    EXPECT_TRUE(CityLabels.empty());
    EXPECT_TRUE(CityLabelTable()->empty());
    EXPECT_EQ(set.pLabels[0]->Name(), "Stale");
}

TEST(CityLabelRecord, ALengthByteAbove43IsClamped) {
    TCityLabel l;
    l.name[0] = 200;
    std::memset(l.name + 1, 'Z', 43);
    EXPECT_EQ(l.Name(), std::string(43, 'Z'));
    const std::string bytes(reinterpret_cast<const char *>(&l), sizeof l);
    EXPECT_EQ(render::ParseCityRecords(bytes)[0].Name().size(), 43u);
}

TEST(CityLabelRecord, AlwaysOnFollowsKindAndZoomLimits) {
    struct Case {
        uint8_t kind;
        float zoom1, zoom2;
        double zPos;
        bool want;
    } cases[] = {
        {0, 164, 165, 164.5, false},                           // not kind 9
        {9, 164, 164, 164, false},                             // equal limits: never
        {9, 0, 0, 164, false},                                 // no limits (equal)
        {9, 164, 165, 164.5, true},                            // within both limits
        {9, 164, 165, 165, true},                              // on the upper limit
        {9, 164, 165, 165.1, false},                           // beyond
        {9, 164, 0, 163, true},                                // only zoom1: at or below
        {9, 164, 0, 164.2, false},   {9, 0, 164, 164.2, true}, // only zoom2: at or above
        {9, 0, 164, 163.9, false},   {9, -1, 164, 100, true},  // a negative limit: always
        {9, 164, -1, 170, true},
    };
    for (const Case &c : cases) {
        TCityLabel l;
        l.name[40] = c.kind;
        l.zoom1 = c.zoom1;
        l.zoom2 = c.zoom2;
        EXPECT_EQ(l.AlwaysOn(c.zPos), c.want) << int(c.kind) << " " << c.zoom1 << " " << c.zoom2 << " @" << c.zPos;
    }
}

TEST(CityLabelRecord, SaveRaisesWhenTheFileCannotBeWritten) {
    EXPECT_THROW(SaveCityDatabase({}, "/proc/viz4-no-such-folder/CityDBV2.dat"), std::exception);
}

} // namespace
