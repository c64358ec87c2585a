#pragma once
// Decides once where shaders come from (cooked pack or development compilation) and owns the
// compiler, the pack, the source catalog and the shader system that this creates.

#include "Core/Base.h"
#include "Core/Text/String.h"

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

namespace shaders
{
    using core::StringView;

    class ShaderCompiler;
    class ShaderPack;
    class ShaderSourceCatalog;
    class ShaderSystem;

    // How Init chooses; any other value behaves as Auto.
    enum class ShaderHostMode : u32
    {
        Auto = 0,
        Pack = 1,
        Development = 2,
    };

    // Makes and ends the host's compiler; the default one is the HLSL compiler.
    struct ShaderCompilerFactory
    {
        // A new compiler, or null when none can start.
        ShaderCompiler* (*create)(void* user) = nullptr;
        void (*destroy)(void* user, ShaderCompiler* compiler) = nullptr;
        void* user = nullptr;
    };

    // The factory of the HLSL compiler (made from the default allocator).
    ShaderCompilerFactory DefaultShaderCompilerFactory();

    // Owner of one shader system and of what it reads from.
    class ShaderSystemHost
    {
    public:
        static constexpr const char* kSourceFolder = "Engine/Shaders";
        static constexpr const char* kPackPath = "Engine/Shaders/shaders.dpak";
        static constexpr const char* kPackFirstMarker = "Engine/Shaders/.pack-first";
        static constexpr const char* kPackVariable = "OPTION_USE_SHADER_PACK";

        // Empty; the pack, the catalog and the system come from `allocator`.
        explicit ShaderSystemHost(core::Allocator* allocator, ShaderCompilerFactory compilerFactory = DefaultShaderCompilerFactory());
        ~ShaderSystemHost();
        ShaderSystemHost(const ShaderSystemHost&) = delete;
        ShaderSystemHost& operator=(const ShaderSystemHost&) = delete;

        // Chooses pack or development mode; false when neither a compiler nor a pack is available.
        bool Init(rhi::Device* device, core::FileSystem* dataRoot, ShaderHostMode mode);
        // Destroys the system, the catalog, the pack and the compiler, in that order.
        void Shutdown();

        // The shader system's module, null without a system.
        rhi::ShaderModule* GetShaderModule(StringView name, u32 stage, u32 variantFlags);
        ShaderSystem* System() const { return m_system; }
        bool HasSystem() const { return m_system != nullptr; }
        bool HasPack() const { return m_pack != nullptr; }
        bool HasCompiler() const { return m_compiler != nullptr; }
        bool HasCatalog() const { return m_catalog != nullptr; }
        // True after an Init that found no usable pack and nothing to compile instead (it said
        // which pack and why in one Error): nothing can draw.
        bool HasFailed() const { return m_failed; }
        u64 PackVariantCount() const;

        // True when the data root holds HLSL files at the top of the source folder (or cannot list).
        static bool HasShaderSources(core::FileSystem* dataRoot);
        // Reads the cooked pack; false (earlier pack kept) when it is missing, malformed or empty.
        bool OpenPack();

    private:
        template <class T>
        void DestroyOwned(T*& object);

        ShaderCompiler* m_compiler = nullptr;
        ShaderPack* m_pack = nullptr;
        ShaderSourceCatalog* m_catalog = nullptr;
        core::Allocator* m_allocator;
        core::FileSystem* m_dataRoot = nullptr;
        ShaderSystem* m_system = nullptr;
        ShaderCompilerFactory m_compilerFactory;
        // The last OpenPack found a file that did not read (its size in bytes).
        bool m_packDamaged = false;
        i64 m_packBytes = 0;
        bool m_failed = false;
    };
} // namespace shaders
