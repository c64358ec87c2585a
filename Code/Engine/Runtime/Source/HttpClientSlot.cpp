#include "Runtime/HttpClientSlot.h"

namespace runtime
{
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

    u64 HttpClientSlot::OpenRequests()
    {
        return m_client.Get() != nullptr ? m_client->ActiveCount() : 0;
    }
} // namespace runtime
