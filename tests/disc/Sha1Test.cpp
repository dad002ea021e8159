// SHA-1 from the system (libcrypto on Linux, CNG on Windows) against the
// digests of FIPS 180's examples and of a long input, from several threads.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "disc/Sha1.h"

namespace vantrel::disc {
namespace {

std::string HexDigest(const uint8_t* data, size_t size)
{
    Result<Digest> digest = Sha1(data, size);
    if (!digest)
        return digest.failure().text;
    std::string text;
    for (const uint8_t byte : *digest) {
        static const char kDigits[] = "0123456789abcdef";
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

std::string HexDigest(const std::string& text)
{
    return HexDigest(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(Sha1Test, KnownDigests)
{
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexDigest(c.input), c.digest) << c.input.size() << " bytes";
}

TEST(Sha1Test, ThreadsHashAtOnceAndAgree)
{
    // The hashing thread and the writer hash at the same time.
    const std::string block(0x400, 'x');
    const std::string expected = HexDigest(block);
    std::vector<std::string> seen(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([&, t] {
            std::string last;
            for (int i = 0; i < 2000; ++i) {
                last = HexDigest(block);
                if (last != expected)
                    break;
            }
            seen[t] = last;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& digest : seen)
        EXPECT_EQ(digest, expected);
}

} // namespace
} // namespace vantrel::disc
