#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Message digests in lower-case hexadecimal: SHA-256 for cache names and records, MD5 for the
// ETags by which web servers name a file's bytes.
namespace vusk::Digest {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string md5Hex(std::string_view bytes);
// MD5 of a file's bytes, read in pieces; none when the file cannot be opened or read.
std::optional<std::string> md5HexOfFile(const std::filesystem::path& file);

} // namespace vusk::Digest
