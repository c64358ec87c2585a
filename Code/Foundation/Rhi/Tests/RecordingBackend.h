#pragma once
// A backend for tests: it makes real null objects underneath, counts every operation by name,
// records the arguments that matter, and answers with scripted results where a test asks
// ("Ok with null" included). Also a fake native window and a message recorder.

#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "Rhi/Messages.h"
#include "Rhi/Null/NullBackend.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace rhitest
{
    using namespace rhi;

    // A scripted answer: a result, and whether an Ok creation hands out null.
    struct Script
    {
        ErrorCode result = ErrorCode::Ok;
        bool nullObject = false;
    };

    // Shared log of one recording backend and everything it made.
    struct Recorder
    {
        std::map<std::string, int> calls;
        std::vector<std::string> order;
        std::map<std::string, std::deque<Script>> scripts;
        std::vector<u64> fenceWaits;          // values passed to Fence::wait
        std::vector<u64> submittedValues;     // signal values of submitFrame
        std::vector<std::pair<u32, u32>> resizes;
        u32 preRotation = 0;
        bool noAdapters = false;
        bool noQueue = false;
        bool lost = false;
        int liveBackends = 0;

        void Note(const std::string& name)
        {
            ++calls[name];
            order.push_back(name);
        }
        int Count(const std::string& name) const
        {
            auto it = calls.find(name);
            return it == calls.end() ? 0 : it->second;
        }
        // The next scripted answer of an operation, or plain Ok.
        Script Next(const std::string& name)
        {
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
        recorder->Note(name);
        Script script = recorder->Next(name);
        *out = nullptr;
        if (script.result != ErrorCode::Ok)
            return script.result;
        if (script.nullObject)
            return ErrorCode::Ok;
        return make(out);
    }

    class RecFence final : public Fence
    {
    public:
        RecFence(Fence* inner, Recorder* recorder) : m_inner(inner), m_recorder(recorder) {}
        u64 completedValue() override { return m_inner->completedValue(); }
        bool wait(u64 value, u64 timeout) override
        {
            m_recorder->Note("Fence::wait");
            m_recorder->fenceWaits.push_back(value);
            return m_inner->wait(value, timeout);
        }
        Fence* m_inner;
        Recorder* m_recorder;
    };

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
            ErrorCode inner = m_inner->present(queue);
            return script.result != ErrorCode::Ok ? script.result : inner;
        }
        ErrorCode resize(u32 width, u32 height) override
        {
            m_recorder->Note("SwapChain::resize");
            m_recorder->resizes.push_back({width, height});
            Script script = m_recorder->Next("SwapChain::resize");
            return script.result != ErrorCode::Ok ? script.result : m_inner->resize(width, height);
        }
        SwapChain* m_inner;
        Recorder* m_recorder;
    };

    class RecPool final : public CommandPool
    {
    public:
        RecPool(CommandPool* inner, Recorder* recorder) : m_inner(inner), m_recorder(recorder) {}
        ErrorCode createCommandEncoder(CommandEncoder** out) override
        {
            return Scripted(m_recorder, "CommandPool::createCommandEncoder", out,
                            [this](CommandEncoder** o) { return m_inner->createCommandEncoder(o); });
        }
        void destroyCommandEncoder(CommandEncoder** encoder) override
        {
            m_recorder->Note("CommandPool::destroyCommandEncoder");
            m_inner->destroyCommandEncoder(encoder);
        }
        void Reset() override
        {
            m_recorder->Note("CommandPool::Reset");
            m_inner->Reset();
        }
        RenderBundleEncoder* createRenderBundleEncoder(const RenderBundleEncoderDesc& desc) override
        {
            return m_inner->createRenderBundleEncoder(desc);
        }
        CommandPool* m_inner;
        Recorder* m_recorder;
    };

    class RecQueue final : public Queue
    {
    public:
        RecQueue(Queue* inner, Recorder* recorder) : m_inner(inner), m_recorder(recorder) { type = inner->type; }
        static Fence* Unwrap(Fence* fence) { return fence != nullptr ? static_cast<RecFence*>(fence)->m_inner : nullptr; }
        void submit(Span<CommandBuffer* const> buffers, Span<Fence* const>, Span<const u64>, Fence* signal,
                    u64 value) override
        {
            m_recorder->Note("Queue::submit1");
            m_inner->submit(buffers, {}, {}, Unwrap(signal), value);
        }
        void submit(Span<CommandBuffer* const> buffers, Fence* signal, u64 value) override
        {
            m_recorder->Note("Queue::submit2");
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
            m_recorder->submittedValues.push_back(value);
            SwapChain* inner = swapChain != nullptr ? static_cast<RecSwapChain*>(swapChain)->m_inner : nullptr;
            m_inner->submitFrame(buffers, inner, {}, {}, Unwrap(signal), value);
        }
        void waitIdle() override { m_inner->waitIdle(); }
        ErrorCode createTransferBatch(TransferBatch** out) override { return m_inner->createTransferBatch(out); }
        void destroyTransferBatch(TransferBatch** batch) override { m_inner->destroyTransferBatch(batch); }
        f32 timestampPeriod() override { return m_inner->timestampPeriod(); }
        bool calibrateTimestamps(u64* gpu, u64* cpu) override { return m_inner->calibrateTimestamps(gpu, cpu); }
        Queue* m_inner;
        Recorder* m_recorder;
    };

    class RecDevice final : public Device
    {
    public:
        RecDevice(Device* inner, Recorder* recorder) : m_inner(inner), m_recorder(recorder), m_queue(inner->GetQueue(QueueType::Graphics, 0), recorder)
        {
            backendKind = 0;
        }
        rhi::ShaderFormat ShaderFormat() override { return m_inner->ShaderFormat(); }
        bool IsHeadless() override { return false; }
        Queue* GetQueue(QueueType type, u32) override
        {
            m_recorder->Note("Device::GetQueue");
            return type == QueueType::Graphics && !m_recorder->noQueue ? &m_queue : nullptr;
        }
        u32 QueueCount(QueueType) override { return 1; }
        u32 FormatFeatures(TextureFormat format) override { return m_inner->FormatFeatures(format); }
        DeviceStatistics GetStatistics() override { return m_inner->GetStatistics(); }
        bool MemoryBudget(u64* b, u64* u) override { return m_inner->MemoryBudget(b, u); }
        u32 QueryResultSize(QueryType type) override { return m_inner->QueryResultSize(type); }
        PipelineStatistics DecodePipelineStatistics(const void* raw) override { return m_inner->DecodePipelineStatistics(raw); }

#define REC_CREATE(Op, Desc, Object)                                                                                  \
    ErrorCode Op(const Desc& desc, Object** out) override                                                             \
    {                                                                                                                 \
        return Scripted(m_recorder, "Device::" #Op, out, [&](Object** o) { return m_inner->Op(desc, o); });           \
    }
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
        REC_CREATE(CreateBindGroupLayout, BindGroupLayoutDesc, BindGroupLayout)
        REC_CREATE(CreateBindGroup, BindGroupDesc, BindGroup)
        REC_CREATE(CreatePipelineLayout, PipelineLayoutDesc, PipelineLayout)
        REC_CREATE(CreatePipelineCache, PipelineCacheDesc, PipelineCache)
        REC_CREATE(CreateRenderPipeline, RenderPipelineDesc, RenderPipeline)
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
            m_recorder->Note("Device::destroyCommandPool");
            if (object == nullptr || *object == nullptr)
                return;
            auto* pool = static_cast<RecPool*>(*object);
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
        bool IsLost() override { return m_recorder->lost; }
        void WaitIdle() override { m_recorder->Note("Device::WaitIdle"); }
        void destroy() override
        {
            m_recorder->Note("Device::destroy");
            m_inner->destroy();
            delete this;
        }

        SwapChainDesc lastSwapChainDesc;
        Device* m_inner;
        Recorder* m_recorder;
        RecQueue m_queue;
    };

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
            CreateNullBackend(&m_inner, core::DefaultAllocator());
            m_adapter = new RecAdapter(m_inner->enumerateAdapters()[0], recorder);
            m_list[0] = m_adapter;
            initialized = true;
            ++recorder->liveBackends;
        }
        Span<Adapter* const> enumerateAdapters() override
        {
            m_recorder->Note("Backend::enumerateAdapters");
            if (m_recorder->noAdapters)
                return {};
            return Span<Adapter* const>(m_list, 1);
        }
        ErrorCode createSurface(void* window, void* display, Surface** out, u32 kind) override
        {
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
            width = pixelWidth = w;
            height = pixelHeight = h;
        }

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
        ~MessageLog() { SetRhiMessageCallback(nullptr, nullptr); }
        MessageLog(const MessageLog&) = delete;
        MessageLog& operator=(const MessageLog&) = delete;

        std::vector<std::string> Texts() const
        {
            std::vector<std::string> texts;
            for (const Message& message : messages)
                texts.push_back(message.text);
            return texts;
        }
        int CountOf(const std::string& text) const
        {
            int count = 0;
            for (const Message& message : messages)
                count += message.text == text ? 1 : 0;
            return count;
        }
        void Clear() { messages.clear(); }

        std::vector<Message> messages;

    private:
        static bool Take(void* user, RhiMessageSeverity severity, const char* text)
        {
            static_cast<MessageLog*>(user)->messages.push_back({severity, text});
            return true;
        }
    };
} // namespace rhitest
