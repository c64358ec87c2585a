// The validated command pool, command encoder, passes and render bundle encoders.

#include "Rhi/Messages.h"
#include "ValidatedObjects.h"

namespace rhi
{
    namespace
    {
        // CheckRecording is the caller, and it deals with Finished and Recording before it asks
        // for a name. That leaves the two pass states here, with "?" for any other value.
        const char* StateName(EncoderState state)
        {
            switch (state)
            {
            case EncoderState::InRenderPass: return "InRenderPass";
            case EncoderState::InComputePass: return "InComputePass";
            default: return "?";
            }
        }

        // Shared push-constant alignment reports of the render pass and the bundle encoder.
        void CheckAlignment(u32 offset, u32 size, const char* offsetText, const char* sizeText)
        {
            // Offset and size are tested separately, so one call can log both texts, one or none.
            // With offset 6 and size 8, 6 % 4 is 2 and the offset text is logged, while 8 % 4 is 0
            // and passes. Nothing is returned to the caller, so a misaligned range is reported and
            // still forwarded.
            if (offset % 4 != 0)
                RhiLogErrorText(offsetText);
            if (size % 4 != 0)
                RhiLogErrorText(sizeText);
        }

        // Makes a bundle-encoder decorator around a non-null inner encoder and keeps it in `owned`.
        RenderBundleEncoder* WrapBundleEncoder(RenderBundleEncoder* inner, const RenderBundleEncoderDesc& desc,
                                               core::Allocator* allocator, core::Array<ValidatedRenderBundleEncoder*>& owned)
        {
            // The callers pass the inner create call straight in as an argument, so this is where
            // a failed inner creation is caught, before a wrapper is built around nothing.
            if (inner == nullptr)
                return nullptr;
            // The second allocator argument goes to the wrapper itself, which needs one to create
            // its bundle in finish() and delete it in its destructor. The viewport flag is taken
            // from the descriptor now because the bundle made later has to carry it.
            auto* wrapper = NewObject<ValidatedRenderBundleEncoder>(allocator, inner, allocator, desc.SetsViewport());
            // A failed allocation is kept out of the list, so the list holds no null entries, and
            // the caller receives null just as it does when the inner creation fails.
            if (wrapper != nullptr)
                owned.PushBack(wrapper);
            return wrapper;
        }

        // Shared by the command encoder and the pool, each of which keeps its own list. Deleting
        // an encoder also deletes the bundle it finished, so no bundle from this list may be used
        // afterwards.
        void DeleteBundleEncoders(core::Allocator* allocator, core::Array<ValidatedRenderBundleEncoder*>& owned)
        {
            for (ValidatedRenderBundleEncoder* encoder : owned)
                DeleteObject(allocator, encoder);
            // The list must be emptied because the pool runs this on every Reset and again in its
            // destructor. Entries left behind would be deleted a second time.
            owned.Clear();
        }
    } // namespace

    // --- render bundle encoder ---

    ValidatedRenderBundleEncoder::~ValidatedRenderBundleEncoder()
    {
        // The encoder owns the bundle that finish() handed out, so callers hold a borrowed pointer
        // that dies with the encoder. For an encoder made by the pool that is at the pool's Reset
        // or destruction; for one made by a command encoder it is when that command encoder is
        // deleted. The pointer is null if finish() was not called or produced nothing.
        if (m_bundle != nullptr)
            DeleteObject(m_allocator, m_bundle);
    }

    // Gate for the four bundle draw calls: a false result means the problem was logged and the
    // draw must be dropped. Viewport and scissor are not part of this check, unlike in the render
    // pass version; a bundle without a viewport is mentioned when it is executed.
    bool ValidatedRenderBundleEncoder::CheckDraw(const char* name)
    {
        if (m_finished)
        {
            RhiLogError("[Validation] %s: bundle already finished", name);
            return false;
        }
        if (!m_pipelineBound)
        {
            RhiLogError("[Validation] %s: no pipeline bound", name);
            return false;
        }
        return true;
    }

    // The finished test comes before the argument test, here and in the other bundle setters, so a
    // late call with a null argument logs just the finished message.
    void ValidatedRenderBundleEncoder::setPipeline(RenderPipeline* pipeline)
    {
        // The log call is used as the return value of a void function, which reports and leaves in
        // a single statement. The same form is used throughout, and it requires the logging call
        // to be of type void.
        if (m_finished)
            return RhiLogErrorText("[Validation] bundle setPipeline: bundle already finished");
        if (pipeline == nullptr)
            return RhiLogErrorText("[Validation] bundle setPipeline: pipeline is null");
        // Set only after both checks, so a rejected pipeline does not satisfy CheckDraw. There is
        // no unbinding: once set, the flag holds for the rest of the bundle.
        m_pipelineBound = 1;
        m_inner->setPipeline(pipeline);
    }

    void ValidatedRenderBundleEncoder::setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets)
    {
        if (m_finished)
            return RhiLogErrorText("[Validation] bundle setBindGroup: bundle already finished");
        if (group == nullptr)
            return RhiLogErrorText("[Validation] bundle setBindGroup: group is null");
        m_inner->setBindGroup(index, group, dynamicOffsets);
    }

    // Null data is accepted when size is 0, and such an empty update is forwarded to the inner
    // encoder. The render pass version differs here, since it stops at size 0.
    void ValidatedRenderBundleEncoder::setPushConstants(u32 stages, u32 offset, u32 size, const void* data)
    {
        if (m_finished)
            return RhiLogErrorText("[Validation] bundle setPushConstants: bundle already finished");
        if (data == nullptr && size > 0)
            return RhiLogErrorText("[Validation] bundle setPushConstants: data is null but size > 0");
        CheckAlignment(offset, size, "[Validation] bundle setPushConstants: offset must be 4-byte aligned",
                       "[Validation] bundle setPushConstants: size must be 4-byte aligned");
        m_inner->setPushConstants(stages, offset, size, data);
    }

    void ValidatedRenderBundleEncoder::setVertexBuffer(u32 slot, Buffer* buffer, u64 offset)
    {
        if (m_finished)
            return RhiLogErrorText("[Validation] bundle setVertexBuffer: bundle already finished");
        if (buffer == nullptr)
            return RhiLogErrorText("[Validation] bundle setVertexBuffer: buffer is null");
        m_inner->setVertexBuffer(slot, buffer, offset);
    }

    void ValidatedRenderBundleEncoder::setIndexBuffer(Buffer* buffer, IndexFormat format, u64 offset)
    {
        if (m_finished)
            return RhiLogErrorText("[Validation] bundle setIndexBuffer: bundle already finished");
        if (buffer == nullptr)
            return RhiLogErrorText("[Validation] bundle setIndexBuffer: buffer is null");
        m_inner->setIndexBuffer(buffer, format, offset);
    }

    // A zero count is worth a note but is not an error, so the draw still reaches the inner
    // encoder. drawIndexed treats its index count the same way.
    void ValidatedRenderBundleEncoder::draw(u32 vertexCount, u32 instanceCount, u32 firstVertex, u32 firstInstance)
    {
        if (!CheckDraw("bundle draw"))
            return;
        if (vertexCount == 0)
            ReportInfo("[Validation] bundle draw: vertexCount is 0");
        m_inner->draw(vertexCount, instanceCount, firstVertex, firstInstance);
    }

    void ValidatedRenderBundleEncoder::drawIndexed(u32 indexCount, u32 instanceCount, u32 firstIndex, i32 vertexOffset,
                                                   u32 firstInstance)
    {
        if (!CheckDraw("bundle drawIndexed"))
            return;
        if (indexCount == 0)
            ReportInfo("[Validation] bundle drawIndexed: indexCount is 0");
        m_inner->drawIndexed(indexCount, instanceCount, firstIndex, vertexOffset, firstInstance);
    }

    // The indirect draws read their arguments from the buffer, so a null buffer rejects the call.
    // Offset, draw count and stride are passed on without a check.
    void ValidatedRenderBundleEncoder::drawIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride)
    {
        if (!CheckDraw("bundle drawIndirect"))
            return;
        if (buffer == nullptr)
            return RhiLogErrorText("[Validation] bundle drawIndirect: buffer is null");
        m_inner->drawIndirect(buffer, offset, drawCount, stride);
    }

    void ValidatedRenderBundleEncoder::drawIndexedIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride)
    {
        if (!CheckDraw("bundle drawIndexedIndirect"))
            return;
        if (buffer == nullptr)
            return RhiLogErrorText("[Validation] bundle drawIndexedIndirect: buffer is null");
        m_inner->drawIndexedIndirect(buffer, offset, drawCount, stride);
    }

    // Finishes the inner encoder once and wraps its bundle. A repeated call logs an error and
    // returns the same pointer as the first one, so it creates no second bundle. That pointer is
    // null when the first call failed.
    RenderBundle* ValidatedRenderBundleEncoder::finish()
    {
        if (m_finished)
        {
            RhiLogErrorText("[Validation] bundle finish: already finished");
            return m_bundle;
        }
        // Set before the inner call, so the encoder counts as finished even if the inner encoder
        // returns null. Recording cannot resume after a failed finish.
        m_finished = 1;
        RenderBundle* inner = m_inner->finish();
        if (inner == nullptr)
        {
            RhiLogErrorText("[Validation] bundle finish: inner returned null");
            return nullptr;
        }
        // The wrapper keeps the inner bundle, which executeBundles later unwraps through Inner(),
        // and the viewport flag, which it reads through SetsViewport(). The flag is stored as an
        // integer, hence the comparison with 0.
        m_bundle = NewObject<ValidatedRenderBundle>(m_allocator, inner, m_setsViewport != 0);
        return m_bundle;
    }

    // --- render pass ---

    void ValidatedRenderPassEncoder::Open(RenderPassEncoder* inner, ValidatedCommandEncoder* owner)
    {
        // The command encoder has one render pass object and reopens it for each beginRenderPass,
        // so all tracking flags must be cleared here. A pipeline or viewport left marked from the
        // previous pass would let a draw through that has neither. It also means a pointer from an
        // earlier pass refers to whichever pass was opened last.
        m_inner = inner;
        m_owner = owner;
        m_pipelineBound = 0;
        m_meshPipelineBound = 0;
        m_viewportSet = 0;
        m_scissorSet = 0;
        m_ended = 0;
    }

    // Gate for every draw call of the pass, mesh draws included. The tests form a chain and the
    // first failure wins, so one call logs at most one message. With a pipeline bound but neither
    // viewport nor scissor set, just the viewport is reported; the scissor message appears once
    // the viewport is in place.
    bool ValidatedRenderPassEncoder::CheckDraw(const char* name)
    {
        // Stays null when all conditions hold, which is the success result tested below. Each
        // alternative text must contain exactly one %s, because the single log call passes the
        // draw name as its only argument.
        const char* text = nullptr;
        if (m_ended)
            text = "[Validation] %s: render pass ended";
        else if (!m_pipelineBound && !m_meshPipelineBound)
            text = "[Validation] %s: no pipeline bound";
        else if (!m_viewportSet)
            text = "[Validation] %s: viewport not set";
        else if (!m_scissorSet)
            text = "[Validation] %s: scissor not set";
        if (text == nullptr)
            return true;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        RhiLogError(text, name);
#pragma GCC diagnostic pop
        return false;
    }

    // Forwards to the inner pass when there is one.
#define RHI_PASS_FORWARD(call)                                                                                        \
    do                                                                                                                \
    {                                                                                                                 \
        if (m_inner != nullptr)                                                                                       \
            m_inner->call;                                                                                            \
    } while (0)

    // The null test in RHI_PASS_FORWARD covers an inner encoder that returned no pass: checks and
    // flags still work, and the forwarded calls do nothing. The macro's do/while wrapper lets it
    // stand as the single statement of an if.
    void ValidatedRenderPassEncoder::setPipeline(RenderPipeline* pipeline)
    {
        if (m_ended)
            return RhiLogErrorText("[Validation] setPipeline: render pass ended");
        if (pipeline == nullptr)
            return RhiLogErrorText("[Validation] setPipeline: pipeline is null");
        // Graphics and mesh pipelines replace each other, so binding one clears the flag of the
        // other; setMeshPipeline does the reverse. CheckDraw accepts either flag.
        m_pipelineBound = 1;
        m_meshPipelineBound = 0;
        RHI_PASS_FORWARD(setPipeline(pipeline));
    }

    void ValidatedRenderPassEncoder::setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets)
    {
        if (m_ended)
            return RhiLogErrorText("[Validation] setBindGroup: render pass ended");
        if (group == nullptr)
            return RhiLogErrorText("[Validation] setBindGroup: group is null");
        RHI_PASS_FORWARD(setBindGroup(index, group, dynamicOffsets));
    }

    void ValidatedRenderPassEncoder::setPushConstants(u32 stages, u32 offset, u32 size, const void* data)
    {
        if (m_ended)
            return RhiLogErrorText("[Validation] setPushConstants: render pass ended");
        // A missing pipeline is only noted here and the constants are still sent on. The draw
        // calls are where it becomes an error.
        if (!m_pipelineBound && !m_meshPipelineBound)
            ReportInfo("[Validation] setPushConstants: no pipeline bound");
        if (data == nullptr && size > 0)
            return RhiLogErrorText("[Validation] setPushConstants: data is null but size > 0");
        // Comes after the null test, so null data with size 0 ends here with a note instead of an
        // error. Nothing is forwarded for an empty range, and the alignment of its offset is not
        // looked at.
        if (size == 0)
            return ReportInfo("[Validation] setPushConstants: size is 0");
        CheckAlignment(offset, size, "[Validation] setPushConstants: offset must be 4-byte aligned",
                       "[Validation] setPushConstants: size must be 4-byte aligned");
        RHI_PASS_FORWARD(setPushConstants(stages, offset, size, data));
    }

    void ValidatedRenderPassEncoder::setVertexBuffer(u32 slot, Buffer* buffer, u64 offset)
    {
        if (m_ended)
            return RhiLogErrorText("[Validation] setVertexBuffer: render pass ended");
        if (buffer == nullptr)
            return RhiLogErrorText("[Validation] setVertexBuffer: buffer is null");
        RHI_PASS_FORWARD(setVertexBuffer(slot, buffer, offset));
    }

    void ValidatedRenderPassEncoder::setIndexBuffer(Buffer* buffer, IndexFormat format, u64 offset)
    {
        if (m_ended)
            return RhiLogErrorText("[Validation] setIndexBuffer: render pass ended");
        if (buffer == nullptr)
            return RhiLogErrorText("[Validation] setIndexBuffer: buffer is null");
        RHI_PASS_FORWARD(setIndexBuffer(buffer, format, offset));
    }

    // CheckDraw needs a pipeline, a viewport and a scissor set since this pass was opened. If one
    // is missing, the draw is dropped before the inner pass sees it. A zero vertex count is noted
    // and still forwarded.
    void ValidatedRenderPassEncoder::draw(u32 vertexCount, u32 instanceCount, u32 firstVertex, u32 firstInstance)
    {
        if (!CheckDraw("draw"))
            return;
        if (vertexCount == 0)
            ReportInfo("[Validation] draw: vertexCount is 0");
        RHI_PASS_FORWARD(draw(vertexCount, instanceCount, firstVertex, firstInstance));
    }

    void ValidatedRenderPassEncoder::drawIndexed(u32 indexCount, u32 instanceCount, u32 firstIndex, i32 vertexOffset,
                                                 u32 firstInstance)
    {
        if (!CheckDraw("drawIndexed"))
            return;
        if (indexCount == 0)
            ReportInfo("[Validation] drawIndexed: indexCount is 0");
        RHI_PASS_FORWARD(drawIndexed(indexCount, instanceCount, firstIndex, vertexOffset, firstInstance));
    }

    // The state check runs before the buffer check, so a call that fails both logs the state
    // problem alone.
    void ValidatedRenderPassEncoder::drawIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride)
    {
        if (!CheckDraw("drawIndirect"))
            return;
        if (buffer == nullptr)
            return RhiLogErrorText("[Validation] drawIndirect: buffer is null");
        RHI_PASS_FORWARD(drawIndirect(buffer, offset, drawCount, stride));
    }

    void ValidatedRenderPassEncoder::drawIndexedIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride)
    {
        if (!CheckDraw("drawIndexedIndirect"))
            return;
        if (buffer == nullptr)
            return RhiLogErrorText("[Validation] drawIndexedIndirect: buffer is null");
        RHI_PASS_FORWARD(drawIndexedIndirect(buffer, offset, drawCount, stride));
    }

    void ValidatedRenderPassEncoder::setViewport(f32 x, f32 y, f32 width, f32 height, f32 minDepth, f32 maxDepth)
    {
        if (m_ended)
            return RhiLogErrorText("[Validation] setViewport: render pass ended");
        // Records that a viewport was given, whatever its values: an empty rectangle or unusual
        // depth range also satisfies CheckDraw. Each new pass starts without one, so it must be
        // set again after every beginRenderPass.
        m_viewportSet = 1;
        RHI_PASS_FORWARD(setViewport(x, y, width, height, minDepth, maxDepth));
    }

    void ValidatedRenderPassEncoder::setScissor(i32 x, i32 y, u32 width, u32 height)
    {
        if (m_ended)
            return RhiLogErrorText("[Validation] setScissor: render pass ended");
        // Scissor and viewport are tracked apart. Setting one does not stand in for the other, and
        // a draw needs both.
        m_scissorSet = 1;
        RHI_PASS_FORWARD(setScissor(x, y, width, height));
    }

    void ValidatedRenderPassEncoder::setBlendConstants(f32 r, f32 g, f32 b, f32 a)
    {
        // After the end of the pass this call is dropped without a message, as are
        // setStencilReference, writeTimestamp and the occlusion query calls.
        if (!m_ended)
            RHI_PASS_FORWARD(setBlendConstants(r, g, b, a));
    }

    void ValidatedRenderPassEncoder::setStencilReference(u32 reference)
    {
        if (!m_ended)
            RHI_PASS_FORWARD(setStencilReference(reference));
    }

    // Works in two passes over the list: the first unwraps each bundle and stops on a null, the
    // second adds notes about viewports. The inner pass must receive the inner bundles, not the
    // wrappers. The casts are unchecked, so every bundle has to come from a validated bundle
    // encoder.
    void ValidatedRenderPassEncoder::executeBundles(Span<RenderBundle* const> bundles)
    {
        if (m_ended)
            return RhiLogErrorText("[Validation] executeBundles: render pass ended");
        core::Array<RenderBundle*> inner;
        inner.Reserve(bundles.Size());
        for (usize i = 0; i < bundles.Size(); ++i)
        {
            // One null entry rejects the whole list, since nothing has been forwarded yet. For a
            // list of A, null, B the message names bundle 1 and neither A nor B is executed.
            if (bundles[i] == nullptr)
                return RhiLogError("[Validation] executeBundles: bundle %d is null", static_cast<int>(i));
            inner.PushBack(static_cast<ValidatedRenderBundle*>(bundles[i])->Inner());
        }
        // A separate loop, so that these notes appear only when the list had no null entry. A
        // bundle without a viewport is still executed; the note is there because setting the
        // viewport on the pass does not help the draws inside the bundle.
        for (usize i = 0; i < bundles.Size(); ++i)
            if (!static_cast<ValidatedRenderBundle*>(bundles[i])->SetsViewport())
                RhiLogInfo("[Validation] executeBundles: bundle %d sets no viewport - bundles inherit no viewport or scissor from the pass",
                           static_cast<int>(i));
        // The span points into the local array, which is destroyed when this function returns, so
        // it is valid only for the duration of the inner call.
        RHI_PASS_FORWARD(executeBundles(Span<RenderBundle* const>(inner.Data(), inner.Size())));
    }

    void ValidatedRenderPassEncoder::writeTimestamp(QuerySet* querySet, u32 index)
    {
        if (m_ended)
            return;
        if (querySet == nullptr)
            return RhiLogErrorText("[Validation] writeTimestamp: querySet is null");
        RHI_PASS_FORWARD(writeTimestamp(querySet, index));
    }

    void ValidatedRenderPassEncoder::beginOcclusionQuery(QuerySet* querySet, u32 index)
    {
        if (m_ended)
            return;
        if (querySet == nullptr)
            return RhiLogErrorText("[Validation] beginOcclusionQuery: querySet is null");
        RHI_PASS_FORWARD(beginOcclusionQuery(querySet, index));
    }

    // Ends the query without comparing it with the one passed to beginOcclusionQuery; unlike the
    // pipeline statistics queries, no open query is remembered here.
    void ValidatedRenderPassEncoder::endOcclusionQuery(QuerySet* querySet, u32 index)
    {
        if (!m_ended)
            RHI_PASS_FORWARD(endOcclusionQuery(querySet, index));
    }

    // Closes the pass once and hands control back to the command encoder. A second End is logged
    // and not forwarded, so the inner pass is ended one time per opening.
    void ValidatedRenderPassEncoder::End()
    {
        if (m_ended)
            return RhiLogErrorText("[Validation] RenderPassEncoder::End: already ended");
        m_ended = 1;
        RHI_PASS_FORWARD(End());
        // The owner refuses copies, barriers and new passes until its state is Recording again.
        // This call is what makes it usable after a pass, and it happens whether or not there is
        // an inner pass.
        if (m_owner != nullptr)
            m_owner->SetState(EncoderState::Recording);
    }

    void ValidatedRenderPassEncoder::setMeshPipeline(MeshPipeline* pipeline)
    {
        if (m_ended)
            return RhiLogErrorText("[Validation] setMeshPipeline: render pass ended");
        if (pipeline == nullptr)
            return RhiLogErrorText("[Validation] setMeshPipeline: pipeline is null");
        m_meshPipelineBound = 1;
        m_pipelineBound = 0;
        // Mesh commands are a separate interface that the inner pass may lack, so they go through
        // InnerMesh() and a null test instead of RHI_PASS_FORWARD.
        MeshCommands* mesh = InnerMesh();
        if (mesh == nullptr)
            return RhiLogErrorText("[Validation] setMeshPipeline: inner encoder does not support mesh shaders");
        mesh->setMeshPipeline(pipeline);
    }

    // Follows the same gate as the ordinary draws. If the inner pass has no mesh interface the
    // call does nothing and logs nothing, because setMeshPipeline has already reported the lack of
    // support.
    void ValidatedRenderPassEncoder::drawMeshTasks(u32 x, u32 y, u32 z)
    {
        if (!CheckDraw("drawMeshTasks"))
            return;
        if (MeshCommands* mesh = InnerMesh())
            mesh->drawMeshTasks(x, y, z);
    }

    void ValidatedRenderPassEncoder::drawMeshTasksIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride)
    {
        if (!CheckDraw("drawMeshTasksIndirect"))
            return;
        if (buffer == nullptr)
            return RhiLogErrorText("[Validation] drawMeshTasksIndirect: buffer is null");
        if (MeshCommands* mesh = InnerMesh())
            mesh->drawMeshTasksIndirect(buffer, offset, drawCount, stride);
    }

    void ValidatedRenderPassEncoder::drawMeshTasksIndirectCount(Buffer* buffer, u64 offset, Buffer* countBuffer,
                                                                u64 countOffset, u32 maxDrawCount, u32 stride)
    {
        if (!CheckDraw("drawMeshTasksIndirectCount"))
            return;
        // One message covers both buffers: the draw arguments come from the first and the actual
        // draw count from the second, so neither may be null.
        if (buffer == nullptr || countBuffer == nullptr)
            return RhiLogErrorText("[Validation] drawMeshTasksIndirectCount: buffer is null");
        if (MeshCommands* mesh = InnerMesh())
            mesh->drawMeshTasksIndirectCount(buffer, offset, countBuffer, countOffset, maxDrawCount, stride);
    }

    // --- compute pass ---

    void ValidatedComputePassEncoder::Open(ComputePassEncoder* inner, ValidatedCommandEncoder* owner)
    {
        // The compute pass object is reused like the render pass one, so its flags are reset for
        // each opening. There is less to track: a dispatch depends on a pipeline but on no
        // viewport or scissor.
        m_inner = inner;
        m_owner = owner;
        m_pipelineBound = 0;
        m_ended = 0;
    }

    void ValidatedComputePassEncoder::setPipeline(ComputePipeline* pipeline)
    {
        if (m_ended)
            return RhiLogErrorText("[Validation] compute setPipeline: pass ended");
        if (pipeline == nullptr)
            return RhiLogErrorText("[Validation] compute setPipeline: pipeline is null");
        m_pipelineBound = 1;
        RHI_PASS_FORWARD(setPipeline(pipeline));
    }

    // Without a pipeline the bind group is noted and still forwarded, so groups may be set before
    // the pipeline. After the end of the pass the call is dropped silently, while setPipeline and
    // the dispatches log an error in that case.
    void ValidatedComputePassEncoder::setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets)
    {
        if (m_ended)
            return;
        if (group == nullptr)
            return RhiLogErrorText("[Validation] compute setBindGroup: group is null");
        if (!m_pipelineBound)
            ReportInfo("[Validation] compute setBindGroup: no pipeline bound");
        RHI_PASS_FORWARD(setBindGroup(index, group, dynamicOffsets));
    }

    void ValidatedComputePassEncoder::setPushConstants(u32 stages, u32 offset, u32 size, const void* data)
    {
        if (m_ended)
            return;
        if (!m_pipelineBound)
            ReportInfo("[Validation] compute setPushConstants: no pipeline bound");
        // Unlike the render pass version, there is no early exit for size 0, so an empty range is
        // checked for alignment and then forwarded.
        if (data == nullptr && size > 0)
            return RhiLogErrorText("[Validation] compute setPushConstants: data is null");
        CheckAlignment(offset, size, "[Validation] compute setPushConstants: offset not 4-byte aligned",
                       "[Validation] compute setPushConstants: size not 4-byte aligned");
        RHI_PASS_FORWARD(setPushConstants(stages, offset, size, data));
    }

    // An ended pass or a missing pipeline blocks the dispatch, whereas a zero group count is just
    // noted. dispatch(8, 0, 1) logs the zero dimension and still reaches the inner pass.
    void ValidatedComputePassEncoder::dispatch(u32 x, u32 y, u32 z)
    {
        if (m_ended)
            return RhiLogErrorText("[Validation] dispatch: pass ended");
        if (!m_pipelineBound)
            return RhiLogErrorText("[Validation] dispatch: no pipeline bound");
        if (x == 0 || y == 0 || z == 0)
            ReportInfo("[Validation] dispatch: zero dimension");
        RHI_PASS_FORWARD(dispatch(x, y, z));
    }

    void ValidatedComputePassEncoder::dispatchIndirect(Buffer* buffer, u64 offset)
    {
        if (m_ended)
            return RhiLogErrorText("[Validation] dispatchIndirect: pass ended");
        if (!m_pipelineBound)
            return RhiLogErrorText("[Validation] dispatchIndirect: no pipeline bound");
        if (buffer == nullptr)
            return RhiLogErrorText("[Validation] dispatchIndirect: buffer is null");
        RHI_PASS_FORWARD(dispatchIndirect(buffer, offset));
    }

    void ValidatedComputePassEncoder::memoryBarrier()
    {
        if (!m_ended)
            RHI_PASS_FORWARD(memoryBarrier());
    }

    void ValidatedComputePassEncoder::writeTimestamp(QuerySet* querySet, u32 index)
    {
        if (m_ended)
            return;
        if (querySet == nullptr)
            return RhiLogErrorText("[Validation] compute writeTimestamp: querySet is null");
        RHI_PASS_FORWARD(writeTimestamp(querySet, index));
    }

    // Mirrors the render pass: the ended flag blocks later calls on this object, and returning the
    // owner to Recording lets the next pass or copy begin.
    void ValidatedComputePassEncoder::End()
    {
        if (m_ended)
            return RhiLogErrorText("[Validation] ComputePassEncoder::End: already ended");
        m_ended = 1;
        RHI_PASS_FORWARD(End());
        if (m_owner != nullptr)
            m_owner->SetState(EncoderState::Recording);
    }
#undef RHI_PASS_FORWARD

    // --- command encoder ---

    ValidatedCommandEncoder::~ValidatedCommandEncoder() { DeleteBundleEncoders(m_allocator, m_bundleEncoders); }

    // Gate for commands that must be recorded outside a pass. True means the state is Recording;
    // otherwise the reason has been logged and the caller must not forward. Finished has its own
    // message, so the general one below is left for an open render or compute pass. A copy during
    // a render pass, for example, logs "expected Recording, got InRenderPass".
    bool ValidatedCommandEncoder::CheckRecording(const char* name)
    {
        if (m_state == EncoderState::Finished)
        {
            RhiLogError("[Validation] %s: encoder already finished", name);
            return false;
        }
        if (m_state == EncoderState::Recording)
            return true;
        RhiLogError("[Validation] %s: wrong state (expected Recording, got %s)", name, StateName(m_state));
        return false;
    }

    // Opens the embedded render pass around the inner one. The returned pointer belongs to this
    // encoder, must not be deleted by the caller, and is non-null even when the state check fails,
    // so callers learn of a refusal from the log and not from the return value.
    RenderPassEncoder* ValidatedCommandEncoder::beginRenderPass(const RenderPassDesc& desc)
    {
        if (!CheckRecording("beginRenderPass"))
            return &m_renderPass;
        // Depth counts as present only if the descriptor both asks for it and supplies a view. A
        // pass with no attachment at all is noted and still begun.
        if (desc.colorAttachmentCount == 0 && (!desc.hasDepthStencil || desc.depthView == nullptr))
            ReportInfo("[Validation] beginRenderPass: no color or depth attachment");
        // The count comes from the caller, so it is capped at kMaxColorAttachments before it is
        // used as an index into colorAttachments. A count of kMaxColorAttachments + 2 has just its
        // first kMaxColorAttachments views tested. The descriptor itself is passed on unchanged.
        const u64 count = desc.colorAttachmentCount < kMaxColorAttachments ? desc.colorAttachmentCount : kMaxColorAttachments;
        for (u64 i = 0; i < count; ++i)
            if (desc.colorAttachments[i].view == nullptr)
                RhiLogError("[Validation] beginRenderPass: color attachment %d view is null", static_cast<int>(i));
        // The state changes before the pass is handed out, so encoder commands are refused from
        // here until the End() of the pass sets Recording again. A null color view found above is
        // reported but does not prevent this.
        m_state = EncoderState::InRenderPass;
        m_renderPass.Open(m_inner->beginRenderPass(desc), this);
        return &m_renderPass;
    }

    ComputePassEncoder* ValidatedCommandEncoder::beginComputePass(ComputePassDesc desc)
    {
        if (!CheckRecording("beginComputePass"))
            return &m_computePass;
        // Same sequence as for a render pass. Because both begin functions require Recording, at
        // most one pass is open on the encoder at a time.
        m_state = EncoderState::InComputePass;
        m_computePass.Open(m_inner->beginComputePass(desc), this);
        return &m_computePass;
    }

    // Returns null in the wrong state, unlike the two begin functions, so callers have to test the
    // result. The wrapper goes into this encoder's own list and lives, together with its finished
    // bundle, until the encoder is deleted. The pool has a separate list for the encoders it
    // creates.
    RenderBundleEncoder* ValidatedCommandEncoder::createRenderBundleEncoder(const RenderBundleEncoderDesc& desc)
    {
        if (!CheckRecording("createRenderBundleEncoder"))
            return nullptr;
        return WrapBundleEncoder(m_inner->createRenderBundleEncoder(desc), desc, m_allocator, m_bundleEncoders);
    }

    // Barriers pass only in the Recording state, so one issued inside an open pass is logged and
    // dropped.
    void ValidatedCommandEncoder::barrier(const BarrierDesc& desc)
    {
        if (CheckRecording("barrier"))
            m_inner->barrier(desc);
    }

    // Checks state and null pointers but not whether the ranges fit inside the buffers. A size of
    // 0 is noted and still forwarded.
    void ValidatedCommandEncoder::copyBufferToBuffer(Buffer* src, u64 srcOffset, Buffer* dst, u64 dstOffset, u64 size)
    {
        if (!CheckRecording("copyBufferToBuffer"))
            return;
        if (src == nullptr)
            return RhiLogErrorText("[Validation] copyBufferToBuffer: src is null");
        if (dst == nullptr)
            return RhiLogErrorText("[Validation] copyBufferToBuffer: dst is null");
        if (size == 0)
            ReportInfo("[Validation] copyBufferToBuffer: size is 0");
        m_inner->copyBufferToBuffer(src, srcOffset, dst, dstOffset, size);
    }

    void ValidatedCommandEncoder::copyBufferToTexture(Buffer* src, Texture* dst, const BufferTextureCopy& region)
    {
        if (!CheckRecording("copyBufferToTexture"))
            return;
        if (src == nullptr)
            return RhiLogErrorText("[Validation] copyBufferToTexture: src is null");
        if (dst == nullptr)
            return RhiLogErrorText("[Validation] copyBufferToTexture: dst is null");
        m_inner->copyBufferToTexture(src, dst, region);
    }

    void ValidatedCommandEncoder::copyTextureToBuffer(Texture* src, Buffer* dst, const BufferTextureCopy& region)
    {
        if (!CheckRecording("copyTextureToBuffer"))
            return;
        if (src == nullptr)
            return RhiLogErrorText("[Validation] copyTextureToBuffer: src is null");
        if (dst == nullptr)
            return RhiLogErrorText("[Validation] copyTextureToBuffer: dst is null");
        m_inner->copyTextureToBuffer(src, dst, region);
    }

    void ValidatedCommandEncoder::copyTextureToTexture(Texture* src, Texture* dst, const TextureCopy& region)
    {
        if (!CheckRecording("copyTextureToTexture"))
            return;
        if (src == nullptr)
            return RhiLogErrorText("[Validation] copyTextureToTexture: src is null");
        if (dst == nullptr)
            return RhiLogErrorText("[Validation] copyTextureToTexture: dst is null");
        m_inner->copyTextureToTexture(src, dst, region);
    }

    void ValidatedCommandEncoder::blit(Texture* src, Texture* dst)
    {
        if (!CheckRecording("blit"))
            return;
        // Source and destination share one message here and in resolveTexture, so the log does not
        // tell which of them was null.
        if (src == nullptr || dst == nullptr)
            return RhiLogErrorText("[Validation] blit: src or dst is null");
        m_inner->blit(src, dst);
    }

    void ValidatedCommandEncoder::generateMipmaps(Texture* texture)
    {
        if (!CheckRecording("generateMipmaps"))
            return;
        if (texture == nullptr)
            return RhiLogErrorText("[Validation] generateMipmaps: texture is null");
        m_inner->generateMipmaps(texture);
    }

    void ValidatedCommandEncoder::resolveTexture(Texture* src, Texture* dst)
    {
        if (!CheckRecording("resolveTexture"))
            return;
        if (src == nullptr || dst == nullptr)
            return RhiLogErrorText("[Validation] resolveTexture: src or dst is null");
        m_inner->resolveTexture(src, dst);
    }

    void ValidatedCommandEncoder::resetQuerySet(QuerySet* querySet, u32 first, u32 count)
    {
        if (!CheckRecording("resetQuerySet"))
            return;
        if (querySet == nullptr)
            return RhiLogErrorText("[Validation] resetQuerySet: querySet is null");
        m_inner->resetQuerySet(querySet, first, count);
    }

    void ValidatedCommandEncoder::writeTimestamp(QuerySet* querySet, u32 index)
    {
        if (!CheckRecording("writeTimestamp"))
            return;
        if (querySet == nullptr)
            return RhiLogErrorText("[Validation] writeTimestamp: querySet is null");
        m_inner->writeTimestamp(querySet, index);
    }

    // Tracks a single open query through m_statsQuerySet, where null means none. Begin and end
    // both need the Recording state, so a query cannot start or stop inside a pass, but it can
    // enclose whole passes.
    void ValidatedCommandEncoder::beginPipelineStatisticsQuery(QuerySet* querySet, u32 index)
    {
        if (!CheckRecording("beginPipelineStatisticsQuery"))
            return;
        // The null test must come first, as the second operand reads the type through the pointer.
        // A query set of another type is refused with the same message.
        if (querySet == nullptr || querySet->type != QueryType::PipelineStatistics)
            return RhiLogErrorText("[Validation] beginPipelineStatisticsQuery: needs a PipelineStatistics query set");
        if (m_statsQuerySet != nullptr)
            return RhiLogErrorText("[Validation] beginPipelineStatisticsQuery: one is already open (they do not nest)");
        m_statsQuerySet = querySet;
        m_statsQueryIndex = index;
        m_inner->beginPipelineStatisticsQuery(querySet, index);
    }

    void ValidatedCommandEncoder::endPipelineStatisticsQuery(QuerySet* querySet, u32 index)
    {
        if (!CheckRecording("endPipelineStatisticsQuery"))
            return;
        // The end must name the same set and index as the begin. After begin(set, 2), a call of
        // end(set, 3) is refused and the query stays open, so end(set, 2) still works. With no
        // query open, m_statsQuerySet is null and any non-null set fails the comparison.
        if (querySet == nullptr || querySet != m_statsQuerySet || index != m_statsQueryIndex)
            return RhiLogErrorText("[Validation] endPipelineStatisticsQuery: does not match the open query");
        // Clearing the set alone is enough to allow the next begin, because the stored index has
        // meaning only while the set is non-null.
        m_statsQuerySet = nullptr;
        m_inner->endPipelineStatisticsQuery(querySet, index);
    }

    void ValidatedCommandEncoder::resolveQuerySet(QuerySet* querySet, u32 first, u32 count, Buffer* dst, u64 dstOffset)
    {
        if (!CheckRecording("resolveQuerySet"))
            return;
        if (querySet == nullptr)
            return RhiLogErrorText("[Validation] resolveQuerySet: querySet is null");
        if (dst == nullptr)
            return RhiLogErrorText("[Validation] resolveQuerySet: dst is null");
        m_inner->resolveQuerySet(querySet, first, count, dst, dstOffset);
    }

    void ValidatedCommandEncoder::beginDebugLabel(StringView text, f32 r, f32 g, f32 b, f32 a)
    {
        // Labels are refused only after finish, not inside a pass, so CheckRecording would be too
        // strict here.
        if (m_state == EncoderState::Finished)
            return RhiLogErrorText("[Validation] beginDebugLabel: encoder finished");
        ++m_labelDepth;
        m_inner->beginDebugLabel(text, r, g, b, a);
    }

    void ValidatedCommandEncoder::endDebugLabel()
    {
        if (m_state == EncoderState::Finished)
            return RhiLogErrorText("[Validation] endDebugLabel: encoder finished");
        // Keeps the depth from going negative: an end without a begin is logged and withheld from
        // the inner encoder, which therefore sees no more ends than begins.
        if (m_labelDepth <= 0)
            return RhiLogErrorText("[Validation] endDebugLabel: no matching begin");
        --m_labelDepth;
        m_inner->endDebugLabel();
    }

    void ValidatedCommandEncoder::insertDebugLabel(StringView text, f32 r, f32 g, f32 b, f32 a)
    {
        if (m_state != EncoderState::Finished)
            m_inner->insertDebugLabel(text, r, g, b, a);
    }

    // Ends recording and returns the inner command buffer as it is, without a wrapper. A second
    // call returns null. Open passes, labels or a statistics query are reported, but they do not
    // stop the inner encoder from being finished.
    CommandBuffer* ValidatedCommandEncoder::finish()
    {
        if (m_state == EncoderState::Finished)
        {
            RhiLogErrorText("[Validation] finish: encoder already finished");
            return nullptr;
        }
        if (m_state == EncoderState::InRenderPass)
            RhiLogErrorText("[Validation] finish: render pass still open");
        if (m_state == EncoderState::InComputePass)
            RhiLogErrorText("[Validation] finish: compute pass still open");
        // The depth is the number of begins without an end: two begins and one end leave 1. This
        // is logged as information, whereas an open pass or query is logged as an error.
        if (m_labelDepth > 0)
            RhiLogInfo("[Validation] finish: %d debug label(s) not closed", m_labelDepth);
        if (m_statsQuerySet != nullptr)
            RhiLogErrorText("[Validation] finish: a pipeline statistics query is still open");
        m_state = EncoderState::Finished;
        return m_inner->finish();
    }

    // --- ray tracing ---

    void ValidatedCommandEncoder::buildBLAS(AccelStruct* dst, Buffer* scratch, u64 scratchOffset,
                                            Span<const BlasTriangles> triangles, Span<const BlasAabbs> aabbs)
    {
        if (!CheckRecording("buildBLAS"))
            return;
        if (dst == nullptr)
            return RhiLogErrorText("[Validation] buildBLAS: dst is null");
        if (scratch == nullptr)
            return RhiLogErrorText("[Validation] buildBLAS: scratch is null");
        // Ray tracing is an optional interface of the inner encoder, and null means it is not
        // supported. It is queried anew for each command instead of being stored.
        RayTracingCommands* rt = m_inner->rayTracing();
        if (rt == nullptr)
            return RhiLogErrorText("[Validation] buildBLAS: inner encoder does not support ray tracing");
        rt->buildBLAS(dst, scratch, scratchOffset, triangles, aabbs);
    }

    // The instance buffer is required even if instanceCount is 0. All three pointers share one
    // message, and offsets and count are passed on unchecked.
    void ValidatedCommandEncoder::buildTLAS(AccelStruct* dst, Buffer* scratch, u64 scratchOffset, Buffer* instances,
                                            u64 instancesOffset, u32 instanceCount)
    {
        if (!CheckRecording("buildTLAS"))
            return;
        if (dst == nullptr || instances == nullptr || scratch == nullptr)
            return RhiLogErrorText("[Validation] buildTLAS: null argument");
        RayTracingCommands* rt = m_inner->rayTracing();
        if (rt == nullptr)
            return RhiLogErrorText("[Validation] buildTLAS: inner encoder does not support ray tracing");
        rt->buildTLAS(dst, scratch, scratchOffset, instances, instancesOffset, instanceCount);
    }

    // Ray tracing state is recorded on the command encoder itself and not in a pass, so this and
    // the following ray tracing calls need the Recording state.
    void ValidatedCommandEncoder::setRayTracingPipeline(RayTracingPipeline* pipeline)
    {
        if (!CheckRecording("setRayTracingPipeline"))
            return;
        if (pipeline == nullptr)
            return RhiLogErrorText("[Validation] setRayTracingPipeline: pipeline is null");
        m_rtPipelineBound = 1;
        if (RayTracingCommands* rt = m_inner->rayTracing())
            rt->setRayTracingPipeline(pipeline);
    }

    void ValidatedCommandEncoder::setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets)
    {
        if (!CheckRecording("RT setBindGroup"))
            return;
        if (group == nullptr)
            return RhiLogErrorText("[Validation] RT setBindGroup: group is null");
        // Binding a group before the pipeline is allowed and only noted; traceRays is the call
        // that insists on a pipeline.
        if (!m_rtPipelineBound)
            ReportInfo("[Validation] RT setBindGroup: no RT pipeline bound");
        if (RayTracingCommands* rt = m_inner->rayTracing())
            rt->setBindGroup(index, group, dynamicOffsets);
    }

    void ValidatedCommandEncoder::setPushConstants(u32 stages, u32 offset, u32 size, const void* data)
    {
        if (!CheckRecording("RT setPushConstants"))
            return;
        if (!m_rtPipelineBound)
            ReportInfo("[Validation] RT setPushConstants: no RT pipeline bound");
        if (data == nullptr && size > 0)
            return RhiLogErrorText("[Validation] RT setPushConstants: data is null");
        if (RayTracingCommands* rt = m_inner->rayTracing())
            rt->setPushConstants(stages, offset, size, data);
    }

    void ValidatedCommandEncoder::traceRays(Buffer* rayGenTable, u64 rayGenOffset, u64 rayGenStride, Buffer* missTable,
                                            u64 missOffset, u64 missStride, Buffer* hitTable, u64 hitOffset, u64 hitStride,
                                            u32 width, u32 height, u32 depth)
    {
        if (!CheckRecording("traceRays"))
            return;
        // The flag is not cleared by passes or other commands, so one setRayTracingPipeline serves
        // any number of traces on this encoder.
        if (!m_rtPipelineBound)
            return RhiLogErrorText("[Validation] traceRays: no RT pipeline bound");
        // Only the ray generation table is required. The miss and hit tables are forwarded as
        // given, null included.
        if (rayGenTable == nullptr)
            return RhiLogErrorText("[Validation] traceRays: raygenSBT is null");
        if (RayTracingCommands* rt = m_inner->rayTracing())
            rt->traceRays(rayGenTable, rayGenOffset, rayGenStride, missTable, missOffset, missStride, hitTable, hitOffset,
                          hitStride, width, height, depth);
    }

    // --- command pool ---

    ValidatedCommandPool::~ValidatedCommandPool() { ReleaseBundleEncoders(); }

    // Called by both Reset and the destructor. It frees the wrappers and the bundles they own, not
    // the inner bundle encoders.
    void ValidatedCommandPool::ReleaseBundleEncoders() { DeleteBundleEncoders(m_allocator, m_bundleEncoders); }

    // Creates the inner encoder first and wraps it on success. The output is set to null before
    // any early return, so a caller never keeps a stale pointer after a failure.
    ErrorCode ValidatedCommandPool::createCommandEncoder(CommandEncoder** out)
    {
        CommandEncoder* inner = nullptr;
        ErrorCode result = m_inner->createCommandEncoder(&inner);
        *out = nullptr;
        if (result != ErrorCode::Ok || inner == nullptr)
            return result;
        ValidatedCommandEncoder* wrapper = NewObject<ValidatedCommandEncoder>(m_allocator, inner, m_allocator);
        if (wrapper == nullptr)
        {
            // Without a wrapper nobody would hold the inner encoder, so it is returned to the
            // inner pool before the failure is reported.
            m_inner->destroyCommandEncoder(&inner);
            return ErrorCode::OutOfMemory;
        }
        *out = wrapper;
        return ErrorCode::Ok;
    }

    // Accepts a null argument or an already cleared pointer and does nothing. Otherwise the
    // encoder must come from createCommandEncoder of a validated pool, since the cast to the
    // wrapper type is unchecked.
    void ValidatedCommandPool::destroyCommandEncoder(CommandEncoder** encoder)
    {
        if (encoder == nullptr || *encoder == nullptr)
            return;
        auto* wrapper = static_cast<ValidatedCommandEncoder*>(*encoder);
        // The inner pointer has to be read before the wrapper is deleted. It is copied to a local
        // because the inner pool takes the address of a pointer.
        CommandEncoder* inner = wrapper->Inner();
        m_inner->destroyCommandEncoder(&inner);
        // Deleting the wrapper also deletes the bundle encoders created through it and their
        // finished bundles, so those must no longer be in use.
        DeleteObject(m_allocator, wrapper);
        *encoder = nullptr;
    }

    void ValidatedCommandPool::Reset()
    {
        // The wrappers go first, while the inner objects they refer to have not yet been reset.
        // Every bundle encoder and bundle obtained directly from this pool is invalid afterwards.
        // Command encoders are not touched here; they are released through destroyCommandEncoder.
        ReleaseBundleEncoders();
        m_inner->Reset();
    }

    RenderBundleEncoder* ValidatedCommandPool::createRenderBundleEncoder(const RenderBundleEncoderDesc& desc)
    {
        // The new wrapper joins the pool's list, so it can outlive any single command encoder and
        // stays valid until the next Reset or the destruction of the pool. The result is null if
        // either the inner creation or the wrapper allocation fails.
        return WrapBundleEncoder(m_inner->createRenderBundleEncoder(desc), desc, m_allocator, m_bundleEncoders);
    }
} // namespace rhi
