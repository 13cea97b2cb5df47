#pragma once
// Direct-call interface between the USB driver's child device and the audio
// driver: the query-interface record and the requests of its single
// dispatch entry. Both drivers are 64-bit, so pointers travel as pointers.

#include <stddef.h>
#include <stdint.h>

struct CRingBuffer;

constexpr uint16_t AUDIO_BUS_INTERFACE_VERSION = 1;

// Called by the USB driver from its transfer-completion path at
// DISPATCH_LEVEL; the context tells the callee which subdevice it is.
using BusNotifyCallback = void(uint32_t capture, uint32_t pin, void* context);

// Adds or drops one reference on the interface; the argument is Context.
using BusReferenceRoutine = void(void* context);

// Answers are written into the parameter record; codes above 23 are ignored.
using BusDispatchRoutine = void(void* busContext, uint32_t code, void* params);

// Starts with the layout of the platform's INTERFACE header, so it can be
// handed through a query-interface request.
struct AUDIO_BUS_INTERFACE
{
    uint16_t Size;
    uint16_t Version;
    void* Context;
    BusReferenceRoutine* InterfaceReference;
    BusReferenceRoutine* InterfaceDereference;
    BusDispatchRoutine* BusDispatch;
    void* BusContext;        // first argument of every BusDispatch call
    uint32_t SubdeviceIndex; // the audio driver overwrites it with its own
};

static_assert(sizeof(AUDIO_BUS_INTERFACE) == 56);
static_assert(offsetof(AUDIO_BUS_INTERFACE, Size) == 0x00);
static_assert(offsetof(AUDIO_BUS_INTERFACE, Version) == 0x02);
static_assert(offsetof(AUDIO_BUS_INTERFACE, Context) == 0x08);
static_assert(offsetof(AUDIO_BUS_INTERFACE, InterfaceReference) == 0x10);
static_assert(offsetof(AUDIO_BUS_INTERFACE, InterfaceDereference) == 0x18);
static_assert(offsetof(AUDIO_BUS_INTERFACE, BusDispatch) == 0x20);
static_assert(offsetof(AUDIO_BUS_INTERFACE, BusContext) == 0x28);
static_assert(offsetof(AUDIO_BUS_INTERFACE, SubdeviceIndex) == 0x30);

constexpr uint32_t BUSREQ_REGISTER_NOTIFY = 0;    // BusNotifyParams
constexpr uint32_t BUSREQ_STORE_PAIR = 1;         // BusPairParams
constexpr uint32_t BUSREQ_SET_CAPTURE_BUFFER = 2; // BusBufferParams
constexpr uint32_t BUSREQ_START = 3;              // BusStreamParams
constexpr uint32_t BUSREQ_STOP = 4;               // BusStreamParams
constexpr uint32_t BUSREQ_SET_FORMAT = 5;         // BusFormatParams
constexpr uint32_t BUSREQ_GET_SAMPLE_RATE = 6;    // BusRateParams
constexpr uint32_t BUSREQ_MIDI_RESET_STATUS = 7;  // BusStatusParams
constexpr uint32_t BUSREQ_MIDI_RESET = 8;         // no record
constexpr uint32_t BUSREQ_MIDI_OUT_BYTE = 9;      // BusMidiParams
constexpr uint32_t BUSREQ_MIDI_IN_BYTE = 10;      // BusMidiParams
constexpr uint32_t BUSREQ_MIDI_PORT_OPEN = 11;    // BusMidiParams
constexpr uint32_t BUSREQ_GET_BUFFER_FRAMES = 12; // BusFramesParams
constexpr uint32_t BUSREQ_RESERVED13 = 13;
constexpr uint32_t BUSREQ_RESERVED14 = 14;
constexpr uint32_t BUSREQ_RESERVED15 = 15;
constexpr uint32_t BUSREQ_RESERVED16 = 16;
constexpr uint32_t BUSREQ_APPLY_SETTINGS_ASYNC = 17; // BusThreadParams
constexpr uint32_t BUSREQ_RESERVED18 = 18;           // BusClientParams
constexpr uint32_t BUSREQ_GET_CHANNEL_COUNTS = 19;   // BusCountParams
constexpr uint32_t BUSREQ_GET_SAMPLE_BITS = 20;      // BusCountParams
constexpr uint32_t BUSREQ_RESERVED21 = 21;
constexpr uint32_t BUSREQ_SET_RING_BUFFER = 22;  // BusRingParams
constexpr uint32_t BUSREQ_IS_CLIENT_ACTIVE = 23; // BusClientParams

// `capture` of BUSREQ_STOP: stop all streaming of every client.
constexpr uint32_t BUS_STOP_ALL = 4;
// Subdevice that addresses kind MMEDOLBY instead of MME.
constexpr uint32_t BUS_SUBDEVICE_DOLBY = 9;

// In the records below `capture` is a direction (DRVDIR_*).

struct BusNotifyParams
{
    uint32_t capture;
    uint32_t subdevice;
    uint32_t pin;
    uint32_t reserved;
    BusNotifyCallback* callback;
    void* context; // null unregisters
};

static_assert(sizeof(BusNotifyParams) == 32);
static_assert(offsetof(BusNotifyParams, capture) == 0x00);
static_assert(offsetof(BusNotifyParams, subdevice) == 0x04);
static_assert(offsetof(BusNotifyParams, pin) == 0x08);
static_assert(offsetof(BusNotifyParams, reserved) == 0x0C);
static_assert(offsetof(BusNotifyParams, callback) == 0x10);
static_assert(offsetof(BusNotifyParams, context) == 0x18);

struct BusPairParams
{
    uint32_t index; // 0..15
    uint32_t reserved;
    uint64_t first;
    uint64_t second;
};

static_assert(sizeof(BusPairParams) == 24);
static_assert(offsetof(BusPairParams, index) == 0x00);
static_assert(offsetof(BusPairParams, reserved) == 0x04);
static_assert(offsetof(BusPairParams, first) == 0x08);
static_assert(offsetof(BusPairParams, second) == 0x10);

struct BusBufferParams
{
    uint32_t capture;
    uint32_t subdevice;
    uint32_t pin;
    uint32_t channels;
    int32_t* buffer; // interleaved samples; channel i starts at buffer + i
    uint32_t length;
    uint32_t stride; // in samples
};

static_assert(sizeof(BusBufferParams) == 32);
static_assert(offsetof(BusBufferParams, capture) == 0x00);
static_assert(offsetof(BusBufferParams, subdevice) == 0x04);
static_assert(offsetof(BusBufferParams, pin) == 0x08);
static_assert(offsetof(BusBufferParams, channels) == 0x0C);
static_assert(offsetof(BusBufferParams, buffer) == 0x10);
static_assert(offsetof(BusBufferParams, length) == 0x18);
static_assert(offsetof(BusBufferParams, stride) == 0x1C);

struct BusStreamParams
{
    uint32_t capture; // or BUS_STOP_ALL
    uint32_t subdevice;
    uint32_t pin;
    uint32_t channels;
};

static_assert(sizeof(BusStreamParams) == 16);
static_assert(offsetof(BusStreamParams, capture) == 0x00);
static_assert(offsetof(BusStreamParams, subdevice) == 0x04);
static_assert(offsetof(BusStreamParams, pin) == 0x08);
static_assert(offsetof(BusStreamParams, channels) == 0x0C);

struct BusFormatParams
{
    uint32_t subdevice;
    uint32_t sampleRate;
    uint32_t channels;
    uint32_t bitsPerSample;
    uint32_t nonPcm;
    uint32_t capture;
    uint32_t status; // out
};

static_assert(sizeof(BusFormatParams) == 28);
static_assert(offsetof(BusFormatParams, subdevice) == 0x00);
static_assert(offsetof(BusFormatParams, sampleRate) == 0x04);
static_assert(offsetof(BusFormatParams, channels) == 0x08);
static_assert(offsetof(BusFormatParams, bitsPerSample) == 0x0C);
static_assert(offsetof(BusFormatParams, nonPcm) == 0x10);
static_assert(offsetof(BusFormatParams, capture) == 0x14);
static_assert(offsetof(BusFormatParams, status) == 0x18);

struct BusRateParams
{
    uint32_t requestedRate;
    uint32_t currentRate; // out
};

static_assert(sizeof(BusRateParams) == 8);
static_assert(offsetof(BusRateParams, requestedRate) == 0x00);
static_assert(offsetof(BusRateParams, currentRate) == 0x04);

struct BusStatusParams
{
    uint32_t status; // out
};

static_assert(sizeof(BusStatusParams) == 4);
static_assert(offsetof(BusStatusParams, status) == 0x00);

struct BusMidiParams
{
    uint8_t port;
    uint8_t data;
    uint8_t reserved[2];
    uint32_t value; // in or out, by request
    uint32_t input;
};

static_assert(sizeof(BusMidiParams) == 12);
static_assert(offsetof(BusMidiParams, port) == 0x00);
static_assert(offsetof(BusMidiParams, data) == 0x01);
static_assert(offsetof(BusMidiParams, reserved) == 0x02);
static_assert(offsetof(BusMidiParams, value) == 0x04);
static_assert(offsetof(BusMidiParams, input) == 0x08);

struct BusFramesParams
{
    uint32_t frames; // out
};

static_assert(sizeof(BusFramesParams) == 4);
static_assert(offsetof(BusFramesParams, frames) == 0x00);

struct BusThreadParams
{
    uint32_t values[4];
};

static_assert(sizeof(BusThreadParams) == 16);
static_assert(offsetof(BusThreadParams, values) == 0x00);

struct BusClientParams
{
    int32_t kind; // DRV_ANY_CLIENT in either field asks about every kind
    int32_t direction;
    uint32_t active; // out
};

static_assert(sizeof(BusClientParams) == 12);
static_assert(offsetof(BusClientParams, kind) == 0x00);
static_assert(offsetof(BusClientParams, direction) == 0x04);
static_assert(offsetof(BusClientParams, active) == 0x08);

struct BusCountParams
{
    uint32_t first;  // out
    uint32_t second; // out
};

static_assert(sizeof(BusCountParams) == 8);
static_assert(offsetof(BusCountParams, first) == 0x00);
static_assert(offsetof(BusCountParams, second) == 0x04);

// 28 bytes: without packing the pointer would round the record up to 32.
#pragma pack(push, 4)
struct BusRingParams
{
    uint32_t capture;
    uint32_t subdevice;
    uint32_t pin;
    uint32_t channels;
    CRingBuffer* ring; // null detaches
    uint32_t ringChannels;
};
#pragma pack(pop)

static_assert(sizeof(BusRingParams) == 28);
static_assert(offsetof(BusRingParams, capture) == 0x00);
static_assert(offsetof(BusRingParams, subdevice) == 0x04);
static_assert(offsetof(BusRingParams, pin) == 0x08);
static_assert(offsetof(BusRingParams, channels) == 0x0C);
static_assert(offsetof(BusRingParams, ring) == 0x10);
static_assert(offsetof(BusRingParams, ringChannels) == 0x18);
