// Descriptions, enums and result codes of the GPU layer. They follow the shape of the drawing
// interfaces the renderer was written against, so drawing code translates line by line; the
// numeric values of formats and flags follow that convention too.
#pragma once

#include <cstdint>
#include <memory>

namespace platform::gpu {

template <class T> using Ref = std::shared_ptr<T>;

// Result codes: negative values are failures.
using Result = int32_t;
constexpr Result kOk = 0;
constexpr Result kFalse = 1;
constexpr Result kFail = static_cast<int32_t>(0x80004005u);
constexpr Result kNotImplemented = static_cast<int32_t>(0x80004001u);
constexpr Result kInvalidArg = static_cast<int32_t>(0x80070057u);
constexpr Result kOutOfMemory = static_cast<int32_t>(0x8007000Eu);
constexpr Result kNotFound = static_cast<int32_t>(0x887A0002u);      // no such adapter
constexpr Result kInvalidCall = static_cast<int32_t>(0x887A0001u);   // wrong use of an object
constexpr Result kDeviceRemoved = static_cast<int32_t>(0x887A0005u); // context could not be made current
inline bool Succeeded(Result r) {
    return r >= 0;
}
inline bool Failed(Result r) {
    return r < 0;
}

enum class Format : uint32_t {
    UNKNOWN = 0,
    R32G32B32A32_FLOAT = 2,
    R32G32B32_FLOAT = 6,
    R16G16B16A16_FLOAT = 10,
    R16G16B16A16_UNORM = 11,
    R32G32_FLOAT = 16,
    D32_FLOAT = 40,
    R32_FLOAT = 41,
    R32_UINT = 42,
    R32_SINT = 43,
    R8G8B8A8_UNORM = 28,
    R8G8B8A8_UINT = 30,
    R16G16_FLOAT = 34,
    R16G16_UNORM = 35,
    R16G16_SNORM = 37,
    D24_UNORM_S8_UINT = 45,
    R8G8_UNORM = 49,
    R16_FLOAT = 54,
    D16_UNORM = 55,
    R16_UNORM = 56,
    R16_UINT = 57,
    R16_SNORM = 58,
    R8_UNORM = 61,
    R8_UINT = 62,
    BC1_UNORM = 71,
    BC2_UNORM = 74,
    BC3_UNORM = 77,
    BC4_UNORM = 80,
    BC5_UNORM = 83,
    B8G8R8A8_UNORM = 87,
};

enum class Usage : uint32_t { DEFAULT = 0, IMMUTABLE = 1, DYNAMIC = 2, STAGING = 3 };

namespace BindFlag {
constexpr uint32_t VERTEX_BUFFER = 0x1;
constexpr uint32_t INDEX_BUFFER = 0x2;
constexpr uint32_t CONSTANT_BUFFER = 0x4;
constexpr uint32_t SHADER_RESOURCE = 0x8;
constexpr uint32_t RENDER_TARGET = 0x20;
constexpr uint32_t DEPTH_STENCIL = 0x40;
} // namespace BindFlag

namespace CpuAccess {
constexpr uint32_t WRITE = 0x10000;
constexpr uint32_t READ = 0x20000;
} // namespace CpuAccess

namespace MiscFlag {
constexpr uint32_t GENERATE_MIPS = 0x1;
constexpr uint32_t BUFFER_STRUCTURED = 0x40;
} // namespace MiscFlag

enum class MapType : uint32_t { READ = 1, WRITE = 2, READ_WRITE = 3, WRITE_DISCARD = 4, WRITE_NO_OVERWRITE = 5 };

namespace ClearFlag {
constexpr uint32_t DEPTH = 0x1;
constexpr uint32_t STENCIL = 0x2;
} // namespace ClearFlag

struct SampleDesc {
    uint32_t Count = 1;
    uint32_t Quality = 0;
};

struct Texture2DDesc {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t MipLevels = 1; // 0: the full chain
    uint32_t ArraySize = 1;
    gpu::Format Format = gpu::Format::UNKNOWN;
    gpu::SampleDesc SampleDesc;
    gpu::Usage Usage = gpu::Usage::DEFAULT;
    uint32_t BindFlags = 0;
    uint32_t CPUAccessFlags = 0;
    uint32_t MiscFlags = 0;
};

struct BufferDesc {
    uint32_t ByteWidth = 0;
    gpu::Usage Usage = gpu::Usage::DEFAULT;
    uint32_t BindFlags = 0;
    uint32_t CPUAccessFlags = 0;
    uint32_t MiscFlags = 0;
    uint32_t StructureByteStride = 0;
};

struct SubresourceData {
    const void *pSysMem = nullptr;
    uint32_t SysMemPitch = 0;
    uint32_t SysMemSlicePitch = 0;
};

struct MappedSubresource {
    void *pData = nullptr;
    uint32_t RowPitch = 0;
    uint32_t DepthPitch = 0;
};

struct Box {
    uint32_t left = 0, top = 0, front = 0, right = 0, bottom = 0, back = 1;
};

struct Viewport {
    float TopLeftX = 0, TopLeftY = 0, Width = 0, Height = 0, MinDepth = 0, MaxDepth = 1;
};

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

enum class Blend : uint32_t {
    ZERO = 1,
    ONE = 2,
    SRC_COLOR = 3,
    INV_SRC_COLOR = 4,
    SRC_ALPHA = 5,
    INV_SRC_ALPHA = 6,
    DEST_ALPHA = 7,
    INV_DEST_ALPHA = 8,
    DEST_COLOR = 9,
    INV_DEST_COLOR = 10,
    SRC_ALPHA_SAT = 11,
    BLEND_FACTOR = 14,
    INV_BLEND_FACTOR = 15,
};
enum class BlendOp : uint32_t { ADD = 1, SUBTRACT = 2, REV_SUBTRACT = 3, MIN = 4, MAX = 5 };
namespace ColorWrite {
constexpr uint8_t RED = 1, GREEN = 2, BLUE = 4, ALPHA = 8, ALL = 15;
}

struct RenderTargetBlendDesc {
    bool BlendEnable = false;
    gpu::Blend SrcBlend = gpu::Blend::ONE;
    gpu::Blend DestBlend = gpu::Blend::ZERO;
    gpu::BlendOp BlendOp = gpu::BlendOp::ADD;
    gpu::Blend SrcBlendAlpha = gpu::Blend::ONE;
    gpu::Blend DestBlendAlpha = gpu::Blend::ZERO;
    gpu::BlendOp BlendOpAlpha = gpu::BlendOp::ADD;
    uint8_t RenderTargetWriteMask = ColorWrite::ALL;
};
struct BlendDesc {
    bool AlphaToCoverageEnable = false;
    bool IndependentBlendEnable = false;
    RenderTargetBlendDesc RenderTarget[8];
};

enum class FillMode : uint32_t { WIREFRAME = 2, SOLID = 3 };
enum class CullMode : uint32_t { NONE = 1, FRONT = 2, BACK = 3 };
struct RasterizerDesc {
    gpu::FillMode FillMode = gpu::FillMode::SOLID;
    gpu::CullMode CullMode = gpu::CullMode::BACK;
    bool FrontCounterClockwise = false;
    int32_t DepthBias = 0;
    float DepthBiasClamp = 0;
    float SlopeScaledDepthBias = 0;
    bool DepthClipEnable = true;
    bool ScissorEnable = false;
    bool MultisampleEnable = false;
    bool AntialiasedLineEnable = false;
};

// Filter codes: bit 0 mip linear, bit 2 magnification linear, bit 4 minification linear,
// 0x40 anisotropic, 0x80 comparison.
enum class Filter : uint32_t {
    MIN_MAG_MIP_POINT = 0x00,
    MIN_MAG_POINT_MIP_LINEAR = 0x01,
    MIN_POINT_MAG_LINEAR_MIP_POINT = 0x04,
    MIN_POINT_MAG_MIP_LINEAR = 0x05,
    MIN_LINEAR_MAG_MIP_POINT = 0x10,
    MIN_LINEAR_MAG_POINT_MIP_LINEAR = 0x11,
    MIN_MAG_LINEAR_MIP_POINT = 0x14,
    MIN_MAG_MIP_LINEAR = 0x15,
    ANISOTROPIC = 0x55,
    COMPARISON_MIN_MAG_MIP_POINT = 0x80,
    COMPARISON_MIN_MAG_MIP_LINEAR = 0x95,
};
enum class TextureAddressMode : uint32_t { WRAP = 1, MIRROR = 2, CLAMP = 3, BORDER = 4, MIRROR_ONCE = 5 };
enum class ComparisonFunc : uint32_t {
    NEVER = 1,
    LESS = 2,
    EQUAL = 3,
    LESS_EQUAL = 4,
    GREATER = 5,
    NOT_EQUAL = 6,
    GREATER_EQUAL = 7,
    ALWAYS = 8
};
struct SamplerDesc {
    gpu::Filter Filter = gpu::Filter::MIN_MAG_MIP_LINEAR;
    gpu::TextureAddressMode AddressU = gpu::TextureAddressMode::CLAMP;
    gpu::TextureAddressMode AddressV = gpu::TextureAddressMode::CLAMP;
    gpu::TextureAddressMode AddressW = gpu::TextureAddressMode::CLAMP;
    float MipLODBias = 0;
    uint32_t MaxAnisotropy = 1;
    gpu::ComparisonFunc ComparisonFunc = gpu::ComparisonFunc::NEVER;
    float BorderColor[4] = {1, 1, 1, 1};
    float MinLOD = -3.402823466e+38f;
    float MaxLOD = 3.402823466e+38f;
};

enum class DepthWriteMask : uint32_t { ZERO = 0, ALL = 1 };
enum class StencilOp : uint32_t {
    KEEP = 1,
    ZERO = 2,
    REPLACE = 3,
    INCR_SAT = 4,
    DECR_SAT = 5,
    INVERT = 6,
    INCR = 7,
    DECR = 8
};
struct DepthStencilOpDesc {
    gpu::StencilOp StencilFailOp = gpu::StencilOp::KEEP;
    gpu::StencilOp StencilDepthFailOp = gpu::StencilOp::KEEP;
    gpu::StencilOp StencilPassOp = gpu::StencilOp::KEEP;
    gpu::ComparisonFunc StencilFunc = gpu::ComparisonFunc::ALWAYS;
};
struct DepthStencilDesc {
    bool DepthEnable = true;
    gpu::DepthWriteMask DepthWriteMask = gpu::DepthWriteMask::ALL;
    gpu::ComparisonFunc DepthFunc = gpu::ComparisonFunc::LESS;
    bool StencilEnable = false;
    uint8_t StencilReadMask = 0xFF;
    uint8_t StencilWriteMask = 0xFF;
    DepthStencilOpDesc FrontFace;
    DepthStencilOpDesc BackFace;
};

enum class InputClassification : uint32_t { PER_VERTEX_DATA = 0, PER_INSTANCE_DATA = 1 };
constexpr uint32_t kAppendAlignedElement = 0xFFFFFFFFu;
struct InputElementDesc {
    const char *SemanticName = nullptr;
    uint32_t SemanticIndex = 0;
    gpu::Format Format = gpu::Format::UNKNOWN;
    uint32_t InputSlot = 0;
    uint32_t AlignedByteOffset = kAppendAlignedElement;
    gpu::InputClassification InputSlotClass = gpu::InputClassification::PER_VERTEX_DATA;
    uint32_t InstanceDataStepRate = 0;
};

enum class PrimitiveTopology : uint32_t {
    UNDEFINED = 0,
    POINTLIST = 1,
    LINELIST = 2,
    LINESTRIP = 3,
    TRIANGLELIST = 4,
    TRIANGLESTRIP = 5,
    LINELIST_ADJ = 10,
    LINESTRIP_ADJ = 11,
    TRIANGLELIST_ADJ = 12,
    TRIANGLESTRIP_ADJ = 13,
};

enum class SrvDimension : uint32_t { UNKNOWN = 0, BUFFER = 1, TEXTURE2D = 4 };
struct ShaderResourceViewDesc {
    gpu::Format Format = gpu::Format::UNKNOWN;
    gpu::SrvDimension ViewDimension = gpu::SrvDimension::TEXTURE2D;
    struct {
        uint32_t MostDetailedMip = 0;
        uint32_t MipLevels = 0xFFFFFFFFu; // all from MostDetailedMip
    } Texture2D;
    struct {
        uint32_t FirstElement = 0;
        uint32_t NumElements = 0;
    } Buffer;
};
struct RenderTargetViewDesc {
    gpu::Format Format = gpu::Format::UNKNOWN;
    uint32_t MipSlice = 0;
};
struct DepthStencilViewDesc {
    gpu::Format Format = gpu::Format::UNKNOWN;
    uint32_t MipSlice = 0;
};

enum class ResourceDimension : uint32_t { BUFFER = 1, TEXTURE2D = 3 };

// Feature level reported for an OpenGL 4.5 core device (the 11.0 level).
enum class FeatureLevel : uint32_t { LEVEL_11_0 = 0xB000 };

enum class SwapEffect : uint32_t { DISCARD = 0, SEQUENTIAL = 1, FLIP_SEQUENTIAL = 3, FLIP_DISCARD = 4 };
enum class Scaling : uint32_t { UNSPECIFIED = 0, CENTERED = 1, STRETCHED = 2 };
namespace SwapChainFlag {
constexpr uint32_t FRAME_LATENCY_WAITABLE_OBJECT = 0x40;
}
namespace BufferUsageFlag {
constexpr uint32_t RENDER_TARGET_OUTPUT = 0x20;
}

class Surface;

struct ModeDesc {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t RefreshNumerator = 0;
    uint32_t RefreshDenominator = 0;
    gpu::Format Format = gpu::Format::R8G8B8A8_UNORM;
    gpu::Scaling Scaling = gpu::Scaling::UNSPECIFIED;
};
struct SwapChainDesc {
    ModeDesc BufferDesc;
    gpu::SampleDesc SampleDesc;
    uint32_t BufferUsage = BufferUsageFlag::RENDER_TARGET_OUTPUT;
    uint32_t BufferCount = 1;
    Surface *OutputWindow = nullptr; // the window presented to
    bool Windowed = true;
    gpu::SwapEffect SwapEffect = gpu::SwapEffect::DISCARD;
    uint32_t Flags = 0;
};

} // namespace platform::gpu
