// Test view of the machine's registry: where it is kept, a restart that
// reloads it from there, what the loader and the saver reported, and the
// crash points of a save. Key paths are the kernel's, "\\Registry\\Machine\\...".
//
// Without a state folder the registry lives in memory only and a restart
// finds it empty. With one, every change is saved at once to the file
// kRegistryStoreFileName in that folder, atomically: a temporary file is
// written, flushed and renamed over the store, then the folder is flushed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

inline constexpr const char* kRegistryStoreFileName = "registry.q57reg";

// Keeps the registry in `folder` (created if missing) and loads what is
// stored there, dropping the registry in memory; an empty folder name goes
// back to memory only, with an empty registry. No key may be open.
void SetRegistryFolder(const std::string& folder);
std::string RegistryFolder();

// The machine restarts: the registry in memory is dropped and loaded again
// from the state folder. No key may be open.
void RestartRegistry();

// What the loader or a save reported since the machine reset, a damaged
// store file for one. They count as problems of the finished test until a
// test takes them.
std::vector<std::string> RegistryDiagnostics();
std::vector<std::string> TakeRegistryDiagnostics();

// The steps of a save, in order. A save stopped at a step has done the
// steps before it and none from it on, as if the machine had lost power.
enum class RegistrySaveStep
{
    WriteTemporaryFile, // stops with half of the temporary file written
    FlushTemporaryFile,
    RenameOverStore,
    FlushFolder,
};

// The next save stops at `step`; the registry in memory keeps the change.
void StopNextRegistrySaveAt(RegistrySaveStep step);
// Saves since the machine reset, the stopped one included.
uint64_t RegistrySaves();

struct RegistryValueData
{
    uint32_t type;
    std::vector<uint8_t> data;
};

// Reads a value as a test sees the registry, without a handle.
std::optional<RegistryValueData> ReadRegistryValue(const std::wstring& keyPath,
                                                   const std::wstring& valueName);
// Writes a value, creating the key and the keys on the way, as setup would.
void WriteRegistryValue(const std::wstring& keyPath, const std::wstring& valueName, uint32_t type,
                        const std::vector<uint8_t>& data);
bool RegistryKeyExists(const std::wstring& keyPath);

} // namespace sim
