// Value-atlas sprites: each record is a globe point and a data value; the value picks one box of
// an atlas of equal boxes (rows of boxDimX), which is drawn around the projected point.
cbuffer SpriteMinConstants : register(b0)
{
    row_major float4x4 WorldViewProjMat;
    float posOffsetX; // box size / viewport size
    float posOffsetY;
    float texOffsetX; // box size / texture size
    float texOffsetY;
    float valMin;
    float valRecipStride;
    int boxDimX;
    int numTotalBoxes;
};

struct SpriteMinRecord
{
    float3 WorldPos;
    float Value;
};
StructuredBuffer<SpriteMinRecord> Sprites : register(t0);

struct VSOut
{
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
    nointerpolation float4 color : COLOR0;
};

VSOut VS_main(uint vid : SV_VertexID)
{
    uint iid = vid >> 2;
    SpriteMinRecord s = Sprites[iid];
    float2 corner = float2(vid & 1, (vid >> 1) & 1);
    int box = clamp(int(floor((s.Value - valMin) * valRecipStride)), 0, max(numTotalBoxes - 1, 0));
    int columns = max(boxDimX, 1);
    float2 cell = float2(box % columns, box / columns);
    VSOut o;
    o.pos = mul(float4(s.WorldPos, 1.0), WorldViewProjMat);
    o.pos.xy += float2(corner.x - 0.5, 0.5 - corner.y) * float2(posOffsetX, posOffsetY) * 2.0 * o.pos.w;
    o.uv = (cell + corner) * float2(texOffsetX, texOffsetY);
    o.color = float4(1.0, 1.0, 1.0, 1.0);
    return o;
}
