// libqVsst over real IPC: this test process is a local task of a machine
// with the four storage capabilities, served by a scripted fake of the
// storage server on a thread of its own. The fake sees every request as it
// arrives (label, bytes, items) and answers as the test says.
#include <qv_sst.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <host_machine/test_process.h>
#include <l4/cxx/ipc_server>
#include <l4/re/util/object_registry>

namespace {

// One message as it arrived, held as plain bytes so that a test can check the wire layout by
// offset. The opcode is the 32-bit word at 0. A read that would pass the end of the message gives
// 0, so an expected value of 0 does not prove that the field was sent.
struct Request {
  long label = 0;
  std::vector<std::uint8_t> bytes;  // the message words as bytes
  std::uint32_t op() const {
    std::uint32_t v = 0;
    if (bytes.size() >= 4) std::memcpy(&v, bytes.data(), 4);
    return v;
  }
  template <typename T>
  T at(std::size_t off) const {
    T v{};
    if (off + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + off, sizeof v);
    return v;
  }
};

using Handler = std::function<long(const Request &, L4::Ipc::Iostream &)>;

// One capability name of the fake server.
class Fake_gate : public L4::Epiface {
 public:
  // Runs on the server thread. The message is copied out before the handler runs, because the
  // handler's reply goes into the same message registers and would overwrite the request.
  l4_msgtag_t dispatch(l4_msgtag_t tag, unsigned, l4_utcb_t *utcb) override {
    L4::Ipc::Iostream ios(utcb, tag);
    Request r;
    r.label = ios.label();
    r.bytes.assign(reinterpret_cast<const std::uint8_t *>(ios.utcb()->mrs.mr),
                   reinterpret_cast<const std::uint8_t *>(ios.utcb()->mrs.mr) + ios.bytes_received());
    Handler h;
    {
      std::lock_guard<std::mutex> g(mu);
      seen.push_back(r);
      // The handler is copied under the lock and called outside it, so it may run long, or call
      // requests() itself, without a deadlock.
      h = handler;
    }
    return ios.reply_tag(h ? h(r, ios) : 0);
  }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> g(mu);
    return seen;
  }
  // Drops the log together with the old handler, so requests() counts from the latest reset.
  // Without a handler each request is answered with 0 and no words.
  void reset(Handler h = nullptr) {
    std::lock_guard<std::mutex> g(mu);
    seen.clear();
    handler = std::move(h);
  }

 private:
  std::mutex mu;
  std::vector<Request> seen;
  Handler handler;
};

Fake_gate *g_vfs, *g_rpmb, *g_inf;
std::unique_ptr<host::Test_machine> g_world;

// Any message to this object ends the server loop. The flag is set by a request, not by the test
// thread, so the server thread has just handled something when its loop condition turns false.
class Stopper : public L4::Server_object_t<L4::Kobject> {
 public:
  int dispatch(unsigned long, L4::Ipc::Iostream &) override {
    stop = true;
    return 0;
  }
  std::atomic<bool> stop{false};
};

class Machine_env : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string why;
    g_world = host::adopt_test_process(
        "libqvsst_test",
        [](host::Machine &m, host::Task_spec &s) {
          // Each name gets a fresh gate. The server thread binds its objects to these same names,
          // so the two lists must agree.
          for (char const *name : {"sst_vfs", "sst_rpmb", "sst_inf"})
            s.caps.push_back({name, m.create_gate(), L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS});
        },
        &why);
    ASSERT_TRUE(g_world) << why;
    g_vfs = new Fake_gate;
    g_rpmb = new Fake_gate;
    g_inf = new Fake_gate;
    // Holds the tests back until all three gates are registered. The wait is bounded, so a server
    // thread that hangs during registration fails the set-up instead of blocking the run.
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
      L4Re::Util::Registry_server<> srv;
      auto *r = srv.registry();
      stop_gate_ = r->register_obj(&stopper_);
      if (!r->register_obj(g_vfs, "sst_vfs").is_valid() || !r->register_obj(g_rpmb, "sst_rpmb").is_valid() ||
          !r->register_obj(g_inf, "sst_inf").is_valid())
        std::abort();
      ready.set_value();
      srv.loop_while([this] { return !stopper_.stop; });
    });
    ASSERT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  void TearDown() override {
    // Ten seconds each for send and receive. If the stop message cannot be delivered the thread
    // may never end, and a join would hang the test run, so it is detached instead.
    l4_timeout_t const watchdog = l4_timeout(l4_timeout_rel_us(10'000'000), l4_timeout_rel_us(10'000'000));
    if (l4_ipc_send(stop_gate_.cap(), l4_utcb(), l4_msgtag(0, 0, 0, 0), watchdog).has_error())
      thread_.detach();
    else
      thread_.join();
    // The machine goes last: in the normal case the server thread has been joined by then and no
    // longer uses it.
    g_world.reset();
  }

 private:
  std::thread thread_;
  Stopper stopper_;
  L4::Cap<void> stop_gate_;
};
// Registered during static initialization, so SetUp runs before the first test. GoogleTest takes
// ownership of the object.
[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new Machine_env);

// The gates are shared by the whole process, so each test starts by emptying their logs and
// removing handlers. A handler left behind could refer to locals of a test that has returned.
class Lib : public ::testing::Test {
 protected:
  void SetUp() override {
    g_vfs->reset();
    g_rpmb->reset();
    g_inf->reset();
  }
};

// Answers every request with its chunk length (op 5) or `r`.
Handler answer(long r) {
  return [r](const Request &, L4::Ipc::Iostream &) { return r; };
}

TEST_F(Lib, a_write_goes_in_32k_chunks_from_a_bounce_buffer_and_the_callers_bytes_stay) {
  // Two full chunks of 0x8000 bytes and one byte over, which makes three requests of 0x8000,
  // 0x8000 and 1.
  std::vector<std::uint8_t> data(0x10001);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = std::uint8_t(i * 13);
  std::vector<std::uint8_t> const copy = data;
  std::vector<std::uint8_t> seen_bytes;
  g_vfs->reset([&](const Request &r, L4::Ipc::Iostream &) {
    // The address in the message can be used directly, since the fake server shares the address
    // space of the test.
    auto *p = reinterpret_cast<std::uint8_t *>(r.at<std::uint64_t>(8));
    std::uint64_t const n = r.at<std::uint64_t>(16);
    seen_bytes.insert(seen_bytes.end(), p, p + n);
    std::memset(p, 0xEE, n);  // the server encrypts in place
    return long(n);
  });
  EXPECT_EQ(sst_vfs_write(3, data.data(), data.size()), 0x10001);
  std::vector<Request> const rq = g_vfs->requests();
  ASSERT_EQ(rq.size(), 3u);
  for (const Request &r : rq) {
    EXPECT_EQ(r.label, sst::kProtoSstClient);
    EXPECT_EQ(r.op(), sst::kOpVfsWrite);
    EXPECT_EQ(r.at<std::uint32_t>(4), 3u);
    // Shows that no chunk is sent from the start of the caller's buffer. The final comparison of
    // data with copy covers the rest: a chunk sent in place would have come back filled with 0xEE.
    EXPECT_NE(r.at<std::uint64_t>(8), reinterpret_cast<std::uint64_t>(data.data()));
  }
  EXPECT_EQ(rq[0].at<std::uint64_t>(16), 0x8000u);
  EXPECT_EQ(rq[1].at<std::uint64_t>(16), 0x8000u);
  EXPECT_EQ(rq[2].at<std::uint64_t>(16), 1u);
  EXPECT_EQ(seen_bytes, copy);
  EXPECT_EQ(data, copy);
}

TEST_F(Lib, a_short_chunk_fails_the_write) {
  int n = 0;
  // The second chunk is answered with 100 where 0x8000 bytes were asked for. The whole write then
  // gives -1, not a partial count, and the third chunk is never sent.
  g_vfs->reset(
      [&](const Request &r, L4::Ipc::Iostream &) { return ++n == 2 ? 100 : long(r.at<std::uint64_t>(16)); });
  std::vector<std::uint8_t> data(0x10001);
  EXPECT_EQ(sst_vfs_write(3, data.data(), data.size()), -1);
  EXPECT_EQ(g_vfs->requests().size(), 2u);
}

TEST_F(Lib, transfers_above_2g_and_zero_writes_send_nothing) {
  // One byte is enough, because the refused lengths must be turned down before the buffer is
  // touched. 0x80000000 is one more than the largest transfer, 0x7FFFFFFF.
  std::uint8_t b[1] = {};
  EXPECT_EQ(sst_vfs_write(3, b, 0x80000000ull), -1);
  EXPECT_EQ(sst_vfs_read(3, b, 0x80000000ull), -1);
  EXPECT_EQ(sst_vfs_write(3, b, 0), 0);
  EXPECT_EQ(sst_vfs_write(3, nullptr, 1), -1);
  EXPECT_EQ(sst_vfs_read(3, nullptr, 1), -1);
  EXPECT_TRUE(g_vfs->requests().empty());
}

TEST_F(Lib, names_that_do_not_fit_one_message_are_refused_before_any_call) {
  g_vfs->reset(answer(0));
  struct Case {
    const char *fn;
    std::function<long(const char *)> call;
    // Longest name without its NUL. The message holds 504 bytes and the name starts at 16, so 487
    // + 1 fill it exactly. mkdir needs 4 more bytes for the mode (16 + 484 + 4), open 8 for flags
    // and mode (16 + 480 + 8).
    std::size_t longest;
  } const cases[] = {
      {"open", [](const char *n) { return long(sst_vfs_open(n, 0, 0)); }, 479},
      {"unlink", [](const char *n) { return long(sst_vfs_unlink(n)); }, 487},
      {"exist", [](const char *n) { return long(sst_vfs_exist(n)); }, 487},
      {"rmdir", [](const char *n) { return long(sst_vfs_rmdir(n)); }, 487},
      {"opendir", [](const char *n) { return long(sst_vfs_opendir(n)); }, 487},
      {"mkdir", [](const char *n) { return long(sst_vfs_mkdir(n, 0)); }, 483},
  };
  for (const Case &c : cases) {
    g_vfs->reset(answer(0));
    std::string const ok(c.longest, 'n'), too_long(c.longest + 1, 'n');
    EXPECT_EQ(c.call(ok.c_str()), 0) << c.fn;
    EXPECT_EQ(c.call(too_long.c_str()), -1002) << c.fn;
    std::vector<Request> const rq = g_vfs->requests();
    // Two calls but one request: the name that is one byte too long was refused without sending
    // anything.
    ASSERT_EQ(rq.size(), 1u) << c.fn;
    EXPECT_EQ(rq[0].at<std::uint64_t>(8), c.longest + 1) << c.fn << ": the length counts the NUL";
    EXPECT_EQ(rq[0].bytes[16 + c.longest], 0) << c.fn;
  }
  EXPECT_EQ(sst_vfs_open(nullptr, 0, 0), -1);
  EXPECT_EQ(sst_vfs_rename("a", nullptr), -1);
}

TEST_F(Lib, rename_puts_the_second_string_at_the_next_8_byte_boundary) {
  g_vfs->reset(answer(0));
  EXPECT_EQ(sst_vfs_rename("abc", "defgh"), 0);
  std::vector<Request> const rq = g_vfs->requests();
  ASSERT_EQ(rq.size(), 1u);
  EXPECT_EQ(rq[0].at<std::uint64_t>(8), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(rq[0].bytes.data() + 16)), "abc");
  // The first string ends at 16 + 4 = 20, which rounds up to 24. The second length is there and
  // its bytes follow at 32.
  EXPECT_EQ(rq[0].at<std::uint64_t>(24), 6u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(rq[0].bytes.data() + 32)), "defgh");
  // Both strings must fit: 16 + 248 + 8 + 233 = 505 bytes is one too many.
  EXPECT_EQ(sst_vfs_rename(std::string(247, 'a').c_str(), std::string(232, 'b').c_str()), -1002);
  // One byte less fits exactly: 16 + 248 + 8 + 232 = 504.
  EXPECT_EQ(sst_vfs_rename(std::string(247, 'a').c_str(), std::string(231, 'b').c_str()), 0);
}

TEST_F(Lib, open_sends_flags_and_mode_behind_the_name_and_results_pass_unchanged) {
  g_vfs->reset(answer(5));
  EXPECT_EQ(sst_vfs_open("f", 0x42, 0x1B0), 5);
  Request const r = g_vfs->requests().at(0);
  // The name ends at 18, and the 32-bit flags go to the next multiple of 4.
  EXPECT_EQ(r.at<std::uint32_t>(20), 0x42u);  // behind "f\0" at 16..17
  EXPECT_EQ(r.at<std::uint32_t>(24), 0x1B0u);
  g_vfs->reset(answer(-0x2004));
  EXPECT_EQ(sst_vfs_close(5), -0x2004);
  // Wider than 32 bits, so a directory handle cut down to an int on its way back would show here.
  g_vfs->reset(answer(0x123456789AL));
  EXPECT_EQ(sst_vfs_opendir("d"), 0x123456789AL);
}

TEST_F(Lib, lseek_readdir_and_closedir_place_their_arguments) {
  g_vfs->reset(answer(0));
  EXPECT_EQ(sst_vfs_lseek(7, -48, 2), 0);
  Request r = g_vfs->requests().at(0);
  EXPECT_EQ(r.at<std::uint32_t>(4), 7u);
  // The offset travels as 64 bits, so a negative one keeps its sign.
  EXPECT_EQ(r.at<std::int64_t>(8), -48);
  EXPECT_EQ(r.at<std::uint32_t>(16), 2u);
  std::uint8_t recs[2 * 280];
  g_vfs->reset(answer(2));
  EXPECT_EQ(sst_vfs_readdir(0x1234567890ull, 2, recs), 2);
  r = g_vfs->requests().at(0);
  EXPECT_EQ(r.at<std::uint64_t>(8), 0x1234567890ull);
  EXPECT_EQ(r.at<std::uint32_t>(16), 2u);
  // The records' address is the caller's own: readdir uses no bounce buffer, unlike write.
  EXPECT_EQ(r.at<std::uint64_t>(24), reinterpret_cast<std::uint64_t>(recs));
}

TEST_F(Lib, the_derived_key_copies_at_most_the_capacity_and_leaves_len) {
  g_vfs->reset([](const Request &, L4::Ipc::Iostream &ios) {
    std::array<std::uint8_t, 32> k;
    // Byte i holds i + 1, so the last byte copied equals the number of bytes copied. The fill
    // value 0xAA does not occur in the key.
    for (unsigned i = 0; i < 32; ++i)
      k[i] = std::uint8_t(i + 1);
    ios << std::uint16_t(32);
    ios.put(k);
    return 0L;
  });
  struct Case {
    std::uint64_t len;
    // The smaller of the capacity and the 32 bytes of the reply. Cut to 16 bits, 65536 would
    // become 0 and 0x10010 would become 16, so the last two rows catch a narrowed capacity.
    std::size_t copied;
  } const cases[] = {{16, 16}, {32, 32}, {64, 32}, {65536, 32}, {0x10010, 32}};
  for (const Case &c : cases) {
    std::uint8_t key[40];
    std::memset(key, 0xAA, sizeof key);
    std::uint64_t len = c.len;
    EXPECT_EQ(sst_query_derived_key(key, &len), 0) << c.len;
    EXPECT_EQ(len, c.len);
    EXPECT_EQ(key[c.copied - 1], c.copied) << c.len;
    EXPECT_EQ(key[c.copied], 0xAA) << c.len << ": nothing beyond the capacity";
  }
  g_vfs->reset(answer(-1));
  std::uint8_t key[32];
  std::uint64_t len = 32;
  EXPECT_EQ(sst_query_derived_key(key, &len), -1);
}

TEST_F(Lib, unique_id_tells_how_much_it_copied_and_a_count_beyond_the_reply_is_malformed) {
  // Captured by reference, so the test changes the count in the reply without installing a new
  // handler.
  std::uint16_t count = 32;
  g_inf->reset([&](const Request &r, L4::Ipc::Iostream &ios) {
    EXPECT_EQ(r.label, sst::kProtoSstInf);
    std::array<std::uint8_t, 32> id;
    for (unsigned i = 0; i < 32; ++i)
      id[i] = std::uint8_t(0x40 + i);
    ios << count;
    ios.put(id);
    return 0L;
  });
  std::uint8_t buf[64] = {};
  // In: the capacity. Out: the bytes copied. The derived key query, in contrast, leaves its length
  // alone.
  std::uint64_t len = 16;
  EXPECT_EQ(sst_query_unique_id(buf, &len), 0);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(buf[15], 0x4F);
  EXPECT_EQ(buf[16], 0);
  len = 64;
  EXPECT_EQ(sst_query_unique_id(buf, &len), 0);
  EXPECT_EQ(len, 32u);
  len = 65536;
  EXPECT_EQ(sst_query_unique_id(buf, &len), 0);
  EXPECT_EQ(len, 32u) << "a capacity of 64 KiB is not a capacity of 0";
  // The reply is 2 + 32 = 34 bytes, sent as 5 words or 40 bytes. A count of 39 needs 41, one more
  // than arrived.
  count = 39;  // 2 + 39 > 5 words
  len = 64;
  EXPECT_EQ(sst_query_unique_id(buf, &len), -3);

  device_info_record *rec = nullptr;
  count = 32;
  g_inf->reset([&](const Request &r, L4::Ipc::Iostream &ios) {
    if (r.op() == sst::kOpChipId) {
      ios << std::uint32_t(0xC0FFEE);
      return 0L;
    }
    std::array<std::uint8_t, 32> id{};
    // Only the last byte is set, so a copy that stops early is noticed.
    id[31] = 0x77;
    ios << count;
    ios.put(id);
    return 0L;
  });
  ASSERT_EQ(qv_pf_info_get_deviceinfo(&rec), 0);
  EXPECT_EQ(rec->tag, 9u);
  EXPECT_EQ(rec->chip_id, 0xC0FFEEu);
  EXPECT_EQ(rec->id_len, 32u);
  EXPECT_EQ(rec->id[31], 0x77);
  // The record is allocated for the caller, who frees it with free().
  std::free(rec);
}

TEST_F(Lib, identity_arguments_are_checked_before_any_call_and_refusals_become_minus_3) {
  std::uint8_t buf[128];
  EXPECT_EQ(sst_query_rotinfo(buf, 64), -1);
  EXPECT_EQ(sst_query_teedev(0, buf, 31), -1);
  EXPECT_TRUE(g_inf->requests().empty());
  g_inf->reset(answer(-22));
  EXPECT_EQ(sst_query_teedev(5, buf, 32), -3);
  EXPECT_EQ(g_inf->requests().at(0).at<std::uint32_t>(4), 5u);
  std::uint32_t id = 0;
  g_inf->reset(answer(-13));
  EXPECT_EQ(sst_query_chip_id(&id), -3);
  // Success in the label is not enough: without the word that carries the chip id the reply counts
  // as malformed.
  g_inf->reset(answer(0));  // no word
  EXPECT_EQ(sst_query_chip_id(&id), -3);
}

TEST_F(Lib, rpmb_writes_go_in_chunks_of_eight_blocks) {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> writes;
  g_rpmb->reset([&](const Request &r, L4::Ipc::Iostream &ios) {
    if (r.op() == sst::kOpRpmbBlockSize) {
      ios << std::uint32_t(256);
      return 0L;
    }
    writes.emplace_back(r.at<std::uint32_t>(4), r.at<std::uint64_t>(16));
    return 0L;
  });
  // Eight blocks of 256 bytes are 2048, so 2049 bytes leave one for a second request. Its first
  // block is 10 + 8 = 18, and its length is sent as 1, not rounded up to a block.
  std::vector<std::uint8_t> data(2049, 1);
  EXPECT_EQ(sst_rpmb_write_blocks(10, data.data(), data.size()), 0);
  EXPECT_EQ(writes, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{10, 2048}, {18, 1}}));
}

TEST_F(Lib, rpmb_writes_never_loop_on_a_block_size_of_zero) {
  // With a block size of 0 a chunk would be 0 bytes long and the write would never advance.
  g_rpmb->reset([](const Request &r, L4::Ipc::Iostream &ios) {
    if (r.op() == sst::kOpRpmbBlockSize) ios << std::uint32_t(0);
    return 0L;
  });
  std::uint8_t b[16] = {};
  EXPECT_EQ(sst_rpmb_write_blocks(0, b, sizeof b), -1);
  EXPECT_EQ(g_rpmb->requests().size(), 1u) << "only the size query";
  // TEE codes are 32 bits wide and arrive sign-extended in the long result, so the expected value
  // needs the same conversion.
  long const not_rpmb = static_cast<std::int32_t>(sst::kTeeErrorNotRpmbClient);
  g_rpmb->reset(answer(not_rpmb));
  EXPECT_EQ(sst_rpmb_write_blocks(0, b, sizeof b), not_rpmb) << "a failed size query gives its result";
  EXPECT_EQ(g_rpmb->requests().size(), 1u);
}

TEST_F(Lib, rpmb_values_come_from_word_zero_and_a_reply_without_words_is_malformed) {
  g_rpmb->reset([](const Request &, L4::Ipc::Iostream &ios) {
    ios << std::uint32_t(1);
    return 0L;
  });
  // Starts at a value that the server does not send, so the check proves that the call stored the
  // reply.
  std::uint32_t status = 9;
  EXPECT_EQ(sst_rpmb_get_key_status(&status), 0);
  EXPECT_EQ(status, 1u);
  g_rpmb->reset(answer(0));
  EXPECT_EQ(sst_rpmb_get_block_count(&status), -1001);
  long const overflow = static_cast<std::int32_t>(sst::kTeeErrorOverflow);
  g_rpmb->reset(answer(overflow));
  std::uint8_t b[256];
  EXPECT_EQ(sst_rpmb_read_blocks(3, b, sizeof b), overflow);
  Request const r = g_rpmb->requests().at(0);
  EXPECT_EQ(r.at<std::uint32_t>(4), 3u);
  EXPECT_EQ(r.at<std::uint64_t>(8), reinterpret_cast<std::uint64_t>(b));
  EXPECT_EQ(r.at<std::uint64_t>(16), 256u);
}

}  // namespace
