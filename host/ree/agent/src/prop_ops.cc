// Handlers of the REE property opcodes.
#include <cerrno>
#include <cstring>

#include "agent_impl.h"

namespace ree_agent {

int32_t Agent::Impl::op_setprop(const Request &rq) {
  std::string s[2];  // name, value
  // Unlike the path handlers, this one reports an overlong string as -EINVAL and logs it as
  // malformed.
  if (int r = rq.strings(s); r < 0)
    return malformed("setprop", "bad name/value payload", r == -ENAMETOOLONG ? -EINVAL : r);
  return props.set(s[0], s[1]);
}

int32_t Agent::Impl::op_getprop(const Request &rq) {
  std::string name;
  if (int r = rq.strings({&name, 1}); r < 0)
    return malformed("getprop", "bad name payload", r == -ENAMETOOLONG ? -EINVAL : r);
  if (!Property_store::valid_name(name)) return -EINVAL;
  const auto value = props.get(name);
  if (!value) return -ENOENT;
  if (!rq.fits(ree_vfs::kDataArea, value->size() + 1)) return -EFAULT;
  std::memcpy(rq.at(ree_vfs::kDataArea), value->c_str(), value->size() + 1);
  return int32_t(value->size());
}

}  // namespace ree_agent
