// Writes the project file fuzz target's seeds with our own writers: ProjectSeedWriter <dir>.
#include "Plugins/PluginManifest.h"
#include "Project/ProjectSettings.h"

#include "SeedFiles.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
    bool Save(const std::string& path, const core::WideString& text)
    {
        return fuzz::SaveSeed(path, text.CStr(), text.Size());
    }

    // Fills lists and settings that the defaults leave empty or zero, so the seed has array
    // entries, ids and a nested plugin. Guid(5, 6) is used both as the one quality level and as
    // the default, so ResolveQualityLevel finds the default among the offered levels.
    core::WideString Full()
    {
        project::ProjectSettings s;
        s.name = core::StringView("Racer");
        s.engineVersion = core::StringView("0.1.0");
        s.defaultSceneId = core::Guid(0x6a1d3c2e00004000ull, 0x800000000000000aull);
        s.defaultScene = core::StringView("Scenes/Main.scene");
        s.uiFontIds.PushBack(core::Guid(1, 2));
        s.guiStyleSheetIds.PushBack(core::Guid(3, 4));
        s.renderWidth = 1920;
        s.renderHeight = 1080;
        s.windowMode = project::WindowMode::Fullscreen;
        plugins::ProjectPluginEntry& entry = s.plugins.EmplaceBack();
        entry.id = core::StringView("water");
        entry.path = core::StringView("Plugins/Water");
        entry.platforms.PushBack(core::WideString("Linux64"));
        const char settings[] = "<f32 name=\"depth\">2.5</f32>";
        // Copies up to the terminator, so the zero byte does not become part of the plugin's
        // settings text.
        for (const char* c = settings; *c != '\0'; ++c)
            entry.settings.PushBack(static_cast<u8>(*c));
        s.qualityLevelIds.PushBack(core::Guid(5, 6));
        s.defaultQualityId = core::Guid(5, 6);
        return project::WriteProjectSettings(s);
    }

    // The current form turned into a version 10 file: the old keys where the reader expects them.
    std::string Version10(const core::WideString& current)
    {
        std::string text(current.CStr(), current.Size());
        // Changes the first match and leaves the text alone when there is none. The search strings
        // must therefore follow the writer's exact spelling, element names and attributes
        // included.
        auto replace = [&text](const std::string& from, const std::string& to) {
            usize at = text.find(from);
            if (at != std::string::npos)
                text.replace(at, from.size(), to);
        };
        // The 12 searched for is kDataVersion as the writer prints it; raising that constant means
        // changing this text too.
        replace("<u32 name=\"version\">12</u32>", "<u32 name=\"version\">10</u32>");
        // Serialize reads nativeModule just before defaultInputMapId in versions 9 and 10. This
        // path becomes the plugin "racer" in "Plugins/Racer", added after "water".
        replace("<string name=\"defaultInputMapId\">",
                "<string name=\"nativeModule\">bin/libRacer.so</string>\n\t<string name=\"defaultInputMapId\">");
        replace("<array name=\"uiFontIds\"", "<u32 name=\"renderMsaaSamples\">4</u32>\n\t<array name=\"uiFontIds\"");
        return text;
    }

    core::WideString Manifest(bool rich)
    {
        plugins::PluginManifest m;
        m.id = core::StringView("water_sim");
        m.name = core::StringView("Water");
        m.version = core::StringView("1.2.3");
        m.engineVersion = core::StringView("0.1");
        m.parts.PushBack(plugins::PluginPartDecl{"Engine"});
        // The reference stays usable in the rich block below because nothing more is added to
        // m.platforms.
        plugins::PluginPlatform& platform = m.platforms.EmplaceBack();
        platform.platform = core::StringView("Linux64");
        if (rich)
        {
            m.parts.PushBack(plugins::PluginPartDecl{"Editor"});
            m.dependsOn.PushBack(plugins::PluginDependency{"fluids", "1.0"});
            m.provides.PushBack(core::WideString("water"));
            platform.deploy.PushBack(core::WideString("bin/libWater.so"));
        }
        return plugins::WriteManifest(m);
    }
} // namespace

// Exits with 2 for wrong usage, 1 when the folder or a seed cannot be written and 0 otherwise.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: ProjectSeedWriter <dir>\n");
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/ProjectFileFuzz";
    std::error_code error;
    // The overload with an error code reports failure without throwing, and a folder that already
    // exists is no error.
    std::filesystem::create_directories(dir, error);
    if (error)
        return 1;
    project::ProjectSettings defaults;
    core::WideString full = Full();
    std::string old = Version10(full);
    bool ok = Save(dir + "/defaults.xml", project::WriteProjectSettings(defaults));
    // The &= operator does not short-circuit, so the remaining seeds are still written after one
    // fails.
    ok &= Save(dir + "/full.xml", full);
    ok &= fuzz::SaveSeed(dir + "/version10.xml", old.data(), old.size());
    ok &= Save(dir + "/manifest.xml", Manifest(false));
    ok &= Save(dir + "/manifest-rich.xml", Manifest(true));
    if (!ok)
        std::fprintf(stderr, "ProjectSeedWriter: cannot write the seeds\n");
    return ok ? 0 : 1;
}
