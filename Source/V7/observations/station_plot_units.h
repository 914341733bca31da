// The units of the station plots' numbers and of the palettes that colour them. METAR and buoy plots
// show temperatures in degrees Fahrenheit, winds and gusts in mph, wave heights in feet and wave
// periods in seconds; their palettes are read in the units their files name on the "Units:" line
// (wind and gust palettes in knots, as plotted station winds are counted). A plotted value is looked
// up in its palette after conversion to the palette's unit.
#pragma once

namespace obs {

enum class TPlotUnit { None, Fahrenheit, Mph, Knots, Percent, Hectopascal, Feet, Seconds };

// The unit a parameter's number is shown in and the unit its palette is read in (None: no palette).
struct TPlotUnits {
    TPlotUnit shown = TPlotUnit::None;
    TPlotUnit palette = TPlotUnit::None;
};
// METAR parameters (metarIndex 0-8) and marine parameters (marineObsIdx 0-9).
TPlotUnits METARPlotUnits(int Parameter);
TPlotUnits MarinePlotUnits(int ObsIdx);

// A shown value in the unit of its palette.
double PaletteValue(double Shown, TPlotUnits Units);

// The words of a palette file's "Units:" line for a unit ("degrees F", "knots", ...).
const char *PlotUnitWords(TPlotUnit Unit);

} // namespace obs
