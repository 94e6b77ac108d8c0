#pragma once

#include <string>
#include <string_view>

// Message digests in the lower-case hexadecimal form used for cache names.
namespace vusk::Digest {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

} // namespace vusk::Digest
