// Scanning of script sources before the library's compiler sees them. That compiler (built with its
// assertions on) stops the process on some ill-formed sources instead of reporting them; such
// sources are found here first, by their tokens, and refused with an error at their line:
// - a string literal, `true` or `false`, or a call of a function that returns nothing as an operand
//   of a bitwise operator (`1 << ""`, `1 << false`, `0 << text.insert(3, text)`, `wait(1) | 2`),
//   folding the constant or converting the operand: the operand standing (through
//   grouping parentheses) right beside the operator, the call one of a name that returns nothing
//   in every declaration the engine and the sources hold;
// - `is` or `!is` with a primitive operand: with one that lives in memory (a global, a member, an
//   element, an `&in` parameter) on the right of a primitive one, the compiler converts it without
//   reading it first. `is` fails on any primitive operand anyway, so every operand the tokens show
//   to be primitive is refused; so is an operand that reads a property with only a set accessor;
// - `null` as the operand of a sign, an increment, an assignment, a member or an index, and a
//   choice (`?:`) between `null` and a primitive value;
// - a choice between two floats passed for an integer parameter (its truncation warning has no
//   place to point at), `++` or `--` after a variable holding a function handle, and `void` on
//   the right of a compound assignment (`x += void`);
// - a constructor marked `final` or `override` (`class A { A() final {} }`): the builder hands the
//   marks on to the global factory it makes for the constructor and asserts that no global
//   function carries them. A member of a class body declared without a result type is a
//   constructor to it, whatever the name;
// - a property accessor without a body outside an interface, which the builder reports and then
//   reads past, and `+` right after the `&` of a parameter's type, which its parser takes;
// - a second destructor in a class: it builds, and the first one's function is never freed.
// "Primitive for certain" is judged from the tokens alone: numbers, `true` and `false`, enum
// values, comparisons and logical operations, and arithmetic of variables and calls whose every
// declaration in the sources and the engine has a number, bool or enum type. Names declared
// otherwise anywhere are left to the compiler, which reports them.
#include "AngelScriptSourceScan.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace script::angel
{
    using as::asUINT;

    usize SkipComment(const char* text, usize size, usize i, i32& line)
    {
        if (text[i] != '/' || i + 1 >= size || (text[i + 1] != '/' && text[i + 1] != '*'))
            return i;
        if (text[i + 1] == '/')
        {
            while (i < size && text[i] != '\n')
                ++i;
            return i;
        }
        i += 2;
        while (i < size && !(text[i] == '*' && i + 1 < size && text[i + 1] == '/'))
            line += text[i++] == '\n' ? 1 : 0;
        return i + 2 < size ? i + 2 : size;
    }

    usize SkipLiteral(const char* text, usize size, usize i, i32& line)
    {
        const char quote = text[i];
        const bool heredoc = quote == '"' && i + 2 < size && text[i + 1] == '"' && text[i + 2] == '"';
        i += heredoc ? 3 : 1;
        while (i < size)
        {
            if (heredoc ? (text[i] == '"' && i + 2 < size && text[i + 1] == '"' && text[i + 2] == '"') : text[i] == quote)
                break;
            if (!heredoc && text[i] == '\\' && i + 1 < size)
                line += text[++i] == '\n' ? 1 : 0;
            line += text[i] == '\n' ? 1 : 0;
            ++i;
        }
        return i + (heredoc ? 3 : 1) < size ? i + (heredoc ? 3 : 1) : size;
    }

    namespace
    {
        struct Token
        {
            enum Kind : u8
            {
                kWord,
                kLiteral,
                kOperator,
                kOpen,
                kClose,
                kOther,
            };
            Kind kind = kOther;
            bool call = false;    // an opening parenthesis of a call's arguments
            usize match = 0;      // a parenthesis's partner (its own index when unmatched)
            core::StringView text;
            i32 line = 1;
        };

        bool IsWordChar(char c)
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                   static_cast<unsigned char>(c) >= 0x80;
        }

        bool IsOperatorChar(char c) { return c != '\0' && std::strchr("&|^<>=!+-*/%~?:@.", c) != nullptr; }

        // Words before a parenthesis that opens no call, and before a name that is called, not declared.
        bool IsKeyword(core::StringView word)
        {
            for (const char* keyword : {"return", "case", "and", "or", "xor", "not", "else", "do", "if", "while", "for",
                                        "switch", "new", "cast", "function", "is"})
                if (word == keyword)
                    return true;
            return false;
        }

        bool IsBitwise(const Token& token)
        {
            return token.kind == Token::kOperator && (token.text == "&" || token.text == "|" || token.text == "^" ||
                                                      token.text == "<<" || token.text == ">>" || token.text == ">>>");
        }

        bool IsMember(const Token& token) { return token.kind == Token::kOperator && (token.text == "." || token.text == "::"); }

        // The tokens of one source: comments and whitespace dropped, literals kept whole, runs of
        // operator characters as one token, parentheses matched.
        void Tokenize(core::StringView source, std::vector<Token>& tokens)
        {
            const char* text = source.Data();
            const usize size = source.Size();
            i32 line = 1;
            usize i = 0;
            std::vector<usize> open;
            while (i < size)
            {
                const char c = text[i];
                if (c == '\n' || c == ' ' || c == '\t' || c == '\r')
                {
                    line += c == '\n' ? 1 : 0;
                    ++i;
                    continue;
                }
                if (const usize past = SkipComment(text, size, i, line); past != i)
                {
                    i = past;
                    continue;
                }
                Token token;
                token.line = line;
                const usize start = i;
                if (c == '"' || c == '\'')
                {
                    i = SkipLiteral(text, size, i, line);
                    token.kind = Token::kLiteral;
                }
                else if (IsWordChar(c))
                {
                    while (i < size && IsWordChar(text[i]))
                        ++i;
                    token.kind = Token::kWord;
                }
                else if (IsOperatorChar(c))
                {
                    while (i < size && IsOperatorChar(text[i]))
                        ++i;
                    token.kind = Token::kOperator;
                }
                else
                {
                    ++i;
                    token.kind = c == '(' ? Token::kOpen : c == ')' ? Token::kClose : Token::kOther;
                }
                token.text = core::StringView(text + start, i - start);
                token.match = tokens.size();
                if (token.kind == Token::kOpen)
                {
                    const Token* before = tokens.empty() ? nullptr : &tokens.back();
                    token.call = before != nullptr && ((before->kind == Token::kWord && !IsKeyword(before->text)) ||
                                                       before->kind == Token::kClose || before->text == "]");
                    open.push_back(tokens.size());
                }
                else if (token.kind == Token::kClose && !open.empty())
                {
                    token.match = open.back();
                    tokens[open.back()].match = tokens.size();
                    open.pop_back();
                }
                tokens.push_back(token);
            }
        }

        // The first token of the chain of members and calls that leads to the name at `name`.
        usize ChainStart(const std::vector<Token>& tokens, usize name)
        {
            usize start = name;
            while (start >= 2 && IsMember(tokens[start - 1]))
            {
                const Token& owner = tokens[start - 2];
                if (owner.kind == Token::kWord)
                    start -= 2;
                else if (owner.kind == Token::kClose && owner.match != start - 2)
                    start = tokens[owner.match].call && owner.match > 0 ? owner.match - 1 : owner.match;
                else
                    break;
            }
            return start;
        }

        // Whether the operand made of tokens first..last stands right beside a bitwise operator,
        // through the grouping parentheses around it. One whose result is used further (a member,
        // a call, an index) is no operand itself.
        bool BesideBitwise(const std::vector<Token>& tokens, usize first, usize last)
        {
            if (last + 1 < tokens.size() &&
                (IsMember(tokens[last + 1]) || tokens[last + 1].kind == Token::kOpen || tokens[last + 1].text == "["))
                return false;
            usize after = last + 1;
            while (after < tokens.size() && tokens[after].kind == Token::kClose && tokens[after].match != after &&
                   !tokens[tokens[after].match].call)
                ++after;
            if (after < tokens.size() && IsBitwise(tokens[after]))
                return true;
            while (first > 0 && tokens[first - 1].kind == Token::kOpen && !tokens[first - 1].call)
                --first;
            return first > 0 && IsBitwise(tokens[first - 1]);
        }

        bool IsAccessWord(const Token& token)
        {
            return token.kind == Token::kWord && (token.text == "private" || token.text == "protected");
        }

        // The words that may follow a method's parameter list.
        bool IsTraitWord(const Token& token)
        {
            return token.kind == Token::kWord && (token.text == "const" || token.text == "final" || token.text == "override" ||
                                                  token.text == "explicit" || token.text == "property");
        }

        // Whether the mark at `mark`, inside a class body, ends the head of a member declared
        // without a result type: only access words before its name, its parameters, then marks.
        bool MarksAConstructor(const std::vector<Token>& tokens, usize mark)
        {
            usize close = mark;
            while (close > 0 && IsTraitWord(tokens[close - 1]))
                --close;
            if (close == 0 || tokens[--close].kind != Token::kClose || tokens[close].match == close)
                return false;
            // Any word: the library takes `function() final {}` for a constructor too.
            const usize open = tokens[close].match;
            if (open == 0 || tokens[open - 1].kind != Token::kWord)
                return false;
            usize first = open - 1;
            while (first > 0 && IsAccessWord(tokens[first - 1]))
                --first;
            if (first == 0)
                return false;
            const core::StringView before = tokens[first - 1].text;
            return before == "{" || before == "}" || before == ";";
        }

        // What an open brace opens, as far as declarations inside it go.
        enum class Scope : u8
        {
            kClass,     // a class body (mixins too)
            kInterface, // an interface body
            kNamespace, // a namespace
            kProperty,  // the accessors of a property
            kOther,     // a function body, a statement block, a list, an enum
        };

        // Whether the brace at `brace`, met in a scope where declarations stand, opens the
        // accessors of a property: it follows the property's name, which follows its type.
        bool OpensAccessors(const std::vector<Token>& tokens, usize brace)
        {
            if (brace < 2)
                return false;
            const Token& name = tokens[brace - 1];
            const Token& type = tokens[brace - 2];
            if (name.kind != Token::kWord || IsKeyword(name.text) || IsTraitWord(name))
                return false;
            if (type.kind == Token::kWord)
                return !IsKeyword(type.text) && type.text != "class" && type.text != "interface" && type.text != "enum" &&
                       type.text != "namespace";
            // A handle, a template's closing bracket (operator characters run together), an array.
            const char last = type.text.Size() > 0 ? type.text.Data()[type.text.Size() - 1] : '\0';
            return (type.kind == Token::kOperator && (last == '@' || last == '>' || type.text == "@+")) || type.text == "]";
        }

        // Whether the group opening at `open`, met where declarations stand, holds the parameters
        // of a declaration: it follows a name after a type, or a constructor's or destructor's name.
        bool OpensParameters(const std::vector<Token>& tokens, usize open)
        {
            if (open < 2 || tokens[open - 1].kind != Token::kWord || IsKeyword(tokens[open - 1].text))
                return false;
            const Token& before = tokens[open - 2];
            const char last = before.text.Size() > 0 ? before.text.Data()[before.text.Size() - 1] : '\0';
            return (before.kind == Token::kWord && !IsKeyword(before.text)) || last == '@' || last == '>' || last == '&' ||
                   before.text == "]" || before.text == "~" || before.text == "{" || before.text == "}" || before.text == ";";
        }

        // The `&` of a parameter's type followed by `+` (`int & + value`) in the group opening at
        // `open`, or null: the library's parser takes it and its builder then fails an assertion.
        const Token* FindReferencePlus(const std::vector<Token>& tokens, usize open)
        {
            for (usize p = open + 1; p < tokens[open].match; ++p)
            {
                const core::StringView text = tokens[p].text;
                if (tokens[p].kind != Token::kOperator || text.Size() == 0)
                    continue;
                const usize size = text.Size();
                const bool joined = size >= 2 && text.Data()[size - 2] == '&' && text.Data()[size - 1] == '+';
                const bool apart = text.Data()[size - 1] == '&' && tokens[p + 1].kind == Token::kOperator && tokens[p + 1].text == "+";
                if (joined || apart)
                    return &tokens[p];
            }
            return nullptr;
        }

        struct DeclarationFault
        {
            const Token* at = nullptr;
            const char* message = nullptr;
        };

        // The first declaration in the tokens that the library stops the process on or leaks: a
        // constructor marked `final` or `override`, a property accessor without a body outside an
        // interface (which it reports and then reads past), `+` after the `&` of a parameter's
        // type, or a second destructor in a class.
        DeclarationFault FindDeclarationFault(const std::vector<Token>& tokens)
        {
            std::vector<Scope> scopes;
            // Per open brace: whether a destructor was declared directly inside it.
            std::vector<bool> destructors;
            // The kind of body the next brace opens, set by the word that names one.
            Scope head = Scope::kOther;
            for (usize k = 0; k < tokens.size(); ++k)
            {
                const Token& token = tokens[k];
                const bool atDeclarations = scopes.empty() || scopes.back() == Scope::kClass ||
                                            scopes.back() == Scope::kInterface || scopes.back() == Scope::kNamespace;
                if (token.kind == Token::kOpen && token.match != k && atDeclarations && OpensParameters(tokens, k))
                {
                    if (const Token* plus = FindReferencePlus(tokens, k))
                        return {plus, "'+' after the '&' of a parameter's type is not supported"};
                }
                if (token.text == "{")
                {
                    scopes.push_back(head != Scope::kOther                          ? head
                                     : atDeclarations && OpensAccessors(tokens, k) ? Scope::kProperty
                                                                                   : Scope::kOther);
                    destructors.push_back(false);
                    head = Scope::kOther;
                }
                else if (token.text == "}")
                {
                    if (!scopes.empty())
                    {
                        scopes.pop_back();
                        destructors.pop_back();
                    }
                }
                // A second destructor builds, and the library keeps the first one's function for good.
                else if (token.text == "~" && !scopes.empty() && scopes.back() == Scope::kClass && k + 2 < tokens.size() &&
                         tokens[k + 1].kind == Token::kWord && tokens[k + 2].kind == Token::kOpen)
                {
                    if (destructors.back())
                        return {&token, "a class can have only one destructor"};
                    destructors.back() = true;
                }
                else if (token.text == ";")
                    head = Scope::kOther;
                else if (token.kind != Token::kWord)
                    continue;
                else if (token.text == "class")
                    head = Scope::kClass;
                else if (token.text == "interface")
                    head = Scope::kInterface;
                else if (token.text == "namespace")
                    head = Scope::kNamespace;
                else if ((token.text == "final" || token.text == "override") && !scopes.empty() &&
                         scopes.back() == Scope::kClass && MarksAConstructor(tokens, k))
                    return {&token, token.text == "final" ? "'final' is not allowed on a constructor"
                                                          : "'override' is not allowed on a constructor"};
                else if ((token.text == "get" || token.text == "set") && !scopes.empty() && scopes.back() == Scope::kProperty &&
                         (scopes.size() < 2 || scopes[scopes.size() - 2] != Scope::kInterface))
                {
                    usize next = k + 1;
                    while (next < tokens.size() && IsTraitWord(tokens[next]))
                        ++next;
                    if (next < tokens.size() && tokens[next].text == ";")
                        return {&token, "a property accessor without a body is only allowed in an interface"};
                }
            }
            return {};
        }

        bool IsPrimitiveTypeWord(core::StringView word)
        {
            for (const char* type : {"bool", "int", "int8", "int16", "int32", "int64", "uint", "uint8", "uint16", "uint32",
                                     "uint64", "float", "double"})
                if (word == type)
                    return true;
            return false;
        }

        std::string Text(const Token& token) { return std::string(token.text.Data(), token.text.Size()); }

        // Per name, whether every variable (and every function) of that name holds (returns) a
        // number, a bool or an enum value, as the sources declare them and the engine registered them.
        struct Kinds
        {
            std::unordered_map<std::string, bool> variables;
            std::unordered_map<std::string, bool> results;
            // Per name: whether every variable of that name holds a float or a double.
            std::unordered_map<std::string, bool> floats;
            // Per name of a function: per parameter, whether every function of that name takes an integer there.
            std::unordered_map<std::string, std::vector<bool>> integerParameters;
            // The names of function types (funcdefs), and per variable name whether every
            // variable of that name holds a handle of one.
            std::unordered_set<std::string> funcdefs;
            std::unordered_map<std::string, bool> functionHandles;
            // The properties the sources give a set accessor and no get accessor without parameters.
            std::unordered_set<std::string> writeOnly;
        };

        bool IsIntegerTypeWord(core::StringView word)
        {
            return IsPrimitiveTypeWord(word) && word != "bool" && word != "float" && word != "double";
        }

        void Note(std::unordered_map<std::string, bool>& names, const Token& name, bool primitive)
        {
            const auto [at, added] = names.emplace(Text(name), primitive);
            if (!added)
                at->second = at->second && primitive;
        }
    } // namespace

    void MergeIntegerParameters(std::unordered_map<std::string, std::vector<bool>>& names, const std::string& name,
                                const std::vector<bool>& integers)
    {
        const auto [at, added] = names.emplace(name, integers);
        if (added)
            return;
        std::vector<bool>& known = at->second;
        for (usize i = 0; i < known.size(); ++i)
            known[i] = known[i] && i < integers.size() && integers[i];
    }

    namespace
    {
        // Notes the variables and functions the tokens declare (a name after its type, followed by
        // what may follow a declared name, or by its parameters).
        void NoteDeclarations(const std::vector<Token>& tokens, const std::unordered_set<std::string>& enums, Kinds& kinds)
        {
            auto primitiveType = [&](const Token& type) {
                return type.kind == Token::kWord && (IsPrimitiveTypeWord(type.text) || enums.count(Text(type)) != 0);
            };
            for (usize k = 1; k + 1 < tokens.size(); ++k)
            {
                const Token& name = tokens[k];
                const core::StringView next = tokens[k + 1].text;
                // The parameters of an anonymous function name no type: of any.
                if (name.kind == Token::kWord && name.text == "function" && tokens[k + 1].kind == Token::kOpen)
                {
                    for (usize p = k + 2; p < tokens[k + 1].match; ++p)
                        if (tokens[p].kind == Token::kWord)
                            kinds.variables[Text(tokens[p])] = false;
                    continue;
                }
                const bool function = tokens[k + 1].kind == Token::kOpen;
                if (name.kind != Token::kWord || IsKeyword(name.text) || (name.text.Data()[0] >= '0' && name.text.Data()[0] <= '9') ||
                    !(function || next == ";" || next == "=" || next == "," || next == ")" || next == "{"))
                    continue;
                const Token& type = tokens[k - 1];
                // A parameter passed by reference: `int &in count`.
                const bool byReference = !function && k >= 3 && (type.text == "in" || type.text == "out" || type.text == "inout") &&
                                         tokens[k - 2].text == "&";
                const Token& declared = byReference ? tokens[k - 3] : type;
                const char last = type.text.Size() > 0 ? type.text.Data()[type.text.Size() - 1] : '\0';
                const bool declares = (type.kind == Token::kWord && !IsKeyword(type.text)) || last == '@' || last == '>' ||
                                      type.text == "]" || (function && last == '&');
                if (!declares)
                    continue;
                Note(function ? kinds.results : kinds.variables, name, primitiveType(declared));
                if (!function)
                {
                    Note(kinds.floats, name, declared.kind == Token::kWord && (declared.text == "float" || declared.text == "double"));
                    Note(kinds.functionHandles, name,
                         type.text == "@" && k >= 2 && kinds.funcdefs.count(Text(tokens[k - 2])) != 0);
                    continue;
                }
                // The parameters' types: the first word of each, past `const`.
                std::vector<bool> integers;
                const usize close = tokens[k + 1].match;
                for (usize p = k + 2; p < close && close != k + 1; ++p)
                {
                    if (tokens[p].text == "const")
                        ++p;
                    integers.push_back(p < close && tokens[p].kind == Token::kWord && IsIntegerTypeWord(tokens[p].text));
                    while (p < close && tokens[p].text != ",")
                        p = tokens[p].kind == Token::kOpen && tokens[p].match != p ? tokens[p].match + 1 : p + 1;
                }
                MergeIntegerParameters(kinds.integerParameters, Text(name), integers);
            }
        }

        bool IsPrefixOperator(const Token& token)
        {
            return (token.kind == Token::kOperator && (token.text == "-" || token.text == "+" || token.text == "!" ||
                                                       token.text == "~" || token.text == "++" || token.text == "--")) ||
                   (token.kind == Token::kWord && token.text == "not");
        }

        // Whether the token ends an operand of `is` before it or after it: one of looser binding
        // than the comparison, or a bracket or separator.
        bool EndsComparisonOperand(const Token& token, bool before)
        {
            if (token.kind == Token::kWord)
                return token.text == "and" || token.text == "or" || token.text == "xor" || token.text == "is" ||
                       (before && (token.text == "return" || token.text == "case"));
            if ((before && token.kind == Token::kOpen) || (!before && token.kind == Token::kClose))
                return true;
            const core::StringView text = token.text;
            if (text == "," || text == ";" || text == "?" || text == ":" || text == "==" || text == "!=" || text == "&&" ||
                text == "||" || text == "^^" || text == "{" || text == "}" || (before ? text == "[" : text == "]" || text == "!"))
                return true;
            // An assignment: `=`, `+=`, `>>>=` and the like.
            return token.kind == Token::kOperator && text.Size() > 0 && text.Data()[text.Size() - 1] == '=' && text != "<=" &&
                   text != ">=" && text != "==" && text != "!=";
        }

        // Whether the token before `at` ends an operand, so that an operator at `at` is binary.
        bool AfterOperand(const std::vector<Token>& tokens, usize at)
        {
            if (at == 0)
                return false;
            const Token& before = tokens[at - 1];
            return (before.kind == Token::kWord && !IsKeyword(before.text)) || before.kind == Token::kLiteral ||
                   before.kind == Token::kClose || before.text == "]";
        }

        bool IsBoolOperator(const Token& token)
        {
            if (token.kind == Token::kWord)
                return token.text == "and" || token.text == "or" || token.text == "xor" || token.text == "is";
            return token.kind == Token::kOperator && (token.text == "==" || token.text == "!=" || token.text == "&&" ||
                                                      token.text == "||" || token.text == "^^");
        }

        bool IsArithmeticOperator(const Token& token)
        {
            if (token.kind != Token::kOperator)
                return false;
            for (const char* op : {"+", "-", "*", "/", "%", "**", "&", "|", "^", "<<", ">>", ">>>"})
                if (token.text == op)
                    return true;
            return false;
        }

        // Expressions nest through groups no deeper than this before the check gives up on them.
        constexpr int kMaxNesting = 32;

        bool CertainlyPrimitive(const std::vector<Token>& tokens, usize first, usize last, const Kinds& kinds, int depth = 0);

        // Whether one operand of arithmetic, first..last, holds a primitive value for certain: after
        // prefix operators, a number, `true` or `false`, a group, or a variable or a call of a
        // function known to be primitive, reached by name or as a member (`count`, `::count`,
        // `owner.count`, `N::depth(2)`), or a conversion to a primitive type (`int(x)`).
        bool PrimitiveOperand(const std::vector<Token>& tokens, usize first, usize last, const Kinds& kinds, int depth)
        {
            while (first < last && IsPrefixOperator(tokens[first]))
                ++first;
            const Token& lead = tokens[first];
            if (lead.kind == Token::kOpen && lead.match == last)
                return first + 1 < last && CertainlyPrimitive(tokens, first + 1, last - 1, kinds, depth + 1);
            // A number, `1.5f` split by its dot.
            const char digit = lead.text.Size() > 0 ? lead.text.Data()[0] : '\0';
            if (lead.kind == Token::kWord && digit >= '0' && digit <= '9')
            {
                for (usize k = first; k <= last; ++k)
                    if (tokens[k].kind != Token::kWord && tokens[k].text != ".")
                        return false;
                return true;
            }
            if (first == last && (lead.text == "true" || lead.text == "false"))
                return true;
            usize end = last;
            const bool call = tokens[last].kind == Token::kClose && tokens[last].match != last && tokens[tokens[last].match].call;
            if (call)
            {
                if (tokens[last].match <= first)
                    return false;
                end = tokens[last].match - 1;
            }
            usize k = first;
            if (tokens[k].text == "::")
                ++k;
            for (; k < end; k += 2)
                if (tokens[k].kind != Token::kWord || !IsMember(tokens[k + 1]))
                    return false;
            if (k != end || tokens[end].kind != Token::kWord)
                return false;
            if (call && first == end && IsPrimitiveTypeWord(tokens[end].text))
                return true;
            const std::unordered_map<std::string, bool>& names = call ? kinds.results : kinds.variables;
            const auto found = names.find(Text(tokens[end]));
            return found != names.end() && found->second;
        }

        // Whether the expression first..last holds a primitive value for certain: a comparison or
        // a logical operation, or arithmetic of operands each primitive for certain. Choices,
        // assignments, indexes and angle brackets (templates or comparisons) are left unjudged.
        bool CertainlyPrimitive(const std::vector<Token>& tokens, usize first, usize last, const Kinds& kinds, int depth)
        {
            if (depth > kMaxNesting || first > last || last >= tokens.size())
                return false;
            bool boolean = false;
            std::vector<usize> cuts;
            for (usize k = first; k <= last; ++k)
            {
                const Token& token = tokens[k];
                if (token.kind == Token::kOpen && token.match != k)
                {
                    if (token.match > last)
                        return false;
                    k = token.match;
                    continue;
                }
                const core::StringView text = token.text;
                if (text == "?" || text == ":" || text == "[" || text == "]" || text == "{" || text == "}" || text == ";" ||
                    text == "," || token.kind == Token::kClose || token.kind == Token::kLiteral ||
                    (token.kind == Token::kOperator &&
                     (text.Data()[0] == '<' || text.Data()[0] == '>' || text.Data()[text.Size() - 1] == '=')))
                {
                    if (!(token.kind == Token::kOperator && (text == "==" || text == "!=")))
                        return false;
                }
                if (k == first || !AfterOperand(tokens, k))
                    continue;
                if (IsBoolOperator(token))
                    boolean = true;
                else if (IsArithmeticOperator(token))
                    cuts.push_back(k);
            }
            if (boolean)
                return true;
            usize start = first;
            for (const usize cut : cuts)
            {
                if (cut == start || !PrimitiveOperand(tokens, start, cut - 1, kinds, depth))
                    return false;
                start = cut + 1;
            }
            return start <= last && PrimitiveOperand(tokens, start, last, kinds, depth);
        }

        // Whether the `is` at `at` has an operand, alone beside it (a group, or a chain of names
        // after prefix operators), that passes the test (tokens first..last).
        template <class Test>
        bool HasIdentityOperand(const std::vector<Token>& tokens, usize at, const Test& test)
        {
            // The left operand, before a `!` that belongs to `!is`: a group, or a chain of names.
            usize last = at;
            if (last > 0 && tokens[last - 1].kind == Token::kOperator && tokens[last - 1].text == "!")
                --last;
            if (last == 0)
                return false;
            --last;
            usize first = last;
            if (tokens[last].kind == Token::kClose && tokens[last].match != last && !tokens[tokens[last].match].call)
                first = tokens[last].match;
            else
                while (first >= 2 && IsMember(tokens[first - 1]) && tokens[first - 2].kind == Token::kWord)
                    first -= 2;
            if (first >= 1 && tokens[first - 1].text == "::")
                --first;
            while (first > 0 && IsPrefixOperator(tokens[first - 1]))
                --first;
            const bool leftAlone = first == 0 || EndsComparisonOperand(tokens[first - 1], true);
            if (leftAlone && test(first, last))
                return true;
            // The right operand.
            first = at + 1;
            while (first < tokens.size() && IsPrefixOperator(tokens[first]))
                ++first;
            if (first >= tokens.size())
                return false;
            last = first;
            if (tokens[first].kind == Token::kOpen && tokens[first].match != first)
                last = tokens[first].match;
            else
            {
                if (tokens[first].text == "::" && first + 1 < tokens.size())
                    ++last;
                while (last + 2 < tokens.size() && IsMember(tokens[last + 1]) && tokens[last + 2].kind == Token::kWord)
                    last += 2;
            }
            const bool rightAlone = last + 1 == tokens.size() || EndsComparisonOperand(tokens[last + 1], false);
            return rightAlone && test(at + 1, last);
        }

        // Whether the tokens first..last read a property that has a set accessor and no get
        // accessor, by name or as a member (through prefix operators and grouping parentheses).
        bool ReadsAWriteOnlyProperty(const std::vector<Token>& tokens, usize first, usize last, const Kinds& kinds)
        {
            while (first < last && IsPrefixOperator(tokens[first]))
                ++first;
            while (first < last && tokens[first].kind == Token::kOpen && tokens[first].match == last)
                ++first, --last;
            return tokens[last].kind == Token::kWord && kinds.writeOnly.count(Text(tokens[last])) != 0;
        }

        // Whether the tokens first..last are `null` alone, through grouping parentheses.
        bool IsNullAlone(const std::vector<Token>& tokens, usize first, usize last)
        {
            while (first < last && tokens[first].kind == Token::kOpen && tokens[first].match == last)
                ++first, --last;
            return first == last && tokens[first].kind == Token::kWord && tokens[first].text == "null";
        }

        // Whether the `null` at `at`, with the grouping parentheses around it, is the operand of an
        // operator that takes a value: a sign, an increment, an assignment, a member or an index.
        bool OperatesOnNull(const std::vector<Token>& tokens, usize at)
        {
            usize first = at;
            usize last = at;
            while (first > 0 && last + 1 < tokens.size() && tokens[first - 1].kind == Token::kOpen &&
                   !tokens[first - 1].call && tokens[first - 1].match == last + 1)
                --first, ++last;
            if (last + 1 < tokens.size())
            {
                const Token& after = tokens[last + 1];
                const core::StringView text = after.text;
                if (text == "." || text == "[" || text == "++" || text == "--")
                    return true;
                // An assignment to it: `=`, `+=` and the like.
                if (after.kind == Token::kOperator && text.Size() > 0 && text.Data()[text.Size() - 1] == '=' && text != "==" &&
                    text != "!=" && text != "<=" && text != ">=")
                    return true;
            }
            if (first == 0)
                return false;
            const core::StringView sign = tokens[first - 1].text;
            return tokens[first - 1].kind == Token::kOperator &&
                   (sign == "++" || sign == "--" || sign == "~" || (sign == "-" && !AfterOperand(tokens, first - 1)));
        }

        // Whether the `void` at `at`, through grouping parentheses, is the right side of a compound
        // assignment (`+=`, `<<=` and the like): the library's compiler stops the process on it.
        bool AssignsVoid(const std::vector<Token>& tokens, usize at)
        {
            usize first = at;
            while (first > 0 && tokens[first - 1].kind == Token::kOpen && !tokens[first - 1].call)
                --first;
            if (first == 0 || tokens[first - 1].kind != Token::kOperator)
                return false;
            const core::StringView op = tokens[first - 1].text;
            return op.Size() >= 2 && op.Data()[op.Size() - 1] == '=' && op != "==" && op != "!=" && op != "<=" && op != ">=";
        }

        // Whether the `?` at `at` chooses between `null` and a primitive value: the library's
        // compiler stops the process looking for the type they share.
        bool ChoosesNullOrPrimitive(const std::vector<Token>& tokens, usize at, const Kinds& kinds)
        {
            // Its `:`, past nested choices and groups; then the end of the second choice.
            usize colon = at + 1;
            for (int nested = 0; colon < tokens.size(); ++colon)
            {
                const Token& token = tokens[colon];
                if (token.kind == Token::kOpen && token.match != colon)
                    colon = token.match;
                else if (token.text == "?")
                    ++nested;
                else if (token.text == ":" && nested-- == 0)
                    break;
                else if (token.kind == Token::kClose || token.text == ";" || token.text == "{" || token.text == "}")
                    return false;
            }
            if (colon + 1 >= tokens.size() || colon == at + 1)
                return false;
            usize end = colon + 1;
            for (; end < tokens.size(); ++end)
            {
                const Token& token = tokens[end];
                if (token.kind == Token::kOpen && token.match != end)
                    end = token.match;
                else if (token.kind == Token::kClose || token.text == "," || token.text == ";" || token.text == "]" ||
                         token.text == "}" || token.text == ":")
                    break;
                else if (token.text == "?" || token.text == "{" || token.text == "=")
                    return false;
            }
            if (end == colon + 1)
                return false;
            --end;
            return (IsNullAlone(tokens, at + 1, colon - 1) && CertainlyPrimitive(tokens, colon + 1, end, kinds)) ||
                   (IsNullAlone(tokens, colon + 1, end) && CertainlyPrimitive(tokens, at + 1, colon - 1, kinds));
        }

        // Whether the tokens first..last are a float or a double for certain: a number with a
        // point or a variable of such a type, through prefix operators and grouping parentheses.
        bool CertainlyFloating(const std::vector<Token>& tokens, usize first, usize last, const Kinds& kinds)
        {
            while (first < last && IsPrefixOperator(tokens[first]))
                ++first;
            while (first < last && tokens[first].kind == Token::kOpen && tokens[first].match == last)
                ++first, --last;
            const char digit = tokens[first].text.Size() > 0 ? tokens[first].text.Data()[0] : '\0';
            if (first + 2 == last && tokens[first].kind == Token::kWord && digit >= '0' && digit <= '9' &&
                tokens[first + 1].text == "." && tokens[last].kind == Token::kWord)
                return true;
            if (first != last || tokens[first].kind != Token::kWord)
                return false;
            const auto found = kinds.floats.find(Text(tokens[first]));
            return found != kinds.floats.end() && found->second;
        }

        // Whether the call whose arguments open at `open` passes a choice between two floats or
        // doubles (`c ? 0.5f : 1.5f`) for a parameter every function of its name takes an integer
        // for, the length of an array among them: the library's compiler stops the process
        // warning of the truncation.
        bool PassesAFloatChoiceForAnInteger(const std::vector<Token>& tokens, usize open, const Kinds& kinds)
        {
            const usize close = tokens[open].match;
            if (open == 0 || close == open)
                return false;
            const std::vector<bool>* integers = nullptr;
            const bool array = tokens[open - 1].text == ">" && open >= 4 && tokens[open - 3].text == "<" &&
                               tokens[open - 4].text == "array";
            if (!array)
            {
                if (tokens[open - 1].kind != Token::kWord)
                    return false;
                const auto found = kinds.integerParameters.find(Text(tokens[open - 1]));
                if (found == kinds.integerParameters.end())
                    return false;
                integers = &found->second;
            }
            usize index = 0;
            for (usize first = open + 1; first < close; ++index)
            {
                // One argument, and its `?` and `:` at its top level.
                usize question = 0;
                usize colon = 0;
                usize end = first;
                for (; end < close && tokens[end].text != ","; ++end)
                {
                    if (tokens[end].kind == Token::kOpen && tokens[end].match != end)
                        end = tokens[end].match;
                    // A sign right after `?` or `:` runs together with it: `?-0.5f`.
                    else if (tokens[end].text.Data()[0] == '?' && question == 0)
                        question = end;
                    else if (tokens[end].text.Data()[0] == ':' && tokens[end].text != "::" && question != 0 && colon == 0)
                        colon = end;
                }
                const bool integer = array ? index == 0 : index < integers->size() && (*integers)[index];
                if (integer && question > first && colon > question + 1 && colon + 1 < end &&
                    CertainlyFloating(tokens, question + 1, colon - 1, kinds) && CertainlyFloating(tokens, colon + 1, end - 1, kinds))
                    return true;
                first = end + 1;
            }
            return false;
        }

        // Whether the `++` or `--` at `at` follows a variable holding a function handle (through
        // grouping parentheses, reached by name or as a member): the library's compiler stops the
        // process on it after the operand.
        bool StepsAFunctionHandle(const std::vector<Token>& tokens, usize at, const Kinds& kinds)
        {
            usize last = at;
            while (last > 0 && tokens[last - 1].kind == Token::kClose && tokens[last - 1].match != last - 1 &&
                   !tokens[tokens[last - 1].match].call)
                --last;
            if (last == 0 || tokens[last - 1].kind != Token::kWord)
                return false;
            const auto found = kinds.functionHandles.find(Text(tokens[last - 1]));
            return found != kinds.functionHandles.end() && found->second;
        }

        // Whether the call whose arguments open at `open` returns nothing for certain.
        bool CallsVoidOnly(const std::vector<Token>& tokens, usize open, const std::unordered_map<std::string, bool>& names)
        {
            if (open == 0 || tokens[open - 1].kind != Token::kWord)
                return false;
            const core::StringView name = tokens[open - 1].text;
            const auto found = names.find(std::string(name.Data(), name.Size()));
            return found != names.end() && found->second;
        }
    } // namespace

    const char* FindCompilerStopFault(core::Span<const core::StringView> sources, const EngineNames& engineNames, usize& section,
                                      i32& line)
    {
        std::vector<std::vector<Token>> tokenized(sources.Size());
        for (usize s = 0; s < sources.Size(); ++s)
        {
            Tokenize(sources[s], tokenized[s]);
            if (const DeclarationFault fault = FindDeclarationFault(tokenized[s]); fault.at != nullptr)
            {
                section = s;
                line = fault.at->line;
                return fault.message;
            }
        }
        // A name the sources declare with a result (a type, a handle or an array before it, no
        // keyword) is not certain to return nothing; one they declare after `void` is, unless
        // declared otherwise too.
        std::unordered_map<std::string, bool> names = engineNames.voidOnly;
        for (const std::vector<Token>& tokens : tokenized)
            for (usize k = 1; k + 1 < tokens.size(); ++k)
            {
                if (tokens[k].kind != Token::kWord || tokens[k + 1].kind != Token::kOpen)
                    continue;
                const Token& before = tokens[k - 1];
                const bool declares = (before.kind == Token::kWord && !IsKeyword(before.text) && before.text != "void") ||
                                      before.text == "@" || before.text == ">" || before.text == "]";
                const std::string name(tokens[k].text.Data(), tokens[k].text.Size());
                if (declares)
                    names[name] = false;
                else if (before.text == "void")
                    names.emplace(name, true);
            }
        // The variables the sources declare, over the engine's properties of the same names.
        std::unordered_set<std::string> enums;
        for (const std::vector<Token>& tokens : tokenized)
            for (usize k = 1; k < tokens.size(); ++k)
                if (tokens[k].kind == Token::kWord && tokens[k - 1].kind == Token::kWord && tokens[k - 1].text == "enum")
                    enums.insert(Text(tokens[k]));
        Kinds kinds{engineNames.primitiveOnly, engineNames.primitiveResults, engineNames.floatingOnly,
                    engineNames.integerParameters, engineNames.funcdefs, {}, {}};
        // Function types are declared as `funcdef <result> <name>(...)`: the first name before a
        // parenthesis after a `funcdef`, before its `;` (one pass, however many `funcdef` words
        // stand before it).
        for (const std::vector<Token>& tokens : tokenized)
        {
            bool pending = false;
            for (usize n = 0; n + 1 < tokens.size(); ++n)
            {
                if (tokens[n].text == ";")
                    pending = false;
                else if (pending && tokens[n].kind == Token::kWord && tokens[n + 1].kind == Token::kOpen)
                {
                    kinds.funcdefs.insert(Text(tokens[n]));
                    pending = false;
                }
                if (tokens[n].kind == Token::kWord && tokens[n].text == "funcdef")
                    pending = true;
            }
        }
        for (const std::vector<Token>& tokens : tokenized)
            NoteDeclarations(tokens, enums, kinds);
        // Properties with a set accessor and no get accessor: `void set_count(int v) property`
        // beside no `get_count()`, or `int count { set {} }`.
        std::unordered_set<std::string> getters;
        for (const std::vector<Token>& tokens : tokenized)
        {
            // Per opening brace, whether `get` (1) or `set` (2) stands directly inside it: one
            // pass, so that nested or unclosed braces cost no walk per brace.
            std::vector<u8> accessorWords(tokens.size(), 0);
            std::vector<usize> openBraces;
            for (usize b = 0; b < tokens.size(); ++b)
            {
                if (tokens[b].text == "{")
                    openBraces.push_back(b);
                else if (tokens[b].text == "}")
                {
                    if (!openBraces.empty())
                        openBraces.pop_back();
                }
                else if (!openBraces.empty() && (tokens[b].text == "get" || tokens[b].text == "set"))
                    accessorWords[openBraces.back()] |= tokens[b].text == "get" ? 1 : 2;
            }
            for (usize k = 0; k + 1 < tokens.size(); ++k)
            {
                const std::string word = tokens[k].kind == Token::kWord ? Text(tokens[k]) : std::string();
                if (word.size() > 4 && tokens[k + 1].kind == Token::kOpen && word.compare(0, 4, "set_") == 0 && k > 0 &&
                    tokens[k - 1].kind == Token::kWord && !IsKeyword(tokens[k - 1].text))
                    kinds.writeOnly.insert(word.substr(4));
                else if (word.size() > 4 && tokens[k + 1].kind == Token::kOpen && tokens[k + 1].match == k + 2 &&
                         word.compare(0, 4, "get_") == 0)
                    getters.insert(word.substr(4));
                else if (tokens[k + 1].text == "{" && OpensAccessors(tokens, k + 1))
                {
                    const bool get = (accessorWords[k + 1] & 1) != 0;
                    const bool set = (accessorWords[k + 1] & 2) != 0;
                    if (set && !get)
                        kinds.writeOnly.insert(word);
                    else if (get)
                        getters.insert(word);
                }
            }
        }
        for (const std::string& name : getters)
            kinds.writeOnly.erase(name);
        // The values an enum of the sources lists are numbers too: the words after its `{` or a
        // `,` up to the next `}` (one pass, however many enum lists open before it).
        for (const std::vector<Token>& tokens : tokenized)
        {
            bool listing = false;
            for (usize v = 2; v + 1 < tokens.size(); ++v)
            {
                if (tokens[v].text == "}")
                    listing = false;
                else if (listing && tokens[v].kind == Token::kWord && (tokens[v - 1].text == "{" || tokens[v - 1].text == ","))
                    kinds.variables.emplace(Text(tokens[v]), true);
                if (tokens[v].text == "{" && tokens[v - 2].kind == Token::kWord && tokens[v - 2].text == "enum")
                    listing = true;
            }
        }
        for (usize s = 0; s < tokenized.size(); ++s)
        {
            const std::vector<Token>& tokens = tokenized[s];
            for (usize k = 0; k < tokens.size(); ++k)
            {
                const Token& token = tokens[k];
                const char* message = nullptr;
                if (token.kind == Token::kWord && token.text == "is" &&
                    HasIdentityOperand(tokens, k, [&](usize first, usize last) { return CertainlyPrimitive(tokens, first, last, kinds); }))
                    message = "both operands must be handles when comparing identity";
                else if (token.kind == Token::kWord && token.text == "is" &&
                         HasIdentityOperand(tokens, k, [&](usize first, usize last) {
                             return ReadsAWriteOnlyProperty(tokens, first, last, kinds);
                         }))
                    message = "a property without a get accessor cannot be read";
                else if (token.kind == Token::kWord && token.text == "void" && AssignsVoid(tokens, k))
                    message = "'void' is not a value to assign";
                else if (token.kind == Token::kWord && token.text == "null" && OperatesOnNull(tokens, k))
                    message = "illegal operation on null";
                else if (token.text == "?" && ChoosesNullOrPrimitive(tokens, k, kinds))
                    message = "can't find unambiguous implicit conversion to make both expressions have the same type";
                else if (token.kind == Token::kOperator && (token.text == "++" || token.text == "--") &&
                         StepsAFunctionHandle(tokens, k, kinds))
                    message = "a function handle cannot be incremented or decremented";
                else if (token.kind == Token::kOpen && token.match != k && PassesAFloatChoiceForAnInteger(tokens, k, kinds))
                    message = "a choice between floating-point values as an argument for an integer parameter is not supported";
                else if (token.kind == Token::kLiteral && BesideBitwise(tokens, k, k))
                    message = "a string literal as an operand of a bitwise operator is not supported";
                else if (token.kind == Token::kWord && (token.text == "true" || token.text == "false") && BesideBitwise(tokens, k, k))
                    message = "a bool constant as an operand of a bitwise operator is not supported";
                else if (token.kind == Token::kClose && token.match != k && tokens[token.match].call &&
                         CallsVoidOnly(tokens, token.match, names) && BesideBitwise(tokens, ChainStart(tokens, token.match - 1), k))
                    message = "a call of a function that returns nothing as an operand of a bitwise operator is not supported";
                if (message != nullptr)
                {
                    section = s;
                    line = token.line;
                    return message;
                }
            }
        }
        return nullptr;
    }

    namespace
    {
        // The library's compiler formats declarations and names into fixed-size message buffers
        // and crashes past them (a declaration of about 1,000 characters, a class name of 100):
        // sources are held to lengths well inside them before it sees them. Its parser also takes
        // a class modifier right after `class` for the name, and the builder then trips over the
        // class with members or a base and no name (`class final { int a; }`): refused too.
        constexpr usize kMaxIdentifier = 96;
        constexpr usize kMaxDeclaration = 900;
    } // namespace

    // The first identifier or declaration of the text past its bound. A declaration is the
    // text between two of ';', '{' and '}' outside function bodies (inside them, and in enum
    // bodies and initialiser lists, ',' ends one too), whitespace runs counted once, comments
    // and the contents of string literals not at all.
    bool FindSourceShapeFault(core::StringView source, SourceShapeFault& fault)
    {
        const char* text = source.Data();
        const usize size = source.Size();
        // Per open brace: whether commas end declarations inside it.
        std::vector<bool> listScopes;
        usize headLength = 0;
        i32 headLine = 1;
        bool headHasParen = false;
        bool headEndsWithAssign = false;
        bool headStartsWithEnum = false;
        bool lastWasSpace = true;
        // After the word `class`: 1, and 2 once only modifiers followed it.
        int afterClass = 0;
        i32 line = 1;
        auto endHead = [&] {
            headLength = 0;
            headHasParen = false;
            headEndsWithAssign = false;
            headStartsWithEnum = false;
            lastWasSpace = true;
        };
        auto count = [&](usize length) {
            if (headLength == 0)
                headLine = line;
            headLength += length;
            lastWasSpace = false;
            if (headLength > kMaxDeclaration)
            {
                fault = SourceShapeFault{headLine, "a declaration longer than 900 characters is not supported"};
                return false;
            }
            return true;
        };
        auto isWord = [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                   (unsigned char)c >= 0x80;
        };
        usize i = 0;
        while (i < size)
        {
            const char c = text[i];
            if (c == '\n' || c == ' ' || c == '\t' || c == '\r')
            {
                if (c == '\n')
                    ++line;
                if (!lastWasSpace && headLength > 0 && !count(1))
                    return true;
                lastWasSpace = true;
                ++i;
                continue;
            }
            if (const usize past = SkipComment(text, size, i, line); past != i)
            {
                i = past;
                continue;
            }
            if (afterClass == 2 && !isWord(c))
            {
                fault = SourceShapeFault{line, "a class needs a name after its modifiers"};
                return true;
            }
            if (c == '"' || c == '\'')
            {
                if (!count(2))
                    return true;
                headEndsWithAssign = false;
                i = SkipLiteral(text, size, i, line);
                continue;
            }
            if (isWord(c))
            {
                const usize start = i;
                while (i < size && isWord(text[i]))
                    ++i;
                if (i - start > kMaxIdentifier)
                {
                    fault = SourceShapeFault{line, "an identifier longer than 96 characters is not supported"};
                    return true;
                }
                const core::StringView word(text + start, i - start);
                if (headLength == 0 && word == "enum")
                    headStartsWithEnum = true;
                const bool modifier = word == "shared" || word == "abstract" || word == "final" || word == "external";
                afterClass = word == "class" ? 1 : afterClass != 0 && modifier ? 2 : 0;
                if (!count(i - start))
                    return true;
                headEndsWithAssign = false;
                continue;
            }
            const bool inList = !listScopes.empty() && listScopes.back();
            if (c == '{')
            {
                listScopes.push_back(inList || headHasParen || headEndsWithAssign || headStartsWithEnum);
                endHead();
            }
            else if (c == '}')
            {
                if (!listScopes.empty())
                    listScopes.pop_back();
                endHead();
            }
            else if (c == ';' || (c == ',' && inList))
                endHead();
            else
            {
                if (!count(1))
                    return true;
                headHasParen = headHasParen || c == '(';
                headEndsWithAssign = c == '=';
            }
            ++i;
        }
        return false;
    }

    EngineNames ReadEngineNames(as::asIScriptEngine* engine)
    {
        const asUINT functions = engine->GetGlobalFunctionCount();
        const asUINT properties = engine->GetGlobalPropertyCount();
        const asUINT types = engine->GetObjectTypeCount();
        EngineNames names;
        auto note = [](std::unordered_map<std::string, bool>& table, const char* name, bool holds) {
            if (name == nullptr)
                return;
            const auto [at, added] = table.emplace(name, holds);
            if (!added)
                at->second = at->second && holds;
        };
        // Numbers, bools and enum values: no object and no handle.
        auto primitive = [](int typeId) { return typeId != as::asTYPEID_VOID && (typeId & as::asTYPEID_MASK_OBJECT) == 0; };
        auto noteFunction = [&](const as::asIScriptFunction* function) {
            if (function == nullptr)
                return;
            note(names.voidOnly, function->GetName(), function->GetReturnTypeId() == as::asTYPEID_VOID);
            note(names.primitiveResults, function->GetName(), primitive(function->GetReturnTypeId()));
            if (function->GetName() == nullptr)
                return;
            std::vector<bool> integers;
            for (asUINT p = 0; p < function->GetParamCount(); ++p)
            {
                int typeId = 0;
                function->GetParam(p, &typeId);
                integers.push_back(typeId >= as::asTYPEID_INT8 && typeId <= as::asTYPEID_UINT64);
            }
            MergeIntegerParameters(names.integerParameters, function->GetName(), integers);
        };
        for (asUINT f = 0; f < functions; ++f)
        {
            noteFunction(engine->GetGlobalFunctionByIndex(f));
        }
        for (asUINT p = 0; p < properties; ++p)
        {
            const char* name = nullptr;
            int typeId = 0;
            if (engine->GetGlobalPropertyByIndex(p, &name, nullptr, &typeId) >= 0)
            {
                note(names.primitiveOnly, name, primitive(typeId));
                note(names.floatingOnly, name, typeId == as::asTYPEID_FLOAT || typeId == as::asTYPEID_DOUBLE);
            }
        }
        for (asUINT t = 0; t < types; ++t)
        {
            const as::asITypeInfo* type = engine->GetObjectTypeByIndex(t);
            for (asUINT m = 0; m < type->GetMethodCount(); ++m)
            {
                noteFunction(type->GetMethodByIndex(m));
            }
            for (asUINT p = 0; p < type->GetPropertyCount(); ++p)
            {
                const char* name = nullptr;
                int typeId = 0;
                if (type->GetProperty(p, &name, &typeId) >= 0)
                {
                    note(names.primitiveOnly, name, primitive(typeId));
                    note(names.floatingOnly, name, typeId == as::asTYPEID_FLOAT || typeId == as::asTYPEID_DOUBLE);
                }
            }
        }
        for (asUINT f = 0; f < engine->GetFuncdefCount(); ++f)
            if (const as::asITypeInfo* funcdef = engine->GetFuncdefByIndex(f); funcdef != nullptr && funcdef->GetName() != nullptr)
                names.funcdefs.insert(funcdef->GetName());
        return names;
    }

    bool FindScanFault(core::Span<const core::StringView> sources, const EngineNames& names, ScanFault& fault)
    {
        for (usize s = 0; s < sources.Size(); ++s)
        {
            SourceShapeFault shape;
            if (FindSourceShapeFault(sources[s], shape))
            {
                fault = ScanFault{s, shape.line, shape.message};
                return true;
            }
        }
        fault.message = FindCompilerStopFault(sources, names, fault.section, fault.line);
        return fault.message != nullptr;
    }
} // namespace script::angel
