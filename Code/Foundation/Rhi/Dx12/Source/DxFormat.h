#pragma once
// Texture formats to DXGI formats, and the device's format and multisample answers built from
// CheckFeatureSupport.

#include "DxHeaders.h"
#include "Rhi/Types.h"

namespace rhi::dx12
{
    // The DXGI format of a texture format; DXGI_FORMAT_UNKNOWN for Undefined and every value from 60 up.
    DXGI_FORMAT ToDxgiFormat(TextureFormat format);

    // FormatFeature bits from a D3D12_FORMAT_SUPPORT1 word.
    u32 FormatFeaturesFromSupport1(u32 support1);

    // Where the format answers come from: the device's CheckFeatureSupport (tests put a fake in its place).
    class DxFeatureSource
    {
    public:
        virtual ~DxFeatureSource() = default;
        virtual HRESULT CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size) = 0;
    };

    // A feature source over a device the caller keeps alive.
    class DxDeviceFeatureSource final : public DxFeatureSource
    {
    public:
        explicit DxDeviceFeatureSource(ID3D12Device* device) : m_device(device) {}
        HRESULT CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size) override;

    private:
        ID3D12Device* m_device;
    };

    // FormatFeature bits of a format; 0 without a call for formats that have no DXGI twin, 0 when the call fails.
    u32 QueryFormatFeatures(DxFeatureSource& source, TextureFormat format);
    // Counts 0 and 1 always; 2 and 4 when all six render formats report quality levels; never any other.
    bool QuerySampleCount(DxFeatureSource& source, u32 count);
    // 4, else 2, else 1.
    u32 QueryMaxSampleCount(DxFeatureSource& source);
} // namespace rhi::dx12
