// The renderer's device seen by a layer's draw through a stand-in that always lives at one address, so
// that a device created after a display loss sits exactly where the released one was (the allocator
// does this now and then on its own). Code that tells devices apart by address keeps its objects of
// the released device then; the tests show that nothing does.
#pragma once

#include "render/render_dx11.h"

#include <gtest/gtest.h>

#include <new>

namespace dx11test {

// Passes every call to the device it stands for, which it does not keep alive.
class TSameAddressDevice final : public gpu::Device {
public:
    explicit TSameAddressDevice(gpu::Device *device) : device_(device) {}

    gpu::Result CreateBuffer(const gpu::BufferDesc *d, const gpu::SubresourceData *i,
                             gpu::Ref<gpu::Buffer> *b) override {
        return device_->CreateBuffer(d, i, b);
    }
    gpu::Result CreateTexture2D(const gpu::Texture2DDesc *d, const gpu::SubresourceData *i,
                                gpu::Ref<gpu::Texture2D> *t) override {
        return device_->CreateTexture2D(d, i, t);
    }
    gpu::Result CreateShaderResourceView(const gpu::Ref<gpu::Resource> &r, const gpu::ShaderResourceViewDesc *d,
                                         gpu::Ref<gpu::ShaderResourceView> *v) override {
        return device_->CreateShaderResourceView(r, d, v);
    }
    gpu::Result CreateRenderTargetView(const gpu::Ref<gpu::Resource> &r, const gpu::RenderTargetViewDesc *d,
                                       gpu::Ref<gpu::RenderTargetView> *v) override {
        return device_->CreateRenderTargetView(r, d, v);
    }
    gpu::Result CreateDepthStencilView(const gpu::Ref<gpu::Resource> &r, const gpu::DepthStencilViewDesc *d,
                                       gpu::Ref<gpu::DepthStencilView> *v) override {
        return device_->CreateDepthStencilView(r, d, v);
    }
    gpu::Result CreateBlendState(const gpu::BlendDesc *d, gpu::Ref<gpu::BlendState> *s) override {
        return device_->CreateBlendState(d, s);
    }
    gpu::Result CreateRasterizerState(const gpu::RasterizerDesc *d, gpu::Ref<gpu::RasterizerState> *s) override {
        return device_->CreateRasterizerState(d, s);
    }
    gpu::Result CreateSamplerState(const gpu::SamplerDesc *d, gpu::Ref<gpu::SamplerState> *s) override {
        return device_->CreateSamplerState(d, s);
    }
    gpu::Result CreateDepthStencilState(const gpu::DepthStencilDesc *d, gpu::Ref<gpu::DepthStencilState> *s) override {
        return device_->CreateDepthStencilState(d, s);
    }
    gpu::Result CreateInputLayout(const gpu::InputElementDesc *e, uint32_t n, const void *vs, size_t length,
                                  gpu::Ref<gpu::InputLayout> *l) override {
        return device_->CreateInputLayout(e, n, vs, length, l);
    }
    gpu::Result CreateVertexShader(const void *code, size_t length, gpu::Ref<gpu::VertexShader> *s) override {
        return device_->CreateVertexShader(code, length, s);
    }
    gpu::Result CreatePixelShader(const void *code, size_t length, gpu::Ref<gpu::PixelShader> *s) override {
        return device_->CreatePixelShader(code, length, s);
    }
    gpu::Result CreateGeometryShader(const void *code, size_t length, gpu::Ref<gpu::GeometryShader> *s) override {
        return device_->CreateGeometryShader(code, length, s);
    }
    void GetImmediateContext(gpu::Ref<gpu::DeviceContext> *c) override { device_->GetImmediateContext(c); }
    gpu::FeatureLevel GetFeatureLevel() const override { return device_->GetFeatureLevel(); }
    std::string Description() const override { return device_->Description(); }
    std::string LastErrorText() const override { return device_->LastErrorText(); }

private:
    gpu::Device *device_;
};

// Runs a draw with the renderer's device (D3DDevice) seen through the stand-in at the one address;
// a new device gets a new stand-in there. Only the draw sees the stand-in: the GPU layer's own calls
// on the device (making its context current) need the device itself.
template <class Draw> void DrawWithTheDeviceAtOneAddress(Draw draw) {
    alignas(TSameAddressDevice) static unsigned char place[sizeof(TSameAddressDevice)];
    static TSameAddressDevice *standIn = nullptr;
    static uint64_t standsFor = 0;
    const gpu::Ref<gpu::Device> device = D3DDevice;
    ASSERT_TRUE(device);
    if (standIn && standsFor != device->Serial()) {
        standIn->~TSameAddressDevice();
        standIn = nullptr;
    }
    if (!standIn) {
        standIn = new (place) TSameAddressDevice(device.get());
        standsFor = device->Serial();
    }
    D3DDevice = gpu::Ref<gpu::Device>(gpu::Ref<gpu::Device>(), standIn); // not owned
    draw();
    D3DDevice = device;
}

} // namespace dx11test
