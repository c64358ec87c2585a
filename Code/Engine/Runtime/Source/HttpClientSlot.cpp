/*
 * Owns the HTTP client, created by the factory on first use and polled by Update, and implements
 * the ledger that bounds what scripts hold open.
 */
#include "Runtime/HttpClientSlot.h"

namespace runtime
{
    // Testing bytes against maxBytes first keeps the subtraction from wrapping: with a limit of
    // 100 and 70 held, 30 fits and 31 does not. Check and add are separate steps, so takes must
    // not run concurrently.
    bool ScriptHttpLedger::TryTake(usize bytes, u64 maxRequests, usize maxBytes)
    {
        // Gives may run meanwhile on a worker; they only lower the counts, so room seen stays room.
        if (m_requests.load() >= maxRequests || bytes > maxBytes || m_bytes.load() > maxBytes - bytes)
            return false;
        m_requests.fetch_add(1);
        m_bytes.fetch_add(bytes);
        return true;
    }

    void ScriptHttpLedger::Give(usize bytes)
    {
        m_requests.fetch_sub(1);
        m_bytes.fetch_sub(bytes);
    }

    // A client that already exists stays in use; the new factory counts only after Reset.
    void HttpClientSlot::SetFactory(Factory&& factory)
    {
        if (&factory == &m_factory)
            return;
        m_factory = std::move(factory);
    }

    web::IHttpClient* HttpClientSlot::Client()
    {
        if (m_client.Get() == nullptr && m_factory)
            m_client = m_factory();
        return m_client.Get();
    }

    void HttpClientSlot::Update()
    {
        if (m_client.Get() != nullptr)
            m_client->Poll();
    }

    void HttpClientSlot::Reset()
    {
        m_client.Reset();
    }

    // Never creates a client, unlike Client.
    u64 HttpClientSlot::OpenRequests()
    {
        return m_client.Get() != nullptr ? m_client->ActiveCount() : 0;
    }
} // namespace runtime
