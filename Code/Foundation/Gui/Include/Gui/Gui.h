#pragma once
// The GUI object as node code sees it: the node handle table, the list of roots, the active root
// and the drag router. Other services answer null until their layers exist.

#include "Core/Containers/Array.h"
#include "Core/Reflection/Reflection.h"
#include "Gui/NodeHandle.h"

namespace gui
{
    class SceneRoot;
    class DragRouter;

    // One GUI: owns the handle table; knows its trees.
    class Gui : public core::Object
    {
        CORE_REFLECTED_OBJECT(Gui, "rtti::gui")

        Gui();
        // Marks the handle table closing first, so weak handles answer null during teardown.
        ~Gui() override;

        NodeHandleTable* GetHandleTable() const { return m_handleTable.Get(); }
        // Appends a root and hands its context the drag router.
        void RegisterRoot(SceneRoot* root);
        void UnregisterRoot(SceneRoot* root);
        const core::Array<SceneRoot*>& GetRoots() const { return m_roots; }
        SceneRoot* GetActiveRoot() const { return m_activeRoot; }
        void SetActiveRoot(SceneRoot* root) { m_activeRoot = root; }
        DragRouter* GetDragRouter() const { return m_dragRouter; }
        void SetDragRouter(DragRouter* router) { m_dragRouter = router; }

    private:
        core::Ref<NodeHandleTable> m_handleTable;
        core::Array<SceneRoot*> m_roots;
        SceneRoot* m_activeRoot = nullptr;
        DragRouter* m_dragRouter = nullptr;
    };
} // namespace gui
