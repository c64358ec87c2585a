// Runs the input as a list of HashMap operations on u64 keys (crowded onto few slots and tags, so
// runs are long, wrap and share state bytes) and on text keys, and after every operation compares
// the maps with a slot-by-slot model of the placement rules: sizes, every slot's state and entry,
// iteration order and the lookup of every key. Any difference aborts.
#include "../Tests/HashMapModel.h"
#include "FuzzSupport.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace
{
    template <class K>
    struct Twin
    {
        core::HashMap<K, int> map;
        coretest::HashMapModel<K> model;
        mutable usize operations = 0;
    };

    // Whole-table comparisons after every operation while the table is small, then every so often
    // (and at the end), so that long inputs stay quick.
    template <class K>
    void Check(const Twin<K>& twin, const char* what, bool always = false)
    {
        if (!always && twin.model.Capacity() > 128 && ++twin.operations % 64 != 0)
            return;
        if (const char* difference = coretest::FirstDifference(twin.map, twin.model))
        {
            std::fprintf(stderr, "HashMap differs from the slot model after %s: %s\n", what, difference);
            std::abort();
        }
    }

    // A copy is built by inserting the entries in slot order into a new table.
    template <class K>
    coretest::HashMapModel<K> CopyOf(const coretest::HashMapModel<K>& model)
    {
        coretest::HashMapModel<K> copy;
        for (usize slot = 0; slot < model.Capacity(); ++slot)
            if (model.StateAt(slot) == 1)
                copy.Insert(model.KeyAt(slot), model.ValueAt(slot));
        return copy;
    }

    template <class K>
    void Apply(Twin<K>& twin, u8 op, const K& key, int value, u8 extra)
    {
        using Model = coretest::ModelKey<K>;
        auto modelKey = Model::From(key);
        switch (op % 16)
        {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
            // Insert is for absent keys; a present one is re-inserted only now and then, which
            // adds a second entry that lookups do not reach.
            if (twin.model.Find(modelKey) == coretest::HashMapModel<K>::kNotFound || extra == 0xff)
            {
                twin.map.Insert(key, value);
                twin.model.Insert(modelKey, value);
            }
            return Check(twin, "Insert");
        case 5:
        case 6:
            twin.map.InsertOrAssign(key, value);
            twin.model.InsertOrAssign(modelKey, value);
            return Check(twin, "InsertOrAssign");
        case 7:
        case 8:
        case 9:
            if (twin.map.Erase(key) != twin.model.Erase(modelKey))
            {
                std::fprintf(stderr, "HashMap::Erase disagrees with the slot model\n");
                std::abort();
            }
            return Check(twin, "Erase");
        case 10:
        {
            usize capacity = std::bit_ceil(twin.model.Size() + 1) << (extra % 4);
            twin.map.Rehash(capacity);
            twin.model.Rehash(capacity);
            return Check(twin, "Rehash");
        }
        case 11:
            if (extra % 8 == 0)
            {
                twin.map.Clear();
                twin.model.Clear();
            }
            return Check(twin, "Clear");
        case 12:
        {
            core::HashMap<K, int> copy(twin.map);
            twin.map = std::move(copy);
            twin.model = CopyOf(twin.model);
            return Check(twin, "copy and move");
        }
        default:
        {
            usize slot = twin.model.Find(modelKey);
            const int* found = twin.map.Find(key);
            if (twin.map.FindIndex(key) != slot ||
                (slot == coretest::HashMapModel<K>::kNotFound ? found != nullptr
                                                              : found == nullptr || *found != twin.model.ValueAt(slot)))
            {
                std::fprintf(stderr, "HashMap::Find disagrees with the slot model\n");
                std::abort();
            }
            return;
        }
        }
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    Twin<u64> numbers;
    Twin<core::WideString> texts;
    // Four bytes an operation: what, a slot, tag and identity bits, and a spare byte.
    for (size_t i = 0; i + 4 <= size && i < 4 * 1500; i += 4)
    {
        u8 op = data[i];
        u8 slot = data[i + 1];
        u8 bits = data[i + 2];
        u8 extra = data[i + 3];
        u64 key = coretest::KeyWithHash(static_cast<u64>(slot) | (static_cast<u64>(bits & 3) << 57) |
                                        (static_cast<u64>(bits >> 2) << 20));
        std::string text = "k" + std::to_string(slot % 64) + std::string(bits % 8, 'x');
        if (bits & 0x80)
            text += "/a path long enough to live on the heap";
        int value = static_cast<int>(extra) * 7 + static_cast<int>(i);
        Apply(numbers, op, key, value, extra);
        Apply(texts, static_cast<u8>(op >> 4), core::WideString(core::StringView(text.data(), text.size())), value, extra);
    }
    Check(numbers, "the last operation", true);
    Check(texts, "the last operation", true);
    return 0;
}
