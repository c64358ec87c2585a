#pragma once
// ShadowMaps: the shadow textures the composer renders into and the forward pass samples, one set
// per frame in flight: the sun's cascade map (four layers per view whose scene has a sun, for at
// most four views) and the local lights' two-layer tile atlas (4 x 4 tiles a layer). Their sizes
// follow the quality level (SetSizes); a texture replaced while frames may still read it retires
// through the deferred-destroy queue. It also keeps the "shadow_tile_clear" pipeline with which the
// atlas pass resets single tiles, so that tiles not drawn again keep their depth. Main thread only.

#include "Render/Compose/PassInterfaces.h"

namespace rhi
{
    class Device;
    class Texture;
    class TextureView;
    class PipelineLayout;
    class RenderPipeline;
} // namespace rhi

namespace shaders
{
    class ShaderSystem;
}

namespace render
{
    class DeferredDestroyQueue;
    struct RenderCreators;

    class ShadowMaps final : public ShadowResources
    {
    public:
        static constexpr u32 kMinCascadeSize = 256;
        static constexpr u32 kMaxCascadeSize = 4096;
        static constexpr u32 kMinTileSize = 128;
        static constexpr u32 kMaxTileSize = 1024;
        static constexpr const char* kTileClearProgram = "shadow_tile_clear";
        static constexpr u32 kMaxSlots = 4;
        // Four views with four cascades each.
        static constexpr u32 kMaxCascadeLayers = 16;

        explicit ShadowMaps(const RenderObjectArgs& args);
        ShadowMaps(rhi::Device* device, u32 framesInFlight, shaders::ShaderSystem* shaders = nullptr);
        ~ShadowMaps() override;
        ShadowMaps(const ShadowMaps&) = delete;
        ShadowMaps& operator=(const ShadowMaps&) = delete;

        void SetDestroyQueue(DeferredDestroyQueue* queue) override { m_destroyQueue = queue; }
        // The cascade resolution, held to [256, 4096], and the atlas tile size, held to [128, 1024];
        // a change remakes the textures at their next use.
        void SetSizes(u32 cascadeResolution, u32 tileSize) override;

        u32 TileSize() const override { return m_tileSize; }
        u32 CascadeResolution() const override { return m_cascadeResolution; }
        u32 FramesInFlight() const override { return m_framesInFlight; }
        rhi::TextureView* AtlasView(u32 frameIndex) override;
        rhi::TextureView* CascadeMapView(u32 frameIndex, u32 viewCount) override;
        RenderGraphResource ImportAtlas(RenderGraph& graph, u32 frameIndex) override;
        RenderGraphResource ImportCascadeMap(RenderGraph& graph, u32 frameIndex) override;
        // The depth-only pipeline that resets the tile under the viewport; rebuilt when the program
        // was reloaded, null without the program (the atlas is then cleared whole).
        rhi::RenderPipeline* TileClearPipeline() override;
        u64 Generation() const override { return m_generation; }
        u64 AtlasGeneration() const override { return m_atlasGeneration; }

        // The layers of a slot's cascade map (0 before it is made).
        u32 CascadeLayers(u32 frameIndex) const;
        // Destroys every texture now (the owner makes sure the device is done with them).
        void Release();

    private:
        struct Map
        {
            rhi::Texture* texture = nullptr;
            rhi::TextureView* view = nullptr;
            u32 size = 0;
            u32 layers = 0;
            // The state the last frame left it in (0 when new).
            u32 state = 0;
        };

        u32 Slot(u32 frameIndex) const { return frameIndex % m_framesInFlight; }
        bool Make(Map& map, u32 size, u32 layers, const char* label);
        void Retire(Map& map);
        RenderGraphResource Import(RenderGraph& graph, Map& map, const char* name);

        rhi::Device* m_device;
        shaders::ShaderSystem* m_shaders;
        u32 m_framesInFlight;
        DeferredDestroyQueue* m_destroyQueue = nullptr;
        u32 m_cascadeResolution = 1024;
        u32 m_tileSize = 512;
        u64 m_generation = 0;
        u64 m_atlasGeneration = 0;
        Map m_cascades[kMaxSlots];
        Map m_atlases[kMaxSlots];
        rhi::PipelineLayout* m_tileClearLayout = nullptr;
        rhi::RenderPipeline* m_tileClear = nullptr;
        // The program revision the pipeline was built from; none before the first build.
        u64 m_tileClearRevision = 0;
        bool m_tileClearTried = false;
    };

    // Fills the lighting slots whose objects exist (the shadow maps, the procedural sky, the light
    // clusters, the image-based lighting and the reflection probes), so that lights that cast
    // shadows get them, views show their scene's sky, the forward pass visits only the lights near
    // each fragment and surfaces are lit by the sky and reflect it.
    void AddLightingCreators(RenderCreators& creators);
} // namespace render
