// Writes the Web fuzz targets' seed corpora with our own writers: WebSeedWriter <dir>.
#include "Web/HttpUrl.h"
#include "Web/Tls.h"
#include "Web/HttpMessage.h"
#include "Web/WebSocket.h"
#include "Web/WebSocketTransport.h"

#include "SeedFiles.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
    using Bytes = std::vector<u8>;

    // Runs an address and a body through our own URL parser and request writer. The result has no
    // choice byte yet; the callers insert it at the front, because HttpMessageFuzz takes data[0]
    // as settings and reads the message from data + 1.
    Bytes Request(const char* method, const char* urlText, const char* body)
    {
        web::HttpUrl url;
        core::WideString error;
        web::ParseHttpUrl(urlText, url, error);
        core::Array<web::HttpHeader> headers;
        headers.PushBack({"Content-Type", "text/plain"});
        core::Array<u8> out;
        // The span given to WriteHttpRequest points into this string, so it has to live until that
        // call returns. An empty body gives a span of length zero.
        std::string text = body;
        web::WriteHttpRequest(method, url, headers, core::Span<const u8>(reinterpret_cast<const u8*>(text.data()), text.size()), out, error);
        return Bytes(out.begin(), out.end());
    }

    // Puts the settings byte that the harnesses read from data[0] in front of the text. A literal
    // passed as text ends at its first zero byte, so input that holds one must be built by hand,
    // as WriteUrlSeeds does.
    Bytes Text(u8 choice, const std::string& text)
    {
        Bytes bytes{choice};
        bytes.insert(bytes.end(), text.begin(), text.end());
        return bytes;
    }

    // The seed writers gather this result with &=, so one failed file makes the writer return
    // false while the files after it are still attempted.
    bool Save(const std::string& path, const Bytes& bytes)
    {
        return fuzz::SaveSeed(path, bytes.data(), bytes.size());
    }

    // Run in HttpMessageFuzz reads the first byte as bits: 0x80 lowers the body limit from 1 MiB
    // to 64 bytes, 0x40 calls ExpectNoBody, 0x20 takes the body out after each piece, 0x10 skips
    // interim answers and 0x08 raises the largest piece from 97 bytes to 16 KiB. 0x40 and 0x10 act
    // on responses only. The whole byte also starts the step sequence, so changing any bit moves
    // the cuts. Each seed is read once as a request and once as a response.
    bool WriteMessageSeeds(const std::string& dir)
    {
        bool ok = true;
        Bytes get = Request("GET", "http://localhost:8080/a?b=1", "");
        // 0x01 sets no option and only moves the cuts: step becomes 1103527590, its upper half is
        // 16838, and the first piece is 1 + 16838 % 97 = 58 bytes.
        get.insert(get.begin(), u8{0x01});
        ok &= Save(dir + "/get.bin", get);
        Bytes post = Request("POST", "https://host/submit", "hello body");
        // 0x22 contains 0x20, so the body is taken out piece by piece and its running total is
        // compared with BodyBytesReceived.
        post.insert(post.begin(), u8{0x22});
        ok &= Save(dir + "/post.bin", post);
        ok &= Save(dir + "/length.bin", Text(0x00, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
        // The first chunk carries an extension after its size, the second has a blank between the
        // digits of its size and 16 bytes behind it, and a trailer line follows the last chunk.
        ok &= Save(dir + "/chunked.bin",
                   Text(0x20, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n1 0\r\n0123456789abcdef\r\n0\r\nT: v\r\n\r\n"));
        // No length is declared, so only FinishAtClose can end this body. Its 8 bytes stay below
        // the 64-byte limit that 0x80 selects.
        ok &= Save(dir + "/to-close.bin", Text(0x80, "HTTP/1.0 404 Not Found\r\nServer: x\r\n\r\nnot here"));
        // The 12 declared bytes never follow. With 0x40 the reader has been told beforehand to
        // expect no body.
        ok &= Save(dir + "/no-body.bin", Text(0x40, "HTTP/1.1 304 Not Modified\r\nContent-Length: 12\r\n\r\n"));
        // Trailer lines past the head limit, whole and in the to-be-skipped form.
        std::string trailers = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n";
        // The text before the trailers is 57 bytes long, so the 64 spare bytes make the trailer
        // lines pass the head limit on their own, without help from the status line and header.
        while (trailers.size() <= web::kMaxHttpHeadBytes + 64)
            trailers += "X: y\r\n";
        ok &= Save(dir + "/trailer-flood.bin", Text(0x00, trailers + "\r\n"));
        // The filler alone is as long as the head limit and no line end follows, so this covers a
        // limit reached inside an unfinished line.
        ok &= Save(dir + "/endless-trailer.bin", Text(0x20, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " +
                                                               std::string(web::kMaxHttpHeadBytes, 'y')));
        // Interim answers ahead of the final one (bit 0x10 skips them), a 101, and a run of them.
        const std::string interim = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n";
        ok &= Save(dir + "/interim.bin", Text(0x10, interim + "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
        ok &= Save(dir + "/interim-chunked.bin", Text(0x30, interim + "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"));
        // After the 102 is skipped, the 101 counts as a final answer, which Run's status check
        // allows for. The last bytes, 0x82 0x01 'x', are an unmasked binary frame with a one-byte
        // payload; the escape \x01 ends there because x is not a hex digit.
        ok &= Save(dir + "/switching.bin", Text(0x10, "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n\x82\x01x"));
        std::string many;
        // Each interim answer is just 25 bytes, so it is their sum that passes the head limit
        // before the 204 arrives.
        while (many.size() <= web::kMaxHttpHeadBytes)
            many += "HTTP/1.1 100 Continue\r\n\r\n";
        ok &= Save(dir + "/interim-flood.bin", Text(0x10, many + "HTTP/1.1 204 No Content\r\n\r\n"));
        // Requests with an empty encoding line in front of a real one, and a target with a tab.
        ok &= Save(dir + "/encoding-lines.bin",
                   Text(0x01, "POST / HTTP/1.1\r\nTransfer-Encoding:\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc"));
        ok &= Save(dir + "/target-tab.bin", Text(0x01, "GET /a\tb HTTP/1.1\r\nHost: h\r\n\r\n"));
        // Read in pieces of up to 16 KiB (bit 0x08): a body larger than the head limit behind its
        // head, a chunk-size line that never ends, and a pipelined request behind a body of the limit.
        ok &= Save(dir + "/large-body.bin", Text(0x08, "HTTP/1.1 200 OK\r\nContent-Length: 40000\r\n\r\n" + std::string(40000, 'b')));
        ok &= Save(dir + "/endless-size-line.bin",
                   Text(0x28, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5" + std::string(web::kMaxHttpHeadBytes + 8, ' ')));
        // From 0x88 the first piece works out to 12634 bytes, more than the 125 bytes of this
        // input. The second request therefore reaches the reader in the same Feed as the 64 body
        // bytes that exactly fill the limit.
        ok &= Save(dir + "/pipelined-at-limit.bin",
                   Text(0x88, "POST / HTTP/1.1\r\nContent-Length: 64\r\n\r\n" + std::string(64, 'p') + "GET /next HTTP/1.1\r\n\r\n"));
        return ok;
    }

    // HttpUrlFuzz has no settings byte: its input is the URL up to the first zero byte and the
    // Location value after it. These seeds are therefore saved directly and not through Text.
    bool WriteUrlSeeds(const std::string& dir)
    {
        bool ok = true;
        // Each pair is a base address and a Location to resolve against it: a relative path, a
        // host without a scheme, a rooted path and a full address. The bases vary too, with user
        // info and a fragment, leading zeros in the port, a query without a path, and an
        // upper-case scheme.
        const char* pairs[][2] = {
            {"https://user:pw@Host:8443/dir/page?x=1#frag", "../other"},
            {"http://127.0.0.1/", "//cdn.example/f"},
            {"http://h:00080?q", "/root?y"},
            {"HTTPS://h", "https://elsewhere:1/x"},
        };
        int index = 0;
        for (const auto& pair : pairs)
        {
            std::string text = pair[0];
            // The separator is pushed by itself because appending a C string stops at its zero
            // byte.
            text.push_back('\0');
            text += pair[1];
            ok &= Save(dir + "/url" + std::to_string(index++) + ".bin", Bytes(text.begin(), text.end()));
        }
        return ok;
    }
    // WebSocketFrameFuzz runs each input through a reader that expects unmasked frames and one
    // that expects masked frames, so both seed directions also meet the wrong reader. The one
    // option in its first byte is 0x40, which raises the largest piece from 301 bytes to 16384;
    // the other bits just vary the cuts.
    bool WriteFrameSeeds(const std::string& dir)
    {
        bool ok = true;
        core::Array<u8> client;
        const std::string small = "datagram";
        web::WriteWebSocketFrame(web::kWebSocketBinary, core::Span<const u8>(reinterpret_cast<const u8*>(small.data()), small.size()),
                                 false, 0, client);
        web::WriteWebSocketFrame(web::kWebSocketPing, core::Span<const u8>(), false, 0, client);
        // The payload sizes in this function cover the protocol's three length forms: 8 bytes fit
        // the 7-bit field, 300 need the 16-bit one and 70000 the 64-bit one.
        std::vector<u8> medium(300, 0x5A);
        web::WriteWebSocketFrame(web::kWebSocketBinary, core::Span<const u8>(medium.data(), medium.size()), false, 0, client);
        web::WriteWebSocketFrame(web::kWebSocketClose, core::Span<const u8>(), false, 0, client);
        Bytes unmasked{0x07};
        unmasked.insert(unmasked.end(), client.begin(), client.end());
        ok &= Save(dir + "/to-client.bin", unmasked);
        core::Array<u8> server;
        web::WriteWebSocketFrame(web::kWebSocketBinary, core::Span<const u8>(reinterpret_cast<const u8*>(small.data()), small.size()),
                                 true, 0x01020304u, server);
        std::vector<u8> large(70000, 0x33);
        web::WriteWebSocketFrame(web::kWebSocketBinary, core::Span<const u8>(large.data(), large.size()), true, 0xDEADBEEFu, server);
        Bytes masked{0x31};
        masked.insert(masked.end(), server.begin(), server.end());
        ok &= Save(dir + "/to-server.bin", masked);
        // Read in pieces of up to 16 KiB (bit 0x40): the large frame, and control frames of 125 and 126 bytes.
        masked[0] = 0x71;
        // 0x71 is 0x31 with 0x40 added, so the frames equal those of to-server.bin and only the
        // cuts differ.
        ok &= Save(dir + "/to-server-large-pieces.bin", masked);
        core::Array<u8> control;
        // 125 bytes is the most the protocol allows in a control frame. 126 is one too many, and
        // also the first length that needs the 16-bit form.
        std::vector<u8> longest(125, 0x50);
        web::WriteWebSocketFrame(web::kWebSocketPing, core::Span<const u8>(longest.data(), longest.size()), false, 0, control);
        std::vector<u8> tooLong(126, 0x51);
        web::WriteWebSocketFrame(web::kWebSocketPing, core::Span<const u8>(tooLong.data(), tooLong.size()), false, 0, control);
        Bytes controls{0x46};
        controls.insert(controls.end(), control.begin(), control.end());
        ok &= Save(dir + "/control-lengths.bin", controls);
        core::WideString upgrade = web::MakeUpgradeRequest("/game", "127.0.0.1", 8081, "dGhlIHNhbXBsZSBub25jZQ==");
        ok &= Save(dir + "/upgrade.bin", Text(0x00, upgrade.CStr()));
        // This must stay the key that WebSocketFrameFuzz passes to CheckUpgradeResponse, or the
        // reply would carry an accept value for another key.
        core::Array<u8> reply = web::MakeSwitchingProtocolsReply("dGhlIHNhbXBsZSBub25jZQ==");
        Bytes answer{0x00};
        answer.insert(answer.end(), reply.begin(), reply.end());
        ok &= Save(dir + "/switching.bin", answer);
        return ok;
    }
    // Both ends of a WebSocket session: the gateway's 101 and frames for a client (a first byte
    // below 0x80), a browser's upgrade request and masked frames for the gateway (0x80 and up).
    bool WriteWebSocketPeerSeeds(const std::string& dir)
    {
        const std::string small = "datagram";
        const core::Span<const u8> smallBytes(reinterpret_cast<const u8*>(small.data()), small.size());
        // The client's key is fresh each run: with bit 4 the harness answers it itself and the
        // seed holds only frames; without, a 101 with a stale key takes the reject path.
        core::Array<u8> toClient;
        web::WriteWebSocketFrame(web::kWebSocketBinary, smallBytes, false, 0, toClient);
        web::WriteWebSocketFrame(web::kWebSocketPing, smallBytes, false, 0, toClient);
        std::vector<u8> medium(300, 0x5A);
        web::WriteWebSocketFrame(web::kWebSocketBinary, core::Span<const u8>(medium.data(), medium.size()), false, 0, toClient);
        web::WriteWebSocketFrame(web::kWebSocketClose, core::Span<const u8>(), false, 0, toClient);
        core::Array<u8> stale = web::MakeSwitchingProtocolsReply("dGhlIHNhbXBsZSBub25jZQ==");
        Bytes staleSeed{0x02};
        staleSeed.insert(staleSeed.end(), stale.begin(), stale.end());
        const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!";
        // Bit 4 in the comment above is the value 0x04. 0x06 contains it, so bare frames follow;
        // the 0x02 of the stale seed does not, so a 101 head follows there.
        Bytes client{0x06};
        client.insert(client.end(), toClient.begin(), toClient.end());
        bool ok = Save(dir + "/to-client.bin", client);
        ok &= Save(dir + "/stale-key.bin", staleSeed);
        ok &= Save(dir + "/refused.bin", Text(0x04, notFound));
        core::WideString upgrade = web::MakeUpgradeRequest("/", "127.0.0.1", 8081, "dGhlIHNhbXBsZSBub25jZQ==");
        core::Array<u8> toServer;
        // The upgrade head goes into the same array ahead of the frames, because the gateway reads
        // one byte stream in which frames start right behind the head's blank line.
        for (usize i = 0; i < upgrade.Size(); ++i)
            toServer.PushBack(static_cast<u8>(upgrade.CStr()[i]));
        web::WriteWebSocketFrame(web::kWebSocketBinary, smallBytes, true, 0x01020304u, toServer);
        web::WriteWebSocketFrame(web::kWebSocketPing, smallBytes, true, 0x05060708u, toServer);
        std::vector<u8> large(70000, 0x33);
        web::WriteWebSocketFrame(web::kWebSocketBinary, core::Span<const u8>(large.data(), large.size()), true, 0xDEADBEEFu, toServer);
        web::WriteWebSocketFrame(web::kWebSocketClose, core::Span<const u8>(), true, 0x0A0B0C0Du, toServer);
        Bytes browser{0x81};
        browser.insert(browser.end(), toServer.begin(), toServer.end());
        ok &= Save(dir + "/from-browser.bin", browser);
        // The same in pieces of up to 16 KiB, and a client's frames with a ping over 125 bytes.
        browser[0] = 0xC1;
        // 0xC1 is 0x81 with 0x40 added, so it is still 0x80 or above and still selects the
        // gateway's side.
        ok &= Save(dir + "/from-browser-large-pieces.bin", browser);
        std::vector<u8> tooLong(126, 0x51);
        // The earlier frames were already copied into client, so the ping added to toClient here
        // ends up in this seed alone.
        web::WriteWebSocketFrame(web::kWebSocketPing, core::Span<const u8>(tooLong.data(), tooLong.size()), false, 0, toClient);
        Bytes longPing{0x46};
        longPing.insert(longPing.end(), toClient.begin(), toClient.end());
        ok &= Save(dir + "/to-client-long-ping.bin", longPing);
        return ok;
    }

    // Join addresses: those our own options would be written as, and ones that try to break out of
    // the request line or the Host line. The first byte picks the default port.
    bool WriteJoinAddressSeeds(const std::string& dir)
    {
        struct Address
        {
            bool secure;
            const char* host;
            u16 port;
            const char* path;
        };
        const Address written[] = {
            {false, "127.0.0.1", 8081, "/"},
            {true, "games.example", 443, "/play?room=7"},
            {false, "Host.Example", 0, "/a/b#frag"},
            {true, "a:b", 9000, "/x"},
        };
        bool ok = true;
        int index = 0;
        for (const Address& a : written)
        {
            web::WebSocketConnectOptions options;
            options.secure = a.secure;
            options.host = core::StringView(a.host);
            options.port = a.port;
            options.path = core::StringView(a.path);
            std::string text = std::string(options.secure ? "wss://" : "ws://") + options.host.CStr();
            // Port 0 stands for an address written without a port, where the default port matters.
            // The third address has index 2 and first byte 74, which JoinAddressFuzz turns into a
            // default port of 74 * 257 = 19018.
            if (options.port != 0)
                text += ":" + std::to_string(options.port);
            text += options.path.CStr();
            // Taken before index++ in the next statement, so byte and file name use the same
            // index. The product fits a u8 up to index 6.
            const u8 portChoice = static_cast<u8>(index * 37);
            ok &= Save(dir + "/address" + std::to_string(index++) + ".bin", Text(portChoice, text));
        }
        // These stay raw text because the fields of Address could not express them all: a u16 port
        // cannot hold 65536, for instance.
        const char* hostile[] = {
            "ws://127.0.0.1:9000/a HTTP/1.1\r\nX-Injected: 1\r\nY: /b",
            "ws://host\r\nX-Y/x",
            "WSS://h\tst:1/",
            "ws://:80/x",
            "ws://h:65536/",
        };
        // index runs on from the loop above, so these become address4 to address8 and overwrite
        // none of the earlier files.
        for (const char* text : hostile)
            ok &= Save(dir + "/address" + std::to_string(index++) + ".bin", Text(0x00, text));
        return ok;
    }

    // A real handshake between our own client and server of one provider, each side's records
    // saved separately.
    bool WriteTlsSeeds(web::TlsBackend& provider, const std::string& dir, const std::string& tag)
    {
        web::SelfSignedCertificate made;
        core::WideString error;
        if (!web::MakeSelfSignedCertificate("localhost", web::FormatCertificateTime(-1), web::FormatCertificateTime(30), made, error))
            return false;
        web::TlsBackend* backend = &provider;
        web::TlsClientSettings clientSettings;
        clientSettings.serverName = core::StringView("localhost");
        // The client is given the new certificate itself to verify against, and serverName equals
        // the name it was made for. Both must match for the handshake to finish.
        clientSettings.verification = web::TlsVerification::FromPem(made.certificatePem);
        web::TlsServerSettings serverSettings;
        serverSettings.certificateChainPem = made.certificatePem;
        serverSettings.privateKeyPem = made.privateKeyPem;
        core::UniquePtr<web::TlsStream> client = backend->CreateClientStream(clientSettings);
        core::UniquePtr<web::TlsStream> server = backend->CreateServerStream(serverSettings);
        const std::string hello = "GET / HTTP/1.1\r\n\r\n";
        // Written before any handshake bytes have moved, so that the recording can hold
        // application data as well as the handshake.
        client->Write(core::Span<const u8>(reinterpret_cast<const u8*>(hello.data()), hello.size()));
        // Drive in TlsRecordFuzz starts its step from this byte: 0x11 gives an upper half of
        // 24107, so the first piece is 1 + 24107 % 509 = 185 bytes.
        Bytes fromClient{0x11};
        Bytes fromServer{0x11};
        // The client's output is fed to the server before the server's is collected, so an answer
        // travels back in the same round. The fixed count ends the loop even if the two sides
        // never finish, and rounds without output add nothing.
        for (int round = 0; round < 16; ++round)
        {
            core::Array<u8> a;
            core::Array<u8> b;
            client->TakeOutgoing(a);
            if (!a.IsEmpty())
                server->Feed(a.AsSpan());
            server->TakeOutgoing(b);
            if (!b.IsEmpty())
                client->Feed(b.AsSpan());
            fromClient.insert(fromClient.end(), a.begin(), a.end());
            fromServer.insert(fromServer.end(), b.begin(), b.end());
        }
        return Save(dir + "/from-client" + tag + ".bin", fromClient) && Save(dir + "/from-server" + tag + ".bin", fromServer);
    }

    // TLS 1.2 records from mbedtls and TLS 1.3 records from OpenSSL.
    bool WriteTlsSeeds(const std::string& dir)
    {
        // Both backends stay owned here while the overload above borrows them. The tag keeps the
        // second pair of files from overwriting the first.
        core::UniquePtr<web::TlsBackend> mbed = web::MakeMbedTlsBackend(core::DefaultAllocator());
        core::UniquePtr<web::TlsBackend> openssl = web::MakeOpenSslBackend(core::DefaultAllocator());
        return WriteTlsSeeds(*mbed, dir, "") && WriteTlsSeeds(*openssl, dir, "-tls13");
    }
} // namespace

// Takes the corpus root and fills one folder per fuzz target. Exits with 2 on wrong usage, 1 when
// a writer fails and 0 otherwise. Folders that already exist are no error, so the tool can run
// again over an old corpus.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: WebSeedWriter <dir>\n");
        return 2;
    }
    std::string root = argv[1];
    std::filesystem::create_directories(root + "/HttpMessageFuzz");
    std::filesystem::create_directories(root + "/HttpUrlFuzz");
    std::filesystem::create_directories(root + "/WebSocketFrameFuzz");
    std::filesystem::create_directories(root + "/TlsRecordFuzz");
    std::filesystem::create_directories(root + "/WebSocketPeerFuzz");
    std::filesystem::create_directories(root + "/JoinAddressFuzz");
    // The && chain stops at the first writer that returns false, so the folders after it stay
    // without new seeds.
    bool ok = WriteMessageSeeds(root + "/HttpMessageFuzz") && WriteUrlSeeds(root + "/HttpUrlFuzz") &&
              WriteFrameSeeds(root + "/WebSocketFrameFuzz") && WriteTlsSeeds(root + "/TlsRecordFuzz") &&
              WriteWebSocketPeerSeeds(root + "/WebSocketPeerFuzz") && WriteJoinAddressSeeds(root + "/JoinAddressFuzz");
    return ok ? 0 : 1;
}
