// Feeds the input to a client's and a server's frame reader in pieces the input chooses, checks
// that every message stays within the payload limit (125 bytes for control frames), re-encodes to
// a frame that decodes the same, and that the pieces (up to 16 KiB) decode exactly as the whole
// input in one piece; runs the upgrade checks of both sides over the input read as an HTTP message.
#include "FuzzSupport.h"
#include "Web/WebSocket.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
    void Check(bool condition)
    {
        if (!condition)
            std::abort();
    }

    // One message as opcode, length and payload, appended to a reading's record.
    void Record(std::string& text, const web::WebSocketMessage& message)
    {
        text += static_cast<char>(message.opcode);
        text += std::to_string(message.payload.Size()) + ":";
        text.append(reinterpret_cast<const char*>(message.payload.Data()), message.payload.Size());
    }

    void Frames(bool expectMasked, const u8* data, size_t size, u32 step)
    {
        web::WebSocketFrameReader whole(expectMasked);
        whole.Feed(core::Span<const u8>(data, size));
        std::string expected;
        for (web::WebSocketMessage message; whole.NextMessage(message);)
            Record(expected, message);
        expected += whole.Failed() ? "failed" : "";

        web::WebSocketFrameReader reader(expectMasked);
        const u32 most = (step & 0x40) != 0 ? 16384 : 301;
        std::string decoded;
        size_t at = 0;
        while (at < size)
        {
            step = step * 1103515245u + 12345u;
            size_t piece = 1 + (step >> 16) % most;
            if (piece > size - at)
                piece = size - at;
            bool wasFailed = reader.Failed();
            reader.Feed(core::Span<const u8>(data + at, piece));
            if (wasFailed)
                Check(reader.Failed());
            at += piece;
            web::WebSocketMessage message;
            while (reader.NextMessage(message))
            {
                Check(message.payload.Size() <= web::kMaxWebSocketPayload && message.opcode <= 0x0F);
                Check((message.opcode & 0x08) == 0 || message.payload.Size() <= web::kMaxWebSocketControlPayload);
                Record(decoded, message);
                core::Array<u8> again;
                web::WriteWebSocketFrame(message.opcode, message.payload.AsSpan(), expectMasked, step, again);
                web::WebSocketFrameReader echo(expectMasked);
                echo.Feed(again.AsSpan());
                web::WebSocketMessage back;
                Check(echo.NextMessage(back) && back.opcode == message.opcode && back.payload.Size() == message.payload.Size());
                Check(back.payload.IsEmpty() || std::memcmp(back.payload.Data(), message.payload.Data(), back.payload.Size()) == 0);
            }
        }
        // Where the pieces fell changes neither the messages nor the failure.
        Check(decoded + (reader.Failed() ? "failed" : "") == expected);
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
    Frames(false, data + 1, size - 1, data[0]);
    Frames(true, data + 1, size - 1, data[0]);
    web::HttpMessageReader request(web::HttpMessageKind::Request, 0);
    request.Feed(core::Span<const u8>(data + 1, size - 1));
    core::WideString key;
    if (web::ReadUpgradeRequest(request, key))
        Check(!key.IsEmpty() && web::ComputeAcceptKey(key).Size() == 28);
    web::HttpMessageReader response(web::HttpMessageKind::Response, 0);
    response.Feed(core::Span<const u8>(data + 1, size - 1));
    core::WideString error;
    if (response.Status() == web::ReadStatus::Complete && !web::CheckUpgradeResponse(response, "dGhlIHNhbXBsZSBub25jZQ==", error))
        Check(!error.IsEmpty());
    return 0;
}
