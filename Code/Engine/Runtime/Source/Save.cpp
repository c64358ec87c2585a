/*
 * Lets scripts read and write the key and value pairs of the current save through static methods.
 * Each call finds the SaveSlot service and works on its SaveValues; getters return the fallback or
 * an empty result when there is no slot. Setters go through Write, which checks the size bounds,
 * stores the value and marks the slot changed if the content differs. Nothing reaches the disk
 * here until Flush is called on the slot. The Setter template then turns a refused write into an
 * error of the script call.
 */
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

        // Whether a script's write of the key, whose entry would then hold entryBytes, stays
        // inside the kMaxScriptSave* bounds. Only growth is refused: a write that keeps or
        // shrinks what the key holds passes even in a save read over a bound.
        bool Fits(const settings::SaveValues& values, core::StringView key, u64 entryBytes)
        {
            // The key length is tested before the lookup, so the allowance for writes that do not
            // grow an entry does not extend to overlong keys.
            if (key.Size() > kMaxScriptSaveKeyBytes)
                return false;
            // Find is not a const member, hence the cast; the entry found is just measured here.
            const settings::SaveValue* old = const_cast<settings::SaveValues&>(values).Find(key);
            // The key count matters for new keys alone, since overwriting adds none.
            if (old == nullptr && values.Values().Size() >= kMaxScriptSaveKeys)
                return false;
            const u64 before = old != nullptr ? settings::SaveValueBytes(*old) : 0;
            if (entryBytes <= before)
                return true;
            // The old entry is taken out before the new one is added. With 100 bytes stored,
            // replacing a 30-byte entry by a 50-byte one is judged as 100 - 30 + 50 = 120.
            return values.ContentBytes() - before + entryBytes <= kMaxScriptSaveBytes;
        }

        // A setter's write when it fits, else OutOfMemory with nothing stored.
        template <class Store>
        core::ErrorCode Write(core::StringView key, u64 valueBytes, Store&& write)
        {
            SaveSlot* slot = Slot();
            // Without a slot the value is dropped and Ok is returned, so scripts also run where no
            // save exists.
            if (slot == nullptr)
                return core::ErrorCode::Ok;
            settings::SaveValues& values = slot->Values();
            // The key counts towards the entry as well: key "name" with text "Ada" is 4 + 3 = 7
            // bytes.
            if (!Fits(values, key, key.Size() + valueBytes))
                return core::ErrorCode::OutOfMemory;
            // The callback answers whether it altered anything, so storing an equal value does not
            // make the slot due for a write.
            Changed(*slot, write(values));
            return core::ErrorCode::Ok;
        }

        // The script method of a static setter answering an ErrorCode: a refusal becomes the
        // call's error (the script reads "'name' refused: it is over its cap"), Ok answers nothing.
        template <auto F, class Params = typename core::detail::CallableTraits<decltype(F)>::Params>
        struct Setter;
        // Splits the parameter list of F into P, so that the count, the type check and the
        // unboxing below all follow from the setter's own signature.
        template <auto F, class... P>
        struct Setter<F, core::detail::TypeList<P...>>
        {
            static core::Result<core::Variant> Invoke(core::ObjectRef, core::Span<core::Variant> args)
            {
                // Count and types are checked before Call unboxes by index, which relies on both
                // being right.
                if (args.Size() != sizeof...(P) || !core::ArgsMatch<P...>(args))
                    return core::ErrorCode::InvalidArgument;
                return Call(args, std::index_sequence_for<P...>());
            }

            template <usize... I>
            static core::Result<core::Variant> Call(core::Span<core::Variant> args, std::index_sequence<I...>)
            {
                // The index sequence pairs each type in P with the argument at the same position,
                // so for SetInt args[0] is unboxed as the key and args[1] as the i32.
                const core::ErrorCode code = F(core::detail::Unbox<P>(args[I])...);
                if (code != core::ErrorCode::Ok)
                    return code;
                return core::Variant();
            }

            // Builds the method entry by hand because the method has to point at Invoke above
            // instead of at F itself. The parameter types come from P and the names from the
            // caller.
            static void Add(core::TypeBuilder<Save>& type, const char* name, const char* key, const char* value)
            {
                static_assert(sizeof...(P) == 2, "a setter takes a key and a value");
                core::MethodInfo method{};
                method.name = name;
                method.isStatic = true;
                method.Invoke = &Invoke;
                method.operatorKind = core::OperatorKind::None;
                core::Span<const core::ParamInfo> list = core::StaticParamList<P...>();
                const core::ParamInfo named[] = {core::ParamInfo{list[0].type, key}, core::ParamInfo{list[1].type, value}};
                type.MethodEntry(method, core::Span<const core::ParamInfo>(named, 2));
            }
        };
    } // namespace

    bool Save::Has(core::WideString key)
    {
        SaveSlot* slot = Slot();
        return slot != nullptr && slot->Values().Has(key.View());
    }

    void Save::Remove(core::WideString key)
    {
        // Removing an absent key is no change if Remove reports none, and the slot then stays
        // unmarked.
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

    core::ErrorCode Save::SetInt(core::WideString key, i32 value)
    {
        // Numbers and booleans pass 0 value bytes, so their entries are measured by the key alone:
        // "hp" counts as 2.
        return Write(key.View(), 0, [&](settings::SaveValues& values) { return values.SetInt(key.View(), value); });
    }

    f32 Save::GetFloat(core::WideString key, f32 fallback)
    {
        SaveSlot* slot = Slot();
        return slot != nullptr ? slot->Values().GetFloat(key.View(), fallback) : fallback;
    }

    core::ErrorCode Save::SetFloat(core::WideString key, f32 value)
    {
        return Write(key.View(), 0, [&](settings::SaveValues& values) { return values.SetFloat(key.View(), value); });
    }

    bool Save::GetBool(core::WideString key, bool fallback)
    {
        SaveSlot* slot = Slot();
        return slot != nullptr ? slot->Values().GetBool(key.View(), fallback) : fallback;
    }

    core::ErrorCode Save::SetBool(core::WideString key, bool value)
    {
        return Write(key.View(), 0, [&](settings::SaveValues& values) { return values.SetBool(key.View(), value); });
    }

    core::WideString Save::GetString(core::WideString key, core::WideString fallback)
    {
        SaveSlot* slot = Slot();
        return slot != nullptr ? slot->Values().GetText(key.View(), fallback.View()) : fallback;
    }

    core::ErrorCode Save::SetString(core::WideString key, core::WideString value)
    {
        return Write(key.View(), value.Size(),
                     [&](settings::SaveValues& values) { return values.SetText(key.View(), value.View()); });
    }

    core::Array<f32> Save::GetFloats(core::WideString key)
    {
        SaveSlot* slot = Slot();
        return slot != nullptr ? slot->Values().GetFloats(key.View()) : core::Array<f32>();
    }

    core::ErrorCode Save::SetFloats(core::WideString key, core::Array<f32> values)
    {
        // This cap holds even when the new array is shorter than the stored one. Testing it first
        // also bounds the multiplication below.
        if (values.Size() > kMaxScriptSaveFloats)
            return core::ErrorCode::OutOfMemory;
        // Three floats add 3 * 4 = 12 bytes to the length of the key.
        return Write(key.View(), values.Size() * sizeof(f32),
                     [&](settings::SaveValues& save) { return save.SetFloats(key.View(), values.AsSpan()); });
    }

    // False means that there is no slot or that the slot could not write; an unchanged slot with a
    // path counts as success.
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
            .Method<&Save::GetInt>("getInt", "key", "fallback");
        // Add returns nothing, so the setters cannot be chained and the getters between them
        // restart from the builder.
        Setter<&Save::SetInt>::Add(type, "setInt", "key", "value");
        type.Method<&Save::GetFloat>("getFloat", "key", "fallback");
        Setter<&Save::SetFloat>::Add(type, "setFloat", "key", "value");
        type.Method<&Save::GetBool>("getBool", "key", "fallback");
        Setter<&Save::SetBool>::Add(type, "setBool", "key", "value");
        type.Method<&Save::GetString>("getString", "key", "fallback");
        Setter<&Save::SetString>::Add(type, "setString", "key", "value");
        type.Method<&Save::GetFloats>("getFloats", "key");
        Setter<&Save::SetFloats>::Add(type, "setFloats", "key", "values");
        type.Method<&Save::Flush>("flush").Creator(core::CreatorOf<Save>());
    }

    void RegisterSaveTypes()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            // The settings types are registered ahead of the facade that works on their values.
            settings::RegisterSettingsTypes();
            core::RegisterType<Save>(core::kRuntimeOwnerId);
        });
    }
} // namespace runtime
