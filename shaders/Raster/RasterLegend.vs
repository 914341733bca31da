// Legend bars: clip-space vertices; the palette row is picked by the flash factor (0.25..0.75
// blends the flashing row in; 1 without one).
cbuffer LegendFlashConstants : register(b0)
{
    float4 Flash;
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
    output.pos = float4(input.pos, 1.0);
    output.uv = float2(input.uv.x, Flash.x);
    return output;
}
