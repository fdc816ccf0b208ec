// Probe and ProbeMatches: what we write reads back, answers in the other
// forms that devices send read the same, and other messages are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wsd_message.h"

namespace {

using wsd::ProbeMatch;
using wsd::ProbeMatches;

TEST(WsdMessage, ProbeReadsBackWithItsMessageIdAndType) {
  std::string id = wsd::NewMessageId();
  ASSERT_EQ(id.rfind("urn:uuid:", 0), 0u);
  EXPECT_NE(id, wsd::NewMessageId());
  std::string datagram = wsd::BuildProbe(id);

  wsd::Probe p;
  std::string error;
  ASSERT_TRUE(wsd::ParseProbe(datagram.data(), datagram.size(), &p, &error)) << error;
  EXPECT_EQ(p.message_id, id);
  ASSERT_EQ(p.types.size(), 1u);
  EXPECT_EQ(p.types[0], (wsd::QName{wsd::kOnvifNetworkNs, "NetworkVideoTransmitter"}));
  EXPECT_TRUE(p.scopes.empty());

  ProbeMatches not_probe;
  EXPECT_FALSE(wsd::ParseProbeMatches(datagram.data(), datagram.size(), &not_probe, &error));
}

TEST(WsdMessage, ProbeMatchesReadBack) {
  ProbeMatch a;
  a.endpoint = "urn:uuid:aaaa";
  a.types_text = "dn:NetworkVideoTransmitter tds:Device";
  a.scopes = {"onvif://www.onvif.org/name/A&B"};
  a.xaddrs = {"http://10.0.0.1/onvif/device_service", "http://[fe80::1]/onvif/device_service"};
  a.metadata_version = 7;
  ProbeMatch b;
  b.endpoint = "urn:uuid:bbbb";
  b.types_text = "dn:NetworkVideoTransmitter";
  b.xaddrs = {"http://10.0.0.2:8080/onvif/device_service"};
  std::string datagram = wsd::BuildProbeMatches("urn:uuid:answer", "urn:uuid:probe", {a, b});

  ProbeMatches m;
  std::string error;
  ASSERT_TRUE(wsd::ParseProbeMatches(datagram.data(), datagram.size(), &m, &error)) << error;
  EXPECT_EQ(m.message_id, "urn:uuid:answer");
  EXPECT_EQ(m.relates_to, "urn:uuid:probe");
  ASSERT_EQ(m.matches.size(), 2u);
  EXPECT_EQ(m.matches[0].endpoint, a.endpoint);
  EXPECT_EQ(m.matches[0].types_text, a.types_text);
  EXPECT_EQ(m.matches[0].types,
            (std::vector<wsd::QName>{{wsd::kOnvifNetworkNs, "NetworkVideoTransmitter"},
                                     {wsd::kOnvifDeviceNs, "Device"}}));
  EXPECT_EQ(m.matches[0].scopes, a.scopes);
  EXPECT_EQ(m.matches[0].xaddrs, a.xaddrs);
  EXPECT_EQ(m.matches[0].metadata_version, 7u);
  EXPECT_EQ(m.matches[1].endpoint, b.endpoint);
  EXPECT_EQ(m.matches[1].xaddrs, b.xaddrs);
}

// Answers in forms devices use besides ours; each must read as one match of
// endpoint urn:uuid:cam answering urn:uuid:p with XAddrs x1 and x2.
TEST(WsdMessage, ProbeMatchesInOtherFormsRead) {
  const struct {
    const char* what;
    const char* xml;
  } cases[] = {
      {"default namespaces, line breaks inside the texts",
       "<Envelope xmlns='http://www.w3.org/2003/05/soap-envelope'>\n"
       " <Header><MessageID xmlns='http://schemas.xmlsoap.org/ws/2004/08/addressing'> urn:uuid:m </MessageID>\n"
       "  <RelatesTo xmlns='http://schemas.xmlsoap.org/ws/2004/08/addressing'>\n urn:uuid:p\n</RelatesTo>\n"
       "  <Action xmlns='http://schemas.xmlsoap.org/ws/2004/08/addressing'>"
       "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</Action></Header>\n"
       " <Body><ProbeMatches xmlns='http://schemas.xmlsoap.org/ws/2005/04/discovery'><ProbeMatch>"
       "  <EndpointReference xmlns='http://schemas.xmlsoap.org/ws/2004/08/addressing'><Address>urn:uuid:cam"
       "</Address></EndpointReference>\n"
       "  <Types xmlns:x='http://www.onvif.org/ver10/network/wsdl'>x:NetworkVideoTransmitter</Types>\n"
       "  <XAddrs>\n\thttp://x1/onvif\n\thttp://x2/onvif\n</XAddrs></ProbeMatch></ProbeMatches></Body>"
       "</Envelope>"},
      {"2009/01 discovery, 2005/08 addressing, SOAP 1.1",
       "<?xml version='1.0'?><s:Envelope xmlns:s='http://schemas.xmlsoap.org/soap/envelope/' "
       "xmlns:w='http://www.w3.org/2005/08/addressing' xmlns:d='http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01'>"
       "<s:Header><w:Action>http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01/ProbeMatches</w:Action>"
       "<w:RelatesTo>urn:uuid:p</w:RelatesTo></s:Header><s:Body><d:ProbeMatches><d:ProbeMatch>"
       "<w:EndpointReference><w:Address>urn:uuid:cam</w:Address></w:EndpointReference>"
       "<d:Types>NetworkVideoTransmitter</d:Types><d:XAddrs>http://x1/onvif http://x2/onvif</d:XAddrs>"
       "</d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>"},
  };
  for (const auto& c : cases) {
    ProbeMatches m;
    std::string error;
    ASSERT_TRUE(wsd::ParseProbeMatches(c.xml, std::strlen(c.xml), &m, &error)) << c.what << ": " << error;
    EXPECT_EQ(m.relates_to, "urn:uuid:p") << c.what;
    ASSERT_EQ(m.matches.size(), 1u) << c.what;
    EXPECT_EQ(m.matches[0].endpoint, "urn:uuid:cam") << c.what;
    EXPECT_EQ(m.matches[0].xaddrs, (std::vector<std::string>{"http://x1/onvif", "http://x2/onvif"})) << c.what;
  }
}

TEST(WsdMessage, OtherMessagesAreNotProbeMatches) {
  const std::string head =
      "<s:Envelope xmlns:s='http://www.w3.org/2003/05/soap-envelope' "
      "xmlns:a='http://schemas.xmlsoap.org/ws/2004/08/addressing' "
      "xmlns:d='http://schemas.xmlsoap.org/ws/2005/04/discovery'>";
  const std::string action = "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</a:Action>";
  const std::string body = "<s:Body><d:ProbeMatches/></s:Body></s:Envelope>";
  const struct {
    const char* what;
    std::string xml;
    bool xml_fault;
  } cases[] = {
      {"no RelatesTo", head + "<s:Header>" + action + "</s:Header>" + body, false},
      {"Action of a Hello",
       head + "<s:Header><a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello</a:Action>"
              "<a:RelatesTo>urn:uuid:p</a:RelatesTo></s:Header>" + body, false},
      {"no Body", head + "<s:Header>" + action + "<a:RelatesTo>urn:uuid:p</a:RelatesTo></s:Header></s:Envelope>",
       false},
      {"not an envelope", "<html><body>hello</body></html>", false},
      {"not XML", "GET / HTTP/1.1\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    ProbeMatches m;
    std::string error;
    bool xml_fault = !c.xml_fault;
    EXPECT_FALSE(wsd::ParseProbeMatches(c.xml.data(), c.xml.size(), &m, &error, &xml_fault)) << c.what;
    EXPECT_EQ(xml_fault, c.xml_fault) << c.what;
  }
}

TEST(WsdMessage, DeviceAnswersOnlyWhatItOffers) {
  const wsd::QName nvt{wsd::kOnvifNetworkNs, "NetworkVideoTransmitter"};
  const wsd::QName device{wsd::kOnvifDeviceNs, "Device"};
  const wsd::QName printer{"urn:printers", "Printer"};
  const std::vector<wsd::QName> offered_types = {nvt, device};
  const std::vector<std::string> offered_scopes = {"onvif://www.onvif.org/location/city/Berlin",
                                                   "onvif://www.onvif.org/name/Cam1"};
  const struct {
    const char* what;
    std::vector<wsd::QName> types;
    std::vector<std::string> scopes;
    bool wants;
  } cases[] = {
      {"no types, no scopes", {}, {}, true},
      {"one offered type", {nvt}, {}, true},
      {"both offered types", {nvt, device}, {}, true},
      {"a type not offered", {nvt, printer}, {}, false},
      {"a scope prefix by segment", {nvt}, {"onvif://www.onvif.org/location"}, true},
      {"a whole scope", {}, {"onvif://www.onvif.org/name/Cam1"}, true},
      {"a prefix inside a segment", {}, {"onvif://www.onvif.org/name/Cam"}, false},
      {"a scope not offered", {}, {"onvif://www.onvif.org/name/Cam2"}, false},
  };
  for (const auto& c : cases) {
    wsd::Probe p;
    p.types = c.types;
    p.scopes = c.scopes;
    EXPECT_EQ(wsd::ProbeWants(p, offered_types, offered_scopes), c.wants) << c.what;
  }
}

}  // namespace
