#pragma once
// The ASIO driver interface as hosts call it: IASIO with its operations in
// slot order, its records, result codes, message selectors, sample types
// and time flags, with the values hosts rely on. The Windows x64 ABI: long
// is 32 bits, pointers and doubles 8 with their natural alignment; every
// record's size and offsets are checked below.

#include <stddef.h>
#include <stdint.h>

#include <windows.h>
#include <unknwn.h>

typedef int32_t ASIOBool;
typedef int32_t ASIOError;
typedef int32_t ASIOSampleType;
typedef double ASIOSampleRate;

constexpr ASIOBool ASIOFalse = 0;
constexpr ASIOBool ASIOTrue = 1;

// Result codes.
constexpr ASIOError ASE_OK = 0;
constexpr ASIOError ASE_SUCCESS = 0x3F4847A0; // the answer of future() to a supported selector
constexpr ASIOError ASE_NotPresent = -1000;
constexpr ASIOError ASE_HWMalfunction = -999;
constexpr ASIOError ASE_InvalidParameter = -998;
constexpr ASIOError ASE_InvalidMode = -997;
constexpr ASIOError ASE_SPNotAdvancing = -996;
constexpr ASIOError ASE_NoClock = -995;
constexpr ASIOError ASE_NoMemory = -994;

// Sample types; the driver's samples are ASIOSTInt32LSB.
constexpr ASIOSampleType ASIOSTInt16MSB = 0;
constexpr ASIOSampleType ASIOSTInt24MSB = 1;
constexpr ASIOSampleType ASIOSTInt32MSB = 2;
constexpr ASIOSampleType ASIOSTFloat32MSB = 3;
constexpr ASIOSampleType ASIOSTFloat64MSB = 4;
constexpr ASIOSampleType ASIOSTInt16LSB = 16;
constexpr ASIOSampleType ASIOSTInt24LSB = 17;
constexpr ASIOSampleType ASIOSTInt32LSB = 18;
constexpr ASIOSampleType ASIOSTFloat32LSB = 19;
constexpr ASIOSampleType ASIOSTFloat64LSB = 20;

// A 64-bit count carried as two 32-bit halves, high word first.
struct ASIOSamples
{
    uint32_t hi;
    uint32_t lo;
};
typedef ASIOSamples ASIOTimeStamp; // nanoseconds

// Flags of AsioTimeInfo.
constexpr uint32_t kSystemTimeValid = 1u << 0;
constexpr uint32_t kSamplePositionValid = 1u << 1;
constexpr uint32_t kSampleRateValid = 1u << 2;
constexpr uint32_t kSpeedValid = 1u << 3;
constexpr uint32_t kSampleRateChanged = 1u << 4;
constexpr uint32_t kClockSourceChanged = 1u << 5;

// Flags of ASIOTimeCode.
constexpr uint32_t kTcValid = 1u << 0;
constexpr uint32_t kTcRunning = 1u << 1;
constexpr uint32_t kTcReverse = 1u << 2;
constexpr uint32_t kTcOnspeed = 1u << 3;
constexpr uint32_t kTcStill = 1u << 4;
constexpr uint32_t kTcSpeedValid = 1u << 8;

struct AsioTimeInfo
{
    double speed;
    ASIOTimeStamp systemTime;
    ASIOSamples samplePosition;
    ASIOSampleRate sampleRate;
    uint32_t flags;
    char reserved[12];
};

struct ASIOTimeCode
{
    double speed;
    ASIOSamples timeCodeSamples;
    uint32_t flags;
    char future[64];
};

struct ASIOTime
{
    int32_t reserved[4];
    AsioTimeInfo timeInfo;
    ASIOTimeCode timeCode;
};

// Selectors of the host's asioMessage callback.
constexpr int32_t kAsioSelectorSupported = 1;
constexpr int32_t kAsioEngineVersion = 2;
constexpr int32_t kAsioResetRequest = 3;
constexpr int32_t kAsioBufferSizeChange = 4;
constexpr int32_t kAsioResyncRequest = 5;
constexpr int32_t kAsioLatenciesChanged = 6;
constexpr int32_t kAsioSupportsTimeInfo = 7;
constexpr int32_t kAsioSupportsTimeCode = 8;

// Selectors of IASIO::future.
constexpr int32_t kAsioEnableTimeCodeRead = 1;
constexpr int32_t kAsioDisableTimeCodeRead = 2;
constexpr int32_t kAsioSetInputMonitor = 3;
constexpr int32_t kAsioCanTimeInfo = 10;
constexpr int32_t kAsioCanTimeCode = 11;

struct ASIOCallbacks
{
    void (*bufferSwitch)(int32_t doubleBufferIndex, ASIOBool directProcess);
    void (*sampleRateDidChange)(ASIOSampleRate sampleRate);
    int32_t (*asioMessage)(int32_t selector, int32_t value, void* message, double* option);
    ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, int32_t doubleBufferIndex,
                                      ASIOBool directProcess);
};

struct ASIOClockSource
{
    int32_t index;
    int32_t associatedChannel;
    int32_t associatedGroup;
    ASIOBool isCurrentSource;
    char name[32];
};

struct ASIOChannelInfo
{
    int32_t channel;  // in, set by the host
    ASIOBool isInput; // in, set by the host
    ASIOBool isActive;
    int32_t channelGroup;
    ASIOSampleType type;
    char name[32];
};

struct ASIOBufferInfo
{
    ASIOBool isInput;   // in
    int32_t channelNum; // in
    void* buffers[2];   // out: the two halves
};

// The driver interface; hosts create it with the class identifier also as
// interface identifier.
struct IASIO : public IUnknown
{
    virtual ASIOBool STDMETHODCALLTYPE init(void* sysHandle) = 0;
    virtual void STDMETHODCALLTYPE getDriverName(char* name) = 0;
    virtual int32_t STDMETHODCALLTYPE getDriverVersion() = 0;
    virtual void STDMETHODCALLTYPE getErrorMessage(char* string) = 0;
    virtual ASIOError STDMETHODCALLTYPE start() = 0;
    virtual ASIOError STDMETHODCALLTYPE stop() = 0;
    virtual ASIOError STDMETHODCALLTYPE getChannels(int32_t* numInputChannels,
                                                    int32_t* numOutputChannels) = 0;
    virtual ASIOError STDMETHODCALLTYPE getLatencies(int32_t* inputLatency,
                                                     int32_t* outputLatency) = 0;
    virtual ASIOError STDMETHODCALLTYPE getBufferSize(int32_t* minSize, int32_t* maxSize,
                                                      int32_t* preferredSize,
                                                      int32_t* granularity) = 0;
    virtual ASIOError STDMETHODCALLTYPE canSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError STDMETHODCALLTYPE getSampleRate(ASIOSampleRate* sampleRate) = 0;
    virtual ASIOError STDMETHODCALLTYPE setSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError STDMETHODCALLTYPE getClockSources(ASIOClockSource* clocks,
                                                        int32_t* numSources) = 0;
    virtual ASIOError STDMETHODCALLTYPE setClockSource(int32_t reference) = 0;
    virtual ASIOError STDMETHODCALLTYPE getSamplePosition(ASIOSamples* samplePosition,
                                                          ASIOTimeStamp* timeStamp) = 0;
    virtual ASIOError STDMETHODCALLTYPE getChannelInfo(ASIOChannelInfo* info) = 0;
    virtual ASIOError STDMETHODCALLTYPE createBuffers(ASIOBufferInfo* bufferInfos,
                                                      int32_t numChannels, int32_t bufferSize,
                                                      ASIOCallbacks* callbacks) = 0;
    virtual ASIOError STDMETHODCALLTYPE disposeBuffers() = 0;
    virtual ASIOError STDMETHODCALLTYPE controlPanel() = 0;
    virtual ASIOError STDMETHODCALLTYPE future(int32_t selector, void* option) = 0;
    virtual ASIOError STDMETHODCALLTYPE outputReady() = 0;
};

static_assert(sizeof(ASIOSamples) == 8 && offsetof(ASIOSamples, hi) == 0 &&
              offsetof(ASIOSamples, lo) == 4);
static_assert(sizeof(AsioTimeInfo) == 48);
static_assert(offsetof(AsioTimeInfo, speed) == 0 && offsetof(AsioTimeInfo, systemTime) == 8 &&
              offsetof(AsioTimeInfo, samplePosition) == 16 &&
              offsetof(AsioTimeInfo, sampleRate) == 24 && offsetof(AsioTimeInfo, flags) == 32 &&
              offsetof(AsioTimeInfo, reserved) == 36);
static_assert(sizeof(ASIOTimeCode) == 88);
static_assert(offsetof(ASIOTimeCode, speed) == 0 && offsetof(ASIOTimeCode, timeCodeSamples) == 8 &&
              offsetof(ASIOTimeCode, flags) == 16 && offsetof(ASIOTimeCode, future) == 20);
static_assert(sizeof(ASIOTime) == 152);
static_assert(offsetof(ASIOTime, reserved) == 0 && offsetof(ASIOTime, timeInfo) == 16 &&
              offsetof(ASIOTime, timeCode) == 64);
static_assert(sizeof(ASIOCallbacks) == 4 * sizeof(void*));
static_assert(offsetof(ASIOCallbacks, bufferSwitch) == 0 &&
              offsetof(ASIOCallbacks, sampleRateDidChange) == 8 &&
              offsetof(ASIOCallbacks, asioMessage) == 16 &&
              offsetof(ASIOCallbacks, bufferSwitchTimeInfo) == 24);
static_assert(sizeof(ASIOClockSource) == 48 && offsetof(ASIOClockSource, isCurrentSource) == 12 &&
              offsetof(ASIOClockSource, name) == 16);
static_assert(sizeof(ASIOChannelInfo) == 52 && offsetof(ASIOChannelInfo, isActive) == 8 &&
              offsetof(ASIOChannelInfo, channelGroup) == 12 &&
              offsetof(ASIOChannelInfo, type) == 16 && offsetof(ASIOChannelInfo, name) == 20);
static_assert(sizeof(ASIOBufferInfo) == 24 && offsetof(ASIOBufferInfo, channelNum) == 4 &&
              offsetof(ASIOBufferInfo, buffers) == 8);
