// Clients of the control interface in simulated user processes: each opens
// the interface in its own process and sends DrvCommand records through
// DeviceIoControl, as the panel and the ASIO driver do.
#pragma once

#include <windows.h>

#include "shared/DrvCommand.h"
#include "shared/DrvSetBlock.h"
#include "shared/DrvStatus.h"
#include "USBdrv/control/tests/ControlRig.h"

#include <sim/processes.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

struct Reply
{
    BOOL ok;
    DWORD error; // GetLastError after a failure, else ERROR_SUCCESS
    DWORD bytes;
};

class CControlClient
{
public:
    explicit CControlClient(const std::string& name);
    ~CControlClient();

    // Runs `body` as a thread of this client's process.
    void Run(const std::function<void()>& body) { sim::RunInProcess(m_process, body); }
    Reply Send(DrvCommand* record, DWORD inBytes = sizeof(DrvCommand),
               DWORD outBytes = sizeof(DrvCommand));
    // A new record of the class and command, zero elsewhere.
    static DrvCommand Command(uint32_t commandClass, uint32_t command);

    // Maps the status block through the panel's (3/3) or the ASIO slot (2/14).
    Reply MapStatus(bool asio, uint32_t mapFlag, uint64_t* token, uint64_t* address);
    HANDLE CreateEvent(); // an auto-reset event of this process
    Reply SetEvent(uint32_t commandClass, uint32_t command, HANDLE event);
    // 2/5: the address comes back in *address.
    Reply AllocMemory(uint64_t ownerKey, uint32_t size, uint64_t* address);
    Reply SetBuffer(uint64_t ownerKey, uint32_t direction, uint32_t channel, uint32_t half,
                    uint64_t address, uint32_t stride = 1);
    Reply StartChannels(uint32_t outputMask, uint32_t inputMask, uint32_t onOff);

    void CloseDevice();
    void Exit();

    sim::Process Process() const { return m_process; }
    HANDLE Device() const { return m_device; }

private:
    sim::Process m_process;
    HANDLE m_device = INVALID_HANDLE_VALUE;
    bool m_exited = false;
};

class ControlTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    CControlClient& NewClient(const std::string& name);

    std::vector<std::unique_ptr<CControlClient>> m_clients;
};
