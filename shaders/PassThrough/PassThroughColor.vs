// Coloured vertices: position and a packed colour 0xAARRGGBB, whose bytes in memory (blue,
// green, red, alpha) arrive through the R8G8B8A8 element as (b, g, r, a).
cbuffer ColorVSConstants : register(b0)
{
    row_major float4x4 WorldViewProj;
};

struct VSIn
{
    float3 pos : POSITION;
    float4 color : COLOR0;
};

struct VSOut
{
    float4 pos : SV_Position;
    float4 color : COLOR0;
};

VSOut RenderSceneVS(VSIn input)
{
    VSOut output;
    output.pos = mul(float4(input.pos, 1.0), WorldViewProj);
    output.color = input.color.zyxw;
    return output;
}
