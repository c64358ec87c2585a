#pragma once
// Media queries: the conditions after "@media", compiled once and evaluated against the media
// environment of a GUI root. A query that cannot be read never holds; parsing never fails.

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"
#include "Gui/SceneRoot.h"

#include <optional>

namespace gui
{
    // The feature a condition tests; the value is the stored kind.
    enum class MediaFeatureKind : u32
    {
        MinWidth = 0,
        MaxWidth = 1,
        MinHeight = 2,
        MaxHeight = 3,
        Width = 4,
        Height = 5,
        MinResolution = 6,
        MaxResolution = 7,
        Resolution = 8,
        Portrait = 9,
        Landscape = 10,
        DarkScheme = 11,
        LightScheme = 12,
        ContrastMore = 13,
        ContrastLess = 14,
        ContrastNoPreference = 15,
        ContrastAny = 16,
        ReducedMotion = 17,
        MotionNoPreference = 18,
        InputPointer = 19,
        InputKeyboard = 20,
        InputPad = 21,
    };

    // One feature test: pixels for widths and heights, dots per inch for resolutions, else 0.
    struct MediaCondition
    {
        // A MediaFeatureKind code; a code outside the table holds.
        u32 kind = 0;
        f32 value = 0.0f;

        bool Matches(const MediaEnvironment& environment) const;
    };

    // One query: all conditions hold, inverted by "not"; a query naming another media type or an
    // unreadable feature never holds.
    class MediaQuery
    {
    public:
        MediaQuery() = default;
        explicit MediaQuery(core::StringView text);

        void AddCondition(MediaFeatureKind kind, f32 value);
        bool Matches(const MediaEnvironment& environment) const;
        const core::Array<MediaCondition>& Conditions() const { return m_conditions; }
        bool IsNegated() const { return m_negated != 0; }
        bool NeverMatches() const { return m_neverMatches != 0; }

    private:
        core::Array<MediaCondition> m_conditions;
        u8 m_negated = 0;
        u8 m_neverMatches = 0;
    };

    // A comma-separated list of queries; holds when empty or when one query holds.
    class MediaQueryList
    {
    public:
        MediaQueryList() = default;
        explicit MediaQueryList(core::StringView text) { Parse(text); }

        // Appends the queries of a comma-separated list.
        void Parse(core::StringView text);
        bool Matches(const MediaEnvironment& environment) const;
        // Conditions over all queries; a list without any cannot change its result.
        usize ConditionCount() const;
        const core::Array<MediaQuery>& Queries() const { return m_queries; }
        bool IsEmpty() const { return m_queries.IsEmpty(); }

    private:
        core::Array<MediaQuery> m_queries;
    };

    // Appends the condition of the text between "(" and ")"; false when it cannot be read.
    bool ParseMediaFeature(core::StringView text, MediaQuery& query);
    // "2dppx", "2x" (times 96) or "192dpi", in dots per inch; a bare number fails.
    std::optional<f32> ParseResolution(core::StringView value);
} // namespace gui
