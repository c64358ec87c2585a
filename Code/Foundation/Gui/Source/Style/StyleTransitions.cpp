// Transition and animation specs from their longhands, the transition start of a restyle, and the
// property animations (style tweens) laid over a declaration list.

#include "Gui/Style/StyleTransitions.h"

#include "Gui/Node.h"
#include "Gui/Style/StyleValues.h"
#include "GuiValues/ValueParsers.h"

namespace gui
{
    using core::StringView;
    using core::WideString;

    namespace
    {
        // Exact comparison of bytes: case and inner spaces count, so "1PX" and "1px" are different
        // texts here.
        bool Same(StringView a, StringView b) { return a.Size() == b.Size() && a == b; }

        // Wraps the index, so a shorter list repeats: with durations "1s, 2s" the third property
        // (index 2) gets "1s" again. An empty list gives an empty view, which Seconds reads as 0
        // and Timing as ease. The emptiness test also keeps the modulo from dividing by zero.
        StringView ItemAt(const core::Array<StringView>& items, usize index)
        {
            return items.IsEmpty() ? StringView() : items[index % items.Size()];
        }

        // "500ms" is 0.5, "2s" is 2; anything else 0.
        f32 Seconds(StringView text)
        {
            // The "ms" test has to come first, because "500ms" also ends in "s" and would
            // otherwise go to ParseNumber as "500m".
            if (text.Size() > 2 && text.EndsWith("ms"))
            {
                std::optional<f32> n = ParseNumber(StringView(text.Data(), text.Size() - 2));
                return n ? *n / 1000.0f : 0.0f;
            }
            if (text.Size() > 1 && text.EndsWith("s"))
            {
                std::optional<f32> n = ParseNumber(StringView(text.Data(), text.Size() - 1));
                return n ? *n : 0.0f;
            }
            return 0.0f;
        }

        // Empty or unreadable text falls back to ease, so a bad timing entry never drops the whole
        // spec.
        EasingSpec Timing(StringView text)
        {
            std::optional<EasingSpec> spec = text.IsEmpty() ? std::nullopt : ParseTimingFunction(text);
            return spec ? *spec : EasingSpec::Ease();
        }

        // The initial value of a non-inherited property ("none" for a transform without one).
        bool InitialValue(StringView name, WideString& text, StyleValue& value)
        {
            // Unknown and inherited properties are turned away: without a declaration an inherited
            // one takes its value from the parent, not from a fixed initial value.
            const StylePropertyInfo* row = FindStyleProperty(name);
            if (row == nullptr || row->inherited)
                return false;
            // text is handed back beside the parsed value because StartTransitions compares it
            // with the declared text. It may already be written when the function returns false.
            if (row->initial != nullptr)
                text = WideString(row->initial);
            else if (row->kind == static_cast<u8>(StylePropertyKind::Transform))
                text = WideString("none");
            else
                return false;
            value = ParseDeclarationValue(name, text.View());
            return value.kind != 0;
        }

        // The last matching spec wins, and its duration is tested after the search. With "all 1s,
        // opacity 0s" the opacity entry is found last, has no duration and gives null; the search
        // doesn't fall back to "all". allMatches says whether "all" may stand for this property.
        const TransitionSpec* SpecFor(core::Span<const TransitionSpec> specs, StringView name, bool allMatches)
        {
            const TransitionSpec* found = nullptr;
            for (usize i = 0; i < specs.Size(); ++i)
                if (Same(specs[i].property.View(), name) || (allMatches && specs[i].property.View() == "all"))
                    found = &specs[i];
            return found != nullptr && found->duration > 0.0f ? found : nullptr;
        }
    } // namespace

    // The property list sets how many specs come out. The other lists are matched by position
    // through ItemAt, so short ones repeat and surplus entries are ignored. "none" is recognised
    // as the whole list, not as one item in it.
    core::Array<TransitionSpec> BuildTransitionSpecs(StringView properties, StringView durations, StringView timings,
                                                     StringView delays)
    {
        core::Array<TransitionSpec> out;
        if (properties.Trim().IsEmpty() || properties.Trim() == "none")
            return out;
        const core::Array<StringView> names = SplitTopLevel(properties, ',');
        const core::Array<StringView> d = SplitTopLevel(durations, ',');
        const core::Array<StringView> t = SplitTopLevel(timings, ',');
        const core::Array<StringView> l = SplitTopLevel(delays, ',');
        for (usize i = 0; i < names.Size(); ++i)
        {
            TransitionSpec spec;
            spec.property = WideString(names[i]);
            spec.duration = Seconds(ItemAt(d, i));
            spec.delay = Seconds(ItemAt(l, i));
            spec.timing = Timing(ItemAt(t, i));
            out.PushBack(static_cast<TransitionSpec&&>(spec));
        }
        return out;
    }

    // Works like BuildTransitionSpecs, with the names setting the count, but reads times with
    // ParseTime and turns the keyword lists into small number codes.
    core::Array<AnimationSpec> BuildAnimationSpecs(StringView names, StringView durations, StringView timings,
                                                   StringView delays, StringView iterations, StringView directions,
                                                   StringView fills, StringView playStates)
    {
        core::Array<AnimationSpec> out;
        if (names.Trim().IsEmpty() || names.Trim() == "none")
            return out;
        const core::Array<StringView> n = SplitTopLevel(names, ',');
        const core::Array<StringView> d = SplitTopLevel(durations, ',');
        const core::Array<StringView> t = SplitTopLevel(timings, ',');
        const core::Array<StringView> l = SplitTopLevel(delays, ',');
        const core::Array<StringView> c = SplitTopLevel(iterations, ',');
        const core::Array<StringView> r = SplitTopLevel(directions, ',');
        const core::Array<StringView> f = SplitTopLevel(fills, ',');
        const core::Array<StringView> p = SplitTopLevel(playStates, ',');
        for (usize j = 0; j < n.Size(); ++j)
        {
            // The skipped name still uses up its index, so in "none, spin" the second entry of
            // every other list belongs to "spin".
            if (n[j] == "none")
                continue;
            AnimationSpec spec;
            spec.name = WideString(n[j]);
            std::optional<f32> duration = ParseTime(ItemAt(d, j));
            std::optional<f32> delay = ParseTime(ItemAt(l, j));
            spec.duration = duration ? *duration : 0.0f;
            spec.delay = delay ? *delay : 0.0f;
            spec.timing = Timing(ItemAt(t, j));
            const StringView count = ItemAt(c, j);
            // -1 stands for endless. Negative numbers are raised to 0 below, so a parsed count
            // can't be mistaken for it; an unreadable or absent count becomes 1, and a fraction
            // such as 2.5 is kept.
            if (count == "infinite")
                spec.iterationCount = -1.0f;
            else
            {
                std::optional<f32> number = ParseNumber(count);
                spec.iterationCount = !number ? 1.0f : (*number < 0.0f ? 0.0f : *number);
            }
            const StringView direction = ItemAt(r, j);
            // Unknown or absent words get code 0 here, as they do for the fill mode and play state
            // below.
            spec.direction = direction == "reverse" ? 1 : direction == "alternate" ? 2 : direction == "alternate-reverse" ? 3 : 0;
            const StringView fill = ItemAt(f, j);
            spec.fillMode = fill == "forwards" ? 1 : fill == "backwards" ? 2 : fill == "both" ? 3 : 0;
            spec.playState = ItemAt(p, j) == "paused" ? 1 : 0;
            out.PushBack(static_cast<AnimationSpec&&>(spec));
        }
        return out;
    }

    // Creates the animation object at most once, on first need, and gives it a copy of the current
    // list as its base. Without an action runner on the widget none is created and the result is
    // false, so callers must test it before using the pointer. created is set to true on creation
    // and otherwise left alone.
    bool EnsureStyleAnimation(TransitionContext& context)
    {
        if (!*context.animation && context.widget->GetActionRunner() != nullptr)
        {
            *context.animation = core::MakeRef<StyleAnimation>(core::DefaultAllocator(), context.widget);
            (*context.animation)->SetBase(StyleDeclarationList(*context.list), context.apply);
            if (context.created != nullptr)
                *context.created = true;
        }
        return static_cast<bool>(*context.animation);
    }

    // Works in two passes. The first covers properties declared in next, which are new or changed;
    // the second covers those that previous had and next lacks, which move back to their initial
    // value. A property in both lists is dealt with in the first pass alone.
    void StartTransitions(core::Span<const TransitionSpec> specs, const StyleDeclarationList& previous,
                          const StyleDeclarationList& next, TransitionContext& context)
    {
        // from is a copy that GetAnimatedValue may overwrite. It is asked before
        // EnsureStyleAnimation, since an object created just now has no earlier value to offer.
        auto start = [&](StringView name, StyleValue from, const StyleValue& to, const TransitionSpec& spec) {
            if (*context.animation)
                (*context.animation)->GetAnimatedValue(name, from);
            if (EnsureStyleAnimation(context))
                (*context.animation)->StartTransition(name, from, to, spec);
        };
        for (const StyleDeclaration& d : next.Declarations())
        {
            const StringView name = d.name.View();
            // Custom properties and values of kind 0 have no typed value to blend.
            if (IsCustomPropertyName(name) || d.value.kind == 0)
                continue;
            const StylePropertyInfo* row = FindStyleProperty(name);
            // This decides whether "all" covers the property. A Keyword or Raw property can still
            // get a spec when it is listed by its own name.
            const bool animatable = row != nullptr && row->kind != static_cast<u8>(StylePropertyKind::Keyword) &&
                                    row->kind != static_cast<u8>(StylePropertyKind::Raw);
            const TransitionSpec* spec = SpecFor(specs, name, animatable);
            if (spec == nullptr)
                continue;
            StyleValue from;
            if (const StyleValue* old = previous.Find(name))
            {
                // Unchanged declarations are found by their text, without comparing typed values.
                if (Same(previous.GetText(name, StringView()), d.text.View()))
                    continue;
                from = *old;
            }
            else
            {
                WideString initial;
                // A newly declared property starts from its initial value. If that can't be worked
                // out, or the declared text equals it, there is nothing to move.
                if (!InitialValue(name, initial, from) || Same(initial.View(), d.text.View()))
                    continue;
            }
            start(name, from, d.value, *spec);
        }
        for (const StyleDeclaration& d : previous.Declarations())
        {
            const StringView name = d.name.View();
            if (IsCustomPropertyName(name) || d.value.kind == 0 || next.Find(name) != nullptr)
                continue;
            WideString initial;
            StyleValue to;
            // to becomes the initial value; a property without a usable one gets no transition
            // when its declaration goes away.
            if (!InitialValue(name, initial, to))
                continue;
            const TransitionSpec* spec = SpecFor(specs, name, IsAnimatableStyleProperty(name));
            if (spec == nullptr)
                continue;
            start(name, d.value, to, *spec);
        }
    }

    // Writes each animation's present value into the list, replacing the declared one. Entries run
    // in order and read the list again, so a second entry for the same property without its own
    // from value blends from the first one's result.
    void UINode::ApplyPropertyAnimations(StyleDeclarationList& list, const LengthContext& lengths)
    {
        for (PropertyAnimation& a : m_animations)
        {
            const StringView name = a.name.View();
            // base holds its own copy, so start can point at it whether the value came from the
            // list or was parsed from the initial text.
            std::optional<StyleValue> base;
            if (const StyleValue* v = list.Find(name))
                base = *v;
            else if (const StylePropertyInfo* row = FindStyleProperty(name); row != nullptr && row->initial != nullptr)
            {
                StyleValue initial = ParseDeclarationValue(name, row->initial);
                if (initial.kind != 0)
                    base = static_cast<StyleValue&&>(initial);
            }
            // An explicit from value wins over the declared or initial value.
            const StyleValue* start = a.hasFrom ? &a.from : (base ? &*base : nullptr);
            StyleValue value;
            if (start != nullptr)
            {
                value = StyleValue::Interpolate(*start, a.to, a.progress, &lengths);
                a.lastFrom = *start;
                a.lastFromValid = true;
            }
            else
            {
                // With nothing to blend from, the target is applied at once, whatever the
                // progress, and lastFrom is marked as not valid.
                value = a.to;
                a.lastFromValid = false;
            }
            list.Set(name, value);
            a.current = value;
            a.hasCurrent = true;
        }
    }
} // namespace gui
