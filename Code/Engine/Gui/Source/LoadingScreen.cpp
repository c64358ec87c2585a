// The engine's own loading screen and the engine logo it shows.

#include "GameGui/LoadingScreen.h"
#include "StyleAttribute.h"

#include "Gui/Drawable.h"
#include "Gui/Node.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/Ranges.h"
#include "Gui/Widgets/TextWidgets.h"

namespace gamegui
{
    namespace
    {
        // A rounded-square mark with a chevron, and a wordmark of four glyphs, all outlines.
        constexpr const char kLogo[] =
            R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 931 200" width="931" height="200">)svg"
            R"svg(<g id="mark">)svg"
            R"svg(<rect x="0" y="0" width="200" height="200" rx="44" ry="44" fill="#2f6bff"/>)svg"
            R"svg(<path fill="#ffffff" d="M58 46 C58 40.5 62.5 36 68 36 L92 36 C95.2 36 98.2 37.5 100.1 40.1 L151.4 108.1 C154.2 111.8 154.2 116.9 151.4 120.6 L100.1 160 C98.2 162.6 95.2 164 92 164 L68 164 C59.7 164 55 154.5 60 147.9 L102.8 119.9 C105.4 116.4 105.4 111.6 102.8 108.1 L60 51.4 C58.7 49.7 58 47.9 58 46 Z"/>)svg"
            R"svg(</g>)svg"
            R"svg(<g id="wordmark" fill="#f2f4f8" fill-rule="evenodd">)svg"
            R"svg(<path d="M446 36 C482 36 508 62 508 98 C508 134 482 164 446 164 C410 164 384 134 384 98 C384 62 410 36 446 36 Z M446 60 C424 60 408 76 408 100 C408 124 424 140 446 140 C468 140 484 124 484 100 C484 76 468 60 446 60 Z"/>)svg"
            R"svg(<path d="M522 40 L632 40 L632 64 L589 64 L589 160 L565 160 L565 64 L522 64 Z"/>)svg"
            R"svg(<path d="M658 150 C676 84 698 40 716 40 C734 40 744 72 754 104 C760 122 766 136 772 136 L776 160 C758 160 746 142 736 112 C728 88 724 64 716 64 C706 64 692 96 682 160 Z"/>)svg"
            R"svg(<path d="M794 40 L894 40 L894 64 L818 64 L818 88 L880 88 L880 112 L818 112 L818 136 L894 136 L894 160 L794 160 Z"/>)svg"
            R"svg(</g>)svg"
            R"svg(</svg>)svg";

        // Copies the node's computed style, lets the edit change it and installs it as style.
        template <class Edit>
        void EditStyle(gui::Node& node, Edit&& edit)
        {
            // The scope opens before the style is read and closes after the new one is installed,
            // so SetComputedStyle runs inside it.
            gui::ScopedStyleApply apply(&node);
            // The edit works on a copy, so fields it does not touch keep their computed values.
            gui::ComputedStyle style = *node.GetComputedStyle();
            edit(style);
            node.SetComputedStyle(style);
        }

    } // namespace

    // The length leaves out the literal's terminating zero, which is not part of the SVG text.
    core::StringView LoadingScreen::BuiltinLogo() { return core::StringView(kLogo, sizeof(kLogo) - 1); }

    // Builds the tree from the root down and adds the children in the order logo, progress bar,
    // status label, which is also their order in the flex layout. Only a failed root ends the
    // build, with parts still at its defaults. A child that can't be made is left out and the rest
    // is built without it, so a caller has to expect parts.progress to be unset.
    LoadingScreenParts LoadingScreen::Build(core::Allocator* allocator, core::StringView logo)
    {
        LoadingScreenParts parts;
        core::Ref<gui::UIWidget> root = core::MakeRef<gui::UIWidget>(allocator);
        if (!root)
            return parts;
        root->SetId("loading-screen");
        SetStyleAttribute(*root, "background-color", "#0a0a0c");
        EditStyle(*root, [](gui::ComputedStyle& style) {
            style.flexDirection = 1;
            style.justifyContent = 2;
            style.alignItems = 3;
            style.rowGapPx = 14.0f;
        });

        // An empty logo text means a loading screen without a picture.
        if (!logo.IsEmpty())
        {
            core::Ref<gui::SvgDrawable> picture = gui::SvgDrawable::FromSvgText(allocator, logo);
            // The image widget is made only once the text has given a drawable. A logo that
            // doesn't parse therefore leaves no empty box and no extra gap in the column.
            core::Ref<gui::Image> image = picture ? core::MakeRef<gui::Image>(allocator) : core::Ref<gui::Image>();
            if (image)
            {
                image->SetId("logo");
                image->SetDrawable(core::Ref<gui::Drawable>(picture.Get()));
                // The height of 72 px at the view box's aspect (931 x 200).
                EditStyle(*image, [](gui::ComputedStyle& style) {
                    // This comes to 335.16 px. The box is fixed, so another logo passed to Build
                    // gets the same width and height whatever its own view box is.
                    style.width = gui::Length::Px(72.0f * 931.0f / 200.0f);
                    style.height = gui::Length::Px(72.0f);
                    style.marginPx[3] = 22.0f;
                });
                // The local references end with this block, so from here on it is the tree that
                // keeps the image.
                root->AddChild(image.Get());
            }
        }

        core::Ref<gui::ProgressBar> progress = core::MakeRef<gui::ProgressBar>(allocator);
        if (progress)
        {
            progress->SetId("progress");
            EditStyle(*progress, [](gui::ComputedStyle& style) {
                style.width = gui::Length::Px(320.0f);
                style.height = gui::Length::Px(6.0f);
            });
            root->AddChild(progress.Get());
            // Handed out beside the root so that the caller can move the bar without searching the
            // tree for its id.
            parts.progress = progress.Get();
        }

        core::Ref<gui::Label> status = core::MakeRef<gui::Label>(allocator);
        if (status)
        {
            status->SetId("status");
            status->SetText("Loading");
            SetStyleAttribute(*status, "font-size", "13px");
            SetStyleAttribute(*status, "color", "#9aa3b2");
            root->AddChild(status.Get());
        }
        parts.root = core::Ref<gui::Node>(root.Get());
        return parts;
    }
} // namespace gamegui
