#pragma once
// The shadow half of the frame composer: which shadow maps exist this frame, where they live,
// which must be drawn again, and the drawing of their casters.
//  - Point and spot lights get square tiles of a two-layer atlas (a point light six, one per cube
//    face; layer 1 holds static lights, whose tiles are drawn again only when a caster near them
//    moved, appeared or went, layer 0 realtime ones, drawn every frame).
//  - The sun gets four cascades for each of the first four views.
// Matrices are row-major with row vectors; projections use reversed depth (1 at the near plane).

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/Span.h"
#include "Core/Math/Float4x4.h"
#include "Core/Math/Vector.h"
#include "Render/Compose/SceneDrawContext.h"
#include "Render/Frame/RenderView.h"
#include "Render/Frame/ViewConstants.h"
#include "Render/Graph/RenderGraphTypes.h"

namespace rhi
{
    class RenderPassEncoder;
}

namespace render
{
    class ExtractFrame;
    class SceneRenderer;
    struct IblEnvironment;
    struct ShadowRequest;
    struct ComposerScene;

    // One shadow projection as the scene renderers' shaders read it (this layout is fixed).
    struct ShadowView
    {
        core::Float4x4 viewProjection = core::Float4x4::Identity();
        core::Float2 atlasScale;
        core::Float2 atlasOffset;
        f32 depthBias = 0.0015f;
        // 1 for a static light, 0 for a realtime one.
        f32 atlasLayer = 0.0f;
        f32 normalBias = 0.0f;
        u32 reserved = 0;
    };
    static_assert(sizeof(ShadowView) == 96);

    // One square of the atlas to draw.
    struct ShadowTile
    {
        core::Float4x4 viewProjection = core::Float4x4::Identity();
        i32 x = 0, y = 0, width = 0, height = 0;
        core::Float3 lightPosition;
        f32 range = 0.1f;
        ComposerScene* scene = nullptr;
    };

    // One scene slot of the composer: the frame it shows and the shadow state kept for it.
    struct ComposerScene
    {
        struct CacheSignature
        {
            u64 lightHash = 0;
            const ExtractFrame* frame = nullptr;
            u32 firstStaticTile = 0;
            u64 atlasGeneration = 0;
        };

        explicit ComposerScene(core::Allocator* allocator);

        // Takes `frame` for this frame: last frame's dirty spheres are kept aside, the per-frame
        // lists emptied, the first ShadowView index and the environment reset.
        void Begin(ExtractFrame* frame);

        ExtractFrame* frame = nullptr;
        // {key, item}, sorted by key.
        core::Array<RenderView::DrawEntry> casters;
        // (centre, radius) of each sorted caster.
        core::Array<core::Float4> casterSpheres;
        core::Array<core::Float4> dirtySpheres;
        core::Array<core::Float4> lastDirtySpheres;
        u32 dirtyCount = 0;
        core::HashMap<u64, core::Float4> idMaps[2];
        u32 currentMap = 0;
        core::Array<ShadowTile> staticTiles;
        core::Array<ShadowTile> tilesToRender;
        // The drawing of the last frame's tilesToRender: when a frame left any of it out, every
        // static tile is drawn into every atlas copy again.
        OnceWork staticDraw;
        core::Array<i32> countdowns;
        CacheSignature signature;
        u32 firstShadowView = 0;
        const IblEnvironment* environment = nullptr;
    };

    // True when some sphere s has |centre - s.centre| <= radius + s.radius.
    bool SphereListTouches(core::Float3 center, f32 radius, core::Span<const core::Float4> spheres);

    // Fills the scene's casters (opaque and masked items that cast shadows, sorted by phase and
    // state) and its dirty spheres (skinned casters, and, when a static light needs them, casters
    // that moved, appeared or went since last frame).
    void CollectShadowCasters(ComposerScene& scene, const ExtractFrame& frame, core::Array<RenderView::DrawEntry>& scratch);

    // FNV-1a over the static shadow requests' compared values; the offset basis without any.
    u64 ShadowLightSignature(const ExtractFrame& frame);

    // A perspective shadow view of one atlas tile, with the default depth bias.
    ShadowView ShadowPerspective(const core::Float4x4& lookAt, f32 range, f32 fov, u32 tile, u32 atlasSize, u32 tileSize, f32* texelSize);
    // The look-at of a spot light (up (0, 0, 1) when it points almost straight up or down) and of
    // a point light's cube face f (+X, -X, +Y, -Y, +Z, -Z).
    core::Float4x4 SpotLookAt(const ShadowRequest& light);
    core::Float4x4 CubeFaceLookAt(core::Float3 position, u32 face);
    // The view with no tile left: identity, no scale or offset, the default depth bias.
    ShadowView OverflowShadowView();

    // The sun's four cascades over the view's depth range [near, shadowFar].
    CascadeSet ComputeCascades(const ViewConstants& constants, core::Float3 direction, f32 shadowFar, u32 resolution, f32 weight);

    // The frame's tile and ShadowView allocation over the used scenes, in slot order.
    struct ShadowAllocation
    {
        explicit ShadowAllocation(core::Allocator* allocator) : views(allocator), realtimeTiles(allocator), renderList(allocator) {}
        void Clear()
        {
            views.Clear();
            realtimeTiles.Clear();
            renderList.Clear();
        }

        core::Array<ShadowView> views;
        core::Array<ShadowTile> realtimeTiles;
        // The static tiles drawn this frame.
        core::Array<ShadowTile> renderList;
    };
    // `hasTileClear`: whether the shadow resources can clear single tiles; without it a redraw of
    // any static tile redraws them all.
    void AllocateShadowTiles(core::Span<ComposerScene* const> scenes, u32 tileSize, u32 framesInFlight, u64 atlasGeneration,
                             bool hasTileClear, ShadowAllocation& out);

    // What DrawShadowCasters needs of the frame.
    struct ShadowDrawInputs
    {
        core::Span<SceneRenderer* const> renderers;
        u32 frameIndex = 0;
        f32 time = 0.0f;
        f32 previousTime = 0.0f;
        u32 depthFormat = static_cast<u32>(rhi::TextureFormat::Depth32Float);
    };
    // Culls the casters (frustum: dropped when wholly outside a plane; or light sphere), hands the
    // runs of one renderer id to DrawDepth and replays the packets. Returns the number of casters kept.
    u32 DrawShadowCasters(rhi::RenderPassEncoder* pass, core::Span<const RenderView::DrawEntry> casters, const ShadowDrawInputs& inputs,
                          const core::Float4x4& viewProjection, const core::Float3* lightPosition, f32 lightRadius, bool frustumCull,
                          core::Span<const core::Float4> casterSpheres, const RenderView* view, const ExtractFrame* frame,
                          core::Array<RenderItem*>& scratch, core::Array<DrawPacket>& packets);
} // namespace render
