// Gives every test process a private runtime folder (0700), as the window-system libraries expect,
// and keeps the pinned driver resident: the loader unloads it with each instance, and the leak
// checker can only attribute what the driver keeps for the process to a library still mapped.

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{
    class PrivateRuntimeFolder : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            KeepDriverResident();
            if (mkdtemp(m_path) != nullptr)
                setenv("XDG_RUNTIME_DIR", m_path, 1);
            else
                m_path[0] = '\0';
        }
        void TearDown() override
        {
            if (m_path[0] != '\0')
                rmdir(m_path);
        }

    private:
        static void KeepDriverResident()
        {
            const char* manifest = std::getenv("VK_ICD_FILENAMES");
            if (manifest == nullptr)
                return;
            std::ifstream file(manifest);
            std::stringstream text;
            text << file.rdbuf();
            std::string json = text.str();
            size_t key = json.find("\"library_path\"");
            size_t open = key == std::string::npos ? key : json.find('"', json.find(':', key) + 1);
            size_t close = open == std::string::npos ? open : json.find('"', open + 1);
            if (close == std::string::npos)
                return;
            std::string library = json.substr(open + 1, close - open - 1);
            dlopen(library.c_str(), RTLD_NOW | RTLD_NODELETE);
        }

        char m_path[64] = "/tmp/rhi-vulkan-test-XXXXXX";
    };

    [[maybe_unused]] ::testing::Environment* const g_runtimeFolder =
        ::testing::AddGlobalTestEnvironment(new PrivateRuntimeFolder);
} // namespace
