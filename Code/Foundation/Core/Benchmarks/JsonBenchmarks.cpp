// Writing one document with the core JSON writer and with RapidJSON's writer.
// The document: an array of 10 000 objects with strings, integers, fractions, bools, null and
// nested arrays. RapidJSON keeps the id as an integer, its natural form; every other value is
// the same in both.

#include "Core/Json/Json.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <type_traits>

namespace
{
    // Both builders loop to this bound, so the two documents always hold the same number of
    // objects. One benchmark iteration writes the whole document, so a reported time covers all
    // 10000 objects.
    constexpr int kObjects = 10000;

    struct Entity
    {
        int id;
        char name[32];
        double x, y, z;
        double health;
        bool active;
    };

    // Depends on nothing but i, which is what lets the two builders call it separately and still
    // get equal values. For i = 5 it gives x 0.625, y -7.25, z 0.0390625, health 96.25 and active
    // true.
    Entity MakeEntity(int i)
    {
        Entity entity;
        entity.id = i;
        // The quotes make each writer escape something in every name. The longest result, for i =
        // 9999, is 18 characters plus the terminator, so the 32-byte array never truncates it.
        std::snprintf(entity.name, sizeof(entity.name), "entity_%d \"unit\"", i);
        // The factors here and below are exact binary fractions, so no value carries a rounding
        // error that would print as a long tail of digits.
        entity.x = (i % 1000) * 0.125;
        entity.y = -(i % 333) * 1.5 + 0.25;
        entity.z = i * 0.0078125;
        entity.health = 100.0 - (i % 97) * 0.75;
        entity.active = (i % 3) != 0;
        return entity;
    }

    // Built on the first call and shared afterwards through the function-local static. Callers
    // take the reference before their timing loop, which keeps construction out of the
    // measurement.
    const core::json::Value& CoreDocument()
    {
        static const core::json::Value document = [] {
            // The kind is given up front, so the root would be an array even if the loop pushed
            // nothing.
            core::json::Value root(core::json::Kind::Array);
            for (int i = 0; i < kObjects; ++i)
            {
                Entity e = MakeEntity(i);
                core::json::Value position;
                position.Push(core::json::Value::FromNumber(e.x));
                position.Push(core::json::Value::FromNumber(e.y));
                position.Push(core::json::Value::FromNumber(e.z));
                core::json::Value tags;
                tags.Push(core::json::Value::FromString("alpha"));
                // The tab is a second character that JSON requires to be escaped.
                tags.Push(core::json::Value::FromString("beta\tgamma"));
                core::json::Value object;
                object.Set("id", core::json::Value::FromNumber(e.id));
                object.Set("name", core::json::Value::FromString(e.name));
                object.Set("position", std::move(position));
                object.Set("health", core::json::Value::FromNumber(e.health));
                object.Set("active", core::json::Value::FromBool(e.active));
                object.Set("tags", std::move(tags));
                // A default-constructed value is the null of the document.
                object.Set("parent", core::json::Value());
                root.Push(std::move(object));
            }
            return root;
        }();
        return document;
    }

    // The counterpart of CoreDocument: members are added in the same order with the same names, so
    // a change to one builder has to be repeated in the other.
    const rapidjson::Document& RapidDocument()
    {
        static const rapidjson::Document document = [] {
            rapidjson::Document root;
            root.SetArray();
            // Nodes and copied strings take their memory from the root's own allocator, so they
            // live exactly as long as the document. It moves along with the root on return.
            auto& allocator = root.GetAllocator();
            for (int i = 0; i < kObjects; ++i)
            {
                Entity e = MakeEntity(i);
                rapidjson::Value position(rapidjson::kArrayType);
                position.PushBack(e.x, allocator).PushBack(e.y, allocator).PushBack(e.z, allocator);
                rapidjson::Value tags(rapidjson::kArrayType);
                // RapidJSON keeps only a pointer to a string literal, which suffices because
                // literals last for the whole program.
                tags.PushBack("alpha", allocator).PushBack("beta\tgamma", allocator);
                rapidjson::Value object(rapidjson::kObjectType);
                object.AddMember("id", e.id, allocator);
                // Passing the allocator copies the characters. The name lives in a local that ends
                // with this pass, so a stored pointer would dangle.
                object.AddMember("name", rapidjson::Value(e.name, allocator), allocator);
                // AddMember and PushBack move their argument and leave it null, so position, tags
                // and object must not be read after they are added.
                object.AddMember("position", position, allocator);
                object.AddMember("health", e.health, allocator);
                object.AddMember("active", e.active, allocator);
                object.AddMember("tags", tags, allocator);
                object.AddMember("parent", rapidjson::Value(), allocator);
                root.PushBack(object, allocator);
            }
            return root;
        }();
        return document;
    }

    // Into a new string each time: the writing plus the growth of the output from empty.
    void CoreJsonFresh(benchmark::State& state, bool pretty)
    {
        const core::json::Value& document = CoreDocument();
        usize bytes = 0;
        for (auto _ : state)
        {
            core::WideString text = document.ToString(pretty);
            // Kept outside the loop because the text dies with each pass. Every pass writes the
            // same document, so the last size holds for all of them.
            bytes = text.Size();
            benchmark::DoNotOptimize(text.CStr());
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    }

    template <template <class...> class Writer>
    void RapidJsonFresh(benchmark::State& state)
    {
        const rapidjson::Document& document = RapidDocument();
        usize bytes = 0;
        for (auto _ : state)
        {
            rapidjson::StringBuffer buffer;
            Writer<rapidjson::StringBuffer> writer(buffer);
            // The plain writer has no SetIndent, so the call must be discarded at compile time or
            // the Compact instantiation would not build. RapidJSON indents by four spaces unless
            // told otherwise, which would change the amount of output.
            if constexpr (std::is_same_v<Writer<rapidjson::StringBuffer>, rapidjson::PrettyWriter<rapidjson::StringBuffer>>)
                writer.SetIndent(' ', 2);
            // Accept walks the tree and hands each value to the writer as an event.
            document.Accept(writer);
            bytes = buffer.GetSize();
            benchmark::DoNotOptimize(buffer.GetString());
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    }

    // Into one output buffer emptied before each pass, so that only the writing is measured.
    void CoreJsonReused(benchmark::State& state, bool pretty)
    {
        const core::json::Value& document = CoreDocument();
        core::WideString text;
        for (auto _ : state)
        {
            text.Clear();
            document.Dump(text, pretty, 0);
            benchmark::DoNotOptimize(text.CStr());
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.Size()));
    }

    template <template <class...> class Writer>
    void RapidJsonReused(benchmark::State& state)
    {
        const rapidjson::Document& document = RapidDocument();
        rapidjson::StringBuffer buffer;
        for (auto _ : state)
        {
            // Resets the length but keeps the memory, so later passes do not grow the buffer
            // again. Without it each pass would append another document and GetSize would cover
            // them all.
            buffer.Clear();
            // A writer tracks its nesting and whether a root is complete, so each document gets a
            // new one instead of a Reset.
            Writer<rapidjson::StringBuffer> writer(buffer);
            if constexpr (std::is_same_v<Writer<rapidjson::StringBuffer>, rapidjson::PrettyWriter<rapidjson::StringBuffer>>)
                writer.SetIndent(' ', 2);
            document.Accept(writer);
            benchmark::DoNotOptimize(buffer.GetString());
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.GetSize()));
    }

    // These aliases reduce RapidJSON's writers to one type parameter. The writers also take a
    // non-type flags parameter, so they could not be passed directly for a template parameter
    // declared with class... arguments.
    template <class Output>
    using Compact = rapidjson::Writer<Output>;
    template <class Output>
    using Pretty = rapidjson::PrettyWriter<Output>;
} // namespace

// In the CAPTURE lines Compact and Pretty are only labels in the reported name, and the bool picks
// the format; in the TEMPLATE lines they are the aliases above.
BENCHMARK_CAPTURE(CoreJsonReused, Compact, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(RapidJsonReused, Compact)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CoreJsonReused, Pretty, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(RapidJsonReused, Pretty)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CoreJsonFresh, Compact, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(RapidJsonFresh, Compact)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CoreJsonFresh, Pretty, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(RapidJsonFresh, Pretty)->Unit(benchmark::kMicrosecond);
