/*
 * Implements the WebSocket protocol's byte work for both ends: the HTTP upgrade handshake, with
 * the SHA-1 and Base64 it needs, and the framing after it. A client sends MakeUpgradeRequest with
 * a key from MakeWebSocketKey and passes the same key to CheckUpgradeResponse. A server takes the
 * key out with ReadUpgradeRequest and answers through MakeSwitchingProtocolsReply; both ends
 * derive the accept value in ComputeAcceptKey. From then on WriteWebSocketFrame builds frames,
 * while WebSocketFrameReader gathers received bytes in Feed and hands out whole messages through
 * NextMessage.
 */
#include "Web/WebSocket.h"

#include "ByteBuffer.h"
#include "Core/Platform/Platform.h"

namespace web
{
    namespace
    {
        // Fixed by the WebSocket standard and joined to the key by both ends; changing one
        // character makes every handshake with other implementations fail.
        const char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

        // Needs bits from 1 to 31: with 0 the right shift would be by 32, which is undefined for a
        // 32-bit value.
        u32 Rotl(u32 value, u32 bits)
        {
            return (value << bits) | (value >> (32 - bits));
        }

        // Mixes one 64-byte block into the running state. Blocks must come in message order, since
        // each starts from the state the last one left.
        void Sha1Block(u32 (&state)[5], const u8* block)
        {
            u32 w[80];
            // SHA-1 reads its words big-endian, whatever the machine's own order. Widening to u32
            // first keeps the shift by 24 out of signed int.
            for (u32 i = 0; i < 16; ++i)
                w[i] = (u32(block[i * 4]) << 24) | (u32(block[i * 4 + 1]) << 16) | (u32(block[i * 4 + 2]) << 8) | u32(block[i * 4 + 3]);
            for (u32 i = 16; i < 80; ++i)
                w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
            u32 a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
            for (u32 i = 0; i < 80; ++i)
            {
                u32 f = 0;
                u32 k = 0;
                if (i < 20)
                {
                    f = (b & c) | (~b & d);
                    k = 0x5A827999;
                }
                else if (i < 40)
                {
                    f = b ^ c ^ d;
                    k = 0x6ED9EBA1;
                }
                else if (i < 60)
                {
                    f = (b & c) | (b & d) | (c & d);
                    k = 0x8F1BBCDC;
                }
                else
                {
                    f = b ^ c ^ d;
                    k = 0xCA62C1D6;
                }
                u32 t = Rotl(a, 5) + f + e + k + w[i];
                e = d;
                d = c;
                c = Rotl(b, 30);
                b = a;
                a = t;
            }
            // Adding to the old state, rather than replacing it, is what chains the blocks
            // together.
            state[0] += a;
            state[1] += b;
            state[2] += c;
            state[3] += d;
            state[4] += e;
        }
    } // namespace

    // Appends one complete frame to out, keeping what is already there. The final bit is always
    // set, so each call is a whole message. The payload must not point into out, whose storage may
    // move as it grows. maskKey is used only when masked is true.
    void WriteWebSocketFrame(u8 opcode, core::Span<const u8> payload, bool masked, u32 maskKey, core::Array<u8>& out)
    {
        out.PushBack(static_cast<u8>(opcode | 0x80));
        u64 n = payload.Size();
        u8 m = masked ? 0x80 : 0;
        if (n <= 125)
            out.PushBack(static_cast<u8>(m | n));
        else if (n <= 65535)
        {
            // 126 announces a 16-bit big-endian length: an unmasked payload of 300 bytes gives
            // 126, 1, 44, as 1 * 256 + 44 = 300.
            out.PushBack(static_cast<u8>(m | 126));
            out.PushBack(static_cast<u8>(n >> 8));
            out.PushBack(static_cast<u8>(n));
        }
        else
        {
            out.PushBack(static_cast<u8>(m | 127));
            for (int shift = 56; shift >= 0; shift -= 8)
                out.PushBack(static_cast<u8>(n >> shift));
        }
        if (!masked)
        {
            detail::AppendBytes(out, payload.Data(), payload.Size());
            return;
        }
        // The key goes out high byte first and is applied in that same order: for 0x01020304,
        // payload byte 5 is XORed with key[1], which is 2.
        u8 key[4] = {static_cast<u8>(maskKey >> 24), static_cast<u8>(maskKey >> 16), static_cast<u8>(maskKey >> 8), static_cast<u8>(maskKey)};
        detail::AppendBytes(out, key, 4);
        usize at = out.Size();
        out.Resize(at + payload.Size());
        for (usize k = 0; k < payload.Size(); ++k)
            out[at + k] = static_cast<u8>(payload[k] ^ key[k % 4]);
    }

    void WebSocketFrameReader::Feed(core::Span<const u8> bytes)
    {
        if (m_failed)
            return;
        detail::AppendBytes(m_buffer, bytes.Data(), bytes.Size());
        Decode();
    }

    // Turns every whole frame in the buffer into a message. When bytes are missing it returns
    // without moving m_position, so the next Feed parses that frame again from its first byte.
    void WebSocketFrameReader::Decode()
    {
        while (!m_failed)
        {
            usize avail = m_buffer.Size() - m_position;
            if (avail < 2)
                return;
            // Taken anew for each frame, because the cleanup at the end of the loop can shift or
            // clear the buffer.
            const u8* p = m_buffer.Data() + m_position;
            u8 b0 = p[0];
            u8 b1 = p[1];
            // Refuses reserved bits, frames without the final bit (so fragmented messages) and
            // masking other than expected. With masking expected, 0x82 0x85 passes as a final
            // binary frame of 5 bytes, while 0x02 0x85 fails.
            if ((b0 & 0x70) != 0 || (b0 & 0x80) == 0 || ((b1 & 0x80) != 0) != m_expectMasked)
            {
                m_failed = true;
                return;
            }
            // 126 and 127 are markers for a longer length field, not lengths. The control frame
            // check comes before they are resolved and so refuses them too.
            u64 length = b1 & 0x7F;
            // A control frame (close, ping, pong) says its length in the first 7 bits: 125 at most.
            if ((b0 & 0x08) != 0 && length > kMaxWebSocketControlPayload)
            {
                m_failed = true;
                return;
            }
            usize header = 2;
            if (length == 126)
            {
                if (avail < 4)
                    return;
                length = (u64(p[2]) << 8) | u64(p[3]);
                header = 4;
            }
            else if (length == 127)
            {
                if (avail < 10)
                    return;
                length = 0;
                for (usize i = 0; i < 8; ++i)
                    length = (length << 8) | p[2 + i];
                header = 10;
            }
            // Refused before any payload is awaited, so a peer cannot make us hold a huge frame.
            if (length > kMaxWebSocketPayload)
            {
                m_failed = true;
                return;
            }
            usize keyBytes = m_expectMasked ? 4 : 0;
            // avail is at least header here, as the branches above returned otherwise, so the
            // subtraction cannot wrap.
            if (avail - header < length + keyBytes)
                return;
            u8 key[4] = {0, 0, 0, 0};
            for (usize i = 0; i < keyBytes; ++i)
                key[i] = p[header + i];
            const u8* data = p + header + keyBytes;
            WebSocketMessage& message = m_messages.EmplaceBack();
            message.opcode = static_cast<u8>(b0 & 0x0F);
            message.payload.Reserve(static_cast<usize>(length));
            message.payload.Resize(static_cast<usize>(length));
            for (usize k = 0; k < length; ++k)
                message.payload[k] = static_cast<u8>(data[k] ^ key[k % 4]);
            // Moves on only after the payload is copied, since data points into the buffer that
            // may be cleared or shifted next.
            m_position += header + keyBytes + static_cast<usize>(length);
            if (m_position == m_buffer.Size())
            {
                m_buffer.Clear();
                m_position = 0;
            }
            // Keep what a long run of partial frames leaves behind from growing without end.
            else if (m_position >= 65536 && m_position * 2 >= m_buffer.Size())
            {
                detail::DropFront(m_buffer, m_position);
                m_position = 0;
            }
        }
    }

    // Hands out messages in arrival order, moving each payload out. Messages decoded before a
    // broken frame can still be taken after the reader has failed. The list is cleared only once
    // its last entry is taken, so indexes hold until then.
    bool WebSocketFrameReader::NextMessage(WebSocketMessage& out)
    {
        if (m_nextMessage >= m_messages.Size())
            return false;
        out.opcode = m_messages[m_nextMessage].opcode;
        out.payload = std::move(m_messages[m_nextMessage].payload);
        if (++m_nextMessage == m_messages.Size())
        {
            m_messages.Clear();
            m_nextMessage = 0;
        }
        return true;
    }

    // Turns each 3 bytes into 4 characters of 6 bits: 0x4D 0x61 0x6E gives "TWFu". Empty input
    // gives empty text.
    core::WideString Base64Encode(core::Span<const u8> bytes)
    {
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        core::WideString out;
        usize i = 0;
        for (; i + 3 <= bytes.Size(); i += 3)
        {
            u8 a = bytes[i], b = bytes[i + 1], c = bytes[i + 2];
            out.AppendChar(kAlphabet[a >> 2]);
            out.AppendChar(kAlphabet[((a & 3) << 4) | (b >> 4)]);
            out.AppendChar(kAlphabet[((b & 15) << 2) | (c >> 6)]);
            out.AppendChar(kAlphabet[c & 63]);
        }
        // One or two bytes left over are filled with zero bits and padded to 4 characters: 0x4D
        // gives "TQ==", and 0x4D 0x61 gives "TWE=".
        usize left = bytes.Size() - i;
        if (left == 1)
        {
            u8 a = bytes[i];
            out.AppendChar(kAlphabet[a >> 2]);
            out.AppendChar(kAlphabet[(a & 3) << 4]);
            out.Append("==");
        }
        else if (left == 2)
        {
            u8 a = bytes[i], b = bytes[i + 1];
            out.AppendChar(kAlphabet[a >> 2]);
            out.AppendChar(kAlphabet[((a & 3) << 4) | (b >> 4)]);
            out.AppendChar(kAlphabet[(b & 15) << 2]);
            out.AppendChar('=');
        }
        return out;
    }

    void Sha1(core::Span<const u8> bytes, u8 (&digest)[20])
    {
        u32 state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
        usize full = bytes.Size() / 64;
        for (usize i = 0; i < full; ++i)
            Sha1Block(state, bytes.Data() + i * 64);
        // Holds the last partial block and its padding, which can need two blocks.
        u8 tail[128] = {};
        usize rest = bytes.Size() - full * 64;
        for (usize i = 0; i < rest; ++i)
            tail[i] = bytes[full * 64 + i];
        tail[rest] = 0x80;
        // The padding takes 9 bytes: the 0x80 mark and an 8-byte length. A rest of 55 still fits
        // one block (64), while 56 needs 65 and so takes two.
        usize tailSize = rest + 9 <= 64 ? 64 : 128;
        u64 bits = static_cast<u64>(bytes.Size()) * 8;
        // The length in bits goes in big-endian, ending on the last byte of the final block.
        for (usize i = 0; i < 8; ++i)
            tail[tailSize - 1 - i] = static_cast<u8>(bits >> (8 * i));
        Sha1Block(state, tail);
        if (tailSize == 128)
            Sha1Block(state, tail + 64);
        for (usize i = 0; i < 5; ++i)
        {
            digest[i * 4] = static_cast<u8>(state[i] >> 24);
            digest[i * 4 + 1] = static_cast<u8>(state[i] >> 16);
            digest[i * 4 + 2] = static_cast<u8>(state[i] >> 8);
            digest[i * 4 + 3] = static_cast<u8>(state[i]);
        }
    }

    // Hashes the key's text as received, without decoding its Base64. A 24-character key and the
    // 36-character GUID make 60 bytes, so Sha1 pads to two blocks; the 20-byte digest becomes 28
    // characters.
    core::WideString ComputeAcceptKey(core::StringView key)
    {
        core::Array<u8> joined;
        detail::AppendText(joined, key);
        detail::AppendText(joined, kAcceptGuid);
        u8 digest[20];
        Sha1(joined.AsSpan(), digest);
        return Base64Encode(core::Span<const u8>(digest, 20));
    }

    // Matches anywhere in the text, so a list such as "keep-alive, Upgrade" contains "upgrade". An
    // empty needle matches nothing.
    bool ContainsIgnoreCase(core::StringView haystack, core::StringView needle)
    {
        if (needle.IsEmpty() || needle.Size() > haystack.Size())
            return false;
        for (usize i = 0; i + needle.Size() <= haystack.Size(); ++i)
        {
            if (EqualsIgnoreCase(haystack.SubStr(i, needle.Size()), needle))
                return true;
        }
        return false;
    }

    // Encodes 16 bytes, the size the standard asks for, into 24 characters ending in "==".
    core::WideString MakeWebSocketKey()
    {
        u8 bytes[16] = {};
        // The key only proves the server read this request; a failed source still leaves it valid.
        platform::RandomBytes(bytes, sizeof(bytes));
        return Base64Encode(core::Span<const u8>(bytes, sizeof(bytes)));
    }

    // The blank line ends the request, which has no body. The caller must keep the key to check
    // the reply.
    core::WideString MakeUpgradeRequest(core::StringView path, core::StringView host, u16 port, core::StringView key)
    {
        return core::WideString::Format(
            "GET {} HTTP/1.1\r\nHost: {}:{}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {}\r\nSec-WebSocket-Version: 13\r\n\r\n",
            path, host, static_cast<u32>(port), key);
    }

    // Accepts only a completely read GET that asks for version 13 and carries a key. The key is
    // written only on success.
    bool ReadUpgradeRequest(const HttpMessageReader& request, core::WideString& key)
    {
        if (request.Status() != ReadStatus::Complete || !(request.Method() == "GET"))
            return false;
        const core::Array<HttpHeader>& headers = request.Headers();
        if (!ContainsIgnoreCase(FindHeader(headers, "Upgrade"), "websocket") || !ContainsIgnoreCase(FindHeader(headers, "Connection"), "upgrade"))
            return false;
        if (!(FindHeader(headers, "Sec-WebSocket-Version") == core::StringView("13")))
            return false;
        core::StringView value = FindHeader(headers, "Sec-WebSocket-Key");
        if (value.IsEmpty())
            return false;
        key = value;
        return true;
    }

    // The blank line ends the HTTP part; whatever the server sends next must be frames.
    core::Array<u8> MakeSwitchingProtocolsReply(core::StringView key)
    {
        core::Array<u8> out;
        detail::AppendText(out, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ");
        detail::AppendText(out, ComputeAcceptKey(key));
        detail::AppendText(out, "\r\n\r\n");
        return out;
    }

    core::Array<u8> MakeBadRequestReply()
    {
        core::Array<u8> out;
        detail::AppendText(out, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        return out;
    }

    // Sets the error text only when it returns false. A matching accept value shows that the
    // server handled this very request.
    bool CheckUpgradeResponse(const HttpMessageReader& response, core::StringView key, core::WideString& error)
    {
        if (response.StatusCode() != 101)
        {
            error = core::WideString::Format("the server answered {} instead of upgrading to a WebSocket", response.StatusCode());
            return false;
        }
        // Base64 distinguishes upper and lower case, so this comparison must not ignore case as
        // the header checks in ReadUpgradeRequest do.
        if (!(FindHeader(response.Headers(), "Sec-WebSocket-Accept") == ComputeAcceptKey(key).View()))
        {
            error = core::StringView("the server's upgrade does not answer this client's key");
            return false;
        }
        return true;
    }
} // namespace web
