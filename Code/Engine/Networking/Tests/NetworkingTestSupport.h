#pragma once
// Shared fixtures of the networking tests: small reflected components with replicated fields and
// their storages, scenes with the net module's systems, and server and client sessions over a
// seeded loopback network.

#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/Reflection.h"
#include "Net/Loopback.h"
#include "Networking/NetModule.h"
#include "Networking/NetSession.h"
#include "Networking/NetworkComponents.h"
#include "Networking/ReplicatedFields.h"
#include "Networking/Replicator.h"
#include "Scene/Scene.h"
#include "Scene/SceneManager.h"

#include <memory>
#include <vector>

namespace nettest
{
    // A point and a text, both marked replicated; only the point can travel.
    struct Tagged
    {
        core::Float3 point;
        core::WideString tag;
    };

    // A bool then a u16: 17 bits.
    struct Packed
    {
        bool on = false;
        u16 count = 0;
    };

    // One double.
    struct Precise
    {
        f64 value = 0.0;
    };

    // A float that smooths and an integer that does not.
    struct Mixed
    {
        f32 speed = 0.0f;
        i32 level = 0;
    };

    // A float anyone may set and one the reflection marks read-only; both travel.
    struct Guarded
    {
        f32 speed = 0.0f;
        f32 fixed = 0.0f;
    };

    inline void DescribeTagged(core::TypeBuilder<Tagged>& type)
    {
        type.Property<&Tagged::point>("point").Attribute(net::kReplicatedAttribute, true);
        type.Property<&Tagged::tag>("tag").Attribute(net::kReplicatedAttribute, true);
    }
    inline void DescribePacked(core::TypeBuilder<Packed>& type)
    {
        type.Property<&Packed::on>("on").Attribute(net::kReplicatedAttribute, true);
        type.Property<&Packed::count>("count").Attribute(net::kReplicatedAttribute, true);
    }
    inline void DescribePrecise(core::TypeBuilder<Precise>& type)
    {
        type.Property<&Precise::value>("value").Attribute(net::kReplicatedAttribute, true);
    }
    inline void DescribeMixed(core::TypeBuilder<Mixed>& type)
    {
        type.Property<&Mixed::speed>("speed").Attribute(net::kReplicatedAttribute, true);
        type.Property<&Mixed::level>("level").Attribute(net::kReplicatedAttribute, true);
    }

    inline void DescribeGuarded(core::TypeBuilder<Guarded>& type)
    {
        type.Property<&Guarded::speed>("speed").Attribute(net::kReplicatedAttribute, true);
        type.Property<&Guarded::fixed>("fixed", core::kPropertyReadOnly).Attribute(net::kReplicatedAttribute, true);
    }

    inline void RegisterTestTypes()
    {
        static const bool registered = [] {
            rtti::core::EnsureTypesRegistered();
            net::RegisterNetTypes();
            core::DescribeValueType<Tagged>("rtti::nettest", "Tagged", &DescribeTagged);
            core::DescribeValueType<Packed>("rtti::nettest", "Packed", &DescribePacked);
            core::DescribeValueType<Precise>("rtti::nettest", "Precise", &DescribePrecise);
            core::DescribeValueType<Mixed>("rtti::nettest", "Mixed", &DescribeMixed);
            core::DescribeValueType<Guarded>("rtti::nettest", "Guarded", &DescribeGuarded);
            return true;
        }();
        static_cast<void>(registered);
    }

    template <class T>
    class Storage final : public scene::ComponentStorage<T>
    {
    public:
        explicit Storage(const char* name) : scene::ComponentStorage<T>(core::StringView(name)) {}
        bool IsSaved() override { return true; }
    };

    using TaggedStorage = Storage<Tagged>;
    using PackedStorage = Storage<Packed>;
    using PreciseStorage = Storage<Precise>;
    using MixedStorage = Storage<Mixed>;
    using GuardedStorage = Storage<Guarded>;

    inline core::Span<const u8> BytesOf(const core::Array<u8>& bytes) { return bytes.AsSpan(); }

    // A scene with the net module's systems and the test storages after them.
    inline void EquipScene(scene::Scene& scene)
    {
        RegisterTestTypes();
        net::SetupNetScene(&scene);
        scene.CreateSystem<PackedStorage>("test.Packed");
        scene.CreateSystem<MixedStorage>("test.Mixed");
    }

    template <class T>
    T& Add(scene::Scene& scene, scene::EntityHandle entity)
    {
        auto* storage = static_cast<scene::ComponentStorage<T>*>(scene.FindStorage(core::TypeInfoOf<T>()));
        T* existing = storage->Get(entity);
        return existing != nullptr ? *existing : storage->Add(entity);
    }

    template <class T>
    T* Get(scene::Scene& scene, scene::EntityHandle entity)
    {
        auto* storage = static_cast<scene::ComponentStorage<T>*>(scene.FindStorage(core::TypeInfoOf<T>()));
        return storage != nullptr ? storage->Get(entity) : nullptr;
    }

    // A networked entity with a transform mirror at x; id given or derived later.
    inline scene::EntityHandle Networked(scene::Scene& scene, const char* name, f32 x, u32 id = 0)
    {
        scene::EntityHandle entity = scene.CreateEntity(core::StringView(name));
        scene.SetLocalPosition(entity, core::Float3(x, 0.0f, 0.0f));
        Add<net::NetworkComponent>(scene, entity).id.value = id;
        Add<net::NetworkedTransform>(scene, entity);
        return entity;
    }

    inline net::TransportSettings Settings()
    {
        net::TransportSettings settings;
        return settings;
    }

    // A pump clock that stands still: the pump's time bound never cuts it, so what it runs is what
    // its counts allow however busy the host. A test of the bound itself counts its own time.
    inline core::Function<i64()> StillPumpClock()
    {
        return [] { return i64(0); };
    }

    // One server and some clients over a loopback network, each with its own scene.
    struct Cluster
    {
        explicit Cluster(usize clients, f32 loss = 0.0f, u64 seed = 7)
            : network(core::DefaultAllocator(), net::LoopbackSettings{5.0f, 1.0f, loss, 0.0f, 0.0f, seed}),
              manager(core::DefaultAllocator())
        {
            serverEndpoint = network.CreateEndpoint();
            serverScene = manager.CreateScene("server", true);
            EquipScene(*serverScene);
            server = std::make_unique<net::NetSession>(serverEndpoint, settings);
            server->SetPumpClock(StillPumpClock());
            server->Listen(false);
            for (usize i = 0; i < clients; ++i)
            {
                net::LoopbackEndpoint* endpoint = network.CreateEndpoint();
                scene::Scene* scene = manager.CreateScene("client", false);
                EquipScene(*scene);
                clientScenes.push_back(scene);
                clientSessions.push_back(std::make_unique<net::NetSession>(endpoint, settings));
                clientSessions.back()->SetPumpClock(StillPumpClock());
                clientSessions.back()->Connect(serverEndpoint->LocalAddress());
            }
        }
        ~Cluster()
        {
            clientSessions.clear();
            server.reset();
            manager.DestroyAll();
        }

        net::NetSession& Client(usize i) { return *clientSessions[i]; }
        scene::Scene& ClientScene(usize i) { return *clientScenes[i]; }

        // Attaches every session to its scene.
        void AttachScenes()
        {
            server->SetScene(serverScene);
            for (usize i = 0; i < clientSessions.size(); ++i)
                clientSessions[i]->SetScene(clientScenes[i]);
        }

        // One frame: every session pumped, the network advanced.
        void Pump(f32 dtMs = 10.0f)
        {
            server->PumpTransport(dtMs);
            for (auto& client : clientSessions)
                client->PumpTransport(dtMs);
            network.Advance(dtMs);
        }
        // One frame with a replication step on every side.
        void Step(f32 dtMs = 10.0f)
        {
            server->Replicate();
            for (auto& client : clientSessions)
                client->Replicate();
            Pump(dtMs);
            serverScene->FlushPending();
            for (scene::Scene* scene : clientScenes)
                scene->FlushPending();
        }
        // Frames until every client knows its player id (bounded).
        bool Join(u32 maxFrames = 200)
        {
            for (u32 frame = 0; frame < maxFrames; ++frame)
            {
                bool all = server->Transport().MemberCount() == clientSessions.size();
                for (auto& client : clientSessions)
                    all = all && client->Transport().LocalPeerId() != 0;
                if (all)
                    return true;
                Pump();
            }
            return false;
        }

        net::TransportSettings settings = Settings();
        net::LoopbackNetwork network;
        scene::SceneManager manager;
        net::LoopbackEndpoint* serverEndpoint = nullptr;
        scene::Scene* serverScene = nullptr;
        std::unique_ptr<net::NetSession> server;
        std::vector<scene::Scene*> clientScenes;
        std::vector<std::unique_ptr<net::NetSession>> clientSessions;
    };
} // namespace nettest
