// The line directives of the boot description. References between lines
// (gates, tasks) are checked afterwards by check_references.
#include <host_boot/parse.h>

#include <fstream>
#include <limits>

#include <l4/sys/types.h>

#include "check.h"
#include "names.h"
#include "words.h"

namespace host::boot {

std::string Parse_error::to_string() const {
  if (line <= 0) return message;
  return "line " + std::to_string(line) + ": " + message;
}

namespace {

using detail::parse_number;
using detail::valid_name;

std::string quote(const std::string &s) {
  return "'" + s + "'";
}

// Builds one Description from lines fed in order. A directive method checks its words and returns
// a message on the first mistake; parsing stops there, so a half-filled Description never leaves
// parse_description. The two in_ flags record which block later detail lines belong to, and at
// most one of them is set.
class Parser {
 public:
  // Returns an error message, or an empty string when the line was taken.
  std::string line(int no, const std::vector<std::string> &w);
  Description &description() { return d_; }

 private:
  std::string boot_dir(const std::vector<std::string> &w);
  std::string gate(const std::vector<std::string> &w);
  std::string task(const std::vector<std::string> &w);
  std::string task_detail(const std::vector<std::string> &w);
  std::string cap(const std::vector<std::string> &w);
  std::string start(const std::vector<std::string> &w);
  std::string stage(const std::vector<std::string> &w);
  std::string step(const std::vector<std::string> &w);

  // Points into d_.tasks, so the pointer is good only until the next task is appended.
  Task_spec *current_task() { return in_task_ ? &d_.tasks.back() : nullptr; }

  Description d_;
  // Set by line() before it dispatches, so the methods can stamp their specs and later messages
  // can name the place.
  int line_ = 0;
  bool boot_dir_seen_ = false;
  bool in_task_ = false;   // the last block opened is d_.tasks.back()
  bool in_stage_ = false;  // the last block opened is d_.stages.back()
  bool tag_seen_ = false;
  // Lines of the `start` directives, parallel to d_.start_at_once.
  std::vector<int> start_lines_;

 public:
  const std::vector<int> &start_lines() const { return start_lines_; }
};

// Needs at least one word, because w[0] is read unchecked; parse_description skips lines without
// words.
std::string Parser::line(int no, const std::vector<std::string> &w) {
  line_ = no;
  const std::string &k = w[0];
  if (k == "boot-dir") return boot_dir(w);
  if (k == "gate") return gate(w);
  if (k == "task") return task(w);
  if (k == "arg" || k == "env" || k == "tag" || k == "icu") return task_detail(w);
  if (k == "cap") return cap(w);
  if (k == "start") return start(w);
  if (k == "stage") return stage(w);
  if (k == "step") return step(w);
  return "unknown directive " + quote(k);
}

std::string Parser::boot_dir(const std::vector<std::string> &w) {
  if (w.size() != 2) return "boot-dir takes one path";
  if (boot_dir_seen_) return "boot-dir given twice";
  if (w[1].empty()) return "empty boot-dir";
  boot_dir_seen_ = true;
  d_.boot_dir = w[1];
  // A top-level directive closes the open block. An "arg" that follows is then refused instead of
  // being added to the earlier task.
  in_task_ = in_stage_ = false;
  return {};
}

std::string Parser::gate(const std::vector<std::string> &w) {
  if (w.size() != 2) return "gate takes one name";
  if (!valid_name(w[1])) return "bad gate name " + quote(w[1]);
  // Names are unique among gates, and the stored line lets the message point at the first
  // declaration.
  if (const Gate_spec *g = d_.find_gate(w[1]))
    return "gate " + quote(w[1]) + " already declared at line " + std::to_string(g->line);
  d_.gates.push_back(Gate_spec{w[1], line_});
  in_task_ = in_stage_ = false;
  return {};
}

std::string Parser::task(const std::vector<std::string> &w) {
  if (w.size() != 3) return "task takes a name and a program";
  if (!valid_name(w[1])) return "bad task name " + quote(w[1]);
  if (const Task_spec *t = d_.find_task(w[1]))
    return "task " + quote(w[1]) + " already declared at line " + std::to_string(t->line);
  if (!detail::valid_program(w[2]))
    return "bad program " + quote(w[2]) + " (relative paths may not leave the boot directory)";
  Task_spec t;
  t.name = w[1];
  t.program = w[2];
  t.line = line_;
  d_.tasks.push_back(std::move(t));
  in_task_ = true;
  in_stage_ = false;
  tag_seen_ = false;
  return {};
}

std::string Parser::task_detail(const std::vector<std::string> &w) {
  Task_spec *t = current_task();
  const std::string &k = w[0];
  if (!t) return quote(k) + " outside a task";
  if (k == "icu") {
    if (w.size() != 1) return "icu takes no argument";
    if (t->icu) return "icu given twice";
    t->icu = true;
    return {};
  }
  if (w.size() != 2) return k + " takes one word";
  if (k == "arg") {
    if (t->args.size() >= kArgsPerTaskMax)
      return "too many arguments (at most " + std::to_string(kArgsPerTaskMax) + ")";
    t->args.push_back(w[1]);
    return {};
  }
  if (k == "env") {
    size_t eq = w[1].find('=');
    if (eq == std::string::npos || eq == 0) return "env takes NAME=value";
    if (t->env.size() >= kArgsPerTaskMax)
      return "too many env strings (at most " + std::to_string(kArgsPerTaskMax) + ")";
    t->env.push_back(w[1]);
    return {};
  }
  // tag
  if (tag_seen_) return "tag given twice";
  if (w[1].empty() || w[1].size() > 31) return "tag must have 1 to 31 characters";
  tag_seen_ = true;
  t->tag = w[1];
  return {};
}

std::string Parser::cap(const std::vector<std::string> &w) {
  Task_spec *t = current_task();
  if (!t) return "'cap' outside a task";
  if (w.size() < 3) return "cap takes a name and an object";
  Cap_spec c;
  c.line = line_;
  c.name = w[1];
  if (!valid_name(c.name)) return "bad capability name " + quote(c.name) + " (1 to 16 of A-Z a-z 0-9 _ . -)";
  for (const Cap_spec &o : t->caps)
    if (o.name == c.name)
      return "capability " + quote(c.name) + " already given at line " + std::to_string(o.line);
  if (t->caps.size() >= kCapsPerTaskMax)
    return "too many capabilities (at most " + std::to_string(kCapsPerTaskMax) + ")";

  const std::string &obj = w[2];
  if (obj == "signal") {
    c.kind = Object_kind::signal;
  } else if (obj == "empty") {
    c.kind = Object_kind::empty;
  } else if (obj.rfind("gate:", 0) == 0) {
    c.kind = Object_kind::gate;
    c.object = obj.substr(5);
    if (!valid_name(c.object)) return "bad gate name " + quote(c.object);
  } else if (obj.rfind("platform:", 0) == 0) {
    c.kind = Object_kind::platform;
    c.object = obj.substr(9);
    if (!valid_name(c.object)) return "bad platform object name " + quote(c.object);
  } else {
    return "unknown object " + quote(obj) + " (gate:<gate>, signal, platform:<name> or empty)";
  }

  bool rights_seen = false, server_seen = false, obj_seen = false;
  for (size_t i = 3; i < w.size(); ++i) {
    const std::string &o = w[i];
    if (o.rfind("rights=", 0) == 0) {
      if (rights_seen) return "rights given twice";
      rights_seen = true;
      std::string letters = o.substr(7);
      if (letters.empty()) return "rights= needs letters of r, w, s, d";
      unsigned r = 0;
      for (char ch : letters) {
        unsigned bit = 0;
        switch (ch) {
          case 'r':
            bit = L4_CAP_FPAGE_R;
            break;
          case 'w':
            bit = L4_CAP_FPAGE_W;
            break;
          case 's':
            bit = L4_CAP_FPAGE_S;
            break;
          case 'd':
            bit = L4_CAP_FPAGE_D;
            break;
          default:
            return "unknown right " + quote(std::string(1, ch)) + " (r, w, s, d)";
        }
        if (r & bit) return "right " + quote(std::string(1, ch)) + " given twice";
        r |= bit;
      }
      c.rights = r;
    } else if (o == "server") {
      if (server_seen) return "server given twice";
      server_seen = true;
      c.obj_rights |= L4_FPAGE_C_IPCGATE_SVR;
    } else if (o.rfind("obj-rights=", 0) == 0) {
      if (obj_seen) return "obj-rights given twice";
      obj_seen = true;
      auto v = parse_number(o.substr(11));
      if (!v || (*v & ~uint64_t(L4_FPAGE_C_OBJ_RIGHTS)) != 0)
        return "obj-rights must be a number within 0xe0";
      c.obj_rights |= unsigned(*v);
    } else {
      return "unknown capability option " + quote(o) + " (rights=, server, obj-rights=)";
    }
  }
  if (c.kind == Object_kind::empty && (rights_seen || c.obj_rights != 0))
    return "an empty slot takes no rights";
  if (c.kind == Object_kind::platform && server_seen) return "server is a right of gates only";
  t->caps.push_back(std::move(c));
  return {};
}

std::string Parser::start(const std::vector<std::string> &w) {
  if (w.size() != 2) return "start takes one task";
  // The task may be declared further down, so its name is not looked up here. Both vectors must
  // grow together, since an entry finds its line by index.
  d_.start_at_once.push_back(w[1]);
  start_lines_.push_back(line_);
  in_task_ = in_stage_ = false;
  return {};
}

std::string Parser::stage(const std::vector<std::string> &w) {
  if (w.size() != 2) return "stage takes one name";
  if (!valid_name(w[1])) return "bad stage name " + quote(w[1]);
  for (const Stage_spec &s : d_.stages)
    if (s.name == w[1]) return "stage " + quote(w[1]) + " already declared at line " + std::to_string(s.line);
  d_.stages.push_back(Stage_spec{w[1], {}, line_});
  in_stage_ = true;
  in_task_ = false;
  return {};
}

// Fills a local spec and appends it to the open stage after the last check. The target is taken as
// written, without a lookup.
std::string Parser::step(const std::vector<std::string> &w) {
  if (!in_stage_) return "'step' outside a stage";
  if (w.size() < 2) return "step takes an action (start or report)";
  Step_spec s;
  s.line = line_;
  if (w[1] == "start") {
    if (w.size() != 3) return "step start takes one task";
    s.action = Step_spec::Action::start;
    s.target = w[2];
  } else if (w[1] == "report") {
    // Counts include "step" and "report": "step report g 67" has four words and leaves the status
    // at its default, a fifth word sets it.
    if (w.size() != 4 && w.size() != 5) return "step report takes a gate, a code and an optional status";
    s.action = Step_spec::Action::report;
    s.target = w[2];
    auto code = parse_number(w[3]);
    if (!code) return "bad report code " + quote(w[3]);
    s.code = *code;
    if (w.size() == 5) {
      auto st = parse_number(w[4]);
      if (!st) return "bad report status " + quote(w[4]);
      s.status = *st;
    }
  } else {
    return "unknown step action " + quote(w[1]) + " (start or report)";
  }
  d_.stages.back().steps.push_back(std::move(s));
  return {};
}

}  // namespace

// Cuts the text into lines, splits each into words and feeds them to one Parser, then checks the
// references once all lines are in. The first error ends the work and is the one returned.
Parse_result parse_description(std::string_view text) {
  if (text.size() > kDescriptionMax)
    return Parse_result::fail(0, "description longer than " + std::to_string(kDescriptionMax) + " bytes");
  Parser p;
  int no = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view raw = text.substr(pos, end - pos);
    // Steps over the newline. For "a\n" pos becomes 2, the size, so a final newline does not
    // create an extra empty line.
    pos = end + 1;
    // Tested before the increment, because overflowing a signed int is undefined.
    if (no == std::numeric_limits<int>::max()) return Parse_result::fail(0, "too many lines");
    ++no;
    // Takes off the carriage return of a CRLF ending, which split_words would refuse as a control
    // character. Done before the length test, so it does not count towards kLineMax.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (raw.size() > kLineMax)
      return Parse_result::fail(no, "line longer than " + std::to_string(kLineMax) + " bytes");
    detail::Words w = detail::split_words(raw);
    if (!w.error.empty()) return Parse_result::fail(no, w.error);
    // Blank and comment lines still count in the numbering, and they do not close an open task or
    // stage.
    if (w.words.empty()) continue;
    std::string err = p.line(no, w.words);
    if (!err.empty()) return Parse_result::fail(no, err);
  }
  Description &d = p.description();
  if (auto e = detail::check_references(d, p.start_lines())) return Parse_result::fail(e->line, e->message);
  // Moves the description out of the parser, so this has to come after the reference check.
  return Parse_result::ok(std::move(d));
}

Parse_result parse_description_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Parse_result::fail(0, "cannot open " + path);
  std::string text;
  char buf[4096];
  while (in) {
    in.read(buf, sizeof buf);
    // The last read is usually short and sets the fail state, yet gcount() still tells how much
    // arrived. A 10000-byte file comes in as 4096, 4096 and 1808.
    text.append(buf, size_t(in.gcount()));
    // Tested per chunk, so an oversized file is given up after at most one buffer beyond the
    // limit.
    if (text.size() > kDescriptionMax)
      return Parse_result::fail(0, path + " is longer than " + std::to_string(kDescriptionMax) + " bytes");
  }
  // Reaching the end sets eof and fail, which is normal here; bad() singles out a real read error.
  if (in.bad()) return Parse_result::fail(0, "cannot read " + path);
  return parse_description(text);
}

}  // namespace host::boot
