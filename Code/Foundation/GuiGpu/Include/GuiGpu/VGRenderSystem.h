#pragma once
// The shader modules every vector renderer builds its pipelines from, and the small owner that
// finds them through a shader-system host.

#include "Shaders/ShaderSystemHost.h"

namespace core
{
    class Allocator;
    class FileSystem;
} // namespace core

namespace rhi
{
    class Device;
    class ShaderModule;
} // namespace rhi

namespace vg
{
    // Positions of the modules in a shader set.
    enum VGShaderIndex : u32
    {
        kVgVertex = 0,
        kVgFragment = 1,
        kRadialFragment = 2,
        kConicFragment = 3,
        kDistanceFieldFragment = 4,
        kShadowFragment = 5,
        kBoxVertex = 6,
        kBoxFragment = 7,
        kLayerFragment = 8,
        kBlurVertex = 9,
        kBlurFragment = 10,
        // The fills' vertex program (no effect parameters); without it the fills use kVgVertex.
        kFillVertex = 11,
        kShaderCount = 12,
    };

    // Twelve borrowed modules (null when missing); they live as long as the host that found them.
    struct VGShaderSet
    {
        rhi::ShaderModule* modules[kShaderCount] = {};

        rhi::ShaderModule* operator[](u32 index) const { return index < kShaderCount ? modules[index] : nullptr; }
        bool HasBaseProgram() const { return modules[kVgVertex] != nullptr && modules[kVgFragment] != nullptr; }
        bool HasGradientPrograms() const
        {
            return modules[kRadialFragment] != nullptr && modules[kConicFragment] != nullptr;
        }
        bool HasBoxProgram() const { return modules[kBoxVertex] != nullptr && modules[kBoxFragment] != nullptr; }
        bool HasLayerProgram() const { return modules[kLayerFragment] != nullptr; }
    };

    // Program name and stage (0 vertex, 1 fragment) of each index.
    struct VGShaderName
    {
        const char* program;
        u32 stage;
    };
    VGShaderName ShaderNameOf(u32 index);

    // Owns the shader-system host of the GUI and the shader set found through it.
    class VGRenderSystem
    {
    public:
        explicit VGRenderSystem(core::Allocator* allocator,
                                shaders::ShaderCompilerFactory compilerFactory = shaders::DefaultShaderCompilerFactory());
        VGRenderSystem(const VGRenderSystem&) = delete;
        VGRenderSystem& operator=(const VGRenderSystem&) = delete;

        // Starts the host over the data root and looks the twelve modules up; false when the host
        // cannot start or the base program is missing. With a started `shared` host (borrowed; it
        // must outlive this system's modules) the modules come from it and the own host stays idle,
        // so that the data root's shaders are read and the choice reported once.
        bool Init(rhi::Device* device, core::FileSystem* dataRoot,
                  shaders::ShaderHostMode mode = shaders::ShaderHostMode::Auto, shaders::ShaderSystemHost* shared = nullptr);
        const VGShaderSet* Shaders() const { return &m_shaders; }
        // The host the modules come from: the shared one when Init was given one, else the own.
        shaders::ShaderSystemHost& Host() { return m_shared != nullptr ? *m_shared : m_host; }

    private:
        shaders::ShaderSystemHost m_host;
        shaders::ShaderSystemHost* m_shared = nullptr;
        VGShaderSet m_shaders;
    };
} // namespace vg
