#pragma once
// Game: the runtime root of one running game. It owns the run's scenes, script host state, input
// actions, HTTP client slot, run hooks and the queue of asynchronous scene loads, and exposes them
// to the run's script calls as attachments. Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Core/Runtime/RuntimeObject.h"
#include "Core/Text/Format.h"
#include "Input/InputActions.h"
#include "Runtime/HttpClientSlot.h"
#include "Runtime/NetEndpoints.h"
#include "Runtime/RunHooks.h"
#include "Runtime/SaveSlot.h"
#include "Scene/SceneManager.h"
#include "Script/RunScriptContext.h"
#include "Script/ScriptEventBinding.h"

namespace core
{
    class AssetEntry;
} // namespace core

namespace resource
{
    class ResourceManager;
} // namespace resource

namespace input
{
    class InputSource;
} // namespace input

namespace runtime
{
    // A scene being loaded: the scene being filled (null when it could not be made), the manager
    // whose loads it waits for (null for none), that manager's pending count when loading began.
    struct PendingSceneLoad
    {
        scene::Scene* scene = nullptr;
        resource::ResourceManager* loader = nullptr;
        u64 total = 0;
        bool failed = false;
        // Why the scene document did not read when failed (NotFound: no scene sidecar).
        core::ErrorCode error = core::ErrorCode::Ok;

        // Failed, nothing to wait for, or the loader has nothing pending.
        bool IsFinished() const;
        // From 0 to 1 over the loader's pending count; 1 when finished.
        f32 Progress() const;
        bool Failed() const { return failed; }
    };

    // One queued load.
    struct SceneLoadRequest
    {
        u32 id = 0;
        PendingSceneLoad pending;
    };

    class alignas(16) Game final : public core::RuntimeObject
    {
    public:
        // The runtime object "Game" on the allocator, with its attachments made.
        explicit Game(core::Allocator* allocator = core::DefaultAllocator());
        ~Game() override;

        script::RunScriptContext& ScriptContext() { return m_scriptContext; }
        scene::SceneManager& Scenes() { return m_scenes; }
        RunHooks& Hooks() { return m_hooks; }
        input::InputActions& InputActions() { return m_inputActions; }
        HttpClientSlot& HttpClients() { return m_httpClients; }
        // The run's TLS provider for its HTTP client and wss joins, made on first use; null when
        // it could not be made.
        web::TlsBackend* Tls();
        SaveSlot& Save() { return m_save; }
        NetEndpoints& Endpoints() { return m_endpoints; }
        bool StartServer(u16 port, bool dedicated) { return m_endpoints.StartServer(port, dedicated); }
        bool Connect(core::StringView address, u16 port) { return m_endpoints.Connect(address, port); }
        void StopNetworking() { m_endpoints.Stop(); }
        NetSession* Session() { return m_endpoints.Session(); }
        // Reads the save file at the path into the save slot.
        void LoadSave(core::StringView path) { m_save.Load(path); }
        // The input source the actions read (not owned); null reads nothing.
        input::InputSource* InputDevices() const { return m_inputDevices; }
        void SetInputDevices(input::InputSource* devices) { m_inputDevices = devices; }

        scene::Scene* CurrentScene() const { return m_currentScene; }
        bool HasCurrentScene() const { return m_currentScene != nullptr; }
        // Stores the scene and, for a scene, makes this Game its owner.
        void SetCurrentScene(scene::Scene* scene);
        // Drops the queued loads of the scene, clears it when current, then destroys it.
        void DestroyScene(scene::Scene* scene);
        scene::Scene* CreateScene(core::StringView name, bool activate);
        // Empties the load queue, clears the current scene, destroys every scene, time scale 1.
        void ResetScenes();

        f32 Speed() const { return m_speed; }
        void SetSpeed(f32 speed) { m_speed = speed; }
        f64 TotalTime() const { return m_totalTime; }
        // Zeroes the total time and the hooks' real time.
        void ResetTime();
        bool IsHeadless() const { return m_headless; }
        void SetHeadless(bool headless) { m_headless = headless; }
        // A hidden game runs every frame step but its scenes are never drawn.
        bool IsHidden() const { return m_hidden; }
        void SetHidden(bool hidden) { m_hidden = hidden; }
        u64 HostValue() const { return m_hostValue; }
        void SetHostValue(u64 value) { m_hostValue = value; }
        core::StringView ScriptFault() const { return m_scriptFault.View(); }
        // Called when a loaded scene becomes current (the application starts it).
        void SetActivateSceneCallback(core::Function<void(scene::Scene*)>&& callback);
        // Binds the input map's action sets.
        void SetInputActionSets(core::Span<const input::InputActionSet> sets) { m_inputActions.Bind(sets); }

        // ---- scene loads

        // Makes the scene of the asset, reads its document and starts its resource loads.
        PendingSceneLoad BeginSceneLoad(core::AssetEntry& asset, resource::ResourceManager& resources);
        // Queues the pending load (a failed one too, so its id reports the failure); its id.
        u32 LoadSceneAsync(const PendingSceneLoad& pending);
        // Makes and reads the scene now and queues it to become current next frame; false when
        // it could not be made or read.
        bool LoadSceneQueued(core::AssetEntry& asset, resource::ResourceManager& resources);
        // Makes, reads and fills an active scene now, without queuing; null on failure.
        scene::Scene* LoadSceneNow(core::AssetEntry& asset, resource::ResourceManager& resources);
        // Finishes the queued loads that are done and makes their scenes current, in queue order.
        void UpdateSceneLoads();
        // The finished load's scene, now active; null when failed, empty or not finished.
        scene::Scene* FinishSceneLoad(PendingSceneLoad& pending);
        // Makes the scene current and main, calls the activate callback, destroys the previous one.
        void ActivateLoadedScene(scene::Scene* scene);
        // The queued load's progress; 1 when no load has the id.
        f32 LoadProgress(i32 id) const;
        bool IsLoadComplete(i32 id) const;
        bool IsLoadFailed(i32 id) const;
        core::Span<const SceneLoadRequest> SceneLoads() const { return m_sceneLoads.AsSpan(); }

        // ---- game script

        // Stops what ran, then compiles the source in the run's context of its language,
        // instantiates "Game", binds its handlers and calls "launch"; false (with a fault text)
        // when any step fails.
        bool StartGameScript(core::StringView source, core::StringView path, core::Span<const core::StringView> handlers,
                             core::Span<const script::ScriptInclude> includes);
        // StartGameScript without handlers or includes.
        bool RunGameScriptSource(core::StringView source, core::StringView path);
        // StartGameScript in steps, for a compile off the main thread: stops what ran and begins the
        // run's backend of the file's language on this thread (its cheap part); null after an
        // Error, with a fault text. One other thread may then call the making's Make (the types'
        // binding and the context) and LoadSource on the context it gives; until LaunchGameScript
        // or StopGameScript the frames leave the run's scripts alone. The making is the game's.
        script::BackendMaking* PrepareGameScript(core::StringView path);
        // After the making's Make and its context's LoadSource returned (LoadSource answering
        // `compiled`): the context becomes the run's, then instantiates "Game", binds its handlers
        // and calls "launch"; false (with a fault text) when a step failed.
        bool LaunchGameScript(core::ErrorCode compiled, core::StringView path, core::Span<const core::StringView> handlers);
        // Between PrepareGameScript and LaunchGameScript.
        bool IsGameScriptCompiling() const { return m_scriptCompiling; }
        // Lets a prepared backend go (no other thread may be in it), unbinds the handlers, calls
        // "exit", releases the script, stops networking, resets the HTTP client, writes a changed
        // save and stops every pad's rumble.
        void StopGameScript();
        // The game script's "update" with the scaled frame time, after the real time moved on.
        void UpdateGameScript(f32 dt, f32 timeScale);
        bool HasGameScript() const { return static_cast<bool>(m_gameScript); }
        // The game script instance's field; NotFound without an instance.
        core::Result<core::Variant> GameScriptProperty(core::StringView name);
        // Calls the game script's "on" + name with the payload (none when empty).
        void OnScriptEvent(core::StringView name, const core::Variant& payload);
        // Releases the instance and records why: "faulted in {where}[: {error}]".
        void FaultGameScript(core::StringView where);

        // ---- per frame

        // Evaluates the input actions from the input devices with the engine's time scale, then
        // traces them.
        void UpdateInput(f32 dt, f32 timeScale);
        // With ENV_INPUT_TRACE set (read once per process), logs the pads and actions every 30th
        // input frame.
        void TraceInput();
        // The game-script update inside the deferred-call guard, then the calls it deferred.
        void Tick(f32 dt, f32 timeScale);
        // Delivers the queued events, then the deferred calls.
        void DrainEvents() { DispatchEvents(); }
        // The five frame steps in order: scene loads, input, script context, tick, events.
        void Frame(f32 dt, f32 timeScale);

    private:
        // Steps 2 to 5 of BeginSceneLoad; the scene or null (then nothing is left behind).
        scene::Scene* MakeSceneFrom(core::AssetEntry& asset, bool activate, core::ErrorCode* error = nullptr);
        // The scene systems' resource loads and the pending prefab instances.
        static void LoadSceneResources(scene::Scene& scene, resource::ResourceManager& resources);
        const SceneLoadRequest* FindLoad(i32 id) const;
        // Calls the instance's method inside this run's context; false when it failed.
        bool CallScript(core::StringView method, core::Span<core::Variant> args);
        template <class... Args>
        void SetFault(const char* format, const Args&... args)
        {
            core::FormatBuffer text(GetAllocator());
            text.AppendFormat(format, args...);
            m_scriptFault = core::WideString(text.View(), GetAllocator());
        }

        script::RunScriptContext m_scriptContext;
        scene::SceneManager m_scenes;
        scene::Scene* m_currentScene = nullptr;
        u64 m_hostValue = 0;
        bool m_headless = false;
        bool m_hidden = false;
        f32 m_speed = 1.0f;
        core::Ref<script::ScriptContext> m_gameScriptContext;
        // Set from PrepareGameScript to LaunchGameScript: the script context is another thread's.
        bool m_scriptCompiling = false;
        // The run's backend being made for the game script, from PrepareGameScript to LaunchGameScript.
        script::BackendMaking m_scriptMaking;
        core::Ref<script::ScriptObject> m_gameScript;
        core::WideString m_scriptFault;
        script::ScriptEventBinding m_scriptEvents;
        f64 m_totalTime = 0.0;
        // Declared before its users, the endpoints and the HTTP client, so it outlives them.
        core::UniquePtr<web::TlsBackend> m_tls;
        NetEndpoints m_endpoints;
        RunHooks m_hooks;
        input::InputActions m_inputActions;
        SaveSlot m_save;
        HttpClientSlot m_httpClients;
        input::InputSource* m_inputDevices = nullptr;
        core::Array<SceneLoadRequest> m_sceneLoads;
        u32 m_lastLoadId = 0;
        core::Function<void(scene::Scene*)> m_activateScene;
    };

    // The embedded Game and the extra ones a host adds ("Game 1", "Game 2", ...), driven each
    // frame in that order.
    class GameSet
    {
    public:
        explicit GameSet(core::Allocator* allocator = core::DefaultAllocator());
        ~GameSet();
        GameSet(const GameSet&) = delete;
        GameSet& operator=(const GameSet&) = delete;

        Game& Embedded() { return m_embedded; }
        // A new extra Game named "Game {n}" (n counting from 1), hidden (stepped, never drawn) or not.
        Game& AddGame(bool hidden = false);
        // Destroys the extra Game (its scenes first), keeping the others' order; the embedded Game,
        // null and a Game not in the set are ignored. False when nothing was removed.
        bool RemoveGame(Game* game);
        usize ExtraCount() const { return m_extra.Size(); }
        Game& ExtraAt(usize index) { return *m_extra[index]; }
        // The frame of every Game, the embedded one first.
        void Frame(f32 dt, f32 timeScale);
        // Writes every Game's changed save, the embedded one first.
        void Suspend();
        // Each Game: its scenes destroyed, then its save written once more, so that what the
        // scenes wrote while being destroyed is kept (nothing is written when nothing changed).
        void Shutdown();

    private:
        core::Allocator* m_allocator;
        Game m_embedded;
        core::Array<core::UniquePtr<Game>> m_extra;
        u32 m_nextNumber = 1;
    };
} // namespace runtime
