// gp_crypto_ta: the cryptographic operations of the GlobalPlatform API,
// driven from the normal world (commands in gp_crypto_ta_cmds.h).
#include <chrono>
#include <cstring>
#include <span>
#include <vector>

#include <tee_internal_api.h>

#include "gp_crypto_ta_cmds.h"

namespace {

using namespace gp_crypto_ta;

// Slots left out default to 0, which is TEE_PARAM_TYPE_NONE.
constexpr uint32_t types(uint32_t t0, uint32_t t1 = 0, uint32_t t2 = 0, uint32_t t3 = 0) {
  return TEE_PARAM_TYPES(t0, t1, t2, t3);
}

// The request as the normal world wrote it; spans point into the
// parameter buffer, which stays mapped for the invoke.
struct Request {
  Crypto_request h{};
  // The vectors own the attribute records, but a reference attribute still points into the
  // parameter buffer.
  std::vector<TEE_Attribute> key, key2, params;
  std::span<const uint8_t> iv, aad, input, tag;
  // Tells an absent tag from an empty one; mac() compares only when a tag item was sent.
  bool has_tag = false;
};

// Turns one item body into an attribute: a 4-byte id, then either two u32 values or raw bytes.
// Returns false when the length does not fit the form.
bool add_attr(std::vector<TEE_Attribute> &v, const uint8_t *p, uint32_t len) {
  if (len < 4) return false;
  TEE_Attribute a{};
  std::memcpy(&a.attributeID, p, 4);
  // The id itself carries the flag that selects the form. A value attribute is exactly 12 bytes:
  // id, a and b.
  if (a.attributeID & TEE_ATTR_FLAG_VALUE) {
    if (len != 12) return false;
    std::memcpy(&a.content.value.a, p + 4, 4);
    std::memcpy(&a.content.value.b, p + 8, 4);
  } else {
    // The bytes are not copied. The cast is needed because TEE_Attribute has a non-const pointer
    // for input and output alike. A body of just 4 bytes gives a reference of length 0.
    a.content.ref.buffer = const_cast<uint8_t *>(p + 4);
    a.content.ref.length = len - 4;
  }
  v.push_back(a);
  return true;
}

// Parses the request, bounds first: a malformed one is refused.
TEE_Result parse(const TEE_Param &p, Request *r) {
  const auto *b = static_cast<const uint8_t *>(p.memref.buffer);
  const size_t n = p.memref.size;
  if (n < sizeof(Crypto_request)) return TEE_ERROR_BAD_PARAMETERS;
  std::memcpy(&r->h, b, sizeof r->h);
  size_t off = sizeof(Crypto_request);
  // off never exceeds n, so the subtractions n - off below cannot wrap.
  while (off < n) {
    if (n - off < sizeof(Item_header)) return TEE_ERROR_BAD_PARAMETERS;
    Item_header ih;
    std::memcpy(&ih, b + off, sizeof ih);
    off += sizeof ih;
    // Compared with what is left rather than as off + length, so a huge length such as 0xffffffff
    // cannot overflow the sum and pass.
    if (ih.length > n - off) return TEE_ERROR_BAD_PARAMETERS;
    const uint8_t *d = b + off;
    std::span<const uint8_t> bytes(d, ih.length);
    bool ok = true;
    switch (ih.kind) {
      case kItemKeyAttr:
        ok = add_attr(r->key, d, ih.length);
        break;
      case kItemKey2Attr:
        ok = add_attr(r->key2, d, ih.length);
        break;
      case kItemParam:
        ok = add_attr(r->params, d, ih.length);
        break;
      // A repeated iv, aad, input or tag item replaces the earlier one, while attribute items add
      // up in their order.
      case kItemIv:
        r->iv = bytes;
        break;
      case kItemAad:
        r->aad = bytes;
        break;
      case kItemInput:
        r->input = bytes;
        break;
      case kItemTag:
        r->tag = bytes;
        r->has_tag = true;
        break;
      default:
        ok = false;
    }
    if (!ok) return TEE_ERROR_BAD_PARAMETERS;
    // Rounds up to a multiple of 4: length 5 advances by 8, length 8 by 8.
    const size_t padded = (size_t(ih.length) + 3) & ~size_t(3);
    // The last item may come without its padding: with 5 bytes left and length 5, off moves by 5
    // and lands exactly on n.
    off += std::min(padded, n - off);
  }
  return TEE_SUCCESS;
}

// A transient key object holding `attrs`, or null when there are none.
TEE_Result make_key(const Request &r, const std::vector<TEE_Attribute> &attrs, TEE_ObjectHandle *key) {
  *key = TEE_HANDLE_NULL;
  // No attributes is a success with a null handle, which make_operation takes as no key to set.
  if (attrs.empty()) return TEE_SUCCESS;
  TEE_Result res = TEE_AllocateTransientObject(r.h.key_type, r.h.key_bits, key);
  if (res != TEE_SUCCESS) return res;
  res = TEE_PopulateTransientObject(*key, attrs.data(), uint32_t(attrs.size()));
  if (res != TEE_SUCCESS) {
    // Freeing and clearing the handle here lets the caller free it again without harm, since
    // freeing a null handle does nothing.
    TEE_FreeTransientObject(*key);
    *key = TEE_HANDLE_NULL;
  }
  return res;
}

// The operation of the request with its key(s) set.
TEE_Result make_operation(const Request &r, TEE_OperationHandle *op) {
  const bool two = !r.key2.empty();
  // With two keys the operation must have room for both: two keys of 256 bits need a maximum of
  // 512.
  TEE_Result res = TEE_AllocateOperation(op, r.h.algorithm, r.h.mode, two ? 2 * r.h.key_bits : r.h.key_bits);
  if (res != TEE_SUCCESS) return res;
  TEE_ObjectHandle k1 = TEE_HANDLE_NULL, k2 = TEE_HANDLE_NULL;
  res = make_key(r, r.key, &k1);
  if (res == TEE_SUCCESS) res = make_key(r, r.key2, &k2);
  if (res == TEE_SUCCESS && two)
    res = TEE_SetOperationKey2(*op, k1, k2);
  else if (res == TEE_SUCCESS && k1)
    res = TEE_SetOperationKey(*op, k1);
  // The operation holds its own copy of the key material once the key is set, so the key objects
  // can go on success and failure alike.
  TEE_FreeTransientObject(k1);
  TEE_FreeTransientObject(k2);
  // On failure the caller gets no operation and has nothing to free.
  if (res != TEE_SUCCESS) {
    TEE_FreeOperation(*op);
    *op = TEE_HANDLE_NULL;
  }
  return res;
}

// Output and size records of a streaming command.
struct Sink {
  // Capacity is fixed at the start and pos is the number of bytes written so far; pos <= room must
  // hold, because the remaining room is computed as room - pos.
  uint8_t *out;
  size_t room;
  size_t pos = 0;
  uint32_t *sizes;
  // Counted in u32 entries, not in bytes; each update takes two.
  size_t size_room;
  uint32_t updates = 0;

  // One update through `f(src, len, dst, &dlen)`: first asked with no room,
  // then given exactly the room it asked for.
  template <typename F>
  TEE_Result update(F f, const uint8_t *src, uint32_t len) {
    // With zero room, an update that has output to give answers SHORT_BUFFER and puts the needed
    // size in asked. The input is not consumed then, so the same bytes can be passed again.
    uint32_t asked = 0;
    TEE_Result r = f(src, len, out + pos, &asked);
    uint32_t produced = asked;
    if (r == TEE_ERROR_SHORT_BUFFER) {
      if (asked > room - pos) return TEE_ERROR_SHORT_BUFFER;
      produced = asked;
      r = f(src, len, out + pos, &produced);
    } else {
      // The first call went through without room, so it must not be repeated or the input would be
      // processed twice. Such an update is recorded as {0, 0}, for example when a block cipher
      // only buffers a partial block.
      asked = 0;
    }
    if (r != TEE_SUCCESS) return r;
    // Pairs that do not fit are dropped, but the update still counts: with 4 entries of room,
    // updates 0 and 1 are recorded and a third one only raises the counter.
    if (sizes && size_room >= 2 * (updates + 1)) {
      sizes[2 * updates] = asked;
      sizes[2 * updates + 1] = produced;
    }
    ++updates;
    pos += produced;
    return TEE_SUCCESS;
  }
};

// The input in pieces of `chunk` bytes: all but the last go to `each`,
// the last one is returned for the final call.
template <typename F>
TEE_Result pieces(const Request &r, F each, std::span<const uint8_t> *last) {
  std::span<const uint8_t> in = r.input;
  // For chunk 0 the limit is one more than the input, so the loop does not run and the final call
  // gets everything.
  const size_t chunk = r.h.chunk ? r.h.chunk : in.size() + 1;
  // The comparison is strict so that the final call gets data whenever there is input: 32 bytes in
  // chunks of 16 make one update and a final of 16, and 40 bytes make two updates and a final of
  // 8.
  while (in.size() > chunk) {
    if (TEE_Result res = each(in.first(chunk)); res != TEE_SUCCESS) return res;
    in = in.subspan(chunk);
  }
  *last = in;
  return TEE_SUCCESS;
}

// Expects the slot types to have been checked already. When slot 2 is NONE, sizes stays null and
// Sink::update records nothing.
Sink sink_of(TEE_Param params[4], uint32_t pt) {
  Sink s{static_cast<uint8_t *>(params[1].memref.buffer), params[1].memref.size, 0, nullptr, 0};
  if (TEE_PARAM_TYPE_GET(pt, 2) == TEE_PARAM_TYPE_MEMREF_OUTPUT) {
    s.sizes = static_cast<uint32_t *>(params[2].memref.buffer);
    s.size_room = params[2].memref.size / 4;
  }
  return s;
}

void finish_sink(const Sink &s, TEE_Param params[4], uint32_t pt) {
  params[1].memref.size = uint32_t(s.pos);
  if (TEE_PARAM_TYPE_GET(pt, 2) == TEE_PARAM_TYPE_MEMREF_OUTPUT)
    params[2].memref.size = uint32_t(std::min<size_t>(2 * s.updates, s.size_room) * 4);
  params[3].value.b = s.updates;
}

TEE_Result digest(const Request &r, TEE_Param params[4], uint32_t pt) {
  TEE_OperationHandle op;
  if (TEE_Result res = TEE_AllocateOperation(&op, r.h.algorithm, TEE_MODE_DIGEST, 0); res != TEE_SUCCESS)
    return res;
  Sink s = sink_of(params, pt);
  std::span<const uint8_t> last;
  TEE_Result res = pieces(
      r,
      [&](std::span<const uint8_t> p) {
        // This call returns nothing and yields no output, so it bypasses Sink::update and the
        // count is raised by hand.
        TEE_DigestUpdate(op, p.data(), uint32_t(p.size()));
        ++s.updates;
        return TEE_SUCCESS;
      },
      &last);
  uint32_t len = uint32_t(s.room);
  if (res == TEE_SUCCESS) res = TEE_DigestDoFinal(op, last.data(), uint32_t(last.size()), s.out, &len);
  // Taken over even when the final call fails: on SHORT_BUFFER len holds the needed size, which
  // finish_sink passes to the client.
  s.pos = len;
  finish_sink(s, params, pt);
  TEE_FreeOperation(op);
  return res;
}

TEE_Result cipher(const Request &r, TEE_Param params[4], uint32_t pt) {
  TEE_OperationHandle op;
  if (TEE_Result res = make_operation(r, &op); res != TEE_SUCCESS) return res;
  TEE_CipherInit(op, r.iv.data(), uint32_t(r.iv.size()));
  Sink s = sink_of(params, pt);
  auto upd = [&](const uint8_t *src, uint32_t len, uint8_t *dst, uint32_t *dlen) {
    return TEE_CipherUpdate(op, src, len, dst, dlen);
  };
  std::span<const uint8_t> last;
  TEE_Result res = pieces(
      r, [&](std::span<const uint8_t> p) { return s.update(upd, p.data(), uint32_t(p.size())); }, &last);
  if (res == TEE_SUCCESS) {
    // The final call gets only the room the updates left. Its length is added to pos only on
    // success, because after SHORT_BUFFER it is a needed size and not bytes written.
    uint32_t len = uint32_t(s.room - s.pos);
    res = TEE_CipherDoFinal(op, last.data(), uint32_t(last.size()), s.out + s.pos, &len);
    if (res == TEE_SUCCESS) s.pos += len;
  }
  finish_sink(s, params, pt);
  TEE_FreeOperation(op);
  return res;
}

TEE_Result mac(const Request &r, TEE_Param params[4], uint32_t pt) {
  TEE_OperationHandle op;
  if (TEE_Result res = make_operation(r, &op); res != TEE_SUCCESS) return res;
  Sink s = sink_of(params, pt);
  // Runs the whole MAC once, ending in either a computation or a comparison. TEE_MACInit restarts
  // the operation under the key already set, which is what allows a second run on the same handle.
  auto run = [&](bool compare) {
    TEE_MACInit(op, r.iv.data(), uint32_t(r.iv.size()));
    std::span<const uint8_t> last;
    TEE_Result res = pieces(
        r,
        [&](std::span<const uint8_t> p) {
          TEE_MACUpdate(op, p.data(), uint32_t(p.size()));
          // Both runs count: 40 bytes in chunks of 16 with a tag item give 2 + 2 = 4 updates.
          ++s.updates;
          return TEE_SUCCESS;
        },
        &last);
    if (res != TEE_SUCCESS) return res;
    if (compare)
      return TEE_MACCompareFinal(op, last.data(), uint32_t(last.size()), r.tag.data(),
                                 uint32_t(r.tag.size()));
    uint32_t len = uint32_t(s.room);
    res = TEE_MACComputeFinal(op, last.data(), uint32_t(last.size()), s.out, &len);
    s.pos = len;
    return res;
  };
  TEE_Result res = run(false);
  // The comparison's result goes to p3.a and not into the return value, so a mismatch still
  // returns success together with the computed MAC.
  if (res == TEE_SUCCESS && r.has_tag) params[3].value.a = run(true);
  finish_sink(s, params, pt);
  TEE_FreeOperation(op);
  return res;
}

TEE_Result ae(const Request &r, TEE_Param params[4], uint32_t pt) {
  TEE_OperationHandle op;
  if (TEE_Result res = make_operation(r, &op); res != TEE_SUCCESS) return res;
  // The total lengths of additional data and payload are announced up front, because a mode such
  // as CCM needs them before the first byte.
  TEE_Result res = TEE_AEInit(op, r.iv.data(), uint32_t(r.iv.size()), r.h.aux, uint32_t(r.aad.size()),
                              uint32_t(r.input.size()));
  Sink s = sink_of(params, pt);
  if (res == TEE_SUCCESS) {
    // the additional data in pieces of the same size
    std::span<const uint8_t> aad = r.aad;
    const size_t chunk = r.h.chunk ? r.h.chunk : aad.size() + 1;
    // Unlike the payload, additional data has no final call to take the last piece, so the loop
    // runs until nothing is left. It must finish before the first payload byte goes in.
    while (!aad.empty()) {
      const size_t n = std::min(chunk, aad.size());
      TEE_AEUpdateAAD(op, aad.data(), uint32_t(n));
      aad = aad.subspan(n);
    }
    auto upd = [&](const uint8_t *src, uint32_t len, uint8_t *dst, uint32_t *dlen) {
      return TEE_AEUpdate(op, src, len, dst, dlen);
    };
    std::span<const uint8_t> last;
    res = pieces(
        r, [&](std::span<const uint8_t> p) { return s.update(upd, p.data(), uint32_t(p.size())); }, &last);
    if (res == TEE_SUCCESS && r.h.mode == TEE_MODE_ENCRYPT) {
      uint32_t len = uint32_t(s.room - s.pos), tag_len = 16;
      uint8_t tag[16];
      res = TEE_AEEncryptFinal(op, last.data(), uint32_t(last.size()), s.out + s.pos, &len, tag, &tag_len);
      if (res == TEE_SUCCESS) {
        s.pos += len;
        // The tag goes directly behind the cipher text, so p1 needs room for both. The final call
        // writes it to a local first, and p3.a tells the client where to split the output.
        if (s.room - s.pos < tag_len) {
          res = TEE_ERROR_SHORT_BUFFER;
        } else {
          std::memcpy(s.out + s.pos, tag, tag_len);
          s.pos += tag_len;
          params[3].value.a = tag_len;
        }
      }
    } else if (res == TEE_SUCCESS) {
      uint32_t len = uint32_t(s.room - s.pos);
      // The tag is only read; the cast is there because the API takes a non-const pointer.
      res = TEE_AEDecryptFinal(op, last.data(), uint32_t(last.size()), s.out + s.pos, &len,
                               const_cast<uint8_t *>(r.tag.data()), uint32_t(r.tag.size()));
      if (res == TEE_SUCCESS) s.pos += len;
    }
  }
  finish_sink(s, params, pt);
  TEE_FreeOperation(op);
  return res;
}

TEE_Result asymmetric(const Request &r, TEE_Param params[4]) {
  TEE_OperationHandle op;
  if (TEE_Result res = make_operation(r, &op); res != TEE_SUCCESS) return res;
  const TEE_Attribute *p = r.params.empty() ? nullptr : r.params.data();
  const uint32_t n = uint32_t(r.params.size());
  // Holds the capacity going in and the produced length coming out; after SHORT_BUFFER it is the
  // needed size, which is handed back through p1.
  uint32_t len = params[1].memref.size;
  void *out = params[1].memref.buffer;
  TEE_Result res;
  const uint32_t in_len = uint32_t(r.input.size());
  switch (r.h.mode) {
    case TEE_MODE_ENCRYPT:
      res = TEE_AsymmetricEncrypt(op, p, n, r.input.data(), in_len, out, &len);
      break;
    case TEE_MODE_DECRYPT:
      res = TEE_AsymmetricDecrypt(op, p, n, r.input.data(), in_len, out, &len);
      break;
    case TEE_MODE_SIGN:
      res = TEE_AsymmetricSignDigest(op, p, n, r.input.data(), in_len, out, &len);
      break;
    // Every mode not named above is treated as a verification, with the signature taken from the
    // tag item. The verdict is the return value and there is no output, hence the length 0.
    default:
      res =
          TEE_AsymmetricVerifyDigest(op, p, n, r.input.data(), in_len, r.tag.data(), uint32_t(r.tag.size()));
      len = 0;
  }
  params[1].memref.size = len;
  TEE_FreeOperation(op);
  return res;
}

TEE_Result derive(const Request &r, TEE_Param params[4]) {
  TEE_OperationHandle op;
  if (TEE_Result res = make_operation(r, &op); res != TEE_SUCCESS) return res;
  TEE_ObjectHandle secret;
  // The receiving object must exist before the derivation, and its size in bits comes from the
  // request's aux field.
  TEE_Result res = TEE_AllocateTransientObject(TEE_TYPE_GENERIC_SECRET, r.h.aux, &secret);
  if (res == TEE_SUCCESS) {
    // Returns no result code, so the outcome reported to the client is that of reading the secret
    // back.
    TEE_DeriveKey(op, r.params.empty() ? nullptr : r.params.data(), uint32_t(r.params.size()), secret);
    uint32_t len = params[1].memref.size;
    res = TEE_GetObjectBufferAttribute(secret, TEE_ATTR_SECRET_VALUE, params[1].memref.buffer, &len);
    params[1].memref.size = len;
    TEE_FreeTransientObject(secret);
  }
  TEE_FreeOperation(op);
  return res;
}

// Breaks a rule of the API; the library ends the TA.
TEE_Result misuse(uint32_t kind) {
  TEE_OperationHandle op;
  // Serves in turn as key, iv, input and output; its contents do not matter here.
  uint8_t buf[32] = {};
  uint32_t len = sizeof buf;
  // A break before the offending call means that setup failed and leads to the error at the end.
  switch (kind) {
    case kMisuseWrongMode:
      if (TEE_AllocateOperation(&op, TEE_ALG_SHA256, TEE_MODE_DIGEST, 0) != TEE_SUCCESS) break;
      TEE_MACUpdate(op, buf, 16);
      break;
    case kMisuseNotInitialized:
      if (TEE_AllocateOperation(&op, TEE_ALG_AES_CTR, TEE_MODE_ENCRYPT, 128) != TEE_SUCCESS) break;
      (void)TEE_CipherUpdate(op, buf, 16, buf, &len);
      break;
    case kMisuseKeyNotSet:
      if (TEE_AllocateOperation(&op, TEE_ALG_AES_CBC_NOPAD, TEE_MODE_ENCRYPT, 128) != TEE_SUCCESS) break;
      // The operation was allocated but never given a key, which is the rule broken here.
      TEE_CipherInit(op, buf, 16);
      break;
    case kMisuseFinalTwice: {
      if (TEE_AllocateOperation(&op, TEE_ALG_HMAC_SHA256, TEE_MODE_MAC, 256) != TEE_SUCCESS) break;
      TEE_ObjectHandle key;
      TEE_Attribute a;
      TEE_InitRefAttribute(&a, TEE_ATTR_SECRET_VALUE, buf, 32);
      if (TEE_AllocateTransientObject(TEE_TYPE_HMAC_SHA256, 256, &key) != TEE_SUCCESS) break;
      if (TEE_PopulateTransientObject(key, &a, 1) != TEE_SUCCESS) break;
      (void)TEE_SetOperationKey(op, key);
      TEE_MACInit(op, nullptr, 0);
      (void)TEE_MACComputeFinal(op, nullptr, 0, buf, &len);
      // The final call above ended the computation, and an update needs a new TEE_MACInit first.
      TEE_MACUpdate(op, buf, 1);
      break;
    }
    default:
      return TEE_ERROR_BAD_PARAMETERS;
  }
  return TEE_ERROR_GENERIC;  // only when a setup step failed
}

// Throughput of the API inside the TA: `iterations` runs over a payload
// of `size` bytes.
TEE_Result bench(TEE_Param params[4]) {
  const uint32_t kind = params[0].value.a, size = params[0].value.b, iterations = params[3].value.a;
  // Both buffers are allocated before the clock starts, so their cost stays out of the
  // measurement.
  std::vector<uint8_t> payload(size, 0x5a), out(size);
  TEE_OperationHandle op;
  TEE_Result res;
  uint8_t result[32] = {};
  uint32_t result_len = 0;
  if (kind == kBenchAes128Gcm) {
    if ((res = TEE_AllocateOperation(&op, TEE_ALG_AES_GCM, TEE_MODE_ENCRYPT, 128)) != TEE_SUCCESS) return res;
    TEE_ObjectHandle key;
    uint8_t k[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    TEE_Attribute a;
    TEE_InitRefAttribute(&a, TEE_ATTR_SECRET_VALUE, k, sizeof k);
    if ((res = TEE_AllocateTransientObject(TEE_TYPE_AES, 128, &key)) != TEE_SUCCESS) return res;
    if ((res = TEE_PopulateTransientObject(key, &a, 1)) != TEE_SUCCESS) return res;
    if ((res = TEE_SetOperationKey(op, key)) != TEE_SUCCESS) return res;
    TEE_FreeTransientObject(key);
  } else if (kind == kBenchSha256) {
    if ((res = TEE_AllocateOperation(&op, TEE_ALG_SHA256, TEE_MODE_DIGEST, 0)) != TEE_SUCCESS) return res;
  } else {
    return TEE_ERROR_BAD_PARAMETERS;
  }
  // The clock starts after allocation and key setup, so only the per-message calls are timed.
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < iterations; ++i) {
    if (kind == kBenchAes128Gcm) {
      uint8_t nonce[12] = {};
      // The counter fills the first 4 of the 12 nonce bytes and the rest stay zero. No value of i
      // repeats within a run, so no nonce is reused under the same key, as GCM requires.
      std::memcpy(nonce, &i, sizeof i);
      if ((res = TEE_AEInit(op, nonce, sizeof nonce, 128, 0, size)) != TEE_SUCCESS) break;
      // The lengths are both input and output, so they are set again in each round.
      uint32_t len = size;
      result_len = 16;
      res = TEE_AEEncryptFinal(op, payload.data(), size, out.data(), &len, result, &result_len);
    } else {
      result_len = sizeof result;
      // The final call also resets the digest operation, so the next round can use the same handle
      // without a new allocation.
      res = TEE_DigestDoFinal(op, payload.data(), size, result, &result_len);
    }
    if (res != TEE_SUCCESS) break;
  }
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  TEE_FreeOperation(op);
  // Keeps the low 32 bits: the count wraps after about 71 minutes.
  params[3].value.b = uint32_t(us);
  // A short p1 gets a truncated result instead of an error. With 0 iterations result_len is still
  // 0 and p1 comes back empty.
  const uint32_t n = std::min(result_len, params[1].memref.size);
  std::memcpy(params[1].memref.buffer, result, n);
  params[1].memref.size = n;
  return res;
}

constexpr uint32_t kOperationTypes = types(TEE_PARAM_TYPE_MEMREF_INPUT, TEE_PARAM_TYPE_MEMREF_OUTPUT,
                                           TEE_PARAM_TYPE_MEMREF_OUTPUT, TEE_PARAM_TYPE_VALUE_OUTPUT);

// Slot by slot instead of one comparison, because slot 2 may be either an output buffer or NONE.
bool operation_types(uint32_t pt) {
  return TEE_PARAM_TYPE_GET(pt, 0) == TEE_PARAM_TYPE_MEMREF_INPUT &&
         TEE_PARAM_TYPE_GET(pt, 1) == TEE_PARAM_TYPE_MEMREF_OUTPUT &&
         (TEE_PARAM_TYPE_GET(pt, 2) == TEE_PARAM_TYPE_MEMREF_OUTPUT ||
          TEE_PARAM_TYPE_GET(pt, 2) == TEE_PARAM_TYPE_NONE) &&
         TEE_PARAM_TYPE_GET(pt, 3) == TEE_PARAM_TYPE_VALUE_OUTPUT;
}

}  // namespace

extern "C" {

TEE_Result TA_CreateEntryPoint(void) {
  return TEE_SUCCESS;
}
void TA_DestroyEntryPoint(void) {}
TEE_Result TA_OpenSessionEntryPoint(uint32_t, TEE_Param[4], void **) {
  return TEE_SUCCESS;
}
void TA_CloseSessionEntryPoint(void *) {}

TEE_Result TA_InvokeCommandEntryPoint(void *, uint32_t cmd, uint32_t pt, TEE_Param params[4]) {
  (void)kOperationTypes;
  // These three commands have parameter layouts of their own and carry no request, so they are
  // handled before the common type check and parse().
  switch (cmd) {
    case CMD_RANDOM:
      if (pt != types(TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_MEMREF_OUTPUT, TEE_PARAM_TYPE_NONE,
                      TEE_PARAM_TYPE_VALUE_INPUT) ||
          params[3].value.a > params[1].memref.size)
        return TEE_ERROR_BAD_PARAMETERS;
      // The length was checked against p1 above, after the types, since p3 may be read as a value
      // only once its type is known.
      TEE_GenerateRandom(params[1].memref.buffer, params[3].value.a);
      params[1].memref.size = params[3].value.a;
      return TEE_SUCCESS;
    case CMD_MISUSE:
      if (pt !=
          types(TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_VALUE_INPUT))
        return TEE_ERROR_BAD_PARAMETERS;
      return misuse(params[3].value.a);
    case CMD_BENCH:
      if (pt != types(TEE_PARAM_TYPE_VALUE_INPUT, TEE_PARAM_TYPE_MEMREF_OUTPUT, TEE_PARAM_TYPE_NONE,
                      TEE_PARAM_TYPE_VALUE_INOUT))
        return TEE_ERROR_BAD_PARAMETERS;
      return bench(params);
    default:
      break;
  }
  // An unknown command reaches this check too: it gets BAD_PARAMETERS for wrong types or a
  // malformed request, and NOT_SUPPORTED otherwise.
  if (!operation_types(pt)) return TEE_ERROR_BAD_PARAMETERS;
  Request r;
  if (TEE_Result res = parse(params[0], &r); res != TEE_SUCCESS) return res;
  // Cleared first because not every command sets both: asymmetric() and derive() write neither,
  // and digest() and cipher() leave a alone.
  params[3].value.a = 0;
  params[3].value.b = 0;
  switch (cmd) {
    case CMD_DIGEST:
      return digest(r, params, pt);
    case CMD_CIPHER:
      return cipher(r, params, pt);
    case CMD_MAC:
      return mac(r, params, pt);
    case CMD_AE:
      return ae(r, params, pt);
    case CMD_ASYMMETRIC:
      return asymmetric(r, params);
    case CMD_DERIVE:
      return derive(r, params);
    default:
      return TEE_ERROR_NOT_SUPPORTED;
  }
}

}  // extern "C"
