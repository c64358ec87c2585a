// The engine's own loading screen: its column of logo, progress bar and status text, the logo
// only when it parses, and the built-in logo's size.

#include "GuiTestSupport.h"

#include "GameGui/LoadingScreen.h"
#include "Gui/Drawable.h"
#include "Gui/Node.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/Ranges.h"
#include "Gui/Widgets/TextWidgets.h"

#include <string>
#include <vector>

using namespace gamegui;

namespace
{
    std::string Text(core::StringView view) { return std::string(view.Data(), view.Size()); }

    // Lists the children in tree order, so one comparison checks both which parts exist and where
    // they stand. The cast is unchecked: each child of the given root must be a widget.
    std::vector<std::string> ChildIds(gui::Node& root)
    {
        std::vector<std::string> ids;
        for (u32 i = 0; i < root.GetChildCount(); ++i)
            ids.push_back(Text(static_cast<gui::UIWidget*>(root.GetChild(i))->GetId().View()));
        return ids;
    }

    // Returns the first attribute of that name. A missing attribute gives an empty string, the
    // same as one with an empty value. The node must be a widget, as the cast isn't checked.
    std::string Attribute(gui::Node* node, const char* name)
    {
        auto* widget = static_cast<gui::UIWidget*>(node);
        for (const gui::MarkupAttribute& attribute : widget->GetAttributes())
        {
            if (attribute.name.View() == core::StringView(name))
                return Text(attribute.value.View());
        }
        return std::string();
    }
} // namespace

TEST(LoadingScreenTest, TheBuiltInScreenIsACentredColumnOfLogoProgressAndStatus)
{
    LoadingScreenParts parts = LoadingScreen::Build(core::DefaultAllocator(), LoadingScreen::BuiltinLogo());
    ASSERT_TRUE(parts.root);
    gui::Node& root = *parts.root;
    EXPECT_EQ(Text(static_cast<gui::UIWidget&>(root).GetId().View()), "loading-screen");
    EXPECT_EQ(ChildIds(root), (std::vector<std::string>{"logo", "progress", "status"}));
    // Reads the attribute as written, not the style computed from it; the test on the overlays
    // layer checks the colour that results.
    EXPECT_EQ(Attribute(&root, "background-color"), "#0a0a0c");
    const gui::ComputedStyle& style = *root.GetComputedStyle();
    EXPECT_EQ(style.flexDirection, 1);
    EXPECT_EQ(style.justifyContent, 2);
    EXPECT_EQ(style.alignItems, 3);
    EXPECT_FLOAT_EQ(style.rowGapPx, 14.0f);

    gui::Node* logo = root.GetChild(0);
    EXPECT_NE(core::Cast<gui::Image>(static_cast<core::Object*>(logo)), nullptr);
    // The width follows from the height and the logo's own proportions: 72 * 931 / 200 = 335.16.
    // The intrinsic size checked below supplies the 931 and 200.
    EXPECT_NEAR(logo->GetComputedStyle()->width.value, 335.16f, 1e-3f);
    EXPECT_FLOAT_EQ(logo->GetComputedStyle()->height.value, 72.0f);
    EXPECT_FLOAT_EQ(logo->GetComputedStyle()->marginPx[3], 22.0f);
    auto* image = static_cast<gui::Image*>(logo);
    ASSERT_NE(image->GetDrawable(), nullptr);
    const gui::IntrinsicSize size = image->GetDrawable()->GetIntrinsicSize();
    EXPECT_FLOAT_EQ(size.width, 931.0f);
    EXPECT_FLOAT_EQ(size.height, 200.0f);

    // The progress pointer handed out is the bar inside the tree, not a second one, so a value set
    // through it changes the bar that is shown.
    ASSERT_EQ(static_cast<gui::Node*>(parts.progress), root.GetChild(1));
    EXPECT_FLOAT_EQ(parts.progress->GetComputedStyle()->width.value, 320.0f);
    EXPECT_FLOAT_EQ(parts.progress->GetComputedStyle()->height.value, 6.0f);
    EXPECT_DOUBLE_EQ(parts.progress->GetValue(), 0.0);
    // 2.0 lies above the range and is stored as 1.0, so a caller that overshoots gets a full bar.
    parts.progress->SetValue(2.0);
    EXPECT_DOUBLE_EQ(parts.progress->GetValue(), 1.0) << "the bar keeps to 0..1";

    auto* status = static_cast<gui::Label*>(root.GetChild(2));
    EXPECT_EQ(Text(status->GetText()), "Loading");
    EXPECT_EQ(Attribute(status, "font-size"), "13px");
    EXPECT_EQ(Attribute(status, "color"), "#9aa3b2");
}

TEST(LoadingScreenTest, ALogoThatIsEmptyOrDoesNotParseLeavesItOutSilently)
{
    guitest::LogLines log;
    // Two ways to have no usable logo: no text, and text that isn't an SVG. Both must give the
    // same two children in the same order.
    for (const char* logo : {"", "not an svg"})
    {
        LoadingScreenParts parts = LoadingScreen::Build(core::DefaultAllocator(), logo);
        ASSERT_TRUE(parts.root);
        EXPECT_EQ(ChildIds(*parts.root), (std::vector<std::string>{"progress", "status"})) << logo;
        // Without the logo the bar moves from child 1 to child 0, so code that drives it should
        // use this pointer and not an index.
        EXPECT_NE(parts.progress, nullptr);
    }
    // The recorder keeps records of any level, so even a debug line about the logo would fail
    // this.
    EXPECT_TRUE(log.lines.empty());
}

// On the overlays layer the screen covers the window in its near-black, and its status text is
// grey: the look set in code reaches the style the GUI draws, and a restyle keeps the column.
TEST(LoadingScreenTest, ItsBackgroundAndStatusTextAreTheirStyleOnTheOverlaysLayer)
{
    guitest::Engine engine;
    engine.registry.Start();
    LoadingScreenParts parts = LoadingScreen::Build(core::DefaultAllocator(), LoadingScreen::BuiltinLogo());
    ASSERT_TRUE(parts.root);
    engine.gui->AddOverlay(parts.root.Get());
    // Styles are resolved here. The overlays layer is a child of the main root, so preparing that
    // root at 800 x 600 reaches the loading screen too, and the checks below read the result.
    engine.gui->PrepareRoot(*engine.gui->MainSceneRoot(), {800.0f, 600.0f});

    const core::Color background = parts.root->GetBoxStyle()->background;
    // Traces #0a0a0c into the drawn style: 0x0a is 10 and 0x0c is 12, each divided by 255. Six
    // digits carry no alpha, so the colour is opaque.
    EXPECT_NEAR(background.r, 10.0f / 255.0f, 1e-3f);
    EXPECT_NEAR(background.g, 10.0f / 255.0f, 1e-3f);
    EXPECT_NEAR(background.b, 12.0f / 255.0f, 1e-3f);
    EXPECT_FLOAT_EQ(background.a, 1.0f);
    // Child 2 is the status only because the built-in logo parsed; without a logo it would be
    // child 1.
    auto* status = static_cast<gui::Label*>(parts.root->GetChild(2));
    const core::Color text = status->GetTextStyle().color;
    // From #9aa3b2: 0x9a is 154, and 154 / 255 is about 0.604.
    EXPECT_NEAR(text.r, 0x9a / 255.0f, 1e-3f);
    EXPECT_NEAR(text.g, 0xa3 / 255.0f, 1e-3f);
    EXPECT_NEAR(text.b, 0xb2 / 255.0f, 1e-3f);
    const gui::ComputedStyle& style = *parts.root->GetComputedStyle();
    // Direction and gap were set in code before the screen joined the tree. Resolving the styles
    // must not put them back to defaults.
    EXPECT_EQ(style.flexDirection, 1) << "the column outlives the restyle";
    EXPECT_FLOAT_EQ(style.rowGapPx, 14.0f);
    // The test's own reference keeps the screen alive past its removal; the layer only has to let
    // go of it.
    engine.gui->RemoveOverlay(parts.root.Get());
    EXPECT_EQ(engine.gui->OverlayCount(), 0u);
}
