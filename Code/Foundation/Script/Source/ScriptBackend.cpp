/*
 * Holds the language-neutral side of scripting: default behaviour that a context or backend falls
 * back on, and two process-wide lists, one of backend descriptions and one of delegate signature
 * texts. Both lists are function-local statics, built on first use, so code that registers during
 * static initialisation finds them ready. Registration avoids duplicates, and lookups hand out
 * pointers or spans into the list itself, not copies.
 */
#include "Script/ScriptBackend.h"
#include "Script/ScriptBackendRegistry.h"

namespace script
{
    // Every entry ends in a newline, so a last line without one, such as a trailing comment,
    // cannot run into the next entry: sources "a" and "b" become "a\nb\n". Line numbers in the
    // joined text run on across entries.
    core::ErrorCode ScriptContext::LoadSources(core::Span<const ScriptSourceEntry> entries, core::StringView moduleName)
    {
        core::WideString joined(core::DefaultAllocator());
        for (const ScriptSourceEntry& entry : entries)
        {
            joined.Append(entry.source);
            joined.Append("\n");
        }
        return LoadSource(joined.View(), moduleName, core::Span<const ScriptInclude>());
    }

    core::ErrorCode ScriptContext::LoadBytecode(ScriptBytecode&)
    {
        return core::ErrorCode::NotSupported;
    }

    core::Result<core::Ref<ScriptBytecode>> ScriptBackend::CompileToBytecode(core::StringView, core::StringView)
    {
        return core::ErrorCode::NotSupported;
    }

    core::WideString ScriptBackend::JoinLines(core::Span<const core::StringView> lines)
    {
        core::WideString joined(core::DefaultAllocator());
        for (const core::StringView& line : lines)
        {
            joined.Append(line);
            joined.Append("\n");
        }
        return joined;
    }

    // Runs the destructor by hand and then returns the memory to its allocator; with no allocator
    // the object is destroyed but not freed. The reset at the end makes a second call do nothing.
    void DestroyDebugger(OwnedDebugger& owned)
    {
        if (owned.debugger != nullptr)
        {
            owned.debugger->~ScriptDebugger();
            if (owned.allocator != nullptr)
                owned.allocator->Free(owned.debugger);
        }
        owned = OwnedDebugger{};
    }

    namespace
    {
        core::Array<core::WideString>& SignatureList()
        {
            static core::Array<core::WideString> list(core::DefaultAllocator());
            return list;
        }
    } // namespace

    void RegisterScriptDelegateSignature(core::StringView text)
    {
        core::Array<core::WideString>& list = SignatureList();
        for (const core::WideString& known : list)
        {
            if (known.View() == text)
                return;
        }
        list.PushBack(core::WideString(text, core::DefaultAllocator()));
    }

    // The span views the list's own storage, so a later registration that grows the list can leave
    // it dangling; fetch it again instead of keeping it.
    core::Span<const core::WideString> ScriptDelegateSignatures()
    {
        const core::Array<core::WideString>& list = SignatureList();
        return core::Span<const core::WideString>(list.Data(), list.Size());
    }

    core::Array<ScriptBackendInfo>& ScriptBackendRegistry::Instance()
    {
        static core::Array<ScriptBackendInfo> registry(core::DefaultAllocator());
        return registry;
    }

    void ScriptBackendRegistry::Register(ScriptBackendInfo&& info)
    {
        ScriptBackendInfo incoming = std::move(info);
        for (ScriptBackendInfo& entry : Instance())
        {
            if (entry.language.View() == incoming.language.View())
            {
                // A known language keeps its slot and address, so pointers from earlier lookups
                // see the new data. The old factory is released before the new fields arrive.
                entry.factory = ScriptBackendInfo::Factory();
                entry.displayName = std::move(incoming.displayName);
                entry.extensions = std::move(incoming.extensions);
                entry.factory = std::move(incoming.factory);
                return;
            }
        }
        Instance().PushBack(std::move(incoming));
    }

    const ScriptBackendInfo* ScriptBackendRegistry::FindByLanguage(core::StringView language)
    {
        for (const ScriptBackendInfo& entry : Instance())
        {
            if (entry.language.View() == language)
                return &entry;
        }
        return nullptr;
    }

    // Entries are searched in registration order, so when two languages list the same extension
    // the one registered first wins.
    const ScriptBackendInfo* ScriptBackendRegistry::FindByExtension(core::StringView extension)
    {
        for (const ScriptBackendInfo& entry : Instance())
        {
            for (const core::WideString& known : entry.extensions)
            {
                if (known.View() == extension)
                    return &entry;
            }
        }
        return nullptr;
    }
} // namespace script
