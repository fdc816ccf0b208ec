// The wall's recording control: manual recordings from the record button,
// alarm recordings from the live page's alarms, the recorders' failures (a
// full disk), P2P devices fed from their live stream and ONVIF devices
// recording an RTSP stream of their own (the RTSP test server). The files
// are read back through the record store's reader.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QApplication>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeP2p.h"
#include "LiveAlarms.h"
#include "OnvifTestDevice.h"
#include "QVideoHand.h"
#include "QVideoOnly.h"
#include "RTSP_Stream_SDK.h"
#include "RtspTestServer.h"
#include "camsim_h264_check.h"
#include "messagebox.h"
#include "norvik_backend.h"
#include "p2phandle.h"
#include "qmultivideo.h"
#include "recordfailure.h"
#include "record_testing.h"
#include "test_log.h"

namespace {

using namespace record_testing;

// The license every added device gets (AddDevice copies it into szLicense) and the peer of the
// single fake camera, so each device of the wall finds that camera.
constexpr char kPeer[] = "VNQ-000001-ABCDE";

// A camera backend that names one stream address (and can hold the request
// until the test lets it go).
class StreamBackend : public velko::norvik::ICameraBackend {
 public:
  // Returned as the stream address for every request; tests set it before installing the backend.
  std::string uri;
  StreamUriInfo_s info{};
  // Always fails as unreachable: only the stream address query is served by this backend.
  int QueryConfig(const std::string&, velko::norvik::CameraConfig*) override { return NORVIK_ERR_UNREACHABLE; }
  // Records the request and wakes WaitRequests, then blocks while hold_ is set, so a test can keep
  // a start under way; the wait releases the mutex, so Hold and Requests still run meanwhile. Only
  // after Hold(false) does it fill out and return 0.
  int QueryStreamUri(const velko::norvik::StreamRequest& request, velko::norvik::StreamAnswer* out) override {
    std::unique_lock<std::mutex> lock(mutex_);
    requests_.push_back(request);
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hold_; });
    out->uri = uri;
    out->info = info;
    return 0;
  }
  // Notifies so that a QueryStreamUri blocked in its wait rechecks hold_ at once.
  void Hold(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = hold;
    changed_.notify_all();
  }
  // True once at least n requests have come in, false if 30 s pass first; it rechecks on each
  // notify from QueryStreamUri or Hold.
  bool WaitRequests(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return requests_.size() >= n; });
  }
  // Returns a copy taken under the lock, so the caller can read it while the backend's thread goes
  // on.
  std::vector<velko::norvik::StreamRequest> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;  // guards the two below
  std::condition_variable changed_;
  std::vector<velko::norvik::StreamRequest> requests_;
  bool hold_ = false;
};

// Each test gets a new temporary folder, one connected fake P2P camera with a main and a sub
// stream description, recorders that write into Folder() on the test clock, and a shown wall.
class RecordControl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    testlog::Clear();
    CMessageBox::ResetSeam();
    // Set non-null for every test and put back to null in TearDown, so no test leaves it behind.
    g_p2pHandle = reinterpret_cast<P2pClientHandle>(0x1);
    FakeP2p::Camera cam;
    cam.peer = kPeer;
    cam.connected = true;
    // The sub stream's description gets 15 fps; the record button test checks that its file
    // carries 15, not the main stream's rate.
    P2pStreamDescr_S sub = FakeP2p::Description("urn:uuid:CAM1", 1, 4);
    sub.vframeRate = 15;
    cam.descriptions = {FakeP2p::Description("urn:uuid:CAM1", 0, 3), sub};
    p2p_.AddCamera(cam);
    // The factory below reads storage_ through this when it makes a recorder, so a test that
    // replaces storage_ before starting a recording changes where that recording goes.
    storage_ = std::make_shared<OneFolder>(Folder());
    // Every recorder shares clock_, so moving clock_->ms moves the time all recorders see.
    wall_.SetRecorderFactory([this] { return std::make_shared<qmediarealrecord>(clock_, storage_); });
    wall_.resize(800, 600);
    wall_.show();
  }
  void TearDown() override {
    // Stops any recording still running before the members are destroyed.
    wall_.StopAllRecords();
    g_p2pHandle = nullptr;
    // Clears the backend an ONVIF test installed, so it does not reach the next test.
    velko::norvik::SetCameraBackend(nullptr);
  }

  // The folder OneFolder records into and Listed reads back; it lies inside the temporary folder.
  std::string Folder() const { return dir_.path().toStdString() + "/Rec"; }

  // Zeroes the whole record first so every field not copied is empty. The tests pass type 1 for
  // P2P devices and 0 for ONVIF ones; the profile token and brand copied below come back in the
  // backend's request (see the ONVIF recording test).
  void AddDevice(const char* id, uint8_t type, int32_t stream, const char* addr = "", const char* name = "") {
    DvrListInfo_s d;
    std::memset(&d, 0, sizeof d);
    std::strcpy(d.devInfo.szDevId, id);
    std::strcpy(d.devInfo.szName, name);
    d.devInfo.byType = type;
    d.devInfo.nStream = stream;
    std::strcpy(d.devInfo.szLicense, kPeer);
    std::strcpy(d.devInfo.szIp, "127.0.0.1");
    std::strcpy(d.devInfo.szAddr, addr);
    std::strcpy(d.devConfig.szCfgText1, "MainStreamToken");
    std::strcpy(d.devConfig.szCfgText3, "Velko");
    wall_.SetDevInfo(d);
  }
  // Shows the device in a cell; its index.
  int Show(const char* id, int stream) {
    // Asks the wall for a cell for the device; a result of 0 or less fails the test, and win is
    // returned as the wall left it.
    VideoWinInfo_s info;
    info.strDevId = QLatin1String(id);
    info.strName = QStringLiteral("Door");
    info.nStream = stream;
    int32_t win = -1;
    EXPECT_GT(wall_.GetVideoWidget(&win, info), 0);
    wall_.ShowWinVideo(win);
    return win;
  }
  // The same btnRecord in the cell's title bar both starts and stops a recording.
  void ClickRecord(int win) {
    wall_.Cell(win)->Hand()->findChild<QPushButton*>(QStringLiteral("btnRecord"))->click();
  }
  bool Recording(const char* id) { return wall_.RecordInfo(QLatin1String(id)).bRecord; }
  // Waits until a start has come back and the device records (or not).
  void WaitStarted(const char* id, bool recording = true) {
    // Zero pending starts means each start the wall sent off has answered, so bRecord is settled
    // before it is compared.
    QTRY_COMPARE_WITH_TIMEOUT(wall_.RecordStartsPending(), 0, 30000);
    ASSERT_EQ(Recording(id), recording) << id;
  }
  // Feeds one live P2P frame as the live page does and waits until the
  // device's recorder has taken it.
  void FeedP2p(const char* devid, int32_t media, const Bytes& data, uint32_t ms, bool wait = true) {
    // The frame's stream id decides which device records it; a frame of "urn:uuid:CAM2" reaches no
    // recorder.
    P2pStreamDescr_S descr = FakeP2p::Description(devid, 0, 3);
    P2pFrameHead_S head{};
    // Audio (media 1) is marked with data type 2, every other frame with 1.
    head.dataType = media == 1 ? 2 : 1;
    head.timestamp = ms;
    // The recorder is always CAM1's, so waiting only makes sense for CAM1 frames; callers pass
    // wait=false for a frame no recorder should take.
    const auto recorder = wall_.RecordInfo(QStringLiteral("CAM1")).recorder;
    const uint64_t before = recorder ? recorder->FramesTaken() : 0;
    wall_.InputP2pRecordFrame(0, &descr, &head, media, data.data(), int32_t(data.size()));
    // With no recorder there is nothing to wait for; a taken frame raises FramesTaken past its
    // count from before the call.
    if (recorder && wait) {
      ASSERT_TRUE(WaitUntil([&] { return recorder->FramesTaken() > before; }));
    }
  }

  // Destroyed last, after wall_ and storage_, so the recorders are gone before the folder is
  // removed.
  QTemporaryDir dir_;
  std::shared_ptr<TestClock> clock_ = std::make_shared<TestClock>();
  std::shared_ptr<RecordStorage> storage_;
  FakeP2p p2p_;
  // Declared last, so it is built after the storage and clock it records with and destroyed first.
  QVideoOnly wall_{nullptr, 4};
};

// --- values --------------------------------------------------------------------

TEST(RecordValues, FileDescriptionOfAP2pStream) {
  // One change to the base description and the audio code, video code, sample rate and bits per
  // sample the file description must then show.
  struct Case {
    const char* what;
    std::function<void(P2pStreamDescr_S&)> change;
    int32_t audioCode, videoCode, sampleRate, bits;
  };
  // aud_track 24 changes only the audio code (104 to 106); trackid 10 or 11 changes only the video
  // code (2 to 4); a 16000 sample rate gives 16000 Hz at 8 bits; a reported rate of 0 falls back
  // to 8000 Hz at 16 bits.
  const Case cases[] = {
      {"G.711 stream", [](P2pStreamDescr_S&) {}, 104, 2, 8000, 16},
      {"ADPCM audio track", [](P2pStreamDescr_S& d) { d.aud_track = 24; }, 106, 2, 8000, 16},
      {"track 10 video", [](P2pStreamDescr_S& d) { d.trackid = 10; }, 104, 4, 8000, 16},
      {"track 11 video", [](P2pStreamDescr_S& d) { d.trackid = 11; }, 104, 4, 8000, 16},
      {"16 kHz", [](P2pStreamDescr_S& d) { d.aSampleBit = 16000; d.aBitRate = 128000; }, 104, 2, 16000, 8},
      {"no sample rate reported", [](P2pStreamDescr_S& d) { d.aSampleBit = 0; }, 104, 2, 8000, 16},
  };
  for (const Case& c : cases) {
    // SPS and PPS bytes are set so the test can see that they are copied into ps unchanged.
    P2pStreamDescr_S d = FakeP2p::Description("CAM1", 1, 4);
    d.spslen = 3;
    d.ppslen = 2;
    d.sps[0] = 0x67;
    d.pps[1] = 0xce;
    c.change(d);
    ParamSets_S ps{};
    // Alarm type 3 is passed in and must come back in nAlarmType.
    const MEDIA_FILE_S f = QVideoOnly::P2pRecordDescription("CAM1", 3, d, &ps);
    EXPECT_STREQ(f.szDevId, "CAM1") << c.what;
    EXPECT_EQ(f.nAlarmType, 3) << c.what;
    // Version, frame rate, size and channel count do not move with any case's change.
    EXPECT_EQ(f.nVersion, 2) << c.what;
    EXPECT_EQ(f.nAudioCode, c.audioCode) << c.what;
    EXPECT_EQ(f.nVideoCode, c.videoCode) << c.what;
    EXPECT_EQ(f.nFrameRate, 25) << c.what;
    EXPECT_EQ(f.nWidth, 640) << c.what;
    EXPECT_EQ(f.nHeight, 360) << c.what;
    EXPECT_EQ(f.nSampleRate, c.sampleRate) << c.what;
    EXPECT_EQ(f.nBitsPerSample, c.bits) << c.what;
    EXPECT_EQ(f.nChannels, 1) << c.what;
    EXPECT_EQ(ps.spsLen, 3) << c.what;
    EXPECT_EQ(ps.ppsLen, 2) << c.what;
    EXPECT_EQ(ps.sps[0], 0x67) << c.what;
    EXPECT_EQ(ps.pps[1], 0xce) << c.what;
  }
  // Events 1, 2 and 3 map to alarm types 2, 3 and 1; any other event, here 0, 4 and -1, maps to
  // 199.
  const std::pair<int, int> events[] = {{1, 2}, {2, 3}, {3, 1}, {0, 199}, {4, 199}, {-1, 199}};
  for (const auto& e : events) EXPECT_EQ(QVideoOnly::AlarmTypeOfEvent(e.first), e.second) << e.first;
  // Both "urn:uuid:" and "urn:" prefixes are dropped, a plain id is kept, and an empty one stays
  // empty.
  const std::pair<const char*, const char*> keys[] = {
      {"urn:uuid:CAM1", "CAM1"}, {"urn:CAM1", "CAM1"}, {"CAM1", "CAM1"}, {"", ""}};
  for (const auto& k : keys) {
    char field[64] = {};
    std::strcpy(field, k.first);
    EXPECT_EQ(QVideoOnly::RecordKeyOfStreamId(field, sizeof field), QLatin1String(k.second)) << k.first;
  }
}

// --- P2P devices ------------------------------------------------------------------

TEST_F(RecordControl, RecordButtonRecordsTheLiveP2pStreamOfTheChosenStream) {
  // Type 1 device with stream 1; Show below asks for stream 1 too, so the sub stream's description
  // applies.
  AddDevice("CAM1", 1, 1);  // shows its sub stream
  const int win = Show("CAM1", 1);
  // Spied before the click: the wall sends +1 when a recording starts and -1 when one stops.
  QSignalSpy count(&wall_, &QVideoOnly::sendRecordCount);
  ClickRecord(win);
  WaitStarted("CAM1");
  EXPECT_TRUE(wall_.Cell(win)->Hand()->ManualRecord());
  EXPECT_FALSE(wall_.RecordInfo(QStringLiteral("CAM1")).bAlarm);
  ASSERT_EQ(count.count(), 1);
  EXPECT_EQ(count[0][0].toInt(), 1);
  // Starting the recording asked the fake P2P layer for the stream description exactly once.
  ASSERT_EQ(p2p_.CallsNamed("Get_StreamDescr").size(), 1u);

  // The names give the H.264 unit each Nal call builds; alaw is 160 bytes of one value.
  const Bytes sps = Nal(7, 6, 0x42), pps = Nal(8, 3, 0xce), idr = Nal(5, 60, 0x88), p = Nal(1, 20, 2),
              alaw(160, 0xd5);
  // A unit before the first SPS has nothing to decode against, so it is dropped; the expected list
  // below does not begin with p.
  FeedP2p("urn:uuid:CAM1", 0, p, 0);  // before the first SPS: not in the file
  FeedP2p("urn:uuid:CAM1", 0, sps, 1000);
  FeedP2p("urn:uuid:CAM1", 0, pps, 1000);
  FeedP2p("urn:uuid:CAM1", 0, idr, 1000);
  // Audio is stored as Pcm(alaw, false) yields it, not as the bytes that were fed.
  FeedP2p("urn:uuid:CAM1", 1, alaw, 1010);
  FeedP2p("urn:uuid:CAM1", 0, p, 1066);
  // No wait: the CAM1 recorder must not take this frame, and the file below shows it was not
  // written.
  FeedP2p("urn:uuid:CAM2", 0, sps, 1100, false);  // another device's frame: not recorded

  // The stop is synchronous: bRecord is already false right after the click, with no wait.
  ClickRecord(win);  // the button again: the recording stops
  EXPECT_FALSE(Recording("CAM1"));
  EXPECT_FALSE(wall_.Cell(win)->Hand()->ManualRecord());
  ASSERT_EQ(count.count(), 2);
  EXPECT_EQ(count[1][0].toInt(), -1);

  const auto files = Listed(Folder());
  ASSERT_EQ(files.size(), 1u);
  const std::vector<FileFrame> want = {{MEDIA_FRAME_SPS, sps},
                                       {MEDIA_FRAME_PPS, pps},
                                       {MEDIA_FRAME_IDR, idr},
                                       {MEDIA_FRAME_AUDIO, Pcm(alaw, false)},
                                       {MEDIA_FRAME_NON_IDR, p}};
  // Exactly five frames, in the order fed, with the leading P frame and CAM2's SPS left out.
  EXPECT_EQ(ReadBack(PathOf(Folder(), files[0])), want);
  // The values of the sub stream's description (15 fps, 640x360).
  EXPECT_STREQ(files[0].szDevId, "CAM1");
  // A manual recording carries alarm type 0.
  EXPECT_EQ(files[0].nAlarmType, 0);
  EXPECT_EQ(files[0].nFrameRate, 15);
  EXPECT_EQ(files[0].nWidth, 640);
  EXPECT_EQ(files[0].nHeight, 360);
  EXPECT_TRUE(testlog::Contains("[RECORD]Begin device(CAM1) recording finished!!!"));
  EXPECT_TRUE(testlog::Contains("[RECORD]Stop device(CAM1) record finished!!!"));
}

TEST_F(RecordControl, AlarmsStartMarkAndEndRecordings) {
  AddDevice("CAM1", 1, 0);
  const int win = Show("CAM1", 0);
  QVideoHand* hand = wall_.Cell(win)->Hand();
  const Bytes sps = Nal(7, 6, 0x42);

  // An I/O alarm on an idle device starts an alarm recording of type 3.
  wall_.RecordAlarmStream(QStringLiteral("CAM1"), 2);
  WaitStarted("CAM1");
  EXPECT_TRUE(wall_.RecordInfo(QStringLiteral("CAM1")).bAlarm);
  QTRY_VERIFY(hand->AlarmRecording());
  // The plain id "CAM1" reaches the same recorder as "urn:uuid:CAM1"; the frame opens the file
  // that is listed later.
  FeedP2p("CAM1", 0, sps, 0);
  // Another alarm leaves it as it is; the end of the alarm stops it.
  wall_.RecordAlarmStream(QStringLiteral("CAM1"), 1);
  EXPECT_EQ(wall_.RecordStartsPending(), 0);
  // Event 7 stops the alarm recording at once.
  wall_.RecordAlarmStream(QStringLiteral("CAM1"), 7);
  EXPECT_FALSE(Recording("CAM1"));
  QTRY_VERIFY(!hand->AlarmRecording());

  // Motion on a manual recording makes it an alarm recording of type 1.
  ClickRecord(win);
  WaitStarted("CAM1");
  FeedP2p("CAM1", 0, sps, 2000);  // a file is open
  // Event 3 maps to alarm type 1 and turns the running manual recording into an alarm one.
  wall_.RecordAlarmStream(QStringLiteral("CAM1"), 3);
  EXPECT_TRUE(wall_.RecordInfo(QStringLiteral("CAM1")).bAlarm);
  QTRY_VERIFY(hand->AlarmRecording());
  // A manual stop is refused by the title bar during an alarm recording.
  CMessageBox::SetNextAnswer(QMessageBox::Ok);
  ClickRecord(win);
  EXPECT_EQ(CMessageBox::TakeShown().size(), 1);
  EXPECT_TRUE(Recording("CAM1"));
  wall_.StopAlarmStream(QStringLiteral("CAM1"));
  EXPECT_FALSE(Recording("CAM1"));

  // The end of an alarm does not stop a manual recording.
  ClickRecord(win);
  WaitStarted("CAM1");
  // Event 0 leaves this manual recording running; RecvStopRecord ends it instead.
  wall_.RecordAlarmStream(QStringLiteral("CAM1"), 0);
  EXPECT_TRUE(Recording("CAM1"));
  wall_.RecvStopRecord(QStringLiteral("CAM1"));

  // Two files: the first alarm recording (type 3) and the manual one that became type 1; the last
  // recording was fed no frame and left no file.
  std::vector<uint16_t> types;
  for (const MEDIA_FILE_S& f : Listed(Folder())) types.push_back(f.nAlarmType);
  EXPECT_EQ(types, (std::vector<uint16_t>{3, 1}));

  // A device the wall does not know is logged and left alone.
  wall_.RecordAlarmStream(QStringLiteral("NOPE"), 3);
  EXPECT_TRUE(testlog::Contains("QVideoOnly::RecordAlarmStream"));
  EXPECT_EQ(wall_.RecordStartsPending(), 0);
}

TEST_F(RecordControl, AP2pDeviceRecordsOnlyWhileItsCellShowsIt) {
  AddDevice("CAM1", 1, 0);
  // Not shown: an alarm cannot record it.
  wall_.RecordAlarmStream(QStringLiteral("CAM1"), 3);
  EXPECT_EQ(wall_.RecordStartsPending(), 0);
  EXPECT_FALSE(Recording("CAM1"));
  EXPECT_TRUE(testlog::Contains("Device(CAM1) has no live stream to record!!!"));

  // Closing the cell of a P2P device ends its alarm recording (its frames
  // end with the cell): the user is told so.
  const int win = Show("CAM1", 0);
  wall_.RecordAlarmStream(QStringLiteral("CAM1"), 3);
  WaitStarted("CAM1");
  QSignalSpy count(&wall_, &QVideoOnly::sendRecordCount);
  // Yes answers the close confirmation, so the cell closes and the recording ends with it.
  CMessageBox::SetNextAnswer(QMessageBox::Yes);
  wall_.Cell(win)->Hand()->findChild<QPushButton*>(QStringLiteral("btnClose"))->click();
  const auto shown = CMessageBox::TakeShown();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].text,
            QStringLiteral("A running record will be stopped after closing the client. Are you sure to close it?"));
  EXPECT_FALSE(Recording("CAM1"));
  EXPECT_FALSE(wall_.WinInfo(win).bUsed);
  // Closing counted exactly one stop (-1).
  ASSERT_EQ(count.count(), 1);
  EXPECT_EQ(count[0][0].toInt(), -1);
}

// --- alarms ---------------------------------------------------------------------

TEST_F(RecordControl, ACameraAlarmStartsAnAlarmRecordingWhenTheRecordTypeAsksForIt) {
  onvif_test::OnvifTestDevice device;
  ASSERT_TRUE(device.Start());
  // The event SDK's timing is set for this test and set back at its end.
  ASSERT_EQ(ONVIF_EVENT_SDK_SetTiming(20, 60000), ALERTIS_OK);
  AddDevice("CAM1", 1, 0, device.deviceUrl().c_str());
  Show("CAM1", 0);
  QTableView table;
  LiveAlarms::SetupTable(&table);
  // Passed with each alarm to LiveAlarms::Alarm; with it a motion alarm records and a scene change
  // does not.
  const int recordType = 3;  // motion alarms record
  std::string made;
  {
    LiveAlarms alarms;
    // Each alarm the page receives is added to the table and handed to the wall with the record
    // type.
    QObject::connect(&alarms, &LiveAlarms::sendAlarmInfor, &table,
                     [&](EVENT_alarm_info a) { LiveAlarms::Alarm(&table, &wall_, recordType, a); });
    DvrListInfo_s d;
    std::memset(&d, 0, sizeof d);
    std::strcpy(d.devInfo.szDevId, "CAM1");
    std::strcpy(d.devInfo.szAddr, device.deviceUrl().c_str());
    alarms.Subscribe(d);
    // The page subscribed once; the path made is kept to match against the unsubscribe.
    QTRY_COMPARE_WITH_TIMEOUT(int(device.Subscriptions().size()), 1, 30000);
    made = device.Subscriptions().at(0);

    // A scene change adds a row but starts no recording.
    device.PushEvent({"tns1:VideoSource/GlobalSceneChange/ImagingService", "T1", "Changed", {{"State", "true"}}});
    QTRY_COMPARE_WITH_TIMEOUT(table.model()->rowCount(), 1, 30000);
    EXPECT_EQ(wall_.RecordStartsPending(), 0);  // a video-blocked alarm does not record
    EXPECT_FALSE(Recording("CAM1"));

    // Motion going true starts an alarm recording.
    device.PushEvent({"tns1:VideoSource/MotionAlarm", "T2", "Changed", {{"State", "true"}}});
    QTRY_COMPARE_WITH_TIMEOUT(table.model()->rowCount(), 2, 30000);
    WaitStarted("CAM1");
    EXPECT_TRUE(wall_.RecordInfo(QStringLiteral("CAM1")).bAlarm);
    // The frame opens a file, so the alarm recording leaves one to list.
    FeedP2p("CAM1", 0, Nal(7, 6, 0x42), 0);

    // The end of the motion ends the alarm recording.
    device.PushEvent({"tns1:VideoSource/MotionAlarm", "T3", "Changed", {{"State", "false"}}});
    QTRY_COMPARE_WITH_TIMEOUT(table.model()->rowCount(), 3, 30000);
    EXPECT_FALSE(Recording("CAM1"));
    EXPECT_EQ(table.model()->index(0, 2).data().toString(), QStringLiteral("Disarm"));
    EXPECT_EQ(table.model()->index(1, 2).data().toString(), QStringLiteral("Motion Detection alarm"));
    EXPECT_EQ(table.model()->index(0, 3).data().toString(), QStringLiteral("CAM1"));
  }
  // The page's alarms are gone: the subscription that was made has ended.
  EXPECT_TRUE(device.Subscriptions().empty());
  std::vector<std::string> ended;
  for (const auto& r : device.Requests())
    if (r.op == "Unsubscribe") ended.push_back(r.path);
  // Exactly one Unsubscribe was sent, for the very subscription that was made.
  EXPECT_EQ(ended, std::vector<std::string>{made});
  const auto files = Listed(Folder());
  ASSERT_EQ(files.size(), 1u);
  // The motion recording's file carries alarm type 1.
  EXPECT_EQ(files[0].nAlarmType, 1);  // motion
  ONVIF_EVENT_SDK_SetTiming(1000, 60000);
}

// --- failures -----------------------------------------------------------------------

TEST_F(RecordControl, RecorderFailuresStopTheRecording) {
  struct Case {
    const char* what;
    int32_t event;             // 0: a manual recording
    bool fullDisk;             // the only record disk has no room and may not be overwritten
    int64_t clockStepMs;       // moved before the second SPS
    int32_t status;
    bool box;
  };
  // The full disk fails the first SPS with RECORD_STATUS_NO_FOLDER and shows a box; the alarm case
  // moves the clock by 6000 s before a second SPS and fails with RECORD_STATUS_ALARM_LIMIT, which
  // shows no box (it classifies as kNone).
  const Case cases[] = {
      {"disk full", 0, true, 0, RECORD_STATUS_NO_FOLDER, true},
      {"alarm recording of 6000 s", 3, false, 6000 * 1000, RECORD_STATUS_ALARM_LIMIT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testlog::Clear();
    CMessageBox::ResetSeam();
    StorageOnDisk full(10u << 20);
    // storage_ is replaced before the start, so the recorder the factory makes for it writes
    // there.
    storage_ = c.fullDisk ? StorageManagerRecordStorage(full.storage.get()) : std::make_shared<OneFolder>(Folder());
    AddDevice("CAM1", 1, 0);
    const int win = Show("CAM1", 0);
    if (c.event) wall_.RecordAlarmStream(QStringLiteral("CAM1"), c.event);
    else ClickRecord(win);
    WaitStarted("CAM1");
    QSignalSpy count(&wall_, &QVideoOnly::sendRecordCount);
    if (c.box) CMessageBox::SetNextAnswer(QMessageBox::Ok);
    const Bytes sps = Nal(7, 6, 0x42);
    // The frame that fails the recorder is peeked at, never taken.
    FeedP2p("CAM1", 0, sps, 0, c.clockStepMs != 0);
    // The shared clock jumps 6,000,000 ms before the second SPS, so that SPS finds the alarm
    // recording over its limit.
    clock_->ms += c.clockStepMs;
    if (c.clockStepMs) FeedP2p("CAM1", 0, sps, 40, false);
    QTRY_VERIFY_WITH_TIMEOUT(!Recording("CAM1"), 30000);
    EXPECT_TRUE(testlog::Contains("Device(CAM1) Record failed, ret(" + std::to_string(c.status) + ")!!!"));
    QTRY_COMPARE(count.count(), 1);
    EXPECT_EQ(count[0][0].toInt(), -1);
    QTRY_VERIFY(!wall_.Cell(win)->Hand()->ManualRecord() && !wall_.Cell(win)->Hand()->AlarmRecording());
    QCoreApplication::processEvents();
    // The box waits a moment for failures that come with this one.
    QList<CMessageBox::Shown> shown;
    // TakeShown drains the boxes shown so far, so each poll adds them to shown before the check.
    if (c.box) QTRY_VERIFY_WITH_TIMEOUT((shown += CMessageBox::TakeShown(), !shown.isEmpty()), 30000);
    shown += CMessageBox::TakeShown();
    ASSERT_EQ(shown.size(), c.box ? 1 : 0);
    if (c.box) {
      EXPECT_EQ(shown[0].title, QStringLiteral("Recording"));
      EXPECT_EQ(shown[0].text, QStringLiteral("The recording of CAM1 stopped: every record disk is full, and no older "
                                              "recording may be overwritten or removing them would not make room "
                                              "(Config, Config Storage)."));
    }
    // Closing the cell lets the next case start CAM1 in a fresh cell.
    wall_.RecvCloseVideoFromReal(QStringLiteral("CAM1"));
  }
}

// No disk ticked: Record is refused at once, before any frame, in the cell
// (the button is not left at "Stop recording") and in a box that names the
// camera as the user knows it; nothing is written. Failures that come
// together are told in one box; one that comes while a box is open is told
// after it.
TEST_F(RecordControl, NoRecordDiskIsToldAtOnceAndFailuresAreToldTogetherByName) {
  // A 100 GiB disk that is not ticked for recording.
  StorageOnDisk unticked(100ull << 30, false);
  storage_ = StorageManagerRecordStorage(unticked.storage.get());
  AddDevice("CAM1", 1, 0, "", "Front door");
  AddDevice("CAM2", 1, 0, "", "Garage");
  const int w1 = Show("CAM1", 0), w2 = Show("CAM2", 0);
  QSignalSpy count(&wall_, &QVideoOnly::sendRecordCount);
  // Counts the stops (-1) the spy saw; a refused start must count none.
  const auto stopped = [&] {
    int n = 0;
    for (const QList<QVariant>& c : count) n += c[0].toInt() == -1;
    return n;
  };
  // The expected text comes from the same recordfailure::Text, for kNoDisk with no folder.
  const auto told = [](const char* name) {
    return recordfailure::Text(recordfailure::Kind::kNoDisk, QString::fromUtf8(name), QString());
  };
  // Idle means no manual recording and the button's tooltip still reading "Record".
  const auto idle = [&](int win) {
    QPushButton* button = wall_.Cell(win)->Hand()->findChild<QPushButton*>(QStringLiteral("btnRecord"));
    return !wall_.Cell(win)->Hand()->ManualRecord() && button->toolTip() == QStringLiteral("Record");
  };

  CMessageBox::SetNextAnswer(QMessageBox::Ok);
  ClickRecord(w1);
  ClickRecord(w2);
  // The button is never left showing a recording.
  bool everShown = false;
  // The comma expression samples idle on every retry, so even a brief switch of either button to
  // recording is caught.
  QTRY_VERIFY_WITH_TIMEOUT((everShown = everShown || !idle(w1) || !idle(w2),
                            wall_.RecordStartsPending() == 0 && !Recording("CAM1") && !Recording("CAM2")),
                           30000);
  EXPECT_TRUE(idle(w1) && idle(w2));
  EXPECT_FALSE(everShown) << "the record button showed a recording";
  EXPECT_EQ(stopped(), 0) << "no recording was counted";
  QList<CMessageBox::Shown> shown;
  QTRY_VERIFY_WITH_TIMEOUT((shown += CMessageBox::TakeShown(), !shown.isEmpty()), 30000);
  // Waits long enough that a second box for the same failures would already have been shown.
  QTest::qWait(500);
  shown += CMessageBox::TakeShown();
  ASSERT_EQ(shown.size(), 1) << "two failures at once: one box";
  EXPECT_EQ(shown[0].title, QStringLiteral("Recording"));
  EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("2 recordings stopped:\n\n"))) << shown[0].text.toStdString();
  EXPECT_TRUE(shown[0].text.contains(told("Front door"))) << shown[0].text.toStdString();
  EXPECT_TRUE(shown[0].text.contains(told("Garage"))) << shown[0].text.toStdString();
  EXPECT_TRUE(testlog::Contains("No record disk is ticked, CAM1 is not recorded!!!"));
  EXPECT_TRUE(QDir(QString::fromStdString(unticked.Folder())).entryList(QDir::Files).isEmpty()) << "nothing written";

  // The first box stays open (a person reads it) while the second camera fails.
  QString first;
  int stage = 0;
  QTimer poll;
  // Runs while the modal box's own event loop runs: stage 0 reads the box and records on the
  // second camera, stage 1 waits for that start's refusal, stage 2 sets the answer for the next
  // box and closes this one.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    if (stage == 0) {
      first = box->text();
      stage = 1;
      ClickRecord(w2);
    } else if (stage == 1 && wall_.RecordStartsPending() == 0) {
      stage = 2;  // the second camera's start came back refused: told meanwhile
    } else if (stage == 2) {
      stage = 3;
      CMessageBox::SetNextAnswer(QMessageBox::Ok);
      box->accept();
    }
  });
  poll.start(50);
  ClickRecord(w1);
  shown.clear();
  // Only the box told after the open one closes is collected here.
  QTRY_VERIFY_WITH_TIMEOUT((shown += CMessageBox::TakeShown(), !shown.isEmpty()), 30000);
  poll.stop();
  EXPECT_EQ(first, told("Front door"));
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].text, told("Garage")) << "told after the open box, not dropped";
  EXPECT_TRUE(idle(w1) && idle(w2));
}

// The record folder or the file removed under the recorder: the box says
// which, not that the disk is full; a removed folder is there again.
TEST_F(RecordControl, AFileOrFolderRemovedWhileRecordingIsToldAsSuch) {
  struct Case {
    const char* what;
    bool wholeFolder;  // the folder, else only the file
    QString told;
  };
  const QString folder = QString::fromStdString(Folder());
  const Case cases[] = {
      {"the record folder removed", true,
       QStringLiteral("The recording of CAM1 stopped: the record folder %1 was removed while it was recorded into. "
                      "The folder was made again; start the recording again to go on.")
           .arg(folder)},
      {"the record file deleted", false,
       QStringLiteral("The recording of CAM1 stopped: its record file in %1 was deleted while it was written.")
           .arg(folder)},
  };
  // The media layer is given the test clock, so file timing follows clock_->ms; it is cleared at
  // the end.
  velko::media::SetClock(clock_);
  const Bytes sps = Nal(7, 6, 0x42), pps = Nal(8, 3, 0xce), idr = Nal(5, 60, 0x88), p = Nal(1, 30, 1);
  uint32_t ms = 0;
  // A key frame group of 1.2 s: a sync of the file falls in it.
  const auto group = [&](bool wait) {
    for (const Bytes* f : {&sps, &pps, &idr}) {
      clock_->ms += 40;
      FeedP2p("CAM1", 0, *f, ms += 40, wait);
    }
    for (int i = 0; i < 30; ++i) {
      clock_->ms += 40;
      FeedP2p("CAM1", 0, p, ms += 40, wait);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMessageBox::ResetSeam();
    AddDevice("CAM1", 1, 0);
    const int win = Show("CAM1", 0);
    ClickRecord(win);
    WaitStarted("CAM1");
    CMessageBox::SetNextAnswer(QMessageBox::Ok);
    // Waiting here makes sure the file exists before it is listed and removed.
    group(true);
    const auto files = Listed(Folder());
    ASSERT_EQ(files.size(), 1u);
    if (c.wholeFolder) {
      ASSERT_TRUE(QDir(folder).removeRecursively());
    } else {
      ASSERT_TRUE(QFile::remove(QString::fromStdString(PathOf(Folder(), files[0]))));
    }
    // No wait: after the removal the recorder may stop and not take the frames.
    group(false);
    QTRY_VERIFY_WITH_TIMEOUT(!Recording("CAM1"), 30000);
    QList<CMessageBox::Shown> shown;
    QTRY_VERIFY_WITH_TIMEOUT((shown += CMessageBox::TakeShown(), !shown.isEmpty()), 30000);
    QCoreApplication::processEvents();
    shown += CMessageBox::TakeShown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].title, QStringLiteral("Recording"));
    EXPECT_EQ(shown[0].text, c.told);
    // The removal case checks the folder was made again; in the file case it was never removed.
    EXPECT_TRUE(QFileInfo(folder).isDir()) << "the record folder is there again";
    wall_.RecvCloseVideoFromReal(QStringLiteral("CAM1"));
    // Removed so the next case starts with an empty folder and lists only its own file.
    QDir(folder).removeRecursively();
  }
  velko::media::SetClock(nullptr);
}

// Each failure in its own words: the recorder's report and the record
// store's result behind it.
TEST(RecordFailure, EachFailureItsWords) {
  using recordfailure::Kind;
  struct Case {
    int32_t status, store;
    bool folderThere;
    Kind kind;
  };
  // The store result matters only when the recorder reports a failed write or a media error, and
  // whether the folder is still there tells a removed file from a removed folder.
  const Case cases[] = {
      {RECORD_STATUS_FILE_CREATED, 0, true, Kind::kNone},
      {RECORD_STATUS_ALARM_LIMIT, 0, true, Kind::kNone},
      {RECORD_STATUS_NO_FOLDER, 0, true, Kind::kNoRoom},
      {RECORD_STATUS_NO_DISK, 0, true, Kind::kNoDisk},
      {RECORD_STATUS_WRITE_FAILED, MEDIA_ERR_FULL, true, Kind::kDiskFull},
      {RECORD_STATUS_WRITE_FAILED, MEDIA_ERR_DELETED, true, Kind::kFileRemoved},
      {RECORD_STATUS_WRITE_FAILED, MEDIA_ERR_DELETED, false, Kind::kFolderGone},
      {RECORD_STATUS_WRITE_FAILED, MEDIA_ERR_IO, true, Kind::kWriteError},
      {MEDIA_ERR_FULL, MEDIA_ERR_FULL, true, Kind::kDiskFull},  // the file could not be made
      {MEDIA_ERR_FOLDER, MEDIA_ERR_FOLDER, false, Kind::kFolderNotMade},
      {MEDIA_ERR_IO, MEDIA_ERR_IO, true, Kind::kWriteError},
      {MEDIA_ERR_IO, MEDIA_ERR_IO, false, Kind::kFolderGone},
  };
  QStringList texts;
  for (const Case& c : cases) {
    const Kind kind = recordfailure::Classify(c.status, c.store, c.folderThere);
    EXPECT_EQ(static_cast<int>(kind), static_cast<int>(c.kind)) << c.status << " " << c.store << " " << c.folderThere;
    // Every text is built with the same name and folder, so distinct texts differ only by kind.
    const QString text = recordfailure::Text(kind, QStringLiteral("CAM9"), QStringLiteral("/d/Rec"));
    EXPECT_EQ(text.isEmpty(), kind == Kind::kNone) << text.toStdString();
    if (kind == Kind::kNone) continue;
    EXPECT_TRUE(text.contains(QStringLiteral("CAM9"))) << text.toStdString();
    // The no-room and no-disk texts need not name the folder.
    if (kind != Kind::kNoRoom && kind != Kind::kNoDisk) {
      EXPECT_TRUE(text.contains(QStringLiteral("/d/Rec"))) << text.toStdString();
    }
    if (!texts.contains(text)) texts << text;
  }
  // The seven failing kinds in the cases (no room, no disk, disk full, file removed, folder gone,
  // write error, folder not made) each give a text of their own.
  EXPECT_EQ(texts.size(), 7) << "one text per kind of failure";
}

// --- ONVIF devices --------------------------------------------------------------------

TEST_F(RecordControl, OnvifDeviceRecordsAnRtspStreamOfItsOwn) {
  RtspTestServer server;
  ASSERT_TRUE(server.Start(RtspTestServer::Options())) << server.error();
  // Initializes the RTSP SDK before the wall opens a stream with it.
  RTSP_Stream_SDKInit();
  auto backend = std::make_shared<StreamBackend>();
  backend->uri = server.url();
  // These values come back in the file's description (width 320, 25 fps).
  backend->info.nWidth = 320;
  backend->info.nHeight = 240;
  backend->info.nFrameRate = 25;
  velko::norvik::SetCameraBackend(backend);
  // Type 0 device with a service address; its file is listed under "ONV1", the id with the prefix
  // dropped.
  AddDevice("urn:uuid:ONV1", 0, 0, "http://127.0.0.1:8899/onvif/device_service");
  const int win = Show("urn:uuid:ONV1", 0);

  ClickRecord(win);
  WaitStarted("urn:uuid:ONV1");
  const VideoRecordInfo_s rec = wall_.RecordInfo(QStringLiteral("urn:uuid:ONV1"));
  // A recording of an ONVIF device holds its own RTSP stream handle, not the cell's frames.
  ASSERT_NE(rec.hStream, 0);
  const auto requests = backend->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].serviceAddr, "http://127.0.0.1:8899/onvif/device_service");
  EXPECT_EQ(requests[0].profileToken, "MainStreamToken");
  EXPECT_EQ(requests[0].brand, "Velko");
  // More than 100 frames taken means the stream is really flowing before the stop.
  ASSERT_TRUE(WaitUntil([&] { return rec.recorder->FramesTaken() > 100; }));
  ClickRecord(win);
  EXPECT_FALSE(Recording("urn:uuid:ONV1"));
  int status = 0;
  // Status -2 is what the SDK answers for the handle once the stream is closed.
  EXPECT_EQ(RTSP_GetSteamStatus(rec.hStream, &status, 0), -2);  // the recording's stream is closed

  const auto files = Listed(Folder());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_STREQ(files[0].szDevId, "ONV1");
  EXPECT_EQ(files[0].nFrameRate, 25);
  EXPECT_EQ(files[0].nWidth, 320);
  const std::vector<FileFrame> read = ReadBack(PathOf(Folder(), files[0]));
  ASSERT_GT(read.size(), 50u);
  EXPECT_EQ(read[0].type, uint32_t(MEDIA_FRAME_SPS));
  std::vector<Bytes> video;
  // Audio and units of one byte or less are left out before decoding.
  for (const FileFrame& f : read)
    if (f.type != MEDIA_FRAME_AUDIO && f.data.size() > 1) video.push_back(f.data);
  int errors = 0, pictures = 0;
  // Every kept unit must decode without errors into more than 20 pictures.
  ASSERT_TRUE(camsim_test::decode_units(video, &errors, &pictures));
  EXPECT_EQ(errors, 0);
  EXPECT_GT(pictures, 20);
}

TEST_F(RecordControl, AStopWhileTheStartIsUnderWayLeavesNothingOpen) {
  RtspTestServer server;
  ASSERT_TRUE(server.Start(RtspTestServer::Options())) << server.error();
  RTSP_Stream_SDKInit();
  auto backend = std::make_shared<StreamBackend>();
  backend->uri = server.url();
  // Held before the click, so the start blocks inside QueryStreamUri.
  backend->Hold(true);
  velko::norvik::SetCameraBackend(backend);
  AddDevice("ONV1", 0, 0, "http://127.0.0.1:8899/onvif/device_service");
  const int win = Show("ONV1", 0);
  ClickRecord(win);
  // The request has arrived, so the start is under way but has not finished.
  ASSERT_TRUE(backend->WaitRequests(1));
  EXPECT_TRUE(wall_.Cell(win)->Hand()->ManualRecord());  // shown as recording while it starts
  ClickRecord(win);                                       // and stopped before it ran
  EXPECT_FALSE(wall_.Cell(win)->Hand()->ManualRecord());
  // Releasing the hold lets the start finish; it then finds the recording already stopped.
  backend->Hold(false);
  QTRY_VERIFY_WITH_TIMEOUT(testlog::Contains("[RECORD]Device(ONV1) recording stopped while starting!!!"), 30000);
  EXPECT_FALSE(Recording("ONV1"));
  // No stream handle is kept after the late start.
  EXPECT_EQ(wall_.RecordInfo(QStringLiteral("ONV1")).hStream, 0);
  // A stop was requested for the stream the late start opened, never for handle 0.
  EXPECT_FALSE(testlog::Contains("[RECORD]Request stop recording, handle(0)!!!"));
  EXPECT_TRUE(testlog::Contains("[RECORD]Request stop recording, handle("));
  // Nothing was written, since the stream was closed before any frame was recorded.
  EXPECT_TRUE(Listed(Folder()).empty());
}

}  // namespace
