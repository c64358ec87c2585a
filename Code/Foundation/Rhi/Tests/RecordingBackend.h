/*
 * Wraps the null backend in recording objects that share one Recorder, from backend through
 * adapter, device, queue and pool down to encoders and passes. A call on a wrapper typically notes
 * its name, may take a scripted answer, and then goes to the null object held in m_inner, with
 * wrapped fences, swap chains and bundles unwrapped on the way. Buffers, textures and pipelines
 * come straight from the null device and need no unwrapping. The Recorder is held by raw pointer
 * and must outlive everything that reports to it. Scripts and flags work when a call reads them,
 * so a test sets them beforehand.
 */
#pragma once
// A backend for tests: it makes real null objects underneath, counts every operation by name,
// records the arguments that matter, and answers with scripted results where a test asks
// ("Ok with null" included). Also a fake native window and a message recorder.

#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "Rhi/Messages.h"
#include "Rhi/Null/NullBackend.h"

#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace rhitest
{
    using namespace rhi;

    // A scripted answer: a result, and whether an Ok creation hands out null.
    struct Script
    {
        // The defaults describe an unscripted call: it succeeds and reaches the null backend.
        // nullObject matters after an Ok result; with a failing result Scripted returns before
        // looking at it.
        ErrorCode result = ErrorCode::Ok;
        bool nullObject = false;
    };

    // A render pipeline request with copies of what its description points at.
    struct RecordedPipeline
    {
        RenderPipelineDesc desc; // its spans and label are cleared; the copies below hold them
        std::vector<VertexBufferLayout> vertexBuffers;
        std::vector<ColorTargetState> colorTargets;
        std::string label;
    };

    // Shared log of one recording backend and everything it made.
    struct Recorder
    {
        // Keyed by the exact string passed to Note, such as "Device::CreateBuffer"; scripts uses
        // the same keys. order holds these names in call sequence, so a test can check that one
        // operation came before another, which counts can't show.
        std::map<std::string, int> calls;
        std::vector<std::string> order;
        // A script has an effect only if the operation asks Next for its name. One queued for
        // "Device::WaitIdle" would stay there, since that call just notes its name.
        std::map<std::string, std::deque<Script>> scripts;
        std::vector<u64> fenceWaits;          // values passed to Fence::wait
        std::vector<u64> submittedValues;     // signal values of submitFrame
        std::vector<std::pair<u32, u32>> resizes;
        u32 preRotation = 0;
        bool noAdapters = false;
        bool noQueue = false;
        bool lost = false;
        // This flag and the next are read at the moment of the query, so a change takes effect at
        // once. While one is false, rayTracing() or meshCommands() answers null.
        bool rayTracing = false;   // the recording encoder offers ray-tracing commands
        bool meshShaders = false;  // the recording render pass offers mesh commands
        u32 maxSampleCount = 1;    // what Device::MaxSampleCount answers
        u32 rejectedSamples = 0;   // bit n set: Device::SupportsSampleCount refuses 2^n samples
        // Goes up in RecBackend's constructor and down in its destroy, so 0 after teardown shows
        // that the backends were destroyed.
        int liveBackends = 0;
        // Raw pointers to the RecBundle wrappers, not copies. They are valid until the encoder or
        // pool that made the bundles frees them, so a test looks at them before that.
        std::vector<RenderBundle*> executedBundles;           // the last executeBundles list
        // The fences here and in the fields below are the RecFence wrappers the caller passed, so
        // they compare equal to the handles createFence gave out.
        std::vector<std::pair<Fence*, u64>> asyncFences;      // TransferBatch::submitAsync arguments
        std::vector<Fence*> waitFences;                       // wait fences of the last slot-1 submit
        usize waitValueCount = 0;                             // wait values of the last slot-1 submit
        Fence* signalFence = nullptr;                         // signal fence of the last slot-1 or slot-2 submit
        std::vector<std::vector<u8>> textureWrites;           // bytes of every TransferBatch::writeTexture
        std::vector<std::vector<BindGroupEntry>> bindGroups;  // entries of every CreateBindGroup request
        std::vector<std::vector<BindGroupLayoutEntry>> layouts; // entries of every CreateBindGroupLayout request
        std::vector<RecordedPipeline> pipelines;              // every CreateRenderPipeline request
        std::vector<std::vector<u8>> pushConstants;           // bytes of every render pass's setPushConstants
        std::vector<std::array<u32, 4>> passDraws;            // vertices, instances, first vertex, first instance of every Pass::draw
        std::mutex mutex;                                     // Note and Next may come from several threads

        void Note(const std::string& name)
        {
            // The count and the sequence change under one lock, so they agree even when several
            // threads note at once. The mutex is not recursive: a caller that holds it must let go
            // before calling Note or Next.
            std::lock_guard<std::mutex> lock(mutex);
            ++calls[name];
            order.push_back(name);
        }
        int Count(const std::string& name) const
        {
            // find adds no entry, so a name that was never noted gives 0 and stays out of calls.
            auto it = calls.find(name);
            return it == calls.end() ? 0 : it->second;
        }
        // The next scripted answer of an operation, or plain Ok.
        Script Next(const std::string& name)
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Answers go out in the order they were pushed, one per call. After a pushed failure
            // and then an Ok with nullObject, the first call fails, the second succeeds with null,
            // and the third finds the queue empty and gets plain Ok.
            auto it = scripts.find(name);
            if (it == scripts.end() || it->second.empty())
                return Script();
            Script script = it->second.front();
            it->second.pop_front();
            return script;
        }
        void Push(const std::string& name, ErrorCode result, bool nullObject = false)
        {
            scripts[name].push_back(Script{result, nullObject});
        }
    };

    // Runs a scripted creation: Ok answers go to the inner object (or null when scripted so).
    template <class T, class Make>
    ErrorCode Scripted(Recorder* recorder, const std::string& name, T** out, Make make)
    {
        // Noted before the script is read, so a creation that is told to fail still shows up in
        // calls and order.
        recorder->Note(name);
        Script script = recorder->Next(name);
        *out = nullptr;
        // out is already cleared, so a failing answer leaves the caller with null and not with a
        // stale pointer. make does not run on this path, and the null backend never learns of the
        // request.
        if (script.result != ErrorCode::Ok)
            return script.result;
        if (script.nullObject)
            return ErrorCode::Ok;
        // make writes to the caller's own pointer and its result is returned unchanged, so a
        // failure of the null backend itself reaches the caller too.
        return make(out);
    }

    // Made by RecDevice::createFence and taken apart by destroyFence. completedValue reads the
    // inner fence, which is also the one RecQueue hands to the null queue for signalling.
    class RecFence final : public Fence
    {
    public:
        RecFence(Fence* inner, Recorder* recorder) : m_inner(inner), m_recorder(recorder) {}
        u64 completedValue() override { return m_inner->completedValue(); }
        bool wait(u64 value, u64 timeout) override
        {
            m_recorder->Note("Fence::wait");
            // Logged before the wait, so the value is kept even if the wait fails. The timeout is
            // not recorded.
            m_recorder->fenceWaits.push_back(value);
            return m_inner->wait(value, timeout);
        }
        Fence* m_inner;
        Recorder* m_recorder;
    };

    // The queries are not noted, and the textures and views handed out are the null swap chain's
    // own. acquireNextImage, present and resize can be scripted; they use the script's result and
    // ignore its nullObject.
    class RecSwapChain final : public SwapChain
    {
    public:
        RecSwapChain(SwapChain* inner, Recorder* recorder) : m_inner(inner), m_recorder(recorder) {}
        TextureFormat format() override { return m_inner->format(); }
        u32 width() override { return m_inner->width(); }
        u32 height() override { return m_inner->height(); }
        u32 imageCount() override { return m_inner->imageCount(); }
        u32 currentImageIndex() override { return m_inner->currentImageIndex(); }
        ErrorCode acquireNextImage() override
        {
            m_recorder->Note("SwapChain::acquireNextImage");
            Script script = m_recorder->Next("SwapChain::acquireNextImage");
            // A scripted failure skips the inner acquire, so the null swap chain keeps its state
            // and a later unscripted call works on it as if this one had not happened.
            return script.result != ErrorCode::Ok ? script.result : m_inner->acquireNextImage();
        }
        Texture* currentTexture() override { return m_inner->currentTexture(); }
        TextureView* currentTextureView() override { return m_inner->currentTextureView(); }
        TextureFormat alternateViewFormat() override { return m_inner->alternateViewFormat(); }
        TextureView* currentAlternateView() override { return m_inner->currentAlternateView(); }
        u32 preRotation() override { return m_recorder->preRotation; }
        ErrorCode present(Queue* queue) override
        {
            m_recorder->Note("SwapChain::present");
            Script script = m_recorder->Next("SwapChain::present");
            // Unlike acquire and resize, the inner present runs even when a failure is scripted.
            // The scripted result then takes the place of the inner one.
            ErrorCode inner = m_inner->present(queue);
            return script.result != ErrorCode::Ok ? script.result : inner;
        }
        ErrorCode resize(u32 width, u32 height) override
        {
            m_recorder->Note("SwapChain::resize");
            // A refused resize is logged too, but it does not reach the inner chain, so width()
            // and height() keep answering the old size.
            m_recorder->resizes.push_back({width, height});
            Script script = m_recorder->Next("SwapChain::resize");
            return script.result != ErrorCode::Ok ? script.result : m_inner->resize(width, height);
        }
        SwapChain* m_inner;
        Recorder* m_recorder;
    };

    // Recording stand-ins for the recording objects: every command notes "<Interface>::<operation>"
    // and then goes to the null backend's object underneath (so its statistics still count). The
    // recorder's flags decide whether the encoder has ray tracing and the pass mesh shaders.
#define REC_FORWARD(name, call)                                                                                        \
    {                                                                                                                  \
        m_recorder->Note(name);                                                                                        \
        if (m_inner != nullptr)                                                                                        \
            m_inner->call;                                                                                             \
    }

    // Lives inside its RecBundleEncoder as m_bundle, so it is freed with that encoder and must not
    // be deleted on its own. m_inner is the null backend's bundle and stays null until finish
    // fills it.
    class RecBundle final : public RenderBundle
    {
    public:
        RenderBundle* m_inner = nullptr;
        // The RecBundleEncoder that finished it.
        const void* m_owner = nullptr;
    };

    class RecBundleEncoder final : public RenderBundleEncoder
    {
    public:
        // The bundle stores this address for Of, so an encoder must not be copied or moved. Its
        // owners create it with new and hold it by pointer.
        RecBundleEncoder(RenderBundleEncoder* inner, Recorder* recorder) : m_inner(inner), m_recorder(recorder) { m_bundle.m_owner = this; }
        // The encoder that recorded a bundle this backend handed out.
        static const RecBundleEncoder* Of(const RenderBundle* bundle)
        {
            // Neither cast is checked: bundle must be non-null and must come from a
            // RecBundleEncoder.
            return static_cast<const RecBundleEncoder*>(static_cast<const RecBundle*>(bundle)->m_owner);
        }
        // REC_FORWARD expands to a braced block, so it can be a whole function body or a step
        // inside one. It needs m_recorder and m_inner in scope, and without an inner object the
        // command is still counted.
        void setPipeline(RenderPipeline* p) override REC_FORWARD("Bundle::setPipeline", setPipeline(p))
        void setBindGroup(u32 i, BindGroup* g, Span<const u32> o) override REC_FORWARD("Bundle::setBindGroup", setBindGroup(i, g, o))
        void setPushConstants(u32 s, u32 o, u32 n, const void* d) override
            REC_FORWARD("Bundle::setPushConstants", setPushConstants(s, o, n, d))
        void setVertexBuffer(u32 s, Buffer* b, u64 o) override REC_FORWARD("Bundle::setVertexBuffer", setVertexBuffer(s, b, o))
        void setIndexBuffer(Buffer* b, IndexFormat f, u64 o) override REC_FORWARD("Bundle::setIndexBuffer", setIndexBuffer(b, f, o))
        void draw(u32 a, u32 b, u32 c, u32 d) override REC_FORWARD("Bundle::draw", draw(a, b, c, d))
        void drawIndexed(u32 a, u32 b, u32 c, i32 d, u32 e) override
        {
            // Kept on the encoder and not in the Recorder, so a test reads the counts of one
            // bundle through Of. Indexed draws of 6 and 36 indices leave {6, 36}.
            indexCounts.push_back(a);
            REC_FORWARD("Bundle::drawIndexed", drawIndexed(a, b, c, d, e))
        }
        void drawIndirect(Buffer* b, u64 o, u32 c, u32 s) override REC_FORWARD("Bundle::drawIndirect", drawIndirect(b, o, c, s))
        void drawIndexedIndirect(Buffer* b, u64 o, u32 c, u32 s) override
            REC_FORWARD("Bundle::drawIndexedIndirect", drawIndexedIndirect(b, o, c, s))
        RenderBundle* finish() override
        {
            m_recorder->Note("Bundle::finish");
            m_bundle.m_inner = m_inner != nullptr ? m_inner->finish() : nullptr;
            // The script's result is ignored, as finish has no error code to return; nullObject
            // alone decides. The inner encoder is finished by now even if the answer is null.
            return m_recorder->Next("Bundle::finish").nullObject ? nullptr : &m_bundle;
        }
        RenderBundleEncoder* m_inner;
        Recorder* m_recorder;
        RecBundle m_bundle;
        // What it was made with and the index count of each indexed draw, in order.
        RenderBundleEncoderDesc desc;
        std::vector<u32> indexCounts;
    };

    // Each RecEncoder has one such object and uses it for all its render passes: beginRenderPass
    // sets m_inner anew and returns the same address. A pointer kept from an earlier pass
    // therefore acts on the newest one.
    class RecRenderPass final : public RenderPassEncoder, public MeshCommands
    {
    public:
        explicit RecRenderPass(Recorder* recorder) : m_recorder(recorder) {}
        void setPipeline(RenderPipeline* p) override REC_FORWARD("Pass::setPipeline", setPipeline(p))
        void setBindGroup(u32 i, BindGroup* g, Span<const u32> o) override REC_FORWARD("Pass::setBindGroup", setBindGroup(i, g, o))
        void setPushConstants(u32 s, u32 o, u32 n, const void* d) override
        {
            // The bytes are copied, so the log does not depend on how long d lives; n = 16 gives
            // an entry of 16 bytes. A null d is counted and forwarded but adds no entry, so
            // pushConstants can be shorter than the call count.
            if (d != nullptr)
                m_recorder->pushConstants.emplace_back(static_cast<const u8*>(d), static_cast<const u8*>(d) + n);
            REC_FORWARD("Pass::setPushConstants", setPushConstants(s, o, n, d))
        }
        void setVertexBuffer(u32 s, Buffer* b, u64 o) override REC_FORWARD("Pass::setVertexBuffer", setVertexBuffer(s, b, o))
        void setIndexBuffer(Buffer* b, IndexFormat f, u64 o) override REC_FORWARD("Pass::setIndexBuffer", setIndexBuffer(b, f, o))
        void draw(u32 a, u32 b, u32 c, u32 d) override
        {
            {
                // The extra scope releases the mutex before REC_FORWARD calls Note, which locks
                // the same mutex. Held any longer, the lock would make the thread block on itself.
                std::lock_guard<std::mutex> lock(m_recorder->mutex);
                m_recorder->passDraws.push_back({a, b, c, d});
            }
            REC_FORWARD("Pass::draw", draw(a, b, c, d))
        }
        void drawIndexed(u32 a, u32 b, u32 c, i32 d, u32 e) override REC_FORWARD("Pass::drawIndexed", drawIndexed(a, b, c, d, e))
        void drawIndirect(Buffer* b, u64 o, u32 c, u32 s) override REC_FORWARD("Pass::drawIndirect", drawIndirect(b, o, c, s))
        void drawIndexedIndirect(Buffer* b, u64 o, u32 c, u32 s) override
            REC_FORWARD("Pass::drawIndexedIndirect", drawIndexedIndirect(b, o, c, s))
        MeshCommands* meshCommands() override { return m_recorder->meshShaders ? this : nullptr; }
        void setViewport(f32 x, f32 y, f32 w, f32 h, f32 a, f32 b) override REC_FORWARD("Pass::setViewport", setViewport(x, y, w, h, a, b))
        void setScissor(i32 x, i32 y, u32 w, u32 h) override REC_FORWARD("Pass::setScissor", setScissor(x, y, w, h))
        void setBlendConstants(f32 r, f32 g, f32 b, f32 a) override REC_FORWARD("Pass::setBlendConstants", setBlendConstants(r, g, b, a))
        void setStencilReference(u32 r) override REC_FORWARD("Pass::setStencilReference", setStencilReference(r))
        void executeBundles(Span<RenderBundle* const> bundles) override
        {
            // Keeps the wrappers the caller passed and replaces the list of the previous call. The
            // null pass gets the unwrapped list built below.
            m_recorder->executedBundles.assign(bundles.begin(), bundles.end());
            std::vector<RenderBundle*> inner;
            // The null pass must see the bundles its own backend made. The cast is unchecked, so
            // each entry has to be a non-null RecBundle.
            for (RenderBundle* bundle : bundles)
                inner.push_back(static_cast<RecBundle*>(bundle)->m_inner);
            // The span only points into the local vector, which lives until the function ends and
            // so covers the forwarded call.
            REC_FORWARD("Pass::executeBundles", executeBundles(Span<RenderBundle* const>(inner.data(), inner.size())))
        }
        void writeTimestamp(QuerySet* q, u32 i) override REC_FORWARD("Pass::writeTimestamp", writeTimestamp(q, i))
        void beginOcclusionQuery(QuerySet* q, u32 i) override REC_FORWARD("Pass::beginOcclusionQuery", beginOcclusionQuery(q, i))
        void endOcclusionQuery(QuerySet* q, u32 i) override REC_FORWARD("Pass::endOcclusionQuery", endOcclusionQuery(q, i))
        void End() override REC_FORWARD("Pass::End", End())
        // The null backend has no mesh shaders: these only count.
        void setMeshPipeline(MeshPipeline*) override { m_recorder->Note("Mesh::setMeshPipeline"); }
        // The task counts are dropped, so a test sees how often mesh draws happen but not how
        // large they are.
        void drawMeshTasks(u32, u32, u32) override { m_recorder->Note("Mesh::drawMeshTasks"); }
        void drawMeshTasksIndirect(Buffer*, u64, u32, u32) override { m_recorder->Note("Mesh::drawMeshTasksIndirect"); }
        void drawMeshTasksIndirectCount(Buffer*, u64, Buffer*, u64, u32, u32) override
        {
            m_recorder->Note("Mesh::drawMeshTasksIndirectCount");
        }
        RenderPassEncoder* m_inner = nullptr;
        Recorder* m_recorder;
    };

    // Reused by its encoder like the render pass, but its begin takes no script: beginComputePass
    // always returns it. Its commands leave names in the log and no arguments.
    class RecComputePass final : public ComputePassEncoder
    {
    public:
        explicit RecComputePass(Recorder* recorder) : m_recorder(recorder) {}
        void setPipeline(ComputePipeline* p) override REC_FORWARD("Compute::setPipeline", setPipeline(p))
        void setBindGroup(u32 i, BindGroup* g, Span<const u32> o) override REC_FORWARD("Compute::setBindGroup", setBindGroup(i, g, o))
        void setPushConstants(u32 s, u32 o, u32 n, const void* d) override
            REC_FORWARD("Compute::setPushConstants", setPushConstants(s, o, n, d))
        void dispatch(u32 x, u32 y, u32 z) override REC_FORWARD("Compute::dispatch", dispatch(x, y, z))
        void dispatchIndirect(Buffer* b, u64 o) override REC_FORWARD("Compute::dispatchIndirect", dispatchIndirect(b, o))
        void memoryBarrier() override REC_FORWARD("Compute::memoryBarrier", memoryBarrier())
        void writeTimestamp(QuerySet* q, u32 i) override REC_FORWARD("Compute::writeTimestamp", writeTimestamp(q, i))
        void End() override REC_FORWARD("Compute::End", End())
        ComputePassEncoder* m_inner = nullptr;
        Recorder* m_recorder;
    };

    // Has no state; its address is what callers pass around. It is a member of a RecEncoder and is
    // valid as long as that encoder.
    class RecCommandBuffer final : public CommandBuffer
    {
    };

    // A command encoder over the null one; its ray-tracing commands only count (the null backend has none).
    class RecEncoder final : public CommandEncoder, public RayTracingCommands
    {
    public:
        // The two passes get the recorder now and their inner objects at begin. inner may be null:
        // the forwarded commands then just count.
        RecEncoder(CommandEncoder* inner, Recorder* recorder)
            : m_inner(inner), m_recorder(recorder), m_pass(recorder), m_compute(recorder)
        {
        }
        ~RecEncoder() override
        {
            // Frees the bundle encoders made by this encoder along with the bundles inside them,
            // so such a bundle must not be executed after its encoder is gone. The objects of the
            // null backend are not freed here.
            for (RecBundleEncoder* bundle : m_bundles)
                delete bundle;
        }
        // The interface is a second base of this same object, so the pointer is valid as long as
        // the encoder and needs no release.
        RayTracingCommands* rayTracing() override { return m_recorder->rayTracing ? this : nullptr; }
        RenderPassEncoder* beginRenderPass(const RenderPassDesc& desc) override
        {
            m_recorder->Note("Encoder::beginRenderPass");
            // The inner pass begins before the script is read. Of that script just nullObject has
            // an effect, as there is no error code to return.
            m_pass.m_inner = m_inner != nullptr ? m_inner->beginRenderPass(desc) : nullptr;
            return m_recorder->Next("Encoder::beginRenderPass").nullObject ? nullptr : &m_pass;
        }
        ComputePassEncoder* beginComputePass(ComputePassDesc desc) override
        {
            m_recorder->Note("Encoder::beginComputePass");
            m_compute.m_inner = m_inner != nullptr ? m_inner->beginComputePass(desc) : nullptr;
            return &m_compute;
        }
        RenderBundleEncoder* createRenderBundleEncoder(const RenderBundleEncoderDesc& desc) override
        {
            m_recorder->Note("Encoder::createRenderBundleEncoder");
            // Each call makes a new wrapper, so several bundles can be recorded side by side,
            // unlike passes, which share one object per kind.
            m_bundles.push_back(new RecBundleEncoder(m_inner != nullptr ? m_inner->createRenderBundleEncoder(desc) : nullptr,
                                                     m_recorder));
            m_bundles.back()->desc = desc;
            return m_bundles.back();
        }
        // From here to the debug labels, commands are noted and forwarded without scripts.
        // Buffers, textures and query sets go down as they are, since they are the null backend's
        // own objects.
        void barrier(const BarrierDesc& d) override REC_FORWARD("Encoder::barrier", barrier(d))
        void copyBufferToBuffer(Buffer* s, u64 so, Buffer* d, u64 dO, u64 n) override
            REC_FORWARD("Encoder::copyBufferToBuffer", copyBufferToBuffer(s, so, d, dO, n))
        void copyBufferToTexture(Buffer* s, Texture* d, const BufferTextureCopy& r) override
            REC_FORWARD("Encoder::copyBufferToTexture", copyBufferToTexture(s, d, r))
        void copyTextureToBuffer(Texture* s, Buffer* d, const BufferTextureCopy& r) override
            REC_FORWARD("Encoder::copyTextureToBuffer", copyTextureToBuffer(s, d, r))
        void copyTextureToTexture(Texture* s, Texture* d, const TextureCopy& r) override
            REC_FORWARD("Encoder::copyTextureToTexture", copyTextureToTexture(s, d, r))
        void blit(Texture* s, Texture* d) override REC_FORWARD("Encoder::blit", blit(s, d))
        void generateMipmaps(Texture* t) override REC_FORWARD("Encoder::generateMipmaps", generateMipmaps(t))
        void resolveTexture(Texture* s, Texture* d) override REC_FORWARD("Encoder::resolveTexture", resolveTexture(s, d))
        void resetQuerySet(QuerySet* q, u32 f, u32 c) override REC_FORWARD("Encoder::resetQuerySet", resetQuerySet(q, f, c))
        void writeTimestamp(QuerySet* q, u32 i) override REC_FORWARD("Encoder::writeTimestamp", writeTimestamp(q, i))
        void beginPipelineStatisticsQuery(QuerySet* q, u32 i) override
            REC_FORWARD("Encoder::beginPipelineStatisticsQuery", beginPipelineStatisticsQuery(q, i))
        void endPipelineStatisticsQuery(QuerySet* q, u32 i) override
            REC_FORWARD("Encoder::endPipelineStatisticsQuery", endPipelineStatisticsQuery(q, i))
        void resolveQuerySet(QuerySet* q, u32 f, u32 c, Buffer* d, u64 o) override
            REC_FORWARD("Encoder::resolveQuerySet", resolveQuerySet(q, f, c, d, o))
        void beginDebugLabel(StringView t, f32 r, f32 g, f32 b, f32 a) override
            REC_FORWARD("Encoder::beginDebugLabel", beginDebugLabel(t, r, g, b, a))
        void endDebugLabel() override REC_FORWARD("Encoder::endDebugLabel", endDebugLabel())
        void insertDebugLabel(StringView t, f32 r, f32 g, f32 b, f32 a) override
            REC_FORWARD("Encoder::insertDebugLabel", insertDebugLabel(t, r, g, b, a))
        // Finishes the null encoder too, and answers with this encoder's own command buffer.
        CommandBuffer* finish() override
        {
            // The inner command buffer is dropped. Repeated calls return the same address, so a
            // command buffer tells which encoder it came from, not which recording.
            m_recorder->Note("Encoder::finish");
            if (m_inner != nullptr)
                m_inner->finish();
            return &m_commandBuffer;
        }
        void buildBLAS(AccelStruct*, Buffer*, u64, Span<const BlasTriangles>, Span<const BlasAabbs>) override
        {
            m_recorder->Note("RT::buildBLAS");
        }
        void buildTLAS(AccelStruct*, Buffer*, u64, Buffer*, u64, u32) override { m_recorder->Note("RT::buildTLAS"); }
        void setRayTracingPipeline(RayTracingPipeline*) override { m_recorder->Note("RT::setRayTracingPipeline"); }
        // The "RT::" prefix keeps this count apart from "Pass::setBindGroup" and
        // "Compute::setBindGroup".
        void setBindGroup(u32, BindGroup*, Span<const u32>) override { m_recorder->Note("RT::setBindGroup"); }
        void setPushConstants(u32, u32, u32, const void*) override { m_recorder->Note("RT::setPushConstants"); }
        void traceRays(Buffer*, u64, u64, Buffer*, u64, u64, Buffer*, u64, u64, u32, u32, u32) override
        {
            m_recorder->Note("RT::traceRays");
        }
        CommandEncoder* m_inner;
        Recorder* m_recorder;
        RecRenderPass m_pass;
        RecComputePass m_compute;
        RecCommandBuffer m_commandBuffer;
        std::vector<RecBundleEncoder*> m_bundles;
    };
#undef REC_FORWARD

    // Has no null batch underneath: writes reach no resource and submissions reach no queue.
    // destroy is only counted; RecQueue::destroyTransferBatch frees the object.
    class RecBatch final : public TransferBatch
    {
    public:
        explicit RecBatch(Recorder* recorder) : m_recorder(recorder) {}
        void writeBuffer(Buffer*, u64, Span<const u8>) override { m_recorder->Note("Batch::writeBuffer"); }
        void writeTexture(Texture*, Span<const u8> bytes, TextureDataLayout, Extent3D, u32, u32) override
        {
            m_recorder->Note("Batch::writeTexture");
            // A copy, so the caller may reuse its memory after the call. The texture, the layout
            // and the extent are not kept.
            m_recorder->textureWrites.emplace_back(bytes.begin(), bytes.end());
        }
        ErrorCode submit() override
        {
            m_recorder->Note("Batch::submit");
            return m_recorder->Next("Batch::submit").result;
        }
        ErrorCode submitAsync(Fence* fence, u64 value) override
        {
            m_recorder->Note("Batch::submitAsync");
            // The fence is recorded but not signalled here, so this call does not move its
            // completed value. No script is read either: the answer is always Ok.
            m_recorder->asyncFences.push_back({fence, value});
            return ErrorCode::Ok;
        }
        void reset() override { m_recorder->Note("Batch::reset"); }
        void destroy() override { m_recorder->Note("Batch::destroy"); }
        Recorder* m_recorder;
    };

    // Bundle encoders belong to the pool and go at Reset or destruction. Command encoders stay
    // alive until destroyCommandEncoder; the pool keeps no list of them.
    class RecPool final : public CommandPool
    {
    public:
        RecPool(CommandPool* inner, Recorder* recorder) : m_inner(inner), m_recorder(recorder) {}
        ~RecPool() override { ReleaseBundles(); }
        ErrorCode createCommandEncoder(CommandEncoder** out) override
        {
            // A scripted failure or null never runs this lambda, so no encoder is made on either
            // side. Otherwise the caller gets a RecEncoder around the null pool's encoder.
            return Scripted(m_recorder, "CommandPool::createCommandEncoder", out, [this](CommandEncoder** o) {
                CommandEncoder* inner = nullptr;
                ErrorCode result = m_inner->createCommandEncoder(&inner);
                *o = new RecEncoder(inner, m_recorder);
                return result;
            });
        }
        void destroyCommandEncoder(CommandEncoder** encoder) override
        {
            m_recorder->Note("CommandPool::destroyCommandEncoder");
            auto* recording = static_cast<RecEncoder*>(*encoder);
            // The inner encoder goes back to the null pool while the wrapper still holds its
            // pointer, and the wrapper is deleted after that. The encoder must come from this
            // pool, since m_inner is asked to free it.
            m_inner->destroyCommandEncoder(&recording->m_inner);
            delete recording;
            *encoder = nullptr;
        }
        void Reset() override
        {
            m_recorder->Note("CommandPool::Reset");
            // Bundles made by this pool end here, so pointers to them in Recorder::executedBundles
            // dangle afterwards. The wrappers go before the inner pool resets the objects they
            // point at.
            ReleaseBundles();
            m_inner->Reset();
        }
        RenderBundleEncoder* createRenderBundleEncoder(const RenderBundleEncoderDesc& desc) override
        {
            // Noted under another name than the encoder's createRenderBundleEncoder, so a test can
            // tell where a bundle came from. Bundles made here do not depend on a command
            // encoder's life and last until the next Reset.
            m_recorder->Note("CommandPool::createRenderBundleEncoder");
            m_bundles.push_back(new RecBundleEncoder(m_inner->createRenderBundleEncoder(desc), m_recorder));
            m_bundles.back()->desc = desc;
            return m_bundles.back();
        }
        void ReleaseBundles()
        {
            for (RecBundleEncoder* bundle : m_bundles)
                delete bundle;
            // Emptying the list keeps a second run, such as Reset followed by the destructor, from
            // deleting the same encoders twice.
            m_bundles.clear();
        }
        CommandPool* m_inner;
        Recorder* m_recorder;
        std::vector<RecBundleEncoder*> m_bundles;
    };

    class RecQueue final : public Queue
    {
    public:
        // type is a data member and not a virtual call, so it can't be forwarded and is copied
        // once. inner must not be null.
        RecQueue(Queue* inner, Recorder* recorder) : m_inner(inner), m_recorder(recorder) { type = inner->type; }
        // The null queue has to signal the fence its own device made, not the wrapper. Null passes
        // through; any other fence must be a RecFence, as the cast is unchecked.
        static Fence* Unwrap(Fence* fence) { return fence != nullptr ? static_cast<RecFence*>(fence)->m_inner : nullptr; }
        void submit(Span<CommandBuffer* const> buffers, Span<Fence* const> waits, Span<const u64> values, Fence* signal,
                    u64 value) override
        {
            m_recorder->Note("Queue::submit1");
            m_recorder->waitFences.assign(waits.begin(), waits.end());
            m_recorder->waitValueCount = values.Size();
            m_recorder->signalFence = signal;
            // The waits are logged above but replaced by empty lists here, so no wrapped wait
            // fence reaches the null queue. The command buffers are passed as they are, so that
            // queue receives RecCommandBuffer pointers.
            m_inner->submit(buffers, {}, {}, Unwrap(signal), value);
        }
        void submit(Span<CommandBuffer* const> buffers, Fence* signal, u64 value) override
        {
            m_recorder->Note("Queue::submit2");
            // Shares this field with the overload above, so it shows the newer of the two submits.
            // The buffers-only overload and submitFrame leave it alone.
            m_recorder->signalFence = signal;
            m_inner->submit(buffers, Unwrap(signal), value);
        }
        void submit(Span<CommandBuffer* const> buffers) override
        {
            m_recorder->Note("Queue::submit3");
            m_inner->submit(buffers);
        }
        void submitFrame(Span<CommandBuffer* const> buffers, SwapChain* swapChain, Span<Fence* const>, Span<const u64>,
                         Fence* signal, u64 value) override
        {
            m_recorder->Note("Queue::submitFrame");
            // Can be compared with Recorder::fenceWaits: if three frames signal 1, 2 and 3 and the
            // code then waits for 2, submittedValues is {1, 2, 3} and fenceWaits is {2}.
            m_recorder->submittedValues.push_back(value);
            // The swap chain is unwrapped for the same reason as a fence, and null stays null. The
            // wait lists of this call are neither logged nor passed on.
            SwapChain* inner = swapChain != nullptr ? static_cast<RecSwapChain*>(swapChain)->m_inner : nullptr;
            m_inner->submitFrame(buffers, inner, {}, {}, Unwrap(signal), value);
        }
        // Forwarded without a note, so Count has nothing for it. RecDevice::WaitIdle is the
        // opposite: noted, but not passed to the null device.
        void waitIdle() override { m_inner->waitIdle(); }
        ErrorCode createTransferBatch(TransferBatch** out) override
        {
            return Scripted(m_recorder, "Queue::createTransferBatch", out, [this](TransferBatch** o) {
                *o = new RecBatch(m_recorder);
                return ErrorCode::Ok;
            });
        }
        void destroyTransferBatch(TransferBatch** batch) override
        {
            m_recorder->Note("Queue::destroyTransferBatch");
            // *batch may be null, since deleting null does nothing, but batch itself may not.
            delete static_cast<RecBatch*>(*batch);
            *batch = nullptr;
        }
        f32 timestampPeriod() override { return m_inner->timestampPeriod(); }
        bool calibrateTimestamps(u64* gpu, u64* cpu) override { return m_inner->calibrateTimestamps(gpu, cpu); }
        Queue* m_inner;
        Recorder* m_recorder;
    };

    // Wraps its queue, fences, swap chains and command pools, and hands out the null device's own
    // objects for the rest. Destruction follows the same split: wrapped objects are taken apart
    // here, the others go to the null device unchanged.
    class RecDevice final : public Device
    {
    public:
        // Takes the inner graphics queue 0, so inner must not be null. The queue is a member, so
        // its address stays the same for the life of the device.
        RecDevice(Device* inner, Recorder* recorder) : m_inner(inner), m_recorder(recorder), m_queue(inner->GetQueue(QueueType::Graphics, 0), recorder)
        {
            backendKind = 0;
        }
        rhi::ShaderFormat ShaderFormat() override { return m_inner->ShaderFormat(); }
        bool IsHeadless() override { return false; }
        Queue* GetQueue(QueueType type, u32) override
        {
            m_recorder->Note("Device::GetQueue");
            // The index is ignored: graphics queues 0 and 1 are the same object. Other types get
            // null, and so does graphics while noQueue is set.
            return type == QueueType::Graphics && !m_recorder->noQueue ? &m_queue : nullptr;
        }
        u32 QueueCount(QueueType) override { return 1; }
        u32 FormatFeatures(TextureFormat format) override { return m_inner->FormatFeatures(format); }
        u32 MaxSampleCount() override { return m_recorder->maxSampleCount; }
        bool SupportsSampleCount(u32 count) override
        {
            // Counts 0 and 1 pass before the limit and rejectedSamples are looked at, so bit 0 of
            // rejectedSamples has no effect.
            if (count < 2)
                return true;
            u32 bit = 0;
            // Finds the smallest bit with 2^bit at or above count: 4 gives 2 and 8 gives 3. A
            // count between two powers rounds up, so 3 also gives 2 and shares the refusal bit of
            // 4.
            while ((1u << bit) < count)
                ++bit;
            // With maxSampleCount 4 and rejectedSamples 2, count 2 has bit 1 and is refused, 4
            // passes, and 8 is over the limit. With the default limit of 1, counts from 2 up are
            // refused.
            return count <= m_recorder->maxSampleCount && (m_recorder->rejectedSamples & (1u << bit)) == 0;
        }
        DeviceStatistics GetStatistics() override { return m_inner->GetStatistics(); }
        bool MemoryBudget(u64* b, u64* u) override { return m_inner->MemoryBudget(b, u); }
        u32 QueryResultSize(QueryType type) override { return m_inner->QueryResultSize(type); }
        PipelineStatistics DecodePipelineStatistics(const void* raw) override { return m_inner->DecodePipelineStatistics(raw); }

// The method name becomes part of the key: CreateBuffer is noted and scripted as
// "Device::CreateBuffer", so renaming a method also changes the string tests must use. Without a
// script, the null device writes its own object straight into out.
#define REC_CREATE(Op, Desc, Object)                                                                                  \
    ErrorCode Op(const Desc& desc, Object** out) override                                                             \
    {                                                                                                                 \
        return Scripted(m_recorder, "Device::" #Op, out, [&](Object** o) { return m_inner->Op(desc, o); });           \
    }
// Passes the handle on untouched, which is right for objects that were never wrapped. Pools,
// fences and swap chains need their own destroy methods below, because the null device did not
// make their wrappers.
#define REC_DESTROY(Op, Object)                                                                                       \
    void Op(Object** object) override                                                                                 \
    {                                                                                                                 \
        m_recorder->Note("Device::" #Op);                                                                             \
        m_inner->Op(object);                                                                                          \
    }
        REC_CREATE(CreateBuffer, BufferDesc, Buffer)
        REC_CREATE(CreateTexture, TextureDesc, Texture)
        REC_CREATE(CreateSampler, SamplerDesc, Sampler)
        REC_CREATE(CreateShaderModule, ShaderModuleDesc, ShaderModule)
        ErrorCode CreateBindGroupLayout(const BindGroupLayoutDesc& desc, BindGroupLayout** out) override
        {
            // Copied before Scripted runs, so a request that is scripted to fail is in the log
            // too.
            m_recorder->layouts.emplace_back(desc.entries.begin(), desc.entries.end());
            return Scripted(m_recorder, "Device::CreateBindGroupLayout", out,
                            [&](BindGroupLayout** o) { return m_inner->CreateBindGroupLayout(desc, o); });
        }
        ErrorCode CreateBindGroup(const BindGroupDesc& desc, BindGroup** out) override
        {
            // The entries come as a pointer and a count, so the range ends at entries +
            // entryCount. A count of 0 logs an empty list, which keeps positions in bindGroups in
            // step with the requests.
            m_recorder->bindGroups.emplace_back(desc.entries, desc.entries + desc.entryCount);
            return Scripted(m_recorder, "Device::CreateBindGroup", out, [&](BindGroup** o) { return m_inner->CreateBindGroup(desc, o); });
        }
        REC_CREATE(CreatePipelineLayout, PipelineLayoutDesc, PipelineLayout)
        REC_CREATE(CreatePipelineCache, PipelineCacheDesc, PipelineCache)
        ErrorCode CreateRenderPipeline(const RenderPipelineDesc& desc, RenderPipeline** out) override
        {
            RecordedPipeline recorded;
            recorded.desc = desc;
            // Left in place, these would go on pointing at the caller's arrays and text, which may
            // be gone when a test reads the log. The null device still gets the untouched desc
            // below.
            recorded.desc.vertexBuffers = {};
            recorded.desc.colorTargets = {};
            recorded.desc.label = StringView();
            recorded.vertexBuffers.assign(desc.vertexBuffers.begin(), desc.vertexBuffers.end());
            recorded.colorTargets.assign(desc.colorTargets.begin(), desc.colorTargets.end());
            // Takes exactly Size() characters, so the label need not end in a zero.
            recorded.label.assign(desc.label.Data(), desc.label.Size());
            m_recorder->pipelines.push_back(recorded);
            return Scripted(m_recorder, "Device::CreateRenderPipeline", out,
                            [&](RenderPipeline** o) { return m_inner->CreateRenderPipeline(desc, o); });
        }
        REC_CREATE(CreateComputePipeline, ComputePipelineDesc, ComputePipeline)
        REC_CREATE(CreateQuerySet, QuerySetDesc, QuerySet)
        REC_DESTROY(DestroyBuffer, Buffer)
        REC_DESTROY(DestroyTexture, Texture)
        REC_DESTROY(DestroyTextureView, TextureView)
        REC_DESTROY(DestroySampler, Sampler)
        REC_DESTROY(DestroyShaderModule, ShaderModule)
        REC_DESTROY(DestroyBindGroupLayout, BindGroupLayout)
        REC_DESTROY(DestroyBindGroup, BindGroup)
        REC_DESTROY(DestroyPipelineLayout, PipelineLayout)
        REC_DESTROY(DestroyPipelineCache, PipelineCache)
        REC_DESTROY(DestroyRenderPipeline, RenderPipeline)
        REC_DESTROY(DestroyComputePipeline, ComputePipeline)
        REC_DESTROY(DestroyQuerySet, QuerySet)
        REC_DESTROY(DestroySurface, Surface)
#undef REC_CREATE
#undef REC_DESTROY

        ErrorCode CreateTextureView(Texture* texture, const TextureViewDesc& desc, TextureView** out) override
        {
            return Scripted(m_recorder, "Device::CreateTextureView", out,
                            [&](TextureView** o) { return m_inner->CreateTextureView(texture, desc, o); });
        }
        ErrorCode createCommandPool(QueueType type, CommandPool** out) override
        {
            // For pools, fences and swap chains the null object is made first and then put in a
            // wrapper, which is what the caller gets. Such a handle has to come back to the
            // matching destroy method here, which takes the two apart.
            return Scripted(m_recorder, "Device::createCommandPool", out, [&](CommandPool** o) {
                CommandPool* inner = nullptr;
                ErrorCode result = m_inner->createCommandPool(type, &inner);
                *o = new RecPool(inner, m_recorder);
                return result;
            });
        }
        ErrorCode createFence(u64 initial, Fence** out) override
        {
            return Scripted(m_recorder, "Device::createFence", out, [&](Fence** o) {
                Fence* inner = nullptr;
                ErrorCode result = m_inner->createFence(initial, &inner);
                *o = new RecFence(inner, m_recorder);
                return result;
            });
        }
        ErrorCode CreateSwapChain(Surface* surface, const SwapChainDesc& desc, SwapChain** out) override
        {
            // Stored before the script is read, so it shows the last request, granted or not.
            lastSwapChainDesc = desc;
            return Scripted(m_recorder, "Device::CreateSwapChain", out, [&](SwapChain** o) {
                SwapChain* inner = nullptr;
                ErrorCode result = m_inner->CreateSwapChain(surface, desc, &inner);
                *o = new RecSwapChain(inner, m_recorder);
                return result;
            });
        }
        void destroyCommandPool(CommandPool** object) override
        {
            // Noted ahead of the null check, so the count is of calls and not of pools freed.
            m_recorder->Note("Device::destroyCommandPool");
            if (object == nullptr || *object == nullptr)
                return;
            auto* pool = static_cast<RecPool*>(*object);
            // The null device frees its pool while the wrapper still holds the pointer. Deleting
            // the wrapper then releases its bundle encoders, which does not touch the inner pool,
            // so this order works.
            m_inner->destroyCommandPool(&pool->m_inner);
            delete pool;
            *object = nullptr;
        }
        void destroyFence(Fence** object) override
        {
            m_recorder->Note("Device::destroyFence");
            if (object == nullptr || *object == nullptr)
                return;
            auto* fence = static_cast<RecFence*>(*object);
            // Freed by way of the wrapper's member, as RecFence has no destructor that would do
            // it. Clearing the caller's handle afterwards turns a second destroyFence on it into a
            // noted call with no effect.
            m_inner->destroyFence(&fence->m_inner);
            delete fence;
            *object = nullptr;
        }
        void DestroySwapChain(SwapChain** object) override
        {
            m_recorder->Note("Device::DestroySwapChain");
            if (object == nullptr || *object == nullptr)
                return;
            auto* chain = static_cast<RecSwapChain*>(*object);
            m_inner->DestroySwapChain(&chain->m_inner);
            delete chain;
            *object = nullptr;
        }
        // Deferred pipeline making is the inner device's.
        void SetDeferredPipelines(bool deferred) override { m_inner->SetDeferredPipelines(deferred); }
        u32 PendingPipelines() override { return m_inner->PendingPipelines(); }
        // Read from the recorder on each call, so a test can lose the device at any moment by
        // setting lost.
        bool IsLost() override { return m_recorder->lost; }
        void WaitIdle() override { m_recorder->Note("Device::WaitIdle"); }
        void destroy() override
        {
            m_recorder->Note("Device::destroy");
            // The null device goes first, while m_inner can still be reached. After delete this,
            // neither the device nor the queue inside it may be used, but the Recorder still holds
            // the log.
            m_inner->destroy();
            delete this;
        }

        SwapChainDesc lastSwapChainDesc;
        Device* m_inner;
        Recorder* m_recorder;
        RecQueue m_queue;
    };

    // Owned by RecBackend, which deletes it in destroy. It does not free the null adapter it
    // points at.
    class RecAdapter final : public Adapter
    {
    public:
        RecAdapter(Adapter* inner, Recorder* recorder) : m_inner(inner), m_recorder(recorder) {}
        void getInfo(AdapterInfo& out) override
        {
            m_recorder->Note("Adapter::getInfo");
            m_inner->getInfo(out);
        }
        ErrorCode CreateDevice(const DeviceDesc& desc, Device** out) override
        {
            // Stored before the script is read, so a refused creation still shows what was asked
            // for.
            lastDesc = desc;
            return Scripted(m_recorder, "Adapter::CreateDevice", out, [&](Device** o) {
                Device* inner = nullptr;
                ErrorCode result = m_inner->CreateDevice(desc, &inner);
                *o = new RecDevice(inner, m_recorder);
                return result;
            });
        }
        DeviceDesc lastDesc;
        Adapter* m_inner;
        Recorder* m_recorder;
    };

    class RecBackend final : public Backend
    {
    public:
        explicit RecBackend(Recorder* recorder) : m_recorder(recorder)
        {
            // The null backend has to exist before its adapter can be wrapped. Its first adapter
            // alone is offered, through the one-entry m_list.
            CreateNullBackend(&m_inner, core::DefaultAllocator());
            m_adapter = new RecAdapter(m_inner->enumerateAdapters()[0], recorder);
            m_list[0] = m_adapter;
            initialized = true;
            ++recorder->liveBackends;
        }
        Span<Adapter* const> enumerateAdapters() override
        {
            m_recorder->Note("Backend::enumerateAdapters");
            // An empty list acts out a machine with no adapter. The wrapped adapter stays alive,
            // so clearing noAdapters brings it back on the next call.
            if (m_recorder->noAdapters)
                return {};
            // The span points at m_list inside this object, so it is valid until destroy.
            return Span<Adapter* const>(m_list, 1);
        }
        ErrorCode createSurface(void* window, void* display, Surface** out, u32 kind) override
        {
            // The arguments are kept even when the script refuses the surface.
            lastKind = kind;
            lastWindow = window;
            lastDisplay = display;
            return Scripted(m_recorder, "Backend::createSurface", out,
                            [&](Surface** o) { return m_inner->createSurface(window, display, o, kind); });
        }
        void destroy() override
        {
            m_recorder->Note("Backend::destroy");
            --m_recorder->liveBackends;
            // The adapter wrapper goes before the null backend that holds the adapter it points
            // at. The object then deletes itself, so destroy may run once and nothing may use the
            // backend after it.
            delete m_adapter;
            m_inner->destroy();
            delete this;
        }
        u32 lastKind = 0;
        void* lastWindow = nullptr;
        void* lastDisplay = nullptr;
        Recorder* m_recorder;
        Backend* m_inner = nullptr;
        RecAdapter* m_adapter;
        Adapter* m_list[1];
    };

    // A native window whose answers a test sets.
    class FakeWindow final : public NativeWindow
    {
    public:
        NativeWindowHandle NativeHandle() override { return handle; }
        u32 Width() override { return width; }
        u32 Height() override { return height; }
        u32 PixelWidth() override { return pixelWidth; }
        u32 PixelHeight() override { return pixelHeight; }
        bool IsMinimized() override { return minimized; }

        void SetSize(u32 w, u32 h)
        {
            // Sets window and pixel size to the same numbers, a scale of 1: SetSize(800, 600)
            // makes both 800 by 600. For a scaled display a test sets pixelWidth and pixelHeight
            // directly.
            width = pixelWidth = w;
            height = pixelHeight = h;
        }

        // Made-up pointers that must not be dereferenced. They are non-null and differ from each
        // other, so a test can tell which one arrived where.
        NativeWindowHandle handle{kWindowSystemX11, reinterpret_cast<void*>(0x1000), reinterpret_cast<void*>(0x2000)};
        u32 width = 1280, height = 720, pixelWidth = 1280, pixelHeight = 720;
        bool minimized = false;
    };

    // Takes every device message while alive.
    class MessageLog
    {
    public:
        struct Message
        {
            RhiMessageSeverity severity;
            std::string text;
        };
        MessageLog() { SetRhiMessageCallback(&MessageLog::Take, this); }
        // Sets the callback to null and does not bring back an earlier one, so two logs should not
        // overlap: when one ends, the other stops receiving too.
        ~MessageLog() { SetRhiMessageCallback(nullptr, nullptr); }
        // The callback holds the address of this object, so a copy would not be registered, and
        // its destructor would still clear the callback of the first.
        MessageLog(const MessageLog&) = delete;
        MessageLog& operator=(const MessageLog&) = delete;

        std::vector<std::string> Texts() const
        {
            // Returns copies in order of arrival, so the result stays valid after Clear.
            std::vector<std::string> texts;
            for (const Message& message : messages)
                texts.push_back(message.text);
            return texts;
        }
        int CountOf(const std::string& text) const
        {
            int count = 0;
            // Compares the whole text: a message that merely contains it is not counted. Severity
            // plays no part.
            for (const Message& message : messages)
                count += message.text == text ? 1 : 0;
            return count;
        }
        void Clear() { messages.clear(); }

        std::vector<Message> messages;

    private:
        static bool Take(void* user, RhiMessageSeverity severity, const char* text)
        {
            // user is the this pointer given in the constructor. The text is copied into a
            // std::string, so the entry does not depend on how long the sender keeps its buffer.
            static_cast<MessageLog*>(user)->messages.push_back({severity, text});
            return true;
        }
    };
} // namespace rhitest
