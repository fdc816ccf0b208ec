// The camera simulator's answers, driven without a network.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "camsim.h"
#include "p2p_record.h"

namespace {

// The process's time zone for one test (the camera's clock is local time).
class ScopedZone {
public:
    // Copies the old TZ text into old_ before calling setenv, because the pointer getenv returns
    // may not survive a later setenv. had_ separates an unset TZ from one that is set, so the
    // destructor can restore either case. tzset makes localtime_r and mktime use the new zone at
    // once, not on some later call.
    explicit ScopedZone(const char* zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Puts TZ back as it was, or removes it if it was unset, then calls tzset again. Without this,
    // later tests in the same process would read local time in the test's zone.
    ~ScopedZone() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

// One captured send. SendApp stores the app message type, and SendRecord stores 1000 plus the
// record kind, so both kinds share one list and one WaitFor/Of lookup. position is filled only for
// records.
struct Sent {
    std::string peer;
    uint32_t type;  // app type, or 1000 + record kind
    std::vector<uint8_t> body;
    uint16_t position = 0;
};

class FakeTransport : public CamSimTransport {
public:
    // Stores the message and wakes any WaitFor. The return value is positive and grows with the
    // body, the way a successful send is reported.
    int SendApp(const std::string& peer, uint32_t type, const std::vector<uint8_t>& body) override {
        std::lock_guard<std::mutex> g(m);
        sent.push_back({peer, type, body});
        cv.notify_all();
        return 24 + int(body.size());
    }
    // While full_left is above zero, each call uses up one and returns -202 without storing
    // anything. So full_left = 5 refuses the first five record sends. Later sends are stored with
    // 1000 + kind as their type.
    int SendRecord(const std::string& peer, const uint8_t*, uint32_t kind, const uint8_t* data, uint32_t len,
                   uint16_t position) override {
        std::lock_guard<std::mutex> g(m);
        if (full_left > 0) {
            --full_left;
            return -202;
        }
        sent.push_back({peer, 1000 + kind, std::vector<uint8_t>(data, data + len), position});
        cv.notify_all();
        return 90 + int(len);
    }
    // Waits (hang guard only) until a message of this type was sent.
    bool WaitFor(uint32_t type) {
        // The predicate rescans the whole list under the lock on every wake-up. It returns false
        // only after 30 seconds without a match, which the tests turn into a failure instead of a
        // hang.
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(30), [&] {
            for (const auto& s : sent)
                if (s.type == type) return true;
            return false;
        });
    }
    // Copies the matches under the lock, so callers can walk the result while the simulator's job
    // threads keep sending.
    std::vector<Sent> Of(uint32_t type) {
        std::lock_guard<std::mutex> g(m);
        std::vector<Sent> out;
        for (const auto& s : sent)
            if (s.type == type) out.push_back(s);
        return out;
    }
    // m guards sent and full_left. cv is notified after every stored send.
    std::mutex m;
    std::condition_variable cv;
    std::vector<Sent> sent;
    int full_left = 0;
};

class CamSimTest : public ::testing::Test {
protected:
    // Builds 70 recordings of a synthetic 3-second clip at 5 fps, plus an alarm log; the alarm
    // test expects 45 entries in it. download_block is 1000, so a downloaded file arrives as many
    // record bodies that must join back into the file.
    void SetUp() override {
        CamCatalogSpec spec;
        spec.count = 70;
        spec.real_h264 = false;
        spec.seconds = 3;
        spec.fps = 5;
        clip = camsim_make_clip(spec, nullptr);
        ASSERT_TRUE(clip);
        records = camsim_make_catalog(spec, clip);
        CamSimConfig cfg;
        cfg.password = "admin123";
        cfg.download_block = 1000;
        sim = std::make_unique<CamSim>(cfg, records, camsim_make_alarms(spec.first_start, 45, 60), &t);
    }
    std::vector<uint8_t> Cmd16(const std::string& pw, uint32_t n) {
        return cam_build_pwd_check(P2P_APP_MSG_PWD_CHECK, CamSim::Digest(pw, n).c_str(), n);
    }
    // The value-initialised struct leaves every byte not copied at zero. The body is the struct's
    // raw bytes, so its in-memory layout is the request's layout. The same number goes into both
    // number fields.
    std::vector<uint8_t> RecordReq(const std::string& name, uint32_t number) {
        P2pRecordReq_S r{};
        std::strncpy(r.file_name, name.c_str(), 63);
        r.number = number;
        r.number2 = number;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
        return std::vector<uint8_t>(p, p + sizeof(r));
    }
    std::shared_ptr<const CamClip> clip;
    std::vector<CamRecording> records;
    FakeTransport t;
    std::unique_ptr<CamSim> sim;
};

TEST_F(CamSimTest, PasswordChecksAnswerWithTheResult) {
    for (uint32_t type : {uint32_t(P2P_APP_MSG_PWD_CHECK), uint32_t(P2P_APP_MSG_PWD_CHECK2)}) {
        for (const char* pw : {"admin123", "wrong"}) {
            auto body = cam_build_pwd_check(type, CamSim::Digest(pw, 77).c_str(), 77);
            sim->OnMessage(type, body.data(), uint32_t(body.size()), "3");
        }
    }
    ASSERT_EQ(t.sent.size(), 4u);
    int32_t r;
    // The answers come in the order of the four checks. [0] is the first type with the right
    // password, and [1] is the same type with the wrong one. [2] and [3] are the second type,
    // whose answer is type 126. A result of 0 means accepted.
    EXPECT_EQ(t.sent[0].type, 17u);
    ASSERT_EQ(cam_parse_pwd_check_resp(17, t.sent[0].body.data(), t.sent[0].body.size(), &r), CamParse::kOk);
    EXPECT_EQ(r, 0);
    ASSERT_EQ(cam_parse_pwd_check_resp(17, t.sent[1].body.data(), t.sent[1].body.size(), &r), CamParse::kOk);
    EXPECT_NE(r, 0);
    EXPECT_EQ(t.sent[2].type, 126u);
    EXPECT_EQ(t.sent[3].peer, "3");
}

TEST_F(CamSimTest, PasswordChangeNeedsTheOldPasswordAndTheRules) {
    struct Case {
        const char* old_pw;
        const char* new_pw;
        bool taken;
    };
    // The cases, in order, give the wrong old password, a new password that is too short, one
    // starting with a digit, and one with a space. Only a taken case changes the password. After
    // the fifth case the password is newpass1, so the sixth, which still gives admin123, is
    // refused, and the seventh succeeds.
    std::vector<Case> cases = {
        {"wrong", "newpass1", false}, {"admin123", "short", false}, {"admin123", "0leading", false},
        {"admin123", "bad pass", false}, {"admin123", "newpass1", true}, {"admin123", "again123", false},
        {"newpass1", "again123", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.old_pw) + " -> " + c.new_pw);
        auto body = cam_build_pwd_change(CamSim::Digest(c.old_pw, 5).c_str(), c.new_pw, 5);
        sim->OnMessage(P2P_APP_MSG_PWD_CHANGE, body.data(), uint32_t(body.size()), "1");
        int32_t r;
        // The answer is read straight after OnMessage, so these commands are answered on the
        // calling thread, and back() is this case's answer.
        ASSERT_EQ(cam_parse_pwd_change_resp(t.sent.back().body.data(), t.sent.back().body.size(), &r), CamParse::kOk);
        EXPECT_EQ(t.sent.back().type, 35u);
        EXPECT_EQ(r == 0, c.taken);
    }
    EXPECT_EQ(sim->Password(), "again123");
}

// An alarm the camera sees later joins its log: a query over its time finds
// it with its type, time, text and the next index; one before it does not.
TEST_F(CamSimTest, RaisedAlarmsJoinTheAlarmLog) {
    // 100000 seconds after the last recording starts, so the raised alarm lies after every entry
    // already in the log.
    const uint32_t now = records.back().start + 100000;
    sim->RaiseAlarm(2, now, "motion");
    auto query = [&](uint32_t from, uint32_t to) {
        // Clears the captured sends first, so only this query's list pages are parsed. Their items
        // are merged, however many pages the answer takes.
        t.sent.clear();
        auto q = cam_build_alarm_query(CamSim::Digest("admin123", 4).c_str(), 4, from, to);
        sim->OnMessage(P2P_APP_MSG_ALARM_QUERY, q.data(), uint32_t(q.size()), "2");
        std::vector<P2pAlarmLogItem_S> all;
        for (const auto& p : t.Of(P2P_APP_MSG_ALARM_LIST)) {
            std::vector<P2pAlarmLogItem_S> items;
            EXPECT_EQ(cam_parse_alarm_list(p.body.data(), p.body.size(), &items), CamParse::kOk);
            all.insert(all.end(), items.begin(), items.end());
        }
        return all;
    };
    auto found = query(now - 1, now + 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].type, 2u);
    EXPECT_EQ(found[0].time, now);
    EXPECT_EQ(found[0].index, 45) << "after the 45 entries of the log";
    EXPECT_STREQ(found[0].text, "motion");
    EXPECT_TRUE(query(now - 100, now - 1).empty());
    // The whole time range holds the 45 original entries plus the raised one: 45 + 1 = 46.
    EXPECT_EQ(query(0, 0xFFFFFFFF).size(), 46u);
}

TEST_F(CamSimTest, AlarmQueryPagesThenStatus) {
    uint32_t first = records[0].start;
    // A window from 60 to 2400 seconds after the first recording. The test expects it to hold 40
    // log entries.
    auto q = cam_build_alarm_query(CamSim::Digest("admin123", 9).c_str(), 9, first + 60, first + 60 * 40);
    sim->OnMessage(P2P_APP_MSG_ALARM_QUERY, q.data(), uint32_t(q.size()), "2");
    auto pages = t.Of(P2P_APP_MSG_ALARM_LIST);
    ASSERT_EQ(pages.size(), 2u);  // 40 entries in batches of 20
    size_t total = 0;
    for (const auto& p : pages) {
        std::vector<P2pAlarmLogItem_S> items;
        ASSERT_EQ(cam_parse_alarm_list(p.body.data(), p.body.size(), &items), CamParse::kOk);
        total += items.size();
    }
    EXPECT_EQ(total, 40u);
    int32_t status;
    // The closing status is the last message sent and is read from its first 4 bytes. Status 2
    // follows a completed listing, and status 4 follows a query with the wrong digest.
    ASSERT_EQ(cam_parse_alarm_status(t.sent.back().body.data(), 4, &status), CamParse::kOk);
    EXPECT_EQ(t.sent.back().type, 130u);
    EXPECT_EQ(status, 2);

    auto bad = cam_build_alarm_query(CamSim::Digest("nope", 9).c_str(), 9, 0, 0xFFFFFFFF);
    sim->OnMessage(P2P_APP_MSG_ALARM_QUERY, bad.data(), uint32_t(bad.size()), "2");
    ASSERT_EQ(cam_parse_alarm_status(t.sent.back().body.data(), 4, &status), CamParse::kOk);
    EXPECT_EQ(status, 4);
}

TEST_F(CamSimTest, RecordingQueryGivesFullPagesNewestFirst) {
    auto q = cam_build_record_query(CamSim::Digest("admin123", 4).c_str(), 4, "2000-01-01 00:00:00",
                                    "2099-01-01 00:00:00");
    sim->OnMessage(P2P_APP_MSG_SEARCH_RECORD, q.data(), uint32_t(q.size()), "2");
    ASSERT_EQ(t.sent.size(), 1u);
    EXPECT_EQ(t.sent[0].type, 155u);
    // Starts at 9, so a parse that never sets status still fails the check that it is 0.
    uint32_t status = 9;
    std::vector<P2pRecordItem155_S> items;
    ASSERT_EQ(cam_parse_record_list(155, t.sent[0].body.data(), t.sent[0].body.size(), &status, &items),
              CamParse::kOk);
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(items.size(), 64u);
    EXPECT_EQ(std::string(items[0].name), records.back().name);
    EXPECT_EQ(size_t(items[0].size), records.back().file.size());
    // A page holds at most 64 items, newest first. With 70 recordings, items[0] is records[69] and
    // items[63] is records[70 - 64] = records[6].
    EXPECT_EQ(std::string(items[63].name), records[6].name);

    // The follow-up query ends at the last listed recording: 7 left.
    char end[32];
    // The end time is written in the process's local time, as the camera reads it. An end equal to
    // records[6].start still includes records[6], leaving records[0..6], which is 7 recordings.
    time_t e = records[6].start;
    struct tm tm;
    localtime_r(&e, &tm);  // the camera's clock
    strftime(end, sizeof(end), "%Y-%m-%d %H:%M:%S", &tm);
    q = cam_build_record_query(CamSim::Digest("admin123", 5).c_str(), 5, "2000-01-01 00:00:00", end);
    sim->OnMessage(P2P_APP_MSG_SEARCH_RECORD, q.data(), uint32_t(q.size()), "2");
    ASSERT_EQ(cam_parse_record_list(155, t.sent[1].body.data(), t.sent[1].body.size(), &status, &items),
              CamParse::kOk);
    EXPECT_EQ(items.size(), 7u);

    // items still holds the 7 earlier entries, so an empty result shows that the parse replaced
    // them.
    q = cam_build_record_query(CamSim::Digest("bad", 5).c_str(), 5, "2000-01-01 00:00:00", end);
    sim->OnMessage(P2P_APP_MSG_SEARCH_RECORD, q.data(), uint32_t(q.size()), "2");
    ASSERT_EQ(cam_parse_record_list(155, t.sent[2].body.data(), t.sent[2].body.size(), &status, &items),
              CamParse::kOk);
    EXPECT_NE(status, 0u);
    EXPECT_TRUE(items.empty());
}

TEST_F(CamSimTest, MalformedCommandsAreDroppedUnanswered) {
    auto q10 = cam_build_record_query(CamSim::Digest("admin123", 4).c_str(), 4, "yesterday", "now");
    auto q34 = cam_build_pwd_change("d", "x", 1);
    std::memset(q34.data() + 36, 'x', 36);
    struct Case {
        uint32_t type;
        std::vector<uint8_t> body;
    };
    // The malformed cases cover several kinds of input. Some are zero-filled bodies at lengths the
    // simulator refuses. Others are bodies filled with 'x' or 'n' where no text field ends. There
    // is also a password change with bytes 36 to 71 overwritten, a search whose times are not
    // dates, and an empty body passed as nullptr.
    std::vector<Case> cases = {
        {16, std::vector<uint8_t>(43, 0)},  {125, std::vector<uint8_t>(75, 0)}, {16, std::vector<uint8_t>(44, 'x')},
        {34, std::vector<uint8_t>(79, 0)},  {34, q34},                          {127, std::vector<uint8_t>(47, 0)},
        {10, std::vector<uint8_t>(107, 0)}, {10, q10},                          {12, std::vector<uint8_t>(111, 0)},
        {72, std::vector<uint8_t>(112, 'n')}, {16, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<uint8_t[]> b(new uint8_t[c.body.size() + 1]);
        if (!c.body.empty()) std::memcpy(b.get(), c.body.data(), c.body.size());
        sim->OnMessage(c.type, c.body.empty() ? nullptr : b.get(), uint32_t(c.body.size()), "1");
    }
    EXPECT_TRUE(t.sent.empty());
    // No command started a job, so nothing is left running that could send later.
    EXPECT_EQ(sim->ActiveJobs(), 0u);
}

TEST_F(CamSimTest, PlaybackSendsLengthFramesFromThePositionThenEnd) {
    // The first five record sends are refused. The expected frame count below still holds, so
    // refused sends must be retried and not skipped.
    t.full_left = 5;  // the session is full at first: the sender waits, nothing is lost
    auto req = RecordReq(records[3].name, 1);
    sim->OnMessage(P2P_APP_MSG_PLAYBACK_ACCEPT, req.data(), uint32_t(req.size()), "4");
    // Playback runs off the calling thread, so the test waits for the end record before reading
    // anything.
    ASSERT_TRUE(t.WaitFor(1000 + P2P_RECORD_END));
    auto len = t.Of(P2P_APP_MSG_PLAYBACK_LENGTH);
    ASSERT_EQ(len.size(), 1u);
    uint32_t seconds;
    ASSERT_EQ(cam_parse_playback_length(len[0].body.data(), len[0].body.size(), &seconds), CamParse::kOk);
    EXPECT_EQ(seconds, 3u);
    auto video = t.Of(1000 + P2P_RECORD_VIDEO);
    size_t want = 0;
    // A request number of 1 starts one second into the clip. The expected count is the clip's
    // video frames (kind 1) with timestamps of at least 1000000 microseconds. Their positions run
    // from 1 to 2 in the 3-second clip.
    for (const auto& f : clip->frames) want += (f.kind == 1 && f.ts_us >= 1000000) ? 1 : 0;
    ASSERT_EQ(video.size(), want);
    EXPECT_EQ(video.front().position, 1);
    EXPECT_EQ(video.back().position, 2);
    EXPECT_FALSE(t.Of(1000 + P2P_RECORD_AUDIO).empty());
}

TEST_F(CamSimTest, DownloadSendsTheFileThenEndAndNotice) {
    auto req = RecordReq(records[5].name, 0);
    sim->OnMessage(P2P_APP_MSG_DOWNLOAD_ACCEPT, req.data(), uint32_t(req.size()), "4");
    ASSERT_TRUE(t.WaitFor(P2P_APP_MSG_DOWNLOAD_END));
    std::vector<uint8_t> got;
    // Joining the video record bodies in send order must give back the file byte for byte. Blocks
    // are therefore sent in order with nothing lost.
    for (const auto& b : t.Of(1000 + P2P_RECORD_VIDEO)) got.insert(got.end(), b.body.begin(), b.body.end());
    EXPECT_EQ(got, records[5].file);
    EXPECT_EQ(t.Of(1000 + P2P_RECORD_END).size(), 1u);
}

TEST_F(CamSimTest, UnknownRecordingEndsAtOnceAndNamesAreNotPaths) {
    // A name that looks like a path matches no recording. The job sends only an end record.
    auto req = RecordReq("../../etc/passwd", 0);
    sim->OnMessage(P2P_APP_MSG_PLAYBACK_ACCEPT, req.data(), uint32_t(req.size()), "4");
    ASSERT_TRUE(t.WaitFor(1000 + P2P_RECORD_END));
    EXPECT_TRUE(t.Of(1000 + P2P_RECORD_VIDEO).empty());
}

TEST_F(CamSimTest, StopEndsTheJob) {
    // Every record send is refused, so the job cannot progress. It stays active until the peer's
    // end message stops it. The count reads 0 straight after OnMessage returns.
    t.full_left = 1 << 30;  // never drains: the job waits until stopped
    auto req = RecordReq(records[1].name, 0);
    sim->OnMessage(P2P_APP_MSG_DOWNLOAD_ACCEPT, req.data(), uint32_t(req.size()), "7");
    EXPECT_EQ(sim->ActiveJobs(), 1u);
    sim->OnMessage(P2P_APP_MSG_DOWNLOAD_END, nullptr, 0, "7");
    EXPECT_EQ(sim->ActiveJobs(), 0u);
}

TEST_F(CamSimTest, StreamPasswordRefusalRaisesNotice88) {
    EXPECT_EQ(sim->OnPasswordCheck("5", 3, 0xD008, CamSim::Digest("admin123", 3).c_str()), 0);
    EXPECT_LT(sim->OnPasswordCheck("5", 3, 0xD008, CamSim::Digest("nope", 3).c_str()), 0);
    EXPECT_LT(sim->OnPasswordCheck("5", 3, 0xD015, CamSim::Digest("nope", 3).c_str()), 0);
    // Three refusals of the same digest give one notice between them.
    EXPECT_EQ(t.Of(P2P_APP_MSG_WRONG_PASSWORD).size(), 1u);
}

TEST(CamSimDigestTag, TheCameraChecksWithItsOwnTag) {
    FakeTransport t;
    CamSimConfig cfg;
    cfg.digest_tag = "firmwaretag";
    CamSim sim(cfg, {}, {}, &t);
    // A simulator with no recordings or alarms, whose digests use its own tag. The same password
    // digested with the default tag is refused.
    EXPECT_EQ(sim.OnPasswordCheck("5", 3, 0xD015, CamSim::Digest("admin123", 3, "firmwaretag").c_str()), 0);
    EXPECT_LT(sim.OnPasswordCheck("5", 3, 0xD015, CamSim::Digest("admin123", 3).c_str()), 0)
        << "a digest made with the default tag";
}

TEST(CamSimCatalog, StreamFileLayout) {
    // UTC makes the first recording's name and time fixed for this test.
    ScopedZone utc("UTC0");
    CamCatalogSpec spec;
    spec.real_h264 = false;
    spec.count = 2;
    auto clip = camsim_make_clip(spec, nullptr);
    auto recs = camsim_make_catalog(spec, clip);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_NE(recs[0].file, recs[1].file);
    EXPECT_EQ(recs[0].name, "251214 00.00.00.264");
    const auto& f = recs[0].file;
    uint32_t rate;
    std::memcpy(&rate, f.data() + 64, 4);
    EXPECT_EQ(rate, 8000u);
    EXPECT_EQ(f[93], spec.fps);
    // Walk the chunks: every frame is there, padded to 8 bytes.
    size_t at = 512, frames = 0;
    while (at < f.size()) {
        std::string tag(reinterpret_cast<const char*>(f.data() + at), 4);
        ASSERT_TRUE(tag == "00dc" || tag == "01wb") << at;
        uint32_t size;
        std::memcpy(&size, f.data() + at + 4, 4);
        size_t head = tag == "00dc" ? 44 : 12;
        // Chunks follow the clip's frame order, with audio and video interleaved as in the clip.
        EXPECT_EQ(size, clip->frames[frames].data.size());
        // (size + 7) & ~7 rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
        at += 4 + head + ((size + 7) & ~7u);
        ++frames;
    }
    // The last chunk must end exactly at the file's end, with no trailing bytes.
    EXPECT_EQ(at, f.size());
    EXPECT_EQ(frames, clip->frames.size());
}

// Names and search times are the camera's local time: the same moment
// (2025-12-14 00:00:00 UTC) in three zones.
TEST(CamSimCatalog, TimeTexts) {
    struct Case {
        const char* zone;
        const char* text;  // what a search sends for that moment
        const char* name;  // a recording that starts then
    };
    // These are POSIX TZ strings, where the sign is inverted. EAST-11 is 11 hours ahead of UTC and
    // WEST+5:30 is 5½ hours behind. For example, 00:00 UTC reads as 18:30 on the previous day in
    // WEST+5:30.
    const Case cases[] = {
        {"UTC0", "2025-12-14 00:00:00", "251214 00.00.00.264"},
        {"EAST-11", "2025-12-14 11:00:00", "251214 11.00.00.264"},
        {"WEST+5:30", "2025-12-13 18:30:00", "251213 18.30.00.264"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        ScopedZone zone(c.zone);
        uint32_t t = 0;
        EXPECT_TRUE(camsim_parse_time(c.text, &t));
        // Whatever the zone, the local text must parse to the same instant, 1765670400. The name
        // must be that instant's local time in the form yymmdd HH.MM.SS.264.
        EXPECT_EQ(t, 1765670400u);
        EXPECT_EQ(camsim_record_name(1765670400u), c.name);
        // Parsing refuses month 13, trailing characters after the seconds, and an empty text.
        EXPECT_FALSE(camsim_parse_time("2025-13-14 00:00:00", &t));
        EXPECT_FALSE(camsim_parse_time("2025-12-14 00:00:00x", &t));
        EXPECT_FALSE(camsim_parse_time("", &t));
    }
}

}  // namespace
