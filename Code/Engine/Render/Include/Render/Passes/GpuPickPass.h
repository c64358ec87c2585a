#pragma once
// GpuPickPass: which entities are drawn in a rectangle of a view, found on the GPU. A caller asks
// with a view key and a pixel rectangle and gets an id; in a later frame the composer draws only
// that rectangle of the view into a small RG32Uint id target ((entity index + 1, generation) per
// pixel, 0 for nothing) and copies it into a CPU-readable buffer; once the GPU is done with that
// frame the ids are read back into a list of distinct entities, collected with the id. Frames
// without pending requests cost nothing. Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Math/Float4x4.h"
#include "Core/Memory/Allocator.h"
#include "Render/Compose/PassInterfaces.h"
#include "Render/Core/RenderObjects.h"

namespace rhi
{
    class Buffer;
    class Device;
    class RenderPassEncoder;
} // namespace rhi

namespace render
{
    class RenderGraph;
    class RenderView;

    enum class PickState : u8
    {
        Free = 0,
        Pending = 1,
        InFlight = 2,
        Done = 3,
    };

    // An entity handle as the id target holds it.
    struct PickHit
    {
        u32 index = 0;
        u32 generation = 0;
        friend bool operator==(const PickHit& a, const PickHit& b) { return a.index == b.index && a.generation == b.generation; }
    };

    struct PickRect
    {
        i32 x = 0;
        i32 y = 0;
        u32 width = 0;
        u32 height = 0;
    };

    struct PickResult
    {
        u32 id = 0;
        core::Array<PickHit> hits;
        bool ok = false;
    };

    // Draws the view's items again with `cropViewProjection` in place of the view's own, into the
    // pick target (RG32Uint colour, the renderer's depth format, one sample).
    using PickIdsCallback = void (*)(void* context, rhi::RenderPassEncoder* pass, const core::Float4x4& cropViewProjection,
                                      const PickRect& rect, const RenderView* view);

    class GpuPickPass final : public PickPass
    {
    public:
        // Pending requests older than this many updates expire.
        static constexpr u32 kMaxPendingAge = 32;

        explicit GpuPickPass(const RenderObjectArgs& args);
        GpuPickPass(core::Allocator* allocator, rhi::Device* device, u32 framesInFlight);
        ~GpuPickPass() override;
        GpuPickPass(const GpuPickPass&) = delete;
        GpuPickPass& operator=(const GpuPickPass&) = delete;

        void SetDestroyQueue(DeferredDestroyQueue* queue) override { m_destroyQueue = queue; }

        // ---- the composer's interface
        u32 ActiveRequestCount() const override { return CountPending(); }
        bool HasActiveRequest(u64 viewKey) const override { return CountPendingFor(viewKey) != 0; }
        // Update with the frame's slot.
        void BeginFrame(u32 frameIndex) override { Update(frameIndex % m_framesInFlight); }
        // Declare with the composer's own pick-id drawing.
        void Declare(RenderGraph& graph, u64 viewKey, const ViewConstants& constants, u32 width, u32 height, u32 depthFormat,
                     u32 frameIndex, PickDrawCallback draw, SceneFrameComposer* composer, const RenderView* view) override;

        // A new request; ids run from 1 and skip 0 when they wrap. The rectangle is clipped when drawn.
        u32 Request(u64 viewKey, const PickRect& rect);
        bool IsPending(u32 id) const;
        // Moves a finished result out and frees its record; false for unknown, pending or in-flight ids.
        bool TakeResult(u32 id, PickResult& out);
        // Frees the key's requests; one in flight keeps its readback and frees itself afterwards.
        void Cancel(u64 viewKey);
        u32 CountPending() const;
        u32 CountPendingFor(u64 viewKey) const;
        // At the start of every frame with its frame slot: ages pending requests and reads back the
        // ones whose frame the GPU has finished.
        void Update(u32 frameSlot);
        // Declares the id and readback passes of every pending request of the view; the number drawn.
        u32 DeclareRequests(RenderGraph& graph, u64 viewKey, const core::Float4x4& view, const core::Float4x4& projection,
                    u32 viewportWidth, u32 viewportHeight, u32 depthFormat, u32 frameSlot, PickIdsCallback callback,
                    void* context, const RenderView* renderView);
        // Destroys every readback buffer at once and forgets every record.
        void ReleaseAll();

        // 8 bytes per pixel rounded up to 256.
        static u32 RowPitch(u32 width) { return (width * 8u + 255u) & ~255u; }
        // The part of `rect` inside W x H; false (rect unchanged) when nothing is left.
        static bool ClipRect(PickRect& rect, u32 width, u32 height);
        // P x M, where M maps the rectangle's part of clip space onto all of it.
        static core::Float4x4 CropProjection(const core::Float4x4& projection, const PickRect& rect, u32 width, u32 height);
        // The distinct hits of a readback, in order of first appearance.
        static void DecodeIds(const u8* data, u32 width, u32 height, u32 pitch, core::Array<PickHit>& hits);

        usize RecordCount() const { return m_requests.Size(); }
        PickState StateOf(u32 id) const;
        u64 ReadbackSizeOf(u32 id) const;
        rhi::Buffer* ReadbackOf(u32 id) const;
        u32 NextId() const { return m_nextId; }
        void SetNextIdForTesting(u32 id) { m_nextId = id; }

    private:
        struct Request_
        {
            PickState state = PickState::Free;
            u32 id = 0;
            u64 viewKey = 0;
            PickRect rect;
            rhi::Buffer* readback = nullptr;
            u64 readbackSize = 0;
            u32 frameSlot = 0;
            bool slotPassed = false;
            bool ok = false;
            u32 age = 0;
            core::Array<PickHit> hits;
        };

        Request_* Find(u32 id);
        const Request_* Find(u32 id) const;
        bool EnsureReadback(Request_& request, u64 size);
        void ReleaseReadback(Request_& request);
        void ReadBack(Request_& request);

        core::Allocator* m_allocator;
        rhi::Device* m_device;
        DeferredDestroyQueue* m_destroyQueue = nullptr;
        u32 m_framesInFlight;
        u32 m_nextId = 1;
        core::Array<Request_*> m_requests;
        // The composer's drawing, for the requests it declares (the same every frame).
        PickDrawCallback m_composerDraw = nullptr;
        SceneFrameComposer* m_composer = nullptr;
    };

    // The creator of the Picking slot: a GpuPickPass on the subsystem's allocator.
    core::UniquePtr<RenderPassObject> CreatePickPass(core::Allocator* allocator, const RenderObjectArgs& args);
} // namespace render
