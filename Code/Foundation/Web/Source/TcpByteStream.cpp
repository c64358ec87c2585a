/*
 * Adapts a non-blocking TCP socket to the ByteStream interface, queuing outgoing bytes until the
 * socket takes them. Pump drives it: it finishes the connect, then flushes the queue. Until a Pump
 * has seen the connect succeed, Write only queues and Read returns 0, even for a socket that was
 * accepted. Failure is permanent: once m_failed is set, Pump returns false and Read and Write
 * return -1.
 */
#include "Web/ByteStream.h"

#include "ByteBuffer.h"

namespace web
{
    namespace
    {
        class TcpByteStream final : public ByteStream
        {
        public:
            explicit TcpByteStream(net::TcpStream&& socket) : m_socket(std::move(socket)) {}

            bool Pump() override
            {
                if (m_failed)
                    return false;
                i32 connect = PollConnect();
                if (connect < 0)
                    return Fail("the connection could not be made");
                // Still connecting counts as alive; queued bytes wait for a later Pump.
                if (connect == 0)
                    return true;
                if (!Flush())
                    return Fail("the connection closed while sending");
                return !m_failed;
            }

            bool IsOpen() const override { return m_connected && !m_failed; }

            // Takes all of the data or fails the stream, so a non-negative result is the full size
            // even when the socket has taken only part. The limit counts unsent bytes only, not
            // the sent ones still at the front of the buffer.
            i64 Write(core::Span<const u8> data) override
            {
                if (m_failed)
                    return -1;
                usize unsent = m_sendBuffer.Size() - m_sendPos;
                if (unsent + data.Size() > kMaxUnsentBytes)
                {
                    Fail(core::WideString::Format("the peer stopped reading ({} bytes unsent)", static_cast<u64>(unsent)));
                    return -1;
                }
                detail::AppendBytes(m_sendBuffer, data.Data(), data.Size());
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
                if (!m_connected)
                    return 0;
                i64 count = m_socket.Receive(buffer);
                if (count < 0)
                    m_failed = true;
                return count;
            }

            // Makes one last attempt to send; what the socket does not take then is lost. Setting
            // m_failed turns later calls away without recording an error text.
            void Close() override
            {
                if (m_connected)
                    Flush();
                m_socket.Close();
                m_failed = true;
            }

            core::StringView LastError() const override { return m_error.View(); }

        private:
            // Keeps the first failure's text and returns false, so that Pump can fail and return
            // in one statement.
            bool Fail(core::WideString text)
            {
                if (!m_failed && m_error.IsEmpty())
                    m_error = std::move(text);
                m_failed = true;
                return false;
            }

            // Gives 1 when connected, 0 while pending and a negative value on failure. Success is
            // remembered, so the socket is not asked again.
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

            bool Flush()
            {
                while (m_sendPos < m_sendBuffer.Size())
                {
                    i64 sent = m_socket.Send(core::Span<const u8>(m_sendBuffer.Data() + m_sendPos, m_sendBuffer.Size() - m_sendPos));
                    if (sent < 0)
                        return false;
                    // The socket takes no more for now; the rest stays queued and this is no
                    // failure.
                    if (sent == 0)
                        break;
                    m_sendPos += static_cast<usize>(sent);
                }
                if (m_sendPos == m_sendBuffer.Size())
                {
                    m_sendBuffer.Clear();
                    m_sendPos = 0;
                }
                else if (m_sendPos >= 65536 && m_sendPos * 2 >= m_sendBuffer.Size())
                {
                    // Moving the rest only once at least half is sent keeps the copying below the
                    // bytes sent: at 70000 of 100000 the last 30000 move, at 70000 of 200000
                    // nothing does.
                    detail::DropFront(m_sendBuffer, m_sendPos);
                    m_sendPos = 0;
                }
                return true;
            }

            net::TcpStream m_socket;
            core::Array<u8> m_sendBuffer;
            // Bytes of m_sendBuffer before this index are already sent; it never passes the
            // buffer's size.
            usize m_sendPos = 0;
            bool m_connected = false;
            bool m_failed = false;
            core::WideString m_error;
        };
    } // namespace

    core::UniquePtr<ByteStream> MakeTcpByteStream(core::Allocator* allocator, net::TcpStream&& socket)
    {
        return core::MakeUnique<TcpByteStream>(allocator, std::move(socket));
    }
} // namespace web
