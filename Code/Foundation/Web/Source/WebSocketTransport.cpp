/*
 * Carries datagrams to and from a server over one WebSocket connection, as the client end. A
 * constructor checks the target, connects or takes over a byte stream, and sends the HTTP upgrade
 * request. Send holds datagrams back until the server accepts the upgrade, then writes each one as
 * a masked binary frame. Receive drives the incoming side: it pumps the stream, feeds the bytes
 * first to the HTTP reader and then to the frame reader, and hands out decoded datagrams one by
 * one. The upgrade therefore advances, and runs out of time, only while the owner keeps calling
 * Receive. The state sits in Client, where the first failure is final.
 */
#include "Web/WebSocketTransport.h"

#include "ByteBuffer.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Stopwatch.h"
#include "Web/WebSocket.h"

namespace web
{
    namespace
    {
        // The answer to the upgrade carries no body worth more than this.
        constexpr u64 kUpgradeAnswerBodyLimit = 4096;
        constexpr usize kReadChunk = 4096;

        bool StartsWithIgnoreCase(core::StringView text, core::StringView prefix)
        {
            // The size test comes first so that SubStr is not asked for more than the text holds.
            return text.Size() >= prefix.Size() && EqualsIgnoreCase(text.SubStr(0, prefix.Size()), prefix);
        }

        i64 LastIndexOf(core::StringView text, char c)
        {
            // i runs one ahead of the index, so the unsigned counter can stop at 0 without
            // wrapping. "a:b:c" gives 3 for ':', and an empty text gives -1.
            for (usize i = text.Size(); i > 0; --i)
            {
                if (text[i - 1] == c)
                    return static_cast<i64>(i - 1);
            }
            return -1;
        }

        // A fresh masking key for each frame, from the system's random source.
        u32 DrawMaskKey()
        {
            u8 bytes[4] = {};
            platform::RandomBytes(bytes, sizeof(bytes));
            // The first byte lands in the top bits: 1, 2, 3, 4 become 0x01020304.
            return (u32(bytes[0]) << 24) | (u32(bytes[1]) << 16) | (u32(bytes[2]) << 8) | u32(bytes[3]);
        }
    } // namespace

    // An empty result means that both texts may be sent. Otherwise it is the finished error text
    // for the first one refused, with the host tested before the path.
    core::WideString CheckJoinTarget(core::StringView host, core::StringView path)
    {
        // The host goes into the Host line and the path into the request line: either must stay
        // one piece of one line.
        if (!IsHttpTarget(host))
            return core::WideString::Format("'{}' is not allowed in an HTTP request", host);
        if (!IsHttpTarget(path))
            return core::WideString::Format("'{}' is not allowed in an HTTP request", path);
        return core::WideString();
    }

    bool ParseJoinAddress(core::StringView text, u16 defaultPort, WebSocketConnectOptions& options, core::WideString* error)
    {
        core::WideString ignored;
        core::WideString& why = error != nullptr ? *error : ignored;
        why.Clear();
        core::StringView rest;
        if (StartsWithIgnoreCase(text, "wss://"))
        {
            options.secure = true;
            rest = text.SubStr(6, text.Size() - 6);
        }
        else if (StartsWithIgnoreCase(text, "ws://"))
        {
            options.secure = false;
            rest = text.SubStr(5, text.Size() - 5);
        }
        else
            return false;

        // Without a slash the whole rest is the authority and the path becomes "/". For
        // "host:81/a" slash is 7, which gives the authority "host:81" and the path "/a".
        usize slash = rest.Size();
        for (usize i = 0; i < rest.Size(); ++i)
        {
            if (rest[i] == '/')
            {
                slash = i;
                break;
            }
        }
        options.path = slash < rest.Size() ? core::WideString(rest.SubStr(slash, rest.Size() - slash)) : core::WideString(core::StringView("/"));
        core::StringView authority = rest.SubStr(0, slash);
        const i64 colon = LastIndexOf(authority, ':');
        core::StringView host = colon < 0 ? authority : authority.SubStr(0, static_cast<usize>(colon));
        options.host = host;
        // A default from the caller beats the scheme's own port, and a port written in the address
        // beats both.
        options.port = defaultPort != 0 ? defaultPort : (options.secure ? u16(443) : u16(80));
        if (colon >= 0)
        {
            core::StringView digits = authority.SubStr(static_cast<usize>(colon) + 1, authority.Size() - static_cast<usize>(colon) - 1);
            bool good = !digits.IsEmpty();
            u32 value = 0;
            for (usize i = 0; good && i < digits.Size(); ++i)
            {
                // Testing value before it grows keeps the sum inside u32: at most 65535 * 10 + 9 =
                // 655359. "700001" stops here at its sixth digit, while "70000" leaves the loop as
                // 70000 and is caught by the range test below.
                if (digits[i] < '0' || digits[i] > '9' || value > 65535)
                    good = false;
                else
                    value = value * 10 + static_cast<u32>(digits[i] - '0');
            }
            if (!good || value == 0 || value > 65535)
            {
                why = core::WideString::Format("'{}' has a bad port", text);
                return false;
            }
            options.port = static_cast<u16>(value);
        }
        if (host.IsEmpty())
        {
            why = core::WideString::Format("'{}' names no host", text);
            return false;
        }
        why = CheckJoinTarget(host, options.path.View());
        return why.IsEmpty();
    }

    // The connection's whole state, which moves one way: waiting for the upgrade, then upgraded,
    // then failed, or straight from waiting to failed. Nothing clears failed again. The stream
    // stays null when a constructor gives up before it has one, so the transport's methods test
    // for that.
    struct WebSocketTransport::Client
    {
        explicit Client(core::Allocator* a) : allocator(a) {}

        core::Allocator* allocator;
        core::UniquePtr<ByteStream> stream;
        core::WideString key;
        core::UniquePtr<HttpMessageReader> responseReader;
        WebSocketFrameReader frameReader{false};
        bool upgraded = false;
        bool failed = false;
        core::WideString error;
        // Datagrams sent before the upgrade, in order, with their total size in pendingBytes.
        // CheckUpgrade empties both together.
        core::Array<core::Array<u8>> pending;
        usize pendingBytes = 0;
        // Decoded datagrams; those before nextReceived have been handed out and moved from. The
        // list is cleared only once all of them are gone.
        core::Array<core::Array<u8>> received;
        usize nextReceived = 0;
        core::Stopwatch sinceStart;
        f64 upgradeTimeLimit = 10.0;
        usize readThisTick = 0; // bytes taken from the stream since the tick began
        u64 bytesRead = 0;
        bool stopped = false;   // the peer transport took its share: no more reading this tick
        bool ticked = false;    // BeginReceives was called
        core::Function<void(core::StringView)> upgradeFailed;

        // Only the first failure is kept, so a later, vaguer one cannot replace the cause. The
        // flag and the text are set before the observer runs, and the observer hears only of
        // failures that come before the upgrade.
        void Fail(core::StringView text)
        {
            if (failed)
                return;
            failed = true;
            error = text;
            if (!upgraded && upgradeFailed)
                upgradeFailed(error.View());
        }

        void FailWithStream()
        {
            core::StringView text = stream->LastError();
            Fail(text.IsEmpty() ? core::StringView("the server closed the connection") : text);
        }

        // Masks the payload with a new key, as WebSocket demands of clients. A failed write ends
        // the connection, so callers that loop over frames must look at failed after each one.
        void SendFrame(u8 opcode, core::Span<const u8> payload)
        {
            core::Array<u8> frame;
            WriteWebSocketFrame(opcode, payload, true, DrawMaskKey(), frame);
            if (stream->Write(frame.AsSpan()) < 0)
                Fail("the connection closed");
        }

        // Runs once the answer is complete and tests it against the key that Start sent. On
        // success the waiting datagrams go out at once, ahead of anything sent later.
        void CheckUpgrade()
        {
            core::WideString text;
            if (!CheckUpgradeResponse(*responseReader, key, text))
            {
                Fail(text);
                return;
            }
            // Set before the reader is dropped: Pump's byte loop tests this flag and would
            // otherwise feed a null reader.
            upgraded = true;
            responseReader.Reset();
            for (const core::Array<u8>& datagram : pending)
            {
                if (failed)
                    break;
                SendFrame(kWebSocketBinary, datagram.AsSpan());
            }
            pending.Clear();
            pendingBytes = 0;
        }

        // Decodes what follows the upgrade answer. A frame may be split over several reads, so the
        // reader keeps its state between calls and one call may yield no message or many.
        void TakeFrames(core::Span<const u8> bytes)
        {
            frameReader.Feed(bytes);
            // The frames in front of a broken one count, however the reads fell; then it is refused.
            WebSocketMessage message;
            while (!failed && frameReader.NextMessage(message))
            {
                switch (message.opcode)
                {
                case kWebSocketBinary:
                    received.PushBack(std::move(message.payload));
                    break;
                case kWebSocketClose:
                    // The reply goes out before Fail, because a failed transport sends nothing
                    // more, not even from the destructor. If this write fails, its own error text
                    // is the one that stays.
                    SendFrame(kWebSocketClose, {});
                    Fail("the server closed the connection");
                    break;
                case kWebSocketPing:
                    SendFrame(kWebSocketPong, message.payload.AsSpan());
                    break;
                case kWebSocketPong:
                    break;
                default:
                    Fail("the server sent a frame this client does not take");
                    break;
                }
            }
            // Tested after the loop, so that datagrams decoded ahead of the broken frame are
            // already in received and can still be handed out.
            if (!failed && frameReader.Failed())
            {
                SendFrame(kWebSocketClose, core::Span<const u8>(kWebSocketProtocolErrorClose, 2));
                Fail("the server sent a frame this client does not take");
            }
        }

        // One round of stream work, called by Receive when no decoded datagram is left. It ends on
        // a decoded datagram, an empty stream, the tick's read limit, StopReceiving or a failure.
        void Pump()
        {
            if (failed)
                return;
            // The result is acted on only after the loop, so a close noticed here still lets this
            // call read what has arrived.
            const bool alive = stream->Pump();
            u8 buffer[kReadChunk];
            // A pump reads only until a datagram is decoded, so that the reading ends soon after
            // the peer transport has had its share (StopReceiving).
            while (!failed && !stopped && readThisTick < kMaxReadPerTick && nextReceived >= received.Size())
            {
                // The loop condition keeps this above zero. With 1000 bytes of the tick's share
                // left, the read asks for 1000 and not 4096, so the limit is met exactly.
                const usize room = kMaxReadPerTick - readThisTick;
                const i64 count = stream->Read(core::Span<u8>(buffer, room < sizeof(buffer) ? room : sizeof(buffer)));
                if (count < 0)
                {
                    FailWithStream();
                    return;
                }
                // Zero means nothing to read for now, not the end of the stream.
                if (count == 0)
                    break;
                usize at = 0;
                const usize size = static_cast<usize>(count);
                readThisTick += size;
                bytesRead += size;
                // The answer goes in byte by byte so the frames right behind it are found exactly.
                while (!upgraded && !failed && at < size)
                {
                    const ReadStatus status = responseReader->Feed(core::Span<const u8>(buffer + at, 1));
                    ++at;
                    if (status == ReadStatus::Malformed)
                        Fail("the server's answer is not HTTP");
                    else if (status == ReadStatus::Complete)
                        CheckUpgrade();
                }
                // If one read brings 130 bytes of answer and 20 of frames, at stands at 130 here
                // and the last 20 go to the frame reader.
                if (upgraded && !failed && at < size)
                    TakeFrames(core::Span<const u8>(buffer + at, size - at));
            }
            if (!alive && !failed)
                FailWithStream();
            // Elapsed counts nanoseconds: 10500000000 becomes 10.5 and is over a limit of 10.
            if (!upgraded && !failed && static_cast<f64>(sinceStart.Elapsed()) * 1e-9 > upgradeTimeLimit)
                Fail("the server did not upgrade the connection in time (is it a WebSocket host, and ws or wss as asked?)");
        }
    };

    WebSocketTransport::WebSocketTransport(core::Allocator* allocator, const WebSocketConnectOptions& options)
        : m_client(core::MakeUnique<Client>(allocator, allocator))
    {
        m_client->upgradeTimeLimit = options.upgradeTimeout;
        // Options may come from anywhere: nothing is connected for a request that would break.
        const core::StringView path = options.path.IsEmpty() ? core::StringView("/") : options.path.View();
        // Checked before connecting, so a refused target opens no socket. The early returns here
        // leave the stream null and the reason in ErrorText.
        if (core::WideString refusal = CheckJoinTarget(options.host, path); !refusal.IsEmpty())
        {
            m_client->Fail(refusal);
            return;
        }
        if (options.secure && options.tlsBackend == nullptr)
        {
            m_client->Fail("wss needs a TLS backend, and none was given");
            return;
        }
        net::TcpStream socket = net::TcpStream::Connect(options.host, options.port);
        if (!socket.IsOpen())
        {
            m_client->Fail(core::WideString::Format("'{}' could not be found", options.host));
            return;
        }
        if (options.secure)
        {
            TlsClientSettings settings;
            settings.serverName = options.host;
            settings.verification = options.verification;
            // The upgrade is an HTTP/1.1 mechanism, so no other protocol is offered to the server.
            settings.alpn.PushBack(core::WideString(core::StringView("http/1.1")));
            settings.minVersion = TlsVersion::Tls12;
            settings.maxVersion = TlsVersion::Tls13;
            m_client->stream = MakeTlsByteStream(allocator, std::move(socket), options.tlsBackend->CreateClientStream(settings));
        }
        else
            m_client->stream = MakeTcpByteStream(allocator, std::move(socket));
        Start(options);
    }

    // Takes over a stream that is already made; options then serve only the request and its time
    // limit. The target is checked in Start.
    WebSocketTransport::WebSocketTransport(core::Allocator* allocator, core::UniquePtr<ByteStream>&& stream,
                                           const WebSocketConnectOptions& options)
        : m_client(core::MakeUnique<Client>(allocator, allocator))
    {
        m_client->upgradeTimeLimit = options.upgradeTimeout;
        m_client->stream = std::move(stream);
        if (m_client->stream.Get() == nullptr)
        {
            m_client->Fail("the connection closed before the upgrade went");
            return;
        }
        Start(options);
    }

    void WebSocketTransport::Start(const WebSocketConnectOptions& options)
    {
        Client& c = *m_client;
        // Kept in the client because CheckUpgrade needs the same key to judge the answer.
        c.key = MakeWebSocketKey();
        c.responseReader = core::MakeUnique<HttpMessageReader>(c.allocator, HttpMessageKind::Response, kUpgradeAnswerBodyLimit);
        c.responseReader->SkipInterimAnswers();
        const core::StringView path = options.path.IsEmpty() ? core::StringView("/") : options.path.View();
        if (core::WideString refusal = CheckJoinTarget(options.host, path); !refusal.IsEmpty())
        {
            c.Fail(refusal);
            return;
        }
        core::Array<u8> request;
        detail::AppendText(request, MakeUpgradeRequest(path, options.host, options.port, c.key));
        if (c.stream->Write(request.AsSpan()) < 0)
            c.Fail("the connection closed before the upgrade went");
    }

    WebSocketTransport::~WebSocketTransport()
    {
        if (m_client.Get() == nullptr || m_client->stream.Get() == nullptr)
            return;
        // A close frame makes sense only after the upgrade; before it the server still expects
        // HTTP.
        if (m_client->upgraded && !m_client->failed)
            m_client->SendFrame(kWebSocketClose, {});
        m_client->stream->Close();
    }

    void WebSocketTransport::Send(const net::NetAddress& to, core::Span<const u8> bytes)
    {
        static_cast<void>(to);
        Client& c = *m_client;
        if (c.failed || c.stream.Get() == nullptr)
            return;
        if (c.upgraded)
        {
            c.SendFrame(kWebSocketBinary, bytes);
            return;
        }
        // Datagrams may be lost; what waits for the upgrade stays within what a stream may hold unsent.
        if (c.pendingBytes + bytes.Size() > kMaxUnsentBytes)
            return;
        core::Array<u8>& copy = c.pending.EmplaceBack();
        detail::AppendBytes(copy, bytes.Data(), bytes.Size());
        c.pendingBytes += bytes.Size();
    }

    // Hands out one datagram per call, so callers repeat it until it returns false. If one read
    // decoded three, the next two calls return without touching the stream. Datagrams decoded
    // before a failure still come out after it.
    bool WebSocketTransport::Receive(net::NetAddress& from, core::Array<u8>& buffer)
    {
        Client& c = *m_client;
        if (c.nextReceived >= c.received.Size() && c.stream.Get() != nullptr)
        {
            c.received.Clear();
            c.nextReceived = 0;
            c.Pump();
        }
        if (c.nextReceived >= c.received.Size())
        {
            // For an owner that does not call BeginReceives, a false result ends the tick and
            // renews the read share.
            if (!c.ticked)
            {
                c.readThisTick = 0;
                c.stopped = false;
            }
            return false;
        }
        from = net::NetAddress{kServerAddress};
        buffer = std::move(c.received[c.nextReceived]);
        ++c.nextReceived;
        return true;
    }

    // Starts a tick with a full read share. After the first call only this method renews the
    // share, so it must then be called every tick, or reading stays stopped once the share is used
    // up.
    void WebSocketTransport::BeginReceives()
    {
        m_client->ticked = true;
        m_client->readThisTick = 0;
        m_client->stopped = false;
    }

    // Stops further reads until the next tick. Datagrams already decoded still come out of
    // Receive. There is one server, so the address does not matter.
    void WebSocketTransport::StopReceiving(const net::NetAddress& address)
    {
        static_cast<void>(address);
        m_client->stopped = true;
    }

    core::StringView WebSocketTransport::ErrorText() const
    {
        return m_client->error.View();
    }

    // Set this right after construction: a failure inside a constructor has already happened by
    // then and shows only in IsOpen and ErrorText.
    void WebSocketTransport::SetUpgradeFailureObserver(core::Function<void(core::StringView)> observer)
    {
        m_client->upgradeFailed = std::move(observer);
    }

    // True while the upgrade is still under way, unlike IsReady, which waits for the server's
    // acceptance.
    bool WebSocketTransport::IsOpen() const
    {
        return m_client->stream.Get() != nullptr && !m_client->failed;
    }

    // Counts everything read from the stream, including the upgrade answer and the frame headers,
    // not just datagram payloads.
    u64 WebSocketTransport::BytesRead() const
    {
        return m_client->bytesRead;
    }

    bool WebSocketTransport::IsReady() const
    {
        return m_client->upgraded && !m_client->failed;
    }
} // namespace web
