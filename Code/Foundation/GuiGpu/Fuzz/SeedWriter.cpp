// Writes VGRenderFuzz's seeds: GuiGpuSeedWriter <dir>. Each seed is a command stream
// of the vector drawing driver: a flags byte (gradient, box, stencil, layer programs, snapping,
// operations kept as spans and replayed, by reference), then operations with their operands encoded as the driver reads them (coordinates as 16-bit
// sixty-fourths, colours as four bytes).
#include "SeedFiles.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
    struct Stream
    {
        std::vector<unsigned char> bytes;
        void Byte(int v) { bytes.push_back(static_cast<unsigned char>(v)); }
        void Coord(float v)
        {
            int fixed = static_cast<int>(v * 64.0f);
            Byte(fixed & 0xFF);
            Byte((fixed >> 8) & 0xFF);
        }
        void Point(float x, float y)
        {
            Coord(x);
            Coord(y);
        }
        void Colour(int r, int g, int b, int a)
        {
            Byte(r);
            Byte(g);
            Byte(b);
            Byte(a);
        }
        void Rect(float x, float y, float w, float h)
        {
            Point(x, y);
            Point(w, h);
        }
    };
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s <seed dir>\n", argv[0]);
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/VGRenderFuzz";
    std::filesystem::create_directories(dir);
    const int flagSets[] = {0, 3, 7, 15, 31, 34, 98, 127};
    for (int flags : flagSets)
    {
        for (int op = 0; op < 20; ++op)
        {
            Stream s;
            s.Byte(flags);
            // Kept spans: enough operations for recordings to be replayed and made again.
            const int repeats = (flags & 32) != 0 ? 7 : 3;
            for (int repeat = 0; repeat < repeats; ++repeat)
            {
                s.Byte(op);
                // A path of a move and four lines where the operation reads one; then rectangles,
                // radii, colours and small values: what each operation takes next.
                s.Byte(5);
                s.Byte(0);
                s.Point(10 + repeat * 20, 10);
                for (int k = 1; k < 5; ++k)
                {
                    s.Byte(1);
                    s.Point(10 + repeat * 20 + (k & 1) * 60, 10 + (k >> 1) * 50);
                }
                s.Rect(12, 14, 90, 60);
                s.Colour(200, 80, 40, 255);
                s.Colour(20, 90, 220, 180);
                for (int k = 0; k < 8; ++k)
                    s.Byte(30 + k * 9);
                s.Rect(4, 4, 2, 2);
            }
            char name[64];
            std::snprintf(name, sizeof(name), "/op%02d_flags%02d.bin", op, flags);
            if (!fuzz::SaveSeed(dir + name, s.bytes.data(), s.bytes.size()))
                return 1;
        }
    }
    return 0;
}
