// The configuration file and the misbehaviour script of fakeplatform.
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "fakeplatform.h"
#include "platform_wire.h"

namespace fakeplatform {

namespace {

std::string StripComment(const std::string& line) {
    std::string s = line.substr(0, line.find('#'));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
    return s;
}

bool ParsePort(const std::string& text, int* port) {
    char* end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < -1 || v > 65535) return false;
    *port = int(v);
    return true;
}

// Request types by name or number (0x1234 or decimal).
bool ParseType(const std::string& text, uint32_t* type) {
    static const struct {
        const char* name;
        uint32_t type;
    } kNames[] = {
        {"locator", platform_wire::kAppLocatorQuery},
        {"device-locator", platform_wire::kDevLocatorQuery},
        {"register-server", platform_wire::kAppRegServerQuery},
        {"device-register-server", platform_wire::kDevRegServerQuery},
        {"login", platform_wire::kAppLogin},
        {"device-login", platform_wire::kDevLogin},
        {"license", platform_wire::kDeviceLicense},
        {"device-list", platform_wire::kDeviceList},
        {"object-list", platform_wire::kObjList},
        {"activate", platform_wire::kActivateDevices},
        {"feature", platform_wire::kDeviceFeature},
        {"version", platform_wire::kDeviceVersion},
        {"assist", platform_wire::kAssistAddr},
        {"new-user", platform_wire::kCreateNewUser},
        {"sub-user", platform_wire::kCreateSubUser},
        {"password", platform_wire::kModifyUserPwd},
    };
    for (const auto& n : kNames) {
        if (text == n.name) {
            *type = n.type;
            return true;
        }
    }
    char* end = nullptr;
    unsigned long v = strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || v > 0xFFFF) return false;
    *type = uint32_t(v);
    return true;
}

}  // namespace

bool ParseRule(const std::string& line, Rule* rule, std::string* error) {
    std::istringstream in(line);
    std::string type, action;
    in >> type >> action;
    Rule r;
    if (!ParseType(type, &r.type)) {
        *error = "unknown request type: " + type;
        return false;
    }
    std::string word;
    std::vector<std::string> rest;
    while (in >> word) rest.push_back(word);
    if (!rest.empty() && rest.back().size() > 1 && rest.back()[0] == 'x') {
        r.times = atoi(rest.back().c_str() + 1);
        rest.pop_back();
        if (r.times <= 0) {
            *error = "bad repeat count in: " + line;
            return false;
        }
    }
    if (action == "drop") {
        r.action = Action::kDrop;
    } else if (action == "late") {
        r.action = Action::kLate;
    } else if (action == "wrong-seq") {
        r.action = Action::kWrongSeq;
    } else if (action == "overcount") {
        r.action = Action::kOvercount;
    } else if (action == "short") {
        r.action = Action::kShort;
    } else if (action == "overload") {
        r.action = Action::kOverload;
    } else if (action == "relocate" && rest.size() == 1) {
        r.action = Action::kRelocate;
        size_t colon = rest[0].rfind(':');
        int port = 0;
        if (colon == std::string::npos || !ParsePort(rest[0].substr(colon + 1), &port) || port <= 0) {
            *error = "relocate needs HOST:PORT: " + line;
            return false;
        }
        r.host = rest[0].substr(0, colon);
        r.port = uint16_t(port);
    } else if (action == "error" && rest.size() == 1) {
        r.action = Action::kError;
        r.value = uint32_t(strtoul(rest[0].c_str(), nullptr, 0));
    } else {
        *error = "unknown action: " + line;
        return false;
    }
    *rule = r;
    return true;
}

int LoadConfig(const std::string& path, Config* config, std::string* error) {
    std::ifstream f(path);
    if (!f) {
        *error = "cannot read " + path;
        return -1;
    }
    std::string raw;
    int lineNo = 0;
    while (std::getline(f, raw)) {
        ++lineNo;
        std::string line = StripComment(raw);
        std::istringstream in(line);
        std::string key;
        if (!(in >> key)) continue;
        std::vector<std::string> w;
        for (std::string word; in >> word;) w.push_back(word);
        auto num = [](const std::string& t, uint32_t* v) {
            char* end = nullptr;
            unsigned long x = strtoul(t.c_str(), &end, 0);
            if (t.empty() || *end != '\0' || x > 0xFFFFFFFFul) return false;
            *v = uint32_t(x);
            return true;
        };
        Device d;
        Object o;
        Org g;
        Feature f;
        uint32_t flag = 0;
        if (key == "device" && (w.size() == 4 || w.size() == 5) && num(w[2], &d.objId) && num(w[3], &d.orgId) &&
            (w.size() == 4 || num(w[4], &d.online)) && w[0].size() < 64 && w[1].size() < 32) {
            d.license = w[0];
            d.name = w[1];
            config->devices.push_back(d);
            continue;
        }
        if (key == "object" && w.size() == 4 && num(w[0], &o.objId) && num(w[1], &o.userId) && num(w[3], &o.orgId) &&
            w[2].size() < 64) {
            o.number = w[2];
            config->objects.push_back(o);
            continue;
        }
        if (key == "org" && w.size() == 3 && num(w[0], &g.id) && num(w[1], &g.value) && w[2].size() < 32) {
            g.name = w[2];
            config->orgs.push_back(g);
            continue;
        }
        if (key == "version" && w.size() == 2 && w[1].size() < 64) {
            config->versions[w[0]] = w[1];
            continue;
        }
        if (key == "feature" && w.size() == 4 && num(w[3], &f.value) && w[1].size() < 32 && w[2].size() < 32) {
            f.device = w[0];
            f.name = w[1];
            f.text = w[2];
            config->features.push_back(f);
            continue;
        }
        if (key == "master" && w.size() == 3 && num(w[2], &flag) && flag < 256 && w[1].size() < 64) {
            config->masters[w[0]] = {w[1], flag};
            continue;
        }
        if (key == "log-port" && w.size() == 1 && ParsePort(w[0], &config->logPort)) continue;
        if (key == "feature-port" && w.size() == 1 && ParsePort(w[0], &config->featurePort)) continue;
        std::string a = w.size() > 0 ? w[0] : "", b = w.size() > 1 ? w[1] : "";
        bool ok = w.size() <= 2;
        if (ok && key == "account" && !a.empty() && !b.empty()) {
            config->accounts.push_back({a, b});
        } else if (ok && key == "camera" && !a.empty() && !b.empty() && a.size() < 32 && b.size() < 64) {
            config->cameras[a] = b;
        } else if (ok && key == "locator" && !a.empty() && platform_wire::is_ipv4(b)) {
            config->locators.push_back({a, b});
        } else if (ok && key == "bind" && platform_wire::is_ipv4(a) && b.empty()) {
            config->bind = a;
        } else if (ok && key == "advertise" && platform_wire::is_ipv4(a) && b.empty()) {
            config->advertise = a;
        } else if (ok && key == "locator-port" && b.empty() && ParsePort(a, &config->locatorPort)) {
        } else if (ok && key == "device-locator-port" && b.empty() && ParsePort(a, &config->deviceLocatorPort)) {
        } else if (ok && key == "platform-port" && b.empty() && ParsePort(a, &config->platformPort)) {
        } else {
            *error = path + ":" + std::to_string(lineNo) + ": cannot read this line";
            return -1;
        }
    }
    return 0;
}

int LoadScript(const std::string& path, std::vector<Rule>* rules, std::string* error) {
    std::ifstream f(path);
    if (!f) {
        *error = "cannot read " + path;
        return -1;
    }
    std::string raw;
    int lineNo = 0;
    while (std::getline(f, raw)) {
        ++lineNo;
        std::string line = StripComment(raw);
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        Rule r;
        std::string why;
        if (!ParseRule(line, &r, &why)) {
            *error = path + ":" + std::to_string(lineNo) + ": " + why;
            return -1;
        }
        rules->push_back(r);
    }
    return 0;
}

}  // namespace fakeplatform
