// Nodes that share one cascade result through the style engine (one declaration store for every
// node of a cascade key) while their other inputs differ: the inherited font size, the widget kind
// and its reflected properties, and a later change to one of them.

#include "Fonts/FontSet.h"
#include "Gui/Node.h"
#include "Gui/Style/StyleEngine.h"
#include "Gui/Widgets/Buttons.h"
#include "TestGui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gui;
using guitest::Make;

namespace
{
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

    class Widget : public UIWidget
    {
    };

    template <class T>
    core::Ref<T> Add(Node* parent, const char* tag, std::initializer_list<const char*> classes)
    {
        core::Ref<T> w = Make<T>();
        w->SetTag(tag);
        for (const char* c : classes)
            w->AddClass(c);
        parent->AddChild(w.Get());
        return w;
    }

    class StyleApplySharing : public guitest::TestGui
    {
    protected:
        void SetUp() override
        {
            guitest::TestGui::SetUp();
            engine.SetFontSet(&fonts);
        }
        void Sheet(const char* text) { engine.SetThemeSheet(StyleSheet::Parse(text, "theme", nullptr)); }
        void Pass() { engine.Update(*root); }
        AnySizeFonts fonts;
        StyleEngine engine;
    };

    // Items alike but for their parent's font size: the em lengths and the inherited text size
    // follow each one's parent, for the widget kinds alike, also after one of them changes.
    TEST_F(StyleApplySharing, AlikeNodesFollowTheirOwnInheritedFontSize)
    {
        Sheet(".big { font-family: Known; font-size: 20px } .small { font-family: Known; font-size: 10px }"
              ".item { font-size: 150%; width: 2em; padding-top: 1em; border-top-style: solid; border-top-width: 0.5em;"
              " background-color: red; row-gap: 1em }");
        core::Ref<Widget> big = Add<Widget>(root.Get(), "panel", {"big"});
        core::Ref<Widget> small = Add<Widget>(root.Get(), "panel", {"small"});
        std::vector<core::Ref<Widget>> bigItems, smallItems;
        for (int i = 0; i < 4; ++i)
        {
            bigItems.push_back(Add<Widget>(big.Get(), "label", {"item"}));
            smallItems.push_back(Add<Widget>(small.Get(), "label", {"item"}));
        }
        Pass();
        auto expect = [](const Widget& w, f32 fontSize, const std::string& where) {
            EXPECT_EQ(w.GetTextStyle().fontSize, fontSize) << where;
            EXPECT_EQ(w.GetComputedStyle()->width.value, 2.0f * fontSize) << where;
            EXPECT_EQ(w.GetComputedStyle()->rowGapPx, fontSize) << where;
            EXPECT_EQ(w.GetPaddingPixels().top, fontSize) << where;
            EXPECT_EQ(w.GetBoxStyle()->borderWidths.top, 0.5f * fontSize) << where;
        };
        for (usize i = 0; i < 4; ++i)
        {
            expect(*bigItems[i], 30.0f, "big #" + std::to_string(i));
            expect(*smallItems[i], 15.0f, "small #" + std::to_string(i));
        }

        // One parent changes: its items follow, the others keep theirs.
        big->RemoveClass("big");
        big->AddClass("small");
        Pass();
        for (usize i = 0; i < 4; ++i)
        {
            expect(*bigItems[i], 15.0f, "moved #" + std::to_string(i));
            expect(*smallItems[i], 15.0f, "small again #" + std::to_string(i));
        }
        // One item changes: only it loses what the rule gave.
        smallItems[1]->RemoveClass("item");
        Pass();
        EXPECT_EQ(smallItems[1]->GetComputedStyle()->width.kind, Length::kAuto);
        EXPECT_EQ(smallItems[1]->GetBoxStyle()->borderWidths.top, 0.0f);
        expect(*smallItems[0], 15.0f, "kept");
        expect(*smallItems[2], 15.0f, "kept");
    }

    // One rule for two widget kinds: the property only a check box reflects lands on the check
    // boxes alone, and each kind keeps its own baseline for what the rule leaves out.
    TEST_F(StyleApplySharing, AWidgetKindsOwnReflectedPropertyStaysWithThatKind)
    {
        Sheet(".x { checked: true; width: 30px }");
        core::Ref<Widget> panel = Add<Widget>(root.Get(), "panel", {});
        std::vector<core::Ref<CheckBox>> boxes;
        std::vector<core::Ref<Widget>> plain;
        for (int i = 0; i < 3; ++i)
        {
            boxes.push_back(Add<CheckBox>(panel.Get(), "checkbox", {"x"}));
            plain.push_back(Add<Widget>(panel.Get(), "label", {"x"}));
        }
        Pass();
        for (usize i = 0; i < 3; ++i)
        {
            EXPECT_TRUE(boxes[i]->IsCheckedUntracked()) << i;
            EXPECT_EQ(boxes[i]->GetComputedStyle()->width.value, 30.0f) << i;
            EXPECT_EQ(plain[i]->GetComputedStyle()->width.value, 30.0f) << i;
            EXPECT_TRUE(plain[i]->GetStyledProperties().IsEmpty()) << i;
        }
        // One check box leaves the rule: it returns to unchecked, the others stay checked.
        boxes[0]->RemoveClass("x");
        Pass();
        EXPECT_FALSE(boxes[0]->IsCheckedUntracked());
        EXPECT_TRUE(boxes[1]->IsCheckedUntracked());
        EXPECT_TRUE(boxes[2]->IsCheckedUntracked());
        // Code unchecks another one: the style never takes it back.
        boxes[1]->SetChecked(false);
        boxes[1]->MarkStyleDirty(false);
        Pass();
        EXPECT_FALSE(boxes[1]->IsCheckedUntracked());
        EXPECT_TRUE(boxes[2]->IsCheckedUntracked());
    }
} // namespace
