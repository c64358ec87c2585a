// Game screens of 100, 1,000 and 10,000 widgets (panels of 24 labels, buttons, bars and check
// boxes, 8 panels a row on a 1280 x 720 target; the 10,000-widget screen runs far below the
// target's bottom) under a 60-rule style sheet, drawn by the GUI subsystem on the CPU Vulkan driver
// (lavapipe, validation off): each frame changes one label's text and moves the hover to another
// button, then BeginFrame (restyle, layout), the render subsystem's DrawOverlays (the screen
// overlay records, uploads and draws in the overlay pass) and the submit. The wait for the
// device's fence is left out of the time. The peer is a straightforward immediate-mode GUI drawing
// the same screen every frame: each widget's look (its rules matched once by class when the screen
// is built, for the widget plain and hovered) kept beside it, positions from the grid formula, panels
// wholly below the target skipped (as ours culls them), and the same
// boxes, borders, marks and texts as the built-in theme's widgets drawn straight into a draw
// surface of its own (its own context, renderer and buffer slots on the same device and font set,
// so that neither side's frame disturbs what the other keeps between its frames) and recorded in
// the same kind of overlay pass. The two alternate within
// one benchmark (the machine's speed drifts, so alternating frames share its spells); counters
// give each side's median in milliseconds and the ratio reference / ours (above 1 means ours is
// faster):
// - GuiFrameSteadyPaired/N: frames of the N-widget screen after it was built and drawn once.
// - GuiFrameCold: our build of the 1,000-widget screen from its markup and sheet and its first
//   frame, with the build's cost per widget (no peer: the reference has nothing to build).
// The two images of one frame are read back once and compared: "differing" is the fraction of
// pixels whose channels differ by more than 48; above 1% the benchmark fails. "ours_begin_warm_ms"
// is our change and BeginFrame run back to back with warm caches, in the same run: the frames'
// ours_begin_ms is the same work right after the fence wait; ours_change_ms is the label's new
// text and the hover's move alone. The screen's sheet turns off the built-in theme's hover fade of
// the buttons, as the reference shows the hovered button's opacity at once: both sides do the same
// work. With GUI_BENCH_FADE set the fade stays on, to see what the fades cost. GUI_BENCH_CHANGES
// names the changes each frame makes on both sides ("text", "hover", "none"; both when unset), to
// see what each costs alone.

#include "GameGui/GuiAssets.h"
#include "GameGui/GuiRenderer.h"
#include "GameGui/GuiSystem.h"

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Runtime/SubsystemRegistry.h"
#include "Gui/GuiContext.h"
#include "Gui/SceneRoot.h"
#include "Gui/Style/StyleSheet.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Input/Input.h"
#include "Render/Core/RenderSubsystem.h"
#include "Render/Core/ScreenOverlay.h"
#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "RhiTesting/TestDevice.h"
#include "Scene/SceneSubsystem.h"
#include "VectorGraphics/Path.h"
#include "GuiGpu/VGSurface.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    constexpr u32 kWidth = 1280, kHeight = 720;
    constexpr u32 kFormat = static_cast<u32>(rhi::TextureFormat::RGBA8Unorm);
    // Panels of 160 x 144, 8 a row, each 4 x 6 widgets of 36 x 20 (4 px padding, 2 px column and 3 px
    // row gaps); the target shows 5 rows of them.
    constexpr int kColumns = 8, kPerPanel = 24;
    constexpr f32 kPanelWidth = 160.0f, kPanelHeight = 144.0f, kPad = 4.0f;
    constexpr f32 kCellWidth = 36.0f, kCellHeight = 20.0f, kColumnGap = 2.0f, kRowGap = 3.0f;
    constexpr f32 kFontSize = 10.0f;
    constexpr int kTextColours = 47;

    double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    double Since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

    std::string Hex(u32 rgb)
    {
        char text[8];
        std::snprintf(text, sizeof text, "#%06x", rgb & 0xffffffu);
        return text;
    }

    core::Color ColourOf(u32 rgb)
    {
        return core::Color(static_cast<f32>((rgb >> 16) & 255u) / 255.0f, static_cast<f32>((rgb >> 8) & 255u) / 255.0f,
                           static_cast<f32>(rgb & 255u) / 255.0f, 1.0f);
    }

    // One rule of the sheet: the classes a widget needs (and the hover), what it sets (0: nothing;
    // colours as 0x1rrggbb so black can be set), and the layout text only our sheet needs.
    struct Rule
    {
        std::vector<std::string> classes;
        bool hover = false;
        u32 background = 0;
        u32 color = 0;
        f32 radius = -1.0f;
        std::string layout;
    };

    std::vector<Rule> MakeRules()
    {
        std::vector<Rule> rules;
        auto add = [&](std::vector<std::string> classes, bool hover, u32 background, u32 color, f32 radius, std::string layout) {
            rules.push_back(Rule{std::move(classes), hover, background, color, radius, std::move(layout)});
        };
        add({"screen"}, false, 0x1101418u, 0, -1.0f,
            "width: 1280px; height: 720px; flex-direction: row; flex-wrap: wrap; align-content: flex-start; "
            "align-items: flex-start; padding: 0px; margin: 0px;");
        add({"panel"}, false, 0x1202a3au, 0, -1.0f,
            "width: 160px; height: 144px; padding: 4px; margin: 0px; flex-direction: row; flex-wrap: wrap; "
            "align-content: flex-start; align-items: flex-start; column-gap: 2px; row-gap: 3px; flex-shrink: 0;");
        const u32 panelColours[4] = {0x1243048u, 0x1302838u, 0x1283828u, 0x1383024u};
        for (int i = 0; i < 4; ++i)
            add({"p" + std::to_string(i)}, false, panelColours[i], 0, -1.0f, "");
        add({"w"}, false, 0, 0x1e0e0e0u, 0.0f,
            "width: 36px; height: 20px; min-width: 0px; min-height: 0px; margin: 0px; padding: 0px; border-width: 0px; "
            "flex-shrink: 0; font-size: 10px;");
        add({"k-label"}, false, 0, 0, -1.0f, "");
        add({"k-button"}, false, 0x1406090u, 0x1ffffffu, 3.0f, "");
        add({"k-bar"}, false, 0x1181818u, 0, -1.0f, "");
        add({"k-check"}, false, 0x1303030u, 0, -1.0f, "");
        add({"k-button"}, true, 0x160a0e0u, 0, -1.0f, "");
        add({"k-check"}, true, 0x1505050u, 0, -1.0f, "");
        for (int i = 0; i < kTextColours; ++i)
        {
            const u32 rgb = 0x1000000u | (static_cast<u32>(128 + (i * 37) % 128) << 16) |
                            (static_cast<u32>(128 + (i * 59) % 128) << 8) | static_cast<u32>(128 + (i * 83) % 128);
            add({"c" + std::to_string(i)}, false, 0, rgb, -1.0f, "");
        }
        return rules;
    }

    std::string SheetText(const std::vector<Rule>& rules)
    {
        std::string text;
        for (const Rule& rule : rules)
        {
            for (const std::string& name : rule.classes)
                text += "." + name;
            if (rule.hover)
                text += ":hover";
            text += " { " + rule.layout;
            if (rule.background != 0)
                text += " background-color: " + Hex(rule.background) + ";";
            if (rule.color != 0)
                text += " color: " + Hex(rule.color) + ";";
            if (rule.radius >= 0.0f)
                text += " border-radius: " + std::to_string(static_cast<int>(rule.radius)) + "px;";
            text += " }\n";
        }
        return text;
    }

    enum class Kind
    {
        Panel,
        Label,
        Button,
        Bar,
        Check
    };

    // One widget of the screen as both sides build it.
    struct Widget
    {
        Kind kind = Kind::Panel;
        int panel = 0;
        int slot = -1;
        std::vector<std::string> classes;
        std::string text;
        f32 value = 0.0f;
        bool checked = false;
    };

    // A screen of `panels` panels and their widgets.
    std::vector<Widget> MakeWidgets(int panels)
    {
        std::vector<Widget> widgets;
        widgets.reserve(static_cast<usize>(panels * (kPerPanel + 1)));
        for (int p = 0; p < panels; ++p)
        {
            Widget panel;
            panel.panel = p;
            panel.classes = {"panel", "p" + std::to_string(p % 4)};
            widgets.push_back(panel);
            for (int s = 0; s < kPerPanel; ++s)
            {
                const int n = p * kPerPanel + s;
                Widget w;
                w.panel = p;
                w.slot = s;
                w.kind = static_cast<Kind>(1 + s % 4);
                const char* kinds[] = {"", "k-label", "k-button", "k-bar", "k-check"};
                w.classes = {"w", kinds[static_cast<int>(w.kind)], "c" + std::to_string(n % kTextColours)};
                if (w.kind == Kind::Label)
                    w.text = "L" + std::to_string(n);
                else if (w.kind == Kind::Button)
                    w.text = "B" + std::to_string(n % 100);
                else if (w.kind == Kind::Check)
                {
                    w.text = "C";
                    w.checked = n % 3 == 0;
                }
                else
                    w.value = static_cast<f32>((n * 7) % 11) / 10.0f;
                widgets.push_back(w);
            }
        }
        return widgets;
    }

    std::string Markup(const std::vector<Widget>& widgets)
    {
        std::string text = "<Panel id=\"screen\" class=\"screen\">";
        bool open = false;
        for (const Widget& w : widgets)
        {
            std::string classes;
            for (const std::string& name : w.classes)
                classes += (classes.empty() ? "" : " ") + name;
            switch (w.kind)
            {
            case Kind::Panel:
                text += open ? "</Panel>" : "";
                text += "<Panel class=\"" + classes + "\">";
                open = true;
                break;
            case Kind::Label: text += "<Label class=\"" + classes + "\" text=\"" + w.text + "\"/>"; break;
            case Kind::Button: text += "<Button class=\"" + classes + "\" text=\"" + w.text + "\"/>"; break;
            case Kind::Bar: text += "<ProgressBar class=\"" + classes + "\" value=\"" + std::to_string(w.value) + "\"/>"; break;
            case Kind::Check:
                text += "<CheckBox class=\"" + classes + "\" text=\"" + w.text + "\" checked=\"" + (w.checked ? "true" : "false") + "\"/>";
                break;
            }
        }
        text += open ? "</Panel></Panel>" : "</Panel>";
        return text;
    }

    // The device, the target and the frame's encoder and fence, as the VG GPU benchmark opens them.
    struct Gpu : rhitesting::TestDevice
    {
        rhi::Texture* target = nullptr;
        rhi::TextureView* view = nullptr;
        bool targetReady = false;

        bool Open()
        {
            if (!OpenVulkan(false))
                return false;
            rhi::TextureDesc desc = rhi::TextureDesc::RenderTarget2D(rhi::TextureFormat::RGBA8Unorm, kWidth, kHeight, 1,
                                                                     "GUI frame benchmark target");
            desc.usage = rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc;
            return rhitesting::MakeTarget(device, desc, target, view);
        }

        // Clears the target (the overlay pass loads it), leaving it ready to render to.
        void Clear(rhi::CommandEncoder* encoder)
        {
            encoder->textureBarrier(target, targetReady ? rhi::ResourceState::RenderTarget : rhi::ResourceState::Undefined,
                                    rhi::ResourceState::RenderTarget);
            targetReady = true;
            rhi::RenderPassDesc pass;
            pass.colorAttachmentCount = 1;
            pass.colorAttachments[0].view = view;
            pass.colorAttachments[0].loadOp = rhi::LoadOp::Clear;
            pass.colorAttachments[0].storeOp = rhi::StoreOp::Store;
            if (rhi::RenderPassEncoder* clear = encoder->beginRenderPass(pass))
                clear->End();
        }

        std::vector<u8> Read() { return ReadTexture(target, 0, kWidth, kHeight, rhi::ResourceState::RenderTarget); }

        ~Gpu()
        {
            if (device == nullptr)
                return;
            device->WaitIdle();
            rhitesting::DestroyTarget(device, target, view);
        }
    };

    // The built-in theme's looks the peer draws as well: the progress bar's track and fill (rounded
    // to half their height), the check box's 20 px box (a 2 px outline rounded by 3 px) and tick,
    // the gap between a check box's box and its text, and the hovered button's opacity.
    constexpr u32 kTrack = 0x2b2f37u, kFill = 0x4a90d9u, kBoxOutline = 0x8a93a2u, kMark = 0x4a90d9u;
    constexpr f32 kIndicator = 20.0f, kIndicatorGap = 6.0f, kHoverOpacity = 0.9f;

    // The immediate-mode peer: a flat widget list and the rule table, drawn every frame as a
    // screen overlay of its own render subsystem into its own surface.
    class Reference final : public render::ScreenOverlay
    {
    public:
        Reference(vg::VGSurface* surface, int panels) : m_surface(surface), m_panels(panels) {}

        void Build()
        {
            m_rules = MakeRules();
            m_widgets = MakeWidgets(m_panels);
            // The rules matched once per widget, plain and hovered: the classes never change.
            m_looks.assign(m_widgets.size() * 2, Look{});
            for (usize i = 0; i < m_widgets.size(); ++i)
                for (int hovered = 0; hovered < 2; ++hovered)
                {
                    Look& look = m_looks[i * 2 + static_cast<usize>(hovered)];
                    for (const Rule& rule : m_rules)
                    {
                        bool matches = !rule.hover || hovered == 1;
                        for (usize c = 0; matches && c < rule.classes.size(); ++c)
                            matches = std::find(m_widgets[i].classes.begin(), m_widgets[i].classes.end(), rule.classes[c]) !=
                                      m_widgets[i].classes.end();
                        if (!matches)
                            continue;
                        look.background = rule.background != 0 ? rule.background : look.background;
                        look.color = rule.color != 0 ? rule.color : look.color;
                        look.radius = rule.radius >= 0.0f ? rule.radius : look.radius;
                    }
                }
        }
        void SetText(usize widget, std::string text) { m_widgets[widget].text = std::move(text); }
        void SetHover(usize widget) { m_hover = widget; }

        i32 Order() const override { return 10; }
        void Prepare(rhi::CommandEncoder* encoder, const render::OverlayTarget& target) override
        {
            vg::VGTargetDesc desc;
            desc.width = target.width;
            desc.height = target.height;
            desc.colorFormat = target.format;
            desc.stencilFormat = target.depthFormat;
            desc.frameIndex = static_cast<u32>(target.frameIndex);
            m_frame = m_surface->PrepareWith([](vg::VGContext& context, void* user) { static_cast<Reference*>(user)->Draw(context); },
                                             this, desc, encoder);
        }
        void Draw(rhi::RenderPassEncoder* pass, const render::OverlayTarget&) override { m_surface->Record(pass, m_frame); }

    private:
        void Text(vg::VGContext& context, const vg::TextFont* font, const std::string& text, const core::Rectangle& rect,
                  i32 horizontal, core::Color color)
        {
            if (font != nullptr && !text.empty())
                context.DrawTextAligned(core::StringView(text.data(), text.size()), font, rect, horizontal, 1, color);
        }

        void Draw(vg::VGContext& context)
        {
            const vg::TextFont* font = context.TextService() != nullptr ? context.TextService()->DefaultFont(kFontSize) : nullptr;
            const Rule* screen = &m_rules[0];
            context.FillRect(core::Rectangle(0.0f, 0.0f, static_cast<f32>(kWidth), static_cast<f32>(kHeight)),
                             ColourOf(screen->background));
            for (usize i = 0; i < m_widgets.size(); ++i)
            {
                const Widget& w = m_widgets[i];
                const f32 px = static_cast<f32>(w.panel % kColumns) * kPanelWidth;
                const f32 py = static_cast<f32>(w.panel / kColumns) * kPanelHeight;
                // A panel below the target is not drawn, nor are its widgets.
                if (py >= static_cast<f32>(kHeight))
                    break;
                const Look& look = m_looks[i * 2 + (i == m_hover ? 1 : 0)];
                const u32 background = look.background, color = look.color;
                const f32 radius = look.radius;
                if (w.kind == Kind::Panel)
                {
                    if (background != 0)
                        context.FillRect(core::Rectangle(px, py, kPanelWidth, kPanelHeight), ColourOf(background));
                    continue;
                }
                const f32 x = px + kPad + static_cast<f32>(w.slot % 4) * (kCellWidth + kColumnGap);
                const f32 y = py + kPad + static_cast<f32>(w.slot / 4) * (kCellHeight + kRowGap);
                const core::Rectangle box(x, y, kCellWidth, kCellHeight);
                const f32 opacity = w.kind == Kind::Button && i == m_hover ? kHoverOpacity : 1.0f;
                core::Color text = ColourOf(color);
                text.a *= opacity;
                if (background != 0)
                {
                    core::Color fill = ColourOf(background);
                    fill.a *= opacity;
                    if (radius > 0.0f)
                        context.FillRoundedRectUniform(box, radius, fill);
                    else
                        context.FillRect(box, fill);
                }
                switch (w.kind)
                {
                case Kind::Label: Text(context, font, w.text, box, 0, text); break;
                case Kind::Button: Text(context, font, w.text, box, 1, text); break;
                case Kind::Bar:
                    context.FillRoundedRectUniform(box, kCellHeight * 0.5f, ColourOf(kTrack));
                    if (w.value > 0.0f)
                        context.FillRoundedRectUniform(core::Rectangle(x, y, kCellWidth * w.value, kCellHeight),
                                                       kCellHeight * 0.5f, ColourOf(kFill));
                    break;
                case Kind::Check:
                {
                    const core::Rectangle mark(x, y, kIndicator, kIndicator);
                    context.StrokeRoundedRectInsideUniform(mark, 3.0f, ColourOf(kBoxOutline), 2.0f);
                    if (w.checked)
                    {
                        const f32 side = kIndicator;
                        vg::VGPath tick;
                        tick.MoveTo(x + 0.24f * side, y + 0.52f * side);
                        tick.LineTo(x + 0.43f * side, y + 0.70f * side);
                        tick.LineTo(x + 0.77f * side, y + 0.31f * side);
                        vg::StrokeStyle stroke;
                        stroke.width = std::max(0.12f * side, 2.0f);
                        stroke.cap = vg::LineCap::Round;
                        stroke.join = vg::LineJoin::Round;
                        context.StrokePath(tick.Finish(), ColourOf(kMark), stroke, core::Span<const f32>(), true);
                    }
                    const f32 textX = x + kIndicator + kIndicatorGap;
                    Text(context, font, w.text, core::Rectangle(textX, y, x + kCellWidth - textX, kCellHeight), 0, text);
                    break;
                }
                case Kind::Panel: break;
                }
            }
        }

        // What a widget's matching rules set.
        struct Look
        {
            u32 background = 0, color = 0x1000000u;
            f32 radius = 0.0f;
        };

        vg::VGSurface* m_surface;
        int m_panels;
        std::vector<Rule> m_rules;
        std::vector<Widget> m_widgets;
        std::vector<Look> m_looks;
        usize m_hover = ~usize(0);
        vg::VGSurfaceFrame m_frame;
    };

    // A temporary data root: the repository's shaders and, as the built-in font, DejaVu Sans (the
    // repository ships no font); removed with the benchmark.
    struct DataRoot
    {
        std::filesystem::path folder;
        DataRoot()
        {
            char name[] = "/tmp/gui-frame-bench-XXXXXX";
            if (mkdtemp(name) == nullptr)
                return;
            folder = name;
            std::error_code error;
            std::filesystem::create_directories(folder / "Engine/Fonts/roboto", error);
            std::filesystem::create_directory_symlink(std::filesystem::path(GUI_BENCH_DATA_ROOT) / "Engine/Shaders",
                                                      folder / "Engine/Shaders", error);
#if defined(GUI_BENCH_FONT)
            std::filesystem::create_symlink(GUI_BENCH_FONT, folder / "Engine/Fonts/roboto/Roboto-Regular.ttf", error);
#endif
        }
        ~DataRoot()
        {
            std::error_code error;
            if (!folder.empty())
                std::filesystem::remove_all(folder, error);
        }
    };

    // The GUI subsystem over the repository's data root on the device, its screen, and the
    // reference drawing through a surface of its own from its own render subsystem.
    struct Bench
    {
        explicit Bench(int panels_) : panels(panels_) {}
        int panels;
        Gpu gpu;
        DataRoot folder;
        std::string folderName = folder.folder.string();
        core::DirectoryFileSystem dataRoot{core::StringView(folderName.data(), folderName.size())};
        core::SubsystemRegistry registry{core::DefaultAllocator()};
        render::RenderSubsystem* render = nullptr;
        gamegui::GuiSystem* gui = nullptr;
        std::unique_ptr<render::RenderSubsystem> referenceRender;
        // The reference's own context, renderers and buffer slots: drawn through the GUI's, a
        // reference frame between two of ours would overwrite the slots' contents and plans ours
        // keeps from frame to frame (and ours would leave the reference's warm in turn).
        std::unique_ptr<vg::VGSurface> referenceSurface;
        std::unique_ptr<Reference> reference;
        core::Ref<gui::Node> screen;
        std::vector<gui::Label*> labels;
        std::vector<gui::Node*> buttons;
        // Positions in the reference's list of the same widgets.
        std::vector<usize> labelIndex, buttonIndex;
        std::string markup = Markup(MakeWidgets(panels));
        std::string sheet = SheetText(MakeRules()) + (std::getenv("GUI_BENCH_FADE") ? "" : ".k-button { transition: none; }\n");
        // The changes a frame makes (GUI_BENCH_CHANGES), the same on both sides.
        const char* changes = std::getenv("GUI_BENCH_CHANGES");
        bool changeText = changes == nullptr || std::strcmp(changes, "text") == 0;
        bool changeHover = changes == nullptr || std::strcmp(changes, "hover") == 0;
        // Each side's frame number: both make the same changes in the same order.
        u32 ourFrame = 0, peerFrame = 0;
        // Our frames' time to the end of BeginFrame (the change, restyle and layout; cold: the build too).
        std::vector<double> beginTimes;
        // Of that time: the markup build with the sheet attached (cold only), the restyle and the layout.
        std::vector<double> buildTimes, styleTimes, layoutTimes, walkTimes;
        // And the number of widgets the style pass restyled.
        std::vector<double> restyledCounts;
        std::vector<double> changeTimes;

        bool Open()
        {
            if (!gpu.Open())
                return false;
            registry.Create<scene::SceneSubsystem>();
            registry.Create<input::Input>(nullptr);
            render = registry.Create<render::RenderSubsystem>(core::DefaultAllocator(), gpu.device, 2, &dataRoot);
            gui = registry.Create<gamegui::GuiSystem>(core::DefaultAllocator(), &dataRoot);
            registry.Start();
            gui->InitRenderer(gpu.device, 2);
            if (!gui->CanDraw())
                return false;
            referenceRender = std::make_unique<render::RenderSubsystem>(core::DefaultAllocator(), gpu.device, 2, &dataRoot);
            const vg::VGShaderSet* shaders = gui->Renderer()->RenderSystem().Shaders();
            if (shaders == nullptr)
                return false;
            referenceSurface =
                std::make_unique<vg::VGSurface>(core::DefaultAllocator(), gpu.device, 2, gui->ActiveFontSet(), *shaders);
            if (!referenceSurface->HasBaseProgram())
                return false;
            reference = std::make_unique<Reference>(referenceSurface.get(), panels);
            referenceRender->AddOverlay(reference.get());
            return true;
        }

        // Ours: the screen from its markup and sheet into the overlays layer.
        void DropScreen()
        {
            if (screen)
                gui->RemoveOverlay(screen.Get());
            screen.Reset();
        }

        bool BuildScreen()
        {
            DropScreen();
            labels.clear();
            buttons.clear();
            labelIndex.clear();
            buttonIndex.clear();
            core::Ref<gamegui::GuiDocument> document = core::MakeRef<gamegui::GuiDocument>(core::DefaultAllocator());
            document->m_text = core::WideString(core::StringView(markup.data(), markup.size()));
            screen = gui->ShowDocument(*document);
            if (!screen)
                return false;
            gui->GetStyleEngine()->AttachSheet(*screen, gui::StyleSheet::Parse(core::StringView(sheet.data(), sheet.size()), "bench", nullptr));
            // The panels' children in document order match the reference's list.
            usize index = 0;
            for (u64 p = 0; p < screen->GetChildCount(); ++p)
            {
                gui::Node* panel = screen->GetChild(p);
                ++index;
                for (u64 s = 0; s < panel->GetChildCount(); ++s, ++index)
                {
                    gui::Node* node = panel->GetChild(s);
                    if (s % 4 == 0)
                    {
                        labels.push_back(static_cast<gui::Label*>(node));
                        labelIndex.push_back(index);
                    }
                    else if (s % 4 == 1)
                    {
                        buttons.push_back(node);
                        buttonIndex.push_back(index);
                    }
                }
            }
            return labels.size() == static_cast<usize>(panels * kPerPanel / 4) && buttons.size() == labels.size();
        }

        void Change(u32 n, bool ours)
        {
            const usize i = n % labels.size();
            std::string text = "F" + std::to_string(n % 1000);
            if (ours)
            {
                if (changeText)
                    labels[i]->SetText(core::StringView(text.data(), text.size()));
                if (changeHover)
                    static_cast<gui::SceneRoot*>(gui->MainSceneRoot())->GetContext()->SetHoverTarget(buttons[(n * 7) % buttons.size()]);
            }
            else
            {
                if (changeText)
                    reference->SetText(labelIndex[i], text);
                if (changeHover)
                    reference->SetHover(buttonIndex[(n * 7) % buttons.size()]);
            }
        }

        // Our frame up to the submit, in milliseconds; the fence wait follows untimed.
        double Ours(bool cold)
        {
            const u32 n = ourFrame++;
            // The old screen's teardown is no part of the cold frame.
            if (cold)
                DropScreen();
            const Clock::time_point start = Clock::now();
            if (cold && !BuildScreen())
                return 0.0;
            if (cold)
                buildTimes.push_back(Since(start));
            const Clock::time_point c0 = Clock::now();
            Change(n, true);
            changeTimes.push_back(Since(c0));
            gui->BeginFrame(0.016f);
            beginTimes.push_back(Since(start));
            rhi::CommandEncoder* encoder = gpu.Begin();
            gpu.Clear(encoder);
            render->DrawOverlays(encoder, gpu.view, kFormat, kWidth, kHeight, static_cast<i32>(n % 2), nullptr, nullptr, 0);
            gpu.Submit(encoder);
            const double elapsed = Since(start);
            gpu.Wait(encoder);
            // The draw began the root's next statistics: the last ones are this frame's.
            const gui::FrameStats& stats = static_cast<gui::SceneRoot*>(gui->MainSceneRoot())->GetLastStats();
            styleTimes.push_back(stats.styleMs);
            layoutTimes.push_back(stats.layoutMs);
            walkTimes.push_back(stats.drawMs);
            restyledCounts.push_back(static_cast<double>(stats.restyled));
            return elapsed;
        }

        double Peer()
        {
            const u32 n = peerFrame++;
            const Clock::time_point start = Clock::now();
            Change(n, false);
            referenceSurface->BeginFrame();
            rhi::CommandEncoder* encoder = gpu.Begin();
            gpu.Clear(encoder);
            referenceRender->DrawOverlays(encoder, gpu.view, kFormat, kWidth, kHeight, static_cast<i32>(n % 2), nullptr, nullptr, 0);
            gpu.Submit(encoder);
            const double elapsed = Since(start);
            gpu.Wait(encoder);
            return elapsed;
        }

        ~Bench()
        {
            if (gpu.device != nullptr)
                gpu.device->WaitIdle();
            if (referenceRender && reference)
                referenceRender->RemoveOverlay(reference.get());
            referenceRender.reset();
            reference.reset();
            referenceSurface.reset();
            if (screen && gui != nullptr)
                gui->RemoveOverlay(screen.Get());
            screen.Reset();
            if (gui != nullptr)
                gui->Deinit();
        }
    };

    // The fraction of pixels whose channels differ by more than 48 between the two images.
    double Differing(const std::vector<u8>& a, const std::vector<u8>& b)
    {
        if (a.size() != b.size() || a.empty())
            return 1.0;
        usize differing = 0;
        for (usize i = 0; i < a.size(); i += 4)
        {
            bool far = false;
            for (usize c = 0; c < 3; ++c)
                far = far || std::abs(static_cast<int>(a[i + c]) - static_cast<int>(b[i + c])) > 48;
            differing += far ? 1 : 0;
        }
        return static_cast<double>(differing) / static_cast<double>(a.size() / 4);
    }

    void GuiFrameSteadyPaired(benchmark::State& state)
    {
        const int panels = static_cast<int>(state.range(0)) / (kPerPanel + 1);
        Bench bench(panels);
        if (!bench.Open() || !bench.BuildScreen())
        {
            state.SkipWithError("no Vulkan device, no shader compiler or the screen did not build");
            return;
        }
        bench.reference->Build();
        // Warm up: pipelines, buffers, glyphs; then one frame of each, same change, compared.
        for (u32 i = 0; i < 3; ++i)
        {
            bench.Ours(false);
            bench.Peer();
        }
        bench.Ours(false);
        const std::vector<u8> ours = bench.gpu.Read();
        bench.Peer();
        const std::vector<u8> peer = bench.gpu.Read();
        const double differing = Differing(ours, peer);
        // The size of each side's draw list (each context still holds its last one).
        const vg::VGContext& peerContext = bench.referenceSurface->Context();
        const double peerVertices = static_cast<double>(peerContext.RecordCount());
        const double peerBatches = static_cast<double>(peerContext.batches.Size());
        const double peerDrawn = static_cast<double>(bench.referenceSurface->LastDrawnBatches());
        bench.Ours(false);
        const vg::VGContext& context = bench.gui->Renderer()->Surface()->Context();
        const double ourVertices = static_cast<double>(context.RecordCount());
        const double ourBatches = static_cast<double>(context.batches.Size());
        const double ourDrawn = static_cast<double>(bench.gui->Renderer()->Surface()->LastDrawnBatches());
        bench.Peer();
        if (const char* path = std::getenv("GUI_BENCH_DUMP"))
        {
            if (FILE* file = std::fopen(path, "wb"))
            {
                std::fprintf(file, "P6\n%u %u\n255\n", kWidth * 2, kHeight);
                for (u32 y = 0; y < kHeight; ++y)
                    for (const std::vector<u8>* image : {&ours, &peer})
                        for (u32 x = 0; x < kWidth; ++x)
                            std::fwrite(&(*image)[(static_cast<usize>(y) * kWidth + x) * 4], 1, 3, file);
                std::fclose(file);
            }
        }
        state.counters["differing"] = differing;
        if (differing > 0.01)
        {
            state.SkipWithError("the two images differ in more than 1% of their pixels");
            return;
        }
        // The same change and BeginFrame back to back, with nothing drawn between: what our begin
        // costs with warm caches, beside ours_begin_ms measured after each frame's fence wait
        // (while the driver's threads rendered the frame).
        std::vector<double> warmBegins;
        for (u32 i = 0; i < 200; ++i)
        {
            const Clock::time_point start = Clock::now();
            bench.Change(bench.ourFrame++, true);
            bench.gui->BeginFrame(0.016f);
            warmBegins.push_back(Since(start));
        }
        state.counters["ours_begin_warm_ms"] = Median(warmBegins);
        std::vector<double> oursTimes, peerTimes;
        bench.beginTimes.clear();
        bench.styleTimes.clear();
        bench.layoutTimes.clear();
        bench.walkTimes.clear();
        bench.restyledCounts.clear();
        bench.changeTimes.clear();
        bool oursFirst = true;
        for (auto _ : state)
        {
            if (oursFirst)
            {
                oursTimes.push_back(bench.Ours(false));
                peerTimes.push_back(bench.Peer());
            }
            else
            {
                peerTimes.push_back(bench.Peer());
                oursTimes.push_back(bench.Ours(false));
            }
            oursFirst = !oursFirst;
        }
        const double o = Median(oursTimes), p = Median(peerTimes);
        state.counters["ours_ms"] = o;
        state.counters["reference_ms"] = p;
        state.counters["ratio"] = o > 0.0 ? p / o : 0.0;
        // Of our frame: to the end of BeginFrame, and the rest (DrawOverlays and the submit).
        const double begin = Median(bench.beginTimes);
        state.counters["ours_begin_ms"] = begin;
        state.counters["ours_change_ms"] = Median(bench.changeTimes);
        state.counters["ours_draw_ms"] = o - begin;
        state.counters["ours_style_ms"] = Median(bench.styleTimes);
        state.counters["ours_layout_ms"] = Median(bench.layoutTimes);
        // The tree's draw walk (recording and copying its output) inside ours_draw_ms.
        state.counters["ours_walk_ms"] = Median(bench.walkTimes);
        state.counters["ours_restyled"] = Median(bench.restyledCounts);
        state.counters["ours_vertices"] = ourVertices;
        state.counters["reference_vertices"] = peerVertices;
        state.counters["ours_batches"] = ourBatches;
        state.counters["reference_batches"] = peerBatches;
        state.counters["ours_drawn_batches"] = ourDrawn;
        state.counters["reference_drawn_batches"] = peerDrawn;
        state.SetItemsProcessed(state.iterations() * state.range(0));
    }

    // Our screen built from its markup and sheet and drawn once, frame after frame: the build's
    // cost per widget.
    void GuiFrameCold(benchmark::State& state)
    {
        const int panels = static_cast<int>(state.range(0)) / (kPerPanel + 1);
        Bench bench(panels);
        if (!bench.Open() || !bench.BuildScreen())
        {
            state.SkipWithError("no Vulkan device, no shader compiler or the screen did not build");
            return;
        }
        for (u32 i = 0; i < 3; ++i)
            bench.Ours(true);
        std::vector<double> times;
        bench.buildTimes.clear();
        bench.beginTimes.clear();
        for (auto _ : state)
            times.push_back(bench.Ours(true));
        const double widgets = static_cast<double>(state.range(0));
        state.counters["ours_ms"] = Median(times);
        state.counters["ours_begin_ms"] = Median(bench.beginTimes);
        state.counters["ours_build_ms"] = Median(bench.buildTimes);
        state.counters["ours_build_us_per_widget"] = Median(bench.buildTimes) * 1000.0 / widgets;
        state.counters["ours_frame_us_per_widget"] = Median(times) * 1000.0 / widgets;
        state.SetItemsProcessed(state.iterations() * state.range(0));
    }
} // namespace

BENCHMARK(GuiFrameSteadyPaired)->Arg(100)->Arg(1000)->Arg(10000)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(GuiFrameCold)->Arg(1000)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
