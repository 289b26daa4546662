// The build-identification text of this gateway (branch, tag, commit,
// build date and time, build host, separated by two blanks), at most 124
// bytes, written into the version record of the queue memory.
#pragma once

namespace qvgate {
[[nodiscard]] const char *qvgate_version_text();
}
