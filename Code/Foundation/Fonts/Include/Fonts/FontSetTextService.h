#pragma once
// The text service a vector drawing context reaches fonts through, over a FontSet: one text font
// (metrics, atlas face and shaper) per font handle, built on first use and rebuilt when the
// handle's face or atlas changes. The glyph image of a font is the set's atlas image of its handle.

#include "Core/Containers/HashMap.h"
#include "Core/Memory/Allocator.h"
#include "VectorGraphics/TextService.h"

namespace fonts
{
    class FontSet;
    struct FontHandle;

    class FontSetTextService final : public vg::TextService
    {
    public:
        // The set is not owned and may be null (no text is drawn).
        explicit FontSetTextService(FontSet* set, core::Allocator* allocator = nullptr);
        ~FontSetTextService() override;
        FontSetTextService(const FontSetTextService&) = delete;
        FontSetTextService& operator=(const FontSetTextService&) = delete;

        // Another set drops every text font made for the old one.
        void SetFontSet(FontSet* set);
        FontSet* GetFontSet() const { return m_set; }

        const vg::TextFont* DefaultFont(f32 size) override;
        const assets::ImageBuffer* FindById(const vg::TextFont* font) override;
        // The text font of a handle (null for a null handle or one without face or atlas).
        const vg::TextFont* FontOf(FontHandle* handle);
        const vg::TextFont* FontOfHandle(const void* handle) override
        {
            return FontOf(static_cast<FontHandle*>(const_cast<void*>(handle)));
        }
        usize FontCount() const { return m_fonts.Size(); }
        // Counts the set changes: every change drops the fonts and may replace the atlases.
        u64 Generation() const override { return m_generation; }

    private:
        struct Entry;
        FontSet* m_set;
        core::Allocator* m_allocator;
        core::HashMap<u64, core::UniquePtr<Entry>> m_fonts;
        u64 m_generation = 0;
    };
} // namespace fonts
