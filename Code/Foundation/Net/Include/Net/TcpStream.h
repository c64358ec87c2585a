#pragma once
// Owning handles over non-blocking IPv4 TCP sockets, and the same operations over raw handles.
// Nothing here waits: a connect is started and then polled, and a read with nothing to give says so.

#include "Core/Containers/Span.h"
#include "Core/Text/String.h"

namespace net
{
    // One connected or connecting TCP connection; holds one start of the socket library when
    // made by Connect or Accept. Move-only.
    class TcpStream
    {
    public:
        TcpStream() = default;
        // Takes the handle and the flag saying whether it holds a library start.
        TcpStream(i64 handle, bool ownsStart) : m_handle(handle), m_ownsStart(ownsStart) {}
        TcpStream(TcpStream&& other) noexcept;
        TcpStream& operator=(TcpStream&& other) noexcept;
        TcpStream(const TcpStream&) = delete;
        TcpStream& operator=(const TcpStream&) = delete;
        ~TcpStream() { Close(); }

        // Resolves the host (IPv4 only) and starts a non-blocking connect.
        static TcpStream Connect(core::StringView host, u16 port);
        // 1 connected, 0 still connecting, -1 failed or no socket.
        i32 PollConnect() const;
        bool IsOpen() const { return m_handle != -1; }
        // Bytes read (> 0); 0 when nothing is there now; -1 when the peer closed, on error or
        // without a socket.
        i64 Receive(core::Span<u8> buffer);
        // Bytes accepted (0 when it would block); -1 on error or without a socket.
        i64 Send(core::Span<const u8> data);
        // Closes the socket and gives back the library start; a second call does nothing.
        void Close();
        i64 Handle() const { return m_handle; }
        bool OwnsStart() const { return m_ownsStart; }

    private:
        i64 m_handle = -1;
        bool m_ownsStart = false;
    };

    // A listening TCP socket that hands out accepted connections; holds one library start from
    // construction to destruction. Neither copied nor moved.
    class TcpListener
    {
    public:
        // Listens on the port (0: the system chooses) on 127.0.0.1 or on every interface; check IsOpen.
        TcpListener(u16 port, bool loopbackOnly);
        ~TcpListener();
        TcpListener(const TcpListener&) = delete;
        TcpListener& operator=(const TcpListener&) = delete;

        // The next pending connection, or a closed stream without a start when none is waiting;
        // the peer's IPv4 address (host order) into outAddress when given.
        TcpStream Accept(u32* outAddress = nullptr);
        bool IsOpen() const { return m_handle != -1; }
        // The bound port; 0 when the socket did not open.
        u16 Port() const { return m_port; }
        // The bound IPv4 address in host order (0x7F000001 or 0); 0 when the socket did not open.
        u32 Address() const { return m_address; }
        i64 Handle() const { return m_handle; }

    private:
        i64 m_handle = -1;
        u16 m_port = 0;
        u32 m_address = 0;
    };

    // The raw-handle forms, each forwarding to the platform's socket operation.
    namespace tcp
    {
        bool Startup();
        void Cleanup();
        i64 Listen(u16 port, bool loopbackOnly, u16* outPort, u32* outAddress);
        i64 Accept(i64 listener, u32* outAddress, u16* outPort);
        i64 Connect(u32 address, u16 port);
        i32 PollConnect(i64 handle);
        i64 Receive(i64 handle, void* buffer, i32 size);
        i64 Send(i64 handle, const void* data, i32 size);
        void Close(i64 handle);
    } // namespace tcp
} // namespace net
