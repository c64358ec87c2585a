// Parsing and writing the same generated documents with the engine's XML code, pugixml and
// tinyxml2. The large documents are parsed into one reused document per library (each parse
// frees the previous tree); writing lays out the parsed tree with tabs and line feeds. The small
// game documents (4-50 KB) are parsed as a loader does, into a new document per file, as well as
// into a reused one and with every name and value read back byte by byte into a checksum (the
// same on both sides). pugixml parses with parse_full, since the engine keeps comments and the
// declaration, and in place from copies made outside the timing.
// LoadPaired alternates batches of both parsers' loader loops in one benchmark, for a ratio that
// the machine's drifting speed does not skew.

#include "Xml/Nodes.h"
#include "Xml/Writer.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>
#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <vector>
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

    // A scene as the editor saves it: entities with many short attributes, a few components and
    // properties each, and a comment now and then. Deterministic.
    std::string MakeScene(usize targetBytes)
    {
        std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- Scene saved by the editor -->\n"
                           "<scene name=\"Level01\" version=\"3\">\n";
        u64 state = 0x243F6A8885A308D3ull;
        auto next = [&state]() {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return state;
        };
        static const char* const kMeshes[] = {"crate", "barrel", "tree_oak", "rock_large", "lamp_post", "fence"};
        usize index = 0;
        while (text.size() + 12 < targetBytes)
        {
            ++index;
            const char* mesh = kMeshes[next() % 6];
            text += "  <entity id=\"" + std::to_string(index) + "\" name=\"" + mesh + "_" + std::to_string(index) +
                    "\" parent=\"" + std::to_string(next() % (index + 1)) + "\" enabled=\"true\">\n";
            text += "    <transform x=\"" + std::to_string(next() % 2000) + ".5\" y=\"0\" z=\"-" +
                    std::to_string(next() % 500) + ".25\" rx=\"0\" ry=\"" + std::to_string(next() % 360) +
                    "\" rz=\"0\" sx=\"1\" sy=\"1\" sz=\"1\"/>\n";
            text += std::string("    <component type=\"MeshRenderer\" mesh=\"Meshes/") + mesh + ".mesh\" material=\"Materials/" +
                    mesh + ".mat\" castShadows=\"true\"/>\n";
            if (next() % 3 == 0)
                text += "    <component type=\"RigidBody\" mass=\"" + std::to_string(next() % 100) + ".5\" friction=\"0.6\"/>\n";
            text += "    <property name=\"health\">" + std::to_string(next() % 200) + "</property>\n";
            if (index % 20 == 0)
                text += "    <!-- spawn group " + std::to_string(index / 20) + " -->\n";
            text += "  </entity>\n";
        }
        text += "</scene>\n";
        return text;
    }

    // Argument pair (kilobytes, shape): shape 0 is a scene, 1 a serializer's object document.
    const std::string& GameDocument(usize kilobytes, int shape)
    {
        static std::map<std::pair<usize, int>, std::string> documents;
        std::string& text = documents[{kilobytes, shape}];
        if (text.empty())
            text = shape == 0 ? MakeScene(kilobytes << 10) : MakeDocument(kilobytes << 10);
        return text;
    }

    // Copies of a text for pugixml's in-place parse, refilled outside the timed region. The batch
    // stays within about 256 KB so the copies are as warm in the cache as the engine's input.
    class InPlaceCopies
    {
    public:
        explicit InPlaceCopies(const std::string& text) : m_text(text), m_count(CountFor(text.size())), m_copies(m_count, text) {}

        // How many copies of a text of `size` bytes fit the batch.
        static usize CountFor(usize size) { return std::clamp<usize>((usize{256} << 10) / (size + 1), 2, 64); }

        // The next fresh copy; pauses the timing to refill the batch when it is used up.
        char* Next(benchmark::State& state)
        {
            if (m_used == m_count)
            {
                state.PauseTiming();
                for (std::string& copy : m_copies)
                    copy.assign(m_text);
                m_used = 0;
                state.ResumeTiming();
            }
            return m_copies[m_used++].data();
        }

    private:
        const std::string& m_text;
        usize m_count;
        std::vector<std::string> m_copies;
        usize m_used = 0;
    };

    constexpr unsigned kPugiFull = pugi::parse_full;

    // Reads every name, attribute value and character data of a tree byte by byte, as a loader
    // does, into a checksum (the sum of the bytes). Ours walks each view up to its stored size;
    // pugixml's strings end at a zero byte, so its walk finds the end as it reads: either side
    // touches every byte once, with no separate length pass.
    CORE_FORCEINLINE u64 ByteSum(core::StringView text)
    {
        u64 sum = 0;
        for (usize i = 0; i < text.Size(); ++i)
            sum += static_cast<u8>(text.Data()[i]);
        return sum;
    }

    CORE_FORCEINLINE u64 ByteSum(const char* text)
    {
        u64 sum = 0;
        for (; *text != '\0'; ++text)
            sum += static_cast<u8>(*text);
        return sum;
    }

    u64 ReadAllEngine(const xml::Node* node)
    {
        u64 total = 0;
        for (const xml::Node* child = node->FirstChild(); child != nullptr; child = child->NextSibling())
        {
            switch (child->Kind())
            {
            case xml::NodeKind::Element:
            {
                const xml::Element* element = static_cast<const xml::Element*>(child);
                total += ByteSum(element->Name());
                for (const xml::Attribute* attribute : element->Attributes())
                    total += ByteSum(attribute->Name()) + ByteSum(attribute->GetValue());
                total += ReadAllEngine(child);
                break;
            }
            case xml::NodeKind::Text:
                total += ByteSum(static_cast<const xml::Text*>(child)->Data());
                break;
            default:
                break;
            }
        }
        return total;
    }

    u64 ReadAllPugixml(const pugi::xml_node& node)
    {
        u64 total = 0;
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
        {
            if (child.type() == pugi::node_element)
            {
                total += ByteSum(child.name());
                for (pugi::xml_attribute attribute = child.first_attribute(); attribute; attribute = attribute.next_attribute())
                    total += ByteSum(attribute.name()) + ByteSum(attribute.value());
                total += ReadAllPugixml(child);
            }
            else if (child.type() == pugi::node_pcdata)
            {
                total += ByteSum(child.value());
            }
        }
        return total;
    }

    // mode 0: a new document per file; 1: one reused document; 2: a new document, every value read.
    void GameEngine(benchmark::State& state, int mode)
    {
        const std::string& text = GameDocument(static_cast<usize>(state.range(0)), static_cast<int>(state.range(1)));
        core::StringView view(text.data(), text.size());
        xml::Document reused(core::DefaultAllocator());
        u64 checksum = 0;
        for (auto _ : state)
        {
            if (mode == 1)
            {
                if (reused.Parse(view) != xml::ParseStatus::Ok)
                    state.SkipWithError("parse failed");
                benchmark::DoNotOptimize(reused.Root());
                continue;
            }
            xml::Document document(core::DefaultAllocator());
            if (document.Parse(view) != xml::ParseStatus::Ok)
                state.SkipWithError("parse failed");
            if (mode == 2)
            {
                checksum = ReadAllEngine(&document);
                benchmark::DoNotOptimize(checksum);
            }
            benchmark::DoNotOptimize(document.Root());
        }
        if (mode == 2)
            state.counters["checksum"] = static_cast<double>(checksum);
        state.SetBytesProcessed(static_cast<i64>(state.iterations() * text.size()));
    }

    void GamePugixml(benchmark::State& state, int mode)
    {
        const std::string& text = GameDocument(static_cast<usize>(state.range(0)), static_cast<int>(state.range(1)));
        InPlaceCopies copies(text);
        pugi::xml_document reused;
        u64 checksum = 0;
        for (auto _ : state)
        {
            char* buffer = copies.Next(state);
            if (mode == 1)
            {
                if (!reused.load_buffer_inplace(buffer, text.size(), kPugiFull))
                    state.SkipWithError("parse failed");
                benchmark::DoNotOptimize(reused.first_child());
                continue;
            }
            pugi::xml_document document;
            if (!document.load_buffer_inplace(buffer, text.size(), kPugiFull))
                state.SkipWithError("parse failed");
            if (mode == 2)
            {
                checksum = ReadAllPugixml(document);
                benchmark::DoNotOptimize(checksum);
            }
            benchmark::DoNotOptimize(document.first_child());
        }
        if (mode == 2)
            state.counters["checksum"] = static_cast<double>(checksum);
        state.SetBytesProcessed(static_cast<i64>(state.iterations() * text.size()));
    }

    double Median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    // The loader loop of both parsers in one benchmark: each iteration refills pugixml's copies,
    // then times a batch of pugixml parses and a batch of engine parses of the same document (the
    // order alternates), and the counters give each side's median batch per parse and their ratio
    // (pugixml's time over ours). This machine's speed drifts over minutes, so LoadEngine and
    // LoadPugixml can land in different spells; batches that alternate share them.
    void LoadPaired(benchmark::State& state)
    {
        const std::string& text = GameDocument(static_cast<usize>(state.range(0)), static_cast<int>(state.range(1)));
        core::StringView view(text.data(), text.size());
        // As many copies as InPlaceCopies keeps, so both sides parse within about 256 KB.
        const usize batch = InPlaceCopies::CountFor(text.size());
        std::vector<std::string> copies(batch, text);
        std::vector<double> engine, pugixml;
        bool pugixmlFirst = true;
        for (auto _ : state)
        {
            for (std::string& copy : copies)
                copy.assign(text);
            for (int side = 0; side < 2; ++side)
            {
                bool runPugixml = (side == 0) == pugixmlFirst;
                auto start = std::chrono::steady_clock::now();
                for (usize i = 0; i < batch; ++i)
                {
                    if (runPugixml)
                    {
                        pugi::xml_document document;
                        if (!document.load_buffer_inplace(copies[i].data(), text.size(), kPugiFull))
                            state.SkipWithError("parse failed");
                        benchmark::DoNotOptimize(document.first_child());
                    }
                    else
                    {
                        xml::Document document(core::DefaultAllocator());
                        if (document.Parse(view) != xml::ParseStatus::Ok)
                            state.SkipWithError("parse failed");
                        benchmark::DoNotOptimize(document.Root());
                    }
                }
                std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
                (runPugixml ? pugixml : engine).push_back(elapsed.count() / static_cast<double>(batch));
            }
            pugixmlFirst = !pugixmlFirst;
        }
        if (engine.empty())
            return;
        state.counters["engine_us"] = Median(engine);
        state.counters["pugixml_us"] = Median(pugixml);
        state.counters["ratio"] = Median(pugixml) / Median(engine);
        state.SetBytesProcessed(static_cast<i64>(state.iterations() * batch * 2 * text.size()));
    }

    void LoadEngine(benchmark::State& state) { GameEngine(state, 0); }
    void LoadPugixml(benchmark::State& state) { GamePugixml(state, 0); }
    void ReuseEngine(benchmark::State& state) { GameEngine(state, 1); }
    void ReusePugixml(benchmark::State& state) { GamePugixml(state, 1); }
    void ReadEngine(benchmark::State& state) { GameEngine(state, 2); }
    void ReadPugixml(benchmark::State& state) { GamePugixml(state, 2); }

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
        std::string copy;
        for (auto _ : state)
        {
            state.PauseTiming();
            copy.assign(text);
            state.ResumeTiming();
            pugi::xml_parse_result result = document.load_buffer_inplace(copy.data(), copy.size(), kPugiFull);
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
        document.load_buffer(text.data(), text.size(), kPugiFull);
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
            std::map<std::tuple<std::string, int, std::string>, std::string> rows;
            for (const auto& [name, rate] : m_rates)
            {
                usize at = name.find("Engine/");
                if (at == std::string::npos)
                    continue;
                std::string operation = name.substr(0, at);
                std::string size = name.substr(at + 7);
                char line[160];
                std::snprintf(line, sizeof(line), "%-6s %5s  engine %8.1f MB/s", operation.c_str(), size.c_str(), rate / 1e6);
                std::string& row = rows[{operation, std::atoi(size.c_str()), size}];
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
                GetOutputStream() << "\nEngine throughput relative to the libraries (size: MB for Parse and Write; KB/shape for the game "
                                         "documents, shape 0 a scene, 1 serializer objects):\n" << table;
        }

    private:
        std::map<std::string, double> m_rates;
    };
} // namespace

// Argument: document size in MB.
BENCHMARK(ParseEngine)->Arg(1)->Arg(4)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(ParsePugixml)->Arg(1)->Arg(4)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseTinyxml2)->Arg(1)->Arg(4)->Arg(20)->Unit(benchmark::kMillisecond);
// Arguments: document size in KB, shape.
#define GAME_DOCUMENTS Args({4, 0})->Args({16, 0})->Args({50, 0})->Args({4, 1})->Args({16, 1})->Args({50, 1})->Unit(benchmark::kMicrosecond)
BENCHMARK(LoadEngine)->GAME_DOCUMENTS;
BENCHMARK(LoadPugixml)->GAME_DOCUMENTS;
BENCHMARK(LoadPaired)->GAME_DOCUMENTS;
BENCHMARK(ReuseEngine)->GAME_DOCUMENTS;
BENCHMARK(ReusePugixml)->GAME_DOCUMENTS;
BENCHMARK(ReadEngine)->GAME_DOCUMENTS;
BENCHMARK(ReadPugixml)->GAME_DOCUMENTS;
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
