// The mesh renderer on the null device: Prepare and Draw of one view's 10,000 sorted items (50
// meshes x 20 materials, ten items of each pair), ours and a reference alternating within one
// benchmark. The reference asks the pipeline cache and the material cache for every item and emits
// one packet per item, as a renderer without batching does. Counters give each side's median pass
// and the ratio (the reference's time over ours); the instances drawn are checked equal once.

#include "Assets/StaticMesh.h"
#include "Core/Math/Color.h"
#include "Materials/Material.h"
#include "Materials/MaterialGpuCache.h"
#include "Materials/MaterialInstance.h"
#include "Materials/MaterialTemplates.h"
#include "Materials/MeshPipelineCache.h"
#include "Render/Compose/SceneDrawContext.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Frame/UploadRing.h"
#include "Render/Mesh/MeshRenderer.h"
#include "Rhi/Interfaces.h"
#include "Rhi/Null/NullBackend.h"
#include "Shaders/ShaderSystem.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace
{
    constexpr u32 kMeshes = 50;
    constexpr u32 kMaterials = 20;
    // Must stay a multiple of kMeshes * kMaterials. With 10,500 items the division in World would
    // still give ten per pair, and the items from 10,000 on would index past the last mesh.
    constexpr u32 kItems = 10000;

    using Clock = std::chrono::steady_clock;

    // Times everything inside the callable, including the instance count that Ours adds up after
    // drawing.
    template <class F>
    double TimePass(F&& pass)
    {
        Clock::time_point start = Clock::now();
        pass();
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    }

    // Sorts its own copy; an empty list gives 0, an even count the upper middle value.
    double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    // Hands out the same few words of SPIR-V for every program: the null device takes any code.
    class StubCompiler final : public shaders::ShaderCompiler
    {
    public:
        // Ignores the source and options and always succeeds. Each call hands out its own malloc
        // block, not a pointer to the static array, so one output can be freed without touching
        // another.
        core::ErrorCode Compile(const char*, u64, u32, core::StringView, bool, const shaders::DxcCompileOptions&,
                                shaders::DxcCompileOutput& output) override
        {
            static const u8 kCode[] = {0x03, 0x02, 0x23, 0x07, 0, 3, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
            output = shaders::DxcCompileOutput();
            output.code = static_cast<u8*>(std::malloc(sizeof(kCode)));
            std::memcpy(output.code, kCode, sizeof(kCode));
            output.codeSize = sizeof(kCode);
            output.success = true;
            return core::ErrorCode::Ok;
        }
    };

    // Holds both sides. They share the device, the mesh, material and pipeline caches, the items
    // and the draw context; the reference adds its own upload ring, material instances and
    // pipeline layouts.
    struct World
    {
        World()
        {
            rhi::CreateNullBackend(&backend, core::DefaultAllocator());
            rhi::DeviceDesc desc;
            backend->enumerateAdapters()[0]->CreateDevice(desc, &device);
            shaderSystem = std::make_unique<shaders::ShaderSystem>(&compiler, device);
            // The source texts are placeholders, since StubCompiler never reads them.
            for (const char* program : {"forward", "shadow_depth", "pick_ids"})
            {
                shaderSystem->RegisterSource(program, 0, "// vs", "main", std::nullopt);
                shaderSystem->RegisterSource(program, 1, "// ps", "main", std::nullopt);
            }
            pipelines = std::make_unique<materials::MeshPipelineCache>(shaderSystem.get(), device, 2);
            materialCache = std::make_unique<materials::MaterialGpuCache>();
            materialCache->Init(device, 2);
            // The renderer gets the same caches that Reference queries directly, so the sides
            // differ in how often they ask, not in what they ask.
            render::RenderObjectArgs args;
            args.device = device;
            args.shaders = shaderSystem.get();
            args.framesInFlight = 2;
            args.meshStore = pipelines.get();
            args.materialCache = materialCache.get();
            renderer = std::make_unique<render::MeshRenderer>(core::DefaultAllocator(), args);
            // A constructor can't return the error, so it is kept for the benchmark to check
            // before the first pass.
            ok = renderer->Init() == core::ErrorCode::Ok;
            for (u32 m = 0; m < kMeshes; ++m)
            {
                auto mesh = std::make_unique<assets::StaticMesh>();
                mesh->m_vertices.Resize(24);
                mesh->m_indices.Resize(36);
                // Wraps the 36 indices over the 24 vertices: index 24 refers to vertex 0 and index
                // 35 to vertex 11, so none is out of range.
                for (u32 i = 0; i < 36; ++i)
                    mesh->m_indices.Set(i, i % 24);
                meshes.push_back(std::move(mesh));
            }
            for (u32 m = 0; m < kMaterials; ++m)
                materialList.push_back(materials::BuildPbrTemplate("bench", core::Color(0.1f * m, 0.5f, 0.5f, 1.0f), 0.0f,
                                                                   0.5f, "forward"));
            // Sized in full before the loop takes addresses; resizing items later would leave the
            // entries of pointers dangling.
            items.resize(kItems);
            pointers.resize(kItems);
            for (u32 i = 0; i < kItems; ++i)
            {
                // Sorted by mesh, then material: ten neighbours share each pair.
                u32 pair = i / (kItems / (kMeshes * kMaterials));
                // Item 4,237 belongs to pair 423, which is mesh 21 (423 / 20) with material 3 (423
                // % 20).
                render::RenderItem& item = items[i];
                item.mesh = meshes[pair / kMaterials].get();
                item.material = materialList[pair % kMaterials].Get();
                item.entity = i + 1;
                // Gives every item a different transform, so items of one pair still need their
                // own object constants.
                item.transform.m[12] = static_cast<f32>(i);
                pointers[i] = &item;
            }
            referenceRing = std::make_unique<render::UploadRing>(device, 2, 256, rhi::BufferUsage::Uniform, "reference.object");
            // Reference takes one slot per item, so a pass needs room for all of them.
            referenceRing->EnsureCapacity(kItems);
        }
        // Releases by hand whatever was built on the device, users before the things they use.
        // Left to the members' own destructors, the ring, renderer and caches would go only after
        // this body, when the device is already destroyed.
        ~World()
        {
            referenceRing.reset();
            // The map holds plain owning pointers, so the instances are deleted here, while the
            // materials they were made from still exist.
            for (auto& entry : referenceInstances)
                delete entry.second;
            for (auto& entry : referenceLayouts)
                device->DestroyPipelineLayout(&entry.second);
            renderer.reset();
            materialList.clear();
            materialCache.reset();
            pipelines.reset();
            shaderSystem.reset();
            device->destroy();
            backend->destroy();
        }

        // One batched frame: Prepare, Draw, EndFrame. Returns the instances over all packets, not
        // the packet count, so batching doesn't change the result: it equals kItems when every
        // item is drawn.
        u32 Ours(u32 frame)
        {
            renderer->Prepare(kItems, frame);
            // The packets outlive the call; without clearing, those of the previous frame could be
            // counted again.
            packets.Clear();
            renderer->Draw(context, core::Span<render::RenderItem* const>(pointers.data(), pointers.size()), packets);
            renderer->EndFrame();
            u32 instances = 0;
            for (const render::DrawPacket& packet : packets)
                instances += packet.instanceCount;
            return instances;
        }

        // One material preparation, one pipeline lookup and one packet per item.
        u32 Reference(u32 frame)
        {
            referenceRing->BeginFrame(frame);
            referencePackets.clear();
            for (render::RenderItem* item : pointers)
            {
                // The renderer's own mesh cache, so a mesh uploaded by one side is already there
                // for the other.
                const render::GpuMesh* mesh = renderer->MeshCache().GetOrUpload(item->mesh);
                materials::Material* material = const_cast<materials::Material*>(item->material);
                // A reference to the map's slot: a new id yields null, and the assignment below
                // stores the instance in the map. The 20 instances are thus created in the first
                // pass, and later passes only look them up.
                materials::MaterialInstance*& instance = referenceInstances[material->Id()];
                if (instance == nullptr)
                    instance = new materials::MaterialInstance(material);
                rhi::BindGroupLayout* layout = materialCache->Resolve(*material);
                rhi::BindGroup* group = materialCache->Prepare(*instance, layout);
                // Same pattern, keyed by the layout's address, so materials that resolve to one
                // layout share one pipeline layout.
                rhi::PipelineLayout*& pipelineLayout = referenceLayouts[layout];
                if (pipelineLayout == nullptr)
                {
                    rhi::PipelineLayoutDesc desc;
                    desc.bindGroupLayouts = rhi::Span<rhi::BindGroupLayout* const>(&layout, 1);
                    device->CreatePipelineLayout(desc, &pipelineLayout);
                }
                // Uses the renderer's own key function, so the reference asks for pipelines by the
                // same rules.
                materials::MeshPipelineKey key = renderer->ForwardKey(*item, material, context, false);
                rhi::RenderPipeline* pipeline = pipelines->GetPipeline(key, pipelineLayout, context.colorFormat);
                render::UploadRing::Allocation slot = referenceRing->AllocateOne();
                render::MeshObjectConstants object;
                // The item's transform fills both matrix arguments. The constants are built in a
                // local and then copied to the slot in one go.
                render::FillForwardObject(item->transform, item->transform, item->tint, 0, 0, 0.0f, object);
                std::memcpy(slot.cpu, &object, sizeof(object));
                render::DrawPacket packet;
                packet.pipeline = pipeline;
                packet.bindGroup2 = group;
                // The offset points the packet at this item's slot in the ring; without it the
                // packets could not tell their constants apart.
                packet.dynamicOffset1 = slot.byteOffset;
                packet.hasDynamicOffset1 = true;
                packet.vertexBuffers[0] = mesh->vertexBuffer;
                packet.vertexOffsets[0] = mesh->vertexOffset;
                packet.indexBuffer = mesh->indexBuffer;
                packet.indexOffset = mesh->indexOffset;
                packet.indexCount = mesh->indexCount;
                referencePackets.push_back(packet);
            }
            referenceRing->EndFrame();
            // The loop skips nothing and pushes one packet per item, so the packet count stands
            // for the number of items drawn.
            return static_cast<u32>(referencePackets.size());
        }

        rhi::Backend* backend = nullptr;
        rhi::Device* device = nullptr;
        // Declared before the shader system, which is given a pointer to it, so it is also
        // destroyed later.
        StubCompiler compiler;
        std::unique_ptr<shaders::ShaderSystem> shaderSystem;
        std::unique_ptr<materials::MeshPipelineCache> pipelines;
        std::unique_ptr<materials::MaterialGpuCache> materialCache;
        std::unique_ptr<render::MeshRenderer> renderer;
        std::vector<std::unique_ptr<assets::StaticMesh>> meshes;
        std::vector<core::Ref<materials::Material>> materialList;
        std::vector<render::RenderItem> items;
        std::vector<render::RenderItem*> pointers;
        render::SceneDrawContext context;
        core::Array<render::DrawPacket> packets;
        std::unique_ptr<render::UploadRing> referenceRing;
        std::unordered_map<u64, materials::MaterialInstance*> referenceInstances;
        std::unordered_map<rhi::BindGroupLayout*, rhi::PipelineLayout*> referenceLayouts;
        std::vector<render::DrawPacket> referencePackets;
        bool ok = false;
    };

    void MeshRendererDrawPaired(benchmark::State& state)
    {
        World world;
        if (!world.ok)
        {
            state.SkipWithError("the mesh renderer did not initialise");
            return;
        }
        u32 frame = 0;
        // These first passes are untimed and also fill the caches: mesh uploads, material
        // instances and pipeline layouts are made here, so the timed passes measure the steady
        // state.
        u32 oursDrawn = world.Ours(frame++);
        u32 referenceDrawn = world.Reference(frame++);
        if (oursDrawn != kItems || referenceDrawn != kItems)
        {
            state.SkipWithError("the two sides draw different totals");
            return;
        }
        std::vector<double> ours, reference;
        size_t round = 0;
        for (auto _ : state)
        {
            for (size_t step = 0; step < 2; ++step)
            {
                // Ours leads in even rounds, the reference in odd ones. Frames keep counting
                // across both sides: round 0 gives ours 2 and the reference 3, round 1 the
                // reference 4 and ours 5, so each side meets both even and odd frames.
                if ((round + step) % 2 == 0)
                    ours.push_back(TimePass([&] { benchmark::DoNotOptimize(world.Ours(frame++)); }));
                else
                    reference.push_back(TimePass([&] { benchmark::DoNotOptimize(world.Reference(frame++)); }));
            }
            ++round;
        }
        double oursNs = Median(ours);
        state.counters["ours_ns"] = oursNs;
        state.counters["reference_ns"] = Median(reference);
        state.counters["ratio"] = Median(reference) / oursNs;
        // Packets of our last pass. Dividing 10,000 items by it gives the mean batch size; one
        // packet per mesh and material pair would be 1,000 packets of ten.
        state.counters["packets"] = static_cast<double>(world.packets.Size());
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kItems * 2));
    }
} // namespace

// Without UseRealTime the minimum time is counted in CPU time, while the counters above come from
// the steady clock.
BENCHMARK(MeshRendererDrawPaired)->MinTime(1.0);
