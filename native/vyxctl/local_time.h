// Times as status shows them, in the machine's local time: the text form's
// "2026-12-25 01:01:02" and the JSON form's ISO 8601 with the offset.
#pragma once

#include "win32.h"

#include <optional>
#include <string>

namespace vyx::ctl {

// "2026-12-25 01:01:02"; "in this run" for 0 (not known).
std::string whenText(DWORD time);
// ISO 8601 in local time with its offset from UTC: "2026-12-25T01:01:02+01:00"; nullopt for 0.
std::optional<std::string> isoTime(DWORD time);

} // namespace vyx::ctl
