#pragma once
// MaterialGpuCache: turns materials and their instances into what a draw binds - one bind group
// layout per material layout hash, per instance a flat uniform buffer, one buffer per sized
// property block and one bind group - with 1x1 default textures and samplers for empty slots.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Materials/MaterialInstance.h"

namespace rhi
{
    class Device;
    class Queue;
    class Texture;
    class TextureView;
    class Sampler;
    class Buffer;
    class BindGroupLayout;
    class BindGroup;
} // namespace rhi

namespace materials
{
    class Material;

    // Main thread only. Owns every device object it makes until it hands them out or destroys them.
    // An instance is prepared by one cache: its listener is the cache that prepared it last.
    class MaterialGpuCache final : public MaterialInstanceListener
    {
    public:
        MaterialGpuCache() = default;
        // DestroyAll; instances still listening are told to stop.
        ~MaterialGpuCache() override;
        MaterialGpuCache(const MaterialGpuCache&) = delete;
        MaterialGpuCache& operator=(const MaterialGpuCache&) = delete;

        // Takes the device's first queue and makes the defaults; 0 on success, 1 on failure. A
        // replaced bind group waits max(3, framesInFlight + 1) ticks before it is destroyed.
        i32 Init(rhi::Device* device, u32 framesInFlight = 2);
        // The shared layout of the material's layout hash, or null (no entries, or a device error).
        rhi::BindGroupLayout* Resolve(const Material& material);
        // Uploads changed values, rebuilds changed bindings; the instance's bind group or null.
        rhi::BindGroup* Prepare(MaterialInstance& instance, rhi::BindGroupLayout* layout);
        // The instance's flat uniform buffer, synchronised first when its values changed, or null.
        rhi::Buffer* UniformBuffer(MaterialInstance& instance);
        // The current bind group, without building anything.
        rhi::BindGroup* BindGroup(const MaterialInstance& instance) const;
        // A cached sampler for the address modes (0 repeat, 1 mirrored, 2 edge, 3 border; other
        // values repeat) and filters (0 nearest, 1 linear); the default sampler when creation fails.
        rhi::Sampler* GetSampler(u32 addressU, u32 addressV, u32 minFilter, u32 magFilter, u32 mipFilter);

        void QueueInstance(MaterialInstance* instance) override;
        // Prepares every queued instance that still has changes; the number of entries visited.
        usize FlushQueued();
        // Once a frame: destroys the retired bind groups whose wait is over.
        void Tick();

        // Take the instance's objects out of the cache; the caller destroys them later.
        rhi::BindGroup* ReleaseBindGroup(MaterialInstance& instance);
        rhi::Buffer* ReleaseUniformBuffer(MaterialInstance& instance);
        // Appends the instance's flat and block buffers (non-null ones) to `out`.
        void Release(MaterialInstance& instance, core::Array<rhi::Buffer*>& out);
        // Destroys what the cache still holds for the instance.
        void OnInstanceDestroyed(MaterialInstance* instance) override;
        // Destroys everything; the cache needs Init again.
        void DestroyAll();

        rhi::Device* Device() const { return m_device; }
        rhi::Sampler* DefaultSampler() const { return m_defaultSampler; }
        rhi::TextureView* WhiteView() const { return m_whiteView; }
        rhi::TextureView* FlatNormalView() const { return m_flatNormalView; }
        rhi::TextureView* BlackView() const { return m_blackView; }
        // Ticks a replaced bind group waits.
        u32 RetireTicks() const { return m_retireTicks; }
        usize RetiredCount() const { return m_retired.Size(); }

    private:
        struct Retired
        {
            rhi::BindGroup* bindGroup;
            u32 framesLeft;
        };

        i32 CreateDefaults();
        bool CreateDefaultTexture(u32 texel, rhi::Texture*& texture, rhi::TextureView*& view);
        bool SyncInstance(MaterialInstance& instance);
        bool UploadBlocks(MaterialInstance& instance);
        bool BuildBindGroup(MaterialInstance& instance, rhi::BindGroupLayout* layout);
        void DestroyInstanceObjects(MaterialInstance& instance);
        void Listen(MaterialInstance& instance);

        rhi::Device* m_device = nullptr;
        rhi::Queue* m_queue = nullptr;
        rhi::Sampler* m_defaultSampler = nullptr;
        core::Array<Retired> m_retired;
        rhi::Texture* m_whiteTexture = nullptr;
        rhi::TextureView* m_whiteView = nullptr;
        rhi::Texture* m_flatNormalTexture = nullptr;
        rhi::TextureView* m_flatNormalView = nullptr;
        rhi::Texture* m_blackTexture = nullptr;
        rhi::TextureView* m_blackView = nullptr;
        core::HashMap<u64, rhi::BindGroupLayout*> m_layouts;
        core::HashMap<u64, rhi::Sampler*> m_samplerCache;
        core::HashMap<u64, rhi::Buffer*> m_uniformBuffers;
        core::HashMap<u64, core::Array<rhi::Buffer*>> m_blockBuffers;
        core::HashMap<u64, rhi::BindGroup*> m_bindGroups;
        core::Array<MaterialInstance*> m_queued;
        core::HashMap<u64, MaterialInstance*> m_listening; // instances whose listener is this cache
        u32 m_retireTicks = 3;
    };
} // namespace materials
