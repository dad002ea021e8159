#include "Sha1.h"

#include <memory>
#include <openssl/evp.h>

namespace vantrel::disc {

Result<Digest> Sha1(const uint8_t* data, size_t size)
{
    // The algorithm fetched once and one context per thread, kept, rather
    // than both made again for every 1 KiB block.
    struct FreeContext {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    thread_local const std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
    static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    Digest digest;
    unsigned int length = 0;
    if (!context || !sha1 || !EVP_DigestInit_ex2(context.get(), sha1, nullptr) ||
        !EVP_DigestUpdate(context.get(), data, size) || !EVP_DigestFinal_ex(context.get(), digest.data(), &length) ||
        length != digest.size())
        return Fail(FailureKind::Hashing, "SHA-1 is not available from libcrypto");
    return digest;
}

} // namespace vantrel::disc
