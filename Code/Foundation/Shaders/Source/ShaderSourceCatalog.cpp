/*
 * Finds shader files in one folder by their endings and serves their text, their include files and
 * notices of changes. Scan must come first: it sets the file system and root, fills the entry list
 * and starts the watcher that the other methods rely on. Load and ListShaders work from that list,
 * while ListIncludes and LoadInclude go back to the file system on each call. Text is read afresh
 * each time, so an edit is seen by the next load without another scan.
 */
#include "Shaders/ShaderSourceCatalog.h"

#include "Core/FileSystem/FileSystem.h"
#include "Core/IO/Stream.h"

namespace shaders
{
    // The position in kEndings is the stage number, so the order of that table matters.
    // "sky.ps.hlsl" gives stage 1 and name "sky". Both outputs stay untouched when the result is
    // false.
    bool ParseShaderFileName(StringView fileName, u32& stage, WideString& name)
    {
        static const char* const kEndings[] = {".vs.hlsl", ".ps.hlsl", ".cs.hlsl"};
        for (u32 i = 0; i < 3; ++i)
        {
            if (!fileName.EndsWith(kEndings[i]))
                continue;
            // Each ending is 8 characters long; an ending of another length would need this number
            // to change. A bare ".vs.hlsl" leaves length 0 and is refused.
            const usize length = fileName.Size() - 8;
            if (length == 0)
                return false;
            stage = i;
            name = WideString(StringView(fileName.Data(), length));
            return true;
        }
        return false;
    }

    // Refuses empty names, names starting with a slash or backslash, embedded NUL characters and
    // any ".." segment. "a/../b" fails, while "a..b" passes because the dots are not a whole
    // segment.
    bool IsConfinedIncludeName(StringView path)
    {
        if (path.IsEmpty() || path[0] == '/' || path[0] == '\\')
            return false;
        usize segmentStart = 0;
        // Runs one step past the last character so that the final segment is checked too;
        // otherwise "a/.." would pass.
        for (usize i = 0; i <= path.Size(); ++i)
        {
            if (i < path.Size() && path.Data()[i] == '\0')
                return false;
            if (i == path.Size() || path.Data()[i] == '/' || path.Data()[i] == '\\')
            {
                if (i - segmentStart == 2 && path.Data()[segmentStart] == '.' && path.Data()[segmentStart + 1] == '.')
                    return false;
                segmentStart = i + 1;
            }
        }
        return true;
    }

    ShaderSourceCatalog::ShaderSourceCatalog(core::Allocator* allocator)
        : m_allocator(allocator), m_root(allocator), m_entries(allocator)
    {
    }

    // Earlier entries and the earlier watcher are dropped before the first check, so a failed scan
    // leaves an empty catalog, not a stale one.
    ErrorCode ShaderSourceCatalog::Scan(core::FileSystem* fileSystem, StringView folder)
    {
        m_fileSystem = fileSystem;
        m_root = WideString(folder, m_allocator);
        m_entries.Clear();
        m_watcher = nullptr;
        core::FileLister* lister = fileSystem ? fileSystem->Lister() : nullptr;
        if (lister == nullptr)
            return ErrorCode::NotSupported;
        if (!folder.IsEmpty() && !fileSystem->Exists(folder))
            return ErrorCode::NotFound;
        Array<core::DirectoryEntry> listed;
        if (lister->List(folder, listed) != ErrorCode::Ok)
            return ErrorCode::NotFound;
        // Only direct children of the folder become shaders; subfolders are skipped here, unlike
        // in ListIncludesIn.
        for (const core::DirectoryEntry& entry : listed)
        {
            ShaderSourceFile file;
            if (entry.isDirectory || !ParseShaderFileName(entry.name, file.stage, file.name))
                continue;
            file.path = PathOf(entry.name);
            m_entries.PushBack(std::move(file));
        }
        // Watching is optional: without a change source the scan still succeeds, and PollChanges
        // simply reports nothing.
        if (core::ChangeSource* watchable = fileSystem->Watchable())
        {
            m_watcher = watchable->Watcher();
            if (m_watcher)
                m_watcher->Watch(folder);
        }
        return ErrorCode::Ok;
    }

    // The first entry with this stage and name wins. The entry point is always "main", and it is
    // set even if the read then fails.
    bool ShaderSourceCatalog::Load(StringView name, u32 stage, WideString& source, WideString& entryPoint)
    {
        for (const ShaderSourceFile& file : m_entries)
        {
            if (file.stage != stage || !(file.name == name))
                continue;
            entryPoint = WideString("main");
            return ReadFile(file.path, source);
        }
        return false;
    }

    void ShaderSourceCatalog::AddUnique(Array<WideString>& names, const WideString& name)
    {
        for (const WideString& existing : names)
            if (existing == name)
                return;
        names.PushBack(name);
    }

    void ShaderSourceCatalog::ListShaders(Array<WideString>& names)
    {
        // One shader can have a file for each stage, so "sky.vs.hlsl" and "sky.ps.hlsl" list "sky"
        // once.
        for (const ShaderSourceFile& file : m_entries)
            AddUnique(names, file.name);
    }

    // Walks subfolders depth first. The folder argument is the path to list, while prefix is the
    // same place relative to the root, so results look like "lighting/brdf.hlsli" and can be
    // passed to LoadInclude. A folder that cannot be listed is skipped without an error.
    void ShaderSourceCatalog::ListIncludesIn(const WideString& folder, const WideString& prefix, u32 depth,
                                             Array<WideString>& paths)
    {
        Array<core::DirectoryEntry> listed;
        if (m_fileSystem->Lister()->List(folder, listed) != ErrorCode::Ok)
            return;
        for (const core::DirectoryEntry& entry : listed)
        {
            WideString relative(prefix);
            relative.Append(entry.name);
            if (entry.isDirectory)
            {
                // Bounds the recursion, so very deep or cyclic folder trees come to an end.
                if (depth < kMaxIncludeFolderDepth)
                {
                    WideString child(folder);
                    if (!child.IsEmpty())
                        child.AppendChar('/');
                    child.Append(entry.name);
                    relative.AppendChar('/');
                    ListIncludesIn(child, relative, depth + 1, paths);
                }
            }
            else if (StringView(entry.name).EndsWith(".hlsli"))
                paths.PushBack(std::move(relative));
        }
    }

    void ShaderSourceCatalog::ListIncludes(Array<WideString>& paths)
    {
        if (m_fileSystem == nullptr || m_fileSystem->Lister() == nullptr)
            return;
        ListIncludesIn(m_root, WideString(), 0, paths);
    }

    // Adds to names without clearing it and returns whether a change touched a known shader.
    bool ShaderSourceCatalog::PollChanges(Array<WideString>& names)
    {
        if (m_watcher == nullptr)
            return false;
        // Only every kPollDivisor-th call asks the watcher; the calls between return false at
        // once, so a change can be noticed a few calls late.
        if (++m_pollCounter < kPollDivisor)
            return false;
        m_pollCounter = 0;
        Array<WideString> changed;
        m_watcher->Poll(changed);
        bool matched = false;
        for (const WideString& path : changed)
        {
            if (StringView(path).EndsWith(".hlsli"))
            {
                // Which shader uses which include is not recorded, so a changed include marks all
                // shaders as changed.
                for (const ShaderSourceFile& file : m_entries)
                {
                    AddUnique(names, file.name);
                    matched = true;
                }
                continue;
            }
            for (const ShaderSourceFile& file : m_entries)
                if (file.path == path)
                {
                    AddUnique(names, file.name);
                    matched = true;
                    break;
                }
        }
        return matched;
    }

    bool ShaderSourceCatalog::LoadInclude(StringView path, WideString& text)
    {
        // Include names come from shader text: they may not climb out of the data root.
        if (m_fileSystem == nullptr || path.IsEmpty() || !IsConfinedIncludeName(path))
            return false;
        // The root folder is tried first, then the name as given. With an empty root both are the
        // same path, so the second attempt is skipped.
        WideString candidate = PathOf(path);
        if (m_fileSystem->Exists(candidate) && ReadFile(candidate, text))
            return true;
        if (candidate == path)
            return false;
        return m_fileSystem->Exists(path) && ReadFile(path, text);
    }

    WideString ShaderSourceCatalog::PathOf(StringView name) const
    {
        if (m_root.IsEmpty())
            return WideString(name);
        WideString path(m_root);
        path.AppendChar('/');
        path.Append(name);
        return path;
    }

    // Sets text only after the whole file has been read; a missing file, a negative size or a
    // short read leaves it unchanged. An empty file succeeds with empty text.
    bool ShaderSourceCatalog::ReadFile(StringView path, WideString& text)
    {
        if (m_fileSystem == nullptr)
            return false;
        core::UniquePtr<core::Stream> stream = m_fileSystem->Open(path, core::FileMode::Read);
        if (!stream)
            return false;
        const i64 size = stream->Size();
        if (size < 0)
            return false;
        Array<char> buffer(m_allocator);
        buffer.Resize(static_cast<usize>(size));
        if (size != 0 && stream->Read(buffer.Data(), static_cast<u64>(size)) != static_cast<u64>(size))
            return false;
        text = WideString(StringView(buffer.Data(), buffer.Size()));
        return true;
    }
} // namespace shaders
