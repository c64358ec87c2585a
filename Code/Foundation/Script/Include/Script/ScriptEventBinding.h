#pragma once
// Subscriptions of a script's event handlers to a run's event bus: a method "on" followed by an
// upper-case ASCII letter (other than the behaviour lifecycle names) handles the event named by
// the rest, on the channel FNV-1a 64 of that name.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Function.h"
#include "Core/Reflection/Variant.h"
#include "Core/Text/String.h"

namespace core
{
    class EventBus;
} // namespace core

namespace script
{
    // The channel of an event name on a run's bus.
    u64 EventChannel(core::StringView name);
    // "on" and the event name with a lower-case ASCII first letter raised (damage, Damage: onDamage).
    core::WideString MakeHandlerName(core::StringView eventName);
    // One of the eleven behaviour lifecycle handler names, never bound to events.
    bool IsLifecycleHandlerName(core::StringView name);

    class ScriptEventBinding
    {
    public:
        using Deliver = core::Function<void(core::StringView name, const core::Variant& payload)>;

        ScriptEventBinding() = default;
        // Unsubscribes everything.
        ~ScriptEventBinding();
        ScriptEventBinding(const ScriptEventBinding&) = delete;
        ScriptEventBinding& operator=(const ScriptEventBinding&) = delete;

        // The bus (not owned) and the function events reach the script through; the previous
        // subscriptions end.
        void Attach(core::EventBus* bus, Deliver&& deliver);
        // Subscribes each handler name once per channel.
        void BindHandlers(core::Span<const core::StringView> methodNames);
        void BindHandlers(core::Span<const core::WideString> methodNames);
        // Removes every subscription.
        void UnbindAll();
        bool IsBound(u64 channel) const;
        usize SubscriptionCount() const { return m_subscriptions.Size(); }

    private:
        void BindOne(core::StringView name);

        core::EventBus* m_bus = nullptr;
        Deliver m_deliver;
        core::Array<u64> m_channels;
        core::Array<u32> m_subscriptions;
    };
} // namespace script
