// Device creation when Direct3D refuses a step, and the debug layer's messages. A vkd3d device has
// its creation calls interposed: each checked step can be made to fail in turn, and a store of
// debug messages can be offered as the info queue vkd3d lacks.
#include "DxTestSupport.h"

#include "DxDeclarations.h"
#include "DxPlatform.h"
#include "../../Tests/CapturedFd.h"

#include <cstring>
#include <string>
#include <vector>

using namespace rhi;
using namespace rhi::dx12;

namespace
{
    constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000E);

    // ID3D12Device's slots (vkd3d's declaration order) that the interposer replaces.
    constexpr usize kSlotQueryInterface = 0;
    constexpr usize kSlotCreateCommandQueue = 8;
    constexpr usize kSlotCreateDescriptorHeap = 14;
    constexpr usize kSlotCreateCommandSignature = 41;
    constexpr usize kDeviceSlots = 44;

    // A message store with the info queue's vtable: what the debug layer would hand the device.
    struct FakeInfoQueue
    {
        DxInfoQueue iface;
        ULONG references = 1;
        struct Stored
        {
            D3D12_MESSAGE_SEVERITY severity;
            std::string text;
        };
        std::vector<Stored> stored;
        std::vector<u32> deniedIds;
        int clears = 0;

        static FakeInfoQueue* Of(DxInfoQueue* self) { return reinterpret_cast<FakeInfoQueue*>(self); }

        static ULONG STDMETHODCALLTYPE AddRefImpl(DxInfoQueue* self) { return ++Of(self)->references; }
        static ULONG STDMETHODCALLTYPE ReleaseImpl(DxInfoQueue* self) { return --Of(self)->references; }
        static UINT64 STDMETHODCALLTYPE CountImpl(DxInfoQueue* self) { return Of(self)->stored.size(); }
        static void STDMETHODCALLTYPE ClearImpl(DxInfoQueue* self)
        {
            Of(self)->stored.clear();
            ++Of(self)->clears;
        }
        static HRESULT STDMETHODCALLTYPE FilterImpl(DxInfoQueue* self, D3D12_INFO_QUEUE_FILTER* filter)
        {
            for (UINT i = 0; i < filter->DenyList.NumIDs; ++i)
                Of(self)->deniedIds.push_back(u32(filter->DenyList.pIDList[i]));
            return S_OK;
        }
        static HRESULT STDMETHODCALLTYPE GetMessageImpl(DxInfoQueue* self, UINT64 index, D3D12_MESSAGE* message,
                                                       SIZE_T* byteLength)
        {
            const Stored& entry = Of(self)->stored.at(index);
            const SIZE_T needed = sizeof(D3D12_MESSAGE) + entry.text.size() + 1;
            if (message == nullptr)
            {
                *byteLength = needed;
                return S_OK;
            }
            if (*byteLength < needed)
                return E_INVALIDARG;
            char* text = reinterpret_cast<char*>(message + 1);
            std::memcpy(text, entry.text.c_str(), entry.text.size() + 1);
            message->Category = D3D12_MESSAGE_CATEGORY_EXECUTION;
            message->Severity = entry.severity;
            message->ID = D3D12_MESSAGE_ID_UNKNOWN;
            message->pDescription = text;
            message->DescriptionByteLength = entry.text.size();
            return S_OK;
        }

        FakeInfoQueue()
        {
            static const DxInfoQueueVtbl s_table = [] {
                DxInfoQueueVtbl table{};
                table.AddRef = &AddRefImpl;
                table.Release = &ReleaseImpl;
                table.GetNumStoredMessages = &CountImpl;
                table.ClearStoredMessages = &ClearImpl;
                table.AddStorageFilterEntries = &FilterImpl;
                table.GetMessage = &GetMessageImpl;
                return table;
            }();
            iface.lpVtbl = &s_table;
        }
    };

    // A pipeline library that remembers its name and serialises a fixed blob.
    struct FakeLibrary
    {
        DxPipelineLibrary iface;
        ULONG references = 1;
        std::wstring name;
        std::vector<u8> blob = {1, 2, 3, 4, 5, 6};

        static FakeLibrary* Of(DxPipelineLibrary* self) { return reinterpret_cast<FakeLibrary*>(self); }
        static ULONG STDMETHODCALLTYPE AddRefImpl(DxPipelineLibrary* self) { return ++Of(self)->references; }
        static ULONG STDMETHODCALLTYPE ReleaseImpl(DxPipelineLibrary* self) { return --Of(self)->references; }
        static HRESULT STDMETHODCALLTYPE SetNameImpl(DxPipelineLibrary* self, const WCHAR* name)
        {
            Of(self)->name.clear();
            for (; *name != 0; ++name)
                Of(self)->name.push_back(wchar_t(*name));
            return S_OK;
        }
        static SIZE_T STDMETHODCALLTYPE SizeImpl(DxPipelineLibrary* self) { return Of(self)->blob.size(); }
        static HRESULT STDMETHODCALLTYPE SerializeImpl(DxPipelineLibrary* self, void* data, SIZE_T size)
        {
            if (size < Of(self)->blob.size())
                return E_INVALIDARG;
            std::memcpy(data, Of(self)->blob.data(), Of(self)->blob.size());
            return S_OK;
        }

        FakeLibrary()
        {
            static const DxPipelineLibraryVtbl s_table = [] {
                DxPipelineLibraryVtbl table{};
                table.AddRef = &AddRefImpl;
                table.Release = &ReleaseImpl;
                table.SetName = &SetNameImpl;
                table.GetSerializedSize = &SizeImpl;
                table.Serialize = &SerializeImpl;
                return table;
            }();
            iface.lpVtbl = &s_table;
        }
    };

    // What ID3D12Device1 adds that the pipeline cache uses: CreatePipelineLibrary, after the device's 44 slots.
    struct FakeDevice1
    {
        void** vtable;
        ULONG references = 1;
        FakeLibrary* library = nullptr;
        void* table[47] = {};

        static FakeDevice1* Of(void* self) { return static_cast<FakeDevice1*>(self); }
        static ULONG STDMETHODCALLTYPE AddRefImpl(void* self) { return ++Of(self)->references; }
        static ULONG STDMETHODCALLTYPE ReleaseImpl(void* self) { return --Of(self)->references; }
        static HRESULT STDMETHODCALLTYPE CreateLibraryImpl(void* self, const void*, SIZE_T, REFIID, void** out)
        {
            Of(self)->library->iface.AddRef();
            *out = &Of(self)->library->iface;
            return S_OK;
        }

        FakeDevice1()
        {
            table[1] = reinterpret_cast<void*>(&AddRefImpl);
            table[2] = reinterpret_cast<void*>(&ReleaseImpl);
            table[44] = reinterpret_cast<void*>(&CreateLibraryImpl);
            vtable = table;
        }
    };

    // Replaces a vkd3d device's creation calls while alive; the real calls run unless a step is
    // chosen to fail.
    class Interposer
    {
    public:
        explicit Interposer(ID3D12Device* device) : m_device(device)
        {
            s_self = this;
            m_object = reinterpret_cast<void***>(device);
            m_original = *m_object;
            std::memcpy(m_table, m_original, sizeof(m_table));
            m_table[kSlotQueryInterface] = reinterpret_cast<void*>(&QueryInterface);
            m_table[kSlotCreateCommandQueue] = reinterpret_cast<void*>(&CreateCommandQueue);
            m_table[kSlotCreateDescriptorHeap] = reinterpret_cast<void*>(&CreateDescriptorHeap);
            m_table[kSlotCreateCommandSignature] = reinterpret_cast<void*>(&CreateCommandSignature);
            *m_object = m_table;
        }
        ~Interposer()
        {
            *m_object = m_original;
            s_self = nullptr;
        }

        int failCheckedStep = 0; // 1-based over heaps and signatures; 0 fails none
        int failQueue = 0;       // 1-based over command queues; 0 fails none
        int checkedCalls = 0;
        int queueCalls = 0;
        FakeInfoQueue* infoQueue = nullptr;
        FakeDevice1* device1 = nullptr;

    private:
        template <class Fn>
        Fn Original(usize slot) const
        {
            return reinterpret_cast<Fn>(m_original[slot]);
        }
        bool FailsCheckedStep() { return ++checkedCalls == failCheckedStep; }

        static HRESULT STDMETHODCALLTYPE QueryInterface(ID3D12Device* self, REFIID iid, void** out)
        {
            if (s_self->infoQueue != nullptr && std::memcmp(&iid, &kIidInfoQueue, sizeof(IID)) == 0)
            {
                s_self->infoQueue->iface.AddRef();
                *out = &s_self->infoQueue->iface;
                return S_OK;
            }
            if (s_self->device1 != nullptr && std::memcmp(&iid, &IID_ID3D12Device1, sizeof(IID)) == 0)
            {
                ++s_self->device1->references;
                *out = s_self->device1;
                return S_OK;
            }
            using Fn = HRESULT(STDMETHODCALLTYPE*)(ID3D12Device*, REFIID, void**);
            return s_self->Original<Fn>(kSlotQueryInterface)(self, iid, out);
        }
        static HRESULT STDMETHODCALLTYPE CreateCommandQueue(ID3D12Device* self, const D3D12_COMMAND_QUEUE_DESC* desc,
                                                            REFIID iid, void** out)
        {
            if (++s_self->queueCalls == s_self->failQueue)
                return kOutOfMemory;
            using Fn = HRESULT(STDMETHODCALLTYPE*)(ID3D12Device*, const D3D12_COMMAND_QUEUE_DESC*, REFIID, void**);
            return s_self->Original<Fn>(kSlotCreateCommandQueue)(self, desc, iid, out);
        }
        static HRESULT STDMETHODCALLTYPE CreateDescriptorHeap(ID3D12Device* self, const D3D12_DESCRIPTOR_HEAP_DESC* desc,
                                                              REFIID iid, void** out)
        {
            if (s_self->FailsCheckedStep())
                return kOutOfMemory;
            using Fn = HRESULT(STDMETHODCALLTYPE*)(ID3D12Device*, const D3D12_DESCRIPTOR_HEAP_DESC*, REFIID, void**);
            return s_self->Original<Fn>(kSlotCreateDescriptorHeap)(self, desc, iid, out);
        }
        static HRESULT STDMETHODCALLTYPE CreateCommandSignature(ID3D12Device* self, const D3D12_COMMAND_SIGNATURE_DESC* desc,
                                                                ID3D12RootSignature* root, REFIID iid, void** out)
        {
            if (s_self->FailsCheckedStep())
                return kOutOfMemory;
            using Fn = HRESULT(STDMETHODCALLTYPE*)(ID3D12Device*, const D3D12_COMMAND_SIGNATURE_DESC*, ID3D12RootSignature*,
                                                   REFIID, void**);
            return s_self->Original<Fn>(kSlotCreateCommandSignature)(self, desc, root, iid, out);
        }

        static inline Interposer* s_self = nullptr;
        ID3D12Device* m_device;
        void*** m_object = nullptr;
        void** m_original = nullptr;
        void* m_table[kDeviceSlots] = {};
    };

    // A fresh vkd3d device per case, with one reference kept back to see what the backend left on it.
    class InterposedDevice : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            std::string why;
            if (!dxtest::Vkd3dAvailable(&why))
                GTEST_SKIP() << why;
            ASSERT_TRUE(SUCCEEDED(GetDxPlatform().createDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_ID3D12Device,
                                                               reinterpret_cast<void**>(&real))));
            real->AddRef();
        }
        // The references left on the Direct3D device once the backend's device is gone: every heap,
        // queue, fence and signature holds one, so anything above zero is a leak.
        ULONG ReleaseLast() { return real->Release(); }

        ID3D12Device* real = nullptr;
    };
} // namespace

TEST(DxDeviceFailure, D3D12CreateDeviceRefusedFailsTheAdapter)
{
    DxPlatform fake = DefaultDxPlatform();
    fake.createDevice = [](IUnknown*, D3D_FEATURE_LEVEL, REFIID, void** out) -> HRESULT {
        if (out != nullptr)
            *out = nullptr;
        return kOutOfMemory;
    };
    SetDxPlatform(&fake);
    dxtest::Messages messages;
    DxAdapter adapter(core::DefaultAllocator(), nullptr, nullptr, DxAdapterDesc{}, D3D_FEATURE_LEVEL_11_0, false);
    Device* device = reinterpret_cast<Device*>(0x10);
    EXPECT_EQ(adapter.CreateDevice(DeviceDesc{}, &device), ErrorCode::Unknown);
    EXPECT_EQ(device, nullptr);
    SetDxPlatform(nullptr);
    EXPECT_EQ(messages.texts, std::vector<std::string>{"DxDevice: D3D12CreateDevice failed (0x8007000E)"});
}

TEST_F(InterposedDevice, EachCheckedStepThatFailsFailsTheDeviceAndLeavesNothing)
{
    // Four CPU pools and four range heaps, then the draw, indexed-draw and dispatch signatures.
    const char* const heap = "DxDevice: CreateDescriptorHeap failed (0x8007000E)";
    const char* const signature = "DxDevice: CreateCommandSignature failed (0x8007000E)";
    const char* const expected[] = {heap, heap, heap, heap, heap, heap, heap, heap, signature, signature, signature};
    for (int step = 1; step <= 11; ++step)
    {
        SCOPED_TRACE(step);
        if (step > 1)
        {
            ASSERT_TRUE(SUCCEEDED(GetDxPlatform().createDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_ID3D12Device,
                                                               reinterpret_cast<void**>(&real))));
            real->AddRef();
        }
        dxtest::Messages messages;
        {
            Interposer interposer(real);
            interposer.failCheckedStep = step;
            auto* device = DxNew<DxDevice>(core::DefaultAllocator(), core::DefaultAllocator());
            EXPECT_EQ(device->InitializeWith(real, DxProbe{}, DeviceDesc{}), ErrorCode::Unknown);
            EXPECT_EQ(interposer.checkedCalls, step) << "nothing is made after the failed step";
            EXPECT_NE(device->backendKind, u32(BackendKind::DX12));
            DeleteObject(core::DefaultAllocator(), device);
        }
        EXPECT_EQ(messages.texts, std::vector<std::string>{expected[step - 1]});
        EXPECT_EQ(ReleaseLast(), 0u);
    }
}

TEST_F(InterposedDevice, RayTracingSetsTheShaderGroupSizesAndADiscreteProbeTheBufferLimit)
{
    // Shader binding tables are laid out with these three numbers: without ray tracing they are 0.
    struct Case
    {
        bool rayTracing;
        u32 handleSize;
        u32 handleAlignment;
        u32 baseAlignment;
    };
    const Case cases[] = {{false, 0, 0, 0}, {true, 32, 32, 64}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rayTracing);
        if (&c != &cases[0])
            real->AddRef(); // each device takes over one reference
        DxProbe probe;
        probe.rayTracing = c.rayTracing;
        auto* device = DxNew<DxDevice>(core::DefaultAllocator(), core::DefaultAllocator());
        ASSERT_EQ(device->InitializeWith(real, probe, DeviceDesc{}), ErrorCode::Ok);
        EXPECT_EQ(device->rayTracing, c.rayTracing);
        EXPECT_EQ(device->shaderGroupHandleSize, c.handleSize);
        EXPECT_EQ(device->shaderGroupHandleAlignment, c.handleAlignment);
        EXPECT_EQ(device->shaderGroupBaseAlignment, c.baseAlignment);
        device->destroy();
    }

    // An adapter with dedicated memory offers buffers that large; without it the default stays.
    EXPECT_EQ(ProbeCapabilities(real, u64(6) << 30, true).limits.maxStorageBufferRange, u64(6) << 30);
    EXPECT_EQ(ProbeCapabilities(real, 0, true).limits.maxStorageBufferRange, u64(1) << 28);
    EXPECT_EQ(ReleaseLast(), 0u);
}

TEST_F(InterposedDevice, EveryCheckedStepIsCountedAndAFailedQueueEndsItsType)
{
    dxtest::Messages messages;
    {
        Interposer interposer(real);
        interposer.failQueue = 3; // graphics, compute 0, then compute 1 fails
        auto* device = DxNew<DxDevice>(core::DefaultAllocator(), core::DefaultAllocator());
        DeviceDesc desc;
        desc.graphicsQueueCount = 1;
        desc.computeQueueCount = 3;
        desc.transferQueueCount = 1;
        ASSERT_EQ(device->InitializeWith(real, DxProbe{}, desc), ErrorCode::Ok);
        EXPECT_EQ(interposer.checkedCalls, 11);
        EXPECT_EQ(interposer.queueCalls, 4);
        EXPECT_EQ(device->QueueCount(QueueType::Graphics), 1u);
        EXPECT_EQ(device->QueueCount(QueueType::Compute), 1u);
        EXPECT_EQ(device->QueueCount(QueueType::Transfer), 1u);
        EXPECT_EQ(device->infoQueue.Get(), nullptr) << "vkd3d has no debug layer";
        device->destroy();
    }
    EXPECT_TRUE(messages.texts.empty()) << messages.texts[0];
    EXPECT_EQ(ReleaseLast(), 0u);
}

TEST_F(InterposedDevice, DebugMessagesArePrintedOnceAtWaitIdleWithTheClearValueIdsDenied)
{
    FakeInfoQueue store;
    store.stored = {{D3D12_MESSAGE_SEVERITY_ERROR, "resource state mismatch"},
                    {D3D12_MESSAGE_SEVERITY_INFO, "heap created"},
                    {D3D12_MESSAGE_SEVERITY_WARNING, "slow path"},
                    {D3D12_MESSAGE_SEVERITY_MESSAGE, "plain"},
                    {D3D12_MESSAGE_SEVERITY_CORRUPTION, "heap overwritten"}};
    {
        Interposer interposer(real);
        interposer.infoQueue = &store;
        auto* device = DxNew<DxDevice>(core::DefaultAllocator(), core::DefaultAllocator());
        ASSERT_EQ(device->InitializeWith(real, DxProbe{}, DeviceDesc{}), ErrorCode::Ok);
        EXPECT_EQ(store.deniedIds, (std::vector<u32>{820, 821}));
        EXPECT_EQ(store.references, 2u);
        {
            rhitest::CapturedFd err(2);
            device->QueueCount(QueueType::Graphics);
            EXPECT_EQ(err.Text(), "") << "nothing is printed before a wait";
        }
        {
            rhitest::CapturedFd err(2);
            device->WaitIdle();
            EXPECT_EQ(err.Text(), "[DX12 ERROR] resource state mismatch\n[DX12 WARN] slow path\n"
                                  "[DX12 CORRUPT] heap overwritten\n");
        }
        {
            rhitest::CapturedFd err(2);
            device->destroy();
            EXPECT_EQ(err.Text(), "") << "each message is printed once";
        }
        EXPECT_EQ(store.clears, 2);
    }
    EXPECT_EQ(store.references, 1u) << "the device released the info queue";
    EXPECT_EQ(ReleaseLast(), 0u);
}

// With ID3D12Device1 a pipeline cache holds a library named after its label, and hands out its
// serialised bytes only into a span that holds them all.
TEST_F(InterposedDevice, PipelineCachesNameTheirLibraryAndSerialiseIt)
{
    FakeLibrary library;
    FakeDevice1 device1;
    device1.library = &library;
    {
        Interposer interposer(real);
        interposer.device1 = &device1;
        auto* device = DxNew<DxDevice>(core::DefaultAllocator(), core::DefaultAllocator());
        ASSERT_EQ(device->InitializeWith(real, DxProbe{}, DeviceDesc{}), ErrorCode::Ok);
        PipelineCacheDesc desc;
        desc.label = "shader cache";
        PipelineCache* cache = nullptr;
        ASSERT_EQ(device->CreatePipelineCache(desc, &cache), ErrorCode::Ok);
        EXPECT_EQ(library.name, L"shader cache");
        EXPECT_EQ(device1.references, 1u) << "the device interface is given back";
        EXPECT_EQ(cache->dataSize(), 6u);
        std::vector<u8> bytes(6, 0);
        EXPECT_EQ(cache->getData(Span<u8>(bytes.data(), 5)), ErrorCode::Unknown) << "one byte short";
        EXPECT_EQ(cache->getData(Span<u8>(bytes.data(), 6)), ErrorCode::Ok);
        EXPECT_EQ(bytes, library.blob);
        device->DestroyPipelineCache(&cache);
        EXPECT_EQ(library.references, 1u) << "the cache released its library";
        device->destroy();
    }
    EXPECT_EQ(ReleaseLast(), 0u);
}
