/*
 * Animates a property of a node, or a named number in a value store, over a set time or on a
 * spring, and joins such steps into groups that run in order or side by side. Starting a tween
 * resets it and displaces others on the same target; the texts are not read until the first update
 * past the delay, when one of three ways of writing the value is chosen. From then on, updates
 * turn time into a blend and write it. A group hands the time left over by a finished step to the
 * next one or the next pass, and nested groups share one budget of passes per frame. The last part
 * creates and starts tweens and counts what scripts make against limits.
 */
#include "Gui/Widgets/Tweens.h"

#include "Core/Log.h"
#include "Core/Math/Vector.h"
#include "Core/Text/NumberText.h"
#include "Gui/Gui.h"
#include "Gui/GuiReflection.h"
#include "Gui/Node.h"
#include "Gui/SceneRoot.h"
#include "Gui/Style/StyleDeclarations.h"
#include "Gui/ValueConversion.h"
#include "Gui/ValueStore.h"
#include "GuiTypeRecord.h"
#include "Script/ScriptTables.h"

#include <cmath>
#include <utility>

namespace gui
{
    namespace
    {
        // Serial numbers of tweens: the first is 1.
        u64 g_tweenSerial = 0;

        // The properties whose animation only changes painting.
        const char* const kPaintOnlyProperties[] = {
            "opacity",           "color",              "background-color",    "background-image",
            "border-top-color",  "border-right-color", "border-bottom-color", "border-left-color",
            "caret-color",       "accent-color",
        };

        // The style properties code can set on a node itself, by their bit in its mask.
        const char* const kLocallySetProperties[] = {
            "opacity", "padding-top", "padding-right", "padding-bottom", "padding-left", "margin-top", "margin-right",
            "margin-bottom", "margin-left", "width", "height", "min-width", "min-height", "max-width", "max-height",
            "top", "right", "bottom", "left", "flex-basis", "flex-grow", "flex-shrink", "order", "z-index", "row-gap",
            "column-gap", "display", "position", "box-sizing", "overflow-x", "overflow-y", "flex-direction",
            "flex-wrap", "justify-content", "align-content", "align-items", "justify-items", "align-self",
            "justify-self", "grid-auto-flow", "dock", "grid-template-columns", "grid-template-rows",
            "grid-auto-rows", "grid-auto-columns", "grid-column", "grid-row", "scroll-behavior",
            "overscroll-behavior", "scrollbar-width", "scrollbar-visibility", "enabled", "visibility", "color",
            "font-family", "font-size", "text-align", "vertical-align", "white-space", "line-height",
            "letter-spacing", "direction", "font-weight", "font-style", "overflow-wrap", "aspect-ratio",
        };
        // The position in the table is the bit in the node's mask, and the look-up below counts to
        // 66 as well. An entry added, dropped or moved here has to match both.
        static_assert(sizeof(kLocallySetProperties) / sizeof(kLocallySetProperties[0]) == 66);

        // Seconds to nanoseconds, saturating; NaN gives 0.
        i64 ToNanoseconds(f64 seconds)
        {
            const f64 ns = seconds * 1e9;
            if (!(ns == ns))
                return 0;
            // The limits are tested on the double, because converting one that does not fit into
            // i64 is undefined.
            if (ns >= 9.2233720368547748e18)
                return INT64_MAX;
            if (ns <= -9.2233720368547748e18)
                return INT64_MIN;
            return static_cast<i64>(ns);
        }

        f32 ToSeconds(i64 ns) { return static_cast<f32>(static_cast<f64>(ns) / 1e9); }

        // NaN fails the comparison and gives 0; infinity passes through.
        f32 NonNegative(f32 value) { return value > 0.0f ? value : 0.0f; }

        // Text that is no timing function gives the plain ease curve, so a tween is still made.
        EasingSpec EaseOf(core::StringView text)
        {
            std::optional<EasingSpec> spec = ParseTimingFunction(text);
            return spec ? *spec : EasingSpec::Ease();
        }

        // Returns a view into the same text, without a copy. The range from tab to carriage return
        // covers the line breaks as well.
        core::StringView Trimmed(core::StringView text)
        {
            const char* b = text.Data();
            const char* e = b + text.Size();
            while (b < e && (*b == ' ' || (*b >= '\t' && *b <= '\r')))
                ++b;
            while (e > b && (e[-1] == ' ' || (e[-1] >= '\t' && e[-1] <= '\r')))
                --e;
            return core::StringView(b, static_cast<usize>(e - b));
        }

        // Text of nothing but blanks is refused before the parser sees it.
        bool ParseNumberText(core::StringView text, f64& out)
        {
            core::StringView t = Trimmed(text);
            return t.Size() > 0 && core::ParseDouble(t.Data(), t.Data() + t.Size(), out);
        }

        // A held number as a double; false for anything else.
        bool NumberOf(const core::Variant& value, f64& out)
        {
            // Tries each held type in turn. i64 and u64 values beyond 2 to the power 53 can lose
            // their last digits as doubles.
            if (const f64* d = value.TryGet<f64>())
                out = *d;
            else if (const f32* f = value.TryGet<f32>())
                out = *f;
            else if (const i32* i = value.TryGet<i32>())
                out = *i;
            else if (const i64* l = value.TryGet<i64>())
                out = static_cast<f64>(*l);
            else if (const u32* u = value.TryGet<u32>())
                out = *u;
            else if (const u64* w = value.TryGet<u64>())
                out = static_cast<f64>(*w);
            else
                return false;
            return true;
        }

        // 2.5 gives 3 and -2.5 gives -3, so a movement and its mirror image round alike. NaN comes
        // back as NaN, which the i32 blend tests for.
        f64 RoundHalfAway(f64 v) { return v >= 0.0 ? std::floor(v + 0.5) : -std::floor(0.5 - v); }

        f32 Finite(f32 v, f32 fallback) { return std::isfinite(v) ? v : fallback; }

        bool FiniteLength(const CssLength& l)
        {
            return std::isfinite(l.value) && std::isfinite(l.px) && std::isfinite(l.em) && std::isfinite(l.rem) &&
                   std::isfinite(l.vw) && std::isfinite(l.vh) && std::isfinite(l.percent);
        }

        bool FiniteColour(const core::Color& c)
        {
            return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
        }

        // Whether every number a parsed style value holds is finite: one that is not must never
        // reach an animation entry.
        bool IsFiniteStyleValue(const StyleValue& v)
        {
            // Number, length, colour and origin are all tested whichever kind the value has, so
            // the fields a kind does not use must be finite too.
            if (!std::isfinite(v.number) || !FiniteLength(v.length) || !FiniteColour(v.colour) ||
                !FiniteLength(v.origin[0]) || !FiniteLength(v.origin[1]))
                return false;
            for (const ShadowLayer& s : v.shadows)
                if (!FiniteLength(s.offsetX) || !FiniteLength(s.offsetY) || !FiniteLength(s.blur) ||
                    !FiniteLength(s.spread) || !FiniteColour(s.colour))
                    return false;
            for (const TransformOperation& t : v.transforms)
            {
                bool ok = FiniteLength(t.x) && FiniteLength(t.y) && std::isfinite(t.angle) && std::isfinite(t.angleY) &&
                          std::isfinite(t.scaleX) && std::isfinite(t.scaleY);
                for (const f32 m : t.matrix)
                    ok = ok && std::isfinite(m);
                if (!ok)
                    return false;
            }
            for (const StyleValuePart& part : v.imageLayers)
            {
                if (!FiniteColour(part.colour) || !std::isfinite(part.gradientAngle))
                    return false;
                for (const ColorStop& stop : part.stops)
                    if (!FiniteColour(stop.colour) || !std::isfinite(stop.position))
                        return false;
            }
            for (const FilterOperation& f : v.filters)
                if (!FiniteLength(f.amount))
                    return false;
            return true;
        }

        // The style parser's value for the property; kind 0 (nothing) for text that does not
        // parse or holds a number that is not finite.
        StyleValue ParseFiniteStyleValue(core::StringView property, core::StringView text)
        {
            StyleValue v = ParseDeclarationValue(property, text);
            return IsFiniteStyleValue(v) ? v : StyleValue();
        }

        // Whether a value holds only finite numbers (values that are no numbers count as finite).
        bool IsFiniteVariant(const core::Variant& v)
        {
            if (const f32* f = v.TryGet<f32>())
                return std::isfinite(*f);
            if (const f64* d = v.TryGet<f64>())
                return std::isfinite(*d);
            if (const core::Float2* a = v.TryGet<core::Float2>())
                return std::isfinite(a->x) && std::isfinite(a->y);
            if (const core::Float4* b = v.TryGet<core::Float4>())
                return std::isfinite(b->x) && std::isfinite(b->y) && std::isfinite(b->z) && std::isfinite(b->w);
            if (const core::Color* c = v.TryGet<core::Color>())
                return FiniteColour(*c);
            return true;
        }

        // Font-relative lengths in reflected property texts are measured against a fixed 16, not
        // the node's own font: 2em counts as 32.
        LengthContext PropertyLengths()
        {
            LengthContext lengths;
            lengths.rootFontSize = 16.0f;
            lengths.fontSize = 16.0f;
            return lengths;
        }

        // The property's value of the text; empty for text that does not parse or holds a
        // number that is not finite.
        core::Variant ParseFiniteProperty(const core::PropertyInfo& property, core::StringView text)
        {
            core::Variant v = ParsePropertyValue(property, text, PropertyLengths());
            return IsFiniteVariant(v) ? v : core::Variant();
        }

        // Whole numbers, halves away from zero, for the float kinds; other values unchanged.
        core::Variant Rounded(core::Variant v)
        {
            if (const f64* d = v.TryGet<f64>())
                return core::Variant(RoundHalfAway(*d));
            if (const f32* f = v.TryGet<f32>())
                return core::Variant(static_cast<f32>(RoundHalfAway(*f)));
            return v;
        }

        // Groups cannot hold themselves, so the depth is that of the nesting scripts built; it is
        // capped all the same.
        constexpr u32 kMaxGroupDepth = 64;

        void Visit(Action* action, const core::Function<void(Tween*)>& visit, u32 depth)
        {
            // Finished steps are passed over, and the depth test bounds the recursion.
            if (action == nullptr || action->IsDone() || depth > kMaxGroupDepth)
                return;
            if (core::IsA<Tween>(static_cast<core::Object*>(action)))
            {
                visit(static_cast<Tween*>(action));
                return;
            }
            if (core::IsA<TweenGroup>(static_cast<core::Object*>(action)))
            {
                TweenGroup* group = static_cast<TweenGroup*>(action);
                // Groups nest as deep as scripts build them; each level is one running group.
                for (const core::Ref<Action>& child : group->GetChildren())
                {
                    // In a sequence just the current step is active, so tweens waiting their turn
                    // or already over are not visited.
                    if (group->IsChildActive(child.Get()))
                        Visit(child.Get(), visit, depth + 1);
                }
            }
        }
    } // namespace

    void ForEachRunningTween(ActionRunner* runner, const core::Function<void(Tween*)>& visit)
    {
        if (runner == nullptr)
            return;
        // Held: a visit may start or end actions.
        core::Array<core::Ref<Action>> actions;
        for (const core::Ref<Action>& action : runner->GetActions())
            actions.PushBack(action);
        // Counts how many entries a full walk has to look at, which the filing by key avoids.
        runner->NoteEntriesExamined(actions.Size());
        // An action added by a visit is not in the copy and is not visited; one that a visit ended
        // is skipped by the test in Visit.
        for (const core::Ref<Action>& action : actions)
            Visit(action.Get(), visit, 0);
    }

    namespace
    {
        // The filing key of a node's tweens of a property: a hash, so look-ups check both.
        u64 TweenKey(const Node* node, core::StringView property)
        {
            return core::HashFnv1a(property.Data(), property.Size(),
                                   core::HashInteger(static_cast<u64>(reinterpret_cast<uintptr_t>(node))));
        }

        // Whether a ForEachRunningTween walk would reach the tween: it and every group above it
        // running, each group's step active, at most kMaxGroupDepth groups above it (the runner
        // holding the outermost was checked by the filing).
        bool IsReachable(Tween& tween)
        {
            // Climbs from the tween to its outermost group instead of walking down from the
            // runner, so the cost is the nesting depth and not the number of running actions.
            Action* at = &tween;
            for (u32 depth = 0;; ++depth)
            {
                if (depth > kMaxGroupDepth || at->IsDone())
                    return false;
                Action* owner = at->GetOwnerGroup();
                if (owner == nullptr)
                    return true;
                // A step that a sequence has not reached yet, or has passed, ends the climb here.
                if (!static_cast<TweenGroup*>(owner)->IsChildActive(at))
                    return false;
                at = owner;
            }
        }

        // Visits the running tweens of the node and property, as ForEachRunningTween would find
        // them, through the runner's filing: the work is the tweens filed under the key.
        void ForEachTweenOf(Node& node, core::StringView property, const core::Function<void(Tween*)>& visit)
        {
            ActionRunner* runner = node.GetActionRunner();
            if (runner == nullptr)
                return;
            runner->VisitFiled(TweenKey(&node, property), [&](Action* action) {
                if (!core::IsA<Tween>(static_cast<core::Object*>(action)))
                    return;
                Tween* tween = static_cast<Tween*>(action);
                // Target and property are compared again because two pairs can share a hash.
                if (tween->GetTarget() == &node && tween->GetProperty() == property && IsReachable(*tween))
                    visit(tween);
            });
        }
    } // namespace

    // Gives the position in the table: opacity is 0, padding-top is 1. Unknown names give -1.
    i32 LocallySetPropertyBit(core::StringView name)
    {
        for (i32 i = 0; i < 66; ++i)
        {
            if (name == core::StringView(kLocallySetProperties[i]))
                return i;
        }
        return -1;
    }

    // A name without a bit counts as not set on the node.
    bool IsStylePropertySet(const Node& node, core::StringView name)
    {
        const i32 bit = LocallySetPropertyBit(name);
        return bit >= 0 && node.IsPropertySet(static_cast<u32>(bit));
    }

    // ---- blends and distances ----

    core::Variant LerpVariant(const core::Variant& from, const core::Variant& to, f32 t)
    {
        // The two ends must hold the same type; a mixed pair falls through to the last line. The
        // blend is not held to 0..1, so a spring that swings past works: from 10 to 20 at 1.2
        // gives 22.
        if (const f32* a = from.TryGet<f32>())
        {
            if (const f32* b = to.TryGet<f32>())
                return core::Variant(*a + (*b - *a) * t);
        }
        if (const f64* a = from.TryGet<f64>())
        {
            if (const f64* b = to.TryGet<f64>())
                return core::Variant(*a + (*b - *a) * static_cast<f64>(t));
        }
        if (const i32* a = from.TryGet<i32>())
        {
            if (const i32* b = to.TryGet<i32>())
            {
                // Worked out in f64, where the difference of two i32 values cannot overflow. From
                // 0 to 5 at 0.5 gives 2.5, which becomes 3.
                const f64 v = RoundHalfAway(static_cast<f64>(*a) + (static_cast<f64>(*b) - *a) * static_cast<f64>(t));
                if (!(v == v))
                    return core::Variant(*a);
                // A blend beyond 1 can leave the i32 range, so it stops at the ends of that range
                // before the conversion.
                const i32 out = v >= 2147483647.0 ? INT32_MAX : (v <= -2147483648.0 ? INT32_MIN : static_cast<i32>(v));
                return core::Variant(out);
            }
        }
        if (const core::Color* a = from.TryGet<core::Color>())
        {
            if (const core::Color* b = to.TryGet<core::Color>())
                return core::Variant(core::Color(a->r + (b->r - a->r) * t, a->g + (b->g - a->g) * t,
                                                 a->b + (b->b - a->b) * t, a->a + (b->a - a->a) * t));
        }
        if (const core::Float4* a = from.TryGet<core::Float4>())
        {
            if (const core::Float4* b = to.TryGet<core::Float4>())
                return core::Variant(core::Float4(a->x + (b->x - a->x) * t, a->y + (b->y - a->y) * t,
                                                  a->z + (b->z - a->z) * t, a->w + (b->w - a->w) * t));
        }
        if (const core::Float2* a = from.TryGet<core::Float2>())
        {
            if (const core::Float2* b = to.TryGet<core::Float2>())
                return core::Variant(core::Float2(a->x + (b->x - a->x) * t, a->y + (b->y - a->y) * t));
        }
        // Types with no blend jump from one value to the other at the halfway point.
        return t < 0.5f ? from : to;
    }

    // The length of a tween's way, used to carry a spring's speed over to a new target. The points
    // (0, 0) and (3, 4) are 5 apart. Zero means no known distance, and RescaleVelocity then leaves
    // the speed alone.
    f32 VariantDistance(const core::Variant& a, const core::Variant& b)
    {
        if (const core::Float2* x = a.TryGet<core::Float2>())
        {
            if (const core::Float2* y = b.TryGet<core::Float2>())
                return std::sqrt((y->x - x->x) * (y->x - x->x) + (y->y - x->y) * (y->y - x->y));
            return 0.0f;
        }
        // NumberOf would take more integer types. This holds the distance to f32, f64 and i32, the
        // plain numbers LerpVariant blends smoothly.
        const bool numeric = a.Is<f32>() || a.Is<f64>() || a.Is<i32>();
        const bool numericB = b.Is<f32>() || b.Is<f64>() || b.Is<i32>();
        f64 x = 0.0;
        f64 y = 0.0;
        if (numeric && numericB && NumberOf(a, x) && NumberOf(b, y))
            return static_cast<f32>(std::fabs(y - x));
        return 0.0f;
    }

    // Values of different kinds have no distance, nor do lengths in different units, as a pixel
    // length and a percentage cannot be subtracted. Both cases give 0.
    f32 StyleValueDistance(const StyleValue& a, const StyleValue& b)
    {
        if (a.kind != b.kind)
            return 0.0f;
        switch (static_cast<StyleValueKind>(a.kind))
        {
        case StyleValueKind::Number:
            return std::fabs(b.number - a.number);
        case StyleValueKind::Length:
            return a.length.unit == b.length.unit ? std::fabs(b.length.value - a.length.value) : 0.0f;
        case StyleValueKind::Colour:
        {
            const f32 r = b.colour.r - a.colour.r;
            const f32 g = b.colour.g - a.colour.g;
            const f32 bl = b.colour.b - a.colour.b;
            const f32 al = b.colour.a - a.colour.a;
            return std::sqrt(r * r + g * g + bl * bl + al * al);
        }
        default:
            return 0.0f;
        }
    }

    // ---- Tween ----

    Tween::Tween(core::StringView property, core::StringView toText, f32 durationSeconds, const EasingSpec& ease)
        : m_property(property), m_toText(toText), m_duration(NonNegative(durationSeconds)), m_ease(ease),
          m_ownerId(++g_tweenSerial)
    {
    }

    Tween::Tween() : m_ownerId(++g_tweenSerial) {}

    Tween::~Tween() = default;

    // The serial number in the shape of a pointer; it is compared and not followed. A later tween
    // could be given the address of a dead one, but not its number. Numbers start at 1, so a token
    // differs from the null that Cancel writes for no writer.
    const void* Tween::OwnerToken() const { return reinterpret_cast<const void*>(static_cast<uintptr_t>(m_ownerId)); }

    bool Tween::HasValueStore() const { return m_store.Get() != nullptr; }

    void Tween::SetValueStore(core::Ref<ValueStore> store) { m_store = static_cast<core::Ref<ValueStore>&&>(store); }

    // The delay counts once and the runs multiply: delay 0.2, duration 0.5 and 3 repeats give 1.7
    // seconds. Repeats of 0 or less count as one run, so an endless tween reports the length of a
    // single run.
    i64 Tween::Duration()
    {
        const f64 runs = m_repeats > 0 ? m_repeats : 1;
        return ToNanoseconds(runs * m_duration + m_delay);
    }

    // A name that is not in the list counts as affecting layout: the cautious answer costs a
    // layout, while the opposite mistake would leave an old one on screen.
    bool Tween::AffectsLayout()
    {
        for (const char* name : kPaintOnlyProperties)
        {
            if (m_property.View() == core::StringView(name))
                return false;
        }
        return true;
    }

    i64 Tween::Overshoot() { return ToNanoseconds(m_overshoot); }

    // The text is kept and read when the tween resolves. If it cannot be read then, the tween
    // starts from the present value.
    Tween* Tween::From(core::StringView text)
    {
        m_fromText = text;
        m_hasFrom = true;
        return this;
    }

    Tween* Tween::SetDelay(f32 seconds)
    {
        m_delay = NonNegative(seconds);
        return this;
    }

    // 0 and 1 both mean one run, and a negative count repeats without end unless the duration is
    // 0.
    Tween* Tween::SetRepeats(i32 count)
    {
        m_repeats = count;
        return this;
    }

    Tween* Tween::SetPingPong(bool on)
    {
        m_pingPong = on;
        return this;
    }

    Tween* Tween::SetEase(core::StringView text)
    {
        m_ease = EaseOf(text);
        return this;
    }

    Tween* Tween::SetWhole(bool on)
    {
        m_whole = on;
        return this;
    }

    // The integration divides by the mass, so it is kept at 0.0001 or more. NaN and infinite
    // arguments fall to the lower bound, and a stiffness of 0 makes Update jump straight to the
    // end.
    Tween* Tween::SetSpring(f32 stiffness, f32 damping, f32 mass)
    {
        m_spring = true;
        m_stiffness = stiffness > 0.0f ? Finite(stiffness, 0.0f) : 0.0f;
        m_damping = damping > 0.0f ? Finite(damping, 0.0f) : 0.0f;
        m_mass = mass > 0.0001f ? Finite(mass, 0.0001f) : 0.0001f;
        return this;
    }

    Tween* Tween::SetOnTweenFinished(core::Function<void()> fn)
    {
        m_onTweenFinished = static_cast<core::Function<void()>&&>(fn);
        return this;
    }

    void Tween::Start()
    {
        m_elapsed = 0.0f;
        m_overshoot = 0.0f;
        m_position = 0.0f;
        m_velocity = 0.0f;
        m_done = false;
        // Texts and start value are read afresh after every start, so a repeated step begins from
        // what is there at that time.
        m_mode = kUnresolved;
        // Taking over as writer is enough for a store: the earlier tween sees in OwnsTarget that
        // it was replaced and ends itself. Node tweens have no such mark for every mode, so the
        // others are ended directly.
        if (m_store)
            m_store->SetWriter(m_property.View(), OwnerToken());
        else
        {
            SupersedeOthers();
            // Filed so the next start of the node and property finds it without a walk.
            if (Node* node = GetTarget(); node != nullptr)
                if (ActionRunner* runner = node->GetActionRunner(); runner != nullptr)
                    runner->File(TweenKey(node, m_property.View()), this);
        }
    }

    // Ends the running tweens of the same node and property, apart from this one.
    void Tween::SupersedeOthers()
    {
        Node* node = GetTarget();
        if (node == nullptr)
            return;
        ForEachTweenOf(*node, m_property.View(), [&](Tween* other) {
            // Marked as done and not cancelled: Cancel would remove the style entry, and Resolve
            // needs that entry to start from the value shown now.
            if (other != this)
                other->MarkDone();
        });
    }

    // Chooses how values are written: the store if there is one, then a style animation entry,
    // then a reflected property. On false the tween ends without its finish callbacks.
    bool Tween::Resolve()
    {
        if (m_store)
        {
            f64 to = 0.0;
            if (!ParseNumberText(m_toText.View(), to) || !std::isfinite(to))
                return false;
            core::Variant current = m_store->Peek(m_property.View());
            f64 now = 0.0;
            // A stored bool counts as 0 or 1. The comma expression assigns now and then yields
            // true, so the whole test stays one condition.
            const bool numeric = NumberOf(current, now) || (current.Is<bool>() && (now = *current.TryGet<bool>() ? 1.0 : 0.0, true));
            // Kept so that Apply can write back the type the store already holds. A missing or
            // non-numeric value is treated as an f64 starting at 0.
            m_storedType = numeric ? current.Type() : core::TypeInfoOf<f64>();
            if (!numeric || !std::isfinite(now))
                now = 0.0;
            f64 from = now;
            if (m_hasFrom)
            {
                f64 parsed = 0.0;
                if (ParseNumberText(m_fromText.View(), parsed) && std::isfinite(parsed))
                    from = parsed;
            }
            m_from = core::Variant(from);
            m_to = core::Variant(to);
            m_mode = kStoreMode;
            return true;
        }
        Node* node = GetTarget();
        if (node == nullptr)
            return false;
        UINode* ui = core::Cast<UINode>(static_cast<core::Object*>(node));
        const StylePropertyInfo* style = FindStyleProperty(m_property.View());
        // A style property that code set on the node itself is not animated through a style entry;
        // it goes on to the reflected property below.
        if (ui != nullptr && style != nullptr && !IsStylePropertySet(*node, m_property.View()))
        {
            StyleValue to = ParseFiniteStyleValue(m_property.View(), m_toText.View());
            if (to.kind == 0)
                return false;
            PropertyAnimation entry;
            entry.name = m_property;
            if (m_hasFrom)
            {
                entry.from = ParseFiniteStyleValue(m_property.View(), m_fromText.View());
                // A start text that cannot be read leaves the entry without a start value instead
                // of failing the tween.
                entry.hasFrom = entry.from.kind != 0;
            }
            else if (PropertyAnimation* running = ui->FindAnimation(m_property.View()); running != nullptr && running->hasCurrent)
            {
                // Starts from what the running entry shows now, so a replacement does not jump.
                entry.from = running->lastFromValid
                                 ? StyleValue::Interpolate(running->lastFrom, running->to, running->progress, nullptr)
                                 : running->current;
                entry.hasFrom = true;
            }
            entry.to = static_cast<StyleValue&&>(to);
            entry.progress = 0.0f;
            // Lets OwnsTarget and Cancel tell this entry from one that another animation put in
            // its place.
            entry.owner = OwnerToken();
            ui->AddAnimation(static_cast<PropertyAnimation&&>(entry));
            m_mode = kStyleMode;
            return true;
        }
        const core::PropertyInfo* property = FindProperty(node->GetType(), m_property.View());
        // Without a setter there is no way to write the value, so the tween cannot run.
        if (property == nullptr || property->Set == nullptr)
            return false;
        m_to = ParseFiniteProperty(*property, m_toText.View());
        if (m_to.IsEmpty())
            return false;
        m_from = core::Variant();
        if (m_hasFrom)
            m_from = ParseFiniteProperty(*property, m_fromText.View());
        // Reached without a start text, or with one that could not be read: the present value is
        // the start.
        if (m_from.IsEmpty())
            property->Get(m_from, core::ObjectRef(node, node->GetType()));
        // One end that is not finite would spoil every blend, so the tween stands at its target
        // from the beginning.
        if (!IsFiniteVariant(m_from))
            m_from = m_to;
        m_reflectedProperty = property;
        m_mode = kPropertyMode;
        return true;
    }

    // Asks whether another animation has taken the target over since. Reflected properties carry
    // no owner mark; there the newer tween ends this one in SupersedeOthers.
    bool Tween::OwnsTarget()
    {
        if (m_mode == kStoreMode)
            return m_store->GetWriter(m_property.View()) == OwnerToken();
        if (m_mode == kStyleMode)
        {
            UINode* ui = core::Cast<UINode>(static_cast<core::Object*>(GetTarget()));
            PropertyAnimation* entry = ui != nullptr ? ui->FindAnimation(m_property.View()) : nullptr;
            return entry != nullptr && entry->owner == OwnerToken();
        }
        return true;
    }

    // Moves a spring that starts at 0 and rests at 1; the real values come from blending with its
    // position. Position and velocity carry over between updates.
    void Tween::StepSpring(f32 seconds)
    {
        // Sub-steps of at most 1/240 s, shrunk so the integration stays stable for stiff or
        // strongly damped springs, and at most 4,096 of them an update.
        const f64 k = m_stiffness;
        const f64 c = m_damping;
        const f64 m = m_mass;
        // Stiffness 1,000,000 with mass 1 allows 0.5 * 0.001 = 0.0005 s a step, while stiffness
        // 100 and damping 10 allow 0.05 s and stay at 1/240 s.
        f64 h = 1.0 / 240.0;
        if (k > 0.0)
            h = std::fmin(h, 0.5 * std::sqrt(m / k));
        if (c > 0.0)
            h = std::fmin(h, 0.5 * m / c);
        f64 s = seconds;
        if (!(s > 0.0))
            return;
        // The cap on work goes before the stability limit: 1 second at 0.0001 s would take 10,000
        // steps, so the step grows to 1/4096 s. If that makes the spring run away, the finite test
        // below ends the loop.
        if (s / h > 4096.0)
            h = s / 4096.0;
        f64 x = m_position;
        f64 v = m_velocity;
        while (s > 0.0)
        {
            const f64 step = std::fmin(h, s);
            s -= step;
            // The velocity is updated first and the position then uses the new one, an order that
            // holds up better for oscillation than using the old velocity.
            v += ((x - 1.0) * -k - c * v) / m * step;
            x += v * step;
            if (!std::isfinite(x) || !std::isfinite(v))
                break;
        }
        // A value that is not finite is stored as it is; Update finds it and snaps to the end.
        m_position = static_cast<f32>(x);
        m_velocity = static_cast<f32>(v);
    }

    // The blend shown now, which Retarget needs to find the present value. A spring's position may
    // lie outside 0..1.
    f32 Tween::CurrentBlend() const
    {
        if (m_spring)
            return m_position;
        return Easing::Evaluate(m_ease, m_progress);
    }

    // Writes a blend in the way Resolve chose. A blend that is not finite is dropped and the last
    // value stays.
    void Tween::Apply(f32 x)
    {
        if (!std::isfinite(x))
            return;
        Node* node = GetTarget();
        if (m_mode == kStyleMode)
        {
            UINode* ui = core::Cast<UINode>(static_cast<core::Object*>(node));
            PropertyAnimation* entry = ui != nullptr ? ui->FindAnimation(m_property.View()) : nullptr;
            if (entry == nullptr)
                return;
            // In this mode just the progress is handed over; the entry holds both ends, so
            // rounding to whole numbers has no effect here.
            entry->progress = x;
            ui->MarkAnimationsDirty();
            return;
        }
        if (m_mode == kPropertyMode)
        {
            if (node == nullptr || m_reflectedProperty == nullptr || (m_reflectedProperty->flags & 1u) != 0)
                return;
            core::Variant v = LerpVariant(m_from, m_to, x);
            if (m_whole)
                v = Rounded(static_cast<core::Variant&&>(v));
            // Finite ends can still blend past the float range.
            if (IsFiniteVariant(v))
                m_reflectedProperty->Set(core::ObjectRef(node, node->GetType()), v);
            return;
        }
        if (m_mode == kStoreMode)
        {
            core::Variant v = LerpVariant(m_from, m_to, x);
            if (m_whole)
                v = Rounded(static_cast<core::Variant&&>(v));
            if (!IsFiniteVariant(v))
                return;
            // If the value cannot be converted to the stored type it is written as it is.
            core::Variant converted = ConvertVariant(v, m_storedType);
            m_store->Set(m_property.View(), converted.IsEmpty() ? v : converted);
        }
    }

    // The order matters: wait out the delay, resolve once, check the target is still ours, work
    // out the blend, write it, then report the end.
    void Tween::Update(i64 dtNanoseconds)
    {
        if (m_done)
            return;
        // A tween on a store has no node, so a missing node ends just the others.
        if (GetTarget() == nullptr && !m_store)
        {
            m_done = true;
            return;
        }
        const f32 dt = ToSeconds(dtNanoseconds);
        m_elapsed += dt;
        const f32 d = m_elapsed - m_delay;
        // Nothing is resolved during the delay, so the start value is the one in place when the
        // delay ends.
        if (d < 0.0f)
            return;
        if (m_mode == kUnresolved && !Resolve())
        {
            m_done = true;
            return;
        }
        // Another animation has taken over. The tween ends without writing and without its finish
        // callbacks.
        if (!OwnsTarget())
        {
            m_done = true;
            return;
        }
        bool ended = false;
        f32 value = 0.0f;
        // The spring moves by the time since the delay at most: with 0.1 s of delay, a 0.03 s
        // frame that brings the total to 0.12 s moves it by 0.02 s.
        if (m_spring)
        {
            // Without a stiffness (zero, or a NaN or infinite one the setter refused) nothing
            // pulls the spring: it would never move and never end.
            if (m_stiffness > 0.0f)
                StepSpring(dt < d ? dt : d);
            if (!(m_stiffness > 0.0f) || !std::isfinite(m_position) || !std::isfinite(m_velocity) ||
                (std::fabs(1.0f - m_position) < 0.001f && std::fabs(m_velocity) < 0.001f))
            {
                // Settled, or the integration broke down: snap to the end.
                m_position = 1.0f;
                m_velocity = 0.0f;
                m_progress = 1.0f;
                // The overshoot stays 0 for a spring, so the next step of a sequence gets no time
                // until the next frame.
                ended = true;
            }
            else
                m_progress = m_position < 0.0f ? 0.0f : (m_position < 1.0f ? m_position : 1.0f);
            // The unclamped position is blended, so the value can swing past the target, while
            // m_progress above is held to 0..1.
            value = m_position;
        }
        else
        {
            const f32 f = m_duration;
            const i32 r = m_repeats;
            i64 run = 0;
            f32 progress = 0.0f;
            // No length: the tween ends at once, even with endless repeats, and all the time since
            // the delay is left over. The run number is that of the last repeat, so that ping-pong
            // ends on the right side.
            if (f <= 0.0f)
            {
                ended = true;
                m_overshoot = d;
                progress = 1.0f;
                run = r - 1 > 0 ? r - 1 : 0;
            }
            else
            {
                // Counts in runs. With 1.3 s gone and 0.5 s a run, q is 2.6: of 3 repeats the
                // third is on at 0.6, while 2 repeats are over with 1.3 - 1.0 = 0.3 s left and run
                // 1 as the last.
                const f64 q = static_cast<f64>(d) / f;
                const f64 runs = r > 1 ? r : 1;
                if (r >= 0 && q >= runs)
                {
                    ended = true;
                    m_overshoot = static_cast<f32>(d - runs * f);
                    progress = 1.0f;
                    run = static_cast<i64>(runs) - 1;
                }
                else
                {
                    const f64 whole = std::floor(q);
                    // Held below the i64 limit before the conversion; the value used is even and
                    // so counts as a forward run.
                    run = whole >= 9.0e18 ? INT64_MAX - 1 : static_cast<i64>(whole);
                    progress = static_cast<f32>(q - whole);
                }
            }
            // Every second run goes backwards. Two ping-pong repeats end in run 1 with progress 1
            // turned into 0, so the tween finishes on its start value.
            if (m_pingPong && (run & 1) != 0)
                progress = 1.0f - progress;
            m_progress = progress;
            value = Easing::Evaluate(m_ease, progress);
        }
        // Written before the callbacks, which therefore find the final value in place.
        Apply(value);
        if (ended)
        {
            // Set before the callbacks, so they already see the tween as done.
            m_done = true;
            if (m_onTweenFinished)
                m_onTweenFinished();
            NotifyFinished();
        }
    }

    // Lets go of what this tween still owns and leaves alone what a newer one has taken. The
    // finish callbacks are not run.
    void Tween::Cancel()
    {
        // A null writer frees the name; the store keeps the last value written.
        if (m_store && m_store->GetWriter(m_property.View()) == OwnerToken())
            m_store->SetWriter(m_property.View(), nullptr);
        if (m_mode == kStyleMode)
        {
            UINode* ui = core::Cast<UINode>(static_cast<core::Object*>(GetTarget()));
            PropertyAnimation* entry = ui != nullptr ? ui->FindAnimation(m_property.View()) : nullptr;
            if (entry != nullptr && entry->owner == OwnerToken())
                ui->RemoveAnimation(m_property.View());
        }
        m_done = true;
    }

    // Velocity is measured in whole ways per second, so a new way of another length needs another
    // number for the same speed: 2 over a way of 100 is 200 a second, and over 50 it becomes 4.
    // With a distance of 0 on either side it is left unchanged.
    void Tween::RescaleVelocity(f32 oldDistance, f32 newDistance)
    {
        m_position = 0.0f;
        if (oldDistance > 0.0f && newDistance > 0.0f)
            m_velocity = Finite(m_velocity * oldDistance / newDistance, 0.0f);
    }

    // Gives a running tween a new target, starting from the value shown now so that nothing jumps.
    // A spring also keeps its speed.
    void Tween::Retarget(core::StringView toText)
    {
        m_toText = toText;
        // Before resolving it is enough to change the text, as Resolve will read it.
        if ((GetTarget() == nullptr && !m_store) || m_mode == kUnresolved)
            return;
        // A timed tween gets its full duration again without waiting out the delay a second time.
        if (!m_spring)
            m_elapsed = m_delay;
        if (m_mode == kStyleMode)
        {
            UINode* ui = core::Cast<UINode>(static_cast<core::Object*>(GetTarget()));
            StyleValue parsed = ParseFiniteStyleValue(m_property.View(), toText);
            PropertyAnimation* entry = ui != nullptr ? ui->FindAnimation(m_property.View()) : nullptr;
            if (parsed.kind == 0 || entry == nullptr || entry->owner != OwnerToken())
                return;
            const bool running = entry->lastFromValid;
            // Worked out from the old ends, so it must come before the entry is rewritten below.
            StyleValue current = running ? StyleValue::Interpolate(entry->lastFrom, entry->to, entry->progress, nullptr)
                                         : entry->current;
            if (!IsFiniteStyleValue(current))
                return;
            const f32 oldSpan = running ? StyleValueDistance(entry->lastFrom, entry->to) : 0.0f;
            RescaleVelocity(oldSpan, StyleValueDistance(current, parsed));
            entry->from = static_cast<StyleValue&&>(current);
            entry->hasFrom = entry->from.kind != 0;
            entry->to = static_cast<StyleValue&&>(parsed);
            // The new start is the value just shown, so progress 0 looks the same as before.
            entry->progress = 0.0f;
            ui->MarkAnimationsDirty();
            return;
        }
        core::Variant target;
        if (m_mode == kStoreMode)
        {
            f64 number = 0.0;
            if (!ParseNumberText(toText, number) || !std::isfinite(number))
                return;
            target = core::Variant(number);
        }
        else
        {
            // Text the property cannot read leaves both ends as they were.
            target = m_reflectedProperty != nullptr ? ParseFiniteProperty(*m_reflectedProperty, toText) : core::Variant();
            if (target.IsEmpty())
                return;
        }
        core::Variant current = LerpVariant(m_from, m_to, CurrentBlend());
        if (!IsFiniteVariant(current))
            return;
        // Needs the old ends for the old distance, so it comes before they are replaced.
        RescaleVelocity(VariantDistance(m_from, m_to), VariantDistance(current, target));
        m_from = static_cast<core::Variant&&>(current);
        m_to = static_cast<core::Variant&&>(target);
    }

    // ---- TweenCall and TweenWait ----

    void TweenCall::Update(i64 dtNanoseconds)
    {
        if (m_done)
            return;
        m_done = true;
        // A call takes no time, so the whole frame is left over and a sequence goes on with its
        // next step in the same frame.
        m_overshoot = ToSeconds(dtNanoseconds);
        if (m_callback)
            m_callback();
    }

    i64 TweenCall::Overshoot() { return ToNanoseconds(m_overshoot); }

    TweenWait::TweenWait(f32 seconds) : m_duration(NonNegative(seconds)) {}

    void TweenWait::Update(i64 dtNanoseconds)
    {
        if (m_done)
            return;
        m_elapsed += ToSeconds(dtNanoseconds);
        // A wait of 0 is over at its first update.
        if (m_duration <= m_elapsed)
            m_done = true;
    }

    f32 TweenWait::Progress()
    {
        // Avoids dividing 0 by 0 for a wait without length.
        if (m_duration <= 0.0f)
            return 1.0f;
        const f32 p = m_elapsed / m_duration;
        return p < 1.0f ? p : 1.0f;
    }

    i64 TweenWait::Duration() { return ToNanoseconds(m_duration); }

    i64 TweenWait::Overshoot()
    {
        // A wait of 0.5 s that stands at 0.52 s leaves 0.02 s for the step after it.
        const f32 rest = m_elapsed - m_duration;
        return ToNanoseconds(rest > 0.0f ? rest : 0.0f);
    }

    // ---- groups ----

    void TweenGroup::Start()
    {
        m_done = false;
        m_passes = 0;
        m_overshoot = 0.0f;
        StartChildren();
    }

    // Finishes every step, including those a sequence has not reached. The group's own finish
    // callback is not called here.
    void TweenGroup::Finish()
    {
        for (const core::Ref<Action>& child : m_children)
            child->Finish();
        m_done = true;
    }

    void TweenGroup::Update(i64 dtNanoseconds)
    {
        if (m_done)
            return;
        // The outermost group of a frame owns the frame's passes; every group below it draws
        // from the same budget, so nested repeats add up instead of multiplying.
        core::Ref<TweenGroup> keep(this);
        i32 own = kMaxFramePasses;
        TweenGroup* const owner = static_cast<TweenGroup*>(GetOwnerGroup());
        // Falls back to the local budget when there is no owner, or when the owner is not in the
        // middle of its own update.
        i32* const budget = owner != nullptr && owner->m_frameBudget != nullptr ? owner->m_frameBudget : &own;
        m_frameBudget = budget;
        f32 s = ToSeconds(dtNanoseconds);
        // When the budget runs out, the rest of the frame's time is dropped and the group goes on
        // with the next frame.
        while (*budget > 0)
        {
            --*budget;
            ++m_passesRun;
            f32 overshoot = 0.0f;
            if (!StepChildren(s, overshoot))
                break;
            ++m_passes;
            // Repeats of 0 and 1 both mean one pass, and a negative count goes on without end.
            if (m_repeats >= 0 && m_passes >= (m_repeats > 1 ? m_repeats : 1))
            {
                m_overshoot = overshoot;
                m_done = true;
                // Cleared before the callbacks, because it points at a local of this call or of an
                // outer one. The reference taken at the top keeps the group alive if a callback
                // drops the last other one.
                m_frameBudget = nullptr;
                if (m_onGroupFinished)
                    m_onGroupFinished();
                NotifyFinished();
                return;
            }
            StartChildren();
            // A pass that took no time would take none again: the next one waits for the next frame.
            if (!(overshoot > 0.0f) || !(overshoot < s))
                break;
            // A frame of 0.25 s over passes of 0.1 s leaves 0.15 s, then 0.05 s, and the third
            // pass is under way when the frame ends.
            s = overshoot;
        }
        m_frameBudget = nullptr;
    }

    bool TweenGroup::AffectsLayout()
    {
        for (const core::Ref<Action>& child : m_children)
        {
            if (child->AffectsLayout())
                return true;
        }
        return false;
    }

    i64 TweenGroup::Overshoot() { return ToNanoseconds(m_overshoot); }

    TweenGroup::~TweenGroup()
    {
        // Steps may live on through other references, and their plain owner pointer would then
        // lead to a dead group. Clearing it also allows them to join another group.
        for (const core::Ref<Action>& child : m_children)
            if (child->m_ownerGroup == this)
                child->m_ownerGroup = nullptr;
    }

    bool TweenGroup::Contains(const Action* action) const
    {
        // A step has one owner: the action's owners lead up to this group or past it.
        for (const Action* at = action; at != nullptr; at = at->m_ownerGroup)
        {
            // Counts the links followed, so the cost of a climb can be observed.
            ++m_linksWalked;
            if (at == this)
                return true;
        }
        return false;
    }

    void TweenGroup::OnTargetSet(Node* node)
    {
        if (node == nullptr)
            return;
        for (const core::Ref<Action>& child : m_children)
        {
            // A step that was given a node of its own keeps it; just the unbound ones take over
            // the group's.
            if (!child->WasBound())
            {
                child->SetTarget(node);
                child->SetTargetHandle(node->GetHandle());
            }
        }
    }

    // A refused step leaves the group as it was and still returns the group, so a chain of calls
    // goes on without an error.
    TweenGroup* TweenGroup::Add(core::Ref<Action> action)
    {
        // One owner a step: shared steps would be started and stepped once per path to them,
        // which doubles with every level a script adds. Reading the step's owner is one link.
        ++m_linksWalked;
        // An empty reference, the group itself, and a step that already has an owner are refused.
        if (!action || action.Get() == this || action->m_ownerGroup != nullptr)
            return this;
        if (core::IsA<TweenGroup>(static_cast<core::Object*>(action.Get())))
        {
            TweenGroup* inner = static_cast<TweenGroup*>(action.Get());
            // A group inside itself would run without end; nesting is recursion in every walk.
            u32 depth = 0;
            // Looks for the inner group among this group and its owners, which would close a
            // circle, and counts the levels on the way, this one included.
            for (const Action* at = this; at != nullptr; at = at->m_ownerGroup)
            {
                ++m_linksWalked;
                if (at == inner)
                    return this;
                ++depth;
            }
            // With one group around this one, depth is 2; an inner group that itself holds one
            // level makes 2 + 1 + 1 = 4 levels.
            if (depth + inner->m_height + 1 > kMaxDepth)
                return this;
            u32 height = inner->m_height + 1;
            // Raises the recorded height upwards and stops at the first owner that is high enough,
            // since those above it already account for it. Adding a group of height 0 makes this
            // one at least 1 and its owner at least 2.
            for (Action* at = this; at != nullptr && static_cast<TweenGroup*>(at)->m_height < height; at = at->m_ownerGroup)
            {
                ++m_linksWalked;
                static_cast<TweenGroup*>(at)->m_height = height++;
            }
        }
        action->m_ownerGroup = this;
        // Steps act on the group's node.
        if (Node* node = GetTarget(); node != nullptr && !action->WasBound())
        {
            action->SetTarget(node);
            action->SetTargetHandle(node->GetHandle());
        }
        m_children.PushBack(static_cast<core::Ref<Action>&&>(action));
        return this;
    }

    TweenGroup* TweenGroup::Wait(f32 seconds)
    {
        return Add(core::Ref<Action>(core::MakeRef<TweenWait>(core::DefaultAllocator(), seconds)));
    }

    TweenGroup* TweenGroup::Call(core::Function<void()> callback)
    {
        return Add(core::Ref<Action>(
            core::MakeRef<TweenCall>(core::DefaultAllocator(), static_cast<core::Function<void()>&&>(callback))));
    }

    // Starts the first step alone. Each later one is started when its turn comes, so it reads its
    // start value after the earlier steps have written theirs.
    void TweenSequence::StartChildren()
    {
        m_current = 0;
        if (m_children.Size() > 0)
            m_children[0]->Start();
    }

    // Passes time along until a step is still running or none is left: if the first step ends 0.04
    // s before the frame does, the second gets those 0.04 s at once. An empty sequence completes
    // with all its time left over.
    bool TweenSequence::StepChildren(f32 seconds, f32& overshoot)
    {
        f32 s = seconds;
        while (m_current < m_children.Size())
        {
            Action* child = m_children[m_current].Get();
            child->Update(ToNanoseconds(s));
            if (!child->IsDone())
                return false;
            s = ToSeconds(child->Overshoot());
            // Moved on before the next step starts, so IsChildActive already names that step.
            ++m_current;
            if (m_current < m_children.Size())
                m_children[m_current]->Start();
        }
        overshoot = s;
        return true;
    }

    bool TweenSequence::IsChildActive(const Action* child) const
    {
        return m_current < m_children.Size() && m_children[m_current].Get() == child;
    }

    void TweenParallel::StartChildren()
    {
        for (const core::Ref<Action>& child : m_children)
            child->Start();
    }

    // Every unfinished step gets the same time. The smallest rest belongs to the step that ended
    // last, so it is what the group has left: rests of 0.06 s and 0.02 s give 0.02 s.
    bool TweenParallel::StepChildren(f32 seconds, f32& overshoot)
    {
        bool complete = true;
        f32 smallest = seconds;
        for (const core::Ref<Action>& child : m_children)
        {
            // Steps that ended in an earlier frame are not updated and do not count towards the
            // rest.
            if (child->IsDone())
                continue;
            child->Update(ToNanoseconds(seconds));
            if (!child->IsDone())
            {
                complete = false;
                continue;
            }
            const f32 left = ToSeconds(child->Overshoot());
            if (left < smallest)
                smallest = left;
        }
        overshoot = smallest;
        return complete;
    }

    bool TweenParallel::IsChildActive(const Action* child) const
    {
        // A step has one owner and is listed once in it: no search for one of ours (IsDone only
        // reads, though the interface does not say so).
        if (child != nullptr && child->GetOwnerGroup() == this)
            return !const_cast<Action*>(child)->IsDone();
        for (const core::Ref<Action>& c : m_children)
        {
            if (c.Get() == child)
                return !c->IsDone();
        }
        return false;
    }

    // ---- creators ----

    core::Ref<Tween> CreateTween(Node& node, core::StringView property, core::StringView toText, f32 duration,
                                 core::StringView ease)
    {
        // Makes the tween and ties it to the node without running it, so it can be given options
        // or put into a group first.
        core::Ref<Tween> tween = core::MakeRef<Tween>(core::DefaultAllocator(), property, toText, duration, EaseOf(ease));
        tween->SetTarget(&node);
        tween->SetTargetHandle(node.GetHandle());
        return tween;
    }

    core::Ref<Tween> StartTween(Node& node, core::StringView property, core::StringView toText, f32 duration,
                                core::StringView ease)
    {
        core::Ref<Tween> tween = CreateTween(node, property, toText, duration, ease);
        node.RunAction(core::Ref<Action>(tween));
        return tween;
    }

    // Uses a spring already running on the property again, so repeated calls bend one movement and
    // keep its speed. A timed tween is not used again; the new spring displaces it when it starts.
    core::Ref<Tween> SpringTo(Node& node, core::StringView property, core::StringView toText, f32 stiffness,
                              f32 damping, f32 mass)
    {
        Tween* found = nullptr;
        ForEachTweenOf(node, property, [&](Tween* tween) {
            if (tween->IsSpring())
                found = tween;
        });
        if (found != nullptr)
        {
            found->SetSpring(stiffness, damping, mass);
            found->Retarget(toText);
            return core::Ref<Tween>(found);
        }
        // Duration and ease have no effect on a spring, whose end comes from settling.
        core::Ref<Tween> tween = CreateTween(node, property, toText, 0.0f, "ease");
        tween->SetSpring(stiffness, damping, mass);
        node.RunAction(core::Ref<Action>(tween));
        return tween;
    }

    // Returns whether there was anything to stop. The finish callbacks of the tweens are not run.
    bool StopAnimation(Node& node, core::StringView property)
    {
        bool stopped = false;
        ForEachTweenOf(node, property, [&](Tween* tween) {
            tween->Cancel();
            stopped = true;
        });
        // Also removes a style entry that no running tween owns, such as one left by a tween that
        // has already ended.
        if (UINode* ui = core::Cast<UINode>(static_cast<core::Object*>(&node)); ui != nullptr && ui->RemoveAnimation(property))
            stopped = true;
        return stopped;
    }

    void Play(Node& node, core::Ref<Action> action)
    {
        if (action)
            node.RunAction(static_cast<core::Ref<Action>&&>(action));
    }

    core::Ref<Tween> CreateValueTween(Gui& gui, core::StringView name, f64 to, f32 duration, core::StringView ease)
    {
        // The target goes through text because Resolve reads every target from text, for stores
        // too.
        core::WideString text = VariantToText(core::Variant(to));
        core::Ref<Tween> tween = core::MakeRef<Tween>(core::DefaultAllocator(), name, text.View(), duration, EaseOf(ease));
        tween->SetValueStore(*gui.GetStoreRef());
        return tween;
    }

    core::Ref<Tween> StartValueTween(Gui& gui, core::StringView name, f64 to, f32 duration, core::StringView ease)
    {
        core::Ref<Tween> tween = CreateValueTween(gui, name, to, duration, ease);
        // There is no node to run the tween, so the GUI's own runner takes it.
        gui.GetActionRunner()->Run(core::Ref<Action>(tween));
        return tween;
    }

    namespace
    {
        // Finds the ledger of the GUI that is current at the time of the call. It gives null when
        // there is none, and the callers treat that in their own ways.
        ScriptRowLedger* CallingScriptLedger()
        {
            SceneRoot* root = Gui::Current();
            return root != nullptr && root->GetGui() != nullptr ? root->GetGui()->GetScriptRowLedger() : nullptr;
        }

        bool ActionsFit(ScriptRowLedger& ledger)
        {
            if (ledger.actions < Gui::kMaxScriptActions)
                return true;
            // FirstRefusal decides whether to log, so a script that keeps trying does not fill the
            // log with one warning.
            if (ledger.FirstRefusal(ScriptCap::Actions))
                core::Log(core::LogLevel::Warning, "GUI", "scripts may hold at most {} tweens and tween groups",
                          Gui::kMaxScriptActions);
            return false;
        }
    } // namespace

    bool ScriptActionFits()
    {
        ScriptRowLedger* ledger = CallingScriptLedger();
        // Without a ledger there is nothing to count against, so the answer is yes.
        return ledger == nullptr || ActionsFit(*ledger);
    }

    bool ScriptRunnerFits(const ActionRunner* runner)
    {
        // The limit is per runner and holds without a ledger as well; the ledger is needed just
        // for the warning. A runner may reach the limit exactly, and the next action is refused.
        if (runner == nullptr || runner->GetScriptCount() < Gui::kMaxScriptTweens)
            return true;
        ScriptRowLedger* ledger = CallingScriptLedger();
        if (ledger != nullptr && ledger->FirstRefusal(ScriptCap::RunningActions))
            core::Log(core::LogLevel::Warning, "GUI", "scripts may run at most {} actions on one node or GUI", Gui::kMaxScriptTweens);
        return false;
    }

    // Counts a new action against the calling script's GUI, or does nothing when there is none.
    core::ErrorCode ChargeScriptAction(Action* action)
    {
        ScriptRowLedger* ledger = CallingScriptLedger();
        if (action == nullptr || ledger == nullptr)
            return core::ErrorCode::Ok;
        // The work is added before the limit is tested, so refused attempts add up too. A tween
        // also costs the length of its texts: opacity to 0.5 adds 1 + 7 + 3 = 11.
        ++ledger->actionWork;
        if (const Tween* tween = core::Cast<Tween>(static_cast<core::Object*>(action)); tween != nullptr)
            ledger->actionWork += tween->GetProperty().Size() + tween->GetToText().Size();
        if (!ActionsFit(*ledger))
            return core::ErrorCode::OutOfMemory;
        // Charged just after the limit test, so a refused action is not tied to the ledger.
        action->ChargeTo(ledger);
        return core::ErrorCode::Ok;
    }

    namespace
    {
        // The script constructor of a group: no arguments; counted against the calling script's GUI.
        template <class C>
        core::Result<core::Variant> MakeScriptGroup(core::Span<core::Variant> args)
        {
            if (args.Size() != 0)
                return core::ErrorCode::InvalidArgument;
            core::Ref<C> made = core::MakeRef<C>(core::DefaultAllocator());
            // The group exists before it is charged; on refusal the local reference lets it go
            // again.
            if (made && ChargeScriptAction(made.Get()) != core::ErrorCode::Ok)
                return core::ErrorCode::OutOfMemory;
            // The type is given just for an empty reference, which could not tell its own type.
            const core::TypeInfo* type = made ? nullptr : core::TypeInfoOf<C>();
            return core::Variant(std::move(made), type);
        }
    } // namespace

    void Tween::DescribeType(core::TypeBuilder<Tween>& type)
    {
        type.Base<Action>();
        DescribeTweenScriptMethods(type);
    }
    void TweenCall::DescribeType(core::TypeBuilder<TweenCall>& type) { type.Base<Action>(); }
    void TweenWait::DescribeType(core::TypeBuilder<TweenWait>& type) { type.Base<Action>(); }
    void TweenGroup::DescribeType(core::TypeBuilder<TweenGroup>& type)
    {
        type.Base<Action>();
        DescribeTweenGroupScriptMethods(type);
    }
    void TweenParallel::DescribeType(core::TypeBuilder<TweenParallel>& type)
    {
        // A script can construct this group with no arguments. TweenGroup itself registers no
        // constructor, since how its steps run is left to the derived groups.
        type.Base<TweenGroup>().ConstructorEntry(core::ConstructorInfo{nullptr, 0, &MakeScriptGroup<TweenParallel>});
    }
    void TweenSequence::DescribeType(core::TypeBuilder<TweenSequence>& type)
    {
        type.Base<TweenGroup>().ConstructorEntry(core::ConstructorInfo{nullptr, 0, &MakeScriptGroup<TweenSequence>});
    }
} // namespace gui

namespace core
{
    GUI_TYPE_RECORD(Action, Object)
} // namespace core
