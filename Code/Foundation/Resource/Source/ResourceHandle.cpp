/*
 * Holds the handle's instance, state and one-shot load callback, and the factory behaviour that
 * builds nothing.
 */
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceHandle.h"

namespace resource
{
    // The callback goes uncalled; the instance reference is released with the member.
    ResourceHandle::~ResourceHandle() = default;

    // Leaves the state as it was; SettleState must follow for the state to match the new instance.
    void ResourceHandle::SetInstance(core::Ref<core::RefCounted>&& instance)
    {
        m_instance = std::move(instance);
    }

    core::RefCounted* ResourceHandle::SettleState()
    {
        m_state = m_instance ? ResourceHandleState::Loaded : ResourceHandleState::Unavailable;
        return m_instance.Get();
    }

    void ResourceHandle::SetOnLoaded(core::Function<void()>&& callback)
    {
        m_onLoaded = std::move(callback);
    }

    void ResourceHandle::NotifyLoaded()
    {
        if (!m_onLoaded)
            return;
        // The member is emptied before the call, so the callback runs once and may itself install
        // a new one that stays for the next notification.
        core::Function<void()> callback = std::move(m_onLoaded);
        m_onLoaded = core::Function<void()>();
        callback();
    }

    core::Ref<core::RefCounted> ResourceFactory::Decode(core::AssetEntry&)
    {
        return core::Ref<core::RefCounted>();
    }

    core::Ref<core::RefCounted> ResourceFactory::Finalize(ResourceManager&, core::Ref<core::RefCounted>&& intermediate)
    {
        intermediate.Reset();
        return core::Ref<core::RefCounted>();
    }

    // Completes the sentence logged by ResourceManager::WarnNothingBuilt, hence the lower-case
    // start.
    core::WideString ResourceFactory::FailureReason(core::AssetEntry&)
    {
        return core::WideString("its data is missing, damaged or cut short");
    }
} // namespace resource
