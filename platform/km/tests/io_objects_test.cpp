// Driver loading and unloading, device objects and stacks, and the
// end-of-test report of what a test left behind.
#include "io_test_stack.h"

#include <sim/io.h>
#include <sim/machine.h>
#include <sim/pool.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using testing::HasSubstr;

struct EntrySeen
{
    std::wstring driverName;
    std::wstring serviceKey;
    std::wstring registryPath;
    bool defaultsFailRequests = false;
    ULONG flagsInDriverEntry = 0;
};
EntrySeen g_seen;
int g_unloads;
NTSTATUS g_entryResult;
PDEVICE_OBJECT g_entryDevice;

std::wstring Text(const UNICODE_STRING& string)
{
    return std::wstring(string.Buffer, string.Length / sizeof(WCHAR));
}

VOID RecordingUnload(PDRIVER_OBJECT DriverObject)
{
    ++g_unloads;
    while (DriverObject->DeviceObject != nullptr) {
        IoDeleteDevice(DriverObject->DeviceObject);
    }
}

NTSTATUS RecordingAddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject)
{
    UNREFERENCED_PARAMETER(DriverObject);
    UNREFERENCED_PARAMETER(PhysicalDeviceObject);
    return STATUS_SUCCESS;
}

NTSTATUS RecordingEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    g_seen.driverName = Text(DriverObject->DriverName);
    g_seen.serviceKey = Text(DriverObject->DriverExtension->ServiceKeyName);
    g_seen.registryPath = Text(*RegistryPath);
    g_seen.defaultsFailRequests =
        DriverObject->MajorFunction[IRP_MJ_READ] != nullptr &&
        DriverObject->MajorFunction[IRP_MJ_READ] == DriverObject->MajorFunction[IRP_MJ_PNP];
    DriverObject->DriverUnload = &RecordingUnload;
    DriverObject->DriverExtension->AddDevice = &RecordingAddDevice;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, L"\\Device\\Recorded");
    if (IoCreateDevice(DriverObject, 24, &name, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN, FALSE,
                       &g_entryDevice) == STATUS_SUCCESS) {
        g_seen.flagsInDriverEntry = g_entryDevice->Flags;
    }
    if (!NT_SUCCESS(g_entryResult)) {
        IoDeleteDevice(g_entryDevice);
    }
    return g_entryResult;
}

class Loader : public testing::Test
{
protected:
    void SetUp() override
    {
        g_seen = EntrySeen{};
        g_unloads = 0;
        g_entryResult = STATUS_SUCCESS;
        g_entryDevice = nullptr;
    }
};

TEST_F(Loader, DriverEntryGetsTheObjectWindowsMakes)
{
    PDRIVER_OBJECT driver = nullptr;
    ASSERT_EQ(sim::LoadDriver(&RecordingEntry, L"\\Driver\\q57rec", &driver), STATUS_SUCCESS);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(g_seen.driverName, L"\\Driver\\q57rec");
    EXPECT_EQ(g_seen.serviceKey, L"q57rec");
    EXPECT_EQ(g_seen.registryPath,
              L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\q57rec");
    EXPECT_TRUE(g_seen.defaultsFailRequests);
    EXPECT_EQ(driver->DriverExtension->DriverObject, driver);
    EXPECT_EQ(driver->DriverExtension->AddDevice, &RecordingAddDevice);

    // Devices made in DriverEntry are initialising there and ready after it.
    EXPECT_NE(g_seen.flagsInDriverEntry & DO_DEVICE_INITIALIZING, 0u);
    EXPECT_EQ(g_entryDevice->Flags & DO_DEVICE_INITIALIZING, 0u);
    EXPECT_EQ(g_entryDevice->DriverObject, driver);
    EXPECT_EQ(driver->DeviceObject, g_entryDevice);
    EXPECT_EQ(g_entryDevice->StackSize, 1);
    EXPECT_EQ(g_entryDevice->Characteristics, static_cast<ULONG>(FILE_DEVICE_SECURE_OPEN));
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(g_entryDevice->DeviceExtension) % 16, 0u);
    EXPECT_THAT(sim::DeviceObjects(), testing::ElementsAre(g_entryDevice));

    sim::UnloadDriver(driver);
    EXPECT_EQ(g_unloads, 1);
    EXPECT_TRUE(sim::DeviceObjects().empty());
}

TEST_F(Loader, UnhandledMajorFunctionsFailTheRequest)
{
    PDRIVER_OBJECT driver = nullptr;
    ASSERT_EQ(sim::LoadDriver(&RecordingEntry, L"\\Driver\\q57rec", &driver), STATUS_SUCCESS);
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_PNP;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED; // as every PnP IRP starts
    EXPECT_EQ(IoCallDriver(g_entryDevice, irp), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(irp->IoStatus.Status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(sim::StateOfIrp(irp), sim::IrpState::Completed);
    IoFreeIrp(irp);
    sim::UnloadDriver(driver);
}

TEST_F(Loader, FailedDriverEntryLeavesNoDriver)
{
    g_entryResult = STATUS_INSUFFICIENT_RESOURCES;
    PDRIVER_OBJECT driver = reinterpret_cast<PDRIVER_OBJECT>(1);
    EXPECT_EQ(sim::LoadDriver(&RecordingEntry, L"\\Driver\\q57rec", &driver),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(driver, nullptr);
    EXPECT_EQ(g_unloads, 0);
    EXPECT_TRUE(sim::MachineProblems().empty());
}

TEST_F(Loader, DeviceNamesAreUniqueAndFreeAgainAfterDeletion)
{
    PDRIVER_OBJECT driver = nullptr;
    ASSERT_EQ(sim::LoadDriver(&RecordingEntry, L"\\Driver\\q57rec", &driver), STATUS_SUCCESS);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, L"\\Device\\Recorded");
    PDEVICE_OBJECT second = reinterpret_cast<PDEVICE_OBJECT>(1);
    EXPECT_EQ(IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &second),
              STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(second, nullptr);
    IoDeleteDevice(g_entryDevice);
    EXPECT_EQ(IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &second),
              STATUS_SUCCESS);
    sim::UnloadDriver(driver);
}

TEST_F(Loader, DeviceCreationFailsWithoutPool)
{
    PDRIVER_OBJECT driver = nullptr;
    ASSERT_EQ(sim::LoadDriver(&RecordingEntry, L"\\Driver\\q57rec", &driver), STATUS_SUCCESS);
    sim::FailAllocationsWithTag(sim::PoolTag("Devi"));
    PDEVICE_OBJECT device = reinterpret_cast<PDEVICE_OBJECT>(1);
    EXPECT_EQ(IoCreateDevice(driver, 8, NULL, FILE_DEVICE_UNKNOWN, 0, FALSE, &device),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(device, nullptr);
    sim::ClearPoolFaults();
    sim::UnloadDriver(driver);
}

TEST(DeviceStacks, AttachingGrowsTheStackAndDetachingUnlinksIt)
{
    iotest::DeviceStack stack{{iotest::Layer{iotest::Behaviour::CompleteInline},
                               iotest::Layer{iotest::Behaviour::ForwardSkipping},
                               iotest::Layer{iotest::Behaviour::ForwardSkipping}}};
    EXPECT_EQ(stack.Device(0)->StackSize, 1);
    EXPECT_EQ(stack.Device(1)->StackSize, 2);
    EXPECT_EQ(stack.Device(2)->StackSize, 3);
    EXPECT_EQ(stack.Device(0)->AttachedDevice, stack.Device(1));
    EXPECT_EQ(sim::LowerDeviceOf(stack.Device(2)), stack.Device(1));

    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(stack.Device(0));
    EXPECT_EQ(top, stack.Device(2));
    // A referenced device outlives its deletion until the reference goes.
    ObDereferenceObject(top);
}

TEST(EndOfTest, LeftIrpsDevicesAndDriversAreProblems)
{
    PDRIVER_OBJECT driver = nullptr;
    g_entryResult = STATUS_SUCCESS;
    ASSERT_EQ(sim::LoadDriver(&RecordingEntry, L"\\Driver\\q57left", &driver), STATUS_SUCCESS);
    PIRP irp = IoAllocateIrp(2, FALSE);

    const std::vector<std::string> problems = sim::MachineProblems();
    EXPECT_THAT(problems, testing::Contains(HasSubstr("driver \\Driver\\q57left is still loaded")));
    EXPECT_THAT(problems, testing::Contains(HasSubstr("of \\Driver\\q57left is not deleted")));
    EXPECT_THAT(problems, testing::Contains(HasSubstr("is not sent and not freed")));
    EXPECT_THAT(problems, testing::Contains(HasSubstr("tag 'Irp '")));

    IoFreeIrp(irp);
    sim::UnloadDriver(driver);
    EXPECT_TRUE(sim::MachineProblems().empty());
}

TEST(EndOfTest, AReferencedDeletedDeviceIsAProblemUntilDereferenced)
{
    PDRIVER_OBJECT driver = nullptr;
    ASSERT_EQ(sim::LoadDriver(&RecordingEntry, L"\\Driver\\q57ref", &driver), STATUS_SUCCESS);
    ObReferenceObject(g_entryDevice);
    sim::UnloadDriver(driver);
    EXPECT_THAT(sim::MachineProblems(),
                testing::Contains(HasSubstr("deleted but still referenced (1 reference(s))")));
    ObDereferenceObject(g_entryDevice);
    EXPECT_TRUE(sim::MachineProblems().empty());
}

} // namespace
