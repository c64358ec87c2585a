#pragma once
// The process-wide list of script languages in registration order: language id, display name,
// file extensions and the factory that makes the backend. Filled at start-up on the main thread.

#include "Script/ScriptBackend.h"

#include "Core/Function.h"

namespace script
{
    struct ScriptBackendInfo
    {
        using Factory = core::Function<core::Ref<ScriptBackend>(core::Allocator* allocator)>;

        core::WideString language;
        core::WideString displayName;
        // Without the leading dot.
        core::Array<core::WideString> extensions;
        Factory factory;
    };

    class ScriptBackendRegistry
    {
    public:
        static core::Array<ScriptBackendInfo>& Instance();
        // A language registered again keeps its position and takes the new names, extensions and
        // factory; a new one is appended.
        static void Register(ScriptBackendInfo&& info);
        // Byte-wise, case-sensitive; null when none.
        static const ScriptBackendInfo* FindByLanguage(core::StringView language);
        // The first entry in registration order listing the extension; null when none.
        static const ScriptBackendInfo* FindByExtension(core::StringView extension);
    };
} // namespace script
