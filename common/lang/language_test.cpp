/*
 * Checks language codes against their text and number, the separate code table, and a few entries
 * of the NSQ topic mapping.
 */
#include "common/lang/language.h"

#include <gtest/gtest.h>

#include "common/nsq/nsq_mapping.h"

namespace mallsvc::common {
namespace {

TEST(Language, TextAndNumber) {
  struct Case {
    std::string code;
    std::string text;
    uint8_t number;
  };
  // White space around a code and upper case letters both miss the number table: "\tpt\n" trims to
  // "pt" yet numbers 1, while "pt" numbers 11.
  const Case cases[] = {
      {" en ", "en", 1},   {"en", "en", 1},       {"es", "es", 1},       {"ja", "ja", 1},
      {"jp", "jp", 10},    {"zh_cn", "zh_cn", 2}, {"zh_tw", "zh_tw", 3}, {"ZH_TW", "ZH_TW", 1},
      {"\tpt\n", "pt", 1}, {"pt", "pt", 11},      {"", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    lang::Language l(c.code);
    EXPECT_EQ(l.String(), c.text);
    EXPECT_EQ(l.Uint8(), c.number);
  }
  // The table and Uint8() disagree on "es", 12 against 1, so both values are pinned in this test.
  EXPECT_EQ(lang::LanguageMap().size(), 12u);
  EXPECT_EQ(lang::LanguageMap().at(lang::Language("es")), 12);
  EXPECT_EQ(lang::LanguageMap().at(lang::Language("jp")), 10);
}

TEST(NsqMapping, Topics) {
  const nsq::NsqList& m = nsq::NsqMapping();
  EXPECT_EQ(m.on_task_complete.topic, "quava.task.complete");
  EXPECT_EQ(m.red_packet_refund.channel, "refund");
  EXPECT_EQ(m.on_send_gift.channel, "");
  EXPECT_EQ(m.proxy_task.topic, m.push_proxy_task.topic);
  EXPECT_EQ(m.room_hot_task.topic, "zv.room.hot.new");
}

}  // namespace
}  // namespace mallsvc::common
