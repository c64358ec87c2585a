#pragma once
// The runtime of a widget's style transitions and keyframe animations: one action per widget with
// one track per animated property. Each frame it advances the running tracks, lays their sampled
// values over the widget's base declarations (then the widget's property animations), applies the
// result and raises "animationend" and "transitionend".

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"
#include "Gui/Actions.h"
#include "Gui/Animation/Easing.h"
#include "Gui/NodeHandle.h"
#include "Gui/Style/Shorthands.h"
#include "Gui/Style/StyleDeclarations.h"
#include "GuiValues/StyleLength.h"
#include "GuiValues/StyleValue.h"

namespace vg
{
    class ImageSourceCache;
}

namespace fonts
{
    class FontSet;
}

namespace gui
{
    struct KeyframesRule;

    struct StyleKeyframe
    {
        f32 offset = 0.0f;
        StyleValue value;
        // Eases the segment from this keyframe to the next.
        EasingSpec timing;
    };

    struct StyleAnimationTrack
    {
        core::WideString property;
        // Empty for a transition.
        core::WideString animation;
        core::Array<StyleKeyframe> keyframes;
        f32 duration = 0.0f;
        f32 delay = 0.0f;
        // Negative: infinite.
        f32 iterations = 1.0f;
        u8 direction = 0;
        u8 fill = 0;
        u8 playState = 0;
        f32 elapsed = 0.0f;

        bool IsFinished() const { return iterations >= 0.0f && elapsed >= iterations * duration + delay; }
    };

    // What the application needs beside the declarations: the image and font services and the lengths.
    struct StyleApplyContext
    {
        vg::ImageSourceCache* images = nullptr;
        fonts::FontSet* fonts = nullptr;
        LengthContext lengths{16.0f, 16.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    };

    class StyleAnimation : public Action
    {
    public:
        const core::TypeInfo* GetType() const override;

        explicit StyleAnimation(Node* node);
        ~StyleAnimation() override;

        void Start() override { Apply(); }
        void Finish() override { m_done = true; }
        void Update(i64 dtNanoseconds) override;
        bool IsDone() override { return m_done || m_tracks.IsEmpty(); }
        f32 Progress() override { return 0.0f; }
        i64 Duration() override { return 0; }
        bool AffectsLayout() override;

        void SetBase(StyleDeclarationList&& base, const StyleApplyContext& context);
        // Starts, or restarts, the animation the description names, from its keyframes block.
        void StartAnimation(const AnimationSpec& spec, const KeyframesRule& keyframes);
        void StopAnimation(core::StringView name);
        void SetPlayState(core::StringView name, u8 playState);
        // Replaces a running transition of the property; from shows during a positive delay.
        void StartTransition(core::StringView property, const StyleValue& from, const StyleValue& to,
                             const TransitionSpec& spec);
        // The current animated value of the property (the last track giving one wins).
        bool GetAnimatedValue(core::StringView property, StyleValue& out);
        // The animated style applied to the node now.
        void Apply();
        usize TrackCount() const { return m_tracks.Size(); }
        // A finite running track has not finished.
        bool HasActiveTracks() const;
        const core::Array<StyleAnimationTrack>& Tracks() const { return m_tracks; }

    private:
        Node* ResolveNode() const;
        bool Sample(const StyleAnimationTrack& track, const LengthContext& context, StyleValue& out) const;
        LengthContext SampleContext(Node* node) const;
        void RemoveTracks(core::StringView property, core::StringView animation);
        // A frame of tracks that animate opacity alone, applied as the opacity step when the node
        // holds the full application of the working list already; false when it does not.
        bool ApplyOpacityFrame();

        NodeHandle m_node;
        Node* m_unhandled = nullptr;
        StyleDeclarationList m_base;
        // The base with the last frame's samples set over it; its store is this action's own after
        // the first frame, so a frame writes only the animated values.
        StyleDeclarationList m_working;
        // m_working holds exactly the tracks of m_tracks over m_base.
        bool m_workingValid = false;
        // The last Apply applied all of m_working over m_base's kept steps and every track animates
        // opacity: while m_working stays valid, a frame changes the node's opacity alone.
        bool m_opacityOnlyApplied = false;
        StyleApplyContext m_context;
        core::Array<StyleAnimationTrack> m_tracks;
        core::Array<core::WideString> m_runningNames;
        core::Array<core::WideString> m_resetProperties;
        core::Array<core::WideString> m_endedNames;
        bool m_done = false;
    };

    // The properties whose change only repaints.
    bool IsPaintOnlyStyleProperty(core::StringView name);
} // namespace gui

namespace core
{
    template <>
    const TypeInfo* TypeInfoOf<gui::StyleAnimation>();
} // namespace core
