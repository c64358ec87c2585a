// An entry that has no part to give.
#include "FixtureSupport.h"

FIXTURE_EXPORT const plugins::PluginPartDescriptor* PluginPart_empty_Engine()
{
    return nullptr;
}
