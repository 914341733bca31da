// Text, number, direction and code routines of the shared unit.
#include "core/globals.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace {

struct ExplodeCase {
    std::string separator, text;
    TExplodeArray parts;
};

TEST(GlobalsText, ExplodeKeepsEmptyPiecesAndMatchesWholeSeparators) {
    const ExplodeCase cases[] = {
        {",", "a,b,", {"a", "b", ""}},
        {",", "", {""}},
        {"||", "x||y", {"x", "y"}},
        {",", "no separator", {"no separator"}},
        {",", ",", {"", ""}},
        {"||", "a|b||c", {"a|b", "c"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Explode(c.separator, c.text), c.parts) << c.text;
    EXPECT_EQ(ExplodeW(L",", L"a,b,"), (TExplodeArrayW{L"a", L"b", L""}));
}

TEST(GlobalsText, CuttingRoutines) {
    EXPECT_EQ(TextAfterLastDelimiter("dir/a/b/ls", "/"), "ls");
    EXPECT_EQ(TextAfterLastDelimiter("plain", "/"), "plain");
    EXPECT_EQ(TextAfterLastDelimiter("a\\b/c", "/\\"), "c");

    EXPECT_EQ(TextBetween("key=<one> end <two>", "<", ">"), "one");
    EXPECT_EQ(TextBetween("key=<one end", "<", ">"), "one end");
    // The first end marker of the whole text counts only when it lies after the start marker.
    EXPECT_EQ(TextBetween("a>b<c>d", "<", ">"), "c>d");

    EXPECT_EQ(StripQuotes("\"abc\""), "abc");
    EXPECT_EQ(StripQuotes("\"abc"), "\"abc");
    EXPECT_EQ(StripQuotes("\""), "");
    EXPECT_EQ(StripQuotes("abc"), "abc");
}

TEST(GlobalsText, CapitalizeWordsStartsWordsOnlyAfterBlanksAndLineBreaks) {
    EXPECT_EQ(CapitalizeWords("SEVERE THUNDERSTORM warning"), "Severe Thunderstorm Warning");
    EXPECT_EQ(CapitalizeWords("line one\r\nline two"), "Line One\r\nLine Two");
    EXPECT_EQ(CapitalizeWords("(a b"), "(a B");
    EXPECT_EQ(CapitalizeWords("x-ray 1st"), "X-ray 1st");
}

TEST(GlobalsText, WrapTextLinesCutsAfterTheLastBreakCharacter) {
    struct Case {
        std::string text;
        int maxCol;
        std::string wrapped;
    } cases[] = {
        {"aaa bbb ccc", 7, "aaa bbb \r\nccc"},
        {"aaaa bbbb", 4, "aaaa \r\nbbbb"},
        {"short", 20, "short"},
        {"averyveryverylongword next", 5, "averyveryverylongword \r\nnext"},
        {"north-east wind", 8, "north-\r\neast \r\nwind"},
        {"one two\r\nthree four", 9, "one two\r\nthree \r\nfour"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WrapTextLines(c.text, c.maxCol), c.wrapped) << c.text;
}

TEST(GlobalsNumbers, AnsiStrToIntReadsDecimalAndHexadecimal) {
    const std::pair<std::string, int32_t> good[] = {
        {"  -42", -42}, {"$1F", 31}, {"0x1f", 31}, {"0X1F", 31}, {"+7", 7},
        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"$FFFFFFFF", -1}, {"-$10", -16},
    };
    for (const auto& [text, value] : good)
        EXPECT_EQ(AnsiStrToInt(text), value) << text;

    const std::string bad[] = {"2147483648", "-2147483649", "12a", "", " ", "$", "0x", "1 ", "1.5", "$1G"};
    for (const auto& text : bad) {
        try {
            AnsiStrToInt(text);
            ADD_FAILURE() << "no error for '" << text << "'";
        } catch (const core::EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid integer value");
        }
    }
}

TEST(GlobalsNumbers, FloatsUseThePointWhateverTheLocale) {
    double d = 0;
    EXPECT_TRUE(TryAnsiStrToDouble("3.25", d));
    EXPECT_DOUBLE_EQ(d, 3.25);
    EXPECT_TRUE(TryAnsiStrToDouble(" -1.5e3 ", d));
    EXPECT_DOUBLE_EQ(d, -1500);
    EXPECT_TRUE(TryAnsiStrToDouble(".5", d));
    EXPECT_DOUBLE_EQ(d, 0.5);
    for (const char* text : {"3,25", "", "abc", "inf", "nan", "0x10", "1.5x"})
        EXPECT_FALSE(TryAnsiStrToDouble(text, d)) << text;

    float f = 0;
    EXPECT_TRUE(TryAnsiStrToSingle("127.5", f));
    EXPECT_FLOAT_EQ(f, 127.5f);
    EXPECT_FALSE(TryAnsiStrToSingle("1e60", f)); // beyond single precision
    EXPECT_FLOAT_EQ(AnsiStrToSingle("0.25"), 0.25f);
    EXPECT_THROW(AnsiStrToSingle("x"), core::EConvertError);

    EXPECT_EQ(core::FloatToText(127.5), "127.5");
    EXPECT_EQ(core::FloatToText(3), "3");
}

TEST(GlobalsNumbers, DigitsAndByteOrder) {
    EXPECT_TRUE(ContainsDigit("KTLX 5"));
    EXPECT_FALSE(ContainsDigit("KTLX"));
    EXPECT_TRUE(IsDigitChar('0'));
    EXPECT_FALSE(IsDigitChar('a'));
    EXPECT_EQ(ByteSwap32(0x11223344u), 0x44332211u);
}

TEST(GlobalsCodes, CompassDirections) {
    const std::tuple<int, bool, std::string> cases[] = {
        {-90, false, "E"}, {22, false, "N"},  {23, false, "NE"},  {0, true, "VB"},   {360, true, "VB"},
        {0, false, "N"},   {337, false, "NW"}, {338, false, "N"}, {180, false, "S"}, {270, false, "W"},
        {-45, false, "NE"}, {405, false, "NE"}, {135, false, "SE"}, {225, false, "SW"},
    };
    for (const auto& [degrees, variable, text] : cases)
        EXPECT_EQ(DirectionToCompassText(degrees, variable), text) << degrees;
}

TEST(GlobalsCodes, StateCodes) {
    const std::pair<std::string, int> cases[] = {{"TX", 48}, {"tx", 0}, {"DC", 11}, {"PR", 72}, {"VI", 78},
                                                 {"AL", 1},  {"WY", 56}, {"TXA", 48}, {"T", 0}, {"GU", 0}};
    for (const auto& [code, fips] : cases)
        EXPECT_EQ(StateCodeToFIPS(code), fips) << code;
}

TEST(GlobalsArrays, IndexOfContainsAndBinarySearch) {
    const std::vector<int> values{4, 8, 15, 16, 23, 42};
    EXPECT_EQ(TArrayUtil::IndexOf(values, 15), 2);
    EXPECT_EQ(TArrayUtil::IndexOf(values, 15, 3), -1);
    EXPECT_EQ(TArrayUtil::IndexOf(values, 4, -5), 0);
    EXPECT_EQ(TArrayUtil::IndexOf(std::vector<int>{}, 1), -1);
    EXPECT_TRUE(TArrayUtil::Contains(std::vector<std::string>{"KTLX", "KFWS"}, std::string("KFWS")));
    EXPECT_FALSE(TArrayUtil::Contains(std::array<int, 2>{1, 2}, 3));
    int index = -1;
    EXPECT_TRUE(TArrayUtil::BinarySearch(values, 23, index));
    EXPECT_EQ(index, 4);
    EXPECT_FALSE(TArrayUtil::BinarySearch(values, 17, index));
    EXPECT_EQ(index, 4);
}

TEST(GlobalsThreads, WaitForFlagClear) {
    std::atomic<bool> busy{false};
    EXPECT_TRUE(WaitForFlagClear(busy, 0));
    busy = true;
    EXPECT_FALSE(WaitForFlagClear(busy, 120));
    std::thread clearer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        busy = false;
    });
    EXPECT_TRUE(WaitForFlagClear(busy, 10000));
    clearer.join();
}

TEST(GlobalsMakers, RoundToSinglePrecision) {
    const T2DFloatPointSingle p = Make2DFloatPointSingle(-97.123456789, 35.5);
    EXPECT_EQ(p.X, static_cast<float>(-97.123456789));
    const TFloatRect r = MakeFloatRect(1, 2, 3, 4);
    EXPECT_EQ(r.TopLeft().X, 1.0f);
    EXPECT_EQ(r.BottomRight().Y, 4.0f);
}

} // namespace
