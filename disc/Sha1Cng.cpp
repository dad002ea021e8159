#include "Sha1.h"

#include <limits>

#include <windows.h>

#include <bcrypt.h>

#include "core/base/HexText.h"

namespace vantrel::disc {

namespace {

// The algorithm provider, opened once for the process. CNG allows one
// algorithm handle to be used from several threads at once; a hash made with
// BCryptHash is a one-shot operation that keeps no state in it.
class Sha1Provider {
public:
    Sha1Provider()
    {
        if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&handle_, BCRYPT_SHA1_ALGORITHM, nullptr, 0)))
            handle_ = nullptr;
    }
    ~Sha1Provider()
    {
        if (handle_)
            ::BCryptCloseAlgorithmProvider(handle_, 0);
    }
    Sha1Provider(const Sha1Provider&) = delete;
    Sha1Provider& operator=(const Sha1Provider&) = delete;

    BCRYPT_ALG_HANDLE Get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

} // namespace

Result<Digest> Sha1(const uint8_t* data, size_t size)
{
    static const Sha1Provider provider;
    Digest digest;
    // BCryptHash takes a 32-bit length; the disc hashes blocks of at most
    // one cluster, so a larger input is a caller's error, not a system's.
    if (size > std::numeric_limits<ULONG>::max())
        return Fail(FailureKind::Hashing, "SHA-1 of more than 4 GiB at once is not supported");
    if (!provider.Get())
        return Fail(FailureKind::Hashing, "SHA-1 is not available from the system (CNG)");
    const NTSTATUS status = ::BCryptHash(provider.Get(), nullptr, 0, const_cast<PUCHAR>(data), static_cast<ULONG>(size),
                                         digest.data(), static_cast<ULONG>(digest.size()));
    if (!BCRYPT_SUCCESS(status))
        return Fail(FailureKind::Hashing,
                    "SHA-1 from the system (CNG) failed with status " + Hex(static_cast<uint32_t>(status)));
    return digest;
}

} // namespace vantrel::disc
