#pragma once
// The validated device over the recording backend that the validation tests share.

#include "RecordingBackend.h"
#include "Rhi/Validation/Validation.h"
#include "ValidatedObjects.h"

#include <gtest/gtest.h>

namespace rhitest
{
    // A validated device over the recording backend; every message is captured.
    class RhiValidation : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            inner = new RecBackend(&recorder);
            backend = CreateValidatedBackend(inner, core::DefaultAllocator());
            ASSERT_NE(backend, nullptr);
            Device* made = nullptr;
            ASSERT_EQ(backend->enumerateAdapters()[0]->CreateDevice(DeviceDesc(), &made), ErrorCode::Ok);
            device = static_cast<ValidatedDevice*>(made);
            ASSERT_EQ(backend->createSurface(reinterpret_cast<void*>(0x1000), nullptr, &surface, kWindowSystemX11),
                      ErrorCode::Ok);
            recorder.calls.clear();
            recorder.order.clear();
        }
        void TearDown() override
        {
            if (device != nullptr)
            {
                device->DestroySurface(&surface);
                device->destroy();
            }
            backend->destroy();
            EXPECT_EQ(recorder.liveBackends, 0);
        }
        static SwapChainDesc ChainDesc()
        {
            SwapChainDesc desc;
            desc.width = 16;
            desc.height = 16;
            desc.format = TextureFormat::BGRA8Unorm;
            desc.imageCount = 2;
            return desc;
        }
        SwapChain* MakeSwapChain()
        {
            SwapChain* chain = nullptr;
            EXPECT_EQ(device->CreateSwapChain(surface, ChainDesc(), &chain), ErrorCode::Ok);
            return chain;
        }
        Fence* MakeFence()
        {
            Fence* fence = nullptr;
            EXPECT_EQ(device->createFence(0, &fence), ErrorCode::Ok);
            return fence;
        }

        Recorder recorder;
        MessageLog log;
        RecBackend* inner = nullptr;
        Backend* backend = nullptr;
        ValidatedDevice* device = nullptr;
        Surface* surface = nullptr;
    };

    inline const char* kNotSubmitted = "[Validation] SwapChain::present: the image's frame was not submitted with "
                                "Queue::SubmitFrame (nothing waits on its acquire or signals its present)";
} // namespace rhitest
