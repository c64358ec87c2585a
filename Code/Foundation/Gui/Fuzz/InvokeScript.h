#pragma once
// The byte scripts GuiInvokeFuzz runs and the seed writer writes: the GUI types with script
// methods or properties, and how a call, a property write and its arguments are spelled.
//
// A script is a sequence of steps. Step byte % 4: 0 a method call {type, method, self, count,
// then count arguments}, 1 a property write {type, property, self, one argument}, 2 one frame,
// 3 a click on a fixture node {node}. An argument is a kind byte and its payload (see ArgKind).
// A step byte of 0xF0 or more (after its type byte) drives the collection views instead: then a
// byte % 7 picks beginEdit {row, column}, the editor's submit {text}, a focus move {node}, a tree
// row opened or closed {which, 4-byte row}, setModel {model, view}, selectAll or clearSelection
// {which}, or a pointer record over a realised row {view, row, two 4-byte floats}. A step byte
// from 0xE8 to 0xEF (after its type byte) writes an integer property of that node type from an
// AngelScript source instead {child of the root, property, form, EdgeNumber pick}: form % 3 is 0
// for a double variable, 1 for the number as a literal, 2 for int() of the variable.

#include "Core/Reflection/Reflection.h"
#include "Gui/Gui.h"
#include "Gui/GuiRecords.h"
#include "Gui/GuiReflection.h"
#include "Gui/SceneRoot.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/Models.h"
#include "Gui/Widgets/Tabs.h"
#include "Gui/Widgets/Tweens.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace guifuzz
{
    enum ArgKind : u8
    {
        kEmpty = 0,
        kInt = 1,    // 4 bytes
        kFloat = 2,  // 4 bytes
        kDouble = 3, // 8 bytes
        kBool = 4,   // 1 byte
        kUInt64 = 5, // 8 bytes
        kString = 6, // a length byte and the bytes
        kView = 7,   // the same, held as a StringView
        kNode = 8,   // a fixture node index byte
        kTween = 9,  // a byte choosing among the fixture's tweens
        kGroup = 10, // a byte choosing among its groups
        kModel = 11,
        kNullRef = 12,
        kDelegate = 13, // the byte the handler answers with: bit 0 true/false, bit 1 fails
        kToast = 14,
        // A byte choosing among EdgeNumber's doubles; for an integer or enum parameter it arrives
        // as a script backend hands it over (ScriptNumberFor).
        kEdgeNumber = 15,
        kArgKinds = 16,
    };

    // NaN, the infinities, +-1e300, 2^63 and -2^63 - 4096 (no 64-bit integer holds them), then
    // doubles that truncate to integers: 0.75, -0.0, -1.5.
    inline f64 EdgeNumber(u8 pick)
    {
        static const f64 numbers[] = {__builtin_nan(""), __builtin_inf(), -__builtin_inf(), 1e300, -1e300,
                                      9223372036854775808.0, -9223372036854779904.0, 0.75, -0.0, -1.5};
        return numbers[pick % (sizeof(numbers) / sizeof(numbers[0]))];
    }
    inline bool IsNoInteger(f64 x)
    {
        i64 whole = 0;
        return !core::detail::TruncateFiniteToI64(x, whole);
    }

    // The first step byte of an AngelScript property write.
    constexpr u8 kAngelStep = 0xE8;

    inline bool IsIntegerOrEnum(const core::TypeInfo* type)
    {
        if (type == nullptr)
            return false;
        if (type->enumValueCount > 0)
            return true;
        for (const core::TypeInfo* integer : {core::TypeInfoOf<i8>(), core::TypeInfoOf<i16>(), core::TypeInfoOf<i32>(),
                                              core::TypeInfoOf<i64>(), core::TypeInfoOf<u8>(), core::TypeInfoOf<u16>(),
                                              core::TypeInfoOf<u32>(), core::TypeInfoOf<u64>()})
            if (type == integer)
                return true;
        return false;
    }

    // A double as a script backend hands it to a parameter of the type: truncated for an integer
    // or enum when an integer holds it; otherwise (and for every other type) the double itself,
    // which an integer or enum parameter must refuse.
    inline core::Variant ScriptNumberFor(const core::TypeInfo* type, f64 x)
    {
        i64 whole = 0;
        if (!IsIntegerOrEnum(type) || !core::detail::TruncateFiniteToI64(x, whole))
            return core::Variant(x);
        if (type->enumValueCount > 0)
            return core::Variant(whole);
        return core::Variant::FromNumber(x, type);
    }

    // Every rtti::gui type reached from the element types and the script-only types, by name.
    inline std::vector<const core::TypeInfo*> SurfaceTypes()
    {
        gui::RegisterGuiTypes();
        std::set<const core::TypeInfo*> found;
        auto add = [&](const core::TypeInfo* type) {
            for (; type != nullptr && type->nameSpace != nullptr && std::string(type->nameSpace) == "rtti::gui";
                 type = type->base)
                found.insert(type);
        };
        gui::ForEachElementType([&](core::StringView, const core::TypeInfo* type) { add(type); });
        for (const core::TypeInfo* type : {core::TypeInfoOf<gui::Gui>(), core::TypeInfoOf<gui::SceneRoot>(),
                                           core::TypeInfoOf<gui::ToastRequest>(), core::TypeInfoOf<gui::ListModel>(),
                                           core::TypeInfoOf<gui::Tween>(), core::TypeInfoOf<gui::TweenSequence>(),
                                           core::TypeInfoOf<gui::TweenParallel>(), core::TypeInfoOf<gui::SplitterHandle>()})
            add(type);
        std::vector<const core::TypeInfo*> types(found.begin(), found.end());
        std::sort(types.begin(), types.end(),
                  [](const core::TypeInfo* a, const core::TypeInfo* b) { return std::string(a->name) < std::string(b->name); });
        return types;
    }

    // The argument kind a declared parameter type is written with in seeds.
    inline ArgKind KindFor(const core::TypeInfo* type)
    {
        if (type == core::TypeInfoOf<i32>())
            return kInt;
        if (type == core::TypeInfoOf<f32>())
            return kFloat;
        if (type == core::TypeInfoOf<f64>())
            return kDouble;
        if (type == core::TypeInfoOf<bool>())
            return kBool;
        if (type == core::TypeInfoOf<u64>())
            return kUInt64;
        if (type == core::TypeInfoOf<core::WideString>())
            return kString;
        if (type == core::TypeInfoOf<gui::Tween>())
            return kTween;
        if (type == core::TypeInfoOf<gui::TweenGroup>())
            return kGroup;
        if (type == core::TypeInfoOf<gui::ListModel>())
            return kModel;
        if (type == core::TypeInfoOf<gui::ToastRequest>())
            return kToast;
        if (type == core::TypeInfoOf<script::IScriptDelegate>())
            return kDelegate;
        if (type == core::TypeInfoOf<gui::Node>() || core::IsA(type, core::TypeInfoOf<gui::Node>()))
            return kNode;
        return kEmpty;
    }

    // Appends a well-formed argument of the kind with a small payload to a script.
    inline void WriteArgument(std::string& script, ArgKind kind, u8 seed)
    {
        script += char(kind);
        switch (kind)
        {
        case kInt: script += std::string{char(seed), 0, 0, 0}; break;
        case kFloat: script += std::string{0, 0, char(0x80), 0x3f}; break; // 1.0f
        case kDouble: script += std::string{0, 0, 0, 0, 0, 0, char(0xf0), 0x3f}; break;
        case kBool: script += char(seed & 1); break;
        case kUInt64: script += std::string{char(seed), 0, 0, 0, 0, 0, 0, 0}; break;
        case kString:
        case kView:
        {
            static const char* const texts[] = {"click", "text", "ok", "ctrl-k", "opacity", "linear", "@key", "<Label/>"};
            const std::string text = texts[seed % 8];
            script += char(text.size());
            script += text;
            break;
        }
        case kNode:
        case kTween:
        case kGroup:
        case kEdgeNumber:
        case kDelegate: script += char(seed); break;
        default: break;
        }
    }
} // namespace guifuzz
