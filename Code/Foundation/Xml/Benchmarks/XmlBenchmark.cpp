// Parsing and writing the same generated documents with the engine's XML code, pugixml and
// tinyxml2. Parsing reuses one document per library (each parse frees the previous tree);
// writing lays out the parsed tree with tabs and line feeds.

#include "Xml/Nodes.h"
#include "Xml/Writer.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>
#include <tinyxml2.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <map>
#include <string>

namespace
{
    // A tab-indented document of nested objects, keyed scalars, strings with references, comments
    // and CDATA, of at least `targetBytes` bytes. Deterministic.
    std::string MakeDocument(usize targetBytes)
    {
        std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n";
        u64 state = 0x9E3779B97F4A7C15ull;
        auto next = [&state]() {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return state;
        };
        static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "render", "mesh", "light", "camera", "transform", "texture"};
        usize index = 0;
        while (text.size() < targetBytes)
        {
            ++index;
            text += "\t<object name=\"entity";
            text += std::to_string(index);
            text += "\" type=\"";
            text += kWords[next() % 10];
            text += "\" guid=\"";
            text += std::to_string(next() % 1000000007);
            text += "-4f2a-9c1e\">\n";
            int fields = 3 + static_cast<int>(next() % 6);
            for (int i = 0; i < fields; ++i)
            {
                switch (next() % 5)
                {
                case 0:
                    text += "\t\t<f32 name=\"";
                    text += kWords[next() % 10];
                    text += "\">";
                    text += std::to_string(static_cast<double>(next() % 100000) / 128.0);
                    text += "</f32>\n";
                    break;
                case 1:
                    text += "\t\t<i32 name=\"count\">";
                    text += std::to_string(next() % 100000);
                    text += "</i32>\n";
                    break;
                case 2:
                    text += "\t\t<string name=\"label\">The ";
                    text += kWords[next() % 10];
                    text += " &amp; the ";
                    text += kWords[next() % 10];
                    text += " &lt;component&gt; of this entity</string>\n";
                    break;
                case 3:
                    text += "\t\t<object name=\"transform\">\n\t\t\t<f32 name=\"x\">1.5</f32>\n\t\t\t<f32 name=\"y\">-2.25</f32>\n"
                            "\t\t\t<f32 name=\"z\">0</f32>\n\t\t</object>\n";
                    break;
                default:
                    text += "\t\t<array name=\"tags\" count=\"3\">\n\t\t\t<string>";
                    text += kWords[next() % 10];
                    text += "</string>\n\t\t\t<string>";
                    text += kWords[next() % 10];
                    text += "</string>\n\t\t\t<string>a=&quot;b&quot;</string>\n\t\t</array>\n";
                    break;
                }
            }
            if (index % 16 == 0)
                text += "\t\t<!-- checkpoint -->\n\t\t<blob name=\"data\"><![CDATA[0123456789abcdef]]></blob>\n";
            text += "\t</object>\n";
        }
        text += "</root>";
        return text;
    }

    const std::string& Document(usize megabytes)
    {
        static std::string documents[32];
        std::string& text = documents[megabytes];
        if (text.empty())
            text = MakeDocument(megabytes << 20);
        return text;
    }

    struct StringWriter final : pugi::xml_writer
    {
        std::string out;
        void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
    };

    void ParseEngine(benchmark::State& state)
    {
        const std::string& text = Document(static_cast<usize>(state.range(0)));
        xml::Document document(core::DefaultAllocator());
        for (auto _ : state)
        {
            xml::ParseStatus status = document.Parse(core::StringView(text.data(), text.size()));
            if (status != xml::ParseStatus::Ok)
                state.SkipWithError("parse failed");
            benchmark::DoNotOptimize(document.Root());
        }
        state.SetBytesProcessed(static_cast<i64>(state.iterations() * text.size()));
    }

    void ParsePugixml(benchmark::State& state)
    {
        const std::string& text = Document(static_cast<usize>(state.range(0)));
        pugi::xml_document document;
        for (auto _ : state)
        {
            pugi::xml_parse_result result = document.load_buffer(text.data(), text.size());
            if (!result)
                state.SkipWithError("parse failed");
            benchmark::DoNotOptimize(document.first_child());
        }
        state.SetBytesProcessed(static_cast<i64>(state.iterations() * text.size()));
    }

    void ParseTinyxml2(benchmark::State& state)
    {
        const std::string& text = Document(static_cast<usize>(state.range(0)));
        tinyxml2::XMLDocument document;
        for (auto _ : state)
        {
            if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
                state.SkipWithError("parse failed");
            benchmark::DoNotOptimize(document.RootElement());
        }
        state.SetBytesProcessed(static_cast<i64>(state.iterations() * text.size()));
    }

    void WriteEngine(benchmark::State& state)
    {
        const std::string& text = Document(static_cast<usize>(state.range(0)));
        xml::Document document(core::DefaultAllocator());
        document.Parse(core::StringView(text.data(), text.size()));
        core::WideString out;
        for (auto _ : state)
        {
            out.Clear();
            document.WriteTo(out);
            benchmark::DoNotOptimize(out.CStr());
        }
        state.SetBytesProcessed(static_cast<i64>(state.iterations() * out.Size()));
    }

    void WritePugixml(benchmark::State& state)
    {
        const std::string& text = Document(static_cast<usize>(state.range(0)));
        pugi::xml_document document;
        document.load_buffer(text.data(), text.size());
        StringWriter writer;
        for (auto _ : state)
        {
            writer.out.clear();
            document.save(writer, "\t", pugi::format_default);
            benchmark::DoNotOptimize(writer.out.data());
        }
        state.SetBytesProcessed(static_cast<i64>(state.iterations() * writer.out.size()));
    }

    void WriteTinyxml2(benchmark::State& state)
    {
        const std::string& text = Document(static_cast<usize>(state.range(0)));
        tinyxml2::XMLDocument document;
        document.Parse(text.data(), text.size());
        tinyxml2::XMLPrinter printer;
        for (auto _ : state)
        {
            printer.ClearBuffer();
            document.Print(&printer);
            benchmark::DoNotOptimize(printer.CStr());
        }
        state.SetBytesProcessed(static_cast<i64>(state.iterations() * static_cast<usize>(printer.CStrSize())));
    }
} // namespace

namespace
{
    // The console output, then the engine's MB/s as a fraction of each library's, per size
    // (medians when repetitions are asked for).
    class RatioReporter final : public benchmark::ConsoleReporter
    {
    public:
        RatioReporter() : ConsoleReporter(OO_None) {}

        void ReportRuns(const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns(runs);
            for (const Run& run : runs)
            {
                if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median"))
                    continue;
                auto rate = run.counters.find("bytes_per_second");
                if (rate != run.counters.end())
                    m_rates[run.run_name.str()] = rate->second.value;
            }
        }

        void Finalize() override
        {
            ConsoleReporter::Finalize();
            // Rows ordered by operation, then by size.
            std::map<std::pair<std::string, int>, std::string> rows;
            for (const auto& [name, rate] : m_rates)
            {
                usize at = name.find("Engine/");
                if (at == std::string::npos)
                    continue;
                std::string operation = name.substr(0, at);
                std::string size = name.substr(at + 7);
                char line[160];
                std::snprintf(line, sizeof(line), "%-6s %3s MB  engine %7.1f MB/s", operation.c_str(), size.c_str(), rate / 1e6);
                std::string& row = rows[{operation, std::atoi(size.c_str())}];
                row = line;
                for (const char* other : {"Pugixml", "Tinyxml2"})
                {
                    auto found = m_rates.find(operation + other + "/" + size);
                    if (found == m_rates.end() || found->second <= 0)
                        continue;
                    std::snprintf(line, sizeof(line), "  / %s %.2f", other, rate / found->second);
                    row += line;
                }
            }
            std::string table;
            for (const auto& [key, row] : rows)
                table += row + "\n";
            if (!table.empty())
                GetOutputStream() << "\nEngine throughput relative to the libraries:\n" << table;
        }

    private:
        std::map<std::string, double> m_rates;
    };
} // namespace

// Argument: document size in MB.
BENCHMARK(ParseEngine)->Arg(1)->Arg(4)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(ParsePugixml)->Arg(1)->Arg(4)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseTinyxml2)->Arg(1)->Arg(4)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteEngine)->Arg(1)->Arg(4)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(WritePugixml)->Arg(1)->Arg(4)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteTinyxml2)->Arg(1)->Arg(4)->Arg(20)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
