/*
 * Turns the sky of each scene into lighting maps: a cube map with mips, a cube prefiltered by
 * roughness and a buffer filled by a compute pass, next to one BRDF table shared by all scenes.
 * Init builds the shared objects; each frame BuildPipelines must run before Declare, as it imports
 * the table, reacts to changed shaders and drops idle environments. Declare finds or makes the
 * environment of a scene and adds the capture passes only when its inputs changed. The SetSky
 * functions fill staging buffers that Prepare copies into textures. Replaced objects go to
 * m_destroyQueue, or the device is waited on when there is none.
 */
#include "Render/Passes/ImageBasedLighting.h"

#include "Render/Components/RenderEnums.h"
#include "Render/Core/RenderObjects.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Passes/PostHelpers.h"
#include "Rhi/Interfaces.h"
#include "Rhi/PipelineTypes.h"
#include "Shaders/ShaderSystem.h"
#include "CubeFacePasses.h"

#include <cstring>

namespace render
{
    namespace
    {
        constexpr u32 kVertexStage = 0;
        constexpr u32 kFragmentStage = 1;
        constexpr u32 kComputeStage = 2;
        constexpr u32 kShaderRead = static_cast<u32>(rhi::ResourceState::ShaderRead);
        // RevisionSum watches exactly these programs; a program left out of the list would not
        // cause a rebuild when it changes.
        constexpr const char* kPrograms[] = {"ibl_fs",        "ibl_procenv",   "ibl_analytic", "ibl_equirect", "ibl_cubemap",
                                             "ibl_downsample", "ibl_prefilter", "ibl_brdf",     "ibl_sh"};

        // The modes that sample a sky texture, and so the only ones for which a new global source
        // matters.
        bool IsTexturedMode(u32 mode)
        {
            return mode == static_cast<u32>(SkyMode::HDREquirect) || mode == static_cast<u32>(SkyMode::Cubemap);
        }

        // Exact comparison is intended: the smallest change of a setting counts as a change. A NaN
        // differs even from itself and would cause a new capture each time.
        bool Same(f32 a, f32 b) { return a == b; }
        bool Same(const core::Float3& a, const core::Float3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

        void Store(f32 (&out)[3], const core::Float3& v)
        {
            out[0] = v.x;
            out[1] = v.y;
            out[2] = v.z;
        }

        // Only U is up to the caller, because an equirect image wraps around horizontally but not
        // vertically. The high maxLod leaves every mip reachable.
        rhi::SamplerDesc LinearSampler(rhi::AddressMode u, const char* label)
        {
            rhi::SamplerDesc desc;
            desc.minFilter = desc.magFilter = desc.mipmapFilter = rhi::FilterMode::Linear;
            desc.addressModeU = u;
            desc.addressModeV = desc.addressModeW = rhi::AddressMode::ClampToEdge;
            desc.minLod = 0.0f;
            desc.maxLod = 1000.0f;
            desc.maxAnisotropy = 1;
            desc.label = label;
            return desc;
        }

        // A cube map's texture: six size x size faces of `mips` mips in `format`, one sample.
        rhi::TextureDesc CubeDesc(rhi::TextureFormat format, u32 size, u32 mips, u32 usage, const char* label)
        {
            rhi::TextureDesc desc;
            // The texture itself is plain 2D with one layer per face; it becomes a cube through
            // the view made by CubeViewDesc.
            desc.dimension = rhi::TextureDimension::Dim2D;
            desc.format = format;
            desc.width = desc.height = size;
            desc.depth = 1;
            desc.arrayLayers = ImageBasedLighting::kFaces;
            desc.mipLevels = mips;
            desc.sampleCount = 1;
            desc.usage = usage;
            desc.label = label;
            return desc;
        }

        // The cube view over all of the faces and mips of a texture made from `desc`.
        rhi::TextureViewDesc CubeViewDesc(const rhi::TextureDesc& desc)
        {
            rhi::TextureViewDesc view;
            view.format = desc.format;
            view.dimension = rhi::TextureViewDimension::ViewCube;
            view.mipLevelCount = desc.mipLevels;
            view.arrayLayerCount = ImageBasedLighting::kFaces;
            view.label = desc.label;
            return view;
        }
    } // namespace

    ImageBasedLighting::ImageBasedLighting(const RenderObjectArgs& args) : ImageBasedLighting(args.device, args.shaders) {}

    ImageBasedLighting::ImageBasedLighting(rhi::Device* device, shaders::ShaderSystem* shaders)
        : m_device(device), m_shaders(shaders), m_environments(core::DefaultAllocator())
    {
    }

    ImageBasedLighting::~ImageBasedLighting() { ReleaseAll(); }

    // The second size is ignored, as only the prefiltered cube has an adjustable size.
    void ImageBasedLighting::SetSizes(u32 first, u32) { SetResolution(first); }

    // Only stores the clamped size. The next Declare of each environment notices that its
    // prefiltered cube has another size, replaces it and captures again.
    void ImageBasedLighting::SetResolution(u32 size)
    {
        m_resolution = size < kMinResolution ? kMinResolution : (size > kMaxResolution ? kMaxResolution : size);
    }

    template <class T>
    void ImageBasedLighting::Retire(T*& object)
    {
        detail::Retire(m_device, m_destroyQueue, object);
    }

    // ---- creation

    core::ErrorCode ImageBasedLighting::Init()
    {
        // The order matters: CreatePipelines builds the dummy bind group with the sampler that
        // CreateBrdfResources makes. After a failure the objects made so far stay in their members
        // until ReleaseAll.
        if (m_device == nullptr || m_shaders == nullptr || !CreateBrdfResources() || !CreatePipelines())
            return core::ErrorCode::Unknown;
        // Remembered so that the first BuildPipelines does not take the freshly built pipelines
        // for outdated ones.
        m_revisionSum = RevisionSum();
        return core::ErrorCode::Ok;
    }

    // Makes the table's texture and view, and the clamping sampler that the cube bind groups
    // share. The table does not depend on a scene, so one serves all of them; its contents are
    // drawn later by DeclareBrdf.
    bool ImageBasedLighting::CreateBrdfResources()
    {
        rhi::TextureDesc desc;
        desc.dimension = rhi::TextureDimension::Dim2D;
        desc.format = rhi::TextureFormat::RG16Float;
        desc.width = desc.height = kBrdfSize;
        desc.depth = 1;
        desc.arrayLayers = 1;
        desc.mipLevels = 1;
        desc.sampleCount = 1;
        desc.usage = rhi::TextureUsage::Sampled | rhi::TextureUsage::RenderTarget;
        desc.label = "ibl.brdf";
        if (m_device->CreateTexture(desc, &m_brdf) != core::ErrorCode::Ok || m_brdf == nullptr)
            return false;
        rhi::TextureViewDesc view;
        view.format = desc.format;
        view.dimension = rhi::TextureViewDimension::View2D;
        view.mipLevelCount = 1;
        view.arrayLayerCount = 1;
        view.label = "ibl.brdf";
        if (m_device->CreateTextureView(m_brdf, view, &m_brdfView) != core::ErrorCode::Ok || m_brdfView == nullptr)
            return false;
        rhi::SamplerDesc sampler = LinearSampler(rhi::AddressMode::ClampToEdge, "ibl.sampler");
        return m_device->CreateSampler(sampler, &m_sampler) == core::ErrorCode::Ok && m_sampler != nullptr;
    }

    // Every full-screen program shares the vertex shader ibl_fs. The format must be that of the
    // target drawn to: RGBA16Float for the cubes, RG16Float for the table. Callers have to check
    // the result for null.
    rhi::RenderPipeline* ImageBasedLighting::CreateFullscreenPipeline(const char* program, rhi::PipelineLayout* layout,
                                                                      rhi::TextureFormat format)
    {
        rhi::ShaderModule* vertex = m_shaders->GetShaderModule("ibl_fs", kVertexStage, 0);
        rhi::ShaderModule* fragment = m_shaders->GetShaderModule(program, kFragmentStage, 0);
        const rhi::ColorTargetState target = post::ColorTarget(format);
        return post::CreateFullScreenPipeline(m_device, vertex, fragment, layout, core::Span<const rhi::ColorTargetState>(&target, 1),
                                              nullptr, program);
    }

    // Needs m_shPipelineLayout, so CreatePipelines calls it after making that layout.
    // RebuildPipelines uses it too, with the layout kept from the first build.
    bool ImageBasedLighting::CreateShPipeline()
    {
        rhi::ShaderModule* compute = m_shaders->GetShaderModule("ibl_sh", kComputeStage, 0);
        if (compute == nullptr || m_shPipelineLayout == nullptr)
            return false;
        rhi::ComputePipelineDesc desc;
        desc.layout = m_shPipelineLayout;
        desc.compute = rhi::ShaderStageDesc{compute, rhi::StringView(), 2};
        desc.label = "ibl.sh";
        return m_device->CreateComputePipeline(desc, &m_shPipeline) == core::ErrorCode::Ok && m_shPipeline != nullptr;
    }

    // Builds the layouts first, then what depends on them, and sets m_ready only when all of it
    // exists. The equirect and cubemap pipelines are left to their Ensure functions, which make
    // them on first use.
    bool ImageBasedLighting::CreatePipelines()
    {
        // Every full-screen pipeline needs this shader, so its absence is found before anything is
        // created.
        if (m_shaders->GetShaderModule("ibl_fs", kVertexStage, 0) == nullptr)
            return false;
        // The dummy cube stands in for the source of the programs that sample none.
        rhi::TextureDesc dummy =
            CubeDesc(rhi::TextureFormat::RGBA8Unorm, 1, 1, rhi::TextureUsage::CopyDst | rhi::TextureUsage::Sampled, "ibl.dummy_env");
        if (m_device->CreateTexture(dummy, &m_dummy) != core::ErrorCode::Ok || m_dummy == nullptr)
            return false;
        if (m_device->CreateTextureView(m_dummy, CubeViewDesc(dummy), &m_dummyView) != core::ErrorCode::Ok || m_dummyView == nullptr)
            return false;
        // Texture and sampler can both be number 0 because each kind of binding is numbered on its
        // own.
        const rhi::BindGroupLayoutEntry environment[] = {
            rhi::BindGroupLayoutEntry::SampledTexture(0, rhi::ShaderStage::Fragment, rhi::TextureViewDimension::ViewCube),
            rhi::BindGroupLayoutEntry::Sampler(0, rhi::ShaderStage::Fragment)};
        rhi::BindGroupLayoutDesc layoutDesc;
        layoutDesc.entries = rhi::Span<const rhi::BindGroupLayoutEntry>(environment, 2);
        layoutDesc.label = "ibl.environmentLayout";
        if (m_device->CreateBindGroupLayout(layoutDesc, &m_environmentLayout) != core::ErrorCode::Ok || m_environmentLayout == nullptr)
            return false;
        m_dummyGroup = MakeGroup(m_environmentLayout, m_dummyView, m_sampler, nullptr, "ibl.dummyGroup");
        if (m_dummyGroup == nullptr)
            return false;
        // Both layouts declare a range the size of IblFaceConstants. The filter passes push
        // IblFilterConstants through it, so that struct must not grow larger.
        rhi::PushConstantRange range{rhi::ShaderStage::Fragment, 0, sizeof(IblFaceConstants)};
        rhi::PipelineLayout** layouts[] = {&m_captureLayout, &m_filterLayout};
        const char* labels[] = {"ibl.captureLayout", "ibl.filterLayout"};
        for (u32 i = 0; i < 2; ++i)
        {
            rhi::PipelineLayoutDesc desc;
            desc.bindGroupLayouts = rhi::Span<rhi::BindGroupLayout* const>(&m_environmentLayout, 1);
            desc.pushConstantRanges = rhi::Span<const rhi::PushConstantRange>(&range, 1);
            desc.label = labels[i];
            if (m_device->CreatePipelineLayout(desc, layouts[i]) != core::ErrorCode::Ok || *layouts[i] == nullptr)
                return false;
        }
        // The table's program takes no bind group and no constants, so its layout stays empty, and
        // DeclareBrdf draws with a null group to match.
        rhi::PipelineLayoutDesc brdf;
        brdf.label = "ibl.brdfLayout";
        if (m_device->CreatePipelineLayout(brdf, &m_brdfLayout) != core::ErrorCode::Ok || m_brdfLayout == nullptr)
            return false;

        m_procenvPipeline = CreateFullscreenPipeline("ibl_procenv", m_captureLayout, rhi::TextureFormat::RGBA16Float);
        m_analyticPipeline = CreateFullscreenPipeline("ibl_analytic", m_captureLayout, rhi::TextureFormat::RGBA16Float);
        m_downsamplePipeline = CreateFullscreenPipeline("ibl_downsample", m_filterLayout, rhi::TextureFormat::RGBA16Float);
        m_prefilterPipeline = CreateFullscreenPipeline("ibl_prefilter", m_filterLayout, rhi::TextureFormat::RGBA16Float);
        m_brdfPipeline = CreateFullscreenPipeline("ibl_brdf", m_brdfLayout, rhi::TextureFormat::RG16Float);
        // All five are required; a single missing one leaves the object not ready, and Declare
        // then returns null.
        if (m_procenvPipeline == nullptr || m_analyticPipeline == nullptr || m_downsamplePipeline == nullptr ||
            m_prefilterPipeline == nullptr || m_brdfPipeline == nullptr)
            return false;

        if (m_shaders->GetShaderModule("ibl_sh", kComputeStage, 0) == nullptr)
            return false;
        // MakeGroup fills its entries in this same order: texture, sampler, buffer. Changing one
        // means changing the other.
        rhi::BindGroupLayoutEntry sh[] = {
            rhi::BindGroupLayoutEntry::SampledTexture(0, rhi::ShaderStage::Compute, rhi::TextureViewDimension::ViewCube),
            rhi::BindGroupLayoutEntry::Sampler(0, rhi::ShaderStage::Compute),
            rhi::BindGroupLayoutEntry::StorageBuffer(0, rhi::ShaderStage::Compute, false, 16)};
        rhi::BindGroupLayoutDesc shDesc;
        shDesc.entries = rhi::Span<const rhi::BindGroupLayoutEntry>(sh, 3);
        shDesc.label = "ibl.shLayout";
        if (m_device->CreateBindGroupLayout(shDesc, &m_shLayout) != core::ErrorCode::Ok || m_shLayout == nullptr)
            return false;
        rhi::PipelineLayoutDesc shPipeline;
        shPipeline.bindGroupLayouts = rhi::Span<rhi::BindGroupLayout* const>(&m_shLayout, 1);
        shPipeline.label = "ibl.shPipelineLayout";
        if (m_device->CreatePipelineLayout(shPipeline, &m_shPipelineLayout) != core::ErrorCode::Ok || m_shPipelineLayout == nullptr)
            return false;
        if (!CreateShPipeline())
            return false;
        m_ready = true;
        return true;
    }

    // Makes the pipelines again after a shader change; layouts, samplers and the dummy cube are
    // kept. The equirect and cubemap pipelines are only dropped, and their Ensure functions make
    // them again when asked. The caller stores the result in m_ready, so a failure turns the
    // lighting off until the shaders change once more.
    bool ImageBasedLighting::RebuildPipelines()
    {
        if (m_shaders->GetShaderModule("ibl_fs", kVertexStage, 0) == nullptr ||
            m_shaders->GetShaderModule("ibl_sh", kComputeStage, 0) == nullptr)
            return false;
        // The old pipelines and, once the rebuild succeeds, every environment go.
        WaitWithoutQueue(true);
        for (rhi::RenderPipeline** pipeline : {&m_procenvPipeline, &m_analyticPipeline, &m_downsamplePipeline, &m_prefilterPipeline,
                                               &m_brdfPipeline, &m_equirectPipeline, &m_cubemapPipeline})
            Retire(*pipeline);
        if (m_shPipeline != nullptr)
        {
            if (m_destroyQueue != nullptr)
                m_destroyQueue->PushComputePipeline(m_shPipeline);
            else
                m_device->DestroyComputePipeline(&m_shPipeline);
            // Cleared in both branches, so that a failing CreateShPipeline leaves null behind
            // instead of the retired pipeline.
            m_shPipeline = nullptr;
        }
        m_procenvPipeline = CreateFullscreenPipeline("ibl_procenv", m_captureLayout, rhi::TextureFormat::RGBA16Float);
        m_analyticPipeline = CreateFullscreenPipeline("ibl_analytic", m_captureLayout, rhi::TextureFormat::RGBA16Float);
        m_downsamplePipeline = CreateFullscreenPipeline("ibl_downsample", m_filterLayout, rhi::TextureFormat::RGBA16Float);
        m_prefilterPipeline = CreateFullscreenPipeline("ibl_prefilter", m_filterLayout, rhi::TextureFormat::RGBA16Float);
        m_brdfPipeline = CreateFullscreenPipeline("ibl_brdf", m_brdfLayout, rhi::TextureFormat::RG16Float);
        bool sh = CreateShPipeline();
        return sh && m_procenvPipeline != nullptr && m_analyticPipeline != nullptr && m_downsamplePipeline != nullptr &&
               m_prefilterPipeline != nullptr && m_brdfPipeline != nullptr;
    }

    // Makes the pipeline on first need, either for a scene's own cube or for the global one. It
    // can use the filter layout because its source, like that of the mip passes, is one cube and
    // one sampler.
    bool ImageBasedLighting::EnsureCubemapPipeline()
    {
        if (m_cubemapPipeline != nullptr)
            return true;
        if (m_filterLayout == nullptr || m_environmentLayout == nullptr)
            return false;
        m_cubemapPipeline = CreateFullscreenPipeline("ibl_cubemap", m_filterLayout, rhi::TextureFormat::RGBA16Float);
        return m_cubemapPipeline != nullptr;
    }

    // Makes whatever is still missing for equirect sources. The layouts and the sampler outlive a
    // shader reload, so after one only the pipeline is made again. Callers must run this before
    // they build a group with m_equirectLayout and m_equirectSampler.
    bool ImageBasedLighting::EnsureEquirectPipeline()
    {
        if (m_equirectPipeline != nullptr)
            return true;
        if (m_shaders->GetShaderModule("ibl_fs", kVertexStage, 0) == nullptr)
            return false;
        if (m_equirectLayout == nullptr)
        {
            // The source is a flat 2D image, so the cube layout of the other programs does not fit
            // and a separate one is needed.
            const rhi::BindGroupLayoutEntry entries[] = {
                rhi::BindGroupLayoutEntry::SampledTexture(0, rhi::ShaderStage::Fragment, rhi::TextureViewDimension::View2D),
                rhi::BindGroupLayoutEntry::Sampler(0, rhi::ShaderStage::Fragment)};
            rhi::BindGroupLayoutDesc desc;
            desc.entries = rhi::Span<const rhi::BindGroupLayoutEntry>(entries, 2);
            desc.label = "ibl.equirectLayout";
            if (m_device->CreateBindGroupLayout(desc, &m_equirectLayout) != core::ErrorCode::Ok || m_equirectLayout == nullptr)
                return false;
        }
        if (m_equirectPipelineLayout == nullptr)
        {
            rhi::PushConstantRange range{rhi::ShaderStage::Fragment, 0, sizeof(IblFaceConstants)};
            rhi::PipelineLayoutDesc desc;
            desc.bindGroupLayouts = rhi::Span<rhi::BindGroupLayout* const>(&m_equirectLayout, 1);
            desc.pushConstantRanges = rhi::Span<const rhi::PushConstantRange>(&range, 1);
            desc.label = "ibl.equirectPipelineLayout";
            if (m_device->CreatePipelineLayout(desc, &m_equirectPipelineLayout) != core::ErrorCode::Ok ||
                m_equirectPipelineLayout == nullptr)
                return false;
        }
        m_equirectPipeline = CreateFullscreenPipeline("ibl_equirect", m_equirectPipelineLayout, rhi::TextureFormat::RGBA16Float);
        if (m_equirectPipeline == nullptr)
            return false;
        if (m_equirectSampler == nullptr)
        {
            // Repeat in U lets filtering at the left and right borders blend across the seam,
            // where the panorama meets itself. V stays clamped, so the top never blends with the
            // bottom.
            rhi::SamplerDesc desc = LinearSampler(rhi::AddressMode::Repeat, "ibl.equirectSampler");
            if (m_device->CreateSampler(desc, &m_equirectSampler) != core::ErrorCode::Ok || m_equirectSampler == nullptr)
                return false;
        }
        return true;
    }

    // Returns null when a part is missing or creation fails, and callers treat null as no source
    // or as an error. The buffer is optional and only used by the compute group.
    rhi::BindGroup* ImageBasedLighting::MakeGroup(rhi::BindGroupLayout* layout, rhi::TextureView* view, rhi::Sampler* sampler,
                                                  rhi::Buffer* buffer, const char* label)
    {
        if (layout == nullptr || view == nullptr || sampler == nullptr)
            return nullptr;
        rhi::BindGroupEntry entries[3] = {rhi::BindGroupEntry::FromTextureView(view), rhi::BindGroupEntry::FromSampler(sampler),
                                          rhi::BindGroupEntry::FromBuffer(buffer, 0, kShBytes)};
        rhi::BindGroupDesc desc;
        desc.layout = layout;
        desc.entries = entries;
        // Without a buffer only the first two entries are passed on, so the third, built from a
        // null buffer, is not part of the group.
        desc.entryCount = buffer != nullptr ? 3 : 2;
        desc.label = label;
        rhi::BindGroup* group = nullptr;
        if (m_device->CreateBindGroup(desc, &group) != core::ErrorCode::Ok)
            return nullptr;
        return group;
    }

    // One number stands for all programs: if three of them have revision 1, the sum is 3, and it
    // becomes 4 when one of them rises to 2. BuildPipelines only compares it with the last sum.
    u64 ImageBasedLighting::RevisionSum() const
    {
        u64 sum = 0;
        for (const char* program : kPrograms)
            sum += m_shaders->Revision(program);
        return sum;
    }

    // ---- release

    void ImageBasedLighting::ReleaseCustomSources(Environment& env)
    {
        // Only the bind groups belong to the environment. The sky texture they point to comes from
        // the scene and is not touched.
        Retire(env.customEquirect);
        Retire(env.customCube);
    }

    // Without a queue to delay destruction, the device must be idle before an object that frames
    // may use is replaced. The flag avoids that stall when there is nothing to replace.
    void ImageBasedLighting::WaitWithoutQueue(bool replacing)
    {
        if (replacing && m_destroyQueue == nullptr)
            m_device->WaitIdle();
    }

    // Drops only the prefiltered cube, so that it can be made again at another size while the
    // captured sky stays.
    void ImageBasedLighting::ReleasePrefilter(Environment& env)
    {
        WaitWithoutQueue(env.prefiltered != nullptr);
        Retire(env.prefilteredView);
        Retire(env.prefiltered);
        // Zero marks the cube as absent, so after a failed CreatePrefilter the next Declare sees a
        // size other than m_resolution and tries again.
        env.prefilterResolution = 0;
    }

    // Goes from users to what they use: bind groups first, then views, then the textures behind
    // them. Declare also calls this for an environment whose creation stopped halfway.
    void ImageBasedLighting::ReleaseEnvironment(Environment& env)
    {
        ReleaseCustomSources(env);
        Retire(env.shGroup);
        Retire(env.group);
        for (rhi::BindGroup*& group : env.mipGroups)
            Retire(group);
        Retire(env.sh);
        Retire(env.prefilteredView);
        Retire(env.prefiltered);
        for (rhi::TextureView*& view : env.mipViews)
            Retire(view);
        Retire(env.view);
        Retire(env.texture);
    }

    void ImageBasedLighting::ReleaseSource(Source& source)
    {
        Retire(source.group);
        Retire(source.view);
        Retire(source.texture);
        Retire(source.staging);
        // Resetting the whole struct also clears the size and the pending flag, so Prepare does
        // not record a copy into a texture that is gone.
        source = Source();
    }

    // Releases bind groups before the layouts they were made with, and views before their
    // textures. Afterwards m_ready is false, so Declare returns null.
    void ImageBasedLighting::ReleaseAll()
    {
        // Without a device none of these objects could have been created.
        if (m_device == nullptr)
            return;
        // At shutdown nothing is in flight any more: everything goes at once.
        DeferredDestroyQueue* queue = m_destroyQueue;
        m_destroyQueue = nullptr;
        for (core::UniquePtr<Environment>& env : m_environments)
            ReleaseEnvironment(*env);
        m_environments.Clear();
        ReleaseSource(m_cube);
        Retire(m_cubemapPipeline);
        ReleaseSource(m_equirect);
        Retire(m_equirectPipeline);
        if (m_equirectPipelineLayout != nullptr)
            m_device->DestroyPipelineLayout(&m_equirectPipelineLayout);
        if (m_equirectLayout != nullptr)
            m_device->DestroyBindGroupLayout(&m_equirectLayout);
        if (m_equirectSampler != nullptr)
            m_device->DestroySampler(&m_equirectSampler);
        if (m_shPipeline != nullptr)
            m_device->DestroyComputePipeline(&m_shPipeline);
        Retire(m_dummyGroup);
        Retire(m_dummyView);
        Retire(m_dummy);
        // A dummy cube made later would start in an undefined state again, so Prepare has to
        // repeat its barrier for it.
        m_dummyReadable = false;
        for (rhi::RenderPipeline** pipeline :
             {&m_procenvPipeline, &m_analyticPipeline, &m_downsamplePipeline, &m_prefilterPipeline, &m_brdfPipeline})
            Retire(*pipeline);
        for (rhi::PipelineLayout** layout : {&m_captureLayout, &m_filterLayout, &m_brdfLayout, &m_shPipelineLayout})
            if (*layout != nullptr)
                m_device->DestroyPipelineLayout(layout);
        for (rhi::BindGroupLayout** layout : {&m_shLayout, &m_environmentLayout})
            if (*layout != nullptr)
                m_device->DestroyBindGroupLayout(layout);
        if (m_sampler != nullptr)
            m_device->DestroySampler(&m_sampler);
        Retire(m_brdfView);
        Retire(m_brdf);
        m_ready = false;
        // The queue was only set aside for the calls above and is put back for later use.
        m_destroyQueue = queue;
    }

    // ---- per frame

    void ImageBasedLighting::BuildPipelines(RenderGraph& graph)
    {
        // Run this once per frame and before Declare: it advances the frame counter that measures
        // idle time and provides this frame's handle to the table.
        u64 sum = RevisionSum();
        if (sum != m_revisionSum)
        {
            // Stored before the rebuild is tried, so a broken shader is not rebuilt every frame
            // but only when a revision changes again.
            m_revisionSum = sum;
            // Without the layouts there was no successful first build, so there is nothing to
            // rebuild.
            if (m_captureLayout != nullptr)
            {
                m_ready = RebuildPipelines();
                if (m_ready)
                {
                    // Frames in flight may still sample the old maps.
                    for (core::UniquePtr<Environment>& env : m_environments)
                        ReleaseEnvironment(*env);
                    // The maps were drawn by the old shaders. Declare makes new environments on
                    // demand, and the table is marked to be drawn again as well.
                    m_environments.Clear();
                    m_brdfWork.Redo();
                }
            }
        }
        // A handle belongs to the graph of one frame. Clearing it first means that a frame that is
        // not ready does not keep the previous one.
        m_brdfHandle = RenderGraphResource();
        if (!m_ready)
            return;
        ++m_frameCounter;
        // The import gives the state the graph should leave the texture in and the state it is in
        // now. m_brdfState may only change afterwards, because this call still needs the old
        // value.
        m_brdfHandle = graph.ImportTexture("ibl.brdf", m_brdf, m_brdfView, std::optional<u32>(kShaderRead), std::optional<u32>(m_brdfState));
        m_brdfState = kShaderRead;
        if (m_brdfWork.Due(graph))
        {
            m_brdfWork.Begin(graph);
            DeclareBrdf(graph);
        }
        // Drops environments that no Declare has used for more than kIdleFrames frames. The last
        // entry fills the gap, so the index stays put after a removal: when A goes from A, B, C,
        // the list becomes C, B and C is checked next.
        for (usize i = 0; i < m_environments.Size();)
        {
            if (m_frameCounter - m_environments[i]->lastUsed > kIdleFrames)
            {
                ReleaseEnvironment(*m_environments[i]);
                // Skipped for the last entry, which would otherwise be moved onto itself.
                if (i + 1 != m_environments.Size())
                    m_environments[i] = std::move(m_environments[m_environments.Size() - 1]);
                m_environments.PopBack();
            }
            else
                ++i;
        }
    }

    // Decides whether the captured cube can be kept. skyBackgroundIntensity is not compared,
    // because it is not drawn into the cube and only passed on in the result. The sun direction is
    // not part of the record's comparison; Declare checks it separately.
    bool ImageBasedLighting::SameCapture(const SkyRecord& a, const SkyRecord& b)
    {
        return a.skyMode == b.skyMode && Same(a.skyIntensity, b.skyIntensity) && Same(a.skyRotation, b.skyRotation) &&
               a.skyTextureId == b.skyTextureId && Same(a.skyHorizon, b.skyHorizon) && Same(a.skyZenith, b.skyZenith) &&
               Same(a.skyGround, b.skyGround) && Same(a.sunIntensity, b.sunIntensity) && Same(a.turbidity, b.turbidity);
    }

    // Packs the sky settings for one face pass. Within a capture only the face number differs
    // between the six sets.
    IblFaceConstants ImageBasedLighting::MakeFaceConstants(u32 face, const SkyRecord& sky, core::Float3 sunDirection)
    {
        IblFaceConstants c;
        c.face = face;
        c.skyMode = sky.skyMode;
        c.zero = 0;
        c.skyIntensity = sky.skyIntensity;
        Store(c.sunDirection, sunDirection);
        c.sunAngularSize = sky.sunAngularSize;
        Store(c.skyHorizon, sky.skyHorizon);
        c.sunIntensity = sky.sunIntensity;
        Store(c.skyZenith, sky.skyZenith);
        c.skyRotation = sky.skyRotation;
        Store(c.skyGround, sky.skyGround);
        c.turbidity = sky.turbidity;
        return c;
    }

    // Uses the current m_resolution, while the environment cube has the fixed size
    // kEnvironmentSize. After a failure the texture may exist without its view, so callers release
    // on false.
    bool ImageBasedLighting::CreatePrefilter(Environment& env)
    {
        rhi::TextureDesc desc = CubeDesc(rhi::TextureFormat::RGBA16Float, m_resolution, kMips,
                                         rhi::TextureUsage::Sampled | rhi::TextureUsage::RenderTarget, "ibl.prefilter");
        if (m_device->CreateTexture(desc, &env.prefiltered) != core::ErrorCode::Ok || env.prefiltered == nullptr)
            return false;
        if (m_device->CreateTextureView(env.prefiltered, CubeViewDesc(desc), &env.prefilteredView) != core::ErrorCode::Ok ||
            env.prefilteredView == nullptr)
            return false;
        // Records the size the texture really has; Declare compares it with m_resolution, and
        // DeclarePrefilter derives its mip sizes from it.
        env.prefilterResolution = m_resolution;
        // The tracked state starts over with the new texture. Keeping the old one would tell the
        // next import that a texture never used is already readable.
        env.prefilterState = 0;
        return true;
    }

    // Makes all the textures, views and groups of one environment. It returns at the first failure
    // and cleans nothing up, which Declare does through ReleaseEnvironment.
    bool ImageBasedLighting::CreateEnvironmentResources(Environment& env)
    {
        rhi::TextureDesc desc = CubeDesc(rhi::TextureFormat::RGBA16Float, kEnvironmentSize, kMips,
                                         rhi::TextureUsage::Sampled | rhi::TextureUsage::RenderTarget, "ibl.env");
        if (m_device->CreateTexture(desc, &env.texture) != core::ErrorCode::Ok || env.texture == nullptr)
            return false;
        rhi::TextureViewDesc view = CubeViewDesc(desc);
        if (m_device->CreateTextureView(env.texture, view, &env.view) != core::ErrorCode::Ok || env.view == nullptr)
            return false;
        // One view per mip lets a pass sample a single mip while another mip of the same texture
        // is being drawn.
        for (u32 mip = 0; mip < kMips; ++mip)
        {
            view.baseMipLevel = mip;
            view.mipLevelCount = 1;
            if (m_device->CreateTextureView(env.texture, view, &env.mipViews[mip]) != core::ErrorCode::Ok || env.mipViews[mip] == nullptr)
                return false;
        }
        if (!CreatePrefilter(env))
            return false;
        rhi::BufferDesc sh;
        sh.size = kShBytes;
        sh.usage = rhi::BufferUsage::Storage;
        // A compute pass fills the buffer and the CPU never maps it, so GPU memory is enough.
        sh.memory = rhi::MemoryUsage::GpuOnly;
        sh.label = "ibl.sh";
        if (m_device->CreateBuffer(sh, &env.sh) != core::ErrorCode::Ok || env.sh == nullptr)
            return false;
        // This group sees all mips and serves the prefilter passes; the groups below see one mip
        // each and serve the mip chain.
        env.group = MakeGroup(m_environmentLayout, env.view, m_sampler, nullptr, "ibl.envGroup");
        if (env.group == nullptr)
            return false;
        for (u32 mip = 0; mip < kMips; ++mip)
        {
            env.mipGroups[mip] = MakeGroup(m_environmentLayout, env.mipViews[mip], m_sampler, nullptr, "ibl.mipGroup");
            if (env.mipGroups[mip] == nullptr)
                return false;
        }
        env.shGroup = MakeGroup(m_shLayout, env.view, m_sampler, env.sh, "ibl.shGroup");
        return env.shGroup != nullptr;
    }

    // The key must be formed exactly as in Declare, or the lookup misses. Returns 0 when the scene
    // has no environment. An environment that was dropped and made again gets a new id, so an id
    // also tells apart two generations of the same scene.
    u64 ImageBasedLighting::EnvironmentId(const ExtractFrame& frame) const
    {
        u64 key = frame.SceneId() != 0 ? frame.SceneId() : reinterpret_cast<u64>(&frame);
        for (const core::UniquePtr<Environment>& env : m_environments)
            if (env->key == key)
                return env->id;
        return 0;
    }

    // Returns the maps for the sky of this frame, or null when the object is not ready or a
    // resource could not be made. The pointer leads into the environment itself and stays valid
    // until that environment is dropped, after idling, a shader reload or ReleaseAll. The second
    // parameter is not used.
    const IblEnvironment* ImageBasedLighting::Declare(const ExtractFrame& frame, const IblEnvironment*, core::Float3 sunDirection,
                                                      RenderGraph& graph)
    {
        if (!m_ready)
            return nullptr;
        // A scene without an id (a bare frame) is told apart by its frame.
        u64 key = frame.SceneId() != 0 ? frame.SceneId() : reinterpret_cast<u64>(&frame);
        Environment* env = nullptr;
        for (core::UniquePtr<Environment>& candidate : m_environments)
            if (candidate->key == key)
                env = candidate.Get();
        if (env == nullptr)
        {
            core::UniquePtr<Environment> made = core::MakeUnique<Environment>(core::DefaultAllocator());
            if (!made)
                return nullptr;
            made->key = key;
            made->out.version = 0;
            ++m_idCounter;
            made->id = m_idCounter;
            if (!CreateEnvironmentResources(*made))
            {
                // Releases what was made before the failure; the environment was never added to
                // the list, so the next Declare starts afresh.
                ReleaseEnvironment(*made);
                return nullptr;
            }
            // Taken before the move empties made. The object itself does not move, since the array
            // stores owning pointers.
            env = made.Get();
            m_environments.PushBack(std::move(made));
        }
        // Keeps the environment from being dropped as idle by BuildPipelines.
        env->lastUsed = m_frameCounter;
        const SkyRecord& sky = frame.Sky();
        if (env->prefilterResolution != m_resolution)
        {
            // No bind group has to be made again: the environment's groups point to the captured
            // cube and the buffer, never to the prefiltered cube.
            ReleasePrefilter(*env);
            if (!CreatePrefilter(*env))
            {
                ReleasePrefilter(*env);
                return nullptr;
            }
            // The new cube is empty, and filling it is part of the capture, so the whole capture
            // is repeated.
            env->capture.Redo();
        }
        // env->sky still holds the settings of the last Declare at this point; it must not be
        // overwritten before this comparison.
        if (!SameCapture(sky, env->sky))
            env->capture.Redo();
        if (!Same(sunDirection, env->sunDirection))
        {
            env->sunDirection = sunDirection;
            env->capture.Redo();
        }
        if (env->sourceGeneration != m_sourceGeneration && IsTexturedMode(sky.skyMode))
            env->capture.Redo();
        // Recorded in untextured modes too. A later switch to a textured mode changes skyMode,
        // which SameCapture notices, so the new source is still captured.
        env->sourceGeneration = m_sourceGeneration;
        // The scene's own texture is recognised by its id, not by its pointer, so a new texture
        // must come with a new id to be picked up.
        if (sky.skyTextureId != env->textureId)
        {
            WaitWithoutQueue(env->customEquirect != nullptr || env->customCube != nullptr);
            ReleaseCustomSources(*env);
            env->textureId = sky.skyTextureId;
            // With no texture both groups stay null, and DeclareCapture falls back to the global
            // source of the mode.
            if (sky.skyTexture != nullptr)
            {
                if (sky.skyTextureIsCube)
                {
                    if (EnsureCubemapPipeline())
                        env->customCube = MakeGroup(m_environmentLayout, sky.skyTexture, m_sampler, nullptr, "ibl.customCube");
                }
                else if (EnsureEquirectPipeline())
                    env->customEquirect = MakeGroup(m_equirectLayout, sky.skyTexture, m_equirectSampler, nullptr, "ibl.customEquirect");
            }
            env->capture.Redo();
        }
        // Stored only after all comparisons but before DeclareCapture, which reads the settings
        // from here.
        env->sky = sky;
        DeclareCapture(*env, graph);

        IblEnvironment& out = env->out;
        out.environment = env->texture;
        out.environmentView = env->view;
        out.prefiltered = env->prefiltered;
        out.prefilteredView = env->prefilteredView;
        out.shBuffer = env->sh;
        // The number changes only when a capture is declared, so a reader can compare it to learn
        // whether the maps were redrawn.
        out.version = env->captureSerial;
        out.skyTexture = sky.skyTexture;
        out.skyParameters = core::Float4(static_cast<f32>(sky.skyMode), sky.skyRotation, sky.sunAngularSize, sky.sunIntensity);
        out.skyIntensity = sky.skyIntensity;
        out.backgroundIntensity = sky.skyBackgroundIntensity;
        return &out;
    }

    // Imports the maps in every frame, as the handles belong to this frame's graph, but adds
    // passes only when the capture is due. The order is faces, mips, then the two steps that read
    // the finished cube.
    void ImageBasedLighting::DeclareCapture(Environment& env, RenderGraph& graph)
    {
        env.out.prefilteredHandle = graph.ImportTexture("ibl.prefilter", env.prefiltered, env.prefilteredView,
                                                        std::optional<u32>(kShaderRead), std::optional<u32>(env.prefilterState));
        env.out.shHandle = graph.ImportBuffer("ibl.sh", env.sh);
        env.out.environmentHandle = graph.ImportTexture("ibl.env", env.texture, env.view, std::optional<u32>(kShaderRead),
                                                        std::optional<u32>(env.state));
        // The imports above were given the old states; from the next frame on, the textures count
        // as readable.
        env.prefilterState = kShaderRead;
        env.state = kShaderRead;
        if (!env.capture.Due(graph))
            return;
        env.capture.Begin(graph);
        ++m_captureCounter;
        // The counter is shared by all environments, so two captures never get the same serial,
        // even for different scenes.
        env.captureSerial = m_captureCounter;

        // The face program and its source. A textured mode whose source or pipeline is missing
        // (a reload drops the two textured pipelines until a source is set again) draws the
        // procedural sky instead, so a missing pipeline is never bound.
        rhi::RenderPipeline* pipeline = m_procenvPipeline;
        rhi::BindGroup* group = m_dummyGroup;
        m_lastFaceProgram = "ibl_procenv";
        m_lastFaceSource = "";
        u32 mode = env.sky.skyMode;
        if (mode == static_cast<u32>(SkyMode::HDREquirect))
        {
            // The scene's own image takes precedence over the global one set through
            // SetSkyEquirectSource.
            rhi::BindGroup* source = env.customEquirect != nullptr ? env.customEquirect : m_equirect.group;
            if (source != nullptr && m_equirectPipeline != nullptr)
            {
                pipeline = m_equirectPipeline;
                group = source;
                m_lastFaceProgram = "ibl_equirect";
                m_lastFaceSource = source == env.customEquirect ? "scene" : "global";
            }
        }
        else if (mode == static_cast<u32>(SkyMode::Cubemap))
        {
            // Same rule as above: the scene's cube first, then the one from SetSkyCubeSource.
            rhi::BindGroup* source = env.customCube != nullptr ? env.customCube : m_cube.group;
            if (source != nullptr && m_cubemapPipeline != nullptr)
            {
                pipeline = m_cubemapPipeline;
                group = source;
                m_lastFaceProgram = "ibl_cubemap";
                m_lastFaceSource = source == env.customCube ? "scene" : "global";
            }
        }
        else if (mode == static_cast<u32>(SkyMode::Analytic))
        {
            // The group stays the dummy one: this program samples no source, but its layout still
            // contains the cube and the sampler.
            pipeline = m_analyticPipeline;
            m_lastFaceProgram = "ibl_analytic";
        }

        static const f32 kClear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        RenderGraphResource target = env.out.environmentHandle;
        for (u32 face = 0; face < kFaces; ++face)
        {
            IblFaceConstants constants = MakeFaceConstants(face, env.sky, env.sunDirection);
            // The builder captures locals of this loop by reference, which relies on AddPass
            // calling it before it returns.
            graph.AddPass("ibl.env.face", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                // The range gives first mip, mip count, first layer and layer count, so this pass
                // draws mip 0 of a single face.
                b.SetColorAttachment(0, target, rhi::LoadOp::Clear, rhi::StoreOp::Store, kClear, SubresourceRange{0, 1, face, 1});
                b.Completes(env.capture);
                detail::DrawSquare(b, kEnvironmentSize, pipeline, group, constants);
            });
        }
        // The mips come from the faces just drawn, and the two steps after them read the cube with
        // all its mips, so this order must be kept.
        DeclareMipChain(env, graph);
        DeclareSh(env, graph);
        DeclarePrefilter(env, graph);
    }

    // Draws each mip from the one above it, face by face, starting at mip 1 because mip 0 holds
    // the capture. Were the cube 256 wide, mip 1 would be drawn at 128 and mip 2 at 64.
    void ImageBasedLighting::DeclareMipChain(Environment& env, RenderGraph& graph)
    {
        static const f32 kClear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        RenderGraphResource target = env.out.environmentHandle;
        rhi::RenderPipeline* pipeline = m_downsamplePipeline;
        for (u32 mip = 1; mip < kMips; ++mip)
        {
            rhi::BindGroup* group = env.mipGroups[mip - 1];
            for (u32 face = 0; face < kFaces; ++face)
            {
                IblFilterConstants constants;
                constants.face = face;
                graph.AddPass("ibl.env.mip", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                    // All faces of the source mip are declared as read, since the group binds them
                    // together as a cube, while only one face of the next mip is written.
                    b.ReadTexture(target, SubresourceRange{mip - 1, 1, 0, kFaces});
                    b.SetColorAttachment(0, target, rhi::LoadOp::Clear, rhi::StoreOp::Store, kClear, SubresourceRange{mip, 1, face, 1});
                    b.Completes(env.capture);
                    detail::DrawSquare(b, kEnvironmentSize >> mip, pipeline, group, constants);
                });
            }
        }
    }

    // One dispatch of a single group reads the captured cube and writes the environment's buffer.
    void ImageBasedLighting::DeclareSh(Environment& env, RenderGraph& graph)
    {
        rhi::ComputePipeline* pipeline = m_shPipeline;
        rhi::BindGroup* group = env.shGroup;
        graph.AddPass("ibl.sh", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& b) {
            b.ReadTexture(env.out.environmentHandle);
            b.WriteStorage(env.out.shHandle);
            // Keeps the pass even in a frame where no other pass reads the buffer.
            b.SetNeverCull();
            b.Completes(env.capture);
            // The pointers are copied into the callback, which runs later, when this function has
            // returned.
            b.SetComputeExecute([pipeline, group](rhi::ComputePassEncoder& pass) {
                if (group == nullptr || pipeline == nullptr)
                    return;
                pass.setPipeline(pipeline);
                pass.setBindGroup(0, group, rhi::Span<const u32>());
                pass.dispatch(1, 1, 1);
            });
        });
    }

    // Draws each face of each mip of the prefiltered cube, a rougher version of the sky per mip.
    // Every pass reads the whole captured cube through env.group.
    void ImageBasedLighting::DeclarePrefilter(Environment& env, RenderGraph& graph)
    {
        static const f32 kClear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        rhi::RenderPipeline* pipeline = m_prefilterPipeline;
        rhi::BindGroup* group = env.group;
        for (u32 mip = 0; mip < kMips; ++mip)
        {
            // Taken from the size the texture was made with, not from m_resolution. A resolution
            // of 128 gives 16 at mip 3; should the shift reach zero, as with 8 >> 4, the size is
            // held at 1.
            u32 size = env.prefilterResolution >> mip;
            size = size > 0 ? size : 1;
            for (u32 face = 0; face < kFaces; ++face)
            {
                IblFilterConstants constants;
                constants.face = face;
                // Roughness rises by a quarter per mip: 0 for mip 0, 0.25 for mip 1, 0.5 for mip
                // 2. Code that picks a mip from a roughness has to use the same steps.
                constants.roughness = static_cast<f32>(mip) * 0.25f;
                graph.AddPass("ibl.prefilter", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                    b.ReadTexture(env.out.environmentHandle);
                    b.SetColorAttachment(0, env.out.prefilteredHandle, rhi::LoadOp::Clear, rhi::StoreOp::Store, kClear,
                                         SubresourceRange{mip, 1, face, 1});
                    b.Completes(env.capture);
                    detail::DrawSquare(b, size, pipeline, group, constants);
                });
            }
        }
    }

    // Draws the shared table. It depends on no sky or scene, so BuildPipelines declares it apart
    // from the captures, only when m_brdfWork is due.
    void ImageBasedLighting::DeclareBrdf(RenderGraph& graph)
    {
        static const f32 kClear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        rhi::RenderPipeline* pipeline = m_brdfPipeline;
        RenderGraphResource target = m_brdfHandle;
        graph.AddPass("ibl.brdf", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            b.SetColorAttachment(0, target, rhi::LoadOp::Clear, rhi::StoreOp::Store, kClear);
            b.Completes(m_brdfWork);
            detail::DrawSquare(b, kBrdfSize, pipeline, nullptr);
        });
    }

    // ---- global sources

    bool ImageBasedLighting::SetSkyCubeSource(u32 faceSize, core::Span<const u8> bytes)
    {
        // Replaces the global cube source with tightly packed faces, one after another. Input
        // refused by these first checks leaves the old source in place, but a failure further down
        // leaves no global cube at all, because the old one is released before the new one is
        // made.
        if (!m_ready || faceSize == 0)
            return false;
        // Six faces of four bytes per texel make 24, so a cube with faces 2 wide needs 96 bytes.
        // The product is 64-bit to hold large faces.
        u64 needed = static_cast<u64>(faceSize) * faceSize * 24u;
        if (bytes.Size() < needed)
            return false;
        WaitWithoutQueue(m_cube.texture != nullptr);
        ReleaseSource(m_cube);
        rhi::TextureDesc desc =
            CubeDesc(rhi::TextureFormat::RGBA8UnormSrgb, faceSize, 1, rhi::TextureUsage::CopyDst | rhi::TextureUsage::Sampled, "ibl.srcCube");
        rhi::TextureViewDesc view = CubeViewDesc(desc);
        rhi::BufferDesc staging;
        staging.size = needed;
        staging.usage = rhi::BufferUsage::CopySrc;
        staging.memory = rhi::MemoryUsage::CpuToGpu;
        staging.label = "ibl.srcCubeStaging";
        bool ok = m_device->CreateTexture(desc, &m_cube.texture) == core::ErrorCode::Ok && m_cube.texture != nullptr &&
                  m_device->CreateTextureView(m_cube.texture, view, &m_cube.view) == core::ErrorCode::Ok && m_cube.view != nullptr &&
                  m_device->CreateBuffer(staging, &m_cube.staging) == core::ErrorCode::Ok && m_cube.staging != nullptr;
        if (ok)
        {
            // The bytes are copied now, so the caller need not keep them after this returns. The
            // GPU copy waits until Prepare has an encoder.
            if (void* mapped = m_cube.staging->Map())
            {
                std::memcpy(mapped, bytes.Data(), static_cast<usize>(needed));
                m_cube.staging->Unmap();
            }
            ok = EnsureCubemapPipeline();
        }
        if (ok)
        {
            m_cube.group = MakeGroup(m_environmentLayout, m_cube.view, m_sampler, nullptr, "ibl.srcCubeGroup");
            ok = m_cube.group != nullptr;
        }
        // Nothing half-made is kept: the parts created so far are released, and the pending flag
        // stays false.
        if (!ok)
        {
            ReleaseSource(m_cube);
            return false;
        }
        // Environments in a textured mode compare this number in Declare and capture again.
        ++m_sourceGeneration;
        m_cube.width = m_cube.height = faceSize;
        // Tells Prepare to record the upload, for which it also needs the size stored above.
        m_cube.pending = true;
        return true;
    }

    // Replaces the global equirect image, in the same steps as the cube source: a refused input
    // keeps the old image, a later failure leaves none. The bytes must hold the rows without
    // padding.
    bool ImageBasedLighting::SetSkyEquirectSource(u32 width, u32 height, core::Span<const u8> bytes)
    {
        if (!m_ready || width == 0 || height == 0)
            return false;
        // Four 32-bit floats make 16 bytes per texel, so an image of 4 x 2 needs 128 bytes.
        u64 needed = static_cast<u64>(width) * height * 16u;
        if (bytes.Size() < needed)
            return false;
        WaitWithoutQueue(m_equirect.texture != nullptr);
        ReleaseSource(m_equirect);
        rhi::TextureDesc desc;
        desc.dimension = rhi::TextureDimension::Dim2D;
        desc.format = rhi::TextureFormat::RGBA32Float;
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.arrayLayers = 1;
        desc.mipLevels = 1;
        desc.sampleCount = 1;
        desc.usage = rhi::TextureUsage::CopyDst | rhi::TextureUsage::Sampled;
        desc.label = "ibl.equirect";
        rhi::TextureViewDesc view;
        view.format = desc.format;
        view.dimension = rhi::TextureViewDimension::View2D;
        view.mipLevelCount = 1;
        view.arrayLayerCount = 1;
        view.label = "ibl.equirect";
        rhi::BufferDesc staging;
        staging.size = needed;
        staging.usage = rhi::BufferUsage::CopySrc;
        staging.memory = rhi::MemoryUsage::CpuToGpu;
        staging.label = "ibl.equirectStaging";
        bool ok = m_device->CreateTexture(desc, &m_equirect.texture) == core::ErrorCode::Ok && m_equirect.texture != nullptr &&
                  m_device->CreateTextureView(m_equirect.texture, view, &m_equirect.view) == core::ErrorCode::Ok &&
                  m_equirect.view != nullptr && m_device->CreateBuffer(staging, &m_equirect.staging) == core::ErrorCode::Ok &&
                  m_equirect.staging != nullptr;
        if (ok)
        {
            if (void* mapped = m_equirect.staging->Map())
            {
                std::memcpy(mapped, bytes.Data(), static_cast<usize>(needed));
                m_equirect.staging->Unmap();
            }
            // Must come before the group below, because this call also creates the layout and the
            // sampler the group is made with.
            ok = EnsureEquirectPipeline();
        }
        if (ok)
        {
            m_equirect.group = MakeGroup(m_equirectLayout, m_equirect.view, m_equirectSampler, nullptr, "ibl.equirectGroup");
            ok = m_equirect.group != nullptr;
        }
        if (!ok)
        {
            ReleaseSource(m_equirect);
            return false;
        }
        // One counter covers both kinds of source, so a new image makes environments in cubemap
        // mode capture again as well.
        ++m_sourceGeneration;
        m_equirect.width = width;
        m_equirect.height = height;
        m_equirect.pending = true;
        return true;
    }

    // Records the uploads that are waiting. It has to be recorded ahead of the passes that sample
    // these textures, and the encoder must really be submitted, because the pending flags are
    // cleared as soon as the commands are recorded.
    void ImageBasedLighting::Prepare(rhi::CommandEncoder* encoder)
    {
        if (encoder == nullptr)
            return;
        constexpr u32 kUndefined = static_cast<u32>(rhi::ResourceState::Undefined);
        constexpr u32 kCopy = static_cast<u32>(rhi::ResourceState::CopyDst);
        // The dummy cube is bound, never written: it only needs a readable layout once.
        if (!m_dummyReadable && m_dummy != nullptr)
        {
            encoder->textureBarrier(m_dummy, kUndefined, kShaderRead);
            m_dummyReadable = true;
        }
        if (m_equirect.pending && m_equirect.texture != nullptr && m_equirect.staging != nullptr)
        {
            // Coming from the undefined state discards the old contents, which is fine because the
            // copy fills the whole texture.
            encoder->textureBarrier(m_equirect.texture, kUndefined, kCopy);
            rhi::BufferTextureCopy region;
            // Matches the tight rows that SetSkyEquirectSource wrote, at 16 bytes per texel.
            region.bytesPerRow = m_equirect.width * 16u;
            region.rowsPerImage = m_equirect.height;
            region.width = m_equirect.width;
            region.height = m_equirect.height;
            region.depth = 1;
            encoder->copyBufferToTexture(m_equirect.staging, m_equirect.texture, region);
            encoder->textureBarrier(m_equirect.texture, kCopy, kShaderRead);
            // The staging buffer is kept in the source after this, so it still exists while the
            // GPU performs the copy.
            m_equirect.pending = false;
        }
        if (m_cube.pending && m_cube.texture != nullptr && m_cube.staging != nullptr)
        {
            // One barrier before and one after the loop cover all six copies, since both apply to
            // the whole texture.
            encoder->textureBarrier(m_cube.texture, kUndefined, kCopy);
            u32 n = m_cube.width;
            for (u32 face = 0; face < kFaces; ++face)
            {
                rhi::BufferTextureCopy region;
                // Faces lie one after another in the buffer: with n = 2 each takes 16 bytes, so
                // face 3 starts at byte 48.
                region.bufferOffset = static_cast<u64>(face) * n * n * 4u;
                region.bytesPerRow = n * 4u;
                region.rowsPerImage = n;
                region.arrayLayer = face;
                region.width = region.height = n;
                region.depth = 1;
                encoder->copyBufferToTexture(m_cube.staging, m_cube.texture, region);
            }
            encoder->textureBarrier(m_cube.texture, kCopy, kShaderRead);
            m_cube.pending = false;
        }
    }

    // Only constructs the object; Init still has to succeed before it produces maps. The allocator
    // holds the object itself, while its environments come from the default allocator. A failed
    // allocation gives an empty pointer.
    core::UniquePtr<RenderPassObject> CreateImageBasedLighting(core::Allocator* allocator, const RenderObjectArgs& args)
    {
        void* block = allocator->Allocate(sizeof(ImageBasedLighting), alignof(ImageBasedLighting));
        if (block == nullptr)
            return core::UniquePtr<RenderPassObject>(nullptr, allocator);
        return core::UniquePtr<RenderPassObject>(new (block) ImageBasedLighting(args), allocator);
    }
} // namespace render
