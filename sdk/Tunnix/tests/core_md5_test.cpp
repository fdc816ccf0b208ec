#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "p2p_md5.h"

namespace {

std::string Hex(const char* text) {
    char* h = Md5HexString(text);
    std::string s = h ? h : "(null)";
    free(h);
    return s;
}

// The test suite of RFC 1321, appendix A.5.
TEST(CoreMd5, Rfc1321TestSuite) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) EXPECT_EQ(Hex(c.in), c.out) << "input \"" << c.in << "\"";
    EXPECT_EQ(Md5HexString(nullptr), nullptr);
}

// Feeding the input in two pieces at every split point gives the same digest
// (buffer carry-over across 64-byte blocks and the padding boundary at 56).
TEST(CoreMd5, UpdateInPiecesMatchesWhole) {
    std::string data;
    for (int i = 0; i < 150; ++i) data += char('A' + i % 26);
    uint8_t whole[16];
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Update(&ctx, data.data(), data.size());
    Md5Final(whole, &ctx);
    for (size_t split = 0; split <= data.size(); ++split) {
        uint8_t parts[16];
        Md5Init(&ctx);
        Md5Update(&ctx, data.data(), split);
        Md5Update(&ctx, data.data() + split, data.size() - split);
        Md5Final(parts, &ctx);
        ASSERT_EQ(0, memcmp(whole, parts, 16)) << "split at " << split;
        // The context is cleared after the final step.
        Md5Context zero;
        memset(&zero, 0, sizeof(zero));
        ASSERT_EQ(0, memcmp(&ctx, &zero, sizeof(ctx)));
    }
}

// Expected values computed independently with md5sum over "pwd:number:tag".
TEST(CoreMd5, HexDigestTable) {
    const std::string longPwd(200, 'p');
    struct Case {
        std::string password;
        int passwordLen;
        int number;
        const char* expect;
    } cases[] = {
        {"admin", 5, -5, "0633e2f98aed3387c66ec9e4359e442a"},
        {"", 0, 0, "8d41698eaf20241de7867b0a1ff41494"},
        {longPwd, 200, 2147483647, "96896e892022dde4ef55fdec243099df"},
        // A length that understates the password neither cuts it nor overruns.
        {longPwd, 3, 2147483647, "96896e892022dde4ef55fdec243099df"},
        {"123456", 6, -2147483647 - 1, "c0f4a558c0d6ea70ab12c28d56eacad2"},
    };
    for (const Case& c : cases) {
        char field[36];
        memset(field, 0x7E, sizeof(field));
        ASSERT_EQ(0, md5_hex_digest(field, c.password.c_str(), c.passwordLen, P2P_DIGEST_TAG, c.number));
        EXPECT_EQ(std::string(field), c.expect) << "number " << c.number;
        // Exactly 33 bytes written: 32 digits and the NUL.
        EXPECT_EQ(field[32], '\0');
        EXPECT_EQ(field[33], 0x7E);
        EXPECT_EQ(field[35], 0x7E);
    }
    EXPECT_EQ(-1, md5_hex_digest(nullptr, "x", 1, P2P_DIGEST_TAG, 1));
    char field[36];
    ASSERT_EQ(0, md5_hex_digest(field, nullptr, 0, P2P_DIGEST_TAG, 0));
    EXPECT_STREQ(field, "8d41698eaf20241de7867b0a1ff41494");
}

}  // namespace
