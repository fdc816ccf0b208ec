// What a local user's password may hold: 1 to 31 characters, letters a-z and
// A-Z and digits 0-9. The login dialog and the user page follow this one rule;
// a password that breaks it is refused with a message that names what is
// allowed and what was found, never changed unseen (the fields take whatever
// is typed, so nothing is swallowed on the way).
#pragma once

#include <QString>

namespace passwordrule {

constexpr int kMaxChars = 31;

// Empty when the password keeps the rule; else, for the message, what breaks
// it: "a space", "the character \"!\"", or "more than 31 characters".
QString Breach(const QString& password);

}  // namespace passwordrule
