#pragma once
// What the part libraries of the tests share with the test program: the probe service through
// which a part reports its calls, and the type records parts register. A part library links no
// engine library; the engine symbols it uses are the test program's.

#include "Core/RTTI/TypeInfo.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Plugins/PluginRecords.h"

namespace fixture
{
    // The service id under which the tests offer their probe.
    inline constexpr u64 kProbeServiceId = 0x70726f6265ull;

    // Counts what the parts did.
    struct Probe
    {
        int registered = 0;
        int unregistered = 0;
    };

    // The host's type that parts may collide with.
    inline constexpr const char* kHostNamespace = "rtti::host";
    inline constexpr const char* kHostName = "Held";

    inline Probe* FindProbe(plugins::PluginContext* context)
    {
        for (const plugins::PluginService& service : context->services)
        {
            if (service.typeId == kProbeServiceId)
                return static_cast<Probe*>(service.service);
        }
        return nullptr;
    }

    inline void CountRegister(plugins::PluginContext* context)
    {
        if (Probe* probe = FindProbe(context))
            ++probe->registered;
    }

    inline void CountUnregister(plugins::PluginContext* context)
    {
        if (Probe* probe = FindProbe(context))
            ++probe->unregistered;
    }

    // A record named nameSpace::name under the id of idNamespace::idName.
    inline void Describe(core::TypeInfo& type, const char* nameSpace, const char* name, const char* idNamespace,
                         const char* idName)
    {
        type.id = core::TypeId(idNamespace, idName);
        type.name = name;
        type.nameSpace = nameSpace;
        type.size = 8;
        type.alignment = 8;
    }

    inline core::Ref<core::RefCounted> MakeNothing()
    {
        return core::Ref<core::RefCounted>();
    }
} // namespace fixture

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))
