// Feeds the input to a request reader and a response reader in pieces the input chooses, and
// checks the readers' promises: a finished status never changes, the body never passes its limit,
// a streamed body adds up to the same bytes, a reader told to skip interim answers never ends on
// one, and the pieces (up to 16 KiB each) read exactly as the whole input does in one piece.
#include "FuzzSupport.h"
#include "Web/HttpMessage.h"

#include <cstdlib>
#include <string>

namespace
{
    void Check(bool condition)
    {
        if (!condition)
            std::abort();
    }

    // Everything a reader ends with, as one text, so two readings compare at once.
    std::string Outcome(const web::HttpMessageReader& reader, web::ReadStatus beforeClose, const std::string& body)
    {
        std::string text;
        text += static_cast<char>(beforeClose);
        text += static_cast<char>(reader.Status());
        text += reader.HeadersDone() ? 'h' : '-';
        text += reader.BodyTooLarge() ? 'L' : '-';
        text += std::to_string(reader.StatusCode()) + " " + std::to_string(reader.ContentLength()) + " ";
        text += std::string(reader.Method().CStr()) + " " + std::string(reader.Target().CStr()) + "\n";
        for (const web::HttpHeader& header : reader.Headers())
            text += std::string(header.name.CStr()) + ":" + std::string(header.value.CStr()) + "\n";
        text += std::to_string(reader.BodyBytesReceived()) + "\n" + body;
        return text;
    }

    std::string BodyText(const core::Array<u8>& body)
    {
        return std::string(reinterpret_cast<const char*>(body.Data()), body.Size());
    }

    void Configure(web::HttpMessageReader& reader, web::HttpMessageKind kind, u8 choice)
    {
        if (kind == web::HttpMessageKind::Response && (choice & 0x40))
            reader.ExpectNoBody();
        if (kind == web::HttpMessageKind::Response && (choice & 0x10) != 0)
            reader.SkipInterimAnswers();
    }

    void Run(web::HttpMessageKind kind, const u8* data, size_t size, u8 choice)
    {
        const u64 limit = (choice & 0x80) ? 64 : 1u << 20;
        web::HttpMessageReader whole(kind, limit);
        Configure(whole, kind, choice);
        web::ReadStatus wholeStatus = whole.Feed(core::Span<const u8>(data, size));
        whole.FinishAtClose();
        const std::string expected = Outcome(whole, wholeStatus, BodyText(whole.Body()));

        web::HttpMessageReader reader(kind, limit);
        Configure(reader, kind, choice);
        const bool skipInterim = kind == web::HttpMessageKind::Response && (choice & 0x10) != 0;
        const bool stream = (choice & 0x20) != 0;
        const bool large = (choice & 0x08) != 0;
        std::string streamed;
        u64 taken = 0;
        size_t at = 0;
        u32 step = choice;
        while (at < size)
        {
            step = step * 1103515245u + 12345u;
            // Small pieces, or pieces of up to 16 KiB (a socket read's size), as the input chooses.
            size_t piece = 1 + (step >> 16) % (large ? 16384 : 97);
            if (piece > size - at)
                piece = size - at;
            web::ReadStatus before = reader.Status();
            web::ReadStatus after = reader.Feed(core::Span<const u8>(data + at, piece));
            if (before != web::ReadStatus::Incomplete)
                Check(after == before);
            Check(reader.BodyBytesReceived() <= limit || after == web::ReadStatus::Malformed);
            // What is owed is the declared rest, never past the limit, and nothing once it ended.
            Check(reader.BytesOwed() <= limit);
            Check(after == web::ReadStatus::Incomplete || reader.BytesOwed() == 0);
            Check(reader.ContentLength() < 0 ||
                  reader.BytesOwed() + reader.BodyBytesReceived() == static_cast<u64>(reader.ContentLength()) ||
                  after != web::ReadStatus::Incomplete);
            if (stream)
            {
                core::Array<u8> out;
                reader.TakeBody(out);
                taken += out.Size();
                streamed += BodyText(out);
                Check(reader.BodyBytesReceived() == taken);
            }
            at += piece;
        }
        web::ReadStatus beforeClose = reader.Status();
        web::ReadStatus last = reader.FinishAtClose();
        Check(last != web::ReadStatus::Incomplete);
        // Where the pieces fell changes nothing the reader ends with.
        Check(Outcome(reader, beforeClose, streamed + BodyText(reader.Body())) == expected);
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
