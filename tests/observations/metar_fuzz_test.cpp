// Damaged reports and bulletins: decoding never reads outside its input and keeps its fields in range.
#include "metar_test_support.h"

#include <random>

namespace {

using metartest::At;

// Mutations of a text: characters replaced by report-like or arbitrary bytes, inserted, removed, groups
// doubled, the text cut short.
std::string Mutate(std::string text, std::mt19937 &random) {
    static constexpr std::string_view alphabet = "0123456789/MGKTVRBASCOLNWEPQZ =-+.\r\n";
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits; ++e) {
        const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
        const char c = random() % 4 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()];
        switch (random() % 5) {
        case 0:
            if (at < text.size())
                text[at] = c;
            break;
        case 1:
            text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
            break;
        case 2:
            if (at < text.size())
                text.erase(at, 1 + random() % 4);
            break;
        case 3: {
            const size_t end = text.find(' ', at);
            text.insert(at, text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1));
            break;
        }
        default:
            text.resize(at);
        }
    }
    return text;
}

void CheckRanges(const TMETARReport &r) {
    EXPECT_EQ(r.cccc.length, 4);
    EXPECT_TRUE(r.wDir <= 999 || r.wDir == metar::VariableDirection || r.wDir == metar::MissingDirection);
    EXPECT_TRUE(r.temp == metar::MissingTemperature || (r.temp >= -99 && r.temp <= 99));
    EXPECT_TRUE(r.dewpt == metar::MissingTemperature || (r.dewpt >= -99 && r.dewpt <= 99));
    EXPECT_TRUE(r.wxType <= 43 || r.wxType == metar::MissingByte);
    EXPECT_TRUE(r.alti >= 0 && r.alti < 10000 * 33.9);
}

TEST(METARFuzz, DamagedReportsAndBulletins) {
    std::vector<std::string> bulletins;
    for (const char *file : {"collective.txt", "first.txt", "badchars.txt", "sa.txt"})
        bulletins.push_back(metartest::ReadFixture(file));
    std::vector<std::string> reports;
    for (const std::string &b : bulletins)
        for (const std::string &text : metar::SplitBulletinText(b))
            reports.push_back(text);
    reports.push_back("KXYZ 121853Z AUTO 270115G130MPS 1 1/2SM R27/P6000FT +FC -FZDZSN VV002 M05/M12 Q1008");
    // Reports cut where failed transfers were seen to cut them, and an oversized visibility.
    reports.push_back("KALO 010001Z AUTO 17027G3");
    reports.push_back("KSPS 302352Z 10015KT 10SM TSGRRA BKN022CB BKN050 BKN200 25/1");
    reports.push_back("KXYZ 121853Z 27010KT 99999999999SM R27/P600 CLR 12/08 A2992");
    const TDateTime starts[] = {At(2024, 1, 1, 0, 5), At(2024, 3, 1, 0, 30), At(2024, 5, 8, 14, 30),
                                At(2023, 12, 31, 23, 59)};

    std::mt19937 random(20240508);
    size_t decoded = 0;
    for (int i = 0; i < 60000; ++i) {
        const std::string text = Mutate(reports[random() % reports.size()], random);
        TMETARReportArray list;
        if (DecodeMETARReport(text, list, starts[random() % std::size(starts)])) {
            ++decoded;
            CheckRanges(list.back());
        }
        METARWeatherCode(text.substr(0, random() % 16));
    }
    EXPECT_GT(decoded, 1000u); // most damage leaves a report that still reads

    for (int i = 0; i < 3000; ++i) {
        const std::string bulletin = Mutate(Mutate(bulletins[random() % bulletins.size()], random), random);
        const std::vector<std::string> texts = metar::SplitBulletinText(bulletin);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), "!");
        TMETARReportArray list;
        for (const std::string &text : texts)
            DecodeMETARReport(text, list, starts[0]);
    }
}

// Hour files and station tables of any size read without going past their end.
TEST(METARFuzz, TruncatedRecords) {
    std::array<uint8_t, 40> record{};
    TMETARReport r;
    r.cccc.assign("KXYZ");
    r.Write(record);
    for (size_t size = 0; size <= record.size(); ++size) {
        TByteReader reader(record.data(), size);
        TMETARReport back;
        EXPECT_EQ(TMETARReport::Read(reader, back), size == record.size()) << size;
    }
    // A length byte above the field's size never reads past the field.
    record[0] = 200;
    TByteReader reader(record.data(), record.size());
    TMETARReport back;
    ASSERT_TRUE(TMETARReport::Read(reader, back));
    EXPECT_EQ(back.cccc.view().size(), 4u);
}

} // namespace
