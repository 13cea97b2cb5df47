// An ASIO host as hosts work: the driver created through COM from its
// registry entry, then init, the queries, buffers, start, a buffer switch
// per period, stop, disposeBuffers and release, all through IASIO. The
// driver's callbacks are recorded; a reset the driver asks for is done
// between periods, on the host's own thread, as hosts do it.
#pragma once

#include "asio/AsioInterface.h"
#include "tools/asio-host/AsioDriverList.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// What the driver answered from init to getChannelInfo.
struct AsioDriverAnswers
{
    std::string name;
    int32_t version = 0;
    int32_t inputs = 0;
    int32_t outputs = 0;
    int32_t inputLatency = 0;
    int32_t outputLatency = 0;
    int32_t minSize = 0;
    int32_t maxSize = 0;
    int32_t preferredSize = 0;
    int32_t granularity = 0;
    std::vector<double> rates; // of 44100, 48000 and 96000 Hz, those canSampleRate accepts
    double sampleRate = 0;
    std::vector<ASIOChannelInfo> channels; // every input, then every output
};

// One buffer switch as the host's processing sees it.
struct AsioSwitch
{
    uint64_t index; // from 0 at every start
    int32_t half;
    bool timeInfo;           // bufferSwitchTimeInfo, not bufferSwitch
    uint64_t samplePosition; // the driver's, in frames
    uint64_t systemTimeNs;   // the driver's time stamp
    uint32_t frames;
    int32_t* const* inputs; // this half of every input the host asked for
    int32_t* const* outputs;
};

struct AsioMessageRecord
{
    int32_t selector;
    int32_t value;
    int32_t answer;
};

class CAsioHost
{
public:
    // Called on the driver's switch thread.
    using SwitchHandler = std::function<void(const AsioSwitch&)>;

    // `timeInfo`: the answer to kAsioSupportsTimeInfo.
    explicit CAsioHost(bool timeInfo = true);
    ~CAsioHost();
    CAsioHost(const CAsioHost&) = delete;
    CAsioHost& operator=(const CAsioHost&) = delete;

    // The driver object of `entry` (class id also as interface id).
    bool Load(const AsioDriverEntry& entry);
    // init, then getDriverName and getDriverVersion; a failed init leaves
    // the driver's error message in LastError().
    bool Init();
    // getChannels, getLatencies, getBufferSize, canSampleRate for each
    // rate, getSampleRate, setSampleRate when `rate` is non-zero and not
    // the rate in force, and getChannelInfo for every channel.
    bool Query(double rate);
    // Inputs 0..inputs-1 and outputs 0..outputs-1 at the preferred size.
    bool CreateBuffers(int32_t inputs, int32_t outputs, SwitchHandler handler);
    bool Start();
    bool Stop();
    bool DisposeBuffers();
    void Release();

    // The host's work between periods: the latencies read again when the
    // driver said they changed, and a reset it asked for: stop, dispose and
    // release, then load, init, query, buffers and start as before. False
    // when the reset failed.
    bool Service();
    bool ResetPending() const { return m_resetRequested; }

    const AsioDriverAnswers& Answers() const { return m_answers; }
    const std::string& LastError() const { return m_lastError; }
    std::vector<AsioMessageRecord> Messages() const;
    std::vector<double> RateChanges() const;
    uint64_t SwitchesSinceStart() const { return m_switches; }
    uint32_t Resets() const { return m_resets; }
    bool UsesOutputReady() const { return m_useOutputReady; }
    IASIO* Driver() const { return m_driver; }

private:
    static void BufferSwitch(int32_t half, ASIOBool directProcess);
    static ASIOTime* BufferSwitchTimeInfo(ASIOTime* params, int32_t half, ASIOBool directProcess);
    static void SampleRateDidChange(ASIOSampleRate rate);
    static int32_t AsioMessage(int32_t selector, int32_t value, void* message, double* option);
    void OnSwitch(int32_t half, const ASIOTime* time);
    int32_t Answer(int32_t selector, int32_t value);
    bool Fail(const std::string& call, ASIOError result);

    static std::atomic<CAsioHost*> s_current; // the callbacks carry no context

    const bool m_timeInfo;
    ASIOCallbacks m_callbacks;
    AsioDriverEntry m_entry{};
    IASIO* m_driver = nullptr;
    AsioDriverAnswers m_answers;
    std::string m_lastError;

    std::vector<ASIOBufferInfo> m_buffers;
    std::vector<int32_t*> m_halves[2][2]; // [half][0 inputs, 1 outputs]
    int32_t m_inputCount = 0;
    int32_t m_outputCount = 0;
    uint32_t m_frames = 0;
    SwitchHandler m_handler;
    bool m_useOutputReady = false;
    bool m_started = false;

    std::atomic<uint64_t> m_switches{0};
    std::atomic<bool> m_resetRequested{false};
    std::atomic<bool> m_latenciesChanged{false};
    uint32_t m_resets = 0;
    mutable std::mutex m_recordLock;
    std::vector<AsioMessageRecord> m_messages;
    std::vector<double> m_rateChanges;
};
