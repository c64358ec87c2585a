#pragma once
// The Save script API: static functions over the calling run's save slot (found through the
// current context); outside a run's script call they take their fallbacks and change nothing.

#include "Core/Containers/Array.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Text/String.h"

namespace runtime
{
    class Save final : public core::Object
    {
        CORE_REFLECTED_OBJECT(Save, "rtti::engine::runtime")

        static bool Has(core::WideString key);
        static void Remove(core::WideString key);
        static void Clear();
        static i32 GetInt(core::WideString key, i32 fallback);
        static void SetInt(core::WideString key, i32 value);
        static f32 GetFloat(core::WideString key, f32 fallback);
        static void SetFloat(core::WideString key, f32 value);
        static bool GetBool(core::WideString key, bool fallback);
        static void SetBool(core::WideString key, bool value);
        static core::WideString GetString(core::WideString key, core::WideString fallback);
        static void SetString(core::WideString key, core::WideString value);
        static core::Array<f32> GetFloats(core::WideString key);
        static void SetFloats(core::WideString key, core::Array<f32> values);
        static bool Flush();
    };

    // Registers the settings types, then Save (once per process, thread-safe).
    void RegisterSaveTypes();
} // namespace runtime
