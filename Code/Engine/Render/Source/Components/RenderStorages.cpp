// The render component storages: names, resource resolution and the bounds queries.

#include "Render/Components/RenderStorages.h"

#include "Render/Components/RenderModule.h"
#include "Resource/ResourceRef.h"
#include "Scene/Scene.h"

#include <cmath>

namespace render
{
    namespace
    {
        // Takes every reference kind that has a Resolve(ResourceManager&) member, so mesh,
        // material, texture and camera target references share one path.
        template <class R>
        void Resolve(R& reference, resource::ResourceManager& resources)
        {
            reference.Resolve(resources);
        }

        // The mesh goes first, then the materials in slot order. An empty material list is fine:
        // the loop does not run and just the mesh is resolved.
        void ResolveMeshAndMaterials(MeshRef& mesh, core::Array<MaterialRef>& materials,
                                     resource::ResourceManager& resources)
        {
            Resolve(mesh, resources);
            for (MaterialRef& material : materials)
                Resolve(material, resources);
        }

        // RenderStorage<T> picks one of these overloads by component type. Each component type
        // instantiated below needs its own, and a new reference field has to be added to it, or
        // the load calls never reach that field.
        void ResolveReferences(MeshComponent& c, resource::ResourceManager& r) { ResolveMeshAndMaterials(c.mesh, c.materials, r); }
        void ResolveReferences(InstancedMeshComponent& c, resource::ResourceManager& r)
        {
            ResolveMeshAndMaterials(c.mesh, c.materials, r);
        }
        void ResolveReferences(SpriteComponent& c, resource::ResourceManager& r) { Resolve(c.texture, r); }
        void ResolveReferences(DecalComponent& c, resource::ResourceManager& r) { Resolve(c.texture, r); }
        void ResolveReferences(CameraComponent& c, resource::ResourceManager& r) { Resolve(c.target, r); }
        // These three components resolve nothing, but the overloads must exist because
        // LoadResources is compiled for them too.
        void ResolveReferences(InstanceMemberComponent&, resource::ResourceManager&) {}
        void ResolveReferences(LightComponent&, resource::ResourceManager&) {}
        void ResolveReferences(ReflectionProbeComponent&, resource::ResourceManager&) {}
    } // namespace

    // The base storage is built before the body runs. RegisterRenderTypes does its work on the
    // first call, so later storages pass through it cheaply.
    template <class T>
    RenderStorage<T>::RenderStorage(core::StringView name) : scene::ComponentStorage<T>(name)
    {
        RegisterRenderTypes();
    }

    // A null manager makes this a no-op. ForEach is reached through this-> because the base class
    // depends on T.
    template <class T>
    void RenderStorage<T>::LoadResources(resource::ResourceManager* resources)
    {
        if (resources == nullptr)
            return;
        this->ForEach([resources](T& record, scene::EntityHandle) { ResolveReferences(record, *resources); });
    }

    // The single-entity form of LoadResources; an entity without a record of this type is skipped.
    template <class T>
    void RenderStorage<T>::LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources)
    {
        if (resources == nullptr)
            return;
        if (T* record = this->Get(entity))
            ResolveReferences(*record, *resources);
    }

    // Ids are found through the reflected type, not through the overloads above, so a reference
    // field must also be described in RenderTypes.cpp to be collected.
    template <class T>
    void RenderStorage<T>::CollectResources(core::Array<core::Guid>& ids)
    {
        const core::TypeInfo* type = core::TypeInfoOf<T>();
        this->ForEach([type, &ids](T& record, scene::EntityHandle) { resource::CollectResourceIds(*type, &record, ids); });
    }

    // The template bodies live in this source file, so other translation units link against these
    // instantiations.
    template class RenderStorage<MeshComponent>;
    template class RenderStorage<InstancedMeshComponent>;
    template class RenderStorage<InstanceMemberComponent>;
    template class RenderStorage<SpriteComponent>;
    template class RenderStorage<DecalComponent>;
    template class RenderStorage<CameraComponent>;
    template class RenderStorage<LightComponent>;
    template class RenderStorage<ReflectionProbeComponent>;

    MeshStorage::MeshStorage() : RenderStorage<MeshComponent>("mesh") {}
    InstancedMeshStorage::InstancedMeshStorage() : RenderStorage<InstancedMeshComponent>("instanced_mesh") {}
    InstanceMemberStorage::InstanceMemberStorage() : RenderStorage<InstanceMemberComponent>("instance_member") {}
    SpriteStorage::SpriteStorage() : RenderStorage<SpriteComponent>("sprite") {}
    DecalStorage::DecalStorage() : RenderStorage<DecalComponent>("decal") {}
    CameraStorage::CameraStorage() : RenderStorage<CameraComponent>("camera") {}
    LightStorage::LightStorage() : RenderStorage<LightComponent>("light") {}
    ReflectionProbeStorage::ReflectionProbeStorage() : RenderStorage<ReflectionProbeComponent>("reflection_probe") {}

    // Moves the mesh's local box into world space without visiting its eight corners. On false,
    // out is left untouched.
    bool MeshStorage::WorldBounds(scene::Scene* scene, scene::EntityHandle entity, core::AABB& out)
    {
        MeshComponent* record = Get(entity);
        if (record == nullptr || scene == nullptr)
            return false;
        const assets::StaticMesh* mesh = record->mesh.Get();
        // The reference may hold no mesh yet, for instance before it is resolved.
        if (mesh == nullptr || !mesh->Bounds().IsValid())
            return false;
        core::Float4x4 m = scene->GetWorldMatrix(entity);
        core::Float3 c = mesh->Bounds().Center();
        core::Float3 e = mesh->Bounds().Extents();
        f32 center[3];
        f32 extents[3];
        for (u32 j = 0; j < 3; ++j)
        {
            // Row-vector layout: rows 0 to 2 are the axes and row 3 the translation. With identity
            // axes and translation (10,0,0), centre (1,0,0) becomes (11,0,0).
            center[j] = c.x * m.m[0 * 4 + j] + c.y * m.m[1 * 4 + j] + c.z * m.m[2 * 4 + j] + m.m[3 * 4 + j];
            // Absolute values keep a turned axis from cancelling another; translation does not
            // change size. A 90 degree turn about Y takes extents (2,1,1) to (1,1,2).
            extents[j] = std::fabs(m.m[0 * 4 + j]) * e.x + std::fabs(m.m[1 * 4 + j]) * e.y + std::fabs(m.m[2 * 4 + j]) * e.z;
        }
        core::Float3 cw(center[0], center[1], center[2]);
        core::Float3 ew(extents[0], extents[1], extents[2]);
        out = core::AABB(core::Float3::Sub(cw, ew), core::Float3::Add(cw, ew));
        return true;
    }

    // The scene is not consulted: the box comes from the centre and radius stored on the record,
    // with no entity matrix applied.
    bool InstancedMeshStorage::WorldBounds(scene::Scene*, scene::EntityHandle entity, core::AABB& out)
    {
        InstancedMeshComponent* record = Get(entity);
        // Written as a negated comparison so that a NaN radius is refused as well as zero and
        // negative ones.
        if (record == nullptr || record->instances.IsEmpty() || !(record->boundsRadius > 0.0f))
            return false;
        f32 r = record->boundsRadius;
        // The cube around the sphere: radius 3 at (10,0,0) gives (7,-3,-3) to (13,3,3).
        out = core::AABB::FromCenterExtents(record->boundsCenter, core::Float3(r, r, r));
        return true;
    }
} // namespace render
