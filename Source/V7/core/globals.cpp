/*
 * Supplies the helpers for text, number conversion, points and compass directions that the program
 * shares, and the flag that tells of its closing. Letter case and digits are handled as plain
 * ASCII, so results do not depend on the locale. Text to floating point runs through ParseDecimal:
 * the Try functions report bad input as false, while AnsiStrToSingle and AnsiStrToInt throw
 * EConvertError. Apart from the closing flag the functions keep no state between calls, and only
 * WaitForFlagClear blocks.
 */
#include "core/globals.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

// Atomic, so threads can poll it without a lock.
std::atomic<bool> ApplicationClosing{false};

namespace core {

namespace {

// Without a precision, to_chars writes the shortest digits that read back as the same value of
// that type. The type therefore matters: 0.1f gives "0.1" as a float, but widened to double it
// would give "0.10000000149011612".
template <class Number> std::string ShortestText(Number value) {
    std::array<char, 64> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (ec != std::errc())
        return "0";
    return std::string(buffer.data(), end);
}

} // namespace

std::string FloatToText(double value) { return ShortestText(value); }
std::string SingleToText(float value) { return ShortestText(value); }

std::string LowerCaseAscii(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

std::string UpperCaseAscii(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

// Comparing sizes first avoids building two copies for texts that cannot match. Bytes outside A-Z
// and a-z must be identical, accented letters included.
bool SameTextAscii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && LowerCaseAscii(a) == LowerCaseAscii(b);
}

std::string TrimBlanks(std::string_view text) {
    // Like the program's trimming: every control character and blank at either end goes.
    size_t first = 0, last = text.size();
    // The cast keeps bytes from 0x80 up, such as those of UTF-8 letters, from counting as negative
    // where char is signed and being trimmed as blanks.
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ')
        --last;
    return std::string(text.substr(first, last - first));
}

} // namespace core

TFloatPoint MakeFloatPoint(double X, double Y, double Z) { return {X, Y, Z}; }
T2DFloatPoint Make2DFloatPoint(double X, double Y) { return {X, Y}; }
T2DFloatPointSingle Make2DFloatPointSingle(double X, double Y) {
    return {static_cast<float>(X), static_cast<float>(Y)};
}
T2DFloatPointSingle Make2DFloatPointFromSingles(float X, float Y) { return {X, Y}; }
TFloatRect MakeFloatRect(double Left, double Top, double Right, double Bottom) {
    return {static_cast<float>(Left), static_cast<float>(Top), static_cast<float>(Right), static_cast<float>(Bottom)};
}

namespace {

// Empty parts are kept: "a,,b" split at "," gives "a", "" and "b", a trailing separator adds an
// empty last part, and an empty text gives one empty part.
template <class Char> std::vector<std::basic_string<Char>> SplitText(std::basic_string_view<Char> separator,
                                                                     std::basic_string_view<Char> text) {
    std::vector<std::basic_string<Char>> parts;
    // An empty separator would be found at start each time without moving it on, and the loop
    // below would never end.
    if (separator.empty()) {
        parts.emplace_back(text);
        return parts;
    }
    size_t start = 0;
    for (;;) {
        const size_t found = text.find(separator, start);
        if (found == std::basic_string_view<Char>::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, found - start));
        start = found + separator.size();
    }
}

} // namespace

TExplodeArray Explode(std::string_view Separator, std::string_view Text) { return SplitText(Separator, Text); }

TExplodeArrayW ExplodeW(std::wstring_view Separator, std::wstring_view Text) { return SplitText(Separator, Text); }

// Delimiters is a set of single characters, not one marker: "dir/file.dat" with "/." gives "dat".
// A text ending in a delimiter gives an empty result.
std::string TextAfterLastDelimiter(std::string_view Text, std::string_view Delimiters) {
    const size_t found = Text.find_last_of(Delimiters);
    if (found == std::string_view::npos)
        return std::string(Text);
    return std::string(Text.substr(found + 1));
}

// Without the start marker the result is empty; without a usable end marker it is the whole rest.
// For "b]a[x]" between "[" and "]", the first "]" lies before the start, so the result is "x]".
std::string TextBetween(std::string_view Text, std::string_view StartMarker, std::string_view EndMarker) {
    const size_t start = Text.find(StartMarker);
    if (start == std::string_view::npos)
        return {};
    const size_t from = start + StartMarker.size();
    // The end marker counts only when its first occurrence in the whole text lies after the start.
    const size_t end = EndMarker.empty() ? std::string_view::npos : Text.find(EndMarker);
    if (end != std::string_view::npos && end >= from)
        return std::string(Text.substr(from, end - from));
    return std::string(Text.substr(from));
}

std::string StripQuotes(std::string_view Text) {
    // Removes one pair at most. A lone quote is both first and last character and becomes an empty
    // text.
    if (!Text.empty() && Text.front() == '"' && Text.back() == '"') {
        if (Text.size() == 1)
            return {};
        return std::string(Text.substr(1, Text.size() - 2));
    }
    return std::string(Text);
}

// Only a blank, CR or LF starts a new word, so "NORTH-WEST" becomes "North-west". A digit or sign
// uses up the word start: "3RD" becomes "3rd".
std::string CapitalizeWords(std::string_view Text) {
    std::string result = core::LowerCaseAscii(Text);
    bool wordStart = true;
    for (char& c : result) {
        if (c == ' ' || c == '\r' || c == '\n') {
            wordStart = true;
            continue;
        }
        if (wordStart && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        wordStart = false;
    }
    return result;
}

// The break character stays at the end of the line it closes. "abc def gh" with MaxCol 5 is cut
// when "e" makes column 6, giving "abc ", then "def ", then "gh". A blank just past the limit
// stays as well, so a line can hold MaxCol + 1 characters. MaxCol of zero or less turns wrapping
// off.
std::string WrapTextLines(std::string_view Text, int MaxCol) {
    // Greedy wrap: a line that grows past MaxCol is cut after the last blank, tab or hyphen seen in
    // it; a word longer than MaxCol stays whole. Existing CR LF pairs are kept and restart the count.
    const auto isBreak = [](char c) { return c == ' ' || c == '\t' || c == '-'; };
    std::string result;
    size_t lineStart = 0;
    size_t lastBreak = std::string_view::npos;
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') {
            result.append(Text.substr(lineStart, i + 2 - lineStart));
            ++i;
            lineStart = i + 1;
            lastBreak = std::string_view::npos;
            continue;
        }
        if (isBreak(Text[i]))
            lastBreak = i;
        const size_t column = i - lineStart + 1;
        if (MaxCol > 0 && column > static_cast<size_t>(MaxCol) && lastBreak != std::string_view::npos &&
            lastBreak > lineStart) {
            result.append(Text.substr(lineStart, lastBreak + 1 - lineStart));
            lineStart = lastBreak + 1;
            // The scan need not go back: lastBreak was the latest break, so none lies between the
            // new line start and i.
            lastBreak = std::string_view::npos;
            // No line end is added when the cut falls at the very end of the text.
            if (lineStart < Text.size())
                result.append("\r\n");
        }
    }
    if (lineStart < Text.size())
        result.append(Text.substr(lineStart));
    return result;
}

namespace {

[[noreturn]] void RaiseNotInteger(std::string_view text) {
    throw core::EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

[[noreturn]] void RaiseNotFloat(std::string_view text) {
    throw core::EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decimal numbers with "." and an optional exponent, blanks allowed around; no "inf", "nan" or hex.
bool ParseDecimal(std::string_view text, double& value) {
    size_t first = 0, last = text.size();
    while (first < last && text[first] == ' ')
        ++first;
    while (last > first && text[last - 1] == ' ')
        --last;
    std::string_view body = text.substr(first, last - first);
    bool negative = false;
    // from_chars does not accept a leading "+", so the sign is taken off here and applied at the
    // end. The next check then refuses a second sign, as in "--5".
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.empty() || !(IsDigitChar(body.front()) || body.front() == '.'))
        return false;
    for (char c : body)
        if (!(IsDigitChar(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
            return false;
    double parsed = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), parsed, std::chars_format::general);
    // The whole body must be used up: "1.2.3" stops after "1.2" and is refused. "1e400" fails as
    // out of range.
    if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(parsed))
        return false;
    value = negative ? -parsed : parsed;
    return true;
}

// Checked before narrowing, because converting a double beyond the float range is undefined.
bool SingleInRange(double value) {
    return std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max());
}

} // namespace

// Accepts leading blanks, one sign, then decimal digits or hexadecimal after "$" or "0x". Unlike
// ParseDecimal it refuses trailing blanks, so "12 " throws.
int32_t AnsiStrToInt(std::string_view Text) {
    size_t i = 0;
    while (i < Text.size() && Text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) {
        negative = Text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < Text.size() && Text[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < Text.size() && Text[i] == '0' && (Text[i + 1] == 'x' || Text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // Reached with nothing left to read by "", "-", "$" and "0x".
    if (i >= Text.size())
        RaiseNotInteger(Text);
    uint64_t magnitude = 0;
    for (; i < Text.size(); ++i) {
        const int digit = hex ? HexDigit(Text[i]) : (IsDigitChar(Text[i]) ? Text[i] - '0' : -1);
        if (digit < 0)
            RaiseNotInteger(Text);
        magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        // Testing after every digit keeps magnitude within 32 bits before the next multiplication,
        // so the 64-bit value cannot wrap however long the text is.
        if (magnitude > 0xFFFFFFFFull)
            RaiseNotInteger(Text);
    }
    if (hex) {
        // Hexadecimal texts carry the 32-bit pattern, so "$FFFFFFFF" is -1.
        const auto bits = static_cast<uint32_t>(magnitude);
        const auto value = static_cast<int32_t>(bits);
        // Negating as unsigned wraps in a defined way: "-$1" gives -1 and "-$FFFFFFFF" gives 1.
        return negative ? static_cast<int32_t>(0u - bits) : value;
    }
    if (negative) {
        // The negative side reaches one further than the positive, so "-2147483648" is valid. It
        // is negated in 64 bits because 2147483648 does not fit an int32_t.
        if (magnitude > 0x80000000ull)
            RaiseNotInteger(Text);
        return static_cast<int32_t>(-static_cast<int64_t>(magnitude));
    }
    // Decimal "4294967295" passes the loop but is refused here, although "$FFFFFFFF" is accepted
    // above.
    if (magnitude > 0x7FFFFFFFull)
        RaiseNotInteger(Text);
    return static_cast<int32_t>(magnitude);
}

float AnsiStrToSingle(std::string_view Text) {
    float value = 0;
    if (!TryAnsiStrToSingle(Text, value))
        RaiseNotFloat(Text);
    return value;
}

// Value is written only on success, so a caller can preset a default.
bool TryAnsiStrToDouble(std::string_view Text, double& Value) {
    double parsed = 0;
    if (!ParseDecimal(Text, parsed))
        return false;
    Value = parsed;
    return true;
}

// Parses as double and then narrows; a number too large for a float, such as "1e39", returns false
// and leaves Value alone.
bool TryAnsiStrToSingle(std::string_view Text, float& Value) {
    double parsed = 0;
    if (!ParseDecimal(Text, parsed) || !SingleInRange(parsed))
        return false;
    Value = static_cast<float>(parsed);
    return true;
}

bool ContainsDigit(std::string_view Text) {
    for (char c : Text)
        if (IsDigitChar(c))
            return true;
    return false;
}

bool IsDigitChar(char C) { return C >= '0' && C <= '9'; }

// Reverses the byte order: 0x11223344 becomes 0x44332211.
uint32_t ByteSwap32(uint32_t Value) {
    return (Value >> 24) | ((Value >> 8) & 0x0000FF00u) | ((Value << 8) & 0x00FF0000u) | (Value << 24);
}

std::string DirectionToCompassText(int Degrees, bool AllowVariable) {
    // Negative directions are mirrored, not wrapped.
    const int64_t magnitude = Degrees < 0 ? -static_cast<int64_t>(Degrees) : Degrees;
    // Full turns drop out, so 450 is treated as 90 and 360 as 0.
    const double a = static_cast<double>(magnitude % 360);
    if (AllowVariable && a == 0)
        return "VB";
    // Each sector spans 45 degrees around its direction. North lies across zero and needs both
    // tests: 338 to 359 and 0 to 22 are "N", while 23 is already "NE".
    if (a < 22.5 || a > 337.5)
        return "N";
    if (a < 67.5)
        return "NE";
    if (a < 112.5)
        return "E";
    if (a < 157.5)
        return "SE";
    if (a < 202.5)
        return "S";
    if (a < 247.5)
        return "SW";
    if (a < 292.5)
        return "W";
    return "NW";
}

// Only the first two characters count and they must be upper case: "TXZ123" gives 48, "tx" gives
// 0. Zero means no match, as no entry uses it.
uint8_t StateCodeToFIPS(std::string_view Code) {
    struct Entry {
        const char* code;
        uint8_t fips;
    };
    static constexpr Entry table[] = {
        {"AL", 1},  {"AK", 2},  {"AZ", 4},  {"AR", 5},  {"CA", 6},  {"CO", 8},  {"CT", 9},  {"DE", 10}, {"DC", 11},
        {"FL", 12}, {"GA", 13}, {"HI", 15}, {"ID", 16}, {"IL", 17}, {"IN", 18}, {"IA", 19}, {"KS", 20}, {"KY", 21},
        {"LA", 22}, {"ME", 23}, {"MD", 24}, {"MA", 25}, {"MI", 26}, {"MN", 27}, {"MS", 28}, {"MO", 29}, {"MT", 30},
        {"NE", 31}, {"NV", 32}, {"NH", 33}, {"NJ", 34}, {"NM", 35}, {"NY", 36}, {"NC", 37}, {"ND", 38}, {"OH", 39},
        {"OK", 40}, {"OR", 41}, {"PA", 42}, {"RI", 44}, {"SC", 45}, {"SD", 46}, {"TN", 47}, {"TX", 48}, {"UT", 49},
        {"VT", 50}, {"VA", 51}, {"WA", 53}, {"WV", 54}, {"WI", 55}, {"WY", 56}, {"PR", 72}, {"VI", 78},
    };
    if (Code.size() < 2)
        return 0;
    const std::string_view key = Code.substr(0, 2);
    for (const Entry& e : table)
        if (key == e.code)
            return e.fips;
    return 0;
}

// Returns true once Busy is clear and false if it is still set after the timeout. It polls every
// 50 ms on the calling thread, so it can overrun TimeoutMs by about one sleep.
bool WaitForFlagClear(const std::atomic<bool>& Busy, uint32_t TimeoutMs) {
    if (!Busy.load())
        return true;
    // The steady clock keeps the timeout right when the system time is changed during the wait.
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(TimeoutMs);
    while (Busy.load() && std::chrono::steady_clock::now() - start <= limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Read once more, so a flag cleared during the last sleep still counts as success.
    return !Busy.load();
}

// x86-64 computes doubles in SSE registers at double precision already; nothing to set.
void SetFPUDoublePrecision() {}

void DebugNoOp() {}
