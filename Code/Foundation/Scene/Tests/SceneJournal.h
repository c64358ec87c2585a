#pragma once
// A process-wide journal for the plain function hooks of the module and extension tests.

#include <string>
#include <vector>

namespace scenetest
{
    // Where Note writes; null drops the notes.
    inline std::vector<std::string>* g_journal = nullptr;

    inline void Note(const std::string& event)
    {
        if (g_journal != nullptr)
            g_journal->push_back(event);
    }
} // namespace scenetest
