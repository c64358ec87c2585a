/*
 * Builds two small node trees, lays them out, draws them onto a recording canvas and compares the
 * text log with a stored file. The drawing is thereby checked as a list of canvas calls, with no
 * renderer involved. Each test must set the viewport and run the layout before it draws, since the
 * log holds the resulting positions. Setting GUI_UPDATE_GOLDEN to a value starting with 1 writes
 * the stored file anew from the current output before it is read.
 */
#include "TestGui.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace gui;
using namespace guitest;

namespace
{
    // A headless sample: a row of two boxes, then a clipped translucent panel with a child.
    void BuildSample(SceneRoot* root, core::Array<core::Ref<Node>>* keep)
    {
        // Hands back a raw pointer for styling, while keep holds a reference to the node for the
        // length of the test. The order of the add calls is the order in keep.
        auto add = [keep](Node* parent) {
            core::Ref<Node> n = Make<Node>();
            parent->AddChild(n.Get());
            keep->PushBack(n);
            return n.Get();
        };
        // The host gives the root its size as style, as the game GUI does.
        FixedSize(root, 200, 120);
        Node* row = add(root);
        Style(row, [](ComputedStyle& s) {
            s.flexDirection = 0;
            s.columnGapPx = 10;
            s.height = Length::Px(40);
        });
        row->SetPadding({5, 5, 5, 5});
        Node* a = add(row);
        Style(a, [](ComputedStyle& s) { s.width = Length::Px(60); });
        a->SetBoxStyle(BoxStyle(core::Color(1, 0, 0, 1), 0, 0, 0, 0), false);
        Node* b = add(row);
        // Takes the width left in the row after the 60 px of the first box, the 10 px gap and the
        // padding.
        Style(b, [](ComputedStyle& s) { s.flexGrow = 1; });
        b->SetBoxStyle(BoxStyle(core::Color(0, 0, 1, 1), 3, 3, 3, 3), false);

        Node* panel = add(root);
        Style(panel, [](ComputedStyle& s) {
            s.height = Length::Px(50);
            s.overflowX = 1;
            s.overflowY = 1;
        });
        // The panel has its own box and a child, so the log also pins down how opacity is applied
        // to a subtree.
        panel->SetOpacity(0.5f);
        panel->SetBoxStyle(BoxStyle(core::Color(0, 1, 0, 1), 6, 6, 6, 6), false);
        Node* inner = add(panel);
        Style(inner, [](ComputedStyle& s) {
            // Wider than the 200 px root on purpose, so the panel's clip has something to cut off.
            s.width = Length::Px(300);
            s.height = Length::Px(20);
        });
        inner->SetBoxStyle(BoxStyle(core::Color(1, 1, 1, 1), 0, 0, 0, 0), false);
    }
} // namespace

TEST(Golden, SampleTreeCanvasLog)
{
    core::Ref<Gui> g = Make<Gui>();
    // The root takes its reference by move. Moving from this second one leaves g valid, and the
    // cast does the work of std::move.
    core::Ref<Gui> handed = g;
    core::Ref<SceneRoot> root = Make<SceneRoot>(static_cast<core::Ref<Gui>&&>(handed));
    core::Array<core::Ref<Node>> keep;
    BuildSample(root.Get(), &keep);
    root->SetViewportSize(200, 120);
    root->LayoutPass();
    RecordingCanvas canvas({0, 0, 200, 120});
    root->Draw(&canvas);
    std::string log = Str(canvas.Log());

    const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/SampleTreeCanvas.txt";
    // In this mode the comparison below reads back what was just written and so passes. The
    // changed file itself then has to be checked by eye.
    if (const char* update = std::getenv("GUI_UPDATE_GOLDEN"); update != nullptr && update[0] == '1')
    {
        // Binary mode on both the writing and the reading side keeps line endings untouched, so
        // the comparison is byte for byte. The stream closes at the end of the block, which
        // flushes it before the file is read.
        std::ofstream out(path, std::ios::binary);
        out << log;
    }
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened ends the test here with its path, rather than as a mismatch
    // against empty text.
    ASSERT_TRUE(in.good()) << path;
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(log, golden.str());
}

namespace
{
    // A scrolled list with its scroll bar beside a two-column grid, with the layout debug overlay.
    void BuildWidgetBase(SceneRoot* root, core::Array<core::Ref<Node>>* keep)
    {
        auto add = [keep](Node* parent) {
            core::Ref<Node> n = Make<Node>();
            parent->AddChild(n.Get());
            keep->PushBack(n);
            return n.Get();
        };
        FixedSize(root, 240, 120);
        Style(root, [](ComputedStyle& s) {
            s.flexDirection = 0;
            s.columnGapPx = 10;
        });
        // Must stay the first node added, because the test scrolls it as keep[0].
        Node* list = add(root);
        Style(list, [](ComputedStyle& s) {
            s.width = Length::Px(100);
            s.height = Length::Px(100);
            s.overflowY = 2;
            s.alignItems = 4;
        });
        list->SetPadding({4, 4, 4, 4});
        // Six rows of 30 px ask for 180 px inside a list 100 px high, which leaves content to
        // scroll.
        for (int i = 0; i < 6; ++i)
        {
            Node* row = add(list);
            Style(row, [](ComputedStyle& s) { s.height = Length::Px(30); });
            row->SetBoxStyle(BoxStyle(core::Color(0.2f * f32(i), 0.5f, 1.0f, 1.0f), 0, 0, 0, 0), false);
        }
        Node* grid = add(root);
        Style(grid, [](ComputedStyle& s) {
            s.display = 1;
            s.width = Length::Px(120);
            s.columnGapPx = 4;
            s.rowGapPx = 4;
            s.gridTemplateColumns.PushBack(GridTrack{Length::Px(40), Length::Px(40), 0.0f});
            // The flexible column gets what remains: 120 - 40 - 4 = 76 px.
            s.gridTemplateColumns.PushBack(GridTrack{Length::Px(0), Length::Auto(), 1.0f});
            s.justifyItems = 4;
        });
        for (int i = 0; i < 3; ++i)
        {
            Node* cell = add(grid);
            Style(cell, [i](ComputedStyle& s) {
                s.height = Length::Px(20);
                s.marginPx[1] = 2;
                if (i == 2)
                    s.gridColumn = {1, 2};
            });
            cell->SetBoxStyle(BoxStyle(core::Color(1.0f, 0.8f, 0.2f * f32(i), 1.0f), 2, 2, 2, 2), false);
        }
    }
} // namespace

TEST(Golden, WidgetBaseCanvasLog)
{
    core::Ref<Gui> g = Make<Gui>();
    core::Ref<Gui> handed = g;
    core::Ref<SceneRoot> root = Make<SceneRoot>(static_cast<core::Ref<Gui>&&>(handed));
    core::Array<core::Ref<Node>> keep;
    BuildWidgetBase(root.Get(), &keep);
    root->SetViewportSize(240, 120);
    root->LayoutPass();
    // Shifts the list by one and a quarter rows, so the clip cuts through a row. The list gets its
    // size from the pass before, and the second pass lays it out with the offset in place.
    keep[0]->SetScrollOffset({0, 37.5f});
    root->LayoutPass();
    const bool flags[9] = {true, true, true, true, false, false, false, false, false};
    root->SetDebugFlags(flags);
    RecordingCanvas canvas({0, 0, 240, 120});
    root->Draw(&canvas);
    std::string log = Str(canvas.Log());

    const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/WidgetBaseCanvas.txt";
    if (const char* update = std::getenv("GUI_UPDATE_GOLDEN"); update != nullptr && update[0] == '1')
    {
        std::ofstream out(path, std::ios::binary);
        out << log;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << path;
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(log, golden.str());
}
