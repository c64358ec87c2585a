#pragma once
// The uniform blocks and per-instance records the mesh programs ("forward", "shadow_depth",
// "pick_ids") read, byte for byte, and the functions that fill them from plain inputs. The
// programs declare the same layouts; every offset below is part of that interface.

#include "Core/Math/Float4x4.h"
#include "Core/Math/Vector.h"

#include <cstddef>

namespace render
{
    // One "mesh.view" slot per forward Draw call.
    struct MeshViewConstants
    {
        f32 viewProjection[16];
        f32 view[16];
        f32 cascades[64];
        f32 cameraPosition[3];
        f32 lightCount;
        u32 firstLight;
        u32 viewportOrigin[2];
        f32 environmentValue;
        u32 clusterGrid[4]; // tiles x, tiles y, depth slices, tile size
        f32 clusterDepth[4]; // near, far, scale, bias
        f32 ambient[3];
        f32 cascadeCount;
        f32 cascadeSplits[4];
        f32 cascadeParams[4];
        f32 shadowBias[2];
        f32 cascadeValue;
        u32 localShadowIndex;
        f32 secondary[16];
        f32 secondaryRow[4];
        u32 passThrough[2];
        u32 zero0[2];
        f32 shadowDistance;
        f32 clipFlag;
        u32 zero1[2];
        u32 passThroughByte;
        u32 zero2[3];
        f32 last[2];
        f32 sceneParams[2];
    };
    static_assert(sizeof(MeshViewConstants) == 656);
    static_assert(offsetof(MeshViewConstants, cameraPosition) == 384);
    static_assert(offsetof(MeshViewConstants, environmentValue) == 412);
    static_assert(offsetof(MeshViewConstants, ambient) == 448);
    static_assert(offsetof(MeshViewConstants, localShadowIndex) == 508);
    static_assert(offsetof(MeshViewConstants, secondary) == 512);
    static_assert(offsetof(MeshViewConstants, passThrough) == 592);
    static_assert(offsetof(MeshViewConstants, shadowDistance) == 608);
    static_assert(offsetof(MeshViewConstants, passThroughByte) == 624);
    static_assert(offsetof(MeshViewConstants, last) == 640);
    static_assert(offsetof(MeshViewConstants, sceneParams) == 648);

    // What the view block is filled from; the renderer takes it from the composer's draw context.
    struct MeshViewInputs
    {
        core::Float4x4 viewProjection;
        core::Float4x4 view;
        core::Float4x4 secondary;
        core::Float4 secondaryRow;
        core::Float3 cameraPosition;
        core::Float3 ambient;
        // Lights already clamped to the ring's limit.
        u32 lightCount = 0;
        u32 firstLight = 0;
        bool hasShadows = false;
        core::Float4x4 cascades[4];
        core::Float4 cascadeSplits;
        core::Float4 cascadeParams;
        f32 shadowBias[2] = {0.0f, 0.0f};
        u32 cascadeValue = 0;
        f32 shadowDistance = 40.0f;
        bool hasClusters = false;
        u32 viewportOrigin[2] = {0, 0};
        u32 clusterTiles[2] = {0, 0};
        u32 clusterSlices = 24;
        u32 clusterTileSize = 16;
        f32 clusterDepth[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        // The environment value counts only with the flag and all three environment resources.
        bool environment = false;
        bool environmentComplete = false;
        f32 environmentValue = 0.0f;
        u32 localShadowIndex = 0;
        u32 localShadowBase = 0;
        u32 passThrough[2] = {0, 0};
        bool secondPassThrough = false;
        bool deviceFlag = false;
        u8 passThroughByte = 0;
        f32 last[2] = {0.0f, 0.0f};
        f32 sceneParams[2] = {0.0f, 0.0f};
    };
    void FillMeshViewConstants(const MeshViewInputs& in, MeshViewConstants& out);

    // One "mesh.object" slot per non-instanced draw (176 bytes bound).
    struct MeshObjectConstants
    {
        f32 world[16];
        f32 previous[16];
        f32 tint[4];
        u32 words[4];
        f32 fade[4];
    };
    static_assert(sizeof(MeshObjectConstants) == 176);

    // Forward column: last frame's transform (or the world transform), bone offsets, fade.
    void FillForwardObject(const core::Float4x4& world, const core::Float4x4& previous, const core::Float4& tint,
                           u32 boneOffset, u32 previousBoneOffset, f32 fade, MeshObjectConstants& out);
    // Depth and id column: the world transform twice, the bone offset and the entity id (index + 1,
    // and the handle's high word).
    void FillDepthObject(const core::Float4x4& world, const core::Float4& tint, u32 boneOffset, u32 entityIndex,
                         u32 entityHigh, MeshObjectConstants& out);

    // One "mesh.shadowView" slot per depth, shadow or pick call.
    struct MeshShadowViewConstants
    {
        f32 viewProjection[16];
        f32 row4[4];
        f32 row5[4];
    };
    static_assert(sizeof(MeshShadowViewConstants) == 96);
    void FillShadowViewConstants(const core::Float4x4& viewProjection, const core::Float3& cameraPosition,
                                 bool hasRenderView, f32 sceneParam, bool ids, MeshShadowViewConstants& out);

    // One "mesh.instances" record per instance of a batch.
    struct MeshInstanceRecord
    {
        f32 world[16];
        f32 previous[16];
        f32 tint[4];
    };
    static_assert(sizeof(MeshInstanceRecord) == 144);

    // The per-instance vertex stream of a batch: the instance slot, then two bone offsets and the
    // fade (forward), two bone offsets and 0 (depth), or the bone offset and the entity id (ids).
    struct MeshInstanceOffsets
    {
        u32 slot;
        u32 a;
        u32 b;
        u32 c;
    };
    static_assert(sizeof(MeshInstanceOffsets) == 16);

    // The entity id the pick target holds: index + 1 (0 is nothing).
    inline u32 PickIdOf(u32 entityIndex) { return entityIndex + 1u; }
} // namespace render
