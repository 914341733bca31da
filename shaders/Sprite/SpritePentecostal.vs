// Standing sprites: a quad of pWidth x pHeight pixels (times the sprite's scale) that stands
// verticalPos pixels above its longitude/latitude, the texture's rectangle repeated
// verticalRepeat times down the quad (the sampler wraps). Records as in the world sprites.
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
    float X;
    float Y;
    uint SizeXY;
    uint TexOriginXY;
    uint Color;
    float Scale;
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
    float2 size = float2(s.SizeXY / 65535, s.SizeXY % 65535);
    float2 origin = float2(s.TexOriginXY / 65535, s.TexOriginXY % 65535);
    float2 offset = float2((corner.x - 0.5) * pWidth, -verticalPos - (1.0 - corner.y) * pHeight) * s.Scale;
    VSOut o;
    o.pos = mul(float4(GlobePoint(s.X, s.Y), 1.0), WorldViewProjMat);
    o.pos.xy += float2(offset.x * 2.0 * viewportDimX, -offset.y * 2.0 * viewportDimY) * o.pos.w;
    o.uv = float2((origin.x + corner.x * size.x) / texDimX, origin.y / texDimY + corner.y * verticalRepeat);
    o.color = float4((s.Color >> 16) & 255, (s.Color >> 8) & 255, s.Color & 255, s.Color >> 24) / 255.0;
    o.color.a *= alpha;
    return o;
}
