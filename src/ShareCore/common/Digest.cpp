#include "common/Digest.h"

#include <cstdio>
#include <memory>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace vusk::Digest {

namespace {

std::string hex(const unsigned char* digest, unsigned int length) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hexDigits[digest[i] >> 4]);
        out.push_back(hexDigits[digest[i] & 0x0f]);
    }
    return out;
}

// The conversion queues are never torn down: their threads may still hash a cache name while
// the process exits. libcrypto would free its locks from its exit handler under them, so it is
// told, before anything else of it runs, to leave its state to the process's end.
[[maybe_unused]] const bool cryptoKeptToTheEnd =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

struct CloseFile {
    void operator()(FILE* f) const { std::fclose(f); }
};
struct FreeContext {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string bytesHex(std::string_view bytes, const EVP_MD* kind) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, kind, nullptr) != 1)
        return {};
    return hex(digest, length);
}

} // namespace

std::string sha256Hex(std::string_view bytes) {
    return bytesHex(bytes, EVP_sha256());
}

struct Sha256::Context {
    std::unique_ptr<EVP_MD_CTX, FreeContext> md{EVP_MD_CTX_new()};
    bool ok = false;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->ok =
        context_->md && EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

void Sha256::add(std::string_view bytes) {
    if (context_->ok)
        context_->ok = EVP_DigestUpdate(context_->md.get(), bytes.data(), bytes.size()) == 1;
}

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context_->ok || EVP_DigestFinal_ex(context_->md.get(), digest, &length) != 1)
        return {};
    context_->ok = false;
    return Digest::hex(digest, length);
}

std::string md5Hex(std::string_view bytes) {
    return bytesHex(bytes, EVP_md5());
}

std::optional<std::string> md5HexOfFile(const std::filesystem::path& file) {
    std::unique_ptr<FILE, CloseFile> in(std::fopen(file.c_str(), "rbe"));
    if (!in)
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
        return std::nullopt;
    // Disk images run to tens of megabytes: read them in large pieces, never whole.
    std::vector<unsigned char> piece(1 << 20);
    for (;;) {
        const std::size_t n = std::fread(piece.data(), 1, piece.size(), in.get());
        if (n > 0 && EVP_DigestUpdate(context.get(), piece.data(), n) != 1)
            return std::nullopt;
        if (n < piece.size())
            break;
    }
    if (std::ferror(in.get()))
        return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return std::nullopt;
    return hex(digest, length);
}

} // namespace vusk::Digest
