// The driver object's creation and release, init, and every setting and
// query of IASIO.

#include "asio/AsioDirectSound.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "asio/DeviceGlue.h"
#include "shared/AsioLatency.h"

const CLSID CLSID_AsioDirectSound = {
    0x477FBF12, 0x000D, 0x4FFC, {0x9F, 0xFF, 0x07, 0x15, 0x40, 0xFC, 0xC5, 0xCC}};

std::atomic<AsioDirectSound*> g_pAsioDriver{nullptr};
int32_t g_driverBufferSize = 0;
int32_t g_driverBufferNumber = 0;

namespace {

constexpr double kSampleRates[] = {44100.0, 48000.0, 96000.0};
constexpr char kOpenFails[] = "ASIO Open Fails";
constexpr char kClockName[] = "q57mz";

bool OfferedRate(double rate)
{
    for (double offered : kSampleRates) {
        if (rate == offered) {
            return true;
        }
    }
    return false;
}

} // namespace

CUnknown* CreateAsioDirectSound(IUnknown* outer, HRESULT*)
{
    return new (std::nothrow) AsioDirectSound(outer);
}

AsioDirectSound::AsioDirectSound(IUnknown* outer)
    : CUnknown(L"AsioDirectSound", outer, nullptr), m_initialized(0), m_buffersCreated(0),
      m_started(0), m_callbacks(nullptr), m_asioTime(), m_switchTime(), m_samplePosition(0),
      m_sampleRate(44100.0), m_activeInputs(0), m_activeOutputs(0), m_numInputs(0), m_numOutputs(0),
      m_inputChannels(), m_outputChannels(), m_bufferFrames(g_driverBufferSize),
      m_inputLatency(g_driverBufferSize), m_outputLatency(g_driverBufferSize), m_currentHalf(0),
      m_timeInfoMode(0), m_timeCodeRead(0), m_errorText(), m_audioMemory(0), m_startEvent(nullptr),
      m_outputReadyCalled(0)
{
    OutputDebugStringA("AsioDirectSound 32 Bit\n");
    OutputDebugStringA("AsioDirectSound 64 Bit\n");
    strcpy(m_errorText, ASIO_DRIVER_NAME);
    // The process has one driver object: a later one leaves the first in place.
    AsioDirectSound* none = nullptr;
    g_pAsioDriver.compare_exchange_strong(none, this);
}

AsioDirectSound::~AsioDirectSound()
{
    if (m_initialized != 0) {
        if (m_started != 0) {
            stop();
        }
        if (m_buffersCreated != 0) {
            disposeBuffers();
        }
        DrvClose();
        m_initialized = 0;
    }
    AsioDirectSound* self = this;
    g_pAsioDriver.compare_exchange_strong(self, nullptr);
}

HRESULT AsioDirectSound::QueryInterface(REFIID iid, void** result)
{
    return GetOwner()->QueryInterface(iid, result);
}

ULONG AsioDirectSound::AddRef()
{
    return GetOwner()->AddRef();
}

ULONG AsioDirectSound::Release()
{
    return GetOwner()->Release();
}

HRESULT AsioDirectSound::NonDelegatingQueryInterface(REFIID iid, void** result)
{
    if (result != nullptr && IsEqualIID(iid, CLSID_AsioDirectSound)) {
        *result = static_cast<IASIO*>(this);
        NonDelegatingAddRef();
        return S_OK;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, result);
}

void AsioDirectSound::ReadDriverValues()
{
    g_driverBufferSize = DrvGetBufferSize();
    g_driverBufferNumber = DrvGetBufferNumber();
    m_bufferFrames = g_driverBufferSize;
    NoteSampleRate(static_cast<double>(DrvGetSampleRate()));
    const int32_t channels = static_cast<int32_t>(ASIO_CHANNELS_PER_DEVICE) * DrvGetDeviceCount();
    m_numInputs = static_cast<int16_t>(channels);
    m_numOutputs = static_cast<int16_t>(channels);
}

// The rate in force, with the latencies that follow from it; the time
// info tells a time-info host at its next switch that it changed.
void AsioDirectSound::NoteSampleRate(double rate)
{
    if (rate != m_sampleRate) {
        m_asioTime.timeInfo.flags |= kSampleRateChanged;
    }
    m_sampleRate = rate;
    m_asioTime.timeInfo.sampleRate = rate;
    const AsioLatencies latencies =
        AsioLoopLatencies(static_cast<uint32_t>(rate), static_cast<uint32_t>(g_driverBufferSize),
                          static_cast<uint32_t>(g_driverBufferNumber));
    m_inputLatency = static_cast<int32_t>(latencies.input);
    m_outputLatency = static_cast<int32_t>(latencies.output);
}

ASIOBool AsioDirectSound::init(void*)
{
    // Another driver object of this process holds the devices.
    AsioDirectSound* holder = nullptr;
    const bool mine = g_pAsioDriver.compare_exchange_strong(holder, this) || holder == this;
    if (mine && m_initialized != 0) {
        // Initialised again: everything starts over on the open devices.
        if (m_started != 0) {
            stop();
        }
        if (m_buffersCreated != 0) {
            disposeBuffers();
        }
        ReadDriverValues();
        return ASIOTrue;
    }
    if (!mine || !DrvOpen()) {
        m_initialized = 0;
        strcpy(m_errorText, ASIO_DRIVER_NAME);
        strcat(m_errorText, kOpenFails);
        return ASIOFalse;
    }
    m_initialized = 1;
    ReadDriverValues();
    return ASIOTrue;
}

void AsioDirectSound::getDriverName(char* name)
{
    strcpy(name, ASIO_DRIVER_NAME);
}

int32_t AsioDirectSound::getDriverVersion()
{
    return 2;
}

void AsioDirectSound::getErrorMessage(char* string)
{
    strcpy(string, m_errorText);
}

ASIOError AsioDirectSound::getChannels(int32_t* numInputChannels, int32_t* numOutputChannels)
{
    if (m_initialized == 0) {
        return ASE_NotPresent;
    }
    const int32_t channels = static_cast<int32_t>(ASIO_CHANNELS_PER_DEVICE) * DrvGetDeviceCount();
    m_numInputs = static_cast<int16_t>(channels);
    m_numOutputs = static_cast<int16_t>(channels);
    *numInputChannels = m_numInputs;
    *numOutputChannels = m_numOutputs;
    return ASE_OK;
}

ASIOError AsioDirectSound::getLatencies(int32_t* inputLatency, int32_t* outputLatency)
{
    if (m_initialized == 0) {
        return ASE_NotPresent;
    }
    *inputLatency = m_inputLatency;
    *outputLatency = m_outputLatency;
    return ASE_OK;
}

ASIOError AsioDirectSound::getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                         int32_t* granularity)
{
    if (m_initialized == 0) {
        return ASE_NotPresent;
    }
    *minSize = g_driverBufferSize;
    *maxSize = g_driverBufferSize;
    *preferredSize = g_driverBufferSize;
    *granularity = 0;
    return ASE_OK;
}

ASIOError AsioDirectSound::canSampleRate(ASIOSampleRate sampleRate)
{
    if (m_initialized == 0) {
        return ASE_NotPresent;
    }
    return OfferedRate(sampleRate) ? ASE_OK : ASE_NoClock;
}

ASIOError AsioDirectSound::getSampleRate(ASIOSampleRate* sampleRate)
{
    if (m_initialized == 0) {
        return ASE_NotPresent;
    }
    NoteSampleRate(static_cast<double>(DrvGetSampleRate()));
    *sampleRate = m_sampleRate;
    return ASE_OK;
}

ASIOError AsioDirectSound::setSampleRate(ASIOSampleRate sampleRate)
{
    if (m_initialized == 0) {
        return ASE_NotPresent;
    }
    if (!OfferedRate(sampleRate)) {
        return ASE_NoClock;
    }
    if (sampleRate == m_sampleRate) {
        return ASE_OK;
    }
    DrvSetSampleRate(static_cast<uint32_t>(sampleRate));
    const int32_t inputLatency = m_inputLatency;
    const int32_t outputLatency = m_outputLatency;
    NoteSampleRate(sampleRate);
    if (m_callbacks != nullptr && m_callbacks->sampleRateDidChange != nullptr) {
        m_callbacks->sampleRateDidChange(sampleRate);
    }
    // The pre-roll and the transfers are counted in frames of the new rate.
    if ((inputLatency != m_inputLatency || outputLatency != m_outputLatency) &&
        m_callbacks != nullptr && m_callbacks->asioMessage != nullptr) {
        m_callbacks->asioMessage(kAsioLatenciesChanged, 0, nullptr, nullptr);
    }
    return ASE_OK;
}

ASIOError AsioDirectSound::getClockSources(ASIOClockSource* clocks, int32_t* numSources)
{
    clocks[0].index = 0;
    clocks[0].associatedChannel = -1;
    clocks[0].associatedGroup = -1;
    clocks[0].isCurrentSource = ASIOTrue;
    strcpy(clocks[0].name, kClockName);
    *numSources = 1;
    return ASE_OK;
}

ASIOError AsioDirectSound::setClockSource(int32_t reference)
{
    if (reference != 0) {
        return ASE_NotPresent;
    }
    m_asioTime.timeInfo.flags |= kClockSourceChanged;
    return ASE_OK;
}

ASIOError AsioDirectSound::getChannelInfo(ASIOChannelInfo* info)
{
    if (m_initialized == 0) {
        return ASE_NotPresent;
    }
    if (info->channel < 0) {
        return ASE_InvalidParameter;
    }
    info->isActive = ASIOTrue;
    info->channelGroup = 0;
    info->type = ASIOSTInt32LSB;
    const int32_t offered = info->isInput != 0 ? m_numInputs : m_numOutputs;
    if (info->channel >= offered) {
        return ASE_InvalidParameter;
    }
    // Stereo pairs counted from 1.
    const int32_t c = info->channel;
    const bool left = c % 2 == 0;
    const char* format = info->isInput != 0 ? (left ? "In %s %d/%d:L" : "In %s %d/%d:R")
                                            : (left ? "Out %s %d/%d:L" : "Out %s %d/%d:R");
    snprintf(info->name, sizeof(info->name), format, kClockName, left ? c + 1 : c,
             left ? c + 2 : c + 1);
    return ASE_OK;
}

ASIOError AsioDirectSound::future(int32_t selector, void*)
{
    switch (selector) {
    case kAsioEnableTimeCodeRead: m_timeCodeRead = 1; return ASE_SUCCESS;
    case kAsioDisableTimeCodeRead: m_timeCodeRead = 0; return ASE_SUCCESS;
    case kAsioCanTimeInfo:
    case kAsioCanTimeCode: return ASE_SUCCESS;
    default: return ASE_NotPresent;
    }
}
