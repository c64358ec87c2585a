#include "Player/QualityLevels.h"

#include "Core/Log.h"
#include "Core/Object.h"
#include "Core/Reflection/Variant.h"
#include "Project/ProjectSettings.h"
#include "Resource/ResourceHandle.h"
#include "Resource/ResourceManager.h"

#include <cfloat>
#include <cmath>
#include <utility>

namespace player
{
    namespace
    {
        // The property of that name on the type or its nearest base that has one.
        const core::PropertyInfo* FindProperty(const core::TypeInfo* type, core::StringView name)
        {
            for (const core::TypeInfo* at = type; at != nullptr; at = at->base)
            {
                for (u32 i = 0; i < at->propertyCount; ++i)
                {
                    if (at->properties[i].name != nullptr && core::StringView(at->properties[i].name) == name)
                        return &at->properties[i];
                }
            }
            return nullptr;
        }

        // The property's value; empty when the type has no such property.
        core::Variant ReadProperty(core::ObjectRef owner, const char* name)
        {
            core::Variant value;
            const core::PropertyInfo* property = FindProperty(owner.type, name);
            if (property != nullptr && property->Get != nullptr)
                property->Get(value, owner);
            return value;
        }

        // A finite number (or bool) held by the property.
        bool ReadNumber(core::ObjectRef owner, const char* name, f64& out)
        {
            bool ok = false;
            f64 number = ReadProperty(owner, name).TryGetNumber(ok);
            if (!ok || !std::isfinite(number))
                return false;
            out = number;
            return true;
        }

        void ReadU32(core::ObjectRef owner, const char* name, u32& field)
        {
            f64 number = 0.0;
            if (ReadNumber(owner, name, number) && number >= 0.0 && number <= 4294967295.0)
                field = static_cast<u32>(number);
        }

        void ReadF32(core::ObjectRef owner, const char* name, f32& field)
        {
            f64 number = 0.0;
            if (ReadNumber(owner, name, number) && std::fabs(number) <= static_cast<f64>(FLT_MAX))
                field = static_cast<f32>(number);
        }

        void ReadBool(core::ObjectRef owner, const char* name, bool& field)
        {
            f64 number = 0.0;
            if (ReadNumber(owner, name, number))
                field = number != 0.0;
        }
    } // namespace

    const QualityLevelEntry* QualityLevelList::FindById(const core::Guid& id) const
    {
        for (const QualityLevelEntry& entry : entries)
            if (entry.id == id)
                return &entry;
        return nullptr;
    }

    const QualityLevelEntry* QualityLevelList::FindByLabel(core::StringView label) const
    {
        for (const QualityLevelEntry& entry : entries)
            if (entry.label.View() == label)
                return &entry;
        return nullptr;
    }

    bool QualityLevelList::Choose(const core::Guid& id)
    {
        if (FindById(id) == nullptr)
            return false;
        current = id;
        if (onChosen)
            onChosen(id);
        return true;
    }

    bool ReadQualityLevel(core::RefCounted* level, const core::TypeInfo* levelType, QualityLevelEntry& entry)
    {
        const auto* object = dynamic_cast<const core::Object*>(level);
        if (object == nullptr || levelType == nullptr || !core::IsA(object->GetType(), levelType))
            return false;
        // The accessors take the object at its own address (the reflected classes derive singly).
        core::ObjectRef owner(dynamic_cast<void*>(level), object->GetType());
        core::Variant label = ReadProperty(owner, "label");
        if (const core::WideString* text = label.TryGet<core::WideString>())
            entry.label = *text;
        ReadU32(owner, "msaaSamples", entry.msaaSamples);
        ReadU32(owner, "antialiasing", entry.antialiasing);
        ReadU32(owner, "shadows", entry.shadows);
        ReadF32(owner, "shadowDistanceMax", entry.shadowDistanceMax);
        ReadBool(owner, "ambientOcclusion", entry.ambientOcclusion);
        ReadBool(owner, "reflections", entry.reflections);
        ReadBool(owner, "globalIllumination", entry.globalIllumination);
        ReadBool(owner, "bloom", entry.bloom);
        ReadU32(owner, "environmentResolution", entry.environmentResolution);
        return true;
    }

    QualityLevelLoader ResourceQualityLevelLoader(resource::ResourceManager* resources, const core::TypeInfo* levelType)
    {
        return [resources, levelType](const core::Guid& id, QualityLevelEntry& entry) {
            if (resources == nullptr || levelType == nullptr)
                return false;
            core::Ref<resource::ResourceHandle> handle = resources->Load(*levelType, id);
            return handle && ReadQualityLevel(handle->Instance(), levelType, entry);
        };
    }

    core::Guid BuildQualityLevels(QualityLevelList& list, const project::ProjectSettings& settings,
                                  const QualityLevelLoader& load, const core::Guid& requested)
    {
        list.entries.Clear();
        for (const core::Guid& id : settings.qualityLevelIds)
        {
            QualityLevelEntry entry;
            if (!load || !load(id, entry))
            {
                core::Log(core::LogLevel::Warning, "Quality", "the quality level {} did not resolve; it is not offered", id);
                continue;
            }
            entry.id = id;
            list.entries.PushBack(std::move(entry));
        }
        core::Guid resolved = settings.ResolveQualityLevel(requested);
        // A resolved level that did not load is not offered: no level applies.
        list.current = list.FindById(resolved) != nullptr ? resolved : core::Guid();
        return list.current;
    }
} // namespace player
