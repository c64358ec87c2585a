// Text input and composition: the key target receives them, a captured key swallows the next
// text once, and the input area comes back in root coordinates.

#include "TestGui.h"

#include "Gui/GuiContext.h"
#include "Gui/GuiEvent.h"

using namespace guitest;

namespace
{
    // A text target with a fixed local input area that gathers what reaches it, so the test can
    // tell delivered text from text the context swallowed.
    class Field : public gui::UIWidget
    {
    public:
        bool WantsTextInput() override { return true; }
        bool IsPasswordInput() override { return password; }
        bool GetTextInputArea(gui::Rect* area, f32* caretX) override
        {
            // Returning false leaves both outputs unwritten.
            if (!hasArea)
                return false;
            *area = {0, 0, 40, 10};
            *caretX = 15;
            return true;
        }
        void OnTextInput(gui::GuiEvent* e) override
        {
            typed.append(std::string(static_cast<gui::TextInputEvent*>(e)->text.Data(),
                                     static_cast<gui::TextInputEvent*>(e)->text.Size()));
            e->handled = true;
        }
        bool password = false;
        bool hasArea = true;
        std::string typed;
    };
} // namespace

TEST_F(TestGui, TextInputSwallowedOnceAfterACapturedKeyAndAreaScaled)
{
    gui::GuiContext* ctx = root->GetContext();
    core::Ref<gui::UIWidget> scaler = Make<gui::UIWidget>();
    root->AddChild(scaler.Get());
    // A scaled and shifted parent makes local and root coordinates differ, so a missed transform
    // shows up.
    scaler->SetScale({2, 2});
    scaler->SetPosition({10, 20});
    core::Ref<Field> field = Make<Field>();
    field->SetFocusable(true);
    scaler->AddChild(field.Get());
    field->SetPosition({5, 5});
    field->SetSize({40, 10});

    EXPECT_FALSE(ctx->TextInput(core::StringView("x"))) << "the root takes nothing";
    ctx->SetFocus(field.Get());
    ctx->BeginKeyCapture([](const gui::KeyChord&) {}, [] {}, false);
    ctx->KeyDown(gui::GuiKey::kLetters[0], gui::GuiKeyModifier::kShift);
    // The text of the captured key counts as taken, yet the field never sees it; the next text
    // arrives as usual, which leaves "b" alone in typed.
    EXPECT_TRUE(ctx->TextInput(core::StringView("A")));
    EXPECT_TRUE(ctx->TextInput(core::StringView("b")));
    EXPECT_EQ(field->typed, "b");

    gui::Rect area;
    f32 caret = 0;
    ASSERT_TRUE(ctx->GetTextInputArea(&area, &caret));
    // The origin is 10 + 2 * 5 = 20 across and 20 + 2 * 5 = 30 down, and the 40 x 10 area doubles
    // to 80 x 20.
    EXPECT_FLOAT_EQ(area.x, 20.0f);
    EXPECT_FLOAT_EQ(area.y, 30.0f);
    EXPECT_FLOAT_EQ(area.width, 80.0f);
    EXPECT_FLOAT_EQ(area.height, 20.0f);
    // The caret is an offset from the area's left edge: 15 is scaled to 30, but the origin is not
    // added.
    EXPECT_FLOAT_EQ(caret, 30.0f);
    field->hasArea = false;
    EXPECT_FALSE(ctx->GetTextInputArea(&area, &caret));
    // Having no area to report does not stop the field from wanting text.
    EXPECT_TRUE(ctx->WantsTextInput());
    EXPECT_FALSE(ctx->IsPasswordInput());
    // The field had the focus when it was disabled, and it still gets no more text.
    field->SetEnabled(false);
    EXPECT_FALSE(ctx->TextInput(core::StringView("c")));
}
