// Screen-space passes of the terrain (slope and present): a quad with texture coordinates.
cbuffer TerrainConstants : register(b0)
{
    row_major float4x4 ViewProj;
    row_major float4x4 World;
};

struct VSIn
{
    float3 pos : POSITION;
    float2 uv : TEXCOORD0;
};

struct VSOut
{
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
};

VSOut VS_main(VSIn input)
{
    VSOut output;
    output.pos = mul(mul(float4(input.pos, 1.0), World), ViewProj);
    output.uv = input.uv;
    return output;
}
