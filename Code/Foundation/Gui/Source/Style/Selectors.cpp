/*
 * Parses selectors, matches them against the widget tree and holds the rules that carry them. A
 * Selector cuts its text into CompoundSelectors joined by combinators and matches from the
 * rightmost one to the left, while a compound may hold further Selectors as arguments of its
 * functions. SiblingMemo keeps answers about siblings and ancestors between matches, and
 * AncestorFilter rejects selectors early by the hashed names of the widgets pushed on it. Both
 * follow a walk down the tree, so EnterAncestor pairs with LeaveAncestor and Push with Pop, last
 * in first out. Text that cannot be parsed marks its compound invalid, and such a compound matches
 * nothing.
 */
#include "Gui/Style/Selectors.h"

#include "Core/Containers/Hash.h"
#include "Gui/GuiContext.h"
#include "Gui/Node.h"
#include "Gui/Style/StyleValues.h"
#include "Gui/ValueConversion.h"
#include "Style/StyleText.h"

#include <cstring>

namespace gui
{
    using namespace styletext;

    namespace
    {
        // Argument selectors nested deeper than this make their compound invalid.
        constexpr i64 kMaxArgumentDepth = 32;

        struct PseudoClassName
        {
            const char* name;
            u32 bit;
        };
        // HandlePseudoClass searches these rows, and a name without a row invalidates its
        // compound. A new row also needs its own test in HeldPseudoClasses, because a bit inside
        // kNamed that is not noted there counts as not held.
        constexpr PseudoClassName kPseudoClasses[] = {
            {"hover", pseudo::kHover},
            {"focus", pseudo::kFocus},
            {"active", pseudo::kActive},
            {"disabled", pseudo::kDisabled},
            {"focus-visible", pseudo::kFocusVisible},
            {"enabled", pseudo::kEnabled},
            {"focus-within", pseudo::kFocusWithin},
            {"checked", pseudo::kChecked},
            {"indeterminate", pseudo::kIndeterminate},
            {"read-only", pseudo::kReadOnly},
            {"read-write", pseudo::kReadWrite},
            {"placeholder-shown", pseudo::kPlaceholderShown},
            {"empty", pseudo::kEmpty},
            {"first-child", pseudo::kFirstChild},
            {"last-child", pseudo::kLastChild},
            {"only-child", pseudo::kOnlyChild},
            {"first-of-type", pseudo::kFirstOfType},
            {"last-of-type", pseudo::kLastOfType},
            {"selected", pseudo::kSelected},
            {"drop-target", pseudo::kDropTarget},
            {"drag-source", pseudo::kDragSource},
            {"root", pseudo::kRoot},
            {"leaving", pseudo::kLeaving},
            {"entering", pseudo::kEntering},
        };

        // Used both for the names a Selector requires of its ancestors and for the names
        // AncestorFilter counts. The two sides must hash the same bytes, or MayMatch would turn
        // away selectors that do match.
        u64 TextHash(StringView text) { return core::HashFnv1a(text.Data(), text.Size()); }

        u32 PopCount(u32 bits) { return static_cast<u32>(__builtin_popcount(bits)); }

        // The identifier that starts at i (possibly empty); i moves past it.
        StringView ReadIdent(StringView text, usize& i)
        {
            const usize start = i;
            while (i < text.Size() && IsIdentChar(text.Data()[i]))
                ++i;
            return Slice(text, start, i);
        }

        // The index of the bracket that closes the one at `open`, counting only `openChar` and
        // `closeChar` and skipping quoted text; text.Size() when there is none.
        usize MatchingClose(StringView text, usize open, char openChar, char closeChar)
        {
            // The scan starts on the opening bracket itself, which raises the depth to 1. In
            // "(a(b)c)" with open 0 the depth goes 1, 2, 1, 0 and the result is 6. Brackets of
            // another kind are passed over without being counted.
            i64 depth = 0;
            char quote = 0;
            for (usize i = open; i < text.Size(); ++i)
            {
                const char c = text.Data()[i];
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                    continue;
                }
                if (c == '"' || c == '\'')
                    quote = c;
                else if (c == openChar)
                    ++depth;
                else if (c == closeChar && --depth == 0)
                    return i;
            }
            return text.Size();
        }

        // Null is accepted, so a GetParent() result can be passed on unchecked. Callers take a
        // null result to mean that there is no widget here, whether the node is absent or of
        // another kind.
        UIWidget* AsWidget(Node* node) { return node != nullptr ? core::Cast<UIWidget>(node) : nullptr; }

        UIWidget* ParentWidget(UIWidget& widget) { return AsWidget(widget.GetParent()); }

        bool HasClass(const UIWidget& widget, StringView name)
        {
            for (const core::WideString& c : widget.GetClasses())
                if (c == name)
                    return true;
            return false;
        }

        // The 1-based index of the widget among its parent's widget children, and their count.
        void ElementPosition(UIWidget& widget, i32& index, i32& count)
        {
            // A widget without a parent counts as the first and last of one, so it meets
            // first-child, last-child and only-child.
            index = 1;
            count = 1;
            Node* parent = widget.GetParent();
            if (parent == nullptr)
                return;
            count = 0;
            for (u64 i = 0; i < parent->GetChildCount(); ++i)
            {
                Node* child = parent->GetChild(i);
                if (AsWidget(child) == nullptr)
                    continue;
                ++count;
                // The loop goes on after the widget is found, because the count must cover the
                // siblings behind it as well. With a plain node followed by two widgets, the
                // second widget gets index 2 of 2.
                if (child == &widget)
                    index = count;
            }
        }

        // The widget's position among siblings of its tag, from the start or from the end.
        i32 TypePosition(UIWidget& widget, bool fromEnd)
        {
            Node* parent = widget.GetParent();
            if (parent == nullptr)
                return 1;
            const u64 n = parent->GetChildCount();
            i32 position = 0;
            for (u64 k = 0; k < n; ++k)
            {
                // Counting from the end is the same walk with the child index mirrored. For tags
                // a, b, a the last widget is at 2 from the start and at 1 from the end.
                Node* child = parent->GetChild(fromEnd ? n - 1 - k : k);
                UIWidget* sibling = AsWidget(child);
                if (sibling == nullptr)
                    continue;
                // The widget is counted before the break below, which makes the position 1-based.
                if (sibling->GetTag() == widget.GetTag().View())
                    ++position;
                if (child == &widget)
                    break;
            }
            return position;
        }

        // The nearest earlier widget among the children of the parent, before `index`.
        UIWidget* PreviousWidget(Node* parent, i64& index)
        {
            // The index is lowered before it is used, so a caller passes the widget's own index to
            // start with the sibling before it. It is left on the widget found, and the next call
            // goes on from there. A start of -1, for a widget without a parent, gives null at
            // once.
            while (--index >= 0)
                if (UIWidget* w = AsWidget(parent->GetChild(static_cast<u64>(index))))
                    return w;
            return nullptr;
        }

        bool LanguageMatches(StringView language, StringView range)
        {
            // This test also keeps the comparison loop inside both texts.
            if (range.Size() > language.Size())
                return false;
            auto fold = [](char c) { return c == '_' ? '-' : Lower(c); };
            for (usize i = 0; i < range.Size(); ++i)
                if (fold(language.Data()[i]) != fold(range.Data()[i]))
                    return false;
            // The range must end where the language ends or at a subtag border: "en" covers
            // "en-US" and "en_us" but not "eng". Equal sizes are tested first, so the character
            // after the range is read only when there is one.
            return range.Size() == language.Size() || language.Data()[range.Size()] == '-' ||
                   language.Data()[range.Size()] == '_';
        }

        // Reads an optional sign and digits; false when anything else is there or no digit.
        bool ReadSignedDigits(StringView text, bool signRequired, i32& out)
        {
            usize i = 0;
            bool negative = false;
            if (i < text.Size() && (text.Data()[i] == '+' || text.Data()[i] == '-'))
                negative = text.Data()[i++] == '-';
            else if (signRequired)
                return false;
            // A sign with no digit behind it is refused. `out` is written only on success, so a
            // failed read leaves the caller's value as it was.
            if (i == text.Size())
                return false;
            i32 value = 0;
            for (; i < text.Size(); ++i)
            {
                const char c = text.Data()[i];
                // The bound is tested before the next digit is added: the largest value let
                // through is 100000000, which becomes at most 1000000009 and still fits an i32.
                if (!IsDigit(c) || value > 100000000)
                    return false;
                value = value * 10 + (c - '0');
            }
            out = negative ? -value : value;
            return true;
        }

        i64 LargestSpecificity(const core::Array<Selector>& list)
        {
            // An empty list gives 0, so a compound without arguments gains nothing. For a list
            // such as "#a, .b" only the id counts, whichever item matches later.
            i64 best = 0;
            for (const Selector& s : list)
                best = s.GetSpecificity() > best ? s.GetSpecificity() : best;
            return best;
        }
    } // namespace

    // ---- lists, attributes and nth ----

    core::Array<StringView> SplitSelectorList(StringView text)
    {
        // The items are views into `text`, which must stay alive while they are used.
        core::Array<StringView> out;
        usize start = 0;
        i64 depth = 0;
        char quote = 0;
        // Blank items are dropped without an error. HandlePseudoFunction relies on this: an
        // argument of blanks or commas alone leaves its list empty, and that marks the compound
        // invalid.
        auto flush = [&](usize end) {
            StringView item = Slice(text, start, end).Trim();
            if (!item.IsEmpty())
                out.PushBack(item);
        };
        for (usize i = 0; i < text.Size(); ++i)
        {
            const char c = text.Data()[i];
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
                continue;
            }
            if (c == '"' || c == '\'')
                quote = c;
            else if (c == '(' || c == '[')
                ++depth;
            else if (c == ')' || c == ']')
                --depth;
            else if (c == ',' && depth <= 0)
            {
                flush(i);
                start = i + 1;
            }
        }
        flush(text.Size());
        return out;
    }

    AttributeSelector ParseAttributeSelector(StringView text)
    {
        AttributeSelector selector;
        usize i = 0;
        while (i < text.Size() && IsBlank(text.Data()[i]))
            ++i;
        selector.name = ReadIdent(text, i);
        while (i < text.Size() && IsBlank(text.Data()[i]))
            ++i;
        if (i == text.Size())
            return selector;
        // One character is skipped for '=' and two for the longer operators. In `lang|="en"` the
        // scan stands on '|', the value starts two characters later, and the quotes are removed
        // below to leave en.
        usize valueStart = i;
        if (text.Data()[i] == '=')
        {
            selector.op = static_cast<u8>(AttributeOperator::Equals);
            valueStart = i + 1;
        }
        else if (i + 1 < text.Size() && text.Data()[i + 1] == '=')
        {
            switch (text.Data()[i])
            {
            case '^': selector.op = static_cast<u8>(AttributeOperator::Prefix); break;
            case '$': selector.op = static_cast<u8>(AttributeOperator::Suffix); break;
            case '*': selector.op = static_cast<u8>(AttributeOperator::Substring); break;
            case '~': selector.op = static_cast<u8>(AttributeOperator::Word); break;
            default: selector.op = static_cast<u8>(AttributeOperator::DashMatch); break;
            }
            valueStart = i + 2;
        }
        StringView value = Tail(text, valueStart).Trim();
        // Quotes are removed only as a pair of the same kind; the size test keeps a single quote
        // character from serving as both ends. Blanks inside the quotes survive, because the
        // trimming is done before this.
        if (value.Size() >= 2 && (value.Data()[0] == '"' || value.Data()[0] == '\'') &&
            value.Data()[value.Size() - 1] == value.Data()[0])
            value = Slice(value, 1, value.Size() - 1);
        selector.value = value;
        return selector;
    }

    std::optional<NthCondition> ParseNthExpression(StringView argument)
    {
        // Blanks are removed first, so "2n + 1" is read as "2n+1" and the steps below need not
        // expect them.
        core::WideString compact;
        for (char c : argument)
            if (!IsBlank(c))
                compact.AppendChar(c);
        const StringView text = compact.View();
        NthCondition condition;
        if (text == "odd")
        {
            condition.step = 2;
            condition.offset = 1;
            return condition;
        }
        if (text == "even")
        {
            condition.step = 2;
            return condition;
        }
        if (text.IsEmpty())
            return std::nullopt;
        // A value of text.Size() means that no 'n' was found and the argument is a plain number,
        // for one fixed position.
        usize n = text.Size();
        for (usize i = text.Size(); i-- > 0;)
        {
            if (text.Data()[i] == 'n' || text.Data()[i] == 'N')
            {
                n = i;
                break;
            }
        }
        if (n == text.Size())
        {
            if (!ReadSignedDigits(text, false, condition.offset))
                return std::nullopt;
            return condition;
        }
        // The text before 'n' gives the step and the text after it the offset. "-n+3" gives step
        // -1 and offset 3, which Matches accepts for positions 1 to 3. A step with no digits
        // stands for 1 or -1.
        const StringView before = Slice(text, 0, n), after = Tail(text, n + 1);
        if (before.IsEmpty() || before == "+")
            condition.step = 1;
        else if (before == "-")
            condition.step = -1;
        else if (!ReadSignedDigits(before, false, condition.step))
            return std::nullopt;
        if (!after.IsEmpty() && !ReadSignedDigits(after, false, condition.offset))
            return std::nullopt;
        return condition;
    }

    bool NthCondition::Matches(i32 position) const
    {
        // A step of 0 names one position. It has to be handled first, because the remainder and
        // the division below would divide by zero.
        if (step == 0)
            return position == offset;
        // The difference is taken in 64 bits so that it cannot overflow. The remainder asks for a
        // whole number of steps, and the quotient keeps that number from being negative: for 2n+3,
        // position 5 gives d = 2 and matches, while position 1 gives d = -2, quotient -1, and
        // fails.
        const i64 d = static_cast<i64>(position) - offset;
        return d % step == 0 && d / step >= 0;
    }

    const core::PropertyInfo* FindCssProperty(const core::TypeInfo* type, StringView name)
    {
        // The walk goes from the type to its bases, so a property of a derived type hides one with
        // the same css name further down. A null type gives null, as does a name without a
        // property.
        for (; type != nullptr; type = type->base)
        {
            for (u32 i = 0; i < type->propertyCount; ++i)
            {
                const core::PropertyInfo& property = type->properties[i];
                for (u32 a = 0; a < property.attributeCount; ++a)
                {
                    const core::Attribute& attribute = property.attributes[a];
                    if (!(StringView(attribute.name) == "css"))
                        continue;
                    // An attribute named css whose value is not text is skipped, not treated as an
                    // error.
                    const core::WideString* text = attribute.value.TryGet<core::WideString>();
                    if (text != nullptr && *text == name)
                        return &property;
                }
            }
        }
        return nullptr;
    }

    // No value means that the attribute is absent, and then even a test for mere existence fails.
    // The names id and class are answered here before the properties are searched, so a property
    // with one of those css names is not reached.
    std::optional<core::WideString> GetSelectorAttribute(UIWidget& widget, StringView name)
    {
        if (name == "id")
        {
            if (widget.GetId().IsEmpty())
                return std::nullopt;
            return widget.GetId();
        }
        if (name == "class")
        {
            // The classes are joined with single blanks so that the Word operator can find each of
            // them, as in [class~=big]. Equals and Prefix then see the classes in the order the
            // widget holds them.
            core::WideString joined;
            for (const core::WideString& c : widget.GetClasses())
            {
                if (!joined.IsEmpty())
                    joined.AppendChar(' ');
                joined.Append(c.View());
            }
            if (joined.IsEmpty())
                return std::nullopt;
            return joined;
        }
        const core::TypeInfo* type = widget.GetType();
        const core::PropertyInfo* property = FindCssProperty(type, name);
        if (property == nullptr || property->Get == nullptr)
            return std::nullopt;
        core::Variant value;
        property->Get(value, core::ObjectRef(static_cast<Node*>(&widget), type));
        // Text is returned as it is, even when empty, so a text property counts as present. Values
        // of other types are converted first, and those count as absent when the conversion gives
        // nothing.
        if (const core::WideString* text = value.TryGet<core::WideString>())
            return *text;
        core::WideString text = VariantToText(value);
        if (text.IsEmpty())
            return std::nullopt;
        return text;
    }

    bool AttributeSelector::Matches(UIWidget& widget) const
    {
        std::optional<core::WideString> found = GetSelectorAttribute(widget, name.View());
        if (!found)
            return false;
        const StringView text = found->View();
        const StringView v = value.View();
        switch (static_cast<AttributeOperator>(op))
        {
        case AttributeOperator::Exists: return true;
        case AttributeOperator::Equals: return text == v;
        // An empty value is refused for Prefix, Suffix and Substring. Each text starts with, ends
        // with and contains the empty text, so without the test these would match whenever the
        // attribute is present.
        case AttributeOperator::Prefix: return !v.IsEmpty() && StartsWith(text, v);
        case AttributeOperator::Suffix: return !v.IsEmpty() && text.EndsWith(v);
        case AttributeOperator::Substring:
            if (v.IsEmpty() || v.Size() > text.Size())
                return false;
            // The last start tried is the one where the value still fits: for "abcd" and "cd" the
            // loop tries 0, 1 and 2.
            for (usize i = 0; i + v.Size() <= text.Size(); ++i)
                if (text.SubStr(i, v.Size()) == v)
                    return true;
            return false;
        case AttributeOperator::Word:
            for (StringView word : SplitTopLevel(text, ' '))
                if (word == v)
                    return true;
            return false;
        case AttributeOperator::DashMatch:
            // The value must be the whole text or be followed by a dash: "en" matches "en" and
            // "en-US" but not "english". The size test comes first because the character after the
            // value is read.
            return text == v || (text.Size() > v.Size() && StartsWith(text, v) && text.Data()[v.Size()] == '-');
        }
        return false;
    }

    // ---- compounds ----

    CompoundSelector::CompoundSelector(SelectorCombinator combinator) : m_combinator(static_cast<u8>(combinator)) {}
    // A compound holds Selectors in its argument lists, and a Selector holds compounds. These
    // members are defaulted here, where both types are complete. Copying a compound copies its
    // nested selectors with it.
    CompoundSelector::CompoundSelector(const CompoundSelector&) = default;
    CompoundSelector::CompoundSelector(CompoundSelector&&) noexcept = default;
    CompoundSelector& CompoundSelector::operator=(const CompoundSelector&) = default;
    CompoundSelector& CompoundSelector::operator=(CompoundSelector&&) noexcept = default;
    CompoundSelector::~CompoundSelector() = default;

    void CompoundSelector::Parse(StringView text)
    {
        const usize n = text.Size();
        usize i = 0;
        while (i < n)
        {
            // The order of the branches matters. "::" has to be recognised before a single ':',
            // and a ':' after a pseudo-element goes to the states of that element, not to the
            // widget's pseudo-classes. Each branch moves i on by at least one character, so the
            // loop ends for any text.
            const char c = text.Data()[i];
            if (c == '#')
            {
                ++i;
                m_id = ReadIdent(text, i);
            }
            else if (c == '.')
            {
                ++i;
                m_classes.PushBack(core::WideString(ReadIdent(text, i)));
            }
            else if (c == '[')
            {
                // With no closing bracket, close is n: the rest of the text is still read as the
                // attribute, but the compound is marked invalid and will not match.
                const usize close = MatchingClose(text, i, '[', ']');
                m_attributes.PushBack(ParseAttributeSelector(Slice(text, i + 1, close)));
                if (close == n)
                    m_invalid = 1;
                i = close < n ? close + 1 : n;
            }
            else if (c == ':' && i + 1 < n && text.Data()[i + 1] == ':')
            {
                i += 2;
                m_pseudoElement = ReadIdent(text, i);
            }
            else if (c == ':' && !m_pseudoElement.IsEmpty())
            {
                ++i;
                // Only hover and active are accepted behind a pseudo-element. They are kept apart
                // from m_pseudoClasses, so Matches does not test them against the widget;
                // StyleRule copies them out for its own use.
                const StringView name = ReadIdent(text, i);
                if (name == "hover")
                    m_pseudoElementStates |= pseudo::kHover;
                else if (name == "active")
                    m_pseudoElementStates |= pseudo::kActive;
                else
                    m_invalid = 1;
            }
            else if (c == ':')
            {
                ++i;
                const StringView name = ReadIdent(text, i);
                // The parenthesis must follow the name directly. The index is moved past the
                // argument before the handler runs, so parsing goes on behind it even when the
                // argument is refused.
                if (i < n && text.Data()[i] == '(')
                {
                    const usize close = MatchingClose(text, i, '(', ')');
                    const StringView argument = Slice(text, i + 1, close);
                    if (close == n)
                        m_invalid = 1;
                    i = close < n ? close + 1 : n;
                    HandlePseudoFunction(name, argument);
                }
                else
                    HandlePseudoClass(name);
            }
            else if (c == '*')
                ++i;
            else if (IsIdentChar(c))
                m_tag = ReadIdent(text, i);
            else
            {
                // The compound is spoiled for good, yet the scan goes on to the end of the text.
                m_invalid = 1;
                ++i;
            }
        }
        // Specificity is packed into one number: an id adds 1048576, each class, attribute or
        // state 1024, a tag or pseudo-element 1. "x#a.b.c" gives 1048576 + 2048 + 1 = 1050625. An
        // id outweighs the middle group as long as that group has fewer than 1024 members, since
        // 1024 * 1024 is the value of an id.
        m_specificity = 0;
        if (!m_id.IsEmpty())
            m_specificity += i64(1) << 20;
        const i64 middle = static_cast<i64>(m_classes.Size() + m_attributes.Size() + m_nthConditions.Size()) +
                           (m_languages.IsEmpty() ? 0 : 1) + PopCount(m_pseudoClasses) + PopCount(m_pseudoElementStates);
        m_specificity += 1024 * middle;
        m_specificity += (m_tag.IsEmpty() ? 0 : 1) + (m_pseudoElement.IsEmpty() ? 0 : 1);
        // The lists of :not and :is add the weight of their heaviest item. m_where is left out, so
        // :where adds nothing.
        m_specificity += LargestSpecificity(m_not) + LargestSpecificity(m_is);
        // A summary of which lists are in use, so that Matches can leave early for plain
        // compounds. It is computed once, at the end of parsing; code that fills these lists later
        // has to compute it again, or the new conditions may be skipped.
        m_extras = static_cast<u8>((m_attributes.IsEmpty() ? 0 : kHasAttributes) | (m_nthConditions.IsEmpty() ? 0 : kHasNth) |
                                   (m_languages.IsEmpty() ? 0 : kHasLanguages) |
                                   (m_not.IsEmpty() && m_is.IsEmpty() && m_where.IsEmpty() ? 0 : kHasArguments));
    }

    void CompoundSelector::HandlePseudoClass(StringView name)
    {
        for (const PseudoClassName& entry : kPseudoClasses)
        {
            if (name == entry.name)
            {
                // A repeated name sets the same bit again, so ":hover:hover" weighs as much as
                // ":hover", while a repeated class is stored and counted twice.
                m_pseudoClasses |= entry.bit;
                return;
            }
        }
        m_invalid = 1;
    }

    void CompoundSelector::HandlePseudoFunction(StringView name, StringView argument)
    {
        const bool isNot = name == "not", isIs = name == "is" || name == "matches", isWhere = name == "where";
        if (isNot || isIs || isWhere)
        {
            // The depth is measured before any nested Selector is built. Each of those parses its
            // own compounds and comes back to this method, so the nesting of the text is the depth
            // of the recursion, here and later in matching. An argument 32 levels deep is
            // accepted, one with 33 is refused.
            i64 depth = 0, deepest = 0;
            for (char c : argument)
            {
                if (c == '(')
                    deepest = ++depth > deepest ? depth : deepest;
                else if (c == ')' && depth > 0)
                    --depth;
            }
            if (deepest > kMaxArgumentDepth)
            {
                m_invalid = 1;
                return;
            }
            core::Array<Selector>& list = isNot ? m_not : isIs ? m_is : m_where;
            for (StringView item : SplitSelectorList(argument))
                list.PushBack(Selector(item));
            // A function without a usable item, such as ":not()", makes the compound invalid; it
            // is not taken as a condition that holds.
            if (list.IsEmpty())
                m_invalid = 1;
            return;
        }
        // The two flags are independent: nth-last-of-type sets both, nth-last-child only fromEnd,
        // nth-child neither.
        const bool ofType = name == "nth-of-type" || name == "nth-last-of-type";
        const bool fromEnd = name == "nth-last-child" || name == "nth-last-of-type";
        if (ofType || fromEnd || name == "nth-child")
        {
            std::optional<NthCondition> condition = ParseNthExpression(argument);
            if (!condition)
            {
                m_invalid = 1;
                return;
            }
            // ParseNthExpression sees only the argument, so what the name of the function says is
            // added to its result here.
            condition->ofType = ofType ? 1 : 0;
            condition->fromEnd = fromEnd ? 1 : 0;
            m_nthConditions.PushBack(*condition);
            return;
        }
        if (name == "lang")
        {
            // The ranges are alternatives: Matches asks for one of them to cover the widget's
            // language.
            for (StringView item : SplitSelectorList(argument))
                m_languages.PushBack(core::WideString(item));
            if (m_languages.IsEmpty())
                m_invalid = 1;
            return;
        }
        m_invalid = 1;
    }

    // Returns the bits of `mask` that hold for the widget, so a caller that needs all of them
    // compares the result with its mask. Only what the mask asks for is looked up. `memo` may be
    // null and then sibling positions are counted afresh.
    u32 HeldPseudoClasses(UIWidget& widget, u32 mask, SiblingMemo* memo)
    {
        using namespace pseudo;
        // Bits that name no pseudo-class hold, as they always did.
        constexpr u32 kNamed = 0xFFFFFF;
        u32 held = mask & ~kNamed;
        if ((mask & kNamed) == 0)
            return held;
        // Drops bits that were not asked for, which lets the groups below report both halves of a
        // pair without testing the mask themselves.
        auto note = [&held, mask](u32 bit, bool holds) {
            if ((mask & bit) != 0 && holds)
                held |= bit;
        };
        // The mask is tested here although note tests it too: the argument is evaluated before
        // note runs, so only this test spares the call on the widget.
        note(kHover, (mask & kHover) != 0 && widget.IsHovered());
        note(kFocus, (mask & kFocus) != 0 && widget.IsFocused());
        note(kActive, (mask & kActive) != 0 && widget.IsPressed());
        if ((mask & (kDisabled | kEnabled)) != 0)
        {
            const bool enabled = widget.IsEnabled();
            note(kDisabled, !enabled);
            note(kEnabled, enabled);
        }
        note(kFocusVisible, (mask & kFocusVisible) != 0 && widget.IsFocusVisible());
        note(kFocusWithin, (mask & kFocusWithin) != 0 && widget.HasFocusWithin());
        if ((mask & (kChecked | kIndeterminate | kReadOnly | kReadWrite | kPlaceholderShown | kSelected)) != 0)
        {
            // Selector state bits: 1 checked, 2 indeterminate, 4 editable text, 8 placeholder shown, 0x10 selected.
            const u32 flags = widget.GetWidgetStateFlags(true);
            note(kChecked, (flags & 0x1) != 0);
            note(kIndeterminate, (flags & 0x2) != 0);
            // Read-only is the absence of editable text, so it also holds for widgets that take no
            // text at all.
            note(kReadOnly, (flags & 0x4) == 0);
            note(kReadWrite, (flags & 0x4) != 0);
            note(kPlaceholderShown, (flags & 0x8) != 0);
            note(kSelected, (flags & 0x10) != 0);
        }
        note(kEmpty, (mask & kEmpty) != 0 && widget.GetChildCount() == 0);
        // One Position answers the five questions together. Without a memo, the other branch walks
        // the siblings once for the child position and once more for each of the two type
        // positions.
        if (memo != nullptr && (mask & kPositionMask) != 0)
        {
            const SiblingMemo::Position at = memo->PositionOf(widget);
            note(kFirstChild, at.index == 1);
            note(kLastChild, at.index == at.count);
            note(kOnlyChild, at.index == 1 && at.index == at.count);
            note(kFirstOfType, at.ofType == 1);
            note(kLastOfType, at.ofTypeFromEnd == 1);
        }
        else
        {
            if ((mask & (kFirstChild | kLastChild | kOnlyChild)) != 0)
            {
                i32 index = 1, count = 1;
                ElementPosition(widget, index, count);
                note(kFirstChild, index == 1);
                note(kLastChild, index == count);
                note(kOnlyChild, index == 1 && index == count);
            }
            note(kFirstOfType, (mask & kFirstOfType) != 0 && TypePosition(widget, false) == 1);
            note(kLastOfType, (mask & kLastOfType) != 0 && TypePosition(widget, true) == 1);
        }
        note(kDropTarget, (mask & kDropTarget) != 0 && widget.IsDropTarget());
        note(kDragSource, (mask & kDragSource) != 0 && widget.IsDragSource());
        // A root is a widget whose direct parent is not a widget, whether there is no parent or a
        // node of another kind.
        note(kRoot, (mask & kRoot) != 0 && ParentWidget(widget) == nullptr);
        note(kLeaving, (mask & kLeaving) != 0 && widget.IsLeaving());
        note(kEntering, (mask & kEntering) != 0 && widget.IsEnteringPhase());
        return held;
    }

    bool CompoundSelector::PseudoClassesHold(UIWidget& widget, bool withState, SiblingMemo* memo) const
    {
        // With `withState` off, the bits outside kWithoutStateMask are dropped before anything is
        // asked, so a compound made of those bits alone passes here for each widget.
        u32 mask = m_pseudoClasses;
        if (!withState)
            mask &= pseudo::kWithoutStateMask;
        if (mask == 0)
            return true;
        // The widget's own state first: the positions among siblings walk them.
        const u32 own = mask & ~pseudo::kPositionMask, position = mask & pseudo::kPositionMask;
        // Both halves must hold completely, hence the comparison with the mask that was asked. The
        // && keeps the siblings from being looked at when the widget's own state already fails.
        return HeldPseudoClasses(widget, own) == own &&
               (position == 0 || HeldPseudoClasses(widget, position, memo) == position);
    }

    // The tests run from cheap to costly: stored names first, then attributes, pseudo-classes and
    // sibling positions, and nested selectors last. All conditions are joined by "and", so the
    // order changes the cost and not the result. `withState` and `memo` are passed down unchanged
    // to the nested selectors.
    bool CompoundSelector::Matches(UIWidget& widget, bool withState, SiblingMemo* memo) const
    {
        if (m_invalid)
            return false;
        if (!m_tag.IsEmpty() && !(widget.GetTag() == m_tag))
            return false;
        if (!m_id.IsEmpty() && !(widget.GetId() == m_id))
            return false;
        for (const core::WideString& c : m_classes)
            if (!HasClass(widget, c.View()))
                return false;
        if ((m_extras & kHasAttributes) != 0)
            for (const AttributeSelector& attribute : m_attributes)
                if (!attribute.Matches(widget))
                    return false;
        if (!PseudoClassesHold(widget, withState, memo))
            return false;
        // Most of what follows needs a list to walk; a compound of names, attributes and
        // pseudo-classes is finished here.
        if ((m_extras & (kHasNth | kHasLanguages | kHasArguments)) == 0)
            return true;
        if (!m_languages.IsEmpty())
        {
            const core::WideString language = widget.GetLanguage();
            bool any = false;
            for (const core::WideString& range : m_languages)
                any = any || LanguageMatches(language.View(), range.View());
            if (!any)
                return false;
        }
        for (const NthCondition& nth : m_nthConditions)
        {
            i32 position = 1;
            if (memo != nullptr)
            {
                const SiblingMemo::Position at = memo->PositionOf(widget);
                // The position from the end follows from the count: the second of five children is
                // the fourth from the end, 5 - 2 + 1. Both ways of getting the position, with and
                // without the memo, must number alike, or a selector would match differently
                // depending on the caller.
                position = nth.ofType ? (nth.fromEnd ? at.ofTypeFromEnd : at.ofType)
                                      : (nth.fromEnd ? at.count - at.index + 1 : at.index);
            }
            else if (nth.ofType)
                position = TypePosition(widget, nth.fromEnd != 0);
            else
            {
                i32 index = 1, count = 1;
                ElementPosition(widget, index, count);
                position = nth.fromEnd ? count - index + 1 : index;
            }
            if (!nth.Matches(position))
                return false;
        }
        // One matching item is enough to fail the compound, so ":not(.a, .b)" asks for a widget
        // with neither class.
        for (const Selector& s : m_not)
            if (s.Matches(widget, withState, memo))
                return false;
        if (!m_is.IsEmpty())
        {
            bool any = false;
            for (const Selector& s : m_is)
                any = any || s.Matches(widget, withState, memo);
            if (!any)
                return false;
        }
        // Tested just as the list of :is above; the two differ only in the specificity counted by
        // Parse.
        if (!m_where.IsEmpty())
        {
            bool any = false;
            for (const Selector& s : m_where)
                any = any || s.Matches(widget, withState, memo);
            if (!any)
                return false;
        }
        return true;
    }

    // Collects the state bits used inside the arguments at any depth, through all compounds of the
    // nested selectors. The compound's own bits are not included, so a caller that needs them adds
    // m_pseudoClasses itself. The recursion is bounded by the depth limit in HandlePseudoFunction.
    u32 CompoundSelector::NestedStateBits() const
    {
        u32 bits = 0;
        for (const core::Array<Selector>* list : {&m_not, &m_is, &m_where})
            for (const Selector& s : *list)
                for (usize i = 0; i < s.CompoundCount(); ++i)
                {
                    const CompoundSelector& c = s.CompoundAt(i);
                    bits |= (c.m_pseudoClasses & pseudo::kStateMask) | c.NestedStateBits();
                }
        return bits;
    }

    // Looks at this compound only; Selector::DependsOnStructure goes into the arguments.
    bool CompoundSelector::HasStructuralConditions() const
    {
        return !m_nthConditions.IsEmpty() || (m_pseudoClasses & pseudo::kPositionMask) != 0;
    }

    // ---- the sibling memo ----

    void SiblingMemo::Clear()
    {
        // The maps hold indices into the arrays beside them, so each pair has to be emptied
        // together. Reaches and scans also keep pointers to selectors and follow them in
        // SamePrefix: selectors that were asked about must stay where they are until this runs.
        // m_entries is not reset, so stamps go on rising.
        m_positionOf.Clear();
        m_positions.Clear();
        m_runOf.Clear();
        m_runs.Clear();
        m_reachOf.Clear();
        m_reaches.Clear();
        m_path.Clear();
        m_pathStamps.Clear();
        m_pathIndexOf.Clear();
        m_pathBroken = false;
        m_scanOf.Clear();
        m_scans.Clear();
    }

    namespace
    {
        u64 NodeKey(const Node& node) { return static_cast<u64>(reinterpret_cast<uintptr_t>(&node)); }

        // Nodes that are not widgets are stepped over, so the result may be several levels up.
        // EnterAncestor and PathIndexAbove both use it, which makes their idea of "above" the
        // same.
        UIWidget* NearestWidgetAbove(const Node& node)
        {
            Node* up = node.GetParent();
            while (up != nullptr && AsWidget(up) == nullptr)
                up = up->GetParent();
            return AsWidget(up);
        }
    } // namespace

    void SiblingMemo::EnterAncestor(UIWidget& widget)
    {
        // The path must be an unbroken chain: the widget entered has the last entry as its nearest
        // widget above, and the first entry has none. If not, the path is marked broken until
        // Clear, and ancestor questions are answered by walking the tree.
        UIWidget* above = NearestWidgetAbove(widget);
        if (above != (m_path.IsEmpty() ? nullptr : m_path.Back()))
            m_pathBroken = true;
        m_pathIndexOf.InsertOrAssign(NodeKey(widget), static_cast<u32>(m_path.Size()));
        m_path.PushBack(&widget);
        // Each entry gets a new, higher stamp, even when the same widget is entered again. Settle
        // uses this to tell which entries were replaced since a scan last looked.
        m_pathStamps.PushBack(++m_entries);
    }

    void SiblingMemo::LeaveAncestor()
    {
        if (m_path.IsEmpty())
            return;
        const u64 key = NodeKey(*m_path.Back());
        const u32* slot = m_pathIndexOf.Find(key);
        // The slot is erased only when it names the entry being removed, so a slot that points to
        // another position is left alone.
        if (slot != nullptr && *slot + 1 == m_path.Size())
            m_pathIndexOf.Erase(key);
        m_path.PopBack();
        m_pathStamps.PopBack();
    }

    i64 SiblingMemo::PathIndexAbove(Node& anchor) const
    {
        // Here and below, -1 says that the path cannot answer for this anchor, and
        // AnyAncestorMatches then walks the parents.
        if (m_pathBroken || m_path.IsEmpty())
            return -1;
        const UIWidget* above = NearestWidgetAbove(anchor);
        if (above == nullptr)
            return -1;
        // The usual case while walking down the tree, the anchor directly below the last widget
        // entered, needs no lookup.
        if (above == m_path.Back())
            return static_cast<i64>(m_path.Size()) - 1;
        const u32* slot = m_pathIndexOf.Find(NodeKey(*above));
        return slot != nullptr && *slot < m_path.Size() && m_path[*slot] == above ? *slot : -1;
    }

    void SiblingMemo::Settle(Scan& scan) const
    {
        // A path entry left and entered again has a later stamp: what was tried holds up to the
        // first such entry (stamps increase along the path, so a binary search finds it).
        usize valid = scan.scanned < m_path.Size() ? scan.scanned : m_path.Size();
        // If the last entry tried is not newer than the scan, none before it is either, since
        // stamps rise along the path. Otherwise the search finds the first newer one: with stamps
        // 1, 2, 7, a scan stamp of 5 and three entries tried, it ends at 2, so entries 0 and 1
        // keep their result and entry 2 is tried again.
        if (valid > 0 && m_pathStamps[valid - 1] > scan.stamp)
        {
            usize low = 0, high = valid - 1;
            while (low < high)
            {
                const usize mid = low + (high - low) / 2;
                if (m_pathStamps[mid] > scan.stamp)
                    high = mid;
                else
                    low = mid + 1;
            }
            valid = low;
        }
        scan.scanned = static_cast<u32>(valid);
        // A match among the entries that still hold stays valid; one behind them belonged to a
        // widget that has left the path.
        if (scan.firstMatch >= static_cast<i64>(valid))
            scan.firstMatch = -1;
        // The scan now agrees with the path as it stands, so only entries made after this moment
        // count as newer.
        scan.stamp = m_entries;
    }

    SiblingMemo::Position SiblingMemo::PositionOf(UIWidget& widget)
    {
        Node* parent = widget.GetParent();
        if (parent == nullptr)
            return Position{};
        // This index counts all children, including those that are not widgets, and byChild is
        // numbered the same way.
        const i64 at = parent->IndexOfChild(&widget);
        if (at < 0)
            return Position{};
        const u64 key = static_cast<u64>(reinterpret_cast<uintptr_t>(parent));
        const u32* slot = m_positionOf.Find(key);
        // A stored numbering is used as long as the parent reports the same children generation;
        // otherwise the whole family is numbered again in the same slot.
        if (slot == nullptr || m_positions[*slot].generation != parent->GetChildrenGeneration())
        {
            // One walk numbers every child, by tag too; the counts from the end follow from the totals.
            if (slot == nullptr)
            {
                m_positionOf.InsertOrAssign(key, static_cast<u32>(m_positions.Size()));
                m_positions.PushBack(Positions{});
                slot = m_positionOf.Find(key);
            }
            Positions& entry = m_positions[*slot];
            entry.parent = parent;
            entry.generation = parent->GetChildrenGeneration();
            entry.byChild.Clear();
            // During the first loop this is the running count of each tag, and after it the total,
            // which the second loop needs.
            core::HashMap<core::WideString, i32> ofTag;
            i32 count = 0;
            const u64 children = parent->GetChildCount();
            for (u64 i = 0; i < children; ++i)
            {
                ++m_examined;
                Position p;
                if (UIWidget* sibling = AsWidget(parent->GetChild(i)))
                {
                    p.index = ++count;
                    i32* seen = ofTag.Find(sibling->GetTag().View());
                    p.ofType = seen != nullptr ? ++*seen : 1;
                    if (seen == nullptr)
                        ofTag.InsertOrAssign(sibling->GetTag(), 1);
                }
                // A child that is no widget gets an entry too, so that byChild can be indexed by
                // child position.
                entry.byChild.PushBack(p);
            }
            // A second loop is needed because the totals are known only after the first. For tags
            // a, b, a the total of a is 2: the first widget is 2 - 1 + 1 = 2 from the end, the
            // last one 2 - 2 + 1 = 1.
            for (u64 i = 0; i < children; ++i)
            {
                UIWidget* sibling = AsWidget(parent->GetChild(i));
                Position& p = entry.byChild[static_cast<usize>(i)];
                p.count = count;
                if (sibling != nullptr)
                {
                    const i32* total = ofTag.Find(sibling->GetTag().View());
                    p.ofTypeFromEnd = (total != nullptr ? *total : 1) - p.ofType + 1;
                }
            }
        }
        const Positions& entry = m_positions[*slot];
        return static_cast<usize>(at) < entry.byChild.Size() ? entry.byChild[static_cast<usize>(at)] : Position{};
    }

    // Tells whether a widget among the children before index `before` matches the compounds 0 to
    // `last`. Each question keeps a run: how many children were tried from the front, and the
    // first that matched. A later sibling that asks the same continues the run, so a long row of
    // siblings is tried once and not once for each of them.
    bool SiblingMemo::AnyEarlierMatches(const Selector& selector, usize last, Node& parent, i64 before, bool withState)
    {
        // Each question nests a smaller one at most: a selector of many sibling links asks the
        // plain way past a few levels.
        constexpr u32 kMaxNesting = 8;
        // Passing a null memo below keeps the nested matches from coming back here, which is what
        // ends the nesting.
        if (m_depth >= kMaxNesting)
        {
            // PreviousWidget moves i down to the widget it finds, and the body reads the child at
            // that index.
            for (i64 i = before; PreviousWidget(&parent, i) != nullptr;)
            {
                ++m_examined;
                if (selector.MatchesUpTo(last, *AsWidget(parent.GetChild(static_cast<u64>(i))), withState, nullptr))
                    return true;
            }
            return false;
        }
        // The key is a hash of the whole question. Different questions can share it, so the run
        // found is compared field by field before it is used.
        const uintptr_t parts[4] = {reinterpret_cast<uintptr_t>(&selector), reinterpret_cast<uintptr_t>(&parent),
                                    static_cast<uintptr_t>(last), static_cast<uintptr_t>(withState ? 1 : 0)};
        const u64 key = core::HashFnv1a(reinterpret_cast<const char*>(parts), sizeof parts);
        const u32* slot = m_runOf.Find(key);
        if (slot == nullptr)
        {
            m_runOf.InsertOrAssign(key, static_cast<u32>(m_runs.Size()));
            m_runs.PushBack(Run{&selector, &parent, last, withState, parent.GetChildrenGeneration()});
            slot = m_runOf.Find(key);
        }
        const u32 index = *slot;
        {
            Run& run = m_runs[index];
            if (run.selector != &selector || run.parent != &parent || run.last != last || run.withState != withState)
            {
                // Another question with the same hash: asked the plain way.
                ++m_depth;
                bool any = false;
                for (i64 i = before; !any && PreviousWidget(&parent, i) != nullptr;)
                {
                    ++m_examined;
                    any = selector.MatchesUpTo(last, *AsWidget(parent.GetChild(static_cast<u64>(i))), withState, this);
                }
                --m_depth;
                return any;
            }
            // The children have changed, so what was tried no longer says anything about them and
            // the run starts from the front.
            if (run.generation != parent.GetChildrenGeneration())
            {
                run.generation = parent.GetChildrenGeneration();
                run.scanned = 0;
                run.firstMatch = -1;
            }
        }
        ++m_depth;
        // m_runs may grow inside the nested matches: the run is found again by its index.
        while (m_runs[index].firstMatch < 0 && m_runs[index].scanned < before)
        {
            // The child is counted as tried before it is matched. After a question with `before` 3
            // has tried children 0 to 2 without a match, one with `before` 5 tries only 3 and 4.
            const i64 at = m_runs[index].scanned++;
            ++m_examined;
            UIWidget* sibling = AsWidget(parent.GetChild(static_cast<u64>(at)));
            if (sibling != nullptr && selector.MatchesUpTo(last, *sibling, withState, this))
                m_runs[index].firstMatch = at;
        }
        --m_depth;
        const Run& run = m_runs[index];
        // The run may have gone further for another sibling. A first match at index 4 is no answer
        // for a widget at index 3, so it is compared with `before` again.
        return run.firstMatch >= 0 && run.firstMatch < before;
    }

    namespace
    {
        // The key is built from the text of the left part and not from the address of the
        // selector, so ".menu .item .a" and ".menu .item .b" share what is known about ".menu
        // .item".
        u64 ReachKey(const Selector& selector, usize last, const Node& node, bool withState)
        {
            const uintptr_t parts[3] = {static_cast<uintptr_t>(selector.GetPrefixKey(last)), reinterpret_cast<uintptr_t>(&node),
                                        static_cast<uintptr_t>(withState ? 1 : 0)};
            return core::HashFnv1a(reinterpret_cast<const char*>(parts), sizeof parts);
        }
    } // namespace

    // Null means that nothing is known, not that nothing matches; the answer itself is in `any`.
    // The node, its serial, the state flag and the left part are all compared, since the key alone
    // is a hash that different questions can share.
    const SiblingMemo::Reach* SiblingMemo::FindReach(const Selector& selector, usize last, const Node& node, bool withState) const
    {
        const u32* slot = m_reachOf.Find(ReachKey(selector, last, node, withState));
        if (slot == nullptr)
            return nullptr;
        // A node made where a gone one was has another serial.
        const Reach& reach = m_reaches[*slot];
        const bool sameQuestion = (reach.selector == &selector && reach.last == last) || reach.selector->SamePrefix(reach.last, selector, last);
        if (reach.node != &node || reach.serial != node.GetSerial() || reach.withState != withState || !sameQuestion)
            return nullptr;
        return &reach;
    }

    void SiblingMemo::AddReach(const Selector& selector, usize last, const Node& node, bool withState, bool any)
    {
        // Beyond this size nothing more is remembered. Answers stay the same, they are only worked
        // out again by walking.
        if (m_reaches.Size() >= kMaxReaches)
            return;
        const u64 key = ReachKey(selector, last, node, withState);
        if (m_reachOf.Find(key) != nullptr)
            return; // another question with the same hash keeps its place
        m_reachOf.InsertOrAssign(key, static_cast<u32>(m_reaches.Size()));
        m_reaches.PushBack(Reach{&selector, last, &node, node.GetSerial(), withState, any});
    }

    // Tells whether one of the path entries 0 to `top` matches the compounds 0 to `last`.
    // `answered` is false when the scan under this key belongs to another question; the result
    // then means nothing and the caller has to walk.
    bool SiblingMemo::AnyOnPathMatches(const Selector& selector, usize last, u32 top, bool withState, bool& answered)
    {
        const uintptr_t parts[2] = {static_cast<uintptr_t>(selector.GetPrefixKey(last)), static_cast<uintptr_t>(withState ? 1 : 0)};
        const u64 key = core::HashFnv1a(reinterpret_cast<const char*>(parts), sizeof parts);
        const u32* slot = m_scanOf.Find(key);
        if (slot == nullptr)
        {
            m_scanOf.InsertOrAssign(key, static_cast<u32>(m_scans.Size()));
            // A new scan has tried nothing and has no match. It carries the current stamp, so
            // Settle leaves it unchanged.
            m_scans.PushBack(Scan{&selector, last, withState, 0, -1, m_entries});
            slot = m_scanOf.Find(key);
        }
        const u32 index = *slot;
        {
            Scan& scan = m_scans[index];
            const bool sameQuestion =
                (scan.selector == &selector && scan.last == last) || scan.selector->SamePrefix(scan.last, selector, last);
            if (scan.withState != withState || !sameQuestion)
            {
                answered = false;
                return false;
            }
            // Must run before the scan is continued: entries may have been left and others entered
            // in their place since the last question.
            Settle(scan);
        }
        answered = true;
        // m_scans may grow inside the nested matches (they ask shorter left parts, never this
        // one, and leave the path as it is): the scan is found again by its index.
        ++m_reachDepth;
        // The path is tried from its top downwards, and `top` itself is included because it is an
        // ancestor too. The loop can stop at the first match: it lies above all later entries, so
        // it answers for them as well.
        while (m_scans[index].firstMatch < 0 && m_scans[index].scanned <= top)
        {
            const u32 at = m_scans[index].scanned++;
            NoteCandidate();
            if (selector.MatchesUpTo(last, *m_path[at], withState, this))
                m_scans[index].firstMatch = at;
        }
        --m_reachDepth;
        const Scan& scan = m_scans[index];
        // A match below `top` is no ancestor of this anchor: with a first match at entry 2, the
        // answer is yes for top 4 and no for top 1.
        return scan.firstMatch >= 0 && scan.firstMatch <= static_cast<i64>(top);
    }

    bool SiblingMemo::AnyAncestorMatches(const Selector& selector, usize last, Node& anchor, bool withState)
    {
        // Each question nests a smaller one at most: a selector of many descendant links asks
        // the plain way past a few levels.
        constexpr u32 kMaxNesting = 16;
        const bool plain = m_reachDepth >= kMaxNesting;
        // Above a widget of the path the ancestors are the path's widgets before it (what is not
        // a widget matches no compound).
        if (const i64 top = plain ? -1 : PathIndexAbove(anchor); top >= 0)
        {
            bool answered = false;
            const bool any = AnyOnPathMatches(selector, last, static_cast<u32>(top), withState, answered);
            if (answered)
                return any;
        }
        core::Array<Node*> walked;
        bool any = false;
        // Raised around the walk so that nested questions see how deep they are. The loop has no
        // return inside, which keeps the count balanced.
        ++m_reachDepth;
        for (Node* up = anchor.GetParent(); up != nullptr && !any; up = up->GetParent())
        {
            // A remembered answer for a node covers the node and everything above it, so the walk
            // ends here whether the answer is yes or no.
            if (const Reach* known = plain ? nullptr : FindReach(selector, last, *up, withState))
            {
                any = known->any;
                break;
            }
            walked.PushBack(up);
            NoteCandidate();
            UIWidget* widget = AsWidget(up);
            any = widget != nullptr && selector.MatchesUpTo(last, *widget, withState, plain ? nullptr : this);
        }
        --m_reachDepth;
        // Every node walked reaches what the walk found: the match at its top, or none.
        if (!plain)
            for (Node* node : walked)
                AddReach(selector, last, *node, withState, any);
        return any;
    }

    // ---- selectors ----

    Selector::Selector(StringView text)
    {
        const usize n = text.Size();
        usize i = 0;
        // Blanks leave this value alone, so compounds separated only by blanks are joined as
        // descendants. In "a > b" the '>' sets Child, the blank after it changes nothing, and b
        // receives it; afterwards the value goes back to Descendant.
        SelectorCombinator pending = SelectorCombinator::Descendant;
        while (i < n)
        {
            const char c = text.Data()[i];
            if (IsBlank(c))
            {
                ++i;
                continue;
            }
            if (c == '>' || c == '+' || c == '~')
            {
                pending = c == '>' ? SelectorCombinator::Child
                          : c == '+' ? SelectorCombinator::NextSibling
                                     : SelectorCombinator::SubsequentSibling;
                ++i;
                continue;
            }
            // Finds the end of the compound. Blanks and combinator characters end it only outside
            // quotes and brackets, so ":is(a > b)" stays in one piece and its argument is split
            // later by a nested Selector.
            usize j = i;
            i64 depth = 0;
            char quote = 0;
            for (; j < n; ++j)
            {
                const char d = text.Data()[j];
                if (quote != 0)
                {
                    if (d == quote)
                        quote = 0;
                    continue;
                }
                if (d == '"' || d == '\'')
                    quote = d;
                else if (d == '(' || d == '[')
                    ++depth;
                else if (d == ')' || d == ']')
                    --depth;
                else if (depth == 0 && (IsBlank(d) || d == '>' || d == '+' || d == '~'))
                    break;
            }
            CompoundSelector& compound = m_compounds.PushBack(CompoundSelector(pending));
            compound.Parse(Slice(text, i, j));
            // Each prefix's key goes on from the one before: a long selector is hashed once.
            const char link[] = {' ', '>', '+', '~'};
            // The prefix text is a normal form: one link character followed by the compound, with
            // no blanks around it. "a > b" and "a>b" both become " a>b" and so can share
            // remembered answers. The link table is indexed by the combinator and has to follow
            // the order of that enum.
            const usize from = m_prefixText.Size();
            m_prefixText.AppendChar(link[static_cast<u8>(pending) & 3]);
            m_prefixText.Append(Slice(text, i, j));
            m_prefixEnds.PushBack(static_cast<u32>(m_prefixText.Size()));
            m_prefixKeys.PushBack(core::HashFnv1a(m_prefixText.CStr() + from, m_prefixText.Size() - from,
                                                  m_prefixKeys.IsEmpty() ? core::kFnv1aOffset : m_prefixKeys.Back()));
            pending = SelectorCombinator::Descendant;
            i = j;
        }
        for (const CompoundSelector& compound : m_compounds)
            m_specificity += compound.GetSpecificity();
        // Gathers names that some ancestor of the subject must have, for AncestorFilter::MayMatch.
        // Only a compound left of a descendant or child link stands above the subject; one left of
        // a sibling link does not. In "a > b + c" the name a is taken and b is not.
        for (usize k = m_compounds.Size(); k-- > 1;)
        {
            const SelectorCombinator combinator = m_compounds[k].GetCombinator();
            if (combinator != SelectorCombinator::Descendant && combinator != SelectorCombinator::Child)
                continue;
            const CompoundSelector& ancestor = m_compounds[k - 1];
            auto add = [&](StringView name) {
                // Only the first four names are kept, starting with the compounds nearest to the
                // subject. Leaving out the others makes the filter less strict but cannot make it
                // reject a selector that matches.
                if (!name.IsEmpty() && m_ancestorHashCount < 4)
                    m_ancestorHashes[m_ancestorHashCount++] = TextHash(name);
            };
            add(ancestor.GetId());
            for (const core::WideString& c : ancestor.GetClasses())
                add(c.View());
            add(ancestor.GetTag());
        }
    }

    bool Selector::SamePrefix(usize last, const Selector& other, usize otherLast) const
    {
        // The lengths must agree before the bytes are compared, because memcmp reads that many
        // from both texts. The link characters are part of the text, so "a b" and "a>b" count as
        // different.
        if (last >= m_prefixEnds.Size() || otherLast >= other.m_prefixEnds.Size() ||
            m_prefixEnds[last] != other.m_prefixEnds[otherLast])
            return false;
        return std::memcmp(m_prefixText.CStr(), other.m_prefixText.CStr(), m_prefixEnds[last]) == 0;
    }

    bool Selector::Matches(UIWidget& widget, bool withState, SiblingMemo* memo) const
    {
        // An empty selector matches nothing; the test also keeps the index from wrapping below
        // zero.
        return !m_compounds.IsEmpty() && MatchesUpTo(m_compounds.Size() - 1, widget, withState, memo);
    }

    bool Selector::MatchesUpTo(usize last, UIWidget& widget, bool withState, SiblingMemo* memo) const
    {
        const usize n = last + 1;
        // The compound at `last` is tried on the widget itself first. Most candidates fail here,
        // before the tree around them is looked at.
        if (n > m_compounds.Size() || !m_compounds[n - 1].Matches(widget, withState, memo))
            return false;
        if (n == 1)
            return true;
        // How far a failure of the compounds left of a frame reaches. A descendant or child part
        // that runs out of ancestors fails for every node further up too (its candidates there are
        // a subset of those it tried), so the whole match fails at once; a sibling part that runs
        // out fails for its parent's children, so the search goes on from the nearest descendant
        // part below it; a candidate that does not match fails only itself. Without this a rule
        // of k descendant parts tries every k-subset of the ancestors.
        enum class Failed : u8
        {
            Candidate,
            ToDescendantPart,
        };
        // Right to left with an explicit stack: each frame walks the candidates that compound
        // `index` - 1 may match, given where compound `index` matched.
        struct Frame
        {
            usize index;
            Node* anchor;
            // Descendant: the last ancestor tried; SubsequentSibling: the last sibling index tried.
            Node* cursor;
            i64 sibling;
            bool done;
        };
        core::Array<Frame> stack;
        auto push = [&](usize index, UIWidget* at) {
            Node* parent = at->GetParent();
            // The index is -1 for a widget without a parent; the sibling cases check the parent
            // before they use it.
            const i64 position = parent != nullptr ? parent->IndexOfChild(at) : -1;
            stack.PushBack(Frame{index, at, at, position, false});
        };
        push(n - 1, &widget);
        // Set when the frame on top learns that the compounds left of it failed (`failed` says how).
        bool failedLeft = false;
        Failed failed = Failed::Candidate;
        // For "a b > c" the first frame stands on c and offers its parent to b. If that matches, a
        // frame for b is pushed, and it offers the ancestors of that parent to a. When compound 0
        // matches, the whole selector does; when a frame runs out, it is popped and the frame
        // below learns of it through failedLeft.
        while (!stack.IsEmpty())
        {
            Frame& frame = stack.Back();
            const SelectorCombinator combinator = m_compounds[frame.index].GetCombinator();
            if (failedLeft)
            {
                failedLeft = false;
                if (combinator == SelectorCombinator::Child)
                {
                    // The one parent failed: the descendant part below tries its next ancestor.
                    failed = Failed::ToDescendantPart;
                    stack.PopBack();
                    failedLeft = true;
                    continue;
                }
                // A next-sibling part has a single candidate and nothing else to try. A
                // subsequent-sibling part gives up as well when the failure lies with the
                // ancestors, because its other siblings have the same ones. `failed` is left
                // unchanged, so the frame below hears the same reason.
                if (combinator == SelectorCombinator::NextSibling ||
                    (combinator == SelectorCombinator::SubsequentSibling && failed == Failed::ToDescendantPart))
                {
                    stack.PopBack();
                    failedLeft = true;
                    continue;
                }
                // A descendant or subsequent-sibling part tries its next candidate.
            }
            UIWidget* candidate = nullptr;
            bool ranOut = frame.done;
            if (!frame.done)
            {
                // Child and NextSibling offer one candidate and are done at once. The other two
                // may be asked again, and their cursor or sibling index remembers where they
                // stopped.
                switch (combinator)
                {
                case SelectorCombinator::Child:
                    candidate = AsWidget(frame.anchor->GetParent());
                    frame.done = true;
                    break;
                case SelectorCombinator::NextSibling:
                {
                    Node* parent = frame.anchor->GetParent();
                    candidate = parent != nullptr ? PreviousWidget(parent, frame.sibling) : nullptr;
                    frame.done = true;
                    break;
                }
                // With a memo its answer is returned as the result of the whole match. A yes
                // covers all the compounds to the left, and after a no the search cannot succeed
                // from a node further up, whose ancestors are among those already asked.
                case SelectorCombinator::Descendant:
                    // Whether an ancestor matches the compounds left of this one does not depend
                    // on the rest of the match: asked of each ancestor once a pass.
                    if (memo != nullptr)
                        return memo->AnyAncestorMatches(*this, frame.index - 1, *frame.anchor, withState);
                    for (Node* up = frame.cursor->GetParent(); up != nullptr && candidate == nullptr; up = up->GetParent())
                    {
                        // The cursor is moved on nodes that are not widgets too, so a repeated
                        // search continues above them.
                        frame.cursor = up;
                        candidate = AsWidget(up);
                    }
                    frame.done = candidate == nullptr;
                    break;
                case SelectorCombinator::SubsequentSibling:
                {
                    Node* parent = frame.anchor->GetParent();
                    if (memo != nullptr && parent != nullptr)
                    {
                        // The left side is asked of each earlier sibling once a pass: it does not
                        // depend on which later sibling asks.
                        if (memo->AnyEarlierMatches(*this, frame.index - 1, *parent, frame.sibling, withState))
                            return true;
                        // The memo has already tried all earlier siblings, so candidate stays null
                        // and the frame is handled below as one that ran out.
                        frame.done = true;
                        break;
                    }
                    candidate = parent != nullptr ? PreviousWidget(parent, frame.sibling) : nullptr;
                    frame.done = candidate == nullptr;
                    break;
                }
                default:
                    frame.done = true;
                    break;
                }
                ranOut = candidate == nullptr;
            }
            if (ranOut)
            {
                // Past the top of the tree nothing further up can match; a parent that is no
                // widget fails only this frame (a widget may stand above it).
                if (combinator == SelectorCombinator::Descendant ||
                    (combinator == SelectorCombinator::Child && frame.anchor->GetParent() == nullptr))
                    return false;
                failed = Failed::ToDescendantPart;
                stack.PopBack();
                failedLeft = true;
                continue;
            }
            if (memo != nullptr)
                memo->NoteCandidate();
            const usize next = frame.index - 1;
            if (!m_compounds[next].Matches(*candidate, withState, memo))
            {
                failed = Failed::Candidate;
                failedLeft = true;
                continue;
            }
            // Compound 0 has found its place, and each compound to the right of it already has
            // one.
            if (next == 0)
                return true;
            // This has to be the last use of the frame in the loop: pushing can move the stack's
            // storage, and `frame` is a reference into it.
            push(next, candidate);
        }
        return false;
    }

    // Sorts the state bits of the selector by how their widget relates to the subject. ".a:hover
    // .b" puts hover into ancestorMask, ".a:hover + .b" into siblingMask. The subject's own bits
    // are added only with includeSubject, and subjectToSibling chooses their mask. Bits are only
    // ever added, so the caller clears both masks first.
    void Selector::CollectStateDependencies(u32& ancestorMask, u32& siblingMask, bool includeSubject,
                                            bool subjectToSibling) const
    {
        const usize n = m_compounds.Size();
        for (usize i = 0; i < n; ++i)
        {
            const CompoundSelector& c = m_compounds[i];
            const u32 state = c.GetPseudoClasses() & pseudo::kStateMask;
            if (i + 1 == n)
            {
                if (includeSubject)
                    (subjectToSibling ? siblingMask : ancestorMask) |= state;
                // The arguments of the subject speak about the subject itself, so the two flags
                // are passed on unchanged.
                for (const core::Array<Selector>* list : {&c.GetNot(), &c.GetIs(), &c.GetWhere()})
                    for (const Selector& s : *list)
                        s.CollectStateDependencies(ancestorMask, siblingMask, includeSubject, subjectToSibling);
                continue;
            }
            // A combinator is stored on the compound to its right, so the link between this
            // compound and the next is read from the next one.
            const SelectorCombinator next = m_compounds[i + 1].GetCombinator();
            const bool toSibling =
                next == SelectorCombinator::NextSibling || next == SelectorCombinator::SubsequentSibling;
            u32& target = toSibling ? siblingMask : ancestorMask;
            target |= state;
            for (const core::Array<Selector>* list : {&c.GetNot(), &c.GetIs(), &c.GetWhere()})
            {
                for (const Selector& s : *list)
                {
                    // The nested selector reports into two local masks that are then joined:
                    // whatever it depends on, the change reaches the subject through this
                    // compound, so only the link to the right of this compound decides the mask.
                    u32 a = 0, b = 0;
                    s.CollectStateDependencies(a, b, true, toSibling);
                    target |= a | b;
                }
            }
            target |= c.NestedStateBits();
        }
    }

    // Tells whether a change among siblings alone can alter the result: through a position, an nth
    // condition, a sibling combinator, or one of these inside an argument. The combinator of
    // compound 0 links it to nothing and is ignored.
    bool Selector::DependsOnStructure() const
    {
        for (usize i = 0; i < m_compounds.Size(); ++i)
        {
            const CompoundSelector& c = m_compounds[i];
            if (c.HasStructuralConditions())
                return true;
            if (i > 0 && (c.GetCombinator() == SelectorCombinator::NextSibling ||
                          c.GetCombinator() == SelectorCombinator::SubsequentSibling))
                return true;
            for (const core::Array<Selector>* list : {&c.GetNot(), &c.GetIs(), &c.GetWhere()})
                for (const Selector& s : *list)
                    if (s.DependsOnStructure())
                        return true;
        }
        return false;
    }

    // ---- ancestor filter ----

    void AncestorFilter::Clear()
    {
        for (u8& counter : m_counters)
            counter = 0;
        m_hashes.Clear();
        m_marks.Clear();
    }

    void AncestorFilter::Count(StringView text)
    {
        if (text.IsEmpty())
            return;
        const u64 h = TextHash(text);
        m_hashes.PushBack(h);
        // One hash drives two counters, chosen by its bits 0 to 11 and 32 to 43, so that two names
        // rarely share both. A counter stops at 255: from there the true count is lost, and Pop
        // must leave it alone.
        for (const u32 index : {static_cast<u32>(h & 0xFFF), static_cast<u32>((h >> 32) & 0xFFF)})
            if (m_counters[index] != 255)
                ++m_counters[index];
    }

    void AncestorFilter::Push(UIWidget& widget)
    {
        // The number of hashes before this widget is noted, so Pop knows how many to take back
        // without asking the widget, whose classes may have changed in the meantime.
        m_marks.PushBack(static_cast<u32>(m_hashes.Size()));
        Count(widget.GetId().View());
        for (const core::WideString& c : widget.GetClasses())
            Count(c.View());
        Count(widget.GetTag().View());
    }

    void AncestorFilter::Pop()
    {
        // Needs a matching Push before it, as the last mark is read without a test.
        const u32 mark = m_marks.Back();
        m_marks.PopBack();
        while (m_hashes.Size() > mark)
        {
            const u64 h = m_hashes.Back();
            m_hashes.PopBack();
            for (const u32 index : {static_cast<u32>(h & 0xFFF), static_cast<u32>((h >> 32) & 0xFFF)})
                if (m_counters[index] != 255)
                    --m_counters[index];
        }
    }

    // A false result is certain: a counter at 0 means that no pushed widget has that name. A true
    // result only says that a full match is worth trying, since different names can share
    // counters. This holds when all ancestors of the tested widget have been pushed. A selector
    // that requires no ancestor names always passes.
    bool AncestorFilter::MayMatch(const Selector& selector) const
    {
        for (const u64 h : selector.GetAncestorHashes())
            if (m_counters[h & 0xFFF] == 0 || m_counters[(h >> 32) & 0xFFF] == 0)
                return false;
        return true;
    }

    // ---- rules ----

    StyleRule::StyleRule(StringView selectorText) : m_selector(selectorText), m_selectorSource(selectorText)
    {
        // The pseudo-element is read from the rightmost compound, the one that describes the
        // styled widget, and its states are copied into the rule. An empty selector has no last
        // compound and is skipped.
        if (!m_selector.IsEmpty())
        {
            const CompoundSelector& last = m_selector.CompoundAt(m_selector.CompoundCount() - 1);
            m_hasPseudoElement = !last.GetPseudoElement().IsEmpty();
            m_pseudoElementStates = last.GetPseudoElementStates();
        }
    }

    // Stores text and line beside the rule. The selector used for matching and its source stay as
    // the constructor set them, though SameContent compares all three.
    void StyleRule::SetSelectorText(StringView text, i32 line)
    {
        m_selectorText = text;
        m_line = line;
    }

    void StyleRule::SetMediaQueries(MediaQueryList&& queries)
    {
        m_mediaQueries = static_cast<MediaQueryList&&>(queries);
        // Leaves the caller's list empty, whatever state the move left it in.
        queries = MediaQueryList();
    }

    void StyleRule::SetDeclarationAt(usize index, StringView value, bool important)
    {
        // An index outside the list is ignored, and the revision is not raised because nothing
        // changes.
        if (index >= m_declarations.Size())
            return;
        ++m_revision;
        SheetDeclaration& d = m_declarations[index];
        // The value may be a view of the declaration's own text.
        core::WideString text(value);
        d.value = static_cast<core::WideString&&>(text);
        d.important = important ? 1 : 0;
        // All that was derived from the old value is dropped together: the parsed form, the
        // substituted text and its parsed form. If one flag stayed set, the old value would go on
        // being used after the change.
        d.prepared = 0;
        d.hasParsed = 0;
        d.parsed.Clear();
        d.hasSubstituted = 0;
        d.substitutedText.Clear();
        d.substituted.Clear();
    }

    usize StyleRule::SetDeclaration(StringView name, StringView value, bool important)
    {
        const usize count = m_declarations.Size();
        for (usize i = 0; i < count; ++i)
        {
            // The first declaration with this name is changed in place and so keeps its position
            // among the others; only a name not yet present is appended.
            if (m_declarations[i].name == name)
            {
                SetDeclarationAt(i, value, important);
                return i + 1;
            }
        }
        ++m_revision;
        SheetDeclaration& d = m_declarations.PushBack(SheetDeclaration{});
        d.name = name;
        d.value = value;
        d.important = important ? 1 : 0;
        return count;
    }

    // Looks at the rule's own compounds, not into their arguments. A single invalid compound is
    // enough to keep the whole selector from matching, because each compound must find a widget.
    bool StyleRule::HasInvalidCompound() const
    {
        for (usize i = 0; i < m_selector.CompoundCount(); ++i)
            if (m_selector.CompoundAt(i).IsInvalid())
                return true;
        return false;
    }

    namespace
    {
        // The order counts: the same queries in another order are different. The condition values
        // are compared as bytes, so a value is equal only to the same bit pattern, and 0 differs
        // from -0.
        bool SameMedia(const MediaQueryList& a, const MediaQueryList& b)
        {
            if (a.Queries().Size() != b.Queries().Size())
                return false;
            for (usize q = 0; q < a.Queries().Size(); ++q)
            {
                const MediaQuery& x = a.Queries()[q];
                const MediaQuery& y = b.Queries()[q];
                if (x.IsNegated() != y.IsNegated() || x.NeverMatches() != y.NeverMatches() ||
                    x.Conditions().Size() != y.Conditions().Size())
                    return false;
                for (usize c = 0; c < x.Conditions().Size(); ++c)
                    if (x.Conditions()[c].kind != y.Conditions()[c].kind ||
                        std::memcmp(&x.Conditions()[c].value, &y.Conditions()[c].value, sizeof(f32)) != 0)
                        return false;
            }
            return true;
        }
    } // namespace

    // Compares what the rule was built from and leaves out the revision and the parsed or
    // substituted forms of its values. The line takes part, so a rule that only moved within its
    // sheet counts as different.
    bool StyleRule::SameContent(const StyleRule& other) const
    {
        if (m_line != other.m_line || !(m_selectorSource == other.m_selectorSource) ||
            !(m_selectorText == other.m_selectorText) || m_declarations.Size() != other.m_declarations.Size() ||
            !SameMedia(m_mediaQueries, other.m_mediaQueries))
            return false;
        for (usize i = 0; i < m_declarations.Size(); ++i)
        {
            const SheetDeclaration& a = m_declarations[i];
            const SheetDeclaration& b = other.m_declarations[i];
            if (a.important != b.important || !(a.name == b.name) || !(a.value == b.value))
                return false;
        }
        return true;
    }

    StringView StyleRule::GetPseudoElement() const
    {
        // Without this test the index of the last compound would wrap around for an empty
        // selector.
        if (m_selector.IsEmpty())
            return StringView();
        return m_selector.CompoundAt(m_selector.CompoundCount() - 1).GetPseudoElement();
    }

} // namespace gui
