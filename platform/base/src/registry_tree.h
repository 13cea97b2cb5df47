// The registry's keys as the store and its file format hold them.
#pragma once

#include <base/registry_store.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace base {

struct RegistryNode
{
    std::wstring name;
    std::weak_ptr<RegistryNode> parent;
    std::vector<std::shared_ptr<RegistryNode>> subkeys; // in the order created
    std::vector<RegistryValue> values;                  // in the order first set
    bool deleted = false;
};

bool EqualRegistryNames(std::wstring_view a, std::wstring_view b);

// The subkey named `name`, created when `create` is set and it is missing.
std::shared_ptr<RegistryNode> FindSubkey(const std::shared_ptr<RegistryNode>& node,
                                         std::wstring_view name, bool create);

// Splits "A\\B\\C" into its key names; false when one of them is empty.
bool SplitRegistryPath(std::wstring_view path, std::vector<std::wstring_view>* names);

} // namespace base
