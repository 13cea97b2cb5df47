// The streaming side of the driver object: buffers in the audio memory the
// USB device driver maps into the process, start and stop, the sample
// position, and the buffer-switch thread.

#include "asio/AsioDirectSound.h"

#include "asio/DeviceGlue.h"
#include "shared/DrvClientKind.h"

HANDLE g_hSwitchThread = nullptr;

namespace {

constexpr uint32_t kHalves = 2;
constexpr double kTwoTo32 = 4294967296.0;
constexpr uint32_t kTimeCodeOffsetSeconds = 600; // ten minutes

int32_t Message(ASIOCallbacks* callbacks, int32_t selector)
{
    if (callbacks == nullptr || callbacks->asioMessage == nullptr) {
        return 0;
    }
    return callbacks->asioMessage(selector, 0, nullptr, nullptr);
}

ASIOSamples SplitSamples(uint64_t value)
{
    return ASIOSamples{static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value)};
}

} // namespace

void AsioDirectSound::ClearRegisteredHalves(int32_t inputs, int32_t outputs)
{
    for (int32_t i = 0; i < inputs; ++i) {
        for (uint32_t half = 0; half < kHalves; ++half) {
            DrvSetChannelBuffer(DRVDIR_INPUT, m_inputChannels[i], half, 0);
        }
    }
    for (int32_t i = 0; i < outputs; ++i) {
        for (uint32_t half = 0; half < kHalves; ++half) {
            DrvSetChannelBuffer(DRVDIR_OUTPUT, m_outputChannels[i], half, 0);
        }
    }
}

void AsioDirectSound::FreeAudioMemory()
{
    if (m_audioMemory != 0) {
        uint64_t none = 0;
        DrvAllocAsioMemory(&none, 0);
        m_audioMemory = 0;
    }
}

ASIOError AsioDirectSound::createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels,
                                         int32_t bufferSize, ASIOCallbacks* callbacks)
{
    if (m_initialized == 0) {
        return ASE_NotPresent;
    }
    // Buffers laid out for one size and filled at another would overrun.
    if (bufferSize != DrvGetBufferSize() || bufferSize != g_driverBufferSize) {
        return ASE_InvalidMode;
    }
    const uint64_t entryBytes = 2 * sizeof(int32_t) * static_cast<uint64_t>(bufferSize);
    const uint64_t memoryBytes =
        static_cast<uint64_t>(ASIO_MEMORY_PER_DEVICE) * static_cast<uint64_t>(DrvGetDeviceCount());
    if (bufferInfos == nullptr || numChannels <= 0 || numChannels > m_numInputs + m_numOutputs ||
        entryBytes * static_cast<uint64_t>(numChannels) > memoryBytes) {
        return ASE_InvalidParameter;
    }
    // Created again: the earlier buffers and channels go first.
    if (m_buffersCreated != 0) {
        disposeBuffers();
    }
    m_bufferFrames = bufferSize;
    m_buffersCreated = 0;
    m_activeInputs = 0;
    m_activeOutputs = 0;

    m_audioMemory = 0;
    if (!DrvAllocAsioMemory(&m_audioMemory, ASIO_MEMORY_PER_DEVICE) || m_audioMemory == 0) {
        m_audioMemory = 0;
        return ASE_NoMemory;
    }
    for (int32_t i = 0; i < numChannels; ++i) {
        ASIOBufferInfo& entry = bufferInfos[i];
        const bool input = entry.isInput != 0;
        const int32_t offered = input ? m_numInputs : m_numOutputs;
        int32_t& active = input ? m_activeInputs : m_activeOutputs;
        // A channel listed twice shows as one channel too many.
        if (entry.channelNum < 0 || entry.channelNum >= offered || active >= offered ||
            active >= ASIO_MAX_CHANNELS) {
            ClearRegisteredHalves(m_activeInputs, m_activeOutputs);
            FreeAudioMemory();
            m_activeInputs = 0;
            m_activeOutputs = 0;
            return ASE_InvalidParameter;
        }
        (input ? m_inputChannels : m_outputChannels)[active] = entry.channelNum;
        ++active;
        const uint64_t half0 = m_audioMemory + entryBytes * static_cast<uint64_t>(i);
        const uint64_t half1 = half0 + sizeof(int32_t) * static_cast<uint64_t>(m_bufferFrames);
        entry.buffers[0] = reinterpret_cast<void*>(static_cast<uintptr_t>(half0));
        entry.buffers[1] = reinterpret_cast<void*>(static_cast<uintptr_t>(half1));
        const uint32_t direction = input ? DRVDIR_INPUT : DRVDIR_OUTPUT;
        DrvSetChannelBuffer(direction, entry.channelNum, 0, half0);
        DrvSetChannelBuffer(direction, entry.channelNum, 1, half1);
    }

    m_callbacks = callbacks;
    Message(m_callbacks, kAsioEngineVersion);
    m_asioTime = ASIOTime();
    m_asioTime.timeInfo.speed = 1.0;
    m_asioTime.timeInfo.sampleRate = m_sampleRate;
    m_asioTime.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
    m_asioTime.timeCode.speed = 1.0;
    m_asioTime.timeCode.flags = kTcValid | kTcRunning;
    m_timeInfoMode = Message(m_callbacks, kAsioSupportsTimeInfo) != 0 ? 1 : 0;
    m_buffersCreated = 1;
    return ASE_OK;
}

ASIOError AsioDirectSound::disposeBuffers()
{
    // The thread ends before the callbacks and the buffers are let go.
    if (m_started != 0) {
        stop();
    }
    m_callbacks = nullptr;
    if (m_initialized == 0) {
        return ASE_NotPresent;
    }
    if (m_buffersCreated == 0) {
        return ASE_InvalidMode;
    }
    ClearRegisteredHalves(m_activeInputs, m_activeOutputs);
    FreeAudioMemory();
    m_buffersCreated = 0;
    return ASE_OK;
}

ASIOError AsioDirectSound::start()
{
    if (m_callbacks == nullptr) {
        return ASE_NotPresent;
    }
    if (m_started != 0) {
        return ASE_OK;
    }
    m_samplePosition = 0;
    m_currentHalf = 0;
    m_switchTime = ASIOTimeStamp();
    m_startEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Started before the thread exists, so that a period that comes at once
    // finds the driver running.
    m_started = 1;
    g_hSwitchThread = DrvStartSwitchThread(&AsioSwitchThreadProc);
    if (g_hSwitchThread == nullptr) {
        m_started = 0;
    } else if (m_startEvent != nullptr) {
        WaitForSingleObject(m_startEvent, INFINITE);
    }
    if (m_startEvent != nullptr) {
        CloseHandle(m_startEvent);
        m_startEvent = nullptr;
    }
    DrvStartChannels(true, m_activeInputs, m_inputChannels, m_activeOutputs, m_outputChannels);
    return ASE_OK;
}

ASIOError AsioDirectSound::stop()
{
    m_started = 0;
    DrvStartChannels(false, m_activeInputs, m_inputChannels, m_activeOutputs, m_outputChannels);
    if (g_hSwitchThread != nullptr) {
        DrvStopSwitchThread(g_hSwitchThread);
        g_hSwitchThread = nullptr;
    }
    return ASE_OK;
}

ASIOError AsioDirectSound::getSamplePosition(ASIOSamples* samplePosition, ASIOTimeStamp* timeStamp)
{
    *timeStamp = m_switchTime;
    const double position = m_samplePosition;
    if (position >= kTwoTo32) {
        const double high = static_cast<double>(static_cast<uint32_t>(position / kTwoTo32));
        *samplePosition = ASIOSamples{static_cast<uint32_t>(high),
                                      static_cast<uint32_t>(position - high * kTwoTo32)};
    } else {
        *samplePosition = ASIOSamples{0, static_cast<uint32_t>(position)};
    }
    return ASE_OK;
}

ASIOError AsioDirectSound::outputReady()
{
    m_outputReadyCalled = true;
    DrvOutputReady(static_cast<uint32_t>(m_currentHalf), static_cast<uint32_t>(m_started.load()));
    return ASE_OK;
}

void AsioDirectSound::SendBufferSwitchTimeInfo(ASIOBool directProcess)
{
    AsioTimeInfo& info = m_asioTime.timeInfo;
    getSamplePosition(&info.samplePosition, &info.systemTime);
    if (m_timeCodeRead != 0) {
        // The position shifted by ten minutes of samples.
        const uint64_t position =
            (static_cast<uint64_t>(info.samplePosition.hi) << 32) | info.samplePosition.lo;
        const uint64_t offset =
            static_cast<uint64_t>(kTimeCodeOffsetSeconds) * static_cast<uint64_t>(m_sampleRate);
        m_asioTime.timeCode.timeCodeSamples = SplitSamples(position + offset);
    }
    m_callbacks->bufferSwitchTimeInfo(&m_asioTime, m_currentHalf, directProcess);
    info.flags &= ~(kSampleRateChanged | kClockSourceChanged);
}

bool AsioDirectSound::RunSwitch()
{
    ASIOCallbacks* callbacks = m_callbacks;
    if (callbacks != nullptr) {
        // The half the driver's period filled, also after a restart.
        m_currentHalf = static_cast<int32_t>(DrvGetCurrentHalf());
        GetSystemTimeNs(&m_switchTime);
        m_samplePosition += m_bufferFrames;
        m_outputReadyCalled = false;
        if (m_timeInfoMode != 0 && callbacks->bufferSwitchTimeInfo != nullptr) {
            SendBufferSwitchTimeInfo(ASIOTrue);
        } else if (callbacks->bufferSwitch != nullptr) {
            callbacks->bufferSwitch(m_currentHalf, ASIOTrue);
        }
        // A host that does not report its output ready still has it played.
        if (!m_outputReadyCalled.exchange(false) && m_started != 0) {
            DrvOutputReady(static_cast<uint32_t>(m_currentHalf), 1);
        }
    }
    if (m_started == 0 || DrvSwitchThreadStopping()) {
        return false;
    }
    DrvClearStatusFlag();
    if (m_sampleRate != static_cast<double>(DrvGetSampleRate()) && callbacks != nullptr) {
        Message(callbacks, kAsioResetRequest);
    }
    const int32_t size = DrvGetBufferSize();
    const bool changed = size != g_driverBufferSize || DrvGetBufferNumber() != g_driverBufferNumber;
    if (changed && callbacks != nullptr) {
        Message(callbacks, kAsioResetRequest);
        Message(callbacks, kAsioLatenciesChanged);
        Message(callbacks, kAsioBufferSizeChange);
        Message(callbacks, kAsioResyncRequest);
    }
    return true;
}

DWORD WINAPI AsioSwitchThreadProc(LPVOID switchEvent)
{
    AsioDirectSound* driver = g_pAsioDriver;
    if (driver != nullptr && driver->m_startEvent != nullptr) {
        SetEvent(driver->m_startEvent);
    }
    for (;;) {
        WaitForSingleObject(static_cast<HANDLE>(switchEvent), INFINITE);
        driver = g_pAsioDriver;
        if (driver == nullptr || driver->m_started == 0 || DrvSwitchThreadStopping()) {
            return 0;
        }
        if (!driver->RunSwitch()) {
            return 0;
        }
    }
}
