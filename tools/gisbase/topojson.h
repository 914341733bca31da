// TopoJSON topologies (the format of the us-atlas and world-atlas packages): shared arcs of
// quantised, delta-encoded positions, and geometry collections whose polygons name their rings by
// arc indices (a negative index ~i is arc i walked backwards).
#pragma once

#include <QByteArray>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gisbase {

struct TLonLat {
    double lon = 0, lat = 0;
    bool operator==(const TLonLat &) const = default;
};
using TLine = std::vector<TLonLat>;

// One polygon: its exterior ring first, then its holes; every ring closed (last point = first).
using TPolygon = std::vector<TLine>;

struct TTopoGeometry {
    std::string id;   // the geometry's "id" as text (numbers written without a fraction)
    std::string name; // properties.name; empty when absent
    std::vector<TPolygon> polygons;
    std::vector<size_t> arcs; // every arc the geometry's rings use, forwards index, in ring order
};

struct TTopology {
    std::vector<TLine> arcs; // positions in degrees
    std::map<std::string, std::vector<TTopoGeometry>> objects;
};

// Reads a topology whose objects are geometry collections of polygons and multipolygons. Returns
// nothing and the reason in `error` for text that is no such topology: bad JSON, a position that is
// not two numbers, an arc index outside the arcs, an arc of no position, another geometry type.
std::optional<TTopology> ReadTopology(const QByteArray &json, std::string &error);

} // namespace gisbase
