// The style animation action: tracks of transitions and keyframe animations, their clocks and
// samples, the application over the base declarations and the end events.

#include "Gui/Animation/StyleAnimation.h"

#include "Gui/GuiEvent.h"
#include "Gui/Node.h"
#include "Gui/Style/ApplyStyle.h"
#include "Gui/Style/StyleSheet.h"
#include "Gui/Style/StyleValues.h"
#include "GuiTypeRecord.h"

#include <cmath>

namespace gui
{
    using core::StringView;
    using core::WideString;

    namespace
    {
        bool Same(StringView a, StringView b) { return a.Size() == b.Size() && a == b; }

        // Tracks carry longhand names, because StartAnimation expands shorthands, so a shorthand
        // such as border-color is not matched here. A property missing from the list counts as one
        // that affects layout; adding one that changes sizes would make AffectsLayout answer false
        // for it.
        constexpr const char* kPaintOnly[] = {"opacity",          "color",           "background-color",
                                              "background-image", "border-top-color", "border-right-color",
                                              "border-bottom-color", "border-left-color", "caret-color",
                                              "accent-color"};

        // Removes the first match only. StartAnimation takes a name out before it adds it, and
        // Update adds to the ended list only names not yet in it, so a non-empty name occurs at
        // most once.
        void RemoveName(core::Array<WideString>& names, StringView name)
        {
            for (usize i = 0; i < names.Size(); ++i)
                if (Same(names[i].View(), name))
                {
                    names.RemoveAt(i);
                    return;
                }
        }

        // A finished track stays only as a keyframe animation filling forwards.
        bool KeepsTrack(const StyleAnimationTrack& t)
        {
            // A finished transition fails the second test because its animation name is empty, so
            // it goes and the base value shows. An animation with fill 1 or 3 stays, because
            // Sample still returns its end value.
            return !t.IsFinished() || (!t.animation.IsEmpty() && (t.fill == 1 || t.fill == 3));
        }

        bool HasName(const core::Array<WideString>& names, StringView name)
        {
            for (const WideString& n : names)
                if (Same(n.View(), name))
                    return true;
            return false;
        }
    } // namespace

    bool IsPaintOnlyStyleProperty(StringView name)
    {
        for (const char* p : kPaintOnly)
            if (name == p)
                return true;
        return false;
    }

    const core::TypeInfo* StyleAnimation::GetType() const { return core::TypeInfoOf<StyleAnimation>(); }

    StyleAnimation::StyleAnimation(Node* node)
    {
        // A node with a handle table is kept as a handle and looked up again on each use. One
        // without is kept as a plain pointer that cannot be checked, so it must stay alive as long
        // as the action is used.
        if (node != nullptr && node->GetHandleTable() != nullptr)
            m_node = node->GetHandle();
        else
            m_unhandled = node;
    }

    StyleAnimation::~StyleAnimation() = default;

    Node* StyleAnimation::ResolveNode() const { return m_node.table != nullptr ? m_node.Resolve() : m_unhandled; }

    bool StyleAnimation::AffectsLayout()
    {
        for (const StyleAnimationTrack& t : m_tracks)
            if (!IsPaintOnlyStyleProperty(t.property.View()))
                return true;
        return false;
    }

    void StyleAnimation::SetBase(StyleDeclarationList&& base, const StyleApplyContext& context)
    {
        // Tracks already running are not rebuilt: the keyframes StartAnimation copied from an
        // earlier base keep those values. Clearing the flag makes the next Apply copy the new base
        // into the working list.
        m_base = static_cast<StyleDeclarationList&&>(base);
        m_context = context;
        m_workingValid = false;
    }

    void StyleAnimation::RemoveTracks(StringView property, StringView animation)
    {
        // The index stays put after a removal, because the next track has moved into the freed
        // slot.
        for (usize i = 0; i < m_tracks.Size();)
        {
            const StyleAnimationTrack& t = m_tracks[i];
            // An empty animation name selects the transition on the given property. Otherwise all
            // tracks of the named animation match and the property is ignored.
            const bool match = animation.IsEmpty() ? (t.animation.IsEmpty() && Same(t.property.View(), property))
                                                   : Same(t.animation.View(), animation);
            if (match)
            {
                m_workingValid = false;
                // The name is copied out before RemoveAt, since t refers to the slot being
                // removed. A non-empty reset list also turns off the opacity shortcut, so the next
                // Update runs a full Apply that brings the base value back.
                m_resetProperties.PushBack(t.property);
                m_tracks.RemoveAt(i);
            }
            else
                ++i;
        }
    }

    void StyleAnimation::StopAnimation(StringView name)
    {
        // An empty name would select transitions in RemoveTracks, so it has to stop here. Stopping
        // sends no end event: the name leaves the running list that Update walks.
        if (name.IsEmpty())
            return;
        RemoveTracks(StringView(), name);
        RemoveName(m_runningNames, name);
    }

    void StyleAnimation::SetPlayState(StringView name, u8 playState)
    {
        // State 0 is running, as Update adds time only to such tracks. The elapsed time is kept in
        // any other state, so a track later goes on from where it stood.
        for (StyleAnimationTrack& t : m_tracks)
            if (Same(t.animation.View(), name))
                t.playState = playState;
    }

    void StyleAnimation::StartAnimation(const AnimationSpec& spec, const KeyframesRule& rule)
    {
        // Starting a name again replaces its old tracks, and forgetting that it ended lets the new
        // run send its own end event.
        StopAnimation(spec.name.View());
        RemoveName(m_endedNames, spec.name.View());
        const usize first = m_tracks.Size();
        core::Array<StyleAnimationTrack> made;
        for (const KeyframeStop& stop : rule.stops)
        {
            // Read in a pass of its own, so the timing function holds for all of the stop's
            // declarations wherever it is written. The last one that parses wins, and with none
            // the timing of the whole animation applies.
            EasingSpec timing = spec.timing;
            for (const SheetDeclaration& d : stop.declarations)
                if (d.name.View() == "animation-timing-function")
                    if (std::optional<EasingSpec> parsed = ParseTimingFunction(d.value.View()))
                        timing = *parsed;
            for (const SheetDeclaration& d : stop.declarations)
            {
                if (d.name.View() == "animation-timing-function")
                    continue;
                core::Array<ExpandedDeclaration> longhands;
                if (!ExpandShorthand(d.name.View(), d.value.View(), longhands))
                    continue;
                for (const ExpandedDeclaration& l : longhands)
                {
                    StyleValue value = ParseDeclarationValue(l.name.View(), l.value.View());
                    // This test comes before a track is made, so every track in made has at least
                    // one keyframe. The access to keyframes[0] further down depends on that.
                    if (value.kind == 0)
                        continue;
                    StyleAnimationTrack* track = nullptr;
                    for (StyleAnimationTrack& t : made)
                        if (Same(t.property.View(), l.name.View()))
                            track = &t;
                    if (track == nullptr)
                    {
                        StyleAnimationTrack fresh;
                        fresh.property = l.name;
                        fresh.animation = spec.name;
                        fresh.duration = spec.duration;
                        fresh.delay = spec.delay;
                        fresh.iterations = spec.iterationCount;
                        fresh.direction = spec.direction;
                        fresh.fill = spec.fillMode;
                        fresh.playState = spec.playState;
                        track = &made.PushBack(static_cast<StyleAnimationTrack&&>(fresh));
                    }
                    track->keyframes.PushBack(StyleKeyframe{stop.offset, static_cast<StyleValue&&>(value), timing});
                }
            }
        }
        for (StyleAnimationTrack& t : made)
        {
            // Stable insertion sort: equal offsets keep their written order.
            for (usize i = 1; i < t.keyframes.Size(); ++i)
                for (usize j = i; j > 0 && t.keyframes[j].offset < t.keyframes[j - 1].offset; --j)
                {
                    StyleKeyframe swap = static_cast<StyleKeyframe&&>(t.keyframes[j]);
                    t.keyframes[j] = static_cast<StyleKeyframe&&>(t.keyframes[j - 1]);
                    t.keyframes[j - 1] = static_cast<StyleKeyframe&&>(swap);
                }
            if (const StyleValue* base = m_base.Find(t.property.View()))
            {
                // Missing ends are filled from the base value: a rule with only a stop at 0.5 gets
                // keyframes at 0, 0.5 and 1 and so moves away from the base and back. Without a
                // base value the track keeps its own stops, and Sample holds the nearest one
                // outside them.
                if (t.keyframes[0].offset > 0.0f)
                    t.keyframes.Insert(0, StyleKeyframe{0.0f, *base, spec.timing});
                if (t.keyframes[t.keyframes.Size() - 1].offset < 1.0f)
                    t.keyframes.PushBack(StyleKeyframe{1.0f, *base, spec.timing});
            }
            // New tracks go to the end, and order is priority: Apply sets the values front to
            // back, so the last track on a property wins.
            m_tracks.PushBack(static_cast<StyleAnimationTrack&&>(t));
        }
        (void)first;
        m_workingValid = false;
        m_runningNames.PushBack(spec.name);
    }

    void StyleAnimation::StartTransition(StringView property, const StyleValue& from, const StyleValue& to,
                                         const TransitionSpec& spec)
    {
        // Only a transition on the same property is replaced; keyframe animations on it go on.
        // Both values are read after this removal, so they must not refer into the track that is
        // removed.
        RemoveTracks(property, StringView());
        StyleAnimationTrack t;
        t.property = WideString(property);
        t.duration = spec.duration;
        t.delay = spec.delay;
        t.iterations = 1.0f;
        // With fill 2 Sample returns the starting value during the delay and nothing after the
        // end, where the base takes over.
        t.fill = 2;
        // Exactly two: a keyframe is large, and the default first growth would ask for eight.
        t.keyframes.Reserve(2);
        t.keyframes.PushBack(StyleKeyframe{0.0f, from, spec.timing});
        // The easing of the last keyframe is never evaluated, since Sample takes it from the
        // keyframe that starts a segment. A default one is enough.
        t.keyframes.PushBack(StyleKeyframe{1.0f, to, EasingSpec{}});
        // Most transitions animate one property: a first block of one track, not the default
        // eight (over a kilobyte, an allocation that makes the heap sweep its freed small blocks
        // on every hover change).
        if (m_tracks.Capacity() == 0)
            m_tracks.Reserve(1);
        m_tracks.PushBack(static_cast<StyleAnimationTrack&&>(t));
        m_workingValid = false;
    }

    LengthContext StyleAnimation::SampleContext(Node* node) const
    {
        // The box size is read from the node at each call, so relative lengths follow a node that
        // is resized during an animation.
        LengthContext c = m_context.lengths;
        if (node != nullptr)
        {
            c.boxWidth = node->GetSize().x;
            c.boxHeight = node->GetSize().y;
        }
        return c;
    }

    bool StyleAnimation::Sample(const StyleAnimationTrack& track, const LengthContext& context, StyleValue& out) const
    {
        if (track.keyframes.IsEmpty())
            return false;
        // Negative during the delay. A negative delay makes it start above zero, so the track
        // begins part of the way through.
        const f32 t = track.elapsed - track.delay;
        f32 iteration = 0.0f, p = 0.0f;
        if (t < 0.0f)
        {
            if (track.fill != 2 && track.fill != 3)
                return false;
        }
        else if (track.IsFinished() || !(track.duration > 0.0f))
        {
            if (track.fill != 1 && track.fill != 3)
                return false;
            const f32 n = track.iterations < 0.0f ? 1.0f : track.iterations;
            if (n != 0.0f)
            {
                // Example: 2.5 iterations end in iteration 2 at p = 0.5. A whole count of 2 gives
                // iteration 1 at p = 1, not iteration 2 at p = 0, so the fill holds the end of the
                // last run and not its start.
                iteration = std::fmax(std::ceil(n) - 1.0f, 0.0f);
                p = n - iteration;
            }
        }
        else
        {
            // Example: a duration of 2 s and t = 5 s give q = 2.5, so iteration 2 is half done.
            const f32 q = t / track.duration;
            iteration = std::floor(q);
            p = q - iteration;
        }
        // Parity from fmod: an iteration count past the integer range keeps its meaning.
        const bool odd = std::fmod(iteration, 2.0f) == 1.0f;
        // Direction 1 reverses all iterations, 2 the odd ones and 3 the even ones. In direction 2,
        // p = 0.25 of iteration 1 becomes 0.75. During the delay the iteration is 0, so directions
        // 1 and 3 start from the last keyframe.
        if (track.direction == 1 || (track.direction == 2 && odd) || (track.direction == 3 && !odd))
            p = 1.0f - p;
        const core::Array<StyleKeyframe>& k = track.keyframes;
        // The negated comparison also sends a p that is not a number to the first keyframe.
        if (!(p > k[0].offset))
        {
            out = k[0].value;
            return true;
        }
        for (usize i = 0; i + 1 < k.Size(); ++i)
        {
            // Takes the first segment that ends at or after p. With keyframes at 0, 0.5, 0.5 and
            // 1, p = 0.5 still belongs to the first segment, and anything above it starts from the
            // second keyframe at 0.5, which gives a clean jump.
            if (!(p <= k[i + 1].offset))
                continue;
            const f32 width = k[i + 1].offset - k[i].offset;
            // Example: p = 0.75 between offsets 0.5 and 1 gives 0.25 / 0.5 = 0.5, which the easing
            // of the segment's first keyframe then bends.
            const f32 local = width == 0.0f ? 1.0f : (p - k[i].offset) / width;
            out = StyleValue::Interpolate(k[i].value, k[i + 1].value, Easing::Evaluate(k[i].timing, local), &context);
            return true;
        }
        out = k[k.Size() - 1].value;
        return true;
    }

    bool StyleAnimation::GetAnimatedValue(StringView property, StyleValue& out)
    {
        const LengthContext context = SampleContext(ResolveNode());
        // Searching from the back gives the value that Apply would leave in the list. A track
        // without a sample is passed over for an older one, and out is untouched when the result
        // is false.
        for (usize i = m_tracks.Size(); i > 0; --i)
            if (Same(m_tracks[i - 1].property.View(), property) && Sample(m_tracks[i - 1], context, out))
                return true;
        return false;
    }

    bool StyleAnimation::HasActiveTracks() const
    {
        // A negative iteration count marks a track that does not finish by itself. It is left out,
        // as are paused tracks, so an endless animation does not hold back the transition state
        // update at the end of Update.
        for (const StyleAnimationTrack& t : m_tracks)
            if (t.playState == 0 && t.iterations >= 0.0f && !t.IsFinished())
                return true;
        return false;
    }

    bool StyleAnimation::ApplyOpacityFrame()
    {
        // The first flag describes the tracks of the last Apply. It needs no reset when tracks are
        // added or removed, because each such change clears m_workingValid.
        if (!m_opacityOnlyApplied || !m_workingValid || !m_resetProperties.IsEmpty())
            return false;
        Node* node = ResolveNode();
        UINode* ui = node != nullptr ? core::Cast<UINode>(static_cast<core::Object*>(node)) : nullptr;
        if (ui == nullptr || ui->HasAnimations())
            return false;
        const LengthContext context = SampleContext(node);
        StyleValue value;
        // All tracks are tried before the working list is touched, so a refusal leaves it as Apply
        // built it.
        for (const StyleAnimationTrack& t : m_tracks)
            if (!Sample(t, context, value))
                return false;
        for (const StyleAnimationTrack& t : m_tracks)
            if (Sample(t, context, value))
                m_working.Set(t.property.View(), value);
        return ApplyDeclaredOpacity(*ui, m_working);
    }

    void StyleAnimation::Apply()
    {
        // Cleared first, so that the early returns below leave the shortcut off.
        m_opacityOnlyApplied = false;
        Node* node = ResolveNode();
        UINode* ui = node != nullptr ? core::Cast<UINode>(static_cast<core::Object*>(node)) : nullptr;
        if (ui == nullptr)
        {
            m_done = true;
            return;
        }
        const LengthContext context = SampleContext(node);
        // Property animations read their base from the list, so they always start from the base.
        if (ui->HasAnimations())
            m_workingValid = false;
        if (!m_workingValid)
            m_working.CopyIntoOwnStore(m_base);
        // Every track sets its property each frame; one that has no sample leaves the base value,
        // which the kept list no longer holds, so the frame starts again from the base.
        StyleValue value;
        bool sampledAll = true;
        for (const StyleAnimationTrack& t : m_tracks)
            if (Sample(t, context, value))
                m_working.Set(t.property.View(), value);
            else
                sampledAll = false;
        // If the list was already invalid it was copied from the base just above, so a track
        // without a sample left nothing behind and no second pass is needed.
        if (!sampledAll && m_workingValid)
        {
            m_working.CopyIntoOwnStore(m_base);
            for (const StyleAnimationTrack& t : m_tracks)
                if (Sample(t, context, value))
                    m_working.Set(t.property.View(), value);
        }
        // True only when the list is the base plus a value from every track, which is what lets
        // the next frame write over it without a new copy.
        m_workingValid = sampledAll;
        if (ui->HasAnimations())
        {
            // The property animations' values stay out of the kept list.
            StyleDeclarationList list = m_working;
            ui->ApplyPropertyAnimations(list, context);
            m_resetProperties.Clear();
            ApplyDeclarations(*ui, list, m_context.images, m_context.fonts, m_context.lengths);
            return;
        }
        m_resetProperties.Clear();
        // The working list is the base with the tracks' values set: when none of them is read by
        // the steps a store keeps, the base's store serves those steps every frame.
        bool overBase = true, opacityOnly = true;
        for (const StyleAnimationTrack& t : m_tracks)
        {
            overBase = overBase && IsKeptStepFreeStyleProperty(t.property.View());
            opacityOnly = opacityOnly && t.property.View() == "opacity";
        }
        if (overBase)
        {
            ApplyDeclarationsOver(*ui, m_working, m_base, m_context.images, m_context.fonts, m_context.lengths);
            m_opacityOnlyApplied = opacityOnly && m_workingValid && m_working.IsResolved() && m_base.IsResolved();
        }
        else
            ApplyDeclarations(*ui, m_working, m_context.images, m_context.fonts, m_context.lengths);
    }

    void StyleAnimation::Update(i64 dtNanoseconds)
    {
        if (m_done)
            return;
        // Divided as a double before it is narrowed, so 16,000,000 ns becomes 0.016 s without
        // first rounding the large count.
        const f32 seconds = static_cast<f32>(static_cast<f64>(dtNanoseconds) / 1e9);
        for (StyleAnimationTrack& t : m_tracks)
            if (t.playState == 0)
                t.elapsed += seconds;
        // A frame that drops a track applies once, after the drop: the list applied before it would
        // be overwritten at once by the one without the track.
        bool dropsTrack = false;
        for (const StyleAnimationTrack& t : m_tracks)
            dropsTrack = dropsTrack || !KeepsTrack(t);
        // On a frame that drops a track nothing is applied here; the removal loop fills the reset
        // list, and the Apply after it does the work. The other branch then only checks that the
        // node is still there.
        if (!dropsTrack && !ApplyOpacityFrame())
            Apply();
        else if (Node* target = ResolveNode();
                 target == nullptr || core::Cast<UINode>(static_cast<core::Object*>(target)) == nullptr)
            m_done = true; // as Apply would have found
        if (m_done)
            return;

        struct Ended
        {
            GuiEventType type;
            WideString name;
            f32 elapsed;
        };
        core::Array<Ended> events;
        // Must run before the removal loop, which drops finished tracks that do not fill forwards;
        // without them the name would match no track and its end would go unreported.
        for (const WideString& name : m_runningNames)
        {
            bool any = false, all = true;
            f32 elapsed = 0.0f;
            for (const StyleAnimationTrack& t : m_tracks)
                if (Same(t.animation.View(), name.View()))
                {
                    any = true;
                    all = all && t.IsFinished();
                    // All tracks of one animation share its timing, so any of them gives the time.
                    // Three runs of 0.5 s report 1.5 s, without the delay.
                    elapsed = t.iterations * t.duration;
                }
            // The ended list keeps an animation that fills forwards from reporting its end again
            // on each later frame.
            if (any && all && !HasName(m_endedNames, name.View()))
            {
                m_endedNames.PushBack(name);
                events.PushBack(Ended{event::kAnimationEnd, name, elapsed});
            }
        }
        core::Array<Ended> transitionEnds;
        for (usize i = 0; i < m_tracks.Size();)
        {
            const StyleAnimationTrack& t = m_tracks[i];
            if (KeepsTrack(t))
            {
                ++i;
                continue;
            }
            if (t.animation.IsEmpty())
                transitionEnds.PushBack(Ended{event::kTransitionEnd, t.property, t.duration});
            m_workingValid = false;
            m_resetProperties.PushBack(t.property);
            m_tracks.RemoveAt(i);
        }
        // The list is empty here unless a track was dropped above, since both ways of applying a
        // frame leave it empty.
        if (!m_resetProperties.IsEmpty())
            Apply();
        Node* node = ResolveNode();
        if (node == nullptr)
            return;
        // A handler may release the last other reference to the node, so it is held until the
        // dispatch and the state update are over. Only a node with a control block can be held
        // this way.
        core::Ref<Node> hold(node->HasControlBlock() ? node : nullptr);
        for (const Ended& e : transitionEnds)
            events.PushBack(Ended{e.type, e.name, e.elapsed});
        // The events are in a local list with their own names, so a handler may start or stop
        // animations without disturbing this loop.
        for (const Ended& e : events)
        {
            TransitionEvent event(e.type, e.name.View(), e.elapsed);
            node->DispatchEvent(event);
        }
        // Checked after the handlers have run, because one of them may have started a new track.
        if (node->HasTransitionState() && !HasActiveTracks())
            node->UpdateTransitionState();
    }
} // namespace gui

namespace core
{
    GUI_TYPE_RECORD(StyleAnimation, gui::Action)
} // namespace core
