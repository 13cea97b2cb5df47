#pragma once
// AsioDirectSound, the one driver object an ASIO host works with: IASIO
// over the USB device driver's channels at its buffer size and rate.

#include <stdint.h>

#include <atomic>

#include "asio/AsioInterface.h"
#include "asio/ComObjects.h"

// {477FBF12-000D-4FFC-9FFF-071540FCC5CC}, also the interface identifier
// hosts ask for.
extern const CLSID CLSID_AsioDirectSound;

constexpr int32_t ASIO_MAX_CHANNELS = 64;
constexpr char ASIO_DRIVER_NAME[] = "q57mz ASIO DRIVER";

class AsioDirectSound : public IASIO, public CUnknown
{
public:
    explicit AsioDirectSound(IUnknown* outer);
    ~AsioDirectSound() override;

    // IUnknown of IASIO: the outer unknown's.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** result) override;

    ASIOBool STDMETHODCALLTYPE init(void* sysHandle) override;
    void STDMETHODCALLTYPE getDriverName(char* name) override;
    int32_t STDMETHODCALLTYPE getDriverVersion() override;
    void STDMETHODCALLTYPE getErrorMessage(char* string) override;
    ASIOError STDMETHODCALLTYPE start() override;
    ASIOError STDMETHODCALLTYPE stop() override;
    ASIOError STDMETHODCALLTYPE getChannels(int32_t* numInputChannels,
                                            int32_t* numOutputChannels) override;
    ASIOError STDMETHODCALLTYPE getLatencies(int32_t* inputLatency,
                                             int32_t* outputLatency) override;
    ASIOError STDMETHODCALLTYPE getBufferSize(int32_t* minSize, int32_t* maxSize,
                                              int32_t* preferredSize,
                                              int32_t* granularity) override;
    ASIOError STDMETHODCALLTYPE canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError STDMETHODCALLTYPE getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError STDMETHODCALLTYPE setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError STDMETHODCALLTYPE getClockSources(ASIOClockSource* clocks,
                                                int32_t* numSources) override;
    ASIOError STDMETHODCALLTYPE setClockSource(int32_t reference) override;
    ASIOError STDMETHODCALLTYPE getSamplePosition(ASIOSamples* samplePosition,
                                                  ASIOTimeStamp* timeStamp) override;
    ASIOError STDMETHODCALLTYPE getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError STDMETHODCALLTYPE createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels,
                                              int32_t bufferSize,
                                              ASIOCallbacks* callbacks) override;
    ASIOError STDMETHODCALLTYPE disposeBuffers() override;
    ASIOError STDMETHODCALLTYPE controlPanel() override;
    ASIOError STDMETHODCALLTYPE future(int32_t selector, void* option) override;
    ASIOError STDMETHODCALLTYPE outputReady() override;

    // The time-info form of the buffer switch.
    void SendBufferSwitchTimeInfo(ASIOBool directProcess);
    // One period of the buffer-switch thread; false when the thread ends.
    bool RunSwitch();

    int32_t m_initialized;
    int32_t m_buffersCreated;
    std::atomic<int32_t> m_started;
    ASIOCallbacks* m_callbacks;
    ASIOTime m_asioTime;
    ASIOTimeStamp m_switchTime;
    double m_samplePosition;
    double m_sampleRate;
    int32_t m_activeInputs;
    int32_t m_activeOutputs;
    int16_t m_numInputs;
    int16_t m_numOutputs;
    int32_t m_inputChannels[ASIO_MAX_CHANNELS];
    int32_t m_outputChannels[ASIO_MAX_CHANNELS];
    int32_t m_bufferFrames;
    int32_t m_inputLatency;
    int32_t m_outputLatency;
    int32_t m_currentHalf;
    uint8_t m_timeInfoMode;
    uint8_t m_timeCodeRead;
    char m_errorText[134];
    uint64_t m_audioMemory;
    HANDLE m_startEvent;
    // Set by outputReady within a switch; a host that never calls it has
    // its half passed on by the thread after its callback.
    std::atomic<bool> m_outputReadyCalled;

private:
    void ReadDriverValues();
    void ClearRegisteredHalves(int32_t inputs, int32_t outputs);
    void FreeAudioMemory();
    void NoteSampleRate(double rate);
};

extern std::atomic<AsioDirectSound*> g_pAsioDriver;
extern int32_t g_driverBufferSize;
extern int32_t g_driverBufferNumber;
extern HANDLE g_hSwitchThread;

CUnknown* CreateAsioDirectSound(IUnknown* outer, HRESULT* result);
DWORD WINAPI AsioSwitchThreadProc(LPVOID switchEvent);
