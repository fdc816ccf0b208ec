// Fuzz target: the camera command bodies (password checks and changes,
// alarm-log and recording queries, their answers). Whatever a parser takes
// must come back unchanged when it is built again and read once more.
//
// Input: parser byte, then the body.
#include <cstring>
#include <string>
#include <vector>

#include "camera_msgs.h"
#include "fuzz_support.h"

using velko_fuzz::Bytes;

namespace {

bool SameAuth(const CamRequestAuth& a, const CamRequestAuth& b) {
  return std::strcmp(a.digest, b.digest) == 0 && a.number == b.number;
}

bool SameItem(const P2pRecordItem155_S& a, const P2pRecordItem155_S& b) {
  return std::strcmp(a.name, b.name) == 0 && a.size == b.size && a.resolution == b.resolution &&
         a.frame_rate == b.frame_rate && a.video_codec == b.video_codec && a.audio_codec == b.audio_codec &&
         a.audio_bit_rate == b.audio_bit_rate && a.sample_rate == b.sample_rate;
}

// The digest as a parser hands it out: terminated within its field.
void CheckDigest(const CamRequestAuth& a) { VELKO_FUZZ_CHECK(strnlen(a.digest, CAM_DIGEST_LEN) < CAM_DIGEST_LEN); }

void RoundTrip(uint8_t which, const uint8_t* body, size_t len) {
  switch (which % 10) {
    case 0:
    case 1: {
      const uint32_t type = which % 10 == 0 ? P2P_APP_MSG_PWD_CHECK : P2P_APP_MSG_PWD_CHECK2;
      CamRequestAuth a{};
      if (cam_parse_pwd_check(type, body, len, &a) != CamParse::kOk) return;
      CheckDigest(a);
      Bytes again = cam_build_pwd_check(type, a.digest, a.number);
      CamRequestAuth b{};
      VELKO_FUZZ_CHECK(cam_parse_pwd_check(type, again.data(), again.size(), &b) == CamParse::kOk);
      VELKO_FUZZ_CHECK(SameAuth(a, b));
      return;
    }
    case 2: {
      CamRequestAuth a{};
      std::string pw;
      if (cam_parse_pwd_change(body, len, &a, &pw) != CamParse::kOk) return;
      CheckDigest(a);
      VELKO_FUZZ_CHECK(pw.size() < 36);
      Bytes again = cam_build_pwd_change(a.digest, pw.c_str(), a.number);
      CamRequestAuth b{};
      std::string pw2;
      VELKO_FUZZ_CHECK(cam_parse_pwd_change(again.data(), again.size(), &b, &pw2) == CamParse::kOk);
      VELKO_FUZZ_CHECK(SameAuth(a, b) && pw == pw2);
      // The answer echoes the request but never the new password.
      Bytes answer = cam_build_pwd_change_resp(body, len, -7);
      int32_t result = 0;
      VELKO_FUZZ_CHECK(cam_parse_pwd_change_resp(answer.data(), answer.size(), &result) == CamParse::kOk &&
                       result == -7);
      VELKO_FUZZ_CHECK(cam_parse_pwd_change(answer.data(), answer.size(), &b, &pw2) == CamParse::kOk && pw2.empty());
      return;
    }
    case 3: {
      CamRequestAuth a{};
      uint32_t start = 0, end = 0;
      if (cam_parse_alarm_query(body, len, &a, &start, &end) != CamParse::kOk) return;
      CheckDigest(a);
      Bytes again = cam_build_alarm_query(a.digest, a.number, start, end);
      CamRequestAuth b{};
      uint32_t s2 = 0, e2 = 0;
      VELKO_FUZZ_CHECK(cam_parse_alarm_query(again.data(), again.size(), &b, &s2, &e2) == CamParse::kOk);
      VELKO_FUZZ_CHECK(SameAuth(a, b) && start == s2 && end == e2);
      return;
    }
    case 4: {
      CamRequestAuth a{};
      std::string start, end;
      if (cam_parse_record_query(body, len, &a, &start, &end) != CamParse::kOk) return;
      CheckDigest(a);
      VELKO_FUZZ_CHECK(start.size() < 32 && end.size() < 32);
      Bytes again = cam_build_record_query(a.digest, a.number, start.c_str(), end.c_str());
      CamRequestAuth b{};
      std::string s2, e2;
      VELKO_FUZZ_CHECK(cam_parse_record_query(again.data(), again.size(), &b, &s2, &e2) == CamParse::kOk);
      VELKO_FUZZ_CHECK(SameAuth(a, b) && start == s2 && end == e2);
      return;
    }
    case 5: {
      int32_t result = 0;
      if (cam_parse_pwd_check_resp(P2P_APP_MSG_PWD_CHECK_RESP, body, len, &result) != CamParse::kOk) return;
      Bytes again = cam_build_pwd_check_resp(body, len, result);
      int32_t r2 = 1;
      VELKO_FUZZ_CHECK(cam_parse_pwd_check_resp(P2P_APP_MSG_PWD_CHECK2_RESP, again.data(), again.size(), &r2) ==
                           CamParse::kOk &&
                       r2 == result);
      return;
    }
    case 6: {
      std::vector<P2pAlarmLogItem_S> items;
      CamParse p = cam_parse_alarm_list(body, len, &items);
      // Whatever lies wholly within the body is taken, even from a bad count.
      VELKO_FUZZ_CHECK(items.size() * sizeof(P2pAlarmLogItem_S) + 4 <= (len < 4 ? 4 : len));
      Bytes again = cam_build_alarm_list(items);
      std::vector<P2pAlarmLogItem_S> items2;
      VELKO_FUZZ_CHECK(cam_parse_alarm_list(again.data(), again.size(), &items2) == CamParse::kOk);
      VELKO_FUZZ_CHECK(items2.size() == items.size());
      VELKO_FUZZ_CHECK(items.empty() ||
                       std::memcmp(items.data(), items2.data(), items.size() * sizeof(P2pAlarmLogItem_S)) == 0);
      (void)p;
      return;
    }
    case 7:
    case 8: {
      const uint32_t type = which % 10 == 7 ? P2P_APP_MSG_RECORD_LIST : P2P_APP_MSG_RECORD_LIST_MORE;
      uint32_t status = 0;
      std::vector<P2pRecordItem155_S> items;
      CamParse p = cam_parse_record_list(type, body, len, &status, &items);
      if (p == CamParse::kShort || p == CamParse::kBadType) {
        VELKO_FUZZ_CHECK(items.empty());
        return;
      }
      for (const auto& it : items) VELKO_FUZZ_CHECK(strnlen(it.name, sizeof it.name) < sizeof it.name);
      Bytes again = cam_build_record_list(type, status, items);
      uint32_t status2 = 1;
      std::vector<P2pRecordItem155_S> items2;
      VELKO_FUZZ_CHECK(cam_parse_record_list(type, again.data(), again.size(), &status2, &items2) == CamParse::kOk);
      VELKO_FUZZ_CHECK(status2 == status && items2.size() == items.size());
      for (size_t i = 0; i < items.size(); ++i) VELKO_FUZZ_CHECK(SameItem(items[i], items2[i]));
      return;
    }
    default: {
      uint32_t seconds = 0;
      int32_t status = 0;
      if (cam_parse_playback_length(body, len, &seconds) == CamParse::kOk) {
        Bytes again = cam_build_playback_length(seconds);
        uint32_t s2 = 0;
        VELKO_FUZZ_CHECK(cam_parse_playback_length(again.data(), again.size(), &s2) == CamParse::kOk && s2 == seconds);
      }
      if (cam_parse_alarm_status(body, len, &status) == CamParse::kOk) {
        Bytes again = cam_build_alarm_status(status);
        int32_t s2 = 0;
        VELKO_FUZZ_CHECK(cam_parse_alarm_status(again.data(), again.size(), &s2) == CamParse::kOk && s2 == status);
      }
      return;
    }
  }
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  auto add = [&](uint8_t which, const Bytes& body) {
    velko_fuzz::Writer w;
    w.Byte(which).Raw(body);
    seeds.Add(w);
  };
  const char* digest = "00112233445566778899aabbccddeeff";
  add(0, cam_build_pwd_check(P2P_APP_MSG_PWD_CHECK, digest, 1));
  add(1, cam_build_pwd_check(P2P_APP_MSG_PWD_CHECK2, digest, 2));
  add(2, cam_build_pwd_change(digest, "new-secret", 3));
  add(3, cam_build_alarm_query(digest, 4, 1700000000, 1700086400));
  add(4, cam_build_record_query(digest, 5, "2024-01-02 03:04:05", "2024-01-02 23:59:59"));
  add(5, cam_build_pwd_check_resp(nullptr, 0, 0));
  P2pAlarmLogItem_S alarm{};
  alarm.type = 1;
  alarm.time = 1700000000;
  std::strcpy(alarm.text, "motion in zone 1");
  add(6, cam_build_alarm_list({alarm, alarm}));
  P2pRecordItem155_S item{};
  std::strcpy(item.name, "20240102-030405.h264");
  item.size = 123456;
  item.sample_rate = 8000;
  add(7, cam_build_record_list(P2P_APP_MSG_RECORD_LIST, 0, {item, item, item}));
  add(8, cam_build_record_list(P2P_APP_MSG_RECORD_LIST_MORE, 0, {item, item}));
  add(9, cam_build_playback_length(1800));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The body on a heap block of its own size, so that a read past it is seen.
  Bytes body(data + 1, data + size);
  RoundTrip(data[0], body.empty() ? nullptr : body.data(), body.size());
  return 0;
}
