#include "Runtime/RunModule.h"

#include "Runtime/Run.h"
#include "Scene/SceneModule.h"

namespace runtime
{
    void RunModule::Register()
    {
        RegisterRunTypes();
    }

    const scene::SceneModule& RunModule::Descriptor()
    {
        static const scene::SceneModule kDescriptor{"run", {}, nullptr, nullptr, &RunModule::Register, {}};
        return kDescriptor;
    }
} // namespace runtime
