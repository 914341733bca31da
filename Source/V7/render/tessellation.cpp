// Polygon tessellation on the GLU tessellator: rings in, a vertex block with a triangle list and
// one stitched triangle strip out.
#include "render/tessellation.h"

#include "render/render.h"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The tessellator hands this object back to every callback as its polygon data.
TPolygonTessellatorVB *Self(void *polygonData) {
    return static_cast<TPolygonTessellatorVB *>(polygonData);
}

// Opens a new output primitive and points outIdx at it, so that the vertices reported next are
// added to this one.
void GLAPIENTRY BeginCallback(GLenum type, void *polygonData) {
    TPolygonTessellatorVB *t = Self(polygonData);
    t->output.push_back({{}, static_cast<uint32_t>(type)});
    t->outIdx = static_cast<int32_t>(t->output.size()) - 1;
}

// Keeps the address, not a copy. The vertex must therefore stay where it is, in input or
// extraVertexArr, until WriteBuffer has turned the address into an index.
void GLAPIENTRY VertexCallback(void *vertexData, void *polygonData) {
    TPolygonTessellatorVB *t = Self(polygonData);
    if (t->outIdx >= 0 && t->outIdx < static_cast<int32_t>(t->output.size()))
        t->output[static_cast<size_t>(t->outIdx)].coords.push_back(static_cast<const double *>(vertexData));
}

// Texts are only appended, and BeginPolygon does not clear them, so pErrorStr can hold errors of
// earlier batches.
void GLAPIENTRY ErrorCallback(GLenum error, void *polygonData) {
    const GLubyte *text = gluErrorString(error);
    Self(polygonData)->pErrorStr += "\r\n" + std::string(text ? reinterpret_cast<const char *>(text) : "");
}

// The colour of a vertex the tessellator reports: an input vertex's own, or a made vertex's.
uint32_t VertexColor(const TPolygonTessellatorVB &t, const double *p) {
    if (!p)
        return 0;
    // An address inside input gives the vertex by division: with a stride of 4, offset 8 is vertex
    // 2 and its colour is input[11]. The fourth double exists only for colour tessellators, so
    // this must not be called for plain ones.
    if (!t.input.empty() && p >= t.input.data() && p < t.input.data() + t.input.size()) {
        const size_t i = static_cast<size_t>(p - t.input.data()) / static_cast<size_t>(t.Stride());
        return static_cast<uint32_t>(t.input[i * static_cast<size_t>(t.Stride()) + 3]);
    }
    // A made vertex can itself be a neighbour of a later crossing. It is found by address, and its
    // colour has the same index in the parallel list.
    for (size_t i = 0; i < t.extraVertexArr.size(); ++i)
        if (t.extraVertexArr[i].data() == p)
            return t.extraVertexColors[i];
    return 0;
}

// Where edges cross the tessellator needs a new vertex: it is made here, coloured by the
// neighbours' weights for colour tessellators.
void GLAPIENTRY CombineCallback(GLdouble coords[3], void *data[4], GLfloat weight[4], void **outData,
                                void *polygonData) {
    TPolygonTessellatorVB *t = Self(polygonData);
    // The deque matters: push_back leaves existing elements in place, so addresses already handed
    // to the tessellator stay valid. One colour must be pushed for each vertex to keep both lists
    // in step.
    t->extraVertexArr.push_back({coords[0], coords[1], coords[2]});
    uint32_t color = t->cColor;
    if (t->ColorVertex) {
        double channels[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4; ++k) {
            // GLU passes null for neighbours it does not use, for instance when only two vertices
            // are merged.
            if (!data[k])
                continue;
            const uint32_t c = VertexColor(*t, static_cast<const double *>(data[k]));
            for (int ch = 0; ch < 4; ++ch)
                channels[ch] += weight[k] * static_cast<double>((c >> (ch * 8)) & 0xFF);
        }
        color = 0;
        // Each byte is blended by itself: equal weights of 0xFF000000 and 0xFFFFFFFF give 127.5,
        // rounded to 128, hence 0xFF808080. The clamp stops a rounding excess from spilling into
        // the next channel.
        for (int ch = 0; ch < 4; ++ch)
            color |= static_cast<uint32_t>(std::clamp<long>(std::lround(channels[ch]), 0, 255)) << (ch * 8);
    }
    t->extraVertexColors.push_back(color);
    *outData = t->extraVertexArr.back().data();
}

// Every tessellator vertex index must fit the 16-bit index lists.
constexpr size_t kMaxVertices = 65536;

} // namespace

TPolygonTessellatorVB::TPolygonTessellatorVB(bool ColorFormat, int32_t GRule) : ColorVertex(ColorFormat) {
    if (tessellationObj)
        return;
    tessellationObj = gluNewTess();
    if (!tessellationObj)
        return;
    // With the normal fixed along z, GLU works in the x-y plane and does not have to derive a
    // plane from the vertices.
    gluTessNormal(tessellationObj, 0, 0, 1);
    gluTessProperty(tessellationObj, GLU_TESS_WINDING_RULE, GRule);
    // The _DATA forms of the callbacks receive the polygon data, which is how they reach this
    // object. No edge-flag callback is set, so GLU may report strips and fans as well as separate
    // triangles.
    gluTessCallback(tessellationObj, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(&BeginCallback));
    gluTessCallback(tessellationObj, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(&VertexCallback));
    gluTessCallback(tessellationObj, GLU_TESS_ERROR_DATA, reinterpret_cast<_GLUfuncptr>(&ErrorCallback));
    gluTessCallback(tessellationObj, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(&CombineCallback));
}

TPolygonTessellatorVB::~TPolygonTessellatorVB() {
    FreeTessellator();
}

// Starts a batch; the rings, EndPolygon and WriteBuffer follow in that order. ppVBTile is only
// remembered, not owned, and must live until WriteBuffer. The old output goes together with the
// input its addresses point into.
void TPolygonTessellatorVB::BeginPolygon(uint32_t dcolor, TGeoTileShapeVBArray *ppVBTile) {
    cColor = dcolor;
    pVBTile = ppVBTile;
    contours.clear();
    output.clear();
    extraVertexArr.clear();
    extraVertexColors.clear();
    input.clear();
    outIdx = 0;
    iLength = 0;
    if (tessellationObj)
        gluTessBeginPolygon(tessellationObj, this);
}

// Only collects the ring; the tessellator sees it in EndPolygon, once the whole batch is known.
// The second parameter is ignored, and a colour tessellator drops the call.
void TPolygonTessellatorVB::Contour(std::span<const glm::vec3> pVertices, bool, bool newPolygon) {
    if (ColorVertex)
        return;
    TPolygonContourData ring;
    ring.data.reserve(pVertices.size() * 3);
    for (const glm::vec3 &v : pVertices)
        ring.data.insert(ring.data.end(), {v.x, v.y, v.z});
    // The byte size is kept separately because EndPolygon empties data before it counts the ring's
    // vertices.
    ring.size = static_cast<int32_t>(ring.data.size() * sizeof(double));
    ring.newPoly = newPolygon;
    contours.push_back(std::move(ring));
    iLength += static_cast<int32_t>(pVertices.size());
}

void TPolygonTessellatorVB::ContourColor(std::span<const TCustomVertex> pVertices, bool, bool newPolygon) {
    if (!ColorVertex)
        return;
    TPolygonContourData ring;
    ring.data.reserve(pVertices.size() * 4);
    // A double holds any 32-bit colour exactly, so the colour can travel beside the coordinates
    // and be cast back later.
    for (const TCustomVertex &v : pVertices)
        ring.data.insert(ring.data.end(), {v.x, v.y, v.z, static_cast<double>(v.color)});
    ring.size = static_cast<int32_t>(ring.data.size() * sizeof(double));
    ring.colorFormat = true;
    ring.newPoly = newPolygon;
    contours.push_back(std::move(ring));
    iLength += static_cast<int32_t>(pVertices.size());
}

// Packs all rings into one block first and only then feeds GLU, because a reallocation of input
// would invalidate the addresses already reported.
void TPolygonTessellatorVB::EndPolygon() {
    const auto stride = static_cast<size_t>(Stride());
    input.clear();
    input.reserve(static_cast<size_t>(iLength) * stride);
    for (TPolygonContourData &ring : contours) {
        input.insert(input.end(), ring.data.begin(), ring.data.end());
        ring.data.clear();
        ring.data.shrink_to_fit();
    }
    if (!tessellationObj) {
        contours.clear();
        return;
    }
    // The input never moves from here on: the tessellator reports addresses into it.
    size_t at = 0;
    for (const TPolygonContourData &ring : contours) {
        // Bytes back to vertices: five coloured vertices take 160 bytes, and 160 / 8 / 4 = 5.
        const size_t count = static_cast<size_t>(ring.size) / sizeof(double) / stride;
        gluTessBeginContour(tessellationObj);
        for (size_t i = 0; i < count; ++i, at += stride) {
            GLdouble location[3] = {input[at], input[at + 1], input[at + 2]};
            gluTessVertex(tessellationObj, location, &input[at]);
        }
        gluTessEndContour(tessellationObj);
        // Ending the polygon here keeps the winding rule from combining its rings with those of
        // the next one. Another is opened at once, so the final gluTessEndPolygon always has one
        // to close, even if it is empty.
        if (ring.newPoly) {
            gluTessEndPolygon(tessellationObj);
            gluTessBeginPolygon(tessellationObj, this);
        }
    }
    contours.clear();
    gluTessEndPolygon(tessellationObj);
}

void TPolygonTessellatorVB::WriteBuffer(bool project3D) {
    if (!pVBTile)
        return;
    TGeoTileShapeVBArray &out = *pVBTile;
    const auto stride = static_cast<size_t>(Stride());
    // Input vertices come first and made ones after them: with iLength 10 and two crossings, the
    // made vertices get indices 10 and 11.
    const size_t count = static_cast<size_t>(iLength) + extraVertexArr.size();
    // Exactly 65536 vertices still fit, since the last index is 65535. Beyond that, the target is
    // left as it was and only the error text tells of it.
    if (count > kMaxVertices) {
        pErrorStr += "\r\nToo many vertices for 16-bit indices: " + std::to_string(count);
        return;
    }

    out.vbData.assign(count, TCustomVertex{});
    for (size_t i = 0; i < count; ++i) {
        const double *p = i < static_cast<size_t>(iLength) ? &input[i * stride]
                                                           : extraVertexArr[i - static_cast<size_t>(iLength)].data();
        TCustomVertex &v = out.vbData[i];
        if (project3D) {
            glm::vec3 g;
            LatLonToGlobe(g, static_cast<float>(p[0]), static_cast<float>(p[1]));
            v.x = g.x, v.y = g.y, v.z = g.z;
        } else {
            v.x = static_cast<float>(p[0]), v.y = static_cast<float>(p[1]), v.z = static_cast<float>(p[2]);
        }
        if (!ColorVertex)
            v.color = cColor;
        else if (i < static_cast<size_t>(iLength))
            v.color = static_cast<uint32_t>(p[3]);
        else
            v.color = extraVertexColors[i - static_cast<size_t>(iLength)];
    }
    out.vbDataSize = static_cast<int32_t>(count * sizeof(TCustomVertex));

    const double *begin = input.data();
    const double *end = input.data() + input.size();
    auto sameCoords = [](const double *a, const double *b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; };
    // The index of a reported vertex; false when it matches none.
    auto indexOf = [&](const double *p, uint16_t &index) {
        if (!p)
            return false;
        // Input is one contiguous block, so the address alone gives the index. Made vertices lie
        // in a deque and have to be searched for by their coordinates.
        if (p >= begin && p < end) {
            index = static_cast<uint16_t>(static_cast<size_t>(p - begin) / stride);
            return true;
        }
        for (size_t i = 0; i < extraVertexArr.size(); ++i)
            if (sameCoords(extraVertexArr[i].data(), p)) {
                index = static_cast<uint16_t>(static_cast<size_t>(iLength) + i);
                return true;
            }
        for (size_t i = 0; i < static_cast<size_t>(iLength); ++i)
            if (sameCoords(begin + i * stride, p)) {
                index = static_cast<uint16_t>(i);
                return true;
            }
        return false;
    };
    auto indices = [&](const TPolygonTessellatorOutputIndexPrimitive &prim) {
        std::vector<uint16_t> list;
        for (const double *p : prim.coords) {
            uint16_t index = 0;
            if (indexOf(p, index))
                list.push_back(index);
        }
        return list;
    };

    out.ivb1Data.clear();
    out.ivb2Data.clear();
    for (const auto &prim : output)
        if (prim.ptype == GL_TRIANGLES) {
            const std::vector<uint16_t> list = indices(prim);
            out.ivb1Data.insert(out.ivb1Data.end(), list.begin(), list.end());
        }
    std::vector<uint16_t> &strip = out.ivb2Data;
    for (const auto &prim : output) {
        const bool joined = !strip.empty();
        // Primitives are joined by repeating indices: 0 1 2 followed by 3 4 5 becomes 0 1 2 2 3 3
        // 4 5. The four triangles in between repeat an index and so cover no area.
        if (joined)
            strip.push_back(strip.back());
        const std::vector<uint16_t> list = indices(prim);
        if (prim.ptype == GL_TRIANGLE_STRIP && !list.empty()) {
            if (joined)
                strip.push_back(list.front());
            strip.insert(strip.end(), list.begin(), list.end());
        } else if (prim.ptype == GL_TRIANGLE_FAN && list.size() > 2) {
            if (joined)
                strip.push_back(list.front());
            // A fan becomes a strip by returning to its centre before each rim vertex: 0 1 2 3
            // turns into 0 1 0 2 0 3, where 1 0 2 and 2 0 3 are the real triangles and the others
            // have no area.
            for (size_t k = 1; k < list.size(); ++k) {
                strip.push_back(list.front());
                strip.push_back(list[k]);
            }
        }
    }
    out.vCount = static_cast<int32_t>(out.ivb1Data.size() / 3);
    out.ivb1DataSize = static_cast<int32_t>(out.ivb1Data.size() * sizeof(uint16_t));
    // A strip of n indices makes n - 2 triangles, the joining ones included; the lower bound
    // covers an empty strip.
    out.vCount2 = std::max(0, static_cast<int32_t>(strip.size()) - 2);
    out.ivb2DataSize = static_cast<int32_t>(strip.size() * sizeof(uint16_t));
}

// Resetting the pointer lets the destructor call this again after an explicit call. Addresses held
// in output die with input, so WriteBuffer has to come first.
void TPolygonTessellatorVB::FreeTessellator() {
    if (tessellationObj)
        gluDeleteTess(tessellationObj);
    tessellationObj = nullptr;
    input.clear();
    input.shrink_to_fit();
}
