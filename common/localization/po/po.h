// Reader of message catalogues in the GNU gettext PO format.
//
// The reader accepts a strict form of PO: the parts of an entry come in one
// fixed order (translator comments, extracted comments, one reference line,
// one flag line, previous context/id/plural id, msgctxt, msgid, msgid_plural,
// msgstr or msgstr[0], msgstr[1], ...), and entries are separated by at least
// one line that belongs to none of them. A line that fits no part at its place
// ends the entry and is itself dropped; nothing of that is reported.
//
//   Result<File> file = Parse(bytes);
//   if (!file.ok()) return file.error();
//   for (const Message& m : file->messages) ...
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/localization/po/plural.h"
#include "util/error.h"

namespace mallsvc::common::localization::po {

// The comment lines of one entry.
struct Comment {
  std::vector<std::string> translator_comments;  // "# " lines, trimmed
  std::vector<std::string> extracted_comments;   // "#." lines, trimmed
  std::vector<std::string> references;           // the "#:" line, split at white space
  std::vector<std::string> flags;                // the "#," line, split at white space
  std::string prev_ctxt;                         // "#| msgctxt" rest, trimmed, not decoded
  std::string prev_id;                           // "#| msgid" rest, trimmed, not decoded
  std::string prev_id_plural;                    // "#| msgid_plural" rest, trimmed, not decoded

  friend bool operator==(const Comment&, const Comment&) = default;
};

// One catalogue entry.
struct Message {
  Comment comment;
  std::string ctxt;              // decoded msgctxt; empty when absent
  std::string id;                // decoded msgid, the source text
  std::string id_plural;         // decoded msgid_plural
  std::vector<std::string> str;  // msgstr, or msgstr[0], msgstr[1], ... in order

  friend bool operator==(const Message&, const Message&) = default;
};

// Header lines of a catalogue: names compared without regard to letter case,
// each name with the list of its values in order.
class Header {
 public:
  // Appends one value under `name`.
  void Add(std::string_view name, std::string value);
  // The first value of `name`, or "" when there is none.
  std::string Get(std::string_view name) const;
  // Every value of `name`, in order; empty when there is none.
  const std::vector<std::string>& Values(std::string_view name) const;
  // Number of distinct names.
  size_t size() const { return entries_.size(); }

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> entries_;  // lower-cased names
};

// The result of a parse.
struct File {
  std::optional<Header> header;   // absent when the catalogue has no header entry
  std::vector<Message> messages;  // in file order, without the header entry
  PluralSelector pluralize = nullptr;
};

// Reads a catalogue. Errors: ErrSyntax() ("invalid syntax") for a literal that
// does not decode; ErrTooLong() for a line of 64 KiB or more; the header
// reader's error ("malformed MIME header ...") for a malformed header text;
// "unrecognized plural form selector: <value>" for an unknown "Plural-Forms".
// An empty text, or one of blank lines only, gives an empty File.
Result<File> Parse(std::string_view data);

// Reads header lines in the manner of MIME headers ("Name: value" lines, a
// line starting with a blank or tab continues the one before, reading stops
// at the first empty line or the end of the text). Error for a line without
// a colon or a first line starting with a blank or tab.
Result<Header> ParseHeader(std::string_view text);

}  // namespace mallsvc::common::localization::po
