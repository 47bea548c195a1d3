/*
 * Checks the mall's texts from two sides: what a caller gets from `NewMessages(lang)`, and what
 * the embedded .po files hold. The lookup tests compare the named accessors and `GetStringByCtxt`
 * with literal texts, so a changed translation has to be changed here too. The last test parses
 * each built-in file and compares it, entry by entry, with `kEntries`. Both sides rest on one
 * rule: a missing language or an empty translation gives the source text, while an unknown key is
 * an error.
 */
#include "mall/messages/messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/localization/msg.h"
#include "common/localization/po/po.h"
#include "testing/matchers.h"

namespace mallsvc::messages {
namespace {

using common::localization::ErrCtxtNotFound;
using testenv::HasErrorText;
using testenv::IsError;
using testenv::IsOk;

// The lookup returns `%value%` as it stands; filling it in is left to the caller.
constexpr std::string_view kRingEn =
    "This ring can be gifted to the love of your life to propose to him/her, or to your existing "
    "partner to display in your love home. Successful use of this ring will add %value% intimacy "
    "points!";

TEST(MallMessages, LooksUpTheLanguageOrFallsBackToTheSourceText) {
  struct Case {
    std::string lang;
    std::string chip_tab;
    std::string relationship_card;
  };
  // The fallback works per entry, not per language: "id" translates the chip tab yet gives the
  // source text for the relationship card.
  for (const Case& c : std::vector<Case>{
           {"en", "Fragment", "关系牌·"},  // empty translation: the source text
           {"zh_cn", "碎片", "关系牌·"},
           {"es", "Fragmento", "Tarjeta de relación·"},
           {"id", "Fragmen", "关系牌·"},
           {"zh_tw", "碎片", "關係牌·"},
           {"ko", "碎片", "关系牌·"},  // no catalogue
           {"cn", "碎片", "关系牌·"},
           {"EN", "碎片", "关系牌·"},  // codes are exact
           {"", "碎片", "关系牌·"},
       }) {
    SCOPED_TRACE(c.lang);
    Messages m = NewMessages(c.lang);
    EXPECT_EQ(m.StringCommodityChipTab(), c.chip_tab);
    EXPECT_EQ(m.StringRelationshipCard(), c.relationship_card);
  }
  EXPECT_EQ(NewMessages("en").StringCommodityRingTab(), "Seat effect");
  EXPECT_EQ(NewMessages("en").BundleOffShelf(), "This bundle is no longer available");
  EXPECT_EQ(NewMessages("th").StringHello(), "สวัสดี~");
}

// The languages include "ko", which has no catalogue, so these texts must not depend on the
// language asked for.
TEST(MallMessages, GroupPurchaseTextsAreChineseWithTheirPlaceholders) {
  for (const char* lang : {"en", "es", "zh_tw", "ko"}) {
    SCOPED_TRACE(lang);
    Messages m = NewMessages(lang);
    // The placeholders come back unfilled and in this order: `%s`, `%v`, `%s`. Whoever formats the
    // text must pass the arguments in the same order.
    EXPECT_EQ(m.GroupPurchaseAcceptedDesc(),
              "你将享受%s折扣,只需要支付%v金豆,你成功拼单后,%s也将获得9折至免单的的随机折扣");
    EXPECT_EQ(m.GroupPurchaseAcceptingDesc(),
              "现在拼单,你和%s都能享受9折至免单的随机折扣！试试手气吧!");
    EXPECT_EQ(m.GroupPurchaseTitle(), "团购(2人起)");
    // Ties the accessor to its key: both routes must end at the same entry.
    auto by_key = m.GetStringByCtxt("group_purchase_accepted_desc", 0);
    ASSERT_THAT(by_key, IsOk());
    EXPECT_EQ(*by_key, m.GroupPurchaseAcceptedDesc());
  }
}

TEST(MallMessages, GetStringByCtxtFindsExactKeysOnly) {
  Messages en = NewMessages("en");
  auto ring = en.GetStringByCtxt("CP_RING_STORE_DESCRIPTION", 0);
  ASSERT_THAT(ring, IsOk());
  EXPECT_EQ(*ring, kRingEn);

  auto ring_es = NewMessages("es").GetStringByCtxt("CP_RING_STORE_DESCRIPTION", 0);
  ASSERT_THAT(ring_es, IsOk());
  // The Spanish text is not pinned word for word; it only has to differ from the English one and
  // keep the placeholder.
  EXPECT_NE(ring_es->find("%value%"), std::string::npos);
  EXPECT_NE(*ring_es, kRingEn);

  // Entries with empty translations everywhere but zh_cn.
  auto buddy = en.GetStringByCtxt("RELATIONSHIP_BUDDY_STORE_DESCRIPTION", 0);
  ASSERT_THAT(buddy, IsOk());
  EXPECT_EQ(*buddy, "你可以使用兄弟关系牌，对好友发起邀请，建立“好兄弟“关系哦！");

  // `num` plays no part.
  for (int64_t num : {0, 1, -7, 1000}) {
    SCOPED_TRACE(num);
    auto hello = en.GetStringByCtxt("string_hello", num);
    ASSERT_THAT(hello, IsOk());
    EXPECT_EQ(*hello, en.StringHello());
    EXPECT_EQ(*hello, "Hello~");
  }

  // Near misses that must not match: other letter case, the empty key, a trailing space, a text in
  // place of a key, and a mere prefix of a real key.
  for (const char* bad : {"cp_ring_store_description", "", "String_hello", "string_hello ",
                          "你好呀~", "CP_RING_STORE"}) {
    SCOPED_TRACE(bad);
    auto r = en.GetStringByCtxt(bad, 0);
    EXPECT_THAT(r, IsError(ErrCtxtNotFound()));
    EXPECT_THAT(r, HasErrorText("ctxt not found"));
  }
}

// The built-in files hold exactly the entries of kEntries, in order: all of
// them in zh_cn (translated as themselves), the first 26 elsewhere, with the
// empty translations listed here and no other.
TEST(MallMessages, BuiltInFilesHoldTheCatalogue) {
  struct File {
    std::string lang;
    size_t count;
    std::set<size_t> empty;  // 1-based entry numbers
    std::string plural_forms;
  };
  const std::string two = "nplurals=2; plural=(n != 1);";
  const std::string one = "nplurals=1; plural=0;";
  const std::vector<File> files = {
      {"en", 26, {22, 24, 25, 26}, two},
      {"id", 26, {22, 24, 25, 26}, one},
      {"es", 26, {24, 25, 26}, two},
      {"pt", 26, {24, 25, 26}, two},
      {"th", 26, {24, 25, 26}, one},
      {"zh_tw", 26, {24, 25, 26}, one},
      {"zh_cn", 33, {}, one},
  };
  auto listing = EmbeddedTranslations().ReadDir("translations");
  ASSERT_THAT(listing, IsOk());
  // With equal counts, and every listed file opened below, no extra file can go unnoticed.
  EXPECT_EQ(listing->size(), files.size());
  EXPECT_EQ(Translations().size(), files.size());

  for (const File& f : files) {
    SCOPED_TRACE(f.lang);
    auto opened = EmbeddedTranslations().Open("translations/" + f.lang + ".po");
    ASSERT_THAT(opened, IsOk());
    auto parsed = common::localization::po::Parse(opened->data);
    ASSERT_THAT(parsed, IsOk());
    ASSERT_TRUE(parsed->header.has_value());
    EXPECT_EQ(parsed->header->Get("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(parsed->header->Get("Plural-Forms"), f.plural_forms);

    // Must stop the test on a mismatch, since the loop indexes `messages` up to `f.count`.
    ASSERT_EQ(parsed->messages.size(), f.count);
    for (size_t i = 0; i < f.count; ++i) {
      const auto& m = parsed->messages[i];
      SCOPED_TRACE(i + 1);
      EXPECT_EQ(m.ctxt, kEntries[i].ctxt);
      EXPECT_EQ(m.id, kEntries[i].id);
      // No entry has plural variants, even in files whose header declares two forms.
      ASSERT_EQ(m.str.size(), 1u);
      // The set counts from 1 and the loop from 0: for "en", i = 21 is entry 22, which must be
      // empty, and i = 22 is entry 23, which must not be.
      EXPECT_EQ(m.str[0].empty(), f.empty.count(i + 1) == 1) << m.str[0];
      if (f.lang == "zh_cn") {
        EXPECT_EQ(m.str[0], m.id);
      }
      // Placeholders survive translation.
      if (!m.str[0].empty() && m.id.find("%value%") != std::string::npos) {
        EXPECT_NE(m.str[0].find("%value%"), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace mallsvc::messages
