// Writes the runtime fuzz targets' seed corpora with our own save writer: RuntimeSeedWriter <dir>.
#include "SeedFiles.h"

#include "Core/IO/Stream.h"
#include "Core/Memory/Allocator.h"
#include "Runtime/SaveSlot.h"
#include "Settings/SaveValues.h"
#include "Settings/SettingsStore.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
    // One save written by the writer SaveSlot::Flush uses, filled by fill; with another build's
    // kind, the first "int" entry is renamed to a kind this build does not know, read and written
    // again, so that the seed holds an entry kept as it was read.
    template <class Fill>
    bool WriteSeed(const std::string& path, Fill fill, const char* otherBuildsKind = nullptr)
    {
        runtime::SaveSlot slot;
        fill(slot.Values());
        core::MemoryStream bytes;
        if (runtime::WriteSave(bytes, slot.Store()) != core::ErrorCode::Ok)
            return false;
        if (otherBuildsKind != nullptr)
        {
            std::string text(reinterpret_cast<const char*>(bytes.Data().Data()), bytes.Data().Size());
            const std::string intKind = "<string name=\"kind\">int</string>";
            usize at = text.find(intKind);
            if (at == std::string::npos)
                return false;
            text.replace(at, intKind.size(), std::string("<string name=\"kind\">") + otherBuildsKind + "</string>");
            core::MemoryStream source;
            source.Write(text.data(), text.size());
            source.Seek(0, core::SeekOrigin::Begin);
            settings::SettingsStore store(*core::DefaultAllocator());
            bytes.Clear();
            if (runtime::ReadSave(source, store) != core::ErrorCode::Ok || runtime::WriteSave(bytes, store) != core::ErrorCode::Ok)
                return false;
        }
        return fuzz::SaveSeed(path, bytes.Data().Data(), bytes.Data().Size());
    }
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: RuntimeSeedWriter <dir>\n");
        return 2;
    }
    settings::RegisterSettingsTypes();
    std::string dir = std::string(argv[1]) + "/SaveFileFuzz";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    bool ok = WriteSeed(dir + "/empty.save.xml", [](settings::SaveValues&) {});
    ok = WriteSeed(dir + "/every-kind.save.xml", [](settings::SaveValues& values) {
             const f32 floats[] = {1.5f, -2.0f, 0.1f};
             values.SetInt("coins", 12);
             values.SetText("name", "a<b & \"c\"");
             values.SetFloats("empty", core::Span<const f32>());
             values.SetFloats("path", core::Span<const f32>(floats, 3));
             values.SetBool("won", true);
             values.SetFloat("speed", 2.5f);
             values.SetInt("", -7);
         }) && ok;
    ok = WriteSeed(
             dir + "/other-kind.save.xml",
             [](settings::SaveValues& values) {
                 values.SetInt("colour", 3);
                 values.SetText("name", "b");
             },
             "rgba") &&
         ok;
    return ok ? 0 : 1;
}
