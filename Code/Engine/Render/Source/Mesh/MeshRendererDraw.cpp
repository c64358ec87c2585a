// The mesh renderer's draws: forward (view constants, light ring, batches, submesh walk), depth,
// shadow and pick ids, and the pipeline keys they ask the pipeline cache for.
#include "Assets/StaticMesh.h"
#include "Materials/Material.h"
#include "Materials/MaterialGpuCache.h"
#include "Materials/MaterialInstance.h"
#include "Materials/MeshPipelineCache.h"
#include "Core/Log.h"
#include "Render/Compose/SceneDrawContext.h"
#include "Render/Core/RenderPhases.h"
#include "Render/Extract/InstancedExtract.h"
#include "Render/Frame/RenderView.h"
#include "Render/Mesh/MeshRenderer.h"
#include "Render/Passes/LightClusters.h"
#include "Rhi/Interfaces.h"

#include <cmath>
#include <cstring>

namespace render
{
    namespace
    {
        // These bits share MeshPipelineKey::variantFlags with the variantFlag values of material
        // property blocks, which EffectBits ORs into the same word. A new bit here must not
        // overlap a property block's flag, or two different shader variants would produce the same
        // key.
        constexpr u32 kSkinnedBit = 0x1;
        constexpr u32 kInstancedBit = 0x2;
        constexpr u32 kAlphaTestBit = 0x4;
        constexpr u32 kGbufferBit = 0x80;
        constexpr u32 kDitherBit = 0x400;

        // Collects the shader variant bits a material asks for by ORing the flag of each enabled
        // property block. Disabled blocks add nothing, and a null material gives 0. DepthKey also
        // treats a non-zero result as a sign that the depth draw needs the material's bind group.
        u32 EffectBits(const materials::Material* material)
        {
            u32 bits = 0;
            if (material == nullptr)
                return 0;
            for (const materials::PropertyBlock& block : material->PropertyBlocks())
                if (block.IsEnabled())
                    bits |= block.variantFlag;
            return bits;
        }

        // Folds two 64-bit values into one map key with FNV-1a steps taken on whole words instead
        // of bytes. Argument order matters: (view, entity) and (entity, view) hash differently, so
        // code that stores an entry and code that looks it up must pass the pair in the same
        // order.
        u64 Fnv2(u64 a, u64 b)
        {
            u64 h = (0xcbf29ce484222325ull ^ a) * 0x100000001b3ull;
            return (h ^ b) * 0x100000001b3ull;
        }

        core::Span<const assets::Submesh> BaseSubmeshes(const assets::StaticMesh& mesh) { return mesh.SubmeshesForLod(0); }

        // Sets the skinned variant and its vertex layout together, because a pipeline with one and
        // not the other would disagree with the bound vertex streams. Call it after the key is
        // built: DepthKey assigns both variantFlags and vertexLayout outright and would wipe an
        // earlier change.
        void MarkSkinned(materials::MeshPipelineKey& key)
        {
            key.variantFlags |= kSkinnedBit;
            key.vertexLayout = 5;
        }
    } // namespace

    // ---- keys

    materials::MeshPipelineKey MeshRenderer::ForwardKey(const RenderItem& item, const materials::Material* material,
                                                        const SceneDrawContext& context, bool instanced) const
    {
        // Starts from a copy of the material's own key, so settings not touched below, such as the
        // cull mode, come from the material. Without a material, a plain opaque key for the
        // "forward" shader is the base.
        materials::MeshPipelineKey key =
            material != nullptr ? material->Key() : materials::MeshPipelineKey::OpaqueMesh("forward", 0);
        key.depthFormat = context.depthFormat;
        key.sampleCount = static_cast<u8>(context.sampleCount);
        key.instanced = instanced ? 1 : 0;
        if (instanced)
            key.variantFlags |= kInstancedBit;
        key.variantFlags |= EffectBits(material);
        // Any positive fade selects the dither variant. SameRun keeps fading and non-fading items
        // apart in forward runs, so the key taken from a run's first item holds for all its
        // instances.
        if (item.fade > 0.0f)
            key.variantFlags |= kDitherBit;
        key.colorFormats[0] = context.colorFormat;
        // Blend modes above 1 draw into a single colour target, and depth modes 1 and 3 are both
        // turned into 2 for them. Modes 0 and 1 take the other branch and write the full set of
        // five targets.
        if (key.blendMode > 1)
        {
            key.colorCount = 1;
            if (key.depthMode == 1 || key.depthMode == 3)
                key.depthMode = 2;
        }
        else
        {
            // The count and the formats in slots 1 to 4 have to match the attachments of the pass
            // these pipelines run in. Adding or reordering a target means changing this list
            // together with the pass and the shader outputs selected by kGbufferBit.
            key.colorCount = 5;
            key.colorFormats[1] = static_cast<u32>(rhi::TextureFormat::RG16Float);
            key.colorFormats[2] = static_cast<u32>(rhi::TextureFormat::RG16Float);
            key.colorFormats[3] = static_cast<u32>(rhi::TextureFormat::RG8Unorm);
            key.colorFormats[4] = static_cast<u32>(rhi::TextureFormat::RGBA8Unorm);
            key.variantFlags |= kGbufferBit;
            // GreaterEqual treats larger depth as nearer and also accepts equal depth. A surface
            // whose depth was already laid down by a depth pass, which tests with Greater, can
            // therefore still be shaded here.
            key.depthCompare = static_cast<u32>(rhi::CompareFunction::GreaterEqual);
            if (key.blendMode == 1)
                key.variantFlags |= kAlphaTestBit;
        }
        return key;
    }

    // Builds the key for shadow, pre-pass and pick draws. Most state is fixed here and not taken
    // from the material, so that many materials end up with equal keys and EmitDepth can merge
    // their submeshes. needsMaterial is an output: it tells the caller whether the pipeline reads
    // the material's bind group.
    materials::MeshPipelineKey MeshRenderer::DepthKey(const SceneDrawContext& context, const materials::Material* material,
                                                      bool instanced, bool pick, bool& needsMaterial) const
    {
        bool alphaTested = material != nullptr && material->Key().blendMode == 1;
        u32 bits = EffectBits(material);
        materials::MeshPipelineKey key = materials::MeshPipelineKey::OpaqueMesh(pick ? "pick_ids" : "shadow_depth", 0);
        key.variantFlags = bits | (instanced ? kInstancedBit : 0u) | (alphaTested ? kAlphaTestBit : 0u);
        key.vertexLayout = 4;
        key.instanced = instanced ? 1 : 0;
        key.topology = 3;
        key.cullMode = 1;
        key.blendMode = 0;
        key.writeMask = 15;
        key.writeMaskAllTargets = 1;
        key.depthMode = 1;
        key.depthCompare = static_cast<u32>(rhi::CompareFunction::Greater);
        key.depthFormat = context.depthFormat;
        // passFlag 1 marks depth drawn for the main target. It must use the context's sample count
        // and no bias, so that forward draws can match its depth; other depth passes are
        // single-sampled and biased.
        bool mainTarget = context.passFlag == 1;
        if (pick)
        {
            key.colorCount = 1;
            key.colorFormats[0] = context.colorFormat;
            key.sampleCount = 1;
            key.depthOnly = 0;
            key.depthBias = 0;
            key.depthBiasSlope = 0.0f;
        }
        else
        {
            key.colorCount = 0;
            key.sampleCount = static_cast<u8>(mainTarget ? context.sampleCount : 1u);
            key.depthOnly = alphaTested ? 0 : 1;
            // The bias is negative because the depth test is Greater: lowering a depth value
            // pushes the surface farther away. Switching the compare direction would require
            // flipping the sign of both bias values.
            key.depthBias = mainTarget ? 0 : -50;
            key.depthBiasSlope = mainTarget ? 0.0f : -1.5f;
        }
        bool ownProgram = false;
        if (material != nullptr)
        {
            core::StringView program = pick ? material->PickShaderName() : material->DepthShaderName();
            // A material can supply its own pick or depth program. An empty name keeps the
            // built-in shader chosen above, while a non-empty one also makes the draw depend on
            // the material's bind group through ownProgram.
            if (!program.IsEmpty())
            {
                key.shader = program;
                ownProgram = true;
            }
            key.cullMode = material->Key().cullMode;
        }
        // Any one of these reasons is enough: alpha testing, effect variants, or a program of the
        // material's own. With a null material all three are false, so such a draw uses the
        // material-free pipeline layout.
        needsMaterial = alphaTested || bits != 0 || ownProgram;
        return key;
    }

    // Sorts a material into class 0, 1 or 2, the numbers that item.phase is compared with when
    // multiPhase is set. Blend mode 1 gives 1, higher modes give 2, and mode 0 gives 0 unless the
    // material has its own depth shader, which moves it to 1.
    u32 MeshRenderer::PhaseClass(const materials::Material* material, f32 fade) const
    {
        u32 phase = 0;
        if (material != nullptr)
        {
            u8 blend = material->Key().blendMode;
            if (blend == 1)
                phase = 1;
            else if (blend != 0)
                phase = 2;
            else
                phase = material->DepthShaderName().IsEmpty() ? 0u : 1u;
        }
        // Fading lifts class 0 to 1 and leaves the others alone. With fade 0.3, blend mode 0 and
        // no depth shader the result is 1; with fade 0.3 and blend mode 3 it stays 2.
        if (phase == 0 && fade > 0.0f)
            phase = 1;
        return phase;
    }

    // The item-wide material, used wherever a submesh has no valid entry of its own. Forward,
    // depth and phase decisions all go through this fallback, so they agree on which material
    // stands in.
    const materials::Material* MeshRenderer::ItemMaterialOf(const RenderItem& item) const
    {
        return item.material != nullptr ? item.material : m_defaultMaterial.Get();
    }

    // ---- level of detail

    u32 MeshRenderer::LodFor(const SceneDrawContext&, const RenderItem& item, f32 metric) const
    {
        core::Span<const f32> thresholds = item.mesh->LodCoverage();
        u32 count = static_cast<u32>(item.mesh->LodCount());
        u32 lod = 0;
        for (u32 i = 1; i < count && i < thresholds.Size(); ++i)
        {
            if (metric < thresholds[i])
                lod = i;
            else
                break;
        }
        return lod;
    }

    // Chooses a level from a forced index or from projected size, with a memory per view and
    // entity that damps flicker. EmitForward and EmitDepth pass the first item of a run, so all
    // instances in that run are drawn at the level chosen for it.
    u32 MeshRenderer::SelectLod(const SceneDrawContext& context, const RenderItem& item)
    {
        if (item.mesh == nullptr || item.mesh->LodCount() <= 1)
            return 0;
        u32 count = static_cast<u32>(item.mesh->LodCount());
        // A non-negative index forces the level and is clamped to the last one: index 7 on a mesh
        // with 3 levels gives 2. This path returns before the memory is touched, so a forced level
        // does not influence later automatic choices.
        if (item.index >= 0)
            return static_cast<u32>(item.index) < count - 1 ? static_cast<u32>(item.index) : count - 1;
        // Without a view there is no projection to measure with, so the coarsest level is used.
        if (context.view == nullptr)
            return count - 1;
        const ViewConstants& constants = context.view->Constants();
        f32 p11 = constants.projection.m[5];
        f32 metric = item.boundsRadius * p11;
        // A perspective projection has 0 in this element and an orthographic one has 1. Size
        // shrinks with distance only under perspective, so the orthographic metric stays radius
        // times scale. For radius 2, scale 1.5 and distance 10 the perspective metric is 2 * 1.5 /
        // 10 = 0.3.
        if (constants.projection.m[15] == 0.0f)
        {
            const core::Float4x4& v = constants.view;
            const core::Float3& c = item.boundsCenter;
            // This is the third row of the column-major view matrix applied to the bounds centre.
            // The camera looks down negative z, hence the sign flip that follows.
            f32 z = c.x * v.m[2] + c.y * v.m[6] + c.z * v.m[10] + v.m[14];
            f32 d = -z;
            // The floor of 0.001 covers a centre at or behind the camera. It avoids dividing by
            // zero or a negative number and gives a very large metric instead, which selects the
            // finest level.
            metric = item.boundsRadius * p11 / (d > 0.001f ? d : 0.001f);
        }
        // Each unit of bias halves the metric, so positive values move towards coarser levels and
        // negative ones towards finer. A bias of 1 turns 0.3 into 0.15.
        if (item.lodBias != 0.0f)
            metric *= std::exp2(-item.lodBias);
        u32 lod = LodFor(context, item, metric);
        // Items without an entity share one memory entry per mesh and view, because the mesh id
        // stands in for the missing entity id.
        u64 entity = item.entity != 0 ? item.entity : item.mesh->Id();
        u64 key = Fnv2(reinterpret_cast<uintptr_t>(context.view), entity);
        // The earlier level is kept while it lies between the results for a metric 5% larger and
        // 5% smaller. With a threshold of 0.5 and previous level 1, metric 0.51 gives up = 0
        // (0.5355) and down = 1 (0.4845), so level 1 stays. At 0.53 the smaller metric is 0.5035,
        // both results are 0, and the level changes to 0.
        if (const u32* previous = m_lodMemory.Find(key))
        {
            u32 up = LodFor(context, item, metric * 1.05f);
            u32 down = LodFor(context, item, metric * 0.95f);
            if (up <= *previous && *previous <= down)
                lod = *previous;
        }
        // Dropping the whole table bounds its growth from views and entities that no longer exist.
        // It costs the others one selection without damping. It has to come after the previous
        // level was read, since that pointer refers into the table.
        if (m_lodMemory.Size() > kLodMemoryLimit)
            m_lodMemory.Clear();
        m_lodMemory.InsertOrAssign(key, lod);
        return lod;
    }

    // An empty result is meaningful: EmitForward then draws the mesh once with the item's
    // material. It is returned for a mesh with a single level whose item brings no material list,
    // where walking the submeshes would change nothing about the materials used.
    core::Span<const assets::Submesh> MeshRenderer::LodSubmeshes(const SceneDrawContext& context, const RenderItem& item)
    {
        if (item.mesh->LodCount() > 1)
            return item.mesh->SubmeshesForLod(SelectLod(context, item));
        if (item.materials != nullptr && item.materialCount > 0)
            return BaseSubmeshes(*item.mesh);
        return {};
    }

    // ---- runs

    bool MeshRenderer::SameRun(const RenderItem& a, const RenderItem& b, bool forward) const
    {
        // Only b is tested for flagC, since both callers send such an item to DrawMultimesh before
        // starting a run with it.
        if (b.flagC != 0 || a.mesh != b.mesh || a.material != b.material || a.materialCount != b.materialCount ||
            a.multiPhase != b.multiPhase)
            return false;
        for (u32 i = 0; i < a.materialCount; ++i)
            if (a.materials[i] != b.materials[i])
                return false;
        if ((a.skinMatrices != nullptr && a.skinMatrixCount > 0) != (b.skinMatrices != nullptr && b.skinMatrixCount > 0))
            return false;
        // Depth runs ignore fade and overrides, so they can be longer than the forward runs over
        // the same items. Only b's overrides are checked here; Draw makes sure that a run does not
        // start with an overridden item.
        if (forward && ((a.fade > 0.0f) != (b.fade > 0.0f) || b.overrideCount != 0))
            return false;
        return true;
    }

    // All four conditions are needed: a bone palette on the item, skin data in the mesh asset, and
    // an uploaded skin stream to bind. If one is missing the item is drawn as a static mesh.
    bool MeshRenderer::IsSkinnedItem(const RenderItem& item, const GpuMesh& mesh) const
    {
        return item.skinMatrices != nullptr && item.skinMatrixCount > 0 && item.mesh->IsSkinned() && mesh.skinBuffer != nullptr;
    }

    // Instance records and offsets of a batch; false when the rings are full.
    bool MeshRenderer::WriteInstances(const SceneDrawContext& context, core::Span<RenderItem* const> run, bool forward,
                                      bool ids, bool skinned, u32& firstSlot, u32& offsetBytes)
    {
        u32 k = static_cast<u32>(run.Size());
        UploadRing& instances = *m_rings[kInstanceRing];
        UploadRing& offsets = *m_rings[kOffsetRing];
        // Read before allocating, so that the warning reports how full the ring was when this
        // batch arrived.
        u32 used = instances.Used();
        UploadRing::Allocation records = instances.Allocate(k);
        // Two blocks of k entries are needed and either may fail. On failure the outputs stay
        // unset and the caller must drop the run.
        UploadRing::Allocation streams = records.ok ? offsets.Allocate(k) : UploadRing::Allocation{};
        if (!records.ok || !streams.ok)
        {
            WarnInstanceRingFull(forward ? "forward" : "depth/shadow", k, used);
            return false;
        }
        bool motion = context.needsHistory != 0;
        // True when this depth pass is the pre-pass whose records the forward pass may reuse
        // through m_batchCache.
        bool feeds = context.passFlag == 1 && context.prepass != 0;
        for (u32 i = 0; i < k; ++i)
        {
            const RenderItem& item = *run[i];
            MeshInstanceRecord record;
            std::memcpy(record.world, item.transform.m, 64);
            // Depth shading itself gets by with the current transform. The pre-pass still has to
            // store the real previous transform when history is needed, because forward reuses
            // these records and would otherwise see no motion for the batched items.
            bool previous = forward ? motion : (motion && feeds);
            core::Float4x4 last = previous ? PreviousTransform(item.entity, item.transform) : item.transform;
            std::memcpy(record.previous, last.m, 64);
            record.tint[0] = item.tint.x;
            record.tint[1] = item.tint.y;
            record.tint[2] = item.tint.z;
            record.tint[3] = item.tint.w;
            std::memcpy(records.cpu + static_cast<usize>(i) * sizeof(MeshInstanceRecord), &record, sizeof(record));
            const BoneRange* range = skinned ? BoneRangeOf(item) : nullptr;
            // The first value is the absolute slot of the record in the instance ring, not an
            // index within the batch. For a block starting at slot 40, instance 2 stores 42.
            // Unskinned instances use bone offset 0.
            MeshInstanceOffsets stream{records.slot + i, range != nullptr ? range->current : 0u, 0u, 0u};
            if (ids)
            {
                // Pick draws need no previous bones or fade, so the last two values carry the
                // entity instead: its high 32 bits, and an id derived from its low 32 bits.
                stream.b = static_cast<u32>(item.entity >> 32);
                stream.c = PickIdOf(static_cast<u32>(item.entity));
            }
            else
            {
                stream.b = range != nullptr ? range->previous : 0u;
                // The fade travels as raw float bits in an integer field, so 0.5 is stored as
                // 0x3F000000. A plain assignment would convert it to 0. Depth passes leave the
                // field at 0.
                if (forward)
                    std::memcpy(&stream.c, &item.fade, 4);
            }
            std::memcpy(streams.cpu + static_cast<usize>(i) * sizeof(MeshInstanceOffsets), &stream, sizeof(stream));
        }
        firstSlot = records.slot;
        offsetBytes = streams.byteOffset;
        return true;
    }

    // ---- forward

    bool MeshRenderer::ForwardPacket(const SceneDrawContext& context, const RenderItem& item,
                                     const materials::Material* material, u32 slot, bool instanced, bool skinned, bool shared,
                                     DrawPacket& packet)
    {
        const materials::Material* itemMaterial = ItemMaterialOf(item);
        const materials::Material* used = material != nullptr ? material : itemMaterial;
        // An instanced draw binds one material group for all its instances, so it takes the shared
        // instance. A single draw asks for the instance that belongs to this item and material
        // slot.
        materials::MaterialInstance* instance = shared ? SharedMaterial(used) : ItemMaterial(item, slot, used);
        rhi::BindGroupLayout* materialLayout = nullptr;
        rhi::BindGroup* group = MaterialGroup(instance, materialLayout);
        PipelineLayoutEntry* layouts = LayoutsFor(materialLayout, instanced);
        if (group == nullptr || layouts == nullptr || m_pipelines == nullptr)
            return false;
        materials::MeshPipelineKey key = ForwardKey(item, itemMaterial, context, instanced);
        if (skinned)
            MarkSkinned(key);
        if (material != nullptr && material != itemMaterial)
        {
            materials::MeshPipelineKey own = ForwardKey(item, material, context, instanced);
            if (skinned)
                MarkSkinned(own);
            // All packets of an item without multiPhase go to the same pass, so a submesh key may
            // replace the item's key only if it writes the same number of colour targets. For an
            // item material with 5 targets and a submesh material with 1, the item's key is kept.
            // With multiPhase set, EmitForward has already filtered the submeshes by phase.
            if (item.multiPhase != 0 || own.colorCount == key.colorCount)
                key = own;
        }
        rhi::RenderPipeline* pipeline = m_pipelines->GetPipeline(key, layouts->forward, context.colorFormat);
        if (pipeline == nullptr)
            return false;
        packet.pipeline = pipeline;
        packet.bindGroup2 = group;
        return true;
    }

    void MeshRenderer::EmitForward(const SceneDrawContext& context, const RenderItem& item, const GpuMesh& mesh,
                                   DrawTemplate base, u32, core::Array<DrawPacket>& out)
    {
        core::Span<const assets::Submesh> submeshes = LodSubmeshes(context, item);
        bool shared = base.instanced;
        // No submesh list means one draw over the index range already in the template, with the
        // item's material.
        if (submeshes.Size() == 0)
        {
            DrawPacket packet = base.packet;
            if (ForwardPacket(context, item, nullptr, 0, base.instanced, base.skinned, shared, packet))
                out.PushBack(packet);
            return;
        }
        for (const assets::Submesh& submesh : submeshes)
        {
            const materials::Material* material = nullptr;
            u32 slot = 0;
            // A submesh's material index may be negative, beyond the item's list, or point to an
            // empty entry. In each case material stays null, which makes ForwardPacket fall back
            // to the item's material with slot 0. With two materials, index 3 takes this path.
            if (submesh.material >= 0 && static_cast<u32>(submesh.material) < item.materialCount &&
                item.materials[submesh.material] != nullptr)
            {
                material = item.materials[submesh.material];
                slot = static_cast<u32>(submesh.material);
            }
            // A multiPhase item has submeshes that belong to different phases. Those of another
            // class are left out here, so that opaque and blended parts do not end up in the same
            // pass.
            if (item.multiPhase != 0 && PhaseClass(material != nullptr ? material : ItemMaterialOf(item), item.fade) != item.phase)
                continue;
            if (submesh.count <= 0 || submesh.start < 0)
                continue;
            DrawPacket packet = base.packet;
            packet.indexOffset = mesh.IndexByteOffset(static_cast<u32>(submesh.start));
            packet.indexCount = static_cast<u32>(submesh.count);
            if (ForwardPacket(context, item, material, slot, base.instanced, base.skinned, shared, packet))
                out.PushBack(packet);
        }
    }

    // Draws one run, which must hold at least one item. A single item gets its constants from the
    // object ring through a dynamic offset; a longer run becomes one instanced draw that reads
    // records from the instance ring. The rest of the template is common to both.
    void MeshRenderer::DrawForwardRun(const SceneDrawContext& context, core::Span<RenderItem* const> run, const GpuMesh& mesh,
                                      u32 viewOffset, rhi::BindGroup* clusterGroup, core::Array<DrawPacket>& out)
    {
        const RenderItem& first = *run[0];
        DrawTemplate base;
        base.packet.bindGroup0 = m_currentFrameGroup;
        base.packet.dynamicOffset0 = viewOffset;
        base.packet.hasDynamicOffset0 = true;
        base.packet.bindGroup3 = clusterGroup;
        base.packet.vertexBuffers[0] = mesh.vertexBuffer;
        base.packet.vertexOffsets[0] = mesh.vertexOffset;
        base.packet.indexBuffer = mesh.indexBuffer;
        base.packet.indexOffset = mesh.indexOffset;
        base.packet.indexFormat = static_cast<u32>(mesh.index32 != 0 ? rhi::IndexFormat::Uint32 : rhi::IndexFormat::Uint16);
        base.packet.indexCount = mesh.indexCount;
        u32 stream = 1;
        if (run.Size() == 1)
        {
            // Here a skinned item also needs an existing bone range. If there is none,
            // base.skinned stays false and the mesh is drawn unskinned, without its skin stream or
            // the skinned pipeline.
            const BoneRange* range = IsSkinnedItem(first, mesh) ? BoneRangeOf(first) : nullptr;
            base.skinned = range != nullptr;
            UploadRing::Allocation slot = m_rings[kObjectRing]->AllocateOne();
            if (!slot.ok)
                return;
            // When history is not needed the current transform stands in for the previous one,
            // which amounts to an object that has not moved.
            core::Float4x4 previous =
                context.needsHistory != 0 ? PreviousTransform(first.entity, first.transform) : first.transform;
            MeshObjectConstants object;
            FillForwardObject(first.transform, previous, first.tint, range != nullptr ? range->current : 0u,
                              range != nullptr ? range->previous : 0u, first.fade, object);
            std::memcpy(slot.cpu, &object, sizeof(object));
            base.packet.bindGroup1 = m_objectGroup;
            base.packet.dynamicOffset1 = slot.byteOffset;
            base.packet.hasDynamicOffset1 = true;
            if (base.skinned)
            {
                base.packet.vertexBuffers[1] = mesh.skinBuffer;
                base.packet.vertexOffsets[1] = mesh.skinOffset;
            }
            EmitForward(context, first, mesh, base, 0, out);
            return;
        }
        u32 k = static_cast<u32>(run.Size());
        base.skinned = IsSkinnedItem(first, mesh);
        base.instanced = true;
        u32 firstSlot = 0, offsetBytes = 0;
        bool reused = false;
        if (!(first.fade > 0.0f))
        {
            // Must be built exactly like the key DrawDepthOrIds stores: the view's address, then
            // the address of the run's first item. The match relies on both passes being given the
            // same RenderItem objects, and on the depth pass having been recorded first.
            u64 key = Fnv2(reinterpret_cast<uintptr_t>(context.view), reinterpret_cast<uintptr_t>(&first));
            // The count guards against runs that were split differently. Three like items with
            // fades 0, 0 and 0.5 form one depth run of 3 but forward runs of 2 and 1. The forward
            // run of 2 finds the entry, sees 3, and writes its own records.
            if (const BatchSpan* batch = m_batchCache.Find(key); batch != nullptr && batch->count == k)
            {
                // The pre-pass wrote these instances; only their offsets stream is forward's own.
                UploadRing::Allocation streams = m_rings[kOffsetRing]->Allocate(k);
                // If the offset ring is full, reused stays false and the run goes through
                // WriteInstances, which tries again and issues the warning if it fails too.
                if (streams.ok)
                {
                    for (u32 i = 0; i < k; ++i)
                    {
                        const RenderItem& item = *run[i];
                        const BoneRange* range = base.skinned ? BoneRangeOf(item) : nullptr;
                        // Points at the record the pre-pass wrote for the same position in the
                        // run, so transforms and tints are not uploaded again. The previous bone
                        // offset and the fade are what forward adds.
                        MeshInstanceOffsets s{batch->firstSlot + i, range != nullptr ? range->current : 0u,
                                              range != nullptr ? range->previous : 0u, 0u};
                        std::memcpy(&s.c, &item.fade, 4);
                        std::memcpy(streams.cpu + static_cast<usize>(i) * 16u, &s, 16);
                    }
                    firstSlot = batch->firstSlot;
                    offsetBytes = streams.byteOffset;
                    reused = true;
                }
            }
        }
        if (!reused && !WriteInstances(context, run, true, false, base.skinned, firstSlot, offsetBytes))
            return;
        base.packet.bindGroup1 = m_instancesGroup;
        base.packet.instanceCount = k;
        if (base.skinned)
        {
            base.packet.vertexBuffers[stream] = mesh.skinBuffer;
            base.packet.vertexOffsets[stream] = mesh.skinOffset;
            ++stream;
        }
        // The offsets stream follows the skin stream when there is one: slot 2 for a skinned run,
        // slot 1 otherwise. DrawDepthOrIds and DrawMultimesh use the same order, which has to
        // agree with the vertex layouts of the pipelines.
        base.packet.vertexBuffers[stream] = m_rings[kOffsetRing]->Buffer();
        base.packet.vertexOffsets[stream] = offsetBytes;
        EmitForward(context, first, mesh, base, 0, out);
    }

    // Records all forward draws of one view: it uploads lights and view constants once, then walks
    // the items and turns neighbours that match into instanced draws. If preparation, the frame
    // group or the view slot fails, nothing is added to out.
    void MeshRenderer::Draw(const SceneDrawContext& context, core::Span<RenderItem* const> items, core::Array<DrawPacket>& out)
    {
        if (!m_prepared || items.Size() == 0 || !UpdateFrameGroup(context))
            return;
        // Light ring: one upload per light list and frame.
        u32 n = context.lights.Size() < kMaxLights ? static_cast<u32>(context.lights.Size()) : kMaxLights;
        LightSpan lights;
        if (n > 0)
        {
            // The key is the address of the light list, not its contents, so views that share a
            // list share one upload. A list must not be changed in place while its cache entry is
            // alive, or the earlier lights would be used.
            u64 key = reinterpret_cast<uintptr_t>(context.lights.Data());
            if (const LightSpan* cached = m_lightCache.Find(key))
                lights = *cached;
            else
            {
                UploadRing::Allocation slots = m_rings[kLightRing]->Allocate(n);
                if (slots.ok)
                {
                    std::memcpy(slots.cpu, context.lights.Data(), static_cast<usize>(n) * sizeof(LightRecord));
                    lights = LightSpan{slots.slot, n};
                }
                else if (!m_lightWarned)
                {
                    m_lightWarned = true;
                    core::Log(core::LogLevel::Warning, "Render",
                              "mesh renderer: light ring full ({} slots per frame), {} lights dropped, view drawn unlit",
                              m_rings[kLightRing]->SlotsPerFrame(), n);
                }
                // Stored on failure as well. Later draws with the same list then find the empty
                // span and do not try the full ring again.
                m_lightCache.InsertOrAssign(key, lights);
            }
        }
        // The view's light clusters, when the builder made them and the forward pass can bind them.
        rhi::BindGroup* clusterGroup = m_clusterDummyGroup;
        const ClusterResult* clusters = static_cast<const ClusterResult*>(context.lightGrid.builderData);
        // Clusters refer to lights in the uploaded range, so they are ignored when no lights made
        // it into the ring. Resetting the pointer in the failing branches also keeps the cluster
        // fields below from being filled, while the dummy group remains bound in their place.
        if (clusters != nullptr && !clusters->IsEmpty() && lights.count > 0)
        {
            if (rhi::BindGroup* group = ClusterGroupFor(*clusters))
                clusterGroup = group;
            else
                clusters = nullptr;
        }
        else
            clusters = nullptr;

        UploadRing::Allocation viewSlot = m_rings[kViewRing]->AllocateOne();
        if (!viewSlot.ok)
            return;
        MeshViewInputs in;
        in.viewProjection = context.viewProjection;
        in.view = context.viewMatrix;
        in.secondary = context.previousViewProjection;
        // Packs two jitters into one row: the current frame's in x and y, the previous frame's in
        // z and w.
        in.secondaryRow = core::Float4{context.jitter.x, context.jitter.y, context.previousJitter.x, context.previousJitter.y};
        in.cameraPosition = context.cameraPosition;
        in.ambient = context.ambientColor;
        in.lightCount = lights.count;
        in.firstLight = lights.first;
        if (clusters != nullptr)
        {
            in.hasClusters = true;
            in.viewportOrigin[0] = clusters->originX;
            in.viewportOrigin[1] = clusters->originY;
            in.clusterTiles[0] = clusters->tilesX;
            in.clusterTiles[1] = clusters->tilesY;
            in.clusterSlices = clusters->slices;
            in.clusterTileSize = clusters->tileSize;
            in.clusterDepth[0] = clusters->nearPlane;
            in.clusterDepth[1] = clusters->farPlane;
            in.clusterDepth[2] = clusters->scale;
            in.clusterDepth[3] = clusters->bias;
        }
        // The four cascades are copied whether or not they are valid, so this flag is what tells
        // the constants whether shadow data can be used.
        in.hasShadows = context.cascades.valid;
        for (u32 i = 0; i < 4; ++i)
            in.cascades[i] = context.cascades.viewProjection[i];
        const CascadeSet& c = context.cascades;
        in.cascadeSplits = core::Float4{c.splitFar[0], c.splitFar[1], c.splitFar[2], c.splitFar[3]};
        in.cascadeParams = core::Float4{c.texelSize[0], c.texelSize[1], c.texelSize[2], c.texelSize[3]};
        in.shadowBias[0] = c.sunNormalBias;
        in.shadowBias[1] = c.sunDepthBias;
        in.cascadeValue = context.firstCascadeLayer;
        in.shadowDistance = c.fadeDistance;
        const EnvironmentBindings& env = context.environment;
        in.environment = env.present;
        // Complete means that all three environment resources exist. It is tracked apart from the
        // present flag, since an environment can be present while one of them is still missing.
        in.environmentComplete = env.shBuffer != nullptr && env.prefiltered != nullptr && env.brdf != nullptr;
        in.environmentValue = env.maxPrefilteredLevel;
        in.localShadowIndex = context.firstShadowView;
        in.localShadowBase = m_localShadowBase;
        in.passThrough[0] = context.firstProbe;
        in.passThrough[1] = context.probeCount;
        in.secondPassThrough = context.probesOn != 0;
        in.passThroughByte = static_cast<u8>(context.lensByte);
        in.last[0] = context.diffuseIntensity;
        in.last[1] = context.specularIntensity;
        in.sceneParams[0] = context.time;
        in.sceneParams[1] = context.previousTime;
        // The constants are built in a member and then copied to the ring in one piece, which
        // leaves the values of the latest forward view in m_lastView.
        FillMeshViewConstants(in, m_lastView);
        std::memcpy(viewSlot.cpu, &m_lastView, sizeof(m_lastView));

        usize i = 0;
        while (i < items.Size())
        {
            RenderItem* item = items[i];
            // Lists may contain empty entries and items of other renderers. They are stepped over,
            // but they also end a run, because the scan below stops at them.
            if (item == nullptr || item->rendererId != Id() || item->mesh == nullptr)
            {
                ++i;
                continue;
            }
            if (item->flagC != 0)
            {
                if (const GpuMesh* mesh = m_meshCache.GetOrUpload(item->mesh))
                    DrawMultimesh(context, *item, *mesh, viewSlot.byteOffset, m_currentFrameGroup, clusterGroup, 0, out);
                ++i;
                continue;
            }
            usize j = i + 1;
            // Transparent items and items with overrides remain runs of one. Overrides could not
            // survive batching, as an instanced draw binds the shared material. Only neighbours
            // are merged, so the list's order decides the batching: A A B A gives draws of 2, 1
            // and 1 items.
            if (item->phase != kPhaseTransparent && item->overrideCount == 0)
                while (j < items.Size() && items[j] != nullptr && items[j]->rendererId == Id() && SameRun(*item, *items[j], true))
                    ++j;
            if (const GpuMesh* mesh = m_meshCache.GetOrUpload(item->mesh))
            {
                // Works on a copy of the mesh entry, so the run does not depend on a pointer into
                // the mesh cache.
                GpuMesh copy = *mesh;
                DrawForwardRun(context, core::Span<RenderItem* const>(items.Data() + i, j - i), copy, viewSlot.byteOffset,
                               clusterGroup, out);
            }
            // The whole run is consumed even if its mesh could not be provided, since every item
            // in it uses that same mesh.
            i = j;
        }
    }

    // ---- depth and pick

    bool MeshRenderer::DepthPacket(const SceneDrawContext& context, const materials::Material* material, bool instanced,
                                   bool pick, bool skinned, DrawPacket& packet)
    {
        if (m_pipelines == nullptr)
            return false;
        bool needsMaterial = false;
        materials::MeshPipelineKey key = DepthKey(context, material, instanced, pick, needsMaterial);
        if (skinned)
            MarkSkinned(key);
        // The default layouts carry no material group and go with an empty bindGroup2. Layout,
        // group and key have to change together, which is why the material layout is taken only
        // once the group is available.
        rhi::PipelineLayout* layout = instanced ? m_depthInstancedPipelineLayout : m_depthObjectPipelineLayout;
        packet.bindGroup2 = nullptr;
        if (needsMaterial && material != nullptr)
        {
            rhi::BindGroupLayout* materialLayout = nullptr;
            rhi::BindGroup* group = MaterialGroup(SharedMaterial(material), materialLayout);
            PipelineLayoutEntry* layouts = LayoutsFor(materialLayout, instanced);
            if (group != nullptr && layouts != nullptr)
            {
                layout = layouts->depth;
                packet.bindGroup2 = group;
            }
            else
            {
                bool unused = false;
                // When the material's resources are unavailable the object still writes depth, or
                // its id, with the plain pipeline. An alpha-tested surface is then drawn solid.
                // The skinned state has to be applied again because the key is rebuilt from
                // scratch.
                key = DepthKey(context, nullptr, instanced, pick, unused);
                if (skinned)
                    MarkSkinned(key);
            }
        }
        rhi::RenderPipeline* pipeline = m_pipelines->GetPipeline(key, layout, pick ? context.colorFormat : 0u);
        if (pipeline == nullptr)
            return false;
        packet.pipeline = pipeline;
        return true;
    }

    // Emits the depth or pick draws of one item or run. It first collects the submeshes to draw,
    // then tries to replace them with a single draw, and only then asks for pipelines. Merging
    // matters more here than in forward, as most depth keys do not depend on the material.
    void MeshRenderer::EmitDepth(const SceneDrawContext& context, const RenderItem& item, const GpuMesh& mesh,
                                 DrawTemplate base, bool pick, core::Array<DrawPacket>& out)
    {
        struct SubmeshDraw
        {
            const materials::Material* material;
            u32 first;
            u32 count;
            // When set, the draw keeps the index range of the template, and first and count are
            // ignored.
            bool whole;
        };
        const materials::Material* itemMaterial = ItemMaterialOf(item);
        core::Span<const assets::Submesh> submeshes =
            item.mesh->LodCount() > 1 ? LodSubmeshes(context, item) : BaseSubmeshes(*item.mesh);
        core::Array<SubmeshDraw> list(m_allocator);
        bool split = item.multiPhase != 0;
        for (const assets::Submesh& submesh : submeshes)
        {
            const materials::Material* material = itemMaterial;
            if (submesh.material >= 0 && static_cast<u32>(submesh.material) < item.materialCount &&
                item.materials[submesh.material] != nullptr)
                material = item.materials[submesh.material];
            // Uses the same phase test as EmitForward, so a split item writes depth for the same
            // submeshes that it shades in that phase.
            if (split && PhaseClass(material, item.fade) != item.phase)
                continue;
            if (submesh.count <= 0 || submesh.start < 0)
                continue;
            list.PushBack(SubmeshDraw{material, static_cast<u32>(submesh.start), static_cast<u32>(submesh.count), false});
        }
        if (submeshes.Size() == 0)
            list.PushBack(SubmeshDraw{itemMaterial, 0, 0, true});
        else if (!split && !list.IsEmpty())
        {
            // Submeshes whose depth pipelines do not depend on their materials draw as one.
            bool firstNeeds = false;
            materials::MeshPipelineKey firstKey = DepthKey(context, list[0].material, base.instanced, pick, firstNeeds);
            bool fits = true;
            for (usize i = 1; i < list.Size() && fits; ++i)
            {
                if (list[i].material == list[0].material)
                    continue;
                bool needs = false;
                materials::MeshPipelineKey key = DepthKey(context, list[i].material, base.instanced, pick, needs);
                // Two different materials merge only if neither needs its bind group and their
                // keys are equal. Two plain opaque materials with the same cull mode fit; an
                // opaque one next to an alpha-tested one does not. Submeshes that share the first
                // material skip this test, so they fit even if that material is alpha-tested.
                fits = !needs && !firstNeeds && key.Equals(firstKey);
            }
            if (fits)
            {
                const materials::Material* material = list[0].material;
                list.Clear();
                list.PushBack(SubmeshDraw{material, 0, 0, true});
            }
        }
        for (const SubmeshDraw& entry : list)
        {
            DrawPacket packet = base.packet;
            // A missing pipeline drops just this entry, and the other submeshes are still drawn.
            if (!DepthPacket(context, entry.material, base.instanced, pick, base.skinned, packet))
                continue;
            if (!entry.whole)
            {
                packet.indexOffset = mesh.IndexByteOffset(entry.first);
                packet.indexCount = entry.count;
            }
            out.PushBack(packet);
        }
    }

    void MeshRenderer::DrawDepth(const SceneDrawContext& context, core::Span<RenderItem* const> items,
                                 core::Array<DrawPacket>& out)
    {
        DrawDepthOrIds(context, items, out, false);
    }

    void MeshRenderer::DrawPick(const SceneDrawContext& context, core::Span<RenderItem* const> items, core::Array<DrawPacket>& out)
    {
        DrawDepthOrIds(context, items, out, true);
    }

    // Common path of DrawDepth and DrawPick. ids switches the shader, the target state and the
    // per-instance data, while the grouping of items is the same. In the pre-pass it also leaves
    // behind the batch entries that DrawForwardRun looks up.
    void MeshRenderer::DrawDepthOrIds(const SceneDrawContext& context, core::Span<RenderItem* const> items,
                                      core::Array<DrawPacket>& out, bool ids)
    {
        if (!m_prepared || items.Size() == 0)
            return;
        UploadRing::Allocation viewSlot = m_rings[kShadowViewRing]->AllocateOne();
        if (!viewSlot.ok)
            return;
        MeshShadowViewConstants block;
        FillShadowViewConstants(context.viewProjection, context.cameraPosition, context.view != nullptr, context.time, ids,
                                block);
        std::memcpy(viewSlot.cpu, &block, sizeof(block));
        bool feeds = context.passFlag == 1 && context.prepass != 0;

        usize i = 0;
        while (i < items.Size())
        {
            RenderItem* item = items[i];
            if (item == nullptr || item->rendererId != Id() || item->mesh == nullptr)
            {
                ++i;
                continue;
            }
            const GpuMesh* uploaded = m_meshCache.GetOrUpload(item->mesh);
            if (item->flagC != 0)
            {
                // The pass number passed on is 1 for depth and 2 for pick; forward uses 0. No
                // cluster group is given, since these passes do not light anything.
                if (uploaded != nullptr)
                    DrawMultimesh(context, *item, *uploaded, viewSlot.byteOffset, m_shadowViewGroup, nullptr, ids ? 2 : 1, out);
                ++i;
                continue;
            }
            usize j = i + 1;
            // Runs are compared without the forward-only conditions, so fading and overridden
            // items can join a depth batch.
            while (j < items.Size() && items[j] != nullptr && items[j]->rendererId == Id() && SameRun(*item, *items[j], false))
                ++j;
            if (uploaded == nullptr)
            {
                i = j;
                continue;
            }
            GpuMesh mesh = *uploaded;
            DrawTemplate base;
            base.packet.bindGroup0 = m_shadowViewGroup;
            base.packet.dynamicOffset0 = viewSlot.byteOffset;
            base.packet.hasDynamicOffset0 = true;
            base.packet.vertexBuffers[0] = mesh.vertexBuffer;
            base.packet.vertexOffsets[0] = mesh.vertexOffset;
            base.packet.indexBuffer = mesh.indexBuffer;
            base.packet.indexOffset = mesh.indexOffset;
            base.packet.indexFormat =
                static_cast<u32>(mesh.index32 != 0 ? rhi::IndexFormat::Uint32 : rhi::IndexFormat::Uint16);
            base.packet.indexCount = mesh.indexCount;
            core::Span<RenderItem* const> run(items.Data() + i, j - i);
            if (run.Size() == 1)
            {
                const BoneRange* range = IsSkinnedItem(*item, mesh) ? BoneRangeOf(*item) : nullptr;
                base.skinned = range != nullptr;
                UploadRing::Allocation slot = m_rings[kObjectRing]->AllocateOne();
                // A full object ring ends the whole call, not just this item. Packets already
                // added to out stay there.
                if (!slot.ok)
                    return;
                MeshObjectConstants object;
                // The entity is passed as its low and high 32-bit halves for the pick shader.
                // Depth draws fill them as well, because both kinds share this constant block.
                FillDepthObject(item->transform, item->tint, range != nullptr ? range->current : 0u,
                                static_cast<u32>(item->entity), static_cast<u32>(item->entity >> 32), object);
                std::memcpy(slot.cpu, &object, sizeof(object));
                base.packet.bindGroup1 = m_objectGroup;
                base.packet.dynamicOffset1 = slot.byteOffset;
                base.packet.hasDynamicOffset1 = true;
                if (base.skinned)
                {
                    base.packet.vertexBuffers[1] = mesh.skinBuffer;
                    base.packet.vertexOffsets[1] = mesh.skinOffset;
                }
                EmitDepth(context, *item, mesh, base, ids, out);
            }
            else
            {
                base.skinned = IsSkinnedItem(*item, mesh);
                base.instanced = true;
                u32 firstSlot = 0, offsetBytes = 0;
                if (WriteInstances(context, run, false, ids, base.skinned, firstSlot, offsetBytes))
                {
                    // Pick runs are not published, because their offsets and records are not meant
                    // for shading. The run length is stored next to the slot so that forward can
                    // detect a different grouping.
                    if (feeds && !ids)
                        m_batchCache.InsertOrAssign(Fnv2(reinterpret_cast<uintptr_t>(context.view), reinterpret_cast<uintptr_t>(item)),
                                                    BatchSpan{firstSlot, static_cast<u32>(run.Size())});
                    base.packet.bindGroup1 = m_instancesGroup;
                    base.packet.instanceCount = static_cast<u32>(run.Size());
                    u32 stream = 1;
                    if (base.skinned)
                    {
                        base.packet.vertexBuffers[stream] = mesh.skinBuffer;
                        base.packet.vertexOffsets[stream] = mesh.skinOffset;
                        ++stream;
                    }
                    base.packet.vertexBuffers[stream] = m_rings[kOffsetRing]->Buffer();
                    base.packet.vertexOffsets[stream] = offsetBytes;
                    EmitDepth(context, *item, mesh, base, ids, out);
                }
            }
            i = j;
        }
    }

    // ---- multimesh draws

    void MeshRenderer::DrawMultimesh(const SceneDrawContext& context, const RenderItem& raw, const GpuMesh& mesh,
                                     u32 viewOffset, rhi::BindGroup* group0, rhi::BindGroup* clusterGroup, int pass,
                                     core::Array<DrawPacket>& out)
    {
        // The cast is unchecked. It relies on flagC being set only on items that really are
        // InstancedRenderItem objects, which both callers test before coming here.
        const auto& item = static_cast<const InstancedRenderItem&>(raw);
        MultimeshRecord* record = m_multimeshes.Find(item.instanceSetId);
        // A set that is unknown, has no bind group yet, or is empty draws nothing.
        if (record == nullptr || record->currentGroup == nullptr || record->count == 0)
            return;
        DrawTemplate base;
        base.instanced = true;
        base.packet.bindGroup0 = group0;
        base.packet.dynamicOffset0 = viewOffset;
        base.packet.hasDynamicOffset0 = true;
        base.packet.bindGroup1 = record->currentGroup;
        base.packet.bindGroup3 = clusterGroup;
        base.packet.vertexBuffers[0] = mesh.vertexBuffer;
        base.packet.vertexOffsets[0] = mesh.vertexOffset;
        base.packet.indexBuffer = mesh.indexBuffer;
        base.packet.indexOffset = mesh.indexOffset;
        base.packet.indexFormat = static_cast<u32>(mesh.index32 != 0 ? rhi::IndexFormat::Uint32 : rhi::IndexFormat::Uint16);
        base.packet.indexCount = mesh.indexCount;
        base.packet.instanceCount = record->count;
        rhi::Buffer* offsets = pass == 2 ? record->pickOffsetsBuffer : record->offsetsBuffer;
        // Skinning needs all of these at once: an animated set, its offsets buffer for this pass,
        // the mesh's skin stream, and a bone range registered for the palette's address. If any is
        // missing, the set falls back to the static path below.
        bool skinned = record->animated && offsets != nullptr && mesh.skinBuffer != nullptr &&
                       m_boneRanges.Contains(reinterpret_cast<uintptr_t>(item.palette));
        if (skinned)
        {
            base.skinned = true;
            base.packet.vertexBuffers[1] = mesh.skinBuffer;
            base.packet.vertexOffsets[1] = mesh.skinOffset;
            base.packet.vertexBuffers[2] = offsets;
            base.packet.vertexOffsets[2] = record->offsetsBase;
        }
        else
        {
            // Unskinned sets read their per-instance stream from a ramp buffer shared between
            // sets, with a separate one for pick draws. It takes slot 1, where a skinned draw has
            // its skin stream.
            rhi::Buffer* ramp = pass == 2 ? m_pickRampBuffer : m_rampBuffer;
            if (ramp == nullptr)
                return;
            base.packet.vertexBuffers[1] = ramp;
            base.packet.vertexOffsets[1] = 0;
        }
        // From here the set follows the same path as ordinary runs. Since base.instanced is true,
        // the forward branch also uses the shared material.
        if (pass == 0)
            EmitForward(context, item, mesh, base, 0, out);
        else
            EmitDepth(context, item, mesh, base, pass == 2, out);
    }
} // namespace render
