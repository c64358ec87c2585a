/*
 * Checks SHA-256 at two levels: the public digest, in one call or fed piece by piece, and the
 * block compression functions beneath it. A shared table of messages and known digests drives both
 * public paths, so a buffering fault shows up as a difference between them. The compression tests
 * skip padding and buffering by working on complete 64-byte blocks, and compare the accelerated
 * routine with the portable one where the processor supports it.
 */
#include "Core/Hash/Sha256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
    // Writes the high four bits of each byte first, so 0xba becomes "ba", in lowercase to match
    // the table's digests.
    std::string ToHex(const core::Sha256Hash& hash)
    {
        static const char kDigits[] = "0123456789abcdef";
        std::string text;
        for (u8 byte : hash.bytes)
        {
            text += kDigits[byte >> 4];
            text += kDigits[byte & 15];
        }
        return text;
    }

    // Only a view of the string's storage. A temporary argument lives until the end of the full
    // expression, so the span must not be stored beyond it.
    core::Span<const u8> Bytes(const std::string& text)
    {
        return core::Span<const u8>(reinterpret_cast<const u8*>(text.data()), text.size());
    }

    struct Vector
    {
        const char* name;
        std::string message;
        const char* digest;
    };

    // GoogleTest finds this by argument-dependent lookup and prints the name instead of the whole
    // value, which may hold a message of a million bytes.
    void PrintTo(const Vector& v, std::ostream* os)
    {
        *os << v.name;
    }

    // The FIPS 180-4 examples, then messages around the padding boundaries: 55 bytes leave room
    // for the marker and the length in one final block, 56 to 64 need a second one.
    const Vector kVectors[] = {
        {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"Message448Bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"Message896Bits",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"MillionA", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"Bytes55", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {"Bytes56", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {"Bytes63", std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {"Bytes64", std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {"Bytes65", std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {"Bytes119", std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {"Bytes120", std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
    };

    class Sha256Vectors : public testing::TestWithParam<Vector>
    {
    };

    // The lengths 119 and 120 repeat the 55 and 56 byte padding boundary one block later, at 64 +
    // 55 and 64 + 56.
    TEST_P(Sha256Vectors, OneCallDigest)
    {
        const Vector& v = GetParam();
        EXPECT_EQ(ToHex(core::Sha256Digest(Bytes(v.message))), v.digest);
    }

    TEST_P(Sha256Vectors, PiecewiseUpdatesGiveTheSameDigest)
    {
        const Vector& v = GetParam();
        // Piece sizes that cross block boundaries at every offset pattern.
        for (usize piece : {usize{1}, usize{3}, usize{63}, usize{64}, usize{65}, usize{1000}})
        {
            // Pieces of 1 or 3 bytes would need hundreds of thousands of Update calls or more for
            // the longest message; the short messages already cover those sizes.
            if (v.message.size() > 100000 && piece < 63)
                continue;
            core::Sha256 context;
            for (usize offset = 0; offset < v.message.size(); offset += piece)
            {
                // The last piece is cut to what remains: 65 bytes in pieces of 64 are fed as 64
                // and then 1.
                usize count = v.message.size() - offset < piece ? v.message.size() - offset : piece;
                context.Update(Bytes(v.message).SubSpan(offset, count));
            }
            core::Sha256Hash hash;
            context.Final(hash.bytes);
            EXPECT_EQ(ToHex(hash), v.digest) << "piece " << piece;
        }
    }

    // The name becomes part of the test's name, so each must be unique and use only characters
    // GoogleTest accepts there.
    INSTANTIATE_TEST_SUITE_P(Vectors, Sha256Vectors, testing::ValuesIn(kVectors),
                             [](const testing::TestParamInfo<Vector>& info) { return std::string(info.param.name); });

    TEST(Sha256, EmptyUpdatesChangeNothing)
    {
        core::Sha256 context;
        // An empty span must leave the context untouched both before any data and with a partly
        // filled block.
        context.Update(core::Span<const u8>());
        context.Update(Bytes("ab"));
        context.Update(core::Span<const u8>());
        context.Update(Bytes("c"));
        core::Sha256Hash hash;
        context.Final(hash.bytes);
        EXPECT_EQ(hash, core::Sha256Digest(Bytes("abc")));
    }

    TEST(Sha256, AllByteValuesAreHashedAsBytes)
    {
        // Covers zero bytes and values from 128 up, which would go wrong if data were treated as
        // text or as signed characters.
        std::vector<u8> data(256);
        for (usize i = 0; i < data.size(); ++i)
            data[i] = static_cast<u8>(i);
        EXPECT_EQ(ToHex(core::Sha256Digest(core::Span<const u8>(data.data(), data.size()))),
                  "40aff2e9d2d8922e47afd4648e6967497158785fbd1da870e7110266bf944880");
    }
} // namespace

#include "Hash/Sha256Internal.h"

namespace
{
    // "abc" padded by hand into its single final block.
    void AbcBlock(u8 (&block)[64])
    {
        // Zeroing first supplies the padding between the marker and the length. The 0x80 marker
        // follows the message directly, and the length is in bits, 3 * 8 = 24, big-endian in the
        // last eight bytes, so only the last byte is nonzero.
        std::memset(block, 0, sizeof(block));
        block[0] = 'a';
        block[1] = 'b';
        block[2] = 'c';
        block[3] = 0x80;
        block[63] = 24;
    }

    const u32 kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // The digest of "abc" as eight big-endian words; it matches the Abc entry in the table above.
    const u32 kAbcState[8] = {0xba7816bf, 0x8f01cfea, 0x414140de, 0x5dae2223, 0xb00361a3, 0x96177a9c, 0xb410ff61, 0xf20015ad};

    TEST(Sha256, PortableCompressionGivesTheAbcState)
    {
        u8 block[64];
        AbcBlock(block);
        u32 state[8];
        // Compression updates the state in place, so each run needs a fresh copy of the initial
        // values.
        std::memcpy(state, kInitial, sizeof(state));
        core::sha256::CompressPortable(state, block, 1);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(state[i], kAbcState[i]) << i;
    }

    TEST(Sha256, AcceleratedCompressionMatchesPortable)
    {
        // The check must come first, because running instructions the processor lacks would stop
        // the whole test program.
        if (!core::sha256::HasAcceleration())
            GTEST_SKIP() << "no SHA instructions on this processor";
        u8 block[64];
        AbcBlock(block);
        u32 state[8];
        std::memcpy(state, kInitial, sizeof(state));
        core::sha256::CompressAccelerated(state, block, 1);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(state[i], kAbcState[i]) << i;

        // The fixed seed gives the same bytes on every run, so a mismatch can be reproduced.
        std::vector<u8> data(64 * 37);
        u32 x = 1;
        for (u8& byte : data)
        {
            x = x * 1103515245u + 12345u;
            byte = static_cast<u8>(x >> 16);
        }
        // Several blocks in one call also test that the state carries from each block to the next,
        // which a single block cannot show.
        for (usize blocks : {usize{1}, usize{2}, usize{37}})
        {
            u32 portable[8];
            u32 accelerated[8];
            std::memcpy(portable, kInitial, sizeof(portable));
            std::memcpy(accelerated, kInitial, sizeof(accelerated));
            core::sha256::CompressPortable(portable, data.data(), blocks);
            core::sha256::CompressAccelerated(accelerated, data.data(), blocks);
            EXPECT_EQ(0, std::memcmp(portable, accelerated, sizeof(portable))) << blocks << " blocks";
        }
    }
} // namespace
