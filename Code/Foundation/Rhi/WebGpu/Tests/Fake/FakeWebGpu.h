#pragma once
// The test stand-in for a WebGPU library: what a test scripts before a call and what it reads after.
// The fake exports every entry point the backend resolves plus `wgpuFakeControl`, which hands out this
// record. Callbacks registered with the library wait in a queue and run inside
// wgpuInstanceProcessEvents when their turn comes.

#include "WebGpuApi.h"

#include <functional>
#include <utility>
#include <string>
#include <vector>

struct FakeAdapterScript
{
    std::string name = "Fake Adapter";
    WGPUAdapterType adapterType = WGPUAdapterType_DiscreteGPU;
    WGPUBackendType backendType = WGPUBackendType_Vulkan;
    std::vector<WGPUFeatureName> features;
    WGPUStatus limitsStatus = WGPUStatus_Success;
    WGPULimits limits = DefaultLimits();

    // Limits a small desktop GPU reports.
    static WGPULimits DefaultLimits()
    {
        WGPULimits limits{};
        limits.maxTextureDimension1D = limits.maxTextureDimension2D = 8192;
        limits.maxTextureDimension3D = 2048;
        limits.maxTextureArrayLayers = 256;
        limits.maxBindGroups = 4;
        limits.maxSampledTexturesPerShaderStage = 16;
        limits.maxComputeWorkgroupSizeX = limits.maxComputeWorkgroupSizeY = 256;
        limits.maxComputeWorkgroupSizeZ = 64;
        limits.maxComputeWorkgroupsPerDimension = 65535;
        limits.minUniformBufferOffsetAlignment = limits.minStorageBufferOffsetAlignment = 256;
        limits.maxBufferSize = uint64_t(1) << 28;
        return limits;
    }
};

struct FakePending
{
    // ProcessEvents calls still to come before it runs (1: the next one); negative: never by itself.
    long long due = 1;
    std::function<void()> run;
};

struct FakeWebGpuControl
{
    // --- scripts ---
    bool acceptSpirvInstance = true;
    bool makeInstance = true;
    // One discrete Vulkan adapter unless a test scripts others.
    std::vector<FakeAdapterScript> adapters = std::vector<FakeAdapterScript>(1);
    WGPURequestDeviceStatus deviceStatus = WGPURequestDeviceStatus_Success;
    std::string deviceMessage = "refused";
    // When the device answer runs: at that ProcessEvents call after the request; negative: never.
    long long deviceCallbackAt = 1;
    // After a refused request the library reports the lost device with this reason (0: it does not).
    WGPUDeviceLostReason lostAfterRefusal = 0;
    WGPUMapAsyncStatus mapStatus = WGPUMapAsyncStatus_Success;
    long long mapCallbackAt = 1;
    bool makeObjects = true;
    // When queue work-done answers run (ProcessEvents calls after the request); negative: never.
    long long workDoneAt = 1;
    // Whether the library offers submission indices (wgpuQueueSubmitForIndex is then exported
    // anyway; tests clear the table entry to take it away).
    WGPUSubmissionIndex nextSubmission = 1;
    // The window surface.
    WGPUStatus surfaceCapabilitiesStatus = WGPUStatus_Success;
    std::vector<WGPUTextureFormat> surfaceFormats = {WGPUTextureFormat_BGRA8UnormSrgb, WGPUTextureFormat_BGRA8Unorm};
    std::vector<WGPUPresentMode> surfacePresentModes = {WGPUPresentMode_Fifo};
    WGPUTextureUsage surfaceUsages = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    WGPUSurfaceGetCurrentTextureStatus surfaceTextureStatus = WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal;
    uint32_t surfaceWidth = 640;
    uint32_t surfaceHeight = 480;
    WGPUStatus presentStatus = WGPUStatus_Success;

    // --- what happened ---
    std::vector<std::string> log;
    unsigned long long processEventsCalls = 0;
    unsigned long long pollCalls = 0;
    std::vector<WGPUFeatureName> requestedFeatures;
    bool requestedLimits = false;
    size_t instanceFeatureCount = 0;
    uint64_t instanceBackends = 0;
    WGPUBufferDescriptor lastBuffer{};
    WGPUTextureDescriptor lastTexture{};
    std::vector<WGPUTextureFormat> lastTextureViewFormats;
    WGPUTextureViewDescriptor lastView{};
    WGPUSamplerDescriptor lastSampler{};
    WGPUSType lastSurfaceSource = 0;
    // The window and display handles the last surface source carried (null where it has none).
    const void* lastSurfaceWindow = nullptr;
    const void* lastSurfaceDisplay = nullptr;
    std::vector<WGPUBindGroupLayoutEntry> lastLayoutEntries;
    std::vector<WGPUBindGroupEntry> lastGroupEntries;
    size_t lastPipelineLayoutGroups = 0;
    uint32_t lastImmediateSize = 0;
    WGPUSType lastShaderSource = 0;
    uint32_t lastSpirvWords = 0;
    size_t lastWgslLength = 0;
    // The last render pipeline, its depth-stencil state and fragment targets flattened out.
    WGPUPrimitiveState lastPrimitive{};
    WGPUMultisampleState lastMultisample{};
    bool lastHasDepthStencil = false;
    WGPUDepthStencilState lastDepthStencil{};
    std::vector<WGPUColorWriteMask> lastWriteMasks;
    std::vector<bool> lastBlends;
    // The blend state of each target that has one, in target order.
    std::vector<WGPUBlendState> lastBlendStates;
    // Each vertex buffer layout's stride and step mode.
    std::vector<std::pair<uint64_t, WGPUVertexStepMode>> lastVertexBuffers;
    std::vector<WGPUVertexFormat> lastAttributeFormats;
    std::string lastVertexEntry;
    std::string lastFragmentEntry;
    std::string lastComputeEntry;
    std::vector<FakePending> pending;
    WGPUSurfaceConfiguration lastSurfaceConfiguration{};
    std::vector<size_t> submitCounts;
    std::vector<WGPUSubmissionIndex> polledIndices;
    std::vector<size_t> bundleBatches;
    // The destination and data layout of the last queue texture write.
    WGPUTexelCopyTextureInfo lastWriteTexture{};
    WGPUTexelCopyBufferLayout lastWriteLayout{};
    // The texture side and buffer layout of the last buffer-to-texture copy.
    WGPUTexelCopyTextureInfo lastCopyTexture{};
    WGPUTexelCopyBufferLayout lastCopyLayout{};
    // The last render pass: its colour attachments, depth-stencil attachment, occlusion set and timestamps.
    std::vector<WGPURenderPassColorAttachment> lastColorAttachments;
    bool lastPassHasDepth = false;
    WGPURenderPassDepthStencilAttachment lastPassDepth{};
    WGPUQuerySet lastPassOcclusion = nullptr;
    bool lastPassHasTimestamps = false;
    WGPUPassTimestampWrites lastPassTimestamps{};
    // The last render bundle encoder's descriptor (its format list copied apart).
    WGPURenderBundleEncoderDescriptor lastBundleEncoder{};
    std::vector<WGPUTextureFormat> lastBundleColorFormats;

    // Lines of the log that begin with `prefix`.
    size_t Count(const std::string& prefix) const
    {
        size_t n = 0;
        for (const std::string& line : log)
            if (line.rfind(prefix, 0) == 0)
                ++n;
        return n;
    }
    // Runs every waiting callback now, in order.
    void RunPending()
    {
        std::vector<FakePending> now;
        now.swap(pending);
        for (FakePending& entry : now)
            entry.run();
    }
};

// The control record of the loaded fake; `reset` puts it back to its defaults first.
using PFN_wgpuFakeControl = FakeWebGpuControl* (*)(int reset);
// The bytes the fake keeps for a buffer.
using PFN_wgpuFakeBufferBytes = std::vector<uint8_t>* (*)(WGPUBuffer buffer);
// Queues the loss of a device with the reason and message.
using PFN_wgpuFakeLoseDevice = void (*)(WGPUDevice device, WGPUDeviceLostReason reason, const char* message);
using PFN_wgpuFakeRaiseError = void (*)(WGPUDevice device, WGPUErrorType type, const char* message);
