#pragma once
// Mesh extraction: every drawable MeshComponent of a scene becomes one RenderItem per render
// phase of its materials. ExtractMeshes is the first step of a scene's extraction (it resets the
// frame); it runs the per-component work on the calling thread, or from 256 components on in
// chunks on the job system's workers, each thread writing only its own ExtractWorkers slot.

#include "Core/Containers/Array.h"
#include "Core/Math/AABB.h"
#include "Core/Math/Color.h"
#include "Core/Math/Float4x4.h"
#include "Scene/Handles.h"

namespace assets
{
    class StaticMesh;
}

namespace core
{
    class JobSystem;
}

namespace materials
{
    class Material;
}

namespace scene
{
    class Scene;
}

namespace render
{
    class ExtractFrame;
    class ExtractWorkers;
    struct MeshComponent;
    struct RenderItem;

    // From this many mesh components on, a running job system extracts them in parallel.
    inline constexpr u32 kParallelMeshThreshold = 256;

    // The render phase of a material slot: Opaque (0) without a material or for an opaque one
    // without a depth shader, Masked (1) for masked materials and opaque ones with a depth shader,
    // Transparent (2) for every other blend mode; a fading (fade above 0) Opaque slot is Masked.
    // The only mapping from a material to a phase.
    u16 MaterialPhase(const materials::Material* material, f32 fade);
    // The 24-bit batching key of a mesh and its materials (not unique).
    u32 MeshSortKey(const assets::StaticMesh* mesh, const materials::Material* first,
                    const materials::Material* const* materials, u32 materialCount);
    // The radius of the sphere around the box's centre under the matrix: the half-extents'
    // length times the longest of the matrix's first three rows.
    f32 WorldBoundsRadius(const core::AABB& box, const core::Float4x4& matrix);
    // The linear form of an sRGB colour (alpha unchanged).
    core::Float4 LinearColor(const core::Color& color);

    // Fills an item the caller allocated and default-constructed, for a component whose entity is
    // active, which is visible and whose mesh resolves. Only reads the scene; writes the item and
    // the component's resolved materials.
    void ExtractMesh(const scene::Scene* scene, MeshComponent& component, scene::EntityHandle entity, RenderItem& item);

    // One copy of the item for every further phase of its material slots (at most 4, in order of
    // first appearance), each allocated from the arena and appended to the list; marks the item
    // and its copies multiPhase when there is one. Returns the number of copies made.
    u32 SplitByMaterialPhase(RenderItem& item, ExtractFrame& arena, core::Array<RenderItem*>& list);
    // The copies go to the scene frame's arena and item list.
    u32 SplitByMaterialPhase(RenderItem& item, ExtractFrame& frame);
    // The copies go to the worker's arena and list.
    u32 SplitByMaterialPhase(RenderItem& item, ExtractWorkers& workers, u32 worker);

    // Resets the frame, then extracts every mesh component into the workers' slots (in parallel
    // on the job system when it runs and there are at least kParallelMeshThreshold components)
    // and merges them into the frame. A scene without a mesh storage leaves the frame empty.
    void ExtractMeshes(const scene::Scene* scene, ExtractFrame& frame, ExtractWorkers& workers);
    // The same on the given job system (null: serial); the form above uses the process-wide one.
    void ExtractMeshes(const scene::Scene* scene, ExtractFrame& frame, ExtractWorkers& workers, core::JobSystem* jobs);
    // The chunking of n components over a pool of workerCount workers (0 counts as 1): about four
    // chunks per worker; returns the chunk count and sets batch to the components per chunk.
    u32 MeshChunks(u32 n, u32 workerCount, u32& batch);

    // The shared part of one parallel extraction, on the caller's stack.
    struct MeshRangeContext
    {
        MeshComponent* components = nullptr;
        const scene::EntityHandle* entities = nullptr;
        u32 count = 0;
        const scene::Scene* scene = nullptr;
        ExtractWorkers* workers = nullptr;
        core::JobSystem* jobs = nullptr;
    };
    // One chunk's job data.
    struct MeshRangeChunk
    {
        MeshRangeContext* context = nullptr;
        u32 first = 0;
        u32 end = 0;
    };
    // The job body: extracts components [first, end) into the calling thread's slot.
    void ExtractMeshRange(const MeshRangeChunk& chunk);
} // namespace render
