#include "version.h"

#include <qvgate_version_text.h>  // generated at build time

namespace qvgate {

static_assert(sizeof(QVGATE_VERSION_TEXT) - 1 <= 124, "the version record holds at most 124 bytes of text");

const char *qvgate_version_text() {
  return QVGATE_VERSION_TEXT;
}

}  // namespace qvgate
