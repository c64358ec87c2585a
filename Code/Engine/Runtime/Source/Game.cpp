/*
 * Runs one game's frame and owns what scripts reach through it: scenes, input, network session,
 * HTTP clients, save and the game script itself. The constructor attaches these parts by type id,
 * which is how a script call later finds them. Scene loads wait in a list that the frame polls; a
 * finished one becomes the current scene and the one before it is destroyed. A script start passes
 * through prepare, compile and launch, and stopping it also closes the session and writes the
 * save. GameSet holds one embedded game plus added ones and drives them in turn.
 */
#include "Runtime/Game.h"

#include "Serialization/AssetCatalog.h"
#include "Input/InputSource.h"
#include "Resource/ResourceManager.h"
#include "Scene/Prefabs.h"
#include "Core/Log.h"
#include "Core/Platform/Platform.h"
#include "Core/Text/Format.h"
#include "Scene/Scene.h"

#include <atomic>

namespace runtime
{
    namespace
    {
        // Attaches a member without ownership under its type's id.
        template <class T>
        void AttachMember(core::RuntimeObject& owner, T& member)
        {
            core::RuntimeAttachment attachment;
            attachment.typeId = core::TypeInfoOf<T>()->id;
            // The pointer is stored without its type, so it must be exactly the T whose id is
            // registered here; a lookup can only cast it back to that type.
            attachment.object = &member;
            owner.Attach(attachment);
        }
    } // namespace

    bool PendingSceneLoad::IsFinished() const
    {
        // The count belongs to the loader, not to this load, so requests of another load on the
        // same loader also hold this one back.
        return failed || loader == nullptr || loader->InFlightCount() == 0;
    }

    f32 PendingSceneLoad::Progress() const
    {
        if (failed || loader == nullptr || total == 0)
            return 1.0f;
        const u64 pending = loader->InFlightCount();
        if (pending == 0)
            return 1.0f;
        // With total 8 and 2 requests in flight this gives 6 / 8 = 0.75. Requests that others
        // added later can raise the count past total, say to 10; the test then answers 0 where the
        // unsigned subtraction would wrap.
        const u64 done = pending < total ? total - pending : 0;
        return static_cast<f32>(done) / static_cast<f32>(total);
    }

    Game::Game(core::Allocator* allocator)
        : core::RuntimeObject(allocator, "Game"), m_scriptContext(allocator), m_scenes(allocator),
          m_scriptFault(allocator), m_save(allocator), m_sceneLoads(allocator)
    {
        m_scenes.SetGame(this);
        m_scriptContext.Services().host = this;
        m_hooks.events = &Events();
        m_endpoints.SetDeferredQueue(&Deferred());
        // Both callables ask for the TLS backend only when they run, so a game that opens no such
        // connection does not create one here.
        m_endpoints.SetTlsProvider([this] { return Tls(); });
        // Servers are checked against the system's roots.
        m_httpClients.SetFactory([this] { return web::MakeHttpClient(GetAllocator(), Tls(), web::TlsVerification()); });
        AttachMember<Game>(*this, *this);
        AttachMember(*this, m_endpoints);
        {
            // The endpoints are attached a second time under the interface's id. The cast matters
            // because the pointer loses its type on storing: whoever looks up INetEndpoints needs
            // the address of that base.
            core::RuntimeAttachment asInterface;
            asInterface.typeId = core::TypeInfoOf<INetEndpoints>()->id;
            asInterface.object = static_cast<INetEndpoints*>(&m_endpoints);
            Attach(asInterface);
        }
        AttachMember(*this, m_inputActions);
        AttachMember(*this, m_save);
        AttachMember(*this, m_scriptContext);
        AttachMember(*this, m_httpClients);
        AttachMember(*this, m_hooks);
        AttachMember(*this, m_endpoints.Book());
    }

    Game::~Game()
    {
        Shutdown();
        m_scriptEvents.UnbindAll();
        m_activateScene = {};
        m_sceneLoads.Clear();
        m_httpClients.Reset();
    }

    web::TlsBackend* Game::Tls()
    {
        // Made on first request and then shared by network joins and HTTP clients. When making it
        // yields null, the next call tries again.
        if (m_tls.Get() == nullptr)
            m_tls = web::MakeOpenSslBackend(GetAllocator());
        return m_tls.Get();
    }

    void Game::SetCurrentScene(scene::Scene* scene)
    {
        // The endpoints follow each change, null included, so the open session does not go on
        // serving a scene that is about to be destroyed.
        m_currentScene = scene;
        m_endpoints.SetScene(scene);
        if (scene != nullptr)
            scene->SetGame(this);
    }

    void Game::DestroyScene(scene::Scene* scene)
    {
        // Requests hold plain scene pointers, so those for this scene go before it does. Walking
        // from the end keeps RemoveAt from shifting entries not yet visited. The id of a removed
        // request then reads as complete and not failed.
        for (usize i = m_sceneLoads.Size(); i > 0; --i)
        {
            if (m_sceneLoads[i - 1].pending.scene == scene)
                m_sceneLoads.RemoveAt(i - 1);
        }
        if (m_currentScene == scene)
            SetCurrentScene(nullptr);
        m_scenes.DestroyScene(scene);
    }

    scene::Scene* Game::CreateScene(core::StringView name, bool activate)
    {
        return m_scenes.CreateScene(name, activate);
    }

    void Game::ResetScenes()
    {
        // Both the queued loads and the current scene pointer refer to scenes without owning them,
        // so they are cleared before DestroyAll.
        m_sceneLoads.Clear();
        SetCurrentScene(nullptr);
        m_scenes.DestroyAll();
        m_scenes.SetTimeScale(1.0f);
    }

    void Game::ResetTime()
    {
        m_totalTime = 0.0;
        m_hooks.realDeltaTime = 0.0f;
        m_hooks.realTime = 0.0;
    }

    void Game::SetActivateSceneCallback(core::Function<void(scene::Scene*)>&& callback)
    {
        // Moving a function onto itself could leave it empty, so that case keeps the callback as
        // it is.
        if (&callback == &m_activateScene)
            return;
        m_activateScene = std::move(callback);
    }

    // Writes to error only on failure, so the caller's value survives a success. A scene whose
    // stream cannot be read is destroyed again, and the caller never sees a half-filled one.
    scene::Scene* Game::MakeSceneFrom(core::AssetEntry& asset, bool activate, core::ErrorCode* error)
    {
        scene::Scene* scene = m_scenes.CreateScene(asset.Name(), activate);
        if (scene == nullptr)
        {
            if (error != nullptr)
                *error = core::ErrorCode::OutOfMemory;
            return nullptr;
        }
        const core::ErrorCode read = scene::LoadSceneStream(asset, *scene);
        if (read != core::ErrorCode::Ok)
        {
            if (error != nullptr)
                *error = read;
            DestroyScene(scene);
            return nullptr;
        }
        return scene;
    }

    void Game::LoadSceneResources(scene::Scene& scene, resource::ResourceManager& resources)
    {
        scene.LoadResources(&resources);
        if (scene.PrefabInstanceRecordCount() > 0)
        {
            // Prefab instances come into being only here, after the first pass over the resources,
            // so a second pass is needed for what they added.
            scene::InstantiatePendingPrefabs(scene, &resources);
            scene.LoadResources(&resources);
        }
    }

    PendingSceneLoad Game::BeginSceneLoad(core::AssetEntry& asset, resource::ResourceManager& resources)
    {
        PendingSceneLoad pending;
        pending.loader = &resources;
        scene::Scene* scene = MakeSceneFrom(asset, false, &pending.error);
        if (scene == nullptr)
        {
            pending.failed = true;
            return pending;
        }
        {
            // The scope covers just the resource requests, which may finish later. It closes
            // before the prefabs are instantiated, so that work runs outside it, and the second
            // pass opens a scope of its own.
            resource::AsyncLoadScope batch(resources);
            scene->LoadResources(&resources);
        }
        if (scene->PrefabInstanceRecordCount() > 0)
        {
            scene::InstantiatePendingPrefabs(*scene, &resources);
            resource::AsyncLoadScope batch(resources);
            scene->LoadResources(&resources);
        }
        pending.scene = scene;
        // Taken after both passes. It is the loader's whole count, so requests already in flight
        // from elsewhere are part of this load's progress.
        pending.total = resources.InFlightCount();
        return pending;
    }

    // Accepts a failed load too: its request stays in the list so that the id can report the
    // failure. The request keeps a copy of pending, and the caller's object is not updated
    // afterwards.
    u32 Game::LoadSceneAsync(const PendingSceneLoad& pending)
    {
        ++m_lastLoadId;
        SceneLoadRequest request;
        request.id = m_lastLoadId;
        request.pending = pending;
        m_sceneLoads.PushBack(request);
        return m_lastLoadId;
    }

    bool Game::LoadSceneQueued(core::AssetEntry& asset, resource::ResourceManager& resources)
    {
        scene::Scene* scene = MakeSceneFrom(asset, false);
        if (scene == nullptr)
            return false;
        LoadSceneResources(*scene, resources);
        // The resources were requested without an async scope, and no loader is set: IsFinished is
        // true at once for such a load, so the next UpdateSceneLoads activates the scene.
        PendingSceneLoad pending;
        pending.scene = scene;
        LoadSceneAsync(pending);
        return true;
    }

    scene::Scene* Game::LoadSceneNow(core::AssetEntry& asset, resource::ResourceManager& resources)
    {
        scene::Scene* scene = MakeSceneFrom(asset, true);
        if (scene != nullptr)
            LoadSceneResources(*scene, resources);
        return scene;
    }

    void Game::UpdateSceneLoads()
    {
        usize index = 0;
        // The index does not move after a removal, because the next request slides into the freed
        // place. Failed requests are stepped over and stay, which keeps their ids answering as
        // failed.
        while (index < m_sceneLoads.Size())
        {
            PendingSceneLoad& pending = m_sceneLoads[index].pending;
            if (pending.failed || !pending.IsFinished())
            {
                ++index;
                continue;
            }
            scene::Scene* scene = FinishSceneLoad(pending);
            if (scene == nullptr)
            {
                pending.failed = true;
                ++index;
                continue;
            }
            // The request leaves the list before activation, since that runs a callback and may
            // destroy the previous scene, and both can change the list. From here on the pending
            // reference must not be used.
            m_sceneLoads.RemoveAt(index);
            ActivateLoadedScene(scene);
        }
    }

    scene::Scene* Game::FinishSceneLoad(PendingSceneLoad& pending)
    {
        // Null means not ready, failed or without a scene; UpdateSceneLoads has already ruled out
        // the first two, so it treats null as a failure.
        if (pending.failed || pending.scene == nullptr || !pending.IsFinished())
            return nullptr;
        if (m_scenes.Contains(pending.scene) && !m_scenes.IsActiveScene(pending.scene))
            m_scenes.ActivateScene(pending.scene);
        return pending.scene;
    }

    void Game::ActivateLoadedScene(scene::Scene* scene)
    {
        if (scene == nullptr)
            return;
        // The previous scene is destroyed last: the callback runs while both scenes exist, and
        // DestroyScene finds the new scene current and so leaves that pointer alone. Activating
        // the scene that is already current destroys nothing.
        scene::Scene* previous = m_currentScene;
        SetCurrentScene(scene);
        m_scenes.SetMainScene(scene);
        if (m_activateScene)
            m_activateScene(scene);
        if (previous != nullptr && previous != scene)
            DestroyScene(previous);
    }

    const SceneLoadRequest* Game::FindLoad(i32 id) const
    {
        for (const SceneLoadRequest& request : m_sceneLoads)
        {
            // Both sides are compared as 64-bit signed values, so a negative id matches nothing:
            // request 4294967295 stays that number and does not equal -1.
            if (static_cast<i64>(request.id) == id)
                return &request;
        }
        return nullptr;
    }

    f32 Game::LoadProgress(i32 id) const
    {
        const SceneLoadRequest* request = FindLoad(id);
        // Finished loads have left the list, so an id that is not found counts as done. An id that
        // was never given out reads the same way.
        return request != nullptr ? request->pending.Progress() : 1.0f;
    }

    bool Game::IsLoadComplete(i32 id) const
    {
        const SceneLoadRequest* request = FindLoad(id);
        // A request still in the list is either waiting or failed, so failed alone decides. A
        // waiting load answers false, a finished and removed one true, and a failed one true here
        // as well as in IsLoadFailed.
        return request != nullptr ? request->pending.failed : true;
    }

    bool Game::IsLoadFailed(i32 id) const
    {
        const SceneLoadRequest* request = FindLoad(id);
        return request != nullptr && request->pending.failed;
    }

    void Game::UpdateInput(f32 dt, f32 timeScale)
    {
        if (m_inputDevices == nullptr)
            return;
        // Set before Update, so that this frame's actions are already evaluated with the new
        // scale.
        m_inputActions.SetTimeScale(timeScale);
        m_inputActions.Update(*m_inputDevices, dt);
        TraceInput();
    }

    void Game::TraceInput()
    {
        // Read once per environment cache generation.
        static std::atomic<u32> s_generation{~0u};
        // These statics are shared by all games of the process, so one read of the environment
        // serves them all.
        static std::atomic<bool> s_traceOn{false};
        const u32 generation = platform::EnvironmentCacheGeneration();
        if (s_generation.load(std::memory_order_acquire) != generation)
        {
            char value[2];
            s_traceOn.store(platform::GetEnvironment("ENV_INPUT_TRACE", value, sizeof(value)) > 0, std::memory_order_relaxed);
            // Stored last and with release order: a thread whose acquire load sees the new
            // generation also sees the flag that belongs to it.
            s_generation.store(generation, std::memory_order_release);
        }
        constexpr u64 kTracePeriod = 30;
        // Traces when the action frame counter is a multiple of 30, such as 30, 60 and 90, to keep
        // the log readable.
        if (!s_traceOn.load(std::memory_order_relaxed) || m_inputDevices == nullptr || m_inputActions.FrameCounter() % kTracePeriod != 0)
            return;
        core::WideString line(GetAllocator());
        line.AppendFormat("InputTrace: frame {} pads {}", m_inputActions.FrameCounter(), m_inputDevices->GamepadCount());
        for (i32 i = 0; i < m_inputDevices->GamepadCount(); ++i)
        {
            const input::GamepadState* pad = m_inputDevices->Gamepad(i);
            if (pad == nullptr)
                continue;
            line.AppendFormat(" [{} '{}' connected {} left (", pad->Index(), pad->Name(), pad->IsConnected() ? "true" : "false");
            line.AppendFloat(pad->Axis(0));
            line.Append(",");
            line.AppendFloat(pad->Axis(1));
            line.AppendFormat(") south {}]", pad->IsDown(0) ? "true" : "false");
        }
        line.Append(" | ");
        core::WideString state(GetAllocator());
        m_inputActions.DescribeState(state);
        line.Append(state.View());
        core::Log(core::LogLevel::Info, "Input", "{}", line.View());
    }

    void Game::Tick(f32 dt, f32 timeScale)
    {
        {
            // While the guard lives, a network session released by the script is kept rather than
            // destroyed under the running call. The inner block ends the guard before Compact runs
            // on the same signal.
            core::Signal::DispatchGuard guard(Deferred());
            UpdateGameScript(dt, timeScale);
        }
        Deferred().Compact();
    }

    // Does the whole start on the calling thread. The steps are separate methods so that making
    // the context and compiling can also happen on another thread between PrepareGameScript and
    // LaunchGameScript.
    bool Game::StartGameScript(core::StringView source, core::StringView path,
                               core::Span<const core::StringView> handlers, core::Span<const script::ScriptInclude> includes)
    {
        script::BackendMaking* making = PrepareGameScript(path);
        if (making == nullptr)
            return false;
        script::ScriptContext* context = making->Make();
        const core::ErrorCode compiled =
            context != nullptr ? context->LoadSource(source, path, includes) : core::ErrorCode::NotFound;
        return LaunchGameScript(compiled, path, handlers);
    }

    script::BackendMaking* Game::PrepareGameScript(core::StringView path)
    {
        StopGameScript();
        m_scriptFault.Clear();
        // Must follow StopGameScript, which sets the host value back to 0.
        m_scriptContext.SetHostValue(m_hostValue);
        if (!m_scriptContext.BeginBackendForFile(path, m_scriptMaking))
        {
            core::Log(core::LogLevel::Error, "App", "no script backend for '{}'", path);
            SetFault("no script backend runs '{}'", path);
            return nullptr;
        }
        m_scriptContext.SetKeptByHost(true);
        // From here until the launch or a stop, Frame leaves the script context's clock alone.
        m_scriptCompiling = true;
        return &m_scriptMaking;
    }

    bool Game::LaunchGameScript(core::ErrorCode compiled, core::StringView path, core::Span<const core::StringView> handlers)
    {
        m_scriptCompiling = false;
        // StopGameScript drops the making, so a launch that arrives after a stop, or without a
        // prepare, ends here without recording a fault.
        if (!m_scriptMaking.IsPending())
            return false;
        m_gameScriptContext = m_scriptContext.AdoptBackend(m_scriptMaking);
        if (!m_gameScriptContext)
        {
            core::Log(core::LogLevel::Error, "App", "no script backend for '{}'", path);
            StopGameScript();
            SetFault("no script backend runs '{}'", path);
            return false;
        }
        if (compiled != core::ErrorCode::Ok)
        {
            core::Log(core::LogLevel::Error, "App", "game script '{}' failed to compile", path);
            // No instance exists yet, so this stop calls no exit method, and the error text taken
            // next is still the one from compiling.
            StopGameScript();
            core::WideString error = m_scriptContext.TakeLastError();
            if (error.IsEmpty())
                SetFault("the game script '{}' did not compile", path);
            else
                SetFault("the game script '{}' did not compile: {}", path, error.View());
            return false;
        }
        m_gameScript = m_gameScriptContext->Instantiate("Game", core::Span<core::Variant>());
        if (!m_gameScript)
        {
            core::Log(core::LogLevel::Error, "App", "game script '{}' has no `Game` class (construct new())", path);
            StopGameScript();
            SetFault("the game script '{}' did not instantiate (log_read, category Script, has why)", path);
            return false;
        }
        // Handlers are bound before launch is called, so an event that launch emits already finds
        // its subscribers.
        m_scriptEvents.Attach(&Events(), [this](core::StringView name, const core::Variant& payload) {
            OnScriptEvent(name, payload);
        });
        m_scriptEvents.BindHandlers(handlers);
        // The result is not checked: a failed launch call does not keep the start from succeeding.
        CallScript("launch", core::Span<core::Variant>());
        core::Log(core::LogLevel::Info, "App", "game script '{}' launched", path);
        return true;
    }

    bool Game::RunGameScriptSource(core::StringView source, core::StringView path)
    {
        // Without handler names nothing is subscribed, so a script started this way gets no events
        // from the bus.
        return StartGameScript(source, path, core::Span<const core::StringView>(), core::Span<const script::ScriptInclude>());
    }

    // Also works with no script running, and each start calls it first. The order is deliberate:
    // events are unbound so that none arrives during exit, and exit runs while the context, host
    // value, session and HTTP clients are still there. The save is written after that, so values
    // set in exit are included.
    void Game::StopGameScript()
    {
        m_scriptCompiling = false;
        m_scriptContext.DropBackend(m_scriptMaking);
        m_scriptEvents.UnbindAll();
        if (m_gameScript)
        {
            CallScript("exit", core::Span<core::Variant>());
            m_gameScript.Reset();
        }
        m_gameScriptContext.Reset();
        m_scriptContext.SetKeptByHost(false);
        m_scriptContext.SetHostValue(0);
        m_endpoints.Stop();
        m_httpClients.Reset();
        m_save.Flush();
        if (m_inputDevices != nullptr)
        {
            for (i32 i = 0; i < m_inputDevices->GamepadCount(); ++i)
            {
                // Ends any vibration the script left on, which would otherwise outlast it.
                if (input::GamepadState* pad = m_inputDevices->Gamepad(i))
                    pad->Rumble(0.0f, 0.0f, 0);
            }
        }
    }

    void Game::UpdateGameScript(f32 dt, f32 timeScale)
    {
        // While paused, neither the real time nor the HTTP clients advance, so the script does not
        // see a jump in time on resuming.
        if (m_scriptContext.IsPausedInDebugger() || State() == core::RuntimeState::Paused)
            return;
        m_hooks.realDeltaTime = dt;
        // The hooks carry the unscaled dt. They are set before the script test, so real time
        // advances without a script too.
        m_totalTime += dt;
        m_hooks.realTime = m_totalTime;
        m_httpClients.Update();
        if (!m_gameScript)
            return;
        const f32 sceneScale = m_currentScene != nullptr ? m_currentScene->TimeScale() : 1.0f;
        // The four factors multiply: dt 0.02 at time scale 0.5, speed 2 and scene scale 0.5 gives
        // the script 0.01. Without a current scene its factor is 1.
        core::Variant scaled(((timeScale * dt) * m_speed) * sceneScale);
        // The pause is tested again after the call, because the call itself may have been stopped
        // by the debugger, and its failure then is no fault.
        if (!CallScript("update", core::Span<core::Variant>(&scaled, 1)) && !m_scriptContext.IsPausedInDebugger())
        {
            core::Log(core::LogLevel::Error, "App", "game script update() faulted - stopping script");
            FaultGameScript("update");
        }
    }

    core::Result<core::Variant> Game::GameScriptProperty(core::StringView name)
    {
        // Also the answer after a fault, since that drops the instance.
        if (!m_gameScript)
            return core::ErrorCode::NotFound;
        return m_gameScript->GetField(name);
    }

    void Game::OnScriptEvent(core::StringView name, const core::Variant& payload)
    {
        if (!m_gameScript)
            return;
        // An event named "Damage" calls "onDamage". An empty payload calls the handler without an
        // argument.
        core::WideString handler("on", GetAllocator());
        handler.Append(name);
        // The call takes a span of mutable variants, so the const payload is copied first.
        core::Variant argument = payload;
        const bool called = payload.IsEmpty() ? CallScript(handler.View(), core::Span<core::Variant>())
                                              : CallScript(handler.View(), core::Span<core::Variant>(&argument, 1));
        if (!called && !m_scriptContext.IsPausedInDebugger())
        {
            core::Log(core::LogLevel::Error, "App", "game script event handler {} faulted - stopping script", handler.View());
            FaultGameScript(handler.View());
        }
    }

    void Game::FaultGameScript(core::StringView where)
    {
        // Only the instance goes; the context, subscriptions and session stay until
        // StopGameScript. Later events and updates return early on the empty instance, and the
        // stop then skips the exit call.
        m_gameScript.Reset();
        core::WideString error = m_scriptContext.TakeLastError();
        if (error.IsEmpty())
            SetFault("faulted in {}", where);
        else
            SetFault("faulted in {}: {}", where, error.View());
    }

    bool Game::CallScript(core::StringView method, core::Span<core::Variant> args)
    {
        // The backend makes the run's context current for the call; the reference keeps the
        // instance alive should the call stop the script.
        core::Ref<script::ScriptObject> instance = m_gameScript;
        if (!instance)
            return false;
        return instance->Call(method, args).HasValue();
    }

    // The order lets a script update see this frame's state: finished scenes are activated and
    // input is read before it runs. Events are drained last, so those it queued need not wait for
    // the next frame.
    void Game::Frame(f32 dt, f32 timeScale)
    {
        UpdateSceneLoads();
        UpdateInput(dt, timeScale);
        // While the game script compiles on another thread its context is not touched here.
        if (!m_scriptCompiling)
            m_scriptContext.Tick(dt);
        Tick(dt, timeScale);
        DrainEvents();
    }

    GameSet::GameSet(core::Allocator* allocator) : m_allocator(allocator), m_embedded(allocator), m_extra(allocator) {}

    GameSet::~GameSet()
    {
        // Added games are destroyed from the newest to the oldest, ahead of the embedded one.
        while (!m_extra.IsEmpty())
            m_extra.PopBack();
    }

    Game& GameSet::AddGame(bool hidden)
    {
        core::UniquePtr<Game> game = core::MakeUnique<Game>(m_allocator, m_allocator);
        core::FormatBuffer name(m_allocator);
        // The number only goes up, so a name is not given again after its game was removed.
        name.AppendFormat("Game {}", m_nextNumber++);
        game->SetName(name.View());
        game->SetHidden(hidden);
        m_extra.PushBack(std::move(game));
        // Each game has its own allocation, so the reference stays valid when the array grows,
        // until RemoveGame or the set's end.
        return *m_extra.Back();
    }

    bool GameSet::RemoveGame(Game* game)
    {
        // The embedded game is a member of the set and cannot be removed; it answers false, as
        // null and games of another set do.
        if (game == nullptr || game == &m_embedded)
            return false;
        for (usize i = 0; i < m_extra.Size(); ++i)
        {
            if (m_extra[i].Get() != game)
                continue;
            // The session closes before the scenes it serves are destroyed.
            game->StopNetworking();
            game->Scenes().DestroyAll();
            game->SetCurrentScene(nullptr);
            game->ScriptContext().Teardown();
            m_extra.RemoveAt(i);
            return true;
        }
        return false;
    }

    // Writes the saves and stops nothing: the games can go on running afterwards.
    void GameSet::Suspend()
    {
        m_embedded.Save().Flush();
        for (core::UniquePtr<Game>& game : m_extra)
            game->Save().Flush();
    }

    void GameSet::Shutdown()
    {
        auto shut = [](Game& game) {
            game.StopNetworking();
            game.Scenes().DestroyAll();
            game.SetCurrentScene(nullptr);
            game.ScriptContext().Teardown();
            // Flushed last, so that values changed during the teardown still reach the file. The
            // added games stay in the list until the set is destroyed.
            game.Save().Flush();
        };
        shut(m_embedded);
        for (core::UniquePtr<Game>& game : m_extra)
            shut(*game);
    }

    void GameSet::Frame(f32 dt, f32 timeScale)
    {
        // The embedded game runs first, then the others in the order they were added. The loop
        // walks m_extra directly, so no game may be added or removed from inside a frame.
        m_embedded.Frame(dt, timeScale);
        for (core::UniquePtr<Game>& game : m_extra)
            game->Frame(dt, timeScale);
    }
} // namespace runtime
