#include "Player/ProfilerOverlayController.h"

#include "GameGui/GuiSystem.h"
#include "ProfilerGui/ProfilerOverlay.h"
#include "ProfilerGui/ProfilerViewModel.h"

namespace player
{
    ProfilerOverlayController::ProfilerOverlayController(core::Allocator* allocator, core::Profiler* profiler)
        : m_allocator(allocator), m_profiler(profiler)
    {
    }

    ProfilerOverlayController::~ProfilerOverlayController()
    {
        Hide();
        // A panel or script may still hold the model: it must never read the freed source.
        if (m_model)
            m_model->SetSource(nullptr);
        m_overlay = core::Ref<profiler::ProfilerOverlay>();
        m_model = core::Ref<profiler::ProfilerViewModel>();
        m_source.Reset();
    }

    profiler::ProfilerOverlay* ProfilerOverlayController::Overlay() const { return m_overlay.Get(); }
    profiler::ProfilerViewModel* ProfilerOverlayController::Model() const { return m_model.Get(); }

    void ProfilerOverlayController::Show(gamegui::GuiSystem* gui)
    {
        if (gui == nullptr || m_gui != nullptr)
            return;
        if (!m_overlay)
        {
            m_source = core::MakeUnique<core::LiveProfileSource>(m_allocator, m_profiler);
            m_model = core::MakeRef<profiler::ProfilerViewModel>(m_allocator);
            m_overlay = core::MakeRef<profiler::ProfilerOverlay>(m_allocator);
            if (!m_source || !m_model || !m_overlay)
            {
                m_overlay = core::Ref<profiler::ProfilerOverlay>();
                m_model = core::Ref<profiler::ProfilerViewModel>();
                m_source.Reset();
                return;
            }
            m_overlay->SetModel(core::Ref<profiler::ProfilerViewModel>(m_model));
            m_model->SetSource(m_source.Get());
        }
        gui->AddOverlay(m_overlay.Get());
        m_profiler->Arm();
        m_gui = gui;
        m_overlay->Refresh();
    }

    void ProfilerOverlayController::Hide()
    {
        if (m_gui == nullptr)
            return;
        m_gui->RemoveOverlay(m_overlay.Get());
        m_profiler->Disarm();
        m_gui = nullptr;
    }

    void ProfilerOverlayController::Toggle(gamegui::GuiSystem* gui)
    {
        if (m_gui != nullptr)
            Hide();
        else
            Show(gui);
    }

    void ProfilerOverlayController::Update()
    {
        if (m_gui != nullptr)
            m_overlay->Refresh();
    }
} // namespace player
