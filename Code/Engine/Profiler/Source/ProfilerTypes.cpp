#include "ProfilerGui/ProfilerTypes.h"

#include "Gui/GuiReflection.h"

namespace profiler
{
    void RegisterProfilerElementTypes()
    {
        // The panel classes join here as they are built; the body runs once per process.
        static const bool registered = []() { return true; }();
        (void)registered;
    }
} // namespace profiler
