/*
 * Stands in for real network sessions in tests by writing one text line per call into a shared
 * NetJournal. FakeOpener creates FakeSession objects, and both append to the same journal, so a
 * test can check the order of calls across sessions. The journal is held by reference and must
 * outlive the opener and its sessions, whose destructors still write to it.
 */
#pragma once
// Network sessions that open nothing: they record what the endpoints tell them.

#include "Runtime/NetEndpoints.h"

#include <functional>
#include <string>
#include <vector>

namespace runtimetest
{
    struct NetJournal
    {
        std::vector<std::string> lines;
        // When set, OpenServer and Join return an empty pointer, as a failed open would.
        bool refuse = false;
        // Called when a session is destroyed.
        std::function<void()> onDestroy;
    };

    class FakeSession final : public runtime::NetSession
    {
    public:
        FakeSession(NetJournal& journal, std::string name, u16 port, u16 gateway)
            : m_journal(journal), m_name(std::move(name)), m_port(port), m_gateway(gateway)
        {
        }
        ~FakeSession() override
        {
            // Written before the callback runs, so onDestroy already finds this line in the
            // journal.
            m_journal.lines.push_back(m_name + " destroyed");
            if (m_journal.onDestroy)
                m_journal.onDestroy();
        }
        void SetScene(scene::Scene* scene) override { m_journal.lines.push_back(m_name + (scene ? " scene" : " no scene")); }
        void RegisterHandler(core::StringView name, core::Ref<runtime::IScriptDelegate>) override
        {
            m_journal.lines.push_back(m_name + " handler " + std::string(name.Data(), name.Size()));
        }
        // Records which of the two delegates are set: with just a join delegate, "client1" leaves
        // "client1 delegates join -".
        void SetPeerDelegates(core::Ref<runtime::IScriptDelegate> join, core::Ref<runtime::IScriptDelegate> leave) override
        {
            m_journal.lines.push_back(m_name + " delegates " + (join ? "join" : "-") + " " + (leave ? "leave" : "-"));
        }
        void SetSpawner(runtime::NetSpawner&&) override { m_journal.lines.push_back(m_name + " spawner"); }
        void MarkRetired() override { m_journal.lines.push_back(m_name + " retired"); }
        u16 LocalPort() const override { return m_port; }
        u16 GatewayPort() const override { return m_gateway; }

    private:
        NetJournal& m_journal;
        std::string m_name;
        u16 m_port;
        u16 m_gateway;
    };

    // Numbers its sessions with one counter for servers and clients together, so a server followed
    // by a client are "server1" and "client2".
    class FakeOpener final : public runtime::NetSessionOpener
    {
    public:
        explicit FakeOpener(NetJournal& journal) : m_journal(journal) {}

        core::UniquePtr<runtime::NetSession> OpenServer(core::Allocator* allocator, u16 port, bool dedicated,
                                                        const runtime::NetSessionSettings& settings, u16 gateway) override
        {
            // Written before the refusal test, so refused attempts are recorded too. Port 7000,
            // dedicated, gateway 0 and a limit of 512 give "open server 7000 dedicated gateway 0
            // max 512".
            m_journal.lines.push_back("open server " + std::to_string(port) + (dedicated ? " dedicated" : "") +
                                      " gateway " + std::to_string(gateway) + " max " +
                                      std::to_string(settings.maxMessageBytes));
            if (m_journal.refuse)
                return {};
            // A request for port 0 is answered with 40000, so LocalPort gives a fixed non-zero
            // number to check. The counter advances only here and in Join, after the refusal test,
            // so refused attempts use up no number.
            return core::UniquePtr<runtime::NetSession>(core::MakeUnique<FakeSession>(
                allocator, m_journal, "server" + std::to_string(++m_count), port == 0 ? u16(40000) : port, gateway));
        }

        core::UniquePtr<runtime::NetSession> Join(core::Allocator* allocator, core::StringView address, u16 port,
                                                  const runtime::NetSessionSettings&, web::TlsBackend*,
                                                  const web::TlsVerification& verification) override
        {
            // The suffix " verified" appears for the SystemRoots mode alone. The settings and the
            // TLS backend are left out of the record.
            m_journal.lines.push_back("join " + std::string(address.Data(), address.Size()) + " " + std::to_string(port) +
                                      (verification.mode == web::TlsVerifyMode::SystemRoots ? " verified" : ""));
            if (m_journal.refuse)
                return {};
            // A client reports the port it joined as its local port, and 0 as its gateway port.
            return core::UniquePtr<runtime::NetSession>(
                core::MakeUnique<FakeSession>(allocator, m_journal, "client" + std::to_string(++m_count), port, u16(0)));
        }

    private:
        NetJournal& m_journal;
        int m_count = 0;
    };

    // A delegate that does nothing.
    class NoDelegate final : public runtime::IScriptDelegate
    {
    public:
        // Succeeds with an empty value whatever the arguments are.
        core::Result<core::Variant> Invoke(core::Span<core::Variant>) override { return core::Variant(); }
    };
} // namespace runtimetest
