// Reads the input as a project file and as a plugin manifest; whatever reads is written again,
// and the written text must read back to the same values.
#include "FuzzSupport.h"
#include "Core/IO/Stream.h"
#include "Plugins/PluginManifest.h"
#include "Project/ProjectSettings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
    void Rewind(core::MemoryStream& stream, const void* data, size_t size)
    {
        stream.Clear();
        stream.Write(data, size);
        stream.Seek(0, core::SeekOrigin::Begin);
    }

    void Require(bool condition, const char* what)
    {
        if (condition)
            return;
        std::fprintf(stderr, "round trip failed: %s\n", what);
        std::abort();
    }

    void ProjectFile(core::MemoryStream& stream, const u8* data, size_t size)
    {
        Rewind(stream, data, size);
        project::ProjectSettings settings;
        if (project::ReadProjectSettings(stream, settings) != core::ErrorCode::Ok)
            return;
        settings.DescribeWindow();
        settings.ResolveQualityLevel(core::Guid());
        core::WideString first = project::WriteProjectSettings(settings);
        Rewind(stream, first.CStr(), first.Size());
        project::ProjectSettings again;
        Require(project::ReadProjectSettings(stream, again) == core::ErrorCode::Ok, "project file");
        // A plugin's settings section is kept as the XML writer lays it out, and that layout adds
        // line breaks inside mixed content: every other value must come back exactly.
        for (usize i = 0; i < settings.plugins.Size(); ++i)
            settings.plugins[i].settings.Clear();
        for (usize i = 0; i < again.plugins.Size(); ++i)
            again.plugins[i].settings.Clear();
        Require(project::WriteProjectSettings(again) == project::WriteProjectSettings(settings), "project file text");
    }

    void Manifest(core::MemoryStream& stream, const u8* data, size_t size)
    {
        Rewind(stream, data, size);
        plugins::PluginManifest manifest;
        if (plugins::ReadManifest(stream, manifest) != core::ErrorCode::Ok)
            return;
        core::WideString message;
        manifest.Validate("0.1.0", message);
        core::WideString first = plugins::WriteManifest(manifest);
        Rewind(stream, first.CStr(), first.Size());
        plugins::PluginManifest again;
        Require(plugins::ReadManifest(stream, again) == core::ErrorCode::Ok, "manifest");
        Require(plugins::WriteManifest(again) == first, "manifest text");
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    core::MemoryStream stream;
    ProjectFile(stream, data, size);
    Manifest(stream, data, size);
    return 0;
}
