#pragma once

// Two sides of one comparison timed in turns within one benchmark run (ours, the reference, ours,
// ...), so that both share the shared host's fast and slow spells; the counters give each side's
// median and the ratio reference / ours (above 1: ours is faster).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace bench
{
    // The median of the values (0 for none).
    inline double MedianOf(std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
        return values[values.size() / 2];
    }

    // The times of both sides, in microseconds; owns nothing else.
    class Alternating
    {
    public:
        // Times one call of ours.
        template <class Work>
        void Ours(Work&& work)
        {
            m_ours.push_back(Time(work));
        }
        // Times one call of the reference.
        template <class Work>
        void Reference(Work&& work)
        {
            m_reference.push_back(Time(work));
        }
        // Runs one turn of each side, the side that goes first changing every turn.
        template <class OurWork, class ReferenceWork>
        void Turn(OurWork&& ours, ReferenceWork&& reference)
        {
            if ((m_turns++ & 1u) == 0)
            {
                Ours(ours);
                Reference(reference);
            }
            else
            {
                Reference(reference);
                Ours(ours);
            }
        }
        // Writes ours_<unit>, reference_<unit> and ratio; unit "us" or "ms".
        void Report(benchmark::State& state, const char* unit = "us") const
        {
            const double scale = std::string(unit) == "ms" ? 1e-3 : 1.0;
            const double ours = MedianOf(m_ours) * scale, reference = MedianOf(m_reference) * scale;
            state.counters[std::string("ours_") + unit] = ours;
            state.counters[std::string("reference_") + unit] = reference;
            state.counters["ratio"] = ours > 0.0 ? reference / ours : 0.0;
        }

    private:
        template <class Work>
        static double Time(Work& work)
        {
            const auto start = std::chrono::steady_clock::now();
            work();
            return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        }

        std::vector<double> m_ours;
        std::vector<double> m_reference;
        unsigned m_turns = 0;
    };
} // namespace bench
