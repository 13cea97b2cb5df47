// The registry calls of a user process over the machine's one registry:
// the predefined keys, the documented size protocol of the data, access,
// enumeration, deletion, handles and the narrow forms.
#include <windows.h>

#include <sim/expect_violation.h>
#include <sim/machine.h>
#include <sim/processes.h>
#include <sim/registry_store.h>
#include <sim/user_registry.h>

#include <gtest/gtest.h>

#include "case_name.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> BytesOf(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

std::vector<uint8_t> WideBytes(const std::wstring& text)
{
    return BytesOf(text.c_str(), (text.size() + 1) * sizeof(WCHAR));
}

class Registry : public testing::Test
{
protected:
    void TearDown() override { sim::ExitProcess(m_panel); }

    // Runs `body` as the panel's code.
    template <typename Body> void AsPanel(Body body) { sim::RunInProcess(m_panel, body); }

    sim::Process m_panel = sim::CreateProcess("panel");
};

struct RootCase
{
    const char* name;
    HKEY root;
    const wchar_t* subKey;
    std::wstring kernelPath;
};
Q57_PRINT_CASE_AS_NAME(RootCase)

class PredefinedKeys : public Registry, public testing::WithParamInterface<RootCase>
{
};

TEST_P(PredefinedKeys, NameTheKernelsKeys)
{
    const RootCase& c = GetParam();
    const DWORD level = 0x2A;
    AsPanel([&] {
        HKEY key = nullptr;
        DWORD disposition = 0;
        ASSERT_EQ(RegCreateKeyExW(c.root, c.subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                  nullptr, &key, &disposition),
                  ERROR_SUCCESS);
        EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
        EXPECT_EQ(RegSetValueExW(key, L"Level", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level),
                                 sizeof level),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    });
    const auto stored = sim::ReadRegistryValue(c.kernelPath, L"Level");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->type, static_cast<uint32_t>(REG_DWORD));
    EXPECT_EQ(stored->data, BytesOf(&level, sizeof level));

    // What a test seeds there, the program reads.
    const DWORD seeded = 7;
    sim::WriteRegistryValue(c.kernelPath, L"Seeded", REG_DWORD, BytesOf(&seeded, sizeof seeded));
    AsPanel([&] {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(c.root, c.subKey, 0, KEY_READ, &key), ERROR_SUCCESS);
        DWORD value = 0;
        DWORD size = sizeof value;
        DWORD type = 0;
        EXPECT_EQ(RegQueryValueExW(key, L"seeded", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                   &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(value, seeded);
        EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
        RegCloseKey(key);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Roots, PredefinedKeys,
    testing::Values(RootCase{"LocalMachine", HKEY_LOCAL_MACHINE, L"SOFTWARE\\Q57\\Test",
                             L"\\Registry\\Machine\\SOFTWARE\\Q57\\Test"},
                    RootCase{"CurrentUser", HKEY_CURRENT_USER, L"Software\\Q57\\Panel",
                             std::wstring(sim::kCurrentUserKeyPath) + L"\\Software\\Q57\\Panel"},
                    RootCase{"ClassesRoot", HKEY_CLASSES_ROOT, L"CLSID\\{0}\\InprocServer32",
                             L"\\Registry\\Machine\\Software\\Classes\\CLSID\\{0}\\InprocServer32"},
                    RootCase{"Users", HKEY_USERS, L"Q57", L"\\Registry\\User\\Q57"}),
    sim::CaseName());

// ---- the size protocol of RegQueryValueEx

struct QueryCase
{
    const char* name;
    bool withData;
    DWORD bufferSize;
    bool withSize;
    LSTATUS expected;
    DWORD sizeAfter;
    bool copied;
};
Q57_PRINT_CASE_AS_NAME(QueryCase)

class QueryProtocol : public Registry, public testing::WithParamInterface<QueryCase>
{
};

// L"abc" with its terminator, as the documentation asks a REG_SZ to be set.
constexpr DWORD kTextBytes = 4 * sizeof(WCHAR);

TEST_P(QueryProtocol, GivesTheSizeOrTheDataAsDocumented)
{
    const QueryCase& c = GetParam();
    AsPanel([&] {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, L"Software\\Q57", &key), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, L"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"abc"),
                                 kTextBytes),
                  ERROR_SUCCESS);
        WCHAR buffer[8];
        std::fill(std::begin(buffer), std::end(buffer), L'#');
        DWORD size = c.bufferSize;
        DWORD type = 0;
        EXPECT_EQ(RegQueryValueExW(key, L"Text", nullptr, &type,
                                   c.withData ? reinterpret_cast<BYTE*>(buffer) : nullptr,
                                   c.withSize ? &size : nullptr),
                  c.expected);
        if (c.withSize) {
            EXPECT_EQ(size, c.sizeAfter);
        }
        if (c.copied) {
            EXPECT_EQ(std::wstring(buffer), L"abc");
            EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        } else {
            EXPECT_EQ(buffer[0], L'#');
        }
        RegCloseKey(key);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueryProtocol,
    testing::Values(
        QueryCase{"NoBufferGivesTheSize", false, 0, true, ERROR_SUCCESS, kTextBytes, false},
        QueryCase{"ExactBuffer", true, kTextBytes, true, ERROR_SUCCESS, kTextBytes, true},
        QueryCase{"LargerBuffer", true, 8 * sizeof(WCHAR), true, ERROR_SUCCESS, kTextBytes, true},
        QueryCase{"ShortBufferWritesNothing", true, kTextBytes - 1, true, ERROR_MORE_DATA,
                  kTextBytes, false},
        QueryCase{"BufferWithoutSize", true, 0, false, ERROR_INVALID_PARAMETER, 0, false},
        QueryCase{"NeitherAsksOnlyWhetherItExists", false, 0, false, ERROR_SUCCESS, 0, false}),
    sim::CaseName());

TEST_F(Registry, MissingKeysAndValuesAreNotFound)
{
    HKEY leaked = nullptr;
    AsPanel([&] {
        HKEY key = reinterpret_cast<HKEY>(1);
        EXPECT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, L"Software\\Missing", &key), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"\\SOFTWARE", 0, KEY_READ, &key),
                  ERROR_BAD_PATHNAME);
        ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, L"Software\\Present", &key), ERROR_SUCCESS);
        leaked = key;
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExW(key, L"Mixer", nullptr, nullptr, nullptr, &size),
                  ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(RegDeleteValueW(key, L"Mixer"), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(RegCreateKeyExW(key, L"Volatile", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_NOT_SUPPORTED);
        EXPECT_EQ(key, nullptr);
    });
    // A handle not closed yet is a problem of the test.
    ASSERT_EQ(sim::OpenUserKeyHandles(), 1u);
    bool reported = false;
    for (const std::string& problem : sim::MachineProblems()) {
        reported = reported || (problem.find("registry key handle") != std::string::npos &&
                                problem.find("of process panel") != std::string::npos &&
                                problem.find("Software\\Present") != std::string::npos);
    }
    EXPECT_TRUE(reported);
    AsPanel([&] { EXPECT_EQ(RegCloseKey(leaked), ERROR_SUCCESS); });
}

TEST_F(Registry, DefaultValueHasTheEmptyName)
{
    AsPanel([&] {
        const DWORD one = 1;
        EXPECT_EQ(RegSetValueExW(HKEY_CURRENT_USER, nullptr, 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&one), sizeof one),
                  ERROR_SUCCESS);
        DWORD value = 0;
        DWORD size = sizeof value;
        EXPECT_EQ(RegQueryValueExW(HKEY_CURRENT_USER, L"", nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(&value), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(value, one);
    });
}

// ---- what a handle grants

enum class Operation
{
    Query,
    Set,
    DeleteValue,
    EnumKeys,
    CreateSubkey,
};

struct AccessCase
{
    const char* name;
    REGSAM access;
    Operation operation;
    LSTATUS expected;
};
Q57_PRINT_CASE_AS_NAME(AccessCase)

class KeyAccess : public Registry, public testing::WithParamInterface<AccessCase>
{
};

LSTATUS Perform(HKEY key, Operation operation)
{
    const DWORD data = 3;
    DWORD size = sizeof data;
    DWORD read = 0;
    WCHAR name[32];
    DWORD length = 32;
    HKEY created = nullptr;
    LSTATUS status = ERROR_INVALID_FUNCTION;
    switch (operation) {
    case Operation::Query:
        return RegQueryValueExW(key, L"Value", nullptr, nullptr, reinterpret_cast<BYTE*>(&read),
                                &size);
    case Operation::Set:
        return RegSetValueExW(key, L"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                              sizeof data);
    case Operation::DeleteValue: return RegDeleteValueW(key, L"Value");
    case Operation::EnumKeys:
        return RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    case Operation::CreateSubkey:
        status = RegCreateKeyExW(key, L"New", 0, nullptr, 0, KEY_READ, nullptr, &created, nullptr);
        RegCloseKey(created);
        return status;
    }
    return status;
}

TEST_P(KeyAccess, IsCheckedAgainstWhatTheHandleGrants)
{
    const AccessCase& c = GetParam();
    sim::WriteRegistryValue(std::wstring(sim::kCurrentUserKeyPath) + L"\\Software\\Q57\\Sub",
                            L"Other", REG_NONE, {});
    const DWORD data = 3;
    sim::WriteRegistryValue(std::wstring(sim::kCurrentUserKeyPath) + L"\\Software\\Q57", L"Value",
                            REG_DWORD, BytesOf(&data, sizeof data));
    AsPanel([&] {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Q57", 0, c.access, &key),
                  ERROR_SUCCESS);
        EXPECT_EQ(Perform(key, c.operation), c.expected);
        RegCloseKey(key);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyAccess,
    testing::Values(
        AccessCase{"ReadQueries", KEY_READ, Operation::Query, ERROR_SUCCESS},
        AccessCase{"ReadEnumerates", KEY_READ, Operation::EnumKeys, ERROR_SUCCESS},
        AccessCase{"ReadCannotSet", KEY_READ, Operation::Set, ERROR_ACCESS_DENIED},
        AccessCase{"ReadCannotDelete", KEY_READ, Operation::DeleteValue, ERROR_ACCESS_DENIED},
        AccessCase{"ReadCannotCreate", KEY_READ, Operation::CreateSubkey, ERROR_ACCESS_DENIED},
        AccessCase{"GenericReadIsRead", GENERIC_READ, Operation::Query, ERROR_SUCCESS},
        AccessCase{"GenericReadCannotSet", GENERIC_READ, Operation::Set, ERROR_ACCESS_DENIED},
        AccessCase{"SetValueCannotQuery", KEY_SET_VALUE, Operation::Query, ERROR_ACCESS_DENIED},
        AccessCase{"WriteSets", KEY_WRITE, Operation::Set, ERROR_SUCCESS},
        AccessCase{"WriteCreates", KEY_WRITE, Operation::CreateSubkey, ERROR_SUCCESS},
        AccessCase{"WriteCannotEnumerate", KEY_WRITE, Operation::EnumKeys, ERROR_ACCESS_DENIED},
        AccessCase{"MaximumAllowedDoesAll", MAXIMUM_ALLOWED, Operation::DeleteValue,
                   ERROR_SUCCESS}),
    sim::CaseName());

// ---- enumeration

TEST_F(Registry, EnumerationGoesInTheOrderOfCreation)
{
    const std::wstring base = std::wstring(sim::kCurrentUserKeyPath) + L"\\Software\\Q57";
    sim::WriteRegistryValue(base + L"\\Zeta", L"", REG_NONE, {});
    sim::WriteRegistryValue(base + L"\\Alpha", L"", REG_NONE, {});
    sim::WriteRegistryValue(base, L"WinX", REG_BINARY, {1, 2, 3, 4});
    sim::WriteRegistryValue(base, L"Mixer", REG_BINARY, {9});
    AsPanel([&] {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Q57", 0, KEY_READ, &key),
                  ERROR_SUCCESS);
        std::vector<std::wstring> names;
        WCHAR name[16];
        for (DWORD index = 0;; ++index) {
            DWORD length = 16;
            const LSTATUS status =
                RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (status != ERROR_SUCCESS) {
                EXPECT_EQ(status, ERROR_NO_MORE_ITEMS);
                break;
            }
            EXPECT_EQ(length, std::wcslen(name));
            names.push_back(name);
        }
        EXPECT_EQ(names, (std::vector<std::wstring>{L"Zeta", L"Alpha"}));
        DWORD tooShort = 4; // "Zeta" needs 5 with its terminator
        EXPECT_EQ(RegEnumKeyExW(key, 0, name, &tooShort, nullptr, nullptr, nullptr, nullptr),
                  ERROR_MORE_DATA);

        DWORD nameLength = 16;
        DWORD type = 0;
        BYTE data[8];
        DWORD size = sizeof data;
        ASSERT_EQ(RegEnumValueW(key, 0, name, &nameLength, nullptr, &type, data, &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(std::wstring(name), L"WinX");
        EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
        EXPECT_EQ(size, 4u);
        nameLength = 16;
        size = 0;
        EXPECT_EQ(RegEnumValueW(key, 1, name, &nameLength, nullptr, nullptr, data, &size),
                  ERROR_MORE_DATA);
        EXPECT_EQ(size, 1u);
        nameLength = 16;
        EXPECT_EQ(RegEnumValueW(key, 2, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
                  ERROR_NO_MORE_ITEMS);
        RegCloseKey(key);
    });
}

// ---- deletion

TEST_F(Registry, KeysAreDeletedLeavesFirst)
{
    AsPanel([&] {
        HKEY leaf = nullptr;
        ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, L"Software\\Q57\\Leaf", &leaf), ERROR_SUCCESS);
        EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Q57"), ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Q57\\Leaf"), ERROR_SUCCESS);
        EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Q57\\Leaf"), ERROR_FILE_NOT_FOUND);
        // The handle still open finds its key deleted.
        const DWORD one = 1;
        EXPECT_EQ(RegSetValueExW(leaf, L"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                                 sizeof one),
                  ERROR_KEY_DELETED);
        EXPECT_EQ(RegCloseKey(leaf), ERROR_SUCCESS);
        EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L""), ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Q57"), ERROR_SUCCESS);
    });
    EXPECT_FALSE(
        sim::RegistryKeyExists(std::wstring(sim::kCurrentUserKeyPath) + L"\\Software\\Q57"));
    EXPECT_TRUE(sim::RegistryKeyExists(std::wstring(sim::kCurrentUserKeyPath) + L"\\Software"));
}

// ---- handles

TEST_F(Registry, HandlesBelongToTheirProcess)
{
    HKEY key = nullptr;
    AsPanel([&] {
        ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, L"Software\\Q57", &key), ERROR_SUCCESS);
        HKEY same = nullptr;
        EXPECT_EQ(RegOpenKeyW(key, nullptr, &same), ERROR_SUCCESS);
        EXPECT_EQ(same, key);
        HKEY second = nullptr;
        EXPECT_EQ(RegOpenKeyExW(key, L"", 0, KEY_READ, &second), ERROR_SUCCESS);
        EXPECT_NE(second, key);
        EXPECT_EQ(RegCloseKey(second), ERROR_SUCCESS);
        EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    });
    sim::Process other = sim::CreateProcess("asio host");
    sim::RunInProcess(other, [&] {
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExW(key, L"Any", nullptr, nullptr, nullptr, &size),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    });
    sim::ExitProcess(other);
    AsPanel([&] {
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
        EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    });
}

TEST_F(Registry, CallsOutsideAUserProcessStop)
{
    HKEY key = nullptr;
    EXPECT_VIOLATION(RegOpenKeyW(HKEY_CURRENT_USER, L"Software", &key),
                     sim::Rule::SimulationMisuse);
}

// ---- the narrow forms

TEST_F(Registry, NarrowFormsConvertWithCodePage1252)
{
    AsPanel([&] {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Caf\xE9", &key), ERROR_SUCCESS);
        const char text[] = "5 \x80 caf\xE9";
        ASSERT_EQ(RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                 sizeof text),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    });
    const std::wstring path = std::wstring(sim::kCurrentUserKeyPath) + L"\\Software\\Caf\u00E9";
    const auto stored = sim::ReadRegistryValue(path, L"Name");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->data, WideBytes(L"5 \u20AC caf\u00E9"));

    sim::WriteRegistryValue(path, L"Wide", REG_SZ, WideBytes(L"\u20AC\u4E2D"));
    AsPanel([&] {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\CAF\xC9", 0, KEY_READ, &key),
                  ERROR_SUCCESS);
        char buffer[8] = {};
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExA(key, "Wide", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(size, 3u);
        size = sizeof buffer;
        EXPECT_EQ(
            RegQueryValueExA(key, "Wide", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_SUCCESS);
        EXPECT_EQ(std::string(buffer), "\x80?");
        RegCloseKey(key);
        ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software", &key), ERROR_SUCCESS);
        char name[8];
        DWORD length = sizeof name;
        EXPECT_EQ(RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(std::string(name), "Caf\xE9");
        EXPECT_EQ(length, 4u);
        RegCloseKey(key);
    });
}

} // namespace
