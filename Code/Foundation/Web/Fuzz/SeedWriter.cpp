// Writes the Web fuzz targets' seed corpora with our own writers: WebSeedWriter <dir>.
#include "Web/HttpUrl.h"

#include "SeedFiles.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
    using Bytes = std::vector<u8>;

    Bytes Request(const char* method, const char* urlText, const char* body)
    {
        web::HttpUrl url;
        core::WideString error;
        web::ParseHttpUrl(urlText, url, error);
        core::Array<web::HttpHeader> headers;
        headers.PushBack({"Content-Type", "text/plain"});
        core::Array<u8> out;
        std::string text = body;
        web::WriteHttpRequest(method, url, headers, core::Span<const u8>(reinterpret_cast<const u8*>(text.data()), text.size()), out, error);
        return Bytes(out.begin(), out.end());
    }

    Bytes Text(u8 choice, const std::string& text)
    {
        Bytes bytes{choice};
        bytes.insert(bytes.end(), text.begin(), text.end());
        return bytes;
    }

    bool Save(const std::string& path, const Bytes& bytes)
    {
        return fuzz::SaveSeed(path, bytes.data(), bytes.size());
    }

    bool WriteMessageSeeds(const std::string& dir)
    {
        bool ok = true;
        Bytes get = Request("GET", "http://localhost:8080/a?b=1", "");
        get.insert(get.begin(), u8{0x01});
        ok &= Save(dir + "/get.bin", get);
        Bytes post = Request("POST", "https://host/submit", "hello body");
        post.insert(post.begin(), u8{0x22});
        ok &= Save(dir + "/post.bin", post);
        ok &= Save(dir + "/length.bin", Text(0x00, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
        ok &= Save(dir + "/chunked.bin",
                   Text(0x20, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n1 0\r\n0123456789abcdef\r\n0\r\nT: v\r\n\r\n"));
        ok &= Save(dir + "/to-close.bin", Text(0x80, "HTTP/1.0 404 Not Found\r\nServer: x\r\n\r\nnot here"));
        ok &= Save(dir + "/no-body.bin", Text(0x40, "HTTP/1.1 304 Not Modified\r\nContent-Length: 12\r\n\r\n"));
        return ok;
    }

    bool WriteUrlSeeds(const std::string& dir)
    {
        bool ok = true;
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
            text.push_back('\0');
            text += pair[1];
            ok &= Save(dir + "/url" + std::to_string(index++) + ".bin", Bytes(text.begin(), text.end()));
        }
        return ok;
    }
} // namespace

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
    bool ok = WriteMessageSeeds(root + "/HttpMessageFuzz") && WriteUrlSeeds(root + "/HttpUrlFuzz");
    return ok ? 0 : 1;
}
