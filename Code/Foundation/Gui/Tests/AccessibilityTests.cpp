// The accessible tree of a harness fixture: its records one a line against a golden text, roles
// from type tags and own roles, labelled-by chains, secret values, leaf roles, role-less
// containers flattened, hidden nodes left out, a list view's rows around its viewport, and the
// focused id. Then a recording listener:
// snapshots, change sets and focus updates, and the host's requests performed at frame start.

#include "GuiHarness.h"

#include "Gui/Accessibility/AccessibilitySync.h"
#include "Gui/GuiReflection.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Collections.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/Ranges.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Gui/Widgets/TreeView.h"
#include "Gui/Widgets/Windows.h"

#include <atomic>
#include <cstdio>
#include <thread>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    // Builds from pointer and size instead of looking for a terminator, so a zero inside the text
    // would not cut it short, and an empty string gives an empty result.
    std::string Text(const core::WideString& text) { return std::string(text.CStr(), text.Size()); }

    // Joins the ids in list order with single spaces inside brackets: 4 and 9 give "[4 9]", an
    // empty list gives "[]". Order matters to the golden text, so a reordered child list shows up
    // as a difference.
    std::string Ids(const core::Array<u64>& ids)
    {
        std::string out = "[";
        for (usize i = 0; i < ids.Size(); ++i)
            out += (i > 0 ? " " : "") + std::to_string(ids[i]);
        return out + "]";
    }

    // %g keeps six significant digits and drops trailing zeros: 3.0 prints as "3" and 0.25 as
    // "0.25", but 1234567 prints as "1.23457e+06". Two values that differ only beyond the sixth
    // digit give the same golden line.
    std::string Number(f64 v)
    {
        char buffer[48];
        std::snprintf(buffer, sizeof(buffer), "%g", v);
        return buffer;
    }

    // One record as a line: every field of the record takes part.
    std::string Line(const AccessibleNode& n)
    {
        std::string line = std::to_string(n.m_id) + " " + guitest::Str(AccessRoleName(n.m_role)) + " \"" +
                           Text(n.m_name) + "\" desc=\"" + Text(n.m_description) + "\" value=\"" + Text(n.m_valueText) + "\"";
        // The four numbers are written only when the record says it has a numeric value, so a
        // slider at 0 (" num=0/...") and a widget without a value stay distinguishable in the
        // text.
        if (n.m_hasNumericValue)
            line += " num=" + Number(n.m_value) + "/" + Number(n.m_min) + "/" + Number(n.m_max) + "/" + Number(n.m_step);
        line += " box=" + Number(n.m_bounds[0]) + "," + Number(n.m_bounds[1]) + "," + Number(n.m_bounds[2]) + "," +
                Number(n.m_bounds[3]);
        // Each mask prints as at most eight hex digits, so the longest result is 37 characters and
        // its terminator, which fits the 64 bytes.
        char masks[64];
        std::snprintf(masks, sizeof(masks), " states=0x%x actions=0x%x", n.m_stateMask, n.m_actionMask);
        line += masks;
        // One non-zero field of the group is enough to print the whole group. A record where only
        // m_level is 2 gives " set=0/0 level=2 table=0x0@0"; one with all six at zero gets no such
        // part, which keeps plain widgets' lines short.
        if (n.m_positionInSet != 0 || n.m_setSize != 0 || n.m_level != 0 || n.m_rowCount != 0 || n.m_columnCount != 0 ||
            n.m_rowIndex != 0)
            line += " set=" + std::to_string(n.m_positionInSet) + "/" + std::to_string(n.m_setSize) + " level=" +
                    std::to_string(n.m_level) + " table=" + std::to_string(n.m_rowCount) + "x" +
                    std::to_string(n.m_columnCount) + "@" + std::to_string(n.m_rowIndex);
        // The children are printed even when there are none, so a leaf reads "children=[]". The
        // three relation lists that follow appear only when they hold an id.
        line += " children=" + Ids(n.m_children);
        if (!n.m_labelledBy.IsEmpty())
            line += " labelledBy=" + Ids(n.m_labelledBy);
        if (!n.m_describedBy.IsEmpty())
            line += " describedBy=" + Ids(n.m_describedBy);
        if (!n.m_controls.IsEmpty())
            line += " controls=" + Ids(n.m_controls);
        return line + "\n";
    }

    // Creates a widget, gives it its rectangle and hangs it under the parent, which must not be
    // null. The returned reference is separate from the tree's own hold on the node, so a test can
    // take the widget out of the tree and still use it, until it resets the reference as well.
    template <class T>
    core::Ref<T> Add(Node* parent, f32 x, f32 y, f32 w, f32 h)
    {
        core::Ref<T> node = guitest::Make<T>();
        guitest::Place(node.Get(), x, y, w, h);
        parent->AddChild(node.Get());
        return node;
    }

    // A window of settings: a label chain naming a check box, a button with a label inside, a
    // slider, a password field described by a hint, a role-less container holding a button, and
    // hidden widgets of both kinds; beside it a message dialog with two buttons.
    class AccessibilityTest : public ::testing::Test
    {
    protected:
        // Builds the whole scene once for each test. The texts, ids and row numbers chosen here
        // are repeated as expected values in the tests and go into the golden text, so a change
        // here has to be carried over to them.
        void SetUp() override
        {
            window = Add<Window>(h.root.Get(), 10, 10, 360, 260);
            window->SetTitle("Settings");
            Node* content = window->GetContent();
            third = Add<Label>(content, 0, 0, 100, 20);
            third->SetId("third");
            third->SetText("Third");
            // "first" is the id of the check box, which does not exist yet at this point. The
            // words are therefore looked up when a record is built, not when the attribute is set.
            // The three links form a ring: check box to second, second to third, third back to the
            // check box.
            third->SetAriaLabelledBy("first");
            second = Add<Label>(content, 100, 0, 100, 20);
            second->SetId("second");
            second->SetText("Second");
            second->SetAriaLabelledBy("third");
            check = Add<CheckBox>(content, 0, 30, 120, 20);
            check->SetId("first");
            check->SetText("Remember me");
            // The extra spaces and the word without a matching widget are deliberate input:
            // splitting must yield no empty words, and an unknown id must be passed over without
            // spoiling the name.
            check->SetAriaLabelledBy("  second  missing ");
            check->SetChecked(true);
            ok = Add<Button>(content, 0, 60, 80, 30);
            ok->SetText("OK");
            inside = Add<Label>(ok.Get(), 0, 0, 80, 30);
            inside->SetText("inside");
            slider = Add<Slider>(content, 0, 100, 200, 20);
            slider->SetMax(10.0);
            slider->SetStep(1.0);
            slider->SetValue(3.0);
            slider->SetAriaControls("hint first");
            password = Add<TextField>(content, 0, 130, 200, 24);
            password->SetPassword(true);
            // The text must not be empty here, otherwise the later check that the record shows no
            // value text would pass without proving anything.
            password->SetText("hunter2");
            password->SetAriaDescribedBy("hint");
            hint = Add<Label>(content, 0, 160, 200, 20);
            hint->SetId("hint");
            hint->SetText("Eight characters");
            // A plain Node has no role, so this container gets no record. Its button has to turn
            // up among the children of the window instead. After SetUp only the tree holds the
            // container.
            core::Ref<Node> box = Add<Node>(content, 0, 190, 200, 30);
            nested = Add<Button>(box.Get(), 0, 0, 80, 30);
            nested->SetAriaLabel("Nested");
            hidden = Add<Button>(content, 100, 190, 80, 30);
            hidden->SetText("Hidden");
            // The two hidden widgets are left out for different reasons: this button is not
            // visible at all, while the label below stays visible and is hidden from the
            // accessible tree alone.
            hidden->SetVisible(false);
            ariaHidden = Add<Label>(content, 200, 190, 80, 30);
            ariaHidden->SetText("Decoration");
            ariaHidden->SetAriaHidden(true);
            dialog = Add<MessageBox>(h.root.Get(), 40, 60, 240, 120);
            dialog->Configure("Delete", "Delete the file?", 1);
            // A list of 1000 rows scrolled to row 500, row 502 selected.
            list = Add<ListView>(h.root.Get(), 290, 170, 100, 120);
            core::Array<core::WideString> rows;
            for (i32 i = 0; i < 1000; ++i)
                rows.PushBack(core::WideString::Format("Row {}", i));
            // The rows are moved into the model, so the local array must not be used after this
            // line.
            listModel = guitest::Make<ListItemModel>(static_cast<core::Array<core::WideString>&&>(rows));
            list->AttachModel(listModel.Get());
            // The list is laid out before it is scrolled and selected. The second layout at the
            // end then settles both the scrolled list and the newly added tree before a test reads
            // them.
            h.Layout();
            list->ScrollToRow(500, ScrollAlign::Top);
            list->SelectOnly(502);
            // A tree: Docs (open: a.txt, Notes (closed: n1)), Music.
            tree = Add<TreeView>(h.root.Get(), 290, 10, 100, 150);
            treeModel = guitest::Make<TreeModel>();
            // A parent of -1 makes a top-level item. The returned number is the parent argument
            // for the items below it, so parents have to be added before their children.
            const i32 docs = treeModel->AddNode(-1, "Docs");
            treeModel->AddNode(docs, "a.txt");
            const i32 notes = treeModel->AddNode(docs, "Notes");
            treeModel->AddNode(notes, "n1");
            treeModel->AddNode(-1, "Music");
            tree->AttachModel(treeModel.Get());
            // Opens Docs and leaves Notes closed, which gives four visible rows: Docs, a.txt,
            // Notes, Music. The row numbers used in the tree test depend on this.
            tree->ExpandItem(0);
            h.Layout();
        }

        // Searches by id, since records hold no pointer to their widget. The result points into
        // the given array and is valid only while that array lives and is not changed; null means
        // the widget has no record in it, which several tests expect.
        const AccessibleNode* Find(const core::Array<AccessibleNode>& nodes, Node* node)
        {
            const u64 id = AccessibleNodeId(node);
            for (const AccessibleNode& n : nodes)
                if (n.m_id == id)
                    return &n;
            return nullptr;
        }

        // Before the harness: the model outlives the list view attached to it.
        core::Ref<ListItemModel> listModel;
        core::Ref<TreeModel> treeModel;
        // Members are destroyed in reverse order of declaration: first the widget references
        // below, then the harness with its tree, and last the two models above. Moving the harness
        // above the models would destroy them while the views are still attached.
        GuiHarness h{400, 300};
        core::Ref<Window> window;
        core::Ref<MessageBox> dialog;
        core::Ref<Label> third, second, inside, hint, ariaHidden;
        core::Ref<CheckBox> check;
        core::Ref<Button> ok, nested, hidden;
        core::Ref<Slider> slider;
        core::Ref<TextField> password;
        core::Ref<ListView> list;
        core::Ref<TreeView> tree;
    };
} // namespace

// Compares the whole scene at once, in collection order. The ids are part of each line, so the
// golden text holds only as long as they come out the same on every run.
TEST_F(AccessibilityTest, TreeMatchesGoldenRecordLines)
{
    core::Array<AccessibleNode> nodes;
    CollectAccessibleNodes(h.root.Get(), h.root.Get(), &nodes);
    std::string text;
    for (const AccessibleNode& n : nodes)
        text += Line(n);
    EXPECT_TRUE(GuiHarness::MatchesGoldenText("Accessibility/Tree.txt", text));
}

TEST_F(AccessibilityTest, RecordsFollowTheRules)
{
    core::Array<AccessibleNode> nodes;
    CollectAccessibleNodes(h.root.Get(), h.root.Get(), &nodes);
    // The lines below index the first record, so an empty result has to end the test here.
    ASSERT_FALSE(nodes.IsEmpty());
    EXPECT_EQ(nodes[0].m_role, AccessRole::Window) << "the root comes first and is a window";
    EXPECT_EQ(nodes[0].m_id, AccessibleNodeId(h.root.Get()));

    // Two levels of labelled-by: the check box takes the third label's own text, not its
    // labelled-by (which names the check box back); the missing word is skipped.
    const AccessibleNode* c = Find(nodes, check.Get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Text(c->m_name), "Third");
    // The relation list holds only what the attribute names directly. The name came from the third
    // label by way of the second, yet the single id is the second label's, and the missing word
    // leaves no gap.
    ASSERT_EQ(c->m_labelledBy.Size(), 1u);
    EXPECT_EQ(c->m_labelledBy[0], AccessibleNodeId(second.Get()));
    // Masking with both bits and comparing against one checks two things: checked is set and mixed
    // is not.
    EXPECT_EQ(c->m_stateMask & (AccessState::kChecked | AccessState::kMixed), AccessState::kChecked);
    EXPECT_NE(c->m_actionMask & (1u << static_cast<u32>(AccessAction::Activate)), 0u);
    // Checked and mixed at once reads as mixed alone.
    check->SetIndeterminate(true);
    // The collected array is a copy of the state at collection time and does not follow later
    // changes, so the altered check box is read into a record of its own.
    AccessibleNode mixed;
    ASSERT_TRUE(h.gui->GetAccessibleNode(check.Get(), &mixed));
    EXPECT_EQ(mixed.m_stateMask & (AccessState::kChecked | AccessState::kMixed), AccessState::kMixed);
    check->SetIndeterminate(false);

    // A leaf exposes nothing inside it.
    const AccessibleNode* b = Find(nodes, ok.Get());
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->m_children.IsEmpty());
    EXPECT_EQ(Find(nodes, inside.Get()), nullptr);

    // The password's text is secret, its placeholder description replaced by the hint's name.
    const AccessibleNode* p = Find(nodes, password.Get());
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->m_valueText.IsEmpty());
    EXPECT_FALSE(p->m_hasNumericValue);
    EXPECT_EQ(Text(p->m_description), "Eight characters");
    EXPECT_NE(p->m_stateMask & AccessState::kEditable, 0u);
    EXPECT_NE(p->m_actionMask & (1u << static_cast<u32>(AccessAction::SetValue)), 0u);
    // Several describing widgets: their names joined by single spaces, in word order. Named at
    // depth 0, the second label follows the third's labelled-by to the check box.
    password->SetAriaDescribedBy("hint second");
    AccessibleNode described;
    ASSERT_TRUE(h.gui->GetAccessibleNode(password.Get(), &described));
    // The second label is at depth 0, the third at depth 1 and the check box at depth 2, where the
    // own text, "Remember me", is taken and its labelled-by is no longer followed. This limit is
    // what ends the walk around the ring. From the check box the same two steps end at "Third".
    EXPECT_EQ(Text(described.m_description), "Eight characters Remember me");
    EXPECT_EQ(described.m_describedBy.Size(), 2u);
    password->SetAriaDescribedBy("hint");

    const AccessibleNode* s = Find(nodes, slider.Get());
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->m_hasNumericValue);
    EXPECT_EQ(s->m_value, 3.0);
    EXPECT_EQ(s->m_max, 10.0);
    EXPECT_EQ(s->m_step, 1.0);
    EXPECT_EQ(Text(s->m_valueText), "3");
    ASSERT_EQ(s->m_controls.Size(), 2u);
    // The attribute reads "hint first", so index 1 is the widget with the id "first", the check
    // box. The list keeps the order of the words.
    EXPECT_EQ(s->m_controls[1], AccessibleNodeId(check.Get()));
    // An action's enum value is its bit position. 0x1c is 4 + 8 + 16, bits 2 to 4, and comparing
    // the masked value with the full 0x1c requires all three, not just one of them.
    EXPECT_EQ(s->m_actionMask & 0x1cu, 0x1cu) << "set value, increment, decrement";

    // Hidden widgets are left out, and the role-less box is flattened into the window's children.
    EXPECT_EQ(Find(nodes, hidden.Get()), nullptr);
    EXPECT_EQ(Find(nodes, ariaHidden.Get()), nullptr);
    const AccessibleNode* w = Find(nodes, window.Get());
    ASSERT_NE(w, nullptr);
    bool nestedListed = false, hiddenListed = false;
    for (u64 id : w->m_children)
    {
        // A record's children are the nearest exposed descendants, not the direct child nodes.
        // Between the window and this button lie the content node and the plain container, both
        // without a role.
        nestedListed |= id == AccessibleNodeId(nested.Get());
        hiddenListed |= id == AccessibleNodeId(hidden.Get()) || id == AccessibleNodeId(ariaHidden.Get());
    }
    EXPECT_TRUE(nestedListed);
    EXPECT_FALSE(hiddenListed);
    EXPECT_EQ(Text(Find(nodes, nested.Get())->m_name), "Nested");

    const AccessibleNode* d = Find(nodes, dialog.Get());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->m_role, AccessRole::Dialog) << "the nearest type's role wins over the window's";
    EXPECT_EQ(Text(d->m_name), "Delete");
    ASSERT_NE(Find(nodes, dialog->GetButton(1)), nullptr);
}

TEST_F(AccessibilityTest, RolesParseExactlyAndOwnRolesFallBack)
{
    AccessRole role = AccessRole::None;
    EXPECT_TRUE(ParseAccessRole("scrollbar", &role));
    EXPECT_EQ(role, AccessRole::ScrollBar);
    EXPECT_FALSE(ParseAccessRole("Button", &role));
    EXPECT_FALSE(ParseAccessRole(" button", &role));
    // Values 0 to 30 each go to a name and back to the same number. The variable is reused, so
    // from the second round on a parse that reported success without writing would leave the
    // previous number and fail the comparison.
    for (u32 i = 0; i < 31; ++i)
    {
        ASSERT_TRUE(ParseAccessRole(AccessRoleName(static_cast<AccessRole>(i)), &role));
        EXPECT_EQ(static_cast<u32>(role), i);
    }

    // The own role is matched exactly, so "Slider" names no role. The button then keeps the role
    // of its type instead of ending up with none.
    ok->SetRole("Slider");
    EXPECT_EQ(AccessibleRoleKind(ok.Get()), AccessRole::Button) << "a role in other letter case falls back";
    ok->SetRole("group");
    EXPECT_EQ(AccessibleRoleKind(ok.Get()), AccessRole::Group);
    // As a group the button lists what is inside it.
    AccessibleNode record;
    ASSERT_TRUE(h.gui->GetAccessibleNode(ok.Get(), &record));
    ASSERT_FALSE(record.m_children.IsEmpty());
    // Only the last child is compared, so the check does not depend on whether the button has
    // inner nodes of its own ahead of the added label.
    EXPECT_EQ(record.m_children.Back(), AccessibleNodeId(inside.Get()));
    // The same label is refused while its button has a leaf role. Whether a node is exposed thus
    // depends on the roles of its ancestors as well as on its own.
    ASSERT_TRUE(h.gui->GetAccessibleNode(inside.Get(), &record));
    EXPECT_EQ(Text(record.m_name), "inside");
}

// Leaf roles expose nothing inside them; every other role lists its children.
TEST(AccessibleRoles, LeafRolesAreExactlyTheControlLikeOnes)
{
    const char* const leaves[] = {"label",    "button",   "checkbox", "radio",    "switch",    "slider",
                                  "progress", "spinbutton", "textbox", "textarea", "combobox",  "row",
                                  "tab",      "menuitem", "separator", "image",   "scrollbar"};
    for (u32 i = 0; i < 31; ++i)
    {
        const AccessRole role = static_cast<AccessRole>(i);
        const std::string name = guitest::Str(AccessRoleName(role));
        bool leaf = false;
        for (const char* l : leaves)
            leaf |= name == l;
        // Comparing the two flags for equality works in both directions: a listed role that stops
        // being a leaf fails, and so does an unlisted one that becomes a leaf. Of the 31 values,
        // 17 are listed.
        EXPECT_EQ(IsLeafRole(role), leaf) << name;
    }
}

TEST_F(AccessibilityTest, GetAccessibleNodeRefusesWhatIsNotExposed)
{
    AccessibleNode record;
    EXPECT_FALSE(h.gui->GetAccessibleNode(inside.Get(), &record)) << "inside a leaf";
    EXPECT_FALSE(h.gui->GetAccessibleNode(hidden.Get(), &record));
    EXPECT_FALSE(h.gui->GetAccessibleNode(window->GetContent(), &record)) << "no role";
    // The type of this button has a role, so being outside the tree is the only thing that can
    // make the call refuse it.
    core::Ref<Button> loose = guitest::Make<Button>();
    EXPECT_FALSE(h.gui->GetAccessibleNode(loose.Get(), &record)) << "in no tree";
    // The button itself stays visible. Only its window is hidden, so the answer has to come from
    // looking up the chain of ancestors.
    window->SetVisible(false);
    EXPECT_FALSE(h.gui->GetAccessibleNode(ok.Get(), &record)) << "an ancestor is hidden";
    window->SetVisible(true);

    // The record is filled with leftovers on purpose. Callers reuse one record for several calls,
    // and a child id of 7 surviving from an earlier call would look like a real relation.
    record.m_name = core::WideString("stale");
    record.m_children.PushBack(7);
    ASSERT_TRUE(h.gui->GetAccessibleNode(ok.Get(), &record));
    EXPECT_EQ(Text(record.m_name), "OK");
    EXPECT_TRUE(record.m_children.IsEmpty()) << "the record is reset first";

    // Disabled: no activate, no value actions, state disabled.
    slider->SetEnabled(false);
    // A disabled widget still has a record, unlike a hidden one; it only loses actions. The mask
    // 0x1e covers bits 1 to 4, activate and the three value actions.
    ASSERT_TRUE(h.gui->GetAccessibleNode(slider.Get(), &record));
    EXPECT_NE(record.m_stateMask & AccessState::kDisabled, 0u);
    EXPECT_EQ(record.m_actionMask & 0x1eu, 0u);
}

TEST_F(AccessibilityTest, FocusedIdIsTheOutermostLeafAboveTheFocus)
{
    // With no focus the answer is the root's id instead of zero, so a host always has a node to
    // point at in this case.
    EXPECT_EQ(FocusedAccessibleId(h.root.Get()), AccessibleNodeId(h.root.Get())) << "nothing focused";
    check->Focus();
    ASSERT_TRUE(check->IsFocused());
    EXPECT_EQ(FocusedAccessibleId(h.root.Get()), AccessibleNodeId(check.Get()));

    // Focus on a node inside a button reports the button.
    inside->SetFocusable(true);
    inside->Focus();
    ASSERT_TRUE(inside->IsFocused());
    EXPECT_EQ(FocusedAccessibleId(h.root.Get()), AccessibleNodeId(ok.Get()));
    // Two leaves above the focus: the outer one, not the nearer, is reported.
    core::Ref<Label> deeper = Add<Label>(inside.Get(), 0, 0, 10, 10);
    deeper->SetFocusable(true);
    deeper->Focus();
    ASSERT_TRUE(deeper->IsFocused());
    EXPECT_EQ(FocusedAccessibleId(h.root.Get()), AccessibleNodeId(ok.Get()));

    // Focus on a role-less node reports its nearest exposed ancestor.
    window->GetContent()->SetFocusable(true);
    window->GetContent()->Focus();
    ASSERT_TRUE(window->GetContent()->IsFocused());
    EXPECT_EQ(FocusedAccessibleId(h.root.Get()), AccessibleNodeId(window.Get()));
}

// ---- synchronisation with a host listener and requests from the host ----

namespace
{
    // Keeps every update it receives.
    class RecordingListener final : public AccessibilityListener
    {
    public:
        // Tests flip the flag to play a host that stops and resumes listening. Received updates
        // are copied into the vector and can be read after the frame, but a reference to one of
        // them must not be used past the next update, since the vector may move its elements.
        bool IsActive() override { return active; }
        void Receive(const AccessibilityUpdate& update) override { updates.push_back(update); }

        // The ids of the nodes of the last update.
        std::vector<u64> LastIds() const
        {
            // Needs at least one stored update, as back() on an empty vector is undefined. The
            // order is that of the update, so comparing the result with a vector checks order and
            // count too.
            std::vector<u64> ids;
            for (const AccessibleNode& n : updates.back().m_nodes)
                ids.push_back(n.m_id);
            return ids;
        }

        bool active = true;
        std::vector<AccessibilityUpdate> updates;
    };

    // A slider whose value property has no setter.
    class ReadOnlySlider : public Slider
    {
        CORE_REFLECTED_OBJECT(ReadOnlySlider, "test")
    };

    void ReadOnlySlider::DescribeType(core::TypeBuilder<ReadOnlySlider>& type)
    {
        // The base description comes first, then the value property is described again with a null
        // setter. Only the reflected property becomes read-only: calling SetValue on the object
        // still works, and that is how a test gives it its starting value.
        type.Base<Slider>();
        GuiProperty<&RangeWidget::GetValue, nullptr>(type, "value").Attribute("access", core::WideString("value"));
    }

    // The request carries an id and no pointer, so it may outlive its widget. Performing it then
    // has to fail at the lookup, which the test of stale targets uses.
    AccessibilityRequest Request(Node* target, AccessAction action)
    {
        AccessibilityRequest request;
        request.m_target = AccessibleNodeId(target);
        request.m_action = action;
        return request;
    }

    // The flag tells that the number counts. A request for a text value leaves it off and fills
    // the text field instead.
    AccessibilityRequest SetNumber(Node* target, f64 number)
    {
        AccessibilityRequest request = Request(target, AccessAction::SetValue);
        request.m_hasNumber = true;
        request.m_number = number;
        return request;
    }

    // Starts each test with the listener installed and the first full snapshot already consumed,
    // so whatever is recorded afterwards was caused by the test itself. If the snapshot does not
    // arrive, the fatal assertion in SetUp keeps the test body from running.
    class AccessibilitySyncTest : public AccessibilityTest
    {
    protected:
        void SetUp() override
        {
            AccessibilityTest::SetUp();
            h.gui->SetAccessibilityListener(&listener);
            h.Step(0.016);
            ASSERT_EQ(listener.updates.size(), 1u);
            ASSERT_TRUE(listener.updates[0].m_full);
            listener.updates.clear();
        }
        // The listener is a member of this derived class and is destroyed before the harness in
        // the base class. It is detached here so that the gui does not keep a pointer to a dead
        // object.
        void TearDown() override { h.gui->SetAccessibilityListener(nullptr); }

        RecordingListener listener;
    };
} // namespace

TEST_F(AccessibilitySyncTest, SnapshotAfterAnInactiveFrameAndNothingWhenNothingChanged)
{
    h.Step(0.016);
    EXPECT_TRUE(listener.updates.empty()) << "a quiet frame sends nothing";

    // The text changes while nobody listens and is not sent. On return the host's copy may be out
    // of date in many places, so the next frame sends everything instead of a change set.
    listener.active = false;
    ok->SetText("Changed while inactive");
    h.Step(0.016);
    EXPECT_TRUE(listener.updates.empty());

    listener.active = true;
    h.Step(0.016);
    ASSERT_EQ(listener.updates.size(), 1u);
    const AccessibilityUpdate& snapshot = listener.updates[0];
    EXPECT_TRUE(snapshot.m_full);
    EXPECT_EQ(snapshot.m_rootId, AccessibleNodeId(h.root.Get()));
    EXPECT_EQ(snapshot.m_focusId, AccessibleNodeId(h.root.Get()));
    core::Array<AccessibleNode> expected;
    CollectAccessibleNodes(h.root.Get(), h.root.Get(), &expected);
    ASSERT_EQ(snapshot.m_nodes.Size(), expected.Size());
    // Equal hashes at each index mean that a snapshot has the same records in the same order as a
    // direct collection of the tree.
    for (usize i = 0; i < expected.Size(); ++i)
        EXPECT_EQ(AccessibleNodeHash(snapshot.m_nodes[i]), AccessibleNodeHash(expected[i])) << i;

    // A new listener gets a snapshot too.
    RecordingListener other;
    h.gui->SetAccessibilityListener(&other);
    h.Step(0.016);
    ASSERT_EQ(other.updates.size(), 1u);
    EXPECT_TRUE(other.updates[0].m_full);
}

TEST_F(AccessibilitySyncTest, FocusOnlySendsTheNewFocusId)
{
    // The content node has no role, so focusing it alters no record. That isolates the focus id:
    // the update has no nodes and names the window, the nearest exposed ancestor.
    window->GetContent()->SetFocusable(true);
    window->GetContent()->Focus();
    h.Step(0.016);
    ASSERT_EQ(listener.updates.size(), 1u);
    EXPECT_FALSE(listener.updates[0].m_full);
    EXPECT_EQ(listener.updates[0].m_nodes.Size(), 0u);
    EXPECT_EQ(listener.updates[0].m_focusId, AccessibleNodeId(window.Get()));
    h.Step(0.016);
    EXPECT_EQ(listener.updates.size(), 1u) << "the same focus is not sent again";
}

TEST_F(AccessibilitySyncTest, RemovalResendsTheExposedParentOnly)
{
    const u64 okId = AccessibleNodeId(ok.Get());
    window->GetContent()->RemoveChild(ok.Get());
    h.Step(0.016);
    ASSERT_EQ(listener.updates.size(), 1u);
    // The direct parent, the content node, has no record, so the window is the one whose child
    // list changed. The exact comparison also shows that siblings are not sent again. A removal is
    // told only by the id missing from the children.
    ASSERT_EQ(listener.LastIds(), std::vector<u64>{AccessibleNodeId(window.Get())});
    for (u64 id : listener.updates[0].m_nodes[0].m_children)
        EXPECT_NE(id, okId);
}

TEST_F(AccessibilitySyncTest, HidingAChildResendsTheExposedParentOnly)
{
    // Hidden either way, the button leaves its window's children as a removal does.
    const u64 okId = AccessibleNodeId(ok.Get());
    // Plain function pointers are enough because the lambdas capture nothing. The flag means
    // hidden in both, which is why the first one negates it for SetVisible.
    struct Case
    {
        const char* what;
        void (*hide)(Button&, bool);
    };
    const Case cases[] = {
        {"not visible", [](Button& b, bool hidden) { b.SetVisible(!hidden); }},
        {"aria-hidden", [](Button& b, bool hidden) { b.SetAriaHidden(hidden); }},
    };
    for (const Case& c : cases)
    {
        listener.updates.clear();
        c.hide(*ok, true);
        h.Step(0.016);
        ASSERT_EQ(listener.updates.size(), 1u) << c.what;
        ASSERT_EQ(listener.LastIds(), std::vector<u64>{AccessibleNodeId(window.Get())}) << c.what;
        for (u64 id : listener.updates[0].m_nodes[0].m_children)
            EXPECT_NE(id, okId) << c.what;
        // Shows the button again, so that the next case starts from the same tree. The update sent
        // by that frame is not checked and is dropped by the clear at the top of the loop.
        c.hide(*ok, false);
        h.Step(0.016);
    }
}

TEST_F(AccessibilitySyncTest, AChangeInsideAButtonSendsTheButtonOnly)
{
    ok->SetText("Fine");
    inside->SetText("also inside");
    h.Step(0.016);
    ASSERT_EQ(listener.updates.size(), 1u);
    ASSERT_EQ(listener.LastIds(), std::vector<u64>{AccessibleNodeId(ok.Get())});
    EXPECT_EQ(Text(listener.updates[0].m_nodes[0].m_name), "Fine");

    // A change of the inside alone re-builds the button, whose record did not change.
    inside->SetText("again");
    h.Step(0.016);
    EXPECT_EQ(listener.updates.size(), 1u);
}

// The queue's lock is taken only by a frame that has requests to take: quiet frames read a flag.
TEST_F(AccessibilitySyncTest, OnlyAFrameWithRequestsTakesTheQueue)
{
    // The rows below go up to 30, beyond the fixture's maximum of 10.
    slider->SetMax(100.0);
    struct Row
    {
        const char* what;
        int posted;
        u64 takes;
        f64 value;
    };
    const Row rows[] = {
        {"a quiet frame", 0, 0, 3.0},
        {"a frame after one request", 1, 1, 10.0},
        {"the quiet frame after it", 0, 0, 10.0},
        {"a frame after three requests", 3, 1, 30.0},
        {"quiet again", 0, 0, 30.0},
    };
    h.Step(0.016);
    for (const Row& row : rows)
    {
        // The posted values rise in steps of 10 and end at the row's value: three requests with 30
        // post 10, 20 and 30. Running them in another order would leave a different final value,
        // so the check covers order as well as completeness.
        for (int i = 0; i < row.posted; ++i)
            h.gui->PostAccessibilityRequest(SetNumber(slider.Get(), row.value - 10.0 * (row.posted - 1 - i)));
        // Read after posting and just before the frame, so that the difference counts only what
        // the frame took. Three waiting requests still cost a single take.
        const u64 before = h.gui->GetAccessibilityQueueTakes();
        h.Step(0.016);
        EXPECT_EQ(h.gui->GetAccessibilityQueueTakes() - before, row.takes) << row.what;
        EXPECT_EQ(slider->GetValue(), row.value) << row.what;
    }
}

TEST_F(AccessibilitySyncTest, RequestsRunAtTheNextFrameStart)
{
    slider->SetMax(100.0);
    // This frame sends the change of the maximum, and the clear after it throws that update away.
    // The one update counted later then belongs to the request alone.
    h.Step(0.016);
    listener.updates.clear();
    h.gui->PostAccessibilityRequest(SetNumber(slider.Get(), 42.0));
    EXPECT_EQ(slider->GetValue(), 3.0) << "posted, not yet performed";
    h.Step(0.016);
    EXPECT_EQ(slider->GetValue(), 42.0);
    // The same frame's synchronisation sends the slider's new value.
    ASSERT_EQ(listener.updates.size(), 1u);
    ASSERT_EQ(listener.LastIds(), std::vector<u64>{AccessibleNodeId(slider.Get())});
    EXPECT_EQ(listener.updates[0].m_nodes[0].m_value, 42.0);
}

TEST_F(AccessibilitySyncTest, ActionsOnNodes)
{
    core::Ref<ReadOnlySlider> fixed = Add<ReadOnlySlider>(window->GetContent(), 200, 100, 100, 20);
    fixed->SetMax(10.0);
    fixed->SetValue(4.0);
    core::Ref<Slider> free = Add<Slider>(window->GetContent(), 200, 130, 100, 20);
    free->SetMax(200.0);
    free->SetValue(50.0);
    int clicks = 0;
    ok->SetOnClick([&] { ++clicks; });

    // PerformAccessibilityAction acts at once and returns whether the action was carried out,
    // while a posted request waits for a frame and gives no answer.
    EXPECT_TRUE(h.gui->PerformAccessibilityAction(SetNumber(slider.Get(), 7.0)));
    EXPECT_EQ(slider->GetValue(), 7.0);
    EXPECT_TRUE(h.gui->PerformAccessibilityAction(Request(slider.Get(), AccessAction::Increment)));
    EXPECT_EQ(slider->GetValue(), 8.0) << "by the step";

    EXPECT_FALSE(h.gui->PerformAccessibilityAction(SetNumber(fixed.Get(), 7.0))) << "read-only";
    EXPECT_FALSE(h.gui->PerformAccessibilityAction(Request(fixed.Get(), AccessAction::Increment)));
    EXPECT_EQ(fixed->GetValue(), 4.0);

    // Without a step: one hundredth of the range.
    EXPECT_TRUE(h.gui->PerformAccessibilityAction(Request(free.Get(), AccessAction::Increment)));
    // The range is 200 wide, so one step is 2: 50 goes up to 52, and the two decrements below
    // bring it through 50 to 48.
    EXPECT_EQ(free->GetValue(), 52.0);
    EXPECT_TRUE(h.gui->PerformAccessibilityAction(Request(free.Get(), AccessAction::Decrement)));
    EXPECT_TRUE(h.gui->PerformAccessibilityAction(Request(free.Get(), AccessAction::Decrement)));
    EXPECT_EQ(free->GetValue(), 48.0);

    // Text values go to editable widgets.
    AccessibilityRequest text = Request(password.Get(), AccessAction::SetValue);
    text.m_text = core::WideString("s3cret");
    EXPECT_TRUE(h.gui->PerformAccessibilityAction(text));
    EXPECT_EQ(Text(password->GetText()), "s3cret");
    EXPECT_FALSE(h.gui->PerformAccessibilityAction(Request(password.Get(), AccessAction::Increment))) << "not numeric";

    EXPECT_TRUE(h.gui->PerformAccessibilityAction(Request(ok.Get(), AccessAction::Activate)));
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(h.gui->PerformAccessibilityAction(Request(check.Get(), AccessAction::Focus)));
    EXPECT_TRUE(check->IsFocused());
    EXPECT_TRUE(h.gui->PerformAccessibilityAction(Request(check.Get(), AccessAction::ScrollIntoView)));
    EXPECT_FALSE(h.gui->PerformAccessibilityAction(Request(third.Get(), AccessAction::Activate))) << "not offered";
    // Codes outside the known actions. The value serves as a bit position in the action mask, and
    // shifting a 32-bit value by 32 or more is undefined, so 32, 200 and 255 have to be refused
    // before any shift. 8 and 31 would fit the mask but are not offered.
    for (u8 code : {u8(8), u8(31), u8(32), u8(200), u8(255)})
        EXPECT_FALSE(h.gui->PerformAccessibilityAction(Request(ok.Get(), static_cast<AccessAction>(code)))) << int(code);

    // Disabled, hidden, stale and row targets are refused.
    ok->SetEnabled(false);
    EXPECT_FALSE(h.gui->PerformAccessibilityAction(Request(ok.Get(), AccessAction::Activate)));
    EXPECT_FALSE(h.gui->PerformAccessibilityAction(Request(hidden.Get(), AccessAction::ScrollIntoView)));
    // The request is made while the slider still exists. Removing it from the tree and resetting
    // the last reference then leaves an id with no widget behind it.
    AccessibilityRequest stale = Request(free.Get(), AccessAction::ScrollIntoView);
    window->GetContent()->RemoveChild(free.Get());
    free.Reset();
    EXPECT_FALSE(h.gui->PerformAccessibilityAction(stale));
    // A row of a view number no item view has, and a row number the list never handed out.
    AccessibilityRequest row;
    // A row id has its top bit set, the view's number in the rest of the upper half and the row's
    // own number in the lower half. This one means row number 3 of view 9.
    row.m_target = (u64(0x80000009) << 32) | 3u;
    row.m_action = AccessAction::Focus;
    EXPECT_FALSE(h.gui->PerformAccessibilityAction(row));
    row.m_target = AccessibleRowId(h.gui.Get(), list.Get(), 500) + 5000;
    EXPECT_FALSE(h.gui->PerformAccessibilityAction(row));
    // Still the single click from the accepted Activate: none of the refused requests reached the
    // button's handler.
    EXPECT_EQ(clicks, 1);
}

TEST_F(AccessibilitySyncTest, ScrollIntoViewScrollsEveryScrollingAncestor)
{
    // An outer scroller holding a plain column, inside it an inner scroller whose content holds
    // a button far down: both scrollers move, the plain nodes between them do not matter.
    core::Ref<Node> outer = Add<Node>(h.root.Get(), 0, 0, 100, 100);
    guitest::Style(outer.Get(), [](ComputedStyle& s) { s.overflowY = 2; });
    core::Ref<Node> column = guitest::Make<Node>();
    guitest::FixedSize(column.Get(), 100, 1000);
    outer->AddChild(column.Get());
    core::Ref<Node> inner = Add<Node>(column.Get(), 0, 600, 100, 100);
    // The two scrollers use different overflow values, 2 outside and 3 inside, and both have to
    // count as scrolling.
    guitest::Style(inner.Get(), [](ComputedStyle& s) { s.overflowY = 3; });
    core::Ref<Node> content = guitest::Make<Node>();
    guitest::FixedSize(content.Get(), 100, 1000);
    inner->AddChild(content.Get());
    // At offset zero the button, at 700 in a scroller 100 high, is out of view, and so is the
    // inner scroller, at 600 in an outer one of the same height. Moving just one of them would not
    // bring the button into sight.
    core::Ref<Button> far = Add<Button>(content.Get(), 0, 700, 80, 30);
    h.Layout();
    ASSERT_EQ(outer->GetScrollOffset().y, 0.0f);
    ASSERT_EQ(inner->GetScrollOffset().y, 0.0f);
    EXPECT_TRUE(h.gui->PerformAccessibilityAction(Request(far.Get(), AccessAction::ScrollIntoView)));
    EXPECT_GT(inner->GetScrollOffset().y, 0.0f) << "the inner scroller shows the button";
    EXPECT_GT(outer->GetScrollOffset().y, 0.0f) << "the outer scroller shows the inner one";
}

TEST(AccessibleNodeHash, EveryFieldTakesPart)
{
    const AccessibleNode base;
    const u64 fresh = AccessibleNodeHash(base);
    EXPECT_NE(fresh, 0u);
    // Each entry changes a default record in one way. The last two guard the borders between
    // fields: "ab" as the name, and "a" as the name with "b" as the description, would hash alike
    // if the texts were simply run together. A field added to the record needs an entry here.
    const std::vector<void (*)(AccessibleNode&)> changes = {
        [](AccessibleNode& n) { n.m_role = AccessRole::Button; },
        [](AccessibleNode& n) { n.m_name = core::WideString("a"); },
        [](AccessibleNode& n) { n.m_description = core::WideString("a"); },
        [](AccessibleNode& n) { n.m_valueText = core::WideString("a"); },
        [](AccessibleNode& n) { n.m_hasNumericValue = true; },
        [](AccessibleNode& n) { n.m_value = 1.0; },
        [](AccessibleNode& n) { n.m_min = 1.0; },
        [](AccessibleNode& n) { n.m_max = 1.0; },
        [](AccessibleNode& n) { n.m_step = 1.0; },
        [](AccessibleNode& n) { n.m_bounds[3] = 1.0f; },
        [](AccessibleNode& n) { n.m_positionInSet = 1; },
        [](AccessibleNode& n) { n.m_setSize = 1; },
        [](AccessibleNode& n) { n.m_level = 1; },
        [](AccessibleNode& n) { n.m_rowCount = 1; },
        [](AccessibleNode& n) { n.m_columnCount = 1; },
        [](AccessibleNode& n) { n.m_rowIndex = 1; },
        [](AccessibleNode& n) { n.m_stateMask = 1; },
        [](AccessibleNode& n) { n.m_actionMask = 1; },
        [](AccessibleNode& n) { n.m_children.PushBack(1); },
        [](AccessibleNode& n) { n.m_labelledBy.PushBack(1); },
        [](AccessibleNode& n) { n.m_describedBy.PushBack(1); },
        [](AccessibleNode& n) { n.m_controls.PushBack(1); },
        // The same text in another field, or one id in another list, is another record.
        [](AccessibleNode& n) { n.m_name = core::WideString("ab"); },
        [](AccessibleNode& n) { n.m_name = core::WideString("a"); n.m_description = core::WideString("b"); },
    };
    std::vector<u64> seen{fresh};
    for (usize i = 0; i < changes.size(); ++i)
    {
        AccessibleNode changed;
        changes[i](changed);
        const u64 hash = AccessibleNodeHash(changed);
        // Comparing with the hashes of all earlier changes, and not just with the unchanged
        // record, catches two fields that are mixed in the same way. The 24 changes make 300
        // comparisons.
        for (u64 other : seen)
            EXPECT_NE(hash, other) << "change " << i;
        seen.push_back(hash);
    }
}

// Worker threads post requests while the GUI thread runs frames; every request is performed, at
// a frame start, exactly once.
TEST_F(AccessibilitySyncTest, AccessibilityRequestStress)
{
    // The fixture's step is 1, so from 0 the final value is the number of increments performed.
    // The huge maximum keeps the value from stopping at the fixture's limit of 10.
    slider->SetMax(1e9);
    slider->SetValue(0.0);
    constexpr int kThreads = 4, kPerThread = 500;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    // The id is taken on this thread before the workers start, so they touch no widget and only
    // post. They capture the locals by reference, which is valid because all of them are joined
    // before the test returns.
    const u64 target = AccessibleNodeId(slider.Get());
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i)
            {
                AccessibilityRequest request;
                request.m_target = target;
                request.m_action = AccessAction::Increment;
                h.gui->PostAccessibilityRequest(static_cast<AccessibilityRequest&&>(request));
            }
            running.fetch_sub(1);
        });
    // Frames run while the posts come in, so taking the queue and adding to it really overlap. The
    // counter drops only after a worker's last post, so at zero everything has been posted.
    while (running.load() > 0)
        h.Step(0.001);
    for (std::thread& thread : threads)
        thread.join();
    // A request posted after the loop's last frame took the queue is still waiting, and this frame
    // performs it. The total is 4 times 500, or 2000; the frame after it must add nothing.
    h.Step(0.001);
    EXPECT_EQ(slider->GetValue(), static_cast<f64>(kThreads * kPerThread));
    h.Step(0.001);
    EXPECT_EQ(slider->GetValue(), static_cast<f64>(kThreads * kPerThread)) << "each request runs once";
}

TEST_F(AccessibilitySyncTest, ExpandAndCollapseFollowTheExpandedProperty)
{
    core::Ref<Expander> expander = Add<Expander>(window->GetContent(), 200, 0, 150, 60);
    expander->SetTitle("More");
    AccessibleNode record;
    ASSERT_TRUE(h.gui->GetAccessibleNode(expander.Get(), &record));
    EXPECT_EQ(Text(record.m_name), "More");
    EXPECT_EQ(record.m_stateMask & (AccessState::kExpanded | AccessState::kCollapsed), AccessState::kCollapsed);
    const u32 expand = 1u << static_cast<u32>(AccessAction::Expand), collapse = 1u << static_cast<u32>(AccessAction::Collapse);
    // Only the action that would change something is offered: expand while closed, collapse while
    // open. The refusal of Collapse on the closed expander follows from this.
    EXPECT_EQ(record.m_actionMask & (expand | collapse), expand);
    EXPECT_FALSE(h.gui->PerformAccessibilityAction(Request(expander.Get(), AccessAction::Collapse))) << "already closed";

    EXPECT_TRUE(h.gui->PerformAccessibilityAction(Request(expander.Get(), AccessAction::Expand)));
    EXPECT_TRUE(expander->GetOpen());
    ASSERT_TRUE(h.gui->GetAccessibleNode(expander.Get(), &record));
    EXPECT_EQ(record.m_stateMask & (AccessState::kExpanded | AccessState::kCollapsed), AccessState::kExpanded);
    EXPECT_EQ(record.m_actionMask & (expand | collapse), collapse);
    EXPECT_TRUE(h.gui->PerformAccessibilityAction(Request(expander.Get(), AccessAction::Collapse)));
    EXPECT_FALSE(expander->GetOpen());
}

// A row keeps its id while it scrolls out and back and while rows are inserted above it; a key
// that leaves and returns keeps its first id; a removed key's id names no row.
TEST_F(AccessibilityTest, RowIdsFollowTheirKeysThroughScrollingAndInserts)
{
    const u64 id500 = AccessibleRowId(h.gui.Get(), list.Get(), 500);
    const u64 id501 = AccessibleRowId(h.gui.Get(), list.Get(), 501);
    ASSERT_NE(id500, 0u);
    EXPECT_EQ(id500 >> 63, 1u);
    EXPECT_NE(id500, id501);
    // Rows have no node of their own to return, so looking up a row id leads to the list view that
    // owns the row.
    EXPECT_EQ(h.gui->FindAccessibleNode(id500), list.Get());
    list->ScrollToRow(0, ScrollAlign::Top);
    h.Layout();
    const u64 id0 = AccessibleRowId(h.gui.Get(), list.Get(), 0);
    list->ScrollToRow(900, ScrollAlign::Top);
    h.Layout();
    EXPECT_EQ(AccessibleRowId(h.gui.Get(), list.Get(), 500), id500);
    // Three rows inserted at the top push old row 500 to 503 and old row 0 to 3. The ids have to
    // move with the rows and not stay with the row numbers.
    for (i32 i = 0; i < 3; ++i)
        listModel->Insert(0, "new");
    h.Layout();
    EXPECT_EQ(AccessibleRowId(h.gui.Get(), list.Get(), 503), id500);
    EXPECT_EQ(AccessibleRowId(h.gui.Get(), list.Get(), 3), id0);
    // The mask keeps the lower 31 bits, the row's number within its view, and drops the view's
    // part. The result always fits a non-negative i32, so it cannot be confused with the -1 for
    // not found.
    EXPECT_EQ(list->FindRowByAccessibleId(static_cast<i32>(id500 & 0x7fffffffu)), 503);
    // Moved away and back: the same key, the same id.
    listModel->MoveRow(503, 10);
    EXPECT_EQ(AccessibleRowId(h.gui.Get(), list.Get(), 10), id500);
    listModel->MoveRow(10, 503);
    EXPECT_EQ(AccessibleRowId(h.gui.Get(), list.Get(), 503), id500);
    // Removing the row moves the next one up to 503. That row must keep its own id, and the
    // removed id must not be handed to it.
    listModel->RemoveAt(503);
    EXPECT_EQ(list->FindRowByAccessibleId(static_cast<i32>(id500 & 0x7fffffffu)), -1);
    EXPECT_NE(AccessibleRowId(h.gui.Get(), list.Get(), 503), id500);
    // The rows offered are the realised rows widened by their span, plus current and selected.
    core::Array<i32> rows;
    list->GetAccessibleRows(rows);
    ASSERT_FALSE(rows.IsEmpty());
    const i32 lo = list->GetActiveRows()[0]->GetRow();
    const i32 hi = list->GetActiveRows().Back()->GetRow();
    // The realised range is widened by its own length on both sides: rows 900 to 905 would have a
    // span of 6 and offer 894 to 911. The loop below does not clamp, so the list must be scrolled
    // well away from both ends, and row 504 must lie outside the range or it would be expected
    // twice.
    const i32 span = hi - lo + 1;
    // The selected row (first 502, three inserts above, one removal above) is current too.
    ASSERT_EQ(list->GetSelected(), 504);
    std::vector<i32> want = {504};
    for (i32 r = lo - span; r <= hi + span; ++r)
        want.push_back(r);
    EXPECT_EQ(std::vector<i32>(rows.begin(), rows.end()), want);
}

TEST_F(AccessibilitySyncTest, RowRequestsAndRowChangeSets)
{
    const u64 id = AccessibleRowId(h.gui.Get(), list.Get(), 501);
    AccessibilityRequest focus;
    focus.m_target = id;
    focus.m_action = AccessAction::Focus;
    h.gui->PostAccessibilityRequest(static_cast<AccessibilityRequest&&>(focus));
    h.Step(0.016);
    EXPECT_TRUE(list->IsFocused());
    EXPECT_TRUE(list->IsRowSelected(501));
    EXPECT_FALSE(list->IsRowSelected(502));
    ASSERT_FALSE(listener.updates.empty());
    const AccessibilityUpdate& update = listener.updates.back();
    // The list holds the keyboard focus, but the id reported to the host is the row's. The focus
    // request also made row 501 the only selected one.
    EXPECT_EQ(update.m_focusId, id);
    // Only the two rows whose selection changed, and the list whose focus did, are sent.
    std::vector<u64> sent;
    for (const AccessibleNode& n : update.m_nodes)
        sent.push_back(n.m_id);
    // The order of the records in the change set is not part of what is tested, so both sides are
    // sorted before they are compared.
    std::sort(sent.begin(), sent.end());
    std::vector<u64> want = {AccessibleNodeId(list.Get()), id, AccessibleRowId(h.gui.Get(), list.Get(), 502)};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sent, want);
    // Activate and scroll requests; expanding a list row is refused.
    i32 activated = -1;
    list->SetOnActivate([&](const ModelIndex& index) { activated = index.row; });
    AccessibilityRequest activate;
    activate.m_target = AccessibleRowId(h.gui.Get(), list.Get(), 499);
    activate.m_action = AccessAction::Activate;
    EXPECT_TRUE(h.gui->PerformAccessibilityAction(activate));
    EXPECT_EQ(activated, 499);
    AccessibilityRequest scroll;
    scroll.m_target = AccessibleRowId(h.gui.Get(), list.Get(), 510);
    scroll.m_action = AccessAction::ScrollIntoView;
    EXPECT_TRUE(h.gui->PerformAccessibilityAction(scroll));
    // The scroll request only moves the list. Row 510 gets its row widget in the layout, so
    // looking for it before this line could find nothing.
    h.Layout();
    EXPECT_NE(list->FindActiveRow(510), nullptr);
    scroll.m_action = AccessAction::Expand;
    EXPECT_FALSE(h.gui->PerformAccessibilityAction(scroll));
}

TEST_F(AccessibilitySyncTest, TreeRowsExpandAndCollapseByRequest)
{
    // Rows: 0 Docs (open), 1 a.txt, 2 Notes (closed), 3 Music.
    ASSERT_EQ(tree->GetRowCount(), 4);
    core::Array<AccessibleNode> nodes;
    CollectAccessibleNodes(h.root.Get(), h.root.Get(), &nodes);
    // Turns a row number into its id and looks that up in the records collected above. These are
    // from before any request, so the helper must not be used to see the effect of the expand
    // below.
    auto rowRecord = [&](i32 row) -> const AccessibleNode* {
        const u64 id = AccessibleRowId(h.gui.Get(), tree.Get(), row);
        for (const AccessibleNode& n : nodes)
            if (n.m_id == id)
                return &n;
        return nullptr;
    };
    const AccessibleNode* notes = rowRecord(2);
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->m_role, AccessRole::TreeItem);
    // Levels count from 1: Docs is at 1 and its children at 2. Notes is the second of the two
    // children of Docs, which gives position 2 in a set of 2.
    EXPECT_EQ(notes->m_level, 2u);
    EXPECT_EQ(notes->m_positionInSet, 2u);
    EXPECT_EQ(notes->m_setSize, 2u);
    EXPECT_NE(notes->m_stateMask & AccessState::kCollapsed, 0u);
    EXPECT_NE(notes->m_actionMask & (1u << static_cast<u32>(AccessAction::Expand)), 0u);
    const AccessibleNode* leaf = rowRecord(1);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->m_stateMask & (AccessState::kCollapsed | AccessState::kExpanded), 0u) << "a leaf is neither";

    AccessibilityRequest expand;
    expand.m_target = AccessibleRowId(h.gui.Get(), tree.Get(), 2);
    expand.m_action = AccessAction::Expand;
    h.gui->PostAccessibilityRequest(static_cast<AccessibilityRequest&&>(expand));
    h.Step(0.016);
    // Opening Notes adds n1 to the four rows, so Music moves from row 3 to row 4.
    EXPECT_EQ(tree->GetRowCount(), 5);
    EXPECT_TRUE(tree->IsRowExpanded(2));
    // The row keeps its id while rows above it close: Docs collapses, Notes goes with it.
    AccessibilityRequest collapse;
    collapse.m_target = AccessibleRowId(h.gui.Get(), tree.Get(), 0);
    collapse.m_action = AccessAction::Collapse;
    // Taken before the collapse, while Music is still row 4. Closing Docs hides a.txt, Notes and
    // n1, so five rows become two and Music is found at row 1 under the same id.
    const u64 musicId = AccessibleRowId(h.gui.Get(), tree.Get(), 4);
    EXPECT_TRUE(h.gui->PerformAccessibilityAction(collapse));
    EXPECT_EQ(tree->GetRowCount(), 2);
    EXPECT_EQ(AccessibleRowId(h.gui.Get(), tree.Get(), 1), musicId);
}
