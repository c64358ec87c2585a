// The particle effect component and its storage: defaults, adding and removing, binding and
// re-binding the effect asset, the frame driver and the stored form.

#include "ParticleTestSupport.h"
#include "SerializeSupport.h"

#include "Particles/ParticleEffectComponent.h"
#include "Particles/ParticleTypes.h"
#include "Resource/ResourceFactorySet.h"
#include "Scene/Scene.h"
#include "TempFolder.h"
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Resource/ResourceManager.h"
#include "Serialization/AssetCatalog.h"
#include "Xml/XmlSerializer.h"

using namespace particletest;

namespace
{
    // Each test gets its own scene with one entity and one storage, so nothing carries over
    // between tests. SetUp adds no record: a test that needs a player calls AddDefault, sets the
    // effect reference and then runs Update in phase 6, which creates the player.
    class ParticleComponents : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The types are registered before the storage is created. SetUp runs before each test,
            // so this call has to bear being repeated in one process.
            RegisterParticleModuleTypes();
            storage = scene.CreateSystem<ParticleEffectStorage>();
            entity = scene.CreateEntity("fountain");
        }

        // An asset of one continuously emitting system.
        static core::Ref<ParticleEffectResource> Asset(f32 spawnRate)
        {
            // Changes to the returned asset's effect have to come before the component binds it,
            // as the player runs a clone.
            core::Ref<ParticleEffectResource> asset = Make<ParticleEffectResource>();
            ParticleSystem& system = *asset->effect.AddSystem(256, 3);
            system.emitter.spawnRate = spawnRate;
            system.AddInitializer(Make<LifetimeInitializer>());
            return asset;
        }

        // Counts the particles of the simulated effect, not those of the asset. -1 means that the
        // record or the player is missing, which keeps that case apart from a bound effect with 0
        // particles, so a check for more than 0 also proves the binding.
        i32 Alive() const
        {
            ParticleEffectComponent* c = storage->Get(entity);
            return c != nullptr && c->ActiveEffect() != nullptr ? c->ActiveEffect()->System(0)->Particles().Count() : -1;
        }

        scene::Scene scene{core::DefaultAllocator(), "s"};
        ParticleEffectStorage* storage = nullptr;
        scene::EntityHandle entity;
    };
} // namespace

TEST_F(ParticleComponents, ANewRecordHasTheDefaultsAndNoPlayer)
{
    EXPECT_TRUE(storage->AddDefault(entity));
    EXPECT_FALSE(storage->AddDefault(entity)) << "a second add changes nothing";
    ParticleEffectComponent& c = *storage->Get(entity);
    EXPECT_EQ(c.meshScale, 1.0f);
    EXPECT_EQ(c.lightIntensity, 4.0f);
    EXPECT_EQ(c.lightRange, 4.0f);
    EXPECT_TRUE(c.visible);
    EXPECT_TRUE(c.effect.Id().IsNil());
    EXPECT_EQ(c.Player(), nullptr);
    EXPECT_EQ(scene.FindStorageByName("particle_effect"), storage);
    // Compares addresses: the lookup has to hand out the stored record itself, not a copy. A
    // record without an asset is found here, while the player lookup below gives null.
    EXPECT_EQ(ParticleEffectStorage::FindComponent(&scene, entity), &c);
    EXPECT_EQ(ParticleEffectStorage::FindPlayer(&scene, entity), nullptr);
}

// Removal takes two steps. A marked record is hidden from Has and FindComponent but keeps its data
// until FlushPendingRemovals, and AddDefault in between takes the mark off again.
TEST_F(ParticleComponents, AMarkedRecordIsRevivedWithItsSettingsAndPlayer)
{
    storage->AddDefault(entity);
    storage->Get(entity)->effect.SetObject(Asset(10.0f));
    storage->Get(entity)->meshScale = 3.0f;
    storage->Update(6, 0.1f);
    ParticleEffectPlayer* player = storage->Get(entity)->Player();
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(storage->MarkPendingRemove(entity));
    EXPECT_TRUE(storage->MarkPendingRemove(entity));
    EXPECT_FALSE(storage->Has(entity));
    EXPECT_EQ(ParticleEffectStorage::FindComponent(&scene, entity), nullptr);
    // Returns true although the record still exists, unlike an add to an unmarked record. The
    // scale of 3 instead of the default 1 and the same player address show that nothing was
    // rebuilt.
    EXPECT_TRUE(storage->AddDefault(entity));
    EXPECT_EQ(storage->Get(entity)->meshScale, 3.0f);
    EXPECT_EQ(storage->Get(entity)->Player(), player);
    storage->MarkPendingRemove(entity);
    storage->FlushPendingRemovals();
    EXPECT_EQ(storage->Count(), 0u);
}

TEST_F(ParticleComponents, TheDriverBindsInPhaseSixAndSimulatesActiveEntitiesOnly)
{
    storage->AddDefault(entity);
    ParticleEffectComponent& c = *storage->Get(entity);
    c.effect.SetObject(Asset(100.0f));
    storage->Update(4, 0.1f);
    EXPECT_EQ(c.Player(), nullptr) << "other phases do nothing";
    // The first call in phase 6 both binds and steps: 100 particles a second over 0.1 s should
    // give about ten at once.
    storage->Update(6, 0.1f);
    ASSERT_NE(c.Player(), nullptr);
    EXPECT_GT(Alive(), 0);
    EXPECT_NE(c.ActiveEffect(), &c.effect.Get()->effect) << "the asset's own effect is never simulated";
    EXPECT_EQ(c.effect.Get()->effect.System(0)->Particles().Count(), 0);

    // Were the inactive entity stepped, another 0.1 s would add about ten particles, so an
    // unchanged count shows the freeze.
    const i32 before = Alive();
    scene.SetActive(entity, false);
    storage->Update(6, 0.1f);
    EXPECT_EQ(Alive(), before) << "an inactive entity's player stays frozen";
    scene.SetActive(entity, true);
    c.visible = false;
    storage->Update(6, 0.1f);
    EXPECT_GT(Alive(), before) << "an invisible effect still simulates";
}

TEST_F(ParticleComponents, OnlyADifferentAssetRestartsTheEffect)
{
    storage->AddDefault(entity);
    core::Ref<ParticleEffectResource> first = Asset(100.0f);
    storage->Get(entity)->effect.SetObject(first);
    storage->Update(6, 0.1f);
    // Two steps of 0.1 s leave about 20 particles. The new asset at the end gets a single step of
    // 0.05 s, about 5 particles, so a restart shows as a lower count.
    storage->Update(6, 0.1f);
    const i32 running = Alive();
    ASSERT_GT(running, 0);

    storage->Get(entity)->effect.SetObject(first);
    storage->Update(6, 0.1f);
    EXPECT_GT(Alive(), running) << "the same asset goes on";

    // The bound asset is held: once the reference lets go of it, it is still alive, and the next
    // asset (which may take the freed block's address otherwise) still re-binds.
    ParticleEffectResource* old = first.Get();
    // The test and the component's reference both let go, so m_boundEffect holds the only count
    // left. An empty reference does not unbind: the update leaves the old asset bound.
    first = nullptr;
    storage->Get(entity)->effect.SetObject(core::Ref<ParticleEffectResource>());
    storage->Update(6, 0.1f);
    // This has to hold before the next line reads the reference count, as old is a raw pointer and
    // would dangle if the component had dropped the asset.
    ASSERT_EQ(storage->Get(entity)->m_boundEffect.Get(), old);
    EXPECT_EQ(old->RefCount(), 1) << "the component keeps the bound asset alive";
    storage->Get(entity)->effect.SetObject(Asset(100.0f));
    storage->Update(6, 0.05f);
    // From the re-binding on, old is only compared as an address; the asset it points to may be
    // gone.
    EXPECT_NE(storage->Get(entity)->m_boundEffect.Get(), old);
    EXPECT_LT(Alive(), running) << "a new asset restarts from time 0";
}

TEST_F(ParticleComponents, TheStoredFormRoundTripsThroughTheStorage)
{
    storage->AddDefault(entity);
    ParticleEffectComponent& c = *storage->Get(entity);
    c.effect.SetId(core::Guid(1, 2));
    c.mesh.SetId(core::Guid(3, 4));
    c.material.SetId(core::Guid(5, 6));
    // The numbers and the flag all differ from their defaults, so a field left out in either
    // direction shows up below.
    c.meshScale = 2.0f;
    c.lightIntensity = 0.5f;
    c.lightRange = 9.0f;
    c.visible = false;
    core::MemoryStream stream;
    {
        core::BinarySerializer writer(&stream, core::SerializeMode::Write);
        storage->SerializeComponent(writer, entity);
        ASSERT_TRUE(writer.Ok());
    }
    scene::EntityHandle other = scene.CreateEntity("copy");
    // Writing left the position at the end of the stream, so the reader has to start over from the
    // front.
    stream.Seek(0, core::SeekOrigin::Begin);
    core::BinarySerializer reader(&stream, core::SerializeMode::Read);
    // The copy has no record yet; reading creates it, which is why it is looked up only
    // afterwards.
    storage->DeserializeComponent(reader, other);
    ASSERT_TRUE(reader.Ok());
    const ParticleEffectComponent& read = *storage->Get(other);
    EXPECT_EQ(read.effect.Id(), core::Guid(1, 2));
    EXPECT_EQ(read.mesh.Id(), core::Guid(3, 4));
    EXPECT_EQ(read.material.Id(), core::Guid(5, 6));
    EXPECT_EQ(read.meshScale, 2.0f);
    EXPECT_EQ(read.lightIntensity, 0.5f);
    EXPECT_EQ(read.lightRange, 9.0f);
    EXPECT_FALSE(read.visible);

    core::Array<core::Guid> ids;
    // Both entities now name the same effect, so a single entry shows that duplicates are dropped.
    storage->CollectResources(ids);
    ASSERT_EQ(ids.Size(), 1u) << "the effect id, once; the render overrides are not collected";
    EXPECT_EQ(ids[0], core::Guid(1, 2));
}

TEST_F(ParticleComponents, TheModuleGivesEverySceneAStorage)
{
    const scene::SceneModule* module = ParticlesModule();
    EXPECT_EQ(module->name, core::StringView("particles"));
    // A second scene is needed: the fixture's own already has a storage from SetUp and would pass
    // without setupScene.
    scene::Scene other(core::DefaultAllocator(), "other");
    module->setupScene(&other);
    EXPECT_NE(other.GetSystem<ParticleEffectStorage>(), nullptr);
    EXPECT_NE(other.FindStorage(core::TypeInfoOf<ParticleEffectComponent>()), nullptr);
    ASSERT_EQ(module->factoryGroups.Size(), 1u);
    EXPECT_EQ(module->factoryGroups[0]->Factories()[0].productType(), core::TypeInfoOf<ParticleEffectResource>());
}

TEST_F(ParticleComponents, ThePlayerFollowsTheEntitysWorldPosition)
{
    storage->AddDefault(entity);
    // With a rate of 0 and a burst of one, a single particle is born whatever the frame time.
    core::Ref<ParticleEffectResource> asset = Asset(0.0f);
    asset->effect.System(0)->emitter.mode = EmissionMode::Burst;
    asset->effect.System(0)->emitter.burstCount = 1;
    storage->Get(entity)->effect.SetObject(asset);
    scene.SetLocalPosition(entity, Float3(3.0f, 0.0f, 0.0f));
    // The world position that the player reads is worked out here from the local one, so this has
    // to come before Update.
    scene.UpdateWorldTransforms();
    // A step of zero length still fires the burst but gives the particle no time to move, so x can
    // be compared exactly.
    storage->Update(6, 0.0f);
    ASSERT_EQ(Alive(), 1);
    const Float3 born = (*storage->Get(entity)->ActiveEffect()->System(0)->Particles().Positions())[0];
    EXPECT_EQ(born.x, 3.0f) << "a world-space particle is born where the entity stands";
}

TEST_F(ParticleComponents, LoadingResourcesResolvesAllThreeReferences)
{
    coretest::TempFolder folder;
    core::DirectoryFileSystem files(core::StringView(folder.Path().c_str()));
    // Each of these objects uses the one before it, and locals are destroyed in reverse, so this
    // order keeps every pointer valid until its user is gone.
    core::AssetCatalog catalog(core::DefaultAllocator(), &files, core::SerializerFactory(&xml::XmlSerializerFactory),
                               ".xasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get());
    resource::ResourceManager manager(core::DefaultAllocator(), &catalog, nullptr);
    // One entity through the per-entity hook, a second through the scene-wide one.
    scene::EntityHandle second = scene.CreateEntity("second");
    for (scene::EntityHandle e : {entity, second})
    {
        storage->AddDefault(e);
        ParticleEffectComponent& c = *storage->Get(e);
        c.effect.SetId(core::Guid(0x30, 1));
        c.mesh.SetId(core::Guid(0x30, 2));
        c.material.SetId(core::Guid(0x30, 3));
    }
    storage->LoadEntityResources(entity, &manager);
    // Nothing is written to the folder, so the checks ask only for a handle, not for a loaded
    // object.
    EXPECT_NE(storage->Get(entity)->mesh.Handle(), nullptr);
    EXPECT_EQ(storage->Get(second)->mesh.Handle(), nullptr) << "only the one entity";
    // The scene-wide call also passes over the first entity, whose handles are set already.
    storage->LoadResources(&manager);
    for (scene::EntityHandle e : {entity, second})
    {
        ParticleEffectComponent& c = *storage->Get(e);
        EXPECT_NE(c.effect.Handle(), nullptr);
        EXPECT_NE(c.mesh.Handle(), nullptr);
        EXPECT_NE(c.material.Handle(), nullptr);
    }
}
