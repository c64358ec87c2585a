// Writes the networking fuzz targets' seed corpora with our own writers: NetworkingSeedWriter <dir>.
#include "NetworkingFuzzSupport.h"
#include "Networking/NetFacade.h"

#include "SeedFiles.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace
{
    bool Save(const std::string& path, core::Span<const u8> bytes) { return fuzz::SaveSeed(path, bytes.Data(), bytes.Size()); }

    // create_directories answers false for a directory that already exists, so success is judged
    // by the error code; that overload also reports file system errors without throwing.
    bool MakeDir(const std::string& path)
    {
        std::error_code error;
        std::filesystem::create_directories(path, error);
        return !error;
    }

    // Values vary with k and lean towards large magnitudes and negative signs: k = 2 gives f =
    // 3.0, d = -0.5, i8v = -6 and i32v = -140000. The narrow fields keep their exact value up to k
    // = 32, where i16v is -32000; the callers stay below 3.
    netfuzz::AllKinds Sample(u32 k)
    {
        netfuzz::AllKinds a;
        a.b = (k & 1) != 0;
        a.f = 1.5f * static_cast<f32>(k);
        a.d = -0.25 * k;
        a.i8v = static_cast<i8>(-3 * static_cast<i32>(k));
        a.u8v = static_cast<u8>(200 + k);
        a.i16v = static_cast<i16>(-1000 * static_cast<i32>(k));
        a.u16v = static_cast<u16>(60000 + k);
        a.i32v = -70000 * static_cast<i32>(k);
        a.u32v = 0xDEADBEEFu + k;
        // k widens to 64 bits signed before the product, so k = 2 gives minus 2 to the 41st, which
        // needs more than 32 bits.
        a.i64v = -(1ll << 40) * k;
        // The top bit is set, so the value does not fit a signed 64-bit integer.
        a.u64v = (1ull << 63) + k;
        a.v2 = core::Float2(1.0f, 2.0f);
        a.v3 = core::Float3(3.0f, 4.0f, static_cast<f32>(k));
        a.v4 = core::Float4(5.0f, 6.0f, 7.0f, 8.0f);
        // Unit length: the two equal parts square to about 0.5 each.
        a.q = core::Quaternion(0.0f, 0.0f, 0.70710677f, 0.70710677f);
        return a;
    }

    bool WriteBlockSeeds(const std::string& dir)
    {
        bool ok = true;
        const core::TypeInfo* type = netfuzz::AllKindsType();
        for (u32 k = 0; k < 3; ++k)
        {
            netfuzz::AllKinds a = Sample(k);
            net::WireWriter writer;
            net::WriteReplicatedFields(writer, core::ObjectRef(&a, type));
            ok &= Save(dir + "/all" + std::to_string(k) + ".bin", writer.Bytes());
        }
        return ok;
    }

    // One scene and one replicator serve all the files, so each holds the state left by the edits
    // before it, and moving a step changes the later seeds.
    bool WriteSnapshotSeeds(const std::string& dir)
    {
        scene::SceneManager manager(core::DefaultAllocator());
        scene::Scene* scene = manager.CreateScene("server", true);
        netfuzz::Equip(*scene);
        net::Replicator replicator;
        auto* kinds = static_cast<netfuzz::AllKindsStorage*>(scene->FindStorageByName("fuzz.AllKinds"));
        // The same Guid as the entity the snapshot target places in its client scene, so that the
        // seeds refer to one it knows.
        scene::EntityHandle placed = scene->CreateEntity(core::Guid(0x1234, 0x5678), "placed");
        scene->FindStorage(core::TypeInfoOf<net::NetworkComponent>())->AddDefault(placed);
        scene->FindStorage(core::TypeInfoOf<net::NetworkedTransform>())->AddDefault(placed);
        replicator.AttachScene(scene, net::NetSide::Server);
        for (u32 k = 0; k < 3; ++k)
        {
            scene::EntityHandle e = scene->CreateEntity("e");
            net::RegisterNetworkedSpawn(replicator.Ids(), *scene, e, core::Guid(7, k), k);
            scene->FindStorage(core::TypeInfoOf<net::NetworkedTransform>())->AddDefault(e);
            kinds->Add(e) = Sample(k);
            scene->SetLocalPosition(e, core::Float3(static_cast<f32>(k), 0.0f, 0.0f));
        }
        bool ok = true;
        // Builds one message for peer 1: eight bytes of time, then the snapshot body. The target
        // reads the time with ReadU64 and copies the bits back into a double, so the bit pattern
        // is stored and not a converted integer: 1500.0 becomes 0x4097700000000000. The capture
        // comes first so that positions set since the last message can reach the body.
        auto write = [&](const char* name) {
            net::CaptureNetworkedTransforms(*scene);
            net::WireWriter writer;
            const f64 time = 1500.0;
            u64 bits;
            std::memcpy(&bits, &time, sizeof(bits));
            writer.WriteU64(bits);
            replicator.WritePeerSnapshot(*scene, 1, writer);
            ok &= Save(dir + "/" + name, writer.Bytes());
        };
        write("spawns.bin");
        scene->SetLocalPosition(placed, core::Float3(9.0f, 0.0f, 0.0f));
        write("changed.bin");
        scene->DestroyEntity(placed);
        write("despawn.bin");
        // The placed entity is already destroyed here, which leaves the three spawned ones. The
        // zero bits read back as time 0.0, and no new capture is needed because nothing has moved
        // since the last one.
        net::WireWriter full;
        full.WriteU64(0);
        replicator.WriteFullSnapshot(*scene, full);
        ok &= Save(dir + "/full.bin", full.Bytes());
        // Ids far apart and the largest ones, which a client keeps apart from its dense range.
        for (u32 id : {4096u, 1u << 20, 1u << 31, 0xFFFFFFFFu})
        {
            scene::EntityHandle e = scene->CreateEntity("far");
            // The component is added by hand so that its id is in place before
            // RegisterNetworkedSpawn sees the entity; the first loop makes that call without
            // adding one.
            static_cast<scene::ComponentStorage<net::NetworkComponent>*>(scene->FindStorage(core::TypeInfoOf<net::NetworkComponent>()))
                ->Add(e)
                .id.value = id;
            net::RegisterNetworkedSpawn(replicator.Ids(), *scene, e, core::Guid(9, id), 0);
            scene->FindStorage(core::TypeInfoOf<net::NetworkedTransform>())->AddDefault(e);
            scene->SetLocalPosition(e, core::Float3(1.0f, 2.0f, 3.0f));
        }
        write("sparse-ids.bin");
        manager.DestroyAll();
        return ok;
    }

    // Each seed is a role byte followed by the argument alone, since the target puts the handler's
    // id in front itself. It tests the lowest bit of the role: 1 listens as a server, 0 connects
    // as a client.
    bool WriteRpcSeeds(const std::string& dir)
    {
        bool ok = true;
        struct Seed
        {
            const char* name;
            u8 role;
            net::RpcArgKind kind;
        };
        const Seed seeds[] = {{"none.bin", 0, net::RpcArgKind::None},
                              {"number.bin", 1, net::RpcArgKind::Number},
                              {"text.bin", 0, net::RpcArgKind::Text},
                              {"server-text.bin", 1, net::RpcArgKind::Text}};
        for (const Seed& seed : seeds)
        {
            net::WireWriter writer;
            writer.WriteU8(seed.role);
            // The number and the text are passed for every seed, and the kind tells which of them
            // applies.
            net::WriteRpcArgument(writer, seed.kind, 2.5, "hello");
            ok &= Save(dir + "/" + seed.name, writer.Bytes());
        }
        return ok;
    }
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: NetworkingSeedWriter <dir>\n");
        return 2;
    }
    std::string root = argv[1];
    bool ok = true;
    // The && skips the seeds of a directory that could not be made, while &= still evaluates its
    // right side after a failure, so one failed corpus does not stop the next.
    ok &= MakeDir(root + "/ReplicatedBlockFuzz") && WriteBlockSeeds(root + "/ReplicatedBlockFuzz");
    ok &= MakeDir(root + "/SnapshotReadFuzz") && WriteSnapshotSeeds(root + "/SnapshotReadFuzz");
    ok &= MakeDir(root + "/NetRpcArgumentFuzz") && WriteRpcSeeds(root + "/NetRpcArgumentFuzz");
    if (!ok)
    {
        std::fprintf(stderr, "NetworkingSeedWriter: could not write the seeds under %s\n", argv[1]);
        return 1;
    }
    return 0;
}
