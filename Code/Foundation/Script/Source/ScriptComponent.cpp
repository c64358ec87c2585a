/*
 * Stores script behaviours and scene script settings, and packs the values of replicated script
 * properties into a byte block that can be applied to another component. The serialize functions
 * here serve both reading and writing, as the serializer's mode sets the direction.
 * CaptureScriptProperties takes a value from the running instance first, then from the override,
 * then from the class default. ApplyScriptProperties stores the values it accepts as overrides and
 * also hands them to a running instance. The two agree on a behaviour by its index in the list
 * together with a hash of its class name, so the order of behaviours matters on both sides.
 */
#include "Script/ScriptComponent.h"

#include "Core/Containers/Hash.h"
#include "Core/IO/Stream.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Resource/detail/ResourceRefImpl.h"
#include "Serialization/BinarySerializer.h"

#include <mutex>

namespace script
{
    namespace
    {
        void SerializeOverride(core::Serializer& s, ScriptPropertyOverride& entry)
        {
            s.Field("nameHash", entry.nameHash);
            SerializePropertyValue(s, "value", entry.value);
        }

        void SerializeBehavior(core::Serializer& s, ScriptBehavior& behavior)
        {
            // The key names the value that script.Serialize reads or writes next, so the two calls
            // must stay together.
            s.Key("script");
            behavior.script.Serialize(s);
            s.Field("enabled", behavior.enabled);
            s.Field("updateInterval", behavior.updateInterval);
            SerializeArray(s, "overrides", behavior.overrides, &SerializeOverride);
        }

        // One replicated value with what is needed to place it again: the index picks the
        // behaviour, the class hash confirms that the same class runs there, and the property hash
        // picks the property within it.
        struct ReplicatedScriptProperty
        {
            u32 behavior = 0;
            u64 classHash = 0;
            u64 property = 0;
            ScriptPropertyValue value;
        };

        void SerializeRecord(core::Serializer& s, ReplicatedScriptProperty& record)
        {
            s.Field("behavior", record.behavior);
            s.Field("class", record.classHash);
            s.Field("property", record.property);
            SerializePropertyValue(s, "value", record.value);
        }

        // Depends on the class name alone, so two ScriptClass objects with equal names match even
        // when their sources or properties differ.
        u64 ClassHash(const ScriptClass& scriptClass)
        {
            return core::HashFnv1a(scriptClass.className.View().Data(), scriptClass.className.View().Size());
        }
    } // namespace

    void RegisterScriptComponentTypes()
    {
        // Repeated or concurrent calls register the two types once, and a caller that arrives
        // during the first call waits until it has finished.
        static std::once_flag registered;
        std::call_once(registered, [] {
            // Stored forms older than their current version are refused, newer ones not supported.
            const core::TypeInfo* component = core::DescribeValueType<ScriptComponent>(
                "rtti::engine::script", "ScriptComponent", [](core::TypeBuilder<ScriptComponent>& type) {
                    type.DataVersion(kScriptComponentVersion, kScriptComponentVersion, false)
                        .TypeAttribute("displayName", "Script")
                        .TypeAttribute("category", "Scripting")
                        .TypeAttribute("description", "Runs scripts on the entity, in order, each with its own property values.");
                });
            const core::TypeInfo* settings = core::DescribeValueType<SceneScriptSettings>(
                "rtti::engine::script", "SceneScriptSettings", [](core::TypeBuilder<SceneScriptSettings>& type) {
                    type.Property<&SceneScriptSettings::enabled>("enabled")
                        .Attribute("displayName", "Enabled")
                        .DataVersion(kSceneScriptSettingsVersion, kSceneScriptSettingsVersion, false)
                        .TypeAttribute("displayName", "Scene Script")
                        .TypeAttribute("category", "Scripting");
                });
            // The describe calls hand out const pointers while Register is given a mutable one,
            // hence the casts.
            core::TypeRegistry::Get().Register(const_cast<core::TypeInfo*>(component), core::kRuntimeOwnerId);
            core::TypeRegistry::Get().Register(const_cast<core::TypeInfo*>(settings), core::kRuntimeOwnerId);
        });
    }

    // Removes the first entry with this hash and returns at once, so the loop never goes on over
    // the shifted array. An unknown hash changes nothing.
    void ScriptBehavior::RemoveOverride(u64 nameHash)
    {
        for (usize i = 0; i < overrides.Size(); ++i)
        {
            if (overrides[i].nameHash == nameHash)
            {
                overrides.RemoveAt(i);
                return;
            }
        }
    }

    // A class object set directly wins over the one behind the resource handle. With neither an
    // object nor a handle the result is null, which callers must check.
    ScriptClass* ScriptBehavior::ResolvedClass() const
    {
        if (ScriptClass* held = script.Object())
            return held;
        resource::ResourceHandle* handle = script.Handle();
        return handle != nullptr ? core::Cast<ScriptClass>(handle->Instance()) : nullptr;
    }

    void SceneScriptSettings::Serialize(core::Serializer& s)
    {
        s.Key("script");
        script.Serialize(s);
        s.Field("enabled", enabled);
        SerializeArray(s, "overrides", overrides, &SerializeOverride);
    }

    void SerializeScriptComponent(core::Serializer& s, ScriptComponent& component)
    {
        SerializeArray(s, "behaviors", component.behaviors, &SerializeBehavior);
    }

    // The first override with the property's hash wins. Its value comes back with the kind it was
    // stored with, which need not be the declared type; CaptureScriptProperties therefore sets the
    // kind itself.
    ScriptPropertyValue PropertyValueFor(const ScriptPropertyDesc& property, core::Span<const ScriptPropertyOverride> overrides)
    {
        for (const ScriptPropertyOverride& entry : overrides)
        {
            if (entry.nameHash == property.hash)
                return entry.value;
        }
        return property.defaultValue;
    }

    namespace
    {
        // The text cut to its whole UTF-8 characters within kMaxReplicatedTextBytes; false when it fits.
        bool CutReplicatedTextValue(core::WideString& text)
        {
            if (text.Size() <= kMaxReplicatedTextBytes)
                return false;
            const char* bytes = text.CStr();
            usize size = kMaxReplicatedTextBytes;
            // Bytes of the form 10xxxxxx continue a UTF-8 character. While the first byte to be
            // dropped is one of these, the cut would split a character, so it moves back to that
            // character's lead byte. With a limit of 10 and a three-byte character at offsets 9 to
            // 11, size goes from 10 to 9 and the whole character is dropped.
            while (size != 0 && (static_cast<u8>(bytes[size]) & 0xC0u) == 0x80u)
                --size;
            // The shorter string is built in full before the assignment, because bytes points into
            // the storage of text itself.
            text = core::WideString(core::StringView(bytes, size));
            return true;
        }
    } // namespace

    // Returns false and leaves out as it was when no property is replicated or the write fails.
    // The cut list is optional and is appended to, not cleared. Its entries point at the class's
    // own property descriptions, so they are valid only while that class keeps them in place.
    bool CaptureScriptProperties(const ScriptComponent& component, core::Array<u8>& out, core::Array<CutReplicatedText>* cut)
    {
        core::Array<ReplicatedScriptProperty> records;
        for (usize i = 0; i < component.behaviors.Size(); ++i)
        {
            const ScriptBehavior& behavior = component.behaviors[i];
            const ScriptClass* scriptClass = behavior.ResolvedClass();
            if (scriptClass == nullptr)
                continue;
            for (const ScriptPropertyDesc& property : scriptClass->properties)
            {
                if (!property.replicated)
                    continue;
                ReplicatedScriptProperty record;
                // The index counts behaviours without a class too, so it stays the position in the
                // full list that ApplyScriptProperties looks up.
                record.behavior = static_cast<u32>(i);
                record.classHash = ClassHash(*scriptClass);
                record.property = property.hash;
                bool live = false;
                if (behavior.instance)
                {
                    core::Result<core::Variant> field = behavior.instance->GetField(property.name.View());
                    // A missing field and a value that does not convert to the declared type both
                    // leave live false, and the stored value is used instead.
                    live = field.HasValue() && FromVariant(field.Value(), property.type, record.value);
                }
                if (!live)
                {
                    record.value = PropertyValueFor(property, behavior.overrides.AsSpan());
                    record.value.kind = property.type;
                }
                // Measured before the cut, so that the report carries the text's full length.
                const usize bytes = record.value.text.Size();
                // The null test comes last on purpose: an overlong text is cut even when the
                // caller wants no report.
                if (property.type == ScriptPropertyKind::kText && CutReplicatedTextValue(record.value.text) && cut != nullptr)
                    cut->PushBack(CutReplicatedText{record.behavior, &property, bytes});
                records.PushBack(std::move(record));
            }
        }
        if (records.IsEmpty())
            return false;
        core::MemoryStream stream;
        core::BinarySerializer writer(&stream, core::SerializeMode::Write);
        SerializeArray(writer, "entries", records, &SerializeRecord);
        if (!writer.Ok())
            return false;
        core::Span<const u8> bytes = stream.Data();
        // Cleared only once the write has succeeded, so a failure keeps the caller's earlier
        // bytes.
        out.Clear();
        for (u8 byte : bytes)
            out.PushBack(byte);
        return true;
    }

    // Each record is checked on its own: one that does not fit this component is skipped and the
    // others still apply.
    void ApplyScriptProperties(ScriptComponent& component, core::Span<const u8> block)
    {
        core::MemoryStream stream;
        stream.Write(block.Data(), block.Size());
        // Writing leaves the position behind the last byte, so the reader would find nothing
        // without this step back.
        stream.Seek(0, core::SeekOrigin::Begin);
        core::BinarySerializer reader(&stream, core::SerializeMode::Read);
        core::Array<ReplicatedScriptProperty> records;
        SerializeArray(reader, "entries", records, &SerializeRecord);
        for (const ReplicatedScriptProperty& record : records)
        {
            // The index comes from the block and may lie beyond this component's list, so it is
            // tested before it is used.
            if (record.behavior >= component.behaviors.Size())
                continue;
            ScriptBehavior& behavior = component.behaviors[record.behavior];
            const ScriptClass* scriptClass = behavior.ResolvedClass();
            if (scriptClass == nullptr || ClassHash(*scriptClass) != record.classHash)
                continue;
            for (const ScriptPropertyDesc& property : scriptClass->properties)
            {
                // The replicated flag is checked on this side as well, so a record cannot set a
                // property that the local class does not replicate.
                if (property.hash != record.property || !property.replicated)
                    continue;
                bool stored = false;
                for (ScriptPropertyOverride& entry : behavior.overrides)
                {
                    if (entry.nameHash == property.hash)
                    {
                        // The value is kept as an override even when an instance takes it below,
                        // so an instance made later starts from it. Updating in place adds no
                        // second entry for the hash.
                        entry.value = record.value;
                        stored = true;
                        break;
                    }
                }
                if (!stored)
                    behavior.overrides.PushBack(ScriptPropertyOverride{property.hash, record.value});
                if (behavior.instance)
                {
                    core::Variant argument = ToVariant(record.value, property.type, nullptr);
                    core::WideString setter(property.name.View());
                    // The setter is the property name followed by an equals sign: "health" is set
                    // by calling "health=" with one argument.
                    setter.Append("=");
                    (void)behavior.instance->Call(setter.View(), core::Span<core::Variant>(&argument, 1));
                }
            }
        }
    }
} // namespace script
