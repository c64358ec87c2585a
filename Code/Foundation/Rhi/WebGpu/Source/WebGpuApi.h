/*
 * Describes to the compiler the binary interface of a library that is met only at run time, so
 * member order, widths and constant values are a contract with that library and not a matter of
 * style. Opaque handles and records come first, grouped by the object they create, and most
 * records start with a chain pointer through which extension records are attached. One macro table
 * then lists the entry points, and it is expanded twice: once into function pointer types and once
 * into a count. The assertions at the end pin the count and many of the constants, so that an
 * accidental edit stops the build. Records filled by the library own memory that must go back
 * through the matching FreeMembers call, and handles go back through their Release call.
 */
#pragma once
// The part of the WebGPU C interface (webgpu.h with the native extensions of wgpu.h) that the backend
// calls. No system ships these headers, so the records, values and entry points are declared here by
// hand after the published revision (string views, callback-info records). The backend never links
// against the library: it resolves every entry point by name at run time.

#include <cstddef>
#include <cstdint>

// C linkage gives the callback types below the calling rules of a C library. The names sit in the
// global namespace and match those of the official header, so including that header in the same
// source file would clash with these declarations.
extern "C"
{
    using WGPUBool = uint32_t;
    using WGPUFlags = uint64_t;
    using WGPUSubmissionIndex = uint64_t;

    // Opaque handles.
#define WEBGPU_HANDLE(Name) using WGPU##Name = struct WGPU##Name##Impl*
    // Each use declares a pointer to a struct that is never defined: Instance becomes
    // WGPUInstance, a pointer to WGPUInstanceImpl. The pointers cannot be dereferenced here, and
    // since every handle has its own type, passing a buffer where a texture is wanted does not
    // compile.
    WEBGPU_HANDLE(Instance);
    WEBGPU_HANDLE(Adapter);
    WEBGPU_HANDLE(Device);
    // A queue handle obtained through DeviceGetQueue is a reference of its own and needs a
    // QueueRelease, apart from the release of its device.
    WEBGPU_HANDLE(Queue);
    WEBGPU_HANDLE(Buffer);
    WEBGPU_HANDLE(Texture);
    WEBGPU_HANDLE(TextureView);
    WEBGPU_HANDLE(Sampler);
    WEBGPU_HANDLE(ShaderModule);
    WEBGPU_HANDLE(BindGroupLayout);
    WEBGPU_HANDLE(BindGroup);
    WEBGPU_HANDLE(PipelineLayout);
    WEBGPU_HANDLE(RenderPipeline);
    WEBGPU_HANDLE(ComputePipeline);
    WEBGPU_HANDLE(CommandEncoder);
    // Comes out of CommandEncoderFinish, after which the encoder accepts no more commands. A
    // command buffer can be submitted only once, and its handle still has to be released.
    WEBGPU_HANDLE(CommandBuffer);
    WEBGPU_HANDLE(RenderPassEncoder);
    WEBGPU_HANDLE(ComputePassEncoder);
    WEBGPU_HANDLE(RenderBundleEncoder);
    // Comes out of RenderBundleEncoderFinish and, unlike a command buffer, can be executed in many
    // render passes.
    WEBGPU_HANDLE(RenderBundle);
    WEBGPU_HANDLE(QuerySet);
    WEBGPU_HANDLE(Surface);
#undef WEBGPU_HANDLE

    // Text both ways: pointer and length; the all-ones length means "up to the terminator".
    struct WGPUStringView
    {
        // Need not end in a zero byte when the length is explicit, so text received from the
        // library must be read by its length and not as a C string.
        const char* data;
        size_t length;
    };
    // For a literal such as "main" the caller may pass either length 4 or this value, which makes
    // the library look for the terminator. Code that reads a view has to test for it before using
    // the length as a count.
    inline constexpr size_t WGPU_STRLEN = SIZE_MAX;

    // Enumerations are 32-bit values.
    using WGPUSType = uint32_t;
    // Structure type tags. A tag tells the library which record a chain pointer really leads to,
    // so a wrong number makes it read the memory as a different layout.
    inline constexpr WGPUSType WGPUSType_ShaderSourceSPIRV = 1;
    inline constexpr WGPUSType WGPUSType_ShaderSourceWGSL = 2;
    // One tag for each window system. The tag has to match the record that is chained to the
    // surface descriptor: 5 goes with the HWND record, 6 with the Xlib one and 7 with the Wayland
    // one.
    inline constexpr WGPUSType WGPUSType_SurfaceSourceWindowsHWND = 5;
    inline constexpr WGPUSType WGPUSType_SurfaceSourceXlibWindow = 6;
    inline constexpr WGPUSType WGPUSType_SurfaceSourceWaylandSurface = 7;
    // Lies in the number range of the native extension header, away from the small values of the
    // standard header, so the two sets cannot collide.
    inline constexpr WGPUSType WGPUSType_InstanceExtras = 0x30004;

    using WGPUCallbackMode = uint32_t;
    // Callbacks registered with this mode run while the program processes events, not at a moment
    // of the library's choosing. A request therefore stays unanswered until something such as
    // InstanceProcessEvents is called.
    inline constexpr WGPUCallbackMode WGPUCallbackMode_AllowProcessEvents = 2;

    using WGPUStatus = uint32_t;
    // Success is 1 and not 0 in these status types, so a variable that starts at zero does not
    // pass for a success before its callback has run. Testing a status for nonzero would be wrong,
    // since failures are nonzero too.
    inline constexpr WGPUStatus WGPUStatus_Success = 1;
    using WGPURequestDeviceStatus = uint32_t;
    inline constexpr WGPURequestDeviceStatus WGPURequestDeviceStatus_Success = 1;
    // Also usable as the starting value of a result that a callback fills in later, since it
    // differs from both zero and success.
    inline constexpr WGPURequestDeviceStatus WGPURequestDeviceStatus_Error = 3;
    using WGPURequestAdapterStatus = uint32_t;
    using WGPUMapAsyncStatus = uint32_t;
    inline constexpr WGPUMapAsyncStatus WGPUMapAsyncStatus_Success = 1;
    // The same number as the device request error, but of a separate enumeration. All of these are
    // plain uint32_t aliases, so the compiler does not notice when values of two enumerations are
    // mixed.
    inline constexpr WGPUMapAsyncStatus WGPUMapAsyncStatus_Error = 3;
    using WGPUQueueWorkDoneStatus = uint32_t;
    inline constexpr WGPUQueueWorkDoneStatus WGPUQueueWorkDoneStatus_Success = 1;
    using WGPUDeviceLostReason = uint32_t;
    inline constexpr WGPUDeviceLostReason WGPUDeviceLostReason_Unknown = 1;
    // Reported when the device was destroyed on purpose, which lets a lost-device callback tell an
    // ordinary shutdown from a real loss.
    inline constexpr WGPUDeviceLostReason WGPUDeviceLostReason_Destroyed = 2;
    using WGPUErrorType = uint32_t;
    using WGPULogLevel = uint32_t;

    using WGPUInstanceFeatureName = uint32_t;
    // An instance feature, requested in the instance descriptor. It has its own numbering: 2 here
    // is unrelated to the 2 of the device features that follow.
    inline constexpr WGPUInstanceFeatureName WGPUInstanceFeatureName_ShaderSourceSPIRV = 2;

    using WGPUFeatureName = uint32_t;
    // Device features are optional. One has to be present on the adapter and also be listed in the
    // device descriptor; asking for a feature that the adapter lacks makes the device request
    // fail.
    inline constexpr WGPUFeatureName WGPUFeatureName_DepthClipControl = 2;
    inline constexpr WGPUFeatureName WGPUFeatureName_TextureCompressionBC = 4;
    // The numbering has gaps because only some of the interface's features are named here. New
    // entries must take their value from the library's header and not from the next free number.
    inline constexpr WGPUFeatureName WGPUFeatureName_TextureCompressionASTC = 7;
    inline constexpr WGPUFeatureName WGPUFeatureName_TimestampQuery = 9;
    inline constexpr WGPUFeatureName WGPUFeatureName_Float32Filterable = 14;
    // Native features share the type of the standard ones, so both kinds can stand in the same
    // requiredFeatures array.
    inline constexpr WGPUFeatureName WGPUNativeFeature_Immediates = 0x30001;
    // Separate from the plain timestamp feature: that one covers timestamps at pass boundaries,
    // this one the CommandEncoderWriteTimestamp call between passes.
    inline constexpr WGPUFeatureName WGPUNativeFeature_TimestampQueryInsideEncoders = 0x30024;

    using WGPUAdapterType = uint32_t;
    // Numbered from 1, so a zeroed adapter record matches none of these kinds.
    inline constexpr WGPUAdapterType WGPUAdapterType_DiscreteGPU = 1;
    inline constexpr WGPUAdapterType WGPUAdapterType_IntegratedGPU = 2;
    // A software renderer reports itself as this kind, which allows it to be ranked behind real
    // graphics hardware.
    inline constexpr WGPUAdapterType WGPUAdapterType_CPU = 3;
    inline constexpr WGPUAdapterType WGPUAdapterType_Unknown = 4;

    using WGPUBackendType = uint32_t;
    // The backend an adapter reports is a plain number, while the choice of backends for an
    // instance is a bit mask. Vulkan is 6 here but bit 0x1 in the mask, so the one must not be
    // used in place of the other.
    inline constexpr WGPUBackendType WGPUBackendType_D3D12 = 4;
    inline constexpr WGPUBackendType WGPUBackendType_Metal = 5;
    inline constexpr WGPUBackendType WGPUBackendType_Vulkan = 6;
    inline constexpr WGPUBackendType WGPUBackendType_OpenGL = 7;
    inline constexpr WGPUBackendType WGPUBackendType_OpenGLES = 8;

    // The backends an instance may use (native mask): Vulkan, Metal, DX12 and browser WebGPU.
    inline constexpr uint64_t WGPUInstanceBackend_Primary = 0x2D;

    // Buffer usage and map mode bits.
    using WGPUBufferUsage = WGPUFlags;
    // In the standard interface MapRead may be combined only with CopyDst, and MapWrite only with
    // CopySrc. Data in any other buffer is therefore read back by copying it into a separate
    // mappable buffer first.
    inline constexpr WGPUBufferUsage WGPUBufferUsage_MapRead = 0x1;
    inline constexpr WGPUBufferUsage WGPUBufferUsage_MapWrite = 0x2;
    inline constexpr WGPUBufferUsage WGPUBufferUsage_CopySrc = 0x4;
    // Needed for QueueWriteBuffer as well as for encoder copies, since both write to the buffer as
    // a copy destination.
    inline constexpr WGPUBufferUsage WGPUBufferUsage_CopyDst = 0x8;
    inline constexpr WGPUBufferUsage WGPUBufferUsage_Index = 0x10;
    inline constexpr WGPUBufferUsage WGPUBufferUsage_Vertex = 0x20;
    inline constexpr WGPUBufferUsage WGPUBufferUsage_Uniform = 0x40;
    inline constexpr WGPUBufferUsage WGPUBufferUsage_Storage = 0x80;
    inline constexpr WGPUBufferUsage WGPUBufferUsage_Indirect = 0x100;
    // A buffer that receives query results needs this bit. It cannot be combined with MapRead, so
    // results pass through a second buffer on their way to the CPU.
    inline constexpr WGPUBufferUsage WGPUBufferUsage_QueryResolve = 0x200;
    using WGPUMapMode = WGPUFlags;
    // Passed to BufferMapAsync and counted apart from the usage bits, although MapRead happens to
    // have the same value.
    inline constexpr WGPUMapMode WGPUMapMode_Read = 0x1;

    // Texture usage bits, dimensions, aspects and the formats the backend names.
    using WGPUTextureUsage = WGPUFlags;
    // Texture usage has its own bit values: CopySrc is 0x1 here but 0x4 for buffers. Both types
    // are aliases of the same 64-bit integer, so a mix-up compiles without a warning.
    inline constexpr WGPUTextureUsage WGPUTextureUsage_CopySrc = 0x1;
    inline constexpr WGPUTextureUsage WGPUTextureUsage_CopyDst = 0x2;
    inline constexpr WGPUTextureUsage WGPUTextureUsage_TextureBinding = 0x4;
    inline constexpr WGPUTextureUsage WGPUTextureUsage_StorageBinding = 0x8;
    // Covers colour and depth-stencil attachments alike; the format decides which of the two a
    // texture can be.
    inline constexpr WGPUTextureUsage WGPUTextureUsage_RenderAttachment = 0x10;
    using WGPUTextureDimension = uint32_t;
    // Texture dimensions start at 1 and have no cube value: a cube is a 2D texture with at least
    // six layers, and only the view calls it a cube.
    inline constexpr WGPUTextureDimension WGPUTextureDimension_1D = 1;
    inline constexpr WGPUTextureDimension WGPUTextureDimension_2D = 2;
    inline constexpr WGPUTextureDimension WGPUTextureDimension_3D = 3;
    using WGPUTextureFormat = uint32_t;
    // Zero, so a zeroed record means "no format". That is what a bundle without a depth attachment
    // needs in depthStencilFormat.
    inline constexpr WGPUTextureFormat WGPUTextureFormat_Undefined = 0;
    inline constexpr WGPUTextureFormat WGPUTextureFormat_RGBA8Unorm = 22;
    // Each sRGB format is its linear twin plus one, 22 to 23 and 27 to 28. A texture can be viewed
    // as its twin if that format is listed in viewFormats when the texture is made.
    inline constexpr WGPUTextureFormat WGPUTextureFormat_RGBA8UnormSrgb = 23;
    inline constexpr WGPUTextureFormat WGPUTextureFormat_BGRA8Unorm = 27;
    inline constexpr WGPUTextureFormat WGPUTextureFormat_BGRA8UnormSrgb = 28;

    // The common head of every input extension record. The library walks the list through next and
    // uses sType to learn how to read each element, so the records must stay alive until the call
    // they are passed to returns.
    struct WGPUChainedStruct
    {
        const WGPUChainedStruct* next;
        WGPUSType sType;
    };
    // The same layout as the input chain, but not const, because the library writes into the
    // records that are linked here.
    struct WGPUChainedStructOut
    {
        WGPUChainedStructOut* next;
        WGPUSType sType;
    };

    // Returned by the asynchronous calls. The answer itself arrives through the callback, so the
    // id matters only to code that waits on a particular operation.
    struct WGPUFuture
    {
        uint64_t id;
    };

    // --- instance ---

    struct WGPUInstanceLimits
    {
        WGPUChainedStructOut* nextInChain;
        // The number of futures a timed wait may cover. It can stay 0 when no timed waits are
        // made.
        size_t timedWaitAnyMaxCount;
    };
    // Passed to CreateInstance. The count and the array belong together: with a count of 0 the
    // feature pointer is not read, and requiredLimits may be null.
    struct WGPUInstanceDescriptor
    {
        const WGPUChainedStruct* nextInChain;
        size_t requiredFeatureCount;
        const WGPUInstanceFeatureName* requiredFeatures;
        const WGPUInstanceLimits* requiredLimits;
    };
    // The native instance options: which backends to use and how.
    struct WGPUInstanceExtras
    {
        // Must be the first member. The address of the whole record is then also the address of
        // its chain head, which is what gets stored in nextInChain with the sType set to
        // InstanceExtras.
        WGPUChainedStruct chain;
        // A mask with one bit for each backend. The primary value 0x2D is 0x1 + 0x4 + 0x8 + 0x20,
        // which makes four bits for the four backends its comment lists.
        uint64_t backends;
        uint64_t flags;
        uint32_t dx12ShaderCompiler;
        uint32_t gles3MinorVersion;
        uint32_t glFenceBehaviour;
        // This member needs 8-byte alignment on a 64-bit system. The three 32-bit members before
        // it end at byte 44, so four bytes of padding follow and the view starts at 48. Inserting
        // or dropping a member would shift everything after it.
        WGPUStringView dxcPath;
        uint32_t dxcMaxShaderModel;
    };
    // Narrows the list of adapters by the same kind of mask as the instance options, and not by
    // the WGPUBackendType numbers.
    struct WGPUInstanceEnumerateAdapterOptions
    {
        const WGPUChainedStruct* nextInChain;
        WGPUFlags backends;
    };
    // Declared but not defined, as only a pointer to it is needed in the signature of
    // InstanceRequestAdapter. That pointer may be null, which asks for an adapter with default
    // options.
    struct WGPURequestAdapterOptions;
    using WGPURequestAdapterCallback = void (*)(WGPURequestAdapterStatus status, WGPUAdapter adapter,
                                                WGPUStringView message, void* userdata1, void* userdata2);
    // The callback records share a pattern: a mode that says when the callback may run, the
    // function, and two pointers that are handed back unchanged. Whatever those pointers refer to
    // has to live until the callback has run.
    struct WGPURequestAdapterCallbackInfo
    {
        const WGPUChainedStruct* nextInChain;
        WGPUCallbackMode mode;
        WGPURequestAdapterCallback callback;
        void* userdata1;
        void* userdata2;
    };
    using WGPULogCallback = void (*)(WGPULogLevel level, WGPUStringView message, void* userdata);

    // --- adapter ---

    struct WGPUAdapterInfo
    {
        // Has to be set before the call, like the rest of the record's chain: the library follows
        // this pointer, so it must be null or lead to a real output record.
        WGPUChainedStructOut* nextInChain;
        WGPUStringView vendor;
        WGPUStringView architecture;
        WGPUStringView device;
        WGPUStringView description;
        WGPUBackendType backendType;
        WGPUAdapterType adapterType;
        uint32_t vendorID;
        uint32_t deviceID;
        uint32_t subgroupMinSize;
        uint32_t subgroupMaxSize;
    };
    // Used in both directions: AdapterGetLimits fills it with what the adapter can do, and the
    // device descriptor passes it in as what the device must offer. Asking for more than the
    // adapter reported makes the device request fail.
    struct WGPULimits
    {
        WGPUChainedStructOut* nextInChain;
        uint32_t maxTextureDimension1D;
        uint32_t maxTextureDimension2D;
        uint32_t maxTextureDimension3D;
        uint32_t maxTextureArrayLayers;
        // The standard guarantees no more than four groups, so a layout that needs more depends on
        // the adapter's real value.
        uint32_t maxBindGroups;
        uint32_t maxBindGroupsPlusVertexBuffers;
        uint32_t maxBindingsPerBindGroup;
        uint32_t maxDynamicUniformBuffersPerPipelineLayout;
        uint32_t maxDynamicStorageBuffersPerPipelineLayout;
        uint32_t maxSampledTexturesPerShaderStage;
        uint32_t maxSamplersPerShaderStage;
        uint32_t maxStorageBuffersPerShaderStage;
        uint32_t maxStorageTexturesPerShaderStage;
        uint32_t maxUniformBuffersPerShaderStage;
        // The 64-bit members begin here. The chain pointer takes 8 bytes and the fourteen 32-bit
        // limits before this one 56, so it falls on byte 64 without padding on a 64-bit system.
        uint64_t maxUniformBufferBindingSize;
        uint64_t maxStorageBufferBindingSize;
        // This limit and the next work the other way round: a smaller value is the better one.
        // Dynamic offsets must be multiples of it, so with 256 a block of 80 bytes takes up 256
        // bytes.
        uint32_t minUniformBufferOffsetAlignment;
        uint32_t minStorageBufferOffsetAlignment;
        uint32_t maxVertexBuffers;
        // Follows a lone 32-bit member, so four bytes of padding precede it on a 64-bit system:
        // maxVertexBuffers lies at byte 88 and this member at 96.
        uint64_t maxBufferSize;
        uint32_t maxVertexAttributes;
        uint32_t maxVertexBufferArrayStride;
        uint32_t maxInterStageShaderVariables;
        uint32_t maxColorAttachments;
        uint32_t maxColorAttachmentBytesPerSample;
        uint32_t maxComputeWorkgroupStorageSize;
        uint32_t maxComputeInvocationsPerWorkgroup;
        uint32_t maxComputeWorkgroupSizeX;
        uint32_t maxComputeWorkgroupSizeY;
        uint32_t maxComputeWorkgroupSizeZ;
        uint32_t maxComputeWorkgroupsPerDimension;
        // The room for immediate data in bytes. It has to be requested together with the
        // immediates feature, or it stays at its default.
        uint32_t maxImmediateSize;
    };
    // The array belongs to the library. It is valid until SupportedFeaturesFreeMembers, which
    // takes the record by value, so the caller's copy holds a dangling pointer afterwards.
    struct WGPUSupportedFeatures
    {
        size_t featureCount;
        const WGPUFeatureName* features;
    };

    // --- device ---

    struct WGPUQueueDescriptor
    {
        const WGPUChainedStruct* nextInChain;
        WGPUStringView label;
    };
    using WGPUDeviceLostCallback = void (*)(const WGPUDevice* device, WGPUDeviceLostReason reason,
                                            WGPUStringView message, void* userdata1, void* userdata2);
    // The lost-device callback receives a pointer to the device handle and not the handle itself.
    // The loss may be reported long after creation, so the user data must live as long as the
    // device can still report.
    struct WGPUDeviceLostCallbackInfo
    {
        const WGPUChainedStruct* nextInChain;
        WGPUCallbackMode mode;
        WGPUDeviceLostCallback callback;
        void* userdata1;
        void* userdata2;
    };
    using WGPUUncapturedErrorCallback = void (*)(const WGPUDevice* device, WGPUErrorType type, WGPUStringView message,
                                                 void* userdata1, void* userdata2);
    // Has no mode member, unlike the other callback records. Using one of those layouts here would
    // put the callback pointer at the wrong offset.
    struct WGPUUncapturedErrorCallbackInfo
    {
        const WGPUChainedStruct* nextInChain;
        WGPUUncapturedErrorCallback callback;
        void* userdata1;
        void* userdata2;
    };
    // Carries the two callback records by value, so errors and loss can be reported from the
    // device's first moment on. The features and limits named here are also the only extras the
    // device will have: what the adapter supports but nobody requests stays switched off.
    struct WGPUDeviceDescriptor
    {
        const WGPUChainedStruct* nextInChain;
        WGPUStringView label;
        size_t requiredFeatureCount;
        const WGPUFeatureName* requiredFeatures;
        const WGPULimits* requiredLimits;
        // Stored in the middle of the record and not behind a pointer, so its size of 24 bytes on
        // a 64-bit system is part of the layout of everything that follows.
        WGPUQueueDescriptor defaultQueue;
        WGPUDeviceLostCallbackInfo deviceLostCallbackInfo;
        WGPUUncapturedErrorCallbackInfo uncapturedErrorCallbackInfo;
    };
    using WGPURequestDeviceCallback = void (*)(WGPURequestDeviceStatus status, WGPUDevice device,
                                               WGPUStringView message, void* userdata1, void* userdata2);
    // Goes to AdapterRequestDevice. The new device handle arrives in the callback and belongs to
    // the receiver, who has to release it.
    struct WGPURequestDeviceCallbackInfo
    {
        const WGPUChainedStruct* nextInChain;
        WGPUCallbackMode mode;
        WGPURequestDeviceCallback callback;
        void* userdata1;
        void* userdata2;
    };

    // --- buffers ---

    struct WGPUBufferDescriptor
    {
        const WGPUChainedStruct* nextInChain;
        WGPUStringView label;
        // A 64-bit mask, as are all the flag types, whereas the enumerations are 32 bits wide.
        // Declaring this member as uint32_t would move size and mappedAtCreation.
        WGPUBufferUsage usage;
        uint64_t size;
        // When set, the size must be a multiple of 4, and the buffer cannot be used by the queue
        // until it has been unmapped.
        WGPUBool mappedAtCreation;
    };
    using WGPUBufferMapCallback = void (*)(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1,
                                           void* userdata2);
    // The mapped memory may be read only after this callback has reported success. The pointer
    // from BufferGetConstMappedRange is then valid until BufferUnmap, which must also come before
    // the buffer is used by the GPU again.
    struct WGPUBufferMapCallbackInfo
    {
        const WGPUChainedStruct* nextInChain;
        WGPUCallbackMode mode;
        WGPUBufferMapCallback callback;
        void* userdata1;
        void* userdata2;
    };
    using WGPUQueueWorkDoneCallback = void (*)(WGPUQueueWorkDoneStatus status, WGPUStringView message,
                                               void* userdata1, void* userdata2);
    // Fires when the work submitted before the registration has finished. Work submitted
    // afterwards is not covered, so a fence built on it has to register after its own submit.
    struct WGPUQueueWorkDoneCallbackInfo
    {
        const WGPUChainedStruct* nextInChain;
        WGPUCallbackMode mode;
        WGPUQueueWorkDoneCallback callback;
        void* userdata1;
        void* userdata2;
    };

    // --- textures ---

    struct WGPUExtent3D
    {
        uint32_t width;
        uint32_t height;
        // One member with two meanings: the depth of a 3D texture, or the number of layers
        // otherwise. A plain 2D texture needs 1 here, since 0 describes an empty texture.
        uint32_t depthOrArrayLayers;
    };
    struct WGPUTextureDescriptor
    {
        const WGPUChainedStruct* nextInChain;
        WGPUStringView label;
        WGPUTextureUsage usage;
        WGPUTextureDimension dimension;
        WGPUExtent3D size;
        WGPUTextureFormat format;
        // At least 1. A full chain for a 256 by 256 texture has 9 levels, from 256 down to 1.
        uint32_t mipLevelCount;
        // The interface guarantees 1 and 4. A multisampled texture must be 2D, with one mip level
        // and one layer.
        uint32_t sampleCount;
        // Lists formats besides the texture's own that views may use. The interface allows only
        // formats that differ in their sRGB encoding, such as 27 and 28.
        size_t viewFormatCount;
        const WGPUTextureFormat* viewFormats;
    };

    using WGPUTextureViewDimension = uint32_t;
    // View dimensions are a different enumeration from texture dimensions, and the numbers part
    // after 2: a 3D texture is 3, but a 3D view is 6, while 3 means a 2D array here.
    inline constexpr WGPUTextureViewDimension WGPUTextureViewDimension_1D = 1;
    inline constexpr WGPUTextureViewDimension WGPUTextureViewDimension_2D = 2;
    inline constexpr WGPUTextureViewDimension WGPUTextureViewDimension_2DArray = 3;
    // A cube view needs exactly 6 layers and a cube array a multiple of 6.
    inline constexpr WGPUTextureViewDimension WGPUTextureViewDimension_Cube = 4;
    inline constexpr WGPUTextureViewDimension WGPUTextureViewDimension_CubeArray = 5;
    inline constexpr WGPUTextureViewDimension WGPUTextureViewDimension_3D = 6;
    using WGPUTextureAspect = uint32_t;
    // For a format with both depth and stencil, a view that is sampled in a shader has to pick one
    // of the two aspects.
    inline constexpr WGPUTextureAspect WGPUTextureAspect_All = 1;
    inline constexpr WGPUTextureAspect WGPUTextureAspect_StencilOnly = 2;
    inline constexpr WGPUTextureAspect WGPUTextureAspect_DepthOnly = 3;
    // The layer count and the dimension have to agree: a plain 2D view takes one layer, and
    // several layers need one of the array or cube dimensions.
    struct WGPUTextureViewDescriptor
    {
        const WGPUChainedStruct* nextInChain;
        WGPUStringView label;
        WGPUTextureFormat format;
        WGPUTextureViewDimension dimension;
        uint32_t baseMipLevel;
        uint32_t mipLevelCount;
        uint32_t baseArrayLayer;
        uint32_t arrayLayerCount;
        WGPUTextureAspect aspect;
        // May be a subset of the texture's usage; 0 takes over the usage of the texture.
        WGPUTextureUsage usage;
    };

    using WGPUAddressMode = uint32_t;
    // The sampler enumerations start at 1 because 0 stands for undefined, so a zeroed member falls
    // back to the default instead of choosing a mode.
    inline constexpr WGPUAddressMode WGPUAddressMode_ClampToEdge = 1;
    inline constexpr WGPUAddressMode WGPUAddressMode_Repeat = 2;
    inline constexpr WGPUAddressMode WGPUAddressMode_MirrorRepeat = 3;
    using WGPUFilterMode = uint32_t;
    inline constexpr WGPUFilterMode WGPUFilterMode_Nearest = 1;
    inline constexpr WGPUFilterMode WGPUFilterMode_Linear = 2;
    using WGPUMipmapFilterMode = uint32_t;
    // Numerically equal to the filter modes but declared apart, following the interface, which
    // separates filtering within a level from filtering between levels.
    inline constexpr WGPUMipmapFilterMode WGPUMipmapFilterMode_Nearest = 1;
    inline constexpr WGPUMipmapFilterMode WGPUMipmapFilterMode_Linear = 2;
    // Never 1 ... Always 8, in the interface's order after Undefined (0).
    using WGPUCompareFunction = uint32_t;
    // For a sampler this means an ordinary one. Any other value makes a comparison sampler, which
    // then needs a comparison binding in the layout.
    inline constexpr WGPUCompareFunction WGPUCompareFunction_Undefined = 0;
    inline constexpr WGPUCompareFunction WGPUCompareFunction_Never = 1;
    inline constexpr WGPUCompareFunction WGPUCompareFunction_Always = 8;
    struct WGPUSamplerDescriptor
    {
        const WGPUChainedStruct* nextInChain;
        WGPUStringView label;
        WGPUAddressMode addressModeU;
        WGPUAddressMode addressModeV;
        WGPUAddressMode addressModeW;
        WGPUFilterMode magFilter;
        WGPUFilterMode minFilter;
        WGPUMipmapFilterMode mipmapFilter;
        float lodMinClamp;
        // Zero would hold the sampler at mip level 0, so a zeroed record is not a neutral starting
        // point for this member.
        float lodMaxClamp;
        WGPUCompareFunction compare;
        // The only 16-bit member of these records. It must be at least 1, and a value above 1
        // requires linear filtering in all three filter members.
        uint16_t maxAnisotropy;
    };

    // --- bindings ---

    using WGPUShaderStage = WGPUFlags;
    // Bits to be combined: a binding seen by the vertex and fragment stages has visibility 0x3.
    inline constexpr WGPUShaderStage WGPUShaderStage_Vertex = 0x1;
    inline constexpr WGPUShaderStage WGPUShaderStage_Fragment = 0x2;
    inline constexpr WGPUShaderStage WGPUShaderStage_Compute = 0x4;
    using WGPUBufferBindingType = uint32_t;
    // The binding types start at 2 because 0 means that this part of a layout entry is not used
    // and 1 means undefined. A zeroed part therefore switches itself off.
    inline constexpr WGPUBufferBindingType WGPUBufferBindingType_Uniform = 2;
    inline constexpr WGPUBufferBindingType WGPUBufferBindingType_Storage = 3;
    inline constexpr WGPUBufferBindingType WGPUBufferBindingType_ReadOnlyStorage = 4;
    using WGPUSamplerBindingType = uint32_t;
    inline constexpr WGPUSamplerBindingType WGPUSamplerBindingType_Filtering = 2;
    inline constexpr WGPUSamplerBindingType WGPUSamplerBindingType_NonFiltering = 3;
    inline constexpr WGPUSamplerBindingType WGPUSamplerBindingType_Comparison = 4;
    using WGPUTextureSampleType = uint32_t;
    inline constexpr WGPUTextureSampleType WGPUTextureSampleType_Float = 2;
    // For float textures that cannot be filtered, such as 32-bit float ones without the filterable
    // feature. They cannot be paired with a filtering sampler.
    inline constexpr WGPUTextureSampleType WGPUTextureSampleType_UnfilterableFloat = 3;
    inline constexpr WGPUTextureSampleType WGPUTextureSampleType_Depth = 4;
    inline constexpr WGPUTextureSampleType WGPUTextureSampleType_Sint = 5;
    inline constexpr WGPUTextureSampleType WGPUTextureSampleType_Uint = 6;
    using WGPUStorageTextureAccess = uint32_t;
    inline constexpr WGPUStorageTextureAccess WGPUStorageTextureAccess_ReadOnly = 3;
    inline constexpr WGPUStorageTextureAccess WGPUStorageTextureAccess_ReadWrite = 4;
    // Stands for "from the offset to the end" in a binding size. It also equals UINT64_MAX, so
    // code that adds an offset to a size must test for it first to avoid wrapping around.
    inline constexpr uint64_t WGPU_WHOLE_SIZE = UINT64_MAX;

    // With hasDynamicOffset set, the final offset is given when the bind group is set. A
    // minBindingSize of 0 puts off the size check to the draw or dispatch.
    struct WGPUBufferBindingLayout
    {
        const WGPUChainedStruct* nextInChain;
        WGPUBufferBindingType type;
        WGPUBool hasDynamicOffset;
        uint64_t minBindingSize;
    };
    struct WGPUSamplerBindingLayout
    {
        const WGPUChainedStruct* nextInChain;
        WGPUSamplerBindingType type;
    };
    struct WGPUTextureBindingLayout
    {
        const WGPUChainedStruct* nextInChain;
        WGPUTextureSampleType sampleType;
        WGPUTextureViewDimension viewDimension;
        WGPUBool multisampled;
    };
    struct WGPUStorageTextureBindingLayout
    {
        const WGPUChainedStruct* nextInChain;
        WGPUStorageTextureAccess access;
        WGPUTextureFormat format;
        WGPUTextureViewDimension viewDimension;
    };
    // Exactly one of the four embedded parts may be in use; the others stay zeroed. The entry must
    // therefore be cleared before it is filled, or leftover values would describe a second
    // resource.
    struct WGPUBindGroupLayoutEntry
    {
        const WGPUChainedStruct* nextInChain;
        uint32_t binding;
        // A 64-bit member after a 32-bit one, so padding separates it from the binding number.
        WGPUShaderStage visibility;
        // For arrays of bindings, a native ability. An ordinary binding leaves it at 0.
        uint32_t bindingArraySize;
        WGPUBufferBindingLayout buffer;
        WGPUSamplerBindingLayout sampler;
        WGPUTextureBindingLayout texture;
        WGPUStorageTextureBindingLayout storageTexture;
    };
    struct WGPUBindGroupLayoutDescriptor
    {
        const WGPUChainedStruct* nextInChain;
        WGPUStringView label;
        size_t entryCount;
        const WGPUBindGroupLayoutEntry* entries;
    };
    // One of buffer, sampler and textureView is set and the others are null, matching the kind in
    // the layout entry with the same binding number. Offset and size count only for buffers.
    struct WGPUBindGroupEntry
    {
        const WGPUChainedStruct* nextInChain;
        uint32_t binding;
        WGPUBuffer buffer;
        uint64_t offset;
        uint64_t size;
        WGPUSampler sampler;
        WGPUTextureView textureView;
    };
    struct WGPUBindGroupDescriptor
    {
        const WGPUChainedStruct* nextInChain;
        WGPUStringView label;
        // The group can be used with any pipeline whose layout has an equivalent group layout in
        // the same position, not just with one pipeline.
        WGPUBindGroupLayout layout;
        size_t entryCount;
        const WGPUBindGroupEntry* entries;
    };
    struct WGPUPipelineLayoutDescriptor
    {
        const WGPUChainedStruct* nextInChain;
        WGPUStringView label;
        size_t bindGroupLayoutCount;
        // The position in this array is the group index that shaders and the SetBindGroup calls
        // use.
        const WGPUBindGroupLayout* bindGroupLayouts;
        // The bytes of immediate data the pipeline may read. The SetImmediates calls must stay
        // within it, and it must not exceed the maxImmediateSize of the device.
        uint32_t immediateSize;
    };

    // --- shaders and pipelines ---

    struct WGPUShaderModuleDescriptor
    {
        const WGPUChainedStruct* nextInChain;
        WGPUStringView label;
    };
    struct WGPUShaderSourceSPIRV
    {
        WGPUChainedStruct chain;
        // Counted in 32-bit words and not in bytes: a module of 1024 bytes has a codeSize of 256.
        uint32_t codeSize;
        const uint32_t* code;
    };
    struct WGPUShaderSourceWGSL
    {
        WGPUChainedStruct chain;
        WGPUStringView code;
    };

    // Vertex formats follow the library's order (Uint8 1 ... Sint32x4 39).
    using WGPUVertexFormat = uint32_t;
    // The one format named as a base. The order is consecutive, so the vectors of two, three and
    // four floats are 29, 30 and 31.
    inline constexpr WGPUVertexFormat WGPUVertexFormat_Float32 = 28;
    using WGPUVertexStepMode = uint32_t;
    // Step modes start at 1; 0 is the undefined value.
    inline constexpr WGPUVertexStepMode WGPUVertexStepMode_Vertex = 1;
    inline constexpr WGPUVertexStepMode WGPUVertexStepMode_Instance = 2;
    using WGPUPrimitiveTopology = uint32_t;
    inline constexpr WGPUPrimitiveTopology WGPUPrimitiveTopology_PointList = 1;
    inline constexpr WGPUPrimitiveTopology WGPUPrimitiveTopology_LineList = 2;
    inline constexpr WGPUPrimitiveTopology WGPUPrimitiveTopology_LineStrip = 3;
    inline constexpr WGPUPrimitiveTopology WGPUPrimitiveTopology_TriangleList = 4;
    inline constexpr WGPUPrimitiveTopology WGPUPrimitiveTopology_TriangleStrip = 5;
    // Undefined is right for list topologies. A strip that is drawn with indices has to name its
    // index format in the pipeline, because that decides which index value restarts the strip.
    inline constexpr uint32_t WGPUIndexFormat_Undefined = 0;
    inline constexpr uint32_t WGPUIndexFormat_Uint16 = 1;
    inline constexpr uint32_t WGPUIndexFormat_Uint32 = 2;
    using WGPUFrontFace = uint32_t;
    inline constexpr WGPUFrontFace WGPUFrontFace_CCW = 1;
    inline constexpr WGPUFrontFace WGPUFrontFace_CW = 2;
    using WGPUCullMode = uint32_t;
    // No culling is 1, so it has to be written explicitly if a zeroed value is not to be left to
    // the library's default.
    inline constexpr WGPUCullMode WGPUCullMode_None = 1;
    inline constexpr WGPUCullMode WGPUCullMode_Front = 2;
    inline constexpr WGPUCullMode WGPUCullMode_Back = 3;
    // Stencil operations: Keep 1, Zero 2, Replace 3, Invert 4, IncrementClamp 5, DecrementClamp 6,
    // IncrementWrap 7, DecrementWrap 8.
    using WGPUStencilOperation = uint32_t;
    // Blend factors: Zero 1 ... OneMinusConstant 13 in the interface's order; operations Add 1 ... Max 5.
    using WGPUBlendFactor = uint32_t;
    using WGPUBlendOperation = uint32_t;
    using WGPUOptionalBool = uint32_t;
    using WGPUColorWriteMask = WGPUFlags;

    // Only pointers to this type appear below, so it needs no definition as long as constantCount
    // is 0 and the pointer null.
    struct WGPUConstantEntry;
    // The offset is counted from the start of one vertex, not from the start of the buffer.
    struct WGPUVertexAttribute
    {
        const WGPUChainedStruct* nextInChain;
        WGPUVertexFormat format;
        uint64_t offset;
        uint32_t shaderLocation;
    };
    // The position in the array of layouts is the slot number of SetVertexBuffer. The attributes
    // are referenced and not copied, so their array must live until the pipeline has been created.
    struct WGPUVertexBufferLayout
    {
        const WGPUChainedStruct* nextInChain;
        WGPUVertexStepMode stepMode;
        uint64_t arrayStride;
        size_t attributeCount;
        const WGPUVertexAttribute* attributes;
    };
    // Both shader stages take a module and the name of an entry point, so one module can serve the
    // two.
    struct WGPUVertexState
    {
        const WGPUChainedStruct* nextInChain;
        WGPUShaderModule module;
        WGPUStringView entryPoint;
        size_t constantCount;
        const WGPUConstantEntry* constants;
        size_t bufferCount;
        const WGPUVertexBufferLayout* buffers;
    };
    struct WGPUPrimitiveState
    {
        const WGPUChainedStruct* nextInChain;
        WGPUPrimitiveTopology topology;
        // Declared as a bare uint32_t because the alias for index formats comes only further down;
        // the type is the same.
        uint32_t stripIndexFormat;
        WGPUFrontFace frontFace;
        WGPUCullMode cullMode;
        // Turns off depth clipping, which is allowed only on a device created with the depth clip
        // control feature.
        WGPUBool unclippedDepth;
    };
    struct WGPUStencilFaceState
    {
        WGPUCompareFunction compare;
        WGPUStencilOperation failOp;
        WGPUStencilOperation depthFailOp;
        WGPUStencilOperation passOp;
    };
    struct WGPUDepthStencilState
    {
        const WGPUChainedStruct* nextInChain;
        WGPUTextureFormat format;
        // Three-valued: 0 is false, 1 is true and 2 is undefined. Formats without depth may leave
        // it undefined, while depth formats need a definite answer.
        WGPUOptionalBool depthWriteEnabled;
        WGPUCompareFunction depthCompare;
        WGPUStencilFaceState stencilFront;
        WGPUStencilFaceState stencilBack;
        // The masks are plain bits, so zeroed masks mean that the stencil is neither compared nor
        // written.
        uint32_t stencilReadMask;
        uint32_t stencilWriteMask;
        int32_t depthBias;
        float depthBiasSlopeScale;
        float depthBiasClamp;
    };
    struct WGPUMultisampleState
    {
        const WGPUChainedStruct* nextInChain;
        uint32_t count;
        // One bit for each sample. It is normally all ones; a zeroed mask would discard every
        // sample and draw nothing.
        uint32_t mask;
        WGPUBool alphaToCoverageEnabled;
    };
    // For ordinary alpha blending the result is source * srcFactor + destination * dstFactor. For
    // the minimum and maximum operations both factors must be one.
    struct WGPUBlendComponent
    {
        WGPUBlendOperation operation;
        WGPUBlendFactor srcFactor;
        WGPUBlendFactor dstFactor;
    };
    struct WGPUBlendState
    {
        WGPUBlendComponent color;
        WGPUBlendComponent alpha;
    };
    struct WGPUColorTargetState
    {
        const WGPUChainedStruct* nextInChain;
        WGPUTextureFormat format;
        // Null means that the target is overwritten without blending.
        const WGPUBlendState* blend;
        // Zero writes no channel at all, so a cleared record needs this mask filled in to produce
        // any colour.
        WGPUColorWriteMask writeMask;
    };
    // Targets correspond by position to the colour attachments of the pass, and the formats have
    // to match there.
    struct WGPUFragmentState
    {
        const WGPUChainedStruct* nextInChain;
        WGPUShaderModule module;
        WGPUStringView entryPoint;
        size_t constantCount;
        const WGPUConstantEntry* constants;
        size_t targetCount;
        const WGPUColorTargetState* targets;
    };
    struct WGPURenderPipelineDescriptor
    {
        const WGPUChainedStruct* nextInChain;
        WGPUStringView label;
        WGPUPipelineLayout layout;
        WGPUVertexState vertex;
        WGPUPrimitiveState primitive;
        // Null when the pass has no depth-stencil attachment; pipeline and pass must agree on
        // that.
        const WGPUDepthStencilState* depthStencil;
        WGPUMultisampleState multisample;
        // Behind a pointer, unlike the vertex state, because a pipeline may have no fragment
        // stage, as in a depth-only pass.
        const WGPUFragmentState* fragment;
    };
    struct WGPUComputeState
    {
        const WGPUChainedStruct* nextInChain;
        WGPUShaderModule module;
        WGPUStringView entryPoint;
        size_t constantCount;
        const WGPUConstantEntry* constants;
    };
    struct WGPUComputePipelineDescriptor
    {
        const WGPUChainedStruct* nextInChain;
        WGPUStringView label;
        WGPUPipelineLayout layout;
        // Only one stage exists here, so its state is embedded by value and cannot be absent.
        WGPUComputeState compute;
    };

    // --- copies, passes and bundles ---

    struct WGPUOrigin3D
    {
        uint32_t x, y, z;
    };
    struct WGPUTexelCopyBufferLayout
    {
        uint64_t offset;
        // For copies between buffers and textures this must be a multiple of 256. A row of 100
        // RGBA8 pixels has 400 bytes and so needs 512. QueueWriteTexture does not have this rule.
        uint32_t bytesPerRow;
        // Counted in rows and not bytes. For block-compressed formats a row is a row of blocks, so
        // a height of 64 with 4 by 4 blocks makes 16 rows.
        uint32_t rowsPerImage;
    };
    struct WGPUTexelCopyBufferInfo
    {
        // The layout is embedded ahead of the handle, so the same layout record can also be passed
        // alone to QueueWriteTexture, which has no source buffer.
        WGPUTexelCopyBufferLayout layout;
        WGPUBuffer buffer;
    };
    struct WGPUTexelCopyTextureInfo
    {
        WGPUTexture texture;
        uint32_t mipLevel;
        // For 2D textures z selects the first array layer, just as depthOrArrayLayers counts the
        // layers of a copy.
        WGPUOrigin3D origin;
        WGPUTextureAspect aspect;
    };
    struct WGPUCommandEncoderDescriptor
    {
        const WGPUChainedStruct* nextInChain;
        WGPUStringView label;
    };
    struct WGPUCommandBufferDescriptor
    {
        const WGPUChainedStruct* nextInChain;
        WGPUStringView label;
    };
    struct WGPUColor
    {
        // Doubles, so that large integer clear values survive as well. Float colours have to be
        // converted one by one and cannot be copied as a block of memory.
        double r, g, b, a;
    };
    using WGPULoadOp = uint32_t;
    // Load keeps the old contents and Clear replaces them. Zero is the undefined value and is not
    // allowed for an attachment in use.
    inline constexpr WGPULoadOp WGPULoadOp_Load = 1;
    inline constexpr WGPULoadOp WGPULoadOp_Clear = 2;
    using WGPUStoreOp = uint32_t;
    inline constexpr WGPUStoreOp WGPUStoreOp_Store = 1;
    inline constexpr WGPUStoreOp WGPUStoreOp_Discard = 2;
    // Marks a view that is not 3D. Zero would be the first slice of a 3D texture, so the member
    // must be set to this value explicitly after a record is zeroed.
    inline constexpr uint32_t WGPU_DEPTH_SLICE_UNDEFINED = UINT32_MAX;
    struct WGPURenderPassColorAttachment
    {
        const WGPUChainedStruct* nextInChain;
        WGPUTextureView view;
        uint32_t depthSlice;
        // Null unless a multisampled attachment is resolved. The target then has a single sample
        // and the same format as the view.
        WGPUTextureView resolveTarget;
        WGPULoadOp loadOp;
        WGPUStoreOp storeOp;
        WGPUColor clearValue;
    };
    // Depth and stencil have separate operations. For an aspect that the format lacks, or that is
    // read-only, the load and store operations stay undefined.
    struct WGPURenderPassDepthStencilAttachment
    {
        const WGPUChainedStruct* nextInChain;
        WGPUTextureView view;
        WGPULoadOp depthLoadOp;
        WGPUStoreOp depthStoreOp;
        float depthClearValue;
        WGPUBool depthReadOnly;
        WGPULoadOp stencilLoadOp;
        WGPUStoreOp stencilStoreOp;
        uint32_t stencilClearValue;
        WGPUBool stencilReadOnly;
    };
    // The two indices select the slots that receive the times. They must differ, and each must lie
    // below the query set's count.
    struct WGPUPassTimestampWrites
    {
        const WGPUChainedStruct* nextInChain;
        WGPUQuerySet querySet;
        uint32_t beginningOfPassWriteIndex;
        uint32_t endOfPassWriteIndex;
    };
    struct WGPURenderPassDescriptor
    {
        const WGPUChainedStruct* nextInChain;
        WGPUStringView label;
        size_t colorAttachmentCount;
        const WGPURenderPassColorAttachment* colorAttachments;
        const WGPURenderPassDepthStencilAttachment* depthStencilAttachment;
        // Has to be given when the pass begins if any occlusion query is to run inside it; the
        // begin and end calls name only an index into this set.
        WGPUQuerySet occlusionQuerySet;
        const WGPUPassTimestampWrites* timestampWrites;
    };
    struct WGPUComputePassDescriptor
    {
        const WGPUChainedStruct* nextInChain;
        WGPUStringView label;
        const WGPUPassTimestampWrites* timestampWrites;
    };
    // The formats and the sample count must equal those of every pass that will execute the
    // bundle, since a bundle is recorded without knowing its pass.
    struct WGPURenderBundleEncoderDescriptor
    {
        const WGPUChainedStruct* nextInChain;
        WGPUStringView label;
        size_t colorFormatCount;
        const WGPUTextureFormat* colorFormats;
        WGPUTextureFormat depthStencilFormat;
        uint32_t sampleCount;
        // Promises that the bundle does not write depth. A pass with read-only depth accepts only
        // bundles that made this promise.
        WGPUBool depthReadOnly;
        WGPUBool stencilReadOnly;
    };
    struct WGPURenderBundleDescriptor
    {
        const WGPUChainedStruct* nextInChain;
        WGPUStringView label;
    };

    // --- surface configuration ---

    using WGPUPresentMode = uint32_t;
    // Fifo is the mode that is always available. The others depend on the surface and should be
    // looked up in its capabilities.
    inline constexpr WGPUPresentMode WGPUPresentMode_Fifo = 1;
    inline constexpr WGPUPresentMode WGPUPresentMode_FifoRelaxed = 2;
    inline constexpr WGPUPresentMode WGPUPresentMode_Immediate = 3;
    inline constexpr WGPUPresentMode WGPUPresentMode_Mailbox = 4;
    using WGPUCompositeAlphaMode = uint32_t;
    using WGPUSurfaceGetCurrentTextureStatus = uint32_t;
    inline constexpr WGPUSurfaceGetCurrentTextureStatus WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal = 1;
    // The texture is still usable in this case, but the surface no longer fits the window exactly
    // and is better configured again soon.
    inline constexpr WGPUSurfaceGetCurrentTextureStatus WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal = 2;
    inline constexpr WGPUSurfaceGetCurrentTextureStatus WGPUSurfaceGetCurrentTextureStatus_Timeout = 3;
    // For Timeout, Outdated and Lost there is no texture to draw into. An outdated surface can be
    // configured again, while a lost one has to be created anew.
    inline constexpr WGPUSurfaceGetCurrentTextureStatus WGPUSurfaceGetCurrentTextureStatus_Outdated = 4;
    inline constexpr WGPUSurfaceGetCurrentTextureStatus WGPUSurfaceGetCurrentTextureStatus_Lost = 5;
    struct WGPUSurfaceConfiguration
    {
        const WGPUChainedStruct* nextInChain;
        WGPUDevice device;
        WGPUTextureFormat format;
        WGPUTextureUsage usage;
        // Both sizes must be above zero, so a minimised window cannot be configured as it stands.
        uint32_t width;
        uint32_t height;
        size_t viewFormatCount;
        const WGPUTextureFormat* viewFormats;
        WGPUCompositeAlphaMode alphaMode;
        WGPUPresentMode presentMode;
    };
    // The three arrays belong to the library until SurfaceCapabilitiesFreeMembers. The formats are
    // in order of preference, so the first is the natural fallback.
    struct WGPUSurfaceCapabilities
    {
        WGPUChainedStructOut* nextInChain;
        WGPUTextureUsage usages;
        size_t formatCount;
        const WGPUTextureFormat* formats;
        size_t presentModeCount;
        const WGPUPresentMode* presentModes;
        size_t alphaModeCount;
        const WGPUCompositeAlphaMode* alphaModes;
    };
    // The status has to be checked before the texture is used. The texture is a reference that the
    // caller releases, after presenting when it was drawn to.
    struct WGPUSurfaceTexture
    {
        const WGPUChainedStructOut* nextInChain;
        WGPUTexture texture;
        WGPUSurfaceGetCurrentTextureStatus status;
    };
    using WGPUQueryType = uint32_t;
    inline constexpr WGPUQueryType WGPUQueryType_Occlusion = 1;
    inline constexpr WGPUQueryType WGPUQueryType_Timestamp = 2;
    struct WGPUQuerySetDescriptor
    {
        const WGPUChainedStruct* nextInChain;
        WGPUStringView label;
        WGPUQueryType type;
        // Each resolved result is a 64-bit value, so a set of 32 queries fills 256 bytes of the
        // destination buffer.
        uint32_t count;
    };
    using WGPUIndexFormat = uint32_t;

    // --- surfaces ---

    struct WGPUSurfaceDescriptor
    {
        const WGPUChainedStruct* nextInChain;
        WGPUStringView label;
    };
    struct WGPUSurfaceSourceWindowsHWND
    {
        WGPUChainedStruct chain;
        void* hinstance;
        void* hwnd;
    };
    struct WGPUSurfaceSourceXlibWindow
    {
        WGPUChainedStruct chain;
        void* display;
        // An X11 window is an integer id, which is why this is not a pointer like the display. A
        // window id that was carried in a void* must be converted back to its integer value.
        uint64_t window;
    };
    struct WGPUSurfaceSourceWaylandSurface
    {
        WGPUChainedStruct chain;
        void* display;
        void* surface;
    };
}

// Every entry point the backend resolves, in table order: X(name without the "wgpu" prefix, result, parameters).
#define WEBGPU_ENTRY_POINTS(X)                                                                                         \
    X(CreateInstance, WGPUInstance, (const WGPUInstanceDescriptor* descriptor))                                        \
    X(InstanceRelease, void, (WGPUInstance instance))                                                                  \
    X(InstanceProcessEvents, void, (WGPUInstance instance))                                                            \
    X(InstanceRequestAdapter, WGPUFuture,                                                                              \
      (WGPUInstance instance, const WGPURequestAdapterOptions* options, WGPURequestAdapterCallbackInfo callbackInfo))  \
    X(AdapterGetInfo, WGPUStatus, (WGPUAdapter adapter, WGPUAdapterInfo* info))                                        \
    X(AdapterInfoFreeMembers, void, (WGPUAdapterInfo info))                                                            \
    X(AdapterGetLimits, WGPUStatus, (WGPUAdapter adapter, WGPULimits* limits))                                         \
    X(AdapterGetFeatures, void, (WGPUAdapter adapter, WGPUSupportedFeatures* features))                                \
    X(SupportedFeaturesFreeMembers, void, (WGPUSupportedFeatures features))                                            \
    X(AdapterRequestDevice, WGPUFuture,                                                                                \
      (WGPUAdapter adapter, const WGPUDeviceDescriptor* descriptor, WGPURequestDeviceCallbackInfo callbackInfo))       \
    X(AdapterRelease, void, (WGPUAdapter adapter))                                                                     \
    X(DeviceGetQueue, WGPUQueue, (WGPUDevice device))                                                                  \
    X(DeviceCreateBuffer, WGPUBuffer, (WGPUDevice device, const WGPUBufferDescriptor* descriptor))                     \
    X(BufferMapAsync, WGPUFuture,                                                                                      \
      (WGPUBuffer buffer, WGPUMapMode mode, size_t offset, size_t size, WGPUBufferMapCallbackInfo callbackInfo))       \
    X(BufferGetConstMappedRange, const void*, (WGPUBuffer buffer, size_t offset, size_t size))                         \
    X(BufferUnmap, void, (WGPUBuffer buffer))                                                                          \
    X(BufferRelease, void, (WGPUBuffer buffer))                                                                        \
    X(QueueWriteBuffer, void, (WGPUQueue queue, WGPUBuffer buffer, uint64_t offset, const void* data, size_t size))    \
    X(QueueWriteTexture, void,                                                                                         \
      (WGPUQueue queue, const WGPUTexelCopyTextureInfo* destination, const void* data, size_t dataSize,                \
       const WGPUTexelCopyBufferLayout* dataLayout, const WGPUExtent3D* writeSize))                                    \
    X(DeviceCreateTexture, WGPUTexture, (WGPUDevice device, const WGPUTextureDescriptor* descriptor))                  \
    X(TextureRelease, void, (WGPUTexture texture))                                                                     \
    X(TextureGetWidth, uint32_t, (WGPUTexture texture))                                                                \
    X(TextureGetHeight, uint32_t, (WGPUTexture texture))                                                               \
    X(TextureCreateView, WGPUTextureView, (WGPUTexture texture, const WGPUTextureViewDescriptor* descriptor))          \
    X(TextureViewRelease, void, (WGPUTextureView view))                                                                \
    X(DeviceCreateSampler, WGPUSampler, (WGPUDevice device, const WGPUSamplerDescriptor* descriptor))                  \
    X(SamplerRelease, void, (WGPUSampler sampler))                                                                     \
    X(DeviceCreateShaderModule, WGPUShaderModule, (WGPUDevice device, const WGPUShaderModuleDescriptor* descriptor))   \
    X(ShaderModuleRelease, void, (WGPUShaderModule module))                                                            \
    X(AdapterHasFeature, WGPUBool, (WGPUAdapter adapter, WGPUFeatureName feature))                                     \
    X(DeviceCreateBindGroupLayout, WGPUBindGroupLayout,                                                                \
      (WGPUDevice device, const WGPUBindGroupLayoutDescriptor* descriptor))                                            \
    X(BindGroupLayoutRelease, void, (WGPUBindGroupLayout layout))                                                      \
    X(DeviceCreateBindGroup, WGPUBindGroup, (WGPUDevice device, const WGPUBindGroupDescriptor* descriptor))            \
    X(BindGroupRelease, void, (WGPUBindGroup group))                                                                   \
    X(DeviceCreatePipelineLayout, WGPUPipelineLayout, (WGPUDevice device, const WGPUPipelineLayoutDescriptor* descriptor)) \
    X(PipelineLayoutRelease, void, (WGPUPipelineLayout layout))                                                        \
    X(DeviceCreateRenderPipeline, WGPURenderPipeline, (WGPUDevice device, const WGPURenderPipelineDescriptor* descriptor)) \
    X(RenderPipelineRelease, void, (WGPURenderPipeline pipeline))                                                      \
    X(DeviceCreateComputePipeline, WGPUComputePipeline,                                                                \
      (WGPUDevice device, const WGPUComputePipelineDescriptor* descriptor))                                            \
    X(ComputePipelineRelease, void, (WGPUComputePipeline pipeline))                                                    \
    X(DeviceCreateCommandEncoder, WGPUCommandEncoder, (WGPUDevice device, const WGPUCommandEncoderDescriptor* descriptor)) \
    X(CommandEncoderBeginRenderPass, WGPURenderPassEncoder,                                                            \
      (WGPUCommandEncoder encoder, const WGPURenderPassDescriptor* descriptor))                                        \
    X(CommandEncoderBeginComputePass, WGPUComputePassEncoder,                                                          \
      (WGPUCommandEncoder encoder, const WGPUComputePassDescriptor* descriptor))                                       \
    X(CommandEncoderCopyBufferToBuffer, void,                                                                          \
      (WGPUCommandEncoder encoder, WGPUBuffer source, uint64_t sourceOffset, WGPUBuffer destination,                   \
       uint64_t destinationOffset, uint64_t size))                                                                     \
    X(CommandEncoderCopyBufferToTexture, void,                                                                         \
      (WGPUCommandEncoder encoder, const WGPUTexelCopyBufferInfo* source, const WGPUTexelCopyTextureInfo* destination, \
       const WGPUExtent3D* copySize))                                                                                  \
    X(CommandEncoderCopyTextureToBuffer, void,                                                                         \
      (WGPUCommandEncoder encoder, const WGPUTexelCopyTextureInfo* source, const WGPUTexelCopyBufferInfo* destination, \
       const WGPUExtent3D* copySize))                                                                                  \
    X(CommandEncoderCopyTextureToTexture, void,                                                                        \
      (WGPUCommandEncoder encoder, const WGPUTexelCopyTextureInfo* source, const WGPUTexelCopyTextureInfo* destination, \
       const WGPUExtent3D* copySize))                                                                                  \
    X(CommandEncoderWriteTimestamp, void, (WGPUCommandEncoder encoder, WGPUQuerySet querySet, uint32_t queryIndex))    \
    X(CommandEncoderResolveQuerySet, void,                                                                             \
      (WGPUCommandEncoder encoder, WGPUQuerySet querySet, uint32_t firstQuery, uint32_t queryCount,                    \
       WGPUBuffer destination, uint64_t destinationOffset))                                                            \
    X(CommandEncoderPushDebugGroup, void, (WGPUCommandEncoder encoder, WGPUStringView label))                          \
    X(CommandEncoderPopDebugGroup, void, (WGPUCommandEncoder encoder))                                                 \
    X(CommandEncoderInsertDebugMarker, void, (WGPUCommandEncoder encoder, WGPUStringView label))                       \
    X(CommandEncoderFinish, WGPUCommandBuffer, (WGPUCommandEncoder encoder, const WGPUCommandBufferDescriptor* descriptor)) \
    X(CommandEncoderRelease, void, (WGPUCommandEncoder encoder))                                                       \
    X(CommandBufferRelease, void, (WGPUCommandBuffer commandBuffer))                                                   \
    X(RenderPassEncoderSetPipeline, void, (WGPURenderPassEncoder pass, WGPURenderPipeline pipeline))                   \
    X(RenderPassEncoderSetBindGroup, void,                                                                             \
      (WGPURenderPassEncoder pass, uint32_t groupIndex, WGPUBindGroup group, size_t dynamicOffsetCount,                \
       const uint32_t* dynamicOffsets))                                                                                \
    X(RenderPassEncoderSetVertexBuffer, void,                                                                          \
      (WGPURenderPassEncoder pass, uint32_t slot, WGPUBuffer buffer, uint64_t offset, uint64_t size))                  \
    X(RenderPassEncoderSetIndexBuffer, void,                                                                           \
      (WGPURenderPassEncoder pass, WGPUBuffer buffer, WGPUIndexFormat format, uint64_t offset, uint64_t size))         \
    X(RenderPassEncoderSetViewport, void,                                                                              \
      (WGPURenderPassEncoder pass, float x, float y, float width, float height, float minDepth, float maxDepth))       \
    X(RenderPassEncoderSetScissorRect, void,                                                                           \
      (WGPURenderPassEncoder pass, uint32_t x, uint32_t y, uint32_t width, uint32_t height))                           \
    X(RenderPassEncoderSetBlendConstant, void, (WGPURenderPassEncoder pass, const WGPUColor* color))                   \
    X(RenderPassEncoderSetStencilReference, void, (WGPURenderPassEncoder pass, uint32_t reference))                    \
    X(RenderPassEncoderDraw, void,                                                                                     \
      (WGPURenderPassEncoder pass, uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,                 \
       uint32_t firstInstance))                                                                                        \
    X(RenderPassEncoderDrawIndexed, void,                                                                              \
      (WGPURenderPassEncoder pass, uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex,                   \
       int32_t baseVertex, uint32_t firstInstance))                                                                    \
    X(RenderPassEncoderDrawIndirect, void, (WGPURenderPassEncoder pass, WGPUBuffer buffer, uint64_t offset))           \
    X(RenderPassEncoderDrawIndexedIndirect, void, (WGPURenderPassEncoder pass, WGPUBuffer buffer, uint64_t offset))    \
    X(RenderPassEncoderExecuteBundles, void,                                                                           \
      (WGPURenderPassEncoder pass, size_t bundleCount, const WGPURenderBundle* bundles))                               \
    X(RenderPassEncoderBeginOcclusionQuery, void, (WGPURenderPassEncoder pass, uint32_t queryIndex))                   \
    X(RenderPassEncoderEndOcclusionQuery, void, (WGPURenderPassEncoder pass))                                          \
    X(RenderPassEncoderEnd, void, (WGPURenderPassEncoder pass))                                                        \
    X(RenderPassEncoderRelease, void, (WGPURenderPassEncoder pass))                                                    \
    X(ComputePassEncoderSetPipeline, void, (WGPUComputePassEncoder pass, WGPUComputePipeline pipeline))                \
    X(ComputePassEncoderSetBindGroup, void,                                                                            \
      (WGPUComputePassEncoder pass, uint32_t groupIndex, WGPUBindGroup group, size_t dynamicOffsetCount,               \
       const uint32_t* dynamicOffsets))                                                                                \
    X(ComputePassEncoderDispatchWorkgroups, void,                                                                      \
      (WGPUComputePassEncoder pass, uint32_t x, uint32_t y, uint32_t z))                                               \
    X(ComputePassEncoderDispatchWorkgroupsIndirect, void,                                                              \
      (WGPUComputePassEncoder pass, WGPUBuffer buffer, uint64_t offset))                                               \
    X(ComputePassEncoderEnd, void, (WGPUComputePassEncoder pass))                                                      \
    X(ComputePassEncoderRelease, void, (WGPUComputePassEncoder pass))                                                  \
    X(DeviceCreateRenderBundleEncoder, WGPURenderBundleEncoder,                                                        \
      (WGPUDevice device, const WGPURenderBundleEncoderDescriptor* descriptor))                                        \
    X(RenderBundleEncoderSetPipeline, void, (WGPURenderBundleEncoder encoder, WGPURenderPipeline pipeline))            \
    X(RenderBundleEncoderSetBindGroup, void,                                                                           \
      (WGPURenderBundleEncoder encoder, uint32_t groupIndex, WGPUBindGroup group, size_t dynamicOffsetCount,           \
       const uint32_t* dynamicOffsets))                                                                                \
    X(RenderBundleEncoderSetVertexBuffer, void,                                                                        \
      (WGPURenderBundleEncoder encoder, uint32_t slot, WGPUBuffer buffer, uint64_t offset, uint64_t size))             \
    X(RenderBundleEncoderSetIndexBuffer, void,                                                                         \
      (WGPURenderBundleEncoder encoder, WGPUBuffer buffer, WGPUIndexFormat format, uint64_t offset, uint64_t size))    \
    X(RenderBundleEncoderDraw, void,                                                                                   \
      (WGPURenderBundleEncoder encoder, uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,            \
       uint32_t firstInstance))                                                                                        \
    X(RenderBundleEncoderDrawIndexed, void,                                                                            \
      (WGPURenderBundleEncoder encoder, uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex,              \
       int32_t baseVertex, uint32_t firstInstance))                                                                    \
    X(RenderBundleEncoderDrawIndirect, void, (WGPURenderBundleEncoder encoder, WGPUBuffer buffer, uint64_t offset))    \
    X(RenderBundleEncoderDrawIndexedIndirect, void,                                                                    \
      (WGPURenderBundleEncoder encoder, WGPUBuffer buffer, uint64_t offset))                                           \
    X(RenderBundleEncoderFinish, WGPURenderBundle,                                                                     \
      (WGPURenderBundleEncoder encoder, const WGPURenderBundleDescriptor* descriptor))                                 \
    X(RenderBundleEncoderRelease, void, (WGPURenderBundleEncoder encoder))                                             \
    X(RenderBundleRelease, void, (WGPURenderBundle bundle))                                                            \
    X(DeviceCreateQuerySet, WGPUQuerySet, (WGPUDevice device, const WGPUQuerySetDescriptor* descriptor))               \
    X(QuerySetRelease, void, (WGPUQuerySet querySet))                                                                  \
    X(InstanceCreateSurface, WGPUSurface, (WGPUInstance instance, const WGPUSurfaceDescriptor* descriptor))            \
    X(SurfaceConfigure, void, (WGPUSurface surface, const WGPUSurfaceConfiguration* config))                           \
    X(SurfaceGetCapabilities, WGPUStatus,                                                                              \
      (WGPUSurface surface, WGPUAdapter adapter, WGPUSurfaceCapabilities* capabilities))                               \
    X(SurfaceCapabilitiesFreeMembers, void, (WGPUSurfaceCapabilities capabilities))                                  \
    X(SurfaceUnconfigure, void, (WGPUSurface surface))                                                                 \
    X(SurfaceGetCurrentTexture, void, (WGPUSurface surface, WGPUSurfaceTexture * surfaceTexture))                      \
    X(SurfacePresent, WGPUStatus, (WGPUSurface surface))                                                               \
    X(SurfaceRelease, void, (WGPUSurface surface))                                                                     \
    X(DeviceRelease, void, (WGPUDevice device))                                                                        \
    X(QueueSubmit, void, (WGPUQueue queue, size_t commandCount, const WGPUCommandBuffer* commands))                    \
    X(QueueOnSubmittedWorkDone, WGPUFuture, (WGPUQueue queue, WGPUQueueWorkDoneCallbackInfo callbackInfo))             \
    X(QueueRelease, void, (WGPUQueue queue))                                                                           \
    X(InstanceEnumerateAdapters, size_t,                                                                               \
      (WGPUInstance instance, const WGPUInstanceEnumerateAdapterOptions* options, WGPUAdapter* adapters))              \
    X(DevicePoll, WGPUBool, (WGPUDevice device, WGPUBool wait, const WGPUSubmissionIndex* submissionIndex))            \
    X(QueueSubmitForIndex, WGPUSubmissionIndex,                                                                        \
      (WGPUQueue queue, size_t commandCount, const WGPUCommandBuffer* commands))                                       \
    X(QueueGetTimestampPeriod, float, (WGPUQueue queue))                                                               \
    X(SetLogCallback, void, (WGPULogCallback callback, void* userdata))                                                \
    X(RenderPassEncoderSetImmediates, void,                                                                            \
      (WGPURenderPassEncoder pass, uint32_t offset, const void* data, size_t size))                                    \
    X(ComputePassEncoderSetImmediates, void,                                                                           \
      (WGPUComputePassEncoder pass, uint32_t offset, const void* data, size_t size))                                   \
    X(RenderBundleEncoderSetImmediates, void,                                                                          \
      (WGPURenderBundleEncoder encoder, uint32_t offset, const void* data, size_t size))

// Pointer types of the entry points: PFN_wgpuCreateInstance and so on.
#define WEBGPU_DECLARE_PFN(name, result, parameters) using PFN_wgpu##name = result(*) parameters;
// Expands the table into types; the BufferUnmap row, for example, becomes PFN_wgpuBufferUnmap, a
// pointer to a function that takes a WGPUBuffer and returns nothing. A wrong parameter list still
// compiles, as nothing compares it with the loaded library.
WEBGPU_ENTRY_POINTS(WEBGPU_DECLARE_PFN)
#undef WEBGPU_DECLARE_PFN

namespace rhi::webgpu
{
// Each row turns into +1, so the sum reads 0 +1 +1 and so on, and the number follows the table by
// itself.
#define WEBGPU_COUNT_ENTRY(name, result, parameters) +1
    // The number of entry points the backend needs; a library lacking any one is refused.
    inline constexpr unsigned kEntryPointCount = 0 WEBGPU_ENTRY_POINTS(WEBGPU_COUNT_ENTRY);
#undef WEBGPU_COUNT_ENTRY
    // Adding or removing a row stops the build until this number is changed too, which makes a
    // change to the set of required entry points deliberate.
    static_assert(kEntryPointCount == 112);

    // The numbers the backend relies on, as the library defines them.
    static_assert(WGPUCallbackMode_AllowProcessEvents == 2);
    // The assertions compare the hand-written constants with literal numbers at compile time.
    // Changing one side alone breaks the build, so a real change of the interface has to be made
    // in both places.
    static_assert(WGPUStatus_Success == 1 && WGPURequestDeviceStatus_Success == 1 && WGPUMapAsyncStatus_Success == 1);
    static_assert(WGPUQueueWorkDoneStatus_Success == 1);
    static_assert(WGPUDeviceLostReason_Destroyed == 2);
    static_assert(WGPUSType_SurfaceSourceWindowsHWND == 5 && WGPUSType_SurfaceSourceXlibWindow == 6 &&
                  WGPUSType_SurfaceSourceWaylandSurface == 7);
    // The mask and its tag are checked together because they are used in the same record, the
    // instance options.
    static_assert(WGPUSType_InstanceExtras == 0x30004 && WGPUInstanceBackend_Primary == 0x2D);
    static_assert(WGPUInstanceFeatureName_ShaderSourceSPIRV == 2);
    static_assert(WGPUFeatureName_DepthClipControl == 2 && WGPUFeatureName_TextureCompressionBC == 4 &&
                  WGPUFeatureName_TextureCompressionASTC == 7 && WGPUFeatureName_TimestampQuery == 9 &&
                  WGPUFeatureName_Float32Filterable == 14);
    static_assert(WGPUNativeFeature_Immediates == 0x30001 && WGPUNativeFeature_TimestampQueryInsideEncoders == 0x30024);
    static_assert(WGPUAdapterType_DiscreteGPU == 1 && WGPUAdapterType_IntegratedGPU == 2 && WGPUAdapterType_CPU == 3);
    static_assert(WGPUBackendType_D3D12 == 4 && WGPUBackendType_Metal == 5 && WGPUBackendType_Vulkan == 6 &&
                  WGPUBackendType_OpenGL == 7 && WGPUBackendType_OpenGLES == 8);
    static_assert(WGPUSType_ShaderSourceSPIRV == 1 && WGPUSType_ShaderSourceWGSL == 2);
    static_assert(WGPUPresentMode_Fifo == 1 && WGPUPresentMode_FifoRelaxed == 2 && WGPUPresentMode_Immediate == 3 &&
                  WGPUPresentMode_Mailbox == 4);
    static_assert(WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal == 1 &&
                  WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal == 2 &&
                  WGPUSurfaceGetCurrentTextureStatus_Outdated == 4 && WGPUSurfaceGetCurrentTextureStatus_Lost == 5);
    static_assert(WGPULoadOp_Load == 1 && WGPULoadOp_Clear == 2 && WGPUStoreOp_Store == 1 && WGPUStoreOp_Discard == 2);
    // Combinations check that the bits really are separate: 0x40 | 0x8 gives 0x48, and 0x200 | 0x4
    // gives 0x204.
    static_assert((WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst) == 0x48 &&
                  (WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc) == 0x204);
    // The same check for textures: 0x10 | 0x2 gives 0x12.
    static_assert((WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopyDst) == 0x12);
    static_assert(WGPUTextureFormat_RGBA8Unorm == 22 && WGPUTextureFormat_BGRA8Unorm == 27 &&
                  WGPUTextureFormat_BGRA8UnormSrgb == 28);
} // namespace rhi::webgpu
