#pragma once
// Effect blocks in shader sources: their records, parser, registry and HLSL rewriting.

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

namespace shaders
{
    using core::Array;
    using core::StringView;
    using core::WideString;

    // Type of an effect property (the type word of a declaration).
    enum class EffectPropertyType : u8
    {
        Float = 0,
        Float2 = 1,
        Float3 = 2,
        Float4 = 3,
        Int = 4,
        Color = 5,
        ColorHdr = 6,
        Texture = 7,
        TextureCube = 8,
        Sampler = 9,
    };

    // HLSL type of a property type ("float4" for colours); "" outside the table.
    const char* EffectPropertyHlslType(u8 type);

    // One declared property of an effect.
    struct EffectProperty
    {
        WideString name;
        u8 type = 0;
        f32 defaultValue[4] = {0, 0, 0, 0};
        u8 hasRange = 0;
        f32 rangeMin = 0;
        f32 rangeMax = 0;
        u32 line = 0;
        u32 offset = 0;
        u32 size = 0;
        u32 binding = 0;
    };

    // One effect: name, variant flag, properties, gate and constant-buffer size.
    struct ShaderEffect
    {
        static constexpr u32 kNoGate = 0xFFFFFFFFu;

        WideString name;
        u32 variantFlag = 0;
        Array<EffectProperty> properties;
        u32 gateIndex = kNoGate;
        u32 constantBufferSize = 0;

        // The first property named `name`, or null.
        const EffectProperty* FindProperty(StringView name) const;
        // The gate property, or null when gateIndex is out of range.
        const EffectProperty* GateProperty() const;
    };

    // One diagnostic of the parser, at a 1-based source line.
    struct EffectParseError
    {
        u32 line = 0;
        WideString message;
    };

    // The result of parsing one effect block.
    struct ParsedEffect
    {
        bool found = false;
        u64 begin = 0;
        u64 end = 0;
        u32 line = 0;
        u32 endLine = 0;
        ShaderEffect effect;
        Array<EffectParseError> errors;
    };

    // Start of the first line at or after `from` whose first word is `keyword`, its number in
    // `line`; the text length (and `line` untouched) when there is none.
    u64 FindDirectiveLine(StringView text, StringView keyword, u64 from, u32& line);
    // True when the text holds an effect line.
    bool HasEffectLine(StringView text);
    // Parses the first effect block starting at or after `from`.
    ParsedEffect ParseEffectBlock(StringView text, u64 from);
    // Every effect block of the text, in source order.
    Array<ParsedEffect> FindEffectBlocks(StringView text);

    // The effects a shader system knows: names and variant flags unique.
    class EffectRegistry
    {
    public:
        // Takes the effect; false (reason in `message`) when its name or flag is taken.
        bool Register(ShaderEffect&& effect, WideString& message);
        // Destroys every effect; the capacity stays.
        void Clear() { m_effects.Clear(); }
        const ShaderEffect* FindByName(StringView name) const;
        const ShaderEffect* FindByFlag(u32 flag) const;
        // Registered effects in registration order.
        const ShaderEffect* Data() const { return m_effects.Data(); }
        usize Size() const { return m_effects.Size(); }
        bool IsEmpty() const { return m_effects.IsEmpty(); }

    private:
        Array<ShaderEffect> m_effects;
    };

    // Replaces every effect block of `source` by generated HLSL (or #error lines) followed by a
    // #line back to the original numbering; returns the parse results.
    Array<ParsedEffect> ExpandEffectBlocks(StringView source, StringView path, WideString& out);
    // The structure and constant buffer of one effect; empty when no property has a size.
    WideString GenerateEffectHlsl(const ShaderEffect& effect);
    // One member line per sized property.
    void AppendEffectMembers(WideString& out, const Array<EffectProperty>& properties);
    // "#line N" and, with a path, the path quoted (with '"' and '\' escaped).
    void AppendLineDirective(WideString& out, u32 line, StringView path);
} // namespace shaders
