// Coloured, scaled sprites of the whole texture at longitude/latitude; the texture keeps its size
// in pixels times the sprite's scale. The colour is 0xAARRGGBB, its alpha times the layer's.
cbuffer SpriteMinColorScaleProjConstants : register(b0)
{
    row_major float4x4 WorldViewProjMat;
    float posOffsetX; // texture size / viewport size
    float posOffsetY;
    float alpha;
};

struct SpriteRecord
{
    float2 Pos;
    float Scale;
    uint Color;
};
StructuredBuffer<SpriteRecord> Sprites : register(t0);

struct VSOut
{
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
    float4 color : COLOR0;
};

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
    VSOut o;
    o.pos = mul(float4(GlobePoint(s.Pos.x, s.Pos.y), 1.0), WorldViewProjMat);
    o.pos.xy += float2(corner.x - 0.5, 0.5 - corner.y) * float2(posOffsetX, posOffsetY) * 2.0 * s.Scale * o.pos.w;
    o.uv = corner;
    o.color = float4((s.Color >> 16) & 255, (s.Color >> 8) & 255, s.Color & 255, s.Color >> 24) / 255.0;
    o.color.a *= alpha;
    return o;
}
