// shader-cook-check <data root>: on a Vulkan device, starts the shader host in automatic mode
// (expected to choose the cooked pack) and in development mode, and asks each for every variant
// of every catalogued shader. Prints the device layer's lines; exit 1 on a missing module or a
// Vulkan error, 77 when no Vulkan device can be made.

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "Rhi/Messages.h"
#include "Shaders/ShaderSourceCatalog.h"
#include "Shaders/ShaderSystem.h"
#include "Shaders/ShaderSystemHost.h"

#include <cstdio>
#include <cstring>

using namespace shaders;

namespace
{
    int g_vulkanErrors = 0;

    bool PrintMessage(void*, rhi::RhiMessageSeverity severity, const char* text)
    {
        if (std::strstr(text, "[Vulkan ERROR]") != nullptr)
            ++g_vulkanErrors;
        std::printf("%s%s\n", severity == rhi::RhiMessageSeverity::Error ? "error: " : "", text);
        return true;
    }

    // Requests every variant of every catalogued stage; returns the number of missing modules.
    u32 RequestAll(ShaderSystemHost& host, ShaderSourceCatalog& catalog, u64& modules)
    {
        u32 missing = 0;
        for (const ShaderSourceFile& file : catalog.Entries())
        {
            const u32 mask = host.System()->DeclaredMask(file.name, file.stage);
            u32 subset = mask;
            for (;;)
            {
                if (host.GetShaderModule(file.name, file.stage, subset) == nullptr)
                {
                    std::printf("missing module: %s stage %u flags 0x%x\n", file.name.CStr(), file.stage, subset);
                    ++missing;
                }
                else
                    ++modules;
                if (subset == 0)
                    break;
                subset = (subset - 1) & mask;
            }
        }
        return missing;
    }
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fputs("usage: shader-cook-check <data root>\n", stderr);
        return 2;
    }
    rhi::SetRhiMessageCallback(&PrintMessage, nullptr);
    rhi::GraphicsDeviceOptions options;
    options.validation = true;
    rhi::Backend* backend = nullptr;
    if (!rhi::CreateBackendOfKind(rhi::BackendKind::Vulkan, options, &backend) || backend == nullptr)
    {
        std::puts("no Vulkan device: skipped");
        return 77;
    }
    auto graphics = rhi::GraphicsDevice::FromBackend(backend, 2, rhi::DeviceLimits{});
    if (!graphics)
    {
        std::puts("no Vulkan device: skipped");
        return 77;
    }
    rhi::Device* device = graphics.Value()->device();

    core::DirectoryFileSystem dataRoot{StringView(argv[1])};
    ShaderSourceCatalog catalog(core::DefaultAllocator());
    if (catalog.Scan(&dataRoot, ShaderSystemHost::kSourceFolder) != core::ErrorCode::Ok)
        return 1;

    u32 missing = 0;
    u64 packModules = 0;
    u64 devModules = 0;
    {
        ShaderSystemHost host(core::DefaultAllocator());
        if (!host.Init(device, &dataRoot, ShaderHostMode::Auto) || !host.HasPack())
        {
            std::puts("automatic mode did not choose the pack");
            return 1;
        }
        missing += RequestAll(host, catalog, packModules);
        // A source registered by code still compiles next to the pack.
        host.System()->RegisterSource("Registered", 0, "float4 main() : SV_Position { return 0; }", "main", 0u);
        if (host.GetShaderModule("Registered", 0, 0) == nullptr)
        {
            std::puts("missing module: Registered");
            ++missing;
        }
        device->WaitIdle();
    }
    {
        ShaderSystemHost host(core::DefaultAllocator());
        if (!host.Init(device, &dataRoot, ShaderHostMode::Development) || host.HasPack())
            return 1;
        missing += RequestAll(host, catalog, devModules);
        device->WaitIdle();
    }
    std::printf("pack modules %llu, development modules %llu, missing %u, Vulkan errors %d\n",
                static_cast<unsigned long long>(packModules), static_cast<unsigned long long>(devModules), missing,
                g_vulkanErrors);
    graphics.Value().Reset();
    rhi::SetRhiMessageCallback(nullptr, nullptr);
    return missing == 0 && g_vulkanErrors == 0 && packModules > 0 && packModules == devModules ? 0 : 1;
}
