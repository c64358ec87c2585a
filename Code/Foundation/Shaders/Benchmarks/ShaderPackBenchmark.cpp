// Reading a cooked shader pack from memory (4,000 SPIR-V variants of 2-32 KiB, 20 effects) against
// libarchive reading an uncompressed ustar of the same blobs into a hash map.

#include "Core/IO/Stream.h"
#include "Shaders/ShaderPack.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#if defined(SHADERS_BENCH_LIBARCHIVE)
#include <archive.h>
#include <archive_entry.h>
#endif

namespace
{
    // 4,000 variants are 250 shader names times 2 stages times 8 flag values.
    constexpr u32 kVariants = 4000;
    constexpr u32 kEffects = 20;

    // A stream over bytes it does not own.
    class ViewStream final : public core::Stream
    {
    public:
        ViewStream(const u8* data, u64 size) : m_data(data), m_size(size) {}
        u64 Read(void* buffer, u64 size) override
        {
            // Cut to what is left: at position 8 of 10 bytes, a request for 5 gives 2. The
            // subtraction cannot wrap, because Read and Seek never move the position past the
            // size.
            const u64 count = size < m_size - m_position ? size : m_size - m_position;
            std::memcpy(buffer, m_data + m_position, static_cast<size_t>(count));
            m_position += count;
            return count;
        }
        u64 Write(const void*, u64) override { return 0; }
        i64 Seek(i64 offset, core::SeekOrigin origin) override
        {
            i64 base = origin == core::SeekOrigin::Begin ? 0 : origin == core::SeekOrigin::Current ? static_cast<i64>(m_position)
                                                                                                    : static_cast<i64>(m_size);
            i64 target = base + offset;
            // A target equal to the size is allowed, and reading there gives 0 bytes. A refused
            // seek leaves the position where it was.
            if (target < 0 || static_cast<u64>(target) > m_size)
                return -1;
            m_position = static_cast<u64>(target);
            return target;
        }
        i64 Tell() override { return static_cast<i64>(m_position); }
        i64 Size() override { return static_cast<i64>(m_size); }
        bool IsOpen() const override { return true; }

    private:
        const u8* m_data;
        u64 m_size;
        u64 m_position = 0;
    };

    struct Blob
    {
        std::string name;
        u32 stage;
        u32 flags;
        std::vector<u8> code;
    };

    // The same blobs for both readers, from a fixed seed.
    const std::vector<Blob>& Blobs()
    {
        // Built once, on the first call, and then shared, so both benchmarks get identical data
        // and pay for it only once.
        static const std::vector<Blob> blobs = [] {
            std::vector<Blob> out;
            // Must not be zero: shifts and xors turn zero into zero again, and the generator would
            // give nothing else.
            u64 state = 0x9E3779B97F4A7C15ull;
            auto next = [&state] {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                return state;
            };
            for (u32 i = 0; i < kVariants; ++i)
            {
                Blob blob;
                // The index is split into name, stage and flags: 27 gives "Shader1", stage 1,
                // flags 3. No two indices give the same three values, so each blob is a variant of
                // its own and both readers can check for the full count.
                blob.name = "Shader" + std::to_string(i / 16);
                blob.stage = (i / 8) % 2;
                blob.flags = i % 8;
                // Whole words behind a SPIR-V header, as the reader refuses anything else.
                const u32 size = (2048 + static_cast<u32>(next() % (30 * 1024 + 1))) & ~3u;
                // The size is between 2,048 and 32,768 bytes, rounded down to whole words, so
                // 2,051 becomes 2,048.
                blob.code.resize(size);
                for (u32 b = 0; b < size; ++b)
                    blob.code[b] = static_cast<u8>(next());
                // The header is five words, which is why the instructions below start at word 5.
                // The fourth, the SPIR-V id bound, has 1 added so that it is never zero.
                const u32 header[] = {shaders::kSpirvMagic, 0x00010300u, 0, 1 + static_cast<u32>(next() % 4096), 0};
                std::memcpy(blob.code.data(), header, sizeof(header));
                // Instructions of 1 to 8 words whose counts end at the module's end, as the reader walks them.
                const u32 words = size / 4;
                for (u32 at = 5; at < words;)
                {
                    u32 count = 1 + static_cast<u32>(next() % 8);
                    // The last instruction is cut to the words that remain: a count of 7 with 3
                    // words left becomes 3. The count is at least 1, so the loop always moves on.
                    count = count < words - at ? count : words - at;
                    // A SPIR-V instruction starts with a word that has its length in words in the
                    // upper 16 bits and its opcode in the lower 16. The opcode is random here.
                    const u32 first = (count << 16) | static_cast<u32>(next() & 0xFFFF);
                    std::memcpy(blob.code.data() + 4 * at, &first, sizeof(first));
                    at += count;
                }
                out.push_back(std::move(blob));
            }
            return out;
        }();
        return blobs;
    }

    const std::vector<u8>& PackBytes()
    {
        static const std::vector<u8> bytes = [] {
            shaders::ShaderPack pack;
            for (const Blob& blob : Blobs())
            {
                pack.AddVariant(core::StringView(blob.name.data(), blob.name.size()), blob.stage, blob.flags, 0,
                                blob.code.data(), blob.code.size());
                // Set again for each of the eight variants of a name and stage, with the same
                // value each time. The mask 7 covers the flag values 0 to 7.
                pack.SetDeclaredMask(core::StringView(blob.name.data(), blob.name.size()), blob.stage, 7);
                pack.SetEntryPoint(core::StringView(blob.name.data(), blob.name.size()), blob.stage, "main");
            }
            for (u32 e = 0; e < kEffects; ++e)
            {
                shaders::ShaderEffect effect;
                effect.name = core::WideString(core::StringView(("Effect" + std::to_string(e)).c_str()));
                // Each effect gets a bit of its own, from bit 0 to bit 19. With a 32-bit flag
                // there can be no more than 32 effects.
                effect.variantFlag = 1u << e;
                effect.gateIndex = 0;
                effect.constantBufferSize = 32;
                for (u32 p = 0; p < 4; ++p)
                {
                    shaders::EffectProperty& property = effect.properties.EmplaceBack();
                    property.name = core::WideString(core::StringView(("value" + std::to_string(p)).c_str()));
                    property.size = 4;
                    // The offsets are 0, 4, 8 and 12, so the four properties lie side by side
                    // within the 32-byte buffer.
                    property.offset = 4 * p;
                }
                core::WideString error;
                pack.AddEffect(std::move(effect), error);
            }
            core::MemoryStream stream;
            pack.Write(stream);
            // Copied out, because the stream and its memory end with this lambda.
            return std::vector<u8>(stream.Data().Data(), stream.Data().Data() + stream.Data().Size());
        }();
        return bytes;
    }

    void BM_ShaderPackRead(benchmark::State& state)
    {
        // Fetched ahead of the loop, so that building the pack is not part of the measured time.
        const std::vector<u8>& bytes = PackBytes();
        for (auto _ : state)
        {
            // A new stream and a new pack for every pass: the stream starts at position 0 and the
            // pack starts empty. Releasing the pack is part of the measured time too.
            ViewStream stream(bytes.data(), bytes.size());
            shaders::ShaderPack pack;
            if (pack.Read(stream) != core::ErrorCode::Ok || pack.VariantCount() != kVariants)
                state.SkipWithError("pack did not read");
            // One lookup shows the pack in a usable state, and its result is kept from being
            // optimised away.
            benchmark::DoNotOptimize(pack.FindVariant("Shader0", 0, 0, 0));
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    }
    BENCHMARK(BM_ShaderPackRead)->Unit(benchmark::kMillisecond);

#if defined(SHADERS_BENCH_LIBARCHIVE)
    const std::vector<u8>& TarBytes()
    {
        static const std::vector<u8> bytes = [] {
            // Room for the worst case: beside the data, an entry takes a 512-byte header and up to
            // 511 bytes of padding, so 1,024 each is enough, and 16 KiB remain for the end of the
            // archive.
            std::vector<u8> buffer(PackBytes().size() * 2 + (kVariants + 16) * 1024);
            size_t used = 0;
            archive* writer = archive_write_new();
            archive_write_set_format_ustar(writer);
            // A last block size of 1 keeps libarchive from padding the archive to a full block, so
            // the measured bytes hold no extra filler.
            archive_write_set_bytes_in_last_block(writer, 1);
            archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
            for (const Blob& blob : Blobs())
            {
                archive_entry* entry = archive_entry_new();
                const std::string path = blob.name + "/" + std::to_string(blob.stage) + "/" + std::to_string(blob.flags);
                archive_entry_set_pathname(entry, path.c_str());
                // The size has to be set before the header is written, as the ustar header carries
                // it in front of the data.
                archive_entry_set_size(entry, static_cast<la_int64_t>(blob.code.size()));
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_perm(entry, 0644);
                archive_write_header(writer, entry);
                archive_write_data(writer, blob.code.data(), blob.code.size());
                archive_entry_free(entry);
            }
            // Closing writes the end of the archive and brings the used size up to date, so the
            // buffer can only be cut afterwards.
            archive_write_close(writer);
            archive_write_free(writer);
            buffer.resize(used);
            return buffer;
        }();
        return bytes;
    }

    void BM_LibarchiveUstarRead(benchmark::State& state)
    {
        const std::vector<u8>& bytes = TarBytes();
        for (auto _ : state)
        {
            std::unordered_map<std::string, std::vector<u8>> blobs;
            archive* reader = archive_read_new();
            archive_read_support_format_tar(reader);
            archive_read_open_memory(reader, bytes.data(), bytes.size());
            archive_entry* entry = nullptr;
            // The loop ends at the end of the archive and on any error alike; the count of blobs
            // after it tells the two apart.
            while (archive_read_next_header(reader, &entry) == ARCHIVE_OK)
            {
                std::vector<u8> code(static_cast<size_t>(archive_entry_size(entry)));
                archive_read_data(reader, code.data(), code.size());
                // The path is copied into the map's key here, because the entry belongs to the
                // reader and is used again for the next header.
                blobs.emplace(archive_entry_pathname(entry), std::move(code));
            }
            archive_read_free(reader);
            if (blobs.size() != kVariants)
                state.SkipWithError("archive did not read");
            benchmark::DoNotOptimize(blobs.find("Shader0/0/0"));
        }
        // Each benchmark counts the bytes of its own format, headers and padding included, so the
        // two rates refer to slightly different sizes.
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    }
    BENCHMARK(BM_LibarchiveUstarRead)->Unit(benchmark::kMillisecond);
#else
    // Registered under the same name, so the results show the comparison as skipped instead of
    // leaving it out.
    void BM_LibarchiveUstarRead(benchmark::State& state) { state.SkipWithError("libarchive not found: peer skipped"); }
    BENCHMARK(BM_LibarchiveUstarRead);
#endif
} // namespace
