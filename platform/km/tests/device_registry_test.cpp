// The device's own keys through IoOpenDeviceRegistryKey, and the failures a
// test injects into the registry calls to reach a driver's error paths.
#include "registry_test_support.h"

#include <sim/expect_violation.h>
#include <sim/handles.h>
#include <sim/machine.h>
#include <sim/registry.h>
#include <sim/registry_store.h>

#include <gtest/gtest.h>

#include "case_name.h"

namespace {

using namespace registry_test;

constexpr PCWSTR kInstance = L"USB\\VID_1234&PID_5678\\0001";

// The stand-in never reads a device object: any distinct address will do.
PDEVICE_OBJECT FakeDevice(int which)
{
    static char storage[2];
    return reinterpret_cast<PDEVICE_OBJECT>(&storage[which]);
}

class DeviceRegistry : public testing::Test
{
protected:
    void SetUp() override { sim::SetDeviceRegistryPath(m_pdo, kInstance); }

    PDEVICE_OBJECT m_pdo = FakeDevice(0);
};

struct KeyTypeCase
{
    const char* name;
    ULONG keyType;
    PCWSTR path;
};

class DeviceKeys : public DeviceRegistry, public testing::WithParamInterface<KeyTypeCase>
{
};

Q57_PRINT_CASE_AS_NAME(KeyTypeCase)

TEST_P(DeviceKeys, OpenTheDevicesOwnKeyCreatingItOnFirstUse)
{
    const KeyTypeCase& c = GetParam();
    EXPECT_EQ(sim::DeviceRegistryKeyPath(m_pdo, c.keyType), c.path);
    EXPECT_FALSE(sim::RegistryKeyExists(c.path));

    HANDLE key = nullptr;
    ASSERT_EQ(IoOpenDeviceRegistryKey(m_pdo, c.keyType, KEY_WRITE, &key), STATUS_SUCCESS);
    EXPECT_NE(reinterpret_cast<ULONG_PTR>(key) & (1ul << 63), 0u) << "a kernel handle";
    const ULONG value = 44100;
    ASSERT_EQ(SetValue(key, L"Rate", REG_DWORD, &value, sizeof value), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);

    const auto stored = sim::ReadRegistryValue(c.path, L"Rate");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->type, static_cast<ULONG>(REG_DWORD));
    EXPECT_EQ(stored->data, BytesOf(&value, sizeof value));
}

#define Q57_CONTROL_SET L"\\Registry\\Machine\\System\\CurrentControlSet"
#define Q57_PROFILE Q57_CONTROL_SET L"\\Hardware Profiles\\Current\\System\\CurrentControlSet"

INSTANTIATE_TEST_SUITE_P(
    Registry, DeviceKeys,
    testing::Values(
        KeyTypeCase{"Device", PLUGPLAY_REGKEY_DEVICE,
                    Q57_CONTROL_SET L"\\Enum\\USB\\VID_1234&PID_5678\\0001\\Device Parameters"},
        KeyTypeCase{
            "Driver", PLUGPLAY_REGKEY_DRIVER,
            Q57_CONTROL_SET L"\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000"},
        KeyTypeCase{"DeviceForTheCurrentProfile",
                    PLUGPLAY_REGKEY_DEVICE | PLUGPLAY_REGKEY_CURRENT_HWPROFILE,
                    Q57_PROFILE L"\\Enum\\USB\\VID_1234&PID_5678\\0001"},
        KeyTypeCase{"DriverForTheCurrentProfile",
                    PLUGPLAY_REGKEY_DRIVER | PLUGPLAY_REGKEY_CURRENT_HWPROFILE,
                    Q57_PROFILE L"\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000"}),
    sim::CaseName());

TEST_F(DeviceRegistry, TheDriverKeyKeepsWhatWasSavedForTheNextOpen)
{
    constexpr ULONG kType = PLUGPLAY_REGKEY_DRIVER | PLUGPLAY_REGKEY_CURRENT_HWPROFILE;
    const std::vector<uint8_t> block(500, 0x33);
    HANDLE key = nullptr;
    ASSERT_EQ(IoOpenDeviceRegistryKey(m_pdo, kType, KEY_WRITE, &key), STATUS_SUCCESS);
    ASSERT_EQ(SetValue(key, L"Block", REG_BINARY, block.data(), 500), STATUS_SUCCESS);
    ASSERT_EQ(ZwClose(key), STATUS_SUCCESS);

    ASSERT_EQ(IoOpenDeviceRegistryKey(m_pdo, kType, KEY_READ, &key), STATUS_SUCCESS);
    ULONG type = 0;
    std::vector<uint8_t> data;
    EXPECT_EQ(ReadValue(key, L"Block", &type, &data), STATUS_SUCCESS);
    EXPECT_EQ(data, block);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
}

struct RefusalCase
{
    const char* name;
    int device; // 0: the registered one
    ULONG keyType;
};

class DeviceKeyRefusals : public DeviceRegistry, public testing::WithParamInterface<RefusalCase>
{
};

Q57_PRINT_CASE_AS_NAME(RefusalCase)

TEST_P(DeviceKeyRefusals, AreInvalidParametersWithoutAHandle)
{
    HANDLE key = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(
        IoOpenDeviceRegistryKey(FakeDevice(GetParam().device), GetParam().keyType, KEY_READ, &key),
        STATUS_INVALID_PARAMETER);
    EXPECT_EQ(key, nullptr);
    EXPECT_TRUE(sim::OpenHandles().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Registry, DeviceKeyRefusals,
    testing::Values(RefusalCase{"NotAPhysicalDeviceObject", 1, PLUGPLAY_REGKEY_DRIVER},
                    RefusalCase{"DeviceAndDriverTogether", 0,
                                PLUGPLAY_REGKEY_DEVICE | PLUGPLAY_REGKEY_DRIVER},
                    RefusalCase{"OnlyTheProfile", 0, PLUGPLAY_REGKEY_CURRENT_HWPROFILE},
                    RefusalCase{"UnknownFlag", 0, PLUGPLAY_REGKEY_DRIVER | 0x100}),
    sim::CaseName());

TEST_F(DeviceRegistry, AResetForgetsTheDevicesPaths)
{
    sim::ResetMachine();
    HANDLE key = nullptr;
    EXPECT_EQ(IoOpenDeviceRegistryKey(m_pdo, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key),
              STATUS_INVALID_PARAMETER);
}

TEST(DeviceRegistryStops, AnOpenAboveThePassiveLevel)
{
    EXPECT_VIOLATION(
        {
            sim::SetDeviceRegistryPath(FakeDevice(0), kInstance);
            KIRQL old;
            KeRaiseIrql(APC_LEVEL, &old);
            HANDLE key = nullptr;
            IoOpenDeviceRegistryKey(FakeDevice(0), PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key);
        },
        sim::Rule::CallAbovePassiveLevel);
}

// ---------------------------------------------------------------- injected failures

TEST_F(DeviceRegistry, AnInjectedFailureReachesTheCallerBeforeAnythingHappens)
{
    sim::FailRegistryCalls(sim::RegistryCall::OpenDeviceRegistryKey, STATUS_ACCESS_DENIED);
    HANDLE key = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(IoOpenDeviceRegistryKey(m_pdo, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key),
              STATUS_ACCESS_DENIED);
    EXPECT_EQ(key, nullptr);
    EXPECT_FALSE(sim::RegistryKeyExists(sim::DeviceRegistryKeyPath(m_pdo, PLUGPLAY_REGKEY_DRIVER)));
    EXPECT_EQ(sim::InjectedRegistryFailures(), 1u);

    sim::ClearRegistryFaults();
    ASSERT_EQ(IoOpenDeviceRegistryKey(m_pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key),
              STATUS_SUCCESS);
    const ULONG value = 1;
    sim::FailRegistryCalls(sim::RegistryCall::SetValueKey, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(SetValue(key, L"Value", REG_DWORD, &value, sizeof value),
              STATUS_INSUFFICIENT_RESOURCES);
    sim::FailRegistryCalls(sim::RegistryCall::QueryValueKey, STATUS_UNSUCCESSFUL);
    ULONG type = 0;
    std::vector<uint8_t> data;
    EXPECT_EQ(ReadValue(key, L"Value", &type, &data), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    EXPECT_FALSE(
        sim::ReadRegistryValue(sim::DeviceRegistryKeyPath(m_pdo, PLUGPLAY_REGKEY_DRIVER), L"Value")
            .has_value());
    EXPECT_EQ(sim::InjectedRegistryFailures(), 3u);
}

TEST(RegistryFaults, TheNthCallAloneFails)
{
    sim::FailNthRegistryCall(sim::RegistryCall::OpenKey, 2, STATUS_INSUFFICIENT_RESOURCES);
    const NTSTATUS expected[] = {STATUS_SUCCESS, STATUS_INSUFFICIENT_RESOURCES, STATUS_SUCCESS};
    for (NTSTATUS status : expected) {
        HANDLE key = nullptr;
        EXPECT_EQ(OpenKey(L"\\Registry\\Machine\\Software", &key), status);
        if (NT_SUCCESS(status)) {
            EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
        }
    }
    EXPECT_EQ(sim::InjectedRegistryFailures(), 1u);
}

TEST(RegistryFaults, CreateAndDeleteFailToo)
{
    sim::FailRegistryCalls(sim::RegistryCall::CreateKey, STATUS_INSUFFICIENT_RESOURCES);
    HANDLE key = nullptr;
    EXPECT_EQ(CreateKey(L"\\Registry\\Machine\\Software\\Q57Faulty", &key),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(sim::RegistryKeyExists(L"\\Registry\\Machine\\Software\\Q57Faulty"));

    sim::WriteRegistryValue(L"\\Registry\\Machine\\Software\\Q57Kept", L"Value", REG_DWORD,
                            {1, 0, 0, 0});
    ASSERT_EQ(OpenKey(L"\\Registry\\Machine\\Software\\Q57Kept", &key, KEY_WRITE), STATUS_SUCCESS);
    sim::FailRegistryCalls(sim::RegistryCall::DeleteValueKey, STATUS_ACCESS_DENIED);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, L"Value");
    EXPECT_EQ(ZwDeleteValueKey(key, &name), STATUS_ACCESS_DENIED);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    EXPECT_TRUE(sim::ReadRegistryValue(L"\\Registry\\Machine\\Software\\Q57Kept", L"Value"));
}

TEST(RegistryFaults, AResetClearsThem)
{
    sim::FailRegistryCalls(sim::RegistryCall::OpenKey, STATUS_UNSUCCESSFUL);
    sim::ResetMachine();
    HANDLE key = nullptr;
    ASSERT_EQ(OpenKey(L"\\Registry\\Machine\\Software", &key), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    EXPECT_EQ(sim::InjectedRegistryFailures(), 0u);
}

TEST(RegistryFaultsMisuse, ASuccessIsNoFailureToInject)
{
    EXPECT_VIOLATION(sim::FailRegistryCalls(sim::RegistryCall::OpenKey, STATUS_SUCCESS),
                     sim::Rule::SimulationMisuse);
}

} // namespace
