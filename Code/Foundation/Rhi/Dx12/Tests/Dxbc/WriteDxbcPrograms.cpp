// Writes the test programs as <folder>/<name>.dxbc, for the shader compiler check.
#include "DxbcWriter.h"

#include <cstdio>
#include <string>

// Builds each listed shader in memory and writes it to its own file in the given folder, printing
// its name once the file is closed; the first failure ends the run with 1 and leaves earlier files
// in place.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: WriteDxbcPrograms <folder>\n");
        return 2;
    }
    struct Named
    {
        const char* name;
        std::vector<u8> (*write)();
    };
    // The lambda supplies the default argument, which is not part of the function's type and so is
    // lost through a plain pointer.
    const Named programs[] = {{"TriangleVS", &dxbc::TriangleVertexShader}, {"TrianglePS", &dxbc::TrianglePixelShader},
                              {"VerticesVS", &dxbc::VerticesVertexShader},
                              {"FillCS", [] { return dxbc::FillComputeShader(); }},        {"BlitVS", &dxbc::BlitVertexShader},
                              {"BlitPS", &dxbc::BlitPixelShader}};
    for (const Named& program : programs)
    {
        const std::string path = std::string(argv[1]) + "/" + program.name + ".dxbc";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr)
        {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        const std::vector<u8> bytes = program.write();
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // fclose stands first so the file is closed even after a short write; buffered bytes may
        // fail only there.
        if (std::fclose(file) != 0 || !written)
            return 1;
        std::printf("%s\n", program.name);
    }
    return 0;
}
