// Feeds the input, as text, to the GUI's small text readers: a key chord (whose canonical text must
// parse back to the same chord), the value conversion to each of its eight targets and the display
// text of each result, the property parsers for a float, a colour, a bool and a text, and the Node
// keyword properties (cursor, touch action, direction, navigation scope) through their records.
#include "FuzzSupport.h"
#include "Gui/GuiReflection.h"
#include "Gui/KeyChord.h"
#include "Gui/ValueConversion.h"

#include <cstdlib>

namespace
{
    void CheckChord(core::StringView text)
    {
        std::optional<gui::KeyChord> chord = gui::ParseKeyChord(text);
        if (!chord)
            return;
        core::WideString canonical = gui::FormatKeyChord(*chord);
        std::optional<gui::KeyChord> back = gui::ParseKeyChord(canonical.View());
        if (!back || !(*back == *chord))
            std::abort();
        core::WideString display = gui::FormatKeyChordDisplay(*chord);
        static_cast<void>(display);
    }

    void Convert(core::StringView text)
    {
        const core::TypeInfo* const targets[] = {
            core::TypeInfoOf<core::WideString>(), core::TypeInfoOf<f32>(), core::TypeInfoOf<f64>(),
            core::TypeInfoOf<i32>(),              core::TypeInfoOf<i64>(), core::TypeInfoOf<u32>(),
            core::TypeInfoOf<u64>(),              core::TypeInfoOf<bool>()};
        const core::Variant source(core::WideString{text});
        for (const core::TypeInfo* target : targets)
        {
            core::Variant result = gui::ConvertVariant(source, target);
            if (!result.IsEmpty() && result.Type() != target)
                std::abort();
            core::WideString shown = gui::VariantToText(result);
            // A number converted to a number converts again without trouble.
            for (const core::TypeInfo* again : targets)
                static_cast<void>(gui::ConvertVariant(result, again));
            static_cast<void>(shown);
        }
    }

    void ParseProperties(core::StringView text)
    {
        gui::LengthContext context;
        context.fontSize = 16.0f;
        context.rootFontSize = 12.0f;
        context.viewportWidth = 800.0f;
        context.viewportHeight = 600.0f;
        const core::TypeInfo* const types[] = {core::TypeInfoOf<f32>(), core::TypeInfoOf<core::Color>(),
                                               core::TypeInfoOf<bool>(), core::TypeInfoOf<core::WideString>(),
                                               core::TypeInfoOf<i32>()};
        for (const core::TypeInfo* type : types)
        {
            core::PropertyInfo property{"p", type, 0, nullptr, nullptr, nullptr, nullptr, 0};
            core::Variant value = gui::ParsePropertyValue(property, text, context);
            if (!value.IsEmpty() && value.Type() != type)
                std::abort();
        }
    }

    void SetKeywords(gui::Node& node, core::StringView text)
    {
        const core::TypeInfo* type = core::TypeInfoOf<gui::Node>();
        const core::ObjectRef self(&node, type);
        for (const char* name : {"cursor", "touchAction", "direction", "navScope"})
        {
            const core::PropertyInfo* property = gui::FindProperty(type, name);
            if (property == nullptr)
                std::abort();
            static_cast<void>(property->Set(self, core::Variant(core::WideString{text})));
            core::Variant read;
            property->Get(read, self);
            // What a keyword property reads back it takes again unchanged.
            if (!read.Is<core::WideString>())
                std::abort();
            core::WideString first = read.Get<core::WideString>();
            static_cast<void>(property->Set(self, read));
            core::Variant again;
            property->Get(again, self);
            if (again.Get<core::WideString>().View() != first.View())
                std::abort();
        }
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    gui::RegisterGuiTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    const core::StringView text(reinterpret_cast<const char*>(data), size);
    CheckChord(text);
    Convert(text);
    ParseProperties(text);
    static core::Ref<gui::Node> node = core::MakeRef<gui::Node>(core::DefaultAllocator());
    SetKeywords(*node, text);
    return 0;
}
