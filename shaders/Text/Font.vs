// Text quads: positions already in normalised device units, shifted as a whole for the displaced
// outer effect and box. The undisplaced height goes on for the vertical text gradient.
cbuffer TextDisplacement : register(b0)
{
    float2 Shift;
};

struct VSIn
{
    float2 pos : TEXCOORD0;
    float2 uv : TEXCOORD1;
};

struct VSOut
{
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
    float ndcY : TEXCOORD1;
};

VSOut VS_main(VSIn input)
{
    VSOut output;
    output.pos = float4(input.pos + Shift, 0.0, 1.0);
    output.uv = input.uv;
    output.ndcY = input.pos.y;
    return output;
}
