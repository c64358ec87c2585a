// The net module: its descriptor and scene setup, the NetSceneSystem and the NetSubsystem.

#include "Networking/NetModule.h"

#include "Core/Runtime/EventBus.h"
#include "Core/Runtime/RuntimeObject.h"
#include "Core/Runtime/SubsystemRegistry.h"
#include "Networking/NetFacade.h"
#include "Networking/NetSession.h"
#include "Networking/NetworkComponents.h"
#include "Runtime/NetEndpoints.h"
#include "Scene/Scene.h"

namespace net
{
    // Prepares a scene for networking. The types are registered before the storages that hold them
    // are made. NetSession::SetScene later finds the NetSceneSystem created here and links itself
    // to it; without that system nothing would replicate on the scene's fixed step.
    void SetupNetScene(scene::Scene* scene)
    {
        if (scene == nullptr)
            return;
        RegisterNetTypes();
        scene->CreateSystem<NetworkComponentStorage>();
        scene->CreateSystem<NetworkedTransformStorage>();
        scene->CreateSystem<NetSceneSystem>();
    }

    void RegisterNetScriptTypes()
    {
        RegisterNetFacade();
        RegisterNetworkComponentScript();
    }

    const scene::SceneModule* NetModule()
    {
        static const scene::SceneModule module{"net", {}, &SetupNetScene, &RegisterNetTypes, &RegisterNetScriptTypes, {}};
        return &module;
    }

    NetSceneSystem::~NetSceneSystem()
    {
        // The session would otherwise keep replicating a scene that is gone.
        if (m_session != nullptr)
            m_session->OnSceneSystemGone(this);
    }

    // The step is not used, because replication takes its time from the transport's network clock.
    // A scene with no session attached does nothing here.
    void NetSceneSystem::FixedUpdate(f32 step)
    {
        static_cast<void>(step);
        if (m_session != nullptr)
            m_session->Replicate();
    }

    void NetSubsystem::Init()
    {
        RegisterNetTypes();
    }

    void NetSubsystem::PostUpdate(f32 dt)
    {
        core::SubsystemRegistry* registry = Registry();
        if (registry == nullptr || registry->RuntimeRoot() == nullptr)
            return;
        // The session counts in milliseconds: a frame of 0.016 s is pumped as 16.
        const f32 dtMs = dt * 1000.0f;
        registry->RuntimeRoot()->ForEachChild([dtMs](core::RuntimeObject* child) { PumpChild(dtMs, child); });
    }

    // Pumps one child of the runtime root, if it has endpoints with a NetSession; other children
    // are passed over.
    void NetSubsystem::PumpChild(f32 dtMs, core::RuntimeObject* child)
    {
        if (child == nullptr)
            return;
        auto* endpoints = child->Find<runtime::INetEndpoints>();
        if (endpoints == nullptr)
            return;
        auto* session = dynamic_cast<NetSession*>(endpoints->Session());
        if (session == nullptr)
            return;
        {
            // Held while the pump runs script handlers and callbacks. The inner block ends it
            // before Compact, so the child's deferred list is not compacted during the dispatch.
            core::Signal::DispatchGuard guard(child->Deferred());
            session->PumpTransport(dtMs);
        }
        child->Deferred().Compact();
    }
} // namespace net
