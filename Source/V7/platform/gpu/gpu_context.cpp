/*
 * Carries out the immediate context's binding, drawing, clearing, mapping and copying calls on
 * OpenGL direct state access. Most setters only record what is bound. Fixed-function state goes to
 * GL at once through the Apply functions, while programs, textures, samplers, vertex arrays and
 * the framebuffer are settled in PrepareDraw just before a draw. Caches of bound names and of
 * framebuffers keyed by view serials save GL calls, and DrainPending keeps them true when objects
 * are deleted. Staging resources live in CPU memory, so copies to or from them are where data
 * crosses between GPU and CPU.
 */
#include "platform/gpu/gpu_context.h"

#include "platform/gpu/gpu_counters.h"

#include <algorithm>
#include <cstring>

namespace platform::gpu::detail {

namespace {

// Raised on entry to draws, clears, updates, copies and mip generation, before their arguments are
// checked, so a call that ends up doing nothing is counted too. Map and Unmap do not raise it.
std::atomic<uint64_t> gPixelWrites{0};
// Raised once per draw call whatever its instance count. Draw and DrawIndexed pass through the
// instanced forms and leave the counting to them, so a call is not counted twice.
std::atomic<uint64_t> gDraws{0};

// The upper-left clip origin also inverts GL's facing computation, so windings keep their
// on-screen sense.
constexpr GLenum kFrontCcw = GL_CCW;
constexpr GLenum kFrontCw = GL_CW;

// Gives nullptr for an empty reference as well as for a buffer, so callers can test the kind and
// the presence in one step. The static cast relies on the resource having been made by this layer.
TextureImpl *AsTexture(const Ref<Resource> &r) {
    return r && r->GetType() == ResourceDimension::TEXTURE2D ? static_cast<TextureImpl *>(r.get()) : nullptr;
}
// The buffer counterpart of AsTexture, with the same nullptr result for an empty reference or the
// other kind.
BufferImpl *AsBuffer(const Ref<Resource> &r) {
    return r && r->GetType() == ResourceDimension::BUFFER ? static_cast<BufferImpl *>(r.get()) : nullptr;
}

// The two blend factor cases map to GL's constant colour, which ApplyBlend sets from blendFactor_.
// A value outside the enumeration falls through to GL_ONE.
GLenum GLBlend(Blend b) {
    switch (b) {
    case Blend::ZERO:
        return GL_ZERO;
    case Blend::ONE:
        return GL_ONE;
    case Blend::SRC_COLOR:
        return GL_SRC_COLOR;
    case Blend::INV_SRC_COLOR:
        return GL_ONE_MINUS_SRC_COLOR;
    case Blend::SRC_ALPHA:
        return GL_SRC_ALPHA;
    case Blend::INV_SRC_ALPHA:
        return GL_ONE_MINUS_SRC_ALPHA;
    case Blend::DEST_ALPHA:
        return GL_DST_ALPHA;
    case Blend::INV_DEST_ALPHA:
        return GL_ONE_MINUS_DST_ALPHA;
    case Blend::DEST_COLOR:
        return GL_DST_COLOR;
    case Blend::INV_DEST_COLOR:
        return GL_ONE_MINUS_DST_COLOR;
    case Blend::SRC_ALPHA_SAT:
        return GL_SRC_ALPHA_SATURATE;
    case Blend::BLEND_FACTOR:
        return GL_CONSTANT_COLOR;
    case Blend::INV_BLEND_FACTOR:
        return GL_ONE_MINUS_CONSTANT_COLOR;
    }
    return GL_ONE;
}

// MIN and MAX compare the unscaled colours in GL, so the blend factors have no effect with them. A
// value outside the enumeration becomes addition.
GLenum GLBlendOp(BlendOp op) {
    switch (op) {
    case BlendOp::ADD:
        return GL_FUNC_ADD;
    case BlendOp::SUBTRACT:
        return GL_FUNC_SUBTRACT;
    case BlendOp::REV_SUBTRACT:
        return GL_FUNC_REVERSE_SUBTRACT;
    case BlendOp::MIN:
        return GL_MIN;
    case BlendOp::MAX:
        return GL_MAX;
    }
    return GL_FUNC_ADD;
}

// The names cross over here: GL_INCR and GL_DECR clamp, so they serve the _SAT operations, while
// the plain INCR and DECR need the _WRAP forms. With 8 stencil bits, INCR_SAT leaves 255 at 255
// and INCR takes it to 0.
GLenum GLStencilOp(StencilOp op) {
    switch (op) {
    case StencilOp::KEEP:
        return GL_KEEP;
    case StencilOp::ZERO:
        return GL_ZERO;
    case StencilOp::REPLACE:
        return GL_REPLACE;
    case StencilOp::INCR_SAT:
        return GL_INCR;
    case StencilOp::DECR_SAT:
        return GL_DECR;
    case StencilOp::INVERT:
        return GL_INVERT;
    case StencilOp::INCR:
        return GL_INCR_WRAP;
    case StencilOp::DECR:
        return GL_DECR_WRAP;
    }
    return GL_KEEP;
}

// Returns false and leaves mode unset for a topology without a GL counterpart here, such as
// UNDEFINED after ClearState. The draw calls then return before touching GL.
bool GLTopology(PrimitiveTopology t, GLenum &mode) {
    switch (t) {
    case PrimitiveTopology::POINTLIST:
        mode = GL_POINTS;
        return true;
    case PrimitiveTopology::LINELIST:
        mode = GL_LINES;
        return true;
    case PrimitiveTopology::LINESTRIP:
        mode = GL_LINE_STRIP;
        return true;
    case PrimitiveTopology::TRIANGLELIST:
        mode = GL_TRIANGLES;
        return true;
    case PrimitiveTopology::TRIANGLESTRIP:
        mode = GL_TRIANGLE_STRIP;
        return true;
    case PrimitiveTopology::LINELIST_ADJ:
        mode = GL_LINES_ADJACENCY;
        return true;
    case PrimitiveTopology::LINESTRIP_ADJ:
        mode = GL_LINE_STRIP_ADJACENCY;
        return true;
    case PrimitiveTopology::TRIANGLELIST_ADJ:
        mode = GL_TRIANGLES_ADJACENCY;
        return true;
    case PrimitiveTopology::TRIANGLESTRIP_ADJ:
        mode = GL_TRIANGLE_STRIP_ADJACENCY;
        return true;
    default:
        return false;
    }
}

// These three stand in when no state object is bound, so that binding a null state means the
// default description rather than whatever GL was last given.
const RasterizerDesc kDefaultRasterizer{};
const BlendDesc kDefaultBlend{};
const DepthStencilDesc kDefaultDepthStencil{};

// Reads one mip level of a GPU texture into tight rows.
void ReadLevel(TextureImpl &t, uint32_t level, uint8_t *dst, size_t size) {
    // Compressed levels come back as their stored blocks, others in the texture's own pixel format
    // and type. The size is handed to GL as the limit of dst, so a level that needs more raises a
    // GL error instead of writing past the end.
    if (t.info->compressed)
        glGetCompressedTextureImage(t.name, static_cast<GLint>(level), static_cast<GLsizei>(size), dst);
    else
        glGetTextureImage(t.name, static_cast<GLint>(level), t.info->pixelFormat, t.info->pixelType,
                          static_cast<GLsizei>(size), dst);
}

// Bytes of one mip level as it is laid out in CPU memory, computed as pitch times rows: a pitch of
// 256 bytes and 64 rows give 16384. The pitch is handed out as well when the caller asks, for
// stepping through rows.
size_t LevelSize(const TextureImpl &t, uint32_t level, uint32_t *pitchOut = nullptr) {
    uint32_t pitch = 0, rows = 0;
    LevelLayout(*t.info, MipDim(t.desc_.Width, level), MipDim(t.desc_.Height, level), pitch, rows);
    if (pitchOut)
        *pitchOut = pitch;
    // Widened before multiplying so that a large level does not overflow 32 bits.
    return size_t(pitch) * rows;
}

} // namespace

// The default sampler stands in at draw time for slots where the program bound none. No GL call is
// made for it in this body; PrepareDraw realizes it when it is first needed.
ContextImpl::ContextImpl(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {
    defaultSampler_ = std::make_shared<SamplerStateImpl>(core_, SamplerDesc{});
}

// The pipeline, the empty vertex array and the cached framebuffers are plain GL names that this
// destructor does not free. ReleaseGL must have run before, while the GL context was current.
ContextImpl::~ContextImpl() = default;

// Must run with the GL context current and before the first draw. The pipeline stays bound from
// here on, so PrepareDraw only has to change its stages.
void ContextImpl::InitializeGL() {
    InitializeContextState();
    glCreateProgramPipelines(1, &pipeline_);
    glBindProgramPipeline(pipeline_);
    // The core profile refuses to draw without a vertex array bound, so this one serves draws that
    // have no input layout.
    glCreateVertexArrays(1, &emptyVao_);
    glBindVertexArray(emptyVao_);
    boundVao_ = emptyVao_;
    // Nothing is bound yet, so these push the default descriptions and bring GL in line with the
    // recorded state.
    ApplyRasterizer();
    ApplyBlend();
    ApplyDepthStencil();
}

// Gives back the GL objects the context holds, and needs the GL context still current. ClearState
// comes first so that the references to bound objects are dropped before the queue is emptied at
// the end.
void ContextImpl::ReleaseGL() {
    ClearState();
    for (auto &[key, fbo] : framebuffers_)
        glDeleteFramebuffers(1, &fbo);
    framebuffers_.clear();
    glBindProgramPipeline(0);
    glDeleteProgramPipelines(1, &pipeline_);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &emptyVao_);
    // All three go back to 0, so a later look at them does not find a deleted name.
    pipeline_ = emptyVao_ = boundVao_ = 0;
    // Dropped before the last DrainPending, so that anything its release puts in the queue is
    // still freed in this call.
    defaultSampler_.reset();
    DrainPending();
}

// Frees the GL objects whose last reference went away and removes the framebuffers built on dead
// views. It runs at the start of draws, clears and copies, before cached names are used, and costs
// one atomic exchange when nothing is waiting.
void ContextImpl::DrainPending() {
    // The flag is cleared before the lists are taken. Clearing it afterwards could wipe out the
    // signal for an object queued in between, which would then wait until something else was
    // released.
    if (!core_->pending.exchange(false))
        return;
    std::vector<std::pair<GLKind, GLuint>> deletions;
    std::vector<uint64_t> views;
    {
        // The lists are swapped out under the lock and worked through after it, so threads that
        // release objects do not wait for the GL calls.
        std::lock_guard lock(core_->mutex);
        deletions.swap(core_->deletions);
        views.swap(core_->deadViews);
    }
    for (auto [kind, name] : deletions)
        DeleteGLObject(kind, name);
    // Tells holders of cached bindings that GL may now hand out the deleted names again.
    // PrepareDraw compares this number with the one it last saw, for the context and for each
    // input layout it uses.
    if (!deletions.empty())
        ++core_->deleteEpoch;
    // A framebuffer's key lists the serials of its views, so one dead view can take several
    // framebuffers with it: with keys {5,0}, {5,9} and {6,9}, the death of view 5 removes the
    // first two.
    for (uint64_t serial : views) {
        for (auto it = framebuffers_.begin(); it != framebuffers_.end();) {
            if (std::find(it->first.begin(), it->first.end(), serial) != it->first.end()) {
                // Deleting the bound framebuffer makes GL fall back to framebuffer 0. The record
                // follows that, and the dirty flag makes the next draw look up or build a
                // framebuffer again.
                if (boundFramebuffer_ == it->second) {
                    boundFramebuffer_ = 0;
                    framebufferDirty_ = true;
                }
                glDeleteFramebuffers(1, &it->second);
                // erase returns the next element, so the iterator is advanced only in the other
                // branch.
                it = framebuffers_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// ---- input assembler

void ContextImpl::IASetInputLayout(const Ref<InputLayout> &layout) {
    // Only recorded; the vertex array behind the layout is created and bound in PrepareDraw.
    layout_ = layout;
}

// Slots past the end of the table are ignored, and a null array unbinds the slots or zeroes the
// values it stands for. GL sees the change at the next draw, where PrepareDraw compares each slot
// with what the layout's vertex array already holds.
void ContextImpl::IASetVertexBuffers(uint32_t startSlot, uint32_t count, const Ref<Buffer> *buffers,
                                     const uint32_t *strides, const uint32_t *offsets) {
    for (uint32_t i = 0; i < count && startSlot + i < vertexBuffers_.size(); ++i) {
        VertexBinding &vb = vertexBuffers_[startSlot + i];
        vb.buffer = buffers ? buffers[i] : nullptr;
        vb.stride = strides ? strides[i] : 0;
        vb.offset = offsets ? offsets[i] : 0;
    }
}

void ContextImpl::IASetIndexBuffer(const Ref<Buffer> &buffer, Format format, uint32_t offset) {
    indexBuffer_ = buffer;
    // Any format other than R32_UINT is taken as 16-bit, so DrawIndexedInstanced has only two
    // index sizes to tell apart.
    indexFormat_ = format == Format::R32_UINT ? Format::R32_UINT : Format::R16_UINT;
    indexOffset_ = offset;
}

void ContextImpl::IASetPrimitiveTopology(PrimitiveTopology topology) {
    topology_ = topology;
}

// ---- shader stages

void ContextImpl::SetShader(int stage, const Ref<Shader> &shader, ShaderImpl *impl) {
    stages_[stage].shader = shader;
    // A bare pointer into the object held by the reference above. The two must be replaced
    // together, or the pointer could outlive the shader.
    stages_[stage].impl = impl;
}

void ContextImpl::VSSetShader(const Ref<VertexShader> &s) {
    SetShader(0, s, s ? &static_cast<VertexShaderImpl *>(s.get())->impl : nullptr);
}
void ContextImpl::PSSetShader(const Ref<PixelShader> &s) {
    SetShader(1, s, s ? &static_cast<PixelShaderImpl *>(s.get())->impl : nullptr);
}
void ContextImpl::GSSetShader(const Ref<GeometryShader> &s) {
    SetShader(2, s, s ? &static_cast<GeometryShaderImpl *>(s.get())->impl : nullptr);
}

// Unlike textures and samplers, constant buffers go to GL at once, and a buffer made on another
// thread gets its GL object here if it has none yet. Nothing is recorded when Live() is false.
void ContextImpl::SetConstantBuffers(int stage, uint32_t start, uint32_t count, const Ref<Buffer> *buffers) {
    if (!Live())
        return;
    // GL has one row of uniform buffer binding points for all stages, so each stage's registers
    // start at a base of their own. With a base of B, register 2 is bound at B + 2.
    const uint32_t base = hlsl::UboBase(static_cast<hlsl::Stage>(stage));
    for (uint32_t i = 0; i < count && start + i < hlsl::kConstantBufferSlots; ++i) {
        Ref<Buffer> b = buffers ? buffers[i] : nullptr;
        // The reference is kept so that the buffer lives as long as it is bound, even if the
        // caller lets go of it.
        stages_[stage].cbuffers[start + i] = b;
        GLuint name = 0;
        if (b) {
            auto *bi = static_cast<BufferImpl *>(b.get());
            if (bi->Realize())
                name = bi->name;
        }
        // A missing buffer, or one that could not be realized, binds name 0 and so clears the slot
        // instead of leaving the former buffer in place.
        glBindBufferBase(GL_UNIFORM_BUFFER, base + start + i, name);
    }
}

void ContextImpl::VSSetConstantBuffers(uint32_t s, uint32_t n, const Ref<Buffer> *b) {
    SetConstantBuffers(0, s, n, b);
}
void ContextImpl::PSSetConstantBuffers(uint32_t s, uint32_t n, const Ref<Buffer> *b) {
    SetConstantBuffers(1, s, n, b);
}
void ContextImpl::GSSetConstantBuffers(uint32_t s, uint32_t n, const Ref<Buffer> *b) {
    SetConstantBuffers(2, s, n, b);
}

// Views are only recorded. The texture unit a view ends up on depends on the shader's own list of
// samplers, so PrepareDraw does the binding when the shader is known.
void ContextImpl::SetShaderResources(int stage, uint32_t start, uint32_t count, const Ref<ShaderResourceView> *views) {
    for (uint32_t i = 0; i < count && start + i < kSrvSlots; ++i)
        stages_[stage].srvs[start + i] = views ? views[i] : nullptr;
}
void ContextImpl::VSSetShaderResources(uint32_t s, uint32_t n, const Ref<ShaderResourceView> *v) {
    SetShaderResources(0, s, n, v);
}
void ContextImpl::PSSetShaderResources(uint32_t s, uint32_t n, const Ref<ShaderResourceView> *v) {
    SetShaderResources(1, s, n, v);
}
void ContextImpl::GSSetShaderResources(uint32_t s, uint32_t n, const Ref<ShaderResourceView> *v) {
    SetShaderResources(2, s, n, v);
}

// Recorded per register like the views. One sampler may be paired with several textures, and
// PrepareDraw works out the pairs from the shader.
void ContextImpl::SetSamplers(int stage, uint32_t start, uint32_t count, const Ref<SamplerState> *samplers) {
    for (uint32_t i = 0; i < count && start + i < kSamplerSlots; ++i)
        stages_[stage].samplers[start + i] = samplers ? samplers[i] : nullptr;
}
void ContextImpl::VSSetSamplers(uint32_t s, uint32_t n, const Ref<SamplerState> *v) {
    SetSamplers(0, s, n, v);
}
void ContextImpl::PSSetSamplers(uint32_t s, uint32_t n, const Ref<SamplerState> *v) {
    SetSamplers(1, s, n, v);
}
void ContextImpl::GSSetSamplers(uint32_t s, uint32_t n, const Ref<SamplerState> *v) {
    SetSamplers(2, s, n, v);
}

// ---- rasterizer and output merger

void ContextImpl::RSSetState(const Ref<RasterizerState> &state) {
    rasterizer_ = state;
    if (Live())
        ApplyRasterizer();
}

// Pushes the whole description and not just the differences, so it can also be used to restore
// state. With no state object bound it takes the default description.
void ContextImpl::ApplyRasterizer() {
    const RasterizerDesc &d =
        rasterizer_ ? static_cast<RasterizerStateImpl *>(rasterizer_.get())->desc : kDefaultRasterizer;
    if (d.CullMode == CullMode::NONE) {
        glDisable(GL_CULL_FACE);
    } else {
        glEnable(GL_CULL_FACE);
        glCullFace(d.CullMode == CullMode::FRONT ? GL_FRONT : GL_BACK);
    }
    glFrontFace(d.FrontCounterClockwise ? kFrontCcw : kFrontCw);
    glPolygonMode(GL_FRONT_AND_BACK, d.FillMode == FillMode::WIREFRAME ? GL_LINE : GL_FILL);
    // The senses are opposite: GL clips at the near and far planes unless depth clamping is on, so
    // turning depth clipping off means turning the clamp on.
    if (d.DepthClipEnable)
        glDisable(GL_DEPTH_CLAMP);
    else
        glEnable(GL_DEPTH_CLAMP);
    // Remembered because the clears switch the scissor test off and must know whether to switch it
    // back on.
    scissorEnabled_ = d.ScissorEnable;
    if (d.ScissorEnable)
        glEnable(GL_SCISSOR_TEST);
    else
        glDisable(GL_SCISSOR_TEST);
    if (d.DepthBias != 0 || d.SlopeScaledDepthBias != 0) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        // GL takes the slope factor first and the constant bias second. The offset is enabled for
        // filled polygons, so lines drawn in wireframe mode are not shifted by it.
        glPolygonOffset(d.SlopeScaledDepthBias, static_cast<float>(d.DepthBias));
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
    if (d.AntialiasedLineEnable)
        glEnable(GL_LINE_SMOOTH);
    else
        glDisable(GL_LINE_SMOOTH);
}

void ContextImpl::RSSetViewports(uint32_t count, const Viewport *viewports) {
    // Copied, so the caller's array need not outlive the call.
    viewports_.assign(viewports, viewports + count);
    if (Live())
        ApplyViewports();
}

void ContextImpl::ApplyViewports() {
    // The depth range belongs to the viewport and is set along with it. GL indexes past the end of
    // the list keep their former values.
    for (size_t i = 0; i < viewports_.size(); ++i) {
        const Viewport &v = viewports_[i];
        // Window rows count from the top here (upper-left clip origin), as viewports do.
        glViewportIndexedf(static_cast<GLuint>(i), v.TopLeftX, v.TopLeftY, v.Width, v.Height);
        glDepthRangeIndexed(static_cast<GLuint>(i), v.MinDepth, v.MaxDepth);
    }
}

// The count is the room in the array on entry and the number of viewports set on return, which may
// be larger. With three set and room for one, one is copied and 3 comes back; with a null array
// only the number is returned.
void ContextImpl::RSGetViewports(uint32_t *count, Viewport *viewports) {
    if (!count)
        return;
    if (viewports)
        for (uint32_t i = 0; i < *count && i < viewports_.size(); ++i)
            viewports[i] = viewports_[i];
    *count = static_cast<uint32_t>(viewports_.size());
}

void ContextImpl::RSSetScissorRects(uint32_t count, const Rect *rects) {
    scissors_.assign(rects, rects + count);
    if (Live())
        ApplyScissors();
}

// GL rejects a negative width or height, so an inverted rectangle is turned into an empty one:
// left 10 and right 4 give width 0, which lets no pixel through.
void ContextImpl::ApplyScissors() {
    for (size_t i = 0; i < scissors_.size(); ++i) {
        const Rect &r = scissors_[i];
        glScissorIndexed(static_cast<GLuint>(i), r.left, r.top, std::max(0, r.right - r.left),
                         std::max(0, r.bottom - r.top));
    }
}

// Replaces the whole set: slots from count up to 8 are emptied, and a null array empties all
// eight. The framebuffer is looked up at the next draw, so several changes between two draws cost
// one lookup.
void ContextImpl::OMSetRenderTargets(uint32_t count, const Ref<RenderTargetView> *views,
                                     const Ref<DepthStencilView> &depth) {
    rtvCount_ = std::min<uint32_t>(count, 8);
    for (uint32_t i = 0; i < 8; ++i)
        rtvs_[i] = (views && i < rtvCount_) ? views[i] : nullptr;
    dsv_ = depth;
    framebufferDirty_ = true;
}

// Slots past the eighth are given back as null. Either output may be left out, and the references
// handed out keep the views alive for the caller, for instance to set them again later.
void ContextImpl::OMGetRenderTargets(uint32_t count, Ref<RenderTargetView> *views, Ref<DepthStencilView> *depth) {
    for (uint32_t i = 0; views && i < count; ++i)
        views[i] = i < 8 ? rtvs_[i] : nullptr;
    if (depth)
        *depth = dsv_;
}

// A null blend factor stands for 1 in all four channels, which is also what ClearState sets.
void ContextImpl::OMSetBlendState(const Ref<BlendState> &state, const float blendFactor[4], uint32_t sampleMask) {
    blend_ = state;
    for (int i = 0; i < 4; ++i)
        blendFactor_[i] = blendFactor ? blendFactor[i] : 1.0f;
    sampleMask_ = sampleMask;
    if (Live())
        ApplyBlend();
}

// Sets blending and the write mask for all eight colour targets. ClearRenderTargetView also calls
// it, to put back the mask that it opens.
void ContextImpl::ApplyBlend() {
    const BlendDesc &d = blend_ ? static_cast<BlendStateImpl *>(blend_.get())->desc : kDefaultBlend;
    for (GLuint i = 0; i < 8; ++i) {
        // Without independent blending the first entry governs all eight targets, and the other
        // entries are not looked at.
        const RenderTargetBlendDesc &rt = d.IndependentBlendEnable ? d.RenderTarget[i] : d.RenderTarget[0];
        if (rt.BlendEnable) {
            glEnablei(GL_BLEND, i);
            glBlendFuncSeparatei(i, GLBlend(rt.SrcBlend), GLBlend(rt.DestBlend), GLBlend(rt.SrcBlendAlpha),
                                 GLBlend(rt.DestBlendAlpha));
            glBlendEquationSeparatei(i, GLBlendOp(rt.BlendOp), GLBlendOp(rt.BlendOpAlpha));
        } else {
            glDisablei(GL_BLEND, i);
        }
        const uint8_t m = rt.RenderTargetWriteMask;
        // The bits are red 1, green 2, blue 4 and alpha 8. A mask of 7 writes the colour and
        // leaves the target's alpha as it was.
        glColorMaski(i, (m & 1) != 0, (m & 2) != 0, (m & 4) != 0, (m & 8) != 0);
    }
    glBlendColor(blendFactor_[0], blendFactor_[1], blendFactor_[2], blendFactor_[3]);
    if (d.AlphaToCoverageEnable)
        glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    else
        glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
}

void ContextImpl::OMSetDepthStencilState(const Ref<DepthStencilState> &state, uint32_t stencilRef) {
    depthStencil_ = state;
    stencilRef_ = stencilRef;
    if (Live())
        ApplyDepthStencil();
}

// Pushes the whole description, since ClearDepthStencilView changes both write masks and relies on
// this call to restore them.
void ContextImpl::ApplyDepthStencil() {
    const DepthStencilDesc &d =
        depthStencil_ ? static_cast<DepthStencilStateImpl *>(depthStencil_.get())->desc : kDefaultDepthStencil;
    if (d.DepthEnable) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(CompareFunc(d.DepthFunc));
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    // Set even when the depth test is off. GL writes no depth then in any case, so the mask starts
    // to matter when the test is on.
    glDepthMask(d.DepthWriteMask == DepthWriteMask::ALL ? GL_TRUE : GL_FALSE);
    if (d.StencilEnable) {
        glEnable(GL_STENCIL_TEST);
        // Front and back faces have their own function and operations but share the reference
        // value and the two masks.
        const DepthStencilOpDesc *faces[2] = {&d.FrontFace, &d.BackFace};
        const GLenum glFaces[2] = {GL_FRONT, GL_BACK};
        for (int f = 0; f < 2; ++f) {
            glStencilFuncSeparate(glFaces[f], CompareFunc(faces[f]->StencilFunc), static_cast<GLint>(stencilRef_),
                                  d.StencilReadMask);
            // GL wants the operations in the order stencil fail, depth fail, pass.
            glStencilOpSeparate(glFaces[f], GLStencilOp(faces[f]->StencilFailOp),
                                GLStencilOp(faces[f]->StencilDepthFailOp), GLStencilOp(faces[f]->StencilPassOp));
        }
        glStencilMask(d.StencilWriteMask);
    } else {
        glDisable(GL_STENCIL_TEST);
    }
}

// ---- framebuffers

GLuint ContextImpl::FramebufferFor(RtvImpl *rtv) {
    // The same key that FramebufferForSet forms for this view alone without depth, so a clear and
    // a draw to that target share one framebuffer.
    std::vector<uint64_t> key{rtv->serial, 0};
    auto it = framebuffers_.find(key);
    if (it != framebuffers_.end())
        return it->second;
    auto *tex = static_cast<TextureImpl *>(rtv->texture_.get());
    if (!tex->Realize())
        return 0;
    GLuint fbo = 0;
    glCreateFramebuffers(1, &fbo);
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, tex->name, static_cast<GLint>(rtv->mip));
    glNamedFramebufferDrawBuffer(fbo, GL_COLOR_ATTACHMENT0);
    glNamedFramebufferReadBuffer(fbo, GL_COLOR_ATTACHMENT0);
    framebuffers_.emplace(std::move(key), fbo);
    return fbo;
}

// Finds or builds the framebuffer for the bound targets. The key is the serials of the colour
// views in slot order followed by that of the depth view, with 0 for an empty slot: views 5 and 8
// with depth 9 give {5,8,9}, and 5 alone gives {5,0}.
GLuint ContextImpl::FramebufferForSet() {
    std::vector<uint64_t> key;
    for (uint32_t i = 0; i < rtvCount_; ++i)
        key.push_back(rtvs_[i] ? static_cast<RtvImpl *>(rtvs_[i].get())->serial : 0);
    key.push_back(dsv_ ? static_cast<DsvImpl *>(dsv_.get())->serial : 0);
    // A depth view by itself would give a key of one entry. The leading 0 makes it {0,9}, the form
    // that ClearDepthStencilView also uses.
    if (key.size() == 1)
        key.insert(key.begin(), 0); // no colour target: an attachment-less framebuffer
    auto it = framebuffers_.find(key);
    if (it != framebuffers_.end())
        return it->second;
    GLuint fbo = 0;
    glCreateFramebuffers(1, &fbo);
    GLenum drawBuffers[8] = {};
    bool any = false;
    for (uint32_t i = 0; i < rtvCount_; ++i) {
        // An empty slot keeps its place as GL_NONE, so shader output 2 still reaches target 2 when
        // slot 1 is empty.
        drawBuffers[i] = GL_NONE;
        if (!rtvs_[i])
            continue;
        auto *rtv = static_cast<RtvImpl *>(rtvs_[i].get());
        auto *tex = static_cast<TextureImpl *>(rtv->texture_.get());
        if (!tex->Realize())
            continue;
        glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0 + i, tex->name, static_cast<GLint>(rtv->mip));
        drawBuffers[i] = GL_COLOR_ATTACHMENT0 + i;
        any = true;
    }
    if (rtvCount_)
        glNamedFramebufferDrawBuffers(fbo, static_cast<GLsizei>(rtvCount_), drawBuffers);
    else
        glNamedFramebufferDrawBuffer(fbo, GL_NONE);
    if (dsv_) {
        auto *dsv = static_cast<DsvImpl *>(dsv_.get());
        auto *tex = static_cast<TextureImpl *>(dsv->texture_.get());
        if (tex->Realize()) {
            // A format with stencil bits has to go to the combined attachment, or stencil
            // operations would find no stencil buffer.
            const GLenum attachment =
                tex->info->pixelFormat == GL_DEPTH_STENCIL ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
            glNamedFramebufferTexture(fbo, attachment, tex->name, static_cast<GLint>(dsv->mip));
            any = true;
        }
    }
    // Without an attachment GL has no size to draw to and calls the framebuffer incomplete. A
    // default width and height make it usable, for draws whose effect lies elsewhere.
    if (!any) {
        glNamedFramebufferParameteri(fbo, GL_FRAMEBUFFER_DEFAULT_WIDTH, 16384);
        glNamedFramebufferParameteri(fbo, GL_FRAMEBUFFER_DEFAULT_HEIGHT, 16384);
    }
    framebuffers_.emplace(std::move(key), fbo);
    return fbo;
}

// ---- drawing

void ContextImpl::BindUnit(uint32_t unit, GLuint texture, GLuint sampler) {
    if (unit >= unitTextures_.size())
        return;
    if (unitTextures_[unit] != texture) {
        glBindTextureUnit(unit, texture);
        unitTextures_[unit] = texture;
    }
    if (unitSamplers_[unit] != sampler) {
        glBindSampler(unit, sampler);
        unitSamplers_[unit] = sampler;
    }
}

// Brings GL in line with the recorded state and returns false when the draw must be skipped.
// Resources created on other threads may get their GL objects here, which is why it belongs on the
// rendering thread.
bool ContextImpl::PrepareDraw() {
    if (!Live())
        return false;
    // Comes before the deletion count is read, so that deletions made by this very call are
    // noticed below.
    DrainPending();
    const uint64_t epoch = core_->deleteEpoch.load();
    // GL may give a deleted name to a new object. If texture 7 was bound, deleted and a new
    // texture became 7, the cache would still say 7 and the bind would be skipped, so the
    // remembered names are dropped after deletions.
    if (epoch != seenEpoch_) {
        unitTextures_.fill(kUnknown);
        unitSamplers_.fill(kUnknown);
        boundVao_ = kUnknown;
        seenEpoch_ = epoch;
    }

    // Programs of the three stages; a draw without a working vertex shader draws nothing.
    for (int s = 0; s < kStages; ++s) {
        ShaderImpl *impl = stages_[s].impl;
        // Program 0 empties the stage, which is how a geometry shader that is no longer bound
        // stops taking part.
        GLuint program = (impl && impl->Realize()) ? impl->program : 0;
        if (s == 0 && !program)
            return false;
        if (stagePrograms_[s] != program) {
            const GLbitfield bit = s == 0   ? GL_VERTEX_SHADER_BIT
                                   : s == 1 ? GL_FRAGMENT_SHADER_BIT
                                            : GL_GEOMETRY_SHADER_BIT;
            glUseProgramStages(pipeline_, bit, program);
            stagePrograms_[s] = program;
        }
    }

    // Textures and samplers each stage samples, from its current views and samplers.
    for (int s = 0; s < kStages; ++s) {
        // A stage without a program samples nothing, so its views are neither realized nor bound.
        ShaderImpl *impl = stagePrograms_[s] ? stages_[s].impl : nullptr;
        if (!impl)
            continue;
        // The shader's list pairs a texture register with a sampler register and names the unit
        // for the pair, because GL binds both to the same unit.
        for (const hlsl::SamplerBinding &b : impl->shader.samplers) {
            // Stays 0 when the register is empty or its view cannot be realized, which unbinds the
            // unit so that no earlier texture shows through.
            GLuint tex = 0;
            if (b.textureSlot < kSrvSlots) {
                auto *srv = static_cast<SrvImpl *>(stages_[s].srvs[b.textureSlot].get());
                if (srv && srv->Realize())
                    tex = srv->TextureName();
            }
            SamplerStateImpl *samp = defaultSampler_.get();
            // The slot number is signed and a negative one means that no sampler register goes
            // with the texture. The sign has to be tested before the cast to unsigned, and such a
            // pair uses the default sampler.
            if (b.samplerSlot >= 0 && static_cast<uint32_t>(b.samplerSlot) < kSamplerSlots &&
                stages_[s].samplers[b.samplerSlot])
                samp = static_cast<SamplerStateImpl *>(stages_[s].samplers[b.samplerSlot].get());
            samp->Realize();
            BindUnit(b.unit, tex, samp->name);
        }
        // Buffers that the shader reads through view registers are bound as shader storage,
        // limited to the range the view describes.
        for (const hlsl::StorageBinding &b : impl->shader.storage) {
            GLuint buf = 0;
            GLintptr offset = 0;
            GLsizeiptr size = 0;
            if (b.slot < kSrvSlots && stages_[s].srvs[b.slot]) {
                auto *srv = static_cast<SrvImpl *>(stages_[s].srvs[b.slot].get());
                BufferImpl *bi = AsBuffer(srv->resource_);
                if (bi && bi->Realize()) {
                    buf = bi->name;
                    // View ranges count elements while GL counts bytes. With a stride of 32, first
                    // element 16 starts at byte 512 and 10 elements span 320 bytes. A buffer
                    // without a stride counts in units of 4 bytes.
                    const uint32_t stride = bi->desc_.StructureByteStride ? bi->desc_.StructureByteStride : 4;
                    offset = GLintptr(srv->desc_.Buffer.FirstElement) * stride;
                    // An element count of 0 means the rest of the buffer: from byte 512 of 1024
                    // that is 512 bytes.
                    size = srv->desc_.Buffer.NumElements ? GLsizeiptr(srv->desc_.Buffer.NumElements) * stride
                                                         : GLsizeiptr(bi->desc_.ByteWidth) - offset;
                }
            }
            if (buf)
                glBindBufferRange(GL_SHADER_STORAGE_BUFFER, b.binding, buf, offset, size);
            else
                glBindBufferBase(GL_SHADER_STORAGE_BUFFER, b.binding, 0);
        }
    }

    // Vertex array of the input layout with the current vertex and index buffers.
    auto *layout = static_cast<InputLayoutImpl *>(layout_.get());
    // Used when there is no layout or it cannot be realized. Shaders that work out their vertices
    // from the vertex number alone can still draw with it.
    GLuint vao = emptyVao_;
    if (layout && layout->Realize())
        vao = layout->vao;
    // Each layout remembers the buffers its own vertex array holds, and may have sat unused
    // through several deletions. It therefore keeps its own count and forgets its buffers when
    // that is out of date.
    if (layout && layout->epoch != epoch) {
        layout->bound.fill(InputLayoutImpl::Bound{kUnknown, 0, 0});
        layout->boundIndexBuffer = kUnknown;
        layout->epoch = epoch;
    }
    if (boundVao_ != vao) {
        glBindVertexArray(vao);
        boundVao_ = vao;
    }
    if (layout && vao == layout->vao) {
        // Vertex buffers are part of the vertex array and not of the context, so the comparison is
        // with what this layout last held. Switching between two layouts with steady buffers needs
        // no buffer calls.
        for (uint32_t i = 0; i < vertexBuffers_.size(); ++i) {
            const VertexBinding &vb = vertexBuffers_[i];
            InputLayoutImpl::Bound want;
            if (vb.buffer) {
                auto *bi = static_cast<BufferImpl *>(vb.buffer.get());
                if (bi->Realize())
                    want = {bi->name, vb.offset, vb.stride};
            }
            InputLayoutImpl::Bound &have = layout->bound[i];
            // Offset and stride count as well as the name, since one buffer often holds several
            // meshes.
            if (have.buffer != want.buffer || have.offset != want.offset || have.stride != want.stride) {
                glVertexArrayVertexBuffer(vao, i, want.buffer, want.offset, static_cast<GLsizei>(want.stride));
                have = want;
            }
        }
    }
    // The index buffer also belongs to the vertex array. It is kept up to date for draws without
    // indices too, which ignore it.
    GLuint ib = 0;
    if (indexBuffer_) {
        auto *bi = static_cast<BufferImpl *>(indexBuffer_.get());
        if (bi->Realize())
            ib = bi->name;
    }
    if (layout && vao == layout->vao) {
        if (layout->boundIndexBuffer != ib) {
            glVertexArrayElementBuffer(vao, ib);
            layout->boundIndexBuffer = ib;
        }
    } else {
        // The empty vertex array has no record of its index buffer, so it is set at each draw.
        glVertexArrayElementBuffer(vao, ib);
    }

    // Left to the end because building a framebuffer may realize textures, and because
    // DrainPending above may have raised the flag by deleting the bound one.
    if (framebufferDirty_) {
        const GLuint fbo = FramebufferForSet();
        if (fbo != boundFramebuffer_) {
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
            boundFramebuffer_ = fbo;
        }
        framebufferDirty_ = false;
    }
    return true;
}

void ContextImpl::Draw(uint32_t vertexCount, uint32_t startVertex) {
    DrawInstanced(vertexCount, 1, startVertex, 0);
}

void ContextImpl::DrawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertex,
                                uint32_t startInstance) {
    ++gPixelWrites;
    ++gDraws;
    GLenum mode;
    // The topology is tested first, so a draw that cannot happen does not realize or bind
    // anything.
    if (!GLTopology(topology_, mode) || !PrepareDraw())
        return;
    // The start instance moves the per-instance vertex data, while the instance number that the
    // shader reads still starts at 0.
    glDrawArraysInstancedBaseInstance(mode, static_cast<GLint>(startVertex),
                                      static_cast<GLsizei>(vertexCountPerInstance), static_cast<GLsizei>(instanceCount),
                                      startInstance);
}

void ContextImpl::DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) {
    DrawIndexedInstanced(indexCount, 1, startIndex, baseVertex, 0);
}

void ContextImpl::DrawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndex,
                                       int32_t baseVertex, uint32_t startInstance) {
    ++gPixelWrites;
    ++gDraws;
    GLenum mode;
    // Without an index buffer GL would read the offset below as an address in the program's
    // memory, so the draw is dropped.
    if (!indexBuffer_ || !GLTopology(topology_, mode) || !PrepareDraw())
        return;
    const bool wide = indexFormat_ == Format::R32_UINT;
    // A byte offset into the bound index buffer, passed in GL's pointer argument. With a buffer
    // offset of 12 and start index 6 it is 24 for 16-bit indices and 36 for 32-bit ones.
    const uintptr_t offset = indexOffset_ + uintptr_t(startIndex) * (wide ? 4 : 2);
    glDrawElementsInstancedBaseVertexBaseInstance(
        mode, static_cast<GLsizei>(indexCountPerInstance), wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
        reinterpret_cast<const void *>(offset), static_cast<GLsizei>(instanceCount), baseVertex, startInstance);
}

// ---- clears, maps and copies

void ContextImpl::ClearRenderTargetView(const Ref<RenderTargetView> &view, const float color[4]) {
    ++gPixelWrites;
    if (!view || !Live())
        return;
    // Run before the lookup, so that the framebuffer found below is not one that is about to be
    // deleted.
    DrainPending();
    const GLuint fbo = FramebufferFor(static_cast<RtvImpl *>(view.get()));
    if (!fbo)
        return;
    // Clears ignore the scissor and the write mask.
    glDisable(GL_SCISSOR_TEST);
    // Only draw buffer 0 has to be opened, as the framebuffer used here has the view as its single
    // colour attachment.
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Works on the named framebuffer, so the one bound for drawing stays bound and need not be
    // marked dirty.
    glClearNamedFramebufferfv(fbo, GL_COLOR, 0, color);
    // Puts back the write mask of the bound blend state. Without it the next draw could write
    // channels that the state protects.
    ApplyBlend();
    if (scissorEnabled_)
        glEnable(GL_SCISSOR_TEST);
}

// Clears depth, stencil or both as the flags ask. A stencil request on a format without stencil
// bits is ignored.
void ContextImpl::ClearDepthStencilView(const Ref<DepthStencilView> &view, uint32_t flags, float depth,
                                        uint8_t stencil) {
    ++gPixelWrites;
    if (!view || !Live())
        return;
    DrainPending();
    auto *dsv = static_cast<DsvImpl *>(view.get());
    auto *tex = static_cast<TextureImpl *>(dsv->texture_.get());
    if (!tex->Realize())
        return;
    // The key of a set with this depth view and no colour target, so a framebuffer made here also
    // serves depth-only drawing, and the other way round.
    std::vector<uint64_t> key{0, dsv->serial};
    GLuint fbo = 0;
    auto it = framebuffers_.find(key);
    if (it == framebuffers_.end()) {
        glCreateFramebuffers(1, &fbo);
        const GLenum attachment =
            tex->info->pixelFormat == GL_DEPTH_STENCIL ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
        glNamedFramebufferTexture(fbo, attachment, tex->name, static_cast<GLint>(dsv->mip));
        glNamedFramebufferDrawBuffer(fbo, GL_NONE);
        framebuffers_.emplace(key, fbo);
    } else {
        fbo = it->second;
    }
    // GL clears obey the scissor and the write masks, so all three are opened first and then
    // restored from the bound states.
    glDisable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    const bool hasStencil = tex->info->pixelFormat == GL_DEPTH_STENCIL;
    // Both parts are cleared in one call when both are asked for and present. Otherwise the part
    // that was asked for is cleared and the other keeps its contents.
    if ((flags & ClearFlag::DEPTH) && (flags & ClearFlag::STENCIL) && hasStencil)
        glClearNamedFramebufferfi(fbo, GL_DEPTH_STENCIL, 0, depth, stencil);
    else if (flags & ClearFlag::DEPTH)
        glClearNamedFramebufferfv(fbo, GL_DEPTH, 0, &depth);
    else if ((flags & ClearFlag::STENCIL) && hasStencil) {
        // The GL call reads an int, so the byte is widened into a variable whose address can be
        // passed.
        const GLint s = stencil;
        glClearNamedFramebufferiv(fbo, GL_STENCIL, 0, &s);
    }
    ApplyDepthStencil();
    if (scissorEnabled_)
        glEnable(GL_SCISSOR_TEST);
}

// Gives the caller memory for one subresource. Staging resources hand out their CPU copy, dynamic
// textures a temporary copy that Unmap uploads, and dynamic buffers the GL mapping itself. Other
// combinations of usage and map type return kInvalidArg.
Result ContextImpl::Map(const Ref<Resource> &resource, uint32_t subresource, MapType type, uint32_t,
                        MappedSubresource *mapped) {
    if (!resource || !mapped || !Live())
        return kInvalidArg;
    *mapped = MappedSubresource{};
    if (TextureImpl *t = AsTexture(resource)) {
        if (subresource >= t->desc_.MipLevels)
            return kInvalidArg;
        uint32_t pitch = 0;
        const size_t size = LevelSize(*t, subresource, &pitch);
        // There is nothing to wait for here: the copy that filled the staging texture had already
        // read the pixels into this memory when it returned.
        if (t->IsStaging()) {
            mapped->pData = t->cpu.data() + t->LevelOffset(subresource);
        } else if (t->desc_.Usage == Usage::DYNAMIC && type == MapType::WRITE_DISCARD) {
            if (!t->Realize())
                return kFail;
            // The level starts out as zeros and is uploaded whole by Unmap, so texels the caller
            // does not write become 0 instead of keeping their old values.
            t->cpu.assign(size, 0);
            // Tells Unmap which level to upload. A texture has one such temporary copy, so one
            // level must be unmapped before the next is mapped.
            t->mappedLevel = static_cast<int>(subresource);
            mapped->pData = t->cpu.data();
        } else {
            return kInvalidArg;
        }
        mapped->RowPitch = pitch;
        mapped->DepthPitch = static_cast<uint32_t>(size);
        return kOk;
    }
    BufferImpl *b = AsBuffer(resource);
    if (!b)
        return kInvalidArg;
    if (b->desc_.Usage == Usage::STAGING) {
        mapped->pData = b->cpu.data();
    } else if (b->desc_.Usage == Usage::DYNAMIC &&
               (type == MapType::WRITE_DISCARD || type == MapType::WRITE_NO_OVERWRITE)) {
        if (!b->Realize())
            return kFail;
        // Discarding lets the driver supply fresh storage while the GPU still reads the old. Not
        // overwriting skips the synchronisation altogether, so the caller must keep off the parts
        // that submitted draws still read.
        const GLbitfield access = GL_MAP_WRITE_BIT | (type == MapType::WRITE_DISCARD ? GL_MAP_INVALIDATE_BUFFER_BIT
                                                                                     : GL_MAP_UNSYNCHRONIZED_BIT);
        mapped->pData = glMapNamedBufferRange(b->name, 0, b->desc_.ByteWidth, access);
        if (!mapped->pData)
            return kFail;
        b->mapped = true;
    } else {
        return kInvalidArg;
    }
    // A buffer is a single row, so both pitches are its full size.
    mapped->RowPitch = b->desc_.ByteWidth;
    mapped->DepthPitch = b->desc_.ByteWidth;
    return kOk;
}

// Ends what Map began. For a dynamic texture this is the moment its data reach the GPU; staging
// resources need nothing, as their memory is the resource itself.
void ContextImpl::Unmap(const Ref<Resource> &resource, uint32_t subresource) {
    if (!resource || !Live())
        return;
    if (TextureImpl *t = AsTexture(resource)) {
        // Only the level that was mapped is accepted, so a stray or repeated call uploads nothing.
        if (t->mappedLevel >= 0 && static_cast<uint32_t>(t->mappedLevel) == subresource && t->name) {
            UploadTextureRegion(*t, subresource, 0, 0, MipDim(t->desc_.Width, subresource),
                                MipDim(t->desc_.Height, subresource), t->cpu.data(), 0);
            t->mappedLevel = -1;
            // The memory is given back at once, so the pointer that Map returned must not be used
            // after this.
            t->cpu.clear();
            t->cpu.shrink_to_fit();
        }
        return;
    }
    if (BufferImpl *b = AsBuffer(resource); b && b->mapped) {
        // GL does not allow draws to read a buffer that is mapped this way, so a dynamic buffer
        // has to be unmapped before it is drawn from.
        glUnmapNamedBuffer(b->name);
        b->mapped = false;
    }
}

// Writes the caller's data into a box of one level, or into a byte range of a buffer. The data
// begin at the box's own first texel, not at that of the level.
void ContextImpl::UpdateSubresource(const Ref<Resource> &resource, uint32_t subresource, const Box *box,
                                    const void *data, uint32_t rowPitch, uint32_t) {
    ++gPixelWrites;
    if (!resource || !data || !Live())
        return;
    if (TextureImpl *t = AsTexture(resource)) {
        if (subresource >= t->desc_.MipLevels)
            return;
        const uint32_t w = MipDim(t->desc_.Width, subresource), h = MipDim(t->desc_.Height, subresource);
        const uint32_t x0 = box ? box->left : 0, y0 = box ? box->top : 0;
        // The right and bottom edges are cut to the level, and a box that is empty after this is
        // dropped. The row pitch of the data stays as given, so cut rows are still read from the
        // right place.
        const uint32_t x1 = box ? std::min(box->right, w) : w, y1 = box ? std::min(box->bottom, h) : h;
        if (x1 <= x0 || y1 <= y0)
            return;
        if (t->IsStaging()) {
            uint32_t pitch = 0;
            LevelSize(*t, subresource, &pitch);
            uint8_t *base = t->cpu.data() + t->LevelOffset(subresource);
            const uint32_t bpp = t->info->bytes;
            // Target rows count from the top of the level and source rows from the top of the box.
            // With left 8, top 4 and 4 bytes per texel, the first source row lands 32 bytes into
            // row 4.
            for (uint32_t r = y0; r < y1 && !t->info->compressed; ++r)
                std::memcpy(base + size_t(r) * pitch + size_t(x0) * bpp,
                            static_cast<const uint8_t *>(data) + size_t(r - y0) * rowPitch, size_t(x1 - x0) * bpp);
            return;
        }
        if (t->Realize())
            UploadTextureRegion(*t, subresource, x0, y0, x1 - x0, y1 - y0, data, rowPitch);
        return;
    }
    BufferImpl *b = AsBuffer(resource);
    if (!b)
        return;
    // For buffers the box's left and right edges are byte offsets, and the data hold the bytes
    // from left onwards.
    const uint32_t from = box ? box->left : 0;
    const uint32_t to = box ? std::min(box->right, b->desc_.ByteWidth) : b->desc_.ByteWidth;
    if (to <= from)
        return;
    if (b->desc_.Usage == Usage::STAGING)
        std::memcpy(b->cpu.data() + from, data, to - from);
    else if (b->Realize())
        glNamedBufferSubData(b->name, from, to - from, data);
}

// Copies the mip levels that both textures have, or the bytes that both buffers have. Which side
// is staging decides between a memory copy, a read back, an upload and a copy on the GPU.
void ContextImpl::CopyResource(const Ref<Resource> &dst, const Ref<Resource> &src) {
    ++gPixelWrites;
    if (!dst || !src || dst == src || !Live())
        return;
    DrainPending();
    TextureImpl *td = AsTexture(dst), *ts = AsTexture(src);
    if (td && ts) {
        // Formats may differ as long as texel size and compression agree, since the bytes are
        // moved without conversion. Textures that do not match are left untouched.
        if (td->desc_.Width != ts->desc_.Width || td->desc_.Height != ts->desc_.Height ||
            td->info->bytes != ts->info->bytes || td->info->compressed != ts->info->compressed)
            return;
        const uint32_t levels = std::min(td->desc_.MipLevels, ts->desc_.MipLevels);
        if (td->IsStaging() && ts->IsStaging()) {
            std::memcpy(td->cpu.data(), ts->cpu.data(), std::min(td->cpu.size(), ts->cpu.size()));
        } else if (td->IsStaging()) {
            if (!ts->Realize())
                return;
            // Reading into CPU memory makes GL finish the work on the texture first, so this call
            // can stall. In return the data are complete when it comes back.
            for (uint32_t l = 0; l < levels; ++l)
                ReadLevel(*ts, l, td->cpu.data() + td->LevelOffset(l), LevelSize(*td, l));
        } else if (ts->IsStaging()) {
            if (!td->Realize())
                return;
            for (uint32_t l = 0; l < levels; ++l)
                UploadTextureRegion(*td, l, 0, 0, MipDim(td->desc_.Width, l), MipDim(td->desc_.Height, l),
                                    ts->cpu.data() + ts->LevelOffset(l), 0);
        } else {
            if (!td->Realize() || !ts->Realize())
                return;
            for (uint32_t l = 0; l < levels; ++l)
                glCopyImageSubData(ts->name, GL_TEXTURE_2D, static_cast<GLint>(l), 0, 0, 0, td->name, GL_TEXTURE_2D,
                                   static_cast<GLint>(l), 0, 0, 0, static_cast<GLsizei>(MipDim(ts->desc_.Width, l)),
                                   static_cast<GLsizei>(MipDim(ts->desc_.Height, l)), 1);
        }
        return;
    }
    BufferImpl *bd = AsBuffer(dst), *bs = AsBuffer(src);
    if (!bd || !bs)
        return;
    // The shorter buffer sets the length, and the rest of a longer target keeps its contents.
    const uint32_t n = std::min(bd->desc_.ByteWidth, bs->desc_.ByteWidth);
    const bool sdStaging = bd->desc_.Usage == Usage::STAGING, ssStaging = bs->desc_.Usage == Usage::STAGING;
    if (sdStaging && ssStaging)
        std::memcpy(bd->cpu.data(), bs->cpu.data(), n);
    else if (sdStaging) {
        if (bs->Realize())
            glGetNamedBufferSubData(bs->name, 0, n, bd->cpu.data());
    } else if (ssStaging) {
        if (bd->Realize())
            glNamedBufferSubData(bd->name, 0, n, bs->cpu.data());
    } else if (bd->Realize() && bs->Realize()) {
        glCopyNamedBufferSubData(bs->name, bd->name, 0, 0, n);
    }
}

// Copies a box of one source level to a position in a target level, cutting it to fit both. Source
// and target may be the same resource, which CopyResource refuses.
void ContextImpl::CopySubresourceRegion(const Ref<Resource> &dst, uint32_t dstSub, uint32_t dstX, uint32_t dstY,
                                        uint32_t, const Ref<Resource> &src, uint32_t srcSub, const Box *srcBox) {
    ++gPixelWrites;
    if (!dst || !src || !Live())
        return;
    DrainPending();
    TextureImpl *td = AsTexture(dst), *ts = AsTexture(src);
    if (td && ts) {
        if (dstSub >= td->desc_.MipLevels || srcSub >= ts->desc_.MipLevels || td->info->bytes != ts->info->bytes)
            return;
        const uint32_t sw = MipDim(ts->desc_.Width, srcSub), sh = MipDim(ts->desc_.Height, srcSub);
        const uint32_t dw = MipDim(td->desc_.Width, dstSub), dh = MipDim(td->desc_.Height, dstSub);
        uint32_t x0 = srcBox ? srcBox->left : 0, y0 = srcBox ? srcBox->top : 0;
        uint32_t x1 = srcBox ? std::min(srcBox->right, sw) : sw, y1 = srcBox ? std::min(srcBox->bottom, sh) : sh;
        // The box is cut to the source level first and to the room in the target next. Box 100 to
        // 300 in a level 256 wide ends at 256; with target width 128 and dstX 32 there is room for
        // 96, so it ends at 196. A position outside the target leaves no room and nothing is
        // copied.
        x1 = std::min(x1, x0 + (dw > dstX ? dw - dstX : 0));
        y1 = std::min(y1, y0 + (dh > dstY ? dh - dstY : 0));
        if (x1 <= x0 || y1 <= y0)
            return;
        const uint32_t w = x1 - x0, h = y1 - y0;
        if (td->IsStaging() && !ts->IsStaging()) {
            if (!ts->Realize() || ts->info->compressed)
                return;
            uint32_t pitch = 0;
            LevelSize(*td, dstSub, &pitch);
            // Address of the first target texel: with a pitch of 512, 4 bytes per texel, dstY 2
            // and dstX 3 it lies 1036 bytes into the level.
            uint8_t *base =
                td->cpu.data() + td->LevelOffset(dstSub) + size_t(dstY) * pitch + size_t(dstX) * td->info->bytes;
            // Makes GL step by full rows of the target level instead of packing rows of the box's
            // width. It has to go back to 0 afterwards, since ReadLevel counts on tight rows.
            glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(dw));
            glGetTextureSubImage(ts->name, static_cast<GLint>(srcSub), static_cast<GLint>(x0), static_cast<GLint>(y0),
                                 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 1, ts->info->pixelFormat,
                                 ts->info->pixelType, static_cast<GLsizei>(size_t(pitch) * (dh - dstY)), base);
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        } else if (!td->IsStaging() && !ts->IsStaging()) {
            if (!td->Realize() || !ts->Realize())
                return;
            glCopyImageSubData(ts->name, GL_TEXTURE_2D, static_cast<GLint>(srcSub), static_cast<GLint>(x0),
                               static_cast<GLint>(y0), 0, td->name, GL_TEXTURE_2D, static_cast<GLint>(dstSub),
                               static_cast<GLint>(dstX), static_cast<GLint>(dstY), 0, static_cast<GLsizei>(w),
                               static_cast<GLsizei>(h), 1);
        } else if (!td->IsStaging() && ts->IsStaging() && !ts->info->compressed) {
            if (!td->Realize())
                return;
            uint32_t pitch = 0;
            LevelSize(*ts, srcSub, &pitch);
            // The box is uploaded straight out of the staging memory, and the level's pitch passed
            // along lets the upload skip the texels outside the box.
            const uint8_t *base =
                ts->cpu.data() + ts->LevelOffset(srcSub) + size_t(y0) * pitch + size_t(x0) * ts->info->bytes;
            UploadTextureRegion(*td, dstSub, dstX, dstY, w, h, base, pitch);
        }
        return;
    }
    BufferImpl *bd = AsBuffer(dst), *bs = AsBuffer(src);
    if (!bd || !bs)
        return;
    // For buffers the box edges and dstX are byte offsets. Copying bytes 0 to 1024 to offset 256
    // of a 512-byte buffer moves 256 bytes.
    const uint32_t from = srcBox ? srcBox->left : 0;
    const uint32_t to = srcBox ? std::min(srcBox->right, bs->desc_.ByteWidth) : bs->desc_.ByteWidth;
    if (to <= from || dstX >= bd->desc_.ByteWidth)
        return;
    const uint32_t n = std::min(to - from, bd->desc_.ByteWidth - dstX);
    const bool sdStaging = bd->desc_.Usage == Usage::STAGING, ssStaging = bs->desc_.Usage == Usage::STAGING;
    if (sdStaging && ssStaging)
        std::memcpy(bd->cpu.data() + dstX, bs->cpu.data() + from, n);
    else if (sdStaging) {
        if (bs->Realize())
            glGetNamedBufferSubData(bs->name, from, n, bd->cpu.data() + dstX);
    } else if (ssStaging) {
        if (bd->Realize())
            glNamedBufferSubData(bd->name, dstX, n, bs->cpu.data() + from);
    } else if (bd->Realize() && bs->Realize()) {
        glCopyNamedBufferSubData(bs->name, bd->name, from, dstX, n);
    }
}

// Rebuilds the smaller levels of the texture behind the view from its base level. A view on a
// buffer does nothing.
void ContextImpl::GenerateMips(const Ref<ShaderResourceView> &view) {
    ++gPixelWrites;
    if (!view || !Live())
        return;
    auto *srv = static_cast<SrvImpl *>(view.get());
    if (TextureImpl *t = AsTexture(srv->resource_); t && t->Realize())
        glGenerateTextureMipmap(t->name);
}

// Drops each reference the context holds to bound objects and returns the recorded state to its
// defaults. The record is reset even when Live() is false; the GL calls follow only when it is
// true. Cached framebuffers stay until their views die.
void ContextImpl::ClearState() {
    for (auto &s : stages_)
        s = StageState{};
    layout_.reset();
    for (auto &vb : vertexBuffers_)
        vb = VertexBinding{};
    indexBuffer_.reset();
    topology_ = PrimitiveTopology::UNDEFINED;
    rasterizer_.reset();
    blend_.reset();
    depthStencil_.reset();
    for (float &f : blendFactor_)
        f = 1.0f;
    sampleMask_ = 0xFFFFFFFFu;
    stencilRef_ = 0;
    viewports_.clear();
    scissors_.clear();
    for (auto &r : rtvs_)
        r.reset();
    rtvCount_ = 0;
    dsv_.reset();
    framebufferDirty_ = true;
    if (!Live())
        return;
    // Covers the uniform buffer binding points of all three stages in one run.
    for (uint32_t i = 0; i < 3 * hlsl::kConstantBufferSlots; ++i)
        glBindBufferBase(GL_UNIFORM_BUFFER, i, 0);
    // Goes through the cache, so units that are already empty cost no GL call.
    for (uint32_t u = 0; u < unitTextures_.size(); ++u)
        BindUnit(u, 0, 0);
    // With the state objects gone these push the default descriptions, as InitializeGL does.
    ApplyRasterizer();
    ApplyBlend();
    ApplyDepthStencil();
}

// Hands the queued commands to the driver without waiting for them, unlike Finish.
void ContextImpl::Flush() {
    if (Live())
        glFlush();
}

void ContextImpl::Finish() {
    if (Live())
        glFinish();
}

// Gives back what OMSetBlendState recorded, so that a caller can save the blend state and set it
// again. Each output may be null.
void ContextImpl::OMGetBlendState(Ref<BlendState> *state, float blendFactor[4], uint32_t *sampleMask) const {
    if (state)
        *state = blend_;
    if (blendFactor)
        for (int i = 0; i < 4; ++i)
            blendFactor[i] = blendFactor_[i];
    if (sampleMask)
        *sampleMask = sampleMask_;
}

} // namespace platform::gpu::detail

namespace platform::gpu {

// Reaches OMGetBlendState, which DeviceContext does not declare. For a context of another class
// the outputs are left as they were.
void GetBlendState(DeviceContext &context, Ref<BlendState> *state, float blendFactor[4], uint32_t *sampleMask) {
    if (auto *c = dynamic_cast<detail::ContextImpl *>(&context))
        c->OMGetBlendState(state, blendFactor, sampleMask);
}

} // namespace platform::gpu

namespace platform::gpu {

// A running total for the process. Two equal readings mean that none of the counted calls was made
// in between, while a higher one does not prove that pixels changed.
uint64_t PixelWriteCount() {
    return detail::gPixelWrites.load();
}

// Counts the draws asked for, including those skipped for want of a topology, an index buffer or a
// working vertex shader.
uint64_t DrawCount() {
    return detail::gDraws.load();
}

} // namespace platform::gpu
