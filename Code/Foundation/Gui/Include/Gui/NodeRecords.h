#pragma once
// Small records a Node holds: listener and command-handler records, binding slots, style
// transform values, the style snapshot and drag-and-drop records. Later GUI layers grow them.

#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Core/Text/String.h"
#include "Core/Memory/Allocator.h"
#include "Core/RefCounted.h"
#include "Core/Reflection/Variant.h"
#include "Gui/ComputedStyle.h"
#include "Gui/GuiEvent.h"
#include "Gui/NodeHandle.h"
#include "Gui/Observable.h"
#include "Gui/ScriptRowLedger.h"

namespace core
{
    struct PropertyInfo;
}

namespace gui
{
    class Node;

    // One event listener of a node.
    struct EventListener
    {
        u32 id = 0;
        GuiEventType type = 0;
        core::Function<void(GuiEvent&)> handler;
        bool capture = false;
        bool removed = false;
    };

    // What a command runner hands each node's handlers: the command, the phase (0 capture, 1
    // bubble), pass (a bubble handler lets the command go on outward) and stop (a capture handler
    // ends the command as handled).
    struct CommandInvocation
    {
        core::StringView name;
        u8 phase = 1;
        bool pass = false;
        bool stop = false;
    };

    // One GUI command handler of a node. A plain handler runs in the bubble phase; answering false
    // lets the command go on outward.
    struct CommandHandlerRecord
    {
        u32 id = 0;
        core::WideString name;
        core::Function<bool()> handler;
        core::Function<void(CommandInvocation&)> invocationHandler;
        u8 phase = 1;
        bool removed = false;
    };

    // A reactive observer owned by a node (freed through the allocator it came from).
    struct BindingSlot
    {
        core::UniquePtr<Observer> observer;
    };

    // Which observer binds which property: kind 0 the value binding, 1 the write-back binding.
    struct PropertyBindingRecord
    {
        const core::PropertyInfo* property = nullptr;
        u8 kind = 0;
        Observer* observer = nullptr;
    };

    // {property name, untranslated source text}.
    struct TranslationSource
    {
        core::WideString property;
        core::WideString source;
    };

    // A count or an argument of a translated attribute: literal text, or the name of an entry of
    // the data context when isBinding is set.
    struct TranslationArgument
    {
        core::WideString text;
        bool isBinding = false;
    };

    // A transform length: value with unit (5 percent, 6 px plus percent, else px).
    struct TransformLength
    {
        f32 value = 0.0f;
        i32 unit = 0;
        f32 pixels = 0.0f;
        f32 percent = 0.0f;

        static constexpr i32 kPercent = 5, kPxPercent = 6;
        // The length against a size.
        f32 Resolve(f32 size) const;
    };

    // One transform operation: 0 translate (x, y), 1 rotate, 2 scale, 3 skew, 4 matrix.
    struct TransformOp
    {
        u8 kind = 0;
        TransformLength x, y; // translate
        f32 values[6] = {0, 0, 0, 0, 0, 0}; // rotate [0]; scale/skew [0], [1]; matrix all six
    };

    // The style "transform" and "transform-origin" values.
    struct StyleTransform
    {
        core::Array<TransformOp> ops;
        TransformLength originX{50.0f, TransformLength::kPercent, 0.0f, 0.0f};
        TransformLength originY{50.0f, TransformLength::kPercent, 0.0f, 0.0f};
        u8 flag = 0;
    };

    // No transform: what a node that holds no style transform of its own answers.
    extern const StyleTransform kDefaultStyleTransform;

    // Values the style engine remembers of a node before it first styles it: what the node's
    // constructor and code before the first style pass left.
    struct StyleSnapshot
    {
        bool valid = false;
        f32 opacity = 1.0f;
        // Pixels: left, top, right, bottom.
        f32 padding[4] = {0, 0, 0, 0};
        ComputedStyle computed;
        bool visible = true;
        bool enabled = true;
        bool clipChildren = false;
    };

    // A captured snapshot as nodes keep it: immutable, shared by the nodes that captured the same
    // values (a StyleSnapshotTable interns them); hash is the values' hash.
    class SharedStyleSnapshot : public core::RefCounted
    {
    public:
        SharedStyleSnapshot(const StyleSnapshot& values, u64 valuesHash) : snapshot(values), hash(valuesHash) {}
        const StyleSnapshot snapshot;
        const u64 hash;
    };

    // Drop effects and the allowed-effects mask.
    namespace dropeffect
    {
        inline constexpr u8 kNone = 0, kCopy = 1, kMove = 2, kLink = 3;
        inline constexpr u8 kAllowCopy = 1, kAllowMove = 2, kAllowLink = 4, kAllowAll = 7;
        // The mask bit of an effect; 0 for none.
        inline constexpr u8 Bit(u8 effect) { return effect == kCopy ? 1 : effect == kMove ? 2 : effect == kLink ? 4 : 0; }
    } // namespace dropeffect

    // What a drag carries: its type (matched against drop types), its value, the text shown for it
    // and the effects it allows (copy 1, move 2, link 4).
    struct DragData
    {
        core::WideString type;
        core::Variant value;
        core::WideString text;
        u8 allowedEffects = dropeffect::kAllowAll;
    };

    // A node is asked to start a drag; it fills the payload and answers true.
    struct DragRequest
    {
        Float2 grabPoint; // the press in the source's local coordinates
        u32 modifiers = 0;
        u8 pointerKind = 0; // 0 mouse, 1 touch
        bool keyboard = false;
        DragData payload;
        core::Ref<Node> preview;
        Float2 previewOffset;
        bool hasPreviewOffset = false;
        core::Function<void(Float2)> onDragMove;
    };

    // A drop target is asked whether it takes the drag and with which effect.
    struct DropQuery
    {
        const DragData* data = nullptr;
        Float2 localPosition;
        i32 modifiers = 0;
        u8 proposedEffect = 0; // the default effect
        bool keyboard = false;
        bool decided = false;
        bool refused = false;
        u8 effect = 0;
        core::WideString hint;
        i32 index = 0;

        // Accepts the drop; 0, or an effect the payload does not allow, takes the default.
        void Accept(u8 chosen)
        {
            decided = true;
            const u8 allowed = data != nullptr ? data->allowedEffects : dropeffect::kAllowAll;
            effect = chosen != 0 && (dropeffect::Bit(chosen) & allowed) != 0 ? chosen : proposedEffect;
        }
        // Refuses the drop, which ends the search for a target.
        void Reject(core::StringView reason)
        {
            refused = true;
            hint = core::WideString(reason);
        }
    };

    // How a drag ended.
    struct DragEndInfo
    {
        u8 effect = 0; // 0 when nothing was dropped
        Node* dropTarget = nullptr;
        bool cancelled = false;
        bool droppedOutside = false;
        bool overForeignSurface = false;
        Float2 surface;
    };

    // What few nodes set (drag-and-drop hooks and types, navigation targets, the key context,
    // listeners, bindings, commands, translation state), kept apart from the node and made on the
    // first write that stores something; the node owns it and keeps it until it dies.
    struct NodeRareState
    {
        core::Function<bool(DragRequest*)> onDragStart;
        core::Function<void(DropQuery*)> onDragQuery;
        core::Function<void(DragEndInfo*)> onDragEnd;
        core::WideString dropTypes;
        core::WideString navDefault;
        core::WideString navUp, navDown, navLeft, navRight, navNext, navPrev;
        core::WideString keyContext;
        // Events, bindings and commands.
        core::Array<EventListener> listeners;
        core::Array<EventListener> pendingListeners;
        core::Array<BindingSlot> bindings;
        core::Array<PropertyBindingRecord> propertyBindings;
        Observable parentObservers;
        core::Array<CommandHandlerRecord> commandHandlers;
        core::Array<CommandHandlerRecord> pendingCommandHandlers;
        // Listener and command-handler records the node's dispatches and command runs looked at.
        u64 handlersWalked = 0;
        ObservableValue<core::WideString> command;
        bool commandBound = false;
        // Translation.
        Observable autoTranslateObservers;
        core::WideString lang;
        core::Array<TranslationSource> translationSources;
        // Scrolling: the step, smooth scrolling, inertia and the overlay bars' fading.
        f32 scrollStep = 40.0f;
        bool keyboardScroll = true;
        bool smoothTicking = false;
        bool fadeTicking = false;
        bool inertiaTicking = false;
        Float2 smoothTarget;
        f32 scrollbarOpacity = 0.0f;
        f32 scrollbarIdle = 0.0f;
        Float2 inertiaVelocity;
        Float2 inertiaStart;
        f32 inertiaTime = 0.0f;
        f32 scrollbarGrab = 0.0f;
        // The focus a focus scope remembers.
        NodeHandle rememberedFocus;
        // The nodes a script's markup built with this node as their root.
        ScriptNodeCharge scriptNodes;
        // The property bindings on the node when a script last bound one.
        ScriptShare scriptBindings;
        // The bytes of each text property a script set, and their sum against its GUI's ledger.
        struct ScriptText
        {
            const void* property = nullptr;
            u64 bytes = 0;
        };
        core::Array<ScriptText> scriptTexts;
        ScriptShare scriptTextBytes;
    };

    // Command state handed to ApplyCommandState.
    struct CommandState
    {
        bool enabled = true;
        bool checked = false;
        core::StringView reason;
    };
} // namespace gui
