// The terrain grid (vertices, per-level indices with skirts) and the byte layouts of the records
// the "terrain", "terrain_depth" and "terrain_pick" programs read.

#include "Core/Math/Math.h"
#include "Render/Compose/SceneDrawContext.h"
#include "Terrain/TerrainRenderer.h"

#include <cstring>

namespace terrain
{
    namespace
    {
        // 64 quads need 65 vertices a side. The skirt copies start at 65 * 65 = 4225; the holed
        // chunk indices use the same numbering, so both must change together.
        constexpr u32 kSide = 65;
        constexpr u32 kSkirt = kSide * kSide;

        // Copying bytes works for any alignment of the target; the caller must provide the room.
        void Put(u8* out, u32 offset, const void* data, u32 size) { std::memcpy(out + offset, data, size); }
        void PutF(u8* out, u32 offset, f32 value) { Put(out, offset, &value, 4); }
        void PutU(u8* out, u32 offset, u32 value) { Put(out, offset, &value, 4); }
        void PutM(u8* out, u32 offset, const core::Float4x4& m) { Put(out, offset, m.m, 64); }
    } // namespace

    // A level out of range gives 0, which makes its index count 0 as well and keeps the shift
    // small.
    u32 GridQuadsPerSide(u32 lod) { return lod < kTerrainLods ? 64u >> lod : 0u; }

    u32 GridInteriorIndexCount(u32 lod)
    {
        u32 q = GridQuadsPerSide(lod);
        // Two triangles per quad: level 0 gives 6 * 64 * 64 = 24576. BuildGridIndices writes that
        // many before its skirts, so this is also where the skirts begin.
        return 6u * q * q;
    }

    void BuildGridVertices(core::Array<GridVertex>& out)
    {
        out.Clear();
        out.Reserve(kGridVertexCount);
        // Layer 0 is the surface and layer 1 repeats its positions for the skirt, told apart by
        // the third value. The indices below depend on this order.
        for (u32 layer = 0; layer < 2; ++layer)
            for (u32 z = 0; z < kSide; ++z)
                for (u32 x = 0; x < kSide; ++x)
                    out.PushBack(GridVertex{static_cast<f32>(x) / 64.0f, static_cast<f32>(z) / 64.0f, static_cast<f32>(layer)});
    }

    // Here a and b lie on the surface edge, a2 and b2 are their skirt twins. Both windings are
    // written, so culling cannot hide the skirt from one side.
    void AddSkirtQuad(core::Array<u32>& out, u32 a, u32 b, u32 a2, u32 b2)
    {
        const u32 values[12] = {a, a2, b2, a, b2, b, a, b2, a2, a, b, b2};
        for (u32 v : values)
            out.PushBack(v);
    }

    void BuildGridIndices(u32 lod, core::Array<u32>& out)
    {
        out.Clear();
        if (lod >= kTerrainLods)
            return;
        const u32 s = 1u << lod;
        const u32 q = 64u / s;
        // Six indices per quad, plus 12 for each of the q pieces along four edges.
        out.Reserve(6 * q * q + 48 * q);
        for (u32 r = 0; r < q; ++r)
            for (u32 c = 0; c < q; ++c)
            {
                // Corners lie s vertices apart, so coarser levels share one vertex buffer: the
                // first quad at level 1 uses 0, 2, 130 and 132.
                u32 tl = (r * s) * kSide + c * s, tr = tl + s;
                u32 bl = ((r + 1) * s) * kSide + c * s, br = bl + s;
                const u32 quad[6] = {tl, bl, br, tl, br, tr};
                for (u32 v : quad)
                    out.PushBack(v);
            }
        for (u32 g = 0; g < 64; g += s)
        {
            u32 f = g + s;
            AddSkirtQuad(out, g, f, g + kSkirt, f + kSkirt);
            // 4160 = 64 * 65 is the first vertex of the last row and 8385 = 4160 + 4225 its skirt
            // twin; likewise 4289 = 64 + 4225 below.
            AddSkirtQuad(out, 4160 + g, 4160 + f, 8385 + g, 8385 + f);
            AddSkirtQuad(out, 65 * g, 65 * f, 65 * g + kSkirt, 65 * f + kSkirt);
            AddSkirtQuad(out, 65 * g + 64, 65 * f + 64, 65 * g + 4289, 65 * f + 4289);
        }
    }

    core::Float3 TerrainSunDirection(core::Span<const render::LightRecord> lights, f32* intensity)
    {
        // 0.9974 is the squared length of (0.35, 0.82, 0.45), so the default direction has unit
        // length.
        const f32 l = core::Math::Sqrt(0.9974f);
        core::Float3 sun(0.35f / l, 0.82f / l, 0.45f / l);
        if (intensity != nullptr)
            *intensity = 1.0f;
        for (const render::LightRecord& light : lights)
        {
            // The first light with a type below 0.5 is taken as the sun, and the break below
            // ignores later ones.
            if (light.type >= 0.5f)
                continue;
            f32 length = core::Float3::Length(light.direction);
            // The direction is flipped to point towards the light. One of almost no length keeps
            // the default, which avoids dividing by nearly zero.
            if (length > 0.0001f)
                sun = core::Float3(-light.direction.x / length, -light.direction.y / length, -light.direction.z / length);
            // Scales by the mean of the colour channels: intensity 3 with colour (1, 0.8, 0.6)
            // gives 3 * 2.4 / 3 = 2.4.
            if (intensity != nullptr)
                *intensity = light.intensity * (light.color.x + light.color.y + light.color.z) / 3.0f;
            break;
        }
        return sun;
    }

    void WriteTerrainViewConstants(const TerrainRenderItem& item, const render::SceneDrawContext& context, core::Float3 sunDirection,
                                   f32 sunIntensity, bool headless, u8* out)
    {
        // Whatever is not written below reads as zero, such as the cascade values when there are
        // none. The offsets are shared with the shader programs, so a field can move only on both
        // sides.
        std::memset(out, 0, kTerrainViewBytes);
        PutM(out, 0, item.world);
        PutM(out, 64, context.viewProjection);
        PutM(out, 128, context.viewMatrix);
        PutM(out, 192, context.previousViewProjection);
        const bool shadows = context.cascades.valid;
        if (shadows)
            for (u32 c = 0; c < render::CascadeSet::kCascades; ++c)
                PutM(out, 256 + 64 * c, context.cascades.viewProjection[c]);
        PutF(out, 512, sunDirection.x);
        PutF(out, 516, sunDirection.y);
        PutF(out, 520, sunDirection.z);
        // The view's scalars: the camera position; the aux vector: ambient colour and sun intensity.
        PutF(out, 528, context.cameraPosition.x);
        PutF(out, 532, context.cameraPosition.y);
        PutF(out, 536, context.cameraPosition.z);
        PutF(out, 544, context.ambientColor.x);
        PutF(out, 548, context.ambientColor.y);
        PutF(out, 552, context.ambientColor.z);
        PutF(out, 556, sunIntensity);
        if (shadows)
        {
            for (u32 c = 0; c < 4; ++c)
            {
                PutF(out, 560 + 4 * c, context.cascades.splitFar[c]);
                PutF(out, 576 + 4 * c, context.cascades.texelSize[c]);
            }
            PutF(out, 592, 4.0f);
            PutF(out, 596, static_cast<f32>(context.firstCascadeLayer));
            PutF(out, 600, context.cascades.sunNormalBias);
            PutF(out, 604, context.cascades.sunDepthBias);
            PutF(out, 608, context.cascades.fadeDistance);
            PutF(out, 656, context.cascades.sunShadowStrength);
        }
        // Written with or without shadows, so the shader sees 1 or -1 and not the cleared zero.
        PutF(out, 612, headless ? 1.0f : -1.0f);
        PutF(out, 616, item.heightBlendContrast);
        PutU(out, 620, item.baseHeightView != nullptr || item.palette.height != nullptr ? 1u : 0u);
        PutF(out, 624, static_cast<f32>(item.paletteLayerCount));
        // Needs both splat maps, the albedo array and at least one layer; if one is missing, the
        // flag is 0.
        bool splat = item.splatWeightsView != nullptr && item.splatIndicesView != nullptr && item.palette.albedo != nullptr &&
                     item.paletteLayerCount > 0;
        PutU(out, 628, splat ? 1u : 0u);
        PutF(out, 632, item.baseTileScale);
        PutU(out, 636, item.baseAlbedoView != nullptr ? 1u : 0u);
        PutU(out, 640, item.palette.mask != nullptr ? 1u : 0u);
        // Both matrices carry their frame's jitter; the velocity takes the step between them out.
        PutF(out, 644, context.jitter.x - context.previousJitter.x);
        PutF(out, 648, context.jitter.y - context.previousJitter.y);
    }

    void WriteTerrainDepthConstants(const TerrainRenderItem& item, const render::SceneDrawContext& context, u8* out)
    {
        // Clears a block as large as the view constants and puts both matrices at the same offsets
        // as there.
        std::memset(out, 0, kTerrainViewBytes);
        PutM(out, 0, item.world);
        PutM(out, 64, context.viewProjection);
    }

    void WriteTerrainPickConstants(const TerrainRenderItem& item, const render::SceneDrawContext& context, u8* out)
    {
        std::memset(out, 0, kTerrainPickBytes);
        PutM(out, 0, item.world);
        PutM(out, 64, context.viewProjection);
        // The low half is stored plus one, so entity 0 writes 1 and differs from a cleared zero.
        // Whoever reads it back must subtract that one; the high half is stored unchanged.
        PutU(out, 128, static_cast<u32>(item.entity) + 1u);
        PutU(out, 132, static_cast<u32>(item.entity >> 32));
    }

    void WriteTerrainChunkConstants(const TerrainRenderItem& item, const VegetationChunk& chunk, u8* out)
    {
        std::memset(out, 0, kTerrainChunkBytes);
        const core::AABB& b = chunk.bounds;
        PutF(out, 0, b.min.x);
        PutF(out, 4, b.min.z);
        PutF(out, 8, b.max.x - b.min.x);
        PutF(out, 12, b.max.z - b.min.z);
        PutF(out, 16, static_cast<f32>(chunk.x0));
        PutF(out, 20, static_cast<f32>(chunk.z0));
        PutF(out, 24, 64.0f);
        PutF(out, 28, 64.0f);
        PutF(out, 32, item.minY);
        PutF(out, 36, item.maxY);
        PutF(out, 40, static_cast<f32>(item.heightfieldSize));
        PutF(out, 44, static_cast<f32>(item.heightfieldSize));
        // Half the chunk's height span, but at least 1: a span of 10 gives 5, and a flat chunk
        // gives 1 instead of 0.
        f32 half = (b.max.y - b.min.y) * 0.5f;
        PutF(out, 48, half > 1.0f ? half : 1.0f);
        PutU(out, 52, 0u);
    }
} // namespace terrain
