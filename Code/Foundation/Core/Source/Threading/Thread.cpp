/*
 * Ties a platform thread handle to an owning object, with m_joinable true for as long as the
 * handle is held. Join and Detach each give the handle up and clear both fields, so calling either
 * again returns at once. Thread names are kept apart from the object, in thread-local storage that
 * each thread sets for itself.
 */
#include "Core/Threading/Thread.h"

#include <cstring>

namespace core
{
    namespace
    {
        constexpr usize kMaxThreadName = 31;

        thread_local char t_threadName[kMaxThreadName + 1] = {};
        thread_local u64 t_threadNameLength = 0;
    } // namespace

    Thread& Thread::operator=(Thread&& other)
    {
        if (this == &other)
            return *this;
        if (!CORE_CHECK_MSG(!m_joinable, "Thread overwritten while still joinable"))
            platform::CloseThread(m_handle); // the overwritten thread runs on, released
        m_handle = other.m_handle;
        m_joinable = other.m_joinable;
        // Emptying other leaves one owner per handle; otherwise its destructor would assert and
        // close the handle held here.
        other.m_handle = nullptr;
        other.m_joinable = false;
        return *this;
    }

    Thread::~Thread()
    {
        if (m_joinable)
        {
            CORE_ASSERT_MSG(false, "Thread destroyed while still joinable; call Join or Detach");
            // The thread runs on; only our hold on it ends.
            platform::CloseThread(m_handle);
            m_handle = nullptr;
            m_joinable = false;
        }
    }

    void Thread::Join()
    {
        if (!m_joinable)
            return;
        platform::JoinThread(m_handle);
        m_handle = nullptr;
        m_joinable = false;
    }

    void Thread::Detach()
    {
        if (!m_joinable)
            return;
        platform::CloseThread(m_handle);
        m_handle = nullptr;
        m_joinable = false;
    }

    u64 Thread::CurrentId()
    {
        return platform::CurrentThreadId();
    }

    void Thread::Yield()
    {
        platform::Yield();
    }

    void SetCurrentThreadName(StringView name)
    {
        // A 40-byte name keeps its first 31 bytes, leaving the last slot for the terminator.
        usize length = name.Size() < kMaxThreadName ? name.Size() : kMaxThreadName;
        if (length > 0)
            std::memcpy(t_threadName, name.Data(), length);
        t_threadName[length] = '\0';
        t_threadNameLength = length;
    }

    // The view points into the calling thread's own buffer, so a later SetCurrentThreadName on
    // that thread changes what it shows.
    StringView CurrentThreadName()
    {
        return StringView(t_threadName, static_cast<usize>(t_threadNameLength));
    }
} // namespace core
