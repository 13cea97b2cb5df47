#include "USBdrv/usb/tests/UsbEngineRig.h"

void CUsbEngineRig::Plug()
{
    if (m_pdo == nullptr) {
        m_pdo = sim::PlugInUsbAudioDevice();
    }
}

NTSTATUS CUsbEngineRig::OpenUnconfigured(uint32_t rate, uint32_t latency, uint32_t bufferNumber)
{
    NTSTATUS status = Init(latency, rate);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_engine.m_streamObjects = 0;
    m_status.bufferNumber = bufferNumber;
    m_status.playbackBits = 24;
    m_status.captureBits = rate == 96000 ? 16 : 24;
    m_engine.m_settings.sampleRate = rate;
    m_engine.m_settings.latency = latency;
    m_engine.m_settings.bufferNumber = bufferNumber;
    for (uint32_t i = 0; i < USB_STREAM_TRANSFERS; ++i) {
        for (uint8_t** slot :
             {&m_engine.m_outTransferBuffers[i], &m_engine.m_inTransferBuffers[i]}) {
            m_transferBuffers.push_back(std::make_unique<CPageBlock>(kTransferBufferBytes));
            *slot = static_cast<uint8_t*>(m_transferBuffers.back()->Data());
        }
    }

    Plug();
    if (m_pdo == nullptr) {
        return STATUS_NO_SUCH_DEVICE;
    }
    m_engine.InitUsbState(m_pdo);
    m_open = true;
    return m_engine.ReadDescriptors();
}

NTSTATUS CUsbEngineRig::Open(uint32_t rate, uint32_t latency, uint32_t bufferNumber)
{
    NTSTATUS status = OpenUnconfigured(rate, latency, bufferNumber);
    if (NT_SUCCESS(status)) {
        status = m_engine.SelectConfiguration();
    }
    if (NT_SUCCESS(status)) {
        status = m_engine.SetSampleRate(rate);
    }
    if (NT_SUCCESS(status)) {
        status = m_engine.SelectZeroBandwidth();
    }
    if (NT_SUCCESS(status)) {
        status = m_engine.ComputeTiming();
    }
    return status;
}

NTSTATUS CUsbEngineRig::Start()
{
    m_engine.ComputeTiming();
    const NTSTATUS status = m_engine.SelectStreamingAlternates();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return m_engine.StartStreams();
}

void CUsbEngineRig::Close()
{
    if (!m_open) {
        return;
    }
    m_open = false;
    m_engine.StopStreams();
    // Without a function driver attached, an unplugged device's object is gone.
    if (sim::UsbAudioDevicePresent()) {
        m_engine.SelectZeroBandwidth();
        m_engine.Unconfigure();
    }
    m_engine.FreeDescriptors();
    m_engine.FreeTransferRequests();
    if (sim::UsbAudioDevicePresent()) {
        sim::UnplugUsbAudioDevice();
    }
}

CUsbEngineRig::~CUsbEngineRig()
{
    Close();
}

LONG CUsbEngineRig::Pending(uint32_t direction)
{
    UsbStream* stream =
        direction == DRVDIR_INPUT ? m_engine.m_inputStream : m_engine.m_outputStream;
    return stream == nullptr ? 0 : PendingTransfers(stream);
}

uint32_t CUsbEngineRig::DeviceQueued(bool capture)
{
    const sim::UsbAudioDeviceState state = sim::UsbAudioDeviceStateNow();
    return capture ? state.pendingCapture : state.pendingPlayback;
}
