// The event service of the test device: PullPoint subscriptions. A
// subscription lives at its own path (/onvif/events/subN) and holds the
// events pushed since it began; PullMessages answers at once with what is
// queued (a device with one serving thread cannot hold a request open).
#include <cstring>
#include <string>
#include <vector>

#include "OnvifCall.h"
#include "OnvifTestDevice.h"
#include "soapH.h"

using onvif_test::OnvifTestDevice;
using onvif_test::TestEvent;

namespace {

// Every handler reaches the device through the context's user pointer, so that pointer must hold
// an OnvifTestDevice before requests are served.
OnvifTestDevice* Dev(struct soap* soap) { return static_cast<OnvifTestDevice*>(soap->user); }

// The copy lives in memory owned by the soap context, so it outlives the std::string and is
// released with the rest of the request's data.
char* S(struct soap* soap, const std::string& s) { return soap_strdup(soap, s.c_str()); }

// The device's own checks, then the event service's: where it answers and
// the addressing headers it insists on.
int EventCheck(struct soap* soap, const char* op, const char* action)
{
    // The device-wide checks run first, with the media flag false. Any fault they raise is
    // returned as it is, and the event checks below are skipped.
    const int rc = Dev(soap)->Check(soap, op, false);
    if (rc != SOAP_OK) {
        return rc;
    }
    const onvif_test::Quirks q = Dev(soap)->quirks();
    const std::string path = soap->path;
    const SOAP_ENV__Header* h = soap->header;
    soap->header = nullptr;  // the answer carries none of them back
    // Unless the events quirk is kAtDevice, a subscription can only be created at
    // /onvif/events_service. A CreatePullPointSubscription posted to /onvif/device_service, say,
    // gets a sender fault. The other operations are not path-checked here, since they arrive at a
    // subscription's own path.
    if (q.events != onvif_test::Quirks::Events::kAtDevice && std::strcmp(op, "CreatePullPointSubscription") == 0 &&
        path != "/onvif/events_service") {
        return soap_sender_fault(soap, "The requested SOAP action failed", nullptr);
    }
    if (q.requireWsa) {
        const std::string to = h != nullptr && h->wsa5__To != nullptr ? h->wsa5__To : "";
        // The length test comes first so that to.size() - path.size() cannot wrap around when To
        // is shorter than the path. A missing To becomes an empty string and fails here.
        const bool toHere = to.size() >= path.size() && to.compare(to.size() - path.size(), path.size(), path) == 0 &&
                            to.compare(0, 7, "http://") == 0;
        if (h == nullptr || h->wsa5__MessageID == nullptr || *h->wsa5__MessageID == '\0' || !toHere ||
            h->wsa5__Action == nullptr || std::strcmp(h->wsa5__Action, action) != 0) {
            return soap_sender_fault_subcode(soap, "wsa5:MessageAddressingHeaderRequired",
                                             "A required header representing a Message Addressing Property is not "
                                             "present",
                                             nullptr);
        }
    }
    return SOAP_OK;
}

// On a fault this returns from the enclosing handler, which must have a variable named soap. The
// do-while(0) lets the macro stand as one statement after an if.
#define CHECK(op, action)                                 \
    do {                                                  \
        const int rc_ = EventCheck(soap, op, action);     \
        if (rc_ != SOAP_OK) {                             \
            return rc_;                                   \
        }                                                 \
    } while (0)

// Every answer reports these two fixed times, whatever the clock or the requested durations say.
constexpr char kNow[] = "2024-03-10T08:30:15Z";
constexpr char kTermination[] = "2024-03-10T08:31:15Z";

// Lookups by request path that find no live subscription end here. The detail is a raw XML
// fragment that carries its own fixed timestamp.
int UnknownSubscription(struct soap* soap)
{
    // As WS-BaseNotification servers say it: the resource is unknown.
    return soap_sender_fault(soap, "Unknown subscription",
                             "<wsrf-r:ResourceUnknownFault xmlns:wsrf-r=\"http://docs.oasis-open.org/wsrf/r-2\">"
                             "<wsrf-bf:Timestamp xmlns:wsrf-bf=\"http://docs.oasis-open.org/wsrf/bf-2\">"
                             "2024-03-10T08:30:15Z</wsrf-bf:Timestamp></wsrf-r:ResourceUnknownFault>");
}

// Pairs become SimpleItems in order. An empty vector gives a size of 0 and a null array, so
// nothing is allocated for it.
struct tt__ItemList* Items(struct soap* soap, const std::vector<std::pair<std::string, std::string>>& items)
{
    auto* list = soap_new_tt__ItemList(soap);
    list->__sizeSimpleItem = static_cast<int>(items.size());
    list->SimpleItem = items.empty() ? nullptr : soap_new__tt__ItemList_SimpleItem(soap, static_cast<int>(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
        list->SimpleItem[i].Name = S(soap, items[i].first);
        list->SimpleItem[i].Value = S(soap, items[i].second);
    }
    return list;
}

}  // namespace

int __tev__CreatePullPointSubscription(struct soap* soap, struct _tev__CreatePullPointSubscription* q,
                                       struct _tev__CreatePullPointSubscriptionResponse* r)
{
    CHECK("CreatePullPointSubscription",
          "http://www.onvif.org/ver10/events/wsdl/EventPortType/CreatePullPointSubscriptionRequest");
    const std::string path = Dev(soap)->NewSubscription(onvif::DurationToMs(q->InitialTerminationTime));
    const std::string elsewhere = Dev(soap)->quirks().subscriptionHost;
    r->SubscriptionReference.Address = S(soap, "http://" + (elsewhere.empty() ? Dev(soap)->HostForAddresses() : elsewhere) +
                                                   ":" + std::to_string(Dev(soap)->port()) + path);
    r->wsnt__CurrentTime = S(soap, kNow);
    r->wsnt__TerminationTime = S(soap, kTermination);
    return SOAP_OK;
}

int __tev__PullMessages(struct soap* soap, struct _tev__PullMessages* q, struct _tev__PullMessagesResponse* r)
{
    CHECK("PullMessages", "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesRequest");
    std::vector<TestEvent> events;
    // The path the request arrived at names the subscription. TakeEvents hands over at most
    // MessageLimit events and reports false for an unknown path.
    if (!Dev(soap)->TakeEvents(soap->path, q->MessageLimit, &events)) {
        return UnknownSubscription(soap);
    }
    r->CurrentTime = S(soap, kNow);
    r->TerminationTime = S(soap, kTermination);
    r->__sizeNotificationMessage = static_cast<int>(events.size());
    // No events gives a count of 0 and a null array rather than an empty allocation.
    r->wsnt__NotificationMessage =
        events.empty() ? nullptr : soap_new_wsnt__NotificationMessageHolderType(soap, static_cast<int>(events.size()));
    for (size_t i = 0; i < events.size(); ++i) {
        const TestEvent& e = events[i];
        wsnt__NotificationMessageHolderType& m = r->wsnt__NotificationMessage[i];
        m.Topic = soap_new_wsnt__TopicExpressionType(soap);
        m.Topic->Dialect = S(soap, "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet");
        m.Topic->__item = S(soap, e.topic);
        m.Message.tt__Message = soap_new__tt__Message(soap);
        m.Message.tt__Message->UtcTime = S(soap, e.utcTime);
        // An empty operation leaves PropertyOperation out of the message.
        m.Message.tt__Message->PropertyOperation = e.operation.empty() ? nullptr : S(soap, e.operation);
        // Every message names the same fixed source item, whatever event produced it.
        m.Message.tt__Message->Source = Items(soap, {{"VideoSourceConfigurationToken", "VideoSourceToken"}});
        m.Message.tt__Message->Data = Items(soap, e.data);
    }
    return SOAP_OK;
}

int __tev__Renew(struct soap* soap, struct _wsnt__Renew* q, struct _wsnt__RenewResponse* r)
{
    CHECK("Renew", "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest");
    // The requested time only reaches the device; the answer still carries the fixed times.
    if (!Dev(soap)->RenewSubscription(soap->path, onvif::DurationToMs(q->TerminationTime))) {
        return UnknownSubscription(soap);
    }
    r->TerminationTime = S(soap, kTermination);
    r->CurrentTime = S(soap, kNow);
    return SOAP_OK;
}

int __tev__Unsubscribe(struct soap* soap, struct _wsnt__Unsubscribe*, struct _wsnt__UnsubscribeResponse*)
{
    CHECK("Unsubscribe", "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeRequest");
    // As with pulls, the request path names the subscription, and a path that EndSubscription
    // rejects gets the resource-unknown fault.
    if (!Dev(soap)->EndSubscription(soap->path)) {
        return UnknownSubscription(soap);
    }
    return SOAP_OK;
}
