// The GUI's fonts: the built-in font set, the project's default and UI fonts, and the retirement
// of replaced sets.
#include "Core/FileSystem/FileSystem.h"
#include "Core/Log.h"
#include "Fonts/FontResource.h"
#include "Fonts/FontSet.h"
#include "Fonts/FontSetTextService.h"
#include "Fonts/HarfBuzz.h"
#include "Fonts/TextShaper.h"
#include "GameGui/GuiResourceResolver.h"
#include "GameGui/GuiSystem.h"

#include "GameGui/GuiRenderer.h"
#include "Gui/SceneRoot.h"
#include "Render/Core/RenderSubsystem.h"

#include <utility>

namespace gamegui
{
    namespace
    {
        constexpr core::StringView kBuiltinFontPath = "Engine/Fonts/roboto/Roboto-Regular.ttf";
        constexpr core::StringView kBuiltinFamily = "Roboto";
    } // namespace

    // The project's set wins while it exists and the built-in set is the fallback. The pointer is
    // borrowed, and it is null while neither set has been stored, which is the state before
    // InitFonts has run.
    fonts::FontSet* GuiSystem::ActiveFontSet() const
    {
        return m_projectFontSet ? m_projectFontSet.Get() : m_builtinFontSet.Get();
    }

    // Fails when there is no file system, the file does not open, the file is empty, or the read
    // comes up short. A short read has already resized the array, so its contents count only when
    // this returns true.
    bool GuiSystem::ReadDataRootFile(core::StringView path, core::Array<u8>& bytes)
    {
        if (m_fileSystem == nullptr)
            return false;
        core::UniquePtr<core::Stream> stream = m_fileSystem->Open(path, core::FileMode::Read);
        if (stream.Get() == nullptr || !stream->IsOpen())
            return false;
        const i64 size = stream->Size();
        if (size < 1)
            return false;
        bytes.Resize(static_cast<usize>(size));
        return stream->Read(bytes.Data(), static_cast<u64>(size)) == static_cast<u64>(size);
    }

    // The style engine, the text service and the renderer's surface each receive the same raw
    // pointer, so this has to run after every change of either set and before the set they held is
    // destroyed. The text service is made on the first call and only repointed afterwards.
    void GuiSystem::ApplyActiveFontSet()
    {
        fonts::FontSet* active = ActiveFontSet();
        m_styleEngine.SetFontSet(active);
        if (m_textService)
            m_textService->SetFontSet(active);
        else
            m_textService = core::MakeUnique<fonts::FontSetTextService>(&m_allocator, active, &m_allocator);
        // The surface draws text with the same set the layout measured.
        if (m_renderer && m_renderer->Surface() != nullptr)
            m_renderer->Surface()->SetFontSet(active);
    }

    void GuiSystem::InitFonts()
    {
        fonts::InstallHarfBuzzShaper();
        fonts::InstallBidiLevelProvider();
        core::UniquePtr<fonts::TrueTypeFontSet> builtin = core::MakeUnique<fonts::TrueTypeFontSet>(&m_allocator, &m_allocator);
        bool baked = false;
        {
            core::Array<u8> bytes(&m_allocator);
            if (ReadDataRootFile(kBuiltinFontPath, bytes) &&
                builtin->AddFontData(kBuiltinFamily, bytes.AsSpan(), fonts::FontBakeSettings{}) == core::ErrorCode::Ok)
            {
                builtin->SetDefaultFamily(kBuiltinFamily);
                baked = true;
            }
            // The file's bytes go here; the set keeps what it baked.
        }
        if (!baked)
        {
            // An empty set names no family, so the theme keeps the style engine's own font.
            builtin->SetDefaultFamily(core::StringView());
            core::Log(core::LogLevel::Info, "GUI", "built-in font '{}' not in the data root: GUI text needs the project's fonts",
                      kBuiltinFontPath);
        }
        // The set is stored even when baking failed, so the fallback is then an empty set and not
        // a null pointer.
        m_builtinFontSet = std::move(builtin);
        ApplyActiveFontSet();
    }

    // Rebuilds the project's set only when the fonts differ from the current ones, because a
    // rebuild remeasures all GUI trees. The old set is retired, not destroyed, since earlier
    // frames may still use it.
    void GuiSystem::SetFonts(core::Ref<fonts::Font> defaultFont, core::Span<const core::Ref<fonts::Font>> fonts)
    {
        if (m_projectFontSet && defaultFont.Get() == m_defaultFont.Get())
        {
            // The index counts only non-null fonts, matching how m_fonts is filled below. With {A,
            // B} stored, {A, null, B} ends at index 2 and counts as the same, {A} ends at 1 and
            // rebuilds, and {B, A} fails on its first font because order matters.
            usize index = 0;
            bool same = true;
            for (const core::Ref<fonts::Font>& font : fonts)
            {
                if (font.Get() == nullptr)
                    continue;
                if (index >= m_fonts.Size() || m_fonts[index].Get() != font.Get())
                {
                    same = false;
                    break;
                }
                ++index;
            }
            if (same && index == m_fonts.Size())
                return;
        }
        m_defaultFont = std::move(defaultFont);
        m_fonts.Clear();
        for (const core::Ref<fonts::Font>& font : fonts)
        {
            if (font.Get() != nullptr)
                m_fonts.PushBack(font);
        }
        if (m_projectFontSet)
        {
            // The two retired arrays run in parallel: the frame at index i belongs to the set at
            // index i, so both must be pushed, moved and resized together. Moving the set out also
            // leaves the member empty, so without a new default font the built-in set becomes
            // active.
            m_retiredFontSets.PushBack(std::move(m_projectFontSet));
            m_retiredFontFrames.PushBack(m_frameIndex);
        }
        if (m_defaultFont.Get() != nullptr)
        {
            core::UniquePtr<fonts::BakedFontSet> set = core::MakeUnique<fonts::BakedFontSet>(&m_allocator, &m_allocator);
            set->AddFont(m_defaultFont.Get());
            set->SetDefaultFamily(m_defaultFont->Family());
            for (const core::Ref<fonts::Font>& font : m_fonts)
                set->AddFont(font.Get());
            m_projectFontSet = std::move(set);
        }
        else if (!m_fonts.IsEmpty())
            core::Log(core::LogLevel::Warning, "GUI", "{} GUI font(s) wait for a default font", static_cast<u64>(m_fonts.Size()));
        // The new set must be in place before the theme is rebuilt and the trees are measured
        // again, or they would pick up the old family and its metrics.
        ApplyActiveFontSet();
        RebuildThemeSheet();
        InvalidateMeasureOfEveryTree();
    }

    // The result is at least 1, even without a renderer: 3 frames in flight give 3, while 0 or 1
    // give 1.
    u32 GuiSystem::RetireFrames() const
    {
        const u32 inFlight = m_render != nullptr ? m_render->FramesInFlight() : 0;
        return inFlight > 1 ? inFlight : 1;
    }

    void GuiSystem::ReleaseRetired(u64 frameIndex)
    {
        // A set retired in frame F may still be read by text laid out before the next style pass
        // and by frames the device has not finished; both are over once F + keep has begun.
        const u64 keep = RetireFrames();
        usize kept = 0;
        for (usize i = 0; i < m_retiredFontSets.Size(); ++i)
        {
            // With keep at 2, a set retired in frame 10 survives frame 11 and is freed in frame
            // 12.
            if (frameIndex >= m_retiredFontFrames[i] + keep)
                m_retiredFontSets[i].Reset();
            else
            {
                // Survivors slide down in order, and the test avoids moving an element onto
                // itself.
                if (kept != i)
                {
                    m_retiredFontSets[kept] = std::move(m_retiredFontSets[i]);
                    m_retiredFontFrames[kept] = m_retiredFontFrames[i];
                }
                ++kept;
            }
        }
        m_retiredFontSets.Resize(kept);
        m_retiredFontFrames.Resize(kept);
        // Images and pictures are held for the same number of frames as font sets.
        if (m_resolver)
            m_resolver->ReleaseRetired(frameIndex, keep);
    }
} // namespace gamegui
