#include "offscreen_gl.h"

#include "platform/hlsl/hlsl_compiler.h"

#include <QImage>

#include <cstdlib>
#include <stdexcept>

namespace testsupport {

TOffscreenGL::TOffscreenGL(uint32_t width, uint32_t height, gpu::Format format) : width_(width), height_(height) {
    gpu::FeatureLevel level{};
    if (gpu::Failed(gpu::CreateDevice(nullptr, 0, &device_, &level, &context_))) {
        why_ = "no OpenGL 4.5 core context through EGL surfaceless";
        device_.reset();
        return;
    }
    gpu::Texture2DDesc desc;
    desc.Width = width;
    desc.Height = height;
    desc.Format = format;
    desc.BindFlags = gpu::BindFlag::RENDER_TARGET | gpu::BindFlag::SHADER_RESOURCE;
    if (gpu::Failed(device_->CreateTexture2D(&desc, nullptr, &target_)) ||
        gpu::Failed(device_->CreateRenderTargetView(target_, nullptr, &rtv_))) {
        why_ = "cannot create the colour target: " + device_->LastErrorText();
        device_.reset();
        return;
    }
    Bind();
}

TOffscreenGL::~TOffscreenGL() {
    if (context_)
        context_->ClearState();
    rtv_.reset();
    target_.reset();
    context_.reset();
    device_.reset();
}

void TOffscreenGL::Bind() {
    context_->OMSetRenderTargets(1, &rtv_, nullptr);
    gpu::Viewport vp{0, 0, static_cast<float>(width_), static_cast<float>(height_), 0, 1};
    context_->RSSetViewports(1, &vp);
}

void TOffscreenGL::Clear(float r, float g, float b, float a) {
    const float c[4] = {r, g, b, a};
    context_->ClearRenderTargetView(rtv_, c);
}

std::vector<uint8_t> TOffscreenGL::Compile(std::string_view source, std::string_view entryPoint,
                                           std::string_view profile) {
    platform::hlsl::Stage stage;
    if (!platform::hlsl::StageFromProfile(profile, stage))
        throw std::runtime_error("unknown profile");
    std::vector<uint8_t> blob;
    std::string errors;
    if (!platform::hlsl::CompileToBlob(source, entryPoint, stage, blob, errors))
        throw std::runtime_error(errors);
    return blob;
}

namespace {
template <class T, class Create>
gpu::Ref<T> MakeShader(const gpu::Ref<gpu::Device> &device, std::string_view source, std::string_view entryPoint,
                       std::string_view profile, Create create) {
    const auto blob = TOffscreenGL::Compile(source, entryPoint, profile);
    gpu::Ref<T> s;
    if (gpu::Failed(((*device).*create)(blob.data(), blob.size(), &s)))
        throw std::runtime_error(device->LastErrorText());
    return s;
}
} // namespace

gpu::Ref<gpu::VertexShader> TOffscreenGL::VertexShader(std::string_view source, std::string_view entryPoint) {
    return MakeShader<gpu::VertexShader>(device_, source, entryPoint, "vs_5_0", &gpu::Device::CreateVertexShader);
}

gpu::Ref<gpu::PixelShader> TOffscreenGL::PixelShader(std::string_view source, std::string_view entryPoint) {
    return MakeShader<gpu::PixelShader>(device_, source, entryPoint, "ps_5_0", &gpu::Device::CreatePixelShader);
}

gpu::Ref<gpu::GeometryShader> TOffscreenGL::GeometryShader(std::string_view source, std::string_view entryPoint) {
    return MakeShader<gpu::GeometryShader>(device_, source, entryPoint, "gs_5_0", &gpu::Device::CreateGeometryShader);
}

bool TOffscreenGL::DrawTextureQuad(std::string_view vsSource, std::string_view psSource,
                                   const gpu::Ref<gpu::ShaderResourceView> &texture) {
    const std::vector<uint8_t> vsBlob = Compile(vsSource, "VS_main", "vs_5_0");
    gpu::Ref<gpu::VertexShader> vs;
    if (!gpu::Succeeded(device_->CreateVertexShader(vsBlob.data(), vsBlob.size(), &vs)))
        return false;
    const gpu::InputElementDesc elements[] = {{"POSITION", 0, gpu::Format::R32G32B32_FLOAT, 0, 0},
                                              {"TEXCOORD", 0, gpu::Format::R32G32_FLOAT, 0, 12}};
    gpu::Ref<gpu::InputLayout> layout;
    if (!gpu::Succeeded(device_->CreateInputLayout(elements, 2, vsBlob.data(), vsBlob.size(), &layout)))
        return false;
    const float quad[] = {-1, 1, 0, 0, 0, 1, 1, 0, 1, 0, -1, -1, 0, 0, 1, 1, -1, 0, 1, 1};
    const gpu::Ref<gpu::Buffer> vb = MakeBuffer(quad, sizeof quad, gpu::BindFlag::VERTEX_BUFFER);
    const gpu::Ref<gpu::PixelShader> ps = PixelShader(psSource);
    gpu::SamplerDesc sd;
    sd.Filter = gpu::Filter::MIN_MAG_MIP_POINT;
    gpu::Ref<gpu::SamplerState> sampler;
    if (!vb || !ps || !gpu::Succeeded(device_->CreateSamplerState(&sd, &sampler)))
        return false;
    Bind();
    Clear(0, 0, 0, 0);
    const uint32_t stride = 20, offset = 0;
    context_->IASetInputLayout(layout);
    context_->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
    context_->IASetPrimitiveTopology(gpu::PrimitiveTopology::TRIANGLESTRIP);
    context_->VSSetShader(vs);
    context_->PSSetShader(ps);
    context_->PSSetSamplers(0, 1, &sampler);
    context_->PSSetShaderResources(0, 1, &texture);
    context_->Draw(4, 0);
    return true;
}

gpu::Ref<gpu::Buffer> TOffscreenGL::MakeBuffer(const void *data, uint32_t size, uint32_t bindFlags, gpu::Usage usage) {
    gpu::BufferDesc d;
    d.ByteWidth = size;
    d.Usage = usage;
    d.BindFlags = bindFlags;
    d.CPUAccessFlags = usage == gpu::Usage::DYNAMIC ? gpu::CpuAccess::WRITE : 0;
    gpu::SubresourceData init{data, 0, 0};
    gpu::Ref<gpu::Buffer> b;
    if (gpu::Failed(device_->CreateBuffer(&d, data ? &init : nullptr, &b)))
        throw std::runtime_error("buffer: " + device_->LastErrorText());
    return b;
}

gpu::Ref<gpu::ShaderResourceView> TOffscreenGL::MakeTexture(uint32_t width, uint32_t height, gpu::Format format,
                                                            const void *data, uint32_t pitch) {
    gpu::Texture2DDesc d;
    d.Width = width;
    d.Height = height;
    d.Format = format;
    d.Usage = gpu::Usage::IMMUTABLE;
    d.BindFlags = gpu::BindFlag::SHADER_RESOURCE;
    gpu::SubresourceData init{data, pitch, 0};
    gpu::Ref<gpu::Texture2D> t;
    gpu::Ref<gpu::ShaderResourceView> v;
    if (gpu::Failed(device_->CreateTexture2D(&d, &init, &t)) ||
        gpu::Failed(device_->CreateShaderResourceView(t, nullptr, &v)))
        throw std::runtime_error("texture: " + device_->LastErrorText());
    return v;
}

std::vector<uint8_t> TOffscreenGL::ReadTexture(const gpu::Ref<gpu::Texture2D> &texture) {
    gpu::Texture2DDesc d;
    texture->GetDesc(&d);
    const bool whole = d.MipLevels == 1;
    d.MipLevels = 1;
    d.Usage = gpu::Usage::STAGING;
    d.BindFlags = 0;
    d.CPUAccessFlags = gpu::CpuAccess::READ;
    d.MiscFlags = 0;
    gpu::Ref<gpu::Texture2D> staging;
    if (gpu::Failed(device_->CreateTexture2D(&d, nullptr, &staging)))
        throw std::runtime_error("staging: " + device_->LastErrorText());
    if (whole)
        context_->CopyResource(staging, texture);
    else
        context_->CopySubresourceRegion(staging, 0, 0, 0, 0, texture, 0, nullptr);
    gpu::MappedSubresource m;
    if (gpu::Failed(context_->Map(staging, 0, gpu::MapType::READ, 0, &m)))
        throw std::runtime_error("map failed");
    const auto *p = static_cast<const uint8_t *>(m.pData);
    std::vector<uint8_t> out(p, p + size_t(m.RowPitch) * d.Height);
    context_->Unmap(staging, 0);
    return out;
}

void TOffscreenGL::ReadBack() {
    pixels_ = ReadTexture(target_);
}

TRGBA TOffscreenGL::At(uint32_t x, uint32_t y) const {
    const size_t i = (size_t(y) * width_ + x) * 4;
    if (i + 3 >= pixels_.size())
        return {};
    return {pixels_[i], pixels_[i + 1], pixels_[i + 2], pixels_[i + 3]};
}

bool TOffscreenGL::SavePng(const std::string &path) const {
    if (pixels_.size() < size_t(width_) * height_ * 4)
        return false;
    QImage img(pixels_.data(), static_cast<int>(width_), static_cast<int>(height_), static_cast<int>(width_ * 4),
               QImage::Format_RGBA8888);
    return img.save(QString::fromStdString(path));
}

std::ostream &operator<<(std::ostream &os, const TRGBA &c) {
    return os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}

::testing::AssertionResult Near(const TRGBA &a, const TRGBA &b, int tol) {
    if (std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol &&
        std::abs(a.a - b.a) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << a << " is not within " << tol << " of " << b;
}

} // namespace testsupport
