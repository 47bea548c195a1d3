/*
 * Parses a PO catalogue line by line into messages, then works out its header and plural rule.
 * Parse() alternates NextEntry() and ReadEntry() on one reader, which looks ahead by a single
 * current line; a decoding error is remembered and reported after the loop. A first entry with an
 * empty id and exactly one string is taken as the header: its text goes to ParseHeader(), and its
 * Plural-Forms value, or failing that its Language, chooses the selector.
 */
#include "common/localization/po/po.h"

#include <algorithm>

#include "common/localization/po/scanner.h"
#include "util/strings/ascii.h"
#include "util/utf8.h"

namespace mallsvc::common::localization::po {

namespace {

// The copies let a message outlive the text its lines were read from.
std::vector<std::string> ToStrings(const std::vector<std::string_view>& parts) {
  return std::vector<std::string>(parts.begin(), parts.end());
}

// Reads entries from the lines of a catalogue.
class EntryReader {
 public:
  explicit EntryReader(std::string_view data) : lines_(data) {}

  // Moves to the first line of the next entry: skips lines shorter than two
  // bytes once trimmed. False at the end of input or after a decoding error.
  bool NextEntry() {
    if (err_) return false;
    while (Advance()) {
      if (util::TrimSpace(cur_).size() >= 2) return true;
    }
    return false;
  }

  // Reads one entry starting at the current line. The line that ends the
  // entry stays current and is passed over by the next NextEntry().
  Message ReadEntry() {
    Message m;
    Comment& c = m.comment;
    std::string_view rest;
    while (Take("# ", rest)) c.translator_comments.emplace_back(util::TrimSpace(rest));
    while (Take("#.", rest)) c.extracted_comments.emplace_back(util::TrimSpace(rest));
    if (Take("#:", rest)) c.references = ToStrings(util::Fields(util::TrimSpace(rest)));
    if (Take("#,", rest)) c.flags = ToStrings(util::Fields(util::TrimSpace(rest)));
    if (Take("#| msgctxt", rest)) c.prev_ctxt = util::TrimSpace(rest);
    if (Take("#| msgid", rest)) c.prev_id = util::TrimSpace(rest);
    if (Take("#| msgid_plural", rest)) c.prev_id_plural = util::TrimSpace(rest);
    // The quoted parts use Peek() and not Take(), since ReadQuoted() itself moves past the first
    // line while it looks for continuation lines.
    if (Peek("msgctxt", rest)) m.ctxt = ReadQuoted(rest);
    if (Peek("msgid", rest)) m.id = ReadQuoted(rest);
    if (Peek("msgid_plural", rest)) m.id_plural = ReadQuoted(rest);
    // The blank at the end of the prefix keeps "msgstr[0]" out of this branch.
    if (Peek("msgstr ", rest)) {
      m.str.push_back(ReadQuoted(rest));
    } else {
      // Indices must run from 0 without a gap: when "msgstr[2]" follows "msgstr[0]", it does not
      // match index 1 and ends the entry.
      for (size_t i = 0;; ++i) {
        if (!Peek("msgstr[" + std::to_string(i) + "] ", rest)) break;
        m.str.push_back(ReadQuoted(rest));
      }
    }
    return m;
  }

  // The first decoding error, else the line reader's error.
  Error error() const { return err_ ? err_ : lines_.error(); }

 private:
  bool Advance() {
    has_cur_ = lines_.Next(cur_);
    return has_cur_;
  }

  // When the current line starts with `prefix`: sets `rest` to what follows.
  bool Peek(std::string_view prefix, std::string_view& rest) const {
    if (!has_cur_ || !cur_.starts_with(prefix)) return false;
    rest = cur_.substr(prefix.size());
    return true;
  }

  // Peek, then consume the line.
  bool Take(std::string_view prefix, std::string_view& rest) {
    if (!Peek(prefix, rest)) return false;
    Advance();
    return true;
  }

  // A quoted string: the literal of the first line's `rest`, then every
  // following line that starts with a double quote. Consumes those lines.
  std::string ReadQuoted(std::string_view rest) {
    std::string out;
    Append(util::TrimSpace(rest), out);
    while (Advance() && !cur_.empty() && cur_[0] == '"') Append(cur_, out);
    return out;
  }

  void Append(std::string_view literal, std::string& out) {
    Result<std::string> value = Unquote(literal);
    if (!value.ok()) {
      // Keeps the first error. The rest of the entry is still read, then NextEntry() returns false
      // and Parse() gives up the whole catalogue.
      if (!err_) err_ = value.error();
      return;
    }
    out += *value;
  }

  LineReader lines_;
  std::string_view cur_;
  bool has_cur_ = false;
  Error err_;
};

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanksTabs(std::string_view s) {
  return util::strings::Trim(s, util::strings::kBlankTab);
}

}  // namespace

void Header::Add(std::string_view name, std::string value) {
  std::string key = util::strings::ToLower(name);
  for (auto& [k, values] : entries_) {
    if (k == key) {
      values.push_back(std::move(value));
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::vector<std::string>{std::move(value)});
}

const std::vector<std::string>& Header::Values(std::string_view name) const {
  // The shared empty list lets an unknown name return a reference too. For a known name the
  // reference points into `entries_`, so a later Add() can invalidate it.
  static const std::vector<std::string> kNone;
  std::string key = util::strings::ToLower(name);
  for (const auto& [k, values] : entries_) {
    if (k == key) return values;
  }
  return kNone;
}

std::string Header::Get(std::string_view name) const {
  const auto& values = Values(name);
  return values.empty() ? std::string() : values.front();
}

Result<Header> ParseHeader(std::string_view text) {
  Header header;
  // A continuation line needs a line before it, so a text that starts with one is refused at once.
  if (!text.empty() && IsBlankOrTab(text[0])) {
    std::string_view first = text.substr(0, text.find('\n'));
    return Error::New("malformed MIME header initial line: " + std::string(first));
  }
  // Split into lines first, dropping "\r" before "\n".
  std::vector<std::string_view> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t lf = text.find('\n', pos);
    // Without a further line feed, npos as the length takes all the remaining text.
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? lf : lf - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = lf == std::string_view::npos ? text.size() : lf + 1;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) break;
    std::string kv(TrimBlanksTabs(lines[i]));
    // Continuation lines are trimmed and joined with one blank: "A: x" followed by "\t y" becomes
    // "A: x y". The `++i` inside the loop passes over the joined lines, so the outer loop does not
    // read them again as headers.
    while (i + 1 < lines.size() && !lines[i + 1].empty() && IsBlankOrTab(lines[i + 1][0])) {
      kv += ' ';
      kv += TrimBlanksTabs(lines[++i]);
    }
    size_t colon = kv.find(':');
    if (colon == std::string::npos) return Error::New("malformed MIME header line: " + kv);
    std::string_view name = TrimBlanksTabs(std::string_view(kv).substr(0, colon));
    // A line such as ": x" has a colon but no name; it is skipped without an error.
    if (name.empty()) continue;
    std::string_view value = std::string_view(kv).substr(colon + 1);
    while (!value.empty() && IsBlankOrTab(value.front())) value.remove_prefix(1);
    header.Add(name, std::string(value));
  }
  return header;
}

Result<File> Parse(std::string_view data) {
  EntryReader reader(data);
  std::vector<Message> messages;
  while (reader.NextEntry()) messages.push_back(reader.ReadEntry());
  // The loop above also ends on an error, so this test must come before the messages are used;
  // otherwise a partly read catalogue would pass for a whole one.
  if (Error err = reader.error(); err) return err;

  File file;
  if (messages.empty()) return file;
  // When the first entry has a source text, it stays a message, and the file gets neither a header
  // nor a plural rule.
  if (messages.front().id.empty() && messages.front().str.size() == 1) {
    Result<Header> header = ParseHeader(messages.front().str.front());
    if (!header.ok()) return header.error();
    file.header = std::move(*header);
    messages.erase(messages.begin());
  }
  file.messages = std::move(messages);
  if (file.header) {
    // An unknown Plural-Forms expression fails the parse and does not fall back to Language. An
    // unknown or absent Language merely leaves the selector null.
    std::string forms = file.header->Get("Plural-Forms");
    if (!forms.empty()) {
      auto it = pluralSelectors().find(RemoveBlanks(forms));
      if (it == pluralSelectors().end()) {
        return Error::New("unrecognized plural form selector: " + forms);
      }
      file.pluralize = it->second;
    } else {
      file.pluralize = PluralSelectorForLanguage(file.header->Get("Language"));
    }
  }
  return file;
}

}  // namespace mallsvc::common::localization::po
