// WS-Discovery messages that camera discovery needs: Probe (the client asks
// who is there) and ProbeMatches (a device answers, by unicast to the
// prober), as SOAP 1.2 envelopes for SOAP over UDP.
//
// Writing uses the 2005/04 discovery and 2004/08 addressing namespaces that
// ONVIF devices speak. Reading also takes the 2009/01 discovery and 2005/08
// addressing namespaces and SOAP 1.1 envelopes, so that a device of another
// generation is still understood.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wsd {

extern const char kSoap12Ns[];
extern const char kSoap11Ns[];
extern const char kAddressingNs[];      // 2004/08, written
extern const char kAddressing2005Ns[];  // 2005/08, read only
extern const char kDiscoveryNs[];       // 2005/04, written
extern const char kDiscovery2009Ns[];   // 2009/01, read only
extern const char kOnvifNetworkNs[];    // prefix "dn": NetworkVideoTransmitter
extern const char kOnvifDeviceNs[];     // prefix "tds": Device
extern const char kAnonymousAddress[];  // WS-Addressing's anonymous reply address
extern const char kDiscoveryTo[];       // the To of a multicast probe

// The well-known multicast group and port of discovery.
extern const char kMulticastGroup[];  // 239.255.255.250
constexpr uint16_t kDiscoveryPort = 3702;

struct QName {
  std::string ns;
  std::string local;
  bool operator==(const QName& o) const { return ns == o.ns && local == o.local; }
};

// A fresh message identifier "urn:uuid:" + a random (version 4) UUID.
std::string NewMessageId();

// ---- Probe -----------------------------------------------------------------

struct Probe {
  std::string message_id;
  std::vector<QName> types;         // empty: any type
  std::vector<std::string> scopes;  // empty: any scope
};

// A Probe for ONVIF network video transmitters (dn:NetworkVideoTransmitter).
std::string BuildProbe(const std::string& message_id);

// Reads a Probe; false (and why) when the datagram is not one.
bool ParseProbe(const char* data, size_t size, Probe* out, std::string* error);

// Whether a device with these types and scopes answers the probe: every
// probed type is among the device's, and every probed scope is a prefix of
// one of the device's scopes by whole path segments (the default rule).
bool ProbeWants(const Probe& probe, const std::vector<QName>& types,
                const std::vector<std::string>& scopes);

// ---- ProbeMatches ------------------------------------------------------------

struct ProbeMatch {
  std::string endpoint;            // EndpointReference/Address, trimmed
  std::string types_text;          // the Types text, white space collapsed
  std::vector<QName> types;        // the Types resolved (unresolvable ones left out)
  std::vector<std::string> scopes;
  std::vector<std::string> xaddrs;
  uint32_t metadata_version = 0;
};

struct ProbeMatches {
  std::string message_id;
  std::string relates_to;  // the MessageID of the Probe it answers
  std::vector<ProbeMatch> matches;
};

// One ProbeMatches envelope. Each match's types_text is written as given and
// may use the prefixes "dn" and "tds", which the envelope declares; scopes
// and xaddrs are written space separated.
std::string BuildProbeMatches(const std::string& message_id, const std::string& relates_to,
                              const std::vector<ProbeMatch>& matches);

// Reads a ProbeMatches; false (and why) when the datagram is not one.
// `xml_fault`, when given, tells a datagram that is not well-formed XML
// (true) from a well-formed message of another kind (false).
bool ParseProbeMatches(const char* data, size_t size, ProbeMatches* out, std::string* error,
                       bool* xml_fault = nullptr);

}  // namespace wsd
