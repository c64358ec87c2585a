// Key-binding conditions, key contexts, the binding table and the command map.

#include "Gui/Input/CommandMap.h"
#include "Gui/Input/KeyBinding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    // Turns each text into one context level that also carries the names of the levels before it.
    // {"menu", "textinput"} gives level 0 with menu and level 1 with menu and textinput, so a name
    // keeps holding in the levels after the one that brought it in.
    std::vector<gui::KeyContext> Levels(std::initializer_list<const char*> texts)
    {
        // Cumulative, as the key-context walk builds them.
        std::vector<gui::KeyContext> out;
        gui::KeyContext running;
        for (const char* t : texts)
        {
            // Parse adds to what running already holds instead of starting over; a fresh
            // KeyContext here would make the levels separate and break the nesting cases.
            running.Parse(core::StringView(t));
            out.push_back(running);
        }
        return out;
    }

    // The span borrows the vector's storage, so the vector has to outlive the call the span is
    // passed to.
    core::Span<const gui::KeyContext> View(const std::vector<gui::KeyContext>& v) { return {v.data(), v.size()}; }

    // Compiles the condition into a lone binding and returns its score: the level at which the
    // condition came to hold, -1 for an empty condition, -2 when it does not apply.
    i32 Score(const char* condition, const std::vector<gui::KeyContext>& levels)
    {
        gui::KeyBinding b;
        // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which does not
        // compile in a function that returns i32.
        EXPECT_TRUE(b.condition.Compile(core::StringView(condition))) << condition;
        return b.MatchScore(View(levels));
    }

    // The text has to be a chord ParseKeyChord accepts, because the optional is dereferenced
    // without a check.
    gui::KeyChord Chord(const char* text) { return *gui::ParseKeyChord(core::StringView(text)); }

    std::string Str(const core::WideString& s) { return std::string(s.CStr(), s.Size()); }

    // Counts the notifications it gets and does nothing else, so a single change that notified
    // twice would show up as 2.
    struct Observe : gui::Observer
    {
        void Invalidate() override { ++changes; }
        int changes = 0;
    };
} // namespace

TEST(Condition, CompileAndParseFailures)
{
    struct Case
    {
        const char* text;
        bool ok;
        i32 root; // -1 empty, -2 parse failure, 0 any valid (checked >= 0)
    };
    // Two kinds of refusal are told apart by root. Text with something that is no token of the
    // language, such as a lone & or a quote, leaves root at -1, as empty text does. Readable
    // tokens in an impossible order, such as "a b" or "(a", give -2. A single = belongs to
    // contexts, not conditions, so "mode=insert" is refused.
    const Case cases[] = {
        {"", true, -1},          {"   ", true, -1},       {"a & b", false, -1},  {"a = b", false, -1},
        {"a < b", false, -1},    {"\"a\"", false, -1},    {"mode=insert", false, -1},
        {"a b", false, -2},      {"a &&", false, -2},     {"(a", false, -2},     {"!", false, -2},
        {"a ==", false, -2},     {")", false, -2},        {"== x", false, -2},   {"a==b", true, 0},
        {"a > b > c", true, 0},  {"!!a", true, 0},
    };
    for (const Case& c : cases)
    {
        gui::ConditionExpr e;
        EXPECT_EQ(e.Compile(core::StringView(c.text)), c.ok) << c.text;
        // Zero in the table is a marker, not an expected index: the root of a valid expression may
        // be any node, so the test does not depend on the order in which nodes are stored.
        if (c.root == 0)
            EXPECT_GE(e.root, 0) << c.text;
        else
            EXPECT_EQ(e.root, c.root) << c.text;
    }
    // Deep nesting is refused rather than evaluated recursively without bound.
    std::string deep(200, '!');
    // The operand completes the expression, so the refusal can come from nothing but the depth;
    // "!!a" compiles in the table above.
    deep += "a";
    gui::ConditionExpr e;
    EXPECT_FALSE(e.Compile(core::StringView(deep.c_str())));
}

TEST(Condition, PrecedenceEvaluationAndScores)
{
    auto holds = [](const char* cond, std::initializer_list<const char*> levels) {
        auto l = Levels(levels);
        gui::ConditionExpr e;
        EXPECT_TRUE(e.Compile(core::StringView(cond)));
        // Evaluates at the innermost level. The list must hold at least one text, since size() - 1
        // would wrap around for an empty one.
        return e.Holds(View(l), l.size() - 1);
    };
    EXPECT_TRUE(holds("!a && b", {"b"}));
    EXPECT_FALSE(holds("!a && b", {"a b"}));
    // With only a held, a || (b && c) is true and (a || b) && c is false, so this line and the
    // next together show that && binds tighter than ||.
    EXPECT_TRUE(holds("a || b && c", {"a"}));
    EXPECT_FALSE(holds("(a || b) && c", {"a"}));
    EXPECT_TRUE(holds("!!a", {"a"}));
    EXPECT_FALSE(holds("!(a || b)", {"b"}));
    EXPECT_TRUE(holds("a==b", {"a=b"}));
    EXPECT_TRUE(holds("mode == insert", {"mode=insert"}));
    // != also holds when the name is absent: "x" sets no mode at all.
    EXPECT_TRUE(holds("mode != insert", {"x"}));
    EXPECT_TRUE(holds("mode != insert", {"mode=normal"}));
    // a > b || c means a > (b || c)
    EXPECT_TRUE(holds("a > b || c", {"a", "c"}));

    auto menuText = Levels({"menu", "textinput"});
    EXPECT_EQ(Score("textinput", menuText), 1);
    // Level 1 still carries menu, but the score is the level where menu came in, 0. That is how a
    // binding for the inner textinput, at 1, outranks one for the menu around it.
    EXPECT_EQ(Score("menu", menuText), 0);
    EXPECT_EQ(Score("menu > textinput", menuText), 1);
    EXPECT_EQ(Score("textinput > menu", menuText), -2);
    EXPECT_EQ(Score("", menuText), -1);
    auto multi = Levels({"textinput", "multiline"});
    EXPECT_EQ(Score("textinput && multiline", multi), 1);
    // The condition holds at level 0 and fails at level 1, where multiline came in. The innermost
    // level decides, so the result is -2 and not 0.
    EXPECT_EQ(Score("textinput && !multiline", multi), -2);
    // Both names arrive in the same level, so neither is nested in the other.
    EXPECT_EQ(Score("a > b", Levels({"a b"})), -2);
    EXPECT_EQ(Score("menu", {}), -2);
}

TEST(KeyContextSet, ParseReplacesRepeatedNames)
{
    gui::KeyContext c;
    c.Parse(core::StringView("menu mode=insert"));
    c.Parse(core::StringView("mode"));
    // Checked with ASSERT because the next line indexes the second value.
    ASSERT_EQ(c.names.Size(), 2u);
    // The repeated name keeps its place at index 1, and its old value "insert" is gone because the
    // second text gave none.
    EXPECT_EQ(Str(c.values[1]), "");
    EXPECT_FALSE(c.Find(core::StringView("absent")).has_value());
    // Blanks inside parentheses or quotes do not split, so the items are a, (b c) and 'd e', with
    // the parentheses left in the item.
    auto items = gui::SplitTopLevel(core::StringView("  a (b c) 'd e'  "));
    ASSERT_EQ(items.Size(), 3u);
    EXPECT_EQ(Str(items[1]), "(b c)");
}

// The steps share one map and build on the bindings made before them, so moving a step changes
// what the later lookups find.
TEST(InputMap, BindLookupPartialShortcutUnbindRebind)
{
    gui::GuiInputMap map;
    Observe observer;
    map.GetObservable().Track(&observer);
    std::vector<gui::KeyContext> none;
    // One bad chord refuses the whole sequence, although "ctrl-q" alone is valid. The checks after
    // the three refusals show that nothing was stored and no observer was told.
    EXPECT_FALSE(map.Bind(core::StringView("ctrl-q nonsense"), core::StringView("x"), core::StringView()));
    EXPECT_FALSE(map.Bind(core::StringView("  "), core::StringView("x"), core::StringView()));
    EXPECT_FALSE(map.Bind(core::StringView("ctrl-q"), core::StringView("x"), core::StringView("a & b")));
    EXPECT_EQ(map.GetBindings().Size(), 0u);
    EXPECT_EQ(observer.changes, 0);

    EXPECT_TRUE(map.Bind(core::StringView("ctrl-k"), core::StringView("one"), core::StringView()));
    EXPECT_TRUE(map.Bind(core::StringView("ctrl-k ctrl-c"), core::StringView("two"), core::StringView()));
    EXPECT_EQ(observer.changes, 2);
    gui::KeyChord k = Chord("ctrl-k"), c = Chord("ctrl-c");
    core::WideString cmd;
    gui::KeyChord typed1[] = {k};
    gui::KeyChord typed2[] = {k, c};
    // ctrl-k is complete as "one" and also starts "two", both without a condition. At equal scores
    // the partial lookup reports Prefix, so that the second chord can still be typed.
    EXPECT_EQ(map.LookupPartial(typed1, View(none), &cmd), gui::PartialMatch::Prefix);
    EXPECT_EQ(map.LookupPartial(typed2, View(none), &cmd), gui::PartialMatch::Complete);
    EXPECT_EQ(Str(cmd), "two");
    // The full lookup matches the typed sequence exactly and does not wait for longer ones, so the
    // same single chord gives "one".
    EXPECT_TRUE(map.Lookup(typed1, View(none), &cmd));
    EXPECT_EQ(Str(cmd), "one");

    // A holding condition on the short binding takes it at once.
    EXPECT_TRUE(map.Bind(core::StringView("ctrl-k"), core::StringView("held"), core::StringView("menu")));
    auto menu = Levels({"menu"});
    // "menu" scores 0 here, against -1 for the unconditional two-chord binding.
    EXPECT_EQ(map.LookupPartial(typed1, View(menu), &cmd), gui::PartialMatch::Complete);
    EXPECT_EQ(Str(cmd), "held");

    // Equal scores: the later binding wins everywhere.
    EXPECT_TRUE(map.Bind(core::StringView("f5"), core::StringView("dup"), core::StringView()));
    EXPECT_TRUE(map.Bind(core::StringView("f6"), core::StringView("dup"), core::StringView()));
    EXPECT_EQ(Str(map.GetShortcutText(core::StringView("dup"))), "f6");
    EXPECT_EQ(Str(map.GetShortcutText(core::StringView("two"))), "ctrl-k ctrl-c");
    // When contexts are passed, a binding whose condition fails in them offers no shortcut.
    EXPECT_EQ(Str(map.GetShortcutText(core::StringView("held"), View(none))), "");

    EXPECT_TRUE(map.Bind(core::StringView("f7"), core::StringView("c"), core::StringView("a&&b")));
    // Conditions are compared as text, not by meaning: "a && b" does not match the stored "a&&b".
    // Blanks around the text are trimmed, as the next line shows. The result is the number of
    // bindings removed.
    EXPECT_EQ(map.Unbind(core::StringView("c"), core::StringView("a && b")), 0u);
    EXPECT_EQ(map.Unbind(core::StringView("c"), core::StringView(" a&&b ")), 1u);
    EXPECT_FALSE(map.Rebind(core::StringView("nonsense"), core::StringView("dup"), core::StringView()));
    EXPECT_EQ(Str(map.GetShortcutText(core::StringView("dup"))), "f6");
    // Blank keys also return false, but unlike the unreadable chord above they clear the command:
    // f5 and f6 are both gone, or one of them would still be shown.
    EXPECT_FALSE(map.Rebind(core::StringView(" "), core::StringView("dup"), core::StringView()));
    EXPECT_EQ(Str(map.GetShortcutText(core::StringView("dup"))), "");
}

// Full lookups: among equal scores the later binding wins; "A > B" holds only where B came in
// under a context in which A held and B did not.
TEST(InputMap, LookupTiesGoToTheLaterBindingAndNestingNeedsAFreshContext)
{
    gui::GuiInputMap map;
    EXPECT_TRUE(map.Bind(core::StringView("f2"), core::StringView("first"), core::StringView()));
    EXPECT_TRUE(map.Bind(core::StringView("f2"), core::StringView("second"), core::StringView()));
    EXPECT_TRUE(map.Bind(core::StringView("f3"), core::StringView("nested"), core::StringView("menu > textinput")));
    struct Case
    {
        const char* chord;
        std::initializer_list<const char*> levels;
        const char* command; // empty: no binding applies
    };
    // In {"menu", "textinput", "x"} textinput came in at level 1 under a menu that held without
    // it, and the further level "x" does not undo that. In {"textinput", "menu"} the order is
    // reversed, so the nested binding does not apply.
    const Case cases[] = {
        {"f2", {}, "second"},
        {"f2", {"menu"}, "second"},
        {"f3", {"menu", "textinput"}, "nested"},
        {"f3", {"menu", "textinput", "x"}, "nested"},
        {"f3", {"menu textinput", "x"}, ""}, // textinput already held where menu came in
        {"f3", {"textinput", "menu"}, ""},
        {"f3", {"menu"}, ""},
    };
    for (const Case& c : cases)
    {
        auto l = Levels(c.levels);
        gui::KeyChord typed[] = {Chord(c.chord)};
        core::WideString cmd;
        // A non-empty command doubles as the expected return value; on a miss cmd is not looked
        // at.
        EXPECT_EQ(map.Lookup(typed, View(l), &cmd), c.command[0] != 0) << c.chord << " " << l.size();
        if (c.command[0] != 0)
        {
            EXPECT_EQ(Str(cmd), c.command) << c.chord << " " << l.size();
        }
    }
    // The same refused nesting seen as a score: -2 means the binding does not apply, rather than
    // losing to another.
    EXPECT_EQ(Score("menu > textinput", Levels({"menu textinput", "x"})), -2);
}

TEST(InputMap, DefaultBindings)
{
    gui::GuiInputMap map;
    gui::BindDefaultKeys(&map);
    // These counts follow the default tables: adding or removing a default binding or a text
    // command means updating them here.
    ASSERT_EQ(map.GetBindings().Size(), 56u);
    EXPECT_EQ(gui::TextCommandNames().Size(), 37u);
    struct Case
    {
        const char* chord;
        std::initializer_list<const char*> levels;
        const char* command;
    };
    // "up" goes to the text when a multiline input sits inside a menu, as its level is deeper.
    // "return" is read as the same key as "enter".
    const Case cases[] = {
        {"up", {"menu"}, "menu.up"},
        {"up", {"menu", "textinput multiline"}, "text.move-up"},
        {"enter", {"textinput"}, "text.submit"},
        {"enter", {"textinput multiline"}, "text.newline"},
        {"ctrl-enter", {"textinput multiline"}, "text.submit"},
        {"escape", {}, "back"},
        {"pad-east", {}, "back"},
        {"ctrl-c", {"textinput"}, "text.copy"},
        {"return", {"menu"}, "menu.activate"},
    };
    for (const Case& c : cases)
    {
        auto l = Levels(c.levels);
        gui::KeyChord typed[] = {Chord(c.chord)};
        core::WideString cmd;
        // Complete and not Prefix: no longer default sequence keeps these keys waiting for a
        // second chord.
        EXPECT_EQ(map.LookupPartial(typed, View(l), &cmd), gui::PartialMatch::Complete) << c.chord;
        EXPECT_EQ(Str(cmd), c.command) << c.chord;
    }
    gui::GuiInputMap own;
    // Exceeds the 37 names because a command may have several chords, as enter and ctrl-enter both
    // reach text.submit above.
    gui::BindTextCommands(&own, core::StringView("editor"));
    EXPECT_EQ(own.GetBindings().Size(), 41u);
}

TEST(Commands, DefineStateAndNotifications)
{
    gui::CommandMap map;
    Observe mapObserver, checkedObserver, enabledObserver;
    map.GetObservable().Track(&mapObserver);
    EXPECT_EQ(map.Find(core::StringView("copy")), nullptr);
    // The pointer is used to the end of the test although another command is added below, so a
    // command's address must survive the growth of the map.
    gui::Command* copy = map.FindOrAdd(core::StringView("copy"));
    EXPECT_EQ(mapObserver.changes, 1);
    EXPECT_EQ(map.FindOrAdd(core::StringView("copy")), copy);
    // Names are case-sensitive: "Copy" makes a second command, which is why the size is 2 at the
    // end.
    EXPECT_NE(map.FindOrAdd(core::StringView("Copy")), copy);
    EXPECT_EQ(copy->GetLabel(), core::StringView("copy"));
    copy->CheckedObservable().Track(&checkedObserver);
    copy->EnabledObservable().Track(&enabledObserver);
    // A new command is unchecked, so this sets the value it already has and must not notify.
    copy->SetChecked(false);
    EXPECT_EQ(checkedObserver.changes, 0);
    copy->SetChecked(true);
    EXPECT_EQ(checkedObserver.changes, 1);
    EXPECT_EQ(enabledObserver.changes, 0);
    // The label starts out as the command's name, so setting "copy" changes nothing and returns
    // false.
    EXPECT_FALSE(copy->SetLabel(core::StringView("copy")));
    EXPECT_TRUE(copy->SetLabel(core::StringView("Copy text")));
    EXPECT_TRUE(copy->SetDisabledReason(core::StringView("nothing selected")));
    copy->SetEnabled(false);
    EXPECT_FALSE(copy->IsEnabledUntracked());
    EXPECT_EQ(map.Size(), 2u);
}
