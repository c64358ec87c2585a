/*
 * Checks the built-in theme from its text to the declarations widgets end up with. The fixture
 * parses that text into a style engine over a small widget tree; a test changes widget states,
 * sheets or the media environment, calls Restyle, and only then reads declaration text back from
 * the engine's cache. The tests without the fixture check how the theme text, the font rule and
 * the project's import sheet are written, and how GuiSystem installs them. Expected values are
 * literal theme values, so a changed colour, size or opacity in the theme must be changed here
 * too.
 */
#include "GameGui/GuiSystem.h"
#include "GameGui/Theme.h"

#include "Gui/Gui.h"
#include "Gui/SceneRoot.h"
#include "Gui/Style/StyleEngine.h"
#include "Gui/Style/StyleSheet.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    using gamegui::BuiltinThemeText;
    using gamegui::ThemeSheetText;

    // Copies by size, so the view needs no terminating zero, and the result compares by content
    // and prints in failure messages.
    std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }

    // The cast to Args&& forwards each argument with its value category, as std::forward would.
    template <class T, class... Args>
    core::Ref<T> Make(Args&&... args)
    {
        return core::MakeRef<T>(core::DefaultAllocator(), static_cast<Args&&>(args)...);
    }

    // A root with a few themed widgets under one panel, styled by a style engine holding the
    // built-in theme (and optionally a project sheet).
    class ThemeTest : public ::testing::Test
    {
    protected:
        // The widgets exist before any style does: nothing is styled here, so a test has to call
        // Restyle before it reads a declaration.
        void SetUp() override
        {
            // The cast on the next line is a move: the root is handed this reference, and owner is
            // not used again.
            core::Ref<gui::Gui> owner = Make<gui::Gui>();
            root = Make<gui::SceneRoot>(static_cast<core::Ref<gui::Gui>&&>(owner));
            panel = AddWidget(root.Get(), "panel", "");
            button = AddWidget(panel.Get(), "button", "");
            dialogButton = AddWidget(panel.Get(), "button", "dialogbutton");
            primary = AddWidget(panel.Get(), "button", "dialogbutton primary");
            toast = AddWidget(panel.Get(), "toast", "pop");
            core::Array<gui::ParseProblem> problems;
            // An empty family leaves the built-in text without a font rule. The temporary text
            // lives until Parse returns, which is as long as its view is needed. A problem found
            // while parsing fails every fixture test, with the sheet line it came from.
            engine.SetThemeSheet(gui::StyleSheet::Parse(ThemeSheetText("", core::DefaultAllocator()).View(), "theme", &problems));
            for (const gui::ParseProblem& problem : problems)
                ADD_FAILURE() << "theme line " << problem.line << ": " << problem.message.CStr();
        }

        // Classes come as one string separated by spaces, so "dialogbutton primary" gives two
        // classes. The returned reference lets a test reach the widget directly, without searching
        // the tree.
        core::Ref<gui::UIWidget> AddWidget(gui::Node* parent, core::StringView tag, core::StringView classes)
        {
            core::Ref<gui::UIWidget> widget = Make<gui::UIWidget>();
            widget->SetTag(tag);
            widget->AddClasses(classes);
            parent->AddChild(widget.Get());
            return widget;
        }

        // The media environment: dark or light scheme, contrast (0 none, 1 more), reduced motion.
        void Restyle(bool dark, u8 contrast, bool reducedMotion)
        {
            gui::MediaEnvironment media;
            media.width = 800.0f;
            media.height = 600.0f;
            media.flags[0] = dark ? 1 : 0;
            media.flags[1] = contrast;
            media.flags[2] = reducedMotion ? 1 : 0;
            engine.SetMediaEnvironment(media);
            // The root is marked on every call, so a call with unchanged arguments still picks up
            // what else changed, such as a new user sheet or a widget's hovered state.
            root->MarkStyleDirty(true);
            engine.Update(*root);
        }

        // Reads a custom property from the node's own cached list, which also holds tokens
        // inherited from the root. "<no list>" means there are no custom properties to look in,
        // while "<unset>" means the list lacks this one, so a test expecting "<unset>" cannot pass
        // on a node that was never styled.
        std::string Token(gui::Node& node, core::StringView name)
        {
            const gui::StyleDeclarationList* list = engine.GetCachedDeclarations(node);
            if (list == nullptr || list->CustomProperties() == nullptr)
                return "<no list>";
            const gui::StyleDeclaration* found = list->CustomProperties()->Find(name);
            return found != nullptr ? Str(found->text.View()) : "<unset>";
        }

        // Gives the text after var() is replaced: a button's background reads "#33507a", not the
        // token's name. Unlike Token it answers "<unset>" for a missing list too.
        std::string Declared(gui::Node& node, core::StringView name)
        {
            const gui::StyleDeclarationList* list = engine.GetCachedDeclarations(node);
            const gui::StyleDeclaration* found = list != nullptr ? list->FindDeclaration(name) : nullptr;
            return found != nullptr ? Str(found->text.View()) : "<unset>";
        }

        // Members are destroyed in reverse order, so the engine, declared first, outlives the
        // references to the widgets and the root.
        gui::StyleEngine engine;
        core::Ref<gui::SceneRoot> root;
        core::Ref<gui::UIWidget> panel, button, dialogButton, primary, toast;
    };

    // The dark look is the default; a light scheme and more contrast swap the tokens of their
    // blocks and leave the rest, reaching the widgets below the root through inheritance.
    TEST_F(ThemeTest, LightAndContrastBlocksSwapTheirTokens)
    {
        struct Case
        {
            bool dark;
            u8 contrast;
            const char* token;
            const char* expected;
        };
        // The rows come in pairs around a swap: the accent is #33507a in dark, #cdd8ea in light,
        // and #33507a again in dark with more contrast, where only the contrast tokens differ. The
        // checked tab's background has no dark value at all, hence "<unset>".
        const Case cases[] = {
            {true, 0, "--accent", "#33507a"},
            {true, 0, "--focus-width", "2px"},
            {true, 0, "--text-dim", "#c2c9d4"},
            {true, 0, "--tab-checked-background", "<unset>"},
            {false, 0, "--accent", "#cdd8ea"},
            {false, 0, "--tab-checked-background", "#ffffff"},
            {false, 0, "--tab-checked-text", "#17202b"},
            {false, 0, "--window-close-text", "#5a6474"},
            {false, 0, "--spinbutton-arrow", "#5a6474"},
            {false, 0, "--radius", "6px"},
            {false, 0, "--text", "#1c2530"},
            {false, 0, "--surface", "#dde3ec"},
            {true, 1, "--focus-width", "3px"},
            {true, 1, "--border", "#9aa4b4"},
            {true, 1, "--accent", "#33507a"},
        };
        // All rows restyle the same tree, so going from the light rows back to dark also shows
        // that no light token lingers.
        for (const Case& c : cases)
        {
            Restyle(c.dark, c.contrast, false);
            // The contrast is cast to int because a u8 would stream as a character instead of a
            // number.
            EXPECT_EQ(Token(*button, c.token), c.expected) << c.token << (c.dark ? " dark" : " light") << " contrast "
                                                           << int(c.contrast);
        }
        // A tab list's text is the dim text: with more contrast that is the plain text colour.
        core::Ref<gui::UIWidget> tablist = AddWidget(panel.Get(), "tablist", "");
        // The tab list was added after the last restyle, so it has no declarations to read until
        // this one.
        Restyle(true, 1, false);
        EXPECT_EQ(Declared(*tablist, "color"), "#d2d8e0") << "more contrast dims no text";
        Restyle(true, 0, false);
        EXPECT_EQ(Declared(*tablist, "color"), "#c2c9d4");
    }

    // Widget rules read their widget token with a base-token fallback: a button takes the accent
    // until a project sheet sets the button token, which the dialog buttons follow but the
    // primary dialog button (reading the accent itself) does not.
    TEST_F(ThemeTest, AProjectTokenReskinsButtonsButNotThePrimaryDialogButton)
    {
        Restyle(true, 0, false);
        EXPECT_EQ(Declared(*button, "background-color"), "#33507a");
        EXPECT_EQ(Declared(*button, "color"), "#f4f7fb");
        // A new user sheet shows only after the next restyle. The project overrides the token
        // alone, not the button rule, which is why the change reaches each rule that reads the
        // token.
        engine.SetUserSheet(gui::StyleSheet::Parse(":root { --button-background: #123456; }", "game", nullptr));
        Restyle(true, 0, false);
        EXPECT_EQ(Declared(*button, "background-color"), "#123456");
        EXPECT_EQ(Declared(*dialogButton, "background-color"), "#123456");
        EXPECT_EQ(Declared(*primary, "background-color"), "#33507a");
        // The project sheet is still installed, so this also shows that the primary button keeps
        // following the scheme's accent.
        Restyle(false, 0, false);
        EXPECT_EQ(Declared(*primary, "background-color"), "#cdd8ea") << "the light accent";
    }

    // A button dims a little under the pointer, more while pressed, and most while disabled; a
    // dialog button dims under the pointer as a button does.
    TEST_F(ThemeTest, ButtonStatesDimByTheThemesOpacities)
    {
        struct Case
        {
            const char* state;
            bool hovered, pressed, enabled;
            const char* button;
            const char* dialogButton;
        };
        // The pressed row is hovered too, as under a real pointer, so the button's 0.78 must win
        // over its hover value 0.9. The dialog button stays at 0.9 there. "<unset>" at rest means
        // that no opacity is declared, not that it is declared as 1.
        const Case cases[] = {
            {"rest", false, false, true, "<unset>", "<unset>"},
            {"hover", true, false, true, "0.9", "0.9"},
            {"pressed", true, true, true, "0.78", "0.9"},
            {"disabled", false, false, false, "0.45", "0.45"},
        };
        for (const Case& c : cases)
        {
            for (gui::UIWidget* widget : {button.Get(), dialogButton.Get()})
            {
                // All three states are written for each row, so none carries over from the row
                // before.
                widget->SetHovered(c.hovered);
                widget->SetPressed(c.pressed);
                widget->SetEnabled(c.enabled);
            }
            Restyle(true, 0, false);
            // Read from the widget itself rather than from the cached text, so it also shows that
            // the engine applied the value, and that no state changes the padding.
            EXPECT_FLOAT_EQ(button->GetPadding().left, 9.0f) << "the large spacing, " << c.state;
            EXPECT_EQ(Declared(*button, "opacity"), c.button) << c.state;
            EXPECT_EQ(Declared(*dialogButton, "opacity"), c.dialogButton) << c.state;
        }
    }

    // A leaving toast slides and shrinks; with reduced motion it only fades.
    TEST_F(ThemeTest, ReducedMotionDropsTheToastTransform)
    {
        // Puts the toast in its leaving state directly, with no need to run a real removal.
        toast->SetLeavingForTest(true);
        Restyle(true, 0, false);
        EXPECT_EQ(Declared(*toast, "transform"), "scale(0.9)");
        EXPECT_EQ(Declared(*toast, "opacity"), "0");
        Restyle(true, 0, true);
        // "none" has to be declared: if the transform were merely missing, Declared would answer
        // "<unset>".
        EXPECT_EQ(Declared(*toast, "transform"), "none");
        EXPECT_EQ(Declared(*toast, "opacity"), "0");
    }

    // The text is read byte by byte, so plain ASCII keeps bytes and characters the same.
    TEST(ThemeTextTest, BuiltinTextIsAsciiAndParsesWithoutProblems)
    {
        const core::StringView text = BuiltinThemeText();
        // Asserted first because the next check reads byte 0.
        ASSERT_GT(text.Size(), 0u);
        EXPECT_EQ(text.Data()[0], '\n');
        for (usize i = 0; i < text.Size(); ++i)
            ASSERT_LT(static_cast<u8>(text.Data()[i]), 0x80u) << "byte " << i;
        core::Array<gui::ParseProblem> problems;
        gui::StyleSheet sheet = gui::StyleSheet::Parse(text, "theme", &problems);
        EXPECT_TRUE(problems.IsEmpty());
        // A lower bound, so rules can be added freely while a parse that silently lost most of the
        // sheet still fails.
        EXPECT_GT(sheet.Rules().Size(), 100u);
        // Compares addresses, not text: both functions must hand out the same storage.
        EXPECT_EQ(gamegui::GuiSystem::BuiltinThemeText().Data(), text.Data());
    }

    // The family is written as one CSS string: quotes and backslashes escaped, control bytes
    // hex-escaped, so no family name can end the string, the declaration or the rule.
    TEST(ThemeTextTest, FamilyIsOneEscapedCssString)
    {
        struct Case
        {
            const char* family;
            const char* written;
        };
        // A control byte becomes a backslash, its hex digits and a space that ends the escape: the
        // line feed 0x0a is written as \a and a space. The space matters before a hex digit:
        // without it, 0x1f followed by 9 would read as the single escape 1f9. The C++ literal is
        // split there for the same reason.
        const Case cases[] = {
            {"Roboto", "\"Roboto\""},
            {"DejaVu Sans", "\"DejaVu Sans\""},
            {"A\"; } x {", "\"A\\\"; } x {\""},
            {"back\\slash", "\"back\\\\slash\""},
            {"line\nbreak", "\"line\\a break\""},
            {"unit\x1f" "9", "\"unit\\1f 9\""},
            {"del\x7f", "\"del\\7f \""},
        };
        for (const Case& c : cases)
        {
            // The function appends, so each case starts from an empty string.
            core::WideString out;
            gamegui::AppendCssString(out, c.family);
            EXPECT_EQ(Str(out.View()), c.written) << c.family;
        }
    }

    // Unescaped, the quote in this family would end the string, its brace would close the rule,
    // and "x {" would open another.
    TEST(ThemeTextTest, FontRuleComesLastAndAHostileFamilyStaysOneValue)
    {
        // Parsed only to count its rules, so the check below does not depend on how many the theme
        // has.
        const gui::StyleSheet builtin = gui::StyleSheet::Parse(BuiltinThemeText(), "theme", nullptr);
        EXPECT_EQ(Str(ThemeSheetText("", core::DefaultAllocator()).View()), Str(BuiltinThemeText()));

        const core::WideString text = ThemeSheetText("A\"; } x {", core::DefaultAllocator());
        core::Array<gui::ParseProblem> problems;
        const gui::StyleSheet sheet = gui::StyleSheet::Parse(text.View(), "theme", &problems);
        EXPECT_TRUE(problems.IsEmpty());
        ASSERT_EQ(sheet.Rules().Size(), builtin.Rules().Size() + 1) << "one rule added, nothing split off";
        // The assertion above also guarantees that there is a last rule to read.
        const gui::StyleRule& last = sheet.Rules()[sheet.Rules().Size() - 1];
        EXPECT_EQ(Str(last.GetSelectorText()), ":root");
        const core::Array<gui::SheetDeclaration>& declarations = last.GetDeclarations();
        ASSERT_EQ(declarations.Size(), 2u);
        EXPECT_EQ(Str(declarations[0].name.View()), "font-family");
        // The value is kept as written, escapes included, and var() below is not replaced, because
        // a sheet is only parsed here and no engine resolves it.
        EXPECT_EQ(Str(declarations[0].value.View()), "\"A\\\"; } x {\"");
        EXPECT_EQ(Str(declarations[1].name.View()), "font-size");
        EXPECT_EQ(Str(declarations[1].value.View()), "var(--font-body)");
    }

    TEST(ThemeTextTest, UserSheetImportsEachThemeInOrderSkippingNil)
    {
        // The first number fills the first three groups and the second the last two:
        // 0x0123456789abcdef becomes 01234567-89ab-cdef.
        const core::Guid a(0x0123456789abcdefull, 0xfedcba9876543210ull);
        const core::Guid b(0x1111222233334444ull, 0x5555666677778888ull);
        // A default Guid is nil. One stands first and one between the real ids, so four ids give
        // two lines with no gap for those skipped.
        const core::Guid ids[] = {core::Guid(), a, core::Guid(), b};
        EXPECT_EQ(Str(gamegui::UserSheetText(core::Span<const core::Guid>(ids), core::DefaultAllocator()).View()),
                  "@import \"{01234567-89ab-cdef-fedc-ba9876543210}\";\n"
                  "@import \"{11112222-3333-4444-5555-666677778888}\";\n");
    }

    // SetThemes keeps the ids that are not nil, in order, and every rebuild installs a new user
    // sheet (empty with no themes) and counts a generation.
    TEST(GuiThemesTest, SetThemesInstallsOneImportPerThemeAndCountsTheRebuild)
    {
        gamegui::GuiSystem system(core::DefaultAllocator(), nullptr);
        const core::Guid a(1, 2);
        const core::Guid b(3, 4);
        const core::Guid ids[] = {core::Guid(), a, core::Guid(), b};
        // The count is compared with its value here, so whatever construction itself counted does
        // not matter.
        const u64 before = system.UserSheetGeneration();
        system.SetThemes(core::Span<const core::Guid>(ids));
        ASSERT_EQ(system.Themes().Size(), 2u);
        EXPECT_EQ(system.Themes()[0], a);
        EXPECT_EQ(system.Themes()[1], b);
        // Checked before the next SetThemes call, which replaces the sheet these imports belong
        // to.
        const core::Array<core::WideString>& imports = system.GetStyleEngine()->GetUserSheet().Imports();
        ASSERT_EQ(imports.Size(), 2u);
        // Guid(1, 2) puts 1 at the end of the third group and 2 at the end of the last.
        EXPECT_EQ(Str(imports[0].View()), "{00000000-0000-0001-0000-000000000002}");
        EXPECT_EQ(Str(imports[1].View()), "{00000000-0000-0003-0000-000000000004}");
        EXPECT_EQ(system.UserSheetGeneration(), before + 1);
        EXPECT_EQ(Str(system.GetStyleEngine()->GetUserSheet().SourceName()), "game");

        // An empty span is a valid way to clear the themes: the old imports go, and the rebuild is
        // counted like any other.
        system.SetThemes(core::Span<const core::Guid>());
        EXPECT_TRUE(system.GetStyleEngine()->GetUserSheet().Imports().IsEmpty());
        EXPECT_TRUE(system.GetStyleEngine()->GetUserSheet().Rules().IsEmpty());
        EXPECT_EQ(system.UserSheetGeneration(), before + 2);
    }

    // Without fonts the theme sheet is the built-in text alone.
    TEST(GuiThemesTest, ThemeSheetWithoutAFontSetHasNoFontRule)
    {
        gamegui::GuiSystem system(core::DefaultAllocator(), nullptr);
        system.RebuildThemeSheet();
        const gui::StyleSheet builtin = gui::StyleSheet::Parse(BuiltinThemeText(), "theme", nullptr);
        // With a font rule the count would be one higher, as that rule is added after the built-in
        // ones.
        EXPECT_EQ(system.GetStyleEngine()->GetThemeSheet().Rules().Size(), builtin.Rules().Size());
        EXPECT_EQ(Str(system.GetStyleEngine()->GetThemeSheet().SourceName()), "theme");
    }
} // namespace
