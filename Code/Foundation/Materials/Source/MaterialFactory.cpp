/*
 * Turns a stored MaterialSource into a live Material for the resource manager. Load checks the
 * source, resolves its shader by id or by name, creates the material, rebuilds its property blocks
 * from the shader system's effects and finally binds textures. A wrong document type, a missing
 * forward property or a failed creation ends in an empty reference, while an unresolved shader id
 * or texture does not stop the load. The descriptor table and group at the end are how the factory
 * is offered for registration.
 */
#include "Materials/MaterialFactory.h"

#include "Assets/Texture.h"
#include "Core/Log.h"
#include "Materials/Material.h"
#include "Materials/MaterialSource.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceManager.h"
#include "Serialization/AssetCatalog.h"
#include "Shaders/ShaderResource.h"
#include "Shaders/ShaderSystem.h"

namespace materials
{
    namespace
    {
        // What the shader resolution hands to the material.
        struct ResolvedShader
        {
            core::WideString name;
            core::WideString depthProgram;
            core::WideString pickProgram;
            // Null means no effects are looked up, so Load skips rebuilding the property blocks
            // and variantMask goes unused.
            shaders::ShaderSystem* effectOwner = nullptr;
            u32 variantMask = 0;
        };

        // Tries the shader resource first and falls back to the name stored in the source. The
        // fallback fills in neither the depth nor the pick program, so those stay empty when the
        // id is nil or fails to load.
        ResolvedShader ResolveShader(resource::ResourceManager& manager, const MaterialSource& source,
                                     shaders::ShaderSystem* system)
        {
            ResolvedShader resolved;
            if (!source.shaderId.IsNil())
            {
                core::Ref<resource::ResourceHandle> handle =
                    manager.Load(*core::TypeInfoOf<shaders::ShaderResource>(), source.shaderId);
                if (handle)
                {
                    if (const auto* shader = core::Cast<shaders::ShaderResource>(handle->Instance()))
                    {
                        // Blend mode 1 selects which depth and pick program the shader returns;
                        // the other modes share the false case.
                        bool wanted = source.blendMode == 1;
                        resolved.name = shader->Name();
                        resolved.depthProgram = shader->DepthProgram(wanted);
                        resolved.pickProgram = shader->PickProgram(wanted);
                        resolved.effectOwner = shader->System();
                        resolved.variantMask = shader->VertexVariantMask();
                    }
                }
            }
            // Tests the name rather than the handle, so a nil id, a failed load, a resource of
            // another type and a shader without a name all take this path.
            if (resolved.name.IsEmpty())
            {
                resolved.name = source.shaderName;
                if (system != nullptr && !resolved.name.IsEmpty())
                {
                    resolved.variantMask = system->DeclaredMask(resolved.name.View(), 0);
                    resolved.effectOwner = system;
                }
            }
            return resolved;
        }

        void BindTextureSlots(resource::ResourceManager& manager, const MaterialSource& source, Material& material)
        {
            // Slots and ids are parallel arrays, paired up to the shorter one: 3 slots with 2 ids
            // give 2 pairs, and the third slot is left unbound.
            usize slots = source.textureSlots.Size() < source.textureIds.Size() ? source.textureSlots.Size()
                                                                                  : source.textureIds.Size();
            // A host that makes no textures (no graphics device, so nothing is drawn) leaves every
            // slot to the defaults without asking for them.
            if (!manager.HasFactory(core::TypeInfoOf<assets::Texture>()->id))
                return;
            for (usize i = 0; i < slots; ++i)
            {
                const core::Guid& id = source.textureIds[i];
                if (id.IsNil())
                    continue;
                core::StringView slot = source.textureSlots[i].View();
                const core::TypeInfo& textureType = *core::TypeInfoOf<assets::Texture>();
                // With async loading the handle may come back before its instance exists, which is
                // why a null instance is not yet treated as a failure below.
                core::Ref<resource::ResourceHandle> handle =
                    manager.AsyncLoads() ? manager.LoadAsync(textureType, id) : manager.Load(textureType, id);
                core::RefCounted* instance = handle ? handle->Instance() : nullptr;
                if (const auto* texture = core::Cast<assets::Texture>(instance))
                {
                    // Both problems are logged and leave the slot unbound, but the material stays
                    // usable. FindProperty returns a negative index for an unknown name.
                    if (texture->View() == nullptr)
                        core::Log(core::LogLevel::Warning, "Materials", "material '{}': texture for slot '{}' has no GPU view",
                                  source.name.View(), slot);
                    else if (material.FindProperty(slot) < 0)
                        core::Log(core::LogLevel::Warning, "Materials",
                                  "material '{}': no texture property named '{}' in its layout", source.name.View(), slot);
                    else
                    {
                        material.SetTexture(slot, texture->View());
                        core::Log(core::LogLevel::Debug, "Materials", "material '{}': slot '{}' bound", source.name.View(), slot);
                    }
                    continue;
                }
                // Still loading: the GPU cache's defaults stand in until the load has published.
                if (handle && instance == nullptr && handle->State() == resource::ResourceHandleState::Loading)
                {
                    // Keeps the handle with the material so that MaterialGpuCache::Prepare can
                    // resolve it on a later call.
                    material.AddPendingTexture(slot, handle);
                    continue;
                }
                // Reached without a handle, with a load that ended without an instance, or with an
                // instance that is not a Texture.
                LogTextureNotLoaded(source.name.View(), slot);
            }
        }

        // Wrapped in functions so that the table below can hold their addresses; the type lookup
        // runs when one is called.
        const core::TypeInfo* MaterialType() { return core::TypeInfoOf<Material>(); }
        const core::TypeInfo* MaterialSourceType() { return core::TypeInfoOf<MaterialSource>(); }
        const core::TypeInfo* ShaderSystemType() { return core::TypeInfoOf<shaders::ShaderSystem>(); }

        core::UniquePtr<resource::ResourceFactory> MakeMaterialFactory(core::Allocator* allocator,
                                                                       const resource::FactoryServices& services)
        {
            // The cast is unchecked, so the service filed under this id must be a ShaderSystem. A
            // null result is acceptable, because ResolveShader tests for it before using the name
            // fallback.
            auto* system = static_cast<shaders::ShaderSystem*>(services.Find(ShaderSystemType()->id));
            return core::UniquePtr<resource::ResourceFactory>(core::MakeUnique<MaterialFactory>(allocator, allocator, system));
        }

        const resource::ResourceFactoryDescriptor kMaterialFactories[] = {
            {&MaterialType, &MaterialSourceType, &ShaderSystemType, &MakeMaterialFactory, nullptr, 0},
        };
    } // namespace

    const core::TypeInfo* MaterialFactory::ProductType() const { return core::TypeInfoOf<Material>(); }
    const core::TypeInfo* MaterialFactory::SourceType() const { return core::TypeInfoOf<MaterialSource>(); }

    core::Ref<core::RefCounted> MaterialFactory::Load(resource::ResourceManager& manager, core::AssetEntry& entry)
    {
        // source points into this document, so the reference has to stay in scope until Load is
        // done.
        core::Ref<core::ISerializable> document = entry.LoadDocument();
        const auto* source = core::Cast<MaterialSource>(document.Get());
        if (source == nullptr)
            return core::Ref<core::RefCounted>();
        core::StringView missing;
        // Runs before any shader or texture is requested, so a stale source costs no further
        // loading.
        if (!source->HasForwardProperties(&missing))
        {
            core::Log(core::LogLevel::Error, "Materials",
                      "material '{}' is missing the forward shader property '{}' (a stale source) - re-create the material",
                      source->name.View(), missing);
            return core::Ref<core::RefCounted>();
        }
        ResolvedShader shader = ResolveShader(manager, *source, m_shaders);
        // Uses the resolved name, which can differ from the source's shaderName when the id led to
        // a shader.
        core::Ref<Material> material = CreateMaterialFromSource(m_allocator, *source, shader.name.View());
        if (!material)
            return core::Ref<core::RefCounted>();
        material->SetDepthShaderName(shader.depthProgram.View());
        material->SetPickShaderName(shader.pickProgram.View());
        if (shader.effectOwner != nullptr)
        {
            const shaders::EffectRegistry* effects = shader.effectOwner->Effects();
            if (effects != nullptr && !effects->IsEmpty())
                material->RebuildPropertyBlocks(core::Span<const shaders::ShaderEffect>(effects->Data(), effects->Size()),
                                                shader.variantMask);
        }
        // Needs the finished property list, since each slot is looked up in the material by name.
        BindTextureSlots(manager, *source, *material);
        // Takes a second count on the object under its base type before the local reference lets
        // go.
        return core::Ref<core::RefCounted>(material.Get());
    }

    const resource::ResourceFactoryGroup& MaterialsResourceGroup()
    {
        // Constructed on the first call and kept until the program ends, so callers may hold on to
        // the returned reference.
        static const resource::ResourceFactoryGroup group{
            "materials", &RegisterMaterialTypes, core::Span<const resource::ResourceFactoryDescriptor>(kMaterialFactories)};
        return group;
    }
} // namespace materials
