#pragma once
// Development shader sources: the HLSL files of the data root's shader folder, their include
// files, and the shaders whose files changed on disk.

#include "Core/Containers/Array.h"
#include "Core/Result.h"
#include "Core/Text/String.h"

namespace core
{
    class Allocator;
    class FileSystem;
    class FileWatcher;
} // namespace core

namespace shaders
{
    using core::Array;
    using core::ErrorCode;
    using core::StringView;
    using core::WideString;

    // Where the shader system finds stage sources by shader name.
    class ShaderSourceProvider
    {
    public:
        virtual ~ShaderSourceProvider() = default;
        // The source of a shader stage and its entry point; false (outputs untouched) when absent.
        virtual bool Load(StringView name, u32 stage, WideString& source, WideString& entryPoint) = 0;
        // Appends every shader name once.
        virtual void ListShaders(Array<WideString>& names) = 0;
        // Appends the root-relative path of every include file.
        virtual void ListIncludes(Array<WideString>& paths) = 0;
        // Appends the names of shaders whose files changed; true when any changed path matched.
        virtual bool PollChanges(Array<WideString>& names) = 0;
    };

    // Where include files are read by name.
    class ShaderIncludeSource
    {
    public:
        virtual ~ShaderIncludeSource() = default;
        // The text of an include; false when it is not found (or its name leaves the data root).
        virtual bool Load(StringView path, WideString& text) = 0;
    };

    // One catalogued stage file.
    struct ShaderSourceFile
    {
        WideString name;
        u32 stage = 0;
        WideString path;
    };

    // Splits "<name>.vs.hlsl" / ".ps.hlsl" / ".cs.hlsl" into name and stage; false for any other file.
    bool ParseShaderFileName(StringView fileName, u32& stage, WideString& name);
    // True for an include name that stays inside the data root: no ".." segment, no leading '/', no NUL.
    bool IsConfinedIncludeName(StringView path);

    // The development-mode view of the HLSL files below one folder of a file system.
    class ShaderSourceCatalog final : public ShaderSourceProvider, public ShaderIncludeSource
    {
    public:
        // ListIncludes looks for include files down to this many folder levels below the root. How
        // deep includes may nest while compiling is another limit, kMaxIncludeNesting.
        static constexpr u32 kMaxIncludeFolderDepth = 8;
        // The watcher is consulted on every this-many-th poll.
        static constexpr u32 kPollDivisor = 60;

        // Empty; file buffers come from `allocator`.
        explicit ShaderSourceCatalog(core::Allocator* allocator);

        // Lists the folder's stage files and starts watching it: Ok, NotSupported (no lister) or NotFound.
        ErrorCode Scan(core::FileSystem* fileSystem, StringView folder);

        bool Load(StringView name, u32 stage, WideString& source, WideString& entryPoint) override;
        void ListShaders(Array<WideString>& names) override;
        void ListIncludes(Array<WideString>& paths) override;
        bool PollChanges(Array<WideString>& names) override;

        // The include interface (the same object).
        ShaderIncludeSource* IncludeSource() { return this; }
        // An include by name: first below the root, then from the data root itself.
        bool LoadInclude(StringView path, WideString& text);
        // root + "/" + name, or name when the root is empty.
        WideString PathOf(StringView name) const;
        // The whole file, unchanged; false when it cannot be opened or read in full.
        bool ReadFile(StringView path, WideString& text);

        const Array<ShaderSourceFile>& Entries() const { return m_entries; }

    private:
        bool Load(StringView path, WideString& text) override { return LoadInclude(path, text); }
        void ListIncludesIn(const WideString& folder, const WideString& prefix, u32 depth, Array<WideString>& paths);
        static void AddUnique(Array<WideString>& names, const WideString& name);

        core::Allocator* m_allocator;
        core::FileSystem* m_fileSystem = nullptr;
        WideString m_root;
        core::FileWatcher* m_watcher = nullptr;
        Array<ShaderSourceFile> m_entries;
        u32 m_pollCounter = 0;
    };
} // namespace shaders
