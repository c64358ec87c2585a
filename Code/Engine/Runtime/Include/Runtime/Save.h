#pragma once
// The Save script API: static functions over the calling run's save slot (found through the
// current context); outside a run's script call they take their fallbacks and change nothing.

#include "Core/Containers/Array.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Result.h"
#include "Core/Text/String.h"

namespace runtime
{
    // What the Save calls may keep in a save. The save is written whole and read back whole into
    // memory at the next start, so a script may not grow it without bound; the bounds sit far
    // under what the save reader takes (a text or a list of up to 4 GiB) and far over a game's
    // own progress, settings and a few maps of floats. A call past a bound is refused
    // (OutOfMemory: the script reads "'setString' refused: it is over its cap") and stores nothing.
    // Engine code writing SaveValues directly is not bound.
    // Distinct keys in the save; a write to a key already held is never refused by the count.
    inline constexpr usize kMaxScriptSaveKeys = 65536;
    // Bytes of one key.
    inline constexpr usize kMaxScriptSaveKeyBytes = 4096;
    // Floats of one setFloats list (a 512 x 512 grid).
    inline constexpr usize kMaxScriptSaveFloats = 262144;
    // Bytes the whole save holds (settings::SaveValues::ContentBytes: keys, texts, 4 a float):
    // a write that would take it past this is refused; one that keeps or shrinks its entry is not,
    // so a save read over the bound can still be mended.
    inline constexpr u64 kMaxScriptSaveBytes = u64(16) << 20;

    class Save final : public core::Object
    {
        CORE_REFLECTED_OBJECT(Save, "rtti::engine::runtime")

        static bool Has(core::WideString key);
        static void Remove(core::WideString key);
        static void Clear();
        static i32 GetInt(core::WideString key, i32 fallback);
        // Each setter answers OutOfMemory past a kMaxScriptSave* bound (nothing stored), else Ok.
        static core::ErrorCode SetInt(core::WideString key, i32 value);
        static f32 GetFloat(core::WideString key, f32 fallback);
        static core::ErrorCode SetFloat(core::WideString key, f32 value);
        static bool GetBool(core::WideString key, bool fallback);
        static core::ErrorCode SetBool(core::WideString key, bool value);
        static core::WideString GetString(core::WideString key, core::WideString fallback);
        static core::ErrorCode SetString(core::WideString key, core::WideString value);
        static core::Array<f32> GetFloats(core::WideString key);
        static core::ErrorCode SetFloats(core::WideString key, core::Array<f32> values);
        static bool Flush();
    };

    // Registers the settings types, then Save (once per process, thread-safe).
    void RegisterSaveTypes();
} // namespace runtime
