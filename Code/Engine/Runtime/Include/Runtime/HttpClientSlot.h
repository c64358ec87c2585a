#pragma once
// HttpClientSlot: the run's HTTP client, made on first use by a factory the Game installs.

#include "Core/Function.h"
#include "Core/Memory/Allocator.h"
#include "Web/HttpClient.h"

namespace runtime
{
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

    private:
        Factory m_factory;
        core::UniquePtr<web::IHttpClient> m_client;
    };
} // namespace runtime
