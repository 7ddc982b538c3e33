// Posting named events for local programs: E.
#pragma once

#include <string>
#include <string_view>

#include "session/session.h"

namespace morvalen {

/// The host name of an event as clients and local programs name it: leading separators
/// dropped, every other "\" or "/" turned into ".", and "/" put in front, so that
/// \SEM32\MYAPP\CHANGED and /SEM32.MYAPP.CHANGED both give "/SEM32.MYAPP.CHANGED". Empty when
/// nothing but separators is given, or for a name of more than 4096 bytes.
std::string EventSemaphoreName(std::string_view name);

/// Posts the existing event `name` (either form of EventSemaphoreName); posting an event that is
/// already posted succeeds. False when no such event exists or it cannot be opened; an event is
/// never created.
bool SignalEvent(std::string_view name);

/// E: SignalEvent with the whole argument; "+" or "-".
void SignalEventCommand(Session& session, std::string_view argument);

}  // namespace morvalen
