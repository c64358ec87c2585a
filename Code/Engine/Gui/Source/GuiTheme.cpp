// The GUI's theme: the built-in theme sheet and the user sheet importing the project's themes.
#include "Fonts/FontSet.h"
#include "GameGui/GuiSystem.h"
#include "GameGui/Theme.h"
#include "Gui/Style/StyleSheet.h"

namespace gamegui
{
    core::StringView GuiSystem::BuiltinThemeText() { return gamegui::BuiltinThemeText(); }

    // Keeps the given order and any duplicates but drops nil ids. An empty list still rebuilds the
    // user sheet, so clearing the themes also replaces the sheet made from the old ones.
    void GuiSystem::SetThemes(core::Span<const core::Guid> themes)
    {
        m_themes.Clear();
        for (const core::Guid& id : themes)
        {
            if (!id.IsNil())
                m_themes.PushBack(id);
        }
        RebuildUserSheet();
    }

    void GuiSystem::RebuildUserSheet()
    {
        const core::WideString text = UserSheetText(m_themes.AsSpan(), &m_allocator);
        m_styleEngine.SetUserSheet(gui::StyleSheet::Parse(text.View(), "game", nullptr));
        // Goes up with each installed user sheet, so a changed value means the sheet was replaced.
        ++m_userSheetGeneration;
    }

    void GuiSystem::RebuildThemeSheet()
    {
        fonts::FontSet* fonts = ActiveFontSet();
        // Without an active font set the theme text gets an empty family name, and the sheet is
        // still built.
        const core::StringView family = fonts != nullptr ? fonts->DefaultFamily() : core::StringView();
        const core::WideString text = ThemeSheetText(family, &m_allocator);
        m_styleEngine.SetThemeSheet(gui::StyleSheet::Parse(text.View(), "theme", nullptr));
    }
} // namespace gamegui
