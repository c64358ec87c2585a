#pragma once
// The render module's scene setup, type registration, resource factory groups and the game's
// render quality level list.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Function.h"
#include "Core/Math/Guid.h"
#include "Render/Components/RenderSettings.h"
#include "Resource/ResourceFactory.h"

namespace scene
{
    class Scene;
}

namespace resource
{
    struct ResourceFactoryGroup;
}

namespace render
{
    struct RenderModule
    {
        // Gives a new scene the eight render storages, then the environment and post-processing
        // systems, in that order.
        static void AddSceneSystems(scene::Scene* scene);
        // The seven factory groups in order: "geometry", "model", "materials", "texture", "image",
        // "shaders", "render.profiles".
        static core::Span<const resource::ResourceFactoryGroup* const> FactoryGroups();
    };

    // Registers every render record, enumeration and profile type (once per process).
    void RegisterRenderTypes();

    // Loads environment profiles from their sources and resolves their sky textures.
    class EnvironmentProfileFactory final : public resource::ResourceFactory
    {
    public:
        explicit EnvironmentProfileFactory(core::Allocator* allocator) : m_allocator(allocator) {}
        const core::TypeInfo* ProductType() const override;
        const core::TypeInfo* SourceType() const override;
        core::Ref<core::RefCounted> Load(resource::ResourceManager& manager, core::AssetEntry& entry) override;

    private:
        core::Allocator* m_allocator;
    };

    // Loads post-processing profiles and resolves their grading textures.
    class PostProcessProfileFactory final : public resource::ResourceFactory
    {
    public:
        explicit PostProcessProfileFactory(core::Allocator* allocator) : m_allocator(allocator) {}
        const core::TypeInfo* ProductType() const override;
        const core::TypeInfo* SourceType() const override;
        core::Ref<core::RefCounted> Load(resource::ResourceManager& manager, core::AssetEntry& entry) override;

    private:
        core::Allocator* m_allocator;
    };

    class RenderQualityLevelFactory final : public resource::ResourceFactory
    {
    public:
        explicit RenderQualityLevelFactory(core::Allocator* allocator) : m_allocator(allocator) {}
        const core::TypeInfo* ProductType() const override;
        const core::TypeInfo* SourceType() const override;
        core::Ref<core::RefCounted> Load(resource::ResourceManager& manager, core::AssetEntry& entry) override;

    private:
        core::Allocator* m_allocator;
    };

    // One offered quality level.
    struct RenderQualityLevelEntry
    {
        core::Guid id; // the level asset's Guid
        RenderQualitySettings settings;
    };

    // The game's offered quality levels, found through QueryService; the player fills it and owns
    // the change callback, which applies a selected level.
    class RenderQualityLevels
    {
    public:
        // The list of the calling context, or null.
        static RenderQualityLevels* Current();

        // The first entry with that Guid, or null.
        const RenderQualityLevelEntry* FindById(const core::Guid& id) const;
        // The first entry whose label has the same bytes (case-sensitive), or null.
        const RenderQualityLevelEntry* FindByLabel(core::StringView label) const;
        // Makes the first entry with that label current and calls the change callback; false
        // (nothing changed) when no entry has it.
        bool Select(core::StringView label);
        // The current entry's label; empty when the current Guid names no entry.
        core::StringView CurrentLabel() const;

        core::Array<RenderQualityLevelEntry> entries;
        core::Guid current;
        core::Function<void(const RenderQualityLevelEntry&)> onChanged;
    };

    // The script facade RenderQuality: static methods over the calling context's list, and a
    // constructor that makes an object holding nothing (scripts keep it by counted reference).
    class RenderQuality final : public core::Object
    {
        CORE_REFLECTED_OBJECT(RenderQuality, "rtti::engine::render")

        // Every offered label in list order (duplicates kept); empty without a list.
        static core::Array<core::WideString> Levels();
        static core::WideString CurrentLevel();
        static bool Set(core::StringView label);
    };
} // namespace render
