#pragma once
// Textures (rtti::texture): the sampled and render-target documents, the runtime Texture that owns
// its device texture, view and sampler, the upload layout of texel data, and the texture factory.

#include "Core/Containers/Array.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Resource/ResourceFactory.h"
#include "Rhi/Types.h"

namespace rhi
{
    class Device;
    class Texture;
    class TextureView;
    class Sampler;
} // namespace rhi

namespace assets
{
    // A sampled texture; its texels (every mip of layer 0, or the six faces of mip 0) lie in the
    // sidecar "data", tightly packed.
    class TextureResource final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(TextureResource, "rtti::texture")

        void Serialize(core::Serializer& serializer) override;

        u32 width = 0;
        u32 height = 0;
        u32 depthOrArrayLayers = 1;
        u32 mipLevels = 1;
        u32 format = 18;        // rhi::TextureFormat value
        u8 shape = 0;           // 3: cube map; anything else: 2D
        u8 minFilter = 1;       // 0 and 2: nearest; 3 also turns on linear mip filtering
        u8 magFilter = 1;
        u8 wrapU = 0;           // 0 repeat, 1 clamp, 2 border, 3 mirror; other values repeat
        u8 wrapV = 0;
        u8 wrapW = 0;
        bool generateMipmaps = true; // carried only
        f32 anisotropy = 1.0f;       // below 1 counts as 1
    };

    // A render target: a size and a format, no texels.
    class RenderTextureResource final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(RenderTextureResource, "rtti::texture")

        void Serialize(core::Serializer& serializer) override;
        // Both sizes in 1..4096 and format 19 or 34.
        bool IsValid() const;

        u32 width = 256;
        u32 height = 256;
        u32 format = 19;
    };

    // What an asynchronous load carries from the worker to the main thread.
    class DecodedTexture final : public core::Object
    {
        CORE_REFLECTED_OBJECT(DecodedTexture, "rtti::texture")

        core::Ref<core::ISerializable> resource; // a TextureResource or a RenderTextureResource
        core::Array<u8> data;                    // the sidecar bytes; empty for a render texture
    };

    // A runtime GPU texture; it owns its device objects and destroys them through its device.
    class Texture final : public core::Object
    {
        CORE_REFLECTED_OBJECT(Texture, "rtti::texture")

        Texture() = default;
        ~Texture() override;
        Texture(const Texture&) = delete;
        Texture& operator=(const Texture&) = delete;

        // Stores the objects (taking them over) and takes a new process-wide id (the first is 1).
        void Init(rhi::Device* device, rhi::Texture* texture, rhi::TextureView* view, rhi::Sampler* sampler, u32 width,
                  u32 height, u32 format, u32 isCube);

        u64 Id() const { return m_id; }
        rhi::TextureView* View() const { return m_view; }
        rhi::Texture* GpuTexture() const { return m_gpuTexture; }
        rhi::Sampler* Sampler() const { return m_sampler; }
        u32 Width() const { return m_width; }
        u32 Height() const { return m_height; }
        u32 Format() const { return m_format; }
        u32 IsCube() const { return m_isCube; }

    private:
        rhi::Device* m_device = nullptr;
        rhi::Texture* m_gpuTexture = nullptr;
        rhi::TextureView* m_view = nullptr;
        rhi::Sampler* m_sampler = nullptr;
        u32 m_width = 0;
        u32 m_height = 0;
        u32 m_format = 18;
        u32 m_isCube = 0;
        u64 m_id = 0;
    };

    // One upload of part of the texel bytes.
    struct TextureUploadRegion
    {
        u64 offset = 0;
        u64 size = 0;
        rhi::TextureDataLayout layout;
        rhi::Extent3D extent;
        u32 mipLevel = 0;
        u32 arrayLayer = 0;
    };

    // The regions that `byteCount` bytes of texel data fill: whole levels of layer 0 from mip 0, or
    // whole cube faces of mip 0; a region never reaches past the bytes.
    core::Array<TextureUploadRegion> ComputeUploadRegions(const TextureResource& resource, u64 byteCount);
    // The sampler a texture document asks for.
    rhi::SamplerDesc SamplerDescOf(const TextureResource& resource);

    class TextureFactory;
    // A cleared render texture, or null for an invalid document or a failed device object.
    core::Ref<Texture> CreateRenderTexture(TextureFactory& factory, const RenderTextureResource& resource);
    // A sampled texture with the given texels uploaded, or null when a device object fails.
    core::Ref<Texture> CreateTextureFromResource(TextureFactory& factory, const TextureResource& resource,
                                                 core::Span<const u8> pixels);

    // Textures from texture documents on one device; decodes on a worker, creates on the main thread.
    class TextureFactory final : public resource::ResourceFactory
    {
    public:
        TextureFactory(core::Allocator* allocator, rhi::Device* device) : m_allocator(allocator), m_device(device) {}

        const core::TypeInfo* ProductType() const override;
        const core::TypeInfo* SourceType() const override;
        core::Ref<core::RefCounted> Load(resource::ResourceManager& manager, core::AssetEntry& entry) override;
        bool SupportsAsync() const override { return true; }
        core::Ref<core::RefCounted> Decode(core::AssetEntry& entry) override;
        core::Ref<core::RefCounted> Finalize(resource::ResourceManager& manager,
                                             core::Ref<core::RefCounted>&& intermediate) override;

        core::Allocator* Allocator() const { return m_allocator; }
        rhi::Device* Device() const { return m_device; }

    private:
        core::Allocator* m_allocator;
        rhi::Device* m_device;
    };

    // Registers the four texture types and the documents' create functions (once).
    void RegisterTextureTypes();
    // The texture factory on the device; empty without a device.
    core::UniquePtr<resource::ResourceFactory> CreateTextureFactory(core::Allocator* allocator, rhi::Device* device);
} // namespace assets
