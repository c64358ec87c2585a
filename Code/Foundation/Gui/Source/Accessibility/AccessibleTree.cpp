// Accessible records computed from nodes: roles from the type tags or the widget's own role,
// names through labelled-by chains, values and limits from the properties tagged "access", and
// the exposed subtree walked without recursion.

#include "Gui/Accessibility/AccessibleNode.h"

#include "Gui/Gui.h"
#include "Gui/GuiContext.h"
#include "Gui/GuiReflection.h"
#include "Gui/Node.h"
#include "Gui/SceneRoot.h"
#include "Gui/ValueConversion.h"
#include "Gui/Widgets/Collections.h"
#include "Gui/Widgets/TableView.h"
#include "Gui/Widgets/TreeView.h"

namespace gui
{
    // A name's position in the table is its enum value, so the table and AccessRole must keep the
    // same order. When nothing matches, role is left as it was, which AccessibleRoleKind relies
    // on.
    bool ParseAccessRole(core::StringView text, AccessRole* role)
    {
        const core::Span<const core::StringView> names = AccessibleRoleNames();
        for (usize i = 0; i < names.Size(); ++i)
        {
            if (names[i] == text)
            {
                *role = static_cast<AccessRole>(i);
                return true;
            }
        }
        return false;
    }

    core::StringView AccessRoleName(AccessRole role)
    {
        const core::Span<const core::StringView> names = AccessibleRoleNames();
        const usize index = static_cast<usize>(role);
        // A value beyond the table gets the first name, so the table must not be empty.
        return index < names.Size() ? names[index] : names[0];
    }

    // A leaf has a record of its own, but nothing below it is exposed. The walks here and the
    // change collector all stop at it.
    bool IsLeafRole(AccessRole role)
    {
        const u8 r = static_cast<u8>(role);
        // These are positions in AccessRole, so inserting a role before any of them shifts the
        // meaning and requires new numbers. The bounds are inclusive: 14 is a leaf, 15 is not.
        return (r >= 4 && r <= 14) || r == 20 || r == 22 || (r >= 26 && r <= 28) || r == 30;
    }

    // An unknown role text ends up as None, which makes the node transparent: its children are
    // listed in its place.
    AccessRole AccessibleRoleKind(Node* node)
    {
        AccessRole role = AccessRole::None;
        // The result can be ignored because role already holds the fallback.
        static_cast<void>(ParseAccessRole(AccessibleRoleOf(node), &role));
        return role;
    }

    // Judges this node alone, not its ancestors. Callers either walk down and stop at a hidden
    // node or climb the parents themselves.
    bool IsAccessHidden(Node* node)
    {
        if (!node->IsDisplayed() || !node->IsVisible())
            return true;
        const UIWidget* widget = core::Cast<UIWidget>(static_cast<core::Object*>(node));
        return widget != nullptr && widget->IsAriaHidden();
    }

    // Generation 5 with index 18 gives 0x0000000500000012. A slot reused under another generation
    // thus gets another id. Zero stands for no id, and the generation must stay below 2^31 because
    // a set top bit marks a row id.
    u64 AccessibleNodeId(Node* node)
    {
        const NodeHandle handle = node->GetHandle();
        if (handle.IsEmpty())
            return 0;
        return (static_cast<u64>(handle.generation) << 32) | handle.index;
    }

    namespace
    {
        UIWidget* AsWidget(Node* node) { return core::Cast<UIWidget>(static_cast<core::Object*>(node)); }

        core::Variant ReadProperty(const core::PropertyInfo& property, Node* node)
        {
            core::Variant value;
            property.Get(value, core::ObjectRef(node, ValueTypeInfo()));
            return value;
        }

        // The value as a double; 0 when it does not convert.
        f64 NumberOf(const core::Variant& value)
        {
            // Also used to read flags such as "secret" and "expanded": a value that does not
            // convert reads as 0 and so as off.
            const core::Variant number = ConvertVariant(value, core::TypeInfoOf<f64>());
            const f64* d = number.TryGet<f64>();
            return d != nullptr ? *d : 0.0;
        }

        // Values of other types, bool included, are exposed as text only and get no Increment or
        // Decrement.
        bool IsNumericType(const core::TypeInfo* type)
        {
            return type == core::TypeInfoOf<f64>() || type == core::TypeInfoOf<f32>() || type == core::TypeInfoOf<i32>() ||
                   type == core::TypeInfoOf<u32>() || type == core::TypeInfoOf<i64>();
        }

        // The same test that WriteAccessProperty makes, so an action is not offered for a property
        // the write would reject outright.
        bool IsWritable(const core::PropertyInfo& property)
        {
            return (property.flags & core::kPropertyReadOnly) == 0 && property.Set != nullptr;
        }

        // Calls visit with each widget the space-separated words of ids name, in word order;
        // only the byte 0x20 separates and words naming nothing are skipped.
        template <class F>
        void ForEachNamedWidget(SceneRoot* root, core::StringView ids, F&& visit)
        {
            if (root == nullptr)
                return;
            usize start = 0;
            // For "a  b" the first word spans 0 to 1, the second space yields an empty word at 2
            // that is skipped, and "b" is found at 3.
            while (start < ids.Size())
            {
                usize end = start;
                while (end < ids.Size() && ids[end] != ' ')
                    ++end;
                if (end > start)
                    if (UIWidget* widget = AsWidget(root->FindById(ids.SubStr(start, end - start))))
                        visit(widget);
                // Steps over the space; after the last word this is one past the size, which ends
                // the loop.
                start = end + 1;
            }
        }

        // Separates only non-empty words: "Save", an empty name and "all" give "Save all".
        void AppendWord(core::WideString* text, const core::WideString& word)
        {
            if (word.IsEmpty())
                return;
            if (!text->IsEmpty())
                text->AppendChar(' ');
            text->Append(core::StringView(word));
        }

        // The ids of the exposed children of node: hidden children are skipped, role-less ones
        // are replaced by their own children.
        void CollectAccessibleChildren(Node* node, core::Array<u64>* out)
        {
            // A stack filled from last to first yields the children in order. If the first child
            // is role-less and holds B and C, and the second is D, the result is B, C, D.
            core::Array<Node*> stack;
            for (usize i = node->GetChildCount(); i-- > 0;)
                stack.PushBack(node->GetChild(i));
            while (!stack.IsEmpty())
            {
                Node* child = stack.Back();
                stack.PopBack();
                // Leaves out the whole branch, not just the child.
                if (IsAccessHidden(child))
                    continue;
                if (AccessibleRoleKind(child) != AccessRole::None)
                {
                    out->PushBack(AccessibleNodeId(child));
                    // What lies below belongs to that child's own record.
                    continue;
                }
                for (usize i = child->GetChildCount(); i-- > 0;)
                    stack.PushBack(child->GetChild(i));
            }
        }
    } // namespace

    // Takes the first source that yields text: the labelling widgets, the widget's own label, its
    // "name" property, then the tooltip.
    core::WideString AccessibleName(SceneRoot* root, UIWidget* widget, u32 depth)
    {
        core::WideString name;
        // Labelled-by is followed at depths 0 and 1 only, which ends cycles. If A is labelled by B
        // and B by A, A asks B at depth 1, B asks A at depth 2, and there A answers from its own
        // label, property or tooltip.
        if (depth <= 1 && !widget->GetAriaLabelledBy().IsEmpty())
        {
            // A copy, since the walk slices a view over this text while it computes other names.
            const core::WideString ids = widget->GetAriaLabelledBy();
            ForEachNamedWidget(root, ids, [&](UIWidget* other) { AppendWord(&name, AccessibleName(root, other, depth + 1)); });
            // Labels that are missing or have no text do not leave the widget nameless; the next
            // sources are tried.
            if (!name.IsEmpty())
                return name;
        }
        if (!widget->GetAriaLabel().IsEmpty())
            return widget->GetAriaLabel();
        if (const core::PropertyInfo* property = FindAccessProperty(widget->GetType(), "name"))
        {
            core::WideString text = VariantToText(ReadProperty(*property, widget));
            if (!text.IsEmpty())
                return text;
        }
        return core::WideString(widget->GetTooltip());
    }

    // Expects a freshly constructed record: state and action bits are ORed in and lists are
    // appended to, so a reused one would keep old entries. The action mask filled here is what
    // PerformAccessibilityAction later checks requests against.
    void BuildAccessibleNode(SceneRoot* root, Node* node, AccessRole role, AccessibleNode* record)
    {
        record->m_id = AccessibleNodeId(node);
        record->m_role = role;
        const Rect box = node->GetScreenRect();
        record->m_bounds[0] = box.x;
        record->m_bounds[1] = box.y;
        record->m_bounds[2] = box.width;
        record->m_bounds[3] = box.height;

        // Being disabled removes the value and expand actions below; it does not by itself remove
        // Focus or ScrollIntoView.
        const bool enabled = node->IsEnabledInTree();
        auto addAction = [record](AccessAction action) { record->m_actionMask |= 1u << static_cast<u32>(action); };
        if (node->IsFocusable())
        {
            record->m_stateMask |= AccessState::kFocusable;
            addAction(AccessAction::Focus);
        }
        if (node->IsFocused())
            record->m_stateMask |= AccessState::kFocused;
        if (!enabled)
            record->m_stateMask |= AccessState::kDisabled;
        addAction(AccessAction::ScrollIntoView);

        bool editable = false;
        if (UIWidget* widget = AsWidget(node))
        {
            record->m_name = AccessibleName(root, widget, 0);
            const u32 flags = widget->GetWidgetStateFlags(false);
            // Indeterminate wins over checked, so a record never carries both states from these
            // flags.
            if ((flags & widgetstate::kIndeterminate) != 0)
                record->m_stateMask |= AccessState::kMixed;
            else if ((flags & widgetstate::kChecked) != 0)
                record->m_stateMask |= AccessState::kChecked;
            if ((flags & widgetstate::kSelected) != 0)
                record->m_stateMask |= AccessState::kSelected;
            editable = (flags & widgetstate::kEditableText) != 0;
            if (editable)
                record->m_stateMask |= AccessState::kEditable;

            const core::WideString labelledBy = widget->GetAriaLabelledBy();
            const core::WideString describedBy = widget->GetAriaDescribedBy();
            const core::WideString controls = widget->GetAriaControls();
            ForEachNamedWidget(root, labelledBy, [&](UIWidget* w) { record->m_labelledBy.PushBack(AccessibleNodeId(w)); });
            // Fills the id list and the description text together. Depth starts at 0 again, so a
            // describing widget may itself be named through its labels.
            ForEachNamedWidget(root, describedBy, [&](UIWidget* w) {
                record->m_describedBy.PushBack(AccessibleNodeId(w));
                AppendWord(&record->m_description, AccessibleName(root, w, 0));
            });
            ForEachNamedWidget(root, controls, [&](UIWidget* w) { record->m_controls.PushBack(AccessibleNodeId(w)); });
        }
        if (IsAccessActivatable(node))
            addAction(AccessAction::Activate);

        const core::TypeInfo* type = node->GetType();
        // The property is only a fallback for when the describing widgets gave no text.
        if (record->m_description.IsEmpty())
            if (const core::PropertyInfo* description = FindAccessProperty(type, "description"))
                record->m_description = VariantToText(ReadProperty(*description, node));

        if (const core::PropertyInfo* valueProperty = FindAccessProperty(type, "value"))
        {
            const core::Variant value = ReadProperty(*valueProperty, node);
            // When the type tags a "secret" property and it reads nonzero, the value's text is not
            // put in the record.
            const core::PropertyInfo* secret = FindAccessProperty(type, "secret");
            if (secret == nullptr || NumberOf(ReadProperty(*secret, node)) == 0.0)
                record->m_valueText = VariantToText(value);
            const bool numeric = IsNumericType(valueProperty->type);
            if (numeric)
            {
                record->m_hasNumericValue = true;
                record->m_value = NumberOf(value);
                // A missing limit or step leaves the record's default; a step that is not positive
                // is replaced when an Increment is performed.
                if (const core::PropertyInfo* p = FindAccessProperty(type, "min"))
                    record->m_min = NumberOf(ReadProperty(*p, node));
                if (const core::PropertyInfo* p = FindAccessProperty(type, "max"))
                    record->m_max = NumberOf(ReadProperty(*p, node));
                if (const core::PropertyInfo* p = FindAccessProperty(type, "step"))
                    record->m_step = NumberOf(ReadProperty(*p, node));
            }
            // A read-only or disabled value is still reported, only without actions to change it.
            if (enabled && IsWritable(*valueProperty))
            {
                // A number can be set or stepped; a text can only be set, and only where the
                // widget says its text is editable.
                if (numeric)
                {
                    addAction(AccessAction::SetValue);
                    addAction(AccessAction::Increment);
                    addAction(AccessAction::Decrement);
                }
                else if (editable)
                    addAction(AccessAction::SetValue);
            }
        }

        if (const core::PropertyInfo* expanded = FindAccessProperty(type, "expanded"))
        {
            // Exactly one of the two states is set, and only the action that leads to the other is
            // offered.
            const bool open = NumberOf(ReadProperty(*expanded, node)) != 0.0;
            record->m_stateMask |= open ? AccessState::kExpanded : AccessState::kCollapsed;
            if (enabled && IsWritable(*expanded))
                addAction(open ? AccessAction::Collapse : AccessAction::Expand);
        }

        // An item view lists its rows instead of child nodes. Asking for the row ids also numbers
        // the view on first use, and rows without an id are left out. Leaf roles get no children.
        if (ItemView* view = core::Cast<ItemView>(static_cast<core::Object*>(node)))
        {
            core::Array<i32> rows;
            view->GetAccessibleRows(rows);
            for (i32 row : rows)
                if (const u64 id = AccessibleRowId(node->GetGui(), view, row))
                    record->m_children.PushBack(id);
            if (core::IsA<TableView>(static_cast<core::Object*>(node)))
            {
                record->m_rowCount = static_cast<u32>(view->GetRowCount());
                const u64 columns = view->GetModel() != nullptr ? view->GetModel()->ColumnCount() : 0;
                // Saturates instead of wrapping when the model's column count does not fit 32
                // bits.
                record->m_columnCount = columns < 0xffffffffu ? static_cast<u32>(columns) : 0xffffffffu;
            }
        }
        else if (!IsLeafRole(role))
            CollectAccessibleChildren(node, &record->m_children);
    }

    // Bit 63 marks a row, bits 32 to 62 hold the view's number and the low half the row's number:
    // view 3 and row number 7 give 0x8000000300000007. Zero is returned when either number is
    // unavailable.
    u64 AccessibleRowId(Gui* gui, ItemView* view, i32 row)
    {
        if (gui == nullptr || view == nullptr)
            return 0;
        const u32 number = gui->GetItemViewNumber(view);
        const i32 rowNumber = view->GetAccessibleRowId(row);
        // Only positive row numbers are accepted, so bit 31 is clear and PerformRowAction can
        // recover the number with a 31-bit mask.
        if (number == 0 || rowNumber <= 0)
            return 0;
        return (static_cast<u64>(number | 0x80000000u) << 32) | static_cast<u32>(rowNumber);
    }

    // Works from the view's data rather than from a node, so a row with no element at the moment
    // has a record too. Like BuildAccessibleNode it only adds bits and needs a fresh record.
    void BuildAccessibleRow(SceneRoot* root, ItemView* view, i32 row, AccessibleNode* record)
    {
        (void)root;
        const bool table = core::IsA<TableView>(static_cast<core::Object*>(view));
        const bool tree = core::IsA<TreeView>(static_cast<core::Object*>(view));
        record->m_id = AccessibleRowId(view->GetGui(), view, row);
        record->m_role = table ? AccessRole::Row : (tree ? AccessRole::TreeItem : AccessRole::ListItem);
        record->m_name = view->GetRowText(row);
        const bool enabled = view->IsEnabledInTree();
        auto addAction = [record](AccessAction action) { record->m_actionMask |= 1u << static_cast<u32>(action); };
        record->m_stateMask |= AccessState::kFocusable;
        if (!enabled)
            record->m_stateMask |= AccessState::kDisabled;
        if (view->IsRowSelected(row))
            record->m_stateMask |= AccessState::kSelected;
        // Keyboard focus sits on the view, so a row counts as focused when it is the current row
        // of a focused view.
        if (view->IsFocused() && view->GetCurrentRow() == row)
            record->m_stateMask |= AccessState::kFocused;
        addAction(AccessAction::Focus);
        addAction(AccessAction::ScrollIntoView);
        if (enabled)
            addAction(AccessAction::Activate);
        // A row that has an element reports that element's rectangle.
        if (ItemRow* element = view->FindActiveRow(row))
        {
            const Rect box = element->GetScreenRect();
            record->m_bounds[0] = box.x;
            record->m_bounds[1] = box.y;
            record->m_bounds[2] = box.width;
            record->m_bounds[3] = box.height;
        }
        else
        {
            record->m_stateMask |= AccessState::kOffscreen;
            // With no element the place is computed: a row at y 400 in a view scrolled by 150 lies
            // at local y 250, which is then mapped to the screen.
            const Rect r = view->GetRowRect(row);
            const Float2 scroll = view->GetScrollOffset();
            const Float2 corner = view->LocalToScreen({r.x - scroll.x, r.y - scroll.y});
            record->m_bounds[0] = corner.x;
            record->m_bounds[1] = corner.y;
            record->m_bounds[2] = r.width;
            record->m_bounds[3] = r.height;
        }
        ItemRowOutline outline;
        // The outline is asked of trees only. All other rows count as one flat set in which row 0
        // is position 1, and their level is left at the record's default.
        if (!tree || !view->GetRowOutline(row, &outline))
        {
            record->m_positionInSet = static_cast<u32>(row + 1);
            record->m_setSize = static_cast<u32>(view->GetRowCount());
            if (table)
                record->m_rowIndex = static_cast<u32>(row + 1);
            return;
        }
        // Outline values count from 0 and record values from 1: depth 0 becomes level 1 and the
        // third sibling, index 2, becomes position 3.
        record->m_level = outline.depth + 1;
        record->m_positionInSet = static_cast<u32>(outline.indexInParent + 1);
        record->m_setSize = view->GetModel() != nullptr ? static_cast<u32>(outline.siblingCount) : 0u;
        // A row without children gets neither state, so the host does not see it as collapsed.
        if (outline.hasChildren)
        {
            record->m_stateMask |= outline.expanded ? AccessState::kExpanded : AccessState::kCollapsed;
            if (enabled)
                addAction(outline.expanded ? AccessAction::Collapse : AccessAction::Expand);
        }
    }

    // Appends the records of a subtree with each parent ahead of its descendants. This is the full
    // counterpart of ChangeCollector::Collect, and the two must agree on what is exposed.
    void CollectAccessibleNodes(SceneRoot* root, Node* node, core::Array<AccessibleNode>* out)
    {
        core::Array<Node*> stack;
        stack.PushBack(node);
        while (!stack.IsEmpty())
        {
            Node* n = stack.Back();
            stack.PopBack();
            // A hidden node ends its branch, except for a scene root, which is always considered.
            if (IsAccessHidden(n) && !core::IsA<SceneRoot>(static_cast<core::Object*>(n)))
                continue;
            const AccessRole role = AccessibleRoleKind(n);
            if (role != AccessRole::None)
            {
                out->PushBack(AccessibleNode());
                // The record is built in place. The pointer holds only until the next push may
                // move the array, so nothing may be appended to out during the build.
                BuildAccessibleNode(root, n, role, &out->Back());
                if (IsLeafRole(role))
                    continue;
                if (ItemView* view = core::Cast<ItemView>(static_cast<core::Object*>(n)))
                {
                    core::Array<i32> rows;
                    view->GetAccessibleRows(rows);
                    // Row records follow directly after their view, and the view's child nodes are
                    // not walked.
                    for (i32 row : rows)
                    {
                        out->PushBack(AccessibleNode());
                        BuildAccessibleRow(root, view, row, &out->Back());
                    }
                    continue;
                }
            }
            // Reached by role-less nodes too, so their children still appear.
            for (usize i = n->GetChildCount(); i-- > 0;)
                stack.PushBack(n->GetChild(i));
        }
    }

    // Picks the id the host should treat as focused, always one that stands for something exposed
    // and falling back to the root.
    u64 FocusedAccessibleId(SceneRoot* root)
    {
        Node* focused = root->GetContext()->GetFocused();
        // An exposed view with a current row reports that row instead of itself; if the row has no
        // id, the search goes on from the view.
        if (ItemView* view = core::Cast<ItemView>(static_cast<core::Object*>(focused)))
            if (view->GetCurrentRow() >= 0 && !IsAccessHidden(view) && AccessibleRoleKind(view) != AccessRole::None)
                if (const u64 id = AccessibleRowId(view->GetGui(), view, view->GetCurrentRow()))
                    return id;
        Node* exposed = nullptr;
        // Focus may sit on a role-less or hidden node, so the nearest ancestor that passes both
        // tests stands in for it.
        for (Node* n = focused; n != nullptr && exposed == nullptr; n = n->GetParent())
            if (AccessibleRoleKind(n) != AccessRole::None && !IsAccessHidden(n))
                exposed = n;
        // Covers both no focus at all and focus that lies outside this root's tree.
        if (exposed == nullptr || !root->IsInclusiveAncestorOf(exposed))
            return AccessibleNodeId(root);
        // Nodes inside a leaf have no records. The climb goes to the top without stopping, so with
        // one leaf inside another the outermost is reported.
        for (Node* n = exposed->GetParent(); n != nullptr; n = n->GetParent())
            if (IsLeafRole(AccessibleRoleKind(n)))
                exposed = n;
        return AccessibleNodeId(exposed);
    }

    // Answers for a single node outside the sync: no dirty flag or stored hash is touched, so
    // asking does not affect what is sent next. On false the record is left unchanged.
    bool Gui::GetAccessibleNode(Node* node, AccessibleNode* record)
    {
        SceneRoot* root = node != nullptr ? node->GetSceneRoot() : nullptr;
        if (root == nullptr)
            return false;
        // Applies the rules of the tree walk from below: a node is exposed only if the walk from
        // the root would have reached it.
        for (Node* n = node; n != nullptr; n = n->GetParent())
        {
            if (core::IsA<SceneRoot>(static_cast<core::Object*>(n)))
                continue;
            if (IsAccessHidden(n))
                return false;
            // The node itself may be a leaf; only a leaf above it takes it out of the tree.
            if (n != node && IsLeafRole(AccessibleRoleKind(n)))
                return false;
        }
        const AccessRole role = AccessibleRoleKind(node);
        if (role == AccessRole::None)
            return false;
        *record = AccessibleNode();
        BuildAccessibleNode(root, node, role, record);
        return true;
    }
} // namespace gui
