// A WebGPU library stand-in for tests: scripted adapters, devices and callback timing, buffer bytes
// kept on the CPU, and a log of every call. It draws nothing.

#include "FakeWebGpu.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

// C linkage keeps the names unmangled and default visibility exports them, so the entry points can
// be found by name in the built library. Some of them still pass C++ objects such as std::vector,
// so a test must be built with a matching standard library.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

struct FakeObject
{
    virtual ~FakeObject() = default;
};
struct WGPUInstanceImpl : FakeObject
{
};
// Holds only a position in State().adapters. The script is looked up again at each query, so edits
// made after enumeration show, and the entry must still be there.
struct WGPUAdapterImpl : FakeObject
{
    size_t index = 0;
};
struct WGPUDeviceImpl : FakeObject
{
    // Both callback records are copied from the device descriptor when the device is made, and are
    // read when a loss or an error is raised.
    WGPUDeviceLostCallbackInfo lost{};
    WGPUUncapturedErrorCallbackInfo uncaptured{};
    // Made by the first wgpuDeviceGetQueue and owned by the device, which deletes it on release.
    WGPUQueue queue = nullptr;
};
struct WGPUQueueImpl : FakeObject
{
};
struct WGPUBufferImpl : FakeObject
{
    // The buffer's whole content. Writes, copies and mapped pointers all work on this one vector,
    // so its size must stay as created while a mapped pointer is in use.
    std::vector<uint8_t> bytes;
    WGPUBufferUsage usage = 0;
};
struct WGPUTextureImpl : FakeObject
{
    WGPUTextureDescriptor desc{};
    // Bytes of each mip level of each layer (layer-major), for the uncompressed formats.
    std::vector<std::vector<uint8_t>> images;
    // Zero marks a format whose bytes are not kept; images is then empty and the copy functions
    // leave the texture alone.
    uint32_t texelBytes = 0;
    // Halves per level, rounding down, but not below 1: a width of 5 gives 2 at mip 1, 1 at mip 2
    // and still 1 at mip 3.
    uint32_t Width(uint32_t mip) const { return std::max<uint32_t>(desc.size.width >> mip, 1); }
    uint32_t Height(uint32_t mip) const { return std::max<uint32_t>(desc.size.height >> mip, 1); }
    // The stored bytes of one mip of one layer, or null when either is out of range. With 3 mips,
    // layer 2 and mip 1 sit at index 2 * 3 + 1 = 7.
    std::vector<uint8_t>* Image(uint32_t mip, uint32_t layer)
    {
        size_t index = size_t(layer) * desc.mipLevelCount + mip;
        // The mip needs a test of its own: with 3 mips, layer 0 and mip 3 would give index 3,
        // which is inside the list but belongs to layer 1.
        return mip < desc.mipLevelCount && index < images.size() ? &images[index] : nullptr;
    }
};
// Defines the type behind a handle that carries no state. The type has to be complete for Make to
// create it and Free to delete it.
#define FAKE_SIMPLE_HANDLE(Name)                                                                                       \
    struct WGPU##Name##Impl : FakeObject                                                                               \
    {                                                                                                                  \
    };
// Remembers which image of which texture it shows, so that a render pass clear can find the bytes.
// It does not keep the texture alive; the texture must outlive its use here.
struct WGPUTextureViewImpl : FakeObject
{
    WGPUTexture texture = nullptr;
    uint32_t mip = 0;
    uint32_t layer = 0;
    // Kept apart from the texture's format because an sRGB view of a plain texture has to clear
    // with encoded values.
    WGPUTextureFormat format = 0;
};
FAKE_SIMPLE_HANDLE(Sampler)
FAKE_SIMPLE_HANDLE(ShaderModule)
FAKE_SIMPLE_HANDLE(BindGroupLayout)
FAKE_SIMPLE_HANDLE(BindGroup)
FAKE_SIMPLE_HANDLE(PipelineLayout)
FAKE_SIMPLE_HANDLE(RenderPipeline)
FAKE_SIMPLE_HANDLE(ComputePipeline)
FAKE_SIMPLE_HANDLE(CommandEncoder)
FAKE_SIMPLE_HANDLE(CommandBuffer)
FAKE_SIMPLE_HANDLE(RenderPassEncoder)
FAKE_SIMPLE_HANDLE(ComputePassEncoder)
FAKE_SIMPLE_HANDLE(RenderBundleEncoder)
FAKE_SIMPLE_HANDLE(RenderBundle)
FAKE_SIMPLE_HANDLE(QuerySet)
FAKE_SIMPLE_HANDLE(Surface)

namespace
{
    // The one control block that the entry points and the tests share. Being local to the
    // function, it is built on first use, whatever order other statics start in.
    FakeWebGpuControl& State()
    {
        static FakeWebGpuControl s_state;
        return s_state;
    }

    // Declared separately to carry the attribute, which GCC does not take on a definition; with it
    // the compiler checks the arguments against the format.
    void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
    void Log(const char* format, ...)
    {
        // vsnprintf cuts longer lines to 511 characters, so a long debug label cannot overrun the
        // buffer.
        char line[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof(line), format, args);
        va_end(args);
        State().log.emplace_back(line);
        // A run outside the tests (the player on the fake) can keep the log in a file.
        static FILE* s_file = std::getenv("FAKE_WEBGPU_LOG") != nullptr ? std::fopen(std::getenv("FAKE_WEBGPU_LOG"), "w") : nullptr;
        if (s_file != nullptr)
        {
            std::fprintf(s_file, "%s\n", line);
            // Flushing line by line keeps the last calls in the file when the process crashes.
            std::fflush(s_file);
        }
    }

    // Schedules a callback for the due-th call of wgpuInstanceProcessEvents from now. A negative
    // value leaves it in the list without ever running, which plays a library that does not
    // answer.
    void Queue(long long due, std::function<void()> run)
    {
        // Zero becomes 1, so a callback runs in the next pump at the earliest and not inside the
        // call that asked for it.
        if (due == 0)
            due = 1;
        State().pending.push_back(FakePending{due, std::move(run)});
    }

    // Yields null while makeObjects is off, so a test can play a library that fails to create
    // things. Instances, adapters, devices, queues and surface textures are made with plain new
    // and do not obey this switch.
    template <class T>
    T* Make()
    {
        return State().makeObjects ? new T() : nullptr;
    }

    // A null handle is fine, as deleting null does nothing.
    template <class T>
    void Free(T* object)
    {
        delete object;
    }

    // Borrows the characters, so the string must stay unchanged for as long as the view is read.
    WGPUStringView View(const std::string& text) { return WGPUStringView{text.data(), text.size()}; }

    // Texels per block side and bytes per block (or texel) of the formats the fake keeps bytes for.
    uint32_t TexelBytes(WGPUTextureFormat format)
    {
        switch (format)
        {
        case 1: case 2: case 3: case 4:
            return 1;
        case 7: case 8: case 9: case 10: case 11: case 12: case 13:
            return 2;
        case 14: case 15: case 16: case 19: case 20: case 21: case 22: case 23: case 24: case 25: case 26: case 27:
        case 28: case 29: case 30: case 31: case 32:
            return 4;
        case 33: case 34: case 35: case 38: case 39: case 40:
            return 8;
        case 41: case 42: case 43:
            return 16;
        // Formats not listed give 0, and textures made with them have a size but no bytes.
        default:
            return 0;
        }
    }
} // namespace

namespace
{
    // Copies rows between linear bytes (offset, bytes per row, rows per image) and a texture image.
    void CopyTexels(std::vector<uint8_t>& linear, const WGPUTexelCopyBufferLayout& layout, WGPUTextureImpl* texture,
                    uint32_t mip, WGPUOrigin3D origin, WGPUExtent3D extent, bool toTexture)
    {
        // Without kept bytes there is nothing to move; the calling entry points still write their
        // log line.
        if (texture == nullptr || texture->texelBytes == 0)
            return;
        for (uint32_t z = 0; z < extent.depthOrArrayLayers; ++z)
        {
            std::vector<uint8_t>* image = texture->Image(mip, origin.z + z);
            // Running past the last stored layer ends the copy; the layers before it are already
            // done.
            if (image == nullptr)
                return;
            uint32_t width = texture->Width(mip);
            for (uint32_t y = 0; y < extent.height; ++y)
            {
                // A rowsPerImage of zero means the images follow each other without padding rows.
                uint64_t rows = layout.rowsPerImage != 0 ? layout.rowsPerImage : extent.height;
                // With an offset of 256, 256 bytes per row and 4 rows per image, row 2 of slice 1
                // starts at 256 + (1 * 4 + 2) * 256 = 1792.
                uint64_t from = layout.offset + (uint64_t(z) * rows + y) * layout.bytesPerRow;
                // The texture side has no row padding. At width 8 with 4-byte texels, origin (2,
                // 1) and y 0 land at (1 * 8 + 2) * 4 = 40.
                uint64_t to = (uint64_t(origin.y + y) * width + origin.x) * texture->texelBytes;
                uint64_t count = uint64_t(extent.width) * texture->texelBytes;
                // A row that would leave either side is skipped on its own, so the rows that fit
                // are still copied.
                if (from + count > linear.size() || to + count > image->size())
                    continue;
                if (toTexture)
                    std::memcpy(image->data() + to, linear.data() + from, count);
                else
                    std::memcpy(linear.data() + from, image->data() + to, count);
            }
        }
    }

    // Turns a clear value into a stored byte, rounding to nearest. 0.5 becomes 128 when stored
    // linearly and 188 with sRGB encoding.
    uint8_t UnormByte(double value, bool srgb)
    {
        // Clamping comes first so that the scaled result stays within a byte: 1 gives 255.5, which
        // the cast cuts to 255.
        value = value < 0 ? 0 : value > 1 ? 1 : value;
        if (srgb)
            value = value <= 0.0031308 ? value * 12.92 : 1.055 * std::pow(value, 1.0 / 2.4) - 0.055;
        return static_cast<uint8_t>(value * 255.0 + 0.5);
    }

    // Fills a colour attachment with its clear colour (the four 8-bit colour formats).
    void ClearView(WGPUTextureView view, WGPUColor color)
    {
        if (view == nullptr || view->texture == nullptr)
            return;
        std::vector<uint8_t>* image = view->texture->Image(view->mip, view->layer);
        // The view's format decides both channel order and encoding, not the texture's.
        WGPUTextureFormat format = view->format;
        bool bgra = format == WGPUTextureFormat_BGRA8Unorm || format == WGPUTextureFormat_BGRA8UnormSrgb;
        bool srgb = format == WGPUTextureFormat_RGBA8UnormSrgb || format == WGPUTextureFormat_BGRA8UnormSrgb;
        if (image == nullptr || !(bgra || format == WGPUTextureFormat_RGBA8Unorm || format == WGPUTextureFormat_RGBA8UnormSrgb))
            return;
        // Blue and red trade places for the BGRA formats, and alpha is never sRGB encoded. Opaque
        // red is stored as 255, 0, 0, 255 in RGBA and as 0, 0, 255, 255 in BGRA.
        uint8_t texel[4] = {UnormByte(bgra ? color.b : color.r, srgb), UnormByte(color.g, srgb),
                            UnormByte(bgra ? color.r : color.b, srgb), UnormByte(color.a, false)};
        // Covers the whole mip level, since a pass clear does not look at viewport or scissor.
        for (size_t i = 0; i + 4 <= image->size(); i += 4)
            std::memcpy(image->data() + i, texel, 4);
    }
} // namespace

// A reset assigns a fresh block to the same object, so pointers returned earlier stay valid. It
// also drops the log and the waiting callbacks, which then never run.
FAKE_EXPORT FakeWebGpuControl* wgpuFakeControl(int reset)
{
    if (reset != 0)
        State() = FakeWebGpuControl();
    return &State();
}

// Hands out the live vector, so a test can read results or plant data the backend will read back.
// The pointer is good until the buffer is released.
FAKE_EXPORT std::vector<uint8_t>* wgpuFakeBufferBytes(WGPUBuffer buffer) { return &buffer->bytes; }

// Plays a device loss at the next event pump rather than inside this call, as the backend would
// meet it.
FAKE_EXPORT void wgpuFakeLoseDevice(WGPUDevice device, WGPUDeviceLostReason reason, const char* message)
{
    WGPUDeviceLostCallbackInfo info = device->lost;
    // Copied into the callback because the caller's message need not live until the pump. The
    // callback record is copied too, so the device object is not read later.
    std::string text = message;
    Queue(1, [info, reason, text, device]() {
        if (info.callback != nullptr)
            info.callback(&device, reason, WGPUStringView{text.data(), text.size()}, info.userdata1, info.userdata2);
    });
}

// The library's uncaptured-error report, as a validation error inside an event pump.
FAKE_EXPORT void wgpuFakeRaiseError(WGPUDevice device, WGPUErrorType type, const char* message)
{
    // Works like wgpuFakeLoseDevice, but the record here is the one for uncaptured errors; without
    // a callback the report vanishes.
    WGPUUncapturedErrorCallbackInfo info = device->uncaptured;
    std::string text = message;
    Queue(1, [info, type, text, device]() {
        if (info.callback != nullptr)
            info.callback(&device, type, WGPUStringView{text.data(), text.size()}, info.userdata1, info.userdata2);
    });
}

// --- instance ---

FAKE_EXPORT WGPUInstance wgpuCreateInstance(const WGPUInstanceDescriptor* descriptor)
{
    FakeWebGpuControl& state = State();
    state.instanceFeatureCount = descriptor->requiredFeatureCount;
    // Only the first chained structure is looked at, so the extras must lead the chain. Without
    // them instanceBackends keeps its earlier value.
    const WGPUChainedStruct* chain = descriptor->nextInChain;
    if (chain != nullptr && chain->sType == WGPUSType_InstanceExtras)
        state.instanceBackends = reinterpret_cast<const WGPUInstanceExtras*>(chain)->backends;
    Log("wgpuCreateInstance features=%zu", descriptor->requiredFeatureCount);
    // Refuses either outright or only when features are asked for. The second case lets a test see
    // whether the caller tries again without them.
    if (!state.makeInstance || (descriptor->requiredFeatureCount > 0 && !state.acceptSpirvInstance))
        return nullptr;
    return new WGPUInstanceImpl();
}

FAKE_EXPORT void wgpuInstanceRelease(WGPUInstance instance)
{
    Log("wgpuInstanceRelease");
    delete instance;
}

// The only place where waiting callbacks run. An entry queued with 3 is counted down to 2, then 1,
// and runs during the third call.
FAKE_EXPORT void wgpuInstanceProcessEvents(WGPUInstance)
{
    FakeWebGpuControl& state = State();
    ++state.processEventsCalls;
    // Due entries are moved out before any of them runs. A callback may queue another one, which
    // can reallocate the pending list, and such an entry then waits for a later pump.
    std::vector<FakePending> due;
    for (size_t i = 0; i < state.pending.size();)
    {
        FakePending& entry = state.pending[i];
        if (entry.due > 0 && --entry.due == 0)
        {
            due.push_back(std::move(entry));
            // The next entry slides into position i, so the index stays put here. Erasing in place
            // keeps the callbacks in the order they were queued.
            state.pending.erase(state.pending.begin() + static_cast<long>(i));
        }
        else
            ++i;
    }
    for (FakePending& entry : due)
        entry.run();
}

FAKE_EXPORT WGPUFuture wgpuInstanceRequestAdapter(WGPUInstance, const WGPURequestAdapterOptions*,
                                                  WGPURequestAdapterCallbackInfo)
{
    // The callback is not called, so nobody should wait for it; adapters come from
    // wgpuInstanceEnumerateAdapters.
    Log("wgpuInstanceRequestAdapter");
    return WGPUFuture{0};
}

FAKE_EXPORT size_t wgpuInstanceEnumerateAdapters(WGPUInstance, const WGPUInstanceEnumerateAdapterOptions*,
                                                 WGPUAdapter* adapters)
{
    // Follows the two-call pattern: a null array asks for the count, and a second call fills it.
    // The array must have room for all scripted adapters.
    FakeWebGpuControl& state = State();
    Log("wgpuInstanceEnumerateAdapters %s", adapters == nullptr ? "count" : "fill");
    if (adapters != nullptr)
        for (size_t i = 0; i < state.adapters.size(); ++i)
        {
            // Each fill makes new objects, and the caller owes a wgpuAdapterRelease for every one.
            adapters[i] = new WGPUAdapterImpl();
            adapters[i]->index = i;
        }
    return state.adapters.size();
}

FAKE_EXPORT WGPUSurface wgpuInstanceCreateSurface(WGPUInstance, const WGPUSurfaceDescriptor* descriptor)
{
    FakeWebGpuControl& state = State();
    // Zero stands for a descriptor with no chained source.
    state.lastSurfaceSource = descriptor->nextInChain != nullptr ? descriptor->nextInChain->sType : 0;
    // Cleared first so that an unknown source does not leave the window of an earlier surface
    // behind.
    state.lastSurfaceWindow = state.lastSurfaceDisplay = nullptr;
    switch (state.lastSurfaceSource)
    {
    case WGPUSType_SurfaceSourceWindowsHWND:
    {
        const auto* source = reinterpret_cast<const WGPUSurfaceSourceWindowsHWND*>(descriptor->nextInChain);
        state.lastSurfaceWindow = source->hwnd;
        state.lastSurfaceDisplay = source->hinstance;
        break;
    }
    case WGPUSType_SurfaceSourceXlibWindow:
    {
        const auto* source = reinterpret_cast<const WGPUSurfaceSourceXlibWindow*>(descriptor->nextInChain);
        // An X11 window is a number rather than a pointer, so it goes through uintptr_t to fit the
        // field shared with the other systems.
        state.lastSurfaceWindow = reinterpret_cast<const void*>(static_cast<uintptr_t>(source->window));
        state.lastSurfaceDisplay = source->display;
        break;
    }
    case WGPUSType_SurfaceSourceWaylandSurface:
    {
        const auto* source = reinterpret_cast<const WGPUSurfaceSourceWaylandSurface*>(descriptor->nextInChain);
        state.lastSurfaceWindow = source->surface;
        state.lastSurfaceDisplay = source->display;
        break;
    }
    default:
        break;
    }
    Log("wgpuInstanceCreateSurface source=%u", State().lastSurfaceSource);
    return Make<WGPUSurfaceImpl>();
}

FAKE_EXPORT void wgpuSetLogCallback(WGPULogCallback, void*) { Log("wgpuSetLogCallback"); }

// --- adapter ---

FAKE_EXPORT WGPUStatus wgpuAdapterGetInfo(WGPUAdapter adapter, WGPUAdapterInfo* info)
{
    const FakeAdapterScript& script = State().adapters[adapter->index];
    // The name points into the script and is not copied, which is why wgpuAdapterInfoFreeMembers
    // has nothing to free.
    info->device = View(script.name);
    info->vendor = WGPUStringView{nullptr, 0};
    info->backendType = script.backendType;
    info->adapterType = script.adapterType;
    info->vendorID = 0x10DE;
    // Counts from 1, so adapters with the same name and kind can still be told apart.
    info->deviceID = static_cast<uint32_t>(adapter->index + 1);
    return WGPUStatus_Success;
}

FAKE_EXPORT void wgpuAdapterInfoFreeMembers(WGPUAdapterInfo) {}

FAKE_EXPORT WGPUStatus wgpuAdapterGetLimits(WGPUAdapter adapter, WGPULimits* limits)
{
    const FakeAdapterScript& script = State().adapters[adapter->index];
    // On a scripted failure the caller's structure is left as it was, so only the status tells
    // that the limits are unusable.
    if (script.limitsStatus == WGPUStatus_Success)
        *limits = script.limits;
    return script.limitsStatus;
}

FAKE_EXPORT void wgpuAdapterGetFeatures(WGPUAdapter adapter, WGPUSupportedFeatures* features)
{
    const FakeAdapterScript& script = State().adapters[adapter->index];
    // The spare slot keeps the array from being empty and is not counted in featureCount.
    // wgpuSupportedFeaturesFreeMembers deletes the list.
    WGPUFeatureName* list = new WGPUFeatureName[script.features.size() + 1];
    for (size_t i = 0; i < script.features.size(); ++i)
        list[i] = script.features[i];
    features->featureCount = script.features.size();
    features->features = list;
}

FAKE_EXPORT void wgpuSupportedFeaturesFreeMembers(WGPUSupportedFeatures features) { delete[] features.features; }

FAKE_EXPORT WGPUBool wgpuAdapterHasFeature(WGPUAdapter adapter, WGPUFeatureName feature)
{
    // Searches the same script that wgpuAdapterGetFeatures lists, so the two answers agree.
    for (WGPUFeatureName listed : State().adapters[adapter->index].features)
        if (listed == feature)
            return 1;
    return 0;
}

// Records what was asked for and queues the answer. The status and the loss reason are fixed at
// the time of the request, while the refusal message is read when the answer runs.
FAKE_EXPORT WGPUFuture wgpuAdapterRequestDevice(WGPUAdapter, const WGPUDeviceDescriptor* descriptor,
                                                WGPURequestDeviceCallbackInfo callbackInfo)
{
    FakeWebGpuControl& state = State();
    // The arrays belong to the caller's descriptor and may be gone after this call, so they are
    // copied.
    state.requestedFeatures.assign(descriptor->requiredFeatures,
                                   descriptor->requiredFeatures + descriptor->requiredFeatureCount);
    state.requestedLimits = descriptor->requiredLimits != nullptr;
    Log("wgpuAdapterRequestDevice mode=%u", callbackInfo.mode);
    // Both records are taken by value for the same reason: the answer runs in a later event pump.
    WGPUDeviceLostCallbackInfo lost = descriptor->deviceLostCallbackInfo;
    WGPUUncapturedErrorCallbackInfo uncaptured = descriptor->uncapturedErrorCallbackInfo;
    WGPURequestDeviceStatus status = state.deviceStatus;
    WGPUDeviceLostReason lostAfter = state.lostAfterRefusal;
    auto answer = [callbackInfo, lost, uncaptured, status, lostAfter]() {
        FakeWebGpuControl& now = State();
        if (status == WGPURequestDeviceStatus_Success)
        {
            // The device comes into being only when the answer is delivered, so a request that is
            // never answered leaves nothing to release.
            WGPUDevice device = new WGPUDeviceImpl();
            device->lost = lost;
            device->uncaptured = uncaptured;
            callbackInfo.callback(status, device, WGPUStringView{nullptr, WGPU_STRLEN}, callbackInfo.userdata1,
                                  callbackInfo.userdata2);
            return;
        }
        callbackInfo.callback(status, nullptr, View(now.deviceMessage), callbackInfo.userdata1, callbackInfo.userdata2);
        // Plays a library that reports a loss for a device it refused. It arrives one pump after
        // the refusal and carries no device, so the descriptor must name a lost callback when a
        // test scripts this.
        if (lostAfter != 0)
            Queue(1, [lost, lostAfter]() {
                // Static, so the text is still there when the callback reads it; the length leaves
                // out the terminator.
                static const char text[] = "never built";
                lost.callback(nullptr, lostAfter, WGPUStringView{text, sizeof(text) - 1}, lost.userdata1, lost.userdata2);
            });
    };
    // Any negative setting becomes -1, which Queue never runs. This is how a test checks that the
    // caller gives up waiting.
    Queue(state.deviceCallbackAt < 0 ? -1 : state.deviceCallbackAt, answer);
    // The futures handed out by these functions are fixed numbers; completion is reported through
    // the callbacks.
    return WGPUFuture{1};
}

FAKE_EXPORT void wgpuAdapterRelease(WGPUAdapter adapter)
{
    Log("wgpuAdapterRelease");
    delete adapter;
}

// --- device ---

FAKE_EXPORT WGPUQueue wgpuDeviceGetQueue(WGPUDevice device)
{
    Log("wgpuDeviceGetQueue");
    // Later calls give the same queue, so the device has at most one to delete.
    if (device->queue == nullptr)
        device->queue = new WGPUQueueImpl();
    return device->queue;
}

FAKE_EXPORT WGPUBool wgpuDevicePoll(WGPUDevice, WGPUBool wait, const WGPUSubmissionIndex* index)
{
    // Polling is only counted. It runs no waiting callbacks; those need wgpuInstanceProcessEvents,
    // so a caller that merely polls will not see its callback.
    ++State().pollCalls;
    if (index != nullptr)
        State().polledIndices.push_back(*index);
    // Only waiting polls reach the log, so repeated non-waiting ones do not bury the other calls.
    if (wait != 0)
        Log("wgpuDevicePoll wait");
    return 1;
}

FAKE_EXPORT void wgpuDeviceRelease(WGPUDevice device)
{
    Log("wgpuDeviceRelease");
    // Copied because the device is deleted before the callback runs. The callback gets a null
    // device for that reason.
    WGPUDeviceLostCallbackInfo lost = device->lost;
    // The library reports its own destruction of a device with reason 2.
    if (lost.callback != nullptr)
        Queue(1, [lost]() {
            static const char text[] = "destroyed";
            lost.callback(nullptr, WGPUDeviceLostReason_Destroyed, WGPUStringView{text, sizeof(text) - 1}, lost.userdata1,
                          lost.userdata2);
        });
    // The queue goes with its device; wgpuQueueRelease leaves it alone.
    delete device->queue;
    delete device;
}

FAKE_EXPORT WGPUBuffer wgpuDeviceCreateBuffer(WGPUDevice, const WGPUBufferDescriptor* descriptor)
{
    // A shallow copy for tests to inspect: plain values stay good, while pointers inside it are
    // only as good as the caller's data.
    State().lastBuffer = *descriptor;
    Log("wgpuDeviceCreateBuffer size=%llu usage=0x%llx", static_cast<unsigned long long>(descriptor->size),
        static_cast<unsigned long long>(descriptor->usage));
    WGPUBuffer buffer = Make<WGPUBufferImpl>();
    if (buffer != nullptr)
    {
        // New buffers start as zeros, as WebGPU promises.
        buffer->bytes.assign(descriptor->size, 0);
        buffer->usage = descriptor->usage;
    }
    return buffer;
}

FAKE_EXPORT WGPUFuture wgpuBufferMapAsync(WGPUBuffer, WGPUMapMode mode, size_t offset, size_t size,
                                          WGPUBufferMapCallbackInfo callbackInfo)
{
    FakeWebGpuControl& state = State();
    Log("wgpuBufferMapAsync mode=%llu offset=%zu size=%zu", static_cast<unsigned long long>(mode), offset, size);
    // Taken at the time of the request, so changing mapStatus afterwards does not affect a map
    // already under way.
    WGPUMapAsyncStatus status = state.mapStatus;
    // A negative mapCallbackAt leaves the map unanswered, which lets a test exercise the caller's
    // waiting limit.
    Queue(state.mapCallbackAt < 0 ? -1 : state.mapCallbackAt, [callbackInfo, status]() {
        callbackInfo.callback(status, WGPUStringView{nullptr, WGPU_STRLEN}, callbackInfo.userdata1, callbackInfo.userdata2);
    });
    return WGPUFuture{2};
}

FAKE_EXPORT const void* wgpuBufferGetConstMappedRange(WGPUBuffer buffer, size_t offset, size_t)
{
    Log("wgpuBufferGetConstMappedRange");
    // Points straight into the buffer's bytes, so later writes show through it. The size is not
    // checked, and the pointer ends with the buffer.
    return buffer->bytes.data() + offset;
}

FAKE_EXPORT void wgpuBufferUnmap(WGPUBuffer) { Log("wgpuBufferUnmap"); }

FAKE_EXPORT void wgpuBufferRelease(WGPUBuffer buffer)
{
    Log("wgpuBufferRelease");
    delete buffer;
}

FAKE_EXPORT void wgpuQueueWriteBuffer(WGPUQueue, WGPUBuffer buffer, uint64_t offset, const void* data, size_t size)
{
    Log("wgpuQueueWriteBuffer offset=%llu size=%zu", static_cast<unsigned long long>(offset), size);
    // Subtracting instead of adding keeps large values from wrapping around. With 16 bytes, offset
    // 12 and size 8, only 4 remain, so the write is logged but changes nothing.
    if (offset <= buffer->bytes.size() && size <= buffer->bytes.size() - offset)
        std::memcpy(buffer->bytes.data() + offset, data, size);
}

FAKE_EXPORT void wgpuQueueWriteTexture(WGPUQueue, const WGPUTexelCopyTextureInfo* destination, const void* data,
                                       size_t dataSize, const WGPUTexelCopyBufferLayout* layout, const WGPUExtent3D* writeSize)
{
    State().lastWriteTexture = *destination;
    State().lastWriteLayout = *layout;
    // CopyTexels works in both directions and so takes a changeable vector; the caller's const
    // data is copied to fit.
    std::vector<uint8_t> linear(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + dataSize);
    CopyTexels(linear, *layout, destination->texture, destination->mipLevel, destination->origin, *writeSize, true);
    Log("wgpuQueueWriteTexture size=%zu extent=%ux%ux%u", dataSize, writeSize->width, writeSize->height,
        writeSize->depthOrArrayLayers);
}

FAKE_EXPORT WGPUTexture wgpuDeviceCreateTexture(WGPUDevice, const WGPUTextureDescriptor* descriptor)
{
    FakeWebGpuControl& state = State();
    state.lastTexture = *descriptor;
    // The view formats are copied out and the pointer in the saved descriptor is then cleared, so
    // that neither the control block nor the texture keeps a pointer to the caller's array.
    state.lastTextureViewFormats.assign(descriptor->viewFormats, descriptor->viewFormats + descriptor->viewFormatCount);
    state.lastTexture.viewFormats = nullptr;
    Log("wgpuDeviceCreateTexture %ux%ux%u format=%u usage=0x%llx", descriptor->size.width, descriptor->size.height,
        descriptor->size.depthOrArrayLayers, descriptor->format, static_cast<unsigned long long>(descriptor->usage));
    WGPUTexture texture = Make<WGPUTextureImpl>();
    if (texture != nullptr)
    {
        texture->desc = state.lastTexture;
        texture->texelBytes = TexelBytes(descriptor->format);
        // A 3D texture is one image per mip with its slices behind each other, while an array
        // texture has one image per layer.
        uint32_t layers = descriptor->dimension == WGPUTextureDimension_3D ? 1 : descriptor->size.depthOrArrayLayers;
        uint32_t depth = descriptor->dimension == WGPUTextureDimension_3D ? descriptor->size.depthOrArrayLayers : 1;
        // Layers form the outer loop and mips the inner one, which is the order Image() computes
        // its index by. One 4x4 layer with 3 mips and 4-byte texels gets images of 64, 16 and 4
        // bytes.
        if (texture->texelBytes != 0)
            for (uint32_t layer = 0; layer < layers; ++layer)
                for (uint32_t mip = 0; mip < descriptor->mipLevelCount; ++mip)
                    texture->images.emplace_back(size_t(texture->Width(mip)) * texture->Height(mip) * depth * texture->texelBytes, 0);
    }
    return texture;
}

FAKE_EXPORT void wgpuTextureRelease(WGPUTexture texture)
{
    Log("wgpuTextureRelease");
    // Views keep a bare pointer to the texture, so they must not be used for a clear after this.
    delete texture;
}

// The size of mip 0; for a surface image it is the scripted surfaceWidth.
FAKE_EXPORT uint32_t wgpuTextureGetWidth(WGPUTexture texture) { return texture->desc.size.width; }
FAKE_EXPORT uint32_t wgpuTextureGetHeight(WGPUTexture texture) { return texture->desc.size.height; }

FAKE_EXPORT WGPUTextureView wgpuTextureCreateView(WGPUTexture texture, const WGPUTextureViewDescriptor* descriptor)
{
    State().lastView = *descriptor;
    Log("wgpuTextureCreateView dimension=%u format=%u aspect=%u", descriptor->dimension, descriptor->format,
        descriptor->aspect);
    WGPUTextureView view = Make<WGPUTextureViewImpl>();
    if (view != nullptr)
    {
        // Only the first mip and layer of the view are kept, which is what a render attachment
        // uses.
        view->texture = texture;
        view->mip = descriptor->baseMipLevel;
        view->layer = descriptor->baseArrayLayer;
        // A format of 0 means the view takes the texture's own.
        view->format = descriptor->format != 0 ? descriptor->format : texture->desc.format;
    }
    return view;
}

FAKE_EXPORT WGPUSampler wgpuDeviceCreateSampler(WGPUDevice, const WGPUSamplerDescriptor* descriptor)
{
    State().lastSampler = *descriptor;
    Log("wgpuDeviceCreateSampler anisotropy=%u", descriptor->maxAnisotropy);
    return Make<WGPUSamplerImpl>();
}

// Objects the fake only hands out and takes back.
#define FAKE_CREATE(Name, Handle, Parent, Descriptor)                                                                  \
    FAKE_EXPORT WGPU##Handle wgpu##Name(WGPU##Parent, const WGPU##Descriptor*)                                         \
    {                                                                                                                  \
        Log("wgpu" #Name);                                                                                             \
        return Make<WGPU##Handle##Impl>();                                                                             \
    }
// Logs and deletes one handle. There is no reference count, so one release ends the object and a
// handle must be released once only.
#define FAKE_RELEASE(Handle)                                                                                           \
    FAKE_EXPORT void wgpu##Handle##Release(WGPU##Handle object)                                                        \
    {                                                                                                                  \
        Log("wgpu" #Handle "Release");                                                                                 \
        Free(object);                                                                                                  \
    }

FAKE_RELEASE(TextureView)
FAKE_RELEASE(Sampler)
FAKE_RELEASE(ShaderModule)
FAKE_RELEASE(BindGroupLayout)
FAKE_RELEASE(BindGroup)
FAKE_RELEASE(PipelineLayout)
FAKE_RELEASE(RenderPipeline)
FAKE_RELEASE(ComputePipeline)
FAKE_CREATE(DeviceCreateCommandEncoder, CommandEncoder, Device, CommandEncoderDescriptor)
FAKE_CREATE(CommandEncoderBeginComputePass, ComputePassEncoder, CommandEncoder, ComputePassDescriptor)
FAKE_CREATE(CommandEncoderFinish, CommandBuffer, CommandEncoder, CommandBufferDescriptor)
FAKE_RELEASE(CommandEncoder)
FAKE_RELEASE(CommandBuffer)
FAKE_RELEASE(RenderPassEncoder)
FAKE_RELEASE(ComputePassEncoder)
FAKE_EXPORT WGPURenderBundleEncoder wgpuDeviceCreateRenderBundleEncoder(WGPUDevice,
                                                                       const WGPURenderBundleEncoderDescriptor* descriptor)
{
    FakeWebGpuControl& state = State();
    state.lastBundleEncoder = *descriptor;
    // Same handling as for texture view formats: the array is copied, and the saved descriptor's
    // pointer to it is cleared.
    state.lastBundleColorFormats.assign(descriptor->colorFormats, descriptor->colorFormats + descriptor->colorFormatCount);
    state.lastBundleEncoder.colorFormats = nullptr;
    Log("wgpuDeviceCreateRenderBundleEncoder");
    return Make<WGPURenderBundleEncoderImpl>();
}
FAKE_CREATE(RenderBundleEncoderFinish, RenderBundle, RenderBundleEncoder, RenderBundleDescriptor)
FAKE_RELEASE(RenderBundleEncoder)
FAKE_RELEASE(RenderBundle)
FAKE_RELEASE(QuerySet)
FAKE_RELEASE(Surface)

FAKE_EXPORT WGPUShaderModule wgpuDeviceCreateShaderModule(WGPUDevice, const WGPUShaderModuleDescriptor* descriptor)
{
    FakeWebGpuControl& state = State();
    const WGPUChainedStruct* chain = descriptor->nextInChain;
    // Zero when nothing is chained. Only the first chained structure counts as the shader source.
    state.lastShaderSource = chain != nullptr ? chain->sType : 0;
    // The size is recorded for the kind of source given; the figure for the other kind keeps its
    // value from an earlier module.
    if (state.lastShaderSource == WGPUSType_ShaderSourceSPIRV)
        state.lastSpirvWords = reinterpret_cast<const WGPUShaderSourceSPIRV*>(chain)->codeSize;
    if (state.lastShaderSource == WGPUSType_ShaderSourceWGSL)
        state.lastWgslLength = reinterpret_cast<const WGPUShaderSourceWGSL*>(chain)->code.length;
    Log("wgpuDeviceCreateShaderModule source=%u", state.lastShaderSource);
    return Make<WGPUShaderModuleImpl>();
}

FAKE_EXPORT WGPUBindGroupLayout wgpuDeviceCreateBindGroupLayout(WGPUDevice, const WGPUBindGroupLayoutDescriptor* descriptor)
{
    // Replaces the entries of the layout before, so a test has to look before the next one is
    // created.
    State().lastLayoutEntries.assign(descriptor->entries, descriptor->entries + descriptor->entryCount);
    Log("wgpuDeviceCreateBindGroupLayout entries=%zu", descriptor->entryCount);
    return Make<WGPUBindGroupLayoutImpl>();
}

FAKE_EXPORT WGPUBindGroup wgpuDeviceCreateBindGroup(WGPUDevice, const WGPUBindGroupDescriptor* descriptor)
{
    // The entries hold handles, not copies of the resources, so they are good for comparing but
    // may name objects released since.
    State().lastGroupEntries.assign(descriptor->entries, descriptor->entries + descriptor->entryCount);
    Log("wgpuDeviceCreateBindGroup entries=%zu", descriptor->entryCount);
    return Make<WGPUBindGroupImpl>();
}

FAKE_EXPORT WGPUPipelineLayout wgpuDeviceCreatePipelineLayout(WGPUDevice, const WGPUPipelineLayoutDescriptor* descriptor)
{
    State().lastPipelineLayoutGroups = descriptor->bindGroupLayoutCount;
    State().lastImmediateSize = descriptor->immediateSize;
    Log("wgpuDeviceCreatePipelineLayout groups=%zu immediates=%u", descriptor->bindGroupLayoutCount,
        descriptor->immediateSize);
    return Make<WGPUPipelineLayoutImpl>();
}

FAKE_EXPORT WGPURenderPipeline wgpuDeviceCreateRenderPipeline(WGPUDevice, const WGPURenderPipelineDescriptor* descriptor)
{
    // Records the descriptor piece by piece, because its nested arrays belong to the caller and
    // may be gone once this returns. The records describe the latest pipeline only.
    FakeWebGpuControl& state = State();
    state.lastPrimitive = descriptor->primitive;
    state.lastMultisample = descriptor->multisample;
    state.lastHasDepthStencil = descriptor->depthStencil != nullptr;
    // Falls back to an empty state, so an earlier pipeline's values do not linger;
    // lastHasDepthStencil tells the two cases apart.
    state.lastDepthStencil = descriptor->depthStencil != nullptr ? *descriptor->depthStencil : WGPUDepthStencilState{};
    // Uses the length as it stands, so the entry name must come with its real length and not with
    // WGPU_STRLEN.
    state.lastVertexEntry.assign(descriptor->vertex.entryPoint.data, descriptor->vertex.entryPoint.length);
    state.lastAttributeFormats.clear();
    state.lastVertexBuffers.clear();
    for (size_t b = 0; b < descriptor->vertex.bufferCount; ++b)
        state.lastVertexBuffers.emplace_back(descriptor->vertex.buffers[b].arrayStride, descriptor->vertex.buffers[b].stepMode);
    // Attributes of all buffers go into one flat list, buffer by buffer. If the first buffer has
    // two and the second has one, the second buffer's attribute is at index 2.
    for (size_t b = 0; b < descriptor->vertex.bufferCount; ++b)
        for (size_t a = 0; a < descriptor->vertex.buffers[b].attributeCount; ++a)
            state.lastAttributeFormats.push_back(descriptor->vertex.buffers[b].attributes[a].format);
    // Cleared before the fragment stage is looked at, so a pipeline without one leaves these lists
    // empty.
    state.lastWriteMasks.clear();
    state.lastBlends.clear();
    state.lastBlendStates.clear();
    state.lastFragmentEntry.clear();
    if (descriptor->fragment != nullptr)
    {
        state.lastFragmentEntry.assign(descriptor->fragment->entryPoint.data, descriptor->fragment->entryPoint.length);
        for (size_t t = 0; t < descriptor->fragment->targetCount; ++t)
        {
            state.lastWriteMasks.push_back(descriptor->fragment->targets[t].writeMask);
            // lastBlends has one entry per target, but lastBlendStates only those that blend. For
            // targets with, without and with blending, the second saved state belongs to target 2.
            state.lastBlends.push_back(descriptor->fragment->targets[t].blend != nullptr);
            if (descriptor->fragment->targets[t].blend != nullptr)
                state.lastBlendStates.push_back(*descriptor->fragment->targets[t].blend);
        }
    }
    Log("wgpuDeviceCreateRenderPipeline");
    return Make<WGPURenderPipelineImpl>();
}

FAKE_EXPORT WGPUComputePipeline wgpuDeviceCreateComputePipeline(WGPUDevice, const WGPUComputePipelineDescriptor* descriptor)
{
    State().lastComputeEntry.assign(descriptor->compute.entryPoint.data, descriptor->compute.entryPoint.length);
    Log("wgpuDeviceCreateComputePipeline");
    return Make<WGPUComputePipelineImpl>();
}

FAKE_EXPORT WGPURenderPassEncoder wgpuCommandEncoderBeginRenderPass(WGPUCommandEncoder, const WGPURenderPassDescriptor* descriptor)
{
    Log("wgpuCommandEncoderBeginRenderPass");
    FakeWebGpuControl& state = State();
    // Holds the attachments of the latest pass only; the views in them are handles the pass does
    // not own.
    state.lastColorAttachments.assign(descriptor->colorAttachments,
                                      descriptor->colorAttachments + descriptor->colorAttachmentCount);
    state.lastPassHasDepth = descriptor->depthStencilAttachment != nullptr;
    // Empty when the pass has no depth attachment, so lastPassHasDepth must be checked first; the
    // timestamp writes below follow the same pattern.
    state.lastPassDepth = state.lastPassHasDepth ? *descriptor->depthStencilAttachment : WGPURenderPassDepthStencilAttachment{};
    state.lastPassOcclusion = descriptor->occlusionQuerySet;
    state.lastPassHasTimestamps = descriptor->timestampWrites != nullptr;
    state.lastPassTimestamps = state.lastPassHasTimestamps ? *descriptor->timestampWrites : WGPUPassTimestampWrites{};
    // Clears happen while the pass is being recorded, not at submit. Attachments with another load
    // operation keep their bytes, and drawing changes none, so after a pass a cleared image shows
    // just its clear colour.
    for (size_t i = 0; i < descriptor->colorAttachmentCount; ++i)
        if (descriptor->colorAttachments[i].loadOp == WGPULoadOp_Clear)
            ClearView(descriptor->colorAttachments[i].view, descriptor->colorAttachments[i].clearValue);
    return Make<WGPURenderPassEncoderImpl>();
}

FAKE_EXPORT WGPUQuerySet wgpuDeviceCreateQuerySet(WGPUDevice, const WGPUQuerySetDescriptor* descriptor)
{
    Log("wgpuDeviceCreateQuerySet type=%u count=%u", descriptor->type, descriptor->count);
    return Make<WGPUQuerySetImpl>();
}

// --- command encoders ---

FAKE_EXPORT void wgpuCommandEncoderCopyBufferToBuffer(WGPUCommandEncoder, WGPUBuffer source, uint64_t sourceOffset,
                                                      WGPUBuffer destination, uint64_t destinationOffset, uint64_t size)
{
    Log("wgpuCommandEncoderCopyBufferToBuffer %llu->%llu size=%llu", static_cast<unsigned long long>(sourceOffset),
        static_cast<unsigned long long>(destinationOffset), static_cast<unsigned long long>(size));
    // Bytes move at recording time, without waiting for a submit. Both ranges are checked by
    // subtraction so that large values cannot wrap, and memmove allows for a source and
    // destination in the same buffer.
    if (source != nullptr && destination != nullptr && sourceOffset <= source->bytes.size() &&
        size <= source->bytes.size() - sourceOffset &&
        destinationOffset <= destination->bytes.size() && size <= destination->bytes.size() - destinationOffset)
        std::memmove(destination->bytes.data() + destinationOffset, source->bytes.data() + sourceOffset, size);
}

FAKE_EXPORT void wgpuCommandEncoderCopyBufferToTexture(WGPUCommandEncoder, const WGPUTexelCopyBufferInfo* source,
                                                       const WGPUTexelCopyTextureInfo* destination, const WGPUExtent3D* size)
{
    // The copy takes effect at once, so the buffer must already hold its data when the command is
    // recorded.
    if (source->buffer != nullptr)
        CopyTexels(source->buffer->bytes, source->layout, destination->texture, destination->mipLevel, destination->origin,
                   *size, true);
    State().lastCopyTexture = *destination;
    State().lastCopyLayout = source->layout;
    Log("wgpuCommandEncoderCopyBufferToTexture %ux%ux%u", size->width, size->height, size->depthOrArrayLayers);
}

FAKE_EXPORT void wgpuCommandEncoderCopyTextureToBuffer(WGPUCommandEncoder, const WGPUTexelCopyTextureInfo* source,
                                                       const WGPUTexelCopyBufferInfo* destination, const WGPUExtent3D* size)
{
    // The same routine in the other direction. The texels land in the buffer's own bytes, where a
    // later map or wgpuFakeBufferBytes finds them.
    if (destination->buffer != nullptr)
        CopyTexels(destination->buffer->bytes, destination->layout, source->texture, source->mipLevel, source->origin, *size,
                   false);
    Log("wgpuCommandEncoderCopyTextureToBuffer %ux%ux%u", size->width, size->height, size->depthOrArrayLayers);
}

FAKE_EXPORT void wgpuCommandEncoderCopyTextureToTexture(WGPUCommandEncoder, const WGPUTexelCopyTextureInfo* source,
                                                        const WGPUTexelCopyTextureInfo* destination, const WGPUExtent3D* size)
{
    WGPUTextureImpl* from = source->texture;
    WGPUTextureImpl* to = destination->texture;
    // Rows that fit both textures move; texel sizes must agree, as the copy rules ask.
    if (from != nullptr && to != nullptr && from->texelBytes != 0 && from->texelBytes == to->texelBytes)
    {
        const uint64_t texel = from->texelBytes;
        const uint64_t fromWidth = from->Width(source->mipLevel), toWidth = to->Width(destination->mipLevel);
        // Sums are made in 64 bits so that an origin plus a size cannot wrap. The whole rectangle
        // must lie inside both mips.
        const bool fits = uint64_t(source->origin.x) + size->width <= fromWidth &&
                          uint64_t(destination->origin.x) + size->width <= toWidth &&
                          uint64_t(source->origin.y) + size->height <= from->Height(source->mipLevel) &&
                          uint64_t(destination->origin.y) + size->height <= to->Height(destination->mipLevel);
        // When the rectangle does not fit, the loop does not start: nothing is copied, but the
        // call is still logged.
        for (uint32_t z = 0; fits && z < size->depthOrArrayLayers; ++z)
        {
            std::vector<uint8_t>* in = from->Image(source->mipLevel, source->origin.z + z);
            std::vector<uint8_t>* out = to->Image(destination->mipLevel, destination->origin.z + z);
            if (in == nullptr || out == nullptr)
                break;
            for (uint32_t y = 0; y < size->height; ++y)
            {
                // At width 8 with 4-byte texels, origin (2, 1) and y 1 read from ((1 + 1) * 8 + 2)
                // * 4 = 72. The target has its own width, so its offset is worked out separately.
                const uint64_t at = ((uint64_t(source->origin.y) + y) * fromWidth + source->origin.x) * texel;
                const uint64_t put = ((uint64_t(destination->origin.y) + y) * toWidth + destination->origin.x) * texel;
                const uint64_t count = uint64_t(size->width) * texel;
                // Checked against the stored sizes once more before bytes move. memmove is used
                // because both sides may be the same image.
                if (at + count <= in->size() && put + count <= out->size())
                    std::memmove(out->data() + put, in->data() + at, count);
            }
        }
    }
    Log("wgpuCommandEncoderCopyTextureToTexture %ux%ux%u", size->width, size->height, size->depthOrArrayLayers);
}

FAKE_EXPORT void wgpuCommandEncoderWriteTimestamp(WGPUCommandEncoder, WGPUQuerySet, uint32_t index)
{
    // No time is taken and nothing is stored in the query set; only the index shows in the log.
    Log("wgpuCommandEncoderWriteTimestamp %u", index);
}

FAKE_EXPORT void wgpuCommandEncoderResolveQuerySet(WGPUCommandEncoder, WGPUQuerySet, uint32_t first, uint32_t count,
                                                   WGPUBuffer, uint64_t offset)
{
    // The destination buffer keeps its bytes, so a test that wants query results has to put them
    // there through wgpuFakeBufferBytes.
    Log("wgpuCommandEncoderResolveQuerySet %u %u %llu", first, count, static_cast<unsigned long long>(offset));
}

FAKE_EXPORT void wgpuCommandEncoderPushDebugGroup(WGPUCommandEncoder, WGPUStringView label)
{
    // The label need not end in a zero, so its length is passed as the precision. WGPU_STRLEN
    // turns into -1 as an int, which printf treats as no precision and reads up to the terminator.
    Log("wgpuCommandEncoderPushDebugGroup %.*s", static_cast<int>(label.length), label.data);
}

FAKE_EXPORT void wgpuCommandEncoderPopDebugGroup(WGPUCommandEncoder) { Log("wgpuCommandEncoderPopDebugGroup"); }

FAKE_EXPORT void wgpuCommandEncoderInsertDebugMarker(WGPUCommandEncoder, WGPUStringView label)
{
    Log("wgpuCommandEncoderInsertDebugMarker %.*s", static_cast<int>(label.length), label.data);
}

// --- passes and bundles: logged only ---

#define FAKE_PASS_COMMON(Pass, Handle)                                                                                 \
    FAKE_EXPORT void wgpu##Pass##SetBindGroup(WGPU##Handle, uint32_t index, WGPUBindGroup, size_t count, const uint32_t*) \
    {                                                                                                                  \
        Log("wgpu" #Pass "SetBindGroup %u offsets=%zu", index, count);                                                 \
    }

FAKE_EXPORT void wgpuRenderPassEncoderSetPipeline(WGPURenderPassEncoder, WGPURenderPipeline)
{
    Log("wgpuRenderPassEncoderSetPipeline");
}
// Bind groups are logged by index and number of dynamic offsets; the offset values are not
// recorded.
FAKE_PASS_COMMON(RenderPassEncoder, RenderPassEncoder)
FAKE_PASS_COMMON(ComputePassEncoder, ComputePassEncoder)
FAKE_PASS_COMMON(RenderBundleEncoder, RenderBundleEncoder)

FAKE_EXPORT void wgpuRenderPassEncoderSetVertexBuffer(WGPURenderPassEncoder, uint32_t slot, WGPUBuffer, uint64_t offset,
                                                      uint64_t size)
{
    Log("wgpuRenderPassEncoderSetVertexBuffer %u %llu size=%llu", slot, static_cast<unsigned long long>(offset),
        static_cast<unsigned long long>(size));
}
FAKE_EXPORT void wgpuRenderPassEncoderSetIndexBuffer(WGPURenderPassEncoder, WGPUBuffer, WGPUIndexFormat format,
                                                     uint64_t offset, uint64_t)
{
    Log("wgpuRenderPassEncoderSetIndexBuffer format=%u %llu", format, static_cast<unsigned long long>(offset));
}
FAKE_EXPORT void wgpuRenderPassEncoderSetViewport(WGPURenderPassEncoder, float x, float y, float width, float height,
                                                  float minDepth, float maxDepth)
{
    // %g drops trailing zeros, so a full 640 by 480 viewport reads "0 0 640 480 0 1" in the log.
    Log("wgpuRenderPassEncoderSetViewport %g %g %g %g %g %g", static_cast<double>(x), static_cast<double>(y),
        static_cast<double>(width), static_cast<double>(height), static_cast<double>(minDepth),
        static_cast<double>(maxDepth));
}
FAKE_EXPORT void wgpuRenderPassEncoderSetScissorRect(WGPURenderPassEncoder, uint32_t x, uint32_t y, uint32_t width,
                                                     uint32_t height)
{
    Log("wgpuRenderPassEncoderSetScissorRect %u %u %u %u", x, y, width, height);
}
FAKE_EXPORT void wgpuRenderPassEncoderSetBlendConstant(WGPURenderPassEncoder, const WGPUColor* color)
{
    Log("wgpuRenderPassEncoderSetBlendConstant %g %g %g %g", color->r, color->g, color->b, color->a);
}
FAKE_EXPORT void wgpuRenderPassEncoderSetStencilReference(WGPURenderPassEncoder, uint32_t reference)
{
    Log("wgpuRenderPassEncoderSetStencilReference %u", reference);
}
FAKE_EXPORT void wgpuRenderPassEncoderDraw(WGPURenderPassEncoder, uint32_t vertexCount, uint32_t instanceCount,
                                           uint32_t firstVertex, uint32_t firstInstance)
{
    // The numbers keep the order of the parameters, so one plain triangle reads "3 1 0 0".
    Log("wgpuRenderPassEncoderDraw %u %u %u %u", vertexCount, instanceCount, firstVertex, firstInstance);
}
FAKE_EXPORT void wgpuRenderPassEncoderDrawIndexed(WGPURenderPassEncoder, uint32_t indexCount, uint32_t instanceCount,
                                                  uint32_t firstIndex, int32_t baseVertex, uint32_t firstInstance)
{
    // The base vertex is the one signed value here and may be negative, hence %d.
    Log("wgpuRenderPassEncoderDrawIndexed %u %u %u %d %u", indexCount, instanceCount, firstIndex, baseVertex,
        firstInstance);
}
FAKE_EXPORT void wgpuRenderPassEncoderDrawIndirect(WGPURenderPassEncoder, WGPUBuffer, uint64_t offset)
{
    Log("wgpuRenderPassEncoderDrawIndirect %llu", static_cast<unsigned long long>(offset));
}
FAKE_EXPORT void wgpuRenderPassEncoderDrawIndexedIndirect(WGPURenderPassEncoder, WGPUBuffer, uint64_t offset)
{
    Log("wgpuRenderPassEncoderDrawIndexedIndirect %llu", static_cast<unsigned long long>(offset));
}
FAKE_EXPORT void wgpuRenderPassEncoderExecuteBundles(WGPURenderPassEncoder, size_t count, const WGPURenderBundle*)
{
    // One entry per call, so a test can see how bundles were grouped and not only how many ran.
    // The commands recorded in the bundles are not replayed into the log.
    State().bundleBatches.push_back(count);
    Log("wgpuRenderPassEncoderExecuteBundles %zu", count);
}
FAKE_EXPORT void wgpuRenderPassEncoderBeginOcclusionQuery(WGPURenderPassEncoder, uint32_t index)
{
    Log("wgpuRenderPassEncoderBeginOcclusionQuery %u", index);
}
FAKE_EXPORT void wgpuRenderPassEncoderEndOcclusionQuery(WGPURenderPassEncoder)
{
    Log("wgpuRenderPassEncoderEndOcclusionQuery");
}
FAKE_EXPORT void wgpuRenderPassEncoderEnd(WGPURenderPassEncoder) { Log("wgpuRenderPassEncoderEnd"); }
FAKE_EXPORT void wgpuRenderPassEncoderSetImmediates(WGPURenderPassEncoder, uint32_t offset, const void*, size_t size)
{
    // Offset and size are logged but the bytes are not kept, so a test cannot compare the values
    // themselves.
    Log("wgpuRenderPassEncoderSetImmediates %u %zu", offset, size);
}

FAKE_EXPORT void wgpuComputePassEncoderSetPipeline(WGPUComputePassEncoder, WGPUComputePipeline)
{
    Log("wgpuComputePassEncoderSetPipeline");
}
FAKE_EXPORT void wgpuComputePassEncoderDispatchWorkgroups(WGPUComputePassEncoder, uint32_t x, uint32_t y, uint32_t z)
{
    // No shader runs, so buffers and textures hold the same bytes after a dispatch as before it.
    Log("wgpuComputePassEncoderDispatchWorkgroups %u %u %u", x, y, z);
}
FAKE_EXPORT void wgpuComputePassEncoderDispatchWorkgroupsIndirect(WGPUComputePassEncoder, WGPUBuffer, uint64_t offset)
{
    Log("wgpuComputePassEncoderDispatchWorkgroupsIndirect %llu", static_cast<unsigned long long>(offset));
}
FAKE_EXPORT void wgpuComputePassEncoderEnd(WGPUComputePassEncoder) { Log("wgpuComputePassEncoderEnd"); }
FAKE_EXPORT void wgpuComputePassEncoderSetImmediates(WGPUComputePassEncoder, uint32_t offset, const void*, size_t size)
{
    Log("wgpuComputePassEncoderSetImmediates %u %zu", offset, size);
}

FAKE_EXPORT void wgpuRenderBundleEncoderSetPipeline(WGPURenderBundleEncoder, WGPURenderPipeline)
{
    Log("wgpuRenderBundleEncoderSetPipeline");
}
FAKE_EXPORT void wgpuRenderBundleEncoderSetVertexBuffer(WGPURenderBundleEncoder, uint32_t slot, WGPUBuffer,
                                                        uint64_t offset, uint64_t size)
{
    // Named apart from the render pass call, so the log shows whether a draw's state went into a
    // bundle or directly into the pass.
    Log("wgpuRenderBundleEncoderSetVertexBuffer %u %llu size=%llu", slot, static_cast<unsigned long long>(offset),
        static_cast<unsigned long long>(size));
}
FAKE_EXPORT void wgpuRenderBundleEncoderSetIndexBuffer(WGPURenderBundleEncoder, WGPUBuffer, WGPUIndexFormat format,
                                                       uint64_t offset, uint64_t)
{
    Log("wgpuRenderBundleEncoderSetIndexBuffer format=%u %llu", format, static_cast<unsigned long long>(offset));
}
FAKE_EXPORT void wgpuRenderBundleEncoderDraw(WGPURenderBundleEncoder, uint32_t vertexCount, uint32_t instanceCount,
                                             uint32_t firstVertex, uint32_t firstInstance)
{
    Log("wgpuRenderBundleEncoderDraw %u %u %u %u", vertexCount, instanceCount, firstVertex, firstInstance);
}
FAKE_EXPORT void wgpuRenderBundleEncoderDrawIndexed(WGPURenderBundleEncoder, uint32_t indexCount, uint32_t instanceCount,
                                                    uint32_t firstIndex, int32_t baseVertex, uint32_t firstInstance)
{
    Log("wgpuRenderBundleEncoderDrawIndexed %u %u %u %d %u", indexCount, instanceCount, firstIndex, baseVertex,
        firstInstance);
}
FAKE_EXPORT void wgpuRenderBundleEncoderDrawIndirect(WGPURenderBundleEncoder, WGPUBuffer, uint64_t offset)
{
    Log("wgpuRenderBundleEncoderDrawIndirect %llu", static_cast<unsigned long long>(offset));
}
FAKE_EXPORT void wgpuRenderBundleEncoderDrawIndexedIndirect(WGPURenderBundleEncoder, WGPUBuffer, uint64_t offset)
{
    Log("wgpuRenderBundleEncoderDrawIndexedIndirect %llu", static_cast<unsigned long long>(offset));
}
#if !FAKE_WEBGPU_LACKS_BUNDLE_IMMEDIATES
// Left out of the library when FAKE_WEBGPU_LACKS_BUNDLE_IMMEDIATES is set, so looking the name up
// there fails and the caller has to manage without it.
FAKE_EXPORT void wgpuRenderBundleEncoderSetImmediates(WGPURenderBundleEncoder, uint32_t offset, const void*, size_t size)
{
    Log("wgpuRenderBundleEncoderSetImmediates %u %zu", offset, size);
}
#endif

// --- queue ---

FAKE_EXPORT void wgpuQueueSubmit(WGPUQueue, size_t count, const WGPUCommandBuffer*)
{
    // One entry per submit, holding its number of command buffers. Nothing is executed here, since
    // copies and clears took effect while they were recorded.
    State().submitCounts.push_back(count);
    Log("wgpuQueueSubmit %zu", count);
}

FAKE_EXPORT WGPUSubmissionIndex wgpuQueueSubmitForIndex(WGPUQueue, size_t count, const WGPUCommandBuffer*)
{
    State().submitCounts.push_back(count);
    Log("wgpuQueueSubmitForIndex %zu", count);
    // Returns the number before counting up: from 5, this call gives 5 and the next one 6. The
    // same numbers turn up in polledIndices when a caller polls for them.
    return State().nextSubmission++;
}

FAKE_EXPORT WGPUFuture wgpuQueueOnSubmittedWorkDone(WGPUQueue, WGPUQueueWorkDoneCallbackInfo callbackInfo)
{
    Log("wgpuQueueOnSubmittedWorkDone");
    // Completion depends on event pumps alone and not on polling. A negative workDoneAt plays a
    // GPU that never finishes; otherwise the status is success.
    Queue(State().workDoneAt < 0 ? -1 : State().workDoneAt, [callbackInfo]() {
        callbackInfo.callback(WGPUQueueWorkDoneStatus_Success, WGPUStringView{nullptr, WGPU_STRLEN},
                              callbackInfo.userdata1, callbackInfo.userdata2);
    });
    return WGPUFuture{3};
}

// Deleting the queue here would free it twice, because wgpuDeviceRelease deletes it as well.
FAKE_EXPORT void wgpuQueueRelease(WGPUQueue) { Log("wgpuQueueRelease"); }

// One nanosecond per tick, so timestamp differences need no scaling in tests.
FAKE_EXPORT float wgpuQueueGetTimestampPeriod(WGPUQueue) { return 1.0f; }

// --- surfaces ---

FAKE_EXPORT void wgpuSurfaceConfigure(WGPUSurface, const WGPUSurfaceConfiguration* config)
{
    // Also feeds wgpuSurfaceGetCurrentTexture, which gives its image the format saved here.
    State().lastSurfaceConfiguration = *config;
    Log("wgpuSurfaceConfigure %ux%u format=%u present=%u usage=0x%llx", config->width, config->height, config->format,
        config->presentMode, static_cast<unsigned long long>(config->usage));
}

FAKE_EXPORT WGPUStatus wgpuSurfaceGetCapabilities(WGPUSurface, WGPUAdapter, WGPUSurfaceCapabilities* capabilities)
{
    FakeWebGpuControl& state = State();
    Log("wgpuSurfaceGetCapabilities");
    // On failure the caller's structure is untouched and nothing is allocated, so there is nothing
    // to free.
    if (state.surfaceCapabilitiesStatus != WGPUStatus_Success)
        return state.surfaceCapabilitiesStatus;
    // The lists are copies the caller owns until wgpuSurfaceCapabilitiesFreeMembers. The spare
    // slot keeps the arrays non-empty and is not counted, so a scripted empty list still reports
    // zero formats.
    WGPUTextureFormat* formats = new WGPUTextureFormat[state.surfaceFormats.size() + 1];
    std::copy(state.surfaceFormats.begin(), state.surfaceFormats.end(), formats);
    WGPUPresentMode* modes = new WGPUPresentMode[state.surfacePresentModes.size() + 1];
    std::copy(state.surfacePresentModes.begin(), state.surfacePresentModes.end(), modes);
    capabilities->usages = state.surfaceUsages;
    capabilities->formatCount = state.surfaceFormats.size();
    capabilities->formats = formats;
    capabilities->presentModeCount = state.surfacePresentModes.size();
    capabilities->presentModes = modes;
    return WGPUStatus_Success;
}

FAKE_EXPORT void wgpuSurfaceCapabilitiesFreeMembers(WGPUSurfaceCapabilities capabilities)
{
    // Both arrays come from new[] in wgpuSurfaceGetCapabilities. Null pointers are accepted, as in
    // a zeroed structure.
    delete[] capabilities.formats;
    delete[] capabilities.presentModes;
}

FAKE_EXPORT void wgpuSurfaceUnconfigure(WGPUSurface surface)
{
    // Only a surface is unconfigured; a call without one is a caller's fault and counts for nothing.
    if (surface != nullptr)
        Log("wgpuSurfaceUnconfigure");
}

FAKE_EXPORT void wgpuSurfaceGetCurrentTexture(WGPUSurface, WGPUSurfaceTexture* surfaceTexture)
{
    FakeWebGpuControl& state = State();
    Log("wgpuSurfaceGetCurrentTexture");
    // The image is handed over whatever the status says, so a caller has to release it after a
    // failed acquire too.
    surfaceTexture->status = state.surfaceTextureStatus;
    WGPUTexture texture = new WGPUTextureImpl();
    // Takes the scripted size rather than the configured one, which lets a test play a window that
    // changed size in between.
    texture->desc.size = WGPUExtent3D{state.surfaceWidth, state.surfaceHeight, 1};
    // No bytes are set up for this image, since texelBytes stays 0: clears and copies aimed at it
    // change nothing.
    texture->desc.format = state.lastSurfaceConfiguration.format;
    surfaceTexture->texture = texture;
}

FAKE_EXPORT WGPUStatus wgpuSurfacePresent(WGPUSurface)
{
    Log("wgpuSurfacePresent");
    // The image is not touched by presenting; the caller still holds it and has to release it.
    return State().presentStatus;
}

// Every entry point has the type the backend calls it with.
#define FAKE_CHECK_TYPE(name, result, parameters)                                                                      \
    static_assert(std::is_same_v<decltype(&wgpu##name), PFN_wgpu##name>, "wgpu" #name);
// (checked in the complete build; the lacking one leaves one out)
#if !FAKE_WEBGPU_LACKS_BUNDLE_IMMEDIATES
WEBGPU_ENTRY_POINTS(FAKE_CHECK_TYPE)
#endif
