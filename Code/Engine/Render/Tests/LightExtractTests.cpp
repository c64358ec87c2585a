// Light extraction over scenes built in code: records, the sun, the shadow budget and slots, the
// candidate sort, and LightAt with a recording ray fake.

#include "ExtractTestSupport.h"
#include "Render/Components/RenderSettingsSystems.h"
#include "Render/Extract/LightExtract.h"

#include <cmath>
#include <limits>

using namespace render;
using namespace extracttest;

namespace
{
    struct LightFixture
    {
        LightFixture() : frame(core::DefaultAllocator()) {}

        // The returned reference points into the component storage, which may move when another
        // light is added. The tests finish setting a light up before they add the next.
        LightComponent& Add(LightType type, Float3 position, bool shadows = true,
                            ShadowUpdateMode update = ShadowUpdateMode::Realtime)
        {
            scene::EntityHandle e = s.Entity(position);
            LightComponent& light = s.Storage<LightStorage>().Add(e);
            light.type = type;
            light.castsShadows = shadows;
            light.shadowUpdate = update;
            entities.push_back(e);
            return light;
        }

        // The camera is put at the origin, so a light's distance is simply the length of its
        // position. Passing false leaves the frame without a camera position.
        void Extract(bool camera = true)
        {
            frame.Reset();
            if (camera)
                frame.SetCameraPosition(Float3());
            ExtractLights(s.scene.get(), frame);
        }

        ExtractScene s;
        ExtractFrame frame;
        std::vector<scene::EntityHandle> entities;
    };
} // namespace

TEST(LightExtract, RecordOfARotatedSpotLight)
{
    LightComponent light;
    light.type = LightType::Spot;
    light.color = core::Color(1.0f, 0.5f, 0.0f, 1.0f);
    light.range = 7.0f;
    light.innerAngle = 0.25f;
    light.outerAngle = 0.5f;
    light.shadowStrength = 0.75f;
    Float4x4 world = Float4x4::Identity();
    // The direction is the negated third row, normalised, so the scale of 2 drops out: (0, 0, 2)
    // becomes (0, 0, -1).
    world(2, 2) = 2.0f; // row 2 is (0, 0, 2): the light looks along -z
    world(3, 0) = 3.0f;
    LightRecord r = MakeLightRecord(light, world);
    EXPECT_EQ(r.position.x, 3.0f);
    EXPECT_EQ(r.range, 7.0f);
    EXPECT_NEAR(r.color.y, 0.214041f, 1e-5f);
    EXPECT_EQ(r.direction.z, -1.0f);
    EXPECT_EQ(r.type, 2.0f);
    EXPECT_FLOAT_EQ(r.cosInner, std::cos(0.25f));
    EXPECT_FLOAT_EQ(r.cosOuter, std::cos(0.5f));
    // A new record has no shadow slot; -1 marks that until the extraction hands one out.
    EXPECT_EQ(r.shadowSlot, -1.0f);
    EXPECT_EQ(r.shadowStrength, 0.75f);
    // With a zero third row there is nothing to normalise, and the direction must come out as zero
    // instead of NaN.
    Float4x4 flat = Float4x4::Identity();
    flat(2, 2) = 0.0f;
    EXPECT_EQ(MakeLightRecord(light, flat).direction.z, 0.0f);
}

TEST(LightExtract, TheFirstShadowedDirectionalLightIsTheSun)
{
    LightFixture f;
    // Comes first in storage but casts no shadows, so it is passed over as the sun. The two
    // shadowed ones carry different normal biases, and finding 0.5 instead of 0.25 shows that the
    // first of them won.
    f.Add(LightType::Directional, Float3(), false);
    LightComponent& sun = f.Add(LightType::Directional, Float3());
    sun.shadowNormalBias = 0.5f;
    sun.shadowDepthBiasScale = 2.0f;
    f.Add(LightType::Directional, Float3()).shadowNormalBias = 0.25f;
    LightComponent& disabled = f.Add(LightType::Point, Float3());
    disabled.enabled = false;
    f.Extract();
    // Four lights were added and the disabled one is left out. The sun makes no shadow request, so
    // it does not use up the budget of the point and spot lights.
    EXPECT_EQ(f.frame.Lights().Size(), 3u);
    EXPECT_TRUE(f.frame.Sun().hasSun);
    EXPECT_EQ(f.frame.Sun().sunNormalBias, 0.5f);
    EXPECT_FLOAT_EQ(f.frame.Sun().sunDepthBias, 2.0f * 0.0009f);
    EXPECT_EQ(f.frame.Sun().sunDirection.z, -1.0f);
    EXPECT_EQ(f.frame.ShadowRequests().Size(), 0u);
}

TEST(LightExtract, NearestPointLightsTakeTheBudgetAndSlotsFollowStorageOrder)
{
    LightFixture f;
    f.Add(LightType::Point, Float3(5, 0, 0));
    f.Add(LightType::Point, Float3(2, 0, 0));
    f.Add(LightType::Point, Float3(9, 0, 0));
    // A range of 20 reaches the camera from each of the three positions, so distance alone ranks
    // them: 2, then 5, then 9.
    for (LightComponent& light : f.s.Storage<LightStorage>().Dense())
        light.range = 20.0f;
    f.s.Storage<LightStorage>().Dense()[1].shadowDepthBiasScale = 3.0f;
    f.Extract();
    core::Span<const LightRecord> lights = f.frame.Lights();
    ASSERT_EQ(lights.Size(), 3u);
    // A point light takes six slots. Two of them use 12 of the 16, and the 4 left are too few for
    // the light at 9. The nearest light is chosen first, but numbering follows storage, so the
    // light at 5 gets slot 0 and the one at 2 gets slot 6.
    EXPECT_EQ(lights[0].shadowSlot, 0.0f);
    EXPECT_EQ(lights[1].shadowSlot, 6.0f);
    EXPECT_EQ(lights[2].shadowSlot, -1.0f);
    ASSERT_EQ(f.frame.ShadowRequests().Size(), 2u);
    EXPECT_EQ(f.frame.ShadowRequests()[0].position.x, 5.0f);
    EXPECT_EQ(f.frame.ShadowRequests()[1].position.x, 2.0f);
    EXPECT_FLOAT_EQ(f.frame.ShadowRequests()[0].depthBias, 0.0015f);
    EXPECT_FLOAT_EQ(f.frame.ShadowRequests()[1].depthBias, 3.0f * 0.0015f);
}

TEST(LightExtract, EachUpdateClassHasSixteenSlots)
{
    LightFixture f;
    // Realtime lights fill slots 0 to 15 and static ones 16 to 31, one slot for each spot light.
    // The light at 100 is the farthest realtime one and finds its class full. Request 20 is the
    // fifth static light.
    for (int i = 0; i < 16; ++i)
        f.Add(LightType::Spot, Float3(static_cast<f32>(i), 0, 0));
    for (int i = 0; i < 16; ++i)
        f.Add(LightType::Spot, Float3(static_cast<f32>(i), 1, 0), true, ShadowUpdateMode::Static);
    f.Add(LightType::Spot, Float3(100, 0, 0));
    f.Extract();
    core::Span<const LightRecord> lights = f.frame.Lights();
    ASSERT_EQ(lights.Size(), 33u);
    for (u32 i = 0; i < 32; ++i)
        EXPECT_EQ(lights[i].shadowSlot, static_cast<f32>(i));
    EXPECT_EQ(lights[32].shadowSlot, -1.0f);
    EXPECT_EQ(f.frame.ShadowRequests().Size(), 32u);
    EXPECT_TRUE(f.frame.ShadowRequests()[20].isStatic);
}

TEST(LightExtract, WithoutCameraPositionCandidatesKeepStorageOrder)
{
    LightFixture f;
    f.Add(LightType::Point, Float3(9, 0, 0));
    f.Add(LightType::Point, Float3(5, 0, 0));
    f.Add(LightType::Point, Float3(2, 0, 0));
    // The light at 2 would win by distance, but without a camera there is none to compare, so the
    // first two in storage take the slots.
    f.Extract(false);
    EXPECT_EQ(f.frame.Lights()[0].shadowSlot, 0.0f);
    EXPECT_EQ(f.frame.Lights()[1].shadowSlot, 6.0f);
    EXPECT_EQ(f.frame.Lights()[2].shadowSlot, -1.0f);
}

TEST(LightExtract, TheCandidateSortIsStableAndNaNsStayPut)
{
    // Lengths on both sides of 32. The two keys repeat together after 15 entries, so the longer
    // lists hold real ties, and those must keep their index order. The comparison below is strict
    // in that order: range excess, then distance, then index.
    for (u32 n : {5u, 32u, 33u, 100u})
    {
        std::vector<ShadowCandidate> candidates(n);
        core::Array<u32> order(core::DefaultAllocator());
        for (u32 i = 0; i < n; ++i)
        {
            candidates[i].beyondRange = static_cast<f32>((i * 7) % 5);
            candidates[i].distance = static_cast<f32>(i % 3);
            order.PushBack(i);
        }
        SortShadowCandidates(order, core::Span<const ShadowCandidate>(candidates.data(), n));
        for (u32 i = 1; i < n; ++i)
        {
            const ShadowCandidate& a = candidates[order[i - 1]];
            const ShadowCandidate& b = candidates[order[i]];
            bool ordered = a.beyondRange < b.beyondRange ||
                           (a.beyondRange == b.beyondRange &&
                            (a.distance < b.distance || (a.distance == b.distance && order[i - 1] < order[i])));
            EXPECT_TRUE(ordered) << n << " at " << i;
        }
    }
    // A less-than with NaN is false both ways, so the middle entry counts as equal to its
    // neighbours. It keeps 1.0 from moving ahead of 2.0, and the order stays as it was.
    std::vector<ShadowCandidate> nan(3);
    nan[0].beyondRange = 2.0f;
    nan[1].beyondRange = std::numeric_limits<f32>::quiet_NaN();
    nan[2].beyondRange = 1.0f;
    core::Array<u32> order(core::DefaultAllocator());
    for (u32 i = 0; i < 3; ++i)
        order.PushBack(i);
    SortShadowCandidates(order, core::Span<const ShadowCandidate>(nan.data(), 3));
    EXPECT_EQ(order[0], 0u);
    EXPECT_EQ(order[1], 1u);
    EXPECT_EQ(order[2], 2u);
}

TEST(LightAt, FalloffAmbientAndShadowRays)
{
    // Declared before the fixture, so it outlives the scene that holds a pointer to it.
    RecordingRays rays;
    LightFixture f;
    f.s.scene->AddSystem(&rays);
    EnvironmentSystem* environment = f.s.scene->GetSystem<EnvironmentSystem>();
    environment->EffectiveSettings().ambientIntensity = 0.0f;
    LightComponent& light = f.Add(LightType::Point, Float3(2, 0, 0), false);
    light.range = 4.0f;
    core::Float3 sum = LightAt(f.s.scene.get(), Float3(), 0xFFFFFFFFu);
    // At distance 2 with range 4, (2 / 4)^4 = 0.0625, which leaves a window of 0.9375. Squared and
    // divided by the squared distance plus a small term that avoids division by zero, this gives
    // about 0.2197.
    f32 expected = 0.9375f * 0.9375f / (4.0f + 1e-4f);
    EXPECT_FLOAT_EQ(sum.x, expected);
    EXPECT_TRUE(rays.rays.empty());

    // A blocked ray removes the share given by the shadow strength, here half of the light. The
    // ray runs from the point toward the light and stops 0.05 short of it, so 1.95 long, and the
    // caller's mask is passed on even when it is 0.
    light.castsShadows = true;
    light.shadowStrength = 0.5f;
    rays.hit = true;
    sum = LightAt(f.s.scene.get(), Float3(), 0u);
    EXPECT_FLOAT_EQ(sum.x, expected * 0.5f);
    ASSERT_EQ(rays.rays.size(), 1u);
    EXPECT_EQ(rays.rays[0].mask, 0u);
    EXPECT_FLOAT_EQ(rays.rays[0].length, 2.0f - 0.05f);
    EXPECT_EQ(rays.rays[0].direction.x, 1.0f);

    // With the light disabled, what remains is ambient colour times intensity, which is 1.
    environment->EffectiveSettings().ambientIntensity = 1.0f;
    environment->EffectiveSettings().ambientColor = core::Color(1.0f, 1.0f, 1.0f, 1.0f);
    light.enabled = false;
    sum = LightAt(f.s.scene.get(), Float3(), 0u);
    EXPECT_FLOAT_EQ(sum.y, 1.0f);
}

// A spot light without range is attenuated by its cone alone; a shadowed directional light casts
// its ray against its direction, 1000 long.
TEST(LightAt, SpotConeWithoutRangeAndTheSunRay)
{
    RecordingRays rays;
    LightFixture f;
    f.s.scene->AddSystem(&rays);
    f.s.scene->GetSystem<EnvironmentSystem>()->EffectiveSettings().ambientIntensity = 0.0f;
    LightComponent& spot = f.Add(LightType::Spot, Float3(0, 0, 2), false);
    spot.range = 0.0f;
    spot.innerAngle = 0.2f;
    spot.outerAngle = 0.6f;
    // The spot hangs at z = 2 and looks down, so this point is seen at an angle of 0.4, between
    // the inner 0.2 and the outer 0.6. The cone factor is about 0.618, with no loss for the
    // distance.
    core::Float3 point(2.0f * std::tan(0.4f), 0.0f, 0.0f);
    core::Float3 sum = LightAt(f.s.scene.get(), point, 0xFFFFFFFFu);
    f32 cone = (std::cos(0.4f) - std::cos(0.6f)) / (std::cos(0.2f) - std::cos(0.6f) + 1e-4f);
    EXPECT_FLOAT_EQ(sum.x, cone);

    // Turns the spot off so that the sum holds the directional light alone. At full strength a hit
    // leaves exactly zero.
    spot.enabled = false;
    f.Add(LightType::Directional, Float3(), true).shadowStrength = 1.0f;
    rays.hit = true;
    sum = LightAt(f.s.scene.get(), Float3(), 0xFFFFFFFFu);
    EXPECT_EQ(sum.x, 0.0f);
    ASSERT_EQ(rays.rays.size(), 1u);
    EXPECT_EQ(rays.rays[0].length, 1000.0f);
    EXPECT_EQ(rays.rays[0].direction.z, 1.0f);
}
