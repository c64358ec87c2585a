/*
 * Copies the visible sprites, decals and reflection probes of a scene into the render frame. The
 * three extractors share one pattern: return if the scene or its storage is missing, skip inactive
 * or switched-off entities, then fill one entry per component. Sprites are built in memory taken
 * from the frame and join its item list, while decals and probes are handed over as records. A
 * sprite or decal that has no texture view is left out.
 */
#include "Render/Extract/SpriteExtract.h"

#include "Assets/Texture.h"
#include "Render/Components/RenderComponents.h"
#include "Render/Components/RenderStorages.h"
#include "Render/Extract/InstancedExtract.h"
#include "Render/Extract/MeshExtract.h"
#include "Scene/Scene.h"

#include <cmath>
#include <new>

namespace render
{
    namespace
    {
        // The run-time view when set, else the texture's GPU view (null before upload).
        rhi::TextureView* ViewOf(rhi::TextureView* overrideView, const TextureRef& texture)
        {
            if (overrideView != nullptr)
                return overrideView;
            assets::Texture* resolved = texture.Get();
            return resolved != nullptr ? resolved->View() : nullptr;
        }

        core::Float3 Row(const core::Float4x4& m, u32 row) { return core::Float3(m(row, 0), m(row, 1), m(row, 2)); }
    } // namespace

    void ExtractSprites(scene::Scene* scene, ExtractFrame& frame, u16 spriteRendererId)
    {
        SpriteStorage* storage = scene != nullptr ? scene->GetSystem<SpriteStorage>() : nullptr;
        if (storage == nullptr)
            return;
        storage->ForEach([&](SpriteComponent& sprite, scene::EntityHandle entity) {
            if (!scene->IsActive(entity) || !sprite.visible)
                return;
            rhi::TextureView* view = ViewOf(sprite.overrideView, sprite.texture);
            if (view == nullptr)
                return;
            void* memory = frame.Allocate(sizeof(SpriteItem), 8);
            if (memory == nullptr)
                return;
            auto* item = new (memory) SpriteItem();
            frame.AddItem(reinterpret_cast<RenderItem*>(item));
            // Phase 2 is also what MaterialPhase gives blend modes above 1; world UI gets 9, which
            // no mesh material maps to.
            item->phase = sprite.worldUi ? 9 : 2;
            item->rendererId = spriteRendererId;
            core::Float4x4 world = scene->GetWorldMatrix(entity);
            item->boundsCenter = Row(world, 3);
            // Half the diagonal, which encloses the sprite however it is turned about its centre:
            // a size of 3 by 4 gives 2.5.
            item->boundsRadius = 0.5f * std::sqrt(sprite.size.x * sprite.size.x + sprite.size.y * sprite.size.y);
            item->size = sprite.size;
            item->uvRect = sprite.uvRect;
            item->tint = LinearColor(sprite.tint);
            item->orientation = static_cast<u32>(sprite.orientation);
            item->additive = sprite.additive;
            item->worldUi = sprite.worldUi;
            if (sprite.orientation == SpriteOrientation::EntityOriented)
            {
                // Normalised so that the entity supplies only directions and the extent comes from
                // size alone. For other orientations both axes stay as the item was constructed.
                item->right = core::Float3::Normalized(Row(world, 0));
                item->up = core::Float3::Normalized(Row(world, 1));
            }
            item->texture = view;
        });
    }

    void ExtractDecals(scene::Scene* scene, ExtractFrame& frame)
    {
        DecalStorage* storage = scene != nullptr ? scene->GetSystem<DecalStorage>() : nullptr;
        if (storage == nullptr)
            return;
        storage->ForEach([&](DecalComponent& decal, scene::EntityHandle entity) {
            if (!scene->IsActive(entity) || !decal.visible)
                return;
            rhi::TextureView* view = ViewOf(decal.overrideView, decal.texture);
            if (view == nullptr)
                return;
            core::Float4x4 scale = core::Float4x4::Identity();
            scale(0, 0) = decal.size.x;
            scale(1, 1) = decal.size.y;
            scale(2, 2) = decal.size.z;
            DecalRecord record;
            // The size is the first operand, so with row vectors it acts in the decal's own space,
            // before the entity's transform. Unlike for sprites, the entity's scale counts: a size
            // of 2 on x under an unrotated scale of 3 gives 6.
            record.transform = core::Float4x4::Mul(scale, scene->GetWorldMatrix(entity));
            record.color = LinearColor(decal.color);
            record.fadeStart = decal.fadeStart;
            record.fadeEnd = decal.fadeEnd;
            record.texture = view;
            frame.AddDecal(record);
        });
    }

    void ExtractReflectionProbes(scene::Scene* scene, ExtractFrame& frame)
    {
        ReflectionProbeStorage* storage = scene != nullptr ? scene->GetSystem<ReflectionProbeStorage>() : nullptr;
        if (storage == nullptr)
            return;
        u32 count = 0;
        storage->ForEach([&](ReflectionProbeComponent& probe, scene::EntityHandle entity) {
            // Only probes that pass these tests use up the limit. Once it is reached, the rest in
            // storage order are dropped, whatever their priority.
            if (!scene->IsActive(entity) || !probe.enabled || count >= kMaxProbesPerScene)
                return;
            ProbeRecord record;
            record.id = SceneEntityId(scene, entity);
            // The box stays axis-aligned in world space: only the entity's position counts.
            record.position = scene->GetWorldPosition(entity);
            record.halfExtents = probe.halfExtents;
            record.blendDistance = probe.blendDistance;
            record.intensity = probe.intensity;
            // The stored priority is unsigned; the record's signed one saturates.
            record.priority = probe.priority > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<i32>(probe.priority);
            record.update = static_cast<u32>(probe.update);
            record.parallax = probe.parallax;
            record.captureGeneration = probe.captureGeneration;
            frame.AddProbe(record);
            ++count;
        });
    }
} // namespace render
