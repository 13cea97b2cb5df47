// The machine's registry as the layers above base reach it: one tree of keys
// and values for the whole machine, which the kernel's Zw calls and the
// user-mode Reg calls both work on. Key and value names are compared without
// regard to case and keep the case they were created with. Every change is
// saved at once when the machine has a state folder (sim/registry_store.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace base {

struct RegistryNode;

// An open key. It keeps its key alive, and while it exists the registry
// cannot be restarted or moved to another folder.
class RegistryKey
{
public:
    RegistryKey() = default;
    RegistryKey(RegistryKey&& other) noexcept;
    RegistryKey& operator=(RegistryKey&& other) noexcept;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey();

    const std::shared_ptr<RegistryNode>& Node() const { return m_node; }

    // Internal to the store.
    explicit RegistryKey(std::shared_ptr<RegistryNode> node);

private:
    void Release();

    std::shared_ptr<RegistryNode> m_node;
};

enum class RegistryStatus
{
    Success,
    NotFound,    // the key, a key on the way to it, or the value
    InvalidName, // an empty name on the path ("A\\\\B", a trailing '\\')
};

enum class RegistryCreateMode
{
    LastKeyOnly, // every key but the last must exist, as ZwCreateKey wants
    WholePath,   // keys on the way are created too, as setup and the PnP manager do
};

struct RegistryValue
{
    std::wstring name; // as it was first set
    uint32_t type;
    std::vector<uint8_t> data;
};

// Paths are relative to `parent`, or to the root when `parent` is null, with
// '\\' between key names and none in front: "Registry\\Machine\\System".
RegistryStatus RegistryOpenKey(const RegistryKey* parent, std::wstring_view path, RegistryKey* key);
RegistryStatus RegistryCreateKey(const RegistryKey* parent, std::wstring_view path,
                                 RegistryCreateMode mode, RegistryKey* key, bool* created);

bool RegistryQueryValue(const RegistryKey& key, std::wstring_view name, RegistryValue* value);
void RegistrySetValue(const RegistryKey& key, std::wstring_view name, uint32_t type,
                      const void* data, size_t size);
bool RegistryDeleteValue(const RegistryKey& key, std::wstring_view name);

// The names of a key's subkeys and its values by index, in the order they
// were created; false past the last.
bool RegistryEnumKey(const RegistryKey& key, size_t index, std::wstring* name);
bool RegistryEnumValue(const RegistryKey& key, size_t index, RegistryValue* value);

// Takes the key out of the tree with its values; false, with nothing done,
// when it still has subkeys. Handles still open on it find it deleted.
bool RegistryDeleteKey(const RegistryKey& key);
bool RegistryKeyDeleted(const RegistryKey& key);

// The key's full path from the root, "\\Registry\\Machine\\...", in the case
// its keys were created with.
std::wstring RegistryKeyPath(const RegistryKey& key);

} // namespace base
