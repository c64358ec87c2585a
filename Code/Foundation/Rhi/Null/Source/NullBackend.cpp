/*
 * Implements a graphics backend whose commands only count. Creation runs from backend to adapter
 * to device, and one allocator is handed down that chain and used for the objects the device
 * creates. Queues, transfer batches and encoders hold a pointer to the device's shared counters,
 * so the device must outlive its command pools. Counting happens while commands are recorded, not
 * when they are submitted; render bundles differ in that they keep their own counts until a pass
 * executes them. Each bind of a render or compute pipeline asks whether it is still pending, and
 * that answer decides where the following draws or dispatches are counted.
 */
#include "Rhi/Null/NullBackend.h"

#include "Rhi/Interfaces.h"

#include "Core/Containers/Array.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

namespace rhi
{
    namespace
    {
        // The device's counters, in DeviceStatistics member order.
        enum Counter : u32
        {
            // These values index Counters::values, so each must stay below kDeviceStatisticCount.
            // GetStatistics copies them out by name, so a new counter also needs a line there.
            kDraws, kDispatches, kRenderPasses, kComputePasses, kPipelineBinds, kBindGroupBinds, kUploadBytes,
            kBufferBytes, kTextureBytes, kRenderTargetBytes, kBufferCount, kTextureCount,
        };

        // The device's deferred pipeline making, as on a driver that is slow to make them: a
        // pipeline created while deferral is on is made only when it is turned off again. Only
        // addresses are kept and compared (encoders may be handed objects of other devices).
        class PipelineMaking
        {
        public:
            // Readable without the mutex, which lets Created return early when deferral is off.
            bool Deferred() const { return m_deferred.load(std::memory_order_acquire); }
            u32 Pending() const { return m_pending.load(std::memory_order_acquire); }
            // Turns deferral on or off; off makes every pending pipeline.
            void SetDeferred(bool deferred)
            {
                m_deferred.store(deferred, std::memory_order_release);
                // Turning deferral on leaves the list as it is: pipelines still pending from
                // before stay pending.
                if (deferred)
                    return;
                std::lock_guard<std::mutex> lock(m_mutex);
                // Emptying the list is all that making means here. An encoder that has already
                // bound one of these pipelines keeps its earlier answer until its next bind.
                m_unmade.Clear();
                m_pending.store(0, std::memory_order_release);
            }
            // A pipeline just created: unmade while deferral is on.
            void Created(const void* pipeline)
            {
                // With deferral off a pipeline never enters the list and its draws count from the
                // first bind. A null pointer comes from a failed creation and is dropped here, so
                // callers can pass their result without checking it.
                if (!Deferred() || pipeline == nullptr)
                    return;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_unmade.PushBack(pipeline);
                m_pending.store(static_cast<u32>(m_unmade.Size()), std::memory_order_release);
            }
            // Forgets a pipeline that is about to be freed. If its address stayed in the list, a
            // later pipeline allocated at the same address would be taken for an unmade one. An
            // address that is not in the list changes nothing.
            void Destroyed(const void* pipeline)
            {
                if (Pending() == 0 || pipeline == nullptr)
                    return;
                std::lock_guard<std::mutex> lock(m_mutex);
                for (usize i = 0; i < m_unmade.Size(); ++i)
                    if (m_unmade[i] == pipeline)
                    {
                        // Order in the list has no meaning, so the last entry fills the gap:
                        // removing A from A, B, C leaves C, B. When the match is the last entry it
                        // is assigned to itself and then popped.
                        m_unmade[i] = m_unmade[m_unmade.Size() - 1];
                        m_unmade.PopBack();
                        break;
                    }
                m_pending.store(static_cast<u32>(m_unmade.Size()), std::memory_order_release);
            }
            // Whether draws with `pipeline` bound are left out: it is not made yet.
            bool Unmade(const void* pipeline)
            {
                // With nothing pending, a bind costs one atomic load and no lock. A null pipeline
                // counts as made, so draws after binding null are still counted.
                if (Pending() == 0 || pipeline == nullptr)
                    return false;
                std::lock_guard<std::mutex> lock(m_mutex);
                // A linear search on each bind, so its cost grows with the number of pending
                // pipelines. The pointers are compared but never followed.
                for (const void* unmade : m_unmade)
                    if (unmade == pipeline)
                        return true;
                return false;
            }

        private:
            // Guards m_unmade, and is also held for each write of m_pending so that the count and
            // the list change together.
            std::mutex m_mutex;
            // Addresses of the pipelines created under deferral and neither made nor destroyed
            // since. The list owns none of them.
            core::Array<const void*> m_unmade;
            std::atomic<bool> m_deferred{false};
            // A copy of m_unmade.Size(), kept so that Pending and the early returns need no lock.
            // Code that changes the list must store the new size before it releases the mutex.
            std::atomic<u32> m_pending{0};
        };

        // The device holds the one instance by value; queues, batches and encoders reach it by
        // pointer, so it must not move while they exist.
        struct Counters
        {
            std::atomic<u64> values[kDeviceStatisticCount] = {};
            // Not a statistic: the pipelines the encoders leave the draws of out.
            PipelineMaking making;

            // Relaxed order is enough because each counter stands alone: no other data is
            // published through it, and fetch_add loses no update when several threads record at
            // once.
            void Add(Counter counter, u64 amount) { values[counter].fetch_add(amount, std::memory_order_relaxed); }
            // The values are unsigned and wrap below zero, so a Sub must take off exactly what an
            // earlier Add put on. Taking 1 from 0 would read as 18446744073709551615.
            void Sub(Counter counter, u64 amount) { values[counter].fetch_sub(amount, std::memory_order_relaxed); }
            u64 Get(Counter counter) const { return values[counter].load(std::memory_order_relaxed); }
        };

        // Creations that can only fail for want of memory.
        template <class T, class Base, class... Args>
        ErrorCode Make(core::Allocator* allocator, Base** out, Args&&... args)
        {
            // The object pointer is stored in the caller's variable even when it is null, so after
            // OutOfMemory the variable holds null and not an old value. The remaining arguments go
            // to the constructor of T.
            T* object = NewObject<T>(allocator, std::forward<Args>(args)...);
            *out = object;
            return object != nullptr ? ErrorCode::Ok : ErrorCode::OutOfMemory;
        }

        // Accepts a null address and a null object. It also clears the caller's pointer, so a
        // second call through the same variable does nothing. The allocator must be the one Make
        // was given for this object.
        template <class T>
        void Destroy(core::Allocator* allocator, T** object)
        {
            if (object == nullptr || *object == nullptr)
                return;
            DeleteObject(allocator, *object);
            *object = nullptr;
        }

        // --- resources ---

        class NullBuffer final : public Buffer
        {
        public:
            // Takes over `bytes`, which must come from `allocator`, as the destructor gives them
            // back to it. The caller must not free them once construction has succeeded.
            NullBuffer(const BufferDesc& bufferDesc, core::Allocator* allocator, void* bytes)
                : m_allocator(allocator), m_bytes(bytes)
            {
                desc = bufferDesc;
            }
            ~NullBuffer() override { m_allocator->Free(m_bytes); }
            // Returns the same address on each call for the whole life of the buffer. What the
            // host writes stays there after Unmap, which has nothing to flush or release.
            void* Map() override { return m_bytes; }
            void Unmap() override {}

        private:
            core::Allocator* m_allocator;
            void* m_bytes;
        };

        class NullTexture final : public Texture
        {
        public:
            explicit NullTexture(const TextureDesc& textureDesc) { desc = textureDesc; }
        };

        // Keeps only a pointer to the texture and does not own it: destroying the view leaves the
        // texture alone, and destroying the texture leaves this pointer dangling.
        class NullTextureView final : public TextureView
        {
        public:
            NullTextureView(Texture* viewed, const TextureViewDesc& viewDesc)
            {
                desc = viewDesc;
                texture = viewed;
                id = NextId();
            }
        };

        class NullSampler final : public Sampler
        {
        public:
            explicit NullSampler(const SamplerDesc& samplerDesc) { desc = samplerDesc; }
        };

        class NullShaderModule final : public ShaderModule
        {
        public:
            // The entry point name is converted into a string the module owns, so the caller's
            // view need not outlive this call. The shader code itself is not kept.
            explicit NullShaderModule(StringView entry) { entryPoint = core::WideString(entry); }
        };

        // The entries given at creation are not stored, so a layout reports an empty list whatever
        // it was made from.
        class NullBindGroupLayout final : public BindGroupLayout
        {
        public:
            Span<const BindGroupLayoutEntry> entries() override { return {}; }
        };

        // Keeps neither its layout nor its bindings: layout() returns null, and callers must be
        // ready for that on this backend.
        class NullBindGroup final : public BindGroup
        {
        public:
            BindGroupLayout* layout() override { return nullptr; }
            void updateBindless(Span<const BindlessWrite>) override {}
        };

        // An empty cache: the size is 0, and getData succeeds without writing to the span it is
        // given.
        class NullPipelineCache final : public PipelineCache
        {
        public:
            u32 dataSize() override { return 0; }
            ErrorCode getData(Span<u8>) override { return ErrorCode::Ok; }
        };

        class NullQuerySet final : public QuerySet
        {
        public:
            explicit NullQuerySet(const QuerySetDesc& setDesc)
            {
                type = setDesc.type;
                count = setDesc.count;
            }
        };

        class NullSurface final : public Surface {};
        class NullPipelineLayout final : public PipelineLayout {};
        class NullRenderPipeline final : public RenderPipeline {};
        class NullComputePipeline final : public ComputePipeline {};
        class NullCommandBuffer final : public CommandBuffer {};

        // --- synchronisation ---

        class NullFence final : public Fence
        {
        public:
            explicit NullFence(u64 initial) : m_value(initial) {}
            // Reports the highest value signalled or waited for so far, or the initial value if
            // there was none higher.
            u64 completedValue() override { return m_value; }
            // The GPU is always done: the wait reaches the value at once. A timeline never goes down.
            bool wait(u64 value, u64) override
            {
                // Waiting moves the fence forward itself, so a wait for a value that no submit has
                // signalled returns true as well. The timeout argument is ignored, since the call
                // never blocks.
                Signal(value);
                return true;
            }
            // Keeps the larger of the two values. From 5, signalling 3 leaves 5 and signalling 8
            // gives 8.
            void Signal(u64 value) { m_value = value > m_value ? value : m_value; }

        private:
            u64 m_value;
        };

        // Signals are optional, so a null fence is skipped. The cast is unchecked: the fence must
        // be one that a null device created.
        void SignalFence(Fence* fence, u64 value)
        {
            if (fence != nullptr)
                static_cast<NullFence*>(fence)->Signal(value);
        }

        // Counts upload bytes at the moment of writing, by the size of the source span, and drops
        // the data. Submit and reset therefore have no stored work to deal with, and reset does
        // not take back bytes already counted.
        class NullTransferBatch final : public TransferBatch
        {
        public:
            explicit NullTransferBatch(Counters* counters) : m_counters(counters) {}
            void writeBuffer(Buffer*, u64, Span<const u8> data) override { m_counters->Add(kUploadBytes, data.Size()); }
            void writeTexture(Texture*, Span<const u8> data, TextureDataLayout, Extent3D, u32, u32) override
            {
                m_counters->Add(kUploadBytes, data.Size());
            }
            ErrorCode submit() override { return ErrorCode::Ok; }
            ErrorCode submitAsync(Fence*, u64) override { return ErrorCode::Ok; }
            void reset() override {}
            // The batch is a member of its queue and not a heap object of its own, so there is
            // nothing to free here.
            void destroy() override {}

        private:
            Counters* m_counters;
        };

        // A queue with no work behind it. Command buffers are ignored, because their commands were
        // counted while they were recorded, and the fences to wait for are ignored too, because
        // there is nothing to hold back.
        class NullQueue final : public Queue
        {
        public:
            NullQueue(QueueType queueType, Counters* counters) : m_batch(counters) { type = queueType; }
            void submit(Span<CommandBuffer* const>, Span<Fence* const>, Span<const u64>, Fence* signalFence,
                        u64 signalValue) override
            {
                // The signal is given before submit returns, so a frame loop that later waits for
                // this value finds it already reached.
                SignalFence(signalFence, signalValue);
            }
            void submit(Span<CommandBuffer* const>, Fence* signalFence, u64 signalValue) override
            {
                SignalFence(signalFence, signalValue);
            }
            void submit(Span<CommandBuffer* const>) override {}
            // Signals like a plain submit; the swap chain is not touched, so its image index moves
            // only through acquireNextImage.
            void submitFrame(Span<CommandBuffer* const>, SwapChain*, Span<Fence* const>, Span<const u64>, Fence* signalFence,
                             u64 signalValue) override
            {
                SignalFence(signalFence, signalValue);
            }
            void waitIdle() override {}
            // Hands out the same batch on each call, so it cannot fail for want of memory and two
            // callers on one queue share one batch.
            ErrorCode createTransferBatch(TransferBatch** out) override
            {
                *out = &m_batch;
                return ErrorCode::Ok;
            }
            // The batch belongs to the queue: destroying it only takes the caller's pointer.
            void destroyTransferBatch(TransferBatch** batch) override
            {
                if (batch != nullptr)
                    *batch = nullptr;
            }
            f32 timestampPeriod() override { return 1.0f; }
            // False tells the caller that no calibration is available; the two output values are
            // left unwritten.
            bool calibrateTimestamps(u64*, u64*) override { return false; }

        private:
            NullTransferBatch m_batch;
        };

        // --- swap chain ---

        class NullSwapChain final : public SwapChain
        {
        public:
            // The alternate view format is kept only when it is the sRGB twin of the chain's own
            // format. For any other request it becomes Undefined, and currentAlternateView then
            // returns null, so callers must check for that. The single image and its views are
            // members built here directly and not through CreateTexture, so a swap chain adds
            // nothing to the texture statistics.
            explicit NullSwapChain(const SwapChainDesc& chainDesc)
                : m_format(chainDesc.format),
                  m_alternate(chainDesc.alternateViewFormat != TextureFormat::Undefined &&
                                      chainDesc.alternateViewFormat == FormatSrgbTwin(chainDesc.format)
                                  ? chainDesc.alternateViewFormat
                                  : TextureFormat::Undefined),
                  m_width(chainDesc.width), m_height(chainDesc.height),
                  // No images would leave no valid index: a chain asked for 0 images has one.
                  m_imageCount(chainDesc.imageCount == 0 ? 1 : chainDesc.imageCount), m_image(ImageDesc(chainDesc.format)),
                  m_view(&m_image, ViewDesc(chainDesc.format)), m_alternateView(&m_image, ViewDesc(m_alternate))
            {
            }

            TextureFormat format() override { return m_format; }
            u32 width() override { return m_width; }
            u32 height() override { return m_height; }
            u32 imageCount() override { return m_imageCount; }
            u32 currentImageIndex() override { return m_index; }
            ErrorCode acquireNextImage() override
            {
                // Steps to the next index and wraps. The index starts at 0, so a chain of 3 images
                // gives 1, 2, 0 on its first three acquires, and a chain of one stays at 0. The
                // division needs the image count to be at least 1, which the constructor ensures.
                m_index = (m_index + 1) % m_imageCount;
                return ErrorCode::Ok;
            }
            // One texture stands for all images of the chain, so this pointer stays the same
            // across acquires and resizes while the index changes.
            Texture* currentTexture() override { return &m_image; }
            TextureView* currentTextureView() override { return &m_view; }
            TextureFormat alternateViewFormat() override { return m_alternate; }
            TextureView* currentAlternateView() override
            {
                // m_alternateView exists in either case; with no alternate format its description
                // says Undefined, so it must not be handed out.
                return m_alternate != TextureFormat::Undefined ? &m_alternateView : nullptr;
            }
            u32 preRotation() override { return 0; }
            ErrorCode present(Queue*) override { return ErrorCode::Ok; }
            ErrorCode resize(u32 width, u32 height) override
            {
                // Only the reported size changes. The image and its views are not rebuilt, so
                // pointers to them taken before a resize still hold.
                m_width = width;
                m_height = height;
                return ErrorCode::Ok;
            }

        private:
            // Static, as it runs in the constructor's initialiser list before the object is
            // complete. The description depends on the format alone, not on the chain's width and
            // height.
            static TextureDesc ImageDesc(TextureFormat format)
            {
                TextureDesc desc = TextureDesc::RenderTarget2D(format, 1, 1, 1, "swapchain");
                return desc;
            }
            static TextureViewDesc ViewDesc(TextureFormat format)
            {
                TextureViewDesc desc;
                desc.format = format;
                desc.dimension = TextureViewDimension::View2D;
                return desc;
            }

            TextureFormat m_format;
            // Must stay declared before m_alternateView, whose initialiser reads it: members are
            // built in declaration order, not in the order of the initialiser list.
            TextureFormat m_alternate;
            u32 m_width;
            u32 m_height;
            u32 m_imageCount;
            u32 m_index = 0;
            // Declared before the two views that point at it, so it is built first and destroyed
            // last.
            NullTexture m_image;
            NullTextureView m_view;
            NullTextureView m_alternateView;
        };

        // --- command recording ---

        // Draws, pipeline binds and bind group binds of one render bundle.
        struct BundleCounts
        {
            u64 draws = 0;
            u64 pipelineBinds = 0;
            u64 bindGroupBinds = 0;
            // Draws recorded while the bound pipeline was unmade. They are not part of `draws`, so
            // the two together give all draws recorded.
            u64 leftOut = 0;
        };

        class NullRenderBundle final : public RenderBundle
        {
        public:
            // Filled in by the encoder's finish and read by executeBundles, which adds it to the
            // device's counters.
            BundleCounts m_counts;
        };

        class NullRenderBundleEncoder final : public RenderBundleEncoder
        {
        public:
            // The pool hands out one bundle encoder again and again. Without this, a new bundle
            // would begin with the counts and the pipeline state of the previous one.
            void Restart()
            {
                m_counts = BundleCounts();
                m_unmade = false;
            }
            explicit NullRenderBundleEncoder(Counters* counters) : m_counters(counters) {}
            void setPipeline(RenderPipeline* pipeline) override
            {
                // Asked once per bind and remembered. If deferral is turned off between this call
                // and a draw, that draw is still left out until the pipeline is bound again.
                m_unmade = m_counters->making.Unmade(pipeline);
                ++m_counts.pipelineBinds;
            }
            // Counted in the bundle and not in the device's counters: a bundle that is recorded
            // but never executed adds nothing to the statistics.
            void setBindGroup(u32, BindGroup*, Span<const u32>) override { ++m_counts.bindGroupBinds; }
            void setPushConstants(u32, u32, u32, const void*) override {}
            void setVertexBuffer(u32, Buffer*, u64) override {}
            void setIndexBuffer(Buffer*, IndexFormat, u64) override {}
            void draw(u32, u32, u32, u32) override { Draws(1); }
            void drawIndexed(u32, u32, u32, i32, u32) override { Draws(1); }
            void drawIndirect(Buffer*, u64, u32 drawCount, u32) override { Draws(drawCount); }
            void drawIndexedIndirect(Buffer*, u64, u32 drawCount, u32) override { Draws(drawCount); }
            RenderBundle* finish() override
            {
                // The bundle is a member of this encoder, so the caller gets a pointer to it and
                // owns nothing. Counts recorded after finish do not reach the bundle until finish
                // is called again.
                m_bundle.m_counts = m_counts;
                return &m_bundle;
            }

        private:
            // Picks one of the two totals by the state of the bound pipeline. With an unmade
            // pipeline, one draw and one indirect call of 3 draws give leftOut 4 and draws 0,
            // while the bind itself is counted as usual.
            void Draws(u64 count) { (m_unmade ? m_counts.leftOut : m_counts.draws) += count; }

            Counters* m_counters;
            BundleCounts m_counts;
            NullRenderBundle m_bundle;
            bool m_unmade = false;
        };

        class NullRenderPassEncoder final : public RenderPassEncoder, public MeshCommands
        {
        public:
            // `leftOut` points at the total in the command encoder that owns this pass; the
            // compute pass encoder is given the same one, so both add to a single number.
            NullRenderPassEncoder(Counters* counters, u64* leftOut) : m_counters(counters), m_leftOut(leftOut) {}
            void setPipeline(RenderPipeline* pipeline) override
            {
                // The bind is counted whether or not the pipeline is made; only the draws that
                // follow depend on it.
                m_unmade = m_counters->making.Unmade(pipeline);
                m_counters->Add(kPipelineBinds, 1);
            }
            void setBindGroup(u32, BindGroup*, Span<const u32>) override { m_counters->Add(kBindGroupBinds, 1); }
            void setPushConstants(u32, u32, u32, const void*) override {}
            void setVertexBuffer(u32, Buffer*, u64) override {}
            void setIndexBuffer(Buffer*, IndexFormat, u64) override {}
            void draw(u32, u32, u32, u32) override { Draws(1); }
            void drawIndexed(u32, u32, u32, i32, u32) override { Draws(1); }
            // An indirect call counts as many draws as the host asked for; the argument buffer is
            // not read. A count of 0 adds nothing.
            void drawIndirect(Buffer*, u64, u32 drawCount, u32) override { Draws(drawCount); }
            void drawIndexedIndirect(Buffer*, u64, u32 drawCount, u32) override { Draws(drawCount); }
            // The pass encoder is its own mesh command interface, so mesh draws need no separate
            // object and go to the same counters.
            MeshCommands* meshCommands() override { return this; }
            void setViewport(f32, f32, f32, f32, f32, f32) override {}
            void setScissor(i32, i32, u32, u32) override {}
            void setBlendConstants(f32, f32, f32, f32) override {}
            void setStencilReference(u32) override {}
            void executeBundles(Span<RenderBundle* const> bundles) override
            {
                // Each execution adds the bundle's totals again: a bundle of 5 draws executed in
                // two passes adds 10. Whether its draws were left out was settled while it was
                // recorded and is not asked again here.
                for (RenderBundle* bundle : bundles)
                {
                    if (bundle == nullptr)
                        continue;
                    // An unchecked cast: the bundles must come from this backend's own bundle
                    // encoders.
                    const BundleCounts& counts = static_cast<NullRenderBundle*>(bundle)->m_counts;
                    m_counters->Add(kDraws, counts.draws);
                    m_counters->Add(kPipelineBinds, counts.pipelineBinds);
                    m_counters->Add(kBindGroupBinds, counts.bindGroupBinds);
                    *m_leftOut += counts.leftOut;
                }
            }
            void writeTimestamp(QuerySet*, u32) override {}
            void beginOcclusionQuery(QuerySet*, u32) override {}
            void endOcclusionQuery(QuerySet*, u32) override {}
            // The same encoder object serves the next render pass, so the state of the last
            // pipeline must not carry over into it.
            void End() override { m_unmade = false; }

            void setMeshPipeline(MeshPipeline*) override
            {
                // Mesh pipelines are not tracked by PipelineMaking. The flag is cleared so that an
                // unmade render pipeline bound earlier no longer affects the draws that follow.
                m_unmade = false;
                m_counters->Add(kPipelineBinds, 1);
            }
            void drawMeshTasks(u32, u32, u32) override { m_counters->Add(kDraws, 1); }
            void drawMeshTasksIndirect(Buffer*, u64, u32 drawCount, u32) override { m_counters->Add(kDraws, drawCount); }
            void drawMeshTasksIndirectCount(Buffer*, u64, Buffer*, u64, u32 maxDrawCount, u32) override
            {
                // The true count would lie in a buffer that is not read here, so the upper bound
                // given by the host is counted in its place.
                m_counters->Add(kDraws, maxDrawCount);
            }

        private:
            void Draws(u64 count)
            {
                // The left-out total belongs to one command encoder and is read through
                // leftOutDraws; it never enters the device's statistics.
                if (m_unmade)
                    *m_leftOut += count;
                else
                    m_counters->Add(kDraws, count);
            }

            Counters* m_counters;
            u64* m_leftOut;
            bool m_unmade = false;
        };

        class NullComputePassEncoder final : public ComputePassEncoder
        {
        public:
            NullComputePassEncoder(Counters* counters, u64* leftOut) : m_counters(counters), m_leftOut(leftOut) {}
            void setPipeline(ComputePipeline* pipeline) override
            {
                // Works as in the render pass: the state is taken at the bind and holds until the
                // next bind or End.
                m_unmade = m_counters->making.Unmade(pipeline);
                m_counters->Add(kPipelineBinds, 1);
            }
            void setBindGroup(u32, BindGroup*, Span<const u32>) override { m_counters->Add(kBindGroupBinds, 1); }
            void setPushConstants(u32, u32, u32, const void*) override {}
            void dispatch(u32, u32, u32) override { Dispatch(); }
            void dispatchIndirect(Buffer*, u64) override { Dispatch(); }
            void memoryBarrier() override {}
            void writeTimestamp(QuerySet*, u32) override {}
            void End() override { m_unmade = false; }

        private:
            void Dispatch()
            {
                // A dispatch with an unmade pipeline adds 1 to the same total as left-out draws,
                // so leftOutDraws covers both. The group counts play no part, as a dispatch counts
                // as one whatever its size.
                if (m_unmade)
                    ++*m_leftOut;
                else
                    m_counters->Add(kDispatches, 1);
            }

            Counters* m_counters;
            u64* m_leftOut;
            bool m_unmade = false;
        };

        class NullCommandPool;

        // Holds its two pass encoders and its command buffer by value, so beginning a pass or
        // finishing allocates nothing and cannot fail. The pass encoders keep the address of
        // m_leftOut, so this object must stay where it was built.
        class NullCommandEncoder final : public CommandEncoder, public RayTracingCommands
        {
        public:
            NullCommandEncoder(Counters* counters, NullCommandPool* pool)
                : m_counters(counters), m_pool(pool), m_renderPass(counters, &m_leftOut), m_computePass(counters, &m_leftOut)
            {
            }
            // Ray tracing commands are served by the encoder itself. The pointer is never null, so
            // callers that test it for support will take the ray tracing path.
            RayTracingCommands* rayTracing() override { return this; }
            RenderPassEncoder* beginRenderPass(const RenderPassDesc&) override
            {
                m_counters->Add(kRenderPasses, 1);
                // Each call returns the same member, which relies on End having been called on the
                // previous pass to clear its pipeline state.
                return &m_renderPass;
            }
            ComputePassEncoder* beginComputePass(ComputePassDesc) override
            {
                m_counters->Add(kComputePasses, 1);
                return &m_computePass;
            }
            // Defined after NullCommandPool, because it calls into the pool and only the pool's
            // name is declared up to here.
            RenderBundleEncoder* createRenderBundleEncoder(const RenderBundleEncoderDesc& desc) override;
            void barrier(const BarrierDesc&) override {}
            // Copies move no bytes: a buffer used as the destination keeps what the host last
            // wrote to it, or the zeros it was created with.
            void copyBufferToBuffer(Buffer*, u64, Buffer*, u64, u64) override {}
            void copyBufferToTexture(Buffer*, Texture*, const BufferTextureCopy&) override {}
            void copyTextureToBuffer(Texture*, Buffer*, const BufferTextureCopy&) override {}
            void copyTextureToTexture(Texture*, Texture*, const TextureCopy&) override {}
            void blit(Texture*, Texture*) override {}
            void generateMipmaps(Texture*) override {}
            void resolveTexture(Texture*, Texture*) override {}
            void resetQuerySet(QuerySet*, u32, u32) override {}
            void writeTimestamp(QuerySet*, u32) override {}
            void beginPipelineStatisticsQuery(QuerySet*, u32) override {}
            void endPipelineStatisticsQuery(QuerySet*, u32) override {}
            void resolveQuerySet(QuerySet*, u32, u32, Buffer*, u64) override {}
            void beginDebugLabel(StringView, f32, f32, f32, f32) override {}
            void endDebugLabel() override {}
            void insertDebugLabel(StringView, f32, f32, f32, f32) override {}
            // The command buffer is a member of the encoder and holds no commands, so the caller
            // must not delete it.
            CommandBuffer* finish() override { return &m_commandBuffer; }
            u64 leftOutDraws() override { return m_leftOut; }

            void buildBLAS(AccelStruct*, Buffer*, u64, Span<const BlasTriangles>, Span<const BlasAabbs>) override {}
            void buildTLAS(AccelStruct*, Buffer*, u64, Buffer*, u64, u32) override {}
            void setRayTracingPipeline(RayTracingPipeline*) override { m_counters->Add(kPipelineBinds, 1); }
            void setBindGroup(u32, BindGroup*, Span<const u32>) override { m_counters->Add(kBindGroupBinds, 1); }
            void setPushConstants(u32, u32, u32, const void*) override {}
            void traceRays(Buffer*, u64, u64, Buffer*, u64, u64, Buffer*, u64, u64, u32, u32, u32) override
            {
                // A trace counts as one dispatch, whatever its dimensions, and has no left-out
                // case because ray tracing pipelines are not tracked as pending.
                m_counters->Add(kDispatches, 1);
            }

        private:
            Counters* m_counters;
            NullCommandPool* m_pool;
            // Shared by both pass encoders through a pointer, so draws and dispatches left out in
            // any pass of this encoder add up here.
            u64 m_leftOut = 0;
            NullRenderPassEncoder m_renderPass;
            NullComputePassEncoder m_computePass;
            NullCommandBuffer m_commandBuffer;
        };

        // Owns its encoders by value, so they live exactly as long as the pool, and handing one
        // out only takes its address.
        class NullCommandPool final : public CommandPool
        {
        public:
            // Passing `this` while the pool is still being built is fine because the encoder only
            // stores the pointer here and follows it later, in createRenderBundleEncoder.
            explicit NullCommandPool(Counters* counters) : m_encoder(counters, this), m_bundleEncoder(counters) {}
            ErrorCode createCommandEncoder(CommandEncoder** out) override
            {
                *out = &m_encoder;
                return ErrorCode::Ok;
            }
            // The encoder stays alive inside the pool; only the caller's pointer is cleared.
            void destroyCommandEncoder(CommandEncoder** encoder) override
            {
                if (encoder != nullptr)
                    *encoder = nullptr;
            }
            void Reset() override {}
            RenderBundleEncoder* createRenderBundleEncoder(const RenderBundleEncoderDesc&) override
            {
                // Both this method and the command encoder's version end up here, so the reset
                // happens by whichever route a bundle is begun.
                m_bundleEncoder.Restart();
                return &m_bundleEncoder;
            }

        private:
            NullCommandEncoder m_encoder;
            NullRenderBundleEncoder m_bundleEncoder;
        };

        RenderBundleEncoder* NullCommandEncoder::createRenderBundleEncoder(const RenderBundleEncoderDesc& desc)
        {
            return m_pool->createRenderBundleEncoder(desc);
        }

        // --- device, adapter, backend ---

        class NullDevice final : public Device
        {
        public:
            // The queues receive the address of m_counters, which is a member of the same device
            // and lives as long as they do.
            NullDevice(core::Allocator* allocator, const DeviceLimits& adapterLimits)
                : m_allocator(allocator), m_graphics(QueueType::Graphics, &m_counters),
                  m_compute(QueueType::Compute, &m_counters), m_transfer(QueueType::Transfer, &m_counters)
            {
                backendKind = static_cast<u32>(BackendKind::Null);
                // CreateTexture checks against this copy, so the limits a test gives to the
                // backend are the ones its textures are held to.
                limits = adapterLimits;
            }

            rhi::ShaderFormat ShaderFormat() override { return rhi::ShaderFormat::SpirV; }
            bool IsHeadless() override { return false; }
            // The index argument is ignored, in line with QueueCount reporting one queue of each
            // type.
            Queue* GetQueue(QueueType queueType, u32) override
            {
                switch (queueType)
                {
                case QueueType::Graphics:
                    return &m_graphics;
                case QueueType::Compute:
                    return &m_compute;
                case QueueType::Transfer:
                    return &m_transfer;
                }
                // Reached only by a value outside the three types handled above.
                return nullptr;
            }
            u32 QueueCount(QueueType) override { return 1; }
            u32 FormatFeatures(TextureFormat) override
            {
                return FormatFeature::Sampled | FormatFeature::RenderTarget | FormatFeature::DepthStencil;
            }
            // Each counter is loaded separately, so while other threads are recording the result
            // is not a snapshot of a single moment: a draw may be included while the bind before
            // it is not.
            DeviceStatistics GetStatistics() override
            {
                DeviceStatistics s;
                s.draws = m_counters.Get(kDraws);
                s.dispatches = m_counters.Get(kDispatches);
                s.renderPasses = m_counters.Get(kRenderPasses);
                s.computePasses = m_counters.Get(kComputePasses);
                s.pipelineBinds = m_counters.Get(kPipelineBinds);
                s.bindGroupBinds = m_counters.Get(kBindGroupBinds);
                s.uploadBytes = m_counters.Get(kUploadBytes);
                s.bufferBytes = m_counters.Get(kBufferBytes);
                s.textureBytes = m_counters.Get(kTextureBytes);
                s.renderTargetBytes = m_counters.Get(kRenderTargetBytes);
                s.bufferCount = m_counters.Get(kBufferCount);
                s.textureCount = m_counters.Get(kTextureCount);
                return s;
            }
            bool MemoryBudget(u64*, u64*) override { return false; }
            // Results take 8 bytes each, except for pipeline statistics, where 0 matches a decode
            // function that reads nothing and returns a default value.
            u32 QueryResultSize(QueryType queryType) override { return queryType == QueryType::PipelineStatistics ? 0 : 8; }
            PipelineStatistics DecodePipelineStatistics(const void*) override { return PipelineStatistics(); }

            ErrorCode CreateBuffer(const BufferDesc& desc, Buffer** out) override
            {
                *out = nullptr;
                // The contents are zeroed host memory that Map hands out; a size the heap cannot supply fails.
                void* bytes = desc.size <= static_cast<u64>(SIZE_MAX / 2)
                                  ? m_allocator->Allocate(static_cast<usize>(desc.size == 0 ? 1 : desc.size), 16)
                                  : nullptr;
                // Also reached when the size is above half the address range, in which case
                // nothing was allocated. That test must come before the cast to usize: where usize
                // has 32 bits, a size of 4294967297 would be cut down to 1 and the allocation
                // would seem to succeed.
                if (bytes == nullptr)
                    return ErrorCode::OutOfMemory;
                // Clears the size that was asked for. A buffer of size 0 still owns one allocated
                // byte, so that Map has an address to return, but clears nothing.
                std::memset(bytes, 0, static_cast<usize>(desc.size));
                NullBuffer* buffer = NewObject<NullBuffer>(m_allocator, desc, m_allocator, bytes);
                if (buffer == nullptr)
                {
                    // The bytes have no owner yet when the buffer object could not be made, so
                    // they are given back here.
                    m_allocator->Free(bytes);
                    return ErrorCode::OutOfMemory;
                }
                *out = buffer;
                // Counted only once nothing can fail any more, so failed creations leave the
                // statistics alone. The amount is the requested size: an empty buffer adds 0 bytes
                // but 1 to the count.
                m_counters.Add(kBufferBytes, desc.size);
                m_counters.Add(kBufferCount, 1);
                return ErrorCode::Ok;
            }
            ErrorCode CreateTexture(const TextureDesc& desc, Texture** out) override
            {
                // A non-null result names a fault in the description. The test comes before any
                // allocation, and the caller's pointer is cleared so that a refused texture cannot
                // leave an old one behind.
                if (TextureDescFault(desc, TextureLimits::Of(limits)) != nullptr)
                {
                    *out = nullptr;
                    return ErrorCode::InvalidArgument;
                }
                ErrorCode result = Make<NullTexture>(m_allocator, out, desc);
                if (result == ErrorCode::Ok)
                {
                    // The bytes go to exactly one of two totals, chosen by usage. DestroyTexture
                    // must make the same choice with the same functions, or one total would drift
                    // up and the other would wrap below zero.
                    m_counters.Add(IsRenderTargetUsage(desc) ? kRenderTargetBytes : kTextureBytes, TextureByteSize(desc));
                    m_counters.Add(kTextureCount, 1);
                }
                return result;
            }
            ErrorCode CreateTextureView(Texture* texture, const TextureViewDesc& desc, TextureView** out) override
            {
                return Make<NullTextureView>(m_allocator, out, texture, desc);
            }
            ErrorCode CreateSampler(const SamplerDesc& desc, Sampler** out) override
            {
                return Make<NullSampler>(m_allocator, out, desc);
            }
            ErrorCode CreateShaderModule(const ShaderModuleDesc& desc, ShaderModule** out) override
            {
                return Make<NullShaderModule>(m_allocator, out, desc.entryPoint);
            }
            ErrorCode CreateBindGroupLayout(const BindGroupLayoutDesc&, BindGroupLayout** out) override
            {
                return Make<NullBindGroupLayout>(m_allocator, out);
            }
            ErrorCode CreateBindGroup(const BindGroupDesc&, BindGroup** out) override
            {
                return Make<NullBindGroup>(m_allocator, out);
            }
            ErrorCode CreatePipelineLayout(const PipelineLayoutDesc&, PipelineLayout** out) override
            {
                return Make<NullPipelineLayout>(m_allocator, out);
            }
            ErrorCode CreatePipelineCache(const PipelineCacheDesc&, PipelineCache** out) override
            {
                return Make<NullPipelineCache>(m_allocator, out);
            }
            ErrorCode CreateRenderPipeline(const RenderPipelineDesc&, RenderPipeline** out) override
            {
                const ErrorCode result = Make<NullRenderPipeline>(m_allocator, out);
                // The result is registered even when creation failed, because Created ignores
                // null. This must happen before the pipeline is returned, so that a first bind
                // under deferral already finds it pending.
                m_counters.making.Created(*out);
                return result;
            }
            ErrorCode CreateComputePipeline(const ComputePipelineDesc&, ComputePipeline** out) override
            {
                const ErrorCode result = Make<NullComputePipeline>(m_allocator, out);
                m_counters.making.Created(*out);
                return result;
            }
            // While on, pipelines are made only when it is turned off (their draws are left out
            // until then), as on a driver that makes them slowly.
            void SetDeferredPipelines(bool deferred) override { m_counters.making.SetDeferred(deferred); }
            u32 PendingPipelines() override { return m_counters.making.Pending(); }
            ErrorCode createCommandPool(QueueType, CommandPool** out) override
            {
                // The pool's encoders keep this pointer to the device's counters, so pools must
                // not be used after the device is destroyed.
                return Make<NullCommandPool>(m_allocator, out, &m_counters);
            }
            ErrorCode createFence(u64 initialValue, Fence** out) override
            {
                return Make<NullFence>(m_allocator, out, initialValue);
            }
            ErrorCode CreateQuerySet(const QuerySetDesc& desc, QuerySet** out) override
            {
                return Make<NullQuerySet>(m_allocator, out, desc);
            }
            ErrorCode CreateSwapChain(Surface*, const SwapChainDesc& desc, SwapChain** out) override
            {
                return Make<NullSwapChain>(m_allocator, out, desc);
            }

            void DestroyBuffer(Buffer** object) override
            {
                if (object == nullptr || *object == nullptr)
                    return;
                // The size is read from the buffer's own description, so this has to come before
                // Destroy frees the object and clears the pointer.
                m_counters.Sub(kBufferBytes, (*object)->desc.size);
                m_counters.Sub(kBufferCount, 1);
                Destroy(m_allocator, object);
            }
            void DestroyTexture(Texture** object) override
            {
                if (object == nullptr || *object == nullptr)
                    return;
                // A reference into the texture, valid only until Destroy below; both subtractions
                // must be done by then.
                const TextureDesc& desc = (*object)->desc;
                m_counters.Sub(IsRenderTargetUsage(desc) ? kRenderTargetBytes : kTextureBytes, TextureByteSize(desc));
                m_counters.Sub(kTextureCount, 1);
                Destroy(m_allocator, object);
            }
            void DestroyTextureView(TextureView** object) override { Destroy(m_allocator, object); }
            void DestroySampler(Sampler** object) override { Destroy(m_allocator, object); }
            void DestroyShaderModule(ShaderModule** object) override { Destroy(m_allocator, object); }
            void DestroyBindGroupLayout(BindGroupLayout** object) override { Destroy(m_allocator, object); }
            void DestroyBindGroup(BindGroup** object) override { Destroy(m_allocator, object); }
            void DestroyPipelineLayout(PipelineLayout** object) override { Destroy(m_allocator, object); }
            void DestroyPipelineCache(PipelineCache** object) override { Destroy(m_allocator, object); }
            void DestroyRenderPipeline(RenderPipeline** object) override
            {
                // Must come before Destroy, which clears the pointer and would leave no address to
                // look up. The test covers a null variable only; a null pipeline inside it is
                // ignored by Destroyed.
                if (object != nullptr)
                    m_counters.making.Destroyed(*object);
                Destroy(m_allocator, object);
            }
            void DestroyComputePipeline(ComputePipeline** object) override
            {
                if (object != nullptr)
                    m_counters.making.Destroyed(*object);
                Destroy(m_allocator, object);
            }
            void destroyCommandPool(CommandPool** object) override { Destroy(m_allocator, object); }
            void destroyFence(Fence** object) override { Destroy(m_allocator, object); }
            void DestroyQuerySet(QuerySet** object) override { Destroy(m_allocator, object); }
            void DestroySwapChain(SwapChain** object) override { Destroy(m_allocator, object); }
            void DestroySurface(Surface** object) override { Destroy(m_allocator, object); }

            bool IsLost() override { return false; }
            void WaitIdle() override {}
            // The device frees itself with the allocator it was created from, so no member may be
            // touched after this call.
            void destroy() override { DeleteObject(m_allocator, this); }

        private:
            core::Allocator* m_allocator;
            // Declared before the queues, so it is destroyed after them. Pools and encoders made
            // by the device point here as well.
            Counters m_counters;
            NullQueue m_graphics;
            NullQueue m_compute;
            NullQueue m_transfer;
        };

        // Lives inside the backend and passes on to each device the allocator and limits it was
        // given.
        class NullAdapter final : public Adapter
        {
        public:
            NullAdapter(core::Allocator* allocator, const DeviceLimits& limits) : m_allocator(allocator), m_limits(limits) {}
            void getInfo(AdapterInfo& out) override
            {
                out.name = core::WideString("Null Device");
                out.vendorId = 0;
                out.deviceId = 0;
                out.type = AdapterType::Cpu;
                // The same limits that CreateDevice gives its devices, so what a caller reads here
                // is what CreateTexture enforces.
                out.limits = m_limits;
            }
            ErrorCode CreateDevice(const DeviceDesc&, Device** out) override
            {
                // The allocator appears twice: the first use allocates the device, and the second
                // is stored in it, for its own creations and for deleting itself. The device
                // description is ignored.
                return Make<NullDevice>(m_allocator, out, m_allocator, m_limits);
            }

        private:
            core::Allocator* m_allocator;
            DeviceLimits m_limits;
        };

        class NullBackend final : public Backend
        {
        public:
            NullBackend(core::Allocator* allocator, const DeviceLimits& limits) : m_allocator(allocator), m_adapter(allocator, limits)
            {
                // The array points at a member of this same object, so a copied or moved backend
                // would still refer to the adapter of the old one.
                m_adapters[0] = &m_adapter;
                initialized = true;
            }
            // The span refers to storage inside the backend and is valid only while the backend
            // lives.
            Span<Adapter* const> enumerateAdapters() override { return Span<Adapter* const>(m_adapters, 1); }
            ErrorCode createSurface(void*, void*, Surface** out, u32) override
            {
                // The arguments other than `out` are ignored, so a surface can be created with no
                // window behind it.
                return Make<NullSurface>(m_allocator, out);
            }
            // Deletes the backend along with its adapter, so adapter pointers taken from
            // enumerateAdapters end here too.
            void destroy() override { DeleteObject(m_allocator, this); }

        private:
            core::Allocator* m_allocator;
            NullAdapter m_adapter;
            Adapter* m_adapters[1];
        };
    } // namespace

    ErrorCode CreateNullBackend(Backend** out, core::Allocator* allocator, const DeviceLimits& limits)
    {
        // The allocator is passed once to allocate the backend and once for the backend to keep;
        // it must stay valid until destroy is called.
        return Make<NullBackend>(allocator, out, allocator, limits);
    }

    core::Result<core::UniquePtr<GraphicsDevice>> CreateNullGraphicsDevice(u32 framesInFlight)
    {
        Backend* backend = nullptr;
        // The limits argument is left to its default. Any failure comes back as Unknown, so a
        // caller of this function cannot tell a lack of memory from another cause.
        if (CreateNullBackend(&backend, core::DefaultAllocator()) != ErrorCode::Ok)
            return ErrorCode::Unknown;
        return GraphicsDevice::FromBackend(backend, framesInFlight, DeviceLimits());
    }
} // namespace rhi
