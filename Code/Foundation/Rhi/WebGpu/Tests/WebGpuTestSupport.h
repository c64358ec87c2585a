/*
 * Lets tests script a fake WebGPU library and then run the real backend against it. The fixture
 * opens the library first, resets its control block and empties the adapter list; a test then
 * fills in that list and asks for a backend or a device. The backend is given the same library
 * path as the fixture, and the dynamic loader hands out one shared instance per path, so what a
 * test writes through the control block is what the backend meets. Message capture and environment
 * overrides are scoped objects that a test adds where it needs them.
 */
#pragma once
// The fake library under test: loading it, scripting it, and collecting the device layer's messages.

#include "Core/Platform/Platform.h"
#include "FakeWebGpu.h"
#include "Rhi/Messages.h"
#include "WebGpuBackend.h"
#include "WebGpuDevice.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>
#include <vector>

namespace webgputest
{
    // Takes every device-layer message while alive.
    class Messages
    {
    public:
        // Registers this object's address, so the object must stay where it was built. The
        // destructor sets the callback to null and does not reinstate an earlier one, so lifetimes
        // should not overlap.
        Messages() { rhi::SetRhiMessageCallback(&Messages::Take, this); }
        ~Messages() { rhi::SetRhiMessageCallback(nullptr, nullptr); }

        std::vector<std::string> texts;

        // Counts texts that begin with the prefix: rfind with position 0 can match only at the
        // start. With "error", the text "error: lost" counts and "an error" does not; an empty
        // prefix counts every text.
        size_t Count(const std::string& prefix) const
        {
            size_t n = 0;
            for (const std::string& text : texts)
                if (text.rfind(prefix, 0) == 0)
                    ++n;
            return n;
        }
        bool Has(const std::string& text) const
        {
            for (const std::string& line : texts)
                if (line == text)
                    return true;
            return false;
        }

    private:
        // Static because the callback is a plain function pointer; the object comes back through
        // the user pointer given at registration.
        static bool Take(void* user, rhi::RhiMessageSeverity, const char* text)
        {
            static_cast<Messages*>(user)->texts.emplace_back(text);
            return true;
        }
    };

    // The fake's exported helpers; the library stays loaded while this lives.
    class FakeLibrary
    {
    public:
        // RTLD_NOW makes unresolved symbols fail here and not in the middle of a test. RTLD_LOCAL
        // keeps the library's symbols out of global lookup, so the helpers are fetched with dlsym.
        // If opening fails, all four pointers stay null.
        explicit FakeLibrary(const char* path = FAKE_WEBGPU_LIBRARY) : m_handle(dlopen(path, RTLD_NOW | RTLD_LOCAL))
        {
            if (m_handle == nullptr)
                return;
            controlEntry = reinterpret_cast<PFN_wgpuFakeControl>(dlsym(m_handle, "wgpuFakeControl"));
            bufferBytes = reinterpret_cast<PFN_wgpuFakeBufferBytes>(dlsym(m_handle, "wgpuFakeBufferBytes"));
            loseDevice = reinterpret_cast<PFN_wgpuFakeLoseDevice>(dlsym(m_handle, "wgpuFakeLoseDevice"));
            raiseError = reinterpret_cast<PFN_wgpuFakeRaiseError>(dlsym(m_handle, "wgpuFakeRaiseError"));
        }
        ~FakeLibrary()
        {
            if (m_handle != nullptr)
                dlclose(m_handle);
        }
        // A copy would hold the same handle and close it a second time.
        FakeLibrary(const FakeLibrary&) = delete;
        FakeLibrary& operator=(const FakeLibrary&) = delete;

        bool Loaded() const { return controlEntry != nullptr; }
        // Reset and State both dereference controlEntry, so check Loaded first.
        FakeWebGpuControl& Reset() { return *controlEntry(1); }
        FakeWebGpuControl& State() { return *controlEntry(0); }

        PFN_wgpuFakeControl controlEntry = nullptr;
        PFN_wgpuFakeBufferBytes bufferBytes = nullptr;
        PFN_wgpuFakeLoseDevice loseDevice = nullptr;
        PFN_wgpuFakeRaiseError raiseError = nullptr;

    private:
        void* m_handle;
    };

    // One scripted adapter.
    inline FakeAdapterScript ScriptAdapter(const char* name, WGPUAdapterType type, WGPUBackendType backend,
                                     std::vector<WGPUFeatureName> features = {})
    {
        FakeAdapterScript script;
        script.name = name;
        script.adapterType = type;
        script.backendType = backend;
        script.features = std::move(features);
        // Limits not assigned here keep the script's defaults. The three workgroup sizes differ
        // (128, 64, 32), so a comparison can reveal swapped axes.
        script.limits.maxBindGroups = 6;
        script.limits.maxSampledTexturesPerShaderStage = 17;
        script.limits.maxTextureDimension2D = 4096;
        script.limits.maxTextureArrayLayers = 128;
        script.limits.maxComputeWorkgroupSizeX = 128;
        script.limits.maxComputeWorkgroupSizeY = 64;
        script.limits.maxComputeWorkgroupSizeZ = 32;
        script.limits.maxComputeWorkgroupsPerDimension = 1000;
        script.limits.minUniformBufferOffsetAlignment = 64;
        script.limits.minStorageBufferOffsetAlignment = 32;
        script.limits.maxBufferSize = 1u << 30;
        return script;
    }

    // Sets or clears an environment variable for one test and restores the empty value afterwards.
    class ScopedEnvironment
    {
    public:
        ScopedEnvironment(const char* name, const char* value) : m_name(name)
        {
            platform::SetEnvironment(name, value);
            // Drops cached values after the change, so that later lookups see the new one.
            platform::ResetEnvironmentCache();
        }
        ~ScopedEnvironment()
        {
            platform::SetEnvironment(m_name, "");
            platform::ResetEnvironmentCache();
        }

    private:
        // Only the pointer is kept, so the name must outlive this object; a string literal does.
        const char* m_name;
    };

    // A backend over the complete fake with the scripted adapters (one discrete Vulkan adapter unless
    // the test scripts others before calling MakeBackend).
    class FakeBackendTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(fake.Loaded()) << dlerror();
            state = &fake.Reset();
            // Tests script their own adapters; MakeBackend adds one when they script none.
            state->adapters.clear();
        }
        void TearDown() override
        {
            // GoogleTest runs TearDown even when SetUp fails, so either pointer may be null. The
            // device goes before the backend whose adapter created it, and the library is still
            // loaded because the fake member is destroyed later.
            if (device != nullptr)
                device->destroy();
            if (backend != nullptr)
                backend->destroy();
        }
        void MakeBackend()
        {
            // Adapters must be scripted before this call; the default is added only to an empty
            // list.
            if (state->adapters.empty())
                state->adapters.push_back(ScriptAdapter("Fake GPU", WGPUAdapterType_DiscreteGPU, WGPUBackendType_Vulkan));
            rhi::Backend* made = nullptr;
            ASSERT_EQ(rhi::webgpu::CreateBackend(FAKE_WEBGPU_LIBRARY, &made, core::DefaultAllocator()), rhi::ErrorCode::Ok);
            backend = static_cast<rhi::webgpu::WebGpuBackend*>(made);
        }
        void MakeDevice()
        {
            MakeBackend();
            ASSERT_FALSE(backend->enumerateAdapters().IsEmpty());
            rhi::Device* made = nullptr;
            // Uses the first enumerated adapter, whatever else was scripted.
            ASSERT_EQ(backend->enumerateAdapters()[0]->CreateDevice(rhi::DeviceDesc{}, &made), rhi::ErrorCode::Ok);
            device = static_cast<rhi::webgpu::WebGpuDevice*>(made);
        }
        std::vector<std::string> AdapterNames()
        {
            std::vector<std::string> names;
            for (rhi::Adapter* adapter : backend->enumerateAdapters())
                names.emplace_back(core::StringView(adapter->info().name).Data(), core::StringView(adapter->info().name).Size());
            return names;
        }

        FakeLibrary fake;
        FakeWebGpuControl* state = nullptr;
        // A test that destroys the backend or device itself must null the pointer, or TearDown
        // destroys it again.
        rhi::webgpu::WebGpuBackend* backend = nullptr;
        rhi::webgpu::WebGpuDevice* device = nullptr;
    };
} // namespace webgputest
