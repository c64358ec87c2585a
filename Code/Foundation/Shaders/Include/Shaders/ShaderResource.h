#pragma once
// Shader assets: the stored document (stage sources, masks, property table, extra programs), the
// loaded resource that only names the shader, and the factory that registers sources on loading.

#include "Core/Containers/Array.h"
#include "Core/Reflection/Reflection.h"
#include "Resource/ResourceFactory.h"
#include "Shaders/Effects.h"

namespace rhi
{
    class ShaderModule;
}

namespace shaders
{
    class ShaderSystem;

    // One program as the factory registers it; the views point into the source it came from.
    struct ShaderProgram
    {
        WideString name;
        StringView vertexSource;
        StringView fragmentSource;
        StringView vertexEntryPoint;
        StringView fragmentEntryPoint;
        u32 vertexMask = 0;
        u32 fragmentMask = 0;
    };

    // Properties with the size of their uniform block.
    struct ShaderPropertyLayout
    {
        Array<EffectProperty> properties;
        u32 uniformSize = 0;
    };

    // The stored form of a shader asset.
    class ShaderSource : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(ShaderSource, "rtti::shaders")

    public:
        void Serialize(core::Serializer& serializer) override;

        // The main program, then one per extra program (the smallest count of the program arrays).
        Array<ShaderProgram> Programs() const;
        bool HasProgram(StringView suffix) const;
        void AddProgram(StringView suffix, StringView vertexSource, StringView vertexEntryPoint, u32 vertexMask,
                        StringView fragmentSource, StringView fragmentEntryPoint, u32 fragmentMask);
        // The property table (the smallest count among its parallel arrays).
        Array<EffectProperty> Properties() const;
        // Replaces the property table; stores and returns the uniform size.
        u32 SetProperties(const ShaderPropertyLayout& layout);
        // Empties every HLSL text (entry points, masks and properties stay).
        void StripSources();

        WideString name;
        WideString vertexSource;
        WideString fragmentSource;
        WideString vertexEntryPoint;
        WideString fragmentEntryPoint;
        u32 vertexVariantMask = 0;
        u32 fragmentVariantMask = 0;
        Array<WideString> propertyNames;
        Array<u8> propertyTypes;
        Array<f32> propertyDefaults;
        Array<u8> propertyHasRange;
        Array<f32> propertyRanges;
        Array<u32> propertyOffsets;
        Array<u32> propertySizes;
        Array<u32> propertyBindings;
        u32 uniformSize = 0;
        Array<WideString> programSuffixes;
        Array<WideString> programVertexSources;
        Array<WideString> programFragmentSources;
        Array<WideString> programVertexEntryPoints;
        Array<WideString> programFragmentEntryPoints;
        Array<u32> programVertexMasks;
        Array<u32> programFragmentMasks;
        bool depthProgramsAlways = false;
    };

    // A loaded shader: its name and the names of its depth and pick programs.
    class ShaderResource : public core::Object
    {
        CORE_REFLECTED_OBJECT(ShaderResource, "rtti::shaders")

    public:
        StringView Name() const { return m_name; }
        // The depth program's name when forced or always handed out, else empty.
        StringView DepthProgram(bool force) const;
        StringView PickProgram(bool force) const;
        ShaderSystem* System() const { return m_system; }
        u32 VertexVariantMask() const { return m_vertexVariantMask; }
        // The system's module for this shader, null without a system.
        rhi::ShaderModule* GetShaderModule(u32 stage, u32 flags) const;
        // The system's revision of this shader, 0 without a system.
        u64 Revision() const;

        void Bind(ShaderSystem* system, StringView name);
        void SetProgramNames(bool hasDepthProgram, bool hasPickProgram, bool depthProgramsAlways);
        void SetVertexVariantMask(u32 mask) { m_vertexVariantMask = mask; }

    private:
        ShaderSystem* m_system = nullptr;
        WideString m_name;
        WideString m_depthProgram;
        WideString m_pickProgram;
        bool m_depthProgramsAlways = false;
        u32 m_vertexVariantMask = 0;
    };

    // Registers a loaded document's programs with the system and makes the resource; null when the
    // document is not a ShaderSource.
    core::Ref<ShaderResource> LoadShaderResource(ShaderSystem* system, core::RefCounted* document, core::Allocator* allocator);

    // Loads ShaderResource products from ShaderSource documents, on the calling thread.
    class ShaderResourceFactory final : public resource::ResourceFactory
    {
    public:
        // Over the allocator of its products and the shader system (neither owned).
        ShaderResourceFactory(core::Allocator* allocator, ShaderSystem* system) : m_allocator(allocator), m_system(system) {}

        const core::TypeInfo* ProductType() const override;
        const core::TypeInfo* SourceType() const override;
        core::Ref<core::RefCounted> Load(resource::ResourceManager& manager, core::AssetEntry& entry) override;

    private:
        core::Allocator* m_allocator;
        ShaderSystem* m_system;
    };

    // Registers the two shader asset types and the source's creator; once per process.
    void RegisterShaderAssetTypes();
} // namespace shaders
