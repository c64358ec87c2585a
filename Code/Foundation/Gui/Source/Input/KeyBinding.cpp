// Key-binding conditions (tokenizer, parser, evaluator), key-context sets and the binding table.

#include "Gui/Input/KeyBinding.h"

namespace gui
{
    namespace
    {
        // The range 9 to 13 covers tab, line feed, vertical tab, form feed and carriage return.
        bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

        // Hyphen and dot belong to names, so "pad-north" is one token and never a subtraction.
        // Bytes outside ASCII fail the test and make Tokenize reject the text.
        bool IsNameChar(char c)
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                   c == '.';
        }

        // Splits a condition into operator and name tokens, appended to out in source order. For
        // example "a!=b && !c" gives a, !=, b, &&, !, c. Between tokens just space and tab are
        // skipped; any other character that starts no token, such as a lone & or =, returns false
        // with the tokens read so far left in out.
        bool Tokenize(core::StringView text, core::Array<core::WideString>* out)
        {
            usize i = 0;
            const usize n = text.Size();
            const char* s = text.Data();
            while (i < n)
            {
                char c = s[i];
                if (c == ' ' || c == '\t')
                {
                    ++i;
                    continue;
                }
                // Two-character operators are tried before single ones; otherwise "!=" would be
                // cut into "!" and a stray "=", which no rule accepts.
                if (i + 1 < n)
                {
                    char d = s[i + 1];
                    if ((c == '&' && d == '&') || (c == '|' && d == '|') || (c == '=' && d == '=') || (c == '!' && d == '='))
                    {
                        out->PushBack(core::WideString(core::StringView(s + i, 2)));
                        i += 2;
                        continue;
                    }
                }
                if (c == '!' || c == '(' || c == ')' || c == '>')
                {
                    out->PushBack(core::WideString(core::StringView(s + i, 1)));
                    ++i;
                    continue;
                }
                if (!IsNameChar(c))
                    return false;
                usize start = i;
                while (i < n && IsNameChar(s[i]))
                    ++i;
                out->PushBack(core::WideString(core::StringView(s + start, i - start)));
            }
            return true;
        }

        // Recursive descent; depth tracks the nesting of the node being built.
        class Parser
        {
        public:
            // The node array must be empty on entry, because node indices are also used as indices
            // into m_depths. The token array is held by reference and must outlive the parser.
            Parser(const core::Array<core::WideString>& tokens, core::Array<ConditionNode>* nodes)
                : m_tokens(tokens), m_nodes(nodes)
            {
            }

            // Entry point and loosest-binding rule: ">" separates whole Or expressions, so "a || b
            // > c" means (a || b) > c. Chains group to the left, so "a > b > c" is (a > b) > c.
            // Returns the index of the root node, or -1 on any error.
            i32 Nesting(i32 depth)
            {
                i32 left = Or(depth);
                while (left >= 0 && Peek(">"))
                {
                    ++m_pos;
                    i32 right = Or(depth);
                    left = Binary(ConditionNodeKind::Nested, left, right);
                }
                return left;
            }

            usize Position() const { return m_pos; }

        private:
            // Returns false past the last token, so callers can test for an operator without
            // checking the end first.
            bool Peek(const char* t) const { return m_pos < m_tokens.Size() && m_tokens[m_pos] == core::StringView(t); }

            // Appends a node and returns its index, or -1 when its subtree would be too tall.
            // Children are added before their parent, so a child index is smaller than its
            // parent's. Indices are used because they stay valid when the array grows.
            i32 Add(ConditionNode&& node, i32 depth)
            {
                // Here depth is the height of the finished subtree, which bounds how deep Evaluate
                // can recurse. Left-grouped chains count too: "a && b && c" has height 3, one more
                // for each further operand.
                if (depth > ConditionExpr::kMaxDepth)
                    return -1;
                m_depths.PushBack(depth);
                m_nodes->PushBack(static_cast<ConditionNode&&>(node));
                return static_cast<i32>(m_nodes->Size() - 1);
            }

            i32 DepthOf(i32 node) const { return m_depths[static_cast<usize>(node)]; }

            // Passes on a failure from either side, so the loops above and below can hand over
            // operand results unchecked; their "left >= 0" test then stops them.
            i32 Binary(ConditionNodeKind kind, i32 left, i32 right)
            {
                if (left < 0 || right < 0)
                    return -1;
                ConditionNode node;
                node.kind = kind;
                node.left = left;
                node.right = right;
                return Add(static_cast<ConditionNode&&>(node), 1 + std::max(DepthOf(left), DepthOf(right)));
            }

            i32 Or(i32 depth)
            {
                i32 left = And(depth);
                while (left >= 0 && Peek("||"))
                {
                    ++m_pos;
                    left = Binary(ConditionNodeKind::Or, left, And(depth));
                }
                return left;
            }

            // Calls Unary for its operands while Or calls this, which is what makes && bind
            // tighter than ||: "a || b && c" becomes a || (b && c).
            i32 And(i32 depth)
            {
                i32 left = Unary(depth);
                while (left >= 0 && Peek("&&"))
                {
                    ++m_pos;
                    left = Binary(ConditionNodeKind::And, left, Unary(depth));
                }
                return left;
            }

            // Parses a negation, a bracketed group, a bare name or a comparison. Since "!" applies
            // to a further Unary, "!a == b" negates the whole comparison.
            i32 Unary(i32 depth)
            {
                // Here depth counts open brackets and negations on the way down. It limits the
                // parser's own recursion, which Add cannot do because nodes are created only on
                // the way back up.
                if (depth > ConditionExpr::kMaxDepth || m_pos >= m_tokens.Size())
                    return -1;
                if (Peek("!"))
                {
                    ++m_pos;
                    i32 operand = Unary(depth + 1);
                    if (operand < 0)
                        return -1;
                    ConditionNode node;
                    node.kind = ConditionNodeKind::Not;
                    node.left = operand;
                    return Add(static_cast<ConditionNode&&>(node), 1 + DepthOf(operand));
                }
                if (Peek("("))
                {
                    ++m_pos;
                    // Brackets restart at the loosest rule, so ">" may appear inside them. They
                    // create no node: "((a))" yields the single node for a, with height 1.
                    i32 inner = Nesting(depth + 1);
                    if (inner < 0 || !Peek(")"))
                        return -1;
                    ++m_pos;
                    return inner;
                }
                const core::WideString& t = m_tokens[m_pos];
                // An operator where a name is expected means a missing operand, as in "a && || b".
                if (t == core::StringView(")") || t == core::StringView("&&") || t == core::StringView("||") ||
                    t == core::StringView("==") || t == core::StringView("!=") || t == core::StringView(">"))
                    return -1;
                ConditionNode node;
                node.name = t;
                ++m_pos;
                if (Peek("==") || Peek("!="))
                {
                    node.kind = Peek("==") ? ConditionNodeKind::Equals : ConditionNodeKind::NotEquals;
                    ++m_pos;
                    if (m_pos >= m_tokens.Size())
                        return -1;
                    node.value = m_tokens[m_pos++];
                }
                // Leaves have height 1, whether they are a bare name or a comparison.
                return Add(static_cast<ConditionNode&&>(node), 1);
            }

            const core::Array<core::WideString>& m_tokens;
            core::Array<ConditionNode>* m_nodes;
            // Subtree height of each node, index for index with m_nodes; Add is the one place that
            // grows both.
            core::Array<i32> m_depths;
            usize m_pos = 0;
        };

        // Compares the first count chords only. Both sequences must hold at least that many, so
        // callers test the sizes before calling.
        bool SameChords(const KeyBinding& b, core::Span<const KeyChord> typed, usize count)
        {
            for (usize i = 0; i < count; ++i)
                if (!(b.chords[i] == typed[i]))
                    return false;
            return true;
        }

        // Reads a blank-separated chord sequence, so two items make a two-step binding. On failure
        // out may already hold the earlier chords; callers pass a fresh binding and drop it. Text
        // with no items fails as well.
        bool ParseChords(core::StringView text, core::Array<KeyChord>* out)
        {
            core::Array<core::WideString> items = SplitTopLevel(text);
            for (usize i = 0; i < items.Size(); ++i)
            {
                std::optional<KeyChord> chord = ParseKeyChord(items[i]);
                if (!chord)
                    return false;
                out->PushBack(*chord);
            }
            return !out->IsEmpty();
        }

        struct DefaultBinding
        {
            const char* chord;
            const char* command;
        };

        // Row order matters where a command has several chords. ShortcutText prefers the later
        // binding when scores tie, so with these rows delete-backward is shown as backspace, redo
        // as ctrl-y and copy as ctrl-c.
        constexpr DefaultBinding kSingleLine[] = {
            {"left", "text.move-left"},
            {"right", "text.move-right"},
            {"ctrl-left", "text.move-word-left"},
            {"ctrl-right", "text.move-word-right"},
            {"home", "text.move-line-start"},
            {"end", "text.move-line-end"},
            {"ctrl-home", "text.move-document-start"},
            {"ctrl-end", "text.move-document-end"},
            {"shift-left", "text.select-left"},
            {"shift-right", "text.select-right"},
            {"ctrl-shift-left", "text.select-word-left"},
            {"ctrl-shift-right", "text.select-word-right"},
            {"shift-home", "text.select-line-start"},
            {"shift-end", "text.select-line-end"},
            {"ctrl-shift-home", "text.select-document-start"},
            {"ctrl-shift-end", "text.select-document-end"},
            {"ctrl-a", "text.select-all"},
            {"shift-backspace", "text.delete-backward"},
            {"backspace", "text.delete-backward"},
            {"delete", "text.delete-forward"},
            {"ctrl-backspace", "text.delete-word-backward"},
            {"ctrl-delete", "text.delete-word-forward"},
            {"ctrl-z", "text.undo"},
            {"ctrl-shift-z", "text.redo"},
            {"ctrl-y", "text.redo"},
            {"shift-delete", "text.cut"},
            {"ctrl-x", "text.cut"},
            {"ctrl-insert", "text.copy"},
            {"ctrl-c", "text.copy"},
            {"shift-insert", "text.paste"},
            {"ctrl-v", "text.paste"},
        };
        // The expected count must be changed together with the table, which catches a row added or
        // lost by accident.
        static_assert(sizeof(kSingleLine) / sizeof(kSingleLine[0]) == 31);

        // Kept apart from the single-line rows because BindTextCommands gives these a narrower
        // default condition, which leaves enter free to submit in single-line inputs.
        constexpr DefaultBinding kMultiLine[] = {
            {"up", "text.move-up"},
            {"down", "text.move-down"},
            {"pageup", "text.move-page-up"},
            {"pagedown", "text.move-page-down"},
            {"shift-up", "text.select-up"},
            {"shift-down", "text.select-down"},
            {"shift-pageup", "text.select-page-up"},
            {"shift-pagedown", "text.select-page-down"},
            {"enter", "text.newline"},
            {"shift-enter", "text.newline"},
        };
        static_assert(sizeof(kMultiLine) / sizeof(kMultiLine[0]) == 10);

        struct ConditionedBinding
        {
            const char* chord;
            const char* command;
            const char* condition;
        };

        // An empty condition makes a binding unconditional. It scores -1 in MatchScore and so
        // gives way to any conditioned binding for the same chord that matches.
        constexpr ConditionedBinding kMenuDragBack[] = {
            {"f10", "menu.enter-bar", ""},
            {"shift-f10", "menu.context", ""},
            {"up", "menu.up", "menu"},
            {"down", "menu.down", "menu"},
            {"left", "menu.left", "menu"},
            {"right", "menu.right", "menu"},
            {"return", "menu.activate", "menu"},
            {"space", "menu.activate", "menu"},
            {"ctrl-shift-d", "drag.pick", ""},
            {"pad-north", "drag.pick", ""},
            {"escape", "back", ""},
            {"back", "back", ""},
            {"pad-east", "back", ""},
        };
        static_assert(sizeof(kMenuDragBack) / sizeof(kMenuDragBack[0]) == 13);

        // Includes delete-to-line-start and delete-to-line-end, which have no chord in the default
        // tables, so this list cannot be derived from them.
        constexpr const char* kTextCommands[] = {
            "text.move-left", "text.move-right", "text.move-word-left", "text.move-word-right",
            "text.move-line-start", "text.move-line-end", "text.move-up", "text.move-down",
            "text.move-page-up", "text.move-page-down", "text.move-document-start", "text.move-document-end",
            "text.select-left", "text.select-right", "text.select-word-left", "text.select-word-right",
            "text.select-line-start", "text.select-line-end", "text.select-up", "text.select-down",
            "text.select-page-up", "text.select-page-down", "text.select-document-start",
            "text.select-document-end", "text.select-all", "text.delete-backward", "text.delete-forward",
            "text.delete-word-backward", "text.delete-word-forward", "text.delete-to-line-start",
            "text.delete-to-line-end", "text.newline", "text.undo", "text.redo", "text.cut", "text.copy",
            "text.paste",
        };
        static_assert(sizeof(kTextCommands) / sizeof(kTextCommands[0]) == 37);
    } // namespace

    // Splits at blanks that lie outside brackets and quotes: "a b=(1 2)" gives "a" and "b=(1 2)".
    // Brackets and quotes stay in the items. If one is left open, the rest of the text becomes
    // part of a single item.
    core::Array<core::WideString> SplitTopLevel(core::StringView text)
    {
        core::Array<core::WideString> out;
        const char* s = text.Data();
        const usize n = text.Size();
        usize start = 0;
        i32 depth = 0;
        char quote = 0;
        // Reads start by reference, so it sees the current item. Dropping empty items lets runs of
        // blanks act as one separator.
        auto flush = [&](usize end) {
            core::StringView item = core::StringView(s + start, end - start).Trim();
            if (!item.IsEmpty())
                out.PushBack(core::WideString(item));
        };
        for (usize i = 0; i < n; ++i)
        {
            char c = s[i];
            // Inside quotes only the matching quote character counts; blanks, brackets and the
            // other kind of quote are plain text.
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
                continue;
            }
            if (c == '"' || c == '\'')
                quote = c;
            else if (c == '(')
                ++depth;
            else if (c == ')' && depth > 0)
                --depth;
            else if (depth == 0 && IsBlank(c))
            {
                flush(i);
                start = i + 1;
            }
        }
        // The last item has no blank after it, so it must be flushed here.
        flush(n);
        return out;
    }

    // Merges entries into the context without clearing it. Each item is a bare name or name=value,
    // split at the first "=", so "a=b=c" stores "b=c" under a. A repeated name overwrites its
    // value, which keeps names unique and the two arrays the same length.
    void KeyContext::Parse(core::StringView text)
    {
        core::Array<core::WideString> items = SplitTopLevel(text);
        for (usize i = 0; i < items.Size(); ++i)
        {
            core::StringView item = items[i];
            core::StringView name = item, value;
            for (usize k = 0; k < item.Size(); ++k)
                if (item.Data()[k] == '=')
                {
                    name = core::StringView(item.Data(), k);
                    value = core::StringView(item.Data() + k + 1, item.Size() - k - 1);
                    break;
                }
            bool found = false;
            for (usize j = 0; j < names.Size() && !found; ++j)
                if (names[j] == name)
                {
                    values[j] = core::WideString(value);
                    found = true;
                }
            if (!found)
            {
                names.PushBack(core::WideString(name));
                values.PushBack(core::WideString(value));
            }
        }
    }

    // A name stored without a value yields an empty view, not nullopt, so presence and value can
    // be told apart.
    std::optional<core::StringView> KeyContext::Find(core::StringView name) const
    {
        for (usize i = 0; i < names.Size(); ++i)
            if (names[i] == name)
                return core::StringView(values[i]);
        return std::nullopt;
    }

    // Builds the node tree from text, replacing any earlier result. Blank text succeeds with root
    // at -1, which Holds and MatchScore read as "no condition".
    bool ConditionExpr::Compile(core::StringView text)
    {
        nodes.Clear();
        tokens.Clear();
        root = -1;
        core::StringView trimmed = text.Trim();
        if (trimmed.IsEmpty())
            return true;
        if (!Tokenize(trimmed, &tokens))
            return false;
        Parser parser(tokens, &nodes);
        i32 result = parser.Nesting(0);
        // The position check rejects leftovers: "a b" parses a as a complete expression but stops
        // at token 1 of 2.
        if (result >= 0 && parser.Position() == tokens.Size())
        {
            root = result;
            return true;
        }
        nodes.Clear();
        // Any root below -1 makes Holds return false, keeping this state distinct from the
        // unconditional -1.
        root = -2;
        return false;
    }

    // Evaluates one node against the context at level. Lower indices are the outer contexts, and
    // only Nested looks at levels other than the one given.
    bool ConditionExpr::Evaluate(i32 index, core::Span<const KeyContext> levels, usize level) const
    {
        if (index < 0 || static_cast<usize>(index) >= nodes.Size() || level >= levels.Size())
            return false;
        const ConditionNode& n = nodes[static_cast<usize>(index)];
        const KeyContext& ctx = levels[level];
        switch (n.kind)
        {
        case ConditionNodeKind::Name:
            return ctx.Find(n.name).has_value();
        case ConditionNodeKind::Equals:
        {
            std::optional<core::StringView> v = ctx.Find(n.name);
            return v.has_value() && *v == core::StringView(n.value);
        }
        // The exact opposite of Equals, so a name that is absent from the context satisfies "!=".
        case ConditionNodeKind::NotEquals:
        {
            std::optional<core::StringView> v = ctx.Find(n.name);
            return !v.has_value() || !(*v == core::StringView(n.value));
        }
        case ConditionNodeKind::Not:
            return !Evaluate(n.left, levels, level);
        case ConditionNodeKind::And:
            return Evaluate(n.left, levels, level) && Evaluate(n.right, levels, level);
        case ConditionNodeKind::Or:
            return Evaluate(n.left, levels, level) || Evaluate(n.right, levels, level);
        // "panel > menu" needs menu at this level and some outer level that has panel but not
        // menu. Levels {panel}, {menu} match at level 1; {panel menu}, {menu} do not, because the
        // outer level satisfies the right side too.
        case ConditionNodeKind::Nested:
            if (!Evaluate(n.right, levels, level))
                return false;
            // The decrement happens in the test, so the scan starts at level - 1 and stops after 0
            // without the unsigned index wrapping. At level 0 there is nothing outside and the
            // result is false.
            for (usize e = level; e-- > 0;)
                if (Evaluate(n.left, levels, e) && !Evaluate(n.right, levels, e))
                    return true;
            return false;
        }
        return false;
    }

    bool ConditionExpr::Holds(core::Span<const KeyContext> levels, usize level) const
    {
        if (root == -1)
            return true;
        if (root < 0 || level >= levels.Size())
            return false;
        return Evaluate(root, levels, level);
    }

    // Ranks a binding for the given levels: -2 for no match, -1 for unconditional, otherwise a
    // level index where higher wins. The condition must hold at the last level; holding only
    // further out is not a match.
    i32 KeyBinding::MatchScore(core::Span<const KeyContext> levels) const
    {
        if (condition.root == -1)
            return -1;
        const usize n = levels.Size();
        if (n == 0 || !condition.Holds(levels, n - 1))
            return -2;
        // Walks outwards while the condition keeps holding and scores the outermost level of that
        // unbroken run. With levels {window}, {textinput}, {textinput multiline}, "textinput"
        // scores 1 and "textinput && multiline" scores 2, so the narrower one wins. A condition
        // true at all levels scores 0, still above unconditional.
        usize outermost = n - 1;
        while (outermost > 0 && condition.Holds(levels, outermost - 1))
            --outermost;
        return static_cast<i32>(outermost);
    }

    // Parses into a local binding first, so a bad chord or a false result from Compile leaves the
    // table unchanged and sends no notification. New bindings go at the end, and Lookup lets later
    // ones win ties, so binding again overrides without removing.
    bool GuiInputMap::Bind(core::StringView chordText, core::StringView command, core::StringView condition)
    {
        KeyBinding binding;
        if (!ParseChords(chordText, &binding.chords))
            return false;
        if (!binding.condition.Compile(condition))
            return false;
        binding.command = core::WideString(command);
        binding.conditionText = core::WideString(condition.Trim());
        m_bindings.PushBack(static_cast<KeyBinding&&>(binding));
        m_observable.Notify();
        return true;
    }

    bool GuiInputMap::BindChord(const KeyChord& chord, core::StringView command, core::StringView condition)
    {
        KeyBinding binding;
        binding.chords.PushBack(chord);
        if (!binding.condition.Compile(condition))
            return false;
        binding.command = core::WideString(command);
        binding.conditionText = core::WideString(condition.Trim());
        m_bindings.PushBack(static_cast<KeyBinding&&>(binding));
        m_observable.Notify();
        return true;
    }

    // Removes the bindings whose command and trimmed condition text both match, and returns how
    // many. Conditions are compared as text, not meaning: "a&&b" does not remove a binding made
    // with "a && b".
    u32 GuiInputMap::Unbind(core::StringView command, core::StringView condition)
    {
        core::StringView trimmed = condition.Trim();
        u32 removed = 0;
        // Going backwards keeps the indices still to be visited valid after RemoveAt.
        for (usize i = m_bindings.Size(); i-- > 0;)
            if (m_bindings[i].command == command && m_bindings[i].conditionText == trimmed)
            {
                m_bindings.RemoveAt(i);
                ++removed;
            }
        if (removed > 0)
            m_observable.Notify();
        return removed;
    }

    // Checks the condition and each chord before calling Unbind, because by the time Bind could
    // reject them the old bindings would be gone. When old bindings were removed, observers are
    // notified twice, once by Unbind and once by Bind.
    bool GuiInputMap::Rebind(core::StringView chordText, core::StringView command, core::StringView condition)
    {
        ConditionExpr check;
        if (!check.Compile(condition))
            return false;
        core::Array<core::WideString> items = SplitTopLevel(chordText);
        for (usize i = 0; i < items.Size(); ++i)
            if (!ParseKeyChord(items[i]))
                return false;
        Unbind(command, condition);
        return Bind(chordText, command, condition);
    }

    // Finds the command for an exact chord sequence. The output is written only when the result is
    // true.
    bool GuiInputMap::Lookup(core::Span<const KeyChord> typed, core::Span<const KeyContext> levels,
                             core::WideString* command) const
    {
        i32 best = -2;
        const KeyBinding* winner = nullptr;
        for (usize i = 0; i < m_bindings.Size(); ++i)
        {
            const KeyBinding& b = m_bindings[i];
            if (b.chords.Size() != typed.Size() || !SameChords(b, typed, typed.Size()))
                continue;
            i32 score = b.MatchScore(levels);
            // The >= lets the later of two equally scored bindings win, which is how bindings
            // added afterwards override defaults.
            if (score >= -1 && score >= best)
            {
                best = score;
                winner = &b;
            }
        }
        // A winner with an empty command disables the chord: it outranks weaker bindings and then
        // reports no match, with no fallback to them.
        if (winner == nullptr || winner->command.IsEmpty())
            return false;
        *command = winner->command;
        return true;
    }

    // Like Lookup, but also accepts bindings that start with the typed chords, so a caller can
    // tell that more input may complete one. The command is written only for Complete.
    PartialMatch GuiInputMap::LookupPartial(core::Span<const KeyChord> typed, core::Span<const KeyContext> levels,
                                            core::WideString* command) const
    {
        const usize t = typed.Size();
        bool longer = false;
        i32 best = -2;
        const KeyBinding* winner = nullptr;
        for (usize i = 0; i < m_bindings.Size(); ++i)
        {
            const KeyBinding& b = m_bindings[i];
            if (b.chords.Size() < t || !SameChords(b, typed, t))
                continue;
            i32 score = b.MatchScore(levels);
            if (score < -1)
                continue;
            // Longer bindings only set the flag and never compete on score; only those of exactly
            // the typed length can become the winner.
            if (b.chords.Size() > t)
                longer = true;
            else if (score >= best)
            {
                best = score;
                winner = &b;
            }
        }
        // A conditioned exact match (score 0 or more) completes at once, even when longer
        // sequences exist. An unconditional one (-1) gives way to them: with "ctrl-k" and "ctrl-k
        // ctrl-c" both unconditional, typing ctrl-k returns Prefix.
        if (longer && !(winner != nullptr && best >= 0))
            return PartialMatch::Prefix;
        if (winner == nullptr)
            return PartialMatch::None;
        *command = winner->command;
        return PartialMatch::Complete;
    }

    // Formats the chords of the best binding for a command, joined by single spaces. Returns empty
    // text when no binding qualifies.
    core::WideString GuiInputMap::ShortcutText(core::StringView command, const core::Span<const KeyContext>* levels)
    {
        // Counterpart of the Notify calls made when bindings change. It runs before the search, so
        // a lookup that finds nothing is tracked too.
        m_observable.Track();
        i32 best = -2;
        const KeyBinding* winner = nullptr;
        // Scanning from the end with a strict > below picks the last of equally scored bindings,
        // the same tie rule as the forward scan with >= in Lookup.
        for (usize i = m_bindings.Size(); i-- > 0;)
        {
            const KeyBinding& b = m_bindings[i];
            if (!(b.command == command))
                continue;
            // Without levels, conditions are ignored and all candidates tie at -1, so the most
            // recently added one is used.
            i32 score = levels == nullptr ? -1 : b.MatchScore(*levels);
            if (score > best)
            {
                best = score;
                winner = &b;
            }
        }
        core::WideString text;
        if (winner == nullptr)
            return text;
        for (usize i = 0; i < winner->chords.Size(); ++i)
        {
            if (i > 0)
                text.Append(core::StringView(" "));
            text.Append(core::StringView(FormatKeyChord(winner->chords[i])));
        }
        return text;
    }

    // The pointer to the local span is used only during the call. An empty span is not the same as
    // no levels: conditioned bindings then score -2 and only unconditional ones can be shown.
    core::WideString GuiInputMap::GetShortcutText(core::StringView command, core::Span<const KeyContext> levels)
    {
        return ShortcutText(command, &levels);
    }

    core::WideString GuiInputMap::GetShortcutText(core::StringView command) { return ShortcutText(command, nullptr); }

    // With a condition of its own, the caller gets both tables under that one condition. With
    // none, rows are limited to text inputs, and the multi-line rows to inputs that also carry
    // multiline.
    void BindTextCommands(GuiInputMap* map, core::StringView condition)
    {
        const bool own = !condition.Trim().IsEmpty();
        for (const DefaultBinding& b : kSingleLine)
            map->Bind(core::StringView(b.chord), core::StringView(b.command), own ? condition : core::StringView("textinput"));
        for (const DefaultBinding& b : kMultiLine)
            map->Bind(core::StringView(b.chord), core::StringView(b.command),
                      own ? condition : core::StringView("textinput && multiline"));
        // The submit bindings rely on the default split by multiline. Under a single caller
        // condition, enter would be bound to both newline and submit, and submit, being added
        // later, would win.
        if (own)
            return;
        // Enter submits in a single-line input. In a multi-line one it inserts a newline through
        // kMultiLine, so submitting there takes ctrl-enter.
        map->Bind(core::StringView("enter"), core::StringView("text.submit"), core::StringView("textinput && !multiline"));
        map->Bind(core::StringView("ctrl-enter"), core::StringView("text.submit"), core::StringView("textinput && multiline"));
    }

    // Menu rows are added after the text rows and so win equal scores: if one context has
    // textinput, multiline and menu, "up" resolves to menu.up. Entries are appended, so a second
    // call on the same map adds duplicates.
    void BindDefaultKeys(GuiInputMap* map)
    {
        BindTextCommands(map, core::StringView());
        for (const ConditionedBinding& b : kMenuDragBack)
            map->Bind(core::StringView(b.chord), core::StringView(b.command), core::StringView(b.condition));
    }

    // The span refers to a constant array with static storage, so it stays valid for the life of
    // the program.
    core::Span<const char* const> TextCommandNames()
    {
        return core::Span<const char* const>(kTextCommands, sizeof(kTextCommands) / sizeof(kTextCommands[0]));
    }
} // namespace gui
