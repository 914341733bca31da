// Tabular Level III products into their entry tables: real products and hand-made pages.
#include "level3_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

using namespace level3_test;

namespace {

// A decoded table of a fixture or of hand-made text lines.
struct TTable {
    TNEXRADLevel3Message message;
    TNEXRADLevel3NonRadialMessage table;
    bool decoded = false;
};

std::unique_ptr<TTable> FromFixture(const std::string &name) {
    auto t = std::make_unique<TTable>();
    EXPECT_TRUE(ReadNEXRADLevel3Message(Fixture(name), t->message).ok);
    t->decoded = DecodeNEXRADLevel3TabularProduct(t->message, t->table);
    return t;
}

std::unique_ptr<TTable> FromLines(int code, const std::vector<std::string> &lines) {
    auto t = std::make_unique<TTable>();
    t->message = TextProduct(code, lines);
    t->decoded = DecodeNEXRADLevel3TabularProduct(t->message, t->table);
    return t;
}

int Index(const char *id) {
    return nexrad_l3::StormIndexOf(id);
}

// A line of the storm tracking table: label padded to 10 characters, then 10-character columns.
std::string Row58(const std::string &label, const std::vector<std::string> &columns) {
    std::string line = (" " + label + std::string(10, ' ')).substr(0, 11);
    for (const auto &c : columns)
        line += (c + std::string(10, ' ')).substr(0, 10);
    return line + "          ";
}

// Storm id row of product 58: ids at 18 + 10c.
std::string Ids58(const std::vector<std::string> &ids) {
    std::string line = " STORM ID        ";
    for (const auto &id : ids)
        line += (id + std::string(10, ' ')).substr(0, 10);
    return line + "   ";
}

// A line of the hail index as it arrives: 8-character fields from position 18 (17 once the
// leading character is dropped), 9 characters apart.
std::string Row59(const std::string &label, const std::vector<std::string> &fields) {
    std::string line = ("  " + label + std::string(17, ' ')).substr(0, 17);
    for (const auto &f : fields)
        line += (f + std::string(9, ' ')).substr(0, 9);
    return line + "         ";
}

// A line of blanks with texts at 1-based positions.
std::string Line(const std::vector<std::pair<size_t, std::string>> &texts) {
    std::string line;
    for (const auto &[pos, text] : texts) {
        if (line.size() < pos - 1 + text.size())
            line.resize(pos - 1 + text.size(), ' ');
        line.replace(pos - 1, text.size(), text);
    }
    return line;
}

TEST(Level3Tabular, StormTrackingFixture) {
    const auto t = FromFixture("KLSX_SDUS33_NSTLSX_202112110215");
    ASSERT_TRUE(t->decoded);
    EXPECT_EQ(t->table.code, 58);
    EXPECT_EQ(t->table.decodedDataLength, 4160);
    const auto *x0 = GetNEXRADLevel3StormCellEntry(t->table, Index("X0"));
    ASSERT_NE(x0, nullptr);
    EXPECT_TRUE(x0->Present);
    // 161 degrees, 154 nautical miles from the radar at 38.699 N 90.683 W.
    EXPECT_NEAR(x0->Longitude, -89.6487, 1e-3);
    EXPECT_NEAR(x0->Latitude, 36.2719, 1e-3);
    EXPECT_EQ(+x0->ForecastDirection, 236);
    EXPECT_EQ(+x0->ForecastSpeed, 41);
    EXPECT_EQ(+x0->MaxReflectivity, 63);
    EXPECT_EQ(+x0->MaxReflectivityHeight, 244);
    // A new cell has no forecast movement.
    const auto n = FromFixture("jjhelmus/KOKX_SDUS31_NSTOKX_201108280702");
    int newCells = 0;
    for (int s = 0; s < nexrad_l3::StormIndexCount; ++s)
        if (auto *e = GetNEXRADLevel3StormCellEntry(n->table, s); e && e->Present && e->ForecastSpeed == 65535)
            ++newCells;
    EXPECT_GT(newCells, 0);
}

TEST(Level3Tabular, HailFixture) {
    const auto t = FromFixture("KLSX_SDUS63_NHILSX_202112110152");
    ASSERT_TRUE(t->decoded);
    EXPECT_EQ(t->table.decodedDataLength, 3120);
    const auto *u5 = GetNEXRADLevel3HailEntry(t->table, Index("U5"));
    ASSERT_NE(u5, nullptr);
    EXPECT_TRUE(u5->Present);
    EXPECT_NEAR(u5->Longitude, -92.9395, 1e-3);
    EXPECT_NEAR(u5->Latitude, 37.6457, 1e-3);
    EXPECT_EQ(+u5->SevereHailProbability, 50);
    EXPECT_EQ(+u5->HailProbability, 100);
    EXPECT_EQ(+u5->MaxHailSize, 5);                                              // 1.25 inch
    EXPECT_EQ(+GetNEXRADLevel3HailEntry(t->table, Index("Q6"))->MaxHailSize, 0); // "<0.50"
}

TEST(Level3Tabular, TornadoVortexSignatureFixture) {
    const auto t = FromFixture("KLSX_SDUS63_NTVLSX_202112110238");
    ASSERT_TRUE(t->decoded);
    ASSERT_EQ(nexrad_l3::TVSEntryCount(t->table), 1);
    const auto *e = GetNEXRADLevel3TVSEntry(t->table, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->StormIndex, Index("M9"));
    EXPECT_NEAR(e->Longitude, -89.8538, 1e-3);
    EXPECT_NEAR(e->Latitude, 38.8571, 1e-3);
    EXPECT_EQ(e->LowLevelDeltaV, 40);
    EXPECT_EQ(e->MaxDeltaV, 78);
    EXPECT_EQ(e->BaseHeight, 30);
    EXPECT_TRUE(e->BaseBelowLowest);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(e->DepthText + 1), e->DepthText[0]), " >17 ");
    EXPECT_EQ(GetNEXRADLevel3TVSEntry(t->table, 1), nullptr);
}

TEST(Level3Tabular, MesocycloneFixture) {
    const auto t = FromFixture("LOT_NMD_2021_06_21_04_22_17");
    ASSERT_TRUE(t->decoded);
    const auto *d3 = GetNEXRADLevel3MesocycloneEntry(t->table, Index("D3"));
    ASSERT_NE(d3, nullptr);
    EXPECT_TRUE(d3->Present);
    EXPECT_NEAR(d3->Longitude, -87.2446, 1e-3); // 28 degrees, 79 nautical miles
    EXPECT_NEAR(d3->Latitude, 42.7614, 1e-3);
    EXPECT_EQ(d3->StrengthRank, 7);
    EXPECT_EQ(d3->LowLevelRotation, 44);
    EXPECT_EQ(d3->BaseHeight, 11);
    EXPECT_EQ(d3->Depth, 12);
    EXPECT_FALSE(d3->BaseBelowLowest);
    EXPECT_FALSE(d3->DepthAboveHighest);
    // A storm with several circulations keeps its strongest: the highest rank, the first listed of
    // equal ranks (the product lists them strongest first).
    struct TStrongest {
        const char *storm;
        int rank, rotation, base, depth;
        bool below, above;
    };
    const TStrongest strongest[] = {
        {"I5", 9, 57, 9, 16, true, true},    // circulation 359 of I5's six (ranks 9, 7, 7, 6, 5, 5)
        {"W4", 8, 42, 12, 15, true, true},   // 684, not 442 or 360 (rank 7)
        {"O3", 7, 35, 14, 14, false, false}, // 350 before 700, both rank 7; 731 is rank 5
        {"D4", 7, 34, 10, 17, true, true},   // 481, not 465 (rank 5) listed last
    };
    for (const TStrongest &c : strongest) {
        const auto *e = GetNEXRADLevel3MesocycloneEntry(t->table, Index(c.storm));
        ASSERT_NE(e, nullptr) << c.storm;
        EXPECT_EQ(e->StrengthRank, c.rank) << c.storm;
        EXPECT_EQ(e->LowLevelRotation, c.rotation) << c.storm;
        EXPECT_EQ(e->BaseHeight, c.base) << c.storm;
        EXPECT_EQ(e->Depth, c.depth) << c.storm;
        EXPECT_EQ(e->BaseBelowLowest, c.below) << c.storm;
        EXPECT_EQ(e->DepthAboveHighest, c.above) << c.storm;
    }
    // I5's strongest circulation lies at 44 degrees, 81 nautical miles.
    const auto *i5 = GetNEXRADLevel3MesocycloneEntry(t->table, Index("I5"));
    EXPECT_NEAR(i5->Longitude, -86.8140, 1e-3);
    EXPECT_NEAR(i5->Latitude, 42.5664, 1e-3);
}

TEST(Level3Tabular, MeltingLayerFixture) {
    const auto t = FromFixture("KLSX_SDUS83_N1MLSX_202112110200");
    ASSERT_TRUE(t->decoded);
    EXPECT_EQ(t->table.decodedDataLength, 11520);
    for (int code = 0; code < 4; ++code) {
        const auto *e = GetNEXRADLevel3MeltingLayerEntry(t->table, code);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Points[359].X, e->Points[0].X);
        EXPECT_EQ(e->Points[359].Y, e->Points[0].Y);
        // The ring starts north of the radar.
        EXPECT_GT(e->Points[0].Y, 38.699f);
        EXPECT_NEAR(e->Points[0].X, -90.683f, 0.2f);
    }
}

TEST(Level3Tabular, EdgeCases) {
    const std::vector<std::pair<const char *, std::function<void()>>> cases = {
        {"a STORM ID row listing A0 and Z9 marks entries 0 and 259",
         [] {
             const auto t = FromLines(58, {Ids58({"A0", "Z9"}), Row58("AZ/RAN", {"100/ 10", "200/ 20"})});
             ASSERT_TRUE(t->decoded);
             EXPECT_TRUE(GetNEXRADLevel3StormCellEntry(t->table, 0)->Present);
             EXPECT_TRUE(GetNEXRADLevel3StormCellEntry(t->table, 259)->Present);
             EXPECT_EQ(GetNEXRADLevel3StormCellEntry(t->table, 260), nullptr);
         }},
        {"ids such as a5 or A- are not storm ids and their columns are skipped",
         [] {
             const auto t =
                 FromLines(58, {Ids58({"a5", "A-", "B2"}), Row58("AZ/RAN", {"100/ 10", "200/ 20", "300/ 30"}),
                                Row58("FCST MVT", {"100/ 10", "200/ 20", "300/ 30"})});
             int present = 0;
             for (int s = 0; s < nexrad_l3::StormIndexCount; ++s)
                 present += GetNEXRADLevel3StormCellEntry(t->table, s)->Present;
             EXPECT_EQ(present, 1);
             EXPECT_EQ(+GetNEXRADLevel3StormCellEntry(t->table, Index("B2"))->ForecastDirection, 300);
         }},
        {"FCST MVT NEW gives 65535; DBZM HGT 55 and 23.4 give 55 and 234",
         [] {
             const auto t = FromLines(58, {Ids58({"C3", "D4"}), Row58("FCST MVT", {"  NEW", "250/ 35"}),
                                           Row58("DBZM HGT", {" 55 23.4", " 48  6.1"})});
             const auto *c3 = GetNEXRADLevel3StormCellEntry(t->table, Index("C3"));
             EXPECT_EQ(+c3->ForecastDirection, 65535);
             EXPECT_EQ(+c3->ForecastSpeed, 65535);
             EXPECT_EQ(+c3->MaxReflectivity, 55);
             EXPECT_EQ(+c3->MaxReflectivityHeight, 234);
             const auto *d4 = GetNEXRADLevel3StormCellEntry(t->table, Index("D4"));
             EXPECT_EQ(+d4->ForecastDirection, 250);
             EXPECT_EQ(+d4->ForecastSpeed, 35);
             EXPECT_EQ(+d4->MaxReflectivityHeight, 61);
         }},
        {"a movement that is not a number is left out whole and the rest still decodes",
         [] {
             const auto t = FromLines(58, {Ids58({"E5", "F6"}), Row58("AZ/RAN", {"100/ 10", "200/ 20"}),
                                           Row58("FCST MVT", {"2x0/ 10", "120/ 15"})});
             ASSERT_TRUE(t->decoded);
             EXPECT_EQ(+GetNEXRADLevel3StormCellEntry(t->table, Index("E5"))->ForecastDirection, 0);
             EXPECT_EQ(+GetNEXRADLevel3StormCellEntry(t->table, Index("E5"))->ForecastSpeed, 0);
             EXPECT_EQ(+GetNEXRADLevel3StormCellEntry(t->table, Index("F6"))->ForecastDirection, 120);
             EXPECT_EQ(t->table.damagedEntries, 1);
         }},
        {"MAX HAIL sizes: <0.50, UNKNOWN, 1.75, 4.00 and 0.625",
         [] {
             const auto t =
                 FromLines(59, {Row59("STORM ID", {"     A1", "     A2", "     A3", "     A4", "     A5"}),
                                Row59("MAX HAIL SIZE", {"   <0.50", "UNKNOWN ", "   1.75", "   4.00", "   0.625"})});
             ASSERT_TRUE(t->decoded);
             const int expected[] = {0, 255, 7, 16, 2};
             for (int i = 0; i < 5; ++i)
                 EXPECT_EQ(+GetNEXRADLevel3HailEntry(t->table, Index("A1") + i)->MaxHailSize, expected[i]) << i;
         }},
        {"hail lines lose their first character before the columns are read",
         [] {
             const auto t = FromLines(59, {Row59("STORM ID", {"     K7"}), Row59("POSH/POH", {" 30/ 70"})});
             const auto *k7 = GetNEXRADLevel3HailEntry(t->table, Index("K7"));
             ASSERT_TRUE(k7->Present);
             EXPECT_EQ(+k7->SevereHailProbability, 30);
             EXPECT_EQ(+k7->HailProbability, 70);
         }},
        {"a TVS table of three detections gives 84 bytes and three entries in table order",
         [] {
             const auto t = FromLines(
                 61,
                 {Line({{2, "TYPE STID"}, {13, "TVS"}, {19, "M9"}, {23, "ETVS"}, {29, "A2"}, {33, "TVS"}, {39, "Q0"}}),
                  Line({{2, "AZ    RAN"},
                        {12, " 100"},
                        {18, " 20"},
                        {22, " 200"},
                        {28, " 30"},
                        {32, " 300"},
                        {38, " 40"}}),
                  Line({{2, "LLDV  MDV"},
                        {12, "  40"},
                        {18, " 78"},
                        {22, "  35"},
                        {28, " 60"},
                        {32, "  50"},
                        {38, " 90"}})});
             ASSERT_TRUE(t->decoded);
             EXPECT_EQ(t->table.decodedDataLength, 84);
             ASSERT_EQ(nexrad_l3::TVSEntryCount(t->table), 3);
             EXPECT_EQ(GetNEXRADLevel3TVSEntry(t->table, 0)->StormIndex, Index("M9"));
             EXPECT_EQ(GetNEXRADLevel3TVSEntry(t->table, 1)->StormIndex, Index("A2"));
             EXPECT_EQ(GetNEXRADLevel3TVSEntry(t->table, 2)->StormIndex, Index("Q0"));
             EXPECT_EQ(GetNEXRADLevel3TVSEntry(t->table, 2)->MaxDeltaV, 90);
             EXPECT_EQ(GetNEXRADLevel3TVSEntry(t->table, 3), nullptr);
         }},
        {"a mesocyclone rank 12L gives 12 and 8S gives 8",
         [] {
             const auto t = FromLines(141, {" CIR STMID 359    I5 116    C2", " SR   LLRV 12L    57  8S    60"});
             EXPECT_EQ(GetNEXRADLevel3MesocycloneEntry(t->table, Index("I5"))->StrengthRank, 12);
             EXPECT_EQ(GetNEXRADLevel3MesocycloneEntry(t->table, Index("I5"))->LowLevelRotation, 57);
             EXPECT_EQ(GetNEXRADLevel3MesocycloneEntry(t->table, Index("C2"))->StrengthRank, 8);
         }},
        {"the last column of a mesocyclone row keeps its rotation",
         [] {
             const auto t = FromLines(141, {" CIR STMID  64    P4", " SR   LLRV   4    28"});
             EXPECT_EQ(GetNEXRADLevel3MesocycloneEntry(t->table, Index("P4"))->StrengthRank, 4);
             EXPECT_EQ(GetNEXRADLevel3MesocycloneEntry(t->table, Index("P4"))->LowLevelRotation, 28);
         }},
        {"data rows before the first header row are ignored",
         [] {
             const auto t =
                 FromLines(58, {Row58("FCST MVT", {"100/ 10"}), Ids58({"G1"}), Row58("AZ/RAN", {"100/ 10"})});
             EXPECT_TRUE(GetNEXRADLevel3StormCellEntry(t->table, Index("G1"))->Present);
             EXPECT_EQ(+GetNEXRADLevel3StormCellEntry(t->table, Index("G1"))->ForecastDirection, 0);
         }},
        {"a melting-layer ring starts at its point closest to north and closes on itself",
         [] {
             TNEXRADLevel3Message m;
             m.message_header.code = 166;
             m.product_description.latitude = 35000;
             m.product_description.longitude = -97000;
             TNEXRADLevel3MeltingLayerContour c;
             c.code = 2;
             for (int k = 0; k < 360; ++k) {
                 // A circle of 40 km whose point 90 lies due north.
                 const double a = (k - 90) * std::numbers::pi / 180;
                 c.data[2 * k] = static_cast<int16_t>(std::lround(160 * std::sin(a)));
                 c.data[2 * k + 1] = static_cast<int16_t>(std::lround(160 * std::cos(a)));
             }
             m.contour_data.push_back(c);
             TNEXRADLevel3NonRadialMessage table;
             ASSERT_TRUE(DecodeNEXRADLevel3TabularProduct(m, table));
             const auto *e = GetNEXRADLevel3MeltingLayerEntry(table, 2);
             ASSERT_NE(e, nullptr);
             EXPECT_NEAR(e->Points[0].X, -97.0f, 1e-4f);
             EXPECT_NEAR(e->Points[0].Y, 35.0f + 40 / 111.3f, 0.01f);
             EXPECT_EQ(e->Points[359].X, e->Points[0].X);
             EXPECT_EQ(e->Points[359].Y, e->Points[0].Y);
             EXPECT_GT(e->Points[1].X, e->Points[0].X);                                // clockwise: east of north next
             EXPECT_EQ(GetNEXRADLevel3MeltingLayerEntry(table, 0)->Points[0].X, 0.0f); // no contour 0
         }},
        {"other products and empty messages leave the table empty",
         [] {
             const auto t = FromLines(62, {Ids58({"A0"})});
             EXPECT_FALSE(t->decoded);
             EXPECT_FALSE(t->table.dataSafe);
             const auto empty = FromLines(58, {});
             EXPECT_FALSE(empty->decoded);
             EXPECT_EQ(empty->table.decodedData, nullptr);
         }},
    };
    for (const auto &[name, check] : cases) {
        SCOPED_TRACE(name);
        check();
    }
}

TEST(Level3Tabular, FreeWaitsForTheReaderAndGivesUp) {
    const auto t = FromLines(58, {Ids58({"A0"})});
    ASSERT_TRUE(t->table.dataSafe);
    t->table.readLockFlag = true;
    EXPECT_FALSE(FreeNEXRADLevel3NonRadialMessage(t->table));
    EXPECT_TRUE(t->table.dataSafe);
    EXPECT_NE(t->table.decodedData, nullptr);
    t->table.readLockFlag = false;
    EXPECT_TRUE(FreeNEXRADLevel3NonRadialMessage(t->table));
    EXPECT_FALSE(t->table.dataSafe);
    EXPECT_EQ(t->table.decodedData, nullptr);
    EXPECT_EQ(t->table.decodedDataLength, 0);
    EXPECT_EQ(GetNEXRADLevel3StormCellEntry(t->table, 0), nullptr);
}

TEST(Level3Tabular, StormIds) {
    EXPECT_EQ(nexrad_l3::StormIdText(0), "A0");
    EXPECT_EQ(nexrad_l3::StormIdText(259), "Z9");
    EXPECT_EQ(nexrad_l3::StormIdText(260), "");
    EXPECT_EQ(nexrad_l3::StormIndexOf("Z9"), 259);
    EXPECT_EQ(nexrad_l3::StormIndexOf("a5"), -1);
    EXPECT_EQ(nexrad_l3::StormIndexOf("A-"), -1);
}

} // namespace
