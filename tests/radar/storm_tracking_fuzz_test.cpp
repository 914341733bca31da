// The storm tracking table of the Tampa Bay radar with one field damaged: a storm whose position does
// not read is left out and counted, never placed at 0 N 0 E (where the overlay would draw it and
// stretch its track across the globe); a movement that does not read is no movement.
#include "level3_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace level3_test;

namespace {

std::vector<uint8_t> TampaBayTable() {
    return ReadBytes(std::filesystem::path(VIZ4_SOURCE_DIR) / "tests/radar/data/TBW_NST_2021_04_19_19_02");
}

// Every occurrence of `from` replaced by `to` (same length): the table and its graphic page alike.
std::vector<uint8_t> Damaged(std::vector<uint8_t> bytes, const std::string &from, const std::string &to) {
    size_t count = 0;
    for (auto it = bytes.begin(); (it = std::search(it, bytes.end(), from.begin(), from.end())) != bytes.end(); ++count)
        it = std::copy(to.begin(), to.end(), it);
    EXPECT_GT(count, 0u) << from;
    return bytes;
}

struct TDecoded {
    TNEXRADLevel3Message message;
    TNEXRADLevel3NonRadialMessage table;
};

std::unique_ptr<TDecoded> Decode(const std::vector<uint8_t> &bytes) {
    auto d = std::make_unique<TDecoded>();
    EXPECT_TRUE(ReadNEXRADLevel3Message(bytes, d->message).ok);
    EXPECT_TRUE(DecodeNEXRADLevel3TabularProduct(d->message, d->table));
    return d;
}

bool SameCell(const TNEXRADLevel3StormCellEntry &a, const TNEXRADLevel3StormCellEntry &b) {
    return a.Present == b.Present && a.Longitude == b.Longitude && a.Latitude == b.Latitude &&
           a.ForecastDirection == b.ForecastDirection && a.ForecastSpeed == b.ForecastSpeed &&
           a.MaxReflectivity == b.MaxReflectivity && a.MaxReflectivityHeight == b.MaxReflectivityHeight;
}

TEST(StormTrackingDamage, FieldsThatDoNotReadAreLeftOut) {
    const std::vector<uint8_t> whole = TampaBayTable();
    const auto w = Decode(whole);
    const int g2 = nexrad_l3::StormIndexOf("G2");
    const TNEXRADLevel3StormCellEntry *cell = GetNEXRADLevel3StormCellEntry(w->table, g2);
    ASSERT_NE(cell, nullptr);
    ASSERT_TRUE(cell->Present);
    EXPECT_EQ(+cell->ForecastDirection, 252);
    EXPECT_EQ(+cell->ForecastSpeed, 24);
    EXPECT_EQ(w->table.damagedEntries, 0);
    const float radarLat = w->message.product_description.latitude / 1000.0f;
    const float radarLon = w->message.product_description.longitude / 1000.0f;
    // 162 nautical miles east-south-east of the radar.
    EXPECT_NEAR(cell->Latitude, radarLat - 1.0f, 0.2f);
    EXPECT_NEAR(cell->Longitude, radarLon + 2.7f, 0.3f);

    struct TCase {
        const char *from, *to;
        bool present;              // G2 still listed
        uint16_t direction, speed; // G2's movement as kept
    } cases[] = {
        {"112/162", "112/1*2", false, 0, 0}, // position
        {"112/162", "1 2/162", false, 0, 0}, // position, azimuth cut short
        {"252/ 24", "2*2/ 24", true, 0, 0},  // movement: no direction, so none
        {"252/ 24", "252/ *4", true, 0, 0},  // movement: no speed, so none
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        const auto d = Decode(Damaged(whole, c.from, c.to));
        EXPECT_EQ(d->table.damagedEntries, 1);
        for (int s = 0; s < nexrad_l3::StormIndexCount; ++s) {
            const TNEXRADLevel3StormCellEntry *e = GetNEXRADLevel3StormCellEntry(d->table, s);
            const TNEXRADLevel3StormCellEntry *x = GetNEXRADLevel3StormCellEntry(w->table, s);
            ASSERT_TRUE(e && x);
            // Every listed cell lies within the radar's reach.
            if (e->Present) {
                EXPECT_LT(std::fabs(e->Latitude - radarLat), 4.0f) << nexrad_l3::StormIdText(s);
                EXPECT_LT(std::fabs(e->Longitude - radarLon), 5.0f) << nexrad_l3::StormIdText(s);
            }
            if (s != g2) {
                EXPECT_TRUE(SameCell(*e, *x)) << nexrad_l3::StormIdText(s);
                continue;
            }
            EXPECT_EQ(e->Present, c.present);
            if (c.present) {
                EXPECT_EQ(+e->Latitude, +x->Latitude); // packed fields: compared as values
                EXPECT_EQ(+e->Longitude, +x->Longitude);
                EXPECT_EQ(+e->ForecastDirection, c.direction);
                EXPECT_EQ(+e->ForecastSpeed, c.speed);
                EXPECT_EQ(+e->MaxReflectivity, +x->MaxReflectivity);
            }
        }
    }
}

} // namespace
