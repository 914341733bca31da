// The atmosphere's mesh drawn from the vertices kept by AtmosphereKeep.gs: vertex i takes the clip
// position and colour of texel (i mod 256, i / 256), as the scattering shader made them.
Texture2D<float4> KeptClip : register(t0);
Texture2D<float4> KeptColor : register(t1);

struct VSOut
{
    float4 pos : SV_Position;
    float4 color : COLOR0;
};

VSOut VS_main(uint id : SV_VertexID)
{
    int3 at = int3(int(id & 255u), int(id >> 8), 0);
    VSOut o;
    o.pos = KeptClip.Load(at);
    o.color = KeptColor.Load(at);
    return o;
}
