/*
 * Implements the simple container and decoration widgets: panel, scroll view, image, separator,
 * spacer and expander. The image loads its source on first need, from measuring, layout or
 * drawing, and remembers both success and failure until the source changes. Separator and spacer
 * choose the axis of their size from the parent's flex direction. The expander nests its content
 * in a clipping body whose height is animated, while m_open is the state that the header, the
 * callbacks and the animation follow. Style changes follow one pattern: copy the computed style,
 * edit the copy and set it back within a ScopedStyleApply.
 */
#include "Gui/Widgets/Containers.h"

#include "Gui/ComputedStyle.h"
#include "Gui/DrawContext.h"
#include "Gui/GuiCanvas.h"
#include "Gui/Actions.h"
#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "WidgetPaint.h"
#include "Gui/Widgets/Buttons.h"
#include "GuiValues/ValueParsers.h"
#include "VectorGraphics/ImageSourceCache.h"
#include "VectorGraphics/Svg.h"

#include <algorithm>
#include <cmath>

namespace gui
{
    Panel::Panel()
    {
        SetTag("panel");
    }

    void Panel::DescribeType(core::TypeBuilder<Panel>& type)
    {
        type.Base<UIWidget>();
        AddOfMethod(type);
        type.Creator(core::CreatorOf<Panel>());
    }

    ScrollView::ScrollView()
    {
        SetTag("scrollview");
        SetFocusable(true);
        // The whole style is copied and set back, so only the two overflow fields differ from what
        // the base widget set up.
        ScopedStyleApply apply(this);
        ComputedStyle style = *GetComputedStyle();
        style.overflowX = 3;
        style.overflowY = 3;
        SetComputedStyle(style);
    }

    // Tells separators and spacers which axis their size belongs to. A node without a parent
    // counts as not in a row, so its size is measured as a height.
    bool IsInRowParent(const Node* node)
    {
        const Node* parent = node != nullptr ? node->GetParent() : nullptr;
        if (parent == nullptr)
            return false;
        const u8 direction = parent->GetComputedStyle()->flexDirection;
        return direction == 0 || direction == 2;
    }

    void ScrollView::DescribeType(core::TypeBuilder<ScrollView>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("scrollview"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<ScrollView>());
    }

    namespace
    {
        // None (3) keeps the scale at 1.
        constexpr u8 kFill = 0, kContain = 1, kCover = 2, kScaleDown = 4;
        // The position in this table is the stored fit value, so the order must match the
        // constants above; SetObjectFit and GetObjectFit both index by it.
        const char* const kFitKeywords[5] = {"fill", "contain", "cover", "none", "scale-down"};

        bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

        // Returns a view into the same characters, so the result lives no longer than the text
        // passed in. A text of blanks only gives an empty view.
        core::StringView Trim(core::StringView text)
        {
            usize begin = 0, end = text.Size();
            while (begin < end && IsBlank(text[begin]))
                ++begin;
            while (end > begin && IsBlank(text[end - 1]))
                --end;
            return core::StringView(text.Data() + begin, end - begin);
        }

        bool EndsWith(core::StringView text, const char* tail)
        {
            const core::StringView t(tail);
            return text.Size() >= t.Size() && core::StringView(text.Data() + text.Size() - t.Size(), t.Size()) == t;
        }

        // A whole decimal text; anything that is not entirely a finite number reads 0.
        f32 WholeNumber(core::StringView text)
        {
            std::optional<f64> value = ParseDouble(text);
            // Written as a negated comparison so that NaN, for which every comparison is false,
            // also reads as 0.
            if (!value || !(std::fabs(*value) <= 1e30))
                return 0.0f;
            return static_cast<f32>(*value);
        }

        // Only the text is lowered, so the head must be given in lower case. Letters outside A to
        // Z compare exactly.
        bool StartsWithNoCase(core::StringView text, const char* head)
        {
            const core::StringView h(head);
            if (text.Size() < h.Size())
                return false;
            for (usize i = 0; i < h.Size(); ++i)
            {
                char c = text[i];
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
                if (c != h[i])
                    return false;
            }
            return true;
        }

        bool IsVectorSource(core::StringView src)
        {
            // The prefix is 18 characters long, so src[18] is the one right after it. Requiring a
            // comma or semicolon there rejects a longer type name that merely begins the same way.
            if (StartsWithNoCase(src, "data:image/svg+xml") && src.Size() > 18 && (src[18] == ',' || src[18] == ';'))
                return true;
            return src.Size() >= 5 && (EndsWith(src, ".svg") || EndsWith(src, ".SVG"));
        }

        core::StringView ImageSrcOf(const Image& image) { return image.GetSrc(); }
        core::WideString ImageFitOf(const Image& image) { return image.GetObjectFit(); }
        core::WideString ImagePositionOf(const Image& image) { return image.GetObjectPosition(); }
        core::Color ImageColorOf(const Image& image) { return image.GetImageColor(); }
    } // namespace

    Image::Image()
    {
        SetTag("image");
    }

    Image::~Image() = default;

    void Image::SetSrc(core::StringView src)
    {
        // Setting the same source again keeps the loaded picture, and a source that failed is not
        // retried this way.
        if (m_src.View() == src)
            return;
        m_src = core::WideString(src);
        // Both flags are cleared along with the old picture, so the next measure, layout or draw
        // looks up the new source.
        m_resolved = false;
        m_failed = false;
        m_drawable.Reset();
        InvalidateMeasure();
        InvalidateLayout();
    }

    void Image::SetDrawable(core::Ref<Drawable> drawable)
    {
        // The source is emptied and the image marked resolved, so Resolve never replaces a picture
        // handed in directly.
        m_src = core::WideString();
        m_resolved = true;
        m_failed = false;
        m_drawable = static_cast<core::Ref<Drawable>&&>(drawable);
        InvalidateMeasure();
        InvalidateLayout();
    }

    void Image::SetObjectFit(core::StringView keyword)
    {
        const core::StringView text = Trim(keyword);
        // Fill is set first, so a keyword that is not in the table falls back to it. The match is
        // case-sensitive.
        m_objectFit = kFill;
        for (u8 i = 0; i < 5; ++i)
            if (text == core::StringView(kFitKeywords[i]))
                m_objectFit = i;
        InvalidateLayout();
    }

    core::WideString Image::GetObjectFit() const { return core::WideString(kFitKeywords[m_objectFit < 5 ? m_objectFit : 0]); }

    // Parses up to two placements, each a fraction of the free space or a pixel offset. Named
    // sides go to their own axis in whatever order they come. In "right 10px", x becomes fraction
    // 1 and y an offset of 10; in "top 20%", y becomes fraction 0 and x fraction 0.2.
    void Image::SetObjectPosition(core::StringView raw)
    {
        const core::StringView text = Trim(raw);
        Placement x, y;
        bool hasX = false, hasY = false;
        usize i = 0;
        while (i < text.Size())
        {
            usize end = i;
            while (end < text.Size() && text[end] != ' ')
                ++end;
            const core::StringView token(text.Data() + i, end - i);
            i = end;
            // Steps over the space that ended the token, then over further blanks, so repeated
            // spaces give no empty tokens.
            if (i < text.Size())
                ++i;
            while (i < text.Size() && IsBlank(text[i]))
                ++i;
            if (token == core::StringView("left") || token == core::StringView("right"))
            {
                x = Placement{token == core::StringView("left") ? 0.0f : 1.0f, 0.0f};
                hasX = true;
                continue;
            }
            if (token == core::StringView("top") || token == core::StringView("bottom"))
            {
                y = Placement{token == core::StringView("top") ? 0.0f : 1.0f, 0.0f};
                hasY = true;
                continue;
            }
            Placement value;
            if (token == core::StringView("center"))
                value = Placement{0.5f, 0.0f};
            else if (token.Size() >= 2 && EndsWith(token, "%"))
                value = Placement{WholeNumber(core::StringView(token.Data(), token.Size() - 1)) / 100.0f, 0.0f};
            else if (token.Size() >= 3 && EndsWith(token, "px"))
                value = Placement{0.0f, WholeNumber(core::StringView(token.Data(), token.Size() - 2))};
            else
                value = Placement{0.0f, WholeNumber(token)};
            // Center, percentages and numbers name no axis: such a value goes to y only when x is
            // already given and y is not, otherwise to x.
            if (!hasX || hasY)
            {
                x = value;
                hasX = true;
            }
            else
            {
                y = value;
                hasY = true;
            }
        }
        // Stored only after the whole text is read; an axis that the text does not mention returns
        // to the default Placement, not to its earlier value.
        m_positionX = x;
        m_positionY = y;
        InvalidateLayout();
    }

    core::WideString Image::GetObjectPosition() const
    {
        // The parser fills either the fraction or the offset, so one unit per axis is enough. A
        // fraction of 0.5 reads back as "50%"; an offset of 0 reads back as its percentage.
        auto axis = [](const Placement& p) {
            if (p.offset != 0.0f)
                return core::WideString::Format("{}px", p.offset);
            return core::WideString::Format("{}%", p.fraction * 100.0f);
        };
        return core::WideString::Format("{} {}", axis(m_positionX).View(), axis(m_positionY).View());
    }

    void Image::SetImageColor(const core::Color& color)
    {
        m_imageColor = color;
        InvalidateLayout();
    }

    // Picks the kind of picture from the source: vector when the name says so, otherwise raster,
    // and vector again as a last try for names without an extension. An empty result means that
    // nothing was found.
    core::Ref<Drawable> Image::CreateDrawable(ImageSourceCache* images, core::StringView src)
    {
        core::Allocator* allocator = core::DefaultAllocator();
        auto vector = [&]() -> core::Ref<Drawable> {
            vg::VectorPicture* picture = images->Get(src);
            if (picture == nullptr)
                return core::Ref<Drawable>();
            return core::MakeRef<SvgDrawable>(allocator, core::Ref<vg::VectorPicture>(picture));
        };
        if (IsVectorSource(src))
            return vector();
        // The drawable gets a neutral white here; the image's own colour is applied at draw time,
        // so changing it needs no reload.
        if (const assets::ImageBuffer* raster = images->ResolveImage(src))
            return core::MakeRef<ImageDrawable>(allocator, raster, core::Color(1, 1, 1, 1));
        // A source whose last path component has no dot may still name a picture.
        usize start = 0;
        // Finds the start of the last path component, with either slash as separator, so a dot in
        // a folder name does not count. "icons.v2/home" has no dot after the slash and is tried as
        // vector, while "icons/home.png" gives nothing.
        for (usize i = 0; i < src.Size(); ++i)
            if (src[i] == '/' || src[i] == '\\')
                start = i + 1;
        for (usize i = start; i < src.Size(); ++i)
            if (src[i] == '.')
                return core::Ref<Drawable>();
        return vector();
    }

    // Loads the source once. Measure, layout and draw all come through here, so it must return at
    // once when the picture is loaded, has failed, or no source is set.
    void Image::Resolve()
    {
        if (m_resolved || m_failed || m_src.IsEmpty())
            return;
        ImageSourceCache* images = GetImageSourceCache();
        // Detached: try again once the image is in a tree with an image source.
        if (images == nullptr)
            return;
        ++m_loadAttempts;
        m_drawable = CreateDrawable(images, m_src.View());
        // Exactly one of the two flags is set after an attempt, and SetSrc clears both.
        m_resolved = static_cast<bool>(m_drawable);
        // A source that gave nothing is not looked up again at every measure, layout and draw.
        m_failed = !m_resolved;
        if (m_resolved)
        {
            // The natural size is known only now, so a size measured before the load is out of
            // date.
            InvalidateMeasure();
            InvalidateLayout();
        }
    }

    IntrinsicSize Image::GetIntrinsicSize()
    {
        Resolve();
        return m_drawable ? m_drawable->GetIntrinsicSize() : IntrinsicSize{};
    }

    // Places the picture within the content rectangle. A picture 200 by 100 in a box 100 by 100
    // has sx 0.5 and sy 1: contain gives 100 by 50, cover 200 by 100, and scale-down also 100 by
    // 50.
    Rect Image::GetImageRect()
    {
        const Rect c = GetContentRect();
        const IntrinsicSize size = GetIntrinsicSize();
        // Without a positive natural size there is no ratio to keep and the divisions below would
        // fail, so the picture takes the whole content rectangle.
        if (m_objectFit == kFill || !size.hasSize || !(size.width > 0.0f) || !(size.height > 0.0f))
            return c;
        const f32 sx = c.width / size.width;
        const f32 sy = c.height / size.height;
        f32 k = 1.0f;
        if (m_objectFit == kContain)
            k = std::fmin(sx, sy);
        else if (m_objectFit == kCover)
            k = std::fmax(sx, sy);
        else if (m_objectFit == kScaleDown)
            k = std::fmin(std::fmin(sx, sy), 1.0f);
        const f32 w = k * size.width;
        const f32 h = k * size.height;
        // The fraction shares out the free space, which is negative when the picture overflows. At
        // 0.5 the contain case above sits 25 below the top, and the cover case starts 50 left of
        // the content, showing its middle.
        return Rect{c.x + (c.width - w) * m_positionX.fraction + m_positionX.offset,
                    c.y + (c.height - h) * m_positionY.fraction + m_positionY.offset, w, h};
    }

    Float2 Image::MeasureContent(Float2 available)
    {
        const IntrinsicSize size = GetIntrinsicSize();
        // An unloaded picture, or one without a size, asks for no room; Resolve invalidates the
        // measure once a picture arrives.
        if (!size.hasSize || !(size.width > 0.0f) || !(size.height > 0.0f))
            return {0.0f, 0.0f};
        const ComputedStyle* style = GetComputedStyle();
        // True when the style fixes the width but the height is open; an available size of 1e29 or
        // more counts as unbounded. heightCase is the mirror image, and the two cannot both be
        // true.
        const bool widthCase = style->width.kind != Length::kAuto && available.x < 1e29f &&
                               (style->height.kind == Length::kAuto || !(available.y < 1e29f));
        const bool heightCase = style->height.kind != Length::kAuto && available.y < 1e29f &&
                                (style->width.kind == Length::kAuto || !(available.x < 1e29f));
        // The open side follows the picture's ratio: a 200 by 100 picture with an available width
        // of 50 measures 50 by 25. With both sides fixed or both open, the natural size is
        // returned.
        if (widthCase && !heightCase)
            return {available.x, size.height * available.x / size.width};
        if (heightCase && !widthCase)
            return {size.width * available.y / size.height, available.y};
        return {size.width, size.height};
    }

    void Image::Layout()
    {
        // Loading comes before the base layout, so a picture that has just arrived is already in
        // place for it.
        Resolve();
        UIWidget::Layout();
    }

    void Image::DrawContent(GuiCanvas* canvas, const Rect&)
    {
        Resolve();
        DrawContext* dc = canvas != nullptr ? canvas->AsDrawContext() : nullptr;
        if (!m_drawable || dc == nullptr)
            return;
        const Rect d = GetImageRect();
        const Rect c = GetContentRect();
        // Clipping is needed only when the picture sticks out of the content on some side, as with
        // cover, or with none and a large picture.
        const bool clip = d.x < c.x || d.y < c.y || RectRight(d) > RectRight(c) || RectBottom(d) > RectBottom(c);
        // The picture keeps inside the image's own rounded corners.
        const BoxStyle& box = Box();
        const bool rounded = !box.HasSquareCorners();
        // The rounded path follows the widget's full rectangle, while the plain clip below follows
        // the content inside it, so both may be in force together.
        if (rounded)
            canvas->PushClipPath(GetLocalRect(), box.radii);
        if (clip)
            canvas->PushClip(c);
        const core::Color& t = m_imageColor;
        // White leaves the picture unchanged, so the plain draw is used; any other colour or
        // opacity goes through the tinted one.
        if (t.r != 1.0f || t.g != 1.0f || t.b != 1.0f || t.a != 1.0f)
            m_drawable->DrawTinted(*dc, d, t);
        else
            m_drawable->Draw(*dc, d);
        // The clips come off in the reverse of the order in which they were pushed, under the same
        // conditions, so the canvas is left as it was found.
        if (clip)
            canvas->PopClip();
        if (rounded)
            canvas->PopClipPath();
    }

    void Image::DescribeType(core::TypeBuilder<Image>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("image"));
        GuiProperty<&ImageSrcOf, &Image::SetSrc>(type, "src").Attribute("css", core::WideString("src"));
        GuiProperty<&ImageFitOf, &Image::SetObjectFit>(type, "objectFit").Attribute("css", core::WideString("object-fit"));
        GuiProperty<&ImagePositionOf, &Image::SetObjectPosition>(type, "objectPosition")
            .Attribute("css", core::WideString("object-position"));
        GuiProperty<&ImageColorOf, &Image::SetImageColor>(type, "imageColor").Attribute("css", core::WideString("image-color"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<Image>());
    }

    namespace
    {
        // Lengths that read back what they store: negative values and NaN are 0.
        f32 NonNegative(f32 x) { return x > 0.0f ? x : 0.0f; }

    } // namespace

    Separator::Separator()
    {
        SetTag("separator");
        SetPointerEvents(false);
        ScopedStyleApply apply(this);
        ComputedStyle style = *GetComputedStyle();
        style.alignSelf = 4;
        style.flexShrink = 0.0f;
        SetComputedStyle(style);
    }

    void Separator::SetThickness(f32 thickness)
    {
        m_thickness = NonNegative(thickness);
        InvalidateMeasure();
    }

    Float2 Separator::MeasureContent(Float2)
    {
        // The thickness lies along the parent's main axis: a separator 2 thick measures 2 by 0 in
        // a row and 0 by 2 in a column. The other side asks for nothing.
        return IsInRowParent(this) ? Float2{m_thickness, 0.0f} : Float2{0.0f, m_thickness};
    }

    void Separator::DrawContent(GuiCanvas* canvas, const Rect&)
    {
        const BoxStyle* own = GetBoxStyle();
        // A background or layers given by the style replace the line, so m_color is not painted
        // over them.
        if (own->background.a > 0.0f || !own->layers.IsEmpty())
            return;
        canvas->DrawBox(BoxStyle(m_color, 0, 0, 0, 0), GetContentRect(), true);
    }

    void Separator::DescribeType(core::TypeBuilder<Separator>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("separator"));
        GuiProperty<&Separator::GetThickness, &Separator::SetThickness>(type, "thickness")
            .Attribute("css", core::WideString("thickness"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<Separator>());
    }

    Spacer::Spacer()
    {
        SetTag("spacer");
        SetPointerEvents(false);
        ScopedStyleApply apply(this);
        ApplyFlex();
    }

    void Spacer::SetSize(f32 size)
    {
        // Zero has a meaning here: a negative size or NaN becomes 0 and so turns the spacer into a
        // stretching one.
        m_size = NonNegative(size);
        ScopedStyleApply apply(this);
        ApplyFlex();
    }

    // A spacer with a size is rigid, with grow and shrink both 0; one without a size takes up free
    // space, with both at 1. It must run again whenever m_size changes.
    void Spacer::ApplyFlex()
    {
        ComputedStyle style = *GetComputedStyle();
        const f32 flex = m_size > 0.0f ? 0.0f : 1.0f;
        style.flexGrow = flex;
        style.flexShrink = flex;
        SetComputedStyle(style);
        InvalidateMeasure();
    }

    Float2 Spacer::MeasureContent(Float2) { return IsInRowParent(this) ? Float2{m_size, 0.0f} : Float2{0.0f, m_size}; }

    void Spacer::DescribeType(core::TypeBuilder<Spacer>& type)
    {
        type.Base<UIWidget>();
        GuiProperty<&Spacer::GetSize, &Spacer::SetSize>(type, "size").Attribute("css", core::WideString("size"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<Spacer>());
    }

    // ---- expander ----

    namespace
    {
        constexpr u32 kCheckedStateBit = 128;
        constexpr f32 kExpanderSeconds = 0.18f;

        // The casts are needed because the expander's getters are non-const; GetOpen, for one,
        // tracks its observable.
        core::StringView ExpanderTitleOf(const Expander& expander) { return const_cast<Expander&>(expander).GetTitle(); }
        bool ExpanderOpenOf(const Expander& expander) { return const_cast<Expander&>(expander).GetOpen(); }

        void SetBodyHeight(UIWidget* body, const Length& height)
        {
            ScopedStyleApply apply(body);
            ComputedStyle style = *body->GetComputedStyle();
            style.height = height;
            body->SetComputedStyle(style);
        }
    } // namespace

    // Builds two direct children, the header and a clipping body, and puts the content inside the
    // body. The extra layer lets the animation cut the body short while the content keeps its full
    // height.
    Expander::Expander()
    {
        SetTag("expander");
        m_header = MakeChild<ExpanderHeader>(*this);
        m_header->SetOnClick([this] { Toggle(); });
        AddChild(m_header.Get());
        m_body = MakeChild<UIWidget>(*this);
        {
            ScopedStyleApply apply(m_body.Get());
            m_body->SetClipChildren(true);
        }
        m_body->SetDisplayed(false);
        // The qualified call runs Node's own AddChild, so the body becomes a child of the expander
        // itself, next to the header.
        Node::AddChild(m_body.Get());
        m_content = MakeChild<UIWidget>(*this);
        m_content->SetTag("expandercontent");
        {
            ScopedStyleApply apply(m_content.Get());
            ComputedStyle style = *m_content->GetComputedStyle();
            // Without this the content would shrink along with the animated body, and
            // StepAnimation, which reads the content's height as its target, would chase a moving
            // value.
            style.flexShrink = 0.0f;
            m_content->SetComputedStyle(style);
        }
        m_body->AddChild(m_content.Get());
    }

    Expander::~Expander() = default;

    Node* Expander::GetContentNode() { return m_content.Get(); }

    u32 Expander::GetWidgetStateFlags(bool) { return m_open ? widgetstate::kChecked : 0u; }

    bool Expander::GetOpen()
    {
        // Readers that come through here are tied to the observable which SetOpen notifies;
        // internal code reads m_open directly.
        m_openObservable.Track();
        return m_open;
    }

    core::StringView Expander::GetTitle() { return m_header->GetText(); }

    void Expander::SetTitle(core::StringView title) { m_header->SetText(title); }

    void Expander::Toggle() { SetOpen(!m_open); }

    // Changes the state, then builds the content if needed, closes expanders of the same name,
    // moves the body and reports last. Because m_open is set first, a nested call with the same
    // value returns at once.
    void Expander::SetOpen(bool open)
    {
        if (open == m_open)
            return;
        // The builder, the hook or a listener may drop the last reference to the expander.
        core::Ref<Expander> hold = paint::Hold(this);
        m_open = open;
        m_openObservable.Notify();
        m_header->SetExpanded(open);
        MarkStateChanged(kCheckedStateBit);
        if (open)
        {
            if (m_contentBuilder)
            {
                // The builder is moved out and the member cleared before the call, so the content
                // is built once, at the first opening, even if the builder itself opens or closes
                // the expander.
                core::Function<void(UIWidget*)> builder = static_cast<core::Function<void(UIWidget*)>&&>(m_contentBuilder);
                m_contentBuilder = core::Function<void(UIWidget*)>();
                builder(m_content.Get());
            }
            // Open expanders that share a name exclude one another. An unnamed one skips the
            // search and is never closed by another.
            if (!m_name.IsEmpty())
            {
                // Depth first from the root in child order, the root itself not tested.
                Node* root = this;
                while (root->GetParent() != nullptr)
                    root = root->GetParent();
                // Matches are collected and held before any is closed, since closing runs
                // callbacks that may change the tree being walked or release an expander.
                core::Array<core::Ref<Expander>> namesakes;
                core::Array<Node*> stack;
                // Children are pushed last to first, so the first child is on top of the stack and
                // is visited first.
                for (usize i = root->GetChildCount(); i-- > 0;)
                    stack.PushBack(root->GetChild(i));
                while (!stack.IsEmpty())
                {
                    Node* n = stack.Back();
                    stack.PopBack();
                    Expander* other = core::Cast<Expander>(static_cast<core::Object*>(n));
                    if (other != nullptr && other != this && other->m_open && other->m_name.View() == m_name.View())
                        namesakes.PushBack(paint::Hold(other));
                    for (usize i = n->GetChildCount(); i-- > 0;)
                        stack.PushBack(n->GetChild(i));
                }
                for (core::Ref<Expander>& other : namesakes)
                    if (other)
                        other->SetOpen(false);
            }
        }
        if (m_animate && GetActionRunner() != nullptr)
            StartAnimation();
        else
        {
            // With no animation the body jumps to its end state. The progress is set as well, so
            // that a later animated change starts from the right end.
            m_progress = open ? 1.0f : 0.0f;
            SetBodyHeight(m_body.Get(), Length());
            m_body->SetDisplayed(open);
        }
        // The callback and the event come last, when the state, the header and the namesakes are
        // already settled; with animation the body may still be moving.
        if (m_onToggle)
            m_onToggle(open);
        ToggleEvent toggled(open, 0);
        DispatchEvent(toggled);
    }

    void Expander::StartAnimation()
    {
        // The body must be shown before the first step, because a hidden one could not be seen
        // growing. When closing it is already shown.
        m_body->SetDisplayed(true);
        // A running animation needs no second action: each step reads m_open afresh, so a toggle
        // halfway turns the movement round from the progress reached.
        if (m_animating)
            return;
        m_animating = true;
        // The runner drops the action with the expander, so the function never outlives it.
        core::Ref<TickAction> tick =
            core::MakeRef<TickAction>(core::DefaultAllocator(), core::Function<bool(i64)>([this](i64 dt) { return StepAnimation(dt); }));
        // If the action is refused, no step will ever come, so the end state is applied here and
        // m_animating is cleared to let a later toggle try again.
        if (!RunAction(tick))
        {
            m_animating = false;
            m_progress = m_open ? 1.0f : 0.0f;
            SetBodyHeight(m_body.Get(), Length());
            m_body->SetDisplayed(m_open);
        }
    }

    // Moves the progress by the elapsed time and sets the body's height from it. Returning true
    // asks for another step, false ends the action.
    bool Expander::StepAnimation(i64 dt)
    {
        // dt is in nanoseconds, so a step of 45,000,000 is 0.045 s, a quarter of the 0.18 s
        // duration.
        const f32 d = static_cast<f32>(static_cast<f64>(dt) / 1e9) / kExpanderSeconds;
        m_progress = m_open ? std::min(m_progress + d, 1.0f) : std::max(m_progress - d, 0.0f);
        // Read at every step, so content that changes size during the animation is followed.
        const f32 h = m_content->GetSize().y;
        const bool running = m_open ? m_progress < 1.0f : m_progress > 0.0f;
        const f32 p = m_progress;
        // The curve p * p * (3 - 2p) starts and ends gently. At a progress of 0.25 it gives
        // 0.15625, so content 200 high shows 31.25 pixels. A finished closing also comes here and
        // sets 0.
        if (running || !m_open)
            SetBodyHeight(m_body.Get(), Length::Px(h * p * p * (3.0f - 2.0f * p)));
        else
            SetBodyHeight(m_body.Get(), Length());
        if (running)
            return true;
        // Hidden only at the end of closing, so the shrinking body stays visible until its height
        // is 0.
        if (!m_open)
            m_body->SetDisplayed(false);
        m_animating = false;
        return false;
    }

    void Expander::DescribeType(core::TypeBuilder<Expander>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("group"));
        GuiProperty<&ExpanderTitleOf, &Expander::SetTitle>(type, "title")
            .Attribute("access", core::WideString("name"))
            .Attribute("css", core::WideString("title"));
        // The setter is SetOpen, so a bound value goes through the same path as a click on the
        // header, with the builder, the namesakes and the toggle event.
        GuiProperty<&ExpanderOpenOf, &Expander::SetOpen>(type, "open")
            .Attribute("access", core::WideString("expanded"))
            .Attribute("css", core::WideString("open"))
            .Attribute("twoWay", true);
        GuiProperty<&Expander::GetName, &Expander::SetName>(type, "name").Attribute("css", core::WideString("name"));
        GuiProperty<&Expander::GetAnimate, &Expander::SetAnimate>(type, "animate").Attribute("css", core::WideString("animate"));
        ScriptMethod<&Expander::Toggle>(type, "toggle");
        AddOfMethod(type);
        type.Creator(core::CreatorOf<Expander>());
    }
} // namespace gui
