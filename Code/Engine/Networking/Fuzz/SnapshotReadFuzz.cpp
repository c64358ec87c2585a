// A client reading a snapshot message from its server (the time, then the body) into a scene with
// the networked storages, spawning through a hook, then smoothing and writing the transforms back.
#include "FuzzSupport.h"
#include "NetworkingFuzzSupport.h"

#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    netfuzz::AllKindsType();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    scene::SceneManager manager(core::DefaultAllocator());
    scene::Scene* scene = manager.CreateScene("client", true);
    netfuzz::Equip(*scene);
    // A scene-placed entity both sides know.
    scene::EntityHandle placed = scene->CreateEntity(core::Guid(0x1234, 0x5678), "placed");
    scene->FindStorage(core::TypeInfoOf<net::NetworkComponent>())->AddDefault(placed);

    net::Replicator replicator;
    replicator.AttachScene(scene, net::NetSide::Client);
    replicator.SetSpawnHook([](scene::Scene* s, core::Guid prefab, u32) {
        return (prefab.low & 1) != 0 ? s->CreateEntity("spawned") : scene::EntityHandle::Invalid();
    });
    net::SnapshotSmoother smoother;
    // Two messages from the same bytes, as a server resending, so updates meet known entities.
    for (int pass = 0; pass < 2; ++pass)
    {
        net::WireReader reader(data, size);
        const u64 bits = reader.ReadU64();
        f64 time;
        std::memcpy(&time, &bits, sizeof(time));
        if (!reader.Ok())
            break;
        replicator.ReadSnapshot(*scene, reader, &smoother, time + pass * 50.0);
        scene->FlushPending();
        smoother.Apply(*scene, time);
        net::ApplyNetworkedTransforms(*scene);
    }
    manager.DestroyAll();
    return 0;
}
