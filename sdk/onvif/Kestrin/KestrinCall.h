// Kestrin's side of the call skeleton: its log tag, its namespace table and
// the devserviceurl check that every export makes first.
#pragma once

#include "OnvifCall.h"
#include "soapH.h"

namespace kestrin {

constexpr const char* kTag = "ONVIF CONFIG";

class KCall : public onvif::Call {
public:
    explicit KCall(const char* name) : onvif::Call(kTag, name, onvif::kKestrinNamespaces) {}

    // The first check of every export.
    bool BadUrl(const char* url) const { return url == nullptr || *url == '\0'; }
    int RefuseUrl() { return Refuse("[%s] Param [devserviceurl] is null or empty\n"); }
};

inline bool Empty(const char* s) { return s == nullptr || *s == '\0'; }
inline enum xsd__boolean Bool(int v) { return v != 0 ? xsd__boolean__true_ : xsd__boolean__false_; }

}  // namespace kestrin
