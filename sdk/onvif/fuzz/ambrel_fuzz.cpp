// Fuzz target: SOAP answers of a camera's media service as Ambrel reads them
// into its callers' records: profiles with their encoder, audio and PTZ
// parts, stream addresses, source and encoder configurations and options,
// and the older calls that print what they read.
//
// Checked: every text copied into a caller's field is terminated within it
// (a part the answer lacks stays as the caller had it, as the calls promise);
// a failed call leaves the caller's record as it was; a call's result is
// success or a failure code, never "bad parameter"; what a call exists for
// (a stream address, a profile token) is there on success; arrays handed
// out have the count they say and are freed by the library's own call; a
// stream address handed out holds no control character (it becomes an RTSP
// request line). No check reads a field it has not seen terminated.
//
// Input: see onvif_fuzz.h.
#include <cstring>

#include "ONVIF_MEDIA_SDK.h"
#include "OnvifCall.h"
#include "onvif_fuzz.h"

using namespace onvif_fuzz;

namespace {

void Quiet(const char*) {}

void CheckEncoder(const OnvifVideoEncoderCfg& e) {
  ONVIF_FUZZ_CHECK_TEXT_OR_KEPT(e.token);
  ONVIF_FUZZ_CHECK_TEXT_OR_KEPT(e.encoding);
  ONVIF_FUZZ_CHECK_TEXT_OR_KEPT(e.h264Profile);
  ONVIF_FUZZ_CHECK_TEXT_OR_KEPT(e.multicast.address);
}

void CheckProfile(const OnvifProfileInfo& p) {
  ONVIF_FUZZ_CHECK_TEXT_OR_KEPT(p.token);
  ONVIF_FUZZ_CHECK_TEXT_OR_KEPT(p.videoSourceToken);
  ONVIF_FUZZ_CHECK_TEXT_OR_KEPT(p.audioSourceToken);
  CheckEncoder(p.videoEncoder);
  ONVIF_FUZZ_CHECK_TEXT_OR_KEPT(p.audioEncoder.token);
  ONVIF_FUZZ_CHECK_TEXT_OR_KEPT(p.audioEncoder.encoding);
  ONVIF_FUZZ_CHECK_TEXT_OR_KEPT(p.audioEncoder.multicast.address);
  ONVIF_FUZZ_CHECK_TEXT_OR_KEPT(p.ptz.token);
  ONVIF_FUZZ_CHECK_TEXT_OR_KEPT(p.ptz.nodeToken);
}

void Older(const std::string& u, int32_t (*call)(const char*)) { VELKO_FUZZ_CHECK(KnownResult(call(u.c_str()))); }

const std::vector<Operation>& Ops() {
  static const std::vector<Operation> ops = {
      {"GetProfiles",
       [](const std::string& u) {
         Poisoned<OnvifProfilesInfo> p;
         const int r = ONVIF_MEDIA_SDK_GetProfiles(u.c_str(), &p.value);
         VELKO_FUZZ_CHECK(KnownResult(r));
         if (r != 0) {
           VELKO_FUZZ_CHECK(p.Unchanged());
           return;
         }
         VELKO_FUZZ_CHECK(p.value.count >= 0 && (p.value.count == 0) == (p.value.profiles == nullptr));
         for (int i = 0; i < p.value.count; ++i) {
           CheckProfile(p.value.profiles[i]);
           ONVIF_FUZZ_CHECK_FILLED(p.value.profiles[i].token);  // every profile has its token
         }
         ONVIF_MEDIA_SDK_FreeMemory(p.value.profiles);
       }},
      {"GetProfile",
       [](const std::string& u) {
         Poisoned<OnvifProfileInfo> p;
         const int r = ONVIF_MEDIA_SDK_GetProfile(u.c_str(), "Profile_1", &p.value);
         VELKO_FUZZ_CHECK(KnownResult(r));
         if (r != 0) {
           VELKO_FUZZ_CHECK(p.Unchanged());
           return;
         }
         CheckProfile(p.value);
         ONVIF_FUZZ_CHECK_FILLED(p.value.token);
       }},
      {"GetStreamUri",
       [](const std::string& u) {
         for (const char* brand : {"Velko", "Other"}) {
           OnvifStreamParam sp{};
           std::strcpy(sp.deviceBrand, brand);
           std::strcpy(sp.profileToken, "Profile_1");
           sp.mode = 1;
           sp.protocol = 2;
           Poisoned<OnvifStreamUriInfo> s;
           const int r = ONVIF_MEDIA_SDK_GetStreamUri(u.c_str(), &sp, &s.value);
           VELKO_FUZZ_CHECK(KnownResult(r));
           if (r != 0) {
             VELKO_FUZZ_CHECK(s.Unchanged());
             continue;
           }
           // A success always hands out an address, terminated within its
           // field; only then are its characters read.
           ONVIF_FUZZ_CHECK_FILLED(s.value.uri);
           if (!Terminated(s.value.uri)) continue;
           for (const char* c = s.value.uri; *c; ++c)
             VELKO_FUZZ_CHECK(static_cast<unsigned char>(*c) >= 0x20 && *c != 0x7F);
         }
       }},
      {"GetVideoSourceConfigurations",
       [](const std::string& u) {
         Poisoned<OnvifVideoSourceCfgs> c;
         const int r = ONVIF_MEDIA_SDK_GetVideoSourceConfigurations(u.c_str(), &c.value);
         VELKO_FUZZ_CHECK(KnownResult(r));
         if (r != 0) {
           VELKO_FUZZ_CHECK(c.Unchanged());
           return;
         }
         VELKO_FUZZ_CHECK(c.value.count >= 0 && (c.value.count == 0 || c.value.items));
         for (int i = 0; i < c.value.count; ++i) {
           ONVIF_FUZZ_CHECK_TEXT(c.value.items[i].token);
           ONVIF_FUZZ_CHECK_TEXT(c.value.items[i].sourceToken);
         }
         ONVIF_MEDIA_SDK_FreeMemory(c.value.items);
       }},
      {"GetVideoEncoderConfigurations",
       [](const std::string& u) {
         Poisoned<OnvifVideoEncoderCfgs> c;
         const int r = ONVIF_MEDIA_SDK_GetVideoEncoderConfigurations(u.c_str(), &c.value);
         VELKO_FUZZ_CHECK(KnownResult(r));
         if (r != 0) {
           VELKO_FUZZ_CHECK(c.Unchanged());
           return;
         }
         VELKO_FUZZ_CHECK(c.value.count >= 0 && (c.value.count == 0 || c.value.items));
         for (int i = 0; i < c.value.count; ++i) CheckEncoder(c.value.items[i]);
         ONVIF_MEDIA_SDK_FreeMemory(c.value.items);
       }},
      {"GetVideoEncoderConfiguration",
       [](const std::string& u) {
         Poisoned<OnvifVideoEncoderCfg> c;
         const int r = ONVIF_MEDIA_SDK_GetVideoEncoderConfiguration(u.c_str(), "VideoEncoderToken_1", &c.value);
         VELKO_FUZZ_CHECK(KnownResult(r));
         if (r != 0) {
           VELKO_FUZZ_CHECK(c.Unchanged());
           return;
         }
         CheckEncoder(c.value);
       }},
      {"GetVideoEncoderConfigurationOptions",
       [](const std::string& u) {
         Poisoned<OnvifVideoEncConfOptions> o;
         const int r = ONVIF_MEDIA_SDK_GetVideoEncoderConfigurationOptions(u.c_str(), "VideoEncoderToken_1",
                                                                          "Profile_1", &o.value);
         VELKO_FUZZ_CHECK(KnownResult(r));
         if (r != 0) {
           VELKO_FUZZ_CHECK(o.Unchanged());
           return;
         }
         VELKO_FUZZ_CHECK(o.value.resolutionCount >= 0 && (o.value.resolutionCount == 0 || o.value.resolutions));
         VELKO_FUZZ_CHECK(o.value.profileCount >= 0 && (o.value.profileCount == 0 || o.value.profiles));
         int64_t sum = 0;
         for (int i = 0; i < o.value.resolutionCount; ++i) sum += o.value.resolutions[i].width;
         for (int i = 0; i < o.value.profileCount; ++i) sum += static_cast<int64_t>(std::strlen(o.value.profiles[i]));
         (void)sum;
         ONVIF_MEDIA_SDK_FreeMemory(o.value.resolutions);
         for (int i = 0; i < o.value.profileCount; ++i) ONVIF_MEDIA_SDK_FreeMemory(o.value.profiles[i]);
         ONVIF_MEDIA_SDK_FreeMemory(o.value.profiles);
       }},
      {"SetVideoEncoderConfiguration",
       [](const std::string& u) {
         OnvifVideoEncoderCfg c{};
         std::strcpy(c.token, "VideoEncoderToken_1");
         std::strcpy(c.encoding, "H264");
         c.width = 1280;
         c.height = 720;
         c.sessionTimeout = 60000;
         VELKO_FUZZ_CHECK(KnownResult(ONVIF_MEDIA_SDK_SetVideoEncoderConfiguration(u.c_str(), c)));
       }},
      {"GetAudioSourceConfigurations",
       [](const std::string& u) {
         Poisoned<OnvifAudioSourceCfgs> c;
         const int r = ONVIF_MEDIA_SDK_GetAudioSourceConfigurations(u.c_str(), &c.value);
         VELKO_FUZZ_CHECK(KnownResult(r));
         if (r != 0) {
           VELKO_FUZZ_CHECK(c.Unchanged());
           return;
         }
         VELKO_FUZZ_CHECK(c.value.count >= 0 && (c.value.count == 0 || c.value.items));
         for (int i = 0; i < c.value.count; ++i) {
           ONVIF_FUZZ_CHECK_TEXT(c.value.items[i].token);
           ONVIF_FUZZ_CHECK_TEXT(c.value.items[i].sourceToken);
         }
         ONVIF_MEDIA_SDK_FreeMemory(c.value.items);
       }},
      {"GetVideoSourceConfiguration", [](const std::string& u) { Older(u, ONVIF_MEDIA_SDK_GetVideoSourceConfiguration); }},
      {"GetVideoSourceConfigurationOptions",
       [](const std::string& u) { Older(u, ONVIF_MEDIA_SDK_GetVideoSourceConfigurationOptions); }},
      {"GetAudioEncoderConfigurationOptions",
       [](const std::string& u) { Older(u, ONVIF_MEDIA_SDK_GetAudioEncoderConfigurationOptions); }},
      {"GetAudioSourceConfigurationOptions",
       [](const std::string& u) { Older(u, ONVIF_MEDIA_SDK_GetAudioSourceConfigurationOptions); }},
      {"GetAudioEncoderConfigurations", [](const std::string& u) { Older(u, ONVIF_MEDIA_SDK_GetAudioEncoderConfigurations); }},
      {"GetAudioEncoderConfiguration", [](const std::string& u) { Older(u, ONVIF_MEDIA_SDK_GetAudioEncoderConfiguration); }},
      {"GetAudioSourceConfiguration", [](const std::string& u) { Older(u, ONVIF_MEDIA_SDK_GetAudioSourceConfiguration); }},
      {"SetVideoSourceConfiguration", [](const std::string& u) { Older(u, ONVIF_MEDIA_SDK_SetVideoSourceConfiguration); }},
      {"SetAudioSourceConfiguration", [](const std::string& u) { Older(u, ONVIF_MEDIA_SDK_SetAudioSourceConfiguration); }},
      {"SetAudioEncoderConfiguration", [](const std::string& u) { Older(u, ONVIF_MEDIA_SDK_SetAudioEncoderConfiguration); }},
  };
  return ops;
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  onvif::SetDebugSink(&Quiet);
  onvif::SetPrintSink(&Quiet);
  MakeSeeds(seeds, Ops());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (onvif::SetDebugSink(&Quiet), onvif::SetPrintSink(&Quiet), true);
  (void)quiet;
  velko_fuzz::Reader in(data, size);
  const uint8_t op = Prepare(in, nullptr);
  Ops()[op % Ops().size()].call(Url());
  return 0;
}
