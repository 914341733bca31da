// Names, units and unit conversions of GRIB parameters and levels, in the NCEP abbreviations that
// model inventories use (TMP, UGRD, "2 m above ground" ...).
#pragma once

#include <cstdint>
#include <string>

namespace degrib {

// How a decoded value is turned into the unit the program works in ("English" units).
enum class UnitConversion {
    None,
    KelvinToFahrenheit,
    KgPerSquareMetreToInches, // liquid precipitation: 1 kg/m^2 = 1 mm
    MetresToInches,           // snow depth and snowfall
    MetresPerSecondToKnots,   // scalar wind speeds and gusts
    MetresToFeet,             // wave heights
    MetresToStatuteMiles,     // visibility
};

struct ParameterInfo {
    std::string abbrev;   // "TMP"; "var0_1_39"-style when unknown
    std::string longName; // "Temperature"
    std::string unit;     // unit as encoded: "K"
    UnitConversion conversion = UnitConversion::None;
    bool known = false;
};

// GRIB2 parameter by discipline, category and number (NCEP local numbers above 191 included).
ParameterInfo LookupGrib2Parameter(long discipline, long category, long number);
// GRIB1 parameter by parameter table version and indicator (WMO and NCEP tables 1 to 3).
ParameterInfo LookupGrib1Parameter(long tableVersion, long indicator);

// Unit text after conversion ("F", "in", "kt", ...); the encoded unit when there is none.
std::string ConvertedUnit(const ParameterInfo &info);
// Applies the conversion to one value.
double ConvertValue(UnitConversion conversion, double value);

// One fixed surface of a GRIB2 level: its type code and value (already scaled); value missing
// when the message leaves it out.
struct FixedSurface {
    long type = 255;
    double value = 0;
    bool hasValue = false;
};

struct LevelText {
    std::string shortForm; // "2-HTGL", "50000-ISBL", "0-SFC", "3000-0-HTGL"
    std::string longForm;  // "2 m above ground", "500 mb", "surface", "3000-0 m above ground"
};

LevelText DescribeGrib2Level(const FixedSurface &first, const FixedSurface &second);
// GRIB1 level from ecCodes' level type name and its level values.
LevelText DescribeGrib1Level(long indicatorOfTypeOfLevel, long level, long topLevel, long bottomLevel);

// A number without trailing zeros: 2 -> "2", 0.1 -> "0.1", 97500 -> "97500".
std::string FormatPlainNumber(double value);

} // namespace degrib
