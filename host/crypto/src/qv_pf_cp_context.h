// The context behind a qv_pf_cp_context handle.
#pragma once

#include <qv_pf_crypto.h>

#include <cstdint>
#include <optional>

#include "aes_engine.h"
#include "md_engine.h"

struct qv_pf_cp_context {
  uint32_t cls = 0;
  uint32_t alg = 0;
  std::optional<qvcrypto::Md_engine> md;    // class 1
  std::optional<qvcrypto::Aes_engine> aes;  // class 2
  // Class 5 keeps no state: the key lives only for one call.
};
