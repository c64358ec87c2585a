#pragma once
// The shared record of one resource id: the published instance, its state and a one-shot
// callback fired when an asynchronous load publishes.

#include "Core/Function.h"
#include "Core/RefCounted.h"

namespace resource
{
    // Where a handle's resource stands.
    enum class ResourceHandleState : u8
    {
        Unbound = 0,     // made, never bound or queued
        Loading = 1,     // an asynchronous load is queued, running or waiting to be finalised
        Loaded = 2,      // the last bind or load published an instance
        Unavailable = 3, // the last bind or load gave nothing, or the resource was unloaded
    };

    // One per resource id, made and kept by the ResourceManager; callers hold further references.
    class ResourceHandle final : public core::RefCounted
    {
    public:
        ~ResourceHandle() override;

        // The published instance, borrowed; null while there is none.
        core::RefCounted* Instance() const { return m_instance.Get(); }
        ResourceHandleState State() const { return m_state; }
        void SetState(ResourceHandleState state) { m_state = state; }
        // Id of the product type the handle was last bound or queued with; 0 before.
        u64 TypeId() const { return m_typeId; }
        void SetTypeId(u64 typeId) { m_typeId = typeId; }

        // Takes over the reference (the argument is left null) and releases the previous instance.
        void SetInstance(core::Ref<core::RefCounted>&& instance);
        // Loaded when there is an instance, else Unavailable; returns the instance.
        core::RefCounted* SettleState();
        // Replaces the one-shot callback; a previous one is destroyed uncalled.
        void SetOnLoaded(core::Function<void()>&& callback);
        // Calls the callback once when set; the slot is empty afterwards.
        void NotifyLoaded();
        // Drops the instance now; the state stays.
        void ReleaseInstance() { m_instance.Reset(); }

    private:
        core::Ref<core::RefCounted> m_instance;
        u64 m_typeId = 0;
        ResourceHandleState m_state = ResourceHandleState::Unbound;
        core::Function<void()> m_onLoaded;
    };
} // namespace resource
