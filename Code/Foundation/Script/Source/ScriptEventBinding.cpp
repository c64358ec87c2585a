/*
 * Connects script handler methods to an event bus by their names. Attach sets the bus and the
 * delivery function, then BindHandlers subscribes once for each distinct event among the method
 * names that have the form on<Event>. An event travels as the hash of its name, and the
 * subscription hands the name and payload to the delivery function. Attach must come before
 * BindHandlers, since without a bus nothing is bound.
 */
#include "Script/ScriptEventBinding.h"

#include "Core/Containers/Hash.h"
#include "Core/Runtime/EventBus.h"

namespace script
{
    namespace
    {
        // Names that are never bound to the bus, so that an event called "Start" cannot trigger
        // onStart.
        const char* const kLifecycleNames[] = {"onStart",        "onUpdate",       "onEnable",      "onDisable",
                                               "onDestroy",      "onFixedUpdate",  "onStop",        "onContactBegin",
                                               "onContactEnd",   "onTriggerEnter", "onTriggerExit"};
    } // namespace

    u64 EventChannel(core::StringView name)
    {
        return core::HashFnv1a(name.Data(), name.Size());
    }

    // Raises only a first letter from a to z: "ping" and "Ping" both give "onPing", while "1up"
    // gives "on1up" and an empty name gives "on".
    core::WideString MakeHandlerName(core::StringView eventName)
    {
        core::WideString handler("on", core::DefaultAllocator());
        if (!eventName.IsEmpty() && eventName[0] >= 'a' && eventName[0] <= 'z')
        {
            handler.AppendChar(static_cast<char>(eventName[0] - 'a' + 'A'));
            handler.Append(eventName.SubStr(1, eventName.Size() - 1));
        }
        else
            handler.Append(eventName);
        return handler;
    }

    bool IsLifecycleHandlerName(core::StringView name)
    {
        for (const char* lifecycle : kLifecycleNames)
        {
            if (name == core::StringView(lifecycle))
                return true;
        }
        return false;
    }

    ScriptEventBinding::~ScriptEventBinding()
    {
        // The subscriptions capture this object, so they must be gone before it is.
        UnbindAll();
    }

    void ScriptEventBinding::Attach(core::EventBus* bus, Deliver&& deliver)
    {
        // Must run while m_bus is still the old bus, as the stored ids belong to that one.
        UnbindAll();
        m_bus = bus;
        m_deliver = std::move(deliver);
    }

    void ScriptEventBinding::BindHandlers(core::Span<const core::StringView> methodNames)
    {
        for (const core::StringView& name : methodNames)
            BindOne(name);
    }

    void ScriptEventBinding::BindHandlers(core::Span<const core::WideString> methodNames)
    {
        for (const core::WideString& name : methodNames)
            BindOne(name.View());
    }

    void ScriptEventBinding::BindOne(core::StringView name)
    {
        if (m_bus == nullptr || IsLifecycleHandlerName(name))
            return;
        // A capital must follow "on", so "once" is no event handler. The length test comes first
        // because name[2] is read after it.
        if (name.Size() < 3 || name[0] != 'o' || name[1] != 'n' || name[2] < 'A' || name[2] > 'Z')
            return;
        core::StringView event = name.SubStr(2, name.Size() - 2);
        const u64 channel = EventChannel(event);
        // Several behaviours may list the same handler; one subscription per channel keeps an
        // event from being delivered twice.
        if (IsBound(channel))
            return;
        // The event view points into the caller's name, but the subscription outlives this call
        // and needs its own copy.
        core::WideString eventName(event);
        const u32 id = m_bus->Subscribe(channel, [this, eventName](const core::Variant& payload) {
            if (m_deliver)
                m_deliver(eventName.View(), payload);
        });
        m_channels.PushBack(channel);
        m_subscriptions.PushBack(id);
    }

    bool ScriptEventBinding::IsBound(u64 channel) const
    {
        for (u64 bound : m_channels)
        {
            if (bound == channel)
                return true;
        }
        return false;
    }

    void ScriptEventBinding::UnbindAll()
    {
        if (m_bus != nullptr)
        {
            for (u32 id : m_subscriptions)
                m_bus->Unsubscribe(id);
        }
        // Bus and delivery function stay set, so BindHandlers can bind again without another
        // Attach.
        m_channels.Clear();
        m_subscriptions.Clear();
    }
} // namespace script
