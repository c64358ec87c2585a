/*
 * Parses media query text into conditions and tests them against a MediaEnvironment.
 * MediaQueryList::Parse cuts the text at its top-level commas and builds one MediaQuery from each
 * piece; that constructor hands the parenthesised groups to ParseMediaFeature, which adds a
 * condition to the query or returns false. Matching climbs the same levels: a list holds when one
 * query holds, a query when its conditions hold together, with negation applied last. Text that
 * cannot be read raises no error; it makes its own query match nothing and leaves the other
 * queries of the list working.
 */
#include "Gui/Style/MediaQueries.h"

#include "GuiValues/ValueParsers.h"
#include "Style/StyleText.h"

namespace gui
{
    using namespace styletext;

    bool MediaCondition::Matches(const MediaEnvironment& env) const
    {
        const f32 v = value;
        switch (static_cast<MediaFeatureKind>(kind))
        {
        case MediaFeatureKind::MinWidth: return v <= env.width;
        case MediaFeatureKind::MaxWidth: return v >= env.width;
        case MediaFeatureKind::MinHeight: return v <= env.height;
        case MediaFeatureKind::MaxHeight: return v >= env.height;
        case MediaFeatureKind::Width: return env.width == v;
        case MediaFeatureKind::Height: return env.height == v;
        case MediaFeatureKind::MinResolution: return v <= env.resolution;
        case MediaFeatureKind::MaxResolution: return v >= env.resolution;
        case MediaFeatureKind::Resolution: return env.resolution == v;
        // A square counts as portrait: 500 by 500 meets Portrait and not Landscape, so the two
        // never hold together.
        case MediaFeatureKind::Portrait: return env.width <= env.height;
        case MediaFeatureKind::Landscape: return env.height < env.width;
        case MediaFeatureKind::DarkScheme: return env.flags[0] != 0;
        case MediaFeatureKind::LightScheme: return env.flags[0] == 0;
        // flags[1] is read as three values: 0 no preference, 1 more, 2 less. ContrastAny takes
        // whatever is not 0.
        case MediaFeatureKind::ContrastMore: return env.flags[1] == 1;
        case MediaFeatureKind::ContrastLess: return env.flags[1] == 2;
        case MediaFeatureKind::ContrastNoPreference: return env.flags[1] == 0;
        case MediaFeatureKind::ContrastAny: return env.flags[1] != 0;
        case MediaFeatureKind::ReducedMotion: return env.flags[2] != 0;
        case MediaFeatureKind::MotionNoPreference: return env.flags[2] == 0;
        case MediaFeatureKind::InputPointer: return env.inputKind == 0;
        case MediaFeatureKind::InputKeyboard: return env.inputKind == 1;
        case MediaFeatureKind::InputPad: return env.inputKind == 2;
        }
        return true;
    }

    MediaQuery::MediaQuery(StringView text)
    {
        const usize n = text.Size();
        usize p = 0;
        while (p < n)
        {
            if (text.Data()[p] == ' ')
            {
                ++p;
                continue;
            }
            if (text.Data()[p] == '(')
            {
                // The first ')' ends the group; nested parentheses are not counted. Without one,
                // close stops at n, the slice runs to the end of the text and p becomes n, so the
                // loop ends.
                usize close = p + 1;
                while (close < n && text.Data()[close] != ')')
                    ++close;
                if (!ParseMediaFeature(Slice(text, p + 1, close), *this))
                    m_neverMatches = 1;
                p = close < n ? close + 1 : n;
                continue;
            }
            usize end = p;
            while (end < n && text.Data()[end] != ' ' && text.Data()[end] != '(')
                ++end;
            StringView word = Slice(text, p, end);
            // A word outside this set, such as "print", spoils the query, while "screen" and its
            // companions add no condition.
            if (word == "not")
                m_negated = 1;
            else if (!(word == "and" || word == "only" || word == "all" || word == "screen"))
                m_neverMatches = 1;
            p = end;
        }
    }

    void MediaQuery::AddCondition(MediaFeatureKind kind, f32 value)
    {
        m_conditions.PushBack(MediaCondition{static_cast<u32>(kind), value});
    }

    bool MediaQuery::Matches(const MediaEnvironment& environment) const
    {
        // Tested before the negation: a query with an unreadable feature must stay false with
        // "not" in front, where flipping the result would make it match everywhere.
        if (m_neverMatches)
            return false;
        // Starting from true lets a query without conditions, such as "screen", match in each
        // environment.
        bool all = true;
        for (const MediaCondition& condition : m_conditions)
            all = all && condition.Matches(environment);
        return m_negated ? !all : all;
    }

    void MediaQueryList::Parse(StringView text)
    {
        usize start = 0;
        // Commas inside parentheses do not split. A stray ')' is ignored at depth 0, so the depth
        // cannot go negative and block later commas.
        i64 depth = 0;
        // Blank pieces are dropped, so "a,,b" yields two queries. Queries are appended to those
        // the list already holds.
        auto flush = [&](usize end) {
            StringView item = Slice(text, start, end).Trim();
            if (!item.IsEmpty())
                m_queries.PushBack(MediaQuery(item));
        };
        for (usize i = 0; i < text.Size(); ++i)
        {
            const char c = text.Data()[i];
            if (c == '(')
                ++depth;
            else if (c == ')' && depth > 0)
                --depth;
            else if (c == ',' && depth == 0)
            {
                flush(i);
                start = i + 1;
            }
        }
        flush(text.Size());
    }

    bool MediaQueryList::Matches(const MediaEnvironment& environment) const
    {
        // No queries means no restriction, unlike a list whose queries all fail.
        if (m_queries.IsEmpty())
            return true;
        for (const MediaQuery& query : m_queries)
            if (query.Matches(environment))
                return true;
        return false;
    }

    usize MediaQueryList::ConditionCount() const
    {
        usize count = 0;
        for (const MediaQuery& query : m_queries)
            count += query.Conditions().Size();
        return count;
    }

    std::optional<f32> ParseResolution(StringView value)
    {
        struct Unit
        {
            const char* suffix;
            f32 scale;
        };
        // "dppx" must come before "x", which it also ends with: otherwise "2dppx" would leave
        // "2dpp" to be read as a number. The scale turns the result into dpi, so "2dppx" and "2x"
        // both give 192.
        static constexpr Unit kUnits[] = {{"dppx", 96.0f}, {"dpi", 1.0f}, {"x", 96.0f}};
        for (const Unit& unit : kUnits)
        {
            StringView suffix(unit.suffix);
            // The strict comparison asks for at least one character in front of the suffix.
            if (value.Size() > suffix.Size() && value.EndsWith(suffix))
            {
                std::optional<f32> number = ParseNumber(DropLast(value, suffix.Size()));
                if (!number)
                    return std::nullopt;
                return *number * unit.scale;
            }
        }
        return std::nullopt;
    }

    bool ParseMediaFeature(StringView text, MediaQuery& query)
    {
        usize colon = 0;
        while (colon < text.Size() && text.Data()[colon] != ':')
            ++colon;
        const bool hasColon = colon < text.Size();
        const StringView name = Slice(text, 0, colon).Trim();
        const StringView value = hasColon ? Tail(text, colon + 1).Trim() : StringView();
        using K = MediaFeatureKind;
        struct Keyword
        {
            const char* feature;
            const char* value;
            K kind;
        };
        static constexpr Keyword kKeywords[] = {
            {"orientation", "portrait", K::Portrait},
            {"orientation", "landscape", K::Landscape},
            {"prefers-color-scheme", "dark", K::DarkScheme},
            {"prefers-color-scheme", "light", K::LightScheme},
            {"prefers-contrast", "", K::ContrastAny},
            {"prefers-contrast", "more", K::ContrastMore},
            {"prefers-contrast", "less", K::ContrastLess},
            {"prefers-contrast", "no-preference", K::ContrastNoPreference},
            {"input", "pointer", K::InputPointer},
            {"input", "keyboard", K::InputKeyboard},
            {"input", "pad", K::InputPad},
            {"prefers-reduced-motion", "", K::ReducedMotion},
            {"prefers-reduced-motion", "reduce", K::ReducedMotion},
            {"prefers-reduced-motion", "no-preference", K::MotionNoPreference},
        };
        // Remembers that the name belongs to a keyword feature, so "orientation: square" fails
        // below and is not tried as a numeric range.
        bool keywordFeature = false;
        for (const Keyword& keyword : kKeywords)
        {
            if (!(name == keyword.feature))
                continue;
            keywordFeature = true;
            if (value == keyword.value)
            {
                query.AddCondition(keyword.kind, 0.0f);
                return true;
            }
        }
        if (keywordFeature || !hasColon)
            return false;
        // The index in this table is cast to MediaFeatureKind below, so the order must follow the
        // values of that enum from 0. Indices 6 to 8 are the resolutions, whose values need a
        // unit.
        static constexpr const char* kRanges[] = {"min-width",      "max-width",      "min-height",
                                                  "max-height",     "width",          "height",
                                                  "min-resolution", "max-resolution", "resolution"};
        for (u32 kind = 0; kind < 9; ++kind)
        {
            if (!(name == kRanges[kind]))
                continue;
            std::optional<f32> number = kind >= 6 ? ParseResolution(value) : ParseNumber(value);
            if (!number)
                return false;
            query.AddCondition(static_cast<K>(kind), *number);
            return true;
        }
        return false;
    }
} // namespace gui
