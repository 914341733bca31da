// Implementation side of the GPU layer. Only platform/gpu includes this header (and with it GL).
#pragma once

#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_surface.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::gpu::detail {

enum class GLKind { Texture, Buffer, Sampler, Program, Framebuffer, VertexArray, ProgramPipeline };

// State shared by the device and every object it made: which thread renders, and the GL objects
// waiting to be deleted there.
struct DeviceCore {
    std::atomic<std::thread::id> owner{};
    std::atomic<bool> alive{true};
    std::mutex mutex;
    std::vector<std::pair<GLKind, GLuint>> deletions;
    std::vector<uint64_t> deadViews; // serials of render-target and depth views that are gone
    std::atomic<uint64_t> nextSerial{1};
    // Counts GL deletions: a deleted name may come back for a new object, so bindings cached by
    // name are forgotten whenever it moves.
    std::atomic<uint64_t> deleteEpoch{0};
    std::atomic<bool> pending{false};
    std::unique_ptr<GLContext> context;
    mutable std::mutex errorMutex;
    std::string lastError;

    // The calling thread renders for this device and has its context current.
    bool OnOwnerThread() const {
        return alive.load() && owner.load() == std::this_thread::get_id() && context && context->IsCurrent();
    }
    void Delete(GLKind kind, GLuint name);
    void ViewGone(uint64_t serial);
    void SetError(std::string text);
};

void DeleteGLObject(GLKind kind, GLuint name);

struct FormatInfo {
    Format format;
    GLenum internalFormat;
    GLenum pixelFormat; // 0 for block-compressed
    GLenum pixelType;
    uint32_t bytes; // per texel, or per 4x4 block
    bool compressed;
    bool depth;
};
const FormatInfo *LookupFormat(Format format);

struct AttribFormat {
    GLint size;
    GLenum type;
    GLboolean normalized;
    bool integer;
    uint32_t bytes;
};
bool LookupAttribFormat(Format format, AttribFormat &out);

uint32_t MipCount(uint32_t width, uint32_t height);
uint32_t MipDim(uint32_t size, uint32_t level);
// Tight row pitch and row count (block rows for compressed formats) of one mip level.
void LevelLayout(const FormatInfo &fi, uint32_t width, uint32_t height, uint32_t &rowPitch, uint32_t &rows);

// Object implementations.

class TextureImpl final : public Texture2D {
public:
    TextureImpl(std::shared_ptr<DeviceCore> core, const Texture2DDesc &desc);
    ~TextureImpl() override;
    void GetDesc(Texture2DDesc *desc) const override { *desc = desc_; }

    // Rendering thread; true when the GL texture exists (or none is needed). data: one entry per
    // level, used instead of the kept initial data.
    bool Realize(const SubresourceData *data = nullptr);
    bool IsStaging() const { return desc_.Usage == Usage::STAGING; }
    uint32_t LevelOffset(uint32_t level) const; // into cpu, for staging and mapped textures

    std::shared_ptr<DeviceCore> core;
    Texture2DDesc desc_;
    const FormatInfo *info = nullptr;
    GLuint name = 0;
    bool realized = false;
    bool failed = false;
    std::vector<std::vector<uint8_t>> initial; // per level, tight, until realized
    std::vector<uint8_t> cpu;                  // staging memory, or the write area of a mapped dynamic texture
    int mappedLevel = -1;
};

class BufferImpl final : public Buffer {
public:
    BufferImpl(std::shared_ptr<DeviceCore> core, const BufferDesc &desc);
    ~BufferImpl() override;
    void GetDesc(BufferDesc *desc) const override { *desc = desc_; }
    bool Realize(const void *data = nullptr);

    std::shared_ptr<DeviceCore> core;
    BufferDesc desc_;
    GLuint name = 0;
    bool realized = false;
    bool failed = false;
    std::vector<uint8_t> initial;
    std::vector<uint8_t> cpu; // staging memory
    bool mapped = false;
};

class SrvImpl final : public ShaderResourceView {
public:
    SrvImpl(std::shared_ptr<DeviceCore> core, Ref<Resource> resource, const ShaderResourceViewDesc &desc);
    ~SrvImpl() override;
    void GetResource(Ref<Resource> *resource) const override { *resource = resource_; }
    void GetDesc(ShaderResourceViewDesc *desc) const override { *desc = desc_; }
    bool Realize();
    GLuint TextureName() const; // the texture (or texture view) to bind; 0 for buffers

    std::shared_ptr<DeviceCore> core;
    Ref<Resource> resource_;
    ShaderResourceViewDesc desc_;
    GLuint viewName = 0; // own texture view when the view narrows the mip range or changes format
    bool needsView = false;
    bool realized = false;
};

// Render-target and depth views: a texture level; their framebuffers live in the context, keyed by
// the view's serial, and go when the view goes.
template <class Base> class TargetViewImpl final : public Base {
public:
    TargetViewImpl(std::shared_ptr<DeviceCore> c, Ref<Texture2D> t, uint32_t m)
        : core(std::move(c)), texture_(std::move(t)), mip(m), serial(core->nextSerial++) {}
    ~TargetViewImpl() override { core->ViewGone(serial); }
    void GetResource(Ref<Resource> *resource) const override { *resource = texture_; }

    std::shared_ptr<DeviceCore> core;
    Ref<Texture2D> texture_;
    uint32_t mip = 0;
    uint64_t serial = 0;
};
using RtvImpl = TargetViewImpl<RenderTargetView>;
using DsvImpl = TargetViewImpl<DepthStencilView>;

class BlendStateImpl final : public BlendState {
public:
    explicit BlendStateImpl(const BlendDesc &d) : desc(d) {}
    void GetDesc(BlendDesc *d) const override { *d = desc; }
    BlendDesc desc;
};
class RasterizerStateImpl final : public RasterizerState {
public:
    explicit RasterizerStateImpl(const RasterizerDesc &d) : desc(d) {}
    void GetDesc(RasterizerDesc *d) const override { *d = desc; }
    RasterizerDesc desc;
};
class DepthStencilStateImpl final : public DepthStencilState {
public:
    explicit DepthStencilStateImpl(const DepthStencilDesc &d) : desc(d) {}
    void GetDesc(DepthStencilDesc *d) const override { *d = desc; }
    DepthStencilDesc desc;
};
class SamplerStateImpl final : public SamplerState {
public:
    SamplerStateImpl(std::shared_ptr<DeviceCore> core, const SamplerDesc &desc);
    ~SamplerStateImpl() override;
    void GetDesc(SamplerDesc *d) const override { *d = desc; }
    bool Realize();

    std::shared_ptr<DeviceCore> core;
    SamplerDesc desc;
    GLuint name = 0;
};

class ShaderImpl {
public:
    ShaderImpl(std::shared_ptr<DeviceCore> core, hlsl::GlslShader shader);
    ~ShaderImpl();
    bool Realize(); // compiles and links the separable program
    GLbitfield StageBit() const;

    std::shared_ptr<DeviceCore> core;
    hlsl::GlslShader shader;
    GLuint program = 0;
    bool realized = false;
    bool failed = false;
};

template <class Base> class ShaderObject final : public Base {
public:
    ShaderObject(std::shared_ptr<DeviceCore> core, hlsl::GlslShader shader)
        : impl(std::move(core), std::move(shader)) {}
    const hlsl::GlslShader &Reflection() const override { return impl.shader; }
    ShaderImpl impl;
};
using VertexShaderImpl = ShaderObject<VertexShader>;
using PixelShaderImpl = ShaderObject<PixelShader>;
using GeometryShaderImpl = ShaderObject<GeometryShader>;

class InputLayoutImpl final : public InputLayout {
public:
    struct Element {
        uint32_t location;
        uint32_t slot;
        uint32_t offset;
        AttribFormat format;
        bool perInstance;
        uint32_t stepRate;
    };
    InputLayoutImpl(std::shared_ptr<DeviceCore> core, std::vector<Element> elements);
    ~InputLayoutImpl() override;
    bool Realize();

    std::shared_ptr<DeviceCore> core;
    std::vector<Element> elements;
    GLuint vao = 0;
    // Vertex buffers as last applied to this array object, to skip repeated binds.
    struct Bound {
        GLuint buffer = 0;
        uint32_t offset = 0, stride = 0;
    };
    std::array<Bound, 16> bound{};
    GLuint boundIndexBuffer = 0;
    uint64_t epoch = 0; // the deletion count the cache above is valid for
};

void UploadTextureRegion(TextureImpl &texture, uint32_t level, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                         const void *data, uint32_t pitch);
GLenum CompareFunc(ComparisonFunc f);

// Makes the GL context current and sets the fixed state of every context of ours (orientation,
// depth range, unpack alignment, primitive restart).
void InitializeContextState();

} // namespace platform::gpu::detail
