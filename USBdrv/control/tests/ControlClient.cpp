/*
 * Sends control requests from simulated user processes and prepares the device they talk to. The
 * request helpers build a zeroed DrvCommand, fill in the fields of one command and pass it to
 * Send, which runs DeviceIoControl inside the client's process and returns the outcome as a Reply.
 * The fixture starts the device before a client can open it, and ends the clients before the
 * device is removed.
 */
#include "USBdrv/control/tests/ControlClient.h"

CControlClient::CControlClient(const std::string& name) : m_process(sim::CreateProcess(name))
{
    // A handle belongs to the process that opens it, so the open has to run inside the simulated
    // process, as does each later use.
    Run([&] {
        m_device = CreateFileW(ctltest::kControlPath, GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    });
    EXPECT_NE(m_device, INVALID_HANDLE_VALUE);
}

CControlClient::~CControlClient()
{
    Exit();
}

Reply CControlClient::Send(DrvCommand* record, DWORD inBytes, DWORD outBytes)
{
    Reply reply{FALSE, ERROR_SUCCESS, 0};
    Run([&] {
        // The same record is input and output, so the driver's answers overwrite the request the
        // caller passed in.
        reply.ok = DeviceIoControl(m_device, IOCTL_DRV_CONTROL, record, inBytes, record, outBytes,
                                   &reply.bytes, nullptr);
        if (!reply.ok) {
            // The last error is kept per thread, so it has to be read inside the body, before Run
            // returns to the test's own thread.
            reply.error = GetLastError();
        }
    });
    return reply;
}

DrvCommand CControlClient::Command(uint32_t commandClass, uint32_t command)
{
    DrvCommand record = {};
    record.commandClass = commandClass;
    record.command = command;
    return record;
}

Reply CControlClient::MapStatus(bool asio, uint32_t mapFlag, uint64_t* token, uint64_t* address)
{
    DrvCommand record = asio ? Command(DRVCLASS_ASIO, DRVCMD_ASIO_MAP_STATUS)
                             : Command(DRVCLASS_PANEL, DRVCMD_PANEL_MAP_STATUS);
    record.mapFlag = mapFlag;
    record.statusToken = *token;
    record.statusAddress = *address;
    // Token and address go in and come back through the record. They are copied out after a
    // failure too, so the caller sees whatever the record then holds.
    const Reply reply = Send(&record);
    *token = record.statusToken;
    *address = record.statusAddress;
    return reply;
}

HANDLE CControlClient::CreateEvent()
{
    HANDLE event = nullptr;
    // Auto-reset and not signalled at the start, so a signal seen later was set after this call.
    Run([&] { event = CreateEventW(nullptr, FALSE, FALSE, nullptr); });
    EXPECT_NE(event, nullptr);
    return event;
}

Reply CControlClient::SetEvent(uint32_t commandClass, uint32_t command, HANDLE event)
{
    DrvCommand record = Command(commandClass, command);
    const uint64_t value = reinterpret_cast<uint64_t>(event);
    // The two classes carry the event in different fields of the record.
    if (commandClass == DRVCLASS_ASIO) {
        record.asioEvent = value;
    } else {
        record.panelEvent = value;
    }
    return Send(&record);
}

Reply CControlClient::AllocMemory(uint64_t ownerKey, uint32_t size, uint64_t* address)
{
    DrvCommand record = Command(DRVCLASS_ASIO, DRVCMD_ASIO_ALLOC_MEMORY);
    record.ownerKey = ownerKey;
    record.memorySize = size;
    // The record holds a pointer to the caller's variable, and the driver writes the address
    // through it instead of into the record.
    record.addressOut = reinterpret_cast<uint64_t>(address);
    return Send(&record);
}

Reply CControlClient::SetBuffer(uint64_t ownerKey, uint32_t direction, uint32_t channel,
                                uint32_t half, uint64_t address, uint32_t stride)
{
    DrvCommand record = Command(DRVCLASS_ASIO, DRVCMD_ASIO_SET_BUFFER);
    record.ownerKey = ownerKey;
    record.direction = direction;
    record.channel = channel;
    record.half = half;
    record.bufferAddress = address;
    record.stride = stride;
    return Send(&record);
}

Reply CControlClient::StartChannels(uint32_t outputMask, uint32_t inputMask, uint32_t onOff)
{
    DrvCommand record = Command(DRVCLASS_ASIO, DRVCMD_ASIO_START_CHANNELS);
    record.outputMask = outputMask;
    record.inputMask = inputMask;
    record.onOff = onOff;
    return Send(&record);
}

void CControlClient::CloseDevice()
{
    if (m_device != INVALID_HANDLE_VALUE) {
        Run([&] { EXPECT_TRUE(CloseHandle(m_device)); });
        // Makes a second call do nothing.
        m_device = INVALID_HANDLE_VALUE;
    }
}

// Ends the process without closing the device first, so the handle goes as part of process exit.
// Later calls, including the destructor's, do nothing.
void CControlClient::Exit()
{
    if (!m_exited) {
        sim::ExitProcess(m_process);
        m_exited = true;
        m_device = INVALID_HANDLE_VALUE;
    }
}

void ControlTest::SetUp()
{
    ASSERT_TRUE(ctltest::StartDevice());
}

void ControlTest::TearDown()
{
    // Destroying the clients ends their processes, so their handles close while the FDO and the
    // driver's dispatch entries still exist.
    m_clients.clear();
    ctltest::RemoveDevice();
}

CControlClient& ControlTest::NewClient(const std::string& name)
{
    // Held by pointer, so references returned earlier survive the vector's growth.
    m_clients.push_back(std::make_unique<CControlClient>(name));
    return *m_clients.back();
}
