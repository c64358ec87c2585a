/*
 * Assembles small shader model 5.0 programs token by token and packs them as DXBC containers, so
 * no shader compiler is needed. Each shader function fills a Program through Emit, declarations
 * first and kRet last; Tokens then puts the version and length in front. Container turns the
 * signature elements and tokens into chunks, writes the offsets and total size, and stamps the
 * result with Checksum. Register numbers tie the pieces together: operands, declarations and
 * signature elements must agree within a shader, and a pixel shader's inputs must match the
 * outputs of the vertex shader it is paired with.
 */
#include "DxbcWriter.h"

#include <cmath>
#include <cstring>

namespace dxbc
{
    namespace
    {
        // Opcodes of the shader model 4/5 token format.
        enum Opcode : u32
        {
            // The numbers are fixed by the token format and end up in the low bits of an
            // instruction's first token, so they cannot be renumbered.
            kAnd = 1,
            kImad = 35,
            kIshl = 41,
            kMad = 50,
            kMov = 54,
            kNop = 58,
            kRet = 62,
            kSample = 69,
            kUtof = 86,
            kDclResource = 88,
            kDclConstantBuffer = 89,
            kDclSampler = 90,
            kDclInput = 95,
            kDclInputSgv = 96,
            kDclInputPs = 98,
            kDclOutput = 101,
            kDclOutputSiv = 103,
            kDclTemps = 104,
            kDclGlobalFlags = 106,
            kDclThreadGroup = 155,
            kDclUavStructured = 158,
            kStoreStructured = 168,
        };

        // Operand types.
        enum OperandType : u32
        {
            kTemp = 0,
            kInput = 1,
            kOutput = 2,
            kSampler = 6,
            kResource = 7,
            kConstantBuffer = 8,
            kUav = 30,
            kThreadId = 32,
        };

        // Each of these is used twice for one register: as the last token of its declaration and
        // as systemValue in its signature element. The two must agree.
        constexpr u32 kNamePosition = 1;
        constexpr u32 kNameVertexId = 6;
        // Already shifted into place, because Emit ORs its controls into the opcode token
        // unchanged.
        constexpr u32 kRefactoringAllowed = 1u << 11;
        constexpr u32 kInterpolationLinear = 2u << 11;

        void PutU32(std::vector<u8>& out, u32 value)
        {
            // Low byte first whatever the host's byte order, as the container requires.
            for (int i = 0; i < 4; ++i)
                out.push_back(u8(value >> (8 * i)));
        }

        void SetU32(std::vector<u8>& out, usize at, u32 value)
        {
            // Overwrites bytes that already exist and never grows the vector, so the four bytes at
            // this offset must have been reserved earlier.
            for (int i = 0; i < 4; ++i)
                out[at + usize(i)] = u8(value >> (8 * i));
        }

        // A count of 0 would shift by 32, which is undefined; the counts passed from kShifts run
        // from 4 to 23.
        u32 RotateLeft(u32 value, u32 count) { return (value << count) | (value >> (32 - count)); }

        // One MD5 compression step. It updates state in place, so blocks must be fed in the order
        // of the data.
        void Md5Block(u32 state[4], const u8 block[64])
        {
            static const u32 kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
            static const auto kSines = [] {
                struct Table
                {
                    u32 values[64];
                } table{};
                // MD5's constants are floor(|sin(i + 1)| * 2^32). They need double precision,
                // since a float holds too few bits, and are computed once, on the first call.
                for (int i = 0; i < 64; ++i)
                    table.values[i] = u32(u64(std::fabs(std::sin(f64(i + 1))) * 4294967296.0));
                return table;
            }();
            u32 words[16];
            for (int i = 0; i < 16; ++i)
                words[i] = u32(block[4 * i]) | u32(block[4 * i + 1]) << 8 | u32(block[4 * i + 2]) << 16 |
                           u32(block[4 * i + 3]) << 24;
            u32 a = state[0], b = state[1], c = state[2], d = state[3];
            // Four rounds of 16 steps, each with its own mixing function and word order. Round
            // two, for example, starts at word (5 * 16 + 1) % 16 = 1 and then moves on by five
            // each step.
            for (u32 i = 0; i < 64; ++i)
            {
                u32 f = 0;
                u32 g = 0;
                switch (i / 16)
                {
                case 0:
                    f = (b & c) | (~b & d);
                    g = i;
                    break;
                case 1:
                    f = (b & d) | (c & ~d);
                    g = (5 * i + 1) % 16;
                    break;
                case 2:
                    f = b ^ c ^ d;
                    g = (3 * i + 5) % 16;
                    break;
                default:
                    f = c ^ (b | ~d);
                    g = (7 * i) % 16;
                    break;
                }
                const u32 next = b + RotateLeft(a + f + kSines.values[i] + words[g], kShifts[i / 16][i % 4]);
                a = d;
                d = c;
                c = b;
                b = next;
            }
            state[0] += a;
            state[1] += b;
            state[2] += c;
            state[3] += d;
        }

        // An ISGN or OSGN chunk's data: the count, the offset of the elements, the elements, then their names.
        std::vector<u8> Signature(const std::vector<SignatureElement>& elements)
        {
            std::vector<u8> out;
            PutU32(out, u32(elements.size()));
            PutU32(out, 8);
            // Name offsets count from the start of the chunk's data: 8 header bytes, then 24 per
            // element. With two elements the names begin at 56, and if the first is "SV_Position",
            // 12 bytes with its terminator, the second is at 68.
            const usize namesStart = 8 + elements.size() * 24;
            std::vector<u8> names;
            for (const SignatureElement& element : elements)
            {
                PutU32(out, u32(namesStart + names.size()));
                names.insert(names.end(), element.semantic, element.semantic + std::strlen(element.semantic) + 1);
                // Padding keeps the next name, and the end of the chunk, on a four-byte boundary:
                // "SV_Target" takes 10 bytes with its terminator and grows to 12.
                while (names.size() % 4 != 0)
                    names.push_back(0);
                PutU32(out, element.semanticIndex);
                PutU32(out, element.systemValue);
                PutU32(out, element.componentType);
                PutU32(out, element.reg);
                out.push_back(element.mask);
                out.push_back(element.readWriteMask);
                out.push_back(0);
                out.push_back(0);
            }
            out.insert(out.end(), names.begin(), names.end());
            return out;
        }

        // readWrite depends on the direction: for an input it marks the components read, for an
        // output those never written. The blit's two-component TEXCOORD therefore has 0xC as an
        // output and 3 as an input. semanticIndex is left as SignatureElement constructs it.
        SignatureElement Element(const char* semantic, u32 systemValue, u32 componentType, u32 reg, u8 mask, u8 readWrite)
        {
            SignatureElement element;
            element.semantic = semantic;
            element.systemValue = systemValue;
            element.componentType = componentType;
            element.reg = reg;
            element.mask = mask;
            element.readWriteMask = readWrite;
            return element;
        }

        // The corner of the covering triangle for v0's vertex index, as floats in r0.xy: ((v << 1) & 2, v & 2).
        void EmitCorner(Program& program)
        {
            // Vertices 0, 1 and 2 give (0, 0), (2, 0) and (0, 2). The caller must have declared
            // v0.x and one temporary register.
            program.Emit(kIshl, 0, {Masked(kTemp, 1), 0, Selected(kInput, 0), 0, Immediate1(), 1});
            program.Emit(kAnd, 0, {Masked(kTemp, 1), 0, Selected(kTemp, 0), 0, Immediate1(), 2});
            program.Emit(kAnd, 0, {Masked(kTemp, 2), 0, Selected(kInput, 0), 0, Immediate1(), 2});
            // The bits were computed as integers, but the multiply-add in EmitPosition and the UV
            // output need floats.
            program.Emit(kUtof, 0, {Masked(kTemp, 3), 0, Swizzled(kTemp, 0, 1, 0, 0), 0});
        }

        // o0 = (r0.xy * scale + bias, 0, 1).
        void EmitPosition(Program& program, f32 scaleY, f32 biasY)
        {
            // With scale 2 and bias -1 the corners land at (-1, -1), (3, -1) and (-1, 3), so one
            // triangle covers the whole -1 to 1 square. It reads r0.xy, so EmitCorner has to come
            // first.
            program.Emit(kMad, 0,
                         {Masked(kOutput, 3), 0, Swizzled(kTemp, 0, 1, 0, 0), 0, Immediate4(), FloatBits(2.0f),
                          FloatBits(scaleY), 0, 0, Immediate4(), FloatBits(-1.0f), FloatBits(biasY), 0, 0});
            program.Emit(kMov, 0, {Masked(kOutput, 0xC), 0, Immediate4(), 0, 0, 0, FloatBits(1.0f)});
        }
    } // namespace

    u32 Operand(u32 componentCount, u32 selection, u32 maskOrSwizzle, u32 type, u32 indexDimension)
    {
        // Four components are encoded as 2, while 0 and 1 stand for themselves. As an example,
        // Swizzled(kConstantBuffer, 0, 1, 2, 3, 2) packs to 0x208E46: count 2, selection 1,
        // swizzle 0xE4, type 8, two indices. As many index words as indexDimension says must
        // follow the operand.
        const u32 count = componentCount == 4 ? 2u : componentCount;
        return count | (selection << 2) | (maskOrSwizzle << 4) | (type << 12) | (indexDimension << 20);
    }

    u32 Masked(u32 type, u32 mask, u32 indexDimension) { return Operand(4, 0, mask, type, indexDimension); }

    u32 Swizzled(u32 type, u32 x, u32 y, u32 z, u32 w, u32 indexDimension)
    {
        return Operand(4, 1, x | (y << 2) | (z << 4) | (w << 6), type, indexDimension);
    }

    u32 Selected(u32 type, u32 component, u32 indexDimension) { return Operand(4, 2, component, type, indexDimension); }

    // Type 4 is an immediate: the one value, or the four for Immediate4, must follow directly in
    // the operand list.
    u32 Immediate1() { return Operand(1, 0, 0, 4, 0); }
    u32 Immediate4() { return Operand(4, 0, 0, 4, 0); }

    u32 FloatBits(f32 value)
    {
        // Copies the bit pattern instead of converting the value: 1.0f becomes 0x3F800000, not 1.
        u32 bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        return bits;
    }

    void Program::Emit(u32 opcode, u32 controls, std::initializer_list<u32> operands)
    {
        // The length in the top byte counts the opcode token itself, so kIshl with six operand
        // words gives 0x07000029. A wrong count would make a reader lose its place in everything
        // that follows.
        m_body.push_back(opcode | controls | (u32(1 + operands.size()) << 24));
        m_body.insert(m_body.end(), operands.begin(), operands.end());
    }

    std::vector<u32> Program::Tokens() const
    {
        std::vector<u32> tokens;
        // Stage in the high half, then major version 5 and minor 0. The next token is the length
        // of the whole program, these two tokens included.
        tokens.push_back((u32(m_stage) << 16) | (5u << 4) | 0u);
        tokens.push_back(u32(2 + m_body.size()));
        tokens.insert(tokens.end(), m_body.begin(), m_body.end());
        return tokens;
    }

    // Uses MD5's start values and block step but DXBC's own ending: the bit count goes in the
    // first word of the last block and (bits >> 2) | 1 in its last word. For 100 bytes those are
    // 800 and 201.
    void Checksum(const u8* data, usize size, u32 out[4])
    {
        u32 state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
        const u32 bits = u32(size * 8);
        usize full = size - size % 64;
        for (usize at = 0; at < full; at += 64)
            Md5Block(state, data + at);
        const usize left = size - full;
        u8 block[64] = {};
        auto putWord = [&block](usize word, u32 value) {
            for (int i = 0; i < 4; ++i)
                block[word * 4 + usize(i)] = u8(value >> (8 * i));
        };
        // From 56 leftover bytes on, the 0x80 marker would run into word 15 if the data were
        // shifted by four, so the tail gets a block of its own and the two length words go in a
        // second, otherwise zero block.
        if (left >= 56)
        {
            std::memcpy(block, data + full, left);
            block[left] = 0x80;
            Md5Block(state, block);
            std::memset(block, 0, sizeof(block));
            putWord(0, bits);
            putWord(15, (bits >> 2) | 1);
        }
        else
        {
            // The tail moves up four bytes to make room for the bit count. At the limit of 55
            // bytes it fills bytes 4 to 58, the marker takes 59 and word 15 starts at 60. With
            // nothing left over the block is still hashed, with the marker at byte 4.
            putWord(0, bits);
            if (left != 0)
                std::memcpy(block + 4, data + full, left);
            block[4 + left] = 0x80;
            putWord(15, (bits >> 2) | 1);
        }
        Md5Block(state, block);
        for (int i = 0; i < 4; ++i)
            out[i] = state[i];
    }

    std::vector<u8> Container(const std::vector<SignatureElement>& inputs, const std::vector<SignatureElement>& outputs,
                              const std::vector<u32>& program)
    {
        std::vector<u8> code;
        for (u32 token : program)
            PutU32(code, token);
        const std::vector<u8> chunks[3] = {Signature(inputs), Signature(outputs), code};
        const char* const names[3] = {"ISGN", "OSGN", "SHEX"};

        // The header is 44 bytes: tag, 16 checksum bytes, a constant 1, total size at 24, chunk
        // count at 28 and three offsets from 32.
        std::vector<u8> out = {'D', 'X', 'B', 'C'};
        out.resize(20, 0); // the checksum, filled last
        PutU32(out, 1);
        const usize sizeAt = out.size();
        PutU32(out, 0);
        PutU32(out, 3);
        const usize offsetsAt = out.size();
        out.resize(out.size() + 3 * 4, 0);
        for (int i = 0; i < 3; ++i)
        {
            // An offset points at the chunk's four-letter tag, not at its data, so it is taken
            // before the tag is appended.
            SetU32(out, offsetsAt + usize(i) * 4, u32(out.size()));
            out.insert(out.end(), names[i], names[i] + 4);
            PutU32(out, u32(chunks[i].size()));
            out.insert(out.end(), chunks[i].begin(), chunks[i].end());
        }
        // The size lies inside the hashed range, which starts at byte 20, so it has to be final
        // before the checksum is computed.
        SetU32(out, sizeAt, u32(out.size()));
        u32 sum[4];
        Checksum(out.data() + 20, out.size() - 20, sum);
        for (int i = 0; i < 4; ++i)
            SetU32(out, 4 + usize(i) * 4, sum[i]);
        return out;
    }

    // Needs no vertex buffer: a draw of three vertices covers the target, with positions worked
    // out from the vertex index alone.
    std::vector<u8> TriangleVertexShader()
    {
        Program program(Stage::Vertex);
        program.Emit(kDclGlobalFlags, kRefactoringAllowed, {});
        program.Emit(kDclInputSgv, 0, {Masked(kInput, 1), 0, kNameVertexId});
        program.Emit(kDclOutputSiv, 0, {Masked(kOutput, 0xF), 0, kNamePosition});
        // One temporary, r0, is all EmitCorner and EmitPosition use; using another means raising
        // this count.
        program.Emit(kDclTemps, 0, {1});
        EmitCorner(program);
        EmitPosition(program, 2.0f, -1.0f);
        program.Emit(kRet, 0, {});
        return Container({Element("SV_VertexID", kNameVertexId, 1, 0, 1, 1)},
                         {Element("SV_Position", kNamePosition, 3, 0, 0xF, 0)}, program.Tokens());
    }

    std::vector<u8> TrianglePixelShader()
    {
        Program program(Stage::Pixel);
        program.Emit(kDclGlobalFlags, kRefactoringAllowed, {});
        // Declares slot 0 with a size of one four-component register. It takes two index words,
        // and the mov below reads element 0 of that buffer as the colour.
        program.Emit(kDclConstantBuffer, 0, {Swizzled(kConstantBuffer, 0, 1, 2, 3, 2), 0, 1});
        program.Emit(kDclOutput, 0, {Masked(kOutput, 0xF), 0});
        program.Emit(kMov, 0, {Masked(kOutput, 0xF), 0, Swizzled(kConstantBuffer, 0, 1, 2, 3, 2), 0, 0});
        program.Emit(kRet, 0, {});
        // The code reads no input, but SV_Position is listed, with nothing marked as read, to
        // match the vertex shader's output.
        return Container({Element("SV_Position", kNamePosition, 3, 0, 0xF, 0)}, {Element("SV_Target", 0, 3, 0, 0xF, 0)},
                         program.Tokens());
    }

    std::vector<u8> VerticesVertexShader()
    {
        Program program(Stage::Vertex);
        program.Emit(kDclGlobalFlags, kRefactoringAllowed, {});
        program.Emit(kDclInput, 0, {Masked(kInput, 7), 0});
        program.Emit(kDclOutputSiv, 0, {Masked(kOutput, 0xF), 0, kNamePosition});
        // Copies xyz only; the fourth swizzle entry is ignored because the mask is 7. The next
        // instruction fills w with 1.
        program.Emit(kMov, 0, {Masked(kOutput, 7), 0, Swizzled(kInput, 0, 1, 2, 0), 0});
        program.Emit(kMov, 0, {Masked(kOutput, 8), 0, Immediate4(), 0, 0, 0, FloatBits(1.0f)});
        program.Emit(kRet, 0, {});
        return Container({Element("TEXCOORD", 0, 3, 0, 7, 7)}, {Element("SV_Position", kNamePosition, 3, 0, 0xF, 0)},
                         program.Tokens());
    }

    // Each thread writes id * 3 + 1 to the element with its own index, so element 5 receives 16.
    // The nops lengthen the code by one token each without changing the result.
    std::vector<u8> FillComputeShader(u32 nops)
    {
        Program program(Stage::Compute);
        program.Emit(kDclGlobalFlags, kRefactoringAllowed, {});
        // The trailing 4 is the element stride in bytes, which fits the single 32-bit value stored
        // below.
        program.Emit(kDclUavStructured, 0, {Operand(0, 0, 0, kUav, 1), 0, 4});
        // The thread id is a single register with no index, hence dimension 0 and no index word
        // here or where it is read.
        program.Emit(kDclInput, 0, {Masked(kThreadId, 1, 0)});
        program.Emit(kDclTemps, 0, {1});
        program.Emit(kDclThreadGroup, 0, {64, 1, 1});
        program.Emit(kImad, 0, {Masked(kTemp, 1), 0, Selected(kThreadId, 0, 0), Immediate1(), 3, Immediate1(), 1});
        program.Emit(kStoreStructured, 0,
                     {Masked(kUav, 1), 0, Selected(kThreadId, 0, 0), Immediate1(), 0, Selected(kTemp, 0), 0});
        for (u32 i = 0; i < nops; ++i)
            program.Emit(kNop, 0, {});
        program.Emit(kRet, 0, {});
        return Container({}, {}, program.Tokens());
    }

    std::vector<u8> BlitVertexShader()
    {
        Program program(Stage::Vertex);
        program.Emit(kDclGlobalFlags, kRefactoringAllowed, {});
        program.Emit(kDclInputSgv, 0, {Masked(kInput, 1), 0, kNameVertexId});
        program.Emit(kDclOutputSiv, 0, {Masked(kOutput, 0xF), 0, kNamePosition});
        program.Emit(kDclOutput, 0, {Masked(kOutput, 3), 1});
        program.Emit(kDclTemps, 0, {1});
        EmitCorner(program);
        // The corner doubles as the UV. It reaches 2 at the far vertices, which lie at twice the
        // target's extent, so across the visible part it runs from 0 to 1.
        program.Emit(kMov, 0, {Masked(kOutput, 3), 1, Swizzled(kTemp, 0, 1, 0, 0), 0});
        // UV (0, 0) is the top-left corner: y goes down the target.
        EmitPosition(program, -2.0f, 1.0f);
        program.Emit(kRet, 0, {});
        return Container({Element("SV_VertexID", kNameVertexId, 1, 0, 1, 1)},
                         {Element("SV_Position", kNamePosition, 3, 0, 0xF, 0), Element("TEXCOORD", 0, 3, 1, 3, 0xC)},
                         program.Tokens());
    }

    // Its input signature repeats the outputs of BlitVertexShader, with the UV in register 1;
    // change both together.
    std::vector<u8> BlitPixelShader()
    {
        Program program(Stage::Pixel);
        program.Emit(kDclGlobalFlags, kRefactoringAllowed, {});
        program.Emit(kDclSampler, 0, {Operand(0, 0, 0, kSampler, 1), 0});
        // A 2D texture (dimension 3 in bits 11-15) returning four floats (5 per component).
        program.Emit(kDclResource, 3u << 11, {Operand(0, 0, 0, kResource, 1), 0, 0x5555});
        program.Emit(kDclInputPs, kInterpolationLinear, {Masked(kInput, 3), 1});
        program.Emit(kDclOutput, 0, {Masked(kOutput, 0xF), 0});
        // Operands in order: destination o0, coordinates from v1.xy, texture t0 with its
        // components unswizzled, sampler s0.
        program.Emit(kSample, 0,
                     {Masked(kOutput, 0xF), 0, Swizzled(kInput, 0, 1, 0, 0), 1, Swizzled(kResource, 0, 1, 2, 3), 0,
                      Operand(0, 0, 0, kSampler, 1), 0});
        program.Emit(kRet, 0, {});
        return Container({Element("SV_Position", kNamePosition, 3, 0, 0xF, 0), Element("TEXCOORD", 0, 3, 1, 3, 3)},
                         {Element("SV_Target", 0, 3, 0, 0xF, 0)}, program.Tokens());
    }
} // namespace dxbc
