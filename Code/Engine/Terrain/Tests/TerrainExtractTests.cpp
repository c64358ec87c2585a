// Terrain extraction into frames, the storage's GPU half and the terrain subsystem, on the
// recording device.
#include "Assets/StaticMesh.h"
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/RTTI/TypeInfoImpl.h"
#include "Core/Runtime/SubsystemRegistry.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderSubsystem.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"
#include "Terrain/TerrainRenderer.h"
#include "Terrain/TerrainStorage.h"
#include "Terrain/TerrainSubsystem.h"
#include "Terrain/VegetationStorage.h"
#include "Terrain/VegetationSubsystem.h"
#include "TerrainData/SplatWeights.h"
#include "TerrainGpuTestSupport.h"

#include <cmath>
#include <fstream>
#include <memory>

using namespace terrain;
using namespace terraintest;

namespace
{
    // A scene with a terrain storage and helpers to fill it. The storage belongs to the scene and
    // is only looked up here, so the pointer must not be used after the scene is destroyed.
    // Nothing connects the storage to a device: each test does that itself, or lets a subsystem do
    // it.
    struct TerrainScene
    {
        explicit TerrainScene(const char* name) : scene(core::DefaultAllocator(), name)
        {
            // The module has to set the scene up before the lookup below, which finds the storage
            // that this call adds.
            TerrainSceneModule().setupScene(&scene);
            storage = scene.GetSystem<TerrainStorage>();
        }
        // An entity whose terrain is made in code over a flat heightfield of `size` samples.
        scene::EntityHandle AddTerrain(i32 size)
        {
            // The count is raised before it is used, so the first terrain gets Guid(1, 1) and the
            // second Guid(1, 2). Entities that a test makes itself use another first half, such as
            // Guid(2, 1), and so cannot collide with these.
            scene::EntityHandle entity = scene.CreateEntity(core::Guid(1, static_cast<u64>(++count)), "Ground");
            core::Ref<TerrainResource> resource = core::MakeRef<TerrainResource>(core::DefaultAllocator());
            // Both the heightfield and the resource are set as objects made in code, so no test
            // here needs a terrain asset on disk.
            resource->heightfield.SetObject(FlatField(size));
            storage->Add(entity).terrain.SetObject(resource);
            return entity;
        }
        scene::Scene scene;
        TerrainStorage* storage = nullptr;
        u64 count = 0;
    };

    // Holds the step that these tests share: one extraction of a scene's terrain storage into a
    // frame, read back as terrain items. The device and the destroy queue come from the base
    // fixture.
    class ExtractTest : public GpuFixture
    {
    protected:
        // Runs the storage's extraction directly, without a render subsystem. The returned
        // pointers refer to the frame's items, so the frame must outlive their use. A test that
        // extracts twice passes a second frame, because the loop returns whatever the frame holds,
        // older items included.
        std::vector<TerrainRenderItem*> Extract(TerrainScene& s, render::ExtractFrame& frame)
        {
            s.storage->Extract(frame);
            std::vector<TerrainRenderItem*> out;
            // The cast down is unchecked. It holds because only the terrain storage has put items
            // into this frame.
            for (render::RenderItem* item : frame.Items())
                out.push_back(static_cast<TerrainRenderItem*>(item));
            return out;
        }
    };

    // One row of the size test: the heightfield's samples per side and the number of items that
    // its extraction must give.
    struct SizeCase
    {
        i32 size;
        usize items;
    };

    // The queue given to Connect must reach the splat cache. It shows when the same weights are
    // asked for at revision 2 after revision 1: the replaced objects land in the queue instead of
    // being destroyed.
    TEST_F(ExtractTest, ConnectHandsTheSplatCacheTheQueueAndDisconnectClearsIt)
    {
        TerrainScene s("caches");
        s.storage->Connect(device, 1, &queue);
        core::Ref<SplatWeights> weights = core::MakeRef<SplatWeights>(core::DefaultAllocator(), 2, 2);
        TerrainSplatCache& splat = s.storage->SplatCache();
        ASSERT_NE(splat.Get(device, *weights, 1).weights, nullptr);
        // Read after the first Get, so that the difference below counts only what the change from
        // revision 1 to revision 2 retires.
        usize before = queue.Size();
        // A new revision replaces both textures while frames may still read them: two views, two textures.
        ASSERT_NE(splat.Get(device, *weights, 2).weights, nullptr);
        // The weights texture, the indices texture and one view of each make the four retired
        // objects.
        EXPECT_EQ(queue.Size(), before + 4);
        s.storage->Disconnect();
        EXPECT_EQ(splat.Count(), 0u);
    }

    // A chunk spans 64 quads and so needs 65 samples a side. 65 samples give one chunk, 129 give 2
    // x 2, and 33 do not fill a single chunk, so that terrain yields no item at all.
    TEST_F(ExtractTest, ASixtyFiveSideGivesOneItemAndThirtyThreeNone)
    {
        for (const SizeCase& c : {SizeCase{65, 1}, SizeCase{33, 0}, SizeCase{129, 1}})
        {
            TerrainScene s("sizes");
            s.AddTerrain(c.size);
            s.storage->Connect(device, 3, &queue);
            render::ExtractFrame frame(core::DefaultAllocator());
            std::vector<TerrainRenderItem*> items = Extract(s, frame);
            // An assertion rather than an expectation, because items[0] is read next and must
            // exist. The size is printed to tell which case failed.
            ASSERT_EQ(items.size(), c.items) << c.size;
            if (c.items == 1)
            {
                EXPECT_EQ(items[0]->rendererId, 3u);
                EXPECT_EQ(items[0]->chunkCount, c.size == 65 ? 1u : 4u);
                // The tree over one chunk is a single node. Four chunks take one leaf each and a
                // root above them: 4 + 1 = 5.
                EXPECT_EQ(items[0]->nodeCount, c.size == 65 ? 1u : 5u);
                EXPECT_EQ(items[0]->holesView, nullptr);
                EXPECT_EQ(items[0]->paletteLayerCount, 0u);
                // Seven thresholds count while the array has eight places. The loop below compares
                // all eight, so the last one must be zero and not left over from memory.
                EXPECT_EQ(items[0]->lodThresholdCount, 7u);
                const f32 thresholds[8] = {1.0f, 0.25f, 0.08f, 0.03f, 0.012f, 0.005f, 0.002f, 0.0f};
                for (u32 i = 0; i < 8; ++i)
                    EXPECT_EQ(items[0]->lodThresholds[i], thresholds[i]) << i;
                // The resource's default, since AddTerrain sets no contrast. The settings test
                // further down checks that a changed value is carried over.
                EXPECT_EQ(items[0]->heightBlendContrast, 0.25f);
            }
        }
    }

    // Extraction needs a connected storage. Without one it must give no items and touch no device,
    // and a Disconnect with no Connect before it must do nothing either.
    TEST_F(ExtractTest, ADisconnectedStorageExtractsNothing)
    {
        TerrainScene s("off");
        s.AddTerrain(65);
        render::ExtractFrame frame(core::DefaultAllocator());
        EXPECT_TRUE(Extract(s, frame).empty());
        s.storage->Disconnect(); // never connected: nothing
        // The total covers the whole test from the fixture's setup on, so a single device call
        // from the extraction or from Disconnect would show.
        EXPECT_EQ(Calls(), 0);
    }

    // The bounds must be those of the placed entity and not of the bare heightfield: a uniform
    // scale of 2 doubles the radius, and a move by 10 along x moves the centre with it.
    TEST_F(ExtractTest, AScaledEntityScalesTheBoundsRadius)
    {
        TerrainScene s("scaled");
        scene::EntityHandle entity = s.AddTerrain(65);
        s.storage->Connect(device, 1, &queue);
        render::ExtractFrame plain(core::DefaultAllocator());
        // The radius is copied out as a number here, as the reference for the scaled extraction.
        f32 radius = Extract(s, plain)[0]->boundsRadius;
        core::Transform local;
        local.scale = core::Float3(2.0f, 2.0f, 2.0f);
        local.position = core::Float3(10.0f, 0.0f, 0.0f);
        s.scene.SetLocalTransform(entity, local);
        // Extraction reads the entity's world transform. Setting the local one is not enough; this
        // update carries the change over before the next extraction.
        s.scene.UpdateWorldTransforms();
        // A fresh frame, so that item 0 is the scaled terrain and not the item extracted before
        // the change.
        render::ExtractFrame scaled(core::DefaultAllocator());
        TerrainRenderItem* item = Extract(s, scaled)[0];
        EXPECT_FLOAT_EQ(item->boundsRadius, 2.0f * radius);
        EXPECT_FLOAT_EQ(item->boundsCenter.x, 10.0f); // the terrain is centred on its entity
        EXPECT_FLOAT_EQ(MaxAxisScale(item->world), 2.0f);
    }

    // The item's sphere comes from the union of the chunk boxes, moved with the entity, and the
    // item names its entity by index (low half) and generation (high half).
    TEST_F(ExtractTest, TheBoundsFollowTheHeightsAndTheItemNamesItsEntity)
    {
        // Three other entities come first, so that the terrain's index is not a small number that
        // happens to match its generation. With equal halves, a swapped packing of the item's
        // entity would go unnoticed.
        TerrainScene s("placed");
        for (u64 i = 0; i < 3; ++i)
            s.scene.CreateEntity(core::Guid(2, i + 1), "Other");
        scene::EntityHandle entity = s.AddTerrain(129);
        ASSERT_NE(entity.index, entity.generation); // so that swapped halves show
        // Every sample at the top (10 m) but one in chunk (0, 0) at the bottom: the chunks' boxes
        // reach 0 m only there.
        Heightfield* field = s.storage->Get(entity)->GetHeightfield();
        ASSERT_NE(field, nullptr);
        // Raw heights run from 0 to 65535 over the field's 0 to 10 m. The edit comes before the
        // first extraction, so no chunk set exists yet and the revision need not be raised.
        for (i32 z = 0; z < 129; ++z)
            for (i32 x = 0; x < 129; ++x)
                field->SetRawHeight(x, z, x == 10 && z == 10 ? 0 : 65535);
        core::Transform local;
        local.position = core::Float3(10.0f, 5.0f, -3.0f);
        s.scene.SetLocalTransform(entity, local);
        s.scene.UpdateWorldTransforms();
        s.storage->Connect(device, 1, &queue);
        render::ExtractFrame frame(core::DefaultAllocator());
        std::vector<TerrainRenderItem*> items = Extract(s, frame);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_FLOAT_EQ(items[0]->boundsCenter.x, 10.0f);
        // Only the one low sample brings the union's bottom to 0 m. If the bounds came from a
        // single other chunk, the box would be flat at 10 m and the centre would land at 5 + 10 =
        // 15.
        EXPECT_FLOAT_EQ(items[0]->boundsCenter.y, 10.0f); // 5 m up, the middle of 0 to 10 m
        EXPECT_FLOAT_EQ(items[0]->boundsCenter.z, -3.0f);
        // Half the box's diagonal: the field is 128 m by 128 m by 10 m, so the half sizes are 64,
        // 64 and 5 and the radius is the root of 4096 + 4096 + 25 = 8217, about 90.6 m.
        EXPECT_FLOAT_EQ(items[0]->boundsRadius, std::sqrt(64.0f * 64.0f * 2.0f + 5.0f * 5.0f));
        EXPECT_EQ(static_cast<u32>(items[0]->entity), entity.index);
        // The generation travels with the index, so that an entity which later reuses the same
        // index can be told from this one.
        EXPECT_EQ(static_cast<u32>(items[0]->entity >> 32), entity.generation);
    }

    // Several views of a scene may be extracted one after another. The GPU objects and chunk sets
    // are made by the first extraction and must be found again by the second.
    TEST_F(ExtractTest, TwoFramesOfOneSceneShareViewsAndChunkSets)
    {
        TerrainScene s("shared");
        s.AddTerrain(129);
        s.AddTerrain(65);
        s.storage->Connect(device, 1, &queue);
        render::ExtractFrame a(core::DefaultAllocator()), b(core::DefaultAllocator());
        std::vector<TerrainRenderItem*> first = Extract(s, a);
        // Taken after the first extraction, which creates the height textures. The second has to
        // leave this total as it is.
        int calls = Calls();
        std::vector<TerrainRenderItem*> second = Extract(s, b);
        ASSERT_EQ(first.size(), 2u);
        ASSERT_EQ(second.size(), 2u);
        EXPECT_EQ(Calls(), calls);
        EXPECT_EQ(first[0]->heightView, second[0]->heightView);
        EXPECT_NE(first[0]->chunks, second[0]->chunks); // each frame its own copy
        // One set for each of the two heightfields. Four would mean that the second extraction
        // built its own.
        EXPECT_EQ(s.storage->ChunkSetCount(), 2u);
    }

    // What the item carries from its component and its terrain, and when the chunk set is rebuilt.
    TEST_F(ExtractTest, TheItemCarriesTheSettingsOfItsComponentAndTerrain)
    {
        // Three terrains with one difference each: a has its own values and a palette, b casts no
        // shadow through its component, and c casts none through its terrain. The later
        // expectations rely on the items coming in this order.
        TerrainScene s("settings");
        scene::EntityHandle a = s.AddTerrain(65);
        scene::EntityHandle b = s.AddTerrain(65);
        scene::EntityHandle c = s.AddTerrain(65);
        // A reference into the storage, kept for the whole test. No terrain is added after this
        // point, so the component stays where it is.
        TerrainComponent& first = *s.storage->Get(a);
        first.lodBias = 1.5f;
        TerrainResource* terrain = first.Terrain();
        terrain->base.tileScale = 3.0f;
        terrain->heightBlendContrast = 0.7f;
        // Two layers of 4 x 4 texels with one mip and ORM data. The resource's own palette list is
        // then resized to the same two entries, because the per-layer settings live there and not
        // in the texel data.
        terrain->paletteData = Palette(4, 1, 2, true);
        terrain->palette.Resize(2);
        terrain->palette[0].tileScale = 2.0f;
        terrain->palette[1].tileScale = 6.0f;
        s.storage->Get(b)->castShadows = false;
        s.storage->Get(c)->Terrain()->castShadows = false;
        s.storage->Connect(device, 1, &queue);
        render::ExtractFrame frame(core::DefaultAllocator());
        std::vector<TerrainRenderItem*> items = Extract(s, frame);
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[0]->lodBias, 1.5f);
        EXPECT_EQ(items[0]->baseTileScale, 3.0f);
        EXPECT_EQ(items[0]->heightBlendContrast, 0.7f);
        EXPECT_EQ(items[0]->paletteLayerCount, 2u);
        EXPECT_NE(items[0]->palette.albedo, nullptr);
        // The palette layers' tile scales, in palette order, fill the buffer the shaders read.
        ASSERT_NE(items[0]->palette.tileScales, nullptr);
        // Read back through a mapping. The buffer holds one float per layer with no padding, so
        // layer 1 is simply the second float.
        const f32* scales = static_cast<const f32*>(items[0]->palette.tileScales->Map());
        ASSERT_NE(scales, nullptr);
        EXPECT_EQ(scales[0], 2.0f);
        EXPECT_EQ(scales[1], 6.0f);
        items[0]->palette.tileScales->Unmap();
        // A component or a terrain that casts no shadow keeps the item out of the shadow maps.
        EXPECT_EQ(items[0]->flagB, 1u);
        // Either switch is enough by itself: the terrain of b still casts shadows and so does the
        // component of c, yet both items must have the flag cleared.
        EXPECT_EQ(items[1]->flagB, 0u);
        EXPECT_EQ(items[2]->flagB, 0u);

        // An edited heightfield (new revision) gets a new chunk set at the next extraction.
        const f32 before = items[0]->chunks[0].bounds.max.y;
        first.GetHeightfield()->SetRawHeight(3, 3, 65535);
        // Writing a sample does not announce the edit. The raised revision is what tells the next
        // extraction that its chunk set is out of date.
        first.GetHeightfield()->MarkChanged();
        render::ExtractFrame next(core::DefaultAllocator());
        std::vector<TerrainRenderItem*> again = Extract(s, next);
        ASSERT_EQ(again.size(), 3u);
        // The raised sample (3, 3) lies in chunk 0, whose box now reaches 10 m.
        EXPECT_GT(again[0]->chunks[0].bounds.max.y, before);
        EXPECT_EQ(again[1]->chunks[0].bounds.max.y, before); // its own heightfield is unchanged
    }

    // Two separate ways to hide a terrain: the component's own flag on a, and the entity's active
    // state on b. The storage is connected, so an empty result can come only from these.
    TEST_F(ExtractTest, AnInvisibleOrInactiveTerrainGivesNoItem)
    {
        TerrainScene s("hidden");
        scene::EntityHandle a = s.AddTerrain(65);
        scene::EntityHandle b = s.AddTerrain(65);
        s.storage->Get(a)->visible = false;
        s.scene.SetActive(b, false);
        s.storage->Connect(device, 1, &queue);
        render::ExtractFrame frame(core::DefaultAllocator());
        EXPECT_TRUE(Extract(s, frame).empty());
    }

    // The first extraction must give the holes view and one record, and an edit must replace the
    // GPU copies without destroying the old ones on the spot.
    TEST_F(ExtractTest, HolesGiveAHolesViewAndRecords)
    {
        TerrainScene s("holes");
        scene::EntityHandle entity = s.AddTerrain(65);
        Heightfield* field = s.storage->Get(entity)->GetHeightfield();
        // Samples 10 to 12 on both axes, ends included: nine holes, all within the single chunk of
        // a 65-sample field, hence one holed chunk below.
        PunchHoles(*field, 10, 10, 12, 12);
        s.storage->Connect(device, 1, &queue);
        render::ExtractFrame frame(core::DefaultAllocator());
        TerrainRenderItem* item = Extract(s, frame)[0];
        EXPECT_NE(item->holesView, nullptr);
        EXPECT_EQ(item->holedChunkCount, 1u);
        // Edited holes replace the GPU copies while frames may still read them: every replaced
        // object waits in the frame queue, none is destroyed at once.
        PunchHoles(*field, 20, 20, 21, 21);
        field->MarkChanged();
        // The queue's size before the second extraction, so that only the objects retired by the
        // edit are counted.
        const usize queued = queue.Size();
        render::ExtractFrame next(core::DefaultAllocator());
        TerrainRenderItem* again = Extract(s, next)[0];
        EXPECT_NE(again->holesView, nullptr);
        // A lower limit and not an exact number, because views and index buffers may be retired
        // along with the two textures.
        EXPECT_GE(queue.Size(), queued + 2); // at least the height and holes textures
        EXPECT_EQ(Count("Device::DestroyTexture"), 0);
    }

    TEST_F(ExtractTest, DestroyingAConnectedStorageReleasesItsGpuObjects)
    {
        {
            // The scene lives in an inner block, so that its end can be watched while the device
            // is still there.
            TerrainScene s("gone");
            s.AddTerrain(65);
            // No destroy queue this time: the storage has nowhere to defer to and must release its
            // objects directly when it goes.
            s.storage->Connect(device, 1, nullptr);
            render::ExtractFrame frame(core::DefaultAllocator());
            ASSERT_EQ(Extract(s, frame).size(), 1u);
            // Still none here, so the counts after the block come from the scene's destruction
            // alone.
            EXPECT_EQ(Count("Device::DestroyTexture"), 0);
        }
        // The height texture and its view went with the scene (the fixture's teardown would
        // report them as leaks otherwise).
        EXPECT_EQ(Count("Device::DestroyTexture"), 1);
        EXPECT_EQ(Count("Device::DestroyTextureView"), 1);
    }

    // --- the subsystem ---

    class SubsystemTest : public GpuFixture
    {
    protected:
        void SetUp() override
        {
            // The base fixture comes first, because it makes the device that the subsystems are
            // given later.
            GpuFixture::SetUp();
            std::string folder = dataRoot.Path() + "/Engine/Shaders";
            // The call creates only the parents of the path it gets. The made-up last part x is
            // there so that the Shaders folder itself counts as a parent.
            core::CreateParentDirectories((folder + "/x").c_str());
            // The stream is a temporary and closes at the end of the statement, so the shader is
            // completely written before the folder is mounted.
            std::ofstream(folder + "/Flat.vs.hlsl") << "float4 main(float3 p : POSITION) : SV_Position { return float4(p, 1); }\n";
            mount = core::MakeUnique<core::DirectoryFileSystem>(core::DefaultAllocator(), dataRoot.Path().c_str(),
                                                                core::DefaultAllocator());
        }
        void TearDown() override
        {
            // The subsystems hold the device and the mounted folder, so they must go before the
            // base fixture takes the device down. Left to the member's own destructor, the
            // registry would outlive the teardown.
            registry.reset();
            GpuFixture::TearDown();
        }
        // Scene, render and terrain subsystems, started.
        TerrainSubsystem* Start(bool withDevice)
        {
            // The registry owns what it creates, so the returned pointer is good only until the
            // registry is reset. Calling this again would replace the registry and destroy the
            // earlier subsystems.
            registry = std::make_unique<core::SubsystemRegistry>(core::DefaultAllocator());
            registry->Create<scene::SceneSubsystem>();
            // A null device stands for running without a GPU. The 2 is the number of frames in
            // flight, which sizes the renderer's rings. This subsystem is created before the
            // terrain one, whose renderer has to be entered in its list.
            registry->Create<render::RenderSubsystem>(core::DefaultAllocator(), withDevice ? device : nullptr, 2, mount.Get(),
                                                      rendertest::StubCreators());
            TerrainSubsystem* terrain = registry->Create<TerrainSubsystem>();
            registry->Start();
            return terrain;
        }
        coretest::TempFolder dataRoot;
        core::UniquePtr<core::FileSystem> mount;
        std::unique_ptr<core::SubsystemRegistry> registry;
    };

    TEST_F(SubsystemTest, TwoScenesConnectAndTheFirstsDestructionLeavesTheSecond)
    {
        TerrainSubsystem* terrain = Start(true);
        ASSERT_NE(terrain->Renderer(), nullptr);
        render::RenderSubsystem* render = registry->Get<render::RenderSubsystem>();
        // The renderer's id is its index in the render subsystem's list. Items carry this id to
        // find their way back to the renderer.
        EXPECT_EQ(render->SceneRenderers()[terrain->RendererId()], terrain->Renderer());
        // Objects the renderer replaces while frames are in flight retire through the frame's queue.
        EXPECT_EQ(terrain->Renderer()->DestroyQueue(), render->DestroyQueue());
        // One ring section per frame in flight, so a frame never writes constants the GPU still reads.
        terrain->Renderer()->Prepare(1, 1);
        // 48 slots are the ring's floor, although only one item is announced. With two frames in
        // flight the buffer holds 2 x 48 = 96 slots.
        EXPECT_EQ(terrain->Renderer()->ViewRingBytes(), 48u * kTerrainViewSlot * render->FramesInFlight());
        EXPECT_EQ(render->FramesInFlight(), 2u);
        terrain->Renderer()->EndFrame();
        // The first scene is on the heap so that it can be destroyed in the middle of the test
        // while the second goes on.
        auto a = std::make_unique<TerrainScene>("a");
        TerrainScene b("b");
        terrain->OnSceneCreated(&a->scene);
        terrain->OnSceneCreated(&b.scene);
        ASSERT_EQ(terrain->Storages().Size(), 2u);
        EXPECT_EQ(a->storage->RendererId(), terrain->RendererId());
        EXPECT_EQ(b.storage->RendererId(), terrain->RendererId());
        EXPECT_EQ(render->SceneExtractorCount(), 2u);
        // Both subsystems keep pointers to the scene's storage, the terrain one in its list and
        // the render one as an extractor. Both must let go before the scene is deleted below.
        terrain->OnSceneDestroyed(&a->scene);
        render->OnSceneDestroyed(&a->scene);
        a.reset();
        ASSERT_EQ(terrain->Storages().Size(), 1u);
        EXPECT_EQ(terrain->Storages()[0], b.storage);
        EXPECT_TRUE(b.storage->IsConnected());
        // The second scene is a local and dies when the test body ends, before TearDown resets the
        // registry. It has to be taken off both subsystems here.
        terrain->OnSceneDestroyed(&b.scene);
        render->OnSceneDestroyed(&b.scene);
    }

    TEST_F(SubsystemTest, DestroyingAMiddleSceneForgetsOnlyItsStorage)
    {
        // Three scenes, because removing the middle one shows mistakes that removing the first or
        // the last can hide, such as a wrong neighbour dropped or the order changed.
        TerrainSubsystem* terrain = Start(true);
        render::RenderSubsystem* render = registry->Get<render::RenderSubsystem>();
        TerrainScene a("a");
        TerrainScene b("b");
        TerrainScene c("c");
        for (TerrainScene* s : {&a, &b, &c})
            terrain->OnSceneCreated(&s->scene);
        terrain->OnSceneDestroyed(&b.scene);
        render->OnSceneDestroyed(&b.scene);
        ASSERT_EQ(terrain->Storages().Size(), 2u);
        EXPECT_EQ(terrain->Storages()[0], a.storage);
        // The third storage has moved up to index 1, so the list closes the gap and keeps its
        // order.
        EXPECT_EQ(terrain->Storages()[1], c.storage);
        EXPECT_FALSE(b.storage->IsConnected());
        EXPECT_TRUE(a.storage->IsConnected());
        EXPECT_TRUE(c.storage->IsConnected());
        for (TerrainScene* s : {&a, &c})
        {
            terrain->OnSceneDestroyed(&s->scene);
            render->OnSceneDestroyed(&s->scene);
        }
        EXPECT_EQ(terrain->Storages().Size(), 0u);
    }

    TEST_F(SubsystemTest, StopDisconnectsAndANewSceneConnectsAgain)
    {
        // Stop disconnects the storages it knows and empties the list, but it must not leave the
        // subsystem unable to take the next scene.
        TerrainSubsystem* terrain = Start(true);
        TerrainScene a("a");
        terrain->OnSceneCreated(&a.scene);
        terrain->Stop();
        EXPECT_FALSE(a.storage->IsConnected());
        EXPECT_EQ(terrain->Storages().Size(), 0u);
        TerrainScene b("b");
        terrain->OnSceneCreated(&b.scene);
        EXPECT_TRUE(b.storage->IsConnected());
        terrain->OnSceneDestroyed(&b.scene);
        // The terrain subsystem's Stop has already dropped scene a from its own list, so only the
        // render subsystem is still told about it. Both scenes are locals that end before the
        // registry does.
        registry->Get<render::RenderSubsystem>()->OnSceneDestroyed(&a.scene);
        registry->Get<render::RenderSubsystem>()->OnSceneDestroyed(&b.scene);
    }

    // The subsystem hears of scenes through the scene subsystem's announcements: phase 1 connects,
    // phase 2 disconnects, and after deinit nothing arrives.
    TEST_F(SubsystemTest, SceneAnnouncementsConnectAndDisconnectUntilDeinit)
    {
        TerrainSubsystem* terrain = Start(true);
        scene::SceneSubsystem* scenes = registry->Get<scene::SceneSubsystem>();
        render::RenderSubsystem* render = registry->Get<render::RenderSubsystem>();
        TerrainScene a("a");
        // The event goes through the scene subsystem rather than by a direct call to the terrain
        // subsystem, so this also covers the subscription.
        scenes->DispatchSceneEvent(1, &a.scene);
        EXPECT_TRUE(a.storage->IsConnected());
        ASSERT_EQ(terrain->Storages().Size(), 1u);
        scenes->DispatchSceneEvent(2, &a.scene);
        EXPECT_FALSE(a.storage->IsConnected());
        EXPECT_EQ(terrain->Storages().Size(), 0u);
        render->OnSceneDestroyed(&a.scene);

        // Only the terrain subsystem is shut down. The scene subsystem stays usable, so a
        // subscription left behind would still be called by the next event.
        terrain->Deinit();
        TerrainScene late("late");
        scenes->DispatchSceneEvent(1, &late.scene);
        EXPECT_FALSE(late.storage->IsConnected());
        EXPECT_EQ(terrain->Storages().Size(), 0u);
        // Scene a was taken off above and the late one never got in, so no extractor remains.
        EXPECT_EQ(render->SceneExtractorCount(), 0u);
    }

    // A renderer whose static resources cannot be made is not kept; the next scene tries again.
    TEST_F(SubsystemTest, AFailedRendererIsDiscardedAndTheNextSceneRetries)
    {
        // Built by hand instead of through Start, because the failure must be set up after the
        // render subsystem has started and before the terrain subsystem exists.
        registry = std::make_unique<core::SubsystemRegistry>(core::DefaultAllocator());
        registry->Create<scene::SceneSubsystem>();
        render::RenderSubsystem* render = registry->Create<render::RenderSubsystem>(
            core::DefaultAllocator(), device, 2, mount.Get(), rendertest::StubCreators());
        registry->Start();
        // The render subsystem may bring renderers of its own, so the later checks compare with
        // this number and not with zero.
        const usize renderers = render->SceneRenderers().Size();
        // Scripts one failure for the next bind group layout. It is used up by the first attempt,
        // so the second finds a working device.
        recorder.scripts["Device::CreateBindGroupLayout"].push_back({core::ErrorCode::Unknown, false});
        TerrainSubsystem* terrain = registry->Create<TerrainSubsystem>(); // initialised and started here
        EXPECT_EQ(terrain->Renderer(), nullptr);
        // A failed renderer must not stay in the list, where its id would point to an unusable or
        // deleted object.
        EXPECT_EQ(render->SceneRenderers().Size(), renderers);
        TerrainScene a("a");
        terrain->OnSceneCreated(&a.scene);
        // The arrival of a scene is what starts the second attempt. It succeeds, and the same call
        // then connects the scene as well.
        ASSERT_NE(terrain->Renderer(), nullptr);
        EXPECT_EQ(render->SceneRenderers().Size(), renderers + 1);
        EXPECT_TRUE(a.storage->IsConnected());
        terrain->OnSceneDestroyed(&a.scene);
        render->OnSceneDestroyed(&a.scene);
    }

    TEST_F(SubsystemTest, WithoutADeviceNothingConnects)
    {
        // With a null device there is no renderer to make. A scene must then be passed over
        // quietly: no connection, no list entry and no extractor.
        TerrainSubsystem* terrain = Start(false);
        TerrainScene a("a");
        terrain->OnSceneCreated(&a.scene);
        EXPECT_EQ(terrain->Renderer(), nullptr);
        EXPECT_FALSE(a.storage->IsConnected());
        EXPECT_EQ(terrain->Storages().Size(), 0u);
        EXPECT_EQ(registry->Get<render::RenderSubsystem>()->SceneExtractorCount(), 0u);
    }

    // Once a connected scene's vegetation has settled (no builds since the last update), the
    // subsystem reports its instance count once, and only then.
    TEST_F(SubsystemTest, VegetationCountsAreReportedOnceTheSceneSettles)
    {
        // Built by hand, because this test needs the vegetation subsystem in place of the terrain
        // one.
        registry = std::make_unique<core::SubsystemRegistry>(core::DefaultAllocator());
        scene::SceneSubsystem* scenes = registry->Create<scene::SceneSubsystem>();
        registry->Create<render::RenderSubsystem>(core::DefaultAllocator(), device, 2, mount.Get(), rendertest::StubCreators());
        VegetationSubsystem* vegetation = registry->Create<VegetationSubsystem>();
        registry->Start();
        TerrainScene s("meadow");
        VegetationSceneModule().setupScene(&s.scene);
        // The vegetation component goes on the same entity as the terrain that it grows on. 129
        // samples give the four chunks that the extraction below builds.
        scene::EntityHandle entity = s.AddTerrain(129);
        TerrainVegetationStorage* storage = s.scene.GetSystem<TerrainVegetationStorage>();
        ProceduralVegetationLayer grass;
        grass.mesh.SetObject(core::MakeRef<assets::StaticMesh>(core::DefaultAllocator()));
        grass.placement = VegetationPlacement::Uniform;
        grass.density = 0.05f;
        grass.maxSlopeDegrees = 90.0f;
        storage->Add(entity).proceduralLayers.PushBack(grass);
        scenes->DispatchSceneEvent(1, &s.scene);
        rendertest::LineSink sink;
        // Counts only the lines that begin with this scene's prefix, since rfind at position 0
        // tests the start alone. Other log output, or a report for another scene, does not disturb
        // the number.
        auto reports = [&sink] {
            int n = 0;
            for (const std::string& line : sink.lines)
                n += line.rfind("Vegetation: scene 'meadow': ", 0) == 0 ? 1 : 0;
            return n;
        };
        render::ExtractFrame frame(core::DefaultAllocator());
        storage->Extract(frame); // builds the four chunks
        ASSERT_GT(storage->ChunkBuilds(), 0u);
        // An update compares the build count with the one it saw last. The chunks were built since
        // then, so the scene counts as busy and nothing is reported.
        vegetation->Update(0.0f); // the first look: not settled yet
        EXPECT_EQ(reports(), 0);
        vegetation->Update(0.0f); // nothing built since: settled
        EXPECT_EQ(reports(), 1);
        vegetation->Update(0.0f);
        EXPECT_EQ(reports(), 1); // once per scene
        registry->Get<render::RenderSubsystem>()->OnSceneDestroyed(&s.scene);
        scenes->DispatchSceneEvent(2, &s.scene);
        // The registry goes while the scene and the sink are still alive. In TearDown it would be
        // reset only after both locals are gone.
        registry.reset();
    }

    // The vegetation subsystem connects each scene created after it starts (through the scene
    // subsystem's phase-1 announcement) that has a vegetation storage, and only while it is
    // installed: a scene without the storage, a registry without a render subsystem and a scene
    // announced after deinit register nothing.
    TEST_F(SubsystemTest, VegetationConnectsEveryNewSceneWithAStorageUntilDeinit)
    {
        // The same steps run with and without a render subsystem. The second round has nothing to
        // register with, and must get through the same events without touching one.
        for (bool withRender : {true, false})
        {
            registry = std::make_unique<core::SubsystemRegistry>(core::DefaultAllocator());
            scene::SceneSubsystem* scenes = registry->Create<scene::SceneSubsystem>();
            render::RenderSubsystem* render = nullptr;
            if (withRender)
            {
                render = registry->Create<render::RenderSubsystem>(core::DefaultAllocator(), device, 2, mount.Get(),
                                                                   rendertest::StubCreators());
            }
            VegetationSubsystem* vegetation = registry->Create<VegetationSubsystem>();
            registry->Start();
            scene::Scene a(core::DefaultAllocator(), "a");
            scene::Scene b(core::DefaultAllocator(), "b");
            scene::Scene bare(core::DefaultAllocator(), "bare");
            VegetationSceneModule().setupScene(&a);
            VegetationSceneModule().setupScene(&b);
            // A marker that no lookup would produce by chance. Without it, the comparison below
            // could pass on a default id that the subsystem never wrote.
            a.GetSystem<TerrainVegetationStorage>()->SetMeshRendererId(0xBEEF);
            for (scene::Scene* s : {&a, &b, &bare})
                scenes->DispatchSceneEvent(1, s);
            if (withRender)
            {
                EXPECT_EQ(render->SceneExtractorCount(), 2u); // a and b, each its own storage
                // The items are handed to the mesh renderer: the storage learns its id.
                EXPECT_EQ(a.GetSystem<TerrainVegetationStorage>()->MeshRendererId(), render->MeshRendererId());
            }
            // From here on the phase-1 event of the late scene must find no listener, although
            // that scene does have a vegetation storage.
            vegetation->Deinit();
            scene::Scene late(core::DefaultAllocator(), "late");
            VegetationSceneModule().setupScene(&late);
            scenes->DispatchSceneEvent(1, &late);
            if (withRender)
            {
                // Still a and b. A third extractor would be the late scene's.
                EXPECT_EQ(render->SceneExtractorCount(), 2u);
                // All four scenes are passed, also the two that were never registered, so the call
                // has to cope with a scene it does not know.
                for (scene::Scene* s : {&a, &b, &bare, &late})
                    render->OnSceneDestroyed(s);
            }
            for (scene::Scene* s : {&a, &b, &bare, &late})
                scenes->DispatchSceneEvent(2, s);
            // The scenes are locals of the loop body and die right after this. The subsystems must
            // go first, and the next round builds its own registry.
            registry.reset();
        }
    }
} // namespace
