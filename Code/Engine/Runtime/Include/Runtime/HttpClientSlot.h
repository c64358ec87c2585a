#pragma once
// HttpClientSlot: the run's HTTP client, made on first use by a factory the Game installs.

#include "Core/Function.h"
#include "Core/Memory/Allocator.h"

namespace runtime
{
    // What the run needs of an HTTP client: its per-frame delivery and its open request count.
    class HttpClient
    {
    public:
        virtual ~HttpClient() = default;
        // Delivers the responses finished since the last frame.
        virtual void Update() = 0;
        virtual u32 OpenRequests() const = 0;
    };

    // The factory and the client it made (owned, freed through its allocator).
    class HttpClientSlot
    {
    public:
        using Factory = core::Function<core::UniquePtr<HttpClient>()>;

        HttpClientSlot() = default;
        HttpClientSlot(const HttpClientSlot&) = delete;
        HttpClientSlot& operator=(const HttpClientSlot&) = delete;

        // Replaces the factory; the client already made stays.
        void SetFactory(Factory&& factory);
        // The client, made by the factory when there is none; null when no factory or it made none.
        HttpClient* Client();
        // The client's per-frame delivery; nothing without a client.
        void Update();
        // Destroys the client; the factory stays, so the next Client makes a new one.
        void Reset();
        // The client's open requests, 0 without a client.
        u32 OpenRequests() const;
        bool HasClient() const { return m_client.Get() != nullptr; }

    private:
        Factory m_factory;
        core::UniquePtr<HttpClient> m_client;
    };
} // namespace runtime
