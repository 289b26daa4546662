// The boot description parser: what it accepts, and which line it blames.
#include <host_boot/parse.h>

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <string>

#include <l4/sys/types.h>

#include "words.h"

namespace host::boot {
namespace {

// Feeds boot descriptions to parse_description and checks either the fields it returns or the line
// number and wording of the error it gives. A table of faulty texts drives one parameterised test,
// and kHead and head() supply a valid start for the cases whose fault comes later. The other tests
// take one text each: a full description, the size and count limits, forward references and files
// on disk. Near the end, random mutations of a valid text check properties instead of exact
// results, and the last test calls the word splitter directly.
struct Bad_case {
  const char *what;
  std::string text;
  int line;              // expected error line
  const char *contains;  // part of the expected message
};

// A minimal valid description, for prefixes of bad cases.
constexpr const char *kHead =
    "gate g\n"          // 1
    "task a progA\n"    // 2
    "  cap c gate:g\n"  // 3
    "start a\n";        // 4

std::string head(const std::string &rest) {
  return std::string(kHead) + rest;
}

class Parse_bad : public ::testing::TestWithParam<Bad_case> {};

// ASSERT_FALSE ends the test before error() is asked of a result that holds none. The line has to
// match exactly, the message only has to contain the given part, so wording around that part may
// change without touching the table.
TEST_P(Parse_bad, names_the_line_and_the_fault) {
  const Bad_case &c = GetParam();
  Parse_result r = parse_description(c.text);
  ASSERT_FALSE(r.is_ok()) << c.what;
  EXPECT_EQ(r.error().line, c.line) << c.what << ": " << r.error().to_string();
  EXPECT_NE(r.error().message.find(c.contains), std::string::npos)
      << c.what << ": got \"" << r.error().message << "\", wanted it to contain \"" << c.contains << "\"";
}

const Bad_case kBad[] = {
    {"unknown directive", "tsak a progA\nstart a\n", 1, "unknown directive 'tsak'"},
    {"gate with two names", "gate g h\n", 1, "gate takes one name"},
    {"gate without name", "gate\n", 1, "gate takes one name"},
    {"gate name too long", "gate name_longer_than_16\n", 1, "bad gate name"},
    {"gate name with bad character", "gate g!\n", 1, "bad gate name"},
    {"task without program", "task a\n", 1, "task takes a name and a program"},
    {"unterminated quote", "task a \"unterminated\n", 1, "unterminated quote"},
    {"text after closing quote", "task a \"x\"y\nstart a\n", 1, "after a closing quote"},
    {"quote inside a word", "task a pro\"g\nstart a\n", 1, "quote inside a word"},
    {"bad escape", "task a \"a\\n\"\nstart a\n", 1, "bad escape"},
    {"program leaving the boot directory", "task a ../escape\nstart a\n", 1, "bad program"},
    {"program with a dot element", "task a dir/./x\nstart a\n", 1, "bad program"},
    {"program with an empty element", "task a dir//x\nstart a\n", 1, "bad program"},
    {"control character", "task a ok\x01\nstart a\n", 1, "control character"},
    {"arg outside a task", "arg x\n", 1, "'arg' outside a task"},
    {"cap outside a task", "gate g\ncap c gate:g\n", 2, "'cap' outside a task"},
    {"icu after start line", head("icu x\n"), 5, "'icu' outside a task"},
    {"icu twice", "task a p\nicu\nicu\nstart a\n", 3, "icu given twice"},
    {"env without equals", "task a p\nenv NOEQUALS\nstart a\n", 2, "NAME=value"},
    {"env without name", "task a p\nenv =v\nstart a\n", 2, "NAME=value"},
    {"tag twice", "task a p\ntag t\ntag u\nstart a\n", 3, "tag given twice"},
    {"tag too long", "task a p\ntag 12345678901234567890123456789012\nstart a\n", 2, "1 to 31"},
    {"arg without word", "task a p\narg\nstart a\n", 2, "arg takes one word"},
    {"cap without object", "task a p\ncap c\nstart a\n", 2, "a name and an object"},
    {"unknown object", "task a p\ncap c thing\nstart a\n", 2, "unknown object 'thing'"},
    {"cap name of 17 characters", "task a p\ncap 12345678901234567 signal\nstart a\n", 2,
     "bad capability name"},
    {"cap name twice", "task a p\ncap c signal\ncap c signal\nstart a\n", 3, "already given at line 2"},
    {"unknown right", "task a p\ncap c signal rights=rx\nstart a\n", 2, "unknown right 'x'"},
    {"empty rights", "task a p\ncap c signal rights=\nstart a\n", 2, "needs letters"},
    {"right repeated", "task a p\ncap c signal rights=rr\nstart a\n", 2, "given twice"},
    {"rights twice", "task a p\ncap c signal rights=r rights=w\nstart a\n", 2, "rights given twice"},
    {"server twice", "task a p\ncap c signal server server\nstart a\n", 2, "server given twice"},
    {"obj-rights beyond 0xe0", "task a p\ncap c signal obj-rights=0x100\nstart a\n", 2, "within 0xe0"},
    {"obj-rights in the rights bits", "task a p\ncap c signal obj-rights=0x1\nstart a\n", 2, "within 0xe0"},
    {"unknown cap option", "task a p\ncap c signal fast\nstart a\n", 2, "unknown capability option 'fast'"},
    {"rights on an empty slot", "task a p\ncap c empty rights=r\nstart a\n", 2, "empty slot takes no rights"},
    {"server right on a platform object", "task a p\ncap c platform:icu server\nstart a\n", 2, "gates only"},
    {"gate reference without name", "task a p\ncap c gate:\nstart a\n", 2, "bad gate name"},
    {"step outside a stage", "step start a\n", 1, "'step' outside a stage"},
    {"step without action", head("stage s\nstep\n"), 6, "takes an action"},
    {"unknown step action", head("stage s\nstep run a\n"), 6, "unknown step action 'run'"},
    {"step start without task", head("stage s\nstep start\n"), 6, "step start takes one task"},
    {"report without code", head("stage s\nstep report g\n"), 6, "takes a gate, a code"},
    {"negative report code", head("stage s\nstep report g -1\n"), 6, "bad report code '-1'"},
    {"hex prefix without digits", head("stage s\nstep report g 0x\n"), 6, "bad report code"},
    {"report code beyond 64 bits", head("stage s\nstep report g 18446744073709551616\n"), 6,
     "bad report code"},
    {"report with too many words", head("stage s\nstep report g 67 1 2\n"), 6, "takes a gate, a code"},
    {"stage declared twice", head("stage s\nstep report g 67\nstage s\nstep report g 68\n"), 7,
     "already declared at line 5"},
    {"stage with two names", head("stage s x\n"), 5, "stage takes one name"},
    {"undeclared gate", "task a p\ncap c gate:nowhere\nstart a\n", 2, "undeclared gate 'nowhere'"},
    {"start of undeclared task", "task a p\nstart b\n", 2, "undeclared task 'b'"},
    {"task started twice at once", "task a p\nstart a\nstart a\n", 3, "already started at line 2"},
    {"task started at once and in a step", "task a p\nstart a\nstage s\nstep start a\n", 4,
     "already started at line 2"},
    {"task never started", "task a p\n", 1, "never started"},
    {"empty stage", head("stage s\n"), 5, "has no steps"},
    {"report through undeclared gate", head("stage s\nstep report nowhere 67\n"), 6,
     "undeclared gate 'nowhere'"},
    {"step start of undeclared task", head("task b p\nstage s\nstep start c\n"), 7, "undeclared task 'c'"},
    {"boot-dir twice", "boot-dir /a\nboot-dir /b\n", 2, "boot-dir given twice"},
    {"boot-dir without path", "boot-dir\n", 1, "boot-dir takes one path"},
    {"empty boot-dir", "boot-dir \"\"\n", 1, "empty boot-dir"},
};

// No name generator is given, so gtest numbers the cases by their place in the table. That is why
// the test prints `what` with its checks: it tells which row failed.
INSTANTIATE_TEST_SUITE_P(Table, Parse_bad, ::testing::ValuesIn(kBad));

TEST(Parse, full_description_gives_every_field) {
  const char *text =
      "# comment line\n"
      "boot-dir /opt/boot   # trailing comment\n"
      "gate client\n"
      "gate msg\n"
      "\n"
      "task loader sub/qVload\n"
      "  arg \"two words\"\n"
      "  arg \"say \\\"hi\\\" # not a comment\"\n"
      "  env MODE=fast\n"
      "  tag LDR\n"
      "  icu\n"
      "  cap tee_server_s gate:client server\n"
      "  cap qvgate_msg gate:msg rights=rw\n"
      "  cap sst_rpmb empty\n"
      "  cap rom platform:rom rights=r obj-rights=0x40\n"
      "task gw /abs/qVgate\n"
      "\tcap zor_loader gate:client\r\n"
      "\tcap ned_goon_signal signal\n"
      "start gw\n"
      "stage one\n"
      "  step start loader\n"
      "  step report msg 0x43\n"
      "stage two\n"
      "  step report msg 68 7\n";
  Parse_result r = parse_description(text);
  ASSERT_TRUE(r.is_ok()) << r.error().to_string();
  const Description &d = r.description();
  EXPECT_EQ(d.boot_dir, "/opt/boot");
  ASSERT_EQ(d.gates.size(), 2u);
  EXPECT_EQ(d.gates[0].name, "client");
  EXPECT_EQ(d.gates[0].line, 3);

  ASSERT_EQ(d.tasks.size(), 2u);
  const Task_spec &l = d.tasks[0];
  EXPECT_EQ(l.name, "loader");
  EXPECT_EQ(l.program, "sub/qVload");
  EXPECT_EQ(l.line, 6);
  ASSERT_EQ(l.args.size(), 2u);
  EXPECT_EQ(l.args[0], "two words");
  // Two rules meet in this word: \" inside quotes yields a plain quote, and a # inside quotes
  // starts no comment. The # after the boot-dir path above, outside quotes, does start one.
  EXPECT_EQ(l.args[1], "say \"hi\" # not a comment");
  ASSERT_EQ(l.env.size(), 1u);
  EXPECT_EQ(l.env[0], "MODE=fast");
  EXPECT_EQ(l.tag, "LDR");
  EXPECT_TRUE(l.icu);
  ASSERT_EQ(l.caps.size(), 4u);
  EXPECT_EQ(l.caps[0].name, "tee_server_s");
  EXPECT_EQ(l.caps[0].kind, Object_kind::gate);
  EXPECT_EQ(l.caps[0].object, "client");
  // This capability gives no rights= option, so the full RWS set is the default; the word `server`
  // shows up in obj_rights instead. The next capability writes rights=rw and gets just those two,
  // with obj_rights left at 0.
  EXPECT_EQ(l.caps[0].rights, unsigned(L4_CAP_FPAGE_RWS));
  EXPECT_EQ(l.caps[0].obj_rights, unsigned(L4_FPAGE_C_IPCGATE_SVR));
  EXPECT_EQ(l.caps[1].rights, unsigned(L4_CAP_FPAGE_RW));
  EXPECT_EQ(l.caps[1].obj_rights, 0u);
  EXPECT_EQ(l.caps[2].kind, Object_kind::empty);
  EXPECT_EQ(l.caps[3].kind, Object_kind::platform);
  EXPECT_EQ(l.caps[3].object, "rom");
  EXPECT_EQ(l.caps[3].rights, unsigned(L4_CAP_FPAGE_R));
  // obj-rights may only use bits within 0xe0, and 0x40 is one of them. The table of bad cases
  // holds values on either side, 0x1 and 0x100.
  EXPECT_EQ(l.caps[3].obj_rights, 0x40u);
  EXPECT_EQ(l.caps[3].line, 15);

  const Task_spec &g = d.tasks[1];
  EXPECT_EQ(g.program, "/abs/qVgate");
  EXPECT_FALSE(g.icu);
  EXPECT_TRUE(g.tag.empty());
  ASSERT_EQ(g.caps.size(), 2u);
  // The source line ends in \r\n, so this comparison also shows that the carriage return does not
  // become part of the object name.
  EXPECT_EQ(g.caps[0].object, "client");  // the loader's gate under a second name
  EXPECT_EQ(g.caps[1].kind, Object_kind::signal);

  // Only gw has a start line of its own; loader is started by a step and must not appear here.
  ASSERT_EQ(d.start_at_once.size(), 1u);
  EXPECT_EQ(d.start_at_once[0], "gw");
  ASSERT_EQ(d.stages.size(), 2u);
  ASSERT_EQ(d.stages[0].steps.size(), 2u);
  EXPECT_EQ(d.stages[0].steps[0].action, Step_spec::Action::start);
  EXPECT_EQ(d.stages[0].steps[0].target, "loader");
  EXPECT_EQ(d.stages[0].steps[1].action, Step_spec::Action::report);
  // Codes may be written in hexadecimal or decimal: 0x43 here is 67, and stage two writes 68. A
  // status left out is 0, as the next check shows.
  EXPECT_EQ(d.stages[0].steps[1].code, 0x43u);
  EXPECT_EQ(d.stages[0].steps[1].status, 0u);
  EXPECT_EQ(d.stages[1].steps[0].code, 68u);
  EXPECT_EQ(d.stages[1].steps[0].status, 7u);
  EXPECT_EQ(d.stages[1].steps[0].line, 24);
  // Both stages report through msg, yet the gate is listed once.
  EXPECT_EQ(d.report_gates(), std::vector<std::string>{"msg"});
}

// No directive is mandatory. The rule that a task must be started applies per declared task, so a
// text without tasks breaks nothing.
TEST(Parse, empty_and_comment_only_descriptions_are_valid) {
  for (const char *t : {"", "\n\n", "# nothing\n   # at all\n", "\t  \n"}) {
    Parse_result r = parse_description(t);
    ASSERT_TRUE(r.is_ok()) << r.error().to_string();
    EXPECT_TRUE(r.description().tasks.empty());
    EXPECT_TRUE(r.description().stages.empty());
  }
}

// qvgate_irq_state has exactly 16 characters and is used as a gate name, a capability name and a
// gate reference, so the limit is inclusive in all three places. The table covers the other side
// with a capability name of 17.
TEST(Parse, names_of_sixteen_characters_are_the_limit) {
  Parse_result r = parse_description(
      "gate qvgate_irq_state\n"
      "task t p\n cap qvgate_irq_state gate:qvgate_irq_state\nstart t\n");
  ASSERT_TRUE(r.is_ok()) << r.error().to_string();
  EXPECT_EQ(r.description().tasks[0].caps[0].name.size(), 16u);
}

TEST(Parse, starts_may_come_before_their_task) {
  Parse_result r = parse_description("start late\ntask late p\n");
  ASSERT_TRUE(r.is_ok()) << r.error().to_string();
}

TEST(Parse, the_second_start_is_blamed_even_across_stages_and_start_lines) {
  // The step comes first in the text, the start line later: the later line is the fault.
  Parse_result r = parse_description("task a p\nstage s\nstep start a\nstart a\n");
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error().line, 4);
  EXPECT_NE(r.error().message.find("already started at line 3"), std::string::npos) << r.error().message;
}

TEST(Parse, overlong_line_and_description_are_refused) {
  // With "arg " in front, the line is kLineMax + 4 characters long before its newline, so it is
  // over the limit whether or not the newline is counted.
  std::string line = "arg " + std::string(kLineMax, 'x') + "\n";
  Parse_result r = parse_description("task a p\n" + line + "start a\n");
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error().line, 2);
  EXPECT_NE(r.error().message.find("longer than"), std::string::npos);

  std::string big(kDescriptionMax + 1, '#');
  r = parse_description(big);
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error().line, 0);
}

TEST(Parse, too_many_caps_for_one_task) {
  std::string t = "gate g\ntask a p\n";
  for (size_t i = 0; i <= kCapsPerTaskMax; ++i)
    t += "cap c" + std::to_string(i) + " gate:g\n";
  t += "start a\n";
  Parse_result r = parse_description(t);
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error().line, int(3 + kCapsPerTaskMax));
  EXPECT_NE(r.error().message.find("too many capabilities"), std::string::npos);
}

TEST(Parse, error_text_carries_the_line) {
  Parse_result r = parse_description("\n\nbogus\n");
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error().to_string(), "line 3: unknown directive 'bogus'");
}

TEST(Parse, file_that_cannot_be_opened_is_an_error_of_line_0) {
  Parse_result r = parse_description_file("/nonexistent/dir/boot.txt");
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error().line, 0);
  EXPECT_NE(r.error().message.find("/nonexistent/dir/boot.txt"), std::string::npos);
}

TEST(Parse, file_is_parsed_like_text) {
  // mkstemp replaces the six X in place, so this has to be a writable array and not a pointer to a
  // literal.
  char path[] = "/tmp/host_boot_parse_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string text = "task a p\nstart a\nbad line here\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
  close(fd);
  Parse_result r = parse_description_file(path);
  // Removed before the assertions, because a failing ASSERT returns from the test at once and
  // would leave the file behind.
  unlink(path);
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error().line, 3);
}

// Mutations of a valid description (byte flips, cuts, duplicated lines) are
// either accepted with every reference resolved, or refused with a line
// inside the text. Run under the sanitizers this also checks bounds.
TEST(Parse, mutated_descriptions_are_parsed_or_refused_with_a_line_in_range) {
  const std::string base =
      std::string(kHead) + "stage s\n step report g 67\n task b q\n cap x signal\nstage t\n step start b\n";
  ASSERT_TRUE(parse_description(base).is_ok());
  const int lines = int(std::count(base.begin(), base.end(), '\n'));
  uint64_t seed = 0x9e3779b97f4a7c15ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  const char alphabet[] = " \t\n#\"\\=:x0\r\x01\xff";
  for (int i = 0; i < 20000; ++i) {
    std::string t = base;
    for (int k = int(next() % 4); k >= 0; --k) {
      size_t at = size_t(next() % t.size());
      switch (next() % 4) {
        case 0:
          t[at] = alphabet[next() % (sizeof alphabet - 1)];
          break;
        case 1:
          t.erase(at, size_t(next() % 8));
          break;
        case 2:
          t.insert(at, 1, alphabet[next() % (sizeof alphabet - 1)]);
          break;
        case 3:
          t.resize(at);
          break;
      }
      if (t.empty()) t = "x";
    }
    Parse_result r = parse_description(t);
    if (!r) {
      ASSERT_GE(r.error().line, 1) << t;
      ASSERT_LE(r.error().line, lines + 8) << t;
      ASSERT_FALSE(r.error().message.empty()) << t;
      continue;
    }
    const Description &d = r.description();
    for (const Task_spec &task : d.tasks)
      for (const Cap_spec &c : task.caps) {
        ASSERT_LE(c.name.size(), kNameMax) << t;
        if (c.kind == Object_kind::gate) {
          ASSERT_NE(d.find_gate(c.object), nullptr) << t;
        }
      }
    for (const Stage_spec &s : d.stages)
      for (const Step_spec &st : s.steps) {
        if (st.action == Step_spec::Action::start) {
          ASSERT_NE(d.find_task(st.target), nullptr) << t;
        } else {
          ASSERT_NE(d.find_gate(st.target), nullptr) << t;
        }
      }
  }
}

TEST(Words, quotes_escapes_and_comments) {
  // After C++ unescaping the last word is written "d\\e" in the text and is read as d\e. The pair
  // of quotes alone is a word of length zero, not a gap, which is how the parser can tell an empty
  // boot-dir from a missing one. A # right after a closing quote starts a comment, whereas any
  // ordinary character there is an error.
  auto w = detail::split_words("  a\t\"b c\" \"\" \"d\\\\e\"# tail");
  ASSERT_TRUE(w.error.empty()) << w.error;
  ASSERT_EQ(w.words.size(), 4u);
  EXPECT_EQ(w.words[0], "a");
  EXPECT_EQ(w.words[1], "b c");
  EXPECT_EQ(w.words[2], "");
  EXPECT_EQ(w.words[3], "d\\e");
}

}  // namespace
}  // namespace host::boot
