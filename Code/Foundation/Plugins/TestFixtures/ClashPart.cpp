// Engine parts whose types collide: with the host's type, with their own, with the plugin "good"'s.
#include "FixtureSupport.h"

namespace
{
    // These records have static storage because the registry lists types by pointer, so they must
    // outlive the function that registers them.
    core::TypeInfo g_intruder;
    core::TypeInfo g_first;
    core::TypeInfo g_second;
    core::TypeInfo g_copy;

    void RegisterHostClash(plugins::PluginContext*)
    {
        // The visible name is rtti::clash::Intruder, but the id is built from rtti::host::Held, so
        // only the ids collide.
        fixture::Describe(g_intruder, "rtti::clash", "Intruder", fixture::kHostNamespace, fixture::kHostName);
        core::TypeRegistry::Get().Register(&g_intruder, 1);
    }

    void RegisterOwnClash(plugins::PluginContext*)
    {
        fixture::Describe(g_first, "rtti::clash", "First", "rtti::clash", "First");
        // Second gets the id of rtti::clash::First, so the order of the two registrations below
        // decides which one is reported as the holder.
        fixture::Describe(g_second, "rtti::clash", "Second", "rtti::clash", "First");
        core::TypeRegistry::Get().Register(&g_first, 1);
        core::TypeRegistry::Get().Register(&g_second, 1);
    }

    void RegisterPluginClash(plugins::PluginContext*)
    {
        // This collides only while the plugin "good" has its Widget registered, so "good" has to
        // be loaded first.
        fixture::Describe(g_copy, "rtti::clash", "Copy", "rtti::good", "Widget");
        core::TypeRegistry::Get().Register(&g_copy, 1);
    }

    const plugins::PluginPartDescriptor kHost = {"clash_host", plugins::PluginPartKind::Engine, &RegisterHostClash,
                                                 nullptr};
    const plugins::PluginPartDescriptor kOwn = {"clash_own", plugins::PluginPartKind::Engine, &RegisterOwnClash,
                                                nullptr};
    const plugins::PluginPartDescriptor kPlugin = {"clash_plugin", plugins::PluginPartKind::Engine,
                                                   &RegisterPluginClash, nullptr};
} // namespace

// The entry has C linkage, so its name stays unmangled and can be looked up as text; the name
// carries the plugin id and the part kind.
FIXTURE_EXPORT const plugins::PluginPartDescriptor* PluginPart_clash_host_Engine()
{
    return &kHost;
}

FIXTURE_EXPORT const plugins::PluginPartDescriptor* PluginPart_clash_own_Engine()
{
    return &kOwn;
}

FIXTURE_EXPORT const plugins::PluginPartDescriptor* PluginPart_clash_plugin_Engine()
{
    return &kPlugin;
}
