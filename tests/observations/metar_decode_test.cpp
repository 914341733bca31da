// Decoding of METAR report texts into records, and the 40-byte record layout.
#include "metar_test_support.h"

#include "core/byte_reader.h"

#include <optional>

namespace {

using metartest::At;

const TDateTime ParseStart = At(2024, 5, 12, 19, 10);
const std::string Reference = "KXYZ 121853Z 27010KT 10SM -RA BKN020 OVC035 12/08 A2992 RMK AO2";

std::optional<TMETARReport> Decode(const std::string &text, TDateTime parseStart = ParseStart) {
    TMETARReportArray list;
    if (!DecodeMETARReport(text, list, parseStart))
        return std::nullopt;
    EXPECT_EQ(list.size(), 1u);
    return list.back();
}

TMETARReport MustDecode(const std::string &text, TDateTime parseStart = ParseStart) {
    const std::optional<TMETARReport> r = Decode(text, parseStart);
    EXPECT_TRUE(r) << text;
    return r.value_or(TMETARReport{});
}

TEST(METARDecode, ReferenceReport) {
    const TMETARReport r = MustDecode(Reference);
    EXPECT_EQ(r.cccc.view(), "KXYZ");
    EXPECT_EQ(r.time, At(2024, 5, 12, 18, 53));
    EXPECT_EQ(r.wDir, 270);
    EXPECT_EQ(r.wspeed, 10);
    EXPECT_EQ(r.wgust, metar::MissingByte);
    EXPECT_EQ(r.wxType, 2);
    EXPECT_EQ(r.temp, 12);
    EXPECT_EQ(r.dewpt, 8);
    EXPECT_FLOAT_EQ(r.alti, 29.92f * 33.8638866667183f);
    EXPECT_EQ(r.dRH, 77);
    EXPECT_EQ(r.dHIndex, 53);                        // 53.6 °F with RH 77: the simple formula
    EXPECT_EQ(r.dWChill, metar::MissingTemperature); // 53.6 °F is above 50
}

// The record of the reference report, byte by byte (time 45424 + 18:53 as a little-endian double,
// 1013.2075 hPa as a little-endian float).
TEST(METARDecode, RecordBytesMatchTheLayout) {
    const std::array<uint8_t, 40> expected = {
        0x04, 'K',  'X',  'Y',  'Z',  0x00, 0x00, 0x00, // cccc, zero
        0x2e, 0xd8, 0x82, 0x2d, 0x19, 0x2e, 0xe6, 0x40, // time
        0x0a, 0xff, 0x0e, 0x01,                         // wspeed 10, wgust missing, wDir 270
        0x02, 0x00, 0x0c, 0x00, 0x08, 0x00, 0x00, 0x00, // wxType 2, zero, temp 12, dewpt 8, zero
        0x48, 0x4d, 0x7d, 0x44,                         // alti
        0x4d, 0x00, 0xff, 0x7f, 0x35, 0x00, 0x00, 0x00, // dRH 77, zero, dWChill missing, dHIndex 53, zero
    };
    std::array<uint8_t, 40> bytes{};
    MustDecode(Reference).Write(bytes);
    EXPECT_EQ(bytes, expected);

    TByteReader reader(bytes.data(), bytes.size());
    TMETARReport back;
    ASSERT_TRUE(TMETARReport::Read(reader, back));
    EXPECT_EQ(back, MustDecode(Reference));
    EXPECT_FALSE(TMETARReport::Read(reader, back)); // nothing after the record
}

TEST(METARDecode, StationRecordBytes) {
    TMETARStation s;
    s.name.assign("KOKC");
    s.lat = 35.3931f;
    s.lon = -97.6007f;
    s.prominence = 3;
    std::array<uint8_t, 20> bytes{};
    s.Write(bytes);
    const std::array<uint8_t, 20> expected = {0x04, 'K',  'O',  'K',  'C',  0,    0,    0,    0x89, 0x92,
                                              0x0d, 0x42, 0x8f, 0x33, 0xc3, 0xc2, 0x03, 0x00, 0x00, 0x00};
    EXPECT_EQ(bytes, expected);
}

struct WindCase {
    const char *group;
    int direction, speed, gust;
};

TEST(METARDecode, WindGroups) {
    const WindCase cases[] = {
        {"27010KT", 270, 10, 255},    {"27015G25KT", 270, 15, 25},  {"270115G130KT", 270, 115, 130},
        {"VRB03KT", 65534, 3, 255},   {"00000KT", 0, 0, 255},       {"/////KT", 65535, 255, 255},
        {"27008MPS", 270, 16, 255},   {"27008G12MPS", 270, 16, 23}, {"2X010KT", 65535, 255, 255},
        {"27010G//KT", 270, 10, 255}, {"270KT", 65535, 255, 255},   {"27A10KT", 65535, 255, 255},
    };
    for (const WindCase &c : cases) {
        TMETARReport r;
        DecodeMETARWind(r, c.group);
        EXPECT_EQ(r.wDir, c.direction) << c.group;
        EXPECT_EQ(r.wspeed, c.speed) << c.group;
        EXPECT_EQ(r.wgust, c.gust) << c.group;
    }
}

struct TemperatureCase {
    const char *groups;
    int temp, dew;
    float alti;
};

TEST(METARDecode, TemperatureAndAltimeterGroups) {
    const TemperatureCase cases[] = {
        {"M05/M12 Q1008", -5, -12, 1008.0f},
        {"05/ A2992", 5, 32767, static_cast<float>(2992 / 100.0 * 33.8638866667183)},
        {"M05/M12 A299", -5, -12, 0.0f},
        {"M05/M12 A29X2", -5, -12, 0.0f},
        {"M05/M12", -5, -12, 0.0f},
        {"17/16 Q1022=", 17, 16, 1022.0f}, // the report's end marker is not part of the group
    };
    for (const TemperatureCase &c : cases) {
        const TMETARReport r = MustDecode(std::string("KXYZ 121853Z 27010KT 10SM CLR ") + c.groups);
        EXPECT_EQ(r.temp, c.temp) << c.groups;
        EXPECT_EQ(r.dewpt, c.dew) << c.groups;
        EXPECT_FLOAT_EQ(r.alti, c.alti) << c.groups;
    }
}

struct WeatherCase {
    const char *text;
    int code;
};

TEST(METARDecode, WeatherCodes) {
    const WeatherCase cases[] =
        {
            {"-RA ", 2},   {"+TSRA ", 26}, {"TS ", 22},          {"VCSH ", 0},
            {"FZFG ", 20}, {"-FZDZ ", 16}, {"SHRASN ", 12},      {"FC +TSRA ", 43},
            {"+SN ", 10},  {"GS ", 11},    {"-DZ ", 5},          {"FZRA ", 14},
            {"BR ", 19},   {"HZ ", 0},     {"-RA BR HZ FG ", 2}, {"-RA BR HZ FG  ", 0}, // 14 characters with its blanks
            {"", 0},
        };
    for (const WeatherCase &c : cases)
        EXPECT_EQ(METARWeatherCode(c.text), c.code) << '"' << c.text << '"';
}

TEST(METARDecode, WeatherBetweenVisibilityAndSky) {
    EXPECT_EQ(MustDecode("KXYZ 121853Z 27010KT 1 1/2SM -SN BR BKN020 OVC035 12/08 A2992").wxType, 8);
    EXPECT_EQ(MustDecode("KXYZ 121853Z 27010KT 10SM CLR 12/08 A2992").wxType, metar::MissingByte);
    EXPECT_EQ(MustDecode("KXYZ 121853Z 27010KT 10SM BKN020 OVC035 12/08 A2992").wxType, metar::MissingByte);
    EXPECT_EQ(MustDecode("KXYZ 121853Z 27010KT 10SM VCSH BKN020 12/08 A2992").wxType, 0);
}

// A runway visual range before the temperature is neither the temperature group nor weather.
TEST(METARDecode, RunwayVisualRangeIsNotTheTemperature) {
    const TMETARReport r = MustDecode("KXYZ 121853Z 27010KT 1/2SM R27/1600FT -SN BKN020 M02/M04 A2992");
    EXPECT_EQ(r.temp, -2);
    EXPECT_EQ(r.dewpt, -4);
    EXPECT_FLOAT_EQ(r.alti, static_cast<float>(29.92 * 33.8638866667183));
    EXPECT_EQ(r.wxType, 8);
    const TMETARReport metric = MustDecode("EHSB 121425Z 22010KT 1200 R27/P1600U -DZ BKN003 07/07 Q1016");
    EXPECT_EQ(metric.temp, 7);
    EXPECT_EQ(metric.alti, 1016.0f);
}

// A fraction in the remarks (hail size) is never read as the temperature of a report that has none.
TEST(METARDecode, RemarksAreNotRead) {
    const TMETARReport r = MustDecode("KXYZ 121853Z 27010KT 10SM BKN020 RMK GR 1/2");
    EXPECT_EQ(r.temp, metar::MissingTemperature);
    EXPECT_EQ(r.alti, 0.0f);
    EXPECT_EQ(r.wxType, metar::MissingByte);
}

TEST(METARDecode, ModifierMovesTheWindGroup) {
    EXPECT_EQ(MustDecode("KXYZ 121853Z AUTO 27010KT 10SM CLR 12/08 A2992").wspeed, 10);
    EXPECT_EQ(MustDecode("KXYZ 121853Z COR 27010KT 10SM CLR 12/08 A2992").wDir, 270);
    // Runs of blanks separate groups like one blank.
    const TMETARReport r = MustDecode("KXYZ 121853Z  27010KT 10SM CLR 22/15  A2979");
    EXPECT_EQ(r.wDir, 270);
    EXPECT_FLOAT_EQ(r.alti, static_cast<float>(29.79 * 33.8638866667183));
}

TEST(METARDecode, ReportsNotShapedLikeReportsAreIgnored) {
    for (const char *text : {"KXYZ 1218Z 27010KT 10SM", "KXYZ 121853Z", "METAR KXYZ 121853Z 27010KT",
                             "KXYZ 121853X 27010KT 10SM", "KXYZ 12AB53Z 27010KT 10SM", "KXYZ 122553Z 27010KT 10SM",
                             "KXYZ 001853Z 27010KT 10SM", "KXYZ 121860Z 27010KT 10SM", "QQQQ O81354Z AUTO 17027G37KT="})
        EXPECT_FALSE(Decode(text)) << text;
}

struct DateCase {
    const char *report;
    TDateTime parseStart;
    std::optional<TDateTime> time;
};

TEST(METARDecode, ReportTimesFallInTheParseMonthOrTheOneBefore) {
    const DateCase cases[] = {
        {"KXYZ 302353Z 27010KT", At(2024, 5, 1, 0, 10), At(2024, 4, 30, 23, 53)},
        {"KXYZ 302353Z 27010KT", At(2024, 1, 1, 0, 10), At(2023, 12, 30, 23, 53)},
        {"KXYZ 010105Z 27010KT", At(2024, 1, 1, 0, 10), At(2024, 1, 1, 1, 5)},   // within the hour ahead
        {"KXYZ 010111Z 27010KT", At(2024, 1, 1, 0, 10), At(2023, 12, 1, 1, 11)}, // 61 minutes ahead
        {"KXYZ 311200Z 27010KT", At(2024, 5, 10, 0, 0), std::nullopt},           // 31 April does not exist
        {"KXYZ 311200Z 27010KT", At(2024, 6, 10, 0, 0), At(2024, 5, 31, 12, 0)},
    };
    for (const DateCase &c : cases) {
        const std::optional<TMETARReport> r = Decode(c.report, c.parseStart);
        ASSERT_EQ(r.has_value(), c.time.has_value()) << c.report;
        if (r) {
            EXPECT_EQ(r->time, *c.time) << c.report;
        }
    }
}

TEST(METARDecode, DerivedValues) {
    // 35 °C over 25 °C: RH 56.3, the regression gives 110 °F.
    const TMETARReport hot = MustDecode("KXYZ 121853Z 27010KT 10SM CLR 35/25 A2992");
    EXPECT_EQ(hot.dRH, 56);
    EXPECT_EQ(hot.dHIndex, 110);
    // Wind chill from 3 kt on, at 50 °F and below.
    EXPECT_EQ(MustDecode("KXYZ 121853Z 27002KT 10SM CLR 10/M05").dWChill, metar::MissingTemperature);
    EXPECT_EQ(MustDecode("KXYZ 121853Z 27003KT 10SM CLR 10/M05").dWChill, 49);
    EXPECT_EQ(MustDecode("KXYZ 121853Z 27003KT 10SM CLR 11/M05").dWChill, metar::MissingTemperature);
    EXPECT_EQ(MustDecode("KXYZ 121853Z 27010KT 10SM CLR M05/M09").dWChill, 12); // 11.72 °F
    // No dew point: no humidity or heat index; no temperature: nothing derived.
    const TMETARReport dry = MustDecode("KXYZ 121853Z 27010KT 10SM CLR 05/ A2992");
    EXPECT_EQ(dry.dRH, metar::MissingByte);
    EXPECT_EQ(dry.dHIndex, metar::MissingTemperature);
    EXPECT_EQ(MustDecode("KXYZ 121853Z 27010KT 10SM CLR").dRH, metar::MissingByte);
}

// Every report of the real bulletins, counted by hand: collective.txt holds 14 report texts, of which
// QQQQ 081354Z (two groups), QQQQ O81354Z (letter O in the day) and 1QQQ 081354Z (a station starting
// with a digit) are not reports; first.txt holds 2,
// badchars.txt 3, and the old SA-format bulletin none.
TEST(METARDecode, FixtureBulletins) {
    struct Bulletin {
        const char *file;
        size_t texts, decoded;
        TDateTime parseStart;
    };
    const Bulletin bulletins[] = {{"collective.txt", 14, 11, At(2024, 5, 8, 14, 30)},
                                  {"first.txt", 2, 2, At(2024, 1, 1, 0, 30)},
                                  {"badchars.txt", 3, 3, At(2024, 5, 3, 21, 10)},
                                  {"sa.txt", 0, 0, At(2024, 5, 24, 14, 10)}};
    for (const Bulletin &b : bulletins) {
        const std::vector<std::string> texts = metar::SplitBulletinText(metartest::ReadFixture(b.file));
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), "!");
        EXPECT_EQ(texts.size() - 1, b.texts) << b.file;
        TMETARReportArray list;
        for (size_t i = 0; i + 1 < texts.size(); ++i)
            DecodeMETARReport(texts[i], list, b.parseStart);
        EXPECT_EQ(list.size(), b.decoded) << b.file;
    }
    // Spot checks against the texts: the month before for a report dated the 30th read on the 1st;
    // single-blank continuation lines and the "=" ending keep the altimeter.
    const std::vector<std::string> first = metar::SplitBulletinText(metartest::ReadFixture("first.txt"));
    EXPECT_EQ(MustDecode(first[0], At(2024, 1, 1, 0, 30)).time, At(2023, 12, 30, 23, 52));
    const std::vector<std::string> bad = metar::SplitBulletinText(metartest::ReadFixture("badchars.txt"));
    const TMETARReport hryr = MustDecode(bad[1], At(2024, 5, 3, 21, 10));
    EXPECT_EQ(hryr.cccc.view(), "HRYR");
    EXPECT_EQ(hryr.temp, 21);
    EXPECT_EQ(hryr.alti, 1021.0f);
    const std::vector<std::string> collective = metar::SplitBulletinText(metartest::ReadFixture("collective.txt"));
    const TMETARReport kmia = MustDecode(collective[1], At(2024, 5, 8, 14, 30));
    EXPECT_EQ(kmia.wxType, 43); // +FC +TSRA BR
    EXPECT_EQ(kmia.wgust, 45);
    const TMETARReport kest = MustDecode(collective[6], At(2024, 5, 8, 14, 30));
    EXPECT_EQ(kest.cccc.view(), "KEST");
    EXPECT_FLOAT_EQ(kest.alti, static_cast<float>(29.79 * 33.8638866667183));
}

} // namespace
