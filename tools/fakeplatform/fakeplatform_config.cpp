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
        std::string a, b;
        in >> a >> b;
        std::string extra;
        bool ok = !(in >> extra);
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
