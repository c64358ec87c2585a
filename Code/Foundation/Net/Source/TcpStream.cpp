/*
 * Wraps platform sockets so that each TCP object pairs its own socket-layer startup with one
 * cleanup. A stream records in m_ownsStart whether it owes a cleanup, separately from its handle,
 * where -1 means no socket. Connect and Accept take a start and hand it to the stream they return;
 * moving passes both on, and Close releases them. The tcp functions work on raw handles and leave
 * the pairing of Startup and Cleanup to the caller.
 */
#include "Net/TcpStream.h"

#include "Core/Platform/Platform.h"

namespace net
{
    // The source gives up both the handle and the start, so its own Close finds nothing to
    // release.
    TcpStream::TcpStream(TcpStream&& other) noexcept : m_handle(other.m_handle), m_ownsStart(other.m_ownsStart)
    {
        other.m_handle = -1;
        other.m_ownsStart = false;
    }

    TcpStream& TcpStream::operator=(TcpStream&& other) noexcept
    {
        // Without this check a self-move would close the very socket it is meant to keep.
        if (this == &other)
            return *this;
        Close();
        m_handle = other.m_handle;
        m_ownsStart = other.m_ownsStart;
        other.m_handle = -1;
        other.m_ownsStart = false;
        return *this;
    }

    TcpStream TcpStream::Connect(core::StringView host, u16 port)
    {
        platform::SocketsStartup();
        // A view need not end in a terminator, which ResolveHost's plain pointer argument cannot
        // convey, hence the copy.
        core::WideString terminated(host);
        u32 address = 0;
        if (!platform::ResolveHost(terminated.CStr(), &address))
        {
            // The stream returned here owns no start, so the one taken above has to be undone now.
            platform::SocketsCleanup();
            return TcpStream();
        }
        // The start passes to the stream, also when no socket could be made.
        return TcpStream(platform::Connect(address, port), true);
    }

    i32 TcpStream::PollConnect() const
    {
        return m_handle == -1 ? -1 : platform::WaitSocket(m_handle);
    }

    i64 TcpStream::Receive(core::Span<u8> buffer)
    {
        if (m_handle == -1)
            return -1;
        return platform::Receive(m_handle, buffer.Data(), buffer.Size());
    }

    i64 TcpStream::Send(core::Span<const u8> data)
    {
        if (m_handle == -1)
            return -1;
        return platform::Send(m_handle, data.Data(), data.Size());
    }

    void TcpStream::Close()
    {
        // Both parts are cleared once released, so a second Close does nothing. A stream with
        // handle -1 may still owe a cleanup.
        if (m_handle != -1)
        {
            platform::CloseSocket(m_handle);
            m_handle = -1;
        }
        if (m_ownsStart)
        {
            platform::SocketsCleanup();
            m_ownsStart = false;
        }
    }

    TcpListener::TcpListener(u16 port, bool loopbackOnly)
    {
        platform::SocketsStartup();
        u16 boundPort = 0;
        u32 boundAddress = 0;
        m_handle = platform::Listen(port, loopbackOnly, &boundPort, &boundAddress);
        // When listening fails, m_port and m_address keep their initial values.
        if (m_handle != -1)
        {
            m_port = boundPort;
            m_address = boundAddress;
        }
    }

    TcpListener::~TcpListener()
    {
        if (m_handle != -1)
            platform::CloseSocket(m_handle);
        // Runs even without a socket, because the constructor takes a start whether or not Listen
        // succeeds.
        platform::SocketsCleanup();
    }

    TcpStream TcpListener::Accept(u32* outAddress)
    {
        if (m_handle == -1)
            return TcpStream();
        i64 accepted = platform::Accept(m_handle, outAddress, nullptr);
        if (accepted == -1)
            return TcpStream();
        // The accepted stream gets a start of its own, so it can outlive the listener.
        platform::SocketsStartup();
        return TcpStream(accepted, true);
    }

    namespace tcp
    {
        bool Startup() { return platform::SocketsStartup(); }
        void Cleanup() { platform::SocketsCleanup(); }
        i64 Listen(u16 port, bool loopbackOnly, u16* outPort, u32* outAddress)
        {
            return platform::Listen(port, loopbackOnly, outPort, outAddress);
        }
        i64 Accept(i64 listener, u32* outAddress, u16* outPort) { return platform::Accept(listener, outAddress, outPort); }
        i64 Connect(u32 address, u16 port) { return platform::Connect(address, port); }
        i32 PollConnect(i64 handle) { return platform::WaitSocket(handle); }
        i64 Receive(i64 handle, void* buffer, i32 size)
        {
            // A negative size is refused before the cast, which would turn -1 into the largest
            // usize.
            return size < 0 ? -1 : platform::Receive(handle, buffer, static_cast<usize>(size));
        }
        i64 Send(i64 handle, const void* data, i32 size)
        {
            return size < 0 ? -1 : platform::Send(handle, data, static_cast<usize>(size));
        }
        void Close(i64 handle) { platform::CloseSocket(handle); }
    } // namespace tcp
} // namespace net
