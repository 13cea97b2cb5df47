// Short items only (long items are skipped): Usage Page, Report Size,
// Report ID and Report Count among the globals, Usage among the locals,
// Input, Output, Feature, Collection and End Collection among the main
// items. Each report ID has its own bit count per kind.
#include "hid_report_descriptor.h"

#include <algorithm>
#include <map>
#include <utility>

namespace usb {
namespace {

enum ItemType : UCHAR
{
    kMain = 0,
    kGlobal = 1,
    kLocal = 2,
};

constexpr UCHAR kMainInput = 0x8;
constexpr UCHAR kMainOutput = 0x9;
constexpr UCHAR kMainCollection = 0xA;
constexpr UCHAR kMainFeature = 0xB;
constexpr UCHAR kGlobalUsagePage = 0x0;
constexpr UCHAR kGlobalReportSize = 0x7;
constexpr UCHAR kGlobalReportId = 0x8;
constexpr UCHAR kGlobalReportCount = 0x9;
constexpr UCHAR kLocalUsage = 0x0;
constexpr UCHAR kLongItem = 0xFE;

USHORT ByteLength(const std::map<UCHAR, ULONG>& bits)
{
    ULONG longest = 0;
    for (const auto& [id, count] : bits) {
        longest = std::max(longest, count);
    }
    return bits.empty() ? 0 : static_cast<USHORT>((longest + 7) / 8 + 1);
}

} // namespace

base::HidPreparsedData ParseHidReportDescriptor(const std::vector<UCHAR>& descriptor)
{
    base::HidPreparsedData data{};
    data.magic = base::kHidPreparsedMagic;
    std::map<UCHAR, ULONG> bits[3]; // input, output, feature; by report ID
    ULONG reportSize = 0;
    ULONG reportCount = 0;
    UCHAR reportId = 0;
    ULONG usagePage = 0;
    ULONG usage = 0;
    bool applicationSeen = false;
    for (size_t at = 0; at < descriptor.size();) {
        const UCHAR prefix = descriptor[at];
        if (prefix == kLongItem) {
            at += 3 + (at + 1 < descriptor.size() ? descriptor[at + 1] : 0);
            continue;
        }
        const size_t size = (prefix & 3) == 3 ? 4 : prefix & 3;
        ULONG value = 0;
        for (size_t i = 0; i < size && at + 1 + i < descriptor.size(); ++i) {
            value |= ULONG(descriptor[at + 1 + i]) << (8 * i);
        }
        const UCHAR type = (prefix >> 2) & 3;
        const UCHAR tag = prefix >> 4;
        at += 1 + size;
        if (type == kGlobal) {
            if (tag == kGlobalUsagePage) {
                usagePage = value;
            } else if (tag == kGlobalReportSize) {
                reportSize = value;
            } else if (tag == kGlobalReportId) {
                reportId = static_cast<UCHAR>(value);
            } else if (tag == kGlobalReportCount) {
                reportCount = value;
            }
        } else if (type == kLocal && tag == kLocalUsage) {
            usage = value;
        } else if (type == kMain) {
            const int kind = tag == kMainInput     ? 0
                             : tag == kMainOutput  ? 1
                             : tag == kMainFeature ? 2
                                                   : -1;
            if (kind >= 0) {
                bits[kind][reportId] += reportSize * reportCount;
                ++(kind == 0   ? data.inputValueCaps
                   : kind == 1 ? data.outputValueCaps
                               : data.featureValueCaps);
            } else if (tag == kMainCollection) {
                ++data.linkCollectionNodes;
                if (!applicationSeen) {
                    applicationSeen = true;
                    data.usage = static_cast<USHORT>(usage);
                    data.usagePage = static_cast<USHORT>(usagePage);
                }
            }
            usage = 0; // locals end with each main item
        }
    }
    data.inputReportByteLength = ByteLength(bits[0]);
    data.outputReportByteLength = ByteLength(bits[1]);
    data.featureReportByteLength = ByteLength(bits[2]);
    return data;
}

std::vector<UCHAR> VendorHidReportDescriptor(USHORT inputBytes, USHORT outputBytes)
{
    std::vector<UCHAR> d = {
        0x06, 0x00, 0xFF, // usage page: vendor defined
        0x09, 0x01,       // usage 1
        0xA1, 0x01,       // collection: application
        0x15, 0x00,       // logical minimum 0
        0x26, 0xFF, 0x00, // logical maximum 255
        0x75, 0x08,       // report size: 8 bits
    };
    const auto report = [&d](USHORT bytes, UCHAR main) {
        if (bytes < 2) {
            return;
        }
        const USHORT count = bytes - 1; // without the report ID byte
        d.insert(d.end(), {0x96, static_cast<UCHAR>(count & 0xFF), static_cast<UCHAR>(count >> 8),
                           0x09, 0x01, main, 0x02});
    };
    report(inputBytes, 0x81);
    report(outputBytes, 0x91);
    d.push_back(0xC0); // end collection
    return d;
}

} // namespace usb
