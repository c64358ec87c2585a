#pragma once
// SHA-256 (FIPS 180-4): an incremental context and a one-call digest.

#include "Core/Containers/Span.h"

namespace core
{
    // A SHA-256 digest: the eight state words, most significant byte first.
    struct Sha256Hash
    {
        u8 bytes[32] = {};

        friend bool operator==(const Sha256Hash&, const Sha256Hash&) = default;
    };

    // Incremental SHA-256 context; Final uses it up.
    class Sha256
    {
    public:
        static constexpr usize kDigestSize = 32;
        static constexpr usize kBlockSize = 64;

        // Starts from the initial hash value H(0).
        Sha256();
        // Hashes more bytes; pieces of any size give the same digest as one whole update.
        void Update(Span<const u8> bytes);
        // Pads, hashes the length and writes the digest.
        void Final(u8 (&digest)[kDigestSize]);

    private:
        // Runs the 64-round compression over `count` consecutive 64-byte blocks.
        static void Compress(u32* state, const u8* blocks, usize count);

        u32 m_state[8];
        u8 m_buffer[kBlockSize];
        u64 m_bufferSize = 0;
        u64 m_totalBytes = 0;
    };

    // The SHA-256 digest of the bytes.
    Sha256Hash Sha256Digest(Span<const u8> bytes);
} // namespace core
