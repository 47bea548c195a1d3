/*
 * Serves a fixed table that pairs each named queue use with its topic and channel. The table is
 * built on the first call and later calls return the same object, so a caller may keep the
 * reference.
 */
#include "common/nsq/nsq_mapping.h"

namespace mallsvc::common::nsq {

const NsqList& NsqMapping() {
  // Initialisation of a local static is thread-safe, and the table is never deleted. C++ requires
  // designated initialisers to follow the member order of `NsqList`, so a new entry goes to the
  // same place in both. Pairs may repeat: proxy_task and push_proxy_task both name zv.push.proxy
  // with channel default.
  static const auto* list = new NsqList{
      .on_task_complete = {"quava.task.complete", "default"},
      .on_recharge = {"quava.on.recharge", "default"},
      .on_red_packet_snatch = {"quava.red.packet.snatch", "default"},
      .red_packet_refund = {"quava.red.packet", "refund"},
      .grouth_task = {"zv.grouth", "default"},
      .cmd_task = {"zv.cmd", "default"},
      .transactional_event = {"zv.transactional.event", "default"},
      .on_pay_handle = {"quava.on.pay", "default"},
      .on_send_gift = {"quava.user.gift", ""},
      .on_nobility_level_up = {"quava.on.level.up", "default"},
      .payment_history_event = {"payment.history", "default"},
      .proxy_task = {"zv.push.proxy", "default"},
      .on_vip_level_handler = {"quava.on.vip.level.handler", "default"},
      .on_room_system = {"zm.on.room.system", "default"},
      .zm_user = {"zm.user", "default"},
      .room_task = {"zv.room", "default"},
      .quava_favor_task = {"zm.room_favor", "default"},
      .admin_task = {"zv.admin", "default"},
      .dispatch_box_task = {"zv.dispatch.box", "default"},
      .cp_relation_handle = {"zm.cp", "default"},
      .push_proxy_task = {"zv.push.proxy", "default"},
      .offline_push_task = {"zv.offline.push", "default"},
      .room_proxy_task = {"zv.room.proxy", "default"},
      .common_push_task = {"zv.common.push", "default"},
      .leaderboard_intimacy_task = {"intimacy.change", "default"},
      .room_hot_task = {"zv.room.hot.new", "default"},
  };
  return *list;
}

}  // namespace mallsvc::common::nsq
