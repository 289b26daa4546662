#include "peer_identity.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>

#include "tee_client_api.h"

namespace host {
namespace {

Peer sample_peer() {
  Peer p;
  p.pid = 1234;
  p.uid = 0x01020304;
  p.gid = 500;
  p.groups = {20, 30};
  p.program = 0x1122334455667788ull;
  return p;
}

TEST(PeerIdentity, LoginsFollowTheIdentityScheme) {
  struct Row {
    uint32_t method;
    uint32_t group;
    std::array<uint8_t, 16> client;
  };
  const std::vector<Row> rows = {
      {TEEC_LOGIN_PUBLIC, 0, {}},
      {TEEC_LOGIN_USER, 0, {1, 2, 3, 4, 0, 0, 0, 1}},
      {TEEC_LOGIN_GROUP, 30, {0, 0, 0, 30, 0, 0, 0, 2}},
      {TEEC_LOGIN_GROUP, 500, {0, 0, 0x01, 0xf4, 0, 0, 0, 2}},
      {TEEC_LOGIN_APPLICATION, 0, {0, 0, 0, 0, 0, 0, 0, 4, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
      {TEEC_LOGIN_USER_APPLICATION,
       0,
       {1, 2, 3, 4, 0, 0, 0, 5, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
      {TEEC_LOGIN_GROUP_APPLICATION,
       20,
       {0, 0, 0, 20, 0, 0, 0, 6, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
  };
  for (const Row &r : rows) {
    ree_driver::Login l;
    ASSERT_EQ(peer_login(sample_peer(), r.method, r.group, l), Login_check::ok) << r.method;
    EXPECT_EQ(l.method, r.method);
    EXPECT_EQ(l.client.octets, r.client) << r.method;
  }
}

TEST(PeerIdentity, RefusalsSayWhy) {
  ree_driver::Login l;
  EXPECT_EQ(peer_login(sample_peer(), 3, 0, l), Login_check::bad_method);
  EXPECT_EQ(peer_login(sample_peer(), TEEC_LOGIN_GROUP, 21, l), Login_check::not_member);
  // Group 0 gets no special treatment: it is refused unless the peer belongs to it.
  EXPECT_EQ(peer_login(sample_peer(), TEEC_LOGIN_GROUP_APPLICATION, 0, l), Login_check::not_member);
  Peer unknown = sample_peer();
  // A missing program matters only to logins that include it, so the user login below still
  // succeeds.
  unknown.program.reset();
  EXPECT_EQ(peer_login(unknown, TEEC_LOGIN_APPLICATION, 0, l), Login_check::no_program);
  EXPECT_EQ(peer_login(unknown, TEEC_LOGIN_USER, 0, l), Login_check::ok);
}

TEST(PeerIdentity, PeerOfASocketIsThisProcess) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  const auto p = read_peer(sv[0]);
  ::close(sv[0]);
  ::close(sv[1]);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->pid, ::getpid());
  EXPECT_EQ(p->uid, ::getuid());
  EXPECT_EQ(p->gid, ::getgid());
  char exe[PATH_MAX];
  // readlink adds no NUL, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe);
  ASSERT_GT(n, 0);
  ASSERT_TRUE(p->program);
  EXPECT_EQ(*p->program, program_digest(std::string(exe, static_cast<size_t>(n))));
}

}  // namespace
}  // namespace host
