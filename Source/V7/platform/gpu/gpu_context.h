// The immediate context: binding, drawing, map/unmap and copies on the rendering thread.
#pragma once

#include "platform/gpu/gpu_internal.h"

namespace platform::gpu::detail {

class ContextImpl final : public DeviceContext {
public:
    explicit ContextImpl(std::shared_ptr<DeviceCore> core);
    ~ContextImpl() override;

    void IASetInputLayout(const Ref<InputLayout> &layout) override;
    void IASetVertexBuffers(uint32_t startSlot, uint32_t count, const Ref<Buffer> *buffers, const uint32_t *strides,
                            const uint32_t *offsets) override;
    void IASetIndexBuffer(const Ref<Buffer> &buffer, Format format, uint32_t offset) override;
    void IASetPrimitiveTopology(PrimitiveTopology topology) override;

    void VSSetShader(const Ref<VertexShader> &shader) override;
    void PSSetShader(const Ref<PixelShader> &shader) override;
    void GSSetShader(const Ref<GeometryShader> &shader) override;
    void VSSetConstantBuffers(uint32_t startSlot, uint32_t count, const Ref<Buffer> *buffers) override;
    void PSSetConstantBuffers(uint32_t startSlot, uint32_t count, const Ref<Buffer> *buffers) override;
    void GSSetConstantBuffers(uint32_t startSlot, uint32_t count, const Ref<Buffer> *buffers) override;
    void VSSetShaderResources(uint32_t startSlot, uint32_t count, const Ref<ShaderResourceView> *views) override;
    void PSSetShaderResources(uint32_t startSlot, uint32_t count, const Ref<ShaderResourceView> *views) override;
    void GSSetShaderResources(uint32_t startSlot, uint32_t count, const Ref<ShaderResourceView> *views) override;
    void VSSetSamplers(uint32_t startSlot, uint32_t count, const Ref<SamplerState> *samplers) override;
    void PSSetSamplers(uint32_t startSlot, uint32_t count, const Ref<SamplerState> *samplers) override;
    void GSSetSamplers(uint32_t startSlot, uint32_t count, const Ref<SamplerState> *samplers) override;

    void RSSetState(const Ref<RasterizerState> &state) override;
    void RSSetViewports(uint32_t count, const Viewport *viewports) override;
    void RSGetViewports(uint32_t *count, Viewport *viewports) override;
    void RSSetScissorRects(uint32_t count, const Rect *rects) override;
    void OMSetRenderTargets(uint32_t count, const Ref<RenderTargetView> *views,
                            const Ref<DepthStencilView> &depth) override;
    void OMGetRenderTargets(uint32_t count, Ref<RenderTargetView> *views, Ref<DepthStencilView> *depth) override;
    void OMSetBlendState(const Ref<BlendState> &state, const float blendFactor[4], uint32_t sampleMask) override;
    void OMSetDepthStencilState(const Ref<DepthStencilState> &state, uint32_t stencilRef) override;

    void Draw(uint32_t vertexCount, uint32_t startVertex) override;
    void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) override;
    void DrawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertex,
                       uint32_t startInstance) override;
    void DrawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndex,
                              int32_t baseVertex, uint32_t startInstance) override;

    void ClearRenderTargetView(const Ref<RenderTargetView> &view, const float color[4]) override;
    void ClearDepthStencilView(const Ref<DepthStencilView> &view, uint32_t flags, float depth,
                               uint8_t stencil) override;
    Result Map(const Ref<Resource> &resource, uint32_t subresource, MapType type, uint32_t flags,
               MappedSubresource *mapped) override;
    void Unmap(const Ref<Resource> &resource, uint32_t subresource) override;
    void UpdateSubresource(const Ref<Resource> &resource, uint32_t subresource, const Box *box, const void *data,
                           uint32_t rowPitch, uint32_t depthPitch) override;
    void CopyResource(const Ref<Resource> &dst, const Ref<Resource> &src) override;
    void CopySubresourceRegion(const Ref<Resource> &dst, uint32_t dstSubresource, uint32_t dstX, uint32_t dstY,
                               uint32_t dstZ, const Ref<Resource> &src, uint32_t srcSubresource,
                               const Box *srcBox) override;
    void GenerateMips(const Ref<ShaderResourceView> &view) override;
    void ClearState() override;
    void Flush() override;
    void Finish() override;
    // The blend state, blend factor and sample mask last set.
    void OMGetBlendState(Ref<BlendState> *state, float blendFactor[4], uint32_t *sampleMask) const;

    // Called once the GL context is current on the rendering thread.
    void InitializeGL();
    // Frees every GL object the context made itself (rendering thread, before the GL context goes).
    void ReleaseGL();
    // Deletes the GL objects queued by other threads.
    void DrainPending();
    // Puts back the scissor test and colour write mask after a present or a clear.
    void RestoreOutputState() {
        ApplyRasterizer();
        ApplyBlend();
    }
    // The framebuffer of a render-target view alone, for clears, copies and presenting.
    GLuint FramebufferFor(RtvImpl *rtv);

private:
    static constexpr int kStages = 3;
    static constexpr uint32_t kSrvSlots = 32;
    static constexpr uint32_t kSamplerSlots = 16;

    struct StageState {
        Ref<Shader> shader;
        ShaderImpl *impl = nullptr;
        std::array<Ref<Buffer>, hlsl::kConstantBufferSlots> cbuffers;
        std::array<Ref<ShaderResourceView>, kSrvSlots> srvs;
        std::array<Ref<SamplerState>, kSamplerSlots> samplers;
    };
    struct VertexBinding {
        Ref<Buffer> buffer;
        uint32_t stride = 0, offset = 0;
    };

    bool Live() const { return core_->alive.load(); }
    void SetShader(int stage, const Ref<Shader> &shader, ShaderImpl *impl);
    void SetConstantBuffers(int stage, uint32_t start, uint32_t count, const Ref<Buffer> *buffers);
    void SetShaderResources(int stage, uint32_t start, uint32_t count, const Ref<ShaderResourceView> *views);
    void SetSamplers(int stage, uint32_t start, uint32_t count, const Ref<SamplerState> *samplers);
    bool PrepareDraw();
    void ApplyRasterizer();
    void ApplyBlend();
    void ApplyDepthStencil();
    void ApplyViewports();
    void ApplyScissors();
    GLuint FramebufferForSet();
    void BindUnit(uint32_t unit, GLuint texture, GLuint sampler);

    std::shared_ptr<DeviceCore> core_;
    StageState stages_[kStages];
    Ref<InputLayout> layout_;
    std::array<VertexBinding, 16> vertexBuffers_;
    Ref<Buffer> indexBuffer_;
    Format indexFormat_ = Format::R16_UINT;
    uint32_t indexOffset_ = 0;
    PrimitiveTopology topology_ = PrimitiveTopology::UNDEFINED;
    Ref<RasterizerState> rasterizer_;
    Ref<BlendState> blend_;
    float blendFactor_[4] = {1, 1, 1, 1};
    uint32_t sampleMask_ = 0xFFFFFFFFu;
    Ref<DepthStencilState> depthStencil_;
    uint32_t stencilRef_ = 0;
    std::vector<Viewport> viewports_;
    std::vector<Rect> scissors_;
    std::array<Ref<RenderTargetView>, 8> rtvs_;
    uint32_t rtvCount_ = 0;
    Ref<DepthStencilView> dsv_;
    bool framebufferDirty_ = true;

    GLuint pipeline_ = 0;
    GLuint emptyVao_ = 0;
    GLuint boundVao_ = 0;
    GLuint boundFramebuffer_ = 0;
    GLuint stagePrograms_[kStages] = {0, 0, 0};
    std::shared_ptr<SamplerStateImpl> defaultSampler_;
    std::map<std::vector<uint64_t>, GLuint> framebuffers_;
    std::array<GLuint, 48> unitTextures_{};
    std::array<GLuint, 48> unitSamplers_{};
    bool scissorEnabled_ = false;
    uint64_t seenEpoch_ = 0;
    static constexpr GLuint kUnknown = 0xFFFFFFFFu; // a cached binding that must be made again
};

} // namespace platform::gpu::detail
