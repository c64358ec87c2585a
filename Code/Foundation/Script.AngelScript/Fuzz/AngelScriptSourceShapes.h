#pragma once
// Sources built from parameters for the AngelScript source target: an input starting with byte 1
// names a shape (byte 1), a depth or count (bytes 2-4, little-endian) and a fragment (the rest),
// so that nesting and chaining far past what byte mutation reaches are tried. An input starting
// with byte 2 is up to three modules separated by byte 0, each itself a source or a structured
// input, loaded one after another into contexts that all stay alive, so that shared and external
// entities reach from one module into the next. Every other input is the source itself. The seed
// writer writes the shapes that once stopped the library this way.

#include <string>
#include <vector>

namespace angelfuzz
{
    constexpr unsigned char kStructured = 1;
    constexpr unsigned char kModules = 2;
    constexpr size_t kMaxModules = 3;
    // What one generated source may grow to: the compile check, the scan and the compile of one
    // input stay inside the fuzzer's time limit per input on the instrumented build.
    constexpr size_t kMaxGeneratedBytes = 1u << 20;

    enum Shape : unsigned char
    {
        kBlocks,
        kIfs,
        kWhiles,
        kNamespaces,
        kLambdas,
        kFunctions,
        kFuncdefs,
        kMethods,
        kLocals,
        kEnumChain,
        kConstChain,
        kInterfaceChain,
        kDefaultArgumentChain,
        kStatements,
        kParentheses,
        kNamespaceFunctions,
        kShapeCount,
    };

    inline std::vector<unsigned char> Structured(Shape shape, unsigned count, const std::string& fragment)
    {
        std::vector<unsigned char> input = {kStructured, shape, static_cast<unsigned char>(count & 0xFF),
                                            static_cast<unsigned char>((count >> 8) & 0xFF), static_cast<unsigned char>((count >> 16) & 0xFF)};
        input.insert(input.end(), fragment.begin(), fragment.end());
        return input;
    }

    // The source of an input (the input itself unless it is structured).
    inline std::string Source(const unsigned char* data, size_t size)
    {
        if (size < 5 || data[0] != kStructured)
            return std::string(reinterpret_cast<const char*>(data), size);
        const Shape shape = Shape(data[1] % kShapeCount);
        const size_t asked = size_t(data[2]) | (size_t(data[3]) << 8) | (size_t(data[4]) << 16);
        const std::string fragment(reinterpret_cast<const char*>(data + 5), size - 5);
        if (fragment.size() > kMaxGeneratedBytes / 2)
            return std::string(reinterpret_cast<const char*>(data), size);
        // The count stops where the source would pass its size: each shape says what one more of
        // it costs (the widest numbered piece for the numbered ones).
        size_t count = asked;
        auto fit = [&](size_t unit) {
            const size_t most = kMaxGeneratedBytes / (unit > 0 ? unit : 1);
            count = asked < most ? asked : most;
        };
        auto repeat = [&](const std::string& text) {
            std::string out;
            for (size_t i = 0; i < count; ++i)
                out += text;
            return out;
        };
        auto numbered = [&](auto make) {
            fit(make(std::to_string(asked), std::to_string(asked)).size());
            std::string out;
            for (size_t i = 0; i < count; ++i)
                out += make(std::to_string(i), std::to_string(i + 1));
            return out;
        };
        auto nested = [&](const std::string& open, const std::string& close) {
            fit(open.size() + close.size());
            return repeat(open) + fragment + repeat(close);
        };
        switch (shape)
        {
        case kBlocks:
            return "void main() " + nested("{", "}");
        case kIfs:
            return "void main() { " + nested("if (true) {", "}") + " }";
        case kWhiles:
            return "void main() { " + nested("while (false) {", "}") + " }";
        case kNamespaces:
            return nested("namespace a {", "}");
        case kLambdas:
            return "funcdef void F(); void main() { " + nested("F@ f = function() { ", "}; ") + "}";
        case kFunctions:
            return numbered([&](const std::string& i, const std::string&) { return "void f" + i + "() {" + fragment + "}\n"; });
        case kFuncdefs:
            return numbered([&](const std::string& i, const std::string&) { return "funcdef void F" + i + "(" + fragment + ");\n"; });
        case kMethods:
            return "class C {\n" + numbered([&](const std::string& i, const std::string&) { return "void m" + i + "() {" + fragment + "}\n"; }) + "}";
        case kLocals:
            return "void main() {\n" + numbered([&](const std::string& i, const std::string&) { return "int v" + i + " = 0" + fragment + ";\n"; }) + "}";
        case kEnumChain:
        {
            std::string chain = numbered([&](const std::string& i, const std::string& next) { return "a" + i + " = a" + next + fragment + ", "; });
            return "enum E { " + chain + "a" + std::to_string(count) + " = 1 }";
        }
        case kConstChain:
        {
            std::string chain =
                numbered([&](const std::string& i, const std::string& next) { return "const int c" + i + " = c" + next + fragment + " + 1;\n"; });
            return chain + "const int c" + std::to_string(count) + " = 1;\n";
        }
        case kInterfaceChain:
            return "interface I0 {}\n" +
                   numbered([&](const std::string& i, const std::string& next) { return "interface I" + next + " : I" + i + " {" + fragment + "}\n"; });
        case kDefaultArgumentChain:
        {
            std::string chain =
                numbered([&](const std::string& i, const std::string& next) { return "int f" + i + "(int a = f" + next + "()) { return a; }\n"; });
            return chain + "int f" + std::to_string(count) + "(int a = f0()" + fragment + ") { return a; }\nvoid main() { f0(); }\n";
        }
        case kStatements:
        {
            const std::string statement = fragment.empty() ? "x++;\n" : fragment + "\n";
            fit(statement.size());
            return "void main() { int x = 0;\n" + repeat(statement) + "}";
        }
        case kParentheses:
            return "void main() { int x = " + nested("(", ")").insert(count, "1") + "; }";
        case kNamespaceFunctions:
            return numbered([&](const std::string& i, const std::string&) { return "namespace n" + i + " { void f() {" + fragment + "} }\n"; });
        default:
            return std::string();
        }
    }

    // The input of modules loaded in this order.
    inline std::vector<unsigned char> ModulesInput(const std::vector<std::string>& modules)
    {
        std::vector<unsigned char> input = {kModules};
        for (size_t m = 0; m < modules.size(); ++m)
        {
            if (m > 0)
                input.push_back(0);
            input.insert(input.end(), modules[m].begin(), modules[m].end());
        }
        return input;
    }

    // The sources of an input's modules in loading order: one for an input of one module.
    inline std::vector<std::string> Modules(const unsigned char* data, size_t size)
    {
        if (size < 1 || data[0] != kModules)
            return {Source(data, size)};
        std::vector<std::string> modules;
        size_t start = 1;
        for (size_t i = 1; i <= size && modules.size() < kMaxModules; ++i)
            if (i == size || data[i] == 0)
            {
                modules.push_back(Source(data + start, i - start));
                start = i + 1;
            }
        return modules;
    }
} // namespace angelfuzz
