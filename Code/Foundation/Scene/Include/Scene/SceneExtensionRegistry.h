#pragma once
// The process-wide registry of scene extensions that arrive at run time: entries added and
// removed while scenes live, reaching the live scenes through the host (the scene subsystem).

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

namespace scene
{
    class Scene;

    // One run-time extension (plain data, copied into the registry).
    struct SceneExtensionEntry
    {
        core::StringView name;
        // Gives one scene what the extension adds (required).
        void (*attach)(Scene* scene) = nullptr;
        // Run once when the entry is added, and by NotifyAll; or null.
        void (*init)() = nullptr;
        // Not 0: the type id of the scene system the extension attaches, which Remove takes out.
        u64 key = 0;
    };

    // A per-scene action with its context.
    using SceneAction = void (*)(void* context, Scene* scene);
    // Calls the action for every live scene.
    using SceneHostFunction = void (*)(void* hostData, SceneAction action, void* actionContext);
    // Runs after a newly added entry attached to a live scene.
    using SceneAfterAttachFunction = void (*)(void* data, Scene* scene);
    // Told the key of every accepted entry.
    using SceneAddedFunction = void (*)(void* data, u64 key);

    class SceneExtensionRegistry
    {
    public:
        // The registry, made on first use; lives until exit.
        static SceneExtensionRegistry& Instance();

        // Appends the entry, runs its init, attaches it to every live scene and tells the observer;
        // a key of 0, a missing attach or a known key are refused without a trace.
        void Add(const SceneExtensionEntry& entry);
        // Takes the key's system out of every live scene, then the entry; returns the entry count.
        u64 Remove(u64 key);
        bool Contains(u64 key) const;
        // Every entry's attach with the scene, in order.
        void ApplyTo(Scene* scene) const;
        // Every entry's init, in order.
        void NotifyAll() const;
        u64 Count() const { return m_entries.Size(); }

        // Hooks; null clears.
        void SetHost(SceneHostFunction host, void* hostData);
        void SetAfterAttach(SceneAfterAttachFunction afterAttach, void* data);
        void SetAddedListener(SceneAddedFunction onAdded, void* data);
        SceneHostFunction Host() const { return m_host; }
        void* HostData() const { return m_hostData; }
        // host(hostData, action, context) when a host is installed.
        void CallHost(SceneAction action, void* context) const;

    private:
        SceneExtensionRegistry() = default;

        core::Array<SceneExtensionEntry> m_entries;
        SceneHostFunction m_host = nullptr;
        void* m_hostData = nullptr;
        SceneAfterAttachFunction m_afterAttach = nullptr;
        void* m_afterAttachData = nullptr;
        SceneAddedFunction m_onAdded = nullptr;
        void* m_onAddedData = nullptr;
    };
} // namespace scene
