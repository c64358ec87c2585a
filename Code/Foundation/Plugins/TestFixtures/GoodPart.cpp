// A well-behaved Engine part of the plugin "good": one type and its factory.
#include "FixtureSupport.h"

namespace
{
    core::TypeInfo g_widget;

    void Register(plugins::PluginContext* context)
    {
        fixture::Describe(g_widget, "rtti::good", "Widget", "rtti::good", "Widget");
        plugins::PluginContext& c = *context;
        // The owner is the hash of the plugin id in the context, so the context must carry its id
        // before this runs. That owner links Widget to its plugin.
        core::TypeRegistry::Get().Register(&g_widget, core::HashFnv1a(c.id.CStr(), c.id.Size()));
        core::FactoryRegistry::Get().Register(&g_widget, &fixture::MakeNothing);
        fixture::CountRegister(context);
    }

    // Registration and unregistration each add one to the probe, so a full load and unload leaves
    // both counts at 1.
    const plugins::PluginPartDescriptor kEngine = {"good", plugins::PluginPartKind::Engine, &Register,
                                                   &fixture::CountUnregister};
} // namespace

FIXTURE_EXPORT const plugins::PluginPartDescriptor* PluginPart_good_Engine()
{
    return &kEngine;
}
