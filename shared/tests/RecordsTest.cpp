#include <initguid.h>

#include "shared/DrvCommand.h"
#include "shared/DrvControlGuid.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct CtlCodeField
{
    const char* name;
    unsigned shift;
    unsigned bits;
    uint32_t expected;
};

// The Windows I/O control code layout: device type in bits 16-31, access in
// 14-15, function in 2-13, transfer method in 0-1.
TEST(DrvControlIoctl, DecodesToBufferedAnyAccessFunctionOnDeviceType)
{
    const CtlCodeField fields[] = {
        {"device type", 16, 16, 0x2A},
        {"access (FILE_ANY_ACCESS)", 14, 2, 0},
        {"function", 2, 12, 0xEEE},
        {"method (METHOD_BUFFERED)", 0, 2, 0},
    };
    for (const CtlCodeField& f : fields) {
        const uint32_t value = (IOCTL_DRV_CONTROL >> f.shift) & ((1u << f.bits) - 1);
        EXPECT_EQ(value, f.expected) << f.name;
    }
}

std::string FormatGuid(const GUID& g)
{
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// The registry form is what installation files and clients search by; it
// catches a byte of Data4 out of order.
TEST(DrvControlGuid, MatchesTheRegisteredInterfaceClass)
{
    EXPECT_EQ(FormatGuid(GUID_DEVINTERFACE_DRVCONTROL), "{C4FD6E98-D574-4DCE-8566-529540A106DF}");
}

} // namespace
