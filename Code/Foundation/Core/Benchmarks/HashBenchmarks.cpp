// SHA-256 throughput of the core's digest against mbedtls's on small, medium and large inputs,
// with OpenSSL's (which uses the SHA instructions too) as the practical limit when it is there.
// The portable digest includes the padding and the final block, as the others do. OpenSSL is
// called at its best: its SHA256_Init/Update/Final, and EVP with the digest fetched once and the
// context reused; its one-shot SHA256() looks the algorithm up on every call (OpenSSL 3), which
// at 64 bytes costs more than the hashing, so that row only shows the price of the lookup.

#include "Core/Hash/Sha256.h"
#include "../Source/Hash/Sha256Internal.h"

#include <benchmark/benchmark.h>
#include <mbedtls/sha256.h>

#if __has_include(<openssl/sha.h>) && !defined(CORE_BENCH_NO_OPENSSL)
// SHA256_Init and its kin are deprecated in OpenSSL 3 but still its fastest path.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>
#define CORE_BENCH_OPENSSL 1
#endif

#include <cstring>
#include <vector>

namespace
{
    std::vector<u8> MakeInput(usize size)
    {
        std::vector<u8> data(size);
        u32 x = 0x12345678u;
        for (u8& byte : data)
        {
            x = x * 1664525u + 1013904223u;
            byte = static_cast<u8>(x >> 24);
        }
        return data;
    }

    void CoreSha256(benchmark::State& state)
    {
        std::vector<u8> input = MakeInput(static_cast<usize>(state.range(0)));
        for (auto _ : state)
        {
            core::Sha256Hash hash = core::Sha256Digest(core::Span<const u8>(input.data(), input.size()));
            benchmark::DoNotOptimize(hash);
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    }

    // The plain C++ compression alone, as used on processors without SHA instructions.
    void CorePortableSha256Blocks(benchmark::State& state)
    {
        std::vector<u8> input = MakeInput(static_cast<usize>(state.range(0)));
        for (auto _ : state)
        {
            u32 words[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
            core::sha256::CompressPortable(words, input.data(), input.size() / 64);
            benchmark::DoNotOptimize(words);
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    }

    // The whole portable digest: the full blocks, then the padded tail, then the big-endian words.
    void CorePortableSha256(benchmark::State& state)
    {
        std::vector<u8> input = MakeInput(static_cast<usize>(state.range(0)));
        for (auto _ : state)
        {
            u32 words[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
            usize full = input.size() / 64;
            core::sha256::CompressPortable(words, input.data(), full);
            u8 tail[128] = {};
            usize rest = input.size() - full * 64;
            std::memcpy(tail, input.data() + full * 64, rest);
            tail[rest] = 0x80;
            usize tailBlocks = rest + 9 > 64 ? 2 : 1;
            u64 bits = static_cast<u64>(input.size()) * 8;
            for (int i = 0; i < 8; ++i)
                tail[tailBlocks * 64 - 1 - i] = static_cast<u8>(bits >> (8 * i));
            core::sha256::CompressPortable(words, tail, tailBlocks);
            u8 digest[32];
            for (int i = 0; i < 8; ++i)
            {
                digest[i * 4] = static_cast<u8>(words[i] >> 24);
                digest[i * 4 + 1] = static_cast<u8>(words[i] >> 16);
                digest[i * 4 + 2] = static_cast<u8>(words[i] >> 8);
                digest[i * 4 + 3] = static_cast<u8>(words[i]);
            }
            benchmark::DoNotOptimize(digest);
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    }

#ifdef CORE_BENCH_OPENSSL
    // The digest fetched once and one context reused for every message, as a caller hashing
    // many messages would hold them.
    struct EvpSha256
    {
        EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        ~EvpSha256()
        {
            EVP_MD_CTX_free(context);
            EVP_MD_free(md);
        }
        bool Digest(const u8* data, usize size, unsigned char* hash)
        {
            unsigned int length = 0;
            return EVP_DigestInit_ex(context, md, nullptr) == 1 && EVP_DigestUpdate(context, data, size) == 1 &&
                   EVP_DigestFinal_ex(context, hash, &length) == 1 && length == 32;
        }
    };

    void LowLevelOpensslSha256(const u8* data, usize size, unsigned char* hash)
    {
        SHA256_CTX context;
        SHA256_Init(&context);
        SHA256_Update(&context, data, size);
        SHA256_Final(hash, &context);
    }
#endif

    // OpenSSL's SHA256_Init/Update/Final on a context on the stack: the digest with no lookup.
    void OpensslSha256(benchmark::State& state)
    {
#ifdef CORE_BENCH_OPENSSL
        std::vector<u8> input = MakeInput(static_cast<usize>(state.range(0)));
        for (auto _ : state)
        {
            unsigned char hash[32];
            LowLevelOpensslSha256(input.data(), input.size(), hash);
            benchmark::DoNotOptimize(hash);
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
#else
        state.SkipWithError("OpenSSL is not installed; skipped");
#endif
    }

    // OpenSSL's EVP interface with the digest fetched and the context made once, outside the timing.
    void OpensslEvpSha256(benchmark::State& state)
    {
#ifdef CORE_BENCH_OPENSSL
        std::vector<u8> input = MakeInput(static_cast<usize>(state.range(0)));
        EvpSha256 evp;
        for (auto _ : state)
        {
            unsigned char hash[32];
            if (!evp.Digest(input.data(), input.size(), hash))
                state.SkipWithError("EVP digest failed");
            benchmark::DoNotOptimize(hash);
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
#else
        state.SkipWithError("OpenSSL is not installed; skipped");
#endif
    }

    // OpenSSL's one-shot SHA256(): the same digest plus a lookup of the algorithm on every call.
    void OpensslOneShotSha256WithLookup(benchmark::State& state)
    {
#ifdef CORE_BENCH_OPENSSL
        std::vector<u8> input = MakeInput(static_cast<usize>(state.range(0)));
        for (auto _ : state)
        {
            unsigned char hash[32];
            SHA256(input.data(), input.size(), hash);
            benchmark::DoNotOptimize(hash);
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
#else
        state.SkipWithError("OpenSSL is not installed; skipped");
#endif
    }

    void MbedtlsSha256(benchmark::State& state)
    {
        std::vector<u8> input = MakeInput(static_cast<usize>(state.range(0)));
        for (auto _ : state)
        {
            unsigned char hash[32];
            mbedtls_sha256_ret(input.data(), input.size(), hash, 0);
            benchmark::DoNotOptimize(hash);
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    }

    // Both must agree before their speeds mean anything.
    bool SameDigests()
    {
        for (usize size : {usize{0}, usize{55}, usize{64}, usize{4096}, usize{1 << 20}})
        {
            std::vector<u8> input = MakeInput(size);
            core::Sha256Hash ours = core::Sha256Digest(core::Span<const u8>(input.data(), input.size()));
            unsigned char theirs[32];
            mbedtls_sha256_ret(input.data(), input.size(), theirs, 0);
            if (std::memcmp(ours.bytes, theirs, 32) != 0)
                return false;
#ifdef CORE_BENCH_OPENSSL
            SHA256(input.data(), input.size(), theirs);
            if (std::memcmp(ours.bytes, theirs, 32) != 0)
                return false;
            LowLevelOpensslSha256(input.data(), input.size(), theirs);
            if (std::memcmp(ours.bytes, theirs, 32) != 0)
                return false;
            EvpSha256 evp;
            if (!evp.Digest(input.data(), input.size(), theirs) || std::memcmp(ours.bytes, theirs, 32) != 0)
                return false;
#endif
        }
        return true;
    }

    void Sha256Agreement(benchmark::State& state)
    {
        bool same = SameDigests();
        for (auto _ : state)
            benchmark::DoNotOptimize(same);
        if (!same)
            state.SkipWithError("digests differ from mbedtls or OpenSSL");
    }
} // namespace

BENCHMARK(Sha256Agreement)->Iterations(1);
BENCHMARK(CoreSha256)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(CorePortableSha256Blocks)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(CorePortableSha256)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(OpensslSha256)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(OpensslEvpSha256)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(OpensslOneShotSha256WithLookup)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(MbedtlsSha256)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);
