#pragma once
// The byte-level WebSocket protocol both sides share: the opening handshake texts, the accept
// key, and unfragmented frames carrying binary messages.

#include "Web/HttpMessage.h"

namespace web
{
    constexpr u8 kWebSocketBinary = 0x2;
    constexpr u8 kWebSocketClose = 0x8;
    constexpr u8 kWebSocketPing = 0x9;
    constexpr u8 kWebSocketPong = 0xA;
    // The largest payload a frame may carry; a control frame (close, ping, pong) carries at most 125 bytes.
    constexpr u64 kMaxWebSocketPayload = 1048576;
    constexpr u64 kMaxWebSocketControlPayload = 125;
    // The payload of the close frame sent to a peer that broke the protocol: status 1002.
    constexpr u8 kWebSocketProtocolErrorClose[2] = {0x03, 0xEA};

    // One decoded frame; owns its unmasked payload.
    struct WebSocketMessage
    {
        u8 opcode = 0;
        core::Array<u8> payload;
    };

    // Appends one complete frame (FIN set) to `out`; client frames are masked with `maskKey`.
    void WriteWebSocketFrame(u8 opcode, core::Span<const u8> payload, bool masked, u32 maskKey, core::Array<u8>& out);

    // Incremental decoder owned by one connection; a protocol violation fails it for good.
    class WebSocketFrameReader
    {
    public:
        // A server's reader wants every frame masked, a client's wants none masked.
        explicit WebSocketFrameReader(bool expectMasked) : m_expectMasked(expectMasked) {}

        // Appends the bytes and decodes every complete frame; nothing once failed.
        void Feed(core::Span<const u8> bytes);
        // Moves the oldest decoded message into `out`; false when none is left.
        bool NextMessage(WebSocketMessage& out);
        bool Failed() const { return m_failed; }

    private:
        void Decode();

        core::Array<u8> m_buffer;
        usize m_position = 0;
        core::Array<WebSocketMessage> m_messages;
        usize m_nextMessage = 0;
        bool m_failed = false;
        bool m_expectMasked;
    };

    // RFC 4648 base64, standard alphabet, '=' padding.
    core::WideString Base64Encode(core::Span<const u8> bytes);
    // The SHA-1 digest of the bytes.
    void Sha1(core::Span<const u8> bytes, u8 (&digest)[20]);
    // The Sec-WebSocket-Accept value answering `key`.
    core::WideString ComputeAcceptKey(core::StringView key);
    // True when `needle` (not empty) occurs in `haystack`, ASCII letters compared without case.
    bool ContainsIgnoreCase(core::StringView haystack, core::StringView needle);

    // A fresh client key: 16 bytes from the system's random source, base64-encoded.
    core::WideString MakeWebSocketKey();
    // The client's upgrade request for the path on host:port.
    core::WideString MakeUpgradeRequest(core::StringView path, core::StringView host, u16 port, core::StringView key);
    // Validates a complete upgrade request; its Sec-WebSocket-Key goes to `key`.
    bool ReadUpgradeRequest(const HttpMessageReader& request, core::WideString& key);
    // The server's 101 answer to `key`, and its refusal.
    core::Array<u8> MakeSwitchingProtocolsReply(core::StringView key);
    core::Array<u8> MakeBadRequestReply();
    // Checks the server's complete answer against the client's key; false with the text in `error`.
    bool CheckUpgradeResponse(const HttpMessageReader& response, core::StringView key, core::WideString& error);
} // namespace web
