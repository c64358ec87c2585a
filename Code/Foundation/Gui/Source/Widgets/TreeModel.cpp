/*
 * Keeps a tree of text nodes in one flat array, where a node's id is its index, and serves it to
 * views through model indexes. Each node holds its parent's id, its ordered child list and its
 * place in the parent's list; parent -1 stands for the top level. AddNode, MoveNode and RemoveNode
 * change the lists first and notify watchers afterwards, so a watcher that queries back sees the
 * finished state. Removal marks nodes and leaves their slots in the array, so other ids stay valid
 * until Clear. Drops are first judged by CanDrop, then carried out with AddNode and MoveNode.
 */
#include "Gui/Widgets/Models.h"

#include "Core/Reflection/Variant.h"
#include "Gui/NodeRecords.h"

#include <utility>

namespace gui
{
    namespace
    {
        // The node a dragged key names: its low 32 bits.
        i32 NodeOfKey(u64 key) { return static_cast<i32>(static_cast<u32>(key)); }
    } // namespace

    // Narrows a 64-bit index id without wrapping: a plain cast would turn 4294967296 into 0 and
    // name the first node. Negative ids also become INT32_MAX, so a bad id is not mistaken for the
    // top level's -1.
    i32 TreeModel::NodeIdOf(i64 id)
    {
        // INT32_MAX is never a live id: the node count stays below it.
        return id >= 0 && id < INT32_MAX ? static_cast<i32>(id) : INT32_MAX;
    }

    // The child lists call this back for ids whose place changes, which keeps each node's stored
    // place in step with its list. RowOfNode relies on that to find a row without a search.
    auto TreeModel::KeepPlaces()
    {
        return [this](i32 moved, usize place) { m_nodes[static_cast<usize>(moved)].place = place; };
    }

    // Leaves the node's parent field and stored place as they were; List or the removal marks must
    // follow.
    void TreeModel::Unlist(i32 id)
    {
        ChildIds* from = ChildList(m_nodes[static_cast<usize>(id)].parent);
        const i32 row = RowOfNode(id);
        if (from == nullptr || row < 0)
            return;
        const u64 before = from->GetShifted();
        from->RemoveAt(usize(row), KeepPlaces());
        m_idsMoved += from->GetShifted() - before;
    }

    // The parent must be -1 or a live node and the id must already be out of its old list, since
    // neither is checked here. MoveNode ensures both.
    void TreeModel::List(i32 id, i32 parent, usize at)
    {
        ChildIds* to = ChildList(parent);
        m_nodes[static_cast<usize>(id)].parent = parent;
        const u64 before = to->GetShifted();
        to->Insert(at, i32(id), KeepPlaces());
        m_idsMoved += to->GetShifted() - before;
    }

    // Null means the parent is dead or out of range. The pointer may lead into the node array, so
    // it must not be kept across an AddNode.
    TreeModel::ChildIds* TreeModel::ChildList(i32 parent)
    {
        if (parent == -1)
            return &m_topLevel;
        return IsAlive(parent) ? &m_nodes[static_cast<usize>(parent)].children : nullptr;
    }

    const TreeModel::ChildIds* TreeModel::ChildList(i32 parent) const
    {
        if (parent == -1)
            return &m_topLevel;
        return IsAlive(parent) ? &m_nodes[static_cast<usize>(parent)].children : nullptr;
    }

    u64 TreeModel::RowCount(const ModelIndex& parent) const
    {
        if (!parent.IsValid())
            return m_topLevel.Size();
        // A removed node passes this range check but still reports 0 rows, because RemoveNode
        // empties its child list.
        if (parent.id < 0 || static_cast<u64>(parent.id) >= m_nodes.Size())
            return 0;
        return m_nodes[static_cast<usize>(parent.id)].children.Size();
    }

    ModelValue TreeModel::Data(const ModelIndex& index, u32 role) const
    {
        if (index.id < 0 || static_cast<u64>(index.id) >= m_nodes.Size())
            return ModelValue();
        const TreeNode& node = m_nodes[static_cast<usize>(index.id)];
        if (role == modelrole::kDisplay || role == modelrole::kSort)
            return ModelValue(node.text);
        if (role == modelrole::kIcon)
            return node.icon.Size() == 0 ? ModelValue() : ModelValue(node.icon);
        if (role == modelrole::kIconClass)
            return node.iconClass.Size() == 0 ? ModelValue() : ModelValue(node.iconClass);
        return ModelValue();
    }

    // A drop on a row goes into that node, while a drop before or after it goes into the node's
    // parent. A dead target in the second case falls back to the top level.
    i32 TreeModel::DropTargetNode(const ModelDropRequest& request) const
    {
        if (!request.target.IsValid())
            return -1;
        const i32 target = NodeIdOf(request.target.id);
        if (request.position == DropPosition::On)
            return target;
        return IsAlive(target) ? m_nodes[static_cast<usize>(target)].parent : -1;
    }

    i64 TreeModel::DropInsertRow(const ModelDropRequest& request, i32 parent) const
    {
        if (!request.target.IsValid() || request.position == DropPosition::On)
        {
            const ChildIds* children = ChildList(parent);
            return children != nullptr ? static_cast<i64>(children->Size()) : 0;
        }
        // Dropping after row 2 gives 3, before it gives 2. A target with no row yields -1 or 0,
        // and MoveNode raises a negative position to 0.
        const i64 row = RowOfNode(NodeIdOf(request.target.id));
        return row + (request.position == DropPosition::After ? 1 : 0);
    }

    DropEffect TreeModel::CanDrop(const ModelDropRequest& request, core::WideString& reason)
    {
        const i32 parent = DropTargetNode(request);
        if (request.sourceModel == this && request.sourceKeys.Size() > 0)
        {
            for (usize i = 0; i < request.sourceKeys.Size(); ++i)
            {
                // One offending key refuses the whole drag, so Drop does not start a move that
                // would fail halfway for this reason. The node itself counts as inside, and a
                // top-level parent of -1 does not.
                if (IsInside(parent, NodeOfKey(request.sourceKeys[i])))
                {
                    reason = core::StringView("A node cannot go inside itself");
                    return DropEffect::None;
                }
            }
            return DropEffect::Move;
        }
        if (request.payload != nullptr && request.payload->type.View() == core::StringView("text"))
            return DropEffect::Copy;
        return DropEffect::None;
    }

    bool TreeModel::Drop(const ModelDropRequest& request)
    {
        core::WideString scratch;
        if (CanDrop(request, scratch) == DropEffect::None)
            return false;
        const i32 parent = DropTargetNode(request);
        i64 position = DropInsertRow(request, parent);

        if (request.sourceModel != this || request.sourceKeys.Size() == 0)
        {
            if (request.payload == nullptr)
                return false;
            const core::WideString* held = request.payload->value.TryGet<core::WideString>();
            const core::WideString& text = held != nullptr ? *held : request.payload->text;
            const i32 id = AddNode(parent, text.View());
            if (id < 0)
                return false;
            // AddNode appends at the end, so a second step brings the new node to the drop row.
            // Watchers see an insertion and then a reset.
            MoveNode(id, parent, position);
            return true;
        }

        // Moved nodes keep their dragged order; a node taken from before the insertion point
        // shifts that point up by one. A drop that moves nothing reports so.
        bool moved = false;
        for (usize i = 0; i < request.sourceKeys.Size(); ++i)
        {
            const i32 id = NodeOfKey(request.sourceKeys[i]);
            if (IsAlive(id) && m_nodes[static_cast<usize>(id)].parent == parent)
            {
                // With A B C D, dragging A and C before D starts at position 3. A sits before it,
                // so it goes in at 2, giving B C A D, and the position returns to 3. C, now at row
                // 1, again lowers it to 2, giving B A C D.
                const i32 row = RowOfNode(id);
                if (row >= 0 && row < position)
                    --position;
            }
            if (MoveNode(id, parent, position))
            {
                ++position;
                moved = true;
            }
        }
        return moved;
    }

    ModelIndex TreeModel::Index(i32 row, i32 column, const ModelIndex& parent) const
    {
        const i32 child = ChildAt(parent, row);
        return child >= 0 ? ModelIndex{row, column, child} : ModelIndex();
    }

    ModelIndex TreeModel::Parent(const ModelIndex& index) const
    {
        if (index.id < 0 || static_cast<u64>(index.id) >= m_nodes.Size())
            return ModelIndex();
        const i32 parent = m_nodes[static_cast<usize>(index.id)].parent;
        if (parent < 0)
            return ModelIndex();
        return ModelIndex{RowOfNode(parent), 0, parent};
    }

    i32 TreeModel::AddNode(i32 parent, core::StringView text)
    {
        ChildIds* children = ChildList(parent);
        // The cap keeps the highest id at INT32_MAX - 2, below the value NodeIdOf uses for bad
        // ids.
        if (children == nullptr || m_nodes.Size() >= static_cast<usize>(INT32_MAX - 1))
            return -1;
        const i32 id = static_cast<i32>(m_nodes.Size());
        TreeNode node;
        node.text = text;
        node.parent = parent;
        m_nodes.PushBack(std::move(node));
        // The node array may have grown: the parent's list is looked up again.
        children = ChildList(parent);
        // The callback stores the new node's place, so the node must already be in the array at
        // this point.
        children->PushBack(i32(id), KeepPlaces());
        const i32 row = static_cast<i32>(children->Size() - 1);
        NotifyRowsInserted(IndexOfNode(parent), row, 1);
        return id;
    }

    void TreeModel::SetNodeText(i32 id, core::StringView text)
    {
        if (!IsAlive(id))
            return;
        TreeNode& node = m_nodes[static_cast<usize>(id)];
        node.text = text;
        NotifyDataChanged(IndexOfNode(node.parent), RowOfNode(id), 1);
    }

    void TreeModel::SetNodeIcon(i32 id, core::StringView icon, core::StringView iconClass)
    {
        if (!IsAlive(id))
            return;
        TreeNode& node = m_nodes[static_cast<usize>(id)];
        node.icon = icon;
        node.iconClass = iconClass;
        NotifyDataChanged(IndexOfNode(node.parent), RowOfNode(id), 1);
    }

    bool TreeModel::MoveNode(i32 id, i32 newParent, i64 position)
    {
        // Refusing a parent inside the moved node prevents a cycle that would cut the branch off
        // from the top level.
        if (!IsAlive(id) || (newParent != -1 && !IsAlive(newParent)) || IsInside(newParent, id))
            return false;
        Unlist(id);
        // The size is taken after the node has left its old list, so the position counts the
        // remaining siblings. Moving A in A B C to position 3 finds size 2 and is clamped to 2,
        // giving B C A.
        const usize size = ChildList(newParent)->Size();
        const usize at = position < 0 ? 0 : static_cast<u64>(position) < size ? static_cast<usize>(position) : size;
        List(id, newParent, at);
        NotifyModelReset();
        return true;
    }

    void TreeModel::RemoveNode(i32 id)
    {
        if (!IsAlive(id))
            return;
        const i32 parent = m_nodes[static_cast<usize>(id)].parent;
        const ModelIndex parentIndex = IndexOfNode(parent);
        // Row and parent index are read before Unlist, since afterwards the node has no row to
        // report.
        const i32 row = RowOfNode(id);
        Unlist(id);
        // Depth first with a stack of our own: a deep tree must not deepen the call stack. The ids
        // that went are the removed rows' keys: the watchers forget those alone.
        core::Array<i32> pending;
        core::Array<i64> removedKeys;
        pending.PushBack(id);
        while (pending.Size() > 0)
        {
            const i32 current = pending[pending.Size() - 1];
            pending.PopBack();
            TreeNode& node = m_nodes[static_cast<usize>(current)];
            if (node.removed)
                continue;
            node.removed = true;
            removedKeys.PushBack(current);
            // Pushing children last to first makes the first child pop first, so the removed keys
            // come out parent before children, in row order.
            for (usize i = node.children.Size(); i > 0; --i)
                pending.PushBack(node.children[i - 1]);
            node.children.Clear();
        }
        NotifyRowsRemoved(parentIndex, row, 1, removedKeys.AsSpan());
    }

    // Ids start again from 0 after this, so an id kept from before may name a different node.
    void TreeModel::Clear()
    {
        m_nodes.Clear();
        m_topLevel.Clear();
        NotifyModelReset();
    }

    bool TreeModel::HasKey(i64 key) { return IsAlive(NodeIdOf(key)); }

    // The test for using an id: in range and not marked removed. It is false for -1, so callers
    // that accept the top level check for that separately.
    bool TreeModel::IsAlive(i32 id) const
    {
        return id >= 0 && static_cast<usize>(id) < m_nodes.Size() && !m_nodes[static_cast<usize>(id)].removed;
    }

    // Climbs from the node through its parents, counting the node as inside itself. Reaching -1
    // ends the walk with false.
    bool TreeModel::IsInside(i32 node, i32 ancestor) const
    {
        // Parent links never form a cycle (a move inside itself is refused); the step bound keeps
        // the walk finite regardless.
        i32 current = node;
        for (usize steps = 0; steps <= m_nodes.Size() && IsAlive(current); ++steps)
        {
            if (current == ancestor)
                return true;
            current = m_nodes[static_cast<usize>(current)].parent;
        }
        return false;
    }

    i32 TreeModel::RowOfNode(i32 id) const
    {
        if (id < 0 || static_cast<usize>(id) >= m_nodes.Size())
            return -1;
        const TreeNode& node = m_nodes[static_cast<usize>(id)];
        const i32 parent = node.parent;
        if (parent != -1 && (parent < 0 || static_cast<usize>(parent) >= m_nodes.Size()))
            return -1;
        const ChildIds& siblings = parent == -1 ? m_topLevel : m_nodes[static_cast<usize>(parent)].children;
        // A removed node's place may since hold another id, or lie outside the list.
        const usize row = siblings.IndexOfPlace(node.place);
        // Counts one per lookup, as the row comes from the stored place and a single sibling is
        // compared.
        ++m_siblingsExamined;
        return row < siblings.Size() && siblings[row] == id ? static_cast<i32>(row) : -1;
    }

    ModelIndex TreeModel::IndexOfNode(i32 id) const
    {
        if (!IsAlive(id))
            return ModelIndex();
        return ModelIndex{RowOfNode(id), 0, id};
    }

    i32 TreeModel::ChildAt(const ModelIndex& parent, i32 row) const
    {
        const ChildIds* children = &m_topLevel;
        if (parent.IsValid())
        {
            if (parent.id < 0 || static_cast<u64>(parent.id) >= m_nodes.Size())
                return -1;
            children = &m_nodes[static_cast<usize>(parent.id)].children;
        }
        if (row < 0 || static_cast<usize>(row) >= children->Size())
            return -1;
        return (*children)[static_cast<usize>(row)];
    }

    // Also answers for removed nodes, whose text is kept. The view refers to the node's own text,
    // so a later text change, AddNode or Clear may leave it stale.
    core::StringView TreeModel::NodeText(i32 id) const
    {
        if (id < 0 || static_cast<usize>(id) >= m_nodes.Size())
            return core::StringView();
        return m_nodes[static_cast<usize>(id)].text.View();
    }
} // namespace gui
