// The audio subsystem, the audio source system, the audio components and the "audio" scene
// module, run in Null mode with two Games under a runtime root and a log capture.

#include "Audio/AudioComponents.h"
#include "Audio/AudioEngine.h"
#include "Audio/AudioSceneModule.h"
#include "Audio/AudioSourceSystem.h"
#include "Audio/AudioSubsystem.h"
#include "AudioTestSupport.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Core/Runtime/SubsystemRegistry.h"
#include "Resource/ResourceManager.h"
#include "Scene/Scene.h"
#include "Scene/SceneManager.h"
#include "Scene/SceneModule.h"
#include "Scene/SceneSubsystem.h"
#include "TestSupport.h"
#include "Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

using namespace audio;
using audio::test::LogCapture;
using audio::test::MakeClip;
using audio::test::Sine;

namespace
{
    // One frame at 60 Hz, the step used where the length of the frame does not matter. Tests that
    // work out a speed pass 0.25 instead, so the expected metres per second come out as round
    // numbers.
    constexpr f32 kDt = 1.0f / 60.0f;

    // The render module's camera as far as audio sees it: a saved storage named "camera".
    struct CameraStub
    {
        // The record carries nothing a test reads. The type is local to these tests, so the audio
        // code cannot name it; it can reach a camera only through the storage's name and the
        // entity's transform.
        u8 unused = 0;
    };
    class CameraStorage final : public scene::ComponentStorage<CameraStub>
    {
    public:
        // This string is the one link between the stub and the audio code's camera fallback. Under
        // another name the storage would not be found, and the camera rows of
        // WhoPlacesListenerZero and PoseFromCamera would fail.
        CameraStorage() : ComponentStorage<CameraStub>(core::StringView("camera")) {}
        bool IsSaved() override { return true; }
    };

    // Builds a module set holding just the audio module and returns its extension entries in a
    // value of their own, because the set itself is gone when the function returns. World hands
    // the result to the scene subsystem before any scene is made.
    scene::SceneExtensions AudioExtensions()
    {
        const scene::SceneModule* modules[] = {&AudioSceneModule()};
        scene::SceneModuleSet set = scene::SceneModuleSet::Build(core::Span<const scene::SceneModule* const>(modules));
        scene::SceneExtensions copy;
        copy.entries = set.Extensions().entries;
        return copy;
    }

    // A mono 220 Hz sine at half amplitude, freshly made on each call. The length in seconds
    // becomes a frame count at 48000 Hz: 1.0 gives 48000 frames, 0.05 gives 2400. Short tones are
    // for tests that need a clip to run out by itself.
    core::Ref<AudioClip> Tone(f32 seconds = 1.0f)
    {
        return MakeClip(Sine(220.0f, 0.5f, 48000, static_cast<u64>(48000 * seconds)), 1, 48000);
    }

    // Sets the position only; rotation and scale keep the defaults of Transform. With those an
    // entity looks along -z with +y up, as the first listener test confirms.
    core::Transform At(f32 x, f32 y, f32 z)
    {
        core::Transform t;
        t.position = {x, y, z};
        return t;
    }

    // A registry with the scene subsystem and the audio subsystem (Null mode), a runtime root with
    // Games A (active) and B, and one scene manager per Game.
    class World
    {
    public:
        // The order matters. The root is set before the subsystems are created, and the module
        // extensions are in place before a scene exists, since creating a scene is what installs
        // the audio systems. Each manager is tied to its Game before the scene subsystem gets it,
        // and the registry starts last, when Games, focus and managers are all in place.
        explicit World(u32 listeners = 1, bool nullMode = true)
        {
            registry.SetRuntimeRoot(&root);
            scenes = registry.Create<scene::SceneSubsystem>();
            scenes->SetModuleExtensions(AudioExtensions());
            AudioEngineDesc desc;
            desc.forceNullMode = nullMode;
            desc.listenerCount = listeners;
            audio = registry.Create<AudioSubsystem>(desc);
            core::RuntimeObject::AddChild(root, gameA);
            core::RuntimeObject::AddChild(root, gameB);
            gameA.Start();
            gameB.Start();
            root.SetActive(&gameA);
            managerA.SetGame(&gameA);
            managerB.SetGame(&gameB);
            scenes->AddSceneManager(&managerA);
            scenes->AddSceneManager(&managerB);
            registry.Start();
        }
        // Scenes go first, while the subsystems they use are still up, and then the registry is
        // shut down. A test may already have shut the registry down itself, as the
        // AudioSubsystemDeinit test does, so this second Shutdown and the destruction of scenes
        // without an engine both have to work.
        ~World()
        {
            managerA.DestroyAll();
            managerB.DestroyAll();
            registry.Shutdown();
        }

        // Dereferences without a check. Once the registry has been shut down the subsystem's
        // engine pointer is null, so a test must not call this afterwards and looks at
        // audio->Engine() instead.
        AudioEngine& Engine() { return *audio->Engine(); }

        // The manager owns the scene; the caller only borrows the pointer. Pass start = false to
        // add components before StartSystems, which is the moment autoPlay sources get their first
        // chance to play. The audio systems are there either way, since creation installs them.
        scene::Scene* MakeScene(scene::SceneManager& manager, bool start = true)
        {
            scene::Scene* scene = manager.CreateScene(core::StringView("S"), true);
            if (start)
                scene->StartSystems();
            return scene;
        }

        // Runs one frame of the whole registry, both phases with the same dt. In Null mode this is
        // also what moves voices on in time: a clip of 0.05 s is over after frames of 0.1 s
        // although nothing is rendered.
        void Frame(f32 dt = kDt)
        {
            registry.PreUpdate(dt);
            registry.Update(dt);
        }

        // Gives back the record held in the scene's storage, not a copy. Fields can therefore be
        // set after the add, and what the system writes, such as voice or lastVariant, can be read
        // through the same reference until the component is removed.
        static AudioSourceComponent& AddSource(scene::Scene* scene, scene::EntityHandle entity)
        {
            return scene->GetSystem<AudioSourceStorage>()->Add(entity);
        }

        // Uses EXPECT rather than ASSERT because a gtest ASSERT can only return from a function
        // without a result. If the engine refuses the index, the failure is recorded and a default
        // state goes back to the caller.
        ListenerState Listener(u32 index)
        {
            ListenerState state;
            EXPECT_TRUE(Engine().GetListener(index, state));
            return state;
        }

        // Declared first so that it is built before the subsystems and destroyed after them. Lines
        // logged during their setup and teardown are captured as well.
        LogCapture log;
        // The declaration order from here on sets the lifetimes. Destruction runs backwards: the
        // managers go before the Games they point to, the Games before the root they are children
        // of, and the registry outlives them all.
        core::SubsystemRegistry registry{core::DefaultAllocator()};
        core::RuntimeRoot root{core::DefaultAllocator()};
        core::RuntimeObject gameA{core::DefaultAllocator(), core::StringView("A")};
        core::RuntimeObject gameB{core::DefaultAllocator(), core::StringView("B")};
        scene::SceneManager managerA{core::DefaultAllocator()};
        scene::SceneManager managerB{core::DefaultAllocator()};
        scene::SceneSubsystem* scenes = nullptr;
        // Borrowed from the registry, like scenes above. The subsystem object stays readable after
        // registry.Shutdown; only the engine inside it is gone, which the AudioSubsystemDeinit
        // test relies on.
        AudioSubsystem* audio = nullptr;
    };

    // Compares axis by axis, with the tolerance itself still counting as near. A NaN on any axis
    // fails, because a comparison with NaN is false.
    bool Near(core::Float3 a, core::Float3 b, f32 tolerance = 1e-4f)
    {
        return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
    }
} // namespace

TEST(AudioSceneModule, SetupGivesEveryScene3StoragesAndTheSourceSystem)
{
    World world;
    // The scene is left unstarted on purpose: the storages, the source system and its engine
    // pointer must come from creating the scene, not from starting it.
    scene::Scene* scene = world.MakeScene(world.managerA, false);
    struct Case
    {
        const char* name;
        scene::SceneSystem* system;
    };
    const Case cases[] = {
        {"audio.Source", scene->GetSystem<AudioSourceStorage>()},
        {"audio.Listener", scene->GetSystem<AudioListenerStorage>()},
        {"audio.ReverbZone", scene->GetSystem<AudioReverbZoneStorage>()},
        {"system", scene->GetSystem<AudioSourceSystem>()},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(c.system, nullptr) << c.name;
        // GetSystem finding an object does not prove that the scene has it in its list of systems,
        // so each pointer is looked up in Systems() too.
        bool listed = false;
        for (scene::SceneSystem* s : scene->Systems())
            listed = listed || s == c.system;
        EXPECT_TRUE(listed) << c.name;
    }
    // The subsystem counts the scene as soon as it is made, without a start or a frame, and the
    // source system already points at the same engine as the subsystem.
    EXPECT_EQ(world.audio->TrackedSceneCount(), 1u);
    EXPECT_EQ(scene->GetSystem<AudioSourceSystem>()->Engine(), world.audio->Engine());
}

// Works on a bare scene with no World, so no audio subsystem is involved. For each refused type
// the setup must log exactly one error and go on, and the scene must still start and update with
// that system or storage absent.
TEST(AudioSceneModule, AStorageTheAllocatorCannotProvideIsLeftOutWithOneError)
{
    // Refuses blocks of exactly one size: that of the object under test.
    class RefusingAllocator final : public core::Allocator
    {
    public:
        explicit RefusingAllocator(usize refused) : m_refused(refused) {}
        void* Allocate(usize size, usize alignment) override
        {
            // The choice rests on size alone, so it hits the wanted type only if nothing else the
            // scene allocates has the same size. All other requests go to the default allocator,
            // which is why Free can forward there without keeping track.
            return size == m_refused ? nullptr : core::DefaultAllocator()->Allocate(size, alignment);
        }
        void Free(void* pointer) override { core::DefaultAllocator()->Free(pointer); }

    private:
        usize m_refused;
    };
    struct Case
    {
        usize size;
        const char* line;
    };
    const Case cases[] = {
        {sizeof(AudioSourceSystem), "Error|Audio|audio scene setup: could not allocate AudioSourceSystem"},
        {sizeof(AudioSourceStorage), "Error|Audio|audio scene setup: could not allocate audio.Source"},
    };
    // If two of these types had the same size, refusing one would refuse the other as well, and
    // the count of a single error would fail for a reason that has nothing to do with the setup
    // code.
    static_assert(sizeof(AudioSourceStorage) != sizeof(AudioSourceSystem));
    static_assert(sizeof(AudioSourceStorage) != sizeof(AudioListenerStorage));
    for (const Case& c : cases)
    {
        // A new capture for each row, so its count starts at zero. It is declared before the
        // allocator and the scene and therefore outlives both.
        LogCapture log;
        RefusingAllocator allocator(c.size);
        {
            // The inner block destroys the scene before the log is counted. A complaint raised
            // during teardown because of the absent system would make the total more than one.
            scene::Scene scene(&allocator, core::StringView("Lean"));
            CreateAudioSceneSystems(&scene);
            scene.StartSystems();
            scene.Update(kDt);
        }
        // Two counts are needed: the first says nothing else was logged, the second that the one
        // line has exactly the expected text.
        EXPECT_EQ(log.lines.size(), 1u) << c.line;
        EXPECT_EQ(log.Count(c.line), 1u);
    }
}

TEST(AudioSubsystemListeners, OfTwoActiveListenersOnlyTheFirstReachesTheEngine)
{
    World world;
    scene::Scene* scene = world.MakeScene(world.managerA);
    auto* listeners = scene->GetSystem<AudioListenerStorage>();
    scene::EntityHandle first = scene->CreateEntity(core::StringView("First"));
    scene::EntityHandle second = scene->CreateEntity(core::StringView("Second"));
    scene->SetLocalTransform(first, At(1.0f, 0.0f, 0.0f));
    scene->SetLocalTransform(second, At(9.0f, 0.0f, 0.0f));
    listeners->Add(first);
    listeners->Add(second);
    world.Frame();
    // The source system collects both active listeners; choosing the first is done later, on the
    // way to the engine. If the second had won, the position read below would have x = 9.
    EXPECT_EQ(scene->GetSystem<AudioSourceSystem>()->Listeners().Size(), 2u);
    ListenerState state = world.Listener(0);
    EXPECT_TRUE(Near(state.position, {1.0f, 0.0f, 0.0f}));
    EXPECT_TRUE(Near(state.forward, {0.0f, 0.0f, -1.0f}));
    EXPECT_TRUE(Near(state.up, {0.0f, 1.0f, 0.0f}));
    EXPECT_TRUE(state.enabled);
    // Its movement over the next frame reaches the engine as the listener's velocity.
    scene->SetLocalTransform(first, At(1.5f, 0.0f, 0.0f));
    // The listener moved from x = 1.0 to x = 1.5 in 0.25 s, so the velocity is 0.5 / 0.25 = 2 m/s
    // along x. The frame before was needed to give it a last position to measure from.
    world.Frame(0.25f);
    state = world.Listener(0);
    EXPECT_TRUE(Near(state.position, {1.5f, 0.0f, 0.0f}));
    EXPECT_TRUE(Near(state.velocity, {2.0f, 0.0f, 0.0f}));
}

TEST(AudioSubsystemListeners, AStoppedScenesLastListenersAreNotHeard)
{
    World world;
    scene::Scene* scene = world.MakeScene(world.managerA);
    scene::EntityHandle ears = scene->CreateEntity(core::StringView("Ears"));
    scene->SetLocalTransform(ears, At(2.0f, 0.0f, 0.0f));
    scene->GetSystem<AudioListenerStorage>()->Add(ears);
    world.Frame();
    ASSERT_TRUE(Near(world.Listener(0).position, {2.0f, 0.0f, 0.0f}));
    scene->StopSystems();
    // Puts the engine's listener at a place no entity has. If the stopped scene's collected
    // listener were still used, the next frame would bring it back to x = 2; an untouched (7, 7,
    // 7) shows that nobody placed it.
    world.Engine().SetListener(0, {7.0f, 7.0f, 7.0f}, {0.0f, 0.0f, -1.0f}, {0.0f, 1.0f, 0.0f}, {});
    world.Frame();
    EXPECT_TRUE(Near(world.Listener(0).position, {7.0f, 7.0f, 7.0f}));
}

TEST(AudioSubsystemListeners, WhoPlacesListenerZero)
{
    // Scene A (focused Game) has what the case gives; scene B (unfocused Game) always has a
    // listener at (50, 0, 0), which must never be heard.
    struct Case
    {
        const char* name;
        bool listenerInA;
        bool cameraInA;
        // A later scene of the focused Game with a camera at (0, 9, 0).
        bool laterCamera;
        // Where listener 0 must be after two frames. The heights tell the cameras apart: 3 is
        // scene A's camera after its move, 9 the later scene's, 60 the unfocused Game's, and 7 on
        // each axis means nothing placed the listener.
        core::Float3 expected;
    };
    // The order of preference that the rows pin down: an active listener of the focused Game beats
    // a camera, the first scene with a camera beats a later one, and with neither the engine's
    // listener is left alone. In the first row both exist in A, and (2, 0, 0) shows the listener
    // winning.
    const Case cases[] = {
        {"listener", true, true, false, {2.0f, 0.0f, 0.0f}},
        {"camera fallback", false, true, false, {0.0f, 3.0f, 0.0f}},
        {"neither: keeps its place", false, false, false, {7.0f, 7.0f, 7.0f}},
        {"the first scene's camera wins", false, true, true, {0.0f, 3.0f, 0.0f}},
        {"a scene without a camera is passed over", false, false, true, {0.0f, 9.0f, 0.0f}},
    };
    for (const Case& c : cases)
    {
        World world;
        scene::Scene* a = world.MakeScene(world.managerA);
        scene::Scene* b = world.MakeScene(world.managerB);
        // Scene A gets the camera storage in every row, even when no camera is put in it. So being
        // passed over covers a storage that is present but empty.
        a->CreateSystem<CameraStorage>();
        if (c.laterCamera)
        {
            // Made after scene A and in the same manager, so it comes later in the focused Game.
            // Its camera must count only when A has none.
            scene::Scene* later = world.MakeScene(world.managerA);
            scene::EntityHandle laterCamera = later->CreateEntity(core::StringView("LaterCamera"));
            later->SetLocalTransform(laterCamera, At(0.0f, 9.0f, 0.0f));
            later->CreateSystem<CameraStorage>()->Add(laterCamera);
        }
        scene::EntityHandle other = b->CreateEntity(core::StringView("Far"));
        b->SetLocalTransform(other, At(50.0f, 0.0f, 0.0f));
        b->GetSystem<AudioListenerStorage>()->Add(other);
        // Nor is the unfocused Game's camera.
        scene::EntityHandle farCamera = b->CreateEntity(core::StringView("FarCamera"));
        b->SetLocalTransform(farCamera, At(0.0f, 60.0f, 0.0f));
        b->CreateSystem<CameraStorage>()->Add(farCamera);
        if (c.listenerInA)
        {
            scene::EntityHandle e = a->CreateEntity(core::StringView("Ears"));
            a->SetLocalTransform(e, At(2.0f, 0.0f, 0.0f));
            a->GetSystem<AudioListenerStorage>()->Add(e);
        }
        // Stays a default handle unless the row has a camera in A. The move between the two frames
        // below is guarded by the same flag, so the empty handle is never used.
        scene::EntityHandle camera;
        if (c.cameraInA)
        {
            camera = a->CreateEntity(core::StringView("Camera"));
            a->SetLocalTransform(camera, At(0.0f, 1.0f, 0.0f));
            a->GetSystem<CameraStorage>()->Add(camera);
        }
        // A known starting place with zero velocity, so that the row with neither listener nor
        // camera has something definite to keep.
        world.Engine().SetListener(0, {7.0f, 7.0f, 7.0f}, {0.0f, 0.0f, -1.0f}, {0.0f, 1.0f, 0.0f}, {});
        world.Frame();
        // Two metres in one frame of 1/60 s would be 120 m/s if the camera's movement were taken
        // as a velocity. The zero expected below rules that out, while the height of 3 shows the
        // new position was still picked up.
        if (c.cameraInA)
            a->SetLocalTransform(camera, At(0.0f, 3.0f, 0.0f));
        world.Frame();
        ListenerState state = world.Listener(0);
        EXPECT_TRUE(Near(state.position, c.expected)) << c.name << " " << state.position.x << "," << state.position.y;
        // The camera moved between the frames; its fallback still has no velocity.
        EXPECT_TRUE(Near(state.velocity, {})) << c.name;
        EXPECT_TRUE(state.enabled) << c.name;
    }
}

// Calls the pose function directly, without a frame. It covers a scene with no camera storage, a
// camera that is about to be removed, a camera flattened by its scale, and one that is turned and
// scaled.
TEST(AudioSubsystemListeners, PoseFromCamera)
{
    World world;
    scene::Scene* scene = world.MakeScene(world.managerA, false);
    core::Float3 position{5.0f, 5.0f, 5.0f};
    core::Float3 forward;
    core::Float3 up;
    // With no camera storage in the scene the function answers false, and the position passed in
    // keeps its 5s. A caller can thus hand in its current values and rely on them after a refusal.
    EXPECT_FALSE(AudioListenerPoseFromCamera(scene, position, forward, up));
    EXPECT_TRUE(Near(position, {5.0f, 5.0f, 5.0f}));
    auto* cameras = scene->CreateSystem<CameraStorage>();
    scene::EntityHandle gone = scene->CreateEntity(core::StringView("Gone"));
    scene::EntityHandle flat = scene->CreateEntity(core::StringView("Flat"));
    scene->SetLocalTransform(gone, At(1.0f, 0.0f, 0.0f));
    core::Transform squashed = At(4.0f, 0.0f, 0.0f);
    // A z scale of 0 collapses the axis the camera looks along. The call still succeeds and gives
    // a zero forward vector instead of dividing by a zero length, while the up vector, on an axis
    // with scale 1, stays usable.
    squashed.scale = {1.0f, 1.0f, 0.0f};
    scene->SetLocalTransform(flat, squashed);
    cameras->Add(gone);
    cameras->Add(flat);
    // The first camera added is on its way out but still in the storage. The pose must come from
    // the second, at x = 4, and not from the pending one at x = 1.
    cameras->MarkPendingRemove(gone);
    // No frame runs here to carry local transforms over to world transforms, so it is done by hand
    // before each reading of the pose.
    scene->UpdateWorldTransforms();
    ASSERT_TRUE(AudioListenerPoseFromCamera(scene, position, forward, up));
    EXPECT_TRUE(Near(position, {4.0f, 0.0f, 0.0f}));
    EXPECT_TRUE(Near(forward, {}));
    EXPECT_TRUE(Near(up, {0.0f, 1.0f, 0.0f}));
    // A camera turned a quarter turn about x looks along world +y (its -z) with world +z (its +y)
    // as up, whatever its scale.
    core::Transform turned = At(4.0f, 0.0f, 0.0f);
    turned.rotation = core::Quaternion::FromAxisAngle({1.0f, 0.0f, 0.0f}, 1.5707963f);
    // Without normalising, the forward vector would have length 3 and the up vector length 2. The
    // expected unit vectors show that the scale is divided out again.
    turned.scale = {1.0f, 2.0f, 3.0f};
    scene->SetLocalTransform(flat, turned);
    scene->UpdateWorldTransforms();
    ASSERT_TRUE(AudioListenerPoseFromCamera(scene, position, forward, up));
    EXPECT_TRUE(Near(forward, {0.0f, 1.0f, 0.0f})) << forward.x << "," << forward.y << "," << forward.z;
    EXPECT_TRUE(Near(up, {0.0f, 0.0f, 1.0f})) << up.x << "," << up.y << "," << up.z;
}

// Follows the mix of a stopped Game until it is destroyed. Stopping puts the mix in a retiring
// list with 0.15 s to live, and frames count that time down.
TEST(AudioSubsystemGames, AStoppedGamesMixGoesAboutAFifteenthOfASecondLater)
{
    World world;
    u64 mix = world.audio->SceneMixFor(&world.gameB);
    // A mix id of 0 means there is no mix. Asking again for the same running Game gives the same
    // id, so SceneMixFor creates a mix only the first time.
    ASSERT_NE(mix, 0u);
    EXPECT_EQ(world.audio->SceneMixFor(&world.gameB), mix);
    world.gameB.Stop();
    EXPECT_EQ(world.audio->RetiringCount(), 1u);
    // 0.1 s of the 0.15 s are used, so the mix is still there. The next frame of 0.06 s passes the
    // end at 0.16 s, and both the mix and its retiring entry go.
    world.Frame(0.1f);
    EXPECT_TRUE(world.Engine().HasSceneMix(mix));
    world.Frame(0.06f);
    EXPECT_FALSE(world.Engine().HasSceneMix(mix));
    EXPECT_EQ(world.audio->RetiringCount(), 0u);
    world.gameB.Start();
    // A restarted Game gets a new mix with a new id. Holding on to the old id across a stop would
    // therefore refer to a mix that no longer exists.
    u64 again = world.audio->SceneMixFor(&world.gameB);
    EXPECT_NE(again, 0u);
    EXPECT_NE(again, mix);
    // One frame of exactly the retire time ends it: at no time left the mix goes.
    world.gameB.Stop();
    world.Frame(0.15f);
    EXPECT_FALSE(world.Engine().HasSceneMix(again));
    EXPECT_EQ(world.audio->RetiringCount(), 0u);
}

// The voices of a retiring mix are faded rather than cut, and their fade of 0.1 s is shorter than
// the mix's remaining 0.15 s, so they are gone before the mix is destroyed under them.
TEST(AudioSubsystemGames, ARetiredMixFadesItsVoicesAndAGameShutDownAfterAStopRetiresItsNewMix)
{
    World world;
    u64 mix = world.audio->SceneMixFor(&world.gameB);
    VoiceHandle voice = world.audio->PlayClip(Tone(), 1, 1.0f, 1.0f, mix);
    ASSERT_TRUE(world.Engine().IsVoicePlaying(voice));
    world.gameB.Stop();
    // Still audible while it fades over a tenth of a second, then gone.
    world.Frame(0.05f);
    VoiceInfo info;
    ASSERT_TRUE(world.Engine().GetVoiceInfo(voice, info));
    EXPECT_TRUE(info.stopping);
    // 0.05 + 0.06 = 0.11 s, just past the fade of 0.1 s, so the voice has ended. The mix itself
    // has had 0.11 of its 0.15 s and is still retiring, which matters for the count further down.
    world.Frame(0.06f);
    EXPECT_FALSE(world.Engine().IsVoicePlaying(voice));

    // A mix made for the stopped Game (a late script play) goes when the Game is removed.
    u64 late = world.audio->SceneMixFor(&world.gameB);
    ASSERT_NE(late, 0u);
    world.gameB.Shutdown();
    // Two entries: the first mix with 0.04 s left and the late one that Shutdown has just added.
    // The frame of 0.2 s that follows is longer than either needs.
    EXPECT_EQ(world.audio->RetiringCount(), 2u);
    world.Frame(0.2f);
    EXPECT_FALSE(world.Engine().HasSceneMix(late));
}

// The pause comes before the mix exists, so there is no change of state left to forward later: the
// new mix has to take the Game's state when it is made.
TEST(AudioSubsystemGames, APausedGamesNewMixStartsPausedAndWithoutAFocusEveryGameIsHeard)
{
    World world;
    world.gameB.SetPaused(true);
    u64 b = world.audio->SceneMixFor(&world.gameB);
    EXPECT_TRUE(world.Engine().IsScenePaused(b));
    // Silenced and paused are separate states. The mix is silenced because Game A has the focus;
    // giving the focus to nobody lifts that, since with no active Game there is none to prefer.
    EXPECT_TRUE(world.Engine().IsSceneMixSilenced(b));
    world.root.SetActive(nullptr);
    EXPECT_FALSE(world.Engine().IsSceneMixSilenced(b));
    EXPECT_TRUE(world.audio->IsGameAudible(&world.gameB));
}

// Pausing the registry stands for the whole application going to the background. It acts on the
// device, not on a Game's scene mix, and takes effect within the call, without a frame.
TEST(AudioSubsystemDevice, PauseAndResumeFollowTheApplication)
{
    World world;
    EXPECT_FALSE(world.Engine().IsDevicePaused());
    world.registry.Pause();
    EXPECT_TRUE(world.Engine().IsDevicePaused());
    world.registry.Resume();
    EXPECT_FALSE(world.Engine().IsDevicePaused());
}

// No frame runs in this test, so focus, the override and a Game's pause must all reach the engine
// as soon as they change, not at the next update.
TEST(AudioSubsystemGames, FocusSilencesTheOtherGamesMixAndPauseFollowsTheGame)
{
    World world;
    u64 a = world.audio->SceneMixFor(&world.gameA);
    u64 b = world.audio->SceneMixFor(&world.gameB);
    EXPECT_FALSE(world.Engine().IsSceneMixSilenced(a));
    EXPECT_TRUE(world.Engine().IsSceneMixSilenced(b));
    world.root.SetActive(&world.gameB);
    EXPECT_TRUE(world.Engine().IsSceneMixSilenced(a));
    EXPECT_FALSE(world.Engine().IsSceneMixSilenced(b));
    // Overrides the focus rule: B is still the active Game, yet A's mix is no longer silenced.
    world.audio->SetAllGamesAudible(true);
    EXPECT_FALSE(world.Engine().IsSceneMixSilenced(a));

    world.gameA.SetPaused(true);
    EXPECT_TRUE(world.Engine().IsScenePaused(a));
    world.gameA.SetPaused(false);
    EXPECT_FALSE(world.Engine().IsScenePaused(a));
}

// Either cause, a scene that is not playing or a frame with no time in it, pauses the scene's
// source mix and leaves positions alone. The first frame with both playing and time lifts the
// pause and catches up with the move.
TEST(AudioSourceSystemUpdate, NotPlayingOrNoTimePausesTheSourceMixUntilTimeAdvances)
{
    struct Case
    {
        const char* name;
        bool playing;
        f32 dt;
    };
    const Case cases[] = {{"not playing", false, kDt}, {"dt 0", true, 0.0f}};
    for (const Case& c : cases)
    {
        World world;
        scene::Scene* scene = world.MakeScene(world.managerA);
        auto* system = scene->GetSystem<AudioSourceSystem>();
        ASSERT_NE(system->SourceMix(), 0u);
        scene::EntityHandle e = scene->CreateEntity(core::StringView("Mover"));
        AudioSourceComponent& source = World::AddSource(scene, e);
        source.clip.SetObject(Tone());
        source.loop = true;
        // Played while the scene still counts as playing, at the origin. The voice exists before
        // the pause, so its position can show whether the paused frames touched it.
        VoiceHandle voice = system->Play(e);
        scene->SetPlaying(c.playing);
        world.Frame(c.dt);
        EXPECT_TRUE(world.Engine().IsSourceMixPaused(system->SourceMix())) << c.name;
        // Moves the entity while the mix is paused. The voice must stay at the origin through the
        // next frame and be at x = 3 only after the resuming one.
        scene->SetLocalTransform(e, At(3.0f, 0.0f, 0.0f));
        world.Frame(c.dt);
        VoiceInfo info;
        ASSERT_TRUE(world.Engine().GetVoiceInfo(voice, info));
        EXPECT_TRUE(Near(info.position, {})) << c.name << ": nothing is repositioned";
        scene->SetPlaying(true);
        world.Frame(kDt);
        EXPECT_FALSE(world.Engine().IsSourceMixPaused(system->SourceMix())) << c.name;
        ASSERT_TRUE(world.Engine().GetVoiceInfo(voice, info));
        EXPECT_TRUE(Near(info.position, {3.0f, 0.0f, 0.0f})) << c.name;
    }
}

// Traces an autoPlay source through inactive, active and inactive again, then with autoPlay taken
// away. A source that cannot start because its entity is inactive is remembered as restartPending
// and started by an update once the entity is active.
TEST(AudioSourceSystemUpdate, AutoPlayFollowsTheEntitysActivity)
{
    World world;
    scene::Scene* scene = world.MakeScene(world.managerA, false);
    auto* system = scene->GetSystem<AudioSourceSystem>();
    scene::EntityHandle e = scene->CreateEntity(core::StringView("Hum"));
    AudioSourceComponent& source = World::AddSource(scene, e);
    source.clip.SetObject(Tone());
    source.loop = true;
    source.autoPlay = true;
    // Made inactive before the systems start, so the start finds an autoPlay source that it may
    // not play yet.
    scene->SetActive(e, false);
    scene->StartSystems();
    EXPECT_FALSE(system->IsSourcePlaying(e));
    EXPECT_TRUE(system->FindSource(e)->restartPending);
    world.Frame();
    EXPECT_FALSE(system->IsSourcePlaying(e));
    scene->SetActive(e, true);
    world.Frame();
    EXPECT_TRUE(system->IsSourcePlaying(e));
    scene->SetActive(e, false);
    world.Frame();
    // Two things are expected of the frame that sees the entity inactive: the record forgets its
    // voice, and the engine has no active voice left. The cleared handle alone would not show that
    // the sound had stopped.
    EXPECT_FALSE(system->FindSource(e)->voice.IsValid());
    EXPECT_EQ(world.Engine().ActiveVoiceCount(), 0u) << "the stop takes effect";
    // Cleared while the source is silent, so becoming active again has no reason to start it.
    // Reactivation does not resume a sound just because it was playing before.
    system->FindSource(e)->autoPlay = false;
    scene->SetActive(e, true);
    world.Frame();
    EXPECT_FALSE(system->IsSourcePlaying(e)) << "only autoPlay restarts";
}

TEST(AudioSourceSystemUpdate, ASpatialSourcesFirstVelocityIsTakenFromItsStart)
{
    World world;
    scene::Scene* scene = world.MakeScene(world.managerA);
    auto* system = scene->GetSystem<AudioSourceSystem>();
    scene::EntityHandle e = scene->CreateEntity(core::StringView("Mover"));
    scene->SetLocalTransform(e, At(1.0f, 0.0f, 0.0f));
    // Play takes the source's starting point from the world transform, so the local position is
    // carried over first. Otherwise the start would not be the x = 1 set above.
    scene->UpdateWorldTransforms();
    AudioSourceComponent& source = World::AddSource(scene, e);
    source.clip.SetObject(Tone());
    source.loop = true;
    VoiceHandle voice = system->Play(e);
    scene->SetLocalTransform(e, At(1.5f, 0.0f, 0.0f));
    // From x = 1.0 at the play to x = 1.5 after 0.25 s gives 2 m/s on the very first frame. A
    // start taken as the origin would give 1.5 / 0.25 = 6, and having no start at all would give
    // 0.
    world.Frame(0.25f);
    VoiceInfo info;
    ASSERT_TRUE(world.Engine().GetVoiceInfo(voice, info));
    EXPECT_TRUE(Near(info.position, {1.5f, 0.0f, 0.0f}));
    EXPECT_TRUE(Near(info.velocity, {2.0f, 0.0f, 0.0f}));
}

// No listener or camera is added, so the engine's listener stays where it began. The source moves
// towards it before the one frame, which gives the voice its velocity, and a direct render then
// measures how fast the clip is read.
TEST(AudioSourceSystemUpdate, AnApproachingSourcesRateFollowsItsDopplerFactorTable)
{
    // A spatial source closing on the listener at the origin at 40 m/s: its clip advances
    // c / (c - f x 40) source seconds per second heard, c = 343.3 m/s, f the record's factor.
    struct Case
    {
        f32 factor;
        f32 rate;
    };
    // With f = 0 the formula gives c / c = 1, no shift at all. With f = 1 it is 343.3 / 303.3,
    // about 1.132, and with f = 2 it is 343.3 / 263.3, about 1.304.
    const Case cases[] = {{0.0f, 1.0f}, {1.0f, 343.3f / 303.3f}, {2.0f, 343.3f / 263.3f}};
    for (const Case& c : cases)
    {
        World world;
        scene::Scene* scene = world.MakeScene(world.managerA);
        scene::EntityHandle e = scene->CreateEntity(core::StringView("Horn"));
        scene->SetLocalTransform(e, At(0.0f, 0.0f, -20.0f));
        scene->UpdateWorldTransforms();
        AudioSourceComponent& source = World::AddSource(scene, e);
        // Two seconds are enough for the frame of 0.25 s and the render that follows, even at the
        // highest rate. The clip is not looped, so its cursor neither wraps nor stops inside the
        // measurement.
        source.clip.SetObject(Tone(2.0f));
        source.dopplerFactor = c.factor;
        VoiceHandle voice = scene->GetSystem<AudioSourceSystem>()->Play(e);
        scene->SetLocalTransform(e, At(0.0f, 0.0f, -10.0f));
        // From z = -20 to z = -10 in 0.25 s is 40 m/s along +z, straight at the origin. The
        // assertion on before.velocity makes sure of that speed before the rate is judged.
        world.Frame(0.25f);
        VoiceInfo before, after;
        ASSERT_TRUE(world.Engine().GetVoiceInfo(voice, before)) << c.factor;
        ASSERT_TRUE(Near(before.velocity, {0.0f, 0.0f, 40.0f})) << c.factor;
        constexpr u64 kFrames = 4800;
        // The output is interleaved stereo, so it holds two floats for each frame.
        std::vector<f32> out(kFrames * 2);
        world.Engine().RenderForTest(out.data(), kFrames);
        ASSERT_TRUE(world.Engine().GetVoiceInfo(voice, after)) << c.factor;
        // Seconds heard, from the engine's own rate: at 48000 Hz the 4800 frames are 0.1 s. The
        // first cursor reading was taken after the frame, so the difference covers the render
        // only, and dividing by this time gives the rate.
        const f32 heard = static_cast<f32>(kFrames) / static_cast<f32>(world.Engine().SampleRate());
        EXPECT_NEAR((after.cursorSeconds - before.cursorSeconds) / heard, c.rate, 1e-3f) << "doppler factor " << c.factor;
    }
}

TEST(AudioSourceSystemUpdate, ReverbZones)
{
    struct Zone
    {
        f32 x;
        f32 roomSize;
        f32 radius;
        // A share of the radius, not a distance. With radius 8 the value 0.25 makes a fading band
        // 2 m wide, from 6 m out to 8 m; inside it the zone counts in full.
        f32 edgeFade = 0.25f;
    };
    struct Case
    {
        const char* name;
        Zone zones[2];
        // How many entries of zones are used. The empty second entry of the rows with one zone is
        // never turned into an entity.
        u32 zoneCount;
        f32 wet;
        f32 roomSize;
        bool farListener = false; // a second active listener at (100, 0, 0)
    };
    // The listener stands at the origin; edgeFade 0.25 unless a row says, wetLevel 0.5. Of two
    // active listeners the first leads: zones are weighed at its place.
    const Case cases[] = {
        {"equal zones: the earlier wins", {{2.0f, 0.3f, 8.0f}, {-2.0f, 0.9f, 8.0f}}, 2, 0.5f, 0.3f},
        {"stronger later zone wins", {{7.0f, 0.3f, 8.0f}, {0.0f, 0.9f, 8.0f}}, 2, 0.5f, 0.9f},
        {"on the edge: no reverb", {{8.0f, 0.3f, 8.0f}, {}}, 1, 0.0f, 0.6f},
        {"just inside the fading edge", {{7.0f, 0.3f, 8.0f}, {}}, 1, 0.25f, 0.3f},
        {"no fading edge: full wet just inside", {{7.9f, 0.3f, 8.0f, 0.0f}, {}}, 1, 0.5f, 0.3f},
        {"a second listener far away: the first leads", {{0.0f, 0.3f, 10.0f}, {}}, 1, 0.5f, 0.3f, true},
    };
    for (const Case& c : cases)
    {
        World world;
        scene::Scene* scene = world.MakeScene(world.managerA);
        auto* system = scene->GetSystem<AudioSourceSystem>();
        // No transform is set, so this listener stands at the origin, and it is added before the
        // far one, which makes it the leading listener.
        scene->GetSystem<AudioListenerStorage>()->Add(scene->CreateEntity(core::StringView("Ears")));
        if (c.farListener)
        {
            scene::EntityHandle far = scene->CreateEntity(core::StringView("FarEars"));
            scene->SetLocalTransform(far, At(100.0f, 0.0f, 0.0f));
            scene->GetSystem<AudioListenerStorage>()->Add(far);
        }
        for (u32 i = 0; i < c.zoneCount; ++i)
        {
            scene::EntityHandle z = scene->CreateEntity(core::StringView("Zone"));
            scene->SetLocalTransform(z, At(c.zones[i].x, 0.0f, 0.0f));
            AudioReverbZoneComponent& zone = scene->GetSystem<AudioReverbZoneStorage>()->Add(z);
            zone.roomSize = c.zones[i].roomSize;
            // Tied to the room size so that two zones never share a damping value: 0.3 goes with
            // 0.15 and 0.9 with 0.45. A result mixed from two zones would show.
            zone.damping = c.zones[i].roomSize / 2.0f;
            zone.radius = c.zones[i].radius;
            zone.edgeFade = c.zones[i].edgeFade;
        }
        world.Frame();
        EXPECT_NEAR(system->LastReverb().wetLevel, c.wet, 1e-5f) << c.name;
        EXPECT_NEAR(system->LastReverb().roomSize, c.roomSize, 1e-5f) << c.name;
        // The winning zone also gives its damping; without one the default 0.4 stays.
        EXPECT_NEAR(system->LastReverb().damping, c.wet > 0.0f ? c.roomSize / 2.0f : 0.4f, 1e-5f) << c.name;
        // LastReverb is what the system worked out; this reads what the engine holds for the
        // source mix. Both are compared because the first could be right without ever being passed
        // on.
        EXPECT_NEAR(world.Engine().SourceMixReverbWet(system->SourceMix()), c.wet, 1e-5f) << c.name;
    }
}

// The first attempt is the autoPlay at StartSystems. It logs one warning and leaves nothing
// pending, so the two frames add none; an explicit Play is a new attempt and warns again. A retry
// on each update would flood the log.
TEST(AudioSourceSystemPlay, ASourceWithoutContentWarnsOnEveryAttemptAndIsNotRetried)
{
    World world;
    scene::Scene* scene = world.MakeScene(world.managerA, false);
    scene::EntityHandle e = scene->CreateEntity(core::StringView("Mute"));
    AudioSourceComponent& source = World::AddSource(scene, e);
    source.autoPlay = true;
    scene->StartSystems();
    world.Frame();
    world.Frame();
    const std::string line = "Warning|Audio|'Mute': audio source has no clip or cue";
    EXPECT_EQ(world.log.Count(line), 1u);
    scene->GetSystem<AudioSourceSystem>()->Play(e);
    EXPECT_EQ(world.log.Count(line), 2u);
}

// Removing a component must also end its sound, or a looped voice would go on with no record left
// to stop it. The storage reaches the source system through its stopper, and the voice has stopped
// by the time Remove returns.
TEST(AudioSourceSystemPlay, RemovingAPlayingSourceStopsItsVoiceOnlyWhileStarted)
{
    World world;
    scene::Scene* scene = world.MakeScene(world.managerA);
    auto* storage = scene->GetSystem<AudioSourceStorage>();
    scene::EntityHandle e = scene->CreateEntity(core::StringView("Hum"));
    AudioSourceComponent& source = World::AddSource(scene, e);
    source.clip.SetObject(Tone());
    source.loop = true;
    VoiceHandle voice = scene->GetSystem<AudioSourceSystem>()->Play(e);
    ASSERT_TRUE(world.Engine().IsVoicePlaying(voice));
    EXPECT_EQ(storage->Stopper(), scene->GetSystem<AudioSourceSystem>());
    storage->Remove(e);
    EXPECT_FALSE(world.Engine().IsVoicePlaying(voice));
}

// Follows the fields of a record into the engine's voice. Volume and pitch are products of the
// record's value and the cue's draw, while bus, priority and send arrive unchanged.
TEST(AudioSourceSystemPlay, TheRecordsFieldsReachItsVoice)
{
    // A cue source with a fixed volume and pitch range on the Music bus's custom child, ten metres
    // ahead of the listener, after a frame that gave the source mix its zone reverb.
    World world;
    // The custom bus that busName refers to is set up in the engine before the source plays.
    AudioBusLayout layout;
    layout.customBuses.EmplaceBack().name = core::WideString("Voices");
    world.Engine().ApplyBusLayout(layout);
    scene::Scene* scene = world.MakeScene(world.managerA);
    auto* system = scene->GetSystem<AudioSourceSystem>();
    world.Frame();
    scene::EntityHandle e = scene->CreateEntity(core::StringView("Singer"));
    scene->SetLocalTransform(e, At(0.0f, 0.0f, -10.0f));
    scene->UpdateWorldTransforms();
    core::Ref<SoundCue> cue = core::MakeRef<SoundCue>(core::DefaultAllocator());
    cue->variants.PushBack(SoundCueVariant{Tone(), 1.0f});
    // Equal ends leave nothing to chance: the cue's draw is exactly 0.5 for volume and 1.5 for
    // pitch, so the products below are fixed.
    cue->volumeMin = cue->volumeMax = 0.5f;
    cue->pitchMin = cue->pitchMax = 1.5f;
    AudioSourceComponent& source = World::AddSource(scene, e);
    source.sourceType = AudioSourceType::Cue;
    source.cue.SetObject(cue);
    source.bus = AudioBus::Music;
    source.busName = core::WideString("Voices");
    source.volume = 0.8f;
    source.pitch = 0.8f;
    source.priority = 7;
    source.reverbSend = 0.3f;
    source.distanceLowpassHz = 1000.0f;
    VoiceHandle voice = system->Play(e);
    // The frame after the play places the voice relative to the listener, which the low-pass value
    // read below depends on.
    world.Frame();
    VoiceInfo info;
    ASSERT_TRUE(world.Engine().GetVoiceInfo(voice, info));
    // Record times cue: 0.8 * 0.5 = 0.4 for the volume and 0.8 * 1.5 = 1.2 for the pitch. Bus 2
    // below is AudioBus::Music as a number.
    EXPECT_FLOAT_EQ(info.volume, 0.4f);
    EXPECT_FLOAT_EQ(info.pitch, 1.2f);
    EXPECT_EQ(info.bus, 2u);
    EXPECT_EQ(info.customBusName, core::WideString("Voices"));
    EXPECT_EQ(info.priority, 7u);
    EXPECT_FLOAT_EQ(info.sendLevel, 0.3f);
    EXPECT_TRUE(info.spatial);
    EXPECT_TRUE(Near(info.position, {0.0f, 0.0f, -10.0f}));
    // The distance low-pass runs from the ceiling at minDistance to the record's cutoff at maxDistance.
    const f32 ceiling = std::min(0.45f * static_cast<f32>(world.Engine().SampleRate()), 20000.0f);
    // Distances run from 1 m to 100 m by default, so at 10 m the voice is 9 / 99 of the way. At
    // 48000 Hz the ceiling is 20000, as 0.45 * 48000 = 21600 is more, and the cutoff is 20000 -
    // 19000 * 9 / 99, about 18273 Hz.
    EXPECT_NEAR(info.lastCutoffHz, ceiling + (1000.0f - ceiling) * 9.0f / 99.0f, 1.0f);

    // Played again, the old voice stops: one voice per source.
    VoiceHandle again = system->Play(e);
    EXPECT_FALSE(world.Engine().IsVoicePlaying(voice));
    EXPECT_TRUE(world.Engine().IsVoicePlaying(again));
    // A pitch set through the system stays on the record for the next play.
    system->SetSourcePitch(e, 2.0f, 0.0f);
    ASSERT_TRUE(world.Engine().GetVoiceInfo(system->Play(e), info));
    EXPECT_FLOAT_EQ(info.pitch, 3.0f);
}

// Renders one source for each row and compares a sample with the attenuation formula. Only the
// field named in the row differs from the defaults, so a wrong level points to that field.
TEST(AudioSourceSystemPlay, TheRecordsDistanceAndConeShapeTheLevelTable)
{
    // A constant 0.5 clip ten metres straight ahead of the listener; the right channel is read.
    struct Case
    {
        const char* name;
        // Changes the default record for the row. The lambdas capture nothing, so they convert to
        // this plain function pointer.
        void (*shape)(AudioSourceComponent&);
        f32 right;
    };
    // The inverse model divides minDistance by minDistance + rolloff * (distance - minDistance).
    // At 10 m the defaults give 1 / (1 + 9) = 0.1 and a level of 0.05; minDistance 5 gives 5 / 10
    // and 0.25; rolloff 0.5 gives 1 / 5.5 and about 0.091. Linear falls from 1 m to 19 m and is at
    // half there, again 0.25.
    const Case cases[] = {
        {"defaults: inverse from 1 m", [](AudioSourceComponent&) {}, 0.5f / 10.0f},
        {"minDistance 5", [](AudioSourceComponent& c) { c.minDistance = 5.0f; }, 0.5f * 5.0f / 10.0f},
        {"rolloff 0.5", [](AudioSourceComponent& c) { c.rolloff = 0.5f; }, 0.5f / (1.0f + 0.5f * 9.0f)},
        {"no attenuation", [](AudioSourceComponent& c) { c.attenuationModel = AudioAttenuationModel::None; }, 0.5f},
        {"linear to 19 m",
         [](AudioSourceComponent& c) {
             c.attenuationModel = AudioAttenuationModel::Linear;
             c.maxDistance = 19.0f;
         },
         0.5f * (1.0f - 9.0f / 18.0f)},
        {"outside a 90 degree cone",
         [](AudioSourceComponent& c) {
             // The source stands at z = -10 and faces -z, so the listener at the origin is
             // straight behind it, far outside 45 degrees to either side. With equal inner and
             // outer angles there is no blend, and the outer gain applies whole: 0.05 * 0.25 =
             // 0.0125.
             c.coneInnerAngleDegrees = 90.0f;
             c.coneOuterAngleDegrees = 90.0f;
             c.coneOuterGain = 0.25f;
         },
         0.5f / 10.0f * 0.25f},
    };
    for (const Case& c : cases)
    {
        World world;
        scene::Scene* scene = world.MakeScene(world.managerA);
        scene::EntityHandle e = scene->CreateEntity(core::StringView("Hum"));
        scene->SetLocalTransform(e, At(0.0f, 0.0f, -10.0f));
        scene->UpdateWorldTransforms();
        AudioSourceComponent& source = World::AddSource(scene, e);
        // A constant signal makes the rendered level independent of which sample is read. The 4800
        // frames outlast the 256 that are rendered.
        source.clip.SetObject(MakeClip(std::vector<f32>(4800, 0.5f), 1, 48000));
        // Switches the distance low-pass off, so that the level is shaped by distance and cone
        // alone.
        source.distanceLowpassHz = 0.0f;
        c.shape(source);
        ASSERT_TRUE(scene->GetSystem<AudioSourceSystem>()->Play(e).IsValid()) << c.name;
        std::vector<f32> out(256 * 2);
        world.Engine().RenderForTest(out.data(), 256);
        // Frame 200 of interleaved stereo; index 200 * 2 + 1 = 401 is its right sample.
        EXPECT_NEAR(out[200 * 2 + 1], c.right, 1e-4f) << c.name;
    }
}

// Each step starts from the same state, a source that autoPlay has already started, and then takes
// one event that ends or interrupts it. A World of its own keeps the steps independent.
TEST(AudioSourceSystemPlay, SourcesFollowTheirSceneAndEntityLifeTable)
{
    enum class Step
    {
        // The entity is made inactive while its auto-playing looped source plays, then active again.
        Reactivated,
        // A short clip ends by itself: the next update forgets its voice.
        Ended,
        // The same short clip looped plays on.
        Looped,
        // A script play on an inactive entity gives nothing.
        PlayWhileInactive,
        // The scene stops: its source mix and every voice in it go.
        SceneStopped,
        // The Game's scene mix goes: the scene's source mix under it goes with it.
        GameMixDestroyed,
    };
    const Step steps[] = {Step::Reactivated, Step::Ended, Step::Looped, Step::PlayWhileInactive, Step::SceneStopped,
                          Step::GameMixDestroyed};
    for (Step step : steps)
    {
        SCOPED_TRACE(static_cast<int>(step));
        World world;
        scene::Scene* scene = world.MakeScene(world.managerA, false);
        auto* system = scene->GetSystem<AudioSourceSystem>();
        scene::EntityHandle e = scene->CreateEntity(core::StringView("Hum"));
        AudioSourceComponent& source = World::AddSource(scene, e);
        // Ended and Looped share the clip of 0.05 s, so the loop flag is the only difference
        // between them. The other steps use a full second and cannot run out within their frames.
        source.clip.SetObject(Tone(step == Step::Ended || step == Step::Looped ? 0.05f : 1.0f));
        source.loop = step != Step::Ended;
        source.autoPlay = true;
        scene->StartSystems();
        ASSERT_TRUE(system->IsSourcePlaying(e));
        // Handle and mix id are copied now because the record and the system forget theirs when
        // the sound or the scene stops. The engine is asked about the old values afterwards.
        const VoiceHandle first = source.voice;
        const u64 mix = system->SourceMix();
        switch (step)
        {
        case Step::Reactivated:
            scene->SetActive(e, false);
            world.Frame();
            EXPECT_FALSE(system->IsSourcePlaying(e));
            scene->SetActive(e, true);
            world.Frame();
            EXPECT_TRUE(system->IsSourcePlaying(e));
            break;
        case Step::Ended:
            // The first 0.1 s is twice the length of the clip, so the voice ends in it; the second
            // frame gives the system an update that finds it ended.
            world.Frame(0.1f);
            world.Frame(0.1f);
            EXPECT_FALSE(source.voice.IsValid());
            break;
        case Step::Looped:
            world.Frame(0.1f);
            world.Frame(0.1f);
            EXPECT_TRUE(system->IsSourcePlaying(e));
            // The same handle as at the start shows that the loop ran on in one voice and was not
            // restarted by autoPlay.
            EXPECT_EQ(source.voice, first);
            break;
        case Step::PlayWhileInactive:
            scene->SetActive(e, false);
            EXPECT_FALSE(system->Play(e).IsValid());
            break;
        case Step::SceneStopped:
            scene->StopSystems();
            // No frame runs after StopSystems, so the voice and the source mix must be gone on
            // return, and the system must have reset its mix id to 0.
            EXPECT_FALSE(world.Engine().IsVoicePlaying(first));
            EXPECT_FALSE(world.Engine().HasSourceMix(mix));
            EXPECT_EQ(system->SourceMix(), 0u);
            break;
        case Step::GameMixDestroyed:
            // SceneMixFor hands back the mix Game A already has, the one the scene's source mix
            // was made under. Destroying the parent takes the child with it, so a stored source
            // mix id can go out of date without the scene being stopped.
            world.Engine().DestroySceneMix(world.audio->SceneMixFor(&world.gameA));
            EXPECT_FALSE(world.Engine().HasSourceMix(mix));
            break;
        }
    }
}

// The variant played last is left out of the next draw. With two variants of equal weight one
// choice remains, so the plays must alternate whatever the random numbers are. The record's
// lastVariant carries that memory from one play to the next.
TEST(AudioSourceSystemPlay, AModeZeroCueSourceAlternatesItsTwoVariants)
{
    World world;
    scene::Scene* scene = world.MakeScene(world.managerA);
    auto* system = scene->GetSystem<AudioSourceSystem>();
    scene::EntityHandle e = scene->CreateEntity(core::StringView("Steps"));
    core::Ref<SoundCue> cue = core::MakeRef<SoundCue>(core::DefaultAllocator());
    cue->variants.PushBack(SoundCueVariant{Tone(0.1f), 1.0f});
    cue->variants.PushBack(SoundCueVariant{Tone(0.1f), 1.0f});
    AudioSourceComponent& source = World::AddSource(scene, e);
    source.sourceType = AudioSourceType::Cue;
    source.cue.SetObject(cue);
    // The value of a record that has not played yet, so the first comparison accepts either
    // variant.
    i32 last = -1;
    for (u32 i = 0; i < 8; ++i)
    {
        ASSERT_TRUE(system->Play(e).IsValid());
        EXPECT_NE(source.lastVariant, last) << "play " << i;
        last = source.lastVariant;
    }
}

TEST(AudioSubsystemListeners, AnInactiveListenerIsPassedOver)
{
    World world;
    scene::Scene* scene = world.MakeScene(world.managerA);
    auto* listeners = scene->GetSystem<AudioListenerStorage>();
    scene::EntityHandle off = scene->CreateEntity(core::StringView("Off"));
    scene::EntityHandle on = scene->CreateEntity(core::StringView("On"));
    scene->SetLocalTransform(off, At(1.0f, 0.0f, 0.0f));
    scene->SetLocalTransform(on, At(4.0f, 0.0f, 0.0f));
    // Only the component is switched off; its entity stays active. It was added first, so without
    // the check on isActive it would win over the second listener.
    listeners->Add(off).isActive = false;
    listeners->Add(on);
    world.Frame();
    // An inactive listener is dropped while collecting, before the first one is chosen, so the
    // list holds one entry and not two.
    EXPECT_EQ(scene->GetSystem<AudioSourceSystem>()->Listeners().Size(), 1u);
    EXPECT_TRUE(Near(world.Listener(0).position, {4.0f, 0.0f, 0.0f}));
}

// The registry is shut down while a scene with a playing looped source still exists. The subsystem
// must then have cut the scene's source system off from the engine, because the scene keeps
// running its own stop and destroy code later.
TEST(AudioSubsystemDeinit, TheEngineGoesBeforeTheScenesAndTheirTeardownTouchesNothing)
{
    // Null mode, and the playback device of SDL's dummy driver.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (bool nullMode : {true, false})
    {
        World world(1, nullMode);
        // Guards the meaning of the second pass: if no device could be opened and the engine had
        // fallen back to Null mode, the loop would run the same case twice.
        EXPECT_EQ(world.Engine().IsNullMode(), nullMode);
        scene::Scene* scene = world.MakeScene(world.managerA);
        auto* system = scene->GetSystem<AudioSourceSystem>();
        scene::EntityHandle e = scene->CreateEntity(core::StringView("Hum"));
        AudioSourceComponent& source = World::AddSource(scene, e);
        source.clip.SetObject(Tone());
        source.loop = true;
        system->Play(e);
        world.Frame();
        world.registry.Shutdown();
        EXPECT_EQ(world.audio->Engine(), nullptr);
        // The system holds its own engine pointer, so it has to be cleared along with the
        // subsystem's; left as it was, it would point to freed memory in the calls below. The mix
        // id is reset too, as it means nothing without the engine.
        EXPECT_EQ(system->Engine(), nullptr);
        EXPECT_EQ(system->SourceMix(), 0u);
        // Stopping, removing and destroying after the engine went: nothing reaches it (ASan watches).
        scene->Update(kDt);
        scene->GetSystem<AudioSourceStorage>()->Remove(e);
        world.managerA.DestroyScene(scene);
    }
}

// Calls the picker directly, without a scene or an engine, and covers the three modes, zero
// weights, the limit on variants, an empty cue and ranges given the wrong way round.
TEST(AudioCueVariants, PickCueVariantRules)
{
    // The variants of one cue share a single clip, since only the picked index matters and it
    // tells them apart.
    auto cueOf = [](std::initializer_list<f32> weights, u8 mode) {
        core::Ref<SoundCue> cue = core::MakeRef<SoundCue>(core::DefaultAllocator());
        core::Ref<AudioClip> clip = Tone(0.1f);
        for (f32 w : weights)
            cue->variants.PushBack(SoundCueVariant{clip, w});
        cue->mode = mode;
        return cue;
    };
    struct Case
    {
        const char* name;
        core::Ref<SoundCue> cue;
        bool noRepeat;
        std::vector<i32> sequence; // exact picks, when given
        i32 never;
    };
    std::vector<Case> cases;
    // With weights 1, 0, 1 only variants 0 and 2 can be played. In mode 0 the last one is also
    // excluded, so the picks must switch between the two; mode 2 goes through them in order and
    // skips the zero weight. When just one variant can be played, as with 0, 1, mode 0 has to
    // repeat it instead of giving nothing.
    cases.push_back({"mode 0: 1, 0, 1 never plays the second nor repeats", cueOf({1.0f, 0.0f, 1.0f}, 0), true, {}, 1});
    cases.push_back({"mode 2: in turn", cueOf({1.0f, 0.0f, 1.0f}, 2), false, {0, 2, 0, 2}, 1});
    cases.push_back({"mode 0: a lone playable variant repeats", cueOf({0.0f, 1.0f}, 0), false, {1, 1, 1}, 0});
    for (Case& c : cases)
    {
        core::RandomGenerator random;
        // Puts the generator in a known state, so a run gives the same picks each time.
        SeedDefault(random);
        // The last pick and the counter live outside the picker and go in with each call. A source
        // record keeps the same pair as lastVariant and variantCounter.
        i32 last = -1;
        u32 counter = 0;
        for (u32 i = 0; i < 200; ++i)
        {
            CueVariantPick pick = PickCueVariant(*c.cue, random, last, counter);
            // An ASSERT, because a refusal would repeat through the remaining rounds; the other
            // expectations go on to report each wrong pick.
            ASSERT_GE(pick.index, 0) << c.name;
            EXPECT_NE(pick.index, c.never) << c.name;
            if (c.noRepeat)
            {
                EXPECT_NE(pick.index, last) << c.name;
            }
            if (i < c.sequence.size())
            {
                EXPECT_EQ(pick.index, c.sequence[i]) << c.name << " pick " << i;
            }
            last = pick.index;
        }
    }
    // 70 variants: those after the 64th are never chosen.
    std::vector<f32> weights(70, 1.0f);
    core::Ref<SoundCue> many = core::MakeRef<SoundCue>(core::DefaultAllocator());
    for (f32 w : weights)
        many->variants.PushBack(SoundCueVariant{Tone(0.01f), w});
    core::RandomGenerator random;
    SeedDefault(random);
    u32 counter = 0;
    i32 highest = -1;
    for (u32 i = 0; i < 2000; ++i)
    {
        // Passing -1 as the last variant means nothing is excluded, so each draw is over the full
        // set of playable variants.
        CueVariantPick pick = PickCueVariant(*many, random, -1, counter);
        highest = pick.index > highest ? pick.index : highest;
    }
    // Index 63 is the 64th variant. The equality shows both sides of the limit: it can still be
    // chosen, and indices 64 to 69 never are in 2000 draws.
    EXPECT_EQ(highest, 63);
    SoundCue empty;
    // A cue with no variants gives index -1 rather than a valid index, so a caller has to look at
    // the index before using it.
    EXPECT_EQ(PickCueVariant(empty, random, -1, counter).index, -1);

    // Ranges given high to low draw over the whole span all the same.
    core::Ref<SoundCue> reversed = cueOf({1.0f}, 1);
    reversed->pitchMin = 1.5f;
    reversed->pitchMax = 0.5f;
    reversed->volumeMin = 0.8f;
    reversed->volumeMax = 0.2f;
    // Slot 0 gathers the lowest draw and slot 1 the highest. They start at 10 and -10, outside the
    // ranges, so the first draw replaces both.
    f32 pitch[2] = {10.0f, -10.0f};
    f32 volume[2] = {10.0f, -10.0f};
    for (u32 i = 0; i < 200; ++i)
    {
        CueVariantPick pick = PickCueVariant(*reversed, random, -1, counter);
        pitch[0] = std::min(pitch[0], pick.pitchFactor);
        pitch[1] = std::max(pitch[1], pick.pitchFactor);
        volume[0] = std::min(volume[0], pick.volumeFactor);
        volume[1] = std::max(volume[1], pick.volumeFactor);
    }
    // The draws must stay within the range and also come close to both ends. Pitch spans 0.5 to
    // 1.5, so among 200 draws one is expected in the lowest tenth and one in the highest; a range
    // collapsed to one end would fail one of these.
    EXPECT_GE(pitch[0], 0.5f);
    EXPECT_LT(pitch[0], 0.6f);
    EXPECT_GT(pitch[1], 1.4f);
    EXPECT_LE(pitch[1], 1.5f);
    EXPECT_GE(volume[0], 0.2f);
    EXPECT_LT(volume[0], 0.3f);
    EXPECT_GT(volume[1], 0.7f);
    EXPECT_LE(volume[1], 0.8f);
}

// Failed lookups by id and by path each warn once for their key, however often and through
// whichever call they are repeated. Otherwise a script that plays a missing sound on every frame
// would fill the log.
TEST(AudioContentLookup, UnplayableContentIsReportedOncePerKey)
{
    World world;
    // Made with null arguments, so there is no content behind it and each lookup below has to come
    // back empty.
    resource::ResourceManager resources(core::DefaultAllocator(), nullptr, nullptr);
    const core::Guid missing{0x1234, 0x5678};
    EXPECT_FALSE(world.audio->LoadClipById(resources, core::Guid()));
    EXPECT_TRUE(world.log.lines.empty()) << "a nil id is silent";
    EXPECT_FALSE(world.audio->LoadClipById(resources, missing));
    // Same id, different kind of content: the clip lookup has already warned for this key, so the
    // cue lookup stays quiet.
    EXPECT_FALSE(world.audio->LoadCueById(resources, missing));
    char text[40] = {};
    core::Guid::ToString(missing, text);
    EXPECT_EQ(world.log.Count(std::string("Warning|Audio|script audio play '") + text +
                              "': no content with this id - call ignored (warned once per path)"),
              1u);
    EXPECT_EQ(world.audio->PlayOneShotPath(resources, core::StringView("Sounds/None"), 1, 0), VoiceHandle());
    EXPECT_EQ(world.audio->PlayMusicPath(resources, core::StringView("Sounds/None"), 0.5f, 0), VoiceHandle());
    EXPECT_EQ(world.log.Count("Warning|Audio|script audio play 'Sounds/None': no content at this path - call ignored (warned once per path)"),
              1u);
    // One line for the id and one for the path, from four failed calls; the nil id added nothing.
    EXPECT_EQ(world.log.lines.size(), 2u);
}

TEST(AudioContentLookup, BusNamesIgnoreCase)
{
    struct Case
    {
        const char* name;
        bool accepted;
        AudioBus bus;
    };
    const Case cases[] = {{"Master", true, AudioBus::Master}, {"EFFECTS", true, AudioBus::Effects}, {"music", true, AudioBus::Music},
                          {"Ui", true, AudioBus::UI},         {"", false, AudioBus::Master},        {"Ambience", false, AudioBus::Master}};
    for (const Case& c : cases)
    {
        // The expected bus of the refused names is Master as well, so a caller that starts from
        // Master and ignores the answer ends up there.
        AudioBus bus = AudioBus::Master;
        EXPECT_EQ(ParseBusName(core::StringView(c.name), bus), c.accepted) << c.name;
        EXPECT_EQ(bus, c.bus) << c.name;
    }
}

// Pins what scripts and editors see of the records: names, order and number of the properties,
// versions, and enum values. Renaming or moving a property has to be matched here.
TEST(AudioComponentTypes, SourceRecordAfterRegistration)
{
    RegisterAudioModuleTypes();
    const core::TypeInfo* type = core::TypeInfoOf<AudioSourceComponent>();
    EXPECT_STREQ(type->name, "AudioSourceComponent");
    EXPECT_STREQ(type->nameSpace, "rtti::engine::audio");
    EXPECT_EQ(type->dataVersion, 4u);
    // This is the order of the properties, which differs from the order the keys are stored in.
    // EditorTextsOfTheThreeComponents depends on it too: it treats index 12, distanceLowpassHz,
    // and those after it as the settings for spatial sources.
    const char* const names[] = {"sourceType", "clip", "cue", "bus", "busName", "volume", "pitch",
                                 "loop", "autoPlay", "priority", "reverbSend", "spatial", "distanceLowpassHz", "minDistance",
                                 "maxDistance", "attenuationModel", "rolloff", "dopplerFactor", "coneInnerAngleDegrees",
                                 "coneOuterAngleDegrees", "coneOuterGain"};
    // An ASSERT, so that the loop below does not read past the end of a shorter list.
    ASSERT_EQ(type->propertyCount, 21u);
    for (u32 i = 0; i < 21; ++i)
        EXPECT_STREQ(type->properties[i].name, names[i]) << i;
    EXPECT_EQ(core::TypeInfoOf<AudioListenerComponent>()->dataVersion, 1u);
    EXPECT_EQ(core::TypeInfoOf<AudioReverbZoneComponent>()->dataVersion, 1u);
    EXPECT_EQ(core::TypeInfoOf<AudioReverbZoneComponent>()->propertyCount, 6u);
    EXPECT_EQ(core::TypeInfoOf<AudioSourceType>()->enumValueCount, 2u);
    EXPECT_EQ(core::TypeInfoOf<AudioBus>()->enumValueCount, 4u);
    EXPECT_EQ(core::TypeInfoOf<AudioAttenuationModel>()->enumValueCount, 4u);
    // Scripts name the values: names and numbers in declaration order.
    struct Enum
    {
        const core::TypeInfo* type;
        std::vector<const char*> names;
    };
    const Enum enums[] = {
        {core::TypeInfoOf<AudioAttenuationModel>(), {"None", "Inverse", "Linear", "Exponential"}},
        {core::TypeInfoOf<AudioBus>(), {"Master", "Effects", "Music", "UI"}},
        {core::TypeInfoOf<AudioSourceType>(), {"Clip", "Cue"}},
    };
    for (const Enum& e : enums)
    {
        ASSERT_EQ(e.type->enumValueCount, e.names.size()) << e.type->name;
        for (u32 i = 0; i < e.type->enumValueCount; ++i)
        {
            EXPECT_STREQ(e.type->enumValues[i].name, e.names[i]) << e.type->name;
            // Each value equals its position, so Effects is 1, Music 2 and UI 3. Other tests pass
            // these numbers to the engine directly.
            EXPECT_EQ(e.type->enumValues[i].value, static_cast<i64>(i)) << e.type->name;
        }
    }
}

// A bus can be set from a number as well as from its enum, because scripts may deliver plain
// numbers. Other conversions are refused, and a refused set must leave the record as it was.
TEST(AudioComponentTypes, PropertySetsConvertOnlyForEnums)
{
    RegisterAudioModuleTypes();
    const core::TypeInfo* type = core::TypeInfoOf<AudioSourceComponent>();
    // Finds a property by name. It has to return a reference, so an unknown name is reported as a
    // failure and the first property stands in for it.
    auto property = [&](const char* name) -> const core::PropertyInfo& {
        for (u32 i = 0; i < type->propertyCount; ++i)
        {
            if (std::string(type->properties[i].name) == name)
                return type->properties[i];
        }
        ADD_FAILURE() << name;
        return type->properties[0];
    };
    struct Case
    {
        const char* name;
        const char* property;
        core::Variant value;
        core::ErrorCode result;
        u8 bus = 2; // stored when the set succeeds
    };
    // A number is cut to a whole value and then to its low byte: 2.9 becomes 2, 258 = 256 + 2 also
    // becomes 2, and 386 = 256 + 130 becomes 130. That last result is stored although no bus has
    // that value. A double for the float volume is refused, not narrowed.
    const Case cases[] = {
        {"bus from 2.9", "bus", core::Variant(2.9), core::ErrorCode::Ok},
        {"bus from 386 keeps its whole low byte", "bus", core::Variant(static_cast<i64>(386)), core::ErrorCode::Ok, 130},
        {"bus from 258", "bus", core::Variant(static_cast<i64>(258)), core::ErrorCode::Ok},
        {"bus from AudioBus", "bus", core::Variant(AudioBus::Music), core::ErrorCode::Ok},
        {"bus from a string", "bus", core::Variant(core::WideString("Music")), core::ErrorCode::InvalidArgument},
        {"volume from a double", "volume", core::Variant(0.5), core::ErrorCode::InvalidArgument},
    };
    for (const Case& c : cases)
    {
        AudioSourceComponent source;
        const core::PropertyInfo& p = property(c.property);
        EXPECT_EQ(p.Set(core::ObjectRef(&source, type), c.value), c.result) << c.name;
        if (std::string(c.property) == "bus")
        {
            // After a refusal the bus must still be Effects, the default of a new record.
            EXPECT_EQ(static_cast<u8>(source.bus), c.result == core::ErrorCode::Ok ? c.bus : static_cast<u8>(AudioBus::Effects))
                << c.name;
        }
        else
        {
            EXPECT_EQ(source.volume, 1.0f) << c.name;
        }
    }
    AudioSourceComponent source;
    EXPECT_EQ(property("volume").Set(core::ObjectRef(&source, type), core::Variant(0.25f)), core::ErrorCode::Ok);
    EXPECT_EQ(source.volume, 0.25f);
}

TEST(AudioComponentTypes, ADefaultSourceRoundTripsAndKeepsItsResolvedClipForTheSameId)
{
    scene::Scene scene(core::DefaultAllocator(), core::StringView("Blob"));
    // No engine exists in this test: reading and writing records needs the storages only.
    CreateAudioSceneSystems(&scene);
    auto* storage = scene.GetSystem<AudioSourceStorage>();
    scene::EntityHandle e = scene.CreateEntity(core::StringView("Hum"));
    AudioSourceComponent& source = storage->Add(e);
    EXPECT_TRUE(source.spatial);
    EXPECT_EQ(source.priority, 128u);
    // The slot value that marks a handle without a voice.
    EXPECT_EQ(source.voice.slot, 0xFFFFFFFFu);
    EXPECT_EQ(source.lastVariant, -1);
    source.volume = 0.5f;
    source.busName = core::WideString("Ambience");
    source.sourceType = AudioSourceType::Cue;
    core::Array<u8> blob;
    storage->WriteComponentBlob(e, blob);
    scene::EntityHandle copy = scene.CreateEntity(core::StringView("Copy"));
    // The target entity has no source yet, so reading the blob has to create the component as well
    // as fill it. The bus was never changed and must come back as the default.
    ASSERT_TRUE(storage->ReadComponentBlob(copy, blob.AsSpan()));
    const AudioSourceComponent* read = storage->Get(copy);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->volume, 0.5f);
    EXPECT_TRUE(read->busName == core::StringView("Ambience"));
    EXPECT_EQ(read->sourceType, AudioSourceType::Cue);
    EXPECT_EQ(read->bus, AudioBus::Effects);
}

// ---- the script surface, called through reflection as a script backend calls it

#include "Audio/AudioScript.h"
#include "Core/Runtime/ServiceContext.h"
#include "ScriptFacades/Facades.h"
#include "Core/Reflection/CoreTypes.h"
#include "Script.AngelScript/AngelScriptBackend.h"
#include "Script.Luau/LuauBackend.h"
#include "ScriptFacades/ScriptBounds.h"
#include "ScriptFacades/ScriptRunServices.h"

#include <optional>

namespace
{
    // Makes the world's subsystem, a resource manager and a run's services current, as a script
    // call on the main thread has them; `host` is the Game whose script runs (null: none).
    class ScriptCall
    {
    public:
        // Lives on the stack for as long as calls are to be made. The resolver keeps a reference
        // to the world and a pointer to this object, so the world must outlive it and it must not
        // be moved or copied.
        ScriptCall(World& world, core::RuntimeObject* host = nullptr)
        {
            services.host = host;
            services.resourceHook = [this] { return &resources; };
            // Services are looked up by type id. Anything other than the run services and the
            // audio subsystem gets null, meaning the service is not there.
            context.SetServiceResolver([this, &world](u64 id) -> void* {
                if (id == core::TypeInfoOf<script::ScriptRunServices>()->id)
                    return &services;
                if (id == core::TypeInfoOf<AudioSubsystem>()->id)
                    return world.audio;
                return nullptr;
            });
        }

        resource::ResourceManager resources{core::DefaultAllocator(), nullptr, nullptr};
        script::ScriptRunServices services;
        core::ServiceContext context;
        // Declared last: it becomes current only when the rest is ready, and is undone first,
        // before the context it points to is destroyed.
        core::ScopedCurrentContext current{&context};
    };

    // The reflected method of the type with that name and parameter count.
    const core::MethodInfo* MethodOf(const core::TypeInfo* type, const char* name, u32 paramCount)
    {
        for (u32 i = 0; i < type->methodCount; ++i)
        {
            if (std::string(type->methods[i].name) == name && type->methods[i].paramCount == paramCount)
                return &type->methods[i];
        }
        return nullptr;
    }

    template <class... A>
    core::Result<core::Variant> Invoke(const core::TypeInfo* type, const char* name, core::ObjectRef self, A... args)
    {
        // The extra empty value at the end keeps the array from having length zero when there are
        // no arguments. The span passed on leaves it out, so the method sees only the real ones.
        core::Variant values[] = {core::Variant(args)..., core::Variant()};
        const core::MethodInfo* method = MethodOf(type, name, sizeof...(A));
        if (method == nullptr)
        {
            ADD_FAILURE() << name << "/" << sizeof...(A) << " is not reflected";
            return core::ErrorCode::NotFound;
        }
        return method->Invoke(self, core::Span<core::Variant>(values, sizeof...(A)));
    }

    core::ErrorCode CodeOf(const core::Result<core::Variant>& result)
    {
        return result ? core::ErrorCode::Ok : result.Error();
    }

    // The methods of Audio belong to no object, so they are called with an empty reference; the
    // world they act on comes from the current ScriptCall.
    template <class... A>
    core::Result<core::Variant> CallAudio(const char* name, A... args)
    {
        return Invoke(core::TypeInfoOf<Audio>(), name, core::ObjectRef(), args...);
    }
} // namespace

TEST(AudioScript, BusesTakeTheEnumRuleClampAndRefuseText)
{
    RegisterAudioScriptTypes();
    World world;
    ScriptCall call(world);
    struct Case
    {
        core::Variant bus;
        f32 volume;
        core::ErrorCode error;
        u8 storedOn;
        f32 stored;
    };
    // The rows share one World and run in order. Volumes are clamped to 0 to 4, so 10 is stored as
    // 4 and -1 as 0. The last two rows are refused, and bus 2 must still hold the 0.75 that the
    // third row gave it.
    const Case cases[] = {
        {core::Variant(AudioBus::UI), 0.5f, core::ErrorCode::Ok, 3, 0.5f},
        {core::Variant(2.9), 0.25f, core::ErrorCode::Ok, 2, 0.25f},
        {core::Variant(i64{258}), 0.75f, core::ErrorCode::Ok, 2, 0.75f},
        {core::Variant(AudioBus::Effects), 10.0f, core::ErrorCode::Ok, 1, 4.0f},
        {core::Variant(AudioBus::Effects), -1.0f, core::ErrorCode::Ok, 1, 0.0f},
        {core::Variant(core::WideString("music")), 0.1f, core::ErrorCode::InvalidArgument, 2, 0.75f},
        {core::Variant(std::nan("")), 0.1f, core::ErrorCode::InvalidArgument, 2, 0.75f},
    };
    for (const Case& c : cases)
    {
        core::Variant args[] = {c.bus, core::Variant(c.volume)};
        const core::MethodInfo* set = MethodOf(core::TypeInfoOf<Audio>(), "setBusVolume", 2);
        ASSERT_NE(set, nullptr);
        core::Result<core::Variant> result = set->Invoke({}, core::Span<core::Variant>(args, 2));
        EXPECT_EQ(CodeOf(result), c.error);
        // Read twice, from the engine and through the script method, so that an error in the
        // setter cannot be hidden by a matching one in the getter.
        EXPECT_FLOAT_EQ(world.Engine().BusVolume(c.storedOn), c.stored);
        EXPECT_FLOAT_EQ(CallAudio("busVolume", static_cast<AudioBus>(c.storedOn)).Value().Get<f32>(), c.stored);
    }
    // A bus by name: fixed names ignore case, others are custom buses (none here: 1.0).
    CallAudio("setNamedBusVolume", core::WideString("MUSIC"), 0.5f);
    EXPECT_FLOAT_EQ(world.Engine().BusVolume(2), 0.5f);
    EXPECT_FLOAT_EQ(CallAudio("namedBusVolume", core::WideString("Ambience")).Value().Get<f32>(), 1.0f);
    CallAudio("setBusMuted", core::WideString("ui"), true);
    EXPECT_TRUE(world.Engine().IsBusMuted(3));
    EXPECT_TRUE(CallAudio("busMuted", core::WideString("UI")).Value().Get<bool>());
    EXPECT_FALSE(CallAudio("busMuted", core::WideString("Ambience")).Value().Get<bool>());
    // Wrong counts and types are refused before anything is done.
    core::Variant one(AudioBus::UI);
    EXPECT_EQ(CodeOf(MethodOf(core::TypeInfoOf<Audio>(), "setBusVolume", 2)->Invoke({}, core::Span<core::Variant>(&one, 1))),
              core::ErrorCode::InvalidArgument);
    // The double 2.9 is accepted as a bus in the table above, but a float is not: this conversion
    // covers doubles and whole numbers.
    EXPECT_EQ(CallAudio("busVolume", 1.0f).Error(), core::ErrorCode::InvalidArgument);
}

// Covers what a script can do with a handle: get an invalid one, steer a live voice, and keep one
// whose voice has ended.
TEST(AudioScript, PlaysVoicesAndHandles)
{
    RegisterAudioScriptTypes();
    World world;
    ScriptCall call(world);
    // A nil id plays nothing, silently: the invalid handle.
    core::Variant nil = CallAudio("playOneShot", core::Guid()).Value();
    EXPECT_EQ(nil.Get<VoiceHandle>().slot, 4294967295u);
    // Methods of a value type are called on the object inside the variant, hence the reference
    // taken from it.
    EXPECT_FALSE(Invoke(core::TypeInfoOf<VoiceHandle>(), "isValid", nil.AsObjectRef()).Value().Get<bool>());
    EXPECT_TRUE(world.log.lines.empty());
    // Content by path that is not there is reported once per path, whichever call asks.
    EXPECT_FALSE(CallAudio("playOneShotPath", core::WideString("Sounds/None")).Value().Get<bool>());
    EXPECT_FALSE(CallAudio("playMusicPath", core::WideString("Sounds/None"), 0.5f).Value().Get<bool>());
    EXPECT_EQ(world.log.Count("Warning|Audio|script audio play 'Sounds/None': no content at this path - call ignored "
                              "(warned once per path)"),
              1u);
    // Voice methods on a live voice, and on a stale one.
    VoiceHandle voice = world.Engine().Play(Tone(), PlayParams());
    ASSERT_TRUE(CallAudio("isVoicePlaying", voice).Value().Get<bool>());
    CallAudio("setVoicePaused", voice, true);
    // A paused voice answers as not playing, although it still exists and can be resumed.
    EXPECT_FALSE(CallAudio("isVoicePlaying", voice).Value().Get<bool>());
    CallAudio("setVoicePaused", voice, false);
    CallAudio("stopVoice", voice);
    // The stop was given no fade time; half a second is ample for the voice to be gone.
    world.Frame(0.5f);
    EXPECT_FALSE(CallAudio("isVoicePlaying", voice).Value().Get<bool>());
    // The voice has ended, but the handle still counts as valid. A script that wants to know
    // whether something sounds has to ask isVoicePlaying.
    EXPECT_TRUE(Invoke(core::TypeInfoOf<VoiceHandle>(), "isValid", core::Variant(voice).AsObjectRef()).Value().Get<bool>());
    // A handle's fields take only unsigned ints.
    core::Variant handle(VoiceHandle{});
    const core::TypeInfo* type = core::TypeInfoOf<VoiceHandle>();
    ASSERT_EQ(type->propertyCount, 2u);
    EXPECT_EQ(type->properties[0].Set(handle.AsObjectRef(), core::Variant(u32{7})), core::ErrorCode::Ok);
    // Even a signed 8, which would fit, is refused, and the 7 written before it stays.
    EXPECT_EQ(type->properties[0].Set(handle.AsObjectRef(), core::Variant(i64{8})), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(handle.Get<VoiceHandle>().slot, 7u);
    // isValid looks at the slot only: slot 7 with generation 0 still answers true.
    EXPECT_TRUE(Invoke(type, "isValid", handle.AsObjectRef()).Value().Get<bool>());
}

TEST(AudioScript, SceneAudioDrivesTheEntitysSource)
{
    RegisterAudioScriptTypes();
    World world;
    ScriptCall call(world, &world.gameA);
    scene::Scene* scene = world.MakeScene(world.managerA);
    scene::EntityHandle e = scene->CreateEntity(core::StringView("Speaker"));
    AudioSourceComponent& source = World::AddSource(scene, e);
    source.clip.SetObject(Tone());
    source.loop = true;
    // For scripts an entity is the pair of scene handle and entity handle, so a call can find its
    // scene without holding a pointer to it.
    const scene::Entity speaker{scene->Handle(), e};
    const core::TypeInfo* type = core::TypeInfoOf<SceneAudio>();

    // The scene's "audio" property gives the facade of its own scene.
    const core::TypeInfo* sceneType = core::TypeInfoOf<script::Scene>();
    const core::PropertyInfo* property = nullptr;
    for (u32 i = 0; i < sceneType->propertyCount; ++i)
    {
        if (std::string(sceneType->properties[i].name) == "audio")
            property = &sceneType->properties[i];
    }
    ASSERT_NE(property, nullptr);
    core::Variant sceneValue(script::Scene{scene->Handle()});
    core::Variant audio;
    property->Get(audio, sceneValue.AsObjectRef());
    ASSERT_EQ(audio.Type(), type);
    // The property can only be read. The facade is made for the scene on demand, so there is
    // nothing that could be assigned.
    EXPECT_EQ(property->Set(sceneValue.AsObjectRef(), audio), core::ErrorCode::NotSupported);

    // setVolume on a silent source changes only the record; play uses it; stop forgets at once.
    Invoke(type, "setVolume", audio.AsObjectRef(), speaker, 0.25f, 0.0f);
    EXPECT_FLOAT_EQ(source.volume, 0.25f);
    EXPECT_FALSE(Invoke(type, "isPlaying", audio.AsObjectRef(), speaker).Value().Get<bool>());
    Invoke(type, "play", audio.AsObjectRef(), speaker);
    EXPECT_TRUE(Invoke(type, "isPlaying", audio.AsObjectRef(), speaker).Value().Get<bool>());
    Invoke(type, "stop", audio.AsObjectRef(), speaker);
    EXPECT_FALSE(Invoke(type, "isPlaying", audio.AsObjectRef(), speaker).Value().Get<bool>());
    // The record lets go of the fading voice, so later calls on the source leave its fade alone.
    EXPECT_FALSE(source.voice.IsValid());
    // setClip points the record at the id and leaves the rest alone.
    Invoke(type, "setClip", audio.AsObjectRef(), speaker, core::Guid(3, 4));
    EXPECT_EQ(source.clip.Id(), core::Guid(3, 4));

    // The component facade: addTo on an entity with a source answers it unchanged; removeFrom
    // then of.
    const core::TypeInfo* component = core::TypeInfoOf<AudioSourceComponent>();
    core::Variant existing = Invoke(component, "addTo", core::ObjectRef(), speaker).Value();
    // The same address shows that scripts get a reference to the record in the storage, not a
    // copy, and that no second source was added.
    EXPECT_EQ(existing.AsObjectRef().Object(), &source);
    EXPECT_FLOAT_EQ(source.volume, 0.25f);
    scene::Entity other{scene->Handle(), scene->CreateEntity(core::StringView("Other"))};
    // An entity without a source gives an empty variant, not an error, and removing from it
    // answers false. Once removeFrom has succeeded on the speaker, the source reference above must
    // not be used any more.
    EXPECT_TRUE(Invoke(component, "of", core::ObjectRef(), other).Value().IsEmpty());
    EXPECT_FALSE(Invoke(component, "removeFrom", core::ObjectRef(), other).Value().Get<bool>());
    EXPECT_TRUE(Invoke(component, "removeFrom", core::ObjectRef(), speaker).Value().Get<bool>());

    // A facade of a scene that is gone does nothing.
    core::Variant stale(SceneAudio{});
    Invoke(type, "play", stale.AsObjectRef(), speaker);
    EXPECT_FALSE(Invoke(type, "isPlaying", stale.AsObjectRef(), speaker).Value().Get<bool>());
}

TEST(AudioScript, ARunningGamesBusSettingsStayInItsSceneMixTable)
{
    // With a Game current the bus methods act on its scene mix; with none, on the global buses.
    RegisterAudioScriptTypes();
    World world;
    AudioBusLayout layout;
    layout.customBuses.EmplaceBack().name = core::WideString("Voices");
    world.Engine().ApplyBusLayout(layout);
    // Asked for before a script runs. The calls made for Game A below must land in this same mix,
    // not in one of their own.
    const u64 mix = world.audio->SceneMixFor(&world.gameA);
    {
        // The inner block limits how long Game A is current. The reads of the engine after it, and
        // the second ScriptCall, happen with that context gone.
        ScriptCall call(world, &world.gameA);
        CallAudio("setBusVolume", AudioBus::Effects, 0.0f);
        CallAudio("setNamedBusVolume", core::WideString("Voices"), 0.25f);
        CallAudio("setBusMuted", core::WideString("ui"), true);
        CallAudio("setBusMuted", core::WideString("Voices"), true);
        EXPECT_FLOAT_EQ(CallAudio("busVolume", AudioBus::Effects).Value().Get<f32>(), 0.0f);
        EXPECT_FLOAT_EQ(CallAudio("namedBusVolume", core::WideString("Voices")).Value().Get<f32>(), 0.25f);
        EXPECT_TRUE(CallAudio("busMuted", core::WideString("UI")).Value().Get<bool>());
        EXPECT_TRUE(CallAudio("busMuted", core::WideString("Voices")).Value().Get<bool>());
    }
    EXPECT_FLOAT_EQ(world.Engine().SceneBusVolume(mix, 1), 0.0f);
    EXPECT_FLOAT_EQ(world.Engine().SceneCustomBusVolume(mix, core::StringView("Voices")), 0.25f);
    EXPECT_TRUE(world.Engine().IsSceneBusMuted(mix, 3));
    EXPECT_TRUE(world.Engine().IsSceneCustomBusMuted(mix, core::StringView("Voices")));
    // The global buses are untouched, and read with no Game current.
    EXPECT_FLOAT_EQ(world.Engine().BusVolume(1), 1.0f);
    EXPECT_FALSE(world.Engine().IsBusMuted(3));
    EXPECT_FALSE(world.Engine().IsCustomBusMuted(core::StringView("Voices")));
    ScriptCall global(world);
    EXPECT_FLOAT_EQ(CallAudio("busVolume", AudioBus::Effects).Value().Get<f32>(), 1.0f);
    CallAudio("setNamedBusVolume", core::WideString("Voices"), 0.5f);
    CallAudio("setBusMuted", core::WideString("Voices"), true);
    EXPECT_FLOAT_EQ(world.Engine().CustomBusVolume(core::StringView("Voices")), 0.5f);
    EXPECT_TRUE(world.Engine().IsCustomBusMuted(core::StringView("Voices")));
    EXPECT_FLOAT_EQ(CallAudio("namedBusVolume", core::WideString("Voices")).Value().Get<f32>(), 0.5f);
    // The same name now has two values, 0.5 globally and 0.25 in the Game's mix, and setting one
    // left the other alone.
    EXPECT_FLOAT_EQ(world.Engine().SceneCustomBusVolume(mix, core::StringView("Voices")), 0.25f);
}

TEST(AudioScript, CustomBusNamesAScriptGivesAreBoundedAndARefusalStoresNothing)
{
    // In a game's scene mix: 10 names, then up to the table's count, are kept; one more new name
    // (either method) is refused with OutOfMemory and no setting is made, while a name already
    // held is still set. A name over the name bound is refused with or without a scene mix.
    RegisterAudioScriptTypes();
    World world;
    const u64 mix = world.audio->SceneMixFor(&world.gameA);
    auto name = [](u32 i) { return core::WideString(("bus" + std::to_string(i)).c_str()); };
    {
        ScriptCall call(world, &world.gameA);
        for (u32 i = 0; i < 10; ++i)
            ASSERT_TRUE(CallAudio("setNamedBusVolume", name(i), 0.5f).HasValue()) << i;
        EXPECT_EQ(world.Engine().SceneCustomBusSettingCount(mix), 10u);
        // Volume and mute calls take turns, so the count reaches the limit only if both kinds
        // share one table. The volume sits in a variant because the two arms of the conditional
        // need a common type.
        for (u32 i = 10; i < kMaxScriptBusSettings; ++i)
            ASSERT_TRUE(CallAudio(i % 2 == 0 ? "setNamedBusVolume" : "setBusMuted", name(i), i % 2 == 0 ? core::Variant(0.5f) : core::Variant(true)).HasValue()) << i;
        EXPECT_EQ(world.Engine().SceneCustomBusSettingCount(mix), kMaxScriptBusSettings);
        // One new name too many, tried through both methods. The count and the lookup after it
        // show that the refusal did not leave an entry without a setting.
        EXPECT_EQ(CodeOf(CallAudio("setNamedBusVolume", name(kMaxScriptBusSettings), 0.5f)), core::ErrorCode::OutOfMemory);
        EXPECT_EQ(CodeOf(CallAudio("setBusMuted", name(kMaxScriptBusSettings), true)), core::ErrorCode::OutOfMemory);
        EXPECT_EQ(world.Engine().SceneCustomBusSettingCount(mix), kMaxScriptBusSettings);
        EXPECT_FALSE(world.Engine().HasSceneCustomBusSetting(mix, name(kMaxScriptBusSettings).View()));
        // A full table refuses new names only. Names 3 and 4 are held already, so their settings
        // can still be changed.
        ASSERT_TRUE(CallAudio("setNamedBusVolume", name(3), 0.25f).HasValue());
        EXPECT_FLOAT_EQ(world.Engine().SceneCustomBusVolume(mix, name(3).View()), 0.25f);
        ASSERT_TRUE(CallAudio("setBusMuted", name(4), true).HasValue());
        EXPECT_TRUE(world.Engine().IsSceneCustomBusMuted(mix, name(4).View()));
        // Fixed buses are never a table entry.
        EXPECT_TRUE(CallAudio("setNamedBusVolume", core::WideString("Music"), 0.5f).HasValue());
        EXPECT_TRUE(CallAudio("setBusMuted", core::WideString("ui"), true).HasValue());
    }
    const usize bound = script::kMaxScriptNameBytes;
    for (bool inGame : {false, true})
    {
        // A length well below the bound, one exactly at it, one byte above and one far above. The
        // bound itself still passes.
        for (usize bytes : {usize(1000), bound, bound + 1, usize(1000000)})
        {
            // An optional because the constructor to use depends on the flag. emplace builds the
            // object in its final place, which ScriptCall needs since its lambdas hold its
            // address.
            std::optional<ScriptCall> call;
            if (inGame)
                call.emplace(world, &world.gameB);
            else
                call.emplace(world);
            const std::string text(bytes, 'n');
            const bool kept = bytes <= bound;
            const core::ErrorCode volume = CodeOf(CallAudio("setNamedBusVolume", core::WideString(text.c_str()), 0.5f));
            const core::ErrorCode muted = CodeOf(CallAudio("setBusMuted", core::WideString(text.c_str()), true));
            EXPECT_EQ(volume, kept ? core::ErrorCode::Ok : core::ErrorCode::OutOfMemory) << inGame << " " << bytes;
            EXPECT_EQ(muted, kept ? core::ErrorCode::Ok : core::ErrorCode::OutOfMemory) << inGame << " " << bytes;
            if (inGame)
            {
                const u64 other = world.audio->SceneMixFor(&world.gameB);
                // Both calls used the same text, so a kept name is found in the mix and a refused
                // one must not be there from either call.
                EXPECT_EQ(world.Engine().HasSceneCustomBusSetting(other, core::StringView(text.data(), text.size())), kept) << bytes;
            }
        }
    }
}

// Goes through the real script backends instead of reflection, to show that a refusal reaches the
// script as an error that ends the function and arrives as a readable message.
TEST(AudioScript, BothLanguagesReadTheBusNameRefusalAndNothingIsStored)
{
    // A custom bus name at the bound is kept in the game's scene mix; one a byte longer raises the
    // cap's message and makes no setting.
    static_assert(script::kMaxScriptNameBytes == 4096, "the scripts below spell the bound out");
    struct Case
    {
        const char* what;
        core::Ref<script::ScriptBackend> (*make)(core::Allocator*);
        const char* name;
        const char* source;
    };
    // Both sources do the same: set a name of 4096 bytes, then one of 4097. The first must be kept
    // and the second must stop the function.
    const Case cases[] = {
        {"Luau", &script::CreateLuauBackend, "Buses.luau",
         "function names()\n"
         "    Audio.setNamedBusVolume(string.rep('n', 4096), 0.5)\n"
         "    Audio.setNamedBusVolume(string.rep('n', 4097), 0.5)\n"
         "end\n"},
        {"AngelScript", &script::CreateAngelScriptBackend, "Buses.as",
         "void names()\n"
         "{\n"
         "    string name = \"\";\n"
         "    for (int i = 0; i < 4096; ++i) name += \"n\";\n"
         "    Audio::setNamedBusVolume(name, 0.5f);\n"
         "    Audio::setNamedBusVolume(name + \"n\", 0.5f);\n"
         "}\n"},
    };
    for (const Case& c : cases)
    {
        // Registration comes before the loop that hands the registry's types to the backend; a
        // type registered later would be unknown to the script.
        rtti::core::EnsureTypesRegistered();
        RegisterAudioScriptTypes();
        World world;
        const u64 mix = world.audio->SceneMixFor(&world.gameA);
        resource::ResourceManager resources{core::DefaultAllocator(), nullptr, nullptr};
        script::ScriptRunServices services;
        services.host = &world.gameA;
        services.resourceHook = [&resources] { return &resources; };
        core::Ref<script::ScriptBackend> backend = c.make(core::DefaultAllocator());
        ASSERT_TRUE(backend) << c.what;
        for (const core::TypeInfo* type : core::TypeRegistry::Get().Types())
            backend->AddType(type);
        core::Ref<script::ScriptContext> context = backend->CreateContext();
        ASSERT_TRUE(context) << c.what;
        context->SetServiceResolver([&](u64 id) -> void* {
            if (id == core::TypeInfoOf<script::ScriptRunServices>()->id)
                return &services;
            if (id == core::TypeInfoOf<AudioSubsystem>()->id)
                return world.audio;
            return nullptr;
        });
        std::vector<std::string> messages;
        // Gathers the messages as strings of its own, copied from the diagnostic while it is being
        // reported.
        struct Sink final : script::ScriptDiagnosticSink
        {
            explicit Sink(std::vector<std::string>& lines) : lines(lines) {}
            void Report(const script::ScriptDiagnostic& d) override { lines.push_back(std::string(d.message.Data(), d.message.Size())); }
            std::vector<std::string>& lines;
        } sink(messages);
        context->SetDiagnosticSink(&sink);
        // An ASSERT, because a script that does not load would also fail the call below, for a
        // reason that has nothing to do with the bound.
        ASSERT_EQ(context->LoadSource(c.source, c.name, {}), core::ErrorCode::Ok) << c.what << ": " << (messages.empty() ? "" : messages[0]);
        EXPECT_FALSE(context->CallFunction("names", {}).HasValue()) << c.what;
        bool named = false;
        for (const std::string& line : messages)
            named = named || line.find("'setNamedBusVolume' refused: it is over its cap") != std::string::npos;
        EXPECT_TRUE(named) << c.what << ": " << (messages.empty() ? "no message" : messages[0]);
        // Exactly one setting: the call before the refused one keeps its effect, and the refused
        // one adds nothing.
        EXPECT_EQ(world.Engine().SceneCustomBusSettingCount(mix), 1u) << c.what;
        EXPECT_TRUE(world.Engine().HasSceneCustomBusSetting(mix, core::StringView(std::string(4096, 'n').c_str()))) << c.what;
    }
}

TEST(AudioScript, ASourcesBusNameAWriteGivesIsBoundedAndARefusalKeepsIt)
{
    RegisterAudioScriptTypes();
    const core::TypeInfo* type = core::TypeInfoOf<AudioSourceComponent>();
    const core::PropertyInfo* busName = nullptr;
    for (u32 i = 0; i < type->propertyCount; ++i)
        if (std::string(type->properties[i].name) == "busName")
            busName = &type->properties[i];
    ASSERT_NE(busName, nullptr);
    const usize bound = script::kMaxScriptNameBytes;
    for (usize bytes : {usize(10), usize(1000), bound, bound + 1, usize(1000000)})
    {
        AudioSourceComponent source;
        // Six bytes long, the size expected after a refusal: the old name has to survive whole,
        // neither emptied nor replaced by a shortened new one.
        source.busName = core::WideString("Voices");
        const std::string text(bytes, 'b');
        const core::ErrorCode answer = busName->Set(core::ObjectRef(&source, type), core::Variant(core::WideString(text.c_str())));
        const bool kept = bytes <= bound;
        EXPECT_EQ(answer, kept ? core::ErrorCode::Ok : core::ErrorCode::OutOfMemory) << bytes;
        EXPECT_EQ(source.busName.Size(), kept ? bytes : 6u) << bytes;
    }
}

TEST(AudioScript, VoiceMethodsReachTheVoice)
{
    RegisterAudioScriptTypes();
    World world;
    ScriptCall call(world);
    PlayParams params;
    params.retriggerGuard = false;
    VoiceHandle voice = world.Engine().Play(Tone(), params);
    CallAudio("setVoiceVolume", voice, 0.5f);
    CallAudio("setVoicePitch", voice, 1.5f);
    VoiceInfo info;
    ASSERT_TRUE(world.Engine().GetVoiceInfo(voice, info));
    EXPECT_FLOAT_EQ(info.volume, 0.5f);
    EXPECT_FLOAT_EQ(info.pitch, 1.5f);
    // A stop with a fade leaves the voice fading a moment later; music stops the same way.
    CallAudio("stopVoice", voice, 0.5f);
    world.Frame(0.1f);
    ASSERT_TRUE(world.Engine().GetVoiceInfo(voice, info));
    EXPECT_TRUE(info.stopping);
    VoiceHandle music = world.Engine().PlayMusic(Tone(), 0.0f, 1.0f, 0);
    EXPECT_EQ(CallAudio("musicVoice").Value().Get<VoiceHandle>(), music);
    CallAudio("stopMusic", 0.5f);
    // The engine forgets the music voice as soon as it is told to stop, while the voice itself
    // fades on. The handle kept in music is the only way left to look at it.
    EXPECT_EQ(CallAudio("musicVoice").Value().Get<VoiceHandle>(), VoiceHandle());
    world.Frame(0.1f);
    ASSERT_TRUE(world.Engine().GetVoiceInfo(music, info));
    EXPECT_TRUE(info.stopping);
}

// Registering twice must not enter a facade twice, as several modules or tests may ask for it. The
// names and the types are separate lists, so each is counted.
TEST(AudioScript, RegistrationNamesEveryFacadeAndRunsAgainHarmlessly)
{
    RegisterAudioScriptTypes();
    RegisterAudioScriptTypes();
    auto named = [](const char* name) {
        usize n = 0;
        for (core::StringView known : script::FacadeNames())
            n += known == core::StringView(name) ? 1 : 0;
        return n;
    };
    auto typed = [](const core::TypeInfo* type) {
        usize n = 0;
        for (const core::TypeInfo* known : script::FacadeTypes())
            n += known == type ? 1 : 0;
        return n;
    };
    for (const char* name : {"Audio", "SceneAudio", "AudioSourceComponent"})
        EXPECT_EQ(named(name), 1u) << name;
    for (const core::TypeInfo* type :
         {core::TypeInfoOf<VoiceHandle>(), core::TypeInfoOf<SceneAudio>(), core::TypeInfoOf<AudioSourceComponent>()})
        EXPECT_EQ(typed(type), 1u) << type->name;
    EXPECT_EQ(core::TypeRegistry::Get().Find("rtti::engine::audio", "SceneAudio"), core::TypeInfoOf<SceneAudio>());
}

TEST(AudioScript, SceneAudioPausesRepitchesFadesAndResolvesANewClip)
{
    RegisterAudioScriptTypes();
    World world;
    ScriptCall call(world, &world.gameA);
    scene::Scene* scene = world.MakeScene(world.managerA);
    scene::EntityHandle e = scene->CreateEntity(core::StringView("Speaker"));
    AudioSourceComponent& source = World::AddSource(scene, e);
    source.clip.SetObject(Tone());
    source.loop = true;
    const scene::Entity speaker{scene->Handle(), e};
    const core::TypeInfo* type = core::TypeInfoOf<SceneAudio>();
    // Builds the facade straight from the scene's handle. The way through the scene's audio
    // property is covered by SceneAudioDrivesTheEntitysSource.
    core::Variant audio(SceneAudio{scene->Handle()});
    Invoke(type, "play", audio.AsObjectRef(), speaker);
    const VoiceHandle voice = source.voice;
    VoiceInfo info;

    Invoke(type, "pause", audio.AsObjectRef(), speaker, true);
    ASSERT_TRUE(world.Engine().GetVoiceInfo(voice, info));
    EXPECT_TRUE(info.paused);
    // The facade says not playing while the voice is paused, though the record keeps it; the same
    // voice is heard again after the second call.
    EXPECT_FALSE(Invoke(type, "isPlaying", audio.AsObjectRef(), speaker).Value().Get<bool>());
    Invoke(type, "pause", audio.AsObjectRef(), speaker, false);
    EXPECT_TRUE(Invoke(type, "isPlaying", audio.AsObjectRef(), speaker).Value().Get<bool>());

    // Unlike a volume set on a silent source, this must change both the record, for later plays,
    // and the voice that is sounding now.
    Invoke(type, "setPitch", audio.AsObjectRef(), speaker, 1.5f, 0.0f);
    EXPECT_FLOAT_EQ(source.pitch, 1.5f);
    ASSERT_TRUE(world.Engine().GetVoiceInfo(voice, info));
    EXPECT_FLOAT_EQ(info.pitch, 1.5f);
    // A volume with a fade time reaches its value only at the end of the fade.
    Invoke(type, "setVolume", audio.AsObjectRef(), speaker, 0.25f, 0.5f);
    // Half of the fade of 0.5 s has passed, so the volume lies between the old 1.0 and the new
    // 0.25. The next frame brings the total to 0.75 s, past the end, and the value is exact.
    world.Frame(0.25f);
    ASSERT_TRUE(world.Engine().GetVoiceInfo(voice, info));
    EXPECT_GT(info.volume, 0.25f);
    EXPECT_LT(info.volume, 1.0f);
    world.Frame(0.5f);
    ASSERT_TRUE(world.Engine().GetVoiceInfo(voice, info));
    EXPECT_FLOAT_EQ(info.volume, 0.25f);

    // setClip resolves the new id through the script's resources; the voice plays on.
    Invoke(type, "setClip", audio.AsObjectRef(), speaker, core::Guid(3, 4));
    // A handle exists although no content stands behind the id: resolving links the reference to
    // the resource manager and does not wait for data. The sound in progress keeps its old clip.
    EXPECT_NE(source.clip.Handle(), nullptr);
    EXPECT_TRUE(world.Engine().IsVoicePlaying(voice));
}

// The values a freshly added component has. Other tests lean on them: the attenuation rows assume
// 1 m, inverse and rolloff 1, and the reverb rows assume a wet level of 0.5.
TEST(AudioComponentTypes, DefaultsOfTheThreeRecords)
{
    const AudioSourceComponent source;
    EXPECT_EQ(source.sourceType, AudioSourceType::Clip);
    EXPECT_EQ(source.bus, AudioBus::Effects);
    EXPECT_TRUE(source.busName.IsEmpty());
    EXPECT_EQ(source.volume, 1.0f);
    EXPECT_EQ(source.pitch, 1.0f);
    EXPECT_FALSE(source.loop);
    EXPECT_TRUE(source.spatial);
    EXPECT_FALSE(source.autoPlay);
    EXPECT_EQ(source.distanceLowpassHz, 4000.0f);
    EXPECT_EQ(source.reverbSend, 0.0f);
    EXPECT_EQ(source.priority, 128u);
    EXPECT_EQ(source.minDistance, 1.0f);
    EXPECT_EQ(source.maxDistance, 100.0f);
    EXPECT_EQ(source.attenuationModel, AudioAttenuationModel::Inverse);
    EXPECT_EQ(source.rolloff, 1.0f);
    EXPECT_EQ(source.dopplerFactor, 1.0f);
    // A full circle for both angles means no direction lies outside the cone, so the outer gain of
    // 0 below has no effect until the angles are narrowed.
    EXPECT_EQ(source.coneInnerAngleDegrees, 360.0f);
    EXPECT_EQ(source.coneOuterAngleDegrees, 360.0f);
    EXPECT_EQ(source.coneOuterGain, 0.0f);
    // From here to hasLastPosition are the fields the system writes while running: no voice,
    // nothing to restart, no variant played and no earlier position to take a velocity from.
    EXPECT_EQ(source.voice, VoiceHandle());
    EXPECT_FALSE(source.restartPending);
    EXPECT_EQ(source.lastVariant, -1);
    EXPECT_EQ(source.variantCounter, 0u);
    EXPECT_FALSE(source.hasLastPosition);
    const AudioListenerComponent listener;
    EXPECT_TRUE(listener.isActive);
    EXPECT_FALSE(listener.hasLastPosition);
    const AudioReverbZoneComponent zone;
    EXPECT_EQ(zone.radius, 8.0f);
    EXPECT_EQ(zone.edgeFade, 0.25f);
    EXPECT_EQ(zone.roomSize, 0.6f);
    EXPECT_EQ(zone.damping, 0.4f);
    EXPECT_EQ(zone.wetLevel, 0.5f);
    EXPECT_TRUE(zone.enabled);
}

TEST(AudioComponentTypes, KeysAreWrittenInTheirStoredOrderTable)
{
    // Binary scene documents read the keys back in this order, which is not the property order.
    scene::Scene scene(core::DefaultAllocator(), core::StringView("Keys"));
    CreateAudioSceneSystems(&scene);
    scene::EntityHandle e = scene.CreateEntity(core::StringView("All"));
    // One entity carries all three components, so a single handle serves for each storage in the
    // table.
    scene.GetSystem<AudioSourceStorage>()->Add(e);
    scene.GetSystem<AudioListenerStorage>()->Add(e);
    scene.GetSystem<AudioReverbZoneStorage>()->Add(e);
    struct Case
    {
        scene::ComponentStorage<void>* storage;
        std::vector<const char*> keys;
    };
    const Case cases[] = {
        {scene.GetSystem<AudioListenerStorage>(), {"isActive"}},
        {scene.GetSystem<AudioReverbZoneStorage>(), {"radius", "edgeFade", "roomSize", "damping", "wetLevel", "enabled"}},
        {scene.GetSystem<AudioSourceStorage>(),
         {"clip", "bus", "volume", "pitch", "loop", "spatial", "autoPlay", "distanceLowpassHz", "cue", "priority", "minDistance",
          "maxDistance", "attenuationModel", "rolloff", "dopplerFactor", "coneInnerAngleDegrees", "coneOuterAngleDegrees",
          "coneOuterGain", "busName", "reverbSend", "sourceType"}},
    };
    for (const Case& c : cases)
    {
        // The record goes out as XML because the key names can then be found in the text, in the
        // order the component code wrote them.
        core::MemoryStream stream;
        core::UniquePtr<core::SerializerHandle> writer = xml::XmlSerializerFactory(stream, core::SerializeMode::Write);
        // The component writes only its own keys, so the test opens an object around them for the
        // document to be well formed.
        writer->serializer->Key("c");
        writer->serializer->BeginObject();
        c.storage->SerializeComponent(*writer->serializer, e);
        writer->serializer->EndObject();
        ASSERT_TRUE(writer->serializer->Ok());
        writer->Finish(stream);
        const std::string text(reinterpret_cast<const char*>(stream.Data().Data()), stream.Data().Size());
        usize at = 0;
        for (const char* key : c.keys)
        {
            // Each search starts behind the previous hit, so a key that is missing or comes too
            // early fails. The closing quote is part of the pattern, which keeps bus from matching
            // busName.
            const usize found = text.find(std::string("name=\"") + key + "\"", at);
            ASSERT_NE(found, std::string::npos) << key << " after position " << at << "\n" << text;
            at = found + 1;
        }
    }
}

// Follows the clip and cue references of three records, one of them about to be removed, through
// resolving, collecting and reading over.
TEST(AudioComponentTypes, TheSourceStorageResolvesCollectsAndRereadsItsReferences)
{
    scene::Scene scene(core::DefaultAllocator(), core::StringView("Refs"));
    CreateAudioSceneSystems(&scene);
    auto* storage = scene.GetSystem<AudioSourceStorage>();
    resource::ResourceManager resources(core::DefaultAllocator(), nullptr, nullptr);
    const core::Guid clip(6, 1), cue(6, 2), other(6, 3);
    scene::EntityHandle a = scene.CreateEntity(core::StringView("A"));
    scene::EntityHandle b = scene.CreateEntity(core::StringView("B"));
    scene::EntityHandle gone = scene.CreateEntity(core::StringView("Gone"));
    AudioSourceComponent& first = storage->Add(a);
    first.clip = resource::ResourceRef<AudioClip>(clip);
    first.cue = resource::ResourceRef<SoundCue>(cue);
    AudioSourceComponent& second = storage->Add(b);
    second.clip = resource::ResourceRef<AudioClip>(clip);
    second.cue = resource::ResourceRef<SoundCue>(cue);
    storage->Add(gone).clip = resource::ResourceRef<AudioClip>(other);
    ASSERT_TRUE(storage->MarkPendingRemove(gone));

    // Resolves one entity only: the clip of b has the same id but no handle until LoadResources
    // goes over the whole storage.
    storage->LoadEntityResources(a, &resources);
    EXPECT_NE(first.clip.Handle(), nullptr);
    EXPECT_NE(first.cue.Handle(), nullptr);
    EXPECT_EQ(storage->Get(b)->clip.Handle(), nullptr);
    storage->LoadResources(&resources);
    EXPECT_NE(storage->Get(b)->clip.Handle(), nullptr);
    EXPECT_NE(storage->Get(b)->cue.Handle(), nullptr);
    // This id belongs only to the record awaiting removal, so it must not have been requested. The
    // nil id is checked as well, because that record has an empty cue and empty references are not
    // to be requested either.
    EXPECT_FALSE(resources.IsKnown(other));
    EXPECT_FALSE(resources.IsKnown(core::Guid()));
    // Each referenced id once, none of a record on its way out.
    core::Array<core::Guid> ids;
    storage->CollectResources(ids);
    ASSERT_EQ(ids.Size(), 2u);
    // Two records name the same clip and cue, yet each id is collected once. Their order is left
    // open, so both are accepted.
    EXPECT_TRUE((ids[0] == clip && ids[1] == cue) || (ids[0] == cue && ids[1] == clip));
    core::Array<core::Guid> none;
    scene.GetSystem<AudioListenerStorage>()->CollectResources(none);
    EXPECT_TRUE(none.IsEmpty());

    // Read over the record: the unchanged clip keeps its handle, the changed cue drops its own.
    resource::ResourceHandle* clipHandle = first.clip.Handle();
    scene::EntityHandle doc = scene.CreateEntity(core::StringView("Doc"));
    AudioSourceComponent& source = storage->Add(doc);
    source.clip = resource::ResourceRef<AudioClip>(clip);
    source.cue = resource::ResourceRef<SoundCue>(other);
    core::Array<u8> blob;
    storage->WriteComponentBlob(doc, blob);
    // Read over a live record instead of a new entity. Keeping the handle of the unchanged clip
    // saves resolving it again, while the cue must drop its handle, or it would go on pointing at
    // the old content under the new id.
    ASSERT_TRUE(storage->ReadComponentBlob(a, blob.AsSpan()));
    EXPECT_EQ(storage->Get(a)->clip.Handle(), clipHandle);
    EXPECT_EQ(storage->Get(a)->cue.Id(), other);
    EXPECT_EQ(storage->Get(a)->cue.Handle(), nullptr);
}

TEST(AudioComponentTypes, EditorTextsOfTheThreeComponents)
{
    RegisterAudioModuleTypes();
    // Gives the text of an attribute, or an empty string if there is none by that name. A value
    // that is neither kind of string comes back as a question mark, so it cannot be mistaken for
    // an absent attribute.
    auto text = [](const core::Attribute* attributes, u32 count, const char* name) {
        for (u32 i = 0; i < count; ++i)
        {
            if (std::string(attributes[i].name) == name)
            {
                if (const core::WideString* value = attributes[i].value.TryGet<core::WideString>())
                    return std::string(value->View().Data(), value->View().Size());
                if (const char* const* value = attributes[i].value.TryGet<const char*>())
                    return std::string(*value);
                return std::string("?");
            }
        }
        return std::string();
    };
    struct Type
    {
        const core::TypeInfo* type;
        const char* displayName;
        const char* description;
    };
    const Type types[] = {
        {core::TypeInfoOf<AudioListenerComponent>(), "Audio Listener",
         "Hears the scene from the entity; the first active listener is the one used."},
        {core::TypeInfoOf<AudioReverbZoneComponent>(), "Reverb Zone",
         "Adds reverb to the scene's sound while the listener is inside its sphere."},
        {core::TypeInfoOf<AudioSourceComponent>(), "Audio Source",
         "Plays a sound clip or cue from the entity, positioned in 3D or flat."},
    };
    for (const Type& t : types)
    {
        EXPECT_EQ(text(t.type->attributes, t.type->attributeCount, "displayName"), t.displayName) << t.type->name;
        EXPECT_EQ(text(t.type->attributes, t.type->attributeCount, "category"), "Audio") << t.type->name;
        EXPECT_EQ(text(t.type->attributes, t.type->attributeCount, "description"), t.description) << t.type->name;
        // The source is left out because its properties do carry attributes, which are looked at
        // one by one further down.
        if (t.type != core::TypeInfoOf<AudioSourceComponent>())
        {
            for (u32 i = 0; i < t.type->propertyCount; ++i)
                EXPECT_EQ(t.type->properties[i].attributeCount, 0u) << t.type->properties[i].name;
        }
    }
    // An editor shows a source's clip or cue by its type, and the distance settings only in 3D.
    const core::TypeInfo* source = core::TypeInfoOf<AudioSourceComponent>();
    ASSERT_EQ(source->propertyCount, 21u);
    for (u32 i = 0; i < source->propertyCount; ++i)
    {
        const core::PropertyInfo& p = source->properties[i];
        const std::string name = p.name;
        // Clip and cue depend on the source type, with 0 for Clip and 1 for Cue. The properties
        // from index 12 on, distanceLowpassHz to coneOuterGain, show only for spatial sources, and
        // the rest have no condition.
        const std::string expected = name == "clip" ? "sourceType=0" : name == "cue" ? "sourceType=1" : i >= 12 ? "spatial" : "";
        EXPECT_EQ(text(p.attributes, p.attributeCount, "visibleWhen"), expected) << name;
    }
}
