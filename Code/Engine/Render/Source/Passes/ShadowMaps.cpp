/*
 * Owns the depth textures that shadows are drawn into, a layered cascade map and a two-layer atlas
 * for each frame slot, plus the pipeline that resets depth inside an atlas tile. SetSizes only
 * records the wanted sizes; the view getters compare them with what the slot holds and rebuild on
 * a mismatch. A texture has to be obtained through its view getter before it is imported into the
 * render graph, since importing an empty slot yields an empty resource. Replaced objects go to the
 * destroy queue if one is set, otherwise the device is drained first. The generation counters rise
 * with each rebuild, so holders of an old view can notice.
 */
#include "Render/Passes/ShadowMaps.h"
#include "Render/Passes/EnvironmentSky.h"
#include "Render/Passes/ImageBasedLighting.h"
#include "Render/Passes/LightClusters.h"
#include "Render/Passes/ReflectionProbes.h"

#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Core/RenderObjects.h"
#include "Render/Graph/RenderGraph.h"
#include "Rhi/Interfaces.h"
#include "Rhi/PipelineTypes.h"
#include "Shaders/ShaderSystem.h"

namespace render
{
    namespace
    {
        // The low bound is tested first: a frame count of 0 clamped to 1..kMaxSlots gives 1.
        u32 Clamp(u32 value, u32 low, u32 high) { return value < low ? low : (value > high ? high : value); }
        constexpr u32 kSampled = static_cast<u32>(rhi::ResourceState::ShaderRead);
    } // namespace

    ShadowMaps::ShadowMaps(const RenderObjectArgs& args) : ShadowMaps(args.device, args.framesInFlight, args.shaders) {}

    ShadowMaps::ShadowMaps(rhi::Device* device, u32 framesInFlight, shaders::ShaderSystem* shaders)
        : m_device(device), m_shaders(shaders), m_framesInFlight(Clamp(framesInFlight, 1, kMaxSlots))
    {
    }

    ShadowMaps::~ShadowMaps() { Release(); }

    // Touches no texture. Each slot picks up the new size the next time its view is requested, so
    // slots change over one by one while other frames keep their own maps.
    void ShadowMaps::SetSizes(u32 cascadeResolution, u32 tileSize)
    {
        m_cascadeResolution = Clamp(cascadeResolution, kMinCascadeSize, kMaxCascadeSize);
        m_tileSize = Clamp(tileSize, kMinTileSize, kMaxTileSize);
    }

    // Builds the pipeline on first use and again whenever the shader program's revision changes.
    // May return null, which callers have to handle.
    rhi::RenderPipeline* ShadowMaps::TileClearPipeline()
    {
        if (m_shaders == nullptr || m_device == nullptr)
            return nullptr;
        u64 revision = m_shaders->Revision(kTileClearProgram);
        // A failed attempt is remembered too: null comes back without another try until the
        // revision moves on, so a broken shader does not cost a pipeline build per call.
        if (m_tileClearTried && revision == m_tileClearRevision)
            return m_tileClear;
        m_tileClearTried = true;
        m_tileClearRevision = revision;
        // Atlas passes of frames in flight may still draw with the old pipeline.
        if (m_tileClear != nullptr)
        {
            if (m_destroyQueue != nullptr)
                m_destroyQueue->PushRenderPipeline(m_tileClear);
            else
            {
                // With no queue to delay the destruction, the GPU has to finish before the
                // pipeline can go.
                m_device->WaitIdle();
                m_device->DestroyRenderPipeline(&m_tileClear);
            }
            m_tileClear = nullptr;
        }
        if (m_tileClearLayout == nullptr)
        {
            // The layout lists no bind groups, so the program can't read any bound resource. It
            // doesn't depend on the shader revision and is kept across rebuilds.
            rhi::PipelineLayoutDesc layoutDesc;
            layoutDesc.label = "shadow.tile-clear.layout";
            if (m_device->CreatePipelineLayout(layoutDesc, &m_tileClearLayout) != core::ErrorCode::Ok)
                m_tileClearLayout = nullptr;
            if (m_tileClearLayout == nullptr)
                return nullptr;
        }
        rhi::ShaderModule* vertex = m_shaders->GetShaderModule(kTileClearProgram, 0, 0);
        if (vertex == nullptr)
            return nullptr;
        rhi::RenderPipelineDesc desc;
        desc.layout = m_tileClearLayout;
        desc.vertex = rhi::ShaderStageDesc{vertex, rhi::StringView(), 0};
        desc.hasFragment = false;
        desc.topology = rhi::PrimitiveTopology::TriangleList;
        desc.frontFace = rhi::FrontFace::CounterClockwise;
        desc.cullMode = rhi::CullMode::None;
        desc.depthClip = true;
        desc.hasDepthStencil = true;
        desc.depthStencil.format = rhi::TextureFormat::Depth32Float;
        // Depth writes happen only while the depth test is enabled, so the test stays on and the
        // Always compare lets each fragment replace the stored depth, whether nearer or farther.
        desc.depthStencil.depthTestEnable = true;
        desc.depthStencil.depthWriteEnable = true;
        desc.depthStencil.depthCompare = rhi::CompareFunction::Always;
        desc.sampleCount = 1;
        desc.sampleMask = 0xFFFFFFFFu;
        desc.label = "shadow.tile-clear";
        rhi::RenderPipeline* pipeline = nullptr;
        if (m_device->CreateRenderPipeline(desc, &pipeline) != core::ErrorCode::Ok)
            pipeline = nullptr;
        m_tileClear = pipeline;
        return m_tileClear;
    }

    // Fills the map only after both texture and view exist. On failure the map is left as it was
    // passed in, which for both callers is the empty state after Retire.
    bool ShadowMaps::Make(Map& map, u32 size, u32 layers, const char* label)
    {
        if (m_device == nullptr)
            return false;
        rhi::TextureDesc desc;
        desc.dimension = rhi::TextureDimension::Dim2D;
        desc.format = rhi::TextureFormat::Depth32Float;
        desc.width = desc.height = size;
        desc.depth = 1;
        desc.arrayLayers = layers;
        desc.mipLevels = 1;
        desc.sampleCount = 1;
        desc.usage = rhi::TextureUsage::DepthStencil | rhi::TextureUsage::Sampled;
        desc.label = label;
        rhi::Texture* texture = nullptr;
        if (m_device->CreateTexture(desc, &texture) != core::ErrorCode::Ok || texture == nullptr)
            return false;
        rhi::TextureViewDesc viewDesc;
        viewDesc.format = desc.format;
        // An array view even for a single layer count, so the shader side can use one texture type
        // whatever the number of layers.
        viewDesc.dimension = rhi::TextureViewDimension::View2DArray;
        viewDesc.mipLevelCount = 1;
        viewDesc.arrayLayerCount = layers;
        viewDesc.aspect = rhi::TextureAspect::DepthOnly;
        viewDesc.label = label;
        rhi::TextureView* view = nullptr;
        if (m_device->CreateTextureView(texture, viewDesc, &view) != core::ErrorCode::Ok || view == nullptr)
        {
            // Without its view the texture would have no owner, as the map has not been written
            // yet.
            m_device->DestroyTexture(&texture);
            return false;
        }
        map.texture = texture;
        map.view = view;
        map.size = size;
        map.layers = layers;
        // A new texture starts with state 0, which Import hands to the graph as the initial state
        // on first use.
        map.state = 0;
        return true;
    }

    void ShadowMaps::Retire(Map& map)
    {
        if (map.texture == nullptr)
            return;
        // Frames still in flight may sample the old texture.
        if (m_destroyQueue != nullptr)
        {
            m_destroyQueue->PushTextureView(map.view);
            m_destroyQueue->PushTexture(map.texture);
        }
        else if (m_device != nullptr)
        {
            m_device->WaitIdle();
            m_device->DestroyTextureView(&map.view);
            m_device->DestroyTexture(&map.texture);
        }
        // Clears the handles and sizes, so if the following Make fails, the getter finds no
        // texture next time and tries again.
        map = Map();
    }

    // Each view takes kCascades consecutive layers' worth of space. A viewCount of 0 counts as 1,
    // and larger counts are capped so the total never exceeds kMaxCascadeLayers.
    rhi::TextureView* ShadowMaps::CascadeMapView(u32 frameIndex, u32 viewCount)
    {
        Map& map = m_cascades[Slot(frameIndex)];
        u32 views = Clamp(viewCount, 1, kMaxCascadeLayers / kCascades);
        // A map made for 2 views has 2 * kCascades layers: a request for 1 view reuses it, a
        // request for 3 rebuilds it. A changed resolution rebuilds it in either case.
        u32 layers = views * kCascades;
        // Kept while it is big enough, so a frame with fewer views makes nothing.
        if (map.texture != nullptr && map.size == m_cascadeResolution && map.layers >= layers)
            return map.view;
        Retire(map);
        if (!Make(map, m_cascadeResolution, layers, "shadow.cascades"))
            return nullptr;
        ++m_generation;
        return map.view;
    }

    rhi::TextureView* ShadowMaps::AtlasView(u32 frameIndex)
    {
        Map& map = m_atlases[Slot(frameIndex)];
        u32 size = AtlasSize();
        if (map.texture != nullptr && map.size == size)
            return map.view;
        Retire(map);
        if (!Make(map, size, 2, "shadow.atlas"))
            return nullptr;
        ++m_generation;
        // Counted apart from m_generation, so users of the atlas alone need not react to cascade
        // rebuilds.
        ++m_atlasGeneration;
        return map.view;
    }

    RenderGraphResource ShadowMaps::Import(RenderGraph& graph, Map& map, const char* name)
    {
        if (map.texture == nullptr)
            return RenderGraphResource();
        // Read before the overwrite below: the graph needs the state the previous use left, while
        // the map records the state this graph is asked to end in.
        u32 initial = map.state;
        // Every frame leaves it ready to be sampled.
        map.state = kSampled;
        return graph.ImportTexture(name, map.texture, map.view, std::optional<u32>(kSampled), std::optional<u32>(initial));
    }

    RenderGraphResource ShadowMaps::ImportAtlas(RenderGraph& graph, u32 frameIndex)
    {
        return Import(graph, m_atlases[Slot(frameIndex)], "shadow.atlas");
    }

    RenderGraphResource ShadowMaps::ImportCascadeMap(RenderGraph& graph, u32 frameIndex)
    {
        return Import(graph, m_cascades[Slot(frameIndex)], "shadow.cascades");
    }

    // Stores function pointers by slot index and creates nothing itself, so it has to run before
    // the table is used to build the passes.
    void AddLightingCreators(RenderCreators& creators)
    {
        creators.passes[static_cast<u32>(RenderObjectSlot::ShadowResources)] = &CreatePassObject<ShadowMaps>;
        creators.passes[static_cast<u32>(RenderObjectSlot::Sky)] = &CreateEnvironmentSky;
        creators.passes[static_cast<u32>(RenderObjectSlot::ImageBasedLighting)] = &CreateImageBasedLighting;
        creators.passes[static_cast<u32>(RenderObjectSlot::ReflectionProbes)] = &CreateReflectionProbes;
        AddClusteredLightsCreator(creators);
    }

    // Layers the slot's texture really has, which can be more than the current frame asked for
    // because larger maps are kept.
    u32 ShadowMaps::CascadeLayers(u32 frameIndex) const { return m_cascades[Slot(frameIndex)].layers; }

    // Destroys at once, bypassing the queue and without waiting, so the GPU must be done with
    // these objects. Handles are cleared, which lets the destructor call it again after an
    // explicit release.
    void ShadowMaps::Release()
    {
        if (m_device != nullptr)
        {
            if (m_tileClear != nullptr)
                m_device->DestroyRenderPipeline(&m_tileClear);
            if (m_tileClearLayout != nullptr)
                m_device->DestroyPipelineLayout(&m_tileClearLayout);
            m_tileClear = nullptr;
            m_tileClearLayout = nullptr;
            // Otherwise an unchanged revision would make TileClearPipeline return the cached null
            // instead of building anew.
            m_tileClearTried = false;
        }
        // Covers all kMaxSlots entries rather than m_framesInFlight; unused slots have no texture
        // and are skipped.
        for (u32 i = 0; i < kMaxSlots; ++i)
            for (Map* map : {&m_cascades[i], &m_atlases[i]})
                if (map->texture != nullptr && m_device != nullptr)
                {
                    m_device->DestroyTextureView(&map->view);
                    m_device->DestroyTexture(&map->texture);
                    *map = Map();
                }
    }
} // namespace render
