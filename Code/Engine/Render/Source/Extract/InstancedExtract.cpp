/*
 * Turns each visible instanced mesh component into at most one render item, covering both its own
 * instances and separate member entities that point at it. ExtractInstancedMeshes drives the
 * order: clear the member lists, gather them again, then extract. Wherever own instances and
 * members are combined, own ones come first, so one index means the same instance in the matrix,
 * tint and clip arrays. Items point straight into arrays held by the component, so these must not
 * be resized or rewritten while the item is still read.
 */
#include "Render/Extract/InstancedExtract.h"

#include "Assets/StaticMesh.h"
#include "Materials/Material.h"
#include "Render/Components/RenderComponents.h"
#include "Render/Components/RenderStorages.h"
#include "Render/Extract/MeshExtract.h"
#include "Scene/Scene.h"
#include "Scene/SkinningProvider.h"

#include <cfloat>
#include <cstdint>
#include <new>

namespace render
{
    namespace
    {
        u64 Bits(const void* pointer) { return static_cast<u64>(reinterpret_cast<std::uintptr_t>(pointer)); }

        core::Color Linear(const core::Color& c)
        {
            core::Float4 l = LinearColor(c);
            return core::Color(l.x, l.y, l.z, l.w);
        }

        // Row vector times matrix with w taken as 1, so row 3 adds the translation. Column 3 is
        // ignored, which suits affine matrices only.
        core::Float3 TransformPoint(const core::Float3& p, const core::Float4x4& m)
        {
            return core::Float3(p.x * m(0, 0) + p.y * m(1, 0) + p.z * m(2, 0) + m(3, 0),
                                p.x * m(0, 1) + p.y * m(1, 1) + p.z * m(2, 1) + m(3, 1),
                                p.x * m(0, 2) + p.y * m(1, 2) + p.z * m(2, 2) + m(3, 2));
        }

        // Any element differing, a NaN included.
        bool Differs(const core::Float4x4& a, const core::Float4x4& b)
        {
            for (u32 i = 0; i < 16; ++i)
            {
                if (!(a.m[i] == b.m[i]))
                    return true;
            }
            return false;
        }

        bool White(const core::Color& c) { return c.r == 1.0f && c.g == 1.0f && c.b == 1.0f && c.a == 1.0f; }

        // The first skinning provider's palette for the entity, in the scene's system order.
        bool FindPalette(const scene::Scene* scene, scene::EntityHandle entity, scene::PaletteView& out)
        {
            for (scene::SceneSystem* system : scene->Systems())
            {
                scene::SkinningProvider* provider = system->QueryPoseSource();
                if (provider != nullptr && provider->GetPalette(entity, out))
                    return true;
            }
            return false;
        }
    } // namespace

    // FNV-1a over the scene id and then the entity handle, so that equal handles in two scenes
    // hash differently. Bytes are taken by shifting, lowest first, which keeps the result
    // independent of the machine's byte order. A null scene counts as id 0.
    u64 SceneEntityId(const scene::Scene* scene, scene::EntityHandle entity)
    {
        u64 words[2] = {scene != nullptr ? scene->Id() : 0, entity.ToU64()};
        u64 hash = 0xCBF29CE484222325ull;
        for (u64 word : words)
        {
            for (u32 i = 0; i < 8; ++i)
            {
                hash ^= (word >> (8 * i)) & 0xFF;
                hash *= 0x100000001B3ull;
            }
        }
        return hash;
    }

    void ClearInstanceMembers(scene::Scene* scene)
    {
        InstancedMeshStorage* storage = scene != nullptr ? scene->GetSystem<InstancedMeshStorage>() : nullptr;
        if (storage == nullptr)
            return;
        storage->ForEach([](InstancedMeshComponent& c, scene::EntityHandle) {
            c.memberMatrices.Clear();
            c.memberClips.Clear();
            c.memberTints.Clear();
        });
    }

    // Appends to the three member arrays in step, so they stay equal in length. It does not clear
    // them, so running it twice without ClearInstanceMembers would count members twice. A member
    // whose target is dead or has no instanced mesh is dropped.
    void GatherInstanceMembers(scene::Scene* scene)
    {
        InstancedMeshStorage* sets = scene != nullptr ? scene->GetSystem<InstancedMeshStorage>() : nullptr;
        InstanceMemberStorage* members = scene != nullptr ? scene->GetSystem<InstanceMemberStorage>() : nullptr;
        if (sets == nullptr || members == nullptr)
            return;
        members->ForEach([&](InstanceMemberComponent& member, scene::EntityHandle entity) {
            if (!scene->IsActive(entity) || member.instancedMesh.id.IsNil())
                return;
            scene::EntityHandle target = scene->FindByGuid(member.instancedMesh.id);
            if (!scene->IsAlive(target))
                return;
            u32 index = sets->Find(target);
            if (index == InstancedMeshStorage::kNone)
                return;
            InstancedMeshComponent& set = sets->Dense()[index];
            // Already in world space, so the set's own transform is not applied to members later.
            set.memberMatrices.PushBack(scene->GetWorldMatrix(entity));
            set.memberClips.PushBack(member.clip);
            set.memberTints.PushBack(Linear(member.tint));
        });
    }

    void ExtractInstancedMesh(scene::Scene* scene, InstancedMeshComponent& c, scene::EntityHandle e, ExtractFrame& frame)
    {
        const assets::StaticMesh* mesh = c.mesh.Get();
        u32 own = static_cast<u32>(c.instances.Size());
        u32 members = static_cast<u32>(c.memberMatrices.Size());
        if (!scene->IsActive(e) || !c.visible || mesh == nullptr || (own == 0 && members == 0))
            return;
        core::Float4x4 world = scene->GetWorldMatrix(e);

        // Editing an instance or tint in place, with counts and world unchanged, is noticed only
        // through instancesRevision. A NaN in the world matrix makes Differs true, so the cache is
        // then rebuilt on each call.
        if (c.instancesRevision != c.cachedRevision || Differs(world, c.cachedWorld) || c.cachedMatrices.Size() != own ||
            c.cachedTints.Size() != c.tints.Size())
        {
            c.cachedMatrices.Resize(own);
            for (u32 i = 0; i < own; ++i)
                c.cachedMatrices[i] = core::Float4x4::Mul(c.instances[i], world);
            c.cachedTints.Resize(c.tints.Size());
            for (usize i = 0; i < c.tints.Size(); ++i)
                c.cachedTints[i] = Linear(c.tints[i]);
            ++c.instanceVersion;
            c.cachedWorld = world;
            c.cachedRevision = c.instancesRevision;
        }

        u32 total = own + members;
        const core::Float4x4* matrices = c.cachedMatrices.Data();
        if (members > 0)
        {
            c.combinedMatrices.Clear();
            c.combinedMatrices.Reserve(total);
            for (const core::Float4x4& m : c.cachedMatrices)
                c.combinedMatrices.PushBack(m);
            for (const core::Float4x4& m : c.memberMatrices)
                c.combinedMatrices.PushBack(m);
            // Member matrices are not compared with the last call's, so their presence alone
            // raises the version and has the bounds below recomputed.
            ++c.instanceVersion;
            matrices = c.combinedMatrices.Data();
        }

        if (c.instanceVersion != c.boundsVersion)
        {
            core::AABB box = core::AABB::Empty();
            const core::AABB& local = mesh->Bounds();
            for (u32 i = 0; i < total; ++i)
            {
                // Each instance counts as a sphere around its transformed centre. Radius 1 at x =
                // 0 and x = 10 gives a box from -1 to 11 in x, centred on 5.
                core::Float3 p = TransformPoint(local.Center(), matrices[i]);
                f32 r = WorldBoundsRadius(local, matrices[i]);
                box.Expand(core::Float3::Sub(p, core::Float3(r, r, r)));
                box.Expand(core::Float3::Add(p, core::Float3(r, r, r)));
            }
            c.boundsCenter = box.Center();
            c.boundsRadius = core::Float3::Length(box.Extents());
            c.boundsVersion = c.instanceVersion;
        }

        // The item is built in place in memory from the frame, so nothing here deletes it. If the
        // allocation fails the set is left out of the frame, but the refreshed caches remain.
        void* memory = frame.Allocate(sizeof(InstancedRenderItem), 8);
        if (memory == nullptr)
            return;
        auto* item = new (memory) InstancedRenderItem();
        frame.AddItem(item);
        item->flagC = 1;
        item->instanceSetId = SceneEntityId(scene, e);
        item->instanceMatrices = matrices;

        bool ownTints = !c.tints.IsEmpty() && c.tints.Size() == own;
        bool memberTinted = false;
        for (const core::Color& t : c.memberTints)
            memberTinted = memberTinted || !White(t);
        core::Color base = Linear(c.color);
        // Own tints take the place of the base colour, and member tints are then stored as they
        // are; without own tints, base is multiplied in. With a linear base of 0.5 grey, a member
        // tint of (1, 0, 0) is stored as (0.5, 0, 0), or as (1, 0, 0) when own tints exist. With
        // only white members and no own tints, no array is set and item->tint carries the colour.
        if (members > 0 && (ownTints || memberTinted))
        {
            c.combinedTints.Clear();
            c.combinedTints.Reserve(total);
            for (u32 i = 0; i < own; ++i)
                c.combinedTints.PushBack(ownTints ? c.cachedTints[i] : base);
            core::Color m = ownTints ? core::Color(1.0f, 1.0f, 1.0f, 1.0f) : base;
            for (const core::Color& t : c.memberTints)
                c.combinedTints.PushBack(core::Color(t.r * m.r, t.g * m.g, t.b * m.b, t.a * m.a));
            item->instanceTints = c.combinedTints.Data();
        }
        else if (members == 0 && ownTints)
            item->instanceTints = c.cachedTints.Data();

        item->instanceCount = total;
        item->instanceVersion = c.instanceVersion;

        c.runtimeReferences.Resize(c.materials.Size());
        for (usize i = 0; i < c.materials.Size(); ++i)
            c.runtimeReferences[i] = c.materials[i].Get();
        const materials::Material* first = c.runtimeReferences.IsEmpty() ? nullptr : c.runtimeReferences[0].Get();
        item->mesh = mesh;
        item->material = first;
        if (c.runtimeReferences.Size() >= 2)
        {
            // The cast reads the array of references as raw pointers, so each element must stay
            // exactly one pointer in size and layout.
            item->materials = reinterpret_cast<const materials::Material* const*>(c.runtimeReferences.Data());
            item->materialCount = static_cast<u32>(c.runtimeReferences.Size());
        }
        item->tint = core::Float4(base.r, base.g, base.b, base.a);
        item->boundsCenter = c.boundsCenter;
        item->boundsRadius = c.boundsRadius;
        item->entity = e.ToU64();
        item->phase = MaterialPhase(first, 0.0f);
        // Mixes the mesh and material addresses into 24 bits: 0x1000 and 0x2000 give 256 * 435 +
        // 512 = 111872. Different pairs can share a key, so it cannot serve as an identity.
        item->stateKey = static_cast<u32>(((Bits(mesh) >> 4) * 435 + (Bits(first) >> 4)) & 0xFFFFFFu);

        scene::PaletteView palette;
        if (FindPalette(scene, e, palette))
        {
            item->palette = palette.palette;
            item->previousPalette = palette.previousPalette;
            item->boneCount = palette.boneCount;
            // The renderer reads the poses of one clip here; the palette holds clipCount times as many.
            item->poseCount = palette.posesPerClip;
            item->clipCount = palette.clipCount;
        }
        item->poseAssignment = static_cast<u8>(c.poseAssignment);
        // Members bring no pose index, and an array of own length would be too short for the total
        // count, so explicit indices are passed only for sets without members.
        if (c.poseAssignment == PoseAssignment::Explicit && members == 0 && c.poseIndices.Size() == own)
            item->poseIndices = c.poseIndices.Data();
        bool clipsMatch = c.instanceClips.Size() == own;
        if (members > 0)
        {
            c.combinedClips.Clear();
            c.combinedClips.Reserve(total);
            // If the clip count does not match, own instances fall back to clip 0: two own
            // instances with one listed clip, plus a member on clip 5, give 0, 0, 5.
            for (u32 i = 0; i < own; ++i)
                c.combinedClips.PushBack(clipsMatch ? c.instanceClips[i] : 0u);
            for (u32 clip : c.memberClips)
                c.combinedClips.PushBack(clip);
            item->instanceClips = c.combinedClips.Data();
        }
        else if (clipsMatch && own > 0)
            item->instanceClips = c.instanceClips.Data();
    }

    void ExtractInstancedMeshes(scene::Scene* scene, ExtractFrame& frame)
    {
        InstancedMeshStorage* storage = scene != nullptr ? scene->GetSystem<InstancedMeshStorage>() : nullptr;
        if (storage == nullptr)
            return;
        ClearInstanceMembers(scene);
        GatherInstanceMembers(scene);
        // Gathering has finished for the whole scene by now, as a set's member count must be final
        // before its arrays are sized.
        storage->ForEach([&](InstancedMeshComponent& c, scene::EntityHandle e) { ExtractInstancedMesh(scene, c, e, frame); });
    }
} // namespace render
