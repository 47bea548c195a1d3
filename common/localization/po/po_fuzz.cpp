// Fuzz target of the catalogue parser: no input may crash it, and the
// messages it reads must survive a write-out and a second parse unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/localization/po/po.h"
#include "util/strings/quote.h"

namespace po = mallsvc::common::localization::po;

namespace {

// The canonical form of the entries that carry a source text.
std::string WriteOut(const po::File& f) {
  // Parse() takes this entry as the header and leaves it out of the messages, so it does not
  // disturb the entry count. It names no Plural-Forms, so the second parse has no expression to
  // refuse.
  std::string out = "msgid \"\"\nmsgstr \"\"\n\n";
  for (const po::Message& m : f.messages) {
    if (m.id.empty()) continue;
    if (!m.ctxt.empty()) out += "msgctxt " + mallsvc::util::strings::Quote(m.ctxt) + "\n";
    out += "msgid " + mallsvc::util::strings::Quote(m.id) + "\n";
    if (!m.id_plural.empty())
      out += "msgid_plural " + mallsvc::util::strings::Quote(m.id_plural) + "\n";
    // The indexed form serves a single string too: "msgstr[0]" reads back as the same one-element
    // list as a plain "msgstr".
    for (size_t i = 0; i < m.str.size(); ++i) {
      out += "msgstr[" + std::to_string(i) + "] " + mallsvc::util::strings::Quote(m.str[i]) + "\n";
    }
    out += "\n";
  }
  return out;
}

void Check(bool cond, const char* what) {
  if (!cond) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    // The abort makes the fuzzer record a broken invariant as a crash, together with its input.
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  mallsvc::Result<po::File> first = po::Parse(text);
  // Refusing an input is a valid outcome as long as the error says something.
  if (!first.ok()) {
    Check(!first.error().Text().empty(), "an error has a text");
    return 0;
  }
  std::string canonical = WriteOut(*first);
  mallsvc::Result<po::File> second = po::Parse(canonical);
  Check(second.ok(), "the written-out catalogue parses");
  size_t i = 0;
  for (const po::Message& m : first->messages) {
    // Mirrors the skip in WriteOut(); without it `i` would fall out of step with the second list.
    if (m.id.empty()) continue;
    Check(i < second->messages.size(), "no entry is lost");
    const po::Message& r = second->messages[i++];
    Check(r.ctxt == m.ctxt && r.id == m.id && r.id_plural == m.id_plural && r.str == m.str,
          "entries read back unchanged");
  }
  // The loop walks the first list, so surplus entries in the second show up only here.
  Check(i == second->messages.size(), "no entry is added");
  return 0;
}
