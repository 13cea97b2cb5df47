// The registry's store: in memory by default, kept in a state folder across
// restarts, never trusting a damaged store file, atomic under a crash.
#include <sim/expect_violation.h>
#include <sim/machine.h>
#include <sim/registry_store.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "case_name.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
const std::wstring kKey = L"\\Registry\\Machine\\Software\\Q57\\Store";

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes)
{
    return bytes;
}

std::vector<uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The reference CRC-32, bit by bit, to check the store's own.
uint32_t ReferenceCrc32(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

constexpr size_t kHeaderBytes = 20;
constexpr size_t kCrcOffset = 16;

class RegistryStore : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "q57-registry-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        sim::SetRegistryFolder("");
        fs::remove_all(m_folder);
    }

    fs::path StoreFile() const { return m_folder / sim::kRegistryStoreFileName; }

    // Stores one value, then leaves the machine with `bytes` as its store file.
    void RestartWithStoreFile(const std::vector<uint8_t>& bytes)
    {
        WriteFile(StoreFile(), bytes);
        sim::RestartRegistry();
    }

    fs::path m_folder;
};

TEST_F(RegistryStore, WithoutAFolderARestartFindsItEmpty)
{
    sim::WriteRegistryValue(kKey, L"Value", kRegDword, Bytes({1, 0, 0, 0}));
    ASSERT_TRUE(sim::ReadRegistryValue(kKey, L"Value").has_value());
    sim::RestartRegistry();
    EXPECT_FALSE(sim::ReadRegistryValue(kKey, L"Value").has_value());
    EXPECT_FALSE(sim::RegistryKeyExists(kKey));
    EXPECT_TRUE(sim::RegistryKeyExists(L"\\Registry\\Machine\\System\\CurrentControlSet\\Enum"));
    EXPECT_EQ(sim::RegistrySaves(), 0u);
}

TEST_F(RegistryStore, KeysAndValuesSurviveARestartThroughTheFolder)
{
    sim::SetRegistryFolder(m_folder.string());
    sim::WriteRegistryValue(kKey, L"Blob", kRegBinary, Bytes({9, 8, 7}));
    sim::WriteRegistryValue(kKey, L"Empty", kRegBinary, {});
    sim::WriteRegistryValue(kKey + L"\\Child\\Leaf", L"Count", kRegDword, Bytes({5, 0, 0, 0}));
    sim::RestartRegistry();

    const auto blob = sim::ReadRegistryValue(kKey, L"Blob");
    ASSERT_TRUE(blob.has_value());
    EXPECT_EQ(blob->type, kRegBinary);
    EXPECT_THAT(blob->data, ElementsAre(9, 8, 7));
    ASSERT_TRUE(sim::ReadRegistryValue(kKey, L"Empty").has_value());
    EXPECT_TRUE(sim::ReadRegistryValue(kKey, L"Empty")->data.empty());
    EXPECT_THAT(sim::ReadRegistryValue(kKey + L"\\CHILD\\leaf", L"count")->data,
                ElementsAre(5, 0, 0, 0));
    EXPECT_TRUE(sim::RegistryDiagnostics().empty());
}

TEST_F(RegistryStore, ANewFolderIsLoadedAndTheRegistryInMemoryDropped)
{
    sim::WriteRegistryValue(kKey, L"InMemory", kRegDword, Bytes({1, 0, 0, 0}));
    sim::SetRegistryFolder(m_folder.string());
    EXPECT_FALSE(sim::ReadRegistryValue(kKey, L"InMemory").has_value());
    sim::WriteRegistryValue(kKey, L"Kept", kRegDword, Bytes({2, 0, 0, 0}));

    sim::SetRegistryFolder("");
    EXPECT_FALSE(sim::ReadRegistryValue(kKey, L"Kept").has_value());
    sim::SetRegistryFolder(m_folder.string());
    EXPECT_THAT(sim::ReadRegistryValue(kKey, L"Kept")->data, ElementsAre(2, 0, 0, 0));
}

TEST_F(RegistryStore, NamesCompareWithoutCaseBeyondAscii)
{
    sim::WriteRegistryValue(L"\\Registry\\Machine\\Software\\Äpfel", L"Größe", kRegDword,
                            Bytes({3, 0, 0, 0}));
    EXPECT_THAT(sim::ReadRegistryValue(L"\\REGISTRY\\MACHINE\\SOFTWARE\\äPFEL", L"GRÖßE")->data,
                ElementsAre(3, 0, 0, 0));
}

TEST_F(RegistryStore, TheStoreFileIsVersionedAndChecksummed)
{
    sim::SetRegistryFolder(m_folder.string());
    sim::WriteRegistryValue(kKey, L"Blob", kRegBinary, Bytes({1, 2, 3, 4}));
    const std::vector<uint8_t> file = ReadFile(StoreFile());
    ASSERT_GT(file.size(), kHeaderBytes);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "Q57REGST");
    EXPECT_THAT(std::vector<uint8_t>(file.begin() + 8, file.begin() + 12), ElementsAre(1, 0, 0, 0));
    uint32_t crc = 0;
    for (int i = 0; i < 4; ++i) {
        crc |= static_cast<uint32_t>(file[kCrcOffset + i]) << (8 * i);
    }
    EXPECT_EQ(crc, ReferenceCrc32(file.data() + kHeaderBytes, file.size() - kHeaderBytes));
    EXPECT_FALSE(fs::exists(m_folder / (std::string(sim::kRegistryStoreFileName) + ".tmp")));
}

// ---------------------------------------------------------------- damaged store files

struct DamageCase
{
    const char* name;
    std::vector<uint8_t> (*damage)(std::vector<uint8_t> file);
    const char* reason;
};

class DamagedStore : public RegistryStore, public testing::WithParamInterface<DamageCase>
{
};

Q57_PRINT_CASE_AS_NAME(DamageCase)

TEST_P(DamagedStore, IsReportedKeptAsideAndReplacedByAnEmptyRegistry)
{
    sim::SetRegistryFolder(m_folder.string());
    sim::WriteRegistryValue(kKey, L"Blob", kRegBinary, Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    const std::vector<uint8_t> damaged = GetParam().damage(ReadFile(StoreFile()));
    RestartWithStoreFile(damaged);

    const std::vector<std::string> diagnostics = sim::TakeRegistryDiagnostics();
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_THAT(diagnostics[0], HasSubstr("is damaged"));
    EXPECT_THAT(diagnostics[0], HasSubstr(GetParam().reason));
    EXPECT_FALSE(sim::ReadRegistryValue(kKey, L"Blob").has_value());
    EXPECT_TRUE(sim::RegistryKeyExists(L"\\Registry\\Machine\\Software"));
    fs::path kept = StoreFile();
    kept += ".damaged";
    EXPECT_EQ(ReadFile(kept), damaged);

    // The empty registry replaced the damaged file: the next start is clean.
    sim::WriteRegistryValue(kKey, L"After", kRegDword, Bytes({1, 0, 0, 0}));
    sim::RestartRegistry();
    EXPECT_TRUE(sim::RegistryDiagnostics().empty());
    EXPECT_TRUE(sim::ReadRegistryValue(kKey, L"After").has_value());
}

// A file whose checksum holds but whose contents claim more than it holds.
std::vector<uint8_t> WithValidChecksum(std::vector<uint8_t> file)
{
    PutU32(file, kCrcOffset,
           ReferenceCrc32(file.data() + kHeaderBytes, file.size() - kHeaderBytes));
    return file;
}

INSTANTIATE_TEST_SUITE_P(
    Registry, DamagedStore,
    testing::Values(DamageCase{"Empty", [](std::vector<uint8_t>) { return std::vector<uint8_t>(); },
                               "shorter than its header"},
                    DamageCase{"TruncatedInTheHeader",
                               [](std::vector<uint8_t> file) {
                                   file.resize(11);
                                   return file;
                               },
                               "shorter than its header"},
                    DamageCase{"TruncatedInTheValues",
                               [](std::vector<uint8_t> file) {
                                   file.resize(file.size() - 3);
                                   return file;
                               },
                               "truncated"},
                    DamageCase{"TrailingBytes",
                               [](std::vector<uint8_t> file) {
                                   file.push_back(0);
                                   return file;
                               },
                               "trailing bytes"},
                    DamageCase{"FlippedDataBit",
                               [](std::vector<uint8_t> file) {
                                   file[file.size() - 2] ^= 0x10;
                                   return file;
                               },
                               "checksum mismatch"},
                    DamageCase{"Garbage",
                               [](std::vector<uint8_t> file) {
                                   for (size_t i = 0; i < file.size(); ++i) {
                                       file[i] = static_cast<uint8_t>(i * 131 + 7);
                                   }
                                   return file;
                               },
                               "bad magic"},
                    DamageCase{"FutureVersion",
                               [](std::vector<uint8_t> file) {
                                   PutU32(file, 8, 2);
                                   return file;
                               },
                               "version 2"},
                    DamageCase{"HugeKeyCountWithAValidChecksum",
                               [](std::vector<uint8_t> file) {
                                   PutU32(file, kHeaderBytes, 0xFFFFFFFFu);
                                   return WithValidChecksum(file);
                               },
                               "malformed contents"},
                    DamageCase{
                        "HugeDataLengthWithAValidChecksum",
                        [](std::vector<uint8_t> file) {
                            // The value's data length sits just before its data.
                            const std::vector<uint8_t> data = Bytes({1, 2, 3, 4, 5, 6, 7, 8});
                            const auto at =
                                std::search(file.begin(), file.end(), data.begin(), data.end());
                            PutU32(file, static_cast<size_t>(at - file.begin()) - 4, 0x7FFFFFFFu);
                            return WithValidChecksum(file);
                        },
                        "malformed contents"}),
    sim::CaseName());

TEST_F(RegistryStore, EveryTruncationOfTheStoreIsReportedNeverLoadedInPart)
{
    sim::SetRegistryFolder(m_folder.string());
    sim::WriteRegistryValue(kKey, L"Blob", kRegBinary, Bytes({1, 2, 3}));
    sim::WriteRegistryValue(kKey + L"\\Sub", L"Text", 1, Bytes({'a', 0, 0, 0}));
    const std::vector<uint8_t> whole = ReadFile(StoreFile());
    for (size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        RestartWithStoreFile(std::vector<uint8_t>(whole.begin(), whole.begin() + length));
        EXPECT_EQ(sim::TakeRegistryDiagnostics().size(), 1u);
        EXPECT_FALSE(sim::RegistryKeyExists(kKey));
    }
}

TEST_F(RegistryStore, ASaveThatCannotWriteIsReported)
{
    sim::SetRegistryFolder(m_folder.string());
    fs::remove_all(m_folder);
    sim::WriteRegistryValue(kKey, L"Lost", kRegDword, Bytes({1, 0, 0, 0}));
    const std::vector<std::string> diagnostics = sim::TakeRegistryDiagnostics();
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_THAT(diagnostics[0], HasSubstr("registry save failed: cannot create"));
}

TEST_F(RegistryStore, AnUnreadDiagnosticIsAProblemOfTheTest)
{
    sim::SetRegistryFolder(m_folder.string());
    RestartWithStoreFile(Bytes({'n', 'o', 't', ' ', 'a', ' ', 's', 't', 'o', 'r', 'e'}));
    const std::vector<std::string> problems = sim::MachineProblems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_THAT(problems[0], HasSubstr("is damaged"));
    sim::TakeRegistryDiagnostics();
    EXPECT_TRUE(sim::MachineProblems().empty());
}

// ---------------------------------------------------------------- crashes during a save

struct CrashCase
{
    const char* name;
    sim::RegistrySaveStep step;
    uint8_t survivor; // the value a restart finds
};

class CrashDuringSave : public RegistryStore, public testing::WithParamInterface<CrashCase>
{
};

Q57_PRINT_CASE_AS_NAME(CrashCase)

TEST_P(CrashDuringSave, LeavesTheOldOrTheNewValueWhole)
{
    sim::SetRegistryFolder(m_folder.string());
    const std::vector<uint8_t> oldBlock(500, 0x11);
    const std::vector<uint8_t> newBlock(500, 0x22);
    sim::WriteRegistryValue(kKey, L"Block", kRegBinary, oldBlock);
    const uint64_t saves = sim::RegistrySaves();

    sim::StopNextRegistrySaveAt(GetParam().step);
    sim::WriteRegistryValue(kKey, L"Block", kRegBinary, newBlock);
    EXPECT_EQ(sim::RegistrySaves(), saves + 1);
    sim::RestartRegistry();

    EXPECT_TRUE(sim::RegistryDiagnostics().empty());
    const auto survivor = sim::ReadRegistryValue(kKey, L"Block");
    ASSERT_TRUE(survivor.has_value());
    EXPECT_EQ(survivor->data, std::vector<uint8_t>(500, GetParam().survivor));
    EXPECT_FALSE(fs::exists(m_folder / (std::string(sim::kRegistryStoreFileName) + ".tmp")));
}

INSTANTIATE_TEST_SUITE_P(
    Registry, CrashDuringSave,
    testing::Values(CrashCase{"WhileWritingTheTemporaryFile",
                              sim::RegistrySaveStep::WriteTemporaryFile, 0x11},
                    CrashCase{"BeforeFlushingTheTemporaryFile",
                              sim::RegistrySaveStep::FlushTemporaryFile, 0x11},
                    CrashCase{"BeforeTheRename", sim::RegistrySaveStep::RenameOverStore, 0x11},
                    CrashCase{"BeforeFlushingTheFolder", sim::RegistrySaveStep::FlushFolder, 0x22}),
    sim::CaseName());

TEST_F(RegistryStore, AResetForgetsTheFolderTheRegistryAndThePendingCrash)
{
    sim::SetRegistryFolder(m_folder.string());
    sim::WriteRegistryValue(kKey, L"Value", kRegDword, Bytes({1, 0, 0, 0}));
    sim::StopNextRegistrySaveAt(sim::RegistrySaveStep::WriteTemporaryFile);
    sim::ResetMachine();

    EXPECT_EQ(sim::RegistryFolder(), "");
    EXPECT_FALSE(sim::RegistryKeyExists(kKey));
    EXPECT_EQ(sim::RegistrySaves(), 0u);
    sim::SetRegistryFolder(m_folder.string());
    sim::WriteRegistryValue(kKey, L"Value", kRegDword, Bytes({2, 0, 0, 0}));
    sim::RestartRegistry();
    EXPECT_THAT(sim::ReadRegistryValue(kKey, L"Value")->data, ElementsAre(2, 0, 0, 0));
}

TEST(RegistryStoreMisuse, APathNotFromTheRootStopsTheMachine)
{
    EXPECT_VIOLATION(sim::ReadRegistryValue(L"Registry\\Machine", L"x"),
                     sim::Rule::SimulationMisuse);
}

} // namespace
