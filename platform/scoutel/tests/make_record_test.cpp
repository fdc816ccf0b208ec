// From one ProbeMatch to one DiscoveryInfo_s: which service address is
// chosen, what is dropped, and that no field ever overflows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "discovery.h"

namespace {

using scoutel::Drop;

bool Terminated(const char* field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

TEST(DiscoveryRecord, ChoosesTheServiceAddressAndDropsWhatDoesNotFit) {
  const std::string sender = "192.168.1.20";
  const std::string long_text(200, 't');
  const std::string url127 = "http://192.168.1.20/" + std::string(127 - 20, 'p');
  const std::string url128 = url127 + "p";
  const struct {
    const char* what;
    std::string endpoint;
    std::vector<std::string> xaddrs;
    std::string types;
    bool taken;
    Drop why;              // when not taken
    std::string addr;      // when taken
    std::string text;      // when taken
  } cases[] = {
      {"the XAddr on the sender wins over the first", "urn:uuid:1",
       {"http://10.0.0.9/onvif/device_service", "http://192.168.1.20:8080/onvif/device_service"}, "dn:X",
       true, Drop::kCount, "http://192.168.1.20:8080/onvif/device_service", "dn:X"},
      {"the first http XAddr when none is on the sender", "urn:uuid:2",
       {"http://10.0.0.9/a", "http://10.0.0.8/b"}, "", true, Drop::kCount, "http://10.0.0.9/a", ""},
      {"user information and port do not hide the host", "urn:uuid:3",
       {"http://10.0.0.9/a", "http://admin@192.168.1.20:80/b"}, "", true, Drop::kCount,
       "http://admin@192.168.1.20:80/b", ""},
      {"a host that only begins with the sender's address", "urn:uuid:4",
       {"http://192.168.1.2/a", "http://192.168.1.200/b"}, "", true, Drop::kCount, "http://192.168.1.2/a", ""},
      {"the scheme in capitals", "urn:uuid:5", {"HTTP://192.168.1.20/a"}, "", true, Drop::kCount,
       "HTTP://192.168.1.20/a", ""},
      {"https and other schemes are skipped", "urn:uuid:6",
       {"https://192.168.1.20/a", "rtsp://192.168.1.20/", "http://10.1.1.1/b"}, "", true, Drop::kCount,
       "http://10.1.1.1/b", ""},
      {"only non-http XAddrs", "urn:uuid:7", {"https://192.168.1.20/a", "ftp://x/"}, "", false,
       Drop::kNoHttpXAddr, "", ""},
      {"no XAddrs", "urn:uuid:8", {}, "", false, Drop::kNoHttpXAddr, "", ""},
      {"an XAddr of 127 bytes fits", "urn:uuid:9", {url127}, "", true, Drop::kCount, url127, ""},
      {"an XAddr of 128 bytes does not", "urn:uuid:10", {url128}, "", false, Drop::kNoHttpXAddr, "", ""},
      {"a long XAddr is passed over for one that fits", "urn:uuid:11", {url128, "http://10.0.0.1/"}, "",
       true, Drop::kCount, "http://10.0.0.1/", ""},
      {"an endpoint of 63 bytes fits", "urn:uuid:" + std::string(54, 'e'), {"http://10.0.0.1/"}, "", true,
       Drop::kCount, "http://10.0.0.1/", ""},
      {"an endpoint of 64 bytes does not", "urn:uuid:" + std::string(55, 'e'), {"http://10.0.0.1/"}, "",
       false, Drop::kBadEndpoint, "", ""},
      {"an empty endpoint", "", {"http://10.0.0.1/"}, "", false, Drop::kBadEndpoint, "", ""},
      {"an endpoint with a control byte", "urn:uuid:a\x7f", {"http://10.0.0.1/"}, "", false,
       Drop::kBadEndpoint, "", ""},
      {"long types are cut to the field", "urn:uuid:12", {"http://10.0.0.1/"}, long_text, true, Drop::kCount,
       "http://10.0.0.1/", std::string(63, 't')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wsd::ProbeMatch m;
    m.endpoint = c.endpoint;
    m.xaddrs = c.xaddrs;
    m.types_text = c.types;
    DiscoveryInfo_s rec;
    std::memset(&rec, 0x55, sizeof rec);  // every byte must be written
    Drop why = Drop::kCount;
    ASSERT_EQ(scoutel::MakeRecord(m, sender, &rec, &why), c.taken);
    if (!c.taken) {
      EXPECT_EQ(why, c.why);
      continue;
    }
    ASSERT_TRUE(Terminated(rec.szEndpoint, sizeof rec.szEndpoint));
    ASSERT_TRUE(Terminated(rec.szText, sizeof rec.szText));
    ASSERT_TRUE(Terminated(rec.szIp, sizeof rec.szIp));
    ASSERT_TRUE(Terminated(rec.szAddr, sizeof rec.szAddr));
    EXPECT_EQ(rec.szEndpoint, c.endpoint);
    EXPECT_EQ(rec.szIp, sender);
    EXPECT_EQ(rec.szAddr, c.addr);
    EXPECT_EQ(rec.szText, c.text);
    // The rest of each field is zero.
    for (size_t i = std::strlen(rec.szAddr); i < sizeof rec.szAddr; ++i) ASSERT_EQ(rec.szAddr[i], 0);
    for (size_t i = std::strlen(rec.szText); i < sizeof rec.szText; ++i) ASSERT_EQ(rec.szText[i], 0);
  }
}

TEST(DiscoveryTargets, ReadsUnicastListsAndRefusesTheRest) {
  std::vector<sockaddr_in> t;
  ASSERT_TRUE(scoutel::ParseTargets("127.0.0.1:3702, 127.0.0.2:40000", &t));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(ntohs(t[1].sin_port), 40000);
  EXPECT_EQ(ntohl(t[1].sin_addr.s_addr), 0x7F000002u);
  ASSERT_TRUE(scoutel::ParseTargets("  ", &t));
  EXPECT_TRUE(t.empty()) << "empty means the multicast group";
  for (const char* bad : {"127.0.0.1", "127.0.0.1:0", "127.0.0.1:70000", "localhost:3702", "127.0.0.1:3702,",
                          "127.0.0.1:37x2", ",127.0.0.1:3702"}) {
    EXPECT_FALSE(scoutel::ParseTargets(bad, &t)) << bad;
  }
}

}  // namespace
