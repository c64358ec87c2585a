// Parses the input as a URL and as a Location value against it, and checks what a parsed URL
// promises: a host, a port, a target that begins with '/', and request bytes only for safe text.
#include "FuzzSupport.h"
#include "Web/HttpUrl.h"

#include <cstdlib>

namespace
{
    void Check(bool condition)
    {
        if (!condition)
            std::abort();
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    // A zero byte splits the URL from the Location value.
    size_t split = 0;
    while (split < size && data[split] != 0)
        ++split;
    core::StringView urlText(reinterpret_cast<const char*>(data), split);
    core::StringView location = split < size ? core::StringView(reinterpret_cast<const char*>(data + split + 1), size - split - 1)
                                             : core::StringView();
    web::HttpUrl url;
    core::WideString error;
    if (!web::ParseHttpUrl(urlText, url, error))
    {
        Check(!error.IsEmpty());
        return 0;
    }
    Check(!url.host.IsEmpty() && url.port != 0 && !url.target.IsEmpty() && url.target[0] == '/');
    core::WideString next = web::ResolveRedirectUrl(url, location);
    web::HttpUrl resolved;
    if (web::ParseHttpUrl(next, resolved, error))
        Check(!resolved.host.IsEmpty() && resolved.target[0] == '/');
    core::Array<web::HttpHeader> headers;
    headers.PushBack({"X-Location", location});
    core::Array<u8> out;
    if (web::WriteHttpRequest("GET", url, headers, core::Span<const u8>(), out, error))
    {
        // What we write must read back as one request with the same target.
        web::HttpMessageReader reader(web::HttpMessageKind::Request, 0);
        Check(reader.Feed(out.AsSpan()) == web::ReadStatus::Complete);
        Check(reader.Target() == url.target);
    }
    else
        Check(out.IsEmpty());
    return 0;
}
