// The GPU layer: a device (resource and state creation, callable from any thread), an immediate
// context (binding, drawing, map/unmap, copies; rendering thread only) and a swap chain on a window
// surface, over OpenGL 4.5 core with direct state access.
//
// Objects are shared pointers (Ref<T>); releasing the last reference frees the GL object, on the
// rendering thread (objects dropped elsewhere are queued and freed there at the next context call).
// Resources created on a thread other than the rendering thread are created there lazily: their
// description and initial data are kept and the GL object is made at first use by the context.
//
// Orientation follows the drawing conventions the renderer was written for: clip space y points
// up, viewport and texture row 0 are the top, depth runs 0..1, and read-back rows start at the top.
#pragma once

#include "platform/gpu/gpu_types.h"
#include "platform/hlsl/hlsl_compiler.h"

#include <string>
#include <vector>

class QWindow;

namespace platform::gpu {

class Device;

class DeviceChild {
public:
    virtual ~DeviceChild() = default;
};

class Resource : public DeviceChild {
public:
    virtual ResourceDimension GetType() const = 0;
};

class Buffer : public Resource {
public:
    ResourceDimension GetType() const override { return ResourceDimension::BUFFER; }
    virtual void GetDesc(BufferDesc *desc) const = 0;
};

class Texture2D : public Resource {
public:
    ResourceDimension GetType() const override { return ResourceDimension::TEXTURE2D; }
    virtual void GetDesc(Texture2DDesc *desc) const = 0;
};

class ShaderResourceView : public DeviceChild {
public:
    virtual void GetResource(Ref<Resource> *resource) const = 0;
    virtual void GetDesc(ShaderResourceViewDesc *desc) const = 0;
};

class RenderTargetView : public DeviceChild {
public:
    virtual void GetResource(Ref<Resource> *resource) const = 0;
};

class DepthStencilView : public DeviceChild {
public:
    virtual void GetResource(Ref<Resource> *resource) const = 0;
};

class BlendState : public DeviceChild {
public:
    virtual void GetDesc(BlendDesc *desc) const = 0;
};
class RasterizerState : public DeviceChild {
public:
    virtual void GetDesc(RasterizerDesc *desc) const = 0;
};
class SamplerState : public DeviceChild {
public:
    virtual void GetDesc(SamplerDesc *desc) const = 0;
};
class DepthStencilState : public DeviceChild {
public:
    virtual void GetDesc(DepthStencilDesc *desc) const = 0;
};

class InputLayout : public DeviceChild {};

// Shaders carry the reflection of their compiled form (constant buffers with member offsets,
// sampled textures, stage variables).
class Shader : public DeviceChild {
public:
    virtual const hlsl::GlslShader &Reflection() const = 0;
    // The constant buffer in register bN, or nullptr.
    const hlsl::CBufferInfo *ConstantBuffer(uint32_t slot) const;
};
class VertexShader : public Shader {};
class PixelShader : public Shader {};
class GeometryShader : public Shader {};

class DeviceContext {
public:
    virtual ~DeviceContext() = default;

    // Input assembler.
    virtual void IASetInputLayout(const Ref<InputLayout> &layout) = 0;
    virtual void IASetVertexBuffers(uint32_t startSlot, uint32_t count, const Ref<Buffer> *buffers,
                                    const uint32_t *strides, const uint32_t *offsets) = 0;
    virtual void IASetIndexBuffer(const Ref<Buffer> &buffer, Format format, uint32_t offset) = 0;
    virtual void IASetPrimitiveTopology(PrimitiveTopology topology) = 0;

    // Shader stages. A null array pointer unbinds count slots.
    virtual void VSSetShader(const Ref<VertexShader> &shader) = 0;
    virtual void PSSetShader(const Ref<PixelShader> &shader) = 0;
    virtual void GSSetShader(const Ref<GeometryShader> &shader) = 0;
    virtual void VSSetConstantBuffers(uint32_t startSlot, uint32_t count, const Ref<Buffer> *buffers) = 0;
    virtual void PSSetConstantBuffers(uint32_t startSlot, uint32_t count, const Ref<Buffer> *buffers) = 0;
    virtual void GSSetConstantBuffers(uint32_t startSlot, uint32_t count, const Ref<Buffer> *buffers) = 0;
    virtual void VSSetShaderResources(uint32_t startSlot, uint32_t count, const Ref<ShaderResourceView> *views) = 0;
    virtual void PSSetShaderResources(uint32_t startSlot, uint32_t count, const Ref<ShaderResourceView> *views) = 0;
    virtual void GSSetShaderResources(uint32_t startSlot, uint32_t count, const Ref<ShaderResourceView> *views) = 0;
    virtual void VSSetSamplers(uint32_t startSlot, uint32_t count, const Ref<SamplerState> *samplers) = 0;
    virtual void PSSetSamplers(uint32_t startSlot, uint32_t count, const Ref<SamplerState> *samplers) = 0;
    virtual void GSSetSamplers(uint32_t startSlot, uint32_t count, const Ref<SamplerState> *samplers) = 0;

    // Rasterizer and output merger.
    virtual void RSSetState(const Ref<RasterizerState> &state) = 0;
    virtual void RSSetViewports(uint32_t count, const Viewport *viewports) = 0;
    virtual void RSGetViewports(uint32_t *count, Viewport *viewports) = 0;
    virtual void RSSetScissorRects(uint32_t count, const Rect *rects) = 0;
    virtual void OMSetRenderTargets(uint32_t count, const Ref<RenderTargetView> *views,
                                    const Ref<DepthStencilView> &depth) = 0;
    virtual void OMGetRenderTargets(uint32_t count, Ref<RenderTargetView> *views, Ref<DepthStencilView> *depth) = 0;
    virtual void OMSetBlendState(const Ref<BlendState> &state, const float blendFactor[4], uint32_t sampleMask) = 0;
    virtual void OMSetDepthStencilState(const Ref<DepthStencilState> &state, uint32_t stencilRef) = 0;

    // Drawing.
    virtual void Draw(uint32_t vertexCount, uint32_t startVertex) = 0;
    virtual void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) = 0;
    virtual void DrawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertex,
                               uint32_t startInstance) = 0;
    virtual void DrawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndex,
                                      int32_t baseVertex, uint32_t startInstance) = 0;

    // Clearing, resources and copies.
    virtual void ClearRenderTargetView(const Ref<RenderTargetView> &view, const float color[4]) = 0;
    virtual void ClearDepthStencilView(const Ref<DepthStencilView> &view, uint32_t flags, float depth,
                                       uint8_t stencil) = 0;
    virtual Result Map(const Ref<Resource> &resource, uint32_t subresource, MapType type, uint32_t flags,
                       MappedSubresource *mapped) = 0;
    virtual void Unmap(const Ref<Resource> &resource, uint32_t subresource) = 0;
    virtual void UpdateSubresource(const Ref<Resource> &resource, uint32_t subresource, const Box *box,
                                   const void *data, uint32_t rowPitch, uint32_t depthPitch) = 0;
    virtual void CopyResource(const Ref<Resource> &dst, const Ref<Resource> &src) = 0;
    virtual void CopySubresourceRegion(const Ref<Resource> &dst, uint32_t dstSubresource, uint32_t dstX, uint32_t dstY,
                                       uint32_t dstZ, const Ref<Resource> &src, uint32_t srcSubresource,
                                       const Box *srcBox) = 0;
    virtual void GenerateMips(const Ref<ShaderResourceView> &view) = 0;
    virtual void ClearState() = 0;
    virtual void Flush() = 0;
    // Waits until the GPU has finished everything submitted so far.
    virtual void Finish() = 0;
};

class Device {
public:
    Device();
    virtual ~Device() = default;

    virtual Result CreateBuffer(const BufferDesc *desc, const SubresourceData *initialData, Ref<Buffer> *buffer) = 0;
    // initialData: one entry per mip level (array size 1).
    virtual Result CreateTexture2D(const Texture2DDesc *desc, const SubresourceData *initialData,
                                   Ref<Texture2D> *texture) = 0;
    virtual Result CreateShaderResourceView(const Ref<Resource> &resource, const ShaderResourceViewDesc *desc,
                                            Ref<ShaderResourceView> *view) = 0;
    virtual Result CreateRenderTargetView(const Ref<Resource> &resource, const RenderTargetViewDesc *desc,
                                          Ref<RenderTargetView> *view) = 0;
    virtual Result CreateDepthStencilView(const Ref<Resource> &resource, const DepthStencilViewDesc *desc,
                                          Ref<DepthStencilView> *view) = 0;
    virtual Result CreateBlendState(const BlendDesc *desc, Ref<BlendState> *state) = 0;
    virtual Result CreateRasterizerState(const RasterizerDesc *desc, Ref<RasterizerState> *state) = 0;
    virtual Result CreateSamplerState(const SamplerDesc *desc, Ref<SamplerState> *state) = 0;
    virtual Result CreateDepthStencilState(const DepthStencilDesc *desc, Ref<DepthStencilState> *state) = 0;
    // bytecode: the compiled form made by platform::hlsl (CompileToBlob / the shader cache).
    virtual Result CreateInputLayout(const InputElementDesc *elements, uint32_t count, const void *vsBytecode,
                                     size_t bytecodeLength, Ref<InputLayout> *layout) = 0;
    virtual Result CreateVertexShader(const void *bytecode, size_t length, Ref<VertexShader> *shader) = 0;
    virtual Result CreatePixelShader(const void *bytecode, size_t length, Ref<PixelShader> *shader) = 0;
    virtual Result CreateGeometryShader(const void *bytecode, size_t length, Ref<GeometryShader> *shader) = 0;

    virtual void GetImmediateContext(Ref<DeviceContext> *context) = 0;
    virtual FeatureLevel GetFeatureLevel() const = 0;
    // Version and renderer strings of the GL implementation.
    virtual std::string Description() const = 0;
    // The last error text of a failed creation (compiler or GL messages), for logs and tests.
    virtual std::string LastErrorText() const = 0;

    // The number this device was given at creation, never given to another device of the process.
    // Whoever keeps objects made on a device tells a new device by it, not by its address: a device
    // created after another was released may be placed where that one was.
    uint64_t Serial() const { return serial_; }

private:
    uint64_t serial_;
};

// Where a swap chain presents. Headless surfaces have no window: presenting only finishes the
// frame, and the back buffer is read back through a staging texture.
class Surface {
public:
    virtual ~Surface() = default;
    virtual void ClientSize(uint32_t &width, uint32_t &height) const = 0;
};

// A surface without a window on an EGL surfaceless display (no X server needed). Its client size
// stands for the window's and may be changed (then ResizeBuffers(0, 0, 0) follows it).
class HeadlessSurface : public Surface {
public:
    virtual void SetClientSize(uint32_t width, uint32_t height) = 0;
};
Ref<HeadlessSurface> CreateHeadlessSurface(uint32_t width, uint32_t height);

// A Qt window (its surface type must be OpenGL). The window must outlive the swap chain.
Ref<Surface> CreateWindowSurface(QWindow *window);

// When the connection to the X display breaks, Xlib's and Qt's own handlers call exit() on whichever
// thread met it, and the exit handlers then free what the other threads (the render thread among
// them) still use. Installed once the application object exists, this ends the process instead at
// once, with status 1 and without exit handlers, after the INI writes under way are in place.
void EndProcessWhenDisplayLost();

class Output {
public:
    virtual ~Output() = default;
    virtual std::string Name() const = 0;
};

class SwapChain {
public:
    virtual ~SwapChain() = default;
    virtual Result GetBuffer(uint32_t index, Ref<Texture2D> *buffer) = 0;
    // Blits the back buffer into the window (top row up) and swaps; headless: finishes the frame.
    virtual Result Present(uint32_t syncInterval, uint32_t flags) = 0;
    // Number of frames presented so far; any thread may ask.
    virtual Result GetLastPresentCount(uint32_t *count) const = 0;
    // 0 for count, width, height or UNKNOWN format keeps the current value; width and height 0
    // take the window's client size.
    virtual Result ResizeBuffers(uint32_t count, uint32_t width, uint32_t height, Format format, uint32_t flags) = 0;
    virtual void GetDesc(SwapChainDesc *desc) const = 0;
    virtual Result GetContainingOutput(Ref<Output> *output) = 0;
    virtual Result SetMaximumFrameLatency(uint32_t latency) = 0;
    // Test aid: blits the back buffer into the window's framebuffer and reads it back, top row
    // first, as RGBA bytes, without swapping. False for headless surfaces.
    virtual bool ReadPresentedPixels(std::vector<uint8_t> &rgba, uint32_t &width, uint32_t &height) = 0;
};

class Adapter {
public:
    virtual ~Adapter() = default;
    virtual std::string Description() const = 0;
};

class Factory {
public:
    virtual ~Factory() = default;
    // kNotFound past the last adapter.
    virtual Result EnumAdapters(uint32_t index, Ref<Adapter> *adapter) = 0;
};

Result CreateFactory(Ref<Factory> *factory);

// Creates the GL context on the surface of desc->OutputWindow, makes it current on the calling
// thread (which becomes the rendering thread) and creates the device, its immediate context and
// the swap chain. The swap effect, buffer count and latency settings are accepted and have no
// further effect: presenting is a blit and a swap.
Result CreateDeviceAndSwapChain(const Ref<Adapter> &adapter, uint32_t flags, const SwapChainDesc *desc,
                                Ref<SwapChain> *swapChain, Ref<Device> *device, FeatureLevel *featureLevel,
                                Ref<DeviceContext> *context);

// A device without swap chain on an EGL surfaceless context, current on the calling thread.
Result CreateDevice(const Ref<Adapter> &adapter, uint32_t flags, Ref<Device> *device, FeatureLevel *featureLevel,
                    Ref<DeviceContext> *context);

// Makes the device's GL context current on the calling thread, which becomes its rendering thread
// (the previous one must have let it go with ReleaseCurrent first).
bool MakeCurrent(const Ref<Device> &device);
void ReleaseCurrent(const Ref<Device> &device);
// Whether the calling thread is the device's rendering thread.
bool IsRenderingThread(const Ref<Device> &device);

// Decodes an image file (PNG, JPEG, BMP, GIF, ...) into 8-bit RGBA rows, top row first.
bool LoadImageFile(const std::string &path, std::vector<uint8_t> &rgba, uint32_t &width, uint32_t &height);

// Bytes per texel (or per 4x4 block for block-compressed formats) and whether it is block-compressed.
uint32_t FormatBytes(Format format, bool *blockCompressed = nullptr);

// For tests of the creation fallbacks: the number of adapters the factory lists (-1: normal), and
// the number of device creations that fail before one succeeds.
namespace fault_injection {
void SetAdapterCount(int count);
void FailNextDeviceCreations(int count);
void Reset();
} // namespace fault_injection

} // namespace platform::gpu
