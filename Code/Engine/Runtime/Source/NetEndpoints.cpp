/*
 * Runs at most one current network session, as server or as client, and remembers the scene,
 * handlers and delegates that scripts set, so that they outlast it. StartServer and Connect first
 * release the old session, then open a new one through the opener and pass the remembered state on
 * in SetUp. ReleaseSession destroys a session at once, or parks it while the event bus is
 * dispatching.
 */
#include "Runtime/NetEndpoints.h"

#include "Core/Log.h"
#include "Core/Runtime/EventBus.h"
#include "Web/WebSocketTransport.h"

namespace runtime
{
    // Gives the port that a join to this address will use, or the given port when the address does
    // not parse. For port 7777 the parser is offered 7778 as gateway port; 0 and 65535 have no
    // usable neighbour and are passed as they are.
    u16 JoinPort(core::StringView address, u16 port)
    {
        // Read by the join's own parser, so that what is told and tried is the port it connects to.
        const u16 gateway = port >= 1 && port <= 65534 ? static_cast<u16>(port + 1) : port;
        web::WebSocketConnectOptions options;
        if (!web::ParseJoinAddress(address, gateway, options))
            return port;
        return options.port;
    }

    NetEndpoints::NetEndpoints()
    {
        // The book points back at this object, so the object must stay at the same address.
        m_book.endpoints = this;
    }

    NetEndpoints::~NetEndpoints()
    {
        // The connected callback captures this object, so it is disconnected before anything is
        // torn down.
        if (m_deferred != nullptr)
            m_deferred->Disconnect(this);
        DestroyRetired();
        m_tlsProvider = {};
        m_spawnHook = {};
        m_book.leave.Reset();
        m_book.join.Reset();
        m_book.handlers.Clear();
        m_session.Reset();
    }

    bool NetEndpoints::StartServer(u16 port, bool dedicated) { return StartServer(port, dedicated, m_settings); }

    bool NetEndpoints::StartServer(u16 port, bool dedicated, const NetSessionSettings& settings)
    {
        // The gateway sits one port above the server, 7778 for 7777. Port 0 or 65535 gives gateway
        // 0.
        const u16 gateway = port >= 1 && port <= 65534 ? static_cast<u16>(port + 1) : 0;
        // The old session goes before the new one is tried, so a failed start leaves no session at
        // all.
        ReleaseSession();
        if (m_opener != nullptr)
            m_session = m_opener->OpenServer(core::DefaultAllocator(), port, dedicated, settings, gateway);
        if (!m_session)
        {
            core::Log(core::LogLevel::Error, "App", "failed to open a server socket on port {}", port);
            return false;
        }
        SetUp(*m_session);
        if (m_session->GatewayPort() != 0)
            core::Log(core::LogLevel::Info, "App", "server listening on port {} (browser gateway ws://:{})",
                      m_session->LocalPort(), m_session->GatewayPort());
        else
            core::Log(core::LogLevel::Info, "App", "server listening on port {}", m_session->LocalPort());
        return true;
    }

    bool NetEndpoints::Connect(core::StringView address, u16 port)
    {
        // Replaces the given port for both the join and the log line, so that the two agree.
        const u16 used = JoinPort(address, port);
        ReleaseSession();
        // A wss join checks the server against the system's roots.
        web::TlsVerification verification;
        // Asked anew on each connect; without a provider, the join gets a null backend.
        web::TlsBackend* tls = m_tlsProvider ? m_tlsProvider() : nullptr;
        if (m_opener != nullptr)
            m_session = m_opener->Join(core::DefaultAllocator(), address, used, m_settings, tls, verification);
        if (!m_session)
        {
            core::Log(core::LogLevel::Error, "App", "failed to open a client socket");
            return false;
        }
        SetUp(*m_session);
        core::Log(core::LogLevel::Info, "App", "connecting to {}:{}", address, used);
        return true;
    }

    void NetEndpoints::Stop()
    {
        if (m_session)
            core::Log(core::LogLevel::Info, "App", "networking stopped");
        ReleaseSession();
    }

    void NetEndpoints::SetScene(scene::Scene* scene)
    {
        if (scene == m_scene)
            return;
        // Kept even when no session is running, since SetUp hands it to the next one.
        m_scene = scene;
        if (m_session)
            m_session->SetScene(scene);
    }

    // Keeps one entry per name: a second call with the same name replaces the first handler. A
    // running session is told at once, later ones through ApplyHandlers.
    void NetEndpoints::On(core::StringView name, core::Ref<IScriptDelegate> handler)
    {
        bool replaced = false;
        for (NetHandlerBook::Handler& entry : m_book.handlers)
        {
            if (entry.name.View() == name)
            {
                entry.call = handler;
                replaced = true;
            }
        }
        if (!replaced)
            m_book.handlers.PushBack(NetHandlerBook::Handler{core::WideString(name), handler});
        if (m_session)
            m_session->RegisterHandler(name, handler);
    }

    void NetEndpoints::OnJoin(core::Ref<IScriptDelegate> join)
    {
        m_book.join = join;
        // The session takes both delegates together, so the unchanged one is passed along too.
        if (m_session)
            m_session->SetPeerDelegates(m_book.join, m_book.leave);
    }

    void NetEndpoints::OnLeave(core::Ref<IScriptDelegate> leave)
    {
        m_book.leave = leave;
        if (m_session)
            m_session->SetPeerDelegates(m_book.join, m_book.leave);
    }

    // Every new session must pass through here after opening, or it would run without the scene
    // and handlers set earlier.
    void NetEndpoints::SetUp(NetSession& session)
    {
        session.SetScene(m_scene);
        ApplyHandlers(session);
        if (m_spawnHook)
            session.SetSpawner(m_spawnHook());
    }

    void NetEndpoints::ApplyHandlers(NetSession& session)
    {
        for (NetHandlerBook::Handler& entry : m_book.handlers)
            session.RegisterHandler(entry.name.View(), entry.call);
        session.SetPeerDelegates(m_book.join, m_book.leave);
    }

    void NetEndpoints::ReleaseSession()
    {
        if (!m_session)
            return;
        // Outside a dispatch nothing needs to wait. During one, the call may come from a handler
        // that the session itself is running, so destroying it here could free an object still in
        // use further up the stack.
        if (m_deferred == nullptr || !m_deferred->IsDispatching())
        {
            m_session.Reset();
            return;
        }
        m_session->MarkRetired();
        // Read before the push: only the first parked session connects the callback, which then
        // destroys all those parked by that time.
        const bool first = m_retired.IsEmpty();
        m_retired.PushBack(std::move(m_session));
        m_session = core::UniquePtr<NetSession>();
        if (first)
            m_deferred->Connect(this, [this] { DestroyRetired(); });
    }

    void NetEndpoints::DestroyRetired()
    {
        for (core::UniquePtr<NetSession>& session : m_retired)
            session.Reset();
        // An empty list makes the next parked session count as first again, so it connects the
        // callback anew.
        m_retired.Clear();
    }
} // namespace runtime
