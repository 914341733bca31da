/*
 * Names GRIB parameters and levels and converts their values to display units, all from constant
 * tables searched from the top. A parameter's numbers go through one of two lookups, one per GRIB
 * edition, giving a ParameterInfo. Its conversion then drives both ConvertedUnit, for the unit
 * text, and ConvertValue, for the numbers, so those two must agree. Levels take a single path: a
 * GRIB1 level is first rewritten as GRIB2 surfaces in GRIB2 units, then DescribeGrib2Level words
 * it. Numbers that the tables lack still get a generated name. The functions keep no state between
 * calls, so they can be called in any order.
 */
#include "grib_tables.h"

#include <cmath>
#include <cstdio>

namespace degrib {
namespace {

using C = UnitConversion;

// One row of the GRIB2 parameter table. The key is the triple of discipline, category and number,
// and the search stops at the first row that matches, so a second row with the same triple would
// never be reached.
struct Grib2Entry {
    int discipline, category, number;
    // Not a unique key: several triples can share an abbreviation. CRAIN, for example, is both
    // 0/1/33 and 0/1/192, so code that selects by abbreviation may meet either.
    const char *abbrev;
    const char *name;
    // The unit of the values as encoded in the message, before any conversion. The unit after
    // conversion comes from ConvertedUnit, so a row with a conversion still lists K, m or kg/m^2
    // here.
    const char *unit;
    // Must fit the encoded unit of the row. KelvinToFahrenheit subtracts an offset, so it suits
    // absolute temperatures and not differences: a dew point depression of 5 K would come out as
    // about -450 F, which is why DEPR and TMPA carry None. Wind components also stay in m/s, while
    // WIND and GUST become knots.
    C conversion;
};

// The parameters model and forecast files carry, with the abbreviations of the NCEP tables.
constexpr Grib2Entry kGrib2Table[] = {
    // Temperature
    {0, 0, 0, "TMP", "Temperature", "K", C::KelvinToFahrenheit},
    {0, 0, 1, "VTMP", "Virtual temperature", "K", C::KelvinToFahrenheit},
    {0, 0, 2, "POT", "Potential temperature", "K", C::KelvinToFahrenheit},
    {0, 0, 3, "EPOT", "Pseudo-adiabatic potential temperature", "K", C::KelvinToFahrenheit},
    {0, 0, 4, "TMAX", "Maximum temperature", "K", C::KelvinToFahrenheit},
    {0, 0, 5, "TMIN", "Minimum temperature", "K", C::KelvinToFahrenheit},
    {0, 0, 6, "DPT", "Dew point temperature", "K", C::KelvinToFahrenheit},
    {0, 0, 7, "DEPR", "Dew point depression", "K", C::None},
    {0, 0, 8, "LAPR", "Lapse rate", "K/m", C::None},
    {0, 0, 9, "TMPA", "Temperature anomaly", "K", C::None},
    {0, 0, 10, "LHTFL", "Latent heat net flux", "W/m^2", C::None},
    {0, 0, 11, "SHTFL", "Sensible heat net flux", "W/m^2", C::None},
    {0, 0, 12, "HEATX", "Heat index", "K", C::KelvinToFahrenheit},
    {0, 0, 13, "WCF", "Wind chill factor", "K", C::KelvinToFahrenheit},
    {0, 0, 14, "MINDPD", "Minimum dew point depression", "K", C::None},
    {0, 0, 15, "VPTMP", "Virtual potential temperature", "K", C::KelvinToFahrenheit},
    {0, 0, 17, "SKINT", "Skin temperature", "K", C::KelvinToFahrenheit},
    {0, 0, 21, "APTMP", "Apparent temperature", "K", C::KelvinToFahrenheit},
    {0, 0, 192, "SNOHF", "Snow phase change heat flux", "W/m^2", C::None},
    // Moisture
    {0, 1, 0, "SPFH", "Specific humidity", "kg/kg", C::None},
    {0, 1, 1, "RH", "Relative humidity", "%", C::None},
    {0, 1, 2, "MIXR", "Humidity mixing ratio", "kg/kg", C::None},
    {0, 1, 3, "PWAT", "Precipitable water", "kg/m^2", C::None},
    {0, 1, 4, "VAPP", "Vapour pressure", "Pa", C::None},
    {0, 1, 6, "EVP", "Evaporation", "kg/m^2", C::None},
    {0, 1, 7, "PRATE", "Precipitation rate", "kg/m^2/s", C::None},
    {0, 1, 8, "APCP", "Total precipitation", "kg/m^2", C::KgPerSquareMetreToInches},
    {0, 1, 9, "NCPCP", "Large-scale precipitation", "kg/m^2", C::KgPerSquareMetreToInches},
    {0, 1, 10, "ACPCP", "Convective precipitation", "kg/m^2", C::KgPerSquareMetreToInches},
    {0, 1, 11, "SNOD", "Snow depth", "m", C::MetresToInches},
    {0, 1, 12, "SRWEQ", "Snowfall rate water equivalent", "kg/m^2/s", C::None},
    {0, 1, 13, "WEASD", "Water equivalent of accumulated snow depth", "kg/m^2", C::None},
    {0, 1, 19, "PTYPE", "Precipitation type", "code", C::None},
    {0, 1, 22, "CLWMR", "Cloud mixing ratio", "kg/kg", C::None},
    {0, 1, 23, "ICMR", "Ice water mixing ratio", "kg/kg", C::None},
    {0, 1, 24, "RWMR", "Rain mixing ratio", "kg/kg", C::None},
    {0, 1, 25, "SNMR", "Snow mixing ratio", "kg/kg", C::None},
    {0, 1, 27, "MAXRH", "Maximum relative humidity", "%", C::None},
    {0, 1, 29, "ASNOW", "Total snowfall", "m", C::MetresToInches},
    {0, 1, 31, "HAIL", "Hail", "m", C::None},
    {0, 1, 32, "GRLE", "Graupel", "kg/kg", C::None},
    {0, 1, 33, "CRAIN", "Categorical rain", "code", C::None},
    {0, 1, 34, "CFRZR", "Categorical freezing rain", "code", C::None},
    {0, 1, 35, "CICEP", "Categorical ice pellets", "code", C::None},
    {0, 1, 36, "CSNOW", "Categorical snow", "code", C::None},
    {0, 1, 37, "CPRAT", "Convective precipitation rate", "kg/m^2/s", C::None},
    {0, 1, 39, "CPOFP", "Percent frozen precipitation", "%", C::None},
    {0, 1, 192, "CRAIN", "Categorical rain", "code", C::None},
    {0, 1, 193, "CFRZR", "Categorical freezing rain", "code", C::None},
    {0, 1, 194, "CICEP", "Categorical ice pellets", "code", C::None},
    {0, 1, 195, "CSNOW", "Categorical snow", "code", C::None},
    {0, 1, 196, "CPRAT", "Convective precipitation rate", "kg/m^2/s", C::None},
    {0, 1, 197, "MCONV", "Horizontal moisture divergence", "kg/kg/s", C::None},
    {0, 1, 198, "MINRH", "Minimum relative humidity", "%", C::None},
    {0, 1, 199, "PEVAP", "Potential evaporation", "kg/m^2", C::None},
    {0, 1, 200, "PEVPR", "Potential evaporation rate", "W/m^2", C::None},
    {0, 1, 201, "SNOWC", "Snow cover", "%", C::None},
    {0, 1, 225, "FRZR", "Freezing rain", "kg/m^2", C::None},
    {0, 1, 227, "FROZR", "Frozen rain", "kg/m^2", C::None},
    {0, 1, 241, "TSNOW", "Total snow", "kg/m^2", C::None},
    // Momentum
    {0, 2, 0, "WDIR", "Wind direction (from which blowing)", "deg", C::None},
    {0, 2, 1, "WIND", "Wind speed", "m/s", C::MetresPerSecondToKnots},
    {0, 2, 2, "UGRD", "u-component of wind", "m/s", C::None},
    {0, 2, 3, "VGRD", "v-component of wind", "m/s", C::None},
    {0, 2, 4, "STRM", "Stream function", "m^2/s", C::None},
    {0, 2, 5, "VPOT", "Velocity potential", "m^2/s", C::None},
    {0, 2, 8, "VVEL", "Vertical velocity (pressure)", "Pa/s", C::None},
    {0, 2, 9, "DZDT", "Vertical velocity (geometric)", "m/s", C::None},
    {0, 2, 10, "ABSV", "Absolute vorticity", "1/s", C::None},
    {0, 2, 11, "ABSD", "Absolute divergence", "1/s", C::None},
    {0, 2, 12, "RELV", "Relative vorticity", "1/s", C::None},
    {0, 2, 13, "RELD", "Relative divergence", "1/s", C::None},
    {0, 2, 14, "PVORT", "Potential vorticity", "K m^2/kg/s", C::None},
    {0, 2, 15, "VUCSH", "Vertical u-component shear", "1/s", C::None},
    {0, 2, 16, "VVCSH", "Vertical v-component shear", "1/s", C::None},
    {0, 2, 17, "UFLX", "Momentum flux u-component", "N/m^2", C::None},
    {0, 2, 18, "VFLX", "Momentum flux v-component", "N/m^2", C::None},
    {0, 2, 22, "GUST", "Wind speed (gust)", "m/s", C::MetresPerSecondToKnots},
    {0, 2, 23, "UGUST", "u-component of wind (gust)", "m/s", C::None},
    {0, 2, 24, "VGUST", "v-component of wind (gust)", "m/s", C::None},
    {0, 2, 25, "VWSH", "Vertical speed shear", "1/s", C::None},
    {0, 2, 27, "USTM", "U-component storm motion", "m/s", C::None},
    {0, 2, 28, "VSTM", "V-component storm motion", "m/s", C::None},
    {0, 2, 30, "FRICV", "Frictional velocity", "m/s", C::None},
    {0, 2, 192, "VWSH", "Vertical speed shear", "1/s", C::None},
    {0, 2, 193, "MFLX", "Horizontal momentum flux", "N/m^2", C::None},
    {0, 2, 194, "USTM", "U-component storm motion", "m/s", C::None},
    {0, 2, 195, "VSTM", "V-component storm motion", "m/s", C::None},
    {0, 2, 196, "CD", "Drag coefficient", "numeric", C::None},
    {0, 2, 197, "FRICV", "Frictional velocity", "m/s", C::None},
    {0, 2, 220, "MAXUVV", "Hourly maximum of upward vertical velocity", "m/s", C::None},
    {0, 2, 221, "MAXDVV", "Hourly maximum of downward vertical velocity", "m/s", C::None},
    {0, 2, 222, "MAXUW", "U component of hourly maximum 10m wind speed", "m/s", C::None},
    {0, 2, 223, "MAXVW", "V component of hourly maximum 10m wind speed", "m/s", C::None},
    // Mass
    {0, 3, 0, "PRES", "Pressure", "Pa", C::None},
    {0, 3, 1, "PRMSL", "Pressure reduced to MSL", "Pa", C::None},
    {0, 3, 2, "PTEND", "Pressure tendency", "Pa/s", C::None},
    {0, 3, 3, "ICAHT", "ICAO standard atmosphere reference height", "m", C::None},
    {0, 3, 4, "GP", "Geopotential", "m^2/s^2", C::None},
    {0, 3, 5, "HGT", "Geopotential height", "gpm", C::None},
    {0, 3, 6, "DIST", "Geometric height", "m", C::None},
    {0, 3, 8, "PRESA", "Pressure anomaly", "Pa", C::None},
    {0, 3, 9, "GPA", "Geopotential height anomaly", "gpm", C::None},
    {0, 3, 10, "DEN", "Density", "kg/m^3", C::None},
    {0, 3, 18, "HPBL", "Planetary boundary layer height", "m", C::None},
    {0, 3, 192, "MSLET", "MSLP (Eta model reduction)", "Pa", C::None},
    {0, 3, 193, "5WAVH", "5-wave geopotential height", "gpm", C::None},
    {0, 3, 194, "U-GWD", "Zonal flux of gravity wave stress", "N/m^2", C::None},
    {0, 3, 195, "V-GWD", "Meridional flux of gravity wave stress", "N/m^2", C::None},
    {0, 3, 196, "HPBL", "Planetary boundary layer height", "m", C::None},
    {0, 3, 197, "5WAVA", "5-wave geopotential height anomaly", "gpm", C::None},
    {0, 3, 198, "MSLMA", "MSLP (MAPS system reduction)", "Pa", C::None},
    {0, 3, 200, "PLPL", "Pressure of level from which parcel was lifted", "Pa", C::None},
    // Radiation
    {0, 4, 7, "DSWRF", "Downward short-wave radiation flux", "W/m^2", C::None},
    {0, 4, 8, "USWRF", "Upward short-wave radiation flux", "W/m^2", C::None},
    {0, 4, 192, "DSWRF", "Downward short-wave radiation flux", "W/m^2", C::None},
    {0, 4, 193, "USWRF", "Upward short-wave radiation flux", "W/m^2", C::None},
    {0, 4, 200, "VBDSF", "Visible beam downward solar flux", "W/m^2", C::None},
    {0, 4, 201, "VDDSF", "Visible diffuse downward solar flux", "W/m^2", C::None},
    {0, 5, 3, "DLWRF", "Downward long-wave radiation flux", "W/m^2", C::None},
    {0, 5, 4, "ULWRF", "Upward long-wave radiation flux", "W/m^2", C::None},
    {0, 5, 192, "DLWRF", "Downward long-wave radiation flux", "W/m^2", C::None},
    {0, 5, 193, "ULWRF", "Upward long-wave radiation flux", "W/m^2", C::None},
    // Cloud
    {0, 6, 0, "CICE", "Cloud ice", "kg/m^2", C::None},
    {0, 6, 1, "TCDC", "Total cloud cover", "%", C::None},
    {0, 6, 2, "CDCON", "Convective cloud cover", "%", C::None},
    {0, 6, 3, "LCDC", "Low cloud cover", "%", C::None},
    {0, 6, 4, "MCDC", "Medium cloud cover", "%", C::None},
    {0, 6, 5, "HCDC", "High cloud cover", "%", C::None},
    {0, 6, 6, "CWAT", "Cloud water", "kg/m^2", C::None},
    {0, 6, 13, "CEIL", "Ceiling", "m", C::None},
    {0, 6, 192, "CDLYR", "Non-convective cloud cover", "%", C::None},
    {0, 6, 193, "CWORK", "Cloud work function", "J/kg", C::None},
    {0, 6, 196, "TCOLW", "Total column-integrated cloud water", "kg/m^2", C::None},
    {0, 6, 197, "TCOLI", "Total column-integrated cloud ice", "kg/m^2", C::None},
    {0, 6, 201, "SUNSD", "Sunshine duration", "s", C::None},
    // Stability
    {0, 7, 0, "PLI", "Parcel lifted index (to 500 hPa)", "K", C::None},
    {0, 7, 1, "BLI", "Best lifted index (to 500 hPa)", "K", C::None},
    {0, 7, 2, "KX", "K index", "K", C::None},
    {0, 7, 4, "TOTALX", "Total totals index", "K", C::None},
    {0, 7, 6, "CAPE", "Convective available potential energy", "J/kg", C::None},
    {0, 7, 7, "CIN", "Convective inhibition", "J/kg", C::None},
    {0, 7, 8, "HLCY", "Storm relative helicity", "m^2/s^2", C::None},
    {0, 7, 10, "LFTX", "Surface lifted index", "K", C::None},
    {0, 7, 11, "4LFTX", "Best (4 layer) lifted index", "K", C::None},
    {0, 7, 192, "LFTX", "Surface lifted index", "K", C::None},
    {0, 7, 193, "4LFTX", "Best (4 layer) lifted index", "K", C::None},
    {0, 7, 197, "UPHL", "Updraft helicity", "m^2/s^2", C::None},
    {0, 7, 199, "MXUPHL", "Hourly maximum of updraft helicity", "m^2/s^2", C::None},
    {0, 7, 200, "MNUPHL", "Hourly minimum of updraft helicity", "m^2/s^2", C::None},
    // Trace gases
    {0, 14, 0, "TOZNE", "Total ozone", "DU", C::None},
    {0, 14, 192, "O3MR", "Ozone mixing ratio", "kg/kg", C::None},
    // Radar and forecast radar imagery
    {0, 15, 3, "VIL", "Vertically integrated liquid water", "kg/m^2", C::None},
    {0, 16, 3, "RETOP", "Echo top", "m", C::None},
    {0, 16, 4, "REFD", "Reflectivity", "dB", C::None},
    {0, 16, 5, "REFC", "Composite reflectivity", "dB", C::None},
    {0, 16, 195, "REFD", "Reflectivity", "dB", C::None},
    {0, 16, 196, "REFC", "Composite reflectivity", "dB", C::None},
    {0, 16, 197, "RETOP", "Echo top", "m", C::None},
    {0, 16, 198, "MAXREF", "Hourly maximum of simulated reflectivity", "dB", C::None},
    {0, 17, 0, "LTNGSD", "Lightning strike density", "m^-2 s^-1", C::None},
    {0, 17, 192, "LTNG", "Lightning", "non-dim", C::None},
    // Physical atmospheric properties
    {0, 19, 0, "VIS", "Visibility", "m", C::MetresToStatuteMiles},
    {0, 19, 1, "ALBDO", "Albedo", "%", C::None},
    {0, 19, 2, "TSTM", "Thunderstorm probability", "%", C::None},
    {0, 19, 11, "TKE", "Turbulent kinetic energy", "J/kg", C::None},
    {0, 19, 197, "TORPROB", "Tornado probability", "%", C::None},
    {0, 19, 198, "HAILPROB", "Hail probability", "%", C::None},
    {0, 19, 199, "WINDPROB", "Wind probability", "%", C::None},
    {0, 19, 200, "STORPROB", "Significant tornado probability", "%", C::None},
    {0, 19, 201, "SHAILPRO", "Significant hail probability", "%", C::None},
    {0, 19, 202, "SWINDPRO", "Significant wind probability", "%", C::None},
    {0, 19, 215, "PRSVR", "Total probability of severe thunderstorms", "%", C::None},
    {0, 19, 216, "PRSIGSVR", "Total probability of extreme severe thunderstorms", "%", C::None},
    // Land surface
    {2, 0, 0, "LAND", "Land cover (1=land; 0=sea)", "proportion", C::None},
    {2, 0, 1, "SFCR", "Surface roughness", "m", C::None},
    {2, 0, 2, "TSOIL", "Soil temperature", "K", C::None},
    {2, 0, 4, "VEG", "Vegetation", "%", C::None},
    {2, 0, 5, "WATR", "Water runoff", "kg/m^2", C::None},
    {2, 0, 192, "SOILW", "Volumetric soil moisture content", "fraction", C::None},
    {2, 0, 193, "GFLUX", "Ground heat flux", "W/m^2", C::None},
    {2, 0, 194, "MSTAV", "Moisture availability", "%", C::None},
    {2, 0, 196, "CNWAT", "Plant canopy surface water", "kg/m^2", C::None},
    {2, 0, 198, "VGTYP", "Vegetation type", "integer", C::None},
    {2, 0, 201, "WILT", "Wilting point", "fraction", C::None},
    {2, 3, 0, "SOTYP", "Soil type", "code", C::None},
    {2, 3, 192, "SOILL", "Liquid volumetric soil moisture", "proportion", C::None},
    {2, 3, 203, "FLDCP", "Field capacity", "fraction", C::None},
    // Oceanographic
    {10, 0, 3, "HTSGW", "Significant height of combined wind waves and swell", "m", C::MetresToFeet},
    {10, 0, 4, "WVDIR", "Direction of wind waves", "deg", C::None},
    {10, 0, 5, "WVHGT", "Significant height of wind waves", "m", C::MetresToFeet},
    {10, 0, 6, "WVPER", "Mean period of wind waves", "s", C::None},
    {10, 0, 7, "SWDIR", "Direction of swell waves", "deg", C::None},
    {10, 0, 8, "SWELL", "Significant height of swell waves", "m", C::MetresToFeet},
    {10, 0, 9, "SWPER", "Mean period of swell waves", "s", C::None},
    {10, 0, 10, "DIRPW", "Primary wave direction", "deg", C::None},
    {10, 0, 11, "PERPW", "Primary wave mean period", "s", C::None},
    {10, 2, 0, "ICEC", "Ice cover", "proportion", C::None},
    {10, 3, 0, "WTMP", "Water temperature", "K", C::None},
};

// One row of the GRIB1 parameter table. A single number is the key here, and it has this meaning
// just in the table versions that LookupGrib1Parameter lets through; the same number in another
// version may be a different quantity.
struct Grib1Entry {
    int indicator;
    const char *abbrev;
    const char *name;
    // The encoded unit, as in the GRIB2 rows. The two tables are separate, so a change to the
    // conversion of a parameter that both editions carry has to be made in each.
    const char *unit;
    C conversion;
};

// WMO table 2 with the NCEP additions (parameter table versions 1 to 3).
constexpr Grib1Entry kGrib1Table[] = {
    {1, "PRES", "Pressure", "Pa", C::None},
    {2, "PRMSL", "Pressure reduced to MSL", "Pa", C::None},
    {3, "PTEND", "Pressure tendency", "Pa/s", C::None},
    {6, "GP", "Geopotential", "m^2/s^2", C::None},
    {7, "HGT", "Geopotential height", "gpm", C::None},
    {11, "TMP", "Temperature", "K", C::KelvinToFahrenheit},
    {12, "VTMP", "Virtual temperature", "K", C::KelvinToFahrenheit},
    {13, "POT", "Potential temperature", "K", C::KelvinToFahrenheit},
    {15, "TMAX", "Maximum temperature", "K", C::KelvinToFahrenheit},
    {16, "TMIN", "Minimum temperature", "K", C::KelvinToFahrenheit},
    {17, "DPT", "Dew point temperature", "K", C::KelvinToFahrenheit},
    {18, "DEPR", "Dew point depression", "K", C::None},
    {20, "VIS", "Visibility", "m", C::MetresToStatuteMiles},
    {31, "WDIR", "Wind direction", "deg", C::None},
    {32, "WIND", "Wind speed", "m/s", C::MetresPerSecondToKnots},
    {33, "UGRD", "u-component of wind", "m/s", C::None},
    {34, "VGRD", "v-component of wind", "m/s", C::None},
    {39, "VVEL", "Pressure vertical velocity", "Pa/s", C::None},
    {40, "DZDT", "Geometric vertical velocity", "m/s", C::None},
    {41, "ABSV", "Absolute vorticity", "1/s", C::None},
    {51, "SPFH", "Specific humidity", "kg/kg", C::None},
    {52, "RH", "Relative humidity", "%", C::None},
    {54, "PWAT", "Precipitable water", "kg/m^2", C::None},
    {59, "PRATE", "Precipitation rate", "kg/m^2/s", C::None},
    {61, "APCP", "Total precipitation", "kg/m^2", C::KgPerSquareMetreToInches},
    {62, "NCPCP", "Large scale precipitation", "kg/m^2", C::KgPerSquareMetreToInches},
    {63, "ACPCP", "Convective precipitation", "kg/m^2", C::KgPerSquareMetreToInches},
    {65, "WEASD", "Accumulated snow", "kg/m^2", C::None},
    {66, "SNOD", "Snow depth", "m", C::MetresToInches},
    {71, "TCDC", "Total cloud cover", "%", C::None},
    {81, "LAND", "Land cover (land=1; sea=0)", "proportion", C::None},
    {100, "HTSGW", "Significant height of combined wind waves and swell", "m", C::MetresToFeet},
    {130, "MSLET", "Mean sea level pressure (Eta reduction)", "Pa", C::None},
    {131, "LFTX", "Surface lifted index", "K", C::None},
    {132, "4LFTX", "Best (4 layer) lifted index", "K", C::None},
    {156, "CIN", "Convective inhibition", "J/kg", C::None},
    {157, "CAPE", "Convective available potential energy", "J/kg", C::None},
    {180, "GUST", "Surface wind gust", "m/s", C::MetresPerSecondToKnots},
    {190, "HLCY", "Storm relative helicity", "m^2/s^2", C::None},
    {204, "DSWRF", "Downward short wave flux", "W/m^2", C::None},
    {205, "DLWRF", "Downward long wave flux", "W/m^2", C::None},
    {211, "USWRF", "Upward short wave flux", "W/m^2", C::None},
    {212, "ULWRF", "Upward long wave flux", "W/m^2", C::None},
    {221, "HPBL", "Planetary boundary layer height", "m", C::None},
};

// Both lookups come here on a match, and this is where `known` becomes true. Their fallback
// branches build the ParameterInfo themselves and leave `known` alone, so a caller can tell a
// table entry from a generated name.
ParameterInfo MakeInfo(const char *abbrev, const char *name, const char *unit, C conversion) {
    ParameterInfo info;
    info.abbrev = abbrev;
    info.longName = name;
    info.unit = unit;
    info.conversion = conversion;
    info.known = true;
    return info;
}

// Wording of one GRIB2 surface type. The long form is no printf format: Substitute puts ready-made
// text in place of the "%s", so a second "%s" or any other format code would show up literally in
// the output.
struct SurfaceName {
    int type;
    const char *shortForm;
    const char *longForm; // "%s" stands for the value where the level has one
};

// Keyed by GRIB2 surface type, for GRIB1 levels too, since DescribeGrib1Level translates its types
// first. A new type whose value is encoded in another unit than its text names also needs a case
// in DisplayValue, and a type that is used for layers should read well once its "%s" is taken out.
constexpr SurfaceName kSurfaceNames[] = {
    {1, "SFC", "surface"},
    {2, "CBL", "cloud base"},
    {3, "CTL", "cloud top"},
    {4, "0DEG", "0C isotherm"},
    {5, "ADCL", "level of adiabatic condensation from sfc"},
    {6, "MWSL", "max wind"},
    {7, "TRO", "tropopause"},
    {8, "NTAT", "top of atmosphere"},
    {9, "SEAB", "sea bottom"},
    {10, "EATM", "entire atmosphere"},
    {11, "CB", "cumulonimbus base"},
    {12, "CT", "cumulonimbus top"},
    {14, "LFC", "level of free convection"},
    {20, "TMPL", "%s K level"},
    {100, "ISBL", "%s mb"},
    {101, "MSL", "mean sea level"},
    {102, "GPML", "%s m above mean sea level"},
    {103, "HTGL", "%s m above ground"},
    {104, "SIGL", "%s sigma level"},
    {105, "HYBL", "%s hybrid level"},
    {106, "DBLL", "%s m below ground"},
    {107, "THEL", "%s K isentropic level"},
    {108, "SPDL", "%s mb above ground"},
    {109, "PVL", "PV=%s (Km^2/kg/s) surface"},
    {200, "EATM", "entire atmosphere (considered as a single layer)"},
    {204, "HTFL", "highest tropospheric freezing level"},
    {211, "EBL", "boundary layer cloud layer"},
    {212, "LCBL", "low cloud bottom level"},
    {213, "LCTL", "low cloud top level"},
    {214, "LCY", "low cloud layer"},
    {215, "CEIL", "cloud ceiling"},
    {220, "PBLRI", "planetary boundary layer"},
    {222, "MCBL", "middle cloud bottom level"},
    {223, "MCTL", "middle cloud top level"},
    {224, "MCY", "middle cloud layer"},
    {232, "HCBL", "high cloud bottom level"},
    {233, "HCTL", "high cloud top level"},
    {234, "HCY", "high cloud layer"},
    {242, "CCBL", "convective cloud bottom level"},
    {243, "CCTL", "convective cloud top level"},
    {244, "CCY", "convective cloud layer"},
};

// Returns a pointer into the constant table, so it stays valid for the whole run and nobody frees
// it. The result is null for a type the table lacks; DescribeGrib2Level tests for that before it
// touches the names.
const SurfaceName *FindSurface(long type) {
    for (const auto &s : kSurfaceNames) {
        if (s.type == type)
            return &s;
    }
    return nullptr;
}

// Pressure levels are encoded in Pa and named in mb.
double DisplayValue(long type, double value) {
    // Type 108 is a pressure difference from the ground and is encoded in Pa as well, so it is
    // scaled like type 100: 50000 becomes 500 and 3000 becomes 30. The long forms alone go through
    // here; the short forms keep the encoded number.
    return (type == 100 || type == 108) ? value / 100.0 : value;
}

// Replaces the first "%s" of the pattern by the value. A pattern without one comes back unchanged,
// which is how "surface" or "tropopause" drops the value that the caller passes regardless.
std::string Substitute(const char *pattern, const std::string &value) {
    std::string out(pattern);
    auto at = out.find("%s");
    // Without this test, replace would be called with npos as its position and throw
    // std::out_of_range for the many names that take no value.
    if (at != std::string::npos)
        out.replace(at, 2, value);
    return out;
}

} // namespace

// Writes whole numbers without decimals or exponent and others with up to six significant digits:
// 50000 gives "50000", 0.995 gives "0.995", and 0.1234567 gives "0.123457". Level texts are built
// from this, so a change here alters strings that users may match on.
std::string FormatPlainNumber(double value) {
    char buf[64];
    // The tolerance absorbs rounding noise from scaling, so 850.0000000001 prints as "850". The
    // upper limit keeps the "%.0f" text to 15 digits and a sign, well inside the buffer; larger
    // values take the exponent form. A NaN fails the comparison and also goes to the "%.6g"
    // branch.
    if (std::fabs(value - std::round(value)) < 1e-9 && std::fabs(value) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", value);
    } else {
        // Six significant digits also bound the whole part: 1234567.5 comes out as "1.23457e+06".
        std::snprintf(buf, sizeof buf, "%.6g", value);
    }
    return buf;
}

// Scans the table for a row where all three numbers agree. Discipline matters as much as the other
// two: 0/0/0 is air temperature while 2/0/0 is land cover.
ParameterInfo LookupGrib2Parameter(long discipline, long category, long number) {
    for (const auto &e : kGrib2Table) {
        if (e.discipline == discipline && e.category == category && e.number == number) {
            return MakeInfo(e.abbrev, e.name, e.unit, e.conversion);
        }
    }
    // No row matched. The generated abbreviation holds all three numbers, so different unknown
    // parameters stay distinct: 0, 1, 250 gives "var0_1_250". The conversion keeps the default of
    // ParameterInfo, and the unit is "-" because nothing is known about it.
    ParameterInfo info;
    info.abbrev = "var" + std::to_string(discipline) + "_" + std::to_string(category) + "_" + std::to_string(number);
    info.longName = "discipline " + std::to_string(discipline) + " category " + std::to_string(category) +
                    " parameter " + std::to_string(number);
    info.unit = "-";
    return info;
}

// Looks a GRIB1 parameter up by its number, but only within table versions 1 to 3. Never returns
// an empty description: what is not found gets a generated one.
ParameterInfo LookupGrib1Parameter(long tableVersion, long indicator) {
    // Other table versions may give the same number to another quantity, so they skip the table
    // altogether. Version 2 with indicator 11 gives TMP, while version 128 with indicator 11 gives
    // "var11". Without this check, the second would be labelled temperature and have its values
    // turned into Fahrenheit.
    if (tableVersion >= 1 && tableVersion <= 3) {
        for (const auto &e : kGrib1Table) {
            if (e.indicator == indicator)
                return MakeInfo(e.abbrev, e.name, e.unit, e.conversion);
        }
    }
    ParameterInfo info;
    // The abbreviation leaves the table version out; the long name carries it, as in "table 128
    // parameter 11". Use the long name where parameters of different tables must be told apart.
    info.abbrev = "var" + std::to_string(indicator);
    info.longName = "table " + std::to_string(tableVersion) + " parameter " + std::to_string(indicator);
    info.unit = "-";
    return info;
}

// Gives the unit that values have after ConvertValue with the same conversion: "F" for a TMP field
// encoded in K, "%" unchanged for RH. A new conversion needs a case here and in ConvertValue, or
// the numbers and their label part ways. Neither switch has a default, so compilers that check
// enum switches can point out a forgotten case.
std::string ConvertedUnit(const ParameterInfo &info) {
    switch (info.conversion) {
    case C::KelvinToFahrenheit:
        return "F";
    // Both conversions end in inches, one from water mass per area and the other from a depth in
    // metres, so they share the label.
    case C::KgPerSquareMetreToInches:
    case C::MetresToInches:
        return "in";
    case C::MetresPerSecondToKnots:
        return "kt";
    case C::MetresToFeet:
        return "ft";
    case C::MetresToStatuteMiles:
        return "mi";
    case C::None:
        break;
    }
    // Reached with C::None: the values stay as encoded, and so does their unit.
    return info.unit;
}

// Converts one value and knows nothing of missing data. The caller has to keep its missing marker
// out of here: 9999 taken as Kelvin would come back as 17538.53 and no longer be recognised as
// missing.
double ConvertValue(UnitConversion conversion, double v) {
    switch (conversion) {
    case C::KelvinToFahrenheit:
        // The offset comes off before the scaling: 273.15 K gives 32 F, and 300 K gives 26.85 *
        // 1.8 + 32 = 80.33 F.
        return (v - 273.15) * 1.8 + 32.0;
    case C::KgPerSquareMetreToInches:
        // One kg/m^2 of liquid water is a layer 1 mm deep, so the mass is read as millimetres and
        // divided by the 25.4 mm of an inch: 12.7 kg/m^2 is 0.5 in.
        return v / 25.4;
    case C::MetresToInches:
        // The depth is in metres here, hence 0.0254 rather than 25.4: 0.254 m is 10 in. Swapping
        // the two inch conversions would put the result off by a factor of 1000.
        return v / 0.0254;
    case C::MetresPerSecondToKnots:
        // Metres per second become metres per hour, then nautical miles of 1852 m per hour: 10 m/s
        // is 36000 / 1852, about 19.44 kt.
        return v * 3600.0 / 1852.0;
    case C::MetresToFeet:
        return v / 0.3048;
    case C::MetresToStatuteMiles:
        // Uses the statute mile of 1609.344 m, not the nautical mile behind the knots above: a
        // visibility of 16093.44 m is 10 mi.
        return v / 1609.344;
    case C::None:
        break;
    }
    return v;
}

// Builds the short and long level names in one of three ways: an unknown type, a layer between two
// surfaces, or a single surface. Short forms carry the encoded value and long forms the display
// value, so 500 mb, encoded as 50000 Pa, gives "50000-ISBL" and "500 mb".
LevelText DescribeGrib2Level(const FixedSurface &first, const FixedSurface &second) {
    LevelText out;
    const SurfaceName *s = FindSurface(first.type);
    // The short form always starts with a number, so a surface without a value gets 0: ground
    // level reads "0-SFC".
    const std::string v1 = FormatPlainNumber(first.hasValue ? first.value : 0);
    // Two surfaces make a layer when both have the same type and the second has a value; 255 is
    // the GRIB2 code for a missing surface. When the types differ, the second surface is ignored
    // and the level is named by the first alone.
    const bool layer = second.type != 255 && second.hasValue && second.type == first.type;
    // Must come before any use of s, which is null here. The type number stands in for the name:
    // type 150 with value 3 gives "3-LVL150" and "level type 150 value 3". The second surface is
    // not mentioned, even if there is one.
    if (!s) {
        out.shortForm = v1 + "-LVL" + std::to_string(first.type);
        out.longForm = "level type " + std::to_string(first.type) + (first.hasValue ? " value " + v1 : "");
        return out;
    }
    if (layer) {
        const std::string v2 = FormatPlainNumber(second.value);
        out.shortForm = v1 + "-" + v2 + "-" + s->shortForm;
        const std::string d1 = FormatPlainNumber(DisplayValue(first.type, first.value));
        const std::string d2 = FormatPlainNumber(DisplayValue(second.type, second.value));
        // The layer text reuses the pattern of the single level with the value taken out. "%s mb
        // above ground" becomes " mb above ground", and the loop below strips the blank left in
        // front. With 3000 and 0 Pa of type 108 the result is "30-0 mb above ground", the short
        // form "3000-0-SPDL".
        std::string unitPart = Substitute(s->longForm, "");
        while (!unitPart.empty() && unitPart.front() == ' ')
            unitPart.erase(0, 1);
        // Sigma and hybrid patterns end in "level", which would be wrong for a layer, so these two
        // types replace the text derived above. The override has to follow that derivation.
        if (first.type == 104)
            unitPart = "sigma layer";
        if (first.type == 105)
            unitPart = "hybrid layer";
        out.longForm = d1 + "-" + d2 + " " + unitPart;
        return out;
    }
    out.shortForm = v1 + "-" + s->shortForm;
    // For names without "%s" the formatted value is simply dropped, so type 7 reads "tropopause"
    // whatever its value; type 103 with value 2 reads "2 m above ground".
    out.longForm = Substitute(s->longForm, FormatPlainNumber(DisplayValue(first.type, first.value)));
    return out;
}

// Turns a GRIB1 level into the surfaces a GRIB2 message would carry and lets DescribeGrib2Level do
// the wording, so both editions get the same texts. Single levels read `level`, layers read `top`
// and `bottom`. Each case must scale to the GRIB2 unit (Pa, metres or a sigma fraction), since
// DisplayValue later assumes it.
LevelText DescribeGrib1Level(long type, long level, long top, long bottom) {
    // GRIB1 level types that models use, mapped onto their GRIB2 counterparts.
    FixedSurface first, second;
    // Set once for all cases, so the value assigned below counts. The second surface gets its flag
    // in the layer cases alone, and that is what makes DescribeGrib2Level see a layer.
    first.hasValue = true;
    switch (type) {
    // Types 1 to 8 listed here have the same number in both editions and need no value, so `level`
    // is not copied even if the message holds one.
    case 1:
        first.type = 1;
        break;
    case 2:
        first.type = 2;
        break;
    case 3:
        first.type = 3;
        break;
    case 4:
        first.type = 4;
        break;
    case 6:
        first.type = 6;
        break;
    case 7:
        first.type = 7;
        break;
    case 8:
        first.type = 8;
        break;
    case 100:
        first.type = 100;
        // GRIB1 gives isobaric levels in hPa: 500 becomes 50000 Pa, which DisplayValue turns back
        // into "500 mb".
        first.value = level * 100.0;
        break;
    // From here on the numbers of the two editions diverge: 101 is a pressure layer in GRIB1 but
    // mean sea level in GRIB2, which GRIB1 calls 102. Check both tables before adding or merging a
    // case.
    case 101:
        first.type = 100;
        // Layer bounds of this type are in kPa, since each has just one octet, hence 1000 and not
        // 100: 50 and 100 become 50000 and 100000 Pa and read "500-1000 mb".
        first.value = top * 1000.0;
        second = {100, bottom * 1000.0, true};
        break;
    case 102:
        first.type = 101;
        break;
    case 103:
        first.type = 102;
        first.value = level;
        break;
    case 105:
        first.type = 103;
        first.value = level;
        break;
    case 106:
        first.type = 103;
        // The bounds are in hundreds of metres: 30 and 10 become 3000 and 1000, giving "3000-1000
        // m above ground".
        first.value = top * 100.0;
        second = {103, bottom * 100.0, true};
        break;
    case 107:
        first.type = 104;
        // Sigma is encoded in ten-thousandths: 9950 becomes 0.995 and reads "0.995 sigma level".
        // The divisor must stay a floating-point number, as integer division would turn this into
        // 0.
        first.value = level / 10000.0;
        break;
    case 109:
        first.type = 105;
        first.value = level;
        break;
    case 111:
        first.type = 106;
        // Depths come in centimetres and GRIB2 wants metres: 10 becomes 0.1, giving "0.1 m below
        // ground".
        first.value = level / 100.0;
        break;
    case 112:
        first.type = 106;
        // The same centimetre scale applies to both bounds of a soil layer: 0 and 10 give "0-0.1 m
        // below ground" and "0-0.1-DBLL".
        first.value = top / 100.0;
        second = {106, bottom / 100.0, true};
        break;
    case 116:
        first.type = 108;
        // Both bounds are pressure differences from the ground in hPa, stored as Pa like type 100:
        // 30 and 0 become 3000 and 0 and read "30-0 mb above ground".
        first.value = top * 100.0;
        second = {108, bottom * 100.0, true};
        break;
    // Has a case of its own so that `level` is not copied, unlike in the default branch, which
    // would put it into the short form.
    case 200:
        first.type = 200;
        break;
    default:
        // A type without a case keeps its number, and the value goes in unscaled. If the surface
        // table has that number, its name is used: 214 with level 0 gives "low cloud layer".
        // Otherwise the generic text appears: 160 with level 10 gives "10-LVL160" and "level type
        // 160 value 10".
        first.type = type;
        first.value = level;
        break;
    }
    return DescribeGrib2Level(first, second);
}

} // namespace degrib
