// Terrain and imagery tiles: globe positions with texture coordinates.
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
    float3 world : TEXCOORD1;
};

VSOut VS_main(VSIn input)
{
    VSOut output;
    float4 world = mul(float4(input.pos, 1.0), World);
    output.pos = mul(world, ViewProj);
    output.uv = input.uv;
    output.world = world.xyz;
    return output;
}
