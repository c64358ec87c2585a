// Sprite, decal and reflection-probe extraction over scenes built in code.

#include "ExtractTestSupport.h"
#include "Render/Extract/InstancedExtract.h"
#include "Render/Components/RenderSettingsSystems.h"
#include "Render/Extract/CameraExtract.h"
#include "Render/Extract/SpriteExtract.h"

#include <cmath>

using namespace render;
using namespace extracttest;

namespace
{
    // Never dereferenced: the extractors only pass the view on.
    rhi::TextureView* FakeView()
    {
        // The static variable gives every call the same address, so tests can compare the
        // extracted pointer with a fresh call.
        static u64 storage = 0;
        return reinterpret_cast<rhi::TextureView*>(&storage);
    }

    // Holds a scene and an empty frame for one test. The frame is not cleared between extractions,
    // so a test that extracts twice has to reset it itself.
    struct SmallFixture
    {
        SmallFixture() : frame(core::DefaultAllocator()) {}
        ExtractScene s;
        ExtractFrame frame;
    };

    // The frame stores base item pointers, so the cast holds only for items that ExtractSprites
    // added. Use it on frames that contain nothing but sprites.
    const SpriteItem& SpriteAt(const ExtractFrame& frame, u32 i)
    {
        return *reinterpret_cast<const SpriteItem*>(frame.Items()[i]);
    }
} // namespace

// Five sprites go in and two come out. Each reference is filled in before the next Add, so the
// test does not depend on it staying valid while the storage grows.
TEST(SpriteExtract, PhasesBoundsTintAndAxes)
{
    SmallFixture f;
    SpriteComponent& plain = f.s.Storage<SpriteStorage>().Add(f.s.Entity(Float3(1, 2, 3)));
    plain.overrideView = FakeView();
    plain.size = core::Float2(3.0f, 4.0f);
    plain.additive = true;
    plain.tint = core::Color(0.5f, 1.0f, 1.0f, 0.5f);
    SpriteComponent& ui = f.s.Storage<SpriteStorage>().Add(f.s.Entity(Float3(), 2.0f));
    ui.overrideView = FakeView();
    ui.worldUi = true;
    ui.orientation = SpriteOrientation::EntityOriented;
    f.s.Storage<SpriteStorage>().Add(f.s.Entity()); // no texture: skipped
    f.s.Storage<SpriteStorage>().Add(f.s.Entity()).overrideView = nullptr;
    // This sprite has a texture, so its visible flag is the only reason it is left out.
    SpriteComponent& hidden = f.s.Storage<SpriteStorage>().Add(f.s.Entity());
    hidden.overrideView = FakeView();
    hidden.visible = false;

    ExtractSprites(f.s.scene.get(), f.frame, 5);
    ASSERT_EQ(f.frame.Items().Size(), 2u);
    const SpriteItem& a = SpriteAt(f.frame, 0);
    EXPECT_EQ(a.phase, 2);
    EXPECT_EQ(a.rendererId, 5);
    EXPECT_EQ(a.flagA, 0);
    // The radius is half the diagonal of the 3 by 4 sprite: the root of 1.5 squared plus 2 squared
    // is 2.5.
    EXPECT_EQ(a.boundsRadius, 2.5f);
    EXPECT_EQ(a.boundsCenter.y, 2.0f);
    // The colour is converted from sRGB to linear, where 0.5 becomes about 0.214, while alpha
    // keeps its 0.5.
    EXPECT_NEAR(a.tint.x, 0.214041f, 1e-5f);
    EXPECT_EQ(a.tint.w, 0.5f);
    EXPECT_TRUE(a.additive);
    EXPECT_EQ(a.right.x, 1.0f);
    EXPECT_EQ(a.up.y, 1.0f);
    EXPECT_EQ(a.texture, FakeView());
    const SpriteItem& b = SpriteAt(f.frame, 1);
    EXPECT_EQ(b.phase, 9);
    EXPECT_TRUE(b.worldUi);
    // The entity was created with 2.0, yet the axes of the entity-oriented sprite still have
    // length 1.
    EXPECT_FLOAT_EQ(b.right.x, 1.0f);
    EXPECT_FLOAT_EQ(b.up.y, 1.0f);
    EXPECT_EQ(f.frame.Items()[1]->rendererId, 5);
}

TEST(DecalExtract, TheUnitBoxIsScaledThenPlaced)
{
    SmallFixture f;
    DecalComponent& decal = f.s.Storage<DecalStorage>().Add(f.s.Entity(Float3(10, 0, 0)));
    decal.overrideView = FakeView();
    decal.size = Float3(2.0f, 1.0f, 4.0f);
    decal.fadeStart = 0.25f;
    decal.fadeEnd = 0.75f;
    decal.color = core::Color(0.5f, 1.0f, 0.0f, 0.5f);
    // This decal has no texture and must be skipped, which leaves one record.
    f.s.Storage<DecalStorage>().Add(f.s.Entity());
    ExtractDecals(f.s.scene.get(), f.frame);
    ASSERT_EQ(f.frame.Decals().Size(), 1u);
    const DecalRecord& r = f.frame.Decals()[0];
    // The size is on the diagonal and the position in the last row. Placing before scaling would
    // have multiplied the position too and given 20 instead of 10.
    const f32 rows[4][4] = {{2, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 4, 0}, {10, 0, 0, 1}};
    for (u32 i = 0; i < 4; ++i)
        for (u32 j = 0; j < 4; ++j)
            EXPECT_EQ(r.transform(i, j), rows[i][j]) << i << "," << j;
    EXPECT_EQ(r.fadeStart, 0.25f);
    EXPECT_EQ(r.fadeEnd, 0.75f);
    // The tint is linear, its alpha unchanged.
    EXPECT_NEAR(r.color.x, 0.214041f, 1e-5f);
    EXPECT_EQ(r.color.y, 1.0f);
    EXPECT_EQ(r.color.w, 0.5f);
    EXPECT_EQ(r.texture, FakeView());
}

// Twenty probes compete for 16 places. Priorities rise with the index, yet the first 16 in storage
// are kept, so priority does not decide who gets in.
TEST(ProbeExtract, SixteenPerSceneInStorageOrder)
{
    SmallFixture f;
    std::vector<scene::EntityHandle> entities;
    for (int i = 0; i < 20; ++i)
    {
        entities.push_back(f.s.Entity(Float3(static_cast<f32>(i), 0, 0)));
        f.s.Storage<ReflectionProbeStorage>().Add(entities.back()).priority = static_cast<u32>(i);
    }
    // The largest unsigned value does not fit the record's signed priority, so it must arrive as
    // the largest signed one, 0x7FFFFFFF, and not wrap to -1.
    f.s.Storage<ReflectionProbeStorage>().Get(entities[0])->priority = 0xFFFFFFFFu;
    ReflectionProbeComponent& first = *f.s.Storage<ReflectionProbeStorage>().Get(entities[1]);
    first.halfExtents = Float3(2, 3, 4);
    first.blendDistance = 0.5f;
    first.intensity = 2.0f;
    first.update = ProbeUpdateMode::Manual;
    first.parallax = false;
    ExtractReflectionProbes(f.s.scene.get(), f.frame);
    ASSERT_EQ(f.frame.Probes().Size(), 16u);
    const ProbeRecord& copied = f.frame.Probes()[1];
    EXPECT_EQ(copied.halfExtents.z, 4.0f);
    EXPECT_EQ(copied.blendDistance, 0.5f);
    EXPECT_EQ(copied.intensity, 2.0f);
    EXPECT_EQ(copied.update, 2u);
    EXPECT_FALSE(copied.parallax);
    EXPECT_EQ(f.frame.Probes()[15].position.x, 15.0f);
    EXPECT_EQ(f.frame.Probes()[0].priority, 0x7FFFFFFF);
    EXPECT_EQ(f.frame.Probes()[3].id, SceneEntityId(f.s.scene.get(), entities[3]));

    // A disabled probe must not use up a place. With entity 2 gone the later ones move up by one,
    // so slot 15 holds entity 16 and slot 3 holds entity 4, the one that was captured.
    f.s.Storage<ReflectionProbeStorage>().Get(entities[2])->enabled = false;
    f.s.Storage<ReflectionProbeStorage>().Get(entities[4])->Capture();
    // Without the reset the records of the first extraction would still be in the frame.
    f.frame.Reset();
    ExtractReflectionProbes(f.s.scene.get(), f.frame);
    ASSERT_EQ(f.frame.Probes().Size(), 16u);
    EXPECT_EQ(f.frame.Probes()[15].position.x, 16.0f);
    EXPECT_EQ(f.frame.Probes()[3].captureGeneration, 1u);
}

// The scene's environment reaches the frame: times, ambient times its intensity, the shadow
// distances, and the sky with its colours in linear form.
TEST(EnvironmentExtract, SettingsAndTimesReachTheFrame)
{
    SmallFixture f;
    EnvironmentSystem* environment = f.s.scene->GetSystem<EnvironmentSystem>();
    ASSERT_NE(environment, nullptr);
    f.s.scene->SetPlaying(true);
    // The two steps add up to 1.75, and the previous time is the total before the last step, 1.5.
    environment->Update(2, 1.5f);
    environment->Update(2, 0.25f);
    // This is a reference to the system's own settings, so the writes below are what the extractor
    // reads.
    EnvironmentSettings& s = environment->OwnSettings();
    s.ambientColor = core::Color(1.0f, 0.5f, 0.0f, 1.0f);
    s.ambientIntensity = 2.0f;
    s.shadowDistance = 120.0f;
    s.shadowCascadeSplit = 0.7f;
    s.shadowFadeDistance = 12.0f;
    s.skyMode = SkyMode::Color;
    s.skyIntensity = 3.0f;
    s.skyBackgroundIntensity = 0.25f;
    s.skyRotation = 1.0f;
    s.skyHorizon = core::Color(0.5f, 0.0f, 0.0f, 1.0f);
    s.skyZenith = core::Color(0.0f, 0.5f, 0.0f, 1.0f);
    s.skyGround = core::Color(0.0f, 0.0f, 0.5f, 1.0f);
    s.sunIntensity = 4.0f;
    s.sunAngularSize = 2.0f;
    s.turbidity = 5.0f;
    s.iblDiffuseIntensity = 0.5f;
    s.iblSpecularIntensity = 0.75f;
    ExtractEnvironment(f.s.scene.get(), f.frame);
    // The linear value of an sRGB 0.5, shared by the ambient and sky checks.
    const f32 half = 0.214041f;
    EXPECT_TRUE(f.frame.EnvironmentTimesSet());
    EXPECT_FLOAT_EQ(f.frame.EnvironmentTime(), 1.75f);
    EXPECT_FLOAT_EQ(f.frame.EnvironmentPreviousTime(), 1.5f);
    EXPECT_FLOAT_EQ(f.frame.Ambient().x, 2.0f);
    // Conversion comes before the intensity: 0.214 * 2 is about 0.428, whereas doubling 0.5 first
    // would have given 1.
    EXPECT_NEAR(f.frame.Ambient().y, 2.0f * half, 1e-5f);
    EXPECT_EQ(f.frame.ShadowDistance(), 120.0f);
    EXPECT_EQ(f.frame.ShadowCascadeSplit(), 0.7f);
    EXPECT_EQ(f.frame.ShadowFadeDistance(), 12.0f);
    const SkyRecord& sky = f.frame.Sky();
    // The record stores the mode as a plain number, and SkyMode::Color must arrive as 2.
    EXPECT_EQ(sky.skyMode, 2u);
    EXPECT_EQ(sky.skyIntensity, 3.0f);
    EXPECT_EQ(sky.skyBackgroundIntensity, 0.25f);
    EXPECT_EQ(sky.skyRotation, 1.0f);
    // Each sky colour has its 0.5 in a different channel, so a swap of horizon, zenith and ground
    // would fail here.
    EXPECT_NEAR(sky.skyHorizon.x, half, 1e-5f);
    EXPECT_NEAR(sky.skyZenith.y, half, 1e-5f);
    EXPECT_NEAR(sky.skyGround.z, half, 1e-5f);
    EXPECT_EQ(sky.skyZenith.x, 0.0f);
    EXPECT_EQ(sky.sunIntensity, 4.0f);
    EXPECT_EQ(sky.sunAngularSize, 2.0f);
    EXPECT_EQ(sky.turbidity, 5.0f);
    EXPECT_EQ(sky.iblDiffuseIntensity, 0.5f);
    EXPECT_EQ(sky.iblSpecularIntensity, 0.75f);
    // Without a sky texture: no view, id 0, not a cube.
    EXPECT_EQ(sky.skyTexture, nullptr);
    EXPECT_EQ(sky.skyTextureId, 0u);
    EXPECT_FALSE(sky.skyTextureIsCube);
}
