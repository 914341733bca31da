#include "topojson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace gisbase {

namespace {

// Integers a double holds exactly: JSON numbers and the running sums of delta-encoded positions.
constexpr long long MaxQuantised = 1LL << 53;

// An integer JSON number (arc indices, quantised positions); false for anything else.
bool ReadInteger(const QJsonValue &v, long long &out) {
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > double(MaxQuantised))
        return false;
    out = static_cast<long long>(d);
    return true;
}

bool ReadArcs(const QJsonObject &root, TTopology &topology, std::string &error) {
    // Quantised topologies carry a transform and delta-encode each arc's positions; others hold
    // the positions themselves.
    const QJsonObject transform = root.value("transform").toObject();
    const bool quantised = !transform.isEmpty();
    double scale[2] = {1, 1}, translate[2] = {0, 0};
    if (quantised) {
        const QJsonArray s = transform.value("scale").toArray(), t = transform.value("translate").toArray();
        if (s.size() != 2 || t.size() != 2 || !s[0].isDouble() || !s[1].isDouble() || !t[0].isDouble() ||
            !t[1].isDouble()) {
            error = "the transform is not two scales and two offsets";
            return false;
        }
        for (int i = 0; i < 2; ++i) {
            scale[i] = s[i].toDouble();
            translate[i] = t[i].toDouble();
        }
    }
    const QJsonValue arcs = root.value("arcs");
    if (!arcs.isArray()) {
        error = "no arcs";
        return false;
    }
    for (const QJsonValue &arc : arcs.toArray()) {
        const QJsonArray positions = arc.toArray();
        if (positions.isEmpty()) {
            error = "an arc of no position";
            return false;
        }
        TLine &line = topology.arcs.emplace_back();
        line.reserve(static_cast<size_t>(positions.size()));
        long long x = 0, y = 0;
        for (const QJsonValue &p : positions) {
            const QJsonArray xy = p.toArray();
            if (xy.size() < 2 || !xy[0].isDouble() || !xy[1].isDouble()) {
                error = "an arc position is not two numbers";
                return false;
            }
            if (quantised) {
                long long dx = 0, dy = 0;
                if (!ReadInteger(xy[0], dx) || !ReadInteger(xy[1], dy)) {
                    error = "a quantised position is not two integers";
                    return false;
                }
                x += dx;
                y += dy;
                if (std::llabs(x) > MaxQuantised || std::llabs(y) > MaxQuantised) {
                    error = "a quantised position beyond 2^53";
                    return false;
                }
                line.push_back({double(x) * scale[0] + translate[0], double(y) * scale[1] + translate[1]});
            } else {
                line.push_back({xy[0].toDouble(), xy[1].toDouble()});
            }
        }
    }
    return true;
}

// One ring from its arc indices: each arc after the first starts where the one before it ended,
// so its first position is left out.
bool ReadRing(const QJsonArray &indices, const TTopology &topology, TTopoGeometry &geometry, TLine &ring,
              std::string &error) {
    for (const QJsonValue &v : indices) {
        long long k = 0;
        if (!ReadInteger(v, k)) {
            error = "an arc index is not an integer";
            return false;
        }
        const long long arc = k >= 0 ? k : ~k;
        if (static_cast<unsigned long long>(arc) >= topology.arcs.size()) {
            error = "arc index " + std::to_string(k) + " outside the " + std::to_string(topology.arcs.size()) + " arcs";
            return false;
        }
        const TLine &points = topology.arcs[static_cast<size_t>(arc)];
        const size_t skip = ring.empty() ? 0 : 1;
        if (k >= 0)
            ring.insert(ring.end(), points.begin() + static_cast<std::ptrdiff_t>(std::min(skip, points.size())),
                        points.end());
        else
            ring.insert(ring.end(), points.rbegin() + static_cast<std::ptrdiff_t>(std::min(skip, points.size())),
                        points.rend());
        geometry.arcs.push_back(static_cast<size_t>(arc));
    }
    if (ring.empty()) {
        error = "a ring of no arc";
        return false;
    }
    if (!(ring.front() == ring.back()))
        ring.push_back(ring.front());
    return true;
}

bool ReadPolygon(const QJsonArray &rings, const TTopology &topology, TTopoGeometry &geometry, std::string &error) {
    TPolygon polygon;
    for (const QJsonValue &r : rings) {
        if (!r.isArray()) {
            error = "a ring is not a list of arc indices";
            return false;
        }
        if (!ReadRing(r.toArray(), topology, geometry, polygon.emplace_back(), error))
            return false;
    }
    if (!polygon.empty())
        geometry.polygons.push_back(std::move(polygon));
    return true;
}

std::string IdText(const QJsonValue &id) {
    if (id.isString())
        return id.toString().toStdString();
    long long n = 0;
    if (ReadInteger(id, n))
        return std::to_string(n);
    return {};
}

bool ReadGeometry(const QJsonObject &g, const TTopology &topology, TTopoGeometry &geometry, std::string &error) {
    geometry.id = IdText(g.value("id"));
    geometry.name = g.value("properties").toObject().value("name").toString().toStdString();
    const QString type = g.value("type").toString();
    const QJsonArray arcs = g.value("arcs").toArray();
    if (type == "Polygon")
        return ReadPolygon(arcs, topology, geometry, error);
    if (type == "MultiPolygon") {
        for (const QJsonValue &polygon : arcs)
            if (!ReadPolygon(polygon.toArray(), topology, geometry, error))
                return false;
        return true;
    }
    error = "geometry type \"" + type.toStdString() + "\" is not a polygon";
    return false;
}

} // namespace

std::optional<TTopology> ReadTopology(const QByteArray &json, std::string &error) {
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parse);
    if (parse.error != QJsonParseError::NoError) {
        error = "not JSON: " + parse.errorString().toStdString() + " at byte " + std::to_string(parse.offset);
        return std::nullopt;
    }
    const QJsonObject root = doc.object();
    if (root.value("type").toString() != "Topology") {
        error = "not a TopoJSON topology";
        return std::nullopt;
    }
    TTopology topology;
    if (!ReadArcs(root, topology, error))
        return std::nullopt;
    const QJsonObject objects = root.value("objects").toObject();
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject collection = it.value().toObject();
        if (collection.value("type").toString() != "GeometryCollection") {
            error = "object \"" + it.key().toStdString() + "\" is not a geometry collection";
            return std::nullopt;
        }
        std::vector<TTopoGeometry> &geometries = topology.objects[it.key().toStdString()];
        for (const QJsonValue &g : collection.value("geometries").toArray())
            if (!ReadGeometry(g.toObject(), topology, geometries.emplace_back(), error)) {
                error = it.key().toStdString() + ": " + error;
                return std::nullopt;
            }
    }
    return topology;
}

} // namespace gisbase
