// The plugin "duo": an Engine part that registers a type, and a Pipeline part that collides with
// the host's type.
#include "FixtureSupport.h"

namespace
{
    core::TypeInfo g_gadget;
    core::TypeInfo g_intruder;

    // Succeeds and reports to the probe, so a test can see that this part was registered and later
    // taken back when the Pipeline part fails.
    void RegisterEngine(plugins::PluginContext* context)
    {
        fixture::Describe(g_gadget, "rtti::duo", "Gadget", "rtti::duo", "Gadget");
        core::TypeRegistry::Get().Register(&g_gadget, 1);
        // MakeNothing returns a null reference; the factory is there to be found under Gadget's
        // id, not to build objects.
        core::FactoryRegistry::Get().Register(&g_gadget, &fixture::MakeNothing);
        fixture::CountRegister(context);
    }

    void RegisterPipeline(plugins::PluginContext*)
    {
        // Intruder takes the id of the host's Held. The probe is not told, so the registered count
        // covers the Engine part alone.
        fixture::Describe(g_intruder, "rtti::duo", "Intruder", fixture::kHostNamespace, fixture::kHostName);
        core::TypeRegistry::Get().Register(&g_intruder, 1);
    }

    const plugins::PluginPartDescriptor kEngine = {"duo", plugins::PluginPartKind::Engine, &RegisterEngine,
                                                   &fixture::CountUnregister};
    // One library serves both parts through two entries, so loading the plugin asks for the same
    // file twice.
    const plugins::PluginPartDescriptor kPipeline = {"duo", plugins::PluginPartKind::Pipeline, &RegisterPipeline,
                                                     nullptr};
} // namespace

FIXTURE_EXPORT const plugins::PluginPartDescriptor* PluginPart_duo_Engine()
{
    return &kEngine;
}

FIXTURE_EXPORT const plugins::PluginPartDescriptor* PluginPart_duo_Pipeline()
{
    return &kPipeline;
}
