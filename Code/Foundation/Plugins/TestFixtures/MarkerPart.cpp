// A library that leaves a mark as soon as it is mapped: its static initialiser creates the file
// named by PLUGIN_FIXTURE_MARKER.
#include "FixtureSupport.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    struct LeaveMark
    {
        LeaveMark()
        {
            const char* path = std::getenv("PLUGIN_FIXTURE_MARKER");
            if (path == nullptr)
                return;
            if (std::FILE* file = std::fopen(path, "w"))
                std::fclose(file);
        }
    };
    LeaveMark g_mark;

    void Register(plugins::PluginContext* context)
    {
        fixture::CountRegister(context);
    }

    const plugins::PluginPartDescriptor kEngine = {"marker", plugins::PluginPartKind::Engine, &Register, nullptr};
} // namespace

FIXTURE_EXPORT const plugins::PluginPartDescriptor* PluginPart_marker_Engine()
{
    return &kEngine;
}
