// World sprites: X and Y are longitude and latitude, placed on the globe and projected by the
// camera; the quad keeps its size in pixels around the projected point. Records and packing as
// in the screen sprites.
cbuffer SpriteConstants : register(b0)
{
    row_major float4x4 WorldViewProjMat;
    float viewportDimX;
    float viewportDimY;
    float texDimX;
    float texDimY;
    uint doTransform;
};

struct SpriteRecord
{
    float X;
    float Y;
    uint SizeXY;
    uint TexOriginXY;
    uint Color;
    float Scale;
};
struct SpriteTransform
{
    float4 r0;
    float4 r1;
    float4 r2;
    float4 r3;
};
StructuredBuffer<SpriteRecord> Sprites : register(t0);
StructuredBuffer<SpriteTransform> Transforms : register(t1);

struct VSOut
{
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
    nointerpolation float4 color : COLOR0;
};

// The globe of radius 90 as the renderer builds it.
float3 GlobePoint(float lon, float lat)
{
    float l = radians(lon);
    float f = radians(lat);
    return 90.0 * float3(sin(l) * cos(f), sin(f), cos(l) * cos(f));
}

VSOut VS_main(uint vid : SV_VertexID)
{
    uint iid = vid >> 2;
    SpriteRecord s = Sprites[iid];
    float2 corner = float2(vid & 1, (vid >> 1) & 1);
    float2 size = float2(s.SizeXY / 65535, s.SizeXY % 65535);
    float2 origin = float2(s.TexOriginXY / 65535, s.TexOriginXY % 65535);
    float2 offset = (corner - 0.5) * size * s.Scale;
    if (doTransform != 0)
    {
        SpriteTransform t = Transforms[iid];
        offset = (offset.x * t.r0 + offset.y * t.r1 + t.r3).xy;
    }
    VSOut o;
    o.pos = mul(float4(GlobePoint(s.X, s.Y), 1.0), WorldViewProjMat);
    o.pos.xy += float2(offset.x * 2.0 * viewportDimX, -offset.y * 2.0 * viewportDimY) * o.pos.w;
    o.uv = (origin + corner * size) / float2(texDimX, texDimY);
    o.color = float4((s.Color >> 16) & 255, (s.Color >> 8) & 255, s.Color & 255, s.Color >> 24) / 255.0;
    return o;
}
