// Keeps what the atmosphere vertex shader made of each vertex of a mesh: drawn as a point list, vertex
// i becomes one point on texel (i mod 256, i / 256) of two 256 x 128 float targets, which take its
// clip position and its colour unchanged (AtmosphereKeep.ps).
struct GSIn
{
    float4 pos : SV_Position;
    float4 color : COLOR0;
};

struct GSOut
{
    float4 pos : SV_Position;
    nointerpolation float4 clip : TEXCOORD0;
    nointerpolation float4 color : COLOR0;
};

[maxvertexcount(1)]
void GS_main(point GSIn v[1], uint id : SV_PrimitiveID, inout PointStream<GSOut> stream)
{
    float column = float(id & 255u) + 0.5;
    float row = float(id >> 8) + 0.5;
    GSOut o;
    o.pos = float4(column / 128.0 - 1.0, 1.0 - row / 64.0, 0.0, 1.0);
    o.clip = v[0].pos;
    o.color = v[0].color;
    stream.Append(o);
}
