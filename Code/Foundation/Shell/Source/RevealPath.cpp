/*
 * Turns a path into the folder a file browser should open: the path is first made absolute against
 * the working directory, and one that names an existing file is then cut back to its parent.
 */
#include "RevealPath.h"

#include "Core/Platform/Platform.h"

namespace shell::detail
{
    namespace
    {
        core::WideString Absolute(core::StringView path)
        {
            if (!path.IsEmpty() && path[0] == '/')
                return core::WideString(path);
            char directory[4096];
            usize length = platform::CurrentDirectory(directory, sizeof(directory));
            // Without a usable working directory the path is handed back as given, still relative.
            if (length == 0 || length >= sizeof(directory))
                return core::WideString(path);
            core::WideString result(core::StringView(directory, length));
            if (result.CStr()[result.Size() - 1] != '/')
                result.Append("/", 1);
            result.Append(path);
            return result;
        }

        // "/a/b/" gives "/a", "/a" gives "/", and a name without a slash gives "/" too.
        core::StringView ParentOf(core::StringView path)
        {
            usize end = path.Size();
            while (end > 1 && path[end - 1] == '/')
                --end;
            while (end > 0 && path[end - 1] != '/')
                --end;
            while (end > 1 && path[end - 1] == '/')
                --end;
            return end == 0 ? core::StringView("/") : path.SubStr(0, end);
        }
    } // namespace

    core::WideString RevealTarget(core::StringView path)
    {
        core::WideString target = Absolute(path);
        if (platform::FileExists(target.CStr()))
            return core::WideString(ParentOf(target.View()));
        return target;
    }
} // namespace shell::detail
