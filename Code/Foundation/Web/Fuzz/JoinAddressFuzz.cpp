// Reads the input as a join address and, when it is taken, writes the upgrade request for it and
// reads that back as our gateway would: an accepted address must make exactly one well-formed
// request whose target is the address's path and whose Host is its host and port, with nothing
// left over; a refused address after a ws or wss scheme always says why.
#include "FuzzSupport.h"
#include "Web/HttpMessage.h"
#include "Web/WebSocket.h"
#include "Web/WebSocketTransport.h"

#include <cstdlib>
#include <string>

namespace
{
    void Check(bool condition)
    {
        if (!condition)
            std::abort();
    }

    bool StartsWithWebSocketScheme(const std::string& text)
    {
        std::string lower;
        for (usize i = 0; i < text.size() && i < 6; ++i)
            lower.push_back(static_cast<char>(text[i] >= 'A' && text[i] <= 'Z' ? text[i] - 'A' + 'a' : text[i]));
        return lower.rfind("ws://", 0) == 0 || lower.rfind("wss://", 0) == 0;
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size < 2)
        return 0;
    const u16 defaultPort = static_cast<u16>(data[0] * 257u);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    web::WebSocketConnectOptions options;
    core::WideString error;
    const bool ok = web::ParseJoinAddress(core::StringView(text.data(), text.size()), defaultPort, options, &error);
    if (!ok)
    {
        Check(error.IsEmpty() != StartsWithWebSocketScheme(text));
        return 0;
    }
    Check(error.IsEmpty() && options.port != 0);
    Check(web::IsHttpTarget(options.host) && web::IsHttpTarget(options.path));

    const core::WideString request = web::MakeUpgradeRequest(options.path, options.host, options.port, "dGhlIHNhbXBsZSBub25jZQ==");
    web::HttpMessageReader reader(web::HttpMessageKind::Request, 0);
    const web::ReadStatus status = reader.Feed(core::Span<const u8>(reinterpret_cast<const u8*>(request.CStr()), request.Size()));
    // A head over the reader's limit is the one honest refusal; anything else must read back whole.
    if (request.Size() > web::kMaxHttpHeadBytes)
    {
        Check(status == web::ReadStatus::Malformed);
        return 0;
    }
    Check(status == web::ReadStatus::Complete);
    Check(reader.Method() == core::StringView("GET"));
    Check(reader.Target() == options.path.View());
    core::WideString key;
    Check(web::ReadUpgradeRequest(reader, key));
    Check(key == core::StringView("dGhlIHNhbXBsZSBub25jZQ=="));
    const std::string host = std::string(options.host.CStr(), options.host.Size()) + ":" + std::to_string(options.port);
    Check(web::FindHeader(reader.Headers(), "Host") == core::StringView(host.data(), host.size()));
    // Exactly one head: the blank line that ends it is the request's last four bytes.
    const std::string written(request.CStr(), request.Size());
    Check(written.find("\r\n\r\n") + 4 == written.size());
    return 0;
}
