// DXGI's part of the backend over fakes with DXGI's vtables: adapter enumeration and ranking from a
// fake factory, the memory budget from a fake adapter, and swap chains over a fake swap chain whose
// buffers are real vkd3d textures.
#include "DxTestSupport.h"

#include "DxDeclarations.h"
#include "DxPlatform.h"
#include "DxResources.h"
#include "DxSwapChain.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace rhi;
using namespace rhi::dx12;

namespace
{
    // Runs the backend's adapter, budget and swap chain code against hand-filled COM tables. Each
    // fake begins with its interface struct, so a pointer handed to the backend casts back to the
    // fake, whose fields set the answers and record the calls. Enumeration tests reach the fakes
    // through s_factory and a DxPlatform, and must destroy the backend while the fakes still live.
    // The swap chain fixture instead lends its factory to the adapter of a real vkd3d device.
    // Reference counts start at 1, so balanced use brings adapters and factory back to 1 and live
    // chains to 0.
    constexpr HRESULT kInvalidCall = static_cast<HRESULT>(0x887A0001);
    // The value does not fit a positive 32-bit HRESULT; the cast yields the negative number that
    // FAILED tests for.
    constexpr HRESULT kDeviceRemoved = static_cast<HRESULT>(0x887A0005);

    // An IID is 16 bytes without padding, so comparing raw memory compares every field.
    bool SameIid(REFIID a, const IID& b) { return std::memcmp(&a, &b, sizeof(IID)) == 0; }

    // One adapter as DXGI would enumerate it; it offers IDXGIAdapter3 unless told not to.
    struct FakeAdapter
    {
        // Has to stay the first member: Of() casts the interface's address straight to the fake.
        // The swap chain and factory fakes depend on the same layout.
        DxgiAdapter iface;
        ULONG references = 1;
        DxgiAdapterDesc1 desc{};
        bool offersAdapter3 = true;
        HRESULT deviceTest = S_OK;
        HRESULT budgetAnswer = S_OK;
        DxgiQueryVideoMemoryInfo memory{};
        // The segment groups in the order they were asked for, refused queries included.
        std::vector<UINT> askedSegments;

        FakeAdapter(const char* name, u64 dedicated, UINT flags)
        {
            iface.lpVtbl = &s_table;
            // Stops at 127 characters; desc starts zeroed, so the last of the 128 elements remains
            // the terminator. Each char is widened on its own, which suits the plain ASCII names
            // used here.
            for (usize i = 0; name[i] != 0 && i < 127; ++i)
                desc.Description[i] = WCHAR(name[i]);
            desc.VendorId = 0x10DE;
            // The memory size in MiB doubles as the device id: 8 GiB gives 8192 and 4 GiB gives
            // 4096, while adapters without dedicated memory share 0.
            desc.DeviceId = u32(dedicated >> 20);
            desc.DedicatedVideoMemory = dedicated;
            desc.Flags = flags;
        }
        static FakeAdapter* Of(DxgiAdapter* self) { return reinterpret_cast<FakeAdapter*>(self); }

        // Hands out the same object under the newer interface and counts the reference in the same
        // counter, so a query that is not released shows up in `references`. Any other IID is
        // refused, IUnknown's too.
        static HRESULT STDMETHODCALLTYPE QueryInterfaceImpl(DxgiAdapter* self, REFIID iid, void** out)
        {
            *out = nullptr;
            if (!SameIid(iid, kIidDxgiAdapter3) || !Of(self)->offersAdapter3)
                return E_NOINTERFACE;
            ++Of(self)->references;
            *out = self;
            return S_OK;
        }
        static ULONG STDMETHODCALLTYPE AddRefImpl(DxgiAdapter* self) { return ++Of(self)->references; }
        // Never deletes: the adapters are locals of the tests, which read the count after the
        // backend is gone.
        static ULONG STDMETHODCALLTYPE ReleaseImpl(DxgiAdapter* self) { return --Of(self)->references; }
        static HRESULT STDMETHODCALLTYPE GetDesc1Impl(DxgiAdapter* self, DxgiAdapterDesc1* desc)
        {
            *desc = Of(self)->desc;
            return S_OK;
        }
        // The group is recorded before the answer is chosen, and `info` is written only on
        // success, so a refused query leaves the caller's struct as it was.
        static HRESULT STDMETHODCALLTYPE QueryVideoMemoryInfoImpl(DxgiAdapter* self, UINT, UINT group,
                                                                  DxgiQueryVideoMemoryInfo* info)
        {
            Of(self)->askedSegments.push_back(group);
            if (SUCCEEDED(Of(self)->budgetAnswer))
                *info = Of(self)->memory;
            return Of(self)->budgetAnswer;
        }
        // Entries not set here stay zero, so backend code that starts to call another adapter
        // method needs an entry first; a call through an empty one would crash.
        static inline const DxgiAdapterVtbl s_table = [] {
            DxgiAdapterVtbl table{};
            table.QueryInterface = &QueryInterfaceImpl;
            table.AddRef = &AddRefImpl;
            table.Release = &ReleaseImpl;
            table.GetDesc1 = &GetDesc1Impl;
            table.QueryVideoMemoryInfo = &QueryVideoMemoryInfoImpl;
            return table;
        }();
    };

    // The typeless family of a swap chain's buffer format: flip-model buffers take views of either
    // member of an sRGB pair.
    DXGI_FORMAT TypelessBufferFormat(DXGI_FORMAT format)
    {
        switch (format)
        {
        case DXGI_FORMAT_R8G8B8A8_UNORM:
            return DXGI_FORMAT_R8G8B8A8_TYPELESS;
        case DXGI_FORMAT_B8G8R8A8_UNORM:
            return DXGI_FORMAT_B8G8R8A8_TYPELESS;
        case DXGI_FORMAT_R10G10B10A2_UNORM:
            return DXGI_FORMAT_R10G10B10A2_TYPELESS;
        case DXGI_FORMAT_R16G16B16A16_FLOAT:
            return DXGI_FORMAT_R16G16B16A16_TYPELESS;
        // No sRGB format has a case, because flip-model chains accept none for their buffers; one
        // passed here would come back unchanged.
        default:
            return format;
        }
    }

    // A flip-model swap chain whose buffers are committed typeless textures of a real device. Like
    // DXGI, it refuses to resize while anything else holds a buffer.
    struct FakeSwapChain
    {
        DxgiSwapChain iface;
        ULONG references = 1;
        ID3D12Device* device = nullptr;
        DxgiSwapChainDesc1 desc{};
        // Raw pointers that each own one reference, given back in DropBuffers.
        std::vector<ID3D12Resource*> buffers;
        // Tests set this by hand to choose the image the next acquire sees; presenting does not
        // move it.
        UINT current = 0;
        HRESULT presentAnswer = S_OK;
        struct Present
        {
            UINT interval;
            UINT flags;
        };
        std::vector<Present> presents;
        struct Resize
        {
            UINT count, width, height;
            DXGI_FORMAT format;
            UINT flags;
        };
        std::vector<Resize> resizes;
        // Borrowed from the factory that made the chain, which therefore has to outlive it.
        int* alive = nullptr;

        // MakeBuffers reads both device and desc, so it can run only after the initialisers have
        // set them.
        FakeSwapChain(ID3D12Device* d3d, const DxgiSwapChainDesc1& made, int* liveCount) : device(d3d), desc(made), alive(liveCount)
        {
            iface.lpVtbl = &s_table;
            ++*alive;
            MakeBuffers();
        }
        ~FakeSwapChain()
        {
            DropBuffers();
            --*alive;
        }
        // Appends to `buffers`, so on a resize DropBuffers has to run before it. Size, count and
        // format come from desc.
        void MakeBuffers()
        {
            for (UINT i = 0; i < desc.BufferCount; ++i)
            {
                D3D12_HEAP_PROPERTIES heap{};
                heap.Type = D3D12_HEAP_TYPE_DEFAULT;
                D3D12_RESOURCE_DESC texture{};
                texture.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
                texture.Width = desc.Width;
                texture.Height = desc.Height;
                texture.DepthOrArraySize = 1;
                texture.MipLevels = 1;
                texture.Format = TypelessBufferFormat(desc.Format);
                texture.SampleDesc.Count = 1;
                texture.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
                // Direct3D 12 allows render-target views only on resources created with this flag.
                texture.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
                ID3D12Resource* buffer = nullptr;
                // COMMON and PRESENT are the same state value in Direct3D 12, so the buffers start
                // out ready for a first barrier from Present. A buffer that cannot be made is left
                // out, and GetBufferImpl then refuses the indices beyond the shorter list.
                if (SUCCEEDED(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &texture, D3D12_RESOURCE_STATE_COMMON,
                                                              nullptr, IID_ID3D12Resource, reinterpret_cast<void**>(&buffer))))
                    buffers.push_back(buffer);
            }
        }
        void DropBuffers()
        {
            for (ID3D12Resource* buffer : buffers)
                buffer->Release();
            buffers.clear();
        }
        // References on the buffers beyond the swap chain's own.
        ULONG OutsideReferences() const
        {
            ULONG outside = 0;
            for (ID3D12Resource* buffer : buffers)
            {
                // COM has no call that reads a count, but Release returns what is left. With the
                // chain and one other holder, AddRef makes 3 and Release returns 2; less the
                // chain's own reference, that is 1 outside.
                buffer->AddRef();
                outside += buffer->Release() - 1;
            }
            return outside;
        }
        static FakeSwapChain* Of(DxgiSwapChain* self) { return reinterpret_cast<FakeSwapChain*>(self); }

        // As with the adapter, both interfaces share one object and one count, so the creator's
        // first pointer and the queried one each need their own Release.
        static HRESULT STDMETHODCALLTYPE QueryInterfaceImpl(DxgiSwapChain* self, REFIID iid, void** out)
        {
            *out = nullptr;
            if (!SameIid(iid, kIidDxgiSwapChain3))
                return E_NOINTERFACE;
            ++Of(self)->references;
            *out = self;
            return S_OK;
        }
        static ULONG STDMETHODCALLTYPE AddRefImpl(DxgiSwapChain* self) { return ++Of(self)->references; }
        static ULONG STDMETHODCALLTYPE ReleaseImpl(DxgiSwapChain* self)
        {
            // The count is copied out first because the object no longer exists after the delete.
            // Unlike the other fakes, a chain lives on the heap and its last reference ends it.
            ULONG left = --Of(self)->references;
            if (left == 0)
                delete Of(self);
            return left;
        }
        static HRESULT STDMETHODCALLTYPE PresentImpl(DxgiSwapChain* self, UINT interval, UINT flags)
        {
            // Recorded whatever the answer is, so a test sees the interval and flags of failed
            // presents as well.
            Of(self)->presents.push_back({interval, flags});
            return Of(self)->presentAnswer;
        }
        static HRESULT STDMETHODCALLTYPE GetBufferImpl(DxgiSwapChain* self, UINT index, REFIID iid, void** out)
        {
            *out = nullptr;
            // Buffers can be asked for only as ID3D12Resource. A successful call adds a reference
            // that the caller must release, and until then OutsideReferences counts it and a
            // resize fails.
            if (index >= Of(self)->buffers.size() || !SameIid(iid, IID_ID3D12Resource))
                return kInvalidCall;
            Of(self)->buffers[index]->AddRef();
            *out = Of(self)->buffers[index];
            return S_OK;
        }
        static HRESULT STDMETHODCALLTYPE ResizeBuffersImpl(DxgiSwapChain* self, UINT count, UINT width, UINT height,
                                                           DXGI_FORMAT format, UINT flags)
        {
            FakeSwapChain* chain = Of(self);
            // The request is noted before the check, so refused attempts are listed too. The check
            // itself comes before any change, which leaves buffers and description whole after a
            // refusal.
            chain->resizes.push_back({count, width, height, format, flags});
            if (chain->OutsideReferences() != 0)
                return kInvalidCall;
            chain->DropBuffers();
            // The values are taken literally: a count of 0 or an unknown format does not mean
            // "keep the present one" as it does in DXGI, so the caller has to pass the real ones.
            chain->desc.BufferCount = count;
            chain->desc.Width = width;
            chain->desc.Height = height;
            chain->desc.Format = format;
            // Any index chosen before the resize is lost here, so the backend must ask for it
            // again rather than keep its old one.
            chain->current = 0;
            chain->MakeBuffers();
            return S_OK;
        }
        static UINT STDMETHODCALLTYPE CurrentImpl(DxgiSwapChain* self) { return Of(self)->current; }
        static inline const DxgiSwapChainVtbl s_table = [] {
            DxgiSwapChainVtbl table{};
            table.QueryInterface = &QueryInterfaceImpl;
            table.AddRef = &AddRefImpl;
            table.Release = &ReleaseImpl;
            table.Present = &PresentImpl;
            table.GetBuffer = &GetBufferImpl;
            table.ResizeBuffers = &ResizeBuffersImpl;
            table.GetCurrentBackBufferIndex = &CurrentImpl;
            return table;
        }();
    };

    // A factory enumerating its adapters in order and making fake swap chains on a real device.
    struct FakeFactory
    {
        DxgiFactory iface;
        ULONG references = 1;
        std::vector<FakeAdapter*> adapters;
        // Counts calls, not adapters: the final one that finds nothing is included.
        UINT enumerations = 0;
        // Borrowed, and needed only when a swap chain is created; the enumeration tests leave it
        // null.
        ID3D12Device* device = nullptr;
        HRESULT createAnswer = S_OK;
        // A copy of each requested description, kept even when createAnswer refuses the chain.
        std::vector<DxgiSwapChainDesc1> created;
        std::vector<std::pair<void*, UINT>> associations;
        IUnknown* lastQueue = nullptr;
        // Does not own the chain: the pointer dangles once the backend releases its last
        // reference, so read it only while the chain lives.
        FakeSwapChain* lastChain = nullptr;
        int aliveChains = 0;

        FakeFactory() { iface.lpVtbl = &s_table; }
        static FakeFactory* Of(DxgiFactory* self) { return reinterpret_cast<FakeFactory*>(self); }

        // Offers no other interface, so code that asks the factory for a newer one takes its
        // fallback path.
        static HRESULT STDMETHODCALLTYPE QueryInterfaceImpl(DxgiFactory*, REFIID, void** out)
        {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        static ULONG STDMETHODCALLTYPE AddRefImpl(DxgiFactory* self) { return ++Of(self)->references; }
        static ULONG STDMETHODCALLTYPE ReleaseImpl(DxgiFactory* self) { return --Of(self)->references; }
        static HRESULT STDMETHODCALLTYPE EnumAdapters1Impl(DxgiFactory* self, UINT index, DxgiAdapter** out)
        {
            ++Of(self)->enumerations;
            *out = nullptr;
            // This code is DXGI's normal end of enumeration rather than an error; a loop over the
            // indices stops on it.
            if (index >= Of(self)->adapters.size())
                return kDxgiErrorNotFound;
            FakeAdapter* adapter = Of(self)->adapters[index];
            // The reference belongs to the caller, who has to release the adapters it does not
            // keep.
            ++adapter->references;
            *out = &adapter->iface;
            return S_OK;
        }
        static HRESULT STDMETHODCALLTYPE MakeWindowAssociationImpl(DxgiFactory* self, void* window, UINT flags)
        {
            Of(self)->associations.emplace_back(window, flags);
            return S_OK;
        }
        static HRESULT STDMETHODCALLTYPE CreateSwapChainForHwndImpl(DxgiFactory* self, IUnknown* queue, void*,
                                                                    const DxgiSwapChainDesc1* desc, const void*, void*,
                                                                    DxgiSwapChain** out)
        {
            FakeFactory* factory = Of(self);
            *out = nullptr;
            factory->created.push_back(*desc);
            factory->lastQueue = queue;
            if (FAILED(factory->createAnswer))
                return factory->createAnswer;
            // The new chain starts with one reference, which passes to the caller with the out
            // pointer; the factory adds none for lastChain.
            factory->lastChain = new FakeSwapChain(factory->device, *desc, &factory->aliveChains);
            *out = &factory->lastChain->iface;
            return S_OK;
        }
        static inline const DxgiFactoryVtbl s_table = [] {
            DxgiFactoryVtbl table{};
            table.QueryInterface = &QueryInterfaceImpl;
            table.AddRef = &AddRefImpl;
            table.Release = &ReleaseImpl;
            table.EnumAdapters1 = &EnumAdapters1Impl;
            table.MakeWindowAssociation = &MakeWindowAssociationImpl;
            table.CreateSwapChainForHwnd = &CreateSwapChainForHwndImpl;
            return table;
        }();
    };

    // The platform's functions below are lambdas without captures, so they find the test's factory
    // through this pointer. It has to be set before a backend is created.
    FakeFactory* s_factory = nullptr;

    // The platform's factory and device test over the fake factory: the test device of an adapter
    // answers its deviceTest; no real device is made on a fake adapter.
    DxPlatform FakeDxgiPlatform()
    {
        // Starting from the default platform leaves all other entries real; only these two are
        // replaced.
        DxPlatform platform = DefaultDxPlatform();
        platform.createDxgiFactory2 = [](UINT, REFIID, void** out) -> HRESULT {
            ++s_factory->references;
            *out = &s_factory->iface;
            return S_OK;
        };
        platform.createDevice = [](IUnknown* adapter, D3D_FEATURE_LEVEL, REFIID, void** device) -> HRESULT {
            // In Direct3D 12 a null out pointer turns device creation into a mere support test. A
            // request for an actual device is refused, whichever adapter it names.
            if (device != nullptr)
            {
                *device = nullptr;
                return E_FAIL;
            }
            // Matches by address: the pointer has to be the one enumeration handed out, and an
            // unknown adapter counts as a failure.
            for (FakeAdapter* fake : s_factory->adapters)
                if (reinterpret_cast<IUnknown*>(&fake->iface) == adapter)
                    return fake->deviceTest;
            return E_FAIL;
        };
        return platform;
    }
} // namespace

// The integrated adapter is enumerated first, and the software and refused ones stand among the
// others, so the expected list comes out only if both the ranking and the filtering work.
TEST(DxgiEnumeration, DiscreteFirstInEnumerationOrderSoftwareAndRefusedLeftOut)
{
    FakeFactory factory;
    s_factory = &factory;
    FakeAdapter integrated("Integrated", 0, 0);
    FakeAdapter first("First discrete", u64(8) << 30, 0);
    FakeAdapter software("Software rasteriser", 0, kDxgiAdapterFlagSoftware);
    FakeAdapter second("Second discrete", u64(4) << 30, 0);
    FakeAdapter refused("Refuses 12_0", u64(2) << 30, 0);
    refused.deviceTest = static_cast<HRESULT>(0x887A0004);
    factory.adapters = {&integrated, &first, &software, &second, &refused};
    const DxPlatform platform = FakeDxgiPlatform();
    // The fakes have to be in place before CreateDxBackend, which asks for the factory and
    // enumerates at once.
    SetDxPlatform(&platform);

    GraphicsDeviceOptions options;
    options.validation = false;
    Backend* backend = nullptr;
    ASSERT_EQ(CreateDxBackend(options, &backend, core::DefaultAllocator()), ErrorCode::Ok);
    EXPECT_EQ(factory.enumerations, 6u) << "five adapters, then the end";
    Span<Adapter* const> adapters = backend->enumerateAdapters();
    std::vector<std::string> names;
    std::vector<AdapterType> types;
    for (Adapter* adapter : adapters)
    {
        AdapterInfo info;
        adapter->getInfo(info);
        names.emplace_back(info.name.CStr());
        types.push_back(info.type);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"First discrete", "Second discrete", "Integrated"}));
    EXPECT_EQ(types, (std::vector<AdapterType>{AdapterType::Discrete, AdapterType::Discrete, AdapterType::Integrated}));
    // Kept adapters hold one reference each; the software and refused ones none.
    EXPECT_EQ(first.references, 2u);
    EXPECT_EQ(integrated.references, 2u);
    EXPECT_EQ(software.references, 1u);
    EXPECT_EQ(refused.references, 1u);
    ASSERT_EQ(adapters.Size(), 3u);
    // Creating a swap chain later needs this factory, so the adapter has to carry the one that
    // enumerated it.
    EXPECT_EQ(static_cast<DxAdapter*>(adapters[0])->factory, &factory.iface);

    // The budget of the local segment, from IDXGIAdapter3.
    first.memory = DxgiQueryVideoMemoryInfo{u64(7) << 30, u64(1) << 29, 0, 0};
    u64 budget = 0, usage = 0;
    EXPECT_TRUE(static_cast<DxAdapter*>(adapters[0])->MemoryBudget(&budget, &usage));
    EXPECT_EQ(budget, u64(7) << 30);
    EXPECT_EQ(usage, u64(1) << 29);
    // One call produced both numbers, and it asked for the local group alone.
    EXPECT_EQ(first.askedSegments, std::vector<UINT>{kDxgiMemorySegmentGroupLocal});
    EXPECT_EQ(first.references, 2u) << "the IDXGIAdapter3 reference is given back";
    // Without the interface, or refused, there is no budget and nothing is written.
    second.offersAdapter3 = false;
    integrated.budgetAnswer = E_FAIL;
    // Neither 5 nor 6 is an answer of any fake, so the checks below would reveal a stray write.
    budget = 5;
    usage = 6;
    // After ranking, index 1 is `second`, which now lacks the interface, and index 2 is
    // `integrated`, whose query fails.
    EXPECT_FALSE(static_cast<DxAdapter*>(adapters[1])->MemoryBudget(&budget, &usage));
    EXPECT_FALSE(static_cast<DxAdapter*>(adapters[2])->MemoryBudget(&budget, &usage));
    EXPECT_EQ(budget, 5u);
    EXPECT_EQ(usage, 6u);

    // Comes before the reset and the counts: the backend releases its references through the
    // fakes' tables, so the fakes must still be alive.
    backend->destroy();
    SetDxPlatform(nullptr);
    s_factory = nullptr;
    // Back to the starting 1 for all five: a leaked reference would leave 2, and one released too
    // often 0.
    for (FakeAdapter* adapter : factory.adapters)
        EXPECT_EQ(adapter->references, 1u);
    EXPECT_EQ(factory.references, 1u);
}

// Having no usable adapter is not a creation error. Callers get Ok and an initialized backend, and
// have to look at the size of the list.
TEST(DxgiEnumeration, OnlyASoftwareAdapterLeavesAnEmptyListAndABackend)
{
    FakeFactory factory;
    s_factory = &factory;
    FakeAdapter software("Software rasteriser", 0, kDxgiAdapterFlagSoftware);
    factory.adapters = {&software};
    const DxPlatform platform = FakeDxgiPlatform();
    SetDxPlatform(&platform);
    Backend* backend = nullptr;
    ASSERT_EQ(CreateDxBackend(GraphicsDeviceOptions{}, &backend, core::DefaultAllocator()), ErrorCode::Ok);
    EXPECT_TRUE(backend->initialized);
    EXPECT_EQ(backend->enumerateAdapters().Size(), 0u);
    backend->destroy();
    SetDxPlatform(nullptr);
    s_factory = nullptr;
    EXPECT_EQ(software.references, 1u);
}

namespace
{
    // A vkd3d device whose adapter borrows the fake factory, for swap chains over fake ones.
    class DxgiSwapChains : public dxtest::Vkd3dDevice
    {
    protected:
        // The base class makes the device first. Without one the rest is skipped, and TearDown
        // tests the same condition.
        void SetUp() override
        {
            dxtest::Vkd3dDevice::SetUp();
            if (device == nullptr)
                return;
            // The fake buffers have to come from the device that makes their views, since Direct3D
            // 12 objects of different devices cannot be combined.
            factory.device = device->device.Get();
            device->adapter->factory = &factory.iface;
            // Only the address serves as a handle: the fake factory stores or ignores it and never
            // reads a window.
            surface.windowHandle = &window;
        }
        void TearDown() override
        {
            // The adapter got the factory without a reference of its own, so the loan ends before
            // the base class tears the device down.
            if (device != nullptr)
                device->adapter->factory = nullptr;
            dxtest::Vkd3dDevice::TearDown();
            EXPECT_EQ(factory.aliveChains, 0) << "every swap chain was released";
        }
        // Uses EXPECT because ASSERT returns without a value and so does not compile here. A
        // failed creation reaches the caller as null, which is why each test checks the pointer.
        SwapChain* Make(TextureFormat format, PresentMode mode, TextureFormat alternate = TextureFormat::Undefined)
        {
            SwapChainDesc desc;
            desc.width = 640;
            desc.height = 480;
            desc.format = format;
            desc.presentMode = mode;
            desc.imageCount = 3;
            desc.alternateViewFormat = alternate;
            SwapChain* chain = nullptr;
            EXPECT_EQ(device->CreateSwapChain(&surface, desc, &chain), ErrorCode::Ok);
            return chain;
        }

        FakeFactory factory;
        DxSurfaceImpl surface;
        int window = 0;
    };
} // namespace

TEST_F(DxgiSwapChains, SrgbFormatsGetUnormBuffersAndSrgbViews)
{
    SwapChain* chain = Make(TextureFormat::RGBA8UnormSrgb, PresentMode::Fifo);
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(factory.created.size(), 1u);
    const DxgiSwapChainDesc1& made = factory.created[0];
    // Flip-model chains refuse sRGB buffer formats, so the encoding has to come from the view
    // while the buffer stays UNORM.
    EXPECT_EQ(made.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(made.Width, 640u);
    EXPECT_EQ(made.Height, 480u);
    EXPECT_EQ(made.BufferCount, 3u);
    EXPECT_EQ(made.BufferUsage, kDxgiUsageRenderTargetOutput);
    EXPECT_EQ(made.SwapEffect, kDxgiSwapEffectFlipDiscard);
    EXPECT_EQ(made.Scaling, kDxgiScalingStretch);
    EXPECT_EQ(made.SampleDesc.Count, 1u);
    EXPECT_EQ(made.Flags, 0u);
    // For Direct3D 12, DXGI expects the command queue where older versions took the device, as it
    // orders presents after that queue's work.
    EXPECT_EQ(factory.lastQueue,
              reinterpret_cast<IUnknown*>(static_cast<DxQueue*>(device->GetQueue(QueueType::Graphics, 0))->commandQueue()));
    // Exactly one association is made, for the surface's own handle, and it keeps DXGI from
    // switching to full screen by itself on Alt+Enter.
    EXPECT_EQ(factory.associations, (std::vector<std::pair<void*, UINT>>{{&window, kDxgiMwaNoAltEnter}}));
    EXPECT_EQ(chain->format(), TextureFormat::RGBA8UnormSrgb);
    EXPECT_EQ(chain->imageCount(), 3u);
    EXPECT_EQ(chain->preRotation(), 0u);
    for (u32 image = 0; image < 3; ++image)
    {
        // Stands in for DXGI's rotation: acquireNextImage has to read this index rather than count
        // up on its own.
        factory.lastChain->current = image;
        ASSERT_EQ(chain->acquireNextImage(), ErrorCode::Ok);
        EXPECT_EQ(chain->currentImageIndex(), image);
        auto* view = static_cast<DxTextureView*>(chain->currentTextureView());
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->Format(), TextureFormat::RGBA8UnormSrgb);
        EXPECT_EQ(static_cast<DxTexture*>(chain->currentTexture())->Resource(), factory.lastChain->buffers[image]);
        EXPECT_NE(view->Rtv().ptr, 0u) << "an sRGB render-target view of the UNORM buffer";
        EXPECT_EQ(chain->currentAlternateView(), nullptr);
    }
    device->DestroySwapChain(&chain);
    EXPECT_EQ(chain, nullptr);
}

TEST_F(DxgiSwapChains, AlternateViewsOnlyForTheFormatsTwin)
{
    SwapChain* twin = Make(TextureFormat::BGRA8Unorm, PresentMode::Fifo, TextureFormat::BGRA8UnormSrgb);
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->alternateViewFormat(), TextureFormat::BGRA8UnormSrgb);
    std::vector<TextureView*> seen;
    for (u32 image = 0; image < 3; ++image)
    {
        factory.lastChain->current = image;
        ASSERT_EQ(twin->acquireNextImage(), ErrorCode::Ok);
        auto* alternate = static_cast<DxTextureView*>(twin->currentAlternateView());
        ASSERT_NE(alternate, nullptr);
        EXPECT_EQ(alternate->Format(), TextureFormat::BGRA8UnormSrgb);
        EXPECT_NE(alternate->Rtv().ptr, 0u);
        seen.push_back(alternate);
    }
    // Each image needs an alternate view of its own; a shared one would draw into the wrong
    // buffer.
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    // RGBA and BGRA belong to different typeless families, so no view can bridge them. The request
    // is dropped and creation still succeeds.
    SwapChain* other = Make(TextureFormat::BGRA8Unorm, PresentMode::Fifo, TextureFormat::RGBA8UnormSrgb);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->alternateViewFormat(), TextureFormat::Undefined);
    EXPECT_EQ(other->currentAlternateView(), nullptr);
    device->DestroySwapChain(&twin);
    device->DestroySwapChain(&other);
}

TEST_F(DxgiSwapChains, ClearsThroughTheViewAndTheAlternateViewReadBack)
{
    // The same linear colour cleared through the UNORM view and through the sRGB alternate view of one
    // buffer: the bytes read back are the colour as it is, then encoded.
    SwapChain* chain = Make(TextureFormat::BGRA8Unorm, PresentMode::Fifo, TextureFormat::BGRA8UnormSrgb);
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->acquireNextImage(), ErrorCode::Ok);
    Texture* image = chain->currentTexture();
    CommandPool* pool = nullptr;
    ASSERT_EQ(device->createCommandPool(QueueType::Graphics, &pool), ErrorCode::Ok);
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->createCommandEncoder(&encoder), ErrorCode::Ok);
    Fence* fence = nullptr;
    ASSERT_EQ(device->createFence(0, &fence), ErrorCode::Ok);
    BufferDesc readbackDesc;
    // Two halves of 512 bytes, one per clear.
    readbackDesc.size = 1024;
    readbackDesc.memory = MemoryUsage::GpuToCpu;
    readbackDesc.usage = BufferUsage::CopyDst;
    Buffer* readback = nullptr;
    ASSERT_EQ(device->CreateBuffer(readbackDesc, &readback), ErrorCode::Ok);
    TextureView* views[2] = {chain->currentTextureView(), chain->currentAlternateView()};
    ASSERT_NE(views[1], nullptr);
    for (u32 i = 0; i < 2; ++i)
    {
        RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = views[i];
        pass.colorAttachments[0].loadOp = LoadOp::Clear;
        pass.colorAttachments[0].storeOp = StoreOp::Store;
        const f32 colour[4] = {0.25f, 0.25f, 0.25f, 1.0f};
        std::memcpy(pass.colorAttachments[0].clearColor, colour, sizeof(colour));
        // The barrier has to name the state the image is really in: Present before the first pass,
        // and CopySrc from the previous round's copy before the second.
        encoder->textureBarrier(image, i == 0 ? ResourceState::Present : ResourceState::CopySrc, ResourceState::RenderTarget);
        // Nothing is drawn; the clear comes from the load operation when the pass begins.
        encoder->beginRenderPass(pass)->End();
        encoder->textureBarrier(image, ResourceState::RenderTarget, ResourceState::CopySrc);
        BufferTextureCopy region;
        // Direct3D 12 wants copy offsets in multiples of 512 and row pitches in multiples of 256,
        // though the four texels fill only 16 bytes.
        region.bufferOffset = i * 512;
        region.bytesPerRow = 256;
        region.width = 4;
        region.height = 1;
        region.depth = 1;
        encoder->copyTextureToBuffer(image, readback, region);
    }
    encoder->textureBarrier(image, ResourceState::CopySrc, ResourceState::Present);
    CommandBuffer* commands = encoder->finish();
    ASSERT_NE(commands, nullptr);
    device->GetQueue(QueueType::Graphics, 0)->submit(Span<CommandBuffer* const>(&commands, 1), fence, 1);
    // The copies run on the queue's own time, so the bytes may be read only after the fence has
    // reached 1.
    ASSERT_TRUE(fence->wait(1, ~u64(0)));
    const u8* bytes = static_cast<const u8*>(readback->Map());
    ASSERT_NE(bytes, nullptr);
    for (u32 texel = 0; texel < 4; ++texel)
    {
        const u8* linear = bytes + texel * 4;
        const u8* encoded = bytes + 512 + texel * 4;
        // 0.25 * 255 = 63.75, which rounds to 64.
        EXPECT_EQ(std::vector<u8>(linear, linear + 4), (std::vector<u8>{64, 64, 64, 255})) << texel;
        // The sRGB curve gives 1.055 * 0.25^(1/2.4) - 0.055 = 0.537, and 0.537 * 255 is about 137.
        // The tolerance of 1 allows for rounding in the driver, and alpha is never encoded.
        for (u32 channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(encoded[channel], 137, 1) << texel << " " << channel;
        EXPECT_EQ(encoded[3], 255) << texel;
    }
    readback->Unmap();
    device->DestroyBuffer(&readback);
    device->destroyFence(&fence);
    pool->destroyCommandEncoder(&encoder);
    device->destroyCommandPool(&pool);
    device->DestroySwapChain(&chain);
}

TEST_F(DxgiSwapChains, PresentModesChooseIntervalAndTearing)
{
    struct Case
    {
        PresentMode mode;
        UINT chainFlags;
        UINT interval;
        UINT presentFlags;
    };
    // DXGI accepts the tearing flag on a present only with interval 0 and on a chain created with
    // tearing allowed, so Immediate needs both flags. Mailbox also uses interval 0 but without
    // tearing, and FifoRelaxed behaves like Fifo.
    const Case cases[] = {{PresentMode::Immediate, kDxgiSwapChainFlagAllowTearing, 0, kDxgiPresentAllowTearing},
                          {PresentMode::Mailbox, 0, 0, 0},
                          {PresentMode::Fifo, 0, 1, 0},
                          {PresentMode::FifoRelaxed, 0, 1, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(u32(c.mode));
        SwapChain* chain = Make(TextureFormat::BGRA8Unorm, c.mode);
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(factory.created.back().Flags, c.chainFlags);
        // Fetched anew for each case, since the previous chain was deleted at the end of its
        // round.
        FakeSwapChain* fake = factory.lastChain;
        EXPECT_EQ(chain->present(nullptr), ErrorCode::Ok);
        ASSERT_EQ(fake->presents.size(), 1u);
        EXPECT_EQ(fake->presents[0].interval, c.interval);
        EXPECT_EQ(fake->presents[0].flags, c.presentFlags);
        // The creation flags go with every resize.
        ASSERT_EQ(chain->resize(800, 600), ErrorCode::Ok);
        ASSERT_EQ(fake->resizes.size(), 1u);
        EXPECT_EQ(fake->resizes[0].flags, c.chainFlags);
        device->DestroySwapChain(&chain);
    }
}

TEST_F(DxgiSwapChains, ResizeRebuildsTheBuffersAndAZeroSideKeepsThem)
{
    SwapChain* chain = Make(TextureFormat::RGBA8UnormSrgb, PresentMode::Fifo, TextureFormat::RGBA8Unorm);
    ASSERT_NE(chain, nullptr);
    FakeSwapChain* fake = factory.lastChain;
    Texture* before = chain->currentTexture();
    TextureView* viewBefore = chain->currentTextureView();
    // One side of zero is enough to make the call do nothing and still return Ok, so a minimised
    // window keeps its images.
    EXPECT_EQ(chain->resize(0, 600), ErrorCode::Ok);
    EXPECT_EQ(chain->resize(800, 0), ErrorCode::Ok);
    EXPECT_TRUE(fake->resizes.empty());
    EXPECT_EQ(chain->width(), 640u);
    EXPECT_EQ(chain->height(), 480u);
    EXPECT_EQ(chain->currentTexture(), before);
    EXPECT_EQ(chain->currentTextureView(), viewBefore);

    // The old buffers' references are all given back first: the fake refuses otherwise, as DXGI does.
    ASSERT_EQ(chain->resize(1024, 768), ErrorCode::Ok);
    ASSERT_EQ(fake->resizes.size(), 1u);
    EXPECT_EQ(fake->resizes[0].count, 3u);
    EXPECT_EQ(fake->resizes[0].width, 1024u);
    EXPECT_EQ(fake->resizes[0].height, 768u);
    // The resize has to repeat the buffer's UNORM format, not the sRGB one the chain reports.
    EXPECT_EQ(fake->resizes[0].format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(chain->width(), 1024u);
    EXPECT_EQ(chain->height(), 768u);
    ASSERT_NE(chain->currentTexture(), nullptr);
    EXPECT_EQ(chain->currentTexture()->desc.width, 1024u);
    // The wrapper must hold one of the new resources; the fake released its own references to the
    // old ones during the resize.
    EXPECT_EQ(static_cast<DxTexture*>(chain->currentTexture())->Resource(), fake->buffers[0]);
    EXPECT_NE(static_cast<DxTextureView*>(chain->currentTextureView())->Rtv().ptr, 0u);
    EXPECT_NE(chain->currentAlternateView(), nullptr);

    // The buffer to render into next is asked again once the buffers are new (DXGI starts them at 0).
    fake->current = 2;
    ASSERT_EQ(chain->acquireNextImage(), ErrorCode::Ok);
    EXPECT_EQ(chain->currentImageIndex(), 2u);
    // The chain stands at image 2 here, so the 0 below can come only from asking the swap chain
    // again.
    ASSERT_EQ(chain->resize(800, 600), ErrorCode::Ok);
    EXPECT_EQ(chain->currentImageIndex(), 0u);
    ASSERT_NE(chain->currentTexture(), nullptr);
    EXPECT_EQ(static_cast<DxTexture*>(chain->currentTexture())->Resource(), fake->buffers[0]);
    device->DestroySwapChain(&chain);
}

TEST_F(DxgiSwapChains, AFailedPresentIsUnknownAndTheChainStillResizes)
{
    SwapChain* chain = Make(TextureFormat::BGRA8Unorm, PresentMode::Fifo);
    ASSERT_NE(chain, nullptr);
    FakeSwapChain* fake = factory.lastChain;
    fake->presentAnswer = kDeviceRemoved;
    EXPECT_EQ(chain->present(nullptr), ErrorCode::Unknown);
    EXPECT_EQ(chain->currentImageIndex(), 0u) << "present does not advance the image";
    // The top bit is clear, so SUCCEEDED holds even though the value is not S_OK; a comparison
    // with S_OK would report an error.
    fake->presentAnswer = static_cast<HRESULT>(0x087A0001); // an occluded window: a status, not a failure
    EXPECT_EQ(chain->present(nullptr), ErrorCode::Ok);
    EXPECT_EQ(chain->resize(320, 200), ErrorCode::Ok);
    EXPECT_EQ(chain->width(), 320u);
    EXPECT_NE(chain->currentTexture(), nullptr);
    device->DestroySwapChain(&chain);
}

TEST_F(DxgiSwapChains, ARefusedCreationReportsAndLeavesNothing)
{
    dxtest::Messages messages;
    // Only the call that makes the chain fails; the description is still recorded.
    factory.createAnswer = E_OUTOFMEMORY;
    SwapChainDesc desc;
    desc.width = 64;
    desc.height = 64;
    desc.format = TextureFormat::BGRA8Unorm;
    desc.imageCount = 2;
    // A made-up value that is never followed: it shows that CreateSwapChain itself writes null on
    // failure.
    SwapChain* chain = reinterpret_cast<SwapChain*>(0x10);
    EXPECT_EQ(device->CreateSwapChain(&surface, desc, &chain), ErrorCode::Unknown);
    EXPECT_EQ(chain, nullptr);
    // The comparison covers the whole list, so a second message would fail it too. 0x8007000E is
    // the value of E_OUTOFMEMORY set above.
    EXPECT_EQ(messages.texts, std::vector<std::string>{"DxSwapChain: CreateSwapChainForHwnd failed (0x8007000E)"});
}
