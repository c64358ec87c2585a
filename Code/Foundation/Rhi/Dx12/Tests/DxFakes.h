/*
 * Lets format and blob code run without a Direct3D device by implementing two of its interfaces in
 * memory. TextBlob holds a string under COM reference counting, and FakeFeatures answers
 * capability queries from public tables that a test fills beforehand. Each query is counted before
 * it is answered, so a test can check both the result and whether the device was asked at all.
 */
#pragma once
// Fakes of what the backend asks Direct3D 12, for the tests that need no device.

#include "DxFormat.h"

#include <map>
#include <set>
#include <string>
#include <vector>
#include <utility>

namespace dxtest
{
    // A blob of text, released to nothing when its last reference goes.
    class TextBlob final : public ID3DBlob
    {
    public:
        explicit TextBlob(std::string text) : m_text(std::move(text)) {}
        // Answers no interface, not even IUnknown, and clears the out pointer as COM asks of a
        // failed query.
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
        {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
        ULONG STDMETHODCALLTYPE Release() override
        {
            // The count is kept in a local because the member is gone after the delete. The blob
            // must therefore come from new.
            ULONG left = --m_references;
            if (left == 0)
                delete this;
            return left;
        }
        void* STDMETHODCALLTYPE GetBufferPointer() override { return m_text.data(); }
        // The length excludes the string's terminating zero.
        SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return m_text.size(); }

    private:
        std::string m_text;
        // The creator holds the first reference, so one Release without an AddRef destroys the
        // blob.
        ULONG m_references = 1;
    };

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
                // Noted before the lookup, so formats that then fail are listed too.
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
                // Zero quality levels is how Direct3D says a sample count is unsupported. The call
                // still succeeds, and a pair not listed as missing is supported.
                levels->NumQualityLevels =
                    missingSamples.count({levels->Format, levels->SampleCount}) != 0 ? 0 : 1;
                return S_OK;
            }
            return E_INVALIDARG;
        }

        // Raw support bits by format. A format without an entry makes the query fail.
        std::map<DXGI_FORMAT, u32> support1;
        std::set<std::pair<DXGI_FORMAT, u32>> missingSamples;
        std::vector<DXGI_FORMAT> askedFormats;
        // Counts rejected queries as well.
        int calls = 0;
    };
} // namespace dxtest
