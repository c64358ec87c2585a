// Translated attributes: a "translatable" property bound to the localised text of a key.

#include "Gui/Gui.h"
#include "Gui/GuiReflection.h"
#include "Gui/Node.h"
#include "Gui/SceneRoot.h"
#include "Gui/ValueConversion.h"
#include "Gui/ValueStore.h"
#include "I18n/Localization.h"

namespace gui
{
    namespace
    {
        // The source of a translated attribute; the node owns it through its binding list.
        struct TranslatedTextSource
        {
            Node* node;
            core::WideString key;
            core::WideString fallback;
            // May be null; binding arguments then fall back to their literal text.
            core::Ref<ValueStore> context;
            std::optional<TranslationArgument> count;
            core::Array<TranslationArgument> arguments;

            // A binding argument reads its entry (tracked); anything else is its literal text.
            core::Variant ValueOf(const TranslationArgument& argument) const
            {
                // Without a context a binding argument falls through and yields its own text, the
                // name it would have looked up.
                if (argument.isBinding && context)
                    return context->Get(argument.text.View());
                return core::Variant(argument.text);
            }

            // Works down a chain: with no localization, or auto-translation off, the fallback or
            // else the key; with a fallback and no text for the key, the fallback; otherwise the
            // localised text.
            core::Variant operator()() const
            {
                i18n::Localization* localization = nullptr;
                if (SceneRoot* root = node->GetSceneRootTracked())
                {
                    if (Gui* gui = root->GetGui())
                    {
                        // Tracked before the pointer is read and whether or not it is null, so a
                        // binding that shows its fallback for now still depends on the signal.
                        gui->GetLocalizationSignal().Track();
                        localization = gui->GetLocalization();
                    }
                }
                if (localization == nullptr || !node->ShouldAutoTranslate())
                    return core::Variant(fallback.IsEmpty() ? key : fallback);
                // A missing key is only tested for when there is a fallback; without one, the
                // localization itself decides what to return for it.
                if (!fallback.IsEmpty() && !localization->HasText(key.View()))
                    return core::Variant(fallback);
                core::Array<core::Variant> values;
                // Stays 0 when the count does not convert to an integer; that 0 is still passed on
                // as a value.
                i64 number = 0;
                if (count)
                {
                    const core::Variant converted = ConvertVariant(ValueOf(*count), core::TypeInfoOf<i64>());
                    if (const i64* value = converted.TryGet<i64>())
                        number = *value;
                    // The count takes the first place and the other arguments follow as text: a
                    // count of 3 with the argument "apples" gives the list 3, "apples".
                    values.PushBack(core::Variant(number));
                }
                for (const TranslationArgument& argument : arguments)
                    values.PushBack(core::Variant(VariantToText(ValueOf(argument))));
                const core::Span<const core::Variant> list(values.Data(), values.Size());
                if (count)
                    return core::Variant(localization->TextForCount(key.View(), number, list));
                if (values.IsEmpty())
                    return core::Variant(core::WideString(localization->Text(key.View())));
                return core::Variant(localization->Text(key.View(), list));
            }
        };
    } // namespace

    // Returns false, binding nothing, when the property is unknown or not marked translatable.
    bool Node::ApplyAttribute(core::StringView name, core::StringView key, core::Ref<ValueStore> context,
                              std::optional<TranslationArgument> count, core::Array<TranslationArgument> arguments,
                              core::StringView fallback)
    {
        const core::PropertyInfo* property = FindProperty(GetType(), name);
        if (property == nullptr || FindPropertyAttribute(*property, "translatable") == nullptr)
            return false;
        // Key and fallback arrive as views and are copied, because the source outlives this call;
        // the by-value parameters are moved in.
        TranslatedTextSource source{this,
                                    core::WideString(key),
                                    core::WideString(fallback),
                                    static_cast<core::Ref<ValueStore>&&>(context),
                                    static_cast<std::optional<TranslationArgument>&&>(count),
                                    static_cast<core::Array<TranslationArgument>&&>(arguments)};
        if (!BindProperty(name, core::Function<core::Variant()>(static_cast<TranslatedTextSource&&>(source))))
            return false;
        // Recorded only once the binding succeeded, so a refused bind leaves no translation source
        // behind.
        AddTranslationSource(core::StringView(property->name), key);
        return true;
    }
} // namespace gui
