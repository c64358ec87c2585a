/*
 * Translates TextureFormat values to DXGI and works out what a device can do with them. The
 * queries go through a DxFeatureSource, so they depend on its answers and not on a device
 * directly. A format is first mapped through the table, then its support bits are turned into
 * FormatFeature flags; sample counts are tested against a fixed list of render formats. No state
 * is kept between calls, and a failed query counts as no support.
 */
#include "DxFormat.h"

namespace rhi::dx12
{
    namespace
    {
        // Indexed by TextureFormat 0-59.
        constexpr DXGI_FORMAT kDxgiFormats[60] = {
            DXGI_FORMAT_UNKNOWN,
            DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_SNORM, DXGI_FORMAT_R8_UINT, DXGI_FORMAT_R8_SINT,
            DXGI_FORMAT_R16_UINT, DXGI_FORMAT_R16_SINT, DXGI_FORMAT_R16_FLOAT,
            DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8_SNORM, DXGI_FORMAT_R8G8_UINT, DXGI_FORMAT_R8G8_SINT,
            DXGI_FORMAT_R32_UINT, DXGI_FORMAT_R32_SINT, DXGI_FORMAT_R32_FLOAT,
            DXGI_FORMAT_R16G16_UINT, DXGI_FORMAT_R16G16_SINT, DXGI_FORMAT_R16G16_FLOAT,
            DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_R8G8B8A8_SNORM,
            DXGI_FORMAT_R8G8B8A8_UINT, DXGI_FORMAT_R8G8B8A8_SINT,
            DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB,
            DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R10G10B10A2_UINT, DXGI_FORMAT_R11G11B10_FLOAT,
            DXGI_FORMAT_R9G9B9E5_SHAREDEXP,
            DXGI_FORMAT_R32G32_UINT, DXGI_FORMAT_R32G32_SINT, DXGI_FORMAT_R32G32_FLOAT,
            DXGI_FORMAT_R16G16B16A16_UINT, DXGI_FORMAT_R16G16B16A16_SINT, DXGI_FORMAT_R16G16B16A16_FLOAT,
            DXGI_FORMAT_R16G16B16A16_UNORM, DXGI_FORMAT_R16G16B16A16_SNORM,
            DXGI_FORMAT_R32G32B32A32_UINT, DXGI_FORMAT_R32G32B32A32_SINT, DXGI_FORMAT_R32G32B32A32_FLOAT,
            DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_D24_UNORM_S8_UINT,
            DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_D32_FLOAT_S8X24_UINT, DXGI_FORMAT_R8_UINT,
            DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC1_UNORM_SRGB, DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_BC2_UNORM_SRGB,
            DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC3_UNORM_SRGB, DXGI_FORMAT_BC4_UNORM, DXGI_FORMAT_BC4_SNORM,
            DXGI_FORMAT_BC5_UNORM, DXGI_FORMAT_BC5_SNORM, DXGI_FORMAT_BC6H_UF16, DXGI_FORMAT_BC6H_SF16,
            DXGI_FORMAT_BC7_UNORM, DXGI_FORMAT_BC7_UNORM_SRGB,
        };

        // The render formats a multisample count must work for, in the order they are asked.
        constexpr DXGI_FORMAT kMultisampleFormats[6] = {
            DXGI_FORMAT_D32_FLOAT,  DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16_FLOAT,
            DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM,     DXGI_FORMAT_B8G8R8A8_UNORM,
        };
    } // namespace

    // The table order must follow the enum exactly, as the value is used as the index. The mapping
    // cannot be reversed: 41 and 42 both give D24_UNORM_S8_UINT, and 3 and 45 both give R8_UINT.
    DXGI_FORMAT ToDxgiFormat(TextureFormat format)
    {
        u32 index = static_cast<u32>(format);
        // The unsigned cast turns a negative value into a large one, so this one comparison covers
        // both ends: 59 is the last entry and 60 gives UNKNOWN.
        return index < 60 ? kDxgiFormats[index] : DXGI_FORMAT_UNKNOWN;
    }

    // Works on the bits alone, without a device. For example, TEXTURE2D, RENDER_TARGET and
    // BLENDABLE together give Sampled, RenderTarget and Blendable, but not Filterable.
    u32 FormatFeaturesFromSupport1(u32 support1)
    {
        u32 features = 0;
        bool buffer = (support1 & D3D12_FORMAT_SUPPORT1_BUFFER) != 0;
        bool typedUav = (support1 & D3D12_FORMAT_SUPPORT1_TYPED_UNORDERED_ACCESS_VIEW) != 0;
        // Follows the texture bit and not SHADER_SAMPLE, which stands for filtered sampling and
        // sets Filterable below. Integer formats can be read without being filterable.
        if (support1 & D3D12_FORMAT_SUPPORT1_TEXTURE2D)
            features |= FormatFeature::Sampled;
        if (typedUav)
            features |= FormatFeature::Storage;
        if (support1 & D3D12_FORMAT_SUPPORT1_RENDER_TARGET)
            features |= FormatFeature::RenderTarget;
        if (support1 & D3D12_FORMAT_SUPPORT1_DEPTH_STENCIL)
            features |= FormatFeature::DepthStencil;
        if (buffer)
            features |= FormatFeature::UniformTexelBuffer;
        // Needs both bits: typed UAV support alone may concern textures only, and buffer support
        // alone allows only reads.
        if (buffer && typedUav)
            features |= FormatFeature::StorageTexelBuffer;
        if (support1 & D3D12_FORMAT_SUPPORT1_IA_VERTEX_BUFFER)
            features |= FormatFeature::VertexBuffer;
        if (support1 & D3D12_FORMAT_SUPPORT1_BLENDABLE)
            features |= FormatFeature::Blendable;
        if (support1 & D3D12_FORMAT_SUPPORT1_SHADER_SAMPLE)
            features |= FormatFeature::Filterable;
        return features;
    }

    // Forwards to the real device, which must be set before the first query.
    HRESULT DxDeviceFeatureSource::CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size)
    {
        return m_device->CheckFeatureSupport(feature, data, size);
    }

    u32 QueryFormatFeatures(DxFeatureSource& source, TextureFormat format)
    {
        DXGI_FORMAT dxgi = ToDxgiFormat(format);
        // Unmapped formats are answered here, without asking the source.
        if (dxgi == DXGI_FORMAT_UNKNOWN)
            return 0;
        D3D12_FEATURE_DATA_FORMAT_SUPPORT support{};
        // The struct is both input and output: Format is the question, and the call fills in the
        // support fields.
        support.Format = dxgi;
        support.Support1 = D3D12_FORMAT_SUPPORT1_NONE;
        support.Support2 = D3D12_FORMAT_SUPPORT2_NONE;
        // The caller gets 0 both for a failed query and for a format without features, and cannot
        // tell them apart.
        if (FAILED(source.CheckFeatureSupport(D3D12_FEATURE_FORMAT_SUPPORT, &support, sizeof(support))))
            return 0;
        return FormatFeaturesFromSupport1(static_cast<u32>(support.Support1));
    }

    bool QuerySampleCount(DxFeatureSource& source, u32 count)
    {
        // Counts 0 and 1 mean no multisampling, so they hold without a query.
        if (count <= 1)
            return true;
        // Only 2 and 4 are put to the device; 3 or 8 is refused whatever the hardware offers.
        if (count != 2 && count != 4)
            return false;
        for (DXGI_FORMAT format : kMultisampleFormats)
        {
            D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS levels{};
            levels.Format = format;
            levels.SampleCount = count;
            levels.Flags = D3D12_MULTISAMPLE_QUALITY_LEVELS_FLAG_NONE;
            // The call can succeed and still report zero quality levels, which means the count is
            // not supported for this format. One such format is enough to refuse the count, and
            // the remaining ones are not asked.
            if (FAILED(source.CheckFeatureSupport(D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS, &levels, sizeof(levels))) ||
                levels.NumQualityLevels == 0)
                return false;
        }
        return true;
    }

    // Tries the larger count first and answers 4, 2 or 1. If all queries fail the answer is 1, so
    // the result is usable as a sample count without a check for zero.
    u32 QueryMaxSampleCount(DxFeatureSource& source)
    {
        if (QuerySampleCount(source, 4))
            return 4;
        return QuerySampleCount(source, 2) ? 2 : 1;
    }
} // namespace rhi::dx12
