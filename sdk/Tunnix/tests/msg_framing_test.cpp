// Framing of a session's bytes into peer messages.
#include <gtest/gtest.h>

#include "msg_fake_host.h"

namespace {

std::vector<uint8_t> app_msg(uint32_t sub, size_t body_len) {
    std::vector<uint8_t> body(body_len);
    for (size_t i = 0; i < body_len; ++i) body[i] = static_cast<uint8_t>(sub + i);
    return wire_msg(P2P_MSG_APP, body, sub);
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint8_t> raw_head(uint32_t magic, uint32_t type, uint32_t total) {
    std::vector<uint8_t> h(24, 0);
    p2p_put_be32(h.data(), magic);
    p2p_put_be32(h.data() + 8, type);
    p2p_put_be32(h.data() + 20, total);
    return h;
}

struct FramingCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int want_result;                   // bytes consumed or -1
    std::vector<uint32_t> want_raised;  // app message types handled, in order
};

TEST(MsgFraming, TableOfReads) {
    auto m1 = app_msg(21, 10), m2 = app_msg(22, 0), m3 = app_msg(23, 40);
    std::vector<uint8_t> half3(m3.begin(), m3.begin() + m3.size() / 2);
    std::vector<uint8_t> unknown = wire_msg(0xD0FF, std::vector<uint8_t>(7, 1));
    std::vector<FramingCase> cases = {
        {"two and a half messages", cat({m1, m2, half3}), int(m1.size() + m2.size()), {21, 22}},
        {"header alone is a whole message", m2, 24, {22}},
        {"part of a header waits", std::vector<uint8_t>(m1.begin(), m1.begin() + 23), 0, {}},
        {"bad magic", cat({raw_head(0x5A5A5A5B, P2P_MSG_APP, 24), m1}), -1, {}},
        {"length below the header", raw_head(P2P_MSG_MAGIC, P2P_MSG_APP, 23), -1, {}},
        {"length zero", raw_head(P2P_MSG_MAGIC, P2P_MSG_KEEP_ALIVE, 0), -1, {}},
        {"unknown type is skipped", cat({unknown, m1}), int(unknown.size() + m1.size()), {21}},
        {"oversized length is dropped, not waited for", raw_head(P2P_MSG_MAGIC, P2P_MSG_APP, P2P_MSG_MAX_LEN + 1), -1,
         {}},
        {"largest length waits", raw_head(P2P_MSG_MAGIC, P2P_MSG_APP, P2P_MSG_MAX_LEN), 0, {}},
        {"whole message before bad magic is kept", cat({m1, raw_head(1, 2, 3)}), int(m1.size()), {21}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMsgHost host;
        // An exact-size copy on the heap, so a read past the end is caught by
        // the address sanitizer build.
        std::unique_ptr<uint8_t[]> buf(new uint8_t[c.bytes.size()]);
        std::memcpy(buf.get(), c.bytes.data(), c.bytes.size());
        int r = p2p_dispatch_peer_data(host, "peerA", buf.get(), static_cast<uint32_t>(c.bytes.size()));
        EXPECT_EQ(r, c.want_result);
        std::vector<uint32_t> got;
        for (const auto& m : host.raised) got.push_back(m.type);
        EXPECT_EQ(got, c.want_raised);
    }
}

TEST(MsgFraming, CorruptionAfterWholeMessagesIsReportedOnTheNextCall) {
    FakeMsgHost host;
    auto bytes = cat({app_msg(21, 3), raw_head(0x11111111, P2P_MSG_APP, 24)});
    int first = p2p_dispatch_peer_data(host, "p", bytes.data(), uint32_t(bytes.size()));
    ASSERT_EQ(first, 27);
    EXPECT_EQ(p2p_dispatch_peer_data(host, "p", bytes.data() + first, uint32_t(bytes.size() - first)), -1);
    EXPECT_EQ(host.raised.size(), 1u);
}

TEST(MsgFraming, EverySplitPointYieldsTheSameMessages) {
    auto last = app_msg(32, 100);
    auto stream = cat({app_msg(30, 5), app_msg(31, 0), last});
    for (size_t split = 0; split <= stream.size(); ++split) {
        SCOPED_TRACE(split);
        FakeMsgHost host;
        // A receive ring: unread bytes stay at the front until consumed.
        std::vector<uint8_t> ring(stream.begin(), stream.begin() + split);
        int r = p2p_dispatch_peer_data(host, "p", ring.data(), uint32_t(ring.size()));
        ASSERT_GE(r, 0);
        ring.erase(ring.begin(), ring.begin() + r);
        ring.insert(ring.end(), stream.begin() + split, stream.end());
        r = p2p_dispatch_peer_data(host, "p", ring.data(), uint32_t(ring.size()));
        ASSERT_EQ(r, int(ring.size()));
        ASSERT_EQ(host.raised.size(), 3u);
        EXPECT_EQ(host.raised[0].body.size(), 5u);
        EXPECT_EQ(host.raised[1].body.size(), 0u);
        EXPECT_EQ(host.raised[2].body, std::vector<uint8_t>(last.begin() + 24, last.end()));
    }
}

TEST(MsgFraming, HeaderRoundTripsInNetworkOrder) {
    uint8_t h[24];
    p2p_msg_head_write(h, P2P_MSG_APP, 127, 48);
    const uint8_t want[24] = {0x5A, 0x5A, 0x5A, 0x5A, 0, 0, 0, 0, 0, 0, 0xD0, 0x10,
                              0,    0,    0,    0,    0, 0, 0, 127, 0, 0, 0, 72};
    EXPECT_EQ(0, std::memcmp(h, want, 24));
    P2pMsgHead_S r = p2p_msg_head_read(h);
    EXPECT_EQ(r.type, P2P_MSG_APP);
    EXPECT_EQ(r.subcmd, 127u);
    EXPECT_EQ(r.total, 72u);
}

}  // namespace
