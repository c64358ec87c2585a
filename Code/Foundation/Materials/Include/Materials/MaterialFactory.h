#pragma once
// The resource factory of runtime materials: loads a MaterialSource document, resolves its shader,
// builds the Material and binds the textures of its slots. Also the module's factory group.

#include "Resource/ResourceFactory.h"

namespace core
{
    class Allocator;
}

namespace resource
{
    struct ResourceFactoryGroup;
}

namespace shaders
{
    class ShaderSystem;
}

namespace materials
{
    // Materials on the calling (main) thread; messages go to the log category "Materials".
    class MaterialFactory final : public resource::ResourceFactory
    {
    public:
        // Over the allocator of its materials and the shader system (may be null; neither owned).
        MaterialFactory(core::Allocator* allocator, shaders::ShaderSystem* shaders)
            : m_allocator(allocator), m_shaders(shaders)
        {
        }

        const core::TypeInfo* ProductType() const override;
        const core::TypeInfo* SourceType() const override;
        // The material, or null for a missing or foreign document or a stale "forward" source.
        core::Ref<core::RefCounted> Load(resource::ResourceManager& manager, core::AssetEntry& entry) override;

        core::Allocator* Allocator() const { return m_allocator; }
        shaders::ShaderSystem* Shaders() const { return m_shaders; }

    private:
        core::Allocator* m_allocator;
        shaders::ShaderSystem* m_shaders;
    };

    // The "materials" group: the material factory, which takes the shaders::ShaderSystem service
    // (by TypeInfoOf<shaders::ShaderSystem>()->id) when one is offered; registers the material types.
    const resource::ResourceFactoryGroup& MaterialsResourceGroup();
} // namespace materials
