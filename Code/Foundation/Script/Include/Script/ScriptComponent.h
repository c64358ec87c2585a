#pragma once
// Script components and level-script settings: an entity's ordered behaviours, each naming a
// script class with its own property overrides, and a scene's one level script. Their stored
// forms (ScriptComponent data version 1, SceneScriptSettings data version 2), the override rule,
// and the replication of a component's replicated properties in network snapshots.

#include "Script/ScriptBackend.h"
#include "Script/ScriptClass.h"

#include "Resource/ResourceRef.h"

namespace script
{
    inline constexpr u32 kScriptComponentVersion = 1;
    inline constexpr u32 kSceneScriptSettingsVersion = 2;

    struct ScriptPropertyOverride
    {
        u64 nameHash = 0;
        // A kind of 0 stands for the property's own type.
        ScriptPropertyValue value;
    };

    struct ScriptBehavior
    {
        // Stored.
        resource::ResourceRef<ScriptClass> script;
        bool enabled = true;
        // 0 or less: onUpdate on every update; more: once the updates since the last call add up.
        f32 updateInterval = 0.0f;
        core::Array<ScriptPropertyOverride> overrides;

        // Run-time state of the behaviour system; never stored.
        core::Ref<ScriptObject> instance;
        ScriptClass* instanceClass = nullptr;
        bool started = false;
        bool enableNotified = false;
        bool parked = false;
        bool faulted = false;
        f32 intervalElapsed = 0.0f;
        // The instance's caller number (ScriptRunServices::NewCaller): its sends are its own share.
        u64 caller = 0;

        // Removes the first override with the hash; the later ones keep their order.
        void RemoveOverride(u64 nameHash);
        // The directly held class, else the loaded instance of the reference's handle; null.
        ScriptClass* ResolvedClass() const;
    };

    struct ScriptComponent
    {
        core::Array<ScriptBehavior> behaviors;
    };

    struct SceneScriptSettings
    {
        resource::ResourceRef<ScriptClass> script;
        bool enabled = true;
        core::Array<ScriptPropertyOverride> overrides;

        // "script", "enabled", "overrides".
        void Serialize(core::Serializer& serializer);
    };

    // Describes ScriptComponent (data version 1) and SceneScriptSettings (data version 2) under
    // rtti::engine::script and registers them, ScriptComponent first; once per process.
    void RegisterScriptComponentTypes();

    // The field "behaviors" of a component (the caller opens its data-version scope).
    void SerializeScriptComponent(core::Serializer& serializer, ScriptComponent& component);

    // The value of each property of the class, in the class's order: the first override with its
    // hash, else its default; converted with the property's type standing in for a kind of 0.
    ScriptPropertyValue PropertyValueFor(const ScriptPropertyDesc& property, core::Span<const ScriptPropertyOverride> overrides);

    // The bytes a replicated text property carries in a snapshot: a longer text is sent cut to
    // its whole characters within them, so a growing text (a chat log, a saved layout) never
    // makes its entity too large for the one message a snapshot entry must fit (256 KiB).
    inline constexpr usize kMaxReplicatedTextBytes = 64 * 1024;
    // A replicated text a capture cut: its behaviour's position, the property and its length.
    struct CutReplicatedText
    {
        u32 behavior = 0;
        const ScriptPropertyDesc* property = nullptr;
        usize bytes = 0;
    };

    // The replicated properties of every behaviour of the component as a byte block (the
    // binary "entries" field); false, with out untouched, when there is nothing to send. A text
    // over kMaxReplicatedTextBytes is cut and listed in cut (when given).
    bool CaptureScriptProperties(const ScriptComponent& component, core::Array<u8>& out, core::Array<CutReplicatedText>* cut);
    inline bool CaptureScriptProperties(const ScriptComponent& component, core::Array<u8>& out)
    {
        return CaptureScriptProperties(component, out, nullptr);
    }
    // Writes a received block's values into the behaviours' overrides and their live instances;
    // records for a missing behaviour, another class or a property not replicated are skipped.
    void ApplyScriptProperties(ScriptComponent& component, core::Span<const u8> block);
} // namespace script
