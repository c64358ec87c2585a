/*
 * Builds a shader system over a data root and decides whether its shaders come from a cooked pack
 * or from compiled sources. Init gets a compiler through the factory, looks for sources, settles
 * whether a pack is wanted and tries to open it, then creates the system and wires the pack or a
 * source catalog into it. The system is handed raw pointers to the compiler, pack and catalog
 * owned here, so they have to outlive it, and teardown starts with the system. Module lookups are
 * forwarded to it and give null while there is none.
 */
#include "Shaders/ShaderSystemHost.h"

#include "Core/FileSystem/FileSystem.h"
#include "Core/IO/Stream.h"
#include "Core/Memory/Allocator.h"
#include "Core/Platform/Platform.h"
#include "Rhi/Messages.h"
#include "Shaders/DxcCompiler.h"
#include "Shaders/ShaderPack.h"
#include "Shaders/ShaderSourceCatalog.h"
#include "Shaders/ShaderSystem.h"

namespace shaders
{
    namespace
    {
        ShaderCompiler* CreateHlslCompiler(void*)
        {
            // Starts as null so that a creation that leaves it unset hands back null, which Init
            // takes to mean that there is no compiler.
            DxcCompiler* compiler = nullptr;
            DxcCompiler::Create("", compiler, core::DefaultAllocator());
            return compiler;
        }

        void DestroyHlslCompiler(void*, ShaderCompiler* compiler) { DxcCompiler::Destroy(static_cast<DxcCompiler*>(compiler)); }

        // Allocates with the type's own size and alignment and constructs in place. When the
        // allocation fails no constructor runs and the caller gets null. Objects made here are
        // released through DestroyOwned, which must use the same allocator.
        template <class T, class... Args>
        T* Make(core::Allocator* allocator, Args&&... args)
        {
            void* memory = allocator->Allocate(sizeof(T), alignof(T));
            return memory ? new (memory) T(std::forward<Args>(args)...) : nullptr;
        }
    } // namespace

    ShaderCompilerFactory DefaultShaderCompilerFactory()
    {
        ShaderCompilerFactory factory;
        factory.create = &CreateHlslCompiler;
        factory.destroy = &DestroyHlslCompiler;
        return factory;
    }

    ShaderSystemHost::ShaderSystemHost(core::Allocator* allocator, ShaderCompilerFactory compilerFactory)
        : m_allocator(allocator), m_compilerFactory(compilerFactory)
    {
    }

    ShaderSystemHost::~ShaderSystemHost() { Shutdown(); }

    // Undoes Make: runs the destructor, then returns the memory. The pointer is taken by reference
    // and cleared, so a second call on the same member does nothing, which lets Shutdown run both
    // by hand and from the destructor.
    template <class T>
    void ShaderSystemHost::DestroyOwned(T*& object)
    {
        if (object == nullptr)
            return;
        object->~T();
        m_allocator->Free(object);
        object = nullptr;
    }

    void ShaderSystemHost::Shutdown()
    {
        // The system goes first because it was given the catalog, the pack and the compiler. The
        // compiler came from the factory, not from Make, so it goes back through the factory's
        // destroy with the same user pointer.
        DestroyOwned(m_system);
        DestroyOwned(m_catalog);
        DestroyOwned(m_pack);
        if (m_compiler != nullptr && m_compilerFactory.destroy != nullptr)
            m_compilerFactory.destroy(m_compilerFactory.user, m_compiler);
        m_compiler = nullptr;
    }

    rhi::ShaderModule* ShaderSystemHost::GetShaderModule(StringView name, u32 stage, u32 variantFlags)
    {
        return m_system ? m_system->GetShaderModule(name, stage, variantFlags) : nullptr;
    }

    u64 ShaderSystemHost::PackVariantCount() const { return m_pack ? m_pack->VariantCount() : 0; }

    // Decides whether there is anything to compile. Entries directly in the source folder count,
    // subfolders are not entered: a folder holding just Sub/Deep.vs.hlsl gives false.
    bool ShaderSystemHost::HasShaderSources(core::FileSystem* dataRoot)
    {
        if (dataRoot == nullptr || !dataRoot->Exists(kSourceFolder))
            return false;
        core::FileLister* lister = dataRoot->Lister();
        // Without a lister the contents can't be checked, so the existing folder is taken as
        // holding sources. A listing that fails counts as holding none.
        if (lister == nullptr)
            return true;
        core::Array<core::DirectoryEntry> entries;
        if (lister->List(kSourceFolder, entries) != core::ErrorCode::Ok)
            return false;
        for (const core::DirectoryEntry& entry : entries)
        {
            StringView name = entry.name;
            if (!entry.isDirectory && (name.EndsWith(".hlsl") || name.EndsWith(".hlsli")))
                return true;
        }
        return false;
    }

    // Reads the pack into a local object and replaces m_pack only once it is read and not empty,
    // so a failed attempt leaves an earlier pack in place. m_packDamaged tells Init which kind of
    // failure to report.
    bool ShaderSystemHost::OpenPack()
    {
        if (m_dataRoot == nullptr)
            return false;
        core::UniquePtr<core::Stream> stream = m_dataRoot->Open(kPackPath, core::FileMode::Read);
        // Cleared before the open is judged, so a missing file is not reported with the damage of
        // an earlier attempt.
        m_packDamaged = false;
        if (!stream || !stream->IsOpen())
            return false;
        ShaderPack* pack = Make<ShaderPack>(m_allocator);
        if (pack == nullptr)
            return false;
        if (pack->Read(*stream) != core::ErrorCode::Ok)
        {
            // A file that is there but does not read is a damaged pack, not a missing one.
            m_packDamaged = true;
            m_packBytes = stream->Size();
            DestroyOwned(pack);
            return false;
        }
        // A pack that reads well but has no variants is refused without the damaged flag, and Init
        // then reports it as missing or empty.
        if (pack->IsEmpty())
        {
            DestroyOwned(pack);
            return false;
        }
        DestroyOwned(m_pack);
        m_pack = pack;
        return true;
    }

    bool ShaderSystemHost::Init(rhi::Device* device, core::FileSystem* dataRoot, ShaderHostMode mode)
    {
        // OpenPack reads through m_dataRoot, so it is set first. A compiler from an earlier Init
        // is kept; if creation gave null, the next Init tries again.
        m_dataRoot = dataRoot;
        if (m_compiler == nullptr && m_compilerFactory.create != nullptr)
            m_compiler = m_compilerFactory.create(m_compilerFactory.user);

        const bool hasSources = HasShaderSources(dataRoot);
        const bool canCompile = m_compiler != nullptr && hasSources;
        // Development never wants the pack and Pack mode does in every case. Other modes want it
        // when compiling is impossible; when it is possible, they need the environment variable or
        // the marker file. With a compiler, sources and neither of those two, packWanted ends
        // false and the sources are compiled.
        bool packWanted = true;
        if (mode == ShaderHostMode::Development)
            packWanted = false;
        else if (mode != ShaderHostMode::Pack && canCompile)
            packWanted = platform::GetEnvironment(kPackVariable, nullptr, 0) != 0 ||
                         (dataRoot != nullptr && dataRoot->Exists(kPackFirstMarker));
        const bool packOpened = packWanted && OpenPack();
        m_failed = false;
        // Without a usable pack and nothing to compile instead (no compiler, or a data root that
        // holds no shader sources, as a release one) nothing can draw: said once, with the pack and why.
        if (!packOpened && packWanted && !canCompile)
        {
            const char* instead = m_compiler == nullptr ? "there is no shader compiler"
                                                        : "the data root holds no shader sources to compile";
            if (m_packDamaged)
                rhi::RhiLogError("ShaderSystemHost: %s in the data root is damaged (%lld bytes that do not read as a shader "
                                 "pack: cut short or corrupted) and %s - cook the pack again",
                                 kPackPath, static_cast<long long>(m_packBytes), instead);
            else
                rhi::RhiLogError("ShaderSystemHost: %s in the data root is missing or empty and %s - cook the pack again",
                                 kPackPath, instead);
            // Set on this path alone, and cleared by each Init that gets this far. The return
            // comes before the old system is destroyed, so one from an earlier Init stays.
            m_failed = true;
            return false;
        }
        // Only Development mode gets here without a compiler: any other mode wanted the pack and
        // has already returned above. This exit logs nothing and leaves m_failed false.
        if (m_compiler == nullptr && !packOpened)
            return false;

        // A second Init starts over: the old system refers to the old catalog.
        DestroyOwned(m_system);
        DestroyOwned(m_catalog);
        m_system = Make<ShaderSystem>(m_allocator, m_compiler, device);
        if (m_system == nullptr)
            return false;

        if (packOpened)
        {
            m_system->SetPack(m_pack);
            rhi::RhiLogInfo("ShaderSystemHost: cooked shader pack (%u variants)%s", static_cast<u32>(m_pack->VariantCount()),
                            canCompile ? " - registered sources still compile" : "");
            // Beside a pack the catalog serves includes only and is not set as source provider. If
            // the scan fails the catalog is dropped and Init still succeeds on the pack.
            if (m_compiler != nullptr && hasSources)
            {
                m_catalog = Make<ShaderSourceCatalog>(m_allocator, m_allocator);
                if (m_catalog != nullptr && m_catalog->Scan(dataRoot, kSourceFolder) == core::ErrorCode::Ok)
                    m_system->SetIncludeSource(m_catalog->IncludeSource());
                else
                    DestroyOwned(m_catalog);
            }
            return true;
        }

        // A pack that was wanted but not opened gets this far only if sources can be compiled, so
        // these messages announce a fallback and not a failure.
        if (packWanted && m_packDamaged)
            rhi::RhiLogError("ShaderSystemHost: %s in the data root is damaged (%lld bytes that do not read as a shader "
                             "pack: cut short or corrupted) - falling back to dev compilation",
                             kPackPath, static_cast<long long>(m_packBytes));
        else if (packWanted)
            rhi::RhiLogError("ShaderSystemHost: pack mode requested but no usable Engine/Shaders/shaders.dpak in the data "
                             "root - falling back to dev compilation");
        m_catalog = Make<ShaderSourceCatalog>(m_allocator, m_allocator);
        if (m_catalog != nullptr && m_catalog->Scan(dataRoot, kSourceFolder) == core::ErrorCode::Ok)
        {
            m_system->SetSourceProvider(m_catalog);
            m_system->SetIncludeSource(m_catalog->IncludeSource());
        }
        else
        {
            DestroyOwned(m_catalog);
            rhi::RhiLogError(
                "ShaderSystemHost: no Shaders/ folder in the data root - only explicitly registered shaders will resolve");
        }
        return true;
    }
} // namespace shaders
