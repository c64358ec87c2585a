// The tests' DXBC writer: its tokens against the format's known encodings, and its containers
// against vkd3d, which checks the checksum and translates each program when a pipeline is made.
#include "DxTestSupport.h"

#include "DxPlatform.h"
#include "DxbcWriter.h"

using namespace rhi;
using namespace rhi::dx12;
using dxtest::Vkd3dDevice;

// Compares operand and instruction tokens with fixed values, reads a container's header back, and
// then lets vkd3d judge whole containers by creating compute pipelines. The first two tests need
// no device and pin down single bits, so a wrong token shows there before it turns into a refused
// pipeline. The last test uses the device of its fixture and varies only the container's length
// and its stored sum.
TEST(DxbcWriter, OperandTokensFollowTheFormat)
{
    struct Case
    {
        const char* operand;
        u32 token;
        u32 expected;
    };
    // For o0.xyzw the parts add up as 2 for four components, mask 0xF << 4 = 0xF0, type 2 << 12 =
    // 0x2000 and index dimension 1 << 20 = 0x100000, giving 0x001020F2.
    const Case cases[] = {
        {"o0.xyzw written", dxbc::Masked(2, 0xF), 0x001020F2},
        {"r0.x written", dxbc::Masked(0, 1), 0x00100012},
        {"v0.x read", dxbc::Selected(1, 0), 0x0010100A},
        {"v1.xyxx read", dxbc::Swizzled(1, 0, 1, 0, 0), 0x00101046},
        {"cb0[0].xyzw read", dxbc::Swizzled(8, 0, 1, 2, 3, 2), 0x00208E46},
        {"t0 declared", dxbc::Operand(0, 0, 0, 7, 1), 0x00107000},
        {"s0 declared", dxbc::Operand(0, 0, 0, 6, 1), 0x00106000},
        {"u0 declared", dxbc::Operand(0, 0, 0, 30, 1), 0x0011E000},
        {"vThreadID.x declared", dxbc::Masked(32, 1, 0), 0x00020012},
        {"scalar immediate", dxbc::Immediate1(), 0x00004001},
        {"vector immediate", dxbc::Immediate4(), 0x00004002},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.token, c.expected) << c.operand;
    EXPECT_EQ(dxbc::FloatBits(-1.0f), 0xBF800000u);

    dxbc::Program program(dxbc::Stage::Compute);
    program.Emit(106, 1u << 11, {});
    program.Emit(155, 0, {64, 1, 1});
    program.Emit(62, 0, {});
    // The second token counts the whole stream, itself and the version included: 2 + 1 + 4 + 1 =
    // 8. The first instruction is 1 << 24 for its length, 1 << 11 for its control bit and 106 =
    // 0x6A, giving 0x0100086A.
    const std::vector<u32> expected = {0x00050050, 8, 0x0100086A, 0x0400009B, 64, 1, 1, 0x0100003E};
    EXPECT_EQ(program.Tokens(), expected);
}

TEST(DxbcWriter, ContainersCarryTheirSizeChunksAndASumOfTheRest)
{
    const std::vector<u8> bytes = dxbc::FillComputeShader();
    // 32 bytes of header and three chunk offsets of 4 bytes make 44, so the fixed reads below stay
    // inside the vector.
    ASSERT_GE(bytes.size(), 44u);
    auto word = [&bytes](usize at) {
        return u32(bytes[at]) | u32(bytes[at + 1]) << 8 | u32(bytes[at + 2]) << 16 | u32(bytes[at + 3]) << 24;
    };
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "DXBC");
    EXPECT_EQ(word(20), 1u);
    EXPECT_EQ(word(24), bytes.size());
    ASSERT_EQ(word(28), 3u);
    const char* const names[] = {"ISGN", "OSGN", "SHEX"};
    for (u32 i = 0; i < 3; ++i)
        EXPECT_EQ(std::string(bytes.begin() + word(32 + i * 4), bytes.begin() + word(32 + i * 4) + 4), names[i]);
    u32 sum[4];
    // The sum covers what follows it: 4 bytes of tag and 16 of sum come first, hence 20.
    dxbc::Checksum(bytes.data() + 20, bytes.size() - 20, sum);
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(word(4 + i * 4), sum[i]);
    // Every byte after the sum takes part in it, the last one too.
    std::vector<u8> changed = bytes;
    changed.back() ^= 1;
    u32 other[4];
    dxbc::Checksum(changed.data() + 20, changed.size() - 20, other);
    EXPECT_NE(std::vector<u32>(sum, sum + 4), std::vector<u32>(other, other + 4));
}

TEST_F(Vkd3dDevice, Vkd3dTakesEveryProgramLengthAndRefusesABadSum)
{
    // A root signature with the fill program's one UAV.
    D3D12_DESCRIPTOR_RANGE range{};
    // The register and space left at zero place the range at u0 in space 0, where the fill program
    // writes.
    range.RangeType = D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
    range.NumDescriptors = 1;
    D3D12_ROOT_PARAMETER parameter{};
    parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    parameter.DescriptorTable.NumDescriptorRanges = 1;
    parameter.DescriptorTable.pDescriptorRanges = &range;
    D3D12_ROOT_SIGNATURE_DESC rootDesc{};
    rootDesc.NumParameters = 1;
    rootDesc.pParameters = &parameter;
    DxComPtr<ID3DBlob> blob;
    DxComPtr<ID3DBlob> errors;
    ASSERT_TRUE(SUCCEEDED(GetDxPlatform().serializeRootSignature(&rootDesc, D3D_ROOT_SIGNATURE_VERSION_1, blob.Put(),
                                                                 errors.Put())));
    DxComPtr<ID3D12RootSignature> root;
    ASSERT_TRUE(SUCCEEDED(device->device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                                              IID_ID3D12RootSignature, root.PutVoid())));

    auto make = [&](const std::vector<u8>& code) {
        D3D12_COMPUTE_PIPELINE_STATE_DESC desc{};
        desc.pRootSignature = root.Get();
        desc.CS.pShaderBytecode = code.data();
        desc.CS.BytecodeLength = code.size();
        DxComPtr<ID3D12PipelineState> state;
        return device->device->CreateComputePipelineState(&desc, IID_ID3D12PipelineState, state.PutVoid());
    };
    // Sixteen lengths cover every remainder of the last block: short ones and those of 56 bytes or more.
    std::set<usize> remainders;
    for (u32 nops = 0; nops < 16; ++nops)
    {
        const std::vector<u8> code = dxbc::FillComputeShader(nops);
        // Sizes are multiples of 4, so 64 / 4 = 16 remainders exist and sixteen steps of one
        // 4-byte no-op meet each once.
        remainders.insert((code.size() - 20) % 64);
        EXPECT_TRUE(SUCCEEDED(make(code))) << nops << " no-ops, " << code.size() << " bytes";
    }
    EXPECT_EQ(remainders.size(), 16u);
    EXPECT_TRUE(remainders.count(56) == 1 && remainders.count(60) == 1 && remainders.count(0) == 1);

    std::vector<u8> corrupt = dxbc::FillComputeShader();
    // Byte 4 is the first of the stored sum; the chunks stay valid, so only the checksum can cause
    // the refusal.
    corrupt[4] ^= 0xFF;
    EXPECT_FALSE(SUCCEEDED(make(corrupt)));
}
