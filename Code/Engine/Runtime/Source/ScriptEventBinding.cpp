/*
 * Connects script methods named like "onScore" to events on the bus. Attach sets the bus and the
 * delivery callback, BindHandlers subscribes one channel per matching method name, and UnbindAll
 * or the destructor removes the subscriptions. The bus is held by plain pointer and must therefore
 * outlive the binding or a later Attach.
 */
#include "Runtime/Run.h"
#include "Runtime/ScriptHost.h"

#include "Core/Runtime/EventBus.h"

namespace runtime
{
    namespace
    {
        // The behaviour callbacks, which never stand for events.
        const char* const kLifecycleNames[] = {"onStart",        "onUpdate",     "onEnable",       "onDisable",
                                               "onDestroy",      "onFixedUpdate", "onStop",        "onContactBegin",
                                               "onContactEnd",   "onTriggerEnter", "onTriggerExit"};

        bool IsLifecycleName(core::StringView name)
        {
            for (const char* lifecycle : kLifecycleNames)
            {
                if (name == core::StringView(lifecycle))
                    return true;
            }
            return false;
        }
    } // namespace

    ScriptEventBinding::~ScriptEventBinding()
    {
        UnbindAll();
    }

    void ScriptEventBinding::Attach(core::EventBus* bus, Deliver&& deliver)
    {
        // Runs before m_bus changes, because the old ids belong to the old bus.
        UnbindAll();
        m_bus = bus;
        m_deliver = std::move(deliver);
    }

    void ScriptEventBinding::BindHandlers(core::Span<const core::StringView> methodNames)
    {
        if (m_bus == nullptr)
            return;
        for (const core::StringView& name : methodNames)
        {
            // The length test comes first and guards the three index reads. "onScore" passes,
            // while "once" fails for its lowercase third letter.
            if (name.Size() < 3 || name[0] != 'o' || name[1] != 'n' || name[2] < 'A' || name[2] > 'Z' ||
                IsLifecycleName(name))
                continue;
            // "onScore" listens to the event "Score", the exact name an emitter has to use.
            core::StringView event = name.SubStr(2, name.Size() - 2);
            const u64 channel = EventChannel(event);
            bool bound = false;
            // A name listed twice, or bound by an earlier call, would otherwise be delivered
            // twice.
            for (const Subscription& subscription : m_subscriptions)
                bound = bound || subscription.channel == channel;
            if (bound)
                continue;
            core::WideString eventName(event);
            // The callback captures this, so it has to be unsubscribed before the binding goes
            // away. The name is captured as an owned string, since the span's views may not last.
            const u32 id = m_bus->Subscribe(channel, [this, eventName](const core::Variant& payload) {
                if (m_deliver)
                    m_deliver(eventName.View(), payload);
            });
            m_subscriptions.PushBack(Subscription{channel, id});
        }
    }

    void ScriptEventBinding::UnbindAll()
    {
        if (m_bus != nullptr)
        {
            for (const Subscription& subscription : m_subscriptions)
                m_bus->Unsubscribe(subscription.id);
        }
        // The bus and the callback are kept, so BindHandlers can be called again without a new
        // Attach.
        m_subscriptions.Clear();
    }
} // namespace runtime
