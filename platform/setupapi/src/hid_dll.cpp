// hid.dll's calls over the HID class's control codes. The preparsed data
// is a heap copy of what the class answers; the ones handed out and not
// yet freed are kept, so that a test that leaks one fails.
#include <hidsdi.h>

#include <base/hid_collection.h>

#include <sim/machine.h>

#include <cstring>
#include <mutex>
#include <set>

namespace {

std::mutex g_lock;
std::set<base::HidPreparsedData*> g_preparsed;

bool CollectionInformation(HANDLE device, base::HidCollectionInformation* information)
{
    DWORD bytes = 0;
    return DeviceIoControl(device, base::kIoctlHidGetCollectionInformation, nullptr, 0, information,
                           sizeof *information, &bytes, nullptr) &&
           bytes == sizeof *information;
}

void FreeLeftPreparsedData()
{
    std::lock_guard<std::mutex> lock(g_lock);
    for (base::HidPreparsedData* data : g_preparsed) {
        delete data;
    }
    g_preparsed.clear();
}

void CollectPreparsedProblems(std::vector<std::string>& problems)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_preparsed.empty()) {
        problems.push_back("hid: " + std::to_string(g_preparsed.size()) +
                           " preparsed data never freed (HidD_FreePreparsedData)");
    }
}

const bool g_partAdded = (sim::AddMachinePart({"hid preparsed data", sim::MachineLayer::Um,
                                               &FreeLeftPreparsedData, &CollectPreparsedProblems}),
                          true);

} // namespace

void NTAPI HidD_GetHidGuid(LPGUID HidGuid)
{
    HidGuid->Data1 = base::kHidInterfaceData1;
    HidGuid->Data2 = base::kHidInterfaceData2;
    HidGuid->Data3 = base::kHidInterfaceData3;
    std::memcpy(HidGuid->Data4, base::kHidInterfaceData4, sizeof HidGuid->Data4);
}

BOOLEAN NTAPI HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes)
{
    base::HidCollectionInformation information{};
    if (!CollectionInformation(HidDeviceObject, &information)) {
        return FALSE;
    }
    Attributes->VendorID = information.vendorId;
    Attributes->ProductID = information.productId;
    Attributes->VersionNumber = information.versionNumber;
    return TRUE;
}

BOOLEAN NTAPI HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData)
{
    base::HidCollectionInformation information{};
    if (!CollectionInformation(HidDeviceObject, &information) ||
        information.descriptorSize != sizeof(base::HidPreparsedData)) {
        return FALSE;
    }
    auto* data = new base::HidPreparsedData{};
    DWORD bytes = 0;
    if (!DeviceIoControl(HidDeviceObject, base::kIoctlHidGetPreparsedData, nullptr, 0, data,
                         sizeof *data, &bytes, nullptr) ||
        bytes != sizeof *data) {
        delete data;
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_preparsed.insert(data);
    }
    *PreparsedData = reinterpret_cast<PHIDP_PREPARSED_DATA>(data);
    return TRUE;
}

BOOLEAN NTAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData)
{
    auto* data = reinterpret_cast<base::HidPreparsedData*>(PreparsedData);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (g_preparsed.erase(data) == 0) {
            return FALSE;
        }
    }
    delete data;
    return TRUE;
}

NTSTATUS NTAPI HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities)
{
    auto* data = reinterpret_cast<base::HidPreparsedData*>(PreparsedData);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (g_preparsed.count(data) == 0 || data->magic != base::kHidPreparsedMagic) {
            return HIDP_STATUS_INVALID_PREPARSED_DATA;
        }
    }
    *Capabilities = HIDP_CAPS{};
    Capabilities->Usage = data->usage;
    Capabilities->UsagePage = data->usagePage;
    Capabilities->InputReportByteLength = data->inputReportByteLength;
    Capabilities->OutputReportByteLength = data->outputReportByteLength;
    Capabilities->FeatureReportByteLength = data->featureReportByteLength;
    Capabilities->NumberLinkCollectionNodes = data->linkCollectionNodes;
    Capabilities->NumberInputValueCaps = data->inputValueCaps;
    Capabilities->NumberInputDataIndices = data->inputValueCaps;
    Capabilities->NumberOutputValueCaps = data->outputValueCaps;
    Capabilities->NumberOutputDataIndices = data->outputValueCaps;
    Capabilities->NumberFeatureValueCaps = data->featureValueCaps;
    Capabilities->NumberFeatureDataIndices = data->featureValueCaps;
    return HIDP_STATUS_SUCCESS;
}
