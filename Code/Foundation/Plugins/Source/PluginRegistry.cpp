/*
 * Decides which plugins of a project list run in this host and loads them. Services and plugin
 * entries are added first; Resolve then filters the list by platform, manifest, built parts and
 * capabilities, drops plugins with unmet dependencies, orders the rest and loads their parts
 * through m_partHost. Each loaded plugin has a context in m_contexts, which its parts receive and
 * which must outlive them. A plugin that fails does not stop the others: its id and the first
 * reason go into the result.
 */
#include "Plugins/PluginRegistry.h"

#include "Core/IO/Stream.h"

#include <cstring>
#include <utility>

namespace plugins
{
    namespace
    {
        // Skip means the plugin is simply not meant for this platform and is listed as skipped;
        // Refuse means the project asked for something impossible and is told why.
        enum class PlatformFit
        {
            Load,
            Skip,
            Refuse,
        };

        bool ContainsText(const core::Array<WideString>& texts, StringView text)
        {
            for (usize i = 0; i < texts.Size(); ++i)
            {
                if (texts[i] == text)
                    return true;
            }
            return false;
        }

        bool IsRefused(const PluginResolveResult& result, StringView id)
        {
            for (usize i = 0; i < result.refused.Size(); ++i)
            {
                if (result.refused[i].id == id)
                    return true;
            }
            return false;
        }

        // The first reason of an id stands.
        void Refuse(PluginResolveResult& result, StringView id, WideString reason)
        {
            if (IsRefused(result, id))
                return;
            PluginRefusal& refusal = result.refused.EmplaceBack();
            refusal.id = WideString(id);
            refusal.reason = std::move(reason);
        }

        // An empty platform list in the project means wherever the plugin supports it, so an
        // unsupported platform is only a skip. Naming a platform that the manifest lacks is a
        // contradiction and is refused, and a platform the project does not name is skipped even
        // if the plugin supports it.
        PlatformFit FitOf(const ProjectPluginEntry& projectEntry, const PluginManifest& manifest, StringView platform)
        {
            bool supported = manifest.FindPlatform(platform) != nullptr;
            if (projectEntry.platforms.IsEmpty())
                return supported ? PlatformFit::Load : PlatformFit::Skip;
            if (ContainsText(projectEntry.platforms, platform))
                return supported ? PlatformFit::Load : PlatformFit::Refuse;
            return PlatformFit::Skip;
        }
    } // namespace

    // A plugin that passed acceptance, with its project list entry.
    struct PluginRegistry::Accepted
    {
        // Both pointers are borrowed, one from m_entries and one from the caller's project list,
        // so an Accepted is only good within one Resolve.
        const PluginEntry* entry;
        const ProjectPluginEntry* project;

        const PluginManifest& Manifest() const { return *entry->manifest; }
    };

    PluginRegistry::PluginRegistry(core::Allocator* allocator, core::SubsystemRegistry* subsystems,
                                   PluginHostKind hostKind, StringView engineVersion, StringView platformName,
                                   StringView libraryFolder)
        : m_allocator(allocator), m_subsystems(subsystems), m_hostKind(hostKind),
          m_engineVersion(engineVersion, allocator), m_platform(platformName, allocator), m_services(allocator),
          m_entries(allocator), m_contexts(allocator), m_loadedIds(allocator)
    {
        m_partHost.SetLibraryFolder(libraryFolder);
    }

    // Unloads explicitly so that the parts can still use their contexts and services, whatever
    // order the members are destroyed in.
    PluginRegistry::~PluginRegistry()
    {
        UnloadAll(true);
    }

    bool PluginRegistry::AddService(u64 typeId, void* service)
    {
        // Contexts hold a span over m_services, and adding an element could move the array under
        // them, so services are closed once a context exists.
        if (!m_loadedIds.IsEmpty() || !m_contexts.IsEmpty())
            return false;
        for (usize i = 0; i < m_services.Size(); ++i)
        {
            if (m_services[i].typeId == typeId)
            {
                // A second service of the same type id replaces the first, which keeps the ids
                // unique for FindService.
                m_services[i].service = service;
                return true;
            }
        }
        m_services.PushBack(PluginService{typeId, service});
        return true;
    }

    // A null manifest is ignored. The libraries are only noted here; nothing is loaded before
    // Resolve.
    void PluginRegistry::AddFolder(core::Ref<PluginManifest> manifest, core::Span<const PluginPartLibrary> libraries)
    {
        if (!manifest)
            return;
        PluginEntry entry;
        entry.manifest = std::move(manifest);
        for (const PluginPartLibrary& library : libraries)
            entry.libraries.PushBack(library);
        AddEntry(std::move(entry));
    }

    // Works as all or nothing: every manifest is parsed into a local array first, and one that is
    // missing or unreadable gives Internal with m_entries unchanged.
    core::ErrorCode PluginRegistry::AddLinkedManifests(core::Span<const LinkedPluginManifest> linked)
    {
        core::Array<PluginEntry> made;
        for (const LinkedPluginManifest& element : linked)
        {
            core::Ref<PluginManifest> manifest = core::MakeRef<PluginManifest>(m_allocator, m_allocator);
            if (!manifest || element.manifestXml == nullptr)
                return core::ErrorCode::Internal;
            core::MemoryStream stream;
            stream.Write(element.manifestXml, std::strlen(element.manifestXml));
            // Writing left the position at the end, so without the rewind the reader would find no
            // text.
            stream.Seek(0, core::SeekOrigin::Begin);
            if (ReadManifest(stream, *manifest) != core::ErrorCode::Ok)
                return core::ErrorCode::Internal;
            PluginEntry& entry = made.EmplaceBack();
            entry.manifest = std::move(manifest);
            for (usize i = 0; i < element.entryCount; ++i)
                entry.linkedParts.PushBack(element.entries[i]);
        }
        for (usize i = 0; i < made.Size(); ++i)
            AddEntry(std::move(made[i]));
        return core::ErrorCode::Ok;
    }

    // Keeps one entry for each plugin id. The first one added stays, except that an entry with
    // linked parts replaces one without them.
    void PluginRegistry::AddEntry(PluginEntry&& incoming)
    {
        PluginEntry entry = std::move(incoming);
        if (!entry.manifest)
            return;
        for (usize i = 0; i < m_entries.Size(); ++i)
        {
            PluginEntry& present = m_entries[i];
            if (present.manifest->id != entry.manifest->id)
                continue;
            if (present.linkedParts.IsEmpty() && !entry.linkedParts.IsEmpty())
            {
                // Manifest, linked parts and libraries are replaced together, so the manifest
                // always describes the parts beside it.
                present.manifest = std::move(entry.manifest);
                present.linkedParts = std::move(entry.linkedParts);
                present.libraries = std::move(entry.libraries);
            }
            return;
        }
        m_entries.PushBack(std::move(entry));
    }

    // Runs in four steps: acceptance in list order, dependency checks until nothing changes,
    // ordering, and loading. The cheap checks all come before the first part's code registers
    // anything, and the result is also kept in m_lastResult.
    PluginResolveResult PluginRegistry::Resolve(core::Span<const ProjectPluginEntry> projectList)
    {
        PluginResolveResult result;
        core::Array<Accepted> accepted;
        auto isAccepted = [&accepted](StringView id) {
            for (usize i = 0; i < accepted.Size(); ++i)
            {
                if (accepted[i].Manifest().id == id)
                    return true;
            }
            return false;
        };

        // Acceptance, in list order: the first entry of an id decides.
        for (const ProjectPluginEntry& projectEntry : projectList)
        {
            StringView id = projectEntry.id.View();
            // An id that already has an outcome, whether accepted, refused or skipped, ignores its
            // later entries in the list.
            if (isAccepted(id) || IsRefused(result, id) || ContainsText(result.skipped, id))
                continue;
            const PluginEntry* entry = FindEntry(id);
            if (entry == nullptr)
            {
                Refuse(result, id, WideString::Format("plugin '{}' is not in this build", id));
                continue;
            }
            const PluginManifest& manifest = *entry->manifest;
            // The platform is judged before the manifest is validated, so a plugin that is not
            // meant for this platform cannot cause an error on it.
            PlatformFit fit = FitOf(projectEntry, manifest, m_platform);
            if (fit == PlatformFit::Skip)
            {
                result.skipped.PushBack(WideString(id));
                continue;
            }
            if (fit == PlatformFit::Refuse)
            {
                Refuse(result, id,
                       WideString::Format("plugin '{}' is enabled on {}, which it does not support", id, m_platform));
                continue;
            }
            WideString message;
            if (!manifest.Validate(m_engineVersion, message))
            {
                Refuse(result, id, std::move(message));
                continue;
            }
            message = CheckPartsBuilt(*entry);
            if (!message.IsEmpty())
            {
                Refuse(result, id, std::move(message));
                continue;
            }
            const WideString* clashCapability = nullptr;
            const WideString* clashOwner = nullptr;
            // Only plugins accepted so far are compared, so of two plugins with the same
            // capability the one earlier in the list wins. The later one stays refused even if the
            // winner drops out in a later step.
            for (usize c = 0; c < manifest.provides.Size(); ++c)
            {
                for (usize a = 0; a < accepted.Size(); ++a)
                {
                    const PluginManifest& other = accepted[a].Manifest();
                    for (usize o = 0; o < other.provides.Size(); ++o)
                    {
                        if (other.provides[o] == manifest.provides[c])
                        {
                            clashCapability = &manifest.provides[c];
                            clashOwner = &other.id;
                        }
                    }
                }
            }
            if (clashCapability != nullptr)
            {
                Refuse(result, id,
                       WideString::Format("plugin '{}' provides '{}', which '{}' already provides", id,
                                          *clashCapability, *clashOwner));
                continue;
            }
            accepted.PushBack(Accepted{entry, &projectEntry});
        }

        // Dependencies: a refusal may break a plugin checked earlier, so each refusal starts over.
        for (bool again = true; again;)
        {
            // With a needing b and b needing a missing c, the first pass finds a in order and
            // refuses b; the second pass then refuses a because b is gone. Each restart has one
            // plugin fewer, so the loop ends.
            again = false;
            for (usize i = 0; i < accepted.Size(); ++i)
            {
                WideString reason = CheckDependencies(accepted[i].Manifest(), accepted, result);
                if (reason.IsEmpty())
                    continue;
                // The id is read from the accepted entry, so the refusal has to be written before
                // the entry is removed.
                Refuse(result, accepted[i].Manifest().id, std::move(reason));
                accepted.RemoveAt(i);
                again = true;
                break;
            }
        }

        // Order: dependencies first, independent plugins in list order; cycles are marked.
        core::Array<usize> order;
        core::Array<bool> placed;
        core::Array<bool> inCycle;
        core::Array<usize> stack;
        placed.Resize(accepted.Size(), false);
        inCycle.Resize(accepted.Size(), false);
        auto indexOf = [&accepted](StringView id) -> usize {
            for (usize i = 0; i < accepted.Size(); ++i)
            {
                if (accepted[i].Manifest().id == id)
                    return i;
            }
            return accepted.Size();
        };
        // Depth-first visit that appends a plugin to order only after its dependencies. The lambda
        // receives itself as an argument because it cannot otherwise call itself by name.
        auto visit = [&](auto& self, usize n) -> void {
            if (placed[n])
                return;
            // Meeting a plugin that is still on the stack closes a cycle, and only the plugins
            // from that point up belong to it. If d needs a, and a and b need each other, the
            // stack is d, a, b and the second a marks a and b but not d.
            for (usize s = 0; s < stack.Size(); ++s)
            {
                if (stack[s] != n)
                    continue;
                for (usize k = s; k < stack.Size(); ++k)
                    inCycle[stack[k]] = true;
                return;
            }
            stack.PushBack(n);
            const PluginManifest& manifest = accepted[n].Manifest();
            for (usize d = 0; d < manifest.dependsOn.Size(); ++d)
            {
                // indexOf gives the array's size for an id it does not find, so the test below
                // keeps that value from being used as an index.
                usize dependency = indexOf(manifest.dependsOn[d].id);
                if (dependency < accepted.Size())
                    self(self, dependency);
            }
            stack.PopBack();
            placed[n] = true;
            order.PushBack(n);
        };
        // Starting in list order keeps independent plugins as the project lists them. For app,
        // base, extra, where app needs base, the order becomes base, app, extra.
        for (usize i = 0; i < accepted.Size(); ++i)
            visit(visit, i);

        // Loading, in that order.
        for (usize o = 0; o < order.Size(); ++o)
        {
            const Accepted& plugin = accepted[order[o]];
            const PluginManifest& manifest = plugin.Manifest();
            // Plugins in a cycle are still in the order, so they are refused here, before any of
            // their parts is loaded.
            if (inCycle[order[o]])
            {
                Refuse(result, manifest.id, WideString::Format("plugin '{}' is in a dependency cycle", manifest.id));
                continue;
            }
            bool dependenciesLoaded = true;
            for (usize d = 0; d < manifest.dependsOn.Size() && dependenciesLoaded; ++d)
            {
                // A dependency can pass every check and still fail to load, or be part of a cycle,
                // so what counts here is that it really loaded. Because of the order, its own
                // attempt is already over.
                if (!ContainsText(m_loadedIds, manifest.dependsOn[d].id))
                {
                    Refuse(result, manifest.id,
                           WideString::Format("plugin '{}' needs '{}', which did not load", manifest.id,
                                              manifest.dependsOn[d].id));
                    dependenciesLoaded = false;
                }
            }
            if (!dependenciesLoaded)
                continue;
            WideString message = LoadParts(*plugin.entry, *plugin.project);
            if (!message.IsEmpty())
            {
                Refuse(result, manifest.id, std::move(message));
                continue;
            }
            // Recorded only after all parts are in, since later plugins rely on this list to mean
            // that a dependency is complete.
            m_loadedIds.PushBack(WideString(manifest.id.View(), m_allocator));
            result.loaded.PushBack(WideString(manifest.id.View()));
        }

        m_lastResult = result;
        return result;
    }

    // Returns the first unmet dependency as a text, or an empty text when all are met. It only
    // reads its arguments; Resolve does the refusing and repeats the check.
    WideString PluginRegistry::CheckDependencies(const PluginManifest& manifest, const core::Array<Accepted>& accepted,
                                                 const PluginResolveResult& result) const
    {
        for (usize d = 0; d < manifest.dependsOn.Size(); ++d)
        {
            const PluginDependency& dependency = manifest.dependsOn[d];
            const PluginManifest* other = nullptr;
            for (usize a = 0; a < accepted.Size() && other == nullptr; ++a)
            {
                if (accepted[a].Manifest().id == dependency.id)
                    other = &accepted[a].Manifest();
            }
            if (other == nullptr)
            {
                // The earlier refusals are consulted only for the wording, so the user learns
                // whether to fix the other plugin or to enable it. A skipped plugin counts as not
                // enabled.
                const char* format = IsRefused(result, dependency.id) ? "plugin '{}' needs '{}', which was refused"
                                                                      : "plugin '{}' needs '{}', which is not enabled";
                return WideString::Format(format, manifest.id, dependency.id);
            }
            std::optional<PluginVersion> have = PluginVersion::Parse(other->version);
            std::optional<PluginVersion> need = PluginVersion::Parse(dependency.version);
            // Compares against the dependency's manifest version: a need for 1.2 is met by 1.2.0
            // and by 2.0, but not by 1.1.9.
            if (!have || !need || !PluginVersion::IsAtLeast(*have, *need))
            {
                return WideString::Format("plugin '{}' needs '{}' {} or later; it is {}", manifest.id, dependency.id,
                                          dependency.version, other->version);
            }
        }
        return WideString();
    }

    // Only parts that this host loads have to exist, so a player does not mind a missing Editor
    // part. Finding an entry or a library is enough here; the library is not opened yet.
    WideString PluginRegistry::CheckPartsBuilt(const PluginEntry& entry) const
    {
        const PluginManifest& manifest = *entry.manifest;
        for (u32 k = 0; k < kPluginPartKindCount; ++k)
        {
            PluginPartKind kind = static_cast<PluginPartKind>(k);
            if (!HostLoadsPart(m_hostKind, kind) || !manifest.HasPart(kind))
                continue;
            if (entry.FindLinkedPart(kind) != nullptr || entry.FindLibrary(kind) != nullptr)
                continue;
            // An entry with linked parts came with the program, so building the project's plugins
            // would not supply the part; the other message gives that advice.
            if (!entry.linkedParts.IsEmpty())
                return WideString::Format("plugin '{}': its {} part is not in this build", manifest.id, PartKindName(kind));
            return WideString::Format("plugin '{}': its {} part is not built (no library of it; build the project's plugins)",
                                      manifest.id, PartKindName(kind));
        }
        return WideString();
    }

    // Loads all parts of one plugin for this host or none of them, and returns an empty text on
    // success. The context is made first because each part's Register receives it.
    WideString PluginRegistry::LoadParts(const PluginEntry& entry, const ProjectPluginEntry& projectEntry)
    {
        const PluginManifest& manifest = *entry.manifest;
        core::UniquePtr<PluginContext> made = core::MakeUnique<PluginContext>(m_allocator);
        if (!made)
            return WideString::Format("plugin '{}': its context could not be made", manifest.id);
        PluginContext* context = made.Get();
        context->hostKind = m_hostKind;
        context->subsystems = m_subsystems;
        context->id = WideString(manifest.id.View(), m_allocator);
        // A view of the registry's own array, not a copy, which is why AddService refuses changes
        // while contexts exist.
        context->services = core::Span<const PluginService>(m_services.Data(), m_services.Size());
        context->settings = projectEntry.settings;
        context->flag = 1;
        context->allocator = m_allocator;
        // Only the owning pointer moves into the array; the context keeps its address, so the raw
        // pointer taken above stays valid as m_contexts grows.
        m_contexts.PushBack(std::move(made));

        // Remembers how many parts were active before this plugin, so that a failure removes its
        // own parts and no other plugin's.
        usize mark = m_partHost.PartCount();
        for (u32 k = 0; k < kPluginPartKindCount; ++k)
        {
            PluginPartKind kind = static_cast<PluginPartKind>(k);
            if (!HostLoadsPart(m_hostKind, kind) || !manifest.HasPart(kind))
                continue;
            const PluginPartDescriptor* descriptor = entry.FindLinkedPart(kind);
            // All linked descriptors are checked before the first part registers, so a wrong one
            // costs no rollback, only the context. The id comparison catches an entry function
            // listed under another plugin.
            if (descriptor != nullptr &&
                (descriptor->pluginId == nullptr || manifest.id != StringView(descriptor->pluginId) ||
                 descriptor->Register == nullptr))
            {
                RemoveContext(context);
                return WideString::Format("plugin '{}': its {} part's entry is not this plugin's", manifest.id,
                                          PartKindName(kind));
            }
        }
        // Parts load in the order of their kinds, and UnloadFrom later takes them out in the
        // reverse order.
        for (u32 k = 0; k < kPluginPartKindCount; ++k)
        {
            PluginPartKind kind = static_cast<PluginPartKind>(k);
            if (!HostLoadsPart(m_hostKind, kind) || !manifest.HasPart(kind))
                continue;
            PartActivation activation;
            // A linked part is preferred to a library of the same kind, so the library is not
            // opened when both exist.
            if (const PluginPartDescriptor* descriptor = entry.FindLinkedPart(kind))
                activation = m_partHost.RegisterLinkedPart(descriptor, context);
            else if (const PluginPartLibrary* library = entry.FindLibrary(kind))
            {
                WideString entryName = MakePartEntryName(manifest.id, kind, m_allocator);
                activation = m_partHost.LoadLibraryPart(library->path, entryName, context);
            }
            else
                activation.error = WideString("is not built (no library of it; build the project's plugins)");
            if (!activation.Ok())
            {
                // The parts already in must go before the context, because their Unregister is
                // still given it.
                m_partHost.UnloadFrom(mark, true);
                RemoveContext(context);
                return WideString::Format("plugin '{}': its {} part {}", manifest.id, PartKindName(kind), activation.error);
            }
        }
        return WideString();
    }

    // Searches from the back, since the context being withdrawn is normally the newest one.
    void PluginRegistry::RemoveContext(PluginContext* context)
    {
        for (usize i = m_contexts.Size(); i > 0; --i)
        {
            if (m_contexts[i - 1].Get() == context)
            {
                m_contexts.RemoveAt(i - 1);
                return;
            }
        }
    }

    // Parts go first because Unregister uses the contexts. With freeLibraries false their code
    // stays in the process. Entries and services remain, and with contexts and loaded ids cleared,
    // AddService accepts services again.
    void PluginRegistry::UnloadAll(bool freeLibraries)
    {
        m_partHost.UnloadAll(freeLibraries);
        m_contexts.Clear();
        m_loadedIds.Clear();
        m_lastResult = PluginResolveResult();
    }

    // The pointer leads into m_entries, so it must not be kept across a later AddFolder or
    // AddLinkedManifests.
    const PluginEntry* PluginRegistry::FindEntry(StringView id) const
    {
        for (usize i = 0; i < m_entries.Size(); ++i)
        {
            if (m_entries[i].manifest->id == id)
                return &m_entries[i];
        }
        return nullptr;
    }

    // Finds the manifest of any added plugin, whether or not it was loaded.
    const PluginManifest* PluginRegistry::FindManifest(StringView id) const
    {
        const PluginEntry* entry = FindEntry(id);
        return entry != nullptr ? entry->manifest.Get() : nullptr;
    }

    bool PluginRegistry::IsLoaded(StringView id) const
    {
        return ContainsText(m_loadedIds, id);
    }

    // A context exists from the start of LoadParts, so a plugin can already be found here while
    // its parts register, before IsLoaded says yes.
    PluginContext* PluginRegistry::FindContext(StringView id) const
    {
        for (usize i = 0; i < m_contexts.Size(); ++i)
        {
            if (m_contexts[i]->id == id)
                return m_contexts[i].Get();
        }
        return nullptr;
    }

    // Null means either that the plugin has no context or that its context has no object.
    PluginObject* PluginRegistry::GetPluginObject(StringView id) const
    {
        PluginContext* context = FindContext(id);
        return context != nullptr ? context->Object() : nullptr;
    }

    // Without a context the answer is 1, the same value that LoadParts gives a new context.
    u8 PluginRegistry::ContextFlag(StringView id) const
    {
        PluginContext* context = FindContext(id);
        return context != nullptr ? context->flag : 1;
    }
} // namespace plugins
