// The render module's scene setup, resource factory groups, profile factories and quality levels.

#include "Render/Components/RenderModule.h"

#include "Animation/AnimationAssets.h"
#include "Animation/AnimationClip.h"
#include "Animation/Skeleton.h"
#include "Assets/ImageResource.h"
#include "Assets/MeshFactory.h"
#include "Assets/MeshSource.h"
#include "Assets/Texture.h"
#include "Core/Runtime/ServiceContext.h"
#include "Materials/MaterialFactory.h"
#include "Materials/MaterialSource.h"
#include "Materials/Model.h"
#include "Render/Components/RenderSettingsSystems.h"
#include "Render/Components/RenderStorages.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceManager.h"
#include "Rhi/Interfaces.h"
#include "Scene/Scene.h"
#include "Serialization/AssetCatalog.h"
#include "Shaders/ShaderResource.h"
#include "Shaders/ShaderSystem.h"

namespace render
{
    // Equips a scene with the render storages and settings systems, describes the resource
    // factories, loads profile products and keeps the chosen quality level. The descriptor tables
    // pair product and source types with creator functions, and FactoryGroups hands them out in
    // groups together with their type registration. A profile factory's Load copies the source's
    // settings into a new product and resolves the texture it names, if it has one. RenderQuality
    // is a thin front for the RenderQualityLevels service and answers with empty values or false
    // when that service is absent.
    void RenderModule::AddSceneSystems(scene::Scene* scene)
    {
        if (scene == nullptr)
            return;
        // Runs on every call with a scene, and RegisterProfileGroup and RegisterRenderModule call
        // it too, so it has to tolerate repeats. It comes before the storages that hold the
        // registered records.
        RegisterRenderTypes();
        scene->CreateSystem<MeshStorage>();
        scene->CreateSystem<InstancedMeshStorage>();
        scene->CreateSystem<InstanceMemberStorage>();
        scene->CreateSystem<SpriteStorage>();
        scene->CreateSystem<DecalStorage>();
        scene->CreateSystem<CameraStorage>();
        scene->CreateSystem<LightStorage>();
        scene->CreateSystem<ReflectionProbeStorage>();
        scene->CreateSystem<EnvironmentSystem>();
        scene->CreateSystem<PostProcessSystem>();
    }

    namespace
    {
        // The source of the entry's document as the source type S, or null.
        template <class S>
        core::Ref<S> LoadSource(core::AssetEntry& entry)
        {
            // This local reference keeps the document alive until the returned reference has taken
            // its own count on the same object.
            core::Ref<core::ISerializable> document = entry.LoadDocument();
            return core::Ref<S>(core::Cast<S>(document.Get()));
        }

        // Loads the source and copies its settings into a new product. A missing source and a
        // failed allocation both give an empty reference, so callers need a single test. Product
        // and Source must both have a settings member, and the source's must be assignable to the
        // product's.
        template <class Product, class Source>
        core::Ref<Product> MakeProduct(core::Allocator* allocator, core::AssetEntry& entry)
        {
            core::Ref<Source> source = LoadSource<Source>(entry);
            if (!source)
                return {};
            core::Ref<Product> product = core::MakeRef<Product>(allocator);
            // The product gets its own settings object, so the Load functions resolve references
            // in the product and not in the source document.
            if (product)
                product->settings = source->settings;
            return product;
        }

        // ---- factory creators of the seven groups

        core::UniquePtr<resource::ResourceFactory> MakeStaticMeshFactory(core::Allocator* allocator,
                                                                         const resource::FactoryServices&)
        {
            return assets::CreateStaticMeshFactory(allocator);
        }
        core::UniquePtr<resource::ResourceFactory> MakeSkinnedMeshFactory(core::Allocator* allocator,
                                                                          const resource::FactoryServices&)
        {
            return assets::CreateSkinnedMeshFactory(allocator);
        }
        core::UniquePtr<resource::ResourceFactory> MakeTextureFactory(core::Allocator* allocator,
                                                                      const resource::FactoryServices& services)
        {
            // The cast relies on the lookup id: the service found under rhi::Device's type id has
            // to be an rhi::Device. Whatever Find gives, null included, is passed on.
            auto* device = static_cast<rhi::Device*>(services.Find(core::TypeInfoOf<rhi::Device>()->id));
            return assets::CreateTextureFactory(allocator, device);
        }
        core::UniquePtr<resource::ResourceFactory> MakeImageFactory(core::Allocator* allocator,
                                                                    const resource::FactoryServices&)
        {
            return assets::CreateImageFactory(allocator);
        }
        core::UniquePtr<resource::ResourceFactory> MakeShaderFactory(core::Allocator* allocator,
                                                                     const resource::FactoryServices& services)
        {
            auto* system = static_cast<shaders::ShaderSystem*>(services.Find(core::TypeInfoOf<shaders::ShaderSystem>()->id));
            // Without a shader system there is no factory at all, so whoever calls this creator
            // has to accept an empty pointer.
            if (system == nullptr)
                return {};
            return core::MakeUnique<shaders::ShaderResourceFactory>(allocator, allocator, system);
        }
        template <class F>
        core::UniquePtr<resource::ResourceFactory> MakeProfileFactory(core::Allocator* allocator,
                                                                      const resource::FactoryServices&)
        {
            // The allocator appears twice on purpose: the first is used by MakeUnique for the
            // factory itself, the second is the argument of F's constructor.
            return core::MakeUnique<F>(allocator, allocator);
        }

        // Index 0 answers RenderTextureResource and later indices answer null, so a caller
        // counting up from 0 stops after one type.
        const core::TypeInfo* RenderTextureSourceAt(u32 index)
        {
            return index == 0 ? core::TypeInfoOf<assets::RenderTextureResource>() : nullptr;
        }
        // The tables store functions such as these instead of type records, so a record is looked
        // up when it is asked for and not while the tables are being initialised.
        const core::TypeInfo* DeviceType() { return core::TypeInfoOf<rhi::Device>(); }
        const core::TypeInfo* ShaderSystemType() { return core::TypeInfoOf<shaders::ShaderSystem>(); }

        template <class T>
        const core::TypeInfo* TypeOf()
        {
            return core::TypeInfoOf<T>();
        }

        void RegisterGeometryGroup() { assets::RegisterGeometryTypes(); }
        // A model names its meshes, materials, textures, skeleton and clips: their sources come with
        // it, and models load their skeleton and clips as the animation module's products.
        void RegisterModelGroup()
        {
            materials::RegisterMaterialTypes();
            materials::RegisterModelTypes();
            assets::RegisterTextureTypes();
            assets::RegisterGeometryTypes();
            animation::RegisterAnimationTypes();
            // Comes last, so the skeleton and clip types are handed to the materials module after
            // the animation module has registered its own types.
            materials::SetModelAnimationTypes(core::TypeInfoOf<animation::Skeleton>(),
                                              core::TypeInfoOf<animation::AnimationClip>());
        }
        void RegisterTextureGroup() { assets::RegisterTextureTypes(); }
        void RegisterImageGroup() { assets::RegisterImageTypes(); }
        void RegisterShaderGroup() { shaders::RegisterShaderAssetTypes(); }
        void RegisterProfileGroup() { RegisterRenderTypes(); }

        // The columns are product type, source type, the service the creator looks up (or null),
        // the creator, and a function listing further source types (or null). The order must match
        // the descriptor's members, as the rows are filled by position.
        const resource::ResourceFactoryDescriptor kGeometryFactories[] = {
            {&TypeOf<assets::StaticMesh>, &TypeOf<assets::StaticMeshSource>, nullptr, &MakeStaticMeshFactory, nullptr, 0},
            {&TypeOf<assets::SkinnedMesh>, &TypeOf<assets::SkinnedMeshSource>, nullptr, &MakeSkinnedMeshFactory, nullptr, 0},
        };
        // Textures use both optional columns: the creator looks up the device, and
        // RenderTextureSourceAt adds a second source type for the same product.
        const resource::ResourceFactoryDescriptor kTextureFactories[] = {
            {&TypeOf<assets::Texture>, &TypeOf<assets::TextureResource>, &DeviceType, &MakeTextureFactory,
             &RenderTextureSourceAt, 0},
        };
        // Product and source are the same type here, unlike in the other tables.
        const resource::ResourceFactoryDescriptor kImageFactories[] = {
            {&TypeOf<assets::ImageResource>, &TypeOf<assets::ImageResource>, nullptr, &MakeImageFactory, nullptr, 0},
        };
        // ShaderSystemType names the service without which MakeShaderFactory returns an empty
        // pointer.
        const resource::ResourceFactoryDescriptor kShaderFactories[] = {
            {&TypeOf<shaders::ShaderResource>, &TypeOf<shaders::ShaderSource>, &ShaderSystemType, &MakeShaderFactory,
             nullptr, 0},
        };
        // The three rows share the MakeProfileFactory template and differ in the factory class it
        // creates. None of them names a service.
        const resource::ResourceFactoryDescriptor kProfileFactories[] = {
            {&TypeOf<EnvironmentProfile>, &TypeOf<EnvironmentProfileSource>, nullptr,
             &MakeProfileFactory<EnvironmentProfileFactory>, nullptr, 0},
            {&TypeOf<PostProcessProfile>, &TypeOf<PostProcessProfileSource>, nullptr,
             &MakeProfileFactory<PostProcessProfileFactory>, nullptr, 0},
            {&TypeOf<RenderQualityLevel>, &TypeOf<RenderQualitySource>, nullptr,
             &MakeProfileFactory<RenderQualityLevelFactory>, nullptr, 0},
        };

        using Descriptors = core::Span<const resource::ResourceFactoryDescriptor>;
        // The groups view the descriptor arrays and do not own them; the arrays have static
        // storage, so the views stay valid while the program runs.
        const resource::ResourceFactoryGroup kGeometry{"geometry", &RegisterGeometryGroup, Descriptors(kGeometryFactories)};
        const resource::ResourceFactoryGroup kTexture{"texture", &RegisterTextureGroup, Descriptors(kTextureFactories)};
        const resource::ResourceFactoryGroup kImage{"image", &RegisterImageGroup, Descriptors(kImageFactories)};
        const resource::ResourceFactoryGroup kShaders{"shaders", &RegisterShaderGroup, Descriptors(kShaderFactories)};
        const resource::ResourceFactoryGroup kProfiles{"render.profiles", &RegisterProfileGroup,
                                                       Descriptors(kProfileFactories)};
    } // namespace

    // The returned span views a static array of seven pointers, so it outlives the call. The
    // entries taken from the materials module are fetched on the first call and not during
    // start-up, when that module's own statics might not be built yet.
    core::Span<const resource::ResourceFactoryGroup* const> RenderModule::FactoryGroups()
    {
        // The model and material factories are the materials module's; "model" also registers
        // the sources a model names.
        static const resource::ResourceFactoryGroup model{"model", &RegisterModelGroup,
                                                          materials::ModelResourceGroup().Factories()};
        static const resource::ResourceFactoryGroup* const groups[] = {
            &kGeometry, &model, &materials::MaterialsResourceGroup(), &kTexture, &kImage, &kShaders, &kProfiles};
        return core::Span<const resource::ResourceFactoryGroup* const>(groups);
    }

    // ---- profile factories

    const core::TypeInfo* EnvironmentProfileFactory::ProductType() const { return core::TypeInfoOf<EnvironmentProfile>(); }
    const core::TypeInfo* EnvironmentProfileFactory::SourceType() const { return core::TypeInfoOf<EnvironmentProfileSource>(); }

    core::Ref<core::RefCounted> EnvironmentProfileFactory::Load(resource::ResourceManager& manager, core::AssetEntry& entry)
    {
        core::Ref<EnvironmentProfile> product = MakeProduct<EnvironmentProfile, EnvironmentProfileSource>(m_allocator, entry);
        if (!product)
            return {};
        // The outcome is not checked here: the product is returned whether or not the sky texture
        // could be resolved.
        product->settings.skyTexture.Resolve(manager);
        // The base-class reference takes its own count before the local one is dropped, so the
        // product survives the return.
        return core::Ref<core::RefCounted>(product.Get());
    }

    const core::TypeInfo* PostProcessProfileFactory::ProductType() const { return core::TypeInfoOf<PostProcessProfile>(); }
    const core::TypeInfo* PostProcessProfileFactory::SourceType() const { return core::TypeInfoOf<PostProcessProfileSource>(); }

    // Follows the same path as the environment profile, with the grading table as the one
    // reference to resolve.
    core::Ref<core::RefCounted> PostProcessProfileFactory::Load(resource::ResourceManager& manager, core::AssetEntry& entry)
    {
        core::Ref<PostProcessProfile> product = MakeProduct<PostProcessProfile, PostProcessProfileSource>(m_allocator, entry);
        if (!product)
            return {};
        product->settings.gradingLut.Resolve(manager);
        return core::Ref<core::RefCounted>(product.Get());
    }

    const core::TypeInfo* RenderQualityLevelFactory::ProductType() const { return core::TypeInfoOf<RenderQualityLevel>(); }
    const core::TypeInfo* RenderQualityLevelFactory::SourceType() const { return core::TypeInfoOf<RenderQualitySource>(); }

    // Resolves no reference, which is why the manager is left unnamed. A failed MakeProduct needs
    // no test of its own, since a null pointer becomes an empty reference.
    core::Ref<core::RefCounted> RenderQualityLevelFactory::Load(resource::ResourceManager&, core::AssetEntry& entry)
    {
        core::Ref<RenderQualityLevel> product = MakeProduct<RenderQualityLevel, RenderQualitySource>(m_allocator, entry);
        return core::Ref<core::RefCounted>(product.Get());
    }

    // ---- quality levels

    RenderQualityLevels* RenderQualityLevels::Current() { return core::QueryService<RenderQualityLevels>(); }

    // The result points into entries, so it must not be kept across a change to that array. No
    // match gives null.
    const RenderQualityLevelEntry* RenderQualityLevels::FindById(const core::Guid& id) const
    {
        for (const RenderQualityLevelEntry& entry : entries)
            if (entry.id == id)
                return &entry;
        return nullptr;
    }

    // The first exact match wins. With the labels Low, High, High, asking for High finds the
    // second entry, and the third can be reached by its id but not by its label.
    const RenderQualityLevelEntry* RenderQualityLevels::FindByLabel(core::StringView label) const
    {
        for (const RenderQualityLevelEntry& entry : entries)
            if (entry.settings.label.View() == label)
                return &entry;
        return nullptr;
    }

    bool RenderQualityLevels::Select(core::StringView label)
    {
        const RenderQualityLevelEntry* entry = FindByLabel(label);
        // An unknown label leaves the current level as it was, and onChanged is not called.
        if (entry == nullptr)
            return false;
        // The id is kept and not a pointer or an index, so the choice survives a reordering of
        // entries. It is set before the callback, so a callback that asks for CurrentLabel already
        // gets the new level. Choosing the current level again calls onChanged once more.
        current = entry->id;
        if (onChanged)
            onChanged(*entry);
        return true;
    }

    // Looks the id up again on every call, so a level that has been removed from entries gives an
    // empty view. A non-empty view points into the entry's label and must not outlive it.
    core::StringView RenderQualityLevels::CurrentLabel() const
    {
        const RenderQualityLevelEntry* entry = FindById(current);
        return entry != nullptr ? entry->settings.label.View() : core::StringView();
    }

    core::Array<core::WideString> RenderQuality::Levels()
    {
        // Labels are copied in the order of entries, duplicates included; without the service the
        // list stays empty.
        core::Array<core::WideString> labels;
        if (RenderQualityLevels* levels = RenderQualityLevels::Current())
            for (const RenderQualityLevelEntry& entry : levels->entries)
                labels.PushBack(entry.settings.label);
        return labels;
    }

    core::WideString RenderQuality::CurrentLevel()
    {
        RenderQualityLevels* levels = RenderQualityLevels::Current();
        // The label is copied into a string of its own, because the view from CurrentLabel depends
        // on the entry staying in place.
        return levels != nullptr ? core::WideString(levels->CurrentLabel()) : core::WideString();
    }

    bool RenderQuality::Set(core::StringView label)
    {
        RenderQualityLevels* levels = RenderQualityLevels::Current();
        // False covers both a missing service and an unknown label; the caller cannot tell them
        // apart.
        return levels != nullptr && levels->Select(label);
    }
} // namespace render
