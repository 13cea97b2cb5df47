#include <guiddef.h>

// Declared only: the definition comes from the probe's unit (INITGUID there).
DEFINE_GUID(GUID_PROBE_INTERFACE, 0x1f0e2d3c, 0x4b5a, 0x6978, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2,
            0xe1, 0xf0);

#include <initguid.h>

// Defined here too: GUID definitions may repeat across units.
DEFINE_GUID(GUID_PROBE_INTERFACE, 0x1f0e2d3c, 0x4b5a, 0x6978, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2,
            0xe1, 0xf0);
DEFINE_GUID(GUID_TEST_OTHER, 0x1f0e2d3c, 0x4b5a, 0x6978, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1,
            0xf1);

#include <gtest/gtest.h>

namespace {

TEST(Guid, DefinitionHoldsTheFieldsInOrder)
{
    EXPECT_EQ(GUID_PROBE_INTERFACE.Data1, 0x1f0e2d3cu);
    EXPECT_EQ(GUID_PROBE_INTERFACE.Data2, 0x4b5a);
    EXPECT_EQ(GUID_PROBE_INTERFACE.Data3, 0x6978);
    EXPECT_EQ(GUID_PROBE_INTERFACE.Data4[0], 0x87);
    EXPECT_EQ(GUID_PROBE_INTERFACE.Data4[7], 0xf0);
}

TEST(Guid, ComparesAllSixteenBytes)
{
    GUID copy = GUID_PROBE_INTERFACE;
    EXPECT_TRUE(IsEqualGUID(copy, GUID_PROBE_INTERFACE));
    EXPECT_TRUE(copy == GUID_PROBE_INTERFACE);
    EXPECT_TRUE(GUID_TEST_OTHER != GUID_PROBE_INTERFACE); // differs in the last byte only
}

} // namespace
