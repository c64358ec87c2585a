#include "Player/PlayerPaths.h"

#include "Core/Containers/Array.h"
#include "Core/FileSystem/FileSystem.h"
#include "Core/FileSystem/Path.h"
#include "Core/FileSystem/PackFileSystem.h"
#include "Core/IO/Stream.h"
#include "Core/Platform/Platform.h"
#include "Project/ProjectSettings.h"
#include "Xml/Nodes.h"
#include "Xml/ParseStatus.h"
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
        WideString problem;
        return ReadProjectSettingsFile(fs, settings, fileName, problem);
    }

    core::ErrorCode ReadProjectSettingsFile(core::FileSystem& fs, project::ProjectSettings& settings, StringView fileName,
                                            WideString& problem)
    {
        problem.Clear();
        core::UniquePtr<core::Stream> stream = fs.Open(fileName, core::FileMode::Read);
        if (!stream)
            return core::ErrorCode::NotFound;
        core::Allocator* allocator = core::DefaultAllocator();
        i64 size = stream->Size();
        core::Array<char> text(allocator);
        if (size > 0)
        {
            text.Resize(static_cast<usize>(size));
            u64 read = stream->Read(text.Data(), static_cast<u64>(size));
            if (read != static_cast<u64>(size))
                size = -1;
        }
        if (size < 0)
        {
            problem = WideString("the file could not be read whole");
            return core::ErrorCode::Internal;
        }
        xml::Document document(allocator);
        const xml::ParseStatus parsed = document.Parse(StringView(text.Data(), text.Size()));
        if (parsed != xml::ParseStatus::Ok)
        {
            problem = WideString::Format("it is not well-formed XML ({})", xml::StatusText(parsed));
            return core::ErrorCode::Internal;
        }
        xml::XmlSerializer serializer(static_cast<const xml::Document&>(document));
        serializer.DataVersions(*settings.GetType());
        settings.Serialize(serializer);
        serializer.PopDataVersions();
        if (serializer.Ok())
            return core::ErrorCode::Ok;
        serializer.Location(problem);
        return serializer.Error();
    }
} // namespace player
