// The library functions whose native loops a script sizes (a count, a range, a pattern): their
// work is counted and the running call's budget is read every so many steps, so a call past its
// budget stops inside them as it does in script code. The pattern functions run on a matcher of
// the backend's own with that count; the others are the library's algorithms with the count added.
#include "LuauInternal.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace script
{
    namespace
    {
        // Steps between two readings of the budget: a step is a few hundred instructions at most.
        constexpr u32 kStepsPerCheck = 1024;
        // Bytes copied between two readings.
        constexpr usize kBytesPerCheck = usize(1) << 20;

        // Counts steps for one native call and reads the budget at intervals, because reading it
        // at each step would cost more than the work it bounds. The count starts at zero with each
        // meter, so a call of fewer than 1024 steps finishes without a reading unless it calls
        // Check itself.
        class WorkMeter
        {
        public:
            explicit WorkMeter(lua_State* state) : m_state(state), m_context(ContextOf(state)) {}

            // Call this once per unit of loop work that a script can size. The 1024th step
            // triggers the reading and the count starts over.
            void Step()
            {
                if (++m_steps >= kStepsPerCheck)
                    Check();
            }
            void Check()
            {
                // The count is cleared before the budget is read, so a direct call to Check also
                // starts a new interval. Without a context there is no budget to read and the loop
                // simply runs on.
                m_steps = 0;
                if (m_context != nullptr && m_context->BudgetSpent())
                    LuauContext::RaiseBudgetStop(m_state);
            }

        private:
            lua_State* m_state;
            LuauContext* m_context;
            u32 m_steps = 0;
        };

        // ---- Patterns ------------------------------------------------------------------------

        constexpr int kMaxCaptures = 32;
        // Bounds the native recursion of Match, which the step count does not do: a pattern could
        // exhaust the C stack long before its budget.
        constexpr int kMaxMatchDepth = 200;
        // Marks a capture whose ')' has not been reached. Like kCapPosition it is negative, so it
        // cannot be confused with a real length, which is zero or more.
        constexpr std::ptrdiff_t kCapUnfinished = -1;
        // Marks a "()" capture, which yields a position in the subject instead of text.
        constexpr std::ptrdiff_t kCapPosition = -2;
        constexpr char kEscape = '%';
        constexpr const char* kSpecials = "^$*+?.([%-";

        // Everything one match attempt shares across the mutually recursive matching functions.
        // The pointers refer to strings owned by Lua, so those strings must stay on the stack or
        // in upvalues while the state is in use.
        struct MatchState
        {
            const char* srcInit;
            const char* srcEnd;
            const char* patEnd;
            lua_State* state;
            WorkMeter* meter;
            // Nested Match calls still allowed. It counts down on entry and back up on return.
            int depth;
            // Number of captures opened so far. Entries of capture at or above this index are not
            // initialised and must not be read.
            int level;
            struct
            {
                const char* init;
                // The length in bytes, or one of the two negative markers.
                std::ptrdiff_t len;
            } capture[kMaxCaptures];

            // The byte at p, or 0 at the pattern's end (the library's patterns end in a NUL).
            char Pat(const char* p) const { return p < patEnd ? *p : '\0'; }
        };

        // Tests c against the letter that follows a '%'. A letter that names no class, or a
        // punctuation character, stands for itself, which is how "%." matches a plain dot.
        bool MatchClass(int c, int cl)
        {
            bool result;
            switch (std::tolower(cl))
            {
            case 'a': result = std::isalpha(c) != 0; break;
            case 'c': result = std::iscntrl(c) != 0; break;
            case 'd': result = std::isdigit(c) != 0; break;
            case 'g': result = std::isgraph(c) != 0; break;
            case 'l': result = std::islower(c) != 0; break;
            case 'p': result = std::ispunct(c) != 0; break;
            case 's': result = std::isspace(c) != 0; break;
            case 'u': result = std::isupper(c) != 0; break;
            case 'w': result = std::isalnum(c) != 0; break;
            case 'x': result = std::isxdigit(c) != 0; break;
            case 'z': result = c == 0; break;
            default: return cl == c;
            }
            // An upper-case letter inverts its class: for c = '7', 'd' gives true and 'D' gives
            // false. The default case has already returned, so an escaped literal is not inverted.
            return std::isupper(cl) ? !result : result;
        }

        // Returns the position just past the single-character item that starts at p, which is
        // where a repetition suffix would stand. For "[a-z]*" that is the '*'. It also rejects
        // truncated items, so the functions that later read the item need not check its end again.
        // The caller must ensure p is before patEnd.
        const char* ClassEnd(MatchState& ms, const char* p)
        {
            switch (*p++)
            {
            case kEscape:
                if (p == ms.patEnd)
                    luaL_error(ms.state, "malformed pattern (ends with '%%')");
                return p + 1;
            case '[':
                if (ms.Pat(p) == '^')
                    p++;
                // The body runs before the test for ']', so a ']' directly after '[' or "[^"
                // belongs to the set: "[]]" is a set holding one bracket. An escaped character is
                // skipped together with its '%', so "%]" does not close the set.
                do
                {
                    if (p >= ms.patEnd)
                        luaL_error(ms.state, "malformed pattern (missing ']')");
                    if (*(p++) == kEscape && p < ms.patEnd)
                        p++;
                } while (ms.Pat(p) != ']');
                return p + 1;
            default:
                return p;
            }
        }

        // p is the '[' of the class and ec its ']'.
        bool MatchBracketClass(const MatchState& ms, int c, const char* p, const char* ec)
        {
            // The answer to give when an item of the set matches. A leading '^' flips it, and
            // running out of items returns the opposite.
            bool sig = true;
            if (ms.Pat(p + 1) == '^')
            {
                sig = false;
                p++;
            }
            while (++p < ec)
            {
                if (*p == kEscape)
                {
                    p++;
                    if (MatchClass(c, static_cast<unsigned char>(*p)))
                        return sig;
                }
                else if (ms.Pat(p + 1) == '-' && p + 2 < ec)
                {
                    // A range such as "a-z", compared as unsigned bytes with both ends included.
                    // The test of p + 2 against ec leaves a '-' just before the closing bracket as
                    // an ordinary character, so "[a-]" holds 'a' and '-'.
                    p += 2;
                    if (static_cast<unsigned char>(*(p - 2)) <= c && c <= static_cast<unsigned char>(*p))
                        return sig;
                }
                else if (static_cast<unsigned char>(*p) == c)
                    return sig;
            }
            return !sig;
        }

        // Tests one subject byte against the item [p, ep) without moving either position. At the
        // end of the subject it answers false, which is what stops the expansion loops below.
        bool SingleMatch(const MatchState& ms, const char* s, const char* p, const char* ep)
        {
            if (s >= ms.srcEnd)
                return false;
            const int c = static_cast<unsigned char>(*s);
            switch (*p)
            {
            case '.': return true;
            case kEscape: return MatchClass(c, static_cast<unsigned char>(*(p + 1)));
            case '[': return MatchBracketClass(ms, c, p, ep - 1);
            default: return static_cast<unsigned char>(*p) == c;
            }
        }

        const char* Match(MatchState& ms, const char* s, const char* p);

        // Handles "%bxy", with p at the x. It returns the position after the closing character
        // that brings the nesting back to zero: "%b()" on "(a(b))c" goes to depth 2 at the inner
        // '(' and ends just before the 'c'.
        const char* MatchBalance(MatchState& ms, const char* s, const char* p)
        {
            if (p >= ms.patEnd - 1)
                luaL_error(ms.state, "malformed pattern (missing arguments to '%%b')");
            if (s >= ms.srcEnd || *s != *p)
                return nullptr;
            const char open = *p;
            const char close = *(p + 1);
            int depth = 1;
            while (++s < ms.srcEnd)
            {
                ms.meter->Step();
                // The closing character is tested first, so when both delimiters are the same
                // character its second occurrence ends the match instead of nesting deeper.
                if (*s == close)
                {
                    if (--depth == 0)
                        return s + 1;
                }
                else if (*s == open)
                    depth++;
            }
            return nullptr;
        }

        // Greedy repetition: takes as many bytes as the item accepts, then gives them back one at
        // a time until the rest of the pattern, from ep + 1, matches. For "a*ab" on "aaab" it
        // takes 3, fails on "ab" there, and succeeds after giving one back.
        const char* MaxExpand(MatchState& ms, const char* s, const char* p, const char* ep)
        {
            std::ptrdiff_t i = 0;
            while (SingleMatch(ms, s + i, p, ep))
            {
                ms.meter->Step();
                i++;
            }
            // Zero repetitions is also tried, so i must be signed for the loop to end at -1. The
            // retries need no step of their own because Match counts one on entry.
            while (i >= 0)
            {
                if (const char* result = Match(ms, s + i, ep + 1))
                    return result;
                i--;
            }
            return nullptr;
        }

        // Lazy repetition: tries the rest of the pattern first and takes one more byte only when
        // that fails. Each round enters Match, so the loop is counted there.
        const char* MinExpand(MatchState& ms, const char* s, const char* p, const char* ep)
        {
            for (;;)
            {
                if (const char* result = Match(ms, s, ep + 1))
                    return result;
                if (!SingleMatch(ms, s, p, ep))
                    return nullptr;
                s++;
            }
        }

        // Opens a capture and then matches the whole remaining pattern inside this call. The
        // result is therefore the end of the full match, not of the capture, and a failure can be
        // undone here.
        const char* StartCapture(MatchState& ms, const char* s, const char* p, std::ptrdiff_t what)
        {
            if (ms.level >= kMaxCaptures)
                luaL_error(ms.state, "too many captures");
            ms.capture[ms.level].init = s;
            ms.capture[ms.level].len = what;
            ms.level++;
            const char* result = Match(ms, s, p);
            // The rest failed, so the capture is dropped; otherwise an alternative tried by a
            // caller would see a stale one and number its own captures wrongly.
            if (result == nullptr)
                ms.level--;
            return result;
        }

        // Closes the innermost capture still open, found by searching down from the newest: in
        // "(a(b))" the first ')' closes capture 1 and the second closes capture 0. As with
        // StartCapture, the rest of the pattern is matched from here.
        const char* EndCapture(MatchState& ms, const char* s, const char* p)
        {
            int open = ms.level - 1;
            for (; open >= 0; open--)
                if (ms.capture[open].len == kCapUnfinished)
                    break;
            if (open < 0)
                luaL_error(ms.state, "invalid pattern capture");
            ms.capture[open].len = s - ms.capture[open].init;
            const char* result = Match(ms, s, p);
            // Reopened on failure, so that a longer or shorter attempt by the caller can close the
            // same capture elsewhere.
            if (result == nullptr)
                ms.capture[open].len = kCapUnfinished;
            return result;
        }

        // Turns the digit of a back reference into an index, '1' giving 0. "%0" becomes -1 and is
        // refused, as is a capture that does not exist yet or is still open, such as "(%1)".
        int CheckCapture(MatchState& ms, int l)
        {
            l -= '1';
            if (l < 0 || l >= ms.level || ms.capture[l].len == kCapUnfinished)
                return luaL_error(ms.state, "invalid capture index %%%d", l + 1);
            return l;
        }

        const char* MatchCapture(MatchState& ms, const char* s, int l)
        {
            l = CheckCapture(ms, l);
            const std::ptrdiff_t len = ms.capture[l].len;
            // A position capture has a negative length and so fails here instead of being
            // compared. The check of the remaining subject comes before memcmp so that it cannot
            // read past srcEnd.
            if (len >= 0 && ms.srcEnd - s >= len && std::memcmp(ms.capture[l].init, s, usize(len)) == 0)
                return s + len;
            return nullptr;
        }

        // Matches the pattern from p at exactly s and returns the end of the match, or null. Plain
        // items advance in the loop; captures and repetitions recurse for the rest of the pattern,
        // so their result is final and leaves the loop. On either outcome depth is restored before
        // returning.
        const char* Match(MatchState& ms, const char* s, const char* p)
        {
            // With 200 to start from, 200 nested calls are allowed and the 201st raises. Plain
            // characters use no depth, so a long literal pattern is not limited by this.
            if (ms.depth-- == 0)
                luaL_error(ms.state, "pattern too complex");
            ms.meter->Step();
            for (;;)
            {
                if (p == ms.patEnd)
                    break;
                bool dflt = false;
                switch (*p)
                {
                case '(':
                    // "()" records a position and is skipped whole, hence p + 2; otherwise
                    // matching goes on right after the '('.
                    s = ms.Pat(p + 1) == ')' ? StartCapture(ms, s, p + 2, kCapPosition)
                                             : StartCapture(ms, s, p + 1, kCapUnfinished);
                    break;
                case ')':
                    s = EndCapture(ms, s, p + 1);
                    break;
                case '$':
                    // '$' is an anchor only as the last character of the pattern. Elsewhere it is
                    // handled as a literal below.
                    if (p + 1 != ms.patEnd)
                    {
                        dflt = true;
                        break;
                    }
                    s = s == ms.srcEnd ? s : nullptr;
                    break;
                case kEscape:
                    switch (ms.Pat(p + 1))
                    {
                    case 'b':
                        s = MatchBalance(ms, s, p + 2);
                        if (s != nullptr)
                        {
                            // Skips "%b" and its two delimiters, then goes on from the end of the
                            // balanced text.
                            p += 4;
                            continue;
                        }
                        break;
                    case 'f':
                    {
                        p += 2;
                        if (ms.Pat(p) != '[')
                            luaL_error(ms.state, "missing '[' after '%%f' in pattern");
                        const char* ep = ClassEnd(ms, p);
                        // The frontier "%f[set]" matches between two bytes and consumes nothing:
                        // the previous byte must be outside the set and the current one inside.
                        // Both ends of the subject read as 0, so "%f[%w]" can match before a word
                        // at the very start. Comparing with srcInit keeps the real previous byte
                        // visible when a search starts in the middle.
                        const int previous = s == ms.srcInit ? 0 : static_cast<unsigned char>(*(s - 1));
                        const int current = s < ms.srcEnd ? static_cast<unsigned char>(*s) : 0;
                        if (!MatchBracketClass(ms, previous, p, ep - 1) && MatchBracketClass(ms, current, p, ep - 1))
                        {
                            p = ep;
                            continue;
                        }
                        s = nullptr;
                        break;
                    }
                    case '0': case '1': case '2': case '3': case '4':
                    case '5': case '6': case '7': case '8': case '9':
                        s = MatchCapture(ms, s, static_cast<unsigned char>(*(p + 1)));
                        if (s != nullptr)
                        {
                            p += 2;
                            continue;
                        }
                        break;
                    default:
                        dflt = true;
                        break;
                    }
                    break;
                default:
                    dflt = true;
                    break;
                }
                if (dflt)
                {
                    const char* ep = ClassEnd(ms, p);
                    const char next = ms.Pat(ep);
                    if (!SingleMatch(ms, s, p, ep))
                    {
                        // These three suffixes accept zero occurrences, so the item is skipped and
                        // s stays in place. '+' and an item without a suffix need one and fail.
                        if (next == '*' || next == '?' || next == '-')
                        {
                            p = ep + 1;
                            continue;
                        }
                        s = nullptr;
                    }
                    else
                    {
                        switch (next)
                        {
                        case '?':
                        {
                            // Taking the byte is tried first. If the rest then fails, the item is
                            // skipped and matching goes on in this same call.
                            const char* result = Match(ms, s + 1, ep + 1);
                            if (result != nullptr)
                                s = result;
                            else
                            {
                                p = ep + 1;
                                continue;
                            }
                            break;
                        }
                        // One byte is already known to match, so '+' is a '*' that starts after
                        // it.
                        case '+': s = MaxExpand(ms, s + 1, p, ep); break;
                        case '*': s = MaxExpand(ms, s, p, ep); break;
                        case '-': s = MinExpand(ms, s, p, ep); break;
                        default:
                            s++;
                            p = ep;
                            // This branch loops without entering Match again, so it needs its own
                            // step to keep long runs of single items counted.
                            ms.meter->Step();
                            continue;
                        }
                    }
                }
                break;
            }
            ms.depth++;
            return s;
        }

        // Fills the parts that stay fixed over a scan. A leading '^' must already be removed from
        // p by callers that treat it as an anchor, since Match would take it as a literal.
        void Prepare(MatchState& ms, lua_State* state, WorkMeter& meter, const char* s, usize ls, const char* p, usize lp)
        {
            ms.state = state;
            ms.meter = &meter;
            ms.srcInit = s;
            ms.srcEnd = s + ls;
            ms.patEnd = p + lp;
            ms.depth = kMaxMatchDepth;
            ms.level = 0;
        }

        // Needed before each attempt at a new start position: a successful match leaves its
        // captures in place for pushing, and the next attempt must start numbering from zero.
        void Reprepare(MatchState& ms)
        {
            ms.level = 0;
            ms.depth = kMaxMatchDepth;
        }

        // Pushes capture i, or the whole match when the pattern has none.
        void PushOneCapture(MatchState& ms, int i, const char* s, const char* e)
        {
            // Index 0 without captures means the whole match, so "%1" in a replacement works for a
            // pattern that has no parentheses. Higher indices are an error.
            if (i >= ms.level)
            {
                if (i != 0)
                    luaL_error(ms.state, "invalid capture index %%%d", i + 1);
                lua_pushlstring(ms.state, s, usize(e - s));
                return;
            }
            const std::ptrdiff_t len = ms.capture[i].len;
            if (len == kCapUnfinished)
                luaL_error(ms.state, "unfinished capture");
            else if (len == kCapPosition)
                lua_pushinteger(ms.state, lua_Integer(ms.capture[i].init - ms.srcInit) + 1);
            else
                lua_pushlstring(ms.state, ms.capture[i].init, usize(len));
        }

        int PushCaptures(MatchState& ms, const char* s, const char* e)
        {
            const int count = ms.level == 0 && s != nullptr ? 1 : ms.level;
            luaL_checkstack(ms.state, count, "too many captures");
            for (int i = 0; i < count; i++)
                PushOneCapture(ms, i, s, e);
            return count;
        }

        // A position argument as the library reads it: negative counts from the end, 0 is 1.
        usize StartPosition(lua_Integer pos, usize length)
        {
            if (pos > 0)
                return usize(pos);
            if (pos == 0)
                return 1;
            // Reaching back before the start is clamped to 1. Otherwise -1 is the last byte: for
            // length 5, -3 gives 5 - 3 + 1 = 3. A positive position is not clamped, so callers
            // must test it against the length.
            if (pos < -lua_Integer(length))
                return 1;
            return usize(lua_Integer(length) + pos + 1);
        }

        // Tells whether a pattern can be searched for as plain text. NUL bytes are skipped because
        // strchr would find the terminator of kSpecials and report them as special.
        bool NoSpecials(const char* p, usize lp)
        {
            for (usize i = 0; i < lp; ++i)
                if (p[i] != '\0' && std::strchr(kSpecials, p[i]) != nullptr)
                    return false;
            return true;
        }

        // Shared body of find and match. Both try the pattern at successive positions and return
        // nil on failure; find puts the start and end positions before the captures, and has a
        // shortcut for plain text.
        int FindOrMatch(lua_State* state, bool find)
        {
            usize ls = 0;
            usize lp = 0;
            const char* s = luaL_checklstring(state, 1, &ls);
            const char* p = luaL_checklstring(state, 2, &lp);
            const usize init = StartPosition(luaL_optinteger(state, 3, 1), ls) - 1;
            // A start at ls itself is allowed, since an empty pattern can still match there.
            if (init > ls)
            {
                luaL_pushfail(state);
                return 1;
            }
            if (find && (lua_toboolean(state, 4) || NoSpecials(p, lp)))
            {
                // Plain text: glibc's memmem is linear in both lengths.
                const void* found = lp == 0 ? s + init : memmem(s + init, ls - init, p, lp);
                if (found != nullptr)
                {
                    // The end is inclusive and 1-based, so it equals at + lp. An empty pattern at
                    // the start gives 1 and 0, an end before its start.
                    const usize at = usize(static_cast<const char*>(found) - s);
                    lua_pushinteger(state, lua_Integer(at) + 1);
                    lua_pushinteger(state, lua_Integer(at + lp));
                    return 2;
                }
                luaL_pushfail(state);
                return 1;
            }
            WorkMeter meter(state);
            MatchState ms;
            // An anchored pattern is tried at the start position only. The '^' is stripped because
            // Match has no case for it.
            const bool anchor = lp > 0 && *p == '^';
            if (anchor)
            {
                p++;
                lp--;
            }
            Prepare(ms, state, meter, s, ls, p, lp);
            const char* s1 = s + init;
            // The last attempt is at srcEnd itself, so that patterns matching the empty string
            // work there: find("abc", "$") returns 4 and 3. Each attempt counts at least one step
            // in Match, which also bounds a scan that fails everywhere.
            do
            {
                Reprepare(ms);
                if (const char* e = Match(ms, s1, p))
                {
                    if (find)
                    {
                        lua_pushinteger(state, lua_Integer(s1 - s) + 1);
                        lua_pushinteger(state, lua_Integer(e - s));
                        return PushCaptures(ms, nullptr, nullptr) + 2;
                    }
                    return PushCaptures(ms, s1, e);
                }
            } while (s1++ < ms.srcEnd && !anchor);
            luaL_pushfail(state);
            return 1;
        }

        int Find(lua_State* state) { return FindOrMatch(state, true); }
        int MatchText(lua_State* state) { return FindOrMatch(state, false); }

        // gmatch's iterator: upvalues are the subject, the pattern and a {position, last match} pair.
        struct MatchCursor
        {
            // Offset where the next search starts. Offsets are stored instead of pointers, and the
            // subject's address is read again on each call.
            usize position;
            // End offset of the previous match, meaningful only once matched is true.
            usize lastMatch;
            bool matched;
        };

        // One step of the iteration: searches on from the cursor, stores where the match ended and
        // returns its captures. A leading '^' is not an anchor here; it reaches Match unchanged
        // and is taken literally.
        int MatchNext(lua_State* state)
        {
            usize ls = 0;
            usize lp = 0;
            const char* s = lua_tolstring(state, lua_upvalueindex(1), &ls);
            const char* p = lua_tolstring(state, lua_upvalueindex(2), &lp);
            auto* cursor = static_cast<MatchCursor*>(lua_touserdata(state, lua_upvalueindex(3)));
            WorkMeter meter(state);
            MatchState ms;
            Prepare(ms, state, meter, s, ls, p, lp);
            for (const char* src = s + cursor->position; src <= ms.srcEnd; src++)
            {
                Reprepare(ms);
                const char* e = Match(ms, src, p);
                // Skips an empty match that ends where the previous match ended. For "%a*" on "ab
                // c" the match "ab" ends at 2; the empty match at 2 is passed over, and the next
                // one is "c" at 3.
                if (e != nullptr && !(cursor->matched && usize(e - s) == cursor->lastMatch))
                {
                    cursor->position = cursor->lastMatch = usize(e - s);
                    cursor->matched = true;
                    return PushCaptures(ms, src, e);
                }
            }
            // Puts the cursor past the end, so calling the iterator again finds nothing instead of
            // repeating the failed search.
            cursor->position = ls + 1;
            return 0;
        }

        // Checks the arguments and returns a closure over them; no matching happens until the
        // first iteration. The checks also turn numbers into strings in place, so the upvalues are
        // strings by the time MatchNext reads them.
        int GMatch(lua_State* state)
        {
            usize ls = 0;
            luaL_checklstring(state, 1, &ls);
            luaL_checkstring(state, 2);
            usize init = StartPosition(luaL_optinteger(state, 3, 1), ls) - 1;
            // A start beyond the subject becomes one past its end, where MatchNext's loop does not
            // run.
            if (init > ls)
                init = ls + 1;
            // Drops the optional third argument so that subject, pattern and cursor are exactly
            // the three values the closure takes, in the order of its upvalue indices.
            lua_settop(state, 2);
            auto* cursor = static_cast<MatchCursor*>(lua_newuserdatauv(state, sizeof(MatchCursor), 0));
            *cursor = MatchCursor{init, 0, false};
            lua_pushcclosure(state, &MatchNext, 3);
            return 1;
        }

        // Copies the replacement text into the buffer, expanding "%0" to the whole match, "%1" to
        // "%9" to captures and "%%" to a percent sign. A '%' followed by anything else, or by
        // nothing, raises an error.
        void AddReplacementString(MatchState& ms, luaL_Buffer& buffer, const char* s, const char* e)
        {
            usize length = 0;
            lua_State* state = ms.state;
            const char* replacement = lua_tolstring(state, 3, &length);
            const char* end = replacement + length;
            for (const char* p = replacement; p < end; ++p)
            {
                ms.meter->Step();
                if (*p != kEscape)
                {
                    luaL_addchar(&buffer, *p);
                    continue;
                }
                ++p;
                if (p >= end)
                    luaL_error(state, "invalid use of '%c' in replacement string", kEscape);
                if (*p == kEscape)
                    luaL_addchar(&buffer, *p);
                else if (*p == '0')
                    luaL_addlstring(&buffer, s, usize(e - s));
                else if (std::isdigit(static_cast<unsigned char>(*p)))
                {
                    PushOneCapture(ms, *p - '1', s, e);
                    // A position capture is a number, so it is converted to a string first. The
                    // raw value under it is then removed, because luaL_addvalue takes the top
                    // value and expects the buffer's own stack slot directly below.
                    luaL_tolstring(state, -1, nullptr);
                    lua_remove(state, -2);
                    luaL_addvalue(&buffer);
                }
                else
                    luaL_error(state, "invalid use of '%c' in replacement string", kEscape);
            }
        }

        // Adds the replacement of the match [s, e) and answers whether it changed the text.
        bool AddReplacement(MatchState& ms, luaL_Buffer& buffer, const char* s, const char* e, int kind)
        {
            lua_State* state = ms.state;
            if (kind == LUA_TFUNCTION)
            {
                lua_pushvalue(state, 3);
                const int count = PushCaptures(ms, s, e);
                lua_call(state, count, 1);
            }
            else if (kind == LUA_TTABLE)
            {
                // The first capture is the key, or the whole match if there are no captures.
                PushOneCapture(ms, 0, s, e);
                lua_gettable(state, 3);
            }
            else
            {
                AddReplacementString(ms, buffer, s, e);
                return true;
            }
            // False or nil from the function or table keeps the matched text and does not count as
            // a change.
            if (!lua_toboolean(state, -1))
            {
                lua_pop(state, 1);
                luaL_addlstring(&buffer, s, usize(e - s));
                return false;
            }
            // luaL_error does not return; the comparison only gives the expression the function's
            // bool type.
            if (!lua_isstring(state, -1))
                return luaL_error(state, "invalid replacement value (a %s)", luaL_typename(state, -1)) != 0;
            luaL_addvalue(&buffer);
            return true;
        }

        // Walks the subject once, putting replacements and unmatched bytes into a buffer in order.
        // One meter covers the whole walk, so many cheap matches add up to a budget reading just
        // as one expensive match does.
        int GSub(lua_State* state)
        {
            usize srcl = 0;
            usize lp = 0;
            const char* src = luaL_checklstring(state, 1, &srcl);
            const char* p = luaL_checklstring(state, 2, &lp);
            const char* lastMatch = nullptr;
            const int kind = lua_type(state, 3);
            // The default allows a match at each position including the end: an empty pattern on
            // "abc" matches 4 times.
            const lua_Integer maxReplacements = luaL_optinteger(state, 4, lua_Integer(srcl) + 1);
            luaL_argexpected(state, kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TFUNCTION || kind == LUA_TTABLE,
                             3, "string/function/table");
            const bool anchor = lp > 0 && *p == '^';
            if (anchor)
            {
                p++;
                lp--;
            }
            WorkMeter meter(state);
            luaL_Buffer buffer;
            luaL_buffinit(state, &buffer);
            MatchState ms;
            Prepare(ms, state, meter, src, srcl, p, lp);
            lua_Integer count = 0;
            bool changed = false;
            while (count < maxReplacements)
            {
                Reprepare(ms);
                const char* e = Match(ms, src, p);
                // An empty match ending where the last one ended is refused; the byte there is
                // copied instead, so the loop moves forward. With "%w*" on "abc", the whole word
                // is replaced once and the empty match at the end is not.
                if (e != nullptr && e != lastMatch)
                {
                    count++;
                    // The call stands left of || so that it still runs once changed is true.
                    changed = AddReplacement(ms, buffer, src, e, kind) || changed;
                    src = lastMatch = e;
                }
                else if (src < ms.srcEnd)
                    luaL_addchar(&buffer, *src++);
                else
                    break;
                if (anchor)
                    break;
            }
            // With nothing altered the original string is returned and the buffer is left unused.
            // The count is still reported, since a function may have returned nil for each match.
            if (!changed)
                lua_pushvalue(state, 1);
            else
            {
                luaL_addlstring(&buffer, src, usize(ms.srcEnd - src));
                luaL_pushresult(&buffer);
            }
            lua_pushinteger(state, count);
            return 2;
        }

        // ---- Repetition and quoting ----------------------------------------------------------

        int Repeat(lua_State* state)
        {
            usize length = 0;
            usize separatorLength = 0;
            const char* text = luaL_checklstring(state, 1, &length);
            const lua_Integer count = luaL_checkinteger(state, 2);
            const char* separator = luaL_optlstring(state, 3, "", &separatorLength);
            if (count <= 0 || length + separatorLength == 0)
            {
                // Nothing to repeat is done at once, whatever the count.
                lua_pushliteral(state, "");
                return 1;
            }
            const usize unit = length + separatorLength;
            // The first test catches the sum wrapping round, the second keeps unit * count within
            // a signed 64-bit size. Both come before total is computed, so that product cannot
            // overflow.
            if (unit < length || unit > usize(INT64_MAX) / usize(count))
                return luaL_error(state, "resulting string too large");
            // The separator goes between copies and not after the last: "ab" three times with ","
            // is 3 * 2 + 2 * 1 = 8 bytes.
            const usize total = usize(count) * length + (usize(count) - 1) * separatorLength;
            luaL_Buffer buffer;
            char* out = luaL_buffinitsize(state, &buffer, total);
            // One unit, then the written part copied onto its end: as many copies as doublings.
            WorkMeter meter(state);
            std::memcpy(out, text, length);
            usize written = length;
            // A count of 1 has no separator, and the buffer has no room for one.
            if (written < total)
            {
                std::memcpy(out + written, separator, separatorLength);
                written += separatorLength;
            }
            while (written < total)
            {
                usize chunk = written < total - written ? written : total - written;
                chunk = chunk < kBytesPerCheck ? chunk : kBytesPerCheck;
                std::memcpy(out + written, out, chunk);
                written += chunk;
                meter.Check();
            }
            luaL_pushresultsize(&buffer, total);
            return 1;
        }

        // The library's function kept as upvalue 1, run in the frame of the function that replaces
        // it, so that its argument errors name the function as the script called it.
        int RunLibrary(lua_State* state)
        {
            // This is a plain C call, not lua_call, so the library function reads this frame's
            // arguments, including those replaced beforehand. It also means that it would see this
            // closure's upvalues instead of its own.
            return lua_tocfunction(state, lua_upvalueindex(1))(state);
        }

        // string.format with each "%q" of a string argument quoted here, counted, and handed to the
        // library as "%s"; everything else is the library's.
        int Format(lua_State* state)
        {
            usize length = 0;
            const char* format = luaL_checklstring(state, 1, &length);
            // Without "%q" there is nothing to rewrite. A match inside "%%q" merely takes the
            // longer way, where the loop skips the "%%" pair.
            if (memmem(format, length, "%q", 2) == nullptr)
                return RunLibrary(state);
            WorkMeter meter(state);
            std::string rewritten(format, length);
            int argument = 1;
            for (usize i = 0; i < rewritten.size(); ++i)
            {
                meter.Step();
                if (rewritten[i] != '%')
                    continue;
                if (i + 1 < rewritten.size() && rewritten[i + 1] == '%')
                {
                    ++i;
                    continue;
                }
                // The format is argument 1, so the first conversion belongs to argument 2. "%%"
                // consumes no argument and has been passed over above.
                ++argument;
                usize j = i + 1;
                while (j < rewritten.size() && std::strchr("-+ #0123456789.", rewritten[j]) != nullptr)
                    ++j;
                // Only a bare "%q" of a string is handled. With modifiers, or with a number, nil
                // or missing argument, the conversion is left as it stands for the library to
                // format or refuse.
                if (j == i + 1 && j < rewritten.size() && rewritten[j] == 'q' && lua_type(state, argument) == LUA_TSTRING)
                {
                    usize size = 0;
                    const char* text = lua_tolstring(state, argument, &size);
                    luaL_Buffer buffer;
                    luaL_buffinit(state, &buffer);
                    luaL_addchar(&buffer, '"');
                    for (usize k = 0; k < size; ++k)
                    {
                        meter.Step();
                        const unsigned char c = static_cast<unsigned char>(text[k]);
                        if (c == '"' || c == '\\' || c == '\n')
                        {
                            luaL_addchar(&buffer, '\\');
                            luaL_addchar(&buffer, char(c));
                        }
                        else if (std::iscntrl(c))
                        {
                            char code[8];
                            // A decimal escape takes up to three digits, so one followed by a
                            // digit must be padded: byte 1 before '2' is written as \0012, since
                            // \12 would be read back as byte 12.
                            const bool digitNext = k + 1 < size && std::isdigit(static_cast<unsigned char>(text[k + 1]));
                            std::snprintf(code, sizeof(code), digitNext ? "\\%03d" : "\\%d", int(c));
                            luaL_addstring(&buffer, code);
                        }
                        else
                            luaL_addchar(&buffer, char(c));
                    }
                    luaL_addchar(&buffer, '"');
                    luaL_pushresult(&buffer);
                    // The quoted text takes the place of the argument, so the later "%s" picks it
                    // up by the same index. From here the old string may be collected, so text
                    // must not be used again.
                    lua_replace(state, argument);
                    text = nullptr;
                    // The same length as before, so the scan positions in rewritten stay valid.
                    rewritten[j] = 's';
                }
                i = j;
            }
            lua_pushlstring(state, rewritten.data(), rewritten.size());
            lua_replace(state, 1);
            return RunLibrary(state);
        }

        // ---- Tables ----------------------------------------------------------------------------

        constexpr int kRead = 1;
        // These are bit flags, combined by callers to say which operations a non-table value must
        // support.
        constexpr int kWrite = 2;
        constexpr int kLength = 4;

        // Pushes key and replaces it with the raw field of the metatable. n is the metatable's
        // depth once the key is on the stack, so it grows by one with each field looked up.
        bool HasField(lua_State* state, const char* key, int n)
        {
            lua_pushstring(state, key);
            return lua_rawget(state, -n) != LUA_TNIL;
        }

        // A table, or a value whose metatable gives the operations asked for.
        void CheckTable(lua_State* state, int arg, int what)
        {
            if (lua_type(state, arg) == LUA_TTABLE)
                return;
            int n = 1;
            // The metatable and each field found are left on the stack, and n counts them for the
            // pop. The stack must be balanced on success because Insert counts its arguments
            // afterwards. On failure no pop is needed: the value is not a table, so luaL_checktype
            // raises.
            if (lua_getmetatable(state, arg) && (!(what & kRead) || HasField(state, "__index", ++n)) &&
                (!(what & kWrite) || HasField(state, "__newindex", ++n)) && (!(what & kLength) || HasField(state, "__len", ++n)))
                lua_pop(state, n);
            else
                luaL_checktype(state, arg, LUA_TTABLE);
        }

        // Checks the argument and returns its length, respecting a __len metamethod.
        lua_Integer LengthOf(lua_State* state, int arg, int what)
        {
            CheckTable(state, arg, what | kLength);
            return luaL_len(state, arg);
        }

        // Copies elements f to e to positions from t on, in argument 5 if given and otherwise in
        // argument 1, and returns the destination. An empty range copies nothing. Access goes
        // through metamethods, so an element may cost a script call.
        int Move(lua_State* state)
        {
            const lua_Integer f = luaL_checkinteger(state, 2);
            const lua_Integer e = luaL_checkinteger(state, 3);
            const lua_Integer t = luaL_checkinteger(state, 4);
            const int tt = !lua_isnoneornil(state, 5) ? 5 : 1;
            CheckTable(state, 1, kRead);
            CheckTable(state, tt, kWrite);
            if (e >= f)
            {
                // Keeps e - f + 1 from overflowing when f is zero or negative. The next check does
                // the same for the last destination index, t + n - 1.
                luaL_argcheck(state, f > 0 || e < LUA_MAXINTEGER + f, 3, "too many elements to move");
                const lua_Integer n = e - f + 1;
                luaL_argcheck(state, t <= LUA_MAXINTEGER - n + 1, 4, "destination wrap around");
                WorkMeter meter(state);
                // Ascending order is right unless the destination starts inside the source range
                // of the same table. Moving 1 to 3 onto 2 upwards would overwrite element 2 before
                // it was read, so that case runs from the end.
                if (t > e || t <= f || (tt != 1 && !lua_compare(state, 1, tt, LUA_OPEQ)))
                {
                    for (lua_Integer i = 0; i < n; i++)
                    {
                        meter.Step();
                        lua_geti(state, 1, f + i);
                        lua_seti(state, tt, t + i);
                    }
                }
                else
                {
                    for (lua_Integer i = n - 1; i >= 0; i--)
                    {
                        meter.Step();
                        lua_geti(state, 1, f + i);
                        lua_seti(state, tt, t + i);
                    }
                }
            }
            lua_pushvalue(state, tt);
            return 1;
        }

        // Inserts at the end with two arguments, or at a position with three after shifting the
        // tail up. The value is the last argument, so it is on top of the stack for the final
        // lua_seti.
        int Insert(lua_State* state)
        {
            const lua_Integer e = LengthOf(state, 1, kRead | kWrite) + 1;
            lua_Integer pos = e;
            switch (lua_gettop(state))
            {
            case 2:
                break;
            case 3:
            {
                pos = luaL_checkinteger(state, 2);
                // One unsigned comparison covers both bounds: position 0 wraps to a huge number
                // and is refused. With 3 elements e is 4, so 1 to 4 are accepted.
                luaL_argcheck(state, lua_Unsigned(pos) - 1u < lua_Unsigned(e), 2, "position out of bounds");
                WorkMeter meter(state);
                // Goes down from the end so that each element is copied before its slot is
                // overwritten.
                for (lua_Integer i = e; i > pos; i--)
                {
                    meter.Step();
                    lua_geti(state, 1, i - 1);
                    lua_seti(state, 1, i);
                }
                break;
            }
            default:
                return luaL_error(state, "wrong number of arguments to 'insert'");
            }
            lua_seti(state, 1, pos);
            return 0;
        }

        int Remove(lua_State* state)
        {
            const lua_Integer size = LengthOf(state, 1, kRead | kWrite);
            lua_Integer pos = luaL_optinteger(state, 2, size);
            // Allows 1 to size + 1. A position equal to size skips the check, which lets an empty
            // table with the default position 0 through.
            if (pos != size)
                luaL_argcheck(state, lua_Unsigned(pos) - 1u <= lua_Unsigned(size), 1, "position out of bounds");
            // The removed value stays on the stack beneath the work of the loop and becomes the
            // result.
            lua_geti(state, 1, pos);
            WorkMeter meter(state);
            for (; pos < size; pos++)
            {
                meter.Step();
                lua_geti(state, 1, pos + 1);
                lua_seti(state, 1, pos);
            }
            // Clears the slot left over after the shift. With 3 elements and position 1, elements
            // 2 and 3 move down and pos ends at 3, which is set to nil.
            lua_pushnil(state);
            lua_seti(state, 1, pos);
            return 1;
        }

        // Joins elements i to last into one buffer, counting a step per element. A first index
        // beyond the last gives an empty string.
        int Concat(lua_State* state)
        {
            lua_Integer last = LengthOf(state, 1, kRead);
            usize separatorLength = 0;
            const char* separator = luaL_optlstring(state, 2, "", &separatorLength);
            lua_Integer i = luaL_optinteger(state, 3, 1);
            last = luaL_optinteger(state, 4, last);
            WorkMeter meter(state);
            luaL_Buffer buffer;
            luaL_buffinit(state, &buffer);
            auto addField = [&](lua_Integer index) {
                meter.Step();
                lua_geti(state, 1, index);
                if (!lua_isstring(state, -1))
                    luaL_error(state, "invalid value (%s) at index %I in table for 'concat'", luaL_typename(state, -1),
                               (LUAI_UACINT)index);
                luaL_addvalue(&buffer);
            };
            // The last element is added separately, without a separator. Stopping before it also
            // keeps i from overflowing when last is the largest integer.
            for (; i < last; i++)
            {
                addField(i);
                luaL_addlstring(&buffer, separator, separatorLength);
            }
            if (i == last)
                addField(i);
            luaL_pushresult(&buffer);
            return 1;
        }

        // table.sort's comparison, counted: the script's function (upvalue 1) or '<'.
        int CountedLess(lua_State* state)
        {
            if (LuauContext* context = ContextOf(state))
            {
                // One reading per many comparisons, kept with the closure's state.
                auto* steps = static_cast<u32*>(lua_touserdata(state, lua_upvalueindex(2)));
                // Each comparison is a separate call, so a WorkMeter here would restart each time
                // and not reach its limit. The counter lives in a userdata shared by the
                // comparisons of one sort.
                if (++*steps >= kStepsPerCheck)
                {
                    *steps = 0;
                    if (context->BudgetSpent())
                        LuauContext::RaiseBudgetStop(state);
                }
            }
            if (lua_isnil(state, lua_upvalueindex(1)))
            {
                lua_pushboolean(state, lua_compare(state, 1, 2, LUA_OPLT));
                return 1;
            }
            lua_pushvalue(state, lua_upvalueindex(1));
            // Moves the function below the two elements, the layout lua_call expects.
            lua_insert(state, 1);
            lua_call(state, 2, 1);
            return 1;
        }

        // table.sort with its comparison counted; a comparison that is not a function is the
        // library's to refuse.
        int Sort(lua_State* state)
        {
            if (lua_isnoneornil(state, 2) || lua_type(state, 2) == LUA_TFUNCTION)
            {
                // Gives exactly two arguments, with nil for a missing comparison; CountedLess
                // takes that nil as a request for '<'.
                lua_settop(state, 2);
                lua_pushvalue(state, 2);
                *static_cast<u32*>(lua_newuserdatauv(state, sizeof(u32), 0)) = 0;
                lua_pushcclosure(state, &CountedLess, 2);
                // The library's sort now finds a function as its comparison and calls it for each
                // pair, which is how its work gets counted without a copy of the algorithm.
                lua_replace(state, 2);
            }
            return RunLibrary(state);
        }

        // Replaces one function in the library table on top of the stack. With keepLibrary the
        // current function becomes upvalue 1 of the new one, where RunLibrary looks for it.
        void SetField(lua_State* state, const char* name, lua_CFunction function, bool keepLibrary)
        {
            if (keepLibrary)
            {
                lua_getfield(state, -1, name);
                lua_pushcclosure(state, function, 1);
            }
            else
                lua_pushcfunction(state, function);
            lua_setfield(state, -2, name);
        }
    } // namespace

    // Call this after the standard libraries are open, and once per state. A second call would
    // store Format and Sort as their own library functions, and RunLibrary would then call them
    // endlessly.
    void BoundLibraryLoops(lua_State* state)
    {
        // The table is changed in place, so method calls such as s:rep(n) reach the new functions
        // too: the string metatable's __index is this same table.
        lua_getglobal(state, LUA_STRLIBNAME);
        SetField(state, "find", &Find, false);
        SetField(state, "match", &MatchText, false);
        SetField(state, "gmatch", &GMatch, false);
        SetField(state, "gsub", &GSub, false);
        SetField(state, "rep", &Repeat, false);
        SetField(state, "format", &Format, true);
        lua_pop(state, 1);
        lua_getglobal(state, LUA_TABLIBNAME);
        SetField(state, "move", &Move, false);
        SetField(state, "insert", &Insert, false);
        SetField(state, "remove", &Remove, false);
        SetField(state, "concat", &Concat, false);
        SetField(state, "sort", &Sort, true);
        lua_pop(state, 1);
    }
} // namespace script
