/*
 * Lets libsndfile read from a block of memory or an engine stream through two tables of callbacks,
 * and opens a handle over either. The callbacks cast the user pointer without a check, so MemoryIo
 * must be paired with a MemoryFile and StreamIo with a core::Stream. Writing is refused in both.
 */
#include "SndfileIo.h"

#include "Audio/AudioDecode.h"

#include <cstring>

namespace audio::detail
{
    namespace
    {
        sf_count_t MemLength(void* user) { return static_cast<MemoryFile*>(user)->size; }
        // Keeps the position within 0..size. A rejected seek returns -1 and leaves the position as
        // it was.
        sf_count_t MemSeek(sf_count_t offset, int whence, void* user)
        {
            auto* file = static_cast<MemoryFile*>(user);
            sf_count_t base = 0;
            if (whence == SEEK_CUR)
                base = file->position;
            else if (whence == SEEK_END)
                base = file->size;
            // Compared before adding, since signed overflow is undefined.
            if (offset > 0 && base > INT64_MAX - offset)
                return -1;
            const sf_count_t target = base + offset;
            if (target < 0 || target > file->size)
                return -1;
            file->position = target;
            return target;
        }
        sf_count_t MemRead(void* ptr, sf_count_t count, void* user)
        {
            auto* file = static_cast<MemoryFile*>(user);
            if (count <= 0)
                return 0;
            // Reads are cut at the end: with size 100, position 90 and count 32 this gives 10, and
            // the next read gives 0.
            const sf_count_t n = count < file->size - file->position ? count : file->size - file->position;
            if (n > 0)
                std::memcpy(ptr, file->data + file->position, static_cast<size_t>(n));
            file->position += n;
            return n;
        }
        sf_count_t NoWrite(const void*, sf_count_t, void*) { return 0; }
        sf_count_t MemTell(void* user) { return static_cast<MemoryFile*>(user)->position; }

        sf_count_t StreamLength(void* user)
        {
            const i64 size = static_cast<core::Stream*>(user)->Size();
            // A negative size from the stream is reported as an empty file.
            return size < 0 ? 0 : size;
        }
        sf_count_t StreamSeek(sf_count_t offset, int whence, void* user)
        {
            const core::SeekOrigin origin = whence == SEEK_CUR   ? core::SeekOrigin::Current
                                            : whence == SEEK_END ? core::SeekOrigin::End
                                                                 : core::SeekOrigin::Begin;
            return static_cast<core::Stream*>(user)->Seek(offset, origin);
        }
        sf_count_t StreamRead(void* ptr, sf_count_t count, void* user)
        {
            if (count <= 0)
                return 0;
            return static_cast<sf_count_t>(static_cast<core::Stream*>(user)->Read(ptr, static_cast<u64>(count)));
        }
        sf_count_t StreamTell(void* user) { return static_cast<core::Stream*>(user)->Tell(); }
    } // namespace

    SF_VIRTUAL_IO& MemoryIo()
    {
        static SF_VIRTUAL_IO io{&MemLength, &MemSeek, &MemRead, &NoWrite, &MemTell};
        return io;
    }

    SF_VIRTUAL_IO& StreamIo()
    {
        static SF_VIRTUAL_IO io{&StreamLength, &StreamSeek, &StreamRead, &NoWrite, &StreamTell};
        return io;
    }

    // The handle calls back into user on later reads, so that object must outlive the handle.
    bool SndFile::Open(SF_VIRTUAL_IO& io, void* user)
    {
        // libsndfile expects a zeroed format field when opening for reading, and it fills the
        // struct in.
        info = SF_INFO{};
        file = sf_open_virtual(&io, SFM_READ, &info, user);
        if (file == nullptr)
            return false;
        if (info.channels <= 0 || info.channels > static_cast<int>(EncodedAudio::kMaxChannels) || info.samplerate <= 0)
        {
            // Clearing the pointer after closing keeps the destructor from closing the handle a
            // second time.
            sf_close(file);
            file = nullptr;
            return false;
        }
        return true;
    }
} // namespace audio::detail
