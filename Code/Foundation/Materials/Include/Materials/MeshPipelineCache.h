#pragma once
// MeshPipelineCache: one render pipeline per pipeline key, pipeline layout and colour-format
// override, built from the shader system's modules and rebuilt when the shader's revision moves;
// replaced pipelines are destroyed once the frames that may use them are done.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Materials/PipelineKey.h"

namespace rhi
{
    class Device;
    class PipelineLayout;
    class RenderPipeline;
} // namespace rhi

namespace shaders
{
    class ShaderSystem;
}

namespace materials
{
    // Main thread only. Owns its pipelines.
    class MeshPipelineCache
    {
    public:
        // Neither the shader system nor the device is owned; a framesInFlight of 0 counts as 1.
        MeshPipelineCache(shaders::ShaderSystem* shaders, rhi::Device* device, u32 framesInFlight);
        // Reset.
        ~MeshPipelineCache();
        MeshPipelineCache(const MeshPipelineCache&) = delete;
        MeshPipelineCache& operator=(const MeshPipelineCache&) = delete;

        // The pipeline of the key for the layout (an override other than 0 replaces the format of
        // colour target 0); null when a module is missing or the device refuses, remembered until
        // the shader's revision changes.
        rhi::RenderPipeline* GetPipeline(const PipelineKey& key, rhi::PipelineLayout* layout, u32 colorFormatOverride);
        // Once a frame: destroys the replaced pipelines whose wait is over.
        void Tick();
        // Destroys every cached pipeline and forgets every entry (retired ones stay).
        void Clear();
        // Destroys every retired pipeline now.
        void DestroyRetired();
        // Clear, DestroyRetired and free the storage; the cache stays usable.
        void Reset();

        u64 EntryCount() const { return m_entryCount; }
        u64 CreationCount() const { return m_creationCount; }
        usize RetiredCount() const { return m_retired.Size(); }

    private:
        struct Entry
        {
            core::WideString shaderName; // the key's shader view is empty here; this is its name
            PipelineKey key;
            rhi::PipelineLayout* layout = nullptr;
            u32 colorFormatOverride = 0;
            rhi::RenderPipeline* pipeline = nullptr;
            u64 revision = 0;
        };
        struct Retired
        {
            rhi::RenderPipeline* pipeline;
            u32 ticksLeft;
        };

        rhi::RenderPipeline* CreatePipeline(const PipelineKey& key, rhi::PipelineLayout* layout, u32 colorFormatOverride);

        shaders::ShaderSystem* m_shaders;
        rhi::Device* m_device;
        u32 m_framesInFlight;
        core::HashMap<u64, core::Array<core::UniquePtr<Entry>>> m_entries;
        u64 m_entryCount = 0;
        u64 m_creationCount = 0;
        core::Array<Retired> m_retired;
    };
} // namespace materials
