// Terrain tiles: globe positions with the tile's texture coordinates. The tile's land-proximity
// mapping, the eye, the light and the lighting terms come per draw; a tile rendered into its own
// cache is drawn flat over the cache target by its texture coordinates.
cbuffer TerrainConstants : register(b0)
{
    row_major float4x4 ViewProj; // 0
    row_major float4x4 World;    // 64
    float4 TilePosData;          // 128: land-proximity west, north, east, south
    float3 EyePosition;          // 144
    float3 LightPosition;        // 160
    float4 Lighting;             // 176: diffuse exponent, diffuse intensity, specular exponent, specular intensity
    float SpecularRadius;        // 192
    int RenderingToCache;        // 196
    int WideTile;                // 200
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
    float2 land : TEXCOORD1;
    float3 globe : TEXCOORD2;   // position on the unrotated globe (longitude and latitude)
    float3 toLight : TEXCOORD3;
    float3 toEye : TEXCOORD4;
    float3 normal : TEXCOORD5;
    float4 lighting : TEXCOORD6;
    float specularRadius : TEXCOORD7;
};

VSOut VS_main(VSIn input)
{
    VSOut output;
    float4 world = mul(float4(input.pos, 1.0), World);
    if (RenderingToCache != 0)
        output.pos = float4(input.uv.x * 2.0 - 1.0, 1.0 - input.uv.y * 2.0, 0.5, 1.0);
    else
        output.pos = mul(world, ViewProj);
    output.uv = input.uv;
    output.land = float2(TilePosData.x + input.uv.x * (TilePosData.z - TilePosData.x),
                         TilePosData.y + input.uv.y * (TilePosData.w - TilePosData.y));
    output.globe = input.pos;
    output.toLight = LightPosition - world.xyz;
    output.toEye = EyePosition - world.xyz;
    output.normal = normalize(world.xyz);
    output.lighting = Lighting;
    output.specularRadius = SpecularRadius;
    return output;
}
