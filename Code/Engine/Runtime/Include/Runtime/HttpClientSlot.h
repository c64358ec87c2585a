#pragma once
// HttpClientSlot: the run's HTTP client, made on first use by a factory the Game installs.

#include "Core/Function.h"
#include "Core/Memory/Allocator.h"
#include "Core/RefCounted.h"
#include "Web/HttpClient.h"

#include <atomic>

namespace runtime
{
    // What a run's scripts hold in open requests: how many and the bytes of their head texts and
    // bodies, taken when a script's request is queued and given back when it ends (its completion
    // ran, it was cancelled, or it was dropped with the client). A client may drop a request on
    // its worker, so the counts are atomic; only the main thread takes.
    class ScriptHttpLedger final : public core::RefCounted
    {
    public:
        u64 Requests() const { return m_requests.load(); }
        usize Bytes() const { return m_bytes.load(); }
        // Takes one request of `bytes` when at most `maxRequests` - 1 are open and `bytes` more fit
        // under `maxBytes`; false, taking nothing, otherwise.
        bool TryTake(usize bytes, u64 maxRequests, usize maxBytes);
        // Gives back one request of `bytes`.
        void Give(usize bytes);

    private:
        std::atomic<u64> m_requests{0};
        std::atomic<usize> m_bytes{0};
    };

    // The factory and the client it made (owned, freed through its allocator).
    class HttpClientSlot
    {
    public:
        using Factory = core::Function<core::UniquePtr<web::IHttpClient>()>;

        HttpClientSlot() = default;
        HttpClientSlot(const HttpClientSlot&) = delete;
        HttpClientSlot& operator=(const HttpClientSlot&) = delete;

        // Replaces the factory; the client already made stays.
        void SetFactory(Factory&& factory);
        // The client, made by the factory when there is none; null when no factory or it made none.
        web::IHttpClient* Client();
        // The client's per-frame delivery (its Poll); nothing without a client.
        void Update();
        // Destroys the client; the factory stays, so the next Client makes a new one.
        void Reset();
        // The client's requests still open, 0 without a client.
        u64 OpenRequests();
        bool HasClient() const { return m_client.Get() != nullptr; }
        // What the run's scripts hold in open requests; shared with each request's completion.
        const core::Ref<ScriptHttpLedger>& ScriptRequests() const { return m_scriptRequests; }

    private:
        core::Ref<ScriptHttpLedger> m_scriptRequests = core::MakeRef<ScriptHttpLedger>(core::DefaultAllocator());
        Factory m_factory;
        core::UniquePtr<web::IHttpClient> m_client;
    };
} // namespace runtime
