// Camera command bodies: round trips, and malformed bodies refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "camera_msgs.h"

namespace {

const char* kDigest = "0123456789abcdef0123456789abcdef";

TEST(CamBodies, RequestsRoundTrip) {
    CamRequestAuth a;
    auto b16 = cam_build_pwd_check(P2P_APP_MSG_PWD_CHECK, kDigest, 31000);
    ASSERT_EQ(b16.size(), 44u);
    ASSERT_EQ(cam_parse_pwd_check(P2P_APP_MSG_PWD_CHECK, b16.data(), b16.size(), &a), CamParse::kOk);
    EXPECT_STREQ(a.digest, kDigest);
    EXPECT_EQ(a.number, 31000u);
    EXPECT_EQ(b16[36], 0x18);  // 31000 little-endian at byte 36
    EXPECT_EQ(b16[37], 0x79);

    auto b125 = cam_build_pwd_check(P2P_APP_MSG_PWD_CHECK2, kDigest, 7);
    ASSERT_EQ(b125.size(), 76u);
    EXPECT_EQ(cam_parse_pwd_check(P2P_APP_MSG_PWD_CHECK2, b125.data(), b125.size(), &a), CamParse::kOk);

    std::string np;
    auto b34 = cam_build_pwd_change(kDigest, "newpass123", 99);
    ASSERT_EQ(b34.size(), 80u);
    ASSERT_EQ(cam_parse_pwd_change(b34.data(), b34.size(), &a, &np), CamParse::kOk);
    EXPECT_EQ(np, "newpass123");
    EXPECT_EQ(a.number, 99u);
    EXPECT_EQ(b34[72], 99);

    uint32_t s = 0, e = 0;
    auto b127 = cam_build_alarm_query(kDigest, 5, 1000, 2000);
    ASSERT_EQ(b127.size(), 48u);
    ASSERT_EQ(cam_parse_alarm_query(b127.data(), b127.size(), &a, &s, &e), CamParse::kOk);
    EXPECT_EQ(s, 1000u);
    EXPECT_EQ(e, 2000u);

    std::string st, en;
    auto b10 = cam_build_record_query(kDigest, 6, "2026-12-01 00:00:00", "2026-12-14 23:59:59");
    ASSERT_EQ(b10.size(), 108u);
    ASSERT_EQ(cam_parse_record_query(b10.data(), b10.size(), &a, &st, &en), CamParse::kOk);
    EXPECT_EQ(st, "2026-12-01 00:00:00");
    EXPECT_EQ(en, "2026-12-14 23:59:59");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b10[72])), en);
}

TEST(CamBodies, AnswersRoundTrip) {
    int32_t r = 5;
    auto req = cam_build_pwd_check(P2P_APP_MSG_PWD_CHECK, kDigest, 1);
    auto a17 = cam_build_pwd_check_resp(req.data(), req.size(), 0);
    ASSERT_EQ(cam_parse_pwd_check_resp(P2P_APP_MSG_PWD_CHECK_RESP, a17.data(), a17.size(), &r), CamParse::kOk);
    EXPECT_EQ(r, 0);
    auto a126 = cam_build_pwd_check_resp(nullptr, 0, -1);
    ASSERT_EQ(cam_parse_pwd_check_resp(P2P_APP_MSG_PWD_CHECK2_RESP, a126.data(), a126.size(), &r), CamParse::kOk);
    EXPECT_EQ(r, -1);

    auto req34 = cam_build_pwd_change(kDigest, "secret77", 3);
    auto a35 = cam_build_pwd_change_resp(req34.data(), req34.size(), 1);
    ASSERT_EQ(a35.size(), 80u);
    ASSERT_EQ(cam_parse_pwd_change_resp(a35.data(), a35.size(), &r), CamParse::kOk);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(std::memcmp(a35.data() + 36, std::string(36, '\0').data(), 36), 0) << "answer echoes no password";

    P2pAlarmLogItem_S it{};
    it.type = 2;
    it.time = 1765700000;
    it.index = 3;
    std::strcpy(it.text, "door");
    std::vector<P2pAlarmLogItem_S> items(3, it);
    auto a129 = cam_build_alarm_list(items);
    std::vector<P2pAlarmLogItem_S> got;
    ASSERT_EQ(cam_parse_alarm_list(a129.data(), a129.size(), &got), CamParse::kOk);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(+got[2].time, 1765700000u);

    P2pRecordItem155_S ri{};
    std::strcpy(ri.name, "201214 08:00:00.264");
    ri.size = 123456;
    ri.resolution = 5;
    ri.frame_rate = 25;
    ri.video_codec = 1;
    ri.sample_rate = 8000;
    for (uint32_t type : {uint32_t(P2P_APP_MSG_RECORD_LIST), uint32_t(P2P_APP_MSG_RECORD_LIST_MORE)}) {
        SCOPED_TRACE(type);
        auto page = cam_build_record_list(type, 0, std::vector<P2pRecordItem155_S>(64, ri));
        EXPECT_EQ(page.size(), 12u + 64u * (type == P2P_APP_MSG_RECORD_LIST ? 72u : 82u));
        uint32_t status = 9;
        std::vector<P2pRecordItem155_S> list;
        ASSERT_EQ(cam_parse_record_list(type, page.data(), page.size(), &status, &list), CamParse::kOk);
        EXPECT_EQ(status, 0u);
        ASSERT_EQ(list.size(), 64u);
        EXPECT_STREQ(list[63].name, ri.name);
        EXPECT_EQ(+list[63].size, 123456u);
        EXPECT_EQ(+list[63].sample_rate, type == P2P_APP_MSG_RECORD_LIST ? 0u : 8000u);
    }
}

// Every parser against short bodies, counts larger than the body and texts
// without a terminator: refused with the right reason, never read past.
TEST(CamBodies, MalformedBodiesAreRefused) {
    using Parse = std::function<CamParse(const uint8_t*, size_t)>;
    auto count_body = [](int32_t count, size_t entries, size_t width, size_t head) {
        std::vector<uint8_t> b(head + entries * width, 0);
        std::memcpy(b.data() + (head == 12 ? 4 : 0), &count, 4);
        for (size_t i = 0; i < entries; ++i) b[head + i * width] = 'a';
        return b;
    };
    std::vector<uint8_t> full_digest(108, 'x');  // nothing terminated
    auto q10 = cam_build_record_query(kDigest, 1, "a", "b");
    std::memset(q10.data() + 72, 'z', 32);  // end text fills its field
    auto q34 = cam_build_pwd_change(kDigest, "pw", 1);
    std::memset(q34.data() + 36, 'n', 36);
    std::vector<uint8_t> name_full = count_body(1, 1, 72, 12);
    std::memset(name_full.data() + 12, 'n', 64);

    struct Case {
        const char* name;
        Parse parse;
        std::vector<uint8_t> body;
        CamParse want;
    };
    auto p16 = [](const uint8_t* b, size_t n) { return cam_parse_pwd_check(16, b, n, nullptr); };
    auto p125 = [](const uint8_t* b, size_t n) { return cam_parse_pwd_check(125, b, n, nullptr); };
    auto p34 = [](const uint8_t* b, size_t n) { return cam_parse_pwd_change(b, n, nullptr, nullptr); };
    auto p127 = [](const uint8_t* b, size_t n) { return cam_parse_alarm_query(b, n, nullptr, nullptr, nullptr); };
    auto p10 = [](const uint8_t* b, size_t n) { return cam_parse_record_query(b, n, nullptr, nullptr, nullptr); };
    auto p17 = [](const uint8_t* b, size_t n) { int32_t r; return cam_parse_pwd_check_resp(17, b, n, &r); };
    auto p35 = [](const uint8_t* b, size_t n) { int32_t r; return cam_parse_pwd_change_resp(b, n, &r); };
    auto p129 = [](const uint8_t* b, size_t n) { std::vector<P2pAlarmLogItem_S> v; return cam_parse_alarm_list(b, n, &v); };
    auto p130 = [](const uint8_t* b, size_t n) { int32_t s; return cam_parse_alarm_status(b, n, &s); };
    auto p11 = [](const uint8_t* b, size_t n) {
        uint32_t s;
        std::vector<P2pRecordItem155_S> v;
        return cam_parse_record_list(11, b, n, &s, &v);
    };
    auto p155 = [](const uint8_t* b, size_t n) {
        uint32_t s;
        std::vector<P2pRecordItem155_S> v;
        return cam_parse_record_list(155, b, n, &s, &v);
    };
    auto p14 = [](const uint8_t* b, size_t n) { uint32_t s; return cam_parse_playback_length(b, n, &s); };

    std::vector<Case> cases = {
        {"16 short", p16, std::vector<uint8_t>(43, 0), CamParse::kShort},
        {"16 digest unterminated", p16, std::vector<uint8_t>(44, 'x'), CamParse::kUnterminated},
        {"125 short", p125, std::vector<uint8_t>(44, 0), CamParse::kShort},
        {"34 short", p34, std::vector<uint8_t>(79, 0), CamParse::kShort},
        {"34 new password unterminated", p34, q34, CamParse::kUnterminated},
        {"127 short", p127, std::vector<uint8_t>(47, 0), CamParse::kShort},
        {"127 digest unterminated", p127, std::vector<uint8_t>(48, 'x'), CamParse::kUnterminated},
        {"10 short", p10, std::vector<uint8_t>(107, 0), CamParse::kShort},
        {"10 end text unterminated", p10, q10, CamParse::kUnterminated},
        {"10 nothing terminated", p10, full_digest, CamParse::kUnterminated},
        {"17 short", p17, std::vector<uint8_t>(40, 0), CamParse::kShort},
        {"17 empty", p17, {}, CamParse::kShort},
        {"35 short", p35, std::vector<uint8_t>(76, 0), CamParse::kShort},
        {"129 empty", p129, {}, CamParse::kShort},
        {"129 count above the body", p129, count_body(3, 2, 52, 4), CamParse::kBadCount},
        {"129 negative count", p129, count_body(-1, 0, 52, 4), CamParse::kBadCount},
        {"129 huge count", p129, count_body(0x7fffffff, 1, 52, 4), CamParse::kBadCount},
        {"130 short", p130, std::vector<uint8_t>(3, 0), CamParse::kShort},
        {"11 short head", p11, std::vector<uint8_t>(11, 0), CamParse::kShort},
        {"11 count above the body", p11, count_body(64, 63, 72, 12), CamParse::kBadCount},
        {"11 negative count", p11, count_body(-5, 0, 72, 12), CamParse::kBadCount},
        {"11 name unterminated", p11, name_full, CamParse::kUnterminated},
        {"155 long entries read as short ones", p155, count_body(2, 2, 72, 12), CamParse::kBadCount},
        {"14 short", p14, std::vector<uint8_t>(2, 0), CamParse::kShort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exact-size heap copy: the sanitizer build catches a read past it.
        std::unique_ptr<uint8_t[]> b(new uint8_t[c.body.size() + 1]);
        if (!c.body.empty()) std::memcpy(b.get(), c.body.data(), c.body.size());
        EXPECT_EQ(c.parse(c.body.empty() ? nullptr : b.get(), c.body.size()), c.want);
    }
}

TEST(CamBodies, PartialPagesKeepOnlyWholeEntries) {
    std::vector<uint8_t> page = cam_build_record_list(11, 0, std::vector<P2pRecordItem155_S>(3));
    for (size_t i = 0; i < 3; ++i) std::strcpy(reinterpret_cast<char*>(page.data() + 12 + i * 72), "f");
    page.resize(12 + 2 * 72 + 30);  // the third entry is cut
    std::vector<P2pRecordItem155_S> got;
    uint32_t status;
    EXPECT_EQ(cam_parse_record_list(11, page.data(), page.size(), &status, &got), CamParse::kBadCount);
    EXPECT_EQ(got.size(), 2u);
}

TEST(CamBodies, DigestCompare) {
    char a[36] = "abc", b[36] = "abc", c[36] = "abd", d[36] = "ab";
    EXPECT_TRUE(cam_digest_equal(a, b));
    EXPECT_FALSE(cam_digest_equal(c, b));
    EXPECT_FALSE(cam_digest_equal(d, b));
    EXPECT_FALSE(cam_digest_equal(b, d));
}

}  // namespace
