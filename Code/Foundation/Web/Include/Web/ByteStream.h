#pragma once
// Connected, non-blocking byte pipes that the web layer polls; the owner calls Pump regularly and
// Read only hands out what has already arrived.

#include "Core/Containers/Array.h"
#include "Core/Memory/Allocator.h"
#include "Net/TcpStream.h"
#include "Web/Tls.h"

namespace web
{
    // The most bytes that may wait unsent before a stream fails.
    constexpr usize kMaxUnsentBytes = 8388608;

    // One ordered connection; records its first failure as a text.
    class ByteStream
    {
    public:
        virtual ~ByteStream() = default;
        // Advances the connect, moves data, flushes; false once the stream can no longer be used.
        virtual bool Pump() = 0;
        virtual bool IsOpen() const = 0;
        // The whole count on success, -1 on failure; data is never partly accepted.
        virtual i64 Write(core::Span<const u8> data) = 0;
        // Bytes read (> 0), 0 when nothing is there now, -1 when failed or the peer closed.
        virtual i64 Read(core::Span<u8> buffer) = 0;
        // Flushes what can go out now, closes the connection and ends the stream's use.
        virtual void Close() = 0;
        // The recorded failure text; empty when the peer simply closed.
        virtual core::StringView LastError() const = 0;
        // True once the stream ended without its protocol's closing word (over TLS, a TCP end or a
        // failure with no close_notify before it), so what ran to that end may have been cut short.
        virtual bool EndedEarly() const { return false; }
        // Waits up to timeoutMs for the stream to have work (bytes to read, a connect to finish,
        // room for what waits unsent); returns at once when it already has some.
        virtual void WaitForWork(u32 timeoutMs) { static_cast<void>(timeoutMs); }
    };

    // A stream over a plain TCP connection that may still be connecting; takes the socket over.
    core::UniquePtr<ByteStream> MakeTcpByteStream(core::Allocator* allocator, net::TcpStream&& socket);
    // A stream running the TLS connection over the TCP connection; takes both over.
    core::UniquePtr<ByteStream> MakeTlsByteStream(core::Allocator* allocator, net::TcpStream&& socket, core::UniquePtr<TlsStream>&& tls);
} // namespace web
