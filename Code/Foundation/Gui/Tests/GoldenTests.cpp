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
        Style(b, [](ComputedStyle& s) { s.flexGrow = 1; });
        b->SetBoxStyle(BoxStyle(core::Color(0, 0, 1, 1), 3, 3, 3, 3), false);

        Node* panel = add(root);
        Style(panel, [](ComputedStyle& s) {
            s.height = Length::Px(50);
            s.overflowX = 1;
            s.overflowY = 1;
        });
        panel->SetOpacity(0.5f);
        panel->SetBoxStyle(BoxStyle(core::Color(0, 1, 0, 1), 6, 6, 6, 6), false);
        Node* inner = add(panel);
        Style(inner, [](ComputedStyle& s) {
            s.width = Length::Px(300);
            s.height = Length::Px(20);
        });
        inner->SetBoxStyle(BoxStyle(core::Color(1, 1, 1, 1), 0, 0, 0, 0), false);
    }
} // namespace

TEST(Golden, SampleTreeCanvasLog)
{
    core::Ref<Gui> g = Make<Gui>();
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
