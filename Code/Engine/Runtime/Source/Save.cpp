#include "Runtime/Save.h"

#include "Core/Runtime/ServiceContext.h"
#include "Runtime/SaveSlot.h"
#include "Settings/SaveValues.h"

#include <mutex>

namespace runtime
{
    namespace
    {
        SaveSlot* Slot()
        {
            return core::QueryService<SaveSlot>();
        }

        // Marks the slot changed when the write changed anything.
        void Changed(SaveSlot& slot, bool changed)
        {
            if (changed)
                slot.MarkChanged();
        }
    } // namespace

    bool Save::Has(core::WideString key)
    {
        SaveSlot* slot = Slot();
        return slot != nullptr && slot->Values().Has(key.View());
    }

    void Save::Remove(core::WideString key)
    {
        if (SaveSlot* slot = Slot())
            Changed(*slot, slot->Values().Remove(key.View()));
    }

    void Save::Clear()
    {
        if (SaveSlot* slot = Slot())
            Changed(*slot, slot->Values().Clear());
    }

    i32 Save::GetInt(core::WideString key, i32 fallback)
    {
        SaveSlot* slot = Slot();
        return slot != nullptr ? slot->Values().GetInt(key.View(), fallback) : fallback;
    }

    void Save::SetInt(core::WideString key, i32 value)
    {
        if (SaveSlot* slot = Slot())
            Changed(*slot, slot->Values().SetInt(key.View(), value));
    }

    f32 Save::GetFloat(core::WideString key, f32 fallback)
    {
        SaveSlot* slot = Slot();
        return slot != nullptr ? slot->Values().GetFloat(key.View(), fallback) : fallback;
    }

    void Save::SetFloat(core::WideString key, f32 value)
    {
        if (SaveSlot* slot = Slot())
            Changed(*slot, slot->Values().SetFloat(key.View(), value));
    }

    bool Save::GetBool(core::WideString key, bool fallback)
    {
        SaveSlot* slot = Slot();
        return slot != nullptr ? slot->Values().GetBool(key.View(), fallback) : fallback;
    }

    void Save::SetBool(core::WideString key, bool value)
    {
        if (SaveSlot* slot = Slot())
            Changed(*slot, slot->Values().SetBool(key.View(), value));
    }

    core::WideString Save::GetString(core::WideString key, core::WideString fallback)
    {
        SaveSlot* slot = Slot();
        return slot != nullptr ? slot->Values().GetText(key.View(), fallback.View()) : fallback;
    }

    void Save::SetString(core::WideString key, core::WideString value)
    {
        if (SaveSlot* slot = Slot())
            Changed(*slot, slot->Values().SetText(key.View(), value.View()));
    }

    core::Array<f32> Save::GetFloats(core::WideString key)
    {
        SaveSlot* slot = Slot();
        return slot != nullptr ? slot->Values().GetFloats(key.View()) : core::Array<f32>();
    }

    void Save::SetFloats(core::WideString key, core::Array<f32> values)
    {
        if (SaveSlot* slot = Slot())
            Changed(*slot, slot->Values().SetFloats(key.View(), values.AsSpan()));
    }

    bool Save::Flush()
    {
        SaveSlot* slot = Slot();
        return slot != nullptr && slot->Flush();
    }

    void Save::DescribeType(core::TypeBuilder<Save>& type)
    {
        type.Base<core::Object>()
            .Method<&Save::Has>("has", "key")
            .Method<&Save::Remove>("remove", "key")
            .Method<&Save::Clear>("clear")
            .Method<&Save::GetInt>("getInt", "key", "fallback")
            .Method<&Save::SetInt>("setInt", "key", "value")
            .Method<&Save::GetFloat>("getFloat", "key", "fallback")
            .Method<&Save::SetFloat>("setFloat", "key", "value")
            .Method<&Save::GetBool>("getBool", "key", "fallback")
            .Method<&Save::SetBool>("setBool", "key", "value")
            .Method<&Save::GetString>("getString", "key", "fallback")
            .Method<&Save::SetString>("setString", "key", "value")
            .Method<&Save::GetFloats>("getFloats", "key")
            .Method<&Save::SetFloats>("setFloats", "key", "values")
            .Method<&Save::Flush>("flush")
            .Creator(core::CreatorOf<Save>());
    }

    void RegisterSaveTypes()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            settings::RegisterSettingsTypes();
            core::RegisterType<Save>(core::kRuntimeOwnerId);
        });
    }
} // namespace runtime
