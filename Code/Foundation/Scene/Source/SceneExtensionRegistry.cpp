/*
 * Keeps one shared list of scene extensions and brings scenes in line with it. Add and Remove
 * change the list and pass an action with its context to the installed host, which is expected to
 * run it on scenes; without a host only the list changes. ApplyTo attaches the stored entries to a
 * single scene, and NotifyAll repeats their init calls.
 */
#include "Scene/SceneExtensionRegistry.h"

#include "Scene/Scene.h"

namespace scene
{
    namespace
    {
        struct AttachContext
        {
            // Borrowed from the caller of Add, so it is valid only until Add returns.
            const SceneExtensionEntry* entry;
            SceneAfterAttachFunction afterAttach;
            void* afterAttachData;
        };

        void AttachToScene(void* context, Scene* scene)
        {
            auto* attach = static_cast<AttachContext*>(context);
            attach->entry->attach(scene);
            if (attach->afterAttach != nullptr)
                attach->afterAttach(attach->afterAttachData, scene);
        }

        // The context is a pointer to the entry key, which doubles as the id of the system to
        // remove.
        void RemoveFromScene(void* context, Scene* scene) { scene->RemoveSystem(*static_cast<const u64*>(context)); }
    } // namespace

    SceneExtensionRegistry& SceneExtensionRegistry::Instance()
    {
        static SceneExtensionRegistry registry;
        return registry;
    }

    // Ignores a zero key, a missing attach function and a key already stored; in those cases the
    // listener is not called either.
    void SceneExtensionRegistry::Add(const SceneExtensionEntry& entry)
    {
        if (entry.key == 0 || entry.attach == nullptr || Contains(entry.key))
            return;
        m_entries.PushBack(entry);
        if (entry.init != nullptr)
            entry.init();
        AttachContext context{&entry, m_afterAttach, m_afterAttachData};
        // The context lives in this stack frame, so the host has to finish with the action before
        // it returns.
        CallHost(&AttachToScene, &context);
        if (m_onAdded != nullptr)
            m_onAdded(m_onAddedData, entry.key);
    }

    // Returns how many entries are left, not whether the key was found: with keys 5 and 7 stored,
    // Remove(7) returns 1 and Remove(9) returns 2.
    u64 SceneExtensionRegistry::Remove(u64 key)
    {
        if (m_entries.IsEmpty())
            return 0;
        for (usize i = 0; i < m_entries.Size(); ++i)
        {
            if (m_entries[i].key != key)
                continue;
            CallHost(&RemoveFromScene, &key);
            m_entries.RemoveAt(i);
            return m_entries.Size();
        }
        return m_entries.Size();
    }

    bool SceneExtensionRegistry::Contains(u64 key) const
    {
        for (const SceneExtensionEntry& entry : m_entries)
        {
            if (entry.key == key)
                return true;
        }
        return false;
    }

    // Calls attach directly, so the after-attach function does not run on this path.
    void SceneExtensionRegistry::ApplyTo(Scene* scene) const
    {
        for (usize i = 0; i < m_entries.Size(); ++i)
            m_entries[i].attach(scene);
    }

    void SceneExtensionRegistry::NotifyAll() const
    {
        for (usize i = 0; i < m_entries.Size(); ++i)
        {
            if (m_entries[i].init != nullptr)
                m_entries[i].init();
        }
    }

    void SceneExtensionRegistry::SetHost(SceneHostFunction host, void* hostData)
    {
        m_host = host;
        m_hostData = host != nullptr ? hostData : nullptr;
    }

    void SceneExtensionRegistry::SetAfterAttach(SceneAfterAttachFunction afterAttach, void* data)
    {
        m_afterAttach = afterAttach;
        m_afterAttachData = afterAttach != nullptr ? data : nullptr;
    }

    void SceneExtensionRegistry::SetAddedListener(SceneAddedFunction onAdded, void* data)
    {
        m_onAdded = onAdded;
        m_onAddedData = onAdded != nullptr ? data : nullptr;
    }

    void SceneExtensionRegistry::CallHost(SceneAction action, void* context) const
    {
        if (m_host != nullptr)
            m_host(m_hostData, action, context);
    }
} // namespace scene
