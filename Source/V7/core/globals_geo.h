// Geodesy on a spherical Earth (distances, bearings, destination points), angle interpolation, and
// the conversions between the program's three colour forms: the packed colour 0xAARRGGBB, the
// floating-point colour (red, green, blue, alpha in 0..1) and the decimal colour texts of INI files.
//
// Points are longitude (X) and latitude (Y) in degrees; all geodesy runs in single precision.
#pragma once

#include "core/globals.h"

#include <cstdint>
#include <string>
#include <string_view>

// Floating-point colour, channels nominally 0..1.
struct D3DXCOLOR {
    float r = 0, g = 0, b = 0, a = 0;
};

// Three bytes blue, green, red.
struct TRGBTriple {
    uint8_t Blue = 0, Green = 0, Red = 0;
};

// Four bytes blue, green, red, alpha: the in-memory form of a packed colour 0xAARRGGBB.
struct TRGBQuad {
    uint8_t Blue = 0, Green = 0, Red = 0, Alpha = 0;
};

constexpr float DegreesToRadians = 0.017453292f;
constexpr float EarthRadiusKm = 6378.1f;
constexpr float EarthRadiusNauticalMiles = 3443.8975f;

// Geodesy.
float SphericalDistance(T2DFloatPointSingle P1, T2DFloatPointSingle P2, float Radius);
float GreatCircleBearing(float FromLon, float FromLat, float ToLon, float ToLat);
void GreatCircleDestination(T2DFloatPointSingle Start, T2DFloatPointSingle& Dest, float DistanceKm, float BearingDeg);
void PolarOffset(T2DFloatPointSingle& Offset, float Radius, float AngleRad);
float InterpolateAngle(uint16_t A, uint16_t B, float T);
float Lerp(float A, float B, float T);
double WindChillF(double TemperatureF, double WindMph);
double AbsDouble(double X);
float AbsSingle(float X);

// Colours.
uint32_t MakeARGB(uint8_t R, uint8_t G, uint8_t B, uint8_t A);
uint32_t MakeARGBFromBGRA(uint8_t B, uint8_t G, uint8_t R, uint8_t A);
void SetRGBTriple(uint8_t R, uint8_t G, uint8_t B, TRGBTriple& Triple);
uint32_t RGBTripleToARGB(TRGBTriple Triple);
TRGBQuad ARGBToRGBQuad(uint32_t Color);
uint32_t SwapRedBlue(uint32_t Color);
uint32_t ContrastTextColor(uint32_t Color);
D3DXCOLOR ARGBToD3DColor(uint32_t Color);
D3DXCOLOR PixelToD3DColor(TRGBQuad Pixel);
D3DXCOLOR RGBTripleToD3DColor(TRGBTriple Triple, uint8_t Alpha);
uint32_t D3DColorToARGB(const D3DXCOLOR& Color);
std::string ColorToRGBText(uint32_t Color);
std::string ColorToRGBAText(uint32_t Color);
std::string D3DColorToText(const D3DXCOLOR& Color);
D3DXCOLOR ParseD3DColorText(std::string_view Text);
uint32_t ParseARGBText(std::string_view Text);
// Raises core::EConvertError on a bad integer; fewer than three fields leave Triple unchanged.
void ParseRGBTripleText(std::string_view Text, TRGBTriple& Triple);
