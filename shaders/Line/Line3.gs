// Thin lines without end caps, and dashed lines of every width.
//
// Each line-strip segment becomes a quad on the screen, ending where the segment ends. The pixel shader shapes the
// edges and ends with the round brush: it receives the position along the segment and across it in
// half widths.
cbuffer LineGSConstants : register(b0)
{
    row_major float4x4 WorldViewProj;
    float2 Offset;      // screen offset / draw-target size
    float Aspect;       // width / height
    float Width;        // pixels x 1024 / (7 x draw-target width)
    float LineMode;     // 0 solid, 1 stretch dash, 2 round dash, 3 hard dash
    float ShaderSelect;
    float DashPhase;    // 0..1
    float DashSize;     // a dash and its gap span 4 x DashSize half widths
};

struct GSIn
{
    float4 pos : SV_Position;
};

struct GSOut
{
    float4 pos : SV_Position;
    float4 along : TEXCOORD0; // along (half widths from the start), across (-1..1), length, dash position
    float2 dash : TEXCOORD1;  // dash period in half widths (0: solid)
};

// How far the quad reaches past each end, in half widths.
static const float EndCap = 0.0;

[maxvertexcount(4)]
void GSScene(line GSIn v[2], inout TriangleStream<GSOut> stream)
{
    float4 a = mul(float4(v[0].pos.xyz, 1.0), WorldViewProj);
    float4 b = mul(float4(v[1].pos.xyz, 1.0), WorldViewProj);
    if (a.w <= 0.0 || b.w <= 0.0)
        return;
    // Screen space with both axes in units of half the target width.
    float2 iso = float2(1.0, 1.0 / Aspect);
    float2 pa = a.xy / a.w * iso;
    float2 pb = b.xy / b.w * iso;
    float hw = max(Width * (7.0 / 1024.0), 1e-6);
    float2 d = pb - pa;
    float len = length(d);
    float2 dir = len > 1e-9 ? d / len : float2(1.0, 0.0);
    float2 n = float2(-dir.y, dir.x) * hw;
    float2 e = dir * hw * EndCap;
    float lengthHW = len / hw;
    float period = LineMode > 0.5 && DashSize > 0.0 ? 4.0 * DashSize : 0.0;
    float2 shift = float2(Offset.x, -Offset.y) * 2.0;
    float depth = saturate(a.z / a.w);

    float2 corners[4] = { pa + n - e, pa - n - e, pb + n + e, pb - n + e };
    float2 st[4] = { float2(-EndCap, 1.0), float2(-EndCap, -1.0), float2(lengthHW + EndCap, 1.0),
                      float2(lengthHW + EndCap, -1.0) };
    [unroll]
    for (int k = 0; k < 4; ++k)
    {
        GSOut o;
        o.pos = float4(corners[k] / iso + shift, depth, 1.0);
        o.along = float4(st[k].x, st[k].y, lengthHW, period > 0.0 ? st[k].x / period - DashPhase : 0.0);
        o.dash = float2(period, 0.0);
        stream.Append(o);
    }
}
