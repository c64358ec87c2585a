#pragma once
// A script class with one replicated text property "notes" (hash 11), for the tests of what a
// replicated text carries, here and in the network module's.

#include "Script/ScriptClass.h"

namespace scripttest
{
    inline constexpr u64 kNotesHash = 11;

    inline core::Ref<script::ScriptClass> ReplicatedTextClass()
    {
        core::Ref<script::ScriptClass> made = core::MakeRef<script::ScriptClass>(core::DefaultAllocator());
        made->className = core::WideString("Notes");
        script::ScriptPropertyDesc notes;
        notes.name = core::WideString("notes");
        notes.hash = kNotesHash;
        notes.type = script::ScriptPropertyKind::kText;
        notes.defaultValue.kind = script::ScriptPropertyKind::kText;
        notes.replicated = true;
        made->properties.PushBack(notes);
        return made;
    }
} // namespace scripttest
