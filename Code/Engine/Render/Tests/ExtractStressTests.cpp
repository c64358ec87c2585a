// The parallel mesh extraction on every worker of a real job system, frame after frame with the
// materials swapped between frames: the items equal the serial result as a set (and, under
// ThreadSanitizer, without a race).

#include "Core/Threading/JobSystem.h"
#include "ExtractTestSupport.h"
#include "Render/Core/ExtractWorkers.h"
#include "Render/Extract/MeshExtract.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

using namespace render;
using namespace extracttest;

namespace
{
    using ItemKey = std::tuple<u64, u16, u32, std::uintptr_t, std::uintptr_t>;

    // Reduces the items to sorted tuples, so two extractions can be compared whatever order the
    // workers produced. Duplicates stay in, so an item emitted twice is noticed. Pointers become
    // integers for a well-defined order, and an item without a material table gets 0 for its
    // second material.
    std::vector<ItemKey> Keys(core::Span<RenderItem* const> items)
    {
        std::vector<ItemKey> keys;
        keys.reserve(items.Size());
        for (const RenderItem* item : items)
            keys.emplace_back(item->entity, item->phase, item->stateKey, reinterpret_cast<std::uintptr_t>(item->material),
                              reinterpret_cast<std::uintptr_t>(item->materials != nullptr ? item->materials[1] : nullptr));
        std::sort(keys.begin(), keys.end());
        return keys;
    }
} // namespace

TEST(ExtractStressTest, ParallelItemsEqualTheSerialOnesWhileMaterialsAreSwapped)
{
    core::JobSystem pool(core::DefaultAllocator(), 0);
    ExtractScene s;
    core::Ref<assets::StaticMesh> cube = CubeMesh();
    core::Ref<materials::Material> palette[4] = {BlendMaterial(0), BlendMaterial(1), BlendMaterial(2),
                                                 BlendMaterial(0, true)};
    constexpr u32 kMeshes = 5000;
    for (u32 i = 0; i < kMeshes; ++i)
        s.AddMesh(s.Entity(Float3(static_cast<f32>(i), 0, 0)), cube, {palette[i % 4], palette[(i + 1) % 4]});

    ExtractWorkers parallel(core::DefaultAllocator());
    ExtractWorkers serial(core::DefaultAllocator());
    ExtractFrame parallelFrame(core::DefaultAllocator());
    ExtractFrame serialFrame(core::DefaultAllocator());
    MeshStorage& meshes = s.Storage<MeshStorage>();
    for (u32 frame = 0; frame < 8; ++frame)
    {
        // Between frames, on the main thread: every mesh takes other materials.
        for (u32 i = 0; i < kMeshes; ++i)
        {
            // Goes through the storage by its dense index, which reaches all meshes without
            // looking up entities.
            MeshComponent& c = meshes.Dense()[i];
            c.materials[0].SetObject(palette[(i + frame) % 4]);
            // Both slots move on by one palette entry per frame. Mesh 1 has entries 1 and 3 in
            // frame 0, then 2 and 0 in frame 1, so an item left over from the frame before would
            // differ.
            c.materials[1].SetObject(palette[(i * 3 + frame) % 4]);
        }
        // The worker state has to match the pool's thread count before extraction starts; the
        // serial run gets one worker and no pool.
        parallel.EnsureWorkers(pool.ThreadCount());
        serial.EnsureWorkers(1);
        ExtractMeshes(s.scene.get(), parallelFrame, parallel, &pool);
        std::vector<ItemKey> parallelKeys = Keys(parallelFrame.Items());
        ExtractMeshes(s.scene.get(), serialFrame, serial, nullptr);
        // Two empty results would also be equal, so this makes sure that there is at least one
        // item per mesh.
        EXPECT_GE(parallelKeys.size(), kMeshes);
        EXPECT_EQ(parallelKeys, Keys(serialFrame.Items())) << "frame " << frame;
    }
}
