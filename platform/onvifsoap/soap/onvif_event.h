// The part of the ONVIF event service (tev) that a PullPoint subscription
// uses: CreatePullPointSubscription, PullMessages, Renew and Unsubscribe,
// with the WS-BaseNotification (wsnt) and WS-Addressing (wsa5) parts they
// carry, and the notification message of the ONVIF schema (tt:Message).
// Imported by onvif_device.h; the same rules hold (only what the event
// library and the test device read or write; the rest is skipped on input).

//gsoap tev schema namespace: http://www.onvif.org/ver10/events/wsdl
//gsoap tev schema elementForm: qualified
//gsoap tev schema attributeForm: unqualified

//gsoap wsnt schema namespace: http://docs.oasis-open.org/wsn/b-2
//gsoap wsnt schema elementForm: qualified
//gsoap wsnt schema attributeForm: unqualified

//gsoap wsa5 schema namespace: http://www.w3.org/2005/08/addressing
//gsoap wsa5 schema elementForm: qualified
//gsoap wsa5 schema attributeForm: unqualified

/* ------------------------------------------------------------------ */
/* Types                                                               */
/* ------------------------------------------------------------------ */

struct wsa5__EndpointReferenceType {
    char* Address 1;
};

// A topic: its dialect and the topic text (e.g. "tns1:VideoSource/MotionAlarm").
struct wsnt__TopicExpressionType {
    @char* Dialect 0;
    char* __item;
};

// tt:SimpleItem of a message's Source, Key or Data.
struct _tt__ItemList_SimpleItem {
    @char* Name 1;
    @char* Value 1;
};

struct tt__ItemList {
    $int __sizeSimpleItem 0;
    struct _tt__ItemList_SimpleItem* SimpleItem 0;
};

// UtcTime: xsd:dateTime, kept as text. PropertyOperation: "Initialized",
// "Changed" or "Deleted".
struct _tt__Message {
    @char* UtcTime 1;
    @char* PropertyOperation 0;
    struct tt__ItemList* Source 0;
    struct tt__ItemList* Key 0;
    struct tt__ItemList* Data 0;
};

struct _wsnt__NotificationMessageHolderType_Message {
    struct _tt__Message* tt__Message 0;
};

struct wsnt__NotificationMessageHolderType {
    struct wsa5__EndpointReferenceType* SubscriptionReference 0;
    struct wsnt__TopicExpressionType* Topic 0;
    struct wsa5__EndpointReferenceType* ProducerReference 0;
    struct _wsnt__NotificationMessageHolderType_Message Message 1;
};

// InitialTerminationTime: an xsd:duration ("PT60S") or an xsd:dateTime.
struct _tev__CreatePullPointSubscription {
    char* InitialTerminationTime 0;
};

struct _tev__CreatePullPointSubscriptionResponse {
    struct wsa5__EndpointReferenceType SubscriptionReference 1;
    char* wsnt__CurrentTime 1;
    char* wsnt__TerminationTime 1;
};

// Timeout: an xsd:duration.
struct _tev__PullMessages {
    char* Timeout 1;
    int MessageLimit 1;
};

struct _tev__PullMessagesResponse {
    char* CurrentTime 1;
    char* TerminationTime 1;
    $int __sizeNotificationMessage 0;
    struct wsnt__NotificationMessageHolderType* wsnt__NotificationMessage 0;
};

struct _wsnt__Renew {
    char* TerminationTime 1;
};

struct _wsnt__RenewResponse {
    char* TerminationTime 1;
    char* CurrentTime 0;
};

struct _wsnt__Unsubscribe { };
struct _wsnt__UnsubscribeResponse { };

/* ------------------------------------------------------------------ */
/* Operations                                                          */
/* ------------------------------------------------------------------ */

//gsoap tev service name: Event
//gsoap tev service type: EventPortType
//gsoap tev service namespace: http://www.onvif.org/ver10/events/wsdl
//gsoap tev service style: document
//gsoap tev service encoding: literal
//gsoap tev service method-action: CreatePullPointSubscription http://www.onvif.org/ver10/events/wsdl/EventPortType/CreatePullPointSubscriptionRequest
//gsoap tev service method-action: PullMessages http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesRequest
//gsoap tev service method-action: Renew http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest
//gsoap tev service method-action: Unsubscribe http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeRequest

int __tev__CreatePullPointSubscription(struct _tev__CreatePullPointSubscription* tev__CreatePullPointSubscription, struct _tev__CreatePullPointSubscriptionResponse* tev__CreatePullPointSubscriptionResponse);
int __tev__PullMessages(struct _tev__PullMessages* tev__PullMessages, struct _tev__PullMessagesResponse* tev__PullMessagesResponse);
int __tev__Renew(struct _wsnt__Renew* wsnt__Renew, struct _wsnt__RenewResponse* wsnt__RenewResponse);
int __tev__Unsubscribe(struct _wsnt__Unsubscribe* wsnt__Unsubscribe, struct _wsnt__UnsubscribeResponse* wsnt__UnsubscribeResponse);
