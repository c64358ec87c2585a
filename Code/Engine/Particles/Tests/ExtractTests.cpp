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
#include "Materials/Material.h"
#include "Resource/ResourceHandle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

using namespace particletest;

namespace
{
    // The two ids differ so that a record sent to the wrong renderer shows. 0 is a valid id here,
    // so it cannot mean that there is no renderer.
    constexpr u16 kParticleRenderer = 5;
    constexpr u16 kMeshRenderer = 0;

    // Tests set up particles by hand and extract them without calling the storage's Update, so the
    // contents are known exactly. The usual order is System, which binds on first use, then the
    // settings and extra streams, then Fill, then Extract into the frame, then Records to pick out
    // the particle records.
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
            // Only the first call creates and binds; after that, systems and capacity are ignored.
            // A test with several systems therefore has to pass their number in its first call.
            // The rate of 0 keeps a stepped system from adding particles of its own.
            if (asset.Get() == nullptr)
            {
                asset = Make<ParticleEffectResource>();
                for (i32 i = 0; i < systems; ++i)
                    asset->effect.AddSystem(capacity, 1)->emitter.spawnRate = 0.0f;
                storage->AddDefault(entity);
                BindEffect(*storage->Get(entity), asset.Get());
            }
            // This is the clone's system, the one that Extract reads; a change to asset->effect
            // after the binding would not reach it.
            return *storage->Get(entity)->ActiveEffect()->System(index);
        }

        // n live particles at the given positions (lifetime 10, age 0).
        static void Fill(ParticleSystem& system, const std::vector<Float3>& positions)
        {
            // The positions have to fit the capacity given to System. Only the position and the
            // lifetime are written; a test that needs other values adds the stream before it
            // writes through the accessor.
            ParticleStorage& p = system.Particles();
            p.SetCount(static_cast<i32>(positions.size()));
            for (i32 i = 0; i < p.Count(); ++i)
            {
                (*p.Positions())[i] = positions[static_cast<usize>(i)];
                (*p.Lifetimes())[i] = 10.0f;
            }
        }

        // Leaves out items that are not particle records, such as instanced meshes, and keeps the
        // frame's order. The pointers lead into the frame, so they are fetched again after each
        // Reset and Extract.
        std::vector<const ParticleDrawRecord*> Records() const
        {
            std::vector<const ParticleDrawRecord*> out;
            for (render::RenderItem* item : frame.Items())
                if (const ParticleDrawRecord* record = AsParticleRecord(item))
                    out.push_back(record);
            return out;
        }

        // Valid only for billboard records; a trail record's data holds TrailVertex elements
        // instead.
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
        // 7919 leaves 2 when divided by 13, so the keys run 0, 2, 4 up to 12 and then 1, 3, 5.
        // There are 13 distinct values, so from 14 keys on there are ties, which show whether the
        // sort is stable.
        for (i32 i = 0; i < count; ++i)
            keys[static_cast<usize>(i)] = static_cast<f32>((i * 7919) % 13);
        std::vector<i32> ours(static_cast<usize>(count));
        std::iota(ours.begin(), ours.end(), 0);
        std::vector<i32> reference = ours;
        core::Array<i32> scratch;
        SortFarthestFirst(keys.data(), ours.data(), count, scratch);
        // The comparison is strictly greater, so equal keys count as equivalent and keep their
        // ascending indices.
        std::stable_sort(reference.begin(), reference.end(),
                         [&keys](i32 a, i32 b) { return keys[static_cast<usize>(a)] > keys[static_cast<usize>(b)]; });
        EXPECT_EQ(ours, reference) << count << " keys";
        // scratch is new in each round, so it stays empty only if this very call did no merging.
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
        // All three have to go together. Clearing the asset makes System create and bind again,
        // removing the record drops the old player, and the frame must lose the records of the
        // round before. With the asset left set, System would look for the removed record.
        asset.Reset();
        storage->Remove(entity);
        frame.Reset();
        ParticleSystem& system = System();
        // Sorting is asked for in both cases, so the additive one shows that the blend mode has
        // the last word.
        system.sortParticles = true;
        system.blendMode = c.mode;
        // 33 particles on the z axis; pairs at equal distances from the camera at the origin.
        std::vector<Float3> positions;
        // Each distance from 0 to 10 comes three times: indices 1, 12 and 23 give z = -1, 1 and
        // -1. The signs within a group alternate, so a sort that swaps neighbours of equal
        // distance shows in z. 33 particles are one more than a run of 32, so a merge takes place.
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
    // Local space, so the entity's position has to be added during extraction.
    system.simulationSpace = ParticleSpace::Local;
    ParticleStorage& p = system.Particles();
    // These streams are optional, and each has to exist before the writes through its accessor
    // below.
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
    // Traced by field: x is 1 + 10 for the entity's place. Green 0.5 is decoded to linear, while
    // alpha 0.25 stays as it is. Age 6 of lifetime 10 is 0.6 of the way through 4 cells, so 2.4,
    // cell 2, which is column 0 of row 1: offset (0, 0.5), cell size (0.5, 0.5). The last value,
    // 0.1, is the stretch.
    ParticleInstance expected = {{11.0f, 2.0f, 3.0f}, {0.5f, 0.75f}, 0.3f, 0.0f, 0.25f,
                                 {1.0f, SrgbToLinear(0.5f), 0.0f, 0.25f}, {0.0f, 0.5f, 0.5f, 0.5f},
                                 {0.0f, 0.0f, 4.0f}, 0.1f};
    // Compares the raw bytes, so field order and size matter, and even a negative zero in place of
    // zero would fail.
    EXPECT_EQ(std::memcmp(Instances(*records[0]), &expected, sizeof(ParticleInstance)), 0);
    EXPECT_EQ(records[0]->phase, 2u);
    EXPECT_EQ(records[0]->rendererId, kParticleRenderer);
    EXPECT_EQ(records[0]->flagA, 0u);
    EXPECT_EQ(records[0]->kind, ParticleRecordKind::Billboards);
    EXPECT_EQ(records[0]->texture, nullptr);
    // A single particle has no spread, so the radius is the longer side of its billboard.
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
    // This first call has to come before the loop, as it fixes the number of systems at four; the
    // calls inside the loop leave that argument at 1. The cast only marks the reference as used.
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
    // Matching record i to case i relies on Extract going through the systems in order.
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
    // The positions reach 1 from the centre, and 0.5 is added on top. That margin is not derived
    // from the drawn size of 0.1.
    EXPECT_FLOAT_EQ(records[0]->boundsRadius, 1.5f);
}

TEST_F(ParticleExtraction, ALightSystemGivesTwoHundredLightsAndStillEveryBillboard)
{
    ParticleSystem& system = System();
    system.renderMode = ParticleRenderMode::Light;
    std::vector<Float3> positions;
    // x equals the particle's index, so a light's position tells which particle it came from.
    for (i32 i = 0; i < 1000; ++i)
        positions.push_back(Float3(static_cast<f32>(i), 0.0f, 0.0f));
    Fill(system, positions);
    ParticleEffectComponent& c = *storage->Get(entity);
    c.lightRange = 3.0f;
    c.lightIntensity = 2.0f;
    storage->Extract(frame);
    // 1000 particles against a limit of 200 lights give a stride of 5: light 1 is particle 5 and
    // light 199 is particle 995.
    ASSERT_EQ(frame.Lights().Size(), 200u);
    EXPECT_EQ(frame.Lights()[1].position.x, 5.0f) << "every fifth particle";
    EXPECT_EQ(frame.Lights()[199].position.x, 995.0f);
    EXPECT_EQ(frame.Lights()[0].range, 3.0f);
    EXPECT_EQ(frame.Lights()[0].intensity, 2.0f) << "alpha 1 without colours";
    EXPECT_EQ(frame.Lights()[0].type, 1.0f);
    EXPECT_EQ(frame.Lights()[0].shadowSlot, -1.0f);
    std::vector<const ParticleDrawRecord*> records = Records();
    ASSERT_EQ(records.size(), 1u);
    // The lights come on top of the billboards and do not thin them out.
    EXPECT_EQ(records[0]->count, 1000u);
}

TEST_F(ParticleExtraction, MeshParticlesAreOneInstancedItemWithA64BitKey)
{
    // An entity index above 2^16: the key keeps its high bits apart from the system index.
    scene::EntityHandle far;
    for (i32 i = 0; i < 70000; ++i)
        far = scene.CreateEntity("filler");
    ASSERT_GT(far.index, 65536u);
    // Has to be set before the first call of System, which binds whatever entity names at that
    // moment.
    entity = far;
    ParticleSystem& system = System(1, 2);
    system.renderMode = ParticleRenderMode::Mesh;
    // Differs from the component's scale on purpose: if the system's were used, the matrix below
    // would hold 0.3 instead of 0.2.
    system.meshScale = 3.0f;
    Fill(system, {Float3(1.0f, 0.0f, 0.0f), Float3(2.0f, 0.0f, 0.0f)});
    core::Ref<assets::StaticMesh> mesh = Make<assets::StaticMesh>();
    ParticleEffectComponent& c = *storage->Get(entity);
    c.mesh.SetObject(mesh);
    c.meshScale = 2.0f;

    storage->Extract(frame);
    ASSERT_EQ(frame.Items().Size(), 1u);
    render::RenderItem* item = frame.Items()[0];
    // The flags identify the item's type, so they have to be right before the cast below is
    // allowed.
    ASSERT_EQ(item->flagA, 1u);
    ASSERT_EQ(item->flagC, 1u);
    auto* instanced = static_cast<render::InstancedRenderItem*>(item);
    // The index is widened before the shift. For index 70000 the shifted value is 4587520000, more
    // than 32 bits can hold, so a narrower key would make distant entities collide. The low 16
    // bits hold the system index, here 1.
    EXPECT_EQ(instanced->instanceSetId, (u64(far.index) << 16) | 1u);
    EXPECT_EQ(instanced->rendererId, kMeshRenderer);
    EXPECT_EQ(instanced->phase, 0u) << "no material is opaque";
    EXPECT_EQ(instanced->instanceCount, 2u);
    EXPECT_EQ(instanced->instanceVersion, 1u);
    EXPECT_EQ(instanced->mesh, mesh.Get());
    // The component's mesh takes the component's scale: 0.1 (no sizes) x 2.
    EXPECT_FLOAT_EQ(instanced->instanceMatrices[0].m[0], 0.2f);
    // Element 12 is the x translation, taken from the second particle's position; element 0 above
    // is the x scale.
    EXPECT_EQ(instanced->instanceMatrices[1].m[12], 2.0f);
    EXPECT_EQ(instanced->instanceTints[0].a, 1.0f);

    frame.Reset();
    storage->Extract(frame);
    ASSERT_EQ(frame.Items().Size(), 1u);
    // The version goes up with each extraction and is not kept in the frame, since it survives the
    // Reset.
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
    // Without velocities the particle would stay in place, and the ribbon would have no length.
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
    // The points are totals, not steps to add: the inner loop runs only the steps still missing,
    // so going from 2 to 5 takes three more. Five points give 6 x 4 = 24 vertices. Twelve steps
    // overfill the ring of eight, so the count stays at 6 x 7 = 42.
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
        // The first two vertices are the two edges of the newest point, at 0 and 1 across the
        // ribbon.
        EXPECT_EQ(v[0].uv[1], 0.0f);
        EXPECT_EQ(v[1].uv[1], 1.0f);
        // The newest point is widest: its edge vertices lie widthStart apart.
        EXPECT_NEAR(std::abs(v[0].position[1] - v[1].position[1]) + std::abs(v[0].position[2] - v[1].position[2]), 0.2f, 0.05f);
    }
}

TEST_F(ParticleExtraction, HiddenInactiveOrUnrenderedComponentsGiveNoRecordsButMeshesAndLightsStay)
{
    // The first call asks for all three systems: one of billboards, one of lights, one of meshes.
    ParticleSystem& billboards = System(0, 3);
    Fill(billboards, {Float3()});
    System(1).renderMode = ParticleRenderMode::Light;
    Fill(System(1), {Float3()});
    System(2).renderMode = ParticleRenderMode::Mesh;
    Fill(System(2), {Float3()});
    // The asset built by System brings no meshes, so the mesh system draws the component's.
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
    // The two particle records are the plain billboards and those of the light system. Hidden or
    // inactive stops all three kinds of output, while a missing particle renderer stops only the
    // particle records.
    const Case cases[] = {
        {"drawn", true, true, kParticleRenderer, 2, 1, 1},
        {"hidden", false, true, kParticleRenderer, 0, 0, 0},
        {"inactive", true, false, kParticleRenderer, 0, 0, 0},
        // Configured while no particle renderer existed: never a record for the renderer of id 0.
        {"no particle renderer", true, true, kNoParticleRenderer, 0, 1, 1},
    };
    for (const Case& c : cases)
    {
        // Each case sets all three switches, so none depends on the case before it.
        storage->Get(entity)->visible = c.visible;
        scene.SetActive(entity, c.active);
        // Changes only the particle renderer; the mesh renderer keeps the id from SetUp.
        storage->SetParticleRendererId(c.particleRenderer);
        frame.Reset();
        storage->Extract(frame);
        // Mesh items are told apart by flagA, which is 0 on a particle record.
        usize meshes = 0;
        for (render::RenderItem* item : frame.Items())
            meshes += item->flagA == 1 ? 1 : 0;
        EXPECT_EQ(Records().size(), c.particleRecords) << c.what;
        EXPECT_EQ(meshes, c.meshItems) << c.what;
        EXPECT_EQ(frame.Lights().Size(), c.lights) << c.what;
    }
}

TEST(ParticleColour, SrgbToLinearFollowsTheStandardTransfer)
{
    struct Case
    {
        f32 encoded;
        f32 linear;
    };
    // The straight segment up to 0.04045, the power curve above it.
    const Case cases[] = {{0.0f, 0.0f}, {0.02f, 0.02f / 12.92f}, {0.04045f, 0.0031308f}, {0.5f, 0.2140411f}, {1.0f, 1.0f}};
    for (const Case& c : cases)
        EXPECT_NEAR(SrgbToLinear(c.encoded), c.linear, 1e-6f) << c.encoded;
}

TEST_F(ParticleExtraction, SoftDistanceNeedsSoftParticlesAndLocalVelocitiesTurnWithTheEntity)
{
    ParticleSystem& system = System();
    system.renderMode = ParticleRenderMode::StretchedBillboard;
    system.simulationSpace = ParticleSpace::Local;
    // The distance below is set all the same, so a 0 in the instance shows that the switch
    // decides.
    system.softParticles = false;
    system.softDistance = 0.6f;
    system.Particles().AddStream(ParticleStreamId::Velocity, ParticleStreamKind::Float3);
    Fill(system, {Float3()});
    (*system.Particles().Velocities())[0] = Float3(1.0f, 0.0f, 0.0f);
    // The entity is turned a quarter about z: a local velocity along x turns onto the y axis.
    core::Transform turned;
    turned.rotation = core::Quaternion::FromAxisAngle(Float3(0.0f, 0.0f, 1.0f), 1.5707964f);
    scene.SetLocalTransform(entity, turned);
    scene.UpdateWorldTransforms();
    storage->Extract(frame);
    std::vector<const ParticleDrawRecord*> records = Records();
    ASSERT_EQ(records.size(), 1u);
    const ParticleInstance& instance = Instances(*records[0])[0];
    EXPECT_EQ(instance.softDistance, 0.0f);
    EXPECT_NEAR(instance.velocity[0], 0.0f, 1e-5f);
    // Only the axis is checked, not the sign. The velocity is turned but keeps its length of 1.
    EXPECT_NEAR(std::abs(instance.velocity[1]), 1.0f, 1e-5f);
}

TEST_F(ParticleExtraction, LightsCarryTheLinearColourAndAlphaTimesIntensity)
{
    ParticleSystem& system = System();
    system.renderMode = ParticleRenderMode::Light;
    system.Particles().AddStream(ParticleStreamId::Color, ParticleStreamKind::Float4);
    Fill(system, {Float3()});
    (*system.Particles().Colors())[0] = Float4(0.5f, 1.0f, 0.0f, 0.5f);
    storage->Get(entity)->lightIntensity = 4.0f;
    storage->Extract(frame);
    ASSERT_EQ(frame.Lights().Size(), 1u);
    // Alpha 0.5 times the component's intensity of 4. The alpha goes into the intensity alone: the
    // colour is decoded to linear but not darkened by it.
    EXPECT_NEAR(frame.Lights()[0].intensity, 2.0f, 1e-6f);
    EXPECT_NEAR(frame.Lights()[0].color.x, 0.2140411f, 1e-6f);
    EXPECT_EQ(frame.Lights()[0].color.y, 1.0f);
}

TEST_F(ParticleExtraction, AnAssetMeshTakesTheSystemsScaleAndLocalParticlesTheEntitysPlace)
{
    // The asset's own mesh for system 0, no component override; the entity stands at (10, 0, 0).
    ParticleSystem& system = System();
    system.renderMode = ParticleRenderMode::Mesh;
    system.meshScale = 3.0f;
    system.simulationSpace = ParticleSpace::Local;
    system.Particles().AddStream(ParticleStreamId::Rotation, ParticleStreamKind::Float);
    system.Particles().AddStream(ParticleStreamId::MeshAxis, ParticleStreamKind::Float3);
    Fill(system, {Float3(1.0f, 0.0f, 0.0f)});
    (*system.Particles().Rotations())[0] = 1.5707964f;
    (*system.Particles().MeshAxes())[0] = Float3(); // no axis: turns about y
    core::Ref<resource::ResourceHandle> handle = core::MakeRef<resource::ResourceHandle>(core::DefaultAllocator());
    handle->SetInstance(core::Ref<core::RefCounted>(Make<assets::StaticMesh>()));
    // Entry i of the asset's meshes belongs to system i. It is added after System has bound the
    // component, so Extract has to look it up in the bound asset.
    asset->meshes.PushBack(handle);
    core::Ref<resource::ResourceHandle> material = core::MakeRef<resource::ResourceHandle>(core::DefaultAllocator());
    material->SetInstance(core::Ref<core::RefCounted>(core::MakeRef<materials::Material>(core::DefaultAllocator())));
    // Materials are a list for each system, so the outer entry is system 0 and the inner one its
    // single material.
    asset->materials.EmplaceBack().PushBack(material);
    scene.SetLocalPosition(entity, Float3(10.0f, 0.0f, 0.0f));
    scene.UpdateWorldTransforms();

    storage->Extract(frame);
    ASSERT_EQ(frame.Items().Size(), 1u);
    auto* item = static_cast<render::InstancedRenderItem*>(frame.Items()[0]);
    const core::Float4x4& m = item->instanceMatrices[0];
    // The particle's local x of 1 plus the entity's 10.
    EXPECT_NEAR(m.m[12], 11.0f, 1e-5f) << "the entity's place";
    // Scale 0.1 (no sizes) x the system's 3, turned a quarter about y: x maps onto the z axis.
    EXPECT_NEAR(m.m[0], 0.0f, 1e-5f);
    EXPECT_NEAR(m.m[1], 0.0f, 1e-5f);
    // The sign depends on the sense of the turn and is left open; the length has to be 0.1 x 3.
    EXPECT_NEAR(std::abs(m.m[2]), 0.3f, 1e-5f);
    EXPECT_NEAR(item->boundsRadius, 0.5f * 3.0f, 1e-5f) << "half a unit of size (no sizes) times the mesh scale";
    // With a single material the item carries it directly, so the list is null and its count 0.
    EXPECT_NE(item->material, nullptr);
    EXPECT_EQ(item->materials, nullptr) << "one material travels without a list";
    EXPECT_EQ(item->materialCount, 0u);
}

TEST_F(ParticleExtraction, TrailPointsFadeByAgeAndNarrowAlongTheRibbon)
{
    ParticleSystem& system = System();
    system.renderMode = ParticleRenderMode::Trail;
    system.trail.enabled = true;
    system.trail.maxPoints = 8;
    system.trail.widthStart = 0.4f;
    system.trail.widthEnd = 0.0f;
    system.trail.lifetime = 1.0f;
    // An interval of 0 records a point in each step, so three steps give three points.
    system.trail.recordInterval = 0.0f;
    // Keeps the particle's colour out, so the alpha values below come from the age of the points
    // alone.
    system.trail.useParticleColor = false;
    system.Particles().AddStream(ParticleStreamId::Velocity, ParticleStreamKind::Float3);
    Fill(system, {Float3(0.0f, 5.0f, 0.0f)});
    (*system.Particles().Velocities())[0] = Float3(1.0f, 0.0f, 0.0f);
    // The particle moves 0.25 along x in each step. The camera is at the ribbon's height and to
    // its side, so the ribbon has a clear direction to face.
    for (i32 step = 0; step < 3; ++step)
        system.Step(0.25f, Float3(0.0f, 5.0f, 10.0f));
    storage->Extract(frame);
    std::vector<const ParticleDrawRecord*> records = Records();
    ASSERT_EQ(records.size(), 1u);
    // Three points make two segments of six vertices.
    ASSERT_EQ(records[0]->count, 12u);
    const TrailVertex* v = static_cast<const TrailVertex*>(records[0]->data);
    // The newest point was recorded now (alpha 1), the one before 0.25 s ago (alpha 0.75).
    EXPECT_NEAR(v[0].color[3], 1.0f, 1e-5f);
    EXPECT_NEAR(v[2].color[3], 0.75f, 1e-5f);
    // Three points: half widths 0.2 at the newest, 0.1 at the middle one, 0 at the oldest.
    auto spread = [&](i32 a, i32 b) {
        // Measures the whole distance between two vertices, so the result does not depend on which
        // way the ribbon is turned.
        return Float3::Distance(Float3(v[a].position[0], v[a].position[1], v[a].position[2]),
                                Float3(v[b].position[0], v[b].position[1], v[b].position[2]));
    };
    // Each segment's corners: A+, A-, B+, A-, B-, B+.
    EXPECT_NEAR(spread(0, 1), 0.4f, 1e-4f);
    // Vertices 2 and 4 end the first segment and 6 and 7 begin the second, both at the middle
    // point. Both are 0.2 apart, so the ribbon does not change width where the segments meet.
    EXPECT_NEAR(spread(2, 4), 0.2f, 1e-4f);
    EXPECT_NEAR(spread(6, 7), 0.2f, 1e-4f);
    // The width reaches widthEnd, 0, at the oldest point, so its two edges fall together.
    EXPECT_NEAR(spread(8, 10), 0.0f, 1e-4f);
    // The sphere around the ribbon's box reaches widthStart further.
    f32 half = 0.0f;
    for (u32 i = 0; i < records[0]->count; ++i)
        half = std::max(half, Float3::Distance(records[0]->boundsCenter, Float3(v[i].position[0], v[i].position[1], v[i].position[2])));
    // half is the distance from the centre to the farthest vertex; the radius has to exceed it by
    // widthStart, 0.4, less a little for rounding.
    EXPECT_GE(records[0]->boundsRadius, half + 0.4f - 1e-4f);
}
