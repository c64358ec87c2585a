#include "Runtime/HttpClientSlot.h"

namespace runtime
{
    void HttpClientSlot::SetFactory(Factory&& factory)
    {
        if (&factory == &m_factory)
            return;
        m_factory = std::move(factory);
    }

    HttpClient* HttpClientSlot::Client()
    {
        if (m_client.Get() == nullptr && m_factory)
            m_client = m_factory();
        return m_client.Get();
    }

    void HttpClientSlot::Update()
    {
        if (m_client.Get() != nullptr)
            m_client->Update();
    }

    void HttpClientSlot::Reset()
    {
        m_client.Reset();
    }

    u32 HttpClientSlot::OpenRequests() const
    {
        return m_client.Get() != nullptr ? m_client->OpenRequests() : 0;
    }
} // namespace runtime
