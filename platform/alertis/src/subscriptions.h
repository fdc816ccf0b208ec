// The event library's PullPoint subscriptions: one per camera service
// address, each with a worker thread that pulls the camera's messages,
// renews the subscription and hands alarms to the callback.
//
// Every SOAP call is bounded (soap_io.h): a subscription's calls end at once
// when it is stopped, and the unsubscription sent to the camera lasts at most
// kEndLimit; ending every subscription sends them all at once. So ending
// subscriptions takes about kEndLimit at most, whatever the cameras do.
//
// Lock order: table_ (the subscription table), then a subscription's own
// lock; the callback lock is taken alone. No lock is held across a SOAP
// call, and no worker is joined under a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alertis.h"
#include "soap_io.h"

namespace alertis {

// One item of a notification's Data (Name, Value).
using Item = std::pair<std::string, std::string>;

// The alarm a notification stands for: false when it is none (another topic,
// or the initial state of an alarm that is not active).
bool AlarmOfMessage(const std::string& topic, const std::string& operation, const std::vector<Item>& data,
                    int32_t* alarmType);

class Subscriptions {
 public:
  // How long the camera is given to end a subscription: the closing budget
  // (every subscription is ended at once, and the program closes within a
  // few seconds). An answer that comes within it is judged by what it says.
  static constexpr std::chrono::milliseconds kEndLimit{ALERTIS_END_LIMIT_MS};
  // The most subscriptions of ours one camera may hold at once: the one in
  // use and one that the camera did not end when asked (cameras hold only
  // a few pull points, and others need theirs). Until an older one is
  // ended, or has run out, no new one is made; the camera is asked again
  // to end it after a pause that doubles from two pull periods up to the
  // subscription's length.
  static constexpr size_t kMaxOpen = 2;

  static Subscriptions& Instance();

  void SetCallback(AlertisAlarmCallback callback, void* user);
  int SetTiming(int32_t pullMs, int32_t terminationMs);
  int Subscribe(const std::string& serviceAddr, const std::string& sourceId);
  int Unsubscribe(const std::string& serviceAddr);
  // The same, the camera asked by `deadline` (at most kEndLimit from now).
  int Unsubscribe(const std::string& serviceAddr, Clock::time_point deadline);
  void UnsubscribeAll();

 private:
  struct Sub {
    std::string serviceAddr;  // as subscribed (the table's key)
    std::string sourceId;
    int64_t pullMs = 1000;
    int64_t terminationMs = 60000;
    // Fired when the subscription is ended: its calls stop at once.
    std::shared_ptr<Cancel> cancel = std::make_shared<Cancel>();
    bool made = false;  // under table_: the camera took it and the worker runs
    // Under table_: when it was ended while being made, the deadline of its
    // end (what the camera made meanwhile is ended by then).
    Clock::time_point endBy = Clock::time_point::max();
    std::mutex lock;    // guards the three below
    std::condition_variable wake;
    bool stop = false;
    // The subscription the camera named (empty while none stands: the old
    // one was ended and no new one made yet); the worker's own while it runs.
    std::string address;
    // When the subscription at address runs out unless it is renewed.
    int64_t endsAtMs = 0;
    // Subscriptions the camera did not end when asked: asked again later
    // (the worker's own while it runs).
    struct Stale {
      std::string address;
      int64_t nextTryMs;
      int64_t pauseMs;
      int64_t goneAtMs;  // it has run out by then, asked or not
    };
    std::vector<Stale> stale;
    std::thread worker;
    // The subscribing call's, then the worker's own: where the camera's
    // event service answers (empty: to be asked), and the state of each
    // alarm (topic and source) as last handed on, kept across the
    // subscriptions made again.
    std::string eventService;
    std::map<std::string, int32_t> states;
  };

  Subscriptions() = default;
  void Work(Sub* sub);
  // 0 and the subscription's address, or ALERTIS_ERR_SUBSCRIBE. The event
  // service is asked for first when it is not known (FindEventService).
  static int Create(Sub* sub, std::string* address);
  // Where the camera's event service answers: the address its capabilities
  // name (GetCapabilities, Events), else the one its service list names
  // (GetServices), else the address subscribed; an announced address must
  // lie on the camera's host. False when the camera does not answer.
  static bool FindEventService(Sub* sub, Clock::time_point deadline, std::string* at);
  void Deliver(const EVENT_alarm_info& alarm);
  // Asks the camera to end the subscription at address (within kEndLimit,
  // at once when cancel fires). An answer that says the subscription is
  // unknown there counts as ended: the camera holds it no more.
  static int EndAt(const std::string& address, std::shared_ptr<Cancel> cancel = nullptr);
  static int EndAt(const std::string& address, std::shared_ptr<Cancel> cancel, Clock::time_point deadline);
  // Asks again, where due, to end the subscriptions the camera did not end;
  // drops those that have run out.
  static void EndStale(Sub* sub);
  // Ends the subscription of a stopped worker and those it left, all at
  // once, by one deadline; the result is the subscription's own.
  static int EndEvery(const std::vector<std::shared_ptr<Sub>>& subs, Clock::time_point deadline);
  // Ends the worker (its calls stop at once) and waits for it.
  static void Stop(const std::shared_ptr<Sub>& sub);

  std::mutex table_;  // guards subs_, every Sub's made, and the timing
  std::map<std::string, std::shared_ptr<Sub>> subs_;  // those made and those being made
  int64_t pullMs_ = 1000;
  int64_t terminationMs_ = 60000;

  std::mutex callbackLock_;  // guards the two below; held while the callback runs
  AlertisAlarmCallback callback_ = nullptr;
  void* user_ = nullptr;
};

}  // namespace alertis
