// The engine's settings block: its defaults, the repair of a restored
// block, the registry value it persists in, and the apply of a block the
// panel sends.

#include "USBdrv/PoolTags.h"
#include "USBdrv/engine/UsbCommon.h"
#include "USBdrv/usb/SampleRates.h"

namespace {

constexpr uint32_t DRV_VERSION_MAJOR = 1;
constexpr uint32_t DRV_VERSION_MINOR = 3;
constexpr uint32_t kValueNameChars = 26;
constexpr ULONG kSettingsKeyType = PLUGPLAY_REGKEY_DRIVER | PLUGPLAY_REGKEY_CURRENT_HWPROFILE;
constexpr ULONG kValueHeaderBytes = FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data);

// "%ls%d%d" of "Mixerq57mz" and the driver's version.
class CSettingsValueName
{
public:
    CSettingsValueName()
    {
        uint32_t length = 0;
        for (const wchar_t* c = L"Mixerq57mz"; *c != L'\0'; ++c) {
            m_chars[length++] = *c;
        }
        length = AppendNumber(length, DRV_VERSION_MAJOR);
        length = AppendNumber(length, DRV_VERSION_MINOR);
        m_chars[length] = L'\0';
        RtlInitUnicodeString(&m_name, m_chars);
    }

    PUNICODE_STRING Name() { return &m_name; }

private:
    uint32_t AppendNumber(uint32_t length, uint32_t value)
    {
        wchar_t digits[10];
        uint32_t count = 0;
        do {
            digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0 && length + 1 < kValueNameChars) {
            m_chars[length++] = digits[--count];
        }
        return length;
    }

    WCHAR m_chars[kValueNameChars];
    UNICODE_STRING m_name;
};

// The driver key of the device for the current hardware profile.
NTSTATUS OpenSettingsKey(PDEVICE_OBJECT physicalDevice, ACCESS_MASK access, HANDLE* key)
{
    *key = nullptr;
    return IoOpenDeviceRegistryKey(physicalDevice, kSettingsKeyType, access, key);
}

bool InRange(uint32_t value, uint32_t lowest, uint32_t highest)
{
    return value >= lowest && value <= highest;
}

} // namespace

void CUsbCommon::DefaultSettings(DrvSetBlock* block)
{
    RtlZeroMemory(block, sizeof(*block));
    block->sampleRate = DRV_SAMPLE_RATE_DEFAULT;
    block->latency = DRV_LATENCY_DEFAULT;
    block->bufferNumber = DRV_BUFFER_NUMBER_DEFAULT;
    for (StripState& strip : block->endpointStrips) {
        strip.mute = 1;
    }
}

void CUsbCommon::RestoreCheck(DrvSetBlock* block)
{
    CheckLinks(block);
    if (!IsSupportedSampleRate(block->sampleRate)) {
        block->sampleRate = DRV_SAMPLE_RATE_DEFAULT;
    }
    // Out of range means damaged: the largest buffer is the safe guess.
    if (!InRange(block->latency, DRV_LATENCY_MIN, DRV_LATENCY_MAX)) {
        block->latency = DRV_LATENCY_MAX;
    }
    if (!InRange(block->bufferNumber, DRV_BUFFER_NUMBER_MIN, DRV_BUFFER_NUMBER_MAX)) {
        block->bufferNumber = DRV_BUFFER_NUMBER_DEFAULT;
    }

    m_latency = block->latency;
    m_preRollLimit = AsioPreRollLimit(block->sampleRate, m_latency);
    m_captureBits = block->sampleRate == 96000 ? 16 : 24;
    m_playbackBits = 24;

    m_pDrvStatus->sampleRate = block->sampleRate;
    m_pDrvStatus->latency = m_latency;
    m_pDrvStatus->captureBits = m_captureBits;
    m_pDrvStatus->playbackBits = m_playbackBits;
    m_pDrvStatus->asioHalf = 0;
    m_pDrvStatus->periodCounter = 0;
    m_pDrvStatus->bufferNumber = block->bufferNumber;
}

NTSTATUS CUsbCommon::LoadSettings(DrvSetBlock* block, uint32_t length)
{
    PAGED_CODE();
    HANDLE key;
    NTSTATUS status = OpenSettingsKey(m_pPhysicalDevice, KEY_READ, &key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    CSettingsValueName valueName;

    // Room for one byte more than the block, so a longer value shows.
    const ULONG bufferBytes = kValueHeaderBytes + length + 1;
    auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(
        ExAllocatePoolWithTag(PagedPool, bufferBytes, POOLTAG_ENGINE));
    if (info == nullptr) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
        ULONG resultBytes = 0;
        status = ZwQueryValueKey(key, valueName.Name(), KeyValuePartialInformation, info,
                                 bufferBytes, &resultBytes);
        if (status == STATUS_BUFFER_OVERFLOW || (NT_SUCCESS(status) && info->DataLength > length)) {
            status = STATUS_BUFFER_TOO_SMALL;
        } else if (NT_SUCCESS(status) && (info->Type != REG_BINARY || info->DataLength != length)) {
            // Only the block as the engine writes it; anything else is not ours.
            status = STATUS_OBJECT_TYPE_MISMATCH;
        }
        if (NT_SUCCESS(status)) {
            RtlCopyMemory(block, info->Data, length);
        }
        ExFreePoolWithTag(info, POOLTAG_ENGINE);
    }
    ZwClose(key);
    return status;
}

NTSTATUS CUsbCommon::SaveSettings(const DrvSetBlock* block, uint32_t length)
{
    PAGED_CODE();
    HANDLE key;
    NTSTATUS status = OpenSettingsKey(m_pPhysicalDevice, KEY_WRITE, &key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    CSettingsValueName valueName;
    status = ZwSetValueKey(key, valueName.Name(), 0, REG_BINARY, const_cast<DrvSetBlock*>(block),
                           length);
    ZwClose(key);
    return status;
}

const DrvSetBlock* CUsbCommon::GetSettings()
{
    m_settings.revisionLetter = m_revision[0];
    m_settings.firmwareMajor = m_revision[1];
    m_settings.firmwareMinor = m_revision[2];
    return &m_settings;
}

const DrvSetBlock* CUsbCommon::GetThreadSettings()
{
    GetSettings();
    return &m_threadSettings;
}

void CUsbCommon::ApplySettings(DrvSetBlock* block)
{
    LockStreams();
    CheckLinks(block);
    if (block->bufferNumber != m_settings.bufferNumber &&
        !NT_SUCCESS(SetBufferNumber(block->bufferNumber))) {
        block->bufferNumber = m_settings.bufferNumber;
    }
    if (block->sampleRate != m_settings.sampleRate &&
        !NT_SUCCESS(ChangeRate(block->sampleRate, m_nonPcm))) {
        block->sampleRate = m_settings.sampleRate;
    }
    // The block's latency is only stored; m_latency stays in force.
    RtlCopyMemory(&m_settings, block, sizeof(m_settings));
    SaveSettings(&m_settings, sizeof(m_settings));
    UpdateInputSources(&m_settings);
    UnlockStreams();
}

void CUsbCommon::ClearPeaks()
{
    ClearPeakBytes();
}

uint32_t CUsbCommon::GetLatency() const
{
    return m_pDrvStatus == nullptr ? DRV_LATENCY_DEFAULT : m_latency;
}

uint32_t CUsbCommon::GetSampleRate(uint32_t fallback) const
{
    return m_pDrvStatus == nullptr ? fallback : m_settings.sampleRate;
}

void CUsbCommon::MidiPortOpen(uint32_t input, uint32_t open)
{
    if (input == 0) {
        m_midiOutOpens += open != 0 ? 1 : -1;
        return;
    }
    if (open != 0) {
        if (m_midiInOpens <= 0) {
            m_midiInOpens = 0;
            CRingBuffer::Flush(&m_midiInRing);
        }
        ++m_midiInOpens;
        return;
    }
    if (--m_midiInOpens <= 0) {
        m_midiInOpens = 0;
        CRingBuffer::Flush(&m_midiInRing);
    }
}

uint32_t CUsbCommon::MidiOutByte(uint8_t value)
{
    return CRingBuffer::Write(&m_midiOutRing, &value, 1) == 1 ? 1 : 0;
}

int32_t CUsbCommon::MidiInByte()
{
    uint8_t value = 0;
    return CRingBuffer::Read(&m_midiInRing, &value, 1) == 1 ? value : -1;
}
