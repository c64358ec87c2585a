#pragma once
// Key bindings: chord sequences mapped to command names, guarded by conditions over the key
// contexts ("textinput", "menu", "mode=insert") that the focused node and its ancestors declare.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Text/String.h"
#include "Gui/KeyChord.h"
#include "Gui/Observable.h"

#include <optional>

namespace gui
{
    // Splits at white space outside quotes and parentheses; items are trimmed, empty ones dropped.
    core::Array<core::WideString> SplitTopLevel(core::StringView text);

    // One parsed key-context set: unique names in order of first appearance, each with its value
    // (empty when written without "=").
    struct KeyContext
    {
        core::Array<core::WideString> names;
        core::Array<core::WideString> values;

        // Adds the entries of a keyContext text; a repeated name replaces its value.
        void Parse(core::StringView text);
        // The value of a name, or nothing when it is absent.
        std::optional<core::StringView> Find(core::StringView name) const;
    };

    enum class ConditionNodeKind : u8
    {
        Name = 0,
        Equals = 1,
        NotEquals = 2,
        Not = 3,
        And = 4,
        Or = 5,
        Nested = 6,
    };

    struct ConditionNode
    {
        ConditionNodeKind kind = ConditionNodeKind::Name;
        core::WideString name;
        core::WideString value;
        i32 left = -1;
        i32 right = -1;
    };

    // A compiled condition: operands stand before the nodes that use them. Root -1 always holds,
    // -2 (a text that did not parse) never does.
    struct ConditionExpr
    {
        // Deepest operand nesting accepted, so evaluation depth stays bounded.
        static constexpr i32 kMaxDepth = 64;

        core::Array<ConditionNode> nodes;
        core::Array<core::WideString> tokens;
        i32 root = -1;

        bool Compile(core::StringView text);
        bool Evaluate(i32 node, core::Span<const KeyContext> levels, usize level) const;
        bool Holds(core::Span<const KeyContext> levels, usize level) const;
    };

    struct KeyBinding
    {
        core::Array<KeyChord> chords;
        core::WideString command;
        ConditionExpr condition;
        core::WideString conditionText;

        // -1 without a condition; -2 when it does not apply; else the outermost level of the
        // unbroken run of levels, ending at the innermost, where the condition holds.
        i32 MatchScore(core::Span<const KeyContext> levels) const;
    };

    enum class PartialMatch : u8
    {
        None = 0,
        Prefix = 1,
        Complete = 2,
    };

    // The key-binding table of one GUI. Bindings are appended; later ones win ties.
    class GuiInputMap
    {
    public:
        bool Bind(core::StringView chordText, core::StringView command, core::StringView condition);
        bool BindChord(const KeyChord& chord, core::StringView command, core::StringView condition);
        u32 Unbind(core::StringView command, core::StringView condition);
        bool Rebind(core::StringView chordText, core::StringView command, core::StringView condition);
        bool Lookup(core::Span<const KeyChord> typed, core::Span<const KeyContext> levels, core::WideString* command) const;
        PartialMatch LookupPartial(core::Span<const KeyChord> typed, core::Span<const KeyContext> levels,
                                   core::WideString* command) const;
        core::WideString GetShortcutText(core::StringView command, core::Span<const KeyContext> levels);
        core::WideString GetShortcutText(core::StringView command);

        const core::Array<KeyBinding>& GetBindings() const { return m_bindings; }
        Observable& GetObservable() { return m_observable; }

    private:
        core::WideString ShortcutText(core::StringView command, const core::Span<const KeyContext>* levels);
        core::Array<KeyBinding> m_bindings;
        Observable m_observable;
    };

    // The text-editing bindings: with no condition the single-line ones under "textinput", the
    // multi-line ones under "textinput && multiline" and the two submit bindings; with a condition,
    // the single- and multi-line ones under it and no submit bindings.
    void BindTextCommands(GuiInputMap* map, core::StringView condition);
    // Every default binding a new GUI starts with, in order (56 of them).
    void BindDefaultKeys(GuiInputMap* map);
    // The text command names in their fixed order (37).
    core::Span<const char* const> TextCommandNames();
} // namespace gui
