#include "wsd_message.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>

#include "wsd_xml.h"

namespace wsd {

const char kSoap12Ns[] = "http://www.w3.org/2003/05/soap-envelope";
const char kSoap11Ns[] = "http://schemas.xmlsoap.org/soap/envelope/";
const char kAddressingNs[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
const char kAddressing2005Ns[] = "http://www.w3.org/2005/08/addressing";
const char kDiscoveryNs[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
const char kDiscovery2009Ns[] = "http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01";
const char kOnvifNetworkNs[] = "http://www.onvif.org/ver10/network/wsdl";
const char kOnvifDeviceNs[] = "http://www.onvif.org/ver10/device/wsdl";
const char kAnonymousAddress[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";
const char kDiscoveryTo[] = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
const char kMulticastGroup[] = "239.255.255.250";

namespace {

// The namespaces of the envelope, addressing and discovery that one message
// uses; found from its elements.
struct Dialect {
  std::string soap;
  std::string discovery;
};

const XmlElement* AddressingChild(const XmlElement& parent, const char* local) {
  const XmlElement* e = parent.Child(kAddressingNs, local);
  return e != nullptr ? e : parent.Child(kAddressing2005Ns, local);
}

const XmlElement* DiscoveryChild(const XmlElement& parent, const std::string& discovery_ns,
                                 const char* local) {
  return parent.Child(discovery_ns, local);
}

// Checks the envelope and finds Header and Body.
bool OpenEnvelope(const XmlDocument& doc, const XmlElement** header, const XmlElement** body,
                  Dialect* dialect, std::string* error) {
  const XmlElement* env = doc.root.get();
  if (env == nullptr || env->local != "Envelope" || (env->ns != kSoap12Ns && env->ns != kSoap11Ns)) {
    *error = "not a SOAP envelope";
    return false;
  }
  dialect->soap = env->ns;
  *header = env->Child(env->ns, "Header");
  *body = env->Child(env->ns, "Body");
  if (*header == nullptr || *body == nullptr) {
    *error = "envelope without Header or Body";
    return false;
  }
  return true;
}

// The body's single discovery element of this name, in either discovery
// namespace; sets the dialect's discovery namespace.
const XmlElement* BodyElement(const XmlElement& body, const char* local, Dialect* dialect) {
  for (const char* ns : {kDiscoveryNs, kDiscovery2009Ns}) {
    const XmlElement* e = body.Child(ns, local);
    if (e != nullptr) {
      dialect->discovery = ns;
      return e;
    }
  }
  return nullptr;
}

bool CheckAction(const XmlElement& header, const Dialect& dialect, const char* what,
                 std::string* error) {
  const XmlElement* action = AddressingChild(header, "Action");
  if (action == nullptr) {
    *error = "no Action";
    return false;
  }
  if (action->TrimmedText() != dialect.discovery + "/" + what) {
    *error = "Action is not " + std::string(what);
    return false;
  }
  return true;
}

// Resolves a list of QNames in the scope of `at`; unresolvable items are
// left out.
std::vector<QName> ResolveQNames(const XmlElement& at) {
  std::vector<QName> out;
  for (const std::string& item : SplitXmlList(at.text)) {
    size_t colon = item.find(':');
    std::string prefix = colon == std::string::npos ? std::string() : item.substr(0, colon);
    std::string local = colon == std::string::npos ? item : item.substr(colon + 1);
    QName q;
    if (local.empty() || !at.LookupPrefix(prefix, &q.ns)) continue;
    q.local = local;
    out.push_back(q);
  }
  return out;
}

std::string JoinSpace(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) {
    if (!out.empty()) out.push_back(' ');
    out += s;
  }
  return out;
}

bool ScopeCovers(const std::string& probed, const std::string& offered) {
  if (offered.compare(0, probed.size(), probed) != 0) return false;
  if (offered.size() == probed.size()) return true;
  return probed.back() == '/' || offered[probed.size()] == '/';
}

}  // namespace

std::string NewMessageId() {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  uint64_t hi;
  uint64_t lo;
  {
    std::lock_guard<std::mutex> lock(mu);
    hi = rng();
    lo = rng();
  }
  hi = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;  // version 4
  lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // variant 1
  char buf[64];
  std::snprintf(buf, sizeof buf, "urn:uuid:%08x-%04x-%04x-%04x-%012llx",
                static_cast<unsigned>(hi >> 32), static_cast<unsigned>((hi >> 16) & 0xFFFF),
                static_cast<unsigned>(hi & 0xFFFF), static_cast<unsigned>(lo >> 48),
                static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
  return buf;
}

std::string BuildProbe(const std::string& message_id) {
  std::string m;
  m.reserve(1024);
  m += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  m += "<s:Envelope xmlns:s=\"";
  m += kSoap12Ns;
  m += "\" xmlns:a=\"";
  m += kAddressingNs;
  m += "\" xmlns:d=\"";
  m += kDiscoveryNs;
  m += "\" xmlns:dn=\"";
  m += kOnvifNetworkNs;
  m += "\"><s:Header><a:Action s:mustUnderstand=\"1\">";
  m += kDiscoveryNs;
  m += "/Probe</a:Action><a:MessageID>";
  m += XmlEscape(message_id);
  m += "</a:MessageID><a:ReplyTo><a:Address>";
  m += kAnonymousAddress;
  m += "</a:Address></a:ReplyTo><a:To s:mustUnderstand=\"1\">";
  m += kDiscoveryTo;
  m += "</a:To></s:Header><s:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types>"
       "</d:Probe></s:Body></s:Envelope>";
  return m;
}

bool ParseProbe(const char* data, size_t size, Probe* out, std::string* error) {
  XmlDocument doc;
  if (!ParseXml(data, size, &doc, error)) return false;
  const XmlElement* header;
  const XmlElement* body;
  Dialect dialect;
  if (!OpenEnvelope(doc, &header, &body, &dialect, error)) return false;
  const XmlElement* probe = BodyElement(*body, "Probe", &dialect);
  if (probe == nullptr) {
    *error = "no Probe in the body";
    return false;
  }
  if (!CheckAction(*header, dialect, "Probe", error)) return false;
  const XmlElement* id = AddressingChild(*header, "MessageID");
  if (id == nullptr || id->TrimmedText().empty()) {
    *error = "no MessageID";
    return false;
  }
  Probe p;
  p.message_id = id->TrimmedText();
  if (const XmlElement* types = DiscoveryChild(*probe, dialect.discovery, "Types")) {
    p.types = ResolveQNames(*types);
    if (p.types.size() != SplitXmlList(types->text).size()) {
      *error = "a probed type has an undeclared prefix";
      return false;
    }
  }
  if (const XmlElement* scopes = DiscoveryChild(*probe, dialect.discovery, "Scopes")) {
    p.scopes = SplitXmlList(scopes->text);
  }
  *out = std::move(p);
  return true;
}

bool ProbeWants(const Probe& probe, const std::vector<QName>& types,
                const std::vector<std::string>& scopes) {
  for (const QName& want : probe.types) {
    bool found = false;
    for (const QName& have : types) found = found || have == want;
    if (!found) return false;
  }
  for (const std::string& want : probe.scopes) {
    bool found = false;
    for (const std::string& have : scopes) found = found || ScopeCovers(want, have);
    if (!found) return false;
  }
  return true;
}

std::string BuildProbeMatches(const std::string& message_id, const std::string& relates_to,
                              const std::vector<ProbeMatch>& matches) {
  std::string m;
  m.reserve(1024 + 512 * matches.size());
  m += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  m += "<s:Envelope xmlns:s=\"";
  m += kSoap12Ns;
  m += "\" xmlns:a=\"";
  m += kAddressingNs;
  m += "\" xmlns:d=\"";
  m += kDiscoveryNs;
  m += "\" xmlns:dn=\"";
  m += kOnvifNetworkNs;
  m += "\" xmlns:tds=\"";
  m += kOnvifDeviceNs;
  m += "\"><s:Header><a:MessageID>";
  m += XmlEscape(message_id);
  m += "</a:MessageID><a:RelatesTo>";
  m += XmlEscape(relates_to);
  m += "</a:RelatesTo><a:To s:mustUnderstand=\"1\">";
  m += kAnonymousAddress;
  m += "</a:To><a:Action s:mustUnderstand=\"1\">";
  m += kDiscoveryNs;
  m += "/ProbeMatches</a:Action></s:Header><s:Body><d:ProbeMatches>";
  for (const ProbeMatch& pm : matches) {
    m += "<d:ProbeMatch><a:EndpointReference><a:Address>";
    m += XmlEscape(pm.endpoint);
    m += "</a:Address></a:EndpointReference><d:Types>";
    m += XmlEscape(pm.types_text);
    m += "</d:Types><d:Scopes>";
    m += XmlEscape(JoinSpace(pm.scopes));
    m += "</d:Scopes><d:XAddrs>";
    m += XmlEscape(JoinSpace(pm.xaddrs));
    m += "</d:XAddrs><d:MetadataVersion>";
    m += std::to_string(pm.metadata_version);
    m += "</d:MetadataVersion></d:ProbeMatch>";
  }
  m += "</d:ProbeMatches></s:Body></s:Envelope>";
  return m;
}

bool ParseProbeMatches(const char* data, size_t size, ProbeMatches* out, std::string* error,
                       bool* xml_fault) {
  XmlDocument doc;
  bool well_formed = ParseXml(data, size, &doc, error);
  if (xml_fault != nullptr) *xml_fault = !well_formed;
  if (!well_formed) return false;
  const XmlElement* header;
  const XmlElement* body;
  Dialect dialect;
  if (!OpenEnvelope(doc, &header, &body, &dialect, error)) return false;
  const XmlElement* list = BodyElement(*body, "ProbeMatches", &dialect);
  if (list == nullptr) {
    *error = "no ProbeMatches in the body";
    return false;
  }
  if (!CheckAction(*header, dialect, "ProbeMatches", error)) return false;
  const XmlElement* relates = AddressingChild(*header, "RelatesTo");
  if (relates == nullptr || relates->TrimmedText().empty()) {
    *error = "no RelatesTo";
    return false;
  }
  ProbeMatches r;
  r.relates_to = relates->TrimmedText();
  if (const XmlElement* id = AddressingChild(*header, "MessageID")) r.message_id = id->TrimmedText();
  for (const XmlElement* pm : list->Children(dialect.discovery, "ProbeMatch")) {
    ProbeMatch match;
    if (const XmlElement* epr = AddressingChild(*pm, "EndpointReference")) {
      if (const XmlElement* address = AddressingChild(*epr, "Address")) {
        match.endpoint = address->TrimmedText();
      }
    }
    if (const XmlElement* types = pm->Child(dialect.discovery, "Types")) {
      match.types_text = JoinSpace(SplitXmlList(types->text));
      match.types = ResolveQNames(*types);
    }
    if (const XmlElement* scopes = pm->Child(dialect.discovery, "Scopes")) {
      match.scopes = SplitXmlList(scopes->text);
    }
    if (const XmlElement* xaddrs = pm->Child(dialect.discovery, "XAddrs")) {
      match.xaddrs = SplitXmlList(xaddrs->text);
    }
    if (const XmlElement* version = pm->Child(dialect.discovery, "MetadataVersion")) {
      match.metadata_version =
          static_cast<uint32_t>(std::strtoul(version->TrimmedText().c_str(), nullptr, 10));
    }
    r.matches.push_back(std::move(match));
  }
  *out = std::move(r);
  return true;
}

}  // namespace wsd
