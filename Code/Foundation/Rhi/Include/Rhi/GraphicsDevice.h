#pragma once
// The graphics device the engine holds for the whole run, its render windows and their frames,
// and the backend choice that makes it.

#include "Core/Containers/Array.h"
#include "Core/Memory/Allocator.h"
#include "Core/Result.h"
#include "Rhi/PipelineTypes.h"

namespace rhi
{
    class Backend;
    class Device;
    class Queue;
    class Surface;
    class SwapChain;
    class CommandPool;
    class CommandEncoder;
    class RenderPassEncoder;
    class Fence;
    class RenderWindow;

    // The graphics APIs a device can be made on (one byte).
    enum class BackendKind : u8
    {
        Vulkan = 0,
        DX12 = 1,
        Null = 2,
        WebGPU = 3,
    };

    // "Vulkan", "DX12", "Null", "WebGPU"; "?" for any other value.
    const char* BackendKindName(BackendKind kind);

    // How the player asks for its device.
    struct GraphicsDeviceOptions
    {
        BackendKind backend = BackendKind::Vulkan;
        bool validation = false;
        u32 framesInFlight = 2;
        DeviceLimits requested;
    };

    // Creates one initialised backend with `allocator`; Ok with the backend in `out`, or a failure and null.
    using BackendCreator = ErrorCode (*)(const GraphicsDeviceOptions& options, Backend** out, core::Allocator* allocator);

    // The creation function and compiled-in flag of each backend kind, indexed by the kind's value.
    struct BackendCreatorTable
    {
        BackendCreator creators[4] = {};
        bool compiledIn[4] = {};
        // Compiled in, but this platform lacks what the backend needs to serve (it is still tried).
        bool unservedHere[4] = {};
    };

    // The table in use: the built-in one unless replaced.
    const BackendCreatorTable& GetBackendCreators();
    // Replaces the table (copied); null restores the built-in one. Not synchronised: call before devices are made.
    void SetBackendCreators(const BackendCreatorTable* table);
    // True when the table marks the kind compiled in; false for values outside 0-3.
    bool IsBackendCompiledIn(BackendKind kind);
    // True when the kind is compiled in and the table does not mark it unserved on this platform.
    bool CanBackendServeHere(BackendKind kind);
    // Creates one backend of a kind through the table with the default allocator; reports a failed creation.
    bool CreateBackendOfKind(BackendKind kind, const GraphicsDeviceOptions& options, Backend** out);

    // Window systems of a native window handle.
    inline constexpr u8 kWindowSystemUnknown = 0;
    inline constexpr u8 kWindowSystemWin32 = 1;
    inline constexpr u8 kWindowSystemX11 = 2;
    inline constexpr u8 kWindowSystemWayland = 3;

    // A native window: its window system, the display/instance handle and the window handle.
    struct NativeWindowHandle
    {
        u8 kind = kWindowSystemUnknown;
        void* display = nullptr;
        void* window = nullptr;
    };

    // What a render window reads of an operating-system window. Implemented by the host's shell.
    class NativeWindow
    {
    public:
        virtual ~NativeWindow() = default;
        virtual NativeWindowHandle NativeHandle() = 0;
        // Logical size.
        virtual u32 Width() = 0;
        virtual u32 Height() = 0;
        // Size in pixels (the logical size when the pixel size is not known).
        virtual u32 PixelWidth() = 0;
        virtual u32 PixelHeight() = 0;
        virtual bool IsMinimized() = 0;
    };

    // What the application asks of every window's swap chain.
    struct SwapChainSettings
    {
        TextureFormat format = TextureFormat::BGRA8UnormSrgb;
        PresentMode presentMode = PresentMode::Fifo;
        u32 imageCount = 3;
        bool preRotate = false;
    };

    // One acquired frame of one render window; when `valid` is false every other member is zero.
    struct RenderFrame
    {
        bool valid = false;
        RenderWindow* window = nullptr;
        u32 frameIndex = 0;
        u32 width = 0, height = 0;
        u32 preRotation = 0;
        // The size as the user sees it: width and height exchanged for pre-rotation 1 or 3.
        u32 logicalWidth = 0, logicalHeight = 0;
        CommandEncoder* encoder = nullptr;
        CommandPool* pool = nullptr;
        Texture* backbuffer = nullptr;
        TextureView* backbufferView = nullptr;
        TextureView* backbufferAlternateView = nullptr;
        RenderPassEncoder* pass = nullptr;

        // Begins a pass clearing the back buffer to the colour; stores it in `pass` (null without encoder).
        void BeginClearPass(f32 r, f32 g, f32 b, f32 a);
        // Ends `pass` when there is one.
        void EndPass();
        // Clears the back buffer to one colour.
        void Clear(f32 r, f32 g, f32 b, f32 a);
    };

    // The backend, the chosen adapter, the device, its graphics queue and the frame-in-flight slot.
    class GraphicsDevice
    {
    public:
        // Builds the device on the backend's first adapter; owns the backend in every case.
        static core::Result<core::UniquePtr<GraphicsDevice>> FromBackend(Backend* backend, u32 framesInFlight,
                                                                         const DeviceLimits& requested);

        GraphicsDevice(Backend* backend, Device* device, Queue* queue, u32 framesInFlight);
        GraphicsDevice(const GraphicsDevice&) = delete;
        GraphicsDevice& operator=(const GraphicsDevice&) = delete;
        // Waits for the device, destroys it, then the backend. Every render window must be gone.
        ~GraphicsDevice();

        Backend* backend() const { return m_backend; }
        const AdapterInfo& adapterInfo() const { return m_adapterInfo; }
        Device* device() const { return m_device; }
        Queue* queue() const { return m_queue; }
        u32 framesInFlight() const { return m_framesInFlight; }
        u32 frameIndex() const { return m_frameIndex; }

        // Moves to the next frame slot.
        void AdvanceFrame();
        // A render window for a native window (borrowed; must outlive the render window).
        core::Result<core::UniquePtr<RenderWindow>> CreateRenderWindow(NativeWindow* window,
                                                                        const SwapChainSettings& settings);
        // Makes a window's surface and swap chain; false (both null) on failure.
        bool CreateWindowSwapChain(NativeWindow* window, const SwapChainSettings& settings, Surface** surface,
                                   SwapChain** swapChain);

    private:
        Backend* m_backend;
        AdapterInfo m_adapterInfo;
        Device* m_device;
        Queue* m_queue;
        u32 m_framesInFlight;
        u32 m_frameIndex = 0;
    };

    // An operating-system window bound to a surface, a swap chain and one command pool and fence per frame slot.
    class RenderWindow
    {
    public:
        RenderWindow(GraphicsDevice* graphicsDevice, NativeWindow* window, const SwapChainSettings& settings,
                     Surface* surface, SwapChain* swapChain, core::Array<CommandPool*>&& pools,
                     core::Array<Fence*>&& fences, u32 width, u32 height);
        RenderWindow(const RenderWindow&) = delete;
        RenderWindow& operator=(const RenderWindow&) = delete;
        // Waits for the device and destroys the pools, fences, swap chain and surface.
        ~RenderWindow();

        // Follows the window's pixel size; true when the swap chain was resized now.
        bool Resize();
        // Waits for the frame slot, takes the next image and opens an encoder; invalid when the window is skipped.
        RenderFrame Acquire();
        // Closes, submits and presents an acquired frame.
        void Present(RenderFrame& frame);
        // Destroys the swap chain and the surface; the next Acquire makes them again.
        void ReleaseSwapChain();

        GraphicsDevice* graphicsDevice() const { return m_graphicsDevice; }
        NativeWindow* window() const { return m_window; }
        const SwapChainSettings& settings() const { return m_settings; }
        Surface* surface() const { return m_surface; }
        SwapChain* swapChain() const { return m_swapChain; }
        bool needsRebuild() const { return m_needsRebuild; }
        u32 width() const { return m_width; }
        u32 height() const { return m_height; }
        // The value the slot's fence was last asked to reach.
        u64 fenceValue(u32 slot) const { return slot < m_fenceValues.Size() ? m_fenceValues[slot] : 0; }

    private:
        GraphicsDevice* m_graphicsDevice;
        NativeWindow* m_window;
        SwapChainSettings m_settings;
        Surface* m_surface;
        SwapChain* m_swapChain;
        bool m_needsRebuild = false;
        core::Array<CommandPool*> m_pools;
        core::Array<Fence*> m_fences;
        core::Array<u64> m_fenceValues;
        u32 m_width;
        u32 m_height;
    };

    // The player's device: the null device when asked for, else the requested backend with fallbacks,
    // wrapped in the validation layer on request. Error Unknown when nothing works.
    core::Result<core::UniquePtr<GraphicsDevice>> CreateGraphicsDevice(const GraphicsDeviceOptions& options);
} // namespace rhi
