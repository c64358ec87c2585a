#pragma once
// Style test helpers: a length context, declaration lists from text, a font set of one family and
// widgets with a tag and classes.

#include "Fonts/FontSet.h"
#include "Gui/Style/ApplyStyle.h"
#include "Gui/Style/StyleDeclarations.h"
#include "Gui/Node.h"
#include "TestGui.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace guitest
{
    // A 16 px root and font size in an 800 x 600 viewport.
    inline const gui::LengthContext kContext{16.0f, 16.0f, 800.0f, 600.0f, 0.0f, 0.0f};

    // A declaration list made from name and text pairs, each set as a stylesheet would.
    inline gui::StyleDeclarationList List(std::initializer_list<std::pair<const char*, const char*>> declarations)
    {
        gui::StyleDeclarationList list;
        for (const auto& [name, text] : declarations)
            list.SetFromText(name, text, false);
        return list;
    }

    // Serves any size of one family.
    class AnySizeFonts final : public fonts::FontSet
    {
    public:
        fonts::FontHandle* FindFont(core::StringView family, f32) override { return HasFamily(family) ? &handle : nullptr; }
        fonts::FontHandle* DefaultFont(f32) override { return &handle; }
        const assets::ImageBuffer* AtlasImage(core::StringView, f32) override { return nullptr; }
        const assets::ImageBuffer* AtlasImageOf(u64) override { return nullptr; }
        core::StringView DefaultFamily() const override { return "Known"; }
        bool HasFamily(core::StringView name) const override { return name == "Known"; }
        fonts::FontHandle handle;
    };

    inline std::string Str(core::StringView s) { return std::string(s.Data(), s.Size()); }

    // A widget whose classes a test sets directly.
    class Widget : public gui::UIWidget
    {
    public:
        void AddClass(const char* name) { m_classes.PushBack(core::WideString(name)); }
    };

    // A widget with the tag and classes, added under parent.
    inline core::Ref<Widget> Add(gui::Node* parent, const char* tag, std::initializer_list<const char*> classes = {})
    {
        core::Ref<Widget> w = Make<Widget>();
        w->SetTag(tag);
        for (const char* c : classes)
            w->AddClass(c);
        parent->AddChild(w.Get());
        return w;
    }
} // namespace guitest
