/*
 * Stores compiled shader variants together with their names, declared masks, entry points and
 * effects, and moves the whole set to and from a binary stream. Lookups go through 64-bit keys
 * mixed from the name's hash and the stage, plus flags and format for variants. Variant code sits
 * in an array, and a separate index maps each key to a position in it, so the two must change
 * together. Reading and writing walk the same sections in the same order with the same field
 * widths; a change to one needs the matching change in the other. Counts and sizes from a stream
 * are compared with the bytes left before they are used.
 */
#include "Shaders/ShaderPack.h"

#include "Core/Containers/Hash.h"
#include "Core/IO/BinaryReader.h"
#include "Core/IO/BinaryWriter.h"
#include "Core/IO/Stream.h"
#include "Rhi/Messages.h"

#include <cstring>

namespace shaders
{
    namespace
    {
        // One constant buffer holds at most 64 KiB, and every sized property lies inside its
        // effect's buffer: a pack that says otherwise would make its readers size blocks from it.
        bool EffectLayoutFits(const ShaderEffect& effect)
        {
            // The limit itself is allowed: 65536 passes and 65537 is refused.
            constexpr u32 kMaxConstantBufferSize = 65536;
            if (effect.constantBufferSize > kMaxConstantBufferSize)
                return false;
            for (const EffectProperty& property : effect.properties)
            {
                // Widened to 64 bits so the sum cannot wrap: offset 4294967292 plus size 8 would
                // come to 4 in 32 bits and pass. A property of size 0 takes no room in the buffer,
                // so its offset is not checked.
                if (property.size != 0 && u64(property.offset) + property.size > effect.constantBufferSize)
                    return false;
            }
            return true;
        }

        // Least number of bytes one entry of each section takes in the stream, used to bound the
        // counts. A mask entry is an 8-byte key and a 4-byte mask, 12 in all; a variant entry is
        // an 8-byte hash and four 4-byte fields, 24 before any code. Adding a field to an entry
        // calls for raising its minimum.
        constexpr u64 kNameEntryMin = 12;
        constexpr u64 kMaskEntryMin = 12;
        constexpr u64 kEntryPointEntryMin = 12;
        constexpr u64 kVariantEntryMin = 24;
        constexpr u64 kEffectEntryMin = 20;
        constexpr u64 kPropertyMin = 52;

        // Bytes left in the stream, 0 when its size or position is unknown.
        u64 Remaining(core::Stream& stream, i64 size)
        {
            i64 position = stream.Tell();
            // With 0 for an unknown size, any non-zero count or code size is refused.
            return size >= 0 && position >= 0 && size > position ? static_cast<u64>(size - position) : 0;
        }

        // Reads a section count; false when more entries are claimed than bytes remain.
        bool ReadCount(core::BinaryReader& reader, core::Stream& stream, i64 size, u64 entryMin, u32& count)
        {
            count = 0;
            reader.Read(count);
            return count <= Remaining(stream, size) / entryMin;
        }
    } // namespace

    // Checks the module's framing only: size, header and instruction lengths, not what the
    // instructions mean. Returns a fixed text naming the first fault, or null when none is found.
    const char* SpirvModuleFault(const u8* code, usize size)
    {
        if (size == 0 || size % 4 != 0)
            return "size is not a non-zero multiple of 4";
        if (size < kSpirvHeaderBytes)
            return "shorter than the SPIR-V header";
        // Builds each word from its bytes, lowest first, so the code needs no alignment and the
        // result does not depend on the host's byte order.
        auto word = [code](usize index) {
            const u8* at = code + 4 * index;
            return static_cast<u32>(at[0]) | static_cast<u32>(at[1]) << 8 | static_cast<u32>(at[2]) << 16 |
                   static_cast<u32>(at[3]) << 24;
        };
        if (word(0) != kSpirvMagic)
            return "first word is not the SPIR-V magic";
        if (word(3) == 0)
            return "id bound is 0";
        if (word(3) > kSpirvMaxIdBound)
            return "id bound is above 4194303";
        // The instruction stream: a device's loader trusts each instruction's word count, so a
        // damaged one would send it past the module or around in place.
        const usize words = size / 4;
        // Starts after the header and steps from instruction to instruction. The upper 16 bits of
        // an instruction's first word give its length in words, that word included: 0x00020011 is
        // 2 words long.
        for (usize at = kSpirvHeaderBytes / 4; at < words;)
        {
            const u32 count = word(at) >> 16;
            // A count of 0 would leave `at` where it is and the loop would not end.
            if (count == 0)
                return "an instruction has a word count of 0";
            // Compared with the words left, so `at` cannot pass the end: in a 10-word module, an
            // instruction at word 8 may have 2 words but not 3.
            if (count > words - at)
                return "an instruction runs past the end of the module";
            at += count;
        }
        return nullptr;
    }

    u64 ShaderNameHash(StringView name) { return core::HashFnv1a(name.Data(), name.Size()); }

    // The shift clears the low four bits for the stage: hash 0x12 with stage 2 gives 0x122. Stages
    // below 16 stay within those bits. Masks and entry points are both filed under this key.
    u64 PackStageKey(u64 nameHash, u32 stage) { return (nameHash << 4) ^ static_cast<u64>(stage); }

    // Packs format into the low 3 bits, flags into the next 13 and the stage above them, then
    // mixes in the name. Stage 1, flags 5 and format 1 pack to 65577 before the mixing. Flags
    // below 8192 and formats below 8 keep to their own bits.
    u64 PackVariantKey(u64 nameHash, u32 stage, u32 flags, u32 format)
    {
        return ((((static_cast<u64>(stage) << 13) | flags) << 3) | format) ^ (nameHash * core::kFnv1aPrime);
    }

    // The index holds positions in m_variants, so clearing one without the other would leave it
    // pointing at entries that are gone.
    void ShaderPack::Reset()
    {
        m_variants.Clear();
        m_variantIndex.Clear();
        m_names.Clear();
        m_declaredMasks.Clear();
        m_entryPoints.Clear();
        m_effects.Clear();
    }

    // Replaces the pack's contents. The old ones are dropped first, and a failure partway keeps
    // what was loaded up to then, so the contents count only after Ok. Malformed data mostly gives
    // InvalidArgument, while a stream that fails inside a section can surface as Internal.
    ErrorCode ShaderPack::Read(core::Stream& stream)
    {
        Reset();
        core::BinaryReader reader(&stream);
        u32 magic = 0;
        u32 version = 0;
        if (!reader.Read(magic) || !reader.Read(version) || magic != kMagic || version != kVersion)
            return ErrorCode::InvalidArgument;
        const i64 size = stream.Size();

        u32 count = 0;
        if (!ReadCount(reader, stream, size, kNameEntryMin, count))
            return ErrorCode::InvalidArgument;
        // Each loop also stops once the reader has failed, so a short stream does not run through
        // the rest of a large count.
        for (u32 i = 0; i < count && reader.Ok(); ++i)
        {
            u64 hash = 0;
            WideString name;
            reader.Read(hash);
            reader.ReadString(name);
            m_names.InsertOrAssign(hash, std::move(name));
        }
        if (!ReadCount(reader, stream, size, kMaskEntryMin, count))
            return ErrorCode::InvalidArgument;
        for (u32 i = 0; i < count && reader.Ok(); ++i)
        {
            u64 key = 0;
            u32 mask = 0;
            reader.Read(key);
            reader.Read(mask);
            m_declaredMasks.InsertOrAssign(key, mask);
        }
        if (!ReadCount(reader, stream, size, kEntryPointEntryMin, count))
            return ErrorCode::InvalidArgument;
        for (u32 i = 0; i < count && reader.Ok(); ++i)
        {
            u64 key = 0;
            WideString entry;
            reader.Read(key);
            reader.ReadString(entry);
            m_entryPoints.InsertOrAssign(key, std::move(entry));
        }

        if (!ReadCount(reader, stream, size, kVariantEntryMin, count))
            return ErrorCode::InvalidArgument;
        for (u32 i = 0; i < count && reader.Ok(); ++i)
        {
            ShaderPackVariant variant;
            u32 codeSize = 0;
            reader.Read(variant.nameHash);
            reader.Read(variant.stage);
            reader.Read(variant.flags);
            reader.Read(variant.format);
            reader.Read(codeSize);
            if (!reader.Ok())
                return ErrorCode::InvalidArgument;
            // Tested before the resize, so a false size cannot cause an allocation larger than the
            // stream itself.
            if (codeSize > Remaining(stream, size))
                return ErrorCode::InvalidArgument;
            variant.code.Resize(codeSize);
            reader.Read(variant.code.Data(), codeSize);
            if (!reader.Ok())
                break;
            // Object code goes to the device as it is: a damaged SPIR-V variant is refused here.
            if (variant.format == kPackFormatSpirv)
                if (const char* fault = SpirvModuleFault(variant.code.Data(), variant.code.Size()))
                {
                    rhi::RhiLogError("Shader pack: variant %u (name hash %016llx, stage %u, flags %u) is not SPIR-V: %s", i,
                                     static_cast<unsigned long long>(variant.nameHash), variant.stage, variant.flags, fault);
                    return ErrorCode::InvalidArgument;
                }
            // Computed while `variant` still holds its fields, and the index takes the size before
            // the push, which is the new entry's position. If a key repeats in the stream, the
            // index ends up on the last one.
            const u64 key = PackVariantKey(variant.nameHash, variant.stage, variant.flags, variant.format);
            m_variantIndex.InsertOrAssign(key, static_cast<u64>(m_variants.Size()));
            m_variants.PushBack(std::move(variant));
        }
        if (!reader.Ok())
            return ErrorCode::Internal;

        if (!ReadCount(reader, stream, size, kEffectEntryMin, count))
            return ErrorCode::InvalidArgument;
        for (u32 i = 0; i < count && reader.Ok(); ++i)
        {
            ShaderEffect effect;
            u32 propertyCount = 0;
            reader.ReadString(effect.name);
            reader.Read(effect.variantFlag);
            reader.Read(effect.gateIndex);
            reader.Read(effect.constantBufferSize);
            reader.Read(propertyCount);
            if (!reader.Ok())
                return ErrorCode::InvalidArgument;
            // The same bound as ReadCount, done by hand because the count is read among the
            // effect's own fields.
            if (propertyCount > Remaining(stream, size) / kPropertyMin)
                return ErrorCode::InvalidArgument;
            for (u32 p = 0; p < propertyCount && reader.Ok(); ++p)
            {
                EffectProperty& property = effect.properties.EmplaceBack();
                u32 type = 0;
                u32 hasRange = 0;
                reader.ReadString(property.name);
                reader.Read(type);
                for (f32& value : property.defaultValue)
                    reader.Read(value);
                reader.Read(hasRange);
                reader.Read(property.rangeMin);
                reader.Read(property.rangeMax);
                reader.Read(property.line);
                reader.Read(property.offset);
                reader.Read(property.size);
                reader.Read(property.binding);
                // The type and the range flag take 32 bits each in the stream and are narrowed
                // here; any non-zero range flag becomes 1.
                property.type = static_cast<u8>(type);
                property.hasRange = hasRange != 0 ? 1 : 0;
            }
            if (!reader.Ok())
                return ErrorCode::InvalidArgument;
            if (!EffectLayoutFits(effect))
                return ErrorCode::InvalidArgument;
            WideString refusal;
            // A repeated name or variant flag rejects the whole pack. The refusal text is not
            // passed on.
            if (!m_effects.Register(std::move(effect), refusal))
                return ErrorCode::InvalidArgument;
        }
        return reader.Ok() ? ErrorCode::Ok : ErrorCode::Internal;
    }

    ErrorCode ShaderPack::Write(core::Stream& stream) const
    {
        core::BinaryWriter writer(&stream);
        bool ok = true;
        // The write stands before `&& ok`, so it runs even after an earlier failure, and one
        // failure is enough to make the final result Internal. The argument's type decides how
        // many bytes are written, hence the casts on sizes and flags.
        auto put = [&](auto value) { ok = writer.Write(value) && ok; };
        auto putString = [&](StringView text) { ok = writer.WriteString(text) && ok; };
        // Four raw characters, which Read takes back as one 32-bit number and compares with
        // kMagic.
        ok = writer.Write("DSPK", 4) && ok;
        put(kVersion);
        put(static_cast<u32>(m_names.Size()));
        for (const auto& entry : m_names)
        {
            put(entry.key);
            putString(entry.value);
        }
        put(static_cast<u32>(m_declaredMasks.Size()));
        for (const auto& entry : m_declaredMasks)
        {
            put(entry.key);
            put(entry.value);
        }
        put(static_cast<u32>(m_entryPoints.Size()));
        for (const auto& entry : m_entryPoints)
        {
            put(entry.key);
            putString(entry.value);
        }
        put(static_cast<u32>(m_variants.Size()));
        for (const ShaderPackVariant& variant : m_variants)
        {
            put(variant.nameHash);
            put(variant.stage);
            put(variant.flags);
            put(variant.format);
            put(static_cast<u32>(variant.code.Size()));
            // Empty code is written as just its size of 0.
            if (!variant.code.IsEmpty())
                ok = writer.Write(variant.code.Data(), variant.code.Size()) && ok;
        }
        put(static_cast<u32>(m_effects.Size()));
        for (usize e = 0; e < m_effects.Size(); ++e)
        {
            const ShaderEffect& effect = m_effects.Data()[e];
            putString(effect.name);
            put(effect.variantFlag);
            put(effect.gateIndex);
            put(effect.constantBufferSize);
            put(static_cast<u32>(effect.properties.Size()));
            for (const EffectProperty& property : effect.properties)
            {
                putString(property.name);
                put(static_cast<u32>(property.type));
                for (f32 value : property.defaultValue)
                    put(value);
                put(static_cast<u32>(property.hasRange != 0 ? 1 : 0));
                put(property.rangeMin);
                put(property.rangeMax);
                put(property.line);
                put(property.offset);
                put(property.size);
                put(property.binding);
            }
        }
        return ok ? ErrorCode::Ok : ErrorCode::Internal;
    }

    // Returns null when no such variant is stored. The pointer leads into the pack's own array, so
    // adding a variant or reading again can invalidate it.
    const Array<u8>* ShaderPack::FindVariant(u64 nameHash, u32 stage, u32 flags, u32 format) const
    {
        const u64* index = m_variantIndex.Find(PackVariantKey(nameHash, stage, flags, format));
        return index ? &m_variants[static_cast<usize>(*index)].code : nullptr;
    }

    const Array<u8>* ShaderPack::FindVariant(StringView name, u32 stage, u32 flags, u32 format) const
    {
        return FindVariant(ShaderNameHash(name), stage, flags, format);
    }

    // Gives 0 both when no mask was declared and when the declared mask is 0.
    u32 ShaderPack::DeclaredMask(u64 nameHash, u32 stage) const
    {
        const u32* mask = m_declaredMasks.Find(PackStageKey(nameHash, stage));
        return mask ? *mask : 0;
    }

    // The view refers to the string held by the pack and is empty when none was set for this name
    // and stage.
    StringView ShaderPack::EntryPoint(u64 nameHash, u32 stage) const
    {
        const WideString* entry = m_entryPoints.Find(PackStageKey(nameHash, stage));
        return entry ? entry->View() : StringView();
    }

    // Appends to `names` without clearing it, in the map's own order.
    void ShaderPack::ListNames(Array<WideString>& names) const
    {
        for (const auto& entry : m_names)
            names.PushBack(entry.value);
    }

    // Copies the code and records the name on first use. This is the only setter here that makes a
    // name appear in ListNames; setting a mask or an entry point does not.
    void ShaderPack::AddVariant(StringView name, u32 stage, u32 flags, u32 format, const u8* code, usize size)
    {
        const u64 hash = ShaderNameHash(name);
        if (!m_names.Contains(hash))
            m_names.Insert(hash, WideString(name));
        ShaderPackVariant variant;
        variant.nameHash = hash;
        variant.stage = stage;
        variant.flags = flags;
        variant.format = format;
        variant.code.Resize(size);
        // Skipped for size 0, where `code` may be null.
        if (size != 0)
            std::memcpy(variant.code.Data(), code, size);
        const u64 key = PackVariantKey(hash, stage, flags, format);
        if (const u64* index = m_variantIndex.Find(key))
        {
            // Replaces in place, so the positions held by the index stay right for the other
            // variants.
            m_variants[static_cast<usize>(*index)] = std::move(variant);
            return;
        }
        m_variantIndex.Insert(key, static_cast<u64>(m_variants.Size()));
        m_variants.PushBack(std::move(variant));
    }

    void ShaderPack::SetDeclaredMask(StringView name, u32 stage, u32 mask)
    {
        m_declaredMasks.InsertOrAssign(PackStageKey(ShaderNameHash(name), stage), mask);
    }

    void ShaderPack::SetEntryPoint(StringView name, u32 stage, StringView entryPoint)
    {
        m_entryPoints.InsertOrAssign(PackStageKey(ShaderNameHash(name), stage), WideString(entryPoint));
    }

    // `effect` is consumed even when it is refused; `error` then says which name or flag clashed.
    bool ShaderPack::AddEffect(ShaderEffect&& effect, WideString& error) { return m_effects.Register(std::move(effect), error); }
} // namespace shaders
