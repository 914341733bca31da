// Older line drawing: vertices already in device coordinates, with a texture coordinate and a
// packed colour (bytes red, green, blue, alpha).
cbuffer OldLineConstants : register(b0)
{
    row_major float4x4 World;
    row_major float4x4 World2;
};

struct VSIn
{
    float3 pos : POSITION;
    float2 uv : TEXCOORD0;
    float4 color : COLOR0;
};

struct VSOut
{
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
    float4 color : COLOR0;
};

VSOut VS_main(VSIn input)
{
    VSOut output;
    output.pos = float4(input.pos, 1.0);
    output.uv = input.uv;
    output.color = input.color;
    return output;
}
