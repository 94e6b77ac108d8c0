#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Message digests in lower-case hexadecimal: SHA-256 for cache names and records, MD5 for the
// ETags by which web servers name a file's bytes.
namespace vusk::Digest {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

// SHA-256 of bytes given piece by piece, for a text too large to hold whole.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(std::string_view bytes);
    // As sha256Hex() of all the pieces given, one after another.
    std::string hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string md5Hex(std::string_view bytes);
// MD5 of a file's bytes, read in pieces; none when the file cannot be opened or read.
std::optional<std::string> md5HexOfFile(const std::filesystem::path& file);

} // namespace vusk::Digest
