#pragma once
// Rich-text tags: text with inline [tags] turned into styled spans, with messages for whatever
// was malformed (which stays in the text literally).

#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Core/Math/Color.h"
#include "Core/Text/String.h"

#include <optional>

namespace fonts
{
    // Outline, shadow and glow settings of drawn text.
    struct TextEffects
    {
        f32 outlineWidth = 0.0f;
        core::Color outlineColor{0, 0, 0, 1};
        f32 shadowOffsetX = 0.0f;
        f32 shadowOffsetY = 0.0f;
        f32 shadowBlur = 0.0f;
        core::Color shadowColor{0, 0, 0, 0};
        f32 glowRadius = 0.0f;
        core::Color glowColor{1, 1, 1, 1};

        friend bool operator==(const TextEffects& a, const TextEffects& b);
    };

    // Effect bits of a span.
    constexpr u8 kEffectOutline = 1;
    constexpr u8 kEffectShadow = 2;
    constexpr u8 kEffectGlow = 4;

    // One stretch of plain text with the style in force over it (or one inline icon).
    struct TextSpan
    {
        core::WideString text;
        core::WideString image;
        bool hasFamily = false;
        core::WideString family;
        bool hasSize = false;
        f32 size = 0.0f;
        bool hasColor = false;
        core::Color color{0, 0, 0, 0};
        bool bold = false;
        bool italic = false;
        bool underline = false;
        core::WideString link;
        f32 outlineWidth = 0.0f;
        core::Color outlineColor{0, 0, 0, 1};
        f32 shadowOffsetX = 0.0f;
        f32 shadowOffsetY = 0.0f;
        f32 shadowBlur = 0.0f;
        core::Color shadowColor{0, 0, 0, 0};
        f32 glowRadius = 0.0f;
        core::Color glowColor{1, 1, 1, 1};
        u8 effects = 0;

        bool HasIcon() const { return !image.IsEmpty(); }
        // Equal style (text aside); never for icons.
        bool SameStyle(const TextSpan& other) const;
        // The base effects with the parts this span sets replaced.
        TextEffects ApplyEffects(const TextEffects& base) const;
    };

    // A problem in rich text: the byte offset of the tag's opening bracket and what was wrong.
    struct RichTextMessage
    {
        u64 offset = 0;
        core::WideString message;
    };

    // Spans and messages of a parse.
    struct RichTextResult
    {
        core::Array<TextSpan> spans;
        core::Array<RichTextMessage> messages;
    };

    // Names colours for [color=] and effect colours (themes, variables); nothing when unknown.
    using ColorResolver = core::Function<std::optional<core::Color>(core::StringView)>;

    // Parses rich text once; never fails.
    class RichTextParser
    {
    public:
        // The resolver (may be null) must outlive the parser.
        RichTextParser(core::StringView source, const ColorResolver* resolver);
        RichTextResult Parse();

    private:
        // An open tag keeps views into the source for its name, family and link (its style's
        // own strings stay empty), so deep nesting under a long family or link copies no text.
        struct OpenTag
        {
            core::StringView name;
            TextSpan style;
            core::StringView family;
            core::StringView link;
        };

        bool HandleTag(core::StringView content, u64 offset);
        bool CloseTag(core::StringView name, u64 offset);
        void FlushText();
        TextSpan CurrentStyle() const;
        std::optional<core::Color> ResolveColor(core::StringView text) const;
        bool ParseTextEffect(core::StringView name, core::StringView value, TextSpan& style) const;
        bool Fail(const char* message, u64 offset);

        core::StringView m_source;
        const ColorResolver* m_resolver;
        core::Array<TextSpan> m_spans;
        core::Array<RichTextMessage> m_messages;
        core::Array<OpenTag> m_stack;
        core::WideString m_pending;
    };

    // One default span holding the whole text (none for an empty text), no messages.
    RichTextResult PlainTextSpans(core::StringView text);
    // The span texts joined, an icon counting as U+FFFC.
    core::WideString SpansPlainText(const core::Array<TextSpan>& spans);
    core::WideString SpansPlainText(core::Span<const TextSpan> spans);
} // namespace fonts
