#pragma once
// Fakes of what the backend asks Direct3D 12, for the tests that need no device.

#include "DxFormat.h"

#include <map>
#include <set>
#include <vector>
#include <utility>

namespace dxtest
{
    // Answers format and multisample questions from tables and counts the calls.
    class FakeFeatures final : public rhi::dx12::DxFeatureSource
    {
    public:
        HRESULT CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size) override
        {
            ++calls;
            if (feature == D3D12_FEATURE_FORMAT_SUPPORT && size == sizeof(D3D12_FEATURE_DATA_FORMAT_SUPPORT))
            {
                auto* support = static_cast<D3D12_FEATURE_DATA_FORMAT_SUPPORT*>(data);
                askedFormats.push_back(support->Format);
                auto found = support1.find(support->Format);
                if (found == support1.end())
                    return E_FAIL;
                support->Support1 = static_cast<D3D12_FORMAT_SUPPORT1>(found->second);
                return S_OK;
            }
            if (feature == D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS &&
                size == sizeof(D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS))
            {
                auto* levels = static_cast<D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS*>(data);
                levels->NumQualityLevels =
                    missingSamples.count({levels->Format, levels->SampleCount}) != 0 ? 0 : 1;
                return S_OK;
            }
            return E_INVALIDARG;
        }

        std::map<DXGI_FORMAT, u32> support1;
        std::set<std::pair<DXGI_FORMAT, u32>> missingSamples;
        std::vector<DXGI_FORMAT> askedFormats;
        int calls = 0;
    };
} // namespace dxtest
