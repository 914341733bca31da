// The shared unit: value types every subsystem passes around, text and number routines with the
// program's fixed format ("." as decimal separator), compass directions and US state codes.
//
// Time (NowUTC, clock check), the data folder with files and archives, and the geodesy and colour
// routines have headers of their own, included here so one include gives the whole unit.
#pragma once

#include <atomic>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Days since 1899-12-30 as a double; the fraction is the time of day.
using TDateTime = double;

struct TFloatPoint {
    double X = 0, Y = 0, Z = 0;
};

struct T2DFloatPoint {
    double X = 0, Y = 0;
};

struct T2DFloatPointSingle {
    float X = 0, Y = 0;
};

// Extents of shapes, tiles and labels. TopLeft and BottomRight are the same storage seen as points.
struct TFloatRect {
    float Left = 0, Top = 0, Right = 0, Bottom = 0;

    T2DFloatPointSingle TopLeft() const { return {Left, Top}; }
    T2DFloatPointSingle BottomRight() const { return {Right, Bottom}; }
    void SetTopLeft(T2DFloatPointSingle p) { Left = p.X, Top = p.Y; }
    void SetBottomRight(T2DFloatPointSingle p) { Right = p.X, Bottom = p.Y; }
};

// A camera position and attitude (longitude and latitude, their scaled radian forms, distance,
// tilt, swivel and look-at); the renderer's camera gives the fields their meaning.
struct TCameraFloatPoint {
    float X = 0, Y = 0, Z = 0, XRot = 0, YRot = 0;
    double ZPos = 0;
    float Tilt = 0, Swivel = 0, LookAtYZ = 0, LookAtX = 0;
};

using TVector = std::vector<double>;
using TExplodeArray = std::vector<std::string>;
using TExplodeArrayW = std::vector<std::wstring>;

// Set when the program is shutting down; every worker loop ends when it sees it.
extern std::atomic<bool> ApplicationClosing;

namespace core {

// A text that should have been a number. The message is the program's own wording.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file-system operation that a writing routine could not carry out.
class EFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Shortest decimal text of a number with "." as separator ("127.5", "3", "-0.25").
std::string FloatToText(double value);
std::string SingleToText(float value);

// ASCII case helpers; texts of the program are compared without regard to the user's locale.
std::string LowerCaseAscii(std::string_view text);
std::string UpperCaseAscii(std::string_view text);
bool SameTextAscii(std::string_view a, std::string_view b);
std::string TrimBlanks(std::string_view text);

} // namespace core

// Makers.
TFloatPoint MakeFloatPoint(double X, double Y, double Z);
T2DFloatPoint Make2DFloatPoint(double X, double Y);
T2DFloatPointSingle Make2DFloatPointSingle(double X, double Y);
T2DFloatPointSingle Make2DFloatPointFromSingles(float X, float Y);
TFloatRect MakeFloatRect(double Left, double Top, double Right, double Bottom);

// Generic searches over any random-access sequence (vector, array, span, initializer list).
class TArrayUtil {
public:
    TArrayUtil() = delete;

    // The first index at or after max(StartIndex, 0) whose element equals Item; -1 when none.
    template <class Values, class T> static int IndexOf(const Values& values, const T& item, int startIndex = 0) {
        const int count = static_cast<int>(std::size(values));
        for (int i = startIndex < 0 ? 0 : startIndex; i < count; ++i)
            if (std::data(values)[i] == item)
                return i;
        return -1;
    }

    template <class Values, class T> static bool Contains(const Values& values, const T& item) {
        return IndexOf(values, item) >= 0;
    }

    // Binary search of an ascending sequence: True when found, with FoundIndex set to its index;
    // otherwise False with FoundIndex set to where Item would be inserted.
    template <class Values, class T> static bool BinarySearch(const Values& values, const T& item, int& foundIndex) {
        int low = 0, high = static_cast<int>(std::size(values)) - 1;
        while (low <= high) {
            const int mid = low + (high - low) / 2;
            const auto& v = std::data(values)[mid];
            if (v < item)
                low = mid + 1;
            else if (item < v)
                high = mid - 1;
            else {
                foundIndex = mid;
                return true;
            }
        }
        foundIndex = low;
        return false;
    }
};

// Splitting and cutting texts. Explode always gives at least one element: an empty text gives one
// empty element and a trailing separator a final empty element.
TExplodeArray Explode(std::string_view Separator, std::string_view Text);
TExplodeArrayW ExplodeW(std::wstring_view Separator, std::wstring_view Text);
std::string TextAfterLastDelimiter(std::string_view Text, std::string_view Delimiters);
std::string TextBetween(std::string_view Text, std::string_view StartMarker, std::string_view EndMarker);
std::string StripQuotes(std::string_view Text);
std::string CapitalizeWords(std::string_view Text);
std::string WrapTextLines(std::string_view Text, int MaxCol);

// Numbers with "." as decimal separator. AnsiStrToInt and AnsiStrToSingle raise core::EConvertError.
int32_t AnsiStrToInt(std::string_view Text);
float AnsiStrToSingle(std::string_view Text);
bool TryAnsiStrToDouble(std::string_view Text, double& Value);
bool TryAnsiStrToSingle(std::string_view Text, float& Value);
bool ContainsDigit(std::string_view Text);
bool IsDigitChar(char C);
uint32_t ByteSwap32(uint32_t Value);

// Directions and codes.
std::string DirectionToCompassText(int Degrees, bool AllowVariable);
uint8_t StateCodeToFIPS(std::string_view Code);

// Threads.
bool WaitForFlagClear(const std::atomic<bool>& Busy, uint32_t TimeoutMs);
void SetFPUDoublePrecision();
void DebugNoOp();

#include "core/globals_files.h"
#include "core/globals_geo.h"
#include "core/globals_time.h"
