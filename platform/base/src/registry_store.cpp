// The machine's registry: the tree of keys, its state folder, the loader
// that never trusts the store file, and the saves after every change.
#include "registry_file.h"
#include "registry_tree.h"

#include <base/upcase.h>

#include <sim/machine.h>
#include <sim/registry_store.h>
#include <sim/verifier.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <utility>

namespace base {
namespace {

// Keys every machine has from power-on, whatever its store holds.
constexpr const wchar_t* kPredefinedKeys[] = {
    L"Registry\\Machine\\Software",
    L"Registry\\Machine\\System\\CurrentControlSet\\Control\\Class",
    L"Registry\\Machine\\System\\CurrentControlSet\\Enum",
    L"Registry\\Machine\\System\\CurrentControlSet\\Services",
    L"Registry\\User",
};

struct Store
{
    std::mutex lock;
    std::shared_ptr<RegistryNode> root;
    std::filesystem::path folder;
    std::vector<std::string> diagnostics;
    std::optional<sim::RegistrySaveStep> stopNextSaveAt;
    uint64_t saves = 0;
};

std::atomic<int64_t> g_openKeys{0};

std::shared_ptr<RegistryNode> CreatePath(const std::shared_ptr<RegistryNode>& from,
                                         const std::vector<std::wstring_view>& names)
{
    std::shared_ptr<RegistryNode> node = from;
    for (std::wstring_view name : names) {
        node = FindSubkey(node, name, true);
    }
    return node;
}

std::shared_ptr<RegistryNode> PowerOnTree()
{
    auto root = std::make_shared<RegistryNode>();
    for (const wchar_t* path : kPredefinedKeys) {
        std::vector<std::wstring_view> names;
        SplitRegistryPath(path, &names);
        CreatePath(root, names);
    }
    return root;
}

Store& TheStore()
{
    static Store store;
    return store;
}

std::shared_ptr<RegistryNode> RootLocked(Store& store)
{
    if (store.root == nullptr) {
        store.root = PowerOnTree();
    }
    return store.root;
}

std::filesystem::path StoreFile(const Store& store)
{
    return store.folder / sim::kRegistryStoreFileName;
}

void SaveLocked(Store& store)
{
    if (store.folder.empty()) {
        return;
    }
    ++store.saves;
    const std::optional<sim::RegistrySaveStep> stopAt = store.stopNextSaveAt;
    store.stopNextSaveAt.reset();
    const std::string failure =
        ReplaceFileAtomically(StoreFile(store), EncodeRegistry(*RootLocked(store)), stopAt);
    if (!failure.empty()) {
        store.diagnostics.push_back("registry save failed: " + failure);
    }
}

// A damaged store is kept beside the new one for inspection and replaced by
// an empty registry; the machine starts either way.
void LoadLocked(Store& store)
{
    store.root = PowerOnTree();
    const std::filesystem::path file = StoreFile(store);
    std::error_code ignored;
    // What a save stopped before its rename left behind holds nothing the
    // store does not: the store is the old or the new state, whole.
    std::filesystem::remove(TemporaryFileFor(file), ignored);
    if (!std::filesystem::exists(file)) {
        return;
    }
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    auto loaded = std::make_shared<RegistryNode>();
    const std::string damage = in.bad() ? "unreadable" : DecodeRegistry(bytes, loaded);
    if (damage.empty()) {
        store.root = loaded;
        for (const wchar_t* path : kPredefinedKeys) {
            std::vector<std::wstring_view> names;
            SplitRegistryPath(path, &names);
            CreatePath(store.root, names);
        }
        return;
    }
    std::filesystem::path kept = file;
    kept += ".damaged";
    std::filesystem::rename(file, kept, ignored);
    store.diagnostics.push_back("registry store " + file.string() + " is damaged (" + damage +
                                "); kept as " + kept.filename().string() +
                                ", the registry starts empty");
    SaveLocked(store);
}

void CheckNoKeyOpen(const char* call)
{
    const int64_t open = g_openKeys.load();
    if (open != 0) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, call,
                             "%lld registry key(s) still open; close them first",
                             static_cast<long long>(open));
    }
}

std::shared_ptr<RegistryNode> StartOf(Store& store, const RegistryKey* parent)
{
    return parent != nullptr ? parent->Node() : RootLocked(store);
}

RegistryValue* FindValue(RegistryNode& node, std::wstring_view name)
{
    for (RegistryValue& value : node.values) {
        if (EqualRegistryNames(value.name, name)) {
            return &value;
        }
    }
    return nullptr;
}

// A test's key path: "\\Registry\\...", without the leading backslash.
std::wstring_view TestPath(const char* call, const std::wstring& keyPath)
{
    if (keyPath.empty() || keyPath[0] != L'\\') {
        sim::ReportViolation(sim::Rule::SimulationMisuse, call,
                             "key path \"%ls\" does not start at the root", keyPath.c_str());
    }
    return std::wstring_view(keyPath).substr(1);
}

void ResetStore()
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.lock);
    store.root = PowerOnTree();
    store.folder.clear();
    store.diagnostics.clear();
    store.stopNextSaveAt.reset();
    store.saves = 0;
}

void CollectStoreProblems(std::vector<std::string>& problems)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.lock);
    problems.insert(problems.end(), store.diagnostics.begin(), store.diagnostics.end());
}

const bool g_storePartAdded =
    (sim::AddMachinePart({"registry", sim::MachineLayer::Base, &ResetStore, &CollectStoreProblems}),
     true);

} // namespace

// ---------------------------------------------------------------- the tree

bool EqualRegistryNames(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (UpcaseChar(a[i]) != UpcaseChar(b[i])) {
            return false;
        }
    }
    return true;
}

std::shared_ptr<RegistryNode> FindSubkey(const std::shared_ptr<RegistryNode>& node,
                                         std::wstring_view name, bool create)
{
    for (const std::shared_ptr<RegistryNode>& subkey : node->subkeys) {
        if (EqualRegistryNames(subkey->name, name)) {
            return subkey;
        }
    }
    if (!create) {
        return nullptr;
    }
    auto subkey = std::make_shared<RegistryNode>();
    subkey->name = name;
    subkey->parent = node;
    node->subkeys.push_back(subkey);
    return subkey;
}

bool SplitRegistryPath(std::wstring_view path, std::vector<std::wstring_view>* names)
{
    names->clear();
    if (path.empty()) {
        return true;
    }
    size_t start = 0;
    for (;;) {
        const size_t end = path.find(L'\\', start);
        const std::wstring_view name = path.substr(start, end - start);
        if (name.empty()) {
            return false;
        }
        names->push_back(name);
        if (end == std::wstring_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

// ---------------------------------------------------------------- open keys

RegistryKey::RegistryKey(std::shared_ptr<RegistryNode> node) : m_node(std::move(node))
{
    ++g_openKeys;
}

RegistryKey::RegistryKey(RegistryKey&& other) noexcept : m_node(std::move(other.m_node)) {}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept
{
    if (this != &other) {
        Release();
        m_node = std::move(other.m_node);
    }
    return *this;
}

RegistryKey::~RegistryKey()
{
    Release();
}

void RegistryKey::Release()
{
    if (m_node != nullptr) {
        m_node.reset();
        --g_openKeys;
    }
}

// ---------------------------------------------------------------- operations

RegistryStatus RegistryOpenKey(const RegistryKey* parent, std::wstring_view path, RegistryKey* key)
{
    std::vector<std::wstring_view> names;
    if (!SplitRegistryPath(path, &names)) {
        return RegistryStatus::InvalidName;
    }
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.lock);
    std::shared_ptr<RegistryNode> node = StartOf(store, parent);
    for (std::wstring_view name : names) {
        node = FindSubkey(node, name, false);
        if (node == nullptr) {
            return RegistryStatus::NotFound;
        }
    }
    *key = RegistryKey(node);
    return RegistryStatus::Success;
}

RegistryStatus RegistryCreateKey(const RegistryKey* parent, std::wstring_view path,
                                 RegistryCreateMode mode, RegistryKey* key, bool* created)
{
    std::vector<std::wstring_view> names;
    if (!SplitRegistryPath(path, &names) || names.empty()) {
        return RegistryStatus::InvalidName;
    }
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.lock);
    std::shared_ptr<RegistryNode> node = StartOf(store, parent);
    bool anyCreated = false;
    for (size_t i = 0; i < names.size(); ++i) {
        std::shared_ptr<RegistryNode> next = FindSubkey(node, names[i], false);
        if (next == nullptr) {
            const bool last = i + 1 == names.size();
            if (!last && mode == RegistryCreateMode::LastKeyOnly) {
                return RegistryStatus::NotFound;
            }
            next = FindSubkey(node, names[i], true);
            anyCreated = true;
        }
        node = next;
    }
    if (anyCreated) {
        SaveLocked(store);
    }
    *key = RegistryKey(node);
    *created = anyCreated;
    return RegistryStatus::Success;
}

bool RegistryQueryValue(const RegistryKey& key, std::wstring_view name, RegistryValue* value)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.lock);
    const RegistryValue* found = FindValue(*key.Node(), name);
    if (found == nullptr) {
        return false;
    }
    *value = *found;
    return true;
}

void RegistrySetValue(const RegistryKey& key, std::wstring_view name, uint32_t type,
                      const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.lock);
    RegistryNode& node = *key.Node();
    RegistryValue* value = FindValue(node, name);
    if (value == nullptr) {
        node.values.push_back({std::wstring(name), type, {}});
        value = &node.values.back();
    }
    value->type = type;
    value->data.assign(bytes, bytes + size);
    SaveLocked(store);
}

bool RegistryDeleteValue(const RegistryKey& key, std::wstring_view name)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.lock);
    std::vector<RegistryValue>& values = key.Node()->values;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (EqualRegistryNames(it->name, name)) {
            values.erase(it);
            SaveLocked(store);
            return true;
        }
    }
    return false;
}

bool RegistryEnumKey(const RegistryKey& key, size_t index, std::wstring* name)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.lock);
    const RegistryNode& node = *key.Node();
    if (index >= node.subkeys.size()) {
        return false;
    }
    *name = node.subkeys[index]->name;
    return true;
}

bool RegistryEnumValue(const RegistryKey& key, size_t index, RegistryValue* value)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.lock);
    const RegistryNode& node = *key.Node();
    if (index >= node.values.size()) {
        return false;
    }
    *value = node.values[index];
    return true;
}

bool RegistryDeleteKey(const RegistryKey& key)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.lock);
    const std::shared_ptr<RegistryNode>& node = key.Node();
    if (!node->subkeys.empty()) {
        return false;
    }
    if (std::shared_ptr<RegistryNode> parent = node->parent.lock()) {
        std::vector<std::shared_ptr<RegistryNode>>& siblings = parent->subkeys;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
    }
    node->deleted = true;
    node->values.clear();
    SaveLocked(store);
    return true;
}

bool RegistryKeyDeleted(const RegistryKey& key)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.lock);
    return key.Node()->deleted;
}

std::wstring RegistryKeyPath(const RegistryKey& key)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.lock);
    std::wstring path;
    for (std::shared_ptr<RegistryNode> node = key.Node(); node != nullptr;
         node = node->parent.lock()) {
        if (!node->name.empty()) {
            path.insert(0, L"\\" + node->name);
        }
    }
    return path;
}

} // namespace base

// ---------------------------------------------------------------- test view

namespace sim {

void SetRegistryFolder(const std::string& folder)
{
    base::CheckNoKeyOpen("sim::SetRegistryFolder");
    base::Store& store = base::TheStore();
    std::lock_guard<std::mutex> lock(store.lock);
    store.folder = folder;
    if (folder.empty()) {
        store.root = base::PowerOnTree();
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(store.folder, error);
    if (error) {
        ReportViolation(Rule::SimulationMisuse, "sim::SetRegistryFolder",
                        "cannot create the state folder %s: %s", folder.c_str(),
                        error.message().c_str());
    }
    base::LoadLocked(store);
}

std::string RegistryFolder()
{
    base::Store& store = base::TheStore();
    std::lock_guard<std::mutex> lock(store.lock);
    return store.folder.string();
}

void RestartRegistry()
{
    base::CheckNoKeyOpen("sim::RestartRegistry");
    base::Store& store = base::TheStore();
    std::lock_guard<std::mutex> lock(store.lock);
    if (store.folder.empty()) {
        store.root = base::PowerOnTree();
    } else {
        base::LoadLocked(store);
    }
}

std::vector<std::string> RegistryDiagnostics()
{
    base::Store& store = base::TheStore();
    std::lock_guard<std::mutex> lock(store.lock);
    return store.diagnostics;
}

std::vector<std::string> TakeRegistryDiagnostics()
{
    base::Store& store = base::TheStore();
    std::lock_guard<std::mutex> lock(store.lock);
    return std::exchange(store.diagnostics, {});
}

void StopNextRegistrySaveAt(RegistrySaveStep step)
{
    base::Store& store = base::TheStore();
    std::lock_guard<std::mutex> lock(store.lock);
    store.stopNextSaveAt = step;
}

uint64_t RegistrySaves()
{
    base::Store& store = base::TheStore();
    std::lock_guard<std::mutex> lock(store.lock);
    return store.saves;
}

std::optional<RegistryValueData> ReadRegistryValue(const std::wstring& keyPath,
                                                   const std::wstring& valueName)
{
    base::RegistryKey key;
    if (base::RegistryOpenKey(nullptr, base::TestPath("sim::ReadRegistryValue", keyPath), &key) !=
        base::RegistryStatus::Success) {
        return std::nullopt;
    }
    base::RegistryValue value;
    if (!base::RegistryQueryValue(key, valueName, &value)) {
        return std::nullopt;
    }
    return RegistryValueData{value.type, std::move(value.data)};
}

void WriteRegistryValue(const std::wstring& keyPath, const std::wstring& valueName, uint32_t type,
                        const std::vector<uint8_t>& data)
{
    base::RegistryKey key;
    bool created = false;
    if (base::RegistryCreateKey(nullptr, base::TestPath("sim::WriteRegistryValue", keyPath),
                                base::RegistryCreateMode::WholePath, &key,
                                &created) != base::RegistryStatus::Success) {
        ReportViolation(Rule::SimulationMisuse, "sim::WriteRegistryValue",
                        "key path \"%ls\" has an empty key name", keyPath.c_str());
    }
    base::RegistrySetValue(key, valueName, type, data.data(), data.size());
}

bool RegistryKeyExists(const std::wstring& keyPath)
{
    base::RegistryKey key;
    return base::RegistryOpenKey(nullptr, base::TestPath("sim::RegistryKeyExists", keyPath),
                                 &key) == base::RegistryStatus::Success;
}

} // namespace sim
