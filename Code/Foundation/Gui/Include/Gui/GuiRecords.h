#pragma once
// The value records the GUI hands to scripts: the flat event record a script handler receives and
// the toast request with its actions and severity. Copies share the content node and copy the
// texts and actions on their sources' allocators; moves leave the source empty (allocators kept).
// Their reflected tables are described by the module's type registration.

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"
#include "Gui/GuiEvent.h"
#include "Gui/Node.h"
#include "Gui/ScriptRowLedger.h"

namespace gui
{
    // What a script handler sees of an event: plain numbers and texts, a copy per call.
    struct GuiEventRecord
    {
        core::WideString type;
        core::WideString phase;
        core::WideString id;
        core::WideString pointer;
        f32 x = 0.0f;
        f32 y = 0.0f;
        f32 localX = 0.0f;
        f32 localY = 0.0f;
        i32 button = 0;
        i32 clickCount = 0;
        i32 key = 0;
        i32 modifiers = 0;
        core::WideString text;
        f32 deltaX = 0.0f;
        f32 deltaY = 0.0f;
        f32 scale = 1.0f;
        f32 rotation = 0.0f;
        f32 translationX = 0.0f;
        f32 translationY = 0.0f;
        f32 scaleDelta = 1.0f;
        f32 rotationDelta = 0.0f;
        core::WideString dragType;
        core::WideString effect;
        i32 index = -1;
        f32 elapsed = 0.0f;
        // A record a script's constructor made (and each copy of it) counts against that GUI's
        // records, and the texts a script set on it against its text bytes, until it dies.
        ScriptShare scriptShare;

        // A fresh record of the event for a script handler registered under typeName: type, the
        // target widget's id, the phase words and what the event's kind carries.
        static GuiEventRecord FromNative(const GuiEvent& event, core::StringView typeName);
    };

    // How serious a toast is: chooses its style class and default duration.
    enum class ToastSeverity : u8
    {
        Info = 0,
        Success = 1,
        Warning = 2,
        Error = 3,
    };

    // One action button of a toast.
    struct ToastAction
    {
        core::WideString id;
        core::WideString text;
        core::WideString command;
    };

    // What a toast host is asked to show.
    struct ToastRequest
    {
        core::WideString title;
        core::WideString message;
        bool rich = false;
        core::Ref<Node> content;
        bool bare = false;
        core::WideString announcement;
        ToastSeverity severity = ToastSeverity::Info;
        core::Array<ToastAction> actions;
        f32 duration = -1.0f;
        core::WideString key;
        core::WideString classes;
        // As an event record's: a script-made request and its copies count until they die.
        ScriptShare scriptShare;

        // Action buttons a request holds at most: a call past them adds nothing.
        static constexpr usize kMaxActions = 16;
        // Appends an action button {id, text, command}; OutOfMemory (nothing added) past
        // kMaxActions, or when a script-made request's texts would go past its GUI's text cap.
        core::ErrorCode AddAction(const core::WideString& id, const core::WideString& text, const core::WideString& command);
    };
} // namespace gui
