// Plays the input as the far end of both WebSocket sides over in-memory streams: the first byte
// picks the side and the piece sizes, the rest arrives in pieces. A client transport must either
// stay open or fail with a text and never hand out more than the input carried; the gateway's
// server must never hold a message larger than a frame may be. Each side runs twice, once with
// every read handing all it can and once in pieces of up to 16 KiB between empty reads, and both
// runs must hand out the same messages and end the same way.
#include "FuzzSupport.h"
#include "Web/WebSocketGateway.h"
#include "Web/WebSocket.h"
#include "Web/WebSocketTransport.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
    void Check(bool condition)
    {
        if (!condition)
            std::abort();
    }

    // A connected stream whose incoming bytes the harness supplies, in pieces of at most `most`
    // bytes (0: each read hands all it can, never nothing); what is written is counted.
    class MemoryStream final : public web::ByteStream
    {
    public:
        MemoryStream(const u8* data, size_t size, u32 step, size_t most) : m_data(data, data + size), m_step(step), m_most(most) {}

        bool Pump() override { return !m_closed; }
        bool IsOpen() const override { return !m_closed; }
        i64 Write(core::Span<const u8> data) override
        {
            if (m_closed)
                return -1;
            if (m_firstWrite.empty())
                m_firstWrite.assign(reinterpret_cast<const char*>(data.Data()), data.Size());
            m_written += data.Size();
            return static_cast<i64>(data.Size());
        }
        i64 Read(core::Span<u8> buffer) override
        {
            if (m_closed)
                return -1;
            if (m_at == m_data.size())
                return m_endsClosed ? -1 : 0;
            size_t piece = m_data.size() - m_at;
            if (m_most != 0)
            {
                // Alternate between handing a piece and handing nothing, as a socket would.
                m_step = m_step * 1103515245u + 12345u;
                if (((m_step >> 16) & 3) == 0)
                    return 0;
                piece = 1 + (m_step >> 18) % m_most;
            }
            if (piece > m_data.size() - m_at)
                piece = m_data.size() - m_at;
            if (piece > buffer.Size())
                piece = buffer.Size();
            for (size_t i = 0; i < piece; ++i)
                buffer[i] = m_data[m_at + i];
            m_at += piece;
            return static_cast<i64>(piece);
        }
        void Close() override { m_closed = true; }
        core::StringView LastError() const override { return {}; }

        void EndClosed() { m_endsClosed = true; }
        // Puts bytes in front of what is still to come.
        void Prepend(const std::string& bytes) { m_data.insert(m_data.begin() + static_cast<std::ptrdiff_t>(m_at), bytes.begin(), bytes.end()); }
        const std::string& FirstWrite() const { return m_firstWrite; }
        bool Drained() const { return m_at == m_data.size(); }

    private:
        std::vector<u8> m_data;
        std::string m_firstWrite;
        size_t m_at = 0;
        u32 m_step;
        size_t m_most;
        u64 m_written = 0;
        bool m_closed = false;
        bool m_endsClosed = false;
    };

    // What one run handed out and how it ended; empty when the input was not all read.
    void AppendPayload(std::string& record, const core::Array<u8>& payload)
    {
        record += std::to_string(payload.Size()) + ":";
        record.append(reinterpret_cast<const char*>(payload.Data()), payload.Size());
    }

    std::string AsClient(const u8* data, size_t size, u32 step, size_t most)
    {
        core::UniquePtr<MemoryStream> stream = core::MakeUnique<MemoryStream>(core::DefaultAllocator(), data, size, step, most);
        MemoryStream* raw = stream.Get();
        if ((step & 1) != 0)
            raw->EndClosed();
        web::WebSocketConnectOptions options;
        options.host = core::StringView("127.0.0.1");
        options.port = 8081;
        web::WebSocketTransport transport(core::DefaultAllocator(), core::UniquePtr<web::ByteStream>(std::move(stream)), options);
        // The key is fresh each time; with this bit the harness answers it, so the input reaches the frames.
        if ((step & 4) != 0)
        {
            const std::string& request = raw->FirstWrite();
            const std::string name = "Sec-WebSocket-Key: ";
            const size_t at = request.find(name);
            if (at != std::string::npos)
            {
                const size_t from = at + name.size();
                const std::string key = request.substr(from, request.find('\r', from) - from);
                core::Array<u8> reply = web::MakeSwitchingProtocolsReply(core::StringView(key.data(), key.size()));
                raw->Prepend(std::string(reply.begin(), reply.end()));
            }
        }
        transport.Send(net::NetAddress{}, core::Span<const u8>(data, size < 16 ? size : 16));
        net::NetAddress from;
        core::Array<u8> buffer;
        u64 handedOut = 0;
        std::string record;
        for (int pass = 0; pass < 4096 && !raw->Drained(); ++pass)
        {
            while (transport.Receive(from, buffer))
            {
                Check(from.value == web::WebSocketTransport::kServerAddress);
                handedOut += buffer.Size();
                Check(buffer.Size() <= web::kMaxWebSocketPayload);
                AppendPayload(record, buffer);
            }
        }
        const bool drained = raw->Drained() || !transport.IsOpen();
        while (transport.Receive(from, buffer))
        {
            handedOut += buffer.Size();
            AppendPayload(record, buffer);
        }
        Check(handedOut <= size); // the harness's own 101 carries no datagram
        Check(transport.IsOpen() == transport.ErrorText().IsEmpty());
        record += "|" + std::string(transport.ErrorText().Data(), transport.ErrorText().Size());
        if (transport.IsReady())
            transport.Send(net::NetAddress{}, core::Span<const u8>(data, size < 8 ? size : 8));
        return drained ? record : std::string();
    }

    std::string AsBrowser(const u8* data, size_t size, u32 step, size_t most)
    {
        web::WebSocketServer server(core::DefaultAllocator(), 0, nullptr, nullptr, true);
        core::UniquePtr<MemoryStream> stream = core::MakeUnique<MemoryStream>(core::DefaultAllocator(), data, size, step, most);
        MemoryStream* raw = stream.Get();
        if ((step & 2) != 0)
            raw->EndClosed();
        const u32 id = server.Adopt(core::UniquePtr<web::ByteStream>(std::move(stream)));
        Check(id == 1);
        u64 taken = 0;
        std::string record;
        // A few polls past the last byte, so what it carried is read whatever the pieces were.
        int after = 0;
        for (int pass = 0; pass < 4096 && server.ConnectionCount() == 1 && after < 4; ++pass)
        {
            after += raw->Drained() ? 1 : 0;
            server.Poll();
            u32 from = 0;
            core::Array<u8> payload;
            while (server.NextMessage(from, payload))
            {
                Check(from == id && payload.Size() <= web::kMaxWebSocketPayload);
                taken += payload.Size();
                AppendPayload(record, payload);
                server.SendTo(from, payload.AsSpan());
            }
        }
        // The stream is gone with its connection once the server closed it.
        const bool drained = server.ConnectionCount() == 0 || raw->Drained();
        Check(taken <= size);
        record += server.ConnectionCount() == 1 ? "|open" : "|closed";
        server.CloseById(id);
        server.Poll();
        Check(server.ConnectionCount() == 0);
        return drained ? record : std::string();
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size == 0)
        return 0;
    const u32 step = data[0];
    // Where the reads fall changes nothing either side hands out or how it ends.
    const size_t most = (step & 0x40) != 0 ? 16384 : 700;
    const bool browser = (step & 0x80) != 0;
    std::string whole = browser ? AsBrowser(data + 1, size - 1, step, 0) : AsClient(data + 1, size - 1, step, 0);
    std::string pieces = browser ? AsBrowser(data + 1, size - 1, step, most) : AsClient(data + 1, size - 1, step, most);
    if (!whole.empty() && !pieces.empty())
        Check(whole == pieces);
    return 0;
}
