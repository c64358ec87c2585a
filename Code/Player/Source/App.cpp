/*
 * Gives the application hooks empty or default bodies, so a derived class overrides what it needs,
 * and ends a run through its engine.
 */
#include "Player/App.h"

#include "Player/Engine.h"

namespace player
{
    IApp::~IApp()
    {
        // The derived part is already destroyed here, so hooks called now reach the empty bodies
        // below; App therefore calls EndRun in its own destructor first.
        EndRun();
    }

    void IApp::EndRun()
    {
        if (m_runningEngine != nullptr)
            m_runningEngine->Shutdown();
    }

    AppTiming IApp::GetTiming()
    {
        return AppTiming();
    }

    RenderWindowDesc IApp::GetSwapChainDesc()
    {
        return RenderWindowDesc();
    }

    void IApp::ParseCommandLine(i32, char**) {}
    void IApp::Initialize(Engine&) {}
    void IApp::LoadProject(Engine&) {}
    void IApp::Start(Engine&) {}
    void IApp::Update(Engine&, f32) {}
    void IApp::FixedUpdate(Engine&, f32) {}
    void IApp::Render(Engine&, rhi::RenderFrame&) {}
    void IApp::FramePresented(Engine&) {}
    void IApp::OnSuspend() {}
    void IApp::OnResume() {}
    void IApp::OnShutdown(Engine&) {}
    void IApp::Shutdown(Engine&) {}
} // namespace player
