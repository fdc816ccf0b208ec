// Fuzz target: WS-Discovery datagrams as discovery reads them (ProbeMatches
// from cameras; Probe as the test responder reads it), and each match turned
// into the record handed to the program.
//
// Checked: a ProbeMatches that parses, written again with the same values,
// parses to the same values (nothing read is lost or invented); every record
// made from a match has its texts terminated within their fields and an
// address whose host is the sender's or an http one; the sender's address
// stays as given; a Probe that parses is answered or not the same way twice.
//
// Input: the sender's address byte (10.0.0.N), then the datagram.
#include <strings.h>

#include <cstring>
#include <string>

#include "discovery.h"
#include "fuzz_support.h"
#include "wsd_message.h"

namespace {

template <size_t N>
bool Terminated(const char (&field)[N]) {
  return std::memchr(field, 0, N) != nullptr;
}

bool SameMatches(const wsd::ProbeMatches& a, const wsd::ProbeMatches& b) {
  if (a.message_id != b.message_id || a.relates_to != b.relates_to || a.matches.size() != b.matches.size())
    return false;
  for (size_t i = 0; i < a.matches.size(); ++i) {
    const wsd::ProbeMatch& x = a.matches[i];
    const wsd::ProbeMatch& y = b.matches[i];
    if (x.endpoint != y.endpoint || x.scopes != y.scopes || x.xaddrs != y.xaddrs) return false;
  }
  return true;
}

// Whether a value survives being written into XML text and read back as a
// list item (no white space inside, no characters XML 1.0 cannot carry).
bool Writable(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

bool AllWritable(const wsd::ProbeMatches& m) {
  if (!Writable(m.message_id) || !Writable(m.relates_to)) return false;
  for (const wsd::ProbeMatch& x : m.matches) {
    if (!Writable(x.endpoint) || !Writable(x.types_text)) return false;
    for (const std::string& s : x.scopes)
      if (!Writable(s)) return false;
    for (const std::string& s : x.xaddrs)
      if (!Writable(s)) return false;
  }
  return true;
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  const std::string id = "urn:uuid:0b1c3d5e-0000-4000-8000-000000000001";
  wsd::ProbeMatch one;
  one.endpoint = "urn:uuid:cam-0001";
  one.types_text = "dn:NetworkVideoTransmitter tds:Device";
  one.scopes = {"onvif://www.onvif.org/type/video_encoder", "onvif://www.onvif.org/name/Cam%201"};
  one.xaddrs = {"http://10.0.0.7/onvif/device_service", "http://[fe80::1]/onvif/device_service"};
  one.metadata_version = 3;
  wsd::ProbeMatch two = one;
  two.endpoint = "urn:uuid:cam-0002";
  two.xaddrs = {"http://10.0.0.8:8080/onvif/device_service"};
  for (const auto& matches : {std::vector<wsd::ProbeMatch>{one}, std::vector<wsd::ProbeMatch>{one, two}}) {
    velko_fuzz::Writer w;
    w.Byte(7).Raw(wsd::BuildProbeMatches("urn:uuid:answer-1", id, matches));
    seeds.Add(w);
  }
  velko_fuzz::Writer probe;
  probe.Byte(7).Raw(wsd::BuildProbe(id));
  seeds.Add(probe);
  // Another generation of the protocol: SOAP 1.1 and the 2009 namespaces.
  seeds.Add(std::string("\x07") +
            "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "xmlns:a=\"http://www.w3.org/2005/08/addressing\" "
            "xmlns:d=\"http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01\" "
            "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\"><s:Header>"
            "<a:MessageID>urn:uuid:x</a:MessageID><a:RelatesTo>" + id + "</a:RelatesTo>"
            "<a:Action>http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01/ProbeMatches</a:Action>"
            "</s:Header><s:Body><d:ProbeMatches><d:ProbeMatch><a:EndpointReference><a:Address>urn:uuid:c3"
            "</a:Address></a:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types>"
            "<d:XAddrs>http://10.0.0.7/onvif/device_service</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion>"
            "</d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velko_fuzz::Reader in(data, size);
  const std::string sender = "10.0.0." + std::to_string(in.Byte());
  const velko_fuzz::Bytes dgram = in.Rest();
  const char* text = reinterpret_cast<const char*>(dgram.data());

  wsd::ProbeMatches m;
  std::string error;
  bool xmlFault = false;
  if (wsd::ParseProbeMatches(text, dgram.size(), &m, &error, &xmlFault)) {
    for (const wsd::ProbeMatch& match : m.matches) {
      DiscoveryInfo_s rec;
      std::memset(&rec, 0xA5, sizeof rec);
      scoutel::Drop why = scoutel::Drop::kCount;
      if (!scoutel::MakeRecord(match, sender, &rec, &why)) {
        VELKO_FUZZ_CHECK(why != scoutel::Drop::kCount);
        continue;
      }
      VELKO_FUZZ_CHECK(Terminated(rec.szEndpoint) && Terminated(rec.szText) && Terminated(rec.szIp) &&
                       Terminated(rec.szAddr));
      VELKO_FUZZ_CHECK(sender == rec.szIp);
      VELKO_FUZZ_CHECK(strncasecmp(rec.szAddr, "http://", 7) == 0);
      VELKO_FUZZ_CHECK(rec.szEndpoint[0] != '\0');
    }
    if (AllWritable(m)) {
      const std::string again = wsd::BuildProbeMatches(m.message_id, m.relates_to, m.matches);
      wsd::ProbeMatches m2;
      std::string error2;
      VELKO_FUZZ_CHECKF(wsd::ParseProbeMatches(again.data(), again.size(), &m2, &error2), "%s", error2.c_str());
      VELKO_FUZZ_CHECK(SameMatches(m, m2));
    }
  } else {
    VELKO_FUZZ_CHECK(!error.empty());
  }

  wsd::Probe p;
  if (wsd::ParseProbe(text, dgram.size(), &p, &error)) {
    const std::vector<wsd::QName> types = {{wsd::kOnvifNetworkNs, "NetworkVideoTransmitter"}};
    const std::vector<std::string> scopes = {"onvif://www.onvif.org/name/cam"};
    VELKO_FUZZ_CHECK(wsd::ProbeWants(p, types, scopes) == wsd::ProbeWants(p, types, scopes));
  }
  return 0;
}
