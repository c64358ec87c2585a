// Feeds the input to a request reader and a response reader in pieces the input chooses, and
// checks the readers' promises: a finished status never changes, the body never passes its limit,
// a streamed body adds up to the same bytes, and a reader told to skip interim answers never
// ends on one.
#include "FuzzSupport.h"
#include "Web/HttpMessage.h"

#include <cstdlib>

namespace
{
    void Check(bool condition)
    {
        if (!condition)
            std::abort();
    }

    void Run(web::HttpMessageKind kind, const u8* data, size_t size, u8 choice)
    {
        const u64 limit = (choice & 0x80) ? 64 : 1u << 20;
        web::HttpMessageReader reader(kind, limit);
        if (kind == web::HttpMessageKind::Response && (choice & 0x40))
            reader.ExpectNoBody();
        const bool skipInterim = kind == web::HttpMessageKind::Response && (choice & 0x10) != 0;
        if (skipInterim)
            reader.SkipInterimAnswers();
        const bool stream = (choice & 0x20) != 0;
        u64 taken = 0;
        size_t at = 0;
        u32 step = choice;
        while (at < size)
        {
            step = step * 1103515245u + 12345u;
            size_t piece = 1 + (step >> 16) % 97;
            if (piece > size - at)
                piece = size - at;
            web::ReadStatus before = reader.Status();
            web::ReadStatus after = reader.Feed(core::Span<const u8>(data + at, piece));
            if (before != web::ReadStatus::Incomplete)
                Check(after == before);
            Check(reader.BodyBytesReceived() <= limit || after == web::ReadStatus::Malformed);
            if (stream)
            {
                core::Array<u8> out;
                reader.TakeBody(out);
                taken += out.Size();
                Check(reader.BodyBytesReceived() == taken);
            }
            at += piece;
        }
        web::ReadStatus last = reader.FinishAtClose();
        Check(last != web::ReadStatus::Incomplete);
        // What the reader kept of a head (interim answers and trailers included) never passes its limit.
        if (last == web::ReadStatus::Complete)
        {
            usize headBytes = 0;
            for (const web::HttpHeader& header : reader.Headers())
                headBytes += header.name.Size() + header.value.Size() + 3;
            Check(headBytes <= web::kMaxHttpHeadBytes);
        }
        if (skipInterim && reader.HeadersDone())
            Check(reader.StatusCode() < 100 || reader.StatusCode() > 199 || reader.StatusCode() == 101);
        if (last == web::ReadStatus::Complete && reader.ContentLength() >= 0)
            Check(reader.BodyBytesReceived() == static_cast<u64>(reader.ContentLength()));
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
    Run(web::HttpMessageKind::Request, data + 1, size - 1, data[0]);
    Run(web::HttpMessageKind::Response, data + 1, size - 1, data[0]);
    return 0;
}
