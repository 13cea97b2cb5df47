// The registry's store file and its atomic replacement.
//
// Layout, little-endian:
//   header   magic "Q57REGST", u32 version (1), u32 payload bytes,
//            u32 CRC-32 of the payload
//   payload  u32 key count, then per key, parents before their subkeys:
//            its path from the root, u32 value count, then per value its
//            name, u32 type, u32 data bytes and the data.
//   A string is a u32 count of characters, then each as a u32 code point.
#pragma once

#include "registry_tree.h"

#include <sim/registry_store.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace base {

std::vector<uint8_t> EncodeRegistry(const RegistryNode& root);

// Fills the empty `root` from a store file's bytes. Returns why the bytes
// are no store, or an empty string when they are one.
std::string DecodeRegistry(const std::vector<uint8_t>& bytes,
                           const std::shared_ptr<RegistryNode>& root);

// Writes `bytes` to a temporary file beside `file`, flushes it, renames it
// over `file` and flushes the folder, stopping before `stopAt` when given.
// Returns what failed, or an empty string.
std::string ReplaceFileAtomically(const std::filesystem::path& file,
                                  const std::vector<uint8_t>& bytes,
                                  std::optional<sim::RegistrySaveStep> stopAt);

// The temporary file a save writes before the rename.
std::filesystem::path TemporaryFileFor(const std::filesystem::path& file);

} // namespace base
