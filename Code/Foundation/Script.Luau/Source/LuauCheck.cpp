// Source checks without running anything: the line of an error message, and the uses of global
// names found by a token scan (names not reached through "." or ":" and not declared local, as
// parameters or as loop variables anywhere in the source).

#include "LuauInternal.h"

#include <cstring>

namespace script
{
    // Takes the number from the first ":<digits>:" in the text and returns -1 when there is none.
    // In "a:b:7: x" the colon at index 1 is passed over because no digit follows it, and the one
    // at index 3 gives 7.
    i32 ParseErrorLine(core::StringView text)
    {
        const usize size = text.Size();
        if (size < 2)
            return -1;
        for (usize i = 0; i < size; ++i)
        {
            if (text[i] != ':')
                continue;
            usize j = i + 1;
            i64 line = 0;
            while (j < size && text[j] >= '0' && text[j] <= '9')
            {
                // Accumulation stops once the value has nine digits, so it never passes 999999999
                // and the cast to i32 below is lossless. Further digits are still stepped over so
                // that the closing colon can be found.
                if (line < 100000000)
                    line = line * 10 + (text[j] - '0');
                ++j;
            }
            if (j > i + 1 && j < size && text[j] == ':')
                return i32(line);
        }
        return -1;
    }

    // Stricter than ParseErrorLine: the first colon after index 0 decides the answer, and a blank
    // before it means no. "main:12: x" passes, while "main:12:x" and "a:b:3: x" do not.
    bool BeginsWithPlace(core::StringView text)
    {
        // "<source>:<digits>: ", the source a name without spaces.
        for (usize i = 0; i < text.Size(); ++i)
        {
            if (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')
                return false;
            // A colon at index 0 is skipped, so an accepted source name has at least one
            // character. ScriptSectionOf relies on this.
            if (text[i] != ':' || i == 0)
                continue;
            usize j = i + 1;
            while (j < text.Size() && text[j] >= '0' && text[j] <= '9')
                ++j;
            return j > i + 1 && j + 1 < text.Size() && text[j] == ':' && text[j + 1] == ' ';
        }
        return false;
    }

    // Tries three origins in order: the message's own prefix, the first usable stack frame, then
    // the fallback. With a prefix, the result points into the message's characters and must not
    // outlive them.
    core::StringView ScriptSectionOf(core::StringView message, core::Span<const ScriptStackFrame> frames, core::StringView fallback)
    {
        if (BeginsWithPlace(message))
        {
            // No bounds check is needed, since BeginsWithPlace has just proved that a colon exists
            // at index 1 or later. Starting at 0 could yield an empty name.
            usize colon = 1;
            while (message[colon] != ':')
                ++colon;
            return core::StringView(message.Data(), colon);
        }
        // Frames without a positive line or without a source name can't name a section and are
        // passed over.
        for (const ScriptStackFrame& frame : frames)
            if (frame.line > 0 && frame.source.Size() > 0)
                return frame.source.View();
        return fallback;
    }

    namespace
    {
        // Keywords are lexed as Name too, and IsKeyword tells them apart later. Comments and
        // blanks produce no token.
        enum class TokenKind
        {
            Name,
            Number,
            String,
            Punct,
        };

        // The text is a slice of the source, with quotes or brackets kept for strings, so tokens
        // are valid only while the source buffer lives. Line and column start at 1 and mark the
        // token's first character; columns count chars, a tab being one.
        struct Token
        {
            TokenKind kind;
            core::StringView text;
            i32 line;
            i32 column;
        };

        bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
        bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

        // Keeps reserved words from being taken as declared or used names, and ends a declaration
        // list at words such as "in".
        bool IsKeyword(core::StringView text)
        {
            static const char* const kKeywords[] = {"and",   "break", "do",     "else", "elseif", "end",   "false",
                                                    "for",   "function", "goto", "if",   "in",     "local", "nil",
                                                    "not",   "or",    "repeat", "return", "then",  "true",  "until",
                                                    "while", "continue"};
            for (const char* keyword : kKeywords)
                if (text == core::StringView(keyword))
                    return true;
            return false;
        }

        // A single forward pass over the source. Newlines must be consumed through NewLine, or the
        // positions of all later tokens drift. Run leaves the cursor at the end, so one Lexer
        // serves one run.
        class Lexer
        {
        public:
            explicit Lexer(core::StringView source) : m_source(source) {}

            // The order of the tests matters: comments, long brackets and numbers such as ".5"
            // begin with characters that would otherwise become Punct. Every branch consumes at
            // least one character, which guarantees that the loop ends.
            core::Array<Token> Run()
            {
                core::Array<Token> tokens;
                while (m_at < m_source.Size())
                {
                    const char c = m_source[m_at];
                    if (c == '\n')
                    {
                        NewLine();
                        continue;
                    }
                    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v')
                    {
                        ++m_at;
                        continue;
                    }
                    // The position is saved before anything is consumed, because a string spanning
                    // lines moves m_line and m_lineStart. With m_lineStart 10 and m_at 14 the
                    // column is 5.
                    const i32 line = m_line;
                    const i32 column = i32(m_at - m_lineStart) + 1;
                    const usize start = m_at;
                    if (c == '-' && Peek(1) == '-')
                    {
                        m_at += 2;
                        // A long bracket directly after "--" makes a block comment. Otherwise the
                        // skip stops in front of the newline, leaving it for the main loop to
                        // count.
                        if (!LongBracket())
                            while (m_at < m_source.Size() && m_source[m_at] != '\n')
                                ++m_at;
                        continue;
                    }
                    if (c == '[' && (Peek(1) == '[' || Peek(1) == '='))
                    {
                        // On failure the cursor hasn't moved, and the "[" falls through to become
                        // Punct.
                        if (LongBracket())
                        {
                            tokens.PushBack(Token{TokenKind::String, m_source.SubStr(start, m_at - start), line, column});
                            continue;
                        }
                    }
                    if (c == '"' || c == '\'')
                    {
                        ++m_at;
                        // A bare newline also ends the string, so a missing quote swallows no more
                        // than the rest of its line.
                        while (m_at < m_source.Size() && m_source[m_at] != c && m_source[m_at] != '\n')
                        {
                            // The character after a backslash is stepped over unseen, so an
                            // escaped quote doesn't close the string. An escaped newline continues
                            // the string but must still be counted.
                            if (m_source[m_at] == '\\' && m_at + 1 < m_source.Size())
                            {
                                ++m_at;
                                if (m_source[m_at] == '\n')
                                {
                                    NewLine();
                                    continue;
                                }
                            }
                            ++m_at;
                        }
                        if (m_at < m_source.Size() && m_source[m_at] == c)
                            ++m_at;
                        tokens.PushBack(Token{TokenKind::String, m_source.SubStr(start, m_at - start), line, column});
                        continue;
                    }
                    if ((c >= '0' && c <= '9') || (c == '.' && Peek(1) >= '0' && Peek(1) <= '9'))
                    {
                        while (m_at < m_source.Size())
                        {
                            const char d = m_source[m_at];
                            // A sign belongs to the number only right after an exponent letter:
                            // "1e-5" is one token, "1-5" is three.
                            if ((d == '+' || d == '-') && m_at > start &&
                                (m_source[m_at - 1] == 'e' || m_source[m_at - 1] == 'E' || m_source[m_at - 1] == 'p' ||
                                 m_source[m_at - 1] == 'P'))
                                ++m_at;
                            else if (IsNameChar(d) || d == '.')
                                ++m_at;
                            else
                                break;
                        }
                        tokens.PushBack(Token{TokenKind::Number, m_source.SubStr(start, m_at - start), line, column});
                        continue;
                    }
                    if (IsNameStart(c))
                    {
                        while (m_at < m_source.Size() && IsNameChar(m_source[m_at]))
                            ++m_at;
                        tokens.PushBack(Token{TokenKind::Name, m_source.SubStr(start, m_at - start), line, column});
                        continue;
                    }
                    // Longer operators come before their prefixes, or "..." would split into ".."
                    // and ".". Having "==" as one token also matters later, when a lone "=" marks
                    // a table key.
                    static const char* const kLong[] = {"...", "..", "::", "==", "~=", "<=", ">=", "//", ">>", "<<"};
                    usize length = 1;
                    for (const char* op : kLong)
                    {
                        const usize n = std::strlen(op);
                        if (m_at + n <= m_source.Size() && m_source.SubStr(m_at, n) == core::StringView(op))
                        {
                            length = n;
                            break;
                        }
                    }
                    m_at += length;
                    tokens.PushBack(Token{TokenKind::Punct, m_source.SubStr(start, length), line, column});
                }
                return tokens;
            }

        private:
            // Past the end it yields '\0', which matches none of the characters callers test for,
            // so they can look ahead without bounds checks.
            char Peek(usize offset) const { return m_at + offset < m_source.Size() ? m_source[m_at + offset] : '\0'; }

            // Call only with the cursor on a newline. The line start is taken after the step,
            // which gives the next character column 1.
            void NewLine()
            {
                ++m_at;
                ++m_line;
                m_lineStart = m_at;
            }

            // At "[" "="* "[": skips the long bracket to its close; false (nothing consumed) otherwise.
            bool LongBracket()
            {
                if (Peek(0) != '[')
                    return false;
                // The count of "=" is the level, and only a close of equal level ends the bracket:
                // "[==[" runs past "]]" and "]=]" up to "]==]".
                usize level = 0;
                while (Peek(1 + level) == '=')
                    ++level;
                if (Peek(1 + level) != '[')
                    return false;
                m_at += level + 2;
                while (m_at < m_source.Size())
                {
                    if (m_source[m_at] == '\n')
                    {
                        NewLine();
                        continue;
                    }
                    if (m_source[m_at] == ']')
                    {
                        usize close = 0;
                        while (Peek(1 + close) == '=')
                            ++close;
                        if (close == level && Peek(1 + close) == ']')
                        {
                            m_at += level + 2;
                            return true;
                        }
                    }
                    // A failed close advances by one character only, so in "]=]==]" the second "]"
                    // still gets its turn as the start of a level 2 close.
                    ++m_at;
                }
                // An unclosed bracket takes in the rest of the source and still counts as
                // consumed.
                return true;
            }

            core::StringView m_source;
            usize m_at = 0;
            i32 m_line = 1;
            usize m_lineStart = 0;
        };

        // Compares text without looking at the kind. A string can't pass for a keyword, as its
        // text keeps the opening quote or bracket.
        bool Is(const Token& token, const char* text) { return token.text == core::StringView(text); }

        bool Contains(const core::Array<core::StringView>& names, core::StringView name)
        {
            for (core::StringView known : names)
                if (known == name)
                    return true;
            return false;
        }
    } // namespace

    // Works in two passes, since a declaration may come after a use: the first collects declared
    // names, the second reports the rest in source order. Scope is not tracked, so a single "local
    // print" hides every use of print in the source.
    core::Array<NameUse> FindGlobalNameUses(core::StringView source, core::Span<const core::WideString> names)
    {
        const core::Array<Token> tokens = Lexer(source).Run();
        // Declared names: after "local", "local function", "function" parameter lists and "for".
        core::Array<core::StringView> declared;
        // Runs parallel to tokens, with true marking the token where a name is declared.
        core::Array<bool> declaring;
        declaring.Resize(tokens.Size(), false);
        for (usize i = 0; i < tokens.Size(); ++i)
        {
            if (tokens[i].kind != TokenKind::Name)
                continue;
            if (Is(tokens[i], "local") || Is(tokens[i], "for"))
            {
                // For "local function f" the word "function" is stepped over so that f is
                // declared. The outer index stays put, so the parameters are gathered when the
                // loop reaches "function" itself.
                usize j = i + 1;
                if (j < tokens.Size() && Is(tokens[j], "function"))
                    ++j;
                // "local a <const>, b = 1" declares a, jumps over the attribute so that const
                // isn't declared, declares b and stops at "=". A "for" list stops at "in" or "=".
                for (; j < tokens.Size(); ++j)
                {
                    const Token& token = tokens[j];
                    if (token.kind == TokenKind::Name && !IsKeyword(token.text))
                    {
                        declared.PushBack(token.text);
                        declaring[j] = true;
                        // An attribute: "<const>".
                        if (j + 3 < tokens.Size() && Is(tokens[j + 1], "<") && Is(tokens[j + 3], ">"))
                            j += 3;
                    }
                    else if (!(token.kind == TokenKind::Punct && (Is(token, ",") || Is(token, "<") || Is(token, ">"))))
                        break;
                }
            }
            if (Is(tokens[i], "function"))
            {
                // The function's own name is passed over undeclared: in "function foo(a)" only a
                // is declared, and foo can still be reported as a global.
                usize j = i + 1;
                while (j < tokens.Size() && !Is(tokens[j], "("))
                    ++j;
                // The first step moves past "(". If none was found, j is already beyond the tokens
                // and the loop doesn't run.
                for (++j; j < tokens.Size() && !Is(tokens[j], ")"); ++j)
                {
                    if (tokens[j].kind == TokenKind::Name)
                    {
                        declared.PushBack(tokens[j].text);
                        declaring[j] = true;
                    }
                }
            }
        }
        core::Array<NameUse> uses;
        i32 braces = 0;
        for (usize i = 0; i < tokens.Size(); ++i)
        {
            const Token& token = tokens[i];
            if (token.kind == TokenKind::Punct)
            {
                braces += Is(token, "{") ? 1 : Is(token, "}") ? -1 : 0;
                continue;
            }
            if (token.kind != TokenKind::Name || declaring[i] || IsKeyword(token.text))
                continue;
            // These names are fields, methods, labels or jump targets. Since ".." is a token of
            // its own, the name in "a..print" still counts as a use.
            if (i > 0 && (Is(tokens[i - 1], ".") || Is(tokens[i - 1], ":") || Is(tokens[i - 1], "::") ||
                          Is(tokens[i - 1], "goto")))
                continue;
            // A table constructor's key.
            if (braces > 0 && i + 1 < tokens.Size() && Is(tokens[i + 1], "="))
                continue;
            if (Contains(declared, token.text))
                continue;
            // Stops at the first match, so a token is reported once even if names holds
            // duplicates.
            for (const core::WideString& name : names)
            {
                if (name.View() == token.text)
                {
                    uses.PushBack(NameUse{name, token.line, token.column});
                    break;
                }
            }
        }
        return uses;
    }
} // namespace script
