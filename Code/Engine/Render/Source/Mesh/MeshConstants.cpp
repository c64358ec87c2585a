/*
 * Fills the constant blocks that mesh shaders read: one per view, one per object for forward or
 * depth drawing, and one for shadow views. The functions hold no state; they turn plain inputs
 * into a struct the caller owns. A fill begins by zeroing its output, so a field that a branch
 * skips reads as zero unless a default was written for it first.
 */
#include "Render/Mesh/MeshConstants.h"

#include <cstring>

namespace render
{
    namespace
    {
        // The size comes from the matrix's own array, so out needs room for its sixteen floats.
        void CopyMatrix(f32* out, const core::Float4x4& m) { std::memcpy(out, m.m, sizeof(m.m)); }
        void CopyRow(f32* out, const core::Float4& v)
        {
            out[0] = v.x;
            out[1] = v.y;
            out[2] = v.z;
            out[3] = v.w;
        }
    } // namespace

    void FillMeshViewConstants(const MeshViewInputs& in, MeshViewConstants& out)
    {
        std::memset(&out, 0, sizeof(out));
        // Must come after the memset, which would wipe it. The shadow branch below replaces the 40
        // when the view has shadows.
        out.shadowDistance = 40.0f;
        CopyMatrix(out.viewProjection, in.viewProjection);
        CopyMatrix(out.view, in.view);
        out.cameraPosition[0] = in.cameraPosition.x;
        out.cameraPosition[1] = in.cameraPosition.y;
        out.cameraPosition[2] = in.cameraPosition.z;
        out.lightCount = static_cast<f32>(in.lightCount);
        out.firstLight = in.firstLight;
        // Without clusters the origin, grid and depth fields keep the zeros from the memset.
        if (in.hasClusters)
        {
            out.viewportOrigin[0] = in.viewportOrigin[0];
            out.viewportOrigin[1] = in.viewportOrigin[1];
            out.clusterGrid[0] = in.clusterTiles[0];
            out.clusterGrid[1] = in.clusterTiles[1];
            out.clusterGrid[2] = in.clusterSlices;
            out.clusterGrid[3] = in.clusterTileSize;
            for (int i = 0; i < 4; ++i)
                out.clusterDepth[i] = in.clusterDepth[i];
        }
        // && binds tighter than ?:, so the value goes through only when an environment is present
        // and complete; otherwise -1 is sent.
        out.environmentValue = in.environment && in.environmentComplete ? in.environmentValue : -1.0f;
        out.ambient[0] = in.ambient.x;
        out.ambient[1] = in.ambient.y;
        out.ambient[2] = in.ambient.z;
        if (in.hasShadows)
        {
            // Matrices are packed sixteen floats apart, so cascade 2 starts at float 32. Without
            // shadows cascadeCount stays 0.
            for (int i = 0; i < 4; ++i)
                CopyMatrix(out.cascades + i * 16, in.cascades[i]);
            out.cascadeCount = 4.0f;
            CopyRow(out.cascadeSplits, in.cascadeSplits);
            CopyRow(out.cascadeParams, in.cascadeParams);
            out.shadowBias[0] = in.shadowBias[0];
            out.shadowBias[1] = in.shadowBias[1];
            out.cascadeValue = static_cast<f32>(in.cascadeValue);
            out.shadowDistance = in.shadowDistance;
        }
        // The index is relative to a base, so index 3 with base 16 is sent as 19.
        out.localShadowIndex = in.localShadowIndex + in.localShadowBase;
        CopyMatrix(out.secondary, in.secondary);
        CopyRow(out.secondaryRow, in.secondaryRow);
        out.passThrough[0] = in.passThrough[0];
        out.passThrough[1] = in.secondPassThrough ? in.passThrough[1] : 0u;
        out.clipFlag = in.deviceFlag ? 1.0f : -1.0f;
        out.passThroughByte = in.passThroughByte;
        out.last[0] = in.last[0];
        out.last[1] = in.last[1];
        out.sceneParams[0] = in.sceneParams[0];
        out.sceneParams[1] = in.sceneParams[1];
    }

    void FillForwardObject(const core::Float4x4& world, const core::Float4x4& previous, const core::Float4& tint,
                           u32 boneOffset, u32 previousBoneOffset, f32 fade, MeshObjectConstants& out)
    {
        std::memset(&out, 0, sizeof(out));
        CopyMatrix(out.world, world);
        CopyMatrix(out.previous, previous);
        CopyRow(out.tint, tint);
        // words[2] and words[3] stay zero here; the depth variant puts its ids there.
        out.words[0] = boneOffset;
        out.words[1] = previousBoneOffset;
        out.fade[0] = fade;
    }

    void FillDepthObject(const core::Float4x4& world, const core::Float4& tint, u32 boneOffset, u32 entityIndex,
                         u32 entityHigh, MeshObjectConstants& out)
    {
        std::memset(&out, 0, sizeof(out));
        CopyMatrix(out.world, world);
        // The current transform doubles as the previous one, so the two matrices show no motion.
        // words[1] and the fade stay zero.
        CopyMatrix(out.previous, world);
        CopyRow(out.tint, tint);
        out.words[0] = boneOffset;
        out.words[2] = PickIdOf(entityIndex);
        out.words[3] = entityHigh;
    }

    void FillShadowViewConstants(const core::Float4x4& viewProjection, const core::Float3& cameraPosition,
                                 bool hasRenderView, f32 sceneParam, bool ids, MeshShadowViewConstants& out)
    {
        std::memset(&out, 0, sizeof(out));
        CopyMatrix(out.viewProjection, viewProjection);
        // With ids set the two rows trade places: the camera moves to row5 and the parameter to
        // row4.
        f32* cameraRow = ids ? out.row5 : out.row4;
        f32* paramRow = ids ? out.row4 : out.row5;
        cameraRow[0] = cameraPosition.x;
        cameraRow[1] = cameraPosition.y;
        cameraRow[2] = cameraPosition.z;
        if (!ids)
        {
            // The integer's bits are copied into the float slot unconverted, so the shader has to
            // read them as an integer; as a float, 1u would be a tiny denormal and not 1.0.
            u32 flag = hasRenderView ? 1u : 0u;
            std::memcpy(&cameraRow[3], &flag, 4);
        }
        paramRow[0] = sceneParam;
    }
} // namespace render
