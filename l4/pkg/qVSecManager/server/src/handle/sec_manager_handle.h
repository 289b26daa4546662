// package_query_ta: one query of the verify server. It classifies the TA,
// lets the TA manager of its kind read the image into a fresh dataspace,
// verifies it, decrypts it in place and, for an image newer than the
// stored one that names the TA, raises the stored counter. Runs under the
// package lock.
#pragma once

#include <cstdint>

#include "ta_query_record.h"

namespace secmgr {

class Verify_services;

// 0 with the record's image set (the caller owns the slot); otherwise a
// result of the query (12 not installed or not read, 13 no verify
// information, 9999 no policy) or a verification or unpack code. Every
// failure leaves the record's image invalid and no state behind.
[[nodiscard]] std::uint32_t package_query_ta(Ta_query_record *rec);
[[nodiscard]] std::uint32_t package_query_ta(Ta_query_record *rec, Verify_services &services);

}  // namespace secmgr
