/*
 * Checks loading and lookup with small catalogues made in the tests, then the catalogues built
 * into the program, and last the filling of format texts. The shared-catalogue tests depend on the
 * real translations, so editing a PO file can require a change here. Most lookup cases are about
 * the fallback to the source text, which hides a missing translation from the caller.
 */
#include "common/localization/translator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/localization/msg.h"
#include "common/localization/translated.h"
#include "common/messages/chat.h"
#include "testing/matchers.h"

namespace mallsvc::common::localization {
namespace {

using testenv::HasErrorText;

util::EmbeddedFiles Files(std::vector<util::EmbeddedFile> files) {
  return util::EmbeddedFiles(files);
}

TEST(Localizer, LooksUpBySourceTextWithFallback) {
  // The two entries for 苹果 differ in msgctxt alone. 空 has an empty translation and 无 has no msgstr
  // line, two different ways to reach the fallback.
  const util::EmbeddedFile files[] = {
      {"t/en.po",
       "msgid \"\"\nmsgstr \"Language: en\\n\"\n\n"
       "msgctxt \"a\"\nmsgid \"苹果\"\nmsgstr \"apple\"\n\n"
       "msgctxt \"b\"\nmsgid \"苹果\"\nmsgstr \"Apple\"\n\n"
       "msgid \"空\"\nmsgstr \"\"\n\n"
       "msgid \"复数\"\nmsgid_plural \"复数\"\nmsgstr[0] \"one\"\nmsgstr[1] \"many\"\n\n"
       "msgid \"无\"\n"},
  };
  Localizer l = NewLocalizer(util::EmbeddedFiles(files), "t");
  Translator en = l.GetT("en");
  EXPECT_EQ(en.Language(), "en");
  EXPECT_EQ(en.T("苹果"), "Apple");  // the later of two entries with one source text
  EXPECT_EQ(en.T("空"), "空");       // empty translation
  EXPECT_EQ(en.T("复数"), "one");    // first plural form
  EXPECT_EQ(en.T("无"), "无");       // no translation line
  EXPECT_EQ(en.T("missing"), "missing");
  EXPECT_EQ(MessageSingle{"苹果"}.Localize(en), "Apple");

  Translator none = l.GetT("EN");
  EXPECT_EQ(none.Language(), "EN");
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none.T("苹果"), "苹果");
  EXPECT_EQ(l.size(), 1u);  // GetT of an unknown code stores nothing
}

TEST(Localizer, EveryFolderEntryIsACatalogue) {
  const util::EmbeddedFile files[] = {
      {"t/en", "msgid \"a\"\nmsgstr \"first\"\n"},
      {"t/en.po", "msgid \"a\"\nmsgstr \"second\"\n"},
      {"t/notes.txt", "msgid \"a\"\nmsgstr \"notes\"\n"},
      {"other/x.po", "garbage \"\n"},
  };
  Localizer l = NewLocalizer(util::EmbeddedFiles(files), "t");
  EXPECT_EQ(l.GetT("en").T("a"), "second");  // "en.po" comes after "en" and replaces it
  EXPECT_EQ(l.GetT("notes.txt").T("a"), "notes");
  // Three entries lie in the folder, but "en" and "en.po" share a code, and "other/x.po" is
  // outside it, so two catalogues remain.
  EXPECT_EQ(l.size(), 2u);
}

TEST(Localizer, FailuresStopStartUp) {
  struct Case {
    std::vector<util::EmbeddedFile> files;
    std::string folder;
    std::string want;
  };
  // The first error comes from the folder listing and gets no prefix. In the last row the empty
  // "t/en.po" parses without error, so the sub-folder alone causes the failure.
  const Case cases[] = {
      {{{"t/en.po", ""}}, "missing", "open missing: file does not exist"},
      {{{"t/en.po", "msgid \"a\\q\"\n"}},
       "t",
       "NewLocalizer: fail to parse po file. invalid syntax"},
      {{{"t/en.po", ""}, {"t/sub/x.po", ""}},
       "t",
       "NewLocalizer: fail to parse po file. read t/sub: is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    util::EmbeddedFiles files = Files(c.files);
    EXPECT_THAT(LoadLocalizer(files, c.folder), HasErrorText(c.want));
    // The call sits in a lambda so that the matcher can run it and catch the exception.
    EXPECT_THAT([&] { NewLocalizer(files, c.folder); }, testenv::PanicsWith(c.want));
  }
}

TEST(SharedCatalogue, DayAndForeverInEveryLanguage) {
  struct Case {
    std::string lang;
    std::string day;
    std::string forever;
  };
  // The blanks before "hari" and "Dia(s)" belong to the translations and must survive parsing. The
  // last three codes have no catalogue, so the Chinese source texts come back.
  const Case cases[] = {
      {"en", "DAY", "Permanent"},
      {"es", "día(s)", "Para siempre"},
      {"id", " hari", "Selama-lamanya"},
      {"pt", " Dia(s)", "Permanante"},
      {"th", "วัน", "ถาวร"},
      {"zh_cn", "天", "永久"},
      {"zh_tw", "天", "永久"},
      {"cn", "天", "永久"},
      {"ar", "天", "永久"},
      {"zh_TW", "天", "永久"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    messages::Messages m = messages::NewMessages(c.lang);
    EXPECT_EQ(m.TaskDay(), c.day);
    EXPECT_EQ(m.TaskForever(), c.forever);
    // The translator keeps the code it was asked for, even when nothing is stored under it.
    EXPECT_EQ(m.translator().Language(), c.lang);
  }
}

TEST(SharedCatalogue, FilesAndEntries) {
  const Localizer& l = messages::Translations();
  // These counts change with the files: a new language raises the 7, and a new source text raises
  // the 35 in each catalogue. The header entry is not counted.
  EXPECT_EQ(l.size(), 7u);
  for (const char* lang : {"en", "es", "id", "pt", "th", "zh_cn", "zh_tw"}) {
    SCOPED_TRACE(lang);
    EXPECT_EQ(l.GetT(lang).size(), 35u);
  }
  // The traditional-Chinese file is found only under its exact code.
  EXPECT_EQ(l.GetT("zh_tw").T("音乐"), "音樂");
  EXPECT_EQ(l.GetT("zh_TW").T("音乐"), "音乐");
  EXPECT_EQ(l.GetT("ar").size(), 0u);
  // The English refund text has two empty plural translations.
  const std::string refund = "{gift}购买失败，已退还{num}金豆";
  // Find gives the entry although it holds no usable text, whereas T treats it like a missing one
  // and returns the source.
  const po::Message* m = l.GetT("en").Find(refund);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->str, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(l.GetT("en").T(refund), refund);
  // The placeholders in braces come back untouched, since T does not fill in values.
  EXPECT_EQ(l.GetT("es").T("购买了{num}个{gift}"), "Compraste {num} {gift}");
}

TEST(Fill, Directives) {
  EXPECT_EQ(NewTranslated("hello %s!").Fill("Ana"), "hello Ana!");
  EXPECT_EQ(NewTranslated("%s saves %v %s").Fill("Ana", 12.5, "coins"), "Ana saves 12.5 coins");
  EXPECT_EQ(NewTranslated("%v%%").Fill(30), "30%");
  // The second value is the largest 64-bit unsigned number. It keeps its own unsigned type inside
  // FillArg; as a signed number it would come out as -1.
  EXPECT_EQ(NewTranslated("%v|%v|%v").Fill(-7, uint64_t{18446744073709551615u}, true),
            "-7|18446744073709551615|true");
  // Values are inserted as they are: a "%s" inside a value is not a directive.
  EXPECT_EQ(NewTranslated("<%s>").Fill("%v %s"), "<%v %s>");
  // Only "%s", "%v" and "%%" are directives; a lone "%" at the end stays.
  EXPECT_EQ(NewTranslated("%d %x 100%").Fill("unused"), "%d %x 100%");
  EXPECT_EQ(NewTranslated("%s and %v").Fill("one"), "one and %!v(MISSING)");
  EXPECT_EQ(NewTranslated("none").Fill("extra"), "none");
}

TEST(Fill, FloatingValues) {
  struct Case {
    double v;
    std::string want;
  };
  // The rows with whole numbers are converted to double, so 1000000 gives "1e+06", where an
  // integer argument would give "1000000". The limits lie between 0.0001 (exponent -4, plain) and
  // 0.00001 (exponent -5), and between 100000 and 1000000.
  const Case cases[] = {
      {12.5, "12.5"},
      {120, "120"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {100000, "100000"},
      {1000000, "1e+06"},
      {0, "0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {123456.7, "123456.7"},
      {1.5e21, "1.5e+21"},
      {1e100, "1e+100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(NewTranslated("%v").Fill(c.v), c.want);
  }
  // At 64 bits the same value would read 0.10000000149011612.
  EXPECT_EQ(NewTranslated("%v").Fill(0.1f), "0.1");  // shortest at 32 bits
}

TEST(Messages, ErrCtxtNotFoundIsOneValue) {
  Error err = Error::Wrap("lookup", ErrCtxtNotFound());
  // The error is still recognised after wrapping, but a new error with the same text is not the
  // same error, so callers must compare with Is and not by text.
  EXPECT_TRUE(err.Is(ErrCtxtNotFound()));
  EXPECT_FALSE(Error::New("ctxt not found").Is(ErrCtxtNotFound()));
  EXPECT_EQ(ErrCtxtNotFound().Text(), "ctxt not found");
}

}  // namespace
}  // namespace mallsvc::common::localization
