/*
 * Checks the WebSocket framing and handshake functions on byte buffers in memory, with no socket
 * involved. The frame tests write frames with WriteWebSocketFrame, feed them to a
 * WebSocketFrameReader and compare what NextMessage hands back, then feed hand-built bytes that
 * the reader has to refuse. The handshake tests compare Base64, SHA-1 and accept keys with fixed
 * answers, then carry a request and its reply through both roles using HttpMessageReader. Each
 * reader is built for one direction: its flag says whether incoming frames must be masked, as they
 * are on the way to a server.
 */
#include "Web/WebSocket.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

namespace
{
    // Borrows the string's bytes without copying, so the string must outlive the span. A temporary
    // argument lasts until the end of the full expression, which is long enough for the direct
    // calls below.
    core::Span<const u8> Bytes(const std::string& text)
    {
        return core::Span<const u8>(reinterpret_cast<const u8*>(text.data()), text.size());
    }

    // Each length sits on one side of a bound where the length field changes form: up to 125 fits
    // in the two-byte header, 126 to 65535 adds two bytes, and 65536 upwards adds eight. Masking
    // adds four more, so a masked payload of 126 bytes takes 126 + 4 + 4 = 134 bytes.
    TEST(WebSocketFrames, HeaderSizesGrowAtTheirBoundsAndRoundTrip)
    {
        // The last length, 1048576, is the largest payload a reader takes; one byte more is among
        // the violations below.
        const std::pair<usize, usize> cases[] = {{0, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10}, {1048576, 10}};
        for (const auto& [length, header] : cases)
        {
            std::vector<u8> payload(length);
            // The pattern changes from byte to byte and repeats only after 256, so a payload
            // shifted by a few bytes or unmasked with the wrong mask byte does not compare equal.
            for (usize i = 0; i < length; ++i)
                payload[i] = static_cast<u8>(i * 7);
            for (bool masked : {false, true})
            {
                core::Array<u8> frame;
                web::WriteWebSocketFrame(web::kWebSocketBinary, core::Span<const u8>(payload.data(), length), masked, 0xA1B2C3D4u, frame);
                EXPECT_EQ(frame.Size(), length + header + (masked ? 4 : 0)) << length;
                web::WebSocketFrameReader reader(masked);
                reader.Feed(frame.AsSpan());
                web::WebSocketMessage message;
                ASSERT_TRUE(reader.NextMessage(message)) << length;
                EXPECT_EQ(message.opcode, web::kWebSocketBinary);
                ASSERT_EQ(message.payload.Size(), length);
                // An empty payload may have a null data pointer, which memcmp must not be given
                // even for zero bytes.
                EXPECT_TRUE(length == 0 || std::memcmp(message.payload.Data(), payload.data(), length) == 0);
                // A second call finds nothing, so the first one consumed the whole frame.
                EXPECT_FALSE(reader.NextMessage(message));
            }
        }
    }

    // Fixes the byte order on the wire, which a round trip cannot: a writer and a reader that both
    // reversed the mask would still agree with each other.
    TEST(WebSocketFrames, MaskBytesLeadWithTheMostSignificantByte)
    {
        core::Array<u8> frame;
        web::WriteWebSocketFrame(web::kWebSocketBinary, Bytes("ab"), true, 0x11223344u, frame);
        // The first 0x82 is FIN with the binary opcode 2. The second is the mask bit 0x80 with the
        // length 2. The mask follows, and payload byte i is XORed with mask byte i modulo 4.
        const u8 expected[] = {0x82, 0x82, 0x11, 0x22, 0x33, 0x44, 'a' ^ 0x11, 'b' ^ 0x22};
        ASSERT_EQ(frame.Size(), sizeof(expected));
        EXPECT_EQ(std::memcmp(frame.Data(), expected, sizeof(expected)), 0);
    }

    TEST(WebSocketFrames, PiecesAndPairsDecodeOnceInOrder)
    {
        // The writer appends to the array, so two calls leave two frames back to back.
        core::Array<u8> two;
        web::WriteWebSocketFrame(web::kWebSocketBinary, Bytes("first"), false, 0, two);
        web::WriteWebSocketFrame(web::kWebSocketPing, Bytes("second"), false, 0, two);
        web::WebSocketFrameReader reader(false);
        web::WebSocketMessage message;
        for (usize i = 0; i < two.Size(); ++i)
        {
            reader.Feed(core::Span<const u8>(two.Data() + i, 1));
            // The first frame takes 2 + 5 = 7 bytes and the second 2 + 6 = 8, so a message may
            // appear only after bytes 7 and 15. One byte earlier the frame is incomplete, and one
            // byte later it has already been taken.
            bool frameEnds = i + 1 == 7 || i + 1 == two.Size();
            EXPECT_EQ(reader.NextMessage(message), frameEnds) << i;
        }
        // The same bytes in a single feed: the reader must keep the second frame until it is asked
        // again.
        web::WebSocketFrameReader both(false);
        both.Feed(two.AsSpan());
        ASSERT_TRUE(both.NextMessage(message));
        EXPECT_EQ(std::string(message.payload.begin(), message.payload.end()), "first");
        ASSERT_TRUE(both.NextMessage(message));
        EXPECT_EQ(message.opcode, web::kWebSocketPing);
    }

    TEST(WebSocketFrames, ViolationsFailTheReaderForGood)
    {
        struct BadCase
        {
            // These are raw bytes, since the writer cannot be relied on to produce malformed
            // headers.
            std::vector<u8> bytes;
            bool expectMasked;
            bool fails;
        };
        // Several rows hold a header and no payload, so the verdict has to come from the header
        // alone. The last row is the counterpart: a legal header with its payload still to come is
        // not a failure.
        const BadCase cases[] = {
            {{0x02, 0x00}, false, true},                                  // FIN clear
            {{0xC2, 0x00}, false, true},                                  // RSV1
            {{0x92, 0x00}, false, true},                                  // RSV3
            {{0x82, 0x80, 0, 0, 0, 0}, false, true},                      // masked to a client
            {{0x82, 0x00}, true, true},                                   // unmasked to a server
            {{0x82, 0x7F, 0, 0, 0, 0, 0, 0x10, 0, 1}, false, true},       // 1,048,577: no payload awaited
            {{0x82, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false, true},
            {{0x82, 0x7E, 0, 5, 'h', 'e', 'l', 'l', 'o'}, false, false},  // a 16-bit length of 5
            {{0x81, 0x01, 'x'}, false, false},                            // text decodes; owners refuse it
            {{0x89, 0x7E, 0, 126}, false, true},                          // a ping of 126 bytes
            {{0x88, 0x7E, 0, 126}, false, true},                          // a close of 126 bytes
            {{0x8A, 0x7F, 0, 0, 0, 0, 0, 0, 0, 125}, false, true},        // a pong whose length takes 64 bits
            {{0x89, 0x7E, 0, 125}, false, true},                          // 125 bytes, but in a control frame's 16-bit length
            {{0x89, 0x7D}, false, false},                                 // 125 bytes said in 7 bits: waits for them
        };
        for (const BadCase& c : cases)
        {
            web::WebSocketFrameReader reader(c.expectMasked);
            reader.Feed(core::Span<const u8>(c.bytes.data(), c.bytes.size()));
            // Failure is asked for before NextMessage is called, so Feed itself must already have
            // judged the header.
            EXPECT_EQ(reader.Failed(), c.fails);
            if (c.fails)
            {
                // A frame that is valid for this reader, masked as it expects, must not revive it:
                // after a violation the frame boundaries in the stream can no longer be relied on.
                core::Array<u8> good;
                web::WriteWebSocketFrame(web::kWebSocketBinary, Bytes("x"), c.expectMasked, 1, good);
                reader.Feed(good.AsSpan());
                web::WebSocketMessage message;
                EXPECT_FALSE(reader.NextMessage(message));
                EXPECT_TRUE(reader.Failed());
            }
        }
    }

    TEST(WebSocketHandshake, Base64Sha1AndTheAcceptKey)
    {
        // One, two and three input bytes cover the endings with two, one and no padding
        // characters.
        EXPECT_EQ(web::Base64Encode(Bytes("a")), "YQ==");
        EXPECT_EQ(web::Base64Encode(Bytes("ab")), "YWI=");
        EXPECT_EQ(web::Base64Encode(Bytes("abc")), "YWJj");
        u8 digest[20];
        web::Sha1(Bytes("abc"), digest);
        EXPECT_EQ(web::Base64Encode(core::Span<const u8>(digest, 20)), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
        // Lengths on both sides of the padding boundary and across several blocks.
        const std::pair<usize, const char*> digests[] = {
            {55, "wci73CJ5bijA4VFj0giZtlYh1lo="}, {56, "wtszD2CDhUyZ1LW/tujynyAb5pk="}, {1000, "KR6abGaZSUm1e6XmUDYemPw2sbo="}};
        // SHA-1 appends one marker byte and an eight-byte length to fill 64-byte blocks. 55 + 9 =
        // 64 just fits in one block, 56 spills into a second, and 1000 needs sixteen.
        for (const auto& [length, expected] : digests)
        {
            web::Sha1(Bytes(std::string(length, 'a')), digest);
            EXPECT_EQ(web::Base64Encode(core::Span<const u8>(digest, 20)), expected) << length;
        }
        // This is the sample key and answer of the WebSocket standard, RFC 6455.
        EXPECT_EQ(web::ComputeAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
        core::WideString key = web::MakeWebSocketKey();
        // A key encodes 16 bytes, which gives 24 Base64 characters ending in two padding signs.
        // Two calls must differ, because the accept key ties a reply to one particular request.
        EXPECT_EQ(key.Size(), 24u);
        EXPECT_TRUE(key.View().EndsWith("=="));
        EXPECT_FALSE(key == web::MakeWebSocketKey());
    }

    TEST(WebSocketHandshake, UpgradeRequestsAreCheckedAndAnswered)
    {
        struct UpgradeCase
        {
            const char* text;
            bool accepted;
        };
        // The accepted row shows that the Upgrade value ignores case and that Connection may be a
        // list. Each refused row breaks one thing: the method's case, the key, the version, the
        // Connection token, or the Upgrade header, absent or naming another protocol.
        const UpgradeCase cases[] = {
            {"GET /ws HTTP/1.1\r\nUpgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Key: abc\r\nSec-WebSocket-Version: 13\r\n\r\n", true},
            {"get /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: abc\r\nSec-WebSocket-Version: 13\r\n\r\n", false},
            {"GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n", false},
            {"GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: abc\r\nSec-WebSocket-Version: 8\r\n\r\n", false},
            {"GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: keep-alive\r\nSec-WebSocket-Key: abc\r\nSec-WebSocket-Version: 13\r\n\r\n", false},
            {"GET /ws HTTP/1.1\r\nConnection: Upgrade\r\nSec-WebSocket-Key: abc\r\nSec-WebSocket-Version: 13\r\n\r\n", false},
            {"GET /ws HTTP/1.1\r\nUpgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Key: abc\r\nSec-WebSocket-Version: 13\r\n\r\n", false},
        };
        for (const UpgradeCase& c : cases)
        {
            web::HttpMessageReader reader(web::HttpMessageKind::Request, 0);
            reader.Feed(Bytes(c.text));
            core::WideString key;
            EXPECT_EQ(web::ReadUpgradeRequest(reader, key), c.accepted) << c.text;
        }

        core::WideString key = web::MakeWebSocketKey();
        core::WideString request = web::MakeUpgradeRequest("/game", "127.0.0.1", 80, key);
        web::HttpMessageReader server(web::HttpMessageKind::Request, 0);
        ASSERT_EQ(server.Feed(Bytes(request.CStr())), web::ReadStatus::Complete);
        // The port is written into Host even when it is 80, the default for HTTP.
        EXPECT_EQ(web::FindHeader(server.Headers(), "Host"), core::StringView("127.0.0.1:80"));
        core::WideString seen;
        ASSERT_TRUE(web::ReadUpgradeRequest(server, seen));
        core::Array<u8> reply = web::MakeSwitchingProtocolsReply(seen);
        web::HttpMessageReader client(web::HttpMessageKind::Response, 0);
        ASSERT_EQ(client.Feed(reply.AsSpan()), web::ReadStatus::Complete);
        core::WideString error;
        EXPECT_TRUE(web::CheckUpgradeResponse(client, key, error));
        // The reply was computed from the first key, so a freshly made key must not match it.
        EXPECT_FALSE(web::CheckUpgradeResponse(client, web::MakeWebSocketKey(), error));
        EXPECT_EQ(error, "the server's upgrade does not answer this client's key");

        core::Array<u8> refusal = web::MakeBadRequestReply();
        web::HttpMessageReader refused(web::HttpMessageKind::Response, 0);
        ASSERT_EQ(refused.Feed(refusal.AsSpan()), web::ReadStatus::Complete);
        // The 400 reply is well-formed HTTP, so the reader completes and the check has to refuse
        // it by its status.
        EXPECT_FALSE(web::CheckUpgradeResponse(refused, key, error));
        EXPECT_EQ(error, "the server answered 400 instead of upgrading to a WebSocket");
    }
} // namespace
