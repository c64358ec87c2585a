#pragma once
// The accessible view of a GUI tree: roles, states and actions, the record of one exposed node,
// and how records are computed from nodes through their types' reflection tags ("accessRole",
// "accessActivate", "access") and the widgets' aria properties. GUI thread only.

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

namespace gui
{
    class Gui;
    class ItemView;
    class Node;
    class SceneRoot;
    class UIWidget;

    // What an exposed node is to assistive technology; the values are part of the listener's data.
    enum class AccessRole : u8
    {
        None = 0, Window, Dialog, Group, Label, Button, CheckBox, Radio, Switch, Slider, Progress,
        SpinButton, TextBox, TextArea, ComboBox, List, ListItem, Tree, TreeItem, Table, Row, TabList,
        Tab, TabPanel, Menu, MenuBar, MenuItem, Separator, Image, ScrollView, ScrollBar,
    };

    // Bits of AccessibleNode::m_stateMask.
    namespace AccessState
    {
        inline constexpr u32 kFocusable = 0x1, kFocused = 0x2, kDisabled = 0x4, kChecked = 0x8, kMixed = 0x10,
                             kSelected = 0x20, kExpanded = 0x40, kCollapsed = 0x80, kEditable = 0x100,
                             kOffscreen = 0x200;
    } // namespace AccessState

    // What a host may ask of a node; the code is also its bit number in m_actionMask.
    enum class AccessAction : u8
    {
        Focus = 0, Activate = 1, SetValue = 2, Increment = 3, Decrement = 4, ScrollIntoView = 5, Expand = 6,
        Collapse = 7,
    };

    // The role named by text (exact, case-sensitive, untrimmed); false when text names none.
    bool ParseAccessRole(core::StringView text, AccessRole* role);
    // The text of a role ("none", "window", ...).
    core::StringView AccessRoleName(AccessRole role);
    // A leaf role exposes its node but nothing inside it.
    bool IsLeafRole(AccessRole role);

    // One exposed node as a plain value the caller owns; a fresh record is all zeros and empties.
    struct AccessibleNode
    {
        u64 m_id = 0;
        AccessRole m_role = AccessRole::None;
        core::WideString m_name;
        core::WideString m_description;
        // Empty for a secret value.
        core::WideString m_valueText;
        // m_value, m_min, m_max and m_step mean something only when this is set.
        bool m_hasNumericValue = false;
        f64 m_value = 0.0, m_min = 0.0, m_max = 0.0, m_step = 0.0;
        // x, y, width, height of the node's box in the tree's screen coordinates.
        f32 m_bounds[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        u32 m_positionInSet = 0, m_setSize = 0, m_level = 0;
        u32 m_rowCount = 0, m_columnCount = 0, m_rowIndex = 0;
        u32 m_stateMask = 0;
        u32 m_actionMask = 0;
        // Ids of the exposed children in order, and of the widgets the relations name.
        core::Array<u64> m_children;
        core::Array<u64> m_labelledBy, m_describedBy, m_controls;
    };

    // The node's role as the enum: the role text of AccessibleRoleOf parsed.
    AccessRole AccessibleRoleKind(Node* node);
    // Not displayed, its own visible flag off, or a widget with ariaHidden set.
    bool IsAccessHidden(Node* node);
    // The node's weak handle as an id (index low, generation high); 0 without a handle table.
    u64 AccessibleNodeId(Node* node);
    // The widget's name: labelled-by names (followed while depth is 0 or 1), else ariaLabel, else
    // the text of its "name" property, else its tooltip.
    core::WideString AccessibleName(SceneRoot* root, UIWidget* widget, u32 depth);
    // A row of an item view: the view's number with bit 31 set in the high half, the row key's
    // number in the low half; 0 when the view has no number or the row no key.
    u64 AccessibleRowId(Gui* gui, ItemView* view, i32 row);
    // Resets nothing: fills record with the fields of one row of an item view.
    void BuildAccessibleRow(SceneRoot* root, ItemView* view, i32 row, AccessibleNode* record);
    // Resets nothing: fills record with the node's fields given its role (root resolves ids).
    void BuildAccessibleNode(SceneRoot* root, Node* node, AccessRole role, AccessibleNode* record);
    // Appends the records of node's exposed subtree in pre-order.
    void CollectAccessibleNodes(SceneRoot* root, Node* node, core::Array<AccessibleNode>* out);
    // The id of the exposed node that stands for the focus (the outermost leaf-role ancestor of
    // the nearest exposed node at or above the focused one); the root's id when none.
    u64 FocusedAccessibleId(SceneRoot* root);
} // namespace gui
