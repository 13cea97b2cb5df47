// A tiny driver for the user-mode I/O tests, built as kernel code behind
// plain calls. Its one device answers create, cleanup and close, and four
// METHOD_BUFFERED control codes.
#pragma once

#include <cstdint>
#include <vector>

namespace umtest {

constexpr std::uint32_t ControlCode(std::uint32_t function, std::uint32_t access)
{
    return 0x22u << 16 | access << 14 | function << 2; // FILE_DEVICE_UNKNOWN, METHOD_BUFFERED
}

// Output: the input bytes reversed; Information is the input length.
constexpr std::uint32_t kIoctlReverse = ControlCode(0x800, 0);
// Fills the whole output with 0xEE and completes with the NTSTATUS given as
// the input's first four bytes, Information the output length.
constexpr std::uint32_t kIoctlFillAndFail = ControlCode(0x801, 0);
// As kIoctlReverse, but pends; the test completes it with CompletePended.
constexpr std::uint32_t kIoctlPend = ControlCode(0x802, 0);
// As kIoctlReverse, needing a handle opened for writing.
constexpr std::uint32_t kIoctlReverseWrite = ControlCode(0x803, 2);

struct Request
{
    std::uint8_t major;
    std::uint32_t processId;
    bool fromUserMode;
};

// Loads the driver, creates its device and links it under `path`.
void InstallTestDevice(const wchar_t* path);
// Unlinks and deletes the device and unloads the driver.
void RemoveTestDevice(const wchar_t* path);

// The next IRP_MJ_CREATE fails with `status`.
void FailNextCreate(std::int32_t status);
std::vector<Request> Requests();
// Waits for a pended request and completes it.
void CompletePended();

} // namespace umtest
