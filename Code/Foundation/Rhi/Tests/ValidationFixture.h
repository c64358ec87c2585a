/*
 * Builds a validated device over a recording backend before each test and takes it apart
 * afterwards. SetUp works from the inside out, from the recording backend through the validating
 * wrapper and the device to a surface, and then clears the recorder. A test drives `device` and
 * reads two shared records: `recorder` for the calls that reached the inner side and `log` for the
 * layer's messages. TearDown first empties the device's live lists, then destroys the surface, the
 * device and the backend, in that order.
 */
#pragma once
// The validated device over the recording backend that the validation tests share.

#include "RecordingBackend.h"
#include "Rhi/Validation/Validation.h"
#include "ValidatedObjects.h"

#include <gtest/gtest.h>

namespace rhitest
{
    // Opaque stand-ins for resources: the recording encoders never look inside what they are given.
    template <class T>
    T* Fake(int index)
    {
        // Room for 16 objects, so the index must be 0 to 15. The array is static per type:
        // Fake<Buffer>(1) gives the same address on every call, but a different one from
        // Fake<Texture>(1). The pointers serve as non-null identities.
        alignas(16) static char storage[16][64];
        return reinterpret_cast<T*>(storage[index]);
    }

    // A validated device over the recording backend; every message is captured.
    class RhiValidation : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Not destroyed by the fixture directly: TearDown destroys only the wrapper, and the
            // live count there shows that this one went with it.
            inner = new RecBackend(&recorder);
            backend = CreateValidatedBackend(inner, core::DefaultAllocator());
            ASSERT_NE(backend, nullptr);
            Device* made = nullptr;
            ASSERT_EQ(backend->enumerateAdapters()[0]->CreateDevice(DeviceDesc(), &made), ErrorCode::Ok);
            // Kept as the decorator type because the live lists are read through it.
            device = static_cast<ValidatedDevice*>(made);
            ASSERT_EQ(backend->createSurface(reinterpret_cast<void*>(0x1000), nullptr, &surface, kWindowSystemX11),
                      ErrorCode::Ok);
            // Forgets the calls made during set-up, so tests can compare whole counts instead of
            // differences.
            recorder.calls.clear();
            recorder.order.clear();
        }
        void TearDown() override
        {
            // Null when SetUp stopped before it had a device; then only the backend is left to
            // destroy.
            if (device != nullptr)
            {
                // Runs before the surface goes, because the live objects can include swap chains
                // made on it.
                DestroyEverythingLive();
                device->DestroySurface(&surface);
                device->destroy();
            }
            backend->destroy();
            EXPECT_EQ(recorder.liveBackends, 0);
        }
        // Destroys every object still in the device's live lists, so that only a test that means to
        // leak sees the leak report.
        void DestroyEverythingLive()
        {
            for (u32 kind = 0; kind < ValidatedDevice::kLiveKindCount; ++kind)
            {
                // A reference to the device's own list, which shrinks as each object is destroyed.
                // That is why the loop keeps taking the first entry instead of counting up. A new
                // live kind needs a case in DestroyLive, or its list would not shrink and the loop
                // would not end.
                const core::Array<void*>& list = device->LiveList(static_cast<ValidatedDevice::LiveKind>(kind));
                while (!list.IsEmpty())
                    DestroyLive(static_cast<ValidatedDevice::LiveKind>(kind), list[0]);
            }
        }
        void DestroyLive(ValidatedDevice::LiveKind kind, void* object)
        {
            switch (kind)
            {
// The destroy methods take the address of a typed pointer, so each case first turns the void
// pointer into a local of the right type. `Type` must be the type that the list of that kind
// stores.
#define RHI_DESTROY_LIVE(Kind, Type, Operation)                                                                        \
    case ValidatedDevice::Kind:                                                                                        \
    {                                                                                                                  \
        auto* typed = static_cast<Type*>(object);                                                                      \
        device->Operation(&typed);                                                                                     \
        break;                                                                                                         \
    }
                // The operation is spelled out in each row because the method names differ in
                // case, as in DestroyBuffer and destroyFence.
                RHI_DESTROY_LIVE(kLiveBuffer, rhi::Buffer, DestroyBuffer)
                RHI_DESTROY_LIVE(kLiveTexture, Texture, DestroyTexture)
                RHI_DESTROY_LIVE(kLiveTextureView, TextureView, DestroyTextureView)
                RHI_DESTROY_LIVE(kLiveSampler, Sampler, DestroySampler)
                RHI_DESTROY_LIVE(kLiveShaderModule, ShaderModule, DestroyShaderModule)
                RHI_DESTROY_LIVE(kLiveBindGroupLayout, BindGroupLayout, DestroyBindGroupLayout)
                RHI_DESTROY_LIVE(kLiveBindGroup, BindGroup, DestroyBindGroup)
                RHI_DESTROY_LIVE(kLivePipelineLayout, PipelineLayout, DestroyPipelineLayout)
                RHI_DESTROY_LIVE(kLivePipelineCache, PipelineCache, DestroyPipelineCache)
                RHI_DESTROY_LIVE(kLiveRenderPipeline, RenderPipeline, DestroyRenderPipeline)
                RHI_DESTROY_LIVE(kLiveComputePipeline, ComputePipeline, DestroyComputePipeline)
                RHI_DESTROY_LIVE(kLiveMeshPipeline, MeshPipeline, DestroyMeshPipeline)
                RHI_DESTROY_LIVE(kLiveAccelStruct, AccelStruct, DestroyAccelStruct)
                RHI_DESTROY_LIVE(kLiveRayTracingPipeline, RayTracingPipeline, DestroyRayTracingPipeline)
                RHI_DESTROY_LIVE(kLiveCommandPool, CommandPool, destroyCommandPool)
                RHI_DESTROY_LIVE(kLiveFence, Fence, destroyFence)
                RHI_DESTROY_LIVE(kLiveSwapChain, SwapChain, DestroySwapChain)
                RHI_DESTROY_LIVE(kLiveQuerySet, QuerySet, DestroyQuerySet)
#undef RHI_DESTROY_LIVE
            default:
                break;
            }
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
        // Returns null after a failed creation. A chain the test doesn't destroy is picked up from
        // the live list in TearDown.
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

        // The recording backend keeps a pointer to this, which stays valid because TearDown runs
        // before the members are destroyed.
        Recorder recorder;
        MessageLog log;
        RecBackend* inner = nullptr;
        Backend* backend = nullptr;
        ValidatedDevice* device = nullptr;
        Surface* surface = nullptr;
    };

    // The two literals join into one string, and tests compare it whole. `inline` allows the
    // header in several test files with a single definition.
    inline const char* kNotSubmitted = "[Validation] SwapChain::present: the image's frame was not submitted with "
                                "Queue::SubmitFrame (nothing waits on its acquire or signals its present)";
} // namespace rhitest
