#pragma once
// MeshRenderer: the scene renderer of the Opaque, Masked and Transparent phases. It turns runs of
// mesh items into draw packets for the forward, depth, shadow and pick passes: consecutive items
// of one mesh and material become one instanced draw, per-view and per-object constants go
// through upload rings, pipelines come from the material pipeline cache by key, geometry from the
// GPU mesh cache, skinning palettes are staged once per pose and frame, and multimesh items keep
// their instance buffers from frame to frame. Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Memory/Allocator.h"
#include "Core/RefCounted.h"
#include "Materials/PipelineKey.h"
#include "Rhi/Types.h"
#include "Render/Core/RenderObjects.h"
#include "Render/Compose/SceneDrawContext.h"
#include "Render/Core/SceneRenderer.h"
#include "Render/Frame/UploadRing.h"
#include "Render/Mesh/GpuMeshCache.h"
#include "Render/Mesh/MeshConstants.h"

namespace assets
{
    struct Submesh;
}

namespace materials
{
    class Material;
    class MaterialGpuCache;
    class MaterialInstance;
    class MeshPipelineCache;
} // namespace materials

namespace rhi
{
    class BindGroup;
    class BindGroupLayout;
    class PipelineLayout;
    class Sampler;
    class Texture;
} // namespace rhi

namespace render
{
    struct ClusterResult;
    struct InstancedRenderItem;
    struct SceneDrawContext;

    class MeshRenderer final : public RenderPassObject, public SceneRenderer
    {
    public:
        static constexpr u32 kMaxLights = 256;
        static constexpr u32 kMaxLocalShadows = 64;
        // View slots a frame keeps for its views beside the items' count, the probe faces and the picks.
        static constexpr u32 kViewSlotsPerFrame = 64;
        static constexpr u32 kLocalShadowBytes = 96;
        static constexpr u32 kInitialBoneSlots = 4096;
        static constexpr u32 kMaxBoneSlots = 1048576;
        static constexpr u32 kLodMemoryLimit = 65536;
        static constexpr u32 kMultimeshCopies = 4;
        static constexpr u32 kMultimeshIdleFrames = 120;
        static constexpr u32 kClusterSlots = 64;
        // "[MeshRenderer]" warnings a renderer writes; the last one says that the rest are suppressed.
        static constexpr u32 kWarningBudget = 8;

        MeshRenderer(core::Allocator* allocator, const RenderObjectArgs& args);
        ~MeshRenderer() override;
        MeshRenderer(const MeshRenderer&) = delete;
        MeshRenderer& operator=(const MeshRenderer&) = delete;

        // ---- RenderPassObject
        // Layouts, the default material, samplers and default resources; Unknown at the first failure.
        core::ErrorCode Init() override;
        void SetDestroyQueue(DeferredDestroyQueue* queue) override;
        SceneRenderer* AsSceneRenderer() override { return this; }

        // ---- SceneRenderer
        core::Span<const u16> Phases() const override;
        void Prepare(u32 itemCount, u32 frameIndex) override;
        void Draw(const SceneDrawContext& context, core::Span<RenderItem* const> items, core::Array<DrawPacket>& out) override;
        void DrawDepth(const SceneDrawContext& context, core::Span<RenderItem* const> items,
                       core::Array<DrawPacket>& out) override;
        void DrawPick(const SceneDrawContext& context, core::Span<RenderItem* const> items, core::Array<DrawPacket>& out) override;
        void SetShadowMap(rhi::TextureView* view, u64 generation) override;
        void SetShadowAtlas(rhi::TextureView* view, u64 second, u32 count) override;
        // Probe faces, pending picks, light slots and an item-count hint; they size the rings at the next Prepare.
        void SetOption1(i32 value) override { m_probeFaceCount = value > 0 ? static_cast<u32>(value) : 0u; }
        void SetOption2(i32 value) override { m_pickRequestCount = value > 0 ? static_cast<u32>(value) : 0u; }
        void SetOption3(i32 value) override { m_lightSlotCount = value > 0 ? static_cast<u32>(value) : 0u; }
        void SetOption4(i32 value) override { m_itemCountHint = value > 0 ? static_cast<u32>(value) : 0u; }
        // The reflection probes' record buffer and count (the probe records themselves are not read).
        void SetEnvironment(rhi::Buffer* probeBuffer, const void* probeRecords, u32 count) override;
        // The probes' prefiltered cube array (the default stands in without one) and where this
        // frame's records start in the record buffer.
        void SetProbeArray(rhi::TextureView* view, u64 recordOffset) override;
        // The frame's shadow views: their 96-byte records are the local-shadow records.
        void SetLights(core::Span<const ShadowView> views, u32 frameIndex) override;
        // Skinning palettes and multimesh data of the scenes' items.
        void DrawInstanced(core::Span<const ComposerScene* const> scenes, rhi::CommandEncoder* encoder) override;
        void EndFrame() override;

        // The local lights' 96-byte shadow records of the frame; at most 64 are kept.
        void SetLocalShadowRecords(const void* records, u32 count);
        // Skinning palettes and multimesh data of the frame's items; records no draw.
        void UploadFrameData(core::Span<const core::Span<RenderItem* const>> itemLists, rhi::CommandEncoder* encoder);

        // ---- keys, level of detail and state the tests look at
        materials::MeshPipelineKey ForwardKey(const RenderItem& item, const materials::Material* material,
                                              const SceneDrawContext& context, bool instanced) const;
        // The depth or pick key of a material; `needsMaterial` when its layout must include the material group.
        materials::MeshPipelineKey DepthKey(const SceneDrawContext& context, const materials::Material* material,
                                            bool instanced, bool pick, bool& needsMaterial) const;
        u32 SelectLod(const SceneDrawContext& context, const RenderItem& item);
        // Last frame's transform of the entity, or `world` when it was not drawn last frame.
        core::Float4x4 PreviousTransform(u64 entity, const core::Float4x4& world);

        bool IsPrepared() const { return m_prepared; }
        GpuMeshCache& MeshCache() { return m_meshCache; }
        const UploadRing& Ring(u32 index) const { return *m_rings[index]; }
        u32 LocalShadowBase() const { return m_localShadowBase; }
        u32 LocalShadowCount() const { return m_localShadowCount; }
        u32 MultimeshCapacity(u64 key) const;
        u32 MultimeshInstanceSetCount(u64 key) const;
        usize MultimeshCount() const { return m_multimeshes.Size(); }
        const MeshViewConstants& LastViewConstants() const { return m_lastView; }
        materials::Material* DefaultMaterial() const { return m_defaultMaterial.Get(); }
        u32 WarningsWritten() const { return m_warnings; }

        enum RingIndex : u32
        {
            kViewRing,
            kShadowViewRing,
            kObjectRing,
            kInstanceRing,
            kOffsetRing,
            kLightRing,
            kLocalShadowRing,
            kBoneRing,
            kRingCount,
        };

    private:
        struct BoneRange
        {
            u32 current = 0;
            u32 previous = 0;
        };
        struct PoseUpload
        {
            const core::Float4x4* current = nullptr;
            const core::Float4x4* previous = nullptr;
            u32 boneCount = 0;
        };
        struct HistoryEntry
        {
            core::Float4x4 transform;
            u64 frame = 0;
        };
        struct SharedInstance
        {
            materials::MaterialInstance* instance = nullptr;
            u64 materialId = 0;
        };
        struct ItemInstance
        {
            u64 entity = 0;
            u32 slot = 0;
            const materials::Material* material = nullptr;
            u32 revision = 0;
            bool valid = false;
            u64 lastUsed = 0;
            materials::MaterialInstance* instance = nullptr;
        };
        struct Retired
        {
            rhi::BindGroup* group = nullptr;
            rhi::Buffer* buffer = nullptr;
            u32 framesLeft = 0;
        };
        // A bind group over one pair of light-cluster result buffers.
        struct ClusterGroup
        {
            rhi::Buffer* offsets = nullptr;
            rhi::Buffer* indices = nullptr;
            u32 generation = 0;
            rhi::BindGroup* group = nullptr;
            u64 lastFrame = 0;
        };
        struct FrameGroupRecord
        {
            rhi::BindGroup* group = nullptr;
            u32 viewGeneration = 0, lightGeneration = 0, localShadowGeneration = 0, boneGeneration = 0;
            rhi::TextureView* shadowView = nullptr;
            u64 shadowGeneration = 0;
            rhi::TextureView* atlasView = nullptr;
            u64 atlasSecond = 0;
            u64 environmentKey = 0;
            rhi::Buffer* shBuffer = nullptr;
            rhi::TextureView* environmentCube = nullptr;
            rhi::TextureView* brdf = nullptr;
            rhi::TextureView* probeView = nullptr;
            rhi::Buffer* probeBuffer = nullptr;
            u64 probeOffset = 0;
        };
        struct LightSpan
        {
            u32 first = 0;
            u32 count = 0;
        };
        struct BatchSpan
        {
            u32 firstSlot = 0;
            u32 count = 0;
        };
        struct MultimeshRecord
        {
            rhi::Buffer* instanceBuffer = nullptr;
            rhi::BindGroup* groups[kMultimeshCopies] = {};
            rhi::BindGroup* currentGroup = nullptr;
            rhi::Buffer* instanceSetBuffer = nullptr;
            u32 capacity = 0;
            u32 count = 0;
            u32 versions[kMultimeshCopies] = {};
            u32 uploaded[kMultimeshCopies] = {};
            u32 lastUsed = 0;
            rhi::Buffer* offsetsBuffer = nullptr;
            rhi::Buffer* pickOffsetsBuffer = nullptr;
            u32 offsetsCapacity = 0;
            u32 offsetsBase = 0;
            bool animated = false;
        };
        struct PipelineLayoutEntry
        {
            rhi::PipelineLayout* forward = nullptr;
            rhi::PipelineLayout* depth = nullptr;
        };
        // What one draw of a run shares: geometry, groups and the instance stream.
        struct DrawTemplate
        {
            DrawPacket packet;
            bool instanced = false;
            bool skinned = false;
        };

        bool CreateResources();
        void ReleaseAll();
        bool CreateTexture(const char* label, rhi::TextureFormat format, u32 layers, u32 usage,
                           rhi::TextureViewDimension dimension, rhi::Texture*& texture, rhi::TextureView*& view);
        bool CreateBuffer(const char* label, u64 size, u32 usage, rhi::MemoryUsage memory, rhi::Buffer*& buffer);
        rhi::BindGroupLayout* CreateLayout(const rhi::BindGroupLayoutEntry* entries, u32 count, const char* label);
        rhi::PipelineLayout* CreatePipelineLayout(rhi::BindGroupLayout* const* layouts, u32 count);

        bool UpdateRingGroup(UploadRing& ring, rhi::BindGroupLayout* layout, rhi::BindGroup*& group, u32& generation,
                             u64 windowBytes, rhi::Buffer* second);
        bool UpdateBoneBuffer();
        bool UpdateShadowViewGroup();
        bool UpdateFrameGroup(const SceneDrawContext& context);
        bool GrowBoneStaging(u32 slots);
        void RetireBindGroup(rhi::BindGroup* group);
        // The group over a view's cluster buffers (null when it cannot be made); groups of pairs
        // no view drew with for a while retire through the destroy queue.
        rhi::BindGroup* ClusterGroupFor(const ClusterResult& clusters);
        void TickClusterGroups();
        void RetireBuffer(rhi::Buffer* buffer);
        void DropBuffer(rhi::Buffer*& buffer);
        void DropBindGroup(rhi::BindGroup*& group);
        void TickRetired();
        void ReleaseUnusedMaterials();
        void EvictItemMaterials();
        void ReleaseInstanceGpu(materials::MaterialInstance* instance);
        void WarnInstanceRingFull(const char* kind, u32 instances, u32 used);

        materials::MaterialInstance* SharedMaterial(const materials::Material* material);
        materials::MaterialInstance* ItemMaterial(const RenderItem& item, u32 slot, const materials::Material* material);
        rhi::BindGroup* MaterialGroup(materials::MaterialInstance* instance, rhi::BindGroupLayout*& layout);
        PipelineLayoutEntry* LayoutsFor(rhi::BindGroupLayout* materialLayout, bool instanced);
        const materials::Material* ItemMaterialOf(const RenderItem& item) const;
        core::Span<const assets::Submesh> LodSubmeshes(const SceneDrawContext& context, const RenderItem& item);
        u32 LodFor(const SceneDrawContext& context, const RenderItem& item, f32 metric) const;
        bool SameRun(const RenderItem& a, const RenderItem& b, bool forward) const;
        u32 PhaseClass(const materials::Material* material, f32 fade) const;

        // Forward.
        void DrawForwardRun(const SceneDrawContext& context, core::Span<RenderItem* const> run, const GpuMesh& mesh,
                            u32 viewOffset, rhi::BindGroup* clusterGroup, core::Array<DrawPacket>& out);
        void EmitForward(const SceneDrawContext& context, const RenderItem& item, const GpuMesh& mesh, DrawTemplate base,
                         u32 lod, core::Array<DrawPacket>& out);
        bool ForwardPacket(const SceneDrawContext& context, const RenderItem& item, const materials::Material* material,
                           u32 slot, bool instanced, bool skinned, bool shared, DrawPacket& packet);
        // Depth and pick.
        void DrawDepthOrIds(const SceneDrawContext& context, core::Span<RenderItem* const> items,
                            core::Array<DrawPacket>& out, bool ids);
        bool DepthPacket(const SceneDrawContext& context, const materials::Material* material, bool instanced, bool pick,
                         bool skinned, DrawPacket& packet);
        void EmitDepth(const SceneDrawContext& context, const RenderItem& item, const GpuMesh& mesh, DrawTemplate base,
                       bool pick, core::Array<DrawPacket>& out);
        bool WriteInstances(const SceneDrawContext& context, core::Span<RenderItem* const> run, bool forward, bool ids,
                            bool skinned, u32& firstSlot, u32& offsetBytes);
        const BoneRange* BoneRangeOf(const RenderItem& item) const;
        bool IsSkinnedItem(const RenderItem& item, const GpuMesh& mesh) const;
        // Multimesh.
        void PrepareMultimeshes(core::Span<const core::Span<RenderItem* const>> itemLists);
        bool EnsureRamps(u32 count);
        void PrepareMultimesh(const InstancedRenderItem& item);
        void CollectMultimeshes();
        void ReleaseMultimesh(MultimeshRecord& record);
        void UploadMultimeshOffsets(core::Span<RenderItem* const> items);
        void DrawMultimesh(const SceneDrawContext& context, const RenderItem& item, const GpuMesh& mesh, u32 viewOffset,
                           rhi::BindGroup* group0, rhi::BindGroup* clusterGroup, int pass, core::Array<DrawPacket>& out);

        core::Allocator* m_allocator;
        rhi::Device* m_device;
        shaders::ShaderSystem* m_shaders;
        materials::MeshPipelineCache* m_pipelines;
        materials::MaterialGpuCache* m_materials;
        DeferredDestroyQueue* m_destroyQueue = nullptr;
        u32 m_framesInFlight;
        u32 m_frameIndex = 0;
        u64 m_frameCounter = 0;
        bool m_prepared = false;
        GpuMeshCache m_meshCache;
        UploadRing* m_rings[kRingCount] = {};

        rhi::BindGroupLayout* m_frameLayout = nullptr;
        rhi::BindGroupLayout* m_objectLayout = nullptr;
        rhi::BindGroupLayout* m_instancesLayout = nullptr;
        rhi::BindGroupLayout* m_clusterLayout = nullptr;
        rhi::BindGroupLayout* m_depthViewLayout = nullptr;
        rhi::PipelineLayout* m_depthObjectPipelineLayout = nullptr;
        rhi::PipelineLayout* m_depthInstancedPipelineLayout = nullptr;
        core::HashMap<u64, PipelineLayoutEntry> m_pipelineLayouts;
        core::Ref<materials::Material> m_defaultMaterial;

        core::HashMap<u64, SharedInstance> m_sharedMap;
        core::Array<SharedInstance> m_shared;
        core::HashMap<u64, ItemInstance*> m_itemInstances;
        core::Array<Retired> m_retired;

        MeshViewConstants m_lastView;
        u32 m_boneCapacity = kInitialBoneSlots;
        rhi::Buffer* m_boneBuffer = nullptr;
        u64 m_boneBufferBytes = 0;
        u32 m_boneGeneration = 0;
        core::HashMap<u64, BoneRange> m_boneRanges;
        core::Array<PoseUpload> m_poseUploads;
        core::Array<HistoryEntry> m_history[2];
        u32 m_historyCurrent = 0;
        core::HashMap<u64, LightSpan> m_lightCache;
        core::HashMap<u64, BatchSpan> m_batchCache;
        core::HashMap<u64, u32> m_lodMemory;
        bool m_lightWarned = false;
        u32 m_warnings = 0;
        u32 m_lightSlotCount = 0;
        u32 m_probeFaceCount = 0;
        u32 m_pickRequestCount = 0;
        u32 m_itemCountHint = 0;

        core::Array<FrameGroupRecord> m_frameGroups;
        rhi::BindGroup* m_currentFrameGroup = nullptr;
        rhi::BindGroup* m_shadowViewGroup = nullptr;
        u32 m_shadowViewGroupGeneration = 0;
        u32 m_shadowViewGroupBones = 0;
        rhi::BindGroup* m_objectGroup = nullptr;
        u32 m_objectGroupGeneration = 0;
        rhi::BindGroup* m_instancesGroup = nullptr;
        u32 m_instancesGroupGeneration = 0;
        rhi::Buffer* m_unfadedInstanceSet = nullptr;

        rhi::Sampler* m_shadowSampler = nullptr;
        rhi::Sampler* m_envSampler = nullptr;
        rhi::Texture* m_dummyShadow = nullptr;
        rhi::TextureView* m_dummyShadowView = nullptr;
        rhi::Texture* m_dummyAtlas = nullptr;
        rhi::TextureView* m_dummyAtlasView = nullptr;
        rhi::Buffer* m_dummySh = nullptr;
        rhi::Texture* m_dummyCube = nullptr;
        rhi::TextureView* m_dummyCubeView = nullptr;
        rhi::Texture* m_dummyBrdf = nullptr;
        rhi::TextureView* m_dummyBrdfView = nullptr;
        rhi::Texture* m_dummyProbeCube = nullptr;
        rhi::TextureView* m_dummyProbeCubeView = nullptr;
        rhi::Buffer* m_dummyProbeBuffer = nullptr;
        bool m_defaultsReadable = false;

        rhi::TextureView* m_shadowMap = nullptr;
        u64 m_shadowGeneration = 0;
        rhi::TextureView* m_atlas = nullptr;
        u64 m_atlasSecond = 0;
        u32 m_atlasCount = 0;
        rhi::TextureView* m_probeView = nullptr;
        rhi::Buffer* m_probeBuffer = nullptr;
        u32 m_probeCount = 0;
        u64 m_probeOffset = 0;
        u32 m_localShadowBase = 0;
        u32 m_localShadowCount = 0;

        core::HashMap<u64, MultimeshRecord> m_multimeshes;
        rhi::Buffer* m_rampBuffer = nullptr;
        rhi::Buffer* m_pickRampBuffer = nullptr;
        u32 m_rampCapacity = 0;
        u32 m_multimeshFrame = 0;

        rhi::Buffer* m_clusterDummyOffsets = nullptr;
        rhi::Buffer* m_clusterDummyIndices = nullptr;
        rhi::BindGroup* m_clusterDummyGroup = nullptr;
        core::Array<ClusterGroup> m_clusterGroups;
    };

    // The creator of the MeshRenderer slot.
    core::UniquePtr<RenderPassObject> CreateMeshRenderer(core::Allocator* allocator, const RenderObjectArgs& args);
    // Fills the mesh renderer, tone-mapping and pick slots: with them Init runs to the composer and
    // views take the HDR path.
    void AddMeshRenderingCreators(RenderCreators& creators);
} // namespace render
