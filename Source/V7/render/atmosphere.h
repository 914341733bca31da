// The sky behind the globe: a star field, and with the atmosphere switched on a scattering halo
// around the globe and a scattering-lit ground sphere (drawn when no terrain background is).
// The scattering follows the real-time method with a precomputed optical-depth table: the table
// lives in a texture and the vertex shader "shaders/Misc/Atmosphere.vs" evaluates the scattering
// per vertex of a sky dome and a ground sphere.
#pragma once

#include "render/render.h"
#include "render/render_dx11.h"

#include <cstdint>
#include <type_traits>
#include <vector>

// The vertex constants of the atmosphere shader.
struct TAtmosphereVertexShaderConstants {
    glm::mat4 matWorldViewProj{1.0f}; // the camera's view x its atmosphere projection
    float vEyePt[3] = {0, 0, 0};
    float m_fOuterRadius = 0;
    float m_vLightDirection[3] = {0, 0, 1};
    float m_fScale = 0;
    float m_fInnerRadius = 0;
    float m_ESun = 0;
    float fInnerScatteringLimit = 0;
    float fColorCoeff = 1;
    float fAlphaAdd = 0;
    float fHeight = 1;
};
static_assert(sizeof(TAtmosphereVertexShaderConstants) == 120);

template <> struct dx11::CBufferLayout<TAtmosphereVertexShaderConstants> {
    static std::vector<dx11::TCBufferMember> Members() {
        using T = TAtmosphereVertexShaderConstants;
        return {VIZ4_CBUFFER_MEMBER(T, matWorldViewProj), VIZ4_CBUFFER_MEMBER(T, vEyePt),
                VIZ4_CBUFFER_MEMBER(T, m_fOuterRadius),   VIZ4_CBUFFER_MEMBER(T, m_vLightDirection),
                VIZ4_CBUFFER_MEMBER(T, m_fScale),         VIZ4_CBUFFER_MEMBER(T, m_fInnerRadius),
                VIZ4_CBUFFER_MEMBER(T, m_ESun),           VIZ4_CBUFFER_MEMBER(T, fInnerScatteringLimit),
                VIZ4_CBUFFER_MEMBER(T, fColorCoeff),      VIZ4_CBUFFER_MEMBER(T, fAlphaAdd),
                VIZ4_CBUFFER_MEMBER(T, fHeight)};
    }
};

extern TDirect3DManagedVertexShader<TAtmosphereVertexShaderConstants> AtmosphereShader;
extern TDirect3DManagedTexture AtmosphereOpticalDepth; // 128 x 128 RGBA8
extern TDirect3DManagedVertexBuffer AtmosphereSkyDome;
extern TDirect3DManagedVertexBuffer AtmosphereGround;
extern float AtmosphereInnerRadius; // 90.2
extern float AtmosphereOuterRadius;
extern float AtmosphereScale;
extern float AtmosphereSunIntensity;
extern TDirect3DManagedVertexBuffer StarField;
extern const int32_t StarCount; // 4000

void CreateAtmosphereShader();
void InitAtmosphere();
void DrawAtmosphere(bool isSky);
float AtmosphereInnerLimit();
void RenderStars();
// Fills AtmosphereShader.constants for the sky dome or the ground.
void SetAtmosphereConstants(bool isSky, bool alphaAdd, float innerLimit);

namespace render {

// The optical-depth table for the current radii: 128 rows (view angle) of 128 texels (height),
// bytes Rayleigh density, Rayleigh depth, Mie density, Mie depth.
std::vector<uint8_t> AtmosphereOpticalDepthTexels();
// The star positions (coloured vertices, opaque white) from a seed.
std::vector<TCustomVertex> BuildStarField(uint32_t seed);
// The ground mesh: the cap of the sphere of this radius that the eye sees, out to its horizon, as a
// square grid of side x side points (rows top to bottom, columns left to right as the eye sees it);
// the grid's border is the horizon circle in 4 (side - 1) even steps. Empty when the eye is not
// outside the sphere.
std::vector<TGlobeGridPoint> BuildGroundCapPoints(const glm::vec3 &eye, float radius, int32_t side);
// Whether the atmosphere's meshes are drawn from the kept results of the scattering shader, which then
// runs again only when its constants, depth table, mesh or shader change (on by default); off, every
// draw runs the scattering shader over the mesh.
extern bool KeepAtmosphereVertexResults;
// Whether the sky background is kept between frames (on by default): see DrawSkyBackground.
extern bool KeepSkyBackground;
// The frame's sky background in the current target: the star field, the sky with the atmosphere on,
// and the opaque ground unless terrain covers the globe. Once two frames in a row drew it from the
// same inputs (every byte its draws read), it is kept in a copy and later frames with the same
// inputs copy it back instead of drawing it.
void DrawSkyBackground();
// The key of the sky background drawn into the current target with the current states (every byte
// its draws read, the meshes made for this frame first); false, with an empty key, when the target
// cannot be copied whole.
bool SkyBackgroundKey(std::vector<uint8_t> &key);
// Leaves the pipeline as DrawSkyBackground leaves it, drawing nothing.
void SetSkyBackgroundState();
// The texture of the current render target when it can be copied whole (one level, one sample, not
// staging), with its description; null otherwise.
gpu::Ref<gpu::Texture2D> CopyableRenderTarget(gpu::Texture2DDesc &desc);

// Appends the bytes of a plain value to a key.
template <class T> void PutKey(std::vector<uint8_t> &key, const T &value) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto *bytes = reinterpret_cast<const uint8_t *>(&value);
    key.insert(key.end(), bytes, bytes + sizeof value);
}

// A picture of a target kept while the key of everything that drew it stays the same. It is copied
// aside once two frames in a row drew it from the same key, so a key that changes every frame (a
// moving camera) costs no copy. A frame takes its key into key, then either copies texture back
// (Holds) and calls Next, or draws and calls Drawn (or Forget when nothing could be keyed).
struct TKeptPicture {
    gpu::Ref<gpu::Texture2D> texture;
    std::vector<uint8_t> key, lastKey, keptKey;
    bool kept = false;

    // The kept texture holds the picture of key.
    bool Holds() const;
    // target (described by desc) was drawn from key: copied aside when the frame before drew it from
    // the same key, into a texture made anew only when the size or format changes.
    void Drawn(const gpu::Ref<gpu::Texture2D> &target, const gpu::Texture2DDesc &desc);
    // This frame drew without a key: the next frame cannot be the second of two alike.
    void Forget();
    // The frame's key becomes the last frame's.
    void Next();
    void Free();
};
// The textures kept pictures have asked the device for: copies that no pipeline binds.
extern uint64_t KeptPictureTextures;
// Frees the atmosphere's and the star field's GPU records.
void ReleaseAtmosphere();
// Fills the atmosphere's place in the layer walk with its ground pass.
void InstallAtmosphereLayer();

} // namespace render
