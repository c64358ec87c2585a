#pragma once
// The headless harness of the widget tests: a root of a given size in its own Gui, a stepped
// clock through Gui::Update, input through the context's entry points, DejaVu Sans through a
// FontSetTextService behind a vector context, drawing into the CPU rasteriser with its golden
// compare, and the recording canvas's log.

#include "TestGui.h"

#include "Fonts/FontSet.h"
#include "Fonts/FontSetTextService.h"
#include "Gui/DrawContext.h"
#include "Gui/GuiContext.h"
#include "Gui/KeyChord.h"
#include "Gui/RecordingCanvas.h"
#include "Gui/SceneRoot.h"
#include "VectorGraphics/ImageSourceCache.h"
#include "VectorGraphics/VGContext.h"

#include "Rasteriser.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace guitest
{
    // A root that answers the font set and the image source of the harness.
    class HarnessRoot final : public gui::SceneRoot
    {
    public:
        explicit HarnessRoot(core::Ref<gui::Gui>&& gui) : gui::SceneRoot(static_cast<core::Ref<gui::Gui>&&>(gui)) {}
        gui::FontSet* GetFontSet() override { return fonts; }
        gui::ImageSourceCache* GetImageSourceCache() override { return images; }

        fonts::FontSet* fonts = nullptr;
        vg::ImageSourceCache* images = nullptr;
    };

    // Resolves nothing: pictures come only from SVG data URLs.
    class NoImages final : public vg::ImageSourceCache
    {
    public:
        const assets::ImageBuffer* ResolveImage(core::StringView) override { return nullptr; }
        bool ResolveText(core::StringView, core::WideString&) override { return false; }
        vg::VectorPicture* ResolvePicture(core::StringView) override { return nullptr; }
    };

    class GuiHarness
    {
    public:
        static constexpr u32 kLeftAlt = 111;
        static constexpr u32 kEnter = 1, kSpace = 5, kLeft = 12, kRight = 13, kUp = 14, kDown = 15;

        GuiHarness(f32 width, f32 height)
        {
            gui = Make<gui::Gui>();
            core::Ref<gui::Gui> handed = gui;
            root = Make<HarnessRoot>(static_cast<core::Ref<gui::Gui>&&>(handed));
            root->images = &images;
            root->SetViewportSize(width, height);
            FixedSize(root.Get(), width, height);
            gui->SetActiveRoot(root.Get());
            size = {width, height};
        }
        ~GuiHarness()
        {
            root.Reset();
            gui.Reset();
        }
        GuiHarness(const GuiHarness&) = delete;
        GuiHarness& operator=(const GuiHarness&) = delete;

        gui::GuiContext* Context() { return root->GetContext(); }

        // ---- the clock ----
        // One frame of the given length.
        void Step(f64 seconds) { gui->Update(static_cast<i64>(std::llround(seconds * 1e9))); }
        // Frames of `frame` seconds until `seconds` have passed (the last one shorter).
        void Advance(f64 seconds, f64 frame)
        {
            i64 left = static_cast<i64>(std::llround(seconds * 1e9));
            const i64 step = static_cast<i64>(std::llround(frame * 1e9));
            while (left > 0)
            {
                const i64 dt = left < step ? left : step;
                gui->Update(dt);
                left -= dt;
            }
        }
        // Brings style-free layout up to date (Update lays out too).
        void Layout() { root->LayoutPass(); }

        // ---- input, in root coordinates ----
        bool Move(gui::Float2 p) { return Context()->PointerMove(p, 0); }
        bool Press(gui::Float2 p, i32 button = 0) { return Context()->PointerDown(p, button, 0); }
        bool Release(gui::Float2 p, i32 button = 0) { return Context()->PointerUp(p, button, 0); }
        bool Click(gui::Float2 p)
        {
            Move(p);
            Press(p);
            return Release(p);
        }
        bool Key(u32 key, u32 modifiers = 0)
        {
            const bool down = Context()->KeyDown(key, modifiers);
            Context()->KeyUp(key, modifiers);
            return down;
        }
        // Alt goes down, the letter is typed with Alt held, Alt comes up.
        bool AltLetter(char letter)
        {
            Context()->KeyDown(kLeftAlt, gui::GuiKeyModifier::kAlt);
            const bool taken = Key(gui::GuiKey::kLetters[letter - 'a'], gui::GuiKeyModifier::kAlt);
            Context()->KeyUp(kLeftAlt, 0);
            return taken;
        }
        // The centre of a node in root coordinates.
        static gui::Float2 Centre(gui::Node* node)
        {
            const gui::Float2 s = node->GetSize();
            return node->LocalToScreen({s.x * 0.5f, s.y * 0.5f});
        }

        // ---- fonts ----
        // Loads DejaVu Sans from the system font folder once; false when the build found none.
        bool LoadFont()
        {
#ifdef GUI_TEST_FONT
            if (root->fonts != nullptr)
                return true;
            std::ifstream file(GUI_TEST_FONT, std::ios::binary);
            fontBytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            if (fontBytes.empty() ||
                fontSet.AddFontData("DejaVu Sans", core::Span<const u8>(fontBytes.data(), fontBytes.size()),
                                    fonts::FontBakeSettings()) != core::ErrorCode::Ok)
                return false;
            root->fonts = &fontSet;
            return true;
#else
            return false;
#endif
        }
        fonts::FontHandle* Font(f32 pixels) { return root->fonts != nullptr ? fontSet.FindFont("DejaVu Sans", pixels) : nullptr; }

        // ---- drawing ----
        // Lays out and draws the root into a fresh vector context, then rasterises it over the
        // background on the CPU.
        vgtest::Rasteriser Render(core::Color background)
        {
            root->LayoutPass();
            fonts::FontSetTextService service(root->fonts);
            vg::VGContext canvas(&service);
            canvas.SetBoxShader(false);
            canvas.BeginFrame();
            gui::DrawContext dc(&canvas, 1.0f);
            root->Draw(&dc);
            canvas.FlushBatch();
            vgtest::Rasteriser image(static_cast<i32>(size.x), static_cast<i32>(size.y), background);
            image.Draw(canvas);
            return image;
        }
        // The recording canvas's log of one draw of the root.
        std::string RecordLog()
        {
            root->LayoutPass();
            gui::RecordingCanvas canvas({0, 0, size.x, size.y});
            root->Draw(&canvas);
            return Str(canvas.Log());
        }
        // Compares text with a golden file under the test data folder (GUI_UPDATE_GOLDEN=1 rewrites it).
        static ::testing::AssertionResult MatchesGoldenText(const std::string& name, const std::string& text)
        {
            const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/" + name;
            if (const char* update = std::getenv("GUI_UPDATE_GOLDEN"); update != nullptr && update[0] == '1')
            {
                std::ofstream out(path, std::ios::binary);
                out << text;
            }
            std::ifstream in(path, std::ios::binary);
            if (!in.good())
                return ::testing::AssertionFailure() << "no golden " << path;
            std::stringstream golden;
            golden << in.rdbuf();
            if (golden.str() == text)
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << path << " differs:\n" << text;
        }

        core::Ref<gui::Gui> gui;
        core::Ref<HarnessRoot> root;
        NoImages images;
        fonts::TrueTypeFontSet fontSet;
        std::vector<u8> fontBytes;
        gui::Float2 size;
    };
} // namespace guitest
