/*
 * Loads the shader modules that VGRenderer builds its pipelines from, through a shared shader host
 * when a ready one is given and through its own otherwise.
 */
#include "GuiGpu/VGRenderSystem.h"

namespace vg
{
    namespace
    {
        // Order matters: entry i is loaded into modules[i], so a reordered row puts a shader under
        // another's index.
        constexpr VGShaderName kNames[kShaderCount] = {
            {"vg", 0},        {"vg", 1},       {"vg_grad_radial", 1}, {"vg_grad_conic", 1},
            {"vg_df", 1},     {"vg_shadow", 1}, {"vg_box", 0},        {"vg_box", 1},
            {"vg_layer", 1},  {"vg_blur", 0},   {"vg_blur", 1},        {"vg_fill", 0},
        };
    } // namespace

    VGShaderName ShaderNameOf(u32 index) { return index < kShaderCount ? kNames[index] : VGShaderName{"", 0}; }

    VGRenderSystem::VGRenderSystem(core::Allocator* allocator, shaders::ShaderCompilerFactory compilerFactory)
        : m_host(allocator, compilerFactory)
    {
    }

    bool VGRenderSystem::Init(rhi::Device* device, core::FileSystem* dataRoot, shaders::ShaderHostMode mode,
                              shaders::ShaderSystemHost* shared)
    {
        // A shared host without a system counts as none; with a usable one, device, dataRoot and
        // mode go unused.
        m_shared = shared != nullptr && shared->HasSystem() ? shared : nullptr;
        if (m_shared == nullptr && !m_host.Init(device, dataRoot, mode))
            return false;
        shaders::ShaderSystemHost& host = Host();
        for (u32 i = 0; i < kShaderCount; ++i)
            m_shaders.modules[i] = host.GetShaderModule(kNames[i].program, kNames[i].stage, 0);
        // Other modules may be null: VGRenderer::Init skips the optional pipelines that need them.
        return m_shaders.HasBaseProgram();
    }
} // namespace vg
