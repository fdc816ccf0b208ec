#include "subscriptions.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include "SoapBase.h"
#include "soapH.h"

namespace alertis {

namespace {

constexpr std::chrono::seconds kCallLimit{5};  // subscribe, renew; a pull: its wait and this
constexpr int kMessageLimit = 32;      // messages one pull asks for; a full answer is followed by a pull at once
constexpr int kFailuresBeforeNew = 3;  // failed pulls before the subscription is made again
constexpr size_t kMaxAddress = 511;
constexpr size_t kMaxStates = 4096;  // alarm states remembered per subscription (topics and sources)

// A context for one call of a subscription, bounded by limit and its cancel
// (the library's own: the shared ONVIF skeleton's contexts cannot be
// cancelled from another thread).
struct BoundedCall {
  CallLimits limits;
  struct soap* soap = nullptr;
  BoundedCall(std::chrono::milliseconds limit, std::shared_ptr<Cancel> cancel)
      : BoundedCall(Clock::now() + limit, std::move(cancel)) {}
  BoundedCall(Clock::time_point deadline, std::shared_ptr<Cancel> cancel) {
    limits.deadline = deadline;
    limits.cancel = std::move(cancel);
    limits.maxAnswer = soapwire::kMaxAnswerBytes;
    // Texts pass through as the bytes they are (no Latin-1 conversion).
    soap = soap_new1(SOAP_C_UTFSTRING);
    if (!soap) return;
    soap_set_namespaces(soap, onvif::kAlertisNamespaces);
    LimitCall(soap, &limits);
  }
  ~BoundedCall() {
    if (!soap) return;
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
  }
  // A call's result: an answer the judge refused is none, also when the
  // stack had read what it wanted before the refused bytes came.
  int Result(int rc) const { return rc == SOAP_OK && limits.refused ? SOAP_SYNTAX_ERROR : rc; }
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;
};

// The WS-Addressing actions of the requests (those of the services'
// interface descriptions).
constexpr char kActionCreate[] =
    "http://www.onvif.org/ver10/events/wsdl/EventPortType/CreatePullPointSubscriptionRequest";
constexpr char kActionPull[] = "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesRequest";
constexpr char kActionRenew[] = "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest";
constexpr char kActionUnsubscribe[] = "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeRequest";
constexpr char kActionCapabilities[] = "http://www.onvif.org/ver10/device/wsdl/GetCapabilities";
constexpr char kActionServices[] = "http://www.onvif.org/ver10/device/wsdl/GetServices";
constexpr char kAnonymous[] = "http://www.w3.org/2005/08/addressing/anonymous";
constexpr char kEventsNamespace[] = "http://www.onvif.org/ver10/events/wsdl";

std::string NewMessageId() {
  thread_local std::mt19937_64 random{std::random_device{}() ^
                                      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  const uint64_t a = random(), b = random();
  char text[64];
  // A version 4 UUID.
  std::snprintf(text, sizeof text, "urn:uuid:%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
                static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3fff)),
                static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return text;
}

// Every request carries the addressing headers a pull-point server asks
// for: a new MessageID, To (the address it goes to), the operation's Action
// and ReplyTo (the anonymous address: the answer comes back on the
// connection).
void Address(struct soap* soap, const std::string& to, const char* action) {
  auto* header = soap_new_SOAP_ENV__Header(soap);
  if (!header) return;
  soap_default_SOAP_ENV__Header(soap, header);
  header->wsa5__MessageID = onvif::DupText(soap, NewMessageId().c_str());
  header->wsa5__To = onvif::DupText(soap, to.c_str());
  header->wsa5__Action = onvif::DupText(soap, action);
  header->wsa5__ReplyTo = soap_new_wsa5__EndpointReferenceType(soap);
  if (header->wsa5__ReplyTo) header->wsa5__ReplyTo->Address = onvif::DupText(soap, kAnonymous);
  soap->header = header;
}

// A call that ended with no answer at all (not a refusal the camera sent).
bool Silent(struct soap* soap, int rc) {
  return rc == SOAP_EOF || rc == SOAP_TCP_ERROR || soap->errnum == ETIMEDOUT ||
         soap->errnum == ECANCELED;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool ValidAddress(const std::string& a) {
  if (a.size() > kMaxAddress || a.compare(0, 7, "http://") != 0 || a.size() == 7) return false;
  for (unsigned char c : a)
    if (c <= ' ' || c == 0x7f) return false;
  return true;
}

template <size_t N>
void CopyText(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N - 1, text.size()));
}

}  // namespace

bool AlarmOfMessage(const std::string& topic, const std::string& operation, const std::vector<Item>& data,
                    int32_t* alarmType) {
  const std::string t = Lower(topic);
  int32_t type = 0;
  if (Contains(t, "motion")) {
    type = 3;
  } else if (Contains(t, "digitalinput") || Contains(t, "/io/")) {
    type = 2;
  } else if (Contains(t, "tamper") || Contains(t, "globalscenechange") || Contains(t, "imagetoo") ||
             Contains(t, "videoblind")) {
    type = 1;
  } else {
    return false;
  }
  bool active = true;
  for (const Item& item : data) {
    const std::string name = Lower(item.first);
    if (name != "state" && name != "ismotion" && name != "logicalstate" && name != "istamper") continue;
    const std::string v = Lower(item.second);
    active = !(v == "false" || v == "0" || v == "inactive" || v == "off");
    break;
  }
  // A subscription starts with the state of every property: an alarm that
  // is not on is no news.
  if (!active && operation == "Initialized") return false;
  *alarmType = active ? type : 0;
  return true;
}

Subscriptions& Subscriptions::Instance() {
  static Subscriptions* instance = new Subscriptions();  // lives as long as the process
  return *instance;
}

void Subscriptions::SetCallback(AlertisAlarmCallback callback, void* user) {
  std::lock_guard<std::mutex> lock(callbackLock_);
  callback_ = callback;
  user_ = user;
}

int Subscriptions::SetTiming(int32_t pullMs, int32_t terminationMs) {
  if (pullMs < 10 || terminationMs < 10) return ALERTIS_ERR_PARAM;
  std::lock_guard<std::mutex> lock(table_);
  pullMs_ = pullMs;
  terminationMs_ = terminationMs;
  return ALERTIS_OK;
}

void Subscriptions::Deliver(const EVENT_alarm_info& alarm) {
  std::lock_guard<std::mutex> lock(callbackLock_);
  if (callback_) callback_(&alarm, user_);
}

bool Subscriptions::FindEventService(Sub* sub, Clock::time_point deadline, std::string* at) {
  onvif::Endpoint device;
  std::string why;
  if (!onvif::ParseEndpoint(sub->serviceAddr.c_str(), &device, &why)) {
    onvif::DebugOut("[Alertis] subscription at %s refused: the address has %s\n", sub->serviceAddr.c_str(),
                    why.c_str());
    return false;
  }
  // The announced address must lie on the camera's own host (a camera may
  // not send our requests elsewhere).
  auto take = [&](const char* announced, const char* where) {
    onvif::Endpoint named;
    if (!announced || !*announced) return false;
    if (!onvif::ParseEndpointWithQuery(announced, &named, &why)) {
      onvif::DebugOut("[Alertis] event service of %s in its %s refused: the address has %s\n",
                      sub->serviceAddr.c_str(), where, why.c_str());
      return false;
    }
    if (named.host != device.host) {
      onvif::DebugOut("[Alertis] event service of %s in its %s refused: %s is not on the camera's host\n",
                      sub->serviceAddr.c_str(), where, named.canonical.c_str());
      return false;
    }
    *at = named.canonical;
    return true;
  };
  {
    BoundedCall call(deadline, sub->cancel);
    struct soap* soap = call.soap;
    if (!soap) return false;
    _tds__GetCapabilities req{};
    _tds__GetCapabilitiesResponse resp{};
    char* category[1] = {onvif::DupText(soap, "Events")};
    req.__sizeCategory = 1;
    req.Category = category;
    Address(soap, sub->serviceAddr, kActionCapabilities);
    const int rc = call.Result(soap_call___tds__GetCapabilities(soap, sub->serviceAddr.c_str(), nullptr, &req, &resp));
    if (rc == SOAP_OK && resp.Capabilities && resp.Capabilities->Events &&
        take(resp.Capabilities->Events->XAddr, "capabilities")) {
      return true;
    }
    if (rc != SOAP_OK && Silent(soap, rc)) {
      onvif::DebugOut("[Alertis] %s does not answer[%d]\n", sub->serviceAddr.c_str(), rc);
      return false;
    }
  }
  {
    BoundedCall call(deadline, sub->cancel);
    struct soap* soap = call.soap;
    if (!soap) return false;
    _tds__GetServices req{};
    _tds__GetServicesResponse resp{};
    req.IncludeCapability = xsd__boolean__false_;
    Address(soap, sub->serviceAddr, kActionServices);
    const int rc = call.Result(soap_call___tds__GetServices(soap, sub->serviceAddr.c_str(), nullptr, &req, &resp));
    if (rc == SOAP_OK) {
      for (int i = 0; i < resp.__sizeService && resp.Service; ++i) {
        const tds__Service& service = resp.Service[i];
        if (service.Namespace && std::strcmp(service.Namespace, kEventsNamespace) == 0 &&
            take(service.XAddr, "service list")) {
          return true;
        }
      }
    } else if (Silent(soap, rc)) {
      onvif::DebugOut("[Alertis] %s does not answer[%d]\n", sub->serviceAddr.c_str(), rc);
      return false;
    }
  }
  // A camera that names no event service serves it at its device address.
  *at = device.canonical;
  return true;
}

int Subscriptions::Create(Sub* sub, std::string* address) {
  const Clock::time_point deadline = Clock::now() + kCallLimit;
  if (sub->eventService.empty() && !FindEventService(sub, deadline, &sub->eventService)) {
    return ALERTIS_ERR_SUBSCRIBE;
  }
  BoundedCall call(deadline, sub->cancel);
  struct soap* soap = call.soap;
  if (!soap) return ALERTIS_ERR_SUBSCRIBE;
  _tev__CreatePullPointSubscription req{};
  _tev__CreatePullPointSubscriptionResponse resp{};
  const std::string length = onvif::MsToDuration(sub->terminationMs);
  req.InitialTerminationTime = onvif::DupText(soap, length.c_str());
  const std::string& at = sub->eventService;
  Address(soap, at, kActionCreate);
  int rc = call.Result(soap_call___tev__CreatePullPointSubscription(soap, at.c_str(), nullptr, &req, &resp));
  if (rc != SOAP_OK) {
    onvif::DebugOut("[Alertis] subscribe %s at %s failed[%d]\n", sub->serviceAddr.c_str(), at.c_str(), rc);
    sub->eventService.clear();  // asked again next time
    return ALERTIS_ERR_SUBSCRIBE;
  }
  // The subscription is pulled, renewed and ended where the camera names
  // it (a path, and a query, of its own), which must be the camera itself:
  // an answer that sends our calls to another host is refused. A camera
  // that names no address is pulled at its event service.
  const char* a = resp.SubscriptionReference.Address;
  if (!a || !*a) {
    *address = at;
  } else {
    onvif::Endpoint camera, named;
    std::string why;
    if (!onvif::ParseEndpointWithQuery(at.c_str(), &camera, &why)) {
      onvif::DebugOut("[Alertis] subscription at %s refused: the address has %s\n", at.c_str(), why.c_str());
      return ALERTIS_ERR_SUBSCRIBE;
    }
    if (!onvif::ParseEndpointWithQuery(a, &named, &why)) {
      onvif::DebugOut("[Alertis] subscription at %s refused: the subscription address it named has %s\n",
                      at.c_str(), why.c_str());
      return ALERTIS_ERR_SUBSCRIBE;
    }
    if (named.host != camera.host) {
      onvif::DebugOut("[Alertis] subscription at %s refused: it named %s, not on the camera's host %s\n",
                      at.c_str(), named.canonical.c_str(), camera.host.c_str());
      return ALERTIS_ERR_SUBSCRIBE;
    }
    *address = named.canonical;
  }
  onvif::DebugOut("[Alertis] subscribed %s at %s\n", sub->serviceAddr.c_str(), address->c_str());
  return ALERTIS_OK;
}

int Subscriptions::EndAt(const std::string& address, std::shared_ptr<Cancel> cancel) {
  return EndAt(address, std::move(cancel), Clock::now() + kEndLimit);
}

int Subscriptions::EndAt(const std::string& address, std::shared_ptr<Cancel> cancel, Clock::time_point deadline) {
  if (address.empty()) return ALERTIS_OK;  // none stands
  BoundedCall call(deadline, std::move(cancel));
  struct soap* soap = call.soap;
  if (!soap) return ALERTIS_ERR_UNSUBSCRIBE;
  _wsnt__Unsubscribe req{};
  _wsnt__UnsubscribeResponse resp{};
  Address(soap, address, kActionUnsubscribe);
  const int rc = call.Result(soap_call___tev__Unsubscribe(soap, address.c_str(), nullptr, &req, &resp));
  if (rc == SOAP_OK) return ALERTIS_OK;
  if (rc == SOAP_FAULT || rc == SOAP_CLI_FAULT || rc == SOAP_SVR_FAULT) {
    // The camera no longer knows the subscription (WS-Resource's
    // ResourceUnknownFault, in the fault's code or detail): it has ended.
    const char* sub = soap_fault_subcode(soap);
    const char* detail = soap_fault_detail(soap);
    if ((sub && std::strstr(sub, "ResourceUnknown")) || (detail && std::strstr(detail, "ResourceUnknown"))) {
      onvif::DebugOut("[Alertis] unsubscribe %s: the camera no longer holds it\n", address.c_str());
      return ALERTIS_OK;
    }
  }
  onvif::DebugOut("[Alertis] unsubscribe %s failed[%d]\n", address.c_str(), rc);
  return ALERTIS_ERR_UNSUBSCRIBE;
}

int Subscriptions::Subscribe(const std::string& serviceAddr, const std::string& sourceId) {
  if (!ValidAddress(serviceAddr) || sourceId.size() > sizeof(EVENT_alarm_info::szEventId) - 1)
    return ALERTIS_ERR_PARAM;
  auto sub = std::make_shared<Sub>();
  sub->serviceAddr = serviceAddr;
  sub->sourceId = sourceId;
  {
    // Entered before the camera is asked, so that a second call for the
    // same address is refused meanwhile and an unsubscription can cancel it.
    std::lock_guard<std::mutex> lock(table_);
    if (subs_.count(serviceAddr)) return ALERTIS_ERR_STATE;
    sub->pullMs = pullMs_;
    sub->terminationMs = terminationMs_;
    subs_[serviceAddr] = sub;
  }
  std::string address;
  const int rc = Create(sub.get(), &address);
  Clock::time_point endBy;
  {
    std::lock_guard<std::mutex> lock(table_);
    auto it = subs_.find(serviceAddr);
    const bool ours = it != subs_.end() && it->second == sub;
    if (rc == ALERTIS_OK && ours) {
      sub->address = address;
      sub->endsAtMs = NowMs() + sub->terminationMs;
      sub->made = true;
      sub->worker = std::thread([this, s = sub.get()] { Work(s); });
      return ALERTIS_OK;
    }
    if (ours) subs_.erase(it);
    endBy = sub->endBy;
  }
  // Ended while it was being made: what the camera made is ended again, by
  // the deadline of the end that stopped it.
  if (rc == ALERTIS_OK) EndAt(address, nullptr, std::min(endBy, Clock::now() + kEndLimit));
  return ALERTIS_ERR_SUBSCRIBE;
}

void Subscriptions::Stop(const std::shared_ptr<Sub>& sub) {
  {
    std::lock_guard<std::mutex> lock(sub->lock);
    sub->stop = true;
  }
  sub->wake.notify_all();
  sub->cancel->Fire();
  if (sub->worker.joinable()) sub->worker.join();
}

int Subscriptions::Unsubscribe(const std::string& serviceAddr) {
  return Unsubscribe(serviceAddr, Clock::now() + kEndLimit);
}

int Subscriptions::Unsubscribe(const std::string& serviceAddr, Clock::time_point deadline) {
  if (serviceAddr.empty()) return ALERTIS_ERR_PARAM;
  deadline = std::min(deadline, Clock::now() + kEndLimit);
  std::shared_ptr<Sub> sub;
  {
    std::lock_guard<std::mutex> lock(table_);
    auto it = subs_.find(serviceAddr);
    if (it == subs_.end()) return ALERTIS_ERR_UNKNOWN;
    sub = it->second;
    subs_.erase(it);
    if (!sub->made) {
      // Being made: the subscribing call stops and ends what the camera made.
      sub->endBy = deadline;
      sub->cancel->Fire();
      return ALERTIS_OK;
    }
  }
  Stop(sub);
  return EndEvery({sub}, deadline);  // the worker has ended: its addresses are read alone
}

int Subscriptions::EndEvery(const std::vector<std::shared_ptr<Sub>>& subs, Clock::time_point deadline) {
  std::vector<std::string> addresses;
  for (const auto& sub : subs) {
    addresses.push_back(sub->address);
    for (const Sub::Stale& old : sub->stale) addresses.push_back(old.address);
  }
  // Every camera is asked at the same time, each by the same deadline
  // (however late its thread starts on a busy machine).
  std::vector<int> results(addresses.size(), ALERTIS_OK);
  std::vector<std::thread> enders;
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (addresses[i].empty()) continue;  // none stands
    try {
      enders.emplace_back([&addresses, &results, i, deadline] { results[i] = EndAt(addresses[i], nullptr, deadline); });
    } catch (const std::system_error&) {
      results[i] = EndAt(addresses[i], nullptr, deadline);
    }
  }
  for (std::thread& t : enders) t.join();
  return results.empty() ? ALERTIS_OK : results[0];
}

void Subscriptions::EndStale(Sub* sub) {
  const int64_t now = NowMs();
  for (size_t i = 0; i < sub->stale.size() && !sub->cancel->Fired();) {
    Sub::Stale& old = sub->stale[i];
    bool gone = now >= old.goneAtMs;
    if (!gone && now >= old.nextTryMs) {
      gone = EndAt(old.address, sub->cancel) == ALERTIS_OK;
      if (sub->cancel->Fired()) return;  // ending it is the unsubscriber's
      if (!gone) {
        old.pauseMs = std::min(old.pauseMs * 2, std::max<int64_t>(sub->terminationMs, 2 * sub->pullMs));
        old.nextTryMs = NowMs() + old.pauseMs;
        onvif::DebugOut("[Alertis] unsubscribe %s: asked again in %lld ms\n", old.address.c_str(),
                        static_cast<long long>(old.pauseMs));
      }
    }
    if (gone) {
      std::lock_guard<std::mutex> lock(sub->lock);
      sub->stale.erase(sub->stale.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void Subscriptions::UnsubscribeAll() {
  // One deadline for every camera, from now.
  const Clock::time_point deadline = Clock::now() + kEndLimit;
  std::vector<std::shared_ptr<Sub>> all;
  {
    std::lock_guard<std::mutex> lock(table_);
    for (auto& entry : subs_) {
      if (entry.second->made) {
        all.push_back(entry.second);
      } else {
        entry.second->endBy = deadline;
        entry.second->cancel->Fire();
      }
    }
    subs_.clear();
  }
  // Every worker stops at once; then every camera is asked at the same time.
  for (const auto& sub : all) sub->cancel->Fire();
  for (const auto& sub : all) Stop(sub);
  EndEvery(all, deadline);
}

void Subscriptions::Work(Sub* sub) {
  const std::string timeout = onvif::MsToDuration(sub->pullMs);
  const std::string length = onvif::MsToDuration(sub->terminationMs);
  int64_t renewAt = NowMs() + sub->terminationMs / 2;
  int failures = 0;
  std::string address;
  {
    std::lock_guard<std::mutex> lock(sub->lock);
    address = sub->address;
  }
  for (;;) {
    const int64_t start = NowMs();
    bool full = false;  // the camera gave as many as asked for: more may wait
    // Pull (while a subscription stands).
    if (address.empty()) {
      failures = kFailuresBeforeNew;
    } else {
      BoundedCall call(std::chrono::milliseconds(sub->pullMs) + kCallLimit, sub->cancel);
      struct soap* soap = call.soap;
      if (soap) {
        _tev__PullMessages req{};
        _tev__PullMessagesResponse resp{};
        req.Timeout = onvif::DupText(soap, timeout.c_str());
        req.MessageLimit = kMessageLimit;
        Address(soap, address, kActionPull);
        const int rc = call.Result(soap_call___tev__PullMessages(soap, address.c_str(), nullptr, &req, &resp));
        if (rc == SOAP_OK) {
          failures = 0;
          // Every message the camera sent is handed on (it has dropped them
          // from its queue), also beyond the limit asked for.
          const int n = std::max(0, resp.__sizeNotificationMessage);
          full = n >= kMessageLimit;
          for (int i = 0; i < n && resp.wsnt__NotificationMessage; ++i) {
            const wsnt__NotificationMessageHolderType& m = resp.wsnt__NotificationMessage[i];
            const _tt__Message* msg = m.Message.tt__Message;
            if (!m.Topic || !m.Topic->__item || !msg) continue;  // not an ONVIF message
            std::vector<Item> data;
            if (msg->Data) {
              for (int k = 0; k < msg->Data->__sizeSimpleItem && msg->Data->SimpleItem; ++k) {
                const _tt__ItemList_SimpleItem& it = msg->Data->SimpleItem[k];
                data.emplace_back(it.Name ? it.Name : "", it.Value ? it.Value : "");
              }
            }
            int32_t type = 0;
            std::string key = m.Topic->__item;
            for (int k = 0; msg->Source && k < msg->Source->__sizeSimpleItem && msg->Source->SimpleItem; ++k) {
              const _tt__ItemList_SimpleItem& it = msg->Source->SimpleItem[k];
              key.append("|").append(it.Name ? it.Name : "").append("=").append(it.Value ? it.Value : "");
            }
            const bool initial = msg->PropertyOperation && std::strcmp(msg->PropertyOperation, "Initialized") == 0;
            if (!AlarmOfMessage(m.Topic->__item, "Changed", data, &type)) continue;
            // A subscription begins with the state of every property: no
            // news for an alarm in the state last handed on (a subscription
            // made again while an alarm stays on), nor for one that is off
            // and was never on; an alarm that ended meanwhile is news.
            const auto known = sub->states.find(key);
            const bool news = !initial || (known == sub->states.end() ? type != 0 : known->second != type);
            if (sub->states.size() < kMaxStates || known != sub->states.end()) sub->states[key] = type;
            if (!news) continue;
            EVENT_alarm_info alarm{};
            CopyText(alarm.szEventId, sub->sourceId);
            CopyText(alarm.szTime, msg->UtcTime ? msg->UtcTime : "");
            alarm.nAlarmType = type;
            Deliver(alarm);
          }
        } else {
          ++failures;
          onvif::DebugOut("[Alertis] pull %s failed[%d]\n", address.c_str(), rc);
        }
      }
    }
    if (sub->cancel->Fired()) return;
    // Renew before the subscription runs out; a subscription the camera
    // has lost (renewal refused, pulls failing) is made again.
    bool remake = failures >= kFailuresBeforeNew;
    if (!remake && NowMs() >= renewAt) {
      BoundedCall call(kCallLimit, sub->cancel);
      if (struct soap* soap = call.soap) {
        _wsnt__Renew req{};
        _wsnt__RenewResponse resp{};
        req.TerminationTime = onvif::DupText(soap, length.c_str());
        Address(soap, address, kActionRenew);
        const int rc = call.Result(soap_call___tev__Renew(soap, address.c_str(), nullptr, &req, &resp));
        if (rc == SOAP_OK) {
          renewAt = NowMs() + sub->terminationMs / 2;
          sub->endsAtMs = NowMs() + sub->terminationMs;
        } else {
          onvif::DebugOut("[Alertis] renew %s failed[%d]\n", address.c_str(), rc);
          remake = true;
        }
      }
    }
    if (remake && !address.empty()) {
      // The old subscription is ended first, where the camera named it: the
      // camera may still hold it (a pull point it keeps open until it runs
      // out), and cameras hold only a few. One the camera did not end is
      // asked again later.
      const int ended = EndAt(address, sub->cancel);
      if (sub->cancel->Fired()) return;  // ending it is the unsubscriber's
      std::lock_guard<std::mutex> lock(sub->lock);
      if (ended != ALERTIS_OK) {
        const int64_t pause = 2 * sub->pullMs;
        // Run out by its termination time (a margin for the camera's clock).
        const int64_t gone = sub->endsAtMs + sub->terminationMs / 10 + 1000;
        sub->stale.push_back(Sub::Stale{address, NowMs() + pause, pause, gone});
      }
      address.clear();
      sub->address.clear();
    }
    EndStale(sub);
    if (sub->cancel->Fired()) return;
    size_t held = 0;
    {
      std::lock_guard<std::mutex> lock(sub->lock);
      held = sub->stale.size();
    }
    if (remake && held + 1 > kMaxOpen) {
      onvif::DebugOut("[Alertis] %s holds %zu subscriptions of ours it was asked to end: none made meanwhile\n",
                      sub->serviceAddr.c_str(), held);
    } else if (remake) {
      std::string fresh;
      if (Create(sub, &fresh) == ALERTIS_OK) {
        address = fresh;
        failures = 0;
        renewAt = NowMs() + sub->terminationMs / 2;
        std::lock_guard<std::mutex> lock(sub->lock);
        sub->address = fresh;
        sub->endsAtMs = NowMs() + sub->terminationMs;
      }
    }
    // The rest of the pull period (a camera that answers at once is not
    // asked again at once), unless messages wait: then the next pull follows
    // at once, so alarms keep up with any rate the camera sends.
    const int64_t pause = full ? 0 : std::max<int64_t>(0, start + sub->pullMs - NowMs());
    std::unique_lock<std::mutex> lock(sub->lock);
    if (sub->wake.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(pause),
                             [sub] { return sub->stop; })) {
      return;
    }
  }
}

}  // namespace alertis
