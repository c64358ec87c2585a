#pragma once
// Script class assets: ScriptClassSource is the stored form (inside an asset envelope, data
// version 2), ScriptClass the loaded, read-only runtime resource that behaviours, level scripts
// and the startup script name by Guid. Property values are kind-tagged (ScriptPropertyValue) and
// shared by defaults, overrides and replicated values.

#include "Core/Containers/Array.h"
#include "Core/Math/Color.h"
#include "Core/Math/Guid.h"
#include "Core/Math/Vector.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Text/String.h"

namespace core
{
    class Serializer;
} // namespace core

namespace resource
{
    struct ResourceFactoryGroup;
} // namespace resource

namespace scene
{
    class Scene;
} // namespace scene

namespace script
{
    // Which member of a ScriptPropertyValue is meant; also the type of a class property.
    namespace ScriptPropertyKind
    {
        inline constexpr u8 kNone = 0;
        inline constexpr u8 kNumber = 1;
        // Stored, serialised and converted exactly like kNumber.
        inline constexpr u8 kNumber2 = 2;
        inline constexpr u8 kBoolean = 3;
        inline constexpr u8 kText = 4;
        inline constexpr u8 kColor = 5;
        inline constexpr u8 kVector = 6;
        // An entity of the same scene, named by its Guid.
        inline constexpr u8 kEntity = 7;
        // An asset, named by its Guid.
        inline constexpr u8 kAsset = 8;
    } // namespace ScriptPropertyKind

    struct ScriptPropertyValue
    {
        u8 kind = ScriptPropertyKind::kNone;
        f64 number = 0.0;
        bool boolean = false;
        core::WideString text;
        core::Color color{1.0f, 1.0f, 1.0f, 1.0f};
        core::Float3 vector{};
        core::Guid guid;
    };

    // One included file of a class, as stored.
    struct ScriptIncludeFile
    {
        core::WideString path;
        core::WideString source;
    };

    struct ScriptPropertyDesc
    {
        core::WideString name;
        // Names the property in overrides and replication; taken as stored, never derived.
        u64 hash = 0;
        u8 type = ScriptPropertyKind::kNone;
        core::WideString assetType;
        ScriptPropertyValue defaultValue;
        core::WideString description;
        bool replicated = false;
    };

    // The fields a class carries, stored and loaded alike.
    struct ScriptClassData
    {
        core::WideString language;
        core::WideString className;
        core::WideString sourceName;
        core::WideString source;
        core::Array<ScriptIncludeFile> includes;
        core::Array<u8> bytecode;
        core::Array<ScriptPropertyDesc> properties;
        core::Array<core::WideString> handlers;
        bool usesCoroutines = false;
    };

    class ScriptClassSource final : public core::ISerializable, public ScriptClassData
    {
        CORE_REFLECTED_OBJECT(ScriptClassSource, "rtti::script")

        ScriptClassSource() = default;
        void Serialize(core::Serializer& serializer) override;
    };

    class ScriptClass final : public core::Object, public ScriptClassData
    {
        CORE_REFLECTED_OBJECT(ScriptClass, "rtti::script")

        ScriptClass() = default;
        // "Script " and the class name, or "(module)" without one.
        const char* Name() const { return m_name.CStr(); }
        void SetName();
        bool HasHandler(core::StringView name) const;
        // The first property with the hash, or null.
        const ScriptPropertyDesc* FindProperty(u64 hash) const;

    private:
        core::WideString m_name;
    };

    // Reads or writes a value under the key: "kind", then only the member the kind selects.
    void SerializePropertyValue(core::Serializer& serializer, const char* key, ScriptPropertyValue& value);
    // Reads or writes an array element by element. Reading reserves at most a bounded number of
    // elements ahead (the stored count is not trusted), drops an element whose reading failed and
    // stops there, so the elements read before a failure are kept.
    template <class T, class Visit>
    void SerializeArray(core::Serializer& serializer, const char* key, core::Array<T>& items, Visit&& visit);

    // The value handed to a script for the value's kind, or fallbackKind when the value's is 0; an
    // entity (kind 7) resolves in the scene and is empty without one or when it is not there.
    core::Variant ToVariant(const ScriptPropertyValue& value, u8 fallbackKind, scene::Scene* scene);
    // A value of the kind from a Variant; only kinds 1 to 6 can succeed.
    bool FromVariant(const core::Variant& from, u8 kind, ScriptPropertyValue& out);

    // Registers ScriptClassSource (data version 2) and ScriptClass and the source's creator.
    void RegisterScriptResources();
    // The resource group "script": the factory that loads ScriptClass from ScriptClassSource.
    const resource::ResourceFactoryGroup& ScriptResourceGroup();
} // namespace script

#include "Script/Detail/ScriptClassArrays.h"
