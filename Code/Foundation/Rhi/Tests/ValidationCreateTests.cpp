/*
 * Checks how a validating device wrapper answers creation calls: which reports it logs, what it
 * returns, and whether it passes the call on to the inner device. The main test builds a table of
 * rows, each pairing a call with its expected outcome, and one shared runner compares the log, the
 * result and the recorder's counts. A second test covers a call that is reported yet still goes
 * through, and a third sets the device's destroyed flag and expects refusals. The device, the log
 * and the recorder come from the fixture and carry state between calls, so the log is cleared
 * before a call is judged and the runner compares counts by difference.
 */
#include "ValidationFixture.h"

#include <functional>

using namespace rhi;
using namespace rhitest;

namespace rhi
{
    struct ValidatedDeviceTestAccess
    {
        // Writes only the flag and runs no teardown, so the device underneath stays whole and the
        // flag can be set back to false afterwards.
        static void SetDestroyed(ValidatedDevice* device, bool destroyed) { device->m_destroyed = destroyed ? 1 : 0; }
    };
} // namespace rhi

namespace
{
    // A layout whose entries a test chooses (the null backend's layouts have none).
    class TestLayout final : public BindGroupLayout
    {
    public:
        // Keeps the order of the types given, because the reports name entries by position.
        explicit TestLayout(std::vector<BindingType> types)
        {
            for (BindingType type : types)
            {
                // Only the type is set. The other members keep their defaults, so what the tests
                // expect of a layout rests on the types and their order alone.
                BindGroupLayoutEntry entry;
                entry.type = type;
                m_entries.push_back(entry);
            }
        }
        // The span points into m_entries, which is filled in the constructor and not changed after
        // it, so it is valid for as long as the layout lives.
        Span<const BindGroupLayoutEntry> entries() override { return Span<const BindGroupLayoutEntry>(m_entries.data(), m_entries.size()); }

    private:
        std::vector<BindGroupLayoutEntry> m_entries;
    };

    // Adds helpers that make the valid shader modules and textures the table needs as arguments.
    class RhiValidationCreate : public RhiValidation
    {
    protected:
        ShaderModule* MakeModule(const char* entry)
        {
            // The code must be non-empty, since a module with empty code is refused. The array is
            // static, so the span in the descriptor never points at dead stack memory.
            static const u8 code[4] = {1, 2, 3, 4};
            ShaderModuleDesc desc;
            desc.code = Span<const u8>(code, 4);
            desc.entryPoint = entry;
            ShaderModule* module = nullptr;
            // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be
            // used in a function that returns a pointer. If creation fails, the test is marked as
            // failed and the caller carries on with whatever was written to module.
            EXPECT_EQ(device->CreateShaderModule(desc, &module), ErrorCode::Ok);
            return module;
        }
        // Makes a 4 x 4 render target. The alternate format decides whether a view in the sRGB or
        // UNORM twin is accepted later; Undefined means that none was declared.
        Texture* MakeTexture(TextureFormat format, TextureFormat alternate)
        {
            TextureDesc desc = TextureDesc::RenderTarget2D(format, 4, 4, 1, "t");
            desc.alternateViewFormat = alternate;
            Texture* texture = nullptr;
            EXPECT_EQ(device->CreateTexture(desc, &texture), ErrorCode::Ok);
            return texture;
        }
    };

    // One creation: the call (its result; the out object is checked to be null when refused), the reports,
    // the result, and how often the inner device was asked.
    struct Row
    {
        // Shown in the failure trace, so a failed check can be matched to its row.
        const char* name;
        // Takes a void** so that creations of different object types fit in one table; As turns it
        // back into the type that the call wants.
        std::function<ErrorCode(void** out)> call;
        // The full list of reports in the order they are logged. An empty list means that the call
        // must log nothing, not that the log goes unchecked.
        std::vector<std::string> texts;
        ErrorCode result;
        // The name under which the recorder counts the inner call. It must match the recorder's
        // own spelling: with a wrong name a row that expects 0 calls would prove nothing.
        const char* innerOperation;
        // 0 for a refused call, which must stop before the inner device, and 1 for a call that is
        // passed on, even if it was reported.
        int innerCalls;
    };

    // Sets just the three members that the buffer checks depend on, so a row can state them on one
    // line.
    BufferDesc BufferOf(u64 size, u32 usage, MemoryUsage memory)
    {
        BufferDesc desc;
        desc.size = size;
        desc.usage = usage;
        desc.memory = memory;
        return desc;
    }

    // The report texts are compared whole, so a change of wording in the validator has to be
    // repeated here.
    const char* kCpuToGpuStorage =
        "[Validation] CreateBuffer: Storage usage is not compatible with CpuToGpu memory. DX12 UPLOAD heaps cannot "
        "have ALLOW_UNORDERED_ACCESS. Use StorageRead for read-only structured buffers, or GpuOnly memory with a "
        "staging copy pattern.";
    const char* kGpuToCpuStorage = "[Validation] CreateBuffer: Storage usage is not compatible with GpuToCpu memory. "
                                   "DX12 READBACK heaps cannot have ALLOW_UNORDERED_ACCESS.";
    const char* kAlternate = "[Validation] CreateTexture: alternateViewFormat must be the format's sRGB or UNORM twin";
    const char* kTwinView =
        "[Validation] CreateTextureView: a view in the texture's sRGB or UNORM twin needs TextureDesc::alternateViewFormat";
    const char* kUnknownTexture =
        "[Validation] CreateTextureView: texture has been destroyed or was not created by this device";
    const char* kNoEntry = "[Validation] CreateRenderPipeline: a stage names no entry point and its module declares none";

    // Runs the rows; every report of a creation is an error.
    void RunRows(Recorder& recorder, MessageLog& log, const std::vector<Row>& rows)
    {
        // A failed check does not end the loop, so one run shows every row that is wrong.
        for (const Row& row : rows)
        {
            SCOPED_TRACE(row.name);
            log.Clear();
            // The recorder also holds the creations made while the test was set up and by earlier
            // rows, so only the difference counts. The two MakeTexture calls, for example, come
            // before the first texture row, which must still see 0 new calls.
            int before = recorder.Count(row.innerOperation);
            // A non-null marker that is never dereferenced. If out started as null, the null check
            // below would pass even when a refused call left it untouched.
            void* out = reinterpret_cast<void*>(0x10);
            EXPECT_EQ(row.call(&out), row.result);
            // Compares number, order and text at once, so an extra report fails the row just as a
            // lacking one does.
            EXPECT_EQ(log.Texts(), row.texts);
            for (const MessageLog::Message& message : log.messages)
                EXPECT_EQ(message.severity, RhiMessageSeverity::Error);
            EXPECT_EQ(recorder.Count(row.innerOperation) - before, row.innerCalls);
            // Only refused calls promise a null out. For accepted ones the object is neither
            // checked nor destroyed here.
            if (row.result != ErrorCode::Ok)
            {
                EXPECT_EQ(out, nullptr);
            }
        }
    }

    // Casts the address of the slot, not the pointer in it, so the device writes its result, or
    // null, straight into the caller's void*.
    template <class T>
    T** As(void** out)
    {
        return reinterpret_cast<T**>(out);
    }
} // namespace

// Runs through the argument checks of the creation calls. Where a call has several faults, the row
// fixes which one is reported: a buffer of size 0 with Storage usage in CpuToGpu memory logs only
// the size fault, so that check comes first and ends the call. The helper lambdas below build the
// callables for the rows, and the objects they point to are locals that must outlive the run.
TEST_F(RhiValidationCreate, ArgumentChecksInTableOrder)
{
    // One module declares an entry point and the other declares none, so the pipeline rows can
    // tell a name given by the stage from one taken from the module.
    ShaderModule* named = MakeModule("main");
    ShaderModule* unnamed = MakeModule("");
    // Two textures of the same format that differ only in the declared alternate. The same sRGB
    // view is refused on the first and accepted on the second.
    Texture* plain = MakeTexture(TextureFormat::RGBA8Unorm, TextureFormat::Undefined);
    Texture* twinned = MakeTexture(TextureFormat::RGBA8Unorm, TextureFormat::RGBA8UnormSrgb);
    PipelineLayout* layout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(PipelineLayoutDesc(), &layout), ErrorCode::Ok);
    // The bindless entry sits in the middle on purpose. It takes no part in the count, so this
    // layout wants 2 entries, not 3, and the report for the StorageBuffer, third in the layout,
    // says entry [1].
    TestLayout twoBuffersAndBindless({BindingType::UniformBuffer, BindingType::BindlessSampledTextures,
                                      BindingType::StorageBuffer});
    // The fourth type is a raw value for which no report is expected. Four null entries match the
    // count of four, yet only the first three are reported.
    TestLayout everyKind({BindingType::SampledTexture, BindingType::Sampler, BindingType::AccelStruct,
                          static_cast<BindingType>(13)});
    // The binding types that the layout above leaves out, so that the null check is also seen for
    // read-only buffers, storage textures and comparison samplers.
    TestLayout otherKinds({BindingType::ReadOnlyStorageBuffer, BindingType::StorageTexture, BindingType::ComparisonSampler,
                           BindingType::ReadOnlyStorageTexture});
    rhi::Buffer* someBuffer = nullptr;
    ASSERT_EQ(device->CreateBuffer(BufferOf(16, 0, MemoryUsage::GpuOnly), &someBuffer), ErrorCode::Ok);
    log.Clear();

    // The outer lambda captures by reference, but the one it returns copies texture and format.
    // Those parameters are gone by the time the row is run, so a reference to them would dangle.
    auto view = [&](Texture* texture, TextureFormat format) {
        return [=, this](void** out) {
            TextureViewDesc desc;
            desc.format = format;
            return device->CreateTextureView(texture, desc, As<TextureView>(out));
        };
    };
    // For rows that vary format, alternate or width; the height stays at 4, so a width of 0 is the
    // only fault in its row.
    auto texture = [&](TextureFormat format, TextureFormat alternate, u32 width) {
        return [=, this](void** out) {
            TextureDesc desc = TextureDesc::RenderTarget2D(format, width, 4, 1, "");
            desc.alternateViewFormat = alternate;
            return device->CreateTexture(desc, As<Texture>(out));
        };
    };
    // A 4 x 4 colour texture of one layer and mip with one member changed; the inner device has the
    // default limits (8192 texels a side, 256 layers).
    auto textureWith = [&](std::function<void(TextureDesc&)> change) {
        // The descriptor is built afresh on each call and then changed, so one row's fault cannot
        // leak into another. With 4 texels a side the mips are 4, 2 and 1, three in all, which is
        // why four are refused; likewise a width of 8192 passes and 8193 does not.
        return [=, this](void** out) {
            TextureDesc desc = TextureDesc::RenderTarget2D(TextureFormat::RGBA8Unorm, 4, 4, 1, "");
            change(desc);
            return device->CreateTexture(desc, As<Texture>(out));
        };
    };
    // The returned callable owns its copy of the entries, so the pointer put into the descriptor
    // stays good during the call. The layout is held by pointer only and must still exist when the
    // row runs.
    auto group = [&](BindGroupLayout* groupLayout, std::vector<BindGroupEntry> entries, const char* label) {
        return [=, this](void** out) {
            BindGroupDesc desc;
            desc.layout = groupLayout;
            desc.entries = entries.data();
            desc.entryCount = entries.size();
            // The label shows up in the texture view reports, as in CreateBindGroup('mat'), while
            // the buffer, sampler and acceleration structure reports are expected without it.
            desc.label = label;
            return device->CreateBindGroup(desc, As<BindGroup>(out));
        };
    };
    // The fragment stage gets no entry name here, so it depends on what its module declares. That
    // gives three cases: a module with an entry passes, one without is refused, and a null module
    // passes without a report.
    auto render = [&](PipelineLayout* pipelineLayout, ShaderModule* vertex, const char* vertexEntry, bool hasFragment,
                      ShaderModule* fragment) {
        return [=, this](void** out) {
            RenderPipelineDesc desc;
            desc.layout = pipelineLayout;
            desc.vertex.module = vertex;
            desc.vertex.entryPoint = vertexEntry;
            desc.hasFragment = hasFragment;
            desc.fragment.module = fragment;
            return device->CreateRenderPipeline(desc, As<RenderPipeline>(out));
        };
    };
    // Same entry point rule as for the render stages, but a null module is refused here, and the
    // report has its own wording.
    auto compute = [&](PipelineLayout* pipelineLayout, ShaderModule* module, const char* entry) {
        return [=, this](void** out) {
            ComputePipelineDesc desc;
            desc.layout = pipelineLayout;
            desc.compute.module = module;
            desc.compute.entryPoint = entry;
            return device->CreateComputePipeline(desc, As<ComputePipeline>(out));
        };
    };
    // A default entry, with no resource set. The expected reports show it read as a null buffer,
    // texture view, sampler or acceleration structure, depending on the layout's type.
    BindGroupEntry empty;
    // Covers the whole 16 bytes of someBuffer, so it meets a buffer binding without a report.
    BindGroupEntry withBuffer = BindGroupEntry::FromBuffer(someBuffer, 0, 16);
    const ErrorCode ok = ErrorCode::Ok, refused = ErrorCode::InvalidArgument;
    const u32 storage = BufferUsage::Storage;

    // Most faults refuse the call, but null resources in a bind group do not: each one is
    // reported, the result is Ok and the inner device is still asked once. A missing layout or a
    // wrong entry count does refuse it. Rows with an empty list mark the accepted side of a rule,
    // such as Storage in GpuOnly memory or a view in an unrelated format. A new row needs its own
    // inner operation name and count.
    std::vector<Row> rows = {
        {"buffer size 0 hides the other faults", [&](void** out) { return device->CreateBuffer(BufferOf(0, storage, MemoryUsage::CpuToGpu), As<rhi::Buffer>(out)); },
         {"[Validation] CreateBuffer: size is 0"}, refused, "Device::CreateBuffer", 0},
        {"storage upload buffer", [&](void** out) { return device->CreateBuffer(BufferOf(4, storage, MemoryUsage::CpuToGpu), As<rhi::Buffer>(out)); },
         {kCpuToGpuStorage}, refused, "Device::CreateBuffer", 0},
        {"storage readback buffer", [&](void** out) { return device->CreateBuffer(BufferOf(4, storage, MemoryUsage::GpuToCpu), As<rhi::Buffer>(out)); },
         {kGpuToCpuStorage}, refused, "Device::CreateBuffer", 0},
        {"readback buffer without storage", [&](void** out) { return device->CreateBuffer(BufferOf(4, BufferUsage::CopyDst, MemoryUsage::GpuToCpu), As<rhi::Buffer>(out)); },
         {}, ok, "Device::CreateBuffer", 1},
        {"storage GPU-only buffer", [&](void** out) { return device->CreateBuffer(BufferOf(4, storage, MemoryUsage::GpuOnly), As<rhi::Buffer>(out)); },
         {}, ok, "Device::CreateBuffer", 1},
        {"texture width 0", texture(TextureFormat::RGBA8Unorm, TextureFormat::Undefined, 0),
         {"[Validation] CreateTexture: width or height is 0"}, refused, "Device::CreateTexture", 0},
        {"texture wider than the device", textureWith([](TextureDesc& d) { d.width = 8193; }),
         {"[Validation] CreateTexture: width or height is above the device's limit"}, refused, "Device::CreateTexture", 0},
        {"texture as wide as the device", textureWith([](TextureDesc& d) { d.width = 8192; }), {}, ok, "Device::CreateTexture", 1},
        {"texture of more layers than the device", textureWith([](TextureDesc& d) { d.arrayLayers = 100000000; }),
         {"[Validation] CreateTexture: array layer count is above the device's limit"}, refused, "Device::CreateTexture", 0},
        {"texture of no layers", textureWith([](TextureDesc& d) { d.arrayLayers = 0; }),
         {"[Validation] CreateTexture: array layer count is 0"}, refused, "Device::CreateTexture", 0},
        {"texture of no mips", textureWith([](TextureDesc& d) { d.mipLevels = 0; }),
         {"[Validation] CreateTexture: mip level count is 0"}, refused, "Device::CreateTexture", 0},
        {"texture of four mips for four texels", textureWith([](TextureDesc& d) { d.mipLevels = 4; }),
         {"[Validation] CreateTexture: more mip levels than the largest side has"}, refused, "Device::CreateTexture", 0},
        {"texture in a format past the table", textureWith([](TextureDesc& d) { d.format = static_cast<TextureFormat>(kTextureFormatCount); }),
         {"[Validation] CreateTexture: format is not a texture format"}, refused, "Device::CreateTexture", 0},
        {"texture with its twin", texture(TextureFormat::RGBA8Unorm, TextureFormat::RGBA8UnormSrgb, 4), {}, ok, "Device::CreateTexture", 1},
        {"texture with twin 0", texture(TextureFormat::BGRA8UnormSrgb, TextureFormat::Undefined, 4), {}, ok, "Device::CreateTexture", 1},
        {"texture with a non-twin", texture(TextureFormat::RGBA8Unorm, TextureFormat::BGRA8UnormSrgb, 4), {kAlternate}, refused, "Device::CreateTexture", 0},
        {"twinless format with an alternate", texture(TextureFormat::R32Float, TextureFormat::R32Float, 4), {kAlternate}, refused, "Device::CreateTexture", 0},
        {"view of null", view(nullptr, TextureFormat::Undefined), {"[Validation] CreateTextureView: texture is null"}, refused, "Device::CreateTextureView", 0},
        {"twin view without alternate", view(plain, TextureFormat::RGBA8UnormSrgb), {kTwinView}, refused, "Device::CreateTextureView", 0},
        {"twin view with alternate", view(twinned, TextureFormat::RGBA8UnormSrgb), {}, ok, "Device::CreateTextureView", 1},
        {"own-format view", view(plain, TextureFormat::RGBA8Unorm), {}, ok, "Device::CreateTextureView", 1},
        {"other-format view", view(plain, TextureFormat::R32Float), {}, ok, "Device::CreateTextureView", 1},
        {"empty shader", [&](void** out) { return device->CreateShaderModule(ShaderModuleDesc(), As<ShaderModule>(out)); },
         {"[Validation] CreateShaderModule: code is empty"}, refused, "Device::CreateShaderModule", 0},
        {"group without layout", group(nullptr, {}, ""), {"[Validation] CreateBindGroup: layout is null"}, refused, "Device::CreateBindGroup", 0},
        {"group with three entries for two", group(&twoBuffersAndBindless, {withBuffer, withBuffer, withBuffer}, ""),
         {"[Validation] CreateBindGroup: entry count (3) does not match non-bindless layout entry count (2)"}, refused, "Device::CreateBindGroup", 0},
        {"group with a null second buffer", group(&twoBuffersAndBindless, {withBuffer, empty}, ""),
         {"[Validation] CreateBindGroup: entry [1] expects a buffer but Buffer is null"}, ok, "Device::CreateBindGroup", 1},
        {"group of every kind, all null", group(&everyKind, {empty, empty, empty, empty}, "mat"),
         {"[Validation] CreateBindGroup('mat'): entry [0] expects a texture view but TextureView is null",
          "[Validation] CreateBindGroup: entry [1] expects a sampler but Sampler is null",
          "[Validation] CreateBindGroup: entry [2] expects an acceleration structure but AccelStruct is null"},
         ok, "Device::CreateBindGroup", 1},
        {"group of the other kinds, all null", group(&otherKinds, {empty, empty, empty, empty}, ""),
         {"[Validation] CreateBindGroup: entry [0] expects a buffer but Buffer is null",
          "[Validation] CreateBindGroup(''): entry [1] expects a texture view but TextureView is null",
          "[Validation] CreateBindGroup: entry [2] expects a sampler but Sampler is null",
          "[Validation] CreateBindGroup(''): entry [3] expects a texture view but TextureView is null"},
         ok, "Device::CreateBindGroup", 1},
        {"render pipeline without layout", render(nullptr, nullptr, "", false, nullptr),
         {"[Validation] CreateRenderPipeline: layout is null"}, refused, "Device::CreateRenderPipeline", 0},
        {"render pipeline without vertex module", render(layout, nullptr, "", false, nullptr),
         {"[Validation] CreateRenderPipeline: vertex shader module is null"}, refused, "Device::CreateRenderPipeline", 0},
        {"vertex stage without any entry", render(layout, unnamed, "", false, nullptr), {kNoEntry}, refused, "Device::CreateRenderPipeline", 0},
        {"vertex stage naming its entry", render(layout, unnamed, "vs", false, nullptr), {}, ok, "Device::CreateRenderPipeline", 1},
        {"fragment stage without any entry", render(layout, named, "", true, unnamed), {kNoEntry}, refused, "Device::CreateRenderPipeline", 0},
        {"fragment module declares its entry", render(layout, named, "", true, named), {}, ok, "Device::CreateRenderPipeline", 1},
        {"fragment stage with a null module", render(layout, named, "", true, nullptr), {}, ok, "Device::CreateRenderPipeline", 1},
        {"compute pipeline without layout", compute(nullptr, named, ""),
         {"[Validation] CreateComputePipeline: layout is null"}, refused, "Device::CreateComputePipeline", 0},
        {"compute pipeline without module", compute(layout, nullptr, ""),
         {"[Validation] CreateComputePipeline: compute shader module is null"}, refused, "Device::CreateComputePipeline", 0},
        {"compute stage without any entry", compute(layout, unnamed, ""),
         {"[Validation] CreateComputePipeline: the stage names no entry point and its module declares none"}, refused, "Device::CreateComputePipeline", 0},
        {"compute module declares its entry", compute(layout, named, ""), {}, ok, "Device::CreateComputePipeline", 1},
        {"query set of 0", [&](void** out) { return device->CreateQuerySet(QuerySetDesc(), As<QuerySet>(out)); },
         {"[Validation] CreateQuerySet: count is 0"}, refused, "Device::CreateQuerySet", 0},
        {"swap chain without surface", [&](void** out) { return device->CreateSwapChain(nullptr, ChainDesc(), As<SwapChain>(out)); },
         {"[Validation] CreateSwapChain: surface is null"}, refused, "Device::CreateSwapChain", 0},
        {"swap chain of height 0", [&](void** out) { SwapChainDesc desc = ChainDesc(); desc.height = 0; return device->CreateSwapChain(surface, desc, As<SwapChain>(out)); },
         {"[Validation] CreateSwapChain: width or height is 0"}, refused, "Device::CreateSwapChain", 0},
    };
    // Must run in this scope, since the rows refer to the layouts, modules and textures above by
    // reference or by pointer.
    RunRows(recorder, log, rows);
    // Device::destroy reports what the accepted rows made; that is the leak report's business.
}

// A swap chain's image was not made through CreateTexture, so the device does not know it as one
// of its textures. The call is reported for that, but unlike the other faults of CreateTextureView
// it is not refused.
TEST_F(RhiValidationCreate, ViewOfASwapChainImageIsReportedAndStillMade)
{
    SwapChain* chain = MakeSwapChain();
    // Drops anything logged while the chain was made, so the comparison below sees the reports of
    // the view alone.
    log.Clear();
    TextureView* view = nullptr;
    // ASSERT, because the steps below use the view and would mean nothing without it.
    ASSERT_EQ(device->CreateTextureView(chain->currentTexture(), TextureViewDesc(), &view), ErrorCode::Ok);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{kUnknownTexture});
    // The view is tracked like any other in spite of the report, so it counts as live until it is
    // destroyed.
    EXPECT_EQ(device->LiveList(ValidatedDevice::kLiveTextureView).Size(), 1u);
    // The view has no label of its own, so its name is built from the texture's. That texture has
    // none known either, hence the placeholder before /view.
    EXPECT_EQ(std::string(device->LabelOf(view).Data(), device->LabelOf(view).Size()), "(unlabelled)/view");
    // The view goes first, as it looks at an image that belongs to the chain.
    device->DestroyTextureView(&view);
    device->DestroySwapChain(&chain);
}

// With the flag set, every creation in the table must return Unknown, null the out pointer and
// stay away from the inner device. All but the last three also log one error.
TEST_F(RhiValidationCreate, DestroyedDeviceRefusesEveryCreation)
{
    struct GuardRow
    {
        const char* text;  // null: no report
        std::function<ErrorCode(void** out)> call;
    };
    // Many of these arguments are invalid on purpose. A null texture would normally be reported as
    // such, and an empty shader or a query set of 0 likewise, so seeing only the destroyed report
    // proves that this check comes before the argument checks. The mesh pipeline, acceleration
    // structure and ray tracing rows expect the same refusal without any report.
    const std::vector<GuardRow> rows = {
        {"[Validation] CreateBuffer: device destroyed", [&](void** o) { return device->CreateBuffer(BufferOf(4, 0, MemoryUsage::GpuOnly), As<rhi::Buffer>(o)); }},
        {"[Validation] CreateTexture: device destroyed", [&](void** o) { return device->CreateTexture(TextureDesc(), As<Texture>(o)); }},
        {"[Validation] CreateTextureView: device destroyed", [&](void** o) { return device->CreateTextureView(nullptr, TextureViewDesc(), As<TextureView>(o)); }},
        {"[Validation] CreateSampler: device destroyed", [&](void** o) { return device->CreateSampler(SamplerDesc(), As<Sampler>(o)); }},
        {"[Validation] CreateShaderModule: device destroyed", [&](void** o) { return device->CreateShaderModule(ShaderModuleDesc(), As<ShaderModule>(o)); }},
        {"[Validation] CreateBindGroupLayout: device destroyed", [&](void** o) { return device->CreateBindGroupLayout(BindGroupLayoutDesc(), As<BindGroupLayout>(o)); }},
        {"[Validation] CreateBindGroup: device destroyed", [&](void** o) { return device->CreateBindGroup(BindGroupDesc(), As<BindGroup>(o)); }},
        {"[Validation] CreatePipelineLayout: device destroyed", [&](void** o) { return device->CreatePipelineLayout(PipelineLayoutDesc(), As<PipelineLayout>(o)); }},
        {"[Validation] CreatePipelineCache: device destroyed", [&](void** o) { return device->CreatePipelineCache(PipelineCacheDesc(), As<PipelineCache>(o)); }},
        {"[Validation] CreateRenderPipeline: device destroyed", [&](void** o) { return device->CreateRenderPipeline(RenderPipelineDesc(), As<RenderPipeline>(o)); }},
        {"[Validation] CreateComputePipeline: device destroyed", [&](void** o) { return device->CreateComputePipeline(ComputePipelineDesc(), As<ComputePipeline>(o)); }},
        {"[Validation] CreateQuerySet: device destroyed", [&](void** o) { return device->CreateQuerySet(QuerySetDesc(), As<QuerySet>(o)); }},
        {"[Validation] createCommandPool: device destroyed", [&](void** o) { return device->createCommandPool(QueueType::Graphics, As<CommandPool>(o)); }},
        {"[Validation] createFence: device destroyed", [&](void** o) { return device->createFence(0, As<Fence>(o)); }},
        {"[Validation] CreateSwapChain: device destroyed", [&](void** o) { return device->CreateSwapChain(surface, ChainDesc(), As<SwapChain>(o)); }},
        {nullptr, [&](void** o) { return device->CreateMeshPipeline(MeshPipelineDesc(), As<MeshPipeline>(o)); }},
        {nullptr, [&](void** o) { return device->CreateAccelStruct(AccelStructDesc(), As<AccelStruct>(o)); }},
        {nullptr, [&](void** o) { return device->CreateRayTracingPipeline(RayTracingPipelineDesc(), As<RayTracingPipeline>(o)); }},
    };
    // Set only once the rows are built, and nothing may be created through the device before this
    // point, because the check after the loop looks at the whole record.
    ValidatedDeviceTestAccess::SetDestroyed(device, true);
    for (const GuardRow& row : rows)
    {
        SCOPED_TRACE(row.text != nullptr ? row.text : "silent");
        log.Clear();
        // Non-null to begin with, so the null check shows that the refused call really wrote to
        // it.
        void* out = reinterpret_cast<void*>(0x10);
        // Unknown, not the InvalidArgument that bad arguments give, so a caller can tell the two
        // refusals apart.
        EXPECT_EQ(row.call(&out), ErrorCode::Unknown);
        EXPECT_EQ(out, nullptr);
        // A silent row compares against an empty list, so a report that turns up there fails the
        // test.
        EXPECT_EQ(log.Texts(), row.text != nullptr ? std::vector<std::string>{row.text} : std::vector<std::string>{});
        if (row.text != nullptr)
        {
            EXPECT_EQ(log.messages[0].severity, RhiMessageSeverity::Error);
        }
    }
    // Looks at everything recorded rather than at a difference, so one inner call from any of the
    // rows is enough to fail it.
    EXPECT_TRUE(recorder.order.empty()) << "the inner device is never asked";
    // Leaves the device as the fixture made it. The loop uses EXPECT only, which does not return
    // on failure, so this line is reached even when a row fails.
    ValidatedDeviceTestAccess::SetDestroyed(device, false);
}
