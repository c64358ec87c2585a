#pragma once
// The narrow script seam the run needs: a language backend makes per-run script contexts, a
// context compiles source and instantiates classes, an instance calls methods by name; and the
// binding of a script's "on<Event>" handlers to an event bus.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Function.h"
#include "Core/RefCounted.h"
#include "Core/Reflection/Variant.h"
#include "Core/Result.h"
#include "Core/Text/String.h"

namespace core
{
    class EventBus;
} // namespace core

namespace runtime
{
    class RunScriptContext;

    // One included file: its path and its text (views into the caller's storage).
    struct ScriptInclude
    {
        core::StringView path;
        core::StringView source;
    };

    // An instance of a script class.
    class ScriptInstance : public core::RefCounted
    {
    public:
        // Calls the method; an error when it is missing or the call faults.
        virtual core::Result<core::Variant> CallMethod(core::StringView name, core::Span<core::Variant> args) = 0;
        // The declared property of that name; NotFound when there is none.
        virtual core::Result<core::Variant> Property(core::StringView name) = 0;
    };

    // A compiled script of one language.
    class ScriptContext : public core::RefCounted
    {
    public:
        // Compiles the source with its includes; an error code on failure.
        virtual core::ErrorCode LoadSource(core::StringView source, core::StringView path,
                                           core::Span<const ScriptInclude> includes) = 0;
        // An instance of the class, or null when there is none or construction failed.
        virtual core::Ref<ScriptInstance> Instantiate(core::StringView className, core::Span<core::Variant> args) = 0;
    };

    // A script language: the file extension it runs and how it makes a context for a run.
    class ScriptBackend
    {
    public:
        virtual ~ScriptBackend() = default;
        // The extension (without the dot) of the files it runs.
        virtual core::StringView Extension() const = 0;
        // A new context of the run; its failures leave their text with run.SetLastError.
        virtual core::Ref<ScriptContext> CreateContext(RunScriptContext& run) = 0;
    };

    // Subscriptions of a script's event handlers to a bus: a method "on" + an upper-case letter
    // + rest (other than the behaviour lifecycle names) handles the event named by that rest.
    class ScriptEventBinding
    {
    public:
        using Deliver = core::Function<void(core::StringView name, const core::Variant& payload)>;

        ScriptEventBinding() = default;
        // Unsubscribes everything.
        ~ScriptEventBinding();
        ScriptEventBinding(const ScriptEventBinding&) = delete;
        ScriptEventBinding& operator=(const ScriptEventBinding&) = delete;

        // The bus (not owned) and the function events reach the script through.
        void Attach(core::EventBus* bus, Deliver&& deliver);
        // Subscribes each handler name once per channel.
        void BindHandlers(core::Span<const core::StringView> methodNames);
        // Removes every subscription.
        void UnbindAll();
        usize SubscriptionCount() const { return m_subscriptions.Size(); }

    private:
        struct Subscription
        {
            u64 channel;
            u32 id;
        };

        core::EventBus* m_bus = nullptr;
        Deliver m_deliver;
        core::Array<Subscription> m_subscriptions;
    };
} // namespace runtime
