/*
 * Prepares shadow rendering for each composed scene: it gathers casters, notes where they changed,
 * builds light matrices, assigns atlas tiles and draws casters into them. A scene's Begin comes
 * first each frame, then CollectShadowCasters, then AllocateShadowTiles over all scenes, because
 * the tile pass reads the dirty spheres the first two leave behind. Static lights keep their tiles
 * between frames, and a countdown per tile says how many more frames must redraw it; realtime
 * tiles are listed anew each time. ComputeCascades works apart from the atlas and fits four sun
 * matrices to the camera. DrawShadowCasters takes the sorted casters with any of these matrices,
 * culls them and replays the resulting packets.
 */
#include "Render/Compose/ShadowSetup.h"

#include "Core/Math/Frustum.h"
#include "Core/Math/Math.h"
#include "Render/Compose/BundleRecorder.h"
#include "Render/Core/ExtractFrame.h"
#include "Rhi/Interfaces.h"

#include <cmath>

namespace render
{
    namespace
    {
        // Each atlas layer is a grid of 4 by 4 tiles, so this limit applies to realtime and static
        // tiles separately. It must agree with the 4s used for the atlas size and the tile
        // positions in AllocateShadowTiles.
        constexpr u32 kMaxTiles = 16;
        // Counts views over all scenes together, including the placeholder views of lights that
        // got no tile.
        constexpr u32 kMaxShadowViews = 64;
        // About 100 degrees in radians. A cube face needs only 90, so neighbouring faces overlap
        // and a lookup slightly past a seam still lands on rendered depth.
        constexpr f32 kPointFov = 1.745f;

        // Packs the bounds as center in xyz and radius in w, the layout SphereListTouches and the
        // culling code expect.
        core::Float4 Sphere(const RenderItem& item)
        {
            return core::Float4(item.boundsCenter.x, item.boundsCenter.y, item.boundsCenter.z, item.boundsRadius);
        }

        // (v, 1) x m as a row vector.
        core::Float4 TransformPoint(core::Float3 v, const core::Float4x4& m)
        {
            // The translation sits in elements 12 to 14. The w result is returned undivided, so a
            // caller using a projective matrix has to divide by it.
            const f32* a = m.m;
            return core::Float4(v.x * a[0] + v.y * a[4] + v.z * a[8] + a[12], v.x * a[1] + v.y * a[5] + v.z * a[9] + a[13],
                                v.x * a[2] + v.y * a[6] + v.z * a[10] + a[14], v.x * a[3] + v.y * a[7] + v.z * a[11] + a[15]);
        }

        // Gives a zero vector for inputs no longer than about 1e-6, which avoids a division by
        // zero.
        core::Float3 UnitOrZero(core::Float3 v)
        {
            f32 lengthSquared = core::Float3::LengthSquared(v);
            if (lengthSquared <= 1e-12f)
                return core::Float3();
            return core::Float3::Div(v, std::sqrt(lengthSquared));
        }

        // Indexed by cube face in the order +X, -X, +Y, -Y, +Z, -Z. A point light's six
        // consecutive tiles and views follow this same order.
        const core::Float3 kFaceDirections[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        // The two Y faces need an up vector along Z, since an up parallel to the view direction
        // gives no usable basis.
        const core::Float3 kFaceUps[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};

        // FNV-1a 64 with each value XORed in before the multiplication.
        struct Fnv
        {
            u64 hash = 14695981039346656037ull;
            void Mix(u64 value)
            {
                hash ^= value;
                hash *= 1099511628211ull;
            }
            // Keeps three decimals and cuts off the rest, so 1.2345 mixes in as 1234 and tiny
            // float noise often leaves the hash alone. The step through i64 lets negative values
            // wrap to u64 in a defined way.
            void MixScaled(f32 value) { Mix(static_cast<u64>(static_cast<i64>(value * 1000.0f))); }
        };
    } // namespace

    ComposerScene::ComposerScene(core::Allocator* allocator)
        : casters(allocator), casterSpheres(allocator), dirtySpheres(allocator), lastDirtySpheres(allocator),
          idMaps{core::HashMap<u64, core::Float4>(allocator), core::HashMap<u64, core::Float4>(allocator)}, staticTiles(allocator),
          tilesToRender(allocator), countdowns(allocator)
    {
    }

    // Resets what belongs to one frame but leaves idMaps, countdowns and signature, which carry
    // the static tile cache across frames. Call it once per frame and before CollectShadowCasters:
    // the dirty spheres still held here are last frame's, and they must be copied before they are
    // cleared.
    void ComposerScene::Begin(ExtractFrame* newFrame)
    {
        frame = newFrame;
        lastDirtySpheres.Clear();
        for (const core::Float4& sphere : dirtySpheres)
            lastDirtySpheres.PushBack(sphere);
        casters.Clear();
        casterSpheres.Clear();
        dirtySpheres.Clear();
        dirtyCount = 0;
        tilesToRender.Clear();
        firstShadowView = 0;
        environment = nullptr;
    }

    // Spheres that just touch count as a hit, and an empty list gives false.
    bool SphereListTouches(core::Float3 center, f32 radius, core::Span<const core::Float4> spheres)
    {
        for (const core::Float4& s : spheres)
        {
            f32 distance = core::Float3::Length(core::Float3::Sub(center, core::Float3(s.x, s.y, s.z)));
            if (distance <= radius + s.w)
                return true;
        }
        return false;
    }

    // Fills casters in draw order and dirtySpheres with the places where static shadows may have
    // become stale. Movement is found by comparing each entity's sphere with the one stored on the
    // previous call, so it should run once per frame.
    void CollectShadowCasters(ComposerScene& scene, const ExtractFrame& frame, core::Array<RenderView::DrawEntry>& scratch)
    {
        // 1.
        scene.casters.Clear();
        scene.dirtySpheres.Clear();
        scene.dirtyCount = 0;
        bool anyStatic = false;
        for (const ShadowRequest& request : frame.ShadowRequests())
            anyStatic = anyStatic || request.isStatic;
        // Swaps the two maps without copying: the one filled last time becomes previous. Without a
        // static light current stays empty, so when a static light next appears, each tracked
        // caster counts as new and is marked dirty.
        scene.currentMap ^= 1u;
        core::HashMap<u64, core::Float4>& current = scene.idMaps[scene.currentMap];
        core::HashMap<u64, core::Float4>& previous = scene.idMaps[scene.currentMap ^ 1u];
        current.Clear();

        // 2. Opaque and masked items that cast shadows.
        for (RenderItem* item : frame.Items())
        {
            if (item == nullptr || item->phase >= 2 || item->flagB == 0)
                continue;
            // Puts phase above the low 24 bits of stateKey, so sorting groups by phase first and
            // by state within it. Phase 1 with stateKey 5 gives 0x1000005000000.
            u64 key = ((static_cast<u64>(item->phase) << 24) | (item->stateKey & 0xFFFFFFu)) << 24;
            core::Float4 sphere = Sphere(*item);
            // A skinned caster can change shape while its bounds stay equal, so it is dirty each
            // frame and bypasses the maps. If it was tracked before, it is now absent from current
            // and step 3 also marks its old sphere.
            if (item->flagA == 1 && item->skinMatrices != nullptr && item->skinMatrixCount != 0)
            {
                scene.dirtySpheres.PushBack(sphere);
                ++scene.dirtyCount;
            }
            else if (anyStatic && item->entity != 0)
            {
                current.InsertOrAssign(item->entity, sphere);
                const core::Float4* old = previous.Find(item->entity);
                if (old == nullptr)
                    scene.dirtySpheres.PushBack(sphere);
                else if (!core::Float4::Equals(*old, sphere))
                {
                    // Both places matter: the new sphere needs a shadow drawn, and the old one
                    // still has a shadow in the cached tiles that must go.
                    scene.dirtySpheres.PushBack(sphere);
                    scene.dirtySpheres.PushBack(*old);
                }
            }
            scene.casters.PushBack(RenderView::DrawEntry{key, item});
        }

        // 3. Casters that went leave their old sphere dirty.
        if (anyStatic)
        {
            for (usize slot = 0; slot < previous.Capacity(); ++slot)
            {
                if (previous.StateAt(slot) != core::HashMap<u64, core::Float4>::kOccupied)
                    continue;
                const auto& entry = previous.EntryAt(slot);
                if (!current.Contains(entry.key))
                    scene.dirtySpheres.PushBack(entry.value);
            }
        }

        // 4. and 5.
        RadixSortByKey(scene.casters, scratch);
        // Built only after the sort, so that casterSpheres[i] belongs to casters[i].
        // DrawShadowCasters relies on that pairing when it culls.
        scene.casterSpheres.Clear();
        for (const RenderView::DrawEntry& caster : scene.casters)
            scene.casterSpheres.PushBack(Sphere(*caster.item));
    }

    // Hashes the static lights in request order, so reordering them changes the result as well.
    // The biases are left out: they go into the ShadowView, not into the tile that is rendered, so
    // changing them needs no redraw.
    u64 ShadowLightSignature(const ExtractFrame& frame)
    {
        Fnv fnv;
        for (const ShadowRequest& r : frame.ShadowRequests())
        {
            if (!r.isStatic)
                continue;
            fnv.Mix(static_cast<u64>(static_cast<i64>(static_cast<f32>(r.type) * 1000.0f)));
            const f32 values[8] = {r.position.x, r.position.y, r.position.z, r.direction.x, r.direction.y, r.direction.z, r.range, r.outerAngle};
            for (f32 value : values)
                fnv.MixScaled(value);
        }
        return fnv.hash;
    }

    // Builds the matrix for one square tile together with the scale and offset that locate it in
    // the atlas. The optional texelSize receives the width of one texel at distance 1 from the
    // light, for the caller to scale the normal bias with.
    ShadowView ShadowPerspective(const core::Float4x4& lookAt, f32 range, f32 fov, u32 tile, u32 atlasSize, u32 tileSize, f32* texelSize)
    {
        f32 r = range > 0.2f ? range : 0.2f;
        // The near plane is 5 percent of the range but at least 0.2. Range 10 gives 0.5; range 4
        // and below use the floor.
        f32 nearPlane = 0.05f * r > 0.2f ? 0.05f * r : 0.2f;
        ShadowView view;
        view.viewProjection = core::Float4x4::Mul(lookAt, core::Float4x4::Perspective(fov, 1.0f, nearPlane, r));
        f32 scale = atlasSize > 0 ? static_cast<f32>(tileSize) / static_cast<f32>(atlasSize) : 0.0f;
        u32 perRow = tileSize > 0 ? atlasSize / tileSize : 1;
        perRow = perRow > 0 ? perRow : 1;
        view.atlasScale = core::Float2(scale, scale);
        // Offsets are fractions of the atlas. With four tiles per row the scale is 0.25, and tile
        // 6 is column 2 of row 1, giving (0.5, 0.25).
        view.atlasOffset = core::Float2(static_cast<f32>(tile % perRow) * scale, static_cast<f32>(tile / perRow) * scale);
        view.depthBias = 0.0015f;
        if (texelSize != nullptr)
            *texelSize = tileSize > 0 ? 2.0f * std::tan(fov * 0.5f) / static_cast<f32>(tileSize) : 0.0f;
        return view;
    }

    core::Float4x4 SpotLookAt(const ShadowRequest& light)
    {
        core::Float3 direction = UnitOrZero(light.direction);
        // For a steep light the up vector changes to Z, because Y would be almost parallel to the
        // view direction.
        core::Float3 up = std::fabs(light.direction.y) > 0.95f ? core::Float3(0, 0, 1) : core::Float3(0, 1, 0);
        return core::Float4x4::LookAt(light.position, core::Float3::Add(light.position, direction), up);
    }

    core::Float4x4 CubeFaceLookAt(core::Float3 position, u32 face)
    {
        // An index past the last face falls back to face 0 instead of reading outside the tables.
        face = face < 6 ? face : 0;
        return core::Float4x4::LookAt(position, core::Float3::Add(position, kFaceDirections[face]), kFaceUps[face]);
    }

    // Placeholder for a light without a tile. It keeps the list of views in step with the list of
    // requests.
    ShadowView OverflowShadowView()
    {
        ShadowView view;
        view.depthBias = 0.0015f;
        return view;
    }

    // Splits the camera's range up to shadowFar into four slices and fits an orthographic sun
    // matrix around each. The direction is the one the light travels in. The caller has to check
    // valid before using the matrices.
    CascadeSet ComputeCascades(const ViewConstants& constants, core::Float3 direction, f32 shadowFar, u32 resolution, f32 weight)
    {
        const core::Float4x4& p = constants.projection;
        bool orthographic = p(3, 3) != 0.0f;
        // Recovers near and far from the projection matrix, in which near maps to depth 1 and far
        // to depth 0. For a perspective matrix with p(2,2) = 0.01 and p(3,2) = 1.01, near is 1.01
        // / 1.01 = 1 and far is 1.01 / 0.01 = 101. When p(2,2) is 0 no far plane can be derived,
        // so the constants supply it.
        f32 projectionNear = orthographic ? (p(2, 2) != 0.0f ? (p(3, 2) - 1.0f) / p(2, 2) : 0.1f)
                                          : (p(2, 2) + 1.0f != 0.0f ? p(3, 2) / (p(2, 2) + 1.0f) : 0.1f);
        f32 projectionFar = p(2, 2) != 0.0f ? p(3, 2) / p(2, 2) : constants.far;
        // 1. The split distances: a blend of logarithmic and even steps.
        f32 n = projectionNear;
        // Keeps at least one unit of depth, so the slices cannot collapse when shadowFar is at or
        // before the near plane.
        f32 f = shadowFar > n + 1.0f ? shadowFar : n + 1.0f;
        // The logarithmic term divides by the near distance, so it uses one of at least 0.01. The
        // even term keeps the real value.
        f32 nClamped = n > 0.01f ? n : 0.01f;
        f32 splits[5];
        splits[0] = n;
        for (u32 i = 1; i <= 4; ++i)
        {
            f32 fraction = static_cast<f32>(i) / 4.0f;
            // Weight 1 is purely logarithmic and weight 0 purely even. With n = 1, f = 100 and
            // weight 0.5, the second split is 0.5 * 10 + 0.5 * 50.5 = 30.25, and the last comes
            // out at 100.
            splits[i] = weight * nClamped * std::pow(f / nClamped, fraction) + (1.0f - weight) * (n + (f - n) * fraction);
        }
        f32 farDistance = projectionFar > f ? projectionFar : f;

        // 2. The view frustum's corners: near (NDC depth 1) and far (depth 0).
        core::Float4x4 inverse = core::Float4x4::Inverse(constants.ViewProjection());
        core::Float3 nearCorners[4], farCorners[4];
        const f32 xs[4] = {-1.0f, 1.0f, 1.0f, -1.0f}, ys[4] = {1.0f, 1.0f, -1.0f, -1.0f};
        for (u32 c = 0; c < 4; ++c)
        {
            for (u32 depth = 0; depth < 2; ++depth)
            {
                core::Float4 point = TransformPoint(core::Float3(xs[c], ys[c], depth == 0 ? 1.0f : 0.0f), inverse);
                core::Float3 world(point.x, point.y, point.z);
                // The inverse of a perspective matrix yields homogeneous points. Those with w near
                // zero stay undivided to avoid huge or infinite values.
                if (std::fabs(point.w) >= 1e-6f)
                    world = core::Float3::Div(world, point.w);
                (depth == 0 ? nearCorners : farCorners)[c] = world;
            }
        }

        CascadeSet set;
        core::Float3 light = UnitOrZero(direction);
        core::Float3 up = std::fabs(direction.y) > 0.95f ? core::Float3(0, 0, 1) : core::Float3(0, 1, 0);
        f32 span = farDistance - n;
        for (u32 i = 0; i < 4; ++i)
        {
            // Turns split distances into fractions along the edges from near to far corners. Depth
            // grows linearly along such an edge, so a plain Lerp finds the slice's corners.
            f32 t0 = span != 0.0f ? (splits[i] - n) / span : 0.0f;
            f32 t1 = span != 0.0f ? (splits[i + 1] - n) / span : 1.0f;
            core::Float3 corners[8];
            for (u32 c = 0; c < 4; ++c)
            {
                corners[c] = core::Float3::Lerp(nearCorners[c], farCorners[c], t0);
                corners[c + 4] = core::Float3::Lerp(nearCorners[c], farCorners[c], t1);
            }
            // 3. The bounding sphere, its radius rounded up to 1/16.
            core::Float3 center;
            for (const core::Float3& corner : corners)
                center = core::Float3::Add(center, corner);
            center = core::Float3::Div(center, 8.0f);
            f32 radius = 0.0f;
            for (const core::Float3& corner : corners)
            {
                f32 distance = core::Float3::Length(core::Float3::Sub(corner, center));
                radius = distance > radius ? distance : radius;
            }
            // A sphere keeps its size when the camera turns, unlike a tight box, and the rounding
            // absorbs small float differences, so the texel size stays steady. A radius of 10.03
            // becomes 161 / 16 = 10.0625.
            f32 r = std::ceil(16.0f * radius) / 16.0f;
            // 4. An orthographic box around it, seen from the sun.
            core::Float3 eye = core::Float3::Sub(center, core::Float3::Mul(light, 3.0f * r));
            core::Float4x4 matrix = core::Float4x4::Mul(core::Float4x4::LookAt(eye, center, up),
                                                        core::Float4x4::Orthographic(2.0f * r, 2.0f * r, 0.0f, 6.0f * r));
            // 5. Whole texels only, so that the shadow does not swim as the camera moves.
            f32 half = static_cast<f32>(resolution) * 0.5f;
            if (half > 0.0f)
            {
                // Elements 12 and 13 say where the world origin lands, and half converts that to
                // texels. At resolution 2048 an offset of 0.3004 is 307.61 texels, so the matrix
                // moves by 0.39 / 1024 to reach 308. An orthographic matrix shifts all points
                // equally, so this one correction aligns the whole map.
                f32 ox = matrix.m[12] * half, oy = matrix.m[13] * half;
                matrix.m[12] += (std::floor(ox + 0.5f) - ox) / half;
                matrix.m[13] += (std::floor(oy + 0.5f) - oy) / half;
            }
            // 6.
            set.viewProjection[i] = matrix;
            set.splitFar[i] = splits[i + 1];
            // World units covered by one texel, unlike the value from ShadowPerspective, which is
            // per unit of distance.
            set.texelSize[i] = resolution > 0 ? 2.0f * r / static_cast<f32>(resolution) : 0.0f;
        }
        // A degenerate camera (planes that meet, a NaN anywhere) gives matrices no pass can draw with.
        set.valid = true;
        for (u32 i = 0; i < CascadeSet::kCascades; ++i)
        {
            for (f32 value : set.viewProjection[i].m)
                set.valid = set.valid && std::isfinite(value);
            set.valid = set.valid && std::isfinite(set.splitFar[i]) && std::isfinite(set.texelSize[i]);
        }
        return set;
    }

    // Assigns views and tiles to the lights of all scenes and decides which static tiles need
    // drawing. The atlas is shared, so the tile counters run on from scene to scene and the order
    // of scenes affects who gets which tile.
    void AllocateShadowTiles(core::Span<ComposerScene* const> scenes, u32 tileSize, u32 framesInFlight, u64 atlasGeneration,
                             bool hasTileClear, ShadowAllocation& out)
    {
        out.Clear();
        u32 atlasSize = 4 * tileSize;
        // A redrawn tile has to reach one atlas copy per frame in flight. With 3 frames it is
        // drawn now and in the next two calls, then rests at 0. Zero frames in flight counts as
        // one.
        i32 countdown = static_cast<i32>(framesInFlight > 0 ? framesInFlight : 1);
        u32 counters[2] = {0, 0}; // realtime, static
        for (ComposerScene* scene : scenes)
        {
            if (scene == nullptr || scene->frame == nullptr)
                continue;
            const ExtractFrame& frame = *scene->frame;
            // 1.
            scene->firstShadowView = static_cast<u32>(out.views.Size());
            u32 firstStaticTile = counters[1];
            core::Array<ShadowTile> staticList;
            // 2.
            for (const ShadowRequest& request : frame.ShadowRequests())
            {
                u32 faces = request.type == 1 ? 6u : 1u;
                u32& counter = counters[request.isStatic ? 1 : 0];
                // A point light gets all six faces or none. With 11 tiles taken it would need 17
                // and is turned away, while a later spot light can still take tile 11, since the
                // counter does not move.
                if (counter + faces > kMaxTiles || out.views.Size() + faces > kMaxShadowViews)
                {
                    // Placeholders fill the refused light's share, so the views of later lights
                    // keep their expected positions up to the limit.
                    for (u32 f = 0; f < faces && out.views.Size() < kMaxShadowViews; ++f)
                        out.views.PushBack(OverflowShadowView());
                    continue;
                }
                for (u32 f = 0; f < faces; ++f)
                {
                    u32 tile = counter + f;
                    f32 texel = 0.0f;
                    ShadowView view;
                    if (request.type == 1)
                        view = ShadowPerspective(CubeFaceLookAt(request.position, f), request.range, kPointFov, tile, atlasSize, tileSize, &texel);
                    else
                    {
                        // The outer angle is a half angle, so it is doubled, with a small margin
                        // to keep the cone's rim off the tile's edge. 0.5 gives 1.05. The cap of
                        // 3.0 stays below pi, where the tangent in the projection runs to
                        // infinity.
                        f32 fov = 2.0f * request.outerAngle + 0.05f;
                        fov = fov < 3.0f ? fov : 3.0f;
                        view = ShadowPerspective(SpotLookAt(request), request.range, fov, tile, atlasSize, tileSize, &texel);
                    }
                    // Replaces the default bias set by ShadowPerspective with the light's own.
                    view.depthBias = request.depthBias;
                    view.normalBias = texel * request.normalBias;
                    // Realtime tiles are in layer 0 and static ones in layer 1, which is why both
                    // kinds can use the same tile numbers.
                    view.atlasLayer = request.isStatic ? 1.0f : 0.0f;
                    out.views.PushBack(view);
                    ShadowTile shadowTile;
                    shadowTile.viewProjection = view.viewProjection;
                    shadowTile.x = static_cast<i32>(tileSize * (tile % 4));
                    shadowTile.y = static_cast<i32>(tileSize * (tile / 4));
                    shadowTile.width = shadowTile.height = static_cast<i32>(tileSize);
                    shadowTile.lightPosition = request.position;
                    shadowTile.range = request.range > 0.1f ? request.range : 0.1f;
                    shadowTile.scene = scene;
                    (request.isStatic ? staticList : out.realtimeTiles).PushBack(shadowTile);
                }
                counter += faces;
            }
            // 3. The scene's static tiles, each with its countdown.
            scene->staticTiles.Clear();
            for (const ShadowTile& tile : staticList)
                scene->staticTiles.PushBack(tile);
            usize oldCount = scene->countdowns.Size();
            scene->countdowns.Resize(scene->staticTiles.Size());
            // Only added entries are zeroed; the earlier ones keep counting down. A newly added
            // static light changes the signature, and the check below then starts its tiles.
            for (usize i = oldCount; i < scene->countdowns.Size(); ++i)
                scene->countdowns[i] = 0;
            // 4. A changed set of static lights draws every tile into every atlas copy again.
            ComposerScene::CacheSignature signature{ShadowLightSignature(frame), &frame, firstStaticTile, atlasGeneration};
            // The first tile is part of the signature because another scene's static lights can
            // push this scene's tiles to other places in the atlas, where nothing valid is cached
            // for them.
            const ComposerScene::CacheSignature& kept = scene->signature;
            if (signature.lightHash != kept.lightHash || signature.frame != kept.frame ||
                signature.firstStaticTile != kept.firstStaticTile || signature.atlasGeneration != kept.atlasGeneration)
            {
                scene->signature = signature;
                for (i32& value : scene->countdowns)
                    value = countdown;
            }
            // A frame that did not record the tiles it was to draw (their casters' pipelines still
            // being made, or no frame executed) left copies empty: all are drawn again.
            if (scene->staticDraw.Tries() > 0 && !scene->staticDraw.Done())
                for (i32& value : scene->countdowns)
                    value = countdown;
            // 5. A caster near the light moved, appeared or went (this frame or the last).
            for (usize i = 0; i < scene->staticTiles.Size(); ++i)
            {
                const ShadowTile& tile = scene->staticTiles[i];
                // Tests the light's whole sphere of range rather than the tile's frustum. That can
                // redraw more than needed, such as all six faces for one moving caster, but misses
                // none within range.
                if (SphereListTouches(tile.lightPosition, tile.range, scene->dirtySpheres.AsSpan()) ||
                    SphereListTouches(tile.lightPosition, tile.range, scene->lastDirtySpheres.AsSpan()))
                    scene->countdowns[i] = countdown;
            }
            // 6.
            scene->tilesToRender.Clear();
            for (usize i = 0; i < scene->staticTiles.Size(); ++i)
            {
                if (scene->countdowns[i] == 0)
                    continue;
                scene->tilesToRender.PushBack(scene->staticTiles[i]);
                // Counts the draw when it is scheduled, not when it is recorded. The staticDraw
                // check above makes up for draws that did not happen by restarting the countdowns
                // on the next call.
                --scene->countdowns[i];
            }
            for (const ShadowTile& tile : scene->tilesToRender)
                out.renderList.PushBack(tile);
        }
        // Without a way to clear single tiles the whole static layer is cleared and drawn.
        if (!out.renderList.IsEmpty() && !hasTileClear)
        {
            // Clearing the layer also wipes tiles whose countdown is 0, so the list is rebuilt
            // with the static tiles of each scene that has a frame. An empty list stays empty, and
            // the cached layer is then left alone.
            out.renderList.Clear();
            for (ComposerScene* scene : scenes)
                if (scene != nullptr && scene->frame != nullptr)
                    for (const ShadowTile& tile : scene->staticTiles)
                        out.renderList.PushBack(tile);
        }
    }

    // Culls the casters, turns the rest into depth packets and replays them into the pass. With a
    // null pass the packets are still built and left for the caller. The result is the number of
    // casters that passed culling, not the number of packets.
    u32 DrawShadowCasters(rhi::RenderPassEncoder* pass, core::Span<const RenderView::DrawEntry> casters, const ShadowDrawInputs& inputs,
                          const core::Float4x4& viewProjection, const core::Float3* lightPosition, f32 lightRadius, bool frustumCull,
                          core::Span<const core::Float4> casterSpheres, const RenderView* view, const ExtractFrame* frame,
                          core::Array<RenderItem*>& scratch, core::Array<DrawPacket>& packets)
    {
        // 1.
        SceneDrawContext context;
        context.viewProjection = viewProjection;
        context.colorFormat = static_cast<u32>(rhi::TextureFormat::BGRA8Unorm);
        context.depthFormat = inputs.depthFormat;
        context.sampleCount = 1;
        context.frameIndex = inputs.frameIndex;
        context.time = inputs.time;
        context.previousTime = inputs.previousTime;
        // Times set on the frame take precedence over those in inputs.
        if (frame != nullptr && frame->EnvironmentTimesSet())
        {
            context.time = frame->EnvironmentTime();
            context.previousTime = frame->EnvironmentPreviousTime();
        }
        if (view != nullptr)
        {
            context.view = view;
            // These come from the camera's view, while viewProjection above remains the light's.
            context.viewMatrix = view->Constants().view;
            context.cameraPosition = view->Constants().position;
        }

        // 2. The frustum's planes face outward: a caster wholly outside one of them is dropped,
        // one that touches a plane from inside is kept.
        scratch.Clear();
        if (frustumCull)
        {
            core::Frustum frustum(viewProjection);
            CullPlanes planes(frustum);
            // The precomputed spheres are used only if their number matches the casters; otherwise
            // each sphere is read from its item.
            bool ownSpheres = casterSpheres.Size() == casters.Size();
            for (usize i = 0; i < casters.Size(); ++i)
            {
                const RenderItem* item = casters[i].item;
                core::Float4 s = ownSpheres ? casterSpheres[i] : Sphere(*item);
                if (!planes.Outside(core::Float3(s.x, s.y, s.z), s.w))
                    scratch.PushBack(casters[i].item);
            }
        }
        else if (lightPosition != nullptr && lightRadius > 0.0f)
        {
            // Used without frustum culling, for a light with a position and radius. Comparing
            // squares avoids a square root: radius 5 and bounds 1 give a reach of 6, so a squared
            // distance up to 36 is kept.
            for (const RenderView::DrawEntry& caster : casters)
            {
                f32 reach = lightRadius + caster.item->boundsRadius;
                f32 distanceSquared = core::Float3::LengthSquared(core::Float3::Sub(caster.item->boundsCenter, *lightPosition));
                if (reach * reach >= distanceSquared)
                    scratch.PushBack(caster.item);
            }
        }
        else
        {
            for (const RenderView::DrawEntry& caster : casters)
                scratch.PushBack(caster.item);
        }

        // 3. and 4.
        packets.Clear();
        // Culling keeps the casters' sorted order, so items with equal state are still neighbours
        // when the runs are formed.
        DrawRuns(scratch.AsSpan(), inputs.renderers, context, RunSlot::DrawDepth, false, packets);
        if (pass != nullptr)
            ReplayDrawPackets(*pass, packets.AsSpan());
        return static_cast<u32>(scratch.Size());
    }
} // namespace render
