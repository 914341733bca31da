// Atmospheric scattering per vertex of the sky dome and the ground sphere, with the optical depth
// taken from a precomputed table: row = view angle against the vertical (cos 1 at the top row,
// -1 at the bottom), column = height through the atmosphere; red Rayleigh density, green Rayleigh
// optical depth toward the outer edge, blue Mie density, alpha Mie optical depth.
//
// fColorCoeff is 1 for the sky (in-scattered light around the globe) and -1 for the ground (the
// lit globe seen through the atmosphere); fAlphaAdd makes the ground the opaque lit globe when no
// terrain lies under it, without it the ground is the haze alone; fInnerScatteringLimit weighs the
// haze over the ground; fHeight weighs the halo.
cbuffer TAtmosphereVertexShaderConstants : register(b0)
{
    row_major float4x4 matWorldViewProj;
    float3 vEyePt;
    float m_fOuterRadius;
    float3 m_vLightDirection;
    float m_fScale;
    float m_fInnerRadius;
    float m_ESun;
    float fInnerScatteringLimit;
    float fColorCoeff;
    float fAlphaAdd;
    float fHeight;
};

Texture2D OpticalDepth : register(t0);
SamplerState OpticalDepthSampler : register(s0);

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

// Densities and optical depths at a point of the given height, looking along a direction whose
// cosine against the vertical is cosAngle.
float4 DepthAt(float3 p, float cosAngle, float heightScale)
{
    float height = saturate((length(p) - m_fInnerRadius) * heightScale);
    float row = saturate((1.0 - cosAngle) * 0.5);
    return OpticalDepth.SampleLevel(OpticalDepthSampler, float2(height, row), 0);
}

VSOut VS_main(VSIn input)
{
    const int samples = 5;
    const float3 invWavelength4 = float3(5.602, 9.473, 19.644); // 1 / (0.650, 0.570, 0.475)^4
    const float rayleighScatter = 0.0025;
    const float mieScatter = 0.0010;
    const float kr = rayleighScatter * 4.0 * 3.14159265; // extinction over the optical depth
    const float km = mieScatter * 4.0 * 3.14159265;
    const float g = -0.95; // the Mie asymmetry
    // The sun intensity setting is in the program's own units (270 by default).
    float esun = m_ESun * 0.025;

    bool ground = fColorCoeff < 0.0;
    float heightScale = 1.0 / (m_fOuterRadius - m_fInnerRadius);
    float3 light = normalize(m_vLightDirection);

    // The eye ray through the atmosphere up to the vertex.
    float3 ray = input.pos - vEyePt;
    float far = length(ray);
    ray /= far;
    float b = 2.0 * dot(vEyePt, ray);
    float c = dot(vEyePt, vEyePt) - m_fOuterRadius * m_fOuterRadius;
    float nearHit = max(0.0, 0.5 * (-b - sqrt(max(0.0, b * b - 4.0 * c))));
    // Sky behind the globe: the light scattered in front of the globe only.
    float ci = dot(vEyePt, vEyePt) - m_fInnerRadius * m_fInnerRadius;
    float discInner = b * b - 4.0 * ci;
    if (!ground && discInner > 0.0)
    {
        float innerHit = 0.5 * (-b - sqrt(discInner));
        if (innerHit > 0.0)
            far = min(far, innerHit);
    }
    float3 start = vEyePt + ray * nearHit;
    float segment = max(0.0, far - nearHit) / samples;
    float4 startDepth = DepthAt(start, dot(normalize(start), -ray), heightScale);

    float3 rayleigh = 0;
    float3 mie = 0;
    float3 attenuation = 1;
    float3 p = start + ray * (segment * 0.5);
    for (int i = 0; i < samples; ++i)
    {
        float3 up = normalize(p);
        float4 toLight = DepthAt(p, dot(up, light), heightScale);
        float4 toEye = DepthAt(p, dot(up, -ray), heightScale);
        float2 depth = toLight.ga + max(0.0, toEye.ga - startDepth.ga);
        attenuation = exp(-(depth.x * kr * invWavelength4 + depth.y * km));
        float weight = segment * heightScale;
        rayleigh += toLight.r * attenuation * weight;
        mie += toLight.b * attenuation * weight;
        p += ray * segment;
    }

    float cosView = dot(light, -ray);
    float rayleighPhase = 0.75 * (1.0 + cosView * cosView);
    float miePhase = 1.5 * ((1.0 - g * g) / (2.0 + g * g)) * (1.0 + cosView * cosView) /
                     pow(abs(1.0 + g * g - 2.0 * g * cosView), 1.5);
    float3 scattered = rayleigh * invWavelength4 * (rayleighScatter * esun) * rayleighPhase +
                       mie * (mieScatter * esun) * miePhase;
    float3 color;
    float alpha;
    if (ground)
    {
        // The lit surface under the haze, only where the ground is drawn opaque: over terrain and
        // the map's layers the pass is the haze alone.
        float3 normal = normalize(input.pos);
        float lit = saturate(dot(normal, light));
        float3 surface = float3(0.16, 0.30, 0.52) * lit * attenuation * saturate(fAlphaAdd);
        float3 haze = scattered * saturate(fInnerScatteringLimit / 100.0);
        color = 1.0 - exp(-2.0 * (surface + haze));
        alpha = saturate(max(color.r, max(color.g, color.b)) + fAlphaAdd);
        // The haze alone adds its light and dims what lies beneath by its strength.
        if (fAlphaAdd <= 0.0)
            color = saturate(color / max(alpha, 1e-4));
    }
    else
    {
        color = 1.0 - exp(-2.0 * scattered);
        alpha = saturate(max(color.b, max(color.r, color.g)) * fHeight);
    }

    VSOut output;
    output.pos = mul(float4(input.pos, 1.0), matWorldViewProj);
    output.color = float4(color, alpha);
    return output;
}
