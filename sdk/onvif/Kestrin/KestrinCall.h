// Kestrin's side of the call skeleton: its log tag and its namespace table.
// Every export checks devserviceurl first (Call::AcceptUrl).
#pragma once

#include "OnvifCall.h"
#include "soapH.h"

namespace kestrin {

constexpr const char* kTag = "ONVIF CONFIG";

class KCall : public onvif::Call {
public:
    explicit KCall(const char* name) : onvif::Call(kTag, name, onvif::kKestrinNamespaces) {}
};

inline bool Empty(const char* s) { return s == nullptr || *s == '\0'; }
inline enum xsd__boolean Bool(int v) { return v != 0 ? xsd__boolean__true_ : xsd__boolean__false_; }

}  // namespace kestrin
