// Polygon tessellation: filled polygons (shapefile areas, warning and outlook polygons, placefile
// polygons) arrive as rings of vertices, possibly with holes and several polygons in a batch, and
// leave as a vertex block with a 16-bit triangle list and one stitched triangle strip, ready for
// the caller to upload. The triangulation is the GLU tessellator's.
#pragma once

#include "render/render_dx11.h"

#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

class GLUtesselator;

// The output of a batch: the vertex block and the two index lists are filled here, the buffers by
// the caller.
struct TGeoTileShapeVBArray {
    TDirect3DManagedVertexBuffer vb;
    int32_t vbDataSize = 0;   // bytes
    int32_t ivb1DataSize = 0; // bytes of the triangle list
    int32_t ivb2DataSize = 0; // bytes of the strip
    std::vector<TCustomVertex> vbData;
    std::vector<uint16_t> ivb1Data;
    std::vector<uint16_t> ivb2Data;
    gpu::Ref<gpu::Buffer> ivb1, ivb2;
    int32_t vCount = 0;  // triangles in the triangle list
    int32_t vCount2 = 0; // strip length - 2
};

// One primitive the tessellator reported: its vertices (addresses in the batch's input) and its
// type (4 triangles, 5 triangle strip, 6 triangle fan).
struct TPolygonTessellatorOutputIndexPrimitive {
    std::vector<const double *> coords;
    uint32_t ptype = 0;
};

class TPolygonTessellatorVB {
public:
    // One collected ring: its vertices as doubles (x, y, z and, with colour, the colour).
    struct TPolygonContourData {
        std::vector<double> data;
        int32_t size = 0; // bytes
        bool colorFormat = false;
        bool newPoly = false; // the polygon ends after this ring
    };

    uint32_t cColor = 0; // fill colour (0xAARRGGBB) of plain-vertex polygons
    GLUtesselator *tessellationObj = nullptr;
    std::vector<TPolygonContourData> contours;
    TGeoTileShapeVBArray *pVBTile = nullptr;
    std::string pErrorStr; // accumulated tessellator error texts
    bool ColorVertex = false;
    uint32_t currentPrimType = 0;
    int32_t iLength = 0; // vertices of the batch
    int32_t outIdx = 0;  // position of the current output primitive
    std::vector<double> input; // every vertex of the batch, 3 doubles each (4 with colour)
    // Vertices made where edges cross (their addresses stay put while the batch grows), and
    // their colours blended from the neighbours for colour tessellators.
    std::deque<std::array<double, 3>> extraVertexArr;
    std::vector<uint32_t> extraVertexColors;
    std::vector<TPolygonTessellatorOutputIndexPrimitive> output;

    // GRule: the winding rule (100131, non-zero, by every caller).
    TPolygonTessellatorVB(bool ColorFormat, int32_t GRule);
    ~TPolygonTessellatorVB();
    TPolygonTessellatorVB(const TPolygonTessellatorVB &) = delete;
    TPolygonTessellatorVB &operator=(const TPolygonTessellatorVB &) = delete;

    void BeginPolygon(uint32_t dcolor, TGeoTileShapeVBArray *ppVBTile);
    // A ring of plain vertices (only when the tessellator is not a colour one).
    void Contour(std::span<const glm::vec3> pVertices, bool project, bool newPolygon);
    // A ring of coloured vertices (only when it is a colour one).
    void ContourColor(std::span<const TCustomVertex> pVertices, bool project, bool newPolygon);
    void EndPolygon();
    // Writes the vertex block and the index lists into pVBTile; project3D places (x, y) as
    // (longitude, latitude) on the globe.
    void WriteBuffer(bool project3D);
    void FreeTessellator();

    int32_t Stride() const { return ColorVertex ? 4 : 3; }
};
