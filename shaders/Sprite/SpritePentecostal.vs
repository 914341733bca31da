// Standing lines: a quad that rises straight up the screen from its longitude/latitude, pHeight x 24
// pixels long and pWidth x 2 pixels wide, for the flash records of the colour-scaled sprites (like
// the icons, the lines keep their size on the screen at every zoom). The
// texture runs across the quad left to right and |verticalRepeat| times up it from verticalPos (the
// sampler wraps, so a moving verticalPos runs the picture along the line). A negative
// verticalRepeat also scales the height by the record's alpha, so fading flashes stand lower.
cbuffer SpritePentecostalConstants : register(b0)
{
    row_major float4x4 WorldViewProjMat;
    float viewportDimX;
    float viewportDimY;
    float texDimX;
    float texDimY;
    float pHeight;
    float pWidth;
    float verticalRepeat;
    float verticalPos;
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
    nointerpolation float4 color : COLOR0;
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
    o.color = float4((s.Color >> 16) & 255, (s.Color >> 8) & 255, s.Color & 255, s.Color >> 24) / 255.0;
    float height = verticalRepeat < 0 ? pHeight * o.color.a : pHeight;
    o.pos = mul(float4(GlobePoint(s.Pos.x, s.Pos.y), 1.0), WorldViewProjMat);
    float2 offset = float2((corner.x - 0.5) * pWidth * 2.0, (1.0 - corner.y) * height * 24.0);
    o.pos.xy += offset * 2.0 * float2(viewportDimX, viewportDimY) * o.pos.w;
    o.uv = float2(corner.x, verticalPos + (1.0 - corner.y) * abs(verticalRepeat));
    o.color.a *= alpha;
    return o;
}
