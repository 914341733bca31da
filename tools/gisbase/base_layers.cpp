#include "base_layers.h"

#include "core/globals_files.h"
#include "gis/vectors/vector_engine.h"
#include "gis/vectors/vector_style.h"

#include <shapefil.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace gisbase {

namespace {

namespace fs = std::filesystem;

struct TLineStyleDefinition {
    const char *name;
    float width;
    uint8_t r, g, b, a;
};

// Cool colours that read on the blue globe: state lines light and strong, county lines thin and
// faint, one colour for every shore (coasts and lakes), country borders warm. The roads (downloaded
// later) as a road map ranks them: interstates red and widest, US highways amber, state highways
// pale yellow, ramps and local streets thin and grey.
constexpr TLineStyleDefinition LineStyles[] = {
    {"StateLines", 1.6f, 220, 226, 238, 255},    {"CountyLines", 1.0f, 120, 136, 166, 150},
    {"Coastlines", 1.3f, 96, 196, 250, 255},     {"CountryBorders", 1.5f, 236, 216, 170, 255},
    {"Interstates", 2.0f, 226, 72, 56, 255},     {"USHighways", 1.6f, 240, 178, 60, 255},
    {"StateHighways", 1.3f, 236, 224, 150, 230}, {"Ramps", 1.0f, 200, 200, 200, 200},
    {"LocalStreets", 0.8f, 176, 176, 176, 170},
};

struct TLayerFile {
    const char *path; // below the data folder, without extension
    const char *style;
};

// In the order of GISLayers.dat, whose first line is drawn last (on top); the road layers go
// between the states and the counties.
constexpr TLayerFile ListedLayers[] = {
    {"geodata/GISComplement/s_11au16", "StateLines"},
    {"geodata/GISComplement/c_11au16", "CountyLines"},
    {"geodata/GISComplement/ne_10m_lakes", "Coastlines"},
    {"geodata/10m/ne_10m_coastline", "Coastlines"},
    {"geodata/10m/ne_10m_admin_0_boundary_lines_land", "CountryBorders"},
};
constexpr const char *CountyFile = "geodata/UScounties/UScounties";

// Twice the signed area in the longitude-latitude plane: positive for counter-clockwise rings.
double SignedArea(const TLine &ring) {
    double sum = 0;
    for (size_t i = 0; i + 1 < ring.size(); ++i)
        sum += ring[i].lon * ring[i + 1].lat - ring[i + 1].lon * ring[i].lat;
    return sum;
}

// Shapefile `base` (.shp and .shx) of the given type: one record per entry, one part per line.
bool WriteShapes(const std::string &base, int type, const std::vector<std::vector<TLine>> &records,
                 std::string &error) {
    std::error_code ec;
    fs::create_directories(fs::path(base).parent_path(), ec);
    SHPHandle handle = ec ? nullptr : SHPCreate(base.c_str(), type);
    if (!handle) {
        error = "cannot create " + base + ".shp";
        return false;
    }
    bool ok = true;
    for (size_t r = 0; ok && r < records.size(); ++r) {
        std::vector<double> x, y;
        std::vector<int> starts;
        for (const TLine &part : records[r]) {
            starts.push_back(static_cast<int>(x.size()));
            for (const TLonLat &p : part) {
                x.push_back(p.lon);
                y.push_back(p.lat);
            }
        }
        SHPObject *o = SHPCreateObject(type, -1, static_cast<int>(starts.size()), starts.data(), nullptr,
                                       static_cast<int>(x.size()), x.data(), y.data(), nullptr, nullptr);
        ok = o && SHPWriteObject(handle, -1, o) >= 0;
        if (o)
            SHPDestroyObject(o);
    }
    SHPClose(handle);
    if (!ok)
        error = "cannot write " + base + ".shp";
    return ok;
}

class TTableWriter {
public:
    // UTF-8 text, named in the .cpg beside the table.
    explicit TTableWriter(const std::string &base) : handle_(DBFCreateEx(base.c_str(), "UTF-8")) {}
    ~TTableWriter() {
        if (handle_)
            DBFClose(handle_);
    }
    TTableWriter(const TTableWriter &) = delete;
    TTableWriter &operator=(const TTableWriter &) = delete;
    bool AddText(const char *name, size_t width) {
        return handle_ &&
               DBFAddField(handle_, name, FTString, static_cast<int>(std::clamp<size_t>(width, 1, 254)), 0) >= 0;
    }
    bool Write(int record, int field, const std::string &text) {
        return DBFWriteStringAttribute(handle_, record, field, text.c_str()) != 0;
    }

private:
    DBFHandle handle_;
};

// A one-column table: every record of the layer is of the same kind.
bool WriteClassTable(const std::string &base, size_t records, const char *featureClass, std::string &error) {
    TTableWriter table(base);
    if (!table.AddText("featurecla", std::string(featureClass).size())) {
        error = "cannot create " + base + ".dbf";
        return false;
    }
    for (size_t i = 0; i < records; ++i)
        if (!table.Write(static_cast<int>(i), 0, featureClass)) {
            error = "cannot write " + base + ".dbf";
            return false;
        }
    return true;
}

void WriteStylesAndSettings() {
    for (const TLineStyleDefinition &d : LineStyles) {
        TVectorLineStyle style;
        style.Name = d.name;
        TVectorLineStyleLevel &level = style.Levels.emplace_back();
        InitDefaultLineStyleLevel(level);
        TVectorLineStylePass &line = level.InteriorLineEffect;
        line.Color = line.Color2 = TVector4(d.r, d.g, d.b, d.a) / 255.0f;
        line.Width = line.Width2 = d.width;
        style.SaveToFile("GIS");
    }
    for (const TLayerFile &layer : ListedLayers) {
        TVectorObjectSettings settings;
        settings.Name = fs::path(layer.path).filename().string() + ".shp";
        settings.GIS = true;
        settings.ShapeType = 0; // lines: the outlines of the polygons, never a fill
        settings.LineStyleName = layer.style;
        settings.Save();
    }
}

bool WriteLayerList(std::string &error) {
    std::ofstream out(DataFolder + "GISLayers.dat", std::ios::binary | std::ios::trunc);
    bool first = true;
    for (const TLayerFile &layer : ListedLayers) {
        out << "%APPDATA%/" << layer.path << ".shp\r\n";
        if (first)
            out << "ROAD LAYERS\r\n";
        first = false;
    }
    out.flush();
    if (!out)
        error = "cannot write " + DataFolder + "GISLayers.dat";
    return bool(out);
}

const std::vector<TTopoGeometry> *Object(const TTopology &topology, const char *name, std::string &error) {
    const auto it = topology.objects.find(name);
    if (it == topology.objects.end() || it->second.empty()) {
        error = std::string("the topology has no object \"") + name + "\"";
        return nullptr;
    }
    return &it->second;
}

} // namespace

bool WritePolygonShapefile(const std::string &base, const std::vector<TTopoGeometry> &geometries, const char *codeField,
                           int codeWidth, std::string &error) {
    std::vector<std::vector<TLine>> records;
    for (const TTopoGeometry &g : geometries) {
        std::vector<TLine> &rings = records.emplace_back();
        for (const TPolygon &polygon : g.polygons)
            for (size_t r = 0; r < polygon.size(); ++r) {
                TLine ring = polygon[r];
                const bool hole = r > 0;
                if ((SignedArea(ring) > 0) != hole)
                    std::reverse(ring.begin(), ring.end());
                rings.push_back(std::move(ring));
            }
    }
    if (!WriteShapes(base, SHPT_POLYGON, records, error))
        return false;
    size_t nameWidth = 1;
    for (const TTopoGeometry &g : geometries)
        nameWidth = std::max(nameWidth, g.name.size());
    TTableWriter table(base);
    if (!table.AddText(codeField, static_cast<size_t>(codeWidth)) || !table.AddText("NAME", nameWidth)) {
        error = "cannot create " + base + ".dbf";
        return false;
    }
    for (size_t i = 0; i < geometries.size(); ++i)
        if (!table.Write(static_cast<int>(i), 0, geometries[i].id) ||
            !table.Write(static_cast<int>(i), 1, geometries[i].name)) {
            error = "cannot write " + base + ".dbf";
            return false;
        }
    return true;
}

bool WriteLineShapefile(const std::string &base, const std::vector<TLine> &lines, const char *featureClass,
                        std::string &error) {
    std::vector<std::vector<TLine>> records;
    for (const TLine &line : lines)
        records.push_back({line});
    if (!WriteShapes(base, SHPT_ARC, records, error))
        return false;
    return WriteClassTable(base, lines.size(), featureClass, error);
}

std::vector<TLine> CoastLines(const std::vector<TTopoGeometry> &land) {
    // Polygons that reach the edge of the map are closed along it: those edges are no shore.
    const auto edge = [](const TLonLat &p, const TLonLat &q) {
        return (std::fabs(p.lon) >= 180 - 1e-9 && p.lon == q.lon) || (p.lat <= -89.99 && q.lat <= -89.99);
    };
    std::vector<TLine> lines;
    for (const TTopoGeometry &g : land)
        for (const TPolygon &polygon : g.polygons)
            for (const TLine &ring : polygon) {
                TLine current;
                for (size_t i = 0; i < ring.size(); ++i) {
                    if (i > 0 && edge(ring[i - 1], ring[i])) {
                        if (current.size() > 1)
                            lines.push_back(std::move(current));
                        current.clear();
                    }
                    current.push_back(ring[i]);
                }
                if (current.size() > 1)
                    lines.push_back(std::move(current));
            }
    return lines;
}

std::vector<TLine> SplitAtAntimeridian(const std::vector<TLine> &lines) {
    std::vector<TLine> out;
    const auto flush = [&out](TLine &piece) {
        if (piece.size() > 1)
            out.push_back(std::move(piece));
        piece.clear();
    };
    for (const TLine &line : lines) {
        TLine piece;
        for (size_t i = 0; i < line.size(); ++i) {
            const TLonLat q = line[i];
            if (i == 0 || std::fabs(q.lon - line[i - 1].lon) <= 180) {
                piece.push_back(q);
                continue;
            }
            const TLonLat p = line[i - 1];
            // q taken on p's side of the map: the segment then crosses the edge m.
            const double lon = q.lon + (q.lon < p.lon ? 360 : -360);
            const double m = lon > p.lon ? 180 : -180;
            const double lat = lon == p.lon ? p.lat : p.lat + (q.lat - p.lat) * (m - p.lon) / (lon - p.lon);
            if (p.lon != m)
                piece.push_back({m, lat});
            flush(piece);
            if (q.lon != -m)
                piece.push_back({-m, lat});
            piece.push_back(q);
        }
        flush(piece);
    }
    return out;
}

std::vector<TLine> SharedArcs(const TTopology &topology, const std::vector<TTopoGeometry> &geometries) {
    std::map<size_t, std::set<size_t>> users;
    for (size_t g = 0; g < geometries.size(); ++g)
        for (size_t arc : geometries[g].arcs)
            users[arc].insert(g);
    std::vector<TLine> lines;
    for (const auto &[arc, who] : users)
        if (who.size() > 1 && topology.arcs[arc].size() > 1)
            lines.push_back(topology.arcs[arc]);
    return lines;
}

bool CopyLakes(const std::string &sourceShp, const std::string &base, std::string &error) {
    SHPHandle source = SHPOpen(sourceShp.c_str(), "rb");
    if (!source) {
        error = "cannot open " + sourceShp;
        return false;
    }
    int count = 0, type = 0;
    SHPGetInfo(source, &count, &type, nullptr, nullptr);
    std::vector<std::vector<TLine>> records;
    for (int i = 0; type == SHPT_POLYGON && i < count; ++i) {
        SHPObject *o = SHPReadObject(source, i);
        if (!o)
            continue;
        std::vector<TLine> &parts = records.emplace_back();
        for (int p = 0; p < std::max(o->nParts, 1); ++p) {
            const int from = o->nParts > 0 ? o->panPartStart[p] : 0;
            const int to = p + 1 < o->nParts ? o->panPartStart[p + 1] : o->nVertices;
            TLine &part = parts.emplace_back();
            for (int v = from; v < to; ++v)
                part.push_back({o->padfX[v], o->padfY[v]});
        }
        SHPDestroyObject(o);
    }
    SHPClose(source);
    if (type != SHPT_POLYGON) {
        error = sourceShp + " holds no polygons";
        return false;
    }
    return WriteShapes(base, SHPT_POLYGON, records, error) && WriteClassTable(base, records.size(), "Lake", error);
}

bool BuildBaseLayers(const std::string &dataFolder, const QByteArray &usAtlas, const QByteArray &worldAtlas,
                     const std::string &lakesShp, std::string &error) {
    const std::optional<TTopology> us = ReadTopology(usAtlas, error);
    if (!us) {
        error = "US atlas: " + error;
        return false;
    }
    const std::optional<TTopology> world = ReadTopology(worldAtlas, error);
    if (!world) {
        error = "world atlas: " + error;
        return false;
    }
    const std::vector<TTopoGeometry> *states = Object(*us, "states", error), *counties = Object(*us, "counties", error),
                                     *land = Object(*world, "land", error),
                                     *countries = Object(*world, "countries", error);
    if (!states || !counties || !land || !countries)
        return false;
    DataFolder = (fs::path(dataFolder) / "").string();
    const auto at = [](const char *path) { return DataFolder + path; };
    if (!WritePolygonShapefile(at(ListedLayers[0].path), *states, "FIPS", 2, error) ||
        !WritePolygonShapefile(at(ListedLayers[1].path), *counties, "FIPS", 5, error) ||
        !WritePolygonShapefile(at(CountyFile), *counties, "FIPS", 5, error) ||
        !CopyLakes(lakesShp, at(ListedLayers[2].path), error) ||
        !WriteLineShapefile(at(ListedLayers[3].path), SplitAtAntimeridian(CoastLines(*land)), "Coastline", error) ||
        !WriteLineShapefile(at(ListedLayers[4].path), SplitAtAntimeridian(SharedArcs(*world, *countries)),
                            "International boundary", error))
        return false;
    WriteStylesAndSettings();
    return WriteLayerList(error);
}

} // namespace gisbase
