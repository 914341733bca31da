// Hourly flash files cut short or damaged: the real GOES-16 flashes of the fixtures as hourly
// records, cut inside a record and with damaged fields. The reader names what is wrong, and the
// minute bins hold only the whole flashes of the file's own hour.
#include "glm_test_support.h"

using namespace glmtest;

namespace {

struct DamageCase {
    std::string name;
    std::string bytes;
    int binned;         // flashes in the bins after the load
    std::string damage; // GLMDataFileDamage's answer
};

std::string WithTime(std::string bytes, size_t record, uint16_t tenths) {
    std::memcpy(bytes.data() + record * 16 + 14, &tenths, 2);
    return bytes;
}

std::string WithLatitudeBytes(std::string bytes, size_t record, uint32_t word) {
    std::memcpy(bytes.data() + record * 16, &word, 4);
    return bytes;
}

TEST_F(GLMEnv, CutAndDamagedCopiesOfRealFlashes) {
    const std::vector<TGLMFlashRecord> records = ConvertFixtures();
    ASSERT_EQ(records.size(), 579u);
    const std::string whole = Bytes(records);
    std::vector<DamageCase> cases = {{"whole", whole, 579, ""}};
    // A cut on a record boundary cannot be told from a shorter hour; inside a record it can.
    for (const size_t k : {1u, 2u, 17u, 300u, 578u})
        for (const size_t r : {1u, 7u, 15u})
            cases.push_back({"cut at " + std::to_string(16 * k + r), whole.substr(0, 16 * k + r), int(k),
                             "the file ends " + std::to_string(r) + " bytes into record " + std::to_string(k + 1)});
    const std::string past = " records have no position on the map or a time outside the hour";
    cases.push_back({"times past the hour", WithTime(WithTime(WithTime(whole, 0, 0xFFFF), 100, 36000), 578, 40000), 576,
                     "3 of 579" + past});
    cases.push_back({"NaN latitude", WithLatitudeBytes(whole, 10, 0xFFFFFFFFu), 578, "1 of 579" + past});
    cases.push_back({"cut and damaged", WithTime(whole, 3, 65000).substr(0, 16 * 50 + 9), 49,
                     "the file ends 9 bytes into record 51; 1 of 50" + past});

    const auto names = BuildGLMHourlyFileNames(clock_.UTC(), 0);
    const TDateTime hourEnd = FixtureHour() + 1.0 / 24.0;
    for (const DamageCase &c : cases) {
        SCOPED_TRACE(c.name);
        ResetGLMGlobals();
        WriteBytes(Text(FixtureName()), c.bytes);
        AppendGLMDataFiles(names);
        ASSERT_EQ(IndexOfGLMDataFile(FixtureName()), 0);
        EXPECT_EQ(GLMDataFileDamage(*GLMDataFiles->Get(0), c.bytes.size()), c.damage);
        EXPECT_LT(GLMDataFiles->Get(0)->maxTime, hourEnd);
        BuildGLMRenderBins();
        int binned = 0;
        for (const auto &bin : GLMRenderLists[0].mBins)
            for (const TGLMRenderObject &flash : bin) {
                ++binned;
                EXPECT_LT(flash.timestamp, hourEnd);
            }
        EXPECT_EQ(binned, c.binned);
        EXPECT_LT(GLMNewestFlashTime.load(), hourEnd);
    }
}

} // namespace
