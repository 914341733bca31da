// Screen sprites: one instance a sprite, its record read from a structured buffer; X and Y are
// pixels from the top-left corner, the quad is centred there. Sizes and texture origins pack two
// integers as a * 65535 + b; the colour is 0xAARRGGBB.
cbuffer SpriteScreenConstants : register(b0)
{
    float viewportDimX; // 1 / viewport width
    float viewportDimY; // 1 / viewport height
    float texDimX;
    float texDimY;
    uint doTransform; // 1: each sprite's transform moves its corners (pixels)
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
    float2 p = float2(s.X, s.Y) + offset;
    VSOut o;
    o.pos = float4(p.x * 2.0 * viewportDimX - 1.0, 1.0 - p.y * 2.0 * viewportDimY, 0.0, 1.0);
    o.uv = (origin + corner * size) / float2(texDimX, texDimY);
    o.color = float4((s.Color >> 16) & 255, (s.Color >> 8) & 255, s.Color & 255, s.Color >> 24) / 255.0;
    return o;
}
