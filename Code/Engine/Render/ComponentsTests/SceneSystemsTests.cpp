// The ten render systems of a scene: order, storages, resource resolution, bounds, the settings
// systems' time and profile rules.

#include "ComponentsTestSupport.h"

#include "Core/Math/Quaternion.h"

#include <cmath>

using namespace render;
using namespace rendertest;

TEST(RenderSceneSystems, TenSystemsInTableOrder)
{
    auto scene = RenderScene();
    core::Span<scene::SceneSystem* const> systems = scene->Systems();
    ASSERT_EQ(systems.Size(), 10u);
    // Looked up by type and compared by position below, so a system that is present but out of
    // place fails as well. The eight component storages come first, then the two settings systems.
    scene::SceneSystem* expected[] = {
        scene->GetSystem<MeshStorage>(),        scene->GetSystem<InstancedMeshStorage>(),
        scene->GetSystem<InstanceMemberStorage>(), scene->GetSystem<SpriteStorage>(),
        scene->GetSystem<DecalStorage>(),       scene->GetSystem<CameraStorage>(),
        scene->GetSystem<LightStorage>(),       scene->GetSystem<ReflectionProbeStorage>(),
        scene->GetSystem<EnvironmentSystem>(),  scene->GetSystem<PostProcessSystem>(),
    };
    const char* names[] = {"mesh", "instanced_mesh", "instance_member", "sprite", "decal", "camera", "light",
                           "reflection_probe"};
    for (usize i = 0; i < 10; ++i)
    {
        ASSERT_NE(expected[i], nullptr) << i;
        EXPECT_EQ(systems[i], expected[i]) << i;
        // The order value is 0 throughout, so it cannot be what separates the systems. Their
        // sequence has to come from elsewhere and is checked by index.
        EXPECT_EQ(systems[i]->Order(), 0);
        if (i < 8)
        {
            // This conversion tells the two groups apart: it gives a storage for the first eight
            // systems and null for the settings systems.
            scene::ComponentStorage<void>* storage = systems[i]->AsComponentStorage();
            ASSERT_NE(storage, nullptr);
            EXPECT_EQ(Str(storage->Name()), names[i]);
            EXPECT_TRUE(storage->IsSaved());
            // The storage's name must lead back to the same object, so a changed or duplicated
            // name shows up here.
            EXPECT_EQ(scene->FindStorageByName(names[i]), storage);
            // Only the two mesh storages answer bounds, only the mesh storage rays.
            EXPECT_EQ(systems[i]->QueryShapeInterface() != nullptr, i < 2) << names[i];
            EXPECT_EQ(systems[i]->QueryMeshInterface() != nullptr, i == 0) << names[i];
        }
        else
            EXPECT_EQ(systems[i]->AsComponentStorage(), nullptr);
    }
    EXPECT_EQ(Str(systems[8]->ModuleName()), "environment");
    EXPECT_EQ(Str(systems[9]->ModuleName()), "postprocess");
    EXPECT_EQ(scene->GetSystem<EnvironmentSystem>()->AttachedScene(), scene.get());
    // A storage can also be found from the type of the component it holds, not just from its own
    // type.
    EXPECT_EQ(scene->FindStorage(core::TypeInfoOf<CameraComponent>()), scene->GetSystem<CameraStorage>());
}

// Marking a component for removal hides it but leaves its record in place until the flush. Adding
// it again in between takes the mark back.
TEST(RenderSceneSystems, CancelledRemovalKeepsTheRecord)
{
    auto scene = RenderScene();
    MeshStorage& meshes = *scene->GetSystem<MeshStorage>();
    scene::EntityHandle a = scene->CreateEntity("a");
    scene::EntityHandle b = scene->CreateEntity("b");
    meshes.Add(a).fade = 0.25f;
    meshes.Add(b).fade = 0.5f;
    EXPECT_TRUE(meshes.MarkPendingRemove(a));
    EXPECT_FALSE(meshes.Has(a));
    // Count still includes the marked record, while Has and GetComponent already treat it as gone.
    // Code that needs live components cannot rely on the count alone.
    EXPECT_EQ(meshes.Count(), 2u);
    EXPECT_TRUE(meshes.GetComponent(a).IsNull());
    // Add returns the existing record with its fade of 0.25, not a fresh one with default values.
    MeshComponent& again = meshes.Add(a);
    EXPECT_EQ(again.fade, 0.25f);
    // If the mark had outlived the second Add, the flush would remove a here. The value of b is
    // checked as well, to show that the neighbouring record was left alone.
    meshes.FlushPendingRemovals();
    ASSERT_TRUE(meshes.Has(a));
    EXPECT_EQ(meshes.Get(a)->fade, 0.25f);
    EXPECT_EQ(meshes.Get(b)->fade, 0.5f);
}

TEST(RenderSceneSystems, LoadResourcesResolvesEveryLiveReference)
{
    // The same results are expected in both loading modes, because the checks look at which
    // references received a handle and not at finished loads.
    for (bool async : {false, true})
    {
        SCOPED_TRACE(async ? "async" : "sync");
        AssetFixture assets;
        assets.Manager().SetAsyncLoads(async);
        auto scene = RenderScene();
        scene::EntityHandle e = scene->CreateEntity("mesh");
        scene::EntityHandle direct = scene->CreateEntity("direct");
        scene::EntityHandle pending = scene->CreateEntity("pending");
        MeshComponent& mesh = scene->GetSystem<MeshStorage>()->Add(e);
        mesh.materials.EmplaceBack(Id(5));
        // An empty material slot beside a filled one: loading must pass over it and leave its
        // handle null.
        mesh.materials.EmplaceBack();
        core::Ref<assets::StaticMesh> own = TriangleMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
        scene->GetSystem<MeshStorage>()->Add(direct).mesh.SetObject(own);
        scene->GetSystem<MeshStorage>()->Get(direct)->mesh.SetId(Id(6));
        // This reference ends up with both an id and an object. Loading must give it a handle
        // without replacing the object.
        scene->GetSystem<MeshStorage>()->Get(direct)->mesh.SetObject(own);
        scene->GetSystem<CameraStorage>()->Add(e).target.SetId(Id(7));
        scene->GetSystem<SpriteStorage>()->Add(pending).texture.SetId(Id(8));
        // Marked before loading, so the record still exists while resources are resolved but no
        // longer counts as live.
        scene->GetSystem<SpriteStorage>()->MarkPendingRemove(pending);

        scene->LoadResources(&assets.Manager());
        MeshComponent& loaded = *scene->GetSystem<MeshStorage>()->Get(e);
        EXPECT_EQ(loaded.mesh.Handle(), nullptr);
        EXPECT_NE(loaded.materials[0].Handle(), nullptr);
        EXPECT_EQ(loaded.materials[1].Handle(), nullptr);
        // A handle alone does not mean that the resource is there: this one has no object behind
        // it, so users of a reference must check Get for null.
        EXPECT_EQ(loaded.materials[0].Get(), nullptr);
        MeshComponent& withObject = *scene->GetSystem<MeshStorage>()->Get(direct);
        EXPECT_NE(withObject.mesh.Handle(), nullptr);
        EXPECT_EQ(withObject.mesh.Get(), own.Get());
        EXPECT_NE(scene->GetSystem<CameraStorage>()->Get(e)->target.Handle(), nullptr);
        // Read through the dense array because the record is marked for removal. It is the only
        // sprite, hence index 0, and its null handle shows that loading skipped it.
        EXPECT_EQ(scene->GetSystem<SpriteStorage>()->Dense()[0].texture.Handle(), nullptr);

        // No render property is a reference marked for collection.
        core::Array<core::Guid> ids;
        for (scene::SceneSystem* system : scene->Systems())
            system->CollectResources(ids);
        EXPECT_TRUE(ids.IsEmpty());

        // One entity's resources only.
        scene::EntityHandle later = scene->CreateEntity("later");
        // Added after the scene-wide load, so its handle can come only from the call for this one
        // entity.
        scene->GetSystem<DecalStorage>()->Add(later).texture.SetId(Id(9));
        scene->LoadEntityResources(later, &assets.Manager());
        EXPECT_NE(scene->GetSystem<DecalStorage>()->Get(later)->texture.Handle(), nullptr);
    }
}

TEST(RenderSceneSystems, MeshBoundsFollowTheWorldMatrix)
{
    auto scene = RenderScene();
    MeshStorage& meshes = *scene->GetSystem<MeshStorage>();
    scene::EntityHandle e = scene->CreateEntity("mesh");
    // The local box runs from (-1, 0, -2) to (1, 1, 2). A quarter turn about y swaps the extents
    // of x and z, giving x from -2 to 2 and z from -1 to 1, with y unchanged.
    core::Ref<assets::StaticMesh> mesh = TriangleMesh({{-1, 0, -2}, {1, 1, 2}, {1, 0, -2}});
    meshes.Add(e).mesh.SetObject(mesh);
    core::Transform turned;
    turned.rotation = core::Quaternion::FromAxisAngle(core::Float3(0, 1, 0), 1.5707963f);
    scene->SetLocalTransform(e, turned);
    // The bounds come from the world matrix, so it has to be refreshed after each change of the
    // local transform and before the next query.
    scene->UpdateWorldTransforms();
    core::AABB box;
    ASSERT_TRUE(meshes.WorldBounds(scene.get(), e, box));
    const f32 expected[6] = {-2, 0, -1, 2, 1, 1};
    const f32 got[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-5f) << i;
    // The entity's translation moves the box with it.
    turned.position = core::Float3(10, 0, 0);
    scene->SetLocalTransform(e, turned);
    scene->UpdateWorldTransforms();
    ASSERT_TRUE(meshes.WorldBounds(scene.get(), e, box));
    // The turned box spans -2 to 2 on x, and the translation by 10 makes that 8 to 12.
    EXPECT_NEAR(box.min.x, 8.0f, 1e-5f);
    EXPECT_NEAR(box.max.x, 12.0f, 1e-5f);

    // No component, no mesh, or an invalid box: false and the box untouched.
    core::AABB untouched(core::Float3(7, 7, 7), core::Float3(8, 8, 8));
    scene::EntityHandle bare = scene->CreateEntity("bare");
    EXPECT_FALSE(meshes.WorldBounds(scene.get(), bare, untouched));
    meshes.Add(bare);
    EXPECT_FALSE(meshes.WorldBounds(scene.get(), bare, untouched));
    // A minimum above the maximum makes the box invalid. The component refers to this same mesh
    // object, so the change is seen without setting the mesh again.
    mesh->m_bounds = core::AABB(core::Float3(1, 1, 1), core::Float3(0, 0, 0));
    EXPECT_FALSE(meshes.WorldBounds(scene.get(), e, untouched));
    EXPECT_EQ(untouched.min.x, 7.0f);

    InstancedMeshStorage& instanced = *scene->GetSystem<InstancedMeshStorage>();
    InstancedMeshComponent& set = instanced.Add(e);
    // A newly added set has no bounds to report until its centre and radius are given.
    EXPECT_FALSE(instanced.WorldBounds(scene.get(), e, untouched));
    set.boundsCenter = core::Float3(1, 2, 3);
    set.boundsRadius = 2.0f;
    ASSERT_TRUE(instanced.WorldBounds(scene.get(), e, box));
    // The box is centre minus and plus radius: 1 - 2 = -1 on x and 3 + 2 = 5 on z. The entity is
    // still turned and moved by 10, so these values show that its transform is not applied to the
    // set's bounds.
    EXPECT_EQ(box.min.x, -1.0f);
    EXPECT_EQ(box.max.z, 5.0f);
    // Clearing the instances also ends the validity of the bounds set above, so the query fails
    // again.
    set.ClearInstances();
    EXPECT_FALSE(instanced.WorldBounds(scene.get(), e, box));
}

TEST(RenderSceneSystems, EnvironmentTimeAdvancesInPhaseTwoWhilePlaying)
{
    auto scene = RenderScene();
    EnvironmentSystem& environment = *scene->GetSystem<EnvironmentSystem>();
    EXPECT_EQ(environment.Time(), 0.0f);
    environment.SetTime(1.0f);
    // Phase 1 must leave the time alone, otherwise a frame that runs both phases would advance it
    // twice.
    environment.Update(1, 0.5f);
    EXPECT_EQ(environment.Time(), 1.0f);
    environment.Update(2, 0.5f);
    // The earlier time is kept before the step is added: 1.0 becomes the previous time and 1.0 +
    // 0.5 = 1.5 the current one.
    EXPECT_EQ(environment.PreviousTime(), 1.0f);
    EXPECT_EQ(environment.Time(), 1.5f);
    scene->SetPlaying(false);
    environment.Update(2, 0.5f);
    EXPECT_EQ(environment.Time(), 1.5f);
    // While the scene is not playing, the previous time stands still too. It stays at 1.0 and does
    // not catch up with 1.5.
    EXPECT_EQ(environment.PreviousTime(), 1.0f);

    EnvironmentSystem detached;
    // With no scene attached there is no playing state to stop the clock, so the time advances.
    detached.Update(2, 0.25f);
    EXPECT_EQ(detached.Time(), 0.25f);
}

// The profile's values apply only while the source is Profile and an object of the right kind is
// held. In the other cases the scene's own values are used.
TEST(RenderSceneSystems, EffectiveSettingsFollowTheLoadedProfile)
{
    AssetFixture assets;
    auto scene = RenderScene();
    EnvironmentSystem& environment = *scene->GetSystem<EnvironmentSystem>();
    PostProcessSystem& post = *scene->GetSystem<PostProcessSystem>();
    environment.OwnSettings().shadowDistance = 80.0f;

    // Profile chosen but nothing loaded: the own values, no profile Guid.
    environment.SetProfileAsset(Id(11));
    EXPECT_EQ(environment.OwnSettings().source, SettingsSource::Profile);
    // The addresses are compared, so the fallback must return the own settings themselves and not
    // an equal copy.
    EXPECT_EQ(&environment.EffectiveSettings(), &environment.OwnSettings());
    EXPECT_TRUE(environment.ProfileAsset().IsNil());
    EXPECT_EQ(environment.Profile(), environment.Settings());

    // A handle whose instance is another kind of resource still renders the own values.
    core::Ref<resource::ResourceHandle> other = assets.Manager().Load(*core::TypeInfoOf<PostProcessProfile>(), Id(11));
    core::Ref<core::RefCounted> wrong(core::MakeRef<PostProcessProfile>(core::DefaultAllocator()).Get());
    other->SetInstance(std::move(wrong));
    environment.LoadResources(&assets.Manager());
    // Makes sure that a handle was found, so the fallback checked next is due to the kind of
    // instance and not to a missing handle.
    ASSERT_NE(environment.OwnSettings().profile.Handle(), nullptr);
    EXPECT_EQ(&environment.EffectiveSettings(), &environment.OwnSettings());

    // A loaded profile of the right kind: its values, while Settings stays the scene's own.
    core::Ref<EnvironmentProfile> profile = core::MakeRef<EnvironmentProfile>(core::DefaultAllocator());
    profile->settings.shadowDistance = 12.0f;
    profile->settings.skyMode = SkyMode::Cubemap;
    // The object is supplied directly while the id chosen earlier stays, which is why ProfileAsset
    // now reports Id(11).
    environment.OwnSettings().profile.SetObject(profile);
    EXPECT_EQ(environment.EffectiveSettings().shadowDistance, 12.0f);
    EXPECT_EQ(static_cast<EnvironmentSettings*>(environment.Settings())->shadowDistance, 80.0f);
    EXPECT_EQ(environment.ProfileAsset(), Id(11));

    // Applying copies the profile's values and keeps naming it.
    environment.ApplyProfile();
    EnvironmentSettings& own = environment.OwnSettings();
    EXPECT_EQ(own.source, SettingsSource::Scene);
    EXPECT_EQ(own.shadowDistance, 12.0f);
    EXPECT_EQ(own.skyMode, SkyMode::Cubemap);
    EXPECT_EQ(own.profile.Id(), Id(11));
    EXPECT_EQ(own.profile.Get(), profile.Get());
    environment.ApplyProfile();
    EXPECT_EQ(own.shadowDistance, 12.0f);

    // Choosing another profile loads nothing: the one held stays in use until resolution.
    own.shadowDistance = 99.0f;
    environment.SetProfileAsset(Id(12));
    EXPECT_EQ(environment.EffectiveSettings().shadowDistance, 12.0f);
    EXPECT_EQ(environment.ProfileAsset(), Id(12));
    environment.LoadResources(&assets.Manager());
    EXPECT_EQ(environment.OwnSettings().profile.Get(), profile.Get());
    // Until this release, the held object wins even after resolving the new id. Once it is gone
    // and nothing is loaded for Id(12), the own distance of 99 applies.
    environment.OwnSettings().profile.Release();
    environment.LoadResources(&assets.Manager());
    EXPECT_EQ(environment.EffectiveSettings().shadowDistance, 99.0f);
    EXPECT_TRUE(environment.ProfileAsset().IsNil());

    // Nil switches back to the scene, any other Guid to a profile, existing or not.
    post.SetProfileAsset(Id(99));
    EXPECT_EQ(post.OwnSettings().source, SettingsSource::Profile);
    post.SetProfileAsset(core::Guid());
    EXPECT_EQ(post.OwnSettings().source, SettingsSource::Scene);
    core::Ref<PostProcessProfile> postProfile = core::MakeRef<PostProcessProfile>(core::DefaultAllocator());
    postProfile->settings.bloomIntensity = 0.5f;
    post.OwnSettings().profile.SetObject(postProfile);
    // Holding a profile object is not enough: the source is still Scene, so the own default of
    // 0.05 is used until the source is switched.
    EXPECT_EQ(post.EffectiveSettings().bloomIntensity, 0.05f);
    post.OwnSettings().source = SettingsSource::Profile;
    EXPECT_EQ(post.EffectiveSettings().bloomIntensity, 0.5f);
    // A source number outside its table counts as the scene's own.
    post.OwnSettings().source = static_cast<SettingsSource>(5);
    EXPECT_EQ(post.EffectiveSettings().bloomIntensity, 0.05f);

    // Resource loading also resolves the texture that a loaded profile names itself.
    core::Ref<EnvironmentProfile> textured = core::MakeRef<EnvironmentProfile>(core::DefaultAllocator());
    textured->settings.skyTexture.SetId(Id(21));
    environment.OwnSettings().profile.SetObject(textured);
    postProfile->settings.gradingLut.SetId(Id(22));
    environment.LoadResources(&assets.Manager());
    // The source still has its out-of-table value here, yet the profile's texture is resolved, so
    // loading does not depend on which settings are in effect.
    post.LoadResources(&assets.Manager());
    EXPECT_NE(textured->settings.skyTexture.Handle(), nullptr);
    EXPECT_NE(postProfile->settings.gradingLut.Handle(), nullptr);
}
