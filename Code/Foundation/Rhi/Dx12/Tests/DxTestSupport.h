/*
 * Gives device tests a real device to run on and a way to check the messages the layer reports.
 * The fixture first probes for the CPU Vulkan driver and vkd3d and skips the test when either is
 * missing. Otherwise it creates a backend, takes a device from that backend's single adapter, and
 * destroys the two in reverse order. A collector placed in a test's scope gathers message texts
 * through the callback for as long as it lives.
 */
#pragma once
// The vkd3d device the device tests run on, and message collection.

#include "DxBackend.h"
#include "DxDevice.h"
#include "DxFakes.h"
#include "Rhi/Messages.h"
#include "../../Tests/CpuDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace dxtest
{
    // Takes every device-layer message while alive.
    class Messages
    {
    public:
        Messages() { rhi::SetRhiMessageCallback(&Messages::Take, this); }
        // The callback holds a raw pointer to this object, so it is cleared before `texts` goes
        // away. It is cleared, not restored, so collectors do not nest.
        ~Messages() { rhi::SetRhiMessageCallback(nullptr, nullptr); }

        std::vector<std::string> texts;

        bool HasPrefix(const std::string& prefix) const
        {
            // rfind from position 0 can match only at the start, so this is a starts-with test.
            for (const std::string& text : texts)
                if (text.rfind(prefix, 0) == 0)
                    return true;
            return false;
        }

    private:
        static bool Take(void* user, rhi::RhiMessageSeverity, const char* text)
        {
            static_cast<Messages*>(user)->texts.emplace_back(text);
            return true;
        }
    };

    // Whether vkd3d can run here on the CPU Vulkan driver; when not, `why` says what is missing.
    inline bool Vkd3dAvailable(std::string* why)
    {
        *why = rhitest::CpuDriverMissing();
        if (!why->empty())
            return false;
        void* vkd3d = dlopen("libvkd3d.so.1", RTLD_NOW);
        if (vkd3d == nullptr)
        {
            *why = "libvkd3d.so.1 (libvkd3d1) is not installed";
            return false;
        }
        dlclose(vkd3d);
        return true;
    }

    // A backend over vkd3d on the CPU Vulkan driver, and one device of it.
    class Vkd3dDevice : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            std::string why;
            if (!Vkd3dAvailable(&why))
                GTEST_SKIP() << why;
            rhi::GraphicsDeviceOptions options;
            options.validation = false;
            ASSERT_EQ(rhi::dx12::CreateVkd3dBackend(options, &backend, core::DefaultAllocator()), rhi::ErrorCode::Ok);
            ASSERT_EQ(backend->enumerateAdapters().Size(), 1u);
            MakeDevice(rhi::DeviceDesc{});
        }
        void MakeDevice(const rhi::DeviceDesc& desc)
        {
            // A test may call this again to get a device with another description. The pointer is
            // nulled before creation, so a failed creation leaves TearDown nothing to destroy
            // twice.
            if (device != nullptr)
                device->destroy();
            device = nullptr;
            rhi::Device* made = nullptr;
            ASSERT_EQ(backend->enumerateAdapters()[0]->CreateDevice(desc, &made), rhi::ErrorCode::Ok);
            device = static_cast<rhi::dx12::DxDevice*>(made);
        }
        void TearDown() override
        {
            // TearDown also runs after a skipped or failed SetUp, when either pointer may still be
            // null.
            if (device != nullptr)
                device->destroy();
            if (backend != nullptr)
                backend->destroy();
        }

        rhi::Backend* backend = nullptr;
        rhi::dx12::DxDevice* device = nullptr;
    };
} // namespace dxtest
