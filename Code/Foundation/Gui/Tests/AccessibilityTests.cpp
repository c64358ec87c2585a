// The accessible tree of a harness fixture: its records one a line against a golden text, roles
// from type tags and own roles, labelled-by chains, secret values, leaf roles, role-less
// containers flattened, hidden nodes left out, and the focused id.

#include "GuiHarness.h"

#include "Gui/Accessibility/AccessibleNode.h"
#include "Gui/GuiReflection.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Ranges.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Gui/Widgets/Windows.h"

#include <cstdio>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    std::string Text(const core::WideString& text) { return std::string(text.CStr(), text.Size()); }

    std::string Ids(const core::Array<u64>& ids)
    {
        std::string out = "[";
        for (usize i = 0; i < ids.Size(); ++i)
            out += (i > 0 ? " " : "") + std::to_string(ids[i]);
        return out + "]";
    }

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
        if (n.m_hasNumericValue)
            line += " num=" + Number(n.m_value) + "/" + Number(n.m_min) + "/" + Number(n.m_max) + "/" + Number(n.m_step);
        line += " box=" + Number(n.m_bounds[0]) + "," + Number(n.m_bounds[1]) + "," + Number(n.m_bounds[2]) + "," +
                Number(n.m_bounds[3]);
        char masks[64];
        std::snprintf(masks, sizeof(masks), " states=0x%x actions=0x%x", n.m_stateMask, n.m_actionMask);
        line += masks;
        if (n.m_positionInSet != 0 || n.m_setSize != 0 || n.m_level != 0 || n.m_rowCount != 0 || n.m_columnCount != 0 ||
            n.m_rowIndex != 0)
            line += " set=" + std::to_string(n.m_positionInSet) + "/" + std::to_string(n.m_setSize) + " level=" +
                    std::to_string(n.m_level) + " table=" + std::to_string(n.m_rowCount) + "x" +
                    std::to_string(n.m_columnCount) + "@" + std::to_string(n.m_rowIndex);
        line += " children=" + Ids(n.m_children);
        if (!n.m_labelledBy.IsEmpty())
            line += " labelledBy=" + Ids(n.m_labelledBy);
        if (!n.m_describedBy.IsEmpty())
            line += " describedBy=" + Ids(n.m_describedBy);
        if (!n.m_controls.IsEmpty())
            line += " controls=" + Ids(n.m_controls);
        return line + "\n";
    }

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
    // hidden widgets of both kinds.
    class AccessibilityTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            window = Add<Window>(h.root.Get(), 10, 10, 360, 260);
            window->SetTitle("Settings");
            Node* content = window->GetContent();
            third = Add<Label>(content, 0, 0, 100, 20);
            third->SetId("third");
            third->SetText("Third");
            third->SetAriaLabelledBy("first");
            second = Add<Label>(content, 100, 0, 100, 20);
            second->SetId("second");
            second->SetText("Second");
            second->SetAriaLabelledBy("third");
            check = Add<CheckBox>(content, 0, 30, 120, 20);
            check->SetId("first");
            check->SetText("Remember me");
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
            password->SetText("hunter2");
            password->SetAriaDescribedBy("hint");
            hint = Add<Label>(content, 0, 160, 200, 20);
            hint->SetId("hint");
            hint->SetText("Eight characters");
            core::Ref<Node> box = Add<Node>(content, 0, 190, 200, 30);
            nested = Add<Button>(box.Get(), 0, 0, 80, 30);
            nested->SetAriaLabel("Nested");
            hidden = Add<Button>(content, 100, 190, 80, 30);
            hidden->SetText("Hidden");
            hidden->SetVisible(false);
            ariaHidden = Add<Label>(content, 200, 190, 80, 30);
            ariaHidden->SetText("Decoration");
            ariaHidden->SetAriaHidden(true);
            h.Layout();
        }

        const AccessibleNode* Find(const core::Array<AccessibleNode>& nodes, Node* node)
        {
            const u64 id = AccessibleNodeId(node);
            for (const AccessibleNode& n : nodes)
                if (n.m_id == id)
                    return &n;
            return nullptr;
        }

        GuiHarness h{400, 300};
        core::Ref<Window> window;
        core::Ref<Label> third, second, inside, hint, ariaHidden;
        core::Ref<CheckBox> check;
        core::Ref<Button> ok, nested, hidden;
        core::Ref<Slider> slider;
        core::Ref<TextField> password;
    };
} // namespace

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
    ASSERT_FALSE(nodes.IsEmpty());
    EXPECT_EQ(nodes[0].m_role, AccessRole::Window) << "the root comes first and is a window";
    EXPECT_EQ(nodes[0].m_id, AccessibleNodeId(h.root.Get()));

    // Two levels of labelled-by: the check box takes the third label's own text, not its
    // labelled-by (which names the check box back); the missing word is skipped.
    const AccessibleNode* c = Find(nodes, check.Get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Text(c->m_name), "Third");
    ASSERT_EQ(c->m_labelledBy.Size(), 1u);
    EXPECT_EQ(c->m_labelledBy[0], AccessibleNodeId(second.Get()));
    EXPECT_EQ(c->m_stateMask & (AccessState::kChecked | AccessState::kMixed), AccessState::kChecked);
    EXPECT_NE(c->m_actionMask & (1u << static_cast<u32>(AccessAction::Activate)), 0u);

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

    const AccessibleNode* s = Find(nodes, slider.Get());
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->m_hasNumericValue);
    EXPECT_EQ(s->m_value, 3.0);
    EXPECT_EQ(s->m_max, 10.0);
    EXPECT_EQ(s->m_step, 1.0);
    EXPECT_EQ(Text(s->m_valueText), "3");
    ASSERT_EQ(s->m_controls.Size(), 2u);
    EXPECT_EQ(s->m_controls[1], AccessibleNodeId(check.Get()));
    EXPECT_EQ(s->m_actionMask & 0x1cu, 0x1cu) << "set value, increment, decrement";

    // Hidden widgets are left out, and the role-less box is flattened into the window's children.
    EXPECT_EQ(Find(nodes, hidden.Get()), nullptr);
    EXPECT_EQ(Find(nodes, ariaHidden.Get()), nullptr);
    const AccessibleNode* w = Find(nodes, window.Get());
    ASSERT_NE(w, nullptr);
    bool nestedListed = false, hiddenListed = false;
    for (u64 id : w->m_children)
    {
        nestedListed |= id == AccessibleNodeId(nested.Get());
        hiddenListed |= id == AccessibleNodeId(hidden.Get()) || id == AccessibleNodeId(ariaHidden.Get());
    }
    EXPECT_TRUE(nestedListed);
    EXPECT_FALSE(hiddenListed);
    EXPECT_EQ(Text(Find(nodes, nested.Get())->m_name), "Nested");
}

TEST_F(AccessibilityTest, RolesParseExactlyAndOwnRolesFallBack)
{
    AccessRole role = AccessRole::None;
    EXPECT_TRUE(ParseAccessRole("scrollbar", &role));
    EXPECT_EQ(role, AccessRole::ScrollBar);
    EXPECT_FALSE(ParseAccessRole("Button", &role));
    EXPECT_FALSE(ParseAccessRole(" button", &role));
    for (u32 i = 0; i < 31; ++i)
    {
        ASSERT_TRUE(ParseAccessRole(AccessRoleName(static_cast<AccessRole>(i)), &role));
        EXPECT_EQ(static_cast<u32>(role), i);
    }

    ok->SetRole("Slider");
    EXPECT_EQ(AccessibleRoleKind(ok.Get()), AccessRole::Button) << "a role in other letter case falls back";
    ok->SetRole("group");
    EXPECT_EQ(AccessibleRoleKind(ok.Get()), AccessRole::Group);
    // As a group the button lists what is inside it.
    AccessibleNode record;
    ASSERT_TRUE(h.gui->GetAccessibleNode(ok.Get(), &record));
    ASSERT_FALSE(record.m_children.IsEmpty());
    EXPECT_EQ(record.m_children.Back(), AccessibleNodeId(inside.Get()));
    ASSERT_TRUE(h.gui->GetAccessibleNode(inside.Get(), &record));
    EXPECT_EQ(Text(record.m_name), "inside");
}

TEST_F(AccessibilityTest, GetAccessibleNodeRefusesWhatIsNotExposed)
{
    AccessibleNode record;
    EXPECT_FALSE(h.gui->GetAccessibleNode(inside.Get(), &record)) << "inside a leaf";
    EXPECT_FALSE(h.gui->GetAccessibleNode(hidden.Get(), &record));
    EXPECT_FALSE(h.gui->GetAccessibleNode(window->GetContent(), &record)) << "no role";
    core::Ref<Button> loose = guitest::Make<Button>();
    EXPECT_FALSE(h.gui->GetAccessibleNode(loose.Get(), &record)) << "in no tree";
    window->SetVisible(false);
    EXPECT_FALSE(h.gui->GetAccessibleNode(ok.Get(), &record)) << "an ancestor is hidden";
    window->SetVisible(true);

    record.m_name = core::WideString("stale");
    record.m_children.PushBack(7);
    ASSERT_TRUE(h.gui->GetAccessibleNode(ok.Get(), &record));
    EXPECT_EQ(Text(record.m_name), "OK");
    EXPECT_TRUE(record.m_children.IsEmpty()) << "the record is reset first";

    // Disabled: no activate, no value actions, state disabled.
    slider->SetEnabled(false);
    ASSERT_TRUE(h.gui->GetAccessibleNode(slider.Get(), &record));
    EXPECT_NE(record.m_stateMask & AccessState::kDisabled, 0u);
    EXPECT_EQ(record.m_actionMask & 0x1eu, 0u);
}

TEST_F(AccessibilityTest, FocusedIdIsTheOutermostLeafAboveTheFocus)
{
    EXPECT_EQ(FocusedAccessibleId(h.root.Get()), AccessibleNodeId(h.root.Get())) << "nothing focused";
    check->Focus();
    ASSERT_TRUE(check->IsFocused());
    EXPECT_EQ(FocusedAccessibleId(h.root.Get()), AccessibleNodeId(check.Get()));

    // Focus on a node inside a button reports the button.
    inside->SetFocusable(true);
    inside->Focus();
    ASSERT_TRUE(inside->IsFocused());
    EXPECT_EQ(FocusedAccessibleId(h.root.Get()), AccessibleNodeId(ok.Get()));

    // Focus on a role-less node reports its nearest exposed ancestor.
    window->GetContent()->SetFocusable(true);
    window->GetContent()->Focus();
    ASSERT_TRUE(window->GetContent()->IsFocused());
    EXPECT_EQ(FocusedAccessibleId(h.root.Get()), AccessibleNodeId(window.Get()));
}
