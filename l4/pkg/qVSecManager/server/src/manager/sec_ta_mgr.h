// Sec_ta_mgr_base: a TA manager reads the image of one kind of TA into a
// fresh dataspace and gives the verification access to the certificate
// store. Sec_legacy_ta_mgr, Sec_system_ta_mgr and Sec_third_ta_mgr differ
// only in where they read the image.
#pragma once

#include <cstdint>

#include <tee_uuid.h>

#include "../cert/cert_slot.h"
#include "../cert/cert_store_api.h"

namespace secmgr {

struct Ta_query_record;

class Sec_ta_mgr_base {
 public:
  // `store` is the certificate store the manager hands out (may be null:
  // there is none).
  explicit Sec_ta_mgr_base(Cert_store_api *store) noexcept : store_(store) {}
  virtual ~Sec_ta_mgr_base() = default;
  Sec_ta_mgr_base(const Sec_ta_mgr_base &) = delete;
  Sec_ta_mgr_base &operator=(const Sec_ta_mgr_base &) = delete;

  // Reads the TA's image into a new dataspace whose capability goes into
  // the record: 0; -1 bad arguments; -2 the file could not be read.
  [[nodiscard]] virtual int query_ta_content(const TEE_UUID *uuid, const char *name,
                                             Ta_query_record *rec) = 0;

  // Copies the store's certificate with this digest into `out`: 0; -1 bad
  // arguments, no store or no such certificate; -2 no memory for the copy.
  [[nodiscard]] virtual int get_cert(const TEE_UUID *uuid, const char *name, const std::uint8_t *digest,
                                     std::uint32_t digest_len, Cert_slot *out);
  // The certificate's chain verifies against the ROM CA.
  [[nodiscard]] virtual bool verify_cert(const std::uint8_t *cert, std::uint32_t len);

 protected:
  // The source name of the manager's log lines.
  [[nodiscard]] virtual const char *log_source() const = 0;
  [[nodiscard]] Cert_store_api *store() const noexcept { return store_; }

 private:
  Cert_store_api *store_;
};

}  // namespace secmgr
