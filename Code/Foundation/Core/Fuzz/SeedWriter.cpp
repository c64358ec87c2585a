// Writes the Core fuzz targets' seed corpora with our own writers: CoreSeedWriter <dir>.
#include "Core/FileSystem/PackFileSystem.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
    core::Span<const u8> Bytes(const char* text)
    {
        return core::Span<const u8>(reinterpret_cast<const u8*>(text), __builtin_strlen(text));
    }

    bool WritePack(const std::string& path, const core::PackWriter& writer)
    {
        if (writer.Write(core::StringView(path.c_str())) == core::ErrorCode::Ok)
            return true;
        std::fprintf(stderr, "CoreSeedWriter: cannot write %s\n", path.c_str());
        return false;
    }
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: CoreSeedWriter <dir>\n");
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/PackMountFuzz";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error)
    {
        std::fprintf(stderr, "CoreSeedWriter: cannot create %s\n", dir.c_str());
        return 1;
    }

    bool ok = true;
    core::PackWriter empty;
    ok &= WritePack(dir + "/empty.rpak", empty);

    core::PackWriter one;
    one.Add("readme.txt", Bytes("hello pack"));
    ok &= WritePack(dir + "/one.rpak", one);

    core::PackWriter tree;
    tree.Add("a.txt", Bytes("alpha"));
    tree.Add("dir/b.bin", Bytes("\x01\x02\x03\x04"));
    tree.Add("dir/sub/c", Bytes(""));
    tree.Add("dir/sub/d.xml", Bytes("<root a=\"1\"><child/></root>"));
    tree.Add("", Bytes("unnamed"));
    tree.Add("a.txt", Bytes("duplicate"));
    ok &= WritePack(dir + "/tree.rpak", tree);
    return ok ? 0 : 1;
}
