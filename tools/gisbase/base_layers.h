// The map lines a new data folder starts with: US states, counties and lakes in the GIS
// complement's own layout, the county file the watch outlines read, world coastlines and country
// borders, their line styles and layer settings, and the layer list that draws them.
#pragma once

#include "topojson.h"

#include <string>
#include <vector>

namespace gisbase {

// Polygon shapefile `base` (.shp, .shx, .dbf, .cpg): one record per geometry, exterior rings
// clockwise and holes counter-clockwise as the format wants; columns `codeField` (the geometry's id,
// `codeWidth` characters) and NAME.
bool WritePolygonShapefile(const std::string &base, const std::vector<TTopoGeometry> &geometries, const char *codeField,
                           int codeWidth, std::string &error);
// Line shapefile `base`: one record per line; column "featurecla" holding `featureClass`.
bool WriteLineShapefile(const std::string &base, const std::vector<TLine> &lines, const char *featureClass,
                        std::string &error);

// The shores of land polygons as lines, without the edges that only close a polygon along the
// 180th meridian or round the South Pole.
std::vector<TLine> CoastLines(const std::vector<TTopoGeometry> &land);
// Lines cut where they cross the 180th meridian: a step of more than half the globe in longitude
// is the line going on at the other edge of the map. Each piece ends on the meridian (+180 or -180,
// the latitude of the crossing interpolated), the next starts there on the other side, so that no
// segment reaches round the globe.
std::vector<TLine> SplitAtAntimeridian(const std::vector<TLine> &lines);
// The arcs that two or more geometries share: borders on land.
std::vector<TLine> SharedArcs(const TTopology &topology, const std::vector<TTopoGeometry> &geometries);

// Copies the polygons of a lake shapefile into polygon shapefile `base` ("featurecla" "Lake").
bool CopyLakes(const std::string &sourceShp, const std::string &base, std::string &error);

// Writes every file below `dataFolder` as the data folder holds it: the layers from the us-atlas
// topology (objects "states" and "counties"), the world-atlas topology ("land" and "countries")
// and the lake shapefile, then the styles, the layer settings and GISLayers.dat.
bool BuildBaseLayers(const std::string &dataFolder, const QByteArray &usAtlas, const QByteArray &worldAtlas,
                     const std::string &lakesShp, std::string &error);

} // namespace gisbase
