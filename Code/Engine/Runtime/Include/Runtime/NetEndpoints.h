#pragma once
// NetEndpoints: where a run opens, keeps and closes its network session, over a NetSession seam
// that the network module implements. It keeps what scripts registered (named handlers, join and
// leave delegates) across sessions, and postpones destroying a session released from inside one
// of the Game's guarded steps until that step has ended.

#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Core/Memory/Allocator.h"
#include "Core/RefCounted.h"
#include "Core/Reflection/Variant.h"
#include "Core/Math/Guid.h"
#include "Core/Text/String.h"
#include "Scene/Handles.h"
#include "Script/ScriptBackend.h"
#include "Web/Tls.h"

namespace core
{
    class Signal;
} // namespace core

namespace scene
{
    class Scene;
} // namespace scene

namespace runtime
{
    // A script function the network code calls back.
    using IScriptDelegate = script::IScriptDelegate;

    // The transport settings of every new session.
    struct NetSessionSettings
    {
        u16 protocolId = 56552; // begins every packet; not a port
        f32 timing[6] = {100.0f, 100.0f, 5000.0f, 20.0f, 1000.0f, 200.0f};
        i32 maxMessageBytes = 262144;
        i32 limits[3] = {1200, 64, 64};
        i32 maxQueuedReliable = 16384;
        i32 maxPeersPerIp = 4; // live peers a server takes from one address (players behind a NAT); at least 1
    };

    // Makes the entity of a networked spawn from its prefab (the network id is passed along);
    // the invalid handle when nothing was spawned.
    using NetSpawner = core::Function<scene::EntityHandle(scene::Scene*, core::Guid, u32)>;

    // One open network session (server or client).
    class NetSession
    {
    public:
        virtual ~NetSession() = default;
        virtual void SetScene(scene::Scene* scene) = 0;
        virtual void RegisterHandler(core::StringView name, core::Ref<IScriptDelegate> handler) = 0;
        virtual void SetPeerDelegates(core::Ref<IScriptDelegate> join, core::Ref<IScriptDelegate> leave) = 0;
        virtual void SetSpawner(NetSpawner&& spawner) = 0;
        // Stops serving: the session waits for its destruction.
        virtual void MarkRetired() = 0;
        virtual u16 LocalPort() const = 0;
        // The browser gateway's port, 0 without one.
        virtual u16 GatewayPort() const = 0;
    };

    // Opens sessions: the network module's entry points.
    class NetSessionOpener
    {
    public:
        virtual ~NetSessionOpener() = default;
        virtual core::UniquePtr<NetSession> OpenServer(core::Allocator* allocator, u16 port, bool dedicated,
                                                       const NetSessionSettings& settings, u16 gatewayPort) = 0;
        virtual core::UniquePtr<NetSession> Join(core::Allocator* allocator, core::StringView address, u16 port,
                                                 const NetSessionSettings& settings, web::TlsBackend* tls,
                                                 const web::TlsVerification& verification) = 0;
    };

    // The port a join uses: the address's own port when a "ws://" or "wss://" address (scheme in
    // any case) carries one, port + 1 (the gateway beside a server) for such an address without
    // one and a port in 1..65534, 80 or 443 for one without a port when the port is 0, else the
    // port given (also for a ws or wss address the join refuses).
    u16 JoinPort(core::StringView address, u16 port);

    class NetEndpoints;

    // What scripts registered for networking, applied to every session.
    struct NetHandlerBook
    {
        struct Handler
        {
            core::WideString name;
            core::Ref<IScriptDelegate> call;
        };

        NetEndpoints* endpoints = nullptr;
        core::Array<Handler> handlers;
        core::Ref<IScriptDelegate> join;
        core::Ref<IScriptDelegate> leave;
    };

    // The endpoints' interface the network module's per-frame step uses.
    class INetEndpoints
    {
    public:
        virtual ~INetEndpoints() = default;
        virtual bool StartServer(u16 port, bool dedicated) = 0;
        virtual bool Connect(core::StringView address, u16 port) = 0;
        virtual void Stop() = 0;
        virtual NetSession* Session() = 0;
    };

    class NetEndpoints final : public INetEndpoints
    {
    public:
        NetEndpoints();
        ~NetEndpoints() override;
        NetEndpoints(const NetEndpoints&) = delete;
        NetEndpoints& operator=(const NetEndpoints&) = delete;

        bool StartServer(u16 port, bool dedicated) override;
        // StartServer with these settings instead of the endpoints' own, for this session only.
        bool StartServer(u16 port, bool dedicated, const NetSessionSettings& settings);
        bool Connect(core::StringView address, u16 port) override;
        // The settings every later session opens with (a project's network settings); stock until set.
        void SetSessionSettings(const NetSessionSettings& settings) { m_settings = settings; }
        const NetSessionSettings& SessionSettings() const { return m_settings; }
        void Stop() override;
        NetSession* Session() override { return m_session.Get(); }

        // The scene the session serves.
        void SetScene(scene::Scene* scene);
        // The network module's session opener (not owned); null opens nothing.
        void SetOpener(NetSessionOpener* opener) { m_opener = opener; }
        // Asked once per opened session for the callable that spawns networked prefabs.
        void SetSpawnHook(core::Function<NetSpawner()>&& hook) { m_spawnHook = std::move(hook); }
        // Asked at each join for the TLS backend a wss join uses (not owned).
        void SetTlsProvider(core::Function<web::TlsBackend*()>&& provider) { m_tlsProvider = std::move(provider); }
        // The Game's deferred calls (not owned), which postpone destroying a released session.
        void SetDeferredQueue(core::Signal* queue) { m_deferred = queue; }
        // Adds a named handler or replaces the one of that name, also on the open session.
        void On(core::StringView name, core::Ref<IScriptDelegate> handler);
        // Replace the join or leave delegate, also on the open session.
        void OnJoin(core::Ref<IScriptDelegate> join);
        void OnLeave(core::Ref<IScriptDelegate> leave);
        NetHandlerBook& Book() { return m_book; }
        usize RetiredCount() const { return m_retired.Size(); }

    private:
        void SetUp(NetSession& session);
        void ApplyHandlers(NetSession& session);
        void ReleaseSession();
        void DestroyRetired();

        core::UniquePtr<NetSession> m_session;
        NetHandlerBook m_book;
        core::Function<NetSpawner()> m_spawnHook;
        scene::Scene* m_scene = nullptr;
        core::Function<web::TlsBackend*()> m_tlsProvider;
        core::Signal* m_deferred = nullptr;
        core::Array<core::UniquePtr<NetSession>> m_retired;
        NetSessionOpener* m_opener = nullptr;
        NetSessionSettings m_settings;
    };
} // namespace runtime
