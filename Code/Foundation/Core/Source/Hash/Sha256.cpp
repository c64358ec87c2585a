/*
 * Computes SHA-256 over input that may arrive in pieces. Update gathers bytes into 64-byte blocks
 * and Final adds the padding and writes the digest; both hand whole blocks to Compress, which
 * picks the SHA instructions or the plain C++ rounds at run time. Both routines read and write the
 * same eight state words in the order a to h. Final pads in the shared buffer and does not reset
 * the state, so an object serves one message: construct, Update as often as needed, Final once.
 */
#include "Core/Hash/Sha256.h"

#include "Hash/Sha256Internal.h"

#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace core
{
    namespace
    {
        constexpr u32 kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

        constexpr u32 kRoundConstants[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

        // n has to stay within 1 to 31, since 0 would make the left shift 32 bits wide, which is
        // undefined for a u32.
        CORE_FORCEINLINE u32 RotateRight(u32 x, int n)
        {
            return (x >> n) | (x << (32 - n));
        }

        // memcpy lets p have any alignment. The swap assumes a little-endian processor: bytes 61
        // 62 63 80 load as 0x80636261 and come out as 0x61626380.
        CORE_FORCEINLINE u32 LoadBigEndian(const u8* p)
        {
            u32 value;
            std::memcpy(&value, p, 4);
            return __builtin_bswap32(value);
        }

        CORE_FORCEINLINE void StoreBigEndian(u8* p, u32 value)
        {
            value = __builtin_bswap32(value);
            std::memcpy(p, &value, 4);
        }

        CORE_FORCEINLINE u32 SmallSigma0(u32 x)
        {
            return RotateRight(x, 7) ^ RotateRight(x, 18) ^ (x >> 3);
        }
        CORE_FORCEINLINE u32 SmallSigma1(u32 x)
        {
            return RotateRight(x, 17) ^ RotateRight(x, 19) ^ (x >> 10);
        }
        CORE_FORCEINLINE u32 BigSigma0(u32 x)
        {
            return RotateRight(x, 2) ^ RotateRight(x, 13) ^ RotateRight(x, 22);
        }
        CORE_FORCEINLINE u32 BigSigma1(u32 x)
        {
            return RotateRight(x, 6) ^ RotateRight(x, 11) ^ RotateRight(x, 25);
        }
        // Picks bit by bit without a branch: where e is 1, g cancels out and f remains; where e is
        // 0, g remains.
        CORE_FORCEINLINE u32 Choose(u32 e, u32 f, u32 g)
        {
            return g ^ (e & (f ^ g));
        }
        CORE_FORCEINLINE u32 Majority(u32 a, u32 b, u32 c)
        {
            return (a & b) | (c & (a | b));
        }
    } // namespace

// One round; the eight working variables rotate by renaming instead of by moves.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i, w)                                                                    \
    do                                                                                                                \
    {                                                                                                                 \
        u32 t1 = h + BigSigma1(e) + Choose(e, f, g) + kRoundConstants[i] + (w);                                       \
        u32 t2 = BigSigma0(a) + Majority(a, b, c);                                                                    \
        d += t1;                                                                                                      \
        h = t1 + t2;                                                                                                  \
    } while (0)

// The next schedule word, kept in a 16-word ring.
#define SHA256_SCHEDULE(j)                                                                                            \
    (w[(j) & 15] += SmallSigma1(w[((j) - 2) & 15]) + w[((j) - 7) & 15] + SmallSigma0(w[((j) - 15) & 15]))

// Each line passes the variable names shifted by one place, because a round writes just d and h.
// After eight rounds the names are back where they began, so these groups can follow one another
// directly.
#define SHA256_EIGHT_ROUNDS(i, W)                                                                                     \
    SHA256_ROUND(a, b, c, d, e, f, g, h, (i) + 0, W((i) + 0));                                                         \
    SHA256_ROUND(h, a, b, c, d, e, f, g, (i) + 1, W((i) + 1));                                                         \
    SHA256_ROUND(g, h, a, b, c, d, e, f, (i) + 2, W((i) + 2));                                                         \
    SHA256_ROUND(f, g, h, a, b, c, d, e, (i) + 3, W((i) + 3));                                                         \
    SHA256_ROUND(e, f, g, h, a, b, c, d, (i) + 4, W((i) + 4));                                                         \
    SHA256_ROUND(d, e, f, g, h, a, b, c, (i) + 5, W((i) + 5));                                                         \
    SHA256_ROUND(c, d, e, f, g, h, a, b, (i) + 6, W((i) + 6));                                                         \
    SHA256_ROUND(b, c, d, e, f, g, h, a, (i) + 7, W((i) + 7))

// The first 16 rounds read the words as loaded. SHA256_SCHEDULE instead overwrites a word each
// time it is expanded, so a round must use its w argument exactly once and the rounds must run in
// order. For j = 16 it adds to w[0] the terms from w[14], w[9] and w[1].
#define SHA256_LOADED(j) w[j]

    void sha256::CompressPortable(u32* state, const u8* blocks, usize count)
    {
        u32 a = state[0], b = state[1], c = state[2], d = state[3];
        u32 e = state[4], f = state[5], g = state[6], h = state[7];
        for (; count > 0; --count, blocks += 64)
        {
            u32 w[16];
            for (int j = 0; j < 16; ++j)
                w[j] = LoadBigEndian(blocks + j * 4);

            SHA256_EIGHT_ROUNDS(0, SHA256_LOADED);
            SHA256_EIGHT_ROUNDS(8, SHA256_LOADED);
            SHA256_EIGHT_ROUNDS(16, SHA256_SCHEDULE);
            SHA256_EIGHT_ROUNDS(24, SHA256_SCHEDULE);
            SHA256_EIGHT_ROUNDS(32, SHA256_SCHEDULE);
            SHA256_EIGHT_ROUNDS(40, SHA256_SCHEDULE);
            SHA256_EIGHT_ROUNDS(48, SHA256_SCHEDULE);
            SHA256_EIGHT_ROUNDS(56, SHA256_SCHEDULE);

            // Adds the block's result to the state it started from, and loads the sums as the
            // working variables of the next block.
            a = state[0] += a;
            b = state[1] += b;
            c = state[2] += c;
            d = state[3] += d;
            e = state[4] += e;
            f = state[5] += f;
            g = state[6] += g;
            h = state[7] += h;
        }
    }

#undef SHA256_LOADED
#undef SHA256_EIGHT_ROUNDS
#undef SHA256_SCHEDULE
#undef SHA256_ROUND

#if defined(__x86_64__)
    namespace
    {
        // True when the processor has the SHA extensions and the SSSE3/SSE4.1 shuffles they need.
        bool DetectShaExtensions()
        {
            unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
            if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
                return false;
            // These two bits are taken out before the next query, which overwrites ecx.
            bool ssse3 = (ecx & (1u << 9)) != 0;
            bool sse41 = (ecx & (1u << 19)) != 0;
            if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
                return false;
            bool sha = (ebx & (1u << 29)) != 0;
            return ssse3 && sse41 && sha;
        }

// Allows these instructions in the marked functions alone, so the rest of the file does not depend
// on them.
#define SHA256_TARGET __attribute__((target("sha,ssse3,sse4.1")))

        // One group of four rounds. The message words of group G sit in w[G % 4]; groups 4 to 15
        // are produced three groups ahead by sha256msg1 and one group ahead by sha256msg2.
        template <int G>
        SHA256_TARGET CORE_FORCEINLINE void ShaGroup(__m128i& abef, __m128i& cdgh, __m128i (&w)[4])
        {
            __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * G));
            __m128i message = _mm_add_epi32(w[G & 3], k);
            // Does two rounds with the low two message words and returns the new a, b, e, f. The
            // old abef is by then the new c, d, g, h, so the two variables trade roles here and
            // trade back at the second call below.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            if constexpr (G >= 3 && G <= 14)
            {
                // Finishes the next group's words: for G = 3 the shifted vector is words 9 to 12,
                // the ones seven places before words 16 to 19. It has to be read before the
                // sha256msg1 step at the end overwrites w[(G - 1) & 3].
                __m128i shifted = _mm_alignr_epi8(w[G & 3], w[(G - 1) & 3], 4);
                w[(G + 1) & 3] = _mm_add_epi32(w[(G + 1) & 3], shifted);
                w[(G + 1) & 3] = _mm_sha256msg2_epu32(w[(G + 1) & 3], w[G & 3]);
            }
            // Moves the upper two words down, where sha256rnds2 looks for them.
            message = _mm_shuffle_epi32(message, 0x0e);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
            // Begins turning group G - 1, no longer needed as plain words, into group G + 3. After
            // G = 12 there is no later group to prepare.
            if constexpr (G >= 1 && G <= 12)
                w[(G - 1) & 3] = _mm_sha256msg1_epu32(w[(G - 1) & 3], w[G & 3]);
        }

        // The comma fold runs the groups strictly from left to right, which they need because each
        // one uses the state and words left by the one before.
        template <int... G>
        SHA256_TARGET CORE_FORCEINLINE void ShaGroups(__m128i& abef, __m128i& cdgh, __m128i (&w)[4],
                                                      std::integer_sequence<int, G...>)
        {
            (ShaGroup<G>(abef, cdgh, w), ...);
        }
    } // namespace

    bool sha256::HasAcceleration()
    {
        // Detection runs once, on the first call; threads that arrive meanwhile wait for it, and
        // later calls read the stored answer.
        static const bool kHas = DetectShaExtensions();
        return kHas;
    }

    SHA256_TARGET void sha256::CompressAccelerated(u32* state, const u8* blocks, usize count)
    {
        // Reverses the bytes inside each 32-bit word, the vector form of LoadBigEndian.
        const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);

        // The instructions want the state as {A, B, E, F} and {C, D, G, H}.
        __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
        __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
        // Vector names list the highest lane first. The pair swap and the reversal place the
        // halves so that alignr joins a, b with e, f, and the blend takes c, d from one vector and
        // g, h from the other.
        __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
        __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
        __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
        __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);

        for (; count > 0; --count, blocks += 64)
        {
            __m128i savedAbef = abef;
            __m128i savedCdgh = cdgh;
            __m128i w[4];
            for (int i = 0; i < 4; ++i)
                w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), byteSwap);
            ShaGroups(abef, cdgh, w, std::make_integer_sequence<int, 16>());
            abef = _mm_add_epi32(abef, savedAbef);
            cdgh = _mm_add_epi32(cdgh, savedCdgh);
        }

        // Undoes the rearrangement: the blend gives d, c, b, a and the alignr h, g, f, e, highest
        // lane first, so memory again holds a to h.
        __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
        __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xf0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
    }

#undef SHA256_TARGET
#else
    bool sha256::HasAcceleration()
    {
        return false;
    }

    void sha256::CompressAccelerated(u32* state, const u8* blocks, usize count)
    {
        CompressPortable(state, blocks, count);
    }
#endif

    void Sha256::Compress(u32* state, const u8* blocks, usize count)
    {
        if (sha256::HasAcceleration())
            sha256::CompressAccelerated(state, blocks, count);
        else
            sha256::CompressPortable(state, blocks, count);
    }

    Sha256::Sha256()
    {
        std::memcpy(m_state, kInitialState, sizeof(m_state));
        std::memset(m_buffer, 0, sizeof(m_buffer));
    }

    // Between calls the buffer holds fewer than 64 bytes, which Final relies on. With 36 bytes
    // held, an update of 100 first takes 28 to complete a block, then compresses one whole block
    // from the input and keeps the last 8.
    void Sha256::Update(Span<const u8> bytes)
    {
        const u8* data = bytes.Data();
        usize size = bytes.Size();
        m_totalBytes += size;
        if (size == 0)
            return;

        // Top up a partly filled buffer first.
        if (m_bufferSize != 0)
        {
            usize room = kBlockSize - static_cast<usize>(m_bufferSize);
            usize take = size < room ? size : room;
            std::memcpy(m_buffer + m_bufferSize, data, take);
            m_bufferSize += take;
            data += take;
            size -= take;
            if (m_bufferSize < kBlockSize)
                return;
            Compress(m_state, m_buffer, 1);
            m_bufferSize = 0;
        }

        // Whole blocks straight from the input, without copying them.
        usize blocks = size / kBlockSize;
        if (blocks != 0)
        {
            Compress(m_state, data, blocks);
            data += blocks * kBlockSize;
            size -= blocks * kBlockSize;
        }

        if (size != 0)
        {
            std::memcpy(m_buffer, data, size);
            m_bufferSize = size;
        }
    }

    void Sha256::Final(u8 (&digest)[kDigestSize])
    {
        u64 bitLength = m_totalBytes * 8;
        m_buffer[m_bufferSize++] = 0x80;
        // The last 8 bytes of a block hold the length. A 55-byte message fills 56 bytes with the
        // 0x80 mark and still fits in one block; a 56-byte one reaches 57 and needs a second.
        if (m_bufferSize > 56)
        {
            std::memset(m_buffer + m_bufferSize, 0, kBlockSize - m_bufferSize);
            Compress(m_state, m_buffer, 1);
            m_bufferSize = 0;
        }
        std::memset(m_buffer + m_bufferSize, 0, 56 - m_bufferSize);
        // Most significant byte first: 3 message bytes give 24 bits, so byte 63 becomes 0x18 and
        // the seven before it 0.
        for (int i = 0; i < 8; ++i)
            m_buffer[56 + i] = static_cast<u8>(bitLength >> (56 - 8 * i));
        Compress(m_state, m_buffer, 1);
        m_bufferSize = 0;
        for (int i = 0; i < 8; ++i)
            StoreBigEndian(digest + 4 * i, m_state[i]);
    }

    Sha256Hash Sha256Digest(Span<const u8> bytes)
    {
        Sha256 context;
        context.Update(bytes);
        Sha256Hash hash;
        context.Final(hash.bytes);
        return hash;
    }
} // namespace core
