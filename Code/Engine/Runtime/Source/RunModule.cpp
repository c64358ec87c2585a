/*
 * Registers the run, save and HTTP script types, then the facade names, and offers that step to
 * the scene module system through one shared descriptor that points at Register.
 */
#include "Runtime/RunModule.h"

#include "Runtime/Http.h"
#include "Runtime/Run.h"
#include "Runtime/Save.h"
#include "Scene/SceneModule.h"
#include "ScriptFacades/Facades.h"

namespace runtime
{
    void RunModule::Register()
    {
        RegisterRunTypes();
        RegisterSaveTypes();
        RegisterHttpScriptType();
        script::RegisterFacadeName("run");
        script::RegisterFacadeName("Save");
    }

    const scene::SceneModule& RunModule::Descriptor()
    {
        static const scene::SceneModule kDescriptor{"run", {}, nullptr, nullptr, &RunModule::Register, {}};
        return kDescriptor;
    }
} // namespace runtime
