// The player program from process start to exit on the sample project: null graphics device,
// SDL's dummy video and audio drivers, a scratch user folder, and an exit after the first
// rendered frame (--exit-after 0.000001). The whole start-up path is measured: shell, device,
// data root, project, catalogs, resource manager, user settings, the startup scene's load with
// its prefab instances and its activation in the first update, one frame and the teardown with
// the user settings written.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
    // Runs the player once; false when it did not exit with code 0.
    bool RunOnce(const std::vector<std::string>& arguments, std::vector<char*>& environment)
    {
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
        pid_t child = 0;
        int started = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environment.data());
        posix_spawn_file_actions_destroy(&actions);
        if (started != 0)
            return false;
        int status = 0;
        if (waitpid(child, &status, 0) != child)
            return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    void BM_PlayerStartToExit(benchmark::State& state)
    {
        std::vector<std::string> arguments = {PLAYER_EXECUTABLE, std::string(ENGINE_SOURCE_DIR) + "/Samples/Demo",
                                              "--null-gpu", "--exit-after", "0.000001"};
        char folder[] = "/tmp/player-bench-XXXXXX";
        if (mkdtemp(folder) == nullptr)
        {
            state.SkipWithError("no scratch user folder");
            return;
        }
        std::vector<std::string> owned = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                                          std::string("XDG_DATA_HOME=") + folder};
        std::vector<char*> environment;
        for (std::string& entry : owned)
            environment.push_back(entry.data());
        for (char** entry = environ; *entry != nullptr; ++entry)
        {
            std::string text(*entry);
            if (text.rfind("SDL_VIDEODRIVER=", 0) == 0 || text.rfind("SDL_AUDIODRIVER=", 0) == 0 ||
                text.rfind("DISPLAY=", 0) == 0 || text.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
                text.rfind("XDG_DATA_HOME=", 0) == 0)
                continue;
            environment.push_back(*entry);
        }
        environment.push_back(nullptr);
        for (auto _ : state)
        {
            if (!RunOnce(arguments, environment))
            {
                state.SkipWithError("the player did not exit with code 0");
                break;
            }
        }
        state.SetLabel("goal: under 100 ms");
        std::string settings = std::string(folder) + "/rezirivaduzadod/Demo.user.settings.xml";
        std::remove(settings.c_str());
        std::remove((std::string(folder) + "/rezirivaduzadod").c_str());
        std::remove(folder);
    }
    BENCHMARK(BM_PlayerStartToExit)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
} // namespace
