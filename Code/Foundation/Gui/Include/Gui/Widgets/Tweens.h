#pragma once
// Tweens: actions that move a style property, a reflected property or a value-store number from
// a start value to an end value over time or by a spring; the pause and call steps; sequences and
// parallel groups; and the creators, lookups and stops on nodes and on the Gui.

#include "Core/Function.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/Variant.h"
#include "Core/Text/String.h"
#include "Gui/Actions.h"
#include "Gui/Animation/Easing.h"

namespace gui
{
    class Gui;
    class ValueStore;
    struct StyleValue;

    // Moves one value toward its end text; resolves its target at the first update after the delay.
    class Tween : public Action
    {
        CORE_REFLECTED_OBJECT(Tween, "rtti::gui")

        Tween();
        // Takes its serial number; a duration below 0 or not a number counts as 0.
        Tween(core::StringView property, core::StringView toText, f32 durationSeconds, const EasingSpec& ease);
        ~Tween() override;

        void Start() override;
        void Finish() override { m_done = true; }
        void Update(i64 dtNanoseconds) override;
        bool IsDone() override { return m_done; }
        f32 Progress() override { return m_progress; }
        i64 Duration() override;
        bool AffectsLayout() override;
        i64 Overshoot() override;

        // ---- configuration (each returns the tween so calls chain) ----
        Tween* From(core::StringView text);
        Tween* SetDelay(f32 seconds);
        Tween* SetRepeats(i32 count);
        Tween* SetPingPong(bool on);
        // Text that does not parse gives "ease".
        Tween* SetEase(core::StringView text);
        Tween* SetWhole(bool on);
        // Spring mode: stiffness and damping at least 0, mass at least 0.0001.
        Tween* SetSpring(f32 stiffness, f32 damping, f32 mass);
        Tween* SetOnTweenFinished(core::Function<void()> fn);

        // A new end value; a running tween continues from where it is now.
        void Retarget(core::StringView toText);
        // Takes back its style entry or store key and ends, with no callback.
        void Cancel();
        // Ends with nothing undone and no callback.
        void MarkDone() { m_done = true; }
        // Ends the other running tweens of the same node and property.
        void SupersedeOthers();
        // Animates the store's number of the property name instead of a node property.
        void SetValueStore(core::Ref<ValueStore> store);
        // Keeps the spring's speed in value units across a change of distance.
        void RescaleVelocity(f32 oldDistance, f32 newDistance);

        core::StringView GetProperty() const { return m_property.View(); }
        core::StringView GetToText() const { return m_toText.View(); }
        bool IsSpring() const { return m_spring; }
        bool HasValueStore() const;
        bool IsStyleTween() const { return m_mode == kStyleMode; }
        u64 GetOwnerId() const { return m_ownerId; }
        f32 GetStiffness() const { return m_stiffness; }
        f32 GetDamping() const { return m_damping; }
        f32 GetMass() const { return m_mass; }
        f32 GetSpringPosition() const { return m_position; }
        f32 GetSpringVelocity() const { return m_velocity; }

        static constexpr u8 kUnresolved = 0;
        static constexpr u8 kStyleMode = 1;
        static constexpr u8 kPropertyMode = 2;
        static constexpr u8 kStoreMode = 3;

    private:
        bool Resolve();
        bool OwnsTarget();
        void Apply(f32 x);
        void StepSpring(f32 seconds);
        // The run's progress as applied now (spring position, else the eased progress).
        f32 CurrentBlend() const;
        const void* OwnerToken() const;

        core::WideString m_property;
        core::WideString m_toText;
        core::WideString m_fromText;
        bool m_hasFrom = false;
        f32 m_duration = 0.0f;
        f32 m_delay = 0.0f;
        i32 m_repeats = 1;
        bool m_pingPong = false;
        EasingSpec m_ease = EasingSpec::Ease();
        core::Function<void()> m_onTweenFinished;
        bool m_spring = false;
        f32 m_stiffness = 170.0f;
        f32 m_damping = 26.0f;
        f32 m_mass = 1.0f;
        f32 m_position = 0.0f;
        f32 m_velocity = 0.0f;
        u8 m_mode = kUnresolved;
        const core::PropertyInfo* m_reflectedProperty = nullptr;
        core::Ref<ValueStore> m_store;
        const core::TypeInfo* m_storedType = nullptr;
        bool m_whole = false;
        core::Variant m_from;
        core::Variant m_to;
        u64 m_ownerId = 0;
        f32 m_elapsed = 0.0f;
        f32 m_overshoot = 0.0f;
        f32 m_progress = 0.0f;
        bool m_done = false;
    };

    // A step that calls its function and takes no time.
    class TweenCall : public Action
    {
        CORE_REFLECTED_OBJECT(TweenCall, "rtti::gui")

        TweenCall() = default;
        explicit TweenCall(core::Function<void()> callback) : m_callback(static_cast<core::Function<void()>&&>(callback)) {}

        void Start() override
        {
            m_done = false;
            m_overshoot = 0.0f;
        }
        void Finish() override { m_done = true; }
        void Update(i64 dtNanoseconds) override;
        bool IsDone() override { return m_done; }
        f32 Progress() override { return m_done ? 1.0f : 0.0f; }
        i64 Duration() override { return 0; }
        bool AffectsLayout() override { return false; }
        i64 Overshoot() override;

    private:
        core::Function<void()> m_callback;
        f32 m_overshoot = 0.0f;
        bool m_done = false;
    };

    // A pause of a fixed length.
    class TweenWait : public Action
    {
        CORE_REFLECTED_OBJECT(TweenWait, "rtti::gui")

        TweenWait() = default;
        // Below 0 or not a number counts as 0.
        explicit TweenWait(f32 seconds);

        void Start() override
        {
            m_done = false;
            m_elapsed = 0.0f;
        }
        void Finish() override { m_done = true; }
        void Update(i64 dtNanoseconds) override;
        bool IsDone() override { return m_done; }
        f32 Progress() override;
        i64 Duration() override;
        bool AffectsLayout() override { return false; }
        i64 Overshoot() override;

    private:
        f32 m_duration = 0.0f;
        f32 m_elapsed = 0.0f;
        bool m_done = false;
    };

    // Steps run in passes; a pass's leftover time starts the next, at most 64 passes an update.
    // Groups nest as a tree: a step belongs to one group, so every walk and every frame visits each
    // step once however a script combines them.
    class TweenGroup : public Action
    {
        CORE_REFLECTED_OBJECT(TweenGroup, "rtti::gui")

        // Levels of groups at most, the outermost counted: deeper nesting is refused.
        static constexpr u32 kMaxDepth = 64;
        // Passes a frame runs at most, over the outermost group and every group below it.
        static constexpr i32 kMaxFramePasses = 64;

        TweenGroup() = default;
        // The steps are left in no group.
        ~TweenGroup() override;

        void Start() override;
        void Finish() override;
        void Update(i64 dtNanoseconds) override;
        bool IsDone() override { return m_done; }
        f32 Progress() override { return 0.0f; }
        i64 Duration() override { return 0; }
        bool AffectsLayout() override;
        i64 Overshoot() override;

        // Starts the children for a new pass.
        virtual void StartChildren() {}
        // Advances the pass by seconds; true when it is complete, with the time left over.
        virtual bool StepChildren(f32, f32& overshoot)
        {
            overshoot = 0.0f;
            return true;
        }
        // Whether the child is running now.
        virtual bool IsChildActive(const Action*) const { return false; }

        // Binds the steps that have no node yet to the group's node.
        void OnTargetSet(Node* node) override;

        // Appends a step; nothing for null, for the group itself, for a step of a group already
        // (this one too), for a group that holds it, or for a group that would nest deeper than
        // kMaxDepth.
        TweenGroup* Add(core::Ref<Action> action);
        // Whether the group or one of its steps, at any depth, is the action (its owners walked).
        bool Contains(const Action* action) const;
        // Groups below this one, in levels (0 with steps that are no groups only).
        u32 GetHeight() const { return m_height; }
        // Owner links read by Add (the step's own, then the nesting checks') and Contains so far.
        u64 GetLinksWalked() const { return m_linksWalked; }
        // Passes this group has run so far, complete or not (the work its repeats cost).
        u64 GetPassesRun() const { return m_passesRun; }
        TweenGroup* Wait(f32 seconds);
        TweenGroup* Call(core::Function<void()> callback);
        TweenGroup* SetRepeats(i32 count)
        {
            m_repeats = count;
            return this;
        }
        TweenGroup* SetOnGroupFinished(core::Function<void()> fn)
        {
            m_onGroupFinished = static_cast<core::Function<void()>&&>(fn);
            return this;
        }
        core::Span<const core::Ref<Action>> GetChildren() const { return m_children.AsSpan(); }

    protected:
        core::Array<core::Ref<Action>> m_children;
        i32 m_repeats = 1;
        i32 m_passes = 0;
        f32 m_overshoot = 0.0f;
        bool m_done = false;
        u32 m_height = 0;
        mutable u64 m_linksWalked = 0;
        u64 m_passesRun = 0;
        // The frame's pass budget while the group updates (a local of the outermost group's
        // Update, not owned); null otherwise.
        i32* m_frameBudget = nullptr;
        core::Function<void()> m_onGroupFinished;
    };

    // Runs its steps at the same time.
    class TweenParallel : public TweenGroup
    {
        CORE_REFLECTED_OBJECT(TweenParallel, "rtti::gui")

        void StartChildren() override;
        bool StepChildren(f32 seconds, f32& overshoot) override;
        bool IsChildActive(const Action* child) const override;
    };

    // Runs its steps one after the other.
    class TweenSequence : public TweenGroup
    {
        CORE_REFLECTED_OBJECT(TweenSequence, "rtti::gui")

        void StartChildren() override;
        bool StepChildren(f32 seconds, f32& overshoot) override;
        bool IsChildActive(const Action* child) const override;

    private:
        u64 m_current = 0;
    };

    // The blend of two values at t: floats, doubles and 32-bit integers (rounded half away from
    // zero, saturating), four- and two-float values per component; otherwise a step at 0.5.
    core::Variant LerpVariant(const core::Variant& from, const core::Variant& to, f32 t);
    // |b - a| for floats, doubles and 32-bit integers, the Euclidean length for two-float values, 0 else.
    f32 VariantDistance(const core::Variant& a, const core::Variant& b);
    // |b - a| for numbers and same-unit lengths, the four-channel length for colours, 0 else.
    f32 StyleValueDistance(const StyleValue& a, const StyleValue& b);
    // Whether code set the style property on the node itself (one of the 66 locally settable names).
    bool IsStylePropertySet(const Node& node, core::StringView name);
    // The bit of a locally settable style property; -1 for other names.
    i32 LocallySetPropertyBit(core::StringView name);

    // Visits the running tweens of the runner, inside running groups too, skipping done actions.
    void ForEachRunningTween(ActionRunner* runner, const core::Function<void(Tween*)>& visit);

    // ---- creators, lookups and stops ----

    // A tween of the node's property, bound to it, not started; an empty or invalid ease is "ease".
    core::Ref<Tween> CreateTween(Node& node, core::StringView property, core::StringView toText, f32 duration,
                                 core::StringView ease);
    // CreateTween, then run on the node's tree.
    core::Ref<Tween> StartTween(Node& node, core::StringView property, core::StringView toText, f32 duration,
                                core::StringView ease);
    // Retargets the node's running spring tween of the property, or starts a new one.
    core::Ref<Tween> SpringTo(Node& node, core::StringView property, core::StringView toText, f32 stiffness,
                              f32 damping, f32 mass);
    // Cancels the node's running tweens of the property and its style animation entry.
    bool StopAnimation(Node& node, core::StringView property);
    // Runs the action on the node; nothing for null.
    void Play(Node& node, core::Ref<Action> action);
    // A tween of the Gui's value-store number, not started.
    core::Ref<Tween> CreateValueTween(Gui& gui, core::StringView name, f64 to, f32 duration, core::StringView ease);
    // CreateValueTween, then run on the Gui's own runner.
    core::Ref<Tween> StartValueTween(Gui& gui, core::StringView name, f64 to, f32 duration, core::StringView ease);
    // Counts an action a script made against its GUI's Gui::kMaxScriptActions until the action
    // dies: OutOfMemory (nothing counted) when the cap is reached; Ok outside a script call.
    core::ErrorCode ChargeScriptAction(Action* action);
    // Whether the calling script's GUI has room for one more action it makes (true outside scripts).
    bool ScriptActionFits();
    // Whether a script may start one more action on the runner: the script-made ones running there
    // (GetScriptCount) are fewer than Gui::kMaxScriptTweens; the engine's never count. Null: true.
    bool ScriptRunnerFits(const ActionRunner* runner);
} // namespace gui
