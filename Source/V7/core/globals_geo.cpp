/*
 * Computes distances, bearings and destinations on a sphere, interpolates angles and values, and
 * converts colours between packed integers, byte records, float colours and comma-separated text.
 * Points carry longitude in X and latitude in Y, both in degrees. Packed colours hold alpha in the
 * top byte, then red, green and blue; MakeARGB and PixelToD3DColor are the shared steps behind
 * several conversions, so a change of channel order there reaches all their callers. The functions
 * keep no state of their own. The text parsers differ in how they answer bad input, which callers
 * have to allow for.
 */
#include "core/globals_geo.h"

#include <cmath>

// Inputs and results are single precision; the trigonometry runs in double so that nearby points
// do not lose their distance to rounding.
namespace {

constexpr double ToRadians = DegreesToRadians;

} // namespace

// Takes the angle between the points from the spherical law of cosines and multiplies it by
// Radius, so the result has the unit of Radius. For (0, 0) and (90, 0) the cosine is 0, the angle
// π/2 and the distance 1.5708 × Radius.
float SphericalDistance(T2DFloatPointSingle P1, T2DFloatPointSingle P2, float Radius) {
    if (P1.X == P2.X && P1.Y == P2.Y)
        return 0;
    const double lat1 = P1.Y * ToRadians, lat2 = P2.Y * ToRadians;
    // Widened before the subtraction, so that the difference is not rounded to single precision.
    const double dLon = (static_cast<double>(P1.X) - P2.X) * ToRadians;
    const double cosine = std::cos(lat1) * std::cos(lat2) * std::cos(dLon) + std::sin(lat1) * std::sin(lat2);
    const double angle = std::acos(cosine);
    // Nearly identical points may round the cosine above 1.
    if (std::isnan(angle))
        return 0;
    return static_cast<float>(angle * Radius);
}

float GreatCircleBearing(float FromLon, float FromLat, float ToLon, float ToLat) {
    const double lat1 = FromLat * ToRadians, lat2 = ToLat * ToRadians;
    const double dLon = (static_cast<double>(ToLon) - FromLon) * ToRadians;
    const double y = std::sin(dLon) * std::cos(lat2);
    const double x = std::cos(lat1) * std::sin(lat2) - std::sin(lat1) * std::cos(lat2) * std::cos(dLon);
    // atan2 gives -180 to 180, clockwise from north. Due east on the equator gives 90; due west
    // gives -90, which becomes 270. A tiny negative angle may round up to 360 in the result.
    double bearing = std::atan2(y, x) / ToRadians;
    if (bearing < 0)
        bearing += 360;
    return static_cast<float>(bearing);
}

// Start is passed by value, so the same variable may serve as Dest. From (0, 0) at bearing 90, a
// quarter of the circumference leads to longitude 90, latitude 0.
void GreatCircleDestination(T2DFloatPointSingle Start, T2DFloatPointSingle& Dest, float DistanceKm, float BearingDeg) {
    const double lat1 = Start.Y * ToRadians, lon1 = Start.X * ToRadians;
    const double theta = BearingDeg * ToRadians;
    // The distance as an angle at the sphere's centre, in radians.
    const double delta = static_cast<double>(DistanceKm) / EarthRadiusKm;
    const double lat2 = std::asin(std::sin(lat1) * std::cos(delta) + std::cos(lat1) * std::sin(delta) * std::cos(theta));
    const double lon2 = lon1 + std::atan2(std::sin(theta) * std::sin(delta) * std::cos(lat1),
                                          std::cos(delta) - std::sin(lat1) * std::sin(lat2));
    // The longitude is not wrapped into ±180.
    Dest.X = static_cast<float>(lon2 / ToRadians);
    Dest.Y = static_cast<float>(lat2 / ToRadians);
}

// The angle is measured from the Y axis towards the X axis: 0 gives (0, Radius) and π/2 gives
// (Radius, 0), up to rounding.
void PolarOffset(T2DFloatPointSingle& Offset, float Radius, float AngleRad) {
    Offset.X = Radius * std::sin(AngleRad);
    Offset.Y = Radius * std::cos(AngleRad);
}

// Only the fractional part of T counts: 2.25 acts as 0.25, and a whole number such as 1 gives A,
// not B. A and B are expected within 0..360.
float InterpolateAngle(uint16_t A, uint16_t B, float T) {
    // Along the shorter arc; the result may lie outside 0..360 (350 → 10 passes 360).
    const float fraction = T - std::trunc(T);
    const float a = A, b = B;
    const float span = std::fabs(b - a);
    if (span <= 180)
        return a + (b - a) * fraction;
    // Moves the target a full turn so that the path crosses north: 350 → 10 has a span of 340, so
    // the target is 370 and T = 0.5 gives 360. From 10 to 350 the target is -10 and the middle is
    // 0.
    const float target = A >= 180 ? a + (360 - span) : a - (360 - span);
    return a + (target - a) * fraction;
}

// T is not limited, so values outside 0..1 extrapolate.
float Lerp(float A, float B, float T) { return A + (B - A) * T; }

// No range is tested here: without wind v is 0, and a temperature of 0 yields 35.74. Callers
// decide when the formula applies.
double WindChillF(double TemperatureF, double WindMph) {
    const double v = std::pow(WindMph, 0.16);
    return 35.74 + 0.6215 * TemperatureF - 35.75 * v + 0.4275 * TemperatureF * v;
}

double AbsDouble(double X) { return std::fabs(X); }
float AbsSingle(float X) { return std::fabs(X); }

uint32_t MakeARGB(uint8_t R, uint8_t G, uint8_t B, uint8_t A) {
    // Widened before shifting, because a byte is promoted to a signed int, which an alpha of 128
    // or more would overflow at 24 bits. R 1, G 2, B 3, A 255 give 0xFF010203.
    return static_cast<uint32_t>(A) << 24 | static_cast<uint32_t>(R) << 16 | static_cast<uint32_t>(G) << 8 | B;
}

uint32_t MakeARGBFromBGRA(uint8_t B, uint8_t G, uint8_t R, uint8_t A) { return MakeARGB(R, G, B, A); }

void SetRGBTriple(uint8_t R, uint8_t G, uint8_t B, TRGBTriple& Triple) {
    Triple.Blue = B;
    Triple.Green = G;
    Triple.Red = R;
}

uint32_t RGBTripleToARGB(TRGBTriple Triple) { return MakeARGB(Triple.Red, Triple.Green, Triple.Blue, 255); }

TRGBQuad ARGBToRGBQuad(uint32_t Color) {
    // The fields are filled in the order blue, green, red, alpha, from the lowest byte upwards.
    return {static_cast<uint8_t>(Color), static_cast<uint8_t>(Color >> 8), static_cast<uint8_t>(Color >> 16),
            static_cast<uint8_t>(Color >> 24)};
}

// The top byte is dropped, so the result carries no alpha: 0xFF112233 gives 0x00332211.
uint32_t SwapRedBlue(uint32_t Color) { return (Color & 0xFF) << 16 | (Color & 0xFF00) | (Color >> 16 & 0xFF); }

uint32_t ContrastTextColor(uint32_t Color) {
    // Compares the channel sum with three times 140, which avoids dividing for the mean: 0x8C8C8C
    // sums to 420 and still gets white text, while anything brighter gets black. Alpha is ignored,
    // and is 0 in the result.
    const unsigned sum = (Color >> 16 & 0xFF) + (Color >> 8 & 0xFF) + (Color & 0xFF);
    return sum <= 3 * 140 ? 0xFFFFFFu : 0u;
}

D3DXCOLOR ARGBToD3DColor(uint32_t Color) { return PixelToD3DColor(ARGBToRGBQuad(Color)); }

D3DXCOLOR PixelToD3DColor(TRGBQuad Pixel) {
    return {Pixel.Red / 255.0f, Pixel.Green / 255.0f, Pixel.Blue / 255.0f, Pixel.Alpha / 255.0f};
}

D3DXCOLOR RGBTripleToD3DColor(TRGBTriple Triple, uint8_t Alpha) {
    return PixelToD3DColor({Triple.Blue, Triple.Green, Triple.Red, Alpha});
}

namespace {

// Channel × 255, rounded to nearest with ties to even, kept to its low byte.
uint32_t ChannelByte(float channel) {
    const double scaled = std::nearbyint(static_cast<double>(channel) * 255.0);
    if (!std::isfinite(scaled))
        return 0;
    // fmod brings huge values into a range the integer cast can hold. Channels wrap instead of
    // being clamped: 1.0 gives 255, 2.0 gives 510 and so 254, and a scaled -1 gives 255.
    return static_cast<uint32_t>(static_cast<int64_t>(std::fmod(scaled, 4294967296.0))) & 0xFF;
}

// A field of a colour text as an integer; False when it is not one.
bool TryColorInt(const std::string& text, int32_t& value) {
    try {
        value = AnsiStrToInt(text);
        return true;
    } catch (const core::EConvertError&) {
        return false;
    }
}

} // namespace

uint32_t D3DColorToARGB(const D3DXCOLOR& Color) {
    return ChannelByte(Color.a) << 24 | ChannelByte(Color.r) << 16 | ChannelByte(Color.g) << 8 | ChannelByte(Color.b);
}

std::string ColorToRGBText(uint32_t Color) {
    return std::to_string(Color >> 16 & 0xFF) + "," + std::to_string(Color >> 8 & 0xFF) + "," +
           std::to_string(Color & 0xFF);
}

// Alpha comes last in the text although it is the top byte, which is the order ParseARGBText
// reads: 0xFF010203 gives "1,2,3,255".
std::string ColorToRGBAText(uint32_t Color) { return ColorToRGBText(Color) + "," + std::to_string(Color >> 24); }

// The channels are scaled to 0..255 but not rounded to whole numbers, and ParseD3DColorText
// divides by the same factor when reading them back.
std::string D3DColorToText(const D3DXCOLOR& Color) {
    return core::SingleToText(Color.r * 255.0f) + "," + core::SingleToText(Color.g * 255.0f) + "," +
           core::SingleToText(Color.b * 255.0f) + "," + core::SingleToText(Color.a * 255.0f);
}

D3DXCOLOR ParseD3DColorText(std::string_view Text) {
    const TExplodeArray parts = Explode(",", Text);
    const D3DXCOLOR white{1, 1, 1, 1};
    // Too few fields or an unreadable number give opaque white; fields after the fourth are
    // ignored.
    if (parts.size() < 4)
        return white;
    float channels[4];
    for (int i = 0; i < 4; ++i)
        if (!TryAnsiStrToSingle(parts[i], channels[i]))
            return white;
    return {channels[0] / 255.0f, channels[1] / 255.0f, channels[2] / 255.0f, channels[3] / 255.0f};
}

uint32_t ParseARGBText(std::string_view Text) {
    const TExplodeArray parts = Explode(",", Text);
    // Too few fields give 0, which is fully transparent, whereas a field that is no integer gives
    // opaque white below. Callers can thus tell a short text from a malformed one only by these
    // values.
    if (parts.size() < 4)
        return 0;
    int32_t v[4];
    for (int i = 0; i < 4; ++i)
        if (!TryColorInt(parts[i], v[i]))
            return 0xFFFFFFFFu;
    // The casts keep the low byte, so 256 becomes 0 and -1 becomes 255.
    return MakeARGB(static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]),
                    static_cast<uint8_t>(v[3]));
}

void ParseRGBTripleText(std::string_view Text, TRGBTriple& Triple) {
    const TExplodeArray parts = Explode(",", Text);
    if (parts.size() < 3)
        return;
    // All three numbers are converted before Triple is written, so an EConvertError from a bad
    // field reaches the caller with Triple unchanged. A text with fewer than three fields leaves
    // it unchanged too, without an error.
    const int32_t r = AnsiStrToInt(parts[0]), g = AnsiStrToInt(parts[1]), b = AnsiStrToInt(parts[2]);
    SetRGBTriple(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), Triple);
}
