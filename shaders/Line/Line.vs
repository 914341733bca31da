// Globe positions of a line strip, handed to the geometry shaders, which project them and widen
// each segment into a screen-space quad.
struct VSIn
{
    float3 pos : POSITION;
};

struct VSOut
{
    float4 pos : SV_Position; // the globe position, w = 1
};

VSOut VS_main(VSIn input)
{
    VSOut output;
    output.pos = float4(input.pos, 1.0);
    return output;
}
