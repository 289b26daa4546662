// Exceptions of the C++ layer and the names of platform errors.
#include <l4/cxx/exceptions>

#include <cstdio>
#include <cstring>

namespace L4 {

namespace {

// Takes the code with L4_EIPC_LO already subtracted; a code without a case of its own gets the
// general text.
char const *ipc_error_str(long code) noexcept {
  switch (code) {
    case L4_IPC_ENOT_EXISTENT:
      return "IPC error: partner does not exist";
    case L4_IPC_SETIMEOUT:
      return "IPC error: send timeout";
    case L4_IPC_RETIMEOUT:
      return "IPC error: receive timeout";
    case L4_IPC_SECANCELED:
      return "IPC error: send canceled";
    case L4_IPC_RECANCELED:
      return "IPC error: receive canceled";
    case L4_IPC_SEMAPFAILED:
      return "IPC error: map failed in send";
    case L4_IPC_REMAPFAILED:
      return "IPC error: map failed in receive";
    case L4_IPC_SEABORTED:
      return "IPC error: send aborted";
    case L4_IPC_REABORTED:
      return "IPC error: receive aborted";
    case L4_IPC_SEMSGCUT:
      return "IPC error: message cut in send";
    case L4_IPC_REMSGCUT:
      return "IPC error: message cut in receive";
    default:
      return "IPC error";
  }
}

}  // namespace

// Takes an error number with either sign, so -L4_ENOMEM and L4_ENOMEM both give "Out of memory".
// The result is a string literal and never null, so nobody has to free it.
char const *error_str(long err) noexcept {
  long e = err < 0 ? -err : err;
  // The IPC errors occupy a range of their own, with the upper end excluded. L4_EIPC_LO +
  // L4_IPC_RETIMEOUT, for example, gives "IPC error: receive timeout".
  if (e >= L4_EIPC_LO && e < L4_EIPC_HI) return ipc_error_str(e - L4_EIPC_LO);
  switch (e) {
    case L4_EOK:
      return "Success";
    case L4_EPERM:
      return "Operation not permitted";
    case L4_ENOENT:
      return "No such entity";
    case L4_EIO:
      return "I/O error";
    case L4_ENOMEM:
      return "Out of memory";
    case L4_EACCESS:
      return "Permission denied";
    case L4_EFAULT:
      return "Invalid address";
    case L4_EBUSY:
      return "Object currently busy";
    case L4_EEXIST:
      return "Already exists";
    case L4_ENODEV:
      return "No such thing";
    case L4_EINVAL:
      return "Invalid argument";
    case L4_ERANGE:
      return "Out of range";
    case L4_ENOSYS:
      return "Operation not supported";
    case L4_EBADPROTO:
      return "Unsupported protocol";
    case L4_EADDRNOTAVAIL:
      return "Address not available";
    case L4_ENOREPLY:
      return "No reply";
    case L4_EMSGTOOSHORT:
      return "Message too short";
    case L4_EMSGTOOLONG:
      return "Message too long";
    case L4_EMSGMISSARG:
      return "Message has too few arguments";
    default:
      return "Unknown error";
  }
}

// Both texts are built here in buffers inside the object. That needs no heap, so it works while
// reporting lack of memory, and the caller's string may go away afterwards.
Runtime_error::Runtime_error(long err_no, char const *extra) noexcept : _err_no(err_no) {
  _extra[0] = '\0';
  if (extra) {
    // Longer text is cut to leave a byte for the NUL; strnlen also keeps the scan from running
    // past that limit.
    size_t n = strnlen(extra, Extra_max - 1);
    memcpy(_extra, extra, n);
    _extra[n] = '\0';
  }
  // With -L4_ENOENT and "gate" the message reads "No such entity: gate". Null or empty extra text
  // leaves out the colon as well.
  if (_extra[0])
    snprintf(_what, sizeof(_what), "%s: %s", error_str(_err_no), _extra);
  else
    snprintf(_what, sizeof(_what), "%s", error_str(_err_no));
}

char const *Runtime_error::str() const noexcept {
  // Gives the text for the number alone; the extra text is only part of _what.
  return error_str(_err_no);
}

}  // namespace L4
