/*
 * Builds the graphics device from a backend and runs the acquire and present cycle of each window
 * on it. A window keeps a command pool, a fence and a fence value for each frame in flight, all
 * indexed by the device's frame index. Acquire waits for the slot's last submission, takes a swap
 * chain image and opens an encoder; Present finishes that encoder and submits it with a raised
 * fence value. Neither of them moves the frame index, so the frame loop has to call AdvanceFrame
 * itself. Swap chain trouble is kept as a rebuild mark that Resize or the next Acquire acts on.
 */
#include "Rhi/GraphicsDevice.h"

#include "Core/Profiler/Profiler.h"
#include "Rhi/Interfaces.h"
#include "Rhi/Messages.h"

#include <utility>

namespace rhi
{
    namespace
    {
        using DeviceResult = core::Result<core::UniquePtr<GraphicsDevice>>;
        using WindowResult = core::Result<core::UniquePtr<RenderWindow>>;

        // The two arrays are walked separately because their lengths can differ after a partly
        // failed CreateRenderWindow. The GPU must no longer be using the slots: the window
        // destructor waits for idle first, and a window that failed to build has submitted
        // nothing.
        void DestroySlots(Device* device, core::Array<CommandPool*>& pools, core::Array<Fence*>& fences)
        {
            for (CommandPool*& pool : pools)
                device->destroyCommandPool(&pool);
            for (Fence*& fence : fences)
                device->destroyFence(&fence);
            pools.Clear();
            fences.Clear();
        }
    } // namespace

    // --- GraphicsDevice ---

    DeviceResult GraphicsDevice::FromBackend(Backend* backend, u32 framesInFlight, const DeviceLimits& requested)
    {
        // The backend belongs to this function from here on: each later failure destroys it, so
        // the caller must not release it again.
        if (backend == nullptr)
        {
            RhiLogErrorText("GraphicsDevice::FromBackend: null backend (creation failed)");
            return ErrorCode::Unknown;
        }
        Span<Adapter* const> adapters = backend->enumerateAdapters();
        if (adapters.IsEmpty() || adapters[0] == nullptr)
        {
            RhiLogErrorText("GraphicsDevice::FromBackend: no adapters enumerated");
            backend->destroy();
            return ErrorCode::Unknown;
        }
        // The first adapter is taken without comparing it with the others, so the backend's
        // enumeration order decides which GPU is used.
        Adapter* adapter = adapters[0];

        DeviceDesc desc;
        desc.requested = requested;
        // One graphics queue carries everything, window submissions and presents included.
        desc.graphicsQueueCount = 1;
        desc.computeQueueCount = 0;
        desc.transferQueueCount = 0;
        Device* device = nullptr;
        if (adapter->CreateDevice(desc, &device) != ErrorCode::Ok || device == nullptr)
        {
            RhiLogErrorText("GraphicsDevice::FromBackend: CreateDevice failed");
            backend->destroy();
            return ErrorCode::Unknown;
        }
        Queue* queue = device->GetQueue(QueueType::Graphics, 0);
        if (queue == nullptr)
        {
            RhiLogErrorText("GraphicsDevice::FromBackend: no graphics queue");
            // The device goes before the backend it came from, the same order as in the
            // destructor.
            device->destroy();
            backend->destroy();
            return ErrorCode::Unknown;
        }

        core::UniquePtr<GraphicsDevice> result =
            core::MakeUnique<GraphicsDevice>(core::DefaultAllocator(), backend, device, queue, framesInFlight);
        if (!result)
        {
            device->destroy();
            backend->destroy();
            return ErrorCode::Unknown;
        }
        result->m_adapterInfo = adapter->info();
        return DeviceResult(std::move(result));
    }

    // Zero frames in flight becomes 1, which keeps the modulo in AdvanceFrame defined and gives
    // each window at least one slot.
    GraphicsDevice::GraphicsDevice(Backend* backend, Device* device, Queue* queue, u32 framesInFlight)
        : m_backend(backend), m_device(device), m_queue(queue), m_framesInFlight(framesInFlight == 0 ? 1 : framesInFlight)
    {
    }

    // Render windows must be gone before this runs, since their destructor reaches the device
    // through this object.
    GraphicsDevice::~GraphicsDevice()
    {
        if (m_device != nullptr)
        {
            m_device->WaitIdle();
            m_device->destroy();
            m_device = nullptr;
        }
        if (m_backend != nullptr)
        {
            m_backend->destroy();
            m_backend = nullptr;
        }
    }

    // The index cycles through the slots: with 2 frames in flight it goes 0, 1, 0. A device shared
    // by several windows should advance once per frame, after all of them have presented.
    void GraphicsDevice::AdvanceFrame() { m_frameIndex = (m_frameIndex + 1) % m_framesInFlight; }

    // Yields both objects or neither: on failure both outputs are null and nothing stays
    // allocated. CreateRenderWindow uses it for the first swap chain and Acquire for a new one
    // after ReleaseSwapChain.
    bool GraphicsDevice::CreateWindowSwapChain(NativeWindow* window, const SwapChainSettings& settings, Surface** surface,
                                               SwapChain** swapChain)
    {
        *surface = nullptr;
        *swapChain = nullptr;
        if (window == nullptr)
            return false;
        NativeWindowHandle handle = window->NativeHandle();
        // Kinds outside 1 to 4 are passed to the backend as unknown rather than as raw numbers.
        u32 kind = handle.kind >= 1 && handle.kind <= 4 ? handle.kind : kWindowSystemUnknown;
        if (m_backend->createSurface(handle.window, handle.display, surface, kind) != ErrorCode::Ok || *surface == nullptr)
        {
            *surface = nullptr;
            return false;
        }

        SwapChainDesc desc;
        desc.width = window->PixelWidth();
        desc.height = window->PixelHeight();
        desc.format = settings.format;
        desc.presentMode = settings.presentMode;
        desc.imageCount = settings.imageCount;
        // Requests a second view format over the same images; Acquire hands that view out as
        // backbufferAlternateView.
        desc.alternateViewFormat = FormatSrgbTwin(settings.format);
        desc.preRotate = settings.preRotate;
        desc.label = "renderwindow";
        if (m_device->CreateSwapChain(*surface, desc, swapChain) == ErrorCode::Ok && *swapChain != nullptr)
            return true;
        *swapChain = nullptr;
        // The surface was made a moment ago and has no other owner yet, so it has to be released
        // here.
        m_device->DestroySurface(surface);
        *surface = nullptr;
        return false;
    }

    WindowResult GraphicsDevice::CreateRenderWindow(NativeWindow* window, const SwapChainSettings& settings)
    {
        Surface* surface = nullptr;
        SwapChain* swapChain = nullptr;
        if (!CreateWindowSwapChain(window, settings, &surface, &swapChain))
            return ErrorCode::Unknown;

        core::Array<CommandPool*> pools;
        core::Array<Fence*> fences;
        pools.Reserve(m_framesInFlight);
        fences.Reserve(m_framesInFlight);
        bool ok = true;
        // Stops at the first failure and leaves the arrays partly filled for the cleanup below. If
        // the fence of slot 1 fails, there are two pools and one fence.
        for (u32 slot = 0; slot < m_framesInFlight && ok; ++slot)
        {
            CommandPool* pool = nullptr;
            ok = m_device->createCommandPool(QueueType::Graphics, &pool) == ErrorCode::Ok && pool != nullptr;
            if (ok)
            {
                pools.PushBack(pool);
                Fence* fence = nullptr;
                // The fence starts at 0, and Acquire takes a recorded value of 0 to mean that the
                // slot has nothing to wait for.
                ok = m_device->createFence(0, &fence) == ErrorCode::Ok && fence != nullptr;
                if (ok)
                    fences.PushBack(fence);
            }
        }

        core::UniquePtr<RenderWindow> result;
        if (ok)
            result = core::MakeUnique<RenderWindow>(core::DefaultAllocator(), this, window, settings, surface, swapChain,
                                                    std::move(pools), std::move(fences), window->PixelWidth(),
                                                    window->PixelHeight());
        // An empty result covers a failed slot as well as a failed allocation of the window. The
        // swap chain is destroyed before the surface it was created on.
        if (!result)
        {
            DestroySlots(m_device, pools, fences);
            m_device->DestroySwapChain(&swapChain);
            m_device->DestroySurface(&surface);
            return ErrorCode::Unknown;
        }
        return WindowResult(std::move(result));
    }

    // --- RenderFrame ---

    void RenderFrame::BeginClearPass(f32 r, f32 g, f32 b, f32 a)
    {
        // Present clears the encoder, so beginning a pass on a presented frame leaves no pass, and
        // the matching EndPass does nothing.
        if (encoder == nullptr)
        {
            pass = nullptr;
            return;
        }
        RenderPassDesc desc;
        desc.colorAttachmentCount = 1;
        ColorAttachment& color = desc.colorAttachments[0];
        color.view = backbufferView;
        color.resolveTarget = nullptr;
        color.loadOp = LoadOp::Clear;
        color.storeOp = StoreOp::Store;
        color.clearColor[0] = r;
        color.clearColor[1] = g;
        color.clearColor[2] = b;
        color.clearColor[3] = a;
        desc.hasDepthStencil = false;
        pass = encoder->beginRenderPass(desc);
    }

    void RenderFrame::EndPass()
    {
        if (pass != nullptr)
            pass->End();
        // Clearing the pointer makes a second EndPass harmless, which lets Present call it whether
        // or not a pass is open.
        pass = nullptr;
    }

    void RenderFrame::Clear(f32 r, f32 g, f32 b, f32 a)
    {
        BeginClearPass(r, g, b, a);
        EndPass();
    }

    // --- RenderWindow ---

    RenderWindow::RenderWindow(GraphicsDevice* graphicsDevice, NativeWindow* window, const SwapChainSettings& settings,
                               Surface* surface, SwapChain* swapChain, core::Array<CommandPool*>&& pools,
                               core::Array<Fence*>&& fences, u32 width, u32 height)
        : m_graphicsDevice(graphicsDevice), m_window(window), m_settings(settings), m_surface(surface),
          m_swapChain(swapChain), m_pools(std::move(pools)), m_fences(std::move(fences)), m_width(width), m_height(height)
    {
        // Runs parallel to the fences: entry n is the value last submitted with fence n.
        m_fenceValues.Resize(m_fences.Size());
    }

    RenderWindow::~RenderWindow()
    {
        Device* device = m_graphicsDevice->device();
        // Command buffers and images may still be in use on the GPU, so nothing is destroyed
        // before it is idle.
        device->WaitIdle();
        DestroySlots(device, m_pools, m_fences);
        if (m_swapChain != nullptr)
            device->DestroySwapChain(&m_swapChain);
        if (m_surface != nullptr)
            device->DestroySurface(&m_surface);
    }

    // True means the swap chain really changed; false covers an unchanged size, a window without
    // pixels and a failed resize alike.
    bool RenderWindow::Resize()
    {
        if (m_swapChain == nullptr)
            return false;
        u32 pixelWidth = m_window->PixelWidth();
        u32 pixelHeight = m_window->PixelHeight();
        // A window without pixels keeps its swap chain (and its rebuild mark) until it has a size again.
        if (pixelWidth == 0 || pixelHeight == 0)
            return false;
        // With the rebuild mark set, even an unchanged size goes on, because an out-of-date swap
        // chain can need rebuilding at the same dimensions.
        if (pixelWidth == m_width && pixelHeight == m_height && !m_needsRebuild)
            return false;
        Device* device = m_graphicsDevice->device();
        device->WaitIdle();
        ErrorCode result = m_swapChain->resize(pixelWidth, pixelHeight);
        // On failure the mark stays set and the old size is kept, so the next call tries again.
        // Going from 800x600 to 1024x768 and failing leaves 800x600 recorded.
        m_needsRebuild = result != ErrorCode::Ok;
        if (m_needsRebuild)
            return false;
        m_width = pixelWidth;
        m_height = pixelHeight;
        return true;
    }

    // Callers must check valid before recording: each early return hands back a frame that was not
    // filled in, and Present ignores frames that are not valid.
    RenderFrame RenderWindow::Acquire()
    {
        RenderFrame frame;
        if (m_window->IsMinimized() || m_window->Width() == 0 || m_window->Height() == 0)
            return frame;

        Device* device = m_graphicsDevice->device();
        // After ReleaseSwapChain the surface and swap chain are made anew here, once the window
        // has a native handle again.
        if (m_swapChain == nullptr)
        {
            if (device->IsLost() || m_window->NativeHandle().window == nullptr)
                return frame;
            if (!m_graphicsDevice->CreateWindowSwapChain(m_window, m_settings, &m_surface, &m_swapChain))
                return frame;
            m_width = m_window->PixelWidth();
            m_height = m_window->PixelHeight();
        }
        if (device->IsLost())
            return frame;

        u32 slot = m_graphicsDevice->frameIndex();
        if (slot >= m_pools.Size())
            return frame;
        // The slot's pool is reset further down, which is allowed only when the GPU has finished
        // with its command buffers. With 2 frames in flight, the third frame returns to slot 0,
        // waits for value 1 and later submits value 2.
        if (m_fenceValues[slot] > 0)
        {
            core::ProfileScope scope("Render.Acquire.Fence");
            m_fences[slot]->wait(m_fenceValues[slot], ~u64(0));
        }
        if (m_needsRebuild)
        {
            Resize();
            // Still marked means the resize failed or the window has no pixels; the frame is
            // skipped and the next Acquire tries again.
            if (m_needsRebuild)
                return frame;
        }
        {
            core::ProfileScope scope("Render.Acquire.Image");
            ErrorCode result = m_swapChain->acquireNextImage();
            if (result != ErrorCode::Ok)
            {
                // Only an out-of-date result asks for a rebuild. Other errors just skip this
                // frame.
                m_needsRebuild = result == kSwapChainOutOfDate;
                return frame;
            }
        }

        CommandPool* pool = m_pools[slot];
        pool->Reset();
        CommandEncoder* encoder = nullptr;
        if (pool->createCommandEncoder(&encoder) != ErrorCode::Ok || encoder == nullptr)
        {
            // The image is acquired but nothing will present it: rebuild the swap chain before the next
            // acquire so that no image is left waiting with its acquire signalled.
            m_needsRebuild = true;
            return frame;
        }
        Texture* backbuffer = m_swapChain->currentTexture();
        // Starting from Undefined gives up the image's old contents, so the frame has to clear or
        // cover whatever it shows.
        encoder->textureBarrier(backbuffer, ResourceState::Undefined, ResourceState::RenderTarget);

        frame.valid = true;
        frame.window = this;
        frame.frameIndex = slot;
        frame.width = m_swapChain->width();
        frame.height = m_swapChain->height();
        frame.preRotation = m_swapChain->preRotation();
        // Rotations 1 and 3 swap the axes: a 1080x2400 swap chain with preRotation 1 has a logical
        // size of 2400x1080.
        bool turned = frame.preRotation == 1 || frame.preRotation == 3;
        frame.logicalWidth = turned ? frame.height : frame.width;
        frame.logicalHeight = turned ? frame.width : frame.height;
        frame.encoder = encoder;
        frame.pool = pool;
        frame.backbuffer = backbuffer;
        frame.backbufferView = m_swapChain->currentTextureView();
        frame.backbufferAlternateView = m_swapChain->currentAlternateView();
        frame.pass = nullptr;
        return frame;
    }

    void RenderWindow::Present(RenderFrame& frame)
    {
        // Presenting the same frame twice stops here, since the first call sets its encoder to
        // null. A swap chain released between Acquire and Present is caught as well.
        if (!frame.valid || frame.window != this || frame.encoder == nullptr || m_swapChain == nullptr)
            return;
        u32 slot = frame.frameIndex;
        if (slot >= m_pools.Size())
            return;
        // A pass left open by the application is closed so the command buffer can be finished.
        frame.EndPass();
        frame.encoder->textureBarrier(frame.backbuffer, ResourceState::RenderTarget, ResourceState::Present);
        CommandBuffer* commandBuffer = frame.encoder->finish();
        // Raised before the submit so that the fence signals exactly the value the next Acquire of
        // this slot will wait for.
        m_fenceValues[slot] += 1;
        Queue* queue = m_graphicsDevice->queue();
        queue->submitFrameNoWait(Span<CommandBuffer* const>(&commandBuffer, 1), m_swapChain, m_fences[slot],
                                 m_fenceValues[slot]);
        // The work is already submitted, so an out-of-date result is only noted; the rebuild
        // happens in Resize or the next Acquire.
        if (m_swapChain->present(queue) == kSwapChainOutOfDate)
            m_needsRebuild = true;
        m_pools[slot]->destroyCommandEncoder(&frame.encoder);
        frame.encoder = nullptr;
    }

    // Drops only the swap chain and its surface. Pools, fences and fence values stay, so Acquire
    // can resume with the same slots, and until then Resize returns false.
    void RenderWindow::ReleaseSwapChain()
    {
        if (m_swapChain == nullptr)
            return;
        Device* device = m_graphicsDevice->device();
        device->WaitIdle();
        device->DestroySwapChain(&m_swapChain);
        if (m_surface != nullptr)
            device->DestroySurface(&m_surface);
        m_swapChain = nullptr;
        m_surface = nullptr;
    }
} // namespace rhi
