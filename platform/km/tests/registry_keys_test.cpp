// Keys through ZwCreateKey, ZwOpenKey and ZwClose: dispositions, names,
// handles, persistence across a restart, and the verifier's stops.
#include "registry_test_support.h"

#include <sim/handles.h>
#include <sim/machine.h>
#include <sim/registry_store.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "case_name.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace registry_test;
using testing::HasSubstr;

constexpr PCWSTR kSoftware = L"\\Registry\\Machine\\Software";

TEST(RegistryKeys, CreateTellsANewKeyFromAnExistingOne)
{
    HANDLE key = nullptr;
    ULONG disposition = 0;
    ASSERT_EQ(CreateKey(L"\\Registry\\Machine\\Software\\Q57New", &key, &disposition),
              STATUS_SUCCESS);
    EXPECT_EQ(disposition, static_cast<ULONG>(REG_CREATED_NEW_KEY));
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);

    // The same path in another case has to reach the key made above, so the disposition changes
    // from created to opened.
    ASSERT_EQ(CreateKey(L"\\Registry\\Machine\\SOFTWARE\\q57new", &key, &disposition),
              STATUS_SUCCESS);
    EXPECT_EQ(disposition, static_cast<ULONG>(REG_OPENED_EXISTING_KEY));

    HANDLE child = nullptr;
    // With a root handle the name is relative and has no leading backslash. The full path below
    // confirms where the child landed.
    ASSERT_EQ(CreateKey(L"Child", &child, &disposition, key), STATUS_SUCCESS);
    EXPECT_EQ(disposition, static_cast<ULONG>(REG_CREATED_NEW_KEY));
    EXPECT_TRUE(sim::RegistryKeyExists(L"\\Registry\\Machine\\Software\\Q57New\\Child"));
    EXPECT_EQ(ZwClose(child), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
}

TEST(RegistryKeys, CreateMakesOnlyTheLastKeyOfThePath)
{
    // Starting from a non-null value proves that a failed create writes null to the handle instead
    // of leaving it alone.
    HANDLE key = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(CreateKey(L"\\Registry\\Machine\\Software\\Q57Missing\\Child", &key),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    // The missing parent must not appear as a side effect of the failed call, nor may a handle
    // stay open.
    EXPECT_FALSE(sim::RegistryKeyExists(L"\\Registry\\Machine\\Software\\Q57Missing"));
    EXPECT_TRUE(sim::OpenHandles().empty());
}

TEST(RegistryKeys, VolatileKeysAreNotBuilt)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, L"\\Registry\\Machine\\Software\\Q57Volatile");
    // The attributes are built by hand because the CreateKey helper always asks for a non-volatile
    // key.
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    EXPECT_EQ(
        ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_VOLATILE, nullptr),
        STATUS_NOT_IMPLEMENTED);
    // The two refusals differ: a volatile key is a valid request that is not implemented, while
    // this option value is an invalid parameter.
    EXPECT_EQ(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0x80000000u, nullptr),
              STATUS_INVALID_PARAMETER);
}

struct NameCase
{
    const char* name;
    PCWSTR path;
    bool belowMachine; // relative to a handle of \Registry\Machine
    NTSTATUS expected;
};

class KeyNames : public testing::TestWithParam<NameCase>
{
};

Q57_PRINT_CASE_AS_NAME(NameCase)

TEST_P(KeyNames, OpenAnswersAsWindowsDoes)
{
    const NameCase& c = GetParam();
    HANDLE machine = nullptr;
    // The handle is opened for every case, but only the cases marked belowMachine pass it on as
    // the root.
    ASSERT_EQ(OpenKey(L"\\Registry\\Machine", &machine), STATUS_SUCCESS);
    HANDLE key = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(OpenKey(c.path, &key, KEY_READ, c.belowMachine ? machine : nullptr), c.expected);
    if (NT_SUCCESS(c.expected)) {
        EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    } else {
        EXPECT_EQ(key, nullptr);
    }
    EXPECT_EQ(ZwClose(machine), STATUS_SUCCESS);
}

// A leading backslash and a root handle exclude each other: a path with both, or with neither, has
// bad path syntax. A doubled or trailing backslash leaves an empty component, which is an invalid
// name. The object root does exist but is no key, so it gives a type mismatch instead of "not
// found".
INSTANTIATE_TEST_SUITE_P(
    Registry, KeyNames,
    testing::Values(
        NameCase{"Absolute", L"\\Registry\\Machine\\System\\CurrentControlSet", false,
                 STATUS_SUCCESS},
        NameCase{"AbsoluteInAnyCase", L"\\rEGISTRY\\mACHINE\\sYSTEM", false, STATUS_SUCCESS},
        NameCase{"RelativeToAHandle", L"SYSTEM\\CurrentControlSet", true, STATUS_SUCCESS},
        NameCase{"MissingBelowAHandle", L"Q57Nothing", true, STATUS_OBJECT_NAME_NOT_FOUND},
        NameCase{"EmptyBelowAHandleIsTheKeyItself", L"", true, STATUS_SUCCESS},
        NameCase{"Missing", L"\\Registry\\Machine\\Software\\Q57Nothing", false,
                 STATUS_OBJECT_NAME_NOT_FOUND},
        NameCase{"OutsideTheRegistry", L"\\Device\\Q57", false, STATUS_OBJECT_NAME_NOT_FOUND},
        NameCase{"TheObjectRoot", L"\\", false, STATUS_OBJECT_TYPE_MISMATCH},
        NameCase{"RelativeWithoutAHandle", L"Registry\\Machine", false,
                 STATUS_OBJECT_PATH_SYNTAX_BAD},
        NameCase{"AbsoluteBelowAHandle", L"\\Registry\\Machine", true,
                 STATUS_OBJECT_PATH_SYNTAX_BAD},
        NameCase{"EmptyKeyName", L"\\Registry\\Machine\\\\Software", false,
                 STATUS_OBJECT_NAME_INVALID},
        NameCase{"TrailingBackslash", L"\\Registry\\Machine\\Software\\", false,
                 STATUS_OBJECT_NAME_INVALID}),
    sim::CaseName());

TEST(RegistryKeys, KernelHandlesCarryTheTopBit)
{
    HANDLE kernel = nullptr;
    HANDLE process = nullptr;
    ASSERT_EQ(OpenKey(kSoftware, &kernel, KEY_READ, nullptr, OBJ_KERNEL_HANDLE), STATUS_SUCCESS);
    ASSERT_EQ(OpenKey(kSoftware, &process, KEY_READ, nullptr, OBJ_CASE_INSENSITIVE),
              STATUS_SUCCESS);
    const auto kernelValue = reinterpret_cast<ULONG_PTR>(kernel);
    const auto processValue = reinterpret_cast<ULONG_PTR>(process);
    // The shift needs a 64-bit unsigned long, as on LP64 hosts. With a 32-bit long it would be
    // undefined.
    EXPECT_NE(kernelValue & (1ul << 63), 0u);
    EXPECT_EQ(processValue & (1ul << 63), 0u);
    // Handle values are multiples of four in both tables, which keeps the two low bits free.
    EXPECT_EQ(kernelValue % 4, 0u);
    EXPECT_EQ(processValue % 4, 0u);
    EXPECT_EQ(ZwClose(kernel), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(process), STATUS_SUCCESS);
}

TEST(RegistryKeys, AHandleLeftOpenIsAProblemOfTheTest)
{
    HANDLE key = nullptr;
    ASSERT_EQ(OpenKey(kSoftware, &key), STATUS_SUCCESS);
    const std::vector<std::string> problems = sim::MachineProblems();
    // Exactly one problem is expected, so something left over from elsewhere would fail the test
    // here. The text names the key and the call that opened it, which is what someone looking for
    // a leak needs.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_THAT(problems[0], HasSubstr("registry key \\Registry\\Machine\\Software"));
    EXPECT_THAT(problems[0], HasSubstr("opened by ZwOpenKey"));
    EXPECT_THAT(problems[0], HasSubstr("is still open"));
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    EXPECT_TRUE(sim::MachineProblems().empty());
}

TEST(RegistryKeys, AResetClosesWhatWasLeftOpen)
{
    HANDLE key = nullptr;
    ASSERT_EQ(OpenKey(kSoftware, &key), STATUS_SUCCESS);
    // The reset closes the handle, so the test must not close it again: a second ZwClose on a
    // handle stops the run, as the verifier test below shows.
    sim::ResetMachine();
    EXPECT_TRUE(sim::OpenHandles().empty());
    EXPECT_TRUE(sim::MachineProblems().empty());
}

// ---------------------------------------------------------------- persistence

class RegistryAcrossRestarts : public testing::Test
{
protected:
    // Points the registry store at a fresh temporary folder for each test, so saved keys cannot
    // carry over from one test to the next.
    void SetUp() override
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "q57-registry-keys-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer, and the final name is known only after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        sim::SetRegistryFolder(m_folder);
    }
    void TearDown() override
    {
        // The store is pointed elsewhere before its folder is deleted, so it is not left using a
        // directory that no longer exists.
        sim::SetRegistryFolder("");
        std::filesystem::remove_all(m_folder);
    }

    std::string m_folder;
};

TEST_F(RegistryAcrossRestarts, WhatADriverSavedIsThereAfterARestart)
{
    HANDLE key = nullptr;
    ASSERT_EQ(CreateKey(L"\\Registry\\Machine\\Software\\Q57Saved", &key), STATUS_SUCCESS);
    const std::vector<uint8_t> block(500, 0x5A);
    ASSERT_EQ(SetValue(key, L"Block", REG_BINARY, block.data(), 500), STATUS_SUCCESS);
    ASSERT_EQ(ZwClose(key), STATUS_SUCCESS);
    // The handle is closed before the restart and the key is opened anew afterwards, so the value
    // read below comes from what was saved and not through the old handle.
    sim::RestartRegistry();

    ASSERT_EQ(OpenKey(L"\\Registry\\Machine\\Software\\Q57Saved", &key), STATUS_SUCCESS);
    ULONG type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(ReadValue(key, L"Block", &type, &data), STATUS_SUCCESS);
    EXPECT_EQ(type, static_cast<ULONG>(REG_BINARY));
    EXPECT_EQ(data, block);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
}

// Four threads write 25 values each into one key through handles of their own. All 100 names, T0V0
// to T3V24, are distinct, so a lost update shows up as a missing name.
TEST_F(RegistryAcrossRestarts, ValuesSetFromSeveralThreadsAreAllSaved)
{
    constexpr int kThreads = 4;
    constexpr ULONG kValuesPerThread = 25;
    HANDLE key = nullptr;
    ASSERT_EQ(CreateKey(L"\\Registry\\Machine\\Software\\Q57Threads", &key), STATUS_SUCCESS);
    ASSERT_EQ(ZwClose(key), STATUS_SUCCESS);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value, because the loop changes it while the thread is running.
        threads.emplace_back([t] {
            HANDLE own = nullptr;
            ASSERT_EQ(OpenKey(L"\\Registry\\Machine\\Software\\Q57Threads", &own, KEY_WRITE),
                      STATUS_SUCCESS);
            for (ULONG i = 0; i < kValuesPerThread; ++i) {
                const std::wstring name = L"T" + std::to_wstring(t) + L"V" + std::to_wstring(i);
                EXPECT_EQ(SetValue(own, name.c_str(), REG_DWORD, &i, sizeof i), STATUS_SUCCESS);
            }
            EXPECT_EQ(ZwClose(own), STATUS_SUCCESS);
        });
    }
    for (std::thread& thread : threads) {
        // All writers must have finished before the restart, or values still being set could be
        // missed. Destroying a thread that was not joined would also end the program.
        thread.join();
    }
    sim::RestartRegistry();
    for (int t = 0; t < kThreads; ++t) {
        for (ULONG i = 0; i < kValuesPerThread; ++i) {
            const std::wstring name = L"T" + std::to_wstring(t) + L"V" + std::to_wstring(i);
            // Reads from the store directly, without a handle or a driver call in between.
            const auto value =
                sim::ReadRegistryValue(L"\\Registry\\Machine\\Software\\Q57Threads", name);
            ASSERT_TRUE(value.has_value()) << t << "/" << i;
            // A DWORD is stored as its bytes in memory order, so the counter's own bytes are the
            // expected data.
            EXPECT_EQ(value->data, BytesOf(&i, sizeof i));
        }
    }
}

// ---------------------------------------------------------------- verifier stops
// (the cases themselves are in verifier_death_test.cpp)

TEST(RegistryKeyStops, TellAClosedHandleFromOneNeverOpened)
{
    // EXPECT_DEATH runs the statement in a child process, so the handle opened there does not
    // count as open here. The first close succeeds and the second one stops the run.
    EXPECT_DEATH(
        {
            HANDLE key = nullptr;
            OpenKey(kSoftware, &key);
            ZwClose(key);
            ZwClose(key);
        },
        "VERIFIER: INVALID_KERNEL_HANDLE in ZwClose: handle 0x[0-9a-f]+ was already closed");
    // The value is a multiple of four like a real handle but was not handed out, so the message
    // differs from the one for a double close.
    EXPECT_DEATH(ZwClose(reinterpret_cast<HANDLE>(0x1238)),
                 "VERIFIER: INVALID_KERNEL_HANDLE in ZwClose: handle 0x1238 was never opened");
}

} // namespace
