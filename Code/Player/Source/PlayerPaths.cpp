#include "Player/PlayerPaths.h"

#include "Core/Containers/Array.h"
#include "Core/FileSystem/FileSystem.h"
#include "Core/FileSystem/Path.h"
#include "Core/FileSystem/PackFileSystem.h"
#include "Core/IO/Stream.h"
#include "Core/Platform/Platform.h"
#include "Project/ProjectSettings.h"
#include "Xml/Nodes.h"
#include "Xml/XmlSerializer.h"

namespace player
{
    namespace
    {
        constexpr usize kPathBufferSize = 4096;
    } // namespace

    WideString UserDataPathFrom(StringView base, StringView folder)
    {
        if (base.IsEmpty() || base.Size() >= kUserDataBaseLimit)
            return WideString(folder);
        return core::JoinPath(base, folder, core::DefaultAllocator());
    }

    WideString UserDataPath(StringView folder)
    {
        char buffer[kPathBufferSize];
        usize length = platform::LocalAppDataDirectory(buffer, sizeof(buffer));
        // A value that did not fit is as unusable as one that is too long.
        if (length == 0 || length >= sizeof(buffer))
            return UserDataPathFrom(StringView(), folder);
        return UserDataPathFrom(StringView(buffer, length), folder);
    }

    WideString ExecutablePath()
    {
        char buffer[kPathBufferSize];
        usize length = platform::ExecutablePath(buffer, sizeof(buffer));
        if (length == 0 || length >= sizeof(buffer))
            return WideString();
        return WideString(StringView(buffer, length));
    }

    core::ErrorCode ReadProjectSettingsFile(core::FileSystem& fs, project::ProjectSettings& settings, StringView fileName)
    {
        core::UniquePtr<core::Stream> stream = fs.Open(fileName, core::FileMode::Read);
        if (!stream)
            return core::ErrorCode::NotFound;
        core::Allocator* allocator = core::DefaultAllocator();
        i64 size = stream->Size();
        if (size < 0)
            return core::ErrorCode::Internal;
        core::Array<char> text(allocator);
        if (size > 0)
        {
            text.Resize(static_cast<usize>(size));
            u64 read = stream->Read(text.Data(), static_cast<u64>(size));
            if (read != static_cast<u64>(size))
                return core::ErrorCode::Internal;
        }
        xml::Document document(allocator);
        if (document.Parse(StringView(text.Data(), text.Size())) != xml::ParseStatus::Ok)
            return core::ErrorCode::Internal;
        xml::XmlSerializer serializer(static_cast<const xml::Document&>(document));
        serializer.DataVersions(*settings.GetType());
        settings.Serialize(serializer);
        serializer.PopDataVersions();
        return serializer.Ok() ? core::ErrorCode::Ok : serializer.Error();
    }
} // namespace player
