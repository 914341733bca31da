#include "observations/station_plot_units.h"

#include "observations/station_wind_barbs.h"

namespace obs {

TPlotUnits METARPlotUnits(int Parameter) {
    switch (Parameter) {
    case 0: // temperature
    case 1: // dew point
    case 7: // wind chill
    case 8: // heat index
        return {TPlotUnit::Fahrenheit, TPlotUnit::Fahrenheit};
    case 2: // wind
    case 5: // gust
        return {TPlotUnit::Mph, TPlotUnit::Knots};
    case 6:
        return {TPlotUnit::Percent, TPlotUnit::Percent};
    case 4:
        return {TPlotUnit::Hectopascal, TPlotUnit::None};
    default:
        return {};
    }
}

TPlotUnits MarinePlotUnits(int ObsIdx) {
    switch (ObsIdx) {
    case 0: // continuous winds: sustained, gust
    case 1:
    case 2: // standard observations: sustained wind, gust
    case 3:
        return {TPlotUnit::Mph, TPlotUnit::Knots};
    case 4:
    case 5:
    case 6:
        return {TPlotUnit::Fahrenheit, TPlotUnit::Fahrenheit};
    case 7:
        return {TPlotUnit::Hectopascal, TPlotUnit::None};
    case 8:
        return {TPlotUnit::Feet, TPlotUnit::Feet};
    case 9:
        return {TPlotUnit::Seconds, TPlotUnit::Seconds};
    default:
        return {};
    }
}

double PaletteValue(double Shown, TPlotUnits Units) {
    if (Units.shown == TPlotUnit::Mph && Units.palette == TPlotUnit::Knots)
        return Shown / MphPerKnot;
    return Shown;
}

const char *PlotUnitWords(TPlotUnit Unit) {
    switch (Unit) {
    case TPlotUnit::Fahrenheit:
        return "degrees F";
    case TPlotUnit::Mph:
        return "miles per hour";
    case TPlotUnit::Knots:
        return "knots";
    case TPlotUnit::Percent:
        return "percent";
    case TPlotUnit::Hectopascal:
        return "hectopascals";
    case TPlotUnit::Feet:
        return "feet";
    case TPlotUnit::Seconds:
        return "seconds";
    case TPlotUnit::None:
        break;
    }
    return "";
}

} // namespace obs
