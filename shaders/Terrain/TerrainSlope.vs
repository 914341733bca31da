// Screen-space passes of the terrain (the slope pre-pass and the cache present): the quad's
// positions are already in clip space and go through unchanged with their texture coordinates.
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
    output.pos = float4(input.pos.xy, 0.5, 1.0);
    output.uv = input.uv;
    return output;
}
