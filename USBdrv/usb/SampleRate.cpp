// The two class requests of the sampling frequency: GET_CUR to interface 0
// and SET_CUR to each streaming endpoint. The rate travels as three bytes,
// least significant first.

#include "USBdrv/PoolTags.h"
#include "USBdrv/usb/SampleRates.h"
#include "USBdrv/usb/UsbStream.h"

namespace {

constexpr UCHAR kGetCur = 0x81;
constexpr UCHAR kSetCur = 0x01;
constexpr USHORT kSamplingFrequencyControl = 0x0100;
constexpr ULONG kRateBytes = 3;
constexpr USHORT kRateEndpoints[] = {0x03, 0x82}; // playback, capture

// The request and its data in one non-paged block: the stack reaches the
// data while the caller waits.
struct RateRequest
{
    struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST urb;
    UCHAR data[4];
};

void BuildRateRequest(RateRequest* request, USHORT function, ULONG flags, UCHAR code, USHORT index)
{
    RtlZeroMemory(request, sizeof(*request));
    PURB urb = reinterpret_cast<PURB>(&request->urb);
    UsbBuildVendorRequest(urb, function, sizeof(request->urb), flags, 0, code,
                          kSamplingFrequencyControl, index, request->data, NULL, kRateBytes, NULL);
}

} // namespace

NTSTATUS CUsbCommon::ReadDeviceRate(uint32_t* rate)
{
    auto* request = static_cast<RateRequest*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(RateRequest), POOLTAG_ENGINE));
    if (request == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    BuildRateRequest(request, URB_FUNCTION_CLASS_INTERFACE,
                     USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, kGetCur, 0);
    NTSTATUS status =
        UsbCallSync(this, reinterpret_cast<PURB>(&request->urb), IOCTL_INTERNAL_USB_SUBMIT_URB, 0);

    // The device's answer decides the rate only when it is whole and names
    // a rate the engine can run.
    const UCHAR* bytes = request->data;
    const uint32_t answer =
        bytes[0] | static_cast<uint32_t>(bytes[1]) << 8 | static_cast<uint32_t>(bytes[2]) << 16;
    if (NT_SUCCESS(status) && request->urb.TransferBufferLength == kRateBytes &&
        IsSupportedSampleRate(answer)) {
        *rate = answer;
        status = STATUS_SUCCESS;
    } else {
        status = STATUS_DEVICE_DATA_ERROR;
    }
    ExFreePoolWithTag(request, POOLTAG_ENGINE);
    return status;
}

NTSTATUS CUsbCommon::SetSampleRate(uint32_t rate)
{
    if (!IsSupportedSampleRate(rate)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* request = static_cast<RateRequest*>(ExAllocatePool(NonPagedPool, sizeof(RateRequest)));
    if (request == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    // Both endpoints must take the rate: one left at another rate would
    // stream at the wrong speed.
    NTSTATUS result = STATUS_SUCCESS;
    for (USHORT endpoint : kRateEndpoints) {
        BuildRateRequest(request, URB_FUNCTION_CLASS_ENDPOINT, USBD_TRANSFER_DIRECTION_OUT, kSetCur,
                         endpoint);
        request->data[0] = static_cast<UCHAR>(rate);
        request->data[1] = static_cast<UCHAR>(rate >> 8);
        request->data[2] = static_cast<UCHAR>(rate >> 16);
        const NTSTATUS status = UsbCallSync(this, reinterpret_cast<PURB>(&request->urb),
                                            IOCTL_INTERNAL_USB_SUBMIT_URB, 0);
        if (!NT_SUCCESS(status) && NT_SUCCESS(result)) {
            result = STATUS_DEVICE_DATA_ERROR;
        }
    }
    ExFreePool(request);

    if (NT_SUCCESS(result)) {
        if (m_pDrvStatus != NULL) {
            m_pDrvStatus->sampleRate = rate;
        }
        m_settings.sampleRate = rate;
        ComputeTiming();
    }
    return result;
}
