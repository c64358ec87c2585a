// Extraction of a scene's particles into render records: sorting, billboard instances byte for
// byte, lights, mesh items, trails and the records nobody may receive.

#include "ParticleTestSupport.h"

#include "Assets/StaticMesh.h"
#include "Particles/ParticleEffectComponent.h"
#include "Particles/ParticleExtract.h"
#include "Particles/ParticleTypes.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Extract/InstancedExtract.h"
#include "Scene/Scene.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

using namespace particletest;

namespace
{
    constexpr u16 kParticleRenderer = 5;
    constexpr u16 kMeshRenderer = 0;

    class ParticleExtraction : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            RegisterParticleModuleTypes();
            storage = scene.CreateSystem<ParticleEffectStorage>();
            entity = scene.CreateEntity("fx");
            storage->SetRendererIds(kParticleRenderer, kMeshRenderer);
        }

        // The entity's component bound to an asset of `systems` empty systems; the bound clone's system i.
        ParticleSystem& System(i32 index = 0, i32 systems = 1, i32 capacity = 2048)
        {
            if (asset.Get() == nullptr)
            {
                asset = Make<ParticleEffectResource>();
                for (i32 i = 0; i < systems; ++i)
                    asset->effect.AddSystem(capacity, 1)->emitter.spawnRate = 0.0f;
                storage->AddDefault(entity);
                BindEffect(*storage->Get(entity), asset.Get());
            }
            return *storage->Get(entity)->ActiveEffect()->System(index);
        }

        // n live particles at the given positions (lifetime 10, age 0).
        static void Fill(ParticleSystem& system, const std::vector<Float3>& positions)
        {
            ParticleStorage& p = system.Particles();
            p.SetCount(static_cast<i32>(positions.size()));
            for (i32 i = 0; i < p.Count(); ++i)
            {
                (*p.Positions())[i] = positions[static_cast<usize>(i)];
                (*p.Lifetimes())[i] = 10.0f;
            }
        }

        std::vector<const ParticleDrawRecord*> Records() const
        {
            std::vector<const ParticleDrawRecord*> out;
            for (render::RenderItem* item : frame.Items())
                if (const ParticleDrawRecord* record = AsParticleRecord(item))
                    out.push_back(record);
            return out;
        }

        const ParticleInstance* Instances(const ParticleDrawRecord& record) const
        {
            return static_cast<const ParticleInstance*>(record.data);
        }

        scene::Scene scene{core::DefaultAllocator(), "s"};
        ParticleEffectStorage* storage = nullptr;
        scene::EntityHandle entity;
        core::Ref<ParticleEffectResource> asset;
        render::ExtractFrame frame{core::DefaultAllocator()};
    };
} // namespace

TEST(ParticleSort, FarthestFirstIsAStableSortByDescendingKey)
{
    // Runs of one, exactly 32 (no merge), 33 (32 and 1 merged) and a few merge passes, with ties.
    for (i32 count : {1, 2, 31, 32, 33, 64, 65, 200, 1000})
    {
        std::vector<f32> keys(static_cast<usize>(count));
        for (i32 i = 0; i < count; ++i)
            keys[static_cast<usize>(i)] = static_cast<f32>((i * 7919) % 13);
        std::vector<i32> ours(static_cast<usize>(count));
        std::iota(ours.begin(), ours.end(), 0);
        std::vector<i32> reference = ours;
        core::Array<i32> scratch;
        SortFarthestFirst(keys.data(), ours.data(), count, scratch);
        std::stable_sort(reference.begin(), reference.end(),
                         [&keys](i32 a, i32 b) { return keys[static_cast<usize>(a)] > keys[static_cast<usize>(b)]; });
        EXPECT_EQ(ours, reference) << count << " keys";
        EXPECT_EQ(scratch.IsEmpty(), count <= kSortRun) << "one run needs no merge pass: " << count;
    }
}

TEST_F(ParticleExtraction, OnlyAlphaSystemsAreSortedFarthestFirstKeepingEqualDistancesInOrder)
{
    struct Case
    {
        ParticleBlendMode mode;
        bool sorted;
    };
    for (Case c : {Case{ParticleBlendMode::Additive, false}, Case{ParticleBlendMode::Alpha, true}})
    {
        asset.Reset();
        storage->Remove(entity);
        frame.Reset();
        ParticleSystem& system = System();
        system.sortParticles = true;
        system.blendMode = c.mode;
        // 33 particles on the z axis; pairs at equal distances from the camera at the origin.
        std::vector<Float3> positions;
        for (i32 i = 0; i < 33; ++i)
            positions.push_back(Float3(0.0f, 0.0f, static_cast<f32>(i % 11) * (i % 2 == 0 ? 1.0f : -1.0f)));
        Fill(system, positions);
        storage->Extract(frame);
        std::vector<const ParticleDrawRecord*> records = Records();
        ASSERT_EQ(records.size(), 1u);
        ASSERT_EQ(records[0]->count, 33u);
        std::vector<i32> expected(33);
        std::iota(expected.begin(), expected.end(), 0);
        if (c.sorted)
            std::stable_sort(expected.begin(), expected.end(), [&positions](i32 a, i32 b) {
                return std::abs(positions[static_cast<usize>(a)].z) > std::abs(positions[static_cast<usize>(b)].z);
            });
        for (i32 j = 0; j < 33; ++j)
            EXPECT_EQ(Instances(*records[0])[j].position[2], positions[static_cast<usize>(expected[static_cast<usize>(j)])].z)
                << "instance " << j << (c.sorted ? " (alpha)" : " (additive)");
    }
}

TEST_F(ParticleExtraction, AnInstanceHoldsEveryFieldByteForByte)
{
    ParticleSystem& system = System();
    system.renderMode = ParticleRenderMode::StretchedBillboard;
    system.softParticles = true;
    system.softDistance = 0.25f;
    system.flipbook.enabled = true;
    system.flipbook.columns = 2;
    system.flipbook.rows = 2;
    system.simulationSpace = ParticleSpace::Local;
    ParticleStorage& p = system.Particles();
    p.AddStream(ParticleStreamId::Size, ParticleStreamKind::Float2);
    p.AddStream(ParticleStreamId::Rotation, ParticleStreamKind::Float);
    p.AddStream(ParticleStreamId::Color, ParticleStreamKind::Float4);
    p.AddStream(ParticleStreamId::Velocity, ParticleStreamKind::Float3);
    Fill(system, {Float3(1.0f, 2.0f, 3.0f)});
    (*p.Sizes())[0] = core::Float2(0.5f, 0.75f);
    (*p.Rotations())[0] = 0.3f;
    (*p.Colors())[0] = Float4(1.0f, 0.5f, 0.0f, 0.25f);
    (*p.Velocities())[0] = Float3(0.0f, 0.0f, 4.0f);
    (*p.Ages())[0] = 6.0f;
    // The entity stands at (10, 0, 0).
    scene.SetLocalPosition(entity, Float3(10.0f, 0.0f, 0.0f));
    scene.UpdateWorldTransforms();

    storage->Extract(frame);
    std::vector<const ParticleDrawRecord*> records = Records();
    ASSERT_EQ(records.size(), 1u);
    ParticleInstance expected = {{11.0f, 2.0f, 3.0f}, {0.5f, 0.75f}, 0.3f, 0.0f, 0.25f,
                                 {1.0f, SrgbToLinear(0.5f), 0.0f, 0.25f}, {0.0f, 0.5f, 0.5f, 0.5f},
                                 {0.0f, 0.0f, 4.0f}, 0.1f};
    EXPECT_EQ(std::memcmp(Instances(*records[0]), &expected, sizeof(ParticleInstance)), 0);
    EXPECT_EQ(records[0]->phase, 2u);
    EXPECT_EQ(records[0]->rendererId, kParticleRenderer);
    EXPECT_EQ(records[0]->flagA, 0u);
    EXPECT_EQ(records[0]->kind, ParticleRecordKind::Billboards);
    EXPECT_EQ(records[0]->texture, nullptr);
    EXPECT_NEAR(records[0]->boundsRadius, 0.75f, 1e-6f);
}

TEST_F(ParticleExtraction, FacingAndStretchFollowTheRenderMode)
{
    struct Case
    {
        ParticleRenderMode mode;
        f32 facing;
        f32 stretch;
    };
    const Case cases[] = {{ParticleRenderMode::Billboard, 0.0f, 0.0f},
                          {ParticleRenderMode::HorizontalBillboard, 2.0f, 0.0f},
                          {ParticleRenderMode::VerticalBillboard, 1.0f, 0.0f},
                          {ParticleRenderMode::StretchedBillboard, 0.0f, 0.1f}};
    ParticleSystem& first = System(0, 4);
    static_cast<void>(first);
    for (i32 i = 0; i < 4; ++i)
    {
        System(i).renderMode = cases[i].mode;
        Fill(System(i), {Float3(0.0f, 0.0f, 0.0f)});
    }
    storage->Extract(frame);
    std::vector<const ParticleDrawRecord*> records = Records();
    ASSERT_EQ(records.size(), 4u);
    for (i32 i = 0; i < 4; ++i)
    {
        EXPECT_EQ(Instances(*records[static_cast<usize>(i)])->facing, cases[i].facing) << i;
        EXPECT_EQ(Instances(*records[static_cast<usize>(i)])->stretch, cases[i].stretch) << i;
    }
}

TEST_F(ParticleExtraction, WithoutSizesBillboardsAreATenthAndTheRadiusAddsAHalf)
{
    Fill(System(), {Float3(-1.0f, 0.0f, 0.0f), Float3(1.0f, 0.0f, 0.0f)});
    storage->Extract(frame);
    std::vector<const ParticleDrawRecord*> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Instances(*records[0])[0].size[0], 0.1f);
    EXPECT_EQ(Instances(*records[0])[0].size[1], 0.1f);
    ExpectNear(records[0]->boundsCenter, Float3(0.0f, 0.0f, 0.0f), 0.0f, "centre");
    EXPECT_FLOAT_EQ(records[0]->boundsRadius, 1.5f);
}

TEST_F(ParticleExtraction, ALightSystemGivesTwoHundredLightsAndStillEveryBillboard)
{
    ParticleSystem& system = System();
    system.renderMode = ParticleRenderMode::Light;
    std::vector<Float3> positions;
    for (i32 i = 0; i < 1000; ++i)
        positions.push_back(Float3(static_cast<f32>(i), 0.0f, 0.0f));
    Fill(system, positions);
    ParticleEffectComponent& c = *storage->Get(entity);
    c.lightRange = 3.0f;
    c.lightIntensity = 2.0f;
    storage->Extract(frame);
    ASSERT_EQ(frame.Lights().Size(), 200u);
    EXPECT_EQ(frame.Lights()[1].position.x, 5.0f) << "every fifth particle";
    EXPECT_EQ(frame.Lights()[199].position.x, 995.0f);
    EXPECT_EQ(frame.Lights()[0].range, 3.0f);
    EXPECT_EQ(frame.Lights()[0].intensity, 2.0f) << "alpha 1 without colours";
    EXPECT_EQ(frame.Lights()[0].type, 1.0f);
    EXPECT_EQ(frame.Lights()[0].shadowSlot, -1.0f);
    std::vector<const ParticleDrawRecord*> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->count, 1000u);
}

TEST_F(ParticleExtraction, MeshParticlesAreOneInstancedItemWithA64BitKey)
{
    // An entity index above 2^16: the key keeps its high bits apart from the system index.
    scene::EntityHandle far;
    for (i32 i = 0; i < 70000; ++i)
        far = scene.CreateEntity("filler");
    ASSERT_GT(far.index, 65536u);
    entity = far;
    ParticleSystem& system = System(1, 2);
    system.renderMode = ParticleRenderMode::Mesh;
    system.meshScale = 3.0f;
    Fill(system, {Float3(1.0f, 0.0f, 0.0f), Float3(2.0f, 0.0f, 0.0f)});
    core::Ref<assets::StaticMesh> mesh = Make<assets::StaticMesh>();
    ParticleEffectComponent& c = *storage->Get(entity);
    c.mesh.SetObject(mesh);
    c.meshScale = 2.0f;

    storage->Extract(frame);
    ASSERT_EQ(frame.Items().Size(), 1u);
    render::RenderItem* item = frame.Items()[0];
    ASSERT_EQ(item->flagA, 1u);
    ASSERT_EQ(item->flagC, 1u);
    auto* instanced = static_cast<render::InstancedRenderItem*>(item);
    EXPECT_EQ(instanced->instanceSetId, (u64(far.index) << 16) | 1u);
    EXPECT_EQ(instanced->rendererId, kMeshRenderer);
    EXPECT_EQ(instanced->phase, 0u) << "no material is opaque";
    EXPECT_EQ(instanced->instanceCount, 2u);
    EXPECT_EQ(instanced->instanceVersion, 1u);
    EXPECT_EQ(instanced->mesh, mesh.Get());
    // The component's mesh takes the component's scale: 0.1 (no sizes) x 2.
    EXPECT_FLOAT_EQ(instanced->instanceMatrices[0].m[0], 0.2f);
    EXPECT_EQ(instanced->instanceMatrices[1].m[12], 2.0f);
    EXPECT_EQ(instanced->instanceTints[0].a, 1.0f);

    frame.Reset();
    storage->Extract(frame);
    ASSERT_EQ(frame.Items().Size(), 1u);
    EXPECT_EQ(static_cast<render::InstancedRenderItem*>(frame.Items()[0])->instanceVersion, 2u) << "the serial counts on";
}

TEST_F(ParticleExtraction, ATrailOfMPointsGivesSixVerticesPerSegment)
{
    ParticleSystem& system = System();
    system.renderMode = ParticleRenderMode::Trail;
    system.trail.enabled = true;
    system.trail.maxPoints = 8;
    system.trail.widthStart = 0.2f;
    system.trail.widthEnd = 0.0f;
    system.Particles().AddStream(ParticleStreamId::Velocity, ParticleStreamKind::Float3);
    Fill(system, {Float3(0.0f, 5.0f, 0.0f)});
    (*system.Particles().Velocities())[0] = Float3(1.0f, 0.0f, 0.0f);

    // Every step moves the particle 0.1 and records a point: one point draws nothing; then m points
    // give 6 (m - 1) vertices, up to the ring's eight.
    struct Step
    {
        i32 points;
        u32 vertices;
    };
    i32 steps = 0;
    for (Step step : {Step{1, 0}, Step{2, 6}, Step{5, 24}, Step{8, 42}, Step{12, 42}})
    {
        for (; steps < step.points; ++steps)
            system.Step(0.1f, Float3());
        frame.Reset();
        storage->Extract(frame);
        std::vector<const ParticleDrawRecord*> records = Records();
        if (step.vertices == 0)
        {
            EXPECT_TRUE(records.empty()) << step.points << " points";
            continue;
        }
        ASSERT_EQ(records.size(), 1u) << step.points << " points";
        EXPECT_EQ(records[0]->kind, ParticleRecordKind::Trail);
        EXPECT_EQ(records[0]->count, step.vertices) << step.points << " points";
        const TrailVertex* v = static_cast<const TrailVertex*>(records[0]->data);
        EXPECT_EQ(v[0].uv[1], 0.0f);
        EXPECT_EQ(v[1].uv[1], 1.0f);
        // The newest point is widest: its edge vertices lie widthStart apart.
        EXPECT_NEAR(std::abs(v[0].position[1] - v[1].position[1]) + std::abs(v[0].position[2] - v[1].position[2]), 0.2f, 0.05f);
    }
}

TEST_F(ParticleExtraction, HiddenInactiveOrUnrenderedComponentsGiveNoRecordsButMeshesAndLightsStay)
{
    ParticleSystem& billboards = System(0, 3);
    Fill(billboards, {Float3()});
    System(1).renderMode = ParticleRenderMode::Light;
    Fill(System(1), {Float3()});
    System(2).renderMode = ParticleRenderMode::Mesh;
    Fill(System(2), {Float3()});
    storage->Get(entity)->mesh.SetObject(Make<assets::StaticMesh>());

    struct Case
    {
        const char* what;
        bool visible;
        bool active;
        u16 particleRenderer;
        usize particleRecords;
        usize meshItems;
        usize lights;
    };
    const Case cases[] = {
        {"drawn", true, true, kParticleRenderer, 2, 1, 1},
        {"hidden", false, true, kParticleRenderer, 0, 0, 0},
        {"inactive", true, false, kParticleRenderer, 0, 0, 0},
        // Configured while no particle renderer existed: never a record for the renderer of id 0.
        {"no particle renderer", true, true, kNoParticleRenderer, 0, 1, 1},
    };
    for (const Case& c : cases)
    {
        storage->Get(entity)->visible = c.visible;
        scene.SetActive(entity, c.active);
        storage->SetParticleRendererId(c.particleRenderer);
        frame.Reset();
        storage->Extract(frame);
        usize meshes = 0;
        for (render::RenderItem* item : frame.Items())
            meshes += item->flagA == 1 ? 1 : 0;
        EXPECT_EQ(Records().size(), c.particleRecords) << c.what;
        EXPECT_EQ(meshes, c.meshItems) << c.what;
        EXPECT_EQ(frame.Lights().Size(), c.lights) << c.what;
    }
}
