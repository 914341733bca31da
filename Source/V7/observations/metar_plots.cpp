/*
 * Turns the hourly report buckets into station plots and works out what a plot shows at a given
 * map time. BuildMETARPlots filters the reports by parameter, groups them by station and walks the
 * station table, letting stations claim screen squares in turn. The plots hold bucket positions,
 * not copies of reports, so METARPlotAt has to be given the bucket set they were built from. It
 * finds the place in time, reads one or two reports and blends them. The remaining functions turn
 * values into sheet cells, icons, fade alpha and rollover text.
 */
#include "observations/metar_plots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string_view>
#include <unordered_map>

// A build fills the work array and requests a switch; the renderer draws the other array and makes
// the switch at the start of a frame.
TZRK4ResourceAlternator<TMETARPlotArray> METARPlotSet;
std::atomic<bool> METARRecomputing{false};

namespace metar {

namespace {

constexpr double KnotsToMph = 1.15077945;
constexpr double TwoHours = 2.0 / 24.0;
constexpr char DegreeSign = 127; // the map font draws it as the degree sign

double Fahrenheit(int16_t celsius) {
    // The missing mark is tested before converting, since the formula would turn it into an
    // ordinary-looking number.
    return celsius == MissingTemperature ? MissingPlotValue : celsius * 1.8 + 32;
}
double Whole(int16_t value) {
    return value == MissingTemperature ? MissingPlotValue : value;
}
double Mph(uint8_t knots) {
    return knots == MissingByte ? MissingPlotValue : knots * KnotsToMph;
}

bool Inside(const TPlotSquare &s, int x, int y) {
    return x >= s.left && x <= s.right && y >= s.top && y <= s.bottom;
}

// The report of an entry in the bucket set, or null when its bucket or position is gone.
const TMETARReport *EntryReport(const TMETARBucketSet &buckets, const TMETARRenderObjectDataIndex &e) {
    // Plots can outlive the contents of their buckets: a swap empties the old front set while
    // plots built from it may still be drawn. The bucket is tested first because it indexes the
    // array.
    if (e.bucket >= BucketCount || e.position >= buckets[e.bucket].size())
        return nullptr;
    return &buckets[e.bucket][e.position];
}

std::string Rounded(double v) {
    return std::to_string(static_cast<long long>(RoundHalfEven(v)));
}

} // namespace

double METARCellHalfSize(int Spacing, bool LargeFont) {
    // Spacing 0 gives 12 pixels, or 24 with the large font; spacing 100 doubles both.
    return (Spacing + 100) / 100.0 * (LargeFont ? 24 : 12);
}

int METARHourCount(double LoopLength) {
    // A loop of 6 hours gives 7; loops under 3 hours give 4, the same as a loop of exactly 3.
    return LoopLength < 3 ? 4 : static_cast<int>(RoundHalfEven(LoopLength + 1));
}

TPlotSquare METARPlotSquare(double x, double y, double w) {
    return {static_cast<int>(std::lround(x - w)), static_cast<int>(std::lround(y - w)),
            static_cast<int>(std::lround(x + w)), static_cast<int>(std::lround(y + w))};
}

// Testing points of the new square alone is enough because the squares of one build share a half
// size. A much larger new square could surround a taken one without being noticed.
bool IsMETARCellFree(const TPlotSquare &Square, const std::vector<TPlotSquare> &Taken) {
    const int cx = (Square.left + Square.right) / 2, cy = (Square.top + Square.bottom) / 2;
    for (const TPlotSquare &t : Taken)
        if (Inside(t, cx, cy) || Inside(t, Square.left, Square.top) || Inside(t, Square.right, Square.top) ||
            Inside(t, Square.left, Square.bottom) || Inside(t, Square.right, Square.bottom))
            return false;
    return true;
}

double METARPlotValue(const TMETARReport &r, int Parameter) {
    switch (Parameter) {
    case mpTemp:
        return Fahrenheit(r.temp);
    case mpDewPt:
        return Fahrenheit(r.dewpt);
    case mpWind:
        return Mph(r.wspeed);
    case mpWeather:
        return r.wxType == MissingByte ? MissingPlotValue : r.wxType;
    case mpAlti:
        // An altimeter setting of 0 marks a missing value.
        return r.alti == 0 ? MissingPlotValue : r.alti;
    case mpGust:
        return Mph(r.wgust);
    case mpRH:
        return r.dRH == MissingByte ? MissingPlotValue : r.dRH;
    case mpWindChill:
        return Whole(r.dWChill);
    case mpHeatIndex:
        return Whole(r.dHIndex);
    default:
        return MissingPlotValue;
    }
}

bool IsMETARValuePlottable(const TMETARReport &r, int Parameter) {
    const double v = METARPlotValue(r, Parameter);
    // The exact comparison works because 9999 is assigned as a constant and does not come out of a
    // calculation.
    if (v == MissingPlotValue)
        return false;
    switch (Parameter) {
    case mpTemp:
    case mpDewPt:
        // The same limits as METARDigitCell, so a temperature that passes has a cell on the digit
        // sheet.
        return v >= -100 && v <= 155;
    case mpWind:
        // Only a missing direction is refused; a variable wind still gets its plot.
        return r.wDir != MissingDirection;
    case mpGust:
        return v > 10 && v < 155;
    case mpRH:
        return v >= 0 && v <= 100;
    case mpWindChill:
        return v >= -100 && v <= 50;
    case mpHeatIndex:
        return v >= 70 && v <= 155;
    default:
        return true;
    }
}

// With reports at 10:00, 11:00 and 12:00, a T of 10:15 gives 0.25 and 11:00 gives exactly 1. Times
// outside the range give the first or last entry, however far away, so METARPlotAt checks the
// distance itself.
double METARPlotPosition(const TMETARRenderObject &Plot, TDateTime T) {
    const size_t n = Plot.mIndices.size();
    if (n == 0)
        return 0;
    if (T >= Plot.maxTime)
        return static_cast<double>(n - 1);
    if (T <= Plot.minTime)
        return 0;
    for (size_t l = 0; l + 1 < n; ++l) {
        const TDateTime a = Plot.mIndices[l].time, b = Plot.mIndices[l + 1].time;
        if (T == b)
            return static_cast<double>(l + 1);
        // The division needs two different times, which BuildMETARPlots ensures by keeping one
        // report per time.
        if (T > a && T < b)
            return static_cast<double>(l) + (T - a) / (b - a);
    }
    return 0;
}

// Expects angles from 0 to a full turn. From 350 to 10 degrees at 0.5, d is 340 and the short way
// 20, giving 350 + 10 - 360 = 0. Results may lie outside that range, such as -5 degrees at 0.25,
// but still name the right direction.
double InterpolateMETARAngle(double A, double B, double F) {
    const double d = std::fabs(B - A), turn = 2 * std::numbers::pi;
    if (d <= std::numbers::pi)
        return A + (B - A) * F;
    if (A >= std::numbers::pi)
        return A + (turn - d) * F - turn;
    return A - (turn - d) * F + turn;
}

TMETARPlotShown METARPlotAt(const TMETARRenderObject &Plot, const TMETARBucketSet &Buckets, int Parameter, TDateTime T,
                            bool Interpolate) {
    TMETARPlotShown out;
    double p = METARPlotPosition(Plot, T);
    // Weather codes are labels, so a value between two of them would mean nothing; they snap to
    // the nearer report, as do other values when interpolation is off.
    if (Parameter == mpWeather || (p != std::floor(p) && !Interpolate))
        p = RoundHalfEven(p);
    const int k = static_cast<int>(std::floor(p));
    const double f = p - k;
    const int count = std::min<int>(Plot.mCount, static_cast<int>(Plot.mIndices.size()));
    const bool wind = Parameter == mpWind;
    if (f == 0) {
        if (k >= count)
            return out;
        const TMETARReport *a = EntryReport(Buckets, Plot.mIndices[k]);
        // The position is clamped to the ends of the list, so without this test a plot would go on
        // showing its last report long after it went stale.
        if (!a || std::fabs(T - Plot.mIndices[k].time) >= TwoHours)
            return out;
        // Set before the value is checked, so the rollover text is available even when nothing is
        // drawn.
        out.shown = k;
        out.value = METARPlotValue(*a, Parameter);
        if (out.value == MissingPlotValue)
            return out;
        // At or above VariableDirection the angle keeps its 9999, which the renderer draws as a
        // variable wind.
        if (wind && a->wDir < VariableDirection)
            out.angle = a->wDir * std::numbers::pi / 180;
        out.drawn = true;
        return out;
    }
    if (k + 1 >= count)
        return out;
    // Between two reports the rollover text is that of the later one, whichever is nearer.
    out.shown = k + 1;
    struct TEnd {
        bool present = false;
        double value = MissingPlotValue, angle = MissingPlotValue;
    };
    const auto end = [&](int i) {
        TEnd e;
        const TMETARReport *r = EntryReport(Buckets, Plot.mIndices[i]);
        if (!r || std::fabs(T - Plot.mIndices[i].time) > TwoHours)
            return e;
        e.value = METARPlotValue(*r, Parameter);
        if (e.value == MissingPlotValue)
            return e;
        // A calm end counts as present without an angle, so its speed of 0 still takes part in the
        // blend. A blowing wind without a fixed direction counts as absent.
        if (wind && e.value > 0) {
            if (r->wDir >= VariableDirection)
                return e;
            e.angle = r->wDir * std::numbers::pi / 180;
        }
        e.present = true;
        return e;
    };
    const TEnd a = end(k), b = end(k + 1);
    // The end nearer in time must be usable: at f = 0.3 a missing first report hides the plot,
    // while a missing second one does not.
    if ((f < 0.5 && !a.present) || (f >= 0.5 && !b.present))
        return out;
    out.drawn = true;
    // At f = 0.25 between 60 and 68 this gives 62. With one end absent, the other's value is used
    // unchanged.
    if (a.present && b.present)
        out.value = a.value + f * (b.value - a.value);
    else
        out.value = a.present ? a.value : b.value;
    out.angle = a.present ? a.angle : MissingPlotValue;
    // Angles are blended only when both ends have one; a calm second report leaves the first
    // direction as it is.
    if (out.angle != MissingPlotValue && b.present && b.angle != MissingPlotValue)
        out.angle = InterpolateMETARAngle(a.angle, b.angle, f);
    return out;
}

std::optional<std::pair<int, int>> METARDigitCell(double Value) {
    if (Value < -100 || Value > 155)
        return std::nullopt;
    // The shift by 100 maps the range to cells 0 to 255 in rows of 16: 72 becomes 172, which is
    // column 12, row 10.
    const int n = static_cast<int>(RoundHalfEven(Value)) + 100;
    return std::pair{n % 16, n / 16};
}

// Codes 1 to 21 draw one icon, 22 the thunderstorm alone, and higher codes both: 25 gives cell 0
// on the left and cell 2 on the point.
std::vector<TMETARIconPlacement> METARWeatherIcons(int Code, double x, double y) {
    std::vector<TMETARIconPlacement> icons;
    if (Code <= 0)
        return icons;
    const bool thunder = Code > 21;
    if (thunder)
        icons.push_back({0, x - 30, y - 10});
    if (Code == 22)
        return icons;
    const int c = Code > 22 ? Code - 22 : Code;
    icons.push_back({c - 1, x - 10, y - 10});
    return icons;
}

int METARFadeInAlpha(int Alpha, uint32_t FrameTick, uint32_t NewTime, bool &NewObject) {
    if (!NewObject)
        return Alpha;
    // Unsigned subtraction stays right when the tick counter wraps: NewTime 4294967290 and
    // FrameTick 5 give 11 ms.
    uint32_t e = FrameTick - NewTime;
    if (e > 255) {
        e = 255;
        // With the flag cleared, later frames return at the top, so a wrapped counter cannot start
        // the fade again.
        NewObject = false;
    }
    return static_cast<int>(std::lround(Alpha / 255.0 * e));
}

std::string FormatMETARInfoValue(const TMETARReport &r, EMETARInfoField Field) {
    switch (Field) {
    case miTemp:
    case miDewPt: {
        const int16_t t = Field == miTemp ? r.temp : r.dewpt;
        // 21 degrees Celsius gives 69.8, shown as 70.
        return t == MissingTemperature ? "-" : Rounded(t * 1.8 + 32);
    }
    case miAlti: {
        if (r.alti <= 0)
            return "-";
        char text[32];
        // Pads with zeros to five characters and one decimal: 987.6 stays as it is, 1013.25 takes
        // six characters.
        std::snprintf(text, sizeof text, "%05.1f", static_cast<double>(r.alti));
        return text;
    }
    case miSpeed:
    case miGust: {
        const uint8_t s = Field == miSpeed ? r.wspeed : r.wgust;
        return s == MissingByte ? "-" : Rounded(s * 1.15078);
    }
    case miRH:
        return r.dRH == MissingByte ? "-" : Rounded(r.dRH);
    case miDirection:
        if (r.wDir == VariableDirection)
            return "Variable";
        if (r.wDir == MissingDirection)
            return "-";
        return Rounded(r.wDir) + DegreeSign + " (" + DirectionToCompassText(r.wDir, false) + ")";
    }
    return "-";
}

std::string METARRolloverLines(const TMETARReport &r, const std::string &TimeText) {
    const std::string D(1, DegreeSign);
    std::string text =
        "METAR Report\r\nStation: " + std::string(r.cccc.view()) + "\r\nTime: " + TimeText +
        "\r\nTemp: " + FormatMETARInfoValue(r, miTemp) + D + "F\r\nDew Pt: " + FormatMETARInfoValue(r, miDewPt) + D +
        "F\r\nAlti: " + FormatMETARInfoValue(r, miAlti) + "mb\r\nWind: " +
        // A calm wind (00000KT) has no direction: "0 mph from the north" would misread it.
        (r.wspeed == 0 ? std::string("Calm")
                       : FormatMETARInfoValue(r, miSpeed) + "mph, " + FormatMETARInfoValue(r, miDirection)) +
        "\r\nWind Gust: " + FormatMETARInfoValue(r, miGust) + "mph\r\nRH: " + FormatMETARInfoValue(r, miRH) + "%";
    // Lines with a missing value are built first and cut out here. The label and unit in the
    // pattern protect negative numbers: "Temp: -5" does not match. Gust and RH close the text, so
    // they take the line break before them, the others the one after.
    for (const std::string &gone : {"Temp: -" + D + "F\r\n", "Dew Pt: -" + D + "F\r\n", std::string("Alti: -mb\r\n"),
                                    std::string("\r\nWind Gust: -mph"), std::string("\r\nRH: -%")})
        for (size_t at; (at = text.find(gone)) != std::string::npos;)
            text.erase(at, gone.size());
    return text;
}

void BuildMETARPlots(const TMETARBuildInput &in, TMETARPlotArray &Plots) {
    // Emptied before the inputs are checked, so a missing input gives an empty set and not the old
    // one.
    Plots.clear();
    if (!in.stations || !in.buckets || !in.project)
        return;
    const TMETARBucketSet &buckets = *in.buckets;
    const int last = std::clamp(in.hours, 0, BucketCount - 1);
    // The reports of each station in bucket order, then array order: the order a scan of the buckets
    // finds them.
    std::unordered_map<std::string_view, std::vector<TMETARRenderObjectDataIndex>> byStation;
    for (int i = 0; i <= last; ++i)
        for (size_t j = 0; j < buckets[i].size(); ++j)
            if (IsMETARValuePlottable(buckets[i][j], in.parameter))
                byStation[buckets[i][j].cccc.view()].push_back(
                    {static_cast<uint16_t>(i), static_cast<uint32_t>(j), buckets[i][j].time});
    std::vector<bool> drawnBefore(in.stations->size(), false);
    if (in.previous)
        for (const TMETARRenderObject &p : *in.previous)
            if (p.mStnIdx < drawnBefore.size())
                drawnBefore[p.mStnIdx] = true;
    std::vector<TPlotSquare> taken;
    // The index is stored in 16 bits, so stations past the first 65536 get no plot.
    const size_t count = std::min<size_t>(in.stations->size(), 65536);
    for (size_t s = 0; s < count; ++s) {
        double x = 0, y = 0, z = 0;
        if (!in.project(s, x, y, z) || z > 1 || x <= 0 || x >= in.width || y <= 0 || y >= in.height)
            continue;
        const TPlotSquare square = METARPlotSquare(x, y, in.halfSize);
        // Earlier stations in the table win the room. A square is recorded only once its plot is
        // made, so a station without usable reports blocks nobody.
        if (!IsMETARCellFree(square, taken))
            continue;
        const auto found = byStation.find((*in.stations)[s].name.view());
        if (found == byStation.end())
            continue;
        TMETARRenderObject plot;
        // Of several reports with the same time the first found stays: lowest bucket, then lowest
        // position.
        for (const TMETARRenderObjectDataIndex &e : found->second)
            if (std::none_of(plot.mIndices.begin(), plot.mIndices.end(),
                             [&](const TMETARRenderObjectDataIndex &o) { return o.time == e.time; }))
                plot.mIndices.push_back(e);
        // Bucket order runs from the newest hour back, while METARPlotPosition needs ascending
        // times.
        std::stable_sort(plot.mIndices.begin(), plot.mIndices.end(),
                         [](const auto &a, const auto &b) { return a.time < b.time; });
        plot.mCount = static_cast<uint16_t>(std::min<size_t>(plot.mIndices.size(), 65535));
        // Cut to the stored count before the end times are taken, so maxTime belongs to an entry
        // the plot still has.
        plot.mIndices.resize(plot.mCount);
        plot.minTime = plot.mIndices.front().time;
        plot.maxTime = plot.mIndices.back().time;
        plot.mStnIdx = static_cast<uint16_t>(s);
        plot.newTime = in.tick;
        plot.newObject = !drawnBefore[s];
        Plots.push_back(std::move(plot));
        taken.push_back(square);
    }
}

} // namespace metar
