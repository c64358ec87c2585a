// A soak over real loopback UDP: a server scene of networked transforms that spawns and despawns
// entities at a steady rate beside eight stock clients, each in a process of its own (so that its
// resident memory is its own). Reports the server's frame rate, each client's resident memory (and
// the heap its allocations hold) after its first minute and at the end, and whether every client holds what the server does once the
// churn stops. Long (minutes): it runs only when NET_SOAK_SECONDS is set, e.g.
//   NET_SOAK_SECONDS=280 NET_SOAK_ENTITIES=40000 NET_SOAK_CHURN=500 build/release/.../ReplicationSoak
// NET_SOAK_HELD_SERVER=1 holds the server at 1-3 frames a second, as a host too busy for its scene
// runs; the clients stay at 60. NET_SOAK_MAX_FRAME_MS bounds the time a server frame tells its
// session (100 ms unless held; a held one tells the whole frame, the player at most 250 ms).

#include "Net/DatagramTransport.h"
#include "Networking/NetModule.h"
#include "Networking/NetSession.h"
#include "Networking/NetworkComponents.h"
#include "Scene/Scene.h"
#include "Scene/SceneManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    using Clock = std::chrono::steady_clock;

    constexpr u32 kClients = 8;
    constexpr f64 kSettleSeconds = 10.0;
    constexpr f64 kFrameMs = 1000.0 / 60.0;

    f64 EnvNumber(const char* name, f64 otherwise)
    {
        const char* text = std::getenv(name);
        return text != nullptr && *text != '\0' ? std::atof(text) : otherwise;
    }

    f64 SecondsSince(Clock::time_point start) { return std::chrono::duration<f64>(Clock::now() - start).count(); }

    // When a held server's frame ends: each lasts between a third of a second and a second, its
    // own work included, so the server runs at 1-3 frames a second the way an overloaded host does
    // (its session is told the whole frame's time, as the clock it runs on passed it).
    Clock::time_point HeldFrameEnd(Clock::time_point frameStart, u64& seed)
    {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const i64 ms = 334 + static_cast<i64>((seed >> 33) % 667);
        return frameStart + std::chrono::milliseconds(ms);
    }

    // The process's resident memory in MiB.
    f64 ResidentMiB()
    {
        FILE* file = std::fopen("/proc/self/statm", "r");
        if (file == nullptr)
            return 0.0;
        unsigned long pages = 0;
        unsigned long resident = 0;
        const int read = std::fscanf(file, "%lu %lu", &pages, &resident);
        std::fclose(file);
        return read == 2 ? static_cast<f64>(resident) * static_cast<f64>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0.0;
    }

    // The heap the process's allocations hold in MiB: beside the resident memory it tells what is
    // held from what the allocator keeps of what was freed.
    f64 HeapInUseMiB() { return static_cast<f64>(mallinfo2().uordblks) / (1024.0 * 1024.0); }

    // The ids and positions a scene's networked entities hold, summed in an order-free hash.
    struct SceneState
    {
        u64 count = 0;
        u64 hash = 0;
    };
    SceneState StateOf(scene::Scene& scene)
    {
        SceneState state;
        auto* networked = static_cast<scene::ComponentStorage<net::NetworkComponent>*>(
            scene.FindStorage(core::TypeInfoOf<net::NetworkComponent>()));
        networked->ForEach([&](net::NetworkComponent& c, scene::EntityHandle entity) {
            const core::Float3 p = scene.GetLocalTransform(entity).position;
            u64 h = 1469598103934665603ull ^ c.id.value;
            h = (h ^ static_cast<u64>(static_cast<i64>(p.x * 16.0f))) * 1099511628211ull;
            h = (h ^ static_cast<u64>(static_cast<i64>(p.y * 16.0f))) * 1099511628211ull;
            state.hash += h * 0x9E3779B97F4A7C15ull;
            ++state.count;
        });
        return state;
    }

    // A clock entity the server moves to its own time each frame: its x is the steady clock's ms
    // (shared by the processes of one host) in a range a float holds exactly, its y marks it.
    constexpr f32 kClockMark = -7.0f;
    constexpr i64 kClockRangeMs = i64(1) << 22;
    f32 ClockPosition() { return static_cast<f32>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count() % kClockRangeMs); }

    // How far behind the server's clock entity a client's scene shows it (ms), or -1 before it came.
    f64 ClockLagMs(scene::Scene& scene)
    {
        f64 lag = -1.0;
        auto* networked = static_cast<scene::ComponentStorage<net::NetworkComponent>*>(
            scene.FindStorage(core::TypeInfoOf<net::NetworkComponent>()));
        networked->ForEach([&](net::NetworkComponent&, scene::EntityHandle entity) {
            const core::Float3 p = scene.GetLocalTransform(entity).position;
            if (std::fabs(p.y - kClockMark) < 0.01f)
                lag = std::fmod(static_cast<f64>(ClockPosition()) - static_cast<f64>(p.x) + static_cast<f64>(kClockRangeMs),
                                static_cast<f64>(kClockRangeMs));
        });
        return lag;
    }

    // What a client saw of its link: whether it was let go, the worst lag of the clock entity over
    // the run, after its first minute and in its last.
    struct LinkFigures
    {
        bool lost = false;
        f64 worstLagMs = 0.0;
        f64 worstLagAfter60Ms = 0.0;
        f64 worstLagLast60Ms = 0.0;
    };
    void SampleLag(scene::Scene& scene, f64 elapsed, f64 seconds, LinkFigures& link)
    {
        const f64 lag = ClockLagMs(scene);
        link.worstLagMs = std::max(link.worstLagMs, lag);
        if (elapsed >= 60.0)
            link.worstLagAfter60Ms = std::max(link.worstLagAfter60Ms, lag);
        if (elapsed >= seconds - 60.0)
            link.worstLagLast60Ms = std::max(link.worstLagLast60Ms, lag);
    }

    // One client, in its own process: joins, follows the server for the run and the settling, and
    // writes "rss60 rssEnd count hash heap60 heapEnd lost lag lag60 lagLast" to the pipe.
    [[noreturn]] void RunClient(u32 host, u16 port, f64 seconds, int out)
    {
        scene::SceneManager manager(core::DefaultAllocator());
        scene::Scene* scene = manager.CreateScene("client", false);
        net::SetupNetScene(scene);
        // Each client from an address of its own, as players are (a server takes four from one).
        net::UdpTransport udp(0x7F000100u | host, u16(0));
        net::NetSession client(&udp, net::TransportSettings());
        client.SetScene(scene);
        client.Connect(net::NetAddress::FromIpPort(0x7F000001u, port));
        const Clock::time_point start = Clock::now();
        f64 at60 = 0.0;
        f64 heap60 = 0.0;
        Clock::time_point frame = start;
        LinkFigures link;
        f64 nextSample = 0.0;
        while (SecondsSince(start) < seconds + kSettleSeconds)
        {
            client.PumpTransport(static_cast<f32>(kFrameMs), [&link](const net::NetEvent& event) {
                link.lost = link.lost || event.kind == net::NetEventKind::Disconnected;
            });
            client.Replicate();
            scene->Update(static_cast<f32>(kFrameMs / 1000.0));
            scene->FlushPending();
            if (at60 == 0.0 && SecondsSince(start) >= 60.0)
            {
                at60 = ResidentMiB();
                heap60 = HeapInUseMiB();
            }
            if (SecondsSince(start) >= nextSample && SecondsSince(start) < seconds)
            {
                SampleLag(*scene, SecondsSince(start), seconds, link);
                nextSample += 0.25;
            }
            frame += std::chrono::microseconds(static_cast<i64>(kFrameMs * 1000.0));
            std::this_thread::sleep_until(frame);
        }
        const SceneState state = StateOf(*scene);
        char line[200];
        const int size = std::snprintf(line, sizeof(line), "%.1f %.1f %llu %llu %.1f %.1f %d %.0f %.0f %.0f\n", at60, ResidentMiB(),
                                       static_cast<unsigned long long>(state.count), static_cast<unsigned long long>(state.hash),
                                       heap60, HeapInUseMiB(), link.lost ? 1 : 0, link.worstLagMs, link.worstLagAfter60Ms, link.worstLagLast60Ms);
        if (write(out, line, static_cast<usize>(size)) != size)
            _exit(2);
        _exit(0);
    }

    struct ServerFigures
    {
        f64 fps = 0.0;
        f64 residentMiB = 0.0;
        SceneState state;
        u64 spawned = 0;
        u64 letGo = 0;
        // The frames' own work (ms), which the 60 a second cap hides: its mean and the longest.
        f64 workTotalMs = 0.0;
        f64 workLongestMs = 0.0;
        u64 frames = 0;
    };

    // How the server runs its frames: held at 1-3 a second or at most 60, and the most time a
    // frame tells its session.
    struct ServerPace
    {
        bool held = false;
        f64 maxFrameMs = 100.0;
    };

    // The server: `entities` networked transforms, `churn` spawns and as many despawns a second
    // and a hundredth of the scene moved each frame for `seconds`, then still while the clients settle.
    ServerFigures RunServer(net::NetSession& server, scene::Scene& scene, u32 entities, f64 churn, f64 seconds, ServerPace pace)
    {
        std::vector<scene::EntityHandle> live;
        auto spawn = [&](f32 x) {
            scene::EntityHandle entity = scene.CreateEntity(core::StringView("e"));
            scene.SetLocalPosition(entity, core::Float3(x, 0.0f, 0.0f));
            auto* transforms = static_cast<scene::ComponentStorage<net::NetworkedTransform>*>(
                scene.FindStorage(core::TypeInfoOf<net::NetworkedTransform>()));
            transforms->Add(entity);
            net::RegisterNetworkedSpawn(server.Replication().Ids(), scene, entity, core::Guid(), 0);
            live.push_back(entity);
        };
        for (u32 i = 0; i < entities; ++i)
            spawn(static_cast<f32>(i));
        // The clock entity: never despawned, moved to the server's time every frame of the run.
        spawn(ClockPosition());
        const scene::EntityHandle clock = live.back();
        live.pop_back();
        scene.SetLocalPosition(clock, core::Float3(ClockPosition(), kClockMark, 0.0f));
        ServerFigures figures;
        const Clock::time_point start = Clock::now();
        Clock::time_point last = start;
        f64 owed = 0.0;
        u64 frames = 0;
        u64 seed = 12345;
        auto draw = [&seed](usize bound) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<usize>((seed >> 33) % bound);
        };
        Clock::time_point frame = start;
        u64 heldSeed = 777;
        while (SecondsSince(start) < seconds + kSettleSeconds)
        {
            const Clock::time_point now = Clock::now();
            const f64 dtMs = std::chrono::duration<f64, std::milli>(now - last).count();
            last = now;
            const bool churning = SecondsSince(start) < seconds;
            if (churning)
            {
                owed += churn * dtMs / 1000.0;
                for (; owed >= 1.0 && !live.empty(); owed -= 1.0)
                {
                    const usize at = draw(live.size());
                    const u32 id = static_cast<scene::ComponentStorage<net::NetworkComponent>*>(
                                       scene.FindStorage(core::TypeInfoOf<net::NetworkComponent>()))
                                       ->Get(live[at])
                                       ->id.value;
                    server.Replication().Ids().Erase(id);
                    scene.QueueDestroy(live[at]);
                    live[at] = live.back();
                    live.pop_back();
                    spawn(static_cast<f32>(frames % 1000));
                    ++figures.spawned;
                }
                scene.SetLocalPosition(clock, core::Float3(ClockPosition(), kClockMark, 0.0f));
                for (usize k = 0; k < live.size() / 100; ++k)
                    scene.SetLocalPosition(live[draw(live.size())], core::Float3(static_cast<f32>(frames % 977), 1.0f, 0.0f));
                ++frames;
            }
            server.Replicate();
            server.PumpTransport(static_cast<f32>(std::min(dtMs, pace.maxFrameMs)), [&figures](const net::NetEvent& event) {
                figures.letGo += event.kind == net::NetEventKind::Disconnected ? 1 : 0;
            });
            scene.Update(static_cast<f32>(dtMs / 1000.0));
            scene.FlushPending();
            if (churning)
            {
                const f64 workMs = std::chrono::duration<f64, std::milli>(Clock::now() - now).count();
                figures.workTotalMs += workMs;
                figures.workLongestMs = std::max(figures.workLongestMs, workMs);
            }
            if (pace.held)
            {
                std::this_thread::sleep_until(HeldFrameEnd(now, heldSeed));
                continue;
            }
            frame += std::chrono::microseconds(static_cast<i64>(kFrameMs * 1000.0));
            if (Clock::now() < frame)
                std::this_thread::sleep_until(frame);
            else
                frame = Clock::now();
        }
        figures.fps = static_cast<f64>(frames) / seconds;
        figures.frames = frames;
        figures.residentMiB = ResidentMiB();
        figures.state = StateOf(scene);
        return figures;
    }

    void ChurnSoak(benchmark::State& state)
    {
        const f64 seconds = EnvNumber("NET_SOAK_SECONDS", 0.0);
        if (seconds <= 0.0)
        {
            state.SkipWithError("skipped: set NET_SOAK_SECONDS (and NET_SOAK_ENTITIES, NET_SOAK_CHURN) to run the soak");
            return;
        }
        const u32 entities = static_cast<u32>(EnvNumber("NET_SOAK_ENTITIES", 4000.0));
        const f64 churn = EnvNumber("NET_SOAK_CHURN", 500.0);
        ServerPace pace;
        pace.held = EnvNumber("NET_SOAK_HELD_SERVER", 0.0) != 0.0;
        pace.maxFrameMs = EnvNumber("NET_SOAK_MAX_FRAME_MS", pace.held ? 1e9 : 100.0);
        for (auto _ : state)
        {
            net::UdpTransport udp(0x7F000001u, u16(0));
            const u16 port = udp.Port();
            std::vector<pid_t> children;
            std::vector<int> pipes;
            for (u32 c = 0; c < kClients; ++c)
            {
                int ends[2];
                if (pipe(ends) != 0)
                    break;
                const pid_t child = fork();
                if (child == 0)
                {
                    close(ends[0]);
                    RunClient(c + 1, port, seconds, ends[1]);
                }
                close(ends[1]);
                children.push_back(child);
                pipes.push_back(ends[0]);
            }
            scene::SceneManager manager(core::DefaultAllocator());
            scene::Scene* scene = manager.CreateScene("server", true);
            net::SetupNetScene(scene);
            net::NetSession server(&udp, net::TransportSettings());
            server.Listen(false);
            server.SetScene(scene);
            const ServerFigures figures = RunServer(server, *scene, entities, churn, seconds, pace);
            std::printf("[soak] %u entities, %.0f spawns and despawns a second, %.0f s: server %.1f fps, %.1f MiB, "
                        "%llu spawned, holds %llu, %llu clients let go\n",
                        entities, churn, seconds, figures.fps, figures.residentMiB,
                        static_cast<unsigned long long>(figures.spawned), static_cast<unsigned long long>(figures.state.count),
                        static_cast<unsigned long long>(figures.letGo));
            std::printf("[soak] server frame work: mean %.2f ms, longest %.1f ms\n",
                        figures.workTotalMs / static_cast<f64>(std::max<u64>(1, figures.frames)),
                        figures.workLongestMs);
            u32 equal = 0;
            u32 kept = 0;
            for (usize c = 0; c < pipes.size(); ++c)
            {
                char line[200] = {};
                const ssize_t got = read(pipes[c], line, sizeof(line) - 1);
                close(pipes[c]);
                f64 at60 = 0.0;
                f64 atEnd = 0.0;
                unsigned long long count = 0;
                unsigned long long hash = 0;
                f64 heap60 = 0.0;
                f64 heapEnd = 0.0;
                int lost = 0;
                f64 lag = 0.0;
                f64 lag60 = 0.0;
                f64 lagLast = 0.0;
                const bool parsed = got > 0 && std::sscanf(line, "%lf %lf %llu %llu %lf %lf %d %lf %lf %lf", &at60, &atEnd, &count,
                                                           &hash, &heap60, &heapEnd, &lost, &lag, &lag60, &lagLast) == 10;
                const bool same = parsed && count == figures.state.count && hash == figures.state.hash;
                equal += same ? 1 : 0;
                std::printf("[soak]   client %zu: %.1f MiB at 60 s, %.1f MiB at the end, holds %llu, %s\n", c, at60, atEnd, count,
                            same ? "equal to the server" : "NOT equal to the server");
                std::printf("[soak]     heap in use %.1f MiB at 60 s, %.1f MiB at the end\n", heap60, heapEnd);
                std::printf("[soak]     %s, worst lag %.0f ms (%.0f ms after its first minute, %.0f ms in its last)\n",
                            lost != 0 ? "LET GO" : "kept", lag, lag60, lagLast);
                kept += parsed && lost == 0 ? 1 : 0;
            }
            for (const pid_t child : children)
                waitpid(child, nullptr, 0);
            state.counters["server_fps"] = figures.fps;
            state.counters["clients_equal"] = equal;
            state.counters["clients_kept"] = kept;
            if (equal != kClients)
                state.SkipWithError("a client does not hold what the server does");
        }
    }
} // namespace

BENCHMARK(ChurnSoak)->Iterations(1)->Unit(benchmark::kSecond);
