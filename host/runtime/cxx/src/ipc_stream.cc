// Message streams: the parts that are not templates.
#include <l4/cxx/ipc_stream>

namespace L4 {
namespace Ipc {

namespace {
constexpr unsigned kMaxWords = L4_UTCB_GENERIC_DATA_SIZE;
constexpr unsigned kMaxBr = L4_UTCB_GENERIC_BUFFERS_SIZE;
}  // namespace

// ---- Istream ---------------------------------------------------------------

void Istream::reset() noexcept {
  _tag = l4_msgtag(0, 0, 0, 0);
  _words = 0;
  _items = 0;
  _pos = 0;
  _next_item = 0;
  _br = 0;
  _past_end = false;
  _bad = false;
}

void Istream::set_received(l4_msgtag_t tag) noexcept {
  _tag = tag;
  // The counts in the tag are limited to the message registers, and a failed IPC counts as an
  // empty message, so later reads stay inside the buffer.
  _words = tag.has_error() ? 0 : (tag.words() < kMaxWords ? tag.words() : kMaxWords);
  // Items follow the data words and take two words each: with 5 words left, at most two items are
  // accepted.
  unsigned max_items = (kMaxWords - _words) / 2;
  _items = tag.has_error() ? 0 : (tag.items() < max_items ? tag.items() : max_items);
  _pos = 0;
  _next_item = 0;
  _past_end = false;
  _bad = false;
}

bool Istream::get_bytes(void const *&p, unsigned long &len) noexcept {
  uint64_t l = 0;
  p = nullptr;
  if (!get(l)) {
    len = 0;
    return false;
  }
  unsigned long left = bytes_received() - _pos;  // get() succeeded: _pos <= bytes_received()
  if (l > left) {
    // The announced length is still returned, with p null. For 20 bytes announced and 16 left, len
    // is 20 and the position moves to the end, so later reads find nothing.
    len = l;
    _past_end = true;
    _pos = bytes_received();
    return false;
  }
  // The pointer leads into the UTCB itself, so the bytes must be used or copied before the message
  // registers are written again.
  p = bytes() + _pos;
  len = l;
  _pos += l;
  return true;
}

Snd_fpage Istream::item(unsigned i) const noexcept {
  if (i >= _items) return Snd_fpage();
  // After 3 data words, item 1 lies in registers 5 and 6.
  unsigned w = _words + 2 * i;
  return Snd_fpage::raw(_utcb->mrs.mr[w], l4_fpage_t{_utcb->mrs.mr[w + 1]});
}

bool Istream::get_item(Snd_fpage &f) noexcept {
  if (_next_item >= _items) {
    f = Snd_fpage();
    _past_end = true;
    return false;
  }
  f = item(_next_item++);
  return true;
}

bool Istream::add_rcv_window(Rcv_fpage const &w) noexcept {
  // The windows end with a 0 word, which must fit too.
  if (_br + w.words() + 1 > kMaxBr) {
    _bad = true;
    return false;
  }
  _utcb->brs.bdr = 0;
  for (unsigned i = 0; i < w.words(); ++i)
    _utcb->brs.br[_br++] = w.word(i);
  // _br does not count the end mark, so the next window overwrites it.
  _utcb->brs.br[_br] = 0;
  return true;
}

void Istream::clear_rcv_windows() noexcept {
  _br = 0;
  _utcb->brs.bdr = 0;
  _utcb->brs.br[0] = 0;
}

// ---- Ostream ---------------------------------------------------------------

bool Ostream::room(unsigned long at, unsigned long n) noexcept {
  // Data must come before the first item, because the receiver looks for items behind all data
  // words. Comparing n with the space left avoids an overflow in at + n.
  if (_items != 0 || at > Msg_bytes || n > Msg_bytes - at) {
    _bad = true;
    return false;
  }
  // Alignment gaps are zeroed so that old register contents do not go out with the message.
  if (at > _pos) std::memset(obytes() + _pos, 0, at - _pos);
  return true;
}

bool Ostream::put_bytes(void const *p, unsigned long len) noexcept {
  // Checked first because 8 + len could wrap around for a huge length and then pass room().
  if (len > Msg_bytes) {
    _bad = true;
    return false;
  }
  // The length word is aligned to 8: from position 13 it goes to 16, 5 bytes of data follow at 24,
  // and the position ends at 29.
  unsigned long at = (_pos + 7) & ~7UL;
  if (!room(at, 8 + len)) return false;
  uint64_t l = len;
  std::memcpy(obytes() + at, &l, 8);
  if (len) std::memcpy(obytes() + at + 8, p, len);
  _pos = at + 8 + len;
  return true;
}

bool Ostream::put_item(Snd_fpage const &f) noexcept {
  unsigned long at = (_pos + 7) & ~7UL;
  // room() would refuse a second item, so the space is checked here.
  if (at > Msg_bytes || 16 > Msg_bytes - at) {
    _bad = true;
    return false;
  }
  if (at > _pos) std::memset(obytes() + _pos, 0, at - _pos);
  l4_umword_t *w = _utcb->mrs.mr + at / 8;
  w[0] = f.ctl();
  w[1] = f.fpage().raw;
  _pos = at + 16;
  ++_items;
  return true;
}

l4_msgtag_t Ostream::prepare_ipc(long label, unsigned flags) noexcept {
  unsigned long end = (_pos + 7) & ~7UL;
  if (end > _pos) std::memset(obytes() + _pos, 0, end - _pos);
  // Items are counted apart from the words: 8 bytes of data and one item end at 24, which makes 3
  // - 2 = 1 word and 1 item.
  unsigned words = unsigned(end / 8) - 2 * _items;
  return l4_msgtag(label, words, _items, flags);
}

l4_msgtag_t Ostream::send(Cap<void> dest, long proto, l4_timeout_t timeout) noexcept {
  if (_bad) return l4_msgtag(-L4_EMSGTOOLONG, 0, 0, 0);
  return l4_ipc_send(dest.cap(), _utcb, prepare_ipc(proto), timeout);
}

// ---- Iostream --------------------------------------------------------------

l4_msgtag_t Iostream::call(Cap<void> dest, long proto, l4_timeout_t timeout) noexcept {
  // Nothing is sent when the request did not fit. Both directions are still reset as after a real
  // call, so the stream can be used again and reads find no stale reply.
  if (Ostream::bad()) {
    Ostream::reset();
    set_received(l4_msgtag(-L4_EMSGTOOLONG, 0, 0, 0));
    if (_br) clear_rcv_windows();
    return l4_msgtag(-L4_EMSGTOOLONG, 0, 0, 0);
  }
  l4_msgtag_t t = l4_ipc_call(dest.cap(), Istream::utcb(), prepare_ipc(proto), timeout);
  // The reply has replaced the request in the registers, so output starts again at 0 before the
  // reply is opened for reading.
  Ostream::reset();
  set_received(t);
  // The windows were for this reply only.
  if (_br) clear_rcv_windows();
  return t;
}

l4_msgtag_t Iostream::reply_tag(long label) noexcept {
  // Tested first, so a handler that wants no reply gets none even if its output overflowed.
  if (label == -L4_ENOREPLY) return l4_msgtag(-L4_ENOREPLY, 0, 0, 0);
  if (Ostream::bad()) return l4_msgtag(-L4_EMSGTOOLONG, 0, 0, 0);
  return prepare_ipc(label);
}

}  // namespace Ipc
}  // namespace L4
