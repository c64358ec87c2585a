#pragma once
// What both TLS providers' streams share: the ciphertext buffers the library's I/O callbacks read
// and fill, the plaintext kept while handshaking, the state and the failure text.

#include "Web/Tls.h"

#include "ByteBuffer.h"

namespace web::detail
{
    class BufferedTlsStream : public TlsStream
    {
    public:
        core::ErrorCode Feed(core::Span<const u8> ciphertext) override
        {
            if (m_state == TlsState::Failed)
                return core::ErrorCode::Internal;
            AppendBytes(m_incoming, ciphertext.Data(), ciphertext.Size());
            HandshakeStep();
            return m_state == TlsState::Failed ? core::ErrorCode::Internal : core::ErrorCode::Ok;
        }

        u64 TakeOutgoing(core::Array<u8>& out) override
        {
            u64 count = m_outgoing.Size();
            AppendBytes(out, m_outgoing.Data(), m_outgoing.Size());
            m_outgoing.Clear();
            return count;
        }

        core::ErrorCode Write(core::Span<const u8> data) override
        {
            if (m_state == TlsState::Closed || m_state == TlsState::Failed)
                return core::ErrorCode::Internal;
            if (m_state == TlsState::Handshaking)
            {
                AppendBytes(m_pendingPlaintext, data.Data(), data.Size());
                return core::ErrorCode::Ok;
            }
            return WriteThrough(data) ? core::ErrorCode::Ok : core::ErrorCode::Internal;
        }

        TlsState State() const override { return m_state; }
        core::StringView LastError() const override { return m_error.View(); }
        usize PendingCiphertext() const override { return m_incoming.Size() - m_incomingPos; }
        usize HeldCiphertext() const override { return m_incoming.Size(); }

        // Failed for good with the text; the first failure's text stays.
        void Fail(core::WideString text)
        {
            if (m_state == TlsState::Failed)
                return;
            m_state = TlsState::Failed;
            m_error = std::move(text);
        }

        // For the library's receive callback: up to `length` unread bytes into `buffer`, the read
        // front dropped once large; the count (0 when nothing is unread).
        usize TakeIncoming(void* buffer, usize length)
        {
            usize unread = m_incoming.Size() - m_incomingPos;
            usize count = length < unread ? length : unread;
            if (count == 0)
                return 0;
            std::memcpy(buffer, m_incoming.Data() + m_incomingPos, count);
            m_incomingPos += count;
            DropConsumed(m_incoming, m_incomingPos);
            return count;
        }

        // For the library's send callback: sending never blocks.
        void AppendOutgoing(const void* data, usize length) { AppendBytes(m_outgoing, data, length); }

    protected:
        // Runs the handshake on as much input as there is, when still handshaking.
        virtual void HandshakeStep() = 0;
        // Encrypts all of the data into the outgoing ciphertext; false (failed) on an error.
        virtual bool WriteThrough(core::Span<const u8> data) = 0;

        // The handshake ended: open, and what was written meanwhile goes out, in order.
        void Opened()
        {
            m_state = TlsState::Open;
            if (m_pendingPlaintext.IsEmpty())
                return;
            core::Array<u8> pending = std::move(m_pendingPlaintext);
            m_pendingPlaintext = core::Array<u8>();
            WriteThrough(pending.AsSpan());
        }

        usize Unread() const { return m_incoming.Size() - m_incomingPos; }
        // The ciphertext received and not yet consumed by the library.
        core::Span<const u8> UnreadBytes() const { return core::Span<const u8>(m_incoming.Data() + m_incomingPos, Unread()); }

        TlsState m_state = TlsState::Handshaking;

    private:
        core::Array<u8> m_incoming;
        usize m_incomingPos = 0;
        core::Array<u8> m_outgoing;
        core::Array<u8> m_pendingPlaintext;
        core::WideString m_error;
    };
} // namespace web::detail
