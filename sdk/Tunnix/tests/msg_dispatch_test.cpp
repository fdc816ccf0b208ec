// The peer message dispatcher's handlers, application messages and the
// session-close handling.
#include <gtest/gtest.h>

#include "camera_msgs.h"
#include "msg_fake_host.h"

namespace {

int dispatch(FakeMsgHost& h, const std::vector<uint8_t>& msg, const char* peer = "cam1") {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[msg.size()]);
    std::memcpy(buf.get(), msg.data(), msg.size());
    return p2p_dispatch_peer_data(h, peer, buf.get(), uint32_t(msg.size()));
}

std::vector<uint8_t> stream_req(const char* devid, uint32_t channel, uint32_t trackid, const char* digest) {
    std::vector<uint8_t> b(116, 0);
    std::strncpy(reinterpret_cast<char*>(b.data()), devid, 63);
    p2p_put_le32(b.data() + 64, channel);
    p2p_put_le32(b.data() + 68, trackid);
    std::strncpy(reinterpret_cast<char*>(b.data() + 80), digest, 35);
    return b;
}

std::vector<uint8_t> record_req(const char* name, uint32_t number, const char* digest) {
    P2pRecordReq_S r{};
    std::strncpy(r.digest, digest, 35);
    r.number = number;
    std::strncpy(r.file_name, name, 63);
    r.number2 = number;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
    return std::vector<uint8_t>(p, p + sizeof(r));
}

std::vector<uint8_t> filled(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

// Every handler that reads a body, with a body it cannot trust: nothing is
// raised, nothing is answered, nothing is read past the buffer.
TEST(MsgDispatch, MalformedBodiesAreDropped) {
    auto unterminated_name = record_req("x", 1, "d");
    std::memset(unterminated_name.data() + 40, 'n', 64);
    auto unterminated_digest = record_req("x", 1, "d");
    std::memset(unterminated_digest.data(), 'd', 36);
    // A resend request: device id (CAM-7 unless given), channel 2, the count
    // of ranges told, and that many ranges in the body.
    auto resend_body = [](std::vector<uint8_t> devid, uint32_t told, uint32_t ranges) {
        std::vector<uint8_t> b(40 + 4 * ranges, 0);
        if (devid.empty()) devid = {'C', 'A', 'M', '-', '7'};
        std::memcpy(b.data(), devid.data(), std::min<size_t>(devid.size(), 32));
        p2p_put_le32(b.data() + 32, 2);
        p2p_put_le32(b.data() + 36, told);
        return b;
    };
    auto devid_full = stream_req("x", 0, 0, "d");
    std::memset(devid_full.data(), 'v', 64);
    std::vector<uint8_t> data_name_full(70, 'n');
    struct Case {
        const char* name;
        uint32_t type;
        uint32_t sub;
        std::vector<uint8_t> body;
    };
    std::vector<Case> cases = {
        {"stream request short", P2P_MSG_STREAM_REQ, 10, filled(115, 0)},
        {"stream request devid unterminated", P2P_MSG_STREAM_REQ, 10, devid_full},
        {"stream answer short", P2P_MSG_STREAM_REQ_RESP, 0, filled(71, 0)},
        {"media packet short", P2P_MSG_MEDIA, 5, filled(79, 0)},
        {"audio packet short", P2P_MSG_MEDIA_AUDIO, 0, filled(10, 0)},
        {"log server query short", P2P_MSG_APP, 97, filled(59, 0)},
        {"upms query short", P2P_MSG_APP, 53, filled(115, 0)},
        {"loss notification short", P2P_MSG_APP, 138, filled(47, 0)},
        {"loss notification devid unterminated", P2P_MSG_APP, 138, filled(48, 'a')},
        {"loss answer short", P2P_MSG_APP, 139, filled(47, 0)},
        {"I-frame ack short", P2P_MSG_APP, 171, filled(39, 0)},
        {"arrival report short", P2P_MSG_APP, 180, filled(55, 0)},
        {"arrival report devid unterminated", P2P_MSG_APP, 180, filled(56, 'a')},
        {"report request short", P2P_MSG_APP, 181, filled(39, 0)},
        {"resend request short", P2P_MSG_APP, 173, filled(39, 0)},
        {"resend request devid unterminated", P2P_MSG_APP, 173, resend_body(filled(32, 'a'), 1, 1)},
        {"resend request of no range", P2P_MSG_APP, 173, resend_body({}, 0, 0)},
        {"resend request of 65 ranges", P2P_MSG_APP, 173, resend_body({}, 65, 65)},
        {"resend request longer than its body", P2P_MSG_APP, 173, resend_body({}, 3, 2)},
        {"stream close naming nothing", P2P_MSG_STREAM_CLOSE, 0, filled(71, 0)},
        {"playback request short", P2P_MSG_PLAYBACK_REQ, 0, filled(111, 0)},
        {"download request name unterminated", P2P_MSG_DOWNLOAD_REQ, 0, unterminated_name},
        {"playback request digest unterminated", P2P_MSG_PLAYBACK_REQ, 0, unterminated_digest},
        {"record data short", P2P_MSG_RECORD_VIDEO, 0, filled(65, 0)},
        {"record data name unterminated", P2P_MSG_RECORD_END, 0, data_name_full},
    };
    for (uint32_t role : {P2P_ROLE_APP, P2P_ROLE_DEVICE}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            FakeMsgHost h(role);
            h.stream_set_up = true;
            auto msg = wire_msg(c.type, c.body, c.sub);
            EXPECT_EQ(dispatch(h, msg), int(msg.size()));
            EXPECT_TRUE(h.raised.empty());
            EXPECT_TRUE(h.written.empty());
            EXPECT_EQ(h.checks, 0);
            EXPECT_TRUE(h.closed_streams.empty());
            EXPECT_TRUE(h.resend_requests.empty());
        }
    }
}

// The link's reports go to the streams, never to the application; their
// numbers are read where the layout puts them. An application that takes
// no messages still has its streams judged (a viewer without a message
// callback reports as any other).
TEST(MsgDispatch, LinkReportsReachTheStreamsOnly) {
    for (const bool app_callback : {true, false}) {
        SCOPED_TRACE(app_callback ? "with a message callback" : "without a message callback");
        std::vector<uint8_t> report(56, 0), request(40, 0);
        std::memcpy(report.data(), "CAM-7", 5);
        std::memcpy(request.data(), "CAM-7", 5);
        const uint32_t words[] = {1, 9, 4000, 123456, 777000, 512};
        for (size_t i = 0; i < 6; ++i) p2p_put_le32(report.data() + 32 + 4 * i, words[i]);
        p2p_put_le32(request.data() + 32, 1);
        p2p_put_le32(request.data() + 36, 200);
        FakeMsgHost h;
        h.has_cb = app_callback;
        dispatch(h, wire_msg(P2P_MSG_APP, report, 180));
        dispatch(h, wire_msg(P2P_MSG_APP, request, 181));
        EXPECT_TRUE(h.raised.empty());
        ASSERT_EQ(h.arrival_reports.size(), 1u);
        EXPECT_EQ(h.arrival_reports[0].devid, "CAM-7");
        EXPECT_EQ(h.arrival_reports[0].a, 1u);
        EXPECT_EQ(h.arrival_reports[0].b, 4000u);
        EXPECT_EQ(h.arrival_reports[0].c, 123456u);
        EXPECT_EQ(h.arrival_reports[0].d, 777000u);
        ASSERT_EQ(h.report_requests.size(), 1u);
        EXPECT_EQ(h.report_requests[0].a, 1u);
        EXPECT_EQ(h.report_requests[0].b, 200u);
        // A request to send packets again: its ranges as the body gives them.
        std::vector<uint8_t> resend(48, 0);
        std::memcpy(resend.data(), "CAM-7", 5);
        p2p_put_le32(resend.data() + 32, 3);
        p2p_put_le32(resend.data() + 36, 2);
        const uint8_t ranges[] = {0xFE, 0xFF, 3, 0, 0x10, 0x00, 0x40, 0x01};
        std::memcpy(resend.data() + 40, ranges, sizeof ranges);
        dispatch(h, wire_msg(P2P_MSG_APP, resend, 173));
        EXPECT_TRUE(h.raised.empty());
        ASSERT_EQ(h.resend_requests.size(), 1u);
        EXPECT_EQ(h.resend_requests[0].devid, "CAM-7");
        EXPECT_EQ(h.resend_requests[0].channel, 3u);
        EXPECT_EQ(h.resend_requests[0].ranges,
                  (std::vector<std::pair<uint16_t, uint16_t>>{{0xFFFE, 3}, {0x0010, 0x0140}}));
    }
}

TEST(MsgDispatch, KeepAliveIsAnsweredByTheDeviceOnly) {
    FakeMsgHost dev(P2P_ROLE_DEVICE), app(P2P_ROLE_APP);
    dispatch(dev, wire_msg(P2P_MSG_KEEP_ALIVE, {}));
    dispatch(app, wire_msg(P2P_MSG_KEEP_ALIVE, {}));
    ASSERT_EQ(dev.written.size(), 1u);
    EXPECT_EQ(dev.written[0].head.type, P2P_MSG_KEEP_ALIVE);
    EXPECT_EQ(dev.written[0].head.total, 24u);
    EXPECT_TRUE(app.written.empty());
}

TEST(MsgDispatch, StreamRequestIsCheckedAndAnsweredOnlyWhenSetUp) {
    struct Case {
        const char* name;
        const char* devid;
        int check;
        bool set_up;
        bool want_answer;
    };
    std::vector<Case> cases = {
        {"refused password", "cam", -1, true, false},
        {"a .264 name is checked too", "clip.264", -1, true, false},
        {"no local stream", "cam", 0, false, false},
        {"accepted", "cam", 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMsgHost h(P2P_ROLE_DEVICE);
        h.check_result = c.check;
        h.stream_set_up = c.set_up;
        auto req = stream_req(c.devid, 1, 77, "digestdigest");
        dispatch(h, wire_msg(P2P_MSG_STREAM_REQ, req, 12));
        EXPECT_EQ(h.checks, 1);
        EXPECT_EQ(h.last_check_number, 77u);
        EXPECT_EQ(h.last_check_type, P2P_MSG_STREAM_REQ);
        EXPECT_EQ(h.last_check_digest, "digestdigest");
        ASSERT_EQ(h.written.size(), c.want_answer ? 1u : 0u);
        if (c.want_answer) {
            EXPECT_EQ(h.written[0].head.type, P2P_MSG_STREAM_REQ_RESP);
            EXPECT_EQ(h.written[0].body, req);
        }
        if (c.check < 0) {
            EXPECT_TRUE(h.raised.empty());
        }
    }
}

TEST(MsgDispatch, AStreamRequestReachesTheApplicationWithItsDeviceId) {
    struct Case {
        uint32_t channel;
        uint32_t type;
        const char* devid;
    } cases[] = {
        {0, P2P_APP_MSG_LIVE_REQUEST, "CAM-0001"},
        {1, P2P_APP_MSG_LIVE_REQUEST, "c"},
        {P2P_CHANNEL_PLAYBACK, P2P_APP_MSG_PLAYBACK_ACCEPT, "rec-20240101.264"},
        {P2P_CHANNEL_DOWNLOAD, P2P_APP_MSG_DOWNLOAD_ACCEPT, "rec-20240102.264"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        FakeMsgHost h(P2P_ROLE_DEVICE);
        h.stream_set_up = true;
        dispatch(h, wire_msg(P2P_MSG_STREAM_REQ, stream_req(c.devid, c.channel, c.channel, "d"), 10));
        ASSERT_EQ(h.raised.size(), 1u);
        EXPECT_EQ(h.raised[0].type, c.type);
        const std::string body(h.raised[0].body.begin(), h.raised[0].body.end());
        EXPECT_EQ(body, c.devid) << "the body's length is the device id's";
    }
}

TEST(MsgDispatch, AppMessagesReachTheCallbackAsTheRulesSay) {
    FakeMsgHost h;
    std::vector<uint8_t> loss(48, 0);
    std::strcpy(reinterpret_cast<char*>(loss.data()), "dev");
    dispatch(h, wire_msg(P2P_MSG_APP, loss, 139));
    dispatch(h, wire_msg(P2P_MSG_APP, loss, 138));
    dispatch(h, wire_msg(P2P_MSG_APP, std::vector<uint8_t>(40, 0), 171));
    dispatch(h, wire_msg(P2P_MSG_APP, {1, 2, 3}, 17));
    std::vector<uint32_t> got;
    for (const auto& m : h.raised) got.push_back(m.type);
    EXPECT_EQ(got, (std::vector<uint32_t>{138, 171, 17}));
    EXPECT_EQ(h.raised[2].body, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(h.raised[2].peer, "cam1");

    FakeMsgHost no_cb;
    no_cb.has_cb = false;
    for (uint32_t t : {P2P_MSG_APP, P2P_MSG_PLAYBACK_REQ, P2P_MSG_PLAYBACK_STOP, P2P_MSG_DOWNLOAD_REQ,
                       P2P_MSG_DOWNLOAD_STOP}) {
        dispatch(no_cb, wire_msg(t, record_req("f", 1, "d"), 17));
    }
    EXPECT_TRUE(no_cb.raised.empty());
    EXPECT_EQ(no_cb.checks, 0);
}

TEST(MsgDispatch, LogServerQueryIsFilledInACopy) {
    FakeMsgHost h;
    auto msg = wire_msg(P2P_MSG_APP, std::vector<uint8_t>(64, 0xEE), 97);
    auto before = msg;
    EXPECT_EQ(p2p_dispatch_peer_data(h, "cam1", msg.data(), uint32_t(msg.size())), int(msg.size()));
    EXPECT_EQ(msg, before) << "the received bytes are not written";
    ASSERT_EQ(h.raised.size(), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(h.raised[0].body.data() + 40), "10.1.2.3");
    EXPECT_EQ(p2p_le32(h.raised[0].body.data() + 56), 7001u);
    EXPECT_EQ(h.raised[0].body[60], 0xEE);
}

TEST(MsgDispatch, RecordRequestPassesThePasswordCheckFirst) {
    for (int check : {-1, 0}) {
        SCOPED_TRACE(check);
        FakeMsgHost h(P2P_ROLE_DEVICE);
        h.check_result = check;
        auto req = record_req("rec1.264", 4242, "abcd");
        dispatch(h, wire_msg(P2P_MSG_DOWNLOAD_REQ, req), "3");
        EXPECT_EQ(h.last_check_number, 4242u);
        EXPECT_EQ(h.last_check_type, P2P_MSG_DOWNLOAD_REQ);
        EXPECT_EQ(h.Records().DeviceAccepted("3"), check == 0);
        ASSERT_EQ(h.raised.size(), check == 0 ? 1u : 0u);
        if (check == 0) {
            EXPECT_EQ(h.raised[0].type, P2P_APP_MSG_DOWNLOAD_ACCEPT);
            EXPECT_EQ(h.raised[0].body, req);
        }
        dispatch(h, wire_msg(P2P_MSG_DOWNLOAD_STOP, {}), "3");
        EXPECT_FALSE(h.Records().DeviceAccepted("3"));
        EXPECT_EQ(h.raised.back().type, P2P_APP_MSG_DOWNLOAD_END);
    }
}

int32_t STDCALL count_cb(uint32_t, const uint8_t*, uint32_t, uint32_t, void* user) {
    ++*static_cast<int*>(user);
    return 0;
}

TEST(MsgDispatch, StreamCloseEndsWhatItNames) {
    FakeMsgHost h;
    int calls = 0;
    ASSERT_EQ(h.Records().Start("cam1", "a", count_cb, nullptr, &calls, 0, "pw", P2P_RECORD_PLAYBACK), 0);
    ASSERT_EQ(h.Records().Start("cam1", "b", count_cb, nullptr, &calls, 0, "pw", P2P_RECORD_DOWNLOAD), 0);
    ASSERT_EQ(h.Records().Start("cam1", "c", count_cb, nullptr, &calls, 0, "pw", P2P_RECORD_DOWNLOAD), 0);
    ASSERT_EQ(h.Records().Start("cam2", "a", count_cb, nullptr, &calls, 0, "pw", P2P_RECORD_PLAYBACK), 0);

    dispatch(h, wire_msg(P2P_MSG_STREAM_CLOSE, filled(40, 0)));  // too short to name a stream
    EXPECT_EQ(h.Records().ReceiverCount(), 4u);
    dispatch(h, wire_msg(P2P_MSG_STREAM_CLOSE, stream_req("cam", 0, 0, "")));  // a live stream
    EXPECT_EQ(h.closed_streams, std::vector<std::string>{"cam1"});
    EXPECT_EQ(h.Records().ReceiverCount(), 4u);
    dispatch(h, wire_msg(P2P_MSG_STREAM_CLOSE, stream_req("", 10, 10, "")));  // the playback stream
    EXPECT_EQ(h.Records().ReceiverCount(), 3u);
    ASSERT_EQ(h.raised.size(), 1u);
    EXPECT_EQ(h.raised[0].type, P2P_APP_MSG_PLAYBACK_END);

    // A camera ends its playbacks and downloads with a close without a body:
    // every one of that camera ends, its live streams and other cameras go on.
    dispatch(h, wire_msg(P2P_MSG_STREAM_CLOSE, {}));
    EXPECT_EQ(h.Records().ReceiverCount(), 1u);
    ASSERT_EQ(h.raised.size(), 3u);
    EXPECT_EQ(h.raised[1].type, P2P_APP_MSG_DOWNLOAD_END);
    EXPECT_EQ(h.raised[2].type, P2P_APP_MSG_DOWNLOAD_END);
    EXPECT_EQ(h.raised[2].peer, "cam1");
    EXPECT_EQ(h.closed_streams.size(), 1u);
    EXPECT_TRUE(h.streams_removed.empty());
}

TEST(MsgDispatch, SessionCloseRemovesThePeersReceivers) {
    FakeMsgHost h;
    int calls = 0;
    h.Records().Start("cam1", "a", count_cb, nullptr, &calls, 0, "pw", P2P_RECORD_PLAYBACK);
    h.Records().Start("cam1", "b", count_cb, nullptr, &calls, 0, "pw", P2P_RECORD_DOWNLOAD);
    h.Records().Start("cam2", "c", count_cb, nullptr, &calls, 0, "pw", P2P_RECORD_DOWNLOAD);
    h.Records().DeviceAccept("cam1", P2P_RECORD_PLAYBACK);
    p2p_on_session_close(h, "cam1");
    EXPECT_EQ(h.streams_removed, std::vector<std::string>{"cam1"});
    std::vector<uint32_t> got;
    for (const auto& m : h.raised) {
        got.push_back(m.type);
        EXPECT_EQ(m.peer, "cam1");
        EXPECT_TRUE(m.body.empty());
    }
    // The receivers' 13 and 73, then the device side's 13 for its accepted playback.
    EXPECT_EQ(got, (std::vector<uint32_t>{13, 73, 13}));
    EXPECT_EQ(h.Records().ReceiverCount(), 1u);
    EXPECT_FALSE(h.Records().DeviceAccepted("cam1"));

    // Data for the closed peer finds no receiver.
    std::vector<uint8_t> data(70, 0);
    data[0] = 'a';
    dispatch(h, wire_msg(P2P_MSG_RECORD_VIDEO, data));
    EXPECT_EQ(calls, 0);
}

TEST(MsgDispatch, DeviceRemoteCloseNamesTheChannel) {
    FakeMsgHost dev(P2P_ROLE_DEVICE);
    EXPECT_EQ(p2p_remote_close_file_stream(dev, "2", P2P_CHANNEL_PLAYBACK), -1);
    EXPECT_TRUE(dev.written.empty());
    dev.Records().DeviceAccept("2", P2P_RECORD_PLAYBACK);
    EXPECT_EQ(p2p_remote_close_file_stream(dev, "2", P2P_CHANNEL_PLAYBACK), 0);
    EXPECT_FALSE(dev.Records().DeviceAccepted("2"));
    ASSERT_EQ(dev.written.size(), 1u);
    EXPECT_EQ(dev.written[0].head.type, P2P_MSG_STREAM_CLOSE);

    // The client that gets it ends its playback of that peer, not its download.
    FakeMsgHost app;
    int calls = 0;
    app.Records().Start("2", "a", count_cb, nullptr, &calls, 0, "pw", P2P_RECORD_PLAYBACK);
    app.Records().Start("2", "b", count_cb, nullptr, &calls, 0, "pw", P2P_RECORD_DOWNLOAD);
    dispatch(app, wire_msg(P2P_MSG_STREAM_CLOSE, dev.written[0].body), "2");
    EXPECT_EQ(app.Records().ReceiverCount(), 1u);
    ASSERT_EQ(app.raised.size(), 1u);
    EXPECT_EQ(app.raised[0].type, P2P_APP_MSG_PLAYBACK_END);
}

TEST(MsgDispatch, DeliverMsgReplacesThePasswordInACopy) {
    FakeMsgHost h;
    auto body = cam_build_pwd_change("oldpw", "newpw123", 1234);
    std::memset(body.data() + 33, 0x5C, 3);  // bytes behind the digest's NUL
    auto before = body;
    int r = p2p_deliver_msg(h, "cam1", 34, body.data(), uint32_t(body.size()), true);
    EXPECT_EQ(r, 24 + 80);
    EXPECT_EQ(body, before) << "caller's body untouched";
    ASSERT_EQ(h.written.size(), 1u);
    const auto& sent = h.written[0];
    EXPECT_EQ(sent.head.type, P2P_MSG_APP);
    EXPECT_EQ(sent.head.subcmd, 34u);
    EXPECT_STREQ(reinterpret_cast<const char*>(sent.body.data()), "d<oldpw:1234>");
    EXPECT_EQ(std::vector<uint8_t>(sent.body.begin() + 33, sent.body.end()),
              std::vector<uint8_t>(before.begin() + 33, before.end()));

    auto q = cam_build_pwd_check(16, "pw", 9);
    p2p_deliver_msg(h, "cam1", 16, q.data(), uint32_t(q.size()), true);
    EXPECT_STREQ(reinterpret_cast<const char*>(h.written[1].body.data()), "d<pw:9>");

    EXPECT_EQ(p2p_deliver_msg(h, "cam1", 34, body.data(), 75, true), -100) << "no room for the number";
    EXPECT_EQ(p2p_deliver_msg(h, "cam1", 16, q.data(), uint32_t(q.size()), false), 24 + 44);
    EXPECT_EQ(std::vector<uint8_t>(h.written.back().body), q);
}

TEST(MsgDispatch, DeliverMsgToBroadcastWithoutSessionsSendsNothing) {
    FakeMsgHost h;
    uint8_t b[4] = {1, 2, 3, 4};
    EXPECT_EQ(p2p_deliver_msg(h, "broadcast", 14, b, 4, false), 0);
    EXPECT_EQ(h.broadcasts, 1);
    h.write_result = -205;
    EXPECT_EQ(p2p_deliver_msg(h, "nobody", 14, b, 4, false), -205);
}

}  // namespace
