// Encoding and decoding of the registry's store file, and its atomic
// replacement. The decoder trusts nothing: every count is checked against
// the bytes that remain before anything is allocated for it.
#include "registry_file.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace base {
namespace {

constexpr char kMagic[8] = {'Q', '5', '7', 'R', 'E', 'G', 'S', 'T'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderBytes = sizeof(kMagic) + 3 * sizeof(uint32_t);

constexpr std::array<uint32_t, 256> MakeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

// CRC-32 as zip and PNG use it.
uint32_t Crc32(const uint8_t* data, size_t size)
{
    static constexpr std::array<uint32_t, 256> kTable = MakeCrcTable();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

class Writer
{
public:
    void U32(uint32_t value)
    {
        for (int shift = 0; shift < 32; shift += 8) {
            m_bytes.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    void String(std::wstring_view text)
    {
        U32(static_cast<uint32_t>(text.size()));
        for (wchar_t c : text) {
            U32(static_cast<uint32_t>(c));
        }
    }
    void Bytes(const std::vector<uint8_t>& data)
    {
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
    }
    std::vector<uint8_t>& Result() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

class Reader
{
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool U32(uint32_t* value)
    {
        if (m_size - m_offset < sizeof(uint32_t)) {
            return false;
        }
        *value = 0;
        for (int i = 0; i < 4; ++i) {
            *value |= static_cast<uint32_t>(m_data[m_offset + i]) << (8 * i);
        }
        m_offset += sizeof(uint32_t);
        return true;
    }
    bool String(std::wstring* text)
    {
        uint32_t count = 0;
        if (!U32(&count) || count > (m_size - m_offset) / sizeof(uint32_t)) {
            return false;
        }
        text->resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t c = 0;
            U32(&c);
            (*text)[i] = static_cast<wchar_t>(c);
        }
        return true;
    }
    bool Bytes(uint32_t count, std::vector<uint8_t>* data)
    {
        if (count > m_size - m_offset) {
            return false;
        }
        data->assign(m_data + m_offset, m_data + m_offset + count);
        m_offset += count;
        return true;
    }
    size_t Offset() const { return m_offset; }
    bool AtEnd() const { return m_offset == m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
};

void CollectKeys(const RegistryNode& node, const std::wstring& path,
                 std::vector<std::pair<std::wstring, const RegistryNode*>>* keys)
{
    for (const std::shared_ptr<RegistryNode>& subkey : node.subkeys) {
        const std::wstring subkeyPath = path.empty() ? subkey->name : path + L"\\" + subkey->name;
        keys->emplace_back(subkeyPath, subkey.get());
        CollectKeys(*subkey, subkeyPath, keys);
    }
}

std::string Malformed(const Reader& reader)
{
    return "malformed contents at payload byte " + std::to_string(reader.Offset());
}

std::string DecodePayload(const uint8_t* payload, size_t size,
                          const std::shared_ptr<RegistryNode>& root)
{
    Reader reader(payload, size);
    uint32_t keyCount = 0;
    if (!reader.U32(&keyCount)) {
        return Malformed(reader);
    }
    for (uint32_t k = 0; k < keyCount; ++k) {
        std::wstring path;
        std::vector<std::wstring_view> names;
        uint32_t valueCount = 0;
        if (!reader.String(&path) || !SplitRegistryPath(path, &names) || names.empty() ||
            !reader.U32(&valueCount)) {
            return Malformed(reader);
        }
        std::shared_ptr<RegistryNode> node = root;
        for (std::wstring_view name : names) {
            node = FindSubkey(node, name, true);
        }
        for (uint32_t v = 0; v < valueCount; ++v) {
            RegistryValue value;
            uint32_t dataBytes = 0;
            if (!reader.String(&value.name) || !reader.U32(&value.type) ||
                !reader.U32(&dataBytes) || !reader.Bytes(dataBytes, &value.data)) {
                return Malformed(reader);
            }
            node->values.push_back(std::move(value));
        }
    }
    if (!reader.AtEnd()) {
        return Malformed(reader);
    }
    return "";
}

std::string Failure(const char* what, const std::filesystem::path& path)
{
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

std::vector<uint8_t> EncodeRegistry(const RegistryNode& root)
{
    std::vector<std::pair<std::wstring, const RegistryNode*>> keys;
    CollectKeys(root, L"", &keys);
    Writer payload;
    payload.U32(static_cast<uint32_t>(keys.size()));
    for (const auto& [path, node] : keys) {
        payload.String(path);
        payload.U32(static_cast<uint32_t>(node->values.size()));
        for (const RegistryValue& value : node->values) {
            payload.String(value.name);
            payload.U32(value.type);
            payload.U32(static_cast<uint32_t>(value.data.size()));
            payload.Bytes(value.data);
        }
    }
    const std::vector<uint8_t>& body = payload.Result();

    Writer file;
    std::vector<uint8_t>& bytes = file.Result();
    bytes.insert(bytes.end(), std::begin(kMagic), std::end(kMagic));
    file.U32(kVersion);
    file.U32(static_cast<uint32_t>(body.size()));
    file.U32(Crc32(body.data(), body.size()));
    file.Bytes(body);
    return std::move(bytes);
}

std::string DecodeRegistry(const std::vector<uint8_t>& bytes,
                           const std::shared_ptr<RegistryNode>& root)
{
    if (bytes.size() < kHeaderBytes) {
        return "shorter than its header (" + std::to_string(bytes.size()) + " bytes)";
    }
    if (std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0) {
        return "not a registry store (bad magic)";
    }
    Reader header(bytes.data() + sizeof(kMagic), kHeaderBytes - sizeof(kMagic));
    uint32_t version = 0;
    uint32_t payloadBytes = 0;
    uint32_t crc = 0;
    header.U32(&version);
    header.U32(&payloadBytes);
    header.U32(&crc);
    if (version != kVersion) {
        return "version " + std::to_string(version) + ", this build reads version " +
               std::to_string(kVersion);
    }
    const size_t held = bytes.size() - kHeaderBytes;
    if (held != payloadBytes) {
        return (held < payloadBytes ? "truncated: " : "trailing bytes: ") + std::to_string(held) +
               " payload bytes, the header says " + std::to_string(payloadBytes);
    }
    const uint8_t* payload = bytes.data() + kHeaderBytes;
    if (Crc32(payload, payloadBytes) != crc) {
        return "checksum mismatch";
    }
    return DecodePayload(payload, payloadBytes, root);
}

std::filesystem::path TemporaryFileFor(const std::filesystem::path& file)
{
    std::filesystem::path temporary = file;
    temporary += ".tmp";
    return temporary;
}

std::string ReplaceFileAtomically(const std::filesystem::path& file,
                                  const std::vector<uint8_t>& bytes,
                                  std::optional<sim::RegistrySaveStep> stopAt)
{
    using Step = sim::RegistrySaveStep;
    const std::filesystem::path temporary = TemporaryFileFor(file);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return Failure("cannot create", temporary);
    }
    const bool torn = stopAt == Step::WriteTemporaryFile;
    if (!WriteAll(fd, bytes.data(), torn ? bytes.size() / 2 : bytes.size())) {
        const std::string failure = Failure("cannot write", temporary);
        ::close(fd);
        return failure;
    }
    if (torn || stopAt == Step::FlushTemporaryFile) {
        ::close(fd);
        return "";
    }
    if (::fsync(fd) != 0) {
        const std::string failure = Failure("cannot flush", temporary);
        ::close(fd);
        return failure;
    }
    ::close(fd);
    if (stopAt == Step::RenameOverStore) {
        return "";
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        return Failure("cannot rename over", file);
    }
    if (stopAt == Step::FlushFolder) {
        return "";
    }
    // The rename itself is durable only once the folder is flushed.
    const std::filesystem::path folder = file.parent_path();
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        return Failure("cannot open", folder);
    }
    const bool flushed = ::fsync(folderFd) == 0;
    const std::string failure = flushed ? "" : Failure("cannot flush", folder);
    ::close(folderFd);
    return failure;
}

} // namespace base
