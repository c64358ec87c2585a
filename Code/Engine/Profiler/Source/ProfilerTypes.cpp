#include "ProfilerGui/ProfilerTypes.h"

#include "Gui/GuiReflection.h"
#include "ProfilerGui/CounterPlot.h"
#include "ProfilerGui/FrameStrip.h"
#include "ProfilerGui/ProfileTimeline.h"
#include "ProfilerGui/ScopeDetail.h"
#include "ProfilerGui/ScopeTable.h"

namespace profiler
{
    void RegisterProfilerElementTypes()
    {
        // The panel classes join here as they are built; the body runs once per process.
        static const bool registered = []() {
            gui::RegisterElementType(core::TypeInfoOf<FrameStrip>());
            gui::RegisterElementType(core::TypeInfoOf<CounterPlot>());
            gui::RegisterElementType(core::TypeInfoOf<ProfileTimeline>());
            gui::RegisterElementType(core::TypeInfoOf<ScopeTable>());
            gui::RegisterElementType(core::TypeInfoOf<ScopeDetail>());
            return true;
        }();
        (void)registered;
    }
} // namespace profiler
