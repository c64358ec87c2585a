#pragma once
// GuiService: what script calls find under the GUI service key, the root the script facade acts
// on. The game GUI subsystem owns one and registers it; scripts only read it.

#include "Core/Function.h"
#include "Core/Runtime/ServiceContext.h"

namespace gui
{
    class SceneRoot;

    class GuiService
    {
    public:
        using RootProvider = core::Function<SceneRoot*()>;

        // The provider's root when one is installed, else the fixed root (both may be null).
        SceneRoot* Current() const { return m_resolve ? m_resolve() : m_root; }
        // Installs the provider (the game GUI subsystem's Init); an empty one falls back to the fixed root.
        void SetRootProvider(RootProvider provider) { m_resolve = std::move(provider); }
        // A fixed root for hosts without a provider (tests, tools). Not owned.
        void SetRoot(SceneRoot* root) { m_root = root; }

        // The service the calling thread's script context resolves; null outside a script call or
        // before the subsystem registered one.
        static GuiService* FromScriptContext() { return core::QueryService<GuiService>(); }

    private:
        SceneRoot* m_root = nullptr;
        RootProvider m_resolve;
    };
} // namespace gui
