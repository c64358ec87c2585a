// The backend declares what vkd3d's headers lack by hand; a wrong size, offset, value or vtable slot
// would call the wrong method or read the wrong field at run time without any compiler noticing.
#include "DxDeclarationTable.h"

#include <gtest/gtest.h>

TEST(DxDeclarationsMatch, EveryItemAgreesWithTheDirectXHeaders)
{
    dxdecl::Table theirs = dxdecl::DirectXTable();
    dxdecl::Table ours = dxdecl::BackendTable();
    ASSERT_EQ(theirs.size(), ours.size());
    ASSERT_GT(ours.size(), 60u);
    for (std::size_t i = 0; i < ours.size(); ++i)
    {
        ASSERT_EQ(theirs[i].first, ours[i].first);
        EXPECT_EQ(theirs[i].second, ours[i].second) << ours[i].first;
    }
}
