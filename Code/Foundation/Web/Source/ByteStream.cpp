/*
 * Wraps a TCP socket, plain or under TLS, as a ByteStream that its owner drives by calling Pump.
 * Pump finishes the connect and then moves queued bytes out; the TLS stream also receives there,
 * while the plain one receives in Read. Written bytes wait in m_sendBuffer from m_sendPos on, so
 * Write may be called before the connection is up. Once m_failed is set no further bytes are sent,
 * and Pump returns false from then on.
 */
#include "Web/ByteStream.h"

#include "ByteBuffer.h"
#include "Core/Platform/SocketWait.h"

namespace web
{
    namespace
    {
        // Read goes straight to the socket with no receive buffer between, so after a failure
        // there is nothing left to drain.
        class TcpByteStream final : public ByteStream
        {
        public:
            explicit TcpByteStream(net::TcpStream&& socket) : m_socket(std::move(socket)) {}

            bool Pump() override
            {
                if (m_failed)
                    return false;
                // Three outcomes: negative is a failed connect, 0 is still under way, which is no
                // error and leaves the stream alive, and 1 lets the queue go out.
                i32 connect = PollConnect();
                if (connect < 0)
                    return Fail("the connection could not be made");
                if (connect == 0)
                    return true;
                if (!Flush())
                    return Fail("the connection closed while sending");
                return !m_failed;
            }

            bool IsOpen() const override { return m_connected && !m_failed; }

            i64 Write(core::Span<const u8> data) override
            {
                if (m_failed)
                    return -1;
                // m_sendPos marks the first byte not sent yet: with 1000 bytes queued and 600
                // gone, 400 are unsent.
                usize unsent = m_sendBuffer.Size() - m_sendPos;
                // Tested before the append, so a refused write leaves nothing half queued. Bytes
                // written before the connect count too, which makes this the largest first write
                // the stream takes.
                if (unsent + data.Size() > kMaxUnsentBytes)
                {
                    Fail(core::WideString::Format("the peer stopped reading ({} bytes unsent)", static_cast<u64>(unsent)));
                    return -1;
                }
                detail::AppendBytes(m_sendBuffer, data.Data(), data.Size());
                // Before the connect the bytes only wait; the Pump that sees it finish sends them.
                if (m_connected && !Flush())
                {
                    Fail("the connection closed while sending");
                    return -1;
                }
                return static_cast<i64>(data.Size());
            }

            i64 Read(core::Span<u8> buffer) override
            {
                if (m_failed)
                    return -1;
                // Not connected yet is reported as "nothing now", not as an end.
                if (!m_connected)
                    return 0;
                i64 count = m_socket.Receive(buffer);
                // No text is stored here, so LastError stays empty and the caller can tell an
                // ended connection from a failure that has something to say.
                if (count < 0)
                    m_failed = true;
                return count;
            }

            void Close() override
            {
                // One last attempt to send what is queued; its result is not looked at, and what
                // the socket does not take is dropped.
                if (m_connected)
                    Flush();
                m_socket.Close();
                m_failed = true;
            }

            core::StringView LastError() const override { return m_error.View(); }

            void WaitForWork(u32 timeoutMs) override
            {
                if (m_failed || !m_socket.IsOpen())
                    return;
                // A pending connect shows its end by the socket becoming writable, so writability
                // matters then as well as while bytes are queued.
                platform::WaitSocketReady(m_socket.Handle(), !m_connected || m_sendPos < m_sendBuffer.Size(), timeoutMs);
            }

        private:
            // Keeps the first message: later failures do not overwrite it, and none is stored once
            // m_failed is set. Returns false so Pump can return it directly.
            bool Fail(core::WideString text)
            {
                if (!m_failed && m_error.IsEmpty())
                    m_error = std::move(text);
                m_failed = true;
                return false;
            }

            i32 PollConnect()
            {
                if (m_connected)
                    return 1;
                if (!m_socket.IsOpen())
                    return -1;
                i32 state = m_socket.PollConnect();
                if (state == 1)
                    m_connected = true;
                return state;
            }

            bool Flush() { return detail::SendQueued(m_socket, m_sendBuffer, m_sendPos); }

            net::TcpStream m_socket;
            core::Array<u8> m_sendBuffer;
            usize m_sendPos = 0;
            bool m_connected = false;
            bool m_failed = false;
            core::WideString m_error;
        };
        // Ciphertext left unread by the TLS engine beyond which the pump stops receiving, so a
        // peer cannot grow our buffer faster than we decrypt it.
        constexpr usize kMaxPendingCiphertext = 262144;

        // Sits between the socket and a TLS engine that does no I/O itself: received ciphertext
        // goes in through Feed, ciphertext to send comes out through TakeOutgoing, and Read and
        // Write deal in plaintext.
        class TlsByteStream final : public ByteStream
        {
        public:
            TlsByteStream(net::TcpStream&& socket, core::UniquePtr<TlsStream>&& tls) : m_socket(std::move(socket)), m_tls(std::move(tls)) {}

            bool Pump() override
            {
                if (m_failed || TlsDead())
                    return false;
                if (!m_connected)
                {
                    if (!m_socket.IsOpen())
                        return Fail("the connection could not be made");
                    i32 state = m_socket.PollConnect();
                    if (state < 0)
                        return Fail("the connection could not be made");
                    if (state == 0)
                        return true;
                    m_connected = true;
                }
                // Sends what the engine has ready before receiving, such as the opening handshake
                // bytes, without which the peer would have nothing to answer.
                FlushTls();
                u8 buffer[16384];
                // The cap is tested before each receive, so with 262143 bytes pending one more
                // read of up to 16384 still goes in.
                while (!m_failed && m_tls->PendingCiphertext() < kMaxPendingCiphertext)
                {
                    i64 count = m_socket.Receive(core::Span<u8>(buffer, sizeof(buffer)));
                    if (count == 0)
                        break;
                    if (count < 0)
                    {
                        // The stream is marked failed, yet the bytes fed earlier stay in the
                        // engine and Read can still return them.
                        m_failed = true;
                        m_tcpEnded = true;
                        break;
                    }
                    m_tls->Feed(core::Span<const u8>(buffer, static_cast<usize>(count)));
                }
                // What was just fed may have made the engine answer, as in a handshake; without
                // this second flush the answer would wait for the next Pump.
                FlushTls();
                return !m_failed && !TlsDead();
            }

            // A TCP connection alone is not enough: the engine must have reached Open as well.
            bool IsOpen() const override { return m_connected && !m_failed && m_tls->State() == TlsState::Open; }

            i64 Write(core::Span<const u8> data) override
            {
                if (m_failed || TlsDead())
                    return -1;
                if (m_tls->Write(data) != core::ErrorCode::Ok)
                    return -1;
                FlushTls();
                // Measured after the write, unlike the plain stream, because the size of the
                // ciphertext is known only once the engine has produced it.
                usize unsent = m_sendBuffer.Size() - m_sendPos;
                if (unsent > kMaxUnsentBytes)
                {
                    Fail(core::WideString::Format("the peer stopped reading ({} bytes unsent)", static_cast<u64>(unsent)));
                    return -1;
                }
                return static_cast<i64>(data.Size());
            }

            i64 Read(core::Span<u8> buffer) override
            {
                const bool wasOpen = m_tls->State() == TlsState::Open;
                // The engine is read before any failure is checked, so plaintext that arrived
                // ahead of the connection's end is delivered first and -1 comes only when none is
                // left.
                i32 count = m_tls->Read(buffer);
                // Only a read turns an open stream Closed: the peer's close_notify came.
                if (wasOpen && m_tls->State() == TlsState::Closed)
                    m_closeNotified = true;
                if (count != 0)
                    return count;
                if (TlsDead() || m_failed)
                    return -1;
                return 0;
            }

            void Close() override
            {
                // The engine closes first so that whatever it wants to say last can be flushed
                // while the socket is still open.
                m_tls->Close();
                FlushTls();
                m_socket.Close();
                m_failed = true;
            }

            core::StringView LastError() const override { return m_error.IsEmpty() ? m_tls->LastError() : m_error.View(); }

            // Tells a cut connection from a finished one: a TCP end counts as early unless the
            // peer's close_notify was read before it.
            bool EndedEarly() const override { return !m_closeNotified && (m_tcpEnded || m_tls->State() == TlsState::Failed); }

            void WaitForWork(u32 timeoutMs) override
            {
                // Ciphertext already received can move the engine on without the socket.
                if (m_failed || TlsDead() || !m_socket.IsOpen() || m_tls->PendingCiphertext() >= kMaxPendingCiphertext)
                    return;
                platform::WaitSocketReady(m_socket.Handle(), !m_connected || m_sendPos < m_sendBuffer.Size(), timeoutMs);
            }

        private:
            bool TlsDead() const { return m_tls->State() == TlsState::Failed || m_tls->State() == TlsState::Closed; }

            bool Fail(core::WideString text)
            {
                if (!m_failed && m_error.IsEmpty())
                    m_error = std::move(text);
                m_failed = true;
                return false;
            }

            // Moves the engine's output into m_sendBuffer even before the connect, where it waits
            // in order, and sends only once connected. A send error sets m_failed without a
            // message.
            bool FlushTls()
            {
                m_tls->TakeOutgoing(m_sendBuffer);
                if (!m_connected)
                    return !m_failed;
                if (m_failed)
                    return false;
                if (!detail::SendQueued(m_socket, m_sendBuffer, m_sendPos))
                    m_failed = true;
                return !m_failed;
            }

            net::TcpStream m_socket;
            core::UniquePtr<TlsStream> m_tls;
            core::Array<u8> m_sendBuffer;
            usize m_sendPos = 0;
            bool m_connected = false;
            bool m_failed = false;
            bool m_tcpEnded = false;      // the socket reported the peer's end (or a reset)
            bool m_closeNotified = false; // the peer's close_notify was read
            core::WideString m_error;
        };
    } // namespace

    core::UniquePtr<ByteStream> MakeTlsByteStream(core::Allocator* allocator, net::TcpStream&& socket, core::UniquePtr<TlsStream>&& tls)
    {
        return core::MakeUnique<TlsByteStream>(allocator, std::move(socket), std::move(tls));
    }

    core::UniquePtr<ByteStream> MakeTcpByteStream(core::Allocator* allocator, net::TcpStream&& socket)
    {
        return core::MakeUnique<TcpByteStream>(allocator, std::move(socket));
    }
} // namespace web
