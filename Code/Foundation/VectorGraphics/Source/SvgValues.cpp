// SVG attribute values: colours, transform lists and path data. Every scanner works in place on
// the view with a cursor and checks the end before reading; nothing here allocates.

#include "SvgScan.h"

#include "Core/Text/NumberText.h"

#include <cmath>

namespace vg
{
    using core::ErrorCode;
    using core::StringView;

    namespace
    {
        // Degrees are turned into radians with this, as degrees * kPi / 180, for rotate, skewX,
        // skewY and the arc rotation.
        constexpr f32 kPi = 3.1415927f;

        // Used for colour text only and narrower than svg::IsWhitespace: "red" followed by a line
        // feed keeps the line feed and matches no name.
        bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

        char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

        // Folding to lower case first lets one list cover the absolute and relative forms. The
        // letter 'e' is not in it, as it belongs to a number's exponent.
        bool IsCommandLetter(char c)
        {
            switch (Lower(c))
            {
            case 'a': case 'c': case 'h': case 'l': case 'm': case 'q': case 's': case 't': case 'v': case 'z':
                return true;
            default:
                return false;
            }
        }

        // Length of the number grammar's match at `pos`: sign, digits, '.' digits, exponent (taken
        // only when a digit follows it).
        usize MatchNumber(StringView text, usize pos)
        {
            // `pos` stays at the start while `i` runs ahead. Every part is optional, so the result
            // is 0 when nothing matches and can be 1 for a bare sign or dot; the conversion in
            // ParseSvgFloat then decides.
            usize i = pos;
            const usize n = text.Size();
            if (i < n && (text[i] == '+' || text[i] == '-'))
                ++i;
            while (i < n && svg::IsDigit(text[i]))
                ++i;
            // Only one dot is taken, so "1.5.5" matches 3 characters and the next call starts at
            // ".5".
            if (i < n && text[i] == '.')
            {
                ++i;
                while (i < n && svg::IsDigit(text[i]))
                    ++i;
            }
            if (i < n && (text[i] == 'e' || text[i] == 'E'))
            {
                // A second cursor tries the exponent and is copied to `i` only once a digit is
                // found: "2e-3" gives length 4, while "2em" gives 1 and leaves the "em" unread.
                usize j = i + 1;
                if (j < n && (text[j] == '+' || text[j] == '-'))
                    ++j;
                if (j < n && svg::IsDigit(text[j]))
                {
                    while (j < n && svg::IsDigit(text[j]))
                        ++j;
                    i = j;
                }
            }
            return i - pos;
        }

        // Reads a number exactly at the cursor, with no skipping. On failure `pos` has not moved.
        bool ReadNumberHere(StringView text, usize& pos, f32& out)
        {
            // A zero length covers both the end of the text and a character that cannot start a
            // number.
            usize length = MatchNumber(text, pos);
            if (length == 0 || !ParseSvgFloat(text.SubStr(pos, length), out))
                return false;
            pos += length;
            return true;
        }

        void SkipWhitespace(StringView text, usize& pos)
        {
            while (pos < text.Size() && svg::IsWhitespace(text[pos]))
                ++pos;
        }

        // Accepts any run of commas and whitespace, unlike SkipListSeparator, which stops before a
        // second comma.
        void SkipPathSeparators(StringView text, usize& pos)
        {
            while (pos < text.Size() && (svg::IsWhitespace(text[pos]) || text[pos] == ','))
                ++pos;
        }

        // Whitespace, at most one ',', whitespace.
        void SkipListSeparator(StringView text, usize& pos)
        {
            SkipWhitespace(text, pos);
            if (pos < text.Size() && text[pos] == ',')
                ++pos;
            SkipWhitespace(text, pos);
        }

        // The number reader for path data; ListNumber is its counterpart inside transform
        // arguments. They differ only in the separators they skip. The skipped separators stay
        // consumed even if the number then fails, which is harmless as callers give up on false.
        bool PathNumber(StringView text, usize& pos, f32& out)
        {
            SkipPathSeparators(text, pos);
            return ReadNumberHere(text, pos, out);
        }

        bool ListNumber(StringView text, usize& pos, f32& out)
        {
            SkipListSeparator(text, pos);
            return ReadNumberHere(text, pos, out);
        }

        // Takes a single character and not a number, because arc flags may be packed against what
        // follows: in "0110" two calls read 0 and 1, and the next number is 10.
        bool PathFlag(StringView text, usize& pos, bool& out)
        {
            SkipPathSeparators(text, pos);
            if (pos >= text.Size() || (text[pos] != '0' && text[pos] != '1'))
                return false;
            out = text[pos] == '1';
            ++pos;
            return true;
        }

        // `pos` is passed by value, so this only peeks. The caller's cursor stays before the
        // separator and the ListNumber call that follows skips it again.
        bool OptionalArgumentFollows(StringView text, usize pos)
        {
            SkipListSeparator(text, pos);
            return pos < text.Size() && svg::IsNumberStart(text[pos]);
        }

        // The length test comes first so that SubStr is asked only for characters inside the view.
        // The comparison is case-sensitive.
        bool MatchWord(StringView text, usize pos, StringView word)
        {
            return pos + word.Size() <= text.Size() && text.SubStr(pos, word.Size()) == word;
        }

        // Red goes in the lowest byte and alpha in the highest. Nothing is masked, so each
        // argument must be at most 255 or it spills into the next channel. Example: Pack(255, 165,
        // 0, 255) is 0xFF00A5FF, the entry for "orange".
        u32 Pack(u32 r, u32 g, u32 b, u32 a) { return r | (g << 8) | (b << 16) | (a << 24); }

        Float4x4 Translation(f32 x, f32 y)
        {
            Float4x4 m = Float4x4::Identity();
            // Elements 12 and 13 carry the x and y offsets, the same slots that the matrix() case
            // fills from its last two arguments.
            m.m[12] = x;
            m.m[13] = y;
            return m;
        }
    } // namespace

    namespace svg
    {
        bool EqualsIgnoreCase(StringView a, StringView b)
        {
            // Equal sizes are required before the loop, which indexes `b` by the size of `a`.
            if (a.Size() != b.Size())
                return false;
            for (usize i = 0; i < a.Size(); ++i)
                if (Lower(a[i]) != Lower(b[i]))
                    return false;
            return true;
        }
    } // namespace svg

    // Converts a whole view to a float. It does not look for where the number ends; callers pass a
    // slice already measured by MatchNumber or by the rgb() digit scan.
    bool ParseSvgFloat(StringView text, f32& out)
    {
        // Room for 63 characters and the terminating zero. The copy is needed because a view is
        // not promised to end in a zero.
        char buffer[64];
        usize size = text.Size() < 63 ? text.Size() : 63;
        for (usize i = 0; i < size; ++i)
            buffer[i] = text[i];
        buffer[size] = '\0';
        return core::ReadFloat(buffer, buffer + size, out);
    }

    // Linear search that ignores ASCII case. The text must already be trimmed, which
    // ParseColorValue does before calling.
    core::Result<u32> ColorByName(StringView text)
    {
        struct Named
        {
            const char* name;
            u32 packed;
        };
        // Values use the byte order of Pack, 0xAABBGGRR, so "red" is 0xFF0000FF and "blue" is
        // 0xFFFF0000. "none" and "transparent" are successful matches with zero alpha, not errors.
        static constexpr Named kNames[] = {
            {"black", 0xFF000000u},       {"white", 0xFFFFFFFFu},   {"red", 0xFF0000FFu},
            {"green", 0xFF008000u},       {"blue", 0xFFFF0000u},    {"yellow", 0xFF00FFFFu},
            {"cyan", 0xFFFFFF00u},        {"aqua", 0xFFFFFF00u},    {"magenta", 0xFFFF00FFu},
            {"fuchsia", 0xFFFF00FFu},     {"gray", 0xFF808080u},    {"grey", 0xFF808080u},
            {"silver", 0xFFC0C0C0u},      {"maroon", 0xFF000080u},  {"olive", 0xFF008080u},
            {"lime", 0xFF00FF00u},        {"teal", 0xFF808000u},    {"navy", 0xFF800000u},
            {"purple", 0xFF800080u},      {"orange", 0xFF00A5FFu},  {"pink", 0xFFCBC0FFu},
            {"brown", 0xFF2A2AA5u},       {"coral", 0xFF507FFFu},   {"gold", 0xFF00D7FFu},
            {"indigo", 0xFF82004Bu},      {"ivory", 0xFFF0FFFFu},   {"khaki", 0xFF8CE6F0u},
            {"lavender", 0xFFFAE6E6u},    {"none", 0x00000000u},    {"transparent", 0x00000000u},
        };
        for (const Named& named : kNames)
            if (svg::EqualsIgnoreCase(text, StringView(named.name)))
                return named.packed;
        return ErrorCode::InvalidArgument;
    }

    // Trims the text, then picks the form from its start: '#' for hex, "rgb(" for components,
    // otherwise a colour name. A '#' or "rgb(" value that fails is an error and is not retried as
    // a name.
    core::Result<u32> ParseColorValue(StringView text)
    {
        usize first = 0;
        usize last = text.Size();
        while (first < last && IsSpaceOrTab(text[first]))
            ++first;
        while (last > first && IsSpaceOrTab(text[last - 1]))
            --last;
        // Empty or all-blank text stops here, which also makes the rest[0] below valid.
        if (first == last)
            return ErrorCode::InvalidArgument;
        StringView rest = text.SubStr(first, last - first);

        if (rest[0] == '#')
        {
            u32 digits[8] = {};
            const usize count = rest.Size() - 1;
            // Checking the count before the loop keeps the writes within the eight digits.
            if (count != 3 && count != 6 && count != 8)
                return ErrorCode::InvalidArgument;
            for (usize i = 0; i < count; ++i)
            {
                i32 value = core::HexDigitValue(rest[i + 1]);
                if (value < 0)
                    return ErrorCode::InvalidArgument;
                digits[i] = static_cast<u32>(value);
            }
            // One digit stands for a doubled pair, and d * 17 equals d * 16 + d: 'F' gives 255 and
            // 'A' gives 170, which is 0xAA.
            if (count == 3)
                return Pack(digits[0] * 17, digits[1] * 17, digits[2] * 17, 255);
            // Only the eight-digit form carries alpha, in its last pair; six digits are opaque.
            // Example: "#80FF00" gives 128, 255, 0 and packs to 0xFF00FF80.
            u32 alpha = count == 8 ? digits[6] * 16 + digits[7] : 255;
            return Pack(digits[0] * 16 + digits[1], digits[2] * 16 + digits[3], digits[4] * 16 + digits[5], alpha);
        }

        if (rest.Size() >= 5 && MatchWord(rest, 0, "rgb("))
        {
            u32 components[3] = {};
            usize pos = 4;
            for (u32 c = 0; c < 3; ++c)
            {
                while (pos < rest.Size() && IsSpaceOrTab(rest[pos]))
                    ++pos;
                // The comma between components is optional, so "rgb(1 2 3" and "rgb(1, 2, 3" read
                // alike.
                if (c > 0)
                {
                    if (pos < rest.Size() && rest[pos] == ',')
                        ++pos;
                    while (pos < rest.Size() && IsSpaceOrTab(rest[pos]))
                        ++pos;
                }
                // Takes an optional sign and digits only. After the first or second component a
                // '.' or '%' is left unread, and the next component then finds no digits and
                // fails.
                usize end = pos;
                if (end < rest.Size() && (rest[end] == '+' || rest[end] == '-'))
                    ++end;
                while (end < rest.Size() && svg::IsDigit(rest[end]))
                    ++end;
                f32 value = 0.0f;
                if (end == pos || !ParseSvgFloat(rest.SubStr(pos, end - pos), value))
                    return ErrorCode::InvalidArgument;
                pos = end;
                // Clamped as a float: a component such as 1e10 digits long must not overflow.
                value = value < 0.0f ? 0.0f : (value > 255.0f ? 255.0f : value);
                // The clamp above keeps this cast in range and meets the limit Pack relies on: -5
                // becomes 0 and 300 becomes 255.
                components[c] = static_cast<u32>(value);
            }
            return Pack(components[0], components[1], components[2], 255);
        }
        return ColorByName(rest);
    }

    // Undoes Pack, mapping each byte from 0..255 to 0..1. The top byte needs no mask because the
    // shift of an unsigned value leaves only those eight bits.
    Color ColorFromPacked(u32 packed)
    {
        return Color(static_cast<f32>(packed & 0xFF) / 255.0f, static_cast<f32>((packed >> 8) & 0xFF) / 255.0f,
                     static_cast<f32>((packed >> 16) & 0xFF) / 255.0f, static_cast<f32>(packed >> 24) / 255.0f);
    }

    // Optional-valued front of ParseColorValue that drops the error code. The text "none" yields a
    // fully transparent colour, not an empty optional, so callers cannot tell it from
    // "transparent".
    std::optional<Color> ParseSvgColor(StringView text)
    {
        core::Result<u32> packed = ParseColorValue(text);
        if (!packed)
            return std::nullopt;
        return ColorFromPacked(packed.Value());
    }

    // Reads functions from left to right and folds each into `m`. An unknown word, a missing
    // argument or a missing parenthesis fails the whole list, so no partial matrix is returned.
    core::Result<Float4x4> ParseTransformList(StringView text)
    {
        Float4x4 m = Float4x4::Identity();
        usize pos = 0;
        // The order must match the case numbers in the switch below, and the count must match the
        // 6 in the search loop. Matching is case-sensitive.
        static constexpr StringView kWords[] = {"translate", "scale", "rotate", "skewX", "skewY", "matrix"};
        for (;;)
        {
            SkipWhitespace(text, pos);
            // The end of the text is accepted only here, between functions. Empty or blank text
            // therefore gives the identity.
            if (pos >= text.Size())
                return m;
            i32 word = -1;
            for (i32 w = 0; w < 6; ++w)
                if (MatchWord(text, pos, kWords[w]))
                {
                    word = w;
                    pos += kWords[w].Size();
                    break;
                }
            if (word < 0)
                return ErrorCode::InvalidArgument;
            SkipWhitespace(text, pos);
            if (pos >= text.Size() || text[pos] != '(')
                return ErrorCode::InvalidArgument;
            ++pos;
            SkipWhitespace(text, pos);

            // Zeros stand for omitted arguments: "translate(5)" moves by (5, 0), and a rotate
            // without a centre turns about the origin.
            f32 args[6] = {};
            Float4x4 n = Float4x4::Identity();
            switch (word)
            {
            case 0: // translate
                if (!ListNumber(text, pos, args[0]))
                    return ErrorCode::InvalidArgument;
                if (OptionalArgumentFollows(text, pos) && !ListNumber(text, pos, args[1]))
                    return ErrorCode::InvalidArgument;
                n = Translation(args[0], args[1]);
                break;
            case 1: // scale
                if (!ListNumber(text, pos, args[0]))
                    return ErrorCode::InvalidArgument;
                // The default for y is the x factor, not zero, and has to be set before the
                // optional read may replace it: "scale(2)" gives (2, 2).
                args[1] = args[0];
                if (OptionalArgumentFollows(text, pos) && !ListNumber(text, pos, args[1]))
                    return ErrorCode::InvalidArgument;
                n.m[0] = args[0];
                n.m[5] = args[1];
                break;
            case 2: // rotate
            {
                if (!ListNumber(text, pos, args[0]))
                    return ErrorCode::InvalidArgument;
                // The centre is all or nothing: once a second number follows, a third is required,
                // so "rotate(30 5)" is an error.
                if (OptionalArgumentFollows(text, pos))
                {
                    if (!ListNumber(text, pos, args[1]) || !ListNumber(text, pos, args[2]))
                        return ErrorCode::InvalidArgument;
                }
                const f32 t = args[0] * kPi / 180.0f;
                Float4x4 r = Float4x4::Identity();
                r.m[0] = std::cos(t);
                r.m[1] = std::sin(t);
                r.m[4] = -std::sin(t);
                r.m[5] = std::cos(t);
                // Around a centre, the point is moved so the centre is at the origin, turned, and
                // moved back. With rotate(90 10 0), (11, 0) goes to (1, 0), then about (0, 1),
                // then (10, 1). A centre at the origin needs no such moves.
                if (args[1] == 0.0f && args[2] == 0.0f)
                    n = r;
                else
                    n = Float4x4::Mul(Float4x4::Mul(Translation(-args[1], -args[2]), r), Translation(args[1], args[2]));
                break;
            }
            case 3: // skewX
                if (!ListNumber(text, pos, args[0]))
                    return ErrorCode::InvalidArgument;
                // Element 4 feeds y into x; skewY below uses element 1, which feeds x into y.
                n.m[4] = std::tan(args[0] * kPi / 180.0f);
                break;
            case 4: // skewY
                if (!ListNumber(text, pos, args[0]))
                    return ErrorCode::InvalidArgument;
                n.m[1] = std::tan(args[0] * kPi / 180.0f);
                break;
            default: // matrix
                for (f32& a : args)
                    if (!ListNumber(text, pos, a))
                        return ErrorCode::InvalidArgument;
                // The six arguments are stored in pairs: x axis in elements 0 and 1, y axis in 4
                // and 5, offset in 12 and 13. Elements not named here keep their identity values.
                n.m[0] = args[0];
                n.m[1] = args[1];
                n.m[4] = args[2];
                n.m[5] = args[3];
                n.m[12] = args[4];
                n.m[13] = args[5];
                break;
            }
            SkipWhitespace(text, pos);
            if (pos >= text.Size() || text[pos] != ')')
                return ErrorCode::InvalidArgument;
            ++pos;
            // The new function goes on the left so that it acts on a point before the ones written
            // earlier. In "translate(10,0) scale(2)", the point (1, 0) is scaled to (2, 0) and
            // then moved to (12, 0). Swapping the factors would give (22, 0).
            m = Float4x4::Mul(n, m);
        }
    }

    // Appends the segments to `path` as they are read. On an error the segments before it stay in
    // `path`, so a caller that wants all or nothing must discard it. Empty text adds nothing and
    // returns Ok.
    ErrorCode ParsePathData(StringView text, VGPath& path)
    {
        // `p` is the current point, `s` the start of the current subpath, and `k` the last curve
        // control point, which S and T mirror.
        Float2 p(0.0f, 0.0f);
        Float2 s(0.0f, 0.0f);
        Float2 k(0.0f, 0.0f);
        // Letter of the last command carried out, 0 before the first. It drives both repeated
        // commands without a letter and the mirroring in S and T.
        char previous = 0;
        usize pos = 0;
        for (;;)
        {
            SkipPathSeparators(text, pos);
            if (pos >= text.Size())
                return ErrorCode::Ok;
            char command = text[pos];
            // A number in place of a letter repeats the last command, except that extra pairs
            // after a move become lines. It is refused at the start and after Z, which takes no
            // arguments. The cursor stays put here so that the number is read as the first
            // argument.
            if (IsCommandLetter(command))
                ++pos;
            else if (!svg::IsNumberStart(command))
                return ErrorCode::InvalidArgument;
            else if (previous == 0 || previous == 'Z' || previous == 'z')
                return ErrorCode::InvalidArgument;
            else if (previous == 'M')
                command = 'L';
            else if (previous == 'm')
                command = 'l';
            else
                command = previous;

            const bool relative = command >= 'a' && command <= 'z';
            // Copied before `p` changes, so every point of a relative curve is offset from the
            // segment's start. For absolute commands it is zero, and one formula serves both
            // forms.
            const Float2 base = relative ? p : Float2(0.0f, 0.0f);
            const char upper = static_cast<char>(relative ? command - 'a' + 'A' : command);
            f32 a[7] = {};
            // Fills a[0] up to a[count - 1] and stops at the first failure. `count` must not
            // exceed the seven slots.
            auto numbers = [&](u32 count) {
                for (u32 i = 0; i < count; ++i)
                    if (!PathNumber(text, pos, a[i]))
                        return false;
                return true;
            };
            switch (upper)
            {
            case 'M':
                if (!numbers(2))
                    return ErrorCode::InvalidArgument;
                // Sets the subpath start as well, so that a later Z returns here.
                p = Float2(base.x + a[0], base.y + a[1]);
                s = p;
                path.MoveTo(p);
                break;
            case 'L':
                if (!numbers(2))
                    return ErrorCode::InvalidArgument;
                p = Float2(base.x + a[0], base.y + a[1]);
                path.LineTo(p);
                break;
            case 'H':
                if (!numbers(1))
                    return ErrorCode::InvalidArgument;
                // Only x changes. The y comes from `p`, not `base`, because `base` is zero for an
                // absolute H.
                p = Float2(base.x + a[0], p.y);
                path.LineTo(p);
                break;
            case 'V':
                if (!numbers(1))
                    return ErrorCode::InvalidArgument;
                p = Float2(p.x, base.y + a[0]);
                path.LineTo(p);
                break;
            case 'C':
            {
                if (!numbers(6))
                    return ErrorCode::InvalidArgument;
                Float2 c1(base.x + a[0], base.y + a[1]);
                Float2 c2(base.x + a[2], base.y + a[3]);
                p = Float2(base.x + a[4], base.y + a[5]);
                path.CubicTo(c1, c2, p);
                // The second control point is kept, as a following S mirrors that one.
                k = c2;
                break;
            }
            case 'S':
            {
                if (!numbers(4))
                    return ErrorCode::InvalidArgument;
                const char prev = Lower(previous);
                // Mirrors the last control point about the current point: p = (10, 0) and k = (8,
                // 5) give (12, -5). `k` is stale after any command other than C or S, so the
                // current point is used then. This must be worked out before `p` moves to the end
                // point.
                Float2 c1 = (prev == 'c' || prev == 's') ? Float2(2.0f * p.x - k.x, 2.0f * p.y - k.y) : p;
                Float2 c2(base.x + a[0], base.y + a[1]);
                p = Float2(base.x + a[2], base.y + a[3]);
                path.CubicTo(c1, c2, p);
                k = c2;
                break;
            }
            case 'Q':
            {
                if (!numbers(4))
                    return ErrorCode::InvalidArgument;
                Float2 c(base.x + a[0], base.y + a[1]);
                p = Float2(base.x + a[2], base.y + a[3]);
                path.QuadTo(c, p);
                k = c;
                break;
            }
            case 'T':
            {
                if (!numbers(2))
                    return ErrorCode::InvalidArgument;
                const char prev = Lower(previous);
                // Same mirroring as in S, but only after Q or T, because a cubic's control point
                // does not carry over to a quadratic.
                Float2 c = (prev == 'q' || prev == 't') ? Float2(2.0f * p.x - k.x, 2.0f * p.y - k.y) : p;
                p = Float2(base.x + a[0], base.y + a[1]);
                path.QuadTo(c, p);
                // The computed control point is stored, so a chain of T commands keeps mirroring
                // from one to the next.
                k = c;
                break;
            }
            case 'A':
            {
                bool large = false;
                bool sweep = false;
                // Arguments come as two radii, a rotation, two flags and the end point. The flags
                // sit in the middle and need their own reader, so the numbers are read in two
                // groups.
                if (!numbers(3) || !PathFlag(text, pos, large) || !PathFlag(text, pos, sweep) ||
                    !PathNumber(text, pos, a[3]) || !PathNumber(text, pos, a[4]))
                    return ErrorCode::InvalidArgument;
                p = Float2(base.x + a[3], base.y + a[4]);
                // The rotation is given in degrees and passed on in radians. `p` is already the
                // end point here.
                path.ArcTo(a[0], a[1], a[2] * kPi / 180.0f, large, sweep, p.x, p.y);
                break;
            }
            default: // 'Z'
                path.Close();
                // The current point returns to the subpath start, so a relative command after Z is
                // measured from there.
                p = s;
                break;
            }
            // Stores the letter after substitution, so "M0 0 10 10 20 20" gives one move and two
            // lines, the second repeating the 'L'.
            previous = command;
        }
    }
} // namespace vg
