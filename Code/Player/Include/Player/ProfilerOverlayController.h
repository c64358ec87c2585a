#pragma once
// The application's switch for the profiler overlay: makes the overlay, its view model and a live
// profile source on first show, puts the overlay into the GUI's overlays layer, keeps the frame
// profiler armed while it is shown and refreshes it once a frame. Main thread only.

#include "Core/Memory/Allocator.h"
#include "Core/Profiler/Profiler.h"
#include "Core/RefCounted.h"

namespace gamegui
{
    class GuiSystem;
}

namespace profiler
{
    class ProfilerOverlay;
    class ProfilerViewModel;
} // namespace profiler

namespace player
{
    class ProfilerOverlayController
    {
    public:
        // The profiler is not owned; the overlay, model and source are, made on the first show.
        ProfilerOverlayController(core::Allocator* allocator, core::Profiler* profiler);
        // Hides, detaches the model from the source, then frees overlay, model and source.
        ~ProfilerOverlayController();
        ProfilerOverlayController(const ProfilerOverlayController&) = delete;
        ProfilerOverlayController& operator=(const ProfilerOverlayController&) = delete;

        // Adds the overlay to the GUI's overlays layer, arms the profiler and refreshes; nothing
        // when shown already.
        void Show(gamegui::GuiSystem* gui);
        // Takes the overlay out of the layer and releases the arm; the figures stay.
        void Hide();
        void Toggle(gamegui::GuiSystem* gui);
        // Refreshes the overlay while shown.
        void Update();

        bool IsShown() const { return m_gui != nullptr; }
        profiler::ProfilerOverlay* Overlay() const;
        profiler::ProfilerViewModel* Model() const;

    private:
        core::Allocator* m_allocator;
        core::Profiler* m_profiler;
        gamegui::GuiSystem* m_gui = nullptr;
        core::UniquePtr<core::LiveProfileSource> m_source;
        core::Ref<profiler::ProfilerViewModel> m_model;
        core::Ref<profiler::ProfilerOverlay> m_overlay;
    };
} // namespace player
