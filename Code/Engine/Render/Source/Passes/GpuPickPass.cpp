/*
 * Finds which ids lie under a rectangle of a view by drawing ids into a small integer target,
 * copying it to a CPU-readable buffer and decoding that buffer in a later frame. A request starts
 * as Pending; DeclareRequests clips it, adds a raster pass and a copy pass to the graph and makes
 * it InFlight. Update waits for the request's frame slot to come round again, then ReadBack
 * decodes the buffer and marks it Done. TakeResult hands over the hits and frees the record for
 * reuse, buffer included. Id 0 stands for no request, or for a cancelled one whose copy is still
 * under way.
 */
#include "Render/Passes/GpuPickPass.h"

#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Graph/RenderGraph.h"
#include "Rhi/Interfaces.h"

#include <cstring>
#include <new>

namespace render
{
    GpuPickPass::GpuPickPass(const RenderObjectArgs& args) : GpuPickPass(core::DefaultAllocator(), args.device, args.framesInFlight) {}

    // Zero frames in flight is raised to 1 because Declare takes the frame index modulo this
    // count.
    GpuPickPass::GpuPickPass(core::Allocator* allocator, rhi::Device* device, u32 framesInFlight)
        : m_allocator(allocator != nullptr ? allocator : core::DefaultAllocator()), m_device(device),
          m_framesInFlight(framesInFlight == 0 ? 1 : framesInFlight), m_requests(m_allocator)
    {
    }

    GpuPickPass::~GpuPickPass() { ReleaseAll(); }

    core::UniquePtr<RenderPassObject> CreatePickPass(core::Allocator* allocator, const RenderObjectArgs& args)
    {
        void* block = allocator->Allocate(sizeof(GpuPickPass), alignof(GpuPickPass));
        if (block == nullptr)
            return core::UniquePtr<RenderPassObject>(nullptr, allocator);
        return core::UniquePtr<RenderPassObject>(new (block) GpuPickPass(allocator, args.device, args.framesInFlight), allocator);
    }

    // Destroys the buffers directly, with neither the destroy queue nor a wait, so the GPU must be
    // done with them before this runs.
    void GpuPickPass::ReleaseAll()
    {
        for (Request_* request : m_requests)
        {
            if (request->readback != nullptr && m_device != nullptr)
                m_device->DestroyBuffer(&request->readback);
            // The record was built with placement new, so its destructor has to run by hand before
            // the block goes back to the allocator.
            request->~Request_();
            m_allocator->Free(request);
        }
        m_requests.Clear();
    }

    // The pointer stays valid while m_requests grows, because the array holds pointers to
    // separately allocated records.
    GpuPickPass::Request_* GpuPickPass::Find(u32 id)
    {
        // Cancelled requests in flight carry id 0, so a search for 0 could otherwise return one of
        // them.
        if (id == 0)
            return nullptr;
        for (Request_* request : m_requests)
            if (request->id == id && request->state != PickState::Free)
                return request;
        return nullptr;
    }

    const GpuPickPass::Request_* GpuPickPass::Find(u32 id) const { return const_cast<GpuPickPass*>(this)->Find(id); }

    // Takes the first Free record, along with the readback buffer it may still own, and allocates
    // a new one only if there is none. Returns 0 when that allocation fails; nothing is drawn
    // until the view is declared.
    u32 GpuPickPass::Request(u64 viewKey, const PickRect& rect)
    {
        Request_* record = nullptr;
        for (Request_* request : m_requests)
            if (request->state == PickState::Free)
            {
                record = request;
                break;
            }
        if (record == nullptr)
        {
            void* block = m_allocator->Allocate(sizeof(Request_), alignof(Request_));
            if (block == nullptr)
                return 0;
            record = new (block) Request_();
            // The record is built without an allocator, so its array is replaced by one that uses
            // the allocator of this pass.
            record->hits = core::Array<PickHit>(m_allocator);
            m_requests.PushBack(record);
        }
        record->state = PickState::Pending;
        record->id = m_nextId;
        m_nextId += 1;
        // Keeps 0 reserved when the counter wraps: after id 4294967295 the sum is 0, and the next
        // id becomes 1.
        if (m_nextId == 0)
            m_nextId = 1;
        // The readback buffer and its size are deliberately not reset here, since EnsureReadback
        // can use them again.
        record->viewKey = viewKey;
        record->rect = rect;
        record->frameSlot = 0;
        record->slotPassed = false;
        record->ok = false;
        record->age = 0;
        record->hits.Clear();
        return record->id;
    }

    // True while the request is Pending or InFlight. False also covers ids that are unknown,
    // cancelled or already taken, so it does not promise a result.
    bool GpuPickPass::IsPending(u32 id) const
    {
        const Request_* request = Find(id);
        return request != nullptr && request->state != PickState::Done;
    }

    // A result can be taken once: the id is cleared here, so a second call returns false. On
    // false, out is left untouched.
    bool GpuPickPass::TakeResult(u32 id, PickResult& out)
    {
        Request_* request = Find(id);
        if (request == nullptr || request->state != PickState::Done)
            return false;
        out.id = id;
        out.hits = std::move(request->hits);
        out.ok = request->ok;
        // The old array was moved from, so the record gets a fresh one before its next use.
        request->hits = core::Array<PickHit>(m_allocator);
        request->state = PickState::Free;
        request->id = 0;
        request->viewKey = 0;
        return true;
    }

    // Drops the requests of one view. A Pending or Done record is freed at once, but one in flight
    // must stay: the GPU may still write its buffer, and a new request could otherwise pick up the
    // same record. It only loses its id, and ReadBack frees it when the copy has landed.
    void GpuPickPass::Cancel(u64 viewKey)
    {
        for (Request_* request : m_requests)
        {
            if (request->viewKey != viewKey || request->state == PickState::Free)
                continue;
            request->id = 0;
            if (request->state != PickState::InFlight)
            {
                request->state = PickState::Free;
                request->viewKey = 0;
                request->hits.Clear();
            }
        }
    }

    // Counts requests that have not been declared yet; those in flight are left out.
    u32 GpuPickPass::CountPending() const
    {
        u32 count = 0;
        for (const Request_* request : m_requests)
            count += request->state == PickState::Pending ? 1u : 0u;
        return count;
    }

    u32 GpuPickPass::CountPendingFor(u64 viewKey) const
    {
        u32 count = 0;
        for (const Request_* request : m_requests)
            count += request->state == PickState::Pending && request->viewKey == viewKey ? 1u : 0u;
        return count;
    }

    // An unknown, cancelled or taken id also gives Free.
    PickState GpuPickPass::StateOf(u32 id) const
    {
        const Request_* request = Find(id);
        return request != nullptr ? request->state : PickState::Free;
    }

    u64 GpuPickPass::ReadbackSizeOf(u32 id) const
    {
        const Request_* request = Find(id);
        return request != nullptr ? request->readbackSize : 0;
    }

    rhi::Buffer* GpuPickPass::ReadbackOf(u32 id) const
    {
        const Request_* request = Find(id);
        return request != nullptr ? request->readback : nullptr;
    }

    // The rectangle is the clipped one that DeclareRequests stored, so the size and row pitch used
    // here match those of the copy.
    void GpuPickPass::ReadBack(Request_& request)
    {
        request.hits.Clear();
        if (request.readback != nullptr)
        {
            if (const u8* data = static_cast<const u8*>(request.readback->Map()))
            {
                DecodeIds(data, request.rect.width, request.rect.height, RowPitch(request.rect.width), request.hits);
                request.readback->Unmap();
            }
        }
        request.ok = true;
        // Cancelled while in flight: nobody can ask for the hits any more, so the record goes
        // straight back to Free.
        if (request.id == 0)
        {
            request.state = PickState::Free;
            request.viewKey = 0;
            request.hits.Clear();
        }
        else
            request.state = PickState::Done;
    }

    // Ages waiting requests and collects finished ones. With two frames in flight and a request
    // declared in slot 0, Update(1) sets slotPassed and the following Update(0) reads the buffer.
    void GpuPickPass::Update(u32 frameSlot)
    {
        for (Request_* request : m_requests)
        {
            switch (request->state)
            {
            case PickState::Pending:
                request->age += 1;
                // A request whose view is never declared would wait forever, so it ends with ok
                // false after more than kMaxPendingAge updates.
                if (request->age > kMaxPendingAge)
                {
                    request->ok = false;
                    request->hits.Clear();
                    request->state = PickState::Done;
                }
                break;
            case PickState::InFlight:
                // Meeting the same slot is not enough by itself: it may still be the frame that
                // recorded the copy. Another slot must be seen in between.
                if (frameSlot != request->frameSlot)
                    request->slotPassed = true;
                else if (request->slotPassed)
                    ReadBack(*request);
                break;
            default:
                break;
            }
        }
    }

    // Cuts the rectangle to the viewport and returns false, leaving it unchanged, when nothing
    // remains. With x = -3 and width 10 in a viewport 100 wide, x0 is 0 and x1 is 7, so the result
    // starts at 0 and is 7 wide.
    bool GpuPickPass::ClipRect(PickRect& rect, u32 width, u32 height)
    {
        if (width == 0 || height == 0 || rect.width == 0 || rect.height == 0)
            return false;
        i64 x0 = rect.x > 0 ? rect.x : 0;
        i64 y0 = rect.y > 0 ? rect.y : 0;
        // The sum is taken in 64 bits because an i32 position plus a u32 width can exceed either
        // type.
        i64 x1 = static_cast<i64>(rect.x) + static_cast<i64>(rect.width);
        i64 y1 = static_cast<i64>(rect.y) + static_cast<i64>(rect.height);
        if (x1 > static_cast<i64>(width))
            x1 = width;
        if (y1 > static_cast<i64>(height))
            y1 = height;
        if (x0 >= x1 || y0 >= y1)
            return false;
        rect = PickRect{static_cast<i32>(x0), static_cast<i32>(y0), static_cast<u32>(x1 - x0), static_cast<u32>(y1 - y0)};
        return true;
    }

    // Appends a scale and shift to the projection so that the rectangle fills the whole clip
    // range. With W = 100, x = 0 and w = 10, the scale is 10 and the shift is -0.9 * -10 = 9, so
    // the edges at -1 and -0.8 land on -1 and 1.
    core::Float4x4 GpuPickPass::CropProjection(const core::Float4x4& projection, const PickRect& rect, u32 width, u32 height)
    {
        if (width == 0 || height == 0 || rect.width == 0 || rect.height == 0)
            return projection;
        f32 W = static_cast<f32>(width);
        f32 H = static_cast<f32>(height);
        f32 w = static_cast<f32>(rect.width);
        f32 h = static_cast<f32>(rect.height);
        f32 x = static_cast<f32>(rect.x);
        f32 y = static_cast<f32>(rect.y);
        core::Float4x4 m;
        m.m[0] = W / w;
        m.m[5] = H / h;
        m.m[10] = 1.0f;
        m.m[12] = ((w * 0.5f + x) * 2.0f / W - 1.0f) * -(W / w);
        // Pixel rows grow downwards while clip y grows upwards, so the centre is subtracted from 1
        // here.
        m.m[13] = (1.0f - (y + h * 0.5f) * 2.0f / H) * -(H / h);
        m.m[15] = 1.0f;
        return core::Float4x4::Mul(projection, m);
    }

    // Collects the distinct ids of the target in the order they first appear, row by row. Each
    // texel is two u32 values, the first stored plus one: low 1 and high 7 give the hit {0, 7},
    // and low 0 is background.
    void GpuPickPass::DecodeIds(const u8* data, u32 width, u32 height, u32 pitch, core::Array<PickHit>& hits)
    {
        hits.Clear();
        if (data == nullptr || width == 0 || height == 0)
            return;
        for (u32 row = 0; row < height; ++row)
        {
            // Stepping by pitch skips any padding at the end of a row, and the 64-bit product
            // cannot wrap for a large target.
            const u8* line = data + static_cast<u64>(row) * pitch;
            for (u32 column = 0; column < width; ++column)
            {
                u32 low = 0, high = 0;
                std::memcpy(&low, line + column * 8u, 4);
                std::memcpy(&high, line + column * 8u + 4u, 4);
                if (low == 0)
                    continue;
                PickHit hit{low - 1u, high};
                bool seen = false;
                // A linear search, so the cost grows with the number of distinct hits, not only
                // with the area.
                for (const PickHit& existing : hits)
                    if (existing == hit)
                    {
                        seen = true;
                        break;
                    }
                if (!seen)
                    hits.PushBack(hit);
            }
        }
    }

    // Hands the buffer to the destroy queue if there is one; otherwise the device must be idle
    // before the buffer is destroyed. The size drops to 0 so that it never describes a buffer that
    // is gone.
    void GpuPickPass::ReleaseReadback(Request_& request)
    {
        if (request.readback != nullptr)
        {
            if (m_destroyQueue != nullptr)
            {
                m_destroyQueue->PushBuffer(request.readback);
                request.readback = nullptr;
            }
            else
            {
                m_device->WaitIdle();
                m_device->DestroyBuffer(&request.readback);
            }
        }
        request.readbackSize = 0;
    }

    // Keeps a buffer that is large enough, so a reused record only ever grows its buffer. It is
    // called for Pending requests, whose buffer no copy is using. On failure the record is left
    // with no buffer.
    bool GpuPickPass::EnsureReadback(Request_& request, u64 size)
    {
        if (request.readback != nullptr && request.readbackSize >= size)
            return true;
        ReleaseReadback(request);
        if (m_device == nullptr)
            return false;
        rhi::BufferDesc desc;
        desc.size = size;
        desc.usage = rhi::BufferUsage::CopyDst;
        desc.memory = rhi::MemoryUsage::GpuToCpu;
        desc.label = "pick.readback";
        rhi::Buffer* buffer = nullptr;
        if (m_device->CreateBuffer(desc, &buffer) != core::ErrorCode::Ok || buffer == nullptr)
            return false;
        request.readback = buffer;
        request.readbackSize = size;
        return true;
    }

    // Adapts the composer's draw callback to DeclareRequests, passing this object as the context.
    // The callback and composer are read from members when the graph runs, so both must live until
    // then, and a later Declare before that replaces them for passes already added.
    void GpuPickPass::Declare(RenderGraph& graph, u64 viewKey, const ViewConstants& constants, u32 width, u32 height,
                              u32 depthFormat, u32 frameIndex, PickDrawCallback draw, SceneFrameComposer* composer,
                              const RenderView* view)
    {
        if (draw == nullptr)
            return;
        m_composerDraw = draw;
        m_composer = composer;
        auto trampoline = [](void* context, rhi::RenderPassEncoder* pass, const core::Float4x4& crop, const PickRect&,
                             const RenderView* drawn) {
            auto* self = static_cast<GpuPickPass*>(context);
            if (pass != nullptr && self->m_composerDraw != nullptr)
                self->m_composerDraw(self->m_composer, *pass, crop, drawn);
        };
        DeclareRequests(graph, viewKey, constants.view, constants.projection, width, height, depthFormat,
                        frameIndex % m_framesInFlight, trampoline, this, view);
    }

    // Returns how many requests got passes. The context and renderView are kept as plain pointers
    // in the passes and must outlive the run of the graph.
    u32 GpuPickPass::DeclareRequests(RenderGraph& graph, u64 viewKey, const core::Float4x4& view, const core::Float4x4& projection,
                          u32 viewportWidth, u32 viewportHeight, u32 depthFormat, u32 frameSlot,
                          PickIdsCallback callback, void* context, const RenderView* renderView)
    {
        if (callback == nullptr)
            return 0;
        u32 drawn = 0;
        for (Request_* request : m_requests)
        {
            if (request->state != PickState::Pending || request->viewKey != viewKey)
                continue;
            PickRect r = request->rect;
            if (!ClipRect(r, viewportWidth, viewportHeight))
            {
                // A rectangle wholly outside the viewport is a valid pick that hit nothing, hence
                // ok with no hits.
                request->state = PickState::Done;
                request->ok = true;
                request->hits.Clear();
                continue;
            }
            u32 pitch = RowPitch(r.width);
            if (!EnsureReadback(*request, static_cast<u64>(pitch) * r.height))
            {
                // Without a buffer there is nowhere to copy to, so the request ends as failed.
                request->state = PickState::Done;
                request->ok = false;
                request->hits.Clear();
                continue;
            }
            // ReadBack needs the clipped size, since the targets and the copy below use it.
            request->rect = r;
            core::Float4x4 crop =
                core::Float4x4::Mul(view, CropProjection(projection, r, viewportWidth, viewportHeight));

            // RG32Uint gives the eight bytes per texel that DecodeIds expects, and the target
            // covers only the rectangle.
            RenderGraphTextureDesc idsDesc(static_cast<u32>(rhi::TextureFormat::RG32Uint), r.width, r.height);
            idsDesc.usage = rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc;
            RenderGraphResource ids = graph.CreateTexture("pick.ids", idsDesc);
            RenderGraphTextureDesc depthDesc(depthFormat, r.width, r.height);
            depthDesc.usage = rhi::TextureUsage::DepthStencil;
            RenderGraphResource depth = graph.CreateTexture("pick.depth", depthDesc);
            rhi::Buffer* readback = request->readback;
            RenderGraphResource target = graph.ImportBuffer("pick.readback", readback);

            // Zero is the value DecodeIds treats as background, so texels that no object covers
            // give no hit.
            const f32 clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            graph.AddPass("pick.ids", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                b.SetColorAttachment(0, ids, rhi::LoadOp::Clear, rhi::StoreOp::Store, clear);
                b.SetDepthAttachment(depth, rhi::LoadOp::Clear, rhi::StoreOp::Discard, 0.0f);
                b.SetViewport(0, 0, r.width, r.height);
                b.SetNeverCull();
                // Captured by value, because the draw runs after this loop iteration and its
                // locals are gone.
                b.SetExecute([callback, context, crop, r, renderView](rhi::RenderPassEncoder& pass) {
                    callback(context, &pass, crop, r, renderView);
                });
            });
            RenderGraph* graphPtr = &graph;
            graph.AddPass("pick.readback", RenderGraphPassType::Encoder, [&](RenderGraphPassBuilder& b) {
                b.CopyFrom(ids).CopyTo(target).SetNeverCull();
                b.SetEncoderExecute([graphPtr, ids, readback, pitch, r](rhi::CommandEncoder& encoder) {
                    // The texture is looked up through the graph when the pass runs, so the graph
                    // object must still exist then.
                    rhi::Texture* texture = graphPtr->TextureOf(ids);
                    if (texture == nullptr || readback == nullptr)
                        return;
                    rhi::BufferTextureCopy region;
                    region.bufferOffset = 0;
                    // The same pitch has to be used for sizing the buffer, for this copy and for
                    // decoding.
                    region.bytesPerRow = pitch;
                    region.rowsPerImage = r.height;
                    region.mipLevel = 0;
                    region.arrayLayer = 0;
                    region.width = r.width;
                    region.height = r.height;
                    region.depth = 1;
                    encoder.copyTextureToBuffer(texture, readback, region);
                });
            });
            // Leaving Pending here also stops a second declaration of the same view from drawing
            // the request again.
            request->state = PickState::InFlight;
            request->frameSlot = frameSlot;
            // With one frame in flight the slot never changes, but the next frame starts only
            // after this one's fence: the next update may read the result.
            request->slotPassed = m_framesInFlight == 1;
            ++drawn;
        }
        return drawn;
    }
} // namespace render
