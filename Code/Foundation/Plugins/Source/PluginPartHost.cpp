/*
 * Brings plugin parts into the process and takes them out again, newest first. Linked parts and
 * parts from shared libraries both end in Activate, which listens to the global type and factory
 * registries and to the added recorders while the part's Register runs, and so learns what has to
 * be withdrawn later. A part whose type id is already held is rolled back at once; the others are
 * kept in m_parts in order of activation. A part's recorded lists match m_recorders by index,
 * which is why recorder slots are never removed or reordered.
 */
#include "Plugins/PluginPartHost.h"

#include "Core/FileSystem/Path.h"
#include "Core/Log.h"
#include "Core/Platform/Platform.h"
#include "Core/Reflection/TypeRegistry.h"

#include <climits>
#include <cstdlib>

namespace plugins
{
    namespace
    {
        constexpr PluginLibraryCalls kPlatformCalls = {&platform::LoadLibrary, &platform::FindSymbol,
                                                       &platform::UnloadLibrary};

        // One type-id collision met while a part registered.
        struct TypeCollision
        {
            // Both pointers are read only while CollisionText builds its message, before the part
            // and any library behind it are taken out again.
            const core::TypeInfo* held;
            const core::TypeInfo* offered;
            u8 registry; // 0 the type registry, 1 the factory registry
        };

        bool Holds(const core::Array<u64>& ids, u64 id)
        {
            for (usize i = 0; i < ids.Size(); ++i)
            {
                if (ids[i] == id)
                    return true;
            }
            return false;
        }

        WideString FullName(const core::TypeInfo* type)
        {
            return WideString::Format("{}::{}", type->nameSpace, type->name);
        }

        // The real path of an existing file or folder, or false.
        bool RealPath(const WideString& path, WideString& out)
        {
            char buffer[PATH_MAX];
            // realpath resolves symbolic links and ".." and fails when the path does not exist, so
            // two results can be compared as plain text.
            if (::realpath(path.CStr(), buffer) == nullptr)
                return false;
            out = WideString(StringView(buffer));
            return true;
        }
    } // namespace

    // What the registry hooks book while one part registers.
    struct PluginPartHost::Booking
    {
        // Points at the local part inside Activate, so the listeners must be detached before that
        // part is moved away.
        LoadedPluginPart* part;
        core::Array<TypeCollision> collisions;

        static void TypeAdded(void* user, u64 id) { static_cast<Booking*>(user)->part->typeIds.PushBack(id); }
        static void FactoryAdded(void* user, u64 id) { static_cast<Booking*>(user)->part->factoryIds.PushBack(id); }
        static void TypeReplaced(void* user, const core::TypeInfo* held, const core::TypeInfo* offered)
        {
            static_cast<Booking*>(user)->collisions.PushBack(TypeCollision{held, offered, 0});
        }
        static void FactoryReplaced(void* user, const core::TypeInfo* held, const core::TypeInfo* offered)
        {
            static_cast<Booking*>(user)->collisions.PushBack(TypeCollision{held, offered, 1});
        }
    };

    PluginPartHost::PluginPartHost() : m_calls(kPlatformCalls) {}

    // Undo calls the recorders that are still added, so a recorder must either outlive the host or
    // be removed from it first.
    PluginPartHost::~PluginPartHost()
    {
        UnloadAll(true);
    }

    void PluginPartHost::SetLibraryFolder(StringView folder)
    {
        m_libraryFolder = WideString(folder);
    }

    // A null member falls back to the platform's call, so a caller can replace one function and
    // keep the other two.
    void PluginPartHost::SetLibraryCalls(const PluginLibraryCalls& calls)
    {
        m_calls.load = calls.load != nullptr ? calls.load : kPlatformCalls.load;
        m_calls.find = calls.find != nullptr ? calls.find : kPlatformCalls.find;
        m_calls.unload = calls.unload != nullptr ? calls.unload : kPlatformCalls.unload;
    }

    // The position in the array is the recorder's identity for the parts activated from now on.
    // Parts already active have no list for it.
    void PluginPartHost::AddRecorder(PluginRegistrationRecorder* recorder)
    {
        if (recorder != nullptr)
            m_recorders.PushBack(recorder);
    }

    void PluginPartHost::RemoveRecorder(PluginRegistrationRecorder* recorder)
    {
        if (recorder == nullptr)
            return;
        for (usize index = 0; index < m_recorders.Size(); ++index)
        {
            if (m_recorders[index] != recorder)
                continue;
            // Its items live in code that may be unloaded later: withdraw them while the recorder
            // is still known, newest first.
            for (usize p = m_parts.Size(); p > 0; --p)
            {
                LoadedPluginPart& part = m_parts[p - 1];
                // This part was activated before the recorder was added: with one list and index 1
                // there is nothing of it to withdraw.
                if (index >= part.recorded.Size())
                    continue;
                core::Array<u64>& items = part.recorded[index];
                for (usize i = items.Size(); i > 0; --i)
                    recorder->Undo(items[i - 1]);
                items.Clear();
            }
            // The slot is emptied, not removed. With recorders A and B, removing slot 0 would move
            // B there, and B would then be asked to undo the items booked for A.
            m_recorders[index] = nullptr;
            return;
        }
    }

    // The descriptor and its Register must not be null, since Activate uses both without a test.
    // No library is set, so nothing is freed when the part goes.
    PartActivation PluginPartHost::RegisterLinkedPart(const PluginPartDescriptor* descriptor, PluginContext* context)
    {
        LoadedPluginPart part;
        part.descriptor = descriptor;
        part.context = context;
        return Activate(std::move(part));
    }

    // Has three outcomes: true with a canonical path for an existing file under the folder, true
    // with an empty path for one that does not exist, and false for a bare name, an unset or
    // missing folder, or a file that resolves elsewhere.
    bool PluginPartHost::ResolveLibraryPath(StringView path, WideString& canonical) const
    {
        canonical = WideString();
        bool hasSeparator = false;
        for (char c : path)
            hasSeparator = hasSeparator || c == '/';
        // A bare name would make the system search its own library folders.
        if (!hasSeparator || m_libraryFolder.IsEmpty())
            return false;
        WideString folder;
        if (!RealPath(m_libraryFolder, folder))
            return false;
        WideString full = path.Data()[0] == '/' ? WideString(path) : core::JoinPath(m_libraryFolder, path, core::DefaultAllocator());
        if (!RealPath(full, canonical))
        {
            // Missing: nothing to load, and nothing outside the folder was touched.
            canonical = WideString();
            return true;
        }
        StringView inside = canonical.View();
        // A matching prefix is not enough: with folder "/proj", the path "/project/a.so" also
        // starts with it, but its next character is 'e' and not a slash. The root folder already
        // ends in a slash, so it skips that test.
        bool under = inside.Size() > folder.Size() && inside.SubStr(0, folder.Size()) == folder.View() &&
                     (folder.View() == StringView("/") || inside.Data()[folder.Size()] == '/');
        if (!under)
            canonical = WideString();
        return under;
    }

    // Until Activate takes the handle over, each failure after the load has to unload the library
    // itself.
    PartActivation PluginPartHost::LoadLibraryPart(StringView path, StringView entryName, PluginContext* context)
    {
        PartActivation result;
        WideString canonical;
        if (!ResolveLibraryPath(path, canonical))
        {
            result.error = WideString::Format("did not load from '{}' (not inside the project folder)", path);
            return result;
        }
        // An empty path means the file is missing, so the loader is not called and the plain "did
        // not load" message follows.
        void* library = canonical.IsEmpty() ? nullptr : m_calls.load(canonical.CStr());
        if (library == nullptr)
        {
            result.error = WideString::Format("did not load from '{}'", path);
            return result;
        }
        WideString name(entryName);
        void* symbol = m_calls.find(library, name.CStr());
        if (symbol == nullptr)
        {
            m_calls.unload(library);
            result.error = WideString::Format("did not load from '{}' (no entry {})", path, entryName);
            return result;
        }
        PluginPartEntry entry = reinterpret_cast<PluginPartEntry>(symbol);
        const PluginPartDescriptor* descriptor = entry();
        // The message is made from path alone, so it can be written after the unload; the
        // descriptor must not be touched any more by then.
        if (descriptor == nullptr || descriptor->Register == nullptr)
        {
            m_calls.unload(library);
            result.error = WideString::Format("did not load from '{}' (its entry gave no part)", path);
            return result;
        }
        LoadedPluginPart part;
        part.descriptor = descriptor;
        part.context = context;
        // From here the part owns the handle. If activation fails, Activate unloads the library,
        // so a second unload here would be one too many.
        part.library = library;
        result = Activate(std::move(part));
        if (result.Ok())
        {
            core::Log(core::LogLevel::Info, "Plugins", "plugin '{}': {} part loaded from '{}'",
                      context != nullptr ? context->Id() : StringView(), PartKindName(descriptor->kind), canonical);
        }
        return result;
    }

    // Registers one part and either keeps it in m_parts or leaves nothing of it behind. The error
    // of a failed activation is worded to follow "its Engine part" in the caller's message.
    PartActivation PluginPartHost::Activate(LoadedPluginPart&& incoming)
    {
        LoadedPluginPart part = std::move(incoming);
        incoming.library = nullptr;
        Booking booking{&part, {}};
        core::TypeRegistry& types = core::TypeRegistry::Get();
        core::FactoryRegistry& factories = core::FactoryRegistry::Get();
        types.SetAddListener(&Booking::TypeAdded, &booking);
        factories.SetAddListener(&Booking::FactoryAdded, &booking);
        types.SetReplaceListener(&Booking::TypeReplaced, &booking);
        factories.SetReplaceListener(&Booking::FactoryReplaced, &booking);

        part.recorded.Clear();
        // Every slot gets a list, even an emptied one, to keep the indexes in step. All lists are
        // made before the next loop hands out their addresses, because growing the array could
        // move them.
        for (usize i = 0; i < m_recorders.Size(); ++i)
            part.recorded.EmplaceBack();
        for (usize i = 0; i < m_recorders.Size(); ++i)
        {
            if (m_recorders[i] != nullptr)
                m_recorders[i]->BeginRecording(&part.recorded[i]);
        }
        part.descriptor->Register(part.context);
        // Recordings are closed in the reverse of the order in which they were opened.
        for (usize i = m_recorders.Size(); i > 0; --i)
        {
            if (m_recorders[i - 1] != nullptr)
                m_recorders[i - 1]->EndRecording();
        }

        // The listeners hold the address of the local booking, so a registration made after this
        // function returns would write through a dead pointer if they stayed set.
        types.SetAddListener(nullptr, nullptr);
        factories.SetAddListener(nullptr, nullptr);
        types.SetReplaceListener(nullptr, nullptr);
        factories.SetReplaceListener(nullptr, nullptr);

        PartActivation result;
        if (!booking.collisions.IsEmpty())
        {
            const TypeCollision& first = booking.collisions[0];
            // The text is built before the rollback, because finding the owner needs the part's
            // booked ids and the type names may live in the library about to be unloaded.
            result.error = CollisionText(part, first.held, first.offered, first.registry);
            if (part.descriptor->Unregister != nullptr)
                part.descriptor->Unregister(part.context);
            Undo(part);
            Destroy(part, true);
            return result;
        }
        result.descriptor = part.descriptor;
        m_parts.PushBack(std::move(part));
        return result;
    }

    // Names the holder of the id: this part itself, another active plugin part, or, when no part
    // has booked it, the engine. A clash can read: registers type 'demo::Lamp', whose id the
    // engine's type 'demo::Light' holds.
    WideString PluginPartHost::CollisionText(const LoadedPluginPart& part, const core::TypeInfo* held,
                                             const core::TypeInfo* offered, u8 registry) const
    {
        u64 id = held->id;
        WideString owner("the engine's");
        if (Holds(registry == 0 ? part.typeIds : part.factoryIds, id))
            owner = WideString("its own");
        else
        {
            for (usize i = 0; i < m_parts.Size(); ++i)
            {
                const LoadedPluginPart& other = m_parts[i];
                if (Holds(registry == 0 ? other.typeIds : other.factoryIds, id))
                {
                    owner = WideString::Format("plugin '{}''s", other.context != nullptr ? other.context->Id() : StringView());
                    break;
                }
            }
        }
        return WideString::Format("registers type '{}', whose id {} type '{}' holds", FullName(offered), owner,
                                  FullName(held));
    }

    // Withdraws in the reverse of registration order: the recorders' items, then factories, then
    // types. The lists are emptied, so a second call finds nothing to do.
    void PluginPartHost::Undo(LoadedPluginPart& part)
    {
        for (usize index = part.recorded.Size(); index > 0; --index)
        {
            core::Array<u64>& items = part.recorded[index - 1];
            // The recorder is null when it has been removed; RemoveRecorder already withdrew its
            // items from the active parts.
            PluginRegistrationRecorder* recorder = index - 1 < m_recorders.Size() ? m_recorders[index - 1] : nullptr;
            if (recorder != nullptr)
            {
                for (usize i = items.Size(); i > 0; --i)
                    recorder->Undo(items[i - 1]);
            }
            items.Clear();
        }
        core::FactoryRegistry& factories = core::FactoryRegistry::Get();
        for (usize i = part.factoryIds.Size(); i > 0; --i)
            factories.Unregister(part.factoryIds[i - 1]);
        core::TypeRegistry& types = core::TypeRegistry::Get();
        for (usize i = part.typeIds.Size(); i > 0; --i)
            types.Unregister(part.typeIds[i - 1]);
        part.factoryIds.Clear();
        part.typeIds.Clear();
    }

    // With freeLibrary false the handle is only forgotten, and the library's code stays in the
    // process.
    void PluginPartHost::Destroy(LoadedPluginPart& part, bool freeLibrary)
    {
        if (part.library != nullptr && freeLibrary)
            m_calls.unload(part.library);
        part.library = nullptr;
    }

    // The mark is an earlier part count. With mark 3 and five parts, the fifth goes first and then
    // the fourth, so a part is gone before those it may build on.
    void PluginPartHost::UnloadFrom(usize mark, bool freeLibraries)
    {
        while (m_parts.Size() > mark)
        {
            // The descriptor and the registered items may live in the library, so Unregister and
            // Undo must both come before Destroy.
            LoadedPluginPart& part = m_parts.Back();
            if (part.descriptor->Unregister != nullptr)
                part.descriptor->Unregister(part.context);
            Undo(part);
            Destroy(part, freeLibraries);
            m_parts.PopBack();
        }
    }

    void PluginPartHost::UnloadAll(bool freeLibraries)
    {
        UnloadFrom(0, freeLibraries);
    }

    // Gives an empty text when no active part booked the id, as for an engine type, and also when
    // the booking part has no context.
    StringView PluginPartHost::TypeOwner(u64 typeId) const
    {
        for (usize i = 0; i < m_parts.Size(); ++i)
        {
            if (Holds(m_parts[i].typeIds, typeId) && m_parts[i].context != nullptr)
                return m_parts[i].context->Id();
        }
        return StringView();
    }

    // Appends to out without clearing it, in order of activation, across all parts of the plugin.
    void PluginPartHost::TypesOf(StringView pluginId, core::Array<u64>& out) const
    {
        for (usize i = 0; i < m_parts.Size(); ++i)
        {
            const LoadedPluginPart& part = m_parts[i];
            if (part.context == nullptr || part.context->Id() != pluginId)
                continue;
            for (usize t = 0; t < part.typeIds.Size(); ++t)
                out.PushBack(part.typeIds[t]);
        }
    }
} // namespace plugins
