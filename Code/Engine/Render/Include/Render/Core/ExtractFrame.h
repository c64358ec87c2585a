#pragma once
// ExtractFrame: what the renderer extracted from one scene for one frame (draw records, light,
// shadow-request, decal and probe records, the scene-wide render state), with its draw records in
// a block arena that a reset rewinds instead of freeing. RenderItem: one draw record.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Math/Float4x4.h"
#include "Core/Math/Vector.h"
#include "Core/Memory/Allocator.h"

namespace assets
{
    class StaticMesh;
}

namespace materials
{
    class Material;
}

namespace rhi
{
    class TextureView;
}

namespace render
{
    // One draw record; the fields from `fade` on are the mesh items' (other producers reuse or
    // ignore them).
    struct RenderItem
    {
        u16 phase = 0;
        u16 rendererId = 0;
        u8 flagA = 1;
        core::Float3 boundsCenter;
        f32 boundsRadius = 0.0f;
        // The low 24 bits are the state part of a view's sort key.
        u32 stateKey = 0;
        // Casts shadows (0: the shadow passes skip the item).
        u8 flagB = 1;
        u64 entity = 0;
        core::Float4x4 transform = core::Float4x4::Identity();
        core::Float4 tint{1.0f, 1.0f, 1.0f, 1.0f};
        f32 fade = 0.0f;
        const assets::StaticMesh* mesh = nullptr;
        const materials::Material* material = nullptr;
        const materials::Material* const* materials = nullptr;
        u32 materialCount = 0;
        u8 multiPhase = 0;
        const void* overrides = nullptr;
        u32 overrideCount = 0;
        u32 overrideVersion = 0;
        const core::Float4x4* skinMatrices = nullptr;
        const core::Float4x4* previousSkinMatrices = nullptr;
        u32 skinMatrixCount = 0;
        f32 lodBias = 0.0f;
        i32 index = -1;
        // Set for instanced items.
        u8 flagC = 0;
    };

    // One enabled light as the light extraction hands it on: sixteen floats.
    struct LightRecord
    {
        // The translation row of the entity's world matrix.
        core::Float3 position;
        f32 range = 10.0f;
        // Linear.
        core::Float3 color{1.0f, 1.0f, 1.0f};
        f32 intensity = 1.0f;
        // The entity's world row 2 negated and normalised; zero for a degenerate matrix.
        core::Float3 direction{0.0f, -1.0f, 0.0f};
        // LightType as a float: 0 directional, 1 point, 2 spot.
        f32 type = 0.0f;
        f32 cosInner = 1.0f;
        f32 cosOuter = 1.0f;
        // The first shadow slot as a float; -1 when the light gets no shadow map this frame.
        f32 shadowSlot = -1.0f;
        f32 shadowStrength = 1.0f;
    };
    static_assert(sizeof(LightRecord) == 64);

    // A point or spot light chosen for shadow maps this frame.
    struct ShadowRequest
    {
        u32 type = 0;
        core::Float3 position;
        core::Float3 direction;
        f32 range = 0.0f;
        f32 outerAngle = 0.0f;
        bool isStatic = false;
        f32 normalBias = 0.0f;
        f32 depthBias = 0.0f;
    };

    // A projected decal: the unit box scaled by the decal's size, then placed by its entity.
    struct DecalRecord
    {
        core::Float4x4 transform = core::Float4x4::Identity();
        // Linear.
        core::Float4 color{1.0f, 1.0f, 1.0f, 1.0f};
        f32 fadeStart = 0.0f;
        f32 fadeEnd = 1.3f;
        rhi::TextureView* texture = nullptr;
    };

    // A reflection probe's box in world space, under an id stable across frames.
    struct ProbeRecord
    {
        u64 id = 0;
        core::Float3 position;
        core::Float3 halfExtents{1.0f, 1.0f, 1.0f};
        f32 blendDistance = 1.0f;
        f32 intensity = 1.0f;
        i32 priority = 0;
        u32 update = 0;
        bool parallax = true;
        u32 captureGeneration = 0;
    };

    // The frame's sky, filled whole by the environment extraction.
    struct SkyRecord
    {
        u32 skyMode = 0;
        f32 skyIntensity = 1.0f;
        f32 skyBackgroundIntensity = 1.0f;
        f32 skyRotation = 0.0f;
        rhi::TextureView* skyTexture = nullptr;
        u64 skyTextureId = 0;
        bool skyTextureIsCube = false;
        core::Float3 skyHorizon{0.6f, 0.7f, 0.85f};
        core::Float3 skyZenith{0.15f, 0.3f, 0.65f};
        core::Float3 skyGround{0.3f, 0.28f, 0.25f};
        f32 sunIntensity = 1.0f;
        f32 sunAngularSize = 0.5f;
        f32 turbidity = 3.0f;
        f32 iblDiffuseIntensity = 1.0f;
        f32 iblSpecularIntensity = 1.0f;
    };

    // The sun, filled whole by the light extraction from the first shadow-casting directional light.
    struct SunShadow
    {
        core::Float3 sunDirection{0.0f, -1.0f, 0.0f};
        bool hasSun = false;
        f32 sunNormalBias = 0.02f;
        f32 sunDepthBias = 0.0009f;
        f32 sunShadowStrength = 1.0f;
    };

    class ExtractFrame
    {
    public:
        static constexpr u64 kDefaultBlockSize = 65536;

        // Empty; blocks come from `allocator` (not owned) as items need them.
        explicit ExtractFrame(core::Allocator* allocator);
        // Every block goes back to the allocator.
        ~ExtractFrame();
        ExtractFrame(const ExtractFrame&) = delete;
        ExtractFrame& operator=(const ExtractFrame&) = delete;

        // Empties the record lists (capacity kept), restores the scene-wide defaults and rewinds
        // the arena to its first block; the blocks stay allocated.
        void Reset();
        // Bytes from the arena (alignment a power of two, at most 16); null when it cannot grow.
        // The common case, room in the current block, is inline: extraction takes one item at a time.
        void* Allocate(u64 size, u64 alignment)
        {
            if (m_currentBlock < m_blocks.Size() && alignment != 0)
            {
                const Block& block = m_blocks[m_currentBlock];
                const u64 offset = (m_usedInBlock + (alignment - 1)) & ~(alignment - 1);
                // Blocks are taken at 16-byte alignment, so aligning the offset aligns the address.
                if (offset + size <= block.size)
                {
                    m_usedInBlock = offset + size;
                    return block.pointer + offset;
                }
            }
            return AllocateSlow(size, alignment);
        }
        // Appends a block of `size` bytes; false when the allocator refuses.
        bool AddBlock(u64 size);
        // A default item from the arena; null when the arena cannot grow.
        RenderItem* NewItem();
        // Appends the item; null is ignored.
        void AddItem(RenderItem* item)
        {
            if (item != nullptr)
                m_items.PushBack(item);
        }
        // Room for `count` more items in the list.
        void ReserveItems(u64 count) { m_items.Reserve(m_items.Size() + count); }
        void AddLight(const LightRecord& light) { m_lights.PushBack(light); }
        void AddShadowRequest(const ShadowRequest& request) { m_shadowRequests.PushBack(request); }
        void AddDecal(const DecalRecord& decal) { m_decals.PushBack(decal); }
        void AddProbe(const ProbeRecord& probe) { m_probes.PushBack(probe); }

        void SetAmbient(f32 r, f32 g, f32 b) { m_ambient = core::Float3(r, g, b); }
        void SetSky(const SkyRecord& sky) { m_sky = sky; }
        void SetSunShadow(const SunShadow& sun) { m_sun = sun; }
        void SetShadowSettings(f32 distance, f32 split, f32 fade);
        void SetCameraPosition(core::Float3 position);
        void SetEnvironmentTimes(f32 time, f32 previousTime);
        void SetSceneId(u64 id) { m_sceneId = id; }
        void SetShadowDistance(f32 distance) { m_shadowDistance = distance; }
        // No sun, no shadow requests, and every light without a shadow slot.
        void DisableShadows();

        core::Span<RenderItem* const> Items() const { return m_items.AsSpan(); }
        core::Span<const LightRecord> Lights() const { return m_lights.AsSpan(); }
        core::Span<const ShadowRequest> ShadowRequests() const { return m_shadowRequests.AsSpan(); }
        core::Span<const DecalRecord> Decals() const { return m_decals.AsSpan(); }
        core::Span<const ProbeRecord> Probes() const { return m_probes.AsSpan(); }
        core::Float3 Ambient() const { return m_ambient; }
        const SkyRecord& Sky() const { return m_sky; }
        const SunShadow& Sun() const { return m_sun; }
        f32 ShadowDistance() const { return m_shadowDistance; }
        f32 ShadowCascadeSplit() const { return m_shadowCascadeSplit; }
        f32 ShadowFadeDistance() const { return m_shadowFadeDistance; }
        core::Float3 CameraPosition() const { return m_cameraPosition; }
        bool CameraPositionValid() const { return m_cameraPositionValid; }
        f32 EnvironmentTime() const { return m_environmentValueA; }
        f32 EnvironmentPreviousTime() const { return m_environmentValueB; }
        bool EnvironmentTimesSet() const { return m_environmentValuesSet; }
        u64 SceneId() const { return m_sceneId; }

        // The arena's blocks (for inspection).
        struct Block
        {
            u8* pointer = nullptr;
            u64 size = 0;
        };
        core::Span<const Block> Blocks() const { return m_blocks.AsSpan(); }
        u64 CurrentBlock() const { return m_currentBlock; }
        u64 UsedInBlock() const { return m_usedInBlock; }

    private:
        void ResetState();
        void* AllocateSlow(u64 size, u64 alignment);

        core::Allocator* m_allocator;
        core::Array<Block> m_blocks;
        u64 m_defaultBlockSize = kDefaultBlockSize;
        u64 m_currentBlock = 0;
        u64 m_usedInBlock = 0;
        core::Array<RenderItem*> m_items;
        core::Array<LightRecord> m_lights;
        core::Array<ShadowRequest> m_shadowRequests;
        core::Array<DecalRecord> m_decals;
        core::Array<ProbeRecord> m_probes;
        core::Float3 m_ambient;
        SkyRecord m_sky;
        SunShadow m_sun;
        f32 m_shadowDistance = 300.0f;
        f32 m_shadowCascadeSplit = 0.5f;
        f32 m_shadowFadeDistance = 40.0f;
        core::Float3 m_cameraPosition;
        bool m_cameraPositionValid = false;
        f32 m_environmentValueA = 0.0f;
        f32 m_environmentValueB = 0.0f;
        bool m_environmentValuesSet = false;
        u64 m_sceneId = 0;
    };
} // namespace render
