// The device, the swap chain, adapters and the creation entry points.
#include "platform/gpu/gpu_context.h"
#include "platform/gpu/gpu_counters.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>

namespace platform::gpu {

Device::Device() {
    static std::atomic<uint64_t> lastSerial{0};
    serial_ = ++lastSerial;
}

namespace detail {
namespace {

std::atomic<int> gAdapterCount{-1};
std::atomic<int> gFailCreations{0};
std::atomic<uint64_t> gCreations{0};
// The creations asked for by the calling thread.
thread_local uint64_t tCreations = 0;
void CountCreation() {
    ++gCreations;
    ++tCreations;
}
// The creations of everything but staging copies, which no pipeline binds.
std::atomic<uint64_t> gBindableCreations{0};

constexpr uint32_t kMaxTextureSize = 16384;

class DeviceImpl final : public Device {
public:
    DeviceImpl(std::shared_ptr<DeviceCore> core, std::shared_ptr<ContextImpl> context)
        : core_(std::move(core)), context_(std::move(context)) {
        const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
        const char *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
        description_ = std::string("OpenGL ") + (version ? version : "?") + " on " + (renderer ? renderer : "?");
    }

    ~DeviceImpl() override {
        // Free our GL objects with our context current, then give the thread back whatever
        // context of ours it had current.
        if (core_->context && core_->owner.load() == std::this_thread::get_id()) {
            GLContext *previous = tCurrentContext;
            if (core_->context->IsCurrent() || core_->context->MakeCurrent()) {
                context_->ReleaseGL();
                core_->context->DoneCurrent();
            }
            if (previous && previous != core_->context.get())
                previous->MakeCurrent();
        }
        core_->alive = false;
        core_->context.reset();
    }

    Result CreateBuffer(const BufferDesc *desc, const SubresourceData *initialData, Ref<Buffer> *buffer) override {
        CountCreation();
        if (!desc || desc->Usage != Usage::STAGING)
            ++gBindableCreations;
        if (!desc || !buffer || desc->ByteWidth == 0)
            return Fail(kInvalidArg, "buffer description is invalid");
        auto b = std::make_shared<BufferImpl>(core_, *desc);
        const void *data = initialData ? initialData->pSysMem : nullptr;
        if (desc->Usage == Usage::STAGING) {
            if (data)
                std::memcpy(b->cpu.data(), data, desc->ByteWidth);
        } else if (core_->OnOwnerThread()) {
            if (!b->Realize(data))
                return kOutOfMemory;
        } else if (data) {
            b->initial.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + desc->ByteWidth);
        }
        *buffer = std::move(b);
        return kOk;
    }

    Result CreateTexture2D(const Texture2DDesc *desc, const SubresourceData *initialData,
                           Ref<Texture2D> *texture) override {
        CountCreation();
        if (!desc || desc->Usage != Usage::STAGING)
            ++gBindableCreations;
        if (!desc || !texture)
            return Fail(kInvalidArg, "texture description missing");
        const FormatInfo *fi = LookupFormat(desc->Format);
        if (!fi || desc->Width == 0 || desc->Height == 0 || desc->Width > kMaxTextureSize ||
            desc->Height > kMaxTextureSize || desc->ArraySize != 1 || desc->SampleDesc.Count != 1 ||
            desc->MipLevels > MipCount(desc->Width, desc->Height))
            return Fail(kInvalidArg, "texture description is invalid");
        if (desc->Usage == Usage::IMMUTABLE && !initialData)
            return Fail(kInvalidArg, "an immutable texture needs its data");
        auto t = std::make_shared<TextureImpl>(core_, *desc);
        const uint32_t levels = t->desc_.MipLevels;
        if (t->IsStaging()) {
            for (uint32_t l = 0; initialData && l < levels; ++l)
                CopyLevel(*t, l, initialData[l], t->cpu.data() + t->LevelOffset(l));
        } else if (core_->OnOwnerThread()) {
            if (!t->Realize(initialData))
                return Fail(kOutOfMemory, core_->lastError);
        } else if (initialData) {
            t->initial.resize(levels);
            for (uint32_t l = 0; l < levels; ++l) {
                if (!initialData[l].pSysMem)
                    continue;
                uint32_t pitch = 0, rows = 0;
                LevelLayout(*fi, MipDim(desc->Width, l), MipDim(desc->Height, l), pitch, rows);
                t->initial[l].resize(size_t(pitch) * rows);
                CopyLevel(*t, l, initialData[l], t->initial[l].data());
            }
        }
        *texture = std::move(t);
        return kOk;
    }

    Result CreateShaderResourceView(const Ref<Resource> &resource, const ShaderResourceViewDesc *desc,
                                    Ref<ShaderResourceView> *view) override {
        CountCreation();
        ++gBindableCreations;
        if (!resource || !view)
            return kInvalidArg;
        if (resource->GetType() == ResourceDimension::TEXTURE2D) {
            auto *t = static_cast<TextureImpl *>(resource.get());
            if (!(t->desc_.BindFlags & BindFlag::SHADER_RESOURCE))
                return Fail(kInvalidArg, "texture is not bound as a shader resource");
        } else if (!(static_cast<BufferImpl *>(resource.get())->desc_.BindFlags & BindFlag::SHADER_RESOURCE)) {
            return Fail(kInvalidArg, "buffer is not bound as a shader resource");
        }
        auto v = std::make_shared<SrvImpl>(core_, resource, desc ? *desc : ShaderResourceViewDesc{});
        if (core_->OnOwnerThread())
            v->Realize();
        *view = std::move(v);
        return kOk;
    }

    Result CreateRenderTargetView(const Ref<Resource> &resource, const RenderTargetViewDesc *desc,
                                  Ref<RenderTargetView> *view) override {
        CountCreation();
        ++gBindableCreations;
        if (!resource || !view || resource->GetType() != ResourceDimension::TEXTURE2D)
            return kInvalidArg;
        auto tex = std::static_pointer_cast<TextureImpl>(resource);
        if (!(tex->desc_.BindFlags & BindFlag::RENDER_TARGET) || tex->info->compressed || tex->info->depth)
            return Fail(kInvalidArg, "texture is not a render target");
        const uint32_t mip = desc ? desc->MipSlice : 0;
        if (mip >= tex->desc_.MipLevels)
            return kInvalidArg;
        *view = std::make_shared<RtvImpl>(core_, tex, mip);
        return kOk;
    }

    Result CreateDepthStencilView(const Ref<Resource> &resource, const DepthStencilViewDesc *desc,
                                  Ref<DepthStencilView> *view) override {
        CountCreation();
        ++gBindableCreations;
        if (!resource || !view || resource->GetType() != ResourceDimension::TEXTURE2D)
            return kInvalidArg;
        auto tex = std::static_pointer_cast<TextureImpl>(resource);
        if (!(tex->desc_.BindFlags & BindFlag::DEPTH_STENCIL) || !tex->info->depth)
            return Fail(kInvalidArg, "texture is not a depth target");
        *view = std::make_shared<DsvImpl>(core_, tex, desc ? desc->MipSlice : 0);
        return kOk;
    }

    Result CreateBlendState(const BlendDesc *desc, Ref<BlendState> *state) override {
        CountCreation();
        ++gBindableCreations;
        if (!desc || !state)
            return kInvalidArg;
        *state = std::make_shared<BlendStateImpl>(*desc);
        return kOk;
    }
    Result CreateRasterizerState(const RasterizerDesc *desc, Ref<RasterizerState> *state) override {
        CountCreation();
        ++gBindableCreations;
        if (!desc || !state)
            return kInvalidArg;
        *state = std::make_shared<RasterizerStateImpl>(*desc);
        return kOk;
    }
    Result CreateDepthStencilState(const DepthStencilDesc *desc, Ref<DepthStencilState> *state) override {
        CountCreation();
        ++gBindableCreations;
        if (!desc || !state)
            return kInvalidArg;
        *state = std::make_shared<DepthStencilStateImpl>(*desc);
        return kOk;
    }
    Result CreateSamplerState(const SamplerDesc *desc, Ref<SamplerState> *state) override {
        CountCreation();
        ++gBindableCreations;
        if (!desc || !state)
            return kInvalidArg;
        auto s = std::make_shared<SamplerStateImpl>(core_, *desc);
        if (core_->OnOwnerThread())
            s->Realize();
        *state = std::move(s);
        return kOk;
    }

    Result CreateInputLayout(const InputElementDesc *elements, uint32_t count, const void *vsBytecode,
                             size_t bytecodeLength, Ref<InputLayout> *layout) override {
        CountCreation();
        ++gBindableCreations;
        if (!layout || (count && !elements))
            return kInvalidArg;
        hlsl::GlslShader vs;
        std::string error;
        if (!hlsl::Reflect(vsBytecode, bytecodeLength, vs, error) || vs.stage != hlsl::Stage::Vertex)
            return Fail(kInvalidArg, "input layout: " + (error.empty() ? "not a vertex shader" : error));
        std::vector<InputLayoutImpl::Element> out;
        uint32_t slotOffsets[16] = {};
        for (uint32_t i = 0; i < count; ++i) {
            const InputElementDesc &e = elements[i];
            InputLayoutImpl::Element el{};
            if (!e.SemanticName || e.InputSlot >= 16 || !LookupAttribFormat(e.Format, el.format))
                return Fail(kInvalidArg, "input layout element " + std::to_string(i) + " is invalid");
            const int loc = hlsl::SemanticLocation(std::string(e.SemanticName) + std::to_string(e.SemanticIndex));
            if (loc < 0 || loc >= 16)
                return Fail(kInvalidArg, std::string("semantic ") + e.SemanticName + " cannot be a vertex input");
            el.location = static_cast<uint32_t>(loc);
            el.slot = e.InputSlot;
            el.offset = e.AlignedByteOffset == kAppendAlignedElement ? slotOffsets[e.InputSlot] : e.AlignedByteOffset;
            slotOffsets[e.InputSlot] = el.offset + el.format.bytes;
            el.perInstance = e.InputSlotClass == InputClassification::PER_INSTANCE_DATA;
            el.stepRate = e.InstanceDataStepRate;
            out.push_back(el);
        }
        for (const hlsl::StageVariable &in : vs.inputs) {
            const bool found =
                std::any_of(out.begin(), out.end(), [&](const auto &el) { return el.location == in.location; });
            if (!found)
                return Fail(kInvalidArg, "input layout lacks the vertex shader input " + in.semantic);
        }
        auto l = std::make_shared<InputLayoutImpl>(core_, std::move(out));
        if (core_->OnOwnerThread())
            l->Realize();
        *layout = std::move(l);
        return kOk;
    }

    Result CreateVertexShader(const void *bytecode, size_t length, Ref<VertexShader> *shader) override {
        return CreateShader<VertexShaderImpl>(bytecode, length, hlsl::Stage::Vertex, shader);
    }
    Result CreatePixelShader(const void *bytecode, size_t length, Ref<PixelShader> *shader) override {
        return CreateShader<PixelShaderImpl>(bytecode, length, hlsl::Stage::Pixel, shader);
    }
    Result CreateGeometryShader(const void *bytecode, size_t length, Ref<GeometryShader> *shader) override {
        return CreateShader<GeometryShaderImpl>(bytecode, length, hlsl::Stage::Geometry, shader);
    }

    void GetImmediateContext(Ref<DeviceContext> *context) override {
        if (context)
            *context = context_;
    }
    FeatureLevel GetFeatureLevel() const override { return FeatureLevel::LEVEL_11_0; }
    std::string Description() const override { return description_; }
    std::string LastErrorText() const override {
        std::lock_guard lock(core_->errorMutex);
        return core_->lastError;
    }

    const std::shared_ptr<DeviceCore> &Core() const { return core_; }
    const std::shared_ptr<ContextImpl> &Context() const { return context_; }

private:
    Result Fail(Result r, std::string text) {
        core_->SetError(std::move(text));
        return r;
    }

    // Copies one level from pitch-spaced rows into tight rows.
    static void CopyLevel(const TextureImpl &t, uint32_t level, const SubresourceData &src, uint8_t *dst) {
        if (!src.pSysMem)
            return;
        uint32_t pitch = 0, rows = 0;
        LevelLayout(*t.info, MipDim(t.desc_.Width, level), MipDim(t.desc_.Height, level), pitch, rows);
        const uint32_t srcPitch = src.SysMemPitch ? src.SysMemPitch : pitch;
        for (uint32_t r = 0; r < rows; ++r)
            std::memcpy(dst + size_t(r) * pitch, static_cast<const uint8_t *>(src.pSysMem) + size_t(r) * srcPitch,
                        pitch);
    }

    template <class Impl, class Out>
    Result CreateShader(const void *bytecode, size_t length, hlsl::Stage stage, Ref<Out> *shader) {
        CountCreation();
        ++gBindableCreations;
        if (!shader)
            return kInvalidArg;
        hlsl::ShaderBlob blob;
        if (!hlsl::ParseBlob(bytecode, length, blob))
            return Fail(kInvalidArg, "not a compiled shader");
        if (blob.stage != stage)
            return Fail(kInvalidArg, std::string("compiled for the ") + hlsl::StageName(blob.stage) + " stage");
        hlsl::GlslShader glsl;
        std::string error;
        if (!hlsl::CrossCompile(blob, glsl, error))
            return Fail(kFail, blob.entryPoint + ": " + error);
        auto s = std::make_shared<Impl>(core_, std::move(glsl));
        if (core_->OnOwnerThread() && !s->impl.Realize())
            return kFail;
        *shader = std::move(s);
        return kOk;
    }

    std::shared_ptr<DeviceCore> core_;
    std::shared_ptr<ContextImpl> context_;
    std::string description_;
};

class OutputImpl final : public Output {
public:
    explicit OutputImpl(std::string name) : name_(std::move(name)) {}
    std::string Name() const override { return name_; }

private:
    std::string name_;
};

class SwapChainImpl final : public SwapChain {
public:
    SwapChainImpl(std::shared_ptr<DeviceImpl> device, const SwapChainDesc &desc)
        : device_(std::move(device)), desc_(desc) {
        CreateBackBuffer();
    }
    ~SwapChainImpl() override { DropFramebuffer(); }

    Result GetBuffer(uint32_t index, Ref<Texture2D> *buffer) override {
        if (index != 0 || !buffer || !back_)
            return kInvalidArg;
        *buffer = back_;
        return kOk;
    }

    Result Present(uint32_t, uint32_t) override {
        auto &core = device_->Core();
        if (!core->alive || !core->OnOwnerThread())
            return kInvalidCall;
        device_->Context()->DrainPending();
        if (!core->context->HasWindow()) {
            glFlush();
        } else {
            if (!BlitToWindow())
                return kFail;
            core->context->SwapBuffers();
        }
        presents_.fetch_add(1);
        return kOk;
    }

    Result GetLastPresentCount(uint32_t *count) const override {
        if (!count)
            return kInvalidArg;
        *count = presents_.load();
        return kOk;
    }

    Result ResizeBuffers(uint32_t count, uint32_t width, uint32_t height, Format format, uint32_t flags) override {
        if (count)
            desc_.BufferCount = count;
        if (format != Format::UNKNOWN)
            desc_.BufferDesc.Format = format;
        desc_.Flags = flags;
        if (width == 0 || height == 0) {
            uint32_t w = 0, h = 0;
            if (desc_.OutputWindow)
                desc_.OutputWindow->ClientSize(w, h);
            if (width == 0)
                width = w;
            if (height == 0)
                height = h;
        }
        desc_.BufferDesc.Width = std::max<uint32_t>(width, 1);
        desc_.BufferDesc.Height = std::max<uint32_t>(height, 1);
        DropFramebuffer();
        back_.reset();
        return CreateBackBuffer();
    }

    void GetDesc(SwapChainDesc *desc) const override {
        if (desc)
            *desc = desc_;
    }

    Result GetContainingOutput(Ref<Output> *output) override {
        if (!output)
            return kInvalidArg;
        *output = std::make_shared<OutputImpl>(
            device_->Core()->context && device_->Core()->context->HasWindow() ? "window" : "headless");
        return kOk;
    }

    Result SetMaximumFrameLatency(uint32_t) override { return kOk; }

    bool ReadPresentedPixels(std::vector<uint8_t> &rgba, uint32_t &width, uint32_t &height) override {
        auto &core = device_->Core();
        if (!core->alive || !core->OnOwnerThread() || !core->context->HasWindow() || !BlitToWindow())
            return false;
        core->context->WindowSize(width, height);
        rgba.assign(size_t(width) * height * 4, 0);
        const GLuint fb = core->context->DefaultFramebuffer();
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fb);
        glReadBuffer(fb == 0 ? GL_BACK : GL_COLOR_ATTACHMENT0);
        glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA, GL_UNSIGNED_BYTE,
                     rgba.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        // GL rows start at the bottom of the window.
        const size_t row = size_t(width) * 4;
        std::vector<uint8_t> tmp(row);
        for (uint32_t y = 0; y < height / 2; ++y) {
            uint8_t *a = rgba.data() + y * row, *b = rgba.data() + (height - 1 - y) * row;
            std::memcpy(tmp.data(), a, row);
            std::memcpy(a, b, row);
            std::memcpy(b, tmp.data(), row);
        }
        return true;
    }

private:
    Result CreateBackBuffer() {
        Texture2DDesc td;
        td.Width = std::max<uint32_t>(desc_.BufferDesc.Width, 1);
        td.Height = std::max<uint32_t>(desc_.BufferDesc.Height, 1);
        td.Format = desc_.BufferDesc.Format == Format::UNKNOWN ? Format::R8G8B8A8_UNORM : desc_.BufferDesc.Format;
        td.BindFlags = BindFlag::RENDER_TARGET | BindFlag::SHADER_RESOURCE;
        Ref<Texture2D> t;
        const Result r = device_->CreateTexture2D(&td, nullptr, &t);
        if (Succeeded(r))
            back_ = std::static_pointer_cast<TextureImpl>(t);
        return r;
    }

    void DropFramebuffer() {
        if (readFbo_ && device_->Core()->alive && device_->Core()->OnOwnerThread())
            glDeleteFramebuffers(1, &readFbo_);
        readFbo_ = 0;
    }

    // Copies the back buffer into the window, its top row at the top of the window.
    bool BlitToWindow() {
        auto &core = device_->Core();
        if (!back_ || !back_->Realize())
            return false;
        if (!readFbo_) {
            glCreateFramebuffers(1, &readFbo_);
            glNamedFramebufferTexture(readFbo_, GL_COLOR_ATTACHMENT0, back_->name, 0);
            glNamedFramebufferReadBuffer(readFbo_, GL_COLOR_ATTACHMENT0);
        }
        uint32_t ww = 0, wh = 0;
        core->context->WindowSize(ww, wh);
        const GLuint fb = core->context->DefaultFramebuffer();
        const auto w = static_cast<GLint>(back_->desc_.Width), h = static_cast<GLint>(back_->desc_.Height);
        const auto winH = static_cast<GLint>(wh);
        glDisable(GL_SCISSOR_TEST);
        glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        const float black[4] = {0, 0, 0, 1};
        glClearNamedFramebufferfv(fb, GL_COLOR, 0, black);
        glBlitNamedFramebuffer(readFbo_, fb, 0, 0, w, h, 0, winH, w, winH - h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        device_->Context()->RestoreOutputState();
        return true;
    }

    std::shared_ptr<DeviceImpl> device_;
    SwapChainDesc desc_;
    std::shared_ptr<TextureImpl> back_;
    GLuint readFbo_ = 0;
    std::atomic<uint32_t> presents_{0};
};

class AdapterImpl final : public Adapter {
public:
    std::string Description() const override { return "OpenGL 4.5 core profile"; }
};

class FactoryImpl final : public Factory {
public:
    Result EnumAdapters(uint32_t index, Ref<Adapter> *adapter) override {
        if (!adapter)
            return kInvalidArg;
        const int n = gAdapterCount.load();
        if (index >= static_cast<uint32_t>(n < 0 ? 1 : n))
            return kNotFound;
        *adapter = std::make_shared<AdapterImpl>();
        return kOk;
    }
};

// A software GL driver runs the vertex stage and bins the scene on the CPU: at every draw it takes
// scratch memory from the C heap in blocks of hundreds of kilobytes and gives it back at every flush,
// megabytes a frame. With the C library's adaptive thresholds that memory keeps going back to the
// kernel (the heap top trimmed, big blocks unmapped) and every frame faults it in again page by page:
// about 1 600 faults a frame of the bare globe, a fifth of its time. The driver's allocations are out
// of our reach; the heap's thresholds are the one lever, and they are the process's: fixed at the top
// of the adaptive range for mapped blocks (32 MB) and keeping up to 16 MB of freed heap at the top of
// each heap for the next frame. The keep holds in every thread's heap, and a thread's heap is never
// trimmed otherwise (the C library's trim call only trims the main heap's top): a bound above a
// thread heap's 64 MB would let every loader thread's heap keep its high-water mark for good, so
// that each radar volume or placefile read on another thread left tens of megabytes resident. A
// hardware driver does this work on the GPU, so the process's heap is left as it is there.
bool IsSoftwareRenderer(const char *renderer) {
    if (!renderer)
        return false;
    const std::string_view r(renderer);
    for (const char *name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
        if (r.find(name) != std::string_view::npos)
            return true;
    return false;
}

void KeepDriverScratchMemory() {
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 16 << 20);
    });
}

Result CreateOnContext(std::unique_ptr<GLContext> glContext, std::shared_ptr<DeviceImpl> *device,
                       FeatureLevel *featureLevel, Ref<DeviceContext> *context) {
    if (!glContext->MakeCurrent())
        return kDeviceRemoved;
    if (IsSoftwareRenderer(reinterpret_cast<const char *>(glGetString(GL_RENDERER))))
        KeepDriverScratchMemory();
    auto core = std::make_shared<DeviceCore>();
    core->context = std::move(glContext);
    core->owner = std::this_thread::get_id();
    auto ctx = std::make_shared<ContextImpl>(core);
    ctx->InitializeGL();
    *device = std::make_shared<DeviceImpl>(core, ctx);
    if (featureLevel)
        *featureLevel = FeatureLevel::LEVEL_11_0;
    if (context)
        *context = ctx;
    return kOk;
}

bool ConsumeInjectedFailure() {
    int n = gFailCreations.load();
    while (n > 0) {
        if (gFailCreations.compare_exchange_weak(n, n - 1))
            return true;
    }
    return false;
}

DeviceImpl *Impl(const Ref<Device> &device) {
    return static_cast<DeviceImpl *>(device.get());
}

} // namespace
} // namespace detail

Result CreateFactory(Ref<Factory> *factory) {
    if (!factory)
        return kInvalidArg;
    *factory = std::make_shared<detail::FactoryImpl>();
    return kOk;
}

Result CreateDeviceAndSwapChain(const Ref<Adapter> &, uint32_t, const SwapChainDesc *desc, Ref<SwapChain> *swapChain,
                                Ref<Device> *device, FeatureLevel *featureLevel, Ref<DeviceContext> *context) {
    if (!desc || !swapChain || !device)
        return kInvalidArg;
    if (detail::ConsumeInjectedFailure())
        return kFail;
    detail::SurfaceBackend *backend = detail::BackendOf(desc->OutputWindow);
    if (!backend)
        return kInvalidArg;
    std::string error;
    auto glContext = backend->CreateContext(error);
    if (!glContext)
        return kFail;
    std::shared_ptr<detail::DeviceImpl> dev;
    const Result r = detail::CreateOnContext(std::move(glContext), &dev, featureLevel, context);
    if (Failed(r))
        return r;
    SwapChainDesc d = *desc;
    if (d.BufferDesc.Width == 0 || d.BufferDesc.Height == 0) {
        uint32_t w = 0, h = 0;
        d.OutputWindow->ClientSize(w, h);
        d.BufferDesc.Width = d.BufferDesc.Width ? d.BufferDesc.Width : w;
        d.BufferDesc.Height = d.BufferDesc.Height ? d.BufferDesc.Height : h;
    }
    *swapChain = std::make_shared<detail::SwapChainImpl>(dev, d);
    *device = dev;
    return kOk;
}

Result CreateDevice(const Ref<Adapter> &, uint32_t, Ref<Device> *device, FeatureLevel *featureLevel,
                    Ref<DeviceContext> *context) {
    if (!device)
        return kInvalidArg;
    if (detail::ConsumeInjectedFailure())
        return kFail;
    std::string error;
    auto glContext = detail::CreateSurfacelessContext(error);
    if (!glContext)
        return kFail;
    std::shared_ptr<detail::DeviceImpl> dev;
    const Result r = detail::CreateOnContext(std::move(glContext), &dev, featureLevel, context);
    if (Succeeded(r))
        *device = dev;
    return r;
}

bool MakeCurrent(const Ref<Device> &device) {
    if (!device)
        return false;
    auto &core = detail::Impl(device)->Core();
    if (!core->alive || !core->context || !core->context->MakeCurrent())
        return false;
    core->owner = std::this_thread::get_id();
    return true;
}

void ReleaseCurrent(const Ref<Device> &device) {
    if (!device)
        return;
    auto &core = detail::Impl(device)->Core();
    if (core->context && core->OnOwnerThread()) {
        glFlush();
        core->context->DoneCurrent();
    }
    core->owner = std::thread::id{};
}

bool IsRenderingThread(const Ref<Device> &device) {
    return device && detail::Impl(device)->Core()->OnOwnerThread();
}

uint64_t ResourceCreationCount() {
    return detail::gCreations.load();
}

uint64_t ThreadResourceCreationCount() {
    return detail::tCreations;
}

uint64_t BindableResourceCreationCount() {
    return detail::gBindableCreations.load();
}

namespace fault_injection {
void SetAdapterCount(int count) {
    detail::gAdapterCount = count;
}
void FailNextDeviceCreations(int count) {
    detail::gFailCreations = count;
}
void Reset() {
    detail::gAdapterCount = -1;
    detail::gFailCreations = 0;
}
} // namespace fault_injection

} // namespace platform::gpu
