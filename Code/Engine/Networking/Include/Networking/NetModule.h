#pragma once
// The "net" scene module (the networked storages and the NetSceneSystem in every scene, the
// networked types and the Net facade), the NetSceneSystem that replicates its scene's session
// once per fixed step, and the engine-wide NetSubsystem that pumps every run's session once per
// frame in the post-update.

#include "Core/Runtime/Subsystem.h"
#include "Scene/SceneModule.h"
#include "Scene/SceneSystem.h"

namespace core
{
    class RuntimeObject;
} // namespace core

namespace net
{
    class NetSession;

    // The module's descriptor, built once.
    const scene::SceneModule* NetModule();
    // "net.Network", "net.Transform" and a NetSceneSystem without a session, in that order.
    void SetupNetScene(scene::Scene* scene);
    // The Net facade, then NetworkComponent's script registration.
    void RegisterNetScriptTypes();

    // Runs the bound session's replication in every fixed step, also while the scene is not
    // playing. The session is not owned; either side unbinds the other as it goes.
    class NetSceneSystem final : public scene::SceneSystem
    {
    public:
        ~NetSceneSystem() override;
        void FixedUpdate(f32 step) override;
        // Binds the session (null unbinds).
        void SetSession(NetSession* session) { m_session = session; }
        NetSession* Session() const { return m_session; }

    private:
        NetSession* m_session = nullptr;
    };

    // Pumps the session of every run under the registry's runtime root once per frame.
    class NetSubsystem final : public core::Subsystem
    {
    public:
        void Init() override;
        // The time-scaled frame time in milliseconds to every run's session.
        void PostUpdate(f32 dt) override;
        // One run: its session pumped inside the run's deferred-call guard, then the guard's
        // removed listeners dropped.
        static void PumpChild(f32 dtMs, core::RuntimeObject* child);
    };
} // namespace net
