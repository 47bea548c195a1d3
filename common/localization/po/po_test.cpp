/*
 * Feeds small catalogue texts to the parser, the literal decoder and the plural selector tables,
 * and compares the results in full. Cases that should parse go through MustParse, while cases that
 * should fail call Parse directly and match the error. Several expectations hold results that may
 * surprise, such as dropped lines and entries split in two, so tidying the parser can break them.
 * A parsed file's selector is compared by function address, and KnownValues calls the selectors
 * with real counts.
 */
#include "common/localization/po/po.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/localization/po/scanner.h"
#include "testing/matchers.h"

namespace mallsvc::common::localization::po {
namespace {

using testenv::HasErrorText;
using testenv::IsError;
using testenv::IsOk;
using ::testing::HasSubstr;

// A failed parse is recorded without stopping the test, and the caller goes on with an empty File.
// A size check with ASSERT before indexing keeps that empty file from being read out of range.
File MustParse(std::string_view text) {
  Result<File> f = Parse(text);
  EXPECT_THAT(f, IsOk());
  return f.ok() ? std::move(*f) : File{};
}

std::vector<std::string> Ids(const File& f) {
  std::vector<std::string> out;
  for (const Message& m : f.messages) out.push_back(m.id);
  return out;
}

TEST(PoParse, EmptyAndBlankInputsGiveAnEmptyFile) {
  // Blanks, tabs, a CRLF line end and comment marks without text must not open an entry, so
  // neither a header nor a message may appear.
  for (std::string_view text : {"", "\n\n", "  \n\t\n \r\n", "#\n#\n"}) {
    SCOPED_TRACE(testing::Message() << "input: [" << text << "]");
    File f = MustParse(text);
    EXPECT_FALSE(f.header.has_value());
    EXPECT_TRUE(f.messages.empty());
    EXPECT_EQ(f.pluralize, nullptr);
  }
}

TEST(PoParse, ReadsEveryPartOfAnEntryInOrder) {
  File f = MustParse(
      "# translator one\n"
      "#   translator two  \n"
      "#. extracted\n"
      "#: src/a.go:1  src/b.go:2\n"
      "#, fuzzy, c-format\n"
      "#| msgctxt \"old ctx\"\n"
      "#| msgid \"old \\n id\"\n"
      "#| msgid_plural \"olds\"\n"
      "msgctxt \"ctx\"\n"
      "msgid \"one \\\"apple\\\"\"\n"
      "msgid_plural \"many\"\n"
      "\"apples\"\n"
      "msgstr[0] \"une\"\n"
      "msgstr[1] \"des\"\n"
      "\"pommes\"\n");
  ASSERT_EQ(f.messages.size(), 1u);
  const Message& m = f.messages[0];
  // Blanks at both ends of the comment text are trimmed, but the comment mark alone decides the
  // kind: "#", "#." and "#:" go to separate fields.
  EXPECT_EQ(m.comment.translator_comments,
            (std::vector<std::string>{"translator one", "translator two"}));
  EXPECT_EQ(m.comment.extracted_comments, std::vector<std::string>{"extracted"});
  EXPECT_EQ(m.comment.references, (std::vector<std::string>{"src/a.go:1", "src/b.go:2"}));
  // The flag line is split at blanks and not at commas, so "fuzzy, c-format" gives "fuzzy," with
  // its comma. Code that looks for a flag has to allow for that.
  EXPECT_EQ(m.comment.flags, (std::vector<std::string>{"fuzzy,", "c-format"}));
  // The previous texts keep their quotes, unlike msgctxt and msgid, which are decoded.
  EXPECT_EQ(m.comment.prev_ctxt, "\"old ctx\"");
  EXPECT_EQ(m.comment.prev_id, "\"old \\n id\"");  // kept as written
  EXPECT_EQ(m.comment.prev_id_plural, "\"olds\"");
  EXPECT_EQ(m.ctxt, "ctx");
  EXPECT_EQ(m.id, "one \"apple\"");
  // Continuation literals are joined with nothing between them: "many" and "apples" give
  // "manyapples". A wanted blank must stand inside one of the literals.
  EXPECT_EQ(m.id_plural, "manyapples");
  EXPECT_EQ(m.str, (std::vector<std::string>{"une", "despommes"}));
}

TEST(PoParse, HeaderEntry) {
  File f = MustParse(
      "msgid \"\"\n"
      "msgstr \"\"\n"
      "\"Project-Id-Version: x\\n\"\n"
      "\"language: pt_BR\\n\"\n"
      "\"X-Multi: a\\n\"\n"
      "\"X-Multi:\\tb\\n\"\n"
      "\"X-Folded: first\\n\"\n"
      "\"  second\\n\"\n"
      "\n"
      "msgid \"a\"\n"
      "msgstr \"b\"\n");
  // The optional is dereferenced below, so a missing header must end the test here.
  ASSERT_TRUE(f.header.has_value());
  // Header names match in any letter case: the text says "language", the lookup "LANGUAGE".
  EXPECT_EQ(f.header->Get("LANGUAGE"), "pt_BR");
  // Of a repeated name, Get gives the first value and Values gives both in file order. The tab
  // after the second colon is trimmed like a blank.
  EXPECT_EQ(f.header->Get("x-multi"), "a");
  EXPECT_EQ(f.header->Values("X-MULTI"), (std::vector<std::string>{"a", "b"}));
  // A header line that starts with blanks continues the one before it, and the two are joined by a
  // single space.
  EXPECT_EQ(f.header->Get("X-Folded"), "first second");
  EXPECT_EQ(f.header->Get("Missing"), "");
  EXPECT_EQ(f.pluralize, &pluralGt1);
  // The header entry is taken out of the messages, so its empty id does not show up here.
  EXPECT_EQ(Ids(f), std::vector<std::string>{"a"});
}

TEST(PoParse, HeaderShapes) {
  // Empty msgid and one empty msgstr: a header without names, no selector.
  File f = MustParse("msgid \"\"\nmsgstr \"\"\n");
  ASSERT_TRUE(f.header.has_value());
  EXPECT_EQ(f.header->size(), 0u);
  EXPECT_EQ(f.pluralize, nullptr);
  EXPECT_TRUE(f.messages.empty());

  // A header text without a final empty line is read to its end.
  f = MustParse("msgid \"\"\nmsgstr \"Language: ru\\nX-A: 1\"\n");
  EXPECT_EQ(f.header->Get("X-A"), "1");
  EXPECT_EQ(f.pluralize, &pluralRussian);

  // Reading stops at the first empty line of the header text.
  f = MustParse("msgid \"\"\nmsgstr \"X-A: 1\\n\\nno colon here\\n\"\n");
  // The line without a colon would make the header malformed if it were read, so a successful
  // parse shows that the empty line ended the reading.
  EXPECT_EQ(f.header->Get("X-A"), "1");

  // A first entry of another shape is an ordinary message.
  f = MustParse("msgid \"\"\nmsgstr[0] \"Language: ru\"\nmsgstr[1] \"x\"\n");
  // Indexed translations make this a plural entry, so its text is not read as a header even though
  // the id is empty.
  EXPECT_FALSE(f.header.has_value());
  EXPECT_EQ(f.messages.size(), 1u);
  f = MustParse("msgid \"id\"\nmsgstr \"Language: ru\"\n");
  EXPECT_FALSE(f.header.has_value());
  EXPECT_EQ(f.pluralize, nullptr);
}

TEST(PoParse, MalformedHeaderFails) {
  // One input has a line without a colon. The other two begin with a blank or a tab, which marks a
  // continuation, but there is no earlier line to continue.
  for (std::string_view text : {"msgid \"\"\nmsgstr \"Language: en\\nno colon\\n\"\n",
                                "msgid \"\"\nmsgstr \" Language: en\\n\"\n",
                                "msgid \"\"\nmsgstr \"\\tLanguage: en\\n\"\n"}) {
    SCOPED_TRACE(text);
    EXPECT_THAT(Parse(text), HasErrorText(HasSubstr("malformed MIME header")));
  }
}

TEST(PoParse, PluralFormsAndLanguageChooseTheSelector) {
  struct Case {
    std::string header;
    PluralSelector want;
  };
  // The first two rows show that blanks inside a rule do not matter. Among the language rows the
  // region can change the result (pt_BR against pt_PT), "-" works like "_", and letter case
  // counts, so "EN" finds nothing. "eng" finds nothing either, because a longer code is not cut
  // down to "en". In the last row the rule wins over the language.
  const Case cases[] = {
      {"Plural-Forms: nplurals=2; plural=(n != 1);", &pluralNeq1},
      {"Plural-Forms: nplurals=2;plural=(n!=1);", &pluralNeq1},
      {"Plural-Forms:nplurals=6;plural=(n==0?0:n==1?1:n==2?2:n%100>=3&&n%100<=10?3:n%100>=11&&n%"
       "100<=99?4:5);",
       &pluralArabic},
      {"Language: es_MX", &pluralNeq1},
      {"Language: pt_BR", &pluralGt1},
      {"Language: pt-BR", &pluralGt1},
      {"Language: pt_PT", &pluralNeq1},
      {"Language: lv", &pluralLatvian},
      {"Language: xx", nullptr},
      {"Language: EN", nullptr},
      {"Language: eng", nullptr},
      {"Plural-Forms: \\nLanguage: ru", &pluralRussian},  // empty rule: the language decides
      {"Plural-Forms: nplurals=1; plural=0;\\nLanguage: ru", &plural0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    // The row is placed inside a quoted literal, so a "\\n" in it is still an escape here and
    // becomes a header line break when the literal is decoded.
    File f = MustParse("msgid \"\"\nmsgstr \"" + c.header + "\\n\"\n");
    EXPECT_EQ(f.pluralize, c.want);
  }
}

TEST(PoParse, UnknownPluralFormsFails) {
  // Rules are recognised by their text and not evaluated: this one lacks the parentheses of "(n !=
  // 1)" and is unknown. That is an error and no fallback to the language, and the message quotes
  // the rule with its blanks.
  EXPECT_THAT(Parse("msgid \"\"\nmsgstr \"Plural-Forms: nplurals=2; plural=n != 1;\\n\"\n"),
              HasErrorText("unrecognized plural form selector: nplurals=2; plural=n != 1;"));
}

// The first line that does not fit the current entry ends it and is used up. Here that is the
// second msgctxt line, so "b" becomes a message without its context.
TEST(PoParse, EntryWithoutSeparatorLosesItsFirstLine) {
  File f = MustParse(
      "msgctxt \"c1\"\nmsgid \"a\"\nmsgstr \"A\"\n"
      "msgctxt \"c2\"\nmsgid \"b\"\nmsgstr \"B\"\n");
  ASSERT_EQ(f.messages.size(), 2u);
  EXPECT_EQ(f.messages[0].ctxt, "c1");
  EXPECT_EQ(f.messages[1].ctxt, "");  // its msgctxt line ended the first entry
  EXPECT_EQ(f.messages[1].id, "b");
  EXPECT_EQ(f.messages[1].str, std::vector<std::string>{"B"});
}

TEST(PoParse, SecondReferenceLineEndsTheEntry) {
  // The second "#:" line is used up as the end of the first entry. What remains is one entry with
  // just a reference and a second one with the texts but no references.
  File f = MustParse("#: a.go:1\n#: b.go:2\nmsgid \"x\"\nmsgstr \"y\"\n");
  ASSERT_EQ(f.messages.size(), 2u);
  EXPECT_EQ(f.messages[0].comment.references, std::vector<std::string>{"a.go:1"});
  EXPECT_EQ(f.messages[0].id, "");
  EXPECT_TRUE(f.messages[0].str.empty());
  EXPECT_TRUE(f.messages[1].comment.references.empty());
  EXPECT_EQ(f.messages[1].id, "x");
  EXPECT_EQ(f.messages[1].str, std::vector<std::string>{"y"});
}

TEST(PoParse, ContinuationLines) {
  File f = MustParse("msgid \"ab\"\n\"cd\"\nmsgstr \"x\"\n");
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_EQ(f.messages[0].id, "abcd");

  // Indented: no continuation; the line ends the entry and is dropped.
  f = MustParse("msgid \"ab\"\n \"cd\"\nmsgstr \"x\"\n");
  // With the indented line gone, the msgstr line opens an entry of its own that has a translation
  // but an empty id.
  ASSERT_EQ(f.messages.size(), 2u);
  EXPECT_EQ(f.messages[0].id, "ab");
  EXPECT_TRUE(f.messages[0].str.empty());
  EXPECT_EQ(f.messages[1].str, std::vector<std::string>{"x"});

  // Blanks after the first line's literal are trimmed away ...
  f = MustParse("msgid \"ab\"   \t\nmsgstr \"x\"\n");
  EXPECT_EQ(f.messages[0].id, "ab");
  // ... but not after a continuation line's.
  EXPECT_THAT(Parse("msgid \"ab\"\n\"cd\" \nmsgstr \"x\"\n"), HasErrorText("invalid syntax"));
}

TEST(PoParse, PluralTranslationsStopAtAGapInTheIndex) {
  // After index 0 the parser expects index 1, so the msgstr[2] line ends the entry and "z" is
  // lost. Storing it would put it at position 1, under the wrong plural form.
  File f = MustParse("msgid \"a\"\nmsgid_plural \"as\"\nmsgstr[0] \"x\"\nmsgstr[2] \"z\"\n");
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_EQ(f.messages[0].str, std::vector<std::string>{"x"});

  // "msgstr " gives one translation; a following msgstr[0] line ends the entry.
  f = MustParse("msgid \"a\"\nmsgstr \"x\"\nmsgstr[0] \"y\"\n");
  // The msgstr[0] line is used up as the end of the entry and does not open a second one.
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_EQ(f.messages[0].str, std::vector<std::string>{"x"});
}

TEST(PoParse, PluralIdWithoutIdFails) {
  // A plural id needs a msgid before it; without one the whole parse fails instead of giving a
  // message with an empty id.
  EXPECT_THAT(Parse("msgid_plural \"as\"\nmsgstr[0] \"x\"\n"), HasErrorText("invalid syntax"));
}

TEST(PoParse, WhichLinesStartAnEntry) {
  // One three-byte character starts an (empty) entry; a lone "#" does not.
  File f = MustParse("天\n\nmsgid \"a\"\nmsgstr \"b\"\n");
  // The stray character counts as a message of its own, so the number of messages can be higher
  // than the number of msgid lines.
  ASSERT_EQ(f.messages.size(), 2u);
  EXPECT_EQ(f.messages[0], Message{});
  f = MustParse("#\n\nmsgid \"a\"\nmsgstr \"b\"\n");
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_EQ(f.messages[0].id, "a");
}

TEST(PoParse, RepeatedIdsAreKeptInFileOrder) {
  // The parser neither merges nor rejects equal ids. The order matters to LoadLocalizer, where the
  // later of two equal ids replaces the earlier one.
  File f = MustParse(
      "msgctxt \"x\"\nmsgid \"a\"\nmsgstr \"1\"\n\n"
      "msgctxt \"y\"\nmsgid \"a\"\nmsgstr \"2\"\n");
  ASSERT_EQ(f.messages.size(), 2u);
  EXPECT_EQ(f.messages[0].str[0], "1");
  EXPECT_EQ(f.messages[1].str[0], "2");
}

TEST(PoParse, LineEnds) {
  // The "\r\n" between the entries must count as an empty line, and the text ends in a lone "\r",
  // which is dropped as well.
  File f = MustParse("msgid \"a\"\r\nmsgstr \"b\"\r\n\r\nmsgid \"c\"\r\nmsgstr \"d\"\r");
  EXPECT_EQ(Ids(f), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(f.messages[1].str, std::vector<std::string>{"d"});
}

TEST(PoParse, LineLengthLimit) {
  // 65,535 bytes and the line feed fit; one more byte does not.
  std::string fits = "msgid \"" + std::string(kMaxLineBytes - 1 - 8, 'a') + "\"";
  // The 8 stands for the seven bytes of `msgid "` and the closing quote, so 65,527 letters make a
  // line of 65,535 bytes.
  ASSERT_EQ(fits.size(), kMaxLineBytes - 1);
  EXPECT_THAT(Parse(fits + "\n"), IsOk());
  // A last line without a line feed is measured as if it had one, so the limit is the same for
  // both forms.
  EXPECT_THAT(Parse(fits), IsOk());
  // One letter more gives 65,536 bytes, which exceeds the limit once the line feed is counted,
  // whether or not it is there.
  std::string too_long = "msgid \"" + std::string(kMaxLineBytes - 8, 'a') + "\"";
  for (const std::string& text : {too_long, too_long + "\n"}) {
    EXPECT_THAT(Parse(text), IsError(ErrTooLong()));
  }
}

TEST(PoParse, DecodingErrorStopsAfterItsEntry) {
  // The sound second entry does not rescue the result: the caller gets the error and no partial
  // file.
  EXPECT_THAT(Parse("msgid \"a\\q\"\nmsgstr \"b\"\n\nmsgid \"c\"\nmsgstr \"d\"\n"),
              IsError(ErrSyntax()));
}

TEST(PoUnquote, Literals) {
  struct Case {
    std::string in;
    bool ok;
    std::string want;
  };
  const Case cases[] = {
      {R"("")", true, ""},
      {R"("plain 天")", true, "plain 天"},
      {R"("\a\b\f\n\r\t\v\\\"")", true, "\a\b\f\n\r\t\v\\\""},
      {R"("\x41\xff")", true, "A\xff"},
      {R"("\101\377")", true, "A\xff"},
      {R"("\400")", false, ""},
      {R"("\12")", false, ""},
      {R"("\u5929\U0001F600")", true, "天\xF0\x9F\x98\x80"},
      {R"("\u12")", false, ""},
      {R"("\ud800")", false, ""},
      {R"("\U00110000")", false, ""},
      {R"("\'")", false, ""},
      {R"("\q")", false, ""},
      {R"("a"b")", false, ""},
      {R"("abc)", false, ""},
      {R"("a" )", false, ""},
      {"\"\xff\"", true, "\xEF\xBF\xBD"},
      {"\"a\xe5\xa4\"", true, "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"`raw \\n\r`", true, "raw \\n"},
      {"`a`b`", false, ""},
      {"`open", false, ""},
      {"'x'", true, "x"},
      {"'天'", true, "天"},
      {R"('\'')", true, "'"},
      {R"('\n')", true, "\n"},
      {R"('\"')", false, ""},
      {R"('"')", true, "\""},
      {"''", false, ""},
      {"'ab'", false, ""},
      {"x", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<std::string> got = Unquote(c.in);
    // A wrong outcome ends the test here, before a failed result could be dereferenced.
    ASSERT_EQ(got.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(PoUnquote, RawFormsOnlyOnTheFirstLine) {
  // A double quote inside back quotes is plain text, and single quotes work for a translation of
  // one character.
  File f = MustParse("msgid `a\"b`\nmsgstr 'c'\n");
  EXPECT_EQ(f.messages[0].id, "a\"b");
  EXPECT_EQ(f.messages[0].str, std::vector<std::string>{"c"});
}

TEST(PluralSelectors, KnownValues) {
  struct Case {
    PluralSelector sel;
    std::vector<std::pair<int64_t, int64_t>> counts;
  };
  // Each pair is a count and the index of the form expected for it. For Arabic, 102 leaves 2 when
  // divided by 100, which is below both ranges of the rule, so it gets 5. Negative counts keep
  // their sign in a C++ remainder: -21 % 10 is -1, so the Russian form for 21 does not apply to
  // -21.
  const Case cases[] = {
      {&pluralRussian,
       {{1, 0}, {2, 1}, {5, 2}, {11, 2}, {12, 2}, {21, 0}, {22, 1}, {111, 2}, {-1, 2}, {-21, 2}}},
      {&pluralArabic, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {11, 4}, {100, 5}, {102, 5}, {-3, 5}}},
      {&pluralLatvian, {{0, 2}, {1, 0}, {11, 1}, {21, 0}, {-1, 1}}},
      {&pluralNeq1, {{0, 1}, {1, 0}, {2, 1}}},
      {&pluralGt1, {{0, 0}, {1, 0}, {2, 1}}},
      {&pluralIcelandic, {{1, 0}, {11, 1}, {21, 0}, {2, 1}}},
      {&pluralIrish, {{1, 0}, {2, 1}, {3, 2}}},
      {&pluralRomanian, {{1, 0}, {0, 1}, {19, 1}, {20, 2}, {101, 1}}},
      {&pluralLithuanian, {{1, 0}, {2, 1}, {10, 2}, {12, 2}, {22, 1}}},
      {&pluralCzech, {{1, 0}, {4, 1}, {5, 2}}},
      {&pluralPolish, {{1, 0}, {22, 1}, {12, 2}, {21, 2}}},
      {&pluralSlovenian, {{101, 0}, {2, 1}, {3, 2}, {5, 3}}},
  };
  for (const Case& c : cases) {
    for (auto [n, want] : c.counts) {
      SCOPED_TRACE(testing::Message() << "n=" << n);
      EXPECT_EQ(c.sel(n), want);
    }
  }
}

TEST(PluralSelectors, TablesAgree) {
  // Adding a language or a rule means changing these counts too. As both language tables have 44
  // entries and each code of one is found in the other, their codes are the same.
  EXPECT_EQ(pluralSelectors().size(), 14u);
  EXPECT_EQ(pluralExprs().size(), 44u);
  EXPECT_EQ(langNames().size(), 44u);
  for (const auto& [code, expr] : pluralExprs()) {
    SCOPED_TRACE(code);
    // The selectors are keyed by rules without blanks, while the expressions may contain them, so
    // the blanks must go before the lookup.
    EXPECT_TRUE(pluralSelectors().contains(RemoveBlanks(expr)));
    EXPECT_TRUE(langNames().contains(code));
  }
  EXPECT_EQ(langNames().at("pt_BR"), "Brazilian");
  EXPECT_EQ(langNames().at("nb"), "Norwegian Bokmal");
}

TEST(PluralSelectors, ForLanguage) {
  struct Case {
    std::string code;
    PluralSelector want;
  };
  // This lookup is more lenient than Localizer::GetT, which needs the exact code: "zh_TW" finds a
  // selector here but no catalogue there. An empty code gives null and not a default.
  const Case cases[] = {
      {"pt-BR", &pluralGt1}, {"pt_BR", &pluralGt1}, {"en_US", &pluralNeq1}, {"zh_TW", &plural0},
      {"zh_cn", &plural0},   {"ar", &pluralArabic}, {"EN", nullptr},        {"eng", nullptr},
      {"", nullptr},         {"xx_YY", nullptr},    {"ru", &pluralRussian},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(PluralSelectorForLanguage(c.code), c.want);
  }
}

}  // namespace
}  // namespace mallsvc::common::localization::po
