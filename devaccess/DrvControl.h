#pragma once
// The user-mode client of the USB driver's control interface: finds and
// opens every interface of the class, keeps those that identify as the
// expected version, and sends one DrvCommand per wrapper to the selected
// one. Built wide for the panel and narrow (Q57_DRVCONTROL_NARROW) for the
// ASIO driver; only the calls that find and open the interfaces differ.

#include <windows.h>

#include "devaccess/DrvVersionInfo.h"
#include "shared/DrvCommand.h"
#include "shared/DrvSetBlock.h"

#include <stdint.h>

constexpr int32_t DRV_CONTROL_MAX_INTERFACES = 8;

class CDrvControl
{
public:
    CDrvControl();
    CDrvControl(const CDrvControl&) = delete;
    CDrvControl& operator=(const CDrvControl&) = delete;

    // The number of interfaces held; searches only while none is held.
    int32_t Open();
    // Closes what is held, then opens and identifies every present
    // interface of the class; leaves the count and the selection both at
    // the number held.
    int32_t Enumerate(const GUID& interfaceClass, uint32_t major, uint32_t minor);
    bool Identify(uint32_t major, uint32_t minor);
    // Device k is slot m_count - 1 - k: device 0 is the interface found
    // last; k past the last selects device 0. Nothing is selectable while
    // no interface is held, and every wrapper then fails without a request.
    void Select(int32_t device);
    void CloseAll();

    // Driver class.
    bool GetDriverVersion(DrvVersionInfo* info);
    uint32_t GetDriverValue();
    BOOL UnloadChildDriver();
    BOOL SendData(uint32_t length, const void* data);
    BOOL GetByte(uint8_t* value);
    BOOL SetByteA(uint32_t value);
    void SetByteB(uint32_t value);
    BOOL SendBlock(uint32_t length, const void* block, uint32_t value);

    // ASIO class. Owner keys are read from the caller's 64-bit variable.
    BOOL SetAsioEvent(HANDLE event);
    BOOL SetAsioSampleRate(uint32_t rate);
    BOOL SetAsioBuffer(uint32_t direction, uint32_t channel, uint32_t half, const void* address,
                       const uint64_t* ownerKey);
    uint32_t EnableAsioChannels(uint32_t channelMask, uint32_t onOff);
    // The driver writes the memory's user address into *address.
    BOOL AllocAsioMemory(uint64_t* address, uint32_t size, const uint64_t* ownerKey);
    void MapAsioExtra(uint32_t flag, uint64_t* address, uint64_t* token);
    uint32_t StartAsioChannels(uint32_t outputMask, uint32_t inputMask, uint32_t onOff);
    BOOL SetStreaming(uint32_t onOff);
    uint32_t IsAsioBusy();
    BOOL AsioOutputReady(uint32_t half, uint32_t started);
    uint32_t TakeAsioFlag();
    // Copies the answer's address and token back whether the request
    // succeeded or not; a failed one hands back what was sent.
    void MapAsioStatus(uint32_t flag, uint64_t* token, uint64_t* address);

    // Panel class.
    BOOL ReadSettings(DrvSetBlock* block);
    BOOL WriteSettings(DrvSetBlock* block);
    // Copies address and token back only when the request succeeded.
    void MapStatus(uint32_t flag, uint64_t* token, uint64_t* address);
    BOOL SetLatency(uint32_t frames, uint32_t force);
    uint32_t GetLatency();
    BOOL SendValues(uint32_t v0, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4, uint32_t v5);
    // `command` is DRVCMD_PANEL_SET_INPUT_LOST_EVENT or DRVCMD_PANEL_SET_UNMAP_EVENT.
    BOOL RegisterEvent(HANDLE event, uint32_t command);
    BOOL RestartStreaming();
    BOOL WriteAndSaveSettings(DrvSetBlock* block);
    uint32_t GetActiveClient();
    uint32_t QueryValues(uint32_t v0, uint32_t v1, uint32_t v2);
    BOOL StopStreaming();

    // The driver's buffer number, DRV_BUFFER_NUMBER_MAX when it is out of
    // range or cannot be read.
    uint32_t GetBufferNumber();

    // Operations the library carries for callers that no longer exist.
    int32_t SelectedDevice() const; // the inverse of Select
    void ReleaseDevices();
    uint32_t GetSampleRate();
    uint32_t QueryLatency();
    bool QueryByte(uint32_t* byte, uint32_t* rate);
    bool GetFirmwareVersion(DrvVersionInfo* info);
    BOOL GetRevision(DrvSetBlock* block, DrvVersionInfo* info);
    bool IsPresent();
    uint32_t ReservedValue() const;
    bool ReservedCheck() const;
    static BOOL SendDataTo(CDrvControl* control, uint32_t length, const void* data);
    uint32_t SetByteBOnly(uint32_t value);
    // Sets the rate through the settings block when it differs from
    // *current, which then receives the rate read back.
    void ChangeSampleRate(uint32_t rate, uint32_t* current);
    uint32_t SetBufferNumber(uint32_t bufferNumber);
    BOOL SetLatencyForced(uint32_t frames, uint32_t force);

    // The device listener's reference; the last release closes and
    // deletes an object made with new.
    int32_t AddRef();
    int32_t Release();

private:
    // A zero-filled record of the command.
    static DrvCommand NewCommand(uint32_t commandClass, uint32_t command);
    // The handle in the selected slot, or null with ERROR_INVALID_HANDLE
    // when the selection names no interface held.
    HANDLE SelectedHandle() const;
    // One request on the selected interface; no request without one.
    BOOL Send(DrvCommand* record);
    static BOOL SendTo(HANDLE device, DrvCommand* record);
    static bool IdentifyHandle(HANDLE device, uint32_t major, uint32_t minor);
    // The wrappers that check their target before anything else.
    bool HasTarget() const;

    HANDLE m_handles[DRV_CONTROL_MAX_INTERFACES];
    int32_t m_count;
    int32_t m_selected;
    int32_t m_refCount;
};
