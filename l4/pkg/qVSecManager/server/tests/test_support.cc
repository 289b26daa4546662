/*
 * Loads the build's keys and certificates from one directory, signs test images with them and
 * feeds the certificate store from memory. Both make_image and resign draw on the one key set
 * behind keys(). Fake_services fills its store from its ROM map on construction and keeps counters
 * in a plain map. Set-up failures throw, while the overridden interface methods answer with codes.
 * The collected log is shared by the whole process until clear_log empties it.
 */
#include "test_support.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include <host_monitor/image_key_file.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/md.h>
#include <ta_image_format.h>

// The log's hand-over of every line, collected for the checks.
namespace {
std::mutex g_log_lock;
std::vector<std::string> g_log;  // guarded by g_log_lock
}  // namespace

extern "C" void host_log_line(const char *line) {
  std::lock_guard<std::mutex> g(g_log_lock);
  g_log.emplace_back(line);
}

namespace secmgr_test {

const TEE_UUID kTestImageUuid{0x5ec0a11e, 0x7e57, 0x4a11, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};

void clear_log() {
  std::lock_guard<std::mutex> g(g_log_lock);
  g_log.clear();
}

// Looks within single lines, so a needle that spans two log lines is not found.
bool logged(const std::string &needle) {
  std::lock_guard<std::mutex> g(g_log_lock);
  for (const auto &l : g_log)
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

std::string log_text() {
  std::lock_guard<std::mutex> g(g_log_lock);
  std::string s;
  for (const auto &l : g_log)
    s += l + "\n";
  return s;
}

std::filesystem::path keys_dir() {
  return SECMGR_KEYS_DIR;
}

Bytes read_bytes(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes signer_cert(const std::string &name) {
  return read_bytes(keys_dir() / "signers" / (name + ".der"));
}

Bytes test_elf() {
  return read_bytes(SECMGR_TEST_ELF);
}

Keys::Keys() {
  const std::filesystem::path d = keys_dir();
  // The loaders return an error text, empty on success; the image key reader returns 0 instead.
  if (!tee_tools::load_private_key((d / "signers" / "signer.key").string(), signer.pk).empty() ||
      !tee_tools::load_private_key((d / "signers" / "other.key").string(), other.pk).empty() ||
      !tee_tools::load_public_key((d / "image_wrap.pub").string(), wrap.pk).empty() ||
      host::read_image_key_file(d / host::kImageKeyFile, &unwrap) != 0)
    throw std::runtime_error("the build's keys cannot be read from " + d.string());
}

Keys &keys() {
  // Built on first use; if the constructor throws, the next call tries again.
  static Keys k;
  return k;
}

Bytes make_image(Bytes content, const Image_options &s) {
  tee_tools::Sign_options o;
  o.protocol = s.protocol;
  o.counter = s.counter;
  o.name_text = !s.name_text.empty() ? s.name_text
                : s.protocol == 2    ? zor::uuid_hex(s.uuid).data()
                                     : "test_ta";
  o.cert = signer_cert(s.cert);
  o.signing_key = s.other_key ? &keys().other.pk : &keys().signer.pk;
  o.wrap_key = s.encrypt ? &keys().wrap.pk : nullptr;
  o.aes_key_len = s.aes_key_len;
  if (std::string e = tee_tools::sign_image(content, o); !e.empty()) throw std::runtime_error(e);
  return content;
}

// `image` must hold at least kSignatureSize bytes, as the head is measured back from its end.
void resign(Bytes &image, bool other_key) {
  static tee_tools::Drbg rng("");
  if (rng.status() != 0) throw std::runtime_error("no random source");
  // Everything in front of the signature stays; the signature is made anew.
  Bytes head(image.begin(), image.end() - ta_image::kSignatureSize);
  std::uint8_t hash[32];
  mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), head.data(), head.size(), hash);
  unsigned char sig[MBEDTLS_PK_SIGNATURE_MAX_SIZE];
  size_t n = 0;
  // The length check keeps the copy below exactly over the old signature, so the image size never
  // changes.
  if (mbedtls_pk_sign(other_key ? &keys().other.pk : &keys().signer.pk, MBEDTLS_MD_SHA256, hash, sizeof hash,
                      sig, &n, mbedtls_ctr_drbg_random, rng.get()) != 0 ||
      n != ta_image::kSignatureSize)
    throw std::runtime_error("cannot sign");
  std::memcpy(image.data() + image.size() - ta_image::kSignatureSize, sig, n);
}

Memory_rom::Memory_rom() {
  for (const auto &e : std::filesystem::directory_iterator(keys_dir() / "rom"))
    files["rom/" + e.path().filename().string()] = read_bytes(e.path());
}

int Memory_rom::read(const char *path, secmgr::Rom_image &out) {
  if (!path || !*path) return 1;
  // Recorded before the lookup, so paths of missing files show up in `reads` too.
  reads.emplace_back(path);
  auto it = files.find(path);
  if (it == files.end()) return 3;
  if (it->second.empty()) return -1;  // an empty file makes no dataspace
  // The image owns its own copy: a test may edit `files` later without changing bytes already
  // handed out.
  auto copy = std::make_shared<Bytes>(it->second);
  out.owner = copy;
  out.size = copy->size();
  return 0;
}

int Memory_rom::map(secmgr::Rom_image &img) {
  img.data = static_cast<Bytes *>(img.owner.get())->data();
  return 0;
}

secmgr::Cert_digest digest_of(const Bytes &cert) {
  const auto d = tee_tools::sha256(cert);
  secmgr::Cert_digest out{};
  std::memcpy(out.data(), d.data(), out.size());
  return out;
}

// `rom` must stay declared before `store`, which is built on it. The digest given here is that of
// a certificate the store is to refuse.
Fake_services::Fake_services() : store(rom, digest_of(signer_cert("kxr_drm_restricted"))) {
  store.load();
}

int Fake_services::get_stored_counter(const TEE_UUID &uuid, std::uint32_t *c) {
  if (counter_read_result != 0) return counter_read_result;
  auto it = counters.find(zor::uuid_hex(uuid).data());
  *c = it == counters.end() ? 0 : it->second;
  return 0;
}

// Counts refused attempts as well, and an unknown UUID gains a record of 0 even if the raise is
// refused.
int Fake_services::raise_stored_counter(const TEE_UUID &uuid, std::uint32_t c) {
  ++raises;
  auto &slot = counters[zor::uuid_hex(uuid).data()];
  // The comparison is signed: with 0 stored, 0xFFFFFFFF counts as -1 and is refused, while 5 over
  // 5 is accepted.
  if (std::int32_t(slot) > std::int32_t(c)) return -1;
  slot = c;
  return 0;
}

int Fake_services::unwrap_key(qv_pf_rsa1024_crt_key *key) {
  if (!have_key) {
    std::memset(key, 0, sizeof *key);
    return -2;
  }
  *key = keys().unwrap;
  return 0;
}

}  // namespace secmgr_test
