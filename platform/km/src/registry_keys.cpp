// The kernel's key and value calls over the machine's registry. Each checks
// IRQL and its handle first (both stop the machine), then takes an injected
// failure, then checks its arguments as Windows does.
#include "registry_access.h"

#include <cstring>
#include <string_view>

namespace {

constexpr ACCESS_MASK kGenericRights = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL;

// The key rights that generic and maximum requests stand for.
ACCESS_MASK GrantedKeyAccess(ACCESS_MASK desired)
{
    ACCESS_MASK granted = desired & ~(kGenericRights | MAXIMUM_ALLOWED);
    if ((desired & GENERIC_READ) != 0) {
        granted |= KEY_READ;
    }
    if ((desired & GENERIC_WRITE) != 0) {
        granted |= KEY_WRITE;
    }
    if ((desired & GENERIC_EXECUTE) != 0) {
        granted |= KEY_EXECUTE;
    }
    if ((desired & (GENERIC_ALL | MAXIMUM_ALLOWED)) != 0) {
        granted |= KEY_ALL_ACCESS;
    }
    return granted;
}

// Non-ASCII characters as '?': the text only names the key in a report.
std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    for (wchar_t c : text) {
        narrow.push_back(c > 0 && c < 0x80 ? static_cast<char>(c) : '?');
    }
    return narrow;
}

class KeyObject final : public km::HandleObject
{
public:
    KeyObject(base::RegistryKey key, ACCESS_MASK access)
        : HandleObject(km::HandleObjectType::RegistryKey), m_key(std::move(key)), m_access(access),
          m_path(base::RegistryKeyPath(m_key))
    {
    }
    std::string Describe() const override { return "registry key " + Narrow(m_path); }
    const base::RegistryKey& Key() const { return m_key; }
    bool Grants(ACCESS_MASK access) const { return (m_access & access) == access; }

private:
    base::RegistryKey m_key;
    ACCESS_MASK m_access;
    std::wstring m_path;
};

// The key behind `handle`, or null when the handle names another object.
std::shared_ptr<KeyObject> ReferenceKey(const char* call, HANDLE handle)
{
    std::shared_ptr<km::HandleObject> object = km::ReferenceHandle(call, handle);
    if (object->Type() != km::HandleObjectType::RegistryKey) {
        return nullptr;
    }
    return std::static_pointer_cast<KeyObject>(object);
}

bool ViewOf(PCUNICODE_STRING string, std::wstring_view* view)
{
    if (string == nullptr || string->Length % sizeof(WCHAR) != 0 ||
        (string->Length > 0 && string->Buffer == nullptr)) {
        return false;
    }
    *view = std::wstring_view(string->Buffer, string->Length / sizeof(WCHAR));
    return true;
}

NTSTATUS StatusOf(base::RegistryStatus status)
{
    switch (status) {
    case base::RegistryStatus::Success: return STATUS_SUCCESS;
    case base::RegistryStatus::NotFound: return STATUS_OBJECT_NAME_NOT_FOUND;
    case base::RegistryStatus::InvalidName: return STATUS_OBJECT_NAME_INVALID;
    }
    return STATUS_UNSUCCESSFUL;
}

// Where an object name leads: a path below a key handle (RootDirectory) or,
// without one, an absolute name that must lie in \Registry.
struct KeyName
{
    std::shared_ptr<KeyObject> root;
    std::wstring_view path;
};

NTSTATUS ResolveKeyName(const char* call, POBJECT_ATTRIBUTES attributes, KeyName* name)
{
    if (attributes == nullptr || attributes->Length != sizeof(OBJECT_ATTRIBUTES)) {
        return STATUS_INVALID_PARAMETER;
    }
    std::wstring_view path;
    if (!ViewOf(attributes->ObjectName, &path)) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    const bool absolute = !path.empty() && path.front() == L'\\';
    if (attributes->RootDirectory != nullptr) {
        name->root = ReferenceKey(call, attributes->RootDirectory);
        if (name->root == nullptr) {
            return STATUS_OBJECT_TYPE_MISMATCH;
        }
        if (absolute) {
            return STATUS_OBJECT_PATH_SYNTAX_BAD;
        }
        name->path = path;
        return STATUS_SUCCESS;
    }
    if (!absolute) {
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    }
    name->path = path.substr(1);
    // "\\" itself is the object directory root, no key.
    return name->path.empty() ? STATUS_OBJECT_TYPE_MISMATCH : STATUS_SUCCESS;
}

NTSTATUS OpenOrCreateKey(const char* call, sim::RegistryCall which, PHANDLE KeyHandle,
                         ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                         PULONG Disposition)
{
    km::RequirePassiveLevel(call);
    if (KeyHandle == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *KeyHandle = nullptr;
    KeyName name;
    NTSTATUS status = ResolveKeyName(call, ObjectAttributes, &name);
    const NTSTATUS injected = km::InjectedRegistryFailure(which);
    if (!NT_SUCCESS(injected)) {
        return injected;
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const base::RegistryKey* root = name.root != nullptr ? &name.root->Key() : nullptr;
    base::RegistryKey key;
    bool created = false;
    status =
        StatusOf(which == sim::RegistryCall::CreateKey
                     ? base::RegistryCreateKey(
                           root, name.path, base::RegistryCreateMode::LastKeyOnly, &key, &created)
                     : base::RegistryOpenKey(root, name.path, &key));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (Disposition != nullptr) {
        *Disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    *KeyHandle = km::InsertKeyHandle(std::move(key), DesiredAccess,
                                     (ObjectAttributes->Attributes & OBJ_KERNEL_HANDLE) != 0, call);
    return STATUS_SUCCESS;
}

// The key behind a value call's handle, with the access it needs checked.
NTSTATUS KeyForValueCall(const char* call, sim::RegistryCall which, HANDLE KeyHandle,
                         ACCESS_MASK needed, PUNICODE_STRING ValueName,
                         std::shared_ptr<KeyObject>* key, std::wstring_view* valueName)
{
    km::RequirePassiveLevel(call);
    *key = ReferenceKey(call, KeyHandle);
    const NTSTATUS injected = km::InjectedRegistryFailure(which);
    if (!NT_SUCCESS(injected)) {
        return injected;
    }
    if (*key == nullptr) {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    if (!(*key)->Grants(needed)) {
        return STATUS_ACCESS_DENIED;
    }
    return ViewOf(ValueName, valueName) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// Where the parts of a value's information go for one information class.
struct ValueLayout
{
    ULONG fixedBytes; // the fields before the name or the data
    ULONG nameOffset; // 0: no name
    ULONG dataOffset; // 0: no data
    ULONG totalBytes;
};

ULONG AlignUp(ULONG value, ULONG alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

NTSTATUS CheckInformationClass(KEY_VALUE_INFORMATION_CLASS informationClass)
{
    switch (informationClass) {
    case KeyValueBasicInformation:
    case KeyValueFullInformation:
    case KeyValuePartialInformation: return STATUS_SUCCESS;
    // Real classes no driver of this system asks for.
    case KeyValueFullInformationAlign64:
    case KeyValuePartialInformationAlign64:
    case KeyValueLayerInformation: return STATUS_NOT_IMPLEMENTED;
    default: return STATUS_INVALID_PARAMETER;
    }
}

// For one of the classes CheckInformationClass accepts.
ValueLayout LayoutFor(KEY_VALUE_INFORMATION_CLASS informationClass,
                      const base::RegistryValue& value)
{
    const auto nameBytes = static_cast<ULONG>(value.name.size() * sizeof(WCHAR));
    const auto dataBytes = static_cast<ULONG>(value.data.size());
    switch (informationClass) {
    case KeyValueBasicInformation: {
        const ULONG fixed = FIELD_OFFSET(KEY_VALUE_BASIC_INFORMATION, Name);
        return {fixed, fixed, 0, fixed + nameBytes};
    }
    case KeyValueFullInformation: {
        const ULONG fixed = FIELD_OFFSET(KEY_VALUE_FULL_INFORMATION, Name);
        // The data follows the name, ULONG-aligned.
        const ULONG dataOffset = AlignUp(fixed + nameBytes, sizeof(ULONG));
        return {fixed, fixed, dataOffset, dataOffset + dataBytes};
    }
    default: {
        const ULONG fixed = FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data);
        return {fixed, 0, fixed, fixed + dataBytes};
    }
    }
}

void WriteFixedFields(KEY_VALUE_INFORMATION_CLASS informationClass,
                      const base::RegistryValue& value, const ValueLayout& layout, PVOID buffer)
{
    const auto nameBytes = static_cast<ULONG>(value.name.size() * sizeof(WCHAR));
    const auto dataBytes = static_cast<ULONG>(value.data.size());
    switch (informationClass) {
    case KeyValueBasicInformation: {
        const KEY_VALUE_BASIC_INFORMATION fields = {0, value.type, nameBytes, {}};
        std::memcpy(buffer, &fields, layout.fixedBytes);
        break;
    }
    case KeyValueFullInformation: {
        const KEY_VALUE_FULL_INFORMATION fields = {0,         value.type, layout.dataOffset,
                                                   dataBytes, nameBytes,  {}};
        std::memcpy(buffer, &fields, layout.fixedBytes);
        break;
    }
    default: {
        const KEY_VALUE_PARTIAL_INFORMATION fields = {0, value.type, dataBytes, {}};
        std::memcpy(buffer, &fields, layout.fixedBytes);
        break;
    }
    }
}

} // namespace

namespace km {

HANDLE InsertKeyHandle(base::RegistryKey key, ACCESS_MASK desiredAccess, bool kernelHandle,
                       const char* openedBy)
{
    return InsertHandle(
        std::make_shared<KeyObject>(std::move(key), GrantedKeyAccess(desiredAccess)), kernelHandle,
        openedBy);
}

} // namespace km

NTSTATUS NTAPI ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                         POBJECT_ATTRIBUTES ObjectAttributes)
{
    return OpenOrCreateKey("ZwOpenKey", sim::RegistryCall::OpenKey, KeyHandle, DesiredAccess,
                           ObjectAttributes, nullptr);
}

NTSTATUS NTAPI ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                           POBJECT_ATTRIBUTES ObjectAttributes, ULONG TitleIndex,
                           PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition)
{
    UNREFERENCED_PARAMETER(TitleIndex);
    UNREFERENCED_PARAMETER(Class); // a key's class is never read back here
    if (CreateOptions != REG_OPTION_NON_VOLATILE) {
        km::RequirePassiveLevel("ZwCreateKey");
        // Volatile keys and links are not built; saying so beats keeping them.
        const bool known =
            (CreateOptions & ~(REG_OPTION_VOLATILE | REG_OPTION_CREATE_LINK |
                               REG_OPTION_BACKUP_RESTORE | REG_OPTION_OPEN_LINK)) == 0;
        return known ? STATUS_NOT_IMPLEMENTED : STATUS_INVALID_PARAMETER;
    }
    return OpenOrCreateKey("ZwCreateKey", sim::RegistryCall::CreateKey, KeyHandle, DesiredAccess,
                           ObjectAttributes, Disposition);
}

NTSTATUS NTAPI ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                               KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                               PVOID KeyValueInformation, ULONG Length, PULONG ResultLength)
{
    std::shared_ptr<KeyObject> key;
    std::wstring_view name;
    const NTSTATUS status = KeyForValueCall("ZwQueryValueKey", sim::RegistryCall::QueryValueKey,
                                            KeyHandle, KEY_QUERY_VALUE, ValueName, &key, &name);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (ResultLength == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const NTSTATUS classStatus = CheckInformationClass(KeyValueInformationClass);
    if (!NT_SUCCESS(classStatus)) {
        return classStatus;
    }
    base::RegistryValue value;
    if (!base::RegistryQueryValue(key->Key(), name, &value)) {
        *ResultLength = 0;
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    const ValueLayout layout = LayoutFor(KeyValueInformationClass, value);
    *ResultLength = layout.totalBytes;
    // Below the fixed fields nothing is written; below the whole, only them.
    if (Length < layout.fixedBytes) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (KeyValueInformation == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    WriteFixedFields(KeyValueInformationClass, value, layout, KeyValueInformation);
    if (Length < layout.totalBytes) {
        return STATUS_BUFFER_OVERFLOW;
    }
    auto* buffer = static_cast<PUCHAR>(KeyValueInformation);
    if (layout.nameOffset != 0) {
        std::memcpy(buffer + layout.nameOffset, value.name.data(),
                    value.name.size() * sizeof(WCHAR));
    }
    if (layout.dataOffset != 0 && !value.data.empty()) {
        std::memcpy(buffer + layout.dataOffset, value.data.data(), value.data.size());
    }
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex,
                             ULONG Type, PVOID Data, ULONG DataSize)
{
    UNREFERENCED_PARAMETER(TitleIndex);
    std::shared_ptr<KeyObject> key;
    std::wstring_view name;
    const NTSTATUS status = KeyForValueCall("ZwSetValueKey", sim::RegistryCall::SetValueKey,
                                            KeyHandle, KEY_SET_VALUE, ValueName, &key, &name);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (Data == nullptr && DataSize != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    base::RegistrySetValue(key->Key(), name, Type, Data, DataSize);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName)
{
    std::shared_ptr<KeyObject> key;
    std::wstring_view name;
    const NTSTATUS status = KeyForValueCall("ZwDeleteValueKey", sim::RegistryCall::DeleteValueKey,
                                            KeyHandle, KEY_SET_VALUE, ValueName, &key, &name);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return base::RegistryDeleteValue(key->Key(), name) ? STATUS_SUCCESS
                                                       : STATUS_OBJECT_NAME_NOT_FOUND;
}
