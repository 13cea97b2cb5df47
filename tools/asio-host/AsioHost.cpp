#include "tools/asio-host/AsioHost.h"

#include <objbase.h>

namespace {

// The rates hosts commonly offer; the driver says which it takes.
constexpr double kProbedRates[] = {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};

uint64_t Join(const ASIOSamples& value)
{
    return static_cast<uint64_t>(value.hi) << 32 | value.lo;
}

} // namespace

std::atomic<CAsioHost*> CAsioHost::s_current{nullptr};

CAsioHost::CAsioHost(bool timeInfo)
    : m_timeInfo(timeInfo), m_callbacks{&CAsioHost::BufferSwitch, &CAsioHost::SampleRateDidChange,
                                        &CAsioHost::AsioMessage, &CAsioHost::BufferSwitchTimeInfo}
{
}

CAsioHost::~CAsioHost()
{
    Release();
    CAsioHost* self = this;
    s_current.compare_exchange_strong(self, nullptr);
}

bool CAsioHost::Fail(const std::string& call, ASIOError result)
{
    m_lastError = call + " answered " + std::to_string(result);
    return false;
}

bool CAsioHost::Load(const AsioDriverEntry& entry)
{
    Release();
    m_entry = entry;
    void* object = nullptr;
    const HRESULT created =
        CoCreateInstance(entry.clsid, nullptr, CLSCTX_INPROC_SERVER, entry.clsid, &object);
    if (FAILED(created) || object == nullptr) {
        return Fail("CoCreateInstance", static_cast<ASIOError>(created));
    }
    m_driver = static_cast<IASIO*>(object);
    s_current = this;
    return true;
}

bool CAsioHost::Init()
{
    if (m_driver->init(nullptr) != ASIOTrue) {
        char text[256] = {};
        m_driver->getErrorMessage(text);
        m_lastError = std::string("init failed: ") + text;
        return false;
    }
    char name[32] = {};
    m_driver->getDriverName(name);
    m_answers = AsioDriverAnswers();
    m_answers.name = name;
    m_answers.version = m_driver->getDriverVersion();
    return true;
}

bool CAsioHost::Query(double rate)
{
    AsioDriverAnswers& a = m_answers;
    ASIOError result = m_driver->getChannels(&a.inputs, &a.outputs);
    if (result != ASE_OK) {
        return Fail("getChannels", result);
    }
    result = m_driver->getBufferSize(&a.minSize, &a.maxSize, &a.preferredSize, &a.granularity);
    if (result != ASE_OK) {
        return Fail("getBufferSize", result);
    }
    a.rates.clear();
    for (double probed : kProbedRates) {
        if (m_driver->canSampleRate(probed) == ASE_OK) {
            a.rates.push_back(probed);
        }
    }
    result = m_driver->getSampleRate(&a.sampleRate);
    if (result != ASE_OK) {
        return Fail("getSampleRate", result);
    }
    if (rate != 0 && rate != a.sampleRate) {
        result = m_driver->setSampleRate(rate);
        if (result != ASE_OK) {
            return Fail("setSampleRate", result);
        }
        m_driver->getSampleRate(&a.sampleRate);
    }
    // After the rate: the latencies follow it.
    result = m_driver->getLatencies(&a.inputLatency, &a.outputLatency);
    if (result != ASE_OK) {
        return Fail("getLatencies", result);
    }
    m_latenciesChanged = false;
    a.channels.clear();
    for (int32_t direction = 1; direction >= 0; --direction) {
        const int32_t count = direction != 0 ? a.inputs : a.outputs;
        for (int32_t channel = 0; channel < count; ++channel) {
            ASIOChannelInfo info = {};
            info.channel = channel;
            info.isInput = direction;
            result = m_driver->getChannelInfo(&info);
            if (result != ASE_OK) {
                return Fail("getChannelInfo", result);
            }
            a.channels.push_back(info);
        }
    }
    return true;
}

bool CAsioHost::CreateBuffers(int32_t inputs, int32_t outputs, SwitchHandler handler)
{
    m_buffers.clear();
    for (int32_t channel = 0; channel < inputs; ++channel) {
        m_buffers.push_back(ASIOBufferInfo{ASIOTrue, channel, {}});
    }
    for (int32_t channel = 0; channel < outputs; ++channel) {
        m_buffers.push_back(ASIOBufferInfo{ASIOFalse, channel, {}});
    }
    m_inputCount = inputs;
    m_outputCount = outputs;
    m_frames = static_cast<uint32_t>(m_answers.preferredSize);
    m_handler = std::move(handler);
    const ASIOError result =
        m_driver->createBuffers(m_buffers.data(), static_cast<int32_t>(m_buffers.size()),
                                m_answers.preferredSize, &m_callbacks);
    if (result != ASE_OK) {
        m_buffers.clear();
        return Fail("createBuffers", result);
    }
    for (int half = 0; half < 2; ++half) {
        for (auto& side : m_halves[half]) {
            side.clear();
        }
        for (const ASIOBufferInfo& entry : m_buffers) {
            m_halves[half][entry.isInput != 0 ? 0 : 1].push_back(
                static_cast<int32_t*>(entry.buffers[half]));
        }
    }
    // Hosts ask once whether the driver wants outputReady after each switch.
    m_useOutputReady = m_driver->outputReady() == ASE_OK;
    return true;
}

bool CAsioHost::Start()
{
    m_switches = 0;
    const ASIOError result = m_driver->start();
    if (result != ASE_OK) {
        return Fail("start", result);
    }
    m_started = true;
    return true;
}

bool CAsioHost::Stop()
{
    m_started = false;
    const ASIOError result = m_driver->stop();
    return result == ASE_OK || Fail("stop", result);
}

bool CAsioHost::DisposeBuffers()
{
    const ASIOError result = m_driver->disposeBuffers();
    m_buffers.clear();
    return result == ASE_OK || Fail("disposeBuffers", result);
}

void CAsioHost::Release()
{
    if (m_driver == nullptr) {
        return;
    }
    if (m_started) {
        Stop();
    }
    if (!m_buffers.empty()) {
        DisposeBuffers();
    }
    m_driver->Release();
    m_driver = nullptr;
}

bool CAsioHost::Service()
{
    if (m_driver != nullptr && m_latenciesChanged.exchange(false)) {
        m_driver->getLatencies(&m_answers.inputLatency, &m_answers.outputLatency);
    }
    if (!m_resetRequested || m_driver == nullptr) {
        return true;
    }
    const bool wasStarted = m_started;
    const int32_t inputs = m_inputCount;
    const int32_t outputs = m_outputCount;
    const bool hadBuffers = !m_buffers.empty();
    SwitchHandler handler = m_handler;
    Release();
    // The old driver object's thread has ended: what it asked is answered.
    m_resetRequested = false;
    ++m_resets;
    if (!Load(m_entry) || !Init() || !Query(0)) {
        return false;
    }
    if (hadBuffers && !CreateBuffers(inputs, outputs, handler)) {
        return false;
    }
    return !wasStarted || Start();
}

std::vector<AsioMessageRecord> CAsioHost::Messages() const
{
    std::lock_guard<std::mutex> hold(m_recordLock);
    return m_messages;
}

std::vector<double> CAsioHost::RateChanges() const
{
    std::lock_guard<std::mutex> hold(m_recordLock);
    return m_rateChanges;
}

void CAsioHost::OnSwitch(int32_t half, const ASIOTime* time)
{
    if (half != 0 && half != 1) {
        return;
    }
    AsioSwitch current{
        m_switches.load(),       half, time != nullptr, 0, 0, m_frames, m_halves[half][0].data(),
        m_halves[half][1].data()};
    if (time != nullptr) {
        current.samplePosition = Join(time->timeInfo.samplePosition);
        current.systemTimeNs = Join(time->timeInfo.systemTime);
    } else {
        ASIOSamples position = {};
        ASIOTimeStamp stamp = {};
        m_driver->getSamplePosition(&position, &stamp);
        current.samplePosition = Join(position);
        current.systemTimeNs = Join(stamp);
    }
    if (m_handler) {
        m_handler(current);
    }
    if (m_useOutputReady) {
        m_driver->outputReady();
    }
    ++m_switches;
}

int32_t CAsioHost::Answer(int32_t selector, int32_t value)
{
    switch (selector) {
    case kAsioSelectorSupported:
        return value == kAsioEngineVersion || value == kAsioResetRequest ||
                       value == kAsioBufferSizeChange || value == kAsioResyncRequest ||
                       value == kAsioLatenciesChanged || value == kAsioSupportsTimeInfo
                   ? 1
                   : 0;
    case kAsioEngineVersion: return 2;
    // New buffers at the new size come with the reset.
    case kAsioResetRequest:
    case kAsioBufferSizeChange: m_resetRequested = true; return 1;
    // Positions and time stamps are the driver's: nothing to realign.
    case kAsioResyncRequest: return 1;
    case kAsioLatenciesChanged: m_latenciesChanged = true; return 1;
    case kAsioSupportsTimeInfo: return m_timeInfo ? 1 : 0;
    default: return 0;
    }
}

void CAsioHost::BufferSwitch(int32_t half, ASIOBool)
{
    if (CAsioHost* host = s_current) {
        host->OnSwitch(half, nullptr);
    }
}

ASIOTime* CAsioHost::BufferSwitchTimeInfo(ASIOTime* params, int32_t half, ASIOBool)
{
    if (CAsioHost* host = s_current) {
        host->OnSwitch(half, params);
    }
    return params;
}

void CAsioHost::SampleRateDidChange(ASIOSampleRate rate)
{
    if (CAsioHost* host = s_current) {
        std::lock_guard<std::mutex> hold(host->m_recordLock);
        host->m_rateChanges.push_back(rate);
    }
}

int32_t CAsioHost::AsioMessage(int32_t selector, int32_t value, void*, double*)
{
    CAsioHost* host = s_current;
    if (host == nullptr) {
        return 0;
    }
    const int32_t answer = host->Answer(selector, value);
    std::lock_guard<std::mutex> hold(host->m_recordLock);
    host->m_messages.push_back(AsioMessageRecord{selector, value, answer});
    return answer;
}
