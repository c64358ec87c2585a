// Accessibility synchronisation: snapshots and change sets for the host's listener (only dirty
// branches walked, only records whose hash moved sent) and the host's requests, queued from any
// thread and performed at the start of the next frame.

#include "Gui/Accessibility/AccessibilitySync.h"

#include "Core/Containers/HashMap.h"
#include "Gui/Gui.h"
#include "Gui/GuiReflection.h"
#include "Gui/Node.h"
#include "Gui/SceneRoot.h"
#include "Gui/ValueConversion.h"
#include "Gui/Widgets/Collections.h"

#include <cstring>

namespace gui
{
    namespace
    {
        // The standard 64-bit FNV-1a start value and multiplier; the arithmetic is unsigned, so it
        // wraps modulo 2^64 by definition.
        constexpr u64 kFnvBasis = 0xcbf29ce484222325ull;
        constexpr u64 kFnvPrime = 0x100000001b3ull;

        // A running hash: every call folds more bytes into the same state, so the order of the
        // calls is part of the result.
        struct Fnv
        {
            u64 state = kFnvBasis;

            void Bytes(const void* data, usize size)
            {
                const u8* bytes = static_cast<const u8*>(data);
                for (usize i = 0; i < size; ++i)
                {
                    state ^= bytes[i];
                    state *= kFnvPrime;
                }
            }
            template <class T>
            void Value(const T& value)
            {
                // Hashes the object's bytes as they lie in memory, so T must have no padding. Two
                // floats that compare equal but differ in bits, such as 0.0 and -0.0, count as a
                // change.
                Bytes(&value, sizeof(value));
            }
            // The length goes through the multiply: a marker XORed in alone would cancel against
            // the next one across an empty text, so "a" as the name would hash like "a" as the value.
            void Text(const core::WideString& text)
            {
                state ^= 0x9e3779b97f4a7c15ull;
                Value(static_cast<u64>(text.Size()));
                Bytes(text.CStr(), text.Size());
            }
            // The count is hashed, not only XORed, for the same reason between the id lists.
            void Ids(const core::Array<u64>& ids)
            {
                Value(static_cast<u64>(ids.Size()));
                // Ids go in list order, so children that merely swap places still change the hash.
                for (u64 id : ids)
                    Value(id);
            }
        };

        bool IsRoot(Node* node) { return core::IsA<SceneRoot>(static_cast<core::Object*>(node)); }

        // Clears the accessibility flags of node and everything below it.
        void ClearSubtree(Node* node, bool includeNode)
        {
            // An explicit stack keeps deep trees from exhausting the call stack. Nothing is
            // pruned: clean nodes are visited too, because a flag may be set anywhere below.
            core::Array<Node*> stack;
            if (includeNode)
                stack.PushBack(node);
            else
                for (usize i = 0; i < node->GetChildCount(); ++i)
                    stack.PushBack(node->GetChild(i));
            while (!stack.IsEmpty())
            {
                Node* n = stack.Back();
                stack.PopBack();
                n->ClearAccessibilityDirty();
                for (usize i = 0; i < n->GetChildCount(); ++i)
                    stack.PushBack(n->GetChild(i));
            }
        }

        // Builds the change set of one tree: each node handled at most once a frame, a record
        // appended only when its hash differs from the one sent last.
        class ChangeCollector
        {
        public:
            // Both pointers are borrowed and must outlive the collector. One instance serves one
            // tree for one sync, since m_handled is never emptied.
            ChangeCollector(SceneRoot* root, core::Array<AccessibleNode>* out) : m_root(root), m_out(out) {}

            // Rebuilds the node's record and appends it if it moved. Being asked in vain is cheap
            // in output, so Collect calls this on mere suspicion and leaves the decision to the
            // hash.
            void Update(Node* node)
            {
                const u64 id = AccessibleNodeId(node);
                // Several dirty children of one parent each ask for that parent; with three of
                // them its record is built on the first call and the other two return here.
                if (m_handled.Contains(id))
                    return;
                m_handled.Insert(id, true);
                AccessibleNode record;
                BuildAccessibleNode(m_root, node, AccessibleRoleKind(node), &record);
                const u64 hash = AccessibleNodeHash(record);
                if (hash == node->GetAccessibilityHash())
                    return;
                // Remembered on the node itself, so the next sync compares against what goes out
                // now.
                node->SetAccessibilityHash(hash);
                m_out->PushBack(static_cast<AccessibleNode&&>(record));
            }

            // Walks from top through dirty branches only, taking each node's flags down as it
            // passes. It must hide, stop at leaves and expand item views exactly as
            // CollectAccessibleNodes does, or a change set would name nodes that the full tree
            // does not contain.
            void Collect(Node* top)
            {
                struct Entry
                {
                    Node* node;
                    // The nearest ancestor with a role, whose child list holds this node's id;
                    // null while there is none.
                    Node* exposedParent;
                };
                core::Array<Entry> stack;
                stack.PushBack({top, nullptr});
                while (!stack.IsEmpty())
                {
                    const Entry entry = stack.Back();
                    stack.PopBack();
                    Node* node = entry.node;
                    // Both flags are read before anything clears them, since the decisions below
                    // depend on the state as it was on arrival.
                    const bool self = node->IsAccessibilityDirty();
                    const bool below = node->IsAccessibilityChildDirty();
                    // Skips the whole branch. This relies on a dirty node having its ancestors
                    // marked child-dirty; a change without that mark would not be reached.
                    if (!self && !below)
                        continue;
                    // Nothing under a hidden node is exposed, so its flags are dropped without
                    // records. The root is exempt, because a tree needs a record to hang from.
                    if (IsAccessHidden(node) && !IsRoot(node))
                    {
                        ClearSubtree(node, true);
                        // Its parent's children changed.
                        if (self && entry.exposedParent != nullptr)
                            Update(entry.exposedParent);
                        continue;
                    }
                    node->ClearAccessibilityDirty();
                    const AccessRole role = AccessibleRoleKind(node);
                    // The node may have just appeared or gained or lost its role, which alters the
                    // parent's child list. If the list is the same after all, the parent's hash
                    // matches and nothing is sent.
                    if (self && entry.exposedParent != nullptr && entry.exposedParent != node)
                        Update(entry.exposedParent);
                    // A leaf is rebuilt even when only something below it is dirty, as its name or
                    // value may come from there. The nodes below have no records, so their flags
                    // are simply cleared.
                    if (IsLeafRole(role))
                    {
                        Update(node);
                        ClearSubtree(node, false);
                        continue;
                    }
                    // An item view exposes rows, not its child nodes, so the walk ends here and
                    // the rows are compared one by one. A view without a role is treated like any
                    // other role-less node.
                    if (ItemView* view = core::Cast<ItemView>(static_cast<core::Object*>(node)); view != nullptr && role != AccessRole::None)
                    {
                        Update(node);
                        UpdateRows(view);
                        ClearSubtree(node, false);
                        continue;
                    }
                    // With only the child flag set there is no need to rebuild here: a dirty child
                    // asks for this node through exposedParent.
                    if (self && role != AccessRole::None)
                        Update(node);
                    // A role-less node hands its own exposed parent down. For a list holding a
                    // plain box holding a button, the button's exposed parent is the list,
                    // matching CollectAccessibleChildren.
                    Node* parentForChildren = role != AccessRole::None ? node : entry.exposedParent;
                    // Pushed last to first so that they pop in child order; with zero children the
                    // test fails before the index is used.
                    for (usize i = node->GetChildCount(); i-- > 0;)
                        stack.PushBack({node->GetChild(i), parentForChildren});
                }
            }

            // The view's rows whose records changed since they were last sent.
            void UpdateRows(ItemView* view)
            {
                core::Array<i32> rows;
                view->GetAccessibleRows(rows);
                for (i32 row : rows)
                {
                    AccessibleNode record;
                    BuildAccessibleRow(m_root, view, row, &record);
                    // Zero means the row could not be given an id, so the host would have no way
                    // to address it.
                    if (record.m_id == 0)
                        continue;
                    const u64 hash = AccessibleNodeHash(record);
                    // A row has no node to keep its hash on, so the view keeps a map from row id
                    // to the hash sent last.
                    u64* sent = view->GetAccessibilityRowHashes().Find(record.m_id);
                    if (sent != nullptr && *sent == hash)
                        continue;
                    view->GetAccessibilityRowHashes().InsertOrAssign(record.m_id, hash);
                    m_out->PushBack(static_cast<AccessibleNode&&>(record));
                }
            }

        private:
            SceneRoot* m_root;
            core::Array<AccessibleNode>* m_out;
            core::HashMap<u64, bool> m_handled;
        };

        // The property tagged word of node's type written with value converted to its type.
        bool WriteAccessProperty(Node* node, core::StringView word, const core::Variant& value)
        {
            // Fails when the type has no such property, or when it is read-only or lacks a setter.
            const core::PropertyInfo* property = FindAccessProperty(node->GetType(), word);
            if (property == nullptr || (property->flags & core::kPropertyReadOnly) != 0 || property->Set == nullptr)
                return false;
            // The outcome of the conversion is not tested here; success is whatever Set reports
            // for the converted value.
            const core::Variant converted = ConvertVariant(value, property->type);
            return property->Set(core::ObjectRef(node, ValueTypeInfo()), converted) == core::ErrorCode::Ok;
        }
    } // namespace

    // Folds in the record's content but not its id, since hashes are only compared for the same
    // node or row. A new field in the record must be added here too, otherwise a change in that
    // field alone is never sent.
    u64 AccessibleNodeHash(const AccessibleNode& record)
    {
        Fnv h;
        h.Value(static_cast<u8>(record.m_role));
        h.Text(record.m_name);
        h.Text(record.m_description);
        h.Text(record.m_valueText);
        h.Value(static_cast<u8>(record.m_hasNumericValue ? 1 : 0));
        h.Value(record.m_value);
        h.Value(record.m_min);
        h.Value(record.m_max);
        h.Value(record.m_step);
        h.Bytes(record.m_bounds, sizeof(record.m_bounds));
        h.Value(record.m_stateMask);
        h.Value(record.m_actionMask);
        h.Value(record.m_positionInSet);
        h.Value(record.m_setSize);
        h.Value(record.m_level);
        h.Value(record.m_rowCount);
        h.Value(record.m_columnCount);
        h.Value(record.m_rowIndex);
        h.Ids(record.m_children);
        h.Ids(record.m_labelledBy);
        h.Ids(record.m_describedBy);
        h.Ids(record.m_controls);
        // Zero is never returned, so a stored hash of zero differs from every record and makes the
        // next comparison send.
        return h.state != 0 ? h.state : 1;
    }

    // Callable from any thread. The flag is raised under the same lock as the push, so whoever
    // takes the queue sees the two agree.
    void Gui::PostAccessibilityRequest(AccessibilityRequest&& request)
    {
        m_accessMutex.Lock();
        m_accessRequests.PushBack(static_cast<AccessibilityRequest&&>(request));
        m_accessRequestsQueued.store(true, std::memory_order_release);
        m_accessMutex.Unlock();
    }

    void Gui::PerformAccessibilityRequests()
    {
        // A request posted while this reads false is taken next frame, as one posted just after
        // the lock below would be.
        if (!m_accessRequestsQueued.load(std::memory_order_acquire))
            return;
        core::Array<AccessibilityRequest> taken;
        m_accessMutex.Lock();
        // The queue is emptied in one move and the lock released before any action runs. An action
        // that posts a further request therefore neither deadlocks nor grows the array being
        // walked; that request waits for the next call.
        taken = static_cast<core::Array<AccessibilityRequest>&&>(m_accessRequests);
        m_accessRequests = core::Array<AccessibilityRequest>();
        // Relaxed is enough here, because the mutex already orders this store against the posting
        // threads.
        m_accessRequestsQueued.store(false, std::memory_order_relaxed);
        // Counts how often the queue was taken, not how many requests were in it.
        ++m_accessQueueTakes;
        m_accessMutex.Unlock();
        // Performed in the order they were posted; a refused request is dropped without word to
        // the host.
        for (const AccessibilityRequest& request : taken)
            static_cast<void>(PerformAccessibilityAction(request));
    }

    Node* Gui::FindAccessibleNode(u64 id) const
    {
        if ((id >> 63) != 0)
        {
            // A row id: the item view of the number in bits 32 to 62.
            const u64 number = (id >> 32) & 0x7fffffffu;
            // View numbers start at 1. Id 0x8000000300000007 gives number 3, hence entry 2 of
            // m_itemViews; the row number 7 in the low half plays no part here. Callers must
            // expect null.
            return number >= 1 && number <= m_itemViews.Size() ? m_itemViews[number - 1].Resolve() : nullptr;
        }
        if (!m_handleTable)
            return nullptr;
        // The reverse of AccessibleNodeId: index in the low half, generation in the high half.
        return m_handleTable->Resolve(static_cast<u32>(id), static_cast<u32>(id >> 32));
    }

    // Gives a view its number on first request and returns the same one from then on, so row ids
    // stay valid for as long as the host holds them. Zero means no number.
    u32 Gui::GetItemViewNumber(ItemView* view)
    {
        if (view == nullptr)
            return 0;
        if (const u32 number = view->GetAccessibilityViewNumber())
            return number;
        const NodeHandle handle = view->GetHandle();
        // The limit keeps the number within 31 bits, leaving the top bit of a row id free as its
        // marker.
        if (handle.IsEmpty() || m_itemViews.Size() >= 0x7fffffffu)
            return 0;
        m_itemViews.PushBack(handle);
        // Taken after the push, which is what makes the numbers start at 1.
        const u32 number = static_cast<u32>(m_itemViews.Size());
        view->SetAccessibilityViewNumber(number);
        return number;
    }

    // Checks a request against the tree as it is now, because nodes may have gone, been hidden or
    // been disabled while it waited in the queue.
    bool Gui::PerformAccessibilityAction(const AccessibilityRequest& request)
    {
        // A host may hand any byte as the action: only the eight codes name one.
        const u32 code = static_cast<u32>(request.m_action);
        // Must precede the mask test below: shifting 1u by 32 or more is undefined.
        if (code > static_cast<u32>(AccessAction::Collapse))
            return false;
        Node* node = FindAccessibleNode(request.m_target);
        if (node == nullptr || node->GetSceneRoot() == nullptr)
            return false;
        if ((request.m_target >> 63) != 0)
            return PerformRowAction(node, request);
        // IsAccessHidden looks at one node only, so every ancestor has to be asked.
        for (Node* n = node; n != nullptr; n = n->GetParent())
            if (!IsRoot(n) && IsAccessHidden(n))
                return false;
        // An action can run handlers that remove the node from the tree; the reference keeps it
        // alive until this returns.
        core::Ref<Node> hold(node);
        AccessibleNode record;
        // The record is built afresh so that the action mask, the one list of what is allowed,
        // reflects the present state.
        BuildAccessibleNode(node->GetSceneRoot(), node, AccessibleRoleKind(node), &record);
        if ((record.m_actionMask & (1u << code)) == 0)
            return false;
        switch (request.m_action)
        {
        case AccessAction::Focus:
            node->Focus();
            // Focus may be refused or moved on, so the answer is where it ended up.
            return node->IsFocused();
        case AccessAction::Activate:
            return node->OnActivate();
        case AccessAction::SetValue:
            return WriteAccessProperty(node, "value",
                                       request.m_hasNumber ? core::Variant(request.m_number) : core::Variant(request.m_text));
        case AccessAction::Increment:
        case AccessAction::Decrement:
        {
            // Without a positive step a hundredth of the range is used: min 0 and max 50 give 0.5.
            // The sum is not clamped here, so limits are up to the property's setter.
            const f64 step = record.m_step > 0.0 ? record.m_step : (record.m_max - record.m_min) / 100.0;
            const f64 value = request.m_action == AccessAction::Increment ? record.m_value + step : record.m_value - step;
            return WriteAccessProperty(node, "value", core::Variant(value));
        }
        case AccessAction::ScrollIntoView:
            // Each ancestor is asked, innermost first, so nested scrolling areas all get their
            // turn.
            for (Node* a = node->GetParent(); a != nullptr; a = a->GetParent())
                a->ScrollIntoView(node);
            return true;
        case AccessAction::Expand:
        case AccessAction::Collapse:
            // The mask offers only the opposite of the current state, so Expand on an open node
            // was already refused above.
            return WriteAccessProperty(node, "expanded", core::Variant(request.m_action == AccessAction::Expand));
        }
        return false;
    }

    bool Gui::PerformRowAction(Node* node, const AccessibilityRequest& request)
    {
        ItemView* view = core::Cast<ItemView>(static_cast<core::Object*>(node));
        if (view == nullptr)
            return false;
        for (Node* n = node; n != nullptr; n = n->GetParent())
            if (!IsRoot(n) && IsAccessHidden(n))
                return false;
        // The number in the id is not the row's index; the view looks up where that row is now,
        // and a negative result means it is no longer found.
        const i32 row = view->FindRowByAccessibleId(static_cast<i32>(request.m_target & 0x7fffffffu));
        if (row < 0)
            return false;
        core::Ref<Node> hold(node);
        AccessibleNode record;
        BuildAccessibleRow(node->GetSceneRoot(), view, row, &record);
        // The shift is in range because the caller has checked the code.
        if ((record.m_actionMask & (1u << static_cast<u32>(request.m_action))) == 0)
            return false;
        switch (request.m_action)
        {
        // Rows take no focus of their own: focusing one means selecting it in the view.
        case AccessAction::Focus: view->SelectFromAccessibility(row); return true;
        // True says the activation was passed on; the view's own result is discarded.
        case AccessAction::Activate: static_cast<void>(view->ActivateRow(row)); return true;
        case AccessAction::ScrollIntoView: view->ScrollToRow(row, ScrollAlign::Nearest); return true;
        case AccessAction::Expand:
        case AccessAction::Collapse: return view->SetRowExpanded(row, request.m_action == AccessAction::Expand);
        // Rows never offer SetValue, Increment or Decrement, so the mask has turned those away
        // before this.
        default: return false;
        }
    }

    // Sends each tree either in full, the first time, or as a change set. Flags, hashes and focus
    // are all stored before Receive, so whatever the listener changes inside it is left for a
    // later walk.
    void Gui::SyncAccessibility()
    {
        if (m_accessListener == nullptr || !m_accessListener->IsActive())
        {
            // Forgetting the sync makes the next active listener start from full trees, not from
            // changes to something it never received.
            m_accessSynced = false;
            return;
        }
        const bool wasSynced = m_accessSynced;
        m_accessSynced = true;
        // A listener's Receive may change the tree list: walk a held copy.
        core::Array<core::Ref<SceneRoot>> roots;
        for (SceneRoot* root : m_roots)
            if (root->HasControlBlock() && root->GetGui() == this)
                roots.PushBack(core::Ref<SceneRoot>(root));
        for (const core::Ref<SceneRoot>& root : roots)
        {
            // Only on the first pass after a gap; a tree added later starts in full through its
            // own sent flag.
            if (!wasSynced)
                root->SetAccessibilitySent(false);
            AccessibilityUpdate update;
            update.m_rootId = AccessibleNodeId(root.Get());
            if (!root->IsAccessibilitySent())
            {
                update.m_full = true;
                CollectAccessibleNodes(root.Get(), root.Get(), &update.m_nodes);
                // Hidden parts are cleared as well, so the next change walk starts with no
                // leftovers from before the full update.
                ClearSubtree(root.Get(), true);
                root->SetAccessibilitySent(true);
                // Stores the hashes of what is being sent. Without this the next change walk would
                // send records again that had not moved.
                for (const AccessibleNode& record : update.m_nodes)
                {
                    // For a row id this yields the view, which is why the two cases are told apart
                    // by the top bit below.
                    Node* node = FindAccessibleNode(record.m_id);
                    if (node == nullptr)
                        continue;
                    if ((record.m_id >> 63) == 0)
                        node->SetAccessibilityHash(AccessibleNodeHash(record));
                    else if (ItemView* view = core::Cast<ItemView>(static_cast<core::Object*>(node)))
                        view->GetAccessibilityRowHashes().InsertOrAssign(record.m_id, AccessibleNodeHash(record));
                }
            }
            else
            {
                ChangeCollector(root.Get(), &update.m_nodes).Collect(root.Get());
            }
            // Every update carries the focus, worked out after the records. A focus move alone is
            // reason enough to send, with an empty node list.
            update.m_focusId = FocusedAccessibleId(root.Get());
            const bool focusMoved = update.m_focusId != root->GetAccessibilityFocus();
            root->SetAccessibilityFocus(update.m_focusId);
            if (update.m_full || !update.m_nodes.IsEmpty() || focusMoved)
                m_accessListener->Receive(update);
        }
    }
} // namespace gui
